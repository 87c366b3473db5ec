// A program linked with the full library whose command tail names what it
// does with the printers, for what a KOB program cannot show:
//   sends         300 bytes to device 5, then the sizes of the spooler's sends
//   nolib MASK    the CUPS loader pointed at a library that is not there,
//                 trap mask MASK, then each operation's error number
#include <cstdlib>
#include <string>

#include "core/rtinternal.h"
#include "devices/printer.h"
#include "kobart.h"

namespace {

using rt::detail::g_spooler;

std::string g_tail;
std::string g_sizes;
int64_t (*g_real_send)(void*, const uint8_t*, int64_t);

int64_t counting_send(void* conn, const uint8_t* buf, int64_t n) {
  g_sizes += (g_sizes.empty() ? "" : " ") + std::to_string(n);
  return g_real_send(conn, buf, n);
}

void say(const std::string& s) { rt::textz(0, s.c_str()); }

std::string word(size_t n) {
  size_t i = 0;
  for (size_t w = 0;; ++w) {
    while (i < g_tail.size() && g_tail[i] == ' ') ++i;
    const size_t start = i;
    while (i < g_tail.size() && g_tail[i] != ' ') ++i;
    if (w == n) return g_tail.substr(start, i - start);
    if (i >= g_tail.size()) return "";
  }
}

// Each printer operation, its error number after it.
void each_operation() {
  const struct {
    void (*op)(int64_t dev);
    int64_t dev;
  } ops[] = {
      {rt::open_out, 2}, {[](int64_t d) { rt::chout(d, 'a'); }, 2}, {rt::open_out, 5},
      {[](int64_t d) { rt::chout(d, 'b'); }, 5}, {rt::close_dev, 5}, {rt::close_dev, 2},
  };
  for (const auto& o : ops) {
    o.op(o.dev);
    say(std::to_string(rt::take_error()) + " ");
  }
  say("\n");
}

}  // namespace

extern "C" void PROGRAM() {
  for (;;) {
    const int64_t c = rt::chin(8);
    if (c == 13 || c == 26) break;
    g_tail += static_cast<char>(c);
  }
  const std::string what = word(0);
  if (what == "sends") {
    g_real_send = g_spooler.send;
    g_spooler.send = counting_send;
    for (int i = 0; i < 300; ++i) rt::chout(5, 'a' + i % 26);
    rt::close_dev(5);
    say("sends: " + g_sizes + "\n");
  } else if (what == "nolib") {
    rt::detail::g_cups_library = "libcups-not-installed.so.2";
    if (!word(1).empty()) rt::set_trap_mask(std::strtol(word(1).c_str(), nullptr, 0));
    each_operation();
  } else {
    say("unknown scenario\n");
    rt::set_exit_code(99);
  }
}
