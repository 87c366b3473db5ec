// kobaplay's command line: rebuilt from the argument vector, then read the
// way the player always reads it (program name, then one file name, quoted
// or not).
#pragma once

#include <cstddef>
#include <string>

namespace kobaplay {

constexpr size_t kMaxName = 1023;  // characters of a file name
constexpr int kBadCommandLine = 2;

// The arguments joined by single blanks.  An argument that holds a blank or
// a tab and does not begin with a double quote is enclosed in double quotes,
// so that a name given as one argument (by a shell, or by the run-time
// library) stays one name.
std::string join_arguments(int argc, const char* const* argv);

// Takes the file name from a command line: 0 and the name, or
// kBadCommandLine (no name, an empty one, a program name whose opening
// quote is never closed, or a name longer than kMaxName).
int parse_command_line(const std::string& line, std::string& name);

// A name whose last four characters are ".wav" in any case of the letters.
bool is_wav_name(const std::string& name);

}  // namespace kobaplay
