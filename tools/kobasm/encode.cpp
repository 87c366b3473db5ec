// The compiler's MASM dialect read and encoded in one pass, straight into
// the fragments of an Object.
//
// Every line is read with the same rules as the translation to GNU as
// (translate.cpp): comments, labels, data labels, operands, `$`, named
// cells, and the ORG take-backs.  Each instruction gets the encoding GNU as
// gives the translated line: the register-to-register forms of MOV and the
// arithmetic with the destination in ModRM.rm, sign-extended 8-bit
// immediates where the value fits, the accumulator forms otherwise, D1 for
// a shift by the number 1, MOV of a 64-bit register with a sign-extended
// 32-bit immediate (else the 10-byte form), absolute addresses through a
// SIB byte with no base, 90+r for XCHG with the accumulator.  Whatever is
// not certain is refused, and the file goes to `as`.
#include <algorithm>
#include <array>
#include <cstdint>
#include <cstring>
#include <deque>
#include <string>
#include <string_view>
#include <vector>

#include "direct.h"
#include "object.h"
#include "translate.h"

namespace kobasm {
namespace {

using sv = std::string_view;

// Character classes, one table lookup each.
enum : uint8_t { kIdStart = 1, kIdChar = 2, kDigitC = 4, kXdigitC = 8, kLowerC = 16 };
// Built at compile time. Names are made of ASCII letters, digits and '_' and do not start with a
// digit, so a character such as '@', '?' or '$' ends a name where it stands. Classes are separate
// bits because one character can be in several: 'a' is a name start, a name character, a
// hexadecimal digit and lower case.
constexpr std::array<uint8_t, 256> kClass = [] {
  std::array<uint8_t, 256> t{};
  for (int c = 0; c < 256; ++c) {
    const bool up = c >= 'A' && c <= 'Z', lo = c >= 'a' && c <= 'z', dig = c >= '0' && c <= '9';
    uint8_t v = 0;
    if (up || lo || c == '_') v |= kIdStart | kIdChar;
    if (dig) v |= kIdChar | kDigitC | kXdigitC;
    if ((c >= 'A' && c <= 'F') || (c >= 'a' && c <= 'f')) v |= kXdigitC;
    if (lo) v |= kLowerC;
    t[static_cast<size_t>(c)] = v;
  }
  return t;
}();
// The cast to an unsigned byte matters: where char is signed, a character from 0x80 up would give
// a negative index.
inline uint8_t cls(char c) { return kClass[static_cast<uint8_t>(c)]; }

inline bool is_space(char c) { return c == ' ' || c == '\t'; }
inline bool is_upper(char c) { return c >= 'A' && c <= 'Z'; }
inline bool is_lower(char c) { return cls(c) & kLowerC; }
inline bool is_digit(char c) { return cls(c) & kDigitC; }
inline bool ident_start(char c) { return cls(c) & kIdStart; }
inline bool ident_char(char c) { return cls(c) & kIdChar; }
inline bool is_xdigit(char c) { return cls(c) & kXdigitC; }
// Only ASCII lower case changes; other bytes come back as they are. ASCII keeps the two cases 32
// apart, so 'h' (104) becomes 'H' (72).
inline char up(char c) { return is_lower(c) ? static_cast<char>(c - 32) : c; }

inline bool blank(char c) { return c == ' ' || c == '\t' || c == '\r'; }

// Returns a view into the same text and copies nothing. bracket() relies on that when it subtracts
// data pointers to find how far it has read.
inline __attribute__((always_inline)) sv trim(sv s) {
  size_t b = 0, e = s.size();
  while (b < e && blank(s[b])) ++b;
  while (e > b && blank(s[e - 1])) --e;
  return sv(s.data() + b, e - b);
}

// Case-insensitive comparison with an upper-case word.
inline bool word_is(sv s, sv upper_word) {
  if (s.size() != upper_word.size()) return false;
  for (size_t i = 0; i < s.size(); ++i)
    if (up(s[i]) != upper_word[i]) return false;
  return true;
}
// Takes the length from the array type, less the closing NUL, so a literal is compared without
// measuring it at run time.
template <size_t N>
inline bool word_is(sv s, const char (&upper_word)[N]) {
  return word_is(s, sv(upper_word, N - 1));
}

// The first `c` in `s`, by a plain loop: operands are a few characters long,
// too short for a library call to pay.
inline size_t find_char(sv s, char c) {
  for (size_t i = 0; i < s.size(); ++i)
    if (s[i] == c) return i;
  return sv::npos;
}

bool has_lower(sv s) {
  for (char c : s)
    if (is_lower(c)) return true;
  return false;
}

// Splits a leading name from what follows it. The tail keeps its leading blanks, which line()
// needs to tell a label directly followed by ':' from one followed by a space. On false, `ident`
// and `tail` keep their old values.
inline __attribute__((always_inline)) bool split_ident(sv s, sv& ident, sv& tail) {
  if (s.empty() || !ident_start(s[0])) return false;
  size_t n = 1;
  while (n < s.size() && ident_char(s[n])) ++n;
  ident = s.substr(0, n);
  tail = s.substr(n);
  return true;
}

// ---- numbers ---------------------------------------------------------------

// A MASM number as the translation reads it: a sign, then decimal digits,
// or hexadecimal digits starting with a digit and ending in H.  The
// magnitude must fit in 64 bits.
bool number(sv s, bool& neg, uint64_t& mag) {
  s = trim(s);
  neg = false;
  if (!s.empty() && (s[0] == '-' || s[0] == '+')) {
    neg = s[0] == '-';
    s.remove_prefix(1);
  }
  if (s.empty() || !is_digit(s[0])) return false;
  mag = 0;
  // The last character decides the base before a digit is read, since "10" and "10H" start alike.
  // Leading zeros go before the length check: 0FFFFFFFFFFFFFFFFH has 17 digits, the first there
  // just to make it start with a digit, and 16 remain, which fill 64 bits exactly.
  if (s.back() == 'H' || s.back() == 'h') {
    s.remove_suffix(1);
    while (s.size() > 1 && s[0] == '0') s.remove_prefix(1);
    if (s.size() > 16) return false;
    for (char c : s) {
      if (!is_xdigit(c)) return false;
      mag = mag * 16 + static_cast<uint64_t>(is_digit(c) ? c - '0' : up(c) - 'A' + 10);
    }
    return true;
  }
  for (char c : s) {
    if (!is_digit(c)) return false;
    const uint64_t d = static_cast<uint64_t>(c - '0');
    // Tests for overflow before multiplying. For 18446744073709551615 the last step has mag
    // 1844674407370955161 and d 5, and (UINT64_MAX-5)/10 is that same number, so it passes; with a
    // last digit of 6 the quotient is one less and the number is refused.
    if (mag > (UINT64_MAX - d) / 10) return false;
    mag = mag * 10 + d;
  }
  return true;
}

// A number as a signed 64-bit value (what an instruction can hold).
bool signed_number(sv s, int64_t& v) {
  bool neg;
  uint64_t mag;
  if (!number(s, neg, mag)) return false;
  if (neg) {
    if (mag > (uint64_t{1} << 63)) return false;
    // Negates as unsigned, where wrapping is defined: for a magnitude of 2^63 a signed negation
    // would overflow.
    v = static_cast<int64_t>(0 - mag);
  } else {
    if (mag >= (uint64_t{1} << 63)) return false;
    v = static_cast<int64_t>(mag);
  }
  return true;
}

// "+8", "-8", "+-8", "+8-4" after a memory operand, a symbol or '$'.
bool disp_chain(sv s, int64_t& sum) {
  if (s.empty()) return true;
  s = trim(s);
  while (!s.empty()) {
    const char sign = s[0];
    if (sign != '+' && sign != '-') return false;
    s = trim(s.substr(1));
    bool neg = sign == '-';
    if (!s.empty() && (s[0] == '-' || s[0] == '+')) {
      if (s[0] == '-') neg = !neg;
      s.remove_prefix(1);
    }
    size_t n = 0;
    while (n < s.size() && (is_xdigit(s[n]) || s[n] == 'H' || s[n] == 'h')) ++n;
    int64_t v;
    if (!signed_number(s.substr(0, n), v)) return false;
    if (__builtin_add_overflow(sum, neg ? -v : v, &sum)) return false;
    s = trim(s.substr(n));
  }
  return true;
}

bool fits8(int64_t v) { return v >= -128 && v <= 127; }
bool fits32(int64_t v) { return v >= INT32_MIN && v <= INT32_MAX; }

// A table from names packed into an integer (upper case, at most eight
// characters, never 0) to values, open-addressed, built once.
template <typename V, int Bits>
class NameTable {
 public:
  // Does not look for the key first: a name added twice would take a second slot and find() would
  // keep returning the first value. Linear probing needs at least one slot left at 0, or both
  // loops would run forever, so `Bits` must leave room when names are added.
  void add(uint64_t k, const V& v) {
    size_t i = slot(k);
    while (keys_[i] != 0) i = (i + 1) & kMask;
    keys_[i] = k;
    vals_[i] = v;
  }
  // The pointer goes into the table itself and lives as long as it does. An empty slot ends the
  // search, which is right because nothing is ever removed.
  const V* find(uint64_t k) const {
    for (size_t i = slot(k);; i = (i + 1) & kMask) {
      if (keys_[i] == k) return &vals_[i];
      if (keys_[i] == 0) return nullptr;
    }
  }

