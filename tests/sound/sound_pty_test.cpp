// A program run by intrinsic 28 on a real terminal: a pseudo-terminal runs
// the library's program, which runs a child; the child must find the
// terminal in the user's mode, and the program its own raw mode afterwards.
#include <gtest/gtest.h>

#include <poll.h>
#include <pty.h>
#include <sys/ioctl.h>
#include <signal.h>
#include <sys/wait.h>
#include <termios.h>
#include <unistd.h>

#include <string>

#include "proc.h"

namespace {

const char* const kProg = SOUND_PROG;

class Pty {
 public:
  Pty(const std::string& arg) {
    if (openpty(&master_, &slave_, nullptr, nullptr, nullptr) != 0) return;
    pid_ = fork();
    if (pid_ == 0) {
      setsid();
      ioctl(slave_, TIOCSCTTY, 0);
      dup2(slave_, 0);
      dup2(slave_, 1);
      dup2(slave_, 2);
      close(master_);
      close(slave_);
      execl(kProg, kProg, "tty", arg.c_str(), static_cast<char*>(nullptr));
      _exit(127);
    }
  }
  ~Pty() {
    if (pid_ > 0 && !ended_) {
      kill(pid_, SIGKILL);
      waitpid(pid_, nullptr, 0);
    }
    if (master_ >= 0) close(master_);
    if (slave_ >= 0) close(slave_);
  }
  Pty(const Pty&) = delete;
  Pty& operator=(const Pty&) = delete;

  bool wait_for(const std::string& marker) {
    for (;;) {
      if (out_.find(marker) != std::string::npos) return true;
      struct pollfd p = {master_, POLLIN, 0};
      if (poll(&p, 1, 20000) <= 0) return false;
      char buf[512];
      const ssize_t n = read(master_, buf, sizeof buf);
      if (n <= 0) return false;
      out_.append(buf, static_cast<size_t>(n));
    }
  }
  void type(const std::string& keys) {
    ASSERT_EQ(write(master_, keys.data(), keys.size()), static_cast<ssize_t>(keys.size()));
  }
  int finish() {
    int st = 0;
    waitpid(pid_, &st, 0);
    ended_ = true;
    return WIFEXITED(st) ? WEXITSTATUS(st) : 128 + WTERMSIG(st);
  }
  bool cooked() const {
    struct termios t;
    return tcgetattr(slave_, &t) == 0 && (t.c_lflag & (ICANON | ECHO)) == (ICANON | ECHO);
  }
  const std::string& out() const { return out_; }

 private:
  int master_ = -1, slave_ = -1;
  pid_t pid_ = -1;
  bool ended_ = false;
  std::string out_;
};

TEST(RunProgramOnATerminal, ChildGetsTheUsersModeAndTheProgramItsRawModeBack) {
  sndtest::Scratch dir("tty");
  const std::string child = sndtest::script(
      dir / "child",
      "if stty -a | grep -q -- '-icanon'; then echo child:raw; else echo child:cooked; fi");
  Pty pty(child);
  ASSERT_TRUE(pty.wait_for("before:raw")) << pty.out();
  ASSERT_TRUE(pty.wait_for("child:cooked")) << pty.out();
  ASSERT_TRUE(pty.wait_for("after:raw status:0")) << pty.out();
  // Raw again: one key arrives without a line end.
  pty.type("x");
  EXPECT_TRUE(pty.wait_for("key:120")) << pty.out();
  EXPECT_EQ(pty.finish(), 0);
  EXPECT_TRUE(pty.cooked()) << "the user's mode at the end";
}

TEST(RunProgramOnATerminal, ChildReadsTheTerminalAsALineAndCtrlCEndsOnlyTheChild) {
  sndtest::Scratch dir("tty2");
  const std::string child = sndtest::script(
      dir / "child",
      "echo child:ready; read line; echo \"child:got:$line\"; echo child:wait; sleep 20");
  Pty pty(child);
  ASSERT_TRUE(pty.wait_for("child:ready")) << pty.out();
  pty.type("hello\n");
  ASSERT_TRUE(pty.wait_for("child:got:hello")) << pty.out();
  ASSERT_TRUE(pty.wait_for("child:wait")) << pty.out();
  // Ctrl-C on the terminal: the child ends by it, the program goes on.
  pty.type("\x03");
  ASSERT_TRUE(pty.wait_for("after:raw status:130")) << pty.out();
  pty.type("y");
  EXPECT_TRUE(pty.wait_for("key:121")) << pty.out();
  EXPECT_EQ(pty.finish(), 0);
}

}  // namespace
