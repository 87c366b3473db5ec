// kobasm's translation of each line form the compiler writes, its refusals,
// and the ORG take-back bookkeeping (the encodings themselves are proven
// against `as` in kobasm_run_test).
#include <gtest/gtest.h>

#include <random>
#include <string>
#include <vector>

#include "translate.h"

namespace {

// Holds the translator to tables of inputs and expected results at three levels: single lines
// through translate_line, whole texts through translate, and runs of lines through a Translator,
// which remembers what it was fed. The Translator level is needed for ORG, whose meaning depends
// on the lines before it. The whole-text tests cover what a single line cannot show: line ends,
// end marks, the match between input and output line numbers, and the place a failure reports. The
// last test damages lines taken from the first table, so a form added there is also used as a
// starting point for random edits.
struct Case {
  // One source line without its line end. The mutation test copies it before editing, so the table
  // itself never changes.
  const char* in;
  // Compared as a whole, so tabs, commas and the spelling of numbers count: 0FFH has to come out
  // as 0xFF, while the decimal 255 stays 255.
  const char* out;
};

// Each line form -> the GNU as Intel-syntax text kobasm writes for it.
const Case kForms[] = {
    // sections, header, declarations
    {".CODE", "\t.text"},
    {".DATA", "\t.data"},
    {"EXTERN INTR0:PROC,  INTR1:PROC,  INTR2:PROC,  INTR3:PROC",
     "\t.extern\tINTR0,INTR1,INTR2,INTR3"},
    {"EXTERN INTR8:PROC,  INTR9:PROC,  INTR10:PROC, INTR11:PROC",
     "\t.extern\tINTR8,INTR9,INTR10,INTR11"},
    {"EXTERN INTR12A:PROC, MKARRAY:PROC", "\t.extern\tINTR12A,MKARRAY"},
    {"EXTERN STKPTR:QWORD, REMAIN:QWORD, HEAPLO:QWORD, FPHELP:QWORD",
     "\t.extern\tSTKPTR,REMAIN,HEAPLO,FPHELP"},
    {"\tEXTERN\tPrintIt:NEAR", "\t.extern\tPrintIt"},
    {"\tEXTERN\t_Sub:NEAR", "\t.extern\t_Sub"},
    {"PUBLIC\tPROGRAM", "\t.globl\tPROGRAM"},
    {"\tPUBLIC\t_Sub", "\t.globl\t_Sub"},
    {"_Sub:", "_Sub:"},
    {"PROGRAM:", "PROGRAM:"},
    {";START\tENDP", ""},
    {"; ==============================", ""},
    {"; $0D - ADD", ""},
    {"\tEND", ""},
    {"", ""},
    // labels
    {"L5:", "L5:"},
    {"L5:\tMOV\tRAX,1", "L5:\tmov\trax,1"},
    {"L12", "L12:"},
    // data
    {"L5\tDB\t\"AB\"", "L5:\t.byte\t65,66"},
    {"L5\tDB\t\"A\",34,\"B\"", "L5:\t.byte\t65,34,66"},
    {"\tDB\t39,\"x;y\",9", "\t.byte\t39,120,59,121,9"},
    {"\tDB\t\"\t\"", "\t.byte\t9"},
    {"\tDB\t\"A\xC1\"", "\t.byte\t65,193"},
    {"\tDB\t0", "\t.byte\t0"},
    {"\tDB\t-1", "\t.byte\t-1"},
    {"\tDB\t255", "\t.byte\t255"},
    {"\tDB\t0FFH", "\t.byte\t0xFF"},
    {"L7\tDQ\t04004000000000000H", "L7:\t.quad\t0x4004000000000000"},
    {"\tDQ\t0C000000000000000H", "\t.quad\t0xC000000000000000"},
    {"\tDQ\t00000000000000000H", "\t.quad\t0x0"},
    {"\tDQ\t-9223372036854775808", "\t.quad\t-9223372036854775808"},
    {"\tDQ\t42", "\t.quad\t42"},
    {"\tDQ\tL5", "\t.quad\tL5"},
    {"L8\tDD\tL5, 00000000H", "L8:\t.long\tL5,0x0"},
    {"\tALIGN\t8", "\t.balign\t8"},
    {"\tALIGN 4", "\t.balign\t4"},
    {"\tEVEN", "\t.balign\t2"},
    // memory operands
    {"\tMOV\tQWORD PTR [rSI]+8,5", "\tmov\tQWORD PTR [rsi+8],5"},
    {"\tMOV\tRAX,QWORD PTR [rBP]+16", "\tmov\trax,QWORD PTR [rbp+16]"},
    {"\tFSTP\tQWORD PTR [rDI]+-8", "\tfstp\tQWORD PTR [rdi-8]"},
    {"\tMOV\tRAX,QWORD PTR HEAPLO+200", "\tmov\trax,QWORD PTR [HEAPLO+200]"},
    {"\tFLD\tQWORD PTR HEAPLO+200", "\tfld\tQWORD PTR [HEAPLO+200]"},
    {"\tCMP\tRDX,[RSP]", "\tcmp\trdx,[rsp]"},
    {"\tFISTP\tQWORD PTR [RSP]", "\tfistp\tQWORD PTR [rsp]"},
    {"\tFILD\tQWORD PTR [RSP]", "\tfild\tQWORD PTR [rsp]"},
    {"\tMOV\tBYTE PTR [rBX]+2,65", "\tmov\tBYTE PTR [rbx+2],65"},
    {"\tMOV\tBYTE PTR [rBX],65", "\tmov\tBYTE PTR [rbx],65"},
    {"\tMOV\tAL,[rAX+rDX]", "\tmov\tal,[rax+rdx]"},
    {"\tMOV\tAL,[rAX+rBX]", "\tmov\tal,[rax+rbx]"},
    {"\tMOV\tAL,[rBX]+7", "\tmov\tal,[rbx+7]"},
    {"\tMOV\tRAX,[rBX+rAX*8]", "\tmov\trax,[rbx+rax*8]"},
    {"\tMOV\tRAX,[rAX+rBX*8]", "\tmov\trax,[rax+rbx*8]"},
    {"\tFLD\tQWORD PTR [rCX+rAX*8]", "\tfld\tQWORD PTR [rcx+rax*8]"},
    {"\tFLD\tQWORD PTR [rCX]+24", "\tfld\tQWORD PTR [rcx+24]"},
    {"\tMOV\t[rBX],AL", "\tmov\t[rbx],al"},
    {"\tMOV\t[rAX],BL", "\tmov\t[rax],bl"},
    {"\tLEA\tRDI,[rSI]+16", "\tlea\trdi,[rsi+16]"},
    {"\tMOV\tRAX,QWORD PTR [HEAPLO+8]", "\tmov\trax,QWORD PTR [HEAPLO+8]"},
    {"\tMOV\tRAX,[L5+rBX*8]", "\tmov\trax,[L5+rbx*8]"},
    {"\tLEA\tRAX,QWORD PTR [rSI]+8", "\tlea\trax,QWORD PTR [rsi+8]"},
    // the named 64-bit cells: a QWORD size only where no register gives one
    {"\tMOV\tREMAIN,0", "\tmov\tQWORD PTR [REMAIN],0"},
    {"\tMOV\tREMAIN,RDX", "\tmov\t[REMAIN],rdx"},
    {"\tMOV\tRAX,REMAIN", "\tmov\trax,[REMAIN]"},
    {"\tXCHG\tBASE1,RDI", "\txchg\t[BASE1],rdi"},
    {"\tXCHG\tRDI,BASE3", "\txchg\trdi,[BASE3]"},
    {"\tMOV\tRBP,BASE2", "\tmov\trbp,[BASE2]"},
    {"\tMOV\tRSP,STKPTR", "\tmov\trsp,[STKPTR]"},
    {"\tMOV\tFPHELP,RAX", "\tmov\t[FPHELP],rax"},
    {"\tFLD\tQWORD PTR FPHELP", "\tfld\tQWORD PTR [FPHELP]"},
    {"\tPUSH\tBASE4", "\tpush\tQWORD PTR [BASE4]"},
    {"\tFLD\tQWORD PTR L12", "\tfld\tQWORD PTR [L12]"},
    // immediates and addresses
    {"\tMOV\teAX,OFFSET L5", "\tmov\teax,OFFSET L5"},
    {"\tMOV\tRAX,OFFSET L5", "\tmov\trax,OFFSET L5"},
    {"\tPUSH\tOFFSET L3", "\tpush\tOFFSET L3"},
    {"\tPUSH\t7", "\tpush\t7"},
    {"\tPUSH\t-1", "\tpush\t-1"},
    {"\tMOV\tRAX,\t3000000000", "\tmov\trax,3000000000"},
    {"\tMOV\tRAX,-9223372036854775808", "\tmov\trax,-9223372036854775808"},
    {"\tCMP\tRDX, RAX", "\tcmp\trdx,rax"},
    {"\tXOR\teAX,eAX", "\txor\teax,eax"},
    {"\tMOV\tAL,200", "\tmov\tal,200"},
    {"\tMOV\tAX,65535", "\tmov\tax,65535"},
    // control transfer, '$'
    {"\tJL\t$-3", "\tjl\t.-3"},
    {"\tJMP\tL12", "\tjmp\tL12"},
    {"\tJGE\tL3", "\tjge\tL3"},
    {"\tCALL\tINTR12A", "\tcall\tINTR12A"},
    {"\tCALL\t_Sub", "\tcall\t_Sub"},
    {"\tCALL\tPrintIt", "\tcall\tPrintIt"},
    {"\tCALL\tMKARRAY", "\tcall\tMKARRAY"},
    {"\tCALL\tL7", "\tcall\tL7"},
    {"\tCALL\tMOD", "\t.att_syntax;call MOD;.intel_syntax noprefix"},
    {"\tCALL\tXmm0", "\t.att_syntax;call Xmm0;.intel_syntax noprefix"},
    {"\tJMP\tOFFSET", "\t.att_syntax;jmp OFFSET;.intel_syntax noprefix"},
    {"\tCALL\tMODE", "\tcall\tMODE"},
    {"\tRET", "\tret"},
    {"\tRET\t16", "\tret\t16"},
    // integer instructions
    {"\tCQO", "\tcqo"},
    {"\tIDIV\tQWORD PTR [rSI]+8", "\tidiv\tQWORD PTR [rsi+8]"},
    {"\tSHL\tRAX,CL", "\tshl\trax,cl"},
    {"\tSAR\tRAX,3", "\tsar\trax,3"},
    {"\tROR\tEAX,16", "\tror\teax,16"},
    {"\tXCHG\tAH,AL", "\txchg\tah,al"},
    {"\tMOVZX\tRAX,AL", "\tmovzx\trax,al"},
    {"\tMOVSX\tRAX,AL", "\tmovsx\trax,al"},
    {"\tSETGE\tAL", "\tsetge\tal"},
    {"\tSBB\tRAX,RAX", "\tsbb\trax,rax"},
    {"\tIN\tAL,96", "\tin\tal,96"},
    {"\tIN\tAL,DX", "\tin\tal,dx"},
    {"\tOUT\tDX,AL", "\tout\tdx,al"},
    {"\tOUT\t67,AL", "\tout\t67,al"},
    // x87
    {"\tFCOMIP\tST(0),ST(1)", "\tfcomip\tst(0),st(1)"},
    {"\tFSTP\tST(0)", "\tfstp\tst(0)"},
    {"\tFLD\tST", "\tfld\tst(0)"},
    {"\tFLD1", "\tfld1"},
    {"\tFLDZ", "\tfldz"},
    {"\tFCHS", "\tfchs"},
    {"\tFABS", "\tfabs"},
    {"\tFSQRT", "\tfsqrt"},
    // operand-less arithmetic: ST(1) := ST(1) op ST(0), pop, written as bytes
    {"\tFADD", "\t.byte\t0xde,0xc1"},
    {"\tFMUL", "\t.byte\t0xde,0xc9"},
    {"\tFSUB", "\t.byte\t0xde,0xe9"},
    {"\tFDIV", "\t.byte\t0xde,0xf9"},
    {"\tFSUBR", "\t.byte\t0xde,0xe1"},
    {"\tFDIVR", "\t.byte\t0xde,0xf1"},
    {"\tFADD\tQWORD PTR [rSI]+8", "\tfadd\tQWORD PTR [rsi+8]"},
    // the user's inline assembly passes through (a MASM comment is cut off)
    {"\tmov rax,[rSI]+8", "\tmov rax,[rSI]+8"},
    {"mov rax,HEAPLO+16", "mov rax,HEAPLO+16"},
    {"  add rax,rbx ; sum", "  add rax,rbx "},
    {"L5: mov rax,1", "L5: mov rax,1"},
    {"L5:\tmov rax,QWORD PTR HEAPLO+8", "L5: mov rax,QWORD PTR HEAPLO+8"},
    {"loop1: dec rcx", "loop1: dec rcx"},
};

// Each line is translated with nothing before it. A form that needs earlier lines, such as an ORG
// that is accepted, therefore cannot stand in kForms and belongs in kOrgs.
TEST(KobasmForms, EachLineFormTranslates) {
  for (const Case& c : kForms) {
    // Declared inside the loop so that text or a reason left over from the previous case cannot
    // influence this one.
    std::string out, why;
    // EXPECT lets the loop go on after a mismatch, so one run shows each form that a change has
    // broken. The input is printed because the cases share this one source line.
    EXPECT_TRUE(kobasm::translate_line(c.in, out, why)) << c.in << ": " << why;
    EXPECT_EQ(out, c.out) << "input: " << c.in;
  }
}

// A line that has to be refused when it comes alone. For an ORG this means there is nothing to
// take back, so ORG $-8 is here refused for what it must follow, although the same line is
// accepted after the right sequence in kOrgs.
struct Bad {
  const char* in;
  const char* why;  // a part of the reason
};

// A new entry should break one rule only, or the fragment may match a reason other than the one
// meant. The group at the end guards the pass-through of inline assembly: kForms shows that such
// text reaches the output as written, so a directive or an assignment to a symbol has to be
// stopped here, also behind a label ("asmlbl: .org 0") and in mixed case (".End").
const Bad kRefused[] = {
    {"\tFROB\tRAX", "unknown mnemonic 'FROB'"},
    {"\tMOV\tRAX,[rSI", "missing ']'"},
    {"\tMOV\tRAX,[rSI*3]", "bad scale"},
    {"\tMOV\tRAX,[rSI-rAX]", "subtracted"},
    {"\tMOV\tRAX,[rSI-L5]", "subtracted"},
    {"\tMOV\tRAX,[]", "empty memory operand"},
    {"\tMOV\tRAX,[rSI]+X", "displacement"},
    {"\tMOV\tRAX,@x", "cannot read operand"},
    {"\tMOV\tRAX,", "empty operand"},
    {"\tMOV\tQWORD PTR 5,RAX", "PTR before a number"},
    {"\tDB\t\"AB", "unterminated"},
    {"\tDB", "without items"},
    {"\tDB\t1,,2", "cannot read DB item"},
    {"\tDB\t1,", "missing item"},
    {"\tDB\t\"\"", "empty quoted run"},
    {"\tDB\tL5", "cannot read DB item"},
    {"\tDQ\t[rAX]", "cannot read DQ item"},
    {"\tALIGN\t3", "ALIGN needs"},
    {"\tEVEN\t2", "EVEN takes no operand"},
    {"\tORG\t100", "only understood as ORG $-n"},
    {"\tORG\t$+8", "only understood as ORG $-n"},
    {"\tORG\t$-8", "must directly follow SETcc AL, NEG AL, SBB RAX,RAX"},
    {"\tORG\t$-5", "does not undo a known sequence"},
    {"\tEXTERN\tFoo", "without ':type'"},
    {"\tEXTERN\tFoo:WEIRD", "unknown EXTERN type"},
    {"\tPUBLIC\t", "no names"},
    {"\tFLD\tST(9)", "bad x87 register"},
    {"\tFSUB\tST(1),ST(2)", "must be ST(0)"},
    {"\tFSUB\tST(1)", "two register operands"},
    {".CODE x", "text after .CODE"},
    {"\tMOV\tRAX,RBX,RCX,RDX", "too many operands"},
    // Inline assembly holds instructions only: nothing that acts on the
    // object as a whole.
    {"\t.end", "not the directive '.end'"},
    {"\t.include \"/etc/passwd\"", "not the directive '.include'"},
    {"asmlbl: .org 0", "not the directive '.org'"},
    {"  .section .data", "not the directive '.section'"},
    {"\t.End", "not the directive '.End'"},
    {"\tsize = 5", "not a symbol assignment"},
};

// Being refused is not enough: the reason has to fit as well, so a line that fails for some other
// cause than the intended one is noticed.
TEST(KobasmForms, UntranslatableLinesAreRefused) {
  for (const Bad& b : kRefused) {
    std::string out, why;
    // When a line is accepted by mistake there is no reason to show, so the message prints the
    // text it was turned into.
    EXPECT_FALSE(kobasm::translate_line(b.in, out, why)) << b.in << " gave " << out;
    // Searching for a fragment leaves the rest of the wording free to change without touching the
    // table.
    EXPECT_NE(why.find(b.why), std::string::npos) << b.in << ": " << why;
  }
}

// ---- whole files ------------------------------------------------------------

std::vector<std::string> lines_of(const std::string& text) {
  // Splits translated output at LF so that a test can address lines by index.
  std::vector<std::string> r;
  size_t p = 0;
  // Stops once p reaches the end, so a final newline adds no empty entry: for "a\nb\n" p goes 0,
  // 2, 4 and the result is "a", "b".
  while (p < text.size()) {
    size_t nl = text.find('\n', p);
    // The second argument of substr is a length, hence nl - p; the newline itself is left out.
    r.push_back(text.substr(p, nl - p));
    p = nl + 1;
  }
  return r;
}

// Output line k has to come from input line k, so that a line number in a message about the output
// also fits the source. The input therefore mixes lines that give code with a blank line and
// comments, which must still take up their place.
TEST(KobasmFile, OneOutputLinePerInputLine) {
  const std::string src =
      ".CODE\r\nPROGRAM:\r\n\tMOV\tRAX,1\r\n\r\n; note\r\n\tRET\r\nPUBLIC\tPROGRAM\r\n"
      ";START\tENDP\r\n\tEND\r\n\x1a";
  // The 0x1A byte after the last line end marks the end of the text and must not count as a tenth
  // input line.
  std::string out;
  kobasm::Failure f;
  ASSERT_TRUE(kobasm::translate(src, out, f)) << f.why;
  std::vector<std::string> l = lines_of(out);
  // the nine lines up to END, then the note that the stack is not executable
  ASSERT_EQ(l.size(), 10u) << out;
  // The switch to Intel syntax shares a line with the translation of .CODE, joined by a semicolon.
  // On a line of its own it would push each later line down by one.
  EXPECT_EQ(l[0], ".intel_syntax noprefix;\t.text");
  EXPECT_EQ(l[2], "\tmov\trax,1");
  // RET is the sixth input line, after a blank line and a comment, so finding it at index 5 shows
  // that neither of them was dropped.
  EXPECT_EQ(l[5], "\tret");
  EXPECT_EQ(l[6], "\t.globl\tPROGRAM");
  EXPECT_NE(l[9].find(".note.GNU-stack"), std::string::npos);
}

// The same three lines with both line ends have to give identical output, so no CR of the input
// may be left in it.
TEST(KobasmFile, LfLineEndsAreAccepted) {
  std::string a, b;
  kobasm::Failure f;
  ASSERT_TRUE(kobasm::translate(".CODE\nPROGRAM:\n\tRET\n", a, f));
  ASSERT_TRUE(kobasm::translate(".CODE\r\nPROGRAM:\r\n\tRET\r\n", b, f));
  EXPECT_EQ(a, b);
}

// A file converted to CR-only line ends reads as the same lines; its first
// line a comment (as under /D) must not swallow the whole file.
TEST(KobasmFile, CrOnlyLineEndsAreAccepted) {
  // The first line is a comment on purpose: if CR were not seen as a line end, the comment would
  // run on to the end of the CR-only copy.
  const std::string crlf =
      "; \\ a source line\r\n.CODE\r\nPROGRAM:\r\n\tMOV\tRAX,1\r\n\r\n\tRET\r\n\tEND\r\n\x1a";
  // The copy differs from the original only in the missing LF bytes, so a difference in the output
  // can only come from how lines are split.
  std::string cr;
  for (char ch : crlf)
    if (ch != '\n') cr += ch;
  std::string a, b, mixed;
  kobasm::Failure f;
  ASSERT_TRUE(kobasm::translate(crlf, a, f)) << f.why;
  ASSERT_TRUE(kobasm::translate(cr, b, f)) << f.why;
  EXPECT_EQ(a, b);
  // Equal outputs alone would not prove that the code survived, since both could have lost it; the
  // translated MOV shows that it is there.
  EXPECT_NE(b.find("\tmov\trax,1"), std::string::npos) << b;
  // Once CR alone is the line end, LF and CR LF still end lines too.
  ASSERT_TRUE(kobasm::translate("; x\r.CODE\nPROGRAM:\r\n\tMOV\tRAX,1\r\r\tRET\r\tEND\r\x1a", mixed, f))
      << f.why;
  // The two sources have different comments on their first line, so this equality also shows that
  // no comment text reaches the output.
  EXPECT_EQ(a, mixed);
}

// In a file with CR LF line ends, a lone CR inside a line (a source line
// the compiler copied under /D) does not end the line: the rest of it stays
// in the comment.
TEST(KobasmFile, LoneCrInsideACrLfLineStaysInTheLine) {
  // FROB is no known mnemonic. If the lone CR ended the line, FROB would become a line of its own
  // and translate would refuse the text.
  std::string out;
  kobasm::Failure f;
  ASSERT_TRUE(kobasm::translate(".CODE\r\n; A:= 1;\rFROB\r\nPROGRAM:\r\n\tRET\r\n", out, f))
      << f.why;
  // The comment is dropped together with the part after the CR, so that part must not turn up in
  // the output either.
  EXPECT_EQ(out.find("FROB"), std::string::npos) << out;
}

// The first line end decides how the text is split. In "a\rb\r\nc\nd" it is a lone CR, so CR, LF
// and CR LF each end a line; in "a\r\nb\rc\r\n" it is a CR LF, so only LF ends a line and the CR
// between b and c stays inside it.
TEST(KobasmFile, LinesSplitsEachConvention) {
  struct {
    const char* text;
    // In a text with CR LF the CR before the LF is still part of the line handed out, so whoever
    // reads from Lines has to deal with it.
    std::vector<std::string> lines;
  } cases[] = {
      {"", {}},
      {"a", {"a"}},
      {"a\r\nb\r\n", {"a\r", "b\r"}},
      {"a\nb", {"a", "b"}},
      {"a\rb\r", {"a", "b"}},
      {"a\r\rb", {"a", "", "b"}},
      {"a\rb\r\nc\nd", {"a", "b", "c", "d"}},
      {"a\r\nb\rc\r\n", {"a\r", "b\rc\r"}},
  };
  for (const auto& c : cases) {
    kobasm::Lines lines(c.text);
    std::vector<std::string> got;
    std::string_view l;
    while (lines.next(l)) got.emplace_back(l);
    // Comparing whole vectors also catches an extra empty line at the end: "a\rb\r" has to give
    // two lines, not three.
    EXPECT_EQ(got, c.lines) << c.text;
  }
}

// There are two end marks, the byte 0x1A and the END line. What follows holds lines that would be
// refused if they were read, so success already shows that reading stopped.
TEST(KobasmFile, NothingAfterTheEndMarkIsRead) {
  struct {
    // In a literal, a \x escape takes in as many hex digits as follow it. "\x1aGARBAGE" works
    // because G is not one; text beginning with A to F or a digit would need a split literal after
    // the escape.
    const char* src;
  } cases[] = {
      {".CODE\r\n\tRET\r\n\x1aGARBAGE LINE\r\n\tFROB\r\n"},
      {".CODE\r\n\tRET\r\n\tEND\r\n\tFROB\tRAX\r\n"},
  };
  for (const auto& c : cases) {
    std::string out;
    kobasm::Failure f;
    EXPECT_TRUE(kobasm::translate(c.src, out, f)) << f.why;
    // Guards against the other way to go wrong, where the rest is copied to the output without
    // being translated.
    EXPECT_EQ(out.find("FROB"), std::string::npos);
    EXPECT_EQ(out.find("GARBAGE"), std::string::npos);
  }
}

// A failure has to lead the user to the source line. The cases place the bad line first, in the
// middle and last, and include an ORG whose fault only shows in relation to the line before it.
TEST(KobasmFile, FailureNamesTheLineAndItsText) {
  struct {
    const char* src;
    // Counted from 1. For the ORG case it is 3, the ORG itself, and not the MOV that it fails to
    // take back.
    int line;
    // The line as it stands in the source, with its tabs and label but without the CR of its line
    // end.
    const char* text;
  } cases[] = {
      {".CODE\r\nPROGRAM:\r\n\tFROB\tRAX\r\n\tRET\r\n", 3, "\tFROB\tRAX"},
      {"\tFROB\r\n", 1, "\tFROB"},
      {".CODE\r\n\tRET\r\n.DATA\r\nL5\tDB\t\"open\r\n", 4, "L5\tDB\t\"open"},
      {".CODE\r\n\tMOV\tRAX,1\r\n\tORG\t$-8\r\n", 3, "\tORG\t$-8"},
  };
  for (const auto& c : cases) {
    std::string out;
    kobasm::Failure f;
    // EXPECT lets the other fields be checked even if the text is accepted by mistake, and the
    // remaining cases still run.
    EXPECT_FALSE(kobasm::translate(c.src, out, f));
    EXPECT_EQ(f.line, c.line) << c.src;
    EXPECT_EQ(f.text, c.text);
    EXPECT_FALSE(f.why.empty());
  }
}

// ---- ORG $-n ---------------------------------------------------------------

struct Org {
  // Used only in messages, to tell the cases apart.
  const char* name;
  std::vector<const char*> lines;  // the ORG line is the last one
  // When false, the last entry of lines has to be the one that is refused; the lines before it
  // must be accepted. Accepted cases may go on after the ORG to show that translation continues
  // normally.
  bool ok;
  // One entry for each line fed, including the ORG and the lines it takes back. It is not looked
  // at when ok is false.
  std::vector<const char*> expect;  // translated lines when ok
};

// The distance is the encoded size of what is undone: SETcc AL, NEG AL and SBB RAX,RAX take 3 + 2
// + 3 = 8 bytes, MOVZX RAX,AL takes 4 and NOT RAX takes 3. The sequence must match in order and
// registers, with only comments, blank lines and lines already taken back in between. A label,
// alignment, data or directive in the way refuses the ORG, because the distance could then cover
// other bytes or a jump target could vanish.
const Org kOrgs[] = {
    {"compare then jump",
     {"\tCMP\tRAX,5", "\tSETL\tAL", "\tNEG\tAL", "\tSBB\tRAX,RAX", "\tORG\t$-8", "\tJGE\tL3"},
     true,
     {"\tcmp\trax,5", "", "", "", "", "\tjge\tL3"}},
    {"every condition of SETcc",
     {"\tSETNBE\tAL", "\tNEG\tAL", "\tSBB\tRAX,RAX", "\tORG\t$-8"},
     true,
     {"", "", "", ""}},
    {"label on the first undone line stays",
     {"L4:\tSETE\tAL", "\tNEG\tAL", "\tSBB\tRAX,RAX", "\tORG\t$-8", "\tJNE\tL9"},
     true,
     {"L4:", "", "", "", "\tjne\tL9"}},
    {"comments and empty lines between are skipped",
     {"\tSETE\tAL", "\tNEG\tAL", "\tSBB\tRAX,RAX", "", "; $3C - JPC", "\tORG\t$-8"},
     true,
     {"", "", "", "", "", ""}},
    {"byte load",
     {"\tMOV\tAL,[rAX+rBX]", "\tMOVZX\tRAX,AL", "\tORG\t$-4", "\tTEST\tAL,AL"},
     true,
     {"\tmov\tal,[rax+rbx]", "", "", "\ttest\tal,al"}},
    {"not",
     {"\tMOV\tRAX,7", "\tNOT\tRAX", "\tORG\t$-3", "\tXOR\tRAX,-1"},
     true,
     {"\tmov\trax,7", "", "", "\txor\trax,-1"}},
    {"label kept alone before the sequence",
     {"L2:", "\tNOT\tRAX", "\tORG\t$-3"},
     true,
     {"L2:", "", ""}},
    {"wrong sequence for 8", {"\tMOVZX\tRAX,AL", "\tORG\t$-8"}, false, {}},
    {"wrong order", {"\tNEG\tAL", "\tSETL\tAL", "\tSBB\tRAX,RAX", "\tORG\t$-8"}, false, {}},
    {"other register", {"\tNOT\tRCX", "\tORG\t$-3"}, false, {}},
    {"NOT with a memory operand", {"\tNOT\tQWORD PTR [rSI]+8", "\tORG\t$-3"}, false, {}},
    {"label inside the sequence",
     {"\tSETL\tAL", "L3:\tNEG\tAL", "\tSBB\tRAX,RAX", "\tORG\t$-8"},
     false,
     {}},
    {"label line between",
     {"\tSETL\tAL", "L3:", "\tNEG\tAL", "\tSBB\tRAX,RAX", "\tORG\t$-8"},
     false,
     {}},
    {"alignment between", {"\tNOT\tRAX", "\tALIGN\t4", "\tORG\t$-3"}, false, {}},
    {"data between", {"\tNOT\tRAX", ".DATA", "L5\tDQ\t1", ".CODE", "\tORG\t$-3"}, false, {}},
    {"inside a data section", {".DATA", "\tORG\t$-3"}, false, {}},
    {"taken back twice", {"\tNOT\tRAX", "\tORG\t$-3", "\tORG\t$-3"}, false, {}},
    {"inline assembly is not taken back", {"\tnot rax", "\tORG\t$-3"}, false, {}},
    {"an unknown size", {"\tNOT\tRAX", "\tORG\t$-2"}, false, {}},
    {"each ORG takes back the sequence before the one already taken",
     {"\tMOV\tRAX,1", "\tNOT\tRAX", "\tNOT\tRAX", "\tORG\t$-3", "\tORG\t$-3", "\tRET"},
     true,
     {"\tmov\trax,1", "", "", "", "", "\tret"}},
    {"three sequences, then the line before them is no sequence",
     {"\tMOVZX\tRAX,AL", "\tSETL\tAL", "\tNEG\tAL", "\tSBB\tRAX,RAX", "\tNOT\tRAX",
      "\tORG\t$-3", "\tORG\t$-8", "\tORG\t$-4", "\tORG\t$-4"},
     false,
     {}},
    {"three sequences taken back from the last",
     {"\tMOVZX\tRAX,AL", "\tSETL\tAL", "\tNEG\tAL", "\tSBB\tRAX,RAX", "\tNOT\tRAX",
      "\tORG\t$-3", "\tORG\t$-8", "\tORG\t$-4", "\tPUSH\tRAX"},
     true,
     {"", "", "", "", "", "", "", "", "\tpush\trax"}},
    {"the label of a taken-back line stops the next ORG",
     {"\tNOT\tRAX", "L2:\tNOT\tRAX", "\tORG\t$-3", "\tORG\t$-3"},
     false,
     {}},
    {"a directive stops the look-back for good",
     {"\tNOT\tRAX", "\tEVEN", "\tNOT\tRAX", "\tORG\t$-3", "\tORG\t$-3"},
     false,
     {}},
};

// An accepted ORG must remove exactly its sequence: in "label on the first undone line stays",
// "L4:" survives while SETE is gone, and the JNE after the ORG is translated as usual.
TEST(KobasmOrg, TakesBackExactlyTheKnownSequences) {
  for (const Org& o : kOrgs) {
    // A new Translator for each case: it carries the look-back over earlier lines and stays failed
    // after a refusal, so sharing one would tie the cases together.
    kobasm::Translator t;
    bool ok = true;
    // Nothing more is fed once a line is refused, because ok is tested before feed is called.
    for (const char* l : o.lines) ok = ok && t.feed(l);
    EXPECT_EQ(ok, o.ok) << o.name << ": " << t.failure().why;
    if (!o.ok) {
      // Shows that the refusal came at the last line. A case that breaks earlier, say through a
      // typing error in its first line, would report a smaller number and fail here.
      EXPECT_EQ(t.failure().line, static_cast<int>(o.lines.size())) << o.name;
      continue;
    }
    // Has to be an ASSERT, since the loop below uses expect's size to index the translator's
    // lines.
    ASSERT_EQ(t.lines().size(), o.expect.size()) << o.name;
    for (size_t i = 0; i < o.expect.size(); ++i)
      EXPECT_EQ(t.lines()[i], o.expect[i]) << o.name << " line " << i + 1;
  }
}

// Checks the table behind ORG against itself: the sizes of a sequence's instructions must add up
// to the distance that selects it, as 3 + 2 + 3 does for 8. An entry with a wrong size would
// otherwise take back instructions that do not fill the distance.
TEST(KobasmOrg, TableSizesAddUpToTheDistance) {
  // With an empty table the loop would check nothing and the test would pass.
  ASSERT_FALSE(kobasm::take_backs().empty());
  for (const kobasm::TakeBack& tb : kobasm::take_backs()) {
    long sum = 0;
    // Only the first count sizes belong to the entry.
    for (int i = 0; i < tb.count; ++i) sum += tb.sizes[i];
    EXPECT_EQ(sum, tb.n) << tb.text;
  }
}

// The first failure is final. RET is valid by itself, so its refusal can only come from the FROB
// before it, and the reported line must stay 1 so that the message names the original cause.
TEST(KobasmLines, AfterAFailureNothingMoreIsAccepted) {
  kobasm::Translator t;
  EXPECT_FALSE(t.feed("\tFROB"));
  EXPECT_FALSE(t.feed("\tRET"));
  EXPECT_EQ(t.failure().line, 1);
  // A refused line leaves no output behind, not even an empty entry.
  EXPECT_TRUE(t.lines().empty());
}

}  // namespace

