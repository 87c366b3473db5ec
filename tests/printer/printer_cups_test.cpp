// Printing through CUPS, end to end: KOB programs built with `kob build`
// print through a private scheduler (its own folders, a free loopback port)
// to a raw queue `Generic_Text_Only` whose device is a socket listener of
// the test, which keeps each connection as one job.  Each test starts its
// own scheduler and listener, and stops them.
#include <gtest/gtest.h>

#include <cstdio>
#include <string>
#include <vector>

#include "cups_harness.h"

namespace {

using prntest::Outcome;

constexpr double kJobWait = 60;     // a job normally arrives within a second
constexpr double kRunDeadline = 60;  // no program here takes more than seconds

std::string all_bytes() {
  std::string s;
  for (int c = 0; c < 256; ++c) s += static_cast<char>(c);
  return s;
}

std::string letters(int n) {
  std::string s;
  for (int i = 0; i < n; ++i) s += static_cast<char>('a' + i % 26);
  return s;
}

// Builds a KOB program with `kob build` into `work`; the program's path, or
// "" with the failure reported.
std::string build(const std::string& dir, const std::string& name, const std::string& work) {
  kobtest::write_file(work + "/" + name + ".kob", kobtest::read_file(dir + "/" + name + ".kob"));
  const kobtest::Built b = kobtest::kob_build(work, {name + ".kob"}, name);
  EXPECT_TRUE(b.ok()) << b.log;
  return b.exe;
}

class Cups : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_FALSE(work_.empty());
    ASSERT_TRUE(printer_.start()) << "no listening socket";
    std::string why;
    ASSERT_TRUE(scheduler_.start(why)) << why;
    ASSERT_TRUE(scheduler_.add_raw_queue("Generic_Text_Only", uri(printer_), why)) << why;
  }
  void TearDown() override {
    scheduler_.stop();
    printer_.stop();
  }

  static std::string uri(const prntest::JobListener& l) {
    return "socket://127.0.0.1:" + std::to_string(l.port());
  }

  // Builds and runs tests/printer/programs/NAME.kob with the clients
  // pointed at the private scheduler.
  Outcome run_program(const std::string& name, std::vector<std::string> env = {}) {
    const std::string exe = build(PROGRAMS_DIR, name, work_);
    if (exe.empty()) return Outcome{};
    env.push_back(scheduler_.server_env());
    return prntest::run({exe}, env, "", kRunDeadline);
  }

  // The number of jobs the scheduler has taken, finished or not.
  int scheduler_jobs() {
    const Outcome r = prntest::run({"lpstat", "-W", "all", "-o"}, {scheduler_.server_env()}, "", 30);
    int lines = 0;
    for (char c : r.out) lines += c == '\n';
    return lines;
  }

  // Waits for `n` jobs at the printer and checks that the scheduler took
  // no more than those.
  std::vector<std::string> jobs(size_t n) {
    std::vector<std::string> got = printer_.wait_jobs(n, kJobWait);
    EXPECT_EQ(scheduler_jobs(), static_cast<int>(n)) << "jobs the scheduler took";
    return got;
  }

  kobtest::Scratch work_dir_{"prog"};
  std::string work_ = work_dir_.path();
  prntest::JobListener printer_;
  prntest::Scheduler scheduler_;
};

TEST_F(Cups, TwoBytesThroughDeviceFiveArriveAsOneRawJobNamedKobaPcl) {
  const Outcome r = run_program("two_bytes");
  EXPECT_EQ(r.status, 0) << r.out << r.err;
  EXPECT_EQ(r.out, "");
  EXPECT_EQ(jobs(1), std::vector<std::string>{"AB"});
  // The scheduler's own account: the job's name and its unfiltered type.
  const std::string log = scheduler_.log();
  EXPECT_NE(log.find("argv[3]=\"KOBA PCL\""), std::string::npos) << "job name";
  EXPECT_NE(log.find("File of type application/vnd.cups-raw queued"), std::string::npos);
}

