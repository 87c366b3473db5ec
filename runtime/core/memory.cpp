// Memory intrinsics: frame-stack allocation (3, 46, MKARRAY), block move and
// fill (100, 101) and heap blocks below 4 GiB (73, 74, 102).
//
// The frame-stack routines are reached from the entry stubs, which hand over
// the address of the caller's saved RDI; a routine that moves the frame-stack
// top writes the new value there and the stub reloads RDI from it.
#include <sys/mman.h>

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <mutex>

#include "kobart.h"
#include "rtinternal.h"

namespace {

constexpr int64_t kOutOfMemory = 2;

// The cell start-up sets to HEAPLO + 64 MiB.
uint64_t memory_top() { return static_cast<uint64_t>(rt::detail::g_memtop); }

// Adds with a carry test; false when the sum wraps.
bool add_ok(uint64_t a, uint64_t b, uint64_t* sum) {
  return !__builtin_add_overflow(a, b, sum);
}

// ---- MKARRAY ----------------------------------------------------------------

struct ArrayBuild {
  const int64_t* args;  // the pushed values: args[0] = n, args[n] = d1
  int64_t n;
  bool bytes;           // element size code 1: the last level holds bytes
  uint64_t ap;          // allocation pointer
  uint64_t top;
};

// Stores an address into a cell that need not be 8-byte aligned: a row
// table that follows a byte block is packed right after it.
void put_address(uint64_t cell, uint64_t value) {
  std::memcpy(reinterpret_cast<void*>(cell), &value, sizeof value);
}

// Allocates the block of level k (1-based) and, below the last level, its
// sub-arrays depth-first; the block's address goes to the cell `slot`.
bool build_level(ArrayBuild& b, int64_t k, uint64_t slot) {
  uint64_t count = static_cast<uint64_t>(b.args[b.n - k + 1]);
  uint64_t size = count;
  if (k < b.n || !b.bytes) {
    if (__builtin_mul_overflow(count, uint64_t{8}, &size)) return false;
  }
  uint64_t start = b.ap;
  uint64_t next;
  if (!add_ok(start, size, &next) || next >= b.top) return false;
  b.ap = next;
  put_address(slot, start);
  if (k < b.n) {
    for (uint64_t i = 0; i < count; i++)
      if (!build_level(b, k + 1, start + 8 * i)) return false;
  }
  return true;
}

// Deeper arrays than this are refused with error 2: the builder recurses once
// per dimension on the machine stack.
constexpr int64_t kMaxDimensions = 4096;

// ---- heap -----------------------------------------------------------------
//
// One arena reserved with MAP_32BIT (so every block lies below 2 GiB) and
// committed lazily by the kernel.  Blocks carry a 16-byte header and come in
// size classes (16-byte steps up to 128, then four steps per doubling); freed
// blocks wait on a list per class.  The most recently carved block can grow
// or shrink in place, and freeing it gives its space back to the arena, which
// keeps a growing buffer (repeated 102) from eating address space.

constexpr uint32_t kUsed = 0x4B4F4255;  // "UBOK"
constexpr uint32_t kFree = 0x4B4F4246;  // "FBOK"
constexpr uint64_t kHeader = 16;
constexpr uint64_t kReleaseAbove = 1 << 20;  // freed blocks this big give pages back

struct BlockHeader {
  uint32_t magic;
  uint32_t cls;
  uint64_t bytes;  // requested size
};
static_assert(sizeof(BlockHeader) == kHeader);

constexpr int kMaxClasses = 128;

struct Heap {
  std::mutex lock;
  bool tried = false;
  uint64_t lo = 0, end = 0, bump = 0;
  int classes = 0;
  uint64_t class_size[kMaxClasses] = {};  // total block size, header included
  uint64_t free_head[kMaxClasses] = {};   // header addresses; link in payload
  uint64_t last = 0;                      // header of the most recently carved block
};

Heap& heap() {
  static Heap h;
  return h;
}

bool heap_reserve(Heap& h) {
  if (h.tried) return h.lo != 0;
  h.tried = true;
  for (uint64_t size = uint64_t{1} << 30; size >= (uint64_t{16} << 20); size /= 2) {
    void* p = mmap(nullptr, size, PROT_READ | PROT_WRITE,
                   MAP_PRIVATE | MAP_ANONYMOUS | MAP_32BIT | MAP_NORESERVE, -1, 0);
    if (p == MAP_FAILED) continue;
    uint64_t a = reinterpret_cast<uint64_t>(p);
    if (a + size > (uint64_t{1} << 32)) {
      munmap(p, size);
      continue;
    }
    h.lo = h.bump = a;
    h.end = a + size;
    break;
  }
  if (h.lo == 0) return false;
  uint64_t s = 32;
  int c = 0;
  for (; s <= 128 && c < kMaxClasses; s += 16) h.class_size[c++] = s;
  for (uint64_t base = 128; c + 4 <= kMaxClasses && base < h.end - h.lo; base *= 2)
    for (uint64_t q = 1; q <= 4; q++) h.class_size[c++] = base + base * q / 4;
  h.classes = c;
  return true;
}

// The smallest class that holds a block of `total` bytes, or -1.
int class_of(const Heap& h, uint64_t total) {
  const uint64_t* e = h.class_size + h.classes;
  const uint64_t* p = std::lower_bound(h.class_size, e, total);
  return p == e ? -1 : static_cast<int>(p - h.class_size);
}

BlockHeader* header_of(uint64_t hdr) { return reinterpret_cast<BlockHeader*>(hdr); }

// The header of a live block, or 0 when `p` is not one of ours.
uint64_t live_header(const Heap& h, const void* p) {
  uint64_t a = reinterpret_cast<uint64_t>(p);
  if (h.lo == 0 || (a & 15) != 0 || a < h.lo + kHeader || a >= h.bump) return 0;
  BlockHeader* b = header_of(a - kHeader);
  if (b->magic != kUsed || b->cls >= static_cast<uint32_t>(h.classes)) return 0;
  return a - kHeader;
}

uint64_t carve(Heap& h, uint64_t bytes) {
  uint64_t total;
  if (bytes > (uint64_t{1} << 62) || !add_ok(bytes, kHeader, &total)) return 0;
  int c = class_of(h, total);
  if (c < 0) return 0;
  uint64_t hdr = h.free_head[c];
  if (hdr != 0) {
    h.free_head[c] = *reinterpret_cast<uint64_t*>(hdr + kHeader);
  } else {
    if (h.class_size[c] > h.end - h.bump) return 0;
    hdr = h.bump;
    h.bump += h.class_size[c];
    h.last = hdr;
  }
  BlockHeader* b = header_of(hdr);
  b->magic = kUsed;
  b->cls = static_cast<uint32_t>(c);
  b->bytes = bytes;
  return hdr + kHeader;
}

void release(Heap& h, uint64_t hdr) {
  BlockHeader* b = header_of(hdr);
  uint64_t size = h.class_size[b->cls];
  b->magic = kFree;
  if (hdr == h.last && hdr + size == h.bump) {
    h.bump = hdr;
    h.last = 0;
    if (size > kReleaseAbove) madvise(reinterpret_cast<void*>(hdr), size, MADV_DONTNEED);
    return;
  }
  if (size > kReleaseAbove) {
    // Keep the page that holds the header and the list link.
    uint64_t from = (hdr + kHeader + 8 + 4095) & ~uint64_t{4095};
    uint64_t to = (hdr + size) & ~uint64_t{4095};
    if (to > from) madvise(reinterpret_cast<void*>(from), to - from, MADV_DONTNEED);
  }
  *reinterpret_cast<uint64_t*>(hdr + kHeader) = h.free_head[b->cls];
  h.free_head[b->cls] = hdr;
}

// The last carved block changes class in place when the arena allows it.
bool resize_in_place(Heap& h, uint64_t hdr, uint64_t bytes) {
  BlockHeader* b = header_of(hdr);
  uint64_t total;
  if (bytes > (uint64_t{1} << 62) || !add_ok(bytes, kHeader, &total)) return false;
  int c = class_of(h, total);
  if (c < 0) return false;
  if (static_cast<uint32_t>(c) == b->cls) {
    b->bytes = bytes;
    return true;
  }
  if (hdr != h.last || hdr + h.class_size[b->cls] != h.bump) return false;
  if (h.class_size[c] > h.end - hdr) return false;
  h.bump = hdr + h.class_size[c];
  b->cls = static_cast<uint32_t>(c);
  b->bytes = bytes;
  return true;
}

}  // namespace

