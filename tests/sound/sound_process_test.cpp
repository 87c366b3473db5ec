// Programs built with kob and run: the sound, time and launching
// intrinsics through their entry stubs; notes rendered to a WAV file by
// FluidSynth's file driver and measured; the player started and never left
// as a zombie; the program run by intrinsic 28 sharing the output.
#include <gtest/gtest.h>

#include <signal.h>

#include <cmath>
#include <ctime>
#include <map>
#include <random>
#include <string>
#include <vector>

#include "audio_check.h"
#include "proc.h"

namespace {

using sndtest::Result;
using sndtest::Scratch;

const std::string kPrograms = PROGRAMS_DIR;
const std::string kSoundProg = SOUND_PROG;
const std::string kLib = TEST_LIB;
const std::string kExamples = EXAMPLES_DIR;
const std::string kPlayerDir = PLAYER_DIR;

// The test programs, each built once for the whole run.
class Built {
 public:
  static const std::string& exe(const std::string& name) {
    static Scratch dir("progs");
    static std::map<std::string, std::string> built;
    auto it = built.find(name);
    if (it != built.end()) return it->second;
    // "examples/NAME" is one of the examples, anything else a test program.
    const bool example = name.rfind("examples/", 0) == 0;
    const std::string base = example ? name.substr(9) : name;
    sndtest::write_file(dir / (base + ".kob"),
                        sndtest::read_file(example ? kExamples + "/" + base + ".kob"
                                                   : kPrograms + "/" + name + ".kob"));
    const kobtest::Built b = kobtest::kob_build(dir.path(), {base + ".kob"}, base);
    EXPECT_TRUE(b.ok()) << b.log;
    return built[name] = dir / base;
  }
};

bool fluidsynth_installed() {
  return sndtest::exists("/usr/lib/x86_64-linux-gnu/libfluidsynth.so.3") ||
         sndtest::exists("/usr/lib/x86_64-linux-gnu/libfluidsynth.so.2");
}

// ---- the intrinsics from compiled code ----------------------------------------

TEST(Stubs, TimeRandomNumbersAndLibraryCallsFromCompiledCode) {
  const time_t before = time(nullptr);
  const Result r = sndtest::run(Built::exe("stubs"), {"stubs", kLib});
  const time_t after = time(nullptr);
  ASSERT_EQ(r.status, 0) << r.out << r.err;
  std::minstd_rand fixed(0x40000000);
  const std::string randoms =
      "0 79\r\n79 " + std::to_string(fixed() % 1000000000) + " 0\r\n";
  std::string dates;
  for (time_t t : {before, after}) {
    struct tm tm;
    localtime_r(&t, &tm);
    dates = std::to_string(tm.tm_year) + " " + std::to_string(tm.tm_mon + 1) + " " +
            std::to_string(tm.tm_mday) + "\r\n";
    if (r.out.find(dates) != std::string::npos) break;
  }
  EXPECT_EQ(r.out, randoms + "waited\r\n" + dates + "4321 0 0 0 0\r\n");
}

// ---- notes -------------------------------------------------------------------------

// notes.kob with a program and notes; the sound rendered to a WAV file.
struct Rendered {
  Result result;
  sndtest::Signal sound;
  bool written = false;
};

Rendered render(int program, const std::vector<std::vector<long long>>& notes,
                const std::vector<std::string>& env = {}) {
  Scratch dir("notes");
  std::vector<std::string> argv = {"notes", std::to_string(program),
                                   std::to_string(notes.size())};
  for (const auto& n : notes)
    for (long long v : n) argv.push_back(std::to_string(v));
  std::vector<std::string> e = {"KOB_TEST_MIDI_FILE=" + (dir / "out.wav")};
  e.insert(e.end(), env.begin(), env.end());
  Rendered out;
  out.result = sndtest::run(Built::exe("notes"), argv, e);
  sndtest::Pcm pcm;
  out.written = sndtest::exists(dir / "out.wav");
  if (out.written && sndtest::read_wav(dir / "out.wav", pcm)) out.sound = sndtest::signal_of(pcm);
  return out;
}

constexpr double kTick = 0.054925;  // seconds per duration unit
constexpr double kLevel = 300;      // clearly sounding (a note peaks at thousands)

class Notes : public ::testing::Test {
 protected:
  void SetUp() override {
    if (!fluidsynth_installed()) GTEST_SKIP() << "FluidSynth is not installed";
  }
};

TEST_F(Notes, PitchDurationAndRestOfPlayedNotes) {
  // Piano: A (period 2711) for 18 ticks, a rest of 9, C (4561) for 18.
  const Rendered r = render(0, {{1, 18, 2711}, {0, 9, 0}, {1, 18, 4561}});
  ASSERT_EQ(r.result.status, 0) << r.result.err;
  EXPECT_EQ(r.result.out, "done");
  ASSERT_TRUE(r.written);
  const double a = sndtest::onset(r.sound, 0, kLevel);
  ASSERT_GE(a, 0) << "no sound";
  const double c = sndtest::onset(r.sound, a + 18 * kTick + 0.1, kLevel);
  ASSERT_GT(c, 0) << "no second note";
  // Note 69 and note 60.
  EXPECT_NEAR(sndtest::pitch(r.sound, a + 0.05, 0.5, 100, 1000), 440.0, 2.0);
  EXPECT_NEAR(sndtest::pitch(r.sound, c + 0.05, 0.5, 100, 1000), 261.63, 1.5);
  // The second starts 18 + 9 ticks after the first: the note's length,
  // then the rest's.
  EXPECT_NEAR(c - a, 27 * kTick, 0.1);
  // The first note was ended before the rest: nearly silent there, while
  // a held note is still loud so long after its start.
  const double held = sndtest::rms(r.sound, c + 0.8, c + 0.95);
  const double rest = sndtest::rms(r.sound, a + 18 * kTick + 0.25, a + 27 * kTick - 0.05);
  EXPECT_GT(held, kLevel / 3);
  EXPECT_LT(rest, held / 20);
}

TEST_F(Notes, DurationZeroIsNoteOnAndOffBackToBack) {
  const Rendered r = render(0, {{1, 0, 2711}, {0, 18, 0}, {1, 9, 4561}});
  ASSERT_EQ(r.result.status, 0) << r.result.err;
  ASSERT_TRUE(r.written);
  const double a = sndtest::onset(r.sound, 0, kLevel);
  ASSERT_GE(a, 0) << "the short note is heard";
  const double c = sndtest::onset(r.sound, a + 0.5, kLevel);
  ASSERT_GT(c, 0);
  EXPECT_NEAR(c - a, 18 * kTick, 0.1) << "only the rest lies between the two";
  // Ended at once: gone well before a held note would be.
  const double peak = sndtest::rms(r.sound, a, a + 0.03);
  EXPECT_LT(sndtest::rms(r.sound, a + 0.4, a + 0.6), peak / 20);
}

TEST_F(Notes, PeriodsZeroAndOneGiveTheHighestNote) {
  // Choir (program 52): its samples reach MIDI note 127 (12543.9 Hz).
  const Rendered r = render(52, {{1, 9, 0}, {0, 9, 0}, {1, 9, 1}});
  ASSERT_EQ(r.result.status, 0) << r.result.err;
  ASSERT_TRUE(r.written);
  const double a = sndtest::onset(r.sound, 0, 100);
  ASSERT_GE(a, 0);
  const double b = sndtest::onset(r.sound, a + 12 * kTick, 100);
  ASSERT_GT(b, 0);
  for (double t : {a, b})
    EXPECT_NEAR(sndtest::semitones(sndtest::strongest(r.sound, t + 0.05, 0.3, 8000, 16000),
                                   12543.85),
                0, 0.3)
        << t;
}

TEST_F(Notes, HugePeriodGivesTheLowestNote) {
  // A square wave (program 80) at MIDI note 0, 8.18 Hz: a period of 0.122 s.
  const Rendered r = render(80, {{1, 18, 1099511627776LL}});
  ASSERT_EQ(r.result.status, 0) << r.result.err;
  ASSERT_TRUE(r.written);
  const double a = sndtest::onset(r.sound, 0, 100);
  ASSERT_GE(a, 0);
  const double period = sndtest::period_of(r.sound, a + 0.1, 0.6, 0.09, 0.16);
  EXPECT_NEAR(sndtest::semitones(1 / period, 8.1758), 0, 0.3) << period;
}

TEST_F(Notes, RawMidiMessagesWithRunningStatusAndPitchBend) {
  Scratch dir("midi");
  const Result r = sndtest::run(Built::exe("midi"), {"midi"},
                                {"KOB_TEST_MIDI_FILE=" + (dir / "midi.wav")});
  ASSERT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(r.out, "done");
  sndtest::Pcm pcm;
  ASSERT_TRUE(sndtest::read_wav(dir / "midi.wav", pcm));
  const sndtest::Signal s = sndtest::signal_of(pcm);
  const double a = sndtest::onset(s, 0, kLevel);
  ASSERT_GE(a, 0);
  const double b = sndtest::onset(s, a + 0.7, kLevel);
  ASSERT_GT(b, 0);
  const double c = sndtest::onset(s, b + 0.7, kLevel);
  ASSERT_GT(c, 0);
  EXPECT_NEAR(b - a, 0.8, 0.1);
  EXPECT_NEAR(c - b, 0.8, 0.1);
  EXPECT_NEAR(sndtest::pitch(s, a + 0.05, 0.4, 100, 1000), 440.0, 2.0);
  EXPECT_NEAR(sndtest::pitch(s, b + 0.05, 0.4, 100, 1000), 261.63, 1.5);
  // The bend's full range up is two semitones (less one step of 8192).
  EXPECT_NEAR(sndtest::semitones(sndtest::pitch(s, c + 0.05, 0.4, 100, 1000), 440.0), 2.0, 0.05);
  // The running-status note-off ended the second note like the first:
  // a piano note still held would have kept more than half its level.
  const double held = sndtest::rms(s, b + 0.3, b + 0.45);
  EXPECT_LT(sndtest::rms(s, b + 0.65, b + 0.75), held / 5);
  EXPECT_LT(sndtest::rms(s, a + 0.65, a + 0.75), held / 5);
}

TEST(NotesAbsent, WithoutFluidSynthOrSoundFontNotesAreSilentAndStillTakeTheirTime) {
  const std::vector<std::vector<std::string>> cases = {
      {"KOB_TEST_NO_FLUIDSYNTH=1"}, {"KOB_SOUNDFONT=/nonexistent/none.sf2"}};
  for (const auto& env : cases) {
    const struct timespec t0 = [] {
      struct timespec t;
      clock_gettime(CLOCK_MONOTONIC, &t);
      return t;
    }();
    const Rendered r = render(0, {{1, 9, 2711}, {1, 9, 4561}}, env);
    struct timespec t1;
    clock_gettime(CLOCK_MONOTONIC, &t1);
    const double took = static_cast<double>(t1.tv_sec - t0.tv_sec) +
                        static_cast<double>(t1.tv_nsec - t0.tv_nsec) / 1e9;
    EXPECT_EQ(r.result.status, 0) << env[0];
    EXPECT_EQ(r.result.out, "done") << env[0];
    EXPECT_EQ(r.result.err, "") << env[0];
    EXPECT_FALSE(r.written) << env[0] << ": nothing was played";
    EXPECT_GE(took, 18 * kTick) << env[0];
  }
}

TEST(NotesAbsent, WithoutAnAudioDeviceNothingIsPrinted) {
  // The machine's own audio output (none on a build machine): whatever
  // FluidSynth and ALSA find, the program's output stays its own.
  const Result r = sndtest::run(Built::exe("notes"), {"notes", "0", "1", "1", "2", "2711"});
  EXPECT_EQ(r.status, 0);
  EXPECT_EQ(r.out, "done");
  EXPECT_EQ(r.err, "");
}

TEST(NotesAbsent, ProgramsLinkNoSoundLibrary) {
  for (const std::string& exe : {kSoundProg, Built::exe("notes")}) {
    const Result r = sndtest::run("/usr/bin/readelf", {"readelf", "-d", exe});
    ASSERT_EQ(r.status, 0) << r.err;
    EXPECT_NE(r.out.find("NEEDED"), std::string::npos);
    for (const char* lib : {"fluidsynth", "SDL", "asound"})
      EXPECT_EQ(r.out.find(lib), std::string::npos) << exe << ": " << lib;
  }
}

TEST(NotesAbsent, AProgramWithoutNotesNeverLoadsFluidSynth) {
  Result r = sndtest::run(kSoundProg, {"sound_prog", "nosound"});
  EXPECT_EQ(r.out, "fluidsynth:not loaded");
  if (fluidsynth_installed()) {
    Scratch dir("nf");
    r = sndtest::run(kSoundProg, {"sound_prog", "note"}, {"KOB_TEST_MIDI_FILE=" + (dir / "n.wav")});
    EXPECT_EQ(r.out, "fluidsynth:loaded") << "the check itself works";
  }
  r = sndtest::run(kSoundProg, {"sound_prog", "note"}, {"KOB_TEST_NO_FLUIDSYNTH=1"});
  EXPECT_EQ(r.out, "fluidsynth:not loaded");
}

// ---- running a program (28) -------------------------------------------------------

TEST(RunProgram, ChildSharesTheOutputAndGetsNoArguments) {
  Scratch dir("run");
  sndtest::script(dir / "kobtest-child", "echo \"child ran with $# arguments\"");
  const Result r = sndtest::run(Built::exe("run"), {"run"},
                                {"PATH=" + dir.dir() + ":" + std::getenv("PATH")});
  EXPECT_EQ(r.status, 0);
  // What the program wrote before the child comes before the child's line.
  EXPECT_EQ(r.out, "before\r\nchild ran with 0 arguments\nafter\r\nerror 3\r\n");
}

// ---- starting the player (103) ---------------------------------------------------------

// A stand-in for kobaplay on PATH: it notes its arguments, then waits for
// the test to let it finish (at most 20 s).
std::string fake_player(const Scratch& dir) {
  return sndtest::script(dir / "kobaplay",
                         "d=$(dirname \"$0\")\n"
                         "printf '%s\\n' \"$#\" \"$1\" > \"$d/args.tmp\"; mv \"$d/args.tmp\" \"$d/args\"\n"
                         "i=0; while [ ! -e \"$d/release\" ] && [ $i -lt 2000 ]; do sleep 0.01; i=$((i+1)); done\n"
                         "touch \"$d/finished\"");
}

bool wait_for(const std::string& path) {
  for (int i = 0; i < 2000 && !sndtest::exists(path); ++i) usleep(10000);
  return sndtest::exists(path);
}

TEST(PlaySoundFile, NameWithBlanksIsOneQuotedArgumentAndTheProgramGoesOn) {
  Scratch dir("play");
  fake_player(dir);
  const Result r = sndtest::run(Built::exe("play"), {"play"},
                                {"PATH=" + dir.dir() + ":" + std::getenv("PATH")});
  EXPECT_EQ(r.status, 0);
  EXPECT_EQ(r.out, "returned\r\n");
  // The program has ended while the player still plays.
  ASSERT_TRUE(wait_for(dir / "args"));
  EXPECT_FALSE(sndtest::exists(dir / "finished"));
  EXPECT_EQ(sndtest::read_file(dir / "args"), "1\n\"my tune, the best.ogg\"\n");
  sndtest::write_file(dir / "release", "");
  EXPECT_TRUE(wait_for(dir / "finished"));
}

TEST(PlaySoundFile, FinishedPlayersAreReapedWhileTheProgramRuns) {
  Scratch dir("reap");
  sndtest::script(dir / "kobaplay", "touch \"$KOBTEST_MARKS/$1\"");
  const Result r = sndtest::run(kSoundProg, {"sound_prog", "zombies", "5", dir.dir()},
                                {"PATH=" + dir.dir() + ":" + std::getenv("PATH"),
                                 "KOBTEST_MARKS=" + dir.dir()});
  EXPECT_EQ(r.out, "zombies:0");
  for (int i = 0; i < 5; ++i) EXPECT_TRUE(sndtest::exists(dir / ("\"" + std::to_string(i) + "\"")));
}

TEST(PlaySoundFile, TooLongANameStartsNothing) {
  Scratch dir("long");
  fake_player(dir);
  const std::vector<std::string> env = {"PATH=" + dir.dir() + ":" + std::getenv("PATH")};
  Result r = sndtest::run(kSoundProg, {"sound_prog", "children", "501"}, env);
  EXPECT_EQ(r.out, "children:0");
  r = sndtest::run(kSoundProg, {"sound_prog", "children", "500"}, env);
  EXPECT_EQ(r.out, "children:1");
  sndtest::write_file(dir / "release", "");
}

TEST(PlaySoundFile, MissingPlayerDoesNothing) {
  Scratch dir("none");
  const Result r = sndtest::run(Built::exe("play"), {"play"}, {"PATH=" + dir.dir()});
  EXPECT_EQ(r.status, 0);
  EXPECT_EQ(r.out, "returned\r\n");
  EXPECT_EQ(r.err, "");
}

// ---- the examples --------------------------------------------------------------------

TEST_F(Notes, TuneExamplePlaysItsNotesInTime) {
  Scratch dir("tune");
  const Result r = sndtest::run(Built::exe("examples/tune"), {"tune"},
                                {"KOB_TEST_MIDI_FILE=" + (dir / "tune.wav")});
  ASSERT_EQ(r.status, 0);
  EXPECT_EQ(r.out, sndtest::read_file(kExamples + "/tune.out"));
  sndtest::Pcm pcm;
  ASSERT_TRUE(sndtest::read_wav(dir / "tune.wav", pcm));
  const sndtest::Signal s = sndtest::signal_of(pcm);
  // The notes of the example, each followed by a rest of one tick.
  const std::map<char, double> hz = {
      {'C', 261.63}, {'D', 293.66}, {'E', 329.63}, {'F', 349.23}, {'G', 392.00}};
  const std::string names = "EEFGGFEDCCDEEDD";
  const int lengths[] = {3, 3, 3, 3, 3, 3, 3, 3, 3, 3, 3, 3, 5, 2, 6};
  double t = sndtest::onset(s, 0, kLevel);
  ASSERT_GE(t, 0);
  for (size_t i = 0; i < names.size(); t += (lengths[i] + 1) * kTick, ++i) {
    // Of the tune's five notes, the one sounding in the middle of its time
    // is the one written.  (The note of two ticks is too short to tell D
    // from E while the notes may land some milliseconds off when the
    // machine is busy.)
    if (lengths[i] < 3) continue;
    const sndtest::Segment seg = sndtest::segment(s, t + 0.04, lengths[i] * kTick - 0.05);
    char loudest = '?';
    double best = 0;
    for (const auto& [name, f] : hz) {
      const double score = sndtest::magnitude(seg, f) * sndtest::magnitude(seg, 2 * f);
      if (score > best) {
        best = score;
        loudest = name;
      }
    }
    EXPECT_EQ(loudest, names[i]) << "note " << i;
  }
}

TEST(Examples, SoundFileExamplePlaysWhileItCounts) {
  Scratch dir("chime");
  sndtest::write_file(dir / "chime.ogg", sndtest::read_file(kExamples + "/chime.ogg"));
  const Result r = sndtest::run(
      Built::exe("examples/soundfile"), {"soundfile"},
      {"PATH=" + kPlayerDir + ":" + std::getenv("PATH"), "SDL_AUDIODRIVER=disk",
       "SDL_DISKAUDIOFILE=" + (dir / "out.raw")},
      dir.dir());
  EXPECT_EQ(r.status, 0);
  EXPECT_EQ(r.out, sndtest::read_file(kExamples + "/soundfile.out"));
  if (!sndtest::exists("/usr/bin/oggdec")) GTEST_SKIP() << "vorbis-tools is not installed";
  ASSERT_EQ(sndtest::run("/usr/bin/oggdec", {"oggdec", "-Q", "-R", "-o", dir / "ref.raw",
                                             dir / "chime.ogg"})
                .status,
            0);
  // The player goes on after the program: wait until the whole chime has
  // been played (at most 20 s).
  const std::string ref = sndtest::read_file(dir / "ref.raw");
  for (int i = 0; i < 200 && sndtest::read_file(dir / "out.raw").find(ref) == std::string::npos; ++i)
    usleep(100000);
  EXPECT_NE(sndtest::read_file(dir / "out.raw").find(ref), std::string::npos)
      << "the chime's samples were played";
}

}  // namespace
