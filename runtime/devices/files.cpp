// Device 3 (disk files) and the file intrinsics 24, 29-32.
#include <bitset>
#include <cerrno>
#include <cstdio>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include "core/rtinternal.h"

namespace rt::detail {

ssize_t (*g_sys_write)(int fd, const void* buf, size_t n) = ::write;
ssize_t (*g_sys_read)(int fd, void* buf, size_t n) = ::read;

// Buffer state shared with the inline fast paths of rtinternal.h and the
// INTR7 / INTR8 entry stubs.
int64_t g_in_mode;
uint8_t g_in_buf[kFileBufSize];
int64_t g_fill, g_index;
int64_t g_out_mode;
uint8_t g_out_buf[kFileBufSize];
int64_t g_out_count;

namespace {

constexpr int64_t kBufSize = kFileBufSize;
constexpr int64_t kInvalid = -1;  // the handle a failed open leaves

// Until a file is opened or attached, device 3 has no file at all (rather
// than standard input and output, which handle 0 would mean here).
int64_t g_in_handle = kInvalid;
int64_t g_eof;

int64_t g_out_handle = kInvalid;

int fd_of(int64_t handle) {
  return handle >= 0 && handle <= 0x7FFFFFFF ? static_cast<int>(handle) : -1;
}

// The handles intrinsic 29 gave the program, the only ones intrinsic 32 may
// close.  Any other number is not the program's to close: 0, 1 and 2 are
// the process's own standard streams (closing them would silently lose all
// later console output), and the rest belong to the library or to nobody.
constexpr int kMaxHandles = 65536;
std::bitset<kMaxHandles> g_opened;

ssize_t read_some(int64_t handle, void* buf, size_t n) {
  for (;;) {
    const ssize_t got = g_sys_read(fd_of(handle), buf, n);
    if (got >= 0 || errno != EINTR) return got;
  }
}

// Writes all n bytes (a pipe may take them in pieces); the result is the
// number written before a failure.
int64_t write_all(int64_t handle, const uint8_t* buf, int64_t n) {
  int64_t done = 0;
  while (done < n) {
    const ssize_t put = g_sys_write(fd_of(handle), buf + done, static_cast<size_t>(n - done));
    if (put < 0 && errno == EINTR) continue;
    if (put <= 0) break;
    done += put;
  }
  return done;
}

bool in_buffered() { return (g_in_mode & 0xFF) == 'I'; }
bool out_buffered() { return (g_out_mode & 0xFF) == 'O'; }

}  // namespace

bool file_open_in(uint8_t&) {
  if (in_buffered()) g_fill = g_index = kBufSize;
  // A pipe or terminal cannot be rewound; that is not a failure.
  if (fd_of(g_in_handle) >= 0) lseek(fd_of(g_in_handle), 0, SEEK_SET);
  g_eof = 0;
  return true;
}

bool file_open_out(uint8_t&) {
  if (out_buffered()) g_out_count = 0;
  if (fd_of(g_out_handle) >= 0) lseek(fd_of(g_out_handle), 0, SEEK_SET);
  return true;
}

bool file_read(uint8_t& ch) {
  if (in_buffered()) {
    if (g_index >= g_fill) {
      // Always ask for a whole buffer: asking only for what the previous
      // read gave would shrink every later read from a pipe, and after an
      // attach (fill count 0) would ask for nothing and report the end.
      const ssize_t got = read_some(g_in_handle, g_in_buf, kBufSize);
      g_fill = got > 0 ? got : 0;
      g_index = 0;
    }
    if (g_index < g_fill) {
      ch = g_in_buf[g_index++];
      return true;
    }
  } else {
    uint8_t b;
    if (read_some(g_in_handle, &b, 1) == 1) {
      ch = b;
      return true;
    }
  }
  ch = 26;
  if (g_eof != 0) return false;
  g_eof = 26;
  return true;
}

bool file_write(uint8_t& ch) {
  if (out_buffered()) {
    // The count is checked against the full buffer, whatever state an
    // attach without an open left: the buffer can never overflow.
    g_out_buf[g_out_count++] = ch;
    if (g_out_count >= kBufSize) {
      g_out_count = 0;
      return write_all(g_out_handle, g_out_buf, kBufSize) == kBufSize;
    }
    return true;
  }
  return write_all(g_out_handle, &ch, 1) == 1;
}

bool file_close_op(uint8_t&) {
  if (g_out_mode == 'O' && g_out_count != 0) {
    const int64_t n = g_out_count;
    g_out_count = 0;
    return write_all(g_out_handle, g_out_buf, n) == n;
  }
  g_out_count = 0;
  return true;
}

bool convert_name(const void* s, char* out) {
  const auto* p = static_cast<const uint8_t*>(s);
  while (*p == ' ') ++p;
  int n = 0;
  for (;; ++p) {
    const uint8_t c = *p & 0x7F;
    if (c < '!' || c > '~' || c == ',') break;
    if (n == 255) return false;
    out[n++] = static_cast<char>(c);
    if (*p & 0x80) break;
  }
  out[n] = 0;
  return true;
}

}  // namespace rt::detail

