// String literals, word tables and byte tables: data written into the data
// section where the literal stands; each gets a label of its own.
#include <cstdint>
#include <cstring>
#include <vector>

#include "codegen.h"
#include "parse.h"
#include "parts.h"

namespace kob {
namespace {

constexpr int kLineChars = 40;

bool quoted(int64_t ch) { return ch == 9 || (ch >= 32 && ch != 34 && ch != 39); }

// One "\tDB\t" line of string characters: quoted runs, other codes in decimal.
void string_line(Ctx& c, const uint8_t* s, int n) {
  EMIT(c, "\tDB\t");
  bool open = false;
  for (int k = 0; k < n; k++) {
    int64_t ch = s[k];
    if (quoted(ch)) {
      if (!open) {
        if (k > 0) emit_char(c, ',');
        emit_char(c, '"');
        open = true;
      }
      emit_char(c, ch);
    } else {
      if (open) {
        emit_char(c, '"');
        open = false;
      }
      if (k > 0) emit_char(c, ',');
      emit_int(c, ch);
    }
  }
  if (open) emit_char(c, '"');
  emit_crlf(c);
}

}  // namespace

int64_t STRINGLIT(Ctx& c) {
  I2LCOMMENT(c, DIR_TXT);
  int64_t n = NEWLABEL(c);
  EMITLABEL(c, n);
  // One line is held back until the next character shows it is not the
  // last, so that the last character can still get bit 7.
  uint8_t line[kLineChars];
  int len = 0;
  bool any = false;
  for (;;) {
    int64_t ch = c.rd.ch;
    if (ch == kEof) report_fatal(c, 63);
    if (ch == '"') break;
    if (ch == '^') {
      read_raw(c);
      ch = c.rd.ch;
      if (ch == kEof) report_fatal(c, 63);
      if (ch >= 64 && ch <= 95 && ch != '^') ch -= 64;
      else if (ch >= 96 && ch <= 126) ch -= 96;
    }
    if (len == kLineChars) {
      string_line(c, line, len);
      len = 0;
    }
    line[len++] = static_cast<uint8_t>(ch);
    any = true;
    read_raw(c);
  }
  if (c.lex.hibit_strings) {
    if (any) {
      line[len - 1] |= 0x80;
      string_line(c, line, len);
    } else {
      // Nothing to mark: a zero byte keeps the label defined on a line of
      // its own.
      EMIT(c, "\tDB\t0|");
    }
  } else {
    if (len > 0) string_line(c, line, len);
    EMIT(c, "\tDB\t0|");
  }
  read_char(c);
  c.ps.exprtype = TY_INT;
  return n;
}

namespace {

struct Item {
  int64_t value;
  bool is_label;
};

}  // namespace

namespace {

// One item of a word table at its '[' or ','; its type in *type.
Item table_item(Ctx& c, int64_t* type) {
  next_token(c);  // the '[' or ','
  if (tok_is(c, '[')) {
    Item it{WORDTABLE(c), true};
    *type = c.ps.exprtype;
    next_token(c);
    return it;
  }
  if (tok_is(c, T_QUOTE)) {
    Item it{STRINGLIT(c), true};
    *type = TY_INT;
    next_token(c);
    return it;
  }
  CONSTEXPR(c);
  *type = c.ps.exprtype;
  return {*type == TY_INT ? c.lex.tok_int : real_bits(c.lex.tok_real), false};
}

// The table's lines: integers and label addresses as quadwords, reals by
// their bits (a label in a real table is an address with a zero high half).
void write_table(Ctx& c, const std::vector<Item>& items, int64_t type) {
  for (const Item& it : items) {
    if (type == TY_INT) {
      EMIT(c, "\tDQ\t");
      if (it.is_label) emit_char(c, 'L');
      emit_int(c, it.value);
    } else if (it.is_label) {
      EMIT(c, "\tDD\tL");
      emit_int(c, it.value);
      EMIT(c, ", 00000000H");
    } else {
      EMIT(c, "\tDQ\t0");
      emit_hex_quad(c, static_cast<uint64_t>(it.value));
      emit_char(c, 'H');
    }
    emit_crlf(c);
  }
}

}  // namespace

int64_t WORDTABLE(Ctx& c) {
  Nest nest(c);
  std::vector<Item> items;
  int64_t type = TY_INT;
  bool first = true;
  do {
    int64_t t = TY_INT;
    Item it = table_item(c, &t);
    if (!first && t != type) report_error(c, 46);
    type = t;
    first = false;
    items.push_back(it);
  } while (tok_is(c, ','));
  if (!tok_is(c, ']')) report_error(c, 50);
  I2LCOMMENT(c, type == TY_INT ? DIR_INT : DIR_FLT);
  int64_t n = NEWLABEL(c);
  EMITLABEL(c, n);
  write_table(c, items, type);
  c.ps.exprtype = type;
  return n;
}

int64_t BYTETABLE(Ctx& c) {
  int64_t n = NEWLABEL(c);
  EMITLABEL(c, n);
  do {
    next_token(c);  // the '{' or ','
    CONSTEXPR(c);
    if (c.ps.exprtype != TY_INT) report_error(c, 47);
    int64_t v = c.lex.tok_int;
    if (v < -128 || v > 255) report_error(c, 6);
    emit_line(c, "\tDB\t", v);
  } while (tok_is(c, ','));
  if (!tok_is(c, '}')) report_error(c, 55);
  c.ps.exprtype = TY_INT;
  return n;
}

}  // namespace kob
