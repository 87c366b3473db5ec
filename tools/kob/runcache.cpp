// The programs `kob run` keeps: cache/run-KEY/ holds the program and a
// manifest of what it was built from (the tools by their size, inode and
// time, the inputs and included files by their contents).  The directory
// is made whole elsewhere and renamed into place, so a run never sees half
// of one.
#include "runcache.h"

#include <dirent.h>
#include <fcntl.h>
#include <limits.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "link.h"

namespace kob {
namespace {

// Lets a program built earlier run again when nothing it was made from has changed. The
// constructor turns the key into a directory name and the first part of the manifest, and lookup()
// builds the text the manifest should have now and compares it with the stored one. For a new
// build, snapshot() must come before the compile and keep() after it, since keep() compares the
// inputs with what snapshot() saw. An empty string from lookup() or keep() means that there is no
// kept program to run.
constexpr const char* kVersion = "kob run cache 1";

// Tools are told apart without reading them. stat follows links, so /proc/self/exe stands for the
// running kob binary itself.
std::string file_id(const std::string& path) {
  struct stat st;
  if (stat(path.c_str(), &st) != 0) return "";
  return std::to_string(st.st_size) + "\t" + std::to_string(st.st_ino) + "\t" +
         std::to_string(st.st_mtim.tv_sec) + "." + std::to_string(st.st_mtim.tv_nsec);
}

// Size and a 64-bit hash of a file's contents; "" when it cannot be read.
std::string content_id(const std::string& path) {
  const int fd = open(path.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) return "";
  uint64_t h = 0x9E3779B97F4A7C15ull, size = 0;
  char buf[1 << 16];
  for (;;) {
    const ssize_t n = read(fd, buf, sizeof buf);
    if (n < 0 && errno == EINTR) continue;
    // A read error gives no id at all, not the hash of the part read so far.
    if (n < 0) {
      close(fd);
      return "";
    }
    if (n == 0) break;
    for (ssize_t i = 0; i < n; ++i) {
      h = (h ^ static_cast<uint8_t>(buf[i])) * 0x100000001B3ull;
      // Multiplying carries bits upward only; this folds the high ones back into the low ones.
      h ^= h >> 31;
    }
    size += static_cast<uint64_t>(n);
  }
  close(fd);
  char out[64];
  // An empty file still gives a non-empty id, starting with "0", so "" can only mean unreadable.
  std::snprintf(out, sizeof out, "%llu\t%016llx", static_cast<unsigned long long>(size),
                static_cast<unsigned long long>(h));
  return out;
}

std::string absolute(const std::string& p) {
  char buf[PATH_MAX];
  return realpath(p.c_str(), buf) ? std::string(buf) : "";
}

uint64_t fnv(const std::string& s) {
  uint64_t h = 1469598103934665603ull;
  for (char c : s) h = (h ^ static_cast<uint8_t>(c)) * 1099511628211ull;
  return h;
}

bool read_text(const std::string& path, std::string& text) {
  FILE* f = std::fopen(path.c_str(), "rb");
  if (!f) return false;
  text.clear();
  char buf[8192];
  size_t n;
  while ((n = std::fread(buf, 1, sizeof buf, f)) > 0) text.append(buf, n);
  std::fclose(f);
  return true;
}

bool write_text(const std::string& path, const std::string& text) {
  FILE* f = std::fopen(path.c_str(), "wb");
  if (!f) return false;
  bool ok = std::fwrite(text.data(), 1, text.size(), f) == text.size();
  // The close comes first so that it happens even after a short write; it can also report an error
  // in flushing the buffer.
  return std::fclose(f) == 0 && ok;
}

// Goes one level deep, enough for a directory holding a manifest and a program; a subdirectory
// would make the rmdir fail.
void remove_tree(const std::string& path) {
  if (DIR* d = opendir(path.c_str())) {
    while (dirent* e = readdir(d)) {
      const std::string n = e->d_name;
      if (n != "." && n != "..") unlink((path + "/" + n).c_str());
    }
    closedir(d);
  }
  rmdir(path.c_str());
}

std::string base_name(const std::string& p) {
  const size_t s = p.find_last_of('/');
  return s == std::string::npos ? p : p.substr(s + 1);
}

}  // namespace

// Appends to `files` without clearing it, so the includes of several sources gather in one list.
// False means a name could not be resolved, and `files` may then already hold earlier names.
bool included_files(const std::string& chatter, const std::string& dir,
                    const std::vector<std::string>& codes_dirs, std::vector<std::string>& files) {
  static const std::string kPrefix = " Including:  ";
  for (size_t b = 0; b < chatter.size();) {
    size_t e = chatter.find('\n', b);
    if (e == std::string::npos) e = chatter.size();
    std::string line = chatter.substr(b, e - b);
    b = e + 1;
    if (!line.empty() && line.back() == '\r') line.pop_back();
    if (line.compare(0, kPrefix.size(), kPrefix) != 0) continue;
    std::string name = line.substr(kPrefix.size());
    // Deeper levels are indented by three blanks each.
    while (name.compare(0, 3, "   ") == 0) name.erase(0, 3);
    if (name.empty()) return false;
    std::string found;
    if (name[0] == '/') {
      found = absolute(name);
    } else {
      found = absolute(dir + "/" + name);
      // codes.kob, when the source's directory has none, is the compiler's.
      if (found.empty() && name == "codes.kob")
        for (const std::string& d : codes_dirs)
          if (found.empty()) found = absolute(d + "/codes.kob");
    }
    if (found.empty()) return false;
    files.push_back(found);
  }
  return true;
}

RunCache::RunCache(const std::string& cache, const RunKey& key) {
  if (cache.empty() || !private_dir(cache)) return;
  // `ident` picks the directory, `head` is checked inside it. A changed tool or PATH therefore
  // replaces the program in the same directory, while other switches or inputs get their own.
  std::string ident, head = std::string(kVersion) + "\n";
  for (const std::string& s : key.switches) {
    ident += "switch " + s + "\n";
    head += "switch\t" + s + "\n";
  }
  for (const std::string& t : key.tools) {
    const std::string id = file_id(t);
    if (id.empty()) return;
    head += "tool\t" + t + "\t" + id + "\n";
  }
  // The linker and how it is found are part of the toolchain too.
  for (const char* v : {"KOB_LD", "KOB_CXX", "PATH", "LIBRARY_PATH"})
    if (const char* e = std::getenv(v)) head += std::string("env\t") + v + "=" + e + "\n";
  for (const std::string& in : key.inputs) {
    const std::string a = absolute(in);
    if (a.empty()) return;
    ident += "input " + a + "\n";
    head_inputs_.push_back(a);
  }
  if (head_inputs_.empty()) return;
  // Should two idents hash alike, the manifest still tells them apart, because it lists switches
  // and input paths in full.
  dir_ = cache + "/run-" + std::to_string(fnv(ident));
  name_ = base_name(key.inputs.front());
  const size_t dot = name_.find('.');
  // "prog.kob" gives "prog", and ".x" stays whole. "manifest.kob" would give the manifest's own
  // name, hence "program".
  if (dot != std::string::npos && dot > 0) name_.resize(dot);
  if (name_.empty() || name_ == "manifest") name_ = "program";
  head_ = head;
  usable_ = true;
}

std::string RunCache::inputs_now() const {
  std::string s;
  for (const std::string& a : head_inputs_) {
    const std::string c = content_id(a);
    if (c.empty()) return "";
    s += "input\t" + a + "\t" + c + "\n";
  }
  return s;
}

void RunCache::snapshot() {
  if (usable_) before_ = inputs_now();
}

std::string RunCache::lookup() {
  if (!usable_ || !private_dir(dir_)) return "";
  std::string text;
  if (!read_text(dir_ + "/manifest", text)) return "";
  const std::string now = inputs_now();
  if (now.empty()) return "";
  // Must match byte for byte what keep() writes, up to and including the "--" line.
  const std::string head = head_ + now + "exe\t" + name_ + "\n--\n";
  if (text.compare(0, head.size(), head) != 0) return "";
  // Every included file as it was.
  for (size_t b = head.size(); b < text.size();) {
    const size_t e = text.find('\n', b);
    if (e == std::string::npos) return "";
    const std::string line = text.substr(b, e - b);
    b = e + 1;
    if (line.compare(0, 8, "include\t") != 0) return "";
    // "include" and its tab take 8 characters. In "include\t/p/a.kob\t12\t..." the next tab is at
    // 16, so the path is characters 8 to 15 and the id starts at 17, keeping its own inner tab.
    const size_t tab = line.find('\t', 8);
    if (tab == std::string::npos) return "";
    if (content_id(line.substr(8, tab - 8)) != line.substr(tab + 1)) return "";
  }
  const std::string exe = dir_ + "/" + name_;
  struct stat st;
  if (stat(exe.c_str(), &st) != 0 || !S_ISREG(st.st_mode) || st.st_uid != getuid()) return "";
  return exe;
}

std::string RunCache::keep(const std::string& exe, const std::vector<std::string>& includes) {
  // If an input was edited during the compile, the new contents would otherwise be recorded for a
  // program made from the old ones.
  if (!usable_ || before_.empty() || inputs_now() != before_) return "";
  std::string text = head_ + before_ + "exe\t" + name_ + "\n--\n";
  for (const std::string& f : includes) {
    const std::string c = content_id(f);
    // A tab or newline in a path would break the line format lookup() splits.
    if (c.empty() || f.find('\t') != std::string::npos || f.find('\n') != std::string::npos) return "";
    text += "include\t" + f + "\t" + c + "\n";
  }
  // Made beside dir_, so the final rename stays within one directory.
  std::string tmp = dir_ + ".new-XXXXXX";
  if (!mkdtemp(tmp.data())) return "";
  // The program is moved last: if this step fails, it is still at `exe` for the caller to run.
  // That happens when the scratch directory is on another file system, which rename cannot cross.
  if (!write_text(tmp + "/manifest", text) || rename(exe.c_str(), (tmp + "/" + name_).c_str()) != 0) {
    remove_tree(tmp);
    return "";
  }
  // The old one is moved aside first; a kept program is never changed in
  // place (it may be running).
  std::string old = dir_ + ".old-XXXXXX";
  // mkdtemp serves only to find an unused name. The move is needed because rename cannot replace a
  // directory that has files in it; on a first build there is nothing to move and the failure is
  // ignored.
  if (mkdtemp(old.data())) {
    rmdir(old.c_str());
    if (rename(dir_.c_str(), old.c_str()) == 0) remove_tree(old);
  }
  if (rename(tmp.c_str(), dir_.c_str()) != 0) {
    remove_tree(tmp);
    return "";
  }
  return dir_ + "/" + name_;
}

}  // namespace kob
