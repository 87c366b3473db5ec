// Linking without the compiler driver in the way.
//
// The driver (g++) only works out a command line and runs collect2, which
// runs ld; with ld.bfd a small program takes a fifth of a second.  kob asks
// the driver once for that line (-###), keeps it in its cache as a recipe,
// and from then on runs the linker (ld.gold by default, KOB_LD to choose)
// with it directly.  The run-time library is pre-linked once, with the few
// pieces of the C++ library it needs (operator new, the unwinder), into one
// object whose sections are merged: the linker then reads one object and
// the C library, not an archive, the C++ library's thousands of symbols and
// two thousand small sections.  Programs stay self-contained; they no
// longer need libstdc++ at run time either.  A sanitizer build links its
// run-time library unchanged (the sanitizers replace operator new).
#include "link.h"

#include "fastlink.h"

#include <fcntl.h>
#include <spawn.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string_view>

extern char** environ;

namespace kob {
namespace {

// Bumped when the recipe's form or the way it is made changes.
constexpr const char* kRecipeVersion = "kob link recipe 3";
constexpr const char* kOut = "/@KOB_OUT@";
constexpr const char* kObj = "/@KOB_OBJECTS@.o";
// Every file a recipe's directory may hold.
const std::vector<std::string> kRecipeFiles = {"recipe",   "kobart.o",  "prelink.ld", "template",
                                               "template.new", "no-template", "anchor.s", "anchor.o"};

uint64_t fnv(std::string_view s) {
  uint64_t h = 1469598103934665603ull;
  for (char c : s) h = (h ^ static_cast<uint8_t>(c)) * 1099511628211ull;
  return h;
}

std::string hex(uint64_t v) {
  char buf[17];
  std::snprintf(buf, sizeof buf, "%016llx", static_cast<unsigned long long>(v));
  return buf;
}

// A file's identity: a newer or replaced file makes a recipe stale.
std::string file_id(const std::string& path) {
  struct stat st;
  if (stat(path.c_str(), &st) != 0) return "";
  return path + "\t" + std::to_string(st.st_size) + "\t" + std::to_string(st.st_ino) + "\t" +
         std::to_string(st.st_mtim.tv_sec) + "." + std::to_string(st.st_mtim.tv_nsec);
}

bool read_all(const std::string& path, std::string& data) {
  FILE* f = std::fopen(path.c_str(), "rb");
  if (!f) return false;
  data.clear();
  char buf[8192];
  size_t n;
  while ((n = std::fread(buf, 1, sizeof buf, f)) > 0) data.append(buf, n);
  const bool ok = !std::ferror(f);
  std::fclose(f);
  return ok;
}

bool write_all(const std::string& path, const std::string& data) {
  const int fd = open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
  if (fd < 0) return false;
  bool ok = true;
  for (size_t done = 0; ok && done < data.size();) {
    const ssize_t w = write(fd, data.data() + done, data.size() - done);
    if (w < 0 && errno == EINTR) continue;
    ok = w > 0;
    if (ok) done += static_cast<size_t>(w);
  }
  return close(fd) == 0 && ok;
}

void remove_dir(const std::string& dir, const std::vector<std::string>& files) {
  for (const std::string& f : files) unlink((dir + "/" + f).c_str());
  rmdir(dir.c_str());
}

// Runs a program with its standard output and error collected; the wait
// status, or -1 when it cannot be started.
int capture(const std::vector<std::string>& args, std::string& out) {
  int fds[2];
  if (pipe2(fds, O_CLOEXEC) != 0) return -1;
  posix_spawn_file_actions_t fa;
  posix_spawn_file_actions_init(&fa);
  posix_spawn_file_actions_adddup2(&fa, fds[1], 1);
  posix_spawn_file_actions_adddup2(&fa, fds[1], 2);
  posix_spawn_file_actions_addopen(&fa, 0, "/dev/null", O_RDONLY, 0);
  std::vector<std::string> a = args;
  std::vector<char*> argv;
  for (std::string& s : a) argv.push_back(s.data());
  argv.push_back(nullptr);
  pid_t pid;
  const int rc = posix_spawnp(&pid, argv[0], &fa, nullptr, argv.data(), environ);
  posix_spawn_file_actions_destroy(&fa);
  close(fds[1]);
  if (rc != 0) {
    close(fds[0]);
    return -1;
  }
  out.clear();
  char buf[4096];
  for (;;) {
    const ssize_t n = read(fds[0], buf, sizeof buf);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) break;
    out.append(buf, static_cast<size_t>(n));
  }
  close(fds[0]);
  int status = 0;
  while (waitpid(pid, &status, 0) < 0)
    if (errno != EINTR) return -1;
  return status;
}

bool succeeded(int status) { return status >= 0 && WIFEXITED(status) && WEXITSTATUS(status) == 0; }

bool on_path(const std::string& name) {
  const char* p = std::getenv("PATH");
  std::string path = p && *p ? p : "/usr/bin:/bin";
  for (size_t b = 0; b <= path.size();) {
    size_t e = path.find(':', b);
    if (e == std::string::npos) e = path.size();
    const std::string dir = e > b ? path.substr(b, e - b) : ".";
    if (access((dir + "/" + name).c_str(), X_OK) == 0) return true;
    b = e + 1;
  }
  return false;
}

// The arguments of a command as the driver shows it with -###: separated
// by blanks, those with special characters in double quotes (with \" and
// \\ inside).
std::vector<std::string> split_command(std::string_view line) {
  std::vector<std::string> args;
  size_t i = 0;
  while (i < line.size()) {
    while (i < line.size() && (line[i] == ' ' || line[i] == '\t')) ++i;
    if (i >= line.size()) break;
    std::string a;
    if (line[i] == '"') {
      for (++i; i < line.size() && line[i] != '"'; ++i) {
        if (line[i] == '\\' && i + 1 < line.size()) ++i;
        a += line[i];
      }
      ++i;
    } else {
      while (i < line.size() && line[i] != ' ' && line[i] != '\t') a += line[i++];
    }
    args.push_back(a);
  }
  return args;
}

std::vector<std::string> split_flags(const std::string& flags) {
  std::vector<std::string> v;
  for (size_t p = 0; p < flags.size();) {
    size_t e = flags.find(' ', p);
    if (e == std::string::npos) e = flags.size();
    if (e > p) v.push_back(flags.substr(p, e - p));
    p = e + 1;
  }
  return v;
}

// The driver's arguments for a program linked from `objs`.
std::vector<std::string> driver_args(const LinkSetup& s, const std::vector<std::string>& objs,
                                     const std::string& out) {
  std::vector<std::string> args = {s.cxx, "-no-pie", "-o", out};
  args.insert(args.end(), objs.begin(), objs.end());
  args.push_back(s.lib);
  for (const std::string& f : split_flags(s.flags)) args.push_back(f);
  for (const char* l : {"-ldl", "-lpthread", "-lm"}) args.push_back(l);
  return args;
}

// The linker's arguments the driver would give, with placeholders for the
// output and the objects; the LTO plugin (never needed: no object here has
// LTO code) and the driver's own choice of linker are left out.
bool probe(const LinkSetup& s, std::vector<std::string>& recipe, std::string& why) {
  std::vector<std::string> args = driver_args(s, {kObj}, kOut);
  args.insert(args.begin() + 1, "-###");
  std::string out;
  const int st = capture(args, out);
  if (!succeeded(st)) {
    why = "cannot ask " + s.cxx + " for its link line";
    return false;
  }
  std::string line;
  for (size_t b = 0; b < out.size();) {
    size_t e = out.find('\n', b);
    if (e == std::string::npos) e = out.size();
    const std::string l = out.substr(b, e - b);
    if (l.find(kObj) != std::string::npos && l.find("COLLECT_GCC") == std::string::npos) line = l;
    b = e + 1;
  }
  std::vector<std::string> a = split_command(line);
  if (a.size() < 2) {
    why = "no link line from " + s.cxx;
    return false;
  }
  recipe.clear();
  for (size_t i = 1; i < a.size(); ++i) {
    if (a[i] == "-plugin") {
      ++i;
      continue;
    }
    if (a[i].rfind("-plugin-opt=", 0) == 0 || a[i].rfind("-fuse-ld=", 0) == 0) continue;
    if (a[i].find('\n') != std::string::npos) {
      why = "a link argument holds a line end";
      return false;
    }
    recipe.push_back(a[i]);
  }
  bool has_out = false, has_obj = false;
  for (const std::string& r : recipe) {
    has_out = has_out || r == kOut;
    has_obj = has_obj || r == kObj;
  }
  if (!has_out || !has_obj) {
    why = "an unexpected link line from " + s.cxx;
    return false;
  }
  return true;
}

// The run-time library and what it needs of the C++ library in one object
// with merged sections.  Groups (COMDAT) are resolved here, once: nothing
// else in a program defines C++ code.
const char* kPrelinkScript =
    "SECTIONS {\n"
    "  .text 0 : { *(.text .text.* .gnu.linkonce.t.*) }\n"
    "  .rodata 0 : { *(.rodata .rodata.* .gnu.linkonce.r.*) }\n"
    "  .data.rel.ro 0 : { *(.data.rel.ro.local* .data.rel.ro .data.rel.ro.*) }\n"
    "  .data 0 : { *(.data .data.* .gnu.linkonce.d.*) }\n"
    "  .bss 0 : { *(.bss .bss.* .gnu.linkonce.b.* COMMON) }\n"
    "  .tdata 0 : { *(.tdata .tdata.*) }\n"
    "  .tbss 0 : { *(.tbss .tbss.*) }\n"
    "  .gcc_except_table 0 : { *(.gcc_except_table .gcc_except_table.*) }\n"
    "}\n";

bool prelink(const LinkSetup& s, const std::string& dir, std::vector<std::string>& sources) {
  std::vector<std::string> archives;
  for (const char* name : {"libstdc++.a", "libgcc_eh.a", "libgcc.a"}) {
    std::string out;
    if (!succeeded(capture({s.cxx, std::string("-print-file-name=") + name}, out))) return false;
    while (!out.empty() && (out.back() == '\n' || out.back() == '\r')) out.pop_back();
    if (out.empty() || out[0] != '/' || file_id(out).empty()) return false;
    archives.push_back(out);
    sources.push_back(out);
  }
  if (!write_all(dir + "/prelink.ld", kPrelinkScript)) return false;
  std::vector<std::string> args = {on_path("ld.bfd") ? "ld.bfd" : "ld", "-r", "-S",
                                   "--force-group-allocation", "-T", dir + "/prelink.ld",
                                   "-o", dir + "/kobart.o", "--whole-archive", s.lib,
                                   "--no-whole-archive"};
  args.insert(args.end(), archives.begin(), archives.end());
  std::string out;
  return succeeded(capture(args, out));
}

// True for a linker script in the place of a library that names further
// libraries by -l (libgcc_s.so does: -lgcc), which the linker looks for in
// the -L directories.
bool script_needs_dirs(const std::string& path) {
  char text[4096];
  FILE* f = std::fopen(path.c_str(), "rb");
  if (f == nullptr) return false;
  const size_t n = std::fread(text, 1, sizeof text, f);
  std::fclose(f);
  const std::string_view t(text, n);
  if (t.substr(0, 4) == "\x7f" "ELF" || t.substr(0, 8) == "!<arch>\n") return false;
  return t.find("-l") != std::string_view::npos;
}

// Each -lNAME replaced by the file the linker would find for it (the shared
// library, else the archive, in the -L directories in order), so that the
// linker need not list those directories, some of which hold thousands of
// files.  The -L options go too when nothing is left to search for.
void resolve_libraries(std::vector<std::string>& recipe, std::vector<std::string>& sources) {
  std::vector<std::string> dirs;
  for (const std::string& a : recipe)
    if (a.rfind("-L", 0) == 0 && a.size() > 2) dirs.push_back(a.substr(2));
  bool static_only = false, unresolved = false;
  for (std::string& a : recipe) {
    if (a == "-Bstatic" || a == "-static" || a == "-dn" || a == "-non_shared") static_only = true;
    if (a == "-Bdynamic" || a == "-dy" || a == "-call_shared") static_only = false;
    if (a.rfind("-l", 0) != 0 || a.size() <= 2 || a[2] == ':') continue;
    std::string found;
    for (const std::string& d : dirs) {
      for (const char* ext : {".so", ".a"}) {
        if (static_only && std::string(ext) == ".so") continue;
        const std::string p = d + "/lib" + a.substr(2) + ext;
        if (found.empty() && !file_id(p).empty()) found = p;
      }
      if (!found.empty()) break;
    }
    if (found.empty()) {
      unresolved = true;
    } else {
      a = found;
      sources.push_back(found);
      unresolved = unresolved || script_needs_dirs(found);
    }
  }
  // --push-state and --pop-state could bring back a search mode; keep the
  // directories then too.
  for (const std::string& a : recipe) unresolved = unresolved || a == "--push-state";
  if (unresolved) return;
  std::vector<std::string> r;
  for (const std::string& a : recipe)
    if (a.rfind("-L", 0) != 0) r.push_back(a);
  recipe = r;
}

// Makes the recipe in a fresh directory and moves it into place.
bool make_recipe(const LinkSetup& s, const std::string& final_dir, const std::string& identity,
                 std::string& why) {
  std::vector<std::string> recipe;
  if (!probe(s, recipe, why)) return false;
  std::string tmpl = final_dir + ".new-XXXXXX";
  if (!mkdtemp(tmpl.data())) {
    why = std::string("cannot make a directory in the cache: ") + std::strerror(errno);
    return false;
  }
  const std::string tmp = tmpl;
  std::vector<std::string> sources = {s.cxx, s.lib};
  if (s.flags.empty() && prelink(s, tmp, sources)) {
    // The pre-linked object replaces the archive and the C++ library.
    std::vector<std::string> r;
    for (const std::string& a : recipe) {
      if (a == "-lstdc++" || a == "-lgcc_s") continue;
      r.push_back(a == s.lib ? final_dir + "/kobart.o" : a);
    }
    recipe = r;
  }
  resolve_libraries(recipe, sources);
  std::string text = std::string(kRecipeVersion) + "\n" + identity + "\n";
  for (const std::string& src : sources) text += "source\t" + file_id(src) + "\n";
  text += "--\n";
  for (const std::string& a : recipe) text += a + "\n";
  if (!write_all(tmp + "/recipe", text)) {
    remove_dir(tmp, kRecipeFiles);
    why = "cannot write the link recipe";
    return false;
  }
  if (rename(tmp.c_str(), final_dir.c_str()) != 0) {
    // Another kob has just made it; theirs is as good.
    remove_dir(tmp, kRecipeFiles);
  }
  return true;
}

// Reads a recipe; false when it is missing, of another version, or made
// from files that have changed since.
bool load_recipe(const std::string& dir, const std::string& identity,
                 std::vector<std::string>& recipe) {
  std::string text;
  if (!read_all(dir + "/recipe", text)) return false;
  std::vector<std::string> lines;
  for (size_t b = 0; b < text.size();) {
    size_t e = text.find('\n', b);
    if (e == std::string::npos) return false;  // cut short
    lines.push_back(text.substr(b, e - b));
    b = e + 1;
  }
  if (lines.size() < 3 || lines[0] != kRecipeVersion || lines[1] != identity) return false;
  size_t i = 2;
  for (; i < lines.size() && lines[i] != "--"; ++i) {
    if (lines[i].rfind("source\t", 0) != 0) return false;
    const std::string id = lines[i].substr(7);
    if (id.empty() || file_id(id.substr(0, id.find('\t'))) != id) return false;
  }
  if (i == lines.size()) return false;
  recipe.assign(lines.begin() + static_cast<long>(i) + 1, lines.end());
  for (const std::string& a : recipe)
    if (a.rfind('/', 0) == 0 && a.size() > 9 && a.compare(a.size() - 9, 9, "/kobart.o") == 0 &&
        file_id(a).empty())
      return false;
  return !recipe.empty();
}

}  // namespace

