// MASM dialect of the compiler -> GNU as, Intel syntax without prefixes.
//
// The compiler writes a small, fixed set of line forms; each is recognised
// here exactly, and anything else written in upper case is refused rather
// than guessed at.  Lines whose statement is written in lower case are the
// user's inline assembly and pass through unchanged (only a MASM ';' comment
// is cut off, because ';' separates statements in GNU as).
#include "translate.h"

#include <algorithm>
#include <array>
#include <cctype>
#include <cstdint>
#include <cstring>
#include <iterator>
#include <unordered_map>
#include <unordered_set>

namespace kobasm {
namespace {

using sv = std::string_view;

// A carriage return does not count as blank here; trim() handles it separately at both ends of a
// piece of text.
bool is_space(char c) { return c == ' ' || c == '\t'; }
// The cast to unsigned char matters: std::isalpha on a negative char is undefined, and bytes from
// 0x80 up are negative where char is signed.
bool ident_start(char c) {
  return std::isalpha(static_cast<unsigned char>(c)) || c == '_';
}
bool ident_char(char c) {
  return std::isalnum(static_cast<unsigned char>(c)) || c == '_';
}
bool is_digit(char c) { return c >= '0' && c <= '9'; }

// The result is a view into the same text as `s`, not a copy. bracket() relies on that when it
// subtracts data() pointers to find its position after a trim.
sv trim(sv s) {
  while (!s.empty() && (is_space(s.front()) || s.front() == '\r')) s.remove_prefix(1);
  while (!s.empty() && (is_space(s.back()) || s.back() == '\r')) s.remove_suffix(1);
  return s;
}

std::string upper(sv s) {
  std::string r(s);
  for (char& c : r) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
  return r;
}
std::string lower(sv s) {
  std::string r(s);
  for (char& c : r) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  return r;
}
// One lower-case letter is enough, so "Mov" counts as lower case just like "mov". statement() uses
// this to pick out inline assembly and feed() to rule out data labels.
bool has_lower(sv s) {
  for (char c : s)
    if (c >= 'a' && c <= 'z') return true;
  return false;
}
// Makes operand lists comparable: "RAX, RAX" and "RAX,RAX" both become "RAX,RAX", the spelling
// used in the take-back table.
std::string no_blanks(sv s) {
  std::string r;
  for (char c : s)
    if (!is_space(c)) r += c;
  return r;
}

// ---- registers -----------------------------------------------------------

struct Reg {
  sv name;
  // In bytes. Zero is kept free for reg_size() to mean "not a register".
  int size;
};
// Names are in upper case and at most four characters long (R10D). reg_size() rejects longer words
// outright, so a longer name added here would not be found until its limit and buffer grew too.
constexpr Reg kRegs[] = {
    {"RAX", 8},  {"RBX", 8},  {"RCX", 8},  {"RDX", 8},  {"RSI", 8},  {"RDI", 8},
    {"RBP", 8},  {"RSP", 8},  {"R8", 8},   {"R9", 8},   {"R10", 8},  {"R11", 8},
    {"R12", 8},  {"R13", 8},  {"R14", 8},  {"R15", 8},  {"EAX", 4},  {"EBX", 4},
    {"ECX", 4},  {"EDX", 4},  {"ESI", 4},  {"EDI", 4},  {"EBP", 4},  {"ESP", 4},
    {"R8D", 4},  {"R9D", 4},  {"R10D", 4}, {"R11D", 4}, {"R12D", 4}, {"R13D", 4},
    {"R14D", 4}, {"R15D", 4}, {"AX", 2},   {"BX", 2},   {"CX", 2},   {"DX", 2},
    {"SI", 2},   {"DI", 2},   {"BP", 2},   {"SP", 2},   {"R8W", 2},  {"R9W", 2},
    {"R10W", 2}, {"R11W", 2}, {"R12W", 2}, {"R13W", 2}, {"R14W", 2}, {"R15W", 2},
    {"AL", 1},   {"BL", 1},   {"CL", 1},   {"DL", 1},   {"AH", 1},   {"BH", 1},
    {"CH", 1},   {"DH", 1},   {"SIL", 1},  {"DIL", 1},  {"BPL", 1},  {"SPL", 1},
    {"R8B", 1},  {"R9B", 1},  {"R10B", 1}, {"R11B", 1}, {"R12B", 1}, {"R13B", 1},
    {"R14B", 1}, {"R15B", 1},
};

// Every operand word is looked up here, so it is a hash lookup of the
// upper-cased word in a buffer of its own.
int reg_size(sv s) {
  // Gives 0 for anything that is not a general register, so callers use the size as a yes/no test
  // as well. The length test also keeps the copy below inside u[4].
  if (s.empty() || s.size() > 4) return 0;
  // The keys are views of the string literals in kRegs, which live as long as the program, so the
  // static map may keep them.
  static const std::unordered_map<sv, int> kBySize = [] {
    std::unordered_map<sv, int> m;
    for (const Reg& r : kRegs) m.emplace(r.name, r.size);
    return m;
  }();
  char u[4];
  for (size_t i = 0; i < s.size(); ++i)
    u[i] = s[i] >= 'a' && s[i] <= 'z' ? static_cast<char>(s[i] - 'a' + 'A') : s[i];
  const auto it = kBySize.find(sv(u, s.size()));
  return it == kBySize.end() ? 0 : it->second;
}

// ---- mnemonics -----------------------------------------------------------

constexpr sv kConds[] = {"O",  "NO", "B",  "NAE", "C",  "AE", "NB",  "NC",
                                  "E",  "Z",  "NE", "NZ",  "BE", "NA", "A",   "NBE",
                                  "S",  "NS", "P",  "PE",  "NP", "PO", "L",   "NGE",
                                  "GE", "NL", "LE", "NG",  "G",  "NLE"};

// Takes the bare condition, with the J, SET or CMOV already cut off, and compares it exactly, so
// the mnemonic must be in upper case.
bool is_cond(sv s) {
  for (sv c : kConds)
    if (s == c) return true;
  return false;
}

constexpr sv kPlain[] = {
    "ADC",    "ADD",    "AND",     "BSF",    "BSR",    "BSWAP",  "BT",     "CBW",
    "CDQ",    "CDQE",   "CLC",     "CLD",    "CMC",    "CMP",    "CQO",    "CWD",
    "CWDE",   "DEC",    "DIV",     "IDIV",   "IMUL",   "IN",     "INC",    "INT",
    "LEA",    "LEAVE",  "MOV",     "MOVSX",  "MOVSXD", "MOVZX",  "MUL",    "NEG",
    "NOP",    "NOT",    "OR",      "OUT",    "POP",    "POPFQ",  "PUSH",   "PUSHFQ",
    "RCL",    "RCR",    "RET",     "ROL",    "ROR",    "SAL",    "SAR",    "SBB",
    "SHL",    "SHR",    "STC",     "STD",    "SUB",    "TEST",   "XCHG",   "XOR",
    "F2XM1",  "FABS",   "FCHS",    "FCLEX",  "FCOM",   "FCOMP",  "FCOMPP", "FCOMI",
    "FCOMIP", "FUCOMI", "FUCOMIP", "FCOS",   "FDECSTP", "FFREE", "FIADD",  "FILD",
    "FIST",   "FISTP",  "FLD",     "FLD1",   "FLDCW",  "FLDL2E", "FLDL2T", "FLDLG2",
    "FLDLN2", "FLDPI",  "FLDZ",    "FNCLEX", "FNINIT", "FNSTCW", "FNSTSW", "FPATAN",
    "FPREM",  "FPREM1", "FPTAN",   "FRNDINT", "FSCALE", "FSIN",  "FSINCOS", "FSQRT",
    "FST",    "FSTCW",  "FSTP",    "FSTSW",  "FTST",   "FWAIT",  "FXAM",   "FXCH",
    "FXTRACT", "FYL2X", "FYL2XP1", "FINIT",  "FINCSTP", "FUCOM", "FUCOMP", "FUCOMPP",
};

// The answer changes how operand() reads names: after a branch, a bare name is a place to go to
// and not a memory cell. A mnemonic missing here would have its label wrapped in brackets.
bool is_branch(sv m) {
  if (m == "JMP" || m == "CALL" || m == "LOOP" || m == "JRCXZ" || m == "JECXZ")
    return true;
  return m.size() > 1 && m[0] == 'J' && is_cond(m.substr(1));
}

bool is_setcc(sv m) { return m.size() > 3 && m.substr(0, 3) == "SET" && is_cond(m.substr(3)); }
bool is_cmovcc(sv m) { return m.size() > 4 && m.substr(0, 4) == "CMOV" && is_cond(m.substr(4)); }

// x87 arithmetic whose register forms GNU as is known to swap: the encoding
// is written out byte by byte.  The digit is the ModRM reg field of the
// D8 (ST(0),ST(i)) form.
struct FArith {
  sv name;
  int digit;
  // True for the forms that pop the stack after the operation. They are encoded with DE and not D8
  // or DC.
  bool pop;
};
// Each reversed operation has the digit of its plain one with the lowest bit flipped (FSUB 4,
// FSUBR 5; FDIV 6, FDIVR 7). x87_register_form() swaps them with an exclusive or, so this pairing
// must stay.
constexpr FArith kFArith[] = {
    {"FADD", 0, false},  {"FADDP", 0, true},  {"FMUL", 1, false},  {"FMULP", 1, true},
    {"FSUB", 4, false},  {"FSUBP", 4, true},  {"FSUBR", 5, false}, {"FSUBRP", 5, true},
    {"FDIV", 6, false},  {"FDIVP", 6, true},  {"FDIVR", 7, false}, {"FDIVRP", 7, true},
};

const FArith* farith(sv m) {
  for (const FArith& f : kFArith)
    if (m == f.name) return &f;
  return nullptr;
}

// The families built from a condition and the x87 arithmetic are tested by rule and are not in
// kPlain; kPlain holds the rest. A new plain instruction only needs an entry there.
bool known_mnemonic(sv m) {
  if (is_branch(m) || is_setcc(m) || is_cmovcc(m) || farith(m)) return true;
  static const std::unordered_set<sv> kSet(std::begin(kPlain), std::end(kPlain));
  return kSet.count(m) != 0;
}

// ---- numbers -------------------------------------------------------------

// A MASM number: signed decimal, or hexadecimal with a leading digit and a
// trailing H.  Returns the GNU text, or "" when `s` is not a number.
std::string number(sv s) {
  s = trim(s);
  std::string sign;
  if (!s.empty() && (s[0] == '-' || s[0] == '+')) {
    if (s[0] == '-') sign = "-";
    s.remove_prefix(1);
  }
  // The leading digit separates numbers from names: 0FFH is a number, while FFH is left for the
  // caller to read as an identifier. A blank between sign and digits also ends up here and is
  // refused.
  if (s.empty() || !is_digit(s[0])) return "";
  if (s.back() == 'H' || s.back() == 'h') {
    // Not empty, since the first character is a digit and the last is the H. Leading zeros are
    // dropped but one digit is kept: 0FFH gives 0xFF and 00H gives 0x0.
    sv digits = s.substr(0, s.size() - 1);
    for (char c : digits)
      if (!std::isxdigit(static_cast<unsigned char>(c))) return "";
    while (digits.size() > 1 && digits[0] == '0') digits.remove_prefix(1);
    return sign + "0x" + upper(digits);
  }
  for (char c : s)
    if (!is_digit(c)) return "";
  return sign + std::string(s);
}

// "+8", "-8", "+8-4": a chain of signed numbers after a memory operand or a
// symbol.  Appends the GNU text to `out`.
bool disp_chain(sv s, std::string& out) {
  // An empty chain succeeds and appends nothing, so callers can pass whatever follows a name
  // without testing it first. On failure `out` may already hold the earlier terms, and callers
  // must discard it.
  s = trim(s);
  while (!s.empty()) {
    char sign = s[0];
    if (sign != '+' && sign != '-') return false;
    s.remove_prefix(1);
    s = trim(s);
    // Two signs are folded into one: "+-8" appends "-8" and "--8" appends "+8".
    bool neg = sign == '-';
    if (!s.empty() && (s[0] == '-' || s[0] == '+')) {  // "+-8"
      if (s[0] == '-') neg = !neg;
      s.remove_prefix(1);
    }
    size_t n = 0;
    // The run stops at the next sign or blank, so "+8-4" is read as 8 and then 4. H is accepted
    // anywhere in the run; number() then decides whether its place is right.
    while (n < s.size() && (std::isxdigit(static_cast<unsigned char>(s[n])) || s[n] == 'H' ||
                            s[n] == 'h'))
      ++n;
    std::string num = number(s.substr(0, n));
    if (num.empty()) return false;
    out += neg ? "-" : "+";
    out += num;
    s = trim(s.substr(n));
  }
  return true;
}

// ---- operands ------------------------------------------------------------

enum class Kind { Reg, St, Mem, Imm, Target };

// An operand after reading. `text` is already in GNU syntax, including brackets and any PTR
// prefix; the other fields let the instruction writers choose an encoding or add a missing size
// without parsing the text again.
struct Operand {
  Kind kind = Kind::Imm;
  std::string text;
  int size = 0;        // register size
  bool sized = false;  // memory with an explicit PTR
  bool cell = false;   // memory named by a symbol (HEAPLO+8, REMAIN)
  int st = 0;          // x87 register number
};

// `tail` begins right after the identifier and is not trimmed. feed() depends on this to tell a
// label with its colon attached from a name followed by a blank. On failure neither output is set.
bool split_ident(sv s, sv& ident, sv& tail) {
  if (s.empty() || !ident_start(s[0])) return false;
  size_t n = 1;
  while (n < s.size() && ident_char(s[n])) ++n;
  ident = s.substr(0, n);
  tail = s.substr(n);
  return true;
}

// "[rBX+rAX*8]+16" -> "[rbx+rax*8+16]"
bool bracket(sv s, std::string& out, std::string& why) {
  // The caller has checked that `s` begins with '['. Terms are rebuilt one at a time so that
  // registers are lowered, numbers converted and symbols left in their own case, because GNU as
  // distinguishes case in symbol names.
  size_t close = s.find(']');
  if (close == sv::npos) {
    why = "missing ']'";
    return false;
  }
  sv inner = s.substr(1, close - 1);
  sv tail = s.substr(close + 1);
  std::string body;
  // terms of the inner expression, each with its sign
  size_t i = 0;
  bool first = true;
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
    sv term = trim(rest.substr(0, n));
    // `rest` is a view into `inner`, so the pointer difference gives its offset even after blanks
    // and a sign were removed. Adding n stops on the next sign, which the next pass reads: in
    // "RBX+RAX*8" the first pass ends at 3, on the '+'.
    i = static_cast<size_t>(rest.data() - inner.data()) + n;
    size_t star = term.find('*');
    sv reg = trim(star == sv::npos ? term : term.substr(0, star));
    // The scale is cut off before this test, so "RAX*8" is looked up as RAX.
    if (reg_size(reg) == 8 || reg_size(reg) == 4) {
      if (sign == '-') {
        why = "a register cannot be subtracted";
        return false;
      }
      if (!first) body += '+';
      body += lower(reg);
      if (star != sv::npos) {
        sv scale = trim(term.substr(star + 1));
        if (scale != "1" && scale != "2" && scale != "4" && scale != "8") {
          why = "bad scale '" + std::string(scale) + "'";
          return false;
        }
        body += '*';
        body += scale;
      }
    } else if (sv id, rest; star == sv::npos && split_ident(term, id, rest) && rest.empty()) {
      if (sign == '-') {  // a symbol (HEAPLO in [HEAPLO+8]) is an address
        why = "a symbol cannot be subtracted";
        return false;
      }
      if (!first) body += '+';
      body += id;
    } else {
      std::string num = number(term);
      if (num.empty()) {
        why = "cannot read memory operand term '" + std::string(term) + "'";
        return false;
      }
      if (num[0] == '-') {
        sign = sign == '-' ? '+' : '-';
        num.erase(0, 1);
      }
      // A leading '+' is left out, but a leading '-' has to stay: "[-8+RBX]" becomes "[-8+rbx]".
      if (!first || sign == '-') body += sign;
      body += num;
    }
    first = false;
  }
  if (body.empty()) {
    why = "empty memory operand";
    return false;
  }
  // A displacement written after the bracket is appended to the inner expression, so "[RBX]-8"
  // becomes "[rbx-8]".
  if (!disp_chain(tail, body)) {
    why = "cannot read displacement '" + std::string(trim(tail)) + "'";
    return false;
  }
  out = "[" + body + "]";
  return true;
}

// Turns one operand into GNU text plus the facts later steps need. The order of the tests is part
// of the meaning: a PTR prefix is taken off first, then brackets, '$' and numbers are tried, and
// only then names. For a branch, a name is tried as a target before ST and OFFSET, so a routine
// may carry those names, while a register stays a register and "CALL RAX" is an indirect call.
bool operand(sv s, bool branch, Operand& o, std::string& why) {
  s = trim(s);
  if (s.empty()) {
    why = "empty operand";
    return false;
  }
  std::string prefix;
  {
    sv word, tail;
    if (split_ident(s, word, tail)) {
      std::string w = upper(word);
      sv t = trim(tail);
      sv pw, ptail;
      // A size word counts as a prefix only when PTR follows. Otherwise `s` is left whole and the
      // word is read as an ordinary name.
      if ((w == "BYTE" || w == "WORD" || w == "DWORD" || w == "QWORD" || w == "TBYTE") &&
          split_ident(t, pw, ptail) && upper(pw) == "PTR") {
        prefix = w + " PTR ";
        s = trim(ptail);
      }
    }
  }
  if (s.empty()) {
    why = "missing memory operand after PTR";
    return false;
  }
  if (s[0] == '[') {
    std::string m;
    if (!bracket(s, m, why)) return false;
    o.kind = Kind::Mem;
    o.text = prefix + m;
    o.sized = !prefix.empty();
    return true;
  }
  if (s[0] == '$') {
    // GNU as writes the current location as '.', so "$-8" becomes ".-8".
    std::string t = ".";
    if (!disp_chain(s.substr(1), t)) {
      why = "cannot read location expression '" + std::string(s) + "'";
      return false;
    }
    o.kind = branch ? Kind::Target : Kind::Imm;
    o.text = t;
    // The comma expression sets the message and yields false, so a location with a PTR prefix is
    // refused in the same statement.
    return prefix.empty() || (why = "PTR before a location", false);
  }
  std::string num = number(s);
  if (!num.empty()) {
    if (!prefix.empty()) {
      why = "PTR before a number";
      return false;
    }
    o.kind = Kind::Imm;
    o.text = num;
    return true;
  }
  sv word, tail;
  if (!split_ident(s, word, tail)) {
    why = "cannot read operand '" + std::string(s) + "'";
    return false;
  }
  std::string w = upper(word);
  if (branch && prefix.empty() && !reg_size(word)) {  // a routine or label, whatever its name
    std::string text(word);
    if (disp_chain(tail, text)) {
      o.kind = Kind::Target;
      o.text = text;
      return true;
    }
  }
  if (w == "ST") {
    sv t = trim(tail);
    int i = 0;
    if (!t.empty()) {
      // The index must be a single digit from 0 to 7 in parentheses with no blanks inside. A bare
      // ST means ST(0).
      if (t.size() != 3 || t[0] != '(' || t[1] < '0' || t[1] > '7' || t[2] != ')') {
        why = "bad x87 register '" + std::string(s) + "'";
        return false;
      }
      i = t[1] - '0';
    }
    o.kind = Kind::St;
    o.st = i;
    o.text = "st(" + std::to_string(i) + ")";
    return true;
  }
  if (w == "OFFSET") {
    sv t = trim(tail), sym, rest;
    std::string text;
    // The symbol keeps its case and may carry a displacement. A register is refused because it has
    // no address.
    if (!split_ident(t, sym, rest) || reg_size(sym) || !disp_chain(rest, text)) {
      why = "cannot read OFFSET operand '" + std::string(s) + "'";
      return false;
    }
    o.kind = Kind::Imm;
    o.text = "OFFSET " + std::string(sym) + text;
    return true;
  }
  if (int size = reg_size(word); size) {
    if (!trim(tail).empty() || !prefix.empty()) {
      why = "cannot read operand '" + std::string(s) + "'";
      return false;
    }
    o.kind = Kind::Reg;
    o.size = size;
    o.text = lower(word);
    return true;
  }
  std::string text(word);
  if (!disp_chain(tail, text)) {
    why = "cannot read operand '" + std::string(s) + "'";
    return false;
  }
  if (branch && prefix.empty()) {
    o.kind = Kind::Target;
    o.text = text;
    return true;
  }
  // A name standing alone is the memory it labels: HEAPLO+8 becomes "[HEAPLO+8]". `cell` is set so
  // that sized_instruction() can supply a size if neither a PTR nor a register gives one.
  o.kind = Kind::Mem;
  o.cell = true;
  o.sized = !prefix.empty();
  o.text = prefix + "[" + text + "]";
  return true;
}

// Words that GNU as reads as an operator or a register in Intel syntax even
// where a symbol is meant ("CALL MOD" for an external routine named Mod).
bool intel_reserved(sv name) {
  static const char* const kWords[] = {
      "AND",   "EQ",    "GE",    "GT",      "LE",      "LT",      "MOD",    "NE",
      "NOT",   "OFFSET", "OR",   "SHL",     "SHR",     "XOR",     "BYTE",   "WORD",
      "DWORD", "FWORD", "QWORD", "TBYTE",   "OWORD",   "XMMWORD", "YMMWORD", "ZMMWORD",
      "PTR",   "SHORT", "NEAR",  "FAR",     "FLAT",    "ST",      "CS",     "DS",
      "ES",    "FS",    "GS",    "SS",      "RIP",     "EIP",     "IP"};
  std::string u = upper(name);
  // The comparison uses the upper-cased name, so a routine called Mod or Rax is caught as well.
  if (reg_size(u)) return true;
  for (const char* w : kWords)
    if (u == w) return true;
  // MMn, XMMn, YMMn, ZMMn, CRn, DRn, Kn and the like
  size_t d = u.find_first_of("0123456789");
  // The digits must run to the end of the name. XMM12 splits into XMM and 12 and is reserved;
  // XMM1A is an ordinary symbol.
  if (d != std::string::npos && d > 0 && u.find_first_not_of("0123456789", d) == std::string::npos) {
    std::string head = u.substr(0, d);
    for (const char* h : {"MM", "XMM", "YMM", "ZMM", "CR", "DR", "TR", "K", "BND"})
      if (head == h) return true;
  }
  return false;
}

// Splits at the commas that are outside brackets and parentheses.
std::vector<sv> split_operands(sv s) {
  // Blank text gives no pieces, which is how an instruction without operands arrives. A comma with
  // nothing after it gives an empty last piece, which the readers of the pieces refuse. Pieces are
  // untrimmed views into `s`.
  std::vector<sv> r;
  s = trim(s);
  if (s.empty()) return r;
  int depth = 0;
  size_t start = 0;
  for (size_t i = 0; i < s.size(); ++i) {
    char c = s[i];
    if (c == '[' || c == '(') ++depth;
    if (c == ']' || c == ')') --depth;
    if (c == ',' && depth == 0) {
      r.push_back(s.substr(start, i - start));
      start = i + 1;
    }
  }
  r.push_back(s.substr(start));
  return r;
}

std::string hexbyte(int v) {
  static const char* d = "0123456789abcdef";
  std::string r = "0x";
  r += d[(v >> 4) & 15];
  r += d[v & 15];
  return r;
}

// ---- data ----------------------------------------------------------------

bool data_db(sv ops, std::string& out, std::string& why) {
  std::string items;
  auto add = [&](const std::string& v) {
    if (!items.empty()) items += ',';
    items += v;
  };
  sv s = trim(ops);
  if (s.empty()) {
    why = "DB without items";
    return false;
  }
  // Each pass reads one item and then needs either the end or a comma. The comma is consumed last,
  // so a trailing one leads to another pass that finds no item and is refused.
  while (true) {
    s = trim(s);
    if (s.empty()) {
      why = "missing item after ','";
      return false;
    }
    if (s[0] == '"' || s[0] == '\'') {
      char q = s[0];
      size_t close = s.find(q, 1);
      if (close == sv::npos) {
        why = "unterminated quoted run";
        return false;
      }
      if (close == 1) {
        why = "empty quoted run";
        return false;
      }
      // Quoted text is written as byte values, so \"AB\" becomes 65,66 and GNU as has no backslash
      // escapes to interpret. The cast keeps bytes from 0x80 up in the range 128 to 255.
      for (size_t i = 1; i < close; ++i) add(std::to_string(static_cast<unsigned char>(s[i])));
      s = trim(s.substr(close + 1));
    } else {
      size_t n = s.find(',');
      sv item = trim(s.substr(0, n));
      std::string num = number(item);
      if (num.empty()) {
        why = "cannot read DB item '" + std::string(item) + "'";
        return false;
      }
      add(num);
      // The comma is left at the front of `s`, so both kinds of item go through the same separator
      // check below.
      s = n == sv::npos ? sv() : s.substr(n);
    }
    if (s.empty()) break;
    if (s[0] != ',') {
      why = "expected ',' in DB items";
      return false;
    }
    s.remove_prefix(1);
  }
  out = "\t.byte\t" + items;
  return true;
}

bool data_words(sv dir, sv ops, std::string& out, std::string& why) {
  std::string items;
  for (sv item : split_operands(ops)) {
    item = trim(item);
    std::string v = number(item);
    if (v.empty()) {
      sv word, tail;
      std::string text;
      // OFFSET is dropped because a symbol in a GNU data directive already stands for its address:
      // "DQ OFFSET L5+8" becomes ".quad L5+8".
      if (split_ident(item, word, tail) && upper(word) == "OFFSET") {
        item = trim(tail);
      }
      if (!split_ident(item, word, tail) || reg_size(word) || !disp_chain(tail, text)) {
        why = "cannot read " + std::string(dir) + " item '" + std::string(item) + "'";
        return false;
      }
      v = std::string(word) + text;
    }
    if (!items.empty()) items += ',';
    items += v;
  }
  if (items.empty()) {
    why = std::string(dir) + " without items";
    return false;
  }
  // directive() calls this for DQ, DD and DW alone, so the last case is DW.
  const char* g = dir == "DQ" ? ".quad" : dir == "DD" ? ".long" : ".word";
  out = std::string("\t") + g + "\t" + items;
  return true;
}

// "NAME:PROC" lists of EXTERN and plain name lists of PUBLIC.
bool name_list(sv ops, bool typed, std::string& names, std::string& why) {
  for (sv item : split_operands(ops)) {
    item = trim(item);
    sv name, tail;
    if (!split_ident(item, name, tail)) {
      why = "cannot read name '" + std::string(item) + "'";
      return false;
    }
    tail = trim(tail);
    if (typed) {
      if (tail.empty() || tail[0] != ':') {
        why = "EXTERN item without ':type'";
        return false;
      }
      // The type is checked but not written out; only the names reach the GNU directive.
      std::string t = upper(trim(tail.substr(1)));
      if (t != "PROC" && t != "NEAR" && t != "FAR" && t != "QWORD" && t != "DWORD" &&
          t != "WORD" && t != "BYTE" && t != "ABS") {
        why = "unknown EXTERN type '" + t + "'";
        return false;
      }
    } else if (!tail.empty()) {
      why = "cannot read name '" + std::string(item) + "'";
      return false;
    }
    if (!names.empty()) names += ',';
    names += name;
  }
  if (names.empty()) {
    why = "no names";
    return false;
  }
  return true;
}

}  // namespace

