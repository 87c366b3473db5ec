// The in-process encoder against GNU as, form by form.
//
// Thousands of instruction lines are generated from every mnemonic kobasm
// knows and operands of every kind (registers of each size, memory with
// each base, index, displacement and PTR size, named cells, immediates at
// the edges of each size, symbols, jump targets, x87 registers).  Each line
// the in-process path takes must encode exactly as `as` encodes its
// translation (compared with objdump, line by line), and `as` must take it
// without a word; lines refused in-process go to `as` anyway, so they are
// only counted.  Random programs of jumps, labels, alignments and
// take-backs then check that jumps get the same sizes and code the same
// padding.
#include <gtest/gtest.h>

#include <random>
#include <sstream>
#include <string>
#include <vector>

#include "direct.h"
#include "proc.h"

namespace {

using tooltest::run;

// Ends each text built from the form tables. It defines the names the tables borrow: L5, a code
// label after the tested lines, and L6, a cell in .DATA. The section goes back to .CODE before the
// end, and a text that uses L5 or L6 must finish with this tail.
const char* kFrameTail =
    "L5:\tRET\r\n\r\n.DATA\r\nL6\tDQ\t0\r\n.CODE\r\n\r\nPUBLIC\tPROGRAM\r\n\tEND\r\n\x1a";

// Wraps one line in the smallest complete program and asks the encoder whether it takes it. The
// object and the refusal are thrown away, because only the yes or no sorts the forms; the encoding
// itself is checked later by compare().
bool in_process(const std::string& line) {
  const std::string text = ".CODE\r\nPROGRAM:\r\n\t" + line + "\r\n" + kFrameTail;
  std::string elf;
  kobasm::Refusal r;
  return kobasm::assemble_direct(text, elf, r);
}

// objdump -d -r -M intel from the first section on.
std::string disassembly(const std::string& obj) {
  // -r prints relocations as well, so two objects with equal bytes but different symbol references
  // still differ.
  auto r = run({"objdump", "-d", "-r", "-M", "intel", obj});
  // objdump's heading names the object file, and the two objects have different names, so the
  // comparison may start only at the first section.
  const size_t body = r.out.find("Disassembly");
  return body == std::string::npos ? r.out : r.out.substr(body);
}

std::vector<std::string> lines_of(const std::string& s) {
  std::vector<std::string> v;
  std::istringstream in(s);
  for (std::string l; std::getline(in, l);) v.push_back(l);
  return v;
}

// All tests of the suite share one directory, created before the first and given up after the
// last. File names come from the name handed to compare(), so each call needs a name of its own
// ("forms0", "jumps1").
class Encode : public ::testing::Test {
 protected:
  static kobtest::Scratch* scratch;
  static std::string dir;
  static void SetUpTestSuite() {
    scratch = new kobtest::Scratch("encode");
    dir = scratch->path();
  }
  // KOB_ENCODE_KEEP keeps the texts and objects for a closer look.
  static void TearDownTestSuite() {
    if (std::getenv("KOB_ENCODE_KEEP"))
      std::printf("kept in %s\n", dir.c_str());
    else
      delete scratch;
    scratch = nullptr;
  }