// ---- entries of the assembly stubs ----------------------------------------

extern "C" {

// Intrinsic 3.  A failure that error 2 does not end leaves RDI unchanged and
// gives address 0.
int64_t kob_frame_alloc(int64_t count, int64_t* rdi) {
  uint64_t old = static_cast<uint64_t>(*rdi);
  uint64_t next;
  if (!add_ok(old, static_cast<uint64_t>(count), &next) || !add_ok(next, 7, &next) ||
      (next & ~uint64_t{7}) >= memory_top()) {
    rt::raise_error(kOutOfMemory);
    return 0;
  }
  *rdi = static_cast<int64_t>(next & ~uint64_t{7});
  return static_cast<int64_t>(old);
}

// Intrinsic 46: count reals on the frame stack; the stub turns the address
// into the bit pattern of a real.
int64_t kob_real_array(int64_t count, int64_t* rdi) {
  uint64_t old = static_cast<uint64_t>(*rdi);
  uint64_t bytes, next;
  if (__builtin_mul_overflow(static_cast<uint64_t>(count), uint64_t{8}, &bytes) ||
      !add_ok(old, bytes, &next) || next >= memory_top()) {
    rt::raise_error(kOutOfMemory);
    return 0;
  }
  *rdi = static_cast<int64_t>(next);
  return static_cast<int64_t>(old);
}

// MKARRAY: `args` points at the pushed dimension count n, with dn just above
// it and d1 highest.  Returns the top block's address.
int64_t kob_mkarray(int64_t elem, const int64_t* args, int64_t* rdi) {
  int64_t n = args[0];
  uint64_t old = static_cast<uint64_t>(*rdi);
  uint64_t top = memory_top();
  uint64_t first;
  if (n < 1 || n > kMaxDimensions ||
      !add_ok(old, (static_cast<uint64_t>(elem) + 7) & ~uint64_t{7}, &first) || first >= top) {
    rt::raise_error(kOutOfMemory);
    return 0;
  }
  ArrayBuild b{args, n, elem == 1, first, top};
  if (!build_level(b, 1, old)) {
    rt::raise_error(kOutOfMemory);
    return 0;
  }
  *rdi = static_cast<int64_t>((b.ap + 7) & ~uint64_t{7});
  return static_cast<int64_t>(first);
}

}  // extern "C"