// Shapes must be spelled as take_back() builds them: mnemonic, one blank, operands in upper case
// without blanks, and SETcc standing for every condition. The three numbers of a row add up to its
// distance, as in 3 + 2 + 3 = 8. Unused shapes are null, so loops must stop at `count`.
const std::vector<TakeBack>& take_backs() {
  static const std::vector<TakeBack> table = {
      {8, 3, {"SETcc AL", "NEG AL", "SBB RAX,RAX"}, {3, 2, 3}, "SETcc AL, NEG AL, SBB RAX,RAX"},
      {4, 1, {"MOVZX RAX,AL", nullptr, nullptr}, {4, 0, 0}, "MOVZX RAX,AL"},
      {3, 1, {"NOT RAX", nullptr, nullptr}, {3, 0, 0}, "NOT RAX"},
  };
  return table;
}

namespace {
// True for a mnemonic that some take-back sequence starts one of its
// instructions with.
bool may_be_taken(sv m) {
  // The table spells these as "SETcc", which no real mnemonic equals, so they need a test of their
  // own.
  if (is_setcc(m)) return true;
  for (const TakeBack& t : take_backs())
    for (int k = 0; k < t.count; ++k) {
      sv shape = t.shape[k];
      if (shape.substr(0, shape.find(' ')) == m) return true;
    }
  return false;
}
}  // namespace

