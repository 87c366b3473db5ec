// A private CUPS scheduler for the printer tests, started and stopped by the
// tests themselves: `cupsd -f` with its own folders and configuration under
// a scratch directory, listening on a free loopback port, with raw queues
// whose device is a socket listener of the test that keeps each connection
// as one job.  Also: running programs with a deadline.
#pragma once

#include <sys/types.h>

#include <atomic>
#include <condition_variable>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "testkit.h"

namespace prntest {

// Accepts connections on 127.0.0.1 (a free port) and keeps the bytes of
// each one, read to its end, as one job.
class JobListener {
 public:
  JobListener() = default;
  ~JobListener() { stop(); }
  JobListener(const JobListener&) = delete;
  JobListener& operator=(const JobListener&) = delete;

  bool start();
  void stop();
  int port() const { return port_; }
  // The jobs so far, once at least `n` have arrived or `seconds` passed.
  std::vector<std::string> wait_jobs(size_t n, double seconds);

 private:
  void serve();
  int fd_ = -1;
  int port_ = 0;
  std::atomic<bool> stopping_{false};
  std::thread thread_;
  std::mutex mutex_;
  std::condition_variable arrived_;
  std::vector<std::string> jobs_;
};

// A loopback port that takes connections (into the system's backlog) and
// never reads or answers them.
class SilentPort {
 public:
  SilentPort() = default;
  ~SilentPort();
  SilentPort(const SilentPort&) = delete;
  SilentPort& operator=(const SilentPort&) = delete;
  bool start();
  int port() const { return port_; }

 private:
  int fd_ = -1;
  int port_ = 0;
};

// cupsd in the foreground, with everything it writes under one folder.
class Scheduler {
 public:
  Scheduler() = default;
  ~Scheduler();
  Scheduler(const Scheduler&) = delete;
  Scheduler& operator=(const Scheduler&) = delete;

  // Starts cupsd and waits until it accepts connections; false with the
  // reason in `why`.
  bool start(std::string& why);
  // Ends cupsd (SIGTERM, then SIGKILL if it lingers) and waits for it.
  void stop();
  // A raw queue `name` whose device is `uri`, added with lpadmin.
  bool add_raw_queue(const std::string& name, const std::string& uri, std::string& why);
  // "CUPS_SERVER=127.0.0.1:PORT" for the clients.
  std::string server_env() const;
  // The scheduler's error log (debug level).
  std::string log() const;
  const std::string& dir() const { return dir_; }

 private:
  kobtest::Scratch scratch_{"cups"};
  std::string dir_ = scratch_.path();
  int port_ = 0;
  pid_t pid_ = -1;
};

struct Outcome : kobtest::RunResult {
  double seconds = 0;  // wall time until it ended
};

// Runs `args` with `env` added to the environment, standard input from
// `input`; killed after `deadline` seconds.
Outcome run(const std::vector<std::string>& args, const std::vector<std::string>& env,
        const std::string& input, double deadline);

// A running program whose standard input and output are pipes.
class Session {
 public:
  bool start(const std::vector<std::string>& args, const std::vector<std::string>& env);
  // Reads its output until `text` has appeared (true) or `seconds` passed.
  bool expect(const std::string& text, double seconds);
  void send(const std::string& line);
  // Closes its input, reads the rest and waits (killed after `seconds`).
  Outcome finish(double seconds);
  const std::string& output() const { return out_; }
  ~Session();

 private:
  pid_t pid_ = -1;
  int in_ = -1, out_fd_ = -1;
  std::string out_;
};

using kobtest::read_file;
using kobtest::write_file;
double now_seconds();

}  // namespace prntest
