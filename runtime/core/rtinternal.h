// Internal state and entries of the run-time library shared between its own
// files (core, devices, entry stubs, memory, numbers, graphics, sound).  Not
// part of the public C++ interface in kobart.h.
#pragma once

#include <cstddef>
#include <cstdint>
#include <sys/types.h>

#include "kobart.h"
#include "core/abi.h"

namespace rt::detail {

// ---- process state --------------------------------------------------------

// First free byte past the memory area: the frame stack may not reach it.
extern int64_t g_memtop KOB_CNAME(memtop);
// Pending error number (0 = none); only the low byte is meaningful.
extern int64_t g_error;
// The current video mode; 3 is the default text mode.  The graphics part
// sets it; termination and screen output read it.
extern int64_t g_video_mode KOB_CNAME(video_mode);
// Ctrl-C mode (0 = Ctrl-C ends the program) and the Ctrl-C flag (-1 seen).
extern int64_t g_ctrlc_mode;
extern int64_t g_ctrlc_flag;
// Current text attribute (7 by default).
extern int64_t g_attribute;
// Set while termination runs, so that nothing raised there (an error, a
// Ctrl-C) sends control back into termination again.
extern bool g_terminating;

// Work other parts add to start-up and termination: a start hook runs at
// the second stage (after the devices are initialised; again after every
// restart), a termination hook at the start of termination (before the
// report), an end hook once termination no longer waits for a key (before
// the report): what must be gone before the process exits, while every
// library is still whole.  Hooks run in the order added; at most kMaxHooks
// of each.  A part registers from a static initialiser of its own file, e.g.
//   static const bool registered = (rt::detail::add_start_hook(seed), true);
constexpr int kMaxHooks = 8;
bool add_start_hook(void (*hook)());
bool add_termination_hook(void (*hook)());
bool add_end_hook(void (*hook)());

// Runs the termination sequence (report, terminal restore) and returns the
// process exit code.  Called from the start-up code after PROGRAM is left.
extern "C" int kob_terminate();
// Second stage of start-up except the register set-up (done by the caller).
extern "C" void kob_second_stage();
// Set by the start-up code: re-enters the second stage (restart).  Null in
// unit tests, which have no start-up code.
extern "C" void (*kob_restart_entry)();
// Loads RSP from STKPTR and returns: control resumes at termination.
extern "C" [[noreturn]] void kob_unwind();

// First stage of start-up: remembers the argument vector for the command
// tail, puts the terminal into raw mode, installs signal handlers.
void first_stage(int argc, char** argv);
// Rebuilds the command tail into device 8 (arguments joined by blanks, CR).
void load_command_tail();

// ---- devices --------------------------------------------------------------

// The current device cell: the whole value last given to a device intrinsic.
extern int64_t g_curdev KOB_CNAME(curdev);

// Dispatch on the current device (set g_curdev first).  Reads return the
// character 0-255; failures raise error 3 as the dispatch rule says.
int64_t dev_read();
void dev_write(int64_t ch);
void dev_open_in();
void dev_open_out();
void dev_close();
// Opens devices 0, 1, 6, 8 for input, then for output (start-up, restart).
void init_devices();

// Last character read and the re-read flag (devtable.cpp).
extern uint8_t g_last KOB_CNAME(last);
extern bool g_reread KOB_CNAME(reread_flag);

// Device 3 buffers (files.cpp).  A buffered transfer is a plain array
// access, so the hot cases are done inline below (and in the INTR7 / INTR8
// stubs) and only a refill, a full buffer or another mode goes through the
// device table.
constexpr int64_t kFileBufSize = KOB_FILE_BUF_SIZE;
extern int64_t g_in_mode KOB_CNAME(in_mode);    // buffered when the low byte is 'I'
extern uint8_t g_in_buf[kFileBufSize] KOB_CNAME(in_buf);
extern int64_t g_fill KOB_CNAME(fill);    // fill count
extern int64_t g_index KOB_CNAME(index);  // read index
extern int64_t g_out_mode KOB_CNAME(out_mode);  // buffered when the low byte is 'O'
extern uint8_t g_out_buf[kFileBufSize] KOB_CNAME(out_buf);
extern int64_t g_out_count KOB_CNAME(out_count);

// Writes `ch` when the current device is 3 in buffered output mode and the
// byte does not fill the buffer; otherwise false, and the caller dispatches.
// Same effect as the dispatch: a write leaves the last character and the
// re-read flag alone.
inline bool out3_fast(int64_t ch) {
  if ((g_curdev & 0xFF) != 3 || (g_out_mode & 0xFF) != 'O') return false;
  const uint64_t n = static_cast<uint64_t>(g_out_count);
  if (n >= kFileBufSize - 1) return false;
  g_out_buf[n] = static_cast<uint8_t>(ch);
  g_out_count = static_cast<int64_t>(n + 1);
  return true;
}

// Reads into `ch` when no re-read is pending, the current device is 3 in
// buffered input mode and the buffer still holds a byte; otherwise false,
// and the caller dispatches (refill, end of file, other modes).
inline bool in3_fast(int64_t& ch) {
  if (g_reread || (g_curdev & 0xFF) != 3 || (g_in_mode & 0xFF) != 'I') return false;
  const uint64_t i = static_cast<uint64_t>(g_index);
  if (i >= static_cast<uint64_t>(g_fill) || i >= kFileBufSize) return false;
  g_last = g_in_buf[i];
  g_index = static_cast<int64_t>(i + 1);
  ch = g_last;
  return true;
}

// Screen output of devices 0 and 1 is collected in this buffer (console.cpp)
// and written when it is full, before input, and at the end.
constexpr size_t kScreenBufSize = KOB_SCREEN_BUF_SIZE;
extern bool g_out_tty KOB_CNAME(out_tty);  // standard output is a terminal
extern char g_screen[kScreenBufSize] KOB_CNAME(screen);
extern size_t g_screen_len KOB_CNAME(screen_len);

// Text modes show the console; every other video mode draws into the
// graphics frame buffer.
inline bool is_text_mode(int64_t mode) {
  return mode == 0 || mode == 1 || mode == 2 || mode == 3 || mode == 7;
}

// The room screen_fast fills byte by byte: the free part of the buffer when
// the current device is 0 or 1, standard output is a plain stream (no
// glyphs, no escape sequences: every byte goes out as it is) and the video
// mode is a text mode of 80 or more columns (modes 0 and 1 add a blank,
// graphics modes draw); otherwise 0.
inline size_t screen_room() {
  if ((g_curdev & 0xFF) > 1 || g_out_tty ||
      (g_video_mode != 3 && g_video_mode != 2 && g_video_mode != 7))
    return 0;
  return kScreenBufSize - g_screen_len;
}

// Writes `ch` where screen_room() has room; otherwise false, and the caller
// dispatches.
inline bool screen_fast(int64_t ch) {
  if (screen_room() == 0) return false;
  g_screen[g_screen_len++] = static_cast<char>(ch);
  return true;
}

// Device 8: the ring buffer.
void ring_put(uint8_t ch);

// File name conversion: false (no error raised here) when the name reaches
// 256 characters.  `out` must hold 256 bytes.
bool convert_name(const void* s, char* out);

// ---- terminal -------------------------------------------------------------

// Puts the terminal into the mode the library runs in, and back.  Before
// another program runs on the same terminal: flush_screen(),
// give_back_input(), terminal_restore(); afterwards terminal_raw().
void terminal_raw();
void terminal_restore();
// Redirected standard input is read ahead in blocks: this moves a seekable
// input back to the first byte not yet delivered (a pipe cannot go back).
void give_back_input();
// One raw key (device 1 read): 0 then a scan code for extended keys; 26 at
// the end of redirected input.
int raw_key();
// Discards pending console input (only on a terminal) and any held second
// key code.
void discard_input();
// Resets device 0's line buffer.
void line_reset();
// Device 0 read: the next character of the edited line.
int line_read();
// Screen output of device 0 (`dev` = 0) or 1 (`dev` = 1).
void screen_write(int dev, uint8_t ch);

// ---- console: device 6, the cursor, attributes, keys ------------------------

// Device 6: text-window output (a character through the window rules),
// read (a key, echoed) and open output (attribute, position, wrap mode and
// window reset).
void window_char(uint8_t ch);
int window_read();
void text_window_reset();
// Clears the console: every cell a blank in attribute 7, the cursor at
// (0, 0).  Setting a video mode does this.
void console_clear();
// Console cursor visible (intrinsic 88).
void set_cursor_visible(int64_t on);
// Puts one key press into the console input, behind what was typed before.
// `ch` is the character; 0 makes it an extended key whose second code is
// `scan` (keys.h has the PC tables to compute it).  Any thread may call
// this: the graphics window feeds the keys typed into it here.
void console_push_key(uint8_t ch, uint8_t scan);
// Makes sure a Ctrl-C signal is handled as one typed in the terminal (the
// program ends, or in Ctrl-C mode 1 the flag is set and the next key is
// 3), also when no terminal is attached: the graphics window sends the
// program thread that signal for a Ctrl-C typed into it.
void catch_ctrl_c();

// The screen description block (intrinsic 97: the graphics part fills it
// in on a mode change).  Its x and y are also device 6's position and the
// position intrinsic 23 sets; width and height (pixels of the current mode)
// give device 6's whole-screen window and intrinsic 89's screen size.
struct ScreenInfo {
  int64_t width, height, bits, frame_buffer, x, y, refresh_hold, rows, index_buffer;
};
extern ScreenInfo g_screen_info KOB_CNAME(screen_info);
// The current text line height in pixels (16 by default): a text row.
extern int64_t g_char_height KOB_CNAME(char_height);

// What the graphics part installs so that text reaches the frame buffer in
// graphics modes.  Null until then: text in graphics modes is dropped (the
// window arithmetic still runs).
// - devices 0 and 1 (form feed, tab, backspace, bell, new lines included);
extern void (*g_gfx_screen_write)(int dev, uint8_t ch);
// - device 6: one character's cell at pixel position (x, y), `h` high, in
//   the colours of the current text attribute (font from the byte above the
//   low byte of g_curdev);
extern void (*g_gfx_window_put)(int64_t x, int64_t y, int64_t h, uint8_t ch);
// - device 6: scroll the window's cells (left..right, top..bottom) up by
//   one text row of `h` pixels, the bottom row in the background colour;
extern void (*g_gfx_window_scroll)(int64_t left, int64_t top, int64_t right, int64_t bottom,
                                   int64_t h);
// - device 6: its text row height for the current font choice (null: the
//   character height);
extern int64_t (*g_gfx_window_height)();
// - intrinsic 72 (corners already in order).
extern void (*g_gfx_fill_attr)(int64_t left, int64_t top, int64_t right, int64_t bottom,
                               int64_t attr);

// ---- system calls used by the file device (replaceable by tests) ----------

extern ssize_t (*g_sys_write)(int fd, const void* buf, size_t n);
extern ssize_t (*g_sys_read)(int fd, void* buf, size_t n);

// ---- time, sound and other programs (sound/) ------------------------------

// A monotonic clock in microseconds (intrinsic 82); anything that paces
// itself (notes, refresh periods) reads this one.
int64_t micro_clock();
// The longest wait of intrinsic 94, and what it waits for a request.
constexpr int64_t kMaxDelay = 60000000;
int64_t delay_span(int64_t us);
// The random generator's state and one step of it.
int64_t random_state();
int64_t next_random(int64_t seed);
// The MIDI note intrinsic 39 plays for a period (0..127).
int note_number(int64_t period);
// The longest sound-file name intrinsic 103 passes to the player: its
// command line ("kobaplay", a blank, the quoted name, a zero) fits 512 bytes.
constexpr size_t kMaxSoundName = 500;
// The player's argument: the name quoted, bit 7 cleared; false (nothing to
// start) when the name is longer than kMaxSoundName.  `out` holds
// kMaxSoundName + 3 bytes.
bool player_argument(const void* name, char* out);
// Where the player is looked for when it is not on PATH.
const char* player_install_path();

}  // namespace rt::detail
