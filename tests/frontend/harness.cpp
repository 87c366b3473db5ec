/*
 * Lets tests drive the compiler in two ways: as a child process, or in-process on a kob::Ctx fed
 * from a temporary file. For in-process use, a Source sets up the run-time library and the
 * context, a ConsoleCapture then redirects descriptor 1 to a file, and the report numbers are
 * picked out of the captured text. Descriptors 0 and 1 belong to the whole process, so captures
 * must end in reverse order of their start.
 */
#include "harness.h"

#include <fcntl.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <regex>

#include "kobart.h"
#include "parts.h"

namespace fe {

RunResult run(const std::string& program, const std::vector<std::string>& args,
              const std::string& cwd, const std::string& input,
              const std::vector<std::string>& env) {
  std::vector<std::string> argv = {program};
  argv.insert(argv.end(), args.begin(), args.end());
  kobtest::RunOptions o;
  o.input = input;
  o.env = env;
  o.dir = cwd;
  return kobtest::run(argv, o);
}

std::string probe_path() { return KOB_PROBE_PATH; }

void init_runtime() {
  static bool done = false;
  if (done) return;
  done = true;
  // Static, so the folder outlasts every test that reads answers from descriptor 0.
  static TempDir answers;
  std::string yes;
  for (int i = 0; i < 5000; ++i) yes += "Y\r\n";
  answers.write("answers", yes);
  int fd = open(answers.file("answers").c_str(), O_RDONLY);
  if (fd >= 0) {
    dup2(fd, 0);
    close(fd);
  }
  rt::init_for_tests("");
}

ConsoleCapture::ConsoleCapture() {
  std::string tmpl = dir_.file("console");
  int fd = open(tmpl.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
  path_ = tmpl;
  // Both buffers are emptied before the switch; otherwise earlier output would land in the
  // capture.
  rt::flush_screen();
  std::fflush(stdout);
  saved_ = dup(1);
  dup2(fd, 1);
  close(fd);
}

std::string ConsoleCapture::text() {
  if (!done_) {
    done_ = true;
    // Flushed while descriptor 1 still points to the file, so the last buffered text is not lost.
    rt::flush_screen();
    std::fflush(stdout);
    dup2(saved_, 1);
    close(saved_);
    text_ = read_file(path_);
    std::remove(path_.c_str());
  }
  return text_;
}

// Restores standard output even when nobody asked for the text.
ConsoleCapture::~ConsoleCapture() { text(); }

static std::vector<long> numbers_after(const std::string& console, const std::string& head) {
  std::vector<long> found;
  std::regex re(head + " NO\\. (\\d+) \\*\\*\\*\\*\\*");
  for (std::sregex_iterator it(console.begin(), console.end(), re), end; it != end; ++it)
    found.push_back(std::stol((*it)[1]));
  return found;
}

std::vector<long> errors_in(const std::string& console) { return numbers_after(console, "ERROR"); }
std::vector<long> warnings_in(const std::string& console) { return numbers_after(console, "WARNING"); }

static kob::Ctx& new_ctx() {
  // The context is large; one per test, released by the Source.
  return *new kob::Ctx();
}

Source::Source(const std::string& text, bool case_sensitive, bool warnings) : c(new_ctx()) {
  init_runtime();
  // Must precede the settings below, which a later reset could wipe.
  kob::reset_state(c);
  c.ps.level = 0;
  c.drv.out_dev = 7;
  c.drv.list_dev = 7;
  c.drv.opt_case = case_sensitive ? -1 : 0;
  c.drv.opt_warnings = warnings ? -1 : 0;
  dir.write("main.kob", text);
  std::string name = dir.file("main.kob");
  handle = rt::file_open(name.c_str(), 0);
  c.rd.in_handle = handle;
  c.drv.src_handle = handle;
  rt::attach(handle, 'I');
  rt::open_in(3);
  // Comes last, since it needs the device bound; it loads the first character for next_token.
  kob::read_char(c);
}

Source::~Source() {
  rt::file_close(handle);
  delete &c;
}

// Prints the bit pattern, so comparison is exact: 1.5 gives R 3FF8000000000000.
std::string real_text(double value) {
  unsigned long long bits;
  std::memcpy(&bits, &value, sizeof bits);
  char line[32];
  std::snprintf(line, sizeof line, "R %016llX", bits);
  return line;
}

std::string token_text(const kob::Ctx& c) {
  char line[64];
  switch (c.lex.tok_class) {
    case 0:
      std::snprintf(line, sizeof line, "W %04llX", static_cast<unsigned long long>(c.lex.tok_code));
      return line;
    case 1: {
      std::string name(reinterpret_cast<const char*>(c.lex.name), kob::kNameLen);
      while (!name.empty() && name.back() == ' ') name.pop_back();
      return "N " + name;
    }
    case 2:
      return "I " + std::to_string(c.lex.tok_int);
    default:
      return real_text(c.lex.tok_real);
  }
}

}  // namespace fe