TEST_F(Cups, ThreeHundredBytesArriveAsOneJobSentAs256And44) {
  const Outcome r = run_program("many_bytes");
  EXPECT_EQ(r.status, 0) << r.out << r.err;
  EXPECT_EQ(printer_.wait_jobs(1, kJobWait), std::vector<std::string>{letters(300)});

  // The same through a program that watches the spooler's sends.
  const Outcome sends = prntest::run({PRINTER_PROG, "sends"}, {scheduler_.server_env()}, "", kRunDeadline);
  EXPECT_EQ(sends.status, 0) << sends.out << sends.err;
  EXPECT_EQ(sends.out, "sends: 256 44\n");
  EXPECT_EQ(jobs(2), (std::vector<std::string>{letters(300), letters(300)}));
}

TEST_F(Cups, DeviceTwoStartsAJobOnItsFirstByteAndTheCloseEndsIt) {
  const Outcome r = run_program("two_jobs");
  EXPECT_EQ(r.status, 0) << r.out << r.err;
  EXPECT_EQ(jobs(2), (std::vector<std::string>{"AB", "C"}));
}

TEST_F(Cups, AlternatingDevicesShareTheJobAndDeviceTwoPassesTheBuffer) {
  const Outcome r = run_program("alternate");
  EXPECT_EQ(r.status, 0) << r.out << r.err;
  // The second job ends at device 2's close, which takes device 5's 6 along.
  EXPECT_EQ(jobs(2), (std::vector<std::string>{"2413", "576"}));
}

TEST_F(Cups, EveryByteValueArrivesUnchanged) {
  const Outcome r = run_program("all_bytes");
  EXPECT_EQ(r.status, 0) << r.out << r.err;
  EXPECT_EQ(jobs(1), std::vector<std::string>{all_bytes() + all_bytes()});
}

TEST_F(Cups, AJobLeftOpenIsEndedWhenTheProgramEnds) {
  const Outcome r = run_program("left_open");
  EXPECT_EQ(r.status, 0) << r.out << r.err;
  EXPECT_EQ(jobs(1), std::vector<std::string>{"ABC"});
}

TEST_F(Cups, KobPrinterNamesAnotherDestination) {
  prntest::JobListener other;
  ASSERT_TRUE(other.start());
  std::string why;
  ASSERT_TRUE(scheduler_.add_raw_queue("Label_Printer", uri(other), why)) << why;
  const Outcome r = run_program("two_bytes", {"KOB_PRINTER=Label_Printer"});
  EXPECT_EQ(r.status, 0) << r.out << r.err;
  EXPECT_EQ(other.wait_jobs(1, kJobWait), std::vector<std::string>{"AB"});
  EXPECT_TRUE(printer_.wait_jobs(1, 0).empty());
}

TEST_F(Cups, ADestinationThatIsNotThereFailsEveryOpenAndWrite) {
  for (const char* name : {"No_Such_Queue", "Generic_Text_Only/../x", "a b"}) {
    const Outcome r = run_program("each_error", {std::string("KOB_PRINTER=") + name});
    EXPECT_EQ(r.status, 0) << name << r.err;
    EXPECT_EQ(r.out, "3 3 3 3 0 0 \r\n") << name;
  }
  EXPECT_EQ(scheduler_jobs(), 0);
}

TEST_F(Cups, AStoppedSchedulerFailsEachWriteWithinASecond) {
  scheduler_.stop();
  const Outcome r = run_program("each_error");
  EXPECT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(r.out, "3 3 3 3 0 0 \r\n");
  EXPECT_LT(r.seconds, 4.0) << "four failing operations";

  const Outcome fatal = run_program("fatal");
  EXPECT_EQ(fatal.status, 3);
  EXPECT_EQ(fatal.out, "writing\r\n\a\r\nRUNTIME ERROR 3: I/O\r\n");
  EXPECT_LT(fatal.seconds, 1.0 + 1.0) << "one failing write (and the way out)";
}

