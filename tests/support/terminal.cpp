#include "terminal.h"

#include <poll.h>
#include <pty.h>
#include <signal.h>
#include <sys/ioctl.h>
#include <sys/wait.h>
#include <unistd.h>

namespace kobtest {

Terminal::Terminal(const std::vector<std::string>& argv) {
  if (argv.empty() || openpty(&master_, &slave_, nullptr, nullptr, nullptr) != 0) return;
  tcgetattr(slave_, &before_);
  std::vector<char*> args;
  for (const std::string& a : argv) args.push_back(const_cast<char*>(a.c_str()));
  args.push_back(nullptr);
  pid_ = fork();
  if (pid_ == 0) {
    // A program on a terminal starts with the signals' default actions,
    // whatever the test runner was given: one started in the background by
    // a shell without job control ignores Ctrl-C, and the program would
    // pass that on.
    signal(SIGINT, SIG_DFL);
    signal(SIGQUIT, SIG_DFL);
    sigset_t none;
    sigemptyset(&none);
    sigprocmask(SIG_SETMASK, &none, nullptr);
    setsid();
    ioctl(slave_, TIOCSCTTY, 0);
    dup2(slave_, 0);
    dup2(slave_, 1);
    dup2(slave_, 2);
    close(master_);
    close(slave_);
    execv(args[0], args.data());
    _exit(127);
  }
}

Terminal::~Terminal() {
  if (pid_ > 0 && status_ < 0) {
    kill(pid_, SIGKILL);
    waitpid(pid_, nullptr, 0);
  }
  if (master_ >= 0) close(master_);
  if (slave_ >= 0) close(slave_);
}

bool Terminal::read_some(double silence_s) {
  struct pollfd p = {master_, POLLIN, 0};
  if (master_ < 0 || poll(&p, 1, static_cast<int>(silence_s * 1000)) <= 0) return false;
  char buf[512];
  const ssize_t n = read(master_, buf, sizeof buf);
  if (n <= 0) return false;
  out_.append(buf, static_cast<size_t>(n));
  answer();
  return true;
}

bool Terminal::wait_for(const std::string& marker, size_t count, double silence_s) {
  for (;;) {
    size_t seen = 0;
    for (size_t at = out_.find(marker); at != std::string::npos; at = out_.find(marker, at + 1))
      ++seen;
    if (seen >= count) return true;
    if (!read_some(silence_s)) return false;
  }
}

bool Terminal::type(const std::string& keys) {
  return master_ >= 0 && write(master_, keys.data(), keys.size()) == static_cast<ssize_t>(keys.size());
}

int Terminal::finish() {
  if (pid_ <= 0) return -1;
  if (status_ < 0) {
    int st = 0;
    waitpid(pid_, &st, 0);
    status_ = WIFEXITED(st) ? WEXITSTATUS(st) : 128 + WTERMSIG(st);
  }
  // Collect what is still on its way.
  while (read_some(0)) {
  }
  return status_;
}

termios Terminal::mode() const {
  termios now{};
  tcgetattr(slave_, &now);
  return now;
}

}  // namespace kobtest
