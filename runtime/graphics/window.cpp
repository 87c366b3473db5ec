// The window that shows the frame buffer: a thread of its own with an SDL2
// window and an OpenGL 1.1 context, a 16 ms timer thread that asks for
// redraws, and the refresh intrinsics 37, 38 and 98.
//
// SDL2 (and through it libGL) is loaded with dlopen when the first graphics
// mode is set, so that programs without graphics never need either.  The
// few SDL and GL types and constants used here are declared below.
#include <dlfcn.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdlib>
#include <cstring>
#include <mutex>
#include <thread>

#include "graphics/gfx.h"

namespace rt::gfx {

namespace {

// ---- SDL2 ------------------------------------------------------------------

struct SdlWindow;
using SdlGLContext = void*;
struct SdlRect {
  int x, y, w, h;
};
struct SdlKeysym {
  int32_t scancode, sym;
  uint16_t mod;
  uint32_t unused;
};
struct SdlKeyboardEvent {
  uint32_t type, timestamp, window_id;
  uint8_t state, repeat, padding2, padding3;
  SdlKeysym keysym;
};
struct SdlWindowEvent {
  uint32_t type, timestamp, window_id;
  uint8_t event, padding1, padding2, padding3;
  int32_t data1, data2;
};
struct SdlUserEvent {
  uint32_t type, timestamp, window_id;
  int32_t code;
  void* data1;
  void* data2;
};
union SdlEvent {
  uint32_t type;
  SdlKeyboardEvent key;
  SdlWindowEvent window;
  SdlUserEvent user;
  uint8_t padding[56];
};
static_assert(sizeof(SdlEvent) == 56);

constexpr uint32_t kSdlInitVideo = 0x20;
constexpr uint32_t kSdlWindowOpenGL = 0x2, kSdlWindowShown = 0x4, kSdlWindowBorderless = 0x10,
                   kSdlWindowSkipTaskbar = 0x10000, kSdlWindowUtility = 0x20000;
constexpr uint32_t kSdlQuit = 0x100, kSdlWindowEventType = 0x200, kSdlKeyDown = 0x300;
constexpr uint8_t kSdlWindowEventExposed = 3, kSdlWindowEventClose = 14;
constexpr int32_t kSdlScancodeF11 = 68;
constexpr uint16_t kSdlModShiftCtrlAltGui = 0x0003 | 0x00C0 | 0x0300 | 0x0C00;
enum SdlGLattr { kGLRedSize = 0, kGLGreenSize = 1, kGLBlueSize = 2, kGLDoubleBuffer = 5 };

struct Sdl {
  int (*InitSubSystem)(uint32_t);
  void (*QuitSubSystem)(uint32_t);
  int (*SetHint)(const char*, const char*);
  int (*GL_SetAttribute)(int, int);
  SdlWindow* (*CreateWindow)(const char*, int, int, int, int, uint32_t);
  void (*DestroyWindow)(SdlWindow*);
  SdlGLContext (*GL_CreateContext)(SdlWindow*);
  void (*GL_DeleteContext)(SdlGLContext);
  int (*GL_MakeCurrent)(SdlWindow*, SdlGLContext);
  void (*GL_SwapWindow)(SdlWindow*);
  void* (*GL_GetProcAddress)(const char*);
  int (*GL_SetSwapInterval)(int);
  int (*GetDisplayBounds)(int, SdlRect*);
  int (*GetDisplayUsableBounds)(int, SdlRect*);
  void (*SetWindowPosition)(SdlWindow*, int, int);
  void (*SetWindowSize)(SdlWindow*, int, int);
  void (*SetWindowAlwaysOnTop)(SdlWindow*, int);  // may be missing (older SDL)
  int (*WaitEventTimeout)(SdlEvent*, int);
  int (*PushEvent)(SdlEvent*);
  uint32_t (*RegisterEvents)(int);
  int (*ShowCursor)(int);
};

Sdl g_sdl;

template <typename F>
bool bind(void* lib, const char* name, F& fn, bool required = true) {
  fn = reinterpret_cast<F>(dlsym(lib, name));
  return fn != nullptr || !required;
}

// Loads SDL2 once; false when it is not there (the mode set then fails).
bool load_sdl() {
  static int state = 0;  // 0 not tried, 1 loaded, -1 missing
  if (state != 0) return state > 0;
  state = -1;
  void* lib = dlopen("libSDL2-2.0.so.0", RTLD_NOW | RTLD_LOCAL);
  if (lib == nullptr) return false;
  Sdl& s = g_sdl;
  const bool ok =
      bind(lib, "SDL_InitSubSystem", s.InitSubSystem) &&
      bind(lib, "SDL_QuitSubSystem", s.QuitSubSystem) && bind(lib, "SDL_SetHint", s.SetHint) &&
      bind(lib, "SDL_GL_SetAttribute", s.GL_SetAttribute) &&
      bind(lib, "SDL_CreateWindow", s.CreateWindow) &&
      bind(lib, "SDL_DestroyWindow", s.DestroyWindow) &&
      bind(lib, "SDL_GL_CreateContext", s.GL_CreateContext) &&
      bind(lib, "SDL_GL_DeleteContext", s.GL_DeleteContext) &&
      bind(lib, "SDL_GL_MakeCurrent", s.GL_MakeCurrent) &&
      bind(lib, "SDL_GL_SwapWindow", s.GL_SwapWindow) &&
      bind(lib, "SDL_GL_GetProcAddress", s.GL_GetProcAddress) &&
      bind(lib, "SDL_GL_SetSwapInterval", s.GL_SetSwapInterval) &&
      bind(lib, "SDL_GetDisplayBounds", s.GetDisplayBounds) &&
      bind(lib, "SDL_GetDisplayUsableBounds", s.GetDisplayUsableBounds) &&
      bind(lib, "SDL_SetWindowPosition", s.SetWindowPosition) &&
      bind(lib, "SDL_SetWindowSize", s.SetWindowSize) &&
      bind(lib, "SDL_SetWindowAlwaysOnTop", s.SetWindowAlwaysOnTop, false) &&
      bind(lib, "SDL_WaitEventTimeout", s.WaitEventTimeout) &&
      bind(lib, "SDL_PushEvent", s.PushEvent) &&
      bind(lib, "SDL_RegisterEvents", s.RegisterEvents) &&
      bind(lib, "SDL_ShowCursor", s.ShowCursor);
  if (!ok) return false;  // the library stays loaded; it is never asked again
  state = 1;
  return true;
}

// ---- OpenGL 1.1 ---------------------------------------------------------------

using GLenum = unsigned;
using GLuint = unsigned;
using GLint = int;
using GLsizei = int;
using GLfloat = float;
constexpr GLenum kGLTexture2D = 0x0DE1, kGLTextureMagFilter = 0x2800,
                 kGLTextureMinFilter = 0x2801, kGLTextureWrapS = 0x2802,
                 kGLTextureWrapT = 0x2803, kGLNearest = 0x2600, kGLLinear = 0x2601,
                 kGLClamp = 0x2900, kGLRGBA = 0x1908, kGLBGRA = 0x80E1,
                 kGLUnsignedByte = 0x1401, kGLColorBufferBit = 0x4000, kGLRenderer = 0x1F01,
                 kGLMaxTextureSize = 0x0D33, kGLQuads = 0x0007, kGLNoError = 0;

struct Gl {
  const unsigned char* (*GetString)(GLenum);
  void (*GetIntegerv)(GLenum, GLint*);
  GLenum (*GetError)();
  void (*Enable)(GLenum);
  void (*GenTextures)(GLsizei, GLuint*);
  void (*DeleteTextures)(GLsizei, const GLuint*);
  void (*BindTexture)(GLenum, GLuint);
  void (*TexParameteri)(GLenum, GLenum, GLint);
  void (*TexImage2D)(GLenum, GLint, GLint, GLsizei, GLsizei, GLint, GLenum, GLenum, const void*);
  void (*TexSubImage2D)(GLenum, GLint, GLint, GLint, GLsizei, GLsizei, GLenum, GLenum,
                        const void*);
  void (*Viewport)(GLint, GLint, GLsizei, GLsizei);
  void (*ClearColor)(GLfloat, GLfloat, GLfloat, GLfloat);
  void (*Clear)(unsigned);
  void (*ColorMask)(unsigned char, unsigned char, unsigned char, unsigned char);
  void (*Begin)(GLenum);
  void (*End)();
  void (*TexCoord2f)(GLfloat, GLfloat);
  void (*Vertex2f)(GLfloat, GLfloat);
};

Gl g_gl;

template <typename F>
bool gl_bind(const char* name, F& fn) {
  fn = reinterpret_cast<F>(g_sdl.GL_GetProcAddress(name));
  return fn != nullptr;
}

bool load_gl() {
  Gl& g = g_gl;
  return gl_bind("glGetString", g.GetString) && gl_bind("glGetIntegerv", g.GetIntegerv) &&
         gl_bind("glGetError", g.GetError) && gl_bind("glEnable", g.Enable) &&
         gl_bind("glGenTextures", g.GenTextures) &&
         gl_bind("glDeleteTextures", g.DeleteTextures) &&
         gl_bind("glBindTexture", g.BindTexture) && gl_bind("glTexParameteri", g.TexParameteri) &&
         gl_bind("glTexImage2D", g.TexImage2D) && gl_bind("glTexSubImage2D", g.TexSubImage2D) &&
         gl_bind("glViewport", g.Viewport) && gl_bind("glClearColor", g.ClearColor) &&
         gl_bind("glClear", g.Clear) && gl_bind("glColorMask", g.ColorMask) &&
         gl_bind("glBegin", g.Begin) && gl_bind("glEnd", g.End) &&
         gl_bind("glTexCoord2f", g.TexCoord2f) && gl_bind("glVertex2f", g.Vertex2f);
}

// ---- window state ---------------------------------------------------------------

std::atomic<int> g_running{0};
std::atomic<int> g_closing{0};
std::atomic<int> g_failed{0};
std::atomic<int> g_redraw_pending{0};
std::atomic<bool> g_quit{false};  // the window thread leaves its loop
// True while the window thread's SDL event queue takes events: pushes are
// made under the lock, so none reaches SDL while it shuts down.
std::mutex g_loop_mu;
bool g_loop_alive = false;
bool g_full_screen = false;       // F11; survives mode changes

std::thread g_window_thread;
std::thread g_timer_thread;
std::mutex g_timer_mu;
std::condition_variable g_timer_cv;
bool g_timer_stop = false;

uint32_t g_event_type;  // our own SDL event: code 1 refresh, 2 close
constexpr int32_t kRefreshEvent = 1, kCloseEvent = 2;

// Frames asked for by intrinsic 38 and frames drawn for them.
std::mutex g_sync_mu;
std::condition_variable g_sync_cv;
uint64_t g_sync_asked, g_sync_done;

// Owned by the window thread.
struct View {
  SdlWindow* window = nullptr;
  SdlGLContext context = nullptr;
  Tiles tiles{};
  GLuint textures[256] = {};
  int texture_count = 0;
  uint32_t* staging = nullptr;
  Geometry geometry{};
  int width = 0, height = 0;  // of the picture
};
View g_view;

// ---- window thread --------------------------------------------------------------

Geometry current_geometry(const View& v) {
  SdlRect screen{0, 0, v.width, v.height}, work{0, 0, v.width, v.height};
  g_sdl.GetDisplayBounds(0, &screen);
  if (g_sdl.GetDisplayUsableBounds(0, &work) != 0) work = screen;
  return compute_geometry(v.width, v.height, {screen.x, screen.y, screen.w, screen.h},
                          {work.x, work.y, work.w, work.h}, g_full_screen);
}

void set_filter(View& v) {
  const GLint f = v.geometry.nearest ? kGLNearest : kGLLinear;
  for (int i = 0; i < v.texture_count; ++i) {
    g_gl.BindTexture(kGLTexture2D, v.textures[i]);
    g_gl.TexParameteri(kGLTexture2D, kGLTextureMinFilter, f);
    g_gl.TexParameteri(kGLTexture2D, kGLTextureMagFilter, f);
  }
}

void set_viewport(const View& v) {
  const Rect& p = v.geometry.viewport;
  // OpenGL counts rows from the bottom of the window.
  g_gl.Viewport(p.x, v.geometry.window.h - p.y - p.h, p.w, p.h);
}

void apply_position(View& v) {
  v.geometry = current_geometry(v);
  const Rect& w = v.geometry.window;
  g_sdl.SetWindowSize(v.window, w.w, w.h);
  g_sdl.SetWindowPosition(v.window, w.x, w.y);
  if (g_sdl.SetWindowAlwaysOnTop != nullptr) g_sdl.SetWindowAlwaysOnTop(v.window, g_full_screen);
  set_viewport(v);
  set_filter(v);
}

bool gl_setup(View& v) {
  if (!load_gl()) return false;
  const unsigned char* renderer = g_gl.GetString(kGLRenderer);
  if (renderer == nullptr || renderer[0] == 0) return false;
  GLint max_size = 0;
  g_gl.GetIntegerv(kGLMaxTextureSize, &max_size);
  if (!plan_tiles(v.width, v.height, max_size, &v.tiles)) return false;
  const Tiles& t = v.tiles;
  if (t.staging) {
    v.staging = static_cast<uint32_t*>(std::malloc(size_t{4} * t.tw * t.th));
    if (v.staging == nullptr) return false;
  }
  g_gl.Enable(kGLTexture2D);
  g_gl.GenTextures(t.count, v.textures);
  v.texture_count = t.count;
  const GLint filter = v.geometry.nearest ? kGLNearest : kGLLinear;
  for (int i = 0; i < t.count; ++i) {
    if (v.textures[i] == 0) return false;
    g_gl.BindTexture(kGLTexture2D, v.textures[i]);
    g_gl.TexParameteri(kGLTexture2D, kGLTextureMinFilter, filter);
    g_gl.TexParameteri(kGLTexture2D, kGLTextureMagFilter, filter);
    g_gl.TexParameteri(kGLTexture2D, kGLTextureWrapS, kGLClamp);
    g_gl.TexParameteri(kGLTexture2D, kGLTextureWrapT, kGLClamp);
    g_gl.TexImage2D(kGLTexture2D, 0, kGLRGBA, t.tw, t.th, 0, kGLBGRA, kGLUnsignedByte, nullptr);
  }
  if (g_gl.GetError() != kGLNoError) return false;
  set_viewport(v);
  g_gl.ClearColor(0, 0, 0, 1);
  return true;
}

// One frame: the displayed page, tile by tile, then the buffer swap.
void draw_frame(View& v) {
  if (v.context == nullptr || g_frame.fb == nullptr) return;
  const Tiles& t = v.tiles;
  const int width = v.width, height = v.height;
  const int64_t page = __atomic_load_n(&g_page_offset, __ATOMIC_RELAXED) != 0 ? height : 0;
  // The frame buffer's pixels carry no alpha: the window's stays opaque.
  g_gl.ColorMask(1, 1, 1, 1);
  g_gl.Clear(kGLColorBufferBit);
  g_gl.ColorMask(1, 1, 1, 0);
  for (int i = 0; i < t.count; ++i) {
    const int x0 = (i % t.across) * t.tw, y0 = (i / t.across) * t.th;
    const int x1 = std::min(x0 + t.tw, width), y1 = std::min(y0 + t.th, height);
    const int w = x1 - x0, h = y1 - y0;
    const uint32_t* src = g_frame.fb + (page + y0) * width + x0;
    if (t.staging) {
      for (int r = 0; r < h; ++r) std::memcpy(v.staging + r * w, src + r * width, size_t{4} * w);
      src = v.staging;
    }
    g_gl.BindTexture(kGLTexture2D, v.textures[i]);
    g_gl.TexSubImage2D(kGLTexture2D, 0, 0, 0, w, h, kGLBGRA, kGLUnsignedByte, src);
    const float u = static_cast<float>(w) / t.tw, s = static_cast<float>(h) / t.th;
    const float left = 2.0f * x0 / width - 1, right = 2.0f * x1 / width - 1;
    const float top = 1 - 2.0f * y0 / height, bottom = 1 - 2.0f * y1 / height;
    g_gl.Begin(kGLQuads);
    g_gl.TexCoord2f(0, 0);
    g_gl.Vertex2f(left, top);
    g_gl.TexCoord2f(u, 0);
    g_gl.Vertex2f(right, top);
    g_gl.TexCoord2f(u, s);
    g_gl.Vertex2f(right, bottom);
    g_gl.TexCoord2f(0, s);
    g_gl.Vertex2f(left, bottom);
    g_gl.End();
  }
  g_sdl.GL_SwapWindow(v.window);
}

void teardown(View& v) {
  if (v.context != nullptr) {
    if (v.texture_count > 0) g_gl.DeleteTextures(v.texture_count, v.textures);
    g_sdl.GL_MakeCurrent(v.window, nullptr);
    g_sdl.GL_DeleteContext(v.context);
  }
  std::free(v.staging);
  if (v.window != nullptr) g_sdl.DestroyWindow(v.window);
  v = View{};
}

// Every event of the window goes through here: the refresh and close
// requests of the program, the timer's redraws, exposure, F11 (and, later,
// keyboard and mouse).
void dispatch(View& v, const SdlEvent& e) {
  if (e.type == g_event_type) {
    if (e.user.code == kCloseEvent) {
      g_quit = true;
      return;
    }
    if (!g_closing) draw_frame(v);
    g_redraw_pending = 0;
    const auto ticket = reinterpret_cast<uintptr_t>(e.user.data1);
    if (ticket != 0) {
      std::lock_guard<std::mutex> lock(g_sync_mu);
      if (ticket > g_sync_done) g_sync_done = ticket;
      g_sync_cv.notify_all();
    }
    return;
  }
  switch (e.type) {
    case kSdlWindowEventType:
      if (e.window.event == kSdlWindowEventExposed && g_running) draw_frame(v);
      if (e.window.event == kSdlWindowEventClose) g_quit = true;
      break;
    case kSdlQuit:
      g_quit = true;
      break;
    case kSdlKeyDown:
      // F11 alone (no modifier, not its auto-repeat) toggles full screen.
      if (e.key.keysym.scancode == kSdlScancodeF11 && e.key.repeat == 0 &&
          (e.key.keysym.mod & kSdlModShiftCtrlAltGui) == 0 && g_running && !g_closing) {
        g_full_screen = !g_full_screen;
        apply_position(v);
        draw_frame(v);
      }
      break;
    default:
      break;
  }
}

bool window_setup(View& v) {
  Sdl& s = g_sdl;
  // Ctrl-C and termination signals stay the library's own.
  s.SetHint("SDL_NO_SIGNAL_HANDLERS", "1");
  s.SetHint("SDL_WINDOW_NO_ACTIVATION_WHEN_SHOWN", "1");
  // Only drivers that show something: never an off-screen one when the
  // display does not answer (the user's SDL_VIDEODRIVER still wins).
  s.SetHint("SDL_VIDEODRIVER", "x11,wayland");
  if (s.InitSubSystem(kSdlInitVideo) != 0) return false;
  static const uint32_t type = s.RegisterEvents(1);
  g_event_type = type;
  if (g_event_type == 0xFFFFFFFF) return false;
  v.geometry = current_geometry(v);
  s.GL_SetAttribute(kGLRedSize, 8);
  s.GL_SetAttribute(kGLGreenSize, 8);
  s.GL_SetAttribute(kGLBlueSize, 8);
  s.GL_SetAttribute(kGLDoubleBuffer, 1);
  const Rect& w = v.geometry.window;
  v.window = s.CreateWindow("KOBA", w.x, w.y, w.w, w.h,
                            kSdlWindowOpenGL | kSdlWindowShown | kSdlWindowBorderless |
                                kSdlWindowSkipTaskbar | kSdlWindowUtility);
  if (v.window == nullptr) return false;
  v.context = s.GL_CreateContext(v.window);
  if (v.context == nullptr || s.GL_MakeCurrent(v.window, v.context) != 0) return false;
  s.GL_SetSwapInterval(0);  // the timer paces the frames, not the display
  if (!gl_setup(v)) return false;
  apply_position(v);
  s.ShowCursor(0);  // the pointer is hidden over the window after a mode set
  return true;
}

void window_thread(int width, int height) {
  View& v = g_view;
  v.width = width;
  v.height = height;
  const bool ok = window_setup(v) && !g_closing;
  if (ok) {
    {
      std::lock_guard<std::mutex> lock(g_loop_mu);
      g_loop_alive = true;
    }
    g_running = 1;
    SdlEvent e;
    while (!g_quit) {
      if (g_sdl.WaitEventTimeout(&e, 100) != 0) dispatch(v, e);
    }
    std::lock_guard<std::mutex> lock(g_loop_mu);
    g_loop_alive = false;
  } else {
    g_failed = 1;
  }
  g_running = 0;
  teardown(v);
  g_sdl.QuitSubSystem(kSdlInitVideo);
}

// ---- timer thread -------------------------------------------------------------------

bool push_user(int32_t code, uintptr_t ticket) {
  std::lock_guard<std::mutex> lock(g_loop_mu);
  if (!g_loop_alive) return false;
  SdlEvent e;
  std::memset(&e, 0, sizeof e);
  e.user.type = g_event_type;
  e.user.code = code;
  e.user.data1 = reinterpret_cast<void*>(ticket);
  return g_sdl.PushEvent(&e) == 1;
}

void timer_tick() {
  const int64_t hold = __atomic_load_n(&g_block.refresh_hold, __ATOMIC_RELAXED);
  if (hold != 0) {
    __atomic_store_n(&g_block.refresh_hold, hold - 1, __ATOMIC_RELAXED);
    return;
  }
  if (g_closing || !g_running) return;
  int idle = 0;
  if (g_redraw_pending.compare_exchange_strong(idle, 1) && !push_user(kRefreshEvent, 0))
    g_redraw_pending = 0;
}

void timer_thread() {
  auto next = std::chrono::steady_clock::now();
  std::unique_lock<std::mutex> lock(g_timer_mu);
  while (!g_timer_stop) {
    timer_tick();
    next += std::chrono::milliseconds(16);
    g_timer_cv.wait_until(lock, next, [] { return g_timer_stop; });
  }
}

void stop_timer() {
  if (!g_timer_thread.joinable()) return;
  {
    std::lock_guard<std::mutex> lock(g_timer_mu);
    g_timer_stop = true;
  }
  g_timer_cv.notify_all();
  g_timer_thread.join();
}

// At exit the threads end before the process takes the library away.
void close_at_exit() {
  if (g_window_thread.joinable()) window_close();
}

}  // namespace

bool window_running() { return g_running != 0 || g_window_thread.joinable(); }

// Without an X or Wayland display there is nothing to show a window on.
// SDL is not even asked: it would fall back on drivers that draw nowhere
// (or take over the Linux console).
bool have_display() {
  for (const char* name : {"DISPLAY", "WAYLAND_DISPLAY"}) {
    const char* v = std::getenv(name);
    if (v != nullptr && v[0] != 0) return true;
  }
  return false;
}

bool window_start() {
  if (g_frame.fb == nullptr || !have_display() || !load_sdl()) return false;
  // The window's class on X; SDL takes it from the environment only (a
  // class the user has chosen there stays).
  setenv("SDL_VIDEO_X11_WMCLASS", "KOBA_HARDWARE_GL", 0);
  g_running = g_failed = g_closing = g_redraw_pending = 0;
  g_quit = false;
  g_window_thread = std::thread(window_thread, static_cast<int>(g_frame.width),
                                static_cast<int>(g_frame.height));
  // A display that never answers must not hang the program: after a long
  // wait the thread is told to give up and left to end by itself.
  const auto give_up = std::chrono::steady_clock::now() + std::chrono::seconds(30);
  while (!g_running && !g_failed) {
    if (std::chrono::steady_clock::now() > give_up) {
      g_closing = 1;
      g_quit = true;
      g_window_thread.detach();
      return false;
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(1));
  }
  if (g_failed) {
    g_window_thread.join();
    return false;
  }
  // Exit handlers run last-registered first: this one, registered after
  // the GL driver's own, closes the window while the driver still works.
  static const bool at_exit = std::atexit(close_at_exit) == 0;
  (void)at_exit;
  g_timer_stop = false;
  g_timer_thread = std::thread(timer_thread);
  return true;
}

void window_close() {
  g_closing = 1;
  g_running = 0;
  stop_timer();
  g_quit = true;
  push_user(kCloseEvent, 0);  // wakes the loop at once
  if (g_window_thread.joinable()) g_window_thread.join();
  g_closing = 0;
}

void window_refresh() {
  if (!g_running) return;
  uint64_t ticket;
  {
    std::lock_guard<std::mutex> lock(g_sync_mu);
    ticket = ++g_sync_asked;
  }
  if (!push_user(kRefreshEvent, ticket)) return;
  std::unique_lock<std::mutex> lock(g_sync_mu);
  // Bounded waits: should the window go away meanwhile, nobody answers.
  while (g_sync_done < ticket && g_running)
    g_sync_cv.wait_for(lock, std::chrono::milliseconds(50));
}

}  // namespace rt::gfx

namespace rt {

using namespace rt::gfx;

// Under the timer's lock: once automatic refresh is off, no tick is half
// way through posting a redraw (one already queued is drawn by the next
// refresh of 38 at the latest).
void auto_refresh(int64_t on) {
  std::lock_guard<std::mutex> lock(g_timer_mu);
  __atomic_store_n(&g_block.refresh_hold, on == 0 ? -1 : 0, __ATOMIC_RELAXED);
}

void refresh_now() { window_refresh(); }

void wait_refresh() {
  __atomic_store_n(&g_block.refresh_hold, 2, __ATOMIC_RELAXED);
  window_refresh();
  const int64_t until = next_refresh_slot(clock_us());
  for (int64_t now = clock_us(); now < until; now = clock_us())
    std::this_thread::sleep_for(std::chrono::microseconds(until - now));
}

}  // namespace rt
