// Helpers of the sound and player tests, over the shared test kit: scratch
// folders, files, and running a program with its own argument vector
// (argv[0] included) and environment changes, its output and error output
// captured.
#pragma once

#include <sys/stat.h>

#include <string>
#include <vector>

#include "testkit.h"

namespace sndtest {

using kobtest::read_file;
using kobtest::write_file;
using Result = kobtest::RunResult;

inline bool exists(const std::string& path) { return kobtest::file_exists(path); }

// A shell script with the given body, made executable.
inline std::string script(const std::string& path, const std::string& body) {
  write_file(path, "#!/bin/sh\n" + body + "\n");
  chmod(path.c_str(), 0755);
  return path;
}

// A fresh folder, removed with everything in it when the object goes.
class Scratch : public kobtest::Scratch {
 public:
  using kobtest::Scratch::Scratch;
  const std::string& dir() const { return path(); }
};

// Runs `exe` with the argument vector `argv` (argv[0] as given); `env`
// entries "NAME=value" replace or add variables, "NAME" alone removes one;
// `dir` is the working folder ("" = this one).
inline Result run(const std::string& exe, const std::vector<std::string>& argv,
                  const std::vector<std::string>& env = {}, const std::string& dir = "",
                  const std::string& input = "") {
  kobtest::RunOptions o;
  o.program = exe;
  o.env = env;
  o.dir = dir;
  o.input = input;
  return kobtest::run(argv, o);
}

}  // namespace sndtest
