// A program on a pseudo-terminal: the test types keys into it and reads
// what the screen receives.  The test keeps the terminal's own side open
// too, so that its mode can be read after the program has ended.
#pragma once

#include <sys/types.h>
#include <termios.h>

#include <string>
#include <vector>

namespace kobtest {

class Terminal {
 public:
  // Starts argv[0] (a path) with the arguments argv[1...] as the session
  // leader of a new terminal.
  explicit Terminal(const std::vector<std::string>& argv);
  virtual ~Terminal();
  Terminal(const Terminal&) = delete;
  Terminal& operator=(const Terminal&) = delete;

  // Reads until `marker` has arrived `count` times (the whole output so far
  // is kept); false when the program ends or stays silent for `silence_s`
  // seconds first.
  bool wait_for(const std::string& marker, size_t count = 1, double silence_s = 20);
  // Writes the keys; false when the terminal does not take them all.
  bool type(const std::string& keys);
  // Waits for the end of the program and collects what is still on its
  // way; exit status or 128 + signal.
  int finish();
  bool ended() const { return status_ >= 0; }

  // The terminal's modes now, and as they were before the program started.
  termios mode() const;
  const termios& mode_before() const { return before_; }

  const std::string& output() const { return out_; }
  pid_t pid() const { return pid_; }

 protected:
  // Called after each piece of output, to answer the program's questions
  // as a terminal would.
  virtual void answer() {}

 private:
  bool read_some(double silence_s);

  int master_ = -1, slave_ = -1;
  pid_t pid_ = -1;
  int status_ = -1;
  termios before_{};
  std::string out_;
};

}  // namespace kobtest
