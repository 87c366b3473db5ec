/*
 * Drives programs under test, a private CUPS scheduler and loopback listeners. One-shot programs
 * go through run(), while a Session keeps pipes to a live child: start it, alternate expect and
 * send, then finish. A JobListener reads connections on its own thread and hands completed jobs to
 * waiting tests under a mutex. A Scheduler must be started before queues are added or its server
 * setting is used, because start() picks the port.
 */
#include "cups_harness.h"

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <time.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>

namespace prntest {

// The monotonic clock keeps deadlines right when the wall clock is changed; only differences
// between two values have a meaning.
double now_seconds() {
  timespec ts;
  clock_gettime(CLOCK_MONOTONIC, &ts);
  return static_cast<double>(ts.tv_sec) + static_cast<double>(ts.tv_nsec) / 1e9;
}

namespace {

// A loopback port nobody listens on right now.
int free_port() {
  const int fd = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  if (fd < 0) return 0;
  sockaddr_in a{};
  a.sin_family = AF_INET;
  a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  socklen_t len = sizeof a;
  int port = 0;
  // Port 0 in the zeroed address lets the kernel choose, and getsockname tells which port it took.
  // The close below releases it again, so another program can still take it. A result of 0 means
  // failure.
  if (bind(fd, reinterpret_cast<sockaddr*>(&a), sizeof a) == 0 &&
      getsockname(fd, reinterpret_cast<sockaddr*>(&a), &len) == 0)
    port = ntohs(a.sin_port);
  close(fd);
  return port;
}

bool accepts_connections(int port) {
  const int fd = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  if (fd < 0) return false;
  sockaddr_in a{};
  a.sin_family = AF_INET;
  a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  a.sin_port = htons(static_cast<uint16_t>(port));
  const bool ok = connect(fd, reinterpret_cast<sockaddr*>(&a), sizeof a) == 0;
  close(fd);
  return ok;
}

// Spawns args[0] (searched on PATH) with descriptors 0, 1, 2 from `fds`.
pid_t spawn(const std::vector<std::string>& args, const std::vector<std::string>& env,
            const int (&fds)[3]) {
  posix_spawn_file_actions_t fa;
  posix_spawn_file_actions_init(&fa);
  // dup2 leaves close-on-exec off on 0 to 2, so the child keeps those while O_CLOEXEC originals
  // vanish at exec. The copies run in order, so a later source must not be a number already
  // overwritten.
  for (int i = 0; i < 3; ++i) posix_spawn_file_actions_adddup2(&fa, fds[i], i);
  std::vector<std::string> a = args;
  std::vector<std::string> e = kobtest::environment_with(env);
  std::vector<char*> argv = kobtest::c_strings(a), envp = kobtest::c_strings(e);
  pid_t pid = -1;
  if (posix_spawnp(&pid, argv[0], &fa, nullptr, argv.data(), envp.data()) != 0) pid = -1;
  posix_spawn_file_actions_destroy(&fa);
  return pid;
}

// An exit with 3 gives 3; death by SIGKILL (9) gives 137, as in a shell.
int status_of(int st) { return WIFEXITED(st) ? WEXITSTATUS(st) : 128 + WTERMSIG(st); }

// Waits for `pid` until `deadline` (a now_seconds() time); kills it then.
int wait_until(pid_t pid, double deadline, bool* timed_out) {
  int st = 0;
  for (;;) {
    // Asking before looking at the clock lets a child that has already ended keep its real status
    // even when the deadline is past.
    const pid_t r = waitpid(pid, &st, WNOHANG);
    if (r == pid) return status_of(st);
    if (r < 0 && errno != EINTR) return -1;
    if (now_seconds() > deadline) {
      if (timed_out != nullptr) *timed_out = true;
      kill(pid, SIGKILL);
      while (waitpid(pid, &st, 0) < 0 && errno == EINTR) {
      }
      return status_of(st);
    }
    usleep(10000);
  }
}

// Reads what is there within `ms` milliseconds; false at the end.
bool read_some(int fd, std::string& into, int ms) {
  pollfd p{fd, POLLIN, 0};
  // A timeout counts as "not ended yet"; callers loop on true and watch the clock themselves.
  if (poll(&p, 1, ms) <= 0) return true;
  char buf[4096];
  const ssize_t n = read(fd, buf, sizeof buf);
  if (n > 0) {
    into.append(buf, static_cast<size_t>(n));
    return true;
  }
  return n < 0 && (errno == EINTR || errno == EAGAIN);
}

}  // namespace

// ---- programs ------------------------------------------------------------------

Outcome run(const std::vector<std::string>& args, const std::vector<std::string>& env,
            const std::string& input, double deadline) {
  kobtest::RunOptions o;
  o.env = env;
  o.input = input;
  o.timeout_s = deadline;
  Outcome r;
  const double start = now_seconds();
  static_cast<kobtest::RunResult&>(r) = kobtest::run(args, o);
  r.seconds = now_seconds() - start;
  return r;
}

bool Session::start(const std::vector<std::string>& args, const std::vector<std::string>& env) {
  int in[2], out[2];
  if (pipe2(in, O_CLOEXEC) != 0) return false;
  if (pipe2(out, O_CLOEXEC) != 0) {
    close(in[0]);
    close(in[1]);
    return false;
  }
  pid_ = spawn(args, env, {in[0], out[1], out[1]});
  // The parent must drop the child's ends: with out[1] still open here, the end of output would
  // never arrive.
  close(in[0]);
  close(out[1]);
  in_ = in[1];
  out_fd_ = out[0];
  return pid_ > 0;
}

// Searches everything received since start(), so text that appeared earlier matches at once. False
// means the time ran out or the output ended without it.
bool Session::expect(const std::string& text, double seconds) {
  const double end = now_seconds() + seconds;
  while (out_.find(text) == std::string::npos) {
    if (now_seconds() > end || !read_some(out_fd_, out_, 10)) return out_.find(text) != std::string::npos;
  }
  return true;
}

// Adds no line end. After a failed write the input is closed and later calls do nothing.
void Session::send(const std::string& line) {
  if (in_ >= 0 && write(in_, line.data(), line.size()) < 0) {
    close(in_);
    in_ = -1;
  }
}

// The input is closed first, so a child reading to its end can stop. Output is drained before the
// wait, or the child could block on a full pipe. Both steps share one deadline, and seconds counts
// from this call, not from start().
Outcome Session::finish(double seconds) {
  Outcome r;
  if (in_ >= 0) close(in_);
  in_ = -1;
  const double start = now_seconds(), end = start + seconds;
  while (out_fd_ >= 0 && now_seconds() < end && read_some(out_fd_, out_, 10)) {
  }
  if (pid_ > 0) r.status = wait_until(pid_, end, &r.timed_out);
  pid_ = -1;
  r.out = out_;
  r.seconds = now_seconds() - start;
  return r;
}

Session::~Session() {
  if (in_ >= 0) close(in_);
  // Deadline 0 is already past, so a child still running is killed at once.
  if (pid_ > 0) wait_until(pid_, 0, nullptr);
  if (out_fd_ >= 0) close(out_fd_);
}

// ---- the listeners -----------------------------------------------------------------

namespace {

// A socket listening on a free loopback port; -1 when there is none.
int listening_socket(int& port) {
  const int fd = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  if (fd < 0) return -1;
  const int one = 1;
  setsockopt(fd, SOL_SOCKET, SO_REUSEADDR, &one, sizeof one);
  sockaddr_in a{};
  a.sin_family = AF_INET;
  a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  socklen_t len = sizeof a;
  if (bind(fd, reinterpret_cast<sockaddr*>(&a), sizeof a) != 0 || listen(fd, 8) != 0 ||
      getsockname(fd, reinterpret_cast<sockaddr*>(&a), &len) != 0) {
    close(fd);
    return -1;
  }
  port = ntohs(a.sin_port);
  return fd;
}

}  // namespace

// Nothing accepts on this socket: the kernel completes connections up to the backlog, and a client
// then waits in vain for a reply.
bool SilentPort::start() {
  fd_ = listening_socket(port_);
  return fd_ >= 0;
}

SilentPort::~SilentPort() {
  if (fd_ >= 0) close(fd_);
}

bool JobListener::start() {
  fd_ = listening_socket(port_);
  if (fd_ < 0) return false;
  // Must be reset before the thread starts, or serve() would return at once after an earlier
  // stop().
  stopping_ = false;
  thread_ = std::thread([this] { serve(); });
  return true;
}

void JobListener::serve() {
  while (!stopping_) {
    pollfd p{fd_, POLLIN, 0};
    if (poll(&p, 1, 50) <= 0) continue;
    const int c = accept4(fd_, nullptr, nullptr, SOCK_CLOEXEC);
    if (c < 0) continue;
    // A job is all the bytes up to the sender's end (bounded, in case a
    // sender never ends).
    std::string job;
    const double end = now_seconds() + 30;
    while (!stopping_ && now_seconds() < end && read_some(c, job, 50)) {
    }
    close(c);
    // Locked only when the job is complete, so a slow sender does not hold up waiters. A
    // connection that sends nothing still counts, as an empty job.
    std::lock_guard<std::mutex> lock(mutex_);
    jobs_.push_back(job);
    arrived_.notify_all();
  }
}

void JobListener::stop() {
  if (!thread_.joinable()) return;
  stopping_ = true;
  // Joining before the close keeps the thread from polling a closed or reused descriptor.
  thread_.join();
  close(fd_);
  fd_ = -1;
}

// Returns a copy taken under the lock. After a timeout it may hold fewer than n jobs, so callers
// must check its size.
std::vector<std::string> JobListener::wait_jobs(size_t n, double seconds) {
  std::unique_lock<std::mutex> lock(mutex_);
  arrived_.wait_for(lock, std::chrono::duration<double>(seconds), [&] { return jobs_.size() >= n; });
  return jobs_;
}

// ---- the scheduler -----------------------------------------------------------------

Scheduler::~Scheduler() { stop(); }

bool Scheduler::start(std::string& why) {
  if (dir_.empty()) {
    why = "no scratch directory";
    return false;
  }
  // The backend runs as the scheduler's user (lp): it must reach the spool.
  chmod(dir_.c_str(), 0755);
  for (const char* sub : {"/conf", "/conf/ppd", "/spool", "/tmp", "/log", "/cache", "/state"})
    mkdir((dir_ + sub).c_str(), 0755);
  const std::string& d = dir_;
  write_file(d + "/conf/cups-files.conf",
             "ServerRoot " + d + "/conf\n"
             "RequestRoot " + d + "/spool\n"
             "TempDir " + d + "/tmp\n"
             "CacheDir " + d + "/cache\n"
             "StateDir " + d + "/state\n"
             "ErrorLog " + d + "/log/error_log\n"
             "AccessLog " + d + "/log/access_log\n"
             "PageLog " + d + "/log/page_log\n"
             "Printcap " + d + "/state/printcap\n"
             "SystemGroup root\n");
  // A few tries: another program may take the port between the look and
  // cupsd's bind.
  for (int attempt = 0; attempt < 3; ++attempt) {
    port_ = free_port();
    write_file(d + "/conf/cupsd.conf",
               "Listen 127.0.0.1:" + std::to_string(port_) + "\n"
               "LogLevel debug\n"
               "Browsing No\n"
               "WebInterface No\n"
               "DefaultAuthType None\n"
               "<Location />\n  Order allow,deny\n  Allow all\n</Location>\n"
               "<Policy default>\n  <Limit All>\n    Order deny,allow\n  </Limit>\n</Policy>\n");
    const int null_in = open("/dev/null", O_RDONLY | O_CLOEXEC);
    const int log =
        open((d + "/log/stdout").c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
    // With -f cupsd stays in the foreground, so pid_ is the daemon itself and can be signalled and
    // reaped.
    pid_ = spawn({"cupsd", "-f", "-c", d + "/conf/cupsd.conf", "-s", d + "/conf/cups-files.conf"},
                 {}, {null_in, log, log});
    close(null_in);
    close(log);
    if (pid_ <= 0) {
      why = "cannot start cupsd (is the cups package installed?)";
      return false;
    }
    const double end = now_seconds() + 20;
    while (now_seconds() < end) {
      int st;
      // An early exit is reaped here; with pid_ at -1 the stop() below does nothing and the next
      // attempt takes a new port.
      if (waitpid(pid_, &st, WNOHANG) == pid_) {
        pid_ = -1;
        break;
      }
      if (accepts_connections(port_)) return true;
      usleep(20000);
    }
    stop();
  }
  why = "cupsd did not start: " + read_file(d + "/log/stdout") + log();
  return false;
}

// SIGTERM gives cupsd 10 seconds to end by itself before wait_until() kills it. A repeated call
// does nothing, so the destructor may follow an explicit stop.
void Scheduler::stop() {
  if (pid_ <= 0) return;
  kill(pid_, SIGTERM);
  wait_until(pid_, now_seconds() + 10, nullptr);
  pid_ = -1;
}

bool Scheduler::add_raw_queue(const std::string& name, const std::string& uri, std::string& why) {
  // -E must stand after -p: there it enables the queue and lets it accept jobs, while before -p it
  // asks for encryption.
  const Outcome r = run({"lpadmin", "-p", name, "-E", "-v", uri}, {server_env()}, "", 30);
  if (r.status == 0) return true;
  why = "lpadmin failed (" + std::to_string(r.status) + "): " + r.out + r.err;
  return false;
}

// CUPS client programs read this variable to find their server, so each one meant for this
// scheduler needs it in its environment.
std::string Scheduler::server_env() const {
  return "CUPS_SERVER=127.0.0.1:" + std::to_string(port_);
}

std::string Scheduler::log() const { return read_file(dir_ + "/log/error_log"); }

}  // namespace prntest
