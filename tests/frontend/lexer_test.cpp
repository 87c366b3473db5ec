// The lexer, fed from real source files through device 3: every token form,
// the reserved-word codes, the constant notations and their errors.
#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <string>
#include <vector>

#include "harness.h"
#include "kobart.h"
#include "parts.h"

namespace {

using fe::real_text;

// What one source text gives: each token in the short text form that word, sym and num below also
// build, and the report numbers picked out of the console text. Comparing strings lets a failed
// test show the tokens readably.
struct Lexed {
  std::vector<std::string> tokens;  // up to, not including, the end token
  std::vector<long> errors;
  std::vector<long> warnings;
};

// Sets up a reader on the text and calls next_token until the end token. With condition false the
// lexer starts with cond_flag 0 instead of -1.
Lexed lex(const std::string& text, bool case_sensitive = false, bool condition = true) {
  fe::Source src(text, case_sensitive);
  src.c.lex.cond_flag = condition ? -1 : 0;
  Lexed result;
  // The capture starts after the source is set up, so the text searched below is what was printed
  // while tokens were read.
  fe::ConsoleCapture console;
  // The limit keeps a lexer that never reaches the end token from hanging the test. A source of
  // more than 1000 tokens would be cut short without notice.
  for (int guard = 0; guard < 1000; ++guard) {
    kob::next_token(src.c);
    if (src.c.lex.tok_class == 0 && src.c.lex.tok_code == kob::T_EOF) break;
    result.tokens.push_back(fe::token_text(src.c));
  }
  std::string out = console.text();
  result.errors = fe::errors_in(out);
  result.warnings = fe::warnings_in(out);
  return result;
}

// Word codes have 16 bits, so four hex digits with leading zeros show them in full: ';' is "W
// 003B".
std::string word(int64_t code) {
  char text[16];
  std::snprintf(text, sizeof text, "W %04llX", static_cast<unsigned long long>(code));
  return text;
}
// Where char is signed, a character from 128 up would widen to a negative number and print as a
// long run of F digits; the cast keeps it between 128 and 255.
std::string sym(char ch) { return word(static_cast<unsigned char>(ch)); }
std::string num(int64_t v) { return "I " + std::to_string(v); }

// ---- reserved words: the three-letter hash against the known codes ----------

struct WordCase {
  const char* letters;
  int64_t code;
};

// Some of these words share their code with an operator: get gives T_GET, as := does in the
// operator table, and ge and le match >= and <=. A change to such a code changes both spellings.
TEST(LexerWords, EveryReservedWordHasItsCode) {
  const WordCase table[] = {
      {"int", kob::W_INT},       {"real", kob::W_REAL},     {"char", kob::W_CHAR},
      {"addr", kob::W_ADDR},     {"cod", kob::W_COD},       {"define", kob::W_DEFINE},
      {"ext", kob::W_EXT},       {"eproc", kob::W_EPROC},   {"efu", kob::W_EFU},
      {"fproc", kob::W_FPROC},   {"ffu", kob::W_FFU},       {"proc", kob::W_PROC},
      {"func", kob::W_FUNC},     {"public", kob::W_PUBLIC}, {"begin", kob::W_BEGIN},
      {"end", kob::W_END},       {"if", kob::W_IF},         {"then", kob::W_THEN},
      {"else", kob::W_ELSE},     {"case", kob::W_CASE},     {"of", kob::W_OF},
      {"other", kob::W_OTHER},   {"while", kob::W_WHILE},   {"do", kob::W_DO},
      {"repeat", kob::W_REPEAT}, {"until", kob::W_UNTIL},   {"for", kob::W_FOR},
      {"to", kob::W_TO},         {"downto", kob::W_DOWNTO}, {"loop", kob::W_LOOP},
      {"quit", kob::W_QUIT},     {"exit", kob::W_EXIT},     {"return", kob::W_RETURN},
      {"port", kob::W_PORT},     {"abs", kob::W_ABS},       {"fix", kob::W_FIX},
      {"float", kob::W_FLOAT},   {"rem", kob::W_REM},       {"sq", kob::W_SQ},
      {"sqrt", kob::W_SQRT},     {"swap", kob::W_SWAP},     {"not", kob::W_NOT},
      {"and", kob::W_AND},       {"or", kob::W_OR},         {"xor", kob::W_XOR},
      {"lsl", kob::T_LSL},       {"asr", kob::T_ASR},       {"ge", kob::T_GE},
      {"le", kob::T_LE},         {"get", kob::T_GET},
  };
  for (const WordCase& w : table) {
    // Each word is followed by a blank: a two-letter word's second letter
    // is followed by no third letter.
    Lexed got = lex(std::string(w.letters) + " ");
    // The next line reads tokens[0], so an empty result must end the test here.
    ASSERT_EQ(got.tokens.size(), 1u) << w.letters;
    EXPECT_EQ(got.tokens[0], word(w.code)) << w.letters;
    EXPECT_TRUE(got.errors.empty()) << w.letters;
  }
}

TEST(LexerWords, CodeIsTheHashOfTheFirstThreeLetters) {
  // h = c1; h = h<<5 ^ c2; h = h<<5 ^ c3; low 16 bits, checked here against
  // an independent computation for words that are no reserved word.
  const char* words[] = {"zzz", "qqqqq", "xyz", "abc", "mmmm"};
  // Each word has at least three letters, so w[2] is always a letter and not the closing zero.
  for (const char* w : words) {
    int64_t h = w[0];
    h = (h << 5) ^ w[1];
    h = (h << 5) ^ w[2];
    // For "abc": 0x61 shifted and combined with 0x62 gives 0xC42; shifted again and combined with
    // 0x63 it gives 0x18823. The mask leaves 0x8823, so the token reads "W 8823".
    h &= 0xFFFF;
    Lexed got = lex(std::string(w) + " ");
    ASSERT_EQ(got.tokens.size(), 1u) << w;
    EXPECT_EQ(got.tokens[0], word(h)) << w;
  }
}

// ---- tables of sources and the tokens they give ------------------------------

struct LexCase {
  // Shown when a row fails, as the only sign of which row it was.
  const char* name;
  std::string source;
  std::vector<std::string> tokens;
  std::vector<long> errors;
  std::vector<long> warnings;
};

// The two flags hold for the whole table, so rows that need another setting go into a table of
// their own. Mismatches do not stop the loop; the remaining rows still run.
void check(const std::vector<LexCase>& cases, bool case_sensitive = false, bool condition = true) {
  for (const LexCase& t : cases) {
    Lexed got = lex(t.source, case_sensitive, condition);
    EXPECT_EQ(got.tokens, t.tokens) << t.name;
    EXPECT_EQ(got.errors, t.errors) << t.name;
    EXPECT_EQ(got.warnings, t.warnings) << t.name;
  }
}

// Lower-case letters make a word and only the first three count, so beg and beginning are both
// begin, and truth reads as true. A capital or an underscore starts a name instead, which is
// folded to capitals and cut to 16 characters.
TEST(LexerTokens, WordsAndNames) {
  // A one-letter word takes the next character into its code, whatever it is. For "x;" that is
  // 0x78 shifted left by 5, 0xF00, combined with 0x3B: 0xF3B, and no separate ';' token follows.
  int64_t x_semicolon = ((int64_t{'x'} << 5) ^ ';') & 0xFFFF;
  check({
      {"begin forms", "begin beg beginning", {word(kob::W_BEGIN), word(kob::W_BEGIN), word(kob::W_BEGIN)}, {}, {}},
      {"capital starts a name", "Begin", {"N BEGIN"}, {}, {}},
      {"word then digit", "end2", {word(kob::W_END), num(2)}, {}, {}},
      {"word then name", "endX", {word(kob::W_END), "N X"}, {}, {}},
      {"single letter swallows next", "x;", {word(x_semicolon)}, {}, {}},
      {"do(", "do(", {word(kob::W_DO), sym('(')}, {}, {}},
      {"to(", "to(", {word(kob::W_TO), sym('(')}, {}, {}},
      {"do blank", "do X", {word(kob::W_DO), "N X"}, {}, {}},
      {"true and false", "true false truth", {num(-1), num(0), num(-1)}, {}, {}},
      {"underscore name", "_1 _A_", {"N _1", "N _A_"}, {}, {}},
      {"seventeen characters", "NAMEWITHSEVENTEEN NAMEWITHSEVENTEEX",
       {"N NAMEWITHSEVENTEE", "N NAMEWITHSEVENTEE"}, {}, {}},
      {"folded case", "Counter COUNTER", {"N COUNTER", "N COUNTER"}, {}, {}},
      {"digits in names", "A1B2", {"N A1B2"}, {}, {}},
  });
}

TEST(LexerTokens, CaseSensitiveNames) {
  check({
      {"two names", "Counter COUNTER", {"N Counter", "N COUNTER"}, {}, {}},
      {"words stay words", "begin", {word(kob::W_BEGIN)}, {}, {}},
  }, true);
}

// The sum runs over all 16 places of the stored name, the blanks after it too, and after folding b
// to B. Here 65 + 66 + 95 + 57 + 12 * 32 = 667, and the low 8 bits give 155.
TEST(LexerTokens, NameHashIsTheByteSumOfTheBlankPaddedName) {
  fe::Source src("Ab_9 ");
  kob::next_token(src.c);
  int64_t sum = 'A' + 'B' + '_' + '9' + 12 * ' ';
  EXPECT_EQ(src.c.lex.name_hash, sum & 255);
}

// A decimal number that grows too large ends before the digit that does not fit, and that digit
// starts the next token: 9223372036854775809 gives 922337203685477580, error 6, then 9. Exactly
// 2^63 is let through and reads as the smallest integer. Hex and binary take all their digits and
// keep the low 64 bits, so "%1" and 64 zeros gives 0 with error 6. Leading zeros do not count as
// too many digits.
TEST(LexerTokens, IntegerNotations) {
  check({
      {"underscores", "1_000", {num(1000)}, {}, {}},
      {"hex", "$FF_FF $ff $0", {num(65535), num(255), num(0)}, {}, {}},
      {"binary", "%1010 %0", {num(10), num(0)}, {}, {}},
      {"largest", "9223372036854775807", {num(std::numeric_limits<int64_t>::max())}, {}, {}},
      {"two to the 63", "9223372036854775808", {num(std::numeric_limits<int64_t>::min())}, {}, {}},
      {"one more", "9223372036854775809", {num(922337203685477580), num(9)}, {6}, {}},
      {"longer", "10000000000000000000", {num(1000000000000000000), num(0)}, {6}, {}},
      // After 2^63 the accumulated value reads negative; the test must still
      // see that it is too large.
      {"twenty digits past 2^63", "92233720368547758080",
       {num(std::numeric_limits<int64_t>::min()), num(0)}, {6}, {}},
      {"hex sixteen digits", "$FFFFFFFFFFFFFFFF", {num(-1)}, {}, {}},
      {"hex seventeen digits", "$1FFFFFFFFFFFFFFFF", {num(-1)}, {6}, {}},
      {"hex leading zeros", "$00000000000000000001", {num(1)}, {}, {}},
      {"binary 64 digits", "%" + std::string(64, '1'), {num(-1)}, {}, {}},
      {"binary 65 digits", "%1" + std::string(64, '0'), {num(0)}, {6}, {}},
      {"no hex digit", "$G", {num(0), "N G"}, {31}, {}},
      {"no binary digit", "%2", {num(0), num(2)}, {31}, {}},
      {"character", "^A ^^ ^\\", {num(65), num(94), num(92)}, {}, {}},
      {"control character", "^\t", {num(9)}, {}, {3}},
      {"delete", std::string("^") + char(127), {num(127)}, {}, {3}},
  });
}

// Text after "con 0;" is skipped up to "con 1;", but the lexer still reads its tokens. Only the
// error for an integer that is too large is held back there. The last row shows that it returns:
// twenty nines split into eighteen and two, with error 6.
TEST(LexerTokens, OverflowIsSilentOnlyInSkippedText) {
  check({
      {"decimal, hex, binary", "con 0; 99999999999999999999 $1FFFFFFFFFFFFFFFF %1" + std::string(64, '0') + " con 1; X",
       {"N X"}, {}, {}},
      {"exponent still reported", "con 0; 1E400 con 1; X", {"N X"}, {6}, {}},
      {"missing digit still reported", "con 0; $ con 1; X", {"N X"}, {31}, {}},
      {"bad shift still reported", "con 0; A->2 con 1; X", {"N X"}, {38}, {}},
      {"control character still reported", "con 0; ^\t con 1; X", {"N X"}, {}, {3}},
      {"reported again after", "con 0; con 1; 99999999999999999999", {num(999999999999999999), num(99)}, {6}, {}},
  });
}

// A point or an exponent makes a number real, and digits may be missing on either side of the
// point, or on both. An exponent without digits is error 31 but keeps the value read so far, so
// "1E" is 1.0.
TEST(LexerTokens, RealNotations) {
  check({
      {"no integer part", ".5", {real_text(0.5)}, {}, {}},
      {"no fraction", "5.", {real_text(5.0)}, {}, {}},
      {"exponent after a bare point", "5.E2", {real_text(500.0)}, {}, {}},
      {"exponent makes a real", "2E2", {real_text(200.0)}, {}, {}},
      {"lower-case e", "2e2", {real_text(200.0)}, {}, {}},
      {"negative exponent", "2.5E-1", {real_text(0.25)}, {}, {}},
      {"plus sign", "3E+1", {real_text(30.0)}, {}, {}},
      {"lone point", ".", {real_text(0.0)}, {}, {}},
      {"underscores", "1_0.2_5", {real_text(10.25)}, {}, {}},
      {"too large", "1E400", {real_text(HUGE_VAL)}, {6}, {}},
      {"no exponent digit", "1E", {real_text(1.0)}, {31}, {}},
      // Extended intermediate precision gives the nearest double here, where
      // plain double steps would not.
      {"fifteen hundredths", "0.15", {real_text(0.15)}, {}, {}},
  });
}

TEST(LexerTokens, DecimalIntegersAlsoSetTheRealValue) {
  fe::Source src("12");
  kob::next_token(src.c);
  EXPECT_EQ(src.c.lex.tok_class, 2);
  EXPECT_EQ(src.c.lex.tok_real, 12.0);
  fe::Source hex("$10");
  // A value that neither 16 nor 0 could be mistaken for, set beforehand so that any write to
  // tok_real by the hex notation would show.
  hex.c.lex.tok_real = 7.5;
  kob::next_token(hex.c);
  EXPECT_EQ(hex.c.lex.tok_int, 16);
  EXPECT_EQ(hex.c.lex.tok_real, 7.5);  // other notations leave it alone
}

// := gives the same token as the word get, but only when the two characters touch. "->" is valid
// only with a second '>': in "A->2" the 2 is taken in its place, so the shift token comes with
// error 38 and no number follows.
TEST(LexerTokens, Operators) {
  check({
      {"assignment forms", "X:=1 X get 1 X := 1",
       {"N X", word(kob::T_GET), num(1), "N X", word(kob::T_GET), num(1), "N X", word(kob::T_GET), num(1)}, {}, {}},
      {"separated colon", "X : = 1", {"N X", sym(':'), sym('='), num(1)}, {}, {}},
      {"comparisons", ">= <= << >>", {word(kob::T_GE), word(kob::T_LE), word(kob::T_LSL), word(kob::T_LSR)}, {}, {}},
      {"not pairs", "<> == =<", {sym('<'), sym('>'), sym('='), sym('='), sym('='), sym('<')}, {}, {}},
      {"shift", "A->>2", {"N A", word(kob::T_ASR), num(2)}, {}, {}},
      {"bad shift consumes", "A->2", {"N A", word(kob::T_ASR)}, {38}, {}},
      {"minus", "A-2", {"N A", sym('-'), num(2)}, {}, {}},
      {"string start", "\"", {word(34)}, {}, {}},
      {"high character", std::string(1, char(200)) + " ", {word(200)}, {}, {}},
  });
}

// One backslash opens a comment that ends at the next backslash or at the line end; two run to the
// line end whatever follows. Either kind separates tokens, so A\x\B is two names and not AB. After
// '^' a backslash is a plain character.
TEST(LexerTokens, Comments) {
  check({
      {"bracketed", "A\\ comment \\B", {"N A", "N B"}, {}, {}},
      {"bracketed reads as a blank", "A\\x\\B", {"N A", "N B"}, {}, {}},
      {"left open ends at the line end", "A \\ open\r\nB", {"N A", "N B"}, {}, {}},
      {"to the end of the line", "A \\\\ rest \\ B\r\nC", {"N A", "N C"}, {}, {}},
      {"to the end of the file", "A \\\\ rest", {"N A"}, {}, {}},
      {"character constant sees a backslash", "^\\X", {num(92), "N X"}, {}, {}},
  });
}

TEST(LexerTokens, LineEndsWithOrWithoutCarriageReturn) {
  const std::string lines[] = {
      "int A, B;\nbegin A:= 1; \\\\ note\n B:= $FF \\c\\ end\n",
      "proc P;\n\n  X(1.5E1)\n^\n",  // a character constant of the line end
  };
  for (const std::string& lf : lines) {
    std::string crlf;
    for (char ch : lf) {
      // The sources hold no carriage return of their own, so each line end gets exactly one and
      // the two texts differ in nothing else.
      if (ch == '\n') crlf += '\r';
      crlf += ch;
    }
    Lexed a = lex(lf);
    Lexed b = lex(crlf);
    EXPECT_EQ(a.tokens, b.tokens) << lf;
    EXPECT_EQ(a.errors, b.errors) << lf;
    EXPECT_EQ(a.warnings, b.warnings) << lf;
    // Two empty results would also be equal, so this makes sure that something was compared.
    EXPECT_FALSE(a.tokens.empty());
  }
}

// Callers depend on this: lex and the probe's main loop stop on the end token, and a caller that
// asks once more must get it again.
TEST(LexerTokens, EndTokenRepeatsWithoutReading) {
  fe::Source src("A");
  kob::next_token(src.c);
  for (int i = 0; i < 3; ++i) {
    kob::next_token(src.c);
    EXPECT_EQ(src.c.lex.tok_class, 0);
    EXPECT_EQ(src.c.lex.tok_code, kob::T_EOF);
  }
}

TEST(LexerTokens, IncludeWordAtTheEndOfTheFileEnds) {
  // Inside a constant expression a read past the end is not fatal; the
  // directive must still end.
  fe::Source src("A include");
  fe::ConsoleCapture console;
  rt::set_trap_mask(0);
  kob::next_token(src.c);
  kob::next_token(src.c);
  // The mask is set by a call that takes no context, so it goes back to 0xFFFF before the checks
  // and does not stay 0 for later tests.
  rt::set_trap_mask(0xFFFF);
  rt::take_error();
  EXPECT_EQ(src.c.lex.tok_class, 0);
  EXPECT_EQ(src.c.lex.tok_code, kob::T_EOF);
  EXPECT_EQ(fe::errors_in(console.text()), (std::vector<long>{61, 70}));
}

}  // namespace

