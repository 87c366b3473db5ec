// The console in a real terminal: KOB programs (and the library's C++ test
// program) run in tmux; keys are typed with send-keys, the screen is read
// back with its colours, and the terminal's settings, cursor and keypad
// mode are checked after every way out.
#include <algorithm>
#include <memory>

#include "tmux_util.h"

namespace {

using tmuxtest::pc_colour;
using tmuxtest::Screen;
using tmuxtest::Tmux;

const std::string kPrograms = CONSOLE_PROGRAMS;

// A terminal of 80 x 24 running one program from programs/.
class InTmux : public ::testing::Test {
 protected:
  void run(const std::string& name, int cols = 80, int rows = 24) {
    t_ = std::make_unique<Tmux>(cols, rows);
    ASSERT_FALSE(t_->dir().empty());
    const std::string exe = tmuxtest::build_program(kPrograms + "/" + name + ".kob", t_->dir());
    ASSERT_FALSE(exe.empty());
    ASSERT_TRUE(t_->start(exe)) << "tmux did not start";
  }
  void run_exe(const std::string& exe, const std::vector<std::string>& args) {
    t_ = std::make_unique<Tmux>(80, 24);
    ASSERT_TRUE(t_->start(exe, args)) << "tmux did not start";
  }
  // After the program: the terminal as it was, the cursor shown, the
  // keypad back in its usual mode, the default colours.
  void expect_restored() {
    EXPECT_TRUE(t_->settings_restored()) << "stty settings differ";
    EXPECT_EQ(t_->info("#{cursor_flag}"), "1") << "cursor hidden after the end";
    EXPECT_EQ(t_->info("#{keypad_flag}"), "0") << "keypad left in application mode";
    const Screen s = t_->screen();
    const std::string t = t_->rows();
    const size_t end = t.find("[exit=");
    ASSERT_NE(end, std::string::npos) << "the program has not ended";
    const auto line = std::count(t.begin(), t.begin() + static_cast<long>(end), '\n');
    const size_t col = end - (t.rfind('\n', end) == std::string::npos ? 0 : t.rfind('\n', end) + 1);
    const tmuxtest::Cell c = s.at(static_cast<int>(col), static_cast<int>(line));
    EXPECT_EQ(c.ch, "[");
    EXPECT_EQ(c.bg, -1) << "the shell's text after the end is in the default colours";
    EXPECT_EQ(c.fg, -1) << "the shell's text after the end is in the default colours";
  }
  std::unique_ptr<Tmux> t_;
};

TEST_F(InTmux, ExtendedKeysAreTwoReads) {
  run("keys");
  ASSERT_TRUE(t_->wait_for("ready>"));
  EXPECT_EQ(t_->info("#{keypad_flag}"), "1") << "the keypad reports its own keys";
  t_->keys({"Up", "C-Up", "S-F1", "M-a", "F1", "F11", "Home", "C-PPage", "M-1", "KP7", "KP-",
            "x", "q"});
  ASSERT_TRUE(t_->wait_for("<done"));
  EXPECT_NE(t_->text().find("ready>[0][72][0][141][0][84][0][30][0][59][0][87][0][71][0][132]"
                            "[0][2][55][0][74][120]<done"),
            std::string::npos)
      << t_->text();
  EXPECT_EQ(t_->exit_status(), 0);
  expect_restored();
}

TEST_F(InTmux, KeyWaitingIsFalseAfterTheFirstHalfOfAnExtendedKey) {
  run("peek");
  ASSERT_TRUE(t_->wait_for("ready>"));
  t_->keys({"Up"});
  ASSERT_TRUE(t_->wait_for("ready>0 0")) << t_->text();
  // The program now polls 33 until another key is typed; the held second
  // code of Up still comes first.
  t_->keys({"Down"});
  ASSERT_TRUE(t_->wait_for("72 0 80<done")) << t_->text();
  EXPECT_EQ(t_->exit_status(), 0);
  expect_restored();
}

TEST_F(InTmux, KeysPutIntoTheInputAreRead) {
  run("putkey");
  EXPECT_EQ(t_->exit_status(), 0);
  EXPECT_NE(t_->text().find("-1 120 0 0"), std::string::npos) << t_->text();
  expect_restored();
}

TEST_F(InTmux, CtrlCInModeZeroEndsTheProgramWithoutAReport) {
  run("ctrlc0");
  ASSERT_TRUE(t_->wait_for("ready>"));
  t_->keys({"C-c"});
  EXPECT_EQ(t_->exit_status(), 0);
  EXPECT_EQ(t_->text().find("got"), std::string::npos);
  EXPECT_EQ(t_->text().find("RUNTIME"), std::string::npos);
  expect_restored();
}

TEST_F(InTmux, CtrlCInModeOneIsTheKeyThreeAndSetsTheFlagOnce) {
  run("ctrlc1");
  ASSERT_TRUE(t_->wait_for("ready>"));
  t_->keys({"C-c"});
  ASSERT_TRUE(t_->wait_for("ready>3 -1 0")) << t_->text();
  EXPECT_EQ(t_->exit_status(), 0);
  expect_restored();
}

TEST_F(InTmux, CtrlCWhileComputingEndsTheProgramByTheSignal) {
  run("busy");
  ASSERT_TRUE(t_->wait_for("ready>"));
  t_->keys({"C-c"});
  EXPECT_EQ(t_->exit_status(), 130);
  expect_restored();
}

TEST_F(InTmux, ColouredWindowsScrollWrapAndClip) {
  run("window");
  ASSERT_TRUE(t_->wait_for("ready>"));
  const Screen s = t_->screen();
  struct Run {
    int col, row;
    std::string text;
    int fg, bg;  // PC colours; -1 the terminal's own
  };
  const int kYellow = 14, kBlue = 1, kWhite = 15, kRed = 4, kBlack = 0, kGrey = 7, kGreen = 2;
  const Run runs[] = {
      // Scroll mode: 25 characters, the second row scrolled up once.
      {10, 5, "KLMNOPQRST", kYellow, kBlue},
      {10, 6, "UVWXY     ", kYellow, kBlue},
      // Back to the top: the 21st character on the top-left cell.
      {30, 5, "ULMNOPQRST", kWhite, kRed},
      {30, 6, "          ", kWhite, kRed},
      // Clip: back to the left edge within the row, nothing below the bottom.
      {50, 5, "FGHDE", kBlack, kGrey},
      {50, 6, "IJ   ", kBlack, kGrey},
      // The full-width window after eight lines: the last four.
      {0, 14, "line 5", kWhite, kGreen},
      {0, 15, "line 6", kWhite, kGreen},
      {0, 16, "line 7", kWhite, kGreen},
      {0, 17, "line 8", kWhite, kGreen},
      {70, 17, "          ", kWhite, kGreen},
  };
  for (const Run& r : runs) {
    EXPECT_EQ(s.text(r.col, r.row, static_cast<int>(r.text.size())), r.text)
        << "at " << r.col << "," << r.row;
    for (int i = 0; i < static_cast<int>(r.text.size()); ++i) {
      const tmuxtest::Cell c = s.at(r.col + i, r.row);
      if (c.ch != " ") {
        EXPECT_EQ(c.fg, pc_colour(r.fg)) << "fg at " << r.col + i << "," << r.row;
      }
      EXPECT_EQ(c.bg, pc_colour(r.bg)) << "bg at " << r.col + i << "," << r.row;
    }
  }
  // The attribute fill (corners given the other way round): light red.
  for (int row = 9; row <= 10; ++row)
    for (int col = 10; col <= 12; ++col) EXPECT_EQ(s.at(col, row).bg, pc_colour(12)) << col << "," << row;
  // Around the windows the screen is untouched.
  for (const auto& cell : {std::pair{9, 5}, {20, 5}, {10, 4}, {10, 7}, {9, 9}, {13, 10}, {10, 11},
                           {0, 13}, {0, 18}})
    EXPECT_EQ(s.at(cell.first, cell.second).bg, -1) << cell.first << "," << cell.second;
  EXPECT_EQ(s.text(0, 20, 6), "ready>");
  EXPECT_EQ(s.at(0, 20).bg, -1);
  EXPECT_EQ(t_->info("#{cursor_x},#{cursor_y}"), "6,20") << "device 6 does not move the cursor";
  t_->keys({"x"});
  EXPECT_EQ(t_->exit_status(), 0);
  expect_restored();
}

TEST_F(InTmux, FormFeedClearsOnDeviceZeroAndShowsItsGlyphOnDeviceOne) {
  run("formfeed");
  ASSERT_TRUE(t_->wait_for("ready>"));
  const Screen s = t_->screen();
  EXPECT_EQ(t_->text().find("before"), std::string::npos) << t_->text();
  EXPECT_EQ(s.text(0, 0, 6), "\u2640after");
  EXPECT_EQ(s.text(0, 1, 6), "\u25cb\u263a\u2190\u2302\u2591\u00e9");
  EXPECT_EQ(s.text(0, 2, 6), "ready>");
  t_->keys({"x"});
  EXPECT_EQ(t_->exit_status(), 0);
  expect_restored();
}

TEST_F(InTmux, CursorHiddenAndShown) {
  run("cursor");
  ASSERT_TRUE(t_->wait_for("hidden>"));
  EXPECT_TRUE(t_->wait_info("#{cursor_flag}", "0"));
  t_->keys({"x"});
  ASSERT_TRUE(t_->wait_for("shown>"));
  EXPECT_TRUE(t_->wait_info("#{cursor_flag}", "1"));
  t_->keys({"x"});
  ASSERT_TRUE(t_->wait_for("end>"));
  EXPECT_TRUE(t_->wait_info("#{cursor_flag}", "0"));
  t_->keys({"x"});
  EXPECT_EQ(t_->exit_status(), 0);
  expect_restored();  // the end of the program shows it again
}

TEST_F(InTmux, FatalErrorReportsAndRestoresTheTerminal) {
  run("fatal");
  ASSERT_TRUE(t_->wait_for("ready>"));
  t_->keys({"x"});
  EXPECT_EQ(t_->exit_status(), 3);
  EXPECT_NE(t_->text().find("RUNTIME ERROR 3: I/O"), std::string::npos) << t_->text();
  expect_restored();
}

TEST_F(InTmux, ConsoleInformationFollowsTheTerminalsSize) {
  run("info");
  ASSERT_TRUE(t_->wait_for("info 1280 720 80 24 0 0 30")) << t_->text();
  t_->keys({"x"});
  ASSERT_TRUE(t_->wait_for("info 1280 720 80 24 0 1 30")) << t_->text();
  ASSERT_TRUE(t_->resize(100, 30));
  t_->keys({"x"});
  ASSERT_TRUE(t_->wait_for("info 1280 720 100 30 0 2 30")) << t_->text();
  // Made lower than the cursor's row, the terminal moves its rows up: the
  // console cursor goes with them.
  for (int row = 3; row <= 8; ++row) {
    t_->keys({"x"});
    ASSERT_TRUE(t_->wait_for("info 1280 720 100 30 0 " + std::to_string(row) + " 30"));
  }
  ASSERT_TRUE(t_->resize(100, 5));
  const std::string row = t_->info("#{cursor_y}");
  EXPECT_NE(row, "9");
  t_->keys({"x"});
  ASSERT_TRUE(t_->wait_for("info 1280 720 100 5 0 " + row + " 30")) << t_->text();
  t_->keys({"q"});
  EXPECT_EQ(t_->exit_status(), 0);
  expect_restored();
}

TEST_F(InTmux, FortyColumnModesAddABlankAndTheEndWaitsForAKey) {
  run_exe(RT_PROG, {"forty"});
  ASSERT_TRUE(t_->wait_for("C |"));
  EXPECT_NE(t_->text().find("A B \nC | "), std::string::npos) << t_->text();
  // The mode is not 3: the program waits for a key before it ends.
  EXPECT_FALSE(t_->wait_for("[exit=", 300));
  t_->keys({"x"});
  EXPECT_EQ(t_->exit_status(), 0);
  expect_restored();
}

TEST_F(InTmux, TheMenuExampleMovesWithTheArrowKeys) {
  t_ = std::make_unique<Tmux>(80, 24);
  const std::string exe = tmuxtest::build_program(MENU_EXAMPLE, t_->dir());
  ASSERT_FALSE(exe.empty());
  ASSERT_TRUE(t_->start(exe));
  ASSERT_TRUE(t_->wait_for("Enter chooses"));
  // The highlighted line is the first; Down twice and Up once: the second.
  auto highlighted = [&] {
    const Screen s = t_->screen();
    std::string lines;
    for (int row = 0; row < 24; ++row)
      for (int col = 0; col < 80; ++col)
        if (s.at(col, row).bg == pc_colour(14) && s.at(col, row).ch != " ") {
          lines += s.text(col, row, 12) + "|";
          break;
        }
    return lines;
  };
  EXPECT_EQ(highlighted(), "Coffee      |");
  t_->keys({"Down", "Down", "Up"});
  ASSERT_TRUE(t_->wait_for("2 Tea"));
  EXPECT_EQ(highlighted(), "Tea         |");
  t_->keys({"Enter"});
  ASSERT_TRUE(t_->wait_for("You chose: Tea"));
  EXPECT_EQ(t_->exit_status(), 0);
  expect_restored();
}

}  // namespace
