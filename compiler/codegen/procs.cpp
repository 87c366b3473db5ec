// Procedures, calls and frames: prologue and epilogues (one shared epilogue
// per static level for procedures that publish their frame), the four kinds
// of call, and the argument stores into the callee's frame.
#include "codegen.h"
#include "parts.h"

namespace kob {

const char* const kSignature[kIntrinsicCount] = {
    "11i",      "11i",      "11i",      "11i",      "11i",      "11i",  // 0-5
    "00",       "11i",      "02ii",     "01i",      "11i",              // 6-10
    "02ii",     "02ii",     "01i",      "01i",      "01i",              // 11-15
    "00",       "01i",      "10",       "10",       "10",               // 16-20
    "01i",      "10",       "02ii",     "02ii",     "01i",              // 21-25
    "11i",      "02ii",     "01i",      "12ii",     "01i",              // 26-30
    "02ii",     "01i",      "10",       "16iiiiii", "03iii",            // 31-35
    "00",       "01i",      "00",       "03iii",    "00",               // 36-40
    "03iii",    "03iii",    "02ii",     "12ii",     "01i",              // 41-45
    "11i",      "11i",      "02ir",     "11i",      "11r",              // 46-50
    "11r",      "02ii",     "11r",      "11r",      "11r",              // 51-55
    "11r",      "12rr",     "12rr",     "11r",      "11r",              // 56-60
    "11r",      "11r",      "11r",      "11r",      "11r",              // 61-65
    "12rr",     "00",       "00",       "01i",      "06iiiiii",         // 66-70
    "02ii",     "05iiiii",  "11i",      "01i",      "01i",              // 71-75
    "10",       "01i",      "00",       "01i",      "11i",              // 76-80
    "06iiiiii", "10",       "00",       "03iii",    "10",               // 81-85
    "10",       "10",       "01i",      "10",       "04iiii",           // 86-90
    "11i",      "02ii",     "10",       "01i",      "10",               // 91-95
    "01i",      "10",       "00",       "01i",      "03iii",            // 96-100
    "03iii",    "12ii",     "01i",      "01i",      "11i",              // 101-105
    "01i",      "11i",      "01i",      "01i",                          // 106-109
};

namespace {

// "QWORD PTR [rDI]+d", the argument slot d bytes into the callee's frame.
void arg_slot(Ctx& c, const char* before, int64_t d, const char* after) {
  EMIT(c, before);
  EMIT(c, "QWORD PTR [rDI]+");
  emit_int(c, d);
  EMIT(c, after);
}


// Arguments with a real among them: each is stored on its own, from the top.
void GENARG(Ctx& c, int64_t n) {
  int64_t reals = 0;
  for (int64_t i = 1; i <= n / 8; ++i) {
    const int64_t d = n - 8 * i;
    if (c.gen.pstkptr < 1) {
      INTERR(c, "GENARG");
      return;
    }
    const int64_t t = c.gen.pstkptr - 1;
    switch (c.gen.pkind[t]) {
      case REG:
        arg_slot(c, "\tMOV\t", d, ",RAX|");
        break;
      case IMM:
        if (c.gen.pw2[t] == 'C' && !is_wide(c.gen.pw1[t])) {
          arg_slot(c, "\tMOV\t", d, ",");
          OPSTRING(c, "&|", 'I', c.gen.pw1[t], c.gen.pw2[t], 0);
        } else {
          OPSTRING(c, "\tMOV\tRCX,&|", 'I', c.gen.pw1[t], c.gen.pw2[t], 0);
          arg_slot(c, "\tMOV\t", d, ",RCX|");
        }
        break;
      case ADD:
        OPSTRING(c, "\tMOV\tRCX,&|", 'A', c.gen.pw1[t], c.gen.pw2[t], 0);
        arg_slot(c, "\tMOV\t", d, ",RCX|");
        break;
      case STK:
        arg_slot(c, "\tPOP\t", d, "|");
        break;
      case FLT:
        // The x87 unit holds eight values; a ninth real cannot have been there.
        if (++reals == 9) report_error(c, 1);
        EMIT(c, "\tFSTP\t");
        arg_slot(c, "", d, "|");
        break;
      default:
        INTERR(c, "GENARG");
        break;
    }
    PDROP(c, 1);
  }
}

// The integer arguments of a call: argument i (1 = the last one, on top
// of the operand stack) goes into the slot `bytes - 8 i` of the callee's
// frame.
struct Args {
  int64_t top;    // the operand stack's depth with the arguments on it
  int64_t bytes;  // 8 per argument
  int64_t count;
  int64_t entry(int64_t i) const { return top - i; }
  int64_t slot(int64_t i) const { return bytes - 8 * i; }
};

bool same_entry(const Ctx& c, int64_t e, int64_t kind, int64_t w1, int64_t w2) {
  return c.gen.pkind[e] == kind && c.gen.pw1[e] == w1 && c.gen.pw2[e] == w2;
}

// Stores RAX, then every later argument equal to argument i, into their
// slots.
void store_equal_args(Ctx& c, const Args& a, int64_t i, int64_t kind, int64_t w1, int64_t w2) {
  for (int64_t j = i; j <= a.count; ++j) {
    if (!same_entry(c, a.entry(j), kind, w1, w2)) continue;
    arg_slot(c, "\tMOV\t", a.slot(j), ",RAX|");
    c.gen.pkind[a.entry(j)] = DONE;
  }
}

// Arguments in RAX or on the machine stack go first, before RAX is used
// for the others.
void store_computed_args(Ctx& c, const Args& a) {
  for (int64_t i = 1; i <= a.count; ++i) {
    const int64_t e = a.entry(i);
    if (c.gen.pkind[e] == REG) {
      arg_slot(c, "\tMOV\t", a.slot(i), ",RAX|");
      c.gen.pkind[e] = DONE;
    } else if (c.gen.pkind[e] == STK) {
      arg_slot(c, "\tPOP\t", a.slot(i), "|");
      c.gen.pkind[e] = DONE;
    }
  }
}

// A constant wanted more than once is loaded into RAX once; a lone 0 or -1
// is stored with AND or OR, unless RAX holds it already.
void store_constant_args(Ctx& c, const Args& a) {
  for (int64_t i = 1; i <= a.count; ++i) {
    const int64_t e = a.entry(i);
    if (c.gen.pkind[e] != IMM) continue;
    const int64_t v = c.gen.pw1[e], tag = c.gen.pw2[e];
    bool partners = false;
    for (int64_t j = i + 1; j <= a.count; ++j)
      partners = partners || same_entry(c, a.entry(j), IMM, v, tag);
    if (partners) {
      LOADIMM(c, v, tag);
      store_equal_args(c, a, i, IMM, v, tag);
    } else if (tag == 'C' && v == 0 && !(c.gen.raxknown && c.gen.raxvalue == 0)) {
      arg_slot(c, "\tAND\t", a.slot(i), ",0|");
    } else if (tag == 'C' && v == -1 && !(c.gen.raxknown && c.gen.raxvalue == -1)) {
      arg_slot(c, "\tOR\t", a.slot(i), ",-1|");
    } else {
      OPSTRING(c, "\tMOV\tRAX,&|", 'I', v, tag, 0);
      rax_loaded_value(c, v, tag == 'C');
      arg_slot(c, "\tMOV\t", a.slot(i), ",RAX|");
    }
    c.gen.pkind[e] = DONE;
  }
}

// Each variable is loaded into RAX once for all the slots that want it.
void store_variable_args(Ctx& c, const Args& a) {
  for (int64_t i = 1; i <= a.count; ++i) {
    const int64_t e = a.entry(i);
    if (c.gen.pkind[e] != ADD) continue;
    const int64_t vl = c.gen.pw1[e], vo = c.gen.pw2[e];
    OPSTRING(c, "\tMOV\tRAX,&|", 'A', vl, vo, 0);
    rax_loaded_from(c, vl, vo);
    store_equal_args(c, a, i, ADD, vl, vo);
  }
}

// Integer arguments only: equal constants and equal variables are loaded
// into RAX once and stored into every slot that wants them.
void share_args(Ctx& c, int64_t n) {
  const Args a{c.gen.pstkptr, n, n / 8};
  if (a.count > c.gen.pstkptr) {
    INTERR(c, "GENARG");
    return;
  }
  store_computed_args(c, a);
  store_constant_args(c, a);
  store_variable_args(c, a);
  for (int64_t i = 1; i <= a.count; ++i)
    if (c.gen.pkind[a.entry(i)] != DONE) INTERR(c, "GENARG");
  PDROP(c, a.count);
}

}  // namespace

void HPI_ENTRY(Ctx& c, int64_t level, int64_t frame_size) {
  I2LCOMMENT(c, OP_HPI);
  c.gen.rbplevel = level;
  forget_rax(c);
  EMIT(c, "\tPUSH\tRSI|\tMOV\tRSI,RDI|");
  if (c.ps.nested_procs) {
    EMIT(c, "\tXCHG\tBASE");
    emit_int(c, level / 2);
    EMIT(c, ",RDI|");
  }
  emit_line(c, "\tPUSH\tRDI|\tLEA\tRDI,[rSI]+", frame_size);
}

void HPI(Ctx& c, int64_t bytes) {
  I2LCOMMENT(c, OP_HPI);
  if (bytes != 0) {
    emit_line(c, "\tADD\tRDI,", bytes);
  }
}

void FRAMELESS_ENTRY(Ctx& c, int64_t level) {
  if (level > 0) {
    emit_line(c, "\tPUSH\tRSI|\tMOV\tRSI,BASE", level / 2);
  }
  c.gen.rbplevel = -1;
}

void RET(Ctx& c, int64_t level) {
  const int64_t prev = c.gen.lastop;
  if (prev == OP_EXIT || prev == OP_RET || prev == OP_JMP) return;
  I2LCOMMENT(c, OP_RET);
  int64_t k = level / 2;
  if (k < 0 || k > 7) k = 0;
  if (c.ps.nested_procs && c.gen.ret_label[k] != 0) {
    emit_line(c, "\tJMP\tL", c.gen.ret_label[k]);
    ALIGNLOOP(c);
    return;
  }
  if (c.ps.nested_procs) {
    const int64_t label = NEWLABEL(c);
    c.gen.ret_label[k] = label;
    DEFLABEL(c, label);
  }
  EMIT(c, "\tPOP\tRDI|");
  if (c.ps.nested_procs) {
    emit_line(c, "\tXCHG\tRDI,BASE", k);
  }
  EMIT(c, "\tPOP\tRSI|\tRET|");
  ALIGNLOOP(c);
}

void RTS(Ctx& c, int64_t level) {
  const int64_t prev = c.gen.lastop;
  if (prev == OP_EXIT || prev == OP_JMP || prev == OP_RTS) return;
  I2LCOMMENT(c, OP_RTS);
  if (level > 0) EMIT(c, "\tPOP\tRSI|");
  EMIT(c, "\tRET|");
  ALIGNLOOP(c);
}

void EXIT(Ctx& c) {
  I2LCOMMENT(c, OP_EXIT);
  EMIT(c, "\tMOV\tRSP,STKPTR|\tRET|");
  ALIGNLOOP(c);
}

void CAL(Ctx& c, int64_t label) {
  I2LCOMMENT(c, OP_CAL);
  emit_line(c, "\tCALL\tL", label);
  forget_registers(c);
}

void CAL_EXTERN(Ctx& c, const char* name) {
  I2LCOMMENT(c, OP_CAL);
  EMIT(c, "\tCALL\t_");
  emit_text(c, name);
  emit_crlf(c);
  forget_registers(c);
}

void JSR(Ctx& c, int64_t label) {
  I2LCOMMENT(c, OP_JSR);
  emit_line(c, "\tCALL\tL", label);
  forget_registers(c);
}

void ARG(Ctx& c, int64_t bytes) {
  I2LCOMMENT(c, OP_ARG);
  const int64_t m = bytes / 8;
  if (m <= 0) return;
  if (m > c.gen.pstkptr) {
    INTERR(c, "GENARG");
    return;
  }
  bool any_real = false;
  for (int64_t i = 1; i <= m; ++i)
    if (c.gen.pkind[c.gen.pstkptr - i] == FLT) any_real = true;
  if (any_real)
    GENARG(c, bytes);
  else
    share_args(c, bytes);
}

void CML(Ctx& c, int64_t intrinsic, int64_t last_type, int64_t kind, int64_t want_value,
         int64_t count, bool marked_strings) {
  I2LCOMMENT(c, OP_CML);
  if (count > 0) {
    if (kind == K_INTRINSIC) {
      if (last_type == TY_INT)
        TOS2RAX(c);
      else
        EMIT(c, "\tPOP\tRAX|");
    } else if (kind == real_form(K_INTRINSIC)) {
      TOS2STACK(c);
    }
  }
  EMIT(c, "\tCALL\tINTR");
  emit_int(c, intrinsic);
  // Strings end in a zero byte, unless the string mode marks their last
  // character instead: INTR12A writes up to the zero.
  if (intrinsic == 12 && !marked_strings) emit_char(c, 'A');
  emit_crlf(c);

  bool ok = intrinsic >= 0 && intrinsic < kIntrinsicCount;
  const char* sig = ok ? kSignature[intrinsic] : "";
  if (ok) ok = sig[0] == (want_value ? '1' : '0') && sig[1] - '0' == count;
  if (!ok) {
    report_error(c, 54);
    // The arguments still leave the operand stack as the call consumed them.
    PDROP(c, count < c.gen.pstkptr ? count : c.gen.pstkptr);
  } else {
    for (int64_t a = count; a >= 1; --a) {
      const char letter = sig[1 + a];
      const bool is_real = c.gen.pstkptr > 0 && c.gen.pkind[c.gen.pstkptr - 1] == FLT;
      if (letter == 'r') {
        if (!is_real) report_error(c, 54);
      } else if (letter == 'i') {
        if (is_real) report_error(c, 54);
      } else {
        INTERR(c, "CODEX");
      }
      PDROP(c, 1);
    }
  }
  forget_registers(c);
  if (want_value) {
    if (kind == real_form(K_INTRINSIC))
      push_real(c);
    else
      PPUSH(c, REG, 0, 0);
  }
}

void CEXT(Ctx& c, const char* name, int64_t last_type, int64_t kind, int64_t want_value,
          int64_t count) {
  I2LCOMMENT(c, OP_CEXT);
  if (count > 0 && last_type == TY_INT) TOS2STACK(c);
  EMIT(c, "\tCALL\t");
  emit_text(c, name);
  emit_crlf(c);
  PDROP(c, count);
  forget_registers(c);
  if (want_value) {
    if (kind == real_form(K_EXTERNAL))
      push_real(c);
    else
      PPUSH(c, STK, 0, 0);
  }
}

}  // namespace kob