  // Assembles `text` both ways and compares the disassembly; `lines` are
  // the lines T1.. of the text, named in a failure.
  void compare(const std::string& name, const std::string& text,
               const std::vector<std::string>& lines) {
    // The translation by `as` goes to NAME-as.o and the in-process one to NAME.o. An ASSERT in
    // here leaves only compare(), so a caller's loop still goes on to its next text.
    const std::string src = dir + "/" + name + ".ASM", a = dir + "/" + name + "-as.o",
                      b = dir + "/" + name + ".o";
    tooltest::write_file(src, text);
    auto g = run({KOBASM_EXE, "--via-as", src, "-o", a});
    ASSERT_EQ(g.status, 0) << name << ": as refused lines taken in-process:\n" << g.err.substr(0, 4000);
    // Standard error must be empty even when the status is 0: a warning from `as` means the
    // encoder took a line it should have left alone.
    EXPECT_EQ(g.err, "") << name << ": as warned about lines taken in-process";
    auto d = run({KOBASM_EXE, "--direct", src, "-o", b});
    ASSERT_EQ(d.status, 0) << name << ": " << d.err;
    const std::vector<std::string> x = lines_of(disassembly(a)), y = lines_of(disassembly(b));
    std::string label = "(start)";
    // Runs to the longer listing. A missing line counts as empty, so a listing that stops early
    // shows up as a difference.
    for (size_t i = 0; i < std::max(x.size(), y.size()); ++i) {
      // The conditional makes a temporary string, which lives as long as the reference bound to
      // it.
      const std::string& u = i < x.size() ? x[i] : "";
      const std::string& v = i < y.size() ? y[i] : "";
      // objdump heads each symbol with a line like "0000000000000010 <T5>:". The label is updated
      // before the lines are compared, so the failure names the symbol that the differing line
      // belongs to.
      if (u.find(">:") != std::string::npos) label = u;
      if (u == v) continue;
      std::string source;
      const size_t t = label.find("<T");
      if (t != std::string::npos) {
        // "<T12>:" gives 12, and so lines[11]. stoul throws when no digit follows, so a text must
        // have no other label that begins with T.
        const size_t k = std::stoul(label.substr(t + 2));
        // The range check also covers callers that pass no lines: the source then stays empty and
        // only the label is named.
        if (k >= 1 && k <= lines.size()) source = lines[k - 1];
      }
      ADD_FAILURE() << name << ": first difference after " << label << " (" << source
                    << ")\n  as:         " << u << "\n  in-process: " << v;
      // Stops at the first difference, since one instruction of another length moves every address
      // after it.
      return;
    }
  }
};
std::string Encode::dir;
kobtest::Scratch* Encode::scratch = nullptr;

// ---- the table of forms --------------------------------------------------------

const std::vector<std::string> kRegs = {"RAX", "RCX", "RSP", "RBP", "RSI", "R8",   "R12", "R13",
                                        "rDI", "EAX", "ECX", "ESP", "R9D", "eBX",  "AX",  "CX",
                                        "SP",  "R10W", "AL", "CL",  "AH",  "DH",   "SPL", "SIL",
                                        "R8B", "DX"};
// A short list keeps the product with memory operands down: 8 registers, 24 memory forms, 6 PTR
// sizes and 2 orders give 2304 lines per mnemonic, where all 26 registers would give 7488. SIL and
// AH stay in because SIL needs a REX prefix and AH cannot be used with one.
const std::vector<std::string> kFewRegs = {"RAX", "R9", "EAX", "AX", "AL", "SIL", "AH", "RDX"};
// Chosen for the special cases of x86 addressing: RSP and R12 as base need a SIB byte, RBP and R13
// need a displacement, and an index without a base needs a 32-bit displacement. -128 still fits a
// displacement byte while 128 and -129 do not, and 2147483648 is one past the signed 32-bit range.
const std::vector<std::string> kMems = {
    "[rSI]+8",        "[rBX]",          "[rBP]",          "[RSP]",       "[R12]",
    "[R13]+0",        "[rBX]+-129",     "[rBX]+128",      "[rBX]-128",   "[rAX+rBX*8]",
    "[rBX+rAX*8]+16", "[rBX+rAX]",      "[R9+R10*4]-8",   "[rAX*8]+16",  "[RSP+rAX*2]",
    "HEAPLO+200",     "REMAIN",         "L6+8",           "[rBX+L6]",    "[RSP]+2147483648",
    "[rSI]+ 8",       "[rBX + rCX*1]",  "[12345]",        "[rBX]+0FFH"};
const std::vector<std::string> kPtrs = {"", "BYTE PTR ", "WORD PTR ", "DWORD PTR ", "QWORD PTR ",
                                        "TBYTE PTR "};
// Values on both sides of the signed and unsigned limits of 8, 16 and 32 bits, where the choice of
// a short or sign-extended immediate changes, then the 64-bit extremes and addresses.
const std::vector<std::string> kImms = {
    "0",          "1",           "3",          "-1",         "127",        "128",
    "-128",       "-129",        "255",        "256",        "32767",      "32768",
    "65535",      "65536",       "-32769",     "2147483647", "2147483648", "4294967295",
    "-2147483649", "9223372036854775807", "-9223372036854775808", "0FFH", "OFFSET L6",
    "OFFSET HEAPLO+8", "OFFSET L5-2"};
const std::vector<std::string> kFewImms = {"1", "5", "-1", "200", "1000", "65535",
                                           "4294967295", "OFFSET L6"};
const std::vector<std::string> kTargets = {"L5",   "L5+2",  "INTR5", "$-3",  "$+10", "PROGRAM",
                                           "MOD",  "QWORD PTR [rAX]", "[rAX]", "RAX", "EAX",
                                           "QWORD PTR HEAPLO+8"};
const std::vector<std::string> kSt = {"ST", "ST(0)", "ST(1)", "ST(7)"};

// Some x87 names, such as FADD and FXCH, are in all three mnemonic tables, because the number of
// operands selects a different form.
const std::vector<std::string> kNoOps = {
    "CBW", "CWDE", "CDQE", "CWD", "CDQ", "CQO", "CLC", "STC", "CMC", "CLD", "STD", "NOP",
    "LEAVE", "PUSHFQ", "POPFQ", "RET", "FWAIT", "F2XM1", "FABS", "FCHS", "FCLEX", "FNCLEX",
    "FCOS", "FDECSTP", "FINCSTP", "FINIT", "FNINIT", "FLD1", "FLDL2T", "FLDL2E", "FLDPI",
    "FLDLG2", "FLDLN2", "FLDZ", "FPATAN", "FPREM", "FPREM1", "FPTAN", "FRNDINT", "FSCALE",
    "FSIN", "FSINCOS", "FSQRT", "FTST", "FXAM", "FXTRACT", "FYL2X", "FYL2XP1", "FADD", "FADDP",
    "FSUB", "FSUBP", "FSUBR", "FSUBRP", "FMUL", "FMULP", "FDIV", "FDIVP", "FDIVR", "FDIVRP",
    "FCOM", "FCOMP", "FCOMPP", "FUCOM", "FUCOMP", "FUCOMPP", "FXCH"};
const std::vector<std::string> kOneOp = {
    "INC", "DEC", "NOT", "NEG", "MUL", "DIV", "IDIV", "IMUL", "PUSH", "POP", "SETE", "SETNLE",
    "SETC", "BSWAP", "RET", "INT", "JMP", "CALL", "JE", "JNE", "JL", "JNBE", "JPO", "JNO", "FLD",
    "FST", "FSTP", "FILD", "FIST", "FISTP", "FIADD", "FCOM", "FCOMP", "FCOMI", "FCOMIP",
    "FUCOMI", "FUCOMIP", "FUCOM", "FUCOMP", "FXCH", "FFREE", "FLDCW", "FNSTCW", "FSTCW",
    "FNSTSW", "FSTSW", "FADD", "FMUL", "FSUB", "FSUBR", "FDIV", "FDIVR", "FADDP", "FDIVRP"};
const std::vector<std::string> kTwoOps = {
    "ADD", "OR", "ADC", "SBB", "AND", "SUB", "XOR", "CMP", "MOV", "TEST", "XCHG", "ROL", "ROR",
    "RCL", "RCR", "SHL", "SHR", "SAL", "SAR", "IMUL", "LEA", "MOVZX", "MOVSX", "MOVSXD",
    "CMOVE", "CMOVNGE", "BT", "BSF", "BSR", "IN", "OUT", "FADD", "FSUB", "FSUBR", "FDIV",
    "FDIVR", "FMUL", "FADDP", "FSUBP", "FSUBRP", "FDIVP", "FDIVRP", "FMULP", "FCOMI", "FCOMIP",
    "FUCOMI", "FUCOMIP", "FXCH"};

// Builds plain products of mnemonics and operands, including pairs that make no sense. Nothing is
// filtered here; in_process() does the sorting.
std::vector<std::string> forms() {
  std::vector<std::string> v;
  for (const std::string& m : kNoOps) v.push_back(m);
  // The single operands number 26 registers, 144 memory forms, 25 immediates, 12 targets and 4 x87
  // registers: 211 lines for each mnemonic of kOneOp.
  std::vector<std::string> one = kRegs;
  for (const std::string& mem : kMems)
    for (const std::string& p : kPtrs) one.push_back(p + mem);
  one.insert(one.end(), kImms.begin(), kImms.end());
  one.insert(one.end(), kTargets.begin(), kTargets.end());
  one.insert(one.end(), kSt.begin(), kSt.end());
  for (const std::string& m : kOneOp)
    for (const std::string& o : one) v.push_back(m + "\t" + o);
  for (const std::string& m : kTwoOps) {
    for (const std::string& a : kRegs)
      for (const std::string& b : kRegs) v.push_back(m + "\t" + a + "," + b);
    for (const std::string& r : kFewRegs)
      for (const std::string& mem : kMems)
        for (const std::string& p : kPtrs) {
          v.push_back(m + "\t" + r + "," + p + mem);
          // Both orders are needed, as loading from memory and storing to it usually have
          // different opcodes.
          v.push_back(m + "\t" + p + mem + "," + r);
        }
    for (const std::string& r : kRegs)
      for (const std::string& i : kImms) v.push_back(m + "\t" + r + "," + i);
    for (const std::string& mem : kMems)
      for (const std::string& p : kPtrs)
        for (const std::string& i : kFewImms) v.push_back(m + "\t" + p + mem + "," + i);
    for (const std::string& a : kSt)
      for (const std::string& b : kSt) v.push_back(m + "\t" + a + "," + b);
    // Port forms for IN and OUT. An immediate as first operand, as in 97,AL, comes from no loop
    // above. DX,AL and AL,DX repeat register pairs, which does no harm because every line gets its
    // own T number.
    v.push_back(m + "\tDX,AL");
    v.push_back(m + "\tAL,DX");
    v.push_back(m + "\t97,AL");
    v.push_back(m + "\tAX,96");
  }
  for (const char* a : {"RAX", "ECX", "R9W", "AL"})
    for (const char* b : {"RCX", "QWORD PTR [rSI]+8", "DWORD PTR [rBX]", "R12"})
      for (const std::string& i : kImms) v.push_back(std::string("IMUL\t") + a + "," + b + "," + i);
  return v;
}

TEST_F(Encode, EveryFormTakenInProcessEncodesAsAsDoes) {
  std::vector<std::string> taken;
  size_t refused = 0;
  for (const std::string& f : forms()) {
    if (in_process(f))
      taken.push_back(f);
    else
      ++refused;
  }
  // In batches, so that a failure names a line of a text `as` reads quickly.
  const size_t kBatch = 4000;
  // The T numbers start again at 1 in each batch, matching the batch's own `lines`. With 10000
  // forms the batches hold 4000, 4000 and 2000 lines.
  for (size_t at = 0, part = 0; at < taken.size(); at += kBatch, ++part) {
    std::vector<std::string> lines(taken.begin() + static_cast<long>(at),
                                   taken.begin() + static_cast<long>(std::min(taken.size(), at + kBatch)));
    std::string text = ".CODE\r\nPROGRAM:\r\n";
    for (size_t i = 0; i < lines.size(); ++i)
      text += "T" + std::to_string(i + 1) + ":\t" + lines[i] + "\r\n";
    text += kFrameTail;
    compare("forms" + std::to_string(part), text, lines);
  }
  // The table must exercise the encoder, not only its refusals.
  EXPECT_GT(taken.size(), 10000u) << refused << " refused";
  std::printf("%zu forms taken in-process, %zu left to as\n", taken.size(), refused);
}

// Lines of the shapes the compiler writes are all taken in-process (a
// refusal would cost every program the slow path without failing it).
TEST_F(Encode, TheCompilersFormsAreAllTakenInProcess) {
  const char* lines[] = {
      "MOV\tRAX,QWORD PTR [rSI]+8", "MOV\tQWORD PTR [rSI]+16,RAX", "PUSH\tRAX", "POP\tRCX",
      "JMP\tL5", "ADD\tRAX,QWORD PTR [rSI]+8", "SBB\tRAX,RAX", "NEG\tAL", "MOV\tREMAIN,RDX",
      "CQO", "IDIV\tRCX", "MOV\tQWORD PTR [rSI]+8,5", "XCHG\tRAX,RCX", "CMP\tAL,0", "JNE\tL5",
      "CMP\tQWORD PTR [rSI]+8,7", "SETG\tAL", "SHL\tRAX,3", "ADD\tRAX,QWORD PTR HEAPLO+200",
      "AND\tRAX,3", "IMUL\tRAX,RCX", "OR\tAL,1", "XOR\teAX,eAX", "MOV\t[rBX],RAX",
      "MOV\tRAX,[rAX+rBX*8]", "MOV\tRAX,[rBX+rAX*8]", "LEA\tRDI,[rSI]+24", "CALL\tINTR5",
      "CALL\tL5", "FLD\tQWORD PTR HEAPLO+8", "FLD\tQWORD PTR L6", "FISTP\tQWORD PTR [RSP]",
      "FILD\tQWORD PTR [RSP]", "FSTP\tST(0)", "FCOMIP\tST(0),ST(1)", "FLD\tST", "FMUL", "FADD",
      "FSUB", "FDIV", "FSQRT", "FCHS", "FABS", "FLD1", "MOV\teAX,OFFSET L6", "MOV\tRAX,\t-5",
      "MOV\tRAX,9223372036854775807", "MOVZX\tRAX,AL", "MOVSX\tRAX,AL", "MOV\tAL,[rBX]+2",
      "MOV\tBYTE PTR [rBX]+2,65", "MOV\t[rAX],BL", "XCHG\tAH,AL", "ROR\tEAX,16", "IN\tAL,DX",
      "IN\tAL,96", "OUT\tDX,AL", "OUT\t97,AL", "XCHG\tRDI,BASE1", "XCHG\tBASE1,RDI",
      "MOV\tRBP,BASE2", "MOV\tRSP,STKPTR", "NEG\tRAX", "JL\t$-3", "NOT\tRAX", "XOR\tRAX,-1",
      "TEST\tRAX,RAX", "TEST\tAL,AL", "SHR\tRAX,CL", "SAR\tRAX,CL", "CMP\tRDX,[RSP]",
      "INC\tQWORD PTR [rSI]+8", "DEC\tRDX", "POP\tQWORD PTR [rDI]+8", "PUSH\tQWORD PTR [rSI]+8",
      "PUSH\t-9", "PUSH\t1000", "ADD\tRDI,48", "CALL\tMKARRAY", "CALL\tINTR12A", "RET",
      "MOV\tFPHELP,RAX", "FMUL\tQWORD PTR L6", "FSTP\tQWORD PTR [rAX]", "CALL\t_NAME",
  };
  // EXPECT rather than ASSERT, so one run lists every refused line.
  for (const char* l : lines) EXPECT_TRUE(in_process(l)) << l;
}

// ---- jumps, labels, padding, take-backs ----------------------------------------

// A random program of code lines of known sizes, labels, jumps in both
// directions over distances near the short-jump limits, alignments and
// take-backs.
std::string random_program(unsigned seed, std::vector<std::string>& lines) {
  std::mt19937 r(seed);
  // Gives 0 to n-1; n must be above zero.
  auto pick = [&](int n) { return static_cast<int>(r() % static_cast<unsigned>(n)); };
  const char* filler[] = {"NOP", "PUSH\tRAX", "MOV\tRAX,QWORD PTR [rSI]+8", "ADD\tRAX,1000",
                          "MOV\tRAX,QWORD PTR HEAPLO+8", "MOV\tRCX,9223372036854775807", "CQO",
                          "MOV\tQWORD PTR [rSI]+200,7"};
  const int nlabels = 4 + pick(30);
  const int nlines = 40 + pick(400);
  std::string text = ".CODE\r\nPROGRAM:\r\n";
  // Labels are numbered from L101 in order of definition, while jumps may pick any of the nlabels
  // names at once. Those still undefined when the loop ends are defined after it, so every target
  // exists.
  int next_label = 1;
  for (int i = 0; i < nlines; ++i) {
    std::string l;
    const int k = pick(100);
    // Once the labels are used up, a k below 12 falls through to the next branch and makes a jump
    // instead.
    if (k < 12 && next_label <= nlabels) {
      l = "L" + std::to_string(100 + next_label++) + ":";
    } else if (k < 40) {
      const char* j[] = {"JMP", "JE", "JNE", "JL", "JGE", "JA"};
      const int target = 101 + pick(nlabels);
      l = std::string("\t") + j[pick(6)] + "\tL" + std::to_string(target) +
          (pick(10) == 0 ? "+" + std::to_string(pick(4)) : "");
    } else if (k < 43) {
      // Neither name is defined in the text, so the distance of these jumps is unknown here.
      l = pick(2) ? "\tJMP\tINTR7" : "\tJE\tMKARRAY";
    } else if (k < 46) {
      // Offsets reach 139 either way, past both ends of a short jump's range of -128 to 127.
      l = std::string("\tJL\t$") + (pick(2) ? "-" : "+") + std::to_string(pick(140));
    } else if (k < 50) {
      const char* a[] = {"\tALIGN\t4", "\tALIGN\t8", "\tALIGN\t16", "\tEVEN"};
      l = a[pick(4)];
    } else if (k < 53) {
      // The three instructions take 3, 2 and 3 bytes, so ORG $-8 takes back exactly all of them.
      l = "\tSETL\tAL\r\n\tNEG\tAL\r\n\tSBB\tRAX,RAX\r\n\tORG\t$-8";
    } else if (k < 55) {
      // MOVZX RAX,AL is 4 bytes long, all taken back.
      l = "\tMOVZX\tRAX,AL\r\n\tORG\t$-4";
    } else if (k < 57) {
      l = "\tCALL\tL" + std::to_string(101 + pick(nlabels));
    } else if (k < 59) {
      // Puts a code label's address into an aligned data cell, then returns to .CODE, without
      // which the following lines would land in the data.
      l = "\r\n.DATA\r\n\tDB\t1\r\n\tALIGN\t8\r\n\tDQ\tL" + std::to_string(101 + pick(nlabels)) +
          "\r\n.CODE\r\n";
    } else if (k < 61) {  // a label made public before or after its calls
      l = "PUBLIC\tL" + std::to_string(101 + pick(nlabels));
    } else {
      // The longest filler has 11 bytes, so one run can reach 132 and by itself push a jump out of
      // short range.
      const int reps = 1 + pick(12);
      for (int j = 0; j < reps; ++j) l += std::string(j ? "\r\n" : "") + "\t" + filler[pick(8)];
    }
    lines.push_back(l);
    text += l + "\r\n";
  }
  while (next_label <= nlabels) text += "L" + std::to_string(100 + next_label++) + ":\tNOP\r\n";
  text += "\tRET\r\nPUBLIC\tPROGRAM\r\n\tEND\r\n\x1a";
  return text;
}

TEST_F(Encode, JumpsAndPaddingMatchAs) {
  // Seeds 1 to 40 by default. To repeat one failure, say of seed 17, set KOB_ENCODE_FIRST to 17
  // and KOB_ENCODE_SEEDS to 1.
  int first = 1, count = 40;
  if (const char* e = std::getenv("KOB_ENCODE_SEEDS")) count = std::atoi(e);
  if (const char* e = std::getenv("KOB_ENCODE_FIRST")) first = std::atoi(e);
  for (int seed = first; seed < first + count; ++seed) {
    std::vector<std::string> lines;
    const std::string text = random_program(static_cast<unsigned>(seed), lines);
    std::string elf;
    kobasm::Refusal why;
    // Unlike the forms, these programs use only lines the encoder must take, so a refusal fails
    // the test and ends it.
    ASSERT_TRUE(kobasm::assemble_direct(text, elf, why)) << "seed " << seed << ": line " << why.line
                                                         << ": " << why.why;
    compare("jumps" + std::to_string(seed), text, {});
  }
}

}  // namespace
