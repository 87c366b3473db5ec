#include "cmdline.h"

namespace kobaplay {

namespace {

bool blank(char c) { return c == ' ' || c == '\t'; }

}  // namespace

std::string join_arguments(int argc, const char* const* argv) {
  std::string line;
  for (int i = 0; i < argc; ++i) {
    const std::string arg = argv[i];
    if (i > 0) line += ' ';
    const bool spaced = arg.find_first_of(" \t") != std::string::npos;
    if (spaced && arg[0] != '"')
      line += '"' + arg + '"';
    else
      line += arg;
  }
  return line;
}

int parse_command_line(const std::string& line, std::string& name) {
  const size_t n = line.size();
  size_t i = 0;
  while (i < n && blank(line[i])) ++i;
  // The program's own name.
  if (i < n && line[i] == '"') {
    ++i;
    while (i < n && line[i] != '"') ++i;
    if (i >= n) return kBadCommandLine;
    ++i;
  } else {
    while (i < n && !blank(line[i])) ++i;
    if (i >= n) return kBadCommandLine;
  }
  while (i < n && blank(line[i])) ++i;
  if (i >= n) return kBadCommandLine;
  // The file name: up to the closing quote (or the end of the line), or up
  // to the next blank.  What follows it is ignored.
  name.clear();
  const bool quoted = line[i] == '"';
  if (quoted) ++i;
  for (; i < n; ++i) {
    const char c = line[i];
    if (quoted ? c == '"' : blank(c)) break;
    if (name.size() == kMaxName) return kBadCommandLine;
    name += c;
  }
  return name.empty() ? kBadCommandLine : 0;
}

bool is_wav_name(const std::string& name) {
  const size_t n = name.size();
  if (n < 4) return false;
  return name[n - 4] == '.' && (name[n - 3] | 0x20) == 'w' && (name[n - 2] | 0x20) == 'a' &&
         (name[n - 1] | 0x20) == 'v';
}

}  // namespace kobaplay
