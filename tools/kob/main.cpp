// kob: the one-step driver.  Compiles (.KOB with koba), assembles (.ASM with
// kobasm) and links (the linker called directly with the C++ compiler
// driver's line, non-PIE, with the run-time library: link.cpp);
// `kob run` builds into a scratch directory under the user's cache and runs
// the program with the remaining arguments as its command tail; it leaves
// no .ASM file behind that was not there before.  koba checks the whole
// program in one run and writes its errors as FILE:LINE:COLUMN lines, which
// kob shows in place of koba's console report (-v shows everything as koba
// writes it).
#include <dirent.h>
#include <fcntl.h>
#include <poll.h>
#include <limits.h>
#include <signal.h>
#include <spawn.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "fastlink.h"
#include "link.h"
#include "runcache.h"
#include "filter.h"

#ifndef KOB_CXX
#define KOB_CXX "c++"
#endif
#ifndef KOB_LINK_FLAGS
#define KOB_LINK_FLAGS ""
#endif

extern char** environ;

namespace {

const char* kUsage =
    "usage: kob build [-v] [/X...] [-o OUT] FILE...    compile, assemble and link\n"
    "       kob run [-v] [/X...] FILE [ARGS...]        build into the cache and run it\n"
    "       kob run [-v] [/X...] FILE... -- [ARGS...]  the same for several files\n"
    "       kob paths                                  show the tools and library kob uses\n"
    "FILE is a .ASM file (assembled with kobasm), a .o object or .a library\n"
    "(linked), or else a source for koba (PROG means PROG.KOB).  /X are\n"
    "koba's switches (/B, /D, /I, /W, /2, /4 ...).\n"
    "OUT defaults to the first file's name without its extension, beside it.\n"
    "koba's errors and warnings are shown as FILE:LINE:COLUMN: error: TEXT [error N],\n"
    "all in one run (its prompts are answered \"go on\").  -v shows all koba writes:\n"
    "its banner, \" Including:\" lines and its own reports with their prompts.\n"
    "Documentation: docs/tour.md (the language), docs/codes.md (the routines of\n"
    "codes.kob), docs/console.md, graphics-programs.md, sound.md, files.md,\n"
    "printing.md; editors/ for VS Code and Vim.  Installed: share/doc/kob/.\n";

int usage(const std::string& why) {
  std::fprintf(stderr, "kob: %s\n%s", why.c_str(), kUsage);
  return 2;
}

bool exists(const std::string& p) {
  struct stat st;
  return stat(p.c_str(), &st) == 0 && S_ISREG(st.st_mode);
}
bool is_dir(const std::string& p) {
  struct stat st;
  return stat(p.c_str(), &st) == 0 && S_ISDIR(st.st_mode);
}

std::string dir_of(const std::string& p) {
  size_t s = p.find_last_of('/');
  if (s == std::string::npos) return ".";
  if (s == 0) return "/";
  return p.substr(0, s);
}
std::string base_of(const std::string& p) {
  size_t s = p.find_last_of('/');
  return s == std::string::npos ? p : p.substr(s + 1);
}
std::string upper(std::string s) {
  for (char& c : s)
    if (c >= 'a' && c <= 'z') c = static_cast<char>(c - 32);
  return s;
}
// Extension after the last '.' of the file name, upper case ("" if none).
std::string ext_of(const std::string& p) {
  std::string b = base_of(p);
  size_t d = b.find_last_of('.');
  return d == std::string::npos ? "" : upper(b.substr(d + 1));
}
// The name up to its first '.', as koba derives the .ASM name.
std::string stem_of(const std::string& p) {
  std::string b = base_of(p);
  size_t d = b.find('.');
  return d == std::string::npos ? b : b.substr(0, d);
}

std::string self_dir() {
  char buf[PATH_MAX];
  ssize_t n = readlink("/proc/self/exe", buf, sizeof buf - 1);
  if (n <= 0) return ".";
  buf[n] = 0;
  return dir_of(buf);
}

struct Tools {
  std::string koba, kobasm, lib, codes;
  std::vector<std::string> looked;  // where each was searched, for messages
};

std::string first_existing(const std::vector<std::string>& cands, std::vector<std::string>& looked) {
  for (const std::string& c : cands) {
    looked.push_back(c);
    if (exists(c)) {
      char buf[PATH_MAX];
      return realpath(c.c_str(), buf) ? std::string(buf) : c;
    }
  }
  return "";
}

// Installed layout (DIR/bin/kob beside koba and kobasm, DIR/lib/libkobart.a,
// DIR/share/koba/codes.kob) or the build tree (build/tools/kob/kob,
// build/compiler/koba, build/tools/kobasm/kobasm, build/runtime/libkobart.a,
// build/compiler/codes.kob).  KOB_KOBA, KOB_KOBASM and KOB_LIBKOBART name
// them explicitly.
Tools find_tools() {
  Tools t;
  std::string d = self_dir();
  std::string root = d + "/../..";
  auto pick = [&](const char* env, std::vector<std::string> cands) {
    if (const char* e = std::getenv(env); e && *e) cands.insert(cands.begin(), e);
    return first_existing(cands, t.looked);
  };
  t.koba = pick("KOB_KOBA", {d + "/koba", root + "/compiler/koba"});
  t.kobasm = pick("KOB_KOBASM", {d + "/kobasm", root + "/tools/kobasm/kobasm"});
  t.lib = pick("KOB_LIBKOBART", {d + "/../lib/libkobart.a", d + "/../lib64/libkobart.a",
                                 d + "/../lib/x86_64-linux-gnu/libkobart.a",
                                 root + "/runtime/libkobart.a"});
  std::vector<std::string> ignore;
  std::string kd = t.koba.empty() ? d : dir_of(t.koba);
  t.codes = first_existing({kd + "/codes.kob", kd + "/../share/koba/codes.kob"}, ignore);
  return t;
}

std::string describe_status(int status) {
  if (WIFEXITED(status)) return "exit status " + std::to_string(WEXITSTATUS(status));
  if (WIFSIGNALED(status)) {
    std::string s = "killed by signal " + std::to_string(WTERMSIG(status));
    if (const char* n = strsignal(WTERMSIG(status))) s += std::string(" (") + n + ")";
    return s;
  }
  return "ended abnormally";
}

// What a started program gets instead of kob's own: handles (-1 keeps
// kob's) and environment (null keeps kob's).
struct Redirect {
  int in_fd = -1, err_fd = -1;
  char** envp = nullptr;
};

// Starts a program with the standard handles inherited, except that
// `out_fd` (when >= 0) becomes its standard output, and those `redirect`
// names; `dir` is its working directory ("" = this one).  Interrupt and
// quit are set back to their defaults in the child even though kob ignores
// them while it waits.  Returns its process id, or -1 with `err` set when it
// cannot be started.
pid_t spawn(const std::vector<std::string>& args, const std::string& dir, int out_fd,
            std::string& err, const Redirect& redirect = {}) {
  std::vector<std::string> a = args;
  std::vector<char*> argv;
  for (std::string& s : a) argv.push_back(s.data());
  argv.push_back(nullptr);
  posix_spawn_file_actions_t fa;
  posix_spawn_file_actions_init(&fa);
  if (out_fd >= 0) posix_spawn_file_actions_adddup2(&fa, out_fd, 1);
  if (redirect.in_fd >= 0) posix_spawn_file_actions_adddup2(&fa, redirect.in_fd, 0);
  if (redirect.err_fd >= 0) posix_spawn_file_actions_adddup2(&fa, redirect.err_fd, 2);
  if (!dir.empty()) posix_spawn_file_actions_addchdir_np(&fa, dir.c_str());
  posix_spawnattr_t at;
  posix_spawnattr_init(&at);
  sigset_t def;
  sigemptyset(&def);
  sigaddset(&def, SIGINT);
  sigaddset(&def, SIGQUIT);
  posix_spawnattr_setsigdefault(&at, &def);
  posix_spawnattr_setflags(&at, POSIX_SPAWN_SETSIGDEF);
  pid_t pid = -1;
  int rc = posix_spawnp(&pid, argv[0], &fa, &at, argv.data(),
                        redirect.envp != nullptr ? redirect.envp : environ);
  posix_spawn_file_actions_destroy(&fa);
  posix_spawnattr_destroy(&at);
  if (rc != 0) {
    err = std::strerror(rc);
    return -1;
  }
  return pid;
}

// The wait status of a started program, or -1 with `err` set.
int wait_for(pid_t pid, std::string& err) {
  int status = 0;
  while (waitpid(pid, &status, 0) < 0) {
    if (errno != EINTR) {
      err = std::strerror(errno);
      return -1;
    }
  }
  return status;
}

// Runs a program with the standard handles inherited; returns the wait
// status, or -1 with `err` set when it cannot be started.
int run(const std::vector<std::string>& args, const std::string& dir, std::string& err) {
  pid_t pid = spawn(args, dir, -1, err);
  return pid < 0 ? -1 : wait_for(pid, err);
}

// Writes all of a block to a handle; a handle that takes no more (a closed
// pipe) loses the rest.
void write_all(int fd, const char* p, size_t n) {
  while (n > 0) {
    ssize_t w = ::write(fd, p, n);
    if (w < 0 && errno == EINTR) continue;
    if (w <= 0) return;
    p += w;
    n -= static_cast<size_t>(w);
  }
}

// kob's environment with KOB_DIAGNOSTICS=gcc, which makes koba write each
// report also as one FILE:LINE:COLUMN line on its standard error.
std::vector<std::string> koba_environment() {
  std::vector<std::string> env;
  for (char** e = environ; *e != nullptr; ++e)
    if (std::strncmp(*e, "KOB_DIAGNOSTICS=", 16) != 0) env.push_back(*e);
  env.push_back("KOB_DIAGNOSTICS=gcc");
  return env;
}

// Takes koba's diagnostics lines as they come, writes each complete one to
// kob's standard error with its file name put right for kob's folder, and
// counts the errors.
struct DiagnosticLines {
  std::string dir, partial;
  int errors = 0, lines = 0;
  void take(const char* p, size_t n) {
    partial.append(p, n);
    for (size_t nl; (nl = partial.find('\n')) != std::string::npos; partial.erase(0, nl + 1))
      emit(partial.substr(0, nl));
  }
  void finish() {
    if (!partial.empty()) emit(partial);
    partial.clear();
  }
  void emit(const std::string& line) {
    std::string placed = kobtool::place_diagnostic(line, dir) + "\n";
    write_all(2, placed.data(), placed.size());
    ++lines;
    if (kobtool::is_error_line(line)) ++errors;
  }
};

// Runs koba so that it checks the whole program in one run: its standard
// input is empty, and the end of input answers every prompt with "go on";
// KOB_DIAGNOSTICS=gcc makes it write each report also as a FILE:LINE:COLUMN
// line on its standard error, which goes to kob's standard error as it
// comes.  Its console output is held back: when it held more than the
// banner and the " Including:" lines and there was no diagnostics line to
// say it better, or when `verbose`, it is shown; `held` gets what is held
// back, for the caller to show if koba failed without a diagnostics line.
// Returns the wait status, or -1 with `err` set.
int run_koba(const std::vector<std::string>& args, const std::string& dir, bool verbose,
             std::string& err, std::string& held, DiagnosticLines& diag) {
  held.clear();
  std::fflush(stdout);
  std::vector<std::string> env = koba_environment();
  std::vector<char*> envp;
  for (std::string& e : env) envp.push_back(e.data());
  envp.push_back(nullptr);
  int out[2], errp[2];
  if (pipe2(out, O_CLOEXEC) != 0) {
    err = std::strerror(errno);
    return -1;
  }
  if (pipe2(errp, O_CLOEXEC) != 0) {
    err = std::strerror(errno);
    close(out[0]);
    close(out[1]);
    return -1;
  }
  // An empty input: a pipe whose other end is closed at once, so koba's
  // reads meet the end of input whatever /dev/null is.
  int in[2] = {-1, -1};
  if (pipe2(in, O_CLOEXEC) == 0) close(in[1]);
  int null_in = in[0];
  Redirect r;
  r.in_fd = null_in;
  r.err_fd = errp[1];
  r.envp = envp.data();
  pid_t pid = spawn(args, dir, out[1], err, r);
  close(out[1]);
  close(errp[1]);
  if (null_in >= 0) close(null_in);
  if (pid < 0) {
    close(out[0]);
    close(errp[0]);
    return -1;
  }
  pollfd fds[2] = {{out[0], POLLIN, 0}, {errp[0], POLLIN, 0}};
  int open_count = 2;
  char buf[4096];
  while (open_count > 0) {
    if (poll(fds, 2, -1) < 0) {
      if (errno == EINTR) continue;
      break;
    }
    for (pollfd& f : fds) {
      if (f.fd < 0 || f.revents == 0) continue;
      ssize_t n = read(f.fd, buf, sizeof buf);
      if (n < 0 && errno == EINTR) continue;
      if (n <= 0) {
        close(f.fd);
        f.fd = -1;
        --open_count;
      } else if (&f == &fds[1]) {
        diag.take(buf, static_cast<size_t>(n));
      } else if (verbose) {
        write_all(1, buf, static_cast<size_t>(n));
      } else {
        held.append(buf, static_cast<size_t>(n));
      }
    }
  }
  for (pollfd& f : fds)
    if (f.fd >= 0) close(f.fd);
  diag.finish();
  int st = wait_for(pid, err);
  if (!verbose && diag.lines == 0 && !kobtool::only_chatter(held)) {
    write_all(1, held.data(), held.size());
    held.clear();
  }
  return st;
}

bool remove_tree(const std::string& path) {
  DIR* d = opendir(path.c_str());
  if (!d) return unlink(path.c_str()) == 0;
  while (dirent* e = readdir(d)) {
    std::string n = e->d_name;
    if (n == "." || n == "..") continue;
    std::string p = path + "/" + n;
    if (is_dir(p))
      remove_tree(p);
    else
      unlink(p.c_str());
  }
  closedir(d);
  return rmdir(path.c_str()) == 0;
}

bool make_dirs(const std::string& p) {
  if (p.empty() || is_dir(p)) return true;
  if (!make_dirs(dir_of(p))) return false;
  return mkdir(p.c_str(), 0700) == 0 || errno == EEXIST;
}

std::string cache_root() {
  if (const char* x = std::getenv("XDG_CACHE_HOME"); x && *x == '/') return std::string(x) + "/kob";
  if (const char* h = std::getenv("HOME"); h && *h == '/') return std::string(h) + "/.cache/kob";
  return "/tmp/kob-" + std::to_string(getuid());
}

std::string make_scratch(const std::string& root) {
  for (const std::string& base : {root, std::string("/tmp")}) {
    if (!make_dirs(base)) continue;
    std::string tmpl = base + "/build-XXXXXX";
    if (mkdtemp(tmpl.data())) return tmpl;
  }
  return "";
}

// A source name koba can take as its command tail: koba treats every '/' as
// a switch and stops the name at a blank, a control character, ',' or any
// character above '~'.
bool koba_safe(const std::string& name, std::string& why) {
  if (name.empty() || name[0] == '.') {
    why = "a name that starts with '.' would give koba the assembly name \".ASM\"";
    return false;
  }
  for (unsigned char c : name) {
    if (c <= ' ' || c == ',' || c > '~' || c == '/') {
      why = "koba cannot take a file name containing blanks, ',', '/' or non-ASCII characters";
      return false;
    }
  }
  return true;
}

struct Build {
  Tools tools;
  std::vector<std::string> switches;  // koba's own switches ("/B")
  std::string scratch;  // where objects go
  bool tidy = false;    // remove the .ASM files koba wrote (kob run)
  bool verbose = false;  // show koba's chatter (-v)
  std::vector<std::string> made;  // .ASM files that did not exist before
  // Whether the program may be kept for later runs: each compile showed
  // nothing but koba's chatter, whose " Including:" lines name `includes`.
  bool keepable = true;
  std::vector<std::string> includes;
};

bool stage_fail(const char* stage, const std::string& what) {
  std::fprintf(stderr, "kob: %s failed: %s\n", stage, what.c_str());
  return false;
}

// The file a name given on the command line stands for.  PROG means
// PROG.KOB (or PROG.kob), as for koba, even when a file PROG exists too (the
// program an earlier build made); a file without an extension cannot be a
// source at all, since koba would read PROG.KOB in its place.  Returns ""
// with `why` set for such a file.
std::string resolve_input(const std::string& given, std::string& why) {
  if (!ext_of(given).empty()) return given;
  std::string file;
  for (const char* e : {".KOB", ".kob"})
    if (exists(given + e)) file = given + e;
  if (!file.empty()) return file;
  if (exists(given)) {
    why = given + " has no extension, and koba would read " + given +
          ".KOB in its place: name the source " + given + ".kob";
    return "";
  }
  return given;
}

// A name for a file that no program reads as an option: "./-x.ASM".
std::string not_an_option(const std::string& path) {
  return !path.empty() && path[0] == '-' ? "./" + path : path;
}

// True when both names exist and are the same file (by any path).
bool same_file(const std::string& a, const std::string& b) {
  struct stat sa, sb;
  return stat(a.c_str(), &sa) == 0 && stat(b.c_str(), &sb) == 0 && sa.st_dev == sb.st_dev &&
         sa.st_ino == sb.st_ino;
}

// Produces an object for one input file; returns its path in `obj`.
bool object_for(Build& b, const std::string& given, size_t index, std::string& obj) {
  std::string why;
  std::string file = resolve_input(given, why);
  if (file.empty()) return stage_fail("compile", why);
  std::string ext = ext_of(file);
  // .ASM is assembled, .o and .a are linked, anything else is a source for
  // koba (which takes any extension, PROG.SRC as typed).
  bool compile = ext != "ASM" && ext != "O" && ext != "A";
  if (!exists(file)) {
    const char* stage = compile ? "compile" : ext == "ASM" ? "assemble" : "link";
    return stage_fail(stage, "cannot open " + file + ": " +
                                 (is_dir(file) ? std::string("is a directory") : std::strerror(ENOENT)));
  }
  std::string asm_file = file;
  std::string err;
  if (compile) {
    if (b.tools.koba.empty())
      return stage_fail("compile", "koba not found (set KOB_KOBA, or build/install it beside kob)");
    std::string dir = dir_of(file), name = base_of(file), why;
    if (!koba_safe(name, why)) return stage_fail("compile", file + ": " + why);
    std::string koba = b.tools.koba;
    if (koba[0] != '/') {
      char cwd[PATH_MAX];
      if (getcwd(cwd, sizeof cwd)) koba = std::string(cwd) + "/" + koba;
    }
    asm_file = not_an_option((dir == "." ? "" : dir + "/") + stem_of(file) + ".ASM");
    if (b.tidy && !exists(asm_file)) b.made.push_back(asm_file);
    std::vector<std::string> cmd = {koba};
    cmd.insert(cmd.end(), b.switches.begin(), b.switches.end());
    cmd.push_back(name);
    std::string held;
    DiagnosticLines diag;
    diag.dir = dir;
    int st = run_koba(cmd, dir, b.verbose, err, held, diag);
    // A failing compile shows the chatter held back too: it may tell why,
    // unless the diagnostics lines have said it.
    auto failed = [&held, &diag](const std::string& what) {
      if (diag.lines == 0) write_all(1, held.data(), held.size());
      return stage_fail("compile", what);
    };
    if (st < 0) return failed("cannot start " + koba + ": " + err);
    if (!WIFEXITED(st) || WEXITSTATUS(st) != 0) {
      std::string what = "koba " + describe_status(st) + " for " + file;
      if (WIFEXITED(st) && WEXITSTATUS(st) == 1 && diag.errors > 0)
        what += " (" + std::to_string(diag.errors) + (diag.errors == 1 ? " error" : " errors") +
                "; -v shows koba's own report)";
      else if (WIFEXITED(st) && WEXITSTATUS(st) == 1)
        what += " (errors in the program)";
      if (WIFEXITED(st) && WEXITSTATUS(st) == 3) what += " (a file could not be opened or created)";
      if (WIFEXITED(st) && WEXITSTATUS(st) == 127) what += " (could not run koba in " + dir + ")";
      return failed(what);
    }
    if (!exists(asm_file)) return failed("koba wrote no " + asm_file);
    // What this compile read, for keeping the program (kob run).  Only a
    // compile that showed nothing but chatter qualifies, so a kept program
    // never hides a warning.
    char cwd[PATH_MAX];
    const std::string absdir =
        dir[0] == '/' ? dir : std::string(getcwd(cwd, sizeof cwd) ? cwd : ".") + "/" + dir;
    const std::string kd = dir_of(b.tools.koba);
    if (b.verbose || held.empty() ||
        !kob::included_files(held, absdir, {kd, kd + "/../share/koba"}, b.includes))
      b.keepable = false;
  } else if (ext != "ASM") {
    obj = file;
    return true;
  }
  if (b.tools.kobasm.empty())
    return stage_fail("assemble", "kobasm not found (set KOB_KOBASM, or build/install it beside kob)");
  obj = b.scratch + "/" + std::to_string(index) + "-" + stem_of(file) + ".o";
  int st = run({b.tools.kobasm, not_an_option(asm_file), "-o", obj}, "", err);
  if (st < 0) return stage_fail("assemble", "cannot start " + b.tools.kobasm + ": " + err);
  if (!WIFEXITED(st) || WEXITSTATUS(st) != 0)
    return stage_fail("assemble", "kobasm " + describe_status(st) + " for " + asm_file);
  return true;
}

bool link(Build& b, const std::vector<std::string>& objs, const std::string& out) {
  if (b.tools.lib.empty())
    return stage_fail("link", "libkobart.a not found (set KOB_LIBKOBART, or build/install it)");
  const char* cxx = std::getenv("KOB_CXX");
  kob::LinkSetup s{cxx && *cxx ? cxx : KOB_CXX, KOB_LINK_FLAGS, b.tools.lib, cache_root()};
  std::vector<std::string> names;
  for (const std::string& o : objs) names.push_back(not_an_option(o));
  // The linker itself, with the driver's line kept from an earlier build;
  // the driver when that line cannot be had.
  std::vector<std::string> args;
  std::string why, tmpl;
  make_dirs(s.cache);
  if (!kob::link_command(s, names, out, args, tmpl, why))
    args = kob::driver_command(s, names, out);
  else if (!tmpl.empty() && kob::quick_link(tmpl, names, out, why))
    return true;  // kobasm's objects alone, put into the template
  std::string err;
  int st = run(args, "", err);
  if (st < 0) return stage_fail("link", "cannot start " + args[0] + ": " + err);
  if (!WIFEXITED(st) || WEXITSTATUS(st) != 0)
    return stage_fail("link", args[0] + " " + describe_status(st) + " linking " + out);
  return true;
}

bool build(Build& b, const std::vector<std::string>& files, const std::string& out) {
  std::vector<std::string> objs;
  bool ok = true;
  // Every file is compiled even after one failed, so that one run shows
  // the mistakes of the whole program; nothing is linked then.
  for (size_t i = 0; i < files.size(); ++i) {
    std::string obj;
    ok = object_for(b, files[i], i, obj) && ok;
    objs.push_back(obj);
  }
  for (const std::string& f : b.made) unlink(f.c_str());
  return ok && link(b, objs, out);
}

// A compiler switch: '/' and one character, handed to koba.
bool is_switch(const std::string& a) { return a.size() == 2 && a[0] == '/' && a[1] > ' '; }

// /A sends the assembly text to the console and leaves the .ASM file empty:
// there would be nothing to assemble.
bool refuse_switches(const std::vector<std::string>& switches) {
  for (const std::string& s : switches) {
    if (s[1] == 'A' || s[1] == 'a') {
      std::fprintf(stderr,
                   "kob: %s writes the assembly text to the console instead of the .ASM file, "
                   "so there is nothing to build; run koba %s FILE to see the text\n",
                   s.c_str(), s.c_str());
      return true;
    }
  }
  return false;
}

// Names before "--" in `kob run A B -- ARGS`: anything with an extension
// (koba takes a source of any extension, as PROG.SRC).
bool is_source(const std::string& a) { return !ext_of(a).empty(); }

int cmd_build(std::vector<std::string> args) {
  std::string out;
  bool verbose = false;
  std::vector<std::string> files, switches;
  for (size_t i = 0; i < args.size(); ++i) {
    if (is_switch(args[i])) {
      switches.push_back(args[i]);
    } else if (args[i] == "-v") {
      verbose = true;
    } else if (args[i] == "-o") {
      if (i + 1 >= args.size()) return usage("-o needs a file name");
      out = args[++i];
    } else if (args[i].size() > 1 && args[i][0] == '-') {
      return usage("unknown option " + args[i]);
    } else {
      files.push_back(args[i]);
    }
  }
  if (files.empty()) return usage("build needs at least one file");
  if (refuse_switches(switches)) return 2;
  const bool named = !out.empty();
  if (!named) {
    std::string d = dir_of(files[0]);
    out = (d == "." ? "" : d + "/") + stem_of(files[0]);
    if (ext_of(files[0]).empty()) out += ".out";  // never overwrite the input
  }
  // The program must not replace one of the files it is built from.
  for (const std::string& f : files) {
    std::string why, file = resolve_input(f, why);
    if (!file.empty() && (file == out || same_file(file, out)))
      return usage((named ? "-o " : "the default output ") + out + " names the input " + file +
                   ", which the program would replace");
  }
  Build b;
  b.switches = switches;
  b.verbose = verbose;
  b.tools = find_tools();
  b.scratch = make_scratch(cache_root());
  if (b.scratch.empty()) return stage_fail("build", "cannot create a scratch directory"), 1;
  bool ok = build(b, files, out);
  remove_tree(b.scratch);
  return ok ? 0 : 1;
}

int cmd_run(std::vector<std::string> args) {
  std::vector<std::string> switches, files, prog_args;
  bool verbose = false;
  size_t i = 0;
  for (; i < args.size() && (is_switch(args[i]) || args[i] == "-v"); ++i) {
    if (args[i] == "-v")
      verbose = true;
    else
      switches.push_back(args[i]);
  }
  // Several files: FILE FILE ... -- ARGS (every name before "--" a .KOB,
  // .ASM or .o file); otherwise the first name is the file and all the rest
  // are the program's arguments.
  size_t dd = i;
  while (dd < args.size() && args[dd] != "--" && is_source(args[dd])) ++dd;
  if (dd < args.size() && args[dd] == "--" && dd > i) {
    files.assign(args.begin() + static_cast<long>(i), args.begin() + static_cast<long>(dd));
    prog_args.assign(args.begin() + static_cast<long>(dd) + 1, args.end());
  } else if (i < args.size()) {
    files.push_back(args[i]);
    prog_args.assign(args.begin() + static_cast<long>(i) + 1, args.end());
  }
  if (files.empty()) return usage("run needs a file");
  if (files[0].size() > 1 && files[0][0] == '-') return usage("unknown option " + files[0]);
  if (refuse_switches(switches)) return 2;
  Build b;
  b.tidy = true;
  b.switches = switches;
  b.verbose = verbose;
  b.tools = find_tools();
  // A program built before from the same sources, includes, switches and
  // tools is run again as it is.
  kob::RunKey key;
  for (const std::string& f : files) {
    std::string why, file = resolve_input(f, why);
    key.inputs.push_back(file.empty() ? f : file);
  }
  key.switches = switches;
  key.tools = {b.tools.koba, b.tools.kobasm, b.tools.lib, "/proc/self/exe"};
  make_dirs(cache_root());
  kob::RunCache kept(cache_root(), key);
  std::string exe = verbose ? "" : kept.lookup();
  if (exe.empty()) {
    b.scratch = make_scratch(cache_root());
    if (b.scratch.empty()) return stage_fail("run", "cannot create a scratch directory"), 1;
    exe = b.scratch + "/" + stem_of(files[0]);
    kept.snapshot();
    if (!build(b, files, exe)) {
      remove_tree(b.scratch);
      return 1;
    }
    if (b.keepable) {
      const std::string k = kept.keep(exe, b.includes);
      if (!k.empty()) exe = k;
    }
  }
  std::vector<std::string> argv = {exe};
  argv.insert(argv.end(), prog_args.begin(), prog_args.end());
  std::string err;
  // The program owns the terminal while it runs; kob only waits.
  signal(SIGINT, SIG_IGN);
  signal(SIGQUIT, SIG_IGN);
  int st = run(argv, "", err);
  if (!b.scratch.empty()) remove_tree(b.scratch);
  if (st < 0) return stage_fail("run", "cannot start " + exe + ": " + err), 1;
  if (WIFEXITED(st)) return WEXITSTATUS(st);
  if (WIFSIGNALED(st)) {
    std::fprintf(stderr, "kob: run: the program was %s\n", describe_status(st).c_str());
    return 128 + WTERMSIG(st);
  }
  return 1;
}

int cmd_paths() {
  Tools t = find_tools();
  auto show = [](const char* what, const std::string& p) {
    std::printf("%-12s %s\n", what, p.empty() ? "(not found)" : p.c_str());
  };
  show("koba", t.koba);
  show("kobasm", t.kobasm);
  show("libkobart", t.lib);
  show("codes.kob", t.codes);
  show("linker", kob::linker_program());
  show("cache", cache_root());
  return t.kobasm.empty() || t.lib.empty() ? 1 : 0;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc < 2) return usage("no command");
  std::string cmd = argv[1];
  std::vector<std::string> rest(argv + 2, argv + argc);
  if (cmd == "build") return cmd_build(rest);
  if (cmd == "run") return cmd_run(rest);
  if (cmd == "paths") return cmd_paths();
  if (cmd == "-h" || cmd == "--help" || cmd == "help") {
    std::fputs(kUsage, stdout);
    return 0;
  }
  return usage("unknown command '" + cmd + "'");
}
