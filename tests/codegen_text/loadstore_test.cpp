// Loads, stores and addressing.  Main-program variables: i at 8, j at 16,
// the byte arrays s at 24 and t at 32, the word array w at 48.
#include "text_cases.h"

namespace cgtext {
namespace {

using namespace kob;

// These are offsets of 8-byte slots at level 0. The slots of s, t and w hold addresses, so an
// element access first loads the slot and then goes through the register that received it.
constexpr int64_t I = 8, J = 16, S = 24, T = 32, W = 48;

// A constant that fits a signed 32-bit immediate is stored straight to memory, unless RAX is known
// to hold it already. A wider one, or a label address, goes through RAX. Zero is made with XOR and
// then stored. Storing a variable into itself writes nothing.
TEST(LoadStore, ScalarStores) {
  expect_cases({
      {"x := 0",
       [](Ctx& c) {
         // After the store RAX and x hold the same value, so RAX is recorded as a copy of the
         // variable at level 0, offset 8.
         imm(c, 0);
         GENSTO(c, 0, I);
         EXPECT_EQ(c.gen.raxvar_level, 0);
         EXPECT_EQ(c.gen.raxvar_off, I);
         EXPECT_EQ(c.gen.pstkptr, 0);
       },
       "\tXOR\teAX,eAX|\tMOV\tQWORD PTR [rSI]+8,RAX|"},
      {"x := 5", [](Ctx& c) { imm(c, 5); GENSTO(c, 0, I); }, "\tMOV\tQWORD PTR [rSI]+8,5|"},
      {"x := -5 at level 0 far away", [](Ctx& c) { imm(c, -5); GENSTO(c, 0, 800); },
       "\tMOV\tQWORD PTR HEAPLO+800,-5|"},
      {"x := 5 with RAX known 5", [](Ctx& c) { rax_holds(c, 5); imm(c, 5); GENSTO(c, 0, I); },
       "\tMOV\tQWORD PTR [rSI]+8,RAX|"},
      {"x := x", [](Ctx& c) { var(c, 0, I); GENSTO(c, 0, I); }, ""},
      {"x := y",
       [](Ctx& c) {
         // Loading y replaces the 9, so the known value must be forgotten. The cache then names
         // the destination at offset 8, not y at 16 from which the value came.
         rax_holds(c, 9);
         var(c, 0, J);
         GENSTO(c, 0, I);
         EXPECT_EQ(c.gen.raxvar_off, I);
         EXPECT_FALSE(c.gen.raxknown);
       },
       "\tMOV\tRAX,QWORD PTR [rSI]+16|\tMOV\tQWORD PTR [rSI]+8,RAX|"},
      {"x := wide", [](Ctx& c) { imm(c, 4294967296); GENSTO(c, 0, I); },
       "\tMOV\tRAX,4294967296|\tMOV\tQWORD PTR [rSI]+8,RAX|"},
      {"x := label address", [](Ctx& c) { label_imm(c, 5); GENSTO(c, 0, I); },
       "\tMOV\teAX,OFFSET L5|\tMOV\tQWORD PTR [rSI]+8,RAX|"},
      {"x := REG keeps RAXKNOWN",
       [](Ctx& c) {
         // A store does not change RAX, so both facts hold afterwards: it still contains 300 and
         // it now equals x.
         rax_holds(c, 300);
         reg(c);
         GENSTO(c, 0, I);
         EXPECT_TRUE(c.gen.raxknown);
         EXPECT_EQ(c.gen.raxvar_off, I);
       },
       "\tMOV\tQWORD PTR [rSI]+8,RAX|"},
      {"x := pushed value", [](Ctx& c) { stk(c); GENSTO(c, 0, I); }, "\tPOP\tQWORD PTR [rSI]+8|"},
      {"storing the RAX variable from elsewhere drops the cache",
       [](Ctx& c) {
         // POP writes the new value to memory without passing through RAX. RAX keeps the old x,
         // and a later load must not use it.
         rax_var(c, 0, I);
         stk(c);
         GENSTO(c, 0, I);
         EXPECT_EQ(c.gen.raxvar_level, -1);
       },
       "\tPOP\tQWORD PTR [rSI]+8|"},
      {"storing the RDX variable drops the cache: memory gets the value",
       [](Ctx& c) {
         // The constant goes straight to memory, so the copy of x in RDX is out of date.
         rdx_var(c, 0, I);
         imm(c, 3);
         GENSTO(c, 0, I);
         EXPECT_EQ(c.gen.rdxvar_level, -1);
       },
       "\tMOV\tQWORD PTR [rSI]+8,3|"},
      {"a load after a store of RAX is the register",
       [](Ctx& c) {
         // The store makes RAX a copy of i, so loading i gives REG without any code. j is not
         // cached and is only noted as ADD(0,16), which also writes nothing.
         reg(c);
         GENSTO(c, 0, I);
         LOD(c, 0, I);
         EXPECT_EQ(stack_of(c), "REG");
         LOD(c, 0, J);
         EXPECT_EQ(stack_of(c), "REG ADD(0,16)");
       },
       "\tMOV\tQWORD PTR [rSI]+8,RAX|"},
  });
}

// The last argument, 6, is the current level, whose variables are reached through rSI. Other
// levels go through RBP, loaded from a BASE cell numbered half the level: BASE2 for level 4 and
// BASE1 for level 2.
TEST(LoadStore, UpLevelAccess) {
  // A procedure of level 6 using variables of level 4.
  expect_cases(
      {
          {"one RBP load for two uses",
           [](Ctx& c) {
             // The second load finds RBP already pointing at level 4, so BASE2 is read once for
             // both operands.
             LOD(c, 4, 8);
             LOD(c, 4, 16);
             ARITH(c, OP_ADD);
             GENSTO(c, 6, 8);
           },
           "\tMOV\tRBP,BASE2|\tMOV\tRAX,QWORD PTR [rBP]+8|\tADD\tRAX,QWORD PTR "
           "[rBP]+16|\tMOV\tQWORD PTR [rSI]+8,RAX|"},
          {"a label needs a new load",
           [](Ctx& c) {
             LOD(c, 4, 8);
             GENSTO(c, 6, 8);
             // Control can reach a label by a jump, with anything in RBP, so what was known about
             // RBP ends here and the next store loads BASE2 again.
             DEFLABEL(c, 2);
             imm(c, 1);
             GENSTO(c, 4, 8);
           },
           "\tMOV\tRBP,BASE2|\tMOV\tRAX,QWORD PTR [rBP]+8|\tMOV\tQWORD PTR [rSI]+8,RAX||L2:"
           "\tMOV\tRBP,BASE2|"
           "\tMOV\tQWORD PTR [rBP]+8,1|"},
          {"level 2 from level 6", [](Ctx& c) { imm(c, 0); GENSTO(c, 2, 24); },
           "\tXOR\teAX,eAX|\tMOV\tRBP,BASE1|\tMOV\tQWORD PTR [rBP]+24,RAX|"},
      },
      6);
}

// An address cannot be made from a cached value, so LEA is used even when RAX holds the variable.
// The result occupies RAX, which is why a REG entry already there is pushed first.
TEST(LoadStore, Adr) {
  expect_cases({
      {"address of a variable",
       [](Ctx& c) {
         ADR(c, 0, I);
         EXPECT_EQ(stack_of(c), "REG");
       },
       "\tLEA\tRAX,QWORD PTR [rSI]+8|"},
      {"a REG entry is pushed first", [](Ctx& c) { reg(c); ADR(c, 0, I); },
       "\tPUSH\tRAX|\tLEA\tRAX,QWORD PTR [rSI]+8|"},
      {"the variable held in RAX is still addressed in memory",
       [](Ctx& c) {
         // The copy in RDX is dropped as well: once the address is out, a store through it could
         // change the variable without the cache noticing.
         rax_var(c, 0, I);
         rdx_var(c, 0, I);
         ADR(c, 0, I);
         EXPECT_EQ(c.gen.rdxvar_level, -1);
       },
       "\tLEA\tRAX,QWORD PTR [rSI]+8|"},
  });
}

// MOV to AL changes only the low 8 bits, so a MOVZX normally follows to clear the rest of RAX.
// Base and index are simply added, so either one may be the operand that is already in a register.
TEST(LoadStore, ByteLoads) {
  expect_cases({
      {"s(3)", [](Ctx& c) { var(c, 0, S); imm(c, 3); LDX(c); },
       "\tMOV\tRBX,QWORD PTR [rSI]+24|\tMOV\tAL,[rBX]+3|\tMOVZX\tRAX,AL|"},
      {"base in RAX, constant index", [](Ctx& c) { reg(c); imm(c, 3); LDX(c); },
       "\tMOV\tAL,[rAX]+3|\tMOVZX\tRAX,AL|"},
      {"s(i)", [](Ctx& c) { var(c, 0, S); var(c, 0, I); LDX(c); },
       "\tMOV\tRBX,QWORD PTR [rSI]+8|\tADD\tRBX,QWORD PTR [rSI]+24|\tMOV\tAL,[rBX]|\tMOVZX\tRAX,AL|"},
      {"s(i) with i in RDX", [](Ctx& c) { rdx_var(c, 0, I); var(c, 0, S); var(c, 0, I); LDX(c); },
       "\tMOV\tRAX,QWORD PTR [rSI]+24|\tMOV\tAL,[rAX+rDX]|\tMOVZX\tRAX,AL|"},
      {"i(s) with i in RDX (base in RDX)",
       [](Ctx& c) { rdx_var(c, 0, I); var(c, 0, I); var(c, 0, S); LDX(c); },
       "\tMOV\tRAX,QWORD PTR [rSI]+24|\tMOV\tAL,[rAX+rDX]|\tMOVZX\tRAX,AL|"},
      {"s(i) with a stale RDX: read memory",
       [](Ctx& c) {
         rdx_var(c, 0, I);
         // A set rdxstale means RDX can no longer stand for the variable. The load takes i from
         // memory and then clears both the cache and the stale mark.
         c.gen.rdxstale = -1;
         var(c, 0, S);
         var(c, 0, I);
         LDX(c);
         EXPECT_EQ(c.gen.rdxvar_level, -1);
         EXPECT_FALSE(c.gen.rdxstale);
       },
       "\tMOV\tRBX,QWORD PTR [rSI]+8|\tADD\tRBX,QWORD PTR [rSI]+24|\tMOV\tAL,[rBX]|\tMOVZX\tRAX,AL|"},
      {"s(i+1): index in RAX", [](Ctx& c) { var(c, 0, S); reg(c); LDX(c); },
       "\tMOV\tRBX,QWORD PTR [rSI]+24|\tMOV\tAL,[rAX+rBX]|\tMOVZX\tRAX,AL|"},
      {"pushed base, pushed index", [](Ctx& c) { stk(c); stk(c); LDX(c); },
       "\tPOP\tRBX|\tPOP\tRCX|\tADD\tRBX,RCX|\tMOV\tAL,[rBX]|\tMOVZX\tRAX,AL|"},
      {"a REG below is pushed", [](Ctx& c) { reg(c); var(c, 0, S); imm(c, 0); LDX(c); },
       "\tPUSH\tRAX|\tMOV\tRBX,QWORD PTR [rSI]+24|\tMOV\tAL,[rBX]+0|\tMOVZX\tRAX,AL|"},
      {"index already a byte: no zero extension",
       [](Ctx& c) {
         // The index is between 0 and 255, so the upper bits of RAX are already zero and loading
         // AL keeps them so. No MOVZX is written, and lastop becomes -1 so that a following store
         // does not try to take one back.
         rax_holds_byte(c);
         var(c, 0, S);
         reg(c);
         LDX(c);
         EXPECT_EQ(c.gen.lastop, -1);
         EXPECT_TRUE(c.gen.raxbyte);
       },
       "\tMOV\tRBX,QWORD PTR [rSI]+24|\tMOV\tAL,[rAX+rBX]|"},
      {"the result",
       [](Ctx& c) {
         var(c, 0, S);
         imm(c, 1);
         LDX(c);
         EXPECT_EQ(stack_of(c), "REG");
         // This value tells the next store that the code just written ends in a MOVZX it may take
         // back.
         EXPECT_EQ(c.gen.lastop, OP_LDX);
         EXPECT_TRUE(c.gen.raxbyte);
         EXPECT_FALSE(c.gen.raxknown);
         EXPECT_EQ(c.gen.raxvar_level, -1);
       },
       "\tMOV\tRBX,QWORD PTR [rSI]+24|\tMOV\tAL,[rBX]+1|\tMOVZX\tRAX,AL|"},
  });
}

TEST(LoadStore, ByteStores) {
  expect_cases({
      {"t(i) := s(j): the MOVZX is taken back",
       [](Ctx& c) {
         // BYTEINDEX only marks the address as deferred and leaves base and index on the stack, so
         // GENSTX2 finds three entries: base, index and value. It needs only AL, so ORG $-4 moves
         // back over the 4-byte MOVZX RAX,AL and the store code overwrites it.
         var(c, 0, T);
         var(c, 0, I);
         BYTEINDEX(c);
         EXPECT_TRUE(c.gen.bytedefer);
         var(c, 0, S);
         var(c, 0, J);
         LDX(c);
         GENSTX2(c);
         EXPECT_EQ(c.gen.pstkptr, 0);
         // With the MOVZX gone, the upper bits of RAX are not known to be zero.
         EXPECT_FALSE(c.gen.raxbyte);
       },
       "\tMOV\tRBX,QWORD PTR [rSI]+16|\tADD\tRBX,QWORD PTR [rSI]+24|\tMOV\tAL,[rBX]|\tMOVZX\tRAX,AL|"
       "\tORG\t$-4|\tMOV\tRBX,QWORD PTR [rSI]+32|\tADD\tRBX,QWORD PTR [rSI]+8|\tMOV\t[rBX]+0,AL|"},
      {"t(2) := 65 is left pending",
       [](Ctx& c) {
         // Only the base is loaded, into RBX. The store itself waits in the post fields as kind 1,
         // a byte, with offset 2 and value 65.
         var(c, 0, T);
         imm(c, 2);
         BYTEINDEX(c);
         imm(c, 65);
         GENSTX2(c);
         EXPECT_EQ(c.gen.postkind, 1);
         EXPECT_EQ(c.gen.postoff, 2);
         EXPECT_EQ(c.gen.postval, 65);
       },
       "\tMOV\tRBX,QWORD PTR [rSI]+32|"},
      {"the pending byte store survives the no-flush operations",
       [](Ctx& c) {
         var(c, 0, T);
         imm(c, 2);
         BYTEINDEX(c);
         // 321 is 256 + 65, so the byte finally written is 65.
         imm(c, 321);
         GENSTX2(c);
         LOD(c, 0, I);
         IMMOP(c, 'C', 3);
         ARITH(c, OP_ADD);
         GENSTO(c, 0, J);
         // Adding to i and storing into j uses RAX and leaves RBX alone, so the byte store can
         // still wait. The load from s needs RBX for its own base, and the byte must be written
         // before RBX is replaced.
         EXPECT_EQ(c.gen.postkind, 1);
         LOD(c, 0, S);
         IMMOP(c, 'C', 0);
         LDX(c);
       },
       "\tMOV\tRBX,QWORD PTR [rSI]+32|\tMOV\tRAX,QWORD PTR [rSI]+8|\tADD\tRAX,3|\tMOV\tQWORD PTR "
       "[rSI]+16,RAX|\tMOV\tBYTE PTR [rBX]+2,65|\tMOV\tRBX,QWORD PTR [rSI]+24|\tMOV\tAL,[rBX]+0|"
       "\tMOVZX\tRAX,AL|"},
      {"t(i) := x: value loaded into AL",
       [](Ctx& c) {
         // The address is finished in RBX before RAX is loaded with the value, so the two do not
         // compete for a register. The whole quadword is loaded but only AL is stored.
         var(c, 0, T);
         var(c, 0, I);
         BYTEINDEX(c);
         var(c, 0, J);
         GENSTX2(c);
       },
       "\tMOV\tRBX,QWORD PTR [rSI]+32|\tADD\tRBX,QWORD PTR [rSI]+8|\tMOV\tRAX,QWORD PTR "
       "[rSI]+16|\tMOV\t[rBX]+0,AL|"},
      {"t(3) := x",
       [](Ctx& c) {
         // A constant index needs no ADD: the 3 becomes the displacement of the store.
         var(c, 0, T);
         imm(c, 3);
         BYTEINDEX(c);
         var(c, 0, J);
         GENSTX2(c);
       },
       "\tMOV\tRBX,QWORD PTR [rSI]+32|\tMOV\tRAX,QWORD PTR [rSI]+16|\tMOV\t[rBX]+3,AL|"},
      {"t(i+1) := x: index in RAX", [](Ctx& c) { var(c, 0, T); reg(c); var(c, 0, J); GENSTX2(c); },
       "\tMOV\tRBX,QWORD PTR [rSI]+32|\tADD\tRBX,RAX|\tMOV\tRAX,QWORD PTR [rSI]+16|\tMOV\t[rBX]+0,AL|"},
      {"t(pushed) := REG", [](Ctx& c) { var(c, 0, T); stk(c); reg(c); GENSTX2(c); },
       "\tMOV\tRBX,QWORD PTR [rSI]+32|\tPOP\tRCX|\tADD\tRBX,RCX|\tMOV\t[rBX]+0,AL|"},
      {"t(pushed) := pushed: the value comes off first",
       [](Ctx& c) { var(c, 0, T); stk(c); stk(c); GENSTX2(c); },
       "\tPOP\tRAX|\tMOV\tRBX,QWORD PTR [rSI]+32|\tPOP\tRCX|\tADD\tRBX,RCX|\tMOV\t[rBX]+0,AL|"},
      {"a second byte store writes the first",
       [](Ctx& c) {
         // Both stores use RBX, so the first must be written before the second loads its base. The
         // second is still pending when the row ends, so its MOV is not in the expected text.
         var(c, 0, T);
         imm(c, 1);
         imm(c, 7);
         GENSTX2(c);
         var(c, 0, T);
         imm(c, 2);
         imm(c, 8);
         GENSTX2(c);
       },
       "\tMOV\tRBX,QWORD PTR [rSI]+32|\tMOV\tBYTE PTR [rBX]+1,7|\tMOV\tRBX,QWORD PTR [rSI]+32|"},
      {"BYTEINDEX of an address in RAX adds",
       [](Ctx& c) {
         // An address already in RAX is not deferred. The index is added at once and a single REG
         // entry remains.
         reg(c);
         var(c, 0, I);
         BYTEINDEX(c);
         EXPECT_FALSE(c.gen.bytedefer);
         EXPECT_EQ(stack_of(c), "REG");
       },
       "\tADD\tRAX,QWORD PTR [rSI]+8|"},
  });
}

TEST(LoadStore, DeferredByteIndexIsNoOperation) {
  auto c = kobtest::fresh_ctx();
  // With the operation listing on, a counted operation would add a line to the text, so the empty
  // output shows that deferring lists nothing.
  c->drv.opt_i2l = -1;
  // Set beforehand so that the check below can tell an untouched lastop from one that BYTEINDEX
  // changed.
  c->gen.lastop = OP_LOD;
  std::string got = kobtest::capture(*c, [&] {
    var(*c, 0, T);
    var(*c, 0, I);
    BYTEINDEX(*c);
  });
  EXPECT_EQ(got, "");
  EXPECT_EQ(c->gen.op_counter, 0);
  EXPECT_EQ(c->gen.lastop, OP_LOD);
  EXPECT_TRUE(c->gen.bytedefer);
  EXPECT_EQ(stack_of(*c), "ADD(0,32) ADD(0,8)");
}

// STX takes two entries, a finished address and a value, where GENSTX2 takes base, index and
// value. Only the low byte of a constant is stored, so -1 becomes 255. When the address is in RAX
// the value goes through RBX and is stored from BL.
TEST(LoadStore, ByteStoresAddressForm) {
  expect_cases({
      {"constant value", [](Ctx& c) { reg(c); imm(c, 65); STX(c); },
       "\tMOV\tRBX,RAX|\tMOV\tBYTE PTR [rBX],65|"},
      {"constant value, low byte only", [](Ctx& c) { var(c, 0, I); imm(c, -1); STX(c); },
       "\tMOV\tRBX,QWORD PTR [rSI]+8|\tMOV\tBYTE PTR [rBX],255|"},
      {"address in RAX", [](Ctx& c) { reg(c); var(c, 0, J); STX(c); },
       "\tMOV\tRBX,QWORD PTR [rSI]+16|\tMOV\t[rAX],BL|"},
      {"pushed address, value in RAX", [](Ctx& c) { stk(c); reg(c); STX(c); },
       "\tPOP\tRBX|\tMOV\t[rBX],AL|"},
      {"after a byte load",
       [](Ctx& c) {
         var(c, 0, I);
         // The address is put on the machine stack first because the byte load that follows uses
         // both RBX and RAX. STX pops it into RBX after taking back the MOVZX.
         TOS2STACK(c);
         var(c, 0, S);
         imm(c, 4);
         LDX(c);
         STX(c);
         EXPECT_EQ(c.gen.pstkptr, 0);
       },
       "\tPUSH\tQWORD PTR [rSI]+8|\tMOV\tRBX,QWORD PTR [rSI]+24|\tMOV\tAL,[rBX]+4|\tMOVZX\tRAX,AL|"
       "\tORG\t$-4|\tPOP\tRBX|\tMOV\t[rBX],AL|"},
      {"after a port input",
       [](Ctx& c) {
         stk(c);
         reg(c);
         // Makes STX believe that a port input was the last operation. Such code is also taken
         // back by 4 bytes, just like the end of a byte load.
         c.gen.lastop = OP_PIN;
         STX(c);
       },
       "\tORG\t$-4|\tPOP\tRBX|\tMOV\t[rBX],AL|"},
      {"an LDX without its MOVZX is not taken back",
       [](Ctx& c) {
         // LDX writes no MOVZX here because RAX is marked as a byte. Moving back 4 bytes would
         // overwrite the load itself, so no ORG may appear.
         stk(c);
         var(c, 0, S);
         reg(c);
         rax_holds_byte(c);
         LDX(c);
         STX(c);
       },
       "\tMOV\tRBX,QWORD PTR [rSI]+24|\tMOV\tAL,[rAX+rBX]|\tPOP\tRBX|\tMOV\t[rBX],AL|"},
  });
}

// Elements are 8 bytes wide. DBA forms the address base + 8 * index, DBX loads from it and STD
// stores through it. Constant parts fold: index 2 adds 16, and base 1000 with index 3 gives 1024.
// Index 2^28 scales to 2147483648, too large for an ADD immediate, so it is loaded first and the
// base is added from memory.
TEST(LoadStore, WordElements) {
  expect_cases({
      {"w(i) := 7",
       [](Ctx& c) {
         var(c, 0, W);
         var(c, 0, I);
         DBA(c);
         imm(c, 7);
         STD(c);
         // Kind 2 is a pending quadword store through RBX. The label forces it out, since code
         // after the label can also be reached by a jump that never formed this address.
         EXPECT_EQ(c.gen.postkind, 2);
         DEFLABEL(c, 1);
       },
       "\tMOV\tRAX,QWORD PTR [rSI]+8|\tSHL\tRAX,3|\tADD\tRAX,QWORD PTR [rSI]+48|\tMOV\tRBX,RAX|"
       "\tMOV\tQWORD PTR [rBX],7||L1:"},
      {"w(w) := 1 with RAX holding w",
       [](Ctx& c) {
         // Base and index are the same value in RAX. It is copied to RBX, and the copy is scaled
         // by 8 while RAX keeps the base. The store of 1 stays pending, so the expected text ends
         // with the copy of the address to RBX.
         var(c, 0, W);
         TOS2RAX(c);
         reg(c);
         DBA(c);
         imm(c, 1);
         STD(c);
       },
       "\tMOV\tRAX,QWORD PTR [rSI]+48|\tMOV\tRBX,RAX|\tSHL\tRBX,3|\tADD\tRAX,RBX|\tMOV\tRBX,RAX|"},
      {"w(2): constant index", [](Ctx& c) { var(c, 0, W); imm(c, 2); DBA(c); },
       "\tMOV\tRAX,QWORD PTR [rSI]+48|\tADD\tRAX,16|"},
      {"w(0): nothing to add",
       [](Ctx& c) {
         // Index 0 leaves the base on the stack as it was, without loading it. The known value of
         // RAX is dropped all the same.
         rax_holds(c, 1);
         var(c, 0, W);
         imm(c, 0);
         DBA(c);
         EXPECT_EQ(stack_of(c), "ADD(0,48)");
         EXPECT_FALSE(c.gen.raxknown);
       },
       ""},
      {"constant base and index fold", [](Ctx& c) { imm(c, 1000); imm(c, 3); DBA(c); EXPECT_EQ(stack_of(c), "IMM(1024,67)"); },
       ""},
      {"base in RAX, index variable", [](Ctx& c) { reg(c); var(c, 0, I); DBA(c); },
       "\tMOV\tRBX,QWORD PTR [rSI]+8|\tSHL\tRBX,3|\tADD\tRAX,RBX|"},
      {"pushed base, index in RAX", [](Ctx& c) { stk(c); reg(c); DBA(c); },
       "\tSHL\tRAX,3|\tPOP\tRCX|\tADD\tRAX,RCX|"},
      {"wide scaled index", [](Ctx& c) { var(c, 0, W); imm(c, 1 << 28); DBA(c); },
       "\tMOV\tEAX,2147483648|\tADD\tRAX,QWORD PTR [rSI]+48|"},
      {"w(3)", [](Ctx& c) { var(c, 0, W); imm(c, 3); DBX(c); },
       "\tMOV\tRBX,QWORD PTR [rSI]+48|\tMOV\tRAX,[rBX]+24|"},
      {"w(3), base in RAX", [](Ctx& c) { reg(c); imm(c, 3); DBX(c); }, "\tMOV\tRAX,[rAX]+24|"},
      {"w(i)", [](Ctx& c) { var(c, 0, W); var(c, 0, I); DBX(c); },
       "\tMOV\tRBX,QWORD PTR [rSI]+8|\tMOV\tRAX,QWORD PTR [rSI]+48|\tMOV\tRAX,[rAX+rBX*8]|"},
      {"w(index in RAX)", [](Ctx& c) { var(c, 0, W); reg(c); DBX(c); },
       "\tMOV\tRBX,QWORD PTR [rSI]+48|\tMOV\tRAX,[rBX+rAX*8]|"},
      {"w(w) with RAX holding w", [](Ctx& c) { reg(c); reg(c); DBX(c); },
       "\tMOV\tRBX,RAX|\tMOV\tRAX,[rBX+rAX*8]|"},
      {"byte scale has no factor", [](Ctx& c) { var(c, 0, S); var(c, 0, I); INDEXLOAD(c, 0); },
       "\tMOV\tRBX,QWORD PTR [rSI]+8|\tMOV\tRAX,QWORD PTR [rSI]+24|\tMOV\tRAX,[rAX+rBX]|"},
      {"STD of a value in RAX, address pushed", [](Ctx& c) { stk(c); reg(c); STD(c); },
       "\tPOP\tRBX|\tMOV\t[rBX],RAX|"},
      {"STD of a variable, address in RAX", [](Ctx& c) { reg(c); var(c, 0, I); STD(c); },
       "\tMOV\tRBX,RAX|\tMOV\tRAX,QWORD PTR [rSI]+8|\tMOV\t[rBX],RAX|"},
  });
}

// A constant index whose displacement does not fit in 32 bits is added
// through a register instead.
TEST(LoadStore, FarConstantIndices) {
  // Displacements are signed 32-bit numbers, and a word index is checked after scaling by 8.
  // 268435455 * 8 = 2147483640 fits, while one index more gives 2147483648 and does not. At the
  // other end -268435456 * 8 = -2147483648 just fits, and one index less goes through RBX.
  expect_cases({
      {"byte load", [](Ctx& c) { var(c, 0, S); imm(c, 2147483648); LDX(c); },
       "\tMOV\tRBX,2147483648|\tADD\tRBX,QWORD PTR [rSI]+24|\tMOV\tAL,[rBX]|\tMOVZX\tRAX,AL|"},
      {"byte load, largest displacement", [](Ctx& c) { var(c, 0, S); imm(c, 2147483647); LDX(c); },
       "\tMOV\tRBX,QWORD PTR [rSI]+24|\tMOV\tAL,[rBX]+2147483647|\tMOVZX\tRAX,AL|"},
      {"word load", [](Ctx& c) { var(c, 0, W); imm(c, 268435456); DBX(c); },
       "\tMOV\tRBX,268435456|\tMOV\tRAX,QWORD PTR [rSI]+48|\tMOV\tRAX,[rAX+rBX*8]|"},
      {"word load, largest displacement", [](Ctx& c) { var(c, 0, W); imm(c, 268435455); DBX(c); },
       "\tMOV\tRBX,QWORD PTR [rSI]+48|\tMOV\tRAX,[rBX]+2147483640|"},
      {"word load, lowest displacement", [](Ctx& c) { var(c, 0, W); imm(c, -268435456); DBX(c); },
       "\tMOV\tRBX,QWORD PTR [rSI]+48|\tMOV\tRAX,[rBX]+-2147483648|"},
      {"word load below it", [](Ctx& c) { var(c, 0, W); imm(c, -268435457); DBX(c); },
       "\tMOV\tRBX,-268435457|\tMOV\tRAX,QWORD PTR [rSI]+48|\tMOV\tRAX,[rAX+rBX*8]|"},
      {"byte store",
       [](Ctx& c) {
         var(c, 0, T);
         // 2^32 cannot be a displacement, so it is loaded into RCX and added to the base in RBX.
         // That leaves the pending store with offset 0.
         imm(c, 4294967296);
         imm(c, 1);
         GENSTX2(c);
         EXPECT_EQ(c.gen.postoff, 0);
         // Writes out the pending store so that its text is part of the comparison.
         POSTGEN(c);
       },
       "\tMOV\tRBX,QWORD PTR [rSI]+32|\tMOV\tRCX,4294967296|\tADD\tRBX,RCX|\tMOV\tBYTE PTR "
       "[rBX]+0,1|"},
  });
}

// Most rows fill the post fields by hand to test POSTGEN alone. Kind 1 is a byte at RBX plus an
// offset and kind 2 is a quadword at RBX itself.
TEST(LoadStore, PendingStores) {
  expect_cases({
      {"wide quadword",
       [](Ctx& c) {
         c.gen.postkind = 2;
         // x86-64 cannot store a 64-bit immediate to memory, so a wide value goes through RCX,
         // which leaves RAX and its caches undisturbed.
         c.gen.postval = 4294967296;
         POSTGEN(c);
       },
       "\tMOV\tRCX,4294967296|\tMOV\tQWORD PTR [rBX],RCX|"},
      {"quadword held in RAX",
       [](Ctx& c) {
         // RAX is known to hold the very value that is pending, so the store uses the register
         // instead of an immediate.
         rax_holds(c, -9);
         c.gen.postkind = 2;
         c.gen.postval = -9;
         POSTGEN(c);
       },
       "\tMOV\tQWORD PTR [rBX],RAX|"},
      {"negative narrow quadword",
       [](Ctx& c) {
         c.gen.postkind = 2;
         // This is the lowest value a sign-extended 32-bit immediate can give, so no register is
         // needed.
         c.gen.postval = -2147483648;
         POSTGEN(c);
         // Kind 0 means nothing is pending, which keeps a second POSTGEN from writing the same
         // store again.
         EXPECT_EQ(c.gen.postkind, 0);
       },
       "\tMOV\tQWORD PTR [rBX],-2147483648|"},
      {"byte, negative value",
       [](Ctx& c) {
         c.gen.postkind = 1;
         c.gen.postoff = -3;
         // The low byte of -2 is 254. The negative offset keeps its own sign after the plus, hence
         // +-3 in the text.
         c.gen.postval = -2;
         POSTGEN(c);
       },
       "\tMOV\tBYTE PTR [rBX]+-3,254|"},
      {"STD flushes the previous pending store first",
       [](Ctx& c) {
         // The waiting byte is addressed through RBX, which STD is about to load with a new
         // address. It has to be written before that, or it would land at the new address; only
         // then does the quadword 5 take its place as the pending store.
         c.gen.postkind = 1;
         c.gen.postoff = 0;
         c.gen.postval = 1;
         reg(c);
         imm(c, 5);
         STD(c);
         EXPECT_EQ(c.gen.postkind, 2);
         EXPECT_EQ(c.gen.postval, 5);
       },
       "\tMOV\tBYTE PTR [rBX]+0,1|\tMOV\tRBX,RAX|"},
  });
}

}  // namespace
}  // namespace cgtext
