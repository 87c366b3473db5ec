// The driver's own entries: the command line and the file names.  The main
// program (main.cpp) and the tests use them; other parts use parts.h.
#pragma once

#include <cstdint>

#include "koba.h"

namespace kob {

// The longest command tail the compiler accepts (bytes 1..130 of the buffer).
constexpr int64_t kMaxTail = 130;

// Writes the banner to the console.
void write_banner();

// Reads the command tail from device 8 into c.drv.cmdline (byte 0 = length,
// then the text, then CR).  Returns false when the tail is longer than
// kMaxTail characters; the buffer then holds nothing usable.
bool read_tail(Ctx& c);

// Takes the next switch out of the tail (blanking it) and returns it in
// upper case, or 0 when none is left.
int64_t next_switch(Ctx& c);

// Applies one switch to the option cells.  Returns false for a switch that
// means nothing.
bool apply_switch(Ctx& c, int64_t sw);

// Derives the source and assembly file names from the tail (switches already
// blanked).  Each result is a zero-terminated text for the run-time file-name
// conversion; the buffers hold at least kNameBuf bytes.
constexpr int kNameBuf = kSourceNameLen;
void derive_names(const Ctx& c, char* source, char* assembly);
void prefer_lowercase_extension(char* source);

// The whole command-line step of the compile run: tail, switches, names, and
// both files opened and bound to device 3.  Ends the run (status 1) after an
// unrecognized switch or an over-long tail; a file that cannot be opened
// ends it through the run-time library's error 3.
void read_command_line(Ctx& c);

// The compile run up to the first token: banner, command line, files,
// devices, fresh state, the standard declarations, the first character and
// the first token.
void start_compile(Ctx& c);

// The part of start_compile after the command line, for a caller that has
// bound the source to device 3 and chosen the devices itself (the fuzz
// target): devices opened, fresh state, the standard declarations, the
// first character and the first token.
void begin_source(Ctx& c);

// The rest of the compile run, from the first token: the program, the
// trailer of the assembly text, the listing's error count and the exit
// status.  The caller closes the files it opened.
void compile_program(Ctx& c);

}  // namespace kob
