// Shared fixture for compiler unit tests: a fresh compiler context, and the
// text that code written through the run-time devices produced.
//
// The output device 3 is bound to a temporary file for the duration of one
// capture; the console (device 0, standard output) can be captured the same
// way, so that internal-error lines and error reports can be checked too.
// Standard input is empty: every yes/no prompt of a report reads the end of
// input and continues.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <string>

#include "koba.h"

namespace kobtest {

// Starts the run-time library once per process (safe to call again).
void init_runtime();

// A context with every cell at its start value, compiling the main program
// (level 0) into device 3.  Cells that a test needs differently it sets itself.
std::unique_ptr<kob::Ctx> fresh_ctx(int64_t level = 0);

struct Captured {
  std::string text;     // what reached device 3
  std::string console;  // what reached device 0 (standard output)
};

// Runs f while device 3 writes to a new temporary file; returns those bytes.
std::string capture(kob::Ctx& c, const std::function<void()>& f);

// The same, and also collects what f wrote to the console.  Standard output
// is the console, so a test failure reported inside f is not shown: check
// results after the capture.
Captured capture_all(kob::Ctx& c, const std::function<void()>& f);

// Expected-text helper: '|' becomes CR LF, so "\tMOV\tRAX,5|" reads like a
// code-generator template.
std::string lines(const std::string& s);

// Shows control characters, so that a failed comparison is readable.
std::string visible(const std::string& s);

}  // namespace kobtest
