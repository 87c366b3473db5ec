// Operations called with operand stacks that do not hold what they need
// (empty, or entries of the wrong kind): the compiler reports an internal
// error or a numbered error and carries on, never reading outside its tables.
#include "text_cases.h"

namespace cgtext {
namespace {

using namespace kob;

// The name is more than a failure label: RealWhereAnIntegerIsNeeded looks entries up by this exact
// text, so renaming an entry there means changing need_report too.
struct Op {
  const char* name;
  std::function<void(Ctx&)> run;
};

// Both table-driven tests run these entries with a context of their own for each run, so an entry
// may leave its context in any state. One test starts from an empty stack, the other from two FLT
// entries.
const Op kOps[] = {
    {"COMPARE EQ", [](Ctx& c) { COMPARE(c, OP_EQ); }},
    {"COMPARE FLT", [](Ctx& c) { COMPARE(c, OP_FLT); }},
    {"COMPARE with a bad number", [](Ctx& c) { COMPARE(c, 99); }},
    {"JPC", [](Ctx& c) { JPC(c, 1, 0); }},
    {"CJP", [](Ctx& c) { CJP(c, 1, -1); }},
    {"FOR", [](Ctx& c) { FOR(c, 0, 8, 1, STK, 0, 0); }},
    {"DRP", [](Ctx& c) { DRP(c, 3); }},
    {"DRP negative", [](Ctx& c) { DRP(c, -3); }},
    {"ARG", [](Ctx& c) { ARG(c, 24); }},
    {"RET at a level out of range", [](Ctx& c) { RET(c, 40); }},
    {"CML", [](Ctx& c) { CML(c, 11, 1, 15, 0, 2); }},
    {"CML with a negative number", [](Ctx& c) { CML(c, -1, 1, 15, 0, 0); }},
    {"CEXT", [](Ctx& c) { CEXT(c, "Ext", 1, K_EXTERNAL, -1, 3); }},
    {"CAL_EXTERN of a symbol out of range", [](Ctx& c) { CAL_EXTERN(c, symbol_name(c, 5000).text); }},
    {"FSTO", [](Ctx& c) { FSTO(c, 0, 8); }},
    {"FARITH", [](Ctx& c) { FARITH(c, OP_FADD); }},
    {"FARITH with a bad number", [](Ctx& c) { FARITH(c, OP_ADD); }},
    {"FIX", [](Ctx& c) { FIX(c); }},
    {"FLOAT", [](Ctx& c) { FLOAT(c); }},
    {"TRI", [](Ctx& c) { TRI(c); }},
    {"STT", [](Ctx& c) { STT(c); }},
    {"LSL", [](Ctx& c) { LSL(c); }},
    {"LSR", [](Ctx& c) { LSR(c); }},
    {"ASR", [](Ctx& c) { ASR(c); }},
    {"ABS", [](Ctx& c) { ABS(c); }},
    {"REM", [](Ctx& c) { REM(c); }},
    {"SWAP", [](Ctx& c) { SWAP(c); }},
    {"EXT", [](Ctx& c) { EXT(c); }},
    {"PIN", [](Ctx& c) { PIN(c); }},
    {"POUT", [](Ctx& c) { POUT(c); }},
    {"SQRT", [](Ctx& c) { SQRT(c); }},
    {"SQ", [](Ctx& c) { SQ(c); }},
};

TEST(Malformed, EmptyStackIsReportedNotFollowed) {
  for (const Op& op : kOps) {
    auto c = kobtest::fresh_ctx();
    kobtest::Captured got = kobtest::capture_all(*c, [&] { op.run(*c); });
    EXPECT_GE(c->gen.pstkptr, 0) << op.name;
    EXPECT_LE(c->gen.pstkptr, kMaxOperands) << op.name;
    // Operations that need operands say so; the others write their code.
    if (got.console.find("INTERNAL ERROR") != std::string::npos) {
      // The check runs one way: a printed internal error must also raise error_count, but an entry
      // that prints none still passes.
      EXPECT_GE(c->drv.error_count, 1) << op.name;
    }
  }
}

TEST(Malformed, RealWhereAnIntegerIsNeeded) {
  const char* const need_report[] = {"JPC", "CJP", "LSL", "ASR", "ABS", "SWAP", "EXT",
                                     "SQRT", "SQ", "POUT"};
  for (const char* name : need_report) {
    const Op* op = nullptr;
    // The names are compared as strings because comparing the two pointers would test addresses.
    // The loop does not stop at a match, so with duplicate names the last entry would win.
    for (const Op& o : kOps)
      if (std::string(o.name) == name) op = &o;
    // ASSERT ends the test here, before a misspelt name could lead to a null op being run below.
    ASSERT_NE(nullptr, op) << name;
    auto c = kobtest::fresh_ctx();
    // Two reals are pushed so that an operation on two operands finds both present but of the
    // wrong kind, instead of a stack that is too short.
    flt(*c);
    flt(*c);
    kobtest::Captured got = kobtest::capture_all(*c, [&] { op->run(*c); });
    EXPECT_NE(std::string::npos, got.console.find("INTERNAL ERROR - ")) << name;
    EXPECT_GE(c->drv.error_count, 1) << name;
  }
}

TEST(Malformed, FullStackIsReported) {
  // Results pushed onto a full operand stack are refused with an internal error.
  const Op pushers[] = {
      {"FLOD", [](Ctx& c) { FLOD(c, 0, 8); }},
      {"FIMM", [](Ctx& c) { FIMM(c, 'C', real_bits(0.0)); }},
      {"CML value", [](Ctx& c) { CML(c, 18, 1, 15, -1, 0); }},
      {"CEXT value", [](Ctx& c) { CEXT(c, "Ext", 1, K_EXTERNAL, -1, 0); }},
  };
  for (const Op& op : pushers) {
    auto c = kobtest::fresh_ctx();
    for (int i = 0; i < kMaxOperands; ++i) stk(*c);
    kobtest::Captured got = kobtest::capture_all(*c, [&] { op.run(*c); });
    // pstkptr counts the entries, so a refused push must leave it exactly at kMaxOperands; one
    // more would mean an entry stored past the limit.
    EXPECT_EQ(kMaxOperands, c->gen.pstkptr) << op.name;
    EXPECT_NE(std::string::npos, got.console.find("PPUSH OVERFLOW")) << op.name;
  }
}

}  // namespace
}  // namespace cgtext
