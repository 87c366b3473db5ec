// Keys as a PC keyboard reports them: the bytes a terminal sends for a key
// press become a character code, or an extended code (0 and a scan code).
//
// Everything here is a pure function of its arguments, so the decoder can
// be checked against a table of sequences and fed arbitrary bytes.  The
// graphics window, which sees keys rather than bytes, uses the same tables
// (nav_code, fkey_code, keypad_key, scan_of) to produce the same codes.
#pragma once

#include <cstddef>
#include <cstdint>

namespace rt::detail::keys {

// One key press: a character (ch != 0), or an extended key (ch == 0, and
// `scan` is the second code a program reads after the 0).
struct Key {
  uint8_t ch;
  uint8_t scan;
};

// Modifier bits, as in the terminals' modifier parameter minus one.
constexpr unsigned kShift = 1, kAlt = 2, kCtrl = 4;

// The navigation keys, in the order of the key table.
enum Nav : int { kPgUp, kPgDn, kEnd, kHome, kLeft, kUp, kRight, kDown, kIns, kDel, kNavCount };

// The extended code of a navigation key, or of F1..F10 (n = 1..10), with
// the modifiers held: Alt wins over Ctrl, Ctrl over Shift.
uint8_t nav_code(Nav k, unsigned mods);
uint8_t fkey_code(int n, unsigned mods);
// The whole key for F-key n (1..12): F11 and F12 are outside the table and
// give their scan codes whatever is held.
Key fkey(int n, unsigned mods);

// A keypad key by its scan code (0x47..0x53, plus the keys of the keypad
// outside that range: 0x35 '/', 0x37 '*', 0x1C Enter); `digits` tells that
// the keypad types digits (exactly one of NumLock and Shift in effect).
Key keypad_key(uint8_t scan, bool digits, unsigned mods);

// Scan code of the key that types `c` on a US keyboard (0 when none); the
// control characters count as the letter or key they are typed with.
uint8_t scan_of(int c);

// The key for a character (a Unicode code point; 13, 9, 8 and 27 are
// Enter, Tab, Backspace and Escape) typed with the modifiers held, as the
// decoder gives it for a terminal that reports keys by their character:
// Ctrl makes control characters, Alt the key's extended code.  False when
// the combination types nothing.
bool char_key(uint32_t code, unsigned mods, Key* out);

// What the decoder found at the start of the bytes.
enum class Got : uint8_t {
  kKey,         // a key press (`key`)
  kNothing,     // bytes that mean no key (an unknown sequence, a release)
  kMore,        // the start of a sequence: wait for more bytes
  kCursor,      // a cursor position report: row `a`, column `b` (from 1)
  kKittyFlags,  // the terminal's answer to the keyboard protocol query: flags `a`
};

struct Decoded {
  Got got;
  size_t used;  // bytes consumed (0 only with kMore)
  Key key;
  int a, b;
};

// Decodes the first key of p[0..n).  `more_may_come`: the bytes may be the
// start of a sequence still arriving; when false an incomplete sequence is
// decided as it stands (a lone Escape is the Escape key).  `cursor_report`:
// a cursor position report is awaited, so ESC [ row ; col R is that report
// and not F3 with modifiers.
Decoded decode(const uint8_t* p, size_t n, bool more_may_come, bool cursor_report);

}  // namespace rt::detail::keys
