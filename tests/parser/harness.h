// Runs the real koba on a source text in a fresh directory and collects
// what it wrote: the .ASM text, the console output and the exit status.
#pragma once

#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <sstream>
#include <string>
#include <sys/wait.h>
#include <unistd.h>

namespace kobtest {

struct Run {
  std::string asm_text;
  std::string console;
  int status = -1;
};

inline std::string read_file(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  std::ostringstream s;
  s << in.rdbuf();
  return s.str();
}

inline void write_file(const std::string& path, const std::string& text) {
  std::ofstream out(path, std::ios::binary);
  out << text;
}

// Compiles `source` as T.KOB with the switches in `opts`; `answers` is what
// the prompts read from standard input.  An empty codes.kob keeps the
// output independent of the standard declarations.
inline Run compile(const std::string& source, const std::string& opts = "",
                   const std::string& answers = "") {
  char tmpl[] = "/tmp/kobparseXXXXXX";
  std::string dir = mkdtemp(tmpl);
  write_file(dir + "/t.kob", source);
  write_file(dir + "/codes.kob", "");
  write_file(dir + "/answers", answers);
  std::string cmd = "cd " + dir + " && " KOBA_PATH " " + opts +
                    " t.kob < answers > console 2>&1";
  int rc = std::system(cmd.c_str());
  Run r;
  r.status = WIFEXITED(rc) ? WEXITSTATUS(rc) : -1;
  r.asm_text = read_file(dir + "/t.ASM");
  r.console = read_file(dir + "/console");
  std::system(("rm -rf " + dir).c_str());
  return r;
}

// Lines given with '\n' become the compiler's CR LF.
inline std::string crlf(const std::string& s) {
  std::string out;
  for (char ch : s) {
    if (ch == '\n') out += "\r\n";
    else out += ch;
  }
  return out;
}

}  // namespace kobtest