namespace {

// Damaged and random lines: every one is either translated into exactly one
// output line or refused with a reason; none may read outside its text (the
// sanitizer build watches) or hang.
TEST(KobasmRobust, MutatedLinesGiveOneLineOrAReason) {
  // The fixed seed makes each run try the same lines, so a failure can be repeated. The sequence
  // of mt19937 is set by the C++ standard.
  std::mt19937 rng(20261216);
  // Mostly characters that mean something to the translator: separators, brackets, quotes, digits
  // and letters of register names, then the end mark, CR and a byte above 7F. LF is left out, so a
  // newline in the output can only have been put there by the translator.
  const std::string alphabet = "\t ;:,.[]()+-*$\"'_0123456789ABCDHLQRSTXabcdhlqrsx\x1a\r\xC1";
  // Takes the remainder directly because the results of uniform_int_distribution may differ
  // between standard libraries. n must not be 0.
  auto pick = [&](size_t n) { return static_cast<size_t>(rng() % n); };
  int translated = 0, refused = 0;
  for (int round = 0; round < 20000; ++round) {
    std::string line = kForms[pick(std::size(kForms))].in;
    // One to four edits keep the line close to a valid form, so that it gets past the first checks
    // more often than pure noise would.
    int edits = 1 + static_cast<int>(pick(4));
    for (int e = 0; e < edits; ++e) {
      // May equal the line's length. That is a valid place to insert, while erase and replace skip
      // it, so an edit can leave the line as it was. The test for an empty line matters because
      // earlier edits can have removed the last character.
      size_t at = line.empty() ? 0 : pick(line.size() + 1);
      char c = alphabet[pick(alphabet.size())];
      switch (pick(3)) {
        case 0: line.insert(line.begin() + static_cast<long>(at), c); break;
        case 1: if (at < line.size()) line.erase(at, 1); break;
        default: if (at < line.size()) line[at] = c; break;
      }
    }
    std::string out, why;
    if (kobasm::translate_line(line, out, why)) {
      ++translated;
      // A newline here would shift the numbers of the lines that follow in a whole file.
      EXPECT_EQ(out.find('\n'), std::string::npos) << line;
    } else {
      ++refused;
      EXPECT_FALSE(why.empty()) << line;
    }
  }
  // both outcomes occur, or the mutation proves nothing
  EXPECT_GT(translated, 0);
  EXPECT_GT(refused, 0);
}

}  // namespace
