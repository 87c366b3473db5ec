// The tool tests' short forms of the shared test kit: a process with its
// standard input, environment changes and working folder.
#pragma once

#include <string>
#include <vector>

#include "testkit.h"

namespace tooltest {

using kobtest::file_exists;
using kobtest::read_file;
using kobtest::write_file;
using Result = kobtest::RunResult;

// Runs args[0] (searched on PATH) with standard input from `input`; `env`
// entries ("NAME=value") are set in its environment; `dir` is the working
// folder ("" = this one).
inline Result run(const std::vector<std::string>& args, const std::string& input = "",
                  const std::vector<std::string>& env = {}, const std::string& dir = "") {
  kobtest::RunOptions o;
  o.input = input;
  o.env = env;
  o.dir = dir;
  return kobtest::run(args, o);
}

}  // namespace tooltest
