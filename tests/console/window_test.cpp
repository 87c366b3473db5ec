// Device 6's window rules, the PC attributes on the terminal, and the
// shadow screen against a small terminal interpreter fed with what the
// shadow screen writes.
#include <gtest/gtest.h>

#include <climits>
#include <cstdint>
#include <map>
#include <random>
#include <string>
#include <utility>
#include <vector>

#include "devices/glyphs.h"
#include "devices/termscreen.h"
#include "devices/textwin.h"

namespace {

using rt::detail::Cell;
using rt::detail::cell_of;
using rt::detail::TermScreen;
using rt::detail::TextSurface;
using rt::detail::TextWindow;

// ---- the window rules on a surface that records cells ------------------------------

struct Cells {
  // A cell that was never written has no entry here, so the tests can tell an untouched cell from
  // one that was filled with a space.
  std::map<std::pair<int64_t, int64_t>, char> at;  // (column, row) -> character
  int scrolls = 0;
  // Both ends are included, and a cell without an entry reads as '.': "ef  " means two written
  // blanks, ".." two cells nobody touched.
  std::string row(int64_t r, int64_t from, int64_t to) const {
    std::string s;
    for (int64_t c = from; c <= to; ++c) {
      auto it = at.find({c, r});
      s += it == at.end() ? '.' : it->second;
    }
    return s;
  }
};
// The two surface callbacks take no context argument, so they record into this global; each window
// test empties it before it writes.
Cells g_cells;

// The position arrives in pixels, with a fixed cell width of 8 and the height h: x 80, y 80 with h
// 16 is column 10, row 5.
void record_put(int64_t x, int64_t y, int64_t h, uint8_t ch) {
  g_cells.at[{cell_of(x, 8), cell_of(y, h)}] = static_cast<char>(ch);
}
// Moves the window's rows up by one, from the top down so that a row is read before it is
// overwritten, and then fills the bottom row with written spaces.
void record_scroll(const TextWindow& w, int64_t) {
  ++g_cells.scrolls;
  for (int64_t r = w.top; r < w.bottom; ++r)
    for (int64_t c = w.left; c <= w.right; ++c) {
      auto it = g_cells.at.find({c, r + 1});
      if (it == g_cells.at.end()) {
        // An untouched cell below leaves an untouched cell here; copying a space instead would
        // make row() report a write that never happened.
        g_cells.at.erase({c, r});
      } else {
        g_cells.at[{c, r}] = it->second;
      }
    }
  for (int64_t c = w.left; c <= w.right; ++c) g_cells.at[{c, w.bottom}] = ' ';
}
const TextSurface kRecord = {record_put, record_scroll};

// A position in pixels, not in cells; the tests multiply by 8 and 16 to get from a cell to a
// position.
struct Pos {
  int64_t x, y;
};

// window_write moves p itself, so each character starts where the last one ended; the final
// position is returned and the caller's own Pos stays as it was.
Pos write_text(const TextWindow& w, Pos p, const std::string& s, int64_t h = 16) {
  for (char ch : s) rt::detail::window_write(w, p.x, p.y, h, static_cast<uint8_t>(ch), kRecord);
  return p;
}

std::string letters(int n) {
  std::string s;
  for (int i = 0; i < n; ++i) s += static_cast<char>('A' + i);
  return s;
}

TEST(TextWindow, ScrollModeFillsTwoRowsAndScrollsOnce) {
  g_cells = {};
  // The fields are left, top, right, bottom and mode, in cells with both edges included: here 10
  // columns by 2 rows.
  const TextWindow w = {10, 5, 19, 6, 0};
  const Pos end = write_text(w, {80, 80}, letters(25));
  // A-J fill row 5 and K-T row 6. U needs a third row, so the window scrolls once, K-T move up to
  // row 5, and U-Y leave the position at column 15.
  EXPECT_EQ(g_cells.row(5, 10, 19), "KLMNOPQRST");
  EXPECT_EQ(g_cells.row(6, 10, 19), "UVWXY     ");
  EXPECT_EQ(g_cells.scrolls, 1);
  EXPECT_EQ(end.x, 15 * 8);
  EXPECT_EQ(end.y, 6 * 16);
  EXPECT_EQ(g_cells.row(4, 9, 20), "............") << "nothing outside the window";
  EXPECT_EQ(g_cells.row(7, 9, 20), "............");
}

TEST(TextWindow, ReturnModeStaysOnItsRowAndGoesBackToTheTopAtTheBottom) {
  g_cells = {};
  const TextWindow w = {10, 5, 19, 6, 1};
  Pos end = write_text(w, {80, 80}, letters(21));
  // The row is left for the left edge of the same row; the 21st character
  // lands on the window's top-left cell.
  EXPECT_EQ(g_cells.at[std::make_pair(int64_t{10}, int64_t{5})], 'U');
  // K-T have overwritten A-J on the same row, then U replaced K; row 6 was never reached and still
  // reads as untouched.
  EXPECT_EQ(g_cells.row(5, 10, 19), "ULMNOPQRST");
  EXPECT_EQ(g_cells.row(6, 10, 19), "..........");
  EXPECT_EQ(g_cells.scrolls, 0);
  EXPECT_EQ(end.x, 11 * 8);
  // New lines go down, and past the bottom back to the top row.
  g_cells = {};
  end = write_text(w, {80, 80}, "a\r\nb\r\nc");
  // a goes to row 5 and b to row 6; the second new line would reach row 7, so c lands on row 5
  // again, over the a.
  EXPECT_EQ(g_cells.row(5, 10, 11), "c.");
  EXPECT_EQ(g_cells.row(6, 10, 11), "b.");
  EXPECT_EQ(end.y, 5 * 16);
}

TEST(TextWindow, ClipModeDropsWhatIsOutsideTheWindow) {
  g_cells = {};
  const TextWindow w = {10, 5, 14, 6, 2};
  // A position right of the window (set by the cursor intrinsic): dropped.
  Pos p = write_text(w, {15 * 8, 80}, "xy");
  EXPECT_TRUE(g_cells.at.empty());
  EXPECT_EQ(p.x, 15 * 8) << "a dropped character does not move the position";
  // After the last column the position goes back to the left edge of the
  // row (no new line in this mode).
  p = write_text(w, {80, 80}, "ABCDEFG");
  // The window is five columns wide: A-E fill the row, then F and G overwrite A and B.
  EXPECT_EQ(g_cells.row(5, 10, 14), "FGCDE");
  // Below the bottom row everything is dropped, a carriage return included.
  p = write_text(w, p, "\r\n\r\n");
  // The two new lines lead from row 5 to row 6 and then to row 7, one below the window; no scroll
  // and no return to the top happens in this mode.
  EXPECT_EQ(p.y, 7 * 16) << "the position stays below the window";
  write_text(w, p, "HIJ\rK");
  EXPECT_EQ(g_cells.row(6, 10, 14), ".....");
  EXPECT_EQ(g_cells.row(7, 10, 14), ".....");
  EXPECT_EQ(g_cells.scrolls, 0);
}

TEST(TextWindow, LargeAndOddNumbersStayDefined) {
  g_cells = {};
  const TextWindow huge = {INT64_MAX - 1, INT64_MIN, INT64_MAX, INT64_MAX, 0};
  // Limits at the ends of the 64-bit range together with a character height of 0. Nothing is
  // expected of the cells; the call only has to come back.
  write_text(huge, {INT64_MAX, INT64_MAX}, "abc\r\n", 0);
  const TextWindow odd = {0, 0, 3, 0, 7};  // not a mode of its own: it scrolls
  write_text(odd, {0, 0}, "abcdef");
  // The window is a single row of four cells: abcd fills it, the wrap scrolls it away, and ef is
  // written on a row of fresh blanks.
  EXPECT_EQ(g_cells.row(0, 0, 3), "ef  ");
  EXPECT_GE(g_cells.scrolls, 1);
  EXPECT_EQ(cell_of(-1, 8), -1);
  EXPECT_EQ(cell_of(-8, 8), -1);
  // The division rounds down, not towards zero: -9 / 8 gives -2. Otherwise pixels just left of the
  // screen would count as column 0.
  EXPECT_EQ(cell_of(-9, 8), -2);
  EXPECT_EQ(cell_of(15, 8), 1);
}

// ---- attributes -------------------------------------------------------------------------

TEST(Attributes, PcColoursAsTerminalColours) {
  // The low byte holds the foreground in bits 0-3 and the background in bits 4-7. 0x1E is
  // foreground 14, bright yellow (93), on background 1, blue (44). In the high byte 0x40 is
  // reverse video and 0x80 underscore.
  const struct {
    uint16_t attr;
    const char* sgr;
  } cases[] = {
      {0x07, "\x1b[0m"},            // the terminal's own colours
      {0x00, "\x1b[0;30;40m"},      // black on black
      {0x01, "\x1b[0;34;40m"},      // blue
      {0x02, "\x1b[0;32;40m"},      // green
      {0x03, "\x1b[0;36;40m"},      // cyan
      {0x04, "\x1b[0;31;40m"},      // red
      {0x05, "\x1b[0;35;40m"},      // magenta
      {0x06, "\x1b[0;33;40m"},      // brown
      {0x08, "\x1b[0;90;40m"},      // dark grey
      {0x09, "\x1b[0;94;40m"},      // light blue
      {0x0E, "\x1b[0;93;40m"},      // yellow
      {0x0F, "\x1b[0;97;40m"},      // white
      {0x17, "\x1b[0;37;44m"},      // light grey on blue
      {0x1E, "\x1b[0;93;44m"},      // yellow on blue
      {0x4F, "\x1b[0;97;41m"},      // white on red
      {0x70, "\x1b[0;30;47m"},      // black on light grey
      {0xC0, "\x1b[0;30;101m"},     // black on light red
      {0xF1, "\x1b[0;34;107m"},     // blue on white
      {0x4007, "\x1b[0;7m"},        // reverse video
      {0x801E, "\x1b[0;93;44;4m"},  // underscore
      {0x0107, "\x1b[0m"},          // other bits of the high byte do nothing
  };
  for (const auto& c : cases) {
    char buf[32];
    // The returned length marks the end of the sequence, so the string is built from n and not
    // from a terminating zero.
    const size_t n = rt::detail::attribute_sgr(c.attr, buf);
    EXPECT_EQ(std::string(buf, n), c.sgr) << std::hex << c.attr;
  }
}

// ---- the shadow screen against a terminal ---------------------------------------------------

std::string g_sent;
// Collects what the shadow screen sends. The tests clear it to look at one step alone, or after
// they have fed it to the Vt.
void capture(const char* s, size_t n) { g_sent.append(s, n); }

// The part of a VT100/xterm terminal the shadow screen relies on.
struct Vt {
  struct VCell {
    char32_t ch = ' ';
    int fg = -1, bg = -1;  // -1: the default colour
    bool rev = false, ul = false;
  };
  int cols, rows;
  std::vector<VCell> g;
  int x = 0, y = 0;
  // Set after a glyph in the last column: x stays on that column, and only the next glyph wraps.
  // Moving the cursor drops this state.
  bool wrapnext = false;
  VCell pen;
  // The scroll region's first and last row, counted from 0 and both included; at the start it is
  // the whole screen.
  int top = 0, bot;
  bool visible = true;

