// Translation of the compiler's MASM-dialect assembly text into GNU `as`
// Intel syntax.
//
// The output keeps one line per input line (line n of the .ASM file becomes
// line n of the .s file, possibly empty), so that a diagnostic of `as` names
// the line of the original file.  Instructions taken back by "ORG $-n" turn
// into empty lines (or keep only their label).
#pragma once

#include <string>
#include <string_view>
#include <vector>

namespace kobasm {

struct Failure {
  int line = 0;          // 1-based line of the .ASM file; 0 = whole file
  std::string text;      // the line as written (without its line end)
  std::string why;       // what could not be translated
};

class Translator {
 public:
  // Feeds one line (without CR LF).  Returns false when the line cannot be
  // translated; failure() then tells why.  After a failure nothing more is
  // accepted.
  bool feed(std::string_view line);
  // True once END or the end-of-file character has been seen; later lines
  // are ignored as an assembler ignores text after END.
  bool ended() const { return ended_; }
  const Failure& failure() const { return failure_; }
  // The translated lines, one per line fed (the first one carries the
  // syntax switch).
  std::string text() const;
  const std::vector<std::string>& lines() const { return out_; }

 private:
  struct Taken {           // what ORG may take back from an output line
    bool instr = false;    // the line holds one compiler instruction
    std::string label;     // label defined on the same line ("L5:")
    std::string mnem;      // upper-case mnemonic as written
    std::string ops;       // operands, upper case, without blanks
  };
  bool fail(std::string_view line, std::string why);
  bool statement(std::string_view line, std::string_view label,
                 std::string_view rest, std::string& out, Taken& t,
                 std::string& why);
  bool take_back(long n, std::string& why);

  std::vector<std::string> out_;
  std::vector<Taken> taken_;
  Failure failure_;
  bool failed_ = false;
  bool ended_ = false;
  bool data_ = false;      // inside a .DATA section
};

// The fixed instruction sequences after which the compiler writes
// "ORG $-n", with the encoded size of each instruction ("SETcc AL" stands for
// every condition).  ORG takes back exactly these and nothing else.
struct TakeBack {
  long n;
  int count;
  const char* shape[3];
  int sizes[3];
  const char* text;
};
const std::vector<TakeBack>& take_backs();

// Translates a whole .ASM text (CR LF or LF line ends, ended by character 26
// or END or the end of the text).  On success fills `out` and returns true.
bool translate(std::string_view src, std::string& out, Failure& failure);

// Translates one operand-bearing instruction or directive line alone, for
// tests and diagnostics: returns the GNU text or sets `why`.
bool translate_line(std::string_view line, std::string& out, std::string& why);

}  // namespace kobasm