// starts_ holds one entry more than there are finished lines, so its size is the number of the
// current line counted from 1. Once failed_ is set, feed() refuses further lines.
bool Translator::fail(sv line, std::string why) {
  failed_ = true;
  failure_.line = static_cast<int>(starts_.size());
  failure_.text = std::string(line);
  failure_.why = std::move(why);
  return false;
}

// Carries out "ORG $-n" by erasing instructions already written to buf_, since GNU as cannot move
// its location backwards. The lines before the ORG must match one table row exactly; then their
// instructions are removed while their labels and line breaks stay.
bool Translator::take_back(long n, std::string& why) {
  const TakeBack* tb = nullptr;
  for (const TakeBack& t : take_backs())
    if (t.n == n) tb = &t;
  if (!tb) {
    why = "ORG $-" + std::to_string(n) +
          " does not undo a known sequence (only $-8, $-4 and $-3 are written)";
    return false;
  }
  std::vector<size_t> idx;  // records of taken_, from the last line backwards
  size_t r = taken_.size();
  // Starts at the last finished line, as the ORG line itself is not in the buffer yet. taken_ is
  // in line order, so `r` only moves down. Blank lines are passed over, including those emptied by
  // an earlier ORG, so a second ORG can reach the instruction before them.
  for (size_t j = starts_.size() - 1; j-- > 0 && static_cast<int>(idx.size()) < tb->count;) {
    while (r > 0 && taken_[r - 1].line > j) --r;
    if (r > 0 && taken_[r - 1].line == j && taken_[r - 1].live) {
      idx.push_back(r - 1);
      continue;
    }
    if (!trim(line_at(j)).empty()) break;  // a label, directive or data line
  }
  bool ok = static_cast<int>(idx.size()) == tb->count;
  for (int k = 0; ok && k < tb->count; ++k) {
    // idx runs from the newest line to the oldest, so it is read from the back to follow the
    // table's order: with three instructions, k = 0 takes idx[2].
    const Taken& t = taken_[idx[tb->count - 1 - k]];
    std::string shape = t.mnem + " " + t.ops;
    if (is_setcc(t.mnem)) shape = "SETcc " + t.ops;
    if (shape != tb->shape[k]) ok = false;
    // A label on the first instruction is fine, because it still marks the place where the
    // sequence began.
    if (k > 0 && t.label_len != 0) ok = false;  // code is entered inside the sequence
  }
  if (!ok) {
    why = "ORG $-" + std::to_string(n) + " must directly follow " + tb->text;
    return false;
  }
  // The taken lines keep only their labels: rewrite the buffer from the
  // first of them on (they are the last few lines).
  const size_t first = taken_[idx.back()].line;
  // These have to be copies, since the buffer they come from is cut and overwritten below.
  std::vector<std::string> tail;
  for (size_t j = first; j + 1 < starts_.size(); ++j) tail.emplace_back(line_at(j));
  for (size_t i : idx) {
    Taken& t = taken_[i];
    // feed() writes the label at the very start of a line, so keeping label_len characters removes
    // just the instruction.
    tail[t.line - first].resize(t.label_len);
    t.live = false;
  }
  // starts_ keeps the entry for line `first` and gains one for each line put back. The number of
  // lines is unchanged, so later records and error messages still point at the right line.
  buf_.resize(starts_[first]);
  starts_.resize(first + 1);
  for (const std::string& l : tail) {
    buf_ += l;
    buf_ += '\n';
    starts_.push_back(buf_.size());
  }
  return true;
}

