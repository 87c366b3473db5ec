// The test-support layer every test folder uses: whole files, scratch
// folders, processes run to their end with a time limit, and programs built
// from .ASM or KOB text by `kob build`, the one link recipe of the tests
// (kob itself knows what a sanitizer or coverage build needs at link time).
#pragma once

#include <functional>
#include <string>
#include <vector>

namespace kobtest {

// ---- files ----------------------------------------------------------------------

// The whole file, byte for byte ("" when it cannot be read).
std::string read_file(const std::string& path);
// Replaces the file with `data`; false when it cannot be written.
bool write_file(const std::string& path, const std::string& data);
bool file_exists(const std::string& path);

// ---- scratch folders ---------------------------------------------------------------

// A fresh folder under $TMPDIR (else /tmp), removed with everything in it
// when the object goes.  With KOB_KEEP_SCRATCH set in the environment, the
// folder of a test that failed is kept and its path written to standard
// error, to look at what the test left.
class Scratch {
 public:
  explicit Scratch(const std::string& tag = "test");
  ~Scratch();
  Scratch(const Scratch&) = delete;
  Scratch& operator=(const Scratch&) = delete;

  bool ok() const { return !path_.empty(); }
  const std::string& path() const { return path_; }
  std::string file(const std::string& name) const { return path_ + "/" + name; }
  std::string operator/(const std::string& name) const { return file(name); }
  // Writes the file NAME in the folder; its path.
  std::string write(const std::string& name, const std::string& data) const;
  std::string read(const std::string& name) const;
  bool exists(const std::string& name) const;

 private:
  std::string path_;
};

// Removes a folder and everything in it (nothing when `path` is empty).
void remove_tree(const std::string& path);

// Runs `body` with this process's standard output going to a scratch file
// and returns what reached it.  `flush` (when given) runs before and after
// `body`, to push out what a library still holds.
std::string capture_stdout(const std::function<void()>& body,
                           const std::function<void()>& flush = nullptr);

// ---- processes ------------------------------------------------------------------------

struct RunOptions {
  std::string program;           // the file to start, when not argv[0]
  std::string input;             // standard input (empty: end of input at once)
  std::vector<std::string> env;  // "NAME=value" sets, "NAME" alone removes
  std::string dir;               // working folder ("" = this one)
  double timeout_s = 300;        // then the process is killed
  bool merge_err = false;        // standard error into `out`, in order
};

struct RunResult {
  int status = -1;  // exit status, 128 + signal, or -1 when it did not start
  std::string out;  // standard output
  std::string err;  // standard error ("cannot start ..." when it did not start)
  bool timed_out = false;
};

// This process's environment with `changes` applied: "NAME=value" sets,
// "NAME" alone removes.
std::vector<std::string> environment_with(const std::vector<std::string>& changes);
// The strings as the null-ended pointer array exec and spawn take; valid
// while `strings` is.
std::vector<char*> c_strings(std::vector<std::string>& strings);

// Runs argv[0] (searched on PATH when it has no '/'), or opts.program with
// argv as its whole argument vector, to its end or its time limit; no shell
// in between.
RunResult run(const std::vector<std::string>& argv, const RunOptions& opts = {});

// ---- programs ---------------------------------------------------------------------------

// kob, as built beside the tests.
std::string kob_tool();

struct Built {
  std::string exe;  // the program's path; "" when the build failed
  std::string log;  // what kob wrote (its errors when the build failed)
  bool ok() const { return !exe.empty(); }
};

// `kob build [switches] -o OUT FILE...` in `dir` (relative names are taken
// there); `env` as for run().
Built kob_build(const std::string& dir, const std::vector<std::string>& files,
                const std::string& out, const std::vector<std::string>& switches = {},
                const std::vector<std::string>& env = {});

// Writes NAME.ASM into `dir` and builds the program NAME from it.
Built build_asm(const std::string& dir, const std::string& name, const std::string& text);
// Writes NAME.kob into `dir` and builds the program NAME from it with koba's
// switches (e.g. "/B").
Built build_kob(const std::string& dir, const std::string& name, const std::string& text,
                const std::vector<std::string>& switches = {});

// A program built and run: `built.log` says why when it was not built, and
// then `run` is empty.
struct ProgramRun {
  Built built;
  RunResult run;
};

// Builds the .ASM text as the program NAME in `dir` and runs it there with
// the arguments and options given.
ProgramRun build_and_run_asm(const std::string& dir, const std::string& name,
                             const std::string& text, const std::vector<std::string>& args = {},
                             const RunOptions& opts = {});

}  // namespace kobtest
