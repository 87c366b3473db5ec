// Device 6's text window: the rules that place each character, wrap, start
// new lines and scroll, apart from what the characters are drawn on.
//
// The window is in text cells; the position is in pixel units (a cell is 8
// units wide and `h` high), the same position the graphics drawing uses.  A
// text mode draws cells on the terminal, a graphics mode glyphs in the frame
// buffer: each gives the rules a Surface.
#pragma once

#include <cstdint>

namespace rt::detail {

struct TextWindow {
  int64_t left, top, right, bottom;  // inclusive, in cells
  int64_t wrap;  // 0 scroll, 1 back to the top row, 2 clip (other values: as 0)
};

struct TextSurface {
  // Draws character `ch` in the cell whose top-left corner is at pixel
  // position (x, y); a text row is `h` units high.
  void (*put)(int64_t x, int64_t y, int64_t h, uint8_t ch);
  // Moves rows top+1 .. bottom of the window up by one row of `h` units and
  // blanks the bottom row.
  void (*scroll)(const TextWindow& w, int64_t h);
};

// Writes one character at the position (x, y), which it advances.
void window_write(const TextWindow& w, int64_t& x, int64_t& y, int64_t h, uint8_t ch,
                  const TextSurface& s);
// Starts a new line: back to the left column, one row down, and at the
// bottom scroll (mode 0), go back to the top (mode 1) or stay below (mode 2).
void window_new_line(const TextWindow& w, int64_t& x, int64_t& y, int64_t h,
                     const TextSurface& s);

// Cell coordinates of a pixel position (rounding toward minus infinity, so
// a position left of or above cell 0 is outside the screen).
int64_t cell_of(int64_t units, int64_t per_cell);
// Pixel position of a cell (wrapping arithmetic: any 64-bit value is safe).
int64_t units_of(int64_t cell, int64_t per_cell);

}  // namespace rt::detail