namespace {

// The user's inline assembly (a statement written in lower case) passes
// through as written.  Only instructions: a directive or a symbol
// assignment would act on the whole object (.end cuts it short, .include
// reads any file, .org and .section move the code) where the compiler's
// text cannot see it.
bool inline_statement(sv word, sv after_word, sv label, sv rest, std::string& out,
                      std::string& why) {
  if (word[0] == '.') {
    why = "inline assembly may hold instructions only, not the directive '" + std::string(word) + "'";
    return false;
  }
  if (sv after = trim(after_word); !after.empty() && after[0] == '=') {
    why = "inline assembly may hold instructions only, not a symbol assignment";
    return false;
  }
  // Without a label the text keeps its own indentation. With one, feed() writes the label first,
  // so a single blank is put between the two.
  out = std::string(rest);
  if (!label.empty()) out = " " + std::string(trim(rest));
  return true;
}

// The n of "ORG $-n", or -1 when the operand has another form.
long org_distance(sv ops) {
  std::string o = no_blanks(ops);
  if (o.size() < 3 || o[0] != '$' || o[1] != '-') return -1;
  long k = 0;
  for (size_t i = 2; i < o.size(); ++i) {
    // The limit is tested before the multiplication, so a long run of digits cannot overflow `k`.
    if (!is_digit(o[i]) || k > 1000) return -1;
    k = k * 10 + (o[i] - '0');
  }
  return k;
}

// x87 arithmetic on registers only (FADD, FSUBP ST(1),ST ...) is written as
// its bytes: GNU and MASM read the operand-less and the register forms of
// the reversed operations differently.  Sets `handled` when the line is one
// of these.
bool x87_register_form(sv m, const std::vector<Operand>& opnds, std::string& out,
                       std::string& why, bool& handled) {
  // Returning true with `handled` false means the line is not this function's business. That
  // includes arithmetic with a memory operand, which goes on as ordinary text.
  handled = false;
  const FArith* f = farith(m);
  if (!f) return true;
  bool regs = true;
  for (const Operand& o : opnds) regs = regs && o.kind == Kind::St;
  if (opnds.size() == 1 && regs) {
    handled = true;
    why = "x87 arithmetic needs two register operands";
    return false;
  }
  if (!opnds.empty() && !(regs && opnds.size() == 2)) return true;
  handled = true;
  // Operand-less: ST(1) := ST(1) op ST(0), pop (MASM's reading).
  int op0 = 0xDE, sti = 1, digit = f->digit;
  // Arithmetic without operands pops even when the mnemonic has no P, so FSUB alone is encoded
  // like FSUBP ST(1),ST.
  bool popform = opnds.empty() || f->pop;
  if (!opnds.empty()) {
    const Operand &a = opnds[0], &b = opnds[1];
    // With ST(0) as destination the D8 form applies and the digit is used as it stands: FSUB
    // ST,ST(2) gives 0xd8,0xe2, from 0xC0 + 4*8 + 2. The pop forms are excluded because they have
    // no D8 encoding.
    if (a.st == 0 && !f->pop) {
      op0 = 0xD8;
      sti = b.st;
    } else if (b.st == 0) {
      op0 = popform ? 0xDE : 0xDC;
      sti = a.st;
    } else {
      why = "one x87 operand must be ST(0)";
      return false;
    }
  }
  // FSUBP ST(1),ST starts with digit 4, which becomes 5 here, and 0xC0 + 5*8 + 1 gives 0xde,0xe9.
  // Addition and multiplication have digits below 4 and are left alone.
  if (op0 != 0xD8 && digit >= 4) digit ^= 1;  // DC/DE swap SUB<->SUBR, DIV<->DIVR
  out = "\t.byte\t" + hexbyte(op0) + "," + hexbyte(0xC0 + digit * 8 + sti);
  return true;
}

// A branch to a routine whose name GNU reads as an operator or register is
// written in AT&T syntax, where a bare name is always a symbol.
bool att_branch(sv m, const std::vector<Operand>& opnds, std::string& out) {
  if (opnds.size() != 1 || opnds[0].kind != Kind::Target) return false;
  sv name = opnds[0].text;
  size_t end = 0;
  while (end < name.size() && ident_char(name[end])) ++end;
  // Only the name is tested, without a displacement such as "+8". A target that begins with '.'
  // has no name, so `end` is 0 and it takes the normal path.
  if (end == 0 || !intel_reserved(name.substr(0, end))) return false;
  // The switch back to Intel syntax belongs to the same line; without it every following
  // instruction would be read as AT&T. Keeping all three statements on one line also preserves the
  // line count.
  out = "\t.att_syntax;" + lower(m) + " " + opnds[0].text + ";.intel_syntax noprefix";
  return true;
}

// The instruction in GNU Intel syntax.  A named 64-bit cell without PTR
// gets its size from a register operand; when there is none (MOV REMAIN,0)
// it is a quadword.
std::string sized_instruction(sv m, std::vector<Operand>& opnds) {
  bool has_reg = false;
  for (const Operand& o : opnds) has_reg = has_reg || o.kind == Kind::Reg || o.kind == Kind::St;
  std::string text = "\t" + lower(m);
  for (size_t i = 0; i < opnds.size(); ++i) {
    Operand& o = opnds[i];
    // A bracketed operand without PTR is left unsized; the quadword default is for named cells.
    if (o.kind == Kind::Mem && o.cell && !o.sized && !has_reg) o.text = "QWORD PTR " + o.text;
    text += i == 0 ? "\t" : ",";
    text += o.text;
  }
  return text;
}

}  // namespace

