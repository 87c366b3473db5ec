// The symbol table: one stack of 1600 entries reached through 256 hash
// chains, newest entry first, so the innermost declaration of a name is the
// one found.  The end of a scope pops its entries and the chains with them.
#include <cstdint>

#include "parts.h"

namespace kob {
namespace {

uint8_t& name_at(Ctx& c, int64_t index, int k) { return c.sym.name[k * kMaxSymbols + index]; }

int64_t buffer_hash(const Ctx& c) {
  int64_t sum = 0;
  for (int k = 0; k < kNameLen; ++k) sum += c.lex.name[k];
  return sum & 255;
}

bool same_name(const Ctx& c, int64_t index) {
  for (int k = 0; k < kNameLen; ++k)
    if (c.sym.name[k * kMaxSymbols + index] != c.lex.name[k]) return false;
  return true;
}

// Takes the newest entry out of its chain.  It is always that chain's head,
// because every newer entry has been removed already.
void unlink_newest(Ctx& c, int64_t index) {
  c.sym.hash_head[entry_hash(c, index)] = c.sym.link[index];
}

}  // namespace

int64_t entry_hash(const Ctx& c, int64_t index) {
  int64_t sum = 0;
  for (int k = 0; k < kNameLen; ++k) sum += c.sym.name[k * kMaxSymbols + index];
  return sum & 255;
}

void lookup(Ctx& c) {
  int64_t index = c.sym.hash_head[c.lex.name_hash & 255];
  // A chain can hold no more entries than the table; the bound keeps a
  // damaged chain from turning into an endless walk.
  for (int64_t steps = 0; index >= 0 && index < kMaxSymbols && steps < kMaxSymbols; ++steps) {
    if (same_name(c, index)) {
      c.sym.look_kind = c.sym.kind[index];
      c.sym.look_level = c.sym.level[index];
      c.sym.look_value = c.sym.value[index];
      c.sym.look_index = index;
      return;
    }
    index = c.sym.link[index];
  }
  c.sym.look_kind = K_NONE;
}

void declare(Ctx& c, int64_t kind, int64_t level, int64_t value) {
  lookup(c);
  if (c.sym.look_kind != K_NONE) {
    // Levels are compared as stored bytes: the standard declarations sit at
    // 254, so a program may hide them (a warning) but never clash with them.
    if (c.sym.look_level == c.ps.level)
      report_error(c, 11);
    else
      report_warning(c, 1);
  }
  if (c.sym.count >= kMaxSymbols) {
    report_error(c, 3);
    // The newest entry gives up its slot; unlinking it first keeps every
    // chain free of a stale entry and of a loop through the reused slot.
    c.sym.count = kMaxSymbols - 1;
    unlink_newest(c, c.sym.count);
  }
  int64_t index = c.sym.count;
  int64_t hash = buffer_hash(c);
  for (int k = 0; k < kNameLen; ++k) name_at(c, index, k) = c.lex.name[k];
  c.sym.kind[index] = static_cast<uint8_t>(kind);
  c.sym.level[index] = static_cast<uint8_t>(level);
  c.sym.flags[index] = 0;
  c.sym.value[index] = value;
  c.sym.link[index] = c.sym.hash_head[hash];
  c.sym.hash_head[hash] = index;
  c.sym.count = index + 1;
}

void mark_used(Ctx& c, int64_t index) {
  if (index >= 0 && index < kMaxSymbols) c.sym.flags[index] |= 1;
}

SymbolName symbol_name(const Ctx& c, int64_t index) {
  SymbolName s{};
  if (index < 0 || index >= kMaxSymbols) return s;
  for (int k = 0; k < kNameLen; ++k) {
    const uint8_t ch = c.sym.name[k * kMaxSymbols + index];
    if (ch == ' ' || ch == 0) break;
    s.text[k] = static_cast<char>(ch);
  }
  return s;
}

void remove_symbols(Ctx& c, int64_t count) {
  if (count < 0) count = 0;
  while (c.sym.count > count) {
    c.sym.count -= 1;
    unlink_newest(c, c.sym.count);
  }
}

}  // namespace kob
