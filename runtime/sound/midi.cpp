// Notes (39) and raw MIDI messages (35) through FluidSynth.
//
// FluidSynth is loaded with dlopen on the first note or message, not at
// start-up: a program that never plays a note does not pay for loading a
// SoundFont, and a machine without FluidSynth, without a SoundFont or
// without an audio device runs every program the same, only silently.
//
// Test hooks (environment): KOB_TEST_MIDI_FILE renders the sound into that
// WAV file through FluidSynth's file driver instead of the audio device;
// KOB_TEST_NO_FLUIDSYNTH makes the loader look for a library name that does
// not exist, so the tests can take the path of a machine without it.
#include <dlfcn.h>
#include <pthread.h>
#include <signal.h>

#include <cmath>
#include <cstdlib>
#include <initializer_list>

#include "core/rtinternal.h"
#include "sound/soundfont.h"

namespace rt::detail {

namespace {

// The FluidSynth functions used (the library's own C interface).
using LogFn = void (*)(int level, const char* message, void* data);
struct Fluid {
  void* (*new_settings)();
  void (*delete_settings)(void*);
  int (*settings_setstr)(void*, const char*, const char*);
  void* (*new_synth)(void*);
  void (*delete_synth)(void*);
  int (*sfload)(void*, const char*, int);
  void* (*new_driver)(void*, void*);
  void (*delete_driver)(void*);
  int (*noteon)(void*, int, int, int);
  int (*noteoff)(void*, int, int);
  int (*key_pressure)(void*, int, int, int);
  int (*cc)(void*, int, int, int);
  int (*program_change)(void*, int, int);
  int (*channel_pressure)(void*, int, int);
  int (*pitch_bend)(void*, int, int);
  int (*system_reset)(void*);
  LogFn (*set_log_function)(int, LogFn, void*);
};

enum class Synth { kUnopened, kOpen, kAbsent };

Fluid g_fl;
Synth g_state = Synth::kUnopened;
void* g_settings;
void* g_synth;
void* g_driver;
// Status byte of the last channel message (for running status); 0 = none.
uint8_t g_running;
// MIDI note number of the most recent note (its note-off follows a rest too).
int32_t g_last_note;

constexpr int64_t kPitTimerHz = 1193182;  // the period is a divisor of it
constexpr int64_t kTickMicros = 54925;    // one tick of an 18.2 Hz clock

template <class F>
bool lookup(void* lib, const char* name, F& fn) {
  void* p = dlsym(lib, name);
  fn = reinterpret_cast<F>(p);
  return p != nullptr;
}

bool resolve(void* lib) {
  return lookup(lib, "new_fluid_settings", g_fl.new_settings) &&
         lookup(lib, "delete_fluid_settings", g_fl.delete_settings) &&
         lookup(lib, "fluid_settings_setstr", g_fl.settings_setstr) &&
         lookup(lib, "new_fluid_synth", g_fl.new_synth) &&
         lookup(lib, "delete_fluid_synth", g_fl.delete_synth) &&
         lookup(lib, "fluid_synth_sfload", g_fl.sfload) &&
         lookup(lib, "new_fluid_audio_driver", g_fl.new_driver) &&
         lookup(lib, "delete_fluid_audio_driver", g_fl.delete_driver) &&
         lookup(lib, "fluid_synth_noteon", g_fl.noteon) &&
         lookup(lib, "fluid_synth_noteoff", g_fl.noteoff) &&
         lookup(lib, "fluid_synth_key_pressure", g_fl.key_pressure) &&
         lookup(lib, "fluid_synth_cc", g_fl.cc) &&
         lookup(lib, "fluid_synth_program_change", g_fl.program_change) &&
         lookup(lib, "fluid_synth_channel_pressure", g_fl.channel_pressure) &&
         lookup(lib, "fluid_synth_pitch_bend", g_fl.pitch_bend) &&
         lookup(lib, "fluid_synth_system_reset", g_fl.system_reset) &&
         lookup(lib, "fluid_set_log_function", g_fl.set_log_function);
}

void no_log(int, const char*, void*) {}
void no_alsa_log(const char*, int, const char*, int, const char*, ...) {}

// The program's output is its own: FluidSynth's messages and those of the
// ALSA library under it (a machine without a sound card makes both talk)
// are dropped.
void silence_libraries() {
  for (int level = 0; level <= 4; ++level) g_fl.set_log_function(level, no_log, nullptr);
  // ALSA is loaded with FluidSynth when FluidSynth uses it; never load it here.
  if (void* alsa = dlopen("libasound.so.2", RTLD_NOW | RTLD_NOLOAD)) {
    using Handler = void (*)(const char*, int, const char*, int, const char*, ...);
    int (*set_handler)(Handler) = nullptr;
    if (lookup(alsa, "snd_lib_error_set_handler", set_handler)) set_handler(no_alsa_log);
  }
}

// FluidSynth's threads inherit the signal mask of the thread that creates
// them: with every signal blocked there, a Ctrl-C always reaches the
// program's own thread, whose console input expects it.
class SignalsBlocked {
 public:
  SignalsBlocked() {
    sigset_t all;
    sigfillset(&all);
    pthread_sigmask(SIG_SETMASK, &all, &old_);
  }
  ~SignalsBlocked() { pthread_sigmask(SIG_SETMASK, &old_, nullptr); }
  SignalsBlocked(const SignalsBlocked&) = delete;
  SignalsBlocked& operator=(const SignalsBlocked&) = delete;

