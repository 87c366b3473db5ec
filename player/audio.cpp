#include "audio.h"

#include <dlfcn.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdint>
#include <cstdlib>

#include "sound/soundfont.h"

namespace kobaplay {

namespace {

// The parts of SDL2's and SDL2_mixer's C interface used here.
struct AudioSpec {
  int freq;
  uint16_t format;
  uint8_t channels;
  uint8_t silence;
  uint16_t samples;
  uint16_t padding;
  uint32_t size;
  void (*callback)(void*, uint8_t*, int);
  void* userdata;
};
static_assert(sizeof(AudioSpec) == 32, "SDL_AudioSpec layout");

constexpr uint32_t kInitAudio = 0x10;         // SDL_INIT_AUDIO
constexpr int kHintOverride = 2;              // SDL_HINT_OVERRIDE
constexpr uint16_t kFormatS16 = 0x8010;       // AUDIO_S16LSB
constexpr int kMixerRate = 44100;
constexpr int kMixerChunk = 2048;
constexpr uint16_t kWavBuffer = 1024;  // sample frames

struct Sdl {
  int (*InitSubSystem)(uint32_t);
  void (*QuitSubSystem)(uint32_t);
  int (*SetHintWithPriority)(const char*, const char*, int);
  void* (*RWFromFile)(const char*, const char*);
  AudioSpec* (*LoadWAV_RW)(void*, int, AudioSpec*, uint8_t**, uint32_t*);
  void (*FreeWAV)(uint8_t*);
  uint32_t (*OpenAudioDevice)(const char*, int, const AudioSpec*, AudioSpec*, int);
  void (*CloseAudioDevice)(uint32_t);
  int (*QueueAudio)(uint32_t, const void*, uint32_t);
  uint32_t (*GetQueuedAudioSize)(uint32_t);
  void (*PauseAudioDevice)(uint32_t, int);
  void (*Delay)(uint32_t);
};

struct Mixer {
  int (*OpenAudio)(int, uint16_t, int, int);
  void (*CloseAudio)();
  void* (*LoadMUS)(const char*);
  void (*FreeMusic)(void*);
  int (*PlayMusic)(void*, int);
  int (*PlayingMusic)();
  int (*SetSoundFonts)(const char*);
};

template <class F>
bool lookup(void* lib, const char* name, F& fn) {
  void* p = dlsym(lib, name);
  fn = reinterpret_cast<F>(p);
  return p != nullptr;
}

// A library, or (with the test variable set) a name that does not exist,
// so that the tests can take the path of a machine without it.
void* load(const char* name, const char* test_variable) {
  if (std::getenv(test_variable) != nullptr) name = "libkob-test-absent.so";
  return dlopen(name, RTLD_NOW | RTLD_LOCAL);
}

bool load_sdl(Sdl& s) {
  void* lib = load("libSDL2-2.0.so.0", "KOB_TEST_NO_SDL");
  return lib != nullptr && lookup(lib, "SDL_InitSubSystem", s.InitSubSystem) &&
         lookup(lib, "SDL_QuitSubSystem", s.QuitSubSystem) &&
         lookup(lib, "SDL_SetHintWithPriority", s.SetHintWithPriority) &&
         lookup(lib, "SDL_RWFromFile", s.RWFromFile) &&
         lookup(lib, "SDL_LoadWAV_RW", s.LoadWAV_RW) && lookup(lib, "SDL_FreeWAV", s.FreeWAV) &&
         lookup(lib, "SDL_OpenAudioDevice", s.OpenAudioDevice) &&
         lookup(lib, "SDL_CloseAudioDevice", s.CloseAudioDevice) &&
         lookup(lib, "SDL_QueueAudio", s.QueueAudio) &&
         lookup(lib, "SDL_GetQueuedAudioSize", s.GetQueuedAudioSize) &&
         lookup(lib, "SDL_PauseAudioDevice", s.PauseAudioDevice) &&
         lookup(lib, "SDL_Delay", s.Delay);
}

bool load_mixer(Mixer& m) {
  void* lib = load("libSDL2_mixer-2.0.so.0", "KOB_TEST_NO_SDL_MIXER");
  return lib != nullptr && lookup(lib, "Mix_OpenAudio", m.OpenAudio) &&
         lookup(lib, "Mix_CloseAudio", m.CloseAudio) && lookup(lib, "Mix_LoadMUS", m.LoadMUS) &&
         lookup(lib, "Mix_FreeMusic", m.FreeMusic) && lookup(lib, "Mix_PlayMusic", m.PlayMusic) &&
         lookup(lib, "Mix_PlayingMusic", m.PlayingMusic) &&
         lookup(lib, "Mix_SetSoundFonts", m.SetSoundFonts);
}

// Opens an output with `open`; when there is none (no sound card, no sound
// server), SDL's dummy driver takes the sound at its own pace instead, so
// the player still takes as long as the sound.
template <class Open>
bool open_output(const Sdl& s, Open open) {
  if (s.InitSubSystem(kInitAudio) == 0 && open()) return true;
  s.QuitSubSystem(kInitAudio);
  s.SetHintWithPriority("SDL_AUDIODRIVER", "dummy", kHintOverride);
  return s.InitSubSystem(kInitAudio) == 0 && open();
}

// Only plain files are played: a FIFO or a device would block the player,
// or never end.
bool plain_file(const std::string& name) {
  struct stat st;
  return stat(name.c_str(), &st) == 0 && S_ISREG(st.st_mode);
}

}  // namespace

int play_wav(const std::string& name) {
  Sdl s;
  if (!load_sdl(s) || !plain_file(name)) return kWavRejected;
  void* file = s.RWFromFile(name.c_str(), "rb");
  if (file == nullptr) return kWavRejected;
  AudioSpec spec{};
  uint8_t* data = nullptr;
  uint32_t length = 0;
  if (s.LoadWAV_RW(file, 1, &spec, &data, &length) == nullptr) return kWavRejected;
  AudioSpec have{};
  uint32_t device = 0;
  // The device takes the file's own format (SDL converts for the
  // hardware) in short buffers, so that the end is not long in coming.
  spec.samples = kWavBuffer;
  const bool opened = open_output(s, [&] {
    device = s.OpenAudioDevice(nullptr, 0, &spec, &have, 0);
    return device != 0;
  });
  if (!opened) {
    s.FreeWAV(data);
    return kWavRejected;
  }
  s.QueueAudio(device, data, length);
  s.FreeWAV(data);
  s.PauseAudioDevice(device, 0);
  while (s.GetQueuedAudioSize(device) > 0) s.Delay(10);
  // Closing lets the output's own buffers play out first.
  s.CloseAudioDevice(device);
  s.QuitSubSystem(kInitAudio);
  return kPlayed;
}

int play_media(const std::string& name) {
  Sdl s;
  Mixer m;
  if (!load_sdl(s) || !load_mixer(m)) return kMciCannotLoadDriver;
  struct stat st;
  if (stat(name.c_str(), &st) != 0) return errno == EACCES ? kMciFileRead : kMciFileNotFound;
  if (!plain_file(name)) return kMciFileRead;
  const int fd = open(name.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK);
  if (fd < 0) return kMciFileRead;
  close(fd);
  // MIDI files are played by SDL2_mixer's FluidSynth with the same
  // SoundFont as the notes of compiled programs (named before the output
  // opens, which is when the mixer looks for one).
  if (const char* soundfont = kobsound::find_soundfont()) m.SetSoundFonts(soundfont);
  if (!open_output(s, [&] { return m.OpenAudio(kMixerRate, kFormatS16, 2, kMixerChunk) == 0; }))
    return kMciHardware;
  void* music = m.LoadMUS(name.c_str());
  int status = kPlayed;
  if (music == nullptr) {
    status = kMciInvalidFile;
  } else if (m.PlayMusic(music, 1) != 0) {
    status = kMciInvalidFile;
  } else {
    while (m.PlayingMusic() != 0) s.Delay(10);
  }
  if (music != nullptr) m.FreeMusic(music);
  m.CloseAudio();
  s.QuitSubSystem(kInitAudio);
  return status;
}

}  // namespace kobaplay
