// In-process assembly of the compiler's MASM-dialect text into an ELF
// object, without translating it and without running `as`.
//
// It encodes the instruction forms, directives and data lines the compiler
// writes, choosing the same encodings, jump sizes, padding, symbols and
// relocations as GNU as does for the translated text, so the two objects
// disassemble alike (tests/tools prove it on whole programs).  A line it
// does not encode (inline assembly written by the user, a form the
// compiler never writes, or an error) makes it give up on the whole file;
// the caller then takes the translation path, which reports errors with
// their line.
#pragma once

#include <string>
#include <string_view>

namespace kobasm {

struct Refusal {
  int line = 0;      // 1-based line that could not be assembled here; 0 = whole file
  std::string why;
};

// Assembles `src` (line ends as Lines reads them, ended by character 26, END
// or the end of the text) into `elf`.  False when some line needs GNU as.
bool assemble_direct(std::string_view src, std::string& elf, Refusal& refusal);

}  // namespace kobasm
