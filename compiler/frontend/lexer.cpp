// The lexer: one token per call, with one character of look-ahead in the
// shared current character.  Reserved words are known only by the hash of
// their first three letters; the parsers compare that code.
#include <cstdint>

#include "kobart.h"
#include "directives.h"
#include "parts.h"

namespace kob {
namespace {

bool is_digit(int64_t ch) { return ch >= '0' && ch <= '9'; }
bool is_lower(int64_t ch) { return ch >= 'a' && ch <= 'z'; }
bool is_upper(int64_t ch) { return ch >= 'A' && ch <= 'Z'; }

int hex_value(int64_t ch) {
  if (is_digit(ch)) return static_cast<int>(ch - '0');
  if (ch >= 'A' && ch <= 'F') return static_cast<int>(ch - 'A' + 10);
  if (ch >= 'a' && ch <= 'f') return static_cast<int>(ch - 'a' + 10);
  return -1;
}

// Real literals are computed as the language computes reals: each step in
// x87 extended precision, rounded to a 64-bit real where it is stored.
void read_fraction(Ctx& c) {
  c.lex.tok_class = TC_REAL;
  c.lex.tok_code = 0;
  read_char_skip_us(c);
  double fraction = 0.0;
  double scale = 10.0;
  while (is_digit(c.rd.ch)) {
    long double digit = static_cast<long double>(c.rd.ch - '0');
    fraction = static_cast<double>(fraction + digit / scale);
    scale = static_cast<double>(static_cast<long double>(scale) * 10.0L);
    read_char_skip_us(c);
  }
  c.lex.tok_real = static_cast<double>(static_cast<long double>(c.lex.tok_real) + fraction);
}

void read_exponent(Ctx& c) {
  if (c.rd.ch != 'E' && c.rd.ch != 'e') return;
  c.lex.tok_class = TC_REAL;
  c.lex.tok_code = 0;
  read_char_skip_us(c);
  bool negative = false;
  if (c.rd.ch == '-') {
    negative = true;
    read_char_skip_us(c);
  }
  if (c.rd.ch == '+') read_char_skip_us(c);
  if (!is_digit(c.rd.ch)) report_error(c, 31);
  // Past a few hundred steps every value has become 0 or infinite, so the
  // count is held below a bound that keeps the loop below short.
  int64_t exponent = 0;
  while (is_digit(c.rd.ch)) {
    if (exponent < 100000) exponent = exponent * 10 + (c.rd.ch - '0');
    read_char_skip_us(c);
  }
  if (exponent > 308) report_error(c, 6);
  long double value = c.lex.tok_real;
  for (int64_t i = 0; i < exponent; ++i) {
    value = negative ? value / 10.0L : value * 10.0L;
    value = static_cast<double>(value);
  }
  c.lex.tok_real = static_cast<double>(value);
}

void read_decimal(Ctx& c) {
  c.lex.tok_class = TC_INT;
  c.lex.tok_code = 0;
  uint64_t value = static_cast<uint64_t>(c.rd.ch - '0');
  read_char_skip_us(c);
  // Compared unsigned: once 2^63 is reached the value reads negative, and a
  // signed test would let a longer number wrap without a report.
  constexpr uint64_t kLimit = 922337203685477580ULL;
  while (is_digit(c.rd.ch)) {
    uint64_t digit = static_cast<uint64_t>(c.rd.ch - '0');
    if ((value > kLimit || (value == kLimit && digit > 8)) && c.lex.cond_flag) {
      report_error(c, 6);
      break;  // the remaining digits form the next token
    }
    value = value * 10 + digit;
    read_char_skip_us(c);
  }
  c.lex.tok_int = static_cast<int64_t>(value);
  c.lex.tok_real = static_cast<double>(static_cast<long double>(c.lex.tok_int));
  if (c.rd.ch == '.') read_fraction(c);
  read_exponent(c);
}

int binary_value(int64_t ch) { return ch == '0' || ch == '1' ? static_cast<int>(ch - '0') : -1; }

// A number after '$' (hexadecimal, 4 bits a digit) or '%' (binary, 1 bit):
// at least one digit; a digit that pushes bits out of the 64 is reported
// (unless the text is hidden by conditional compilation) and taken anyway.
void read_based(Ctx& c, int bits, int (*digit_value)(int64_t)) {
  c.lex.tok_class = TC_INT;
  c.lex.tok_code = 0;
  read_char_skip_us(c);
  int digit = digit_value(c.rd.ch);
  if (digit < 0) {
    report_error(c, 31);
    return;
  }
  uint64_t value = static_cast<uint64_t>(digit);
  read_char_skip_us(c);
  while ((digit = digit_value(c.rd.ch)) >= 0) {
    if ((value >> (64 - bits)) != 0 && c.lex.cond_flag) report_error(c, 6);
    value = (value << bits) + static_cast<uint64_t>(digit);
    read_char_skip_us(c);
  }
  c.lex.tok_int = static_cast<int64_t>(value);
}

void read_character_constant(Ctx& c) {
  c.lex.tok_class = TC_INT;
  c.lex.tok_code = 0;
  read_raw(c);
  if (c.rd.ch < 32 || c.rd.ch == 127) report_warning(c, 3);
  c.lex.tok_int = c.rd.ch;
  // The end of the file is not taken as the constant's character: it stays
  // current, and nothing is read past it.
  if (c.rd.ch != kEof) read_char(c);
}

// Returns the word's code; the current character is the one after it.  The
// second character always enters the code, but the end of the file also
// ends the word: nothing may be read past it.
int64_t read_word(Ctx& c) {
  int64_t code = c.rd.ch;
  read_char(c);
  code = (code << 5) ^ c.rd.ch;
  if (c.rd.ch == kEof) return code & 0xFFFF;
  read_char(c);
  if (is_lower(c.rd.ch)) {
    code = (code << 5) ^ c.rd.ch;
    read_char(c);
  }
  code &= 0xFFFF;
  while (is_lower(c.rd.ch)) read_char(c);
  return code;
}

void read_name(Ctx& c) {
  c.lex.tok_class = TC_NAME;
  c.lex.tok_code = 0;
  c.lex.name[0] = static_cast<uint8_t>(c.rd.ch);
  int64_t sum = c.rd.ch;
  int len = 1;
  read_char(c);
  for (;;) {
    int64_t ch = c.rd.ch;
    if (!c.drv.opt_case && is_lower(ch)) ch -= 32;
    if (!(is_upper(ch) || is_lower(ch) || is_digit(ch) || ch == '_')) break;
    if (len < kNameLen) {
      c.lex.name[len++] = static_cast<uint8_t>(ch);
      sum += ch;
    }
    read_char(c);
  }
  for (; len < kNameLen; ++len) {
    c.lex.name[len] = ' ';
    sum += ' ';
  }
  c.lex.name_hash = sum & 255;
}

void read_operator(Ctx& c) {
  int64_t first = c.rd.ch;
  c.lex.tok_class = TC_WORD;
  c.lex.tok_code = first;
  read_char(c);
  if (c.rd.ch == '=') {
    int64_t code = 0;
    if (first == ':') code = T_GET;
    if (first == '>') code = T_GE;
    if (first == '<') code = T_LE;
    if (code != 0) {
      c.lex.tok_code = code;
      read_char(c);
    }
  } else if (c.rd.ch == '<' && first == '<') {
    c.lex.tok_code = T_LSL;
    read_char(c);
  } else if (c.rd.ch == '>') {
    if (first == '>') {
      c.lex.tok_code = T_LSR;
      read_char(c);
    } else if (first == '-') {
      read_char(c);
      if (c.rd.ch != '>') report_error(c, 38);
      if (c.rd.ch != kEof) read_char(c);
      c.lex.tok_code = T_ASR;
    }
  }
}

// Passes blanks and control characters, and the end of each included file
// (reading on in the one that included it); false at the end of the main
// source.
bool skip_blanks(Ctx& c) {
  while (c.rd.ch <= 32) {
    if (c.rd.ch == kEof) {
      if (c.rd.include_depth == 0) return false;
      end_include(c);
    }
    read_char(c);
  }
  return true;
}

// A word in lower case: a reserved word's code, with true and false read
// as integer constants.  An include directive is acted on here: false then
// says that no token has been read.
bool word_token(Ctx& c) {
  int64_t code = read_word(c);
  if (code == W_TRUE || code == W_FALSE) {
    c.lex.tok_class = TC_INT;
    c.lex.tok_code = 0;
    c.lex.tok_int = truth(code == W_TRUE);
    return true;
  }
  if (code == W_INCLUDE) {
    include_directive(c);
    // After a failed directive at the end of a file nothing may be read
    // past it; skip_blanks deals with the kEof.
    if (c.rd.ch != kEof) read_char(c);
    return false;
  }
  c.lex.tok_class = TC_WORD;
  c.lex.tok_code = code;
  return true;
}

// The token that starts with the current character, other than a word.
void other_token(Ctx& c) {
  int64_t ch = c.rd.ch;
  if (is_upper(ch) || ch == '_') {
    read_name(c);
  } else if (is_digit(ch)) {
    read_decimal(c);
  } else if (ch == '.') {
    c.lex.tok_real = 0.0;
    read_fraction(c);
    read_exponent(c);
  } else if (ch == '$') {
    read_based(c, 4, hex_value);
  } else if (ch == '%') {
    read_based(c, 1, binary_value);
  } else if (ch == '^') {
    read_character_constant(c);
  } else if (ch == '"') {
    c.lex.tok_class = TC_WORD;
    c.lex.tok_code = T_QUOTE;
    read_raw(c);
  } else {
    read_operator(c);
  }
}

// One token from the characters, with true, false and include handled.
void scan(Ctx& c) {
  for (;;) {
    bool more = skip_blanks(c);
    c.lex.tok_line = c.rd.line;
    c.lex.tok_col = c.rd.pos - c.rd.line_start;
    if (!more) {
      c.lex.tok_class = TC_WORD;
      c.lex.tok_code = T_EOF;
      return;
    }
    if (!is_lower(c.rd.ch)) {
      other_token(c);
      return;
    }
    if (word_token(c)) return;
  }
}

// Directive operands are read through this same routine; a directive inside
// an operand nests, and past this depth its word is delivered as an
// ordinary token (which the parser refuses) rather than using more stack.
constexpr int64_t kMaxDirectiveDepth = 200;

}  // namespace

void read_char_skip_us(Ctx& c) {
  read_char(c);
  while (c.rd.ch == '_') read_char(c);
}

// The directives act here, in a loop rather than by nesting, so that any
// number of them in a row costs no stack: after a conditional or string-mode
// directive its ';' tokens are dropped, and while the condition flag is 0
// every token is dropped (strings unread) up to the end of the source.  The
// tokens of a directive's own operand are delivered as they are.
void next_token(Ctx& c) {
  bool drop_semicolons = false;
  for (;;) {
    scan(c);
    for (;;) {
      bool operand_directive = tok_is(c, W_CON) || tok_is(c, W_STR);
      if (!operand_directive || c.lex.directive_depth >= kMaxDirectiveDepth) break;
      c.lex.directive_depth += 1;
      if (c.lex.tok_code == W_CON)
        directive_condition(c);
      else
        directive_string_mode(c);
      c.lex.directive_depth -= 1;
      drop_semicolons = true;
    }
    if (tok_is(c, W_ASM) && c.lex.cond_flag) {
      directive_asm(c);
      continue;
    }
    if (drop_semicolons && tok_is(c, ';')) continue;
    drop_semicolons = false;
    if (!c.lex.cond_flag && c.lex.directive_depth == 0) {
      if (tok_is(c, T_EOF)) return;
      if (tok_is(c, T_QUOTE)) skip_quoted_text(c);
      continue;
    }
    return;
  }
}

}  // namespace kob
