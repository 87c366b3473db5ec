// kobasm's output proven by the assembler and by running it: the sizes that
// ORG $-n relies on, as `as` encodes them (read back with objdump), and
// programs in the compiler's dialect linked with a minimal start-up
// (mini_start.S) whose results are checked.  Every text is assembled both
// in-process and through `as` (--via-as), and the two objects must
// disassemble alike.
#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <cstring>
#include <functional>
#include <map>
#include <sstream>
#include <string>
#include <vector>

#include "proc.h"
#include "translate.h"

namespace {

using tooltest::run;

// A hex-real data item as the compiler writes it: "0", 16 digits, "H".
std::string hexreal(double d) {
  uint64_t u;
  std::memcpy(&u, &d, 8);
  char buf[32];
  std::snprintf(buf, sizeof buf, "0%016llXH", static_cast<unsigned long long>(u));
  return buf;
}

class Work : public ::testing::Test {
 protected:
  static kobtest::Scratch* scratch;
  static std::string dir, mini;
  static void SetUpTestSuite() {
    scratch = new kobtest::Scratch("kobasm");
    dir = scratch->path();
    mini = dir + "/mini_start.o";
    auto r = run({KOB_CC, "-c", MINI_START, "-o", mini});
    ASSERT_EQ(r.status, 0) << r.err;
  }
  static void TearDownTestSuite() {
    delete scratch;
    scratch = nullptr;
  }

  // kobasm on `text`, in-process (which must take every line) and through
  // `as`, whose objects must disassemble alike; returns the in-process
  // object's path or "" (with the failure added to the test's record).
  // A text with inline assembly (`in_process` false) is refused by
  // --direct and goes through `as` by default.
  std::string assemble(const std::string& name, const std::string& text, bool in_process = true) {
    std::string src = dir + "/" + name + ".ASM", obj = dir + "/" + name + ".o";
    const std::string via = dir + "/" + name + "-as.o";
    tooltest::write_file(src, text);
    if (!in_process) {
      auto d = run({KOBASM_EXE, "--direct", src, "-o", obj});
      EXPECT_EQ(d.status, 1) << name;
      EXPECT_NE(d.err.find("cannot assemble in-process: inline assembly"), std::string::npos) << d.err;
      EXPECT_FALSE(tooltest::file_exists(obj));
    }
    std::vector<std::string> args = {KOBASM_EXE, src, "-o", obj};
    if (in_process) args.insert(args.begin() + 1, "--direct");
    auto r = run(args);
    EXPECT_EQ(r.status, 0) << name << ": " << r.err;
    auto g = run({KOBASM_EXE, "--via-as", src, "-o", via});
    EXPECT_EQ(g.status, 0) << name << " (via as): " << g.err;
    if (r.status != 0 || g.status != 0) return "";
    EXPECT_EQ(disassembly(obj), disassembly(via)) << name;
    return obj;
  }
  // objdump -d -r without its first lines (which name the file).
  static std::string disassembly(const std::string& obj) {
    auto r = run({"objdump", "-d", "-r", obj});
    const size_t body = r.out.find("Disassembly");
    return body == std::string::npos ? r.out : r.out.substr(body);
  }

