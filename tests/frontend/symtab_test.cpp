// The symbol table: hiding and restoring names, the same-level and
// more-global reports, and the full table.
#include <gtest/gtest.h>

#include <cstring>
#include <set>
#include <string>

#include "harness.h"
#include "parts.h"

namespace {

void set_name(kob::Ctx& c, const std::string& text) {
  int64_t sum = 0;
  for (int k = 0; k < kob::kNameLen; ++k) {
    c.lex.name[k] = k < static_cast<int>(text.size()) ? static_cast<uint8_t>(text[k]) : ' ';
    sum += c.lex.name[k];
  }
  c.lex.name_hash = sum & 255;
}

struct Table {
  Table() : c(*new kob::Ctx()) {
    fe::init_runtime();
    kob::reset_state(c);
    c.drv.out_dev = 7;
    c.drv.list_dev = 7;
    c.drv.opt_warnings = -1;
  }
  ~Table() { delete &c; }
  kob::Ctx& c;

  void declare(const std::string& name, int64_t kind, int64_t value) {
    set_name(c, name);
    kob::declare(c, kind, c.ps.level, value);
  }
  // Looks a name up; returns its value, or -999 when it is not declared.
  int64_t find(const std::string& name) {
    set_name(c, name);
    kob::lookup(c);
    return c.sym.look_kind == 0 ? -999 : c.sym.look_value;
  }
};

// Every chain ends, holds only live entries, each of them under its own
// hash, and every live entry is on exactly one chain.
void expect_sound_chains(const kob::Ctx& c) {
  std::set<int64_t> seen;
  for (int h = 0; h < 256; ++h) {
    int64_t steps = 0;
    for (int64_t i = c.sym.hash_head[h]; i != -1; i = c.sym.link[i]) {
      ASSERT_GE(i, 0);
      ASSERT_LT(i, c.sym.count) << "stale entry on chain " << h;
      ASSERT_EQ(kob::entry_hash(c, i), h);
      ASSERT_TRUE(seen.insert(i).second) << "entry " << i << " twice";
      ASSERT_LT(++steps, kob::kMaxSymbols + 1) << "loop on chain " << h;
    }
  }
  EXPECT_EQ(static_cast<int64_t>(seen.size()), c.sym.count);
}

TEST(SymbolTable, LocalHidesGlobalUntilScopeEnd) {
  Table t;
  t.c.ps.level = 0;
  t.declare("COUNT", 3, 8);
  t.declare("OTHER", 3, 16);
  int64_t scope = t.c.sym.count;
  t.c.ps.level = 2;
  fe::ConsoleCapture console;
  t.declare("COUNT", 3, 0);
  t.declare("LOCAL", 5, 42);
  EXPECT_EQ(t.find("COUNT"), 0);
  EXPECT_EQ(t.c.sym.look_level, 2);
  EXPECT_EQ(t.find("LOCAL"), 42);
  kob::remove_symbols(t.c, scope);
  EXPECT_EQ(t.find("COUNT"), 8);
  EXPECT_EQ(t.c.sym.look_level, 0);
  EXPECT_EQ(t.find("LOCAL"), -999);
  EXPECT_EQ(t.find("OTHER"), 16);
  expect_sound_chains(t.c);
  EXPECT_EQ(fe::warnings_in(console.text()), std::vector<long>{1});
  EXPECT_TRUE(fe::errors_in(console.text()).empty());
}

TEST(SymbolTable, SameLevelTwiceIsError11AndTheNewerWins) {
  Table t;
  t.c.ps.level = 0;
  fe::ConsoleCapture console;
  t.declare("TWICE", 3, 8);
  t.declare("TWICE", 3, 16);
  // Names equal in their first 16 characters are one name.
  t.declare("SIXTEENCHARACTER", 5, 1);
  set_name(t.c, "SIXTEENCHARACTER");
  kob::declare(t.c, 5, 0, 2);
  EXPECT_EQ(t.find("TWICE"), 16);
  EXPECT_EQ(t.find("SIXTEENCHARACTER"), 2);
  std::string out = console.text();
  EXPECT_EQ(fe::errors_in(out), (std::vector<long>{11, 11}));
  EXPECT_EQ(t.c.drv.error_count, 2);
}

TEST(SymbolTable, StandardDeclarationsAreOnlyMoreGlobal) {
  Table t;
  t.c.ps.level = -2;
  fe::ConsoleCapture console;
  t.declare("CHOUT", 15, 8);
  t.declare("CHOUT", 15, 8);  // twice inside the standard file: a warning
  t.c.ps.level = 0;
  t.declare("CHOUT", 3, 8);   // the program hides it: a warning
  EXPECT_EQ(t.find("CHOUT"), 8);
  EXPECT_EQ(t.c.sym.look_kind, 3);
  std::string out = console.text();
  EXPECT_EQ(fe::warnings_in(out), (std::vector<long>{1, 1}));
  EXPECT_TRUE(fe::errors_in(out).empty());
  EXPECT_EQ(t.c.sym.level[0], 254);
}

TEST(SymbolTable, WarningsNeedTheOption) {
  Table t;
  t.c.drv.opt_warnings = 0;
  t.c.ps.level = 0;
  t.declare("A", 3, 8);
  t.c.ps.level = 2;
  fe::ConsoleCapture console;
  t.declare("A", 3, 0);
  EXPECT_EQ(console.text(), "");
}

TEST(SymbolTable, FullTableReusesTheLastSlotCleanly) {
  Table t;
  t.c.ps.level = 0;
  fe::ConsoleCapture console;
  for (int i = 0; i < kob::kMaxSymbols; ++i) t.declare("N" + std::to_string(i), 5, i);
  EXPECT_EQ(t.c.sym.count, kob::kMaxSymbols);
  EXPECT_TRUE(fe::errors_in(console.text()).empty());
  expect_sound_chains(t.c);

  fe::ConsoleCapture more;
  t.declare("EXTRA1", 5, 5001);
  t.declare("EXTRA2", 5, 5002);
  t.declare("N1599", 5, 5003);  // the replaced name itself, declared again
  EXPECT_EQ(fe::errors_in(more.text()), (std::vector<long>{3, 3, 3}));
  EXPECT_EQ(t.c.sym.count, kob::kMaxSymbols);
  expect_sound_chains(t.c);
  // The replaced entries are gone; every other name is found as before.
  EXPECT_EQ(t.find("EXTRA1"), -999);
  EXPECT_EQ(t.find("EXTRA2"), -999);
  EXPECT_EQ(t.find("N1599"), 5003);
  for (int i = 0; i < kob::kMaxSymbols - 1; ++i) ASSERT_EQ(t.find("N" + std::to_string(i)), i);

  // Scope removal still unwinds the table.
  kob::remove_symbols(t.c, 10);
  expect_sound_chains(t.c);
  EXPECT_EQ(t.find("N9"), 9);
  EXPECT_EQ(t.find("N10"), -999);
  EXPECT_EQ(t.find("N1599"), -999);
}

TEST(SymbolTable, NamesAreStoredInRowsOfCharacters) {
  Table t;
  t.c.ps.level = 0;
  t.declare("FIRST", 3, 8);
  t.declare("SECOND", 4, 16);
  EXPECT_EQ(t.c.sym.name[0 * kob::kMaxSymbols + 1], 'S');
  EXPECT_EQ(t.c.sym.name[5 * kob::kMaxSymbols + 1], 'D');
  EXPECT_EQ(t.c.sym.name[15 * kob::kMaxSymbols + 0], ' ');
  EXPECT_EQ(t.c.sym.kind[1], 4);
  EXPECT_EQ(t.c.sym.flags[1], 0);
}

}  // namespace

namespace {

// A name read back as text, for the code written with it: without its
// padding, all sixteen characters of a full one, nothing for an index
// outside the table; marking such an index used touches nothing.
TEST(SymbolTable, NamesAsTextAndTheUsedMark) {
  Table t;
  t.c.ps.level = 0;
  t.declare("DRAW_BOX", kob::K_EPROC, 0);
  t.declare("ABCDEFGHIJKLMNOP", kob::K_EXTERNAL, 0);
  EXPECT_STREQ(kob::symbol_name(t.c, 0).text, "DRAW_BOX");
  EXPECT_STREQ(kob::symbol_name(t.c, 1).text, "ABCDEFGHIJKLMNOP");
  for (int64_t outside : {int64_t{-1}, int64_t{kob::kMaxSymbols}, int64_t{5000}})
    EXPECT_STREQ(kob::symbol_name(t.c, outside).text, "") << outside;
  kob::mark_used(t.c, 1);
  EXPECT_EQ(t.c.sym.flags[1] & 1, 1);
  EXPECT_EQ(t.c.sym.flags[0] & 1, 0);
  kob::mark_used(t.c, -1);
  kob::mark_used(t.c, kob::kMaxSymbols);
}

}  // namespace
