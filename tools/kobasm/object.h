// An ELF relocatable object built in memory: the code and data sections as
// fragments of fixed bytes, each closed by at most one part whose size is
// only known at the end (a jump that may be short or long, an alignment),
// the symbols in the order they were first named, and the fields that
// refer to symbols.  finish() lays the sections out the way GNU as does
// (same jump sizes, same padding, same relocations), so that an object
// assembled here disassembles exactly like one from `as`.
#pragma once

#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <string>
#include <string_view>
#include <vector>

namespace kobasm {

enum Section : uint8_t { kText = 0, kData = 1 };

// Kinds of field that name a symbol.
enum class Field : uint8_t {
  Abs8, Abs16, Abs32, Abs32S, Abs64,  // an address, relocated by the linker
  // CALL's displacement: filled in for a local label of the code, else a
  // relocation, PLT32 for a routine that was undefined or global where the
  // CALL stood (it may be replaced), PC32 for any other address.
  Call32,
  Call32Pc,
};

struct Symbol {
  std::string_view name;  // into the assembly text, which outlives the Object
  int8_t section = -1;  // where it is defined; -1 while undefined
  bool global = false;
  bool reserved = false;  // read as an operator or register by `as`
  uint32_t frag = 0;    // fragment of its section, and offset in its fixed bytes
  uint32_t off = 0;
};

// The part that ends a fragment.
enum class Tail : uint8_t { None, Jump, Align };

struct Frag {
  uint32_t begin = 0, end = 0;  // its fixed bytes in the section's buffer
  Tail tail = Tail::None;
  uint8_t op = 0;      // Jump: 0xEB (JMP) or 0x70 + condition; Align: log2
  bool longjump = false;
  int32_t sym = -1;    // Jump: target symbol, or -1 for '$' (this jump itself)
  int64_t addend = 0;  // Jump: added to the target
  uint32_t region = 0; // alignments before it (as counts them in relaxing)
  int64_t addr = 0;    // laid-out address
};

struct Fixup {
  uint32_t frag, off;  // the field: fragment and offset in its fixed bytes
  Field kind;
  int32_t sym;
  int64_t addend;
};

// A growing byte buffer that always has some room to spare, so that an
// instruction is appended with one fixed-size copy.
class Bytes {
 public:
  static constexpr size_t kSlack = 32;
  Bytes() = default;
  Bytes(const Bytes&) = delete;
  Bytes& operator=(const Bytes&) = delete;
  ~Bytes() { std::free(p_); }
  uint8_t* data() { return p_; }
  const uint8_t* data() const { return p_; }
  size_t size() const { return n_; }
  // Room for at least kSlack more bytes at end().
  uint8_t* end() {
    if (cap_ - n_ < kSlack) grow(kSlack);
    return p_ + n_;
  }
  void added(size_t k) { n_ += k; }
  void push_back(uint8_t v) { *end() = v, ++n_; }
  void append(const uint8_t* s, size_t k) {
    if (cap_ - n_ < k + kSlack) grow(k + kSlack);
    std::memcpy(p_ + n_, s, k);
    n_ += k;
  }
  void zeros(size_t k) {
    if (cap_ - n_ < k + kSlack) grow(k + kSlack);
    std::memset(p_ + n_, 0, k);
    n_ += k;
  }
  void shrink(size_t k) { n_ = k; }
  void reserve(size_t k) {
    if (cap_ < k) grow(k - n_);
  }

 private:
  void grow(size_t need) {
    size_t cap = cap_ ? cap_ : 4096;
    while (cap - n_ < need) cap *= 2;
    void* q = std::realloc(p_, cap);
    if (!q) std::abort();
    p_ = static_cast<uint8_t*>(q);
    cap_ = cap;
  }
  uint8_t* p_ = nullptr;
  size_t n_ = 0, cap_ = 0;
};

struct Sect {
  Bytes bytes;  // fixed bytes of all fragments, in order
  std::vector<Frag> frags{Frag{}};
  std::vector<Fixup> fixups;
  int align_log2 = 0;          // largest alignment asked for
  Frag& cur() { return frags.back(); }
  uint32_t here() const { return static_cast<uint32_t>(bytes.size()); }
  // Closes the current fragment with `tail`; the next bytes start a new one.
  void close(Tail tail, uint8_t op, int32_t sym, int64_t addend);
};

class Object {
 public:
  Sect sect[2];
  // The symbol named `name`, created (in order of first mention, as `as`
  // lists symbols) when it is new.  The name is kept as a view: it must
  // stay valid as long as the Object.
  int32_t symbol(std::string_view name);
  // Labels L1, L2 ... (no leading zero) are looked up by number, without
  // hashing the name; they must never be passed to symbol().
  int32_t label(uint64_t number, std::string_view name);
  Symbol& sym(int32_t i) { return syms_[static_cast<size_t>(i)]; }
  size_t count() const { return syms_.size(); }
  // Defines a symbol at the current end of `s`; false when it already has a
  // place.
  bool define(int32_t i, Section s);

  // Lays out the sections and writes the ELF object into `elf`; false (with
  // `why`) for what only GNU as can express (a CALL to data, a jump to an
  // address outside the code).
  bool finish(std::string& elf, std::string& why);

 private:
  bool relax(std::string& why);
  std::vector<Symbol> syms_;
  std::vector<int32_t> slots_;     // open-addressed: symbol index, or -1
  size_t used_ = 0;
  std::vector<int32_t> by_label_;  // label number -> symbol + 1
};

}  // namespace kobasm