// Translates what follows the label into `out`; feed() writes the label itself. An empty statement
// succeeds with `t` untouched, so a line with just a label is not recorded as an instruction.
bool Translator::statement(sv label, sv rest, std::string& out, Taken& t, std::string& why) {
  sv body = trim(rest);
  out = "";
  if (body.empty()) return true;
  // first word of the statement
  size_t n = 0;
  while (n < body.size() && (ident_char(body[n]) || body[n] == '.')) ++n;
  sv word = body.substr(0, n);
  if (word.empty()) {
    why = "cannot read statement";
    return false;
  }
  // The first word alone decides: "mov RAX,1" passes through, while "MOV rax,1" is translated.
  if (has_lower(word)) return inline_statement(word, body.substr(n), label, rest, out, why);
  sv ops = trim(body.substr(n));
  bool handled = false;
  if (!directive(word, ops, out, why, handled)) return false;
  if (handled) return true;
  if (word == "ORG") return org(ops, label, why);
  return instruction(word, ops, label, out, t, why);
}

// `handled` is set at the start and cleared only at the end, when no directive matched, so each
// branch can simply return. A false result means a directive was recognised but malformed.
bool Translator::directive(sv m, sv ops, std::string& out, std::string& why, bool& handled) {
  handled = true;
  if (m == ".CODE" || m == ".DATA") {
    if (!ops.empty()) {
      why = "text after " + std::string(m);
      return false;
    }
    // Remembered across lines, because org() refuses to work while the data section is current.
    data_ = m == ".DATA";
    out = data_ ? "\t.data" : "\t.text";
    return true;
  }
  if (m == "END") {
    // Writes nothing itself; feed() turns any later lines into empty ones.
    ended_ = true;
    return true;
  }
  if (m == "EXTERN" || m == "PUBLIC") {
    std::string names;
    if (!name_list(ops, m == "EXTERN", names, why)) return false;
    out = (m == "EXTERN" ? "\t.extern\t" : "\t.globl\t") + names;
    return true;
  }
  if (m == "ALIGN") {
    if (ops != "2" && ops != "4" && ops != "8" && ops != "16") {
      why = "ALIGN needs 2, 4, 8 or 16";
      return false;
    }
    out = "\t.balign\t" + std::string(ops);
    return true;
  }
  if (m == "EVEN") {
    if (!ops.empty()) {
      why = "EVEN takes no operand";
      return false;
    }
    out = "\t.balign\t2";
    return true;
  }
  if (m == "DB") return data_db(ops, out, why);
  if (m == "DQ" || m == "DD" || m == "DW") return data_words(m, ops, out, why);
  handled = false;
  return true;
}