TEST_F(Cups, ASchedulerGoneInTheMiddleOfAJobFailsTheNextSend) {
  const std::string exe = build(PROGRAMS_DIR, "mid_job", work_);
  ASSERT_FALSE(exe.empty());
  prntest::Session s;
  ASSERT_TRUE(s.start({exe}, {scheduler_.server_env()}));
  ASSERT_TRUE(s.expect("0\r\n", kRunDeadline)) << s.output();
  scheduler_.stop();
  s.send("go\n");
  const Outcome r = s.finish(kRunDeadline);
  EXPECT_EQ(r.status, 0);
  // B fails; C only goes into device 5's buffer; both closes fail (the
  // buffer cannot be sent, the job cannot be completed); a new job cannot
  // start.
  EXPECT_EQ(r.out, "0\r\n3\r\n0\r\n3\r\n3\r\n3\r\nend\r\n");
  EXPECT_LT(r.seconds, 5.0) << "five failing operations";
}

TEST_F(Cups, ASchedulerThatNeverAnswersIsGivenUp) {
  // A socket that takes connections (the system's backlog) but never reads
  // or answers: a scheduler hung in the middle of its work.
  prntest::SilentPort hung;
  ASSERT_TRUE(hung.start());
  const Outcome r = run_program("fatal", {"CUPS_SERVER=127.0.0.1:" + std::to_string(hung.port())});
  EXPECT_EQ(r.status, 3) << r.out;
  EXPECT_EQ(r.out, "writing\r\n\a\r\nRUNTIME ERROR 3: I/O\r\n");
  EXPECT_FALSE(r.timed_out);
  std::printf("a scheduler that never answers was given up after %.1f s\n", r.seconds);
}

// The example of the examples folder, on a printer that is there.
TEST_F(Cups, ThePrinterExamplePrints) {
  const std::string exe = build(EXAMPLES_DIR, "printer", work_);
  ASSERT_FALSE(exe.empty());
  const Outcome r = prntest::run({exe}, {scheduler_.server_env()}, "", kRunDeadline);
  EXPECT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(r.out, "The page went to the printer.\r\n");
  std::string page = "KOB squares\r\n";
  for (int i = 1; i <= 10; ++i)
    page += std::to_string(i) + " squared is " + std::to_string(i * i) + "\r\n";
  EXPECT_EQ(jobs(1), std::vector<std::string>{page + "\f"});
}

// ---- no CUPS at all ------------------------------------------------------------------

TEST(PrinterWithoutCups, NoLibraryFailsEveryOpenAndWrite) {
  const Outcome r = prntest::run({PRINTER_PROG, "nolib", "0"}, {}, "", kRunDeadline);
  EXPECT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(r.out, "3 3 3 3 0 0 \n");
  const Outcome fatal = prntest::run({PRINTER_PROG, "nolib"}, {}, "", kRunDeadline);
  EXPECT_EQ(fatal.status, 3);
  EXPECT_EQ(fatal.out, "\a\r\nRUNTIME ERROR 3: I/O\r\n");
}

// libcups is loaded when a program first prints, never linked: koba and
// every program start on a machine without it.
TEST(PrinterWithoutCups, NothingIsLinkedWithLibcups) {
  kobtest::Scratch work("linked");
  const std::string exe = build(PROGRAMS_DIR, "two_bytes", work.path());
  for (const std::string& file : {std::string(KOBA_EXE), exe, std::string(PRINTER_PROG)}) {
    const Outcome r = prntest::run({"readelf", "-d", file}, {}, "", kRunDeadline);
    EXPECT_EQ(r.status, 0) << file;
    EXPECT_NE(r.out.find("(NEEDED)"), std::string::npos) << file;
    EXPECT_EQ(r.out.find("libcups"), std::string::npos) << file;
  }
}

}  // namespace
