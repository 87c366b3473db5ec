// The key decoder: terminal byte sequences (xterm and its relatives, the
// Linux console, rxvt, the kitty keyboard protocol) into PC key codes.
#include "devices/keys.h"

#include "devices/glyphs.h"

namespace rt::detail::keys {

namespace {

struct Row {
  uint8_t plain, shift, ctrl, alt;
};

// Indexed by Nav.
const Row kNavRows[kNavCount] = {
    {0x49, 0x49, 0x84, 0x99}, {0x51, 0x51, 0x76, 0xA1}, {0x4F, 0x4F, 0x75, 0x9F},
    {0x47, 0x47, 0x77, 0x97}, {0x4B, 0x4B, 0x73, 0x9B}, {0x48, 0x48, 0x8D, 0x98},
    {0x4D, 0x4D, 0x74, 0x9D}, {0x50, 0x50, 0x91, 0xA0}, {0x52, 0x52, 0x92, 0xA2},
    {0x53, 0x53, 0x93, 0xA3}};

// What the keypad types for scan codes 0x47 .. 0x53 while it types digits.
const uint8_t kKeypad[13] = {'7', '8', '9', 0, '4', '5', '6', 0, '1', '2', '3', '0', '.'};
// Scan codes of keypad digits 0 .. 9.
const uint8_t kKeypadDigitScan[10] = {0x52, 0x4F, 0x50, 0x51, 0x4B,
                                      0x4C, 0x4D, 0x47, 0x48, 0x49};

uint8_t column(const Row& r, unsigned mods) {
  if (mods & kAlt) return r.alt;
  if (mods & kCtrl) return r.ctrl;
  if (mods & kShift) return r.shift;
  return r.plain;
}

int nav_of_scan(uint8_t s) {
  for (int i = 0; i < kNavCount; ++i)
    if (kNavRows[i].plain == s) return i;
  return -1;
}

Key chr(uint8_t c) { return {c, 0}; }
Key ext(uint8_t s) { return {0, s}; }

Decoded found(size_t used, Key k) { return {Got::kKey, used, k, 0, 0}; }
Decoded nothing(size_t used) { return {Got::kNothing, used, {0, 0}, 0, 0}; }
Decoded more() { return {Got::kMore, 0, {0, 0}, 0, 0}; }

// The modifier bits of a terminal's modifier parameter (1 = none); the
// bits above Ctrl (Meta/Super, Hyper, the lock keys) do not count.
unsigned mods_of(long param) { return param >= 2 ? static_cast<unsigned>(param - 1) & 7 : 0; }

// Bytes in a UTF-8 sequence with this lead byte; 0 when it cannot lead.
size_t utf8_length(uint8_t lead) {
  if (lead >= 0xC2 && lead <= 0xDF) return 2;
  if (lead >= 0xE0 && lead <= 0xEF) return 3;
  if (lead >= 0xF0 && lead <= 0xF4) return 4;
  return 0;
}

// A character typed in UTF-8 at p[0] (>= 0x80): its PC character, '?' when
// the PC set has none or the bytes are not UTF-8.
Decoded utf8_key(const uint8_t* p, size_t n, bool more_may_come) {
  const size_t len = utf8_length(p[0]);
  if (len == 0) return found(1, chr('?'));
  char32_t u = p[0] & (0x7F >> len);
  for (size_t i = 1; i < len; ++i) {
    if (i >= n) return more_may_come ? more() : found(i, chr('?'));
    if ((p[i] & 0xC0) != 0x80) return found(i, chr('?'));
    u = (u << 6) | static_cast<char32_t>(p[i] & 0x3F);
  }
  return found(len, chr(static_cast<uint8_t>(pc_char_of(u))));
}

// Ctrl held with a character key.
Key ctrl_key(uint32_t c) {
  if ((c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z')) return chr(static_cast<uint8_t>(c & 0x1F));
  switch (c) {
    case '@': case '2': return ext(0x03);  // the PC's NUL key
    case '[': return chr(27);
    case '\\': return chr(28);
    case ']': return chr(29);
    case '^': case '6': return chr(30);
    case '_': case '-': return chr(31);
    default: return chr(static_cast<uint8_t>(c < 0x80 ? c : pc_char_of(c)));
  }
}

// A key given by its Unicode code point and modifiers (kitty's CSI u, and
// xterm's CSI 27 ; m ; c ~).  Codes from 57344 are the protocol's keys
// without text.
Decoded text_key(size_t used, unsigned long code, unsigned mods) {
  const bool alt = (mods & kAlt) != 0, ctrl = (mods & kCtrl) != 0;
  if (code >= 57399 && code <= 57408)
    return found(used, keypad_key(kKeypadDigitScan[code - 57399], true, mods));
  switch (code) {
    case 0: return found(used, ext(0x03));
    case 27: return found(used, alt ? ext(0x01) : chr(27));
    case 13: return found(used, alt ? ext(0x1C) : chr(ctrl ? 10 : 13));
    case 9: return found(used, alt ? ext(0x0F) : chr(9));
    case 8: case 127: return found(used, alt ? ext(0x0E) : chr(ctrl ? 127 : 8));
    case 57409: return found(used, keypad_key(0x53, true, mods));  // decimal point
    case 57410: return found(used, keypad_key(0x35, true, mods));  // divide
    case 57411: return found(used, keypad_key(0x37, true, mods));  // multiply
    case 57412: return found(used, keypad_key(0x4A, true, mods));  // minus
    case 57413: return found(used, keypad_key(0x4E, true, mods));  // plus
    case 57414: return found(used, keypad_key(0x1C, true, mods));  // Enter
    case 57415: return found(used, alt ? ext(0x0D) : chr('='));
    case 57416: return found(used, alt ? ext(0x33) : chr(','));
    case 57417: return found(used, keypad_key(0x4B, false, mods));
    case 57418: return found(used, keypad_key(0x4D, false, mods));
    case 57419: return found(used, keypad_key(0x48, false, mods));
    case 57420: return found(used, keypad_key(0x50, false, mods));
    case 57421: return found(used, keypad_key(0x49, false, mods));
    case 57422: return found(used, keypad_key(0x51, false, mods));
    case 57423: return found(used, keypad_key(0x47, false, mods));
    case 57424: return found(used, keypad_key(0x4F, false, mods));
    case 57425: return found(used, keypad_key(0x52, false, mods));
    case 57426: return found(used, keypad_key(0x53, false, mods));
    case 57427: return found(used, keypad_key(0x4C, false, mods));  // keypad 5, no digits
    case 57361: return found(used, ext(0));                          // Print Screen
    case 57362: return found(used, ext(0x45));                       // Pause
    case 57363: return found(used, ext(0x5D));                       // Menu
    default: break;
  }
  if (code >= 57344 || code > 0x10FFFF) return nothing(used);  // lock, modifier and other keys
  if (alt) {
    const uint8_t s = code < 0x80 ? scan_of(static_cast<int>(code)) : 0;
    return s != 0 ? found(used, ext(s)) : nothing(used);
  }
  if (ctrl) return found(used, ctrl_key(static_cast<uint32_t>(code)));
  if ((mods & kShift) && code >= 'a' && code <= 'z') code -= 'a' - 'A';
  return found(used, chr(static_cast<uint8_t>(code < 0x80 ? code : pc_char_of(static_cast<char32_t>(code)))));
}

Decoded nav(size_t used, Nav k, unsigned mods) { return found(used, ext(nav_code(k, mods))); }

// VT220 / xterm ESC [ n ~ keys (rxvt adds ^ for Ctrl, $ for Shift, @ for both).
Decoded tilde_key(size_t used, long n, unsigned mods) {
  switch (n) {
    case 1: case 7: return nav(used, kHome, mods);
    case 2: return nav(used, kIns, mods);
    case 3: return nav(used, kDel, mods);
    case 4: case 8: return nav(used, kEnd, mods);
    case 5: return nav(used, kPgUp, mods);
    case 6: return nav(used, kPgDn, mods);
    case 11: case 12: case 13: case 14: case 15: return found(used, fkey(static_cast<int>(n - 10), mods));
    case 17: case 18: case 19: case 20: case 21: return found(used, fkey(static_cast<int>(n - 11), mods));
    case 23: case 24: return found(used, fkey(static_cast<int>(n - 12), mods));
    default: return nothing(used);  // bracketed paste marks, F13 and up, Menu...
  }
}

constexpr int kMaxParams = 8;
constexpr size_t kMaxSequence = 64;  // longer without a final byte: garbage

// ESC [ ... at p[0] (p[1] is '['); `extra` are modifiers already known
// (an Escape before the sequence means Alt).
Decoded csi(const uint8_t* p, size_t n, bool more_may_come, bool cursor_report, unsigned extra) {
  size_t i = 2;
  if (i < n && p[i] == '[') {  // the Linux console's F1-F5: ESC [ [ A .. E
    if (i + 1 >= n) return more_may_come ? more() : nothing(n);
    const uint8_t f = p[i + 1];
    return f >= 'A' && f <= 'E' ? found(i + 2, fkey(f - 'A' + 1, extra)) : nothing(i + 2);
  }
  uint8_t priv = 0;
  if (i < n && p[i] >= '<' && p[i] <= '?') priv = p[i++];
  long value[kMaxParams] = {};
  long sub[kMaxParams] = {};  // the first ':' sub-parameter (kitty's event type)
  bool given[kMaxParams] = {};
  int count = 0, field = 0;
  bool intermediate = false;
  uint8_t final = 0;
  for (;; ++i) {
    if (i >= n) return more_may_come && n < kMaxSequence ? more() : nothing(n);
    if (i >= kMaxSequence) return nothing(i);
    const uint8_t b = p[i];
    if (b >= '0' && b <= '9') {
      long& v = field == 0 ? value[count] : sub[count];
      if (field <= 1 && v < 100000000) v = v * 10 + (b - '0');
      if (field == 0) given[count] = true;
    } else if (b == ';') {
      if (count < kMaxParams - 1) ++count;
      field = 0;
    } else if (b == ':') {
      ++field;
    } else if (b == '$' && priv == 0) {  // rxvt's Shift suffix, in place of a final byte
      final = b;
      break;
    } else if (b >= 0x20 && b <= 0x2F) {
      intermediate = true;
    } else if (b >= 0x40 && b <= 0x7E) {
      final = b;
      break;
    } else {
      return nothing(i);  // a control byte inside: what came before means nothing
    }
  }
  const size_t used = i + 1;
  const int params = count + 1;
  auto param = [&](int k, long def) { return k < params && given[k] ? value[k] : def; };
  if (priv != 0 || intermediate) {
    if (priv == '?' && final == 'u' && !intermediate)
      return {Got::kKittyFlags, used, {0, 0}, static_cast<int>(param(0, 0)), 0};
    return nothing(used);  // other reports and answers
  }
  const unsigned mods = mods_of(param(1, 1)) | extra;
  switch (final) {
    case 'A': return nav(used, kUp, mods);
    case 'B': return nav(used, kDown, mods);
    case 'C': return nav(used, kRight, mods);
    case 'D': return nav(used, kLeft, mods);
    case 'H': return nav(used, kHome, mods);
    case 'F': return nav(used, kEnd, mods);
    case 'E': return found(used, keypad_key(0x4C, false, mods));
    case 'a': return nav(used, kUp, mods | kShift);
    case 'b': return nav(used, kDown, mods | kShift);
    case 'c': return nav(used, kRight, mods | kShift);
    case 'd': return nav(used, kLeft, mods | kShift);
    case 'P': return found(used, fkey(1, mods));
    case 'Q': return found(used, fkey(2, mods));
    case 'R':
      if (cursor_report && params == 2)
        return {Got::kCursor, used, {0, 0}, static_cast<int>(param(0, 1)),
                static_cast<int>(param(1, 1))};
      return found(used, fkey(3, mods));
    case 'S': return found(used, fkey(4, mods));
    case 'Z': return found(used, chr(9));  // Shift+Tab
    case 'u':
      if (params >= 2 && sub[1] == 3) return nothing(used);  // a key release
      return text_key(used, static_cast<unsigned long>(param(0, 0)), mods);
    case '~': case '^': case '$': case '@': {
      if (param(0, 0) == 27) return text_key(used, static_cast<unsigned long>(param(2, 0)), mods);
      const unsigned rxvt = final == '^' ? kCtrl : final == '$' ? kShift : final == '@' ? kCtrl | kShift : 0;
      return tilde_key(used, param(0, 0), mods | rxvt);
    }
    default: return nothing(used);
  }
}

// ESC O ... at p[0]: the function and cursor keys in the terminal's
// application modes, and the keypad in application keypad mode.
Decoded ss3(const uint8_t* p, size_t n, bool more_may_come, unsigned extra) {
  size_t i = 2;
  long m = 0;
  while (i < n && p[i] >= '0' && p[i] <= '9') {
    if (m < 1000) m = m * 10 + (p[i] - '0');
    ++i;
  }
  if (i >= n) {
    if (more_may_come && n < kMaxSequence) return more();
    return n == 2 ? found(2, ext(scan_of('o'))) : nothing(n);  // Alt+O
  }
  const uint8_t f = p[i];
  const size_t used = i + 1;
  const unsigned mods = mods_of(m != 0 ? m : 1) | extra;
  if (f >= 'p' && f <= 'y') return found(used, keypad_key(kKeypadDigitScan[f - 'p'], true, mods));
  switch (f) {
    case 'P': case 'Q': case 'R': case 'S': return found(used, fkey(f - 'P' + 1, mods));
    case 'A': return nav(used, kUp, mods);
    case 'B': return nav(used, kDown, mods);
    case 'C': return nav(used, kRight, mods);
    case 'D': return nav(used, kLeft, mods);
    case 'H': return nav(used, kHome, mods);
    case 'F': return nav(used, kEnd, mods);
    case 'E': return found(used, keypad_key(0x4C, false, mods));
    case 'a': return nav(used, kUp, mods | kCtrl);  // rxvt
    case 'b': return nav(used, kDown, mods | kCtrl);
    case 'c': return nav(used, kRight, mods | kCtrl);
    case 'd': return nav(used, kLeft, mods | kCtrl);
    case 'n': return found(used, keypad_key(0x53, true, mods));
    case 'j': return found(used, keypad_key(0x37, true, mods));
    case 'k': return found(used, keypad_key(0x4E, true, mods));
    case 'm': return found(used, keypad_key(0x4A, true, mods));
    case 'o': return found(used, keypad_key(0x35, true, mods));
    case 'M': return found(used, keypad_key(0x1C, true, mods));
    case 'X': return found(used, (mods & kAlt) ? ext(0x0D) : chr('='));
    case 'l': return found(used, (mods & kAlt) ? ext(0x33) : chr(','));
    default: return nothing(used);
  }
}

// Escape at p[0], n >= 2.
Decoded escape(const uint8_t* p, size_t n, bool more_may_come, bool cursor_report) {
  const uint8_t b = p[1];
  const bool follows = n > 2 || more_may_come;
  if (b == '[' && follows) return csi(p, n, more_may_come, cursor_report, 0);
  if (b == 'O' && follows) return ss3(p, n, more_may_come, 0);
  if (b == 27) {
    // Escape, then a sequence: the key of the sequence with Alt.
    if (n == 2) return more_may_come ? more() : found(2, ext(0x01));
    if (p[2] == '[' || p[2] == 'O') {
      Decoded d = p[2] == '[' ? csi(p + 1, n - 1, more_may_come, false, kAlt)
                              : ss3(p + 1, n - 1, more_may_come, kAlt);
      if (d.got != Got::kMore) ++d.used;
      return d;
    }
    return found(2, ext(0x01));  // Alt+Escape
  }
  if (b >= 0x80) {  // Alt with a character the PC keyboard has no key for
    Decoded d = utf8_key(p + 1, n - 1, more_may_come);
    if (d.got == Got::kMore) return d;
    return nothing(d.used + 1);
  }
  const uint8_t s = scan_of(b);  // Alt + key: Escape, then what the key types
  return s != 0 ? found(2, ext(s)) : nothing(2);
}

}  // namespace

uint8_t nav_code(Nav k, unsigned mods) {
  return k >= 0 && k < kNavCount ? column(kNavRows[k], mods) : 0;
}

uint8_t fkey_code(int n, unsigned mods) {
  if (n < 1 || n > 10) return 0;
  const uint8_t f = static_cast<uint8_t>(n - 1);
  const Row r = {static_cast<uint8_t>(0x3B + f), static_cast<uint8_t>(0x54 + f),
                 static_cast<uint8_t>(0x5E + f), static_cast<uint8_t>(0x68 + f)};
  return column(r, mods);
}

Key fkey(int n, unsigned mods) {
  if (n == 11) return ext(0x57);
  if (n == 12) return ext(0x58);
  return ext(fkey_code(n, mods));
}

Key keypad_key(uint8_t scan, bool digits, unsigned mods) {
  uint8_t c = 0;
  if (scan >= 0x47 && scan <= 0x53) {
    if (digits) {
      c = kKeypad[scan - 0x47];
    } else {
      // Without digits the keypad's keys are the navigation keys.
      const int k = nav_of_scan(scan);
      if (k >= 0) return ext(nav_code(static_cast<Nav>(k), mods));
    }
  } else if (scan == 0x35) {
    c = '/';
  } else if (scan == 0x37) {
    c = '*';
  } else if (scan == 0x1C) {
    c = (mods & kCtrl) ? 10 : 13;
  }
  if (mods & kAlt) c = 0;
  return c != 0 ? chr(c) : ext(scan);
}

uint8_t scan_of(int c) {
  static const char* const kRows[] = {"1234567890-=", "qwertyuiop[]", "asdfghjkl;'`",
                                      "\\zxcvbnm,./"};
  static const uint8_t kFirst[] = {0x02, 0x10, 0x1E, 0x2B};
  static const char kShifted[] = "!@#$%^&*()_+{}:\"~|<>?";
  static const char kUnshifted[] = "1234567890-=[];'`\\,./";
  switch (c) {
    case 0: return 0x03;
    case 8: case 127: return 0x0E;
    case 9: return 0x0F;
    case 13: return 0x1C;
    case 27: return 0x01;
    case 28: return 0x2B;
    case 29: return 0x1B;
    case 30: return 0x07;
    case 31: return 0x0C;
    case ' ': return 0x39;
    default: break;
  }
  if (c >= 1 && c <= 26) c += 'a' - 1;  // Ctrl + letter
  if (c >= 'A' && c <= 'Z') c += 'a' - 'A';
  for (int i = 0; kShifted[i] != 0; ++i)
    if (kShifted[i] == c) c = kUnshifted[i];
  for (int r = 0; r < 4; ++r)
    for (int i = 0; kRows[r][i] != 0; ++i)
      if (kRows[r][i] == c) return static_cast<uint8_t>(kFirst[r] + i);
  return 0;
}

bool char_key(uint32_t code, unsigned mods, Key* out) {
  const Decoded d = text_key(0, code, mods);
  if (d.got != Got::kKey) return false;
  *out = d.key;
  return true;
}

Decoded decode(const uint8_t* p, size_t n, bool more_may_come, bool cursor_report) {
  if (n == 0) return more();
  const uint8_t b = p[0];
  if (b == 27) {
    if (n == 1) return more_may_come ? more() : found(1, chr(27));
    return escape(p, n, more_may_come, cursor_report);
  }
  if (b >= 0x80) return utf8_key(p, n, more_may_come);
  if (b == 0) return found(1, ext(0x03));
  if (b == 127) return found(1, chr(8));  // the Backspace key
  return found(1, chr(b));
}

}  // namespace rt::detail::keys