 private:
  static constexpr size_t kMask = (size_t{1} << Bits) - 1;
  // Multiplies and keeps the top `Bits` bits, where every character of the packed name has had an
  // effect; the low bits would depend on the last characters alone.
  static size_t slot(uint64_t k) { return static_cast<size_t>((k * 0x9E3779B97F4A7C15ull) >> (64 - Bits)); }
  uint64_t keys_[size_t{1} << Bits] = {};
  V vals_[size_t{1} << Bits];
};

// ---- registers -------------------------------------------------------------

struct Reg {
  int8_t num = -1;     // 0..15
  int8_t size = 0;     // 1, 2, 4, 8
  bool high = false;   // AH, CH, DH, BH: no REX prefix possible
  bool rex = false;    // SPL, BPL, SIL, DIL: only with a REX prefix
};

// Folds to upper case, so register names match in either case ("rSI" is RSI). Up to four
// characters fit in 32 bits; reg_of() checks the length first, since a longer name would lose its
// leading characters and could pass for a register.
uint32_t pack(sv s) {
  uint32_t k = 0;
  for (char c : s) k = k << 8 | static_cast<uint8_t>(up(c));
  return k;
}

struct RegTable : NameTable<Reg, 8> {
  void set(uint32_t k, Reg r) { add(k, r); }
};

// The index in each row is the hardware register number, so the order of the names must not
// change. Built at the first call and shared by later ones.
const RegTable& reg_table() {
  static const RegTable table = [] {
    RegTable m;
    static const char* const k64[] = {"RAX", "RCX", "RDX", "RBX", "RSP", "RBP", "RSI", "RDI"};
    static const char* const k32[] = {"EAX", "ECX", "EDX", "EBX", "ESP", "EBP", "ESI", "EDI"};
    static const char* const k16[] = {"AX", "CX", "DX", "BX", "SP", "BP", "SI", "DI"};
    static const char* const k8[] = {"AL", "CL", "DL", "BL", "AH", "CH", "DH", "BH"};
    static const char* const k8x[] = {"SPL", "BPL", "SIL", "DIL"};
    for (int8_t i = 0; i < 8; ++i) {
      m.set(pack(k64[i]), {i, 8, false, false});
      m.set(pack(k32[i]), {i, 4, false, false});
      m.set(pack(k16[i]), {i, 2, false, false});
      // Numbers 4 to 7 of the byte registers have two meanings: AH, CH, DH, BH without a REX
      // prefix, and SPL, BPL, SIL, DIL with one. The `high` and `rex` flags keep them apart, and
      // modrm() refuses an instruction that would need both.
      m.set(pack(k8[i]), {i, 1, i >= 4, false});
    }
    for (int8_t i = 0; i < 4; ++i) m.set(pack(k8x[i]), {static_cast<int8_t>(i + 4), 1, false, true});
    for (int8_t i = 8; i < 16; ++i) {
      const std::string r = "R" + std::to_string(i);
      m.set(pack(r), {i, 8, false, false});
      m.set(pack(r + "D"), {i, 4, false, false});
      m.set(pack(r + "W"), {i, 2, false, false});
      m.set(pack(r + "B"), {i, 1, false, false});
    }
    return m;
  }();
  return table;
}

// `r` is written only when a register is found, so a caller's earlier value stays on false.
bool reg_of(sv s, Reg& r) {
  if (s.size() < 2 || s.size() > 4) return false;
  const Reg* found = reg_table().find(pack(s));
  if (!found) return false;
  r = *found;
  return true;
}

// Words that GNU as reads as an operator or a register in Intel syntax even
// where a symbol is meant; the translation only escapes them as a CALL or
// jump target, so anywhere else such a name goes to `as`.
bool intel_reserved(sv name) {
  static const char* const kWords[] = {
      "AND",   "EQ",     "GE",    "GT",    "LE",      "LT",      "MOD",     "NE",
      "NOT",   "OFFSET", "OR",    "SHL",   "SHR",     "XOR",     "BYTE",    "WORD",
      "DWORD", "FWORD",  "QWORD", "TBYTE", "OWORD",   "XMMWORD", "YMMWORD", "ZMMWORD",
      "PTR",   "SHORT",  "NEAR",  "FAR",   "FLAT",    "ST",      "CS",      "DS",
      "ES",    "FS",     "GS",    "SS",    "RIP",     "EIP",     "IP"};
  Reg r;
  if (reg_of(name, r)) return true;
  for (const char* w : kWords)
    if (word_is(name, w)) return true;
  size_t d = 0;
  while (d < name.size() && !is_digit(name[d])) ++d;
  if (d > 0 && d < name.size()) {
    bool digits = true;
    for (size_t i = d; i < name.size(); ++i) digits = digits && is_digit(name[i]);
    if (digits) {
      const sv head = name.substr(0, d);
      for (const char* h : {"MM", "XMM", "YMM", "ZMM", "CR", "DR", "TR", "K", "BND"})
        if (word_is(head, h)) return true;
    }
  }
  return false;
}

// ---- operands ----------------------------------------------------------------

enum class K : uint8_t { None, Reg, St, Mem, Imm, Target };

// Filled by operand() and read by the encoders; fields of another kind keep their defaults. `sym`
// is an index into the object's symbols, and -1 rather than 0 means none, so tests must be written
// as sym >= 0.
struct Op {
  K kind = K::None;
  Reg reg;              // K::Reg
  int8_t size = 0;      // K::Mem: size given with PTR (0 = none)
  bool cell = false;    // K::Mem: a named cell (HEAPLO+8, REMAIN), no brackets
  int8_t base = -1, index = -1, scale = 0;  // K::Mem (scale as log2)
  int8_t st = 0;        // K::St
  int32_t sym = -1;     // K::Mem / K::Imm / K::Target: symbol, -1 none
  bool here = false;    // K::Target: relative to this instruction ('$')
  int64_t val = 0;      // K::Imm value, K::Mem displacement, K::Target addend
};

// ---- the assembler -------------------------------------------------------------

// Shapes that ORG $-n may take back (as the translation lists them).
enum Shape : uint8_t { kOther, kSetAl, kNegAl, kSbbRaxRax, kMovzxRaxAl, kNotRax };

// Remembers where a recent instruction began, so that ORG $-n can cut it off again. `frag` is kept
// because a jump or an alignment closes a fragment, and bytes before such a border cannot be taken
// back.
struct Record {
  Shape shape;
  bool labelled;
  uint32_t start;  // where its bytes begin in the section's buffer
  uint32_t frag;
};

enum class Cls : uint8_t {
  Dir,  // a directive, not an instruction
  Alu, Mov, Test, Xchg, IncDec, Unary, Imul, Shift, Push, Pop, Lea, Movx, Movsxd,
  Setcc, Cmovcc, Jcc, Jmp, Call, Ret, Int, Fixed, In, Out, Bswap, Bt, Bsf, X87, FArith,
  Fstsw,
};

// x87 forms: memory operand sizes (opcode << 4 | ModRM digit, 0 = none), the
// ST(i) form (two bytes, i added to the second), and the form without
// operands.
struct X87 {
  uint16_t m16, m32, m64, m80;
  uint16_t sti;
  uint16_t none;
  bool two_st;  // ST(i) also accepted as "ST(0),ST(i)" (FCOMI and kin)
  bool wait;    // a 9B (FWAIT) byte first
};

// The meaning of `a` depends on the class: the directive for Dir, the ModRM digit for Alu, Shift,
// Unary and FArith, the condition code for Jcc, Setcc and Cmovcc, the second opcode byte for Movx
// and Bsf, and for Fstsw whether a wait byte comes first. `b` tells FArith whether the form pops.
struct Mn {
  Cls cls;
  uint8_t a = 0;  // ALU/shift/unary digit, condition code, ...
  uint8_t b = 0;
  const X87* x = nullptr;
  uint8_t bytes[4] = {0, 0, 0, 0};  // Cls::Fixed: length, then the bytes
};

// Packs opcode and digit in one number: M(0xDB, 5) is 0xDB5, which x87() splits into opcode DB and
// digit 5. The opcodes used are nonzero, so a packed form is nonzero too, even with digit 0, and 0
// can mean that the form does not exist.
constexpr uint16_t M(int op, int digit) { return static_cast<uint16_t>(op << 4 | digit); }

// Fields run in the order 16, 32, 64 and 80 bits, ST(i), no operands, then the two flags. FLD
// therefore takes DWORD, QWORD and TBYTE memory but no WORD, and FLD ST(2) becomes D9 C0+2, that
// is D9 C2.
const X87 kFld{0, M(0xD9, 0), M(0xDD, 0), M(0xDB, 5), 0xD9C0, 0, false, false};
const X87 kFst{0, M(0xD9, 2), M(0xDD, 2), 0, 0xDDD0, 0, false, false};
const X87 kFstp{0, M(0xD9, 3), M(0xDD, 3), M(0xDB, 7), 0xDDD8, 0, false, false};
const X87 kFild{M(0xDF, 0), M(0xDB, 0), M(0xDF, 5), 0, 0, 0, false, false};
const X87 kFist{M(0xDF, 2), M(0xDB, 2), 0, 0, 0, 0, false, false};
const X87 kFistp{M(0xDF, 3), M(0xDB, 3), M(0xDF, 7), 0, 0, 0, false, false};
const X87 kFiadd{M(0xDE, 0), M(0xDA, 0), 0, 0, 0, 0, false, false};
// FCOM without operands has its own entry, D8 D1, which compares with ST(1): the ST(i) form D8 D0
// with i = 1 already added.
const X87 kFcom{0, M(0xD8, 2), M(0xDC, 2), 0, 0xD8D0, 0xD8D1, false, false};
const X87 kFcomp{0, M(0xD8, 3), M(0xDC, 3), 0, 0xD8D8, 0xD8D9, false, false};
const X87 kFcompp{0, 0, 0, 0, 0, 0xDED9, false, false};
const X87 kFcomi{0, 0, 0, 0, 0xDBF0, 0, true, false};
const X87 kFcomip{0, 0, 0, 0, 0xDFF0, 0, true, false};
const X87 kFucomi{0, 0, 0, 0, 0xDBE8, 0, true, false};
const X87 kFucomip{0, 0, 0, 0, 0xDFE8, 0, true, false};
const X87 kFucom{0, 0, 0, 0, 0xDDE0, 0xDDE1, false, false};
const X87 kFucomp{0, 0, 0, 0, 0xDDE8, 0xDDE9, false, false};
const X87 kFucompp{0, 0, 0, 0, 0, 0xDAE9, false, false};
const X87 kFxch{0, 0, 0, 0, 0xD9C8, 0xD9C9, false, false};
const X87 kFfree{0, 0, 0, 0, 0xDDC0, 0, false, false};
const X87 kFldcw{M(0xD9, 5), 0, 0, 0, 0, 0, false, false};
const X87 kFnstcw{M(0xD9, 7), 0, 0, 0, 0, 0, false, false};
// The same store as FNSTCW with a 9B byte in front, which makes the processor wait for pending x87
// exceptions first.
const X87 kFstcw{M(0xD9, 7), 0, 0, 0, 0, 0, false, true};

// The row number is the condition code the processor uses, so rows must stay in this order. NZ
// stands in row 5, which gives JNZ 75, SETNZ 0F 95 and CMOVNZ 0F 45. Rows with fewer than three
// names end in null pointers, which mnemonics() skips.
constexpr const char* kCondNames[16][3] = {
    {"O"},        {"NO"},       {"B", "NAE", "C"}, {"AE", "NB", "NC"}, {"E", "Z"},   {"NE", "NZ"},
    {"BE", "NA"}, {"A", "NBE"}, {"S"},             {"NS"},             {"P", "PE"}, {"NP", "PO"},
    {"L", "NGE"}, {"GE", "NL"}, {"LE", "NG"},      {"G", "NLE"},
};

// Unlike pack(), keeps the case as it is. statement() builds its key in the same way while it
// scans the first word, so the two must stay in step or no mnemonic would be found.
uint64_t key_of(sv s) {
  uint64_t k = 0;
  for (char c : s) k = k << 8 | static_cast<uint8_t>(c);
  return k;
}

// Directives, looked up in the same table as the mnemonics.
enum Dir : uint8_t { kCode, kDataSeg, kEnd, kExtern, kPublic, kAlign, kEven, kDb, kDw, kDd, kDq, kOrg };

using MnTable = NameTable<Mn, 10>;

// One table holds directives and mnemonics, so statement() classifies a line with a single lookup.
// Names must be upper case and at most eight characters, because the key is a 64-bit integer; the
// 1024 slots leave most of the table empty, which keeps probing short.
const MnTable& mnemonics() {
  static const MnTable table = [] {
    MnTable m;
    auto add = [&](sv name, Mn mn) { m.add(key_of(name), mn); };
    const std::pair<const char*, Dir> dirs[] = {
        {".CODE", kCode}, {".DATA", kDataSeg}, {"END", kEnd},   {"EXTERN", kExtern},
        {"PUBLIC", kPublic}, {"ALIGN", kAlign}, {"EVEN", kEven}, {"DB", kDb},
        {"DW", kDw},      {"DD", kDd},         {"DQ", kDq},     {"ORG", kOrg},
    };
    for (auto [n, d] : dirs) add(n, {Cls::Dir, d});
    const char* alu[] = {"ADD", "OR", "ADC", "SBB", "AND", "SUB", "XOR", "CMP"};
    // The position in the list is the number the processor gives the operation: alu() makes
    // opcodes from it by shifting left by 3, and uses it as the ModRM digit of the immediate
    // forms.
    for (uint8_t i = 0; i < 8; ++i) add(alu[i], {Cls::Alu, i});
    const char* shift[] = {"ROL", "ROR", "RCL", "RCR", "SHL", "SHR", "SAL", "SAR"};
    // SAL is the same operation as SHL, so entry 6 gets digit 4.
    for (uint8_t i = 0; i < 8; ++i) add(shift[i], {Cls::Shift, static_cast<uint8_t>(i == 6 ? 4 : i)});
    add("MOV", {Cls::Mov});
    add("TEST", {Cls::Test});
    add("XCHG", {Cls::Xchg});
    add("INC", {Cls::IncDec, 0});
    add("DEC", {Cls::IncDec, 1});
    add("NOT", {Cls::Unary, 2});
    add("NEG", {Cls::Unary, 3});
    add("MUL", {Cls::Unary, 4});
    add("DIV", {Cls::Unary, 6});
    add("IDIV", {Cls::Unary, 7});
    add("IMUL", {Cls::Imul});
    add("PUSH", {Cls::Push});
    add("POP", {Cls::Pop});
    add("LEA", {Cls::Lea});
    // This is the second opcode byte for a byte source; enc() adds 1 for a word source, giving 0F
    // B7 and 0F BF.
    add("MOVZX", {Cls::Movx, 0xB6});
    add("MOVSX", {Cls::Movx, 0xBE});
    add("MOVSXD", {Cls::Movsxd});
    add("JMP", {Cls::Jmp});
    add("CALL", {Cls::Call});
    add("RET", {Cls::Ret});
    add("INT", {Cls::Int});
    add("IN", {Cls::In});
    add("OUT", {Cls::Out});
    add("BSWAP", {Cls::Bswap});
    add("BT", {Cls::Bt});
    add("BSF", {Cls::Bsf, 0xBC});
    add("BSR", {Cls::Bsf, 0xBD});
    for (uint8_t cc = 0; cc < 16; ++cc) {
      for (const char* n : kCondNames[cc]) {
        if (!n) continue;
        // These names are temporary strings. That is enough, since `add` packs the characters into
        // the key and keeps no pointer to them.
        add(std::string("J") + n, {Cls::Jcc, cc});
        add(std::string("SET") + n, {Cls::Setcc, cc});
        add(std::string("CMOV") + n, {Cls::Cmovcc, cc});
      }
    }
    struct F {
      const char* name;
      uint8_t len = 0, b0 = 0, b1 = 0, b2 = 0;
    };
    const F fixed[] = {
        {"CBW", 2, 0x66, 0x98},    {"CWDE", 1, 0x98},         {"CDQE", 2, 0x48, 0x98},
        {"CWD", 2, 0x66, 0x99},    {"CDQ", 1, 0x99},          {"CQO", 2, 0x48, 0x99},
        {"CLC", 1, 0xF8},          {"STC", 1, 0xF9},          {"CMC", 1, 0xF5},
        {"CLD", 1, 0xFC},          {"STD", 1, 0xFD},          {"NOP", 1, 0x90},
        {"LEAVE", 1, 0xC9},        {"PUSHFQ", 1, 0x9C},       {"POPFQ", 1, 0x9D},
        {"FWAIT", 1, 0x9B},        {"F2XM1", 2, 0xD9, 0xF0},  {"FABS", 2, 0xD9, 0xE1},
        {"FCHS", 2, 0xD9, 0xE0},   {"FCLEX", 3, 0x9B, 0xDB, 0xE2},
        {"FNCLEX", 2, 0xDB, 0xE2}, {"FCOS", 2, 0xD9, 0xFF},   {"FDECSTP", 2, 0xD9, 0xF6},
        {"FINCSTP", 2, 0xD9, 0xF7}, {"FINIT", 3, 0x9B, 0xDB, 0xE3},
        {"FNINIT", 2, 0xDB, 0xE3}, {"FLD1", 2, 0xD9, 0xE8},   {"FLDL2T", 2, 0xD9, 0xE9},
        {"FLDL2E", 2, 0xD9, 0xEA}, {"FLDPI", 2, 0xD9, 0xEB},  {"FLDLG2", 2, 0xD9, 0xEC},
        {"FLDLN2", 2, 0xD9, 0xED}, {"FLDZ", 2, 0xD9, 0xEE},   {"FPATAN", 2, 0xD9, 0xF3},
        {"FPREM", 2, 0xD9, 0xF8},  {"FPREM1", 2, 0xD9, 0xF5}, {"FPTAN", 2, 0xD9, 0xF2},
        {"FRNDINT", 2, 0xD9, 0xFC}, {"FSCALE", 2, 0xD9, 0xFD}, {"FSIN", 2, 0xD9, 0xFE},
        {"FSINCOS", 2, 0xD9, 0xFB}, {"FSQRT", 2, 0xD9, 0xFA}, {"FTST", 2, 0xD9, 0xE4},
        {"FXAM", 2, 0xD9, 0xE5},   {"FXTRACT", 2, 0xD9, 0xF4}, {"FYL2X", 2, 0xD9, 0xF1},
        {"FYL2XP1", 2, 0xD9, 0xF9},
    };
    for (const F& f : fixed) {
      Mn mn{Cls::Fixed};
      // The first byte is the length and not part of the instruction. Zero cannot serve as an end
      // mark, because the count alone tells enc() how many of the three bytes belong to it.
      mn.bytes[0] = f.len;
      mn.bytes[1] = f.b0;
      mn.bytes[2] = f.b1;
      mn.bytes[3] = f.b2;
      add(f.name, mn);
    }
    const std::pair<const char*, const X87*> x87[] = {
        {"FLD", &kFld},       {"FST", &kFst},         {"FSTP", &kFstp},       {"FILD", &kFild},
        {"FIST", &kFist},     {"FISTP", &kFistp},     {"FIADD", &kFiadd},     {"FCOM", &kFcom},
        {"FCOMP", &kFcomp},   {"FCOMPP", &kFcompp},   {"FCOMI", &kFcomi},     {"FCOMIP", &kFcomip},
        {"FUCOMI", &kFucomi}, {"FUCOMIP", &kFucomip}, {"FUCOM", &kFucom},     {"FUCOMP", &kFucomp},
        {"FUCOMPP", &kFucompp}, {"FXCH", &kFxch},     {"FFREE", &kFfree},     {"FLDCW", &kFldcw},
        {"FNSTCW", &kFnstcw}, {"FSTCW", &kFstcw},
    };
    for (auto [n, x] : x87) {
      Mn mn{Cls::X87};
      mn.x = x;
      add(n, mn);
    }
    // x87 arithmetic: the ModRM digit of the D8 form, and whether it pops.
    const struct {
      const char* name;
      uint8_t digit;
      bool pop;
    } farith[] = {
        {"FADD", 0, false},  {"FADDP", 0, true},  {"FMUL", 1, false},  {"FMULP", 1, true},
        {"FSUB", 4, false},  {"FSUBP", 4, true},  {"FSUBR", 5, false}, {"FSUBRP", 5, true},
        {"FDIV", 6, false},  {"FDIVP", 6, true},  {"FDIVR", 7, false}, {"FDIVRP", 7, true},
    };
    for (const auto& f : farith) add(f.name, {Cls::FArith, f.digit, static_cast<uint8_t>(f.pop)});
    add("FNSTSW", {Cls::Fstsw, 0});
    add("FSTSW", {Cls::Fstsw, 1});
    return m;
  }();
  return table;
}

// One instruction's bytes and at most two fields naming symbols.
struct Insn {
  uint8_t b[24];
  int n = 0;
  struct F {
    int at;
    Field kind;
    int32_t sym;
    int64_t addend;
  } fix[2];
  int nfix = 0;
  void put(uint8_t v) { b[n++] = v; }
  // Least significant byte first, as x86 stores numbers. A negative value cast to unsigned keeps
  // its two's complement bytes, so -2 in four bytes is FE FF FF FF.
  void le(uint64_t v, int bytes) {
    for (int i = 0; i < bytes; ++i) put(static_cast<uint8_t>(v >> (8 * i)));
  }
  // Notes the offset before writing the zero bytes, so `at` points at the first of them. The
  // addend travels in the fixup and not in the bytes, which stay 0 here.
  void field(Field kind, int32_t sym, int64_t addend, int bytes) {
    fix[nfix++] = {n, kind, sym, addend};
    le(0, bytes);
  }
};

// Reads eight bytes at a time, through memcpy because a line may start at an unaligned address,
// and packs the last one to seven bytes into one word. A collision does no harm: Memo compares the
// text itself before it accepts an entry.
uint64_t line_hash(sv s) {
  uint64_t h = s.size() * 0x9E3779B97F4A7C15ull;
  size_t i = 0;
  for (; i + 8 <= s.size(); i += 8) {
    uint64_t w;
    std::memcpy(&w, s.data() + i, 8);
    h = (h ^ w) * 0xff51afd7ed558ccdull;
    h ^= h >> 32;
  }
  uint64_t w = 0;
  for (int k = 0; i < s.size(); ++i, k += 8) w |= uint64_t{static_cast<uint8_t>(s[i])} << k;
  h = (h ^ w) * 0xc4ceb9fe1a85ec53ull;
  return h ^ (h >> 29);
}

// Lines of code already encoded, by their text.  The compiler writes the
// same few hundred lines over and over (MOV RAX,QWORD PTR [rSI]+8); what a
// line encodes to depends on its text alone once the symbols it names
// exist, so the second time it is copied instead of read again.  Jumps are
// not kept (each names its own label).
class Memo {
 public:
  // `text` is an offset and not a pointer, because the arena moves when it grows. A length of 0
  // marks a free slot. The stored instruction holds symbol indices, so an entry is good only for
  // the object it was encoded for.
  struct Entry {
    uint64_t hash = 0;
    uint32_t text = 0, len = 0;  // the line in the arena
    Shape shape = kOther;
    Insn in;
  };
  // Must run before the first find() or add(), which index into the slots. The count is a power of
  // two, as the mask needs, from 256 to 65536: for 100000 bytes of input it doubles until 2048,
  // the first size with n * 64 at or above that.
  void size_for(size_t input) {
    size_t n = 256;
    while (n < (1u << 16) && n * 64 < input) n *= 2;
    slots_.assign(n, Entry{});
    mask_ = n - 1;
  }
  // Length and hash are compared first, so the text is read for little else than true matches. The
  // search ends at a free slot, and add() makes sure one exists. The pointer returned goes into
  // the slot array.
  const Entry* find(sv text, uint64_t h) const {
    for (size_t i = h & mask_;; i = (i + 1) & mask_) {
      const Entry& e = slots_[i];
      if (e.len == 0) return nullptr;
      if (e.hash == h && e.len == text.size() &&
          std::memcmp(arena_.data() + e.text, text.data(), text.size()) == 0)
        return &e;
    }
  }
  void add(sv text, uint64_t h, Shape shape, const Insn& in) {
    // Stops taking entries once half the slots are used, so probes stay short and find() reaches a
    // free slot. A line that finds no room is simply encoded again the next time. Empty text is
    // turned away because length 0 means a free slot.
    if (text.empty() || (used_ + 1) * 2 > slots_.size()) return;
    size_t i = h & mask_;
    while (slots_[i].len != 0) i = (i + 1) & mask_;
    Entry& e = slots_[i];
    e.hash = h;
    e.text = static_cast<uint32_t>(arena_.size());
    e.len = static_cast<uint32_t>(text.size());
    e.shape = shape;
    e.in = in;
    arena_.append(text);
    ++used_;
  }

