// The shadow screen and the escape sequences (VT100 / ECMA-48, as every
// terminal emulator here understands them) that keep a terminal like it.
#include "devices/termscreen.h"

#include <algorithm>
#include <cstdio>

#include "devices/glyphs.h"

namespace rt::detail {

namespace {

// Larger terminals are treated as this large: the cells beyond are clipped.
constexpr int kMaxCols = 1024, kMaxRows = 1024;

int clamp_to(int64_t v, int size) {
  return static_cast<int>(std::clamp<int64_t>(v, 0, size - 1));
}

}  // namespace

size_t attribute_sgr(uint16_t attr, char* out) {
  // PC colour order (black, blue, green, cyan, red, magenta, brown, grey)
  // against the terminal's (black, red, green, yellow, blue, magenta, cyan,
  // white): the digit of each PC colour.
  static const char kAnsi[8] = {'0', '4', '2', '6', '1', '5', '3', '7'};
  size_t n = 0;
  auto put = [&](const char* s) {
    while (*s != 0) out[n++] = *s++;
  };
  put("\x1b[0");
  if ((attr & 0xFF) != 0x07) {
    put((attr & 0x08) != 0 ? ";9" : ";3");
    out[n++] = kAnsi[attr & 7];
    put((attr & 0x80) != 0 ? ";10" : ";4");
    out[n++] = kAnsi[(attr >> 4) & 7];
  }
  if ((attr & 0x4000) != 0) put(";7");
  if ((attr & 0x8000) != 0) put(";4");
  out[n++] = 'm';
  return n;
}

void TermScreen::init(int cols, int rows, int x, int y, Sink sink, bool lf_returns) {
  cols_ = std::clamp(cols, 1, kMaxCols);
  rows_ = std::clamp(rows, 1, kMaxRows);
  cells_.assign(static_cast<size_t>(cols_) * rows_, Cell{' ', 7});
  lo_.assign(rows_, cols_);
  hi_.assign(rows_, -1);
  marked_ = false;
  sink_ = sink;
  lf_returns_ = lf_returns;
  cx_ = clamp_to(x, cols_);
  cy_ = clamp_to(y, rows_);
  pending_ = false;
  visible_ = true;
  tx_ = cx_;
  ty_ = cy_;
  tpending_ = false;
  tattr_ = 7;
  tvisible_ = 1;
}

Cell TermScreen::cell(int col, int row) const {
  if (col < 0 || col >= cols_ || row < 0 || row >= rows_) return Cell{0, 0};
  return cells_[static_cast<size_t>(row) * cols_ + col];
}

void TermScreen::mark(int col, int row) {
  lo_[row] = std::min(lo_[row], col);
  hi_[row] = std::max(hi_[row], col);
  marked_ = true;
}

void TermScreen::go(int col, int row) {
  if (col == tx_ && row == ty_ && !tpending_) return;
  char b[32];
  const int n = std::snprintf(b, sizeof b, "\x1b[%d;%dH", row + 1, col + 1);
  out(b, static_cast<size_t>(n));
  tx_ = col;
  ty_ = row;
  tpending_ = false;
}

void TermScreen::set_attr(uint16_t attr) {
  if (tattr_ == attr) return;
  char b[32];
  out(b, attribute_sgr(attr, b));
  tattr_ = attr;
}

// The terminal's cursor is at (col, row), not waiting to wrap.
void TermScreen::emit_cell(int col, int row) {
  const Cell c = at(col, row);
  set_attr(c.attr);
  char g[3];
  out(g, pc_glyph_utf8(c.ch, g));
  ty_ = row;
  if (col == cols_ - 1) {
    tx_ = col;
    tpending_ = true;  // the terminal now waits to wrap
  } else {
    tx_ = col + 1;
  }
}

void TermScreen::render() {
  if (!marked_) return;
  marked_ = false;
  for (int row = 0; row < rows_; ++row) {
    if (lo_[row] > hi_[row]) continue;
    go(lo_[row], row);
    for (int col = lo_[row]; col <= hi_[row]; ++col) emit_cell(col, row);
    lo_[row] = cols_;
    hi_[row] = -1;
  }
}

void TermScreen::sync_cursor() {
  if (!pending_) {
    go(cx_, cy_);
    return;
  }
  // The console cursor waits to wrap after the last column: writing that
  // cell again puts the terminal in the same state.
  if (tx_ == cols_ - 1 && ty_ == cy_ && tpending_) return;
  go(cols_ - 1, cy_);
  emit_cell(cols_ - 1, cy_);
}

void TermScreen::shift_rows_up(int left, int top, int right, int bottom, uint16_t attr) {
  for (int row = top; row < bottom; ++row)
    for (int col = left; col <= right; ++col) at(col, row) = at(col, row + 1);
  for (int col = left; col <= right; ++col) at(col, bottom) = Cell{' ', attr};
}

// The terminal scrolled the whole screen by itself (a line feed on the
// bottom row): the new bottom row has the colours in effect.
void TermScreen::scroll_all(uint16_t attr) {
  shift_rows_up(0, 0, cols_ - 1, rows_ - 1, attr & 0xFF);
  for (int row = 0; row + 1 < rows_; ++row) {
    lo_[row] = lo_[row + 1];
    hi_[row] = hi_[row + 1];
  }
  lo_[rows_ - 1] = cols_;
  hi_[rows_ - 1] = -1;
}

void TermScreen::write_glyph(uint8_t ch, uint16_t attr) {
  render();
  sync_cursor();
  set_attr(attr);
  if (pending_) {
    // After the last column every terminal starts a new line before the
    // next glyph (and marks the row as wrapped, for its copy and reflow).
    pending_ = false;
    cx_ = 0;
    if (cy_ == rows_ - 1) {
      scroll_all(attr);
    } else {
      ++cy_;
    }
  }
  at(cx_, cy_) = Cell{ch, attr};
  char g[3];
  out(g, pc_glyph_utf8(ch, g));
  ty_ = cy_;
  if (cx_ == cols_ - 1) {
    pending_ = tpending_ = true;
    tx_ = cx_;
  } else {
    tx_ = ++cx_;
    tpending_ = false;
  }
}

void TermScreen::carriage_return() {
  render();
  sync_cursor();
  out("\r", 1);
  cx_ = tx_ = 0;
  pending_ = tpending_ = false;
}

void TermScreen::line_feed(uint16_t attr) {
  render();
  sync_cursor();
  set_attr(attr);
  out("\n", 1);
  pending_ = tpending_ = false;
  if (lf_returns_) cx_ = 0;
  if (cy_ == rows_ - 1) {
    scroll_all(attr);
  } else {
    ++cy_;
  }
  tx_ = cx_;
  ty_ = cy_;
}

void TermScreen::backspace() {
  render();
  if (pending_) {
    // Back onto the last column itself, so that a following blank and
    // backspace erase the character that is there.
    pending_ = false;
    go(cx_, cy_);
    return;
  }
  if (cx_ == 0) return;  // never back into the row above
  sync_cursor();
  out("\b", 1);
  tx_ = --cx_;
}

void TermScreen::tab() {
  render();
  if (pending_) return;
  sync_cursor();
  out("\t", 1);
  cx_ = std::min(cols_ - 1, (cx_ / 8 + 1) * 8);
  tx_ = cx_;
}

void TermScreen::bell() { out("\a", 1); }

void TermScreen::clear() {
  for (int row = 0; row < rows_; ++row) {
    lo_[row] = cols_;
    hi_[row] = -1;
  }
  marked_ = false;
  set_attr(7);
  out("\x1b[H\x1b[2J", 7);
  std::fill(cells_.begin(), cells_.end(), Cell{' ', 7});
  cx_ = cy_ = tx_ = ty_ = 0;
  pending_ = tpending_ = false;
}

bool TermScreen::clip(int64_t& left, int64_t& top, int64_t& right, int64_t& bottom) const {
  left = std::max<int64_t>(left, 0);
  top = std::max<int64_t>(top, 0);
  right = std::min<int64_t>(right, cols_ - 1);
  bottom = std::min<int64_t>(bottom, rows_ - 1);
  return left <= right && top <= bottom;
}

void TermScreen::put(int64_t col, int64_t row, uint8_t ch, uint16_t attr) {
  if (col < 0 || col >= cols_ || row < 0 || row >= rows_) return;
  const int c = static_cast<int>(col), r = static_cast<int>(row);
  at(c, r) = Cell{ch, attr};
  mark(c, r);
}

void TermScreen::fill(int64_t left, int64_t top, int64_t right, int64_t bottom, uint8_t ch,
                      uint16_t attr) {
  if (!clip(left, top, right, bottom)) return;
  for (int row = static_cast<int>(top); row <= bottom; ++row) {
    for (int col = static_cast<int>(left); col <= right; ++col) at(col, row) = Cell{ch, attr};
    mark(static_cast<int>(left), row);
    mark(static_cast<int>(right), row);
  }
}

void TermScreen::fill_attr(int64_t left, int64_t top, int64_t right, int64_t bottom,
                           uint16_t attr) {
  if (!clip(left, top, right, bottom)) return;
  for (int row = static_cast<int>(top); row <= bottom; ++row) {
    for (int col = static_cast<int>(left); col <= right; ++col) at(col, row).attr = attr;
    mark(static_cast<int>(left), row);
    mark(static_cast<int>(right), row);
  }
}

void TermScreen::scroll_up(int64_t left, int64_t top, int64_t right, int64_t bottom,
                           uint16_t attr) {
  if (!clip(left, top, right, bottom)) return;
  const int l = static_cast<int>(left), t = static_cast<int>(top);
  const int r = static_cast<int>(right), b = static_cast<int>(bottom);
  if (l == 0 && r == cols_ - 1 && b > t) {
    // Whole rows: the terminal scrolls them itself inside a scroll region,
    // and only the new bottom row has to be written.
    render();
    char s[32];
    const int n = std::snprintf(s, sizeof s, "\x1b[%d;%dr", t + 1, b + 1);
    out(s, static_cast<size_t>(n));
    tx_ = ty_ = 0;  // setting the region homes the cursor
    tpending_ = false;
    go(0, b);
    set_attr(attr);
    out("\x1b" "D\x1b[r", 5);  // index at the region's bottom, region back to all
    tx_ = ty_ = 0;
    shift_rows_up(l, t, r, b, attr);
    mark(l, b);
    mark(r, b);
    return;
  }
  shift_rows_up(l, t, r, b, attr);
  for (int row = t; row <= b; ++row) {
    mark(l, row);
    mark(r, row);
  }
}

void TermScreen::move_cursor(int64_t col, int64_t row) {
  cx_ = clamp_to(col, cols_);
  cy_ = clamp_to(row, rows_);
  pending_ = false;
}

void TermScreen::sync() {
  render();
  sync_cursor();
  const int want = visible_ ? 1 : 0;
  if (tvisible_ != want) {
    out(visible_ ? "\x1b[?25h" : "\x1b[?25l", 6);
    tvisible_ = want;
  }
}

void TermScreen::release() {
  sync();
  set_attr(7);
  if (tvisible_ != 1) {
    out("\x1b[?25h", 6);
    tvisible_ = 1;
  }
}

void TermScreen::resize(int cols, int rows, int shift) {
  cols = std::clamp(cols, 1, kMaxCols);
  rows = std::clamp(rows, 1, kMaxRows);
  shift = std::clamp(shift, 0, rows_);
  if (cols == cols_ && rows == rows_ && shift == 0) return;
  std::vector<Cell> cells(static_cast<size_t>(cols) * rows, Cell{' ', 7});
  std::vector<int> lo(rows, cols), hi(rows, -1);
  for (int row = 0; row < rows && row + shift < rows_; ++row) {
    for (int col = 0; col < std::min(cols, cols_); ++col)
      cells[static_cast<size_t>(row) * cols + col] = at(col, row + shift);
    // Cells marked but not yet written stay marked where they still are.
    lo[row] = std::min(lo_[row + shift], cols);
    hi[row] = std::min(hi_[row + shift], cols - 1);
  }
  cells_.swap(cells);
  lo_.swap(lo);
  hi_.swap(hi);
  cols_ = cols;
  rows_ = rows;
  cy_ -= shift;
  if (cx_ >= cols_ || cy_ >= rows_ || cy_ < 0) pending_ = false;
  cx_ = std::clamp(cx_, 0, cols_ - 1);
  cy_ = std::clamp(cy_, 0, rows_ - 1);
  tx_ = -1;  // where the terminal put its cursor is not known
  tpending_ = false;
}

void TermScreen::cursor_reported(int x, int y) {
  cx_ = tx_ = clamp_to(x, cols_);
  cy_ = ty_ = clamp_to(y, rows_);
  pending_ = tpending_ = false;
}

void TermScreen::forget_terminal_state() {
  tattr_ = kUnknown;
  tvisible_ = -1;
  tx_ = -1;
}

}  // namespace rt::detail
