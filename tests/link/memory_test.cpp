// The memory routines behind intrinsics 3, 46, MKARRAY, 73, 74, 100-102,
// called directly with a simulated frame-stack top.  Error 2 is made
// non-fatal so that each failure can be observed through take_error.
#include <gtest/gtest.h>

#include <cstdint>
#include <cstring>
#include <atomic>
#include <thread>
#include <vector>

#include "kobart.h"

extern "C" {
int64_t kob_frame_alloc(int64_t count, int64_t* rdi);
int64_t kob_real_array(int64_t count, int64_t* rdi);
int64_t kob_mkarray(int64_t elem, const int64_t* args, int64_t* rdi);
}

namespace {

const int64_t kBase = reinterpret_cast<int64_t>(HEAPLO);
const int64_t kTop = kBase + rt::kHeapSize;

class Memory : public ::testing::Test {
 protected:
  void SetUp() override {
    rt::init_for_tests();
    rt::set_trap_mask(0);
    rt::take_error();
  }
  void TearDown() override {
    rt::take_error();
    rt::set_trap_mask(0xFFFF);
  }
};

// ---- intrinsic 3 --------------------------------------------------------

struct AllocCase {
  int64_t start;   // RDI before, relative to HEAPLO
  int64_t count;
  int64_t advance; // expected RDI movement; -1 = error 2
};

TEST_F(Memory, FrameAllocRoundsAndChecks) {
  const AllocCase cases[] = {
      {64, 0, 0},
      {64, 1, 8},
      {64, 7, 8},
      {64, 8, 8},
      {64, 9, 16},
      {64, 1000, 1000},
      {64, -1, -1},
      {64, -8, -1},
      {64, -64, -1},                               // would land on HEAPLO: carry
      {64, INT64_MAX, -1},
      {64, INT64_MIN, -1},
      {rt::kHeapSize - 16, 8, 8},                 // ends 8 below the top
      {rt::kHeapSize - 16, 9, -1},                // would end at the top
      {rt::kHeapSize - 16, 16, -1},
      {0, rt::kHeapSize - 8, rt::kHeapSize - 8},
      {0, rt::kHeapSize, -1},
  };
  for (const AllocCase& c : cases) {
    SCOPED_TRACE(testing::Message() << "start " << c.start << " count " << c.count);
    int64_t rdi = kBase + c.start;
    int64_t got = kob_frame_alloc(c.count, &rdi);
    if (c.advance < 0) {
      EXPECT_EQ(rt::take_error(), 2);
      EXPECT_EQ(got, 0);
      EXPECT_EQ(rdi, kBase + c.start);  // left where it was
    } else {
      EXPECT_EQ(rt::take_error(), 0);
      EXPECT_EQ(got, kBase + c.start);
      EXPECT_EQ(rdi, kBase + c.start + c.advance);
      EXPECT_EQ(rdi % 8, 0);
    }
  }
}

// ---- intrinsic 46 -------------------------------------------------------

TEST_F(Memory, RealArrayAllocatesEightBytesEach) {
  const AllocCase cases[] = {
      {64, 0, 0},
      {64, 1, 8},
      {64, 3, 24},
      {64, -1, -1},
      {64, (int64_t{1} << 61) + 1, -1},  // count x 8 wraps to 8
      {rt::kHeapSize - 16, 1, 8},
      {rt::kHeapSize - 16, 2, -1},
  };
  for (const AllocCase& c : cases) {
    SCOPED_TRACE(testing::Message() << "start " << c.start << " count " << c.count);
    int64_t rdi = kBase + c.start;
    int64_t got = kob_real_array(c.count, &rdi);
    if (c.advance < 0) {
      EXPECT_EQ(rt::take_error(), 2);
      EXPECT_EQ(got, 0);
      EXPECT_EQ(rdi, kBase + c.start);
    } else {
      EXPECT_EQ(rt::take_error(), 0);
      EXPECT_EQ(got, kBase + c.start);
      EXPECT_EQ(rdi, kBase + c.start + c.advance);
    }
  }
}

// ---- MKARRAY ------------------------------------------------------------

// The values as compiled code pushes them, seen from the callee: n first,
// then dn, ..., d1.
std::vector<int64_t> pushed(const std::vector<int64_t>& dims) {
  std::vector<int64_t> v{static_cast<int64_t>(dims.size())};
  for (size_t i = dims.size(); i-- > 0;) v.push_back(dims[i]);
  return v;
}

// Walks an array built by MKARRAY and checks the layout rules independently:
// blocks are consecutive in depth-first order, without gaps, each level's
// entries point at the next block; returns where the last block ended.
int64_t walk(int64_t block, const std::vector<int64_t>& dims, size_t level, int64_t elem,
             int64_t expect_at) {
  EXPECT_EQ(block, expect_at) << "level " << level + 1;
  int64_t count = dims[level];
  bool last = level + 1 == dims.size();
  int64_t size = (last && elem == 1) ? count : count * 8;
  int64_t next = block + size;
  if (!last) {
    for (int64_t i = 0; i < count; i++) {
      int64_t entry;  // row tables after byte blocks are unaligned
      std::memcpy(&entry, reinterpret_cast<const void*>(block + 8 * i), sizeof entry);
      next = walk(entry, dims, level + 1, elem, next);
    }
  }
  return next;
}

struct ArrayCase {
  std::vector<int64_t> dims;
  int64_t elem;
};

TEST_F(Memory, MkarrayLayout) {
  const ArrayCase cases[] = {
      {{2, 3}, 8}, {{5}, 1}, {{5}, 8}, {{1}, 1}, {{0}, 8}, {{0}, 1},
      {{3, 2, 4}, 8}, {{3, 2, 4}, 1}, {{2, 5}, 1}, {{4, 0}, 8}, {{2, 3, 1, 2}, 1},
  };
  for (const ArrayCase& c : cases) {
    SCOPED_TRACE(testing::Message() << "dims " << c.dims.size() << " first " << c.dims[0]
                                    << " elem " << c.elem);
    int64_t old = kBase + 4096 + 8;
    int64_t rdi = old;
    std::vector<int64_t> args = pushed(c.dims);
    int64_t a = kob_mkarray(c.elem, args.data(), &rdi);
    ASSERT_EQ(rt::take_error(), 0);
    EXPECT_EQ(a, old + 8);
    EXPECT_EQ(*reinterpret_cast<int64_t*>(old), a);  // the cell just below
    int64_t end = walk(a, c.dims, 0, c.elem, old + 8);
    EXPECT_EQ(rdi, (end + 7) & ~int64_t{7});
  }
}

TEST_F(Memory, MkarrayExamples) {
  // 2 x 3 of 8-byte elements.
  int64_t old = kBase + 8192;
  int64_t rdi = old;
  std::vector<int64_t> args = pushed({2, 3});
  int64_t a = kob_mkarray(8, args.data(), &rdi);
  const int64_t* top = reinterpret_cast<const int64_t*>(a);
  EXPECT_EQ(*reinterpret_cast<int64_t*>(a - 8), a);
  EXPECT_EQ(top[0], a + 16);
  EXPECT_EQ(top[1], top[0] + 24);
  EXPECT_EQ(rdi, top[1] + 24);
  // 5 bytes.
  old = rdi;
  args = pushed({5});
  a = kob_mkarray(1, args.data(), &rdi);
  EXPECT_EQ(a, old + 8);
  EXPECT_EQ(rdi, old + 16);
  EXPECT_EQ(rt::take_error(), 0);
}

TEST_F(Memory, MkarrayRefusals) {
  const ArrayCase cases[] = {
      {{-1}, 8},
      {{int64_t{1} << 61}, 8},                 // x 8 wraps
      {{rt::kHeapSize}, 1},                    // reaches the top
      {{rt::kHeapSize / 8}, 8},
      {{2, rt::kHeapSize / 16}, 8},            // second sub-array does not fit
      {{3, -1}, 1},
  };
  for (const ArrayCase& c : cases) {
    SCOPED_TRACE(testing::Message() << "first " << c.dims[0]);
    int64_t old = kBase + 4096;
    int64_t rdi = old;
    std::vector<int64_t> args = pushed(c.dims);
    EXPECT_EQ(kob_mkarray(c.elem, args.data(), &rdi), 0);
    EXPECT_EQ(rt::take_error(), 2);
    EXPECT_EQ(rdi, old);
  }
}

TEST_F(Memory, MkarrayDimensionLimit) {
  // The builder recurses once per dimension, so it takes at most 4096.
  for (int64_t n : {4096, 4097, 100000}) {
    SCOPED_TRACE(n);
    int64_t old = kBase + 4096;
    int64_t rdi = old;
    std::vector<int64_t> args = pushed(std::vector<int64_t>(static_cast<size_t>(n), 1));
    int64_t a = kob_mkarray(8, args.data(), &rdi);
    if (n <= 4096) {
      EXPECT_EQ(rt::take_error(), 0);
      EXPECT_EQ(a, old + 8);
      EXPECT_EQ(rdi, old + 8 + 8 * n);  // one 8-byte entry per level
    } else {
      EXPECT_EQ(rt::take_error(), 2);
      EXPECT_EQ(a, 0);
      EXPECT_EQ(rdi, old);
    }
  }
}

// ---- intrinsics 100 and 101 ---------------------------------------------

struct MoveCase {
  int dst, src, count;
};

TEST_F(Memory, MoveHandlesOverlap) {
  // Short and long ranges: a copier that is only safe for short overlapping
  // ranges fails the long ones.
  const MoveCase cases[] = {
      {1, 0, 10},  {0, 1, 10},    {8, 0, 40},    {0, 8, 40},      {3, 0, 29},
      {0, 5, 33},  {40, 0, 16},   {0, 40, 16},   {7, 7, 20},      {2, 0, 0},
      {2, 0, -5},  {0, 3, 1},     {1, 0, 5000},  {0, 1, 5000},    {3, 0, 4093},
      {0, 37, 4500}, {64, 0, 4000}, {0, 64, 4000}, {1000, 0, 3000},
  };
  constexpr int kSize = 6000;
  for (const MoveCase& c : cases) {
    SCOPED_TRACE(testing::Message() << c.dst << " <- " << c.src << " x " << c.count);
    std::vector<unsigned char> buf(kSize), want(kSize);
    for (int i = 0; i < kSize; i++) buf[i] = want[i] = static_cast<unsigned char>(i * 7 + i / 251);
    // Reference: through a separate copy, which is what "correct for
    // overlapping ranges" means.
    if (c.count > 0) {
      std::vector<unsigned char> tmp(want.begin() + c.src, want.begin() + c.src + c.count);
      std::copy(tmp.begin(), tmp.end(), want.begin() + c.dst);
    }
    rt::mem_move(buf.data() + c.dst, buf.data() + c.src, c.count);
    EXPECT_TRUE(buf == want);
  }
}

struct FillCase {
  int at, count;
  int64_t value;
};

TEST_F(Memory, FillUsesLowByte) {
  const FillCase cases[] = {
      {0, 16, 0x41}, {3, 21, 0x1FF}, {1, 1, -1}, {5, 0, 9}, {5, -3, 9}, {7, 64, 0x100},
  };
  for (const FillCase& c : cases) {
    SCOPED_TRACE(testing::Message() << "at " << c.at << " count " << c.count);
    unsigned char buf[96];
    std::memset(buf, 0xEE, sizeof buf);
    rt::mem_fill(buf + c.at, c.value, c.count);
    for (int i = 0; i < 96; i++) {
      bool inside = i >= c.at && i < c.at + c.count;
      EXPECT_EQ(buf[i], inside ? static_cast<unsigned char>(c.value & 0xFF) : 0xEE) << i;
    }
  }
}

// ---- heap (73, 74, 102) ---------------------------------------------------

bool low(const void* p) { return reinterpret_cast<uint64_t>(p) < (uint64_t{1} << 32); }

TEST_F(Memory, HeapBlocksAreLowDistinctAndUsable) {
  const int64_t sizes[] = {0, 1, 15, 16, 17, 100, 4096, 100000, 3 << 20};
  std::vector<unsigned char*> blocks;
  for (int64_t s : sizes) {
    auto* p = static_cast<unsigned char*>(rt::heap_alloc(s));
    ASSERT_NE(p, nullptr) << s;
    EXPECT_TRUE(low(p)) << s;
    EXPECT_EQ(reinterpret_cast<uint64_t>(p) % 16, 0u);
    std::memset(p, static_cast<int>(s & 0xFF), static_cast<size_t>(s));
    blocks.push_back(p);
  }
  // No block overwrote another.
  for (size_t i = 0; i < blocks.size(); i++)
    for (int64_t k = 0; k < sizes[i]; k++)
      ASSERT_EQ(blocks[i][k], static_cast<unsigned char>(sizes[i] & 0xFF)) << i;
  for (unsigned char* p : blocks) rt::heap_free(p);
  EXPECT_EQ(rt::take_error(), 0);
}

TEST_F(Memory, HeapRefusals) {
  EXPECT_EQ(rt::heap_alloc(-1), nullptr);
  EXPECT_EQ(rt::take_error(), 2);
  EXPECT_EQ(rt::heap_alloc(int64_t{1} << 40), nullptr);
  EXPECT_EQ(rt::take_error(), 2);

  void* p = rt::heap_alloc(64);
  ASSERT_NE(p, nullptr);
  rt::heap_free(static_cast<char*>(p) + 16);  // not a block
  EXPECT_EQ(rt::take_error(), 2);
  int local = 0;
  rt::heap_free(&local);                      // not in the heap at all
  EXPECT_EQ(rt::take_error(), 2);
  rt::heap_free(p);
  EXPECT_EQ(rt::take_error(), 0);
  rt::heap_free(p);                           // second free
  EXPECT_EQ(rt::take_error(), 2);
  rt::heap_free(nullptr);                     // like C's free
  EXPECT_EQ(rt::take_error(), 0);
}

TEST_F(Memory, ResizeRules) {
  // Address 0 and count 0 together: error 2, result 0.
  EXPECT_EQ(rt::heap_resize(nullptr, 0), nullptr);
  EXPECT_EQ(rt::take_error(), 2);
  // Address 0: a new block.
  auto* p = static_cast<unsigned char*>(rt::heap_resize(nullptr, 40));
  ASSERT_NE(p, nullptr);
  EXPECT_EQ(rt::take_error(), 0);
  for (int i = 0; i < 40; i++) p[i] = static_cast<unsigned char>(i + 1);
  // Growing and shrinking keep the contents that still fit; another block
  // allocated in between makes the next growth move.
  void* other = rt::heap_alloc(24);
  const int64_t steps[] = {41, 1000, 20, 300000, 7, 5000};
  int64_t kept = 40;
  for (int64_t s : steps) {
    SCOPED_TRACE(s);
    p = static_cast<unsigned char*>(rt::heap_resize(p, s));
    ASSERT_NE(p, nullptr);
    EXPECT_TRUE(low(p));
    if (s < kept) kept = s;
    for (int64_t i = 0; i < kept; i++) ASSERT_EQ(p[i], static_cast<unsigned char>(i + 1)) << i;
    for (int64_t i = kept; i < s; i++) p[i] = static_cast<unsigned char>(i + 1);
    kept = s;
  }
  EXPECT_EQ(rt::take_error(), 0);
  // A refused resize leaves the block valid.
  EXPECT_EQ(rt::heap_resize(p, -5), nullptr);
  EXPECT_EQ(rt::take_error(), 2);
  EXPECT_EQ(p[3], 4);
  // Count 0 frees: a second free is then refused.
  EXPECT_EQ(rt::heap_resize(p, 0), nullptr);
  EXPECT_EQ(rt::take_error(), 0);
  rt::heap_free(p);
  EXPECT_EQ(rt::take_error(), 2);
  rt::heap_free(other);
  EXPECT_EQ(rt::take_error(), 0);
}

TEST_F(Memory, HeapReusesFreedSpace) {
  // 4000 rounds of three 1 MiB blocks would exhaust the arena many times
  // over if freed blocks were lost; several blocks of one size wait on the
  // free list together, and the small block keeps them from being the last
  // carved.  Growing a buffer step by step exercises the in-place path.
  for (int i = 0; i < 4000; i++) {
    void* a = rt::heap_alloc(1 << 20);
    void* b = rt::heap_alloc((1 << 20) - 100);
    void* c = rt::heap_alloc((1 << 20) - 200);
    void* d = rt::heap_alloc(3000 + i % 7);
    ASSERT_TRUE(a && b && c && d) << i;
    rt::heap_free(a);
    rt::heap_free(b);
    rt::heap_free(c);
    rt::heap_free(d);
  }
  void* buf = nullptr;
  for (int64_t s = 1; s <= (int64_t{64} << 20); s += s / 3 + 1) {
    buf = rt::heap_resize(buf, s);
    ASSERT_NE(buf, nullptr) << s;
  }
  rt::heap_free(buf);
  EXPECT_EQ(rt::take_error(), 0);
}

TEST_F(Memory, HeapSharedBetweenThreads) {
  // The graphics window thread allocates from the same heap as the program.
  static std::atomic<int> ready{0};
  ready = 0;
  auto work = [](unsigned char tag, bool* ok) {
    // Both threads start together, so that their heap calls interleave.
    ready++;
    while (ready.load() < 2) std::this_thread::yield();
    std::vector<unsigned char*> live;
    for (int i = 0; i < 300000; i++) {
      int64_t size = 16 + (i * 37) % 300;
      auto* p = static_cast<unsigned char*>(rt::heap_alloc(size));
      if (p == nullptr) {
        *ok = false;
        return;
      }
      std::memset(p, tag, static_cast<size_t>(size));
      p[0] = static_cast<unsigned char>(size & 0xFF);
      live.push_back(p);
      if (live.size() > 50) {
        unsigned char* q = live[static_cast<size_t>(i) % live.size()];
        // Every block is at least 16 bytes; after the first, all are the tag.
        for (int k = 1; k < 16; k++)
          if (q[k] != tag) *ok = false;
        rt::heap_free(q);
        live[static_cast<size_t>(i) % live.size()] = live.back();
        live.pop_back();
      }
    }
    for (unsigned char* q : live) rt::heap_free(q);
  };
  bool ok1 = true, ok2 = true;
  std::thread t1(work, 0xA1, &ok1);
  std::thread t2(work, 0xB2, &ok2);
  t1.join();
  t2.join();
  EXPECT_TRUE(ok1);
  EXPECT_TRUE(ok2);
  EXPECT_EQ(rt::take_error(), 0);
}

}  // namespace
