// kobasm: assembles a .ASM file of the compiler's MASM dialect into an ELF
// object by translating it to GNU as Intel syntax and running `as`.
#include <fcntl.h>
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

#include "translate.h"

extern char** environ;

namespace {

const char* kUsage =
    "usage: kobasm FILE.ASM [-o FILE.o] [-k|--keep FILE.s]\n"
    "  translates the compiler's assembly text to GNU as syntax and assembles it\n"
    "  -o FILE.o      object file to write (default: FILE.o beside FILE.ASM)\n"
    "  -k, --keep F   also write the translated text to F\n";

int usage(const std::string& why) {
  std::fprintf(stderr, "kobasm: %s\n%s", why.c_str(), kUsage);
  return 2;
}

// Whole files in one piece: the text of a large program is tens of
// megabytes, and stream buffers only add copies.
bool read_file(const std::string& path, std::string& data) {
  FILE* f = std::fopen(path.c_str(), "rb");
  if (!f) return false;
  data.clear();
  struct stat st;
  if (fstat(fileno(f), &st) == 0 && st.st_size > 0) data.reserve(static_cast<size_t>(st.st_size));
  char chunk[1 << 16];
  size_t got;
  while ((got = std::fread(chunk, 1, sizeof chunk, f)) > 0) data.append(chunk, got);
  const bool ok = !std::ferror(f);
  std::fclose(f);
  return ok;
}

bool write_file(const std::string& path, const std::string& data) {
  FILE* f = std::fopen(path.c_str(), "wb");
  if (!f) return false;
  bool ok = std::fwrite(data.data(), 1, data.size(), f) == data.size();
  ok = std::fclose(f) == 0 && ok;
  return ok;
}

// Line n (1-based) of `text`, without its line end; "" past the end.
std::string line_of(const std::string& text, int n) {
  size_t pos = 0;
  for (int i = 1; i < n; ++i) {
    pos = text.find('\n', pos);
    if (pos == std::string::npos) return "";
    ++pos;
  }
  if (pos >= text.size()) return "";
  size_t nl = text.find('\n', pos);
  std::string l = text.substr(pos, nl == std::string::npos ? std::string::npos : nl - pos);
  if (!l.empty() && l.back() == '\r') l.pop_back();
  size_t eof = l.find('\x1a');
  if (eof != std::string::npos) l.resize(eof);
  return l;
}

std::string default_object(const std::string& in) {
  size_t slash = in.find_last_of('/');
  size_t dot = in.find_last_of('.');
  std::string stem = in;
  if (dot != std::string::npos && (slash == std::string::npos || dot > slash)) stem = in.substr(0, dot);
  return stem + ".o";
}

std::string temp_dir() {
  const char* t = std::getenv("TMPDIR");
  return t && *t ? t : "/tmp";
}

std::vector<std::string> split_lines(const std::string& s) {
  std::vector<std::string> r;
  size_t pos = 0;
  while (pos < s.size()) {
    size_t nl = s.find('\n', pos);
    if (nl == std::string::npos) nl = s.size();
    std::string l = s.substr(pos, nl - pos);
    if (!l.empty() && l.back() == '\r') l.pop_back();
    size_t eof = l.find('\x1a');
    if (eof != std::string::npos) l.resize(eof);
    r.push_back(l);
    pos = nl + 1;
  }
  return r;
}

// The environment for `as`.  On a large program `as` spends half its time
// taking page faults on a heap that grows in small steps; transparent huge
// pages and a larger growth step for its allocator halve its time and change
// nothing in the object.  Settings of the user's own come later in the list,
// so they still win; a C library that does not know them ignores them.
std::vector<std::string> as_environment() {
  static const char kName[] = "GLIBC_TUNABLES=";
  std::string tunables = std::string(kName) + "glibc.malloc.hugetlb=1:glibc.malloc.top_pad=16777216";
  std::vector<std::string> env;
  for (char** e = environ; e && *e; ++e) {
    if (std::strncmp(*e, kName, sizeof kName - 1) == 0) {
      if ((*e)[sizeof kName - 1] != 0) tunables += std::string(":") + (*e + sizeof kName - 1);
    } else {
      env.emplace_back(*e);
    }
  }
  env.push_back(tunables);
  return env;
}

// Runs `as` on `src` into `obj`; its diagnostics are rewritten to name the
// .ASM file and show the original line.
bool run_as(const std::string& src, const std::string& obj, const std::string& asm_name,
            const std::string& asm_text) {
  std::string errname = temp_dir() + "/kobasm-err-XXXXXX";
  int errfd = mkstemp(errname.data());
  if (errfd < 0) {
    std::fprintf(stderr, "kobasm: cannot create a temporary file: %s\n", std::strerror(errno));
    return false;
  }
  posix_spawn_file_actions_t fa;
  posix_spawn_file_actions_init(&fa);
  posix_spawn_file_actions_adddup2(&fa, errfd, 2);
  posix_spawn_file_actions_adddup2(&fa, errfd, 1);
  std::vector<std::string> args = {"as", "--64", "-o", obj, src};
  std::vector<char*> argv;
  for (std::string& a : args) argv.push_back(a.data());
  argv.push_back(nullptr);
  pid_t pid;
  std::vector<std::string> env = as_environment();
  std::vector<char*> envp;
  for (std::string& e : env) envp.push_back(e.data());
  envp.push_back(nullptr);
  int rc = posix_spawnp(&pid, "as", &fa, nullptr, argv.data(), envp.data());
  posix_spawn_file_actions_destroy(&fa);
  int status = 0;
  if (rc == 0) {
    while (waitpid(pid, &status, 0) < 0 && errno == EINTR) {
    }
  }
  close(errfd);
  std::string msgs;
  read_file(errname, msgs);
  unlink(errname.c_str());
  if (rc != 0) {
    std::fprintf(stderr, "kobasm: cannot run the assembler 'as': %s\n", std::strerror(rc));
    return false;
  }
  // Lines of the .ASM file, as split_lines() counts them.
  const std::vector<std::string>& lines = split_lines(msgs);
  int line_count = 0;
  if (!lines.empty()) {
    size_t nls = 0;
    for (char c : asm_text) nls += c == '\n';
    line_count = static_cast<int>(nls + (!asm_text.empty() && asm_text.back() != '\n'));
  }
  for (const std::string& l : lines) {
    if (l.find("Assembler messages:") != std::string::npos || l.empty()) continue;
    if (l.compare(0, src.size(), src) == 0 && l.size() > src.size() && l[src.size()] == ':') {
      std::string rest = l.substr(src.size() + 1);
      int n = std::atoi(rest.c_str());
      std::fprintf(stderr, "%s:%s\n", asm_name.c_str(), rest.c_str());
      if (n >= 1 && n <= line_count)
        std::fprintf(stderr, "  %d | %s\n", n, line_of(asm_text, n).c_str());
    } else {
      std::fprintf(stderr, "%s\n", l.c_str());
    }
  }
  if (!WIFEXITED(status) || WEXITSTATUS(status) != 0) {
    std::fprintf(stderr, "kobasm: %s: the assembler failed\n", asm_name.c_str());
    return false;
  }
  return true;
}

}  // namespace

