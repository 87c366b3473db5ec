// A program linked with the full library (START, termination), driven by
// its command tail: the first word names a scenario.  The tests run it as
// a subprocess for what only the process itself can see: which libraries
// it has loaded, its zombie children, the terminal's mode around a child.
#include <dirent.h>
#include <termios.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "core/rtinternal.h"
#include "kobart.h"

namespace {

void say(const std::string& s) { rt::textz(0, s.c_str()); }

std::vector<std::string> words() {
  std::string tail;
  for (;;) {
    const int64_t c = rt::chin(8);
    if (c == 13 || c == 26) break;
    tail += static_cast<char>(c);
  }
  std::istringstream in(tail);
  std::vector<std::string> w;
  for (std::string s; in >> s;) w.push_back(s);
  return w;
}

bool mapped(const char* library) {
  std::ifstream maps("/proc/self/maps");
  std::string line;
  while (std::getline(maps, line))
    if (line.find(library) != std::string::npos) return true;
  return false;
}

// Children of this process: all of them, or those that have ended and not
// been reaped.
int children(bool only_zombies) {
  int count = 0;
  DIR* proc = opendir("/proc");
  if (proc == nullptr) return -1;
  while (dirent* e = readdir(proc)) {
    std::ifstream stat(std::string("/proc/") + e->d_name + "/stat");
    std::string text;
    if (!std::getline(stat, text)) continue;
    // pid (name) state ppid ...: the name may hold blanks, so read after ')'.
    const size_t close = text.rfind(')');
    if (close == std::string::npos) continue;
    std::istringstream rest(text.substr(close + 1));
    char state = 0;
    long ppid = 0;
    rest >> state >> ppid;
    if (ppid == getpid() && (state == 'Z' || !only_zombies)) ++count;
  }
  closedir(proc);
  return count;
}

bool exists(const std::string& path) { return access(path.c_str(), F_OK) == 0; }

std::string mode() {
  struct termios t;
  if (tcgetattr(0, &t) != 0) return "none";
  return (t.c_lflag & ICANON) != 0 ? "cooked" : "raw";
}

}  // namespace

extern "C" void PROGRAM() {
  const std::vector<std::string> w = words();
  const std::string what = w.empty() ? "" : w[0];
  if (what == "nosound") {
    // Everything of the sound part except a note or a MIDI message.
    rt::microseconds();
    rt::wait_micro(1000);
    rt::random_number(10);
    rt::date_time();
    say(std::string("fluidsynth:") + (mapped("libfluidsynth") ? "loaded" : "not loaded"));
  } else if (what == "note") {
    rt::play_note(1, 1, 2711);
    say(std::string("fluidsynth:") + (mapped("libfluidsynth") ? "loaded" : "not loaded"));
  } else if (what == "zombies" && w.size() == 3) {
    // Starts the player N times; the (fake) player leaves a file named
    // after its argument in the folder given and ends at once.
    const int n = std::atoi(w[1].c_str());
    for (int i = 0; i < n; ++i) rt::play_sound_file(std::to_string(i).c_str());
    const int64_t until = rt::microseconds() + 20000000;
    for (int i = 0; i < n; ++i)
      while (!exists(w[2] + "/\"" + std::to_string(i) + "\"") && rt::microseconds() < until)
        usleep(10000);
    // Reaped as they end: allow the reaping threads a moment.
    int left = children(true);
    while (left != 0 && rt::microseconds() < until) {
      usleep(10000);
      left = children(true);
    }
    say("zombies:" + std::to_string(left));
  } else if (what == "children" && w.size() == 2) {
    // Starts the player on a name of the given length: it has been started
    // (it exists as a child) when the call returns, or never.
    rt::play_sound_file(std::string(std::atoi(w[1].c_str()), 'a').c_str());
    say("children:" + std::to_string(children(false)));
  } else if (what == "tty" && w.size() == 2) {
    // The terminal's mode before, in and after a child, then one key.
    say("before:" + mode() + "\r\n");
    const int64_t status = rt::run_program(w[1].c_str());
    say("after:" + mode() + " status:" + std::to_string(status) + "\r\n");
    say("key:" + std::to_string(rt::chin(1)) + "\r\n");
  } else {
    say("unknown scenario");
    rt::set_exit_code(2);
  }
}
