// Running a program as a subprocess with given standard input, collecting
// its standard output and exit status.
#pragma once

#include <string>
#include <vector>

struct ProcResult {
  std::string out;
  int status = -1;  // exit status, or 128 + signal
};

ProcResult run_program(const std::string& path, const std::vector<std::string>& args,
                       const std::string& input);
