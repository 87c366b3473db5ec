// The device table, its dispatch and the character intrinsics; devices 4,
// 7 and the ring buffer (device 8).
#include <cstring>

#include "core/rtinternal.h"
#include "devices/printer.h"

namespace rt::detail {

int64_t g_curdev;
uint8_t g_last;      // last character read
bool g_reread;       // the next read returns g_last

namespace {

// A device operation: reads deliver the character in `ch`, writes take it
// from there.  The result is false when the operation failed.
using Op = bool (*)(uint8_t& ch);

// ---- shared ---------------------------------------------------------------

bool op_nothing(uint8_t& ch) {
  ch = 0;
  return true;
}

// ---- devices 0, 1 and 6: console ------------------------------------------

bool con0_open_in(uint8_t&) {
  line_reset();
  discard_input();
  return true;
}
bool con1_open_in(uint8_t&) {
  discard_input();
  return true;
}
bool con0_write(uint8_t& ch) {
  screen_write(0, ch);
  return true;
}
bool con1_write(uint8_t& ch) {
  screen_write(1, ch);
  return true;
}
bool con0_read(uint8_t& ch) {
  ch = static_cast<uint8_t>(line_read());
  return true;
}
bool con1_read(uint8_t& ch) {
  ch = static_cast<uint8_t>(raw_key());
  return true;
}
bool con6_open_out(uint8_t&) {
  text_window_reset();
  return true;
}
bool con6_read(uint8_t& ch) {
  ch = static_cast<uint8_t>(window_read());
  return true;
}
bool con6_write(uint8_t& ch) {
  window_char(ch);
  return true;
}

// ---- device 3 (files) lives in files.cpp, devices 2 and 5 (printers) in
// printer.cpp ------------------------------------------------------------------

}  // namespace

bool file_open_in(uint8_t& ch);
bool file_open_out(uint8_t& ch);
bool file_read(uint8_t& ch);
bool file_write(uint8_t& ch);
bool file_close_op(uint8_t& ch);

namespace {

// ---- device 8: ring buffer --------------------------------------------------

uint8_t g_ring[256];
uint8_t g_ring_w, g_ring_start, g_ring_r;  // wrap from 255 to 0 by themselves

bool ring_open_in(uint8_t&) {
  g_ring_r = g_ring_start;
  return true;
}
bool ring_open_out(uint8_t& ch) {
  g_ring_w = g_ring_start = 0;
  return ring_open_in(ch);
}
bool ring_read(uint8_t& ch) {
  if (g_ring_r == g_ring_w) {
    ch = 26;
  } else {
    ch = g_ring[g_ring_r++];
  }
  return true;
}
bool ring_write(uint8_t& ch) {
  ring_put(ch);
  return true;
}

// Rows: open input, open output, read, write, close.  Columns: devices 0-8.
const Op kTable[5][9] = {
    {con0_open_in, con1_open_in, op_nothing, file_open_in, op_nothing, op_nothing,
     con1_open_in, op_nothing, ring_open_in},
    {op_nothing, op_nothing, prn2_open_out, file_open_out, op_nothing, prn5_open_out,
     con6_open_out, op_nothing, ring_open_out},
    {con0_read, con1_read, op_nothing, file_read, op_nothing, op_nothing, con6_read,
     op_nothing, ring_read},
    {con0_write, con1_write, prn2_write, file_write, op_nothing, prn5_write, con6_write,
     op_nothing, ring_write},
    {op_nothing, op_nothing, prn2_close, file_close_op, op_nothing, prn5_close, op_nothing,
     op_nothing, op_nothing},
};

enum { kOpenIn, kOpenOut, kRead, kWrite, kClose };

int64_t dispatch(int k, uint8_t ch) {
  if (k == kRead && g_reread) {
    g_reread = false;
    return g_last;
  }
  const unsigned dev = static_cast<unsigned>(g_curdev & 0xFF);
  if (dev > 8) {
    raise_error(3);
    return k == kRead ? dev : 0;
  }
  const bool ok = kTable[k][dev](ch);
  if (k == kRead) g_last = ch;
  if (!ok) raise_error(3);
  return ch;
}

}  // namespace

// The compiler echoes every source character here.  The indices are read
// once: a byte stored into the ring may alias them, which would otherwise
// make every test reload them.
void ring_put(uint8_t ch) {
  const uint8_t w = g_ring_w;
  const uint8_t next = static_cast<uint8_t>(w + 1);
  const uint8_t start = g_ring_start;
  const uint8_t r = g_ring_r;
  g_ring[w] = ch;
  g_ring_w = next;
  if (next == start) g_ring_start = static_cast<uint8_t>(start + 1);
  if (next == r) g_ring_r = static_cast<uint8_t>(r + 1);
}

int64_t dev_read() {
  int64_t ch;
  if (in3_fast(ch)) return ch;
  return dispatch(kRead, 0);
}
void dev_write(int64_t ch) {
  // The ring buffer (the compiler echoes every source character there) and
  // the null devices never fail: no need for the table.
  if ((g_curdev & 0xFF) == 8) {
    ring_put(static_cast<uint8_t>(ch));
    return;
  }
  if (out3_fast(ch) || screen_fast(ch)) return;
  switch (g_curdev & 0xFF) {
    case 4:
    case 7:
      return;
    default:
      dispatch(kWrite, static_cast<uint8_t>(ch));
  }
}
void dev_open_in() { dispatch(kOpenIn, 0); }
void dev_open_out() { dispatch(kOpenOut, 0); }
void dev_close() { dispatch(kClose, 0); }

void init_devices() {
  g_reread = false;
  static const int kDevices[] = {0, 1, 6, 8};
  for (int d : kDevices) {
    g_curdev = d;
    dev_open_in();
  }
  for (int d : kDevices) {
    g_curdev = d;
    dev_open_out();
  }
}

}  // namespace rt::detail

