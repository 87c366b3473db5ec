// The key decoder: terminal byte sequences to PC key codes.
#include <gtest/gtest.h>

#include <cstdint>
#include <random>
#include <string>
#include <vector>

#include "devices/keys.h"

namespace {

using rt::detail::keys::decode;
using rt::detail::keys::Got;

// Every key in the bytes, decided as if nothing more will come: "c" for a
// character, "0,s" for an extended key (hex), "-" for a sequence that means
// nothing.
std::string keys_of(const std::string& bytes, bool cursor_report = false) {
  // Decodes from the front, appends one word per result and moves on by the number of bytes used,
  // so the returned string shows both the keys and how the bytes were split among them.
  std::string out;
  size_t at = 0;
  while (at < bytes.size()) {
    const auto* p = reinterpret_cast<const uint8_t*>(bytes.data()) + at;
    // The third argument says that no more bytes will come, so the decoder has to settle an
    // unfinished sequence now. That is how a lone Escape becomes 27 instead of a request to wait.
    const auto d = decode(p, bytes.size() - at, false, cursor_report);
    // Either result would leave the position where it is and loop forever. The marker ends the
    // loop and makes the comparison fail with readable text.
    if (d.got == Got::kMore || d.used == 0) return out + "<stuck>";
    if (!out.empty()) out += ' ';
    char buf[32];
    switch (d.got) {
      case Got::kKey:
        // A character of 0 marks an extended key, whose second code is then the one that matters.
        // Characters print in decimal and scan codes as two hexadecimal digits, so Page Up reads
        // 0,49 and a capital A reads 65.
        if (d.key.ch != 0) {
          std::snprintf(buf, sizeof buf, "%d", d.key.ch);
        } else {
          std::snprintf(buf, sizeof buf, "0,%02X", d.key.scan);
        }
        break;
      case Got::kCursor: std::snprintf(buf, sizeof buf, "cursor %d,%d", d.a, d.b); break;
      case Got::kKittyFlags: std::snprintf(buf, sizeof buf, "flags %d", d.a); break;
      // Ignored sequences still leave a mark, so a test can tell one skipped sequence from two, or
      // from bytes that were lost.
      default: std::snprintf(buf, sizeof buf, "-"); break;
    }
    out += buf;
    at += d.used;
  }
  return out;
}

std::string ext(int scan) {
  char buf[8];
  // Must stay in the same format as the extended keys in keys_of, since the two strings are
  // compared directly.
  std::snprintf(buf, sizeof buf, "0,%02X", scan);
  return buf;
}

// The key table: each key in its xterm form, with the codes of the plain,
// Shift, Ctrl and Alt columns.  `fmt` has %s where the modifier parameter
// goes ("" unmodified) -- e.g. "\x1b[5%s~" gives ESC [ 5 ~ and ESC [ 5 ; 2 ~.
struct TableRow {
  const char* name;
  const char* plain;  // the unmodified sequence
  const char* fmt;    // with a modifier: %d is the parameter
  int codes[4];
};

// Navigation keys have the same code plain and shifted, while the function keys have four
// different ones. Within a column F1 to F10 run consecutively, for example 0x54 to 0x5D with
// Shift, which helps when checking a changed row.
const TableRow kTable[] = {
    {"Page Up", "\x1b[5~", "\x1b[5;%d~", {0x49, 0x49, 0x84, 0x99}},
    {"Page Down", "\x1b[6~", "\x1b[6;%d~", {0x51, 0x51, 0x76, 0xA1}},
    {"End", "\x1b[F", "\x1b[1;%dF", {0x4F, 0x4F, 0x75, 0x9F}},
    {"Home", "\x1b[H", "\x1b[1;%dH", {0x47, 0x47, 0x77, 0x97}},
    {"Left", "\x1b[D", "\x1b[1;%dD", {0x4B, 0x4B, 0x73, 0x9B}},
    {"Up", "\x1b[A", "\x1b[1;%dA", {0x48, 0x48, 0x8D, 0x98}},
    {"Right", "\x1b[C", "\x1b[1;%dC", {0x4D, 0x4D, 0x74, 0x9D}},
    {"Down", "\x1b[B", "\x1b[1;%dB", {0x50, 0x50, 0x91, 0xA0}},
    {"Insert", "\x1b[2~", "\x1b[2;%d~", {0x52, 0x52, 0x92, 0xA2}},
    {"Delete", "\x1b[3~", "\x1b[3;%d~", {0x53, 0x53, 0x93, 0xA3}},
    {"F1", "\x1bOP", "\x1b[1;%dP", {0x3B, 0x54, 0x5E, 0x68}},
    {"F2", "\x1bOQ", "\x1b[1;%dQ", {0x3C, 0x55, 0x5F, 0x69}},
    {"F3", "\x1bOR", "\x1b[1;%dR", {0x3D, 0x56, 0x60, 0x6A}},
    {"F4", "\x1bOS", "\x1b[1;%dS", {0x3E, 0x57, 0x61, 0x6B}},
    {"F5", "\x1b[15~", "\x1b[15;%d~", {0x3F, 0x58, 0x62, 0x6C}},
    {"F6", "\x1b[17~", "\x1b[17;%d~", {0x40, 0x59, 0x63, 0x6D}},
    {"F7", "\x1b[18~", "\x1b[18;%d~", {0x41, 0x5A, 0x64, 0x6E}},
    {"F8", "\x1b[19~", "\x1b[19;%d~", {0x42, 0x5B, 0x65, 0x6F}},
    {"F9", "\x1b[20~", "\x1b[20;%d~", {0x43, 0x5C, 0x66, 0x70}},
    {"F10", "\x1b[21~", "\x1b[21;%d~", {0x44, 0x5D, 0x67, 0x71}},
};

std::string with_param(const char* fmt, int param) {
  char buf[32];
  // The format comes from the table and not from a literal, so each fmt entry must hold exactly
  // one %d and nothing else that printf would interpret.
  std::snprintf(buf, sizeof buf, fmt, param);
  return buf;
}

TEST(KeyDecoder, EveryRowAndColumnOfTheKeyTable) {
  // Modifier parameters: 1 + Shift 1 + Alt 2 + Ctrl 4.
  for (const TableRow& r : kTable) {
    EXPECT_EQ(keys_of(r.plain), ext(r.codes[0])) << r.name;
    // The parameter is one more than the modifier bits, so 1 means no modifier and must match the
    // plain sequence.
    EXPECT_EQ(keys_of(with_param(r.fmt, 1)), ext(r.codes[0])) << r.name << " parameter 1";
    EXPECT_EQ(keys_of(with_param(r.fmt, 2)), ext(r.codes[1])) << r.name << " Shift";
    EXPECT_EQ(keys_of(with_param(r.fmt, 5)), ext(r.codes[2])) << r.name << " Ctrl";
    // Parameter 3 is 1 + 2, so only the Alt bit is set. The combinations that follow are built the
    // same way: 6 is 1 + 1 + 4, Shift with Ctrl, and takes the Ctrl column.
    EXPECT_EQ(keys_of(with_param(r.fmt, 3)), ext(r.codes[3])) << r.name << " Alt";
    // Alt before Ctrl before Shift.
    EXPECT_EQ(keys_of(with_param(r.fmt, 6)), ext(r.codes[2])) << r.name << " Ctrl+Shift";
    EXPECT_EQ(keys_of(with_param(r.fmt, 4)), ext(r.codes[3])) << r.name << " Alt+Shift";
    EXPECT_EQ(keys_of(with_param(r.fmt, 7)), ext(r.codes[3])) << r.name << " Alt+Ctrl";
    EXPECT_EQ(keys_of(with_param(r.fmt, 8)), ext(r.codes[3])) << r.name << " all three";
    // Meta/Super and the lock bits of the kitty protocol do not count.
    EXPECT_EQ(keys_of(with_param(r.fmt, 9)), ext(r.codes[0])) << r.name << " Super";
    // The parameter is 197. Taking off 1 leaves 196 = 128 + 64 + 4, and once the two lock bits are
    // ignored only Ctrl remains.
    EXPECT_EQ(keys_of(with_param(r.fmt, 1 + 64 + 128 + 4)), ext(r.codes[2]))
        << r.name << " Ctrl with Caps Lock and Num Lock";
    // An Escape before the sequence is Alt too.
    EXPECT_EQ(keys_of(std::string("\x1b") + r.plain), ext(r.codes[3])) << r.name << " ESC-prefixed";
  }
}

// Different byte forms must end in the same codes as the key table. Some carry the modifier in the
// final byte: for Page Up, ^ gives the Ctrl code 0x84 and $ the Shift code 0x49. In the
// modifyOtherKeys form the modifier comes before the character, so 27;5;99 is Ctrl with 'c', which
// is 3. F11 and F12 keep one code whatever the modifier.
TEST(KeyDecoder, OtherTerminalsSpellings) {
  const struct {
    const char* name;
    std::string bytes;
    std::string keys;
  } cases[] = {
      {"application cursor keys", "\x1bOA\x1bOB\x1bOC\x1bOD\x1bOH\x1bOF",
       "0,48 0,50 0,4D 0,4B 0,47 0,4F"},
      {"modifier inside SS3", "\x1bO5P\x1bO2A", "0,5E 0,48"},
      {"VT220 Home and End", "\x1b[1~\x1b[4~\x1b[7~\x1b[8~", "0,47 0,4F 0,47 0,4F"},
      {"VT220 F1-F5", "\x1b[11~\x1b[12~\x1b[13~\x1b[14~\x1b[15~", "0,3B 0,3C 0,3D 0,3E 0,3F"},
      {"Linux console F1-F5", "\x1b[[A\x1b[[B\x1b[[C\x1b[[D\x1b[[E", "0,3B 0,3C 0,3D 0,3E 0,3F"},
      {"rxvt shifted arrows", "\x1b[a\x1b[d", "0,48 0,4B"},
      {"rxvt ctrl arrows", "\x1bOa\x1bOc", "0,8D 0,74"},
      {"rxvt modified tilde keys", "\x1b[5^\x1b[5$\x1b[3@", "0,84 0,49 0,93"},
      {"xterm modifyOtherKeys", "\x1b[27;5;99~\x1b[27;3;97~", "3 0,1E"},
      {"F11 and F12 are outside the table", "\x1b[23~\x1b[24~\x1b[23;5~\x1b[24;3~",
       "0,57 0,58 0,57 0,58"},
      {"Shift+Tab", "\x1b[Z", "9"},
      {"keypad 5 without NumLock", "\x1b[E\x1bOE", "0,4C 0,4C"},
      {"unknown sequences mean nothing", "\x1b[99z\x1b[?1;2c\x1b[<0;3;4M\x1b[200~", "- - - -"},
      {"bracketed paste end", "\x1b[201~", "-"},
  };
  for (const auto& c : cases) EXPECT_EQ(keys_of(c.bytes), c.keys) << c.name;
}

// Alt arrives as an Escape before the key and turns the character into an extended key with its
// scan code. Some literals are split, as in "\x1b" "a", because a hexadecimal escape would
// otherwise swallow the following letter or digit. The NUL case gives its length, since a string
// built from "\0" alone would be empty. In broken UTF-8 each bad byte becomes 63 and a valid byte
// after it, here '(', survives.
TEST(KeyDecoder, CharactersAltKeysAndControls) {
  const struct {
    const char* name;
    std::string bytes;
    std::string keys;
  } cases[] = {
      {"plain characters", "aZ ~", "97 90 32 126"},
      {"Enter, Tab, Escape key", "\r\t", "13 9"},
      {"Backspace (DEL) is 8", "\x7f\x08", "8 8"},
      {"Ctrl+letter", "\x01\x1a", "1 26"},
      {"NUL is the PC's Ctrl+2", std::string("\0", 1), "0,03"},
      {"Alt+letter is the letter's scan code", "\x1b" "a\x1b" "A\x1bz\x1bq", "0,1E 0,1E 0,2C 0,10"},
      {"Alt+digit", "\x1b" "1\x1b" "0\x1b" "5", "0,02 0,0B 0,06"},
      {"Alt+punctuation", "\x1b-\x1b=\x1b;\x1b/\x1b!", "0,0C 0,0D 0,27 0,35 0,02"},
      {"Alt+Enter, Alt+Tab, Alt+Backspace, Alt+Space", "\x1b\r\x1b\t\x1b\x7f\x1b ",
       "0,1C 0,0F 0,0E 0,39"},
      {"Alt+Ctrl+letter", "\x1b\x01", "0,1E"},
      {"Alt+Escape", "\x1b\x1b", "0,01"},
      {"Alt+[ and Alt+O when nothing follows", "\x1b[", "0,1A"},
      {"Alt+O", "\x1bO", "0,18"},
      {"UTF-8 in the PC set", "\xc3\xa9\xe2\x96\x88\xc2\xa0", "130 219 255"},
      {"UTF-8 without a PC glyph", "\xe2\x82\xac", "63"},
      {"broken UTF-8", "\xc3(\xff\x80", "63 40 63 63"},
      {"Alt with a character the PC has no key for", "\x1b\xc3\xa9x", "- 120"},
  };
  for (const auto& c : cases) EXPECT_EQ(keys_of(c.bytes), c.keys) << c.name;
  // The same byte waits for more input when more may come, so this result holds only once the
  // caller has given up waiting.
  EXPECT_EQ(keys_of("\x1b"), "27") << "a lone Escape, nothing more coming";
}

// Where the keypad types digits, Ctrl changes nothing and Alt gives the bare scan code, 0,47 for
// 7. Where it navigates, the modifier picks a column as for the ordinary keys, so Ctrl with 7
// gives Home's 0x77. Minus and plus are extended in both states.
TEST(KeyDecoder, KeypadRule) {
  const struct {
    const char* name;
    std::string bytes;
    std::string keys;
  } cases[] = {
      // xterm's application keypad: the keypad types digits.
      {"keypad digits", "\x1bOw\x1bOx\x1bOy\x1bOt\x1bOu\x1bOv\x1bOq\x1bOr\x1bOs\x1bOp\x1bOn",
       "55 56 57 52 53 54 49 50 51 48 46"},
      {"keypad minus and plus are extended whatever NumLock says", "\x1bOm\x1bOk", "0,4A 0,4E"},
      {"keypad divide, multiply, Enter, equals", "\x1bOo\x1bOj\x1bOM\x1bOX", "47 42 13 61"},
      {"Alt+keypad 7 is its scan code", "\x1bO3w", "0,47"},
      {"Ctrl+keypad 7 still types it", "\x1bO5w", "55"},
      // The kitty keyboard protocol's keypad keys: digits with NumLock on,
      // the navigation keys with it off.
      {"kitty keypad digits", "\x1b[57406u\x1b[57399u\x1b[57409u", "55 48 46"},
      {"kitty keypad 7 without digits", "\x1b[57423u", "0,47"},
      {"kitty keypad 7 without digits, Shift", "\x1b[57423;2u", "0,47"},
      {"kitty keypad 7 without digits, Ctrl", "\x1b[57423;5u", "0,77"},
      {"kitty keypad 8 without digits, Alt", "\x1b[57419;3u", "0,98"},
      {"kitty keypad minus, plus", "\x1b[57412u\x1b[57413u", "0,4A 0,4E"},
      {"kitty keypad 5 without digits", "\x1b[57427u", "0,4C"},
      {"kitty keypad Enter, divide, multiply", "\x1b[57414u\x1b[57410u\x1b[57411u", "13 47 42"},
      {"kitty keypad delete without digits", "\x1b[57426u", "0,53"},
  };
  for (const auto& c : cases) EXPECT_EQ(keys_of(c.bytes), c.keys) << c.name;
  // The same rule for key sources that know NumLock and Shift themselves.
  using rt::detail::keys::keypad_key;
  // Here mods holds the bare bits, Shift 1, Alt 2 and Ctrl 4, without the extra 1 of the terminal
  // parameter. Thus {0x53, false, 4} is Ctrl+Delete and gives 0x93. With digits on, Alt gives the
  // plain code, as in {0x49, true, 2}, while with digits off it uses the Alt column, turning 0x48
  // into 0x98.
  const struct {
    uint8_t scan;
    bool digits;
    unsigned mods;
    int ch, code;
  } direct[] = {
      {0x47, true, 0, '7', 0},     {0x47, false, 0, 0, 0x47},   {0x47, false, 1, 0, 0x47},
      {0x4A, true, 0, 0, 0x4A},    {0x4A, false, 0, 0, 0x4A},   {0x4E, true, 0, 0, 0x4E},
      {0x53, true, 0, '.', 0},     {0x53, false, 4, 0, 0x93},   {0x52, true, 0, '0', 0},
      {0x4C, false, 0, 0, 0x4C},   {0x49, true, 2, 0, 0x49},    {0x48, false, 2, 0, 0x98},
  };
  for (const auto& d : direct) {
    const auto k = keypad_key(d.scan, d.digits, d.mods);
    EXPECT_EQ(k.ch, d.ch) << std::hex << int(d.scan) << " digits " << d.digits << " mods " << d.mods;
    // The scan code is compared only for extended keys, so nothing here fixes what it holds beside
    // a character.
    if (d.ch == 0) {
      EXPECT_EQ(k.scan, d.code) << std::hex << int(d.scan);
    }
  }
}

// The bytes give the key's code point, then the modifier parameter, then an optional event after a
// colon. Ctrl maps a letter to its control character, so 97;5 is 1. Event 3 is a release and must
// give nothing, or one keystroke would be read twice, while event 2 is a repeat and counts as
// another press.
TEST(KeyDecoder, KittyProtocolKeys) {
  const struct {
    const char* name;
    std::string bytes;
    std::string keys;
  } cases[] = {
      {"Escape key", "\x1b[27u", "27"},
      {"Ctrl+C is the character 3", "\x1b[99;5u", "3"},
      {"Ctrl+letters", "\x1b[97;5u\x1b[122;5u\x1b[91;5u", "1 26 27"},
      {"Ctrl+2 is NUL", "\x1b[50;5u", "0,03"},
      {"Alt+letter", "\x1b[97;3u\x1b[49;3u", "0,1E 0,02"},
      {"Shift+letter", "\x1b[97;2u", "65"},
      {"Enter, Ctrl+Enter, Alt+Enter", "\x1b[13u\x1b[13;5u\x1b[13;3u", "13 10 0,1C"},
      {"Backspace, Ctrl+Backspace", "\x1b[127u\x1b[127;5u", "8 127"},
      {"a key release means nothing", "\x1b[97;1:3u", "-"},
      {"a repeat is a press", "\x1b[97;1:2u", "97"},
      {"Print Screen gives (0, 0)", "\x1b[57361u", "0,00"},
      {"lock and modifier keys mean nothing", "\x1b[57358u\x1b[57441u", "- -"},
      {"a character outside ASCII", "\x1b[233u", "130"},
      {"the protocol's answer to the query", "\x1b[?1u", "flags 1"},
  };
  for (const auto& c : cases) EXPECT_EQ(keys_of(c.bytes), c.keys) << c.name;
}

// ESC [ 1 ; 2 R can mean row 1, column 2 or Shift+F3, and the bytes alone cannot settle it. The
// caller's flag does, so it must be set only while a report is expected. The form ESC O R has one
// meaning and ignores the flag.
TEST(KeyDecoder, CursorReportOnlyWhenOneIsAwaited) {
  EXPECT_EQ(keys_of("\x1b[12;40R", true), "cursor 12,40");
  EXPECT_EQ(keys_of("\x1b[1;2R", false), "0,56") << "Shift+F3 otherwise";
  EXPECT_EQ(keys_of("\x1bOR", true), "0,3D") << "F3 in its own form stays F3";
}

// With more input possible, a prefix must ask for more and use no bytes, so the caller can keep
// them and try again with a longer buffer. Even two Escapes have to wait: they may be Alt+Escape
// or the start of an Alt-prefixed sequence.
TEST(KeyDecoder, IncompleteSequencesWaitForMoreBytes) {
  const char* const starts[] = {"\x1b", "\x1b[", "\x1b[1;", "\x1b[15", "\x1bO", "\x1bO5",
                                "\x1b\x1b", "\x1b\x1b[", "\xe2\x96", "\xc3", "\x1b[[", "\x1b\xc3"};
  for (const char* s : starts) {
    const std::string b = s;
    const auto d = decode(reinterpret_cast<const uint8_t*>(b.data()), b.size(), true, false);
    EXPECT_EQ(d.got, Got::kMore) << "start " << testing::PrintToString(b);
    EXPECT_EQ(d.used, 0u);
  }
  // A sequence that never ends is given up after a bounded length.
  std::string runaway = "\x1b[" + std::string(100, '1');
  const auto d =
      decode(reinterpret_cast<const uint8_t*>(runaway.data()), runaway.size(), true, false);
  // The result is kNothing although more input was announced. Without such a limit, endless digits
  // would hold back all later keys.
  EXPECT_EQ(d.got, Got::kNothing);
  EXPECT_GT(d.used, 0u);
  // A control byte inside a sequence ends it; the byte is a key of its own.
  EXPECT_EQ(keys_of("\x1b[1\rx"), "- 13 120");
}

// Arbitrary bytes: the decoder always makes progress, never reads past the
// end (the sanitizer build checks), and every key it gives is well formed.
TEST(KeyDecoder, ArbitraryBytesAlwaysDecode) {
  // A fixed seed repeats the same byte strings on each run, so a failure can be reproduced.
  std::mt19937 rng(12345);
  const std::string alphabet = "\x1b[O;:~u0123456789ABCDPQRSZa?<>\x7f\xc3\xa9\xe2\x96";
  for (int round = 0; round < 20000; ++round) {
    const size_t len = rng() % 24;
    std::vector<uint8_t> bytes(len);
    // About three bytes in four come from characters that start, continue or end sequences and
    // UTF-8 characters. Uniform random bytes would seldom get past the first step of a sequence.
    // The vector has exactly len bytes, so a read past the end leaves the allocation.
    for (auto& b : bytes) b = (rng() % 4 == 0) ? static_cast<uint8_t>(rng()) : alphabet[rng() % alphabet.size()];
    size_t at = 0;
    int steps = 0;
    while (at < len) {
      const bool more = rng() % 2 == 0;
      const auto d = decode(bytes.data() + at, len - at, more, rng() % 2 == 0);
      if (d.got == Got::kMore) {
        // Asking for more is allowed only if more was promised, and must use nothing. The loop
        // then retries the same position with a new random choice, so it goes on as soon as that
        // choice says the input has ended.
        ASSERT_TRUE(more);
        ASSERT_EQ(d.used, 0u);
        continue;  // then decided with nothing more to come
      }
      ASSERT_GT(d.used, 0u);
      ASSERT_LE(d.used, len - at);
      at += d.used;
      ASSERT_LT(++steps, 1000);
    }
  }
}

// Shifted and unshifted characters share a key, so '1' and '!' both give 0x02. Control character 1
// maps to the A key, but 8, 9, 13 and 27 map to Backspace, Tab, Enter and Escape instead of the
// letters they would be with Ctrl. A value with no key, such as 0x80, gives 0.
TEST(KeyDecoder, ScanCodesOfTheUsKeyboard) {
  using rt::detail::keys::scan_of;
  const struct {
    int c, scan;
  } cases[] = {{'a', 0x1E}, {'A', 0x1E}, {'q', 0x10}, {'m', 0x32}, {'1', 0x02}, {'!', 0x02},
               {'0', 0x0B}, {')', 0x0B}, {'-', 0x0C}, {'`', 0x29}, {'\\', 0x2B}, {'/', 0x35},
               {'?', 0x35}, {' ', 0x39}, {13, 0x1C}, {9, 0x0F},  {27, 0x01},  {8, 0x0E},
               {1, 0x1E},   {0x80, 0}};
  for (const auto& c : cases) EXPECT_EQ(scan_of(c.c), c.scan) << c.c;
}

}  // namespace
