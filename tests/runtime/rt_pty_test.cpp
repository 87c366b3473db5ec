// The console on a real terminal: a pseudo-terminal runs the program, the
// test types keys into it and reads what the screen receives.
#include <gtest/gtest.h>

#include <algorithm>
#include <cerrno>
#include <csignal>
#include <cstring>
#include <fcntl.h>
#include <poll.h>
#include <pty.h>
#include <string>
#include <sys/ioctl.h>
#include <sys/wait.h>
#include <termios.h>
#include <unistd.h>
#include <vector>

#include "terminal.h"

namespace {

const char* const kProg = RT_PROG;

// The test program on a pseudo-terminal.  Like a terminal, it answers the
// program's questions for the cursor position (and, when asked to speak
// it, for the kitty keyboard protocol's flags).
class Pty : public kobtest::Terminal {
 public:
  explicit Pty(const std::vector<std::string>& args) : Terminal(with_program(args)) {}
  bool wait_count(const std::string& marker, size_t n) { return wait_for(marker, n); }
  void set_cursor_answer(const std::string& a) { cursor_answer_ = a; }
  void speak_kitty() { kitty_ = true; }
  void type(const std::string& keys) { ASSERT_TRUE(Terminal::type(keys)); }
  bool mode_restored() const {
    const termios now = mode(), &before = mode_before();
    return now.c_lflag == before.c_lflag && now.c_iflag == before.c_iflag &&
           now.c_oflag == before.c_oflag && now.c_cc[VMIN] == before.c_cc[VMIN] &&
           now.c_cc[VSUSP] == before.c_cc[VSUSP] && now.c_cc[VQUIT] == before.c_cc[VQUIT];
  }
  bool mode_raw() const { return (mode().c_lflag & (ICANON | ECHO)) == 0; }
  // Output after `marker`, without the keypad mode switches (the program
  // sets the application keypad at its start and resets it at its end).
  std::string after(const std::string& marker) const {
    const size_t at = output().find(marker);
    if (at == std::string::npos) return "<no marker>";
    std::string rest = output().substr(at + marker.size());
    for (const char* mode : {"\x1b>", "\x1b="})
      for (size_t m = rest.find(mode); m != std::string::npos; m = rest.find(mode))
        rest.erase(m, 2);
    return rest;
  }

 protected:
  void answer() override {
    const std::string& out = output();
    // A terminal with the kitty keyboard protocol tells its flags first.
    for (size_t at = out.find("\x1b[?u", kitty_asked_); kitty_ && at != std::string::npos;
         at = out.find("\x1b[?u", kitty_asked_)) {
      kitty_asked_ = at + 4;
      type("\x1b[?0u");
    }
    for (size_t at = out.find("\x1b[6n", asked_); at != std::string::npos;
         at = out.find("\x1b[6n", asked_)) {
      asked_ = at + 4;
      type(cursor_answer_);
    }
  }