// Where each token starts, for diagnostics: line and column (bytes, a tab is
// one) in its file, through comments, both kinds of line end, and an
// included file, after which the including file's count goes on.
TEST(LexerPositions, EveryTokenKnowsItsFileLineAndColumn) {
  // Declared before src and so destroyed after it: the folder with the included file outlasts the
  // reader that opens it.
  fe::TempDir inc;
  inc.write("inc.kob", "\n  Inner;\r\n");
  std::string text = "A \\ comment \\ B\n\tC:= 1\r\n\\\\ whole line\n  include " +
                     inc.file("inc.kob") + "; D\nend";
  fe::Source src(text);
  // The last argument is the length of the name, 8 for "main.kob". File 0 is the main source; the
  // included file gets number 1.
  kob::set_file_name(src.c, 0, "main.kob", 8);
  struct Want {
    const char* token;
    // The file number is compared with include_depth, which works here because there is one
    // include, one level deep: it is 1 for Inner and ';' and 0 again from D on.
    int64_t file, line, col;
  } want[] = {
      {"N A", 0, 1, 1}, {"N B", 0, 1, 15}, {"N C", 0, 2, 2}, {"W 90D4", 0, 2, 3},
      {"I 1", 0, 2, 6}, {"N INNER", 1, 2, 3}, {"W 003B", 1, 2, 8},
      // "  include PATH; D": the name from column 11, then ';', a blank, D
      {"N D", 0, 4, static_cast<int64_t>(13 + inc.file("inc.kob").size())},
      {"W 99A4", 0, 5, 1},
  };
  fe::ConsoleCapture console;
  // The rows must stand in source order, since each turn reads one more token. W 90D4 is :=, W
  // 003B is ';' and W 99A4 is end.
  for (const Want& w : want) {
    kob::next_token(src.c);
    EXPECT_EQ(fe::token_text(src.c), w.token);
    EXPECT_EQ(src.c.rd.include_depth, w.file) << w.token;
    EXPECT_EQ(src.c.lex.tok_line, w.line) << w.token;
    EXPECT_EQ(src.c.lex.tok_col, w.col) << w.token;
  }
  kob::next_token(src.c);
  EXPECT_TRUE(kob::tok_is(src.c, kob::T_EOF));
  EXPECT_STREQ(src.c.rd.file_name[0], "main.kob");
  // The included file ended long before this point, yet its name is still in place, so a later
  // message can use it.
  EXPECT_EQ(std::string(src.c.rd.file_name[1]), inc.file("inc.kob"));
}
