// kobaplay: how it reads its command line, which path a name takes, its
// exit statuses, and what it plays (to SDL's disk output, compared sample
// by sample with the file).
#include <gtest/gtest.h>

#include <fcntl.h>
#include <sys/stat.h>
#include <poll.h>
#include <pty.h>
#include <sys/wait.h>
#include <unistd.h>

#include <string>
#include <vector>

#include "audio.h"
#include "audio_check.h"
#include "cmdline.h"
#include "proc.h"

namespace {

using sndtest::Result;
using sndtest::Scratch;

const std::string kPlayer = KOBAPLAY;

// ---- the command line ------------------------------------------------------------

TEST(CommandLine, FileNameTakenFromTheLine) {
  const std::string n1023(1023, 'n'), n1024(1024, 'n');
  const struct {
    std::string line;
    int status;
    std::string name;
  } cases[] = {
      {"kobaplay x.ogg", 0, "x.ogg"},
      {"  kobaplay\tx.ogg", 0, "x.ogg"},                 // blanks and tabs around
      {"kobaplay   x.ogg   ", 0, "x.ogg"},
      {"kobaplay a.ogg b.ogg", 0, "a.ogg"},              // what follows is ignored
      {"kobaplay \"my song.ogg\"", 0, "my song.ogg"},    // a quoted name keeps its blanks
      {"kobaplay \"my song.ogg", 0, "my song.ogg"},      // an unclosed quote ends at the end
      {"kobaplay \"a b\"c", 0, "a b"},
      {"\"/opt/my bin/kobaplay\" x.ogg", 0, "x.ogg"},    // a quoted program name
      {"\"kob\"x.ogg", 0, "x.ogg"},                      // nothing needed after its quote
      {"kobaplay " + n1023, 0, n1023},
      {"kobaplay \"" + n1023 + "\"", 0, n1023},
      {"kobaplay", 2, ""},                               // no argument
      {"kobaplay ", 2, ""},
      {"kobaplay \t ", 2, ""},
      {"", 2, ""},
      {"\"kobaplay x.ogg", 2, ""},                       // the program name's quote never closes
      {"kobaplay \"\"", 2, ""},                          // an empty name
      {"kobaplay \"", 2, ""},
      {"kobaplay " + n1024, 2, ""},                      // 1,024 characters
      {"kobaplay \"" + n1024 + "\"", 2, ""},
      {"kobaplay \"" + n1024, 2, ""},
  };
  for (const auto& c : cases) {
    std::string name = "unchanged";
    const int status = kobaplay::parse_command_line(c.line, name);
    EXPECT_EQ(status, c.status) << c.line.substr(0, 60);
    if (c.status == 0) {
      EXPECT_EQ(name, c.name) << c.line.substr(0, 60);
    }
  }
}

TEST(CommandLine, ArgumentsJoinedWithBlanksAndSpacedOnesQuoted) {
  const struct {
    std::vector<const char*> argv;
    std::string line;
  } cases[] = {
      {{"kobaplay"}, "kobaplay"},
      {{"kobaplay", "x.ogg"}, "kobaplay x.ogg"},
      {{"kobaplay", "my song.ogg"}, "kobaplay \"my song.ogg\""},  // as a shell passes it
      {{"kobaplay", "\"my song.ogg\""}, "kobaplay \"my song.ogg\""},  // as the library does
      {{"kobaplay", "a\tb"}, "kobaplay \"a\tb\""},
      {{"/opt/my bin/kobaplay", "x"}, "\"/opt/my bin/kobaplay\" x"},
      {{"kobaplay", "a", "b"}, "kobaplay a b"},
      {{"kobaplay", ""}, "kobaplay "},
  };
  for (const auto& c : cases)
    EXPECT_EQ(kobaplay::join_arguments(static_cast<int>(c.argv.size()), c.argv.data()), c.line);
}

TEST(CommandLine, WavEndingInAnyCaseWithAtLeastFourCharacters) {
  const struct {
    const char* name;
    bool wav;
  } cases[] = {
      {"a.wav", true},  {"A.WAV", true},  {"x.WaV", true},   {".wav", true},
      {"a.wave", false}, {"wav", false},  {"a.wa", false},   {"awav", false},
      {"a,wav", false}, {"a.w@v", false}, {"a.wav.ogg", false}, {"", false},
  };
  for (const auto& c : cases) EXPECT_EQ(kobaplay::is_wav_name(c.name), c.wav) << c.name;
}

// ---- statuses ------------------------------------------------------------------------

// A process status keeps the low byte of the media path's numbers.
int low(int status) { return status & 0xFF; }

class Player : public ::testing::Test {
 protected:
  Player() : dir_("play") {}