  Vt(int c, int r, int cx, int cy) : cols(c), rows(r), g(static_cast<size_t>(c) * r), x(cx), y(cy), bot(r - 1) {}

  VCell& at(int c, int r) { return g[static_cast<size_t>(r) * cols + c]; }
  VCell blank() const {
    VCell b;
    b.bg = pen.bg;  // new blanks take the background in effect
    return b;
  }
  void scroll_region_up() {
    for (int r = top; r < bot; ++r)
      for (int c = 0; c < cols; ++c) at(c, r) = at(c, r + 1);
    for (int c = 0; c < cols; ++c) at(c, bot) = blank();
  }
  // Goes one row down. Only on the region's last row does it scroll; below the region, on the
  // screen's last row, it does nothing.
  void index() {
    if (y == bot) {
      scroll_region_up();
    } else if (y < rows - 1) {
      ++y;
    }
  }
  // A waiting wrap is carried out first, so a glyph in the bottom right corner does not scroll the
  // screen until another glyph follows.
  void put(char32_t u) {
    if (wrapnext) {
      x = 0;
      index();
      wrapnext = false;
    }
    VCell c = pen;
    c.ch = u;
    at(x, y) = c;
    if (x == cols - 1) {
      wrapnext = true;
    } else {
      ++x;
    }
  }
  // Accepts just the parameters this test expects to be sent; anything else is a test failure
  // rather than being ignored, so a new kind of sequence has to be added here.
  void sgr(const std::vector<int>& ps) {
    for (size_t i = 0; i < ps.size(); ++i) {
      const int p = ps[i];
      if (p == 0) {
        pen = VCell();
      } else if (p == 7) {
        pen.rev = true;
      } else if (p == 4) {
        pen.ul = true;
      } else if (p >= 30 && p <= 37) {
        pen.fg = p - 30;
      } else if (p >= 90 && p <= 97) {
        pen.fg = 8 + p - 90;
      } else if (p >= 40 && p <= 47) {
        pen.bg = p - 40;
      } else if (p >= 100 && p <= 107) {
        pen.bg = 8 + p - 100;
      } else {
        ADD_FAILURE() << "unexpected SGR parameter " << p;
      }
    }
  }
  // Interprets the bytes one sequence at a time. A failed ASSERT only leaves this function, so the
  // caller has to ask HasFailure() before it goes on.
  void feed(const std::string& s) {
    for (size_t i = 0; i < s.size();) {
      const auto b = static_cast<uint8_t>(s[i]);
      if (b == 0x1b) {
        ASSERT_LT(i + 1, s.size());
        const char k = s[i + 1];
        if (k == 'D') {
          index();
          wrapnext = false;
          i += 2;
          continue;
        }
        ASSERT_EQ(k, '[') << "escape at " << i;
        size_t j = i + 2;
        bool priv = false;
        if (s[j] == '?') {
          priv = true;
          ++j;
        }
        std::vector<int> ps;
        int v = 0;
        bool any = false;
        while (j < s.size() && ((s[j] >= '0' && s[j] <= '9') || s[j] == ';')) {
          if (s[j] == ';') {
            ps.push_back(any ? v : 0);
            v = 0;
            any = false;
          } else {
            v = v * 10 + (s[j] - '0');
            any = true;
          }
          ++j;
        }
        // With neither digits nor a semicolon the list stays empty, which is how "ESC [ r" resets
        // the region. A missing number counts as 0: ";5" gives 0 and 5.
        if (any || !ps.empty()) ps.push_back(any ? v : 0);
        ASSERT_LT(j, s.size());
        const char f = s[j];
        i = j + 1;
        if (priv) {
          ASSERT_EQ(ps.size(), 1u);
          ASSERT_EQ(ps[0], 25);
          visible = f == 'h';
        } else if (f == 'H') {
          // The sequence gives the row first and counts from 1: "6;11" is row 5, column 10 here. A
          // missing or zero number means the first row or column.
          y = ps.size() > 0 && ps[0] > 0 ? ps[0] - 1 : 0;
          x = ps.size() > 1 && ps[1] > 0 ? ps[1] - 1 : 0;
          ASSERT_LT(x, cols);
          ASSERT_LT(y, rows);
          wrapnext = false;
        } else if (f == 'J') {
          ASSERT_EQ(ps, std::vector<int>{2});
          for (auto& c : g) c = blank();
        } else if (f == 'm') {
          sgr(ps);
        } else if (f == 'r') {
          top = ps.size() > 0 ? ps[0] - 1 : 0;
          bot = ps.size() > 1 ? ps[1] - 1 : rows - 1;
          // Setting the region also sends the cursor to the top left corner, so the shadow screen
          // must place the cursor again after each such sequence.
          x = y = 0;
          wrapnext = false;
        } else {
          ADD_FAILURE() << "unexpected sequence ending in " << f;
        }
        continue;
      }
      if (b == '\r') {
        x = 0;
        wrapnext = false;
      } else if (b == '\n') {
        x = 0;  // the terminal driver adds the carriage return
        index();
        wrapnext = false;
      } else if (b == '\b') {
        ASSERT_FALSE(wrapnext) << "backspace at the right margin differs between terminals";
        if (x > 0) --x;
      } else if (b == '\t') {
        ASSERT_FALSE(wrapnext) << "tab at the right margin differs between terminals";
        // Tab stops are every 8 columns: from column 3 to 8, from 8 to 16, and never past the last
        // column.
        x = std::min(cols - 1, (x / 8 + 1) * 8);
      } else if (b == '\a') {
      } else {
        // Codes below 0x20 that have a PC glyph must arrive as the UTF-8 of that glyph, since a
        // terminal would obey the raw byte.
        ASSERT_GE(b, 0x20) << "a raw control character reached the terminal";
        char32_t u;
        size_t len;
        if (b < 0x80) {
          u = b;
          len = 1;
        } else if (b < 0xE0) {
          u = ((b & 0x1F) << 6) | (s[i + 1] & 0x3F);
          len = 2;
        } else {
          u = ((b & 0x0F) << 12) | ((s[i + 1] & 0x3F) << 6) | (s[i + 2] & 0x3F);
          len = 3;
        }
        put(u);
        i += len;
        continue;
      }
      ++i;
    }
  }
};

// The colours a cell of attribute `attr` shows.
void expect_colours(const Vt::VCell& v, uint16_t attr, bool blank, const std::string& where) {
  static const int kAnsi[8] = {0, 4, 2, 6, 1, 5, 3, 7};
  const bool own = (attr & 0xFF) == 0x07;
  const int bg = own ? -1 : kAnsi[(attr >> 4) & 7] + ((attr & 0x80) ? 8 : 0);
  EXPECT_EQ(v.bg, bg) << where;
  if (blank) return;  // a blank shows no foreground
  const int fg = own ? -1 : kAnsi[attr & 7] + ((attr & 0x08) ? 8 : 0);
  EXPECT_EQ(v.fg, fg) << where;
  EXPECT_EQ(v.rev, (attr & 0x4000) != 0) << where;
  EXPECT_EQ(v.ul, (attr & 0x8000) != 0) << where;
}

// Valid only right after a sync whose output was fed to vt; before that, drawn cells may still be
// waiting. A pending wrap is not compared here and shows only in where later glyphs land.
void expect_same(const TermScreen& t, Vt& vt, const std::string& when) {
  for (int r = 0; r < t.rows(); ++r)
    for (int c = 0; c < t.cols(); ++c) {
      const Cell cell = t.cell(c, r);
      const std::string where = when + " cell " + std::to_string(c) + "," + std::to_string(r);
      ASSERT_EQ(vt.at(c, r).ch, rt::detail::pc_glyph(cell.ch)) << where;
      expect_colours(vt.at(c, r), cell.attr, cell.ch == ' ', where);
    }
  EXPECT_EQ(vt.y, t.cursor_y()) << when;
  EXPECT_EQ(vt.x, t.cursor_x()) << when;
  EXPECT_EQ(vt.visible, t.cursor_shown()) << when;
}

TEST(ShadowScreen, ChangedCellsAreWrittenInRuns) {
  g_sent.clear();
  TermScreen t;
  t.init(40, 10, 0, 9, capture, true);
  for (int i = 0; i < 10; ++i) t.put(10 + i, 5, static_cast<uint8_t>('A' + i), 0x1E);
  t.put(10, 6, 'x', 0x1E);
  t.sync();
  // One cursor move and one colour change per run, the cursor back after.
  EXPECT_EQ(g_sent, "\x1b[6;11H\x1b[0;93;44mABCDEFGHIJ\x1b[7;11Hx\x1b[10;1H");
  g_sent.clear();
  t.sync();
  EXPECT_EQ(g_sent, "") << "nothing changed, nothing written";
  t.fill_attr(15, 5, 12, 5, 0x70);  // corners in either order are the caller's; this is empty
  t.fill_attr(12, 5, 13, 5, 0x70);
  t.sync();
  // Only the two cells whose attribute changed are sent again, with the characters they already
  // had: columns 12 and 13 hold C and D.
  EXPECT_EQ(g_sent, "\x1b[6;13H\x1b[0;30;47mCD\x1b[10;1H");
}

TEST(ShadowScreen, ConsoleOutputGoesOutAsItComes) {
  g_sent.clear();
  TermScreen t;
  t.init(10, 3, 0, 0, capture, true);
  for (char c : std::string("ab")) t.write_glyph(static_cast<uint8_t>(c), 7);
  t.backspace();
  t.write_glyph(' ', 7);
  t.backspace();
  t.write_glyph(1, 7);
  t.tab();
  t.line_feed(7);
  t.carriage_return();
  t.bell();
  // No colour sequence appears because attribute 7 is the terminal's own colours. Character 1 goes
  // out as the three UTF-8 bytes of its glyph.
  EXPECT_EQ(g_sent, "ab\b \b\xe2\x98\xba\t\n\r\a");
  EXPECT_EQ(t.cursor_x(), 0);
  EXPECT_EQ(t.cursor_y(), 1);
  // A character in the last column: the terminal wraps before the next one.
  g_sent.clear();
  t.move_cursor(8, 2);
  t.write_glyph('y', 7);
  t.write_glyph('z', 7);
  t.write_glyph('w', 7);
  // z fills the last cell of the bottom row, and w makes the terminal wrap and scroll by itself,
  // so nothing but the three letters follows the cursor move.
  EXPECT_EQ(g_sent, "\x1b[3;9Hyzw");
  EXPECT_EQ(t.cell(9, 1).ch, 'z') << "the screen scrolled";
  EXPECT_EQ(t.cell(0, 2).ch, 'w');
  // Drawing elsewhere moves the terminal's cursor; the waiting state is
  // made again (by writing the last cell again) before the next glyph.
  g_sent.clear();
  t.move_cursor(7, 1);
  t.write_glyph('u', 7);
  t.write_glyph('v', 7);
  t.write_glyph('y', 7);
  t.put(0, 0, 'p', 7);
  t.sync();
  t.write_glyph('x', 7);
  // After p the cursor is away from the margin. Writing y again at row 2, column 10 brings the
  // waiting wrap back, so x lands at the start of the next row.
  EXPECT_EQ(g_sent, "\x1b[2;8Huvy\x1b[1;1Hp\x1b[2;10Hyx");
  EXPECT_EQ(t.cell(0, 2).ch, 'x');
}

TEST(ShadowScreen, FullWidthWindowsScrollInAScrollRegion) {
  g_sent.clear();
  TermScreen t;
  t.init(8, 6, 0, 5, capture, true);
  t.fill(0, 1, 7, 3, 'q', 0x17);
  t.put(0, 2, 'r', 0x17);
  t.sync();
  g_sent.clear();
  t.scroll_up(0, 1, 7, 3, 0x17);
  t.sync();
  // Region of rows 2 to 4, cursor on its last row, one index, region reset: 17 bytes. The literal
  // is split before D because D is a hex digit and would become part of the \x escape.
  EXPECT_EQ(g_sent.substr(0, 17), "\x1b[2;4r\x1b[4;1H\x1b" "D\x1b[r");
  EXPECT_EQ(t.cell(0, 1).ch, 'r');
  EXPECT_EQ(t.cell(0, 3).ch, ' ');
  EXPECT_EQ(t.cell(0, 3).attr, 0x17);
}

TEST(ShadowScreen, StaysInStepWithTheTerminal) {
  // A fixed seed, and plain remainders instead of library distributions, make each run repeat the
  // same steps, so a failing round can be reproduced.
  std::mt19937 rng(2024);
  for (int round = 0; round < 300; ++round) {
    const int cols = 3 + static_cast<int>(rng() % 30), rows = 2 + static_cast<int>(rng() % 12);
    g_sent.clear();
    TermScreen t;
    const int cx = static_cast<int>(rng() % cols), cy = static_cast<int>(rng() % rows);
    t.init(cols, rows, cx, cy, capture, true);
    // The model must start with the same size and cursor as the shadow screen, as init is told
    // where the terminal's cursor already is.
    Vt vt(cols, rows, cx, cy);
    std::string log;
    const uint16_t attrs[] = {0x07, 0x1E, 0x70, 0x4F, 0x0F, 0xC1, 0x4007, 0x801E};
    for (int step = 0; step < 60; ++step) {
      const uint16_t a = attrs[rng() % 8];
      // Coordinates run from -2 to two cells past the edge, and the corners come in any order, so
      // clipping and empty rectangles are exercised too.
      const int64_t c1 = static_cast<int64_t>(rng() % (cols + 4)) - 2;
      const int64_t r1 = static_cast<int64_t>(rng() % (rows + 4)) - 2;
      const int64_t c2 = static_cast<int64_t>(rng() % (cols + 4)) - 2;
      const int64_t r2 = static_cast<int64_t>(rng() % (rows + 4)) - 2;
      const uint8_t ch = static_cast<uint8_t>(rng() % 2 ? 'a' + rng() % 26 : rng() % 256);
      switch (rng() % 14) {
        case 0: case 1: case 2: t.write_glyph(ch, a); log += "g"; break;
        case 3: t.put(c1, r1, ch, a); log += "p"; break;
        case 4: t.fill(c1, r1, c2, r2, ch, a); log += "f"; break;
        case 5: t.fill_attr(c1, r1, c2, r2, a); log += "a"; break;
        case 6: t.scroll_up(c1, r1, c2, r2, a & 0xFF); log += "s"; break;
        // The same call over the full width, which random corners would seldom give; this is the
        // case that can use a scroll region.
        case 7: t.scroll_up(0, r1, cols - 1, r2, a & 0xFF); log += "S"; break;
        case 8: t.line_feed(a); log += "n"; break;
        case 9: t.carriage_return(); log += "r"; break;
        case 10: t.backspace(); log += "b"; break;
        case 11: t.tab(); log += "t"; break;
        case 12: t.move_cursor(c1, r1); log += "m"; break;
        case 13:
          if (rng() % 8 == 0) {
            t.clear();
            log += "c";
          } else {
            t.show_cursor(rng() % 2 == 0);
            log += "v";
          }
          break;
      }
      // Several operations usually pile up between syncs, so the output has to be right for their
      // combined effect and not just for single steps.
      if (rng() % 4 == 0) {
        t.sync();
        log += "|";
        vt.feed(g_sent);
        g_sent.clear();
        expect_same(t, vt, "round " + std::to_string(round) + " after " + log);
        // Once the two screens differ, every later comparison would fail as well; the log of step
        // letters shows how the first difference came about.
        if (HasFailure()) return;
      }
    }
    t.sync();
    vt.feed(g_sent);
    g_sent.clear();
    expect_same(t, vt, "round " + std::to_string(round) + " at the end of " + log);
    if (HasFailure()) return;
  }
}

TEST(ShadowScreen, ResizeKeepsWhatStillFits) {
  g_sent.clear();
  TermScreen t;
  t.init(10, 5, 0, 0, capture, true);
  t.put(2, 1, 'k', 0x1E);
  t.put(9, 4, 'z', 7);
  t.move_cursor(9, 4);
  t.resize(6, 3);
  EXPECT_EQ(t.cols(), 6);
  EXPECT_EQ(t.rows(), 3);
  EXPECT_EQ(t.cell(2, 1).ch, 'k');
  EXPECT_EQ(t.cell(2, 1).attr, 0x1E);
  // The cursor was at 9,4 and is brought to the nearest cell of the 6 x 3 screen, 5,2.
  EXPECT_EQ(t.cursor_x(), 5);
  EXPECT_EQ(t.cursor_y(), 2);
  t.resize(12, 6);
  EXPECT_EQ(t.cell(2, 1).ch, 'k');
  EXPECT_EQ(t.cell(9, 4).ch, ' ') << "what was cut off is gone";
  t.cursor_reported(3, 4);
  EXPECT_EQ(t.cursor_x(), 3);
  EXPECT_EQ(t.cursor_y(), 4);
  // A terminal that moved its rows up: the cells and the cursor go along,
  // and cells waiting to be written are still written where they now are.
  t.init(10, 6, 0, 5, capture, true);
  t.put(1, 4, 'm', 0x1E);
  t.sync();
  t.put(2, 5, 'n', 0x1E);
  // The third argument is the number of rows the terminal moved up: m goes from row 4 to 1, the
  // cursor from 5 to 2, and the unsent n from row 5 to 2.
  t.resize(10, 3, 3);
  EXPECT_EQ(t.cell(1, 1).ch, 'm');
  EXPECT_EQ(t.cursor_y(), 2);
  g_sent.clear();
  t.sync();
  // Only n is sent: m moved along with the terminal's own rows. The colour is still in effect from
  // writing m, so no colour sequence is needed.
  EXPECT_EQ(g_sent, "\x1b[3;3Hn\x1b[3;1H");
  // Terminals far larger than any screen are clipped, never overrun.
  t.resize(100000, 100000);
  EXPECT_LE(t.cols(), 1024);
  // Column 5000 is beyond the clipped width and the fill reaches past the edges; there is no
  // result to compare, the calls just have to stay within the screen.
  t.put(5000, 5000, 'x', 7);
  t.fill(-5, -5, 100000, 3, 'y', 7);
  t.sync();
}

}  // namespace
