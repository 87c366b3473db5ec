// The PC character set on a UTF-8 terminal: the glyph each byte shows, and
// the byte a typed Unicode character stands for.
#pragma once

#include <cstddef>
#include <cstdint>

namespace rt::detail {

// The glyph of PC character `ch` as a Unicode code point (0 and the
// control characters included: a cell shows them as pictures).
char16_t pc_glyph(uint8_t ch);
// Encodes `ch`'s glyph in UTF-8 into out[0..3); returns the byte count.
size_t pc_glyph_utf8(uint8_t ch, char out[3]);
// The PC character whose glyph is `u`, or '?' when the set has none.
int pc_char_of(char32_t u);

}  // namespace rt::detail