bool private_dir(const std::string& path) {
  struct stat st;
  return lstat(path.c_str(), &st) == 0 && S_ISDIR(st.st_mode) && st.st_uid == getuid() &&
         (st.st_mode & 022) == 0;
}

std::string linker_program() {
  if (const char* l = std::getenv("KOB_LD"); l && *l) return l;
  return on_path("ld.gold") ? "ld.gold" : "ld";
}

std::vector<std::string> driver_command(const LinkSetup& s, const std::vector<std::string>& objs,
                                        const std::string& out) {
  return driver_args(s, objs, out);
}

bool link_command(const LinkSetup& s, const std::vector<std::string>& objs, const std::string& out,
                  std::vector<std::string>& cmd, std::string& tmpl, std::string& why) {
  tmpl.clear();
  // What the recipe depends on besides the files it lists.
  std::string identity = s.cxx + "\t" + s.lib + "\t" + s.flags;
  for (const char* v : {"LIBRARY_PATH", "COMPILER_PATH", "GCC_EXEC_PREFIX"})
    if (const char* e = std::getenv(v)) identity += std::string("\t") + v + "=" + e;
  std::vector<std::string> recipe;
  if (!s.cache.empty() && private_dir(s.cache)) {
    const std::string dir = s.cache + "/link-" + hex(fnv(identity));
    if (!load_recipe(dir, identity, recipe)) {
      // A stale one is moved aside first; a recipe is never changed in place.
      std::string old = dir + ".old-XXXXXX";
      if (private_dir(dir) && mkdtemp(old.data())) {
        rmdir(old.c_str());
        if (rename(dir.c_str(), old.c_str()) == 0) remove_dir(old, kRecipeFiles);
      }
      if (!make_recipe(s, dir, identity, why) || !load_recipe(dir, identity, recipe)) {
        if (why.empty()) why = "cannot keep a link recipe";
        return false;
      }
    }
    // The template for quick links, made once beside the recipe (a failure
    // is remembered, so that it is not tried on every link).  Not when the
    // linker is chosen, nor for a sanitizer build.
    const char* chosen = std::getenv("KOB_LD");
    if (s.flags.empty() && !(chosen && *chosen)) {
      const std::string t = dir + "/template", no = dir + "/no-template";
      std::string data, reason;
      if (!file_id(t).empty())
        tmpl = t;
      else if (file_id(no).empty() && make_template(recipe, kOut, kObj, dir, tmpl, reason))
        tmpl = t;
      else if (file_id(no).empty())
        write_all(no, reason + "\n");
    }
  } else if (!probe(s, recipe, why)) {  // nowhere safe to keep one
    return false;
  }
  // The compiler's labels (L1, L2 ...) are many and of no use in a program.
  cmd = {linker_program(), "--discard-all"};
  for (const std::string& a : recipe) {
    if (a == kOut)
      cmd.push_back(out);
    else if (a == kObj)
      cmd.insert(cmd.end(), objs.begin(), objs.end());
    else
      cmd.push_back(a);
  }
  return true;
}

}  // namespace kob
