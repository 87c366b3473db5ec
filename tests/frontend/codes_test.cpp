// The standard declarations: every intrinsic has exactly one name, the real
// group is declared real, each name can be called as its signature says,
// and programs that use the names run.
#include <gtest/gtest.h>

#include <algorithm>
#include <map>
#include <regex>
#include <sstream>
#include <string>
#include <vector>

#include "harness.h"
#include "kobart.h"
#include "codegen/codegen.h"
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
    if (kob::sym_level_of(src.c.sym.level[i]) != -2) continue;
    std::string name;
    for (int k = 0; k < kob::kNameLen; ++k) name += static_cast<char>(src.c.sym.name[k * kob::kMaxSymbols + i]);
    while (!name.empty() && name.back() == ' ') name.pop_back();
    entries.push_back({name, src.c.sym.kind[i], src.c.sym.value[i]});
  }
  return entries;
}

constexpr int kRealIntrinsic = kob::real_form(kob::K_INTRINSIC);
bool is_intrinsic(int kind) { return kind == kob::K_INTRINSIC || kind == kRealIntrinsic; }

bool real_group(int64_t n) { return (n >= 46 && n <= 49) || (n >= 51 && n <= 66); }

// The compiler's signature of intrinsic n: returns a value, argument count, types.
std::string signature(int n) {
  return n >= 0 && n < kob::kIntrinsicCount ? kob::kSignature[n] : "";
}

// The intrinsics of codes.kob with the argument names each lists in
// parentheses (which the compiler passes over): number -> (name, count).
std::map<int64_t, std::pair<std::string, int>> listed_arguments(const std::string& text) {
  // Comments out, then the cod statements one by one.
  std::string code;
  std::istringstream lines(text);
  for (std::string line; std::getline(lines, line);) {
    const size_t bs = line.find('\\');
    code += line.substr(0, bs) + " ";
  }
  std::map<int64_t, std::pair<std::string, int>> found;
  const std::regex entry(R"(([A-Za-z]\w*)\s*(\(([^)]*)\))?\s*=\s*(\d+))");
  std::istringstream stmts(code);
  for (std::string stmt; std::getline(stmts, stmt, ';');) {
    std::istringstream words(stmt);
    std::string first;
    words >> first;
    if (first != "cod") continue;
    for (std::sregex_iterator m(stmt.begin(), stmt.end(), entry), end; m != end; ++m) {
      const std::string args = (*m)[3];
      int count = 0;
      if ((*m)[2].matched) count = 1 + static_cast<int>(std::count(args.begin(), args.end(), ','));
      found[std::stoll((*m)[4])] = {(*m)[1], count};
    }
  }
  return found;
}

TEST(StandardDeclarations, EveryIntrinsicOnceAndTheRealGroupReal) {
  std::vector<Entry> entries = standard_entries();
  std::map<int64_t, std::vector<Entry>> by_number;
  for (const Entry& e : entries)
    if (is_intrinsic(e.kind)) by_number[e.value].push_back(e);
  for (int n = 0; n <= 104; ++n) {
    ASSERT_EQ(by_number[n].size(), 1u) << "intrinsic " << n;
    EXPECT_EQ(by_number[n][0].kind, real_group(n) ? kRealIntrinsic : int{kob::K_INTRINSIC}) << by_number[n][0].name;
  }
  EXPECT_EQ(by_number.size(), 105u);
}

// The argument names codes.kob lists for each intrinsic are as many as the
// compiler's signature takes, so the reference a user reads cannot drift
// from what the compiler accepts.
TEST(StandardDeclarations, ListedArgumentsMatchTheSignatures) {
  const auto listed = listed_arguments(fe::read_file(KOB_CODES_PATH));
  ASSERT_EQ(listed.size(), 105u);
  for (const auto& [n, entry] : listed) {
    const std::string sig = signature(static_cast<int>(n));
    ASSERT_FALSE(sig.empty()) << entry.first << " = " << n;
    EXPECT_EQ(entry.second, sig[1] - '0') << entry.first << " = " << n << ", signature " << sig;
  }
}

TEST(StandardDeclarations, DeviceNumbers) {
  std::map<std::string, int64_t> constants;
  for (const Entry& e : standard_entries())
    if (e.kind == kob::K_CONST) constants[e.name] = e.value;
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
    if (!is_intrinsic(e.kind)) continue;
    std::string sig = signature(static_cast<int>(e.value));
    std::string args;
    int count = sig[1] - '0';
    for (int i = 0; i < count; ++i) args += std::string(i > 0 ? ", " : "") + (sig[2 + i] == 'r' ? "0.0" : "0");
    if (e.value == wrong_count_for) args += count > 0 ? ", 0" : "0";
    std::string call = e.name + (args.empty() ? "" : "(" + args + ")");
    if (sig[0] == '1')
      body += std::string(e.kind == kRealIntrinsic ? "R:= " : "I:= ") + call + ";\r\n";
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
  fe::RunResult r = fe::run(KOBA_PATH, {"ALL"}, dir.path(), "N\n");
  EXPECT_EQ(r.status, 0) << r.out;
  EXPECT_EQ(r.out.find("ERROR NO."), std::string::npos) << r.out;
  std::string assembly = dir.read("ALL.ASM");
  for (int n = 0; n <= 104; ++n) {
    std::string label = "\tCALL\tINTR" + std::to_string(n) + (n == 12 ? "A" : "") + "\r\n";
    EXPECT_NE(assembly.find(label), std::string::npos) << label;
  }
  // The check is real: one argument too many is refused.
  dir.write("BAD.KOB", call_every_intrinsic(entries, 8));
  fe::RunResult bad = fe::run(KOBA_PATH, {"BAD"}, dir.path(), "Y\n");
  EXPECT_EQ(bad.status, 1);
  EXPECT_EQ(fe::errors_in(bad.out), std::vector<long>{54});
}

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
  fe::RunResult r = fe::run(KOB_TOOL_PATH, {"run", "USE.KOB"}, dir.path(), "");
  EXPECT_EQ(r.status, 0) << r.out << r.err;
  EXPECT_NE(r.out.find("squares: 1 4 9 16\r\n1.5000\r\n42\r\nBEF0\r\n"), std::string::npos) << r.out;
  EXPECT_EQ(dir.read("OUT.TXT"), "in a file");
}

}  // namespace
