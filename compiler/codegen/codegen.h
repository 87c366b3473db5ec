// The code generator: the I2L operations the parser calls, and the emitter,
// operand model and helpers the operations share.
//
// Templates are C strings in which '|' stands for a line end (CR LF), '&'
// for the operand and '#' for the register named to OPSTRING.
#pragma once

#include <cstdint>

#include "koba.h"

namespace kob {

// I2L operation numbers (and the directives 251-255).
enum : int64_t {
  OP_EXIT = 0, OP_LOD, OP_LDX, OP_STO, OP_STX, OP_CAL, OP_RET, OP_JMP, OP_JPC, OP_HPI,
  OP_ARG, OP_IMM, OP_CML, OP_ADD, OP_SUB, OP_MUL, OP_DIV, OP_NEG, OP_EQ, OP_NE, OP_GE,
  OP_GT, OP_LE, OP_LT, OP_FOR, OP_INP, OP_OR, OP_AND, OP_NOT, OP_EOR, OP_DBA, OP_STD,
  OP_DBX, OP_ADR, OP_LDI, OP_LDA, OP_IMS, OP_CJP, OP_JSR, OP_RTS, OP_DRP, OP_CEXT,
  OP_FLOD, OP_FSTO, OP_FIMM, OP_FADD, OP_FSUB, OP_FMUL, OP_FDIV, OP_FNEG, OP_FEQ, OP_FNE,
  OP_FGE, OP_FGT, OP_FLE, OP_FLT, OP_TRA, OP_TRX, OP_TRI, OP_STT, OP_MARK, OP_ASR, OP_LSL,
  OP_LSR, OP_LDSI, OP_LDSB, OP_LDSR, OP_STSI, OP_STSB, OP_STSR, OP_LSHORT, OP_SSHORT,
  OP_MKARRAY, OP_ABS, OP_FABS, OP_REM, OP_SWAP, OP_EXT, OP_PIN, OP_POUT, OP_FIX, OP_FLOAT,
  OP_FSQRT, OP_SQRT, OP_FSQ, OP_SQ,
  DIR_TXT = 251, DIR_FLT = 252, DIR_INT = 253, DIR_END = 254, DIR_NUL = 255,
};

// The pending store (CodeGen::postkind): a constant waiting to be stored
// through RBX as a byte or as a word.
enum : int64_t { POST_NONE = 0, POST_BYTE = 1, POST_WORD = 2 };

// What each intrinsic takes and gives: '1' returns a value or '0' not, the
// argument count, then 'i' or 'r' per argument.  CML refuses a call that
// differs (error 54).
constexpr int64_t kIntrinsicCount = 110;
extern const char* const kSignature[kIntrinsicCount];

// ---- emitter -----------------------------------------------------------------
void I2LCOMMENT(Ctx& c, int64_t op);
void EMIT(Ctx& c, const char* tmpl);
// kind: 'R' register text (w1 = const char*), 'A' variable (w1 level, w2 offset),
// 'I' immediate (w1 value, w2 tag 'C' or 'L'), 0 none.
void OPSTRING(Ctx& c, const char* tmpl, int64_t kind, int64_t w1, int64_t w2, int64_t reg);
void emit_char(Ctx& c, int64_t ch);     // one character to the output device
void emit_text(Ctx& c, const char* s);  // characters as they are (no '|' or '&' meaning)
void emit_int(Ctx& c, int64_t n);       // signed decimal
void emit_crlf(Ctx& c);
void emit_line(Ctx& c, const char* head, int64_t n);  // EMIT(head), n, CR LF
void emit_hex_quad(Ctx& c, uint64_t bits);  // sixteen hexadecimal digits
// A variable's memory operand ("QWORD PTR [rSI]+8"), never a cached register.
void emit_memory_operand(Ctx& c, int64_t level, int64_t offset);
int64_t NEWLABEL(Ctx& c);
void EMITLABEL(Ctx& c, int64_t n);
void ENTRYLABEL(Ctx& c, int64_t n);
void DEFLABEL(Ctx& c, int64_t n);
void ALIGNLOOP(Ctx& c);
void INTERR(Ctx& c, const char* name);

// ---- operand model -------------------------------------------------------------
void PPUSH(Ctx& c, int64_t kind, int64_t w1, int64_t w2);
void PDROP(Ctx& c, int64_t n);
void PSWAP(Ctx& c);
void SPILL(Ctx& c, int64_t n);
void TOS2REG(Ctx& c, int64_t reg);
void TOS2HARD(Ctx& c);
void TOS2STACK(Ctx& c);
void TOS2RAX(Ctx& c);
void ADDTOS2RBX(Ctx& c);
void LOADIMM(Ctx& c, int64_t value, int64_t tag);
bool is_wide(int64_t value);
// The top entry of the operand stack as it is; kind DONE when there is none.
struct Operand {
  int64_t kind, w1, w2;
};
Operand top_operand(const Ctx& c);
// The I2L operation written last, or -1 when code since then (a label)
// leaves nothing for a jump to fuse with.
inline int64_t last_operation(const Ctx& c) { return c.gen.lastop; }
// How many I2L operations have been written so far: a part that wants to
// know whether some piece of source produced code compares two counts.
inline int64_t operations_written(const Ctx& c) { return c.gen.op_counter; }
// The number of the label NEWLABEL made last (0 before the first).
inline int64_t last_label(const Ctx& c) { return c.gen.label_counter; }

// ---- register caches (caches.cpp) ------------------------------------------------
// What RAX, RDX and RBP hold is known between instructions; every change
// of that knowledge goes through these, in the code generator and in the
// parts that place code of their own (FOR loops, inline assembly, blocks).
void forget_rax(Ctx& c);               // no variable; value and byte state unknown
void forget_rdx(Ctx& c);               // no variable in RDX
void forget_registers(Ctx& c);         // RAX, RDX and the frame base in RBP
// RAX was loaded from the variable: it holds that variable, value unknown.
void rax_loaded_from(Ctx& c, int64_t level, int64_t offset);
// RAX was stored into the variable: it stands for that variable too, and
// what was known of its value stays known.
void rax_stored_to(Ctx& c, int64_t level, int64_t offset);
// RAX was loaded with a value, known when it is a constant (not a label's
// address), and not taken for a byte.
void rax_loaded_value(Ctx& c, int64_t value, bool known);
// RAX is known to hold the value (a path on which it was tested).
void rax_value_known(Ctx& c, int64_t value);
// RAX holds a value computed from its old one (known if that was known).
void rax_computed(Ctx& c, int64_t value);
// RAX holds an unknown value, still a byte if it was one (AND, right shifts).
void rax_narrowed(Ctx& c);
// RAX holds an unknown byte, its upper bits cleared (MOVZX RAX,AL).
void rax_holds_byte(Ctx& c);
// Writes "ORG $-4", taking back the MOVZX RAX,AL just written: only AL is
// used, and RAX's upper bits are no longer known to be clear.
void take_back_zero_extension(Ctx& c);
// Whether RAX holds a byte, for a code path that returns to a label with
// the same value in RAX (the selector of a CASE arm).
int64_t rax_byte_note(const Ctx& c);
void rax_byte_restore(Ctx& c, int64_t note);
// The variable is addressed in memory from here: neither RAX nor RDX
// stands for it any more.
void drop_var_from_caches(Ctx& c, int64_t level, int64_t offset);
// RDX held a variable, but a loop head may have been reached on a path
// that changed it.
void drop_stale_rdx(Ctx& c);
// FOR: the control variable goes into RDX (exchanged with RAX when RAX
// holds it) and is kept there through the loop.
void control_variable_to_rdx(Ctx& c, int64_t level, int64_t offset);
// At a loop head RDX may be stale: returns what it held, for rdx_after_loop,
// which keeps that when the body neither used nor dropped it.
int64_t rdx_stale_in_loop(Ctx& c);
void rdx_after_loop(Ctx& c, int64_t held_before);
// Writes the pending store (a constant store through RBX) if there is one.
void flush_pending_store(Ctx& c);
// Before text the program's own inline assembly writes: the code so far is
// settled (no later instruction may take it back) and counts as an
// operation for the /D source copy.
void inline_assembly_follows(Ctx& c);

// ---- file frame -----------------------------------------------------------------
void DATASEG(Ctx& c);
void CODESEG(Ctx& c);
void write_header(Ctx& c);
void write_trailer(Ctx& c);

// ---- two-operand generation and folding ----------------------------------------
void GENOP2(Ctx& c, const char* tmpl, bool ordered, bool via_rcx, const char* fold_op);
bool FOLDZERO(Ctx& c, bool commutative);
bool FOLDIDENT(Ctx& c, int64_t k, bool commutative);
void DO_IMM_IMM(Ctx& c, const char* fold_op);

// ---- loads, stores and addressing ------------------------------------------------
void LOD(Ctx& c, int64_t level, int64_t offset);
void GENSTO(Ctx& c, int64_t level, int64_t offset);      // STO
void ADR(Ctx& c, int64_t level, int64_t offset);
void LDX(Ctx& c);
void STX(Ctx& c);                                         // address form
void GENSTX2(Ctx& c);                                     // three-operand form
// True when the store is deferred: GENSTX2 then writes it, else STX.
bool BYTEINDEX(Ctx& c);
void STD(Ctx& c);
void DBA(Ctx& c);
void DBX(Ctx& c);
void INDEXADDR(Ctx& c, int64_t shift);
void INDEXLOAD(Ctx& c, int64_t shift);
void POSTGEN(Ctx& c);
void LOADRBP(Ctx& c, int64_t level);

// ---- integer operations ------------------------------------------------------------
void IMMOP(Ctx& c, int64_t tag, int64_t value);           // IMM
void ARITH(Ctx& c, int64_t op);      // 13-16 and 45-48
void NEG(Ctx& c);
void NOT(Ctx& c);
void OR(Ctx& c);
void AND(Ctx& c);
void EOR(Ctx& c);

// ---- comparisons, jumps and loops ---------------------------------------------------
void COMPARE(Ctx& c, int64_t op);    // 18-23 and 50-55
void JMP(Ctx& c, int64_t label);
void JMP_RAW(Ctx& c, int64_t label);
void JPC(Ctx& c, int64_t label, int64_t sense);
void CJP(Ctx& c, int64_t label, int64_t jump_if_equal);
void INP(Ctx& c, int64_t level, int64_t offset, int64_t downward);
void FOR(Ctx& c, int64_t level, int64_t offset, int64_t body_label, int64_t limit_kind,
         int64_t limit_value, int64_t downward);
void DRP(Ctx& c, int64_t count);

// ---- procedures, calls and frames ---------------------------------------------------
void HPI_ENTRY(Ctx& c, int64_t level, int64_t frame_size);   // prologue
void HPI(Ctx& c, int64_t bytes);                             // extend the frame
void FRAMELESS_ENTRY(Ctx& c, int64_t level);
void RET(Ctx& c, int64_t level);
void RTS(Ctx& c, int64_t level);
void EXIT(Ctx& c);
void ARG(Ctx& c, int64_t bytes);
void CAL(Ctx& c, int64_t label);                          // a procedure of this program
void CAL_EXTERN(Ctx& c, const char* name);                // an eproc: CALL _NAME
void JSR(Ctx& c, int64_t label);
// marked_strings: the program's strings mark their last character instead of
// ending in a zero byte (the string mode the parser read), so text goes out
// through INTR12 rather than INTR12A.
void CML(Ctx& c, int64_t intrinsic, int64_t last_type, int64_t kind, int64_t want_value,
         int64_t count, bool marked_strings = false);
void CEXT(Ctx& c, const char* name, int64_t last_type, int64_t kind, int64_t want_value,
          int64_t count);

// ---- real arithmetic ---------------------------------------------------------------
void FARITH(Ctx& c, int64_t op);     // 45-48 (FADD..FDIV), reached through ARITH
void push_real(Ctx& c);              // PPUSH(FLT) that reports an x87 stack overflow
bool x87_full(const Ctx& c);         // all eight x87 registers hold pending reals
void FLOD(Ctx& c, int64_t level, int64_t offset);
void FSTO(Ctx& c, int64_t level, int64_t offset);
// tag 'C': value is the real's 64 bits (real_bits); 'L': a label's address.
void FIMM(Ctx& c, int64_t tag, int64_t value);
int64_t real_bits(double value);
void FNEG(Ctx& c);
void FABS(Ctx& c);
void FSQRT(Ctx& c);
void FSQ(Ctx& c);
void FIX(Ctx& c);
void FLOAT(Ctx& c);
void TRA(Ctx& c);
void TRX(Ctx& c);
void TRI(Ctx& c);
void STT(Ctx& c);

// ---- inline intrinsic and memory operations -------------------------------------------
void ASR(Ctx& c);
void LSL(Ctx& c);
void LSR(Ctx& c);
void MKARRAY(Ctx& c);
void ABS(Ctx& c);
void REM(Ctx& c);
void SWAP(Ctx& c);
void EXT(Ctx& c);
void PIN(Ctx& c);
void POUT(Ctx& c);
void SQRT(Ctx& c);
void SQ(Ctx& c);
void MARK(Ctx& c);

}  // namespace kob
