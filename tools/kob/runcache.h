// `kob run` keeps the program it built, and runs it again without building
// while the sources, the files they include, koba's switches and the
// toolchain are unchanged.
#pragma once

#include <string>
#include <vector>

namespace kob {

// What a kept program was built from.
struct RunKey {
  std::vector<std::string> inputs;    // the files named on the command line
  std::vector<std::string> switches;  // koba's switches
  std::vector<std::string> tools;     // koba, kobasm, libkobart.a, kob itself
};

// The included files koba reported (its " Including:" lines, `chatter` as
// it wrote them), resolved as koba finds them: in `dir` (where it ran),
// codes.kob also in `codes_dirs`.  False when a name cannot be found.
bool included_files(const std::string& chatter, const std::string& dir,
                    const std::vector<std::string>& codes_dirs, std::vector<std::string>& files);

class RunCache {
 public:
  // `cache` is kob's cache directory; nothing is kept unless only this user
  // can write it.
  RunCache(const std::string& cache, const RunKey& key);
  // The kept program, or "" when there is none or it is out of date.
  std::string lookup();
  // The state of the inputs before the build, to see that the build did
  // not race an edit.
  void snapshot();
  // Keeps `exe` (moved there) for the next run; `includes` are the files
  // the compile read besides the inputs.  Returns the kept program, or ""
  // when it cannot be kept (then `exe` is where it was).
  std::string keep(const std::string& exe, const std::vector<std::string>& includes);

 private:
  std::string inputs_now() const;  // the input lines of the manifest
  bool usable_ = false;
  std::string dir_, name_;
  std::string head_;  // the manifest lines that name the switches and tools
  std::vector<std::string> head_inputs_;
  std::string before_;
};

}  // namespace kob
