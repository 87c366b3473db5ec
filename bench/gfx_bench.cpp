// Refresh speed of the graphics window: for each mode, a picture is drawn
// and the window refreshed N times through intrinsic 38 (which returns
// when the frame is on the screen), with automatic refresh off.  Prints
// frames per second and the CPU time of the whole process (window thread
// and GL driver included) per refresh.  Run by gfx.sh under Xvfb.
#include <sys/resource.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>

#include "kobart.h"

namespace {

double cpu_seconds() {
  struct rusage u;
  getrusage(RUSAGE_SELF, &u);
  return u.ru_utime.tv_sec + u.ru_stime.tv_sec + (u.ru_utime.tv_usec + u.ru_stime.tv_usec) / 1e6;
}

void measure(int width, int height, int bits, int frames) {
  rt::custom_mode(width, height, bits);
  if (rt::take_error() != 0) {
    std::printf("%4dx%-4dx%-2d  no window (error 15)\n", width, height, bits);
    return;
  }
  rt::auto_refresh(0);
  for (int y = 0; y < height; ++y)
    for (int x = 0; x < width; ++x) rt::plot(x, y, bits <= 8 ? (x ^ y) & 0xFF : 0xFF000000 | x << 12 | y);
  rt::refresh_now();  // the first frame pays for the driver's warm-up
  const auto t0 = std::chrono::steady_clock::now();
  const double c0 = cpu_seconds();
  for (int i = 0; i < frames; ++i) {
    rt::plot(i % width, 0, 15);  // something changes every frame
    rt::refresh_now();
  }
  const double wall = std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
  const double cpu = cpu_seconds() - c0;
  std::printf("%4dx%-4dx%-2d  %8.1f fps  %8.2f ms CPU per refresh  (%d frames, %.2f s)\n", width,
              height, bits, frames / wall, 1000 * cpu / frames, frames, wall);
  std::fflush(stdout);
}

}  // namespace

extern "C" void PROGRAM() {
  rt::set_trap_mask(0);
  const char* f = std::getenv("FRAMES");
  const int frames = f != nullptr && std::atoi(f) > 0 ? std::atoi(f) : 200;
  measure(320, 200, 8, frames);
  measure(640, 480, 32, frames);
  measure(1280, 1024, 32, frames);
  rt::set_video_mode(3);
}
