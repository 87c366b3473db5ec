// The text emitter: templates, operand texts, labels, loop alignment and the
// I2L comments.
#include <algorithm>

#include "text_cases.h"

namespace cgtext {
namespace {

using namespace kob;

// OPSTRING takes its operand value as an integer, so for kind 'R' the address of a register name
// travels in that integer. The text must outlive the call, which the string literals passed here
// do.
int64_t text(const char* s) { return static_cast<int64_t>(reinterpret_cast<intptr_t>(s)); }

TEST(Emit, TemplatesAndOperandTexts) {
  // The fourth character, '|' with its top bit set, still ends the line but also ends the
  // template, so X and Y must not appear in the output. The array is static so that the
  // captureless lambda below can use it.
  static const char kHighBitNop[] = {'\t', 'N', 'O', 'P', '|' | '\x80', 'X', 'Y', 0};
  // In the expected texts '|' stands for a line end, CR LF in the output, which is why "A\r\nB|"
  // is expected as "A|B|".
  expect_cases({
      {"two lines", [](Ctx& c) { EMIT(c, "\tPUSH\tRSI|\tMOV\tRSI,RDI|"); },
       "\tPUSH\tRSI|\tMOV\tRSI,RDI|"},
      {"real line ends pass through", [](Ctx& c) { EMIT(c, "A\r\nB|"); }, "A|B|"},
      {"high-bit end mark stops the template", [](Ctx& c) { EMIT(c, kHighBitNop); }, "\tNOP|"},
      {"register named before the operand clears RAXKNOWN",
       [](Ctx& c) {
         // RAX already holds 5, but '#' names RAX as the destination before '&' is reached. The
         // knowledge has to go at that point, or the operand would come out as RAX and the line as
         // MOV RAX,RAX.
         rax_holds(c, 5);
         OPSTRING(c, "\tMOV\t#,&|", 'I', 5, 'C', 'A');
         EXPECT_FALSE(c.gen.raxknown);
       },
       "\tMOV\tRAX,5|"},
      {"known immediate written as RAX",
       [](Ctx& c) {
         rax_holds(c, 5);
         OPSTRING(c, "\tADD\tRAX,&|", 'I', 5, 'C', 0);
       },
       "\tADD\tRAX,RAX|"},
      {"other immediate in decimal",
       [](Ctx& c) {
         // The value differs from the 5 held in RAX, so the register cannot stand in for it.
         rax_holds(c, 5);
         OPSTRING(c, "\tADD\tRAX,&|", 'I', -6, 'C', 0);
       },
       "\tADD\tRAX,-6|"},
      {"most negative immediate", [](Ctx& c) { OPSTRING(c, "\tMOV\tRCX,&|", 'I', INT64_MIN, 'C', 0); },
       "\tMOV\tRCX,-9223372036854775808|"},
      {"label address", [](Ctx& c) { OPSTRING(c, "\tPUSH\t&|", 'I', 17, 'L', 0); },
       "\tPUSH\tOFFSET L17|"},
      {"label address even when RAX holds the number",
       [](Ctx& c) {
         // The number in RAX equals the label number, but 'L' asks for the address of L17, which
         // has nothing to do with the value 17. The shortcut for known immediates must therefore
         // apply to constants only.
         rax_holds(c, 17);
         OPSTRING(c, "\tPUSH\t&|", 'I', 17, 'L', 0);
       },
       "\tPUSH\tOFFSET L17|"},
      {"register text operand", [](Ctx& c) { OPSTRING(c, "\tADD\tRAX,&|", 'R', text("RCX"), 0, 0); },
       "\tADD\tRAX,RCX|"},
      {"no operand", [](Ctx& c) { OPSTRING(c, "\tCQO|x&y|", 0, 0, 0, 0); }, "\tCQO|xy|"},
      {"main program, offset 120", [](Ctx& c) { OPSTRING(c, "\tPUSH\t&|", 'A', 0, 120, 0); },
       "\tPUSH\tQWORD PTR [rSI]+120|"},
      {"main program, offset 127", [](Ctx& c) { OPSTRING(c, "\tPUSH\t&|", 'A', 0, 127, 0); },
       "\tPUSH\tQWORD PTR [rSI]+127|"},
      {"main program, offset 128", [](Ctx& c) { OPSTRING(c, "\tPUSH\t&|", 'A', 0, 128, 0); },
       "\tPUSH\tQWORD PTR HEAPLO+128|"},
      {"frameless body in the main program",
       [](Ctx& c) {
         // Offset 8 would normally be reached as [rSI]+8 here. With frameless_body set, the
         // operand must go through HEAPLO even for such a small offset.
         c.ps.frameless_body = -1;
         OPSTRING(c, "\tPUSH\t&|", 'A', 0, 8, 0);
       },
       "\tPUSH\tQWORD PTR HEAPLO+8|"},
      {"variable cached in RAX", [](Ctx& c) {
         rax_var(c, 0, 8);
         OPSTRING(c, "\tPUSH\t&|", 'A', 0, 8, 0);
       },
       "\tPUSH\tRAX|"},
      {"variable cached in RDX wins over RAX", [](Ctx& c) {
         // Both registers are recorded as holding the same variable, so this fixes the order of
         // the lookup: RDX is tried first.
         rax_var(c, 0, 8);
         rdx_var(c, 0, 8);
         OPSTRING(c, "\tPUSH\t&|", 'A', 0, 8, 0);
       },
       "\tPUSH\tRDX|"},
      {"stale RDX reads memory and drops the cache", [](Ctx& c) {
         rdx_var(c, 0, 8);
         // The record says RDX holds the variable, but the stale mark says its value can no longer
         // be used. The operand comes from memory, and both the record (level back to -1) and the
         // mark are cleared.
         c.gen.rdxstale = -1;
         OPSTRING(c, "\tPUSH\t&|", 'A', 0, 8, 0);
         EXPECT_EQ(c.gen.rdxvar_level, -1);
         EXPECT_FALSE(c.gen.rdxstale);
       },
       "\tPUSH\tQWORD PTR [rSI]+8|"},
      {"registers", [](Ctx& c) {
         // The letters are not always the initial of the register: 'S' is RSI, 'I' is RDI and 'P'
         // is RBP. The template has no line end, so the seven names run together on one line.
         for (int64_t r : {'B', 'C', 'D', 'S', 'I', 'P', 'A'}) OPSTRING(c, "#,", 0, 0, 0, r);
       },
       "RBX,RCX,RDX,RSI,RDI,RBP,RAX,"},
      {"naming RDX drops RDXVAR", [](Ctx& c) {
         rdx_var(c, 0, 8);
         // As with RAX above, the destination is named first, so the cached copy is dropped before
         // the operand is chosen. Otherwise the result would be MOV RDX,RDX.
         OPSTRING(c, "\tMOV\t#,&|", 'A', 0, 8, 'D');
         EXPECT_EQ(c.gen.rdxvar_level, -1);
       },
       "\tMOV\tRDX,QWORD PTR [rSI]+8|"},
  });
}

// The number after each list of cases is the level the code is generated for. Levels go up in
// steps of two here, and the base variable is half the level: level 4 loads BASE2, level 2 loads
// BASE1.
TEST(Emit, OperandBasesByLevel) {
  // Inside a procedure of level 2: its own variables through RSI, the main
  // program's through HEAPLO whatever the offset.
  expect_cases(
      {
          {"own level", [](Ctx& c) { OPSTRING(c, "\tPUSH\t&|", 'A', 2, 16, 0); },
           "\tPUSH\tQWORD PTR [rSI]+16|"},
          {"level 0 near offset", [](Ctx& c) { OPSTRING(c, "\tPUSH\t&|", 'A', 0, 8, 0); },
           "\tPUSH\tQWORD PTR HEAPLO+8|"},
      },
      2);
  // Inside level 6, a level-4 variable: one load of RBP until a label.
  expect_cases(
      {
          {"enclosing level, loaded once",
           [](Ctx& c) {
             OPSTRING(c, "\tPUSH\t&|", 'A', 4, 8, 0);
             // rbplevel is already 4 from the line before, so only the PUSH is written.
             OPSTRING(c, "\tPUSH\t&|", 'A', 4, 16, 0);
             EXPECT_EQ(c.gen.rbplevel, 4);
           },
           "\tMOV\tRBP,BASE2|\tPUSH\tQWORD PTR [rBP]+8|\tPUSH\tQWORD PTR [rBP]+16|"},
          {"another level reloads",
           [](Ctx& c) {
             OPSTRING(c, "\tPUSH\t&|", 'A', 4, 8, 0);
             // This replaces BASE2 in RBP with BASE1, and RBP remembers a single level, so the
             // third operand has to load BASE2 again.
             OPSTRING(c, "\tPUSH\t&|", 'A', 2, 8, 0);
             OPSTRING(c, "\tPUSH\t&|", 'A', 4, 8, 0);
           },
           "\tMOV\tRBP,BASE2|\tPUSH\tQWORD PTR [rBP]+8|\tMOV\tRBP,BASE1|\tPUSH\tQWORD PTR "
           "[rBP]+8|\tMOV\tRBP,BASE2|\tPUSH\tQWORD PTR [rBP]+8|"},
          {"a label forgets RBP",
           [](Ctx& c) {
             OPSTRING(c, "\tPUSH\t&|", 'A', 4, 8, 0);
             // A jump may reach the label with another value in RBP, so the load before it proves
             // nothing for the code after it.
             DEFLABEL(c, 3);
             OPSTRING(c, "\tPUSH\t&|", 'A', 4, 8, 0);
           },
           "\tMOV\tRBP,BASE2|\tPUSH\tQWORD PTR [rBP]+8||L3:\tMOV\tRBP,BASE2|\tPUSH\tQWORD PTR "
           "[rBP]+8|"},
          {"a cached variable needs no RBP",
           [](Ctx& c) {
             // The operand is just RAX, so the cache must be looked at before any load of RBP is
             // written.
             rax_var(c, 4, 8);
             OPSTRING(c, "\tPUSH\t&|", 'A', 4, 8, 0);
           },
           "\tPUSH\tRAX|"},
          {"RAX named first: the cached variable is read through RBP",
           [](Ctx& c) {
             // The load of RBP needs a line of its own ahead of the MOV, so it is decided before
             // the template is written. That decision must foresee that '#' will drop the copy in
             // RAX; if it took the variable as cached, the operand would use an RBP that was never
             // loaded.
             rax_var(c, 4, 8);
             OPSTRING(c, "\tMOV\t#,&|", 'A', 4, 8, 'A');
           },
           "\tMOV\tRBP,BASE2|\tMOV\tRAX,QWORD PTR [rBP]+8|"},
          {"stale RDX variable of an enclosing level loads RBP",
           [](Ctx& c) {
             rdx_var(c, 4, 8);
             // A stale copy must count as no copy when the load of RBP is decided, not only when
             // the operand is written.
             c.gen.rdxstale = -1;
             OPSTRING(c, "\tPUSH\t&|", 'A', 4, 8, 0);
           },
           "\tMOV\tRBP,BASE2|\tPUSH\tQWORD PTR [rBP]+8|"},
      },
      6);
}

// Each kind of text meets the end of the buffer it is written into at every
// position in turn: on the file the emitter writes into the device's own
// buffer, on the console into one of its own, and both hold 4096 bytes.  A
// run of filler in the template moves the text along; what follows the
// filler must be what the same call writes without it.
TEST(Emit, TextAcrossTheBufferEnd) {
  using Piece = std::function<void(Ctx&, const std::string&)>;
  // Each piece puts the filler in front of its own template. The temporary string behind c_str()
  // lives until the end of the full expression, so it is still valid during the call.
  const std::vector<std::pair<const char*, Piece>> pieces = {
      {"memory operand",
       [](Ctx& c, const std::string& f) {
         // The large offset gives a long operand through HEAPLO, so there are many places where
         // the buffer can end inside it.
         OPSTRING(c, (f + "\tMOV\tRAX,&|").c_str(), 'A', 0, 1234567, 0);
       }},
      {"most negative number",
       [](Ctx& c, const std::string& f) { emit_line(c, (f + "\tSUB\tRSP,").c_str(), INT64_MIN); }},
      {"register and negative immediate",
       [](Ctx& c, const std::string& f) {
         OPSTRING(c, (f + "\tADD\t#,&|").c_str(), 'I', -42, 'C', 'C');
       }},
      {"label address",
       [](Ctx& c, const std::string& f) { OPSTRING(c, (f + "\tPUSH\t&|").c_str(), 'I', 17, 'L', 0); }},
      {"two lines", [](Ctx& c, const std::string& f) { EMIT(c, (f + "\tPUSH\tRSI|\tMOV\tRSI,RDI|").c_str()); }},
  };
  for (bool console : {false, true}) {
    for (const auto& [name, piece] : pieces) {
      auto ref = kobtest::fresh_ctx();
      if (console) ref->drv.out_dev = kConsole;
      // The reference comes from the emitter itself, with no filler. This test therefore proves
      // only that the position in the buffer makes no difference; the wording is checked by the
      // exact cases above.
      const kobtest::Captured plain = kobtest::capture_all(*ref, [&] { piece(*ref, ""); });
      const std::string expected = console ? plain.console : plain.text;
      // An empty capture would reduce the comparison below to the filler alone.
      ASSERT_GT(expected.size(), 5u) << name;
      // With 4056 characters of filler 40 bytes are left, enough for the longest piece, a 35-byte
      // memory operand line. With 4096 the filler fills the buffer exactly, and with 4097 it has
      // itself run over by one.
      for (int lead = 4096 - 40; lead <= 4096 + 1; ++lead) {
        auto c = kobtest::fresh_ctx();
        if (console) c->drv.out_dev = kConsole;
        // The filler must avoid '|', '&' and '#', which the template would act on.
        const std::string filler(static_cast<size_t>(lead), 'x');
        const kobtest::Captured got = kobtest::capture_all(*c, [&] { piece(*c, filler); });
        EXPECT_EQ(kobtest::visible(console ? got.console : got.text),
                  kobtest::visible(filler + expected))
            << name << (console ? " on the console" : " on the file") << ", filler " << lead;
      }
    }
  }
}

TEST(Emit, Labels) {
  auto c = kobtest::fresh_ctx();
  // Numbers start at 1 and rise by one. The cases below pass fixed label numbers and do not depend
  // on this counter.
  EXPECT_EQ(NEWLABEL(*c), 1);
  EXPECT_EQ(NEWLABEL(*c), 2);
  EXPECT_EQ(NEWLABEL(*c), 3);
  expect_cases({
      {"data label", [](Ctx& c) { EMITLABEL(c, 12); }, "|L12"},
      {"entry label", [](Ctx& c) { ENTRYLABEL(c, 3); }, "|L3:|"},
      {"statement label shares its line",
       [](Ctx& c) {
         // DEFLABEL leaves the line open after the colon, so the next instruction follows on it.
         // ENTRYLABEL closes its line.
         DEFLABEL(c, 4);
         EMIT(c, "\tRET|");
       },
       "|L4:\tRET|"},
      {"statement label under /D",
       [](Ctx& c) {
         // With opt_source set the label gets a line to itself.
         c.drv.opt_source = -1;
         DEFLABEL(c, 4);
         EMIT(c, "\tRET|");
       },
       "|L4:|\tRET|"},
      {"statement label writes the pending store first",
       [](Ctx& c) {
         // Kind 1 is a byte store: 65 goes to [rBX]+2. It belongs to the code before the label,
         // and written after it, every jump to L9 would carry it out as well.
         c.gen.postkind = 1;
         c.gen.postoff = 2;
         c.gen.postval = 65;
         DEFLABEL(c, 9);
         EXPECT_EQ(c.gen.postkind, 0);
       },
       "\tMOV\tBYTE PTR [rBX]+2,65||L9:"},
      {"entry label leaves the pending store alone",
       [](Ctx& c) {
         c.gen.postkind = 1;
         ENTRYLABEL(c, 9);
         EXPECT_EQ(c.gen.postkind, 1);
       },
       "|L9:|"},
  });
}

TEST(Emit, LabelsClearTheCaches) {
  for (bool entry : {false, true}) {
    auto c = kobtest::fresh_ctx();
    // Only the state left behind matters here, so the captured text is thrown away.
    kobtest::capture(*c, [&] {
      c->gen.lastop = OP_LDX;
      c->gen.rbplevel = 4;
      rax_holds(*c, 7);
      rax_var(*c, 0, 8);
      // The variable is at level 0, so a surviving record reads 0 and a dropped one -1.
      rdx_var(*c, 0, 16);
      if (entry) {
        ENTRYLABEL(*c, 1);
      } else {
        DEFLABEL(*c, 1);
      }
    });
    EXPECT_EQ(c->gen.lastop, -1);
    EXPECT_EQ(c->gen.rbplevel, -1);
    EXPECT_EQ(c->gen.raxvar_level, -1);
    EXPECT_FALSE(c->gen.raxknown);
    EXPECT_FALSE(c->gen.raxbyte);
    // The FOR control variable stays in RDX across statement labels only.
    EXPECT_EQ(c->gen.rdxvar_level, entry ? -1 : 0) << (entry ? "ENTRYLABEL" : "DEFLABEL");
  }
}

TEST(Emit, AlignLoop) {
  expect_cases({
      {"none", [](Ctx& c) { ALIGNLOOP(c); }, ""},
      {"/2",
       [](Ctx& c) {
         c.drv.loop_align = 1;
         ALIGNLOOP(c);
       },
       "\tEVEN|"},
      {"/3 and /4",
       [](Ctx& c) {
         // One setting, 2, serves both switches.
         c.drv.loop_align = 2;
         ALIGNLOOP(c);
       },
       "\tALIGN 4|"},
  });
}

TEST(I2LComment, AddExampleUnderI) {
  expect_cases({
      {"ADD with two variables and a constant",
       [](Ctx& c) {
         c.drv.opt_i2l = -1;
         var(c, 0, 16);
         var(c, 2, 8);
         // The stack is listed from the bottom up, with NOS and TOS marking the last two entries.
         // The final 67 is the character code of 'C', the mark of a plain constant; a label
         // carries 'L', shown as 76.
         imm(c, 1);
         I2LCOMMENT(c, OP_ADD);
       },
       "|; ==============================|"
       ";      ADD - 0 - 16|"
       "; NOS> ADD - 2 - 8|"
       "; TOS> IMM - 1 - 67|"
       "; ==============================|"
       "|"
       "; $0D - ADD|"},
      {"empty stack",
       [](Ctx& c) {
         c.drv.opt_i2l = -1;
         I2LCOMMENT(c, OP_RET);
       },
       "|; ==============================|; ==============================||; $06 - RET|"},
      {"every kind name, a label tag and a negative word",
       [](Ctx& c) {
         c.drv.opt_i2l = -1;
         reg(c);
         stk(c);
         flt(c);
         label_imm(c, 12);
         imm(c, -3);
         I2LCOMMENT(c, OP_EQ);
       },
       "|; ==============================|"
       ";      REG - 0 - 0|"
       ";      STK - 0 - 0|"
       ";      FLT - 0 - 0|"
       "; NOS> IMM - 12 - 76|"
       "; TOS> IMM - -3 - 67|"
       "; ==============================||; $12 - EQ|"},
      {"an unknown kind shows no name",
       [](Ctx& c) {
         c.drv.opt_i2l = -1;
         // DONE has no name in the listing, so its place stays empty and two blanks follow "TOS>".
         PPUSH(c, DONE, 5, 6);
         I2LCOMMENT(c, OP_ARG);
       },
       "|; ==============================|; TOS>  - 5 - 6|; ==============================||; "
       "$0A - ARG|"},
      {"a pushed constant keeps its words (STK - 0 - 67)",
       [](Ctx& c) {
         imm(c, 0);
         // The entry becomes STK, but its words 0 and 67 remain from the constant.
         TOS2STACK(c);
         c.drv.opt_i2l = -1;
         I2LCOMMENT(c, OP_DRP);
       },
       "\tPUSH\t0||; ==============================|; TOS> STK - 0 - 67|; "
       "==============================||; $28 - DRP|"},
      {"/I off writes nothing", [](Ctx& c) {
         var(c, 0, 8);
         I2LCOMMENT(c, OP_ADD);
       },
       ""},
  });
}

TEST(I2LComment, NamesAndDirectives) {
  struct Row {
    int64_t op;
    const char* line;
  };
  const Row rows[] = {
      {0, "; $00 - EXIT"},    {11, "; $0B - IMM"},    {34, "; $22 - LDI"},
      {41, "; $29 - CEXT"},   {42, "; $2A - FLOD"},   {60, "; $3C - MARK"},
      {70, "; $46 - LSHORT"}, {72, "; $48 - MKARRAY"}, {73, "; $49 - ABS"},
      {74, "; $4A - FABS"},   {78, "; $4E - PIN"},  {79, "; $4F - POUT"},    {85, "; $55 - SQ"},
      {251, "; $FB - TXT"},   {252, "; $FC - FLT"},   {253, "; $FD - INT"},
      {254, "; $FE - END"},   {255, "; $FF - NUL"},
  };
  for (const Row& row : rows) {
    auto c = kobtest::fresh_ctx();
    c->drv.opt_i2l = -1;
    std::string got = kobtest::capture(*c, [&] { I2LCOMMENT(*c, row.op); });
    std::string tail = std::string(row.line) + "\r\n";
    // Without this check the subtraction below would wrap around for a short text.
    ASSERT_GE(got.size(), tail.size());
    EXPECT_EQ(got.substr(got.size() - tail.size()), tail) << row.op;
  }
}

TEST(I2LComment, LastOpCounterAndPendingStore) {
  // The operations that never touch RBX leave a pending store in place.
  const int64_t keep[] = {1, 3, 10, 11, 13, 14, 15, 16, 17, 24, 25, 26, 27, 29, 33, 40, 60, 61, 62, 63};
  for (int64_t op = 0; op <= 85; ++op) {
    // The bookkeeping and the pending store must behave the same whether or not comments are
    // written.
    for (bool i2l : {false, true}) {
      auto c = kobtest::fresh_ctx();
      c->drv.opt_i2l = i2l ? -1 : 0;
      c->gen.op_counter = 41;
      c->gen.postkind = 1;
      c->gen.postoff = 0;
      c->gen.postval = 7;
      std::string got = kobtest::capture(*c, [&] { I2LCOMMENT(*c, op); });
      bool kept = std::find(std::begin(keep), std::end(keep), op) != std::end(keep);
      EXPECT_EQ(c->gen.lastop, op);
      EXPECT_EQ(c->gen.op_counter, 42);
      EXPECT_EQ(c->gen.postkind, kept ? 1 : 0) << "op " << op;
      std::string store = "\tMOV\tBYTE PTR [rBX]+0,7\r\n";
      // rfind with position 0 is a test for a prefix: the store has to come before the comment.
      EXPECT_EQ(got.rfind(store, 0) == 0, !kept) << "op " << op;
      if (!i2l) {
        EXPECT_EQ(got, kept ? "" : store) << "op " << op;
      }
    }
  }
}

// Directives go through the same bookkeeping, so a fresh counter moves from 0 to 1.
TEST(I2LComment, DirectivesCountAsOperations) {
  auto c = kobtest::fresh_ctx();
  kobtest::capture(*c, [&] { I2LCOMMENT(*c, DIR_TXT); });
  EXPECT_EQ(c->gen.op_counter, 1);
  EXPECT_EQ(c->gen.lastop, DIR_TXT);
}

}  // namespace
}  // namespace cgtext
