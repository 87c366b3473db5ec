/*
 * Runs a program to its end with the given text as its standard input, and returns its standard
 * output and exit status. Standard error stays the caller's, and there is no deadline.
 */
#include "proc_util.h"

#include <cerrno>
#include <csignal>
#include <fcntl.h>
#include <poll.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

extern char** environ;

ProcResult run_program(const std::string& path, const std::vector<std::string>& args,
                       const std::string& input) {
  ProcResult r;
  int in[2], out[2];
  // Close-on-exec keeps the pipe ends out of the child except the dup2 copies; an inherited in[1]
  // would keep its input from ever ending.
  if (pipe2(in, O_CLOEXEC) != 0 || pipe2(out, O_CLOEXEC) != 0) return r;
  posix_spawn_file_actions_t fa;
  posix_spawn_file_actions_init(&fa);
  posix_spawn_file_actions_adddup2(&fa, in[0], 0);
  posix_spawn_file_actions_adddup2(&fa, out[1], 1);
  std::vector<char*> argv;
  argv.push_back(const_cast<char*>(path.c_str()));
  for (const auto& a : args) argv.push_back(const_cast<char*>(a.c_str()));
  argv.push_back(nullptr);
  pid_t pid;
  const int rc = posix_spawn(&pid, path.c_str(), &fa, nullptr, argv.data(), environ);
  posix_spawn_file_actions_destroy(&fa);
  close(in[0]);
  // While the parent held this write end, the read below would never see end of file.
  close(out[1]);
  if (rc != 0) {
    close(in[1]);
    close(out[0]);
    return r;
  }
  // Feed the input while reading the output, so neither pipe can fill up.
  signal(SIGPIPE, SIG_IGN);
  size_t fed = 0;
  int infd = in[1];
  if (input.empty()) {
    close(infd);
    infd = -1;
  }
  char buf[4096];
  for (;;) {
    struct pollfd p[2] = {{out[0], POLLIN, 0}, {infd, POLLOUT, 0}};
    if (poll(p, infd >= 0 ? 2 : 1, -1) < 0) {
      if (errno == EINTR) continue;
      break;
    }
    if (infd >= 0 && (p[1].revents & (POLLOUT | POLLERR | POLLHUP))) {
      const ssize_t n = write(infd, input.data() + fed, input.size() - fed);
      if (n > 0) fed += static_cast<size_t>(n);
      // A failed write, such as EPIPE once the child has closed its input, drops the rest; output
      // is still collected.
      if (n <= 0 || fed == input.size()) {
        close(infd);
        infd = -1;
      }
    }
    if (p[0].revents & (POLLIN | POLLHUP | POLLERR)) {
      const ssize_t n = read(out[0], buf, sizeof buf);
      if (n <= 0) break;
      r.out.append(buf, static_cast<size_t>(n));
    }
  }
  if (infd >= 0) close(infd);
  close(out[0]);
  int st = 0;
  waitpid(pid, &st, 0);
  // Death by signal 9 gives 128 + 9 = 137.
  r.status = WIFEXITED(st) ? WEXITSTATUS(st) : 128 + WTERMSIG(st);
  return r;
}