bool Translator::org(sv ops, sv label, std::string& why) {
  const long k = org_distance(ops);
  if (k < 0) {
    why = "ORG is only understood as ORG $-n";
    return false;
  }
  if (data_) {
    why = "ORG inside a data section";
    return false;
  }
  if (!label.empty()) {
    why = "a label on an ORG line";
    return false;
  }
  return take_back(k, why);
}

bool Translator::instruction(sv m, sv ops, sv label, std::string& out, Taken& t,
                             std::string& why) {
  if (!known_mnemonic(m)) {
    why = "unknown mnemonic '" + std::string(m) + "'";
    return false;
  }
  const bool branch = is_branch(m);
  std::vector<Operand> opnds;
  opnds.reserve(3);
  // Operands are read before any output is chosen, because the x87, AT&T and Intel writers all
  // decide by operand kind.
  for (sv s : split_operands(ops)) {
    Operand o;
    if (!operand(s, branch, o, why)) return false;
    opnds.push_back(std::move(o));
  }
  if (opnds.size() > 3) {
    why = "too many operands";
    return false;
  }
  // Includes the colon, so take_back() can cut the line to this length and leave a complete label.
  t.label_len = label.size();
  // A mnemonic in `t` is what makes feed() record the line as an instruction. The operands are
  // normalised only for mnemonics in the take-back table; without them a record still matches no
  // shape.
  t.mnem = m;
  if (may_be_taken(m)) t.ops = upper(no_blanks(ops));
  bool handled = false;
  if (!x87_register_form(m, opnds, out, why, handled)) return false;
  if (handled) return true;
  if (branch && att_branch(m, opnds, out)) return true;
  out = sized_instruction(m, opnds);
  return true;
}

