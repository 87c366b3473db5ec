#include "filter.h"

#include <cstddef>

namespace kobtool {
namespace {

// What line `n` of the chatter starts with; nullptr for the notice, which
// may say anything.
const char* expected(size_t n) {
  return n == 0 ? "" : n == 1 ? "KOBA " : n == 2 ? nullptr : " Including:  ";
}

bool starts_with(std::string_view s, std::string_view pre) { return s.substr(0, pre.size()) == pre; }

bool whole_line(std::string_view line, size_t n) {
  if (!line.empty() && line.back() == '\r') line.remove_suffix(1);
  const char* e = expected(n);
  if (e == nullptr) return true;
  return n == 0 ? line.empty() : starts_with(line, e);
}

// A line not yet ended that may still become the one expected.
bool line_start(std::string_view part, size_t n) {
  const char* e = expected(n);
  if (e == nullptr) return true;
  if (n == 0) return part.empty() || part == "\r";
  std::string_view want = e;
  return part.size() < want.size() ? starts_with(want, part) : starts_with(part, want);
}

}  // namespace

bool only_chatter(std::string_view written) {
  size_t n = 0;
  for (size_t nl; (nl = written.find('\n')) != std::string_view::npos; ++n) {
    if (!whole_line(written.substr(0, nl), n)) return false;
    written.remove_prefix(nl + 1);
  }
  return line_start(written, n);
}

}  // namespace kobtool

namespace kobtool {
namespace {

// Where the ":LINE:COLUMN: " part of "FILE:LINE:COLUMN: KIND: TEXT [KIND N]"
// starts, or npos.  The file name may itself hold ':' characters, so the
// first ':' followed by digits, ':', digits and ": " is taken.
size_t position_part(std::string_view line) {
  for (size_t i = line.find(':'); i != std::string_view::npos; i = line.find(':', i + 1)) {
    size_t p = i + 1;
    size_t digits = 0;
    while (p < line.size() && line[p] >= '0' && line[p] <= '9') ++p, ++digits;
    if (digits == 0 || p >= line.size() || line[p] != ':') continue;
    ++p;
    digits = 0;
    while (p < line.size() && line[p] >= '0' && line[p] <= '9') ++p, ++digits;
    if (digits == 0 || line.substr(p, 2) != ": ") continue;
    return i;
  }
  return std::string_view::npos;
}

}  // namespace

std::string place_diagnostic(std::string_view line, std::string_view dir) {
  size_t at = position_part(line);
  if (at == 0 || at == std::string_view::npos || line[0] == '/' || dir.empty() || dir == ".")
    return std::string(line);
  std::string placed(dir);
  if (placed.back() != '/') placed += '/';
  placed += line;
  return placed;
}

bool is_error_line(std::string_view line) {
  size_t at = position_part(line);
  if (at == std::string_view::npos) return false;
  size_t kind = line.find(": ", line.find(':', line.find(':', at + 1) + 1));
  return kind != std::string_view::npos && line.substr(kind + 2, 6) == "error:";
}

}  // namespace kobtool
