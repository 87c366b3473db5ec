// kobasm: assembles a .ASM file of the compiler's MASM dialect into an ELF
// object: in-process when it can encode every line (direct.h), otherwise by
// translating it to GNU as Intel syntax and running `as`.
#include <fcntl.h>
#include <spawn.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <string_view>
#include <vector>

#include "direct.h"
#include "translate.h"

extern char** environ;

namespace {

const char* kUsage =
    "usage: kobasm FILE.ASM [-o FILE.o] [-k|--keep FILE.s] [--via-as | --direct]\n"
    "  assembles the compiler's assembly text into an ELF object\n"
    "  -o FILE.o      object file to write (default: FILE.o beside FILE.ASM)\n"
    "  -k, --keep F   translate to GNU as syntax, keep that text in F, assemble it with as\n"
    "  --via-as       always translate and assemble with as\n"
    "  --direct       only assemble in-process; a line that needs as is an error\n";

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

// Line n (1-based) of the .ASM text, without its line end; "" past the end.
std::string line_of(const std::string& text, int n) {
  kobasm::Lines lines(text);
  std::string_view v;
  for (int i = 1; i <= n; ++i)
    if (!lines.next(v)) return "";
  std::string l(v);
  if (!l.empty() && l.back() == '\r') l.pop_back();
  size_t eof = l.find('\x1a');
  if (eof != std::string::npos) l.resize(eof);
  return l;
}

int count_lines(const std::string& text) {
  kobasm::Lines lines(text);
  std::string_view v;
  int n = 0;
  while (lines.next(v)) ++n;
  return n;
}

// True when both names exist and are the same file (also through a link or
// a different spelling of the path).
bool same_file(const std::string& a, const std::string& b) {
  struct stat sa, sb;
  return stat(a.c_str(), &sa) == 0 && stat(b.c_str(), &sb) == 0 && sa.st_dev == sb.st_dev &&
         sa.st_ino == sb.st_ino;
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

// `as` reads the translated text from a pipe while the rest is still being
// translated, so on two processors the translation costs no time of its own.
// Its messages go to a temporary file and are shown once it has ended,
// rewritten to name the .ASM file and show the original line.
struct Assembler {
  pid_t pid = -1;
  int spawn_error = 0;  // errno of a failed start
  int in = -1;          // write end of the pipe to its standard input
  int err = -1;         // its messages
  std::string errname;
  bool broken = false;  // it stopped reading early
};

// Starts `as` writing `obj`; false when no temporary file can be made.
bool start_as(Assembler& a, const std::string& obj) {
  a.errname = temp_dir() + "/kobasm-err-XXXXXX";
  a.err = mkstemp(a.errname.data());
  if (a.err < 0) {
    std::fprintf(stderr, "kobasm: cannot create a temporary file: %s\n", std::strerror(errno));
    return false;
  }
  int fds[2];
  if (pipe2(fds, O_CLOEXEC) != 0) {
    std::fprintf(stderr, "kobasm: cannot create a pipe: %s\n", std::strerror(errno));
    close(a.err);
    unlink(a.errname.c_str());
    return false;
  }
  posix_spawn_file_actions_t fa;
  posix_spawn_file_actions_init(&fa);
  posix_spawn_file_actions_adddup2(&fa, fds[0], 0);
  posix_spawn_file_actions_adddup2(&fa, a.err, 2);
  posix_spawn_file_actions_adddup2(&fa, a.err, 1);
  std::vector<std::string> args = {"as", "--64", "-o", obj};  // no file: standard input
  std::vector<char*> argv;
  for (std::string& s : args) argv.push_back(s.data());
  argv.push_back(nullptr);
  std::vector<std::string> env = as_environment();
  std::vector<char*> envp;
  for (std::string& e : env) envp.push_back(e.data());
  envp.push_back(nullptr);
  a.spawn_error = posix_spawnp(&a.pid, "as", &fa, nullptr, argv.data(), envp.data());
  posix_spawn_file_actions_destroy(&fa);
  close(fds[0]);
  if (a.spawn_error != 0) {
    close(fds[1]);
    a.broken = true;
  } else {
    a.in = fds[1];
  }
  return true;
}

// Sends `text` to `as`; after it has stopped reading, nothing more is sent
// (its own messages tell why).
void feed_as(Assembler& a, std::string_view text) {
  while (!a.broken && !text.empty()) {
    const ssize_t n = write(a.in, text.data(), text.size());
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) {
      a.broken = true;
      break;
    }
    text.remove_prefix(static_cast<size_t>(n));
  }
}

// Ends the input, waits for `as` and shows its messages (unless `quiet`).
// True when it assembled the whole text.
bool finish_as(Assembler& a, const std::string& asm_name, const std::string& asm_text,
               bool quiet) {
  if (a.in >= 0) close(a.in);
  a.in = -1;
  int status = 0;
  if (a.spawn_error == 0) {
    while (waitpid(a.pid, &status, 0) < 0 && errno == EINTR) {
    }
  }
  close(a.err);
  std::string msgs;
  read_file(a.errname, msgs);
  unlink(a.errname.c_str());
  if (quiet) return false;
  if (a.spawn_error != 0) {
    std::fprintf(stderr, "kobasm: cannot run the assembler 'as': %s\n", std::strerror(a.spawn_error));
    return false;
  }
  static const std::string kStdin = "{standard input}";
  const std::vector<std::string>& lines = split_lines(msgs);
  const int line_count = lines.empty() ? 0 : count_lines(asm_text);
  for (const std::string& l : lines) {
    if (l.find("Assembler messages:") != std::string::npos || l.empty()) continue;
    if (l.compare(0, kStdin.size(), kStdin) == 0 && l.size() > kStdin.size() &&
        l[kStdin.size()] == ':') {
      std::string rest = l.substr(kStdin.size() + 1);
      int n = std::atoi(rest.c_str());
      std::fprintf(stderr, "%s:%s\n", asm_name.c_str(), rest.c_str());
      if (n >= 1 && n <= line_count)
        std::fprintf(stderr, "  %d | %s\n", n, line_of(asm_text, n).c_str());
    } else {
      std::fprintf(stderr, "%s\n", l.c_str());
    }
  }
  if (!WIFEXITED(status) || WEXITSTATUS(status) != 0 || a.broken) {
    std::fprintf(stderr, "kobasm: %s: the assembler failed\n", asm_name.c_str());
    return false;
  }
  return true;
}

// An output that exists as something other than a plain file (/dev/null,
// a FIFO, a terminal) is written into: renaming a finished object over it
// would put a plain file in its place, which for root means losing
// /dev/null itself.
bool special_file(const std::string& path) {
  struct stat st;
  return stat(path.c_str(), &st) == 0 && !S_ISREG(st.st_mode);
}

// Writes the object beside its name and renames it, so that a failure
// leaves no half-written object behind.
bool write_object(const std::string& output, const std::string& elf) {
  if (special_file(output)) return write_file(output, elf);
  std::string tmp = output + ".kobasm-XXXXXX";
  const int fd = mkstemp(tmp.data());
  if (fd < 0) return false;
  bool ok = true;
  for (size_t done = 0; ok && done < elf.size();) {
    const ssize_t n = write(fd, elf.data() + done, elf.size() - done);
    if (n < 0 && errno == EINTR) continue;
    ok = n > 0;
    if (ok) done += static_cast<size_t>(n);
  }
  const mode_t mask = umask(0);
  umask(mask);
  ok = fchmod(fd, 0666 & ~mask) == 0 && ok;
  ok = close(fd) == 0 && ok;
  const int saved = errno;
  if (ok && std::rename(tmp.c_str(), output.c_str()) == 0) return true;
  unlink(tmp.c_str());
  errno = saved;
  return false;
}

}  // namespace

