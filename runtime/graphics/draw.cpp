// Pixels in every format, lines, the current point and image blocks
// (intrinsics 41-44 and 81).
#include <algorithm>

#include "graphics/gfx.h"

namespace rt::gfx {

namespace {

// Where pixel (x, y) lives in the buffers, or false outside them (negative
// coordinates compare as huge unsigned numbers).
bool locate(int64_t x, int64_t y, size_t* at) {
  if (g_frame.fb == nullptr) return false;
  const uint64_t ux = static_cast<uint64_t>(x), uy = static_cast<uint64_t>(y);
  if (uy >= static_cast<uint64_t>(2 * g_frame.height) || ux >= static_cast<uint64_t>(g_frame.width))
    return false;
  *at = static_cast<size_t>(uy * static_cast<uint64_t>(g_frame.width) + ux);
  return true;
}

uint32_t blend(uint32_t c, uint32_t old) {
  const uint32_t a = c >> 24;
  uint32_t out = 0;
  for (int shift = 0; shift < 32; shift += 8) {
    const uint32_t cb = (c >> shift) & 0xFF, ob = (old >> shift) & 0xFF;
    out |= ((cb * a + ob * (255 - a)) >> 8) << shift;
  }
  return out;
}

}  // namespace

void put(int64_t x, int64_t y, int64_t c) {
  size_t p;
  if (!locate(x, y, &p)) return;
  const int64_t bits = g_frame.bits;
  if (bits < 8) {
    const uint8_t n = (c & 0x80) ? static_cast<uint8_t>((c & 0x7F) ^ g_frame.index[p])
                                 : static_cast<uint8_t>(c);
    g_frame.index[p] = n;
    g_frame.fb[p] = g_palette[n];
  } else if (bits == 8) {
    g_frame.index[p] = static_cast<uint8_t>(c);
    g_frame.fb[p] = g_palette[c & 0xFF];
  } else if (bits <= 15) {
    const uint32_t r = (c >> 10) & 0x1F, g = (c >> 5) & 0x1F, b = c & 0x1F;
    g_frame.fb[p] = r << 19 | g << 11 | b << 3;
  } else if (bits < 24) {
    const uint32_t r = (c >> 11) & 0x1F, g = (c >> 5) & 0x3F, b = c & 0x1F;
    g_frame.fb[p] = r << 19 | g << 10 | b << 3;
  } else if (bits == 24) {
    g_frame.fb[p] = static_cast<uint32_t>(c);
  } else {
    g_frame.fb[p] = blend(static_cast<uint32_t>(c), g_frame.fb[p]);
  }
}

int64_t get(int64_t x, int64_t y) {
  size_t p;
  if (!locate(x, y, &p)) return 0;
  const int64_t bits = g_frame.bits;
  if (bits <= 8) return g_frame.index[p];
  const uint32_t v = g_frame.fb[p];
  if (bits <= 15) return (v >> 19 & 0x1F) << 10 | (v >> 11 & 0x1F) << 5 | (v >> 3 & 0x1F);
  if (bits < 24) return (v >> 19 & 0x1F) << 11 | (v >> 10 & 0x3F) << 5 | (v >> 3 & 0x1F);
  return v;
}

}  // namespace rt::gfx

