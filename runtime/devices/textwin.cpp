// Device 6's window rules.  Programs may give any 64-bit numbers as window
// corners and positions, so the arithmetic wraps instead of overflowing.
#include "devices/textwin.h"

namespace rt::detail {

int64_t units_of(int64_t cell, int64_t per_cell) {
  return static_cast<int64_t>(static_cast<uint64_t>(cell) * static_cast<uint64_t>(per_cell));
}

int64_t cell_of(int64_t units, int64_t per_cell) {
  if (per_cell <= 0) return units;
  const int64_t q = units / per_cell;
  return (units % per_cell != 0 && units < 0) ? q - 1 : q;
}

namespace {

int64_t plus(int64_t a, int64_t b) {
  return static_cast<int64_t>(static_cast<uint64_t>(a) + static_cast<uint64_t>(b));
}

}  // namespace

void window_new_line(const TextWindow& w, int64_t& x, int64_t& y, int64_t h,
                     const TextSurface& s) {
  if (h <= 0) h = 1;
  x = units_of(w.left, 8);
  y = plus(y, h);
  if (y <= units_of(w.bottom, h)) return;
  if (w.wrap == 1) {
    y = units_of(w.top, h);
  } else if (w.wrap != 2) {  // 0, and any mode that is not 1 or 2
    s.scroll(w, h);
    y = units_of(w.bottom, h);
  }
  // Mode 2 leaves the position below the window: what follows is dropped.
}

void window_write(const TextWindow& w, int64_t& x, int64_t& y, int64_t h, uint8_t ch,
                  const TextSurface& s) {
  if (h <= 0) h = 1;
  if (ch == 13) {
    x = units_of(w.left, 8);
    return;
  }
  if (ch == 10) {
    window_new_line(w, x, y, h, s);
    return;
  }
  const int64_t right = units_of(w.right, 8);
  if (x > right) {
    if (w.wrap == 2) return;
    if (w.wrap == 1) {
      x = units_of(w.left, 8);
    } else {
      window_new_line(w, x, y, h, s);
    }
  }
  if (y > units_of(w.bottom, h) && w.wrap == 2) return;
  s.put(x, y, h, ch);
  x = plus(x, 8);
  if (x > right) {
    x = units_of(w.left, 8);
    if (w.wrap != 1 && w.wrap != 2) window_new_line(w, x, y, h, s);
  }
}

}  // namespace rt::detail
