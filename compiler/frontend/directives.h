// Entries the lexer and the directives share (the others are in parts.h).
#pragma once

#include "koba.h"

namespace kob {

// Skips a string in text hidden by conditional compilation: raw characters
// from the current one to the closing quote, '^' taking the next character
// into the text; the end of the file there is fatal (error 63).
void skip_quoted_text(Ctx& c);

}  // namespace kob