namespace rt {

void mem_move(void* dst, const void* src, int64_t count) {
  if (count > 0) std::memmove(dst, src, static_cast<size_t>(count));
}

void mem_fill(void* dst, int64_t byte, int64_t count) {
  if (count > 0) std::memset(dst, static_cast<int>(byte & 0xFF), static_cast<size_t>(count));
}

void* heap_alloc(int64_t bytes) {
  Heap& h = heap();
  uint64_t p = 0;
  {
    std::lock_guard<std::mutex> g(h.lock);
    if (bytes >= 0 && heap_reserve(h)) p = carve(h, static_cast<uint64_t>(bytes));
  }
  if (p == 0) rt::raise_error(kOutOfMemory);
  return reinterpret_cast<void*>(p);
}

// Freeing address 0 does nothing, as C's free; anything that is not a live
// block of this heap (a second free included) is refused with error 2.
void heap_free(void* block) {
  if (block == nullptr) return;
  Heap& h = heap();
  bool ok = false;
  {
    std::lock_guard<std::mutex> g(h.lock);
    uint64_t hdr = live_header(h, block);
    if (hdr != 0) {
      release(h, hdr);
      ok = true;
    }
  }
  if (!ok) rt::raise_error(kOutOfMemory);
}

void* heap_resize(void* block, int64_t bytes) {
  if (block == nullptr) {
    if (bytes == 0) {
      rt::raise_error(kOutOfMemory);
      return nullptr;
    }
    return heap_alloc(bytes);
  }
  if (bytes == 0) {
    heap_free(block);
    return nullptr;
  }
  Heap& h = heap();
  uint64_t p = 0;
  {
    std::lock_guard<std::mutex> g(h.lock);
    uint64_t hdr = live_header(h, block);
    if (hdr != 0 && bytes > 0) {
      if (resize_in_place(h, hdr, static_cast<uint64_t>(bytes))) {
        p = hdr + kHeader;
      } else {
        p = carve(h, static_cast<uint64_t>(bytes));
        if (p != 0) {
          uint64_t keep = std::min(header_of(hdr)->bytes, static_cast<uint64_t>(bytes));
          std::memcpy(reinterpret_cast<void*>(p), block, keep);
          release(h, hdr);
        }
      }
    }
  }
  if (p == 0) rt::raise_error(kOutOfMemory);
  return reinterpret_cast<void*>(p);
}

}  // namespace rt