namespace rt {

using namespace rt::detail;

int64_t chin(int64_t dev) {
  g_curdev = dev;
  return dev_read();
}

void chout(int64_t dev, int64_t ch) {
  g_curdev = dev;
  // The compiler's echo of every source character: straight to the ring.
  if ((dev & 0xFF) == 8) {
    ring_put(static_cast<uint8_t>(ch));
    return;
  }
  dev_write(ch);
}

void crlf(int64_t dev) {
  g_curdev = dev;
  dev_write(13);
  dev_write(10);
}

void text(int64_t dev, const void* s) {
  g_curdev = dev;
  for (const auto* p = static_cast<const uint8_t*>(s);; ++p) {
    dev_write(*p & 0x7F);
    if (*p & 0x80) break;
  }
}

void textz(int64_t dev, const void* s) {
  g_curdev = dev;
  for (const auto* p = static_cast<const uint8_t*>(s); *p != 0; ++p) dev_write(*p);
}

void text71(int64_t dev, const void* s) {
  g_curdev = dev;
  for (const auto* p = static_cast<const uint8_t*>(s); *p != 0 && *p != 0xA0; ++p)
    dev_write(*p);
}

void write_block(int64_t dev, const void* s, int64_t n) {
  g_curdev = dev;
  const auto* p = static_cast<const uint8_t*>(s);
  while (n > 0) {
    // The room out3_fast would use byte by byte: the byte that fills the
    // buffer goes through the device table, which writes the buffer out.
    if ((dev & 0xFF) == 3 && (g_out_mode & 0xFF) == 'O' && g_out_count >= 0 &&
        g_out_count < kFileBufSize - 1) {
      int64_t k = kFileBufSize - 1 - g_out_count;
      if (k > n) k = n;
      std::memcpy(g_out_buf + g_out_count, p, static_cast<size_t>(k));
      g_out_count += k;
      p += k;
      n -= k;
    } else if (const size_t room = screen_room(); room > 0) {
      // Likewise the screen buffer; the byte that finds it full goes
      // through the table, which writes it out.
      const size_t k = room < static_cast<size_t>(n) ? room : static_cast<size_t>(n);
      std::memcpy(g_screen + g_screen_len, p, k);
      g_screen_len += k;
      p += k;
      n -= static_cast<int64_t>(k);
    } else {
      dev_write(*p++);
      --n;
    }
  }
}

int64_t ring_recent(uint8_t* out) {
  g_curdev = 8;
  g_ring_r = g_ring_start;
  int64_t n = 0;
  int run = 0;
  if (g_reread) {
    // The first read gives back the character read last, from any device.
    g_reread = false;
    if (g_last == 26)
      ++run;
    else
      out[n++] = g_last;
  }
  // Once the newest character is passed every read gives 26, so the run
  // completes there; only eight stored 26s in a row end it earlier.
  while (run < 8 && g_ring_r != g_ring_w) {
    const uint8_t ch = g_ring[g_ring_r++];
    if (ch == 26) {
      ++run;
    } else {
      run = 0;
      out[n++] = ch;
    }
  }
  g_last = 26;
  return n;
}

void open_in(int64_t dev) {
  g_curdev = dev;
  dev_open_in();
}

void open_out(int64_t dev) {
  g_curdev = dev;
  dev_open_out();
}

void close_dev(int64_t dev) {
  g_curdev = dev;
  dev_close();
}

void reread() { g_reread = true; }

}  // namespace rt
