// Numbered error and warning reports, and the report of names that were
// declared but never used.
//
// Every report goes to the console (device 0) and waits for a one-character
// answer from a freshly opened line of console input.  The texts are the
// compiler's fixed vocabulary; a '*' inside one stands for the phrase
// " EXPECTED BUT NOT FOUND".
#include <unistd.h>

#include <cstdint>
#include <cstdio>
#include <cstring>

#include "kobart.h"
#include "parts.h"

namespace kob {
namespace {

const char* const kErrorText[76] = {
    "INTERNAL ERROR",                              // 0
    "TOO MANY VARIABLES",                          // 1
    "TOO MANY REAL CONSTANT NAMES",                // 2
    "TOO MANY NAMES",                              // 3
    "TOO MANY 'QUITS'",                            // 4
    "TOO MANY STATIC LEVELS",                      // 5
    "NUMBER OUT OF RANGE",                         // 6
    "NUMBER OUT OF RANGE",                         // 7
    "?", "?",                                      // 8, 9
    "UNDECLARED NAME",                             // 10
    "NAME ALREADY DECLARED",                       // 11
    "?", "?", "?", "?", "?", "?", "?", "?",        // 12-19
    "ILLEGAL START OF A STATEMENT",                // 20
    "\":=\"*",                                     // 21
    "'THEN'*",                                     // 22
    "'DO'*",                                       // 23
    "'TO' OR 'DOWNTO'*",                           // 24
    "?",                                           // 25
    "ILLEGAL FACTOR",                              // 26
    "STATEMENT STARTING WITH A CONSTANT",          // 27
    "'UNTIL'*",                                    // 28
    "'OTHER'*",                                    // 29
    "'ELSE'*",                                     // 30
    "DIGIT*",                                      // 31
    "?",                                           // 32
    "INTEGER VARIABLE*",                           // 33
    "?", "?", "?",                                 // 34-36
    "REAL VALUE*",                                 // 37
    "\">\"*",                                      // 38
    "\"(\"*",                                      // 39
    "\"=\"*",                                      // 40
    "\";\"*",                                      // 41
    "CONSTANT*",                                   // 42
    "VARIABLE*",                                   // 43
    "\")\"*",                                      // 44
    "NAME*",                                       // 45
    "MIXED MODE",                                  // 46
    "INTEGER*",                                    // 47
    "'OF'*",                                       // 48
    "\":\"*",                                      // 49
    "\"]\"*",                                      // 50
    "NO ARGUMENTS DECLARED",                       // 51
    "STATEMENT STARTING WITH 'ELSE'",              // 52
    "STATEMENT STARTING WITH 'OTHER'",             // 53
    "ILLEGAL INTRINSIC CALL",                      // 54
    "\"}\"*",                                      // 55
    "?", "?", "?", "?",                            // 56-59
    "'QUIT' NOT IN A 'LOOP'",                      // 60
    "EOF*",                                        // 61
    "EOF INSIDE A BLOCK",                          // 62
    "EOF INSIDE A STRING",                         // 63
    "?",                                           // 64
    "'FPROC' & ITS 'PROC' NOT AT SAME LEVEL",      // 65
    "'FPROC' REFERENCE NOT FOUND",                 // 66
    "'PROC' OR 'FUNC'*",                           // 67
    "'EPROC'S AND 'PUBLIC'S MUST BE GLOBAL",       // 68
    "'INCLUDE'S NESTED TOO DEEP",                  // 69
    "BAD FILE SPEC",                               // 70
    "FILE NOT FOUND",                              // 71
    "'INT', 'REAL', 'CHAR' or 'ADDR'*",            // 72
    "DIVIDE BY ZERO",                              // 73
    "MATH ERROR IN A CONSTANT EXPRESSION",         // 74
    "EXPRESSION MUST BE ENCLOSED IN PARENTHESES",  // 75
};

const char* const kWarningText[11] = {
    "?",                                       // 0
    "LOCAL NAME SAME AS MORE-GLOBAL NAME",     // 1
    "ROUNDING ERRORS MAKE EQUALITY UNLIKELY",  // 2
    "CONTROL CHARACTER",                       // 3
    "USE 'OTHER' INSTEAD OF 'ELSE'",           // 4
    "COMMAS MISSING IN 'DEFINE'",              // 5
    "?",                                       // 6
    "DOUBLED UNARY OPERATOR: ++, --, OR ~~",   // 7
    "DEFINED BUT NOT USED",                    // 8
    "'ADDR' OF 'FOR' LOOP CONTROL VARIABLE",   // 9
    "NUMBER OF SUBSCRIPTS",                    // 10
};

// A number outside a table prints as an entry without a message, so a
// caller's mistake can never index past the table.
const char* message(const char* const* table, int64_t size, int64_t n) {
  return (n >= 0 && n < size) ? table[n] : "?";
}

void write_message(const char* text) {
  for (const char* p = text; *p != 0; ++p) {
    if (*p == '*')
      rt::textz(kConsole, " EXPECTED BUT NOT FOUND");
    else
      rt::chout(kConsole, static_cast<unsigned char>(*p));
  }
  rt::crlf(kConsole);
}

// Editors read reports in the form compilers write them:
//   FILE:LINE:COLUMN: error: TEXT [error N]
// one line on standard error, placed at the start of the current token, with
// '*' expanded as on the console; `extra` (may be null) follows the text.
// The number goes last, in brackets as gcc tags its warnings, because the
// usual patterns for compiler output (Vim's errorformat, VS Code's $gcc)
// want the word error or warning followed directly by ':'.
// Written with one system call, so the line is never split by other output.
void write_gcc_line(const Ctx& c, const char* kind, int64_t n, const char* text,
                    const char* extra) {
  if (!c.drv.gcc_diagnostics) return;
  constexpr size_t kLineMax = kFileNameLen + 1024;
  char line[kLineMax];
  size_t len = 0;
  auto put = [&](const char* s) {
    for (; *s != 0 && len < kLineMax - 1; ++s) line[len++] = *s;
  };
  int64_t file = c.rd.include_depth;
  const char* name = (file >= 0 && file <= kMaxIncludes) ? c.rd.file_name[file] : "";
  put(name[0] != 0 ? name : "(source)");
  char numbers[96];
  std::snprintf(numbers, sizeof numbers, ":%lld:%lld: %s: ",
                static_cast<long long>(c.lex.tok_line > 0 ? c.lex.tok_line : 1),
                static_cast<long long>(c.lex.tok_col > 0 ? c.lex.tok_col : 1), kind);
  put(numbers);
  for (const char* p = text; *p != 0; ++p) {
    if (*p == '*') {
      put(" EXPECTED BUT NOT FOUND");
    } else {
      char one[2] = {*p, 0};
      put(one);
    }
  }
  if (extra != nullptr) put(extra);
  std::snprintf(numbers, sizeof numbers, " [%s %lld]", kind, static_cast<long long>(n));
  put(numbers);
  line[len++] = '\n';
  for (size_t done = 0; done < len;) {
    ssize_t w = ::write(2, line + done, len - done);
    if (w <= 0) break;
    done += static_cast<size_t>(w);
  }
}

// The ring buffer of the listing device holds the source text read most
// recently; showing it tells the user where the fault is.
void show_recent_source(const Ctx& c) {
  if (c.drv.list_dev != kRingDevice) return;
  // Taken in one call and written as a block: a program full of faults
  // shows these up to 255 characters at every one of them.
  uint8_t recent[256];
  const int64_t n = rt::ring_recent(recent);
  rt::write_block(kConsole, recent, n);
  rt::crlf(kConsole);
}

// The answer is the first character of a fresh line typed at the console.
bool answer_is_no() {
  rt::open_in(kConsole);
  int64_t ch = rt::chin(kConsole);
  return ch == 'N' || ch == 'n';
}

[[noreturn]] void stop_on_no(Ctx& c) {
  rt::close_dev(c.drv.list_dev);
  end_run(c, 1);
}

// Adds symbol i's name (without its blanks) to a list of names; a list that
// is full ends in "..." and takes no more.
void add_name(char* list, size_t& len, size_t size, const Ctx& c, int64_t i, bool first) {
  if (len >= 3 && std::memcmp(list + len - 3, "...", 3) == 0) return;
  if (len + kNameLen + 5 > size) {
    std::memcpy(list + len, "...", 4);
    len += 3;
    return;
  }
  if (!first) list[len++] = ' ';
  for (int k = 0; k < kNameLen; ++k) {
    uint8_t ch = c.sym.name[k * kMaxSymbols + i];
    if (ch == ' ') break;
    list[len++] = static_cast<char>(ch);
  }
  list[len] = 0;
}

void ruler() {
  for (int i = 0; i < 79; ++i) rt::chout(kConsole, '*');
  rt::crlf(kConsole);
}

}  // namespace

void report_error(Ctx& c, int64_t n) {
  write_gcc_line(c, "error", n, message(kErrorText, 76, n), nullptr);
  show_recent_source(c);
  rt::chout(kConsole, 7);
  rt::chout(kConsole, 10);
  rt::crlf(kConsole);
  rt::textz(kConsole, "***** ERROR NO. ");
  rt::intout(kConsole, n);
  rt::textz(kConsole, " *****");
  rt::crlf(kConsole);
  write_message(message(kErrorText, 76, n));
  rt::textz(kConsole, "ATTEMPT TO CONTINUE (Y/N)? ");
  if (answer_is_no()) stop_on_no(c);
  // Parsing goes on to find further faults, but the assembly text is no
  // longer trustworthy, so none of it is written from here on.
  c.drv.out_dev = kNullDevice;
  c.drv.error_count += 1;
}

namespace {

void warn(Ctx& c, int64_t n, const char* extra) {
  if (!c.drv.opt_warnings) return;
  write_gcc_line(c, "warning", n, message(kWarningText, 11, n), extra);
  show_recent_source(c);
  rt::chout(kConsole, 10);
  rt::textz(kConsole, "\r\n***** WARNING NO. ");
  rt::intout(kConsole, n);
  rt::textz(kConsole, " *****\r\n");
  write_message(message(kWarningText, 11, n));
  rt::textz(kConsole, "CONTINUE (Y/N)? ");
  if (answer_is_no()) stop_on_no(c);
}

}  // namespace

void report_warning(Ctx& c, int64_t n) { warn(c, n, nullptr); }

[[noreturn]] void report_fatal(Ctx& c, int64_t n) {
  // Nothing is left to read after these faults, whatever the answer.
  report_error(c, n);
  rt::close_dev(c.drv.list_dev);
  end_run(c, 1);
}

void not_used_report(Ctx& c, int64_t first) {
  if (!c.drv.opt_warnings) return;
  if (first < 0) first = 0;
  int64_t top = c.sym.count;
  if (top > kMaxSymbols) top = kMaxSymbols;
  int64_t count = 0;
  // For the diagnostics line: ": " and the names, as many as fit.
  char names[512] = ": ";
  size_t names_len = 2;
  for (int64_t i = top - 1; i >= first; --i) {
    if ((c.sym.flags[i] & 0x0F) != 0) continue;
    if (c.drv.gcc_diagnostics) add_name(names, names_len, sizeof names, c, i, count == 0);
    if (count == 0) {
      rt::crlf(kConsole);
      ruler();
    }
    for (int k = 0; k < kNameLen; ++k) rt::chout(kConsole, c.sym.name[k * kMaxSymbols + i]);
    rt::textz(kConsole, "  ");
    ++count;
    if (count % 4 == 3) rt::crlf(kConsole);
  }
  if (count == 0) return;
  if (count % 4 != 3) rt::crlf(kConsole);
  ruler();
  warn(c, 8, c.drv.gcc_diagnostics ? names : nullptr);
}

}  // namespace kob