namespace rt {

using namespace rt::detail;

// Here rather than with the other device entries: the compiler opens and
// closes a window for each piece of assembly text, and beside the buffer
// both are a few loads and stores.
uint8_t* out_window(int64_t dev, int64_t* room) {
  g_curdev = dev;
  if ((dev & 0xFF) != 3 || !out_buffered() || g_out_count < 0 || g_out_count >= kBufSize) {
    *room = 0;
    return nullptr;
  }
  *room = kBufSize - g_out_count;
  return g_out_buf + g_out_count;
}

void out_advance(int64_t n) {
  if (n <= 0) return;
  g_out_count += n;
  if (g_out_count < kBufSize) return;
  g_out_count = 0;
  if (write_all(g_out_handle, g_out_buf, kBufSize) != kBufSize) raise_error(3);
}

int64_t file_open(const void* name, int64_t mode) {
  char path[256];
  if (!convert_name(name, path) || (mode != 0 && mode != 1)) {
    raise_error(3);
    return 0;
  }
  int fd;
  if (mode == 0) {
    fd = ::open(path, O_RDONLY | O_CLOEXEC);
    struct stat st;
    // A directory opens on this system but can never be read as a file.
    if (fd >= 0 && fstat(fd, &st) == 0 && S_ISDIR(st.st_mode)) {
      ::close(fd);
      fd = -1;
      errno = EISDIR;
    }
    g_in_handle = fd >= 0 ? fd : kInvalid;
  } else {
    fd = ::open(path, O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0666);
    g_out_handle = fd >= 0 ? fd : kInvalid;
  }
  if (fd >= kMaxHandles) {  // a handle that could never be closed again
    ::close(fd);
    if (mode == 0) g_in_handle = kInvalid;
    else g_out_handle = kInvalid;
    fd = -1;
    errno = EMFILE;
  }
  if (fd < 0) {
    raise_error(3);
    return 0;
  }
  g_opened[static_cast<size_t>(fd)] = true;
  return fd;
}

void attach(int64_t handle, int64_t letter) {
  switch (letter & 0xFF) {
    case 'i':
    case 'I':
      g_in_handle = handle;
      g_in_mode = letter;
      g_eof = 0;
      break;
    case 'o':
    case 'O':
      g_out_handle = handle;
      g_out_mode = letter;
      break;
    default:
      break;
  }
}

void file_delete(const void* name) {
  char path[256];
  if (!convert_name(name, path) || ::unlink(path) != 0) raise_error(3);
}

void file_rename(const void* oldname, const void* newname) {
  if (::rename(static_cast<const char*>(oldname), static_cast<const char*>(newname)) != 0)
    raise_error(3);
}

void file_close(int64_t handle) {
  const int fd = fd_of(handle);
  if (fd < 0 || fd >= kMaxHandles || !g_opened[static_cast<size_t>(fd)]) {
    raise_error(3);
    return;
  }
  // The descriptor is released even when close reports a failure.
  g_opened[static_cast<size_t>(fd)] = false;
  if (::close(fd) != 0) raise_error(3);
}

}  // namespace rt
