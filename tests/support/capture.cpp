/*
 * Sends output device 3 and, on request, descriptor 1 into temporary files while a callback runs,
 * then returns the files' contents as strings. Both public capture functions go through
 * run_captured, which flushes, redirects, runs the callback, restores and reads back. The
 * redirection holds for the whole process until the callback returns.
 */
#include "capture.h"

#include <fcntl.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>

#include "kobart.h"
#include "testkit.h"

namespace kobtest {

namespace {

// A unique name without blanks (the library's file names end at a blank).
std::string temp_name(const char* what) {
  // The process id separates parallel test processes and the serial separates calls within one:
  // process 41 gets /tmp/kobtest_41_asm_1, then /tmp/kobtest_41_con_2.
  static int serial = 0;
  const char* dir = std::getenv("TMPDIR");
  std::string base = (dir != nullptr && *dir != 0) ? dir : "/tmp";
  return base + "/kobtest_" + std::to_string(::getpid()) + "_" + what + "_" +
         std::to_string(++serial);
}

}  // namespace

void init_runtime() {
  static bool done = false;
  if (done) return;
  done = true;
  // Prompts must never wait for a keyboard: the console reads empty input.
  int null_in = ::open("/dev/null", O_RDONLY);
  if (null_in >= 0) {
    ::dup2(null_in, 0);
    ::close(null_in);
  }
  rt::init_for_tests("");
}

std::unique_ptr<kob::Ctx> fresh_ctx(int64_t level) {
  init_runtime();
  auto c = std::make_unique<kob::Ctx>();
  c->ps.level = level;
  return c;
}

namespace {

Captured run_captured(const std::function<void()>& f, bool with_console) {
  init_runtime();
  Captured out;
  std::string text_path = temp_name("asm");
  std::string console_path = temp_name("con");

  int64_t handle = rt::file_open(text_path.c_str(), 1);
  rt::attach(handle, 'O');

  // Text still buffered from before the capture must leave while descriptor 1 is the real output,
  // or it would land in the console file.
  rt::flush_screen();
  std::fflush(stdout);
  int saved_stdout = -1, console_fd = -1;
  if (with_console) {
    saved_stdout = ::dup(1);
    console_fd = ::open(console_path.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
    if (console_fd >= 0) ::dup2(console_fd, 1);
  }

  f();

  rt::flush_screen();
  if (saved_stdout >= 0) {
    ::dup2(saved_stdout, 1);
    ::close(saved_stdout);
  }
  if (console_fd >= 0) ::close(console_fd);

  // The device and its file are closed before the read below, so that the file is complete by
  // then.
  rt::close_dev(3);
  rt::file_close(handle);
  out.text = read_file(text_path);
  std::remove(text_path.c_str());
  if (with_console) {
    out.console = read_file(console_path);
    std::remove(console_path.c_str());
  }
  return out;
}

}  // namespace

std::string capture(kob::Ctx& c, const std::function<void()>& f) {
  (void)c;
  return run_captured(f, false).text;
}

Captured capture_all(kob::Ctx& c, const std::function<void()>& f) {
  (void)c;
  return run_captured(f, true);
}

std::string lines(const std::string& s) {
  std::string out;
  for (char ch : s) {
    if (ch == '|') {
      out += "\r\n";
    } else {
      out += ch;
    }
  }
  return out;
}

std::string visible(const std::string& s) {
  std::string out;
  // Unsigned, so that a byte such as 0xE9 compares as 233 and prints as \xE9 instead of being
  // sign-extended.
  for (unsigned char ch : s) {
    if (ch == '\t') {
      out += "\\t";
    } else if (ch == '\r') {
      out += "\\r";
    } else if (ch == '\n') {
      // The real line feed follows the visible one, so the shown text still breaks into lines.
      out += "\\n\n";
    } else if (ch < 32 || ch > 126) {
      char buf[8];
      std::snprintf(buf, sizeof buf, "\\x%02X", ch);
      out += buf;
    } else {
      out += static_cast<char>(ch);
    }
  }
  return out;
}

}  // namespace kobtest
