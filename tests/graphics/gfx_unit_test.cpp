// The frame buffer without a window: modes, pixel formats, lines, palette,
// pages, fonts and text in graphics modes, through the C++ interface; and
// the window's geometry, tiles and pacing as pure functions.
#include <gtest/gtest.h>

#include <cstdint>
#include <cstring>
#include <string>
#include <vector>

#include "graphics/gfx.h"
#include "kobart.h"

namespace gfx = rt::gfx;

namespace {

// The tests draw through the rt calls and then check the result at two depths: fb_at and lit look
// at the stored 32-bit pixels, while rt::read_pixel and rt::screen_block give what a program would
// see. The buffers, palette, font, attribute and current point are global and outlast a test, so a
// test sets its mode first, and SetUp restores the font and drops a pending error. Page 1 lies
// directly below page 0 in the same buffer. The geometry, tile and pacing tests need no fixture,
// as they pass in all they use.
class Graphics : public ::testing::Test {
 protected:
  void SetUp() override {
    rt::init_for_tests();
    // With the trap mask at 0 an error stays pending, and the tests fetch its number with
    // take_error. TearDown puts the mask back to 0xFFFF.
    rt::set_trap_mask(0);
    rt::take_error();
    gfx::set_headless(true);
    // One test selects the 8x8 font and a 40-row height; without this line that choice would carry
    // over into the tests after it.
    rt::select_font(16, rt::font_address(0));
  }
  void TearDown() override {
    rt::take_error();
    rt::set_trap_mask(0xFFFF);
  }
};

// Screen output of devices 0 and 1 in a graphics mode.
void out(int dev, uint8_t ch) { gfx::screen_text(dev, ch); }

// There is no range check, so the caller must stay inside the buffer. Rows past the screen height
// are page 1: in mode 0x13, (4, 250) is cell 250 * 320 + 4 = 80004, row 50 of that page.
uint32_t fb_at(int64_t x, int64_t y) { return gfx::g_frame.fb[y * gfx::g_frame.width + x]; }

// Every lit pixel of the rectangle, as "x,y" strings, for readable failures.
std::vector<std::string> lit(int64_t x0, int64_t y0, int64_t w, int64_t h) {
  // Pixels are listed row by row from left to right, and expected lists must use the same order. A
  // pixel counts as lit when its stored value is not 0, so this works on a black background.
  std::vector<std::string> out;
  for (int64_t y = y0; y < y0 + h; ++y)
    for (int64_t x = x0; x < x0 + w; ++x)
      if (fb_at(x, y) != 0) out.push_back(std::to_string(x) + "," + std::to_string(y));
  return out;
}

// ---- before any graphics mode ---------------------------------------------------

// Kept first: in one process, later tests leave buffers behind.
TEST_F(Graphics, BeforeAnyModeDrawingIsIgnoredAndReadsGiveZero) {
  if (gfx::g_frame.fb != nullptr) GTEST_SKIP() << "buffers left by an earlier test";
  EXPECT_EQ(rt::screen_block()[3], 0) << "no frame buffer yet";
  rt::plot(1, 1, 5);
  rt::line_to(50, 50, 5);
  const uint8_t block[4] = {1, 2, 3, 4};
  rt::copy_image(0, 0, 2, 2, block, 0);
  EXPECT_EQ(rt::read_pixel(1, 1), 0);
  // The last call that moved the point was copy_image, which ends on its last pixel: 0 + 2 - 1 =
  // 1. The line before it had gone to 50.
  EXPECT_EQ(rt::screen_block()[4], 1) << "the current point still moves";
  EXPECT_EQ(rt::take_error(), 0);
}

// ---- modes and the screen block ------------------------------------------------------

TEST_F(Graphics, ModeSetFillsTheScreenBlock) {
  rt::set_video_mode(0x13);
  // Cells 0 to 2 hold width, height and bits, 3 and 8 the addresses of the pixel and colour number
  // buffers, 4 and 5 the current point. Cell 7 counts the rows of both pages, 2 * 200.
  const int64_t* b = rt::screen_block();
  EXPECT_EQ(b[0], 320);
  EXPECT_EQ(b[1], 200);
  EXPECT_EQ(b[2], 8);
  EXPECT_NE(b[3], 0);
  EXPECT_EQ(b[3], reinterpret_cast<int64_t>(gfx::g_frame.fb));
  EXPECT_EQ(b[6], 0) << "refresh hold";
  EXPECT_EQ(b[7], 400) << "rows of both pages";
  EXPECT_EQ(b[8], reinterpret_cast<int64_t>(gfx::g_frame.index));
  EXPECT_EQ(rt::detail::g_video_mode, 0x13);
  EXPECT_EQ(rt::take_error(), 0);
}

TEST_F(Graphics, UnknownModeRaisesError15AndUsesTheTerminatorsSize) {
  rt::set_video_mode(0x14);
  EXPECT_EQ(rt::take_error(), 15);
  // The refused number is still recorded as the current mode, and a usable 640 x 480 screen is set
  // up in spite of the error.
  EXPECT_EQ(rt::detail::g_video_mode, 0x14);
  const int64_t* b = rt::screen_block();
  EXPECT_EQ(b[0], 640);
  EXPECT_EQ(b[1], 480);
  EXPECT_EQ(b[2], 8);
}

TEST_F(Graphics, EveryTableModeHasItsSize) {
  const struct {
    int64_t mode, w, h, bits;
  } cases[] = {{0x04, 320, 200, 2}, {0x06, 640, 400, 1}, {0x0F, 640, 350, 1},
               {0x12, 640, 480, 4}, {0x6A, 800, 600, 4}, {0x107, 1280, 1024, 8},
               {0x10D, 320, 200, 15}, {0x11B, 1280, 1024, 24}, {0x225, 848, 480, 24}};
  for (const auto& c : cases) {
    rt::set_video_mode(c.mode);
    // An unknown number also sets up a screen, so the size alone would not prove that the mode is
    // in the table.
    EXPECT_EQ(rt::take_error(), 0) << std::hex << c.mode;
    EXPECT_EQ(gfx::g_frame.width, c.w) << std::hex << c.mode;
    EXPECT_EQ(gfx::g_frame.height, c.h) << std::hex << c.mode;
    EXPECT_EQ(gfx::g_frame.bits, c.bits) << std::hex << c.mode;
  }
}

TEST_F(Graphics, ATextModeKeepsTheBuffersAndDrawingGoesOn) {
  rt::set_video_mode(0x13);
  uint32_t* fb = gfx::g_frame.fb;
  rt::set_video_mode(3);
  EXPECT_EQ(rt::screen_block()[0], 1280) << "the block describes the text mode";
  EXPECT_EQ(gfx::g_frame.fb, fb) << "the buffers stay";
  // The screen block now says 1280 x 720, but clipping must go by the 320-wide buffers that are
  // still in use.
  rt::plot(400, 300, 4);  // inside 1280 x 720, outside the 320 x 200 buffers
  rt::plot(10, 10, 4);
  EXPECT_EQ(rt::read_pixel(10, 10), 4);
  EXPECT_EQ(rt::take_error(), 0);
}

TEST_F(Graphics, CustomModeIsNumber0x100AndRefusesSizesItCannotShow) {
  rt::custom_mode(200, 150, 32);
  EXPECT_EQ(rt::take_error(), 0);
  EXPECT_EQ(rt::detail::g_video_mode, 0x100);
  EXPECT_EQ(gfx::g_frame.width, 200);
  EXPECT_EQ(gfx::g_frame.bits, 32);
  // A refused size leaves the old buffers in place, unlike an unknown mode number, which switches
  // to 640 x 480. The value 1 << 40 tries a width far too large to allocate.
  for (int64_t bad : {int64_t{0}, int64_t{-5}, int64_t{1} << 40}) {
    rt::custom_mode(bad, 100, 8);
    EXPECT_EQ(rt::take_error(), 15) << bad;
    EXPECT_EQ(gfx::g_frame.width, 200) << "the last buffers stay";
  }
}

TEST_F(Graphics, CharacterHeightFollowsTheScreenHeight) {
  // Two limits are at work. The character height becomes 16 above 350 rows, but the screen font
  // stays the 14-row one up to 352, so at 351 and 352 rows the two differ.
  const struct {
    int64_t height, char_height, text_height;
  } cases[] = {{200, 8, 8},    {201, 14, 14},  {350, 14, 14},
               {351, 16, 14},  {352, 16, 14},  {353, 16, 16}, {480, 16, 16}};
  for (const auto& c : cases) {
    rt::custom_mode(320, c.height, 8);
    EXPECT_EQ(gfx::g_char_height, c.char_height) << c.height;
    EXPECT_EQ(gfx::screen_font().height, c.text_height) << c.height;
  }
}

// ---- palette --------------------------------------------------------------------

TEST_F(Graphics, DefaultPaletteIsTheVgaPalette) {
  rt::set_video_mode(0x13);
  // The components are VGA's 6-bit levels times 4, which is why full intensity is 63 * 4 = 0xFC
  // and not 0xFF, and 0xA8 is 42 * 4.
  const struct {
    int index;
    int64_t rgb;
  } cases[] = {{0, 0x000000},   {1, 0x0000A8},   {6, 0xA85400},   {7, 0xA8A8A8},
               {8, 0x545454},   {15, 0xFCFCFC},  {16, 0x000000},  {23, 0x606060},
               {31, 0xFCFCFC},  {32, 0x0000FC},  {36, 0xFC00FC},  {40, 0xFC0000},
               {44, 0xFCFC00},  {48, 0x00FC00},  {52, 0x00FCFC},  {56, 0x7C7CFC},
               {104, 0x000070}, {176, 0x000040}, {247, 0x2C3040}, {248, 0}, {255, 0}};
  for (const auto& c : cases) EXPECT_EQ(rt::get_palette(c.index), c.rgb) << c.index;
}

TEST_F(Graphics, OneAndTwoBitModesAdjustTheFirstEntries) {
  rt::set_video_mode(0x06);  // 1 bit
  EXPECT_EQ(rt::get_palette(1), 0xFCFCFC);
  // A 1-bit mode changes entry 1 alone, so entry 2 keeps its default green. The 2-bit mode below
  // replaces entries 1 to 3.
  EXPECT_EQ(rt::get_palette(2), 0x00A800);
  rt::set_video_mode(0x04);  // 2 bits
  EXPECT_EQ(rt::get_palette(1), 0x54FCFC);
  EXPECT_EQ(rt::get_palette(2), 0xFC54FC);
  EXPECT_EQ(rt::get_palette(3), 0xFCFCFC);
  rt::set_video_mode(0x13);
  EXPECT_EQ(rt::get_palette(1), 0x0000A8) << "every mode set loads the palette again";
}

TEST_F(Graphics, SettingEntry15Or255RepaintsBothPages) {
  rt::set_video_mode(0x13);
  rt::plot(3, 3, 20);
  rt::plot(4, 250, 20);  // page 1
  rt::set_palette(20, 0x112, 0x34, 0x56);  // low 8 bits of each
  EXPECT_EQ(rt::get_palette(20), 0x123456);
  // A pixel's colour is looked up when it is plotted and stored as RGB, so the old 0x383838 of
  // entry 20 stays until a repaint. Setting entry 255 triggers that repaint, from the colour
  // numbers kept beside the pixels.
  EXPECT_EQ(fb_at(3, 3), 0x383838u) << "no repaint for other entries";
  rt::set_palette(255, 1, 2, 3);
  EXPECT_EQ(fb_at(3, 3), 0x123456u);
  EXPECT_EQ(fb_at(4, 250), 0x123456u);
  EXPECT_EQ(fb_at(0, 0), gfx::g_palette[0]);
}

TEST_F(Graphics, Entry15InA16BitModePaintsEverythingWithEntry0) {
  rt::set_video_mode(0x111);
  rt::plot(10, 10, 0xF800);
  rt::set_palette(0, 1, 2, 3);
  EXPECT_EQ(fb_at(10, 10), 0xF80000u) << "entry 0 alone repaints nothing";
  rt::set_palette(15, 9, 9, 9);
  EXPECT_EQ(fb_at(10, 10), 0x010203u);
  // (639, 959) is the last pixel of page 1, as 2 * 480 - 1 = 959, so the painting covers both
  // pages.
  EXPECT_EQ(fb_at(639, 959), 0x010203u);
}

// ---- pixels ----------------------------------------------------------------------

TEST_F(Graphics, Mode13PlotsColourNumbersThroughThePalette) {
  rt::set_video_mode(0x13);
  rt::plot(10, 20, 4);
  EXPECT_EQ(rt::read_pixel(10, 20), 4);
  EXPECT_EQ(fb_at(10, 20), 0x00A80000u);
  rt::plot(11, 20, 0x1234);  // the low byte
  EXPECT_EQ(rt::read_pixel(11, 20), 0x34);
}

TEST_F(Graphics, PaletteModesBelow8BitsDrawBit7ByExclusiveOr) {
  rt::set_video_mode(0x12);
  rt::plot(5, 5, 5);
  // Bit 7 asks for exclusive-or with the rest of the number: 5 xor 15 = 10, drawn in entry 10's
  // light green. The same plot again gives 10 xor 15 = 5.
  rt::plot(5, 5, 0x8F);
  EXPECT_EQ(rt::read_pixel(5, 5), 10) << "5 xor 15";
  EXPECT_EQ(fb_at(5, 5), 0x54FC54u);
  rt::plot(5, 5, 0x8F);
  EXPECT_EQ(rt::read_pixel(5, 5), 5) << "twice restores";
  rt::plot(6, 5, 0x0F);
  EXPECT_EQ(rt::read_pixel(6, 5), 15);
}

TEST_F(Graphics, DirectColourFormats) {
  // Each component moves to the top of its byte and the low bits stay 0: a full 5-bit value is 31
  // * 8 = 0xF8, a full 6-bit green 63 * 4 = 0xFC. Reading packs the bytes again, so bits the
  // format lacks are lost, as 0xFFFF reading back as 0x7FFF in 15 bits shows.
  const struct {
    int64_t mode, colour;
    uint32_t stored;
    int64_t read;
  } cases[] = {
      {0x111, 0xF800, 0xF80000, 0xF800},        // 16 bits 5-6-5: red
      {0x111, 0x07E0, 0x00FC00, 0x07E0},        // green has 6 bits
      {0x111, 0x1F001F, 0x0000F8, 0x001F},      // only the low 16 bits
      {0x110, 0x7C00, 0xF80000, 0x7C00},        // 15 bits 5-5-5
      {0x110, 0x03E0, 0x00F800, 0x03E0},
      {0x110, 0xFFFF, 0xF8F8F8, 0x7FFF},        // bit 15 is not a colour
      {0x112, 0x12345678, 0x12345678, 0x12345678},  // 24 bits: as it is
  };
  for (const auto& c : cases) {
    rt::set_video_mode(c.mode);
    rt::plot(7, 8, c.colour);
    EXPECT_EQ(fb_at(7, 8), c.stored) << std::hex << c.mode << " " << c.colour;
    EXPECT_EQ(rt::read_pixel(7, 8), c.read) << std::hex << c.mode << " " << c.colour;
  }
}

TEST_F(Graphics, ModesAbove24BitsBlendByTheTopByte) {
  rt::custom_mode(64, 64, 32);
  rt::plot(1, 1, 0xFF204080);
  // c * 255 / 256 rounded down, byte by byte (alpha included).
  EXPECT_EQ(fb_at(1, 1), 0xFE1F3F7Fu);
  rt::plot(2, 2, 0x00FFFFFF);
  EXPECT_EQ(fb_at(2, 2), 0u) << "alpha 0 keeps the old pixel (0)";
  // Over an empty pixel this stores 100 * 255 >> 8 = 99 per colour and 254 for alpha. These are
  // the old values in the next blend, where alpha 0x80 weighs the new colour by 128 and the old by
  // 255 - 128 = 127.
  rt::plot(3, 3, 0xFF646464);
  rt::plot(3, 3, 0x80C8C8C8);
  // (200 * 128 + 99 * 127) >> 8 = 149; alpha (128 * 128 + 254 * 127) >> 8 = 190
  EXPECT_EQ(fb_at(3, 3), 0xBE959595u);
  EXPECT_EQ(rt::read_pixel(3, 3), 0xBE959595);
}

TEST_F(Graphics, PixelsOutsideTheBuffersAreClippedButMoveTheCurrentPoint) {
  rt::set_video_mode(0x13);
  // The copy spans 320 * 400 cells, so a stray write on either page would show.
  std::vector<uint32_t> before(gfx::g_frame.fb, gfx::g_frame.fb + 320 * 400);
  const struct {
    // INT64_MIN is there for the range check, which must not overflow on it.
    int64_t x, y;
  } cases[] = {{-1, 0}, {320, 0}, {0, -1}, {0, 400}, {INT64_MIN, 5}};
  for (const auto& c : cases) {
    rt::plot(c.x, c.y, 15);
    EXPECT_EQ(rt::screen_block()[4], c.x);
    EXPECT_EQ(rt::screen_block()[5], c.y);
    EXPECT_EQ(rt::read_pixel(c.x, c.y), 0);
  }
  EXPECT_TRUE(std::equal(before.begin(), before.end(), gfx::g_frame.fb)) << "nothing drawn";
  rt::plot(319, 399, 15);  // the last pixel of page 1 is inside
  EXPECT_EQ(rt::read_pixel(319, 399), 15);
}

TEST_F(Graphics, ImageBlocksTakeBytesInPaletteModesAndCellsAbove) {
  rt::set_video_mode(0x13);
  const uint8_t bytes[6] = {1, 2, 3, 4, 5, 6};
  rt::copy_image(-1, 10, 3, 2, bytes, 0);  // the first column is clipped
  // Clipping must skip the source bytes too: block column 0 falls at x = -1, so x = 0 shows column
  // 1, byte 2 in the first row and byte 1 * 3 + 1 = 4, value 5, in the second.
  EXPECT_EQ(rt::read_pixel(0, 10), 2);
  EXPECT_EQ(rt::read_pixel(1, 10), 3);
  EXPECT_EQ(rt::read_pixel(0, 11), 5);
  EXPECT_EQ(rt::read_pixel(1, 11), 6);
  // The point ends on the block's last pixel, (-1 + 3 - 1, 10 + 2 - 1), counted from the unclipped
  // position.
  EXPECT_EQ(rt::screen_block()[4], 1);
  EXPECT_EQ(rt::screen_block()[5], 11);
  rt::set_video_mode(0x112);
  const int64_t cells[2] = {0x112233, 0x445566};
  rt::copy_image(318, 0, 2, 1, cells, 0);
  EXPECT_EQ(fb_at(318, 0), 0x112233u);
  EXPECT_EQ(fb_at(319, 0), 0x445566u);
  // Only the visible part is read: 10 x 10 of a 20 x 20 block.
  std::vector<int64_t> big(400);
  for (size_t i = 0; i < big.size(); ++i) big[i] = static_cast<int64_t>(i);
  rt::copy_image(630, 470, 20, 20, big.data(), 0);
  // The row step stays the block's full width of 20 although ten columns are shown, so column 9 of
  // row 9 is cell 9 * 20 + 9 = 189.
  EXPECT_EQ(fb_at(639, 479), 9u * 20 + 9);
  EXPECT_EQ(fb_at(630, 470), 0u);
  EXPECT_EQ(fb_at(631, 471), 21u);
}

// ---- lines --------------------------------------------------------------------------

TEST_F(Graphics, LineFromTheCurrentPoint) {
  rt::set_video_mode(0x13);
  rt::move_to(0, 0);
  rt::line_to(5, 2, 15);
  // The ideal height is x * 2 / 5, rounded to the nearest row: 0.4 gives 0, 0.8 and 1.2 give 1,
  // 1.6 gives 2.
  EXPECT_EQ(lit(0, 0, 10, 5),
            (std::vector<std::string>{"0,0", "1,0", "2,1", "3,1", "4,2", "5,2"}));
  EXPECT_EQ(rt::screen_block()[4], 5);
  EXPECT_EQ(rt::screen_block()[5], 2);
}

TEST_F(Graphics, LinesInEveryDirectionHitBothEnds) {
  // A line has one point per step along its longer side, both ends included: from (50, 40) to (40,
  // 60) that is 20 + 1 = 21. A line to its own start is one point.
  const struct {
    int64_t x0, y0, x1, y1;
    size_t points;
  } cases[] = {{10, 10, 10, 10, 1}, {20, 5, 3, 5, 18},   {7, 30, 7, 2, 29},
               {50, 40, 40, 60, 21}, {0, 0, 30, 30, 31}, {30, 0, 0, 30, 31}};
  for (const auto& c : cases) {
    // Setting the mode again for each case starts from an empty buffer; otherwise lit would count
    // the earlier lines too.
    rt::set_video_mode(0x13);
    rt::move_to(c.x0, c.y0);
    rt::line_to(c.x1, c.y1, 9);
    EXPECT_EQ(rt::read_pixel(c.x0, c.y0), 9);
    EXPECT_EQ(rt::read_pixel(c.x1, c.y1), 9);
    EXPECT_EQ(lit(0, 0, 100, 100).size(), c.points) << c.x0 << "," << c.y0 << "-" << c.x1;
  }
}

TEST_F(Graphics, PatternByteSkipsPoints) {
  rt::set_video_mode(0x13);
  rt::move_to(0, 0);
  // The high byte is the pattern and the low byte the colour. Bits are used from the top down and
  // a set bit skips its point: 0x0F draws four and skips four, and 0xAA below starts with a
  // skipped point.
  rt::line_to(19, 0, 0x0F0F);  // pattern 0x0F: points 5-8 of every 8 skipped
  std::string row;
  for (int x = 0; x < 20; ++x) row += rt::read_pixel(x, 0) ? '#' : '.';
  EXPECT_EQ(row, "####....####....####");
  rt::move_to(0, 1);
  rt::line_to(9, 1, 0xAA0F);
  row.clear();
  for (int x = 0; x < 10; ++x) row += rt::read_pixel(x, 1) ? '#' : '.';
  EXPECT_EQ(row, ".#.#.#.#.#");
}

TEST_F(Graphics, PatternComesFromTheTopByteIn16BitModesAndNotAbove24) {
  rt::set_video_mode(0x111);
  rt::move_to(0, 0);
  rt::line_to(7, 0, 0xF000FFFF);  // pattern 0xF0: the first four skipped
  EXPECT_EQ(lit(0, 0, 8, 1), (std::vector<std::string>{"4,0", "5,0", "6,0", "7,0"}));
  rt::custom_mode(16, 16, 32);
  rt::move_to(0, 0);
  // In 32-bit modes the top byte is the blend weight. Taken as a pattern, 0xF0 would have left out
  // the first four points.
  rt::line_to(7, 0, 0xF0FFFFFF);
  EXPECT_EQ(lit(0, 0, 8, 1).size(), 8u) << "no pattern above 24 bits";
}

TEST_F(Graphics, FarAwayLinesAreClippedQuickly) {
  rt::set_video_mode(0x13);
  // The line is 8 * 10^12 points long, so it must be cut to the buffer before stepping; visiting
  // each point would hang the test.
  rt::move_to(-4000000000000LL, 100);
  rt::line_to(4000000000000LL, 100, 3);
  for (int x = 0; x < 320; ++x) ASSERT_EQ(rt::read_pixel(x, 100), 3) << x;
  rt::move_to(INT64_MIN, INT64_MIN);
  // The distance between these ends does not fit in a signed 64-bit number, so clipping has to
  // manage without a plain int64_t subtraction.
  rt::line_to(INT64_MAX, INT64_MAX, 5);  // the diagonal through the buffer
  EXPECT_EQ(rt::read_pixel(50, 50), 5);
  EXPECT_EQ(rt::screen_block()[4], INT64_MAX);
}

// ---- clear and pages ---------------------------------------------------------------

TEST_F(Graphics, ClearEmptiesPage0Only) {
  rt::set_video_mode(0x13);
  // Entry 0 is made non-black so that painting with it can be told from filling the buffer with
  // zeros.
  rt::set_palette(0, 1, 2, 3);
  rt::plot(5, 5, 9);
  rt::plot(5, 205, 9);
  rt::clear_screen();
  EXPECT_EQ(rt::read_pixel(5, 5), 0);
  EXPECT_EQ(fb_at(5, 5), 0x010203u) << "page 0 painted with entry 0";
  EXPECT_EQ(rt::read_pixel(5, 205), 9) << "page 1 is never cleared";
  EXPECT_EQ(rt::screen_block()[4], 0);
  rt::set_video_mode(0x112);
  rt::plot(5, 5, 0xFFFFFF);
  rt::clear_screen();
  EXPECT_EQ(fb_at(5, 5), 0u);
}

TEST_F(Graphics, PageIsTheLowBit) {
  rt::set_video_mode(0x13);
  rt::set_page(3);
  // 3 & 1 selects page 1, whose offset is counted in rows and equals the screen height of 200.
  // Number 2 has its low bit clear and gives page 0.
  EXPECT_EQ(gfx::g_page_offset, 200);
  rt::set_page(2);
  EXPECT_EQ(gfx::g_page_offset, 0);
  rt::set_page(1);
  rt::set_video_mode(0x13);
  EXPECT_EQ(gfx::g_page_offset, 0) << "a mode set shows page 0";
}

// ---- fonts and text ------------------------------------------------------------------

TEST_F(Graphics, FontAddresses) {
  // Out-of-range numbers are taken to the nearest end: below 0 the 8x16 font of number 0, above 2
  // the 8x14 font of number 2.
  EXPECT_EQ(rt::font_address(-3), gfx::kFont8x16);
  EXPECT_EQ(rt::font_address(0), gfx::kFont8x16);
  EXPECT_EQ(rt::font_address(1), gfx::kFont8x8);
  EXPECT_EQ(rt::font_address(2), gfx::kFont8x14);
  EXPECT_EQ(rt::font_address(99), gfx::kFont8x14);
}

// The generated fonts hold code page 437: blank 0, 32 and 255, a full block
// at 219, and shapes everywhere else.
TEST_F(Graphics, FontsHoldCodePage437) {
  const struct {
    const uint8_t* font;
    int h;
  } fonts[] = {{gfx::kFont8x8, 8}, {gfx::kFont8x14, 14}, {gfx::kFont8x16, 16}};
  for (const auto& f : fonts) {
    // A glyph is h bytes in a row, one per pixel row, starting at ch * h: 'A' in the 16-row font
    // starts at 65 * 16 = 1040.
    auto glyph = [&](int ch) { return std::vector<uint8_t>(f.font + ch * f.h, f.font + (ch + 1) * f.h); };
    auto blank = [&](int ch) {
      for (uint8_t b : glyph(ch))
        if (b != 0) return false;
      return true;
    };
    EXPECT_TRUE(blank(0)) << f.h;
    EXPECT_TRUE(blank(32)) << f.h;
    EXPECT_TRUE(blank(255)) << f.h;
    for (uint8_t b : glyph(219)) {
      EXPECT_EQ(b, 0xFF) << "full block, height " << f.h;
    }
    for (int ch = 1; ch < 255; ++ch) {
      if (ch == 32) continue;
      EXPECT_FALSE(blank(ch)) << "glyph " << ch << " of height " << f.h;
    }
    EXPECT_NE(glyph('A'), glyph('B')) << f.h;
    // The left half block fills the left four pixels of every row.
    for (uint8_t b : glyph(221)) EXPECT_EQ(b, 0xF0) << f.h;
  }
}

// Checks the cell at (x, y) against glyph ch of `font`: `on` where the
// glyph has a pixel, `off` elsewhere.
void expect_glyph(int64_t x, int64_t y, uint8_t ch, const uint8_t* font, int h, uint32_t on,
                  uint32_t off, const std::string& what) {
  for (int r = 0; r < h; ++r)
    for (int c = 0; c < 8; ++c) {
      // The top bit is the leftmost pixel, so column c is tested with 0x80 >> c.
      const bool set = (font[ch * h + r] & (0x80 >> c)) != 0;
      // A failing ASSERT leaves just this helper, so one bad cell gives one report and the calling
      // test goes on.
      ASSERT_EQ(fb_at(x + c, y + r), set ? on : off) << what << " row " << r << " col " << c;
    }
}

TEST_F(Graphics, ScreenTextUsesTheFontOfTheScreenHeightAndTheModesColours) {
  // The grey differs in form by depth: 0x56B5 and 0xAD55 both unpack to 0xA8 in each component. In
  // 32 bits it is blended onto black at weight 255, so 0xA8 becomes 168 * 255 >> 8 = 0xA7 and the
  // top byte 0xFE.
  const struct {
    int64_t w, h, bits;
    const uint8_t* font;
    int fh;
    uint32_t fg, bg;
  } cases[] = {
      {320, 200, 8, gfx::kFont8x8, 8, 0xA8A8A8, 0},
      {640, 350, 4, gfx::kFont8x14, 14, 0xA8A8A8, 0},
      {640, 352, 8, gfx::kFont8x14, 14, 0xA8A8A8, 0},
      {640, 480, 8, gfx::kFont8x16, 16, 0xA8A8A8, 0},
      {640, 480, 15, gfx::kFont8x16, 16, 0xA8A8A8, 0},   // 0x56B5
      {640, 480, 16, gfx::kFont8x16, 16, 0xA8A8A8, 0},   // 0xAD55
      {640, 480, 24, gfx::kFont8x16, 16, 0xFFA8A8A8, 0xFF000000},
      {640, 480, 32, gfx::kFont8x16, 16, 0xFEA7A7A7, 0xFE000000},  // blended onto black
  };
  for (const auto& c : cases) {
    rt::custom_mode(c.w, c.h, c.bits);
    const std::string what = std::to_string(c.h) + "x" + std::to_string(c.bits);
    out(0, 'K');
    out(0, 'q');
    expect_glyph(0, 0, 'K', c.font, c.fh, c.fg, c.bg, what);
    expect_glyph(8, 0, 'q', c.font, c.fh, c.fg, c.bg, what);
    EXPECT_EQ(rt::screen_block()[4], 16) << what;
    out(0, 13);
  out(0, 10);
    EXPECT_EQ(rt::screen_block()[4], 0) << what;
    // The line feed moves by the height of the font drawn: 14 in the 352-row case, although
    // g_char_height is 16 there.
    EXPECT_EQ(rt::screen_block()[5], c.fh) << what;
  }
}

// The device table hands the screen devices' output to the frame buffer
// in graphics modes; nothing goes to standard output.
TEST_F(Graphics, DevicesZeroOneAndSixDrawInGraphicsModes) {
  // Waiting output is sent off first, so that the later check for a length of 0 speaks for this
  // test alone.
  rt::flush_screen();
  rt::set_video_mode(0x12);  // 640 x 480: 8x16 text
  rt::text(0, "A\xC2");       // high-bit-terminated: "AB"
  expect_glyph(0, 0, 'A', gfx::kFont8x16, 16, 0xA8A8A8, 0, "device 0");
  expect_glyph(8, 0, 'B', gfx::kFont8x16, 16, 0xA8A8A8, 0, "device 0");
  rt::chout(1, 12);
  expect_glyph(16, 0, 12, gfx::kFont8x16, 16, 0xA8A8A8, 0, "device 1 shows the glyph");
  // In a 4-bit mode the low half is the text colour and the high half the background: 14, yellow,
  // on 1, blue.
  rt::detail::g_attribute = 0x1E;
  rt::move_to(0, 32);
  rt::chout(6 + 256, 'z');  // font 1: 8x8
  expect_glyph(0, 32, 'z', gfx::kFont8x8, 8, 0xFCFC54, 0x0000A8, "device 6");
  EXPECT_EQ(rt::detail::g_curdev, 6 + 256);
  EXPECT_EQ(rt::detail::g_screen_len, 0u) << "nothing for standard output";
  rt::set_video_mode(3);
  rt::chout(0, 'q');
  EXPECT_EQ(rt::detail::g_screen_len, 1u) << "text modes print again";
  // The waiting 'q' is dropped so that it does not turn up in the test program's own output.
  rt::detail::g_screen_len = 0;
}

TEST_F(Graphics, ScreenTextControlCharacters) {
  rt::set_video_mode(0x13);
  rt::move_to(20, 0);
  out(0, 9);
  // Tab stops are 8 columns of 8 pixels apart, so x = 20 moves on to 64. The backspace below goes
  // back one cell, to 56.
  EXPECT_EQ(rt::screen_block()[4], 64);
  out(0, 8);
  EXPECT_EQ(rt::screen_block()[4], 56);
  out(1, 9);  // device 1 shows the tab's glyph
  EXPECT_EQ(rt::screen_block()[4], 64);
  expect_glyph(56, 0, 9, gfx::kFont8x8, 8, 0xA8A8A8, 0, "tab glyph");
  out(1, 12);  // and the form feed's
  EXPECT_EQ(rt::screen_block()[4], 72);
  out(0, 12);  // device 0 clears
  EXPECT_EQ(lit(0, 0, 320, 200).size(), 0u);
  EXPECT_EQ(rt::screen_block()[4], 0);
}

// g_beep is a plain function pointer and cannot carry captured state, so the recorder leaves its
// arguments in globals.
int g_beep_hz, g_beep_ms;
void record_beep(int hz, int ms) {
  g_beep_hz = hz;
  g_beep_ms = ms;
}

TEST_F(Graphics, BellCharacterBeepsAndDrawsNothing) {
  rt::set_video_mode(0x13);
  void (*saved)(int, int) = gfx::g_beep;
  gfx::g_beep = record_beep;
  rt::chout(0, 7);
  gfx::g_beep = saved;
  EXPECT_EQ(g_beep_hz, 896);
  EXPECT_EQ(g_beep_ms, 333);
  EXPECT_EQ(lit(0, 0, 320, 200).size(), 0u);
  EXPECT_EQ(rt::screen_block()[4], 0);
}

TEST_F(Graphics, ScreenTextWrapsAtTheRightEdgeAndScrollsAtTheBottom) {
  rt::set_video_mode(0x13);  // 40 columns, 25 rows of 8
  for (int i = 0; i < 40; ++i) out(0, 'a');
  // 40 characters of 8 pixels fill the 320 exactly, and the wrap comes at once, not with the 41st
  // character.
  EXPECT_EQ(rt::screen_block()[4], 0) << "the 40th character ends the line";
  EXPECT_EQ(rt::screen_block()[5], 8);
  // y = 192 is the last of 25 text rows. The line feed keeps the point there and moves the page up
  // by 8, which takes the X to 184.
  rt::move_to(0, 192);
  out(0, 'X');
  out(0, 13);
  out(0, 10);  // the last row: the page scrolls by one text row
  EXPECT_EQ(rt::screen_block()[5], 192);
  expect_glyph(0, 184, 'X', gfx::kFont8x8, 8, 0xA8A8A8, 0, "moved up");
  EXPECT_EQ(lit(0, 192, 320, 8).size(), 0u) << "the new row is background";
  rt::plot(0, 300, 9);
  out(0, 13);
  out(0, 10);
  EXPECT_EQ(rt::read_pixel(0, 300), 9) << "page 1 does not scroll";
}

TEST_F(Graphics, ScrollingMovesPixelsUnchanged) {
  rt::custom_mode(64, 48, 32);
  // The pixel is written straight into the buffer because plot would blend it. Scrolling by 16
  // takes row 20 to row 4.
  gfx::g_frame.fb[20 * 64 + 3] = 0xFE123456;
  gfx::scroll_up(0, 0, 64, 48, 16, 0xFF000000);
  EXPECT_EQ(fb_at(3, 4), 0xFE123456u) << "not blended a second time";
  rt::set_video_mode(0x12);
  rt::plot(3, 20, 0x40);  // a colour number with bit 6: stored as it is
  // Written directly as well, since plot would read bit 7 as exclusive-or. If the scroll redrew
  // the pixel through plot, 0xC5 would not arrive unchanged.
  gfx::g_frame.index[20 * 640 + 4] = 0xC5;
  gfx::scroll_up(0, 0, 640, 480, 16, 0);
  EXPECT_EQ(rt::read_pixel(3, 4), 0x40);
  EXPECT_EQ(rt::read_pixel(4, 4), 0xC5) << "not drawn by exclusive-or";
}

TEST_F(Graphics, TheSelectedFontServesTallScreens) {
  rt::set_video_mode(0x12);
  rt::select_font(8, rt::font_address(1));
  EXPECT_EQ(gfx::g_char_height, 8);
  out(0, 'M');
  expect_glyph(0, 0, 'M', gfx::kFont8x8, 8, 0xA8A8A8, 0, "selected 8x8");
  rt::custom_mode(640, 480, 8);
  rt::select_font(40, rt::font_address(0));  // taller than the font: blank rows
  // The cell is 40 rows high but the glyph has 16, so rows 16 to 39 must be background and not
  // bytes of the glyphs that follow in the font.
  out(0, 219);
  EXPECT_EQ(fb_at(0, 15), 0xA8A8A8u);
  EXPECT_EQ(fb_at(0, 16), 0u);
  EXPECT_EQ(fb_at(0, 39), 0u);
}

TEST_F(Graphics, WindowTextColoursFromTheAttribute) {
  const struct {
    // In 4 bits the halves of the low byte are text and background, in 8 bits the two low bytes.
    // Equal colours make the text transparent, and in 4 bits they also get bit 7, the exclusive-or
    // mark: 0x77 gives 0x87. Above that the background is the upper 16 bits in 15- and 16-bit
    // modes and 0 in 24 and 32.
    int64_t bits, attr, fg, bg;
    bool opaque;
  } cases[] = {
      {4, 0x1E, 0x0E, 0x01, true},      {4, 0x77, 0x87, 0x87, false},
      {8, 0x0405, 0x05, 0x04, true},    {8, 0x0505, 0x05, 0x05, false},
      {15, 0x12345678, 0x12345678, 0x1234, true},
      {16, 0x12345678, 0x5678, 0x1234, true},
      {24, 0x123456, 0x123456, 0, true}, {32, 0, 0, 0, false},
  };
  for (const auto& c : cases) {
    rt::custom_mode(64, 64, c.bits);
    const gfx::TextColours t = gfx::attribute_colours(c.attr);
    EXPECT_EQ(t.fg, c.fg) << c.bits << " " << std::hex << c.attr;
    EXPECT_EQ(t.bg, c.bg) << c.bits << " " << std::hex << c.attr;
    EXPECT_EQ(t.opaque, c.opaque) << c.bits << " " << std::hex << c.attr;
  }
}

TEST_F(Graphics, WindowTextWithEqualColoursDrawsOnlyTheGlyphByExclusiveOr) {
  rt::set_video_mode(0x12);  // 640 x 480, 4 bits, 8x16 text
  // A ground of colour 3 makes exclusive-or visible: glyph pixels turn into 3 xor 5 = 6 and the
  // others stay 3.
  for (int y = 0; y < 16; ++y)
    for (int x = 0; x < 8; ++x) rt::plot(x, y, 3);
  rt::detail::g_attribute = 0x55;
  rt::move_to(0, 0);
  rt::chout(6, 'H');
  for (int r = 0; r < 16; ++r)
    for (int c = 0; c < 8; ++c) {
      const bool set = (gfx::kFont8x16['H' * 16 + r] & (0x80 >> c)) != 0;
      ASSERT_EQ(rt::read_pixel(c, r), set ? (3 ^ 5) : 3) << r << "," << c;
    }
  rt::detail::g_attribute = 0x1E;  // yellow on blue: every pixel of the cell
  rt::chout(6, 'H');
  expect_glyph(8, 0, 'H', gfx::kFont8x16, 16, 0xFCFC54, 0x0000A8, "opaque");
}

TEST_F(Graphics, WindowTextFontByTheSubParameter) {
  rt::set_video_mode(0x12);
  rt::detail::g_attribute = 0x07;
  // The device number is the low byte and the font number the byte above it, so 6 + 256 is device
  // 6 with font 1. Font 0 leaves the choice to the screen height.
  rt::chout(6 + 256, 'e');
  expect_glyph(0, 0, 'e', gfx::kFont8x8, 8, 0xA8A8A8, 0, "font 1");
  rt::chout(6 + 512, 'e');
  expect_glyph(8, 0, 'e', gfx::kFont8x14, 14, 0xA8A8A8, 0, "font 2");
  rt::chout(6, 'e');
  expect_glyph(16, 0, 'e', gfx::kFont8x16, 16, 0xA8A8A8, 0, "by the screen");
}

TEST_F(Graphics, WindowTextWrapsAndScrollsInsideItsWindow) {
  rt::set_video_mode(0x13);  // 8x8 text
  rt::detail::g_attribute = 0x011F;  // colour 31 on colour 1
  rt::plot(0, 0, 9);  // outside the window: never touched
  // Columns 10 to 19 and rows 5 to 6 are pixels 80 to 159 across and 40 to 55 down, which is why
  // columns 79 and 160 are checked below.
  rt::set_window(10, 5, 19, 6, 0, 0);  // the position goes to (80, 40)
  for (int i = 0; i < 25; ++i) rt::chout(6, 'A' + i);
  // Two rows of ten, one scroll: row 5 holds K..T, row 6 U..Y.
  expect_glyph(80, 40, 'K', gfx::kFont8x8, 8, 0xFCFCFC, 0x0000A8, "scrolled row");
  expect_glyph(80, 48, 'U', gfx::kFont8x8, 8, 0xFCFCFC, 0x0000A8, "last row");
  // Five characters, U to Y, stand in the last row: 80 + 5 * 8 = 120.
  EXPECT_EQ(rt::screen_block()[4], 120);
  EXPECT_EQ(rt::screen_block()[5], 48);
  EXPECT_EQ(rt::read_pixel(0, 0), 9);
  EXPECT_EQ(rt::read_pixel(79, 40), 0) << "left of the window";
  EXPECT_EQ(rt::read_pixel(160, 40), 0) << "right of the window";
  // Wrap mode 1: the 21st character goes to the top-left cell.
  rt::set_video_mode(0x13);
  rt::detail::g_attribute = 0x011F;
  rt::set_window(10, 5, 19, 6, 1, 0);
  for (int i = 0; i < 21; ++i) rt::chout(6, i == 20 ? 'Z' : 'a');
  expect_glyph(80, 40, 'Z', gfx::kFont8x8, 8, 0xFCFCFC, 0x0000A8, "wrap mode 1");
  // Wrap mode 2 drops what falls below the window.
  rt::set_video_mode(0x13);
  rt::set_window(10, 5, 19, 6, 2, 0);
  // y = 48 is the window's last row, so the line feed goes to 56, below it. The Q is then neither
  // drawn nor does it move x.
  rt::move_to(80, 48);
  rt::chout(6, 10);
  EXPECT_EQ(rt::screen_block()[5], 56) << "no scroll, no return to the top";
  rt::chout(6, 'Q');
  EXPECT_EQ(lit(80, 56, 8, 8).size(), 0u);
  EXPECT_EQ(rt::screen_block()[4], 80);
}

TEST_F(Graphics, AttributeFillRecoloursCellsByTheirBackground) {
  rt::set_video_mode(0x13);
  rt::detail::g_attribute = 0x0102;  // green on blue in the 8-bit mode
  rt::move_to(8, 8);
  rt::chout(6, 'W');
  rt::fill_attr(1, 1, 1, 1, 0x040E);  // yellow on red
  expect_glyph(8, 8, 'W', gfx::kFont8x8, 8, 0xFCFC54, 0xA80000, "refilled");
  EXPECT_EQ(rt::read_pixel(16, 8), 0) << "the next cell is left alone";
  // Corners in either order; cells outside the screen are left out.
  rt::fill_attr(39, 24, 38, 1000, 0x0300);
  EXPECT_EQ(rt::read_pixel(319, 199), 3);
  EXPECT_EQ(rt::read_pixel(303, 199), 0);
}

// ---- geometry, tiles, pacing -----------------------------------------------------------

TEST(Geometry, WholeMultiplesUseNearestFiltering) {
  const gfx::Rect screen{0, 0, 1920, 1080}, work{0, 0, 1920, 1040};
  // The scale is the largest whole number that fits both ways: 1920 / 320 = 6 and 1040 / 200 =
  // 5.2, so 5. The rest is halved for centring: (1920 - 1600) / 2 = 160 and (1040 - 1000) / 2 =
  // 20.
  const gfx::Geometry g = gfx::compute_geometry(320, 200, screen, work, false);
  EXPECT_EQ(g.window.w, 1600);
  EXPECT_EQ(g.window.h, 1000);
  EXPECT_EQ(g.window.x, 160);
  EXPECT_EQ(g.window.y, 20);
  EXPECT_EQ(g.viewport.x, 0);
  EXPECT_EQ(g.viewport.w, 1600);
  EXPECT_TRUE(g.nearest);
}

TEST(Geometry, TooLargeForTheWorkAreaIsLetterboxedWithLinearFiltering) {
  // 1280 x 1024 fits a 1920 x 1040 work area once (scale 1); on one that
  // is 1000 rows high it is shrunk to the aspect ratio.
  const gfx::Rect screen{0, 0, 1920, 1080};
  gfx::Geometry g = gfx::compute_geometry(1280, 1024, screen, {0, 0, 1920, 1040}, false);
  EXPECT_EQ(g.window.w, 1280);
  EXPECT_EQ(g.window.h, 1024);
  EXPECT_TRUE(g.nearest);
  // 1024 rows do not fit in 1000, so the width shrinks with the height: 1280 * 1000 / 1024 = 1250,
  // centred at (1920 - 1250) / 2 = 335. y = 40 is the top of the work area.
  g = gfx::compute_geometry(1280, 1024, screen, {0, 40, 1920, 1000}, false);
  EXPECT_EQ(g.window.w, 1250);
  EXPECT_EQ(g.window.h, 1000);
  EXPECT_EQ(g.window.x, 335);
  EXPECT_EQ(g.window.y, 40);
  EXPECT_FALSE(g.nearest);
  const gfx::Rect lb = gfx::letterbox(1280, 1024, 1920, 1040);
  EXPECT_EQ(lb.w, 1300) << "letterboxed in 1920 x 1040";
  EXPECT_EQ(lb.h, 1040);
}

TEST(Geometry, FullScreenLetterboxesAndTwoTogglesRestoreTheWindow) {
  const gfx::Rect screen{0, 0, 1920, 1080}, work{0, 0, 1920, 1040};
  const gfx::Geometry before = gfx::compute_geometry(320, 200, screen, work, false);
  // Full screen uses the whole screen and not the work area. The height limits the scale to 1080 /
  // 200 = 5.4, so the picture is 1728 wide with bars of (1920 - 1728) / 2 = 96.
  const gfx::Geometry full = gfx::compute_geometry(320, 200, screen, work, true);
  EXPECT_EQ(full.window.w, 1920);
  EXPECT_EQ(full.window.h, 1080);
  EXPECT_EQ(full.viewport.x, 96);
  EXPECT_EQ(full.viewport.y, 0);
  EXPECT_EQ(full.viewport.w, 1728);
  EXPECT_EQ(full.viewport.h, 1080);
  EXPECT_FALSE(full.nearest) << "5.4 times";
  const gfx::Geometry after = gfx::compute_geometry(320, 200, screen, work, false);
  EXPECT_EQ(std::memcmp(&before.window, &after.window, sizeof before.window), 0);
  EXPECT_EQ(std::memcmp(&before.viewport, &after.viewport, sizeof before.viewport), 0);
  const gfx::Geometry full640 = gfx::compute_geometry(640, 360, screen, work, true);
  EXPECT_TRUE(full640.nearest) << "3 times exactly";
}

TEST(Tiles, PowerOfTwoTilesUpToTheMaximumTextureSize) {
  gfx::Tiles t;
  ASSERT_TRUE(gfx::plan_tiles(1280, 1024, 1024, &t));
  EXPECT_EQ(t.tw, 1024);
  EXPECT_EQ(t.th, 1024);
  EXPECT_EQ(t.across, 2);
  EXPECT_EQ(t.down, 1);
  EXPECT_TRUE(t.staging);
  // Each side goes up to the next power of two, 320 to 512 and 200 to 256, so one tile holds the
  // picture.
  ASSERT_TRUE(gfx::plan_tiles(320, 200, 8192, &t));
  EXPECT_EQ(t.tw, 512);
  EXPECT_EQ(t.th, 256);
  EXPECT_EQ(t.count, 1);
  EXPECT_FALSE(t.staging);
  // 16 by 16 tiles of 64 make 256, the largest count accepted here.
  ASSERT_TRUE(gfx::plan_tiles(1024, 1024, 64, &t));
  EXPECT_EQ(t.count, 256);
  EXPECT_FALSE(gfx::plan_tiles(1025, 1024, 64, &t)) << "257 tiles";
  EXPECT_FALSE(gfx::plan_tiles(320, 200, 32, &t)) << "maximum below 64";
  // A limit that is not a power of two is allowed; 100 rounds up to 128, which is below it.
  ASSERT_TRUE(gfx::plan_tiles(100, 100, 1000, &t));
  EXPECT_EQ(t.tw, 128);
}

TEST(Pacing, RefreshReturnsAtTheStartOfTheNextOddSlot) {
  EXPECT_EQ(gfx::next_refresh_slot(0), 8333);
  EXPECT_EQ(gfx::next_refresh_slot(8332), 8333);
  // Slots are 8333 us long and the result is the start of an odd one, strictly later than the
  // given time. At 8333 itself, the start of slot 1, the answer is therefore slot 3, at 24999.
  EXPECT_EQ(gfx::next_refresh_slot(8333), 3 * 8333) << "inside an odd slot: the next one";
  EXPECT_EQ(gfx::next_refresh_slot(16666), 3 * 8333);
  EXPECT_EQ(gfx::next_refresh_slot(16667), 3 * 8333);
  // Successive calls are 16666 us apart: 60 per second.
  int64_t t = 123456;
  for (int i = 0; i < 3; ++i) {
    const int64_t next = gfx::next_refresh_slot(t);
    // The first step begins inside a slot, from 123456 to 15 * 8333 = 124995, and is shorter. From
    // then on t is the start of an odd slot, and the steps are two slots long.
    if (i > 0) {
      EXPECT_EQ(next - t, 2 * 8333);
    }
    t = next;
  }
}

}  // namespace
