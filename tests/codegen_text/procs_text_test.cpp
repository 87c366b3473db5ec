// Prologues and epilogues, the shared epilogue per level, and the four kinds
// of call with their argument stores: the exact text each writes.
#include "text_cases.h"

namespace cgtext {
namespace {

using namespace kob;

// Makes the current procedure count as one that owns nested procedures. HPI_ENTRY then publishes
// the frame in a BASE cell, and RET uses the shared epilogue that restores that cell.
void nested(Ctx& c) { c.ps.nested_procs = -1; }

// The prologue saves RSI, makes the old RDI the new frame base and moves RDI past the frame. In
// the nested form, XCHG puts the new base into BASE2 and the old BASE2 into RDI, so the following
// PUSH RDI saves the outer frame's base. The epilogue has to undo these steps in reverse order,
// which is why the two texts must change together.
TEST(Frame, PrologueAndEpilogue) {
  expect_cases({
      {"prologue without nested procedures", nullptr,
       [](Ctx& c) { HPI_ENTRY(c, 2, 24); },
       "\tPUSH\tRSI|\tMOV\tRSI,RDI|\tPUSH\tRDI|\tLEA\tRDI,[rSI]+24|", nullptr,
       [](Ctx& c) {
         EXPECT_EQ(2, c.gen.rbplevel);
         EXPECT_EQ(-1, c.gen.raxvar_level);
         EXPECT_EQ(0, c.gen.raxknown);
       }},
      {"prologue publishing the frame in BASE2", nested,
       [](Ctx& c) { HPI_ENTRY(c, 4, 16); },
       "\tPUSH\tRSI|\tMOV\tRSI,RDI|\tXCHG\tBASE2,RDI|\tPUSH\tRDI|\tLEA\tRDI,[rSI]+16|"},
      {"main program prologue", nullptr, [](Ctx& c) { HPI_ENTRY(c, 0, 8); },
       "\tPUSH\tRSI|\tMOV\tRSI,RDI|\tPUSH\tRDI|\tLEA\tRDI,[rSI]+8|"},
      {"more frame space", nullptr, [](Ctx& c) { HPI(c, 40); }, "\tADD\tRDI,40|"},
      {"no more frame space", nullptr, [](Ctx& c) { HPI(c, 0); }, ""},
      {"inline epilogue, each RET", nullptr,
       [](Ctx& c) {
         RET(c, 2);
         // Stands for a statement between the two RETs. Without it lastop would still say RET, and
         // the second epilogue would be dropped as unreachable.
         c.gen.lastop = OP_STO;
         RET(c, 2);
       },
       "\tPOP\tRDI|\tPOP\tRSI|\tRET|\tPOP\tRDI|\tPOP\tRSI|\tRET|"},
      {"inline epilogue aligned", [](Ctx& c) { c.drv.loop_align = 1; },
       [](Ctx& c) { RET(c, 2); }, "\tPOP\tRDI|\tPOP\tRSI|\tRET|\tEVEN|"},
      {"RET right after RET, JMP or EXIT writes nothing", nullptr,
       [](Ctx& c) {
         RET(c, 2);
         RET(c, 2);
         // lastop is set by hand to try the other two operations after which control cannot arrive
         // here. Just the first RET of this case may write anything.
         c.gen.lastop = OP_JMP;
         RET(c, 2);
         c.gen.lastop = OP_EXIT;
         RET(c, 2);
       },
       "\tPOP\tRDI|\tPOP\tRSI|\tRET|"},
  });
}

TEST(Frame, SharedEpilogueForTwoLevelTwoProcedures) {
  // Two procedures of level 2 that own nested procedures: the first RET
  // writes the epilogue under a new label, every later one jumps to it.
  auto c = kobtest::fresh_ctx(2);
  std::string got = kobtest::capture(*c, [&] {
    // first procedure, with a RETURN in its body
    nested(*c);
    HPI_ENTRY(*c, 2, 16);
    // With a shared epilogue, a RET directly after the epilogue still writes a jump, unlike the
    // inline form, where it writes nothing. Once that JMP is out, the next RET is silent.
    RET(*c, 2);     // the RETURN: writes the shared epilogue
    RET(*c, 2);     // the end, right after: a jump to it
    RET(*c, 2);     // unreachable
    // a nested procedure of level 4, without nested procedures of its own
    c->ps.nested_procs = 0;
    // Level and nested_procs are set by hand between procedures. With nested_procs at 0 the level
    // 4 procedure gets the plain inline epilogue, so it takes no label and does not disturb L1.
    c->ps.level = 4;
    HPI_ENTRY(*c, 4, 8);
    RET(*c, 4);
    // the second procedure of level 2
    nested(*c);
    c->ps.level = 2;
    // This frame has 24 bytes where the first had 16, yet both can leave through L1: the epilogue
    // restores RDI from the saved value and does not contain the frame size.
    HPI_ENTRY(*c, 2, 24);
    RET(*c, 2);
  });
  std::string want = kobtest::lines(
      "\tPUSH\tRSI|\tMOV\tRSI,RDI|\tXCHG\tBASE1,RDI|\tPUSH\tRDI|\tLEA\tRDI,[rSI]+16|"
      "|L1:\tPOP\tRDI|\tXCHG\tRDI,BASE1|\tPOP\tRSI|\tRET|"
      "\tJMP\tL1|"
      "\tPUSH\tRSI|\tMOV\tRSI,RDI|\tPUSH\tRDI|\tLEA\tRDI,[rSI]+8|"
      "\tPOP\tRDI|\tPOP\tRSI|\tRET|"
      "\tPUSH\tRSI|\tMOV\tRSI,RDI|\tXCHG\tBASE1,RDI|\tPUSH\tRDI|\tLEA\tRDI,[rSI]+24|"
      "\tJMP\tL1|");
  EXPECT_EQ(kobtest::visible(want), kobtest::visible(got));
  // ret_label is indexed by half the level, so level 2 uses slot 1 and level 4 slot 2. Slot 2 is
  // still 0 because no shared epilogue was written for level 4.
  EXPECT_EQ(1, c->gen.ret_label[1]);
  EXPECT_EQ(0, c->gen.ret_label[2]);
}

// Levels cannot share one epilogue because each restores its own cell, BASE2 for level 4 and BASE1
// for level 2. Returning to level 4 after level 2 shows that the first label was not overwritten.
TEST(Frame, SharedEpiloguesAreKeptPerLevel) {
  auto c = kobtest::fresh_ctx(2);
  nested(*c);
  std::string got = kobtest::capture(*c, [&] {
    // Marks the RET that follows as reachable; the same is done before the other two.
    c->gen.lastop = OP_STO;
    RET(*c, 4);
    c->gen.lastop = OP_STO;
    RET(*c, 2);
    c->gen.lastop = OP_STO;
    RET(*c, 4);
  });
  std::string want = kobtest::lines(
      "|L1:\tPOP\tRDI|\tXCHG\tRDI,BASE2|\tPOP\tRSI|\tRET|"
      "|L2:\tPOP\tRDI|\tXCHG\tRDI,BASE1|\tPOP\tRSI|\tRET|"
      "\tJMP\tL1|");
  EXPECT_EQ(kobtest::visible(want), kobtest::visible(got));
}

// Entry and RTS must be given matching levels: above level 0 the entry pushes RSI and loads the
// scope's frame from its BASE cell, and RTS pops RSI again, while at level 0 neither touches it.
// An RTS after OP_RET is still written, so the rule for leaving out unreachable returns differs
// from RET's.
TEST(Frame, FramelessSubroutinesAndExit) {
  expect_cases({
      {"entry at level 0 keeps RSI", [](Ctx& c) { c.gen.rbplevel = 2; },
       [](Ctx& c) { FRAMELESS_ENTRY(c, 0); }, "", nullptr,
       [](Ctx& c) { EXPECT_EQ(-1, c.gen.rbplevel); }},
      {"entry at level 4 takes the scope's frame", nullptr,
       [](Ctx& c) { FRAMELESS_ENTRY(c, 4); }, "\tPUSH\tRSI|\tMOV\tRSI,BASE2|"},
      {"RTS at level 0", nullptr, [](Ctx& c) { RTS(c, 0); }, "\tRET|"},
      {"RTS at level 2", [](Ctx& c) { c.drv.loop_align = 2; }, [](Ctx& c) { RTS(c, 2); },
       "\tPOP\tRSI|\tRET|\tALIGN 4|"},
      {"RTS after RTS, JMP or EXIT", nullptr,
       [](Ctx& c) {
         RTS(c, 2);
         RTS(c, 2);
         c.gen.lastop = OP_JMP;
         RTS(c, 2);
         c.gen.lastop = OP_EXIT;
         RTS(c, 2);
       },
       "\tPOP\tRSI|\tRET|"},
      {"RTS after RET is written", [](Ctx& c) { c.gen.lastop = OP_RET; },
       [](Ctx& c) { RTS(c, 0); }, "\tRET|"},
      {"EXIT", nullptr, [](Ctx& c) { EXIT(c); }, "\tMOV\tRSP,STKPTR|\tRET|", nullptr,
       [](Ctx& c) { EXPECT_EQ(OP_EXIT, c.gen.lastop); }},
      {"EXIT aligned", [](Ctx& c) { c.drv.loop_align = 1; }, [](Ctx& c) { EXIT(c); },
       "\tMOV\tRSP,STKPTR|\tRET|\tEVEN|"},
  });
}

// Fills the caches with values other than their cleared state, so that caches_dropped cannot pass
// merely because a fresh context starts out empty.
void dirty_caches(Ctx& c) {
  rax_holds(c, 5);
  rax_var(c, 0, 8);
  rdx_var(c, 0, 16);
  c.gen.rbplevel = 2;
}
// The called routine may change the registers, so nothing recorded before a call may be reused
// after it. A level of -1 means that no variable or frame is recorded.
void caches_dropped(Ctx& c) {
  EXPECT_EQ(-1, c.gen.raxvar_level);
  EXPECT_EQ(-1, c.gen.rdxvar_level);
  EXPECT_EQ(-1, c.gen.rbplevel);
  EXPECT_EQ(0, c.gen.raxknown);
  EXPECT_EQ(0, c.gen.raxbyte);
}

// CAL writes no PUSH for a REG entry and leaves it on the operand stack. CAL_EXTERN puts an
// underscore before the name, which CEXT does not do.
TEST(Call, ProceduresAndSubroutines) {
  expect_cases({
      {"CAL of a label", [](Ctx& c) { dirty_caches(c); reg(c); },
       [](Ctx& c) { CAL(c, 12); }, "\tCALL\tL12|", "REG", caches_dropped},
      {"CAL of another file's routine",
       [](Ctx& c) { dirty_caches(c); name_symbol(c, 3, "Draw_Box"); },
       [](Ctx& c) { CAL_EXTERN(c, symbol_name(c, 3).text); }, "\tCALL\t_Draw_Box|", "",
       caches_dropped},
      {"name of 16 characters", [](Ctx& c) { name_symbol(c, 1599, "ABCDEFGHIJKLMNOP"); },
       [](Ctx& c) { CAL_EXTERN(c, symbol_name(c, 1599).text); }, "\tCALL\t_ABCDEFGHIJKLMNOP|"},
      {"JSR", dirty_caches, [](Ctx& c) { JSR(c, 7); }, "\tCALL\tL7|", "", caches_dropped},
  });
}

// ARG takes a size in bytes at 8 per argument, so ARG(32) consumes four entries and the top one
// lands at offset 24. Equal constants or variables are loaded once and stored into all their
// slots. In f(7, 3, 7, 3) the 3 goes to offsets 24 and 8; RAX is then known to hold 3, so 7 needs
// only MOV AL before it goes to 16 and 0. A computed value in RAX is stored before any load can
// overwrite it.
TEST(Call, ArgumentsShareLoads) {
  expect_cases({
      {"f(5, 5, x, x)",
       [](Ctx& c) { imm(c, 5); imm(c, 5); var(c, 0, 8); var(c, 0, 8); },
       [](Ctx& c) { ARG(c, 32); },
       "\tMOV\tEAX,5|\tMOV\tQWORD PTR [rDI]+8,RAX|\tMOV\tQWORD PTR [rDI]+0,RAX|"
       "\tMOV\tRAX,QWORD PTR [rSI]+8|\tMOV\tQWORD PTR [rDI]+24,RAX|"
       "\tMOV\tQWORD PTR [rDI]+16,RAX|",
       "",
       [](Ctx& c) {
         // x was the last value loaded, so RAX is remembered as holding it and a later use of x
         // can skip the load.
         EXPECT_EQ(0, c.gen.raxvar_level);
         EXPECT_EQ(8, c.gen.raxvar_off);
       }},
      {"f(0)", [](Ctx& c) { imm(c, 0); }, [](Ctx& c) { ARG(c, 8); },
       "\tAND\tQWORD PTR [rDI]+0,0|", ""},
      {"f(-1)", [](Ctx& c) { imm(c, -1); }, [](Ctx& c) { ARG(c, 8); },
       "\tOR\tQWORD PTR [rDI]+0,-1|", ""},
      {"f(0) with RAX known to be 0", [](Ctx& c) { rax_holds(c, 0); imm(c, 0); },
       [](Ctx& c) { ARG(c, 8); }, "\tMOV\tRAX,RAX|\tMOV\tQWORD PTR [rDI]+0,RAX|", ""},
      {"f(7)", [](Ctx& c) { rax_var(c, 0, 8); imm(c, 7); }, [](Ctx& c) { ARG(c, 8); },
       "\tMOV\tRAX,7|\tMOV\tQWORD PTR [rDI]+0,RAX|", "",
       [](Ctx& c) {
         // The single constant went through RAX, so 7 is now known there and the variable recorded
         // before the call must be gone.
         EXPECT_NE(0, c.gen.raxknown);
         EXPECT_EQ(7, c.gen.raxvalue);
         EXPECT_EQ(-1, c.gen.raxvar_level);
       }},
      {"f(7, 3, 7, 3): two shared constants",
       [](Ctx& c) { imm(c, 7); imm(c, 3); imm(c, 7); imm(c, 3); },
       [](Ctx& c) { ARG(c, 32); },
       "\tMOV\tEAX,3|\tMOV\tQWORD PTR [rDI]+24,RAX|\tMOV\tQWORD PTR [rDI]+8,RAX|"
       "\tMOV\tAL,7|\tMOV\tQWORD PTR [rDI]+16,RAX|\tMOV\tQWORD PTR [rDI]+0,RAX|",
       ""},
      {"f(x + 1, 3): computed value first", [](Ctx& c) { reg(c); imm(c, 3); },
       [](Ctx& c) { ARG(c, 16); },
       "\tMOV\tQWORD PTR [rDI]+0,RAX|\tMOV\tRAX,3|\tMOV\tQWORD PTR [rDI]+8,RAX|", ""},
      {"pushed arguments pop into their slots", [](Ctx& c) { stk(c); stk(c); reg(c); },
       [](Ctx& c) { ARG(c, 24); },
       "\tMOV\tQWORD PTR [rDI]+16,RAX|\tPOP\tQWORD PTR [rDI]+8|\tPOP\tQWORD PTR [rDI]+0|", ""},
      {"label addresses", [](Ctx& c) { label_imm(c, 4); label_imm(c, 4); label_imm(c, 9); },
       [](Ctx& c) { ARG(c, 24); },
       "\tMOV\tRAX,OFFSET L9|\tMOV\tQWORD PTR [rDI]+16,RAX|"
       "\tMOV\teAX,OFFSET L4|\tMOV\tQWORD PTR [rDI]+8,RAX|\tMOV\tQWORD PTR [rDI]+0,RAX|",
       "",
       [](Ctx& c) { EXPECT_EQ(0, c.gen.raxknown); }},
      {"arguments of a procedure below the call's own stay", [](Ctx& c) { stk(c); imm(c, 9); },
       [](Ctx& c) { ARG(c, 8); }, "\tMOV\tRAX,9|\tMOV\tQWORD PTR [rDI]+0,RAX|", "STK"},
      {"no arguments", [](Ctx& c) { stk(c); }, [](Ctx& c) { ARG(c, 0); }, "", "STK"},
  });
}

// One real among the arguments switches ARG to storing from the last argument to the first without
// sharing loads. The order matters because FSTP and POP each take the top of their own stack,
// which belongs to the most recently pushed argument. Other values pass through RCX; 5 can be
// stored as an immediate, but 3000000000 does not fit in a signed 32-bit one.
TEST(Call, ArgumentsWithARealAreStoredOneByOne) {
  expect_cases({
      {"real, variable, constant, wide constant",
       [](Ctx& c) { flt(c); var(c, 0, 8); imm(c, 5); imm(c, 3000000000); },
       [](Ctx& c) { ARG(c, 32); },
       "\tMOV\tRCX,3000000000|\tMOV\tQWORD PTR [rDI]+24,RCX|"
       "\tMOV\tQWORD PTR [rDI]+16,5|"
       "\tMOV\tRCX,QWORD PTR [rSI]+8|\tMOV\tQWORD PTR [rDI]+8,RCX|"
       "\tFSTP\tQWORD PTR [rDI]+0|",
       ""},
      {"pushed, computed and two reals", [](Ctx& c) { flt(c); stk(c); reg(c); flt(c); },
       [](Ctx& c) { ARG(c, 32); },
       "\tFSTP\tQWORD PTR [rDI]+24|\tMOV\tQWORD PTR [rDI]+16,RAX|\tPOP\tQWORD PTR [rDI]+8|"
       "\tFSTP\tQWORD PTR [rDI]+0|",
       ""},
      {"label address", [](Ctx& c) { flt(c); label_imm(c, 6); }, [](Ctx& c) { ARG(c, 16); },
       "\tMOV\tRCX,OFFSET L6|\tMOV\tQWORD PTR [rDI]+8,RCX|\tFSTP\tQWORD PTR [rDI]+0|", ""},
  });
}

// The x87 stack has eight registers, so eight real arguments are the most that can be waiting at
// once. The ninth is reported, yet ARG still consumes all nine entries, leaving the operand stack
// consistent for the code that follows.
TEST(Call, NinthRealArgumentIsError1) {
  for (int reals : {8, 9}) {
    auto c = kobtest::fresh_ctx();
    for (int i = 0; i < reals; ++i) PPUSH(*c, FLT, 0, 0);
    kobtest::Captured got = kobtest::capture_all(*c, [&] { ARG(*c, 8 * reals); });
    EXPECT_EQ(reals == 9 ? 1 : 0, c->drv.error_count) << reals;
    EXPECT_EQ(reals == 9, got.console.find("***** ERROR NO. 1 *****") != std::string::npos);
    EXPECT_EQ("", stack_of(*c));
  }
}

// After the context, CML takes the intrinsic number, the type of the last argument, the kind of
// call, the value flag (-1 for a value, 0 for a statement) and the argument count. With kind 15
// the last argument is passed in RAX and a result comes back as REG; with kind 16 an integer last
// argument is pushed and a result is FLT. The optional final flag selects INTR12 over INTR12A.
TEST(Call, Intrinsics) {
  auto no_error = [](Ctx& c) { EXPECT_EQ(0, c.drv.error_count); };
  expect_cases({
      {"text output, zero-terminated strings", [](Ctx& c) { stk(c); label_imm(c, 5); },
       [](Ctx& c) { CML(c, 12, 1, 15, 0, 2); },
       "\tMOV\teAX,OFFSET L5|\tCALL\tINTR12A|", "", no_error},
      {"text output, high-bit strings",
       [](Ctx& c) { stk(c); label_imm(c, 5); },
       [](Ctx& c) { CML(c, 12, 1, 15, 0, 2, true); },
       "\tMOV\teAX,OFFSET L5|\tCALL\tINTR12|", "", no_error},
      {"function result in RAX", [](Ctx& c) { dirty_caches(c); var(c, 0, 24); },
       [](Ctx& c) { CML(c, 0, 1, 15, -1, 1); },
       "\tMOV\tRAX,QWORD PTR [rSI]+24|\tCALL\tINTR0|", "REG",
       [](Ctx& c) {
         caches_dropped(c);
         EXPECT_EQ(0, c.drv.error_count);
       }},
      {"no arguments", nullptr, [](Ctx& c) { CML(c, 18, 1, 15, -1, 0); },
       "\tCALL\tINTR18|", "REG", no_error},
      {"integer function of a real: the pushed integer comes back to RAX",
       [](Ctx& c) { flt(c); }, [](Ctx& c) { CML(c, 50, 0, 15, -1, 1); },
       "\tPOP\tRAX|\tCALL\tINTR50|", "REG", no_error},
      {"real function of a real", [](Ctx& c) { flt(c); },
       [](Ctx& c) { CML(c, 53, 0, 16, -1, 1); }, "\tCALL\tINTR53|", "FLT", no_error},
      {"real group, integer last argument pushed", [](Ctx& c) { imm(c, 3); },
       [](Ctx& c) { CML(c, 46, 1, 16, -1, 1); }, "\tPUSH\t3|\tCALL\tINTR46|", "FLT",
       no_error},
      {"real output: device pushed, real on the x87 stack", [](Ctx& c) { stk(c); flt(c); },
       [](Ctx& c) { CML(c, 48, 0, 16, 0, 2); }, "\tCALL\tINTR48|", "", no_error},
      {"two reals", [](Ctx& c) { flt(c); flt(c); },
       [](Ctx& c) { CML(c, 57, 0, 16, -1, 2); }, "\tCALL\tINTR57|", "FLT", no_error},
      {"numbers beyond the header", [](Ctx& c) { imm(c, 3); },
       [](Ctx& c) { CML(c, 105, 1, 15, -1, 1); }, "\tMOV\tEAX,3|\tCALL\tINTR105|", "REG",
       no_error},
      {"arguments below the call's own stay", [](Ctx& c) { stk(c); imm(c, 0); stk(c); imm(c, 7); },
       [](Ctx& c) { CML(c, 8, 1, 15, 0, 2); }, "\tMOV\tEAX,7|\tCALL\tINTR8|", "STK IMM(0,67)",
       no_error},
  });
}

// A mismatch is reported as a user error, not an internal one, and the call is written all the
// same. Intrinsic 9 serves for several rows: it is a statement with one argument, so a value flag
// of -1 or a count of 0 or 2 is refused.
TEST(Call, IntrinsicMismatchesAreError54) {
  struct Row {
    const char* name;
    std::function<void(Ctx&)> setup;
    // These follow CML's own parameter order, so a row reads like the call it makes.
    int64_t intrinsic, last_type, kind, want, count;
    const char* text;  // written before the report
  };
  const Row rows[] = {
      {"value intrinsic called as a statement", [](Ctx& c) { imm(c, -5); }, 0, 1, 15, 0, 1,
       "\tMOV\tRAX,-5|\tCALL\tINTR0|"},
      {"procedure intrinsic used for a value", [](Ctx& c) { imm(c, 0); }, 9, 1, 15, -1, 1,
       "\tXOR\teAX,eAX|\tCALL\tINTR9|"},
      {"too few arguments", nullptr, 9, 1, 15, 0, 0, "\tCALL\tINTR9|"},
      {"too many arguments", [](Ctx& c) { stk(c); imm(c, 1); }, 9, 1, 15, 0, 2,
       "\tMOV\tEAX,1|\tCALL\tINTR9|"},
      {"integer where a real is wanted", [](Ctx& c) { imm(c, 4); }, 53, 1, 16, -1, 1,
       "\tPUSH\t4|\tCALL\tINTR53|"},
      {"real where an integer is wanted", [](Ctx& c) { flt(c); }, 0, 0, 15, -1, 1,
       "\tPOP\tRAX|\tCALL\tINTR0|"},
      {"first of two arguments of the wrong type", [](Ctx& c) { flt(c); flt(c); }, 48, 0, 16,
       0, 2, "\tCALL\tINTR48|"},
      {"number outside the table", nullptr, 110, 1, 15, 0, 0, "\tCALL\tINTR110|"},
  };
  for (const Row& row : rows) {
    auto c = kobtest::fresh_ctx();
    // Rows that need no operands have a null setup, and calling an empty std::function would
    // throw.
    if (row.setup) row.setup(*c);
    kobtest::Captured got = kobtest::capture_all(
        *c, [&] { CML(*c, row.intrinsic, row.last_type, row.kind, row.want, row.count); });
    EXPECT_EQ(kobtest::visible(kobtest::lines(row.text)), kobtest::visible(got.text))
        << row.name;
    EXPECT_NE(std::string::npos, got.console.find("***** ERROR NO. 54 *****")) << row.name;
    EXPECT_NE(std::string::npos, got.console.find("ILLEGAL INTRINSIC CALL")) << row.name;
    EXPECT_GE(c->drv.error_count, 1) << row.name;
    EXPECT_EQ(std::string::npos, got.console.find("INTERNAL ERROR")) << row.name;
    // Even a refused call must consume its arguments and push one result exactly when a value was
    // asked for. The enclosing expression then finds the operand it expects, and one mistake does
    // not set off internal errors later.
    EXPECT_EQ(row.want ? 1 : 0, c->gen.pstkptr) << row.name;
  }
}

// CEXT passes integer arguments on the machine stack, the last one included, and an integer result
// is left there as STK, where CML would give REG. A real result is FLT, selected by real_form, and
// a procedure called with 0 leaves nothing.
TEST(Call, ExternalRoutines) {
  expect_cases({
      {"integer function: result on the machine stack",
       [](Ctx& c) { name_symbol(c, 2, "Ext_Sum"); stk(c); imm(c, 5); },
       [](Ctx& c) { CEXT(c, symbol_name(c, 2).text, 1, K_EXTERNAL, -1, 2); },
       "\tPUSH\t5|\tCALL\tExt_Sum|", "STK"},
      {"real function of a real",
       [](Ctx& c) { name_symbol(c, 2, "Ext_Sin"); dirty_caches(c); flt(c); },
       [](Ctx& c) { CEXT(c, symbol_name(c, 2).text, 0, real_form(K_EXTERNAL), -1, 1); },
       "\tCALL\tExt_Sin|", "FLT", caches_dropped},
      {"procedure without arguments", [](Ctx& c) { name_symbol(c, 0, "Beep"); },
       [](Ctx& c) { CEXT(c, symbol_name(c, 0).text, 1, K_EXTERNAL, 0, 0); }, "\tCALL\tBeep|", ""},
  });
}

}  // namespace
}  // namespace cgtext

