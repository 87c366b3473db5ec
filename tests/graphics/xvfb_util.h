// A private X server (Xvfb) for the window tests, KOB programs built with
// kob and run as subprocesses, and the X tools that find, measure and
// photograph their windows; processes, builds and scratch folders come
// from the shared test kit.
#pragma once

#include <sys/types.h>

#include <chrono>
#include <cstdint>
#include <cstdio>
#include <ctime>
#include <string>
#include <vector>

#include "testkit.h"

namespace xt {

using Clock = std::chrono::steady_clock;

// Xvfb on the first free display number (it picks it itself: -displayfd).
class Xvfb {
 public:
  Xvfb(int width, int height);
  ~Xvfb();
  Xvfb(const Xvfb&) = delete;
  Xvfb& operator=(const Xvfb&) = delete;
  bool ok() const { return pid_ > 0 && !display_.empty(); }
  const std::string& display() const { return display_; }

 private:
  pid_t pid_ = -1;
  std::string display_;
};

// `out`: standard output and standard error together.
using Result = kobtest::RunResult;

// Runs a command to its end (killed after `timeout_s`), with DISPLAY set to
// `display` (unset when empty) and the working folder `dir` (when given).
Result run(const std::vector<std::string>& argv, const std::string& display,
           const std::string& dir = "", double timeout_s = 60);

using TempDir = kobtest::Scratch;

// Builds tests/graphics/programs/NAME.kob (or the given source path) with
// kob into `dir`; the executable's path, or "" with the reason in `log`.
std::string build(const std::string& source, const std::string& dir, std::string* log);

// A program running with pipes on its standard input and output; its
// standard error goes to a file in the work folder.
class Program {
 public:
  Program(const std::string& exe, const std::vector<std::string>& args,
          const std::string& display);
  ~Program();
  bool started() const { return pid_ > 0; }
  // Reads the output until `marker` arrives (true) or the time is up.
  bool wait_for(char marker, double timeout_s = 60);
  // When the marker last waited for arrived.
  Clock::time_point marker_time() const { return marker_time_; }
  void send(const std::string& keys);
  void close_input();
  // Closes the input and waits for the end (killed after the time): the
  // exit status or 128 + signal.
  int finish(double timeout_s = 60);
  const std::string& output() const { return out_; }

 private:
  // Reads what arrives within a short wait; false when nothing came (the
  // output is closed at its end).
  bool read_some();
  pid_t pid_ = -1;
  int in_ = -1, out_fd_ = -1;
  std::string out_;
  size_t seen_ = 0;
  Clock::time_point marker_time_;
};

struct WindowGeometry {
  int x = 0, y = 0, width = 0, height = 0;
};

// The window titled KOBA, polled for until it exists; 0 when none came.
unsigned long find_window(const std::string& display, double timeout_s = 90);
bool window_exists(const std::string& display, unsigned long id);
bool window_geometry(const std::string& display, unsigned long id, WindowGeometry* g);

// The window's pixels, 3 bytes (R, G, B) each, row by row.
bool screenshot(const std::string& display, unsigned long id, int width, int height,
                std::vector<uint8_t>* rgb);

// Takes screenshots until every pixel has the expected colour (0xRRGGBB of
// window pixel x, y) or the time is up; false then, with the first wrong
// pixel described in `why`.
template <typename F>
bool screen_becomes(const std::string& display, unsigned long id, int width, int height, F want,
                    double timeout_s, std::string* why) {
  const auto end = Clock::now() + std::chrono::duration_cast<Clock::duration>(
                                      std::chrono::duration<double>(timeout_s));
  std::vector<uint8_t> rgb;
  for (;;) {
    *why = "no screenshot";
    if (screenshot(display, id, width, height, &rgb)) {
      bool same = true;
      for (int y = 0; y < height && same; ++y) {
        for (int x = 0; x < width; ++x) {
          const uint8_t* p = &rgb[(static_cast<size_t>(y) * width + x) * 3];
          const uint32_t got = uint32_t{p[0]} << 16 | uint32_t{p[1]} << 8 | p[2];
          const uint32_t expected = want(x, y);
          if (got != expected) {
            char buf[128];
            std::snprintf(buf, sizeof buf, "pixel (%d, %d) is %06X, expected %06X", x, y, got,
                          expected);
            *why = buf;
            same = false;
            break;
          }
        }
      }
      if (same) return true;
    }
    if (Clock::now() > end) return false;
    struct timespec ts = {0, 100 * 1000 * 1000};
    nanosleep(&ts, nullptr);
  }
}

}  // namespace xt