// Each accepted source line adds exactly one line to buf_, even if it is blank, a comment, an ORG
// or comes after END. Line numbers in the output and in failures depend on this.
bool Translator::feed(sv raw) {
  if (failed_) return false;
  if (ended_) {
    buf_ += '\n';
    starts_.push_back(buf_.size());
    return true;
  }
  sv line = raw;
  if (!line.empty() && line.back() == '\r') line.remove_suffix(1);
  // The byte 0x1A is the old DOS end-of-file mark. Text before it on the same line is still
  // translated, and later lines come out empty.
  if (size_t e = line.find('\x1a'); e != sv::npos) {
    line = line.substr(0, e);
    ended_ = true;
  }
  // A MASM comment runs from ';' outside a quoted run to the line end.
  sv code = line;
  {
    bool q = false;
    for (size_t i = 0; i < code.size(); ++i) {
      if (code[i] == '"') q = !q;
      if (code[i] == ';' && !q) {
        code = code.substr(0, i);
        break;
      }
    }
  }
  std::string label;
  sv rest = code;
  sv word, tail;
  // Nothing is trimmed first, so a label has to begin in the first column. An indented line fails
  // this test and is treated wholly as a statement.
  if (split_ident(code, word, tail)) {
    if (!tail.empty() && tail[0] == ':') {
      label = std::string(word) + ":";
      rest = tail.substr(1);
    } else if (!has_lower(word)) {
      // A data label: "L5\tDB\t..." or a label alone on its line.
      sv t = trim(tail), dw, dtail;
      bool data = split_ident(t, dw, dtail) && (dw == "DB" || dw == "DQ" || dw == "DD" ||
                                                 dw == "DW");
      // Requiring L followed by digits keeps an unindented instruction such as RET from being
      // taken for a label.
      bool alone = t.empty() && word.size() > 1 && word[0] == 'L' &&
                   std::all_of(word.begin() + 1, word.end(), is_digit);
      if ((data && !tail.empty() && is_space(tail[0])) || alone) {
        label = std::string(word) + ":";
        rest = tail;
      }
    }
  }
  std::string out, why;
  Taken t;
  t.mnem.clear();
  if (!statement(label, rest, out, t, why)) return fail(line, why);
  if (!label.empty() || !trim(rest).empty()) nothing_ = false;
  // Must be read after statement(), because an ORG may have shortened and rewritten buf_ by then.
  const size_t at = buf_.size();
  buf_ += label;
  buf_ += out;
  // Translated instructions are recorded here. Inline assembly leaves `mnem` empty and so clears
  // the records below, which means an ORG cannot reach back across it. Lines with no output, such
  // as comments, leave the records alone.
  if (!t.mnem.empty()) {
    t.line = starts_.size() - 1;
    taken_.push_back(std::move(t));
  } else if (!trim(sv(buf_).substr(at)).empty()) {
    // A label, directive or data line: no take-back looks past it, so the
    // records before it are no longer needed.
    taken_.clear();
  }
  buf_ += '\n';
  starts_.push_back(buf_.size());
  return true;
}

