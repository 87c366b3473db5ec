// Runs the real koba on a source text in a fresh directory and collects
// what it wrote: the .ASM text, the console output and the exit status.
#pragma once

#include <sstream>
#include <string>
#include <vector>

#include "testkit.h"

namespace kobtest {

struct Run {
  std::string asm_text;
  std::string console;
  int status = -1;
};

// Compiles `source` as T.KOB with the switches in `opts`; `answers` is what
// the prompts read from standard input.  An empty codes.kob keeps the
// output independent of the standard declarations.
inline Run compile(const std::string& source, const std::string& opts = "",
                   const std::string& answers = "") {
  Scratch dir("parse");
  dir.write("t.kob", source);
  dir.write("codes.kob", "");
  std::vector<std::string> argv = {KOBA_PATH};
  std::istringstream words(opts);
  for (std::string w; words >> w;) argv.push_back(w);
  argv.push_back("t.kob");
  RunOptions o;
  o.input = answers;
  o.dir = dir.path();
  o.merge_err = true;
  const RunResult done = run(argv, o);
  Run r;
  r.status = done.status;
  r.asm_text = dir.read("t.ASM");
  r.console = done.out;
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
