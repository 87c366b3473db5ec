// The console on a terminal: a shadow screen of PC cells (character and
// attribute) the size of the terminal, kept in step with what the terminal
// shows, and the escape sequences that bring the terminal to it.
//
// Devices 0 and 1 write at the console cursor: their bytes go out as they
// come (the terminal's own cursor does the work) while the shadow follows.
// Direct cell writes, attribute fills, window scrolling and clearing change
// the shadow and mark cells; sync() writes the marked cells in runs and puts
// the terminal's cursor back at the console cursor.  The model uses only
// what xterm, tmux, VTE and the Linux console all do alike: it never sends
// a backspace or tab while the terminal waits to wrap after the last column,
// and it restores that waiting state itself after moving the cursor away.
#pragma once

#include <cstddef>
#include <cstdint>
#include <vector>

namespace rt::detail {

struct Cell {
  uint8_t ch;
  uint16_t attr;
};

// The SGR sequence that selects PC attribute `attr` (low nibble foreground,
// next nibble background, 0x4000 reverse, 0x8000 underline); written to
// out, which must hold 32 bytes; returns its length.  Light grey on black
// (7) is the terminal's own default colours.
size_t attribute_sgr(uint16_t attr, char* out);

class TermScreen {
 public:
  using Sink = void (*)(const char* s, size_t n);

  // A screen of cols x rows blank cells (attribute 7) with the console
  // cursor at (x, y).  `lf_returns`: the terminal driver turns a line feed
  // into CR LF (the usual ONLCR setting).
  void init(int cols, int rows, int x, int y, Sink sink, bool lf_returns);
  int cols() const { return cols_; }
  int rows() const { return rows_; }
  int cursor_x() const { return cx_; }
  int cursor_y() const { return cy_; }
  Cell cell(int col, int row) const;

  // ---- at the console cursor (devices 0 and 1) ----
  // Shows `ch` as its PC glyph in attribute `attr` and advances.
  void write_glyph(uint8_t ch, uint16_t attr);
  void carriage_return();
  void line_feed(uint16_t attr);
  void backspace();
  void tab();
  void bell();
  // Every cell a blank in attribute 7, the cursor at (0, 0).
  void clear();

  // ---- cells (the console cursor stays) ----
  // Coordinates outside the screen are clipped away.
  void put(int64_t col, int64_t row, uint8_t ch, uint16_t attr);
  void fill(int64_t left, int64_t top, int64_t right, int64_t bottom, uint8_t ch, uint16_t attr);
  void fill_attr(int64_t left, int64_t top, int64_t right, int64_t bottom, uint16_t attr);
  // Rows top+1 .. bottom of the rectangle move up one row; the bottom row
  // becomes blanks in `attr`.
  void scroll_up(int64_t left, int64_t top, int64_t right, int64_t bottom, uint16_t attr);

  // The console cursor (clamped to the screen) and its visibility.
  void move_cursor(int64_t col, int64_t row);
  void show_cursor(bool on) { visible_ = on; }
  bool cursor_shown() const { return visible_; }

  // Writes what changed and brings the terminal's cursor (position and
  // visibility) to the console cursor.
  void sync();
  // Sequences that hand the terminal back in its usual state: default
  // colours, cursor shown.
  void release();

  // The terminal has a new size, and moved its rows up by `shift` (to keep
  // its cursor in view); the cells that still fit stay.
  void resize(int cols, int rows, int shift = 0);
  // The row of the terminal's own cursor as last set (-1 unknown).
  int terminal_row() const { return tx_ < 0 ? -1 : ty_; }
  // The terminal's cursor is where the console cursor is (nothing drawn
  // elsewhere since the last sync).
  bool terminal_at_cursor() const { return tx_ == cx_ && ty_ == cy_; }
  // The terminal reported where its cursor is: both cursors are there now.
  void cursor_reported(int x, int y);
  // Something else wrote to the terminal: its colours and cursor state
  // are unknown and are set again before the next output.
  void forget_terminal_state();

 private:
  Cell& at(int col, int row) { return cells_[static_cast<size_t>(row) * cols_ + col]; }
  void out(const char* s, size_t n) { sink_(s, n); }
  void mark(int col, int row);
  void render();
  void emit_cell(int col, int row);
  void go(int col, int row);
  void set_attr(uint16_t attr);
  void sync_cursor();
  void scroll_all(uint16_t attr);
  void shift_rows_up(int left, int top, int right, int bottom, uint16_t attr);
  bool clip(int64_t& left, int64_t& top, int64_t& right, int64_t& bottom) const;

  static constexpr uint32_t kUnknown = 0xFFFFFFFF;

  int cols_ = 0, rows_ = 0;
  std::vector<Cell> cells_;
  std::vector<int> lo_, hi_;  // per row: the marked span (lo > hi: none)
  bool marked_ = false;
  Sink sink_ = nullptr;
  bool lf_returns_ = true;
  // The console cursor; `pending_` after a glyph in the last column: the
  // next glyph starts a new line first (the terminal's own wrap).
  int cx_ = 0, cy_ = 0;
  bool pending_ = false;
  bool visible_ = true;
  // The terminal's cursor, colours and cursor visibility as last set.
  int tx_ = 0, ty_ = 0;
  bool tpending_ = false;
  uint32_t tattr_ = 7;
  int tvisible_ = 1;  // 1 shown, 0 hidden, -1 unknown
};

}  // namespace rt::detail
