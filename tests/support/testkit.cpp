/*
 * Gives tests their files, scratch folders and child processes. Everything that starts a program
 * goes through run, which spawns it with three pipes and serves them in one polling loop until the
 * process ends or its time is up. The build helpers write a source file, have kob_build run the
 * kob tool on it, and take a non-empty exe path as the sign of success. Scratch folders are
 * removed by remove_tree, which itself falls back on run.
 */
#include "testkit.h"

#include <gtest/gtest.h>

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <time.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>

extern char** environ;

namespace kobtest {

// ---- files ----------------------------------------------------------------------

std::string read_file(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  std::ostringstream s;
  // When the file cannot be opened or is empty, nothing is inserted and the result is an empty
  // string; a caller cannot tell the two apart.
  s << in.rdbuf();
  return s.str();
}

bool write_file(const std::string& path, const std::string& data) {
  std::ofstream out(path, std::ios::binary | std::ios::trunc);
  out << data;
  // Closing pushes out the buffered bytes, so a write that fails only at that point, as on a full
  // disk, still turns the result false.
  out.close();
  return static_cast<bool>(out);
}

bool file_exists(const std::string& path) {
  struct stat st;
  return stat(path.c_str(), &st) == 0;
}

// ---- scratch folders ---------------------------------------------------------------

Scratch::Scratch(const std::string& tag) {
  const char* t = std::getenv("TMPDIR");
  std::string tmpl = std::string(t != nullptr && *t != 0 ? t : "/tmp") + "/kob-" + tag + "-XXXXXX";
  // mkdtemp replaces the six X characters in place, so tmpl then holds the real path. On failure
  // path_ stays empty, which ok() reports and the destructor takes as nothing to remove.
  if (mkdtemp(tmpl.data()) != nullptr) path_ = tmpl;
}

Scratch::~Scratch() {
  if (path_.empty()) return;
  if (std::getenv("KOB_KEEP_SCRATCH") != nullptr && ::testing::Test::HasFailure()) {
    std::fprintf(stderr, "kept the scratch folder %s\n", path_.c_str());
    return;
  }
  remove_tree(path_);
}

std::string Scratch::write(const std::string& name, const std::string& data) const {
  write_file(file(name), data);
  return file(name);
}

std::string Scratch::read(const std::string& name) const { return read_file(file(name)); }

bool Scratch::exists(const std::string& name) const { return file_exists(file(name)); }

void remove_tree(const std::string& path) {
  if (path.empty()) return;
  std::error_code ec;
  // A test may leave a folder without write permission behind.
  std::filesystem::permissions(path, std::filesystem::perms::owner_all,
                               std::filesystem::perm_options::add, ec);
  // This call sets ec anew, so a failed permission change alone does not start rm. A path that
  // does not exist counts as removed.
  std::filesystem::remove_all(path, ec);
  if (ec) run({"rm", "-rf", path});
}

std::string capture_stdout(const std::function<void()>& body, const std::function<void()>& flush) {
  Scratch dir("stdout");
  const std::string file = dir.file("out");
  const int fd = open(file.c_str(), O_RDWR | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
  EXPECT_GE(fd, 0) << "no scratch file for standard output";
  // Earlier output is pushed to the old target before the switch, the library's buffer first
  // because it may drain into stdio's. The same pair runs after the body, while descriptor 1 still
  // points to the file.
  if (flush) flush();
  std::fflush(stdout);
  const int saved = dup(1);
  dup2(fd, 1);
  body();
  if (flush) flush();
  std::fflush(stdout);
  dup2(saved, 1);
  close(saved);
  if (fd >= 0) close(fd);
  return read_file(file);
}

// ---- processes ------------------------------------------------------------------------

std::vector<std::string> environment_with(const std::vector<std::string>& changes) {
  std::vector<std::string> env;
  for (char** p = environ; *p != nullptr; ++p) {
    const std::string var = *p;
    // Names are compared whole, up to the equals sign. With HOME=/h and PATH=/bin inherited, the
    // changes HOME and X=1 give PATH=/bin and X=1: both changed names are dropped here, and only
    // entries with an equals sign are added below.
    const std::string name = var.substr(0, var.find('='));
    bool changed = false;
    for (const std::string& c : changes) changed = changed || c.substr(0, c.find('=')) == name;
    if (!changed) env.push_back(var);
  }
  for (const std::string& c : changes)
    if (c.find('=') != std::string::npos) env.push_back(c);
  return env;
}

std::vector<char*> c_strings(std::vector<std::string>& strings) {
  std::vector<char*> p;
  // The pointers lead into the caller's strings, so neither the vector nor its strings may be
  // changed while the array is in use.
  for (std::string& s : strings) p.push_back(s.data());
  p.push_back(nullptr);
  return p;
}

namespace {

using Clock = std::chrono::steady_clock;

void close_fd(int& fd) {
  if (fd >= 0) close(fd);
  fd = -1;
}

// Reads what is there now; false at the end of the pipe.
bool drain(int fd, std::string& into) {
  char buf[65536];
  for (;;) {
    const ssize_t n = read(fd, buf, sizeof buf);
    if (n > 0) {
      into.append(buf, static_cast<size_t>(n));
      continue;
    }
    if (n < 0 && errno == EINTR) continue;
    // No data for now counts as still open; a read of 0 bytes or another error ends the stream.
    // The descriptor must be non-blocking, or the loop would hang once the pipe is empty.
    return n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK);
  }
}

}  // namespace

RunResult run(const std::vector<std::string>& argv, const RunOptions& opts) {
  RunResult r;
  if (argv.empty()) {
    r.err = "cannot start: no program";
    return r;
  }
  // Close-on-exec keeps the child from inheriting the pipe ends themselves; the copies made by
  // dup2 on 0, 1 and 2 stay open. Otherwise the child would hold the write end of its own input
  // and never see it end.
  int in[2], out[2], err[2];
  if (pipe2(in, O_CLOEXEC) != 0) return r;
  if (pipe2(out, O_CLOEXEC) != 0) {
    close(in[0]), close(in[1]);
    return r;
  }
  if (pipe2(err, O_CLOEXEC) != 0) {
    close(in[0]), close(in[1]), close(out[0]), close(out[1]);
    return r;
  }
  posix_spawn_file_actions_t fa;
  posix_spawn_file_actions_init(&fa);
  posix_spawn_file_actions_adddup2(&fa, in[0], 0);
  posix_spawn_file_actions_adddup2(&fa, out[1], 1);
  // When merged, nothing writes to the error pipe, so it ends at once and r.err stays empty.
  posix_spawn_file_actions_adddup2(&fa, opts.merge_err ? out[1] : err[1], 2);
  // The folder change happens in the child before the program is started, so a relative program
  // path containing a slash is resolved from opts.dir.
  if (!opts.dir.empty()) posix_spawn_file_actions_addchdir_np(&fa, opts.dir.c_str());
  std::vector<std::string> args = argv, env = environment_with(opts.env);
  std::vector<char*> argp = c_strings(args), envp = c_strings(env);
  const std::string& program = opts.program.empty() ? argv[0] : opts.program;
  pid_t pid = -1;
  const int rc = program.find('/') == std::string::npos
                     ? posix_spawnp(&pid, program.c_str(), &fa, nullptr, argp.data(), envp.data())
                     : posix_spawn(&pid, program.c_str(), &fa, nullptr, argp.data(), envp.data());
  posix_spawn_file_actions_destroy(&fa);
  // The parent must give up the child's ends: while it held a write end, the output pipes would
  // never report their end.
  close(in[0]), close(out[1]), close(err[1]);
  int to = in[1], from_out = out[0], from_err = err[0];
  if (rc != 0) {
    close_fd(to), close_fd(from_out), close_fd(from_err);
    r.err = "cannot start " + program;
    return r;
  }
  // Feed the input while reading both outputs, so that no pipe fills up;
  // the reads stop when the process has ended (a child it left behind may
  // still hold the pipes).
  signal(SIGPIPE, SIG_IGN);
  for (int fd : {to, from_out, from_err}) fcntl(fd, F_SETFL, O_NONBLOCK);
  if (opts.input.empty()) close_fd(to);
  const auto end = Clock::now() + std::chrono::duration_cast<Clock::duration>(
                                      std::chrono::duration<double>(opts.timeout_s));
  // Counts the input bytes already accepted. If a write takes 65536 of 100000 bytes, the next one
  // offers the remaining 34464.
  size_t fed = 0;
  int st = 0;
  bool ended = false;
  while (!ended) {
    // poll skips negative descriptors, so a stream closed by close_fd simply drops out. The short
    // timeout lets the loop check the process and the deadline even when no pipe stirs.
    struct pollfd p[3] = {{from_out, POLLIN, 0}, {from_err, POLLIN, 0}, {to, POLLOUT, 0}};
    // Once both outputs have ended, only the process's end is waited for.
    poll(p, 3, from_out < 0 && from_err < 0 ? 1 : 20);
    if (to >= 0 && (p[2].revents & (POLLOUT | POLLERR | POLLHUP)) != 0) {
      const ssize_t n = write(to, opts.input.data() + fed, opts.input.size() - fed);
      if (n > 0) fed += static_cast<size_t>(n);
      // A full pipe or an interrupted call is tried again later. Any other error, such as the
      // child having closed its input, ends the feeding without failing the run.
      if ((n < 0 && errno != EAGAIN && errno != EINTR) || fed == opts.input.size()) close_fd(to);
    }
    if (from_out >= 0 && !drain(from_out, r.out)) close_fd(from_out);
    if (from_err >= 0 && !drain(from_err, r.err)) close_fd(from_err);
    const pid_t w = waitpid(pid, &st, WNOHANG);
    if (w == pid || (w < 0 && errno != EINTR)) {
      ended = true;
    } else if (Clock::now() > end) {
      // The wait after the kill reaps the child and fills st; a process ended this way reports 128
      // + 9 = 137 along with timed_out.
      kill(pid, SIGKILL);
      while (waitpid(pid, &st, 0) < 0 && errno == EINTR) {
      }
      r.timed_out = true;
      ended = true;
    }
  }
  // The process may have written between the last drain and its end; those bytes are still in the
  // pipes.
  if (from_out >= 0) drain(from_out, r.out);
  if (from_err >= 0) drain(from_err, r.err);
  close_fd(to), close_fd(from_out), close_fd(from_err);
  r.status = WIFEXITED(st) ? WEXITSTATUS(st) : WIFSIGNALED(st) ? 128 + WTERMSIG(st) : -1;
  return r;
}

// ---- programs ---------------------------------------------------------------------------

std::string kob_tool() { return KOB_TOOL_PATH; }

Built kob_build(const std::string& dir, const std::vector<std::string>& files,
                const std::string& out, const std::vector<std::string>& switches,
                const std::vector<std::string>& env) {
  std::vector<std::string> argv = {kob_tool(), "build"};
  argv.insert(argv.end(), switches.begin(), switches.end());
  argv.push_back("-o");
  argv.push_back(out);
  argv.insert(argv.end(), files.begin(), files.end());
  RunOptions o;
  o.dir = dir;
  o.env = env;
  o.merge_err = true;
  const RunResult r = run(argv, o);
  Built b;
  b.log = r.out;
  if (r.status == 0) {
    // The tool ran inside dir, so a relative name is joined to it for the caller: P built in
    // /tmp/x becomes /tmp/x/P. An absolute name stays as given.
    b.exe = out[0] == '/' || dir.empty() ? out : dir + "/" + out;
  } else {
    b.log = "kob build " + out + " (status " + std::to_string(r.status) + "): " + b.log;
  }
  return b;
}

Built build_asm(const std::string& dir, const std::string& name, const std::string& text) {
  // The file is written under its full path but passed to the tool by its bare name, because
  // kob_build makes dir the working folder.
  write_file(dir + "/" + name + ".ASM", text);
  return kob_build(dir, {name + ".ASM"}, name);
}

Built build_kob(const std::string& dir, const std::string& name, const std::string& text,
                const std::vector<std::string>& switches) {
  write_file(dir + "/" + name + ".kob", text);
  return kob_build(dir, {name + ".kob"}, name, switches);
}

ProgramRun build_and_run_asm(const std::string& dir, const std::string& name,
                             const std::string& text, const std::vector<std::string>& args,
                             const RunOptions& opts) {
  ProgramRun p;
  p.built = build_asm(dir, name, text);
  if (!p.built.ok()) return p;
  std::vector<std::string> argv = {p.built.exe};
  argv.insert(argv.end(), args.begin(), args.end());
  RunOptions o = opts;
  // A folder chosen by the caller wins; otherwise the program runs where it was built.
  if (o.dir.empty()) o.dir = dir;
  p.run = run(argv, o);
  return p;
}

}  // namespace kobtest