namespace cgtext {
namespace {

using namespace kob;

// Every intrinsic is accepted by CML exactly as its signature says and
// refused with error 54 when the value flag or the argument count differs
// (the signatures themselves are checked against codes.kob by the
// standard-declarations tests).
TEST(Call, SignatureOfEveryIntrinsic) {
  for (int n = 0; n < kIntrinsicCount; ++n) {
    // The first character is '1' for a value, the second a digit with the argument count, and then
    // comes one letter per argument, 'r' for a real. A signature reading 12ir would thus be a
    // function of an integer and a real.
    const char* const sig = kSignature[n];
    const bool value = sig[0] == '1';
    const int count = sig[1] - '0';
    const bool real_call = std::string(sig + 2).find('r') != std::string::npos;
    const int64_t kind = real_call ? real_form(K_INTRINSIC) : K_INTRINSIC;
    // Pushes operands the way CML expects them: integers before the last are moved to the machine
    // stack, while the last stays an IMM for CML to place. Arguments beyond the signature are
    // integers, so the extra one in the third try has a defined type.
    auto push_args = [&](Ctx& c, int args) {
      for (int a = 0; a < args; ++a) {
        const char t = a < count ? sig[2 + a] : 'i';
        if (t == 'r') {
          flt(c);
        } else {
          imm(c, a);
          if (a + 1 < args) TOS2STACK(c);
        }
      }
    };
    // The argument letters start at index 2, so the last one is at 1 + count: with two arguments,
    // index 3. With no arguments that index would hold the count digit, hence the test of count
    // first.
    const int64_t last_type = count > 0 && sig[1 + count] == 'r' ? TY_REAL : TY_INT;
    struct Try {
      bool want;
      int args;
      bool ok;
    };
    // The second try changes only the value flag and the third only the count, so each refusal has
    // a single cause. For a function of two arguments these are a value with 2, a statement with 2
    // and a value with 3.
    const Try tries[] = {{value, count, true}, {!value, count, false}, {value, count + 1, false}};
    for (const Try& t : tries) {
      // error_count accumulates within a context, so each try needs a new one for the exact
      // comparison below.
      auto c = kobtest::fresh_ctx();
      (void)kobtest::capture(*c, [&] { push_args(*c, t.args); });
      kobtest::Captured got = kobtest::capture_all(*c, [&] {
        // With the extra argument the last operand is an integer whatever the signature says, so
        // the type passed has to be TY_INT in that case.
        CML(*c, n, t.args == count ? last_type : TY_INT, kind, truth(t.want), t.args);
      });
      // Exactly one error is required, which also catches a mismatch that is reported twice.
      EXPECT_EQ(t.ok ? 0 : 1, c->drv.error_count)
          << "intrinsic " << n << " want " << t.want << " args " << t.args;
      // The call must be written even when it is refused. The search matches a prefix, so for
      // number 12 both INTR12 and INTR12A satisfy it.
      EXPECT_NE(std::string::npos, got.text.find("\tCALL\tINTR" + std::to_string(n)))
          << "intrinsic " << n;
    }
  }
}

}  // namespace
}  // namespace cgtext
