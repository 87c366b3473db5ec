// A program run by intrinsic 28 on a real terminal: a pseudo-terminal runs
// the library's program, which runs a child; the child must find the
// terminal in the user's mode, and the program its own raw mode afterwards.
#include <gtest/gtest.h>

#include <termios.h>

#include <string>

#include "proc.h"
#include "terminal.h"

namespace {

const char* const kProg = SOUND_PROG;

// The library's program on a terminal, running `child` through intrinsic 28.
class Pty : public kobtest::Terminal {
 public:
  explicit Pty(const std::string& child) : Terminal({kProg, "tty", child}) {}
  void type(const std::string& keys) { ASSERT_TRUE(Terminal::type(keys)); }
  bool cooked() const { return (mode().c_lflag & (ICANON | ECHO)) == (ICANON | ECHO); }
  const std::string& out() const { return output(); }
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
      "echo child:ready; read line; echo \"child:got:$line\"; echo child:wait; exec sleep 20");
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
