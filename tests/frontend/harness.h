// Helpers shared by the front-end tests: temporary folders, running the
// probe (or the compiler) as a process, and compiling in-process with the
// console captured.
#pragma once

#include <string>
#include <vector>

#include "koba.h"
#include "testkit.h"

namespace fe {

// What the compiler writes first (a blank line, then its name and version),
// and its usage text.
inline const std::string kBanner = "\r\nKOBA 64-bit Optimizing Compiler, Version 3.5.2\r\n";

inline const std::string kUsage =
    "Usage: KOBA [options] source\r\n"
    "   /A: Display Assembly code\r\n"
    "   /B: Short circuit Boolean evaluations\r\n"
    "   /C: Make identifer names Case-sensitive\r\n"
    "   /D: Include KOB source in output (Debug)\r\n"
    "   /I: Include I2L comments in output\r\n"
    "   /L: Display source code Listing\r\n"
    "   /W: Display Warning messages\r\n"
    "   /2: Align loops on word boundaries\r\n"
    "   /4: Align loops on dword boundaries\r\n";

// Scratch folders, files and processes come from the shared test kit.
using TempDir = kobtest::Scratch;
using RunResult = kobtest::RunResult;
using kobtest::read_file;
using kobtest::write_file;

// Runs a program with the given arguments in the folder `cwd`, the text
// `input` as its standard input, and extra environment settings NAME=VALUE.
RunResult run(const std::string& program, const std::vector<std::string>& args,
              const std::string& cwd, const std::string& input = "",
              const std::vector<std::string>& env = {});

// The probe program built beside these tests.
std::string probe_path();

// ---- in-process ---------------------------------------------------------------

// Prepares the run-time library once (devices, memory) and feeds the console
// from a file of "Y" answers, so that every report goes on.
void init_runtime();

// Everything the console received while the object lived.
class ConsoleCapture {
 public:
  ConsoleCapture();
  ~ConsoleCapture();
  std::string text();  // ends the capture on first use
 private:
  kobtest::Scratch dir_{"console"};
  int saved_ = -1;
  std::string path_;
  std::string text_;
  bool done_ = false;
};

// The numbers of the error and warning reports in a console text.
std::vector<long> errors_in(const std::string& console);
std::vector<long> warnings_in(const std::string& console);

// A context ready to read a source text: tables empty, level 0, output and
// listing on the null device, the text bound to device 3 as the main source.
struct Source {
  explicit Source(const std::string& text, bool case_sensitive = false, bool warnings = true);
  ~Source();
  Source(const Source&) = delete;
  Source& operator=(const Source&) = delete;
  kob::Ctx& c;
  TempDir dir;
  long long handle = 0;
};

// The token in the form the probe prints it: "W 84C7", "N NAME", "I 12",
// "R <bits in hex>".
std::string token_text(const kob::Ctx& c);
std::string real_text(double value);

}  // namespace fe
