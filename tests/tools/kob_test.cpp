// The real `kob build` / `kob run` of the build tree: programs built from
// .ASM (and .KOB when koba is there) files and run, and the message and exit
// status of each failing stage.  A stand-in koba (a shell script named by
// KOB_KOBA) shows how kob drives the compiler: its working directory, its
// command tail, its standard input, its exit statuses, and which of its
// output kob shows.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstdint>
#include <functional>
#include <string>
#include <vector>

#include "proc.h"

namespace {

using tooltest::read_file;
using tooltest::run;
using tooltest::write_file;

const char* kHeader =
    ".CODE\r\n"
    "EXTERN INTR0:PROC,  INTR1:PROC,  INTR2:PROC,  INTR3:PROC\r\n"
    "EXTERN INTR4:PROC,  INTR5:PROC,  INTR6:PROC,  INTR7:PROC\r\n"
    "EXTERN INTR8:PROC,  INTR9:PROC,  INTR10:PROC, INTR11:PROC\r\n"
    "EXTERN INTR12A:PROC, MKARRAY:PROC\r\n"
    "\r\n"
    ".DATA\r\n"
    "EXTERN STKPTR:QWORD, REMAIN:QWORD, HEAPLO:QWORD, FPHELP:QWORD\r\n"
    "\r\n"
    ".CODE\r\n"
    "PROGRAM:\r\n";
const char* kTrailer = "PUBLIC\tPROGRAM\r\n;START\tENDP\r\n\tEND\r\n\x1a";

// Sets the exit code word.
std::string exit_program(int code) {
  return std::string(kHeader) + "\tMOV\tQWORD PTR HEAPLO+0," + std::to_string(code) +
         "\r\n\tRET\r\n" + kTrailer;
}

// Copies the command tail (device 8) to the console up to its carriage
// return, then a line feed.
std::string echo_program() {
  return std::string(kHeader) +
         "L1:\tMOV\tRAX,8\r\n"
         "\tCALL\tINTR7\r\n"
         "\tCMP\tRAX,13\r\n"
         "\tJE\tL2\r\n"
         "\tPUSH\t0\r\n"
         "\tCALL\tINTR8\r\n"
         "\tJMP\tL1\r\n"
         "L2:\tPUSH\t0\r\n"
         "\tMOV\tRAX,10\r\n"
         "\tCALL\tINTR8\r\n"
         "\tRET\r\n" +
         kTrailer;
}

// koba's chatter: the banner and the lines naming the files it includes.
const std::string kBanner =
    "\r\nKOBA 64-bit Optimizing Compiler, Version 3.5.2\r\n"
    "Written from scratch by the KOB toolchain team; free to use and share\r\n";
const std::string kIncludes = " Including:  codes.kob\r\n";

std::string joined(const std::vector<std::string>& pieces) {
  std::string all;
  for (const std::string& p : pieces) all += p;
  return all;
}

size_t count_of(const std::string& text, const std::string& what) {
  size_t n = 0;
  for (size_t at = text.find(what); at != std::string::npos; at = text.find(what, at + 1)) ++n;
  return n;
}

// A kob run whose standard input and output are pipes, driven as a user at
// a terminal would: the answer to a prompt (ending in "(Y/N)? ") is written
// only after that prompt has come out of kob, so a prompt kob holds back
// leaves koba waiting for ever; after a long wait for output that never
// comes the run is `stuck` and killed.  Prompts beyond the answers given
// get the end of the input.
struct Conversation {
  int status = -1;  // exit status, or 128 + signal
  std::string out, err;
  size_t prompts = 0;
  bool stuck = false;
};

Conversation converse(const std::vector<std::string>& args, const std::vector<std::string>& answers,
                      const std::vector<std::string>& env, const std::string& err_file) {
  Conversation c;
  int in[2], out[2];
  if (pipe2(in, O_CLOEXEC) != 0 || pipe2(out, O_CLOEXEC) != 0) return c;
  posix_spawn_file_actions_t fa;
  posix_spawn_file_actions_init(&fa);
  posix_spawn_file_actions_adddup2(&fa, in[0], 0);
  posix_spawn_file_actions_adddup2(&fa, out[1], 1);
  posix_spawn_file_actions_addopen(&fa, 2, err_file.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
  std::vector<std::string> a = args, e = kobtest::environment_with(env);
  std::vector<char*> argv = kobtest::c_strings(a), envp = kobtest::c_strings(e);
  pid_t pid;
  int rc = posix_spawn(&pid, argv[0], &fa, nullptr, argv.data(), envp.data());
  posix_spawn_file_actions_destroy(&fa);
  close(in[0]);
  close(out[1]);
  if (rc != 0) {
    close(in[1]);
    close(out[0]);
    return c;
  }
  int to_kob = in[1];
  for (;;) {
    pollfd pf = {out[0], POLLIN, 0};
    int ready = poll(&pf, 1, 60000);
    if (ready < 0 && errno == EINTR) continue;
    if (ready == 0) {
      c.stuck = true;
      break;
    }
    char buf[4096];
    ssize_t n = read(out[0], buf, sizeof buf);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) break;
    c.out.append(buf, static_cast<size_t>(n));
    for (size_t shown = count_of(c.out, "(Y/N)? "); c.prompts < shown; ++c.prompts) {
      if (c.prompts < answers.size() && to_kob >= 0) {
        std::string line = answers[c.prompts] + "\n";
        // kob may be gone already: no SIGPIPE for that
        auto old = signal(SIGPIPE, SIG_IGN);
        (void)!write(to_kob, line.data(), line.size());
        signal(SIGPIPE, old);
      } else if (to_kob >= 0) {
        close(to_kob);
        to_kob = -1;
      }
    }
  }
  if (to_kob >= 0) close(to_kob);
  if (c.stuck) kill(pid, SIGKILL);
  close(out[0]);
  int st = 0;
  while (waitpid(pid, &st, 0) < 0 && errno == EINTR) {
  }
  c.status = WIFEXITED(st) ? WEXITSTATUS(st) : 128 + WTERMSIG(st);
  c.err = read_file(err_file);
  return c;
}

class Kob : public ::testing::Test {
 protected:
  kobtest::Scratch scratch{"kob"};
  std::string dir = scratch.path();
  tooltest::Result kob(std::vector<std::string> args, const std::string& input = "",
                       std::vector<std::string> env = {}) {
    args.insert(args.begin(), KOB_EXE);
    bool cache = false;
    for (const std::string& e : env) cache = cache || e.rfind("XDG_CACHE_HOME=", 0) == 0;
    if (!cache) env.push_back("XDG_CACHE_HOME=" + dir + "/cache");
    return run(args, input, env);
  }
  // A stand-in compiler: a script run as koba.
  std::string fake_koba(const std::string& body) {
    std::string p = dir + "/fakekoba.sh";
    write_file(p, "#!/bin/sh\n" + body);
    run({"chmod", "+x", p});
    return "KOB_KOBA=" + p;
  }
  // Script lines that write each piece to the standard output by a
  // command of its own, so that each comes as a separate write.
  std::string say(const std::vector<std::string>& pieces) {
    std::string lines;
    for (size_t i = 0; i < pieces.size(); ++i) {
      std::string p = dir + "/piece" + std::to_string(i);
      write_file(p, pieces[i]);
      lines += "cat " + p + "\n";
    }
    return lines;
  }
  Conversation talk(std::vector<std::string> args, const std::vector<std::string>& answers,
                    std::vector<std::string> env = {}) {
    args.insert(args.begin(), KOB_EXE);
    env.push_back("XDG_CACHE_HOME=" + dir + "/cache");
    return converse(args, answers, env, dir + "/talk.err");
  }
};

TEST_F(Kob, BuildsAnAsmProgram) {
  write_file(dir + "/prog.ASM", exit_program(42));
  auto b = kob({"build", dir + "/prog.ASM"});
  ASSERT_EQ(b.status, 0) << b.err;
  EXPECT_EQ(run({dir + "/prog"}).status, 42);  // default: beside the source
  auto o = kob({"build", "-o", dir + "/other", dir + "/prog.ASM"});
  ASSERT_EQ(o.status, 0) << o.err;
  EXPECT_EQ(run({dir + "/other"}).status, 42);
}

// A program built into something other than a plain file (/dev/null, a
// FIFO) is written into it, by the quick link and by the linker alike.
TEST_F(Kob, SpecialOutputIsWrittenIntoNotReplaced) {
  write_file(dir + "/prog.ASM", exit_program(42));
  const std::string fifo = dir + "/prog.fifo";
  for (const std::string how : {"quick", "KOB_LD=ld.gold"}) {
    const std::vector<std::string> env =
        how == "quick" ? std::vector<std::string>{} : std::vector<std::string>{how};
    auto p = kob({"build", "-o", dir + "/plain", dir + "/prog.ASM"}, "", env);
    ASSERT_EQ(p.status, 0) << how << ": " << p.err;
    ASSERT_EQ(run({"mkfifo", fifo}).status, 0);
    tooltest::FifoReader reader(fifo);
    ASSERT_TRUE(reader.opened());
    auto f = kob({"build", "-o", fifo, dir + "/prog.ASM"}, "", env);
    EXPECT_EQ(f.status, 0) << how << ": " << f.err;
    const std::string got = reader.finish();
    EXPECT_TRUE(tooltest::is_fifo(fifo)) << how << ": the FIFO was replaced";
    const std::string plain = tooltest::read_file(dir + "/plain");
    EXPECT_TRUE(got == plain) << how << ": " << got.size() << " bytes, not the " << plain.size()
                              << " of the same build into a plain file";
    run({"rm", "-f", fifo});
  }
}

TEST_F(Kob, RunGivesTheProgramsExitStatus) {
  for (int code : {0, 3, 200}) {
    write_file(dir + "/st.ASM", exit_program(code));
    auto r = kob({"run", dir + "/st.ASM"});
    EXPECT_EQ(r.status, code) << r.err;
  }
  // no scratch directory is left behind in the cache (only what is kept
  // on purpose: the link recipe and the program of the last run)
  auto l = run({"find", dir + "/cache", "-name", "build-*"});
  EXPECT_EQ(l.out, "");
  auto kept = run({"find", dir + "/cache", "-mindepth", "2", "-maxdepth", "2", "-not", "-path",
                   "*/link-*", "-not", "-path", "*/run-*"});
  EXPECT_EQ(kept.out, "");
  auto runs = run({"sh", "-c", "ls -d " + dir + "/cache/kob/run-* | wc -l"});
  EXPECT_EQ(runs.out, "1\n") << "one kept program per source, replaced when it changes";
}

TEST_F(Kob, RunPassesArgumentsAsTheCommandTail) {
  write_file(dir + "/echo.ASM", echo_program());
  struct {
    std::vector<std::string> args;
    const char* tail;
  } cases[] = {
      {{}, ""},
      {{"one"}, "one"},
      {{"a", "bc", "-x", "/D"}, "a bc -x /D"},
  };
  for (auto& c : cases) {
    std::vector<std::string> a = {"run", dir + "/echo.ASM"};
    a.insert(a.end(), c.args.begin(), c.args.end());
    auto r = kob(a);
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(r.out, std::string(c.tail) + "\n");
  }
}

TEST_F(Kob, LinksSeveralFiles) {
  // PROGRAM in one file calls a public routine of the other.
  write_file(dir + "/main.ASM", std::string(kHeader) +
                                    "\tEXTERN\t_Seven:NEAR\r\n"
                                    "\tCALL\t_Seven\r\n"
                                    "\tADD\tRAX,1\r\n"
                                    "\tMOV\tQWORD PTR HEAPLO+0,RAX\r\n"
                                    "\tRET\r\n" +
                                    kTrailer);
  write_file(dir + "/sub.ASM", ".CODE\r\n"
                               "\tPUBLIC\t_Seven\r\n_Seven:\r\n"
                                   "L1:\r\n\tMOV\tRAX,7\r\n\tRET\r\n;START\tENDP\r\n\tEND\r\n\x1a");
  auto r = kob({"run", dir + "/main.ASM"});
  EXPECT_NE(r.status, 0);  // sub.ASM is not part of a run of main.ASM alone
  auto b = kob({"build", "-o", dir + "/two", dir + "/main.ASM", dir + "/sub.ASM"});
  ASSERT_EQ(b.status, 0) << b.err;
  EXPECT_EQ(run({dir + "/two"}).status, 8);
}

struct StageFailure {
  const char* name;
  std::vector<std::string> files;  // created from `text` when listed in `make`
  const char* make;                // file to create ("" = none)
  std::string text;
  const char* message;             // a part of kob's message
};

TEST_F(Kob, EachFailingStageSaysWhichAndWhy) {
  const StageFailure cases[] = {
      {"missing .ASM", {"nothere.ASM"}, "", "", "kob: assemble failed: cannot open"},
      {"missing .KOB", {"nothere.KOB"}, "", "", "kob: compile failed: cannot open"},
      {"a source of another extension goes to koba", {"notes.txt"}, "notes.txt", "x",
       "kob: compile failed"},
      {"untranslatable line",
       {"bad.ASM"},
       "bad.ASM",
       std::string(kHeader) + "\tFROB\tRAX\r\n" + kTrailer,
       "kob: assemble failed: kobasm exit status 1"},
      {"undefined routine",
       {"undef.ASM"},
       "undef.ASM",
       std::string(kHeader) + "\tCALL\t_Nowhere\r\n\tRET\r\n" + kTrailer,
       "kob: link failed"},
      {"no PROGRAM",
       {"noprog.ASM"},
       "noprog.ASM",
       ".CODE\r\nL1:\tRET\r\n\tEND\r\n\x1a",
       "kob: link failed"},
  };
  for (const StageFailure& c : cases) {
    if (*c.make) write_file(dir + "/" + c.make, c.text);
    std::vector<std::string> a = {"build"};
    for (const std::string& f : c.files) a.push_back(dir + "/" + f);
    auto r = kob(a);
    EXPECT_EQ(r.status, 1) << c.name;
    EXPECT_NE(r.err.find(c.message), std::string::npos) << c.name << ":\n" << r.err;
  }
  // kobasm's own report (line number and text) reaches the user too
  write_file(dir + "/bad.ASM", std::string(kHeader) + "\tFROB\tRAX\r\n" + kTrailer);
  auto r = kob({"build", dir + "/bad.ASM"});
  EXPECT_NE(r.err.find("bad.ASM:12:"), std::string::npos) << r.err;
  EXPECT_NE(r.err.find("FROB"), std::string::npos) << r.err;
}

TEST_F(Kob, Misuse) {
  struct {
    std::vector<std::string> args;
    const char* message;
  } cases[] = {
      {{}, "no command"},
      {{"frob"}, "unknown command 'frob'"},
      {{"build"}, "needs at least one file"},
      {{"build", "-o"}, "-o needs a file name"},
      {{"build", "-q", "x.ASM"}, "unknown option -q"},
      {{"run"}, "run needs a file"},
  };
  for (auto& c : cases) {
    auto r = kob(c.args);
    EXPECT_EQ(r.status, 2) << c.message;
    EXPECT_NE(r.err.find(c.message), std::string::npos) << r.err;
  }
}

// koba runs in the source's directory with the bare file name as its
// command tail; its standard input is the user's (for its Y/N prompts).
TEST_F(Kob, DrivesTheCompilerInTheSourceDirectory) {
  run({"mkdir", "-p", dir + "/src"});
  write_file(dir + "/src/ok.kob", "source text");
  write_file(dir + "/template.ASM", exit_program(17));
  std::string env = fake_koba(
      "[ \"$#\" = 1 ] || exit 9\n"
      "[ \"$1\" = ok.kob ] || exit 8\n"
      "[ -f ok.kob ] || exit 7\n"
      "read answer\n"
      "echo \"koba got [$answer] $KOB_DIAGNOSTICS\"\n"
      "cp " + dir + "/template.ASM ok.ASM\n");
  // koba's standard input is empty, not the user's: its prompts are
  // answered by the end of the input; it is asked for diagnostics lines
  auto r = kob({"run", dir + "/src/ok.kob"}, "Y\n", {env});
  EXPECT_EQ(r.status, 17) << r.err;
  EXPECT_NE(r.out.find("koba got [] gcc"), std::string::npos) << r.out;
  // a run leaves no .ASM behind that was not there before; a build keeps it
  EXPECT_FALSE(tooltest::file_exists(dir + "/src/ok.ASM"));
  auto b = kob({"build", dir + "/src/ok.kob"}, "N\n", {env, "KOB_DIAGNOSTICS=other"});
  EXPECT_EQ(b.status, 0) << b.err;
  EXPECT_NE(b.out.find("koba got [] gcc"), std::string::npos) << b.out;
  EXPECT_TRUE(tooltest::file_exists(dir + "/src/ok.ASM"));
  EXPECT_EQ(run({dir + "/src/ok"}).status, 17);
  auto again = kob({"run", dir + "/src/ok.kob"}, "Y\n", {env});
  EXPECT_EQ(again.status, 17) << again.err;
  EXPECT_TRUE(tooltest::file_exists(dir + "/src/ok.ASM"));
}

// Switches go to koba before the name; "PROG" means PROG.KOB; several
// files are run with "--" before the program's arguments.
TEST_F(Kob, SwitchesNamesAndSeveralFiles) {
  write_file(dir + "/main.kob", "x");
  write_file(dir + "/echo.ASM", echo_program());
  write_file(dir + "/template.ASM", std::string(kHeader) + "\tRET\r\n" + kTrailer);
  std::string env = fake_koba("echo \"tail: $*\"\ncp " + dir + "/template.ASM main.ASM\n");
  struct {
    std::vector<std::string> args;
    const char* koba_tail;  // "" = koba must not run
    const char* program_out;
  } cases[] = {
      {{"run", "/B", "/d", dir + "/main.kob"}, "tail: /B /d main.kob", ""},
      {{"run", dir + "/main"}, "tail: main.kob", ""},
      {{"run", dir + "/echo.ASM", "/B", "x.kob"}, "", "/B x.kob\n"},
      {{"run", dir + "/echo.ASM", "--", "p", "q"}, "", "p q\n"},
      {{"run", dir + "/echo.ASM", "a", "--", "b"}, "", "a -- b\n"},
      {{"run", "-v", "/B", dir + "/main.kob"}, "tail: /B main.kob", ""},
      {{"run", "/B", "-v", dir + "/main"}, "tail: /B main.kob", ""},
      {{"run", dir + "/echo.ASM", "-v"}, "", "-v\n"},
  };
  for (auto& c : cases) {
    auto r = kob(c.args, "", {env});
    EXPECT_EQ(r.status, 0) << r.err;
    if (*c.koba_tail)
      EXPECT_NE(r.out.find(std::string(c.koba_tail) + "\n"), std::string::npos) << r.out;
    else
      EXPECT_EQ(r.out, c.program_out);
  }
  // two files, the second defining what the first calls
  write_file(dir + "/caller.ASM", std::string(kHeader) +
                                      "\tEXTERN\t_Nine:NEAR\r\n\tCALL\t_Nine\r\n"
                                      "\tMOV\tQWORD PTR HEAPLO+0,RAX\r\n\tRET\r\n" + kTrailer);
  write_file(dir + "/nine.ASM", ".CODE\r\n\tPUBLIC\t_Nine\r\n_Nine:\r\n\tMOV\tRAX,9\r\n"
                                "\tRET\r\n\tEND\r\n\x1a");
  auto two = kob({"run", dir + "/caller.ASM", dir + "/nine.ASM", "--"});
  EXPECT_EQ(two.status, 9) << two.err;
}

TEST_F(Kob, CompilerFailuresAreReported) {
  write_file(dir + "/p.kob", "x");
  struct {
    const char* script;
    const char* message;
  } cases[] = {
      {"exit 1\n", "koba exit status 1 for"},
      {"exit 1\n", "(errors in the program)"},
      {"exit 3\n", "(a file could not be opened or created)"},
      {"kill -9 $$\n", "killed by signal 9"},
      {"exit 0\n", "koba wrote no"},
  };
  for (auto& c : cases) {
    run({"rm", "-f", dir + "/p.ASM"});
    auto r = kob({"build", dir + "/p.kob"}, "", {fake_koba(c.script)});
    EXPECT_EQ(r.status, 1) << c.script;
    EXPECT_NE(r.err.find("kob: compile failed:"), std::string::npos) << r.err;
    EXPECT_NE(r.err.find(c.message), std::string::npos) << r.err;
  }
  // names koba cannot take as its command tail
  for (const char* bad : {"my prog.kob", ".hidden.kob"}) {
    write_file(dir + "/" + bad, "x");
    auto r = kob({"build", dir + "/" + bad}, "", {fake_koba("exit 0\n")});
    EXPECT_EQ(r.status, 1) << bad;
    EXPECT_NE(r.err.find("kob: compile failed:"), std::string::npos) << r.err;
  }
}

// koba's banner and " Including:" lines are not shown while they are all it
// writes and it succeeds; anything more shows all of its output, in order.
// What counts as chatter is the filter's table test (kob_filter_test.cpp);
// here one text of each kind goes through the real pipe, in pieces.
TEST_F(Kob, ShowsTheCompilersOutputOnlyWhenThereIsMoreThanChatter) {
  write_file(dir + "/p.kob", "x");
  write_file(dir + "/echo.ASM", echo_program());
  struct {
    const char* name;
    std::vector<std::string> pieces;
    bool shown;
  } cases[] = {
      {"written in pieces",
       {"\r", "\nKO", "BA 64-bit Optimizing", " Compiler, Version 3.5.2\r\nWrit",
        "ten\r\n Incl", "uding:  cod", "es.kob\r", "\n"},
       false},
      {"a warning after the chatter",
       {kBanner + kIncludes, "\a\n\r\n***** WARNING NO. 3 *****\r\nUNUSED\r\n"},
       true},
  };
  for (auto& c : cases) {
    std::string env = fake_koba(say(c.pieces) + "cp " + dir + "/echo.ASM p.ASM\n");
    auto r = kob({"run", dir + "/p.kob", "a", "b"}, "N\n", {env});
    EXPECT_EQ(r.status, 0) << c.name << "\n" << r.err;
    EXPECT_EQ(r.out, (c.shown ? joined(c.pieces) : "") + "a b\n") << c.name;
    EXPECT_EQ(r.err, "") << c.name;
    // -v shows all that koba writes, chatter or not
    auto v = kob({"run", "-v", dir + "/p.kob", "a", "b"}, "N\n", {env});
    EXPECT_EQ(v.status, 0) << c.name << "\n" << v.err;
    EXPECT_EQ(v.out, joined(c.pieces) + "a b\n") << c.name;
    auto vb = kob({"build", "-v", "-o", dir + "/p.out", dir + "/p.kob"}, "N\n", {env});
    EXPECT_EQ(vb.status, 0) << c.name << "\n" << vb.err;
    EXPECT_EQ(vb.out, joined(c.pieces)) << c.name;
    auto qb = kob({"build", dir + "/p.kob", "-o", dir + "/p.out"}, "N\n", {env});
    EXPECT_EQ(qb.status, 0) << c.name << "\n" << qb.err;
    EXPECT_EQ(qb.out, c.shown ? joined(c.pieces) : "") << c.name;
  }
}

// A failing compile shows the chatter held back, then kob's message.
TEST_F(Kob, FailingCompileShowsTheHeldBackChatter) {
  write_file(dir + "/p.kob", "x");
  const std::vector<std::vector<std::string>> outputs = {
      {},
      {kBanner},
      {kBanner + kIncludes + " Including:     deeper.kob\r\n"},
      {kBanner + " Includ"},
  };
  struct {
    const char* script;
    const char* message;
  } endings[] = {
      {"exit 1\n", "koba exit status 1 for"},
      {"exit 3\n", "(a file could not be opened or created)"},
      {"exit 127\n", "(could not run koba in"},
      {"kill -9 $$\n", "killed by signal 9"},
      {"exit 0\n", "koba wrote no"},
  };
  for (auto& pieces : outputs) {
    for (auto& e : endings) {
      run({"rm", "-f", dir + "/p.ASM"});
      std::string env = fake_koba(say(pieces) + e.script);
      for (const char* cmd : {"build", "run"}) {
        auto r = kob({cmd, dir + "/p.kob"}, "", {env});
        EXPECT_EQ(r.status, 1) << cmd << " " << e.script;
        EXPECT_EQ(r.out, joined(pieces)) << cmd << " " << e.script;
        EXPECT_NE(r.err.find("kob: compile failed: "), std::string::npos) << r.err;
        EXPECT_NE(r.err.find(e.message), std::string::npos) << r.err;
      }
    }
  }
}

// koba's prompts are not the user's: koba reads its answers from an empty
// standard input, whose end means "go on", so kob never waits for the user
// and the whole program is checked in one run.  The report is shown (kob
// held it back, and no diagnostics line says it better).
TEST_F(Kob, KobasPromptsAreAnsweredByTheEndOfInput) {
  write_file(dir + "/p.kob", "x");
  write_file(dir + "/template.ASM", exit_program(7));
  std::string env = fake_koba(say({kBanner + kIncludes}) +
                              "printf 'ATTEMPT TO CONTINUE (Y/N)? '\n"
                              "read answer\n"
                              "echo \"answered [$answer]\"\n"
                              "[ \"$answer\" = \"\" ] || exit 1\n"
                              "cp " + dir + "/template.ASM p.ASM\n");
  for (bool verbose : {false, true}) {
    std::vector<std::string> args = {"run", dir + "/p.kob"};
    if (verbose) args.insert(args.begin() + 1, "-v");
    auto t = talk(args, {"N"}, {env});
    ASSERT_FALSE(t.stuck) << t.out;
    EXPECT_EQ(t.status, 7) << t.err;
    EXPECT_EQ(t.out, kBanner + kIncludes + "ATTEMPT TO CONTINUE (Y/N)? answered []\n");
  }
}

// koba's diagnostics lines go to kob's standard error as they come, their
// file names put right for kob's folder; they stand for koba's console
// report, which only -v shows, and kob's message counts the errors.
TEST_F(Kob, DiagnosticsLinesStandForTheReport) {
  run({"mkdir", "-p", dir + "/src"});
  write_file(dir + "/src/p.kob", "x");
  std::string env = fake_koba(say({kBanner + kIncludes + "REPORT\r\n"}) +
                              "echo 'p.kob:2:5: error: UNDECLARED NAME [error 10]' >&2\n"
                              "echo 'inc.kob:1:1: warning: CONTROL CHARACTER [warning 3]' >&2\n"
                              "echo '/abs/x.kob:3:1: error: MIXED MODE [error 46]' >&2\n"
                              "exit 1\n");
  const std::string lines = dir + "/src/p.kob:2:5: error: UNDECLARED NAME [error 10]\n" + dir +
                            "/src/inc.kob:1:1: warning: CONTROL CHARACTER [warning 3]\n"
                            "/abs/x.kob:3:1: error: MIXED MODE [error 46]\n";
  for (const char* cmd : {"build", "run"}) {
    auto r = kob({cmd, dir + "/src/p.kob"}, "", {env});
    EXPECT_EQ(r.status, 1) << cmd;
    EXPECT_EQ(r.out, "") << cmd;
    EXPECT_EQ(r.err.substr(0, lines.size()), lines) << r.err;
    EXPECT_NE(r.err.find("koba exit status 1 for " + dir + "/src/p.kob (2 errors;"),
              std::string::npos)
        << r.err;
    auto v = kob({cmd, "-v", dir + "/src/p.kob"}, "", {env});
    EXPECT_EQ(v.status, 1) << cmd;
    EXPECT_EQ(v.out, kBanner + kIncludes + "REPORT\r\n") << cmd;
    EXPECT_EQ(v.err.substr(0, lines.size()), lines) << v.err;
  }
}

// With the real compiler (skipped where koba is not built); sources go to
// dir/k with an empty codes.kob of their own.
class RealKoba : public Kob {
 protected:
  void SetUp() override {
    Kob::SetUp();
    auto paths = kob({"paths"});
    if (paths.out.find("koba         (not found)") != std::string::npos)
      GTEST_SKIP() << "koba is not built";
    run({"mkdir", "-p", dir + "/k"});
    write_file(dir + "/k/codes.kob", "");
  }
};

TEST_F(RealKoba, HelloAndExitStatus) {
  write_file(dir + "/k/hi.kob",
             "cod CrLf=9, Text=12;\nbegin\nText(0, \"Hello from kob\");\nCrLf(0);\nexit 5\nend\n");
  auto r = kob({"run", dir + "/k/hi.kob"});
  EXPECT_EQ(r.status, 5) << r.err;
  EXPECT_NE(r.out.find("Hello from kob\r\n"), std::string::npos) << r.out;
}

// kob run keeps the program it built: run again with the same source,
// included files, switches and tools, it does not compile; any change
// compiles again, and so does a compile that had more to say than koba's
// chatter (its warnings are shown every time).
TEST_F(RealKoba, RunReusesTheProgramUntilSomethingChanges) {
  const std::string log = dir + "/koba.log", wrapper = dir + "/koba.sh";
  auto paths = kob({"paths"});
  const size_t at = paths.out.find("koba ") + 13;
  const std::string real = paths.out.substr(at, paths.out.find('\n', at) - at);
  write_file(wrapper, "#!/bin/sh\necho \"$@\" >> " + log + "\nexec " + real + " \"$@\"\n");
  run({"chmod", "+x", wrapper});
  const std::vector<std::string> env = {"KOB_KOBA=" + wrapper};
  auto compiles = [&] { return count_of(tooltest::read_file(log), "\n"); };
  write_file(dir + "/k/inc.kob", "define N = 40;\n");
  write_file(dir + "/k/p.kob",
             "cod CrLf=9, IntOut=11;\ninclude inc;\nbegin\nIntOut(0, N+2);\nCrLf(0);\nend\n");
  struct Step {
    const char* what;
    std::function<void()> change;
    std::vector<std::string> switches;
    bool compiles;
    const char* out;
  };
  const Step steps[] = {
      {"first run", [] {}, {}, true, "42\r\n"},
      {"unchanged", [] {}, {}, false, "42\r\n"},
      {"touched, same text", [&] { run({"touch", dir + "/k/p.kob"}); }, {}, false, "42\r\n"},
      {"other switches", [] {}, {"/B"}, true, "42\r\n"},
      {"those again", [] {}, {"/B"}, false, "42\r\n"},
      {"source edited",
       [&] {
         write_file(dir + "/k/p.kob",
                    "cod CrLf=9, IntOut=11;\ninclude inc;\nbegin\nIntOut(0, N+3);\nCrLf(0);\nend\n");
       },
       {}, true, "43\r\n"},
      {"included file edited", [&] { write_file(dir + "/k/inc.kob", "define N = 50;\n"); }, {}, true,
       "53\r\n"},
      {"unchanged again", [] {}, {}, false, "53\r\n"},
      {"codes.kob edited", [&] { write_file(dir + "/k/codes.kob", "\\ empty\n"); }, {}, true,
       "53\r\n"},
  };
  for (const Step& s : steps) {
    s.change();
    const size_t before = compiles();
    std::vector<std::string> args = {"run"};
    args.insert(args.end(), s.switches.begin(), s.switches.end());
    args.push_back(dir + "/k/p.kob");
    auto r = kob(args, "", env);
    EXPECT_EQ(r.status, 0) << s.what << ": " << r.err;
    EXPECT_EQ(r.out, s.out) << s.what;
    EXPECT_EQ(compiles() > before, s.compiles) << s.what;
  }
  EXPECT_FALSE(tooltest::file_exists(dir + "/k/p.ASM"));
  // A warning is shown on every run, so such a program is not kept.
  write_file(dir + "/k/w.kob", "int Unused;\nbegin\nend\n");
  for (int i = 0; i < 2; ++i) {
    const size_t before = compiles();
    auto r = kob({"run", "/W", dir + "/k/w.kob"}, "Y\n", env);
    EXPECT_GT(compiles(), before) << "run " << i;
  }
}

// The user's lower-case text passes through kobasm, with the addresses koba
// put in place of the names.
TEST_F(RealKoba, InlineAssembly) {
  const int x = 20;
  write_file(dir + "/k/inl.kob",
             "cod IntOut=11, CrLf=9;\nint X, Y;\nbegin\nX:= " + std::to_string(x) +
                 ";\nasm mov rax,X\nasm {\n  add rax,rax ; twice\n  add rax,2\n"
                 "  mov Y,rax\n}\nIntOut(0, Y); CrLf(0);\nend\n");
  auto in = kob({"run", dir + "/k/inl.kob"});
  EXPECT_EQ(in.status, 0) << in.err;
  EXPECT_EQ(in.out, std::to_string(2 * x + 2) + "\r\n");
}

// The compiler's own ORG $-8, $-4 and $-3 take-backs, built and run.
TEST_F(RealKoba, TakeBacks) {
  struct {
    int a, b;
    const char* s;
  } orgs[] = {{3, 5, "A"}, {5, 3, "AB"}, {-1, -1, "Z"}, {0, 7, "QR"}};
  int k = 0;
  for (auto& c : orgs) {
    std::string name = "org" + std::to_string(k++);
    write_file(dir + "/k/" + name + ".kob",
               "cod CrLf=9, IntOut=11;\nint A, B, N;\nchar S;\nbegin\nA:= " +
                   std::to_string(c.a) + ";  B:= " + std::to_string(c.b) + ";  N:= 0;\nS:= \"" +
                   c.s +
                   "\";\n"
                   "if A < B then N:= N + 1;\nif A > B then N:= N + 2;\n"
                   "if S(0) then N:= N + 4;\nif S(1) then N:= N + 8;\n"
                   "if not A then N:= N + 16;\nif not N then N:= N + 32;\n"
                   "IntOut(0, N);  CrLf(0);\nend\n");
    int64_t n = 0;
    if (c.a < c.b) n += 1;
    if (c.a > c.b) n += 2;
    if (c.s[0]) n += 4;
    if (c.s[1]) n += 8;
    if (~int64_t(c.a)) n += 16;
    if (~n) n += 32;
    auto b = kob({"build", dir + "/k/" + name + ".kob"});
    ASSERT_EQ(b.status, 0) << b.err;
    std::string text = read_file(dir + "/k/" + name + ".ASM");
    for (const char* org : {"\tORG\t$-8\r\n", "\tORG\t$-4\r\n", "\tORG\t$-3\r\n"})
      EXPECT_NE(text.find(org), std::string::npos) << org;
    auto r = run({dir + "/k/" + name});
    EXPECT_EQ(r.status, 0);
    EXPECT_EQ(r.out, std::to_string(n) + "\r\n") << name;
  }
}

// Separately compiled files: a public function in one, eproc in the other.
TEST_F(RealKoba, SeparateCompilation) {
  const int p = 19, q = 23;
  write_file(dir + "/k/usemain.kob", "cod CrLf=9, IntOut=11;\neproc Add2(X, Y);\nbegin\n"
                                     "IntOut(0, Add2(" + std::to_string(p) + ", " +
                                         std::to_string(q) + "));  CrLf(0);\nend\n");
  write_file(dir + "/k/uselib.kob", "public func Add2(X, Y);\nint X, Y;\nreturn X + Y;\n");
  auto sep = kob({"build", "-o", dir + "/k/sep", dir + "/k/usemain.kob", dir + "/k/uselib.kob"});
  ASSERT_EQ(sep.status, 0) << sep.err;
  EXPECT_EQ(run({dir + "/k/sep"}).out, std::to_string(p + q) + "\r\n");
  auto sepr = kob({"run", dir + "/k/usemain.kob", dir + "/k/uselib.kob", "--"});
  EXPECT_EQ(sepr.status, 0) << sepr.err;
  EXPECT_EQ(sepr.out, std::to_string(p + q) + "\r\n");
}

// File names that reach the tools unchanged would be read as options or
// name the wrong file: each builds, or is refused before anything is
// written, with a message that says why.
TEST_F(RealKoba, NamesThatLookLikeOptionsOrLackAnExtension) {
  const std::string src = "cod CrLf=9, IntOut=11;\nbegin IntOut(0, 42); CrLf(0) end\n";
  auto in_k = [&](std::vector<std::string> args, const std::string& input = "") {
    args.insert(args.begin(), KOB_EXE);
    return run(args, input, {"XDG_CACHE_HOME=" + dir + "/cache"}, dir + "/k");
  };
  // A source whose name starts with '-', given as ./-dash.kob.
  write_file(dir + "/k/-dash.kob", src);
  auto b = in_k({"build", "./-dash.kob"});
  ASSERT_EQ(b.status, 0) << b.err;
  EXPECT_EQ(run({dir + "/k/-dash"}).out, "42\r\n");
  auto r = in_k({"run", "./-dash.kob"});
  EXPECT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(r.out, "42\r\n");

  // PROG means PROG.kob even when the program PROG an earlier build made
  // exists; a file without an extension and no PROG.kob is refused.
  write_file(dir + "/k/prog.kob", src);
  ASSERT_EQ(in_k({"build", "-o", "prog", "prog.kob"}).status, 0);
  auto again = in_k({"build", "prog"});
  EXPECT_EQ(again.status, 0) << again.err;
  EXPECT_EQ(run({dir + "/k/prog.out"}).out, "42\r\n");
  write_file(dir + "/k/bare", src);
  auto bare = in_k({"build", "bare"});
  EXPECT_EQ(bare.status, 1);
  EXPECT_NE(bare.err.find("bare has no extension"), std::string::npos) << bare.err;
  EXPECT_NE(bare.err.find("bare.kob"), std::string::npos) << bare.err;
  EXPECT_FALSE(tooltest::file_exists(dir + "/k/bare.ASM"));
}

// -o naming one of the inputs would replace it by the program; /A would
// leave the .ASM empty.  Both are refused before koba runs.
TEST_F(RealKoba, OutputOverAnInputAndAssemblyOnTheConsoleAreRefused) {
  const std::string src = "cod CrLf=9, IntOut=11;\nbegin IntOut(0, 7); CrLf(0) end\n";
  write_file(dir + "/k/keep.kob", src);
  write_file(dir + "/keep.ASM", exit_program(3));
  struct {
    std::vector<std::string> args;
    const char* message;
  } cases[] = {
      {{"build", "-o", dir + "/k/keep.kob", dir + "/k/keep.kob"}, "names the input"},
      {{"build", "-o", dir + "/k/./keep.kob", dir + "/k/keep"}, "names the input"},
      {{"build", "-o", dir + "/keep.ASM", dir + "/keep.ASM"}, "names the input"},
      {{"build", "-o", dir + "/keep.ASM", dir + "/k/keep.kob", dir + "/keep.ASM"},
       "names the input"},
      {{"build", "/A", dir + "/k/keep.kob"}, "/A writes the assembly text to the console"},
      {{"run", "/a", dir + "/k/keep.kob"}, "/a writes the assembly text to the console"},
  };
  for (auto& c : cases) {
    auto r = kob(c.args);
    EXPECT_EQ(r.status, 2) << c.message;
    EXPECT_NE(r.err.find(c.message), std::string::npos) << r.err;
    EXPECT_EQ(read_file(dir + "/k/keep.kob"), src);
    EXPECT_EQ(read_file(dir + "/keep.ASM"), exit_program(3));
    EXPECT_FALSE(tooltest::file_exists(dir + "/k/keep.ASM")) << "koba ran";
  }
  auto ok = kob({"build", "-o", dir + "/k/keep.out", dir + "/k/keep.kob"});
  EXPECT_EQ(ok.status, 0) << ok.err;
  EXPECT_EQ(run({dir + "/k/keep.out"}).out, "7\r\n");
}

// koba's status 1 becomes a compile-stage failure.
TEST_F(RealKoba, CompileErrors) {
  write_file(dir + "/k/err.kob", "begin\nUndeclared:= 1;\nend\n");
  auto e = kob({"build", dir + "/k/err.kob"}, "Y\nY\nY\nY\n");
  EXPECT_EQ(e.status, 1);
  EXPECT_NE(e.err.find("kob: compile failed: koba exit status 1"), std::string::npos) << e.err;
}

// koba's chatter is not shown on a clean compile, even with includes of
// includes; -v shows it.
TEST_F(RealKoba, QuietUnlessAsked) {
  write_file(dir + "/k/outer.kob", "include inner.kob;\ncod CrLf=9;\n");
  write_file(dir + "/k/inner.kob", "cod Text=12;\n");
  write_file(dir + "/k/quiet.kob",
             "include outer.kob;\nbegin\nText(0, \"only this\");\nCrLf(0);\nend\n");
  auto q = kob({"run", dir + "/k/quiet.kob"});
  EXPECT_EQ(q.status, 0) << q.err;
  EXPECT_EQ(q.out, "only this\r\n");
  EXPECT_EQ(q.err, "");
  auto b = kob({"build", dir + "/k/quiet.kob"});
  EXPECT_EQ(b.status, 0) << b.err;
  EXPECT_EQ(b.out, "");
  EXPECT_EQ(run({dir + "/k/quiet"}).out, "only this\r\n");
  for (const char* cmd : {"run", "build"}) {
    auto v = kob({cmd, "-v", dir + "/k/quiet.kob"});
    EXPECT_EQ(v.status, 0) << v.err;
    size_t banner = v.out.find(kBanner.substr(0, kBanner.find("3.5.2")));
    EXPECT_EQ(banner, 0u) << v.out;
    for (const char* inc : {" Including:  codes.kob\r\n", " Including:  outer.kob\r\n",
                            " Including:     inner.kob\r\n"})
      EXPECT_NE(v.out.find(inc), std::string::npos) << inc << "\n" << v.out;
    EXPECT_EQ(v.out.find("only this") != std::string::npos, std::string(cmd) == "run") << v.out;
  }
}

// Every error is found in one run, with no answer from the user: one
// diagnostics line each, at its line and column; -v shows koba's report
// with its prompts too.
TEST_F(RealKoba, EveryErrorIsReportedInOneRun) {
  write_file(dir + "/k/two.kob", "begin\nUndeclared:= 1;\n  Other:= 2;\nend\n");
  const std::string lines = dir + "/k/two.kob:2:1: error: UNDECLARED NAME [error 10]\n" + dir +
                            "/k/two.kob:3:3: error: UNDECLARED NAME [error 10]\n";
  for (const char* cmd : {"build", "run"}) {
    for (bool verbose : {false, true}) {
      std::vector<std::string> args = {cmd, dir + "/k/two.kob"};
      if (verbose) args.insert(args.begin() + 1, "-v");
      auto t = talk(args, {});
      ASSERT_FALSE(t.stuck) << t.out;
      EXPECT_EQ(t.status, 1);
      EXPECT_EQ(t.err.substr(0, lines.size()), lines) << t.err;
      EXPECT_NE(t.err.find("kob: compile failed: koba exit status 1"), std::string::npos)
          << t.err;
      EXPECT_EQ(count_of(t.out, "UNDECLARED NAME"), verbose ? 2u : 0u) << t.out;
      EXPECT_EQ(count_of(t.out, "ATTEMPT TO CONTINUE (Y/N)? "), verbose ? 2u : 0u) << t.out;
    }
  }
}

// A compile that fails before any report shows what koba wrote too.
TEST_F(RealKoba, FailureShowsTheBanner) {
  write_file(dir + "/k/blocked.kob", "begin\nend\n");
  run({"mkdir", "-p", dir + "/k/blocked.ASM"});  // koba cannot create its output
  auto r = kob({"build", dir + "/k/blocked.kob"});
  EXPECT_EQ(r.status, 1);
  EXPECT_EQ(r.out.find(kBanner.substr(0, kBanner.find("3.5.2"))), 0u) << r.out;
  EXPECT_NE(r.err.find("kob: compile failed: koba exit status 3"), std::string::npos) << r.err;
}

// ---- linking -------------------------------------------------------------------

// A stand-in for the C++ driver that logs each call and hands it on.
std::string logging_driver(const std::string& dir, const std::string& log) {
  const std::string p = dir + "/driver.sh";
  write_file(p, "#!/bin/sh\necho \"$@\" >> " + log + "\nexec c++ \"$@\"\n");
  run({"chmod", "+x", p});
  return p;
}

// Under the sanitizers or gcov every program needs their run-time libraries
// (and the C++ library with them), so kob links through the linker.
#if defined(__SANITIZE_ADDRESS__) || KOB_INSTRUMENTED
constexpr bool kInstrumented = true;
#else
constexpr bool kInstrumented = false;
#endif

// The driver is asked for its link line once; later builds run the linker
// directly from the recipe kept in the cache, until the run-time library
// changes.  The programs need no C++ library at run time.
TEST_F(Kob, LinkRecipeIsMadeOnceAndRemadeWhenTheLibraryChanges) {
  const std::string log = dir + "/driver.log", lib = dir + "/libkobart.a";
  run({"cp", std::string(KOB_BUILD_DIR) + "/runtime/libkobart.a", lib});
  const std::vector<std::string> env = {"KOB_CXX=" + logging_driver(dir, log), "KOB_LIBKOBART=" + lib};
  write_file(dir + "/p.ASM", exit_program(5));
  auto count_calls = [&] { return count_of(tooltest::read_file(log), "\n"); };
  for (int i = 0; i < 2; ++i) {
    auto b = kob({"build", dir + "/p.ASM"}, "", env);
    ASSERT_EQ(b.status, 0) << b.err;
    EXPECT_EQ(run({dir + "/p"}).status, 5);
  }
  const size_t made = count_calls();
  EXPECT_GE(made, 1u);  // asked once (its link line, the C++ library's archives)
  EXPECT_NE(tooltest::read_file(log).find("-###"), std::string::npos);
  auto again = kob({"build", dir + "/p.ASM"}, "", env);
  ASSERT_EQ(again.status, 0) << again.err;
  EXPECT_EQ(count_calls(), made) << "the recipe was not reused";
  auto needed = run({"readelf", "-d", dir + "/p"});
  if (!kInstrumented) {
    EXPECT_EQ(needed.out.find("libstdc++"), std::string::npos) << needed.out;
  }
  // A rebuilt library (here: the same bytes, newer) makes a new recipe.
  run({"touch", "-d", "2001-01-01", lib});
  auto changed = kob({"build", dir + "/p.ASM"}, "", env);
  ASSERT_EQ(changed.status, 0) << changed.err;
  EXPECT_GT(count_calls(), made);
  EXPECT_EQ(run({dir + "/p"}).status, 5);
  auto kept = run({"sh", "-c", "ls -d " + dir + "/cache/kob/link-* | wc -l"});
  EXPECT_EQ(kept.out, "1\n") << "a stale recipe is replaced, not kept beside the new one";
}

// KOB_LD names the linker; a driver that cannot show its link line, or a
// cache that others may write, still gives a working program.
TEST_F(Kob, LinkerChoiceAndFallbacks) {
  write_file(dir + "/q.ASM", exit_program(6));
  const std::string ld = dir + "/ld.sh", log = dir + "/ld.log";
  write_file(ld, "#!/bin/sh\necho \"$@\" > " + log + "\nexec ld.bfd \"$@\"\n");
  run({"chmod", "+x", ld});
  auto b = kob({"build", dir + "/q.ASM"}, "", {"KOB_LD=" + ld});
  ASSERT_EQ(b.status, 0) << b.err;
  EXPECT_EQ(run({dir + "/q"}).status, 6);
  EXPECT_NE(tooltest::read_file(log).find(dir + "/q"), std::string::npos) << "KOB_LD was not run";
  auto p = kob({"paths"}, "", {"KOB_LD=" + ld});
  EXPECT_NE(p.out.find(ld), std::string::npos) << p.out;

  const std::string nodrv = dir + "/nodriver.sh";
  write_file(nodrv, "#!/bin/sh\nfor a in \"$@\"; do [ \"$a\" = -### ] && exit 1; done\nexec c++ \"$@\"\n");
  run({"chmod", "+x", nodrv});
  auto d = kob({"build", dir + "/q.ASM"}, "", {"KOB_CXX=" + nodrv, "XDG_CACHE_HOME=" + dir + "/c2"});
  ASSERT_EQ(d.status, 0) << d.err;
  EXPECT_EQ(run({dir + "/q"}).status, 6);

  run({"mkdir", "-p", dir + "/open/kob"});
  run({"chmod", "777", dir + "/open/kob"});
  auto o = kob({"build", dir + "/q.ASM"}, "", {"XDG_CACHE_HOME=" + dir + "/open"});
  ASSERT_EQ(o.status, 0) << o.err;
  EXPECT_EQ(run({dir + "/q"}).status, 6);
  auto none = run({"sh", "-c", "ls " + dir + "/open/kob | grep -c link-"});
  EXPECT_EQ(none.out, "0\n") << "nothing is kept in a directory others may write";
}

// kobasm's objects are put into the template without the linker (their
// code in its own segment at 0x10000000); the programs behave as those
// the linker makes (KOB_LD chooses the linker).  An object of another
// kind (here one from the C compiler) goes to the linker.
TEST_F(Kob, QuickLinkGivesWhatTheLinkerGives) {
  write_file(dir + "/main.ASM", std::string(kHeader) +
                                    "\tEXTERN\t_Seven:NEAR\r\n"
                                    "\tCALL\t_Seven\r\n"
                                    "\tADD\tRAX,QWORD PTR L9\r\n"
                                    "\tMOV\tQWORD PTR HEAPLO+0,RAX\r\n"
                                    "\tRET\r\n\r\n.DATA\r\nL9\tDQ\t5\r\n.CODE\r\n" +
                                    kTrailer);
  write_file(dir + "/sub.ASM", ".CODE\r\n\tPUBLIC\t_Seven\r\n_Seven:\r\n"
                               "\tMOV\tRAX,QWORD PTR L3\r\n\tRET\r\n\r\n.DATA\r\n"
                               "L3\tDQ\t7\r\n.CODE\r\n\tEND\r\n\x1a");
  write_file(dir + "/echo.ASM", echo_program());
  struct Case {
    std::vector<std::string> files;
    std::vector<std::string> args;
  } cases[] = {{{"main.ASM", "sub.ASM"}, {}}, {{"echo.ASM"}, {"a", "bc"}}};
  const std::string ld = "KOB_LD=ld.gold";
  for (const Case& c : cases) {
    for (const std::string& how : {std::string("quick"), ld}) {
      std::vector<std::string> a = {"build", "-o", dir + "/" + how.substr(0, 5)};
      for (const std::string& f : c.files) a.push_back(dir + "/" + f);
      auto b = kob(a, "", how == ld ? std::vector<std::string>{ld} : std::vector<std::string>{});
      ASSERT_EQ(b.status, 0) << how << ": " << b.err;
    }
    std::vector<std::string> q = {dir + "/quick"}, l = {dir + "/KOB_L"};
    q.insert(q.end(), c.args.begin(), c.args.end());
    l.insert(l.end(), c.args.begin(), c.args.end());
    auto rq = run(q), rl = run(l);
    EXPECT_EQ(rq.status, rl.status) << c.files[0];
    EXPECT_EQ(rq.out, rl.out) << c.files[0];
    if (!kInstrumented) {
      EXPECT_NE(run({"readelf", "-lW", dir + "/quick"}).out.find("0x0000000010000000"), std::string::npos);
    }
    EXPECT_EQ(run({"readelf", "-lW", dir + "/KOB_L"}).out.find("0x0000000010000000"), std::string::npos);
  }
  EXPECT_EQ(run({dir + "/quick"}).status, 0);
  // _Seven from the C compiler: the linker links it.
  write_file(dir + "/seven.c", "long _Seven(void) { static const long k[] = {7, 8}; return k[0]; }\n");
  ASSERT_EQ(run({"cc", "-c", "-O1", "-fno-pie", "-o", dir + "/seven.o", dir + "/seven.c"}).status, 0);
  auto c = kob({"build", "-o", dir + "/withc", dir + "/main.ASM", dir + "/seven.o"});
  ASSERT_EQ(c.status, 0) << c.err;
  EXPECT_EQ(run({dir + "/withc"}).status, 12);
}

// After `cmake --install`, the installed kob finds kobasm beside it and the
// library in DIR/lib.
TEST_F(Kob, InstalledLayout) {
  std::string prefix = dir + "/inst";
  auto i = run({"cmake", "--install", KOB_BUILD_DIR, "--prefix", prefix});
  ASSERT_EQ(i.status, 0) << i.err;
  auto p = run({prefix + "/bin/kob", "paths"});
  EXPECT_EQ(p.status, 0) << p.out << p.err;
  EXPECT_NE(p.out.find(prefix + "/bin/kobasm"), std::string::npos) << p.out;
  EXPECT_NE(p.out.find(prefix + "/lib"), std::string::npos) << p.out;
  write_file(dir + "/viainst.ASM", exit_program(9));
  auto b = run({prefix + "/bin/kob", "build", dir + "/viainst.ASM"}, "",
               {"XDG_CACHE_HOME=" + dir + "/cache"});
  ASSERT_EQ(b.status, 0) << b.err;
  EXPECT_EQ(run({dir + "/viainst"}).status, 9);
}

}  // namespace