namespace rt {

using namespace rt::gfx;

void plot(int64_t x, int64_t y, int64_t colour) {
  g_block.x = x;
  g_block.y = y;
  put(x, y, colour);
}

void move_to(int64_t x, int64_t y) {
  g_block.x = x;
  g_block.y = y;
}

int64_t read_pixel(int64_t x, int64_t y) { return get(x, y); }

// Bresenham from the current point.  The minor coordinate of point i has a
// closed form, so only the points whose major coordinate lies inside the
// buffer are visited: a line to a far-away point costs no more than one
// across the screen.
void line_to(int64_t x1, int64_t y1, int64_t colour) {
  const int64_t x0 = g_block.x, y0 = g_block.y;
  g_block.x = x1;
  g_block.y = y1;
  if (g_frame.fb == nullptr) return;
  const int64_t bits = g_frame.bits;
  const uint8_t pattern = bits <= 8    ? static_cast<uint8_t>(colour >> 8)
                          : bits <= 24 ? static_cast<uint8_t>(colour >> 24)
                                       : 0;
  using i128 = __int128;
  using u128 = unsigned __int128;
  const i128 dx = static_cast<i128>(x1) - x0, dy = static_cast<i128>(y1) - y0;
  const u128 adx = static_cast<u128>(dx < 0 ? -dx : dx), ady = static_cast<u128>(dy < 0 ? -dy : dy);
  const bool x_major = adx >= ady;
  const u128 major = x_major ? adx : ady, minor = x_major ? ady : adx;
  const i128 major0 = x_major ? x0 : y0, minor0 = x_major ? y0 : x0;
  const int s_major = (x_major ? dx : dy) < 0 ? -1 : 1;
  const int s_minor = (x_major ? dy : dx) < 0 ? -1 : 1;
  const i128 limit = x_major ? g_frame.width : 2 * g_frame.height;
  // Steps i (0 .. major) whose major coordinate is inside 0 .. limit-1.
  i128 lo, hi;
  if (s_major > 0) {
    lo = -major0;
    hi = limit - 1 - major0;
  } else {
    lo = major0 - (limit - 1);
    hi = major0;
  }
  if (lo < 0) lo = 0;
  if (hi > static_cast<i128>(major)) hi = static_cast<i128>(major);
  for (i128 i = lo; i <= hi; ++i) {
    // Before each point the pattern turns left by one; the bit that comes
    // out says whether the point is skipped.
    if ((pattern >> (7 - static_cast<int>(i & 7))) & 1) continue;
    // Minor offset of point i: floor((2 * minor * i + major) / (2 * major)).
    u128 offset = 0;
    if (major != 0) {
      const u128 q = minor * static_cast<u128>(i);
      offset = q / major + ((q % major) * 2 >= major ? 1 : 0);
    }
    const i128 a = major0 + s_major * i;
    const i128 b = minor0 + s_minor * static_cast<i128>(offset);
    const i128 px = x_major ? a : b, py = x_major ? b : a;
    if (py < 0 || py >= 2 * static_cast<i128>(g_frame.height) || px < 0 || px >= g_frame.width)
      continue;
    put(static_cast<int64_t>(px), static_cast<int64_t>(py), colour);
  }
}

// Only the part of the block that falls inside the buffers is visited; the
// current point ends at the block's last pixel, as if every one had been
// plotted.
void copy_image(int64_t x, int64_t y, int64_t width, int64_t height, const void* source,
                int64_t ignored) {
  (void)ignored;
  if (width <= 0 || height <= 0) return;
  using i128 = __int128;
  g_block.x = static_cast<int64_t>(static_cast<uint64_t>(x) + static_cast<uint64_t>(width) - 1);
  g_block.y = static_cast<int64_t>(static_cast<uint64_t>(y) + static_cast<uint64_t>(height) - 1);
  if (g_frame.fb == nullptr || source == nullptr) return;
  const i128 i0 = x < 0 ? -static_cast<i128>(x) : 0, j0 = y < 0 ? -static_cast<i128>(y) : 0;
  const i128 i1 = std::min<i128>(width, static_cast<i128>(g_frame.width) - x);
  const i128 j1 = std::min<i128>(height, 2 * static_cast<i128>(g_frame.height) - y);
  const bool bytes = g_frame.bits <= 8;
  for (i128 j = j0; j < j1; ++j) {
    for (i128 i = i0; i < i1; ++i) {
      const size_t k = static_cast<size_t>(static_cast<uint64_t>(j) * static_cast<uint64_t>(width) +
                                           static_cast<uint64_t>(i));
      const int64_t c = bytes ? static_cast<const uint8_t*>(source)[k]
                              : static_cast<const int64_t*>(source)[k];
      put(static_cast<int64_t>(x + i), static_cast<int64_t>(y + j), c);
    }
  }
}

}  // namespace rt