int main(int argc, char** argv) {
  std::string input, output, keep;
  bool via_as = false, direct = false;
  for (int i = 1; i < argc; ++i) {
    std::string a = argv[i];
    if (a == "--via-as") {
      via_as = true;
    } else if (a == "--direct") {
      direct = true;
    } else if (a == "-o" || a == "-k" || a == "--keep") {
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
  if (via_as && direct) return usage("--via-as and --direct exclude each other");
  if (direct && !keep.empty()) return usage("-k keeps the text given to as, which --direct never runs");
  if (output.empty()) output = default_object(input);
  // Writing one file over another that this run still needs loses it.
  if (output == input || same_file(output, input))
    return usage("the object file " + output + " would replace the input " + input);
  if (!keep.empty() && (keep == input || same_file(keep, input)))
    return usage("the kept text " + keep + " would replace the input " + input);
  if (!keep.empty() && (keep == output || same_file(keep, output)))
    return usage("-k and -o name the same file " + keep);

  // In-process, unless the text is wanted or a line needs `as`.  The file
  // is mapped rather than read: it may be tens of megabytes.
  if (!via_as && keep.empty()) {
    const int fd = open(input.c_str(), O_RDONLY | O_CLOEXEC);
    struct stat ms;
    if (fd >= 0 && fstat(fd, &ms) == 0 && S_ISREG(ms.st_mode)) {
      const size_t size = static_cast<size_t>(ms.st_size);
      void* map = size > 0 ? mmap(nullptr, size, PROT_READ, MAP_PRIVATE | MAP_POPULATE, fd, 0) : nullptr;
      close(fd);
      if (size == 0 || map != MAP_FAILED) {
        std::string_view text(static_cast<const char*>(map), size);
        std::string elf;
        kobasm::Refusal refusal;
        const bool done = kobasm::assemble_direct(text, elf, refusal);
        std::string refused_line;
        if (!done && direct && refusal.line > 0) refused_line = line_of(std::string(text), refusal.line);
        if (map) munmap(map, size);
        if (done) {
          if (write_object(output, elf)) return 0;
          std::fprintf(stderr, "kobasm: cannot write %s: %s\n", output.c_str(), std::strerror(errno));
          return 1;
        }
        if (direct) {
          if (refusal.line > 0)
            std::fprintf(stderr, "%s:%d: cannot assemble in-process: %s\n  %d | %s\n",
                         input.c_str(), refusal.line, refusal.why.c_str(), refusal.line,
                         refused_line.c_str());
          else
            std::fprintf(stderr, "%s: cannot assemble in-process: %s\n", input.c_str(),
                         refusal.why.c_str());
          return 1;
        }
      }
    } else if (fd >= 0) {
      close(fd);
    }
  }

  std::string src;
  struct stat st;
  const bool found = stat(input.c_str(), &st) == 0;
  // st is only filled in when stat succeeded.
  const bool is_dir = found && S_ISDIR(st.st_mode);
  if (!found || is_dir || !read_file(input, src)) {
    std::fprintf(stderr, "kobasm: cannot read %s: %s\n", input.c_str(),
                 is_dir ? "is a directory" : std::strerror(errno));
    return 1;
  }
  // Assemble beside the target and rename, so that a failure leaves no
  // object (and no stale half-written one) behind; for a target that is a
  // device or FIFO, assemble in the temporary folder and copy into it.
  const bool special = special_file(output);
  std::string tmpobj = special ? temp_dir() + "/kobasm-XXXXXX" : output + ".kobasm-XXXXXX";
  int ofd = mkstemp(tmpobj.data());
  if (ofd < 0) {
    std::fprintf(stderr, "kobasm: cannot write %s: %s\n", output.c_str(), std::strerror(errno));
    return 1;
  }
  close(ofd);
  Assembler as;
  if (!start_as(as, tmpobj)) {
    unlink(tmpobj.c_str());
    return 1;
  }
  // A pipe whose reader has gone is reported by write(), not by a signal.
  signal(SIGPIPE, SIG_IGN);
  kobasm::Translator t;
  feed_as(as, kobasm::Translator::head());
  size_t sent = 0, fed = 0;
  bool translated = true;
  kobasm::Lines lines(src);
  std::string_view line;
  while (!t.ended() && lines.next(line)) {
    if (!t.feed(line)) {
      translated = false;
      break;
    }
    // Whole blocks of settled text to `as` (about 64 KiB at a time).
    if (++fed % 1024 == 0 && t.settled() - sent >= (1 << 16)) {
      feed_as(as, t.body().substr(sent, t.settled() - sent));
      sent = t.settled();
    }
  }
  // An object without code would only fail later, at the link, far from
  // the cause (an empty file, one written by koba /A, lines that end in a
  // way not read as line ends).
  if (translated && t.nothing()) {
    finish_as(as, input, src, true);
    unlink(tmpobj.c_str());
    std::fprintf(stderr, "kobasm: %s holds no assembly text%s\n", input.c_str(),
                 src.empty() ? " (the file is empty)" : "");
    return 1;
  }
  if (!translated) {
    finish_as(as, input, src, true);
    unlink(tmpobj.c_str());
    const kobasm::Failure& f = t.failure();
    std::fprintf(stderr, "%s:%d: error: cannot translate: %s\n  %d | %s\n", input.c_str(), f.line,
                 f.why.c_str(), f.line, f.text.c_str());
    return 1;
  }
  feed_as(as, t.body().substr(sent));
  feed_as(as, t.tail());
  if (!keep.empty() && !write_file(keep, t.text())) {
    std::fprintf(stderr, "kobasm: cannot write %s: %s\n", keep.c_str(), std::strerror(errno));
    finish_as(as, input, src, true);
    unlink(tmpobj.c_str());
    return 1;
  }
  bool ok = finish_as(as, input, src, false);
  if (ok) {  // the temporary was private; the object gets the usual mode
    mode_t mask = umask(0);
    umask(mask);
    chmod(tmpobj.c_str(), 0666 & ~mask);
  }
  if (ok && special) {
    std::string obj;
    if (!read_file(tmpobj, obj) || !write_file(output, obj)) {
      std::fprintf(stderr, "kobasm: cannot write %s: %s\n", output.c_str(), std::strerror(errno));
      ok = false;
    }
    unlink(tmpobj.c_str());
  } else if (ok && std::rename(tmpobj.c_str(), output.c_str()) != 0) {
    std::fprintf(stderr, "kobasm: cannot write %s: %s\n", output.c_str(), std::strerror(errno));
    ok = false;
  }
  if (!ok) {
    unlink(tmpobj.c_str());
    return 1;
  }
  return 0;
}