 private:
  static std::vector<std::string> with_program(const std::vector<std::string>& args) {
    std::vector<std::string> argv = {kProg};
    argv.insert(argv.end(), args.begin(), args.end());
    return argv;
  }
  size_t asked_ = 0, kitty_asked_ = 0;
  std::string cursor_answer_ = "\x1b[1;1R";
  bool kitty_ = false;
};

// The terminal turns each line feed the program writes into CR LF.
struct LineCase {
  const char* name;
  std::string keys;
  int reads;
  std::string screen;  // echo, then the codes the program shows, then <done
};

TEST(Terminal, LineInputEditsAndEchoes) {
  const LineCase cases[] = {
      {"backspace", "ab\x7f" "c\r", 3, "ab\b \bc\r\n[97][99][13]<done"},
      {"ctrl-h is backspace too", "ab\bc\r", 3, "ab\b \bc\r\n[97][99][13]<done"},
      {"backspace at the start", "\x7fz\r", 2, "z\r\n[122][13]<done"},
      {"control character", "\x01\r", 2, "^A\r\n[1][13]<done"},
      {"control character erased", "x\x01\x7f\r", 2, "x^A\b \b\b \b\r\n[120][13]<done"},
      {"ctrl-z ends the line", "q\x1a\r", 3, "q\r\n[113][26]\r\n[13]<done"},
      {"extended keys are dropped", "a\x1b[Ab\r", 3, "ab\r\n[97][98][13]<done"},
      {"tab echoes as itself", "\tx\r", 3, "\tx\r\n[9][120][13]<done"},
  };
  for (const auto& c : cases) {
    Pty pty({"ready-line", std::to_string(c.reads)});
    ASSERT_TRUE(pty.wait_for("ready>")) << c.name;
    EXPECT_TRUE(pty.mode_raw()) << c.name;
    pty.type(c.keys);
    ASSERT_TRUE(pty.wait_for("<done")) << c.name;
    EXPECT_EQ(pty.finish(), 0) << c.name;
    EXPECT_EQ(pty.after("ready>"), c.screen) << c.name;
    EXPECT_TRUE(pty.mode_restored()) << c.name;
  }
}

TEST(Terminal, KeysAreDecodedIntoPcCodes) {
  const struct {
    const char* name;
    std::string keys;
    std::string codes;
  } cases[] = {
      {"plain", "a\r", "[97][13]"},
      {"up", "\x1b[A", "[0][72]"},
      {"up (application mode)", "\x1bOA", "[0][72]"},
      {"ctrl+up", "\x1b[1;5A", "[0][141]"},
      {"alt+up", "\x1b[1;3A", "[0][152]"},
      {"shift+up", "\x1b[1;2A", "[0][72]"},
      {"f1", "\x1bOP", "[0][59]"},
      {"f1 (linux console)", "\x1b[[A", "[0][59]"},
      {"f5", "\x1b[15~", "[0][63]"},
      {"f10", "\x1b[21~", "[0][68]"},
      {"shift+f10", "\x1b[21;2~", "[0][93]"},
      {"ctrl+f1", "\x1b[1;5P", "[0][94]"},
      {"home end", "\x1b[H\x1b[F", "[0][71][0][79]"},
      {"ins del", "\x1b[2~\x1b[3~", "[0][82][0][83]"},
      {"pgup pgdn", "\x1b[5~\x1b[6~", "[0][73][0][81]"},
      {"ctrl+pgup", "\x1b[5;5~", "[0][132]"},
      {"alt+a", "\x1b" "a", "[0][30]"},
      {"alt+enter", "\x1b\r", "[0][28]"},
      {"keypad minus", "\x1bOm", "[0][74]"},
      {"keypad 7 (application mode)", "\x1bOw", "[55]"},
      {"keypad 5 without numlock", "\x1b[E", "[0][76]"},
      {"unknown sequence is dropped", "\x1b[99zq", "[113]"},
      {"backspace", "\x7f", "[8]"},
      {"ctrl-z", "\x1a", "[26]"},
      {"typed e acute is the pc character", "\xc3\xa9", "[130]"},
      {"typed block is the pc character", "\xe2\x96\x88", "[219]"},
      {"no pc glyph", "\xe2\x82\xac", "[63]"},
  };
  for (const auto& c : cases) {
    const int reads = static_cast<int>(std::count(c.codes.begin(), c.codes.end(), '['));
    Pty pty({"ready-keys", std::to_string(reads)});
    ASSERT_TRUE(pty.wait_for("ready>")) << c.name;
    pty.type(c.keys);
    ASSERT_TRUE(pty.wait_for("<done")) << c.name;
    EXPECT_EQ(pty.finish(), 0) << c.name;
    EXPECT_EQ(pty.after("ready>"), c.codes + "<done") << c.name;
  }
}

TEST(Terminal, CtrlCWhileWaitingEndsTheProgramWithoutReport) {
  Pty pty({"ready-keys", "5"});
  ASSERT_TRUE(pty.wait_for("ready>"));
  pty.type("x");
  ASSERT_TRUE(pty.wait_for("[120]"));
  pty.type("\x03");
  EXPECT_EQ(pty.finish(), 0);
  EXPECT_EQ(pty.after("ready>"), "[120]");
  EXPECT_TRUE(pty.mode_restored());
}

TEST(Terminal, CtrlCInModeOneIsAKeyAndSetsTheFlag) {
  Pty pty({"ready-ctrlc1"});
  ASSERT_TRUE(pty.wait_for("ready>"));
  pty.type("\x03");
  ASSERT_TRUE(pty.wait_for("<done"));
  EXPECT_EQ(pty.finish(), 0);
  EXPECT_EQ(pty.after("ready>"), "[3]-1<done");
}

TEST(Terminal, EscapeAloneIsTheEscapeKey) {
  Pty pty({"ready-keys", "2"});
  ASSERT_TRUE(pty.wait_for("ready>"));
  pty.type("\x1b");
  // Nothing follows the Escape, so it cannot start a sequence.
  ASSERT_TRUE(pty.wait_for("[27]"));
  pty.type("x");
  ASSERT_TRUE(pty.wait_for("<done"));
  EXPECT_EQ(pty.finish(), 0);
  EXPECT_EQ(pty.after("ready>"), "[27][120]<done");
}

TEST(Terminal, CtrlCWhileBusyEndsTheProgramByTheSignalAndRestoresTheMode) {
  Pty pty({"busy"});
  ASSERT_TRUE(pty.wait_for("ready>"));
  EXPECT_TRUE(pty.mode_raw());
  pty.type("\x03");
  EXPECT_EQ(pty.finish(), 128 + SIGINT);
  EXPECT_TRUE(pty.mode_restored());
}

TEST(Terminal, ModeIsRestoredAfterAFatalError) {
  Pty pty({"ready-fatal", "3"});
  ASSERT_TRUE(pty.wait_for("ready>"));
  EXPECT_EQ(pty.finish(), 3);
  EXPECT_EQ(pty.after("ready>"), "\a\r\r\nRUNTIME ERROR 3: I/O\r\r\n");
  EXPECT_TRUE(pty.mode_restored());
}

TEST(Terminal, ModeIsRestoredAfterSigterm) {
  Pty pty({"ready-keys", "1"});
  ASSERT_TRUE(pty.wait_for("ready>"));
  EXPECT_TRUE(pty.mode_raw());
  kill(pty.pid(), SIGTERM);
  EXPECT_EQ(pty.finish(), 128 + SIGTERM);
  EXPECT_TRUE(pty.mode_restored());
}

TEST(Terminal, ModeIsRestoredAfterAFaultOfTheProgram) {
#if defined(__SANITIZE_ADDRESS__)
  GTEST_SKIP() << "the sanitizer keeps its own fault handlers";
#endif
  Pty pty({"ready-crash"});
  ASSERT_TRUE(pty.wait_for("ready>"));
  EXPECT_EQ(pty.finish(), 128 + SIGSEGV);
  EXPECT_TRUE(pty.mode_restored());
}

TEST(Terminal, ExitFromTheProgramFlushesAndRestores) {
  Pty pty({"ready-exit"});
  ASSERT_TRUE(pty.wait_for("unflushed"));
  EXPECT_EQ(pty.finish(), 5);
  EXPECT_TRUE(pty.mode_restored());
}

TEST(Terminal, ScreenShowsGlyphsForControlCharactersOnDeviceOne) {
  Pty pty({"glyphs"});
  ASSERT_TRUE(pty.wait_for("<done"));
  EXPECT_EQ(pty.finish(), 0);
  // Device 1: form feed and tab as glyphs; device 0: tab acts, form feed
  // clears the screen; bytes above 127 in the PC character set.
  EXPECT_EQ(pty.after("ready>"),
            "\xe2\x99\x80\xe2\x97\x8b|\t\x1b[H\x1b[2J|\xe2\x98\xba\xc3\xa9\xe2\x96\x91<done");
}

// The terminal says where its cursor is at the start; the program's
// console cursor goes on from there.
TEST(Terminal, CursorPositionComesFromTheTerminal) {
  Pty pty({"info"});
  pty.set_cursor_answer("\x1b[5;10R");
  ASSERT_TRUE(pty.wait_for("<done"));
  EXPECT_EQ(pty.finish(), 0);
  // 1280 x 720 pixels; a terminal that gives no size counts as 80 x 24;
  // "ready>" moved the cursor from column 9 of row 4.
  EXPECT_EQ(pty.after("ready>"), "1280 720 80 24 15 4 7<done");
}

// A terminal with the kitty keyboard protocol: it is on only while the
// program waits for a key, and the keypad's keys come as keys of their own.
TEST(Terminal, KittyKeyboardProtocolWhileAKeyIsAwaited) {
  Pty pty({"ready-keys", "5"});
  pty.speak_kitty();
  ASSERT_TRUE(pty.wait_for("ready>"));
  const char* const keys[] = {"\x1b[57406u", "\x1b[57423u", "\x1b[57412u"};
  size_t waits = 0;
  for (const char* k : keys) {
    // The program switches the protocol on each time it waits for a key.
    ASSERT_TRUE(pty.wait_count("\x1b[>1u", ++waits));
    pty.type(k);
  }
  ASSERT_TRUE(pty.wait_for("<done"));
  EXPECT_EQ(pty.finish(), 0);
  std::string shown = pty.after("ready>");
  for (const char* mode : {"\x1b[>1u", "\x1b[<u"})
    for (size_t m = shown.find(mode); m != std::string::npos; m = shown.find(mode))
      shown.erase(m, std::string(mode).size());
  EXPECT_EQ(shown, "[55][0][71][0][74]<done");
  // Switched off after the last key: never left on for the shell.
  const std::string& all = pty.output();
  EXPECT_GT(all.rfind("\x1b[<u"), all.rfind("\x1b[>1u"));
  EXPECT_TRUE(pty.mode_restored());
}

TEST(Terminal, KittyCtrlCWhileWaitingEndsTheProgram) {
  Pty pty({"ready-keys", "5"});
  pty.speak_kitty();
  ASSERT_TRUE(pty.wait_for("ready>"));
  ASSERT_TRUE(pty.wait_for("\x1b[>1u"));
  pty.type("\x1b[99;5u");
  EXPECT_EQ(pty.finish(), 0);
  EXPECT_EQ(pty.output().find("[3]"), std::string::npos);
  EXPECT_TRUE(pty.mode_restored());
}

// The terminal's keypad is put in application mode at the start, so that
// its keys are told apart, and back at the end.
TEST(Terminal, KeypadModeIsSetAndReset) {
  Pty pty({"ready-keys", "2"});
  ASSERT_TRUE(pty.wait_for("ready>"));
  pty.type("\x1bOw\x1bOm");
  ASSERT_TRUE(pty.wait_for("<done"));
  EXPECT_EQ(pty.finish(), 0);
  const std::string& all = pty.output();
  EXPECT_LT(all.find("\x1b="), all.find("ready>"));
  EXPECT_GT(all.rfind("\x1b>"), all.find("<done"));
  EXPECT_EQ(pty.after("ready>"), "[55][0]<done") << "the second code of keypad minus is not read";
}

}  // namespace