std::string_view Translator::tail() const {
  // The code needs no executable stack.
  static const std::string_view kTail = "\t.section\t.note.GNU-stack,\"\",@progbits\n";
  // When no line was fed, an empty first line is written before the section directive.
  static const std::string_view kEmpty = "\n\t.section\t.note.GNU-stack,\"\",@progbits\n";
  return buf_.empty() ? kEmpty : kTail;
}

void Translator::append_text(std::string& r) const {
  r += head();
  r += buf_;
  r += tail();
}

std::string Translator::text() const {
  std::string r;
  r.reserve(buf_.size() + 64);
  append_text(r);
  return r;
}

std::vector<std::string> Translator::lines() const {
  std::vector<std::string> r;
  // The last entry of starts_ is where the next line would begin, so it has no text and is left
  // out. The head and tail of the output are not included either.
  for (size_t i = 0; i + 1 < starts_.size(); ++i) r.emplace_back(line_at(i));
  return r;
}

// The first line end settles the convention for the whole text. In "A\rB" the carriage return
// stands alone and ends lines; in "A\r\nB" only the newline does.
Lines::Lines(sv text) : text_(text) {
  const size_t end = text.find_first_of("\r\n");
  cr_ends_ = end != sv::npos && text[end] == '\r' && (end + 1 == text.size() || text[end + 1] != '\n');
}

// Gives views into the text. A last line without an end is still returned, and a final line end
// does not produce an extra empty line. In newline mode a trailing carriage return stays on the
// line, and feed() removes it.
bool Lines::next(sv& line) {
  if (pos_ >= text_.size()) return false;
  const size_t end = cr_ends_ ? text_.find_first_of("\r\n", pos_) : text_.find('\n', pos_);
  if (end == sv::npos) {
    line = text_.substr(pos_);
    pos_ = text_.size();
    return true;
  }
  line = text_.substr(pos_, end - pos_);
  pos_ = end + 1;
  // Even in carriage-return mode a "\r\n" pair counts as one line end; otherwise it would add an
  // empty line and shift the numbering.
  if (cr_ends_ && text_[end] == '\r' && pos_ < text_.size() && text_[pos_] == '\n') ++pos_;
  return true;
}

bool translate(sv src, std::string& out, Failure& failure) {
  Translator t;
  Lines lines(src);
  sv line;
  // Reading stops at END or 0x1A, so text after that is not even split into lines. On failure
  // `out` keeps its old contents, since it is cleared only after the last line has been accepted.
  while (!t.ended() && lines.next(line)) {
    if (!t.feed(line)) {
      failure = t.failure();
      return false;
    }
  }
  out.clear();
  out.reserve(src.size() + 64);
  t.append_text(out);
  return true;
}

bool translate_line(sv line, std::string& out, std::string& why) {
  // A fresh Translator knows no earlier lines, so an ORG passed here is refused: there is nothing
  // for it to take back.
  Translator t;
  if (!t.feed(line)) {
    why = t.failure().why;
    return false;
  }
  out = t.lines().empty() ? std::string() : t.lines().front();
  return true;
}

}  // namespace kobasm