int main(int argc, char** argv) {
  std::string input, output, keep;
  for (int i = 1; i < argc; ++i) {
    std::string a = argv[i];
    if (a == "-o" || a == "-k" || a == "--keep") {
      if (i + 1 >= argc) return usage("option " + a + " needs a file name");
      (a == "-o" ? output : keep) = argv[++i];
    } else if (a == "-h" || a == "--help") {
      std::fputs(kUsage, stdout);
      return 0;
    } else if (a.size() > 1 && a[0] == '-') {
      return usage("unknown option " + a);
    } else if (input.empty()) {
      input = a;
    } else {
      return usage("more than one input file (" + input + ", " + a + ")");
    }
  }
  if (input.empty()) return usage("no input file");
  if (output.empty()) output = default_object(input);

  std::string src;
  struct stat st;
  if (stat(input.c_str(), &st) != 0 || S_ISDIR(st.st_mode) || !read_file(input, src)) {
    std::fprintf(stderr, "kobasm: cannot read %s: %s\n", input.c_str(),
                 S_ISDIR(st.st_mode) ? "is a directory" : std::strerror(errno));
    return 1;
  }
  std::string text;
  kobasm::Failure f;
  if (!kobasm::translate(src, text, f)) {
    std::fprintf(stderr, "%s:%d: error: cannot translate: %s\n  %d | %s\n", input.c_str(), f.line,
                 f.why.c_str(), f.line, f.text.c_str());
    return 1;
  }
  if (!keep.empty() && !write_file(keep, text)) {
    std::fprintf(stderr, "kobasm: cannot write %s: %s\n", keep.c_str(), std::strerror(errno));
    return 1;
  }
  std::string sname = temp_dir() + "/kobasm-XXXXXX.s";
  int sfd = mkstemps(sname.data(), 2);
  if (sfd < 0) {
    std::fprintf(stderr, "kobasm: cannot create a temporary file: %s\n", std::strerror(errno));
    return 1;
  }
  close(sfd);
  if (!write_file(sname, text)) {
    std::fprintf(stderr, "kobasm: cannot write %s\n", sname.c_str());
    unlink(sname.c_str());
    return 1;
  }
  // Assemble beside the target and rename, so that a failure leaves no
  // object (and no stale half-written one) behind.
  std::string tmpobj = output + ".kobasm-XXXXXX";
  int ofd = mkstemp(tmpobj.data());
  if (ofd < 0) {
    std::fprintf(stderr, "kobasm: cannot write %s: %s\n", output.c_str(), std::strerror(errno));
    unlink(sname.c_str());
    return 1;
  }
  close(ofd);
  bool ok = run_as(sname, tmpobj, input, src);
  unlink(sname.c_str());
  if (ok) {  // the temporary was private; the object gets the usual mode
    mode_t mask = umask(0);
    umask(mask);
    chmod(tmpobj.c_str(), 0666 & ~mask);
  }
  if (ok && std::rename(tmpobj.c_str(), output.c_str()) != 0) {
    std::fprintf(stderr, "kobasm: cannot write %s: %s\n", output.c_str(), std::strerror(errno));
    ok = false;
  }
  if (!ok) {
    unlink(tmpobj.c_str());
    return 1;
  }
  return 0;
}
