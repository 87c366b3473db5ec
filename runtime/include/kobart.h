// The run-time library's C++ interface: one call per intrinsic behaviour.
//
// Compiled programs reach the same behaviour through the assembly entry stubs
// (INTRn, INTR12A, MKARRAY); C++ programs linked with the library (koba
// itself) call these functions directly.  All state is process-wide.
//
// A program that links libkobart gets `main` from the library: it runs the
// start-up, calls `PROGRAM` and ends through the termination sequence.  A C++
// main program simply defines `extern "C" void PROGRAM()`.
#pragma once

#include <cstdint>

extern "C" {
// Cells shared with compiled code (each 64 bits; HEAPLO is the 64 MiB area).
extern int64_t HEAPLO[];
extern int64_t BASE0, BASE1, BASE2, BASE3, BASE4, BASE5, BASE6, BASE7;
extern int64_t STKPTR;
extern int64_t REMAIN;
extern int64_t FPHELP;

// Provided by the program: compiled code, or a C++ function.
void PROGRAM();
}

// The symbol under which the assembly entry stubs reach a routine or a cell:
// a plain C name (kob_ and the C++ name), so no assembly file spells a
// mangled one.
#define KOB_CNAME(name) __asm__("kob_" #name)

namespace rt {

constexpr int64_t kHeapSize = 0x4000000;  // bytes at HEAPLO

// ---- start-up, exit, errors (intrinsics 6, 16, 17, 19, 22, 25) ----------

// The error entry: records n and, when its trap bit is set, ends the program
// at once through STKPTR (no destructor of the frames in between runs).
void raise_error(int64_t n) KOB_CNAME(raise_error);
[[noreturn]] void end_program() KOB_CNAME(end_program);     // 16
[[noreturn]] void restart() KOB_CNAME(restart);             // 6
void set_trap_mask(int64_t mask) KOB_CNAME(set_trap_mask);  // 17
int64_t trap_mask();
int64_t restart_flag() KOB_CNAME(restart_flag);                    // 19
int64_t take_error() KOB_CNAME(take_error);                        // 22 (also reinitialises the x87 unit)
void set_restart_flag(int64_t value) KOB_CNAME(set_restart_flag);  // 25
// Word 0 of the main frame: its low byte becomes the process exit code.
void set_exit_code(int64_t value);
int64_t exit_code();

// Initialises the library as the second stage of start-up does, without
// calling PROGRAM.  For unit tests, which have their own main; `tail` becomes
// the command tail in device 8.
void init_for_tests(const char* tail = "");

// ---- devices and character I/O (intrinsics 7-9, 12, 12A, 13-15, 71, 83) ----

int64_t chin(int64_t dev) KOB_CNAME(chin);                  // 7
void chout(int64_t dev, int64_t ch) KOB_CNAME(chout);       // 8
void crlf(int64_t dev) KOB_CNAME(crlf);                     // 9
void text(int64_t dev, const void* s) KOB_CNAME(text);      // 12: high-bit-terminated
void textz(int64_t dev, const void* s) KOB_CNAME(textz);    // 12A: zero-terminated
void text71(int64_t dev, const void* s) KOB_CNAME(text71);  // 71: ends at 0 or 0xA0
void open_in(int64_t dev) KOB_CNAME(open_in);               // 13
void open_out(int64_t dev) KOB_CNAME(open_out);             // 14
void close_dev(int64_t dev) KOB_CNAME(close_dev);           // 15
void reread() KOB_CNAME(reread);                            // 83
// n bytes to the device, exactly as n calls of chout would write them, but
// copied as a block into device 3's buffer while it is in buffered mode (the
// compiler writes its whole assembly text through here) and into the screen
// buffer while the console's output is a plain stream.
void write_block(int64_t dev, const void* s, int64_t n);
// The free part of device 3's output buffer, for a writer that places its
// bytes there itself (the compiler's assembly text) instead of handing them
// over: the start, with its size in *room; or null with *room 0 when `dev`
// is not device 3 in buffered output mode.  out_advance(n) then takes the n
// bytes placed there (n <= room) exactly as n chout calls would, writing the
// buffer out when they fill it.  Nothing else may write to the device
// between the two calls.
uint8_t* out_window(int64_t dev, int64_t* room);
void out_advance(int64_t n);
// The ring buffer (device 8) read from its oldest character on, as a
// reader that opens it and reads until a run of eight 26s would (a stored 26
// is passed over; reading past the newest character always gives 26): the
// characters that reader would keep go to out (room for 256), their number
// is returned, and the device is left as those reads would leave it.  The
// compiler shows the recent source this way at every error.
int64_t ring_recent(uint8_t* out);

// Flushes buffered screen output (before input, before running another
// program, at every exit path).
void flush_screen();

// ---- console (intrinsics 23, 33, 69, 70, 72, 75, 76, 88, 89, 96) ----------

void set_cursor(int64_t column, int64_t row) KOB_CNAME(set_cursor);  // 23
int64_t key_waiting() KOB_CNAME(key_waiting);                       // 33: -1 or 0
void set_attribute(int64_t attr) KOB_CNAME(set_attribute);          // 69
void set_window(int64_t left, int64_t top, int64_t right, int64_t bottom, int64_t mode,
                int64_t clear) KOB_CNAME(set_window);  // 70
void fill_attr(int64_t left, int64_t top, int64_t right, int64_t bottom,
               int64_t attr) KOB_CNAME(fill_attr);           // 72
void set_ctrlc_mode(int64_t mode) KOB_CNAME(set_ctrlc_mode);  // 75
int64_t ctrlc_seen() KOB_CNAME(ctrlc_seen);                   // 76
void show_cursor(int64_t on) KOB_CNAME(show_cursor);          // 88
// 89: screen width and height in pixels, the terminal's columns and rows,
// the console cursor's column and row, the console attribute.
int64_t* console_info() KOB_CNAME(console_info);
void put_key(int64_t ch) KOB_CNAME(put_key);  // 96

// ---- files (intrinsics 24, 29-32) -----------------------------------------

int64_t file_open(const void* name, int64_t mode) KOB_CNAME(file_open);             // 29
void attach(int64_t handle, int64_t letter) KOB_CNAME(attach);                      // 24
void file_delete(const void* name) KOB_CNAME(file_delete);                          // 30
void file_rename(const void* oldname, const void* newname) KOB_CNAME(file_rename);  // 31
void file_close(int64_t handle) KOB_CNAME(file_close);                              // 32

// ---- numbers (intrinsics 0, 2, 4, 5, 10, 11, 26, 27, 104, 47-66) ---------

int64_t int_abs(int64_t n) KOB_CNAME(int_abs);                // 0
int64_t remain() KOB_CNAME(remain);                           // 2
int64_t swap_bytes(int64_t n) KOB_CNAME(swap_bytes);          // 4
int64_t ext_byte(int64_t n) KOB_CNAME(ext_byte);              // 5
int64_t intin(int64_t dev) KOB_CNAME(intin);                  // 10
void intout(int64_t dev, int64_t n) KOB_CNAME(intout);        // 11
int64_t hexin(int64_t dev) KOB_CNAME(hexin);                  // 26
void hexout(int64_t dev, int64_t n) KOB_CNAME(hexout);        // 27
void set_hex_width(int64_t digits) KOB_CNAME(set_hex_width);  // 104
long double realin(int64_t dev);              // 47
void realout(int64_t dev, long double x);     // 48
void set_format(int64_t before, int64_t after);  // 52
// The real functions with their x87 status checks, for C++ callers (the
// compiler's constant folding).  The stubs of compiled code compute on the
// x87 stack itself.
int64_t real_fix(long double x);              // 50
long double real_sqrt(long double x);         // 53

// ---- memory (intrinsics 100, 101) ------------------------------------------

void mem_move(void* dst, const void* src, int64_t count) KOB_CNAME(mem_move);  // 100
void mem_fill(void* dst, int64_t byte, int64_t count) KOB_CNAME(mem_fill);     // 101

// Heap blocks, all below 4 GiB; failures raise error 2 and give nullptr.
void* heap_alloc(int64_t bytes) KOB_CNAME(heap_alloc);                 // 73
void heap_free(void* block) KOB_CNAME(heap_free);                      // 74
void* heap_resize(void* block, int64_t bytes) KOB_CNAME(heap_resize);  // 102

// ---- graphics (intrinsics 37, 38, 40-45, 80, 81, 84, 90-92, 97-99) --------
//
// Before any graphics mode there is no buffer: drawing is ignored and
// reading gives 0.  A mode that cannot be shown raises error 15.

void set_video_mode(int64_t mode) KOB_CNAME(set_video_mode);               // 45
void custom_mode(int64_t width, int64_t height, int64_t bits) KOB_CNAME(custom_mode);  // 84
void clear_screen() KOB_CNAME(clear_screen);                               // 40
void plot(int64_t x, int64_t y, int64_t colour) KOB_CNAME(plot);           // 41
void line_to(int64_t x, int64_t y, int64_t colour) KOB_CNAME(line_to);     // 42
void move_to(int64_t x, int64_t y) KOB_CNAME(move_to);                     // 43
int64_t read_pixel(int64_t x, int64_t y) KOB_CNAME(read_pixel);            // 44
int64_t get_palette(int64_t index) KOB_CNAME(get_palette);                 // 80
void copy_image(int64_t x, int64_t y, int64_t width, int64_t height, const void* source,
                int64_t ignored) KOB_CNAME(copy_image);                    // 81
void set_palette(int64_t index, int64_t red, int64_t green, int64_t blue)
    KOB_CNAME(set_palette);                                                // 90
const void* font_address(int64_t font) KOB_CNAME(font_address);            // 91
void select_font(int64_t height, const void* font) KOB_CNAME(select_font); // 92
int64_t* screen_block() KOB_CNAME(screen_block);                           // 97
void set_page(int64_t page) KOB_CNAME(set_page);                           // 99
void auto_refresh(int64_t on) KOB_CNAME(auto_refresh);                     // 37
void refresh_now() KOB_CNAME(refresh_now);                                 // 38
void wait_refresh() KOB_CNAME(wait_refresh);                               // 98

// ---- keyboard and mouse (intrinsics 77, 85-87, 93) -------------------------
//
// Key and pointer state of the display, whichever window has the focus.
// The blocks of 86 (x, y in picture pixels, buttons: bit 0 left, 1 right,
// 2 middle) and 87 (dx, dy) are filled anew by each call.

void show_mouse(int64_t on) KOB_CNAME(show_mouse);  // 77: pointer over the window
int64_t mouse_reset() KOB_CNAME(mouse_reset);       // 85: motion dropped; -1
int64_t* mouse_state() KOB_CNAME(mouse_state);      // 86
int64_t* mouse_motion() KOB_CNAME(mouse_motion);    // 87: since the last 85 or 87
int64_t key_state() KOB_CNAME(key_state);           // 93: the key bits

// ---- time, random numbers, sound, other programs (intrinsics 1, 28, 34, 35,
// 39, 79, 82, 94, 95, 103) ------------------------------------------------------

int64_t random_number(int64_t range) KOB_CNAME(random_number);  // 1
void random_seed(int64_t seed) KOB_CNAME(random_seed);          // 79
int64_t microseconds() KOB_CNAME(microseconds);                 // 82
void wait_micro(int64_t us) KOB_CNAME(wait_micro);              // 94: busy wait, at most 60 s
// 95: the 8-byte date block (year - 1900, month, day, hour, minute, second,
// hundredths, day of the week with 0 = Sunday), filled anew by each call.
const uint8_t* date_time() KOB_CNAME(date_time);
// 35: a short MIDI message; 39: a note (volume 0 = rest, duration in 54925 us
// ticks, period a divisor of 1193182 Hz).  Silent where no synthesiser is.
void midi_message(int64_t status, int64_t data1, int64_t data2) KOB_CNAME(midi_message);
void play_note(int64_t volume, int64_t duration, int64_t period) KOB_CNAME(play_note);
// 28: runs the program the high-bit-terminated string names (up to its first
// blank) and waits: its exit status, or -1 (error 3 for a name too long).
int64_t run_program(const void* command) KOB_CNAME(run_program);
// 103: starts the player kobaplay on the file and returns at once.
void play_sound_file(const void* name) KOB_CNAME(play_sound_file);
// 34: calls the zero-terminated `function` of the shared library `library`
// with a1..a4; 0 when either cannot be found.
int64_t call_library(const void* library, const void* function, int64_t a1, int64_t a2,
                     int64_t a3, int64_t a4) KOB_CNAME(call_library);

}  // namespace rt
