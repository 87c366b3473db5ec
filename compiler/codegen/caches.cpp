// The register caches: what RAX, RDX and RBP are known to hold between
// instructions, so that a variable or constant already in a register is not
// loaded again.  Every change of them goes through these entries.
#include "codegen.h"
#include "stack.h"

namespace kob {

// Keeps the notes in c.gen on what a register stands for; a level of -1 means no variable. Code
// that emits a load, store or computation reports it here, and OPSTRING later reads the notes to
// write RAX or RDX in place of a memory operand. A note that outlives the register's contents
// therefore produces wrong code.
void forget_rax(Ctx& c) {
  c.gen.raxvar_level = -1;
  c.gen.raxknown = kFalse;
  c.gen.raxbyte = kFalse;
}

void forget_rdx(Ctx& c) { c.gen.rdxvar_level = -1; }

void forget_registers(Ctx& c) {
  forget_rax(c);
  forget_rdx(c);
  c.gen.rbplevel = -1;
}

void rax_loaded_from(Ctx& c, int64_t level, int64_t offset) {
  c.gen.raxvar_level = level;
  c.gen.raxvar_off = offset;
  c.gen.raxknown = kFalse;
  c.gen.raxbyte = kFalse;
}

void rax_stored_to(Ctx& c, int64_t level, int64_t offset) {
  c.gen.raxvar_level = level;
  c.gen.raxvar_off = offset;
}

void rax_loaded_value(Ctx& c, int64_t value, bool known) {
  c.gen.raxvar_level = -1;
  c.gen.raxknown = truth(known);
  c.gen.raxvalue = value;
  c.gen.raxbyte = kFalse;
}

void rax_value_known(Ctx& c, int64_t value) {
  c.gen.raxknown = kTrue;
  c.gen.raxvalue = value;
  // 255 counts as a byte, 256 and -1 do not; ICMP and CJP rely on this to compare AL alone.
  c.gen.raxbyte = truth(value >= 0 && value <= 255);
}

void rax_computed(Ctx& c, int64_t value) {
  c.gen.raxvar_level = -1;
  c.gen.raxvalue = value;
  c.gen.raxbyte = kFalse;
}

void rax_narrowed(Ctx& c) {
  c.gen.raxvar_level = -1;
  c.gen.raxknown = kFalse;
}

void rax_holds_byte(Ctx& c) {
  c.gen.raxvar_level = -1;
  c.gen.raxknown = kFalse;
  c.gen.raxbyte = kTrue;
}

void take_back_zero_extension(Ctx& c) {
  // MOVZX RAX,AL takes four bytes, so the next instruction overwrites it.
  EMIT(c, "\tORG\t$-4|");
  c.gen.raxbyte = kFalse;
}

int64_t rax_byte_note(const Ctx& c) { return c.gen.raxbyte; }

void rax_byte_restore(Ctx& c, int64_t note) { c.gen.raxbyte = note; }

// Cuts only the tie to the variable: RAX itself is unchanged, so raxknown and raxbyte stay.
void drop_var_from_caches(Ctx& c, int64_t level, int64_t offset) {
  if (cg::is_raxvar(c, level, offset)) c.gen.raxvar_level = -1;
  if (cg::is_rdxvar(c, level, offset)) c.gen.rdxvar_level = -1;
}

void drop_stale_rdx(Ctx& c) {
  c.gen.rdxvar_level = -1;
  c.gen.rdxstale = kFalse;
}

void control_variable_to_rdx(Ctx& c, int64_t level, int64_t offset) {
  if (cg::is_raxvar(c, level, offset)) {
    EMIT(c, "\tXCHG\tRDX,RAX|");
    // RAX now has the old RDX, which no note describes.
    forget_rax(c);
  } else {
    OPSTRING(c, "\tMOV\tRDX,&|", 'A', level, offset, 0);
  }
  c.gen.rdxvar_level = level;
  c.gen.rdxvar_off = offset;
  c.gen.rdxstale = kFalse;
}

int64_t rdx_stale_in_loop(Ctx& c) {
  c.gen.rdxstale = kTrue;
  return c.gen.rdxvar_level;
}

void rdx_after_loop(Ctx& c, int64_t held_before) {
  // Still stale means OPSTRING never met this variable in the body, since it would have called
  // drop_stale_rdx; a level of -1 means the body dropped it.
  if (c.gen.rdxvar_level >= 0 && c.gen.rdxstale) {
    c.gen.rdxvar_level = held_before;
    c.gen.rdxstale = kFalse;
  }
}

void inline_assembly_follows(Ctx& c) {
  c.gen.lastop = -1;  // nothing before it may be taken back
  c.gen.op_counter += 1;
  flush_pending_store(c);
}

void flush_pending_store(Ctx& c) {
  if (c.gen.postkind != POST_NONE) POSTGEN(c);
}

}  // namespace kob