  // Runs the player (argv[0] included in `argv`) in the scratch folder,
  // its sound going to a file of SDL's disk output.
  Result play(const std::vector<std::string>& argv, const std::vector<std::string>& env = {}) {
    std::vector<std::string> e = {"SDL_AUDIODRIVER=disk", "SDL_DISKAUDIOFILE=" + (dir_ / "out.raw")};
    e.insert(e.end(), env.begin(), env.end());
    return sndtest::run(kPlayer, argv, e, dir_.dir());
  }
  std::string output() const { return sndtest::read_file(dir_ / "out.raw"); }
  void put(const std::string& name, const std::string& bytes) {
    sndtest::write_file(dir_ / name, bytes);
  }
  std::string path(const std::string& name) const { return dir_ / name; }

  Scratch dir_;
};

TEST_F(Player, BadCommandLinesGiveStatusTwoAndPrintNothing) {
  put("tone.wav", sndtest::wav_bytes(sndtest::tone(22050, 1, 0.1, 440)));
  const std::vector<std::vector<std::string>> cases = {
      {"kobaplay"},                                  // no argument
      {"kobaplay", ""},                              // an empty name
      {"kobaplay", "\"\""},
      {"\"kobaplay"},                                // the program name opens a quote
      {"\"kobaplay", "tone.wav"},                    // ... and never closes it
      {"kobaplay", std::string(1024, 'a') + ".wav"},
      {"kobaplay", std::string(1024, 'a')},
  };
  for (const auto& argv : cases) {
    const Result r = play(argv);
    EXPECT_EQ(r.status, kobaplay::kBadCommandLine) << argv[0] << " " << argv.size();
    EXPECT_EQ(r.out + r.err, "");
  }
}

TEST_F(Player, NamesGoToTheWavPathOrTheMediaPathByTheirEnding) {
  // Missing files: the .wav path says 3, the media path "file not found".
  const struct {
    std::string name;
    int status;
  } cases[] = {
      {"missing.wav", kobaplay::kWavRejected},
      {"missing.WAV", kobaplay::kWavRejected},
      {".wav", kobaplay::kWavRejected},
      {"missing.wave", low(kobaplay::kMciFileNotFound)},
      {"missing.ogg", low(kobaplay::kMciFileNotFound)},
      {"wav", low(kobaplay::kMciFileNotFound)},     // 3 characters: never a .wav name
      {"a/" + std::string(1017, 'b') + ".wav", kobaplay::kWavRejected},  // 1,023 characters
      {"a/" + std::string(1021, 'b'), low(kobaplay::kMciFileNotFound)},
  };
  for (const auto& c : cases) {
    const Result r = play({"kobaplay", c.name});
    EXPECT_EQ(r.status, c.status) << c.name.substr(0, 40) << " (" << c.name.size() << ")";
    EXPECT_EQ(r.out + r.err, "");
  }
}

TEST_F(Player, WavContentTakesThePathOfItsName) {
  // The same WAV data under different names: without SDL2_mixer only the
  // .wav path can play it.
  const std::string wav = sndtest::wav_bytes(sndtest::tone(22050, 1, 0.1, 440));
  const struct {
    const char* name;
    int status;
  } cases[] = {
      {"tone.wav", 0}, {"TONE.WAV", 0}, {"tone.wave", low(kobaplay::kMciCannotLoadDriver)},
      {"abc", low(kobaplay::kMciCannotLoadDriver)},
  };
  for (const auto& c : cases) {
    put(c.name, wav);
    EXPECT_EQ(play({"kobaplay", c.name}, {"KOB_TEST_NO_SDL_MIXER=1"}).status, c.status) << c.name;
    // With SDL2_mixer the media path plays WAV data too.
    EXPECT_EQ(play({"kobaplay", c.name}).status, 0) << c.name;
  }
}

TEST_F(Player, DamagedFilesAndFoldersHaveTheirStatuses) {
  std::string junk;
  for (int i = 0; i < 5000; ++i) junk += static_cast<char>((i * 7919) % 251);
  put("junk.wav", junk);
  put("junk.ogg", junk);
  put("empty.ogg", "");
  mkdir(path("folder.ogg").c_str(), 0755);
  mkfifo(path("fifo.ogg").c_str(), 0644);  // would never end if opened
  mkfifo(path("fifo.wav").c_str(), 0644);
  EXPECT_EQ(play({"kobaplay", "junk.wav"}).status, kobaplay::kWavRejected);
  EXPECT_EQ(play({"kobaplay", "junk.ogg"}).status, low(kobaplay::kMciInvalidFile));
  EXPECT_EQ(play({"kobaplay", "empty.ogg"}).status, low(kobaplay::kMciInvalidFile));
  EXPECT_EQ(play({"kobaplay", "folder.ogg"}).status, low(kobaplay::kMciFileRead));
  EXPECT_EQ(play({"kobaplay", "fifo.ogg"}).status, low(kobaplay::kMciFileRead));
  EXPECT_EQ(play({"kobaplay", "fifo.wav"}).status, kobaplay::kWavRejected);
}

TEST_F(Player, WithoutSdlNothingPlays) {
  put("tone.wav", sndtest::wav_bytes(sndtest::tone(22050, 1, 0.1, 440)));
  put("tone.ogg", "whatever");
  EXPECT_EQ(play({"kobaplay", "tone.wav"}, {"KOB_TEST_NO_SDL=1"}).status, kobaplay::kWavRejected);
  EXPECT_EQ(play({"kobaplay", "tone.ogg"}, {"KOB_TEST_NO_SDL=1"}).status,
            low(kobaplay::kMciCannotLoadDriver));
}

// ---- what is played -----------------------------------------------------------------------

// The output holds `data` as one stretch, with only silence around it.
::testing::AssertionResult played_exactly(const std::string& out, const std::string& data) {
  const size_t at = out.find(data);
  if (data.empty() || at == std::string::npos)
    return ::testing::AssertionFailure() << "the file's samples are not in the output ("
                                         << out.size() << " bytes)";
  for (size_t i = 0; i < out.size(); ++i)
    if ((i < at || i >= at + data.size()) && out[i] != 0)
      return ::testing::AssertionFailure() << "sound outside the file's samples at byte " << i;
  return ::testing::AssertionSuccess();
}

std::string data_of(const sndtest::Pcm& p) {
  return std::string(reinterpret_cast<const char*>(p.samples.data()), p.samples.size() * 2);
}

TEST_F(Player, WavFilesArePlayedSampleForSample) {
  const sndtest::Pcm formats[] = {sndtest::tone(22050, 1, 0.5, 440),
                                  sndtest::tone(44100, 2, 0.3, 330)};
  for (const auto& pcm : formats) {
    put("my tone.wav", sndtest::wav_bytes(pcm));
    // As one argument from a shell, and quoted as the run-time library
    // passes it.
    for (const std::string& arg : {std::string("my tone.wav"), std::string("\"my tone.wav\"")}) {
      const Result r = play({"kobaplay", arg});
      EXPECT_EQ(r.status, 0) << arg;
      EXPECT_EQ(r.out + r.err, "");
      EXPECT_TRUE(played_exactly(output(), data_of(pcm))) << pcm.rate << " " << arg;
    }
  }
}

TEST_F(Player, OggFilesAreDecodedAndPlayed) {
  if (!sndtest::exists("/usr/bin/oggenc") || !sndtest::exists("/usr/bin/oggdec"))
    GTEST_SKIP() << "vorbis-tools is not installed";
  put("in.wav", sndtest::wav_bytes(sndtest::tone(44100, 2, 1.0, 300)));
  ASSERT_EQ(sndtest::run("/usr/bin/oggenc", {"oggenc", "-Q", "-o", path("tune.ogg"), path("in.wav")}).status, 0);
  ASSERT_EQ(sndtest::run("/usr/bin/oggdec", {"oggdec", "-Q", "-R", "-o", path("ref.raw"), path("tune.ogg")}).status, 0);
  const Result r = play({"kobaplay", "tune.ogg"});
  EXPECT_EQ(r.status, 0);
  EXPECT_EQ(r.out + r.err, "");
  // SDL2_mixer decodes with the same Vorbis library as oggdec: the same
  // samples, at the mixer's rate and format (44.1 kHz, 16 bits, stereo).
  EXPECT_TRUE(played_exactly(output(), sndtest::read_file(path("ref.raw"))));
}

TEST_F(Player, MidiFilesArePlayedWithTheSoundFont) {
  if (!sndtest::exists("/usr/lib/x86_64-linux-gnu/libfluidsynth.so.3"))
    GTEST_SKIP() << "FluidSynth is not installed";
  // One track: A (note 69) on for 480 ticks at 500000 us per beat, 480 per beat.
  const unsigned char events[] = {0x00, 0x90, 0x45, 0x7f,        // note on
                                  0x83, 0x60, 0x80, 0x45, 0x00,  // 480 ticks later, off
                                  0x00, 0xff, 0x2f, 0x00};       // end of track
  const std::string track(reinterpret_cast<const char*>(events), sizeof events);
  auto be32 = [](uint32_t v) {
    return std::string{static_cast<char>(v >> 24), static_cast<char>(v >> 16),
                       static_cast<char>(v >> 8), static_cast<char>(v)};
  };
  put("tune.mid", "MThd" + be32(6) + std::string("\x00\x00\x00\x01\x01\xe0", 6) + "MTrk" +
                      be32(static_cast<uint32_t>(track.size())) + track);
  const Result r = play({"kobaplay", "tune.mid"});
  EXPECT_EQ(r.status, 0);
  sndtest::Pcm pcm;
  pcm.rate = 44100;
  pcm.channels = 2;
  const std::string out = output();
  pcm.samples.resize(out.size() / 2);
  std::memcpy(pcm.samples.data(), out.data(), pcm.samples.size() * 2);
  const sndtest::Signal s = sndtest::signal_of(pcm);
  const double start = sndtest::onset(s, 0, 100);
  ASSERT_GE(start, 0) << "nothing heard";
  EXPECT_NEAR(sndtest::pitch(s, start + 0.05, 0.4, 100, 1000), 440.0, 2.0);
}

// ---- no audio library linked -------------------------------------------------------------

TEST(PlayerBinary, LinksNoAudioLibrary) {
  const Result r = sndtest::run("/usr/bin/readelf", {"readelf", "-d", kPlayer});
  ASSERT_EQ(r.status, 0) << r.err;
  EXPECT_NE(r.out.find("NEEDED"), std::string::npos);
  for (const char* lib : {"SDL", "fluidsynth", "asound", "pulse"})
    EXPECT_EQ(r.out.find(lib), std::string::npos) << lib;
}

// ---- a person at a terminal ----------------------------------------------------------

TEST(PlayerAtATerminal, IsToldWhy) {
  int master, slave;
  ASSERT_EQ(openpty(&master, &slave, nullptr, nullptr, nullptr), 0);
  const pid_t pid = fork();
  if (pid == 0) {
    dup2(slave, 2);
    close(master);
    execl(kPlayer.c_str(), "kobaplay", static_cast<char*>(nullptr));
    _exit(127);
  }
  close(slave);
  int st = 0;
  waitpid(pid, &st, 0);
  std::string said;
  char buf[512];
  struct pollfd p = {master, POLLIN, 0};
  while (poll(&p, 1, 1000) > 0) {
    const ssize_t n = read(master, buf, sizeof buf);
    if (n <= 0) break;
    said.append(buf, static_cast<size_t>(n));
  }
  close(master);
  EXPECT_EQ(WEXITSTATUS(st), kobaplay::kBadCommandLine);
  EXPECT_NE(said.find("usage: kobaplay FILE"), std::string::npos) << said;
}

}  // namespace
