// Helpers of the sound and player tests: scratch folders, files, and
// running a program with its own argument vector (argv[0] included) and
// environment changes, its output and error output captured.
#pragma once

#include <fcntl.h>
#include <spawn.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

extern char** environ;

namespace sndtest {

inline std::string read_file(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  std::ostringstream ss;
  ss << in.rdbuf();
  return ss.str();
}

inline void write_file(const std::string& path, const std::string& data) {
  std::ofstream out(path, std::ios::binary | std::ios::trunc);
  out << data;
}

inline bool exists(const std::string& path) { return access(path.c_str(), F_OK) == 0; }

// A shell script with the given body, made executable.
inline std::string script(const std::string& path, const std::string& body) {
  write_file(path, "#!/bin/sh\n" + body + "\n");
  chmod(path.c_str(), 0755);
  return path;
}

// A fresh folder, removed with everything in it when the object goes.
class Scratch {
 public:
  explicit Scratch(const std::string& tag) {
    const char* t = std::getenv("TMPDIR");
    std::string tmpl = std::string(t != nullptr && *t != 0 ? t : "/tmp") + "/kob" + tag + ".XXXXXX";
    if (mkdtemp(tmpl.data()) != nullptr) dir_ = tmpl;
  }
  ~Scratch() {
    if (!dir_.empty()) std::system(("rm -rf '" + dir_ + "'").c_str());
  }
  Scratch(const Scratch&) = delete;
  Scratch& operator=(const Scratch&) = delete;
  const std::string& dir() const { return dir_; }
  std::string operator/(const std::string& name) const { return dir_ + "/" + name; }

 private:
  std::string dir_;
};

struct Result {
  int status = -1;  // exit status, or 128 + signal
  std::string out, err;
};

// Runs `exe` with the argument vector `argv` (argv[0] as given); `env`
// entries "NAME=value" replace or add variables, "NAME" alone removes one;
// `dir` is the working folder ("" = this one).
inline Result run(const std::string& exe, const std::vector<std::string>& argv,
                  const std::vector<std::string>& env = {}, const std::string& dir = "",
                  const std::string& input = "") {
  Result r;
  Scratch io("io");
  const std::string in = io / "in", out = io / "out", err = io / "err";
  write_file(in, input);
  posix_spawn_file_actions_t fa;
  posix_spawn_file_actions_init(&fa);
  posix_spawn_file_actions_addopen(&fa, 0, in.c_str(), O_RDONLY, 0);
  posix_spawn_file_actions_addopen(&fa, 1, out.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
  posix_spawn_file_actions_addopen(&fa, 2, err.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
  if (!dir.empty()) posix_spawn_file_actions_addchdir_np(&fa, dir.c_str());
  std::vector<std::string> a = argv;
  std::vector<char*> args;
  for (std::string& s : a) args.push_back(s.data());
  args.push_back(nullptr);
  std::vector<std::string> e;
  for (char** p = environ; *p != nullptr; ++p) {
    const std::string var = *p;
    const std::string name = var.substr(0, var.find('='));
    bool replaced = false;
    for (const std::string& x : env) replaced = replaced || x.substr(0, x.find('=')) == name;
    if (!replaced) e.push_back(var);
  }
  for (const std::string& x : env)
    if (x.find('=') != std::string::npos) e.push_back(x);
  std::vector<char*> envp;
  for (std::string& s : e) envp.push_back(s.data());
  envp.push_back(nullptr);
  pid_t pid;
  const int rc = posix_spawn(&pid, exe.c_str(), &fa, nullptr, args.data(), envp.data());
  posix_spawn_file_actions_destroy(&fa);
  if (rc == 0) {
    int st = 0;
    while (waitpid(pid, &st, 0) < 0 && errno == EINTR) {
    }
    r.status = WIFEXITED(st) ? WEXITSTATUS(st) : 128 + WTERMSIG(st);
  } else {
    r.err = "cannot start " + exe;
  }
  r.out += read_file(out);
  r.err += read_file(err);
  return r;
}

}  // namespace sndtest
