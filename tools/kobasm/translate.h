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
  // True while no line fed has held anything but blanks and comments.
  bool nothing() const { return nothing_; }
  // The translated lines, one per line fed (the first one carries the
  // syntax switch).
  std::string text() const;
  std::vector<std::string> lines() const;
  // Appends text() to `out` (no copy of the whole text on the way).
  void append_text(std::string& out) const;
  // text() in three parts, for writing it while lines are still fed: the
  // head, then body() (which only grows at its end beyond settled(), the
  // length that no later ORG can change any more), then the tail.
  static std::string_view head() { return ".intel_syntax noprefix;"; }
  std::string_view body() const { return buf_; }
  size_t settled() const { return taken_.empty() ? buf_.size() : starts_[taken_.front().line]; }
  std::string_view tail() const;

 private:
  // What ORG may take back: one record per compiler instruction line, in
  // line order.  Only instructions that can belong to a take-back sequence
  // keep their operands; for the others the mnemonic alone already rules a
  // match out.
  struct Taken {
    size_t line = 0;       // index of the output line
    bool live = true;      // false once taken back
    size_t label_len = 0;  // length of "L5:" at the start of the line, if any
    std::string mnem;      // upper-case mnemonic as written
    std::string ops;       // operands, upper case, without blanks
  };
  bool fail(std::string_view line, std::string why);
  // One statement (the line without its label and comment) in GNU
  // syntax; `t` records an instruction that ORG may take back.
  bool statement(std::string_view label, std::string_view rest, std::string& out, Taken& t,
                 std::string& why);
  // .CODE, .DATA, END, EXTERN, PUBLIC, ALIGN, EVEN and the data lines;
  // `handled` is false for any other word.
  bool directive(std::string_view m, std::string_view ops, std::string& out, std::string& why,
                 bool& handled);
  // ORG $-n: takes back the instructions of a known sequence.
  bool org(std::string_view ops, std::string_view label, std::string& why);
  bool instruction(std::string_view m, std::string_view ops, std::string_view label,
                   std::string& out, Taken& t, std::string& why);
  bool take_back(long n, std::string& why);
  std::string_view line_at(size_t i) const {
    return std::string_view(buf_).substr(starts_[i], starts_[i + 1] - starts_[i] - 1);
  }

  // All output lines, each ended by '\n', in one buffer; starts_ holds the
  // offset of every line and one past the end.
  std::string buf_;
  std::vector<size_t> starts_{0};
  std::vector<Taken> taken_;
  Failure failure_;
  bool failed_ = false;
  bool ended_ = false;
  bool data_ = false;      // inside a .DATA section
  bool nothing_ = true;    // no statement, label or directive seen yet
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

// The lines of a .ASM text.  The compiler ends its lines with CR LF, and LF
// alone reads the same way (the CR before an LF stays on the line, where
// Translator::feed drops it).  A text whose first line ends in a CR alone
// was converted to the old CR-only convention: there CR, LF and CR LF all
// end a line.  Only the first line end decides, so a lone CR that the
// compiler copied into one of its lines (a source line under /D) does not
// split that line.
class Lines {
 public:
  explicit Lines(std::string_view text);
  // The next line without its line end; false when the text is used up.
  bool next(std::string_view& line);

 private:
  std::string_view text_;
  size_t pos_ = 0;
  bool cr_ends_ = false;
};

// Translates a whole .ASM text (line ends as Lines reads them, ended by
// character 26 or END or the end of the text).  On success fills `out` and
// returns true.
bool translate(std::string_view src, std::string& out, Failure& failure);

// Translates one operand-bearing instruction or directive line alone, for
// tests and diagnostics: returns the GNU text or sets `why`.
bool translate_line(std::string_view line, std::string& out, std::string& why);

}  // namespace kobasm
