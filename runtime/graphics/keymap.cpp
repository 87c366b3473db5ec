// Keys of the graphics window: intrinsic 93's bits from a snapshot of the
// keyboard, and SDL's key events turned into the PC codes the console
// reads.  Pure functions, so that both are checked against tables.
#include "graphics/gfx.h"

namespace rt::gfx {

namespace {

namespace keys = detail::keys;
using keys::Key;

// Bit of each table key, in TableKey order.  Alt, Ctrl and the two Shifts
// are told apart by side only for the Shifts.
constexpr int kBit[kTableKeys] = {31, 30, 29, 19, 18, 17, 16, 15, 14, 13, 12,
                                  11, 10, 9,  8,  3,  3,  2,  2,  1,  0};

// SDL's scan codes (the USB usage numbers) and modifier bits.
enum Scan : int32_t {
  kScReturn = 40, kScEscape = 41, kScBackspace = 42, kScTab = 43, kScCapsLock = 57,
  kScF1 = 58, kScF12 = 69, kScPrintScreen = 70, kScScrollLock = 71, kScPause = 72,
  kScInsert = 73, kScHome = 74, kScPageUp = 75, kScDelete = 76, kScEnd = 77,
  kScPageDown = 78, kScRight = 79, kScLeft = 80, kScDown = 81, kScUp = 82,
  kScNumLock = 83, kScKpDivide = 84, kScKpPeriod = 99, kScApplication = 101,
  kScFirstModifier = 224, kScLastModifier = 231
};
constexpr uint16_t kModShift = 0x0003, kModCtrl = 0x00C0, kModAlt = 0x0300, kModNum = 0x1000;
// SDL's key codes for keys without a character have this bit.
constexpr int32_t kSymNoCharacter = 1 << 30;

// PC scan codes of the keypad's keys, from SDL's KP_DIVIDE to KP_PERIOD:
// / * - + Enter 1 2 3 4 5 6 7 8 9 0 .
constexpr uint8_t kKeypadScan[16] = {0x35, 0x37, 0x4A, 0x4E, 0x1C, 0x4F, 0x50, 0x51,
                                     0x4B, 0x4C, 0x4D, 0x47, 0x48, 0x49, 0x52, 0x53};

unsigned mods_of(uint16_t mod) {
  unsigned m = 0;
  if (mod & kModShift) m |= keys::kShift;
  if (mod & kModCtrl) m |= keys::kCtrl;
  if (mod & kModAlt) m |= keys::kAlt;
  return m;
}

// The navigation key at an SDL scan code, or -1.
int nav_of(int32_t sc) {
  switch (sc) {
    case kScInsert: return keys::kIns;
    case kScHome: return keys::kHome;
    case kScPageUp: return keys::kPgUp;
    case kScDelete: return keys::kDel;
    case kScEnd: return keys::kEnd;
    case kScPageDown: return keys::kPgDn;
    case kScRight: return keys::kRight;
    case kScLeft: return keys::kLeft;
    case kScDown: return keys::kDown;
    case kScUp: return keys::kUp;
    default: return -1;
  }
}

}  // namespace

int64_t key_bits(const KeySnapshot& s) {
  int64_t bits = 0;
  for (int k = 0; k < kTableKeys; ++k)
    if (s.down[k]) bits |= int64_t{1} << kBit[k];
  if (s.insert) bits |= 1 << 7;
  if (s.caps_lock) bits |= 1 << 6;
  if (s.num_lock) bits |= 1 << 5;
  if (s.scroll_lock) bits |= 1 << 4;
  return bits;
}

bool window_key(const WindowKey& k, Key* out) {
  const int32_t sc = k.scancode;
  const unsigned mods = mods_of(k.mod);
  if (sc == kScCapsLock || sc == kScScrollLock || sc == kScNumLock ||
      (sc >= kScFirstModifier && sc <= kScLastModifier))
    return false;
  if (sc >= kScF1 && sc <= kScF12) {
    *out = keys::fkey(sc - kScF1 + 1, mods);
    return true;
  }
  if (const int nav = nav_of(sc); nav >= 0) {
    *out = {0, keys::nav_code(static_cast<keys::Nav>(nav), mods)};
    return true;
  }
  if (sc >= kScKpDivide && sc <= kScKpPeriod) {
    // The keypad types digits when exactly one of NumLock and Shift is in
    // effect, and is the navigation block otherwise.
    const bool digits = ((k.mod & kModNum) != 0) != ((mods & keys::kShift) != 0);
    *out = keys::keypad_key(kKeypadScan[sc - kScKpDivide], digits, mods);
    return true;
  }
  switch (sc) {
    case kScPrintScreen: *out = {0, 0}; return true;
    case kScPause: *out = {0, 0x45}; return true;
    case kScApplication: *out = {0, 0x5D}; return true;
    case kScReturn: return keys::char_key(13, mods, out);
    case kScEscape: return keys::char_key(27, mods, out);
    case kScBackspace: return keys::char_key(8, mods, out);
    case kScTab: return keys::char_key(9, mods, out);
    default: break;
  }
  // A character key: with Ctrl or Alt it makes a control character or an
  // extended code from the key; alone (or with Shift) its text decides.
  if ((mods & (keys::kCtrl | keys::kAlt)) == 0) return false;
  if (k.sym <= 0 || (k.sym & kSymNoCharacter) != 0) return false;
  return keys::char_key(static_cast<uint32_t>(k.sym), mods, out);
}

Key text_char(char32_t u) {
  Key k{'?', 0};
  keys::char_key(static_cast<uint32_t>(u), 0, &k);
  return k;
}

}  // namespace rt::gfx
