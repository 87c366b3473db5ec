// The tool tests' short forms of the shared test kit: a process with its
// standard input, environment changes and working folder.
#pragma once

#include <fcntl.h>
#include <poll.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <string>
#include <thread>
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

// Whatever a tool writes into the FIFO at `path` while this reader lives.
// The reader holds both ends (O_RDWR), so opening it never waits for a
// writer and the tool's closing it is no end: reading stops once finish()
// is called and nothing more is waiting.  A tool that replaced the FIFO
// instead of writing into it leaves the reader with nothing.
class FifoReader {
 public:
  explicit FifoReader(const std::string& path)
      : fd_(open(path.c_str(), O_RDWR | O_NONBLOCK | O_CLOEXEC)), thread_([this] { loop(); }) {}
  ~FifoReader() { finish(); }
  bool opened() const { return fd_ >= 0; }
  const std::string& finish() {
    if (thread_.joinable()) {
      stop_ = true;
      thread_.join();
      if (fd_ >= 0) close(fd_);
    }
    return got_;
  }

 private:
  void loop() {
    while (fd_ >= 0) {
      pollfd p{fd_, POLLIN, 0};
      if (poll(&p, 1, 50) > 0) {
        char buf[1 << 16];
        const ssize_t n = read(fd_, buf, sizeof buf);
        if (n > 0) got_.append(buf, static_cast<size_t>(n));
        continue;
      }
      if (stop_) break;
    }
  }
  int fd_;
  std::atomic<bool> stop_{false};
  std::string got_;
  std::thread thread_;
};

inline bool is_fifo(const std::string& path) {
  struct stat st;
  return lstat(path.c_str(), &st) == 0 && S_ISFIFO(st.st_mode);
}

}  // namespace tooltest
