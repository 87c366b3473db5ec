// The assembly file frame: header, section switches around data blocks, and
// the trailer.
#include "text_cases.h"

namespace cgtext {
namespace {

using namespace kob;

// The INTR lines built from their spacing rule: two blanks after an entry
// whose number has one digit on the lines up to INTR11, one blank otherwise.
std::string intr_lines() {
  std::string s;
  // Four entries go on a line. The last round starts at 104, where the inner limit leaves INTR104
  // alone on its line.
  for (int first = 0; first <= 104; first += 4) {
    s += "EXTERN ";
    for (int n = first; n < first + 4 && n <= 104; ++n) {
      // The spacing depends on the entry before the comma: INTR10 follows INTR9 and gets two
      // blanks, INTR11 follows INTR10 and gets one.
      if (n != first) s += (n - 1 < 10) ? ",  " : ", ";
      s += "INTR" + std::to_string(n) + ":PROC";
    }
    s += "\r\n";
  }
  return s;
}

TEST(Frame, HeaderExactly) {
  auto c = kobtest::fresh_ctx();
  std::string got = kobtest::capture(*c, [&] { write_header(*c); });
  // The size is taken from the raw text, where each line end counts as two bytes.
  EXPECT_EQ(got.size(), 1808u);
  std::string expected = ".CODE\r\n" + intr_lines() +
                         "EXTERN INTR12A:PROC, MKARRAY:PROC\r\n"
                         "\r\n"
                         ".DATA\r\n"
                         "EXTERN STKPTR:QWORD, REMAIN:QWORD, HEAPLO:QWORD, FPHELP:QWORD\r\n"
                         "EXTERN BASE0:QWORD, BASE1:QWORD, BASE2:QWORD, BASE3:QWORD\r\n"
                         "EXTERN BASE4:QWORD, BASE5:QWORD, BASE6:QWORD, BASE7:QWORD\r\n"
                         "\r\n"
                         ".CODE\r\n"
                         "PROGRAM:\r\n";
  EXPECT_EQ(kobtest::visible(expected), kobtest::visible(got));
  // The lines quoted as examples of the spacing.
  for (const char* line : {"EXTERN INTR0:PROC,  INTR1:PROC,  INTR2:PROC,  INTR3:PROC\r\n",
                           "EXTERN INTR8:PROC,  INTR9:PROC,  INTR10:PROC, INTR11:PROC\r\n",
                           "EXTERN INTR12:PROC, INTR13:PROC, INTR14:PROC, INTR15:PROC\r\n",
                           "EXTERN INTR100:PROC, INTR101:PROC, INTR102:PROC, INTR103:PROC\r\n",
                           "\r\nEXTERN INTR104:PROC\r\n"}) {
    // These literals do not come from intr_lines, so a mistake in that builder cannot hide here.
    EXPECT_NE(got.find(line), std::string::npos) << line;
  }
  EXPECT_EQ(c->gen.op_counter, 0);  // the header is no operation
}

TEST(Frame, SectionsAndTrailer) {
  expect_cases({
      {"data block in the middle of code",
       [](Ctx& c) {
         EMIT(c, "\tMOV\tEAX,1|");
         DATASEG(c);
         // EMITLABEL leaves its line open, so the DB directive lands beside L5.
         EMITLABEL(c, 5);
         EMIT(c, "\tDB\t0|");
         CODESEG(c);
         EMIT(c, "\tPUSH\tRAX|");
       },
       "\tMOV\tEAX,1||.DATA||L5\tDB\t0|.CODE||\tPUSH\tRAX|"},
      {"a pending store is written before .DATA",
       [](Ctx& c) {
         // BYTEINDEX and GENSTX2 leave the store of 65 at [rBX]+2 pending instead of writing it.
         // DATASEG must write it first, or the instruction would end up in the data section or
         // after it.
         var(c, 0, 32);
         imm(c, 2);
         BYTEINDEX(c);
         imm(c, 65);
         GENSTX2(c);
         DATASEG(c);
         EXPECT_EQ(c.gen.postkind, 0);
         CODESEG(c);
       },
       "\tMOV\tRBX,QWORD PTR [rSI]+32|\tMOV\tBYTE PTR [rBX]+2,65||.DATA|.CODE||"},
      {"trailer", [](Ctx& c) { write_trailer(c); }, ";START\tENDP|\tEND|"},
      {"trailer under /I",
       [](Ctx& c) {
         // The trailer passes through I2LCOMMENT as DIR_END, number 254, hence $FE and the value
         // of lastop.
         c.drv.opt_i2l = -1;
         write_trailer(c);
         EXPECT_EQ(c.gen.lastop, DIR_END);
       },
       "|; ==============================|; ==============================||; $FE - "
       "END|;START\tENDP|\tEND|"},
      {"trailer writes a pending store",
       [](Ctx& c) {
         // Kind 2 is a QWORD store and is written without a displacement, whereas kind 1 shows one
         // even when it is 0. The trailer is the last chance to write it, since nothing may follow
         // END.
         c.gen.postkind = 2;
         c.gen.postval = 3;
         write_trailer(c);
       },
       "\tMOV\tQWORD PTR [rBX],3|;START\tENDP|\tEND|"},
  });
}

}  // namespace
}  // namespace cgtext