  // Sizes of the instructions of the object's .text, in order.
  std::vector<int> sizes(const std::string& obj) {
    auto r = run({"objdump", "-d", "-M", "intel", obj});
    EXPECT_EQ(r.status, 0) << r.err;
    std::vector<int> s;
    std::istringstream in(r.out);
    std::string line;
    while (std::getline(in, line)) {
      // "   4:\t48 0f b6 c0          \tmovzx  rax,al"
      size_t colon = line.find(":\t");
      if (colon == std::string::npos || line.find('<') != std::string::npos) continue;
      size_t tab = line.find('\t', colon + 2);
      std::string bytes = line.substr(colon + 2, tab == std::string::npos ? std::string::npos
                                                                          : tab - colon - 2);
      int n = 0;
      std::istringstream b(bytes);
      std::string x;
      while (b >> x) ++n;
      if (tab == std::string::npos && !s.empty())
        s.back() += n;  // continuation of a long instruction
      else
        s.push_back(n);
    }
    return s;
  }
};
std::string Work::dir, Work::mini;
kobtest::Scratch* Work::scratch = nullptr;

const char* kConds[] = {"O",  "NO", "B",  "NAE", "C",  "AE", "NB",  "NC", "E",  "Z",
                        "NE", "NZ", "BE", "NA",  "A",  "NBE", "S",  "NS", "P",  "PE",
                        "NP", "PO", "L",  "NGE", "GE", "NL",  "LE", "NG", "G",  "NLE"};

// Every shape ORG may take back, each instruction alone, against the size
// kobasm's table claims and the distance n.
TEST_F(Work, TakeBackSizesMatchTheAssembler) {
  int k = 0;
  for (const kobasm::TakeBack& tb : kobasm::take_backs()) {
    std::vector<std::string> shapes[3];
    for (int i = 0; i < tb.count; ++i) {
      std::string s = tb.shape[i];
      if (s.rfind("SETcc ", 0) == 0) {
        for (const char* c : kConds) shapes[i].push_back("SET" + std::string(c) + s.substr(5));
      } else {
        shapes[i].push_back(s);
      }
    }
    long total = 0;
    for (int i = 0; i < tb.count; ++i) {
      for (const std::string& s : shapes[i]) {
        std::string m = s.substr(0, s.find(' ')), ops = s.substr(s.find(' ') + 1);
        std::string text = ".CODE\r\nPROGRAM:\r\n\t" + m + "\t" + ops + "\r\n\x1a";
        std::string obj = assemble("size" + std::to_string(k++), text);
        ASSERT_FALSE(obj.empty());
        std::vector<int> got = sizes(obj);
        ASSERT_EQ(got.size(), 1u) << s;
        EXPECT_EQ(got[0], tb.sizes[i]) << s;
      }
      total += tb.sizes[i];
    }
    EXPECT_EQ(total, tb.n) << tb.text;
    // the whole sequence as one piece of code is n bytes long
    std::string text = ".CODE\r\nPROGRAM:\r\n";
    for (int i = 0; i < tb.count; ++i) {
      std::string s = shapes[i].front();
      text += "\t" + s.substr(0, s.find(' ')) + "\t" + s.substr(s.find(' ') + 1) + "\r\n";
    }
    std::string obj = assemble("seq" + std::to_string(tb.n), text + "\x1a");
    ASSERT_FALSE(obj.empty());
    long sum = 0;
    for (int n : sizes(obj)) sum += n;
    EXPECT_EQ(sum, tb.n) << tb.text;
  }
}

// ---- programs ----------------------------------------------------------------

// A program: code lines, data lines, and the expected values of words 1..8
// of the main frame, which a check epilogue compares (exit status bit i-1 set
// when word i differs).  Word 0 itself becomes the exit status.
struct Prog {
  std::vector<std::string> code;
  std::vector<std::string> data;
  std::vector<int64_t> expect;  // words 1, 2, ...
};

std::string program_text(const Prog& p) {
  std::string t = ".CODE\r\nPROGRAM:\r\n\tMOV\tQWORD PTR [rSI]+0,0\r\n";
  for (const std::string& l : p.code) t += l + "\r\n";
  for (size_t i = 0; i < p.expect.size(); ++i) {
    std::string ok = "L" + std::to_string(9000 + i);
    t += "\tMOV\tRAX,QWORD PTR [rSI]+" + std::to_string(8 * (i + 1)) + "\r\n";
    t += "\tMOV\tRCX,\t" + std::to_string(p.expect[i]) + "\r\n";
    t += "\tCMP\tRAX,RCX\r\n\tJE\t" + ok + "\r\n";
    t += "\tOR\tQWORD PTR [rSI]+0," + std::to_string(1 << i) + "\r\n";
    t += ok + ":\r\n";
  }
  t += "\tRET\r\n";
  if (!p.data.empty()) {
    t += "\r\n.DATA\r\n";
    for (const std::string& l : p.data) t += l + "\r\n";
    t += ".CODE\r\n\r\n";
  }
  t += "PUBLIC\tPROGRAM\r\n;START\tENDP\r\n\tEND\r\n\x1a";
  return t;
}

class Programs : public Work {
 protected:
  // Builds and runs; returns the exit status (-1 when it could not be built).
  int status(const std::string& name, const std::string& text, bool in_process = true) {
    std::string obj = assemble(name, text, in_process);
    if (obj.empty()) return -1;
    std::string exe = dir + "/" + name;
    auto l = run({KOB_CC, "-no-pie", obj, mini, "-o", exe});
    EXPECT_EQ(l.status, 0) << name << ": " << l.err;
    if (l.status != 0) return -1;
    return run({exe}).status;
  }
  void check(const std::string& name, const Prog& p, bool in_process = true) {
    ASSERT_LE(p.expect.size(), 8u);
    int st = status(name, program_text(p), in_process);
    EXPECT_EQ(st, 0) << name << ": exit status " << st
                     << " (bit i set = word i+1 differs)\n" << program_text(p);
  }
};

// The check epilogue must itself catch a wrong value, or every program
// test below proves nothing.
TEST_F(Programs, CheckEpilogueCatchesAWrongWord) {
  Prog p;
  p.code = {"\tMOV\tQWORD PTR [rSI]+8,5", "\tMOV\tQWORD PTR [rSI]+16,6"};
  p.expect = {5, 7};
  EXPECT_EQ(status("selfcheck", program_text(p)), 2);
  p.expect = {4, 6};
  EXPECT_EQ(status("selfcheck2", program_text(p)), 1);
}

TEST_F(Programs, ExitStatusIsWordZero) {
  for (int v : {0, 42, 255, 256 + 7}) {
    std::string t = ".CODE\r\nPROGRAM:\r\n\tMOV\tQWORD PTR [rSI]+0," + std::to_string(v) +
                    "\r\n\tRET\r\nPUBLIC\tPROGRAM\r\n\x1a";
    EXPECT_EQ(status("exit" + std::to_string(v), t), v & 255);
  }
}

struct Cond {
  const char* cc;
  const char* inverse;
  std::function<bool(int64_t, int64_t)> holds;
};
const Cond kIntConds[] = {
    {"L", "GE", [](int64_t a, int64_t b) { return a < b; }},
    {"GE", "L", [](int64_t a, int64_t b) { return a >= b; }},
    {"LE", "G", [](int64_t a, int64_t b) { return a <= b; }},
    {"G", "LE", [](int64_t a, int64_t b) { return a > b; }},
    {"E", "NE", [](int64_t a, int64_t b) { return a == b; }},
    {"NE", "E", [](int64_t a, int64_t b) { return a != b; }},
    {"B", "AE", [](int64_t a, int64_t b) { return uint64_t(a) < uint64_t(b); }},
    {"AE", "B", [](int64_t a, int64_t b) { return uint64_t(a) >= uint64_t(b); }},
    {"BE", "A", [](int64_t a, int64_t b) { return uint64_t(a) <= uint64_t(b); }},
    {"A", "BE", [](int64_t a, int64_t b) { return uint64_t(a) > uint64_t(b); }},
};
const std::pair<int64_t, int64_t> kPairs[] = {{3, 5}, {5, 3}, {4, 4}, {-2, 1}};

// A comparison fused with its conditional jump: the SETcc/NEG/SBB triple is
// taken back, so RAX still holds the compared value afterwards.
TEST_F(Programs, OrgTakesBackTheComparisonTriple) {
  for (const Cond& c : kIntConds) {
    Prog p;
    int64_t taken = 0, sum = 0;
    int i = 0;
    for (auto [a, b] : kPairs) {
      std::string skip = "L" + std::to_string(10 + i);
      p.code.insert(p.code.end(),
                    {"\tMOV\tRAX," + std::to_string(a), "\tCMP\tRAX," + std::to_string(b),
                     std::string("\tSET") + c.cc + "\tAL", "\tNEG\tAL", "\tSBB\tRAX,RAX",
                     "\tORG\t$-8", std::string("\tJ") + c.inverse + "\t" + skip,
                     "\tADD\tQWORD PTR [rSI]+8," + std::to_string(1 << i),
                     skip + ":\tADD\tQWORD PTR [rSI]+16,RAX"});
      if (c.holds(a, b)) taken += 1 << i;
      sum += a;
      ++i;
    }
    p.expect = {taken, sum};
    check(std::string("cmp") + c.cc, p);
  }
}

TEST_F(Programs, OrgKeepsALabelOnTheFirstUndoneLine) {
  for (auto [a, b] : kPairs) {
    Prog p;
    p.code = {"\tMOV\tRAX," + std::to_string(a),
              "\tCMP\tRAX," + std::to_string(b),
              "\tJMP\tL4",
              "\tMOV\tQWORD PTR [rSI]+8,99",
              "\tRET",
              "L4:\tSETL\tAL",
              "\tNEG\tAL",
              "\tSBB\tRAX,RAX",
              "\tORG\t$-8",
              "\tJGE\tL5",
              "\tADD\tRAX,40",
              "L5:\tMOV\tQWORD PTR [rSI]+8,RAX"};
    p.expect = {a + (a < b ? 40 : 0)};
    check("label" + std::to_string(a) + "_" + std::to_string(b), p);
  }
}

// A byte load fused with a test: MOVZX is taken back, so RAX keeps the
// upper bytes it had.
TEST_F(Programs, OrgTakesBackMovzx) {
  const std::pair<int64_t, int64_t> cases[] = {{1, 0}, {2, 7}, {3, 255}, {4, 128}};
  Prog p;
  int64_t taken = 0, sum = 0;
  int i = 0;
  for (auto [m, v] : cases) {
    std::string skip = "L" + std::to_string(20 + i);
    p.code.insert(p.code.end(),
                  {"\tMOV\tRAX," + std::to_string(m * 256), "\tMOV\tAL," + std::to_string(v),
                   "\tMOVZX\tRAX,AL", "\tORG\t$-4", "\tTEST\tAL,AL", "\tJE\t" + skip,
                   "\tADD\tQWORD PTR [rSI]+8," + std::to_string(1 << i),
                   skip + ":\tSHR\tRAX,8", "\tADD\tQWORD PTR [rSI]+16,RAX"});
    if (v != 0) taken += 1 << i;
    sum += m;
    ++i;
  }
  p.expect = {taken, sum};
  check("movzx", p);
}

// NOT fused with a jump: NOT is taken back and the test sees the value.
TEST_F(Programs, OrgTakesBackNot) {
  const int64_t xs[] = {0, 5, -1, INT64_MIN};
  Prog p;
  int64_t taken = 0, sum = 0;
  int i = 0;
  for (int64_t x : xs) {
    std::string skip = "L" + std::to_string(30 + i);
    p.code.insert(p.code.end(),
                  {"\tMOV\tRAX,\t" + std::to_string(x), "\tNOT\tRAX", "\tORG\t$-3",
                   "\tTEST\tRAX,RAX", "\tJE\t" + skip,
                   "\tADD\tQWORD PTR [rSI]+8," + std::to_string(1 << i),
                   skip + ":\tXOR\tQWORD PTR [rSI]+16,RAX"});
    if (x != 0) taken += 1 << i;
    sum ^= x;
    ++i;
  }
  p.expect = {taken, sum};
  check("not", p);
}

// ---- x87 -----------------------------------------------------------------------

const std::pair<double, double> kRealPairs[] = {{7, 2}, {2, 7}, {12, 4}, {-9, 4}, {1, 3}};

struct FForm {
  const char* line;  // applied with a in ST(1), b in ST(0)
  bool pops;         // the result is on top afterwards; else it is in ST(1)
  bool in_st1;       // result left in ST(1) (ST(0) is popped before storing)
  std::function<double(double, double)> f;
};
const FForm kFForms[] = {
    {"\tFADD", true, false, [](double a, double b) { return a + b; }},
    {"\tFSUB", true, false, [](double a, double b) { return a - b; }},
    {"\tFMUL", true, false, [](double a, double b) { return a * b; }},
    {"\tFDIV", true, false, [](double a, double b) { return a / b; }},
    {"\tFSUBR", true, false, [](double a, double b) { return b - a; }},
    {"\tFDIVR", true, false, [](double a, double b) { return b / a; }},
    {"\tFSUBP\tST(1),ST(0)", true, false, [](double a, double b) { return a - b; }},
    {"\tFDIVP\tST(1),ST", true, false, [](double a, double b) { return a / b; }},
    {"\tFSUBRP\tST(1),ST(0)", true, false, [](double a, double b) { return b - a; }},
    {"\tFDIVRP\tST(1),ST(0)", true, false, [](double a, double b) { return b / a; }},
    {"\tFSUB\tST(0),ST(1)", false, false, [](double a, double b) { return b - a; }},
    {"\tFDIV\tST,ST(1)", false, false, [](double a, double b) { return b / a; }},
    {"\tFSUBR\tST(0),ST(1)", false, false, [](double a, double b) { return a - b; }},
    {"\tFDIVR\tST(0),ST(1)", false, false, [](double a, double b) { return a / b; }},
    {"\tFSUB\tST(1),ST(0)", false, true, [](double a, double b) { return a - b; }},
    {"\tFDIV\tST(1),ST(0)", false, true, [](double a, double b) { return a / b; }},
    {"\tFSUBR\tST(1),ST(0)", false, true, [](double a, double b) { return b - a; }},
    {"\tFDIVR\tST(1),ST(0)", false, true, [](double a, double b) { return b / a; }},
    {"\tFADD\tST(1),ST(0)", false, true, [](double a, double b) { return a + b; }},
    {"\tFMUL\tST(0),ST(1)", false, false, [](double a, double b) { return a * b; }},
};

// Results are scaled by 1000 and rounded to nearest even by FISTP, the
// same rounding nearbyint uses here.
TEST_F(Programs, X87ArithmeticFormsComputeNosOpTos) {
  int k = 0;
  for (const FForm& f : kFForms) {
    Prog p;
    int i = 0;
    for (auto [a, b] : kRealPairs) {
      std::string la = "L" + std::to_string(100 + 2 * i), lb = "L" + std::to_string(101 + 2 * i);
      p.data.insert(p.data.end(), {"\tALIGN\t8", la + "\tDQ\t" + hexreal(a),
                                   lb + "\tDQ\t" + hexreal(b)});
      p.code.insert(p.code.end(), {"\tFLD\tQWORD PTR " + la, "\tFLD\tQWORD PTR " + lb, f.line});
      if (f.in_st1) p.code.push_back("\tFSTP\tST(0)");
      p.code.push_back("\tFMUL\tQWORD PTR L99");
      p.code.push_back("\tFISTP\tQWORD PTR [rSI]+" + std::to_string(8 * (i + 1)));
      if (!f.pops && !f.in_st1) p.code.push_back("\tFSTP\tST(0)");
      p.expect.push_back(static_cast<int64_t>(std::nearbyint(f.f(a, b) * 1000.0)));
      ++i;
    }
    p.data.insert(p.data.end(), {"\tALIGN\t8", "L99\tDQ\t" + hexreal(1000.0)});
    check("x87_" + std::to_string(k++), p);
  }
}

TEST_F(Programs, X87StackFormsAndComparisons) {
  // FLD ST / FMUL squares; FCOMIP ST(0),ST(1) then FSTP ST(0) compares TOS
  // with NOS and leaves the x87 stack empty (eight FLDZ fit afterwards).
  int k = 0;
  for (auto [a, b] : kRealPairs) {
    Prog p;
    p.data = {"\tALIGN\t8", "L1\tDQ\t" + hexreal(a), "L2\tDQ\t" + hexreal(b)};
    p.code = {"\tFLD\tQWORD PTR L1", "\tFLD\tST", "\tFMUL", "\tFISTP\tQWORD PTR [rSI]+8"};
    struct {
      const char* cc;
      bool v;
    } cmps[] = {{"B", b < a}, {"A", b > a}, {"E", b == a}, {"AE", b >= a}};
    int w = 2;
    for (auto& c : cmps) {
      p.code.insert(p.code.end(),
                    {"\tFLD\tQWORD PTR L1", "\tFLD\tQWORD PTR L2", "\tFCOMIP\tST(0),ST(1)",
                     "\tFSTP\tST(0)", std::string("\tSET") + c.cc + "\tAL", "\tMOVZX\tRAX,AL",
                     "\tMOV\tQWORD PTR [rSI]+" + std::to_string(8 * w) + ",RAX"});
      ++w;
    }
    // Seven zeros and a one fill the eight registers exactly; a value left
    // behind by the comparison would make the eighth push overflow into a
    // NaN, stored as the integer indefinite value.
    for (int j = 0; j < 7; ++j) p.code.push_back("\tFLDZ");
    p.code.push_back("\tFLD1");
    p.code.push_back("\tFISTP\tQWORD PTR [rSI]+" + std::to_string(8 * w));
    p.expect = {static_cast<int64_t>(std::nearbyint(a * a))};
    for (auto& c : cmps) p.expect.push_back(c.v ? 1 : 0);
    p.expect.push_back(1);
    check("x87cmp" + std::to_string(k++), p);
  }
}

// ---- '$', data, alignment, cells, inline text ----------------------------------

TEST_F(Programs, LocationCounterInJumps) {
  // ABS as compiled: NEG RAX / JL $-3 loops back onto the NEG.
  const int64_t xs[] = {-5, 5, 0, -200, INT64_MIN};
  Prog p;
  int i = 1;
  for (int64_t x : xs) {
    p.code.insert(p.code.end(), {"\tMOV\tRAX,\t" + std::to_string(x), "\tNEG\tRAX", "\tJL\t$-3",
                                 "\tMOV\tQWORD PTR [rSI]+" + std::to_string(8 * i) + ",RAX"});
    p.expect.push_back(x == INT64_MIN ? x : (x < 0 ? -x : x));
    ++i;
  }
  check("abs", p);
}

TEST_F(Programs, DataItemsAndAlignment) {
  const std::string str = "AB\"C\t\xC1";  // the bytes of L7's DB line
  Prog p;
  p.data = {"L5\tDQ\t42",
            "\tDQ\t-9223372036854775808",
            "L6\tDD\tL5, 00000000H",
            "L7\tDB\t\"AB\",34,\"C\t\xC1\"",
            "\tDB\t0",
            "\tDB\t1",
            "\tALIGN\t8",
            "L8\tDQ\tL7",
            "\tDB\t1",
            "\tEVEN",
            "L9\tDB\t-1",
            "\tDB\t1",
            "\tALIGN 4",
            "L10\tDB\t255"};
  p.code = {"\tMOV\tRAX,QWORD PTR L5",        "\tMOV\tQWORD PTR [rSI]+8,RAX",
            "\tMOV\tRAX,QWORD PTR L6",        "\tMOV\tRCX,OFFSET L5",
            "\tSUB\tRAX,RCX",                 "\tMOV\tQWORD PTR [rSI]+16,RAX",
            "\tMOV\tRBX,QWORD PTR L8",        "\tMOV\tAL,[rBX]+2",
            "\tMOVZX\tRAX,AL",                "\tMOV\tQWORD PTR [rSI]+24,RAX",
            "\tMOV\tAL,[rBX]+5",              "\tMOVZX\tRAX,AL",
            "\tMOV\tQWORD PTR [rSI]+32,RAX",  "\tMOV\tRAX,OFFSET L8",
            "\tAND\tRAX,7",                   "\tMOV\tQWORD PTR [rSI]+40,RAX",
            "\tMOV\teAX,OFFSET L9",           "\tAND\tRAX,1",
            "\tMOV\tQWORD PTR [rSI]+48,RAX",  "\tMOV\tRAX,OFFSET L10",
            "\tAND\tRAX,3",                   "\tMOV\tQWORD PTR [rSI]+56,RAX",
            "\tMOV\tRAX,QWORD PTR L5+8",      "\tMOV\tQWORD PTR [rSI]+64,RAX"};
  p.expect = {42,
              0,
              static_cast<unsigned char>(str[2]),
              static_cast<unsigned char>(str[5]),
              0,
              0,
              0,
              INT64_MIN};
  check("data", p);
}

TEST_F(Programs, AlignmentInCodeIsExecutable) {
  Prog p;
  p.code = {"\tMOV\tRAX,5", "\tINC\tRAX", "\tALIGN 4",  "L3:\tINC\tRAX",
            "\tEVEN",       "\tINC\tRAX", "\tALIGN\t8", "\tMOV\tQWORD PTR [rSI]+8,RAX",
            "\tMOV\tRAX,OFFSET L3", "\tAND\tRAX,3", "\tMOV\tQWORD PTR [rSI]+16,RAX"};
  p.expect = {8, 0};
  check("codealign", p);
}

TEST_F(Programs, NamedCellsAreQuadwords) {
  Prog p;
  p.code = {"\tMOV\tRDX,-1",
            "\tMOV\tREMAIN,RDX",
            "\tMOV\tREMAIN,0",
            "\tMOV\tRAX,REMAIN",
            "\tMOV\tQWORD PTR [rSI]+8,RAX",
            "\tMOV\tRDI,55",
            "\tXCHG\tBASE1,RDI",
            "\tMOV\tRBP,BASE1",
            "\tMOV\tQWORD PTR [rSI]+16,RBP",
            "\tMOV\tQWORD PTR [rSI]+24,RDI",
            "\tMOV\tRAX,\t" + std::to_string(0x4004000000000000LL),
            "\tMOV\tFPHELP,RAX",
            "\tFLD\tQWORD PTR FPHELP",
            "\tFISTP\tQWORD PTR [rSI]+32",
            "\tMOV\tRAX,QWORD PTR HEAPLO+16",
            "\tMOV\tQWORD PTR [rSI]+40,RAX"};
  p.expect = {0, 55, 0, static_cast<int64_t>(std::nearbyint(2.5)), 55};
  check("cells", p);
}

// External routines may carry names that GNU as reads as operators.
TEST_F(Programs, RoutinesNamedLikeOperators) {
  Prog p;
  int v = 1;
  for (const char* name : {"NOT", "MOD", "SHL", "OFFSET", "ST", "Xmm1"}) {
    std::string after = "L" + std::to_string(40 + v);
    p.code.insert(p.code.end(), {"\tJMP\t" + after, std::string(name) + ":",
                                 "\tMOV\tRAX," + std::to_string(v), "\tRET",
                                 after + ":\tCALL\t" + name,
                                 "\tMOV\tQWORD PTR [rSI]+" + std::to_string(8 * v) + ",RAX"});
    p.expect.push_back(v);
    ++v;
  }
  check("opnames", p);
}

TEST_F(Programs, InlineAssemblyPassesThrough) {
  Prog p;
  p.code = {"\tMOV\tQWORD PTR [rSI]+8,21", "\tmov rax,[rSI]+8", "  add rax,rax ; double it",
            "L2: mov QWORD PTR HEAPLO+16,rax", "asmlbl: inc rax",
            "\tmov QWORD PTR [rSI]+24,rax"};
  p.expect = {21, 42, 43};
  check("inline", p, false);
}

// A program whose lines end in CR alone (its first line a comment, as koba
// writes under /D) assembles to the same running program.
TEST_F(Programs, CrOnlyLineEndsGiveTheSameProgram) {
  Prog p;
  p.code = {"\tMOV\tQWORD PTR [rSI]+8,21", "\tMOV\tRAX,QWORD PTR [rSI]+8",
            "\tADD\tRAX,RAX", "\tMOV\tQWORD PTR [rSI]+16,RAX"};
  p.expect = {21, 42};
  std::string text = "; \\ compiled with /D\r\n" + program_text(p), cr;
  for (char ch : text)
    if (ch != '\n') cr += ch;
  EXPECT_EQ(status("cronly", cr), 0);
  const std::string obj_cr = dir + "/cronly.o", obj = assemble("crlf", text);
  ASSERT_FALSE(obj.empty());
  EXPECT_EQ(tooltest::read_file(obj_cr), tooltest::read_file(obj));
}

// ---- kobasm's command line ---------------------------------------------------------

// A file with nothing to assemble (empty, as koba /A leaves it, or only
// comments) is refused: an empty object would fail only at the link.
TEST_F(Work, NothingToAssembleIsRefused) {
  struct {
    const char* name;
    const char* text;
    const char* msg;
  } cases[] = {
      {"empty", "", "holds no assembly text (the file is empty)"},
      {"comments", "; one\r\n\r\n; two\r\n\x1a", "holds no assembly text"},
  };
  for (const auto& c : cases) {
    const std::string src = dir + "/" + c.name + ".ASM", obj = dir + "/" + c.name + ".o";
    tooltest::write_file(src, c.text);
    auto r = run({KOBASM_EXE, src, "-o", obj});
    EXPECT_EQ(r.status, 1) << c.name;
    EXPECT_NE(r.err.find(c.msg), std::string::npos) << c.name << ": " << r.err;
    EXPECT_FALSE(tooltest::file_exists(obj)) << c.name;
  }
}

// A directive in inline assembly is refused with its line, before `as`
// could act on it (.end would cut the object short with success).
TEST_F(Work, DirectiveInInlineAssemblyIsReportedWithItsLine) {
  const std::string src = dir + "/directive.ASM", obj = dir + "/directive.o";
  tooltest::write_file(src, ".CODE\r\nPROGRAM:\r\n\tmov rax,1\r\n\t.end\r\n\tRET\r\n"
                            "PUBLIC\tPROGRAM\r\n\tEND\r\n\x1a");
  auto r = run({KOBASM_EXE, src, "-o", obj});
  EXPECT_EQ(r.status, 1);
  EXPECT_NE(r.err.find("directive.ASM:4: error"), std::string::npos) << r.err;
  EXPECT_NE(r.err.find("'.end'"), std::string::npos) << r.err;
  EXPECT_FALSE(tooltest::file_exists(obj));
}

// Output files that would replace the input (or each other) are refused,
// whatever spelling of the path names them, and the input is kept.
TEST_F(Work, OutputNamingTheInputIsRefused) {
  const std::string src = dir + "/self.ASM", text = ".CODE\r\nPROGRAM:\r\n\tRET\r\n\x1a";
  const std::string other = dir + "/other.o";
  run({"ln", "-sf", src, dir + "/link.ASM"});
  struct {
    std::vector<std::string> args;
    const char* msg;
  } cases[] = {
      {{src, "-o", src}, "would replace the input"},
      {{src, "-o", dir + "/./self.ASM"}, "would replace the input"},
      {{src, "-o", dir + "/link.ASM"}, "would replace the input"},
      {{src, "-k", src}, "would replace the input"},
      {{src, "-o", other, "-k", other}, "name the same file"},
  };
  for (auto& c : cases) {
    tooltest::write_file(src, text);
    std::vector<std::string> a = {KOBASM_EXE};
    a.insert(a.end(), c.args.begin(), c.args.end());
    auto r = run(a);
    EXPECT_NE(r.status, 0) << c.msg;
    EXPECT_NE(r.err.find(c.msg), std::string::npos) << r.err;
    EXPECT_EQ(tooltest::read_file(src), text) << c.msg;
  }
  // The default object of a file named like an object is the file itself.
  const std::string odd = dir + "/odd.o";
  tooltest::write_file(odd, text);
  auto r = run({KOBASM_EXE, odd});
  EXPECT_NE(r.status, 0);
  EXPECT_EQ(tooltest::read_file(odd), text);
}

// An output that is not a plain file (/dev/null, a FIFO) is written into,
// on both paths, and stays what it was; a folder is refused.
TEST_F(Work, SpecialOutputIsWrittenIntoNotReplaced) {
  const std::string src = dir + "/special.ASM", plain = dir + "/special-plain.o";
  const std::string fifo = dir + "/special.fifo";
  tooltest::write_file(src, ".CODE\r\nPROGRAM:\r\n\tMOV\tRAX,7\r\n\tRET\r\n\x1a");
  for (const std::string how : {"--direct", "--via-as"}) {
    auto p = run({KOBASM_EXE, how, src, "-o", plain});
    ASSERT_EQ(p.status, 0) << how << ": " << p.err;
    ASSERT_EQ(run({"mkfifo", fifo}).status, 0);
    tooltest::FifoReader reader(fifo);
    ASSERT_TRUE(reader.opened());
    auto f = run({KOBASM_EXE, how, src, "-o", fifo});
    EXPECT_EQ(f.status, 0) << how << ": " << f.err;
    const std::string got = reader.finish(), want = tooltest::read_file(plain);
    EXPECT_TRUE(got == want) << how << ": " << got.size() << " bytes, not the " << want.size()
                             << " of the same object in a plain file";
    EXPECT_TRUE(tooltest::is_fifo(fifo)) << how << ": the FIFO was replaced";
    run({"rm", "-f", fifo});
  }
  const std::string folder = dir + "/special.d";
  run({"mkdir", "-p", folder});
  auto d = run({KOBASM_EXE, src, "-o", folder});
  EXPECT_NE(d.status, 0);
  EXPECT_NE(d.err.find("cannot write " + folder), std::string::npos) << d.err;
  EXPECT_EQ(run({"test", "-d", folder}).status, 0);
  EXPECT_EQ(run({"ls", dir}).out.find("special.d.kobasm-"), std::string::npos);
}

TEST_F(Work, UntranslatableLineIsReportedAndNothingWritten) {
  std::string src = dir + "/bad.ASM", obj = dir + "/bad.o", keep = dir + "/bad.s";
  tooltest::write_file(src, ".CODE\r\nPROGRAM:\r\n\tMOV\tRAX,1\r\n\tFROB\tRAX,2\r\n\tRET\r\n\x1a");
  auto r = run({KOBASM_EXE, src, "-o", obj, "-k", keep});
  EXPECT_NE(r.status, 0);
  EXPECT_NE(r.err.find(":4:"), std::string::npos) << r.err;
  EXPECT_NE(r.err.find("\tFROB\tRAX,2"), std::string::npos) << r.err;
  EXPECT_FALSE(tooltest::file_exists(obj));
  EXPECT_FALSE(tooltest::file_exists(keep));
}

TEST_F(Work, AssemblerErrorsNameTheAsmLine) {
  // Inline text is not checked by kobasm; `as` refuses it, and its message
  // is given with the line of the .ASM file.
  std::string src = dir + "/asbad.ASM", obj = dir + "/asbad.o";
  tooltest::write_file(obj, "old");
  tooltest::write_file(src, ".CODE\r\nPROGRAM:\r\n\r\n\tmov rax,bogus bogus\r\n\tRET\r\n\x1a");
  auto r = run({KOBASM_EXE, src, "-o", obj});
  EXPECT_NE(r.status, 0);
  EXPECT_NE(r.err.find("asbad.ASM:4:"), std::string::npos) << r.err;
  EXPECT_NE(r.err.find("mov rax,bogus bogus"), std::string::npos) << r.err;
  EXPECT_EQ(tooltest::read_file(obj), "old");  // not replaced by a broken object
}

// The allocator settings kobasm gives `as` come first, so that the user's
// own settings still win; an `as` of the test's own shows what it got.
TEST_F(Work, AssemblerEnvironmentPutsTheUsersTunablesLast) {
  const std::string bin = dir + "/envbin";
  run({"mkdir", "-p", bin});
  tooltest::write_file(bin + "/as", "#!/bin/sh\nenv | grep '^GLIBC_TUNABLES='\nexit 1\n");
  run({"chmod", "+x", bin + "/as"});
  const std::string src = dir + "/envtest.ASM";
  tooltest::write_file(src, ".CODE\r\nPROGRAM:\r\n\tRET\r\n\x1a");
  const std::string ours = "GLIBC_TUNABLES=glibc.malloc.hugetlb=1:glibc.malloc.top_pad=16777216";
  struct Case {
    const char* user;  // the user's setting, or nullptr for none
    std::string want;
  };
  const Case cases[] = {
      {nullptr, ours + "\n"},
      {"glibc.malloc.hugetlb=0", ours + ":glibc.malloc.hugetlb=0\n"},
      {"", ours + "\n"},
  };
  for (const Case& c : cases) {
    std::vector<std::string> args = {"env", "-u", "GLIBC_TUNABLES", "PATH=" + bin + ":/usr/bin:/bin"};
    if (c.user) args.push_back(std::string("GLIBC_TUNABLES=") + c.user);
    args.insert(args.end(), {KOBASM_EXE, "--via-as", src, "-o", dir + "/envtest.o"});
    auto r = run(args);
    EXPECT_NE(r.status, 0);
    EXPECT_NE(r.err.find(c.want), std::string::npos) << (c.user ? c.user : "(none)") << ":\n"
                                                     << r.err;
    EXPECT_EQ(r.err.find(ours + "\n" + ours), std::string::npos) << "set once";
  }
}

// `as` reads the text from a pipe while kobasm still translates: an `as`
// that cannot be started, or that ends without reading everything, is a
// clean failure that leaves the old object alone.
TEST_F(Work, AssemblerMissingOrEndingEarlyIsAFailure) {
  const std::string bin = dir + "/quitbin";
  run({"mkdir", "-p", bin});
  tooltest::write_file(bin + "/as", "#!/bin/sh\necho giving up\nexit 1\n");
  run({"chmod", "+x", bin + "/as"});
  std::string text = ".CODE\r\nPROGRAM:\r\n";
  for (int i = 0; i < 200000; ++i) text += "\tNOP\r\n";  // far more than a pipe holds
  text += "\tRET\r\n\x1a";
  const std::string src = dir + "/quit.ASM", obj = dir + "/quit.o";
  tooltest::write_file(src, text);
  struct Case {
    const char* name;
    std::string path;
    const char* msg;
  };
  const Case cases[] = {
      {"no as at all", dir + "/nowhere", "cannot run the assembler 'as'"},
      {"as ends at once", bin, "the assembler failed"},
  };
  for (const Case& c : cases) {
    tooltest::write_file(obj, "old");
    auto r = run({"env", "PATH=" + c.path, KOBASM_EXE, "--via-as", src, "-o", obj});
    EXPECT_EQ(r.status, 1) << c.name << ": " << r.err;
    EXPECT_NE(r.err.find(c.msg), std::string::npos) << c.name << ": " << r.err;
    EXPECT_EQ(tooltest::read_file(obj), "old") << c.name;
  }
  auto r = run({"env", "PATH=" + bin, KOBASM_EXE, "--via-as", src, "-o", obj});
  EXPECT_NE(r.err.find("giving up"), std::string::npos) << "its own message is shown: " << r.err;
}

TEST_F(Work, KeepWritesTheTranslatedText) {
  std::string src = dir + "/keep.ASM", keep = dir + "/keep.s";
  std::string text = ".CODE\r\nPROGRAM:\r\n\tMOV\tREMAIN,0\r\n\tRET\r\n\x1a";
  tooltest::write_file(src, text);
  auto r = run({KOBASM_EXE, src, "--keep", keep});
  ASSERT_EQ(r.status, 0) << r.err;
  std::string expect;
  kobasm::Failure f;
  ASSERT_TRUE(kobasm::translate(text, expect, f));
  EXPECT_EQ(tooltest::read_file(keep), expect);
  EXPECT_TRUE(tooltest::file_exists(dir + "/keep.o"));  // default object name
}

TEST_F(Work, CommandLineMisuse) {
  struct {
    std::vector<std::string> args;
    std::string msg;
  } cases[] = {
      {{}, "no input file"},
      {{"-x", "a.ASM"}, "unknown option -x"},
      {{"a.ASM", "-o"}, "needs a file name"},
      {{"a.ASM", "b.ASM"}, "more than one input file"},
      // the reason is the failed stat's, never a guess from an unfilled record
      {{dir + "/missing.ASM"}, "cannot read " + dir + "/missing.ASM: No such file or directory"},
      {{dir}, "cannot read " + dir + ": is a directory"},
      {{"--via-as", "--direct", "a.ASM"}, "exclude each other"},
      {{"--direct", "-k", "a.s", "a.ASM"}, "-k keeps the text given to as"},
  };
  for (auto& c : cases) {
    std::vector<std::string> a = {KOBASM_EXE};
    a.insert(a.end(), c.args.begin(), c.args.end());
    auto r = run(a);
    EXPECT_NE(r.status, 0) << c.msg;
    EXPECT_NE(r.err.find(c.msg), std::string::npos) << r.err;
  }
}

}  // namespace
