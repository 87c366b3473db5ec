// The window's geometry, the texture tiles and the refresh pacing: pure
// functions, so that their rules are tested without a display.
#include <ctime>

#include <algorithm>

#include "graphics/gfx.h"

namespace rt::gfx {

Rect letterbox(int pw, int ph, int bw, int bh) {
  if (pw <= 0 || ph <= 0) return {0, 0, bw, bh};
  const int64_t vw = int64_t{bh} * pw / ph;
  if (vw <= bw) return {static_cast<int>((bw - vw) / 2), 0, static_cast<int>(vw), bh};
  const int64_t vh = int64_t{bw} * ph / pw;
  return {0, static_cast<int>((bh - vh) / 2), bw, static_cast<int>(vh)};
}

Geometry compute_geometry(int pw, int ph, Rect screen, Rect work, bool full_screen) {
  Geometry g{};
  if (full_screen) {
    g.window = screen;
    g.viewport = letterbox(pw, ph, screen.w, screen.h);
  } else {
    const int64_t scale =
        pw > 0 && ph > 0 ? std::min(int64_t{work.w} / pw, int64_t{work.h} / ph) : 0;
    int ww, wh;
    if (scale >= 1) {
      ww = static_cast<int>(pw * scale);
      wh = static_cast<int>(ph * scale);
    } else {
      // Too large for the work area: the letterboxed size of the picture
      // in it, and the window shrunk to that.
      const Rect lb = letterbox(pw, ph, work.w, work.h);
      ww = lb.w;
      wh = lb.h;
    }
    g.window = {work.x + (work.w - ww) / 2, work.y + (work.h - wh) / 2, ww, wh};
    g.viewport = {0, 0, ww, wh};
  }
  // Nearest filtering keeps pixels sharp, but only a whole multiple of the
  // picture scales without some pixels coming out wider than others.
  g.nearest = pw > 0 && ph > 0 && g.viewport.w >= pw && g.viewport.w % pw == 0 &&
              g.viewport.h % ph == 0 && g.viewport.w / pw == g.viewport.h / ph;
  return g;
}

bool plan_tiles(int pw, int ph, int max_texture, Tiles* out) {
  if (max_texture < 64 || pw <= 0 || ph <= 0) return false;
  int cap = 64;  // the largest power of two the texture size allows
  while (cap <= max_texture / 2) cap *= 2;
  int tw = 1, th = 1;
  while (tw < pw && tw < cap) tw *= 2;
  while (th < ph && th < cap) th *= 2;
  const int across = (pw + tw - 1) / tw, down = (ph + th - 1) / th;
  const int64_t count = int64_t{across} * down;
  if (count == 0 || count > 256) return false;
  *out = {tw, th, across, down, static_cast<int>(count), across > 1};
  return true;
}

int64_t next_refresh_slot(int64_t now_us) {
  constexpr int64_t kSlot = 8333;
  const int64_t k = now_us / kSlot;
  return (k % 2 != 0 ? k + 2 : k + 1) * kSlot;
}

int64_t clock_us() {
  struct timespec ts;
  clock_gettime(CLOCK_MONOTONIC, &ts);
  return int64_t{ts.tv_sec} * 1000000 + ts.tv_nsec / 1000;
}

}  // namespace rt::gfx