 private:
  sigset_t old_;
};

void release_synth() {
  if (g_driver != nullptr) g_fl.delete_driver(g_driver);
  if (g_synth != nullptr) g_fl.delete_synth(g_synth);
  if (g_settings != nullptr) g_fl.delete_settings(g_settings);
  g_driver = g_synth = g_settings = nullptr;
}

// The audio output: the system's default driver, else the sound servers
// FluidSynth may reach directly.  JACK is left out: trying it can start a
// server.  A driver this FluidSynth was built without just fails to open.
void* open_driver(bool to_file) {
  void* driver = g_fl.new_driver(g_settings, g_synth);
  if (driver != nullptr || to_file) return driver;
  for (const char* name : {"pulseaudio", "pipewire"}) {
    if (g_fl.settings_setstr(g_settings, "audio.driver", name) != 0) continue;
    driver = g_fl.new_driver(g_settings, g_synth);
    if (driver != nullptr) break;
  }
  return driver;
}

bool start_synth() {
  g_state = Synth::kAbsent;
  const char* const names[] = {"libfluidsynth.so.3", "libfluidsynth.so.2"};
  void* lib = nullptr;
  if (std::getenv("KOB_TEST_NO_FLUIDSYNTH") != nullptr) {
    lib = dlopen("libkob-test-absent-fluidsynth.so", RTLD_NOW | RTLD_LOCAL);
  } else {
    for (const char* name : names)
      if ((lib = dlopen(name, RTLD_NOW | RTLD_LOCAL)) != nullptr) break;
  }
  if (lib == nullptr || !resolve(lib)) return false;
  silence_libraries();
  const char* soundfont = kobsound::find_soundfont();
  if (soundfont == nullptr) return false;

  SignalsBlocked blocked;
  g_settings = g_fl.new_settings();
  if (g_settings == nullptr) return false;
  const char* file = std::getenv("KOB_TEST_MIDI_FILE");
  const bool to_file = file != nullptr && *file != 0;
  if (to_file) {
    g_fl.settings_setstr(g_settings, "audio.driver", "file");
    g_fl.settings_setstr(g_settings, "audio.file.name", file);
    g_fl.settings_setstr(g_settings, "audio.file.type", "wav");
  }
  g_synth = g_fl.new_synth(g_settings);
  // The output first: without one the SoundFont is not worth loading.
  if (g_synth != nullptr) g_driver = open_driver(to_file);
  if (g_driver == nullptr || g_fl.sfload(g_synth, soundfont, 1) < 0) {
    release_synth();
    return false;
  }
  g_state = Synth::kOpen;
  return true;
}

bool synth_ready() {
  if (g_state == Synth::kUnopened) return start_synth();
  return g_state == Synth::kOpen;
}

// One short message, as a MIDI output port takes it: a status byte (or,
// below 0x80, the first data byte of a message with the running status)
// and up to two data bytes.
void send_short(uint8_t status, uint8_t d1, uint8_t d2) {
  if (status < 0x80) {
    if (g_running == 0) return;
    d2 = d1;
    d1 = status;
    status = g_running;
  } else if (status < 0xF0) {
    g_running = status;
  } else if (status < 0xF8) {
    g_running = 0;  // system common messages end the running status
  }
  if (!synth_ready()) return;
  const int ch = status & 0x0F;
  const int a = d1 & 0x7F;
  const int b = d2 & 0x7F;
  switch (status & 0xF0) {
    case 0x80: g_fl.noteoff(g_synth, ch, a); break;
    case 0x90: g_fl.noteon(g_synth, ch, a, b); break;  // velocity 0 is a note-off
    case 0xA0: g_fl.key_pressure(g_synth, ch, a, b); break;
    case 0xB0: g_fl.cc(g_synth, ch, a, b); break;
    case 0xC0: g_fl.program_change(g_synth, ch, a); break;
    case 0xD0: g_fl.channel_pressure(g_synth, ch, a); break;
    case 0xE0: g_fl.pitch_bend(g_synth, ch, a | b << 7); break;
    default:
      if (status == 0xFF) g_fl.system_reset(g_synth);
      break;  // other system messages mean nothing to a synthesiser
  }
}

// At the end of the program the output is closed, so that a rendered file
// is complete.
void stop_synth() {
  if (g_state == Synth::kOpen) release_synth();
  if (g_state != Synth::kUnopened) g_state = Synth::kAbsent;
}

const bool g_registered [[maybe_unused]] = add_termination_hook(stop_synth);

}  // namespace

int note_number(int64_t period) {
  if (period == 0) period = 1;
  // On SSE doubles, not the x87 stack, which may hold reals of the
  // calling expression.  The result is an integer from a logarithm, so no
  // period lands on a rounding tie where the two could differ.
  const double x = 69.0 + 12.0 * std::log2(static_cast<double>(kPitTimerHz) /
                                           (440.0 * static_cast<double>(period)));
  const double n = std::nearbyint(x);
  if (!(n > 0)) return 0;  // also a negative period (no pitch)
  return n >= 127 ? 127 : static_cast<int>(n);
}

}  // namespace rt::detail

namespace rt {

using namespace rt::detail;

void midi_message(int64_t status, int64_t data1, int64_t data2) {
  send_short(static_cast<uint8_t>(status), static_cast<uint8_t>(data1),
             static_cast<uint8_t>(data2));
}

void play_note(int64_t volume, int64_t duration, int64_t period) {
  if (volume != 0) {
    g_last_note = note_number(period);
    send_short(0x90, static_cast<uint8_t>(g_last_note), 127);
  }
  // The product wraps as the machine's multiplication does; a negative
  // length is no wait at all.
  wait_micro(static_cast<int64_t>(static_cast<uint64_t>(duration) * kTickMicros));
  send_short(0x80, static_cast<uint8_t>(g_last_note), 0);
}

}  // namespace rt