 private:
  std::vector<Entry> slots_;
  size_t mask_ = 0, used_ = 0;
  std::string arena_;
};

// Holds the state of one file: line() cuts off comment and label, statement() looks in the memo or
// the mnemonic table, and instruction() or directive() adds to the current section of the object.
// done() then writes the ELF text. The first false ends the work, since a refused line may have
// left bytes or symbols behind; a new file needs a new Direct.
class Direct {
 public:
  bool line(sv raw, int number);
  bool done(std::string& elf);
  bool ended() const { return ended_; }
  // Room for the code of a text of `n` bytes (about a fifth of it).
  void reserve(size_t n) {
    memo_.size_for(n);
    obj_.sect[kText].bytes.reserve(n / 4 + 4096);
    obj_.sect[kText].frags.reserve(n / 128 + 16);
    obj_.sect[kText].fixups.reserve(n / 256 + 16);
  }
  Refusal refusal;

 private:
  // Returns false so that a caller can write `return refuse(...)`. The line reported is the one
  // line() was last given.
  bool refuse(std::string why) {
    refusal.line = line_no_;
    refusal.why = std::move(why);
    return false;
  }
  bool statement(sv label, sv rest);
  bool directive(Dir d, sv m, sv ops);
  bool instruction(const Mn& mn, sv m, sv ops, bool labelled);
  bool operand(sv s, bool branch, Op& o);
  bool bracket(sv s, Op& o);
  int32_t symbol(sv name);
  bool data_bytes(sv ops);
  bool data_words(int bytes, sv ops);
  bool take_back(long n);
  // Forgetting the records makes the code so far final: an ORG $-n that follows finds no sequence
  // and is refused. Needed after a directive or a label on its own line, where a cut would move
  // the label's place or cross the directive.
  void barrier() { nrec_ = 0; }

  // encodings
  bool modrm(Insn& in, int opsize, bool w, const uint8_t* opc, int nopc, int regf,
             const Reg* regop, const Op& rm, Field disp = Field::Abs32S);
  bool imm(Insn& in, int bytes, const Op& o, Field kind);
  int mem_size(const Op& m, int regsize);
  bool enc(const Mn& mn, Op* o, int n, Insn& in, Shape& shape);
  bool alu(const Mn& mn, Op* o, int n, Insn& in);
  bool mov(Op* o, int n, Insn& in);
  bool test(Op* o, int n, Insn& in);
  bool xchg(Op* o, int n, Insn& in);
  bool unary(uint8_t digit, bool incdec, Op* o, int n, Insn& in);
  bool imul(Op* o, int n, Insn& in);
  bool shift(uint8_t digit, Op* o, int n, Insn& in);
  bool pushpop(bool push, Op* o, int n, Insn& in);
  bool x87(const X87& x, Op* o, int n, Insn& in);
  bool farith(const Mn& mn, Op* o, int n, Insn& in);
  void append(const Insn& in);
  void record(Shape shape, bool labelled);

