// The standard declarations: every intrinsic has exactly one name, the real
// group is declared real, each name can be called as its signature says,
// and programs that use the names run.
#include <gtest/gtest.h>

#include <map>
#include <string>
#include <vector>

#include "harness.h"
#include "kobart.h"
#include "parts.h"

namespace {

struct Entry {
  std::string name;
  int kind;
  int64_t value;
};

// Reads codes.kob as the compiler does (an included file at the standard
// level, then a main program) and returns what it declared.
std::vector<Entry> standard_entries() {
  fe::TempDir dir;
  dir.write("codes.kob", fe::read_file(KOB_CODES_PATH));
  fe::Source src("include " + dir.file("codes.kob") + ";\r\nbegin end\r\n");
  src.c.ps.level = -2;
  std::vector<Entry> entries;
  {
    fe::ConsoleCapture console;
    kob::next_token(src.c);
    kob::block(src.c, 0);
    std::string out = console.text();
    EXPECT_TRUE(fe::errors_in(out).empty()) << out;
    EXPECT_TRUE(fe::warnings_in(out).empty()) << out;
  }
  for (int64_t i = 0; i < src.c.sym.count; ++i) {
    if (src.c.sym.level[i] != 254) continue;
    std::string name;
    for (int k = 0; k < kob::kNameLen; ++k) name += static_cast<char>(src.c.sym.name[k * kob::kMaxSymbols + i]);
    while (!name.empty() && name.back() == ' ') name.pop_back();
    entries.push_back({name, src.c.sym.kind[i], src.c.sym.value[i]});
  }
  return entries;
}

bool real_group(int64_t n) { return (n >= 46 && n <= 49) || (n >= 51 && n <= 66); }

// The compiler's signature table: returns a value, argument count, types.
std::string signature(int n) {
  struct Range {
    int from, to;
    const char* sig;
  };
  static const Range table[] = {
      {0, 5, "11i"},    {6, 6, "00"},     {7, 7, "11i"},    {8, 8, "02ii"},   {9, 9, "01i"},
      {10, 10, "11i"},  {11, 12, "02ii"}, {13, 15, "01i"},  {16, 16, "00"},   {17, 17, "01i"},
      {18, 20, "10"},   {21, 21, "01i"},  {22, 22, "10"},   {23, 24, "02ii"}, {25, 25, "01i"},
      {26, 26, "11i"},  {27, 27, "02ii"}, {28, 28, "01i"},  {29, 29, "12ii"}, {30, 30, "01i"},
      {31, 31, "02ii"}, {32, 32, "01i"},  {33, 33, "10"},   {34, 34, "16iiiiii"}, {35, 35, "03iii"},
      {36, 36, "00"},   {37, 37, "01i"},  {38, 38, "00"},   {39, 39, "03iii"}, {40, 40, "00"},
      {41, 42, "03iii"}, {43, 43, "02ii"}, {44, 44, "12ii"}, {45, 45, "01i"},  {46, 47, "11i"},
      {48, 48, "02ir"}, {49, 49, "11i"},  {50, 51, "11r"},  {52, 52, "02ii"}, {53, 56, "11r"},
      {57, 58, "12rr"}, {59, 65, "11r"},  {66, 66, "12rr"}, {67, 68, "00"},   {69, 69, "01i"},
      {70, 70, "06iiiiii"}, {71, 71, "02ii"}, {72, 72, "05iiiii"}, {73, 73, "11i"}, {74, 75, "01i"},
      {76, 76, "10"},   {77, 77, "01i"},  {78, 78, "00"},   {79, 79, "01i"},  {80, 80, "11i"},
      {81, 81, "06iiiiii"}, {82, 82, "10"}, {83, 83, "00"}, {84, 84, "03iii"}, {85, 87, "10"},
      {88, 88, "01i"},  {89, 89, "10"},   {90, 90, "04iiii"}, {91, 91, "11i"}, {92, 92, "02ii"},
      {93, 93, "10"},   {94, 94, "01i"},  {95, 95, "10"},   {96, 96, "01i"},  {97, 97, "10"},
      {98, 98, "00"},   {99, 99, "01i"},  {100, 101, "03iii"}, {102, 102, "12ii"}, {103, 104, "01i"},
  };
  for (const Range& r : table)
    if (n >= r.from && n <= r.to) return r.sig;
  return "";
}

TEST(StandardDeclarations, EveryIntrinsicOnceAndTheRealGroupReal) {
  std::vector<Entry> entries = standard_entries();
  std::map<int64_t, std::vector<Entry>> by_number;
  for (const Entry& e : entries)
    if (e.kind == 15 || e.kind == 16) by_number[e.value].push_back(e);
  for (int n = 0; n <= 104; ++n) {
    ASSERT_EQ(by_number[n].size(), 1u) << "intrinsic " << n;
    EXPECT_EQ(by_number[n][0].kind, real_group(n) ? 16 : 15) << by_number[n][0].name;
  }
  EXPECT_EQ(by_number.size(), 105u);
}

TEST(StandardDeclarations, DeviceNumbers) {
  std::map<std::string, int64_t> constants;
  for (const Entry& e : standard_entries())
    if (e.kind == 5) constants[e.name] = e.value;
  const std::pair<const char*, int64_t> devices[] = {
      {"DEVCONSOLE", 0}, {"DEVKEYBOARD", 1}, {"DEVPRINTER", 2}, {"DEVFILE", 3}, {"DEVNULL", 4},
      {"DEVPRINTERBUF", 5}, {"DEVWINDOW", 6}, {"DEVDISCARD", 7}, {"DEVRING", 8},
  };
  for (const auto& [name, number] : devices) {
    ASSERT_EQ(constants.count(name), 1u) << name;
    EXPECT_EQ(constants[name], number) << name;
  }
}

// A program that calls every intrinsic once, as its signature says.
std::string call_every_intrinsic(const std::vector<Entry>& entries, int wrong_count_for = -1) {
  std::string body;
  for (const Entry& e : entries) {
    if (e.kind != 15 && e.kind != 16) continue;
    std::string sig = signature(static_cast<int>(e.value));
    std::string args;
    int count = sig[1] - '0';
    for (int i = 0; i < count; ++i) args += std::string(i > 0 ? ", " : "") + (sig[2 + i] == 'r' ? "0.0" : "0");
    if (e.value == wrong_count_for) args += count > 0 ? ", 0" : "0";
    std::string call = e.name + (args.empty() ? "" : "(" + args + ")");
    if (sig[0] == '1')
      body += std::string(e.kind == 16 ? "R:= " : "I:= ") + call + ";\r\n";
    else
      body += call + ";\r\n";
  }
  return "int I; real R;\r\nbegin\r\n" + body + "end\r\n";
}

TEST(StandardDeclarations, EveryNameCallsAsItsSignatureSays) {
  std::vector<Entry> entries = standard_entries();
  fe::TempDir dir;
  dir.write("codes.kob", fe::read_file(KOB_CODES_PATH));
  dir.write("ALL.KOB", call_every_intrinsic(entries));
  fe::RunResult r = fe::run(KOBA_PATH, {"ALL"}, dir.path, "N\n");
  EXPECT_EQ(r.status, 0) << r.out;
  EXPECT_EQ(r.out.find("ERROR NO."), std::string::npos) << r.out;
  std::string assembly = dir.read("ALL.ASM");
  for (int n = 0; n <= 104; ++n) {
    std::string label = "\tCALL\tINTR" + std::to_string(n) + (n == 12 ? "A" : "") + "\r\n";
    EXPECT_NE(assembly.find(label), std::string::npos) << label;
  }
  // The check is real: one argument too many is refused.
  dir.write("BAD.KOB", call_every_intrinsic(entries, 8));
  fe::RunResult bad = fe::run(KOBA_PATH, {"BAD"}, dir.path, "Y\n");
  EXPECT_EQ(bad.status, 1);
  EXPECT_EQ(fe::errors_in(bad.out), std::vector<long>{54});
}

#ifdef KOB_TOOL_PATH
TEST(StandardDeclarations, ProgramsUsingTheNamesRun) {
  fe::TempDir dir;
  dir.write("codes.kob", fe::read_file(KOB_CODES_PATH));
  dir.write("USE.KOB",
            "int I, H;\r\n"
            "begin\r\n"
            "Text(DevConsole, \"squares:\");\r\n"
            "for I:= 1 to 4 do [ChOut(DevConsole, ^ ); IntOut(DevConsole, I*I)];\r\n"
            "CrLf(DevConsole);\r\n"
            "Format(1, 4); RealOut(DevConsole, SquareRoot(2.25)); CrLf(0);\r\n"
            "IntOut(0, RealToInt(IntToReal(41) + 0.6)); CrLf(0);\r\n"
            "HexWidth(4); HexOut(0, $BEEF + IntAbs(-1)); CrLf(0);\r\n"
            "H:= FOpen(\"OUT.TXT\", FileWrite); AttachFile(H, AttachOut);\r\n"
            "Text(DevFile, \"in a file\"); Close(DevFile); FClose(H);\r\n"
            "end\r\n");
  fe::RunResult r = fe::run(KOB_TOOL_PATH, {"run", "USE.KOB"}, dir.path, "");
  EXPECT_EQ(r.status, 0) << r.out << r.err;
  EXPECT_NE(r.out.find("squares: 1 4 9 16\r\n1.5000\r\n42\r\nBEF0\r\n"), std::string::npos) << r.out;
  EXPECT_EQ(dir.read("OUT.TXT"), "in a file");
}
#endif

}  // namespace
