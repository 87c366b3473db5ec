/*
 * Each helper here drives a child process against a deadline on the steady clock, so a hung
 * server, program or tool costs a bounded wait. The usual path starts a server, builds a source
 * into an executable, starts that with the server's display string, and then passes the same
 * string and a window id to the query functions. Those functions run command-line tools and parse
 * what they print or write. A running program shares one growing output buffer between its waits,
 * and ending it closes its input, drains its output and then collects its status.
 */
#include "xvfb_util.h"

#include <fcntl.h>
#include <poll.h>
#include <spawn.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <csignal>
#include <cstdlib>
#include <cstring>
#include <sstream>

extern char** environ;

namespace xt {

namespace {

// A deadline `s` seconds from now.
Clock::time_point after(double s) {
  return Clock::now() + std::chrono::duration_cast<Clock::duration>(std::chrono::duration<double>(s));
}

double seconds_left(Clock::time_point end) {
  return std::chrono::duration<double>(end - Clock::now()).count();
}

// The environment of the children: DISPLAY as asked, never a Wayland one.
std::vector<std::string> display_env(const std::string& display) {
  // The bare name, without "=", asks for the variable to be removed rather than set to an empty
  // value.
  return {display.empty() ? "DISPLAY" : "DISPLAY=" + display, "WAYLAND_DISPLAY"};
}

// Waits for a child until the deadline, then kills it; its status.
int reap(pid_t pid, Clock::time_point end) {
  // Polls every 5 ms, because waitpid has no timeout of its own. The child is checked before the
  // clock, so one that ended in time keeps its real status even if the deadline has just passed. A
  // child killed here gives 128 + 9 = 137, and a waitpid error gives -1.
  int st = 0;
  for (;;) {
    const pid_t r = waitpid(pid, &st, WNOHANG);
    if (r == pid) break;
    if (r < 0) return -1;
    if (Clock::now() > end) {
      kill(pid, SIGKILL);
      waitpid(pid, &st, 0);
      break;
    }
    struct timespec ts = {0, 5 * 1000 * 1000};
    nanosleep(&ts, nullptr);
  }
  return WIFEXITED(st) ? WEXITSTATUS(st) : 128 + WTERMSIG(st);
}

}  // namespace

// ---- Xvfb -------------------------------------------------------------------

Xvfb::Xvfb(int width, int height) {
  int fds[2];
  if (pipe(fds) != 0) return;
  // Only the read end is closed on exec. Xvfb must inherit the write end under the very number
  // passed after -displayfd.
  fcntl(fds[0], F_SETFD, FD_CLOEXEC);
  const std::string screen = std::to_string(width) + "x" + std::to_string(height) + "x24";
  // Clients such as xdotool come and go, and -noreset keeps the server from resetting when the
  // last one disconnects.
  std::vector<std::string> args = {"Xvfb",    "-displayfd", std::to_string(fds[1]),
                                   "-screen", "0",          screen,
                                   "-nolisten", "tcp",      "-noreset"};
  posix_spawn_file_actions_t fa;
  posix_spawn_file_actions_init(&fa);
  posix_spawn_file_actions_addopen(&fa, 2, "/dev/null", O_WRONLY, 0);
  posix_spawn_file_actions_addopen(&fa, 0, "/dev/null", O_RDONLY, 0);
  auto argv = kobtest::c_strings(args);
  const int rc = posix_spawnp(&pid_, "Xvfb", &fa, nullptr, argv.data(), environ);
  posix_spawn_file_actions_destroy(&fa);
  // With the parent's copy closed, a server that dies early ends the pipe, and the read below
  // stops at once instead of waiting out the 30 seconds.
  close(fds[1]);
  if (rc != 0) {
    pid_ = -1;
    close(fds[0]);
    return;
  }
  // Xvfb writes the display number once it accepts clients.
  std::string number;
  const auto end = Clock::now() + std::chrono::seconds(30);
  while (seconds_left(end) > 0) {
    struct pollfd p = {fds[0], POLLIN, 0};
    if (poll(&p, 1, 100) <= 0) continue;
    char c;
    if (read(fds[0], &c, 1) != 1) break;
    if (c == '\n') break;
    number += c;
  }
  close(fds[0]);
  // "99" and a newline become ":99". With no digits display_ stays empty and ok() is false, but
  // pid_ is kept so that the destructor still stops the server.
  if (!number.empty()) display_ = ":" + number;
}

Xvfb::~Xvfb() {
  if (pid_ <= 0) return;
  kill(pid_, SIGTERM);
  reap(pid_, Clock::now() + std::chrono::seconds(10));
}

// ---- commands ---------------------------------------------------------------------

Result run(const std::vector<std::string>& argv, const std::string& display,
           const std::string& dir, double timeout_s) {
  kobtest::RunOptions o;
  o.env = display_env(display);
  o.dir = dir;
  o.timeout_s = timeout_s;
  o.merge_err = true;
  return kobtest::run(argv, o);
}

std::string build(const std::string& source, const std::string& dir, std::string* log) {
  const std::string src = source.find('/') == std::string::npos
                              ? std::string(KOB_GFX_PROGRAMS) + "/" + source + ".kob"
                              : source;
  // "a/b/clock.kob" gives "clock", which names both the copy in `dir` and the executable.
  std::string name = src.substr(src.find_last_of('/') + 1);
  name = name.substr(0, name.rfind('.'));
  if (!kobtest::file_exists(src) || !kobtest::write_file(dir + "/" + name + ".kob", kobtest::read_file(src))) {
    *log = "cannot copy " + src;
    return "";
  }
  const kobtest::Built b = kobtest::kob_build(dir, {name + ".kob"}, name);
  if (!b.ok()) *log = b.log;
  return b.exe;
}

// ---- programs -------------------------------------------------------------------------

Program::Program(const std::string& exe, const std::vector<std::string>& args,
                 const std::string& display) {
  int in[2], out[2];
  // Close-on-exec keeps the child from holding the parent's ends; with its own copy of in[1] it
  // would never see its input end. The copies that dup2 puts on 0 and 1 do not carry the flag.
  if (pipe2(in, O_CLOEXEC) != 0) return;
  if (pipe2(out, O_CLOEXEC) != 0) {
    close(in[0]);
    close(in[1]);
    return;
  }
  posix_spawn_file_actions_t fa;
  posix_spawn_file_actions_init(&fa);
  posix_spawn_file_actions_adddup2(&fa, in[0], 0);
  posix_spawn_file_actions_adddup2(&fa, out[1], 1);
  const std::string err = exe + ".stderr";
  posix_spawn_file_actions_addopen(&fa, 2, err.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
  std::vector<std::string> a = {exe};
  a.insert(a.end(), args.begin(), args.end());
  auto argv = kobtest::c_strings(a);
  auto env_s = kobtest::environment_with(display_env(display));
  auto env = kobtest::c_strings(env_s);
  if (posix_spawn(&pid_, exe.c_str(), &fa, nullptr, argv.data(), env.data()) != 0) pid_ = -1;
  posix_spawn_file_actions_destroy(&fa);
  close(in[0]);
  close(out[1]);
  in_ = in[1];
  out_fd_ = out[0];
  // Writing to a program that has ended now returns an error, which send() handles, instead of
  // killing the test process.
  signal(SIGPIPE, SIG_IGN);
}

Program::~Program() {
  if (pid_ > 0) {
    kill(pid_, SIGKILL);
    waitpid(pid_, nullptr, 0);
  }
  if (in_ >= 0) close(in_);
  if (out_fd_ >= 0) close(out_fd_);
}

bool Program::wait_for(char marker, double timeout_s) {
  const auto end = after(timeout_s);
  for (;;) {
    // The search resumes after the last match, so each marker satisfies one wait. If "a#b#"
    // arrives in one read, the first wait for '#' sets seen_ to 2 and the second returns without
    // reading, with seen_ at 4; both then share one marker_time_.
    const size_t at = out_.find(marker, seen_);
    if (at != std::string::npos) {
      seen_ = at + 1;
      return true;
    }
    if (out_fd_ < 0 || seconds_left(end) <= 0) return false;
    if (read_some()) marker_time_ = Clock::now();
  }
}

bool Program::read_some() {
  struct pollfd p = {out_fd_, POLLIN, 0};
  if (poll(&p, 1, 50) <= 0) return false;
  char buf[256];
  const ssize_t n = read(out_fd_, buf, sizeof buf);
  // End of output or a read error closes the descriptor, and the -1 tells wait_for() and finish()
  // to stop reading.
  if (n <= 0) {
    close(out_fd_);
    out_fd_ = -1;
    return false;
  }
  out_.append(buf, static_cast<size_t>(n));
  return true;
}

void Program::send(const std::string& keys) {
  if (in_ >= 0 && write(in_, keys.data(), keys.size()) < 0) close_input();
}

void Program::close_input() {
  if (in_ >= 0) close(in_);
  in_ = -1;
}

int Program::finish(double timeout_s) {
  close_input();
  const auto end = after(timeout_s);
  // Whatever is still written is kept.
  while (out_fd_ >= 0 && seconds_left(end) > 0) read_some();
  const int st = pid_ > 0 ? reap(pid_, end) : -1;
  // The process has been collected, so the destructor must not signal a number the system may
  // reuse.
  pid_ = -1;
  return st;
}

// ---- windows ------------------------------------------------------------------------------

unsigned long find_window(const std::string& display, double timeout_s) {
  const auto end = after(timeout_s);
  // The search runs at least once, even with a zero timeout. When several windows match, strtoul
  // takes the id on the first line.
  do {
    const Result r = run({"xdotool", "search", "--name", "^KOBA$"}, display, "", 10);
    if (r.status == 0) {
      const unsigned long id = std::strtoul(r.out.c_str(), nullptr, 10);
      if (id != 0) return id;
    }
    struct timespec ts = {0, 50 * 1000 * 1000};
    nanosleep(&ts, nullptr);
  } while (seconds_left(end) > 0);
  return 0;
}

bool window_exists(const std::string& display, unsigned long id) {
  return run({"xdotool", "getwindowname", std::to_string(id)}, display, "", 10).status == 0;
}

bool window_geometry(const std::string& display, unsigned long id, WindowGeometry* g) {
  const Result r =
      run({"xdotool", "getwindowgeometry", "--shell", std::to_string(id)}, display, "", 10);
  if (r.status != 0) return false;
  std::istringstream in(r.out);
  std::string line;
  int found = 0;
  while (std::getline(in, line)) {
    const size_t eq = line.find('=');
    if (eq == std::string::npos) continue;
    const std::string key = line.substr(0, eq);
    const int v = std::atoi(line.c_str() + eq + 1);
    if (key == "X") g->x = v, ++found;
    if (key == "Y") g->y = v, ++found;
    if (key == "WIDTH") g->width = v, ++found;
    if (key == "HEIGHT") g->height = v, ++found;
  }
  // "WIDTH=640" splits at index 5 and yields 640. Other keys are ignored; on false, `g` may
  // already be partly filled.
  return found == 4;
}

bool screenshot(const std::string& display, unsigned long id, int width, int height,
                std::vector<uint8_t>* rgb) {
  TempDir tmp("shot");
  const std::string file = tmp.path() + "/shot.rgb";
  const Result r = run({"import", "-window", std::to_string(id), "-depth", "8", "rgb:" + file},
                       display, "", 30);
  if (r.status != 0) return false;
  const std::string data = kobtest::read_file(file);
  rgb->assign(data.begin(), data.end());
  // The rgb: format has no header, so 640 x 480 must give exactly 921600 bytes. A window of
  // another size usually fails here, with `rgb` already overwritten.
  return rgb->size() == static_cast<size_t>(width) * height * 3;
}

}  // namespace xt