  Object obj_;
  Section cur_ = kText;
  int line_no_ = 0;
  bool ended_ = false;
  bool nothing_ = true;
  // take_back() needs at most three records. The rest is room that keeps record() from moving
  // entries at each instruction.
  static constexpr int kRecords = 64;
  Record recs_[kRecords];
  int nrec_ = 0;
  Memo memo_;
  sv memo_text_;         // the line being encoded, when it may be kept
  uint64_t memo_hash_ = 0;
};

// Names such as L25 are looked up by number, which saves hashing the name. At most nine digits are
// read, so "L1234567890" stops before its end and becomes an ordinary symbol. A leading zero is
// excluded since L012 and L12 are different names with the same number.
int32_t Direct::symbol(sv name) {
  if (name.size() > 1 && name[0] == 'L' && name[1] != '0') {
    uint64_t v = 0;
    size_t i = 1;
    while (i < name.size() && is_digit(name[i]) && i < 10) v = v * 10 + static_cast<uint64_t>(name[i++] - '0');
    if (i == name.size()) return obj_.label(v, name);
  }
  const size_t before = obj_.count();
  const int32_t s = obj_.symbol(name);
  // The reserved check walks a word list, so it runs once, when the name is new; later uses read
  // the flag from the symbol.
  if (obj_.count() != before) obj_.sym(s).reserved = intel_reserved(name);
  return s;
}

// Expects `s` to start with '['. Reads a sum of registers, at most one symbol and numbers in any
// order, then the "+8" chain after the bracket, and adds the numbers into one displacement.
// "[RBX+RCX*8-4]+12" gives base 3, index 1, scale 3 and displacement 8.
bool Direct::bracket(sv s, Op& o) {
  const size_t close = find_char(s, ']');
  if (close == sv::npos) return false;
  const sv inner = s.substr(1, close - 1);
  const sv tail = s.substr(close + 1);
  o.kind = K::Mem;
  int64_t disp = 0;
  bool any = false;
  size_t i = 0;
  while (i <= inner.size()) {
    char sign = '+';
    sv rest = trim(inner.substr(i));
    if (rest.empty()) break;
    if (rest[0] == '+' || rest[0] == '-') {
      sign = rest[0];
      rest = trim(rest.substr(1));
    }
    size_t n = 0;
    while (n < rest.size() && rest[n] != '+' && rest[n] != '-') ++n;
    const sv term = trim(rest.substr(0, n));
    // Turns the end of the term back into an offset in `inner`, counting the blanks that trim()
    // skipped. The next round starts at the sign that ended this term. An empty term, as after two
    // signs in a row, is no number and fails below.
    i = static_cast<size_t>(rest.data() - inner.data()) + n;
    const size_t star = find_char(term, '*');
    const sv regname = trim(star == sv::npos ? term : term.substr(0, star));
    Reg r;
    sv id, idtail;
    if (reg_of(regname, r) && (r.size == 8 || r.size == 4)) {
      // A register cannot be subtracted, and a 32-bit one would need an address-size prefix that
      // modrm() does not write.
      if (sign == '-' || r.size != 8) return false;
      if (star != sv::npos) {
        const sv sc = trim(term.substr(star + 1));
        int log2;
        if (sc == "1") log2 = 0;
        else if (sc == "2") log2 = 1;
        else if (sc == "4") log2 = 2;
        else if (sc == "8") log2 = 3;
        else return false;
        // A scaled register must be the index, so "[RCX*2+RDX*4]" is refused. An unscaled one
        // becomes the base first and the index next; after "[RCX+RDX]" a third register finds no
        // place.
        if (o.index >= 0) return false;
        o.index = r.num;
        o.scale = static_cast<int8_t>(log2);
      } else if (o.base < 0) {
        o.base = r.num;
      } else if (o.index < 0) {
        o.index = r.num;
        o.scale = 0;
      } else {
        return false;
      }
    } else if (star == sv::npos && split_ident(term, id, idtail) && idtail.empty()) {
      if (sign == '-' || o.sym >= 0) return false;
      o.sym = symbol(id);
      // GNU as would read such a name as an operator or register here, so the two ways would not
      // give the same code.
      if (obj_.sym(o.sym).reserved) return false;
    } else {
      int64_t v;
      if (!signed_number(term, v)) return false;
      if (__builtin_add_overflow(disp, sign == '-' ? -v : v, &disp)) return false;
    }
    any = true;
  }
  if (!any) return false;
  if (o.index == 4) return false;  // RSP cannot be an index
  if (!disp_chain(tail, disp)) return false;
  o.val = disp;
  return true;
}

// Tries the forms in an order that matters: a size with PTR, brackets, '$', numbers, branch
// targets, then words with a meaning of their own, and last a named cell. Fields of `o` may
// already be set when it fails, so the operand must not be used then.
bool Direct::operand(sv s, bool branch, Op& o) {
  s = trim(s);
  if (s.empty()) return false;
  int8_t size = 0;
  // The size words start with one of these five letters, so other operands skip the two splits. If
  // the word before PTR is not a known size, `s` stays whole and the PTR left in the tail makes a
  // later step fail.
  if (const char c = up(s[0]); c == 'B' || c == 'W' || c == 'D' || c == 'Q' || c == 'T') {
    sv word, tail, pw, ptail;
    if (split_ident(s, word, tail) && split_ident(trim(tail), pw, ptail) && word_is(pw, "PTR")) {
      if (word_is(word, "BYTE")) size = 1;
      else if (word_is(word, "WORD")) size = 2;
      else if (word_is(word, "DWORD")) size = 4;
      else if (word_is(word, "QWORD")) size = 8;
      else if (word_is(word, "TBYTE")) size = 10;
      if (size) s = trim(ptail);
    }
  }
  if (s.empty()) return false;
  if (s[0] == '[') {
    if (!bracket(s, o)) return false;
    o.size = size;
    return true;
  }
  if (s[0] == '$') {
    int64_t d = 0;
    // '$' is known only as the target of a jump or call; as a data operand it goes to the
    // translation.
    if (!branch || size || !disp_chain(s.substr(1), d)) return false;
    o.kind = K::Target;
    o.here = true;
    o.val = d;
    return true;
  }
  if (is_digit(s[0]) || s[0] == '-' || s[0] == '+') {
    if (size || !signed_number(s, o.val)) return false;
    o.kind = K::Imm;
    return true;
  }
  sv word, tail;
  if (!split_ident(s, word, tail)) return false;
  Reg r;
  const bool is_reg = reg_of(word, r);
  // Comes before the ST and OFFSET tests so that a routine of that name can still be called.
  // Registers are left out, since CALL RAX is an indirect call, and so are operands with PTR,
  // which name a cell that holds the address.
  if (branch && !size && !is_reg) {  // a routine or label, whatever its name
    if (!disp_chain(tail, o.val)) return false;
    o.kind = K::Target;
    o.sym = symbol(word);
    return true;
  }
  if (word_is(word, "ST")) {
    const sv t = trim(tail);
    int i = 0;
    if (!t.empty()) {
      // Exactly "(0)" to "(7)" without blanks inside; a bare ST means ST(0).
      if (t.size() != 3 || t[0] != '(' || t[1] < '0' || t[1] > '7' || t[2] != ')') return false;
      i = t[1] - '0';
    }
    if (size) return false;
    o.kind = K::St;
    o.st = static_cast<int8_t>(i);
    return true;
  }
  if (word_is(word, "OFFSET")) {
    sv sym, rest;
    if (size || !split_ident(trim(tail), sym, rest) || reg_of(sym, r)) return false;
    if (!disp_chain(rest, o.val)) return false;
    o.kind = K::Imm;
    o.sym = symbol(sym);
    return !obj_.sym(o.sym).reserved;
  }
  if (is_reg) {
    if (!trim(tail).empty() || size) return false;
    o.kind = K::Reg;
    o.reg = r;
    return true;
  }
  if (!disp_chain(tail, o.val)) return false;
  o.kind = K::Mem;
  // Marks a name without brackets, which mem_size() takes as a quadword when neither PTR nor a
  // register gives a size. A bracketed operand gets no such default.
  o.cell = true;
  o.size = size;
  o.sym = symbol(word);
  return !obj_.sym(o.sym).reserved;
}

// ModRM (and SIB and displacement) for `rm`, with REX and the operand-size
// prefix as needed; `regf` is the ModRM.reg field (a register or a digit),
// `regop` the register it names, if any.
bool Direct::modrm(Insn& in, int opsize, bool w, const uint8_t* opc, int nopc, int regf,
                   const Reg* regop, const Op& rm, Field disp) {
  // Collects the REX bits first, because the prefix stands before the opcode though its bits
  // describe bytes after it: 8 is the operand width W, 4 extends the reg field, 2 the index and 1
  // the base or r/m register.
  uint8_t rex = 0x40;
  if (w) rex |= 8;
  if (regf >= 8) rex |= 4;
  bool need = regop && regop->rex;
  bool high = regop && regop->high;
  if (rm.kind == K::Reg) {
    if (rm.reg.num >= 8) rex |= 1;
    need = need || rm.reg.rex;
    high = high || rm.reg.high;
  } else {
    if (rm.index >= 8) rex |= 2;
    if (rm.base >= 8) rex |= 1;
  }
  need = need || rex != 0x40;
  // With a REX prefix the codes of AH, CH, DH and BH mean SPL, BPL, SIL and DIL, so MOV AH,R8B has
  // no encoding.
  if (need && high) return false;
  // The 66 prefix has to stand before REX: a REX that is not directly followed by the opcode is
  // ignored by the processor. Callers that pass an operand size of 0 get no 66, as for x87 and
  // PUSH.
  if (opsize == 2) in.put(0x66);
  if (need) in.put(rex);
  for (int i = 0; i < nopc; ++i) in.put(opc[i]);
  const int r = (regf & 7) << 3;
  if (rm.kind == K::Reg) {
    in.put(static_cast<uint8_t>(0xC0 | r | (rm.reg.num & 7)));
    return true;
  }
  // In 64-bit mode the short form without SIB means an address relative to RIP, so an absolute
  // address needs the SIB byte: 25 says no index and no base. With an index, base code 5 under mod
  // 0 likewise means no base and a 32-bit displacement follows.
  if (rm.base < 0) {  // absolute, or index only: SIB with no base, 32 bits
    in.put(static_cast<uint8_t>(0x04 | r));
    if (rm.index < 0)
      in.put(0x25);
    else
      in.put(static_cast<uint8_t>(rm.scale << 6 | (rm.index & 7) << 3 | 5));
    if (rm.sym >= 0) {
      in.field(disp, rm.sym, rm.val, 4);
    } else {
      if (!fits32(rm.val)) return false;
      in.le(static_cast<uint64_t>(rm.val), 4);
    }
    return true;
  }
  const int b = rm.base & 7;
  int mod;
  // A symbol's address is not known yet, so its field gets the full 32 bits. Otherwise the
  // shortest form is taken. Base code 5 (RBP, R13) has no form without displacement, since that
  // code means something else there, so [RBP] is written with a displacement byte of 0.
  if (rm.sym >= 0) mod = 2;
  else if (rm.val == 0 && b != 5) mod = 0;
  else if (fits8(rm.val)) mod = 1;
  else if (fits32(rm.val)) mod = 2;
  else return false;
  // r/m code 4 announces a SIB byte, so an index needs it, and RSP and R12 as base need one too
  // because their low bits are 4; 24 is that byte with no index. [RBX+RCX*8] gives the SIB byte
  // 3<<6 | 1<<3 | 3, that is CB.
  if (rm.index >= 0) {
    in.put(static_cast<uint8_t>(mod << 6 | r | 4));
    in.put(static_cast<uint8_t>(rm.scale << 6 | (rm.index & 7) << 3 | b));
  } else if (b == 4) {
    in.put(static_cast<uint8_t>(mod << 6 | r | 4));
    in.put(0x24);
  } else {
    in.put(static_cast<uint8_t>(mod << 6 | r | b));
  }
  // For MOV RAX,QWORD PTR [rSI]+8 the value 8 fits a byte, so mod is 1, ModRM is 46 and the whole
  // line is 48 8B 46 08.
  if (mod == 1) {
    in.put(static_cast<uint8_t>(rm.val));
  } else if (mod == 2) {
    if (rm.sym >= 0)
      in.field(disp, rm.sym, rm.val, 4);
    else
      in.le(static_cast<uint64_t>(rm.val), 4);
  }
  return true;
}

// An immediate of `bytes` bytes; a symbol gets a field of `kind`.
bool Direct::imm(Insn& in, int bytes, const Op& o, Field kind) {
  if (o.sym >= 0) {
    in.field(kind, o.sym, o.val, bytes);
    return true;
  }
  in.le(static_cast<uint64_t>(o.val), bytes);
  return true;
}

// The size of a memory operand: given with PTR, or that of the register
// beside it, or a quadword for a named cell with no register (as the
// translation writes QWORD PTR); 0 when it cannot be known.
int Direct::mem_size(const Op& m, int regsize) {
  if (m.size) return regsize && regsize != m.size ? -1 : m.size;
  if (regsize) return regsize;
  return m.cell ? 8 : 0;
}

// Whether an immediate is in range for an operand of `size` bytes, and the
// value as the instruction reads it (sign-extended from that size).
bool imm_range(int64_t v, int size) {
  switch (size) {
    case 1: return v >= -128 && v <= 255;
    case 2: return v >= -32768 && v <= 65535;
    case 4: return v >= INT32_MIN && v <= static_cast<int64_t>(UINT32_MAX);
    default: return fits32(v);
  }
}
// Makes the two readings of a number equal before the choice of the short form. ADD CX,65535 reads
// as -1, fits a signed byte and becomes 66 83 C1 FF.
int64_t as_size(int64_t v, int size) {
  switch (size) {
    case 1: return static_cast<int8_t>(v);
    case 2: return static_cast<int16_t>(v);
    case 4: return static_cast<int32_t>(v);
    default: return v;
  }
}
// Eight bytes map to the signed 32-bit kind because the processor sign-extends the field; the
// plain 32-bit kind is for operands that take the bits as they are. Must agree with imm_bytes() on
// the width.
Field imm_field(int size) {
  return size == 8 ? Field::Abs32S : size == 4 ? Field::Abs32 : size == 2 ? Field::Abs16 : Field::Abs8;
}
int imm_bytes(int size) { return size == 8 ? 4 : size; }
bool rm_kind(const Op& o) { return o.kind == K::Reg || o.kind == K::Mem; }
// AL, AX, EAX or RAX, which have shorter forms without a ModRM byte.
bool is_acc(const Op& o) { return o.kind == K::Reg && o.reg.num == 0 && !o.reg.high; }

// Opcodes are built as operation*8 plus low bits: 1 for sizes above a byte, 2 when the register is
// the destination, 4 for the accumulator with an immediate. SUB is operation 5, base 28, so SUB
// RAX,RCX is 48 29 C8, with RCX in the reg field and RAX in r/m.
bool Direct::alu(const Mn& mn, Op* o, int n, Insn& in) {
  if (n != 2) return false;
  Op &d = o[0], &s = o[1];
  const uint8_t base = static_cast<uint8_t>(mn.a << 3);
  if (d.kind == K::Reg && s.kind == K::Reg) {
    const int size = d.reg.size;
    if (s.reg.size != size) return false;
    const uint8_t op = static_cast<uint8_t>(base | (size > 1));
    return modrm(in, size, size == 8, &op, 1, s.reg.num, &s.reg, d);
  }
  if (d.kind == K::Reg && s.kind == K::Mem) {
    const int size = d.reg.size;
    if (mem_size(s, size) != size) return false;
    const uint8_t op = static_cast<uint8_t>(base | 2 | (size > 1));
    return modrm(in, size, size == 8, &op, 1, d.reg.num, &d.reg, s);
  }
  if (d.kind == K::Mem && s.kind == K::Reg) {
    const int size = s.reg.size;
    if (mem_size(d, size) != size) return false;
    const uint8_t op = static_cast<uint8_t>(base | (size > 1));
    return modrm(in, size, size == 8, &op, 1, s.reg.num, &s.reg, d);
  }
  if (rm_kind(d) && s.kind == K::Imm) {
    const int size = d.kind == K::Reg ? d.reg.size : mem_size(d, 0);
    if (size != 1 && size != 2 && size != 4 && size != 8) return false;
    if (s.sym < 0 && !imm_range(s.val, size)) return false;
    // Bytes are settled first: they have no sign-extended form, and a symbol's address is not put
    // into a single byte.
    if (size == 1) {
      if (s.sym >= 0) return false;
      if (is_acc(d)) {
        in.put(static_cast<uint8_t>(base | 4));
        in.put(static_cast<uint8_t>(s.val));
        return true;
      }
      const uint8_t op = 0x80;
      if (!modrm(in, 1, false, &op, 1, mn.a, nullptr, d)) return false;
      in.put(static_cast<uint8_t>(s.val));
      return true;
    }
    // The byte form comes before the accumulator form because it is shorter for the wider sizes:
    // ADD RAX,5 is 48 83 C0 05, while ADD RAX,1000 takes 48 05 E8 03 00 00. A symbol's value is
    // unknown here, so it gets the full field.
    if (s.sym < 0 && fits8(as_size(s.val, size))) {
      const uint8_t op = 0x83;
      if (!modrm(in, size, size == 8, &op, 1, mn.a, nullptr, d)) return false;
      in.put(static_cast<uint8_t>(s.val));
      return true;
    }
    if (is_acc(d)) {
      if (size == 2) in.put(0x66);
      if (size == 8) in.put(0x48);
      in.put(static_cast<uint8_t>(base | 5));
    } else {
      const uint8_t op = 0x81;
      if (!modrm(in, size, size == 8, &op, 1, mn.a, nullptr, d)) return false;
    }
    return imm(in, imm_bytes(size), s, imm_field(size));
  }
  return false;
}

// Tries register and memory pairs, then immediates. Unlike the arithmetic, MOV has no byte form
// that is sign-extended, and no special form for the accumulator is chosen here.
bool Direct::mov(Op* o, int n, Insn& in) {
  if (n != 2) return false;
  Op &d = o[0], &s = o[1];
  if (d.kind == K::Reg && s.kind == K::Reg) {
    const int size = d.reg.size;
    if (s.reg.size != size) return false;
    const uint8_t op = static_cast<uint8_t>(0x88 | (size > 1));
    return modrm(in, size, size == 8, &op, 1, s.reg.num, &s.reg, d);
  }
  if (d.kind == K::Reg && s.kind == K::Mem) {
    const int size = d.reg.size;
    if (mem_size(s, size) != size) return false;
    const uint8_t op = static_cast<uint8_t>(0x8A | (size > 1));
    return modrm(in, size, size == 8, &op, 1, d.reg.num, &d.reg, s);
  }
  if (d.kind == K::Mem && s.kind == K::Reg) {
    const int size = s.reg.size;
    if (mem_size(d, size) != size) return false;
    const uint8_t op = static_cast<uint8_t>(0x88 | (size > 1));
    return modrm(in, size, size == 8, &op, 1, s.reg.num, &s.reg, d);
  }
  if (d.kind == K::Reg && s.kind == K::Imm) {
    const Reg& r = d.reg;
    const int size = r.size;
    if (s.sym < 0 && size != 8 && !imm_range(s.val, size)) return false;
    // MOV RCX,-1 becomes 48 C7 C1 FF FF FF FF, seven bytes. A value outside the signed 32 bits,
    // such as 0FFFFFFFFH, falls through to the form with eight immediate bytes.
    if (size == 8 && (s.sym >= 0 || fits32(s.val))) {
      const uint8_t op = 0xC7;
      if (!modrm(in, 8, true, &op, 1, 0, nullptr, d)) return false;
      return imm(in, 4, s, Field::Abs32S);
    }
    if (size == 1 && s.sym >= 0) return false;
    if (r.high && r.num >= 8) return false;
    if (size == 2) in.put(0x66);
    const uint8_t rex = static_cast<uint8_t>(0x40 | (size == 8 ? 8 : 0) | (r.num >= 8 ? 1 : 0));
    if (rex != 0x40 || r.rex) in.put(rex);
    // The register number sits in the opcode itself, its low three bits here and the fourth in
    // REX. For AH to BH the numbers 4 to 7 are right as they stand, with no REX written.
    in.put(static_cast<uint8_t>((size == 1 ? 0xB0 : 0xB8) + (r.num & 7)));
    if (size == 8) {
      in.le(static_cast<uint64_t>(s.val), 8);
      return true;
    }
    return imm(in, size, s, size == 4 ? Field::Abs32 : Field::Abs16);
  }
  if (d.kind == K::Mem && s.kind == K::Imm) {
    const int size = mem_size(d, 0);
    if (size != 1 && size != 2 && size != 4 && size != 8) return false;
    if (s.sym < 0 && !imm_range(s.val, size)) return false;
    if (size == 1 && s.sym >= 0) return false;
    const uint8_t op = size == 1 ? 0xC6 : 0xC7;
    if (!modrm(in, size, size == 8, &op, 1, 0, nullptr, d)) return false;
    return imm(in, imm_bytes(size), s, imm_field(size));
  }
  return false;
}

// Operand order does not matter to TEST, so register and memory share one opcode whichever comes
// first. It has no sign-extended byte immediate, so TEST ECX,1 still carries four immediate bytes.
bool Direct::test(Op* o, int n, Insn& in) {
  if (n != 2) return false;
  Op &d = o[0], &s = o[1];
  if (d.kind == K::Reg && s.kind == K::Reg) {
    const int size = d.reg.size;
    if (s.reg.size != size) return false;
    const uint8_t op = static_cast<uint8_t>(0x84 | (size > 1));
    return modrm(in, size, size == 8, &op, 1, s.reg.num, &s.reg, d);
  }
  if ((d.kind == K::Reg && s.kind == K::Mem) || (d.kind == K::Mem && s.kind == K::Reg)) {
    const Op& r = d.kind == K::Reg ? d : s;
    const Op& m = d.kind == K::Reg ? s : d;
    const int size = r.reg.size;
    if (mem_size(m, size) != size) return false;
    const uint8_t op = static_cast<uint8_t>(0x84 | (size > 1));
    return modrm(in, size, size == 8, &op, 1, r.reg.num, &r.reg, m);
  }
  if (rm_kind(d) && s.kind == K::Imm) {
    const int size = d.kind == K::Reg ? d.reg.size : mem_size(d, 0);
    if (size != 1 && size != 2 && size != 4 && size != 8) return false;
    if (s.sym < 0 && !imm_range(s.val, size)) return false;
    if (size == 1 && s.sym >= 0) return false;
    if (is_acc(d)) {
      if (size == 2) in.put(0x66);
      if (size == 8) in.put(0x48);
      in.put(size == 1 ? 0xA8 : 0xA9);
    } else {
      const uint8_t op = size == 1 ? 0xF6 : 0xF7;
      if (!modrm(in, size, size == 8, &op, 1, 0, nullptr, d)) return false;
    }
    return imm(in, imm_bytes(size), s, imm_field(size));
  }
  return false;
}

bool Direct::xchg(Op* o, int n, Insn& in) {
  if (n != 2) return false;
  Op &d = o[0], &s = o[1];
  if (d.kind == K::Reg && s.kind == K::Reg) {
    const int size = d.reg.size;
    if (s.reg.size != size) return false;
    if (size > 1 && (is_acc(d) || is_acc(s))) {
      // 90 is NOP, and in 64-bit mode XCHG EAX,EAX has to clear the upper half of RAX, which a NOP
      // does not; the two-byte form 87 C0 does.
      if (is_acc(d) && is_acc(s) && size == 4) {
        const uint8_t op = 0x87;
        return modrm(in, 4, false, &op, 1, 0, &s.reg, d);
      }
      // The one-byte form names just the other register: XCHG RCX,RAX and XCHG RAX,RCX are both 48
      // 91.
      const Reg& other = is_acc(s) ? d.reg : s.reg;
      if (size == 2) in.put(0x66);
      uint8_t rex = static_cast<uint8_t>(0x40 | (size == 8 ? 8 : 0) | (other.num >= 8 ? 1 : 0));
      if (size == 8 && other.num == 0) rex = 0x40;  // XCHG RAX,RAX is the one-byte NOP
      if (rex != 0x40) in.put(rex);
      in.put(static_cast<uint8_t>(0x90 + (other.num & 7)));
      return true;
    }
    const uint8_t op = static_cast<uint8_t>(0x86 | (size > 1));
    return modrm(in, size, size == 8, &op, 1, s.reg.num, &s.reg, d);
  }
  if ((d.kind == K::Reg && s.kind == K::Mem) || (d.kind == K::Mem && s.kind == K::Reg)) {
    const Op& r = d.kind == K::Reg ? d : s;
    const Op& m = d.kind == K::Reg ? s : d;
    const int size = r.reg.size;
    if (mem_size(m, size) != size) return false;
    const uint8_t op = static_cast<uint8_t>(0x86 | (size > 1));
    return modrm(in, size, size == 8, &op, 1, r.reg.num, &r.reg, m);
  }
  return false;
}

// Serves INC and DEC (opcode FE/FF) and NOT, NEG, MUL, DIV, IDIV and one-operand IMUL (F6/F7); the
// digit in the reg field picks the operation. With memory the size must come from PTR or from a
// named cell, as no register beside it tells.
bool Direct::unary(uint8_t digit, bool incdec, Op* o, int n, Insn& in) {
  if (n != 1 || !rm_kind(o[0])) return false;
  const int size = o[0].kind == K::Reg ? o[0].reg.size : mem_size(o[0], 0);
  if (size != 1 && size != 2 && size != 4 && size != 8) return false;
  const uint8_t op = static_cast<uint8_t>((incdec ? 0xFE : 0xF6) | (size > 1));
  return modrm(in, size, size == 8, &op, 1, digit, nullptr, o[0]);
}

// One operand is the F6/F7 form with digit 5. Two operands with a register or memory source use 0F
// AF. With an immediate the processor wants destination and source, so the two-operand spelling
// repeats the destination: IMUL RCX,10 becomes 48 6B C9 0A.
bool Direct::imul(Op* o, int n, Insn& in) {
  if (n == 1) return unary(5, false, o, n, in);
  if (o[0].kind != K::Reg) return false;
  const Op& d = o[0];
  const int size = d.reg.size;
  if (size == 1) return false;
  if (n == 2 && rm_kind(o[1])) {
    const Op& s = o[1];
    if (s.kind == K::Reg ? s.reg.size != size : mem_size(s, size) != size) return false;
    const uint8_t op[2] = {0x0F, 0xAF};
    return modrm(in, size, size == 8, op, 2, d.reg.num, &d.reg, s);
  }
  const Op& src = n == 2 ? o[0] : o[1];
  const Op& v = o[n - 1];
  if ((n != 2 && n != 3) || !rm_kind(src) || v.kind != K::Imm) return false;
  if (src.kind == K::Reg ? src.reg.size != size : mem_size(src, size) != size) return false;
  if (v.sym < 0 && !imm_range(v.val, size)) return false;
  if (v.sym < 0 && fits8(as_size(v.val, size))) {
    const uint8_t op = 0x6B;
    if (!modrm(in, size, size == 8, &op, 1, d.reg.num, &d.reg, src)) return false;
    in.put(static_cast<uint8_t>(v.val));
    return true;
  }
  const uint8_t op = 0x69;
  if (!modrm(in, size, size == 8, &op, 1, d.reg.num, &d.reg, src)) return false;
  return imm(in, imm_bytes(size), v, imm_field(size));
}

bool Direct::shift(uint8_t digit, Op* o, int n, Insn& in) {
  if (n != 2 || !rm_kind(o[0])) return false;
  const int size = o[0].kind == K::Reg ? o[0].reg.size : mem_size(o[0], 0);
  if (size != 1 && size != 2 && size != 4 && size != 8) return false;
  const Op& c = o[1];
  const uint8_t wide = size > 1;
  if (c.kind == K::Reg) {
    if (c.reg.num != 1 || c.reg.size != 1 || c.reg.high) return false;  // CL only
    const uint8_t op = static_cast<uint8_t>(0xD2 | wide);
    return modrm(in, size, size == 8, &op, 1, digit, nullptr, o[0]);
  }
  // The count is stored as written, up to 255; it is not reduced to the operand's width here.
  if (c.kind != K::Imm || c.sym >= 0 || c.val < 0 || c.val > 255) return false;
  if (c.val == 1) {
    const uint8_t op = static_cast<uint8_t>(0xD0 | wide);
    return modrm(in, size, size == 8, &op, 1, digit, nullptr, o[0]);
  }
  const uint8_t op = static_cast<uint8_t>(0xC0 | wide);
  if (!modrm(in, size, size == 8, &op, 1, digit, nullptr, o[0])) return false;
  in.put(static_cast<uint8_t>(c.val));
  return true;
}

// The operand is 64 bits wide by default in 64-bit mode, so no W bit is set. Register numbers from
// 8 up need the 41 prefix: PUSH R12 is 41 54.
bool Direct::pushpop(bool push, Op* o, int n, Insn& in) {
  if (n != 1) return false;
  const Op& v = o[0];
  if (v.kind == K::Reg) {
    if (v.reg.size != 8) return false;
    if (v.reg.num >= 8) in.put(0x41);
    in.put(static_cast<uint8_t>((push ? 0x50 : 0x58) + (v.reg.num & 7)));
    return true;
  }
  if (v.kind == K::Mem) {
    if (mem_size(v, 0) != 8) return false;
    const uint8_t op = push ? 0xFF : 0x8F;
    return modrm(in, 0, false, &op, 1, push ? 6 : 0, nullptr, v);
  }
  if (push && v.kind == K::Imm) {
    // PUSH sign-extends its immediate, so 127 takes the two-byte form 6A 7F, while 128 needs 68
    // with four bytes.
    if (v.sym < 0 && fits8(v.val)) {
      in.put(0x6A);
      in.put(static_cast<uint8_t>(v.val));
      return true;
    }
    if (v.sym < 0 && !fits32(v.val)) return false;
    in.put(0x68);
    return imm(in, 4, v, Field::Abs32S);
  }
  return false;
}

void put2(Insn& in, uint16_t two) {
  in.put(static_cast<uint8_t>(two >> 8));
  in.put(static_cast<uint8_t>(two & 0xff));
}

// Takes the form table of one mnemonic and picks by operand: none, memory by its size, or ST(i). A
// zero entry means the form does not exist and the line is refused. A memory operand without PTR
// counts as a quadword when it is a named cell.
bool Direct::x87(const X87& x, Op* o, int n, Insn& in) {
  // Has to be first, as FWAIT is an instruction of its own in front of the prefixes and opcode of
  // the one that follows.
  if (x.wait) in.put(0x9B);
  if (n == 0) {
    if (!x.none) return false;
    put2(in, x.none);
    return true;
  }
  if (n == 1 && o[0].kind == K::Mem) {
    uint16_t form = 0;
    switch (mem_size(o[0], 0)) {
      case 2: form = x.m16; break;
      case 4: form = x.m32; break;
      case 8: form = x.m64; break;
      case 10: form = x.m80; break;
      default: break;
    }
    if (!form) return false;
    const uint8_t op = static_cast<uint8_t>(form >> 4);
    return modrm(in, 0, false, &op, 1, form & 15, nullptr, o[0]);
  }
  if (!x.sti) return false;
  int st = -1;
  if (n == 1 && o[0].kind == K::St) st = o[0].st;
  // For FCOMI and its kin the first operand must be ST(0), because the encoding has room just for
  // the second.
  if (n == 2 && x.two_st && o[0].kind == K::St && o[0].st == 0 && o[1].kind == K::St) st = o[1].st;
  if (st < 0) return false;
  put2(in, static_cast<uint16_t>(x.sti + st));
  return true;
}

// x87 arithmetic.  The forms without operands and with two registers are
// written byte by byte, as the translation writes them (GNU as swaps the
// SUB/SUBR and DIV/DIVR register forms); memory operands are the D8 / DC
// forms.
bool Direct::farith(const Mn& mn, Op* o, int n, Insn& in) {
  const int digit0 = mn.a;
  const bool pop = mn.b != 0;
  if (n == 0 || (n == 2 && o[0].kind == K::St && o[1].kind == K::St)) {
    int op0 = 0xDE, sti = 1, digit = digit0;
    const bool popform = n == 0 || pop;
    if (n == 2) {
      if (o[0].st == 0 && !pop) {
        op0 = 0xD8;
        sti = o[1].st;
      } else if (o[1].st == 0) {
        op0 = popform ? 0xDE : 0xDC;
        sti = o[0].st;
      } else {
        return false;
      }
    }
    // The DC and DE opcodes have the two subtractions and the two divisions exchanged against D8.
    // FSUB without operands starts with digit 4, becomes 5 and is written DE E9, since C0 + 5*8 +
    // 1 is E9; FSUB ST(0),ST(1) stays D8 E1.
    if (op0 != 0xD8 && digit >= 4) digit ^= 1;
    in.put(static_cast<uint8_t>(op0));
    in.put(static_cast<uint8_t>(0xC0 + digit * 8 + sti));
    return true;
  }
  if (n == 1 && o[0].kind == K::Mem && !pop) {
    const int size = mem_size(o[0], 0);
    if (size != 4 && size != 8) return false;
    const uint8_t op = size == 4 ? 0xD8 : 0xDC;
    return modrm(in, 0, false, &op, 1, digit0, nullptr, o[0]);
  }
  return false;
}

// Checks the operands for the class and writes the bytes into `in`, or returns false with `in`
// perhaps half written. `shape` is set on the way for the few instructions take_back() knows; when
// encoding fails the caller drops both.
bool Direct::enc(const Mn& mn, Op* o, int n, Insn& in, Shape& shape) {
  auto reg_is = [](const Op& v, int num, int size) {
    return v.kind == K::Reg && v.reg.num == num && v.reg.size == size && !v.reg.high;
  };
  switch (mn.cls) {
    case Cls::Alu:
      if (mn.a == 3 && n == 2 && reg_is(o[0], 0, 8) && reg_is(o[1], 0, 8)) shape = kSbbRaxRax;
      return alu(mn, o, n, in);
    case Cls::Mov: return mov(o, n, in);
    case Cls::Test: return test(o, n, in);
    case Cls::Xchg: return xchg(o, n, in);
    case Cls::IncDec: return unary(mn.a, true, o, n, in);
    case Cls::Unary:
      if (n == 1 && mn.a == 3 && reg_is(o[0], 0, 1)) shape = kNegAl;
      if (n == 1 && mn.a == 2 && reg_is(o[0], 0, 8)) shape = kNotRax;
      return unary(mn.a, false, o, n, in);
    case Cls::Imul: return imul(o, n, in);
    case Cls::Shift: return shift(mn.a, o, n, in);
    case Cls::Push: return pushpop(true, o, n, in);
    case Cls::Pop: return pushpop(false, o, n, in);
    case Cls::Lea: {
      if (n != 2 || o[0].kind != K::Reg || o[1].kind != K::Mem || o[0].reg.size == 1) return false;
      // An address loaded into a narrower register need not sign-extend.
      const uint8_t op = 0x8D;
      return modrm(in, o[0].reg.size, o[0].reg.size == 8, &op, 1, o[0].reg.num, &o[0].reg, o[1],
                   o[0].reg.size == 8 ? Field::Abs32S : Field::Abs32);
    }
    case Cls::Movx: {
      if (n != 2 || o[0].kind != K::Reg || o[0].reg.size == 1) return false;
      if (mn.a == 0xB6 && reg_is(o[0], 0, 8) && reg_is(o[1], 0, 1)) shape = kMovzxRaxAl;
      // The source size is taken from PTR alone and not through mem_size(), which would assume the
      // size of the destination register or a quadword. MOVZX EAX,X without a size is therefore
      // refused.
      const int from = o[1].kind == K::Reg ? o[1].reg.size : o[1].kind == K::Mem ? o[1].size : 0;
      if ((from != 1 && from != 2) || from >= o[0].reg.size) return false;
      const uint8_t op[2] = {0x0F, static_cast<uint8_t>(mn.a + (from == 2))};
      return modrm(in, o[0].reg.size, o[0].reg.size == 8, op, 2, o[0].reg.num, &o[0].reg, o[1]);
    }
    case Cls::Movsxd: {
      if (n != 2 || o[0].kind != K::Reg || o[0].reg.size != 8) return false;
      const int from = o[1].kind == K::Reg ? o[1].reg.size : o[1].kind == K::Mem ? o[1].size : 0;
      if (from != 4) return false;
      const uint8_t op = 0x63;
      return modrm(in, 8, true, &op, 1, o[0].reg.num, &o[0].reg, o[1]);
    }
    case Cls::Setcc: {
      if (n != 1) return false;
      if (reg_is(o[0], 0, 1)) shape = kSetAl;
      if (o[0].kind == K::Reg ? o[0].reg.size != 1 : o[0].kind != K::Mem || o[0].size != 1)
        return false;
      const uint8_t op[2] = {0x0F, static_cast<uint8_t>(0x90 + mn.a)};
      return modrm(in, 0, false, op, 2, 0, nullptr, o[0]);
    }
    case Cls::Cmovcc: {
      if (n != 2 || o[0].kind != K::Reg || o[0].reg.size == 1 || !rm_kind(o[1])) return false;
      const int size = o[0].reg.size;
      if (o[1].kind == K::Reg ? o[1].reg.size != size : mem_size(o[1], size) != size) return false;
      const uint8_t op[2] = {0x0F, static_cast<uint8_t>(0x40 + mn.a)};
      return modrm(in, size, size == 8, op, 2, o[0].reg.num, &o[0].reg, o[1]);
    }
    case Cls::Jmp:
    case Cls::Call: {
      if (n != 1) return false;
      const bool call = mn.cls == Cls::Call;
      if (o[0].kind == K::Target) {
        // A jump to a label leaves no bytes here. Whether it takes one or four displacement bytes
        // depends on code still to come, so instruction() ends the fragment with it.
        if (!call) return true;  // the caller closes the fragment
        if (o[0].here) return false;
        const Symbol& y = obj_.sym(o[0].sym);
        // Reads the symbol as it is at this line, so a label or PUBLIC that comes later does not
        // change a call already encoded. With an addend the relocation is the plain relative kind.
        const bool plt = o[0].val == 0 && (y.section < 0 || y.global);
        in.put(0xE8);
        in.field(plt ? Field::Call32 : Field::Call32Pc, o[0].sym, o[0].val, 4);
        return true;
      }
      if (o[0].kind == K::Reg ? o[0].reg.size != 8 : o[0].kind != K::Mem || o[0].size != 8)
        return false;
      const uint8_t op = 0xFF;
      return modrm(in, 0, false, &op, 1, call ? 2 : 4, nullptr, o[0]);
    }
    case Cls::Jcc: return n == 1 && o[0].kind == K::Target;
    case Cls::Ret:
      if (n == 0) {
        in.put(0xC3);
        return true;
      }
      if (n != 1 || o[0].kind != K::Imm || o[0].sym >= 0 || o[0].val < 0 || o[0].val > 65535)
        return false;
      in.put(0xC2);
      in.le(static_cast<uint64_t>(o[0].val), 2);
      return true;
    case Cls::Int:
      if (n != 1 || o[0].kind != K::Imm || o[0].sym >= 0 || o[0].val < 0 || o[0].val > 255)
        return false;
      // The breakpoint interrupt has an opcode byte of its own, CC; the other numbers take CD and
      // the number.
      if (o[0].val == 3) {
        in.put(0xCC);
      } else {
        in.put(0xCD);
        in.put(static_cast<uint8_t>(o[0].val));
      }
      return true;
    case Cls::Fixed:
      if (n != 0) return false;
      for (int i = 1; i <= mn.bytes[0]; ++i) in.put(mn.bytes[i]);
      return true;
    case Cls::In:
    case Cls::Out: {
      if (n != 2) return false;
      const bool out = mn.cls == Cls::Out;
      const Op& acc = out ? o[1] : o[0];
      const Op& port = out ? o[0] : o[1];
      // The ports work with AL, AX or EAX, so a quadword is refused. IN has the accumulator first
      // and OUT has it second, which is why `acc` and `port` are picked by direction above.
      if (!is_acc(acc) || acc.reg.size == 8) return false;
      const int size = acc.reg.size;
      if (size == 2) in.put(0x66);
      const uint8_t wide = size > 1;
      if (reg_is(port, 2, 2)) {
        in.put(static_cast<uint8_t>((out ? 0xEE : 0xEC) | wide));
        return true;
      }
      if (port.kind != K::Imm || port.sym >= 0 || port.val < 0 || port.val > 255) return false;
      in.put(static_cast<uint8_t>((out ? 0xE6 : 0xE4) | wide));
      in.put(static_cast<uint8_t>(port.val));
      return true;
    }
    case Cls::Bswap: {
      // Words are refused because BSWAP has no defined result for a 16-bit register.
      if (n != 1 || o[0].kind != K::Reg || o[0].reg.size < 4) return false;
      const Reg& r = o[0].reg;
      const uint8_t rex = static_cast<uint8_t>(0x40 | (r.size == 8 ? 8 : 0) | (r.num >= 8 ? 1 : 0));
      if (rex != 0x40) in.put(rex);
      in.put(0x0F);
      in.put(static_cast<uint8_t>(0xC8 + (r.num & 7)));
      return true;
    }
    case Cls::Bt: {
      if (n != 2 || !rm_kind(o[0])) return false;
      // With a register as bit number the size comes from that register; with an immediate it must
      // come from the tested operand, and the opcode changes to 0F BA with digit 4.
      if (o[1].kind == K::Reg) {
        const int size = o[1].reg.size;
        if (size == 1) return false;
        if (o[0].kind == K::Reg ? o[0].reg.size != size : mem_size(o[0], size) != size) return false;
        const uint8_t op[2] = {0x0F, 0xA3};
        return modrm(in, size, size == 8, op, 2, o[1].reg.num, &o[1].reg, o[0]);
      }
      const int size = o[0].kind == K::Reg ? o[0].reg.size : mem_size(o[0], 0);
      if ((size != 2 && size != 4 && size != 8) || o[1].kind != K::Imm || o[1].sym >= 0 ||
          o[1].val < 0 || o[1].val > 255)
        return false;
      const uint8_t op[2] = {0x0F, 0xBA};
      if (!modrm(in, size, size == 8, op, 2, 4, nullptr, o[0])) return false;
      in.put(static_cast<uint8_t>(o[1].val));
      return true;
    }
    case Cls::Bsf: {
      if (n != 2 || o[0].kind != K::Reg || o[0].reg.size == 1 || !rm_kind(o[1])) return false;
      const int size = o[0].reg.size;
      if (o[1].kind == K::Reg ? o[1].reg.size != size : mem_size(o[1], size) != size) return false;
      const uint8_t op[2] = {0x0F, mn.a};
      return modrm(in, size, size == 8, op, 2, o[0].reg.num, &o[0].reg, o[1]);
    }
    case Cls::X87: return x87(*mn.x, o, n, in);
    case Cls::FArith: return farith(mn, o, n, in);
    case Cls::Dir: return false;
    case Cls::Fstsw: {
      if (n != 1) return false;
      if (mn.a) in.put(0x9B);
      // AX has a form of its own, DF E0. Memory has to be a WORD PTR operand, since that is the
      // size of the status word and a named cell alone would count as a quadword.
      if (reg_is(o[0], 0, 2)) {
        in.put(0xDF);
        in.put(0xE0);
        return true;
      }
      if (o[0].kind != K::Mem || mem_size(o[0], 0) != 2) return false;
      const uint8_t op = 0xDD;
      return modrm(in, 0, false, &op, 1, 7, nullptr, o[0]);
    }
  }
  return false;
}

// Used for fresh and for remembered instructions alike, which is why `in` holds offsets from its
// own start. Callers run record() first, as the start noted there is the end of the section before
// this copy.
void Direct::append(const Insn& in) {
  Sect& s = obj_.sect[cur_];
  const uint32_t at = s.here();
  static_assert(sizeof in.b <= Bytes::kSlack, "an instruction fits in the spare room");
  // Copies the whole fixed-size array, which is cheaper than a copy of varying length, and then
  // counts only the `n` bytes in use. The assertion above guards the room this needs past the end.
  std::memcpy(s.bytes.end(), in.b, sizeof in.b);
  s.bytes.added(static_cast<size_t>(in.n));
  for (int i = 0; i < in.nfix; ++i) {
    const Insn::F& f = in.fix[i];
    // Stored relative to the fragment and not to the section, because jumps earlier in the section
    // may still grow and move the fragment.
    s.fixups.push_back({static_cast<uint32_t>(s.frags.size() - 1), at + static_cast<uint32_t>(f.at) - s.cur().begin,
                        f.kind, f.sym, f.addend});
  }
}

// Reads up to three operands, encodes them into a local Insn, then commits. Refusals before
// record() leave the section's bytes as they were, though symbols may have been added by the
// operands.
bool Direct::instruction(const Mn& mn, sv m, sv ops, bool labelled) {
  const bool branch = mn.cls == Cls::Jmp || mn.cls == Cls::Jcc || mn.cls == Cls::Call;
  Op o[3];
  int n = 0;
  // Operands split at commas.  The compiler writes no comma inside an
  // operand; where one stands (inside brackets), the pieces are refused
  // and the translation reads the line.
  while (!ops.empty()) {
    const size_t comma = find_char(ops, ',');
    // The count is tested before o[n] is touched, so a fourth operand is refused and not written
    // past the array.
    if (n == 3 || !operand(ops.substr(0, comma), branch, o[n]))
      return refuse("operands not encoded in-process");
    ++n;
    if (comma == sv::npos) break;
    ops.remove_prefix(comma + 1);
    // Without this, the loop would end on the empty rest and accept a trailing comma as if it were
    // not there.
    if (ops.empty()) return refuse("empty operand");
  }
  Insn in;
  Shape shape = kOther;
  if (!enc(mn, o, n, in, shape)) return refuse("this form of " + std::string(m) + " is not encoded in-process");
  Sect& s = obj_.sect[cur_];
  if (branch && cur_ != kText) return refuse("a jump or call outside the code");
  record(shape, labelled);
  if ((mn.cls == Cls::Jmp || mn.cls == Cls::Jcc) && o[0].kind == K::Target) {
    // The fragment ends here with the one-byte opcode of the short jump, EB or 70 plus the
    // condition, and the target beside it. Code after the jump goes into a new fragment, so
    // take_back() cannot reach over a jump.
    s.close(Tail::Jump, mn.cls == Cls::Jmp ? 0xEB : static_cast<uint8_t>(0x70 + mn.a),
            o[0].here ? -1 : o[0].sym, o[0].val);
    return true;
  }
  // A CALL's relocation depends on what its routine was where it stood.
  if (cur_ == kText && mn.cls != Cls::Call) memo_.add(memo_text_, memo_hash_, shape, in);
  append(in);
  return true;
}

// Has to run before the instruction's bytes are added, since it notes the current end as the
// start. When the array is full, the newer 32 records move to the front.
void Direct::record(Shape shape, bool labelled) {
  if (nrec_ == kRecords) {  // only the last few can ever be taken back
    std::memmove(recs_, recs_ + kRecords / 2, sizeof(Record) * (kRecords / 2));
    nrec_ = kRecords / 2;
  }
  const Sect& s = obj_.sect[cur_];
  recs_[nrec_++] = {shape, labelled, s.here(), static_cast<uint32_t>(s.frags.size() - 1)};
}

// ORG $-n: the last instructions, of the shapes the compiler undoes, are
// cut off the end of the code.
bool Direct::take_back(long n) {
  Shape want[3];
  int count;
  if (n == 8) {
    // SETcc AL (0F 9x C0), NEG AL (F6 D8) and SBB RAX,RAX (48 19 C0) are 3 + 2 + 3 = 8 bytes.
    // MOVZX RAX,AL (48 0F B6 C0) is 4 and NOT RAX (48 F7 D0) is 3.
    want[0] = kSetAl, want[1] = kNegAl, want[2] = kSbbRaxRax, count = 3;
  } else if (n == 4) {
    want[0] = kMovzxRaxAl, count = 1;
  } else if (n == 3) {
    want[0] = kNotRax, count = 1;
  } else {
    return refuse("ORG $-" + std::to_string(n) + " does not undo a known sequence");
  }
  if (nrec_ < count) return refuse("ORG without the sequence it undoes");
  const Record* r = recs_ + nrec_ - count;
  Sect& s = obj_.sect[kText];
  for (int k = 0; k < count; ++k) {
    // A label on a later line of the sequence would point into code that is gone, so it forbids
    // the cut; on the first line it is allowed, because that address becomes the new end. A
    // different fragment means a jump or alignment lies in between.
    if (r[k].shape != want[k] || (k > 0 && r[k].labelled) ||
        r[k].frag != s.frags.size() - 1)
      return refuse("ORG does not follow the sequence it undoes");
  }
  // The shapes say which instructions came last; this confirms that they end exactly at the
  // current position and have the length ORG names, with nothing added after them.
  if (s.here() - r[0].start != static_cast<uint32_t>(n)) return refuse("ORG size mismatch");
  s.bytes.shrink(r[0].start);
  nrec_ -= count;
  // A label kept on the first undone line stops any earlier take-back.
  if (r[0].labelled) barrier();
  return true;
}

// Items are quoted strings or numbers from -128 to 255, separated by commas. Bytes are added as
// they are read, so a later bad item leaves the earlier ones behind; that is of no matter, because
// the file is then given up.
bool Direct::data_bytes(sv ops) {
  sv s = trim(ops);
  if (s.empty()) return false;
  Bytes& out = obj_.sect[cur_].bytes;
  while (true) {
    s = trim(s);
    if (s.empty()) return false;
    if (s[0] == '"' || s[0] == '\'') {
      const size_t close = s.find(s[0], 1);
      // An empty string is refused. A doubled quote is not taken as an escape: after the first
      // closing quote the next character is no comma, so the line is refused below.
      if (close == sv::npos || close == 1) return false;
      out.append(reinterpret_cast<const uint8_t*>(s.data()) + 1, close - 1);
      s = trim(s.substr(close + 1));
    } else {
      const size_t comma = s.find(',');
      int64_t v;
      if (!signed_number(s.substr(0, comma), v) || v < -128 || v > 255) return false;
      out.push_back(static_cast<uint8_t>(v));
      // Keeps the comma at the front of the rest, so numbers and strings meet the same check after
      // the branch. A trailing comma leaves an empty item, which fails at the top of the loop.
      s = comma == sv::npos ? sv() : s.substr(comma);
    }
    if (s.empty()) return true;
    if (s[0] != ',') return false;
    s.remove_prefix(1);
  }
}

bool Direct::data_words(int bytes, sv ops) {
  ops = trim(ops);
  if (ops.empty()) return false;
  Sect& sec = obj_.sect[cur_];
  size_t start = 0;
  int depth = 0;
  for (size_t i = 0; i <= ops.size(); ++i) {
    // A comma is imagined after the last character, so the last item ends like the others. Commas
    // inside brackets or parentheses do not split.
    const char c = i < ops.size() ? ops[i] : ',';
    if (c == '[' || c == '(') ++depth;
    if (c == ']' || c == ')') --depth;
    if (c != ',' || depth != 0) continue;
    sv item = trim(ops.substr(start, i - start));
    start = i + 1;
    bool neg;
    uint64_t mag;
    if (number(item, neg, mag)) {
      // The range `as` takes without a warning for the size.
      if (bytes == 8) {
        if (neg && mag > (uint64_t{1} << 63)) return false;
      } else {
        // For DW the limit is 65536: 65535 and -32768 pass, 65536 and -32769 do not. Eight bytes
        // are handled apart because a shift by 64 bits is undefined.
        const uint64_t lim = uint64_t{1} << (8 * bytes);
        if (neg ? mag > lim / 2 : mag >= lim) return false;
      }
      const uint64_t v = neg ? 0 - mag : mag;
      for (int k = 0; k < bytes; ++k) sec.bytes.push_back(static_cast<uint8_t>(v >> (8 * k)));
      continue;
    }
    sv word, tail;
    // OFFSET before a name changes nothing here: DQ L5 and DQ OFFSET L5 both store the address.
    // Numbers were tried first, so what is left must be a name with an optional "+8" chain; a real
    // number or DUP fails.
    if (split_ident(item, word, tail) && word_is(word, "OFFSET")) item = trim(tail);
    int64_t add = 0;
    Reg r;
    if (!split_ident(item, word, tail) || reg_of(word, r) || !disp_chain(tail, add)) return false;
    const int32_t sym = symbol(word);
    if (obj_.sym(sym).reserved) return false;
    // The fixup has to be recorded before the zero bytes are added, because here() must still
    // point at the start of the item.
    sec.fixups.push_back({static_cast<uint32_t>(sec.frags.size() - 1), sec.here() - sec.cur().begin,
                          bytes == 8 ? Field::Abs64 : bytes == 4 ? Field::Abs32 : Field::Abs16, sym, add});
    sec.bytes.zeros(static_cast<size_t>(bytes));
  }
  return true;
}

// Returns true when the directive is done; statement() then calls barrier(), so no ORG can undo
// code across it. It gets the directive's name in `m` for the messages.
bool Direct::directive(Dir d, sv m, sv ops) {
  switch (d) {
    case kCode:
    case kDataSeg:
      if (!ops.empty()) return refuse("text after " + std::string(m));
      // Switching changes just where later lines go. Both sections keep what they hold, so text
      // may go back and forth between them.
      cur_ = d == kDataSeg ? kData : kText;
      return true;
    case kEnd:
      ended_ = true;
      return true;
    case kExtern:
    case kPublic: {
      // EXTERN declares nothing an ELF object needs; its list is checked as
      // the translation checks it.  PUBLIC makes the names global.
      const bool typed = d == kExtern;
      size_t start = 0;
      for (size_t i = 0; i <= ops.size(); ++i) {
        if (i < ops.size() && ops[i] != ',') continue;
        const sv item = trim(ops.substr(start, i - start));
        start = i + 1;
        sv name, tail;
        if (!split_ident(item, name, tail)) return refuse("cannot read a name");
        tail = trim(tail);
        if (typed) {
          if (tail.empty() || tail[0] != ':') return refuse("EXTERN item without type");
          const sv t = trim(tail.substr(1));
          bool known = false;
          for (const char* k : {"PROC", "NEAR", "FAR", "QWORD", "DWORD", "WORD", "BYTE", "ABS"})
            known = known || word_is(t, k);
          if (!known) return refuse("unknown EXTERN type");
        } else {
          if (!tail.empty()) return refuse("cannot read a name");
          // Creates the symbol if the name is new, so PUBLIC may stand before the label. A CALL
          // encoded afterwards sees the flag and picks its relocation by it.
          obj_.sym(symbol(name)).global = true;
        }
      }
      return true;
    }
    case kAlign:
    case kEven: {
      int log2;
      if (d == kEven && ops.empty()) log2 = 1;
      else if (d == kAlign && ops == "2") log2 = 1;
      else if (d == kAlign && ops == "4") log2 = 2;
      else if (d == kAlign && ops == "8") log2 = 3;
      else if (d == kAlign && ops == "16") log2 = 4;
      else return refuse("bad alignment");
      Sect& s = obj_.sect[cur_];
      // The padding counts from the start of the section, so the section itself must be aligned at
      // least as strictly. The fragment is closed because the number of padding bytes depends on
      // how long the jumps before it turn out to be.
      s.align_log2 = std::max(s.align_log2, log2);
      s.close(Tail::Align, static_cast<uint8_t>(log2), -1, 0);
      return true;
    }
    case kDb: return data_bytes(ops) || refuse("DB items not encoded in-process");
    case kDw:
    case kDd:
    case kDq:
      return data_words(d == kDq ? 8 : d == kDd ? 4 : 2, ops) ||
             refuse(std::string(m) + " items not encoded in-process");
    // statement() handles ORG itself and does not pass it on; the case stands here so that the
    // switch covers each directive.
    case kOrg: break;
  }
  return refuse("ORG");
}

// The label is defined first, at the current end of the section, so it names the bytes the body
// adds. Then the remembered lines are tried, and only after that is the body read word by word.
bool Direct::statement(sv label, sv body) {
  if (!label.empty()) {
    const int32_t s = symbol(label);
    if (!obj_.define(s, cur_)) return refuse("label defined twice");
  }
  if (body.empty()) {
    // A label alone pins the position, so code before it can no longer be taken back. A blank line
    // has no label and leaves the records as they are.
    if (!label.empty()) barrier();
    return true;
  }
  memo_text_ = sv();
  // The memo holds code lines only. In the data section memo_text_ stays empty, which Memo::add()
  // turns away.
  if (cur_ == kText) {
    const uint64_t h = line_hash(body);
    if (const Memo::Entry* m = memo_.find(body, h)) {
      // A remembered line needs its record as well, with the label of this occurrence: the ORG
      // that follows must find the sequence whether its lines were encoded or copied.
      record(m->shape, !label.empty());
      append(m->in);
      return true;
    }
    memo_text_ = body;
    memo_hash_ = h;
  }
  // The first word, its upper case checked and its table key made on the way.
  size_t n = 0;
  uint64_t key = 0;
  bool lower = false;
  for (; n < body.size(); ++n) {
    const char c = body[n];
    if (!ident_char(c) && c != '.') break;
    lower = lower || is_lower(c);
    key = key << 8 | static_cast<uint8_t>(c);
  }
  const sv word = body.substr(0, n);
  if (word.empty()) return refuse("cannot read statement");
  // The compiler writes its mnemonics in upper case, so a word with a lower-case letter is taken
  // as the user's own assembly and left to the translation.
  if (lower) return refuse("inline assembly");
  while (n < body.size() && blank(body[n])) ++n;
  const sv ops = body.substr(n);
  // For a word longer than eight characters the first ones have been shifted out of the key, and
  // the rest might match a shorter name, so it is not looked up.
  const Mn* mn = word.size() <= 8 ? mnemonics().find(key) : nullptr;
  if (!mn) return refuse("'" + std::string(word) + "' is not encoded in-process");
  if (mn->cls != Cls::Dir) return instruction(*mn, word, ops, !label.empty());
  if (mn->a == kOrg) {
    if (!label.empty() || cur_ != kText) return refuse("ORG with a label or in data");
    std::string o;
    for (char c : ops)
      if (!is_space(c)) o += c;
    if (o.size() < 3 || o[0] != '$' || o[1] != '-') return refuse("ORG is only $-n");
    long k = 0;
    for (size_t i = 2; i < o.size(); ++i) {
      // The limit is tested before the next digit is added, so `k` stays below 10010 and cannot
      // overflow however many digits follow.
      if (!is_digit(o[i]) || k > 1000) return refuse("ORG is only $-n");
      k = k * 10 + (o[i] - '0');
    }
    return take_back(k);
  }
  if (!directive(static_cast<Dir>(mn->a), word, ops)) return false;
  barrier();
  return true;
}

// A label is recognised at the very first character of the line: a name followed by ':' in either
// case, or an upper-case name before DB, DW, DD or DQ, or L and digits with nothing after them. A
// bare RET in the first column is therefore an instruction and not a label.
bool Direct::line(sv raw, int number) {
  line_no_ = number;
  sv line = raw;
  if (!line.empty() && line.back() == '\r') line.remove_suffix(1);
  // A MASM comment runs from ';' outside a quoted run to the line end.
  sv code = line;
  bool q = false;
  // Most lines have no comment, so one quick search spares them the walk that tracks quotes.
  const bool semi = std::memchr(line.data(), ';', line.size()) != nullptr;
  for (size_t i = 0; semi && i < code.size(); ++i) {
    if (code[i] == '"') q = !q;
    if (code[i] == ';' && !q) {
      code = code.substr(0, i);
      break;
    }
  }
  sv label, rest = code, word, tail;
  if (!code.empty() && ident_start(code[0]) && split_ident(code, word, tail)) {
    if (!tail.empty() && tail[0] == ':') {
      label = word;
      rest = tail.substr(1);
    } else if (!has_lower(word)) {
      // A data label ("L5\tDB\t...") or a label alone on its line.
      const sv t = trim(tail);
      sv dw, dtail;
      const bool data = split_ident(t, dw, dtail) && (dw == "DB" || dw == "DQ" || dw == "DD" || dw == "DW");
      bool alone = t.empty() && word.size() > 1 && word[0] == 'L';
      for (size_t i = 1; alone && i < word.size(); ++i) alone = is_digit(word[i]);
      // The blank after the name is required. Without either condition the whole line stays in
      // `rest` and its first word is looked up as a mnemonic.
      if ((data && !tail.empty() && is_space(tail[0])) || alone) {
        label = word;
        rest = tail;
      }
    }
  }
  rest = trim(rest);
  // Set by a label as well as by a statement, even when the statement is refused afterwards. Lines
  // with nothing but blanks and comments leave it, and done() then refuses the text.
  if (!label.empty() || !rest.empty()) nothing_ = false;
  return statement(label, rest);
}

bool Direct::done(std::string& elf) {
  if (nothing_) return refuse("no assembly text");
  std::string why;
  if (!obj_.finish(elf, why)) {
    refusal.line = 0;
    refusal.why = why;
    return false;
  }
  return true;
}

}  // namespace

// Stops at the first refused line and copies its reason out. `elf` is not touched until done(), so
// a refused line leaves it as it was.
bool assemble_direct(std::string_view src, std::string& elf, Refusal& refusal) {
  // Nothing after the end-of-file character is read.
  const void* eof = src.empty() ? nullptr : std::memchr(src.data(), 0x1a, src.size());
  if (eof != nullptr)
    src = src.substr(0, static_cast<size_t>(static_cast<const char*>(eof) - src.data()));
  Direct d;
  d.reserve(src.size());
  int n = 0;
  // Lines end in LF (the CR before it is dropped with the line), unless the
  // first line end is a CR alone: then Lines splits the old way.
  const size_t first = src.find_first_of("\r\n");
  // A CR as the very last character counts as a line end of its own. "A\rB\n" takes the Lines path
  // because its first line end is a CR without LF; "A\r\nB\rC" takes the LF path, where the CR in
  // its second line is not a line end.
  const bool cr_ends = first != sv::npos && src[first] == '\r' &&
                       (first + 1 == src.size() || src[first + 1] != '\n');
  if (cr_ends) {
    Lines lines(src);
    sv line;
    while (!d.ended() && lines.next(line)) {
      if (!d.line(line, ++n)) {
        refusal = d.refusal;
        return false;
      }
    }
  } else {
    const char* p = src.data();
    const char* const end = p + src.size();
    // The last line is read even without a LF, while nothing is read after a final LF. END sets
    // the flag that stops the loop, so the text after it is not looked at.
    while (p < end && !d.ended()) {
      const char* nl = static_cast<const char*>(std::memchr(p, '\n', static_cast<size_t>(end - p)));
      const char* stop = nl ? nl : end;
      if (!d.line(sv(p, static_cast<size_t>(stop - p)), ++n)) {
        refusal = d.refusal;
        return false;
      }
      p = nl ? nl + 1 : end;
    }
  }
  if (!d.done(elf)) {
    refusal = d.refusal;
    return false;
  }
  return true;
}

}  // namespace kobasm
