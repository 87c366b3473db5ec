// Code sequences compiled from source and compared as exact text runs.
#include <gtest/gtest.h>

#include "harness.h"

namespace {

using kobtest::compile;
using kobtest::crlf;

// One row is one compilation with up to two text checks. Either check can be switched off with
// nullptr: no_public_program_without_main_statements has no expected run, and
// string_two_characters has no absent text. The fields are filled by position, so inserting one in
// the middle shifts every row.
struct Case {
  // Becomes the last part of the test's name, where GoogleTest takes only letters, digits and
  // underscores and refuses duplicates.
  const char* name;
  // compile() splits this at white space and puts the words before the file name: "/I" adds one
  // argument, "" adds none. It is converted to a std::string, so it must not be nullptr.
  const char* opts;
  // Compiled with its plain '\n' line ends; crlf() is applied only to the two texts below.
  const char* source;
  // The run may begin and end anywhere, but everything between must be adjacent:
  // for_downto_zero_uses_dec_flags thus shows that JGE directly follows DEC. In the high-bit rows
  // the last character has 80H added, so 'A' (41H) appears as \xC1 and '9' (39H) as \xB9. A hex
  // escape swallows all hex digits after it, so something else must follow it, here the closing
  // quote.
  const char* expect;   // an exact run of the .ASM text ('\n' = CR LF)
  // Matched as a plain substring, so "JMP" would also be found inside a longer word. The search
  // starts at the PROGRAM: label.
  const char* absent;   // text that must not appear (or nullptr)
};

// Main-program variables are at HEAPLO+8, +16 ... here; the loops run on
// [rSI] because the main frame's base is in RSI.
const Case kCases[] = {
    {"for_constant_bounds_no_entry_jump", "", "int I;\nbegin for I:= 1 to 10 do [] end\n",
     "\tMOV\tRDX,QWORD PTR [rSI]+8\n\nL1:\tINC\tRDX\n\tCMP\tRDX,10\n\tJLE\tL1\n"
     "\tMOV\tQWORD PTR [rSI]+8,RDX\n\n",
     "JMP"},
    {"for_reversed_constant_bounds_jumps_to_test", "", "int I;\nbegin for I:= 10 to 1 do [] end\n",
     "\tMOV\tRDX,QWORD PTR [rSI]+8\n\tJMP\tL1\n\nL2:\tINC\tRDX\n\nL1:\tCMP\tRDX,1\n\tJLE\tL2\n",
     nullptr},
    {"for_downto_zero_uses_dec_flags", "", "int I;\nbegin for I:= 5 downto 0 do [] end\n",
     "\nL1:\tDEC\tRDX\n\tJGE\tL1\n", "CMP"},
    {"for_limit_zero_not_static_tests_rdx", "", "int I, N;\nbegin for I:= N downto 0 do [] end\n",
     "\tTEST\tRDX,RDX\n\tJMP\tL1\n", nullptr},
    {"for_variable_limit_pushed_and_popped", "", "int I, N;\nbegin for I:= 1 to N do [] end\n",
     "\tPUSH\tQWORD PTR [rSI]+16\n\tMOV\tRDX,QWORD PTR [rSI]+8\n\tJMP\tL1\n\nL2:\tINC\tRDX\n\n"
     "L1:\tCMP\tRDX,[RSP]\n\tJLE\tL2\n\tPOP\tRCX\n",
     nullptr},
    {"quit_from_for_pops_variable_limit", "", "int I, N;\nbegin loop [for I:= 1 to N do quit] end\n",
     "\nL3:\tPOP\tRCX\n\tJMP\tL4\n", nullptr},
    {"quit_from_for_with_constant_limit_pops_nothing", "",
     "int I;\nbegin loop [for I:= 1 to 9 do quit] end\n", "\nL2:\tJMP\tL3\n", "POP\tRCX"},
    {"string_two_characters", "", "int S;\nbegin S:= \"AB\" end\n",
     "\n.DATA\n\nL1\tDB\t\"AB\"\n\tDB\t0\n.CODE\n\n", nullptr},
    {"string_of_41_characters_takes_two_lines", "",
     "int S;\nbegin S:= \"0123456789012345678901234567890123456789X\" end\n",
     "L1\tDB\t\"0123456789012345678901234567890123456789\"\n\tDB\t\"X\"\n\tDB\t0\n", nullptr},
    {"string_of_40_characters_takes_one_line", "",
     "int S;\nbegin S:= \"0123456789012345678901234567890123456789\" end\n",
     "L1\tDB\t\"0123456789012345678901234567890123456789\"\n\tDB\t0\n.CODE", nullptr},
    {"string_with_quote_caret_and_tab", "", "int S;\nbegin S:= \"a^\"b^^\tc\" end\n",
     "L1\tDB\t\"a\",34,\"b^\tc\"\n\tDB\t0\n", nullptr},
    {"string_control_characters_and_apostrophe_in_decimal", "",
     "int S;\nbegin S:= \"^M^J'x\" end\n", "L1\tDB\t13,10,39,\"x\"\n\tDB\t0\n", nullptr},
    {"empty_string", "", "int S;\nbegin S:= \"\" end\n", "\nL1\tDB\t0\n.CODE\n", nullptr},
    {"nested_table_and_string_precede_outer_table", "", "int S;\nbegin S:= [[1, 2], \"ab\"] end\n",
     "\n.DATA\n\tALIGN\t8\n\nL1\tDQ\t1\n\tDQ\t2\n\nL2\tDB\t\"ab\"\n\tDB\t0\n\nL3\tDQ\tL1\n\tDQ\tL2\n.CODE\n",
     nullptr},
    {"integer_table_signed_decimal", "", "int S;\nbegin S:= [-1, 2 * 3, $7FFFFFFFFFFFFFFF] end\n",
     "L1\tDQ\t-1\n\tDQ\t6\n\tDQ\t9223372036854775807\n", nullptr},
    {"real_table_hexadecimal_quadwords", "", "real R;\nbegin R:= [1.5, -2.0, 0.1] end\n",
     "L1\tDQ\t03FF8000000000000H\n\tDQ\t0C000000000000000H\n\tDQ\t03FB999999999999AH\n", nullptr},
    {"real_table_of_tables_uses_dd_lines", "", "real R;\nbegin R:= [[1.0], [2.0]] end\n",
     "\nL3\tDD\tL1, 00000000H\n\tDD\tL2, 00000000H\n", nullptr},
    {"string_announced_under_i", "/I", "int S;\nbegin S:= \"x\" end\n",
     "; $FB - TXT\n\nL1\tDB\t\"x\"\n", nullptr},
    {"integer_table_announced_under_i", "/I", "int S;\nbegin S:= [1] end\n",
     "; $FD - INT\n\nL1\tDQ\t1\n", nullptr},
    {"real_table_announced_under_i", "/I", "real R;\nbegin R:= [1.0] end\n",
     "; $FC - FLT\n\nL1\tDQ\t03FF0000000000000H\n", nullptr},
    {"byte_table_not_announced", "/I", "int S;\nbegin S:= {7} end\n", "\n.DATA\n\nL1\tDB\t7\n",
     "; $FB"},
    {"high_bit_string_marks_last_character", "", "int S;\nbegin str 1; S:= \"BA\" end\n",
     "L1\tDB\t\"B\xC1\"\n.CODE\n", nullptr},
    {"high_bit_empty_string_writes_a_zero_byte", "", "int S;\nbegin str 1; S:= \"\" end\n",
     "\nL1\tDB\t0\n.CODE\n", nullptr},
    {"high_bit_string_of_40_characters_has_no_empty_line", "",
     "int S;\nbegin str 1; S:= \"0123456789012345678901234567890123456789\" end\n",
     "L1\tDB\t\"012345678901234567890123456789012345678\xB9\"\n.CODE\n", nullptr},
    {"high_bit_string_of_41_characters", "",
     "int S;\nbegin str 1; S:= \"0123456789012345678901234567890123456789X\" end\n",
     "\"\n\tDB\t\"\xD8\"\n.CODE\n", nullptr},
    {"zero_string_of_80_characters_has_two_lines_then_zero", "",
     "int S;\nbegin S:= \"01234567890123456789012345678901234567890123456789012345678901234567890123456789\" end\n",
     "6789\"\n\tDB\t0\n.CODE\n", nullptr},
    {"byte_table", "", "int S;\nbegin S:= {1, -1, 255} end\n",
     "\n.DATA\n\nL1\tDB\t1\n\tDB\t-1\n\tDB\t255\n.CODE\n", nullptr},
    {"array_dimensions_pushed_without_imm_operations", "/I", "int M(3, 4);\nbegin end\n",
     "\tPUSH\t3\n\tPUSH\t4\n\tPUSH\t2\n\tMOV\tEAX,8\n", "$0B - IMM"},
    {"byte_array_element_size_one", "", "char C(10);\nbegin end\n",
     "\tPUSH\t10\n\tPUSH\t1\n\tMOV\tEAX,1\n\tCALL\tMKARRAY\n", nullptr},
    {"frame_of_array_then_scalar", "", "int A(10), N;\nbegin N:= 1 end\n",
     "\tLEA\tRDI,[rSI]+8\n\tPUSH\t10\n\tPUSH\t1\n\tMOV\tEAX,8\n\tCALL\tMKARRAY\n\tADD\tRDI,8\n",
     nullptr},
    {"scalar_after_array_at_offset_88", "", "int A(10), N;\nbegin N:= 1 end\n",
     "+96,1", nullptr},
    {"extern_lines_before_header", "", "ext Foo, Bar(x y);\neproc Baz;\nbegin end\n",
     "\tEXTERN\tFOO:NEAR\n\tEXTERN\tBAR:NEAR\n\tEXTERN\t_BAZ:NEAR\n.CODE\n", nullptr},
    {"public_procedure_lines", "", "public proc P;\nint X;\nX:= 1;\nbegin P end\n",
     "\tJMP\tL1\n\tPUBLIC\t_P\n_P:\n\nL2:\n\tPUSH\tRSI\n", nullptr},
    {"forward_declaration_stub", "", "fproc F;\nproc F;\nint X;\nX:= 1;\nbegin F end\n",
     "\tJMP\tL1\n\nL2:\n\tJMP\tL3\n\nL3:\n\tPUSH\tRSI\n", nullptr},
    {"frameless_procedure_has_no_prologue", "", "int G;\nproc P;\nG:= 2;\nbegin P end\n",
     "\nL2:\n\tMOV\tQWORD PTR HEAPLO+8,2\n\tRET\n", nullptr},
    {"short_circuit_and_two_jumps_no_and", "/B",
     "int A, B, C, D;\nbegin if A < B & C < D then A:= 0 end\n",
     "\tORG\t$-8\n\tJGE\tL2\n", "AND\t"},
    {"conditional_expression", "", "int A, B;\nbegin A:= if B then 1 else 2 end\n",
     "\tJMP\tL2\n\nL1:", nullptr},
    {"negation_before_multiplication", "/I", "int A, B, C;\nbegin C:= -A * B end\n",
     "; $11 - NEG", nullptr},
    {"exit_with_real_stores_word_zero", "", "real X;\nbegin exit X end\n",
     "\tFSTP\tQWORD PTR [rSI]+0\n\tMOV\tRSP,STKPTR\n\tRET\n", nullptr},
    {"external_routine_call_pushes_integer_arguments", "",
     "ext Foo;\nint A;\nbegin Foo(1, A); A:= Foo(2) end\n",
     "\tPUSH\t1\n\tPUSH\tQWORD PTR [rSI]+8\n\tCALL\tFOO\n\tPUSH\t2\n\tCALL\tFOO\n"
     "\tPOP\tQWORD PTR [rSI]+8\n",
     nullptr},
    {"real_external_routine_leaves_real_on_x87", "",
     "ext real Baz;\nint A;\nreal R;\nbegin R:= Baz(A, 1.5) end\n",
     "\tCALL\tBAZ\n\tFSTP\tQWORD PTR [rSI]+16\n", nullptr},
    {"port_output_and_input", "", "int A;\nbegin por(5):= A; A:= por(6) end\n",
     "\tOUT\t5,AL\n\tIN\tAL,6\n", nullptr},
    {"address_of_real_as_real_value", "", "real R, Q;\nbegin Q:= @R end\n",
     "\tMOV\tFPHELP,RAX\n\tFLD\tQWORD PTR FPHELP\n", nullptr},
    {"real_function_result_through_word_zero", "",
     "func real H;\nreturn 2.0;\nreal Q;\nbegin Q:= H end\n",
     "\tFSTP\tQWORD PTR HEAPLO+0\n", nullptr},
    {"real_function_call_then_load_of_word_zero", "",
     "func real H;\nreturn 2.0;\nreal Q;\nbegin Q:= H + 1.0 end\n",
     "\tCALL\tL2\n\tFLD\tQWORD PTR [rSI]+0\n", nullptr},
    {"return_in_case_in_for_pops_only_the_limit", "",
     "func F(N);\nint N, I;\n[for I:= 1 to N do case I of 1: return 5 other [];\nreturn 0];\nbegin F(1) end\n",
     "\tJNE\tL6\n\tPOP\tRCX\n\tMOV\tEAX,5\n\tPOP\tRDI\n\tPOP\tRSI\n\tRET\n", nullptr},
    {"ordered_operation_on_enclosing_variable_loads_rbp_first", "",
     "cod IntOut=11;\nproc P;\nint A;\n  proc Q;\n  int B;\n"
     "  begin B:= 3; IntOut(0, A / (B + 1)) end;\nbegin A:= 100; Q end;\nP\n",
     "\tMOV\tRAX,QWORD PTR [rSI]+0\n\tINC\tRAX\n\tMOV\tRBP,BASE1\n\tMOV\tRCX,RAX\n"
     "\tMOV\tRAX,QWORD PTR [rBP]+0\n\tCQO\n\tIDIV\tRCX\n",
     nullptr},
    {"ordered_operation_on_enclosing_variable_and_popped_value", "",
     "cod IntOut=11;\nproc P;\nint A;\n  proc Q;\n  real R;\n"
     "  begin R:= 3.0; IntOut(0, A - fix(R)) end;\nbegin A:= 100; Q end;\nP\n",
     "\tFISTP\tQWORD PTR [RSP]\n\tMOV\tRBP,BASE1\n\tPOP\tRCX\n"
     "\tMOV\tRAX,QWORD PTR [rBP]+0\n\tSUB\tRAX,RCX\n",
     nullptr},
    {"shift_count_of_enclosing_variable_moves_rcx_first", "",
     "cod IntOut=11;\nproc P;\nint A;\n  proc Q;\n  int B;\n"
     "  begin B:= 3; IntOut(0, A << (B + 1)) end;\nbegin A:= 100; Q end;\nP\n",
     "\tINC\tRAX\n\tMOV\tRCX,RAX\n\tMOV\tRBP,BASE1\n\tMOV\tRAX,QWORD PTR [rBP]+0\n",
     nullptr},
    {"no_public_program_without_main_statements", "", "proc P;\nint X;\nX:= 1;\nbegin end\n",
     nullptr, "PUBLIC\tPROGRAM"},
};

// Adds nothing to the GoogleTest base except the parameter type, so rows share no state through
// it.
class Golden : public ::testing::TestWithParam<Case> {};

// Runs once per row with a fresh compilation. The status is checked first, because the text left
// by a failed compilation says nothing about the code sequence. The two text checks are EXPECTs,
// so one run of a row can report both.
TEST_P(Golden, Text) {
  const Case& k = GetParam();
  kobtest::Run r = compile(k.source, k.opts);
  // Stops the row on failure and shows the compiler's messages, which compile() merges from both
  // output streams.
  ASSERT_EQ(r.status, 0) << r.console;
  if (k.expect != nullptr) {
    // The whole text is searched, not just the main program, since rows such as
    // extern_lines_before_header and string_two_characters look at other parts.
    EXPECT_NE(r.asm_text.find(crlf(k.expect)), std::string::npos)
        << "expected run:\n" << k.expect << "\nin:\n" << r.asm_text;
  }
  if (k.absent != nullptr) {
    // Cuts off what precedes the label so that it cannot trip the check. The label has to be
    // present: without it find() gives npos and substr() throws std::out_of_range.
    std::string body = r.asm_text.substr(r.asm_text.find("PROGRAM:"));
    // An empty string would be found at position 0 and fail here, so a row without this check uses
    // nullptr.
    EXPECT_EQ(body.find(crlf(k.absent)), std::string::npos) << body;
  }
  // back() on an empty string is undefined, so this must stop the test before the next check.
  ASSERT_FALSE(r.asm_text.empty());
  // 1AH is the DOS end-of-file character; it must be the very last byte, with no line end after
  // it.
  EXPECT_EQ(r.asm_text.back(), '\x1a');
}

// ValuesIn copies the rows, whose pointers stay valid because they point to string literals. The
// function supplies each test's name, as in Parser/Golden.Text/byte_table, which --gtest_filter
// accepts to run a single row.
INSTANTIATE_TEST_SUITE_P(Parser, Golden, ::testing::ValuesIn(kCases),
                         [](const auto& info) { return std::string(info.param.name); });

// A whole small program against its reviewed expected text, byte for byte.
TEST(GoldenWhole, SmallProgram) {
  // GOLDEN_DIR is joined to the file name by literal concatenation, so it must be defined as a
  // quoted string.
  std::string src = kobtest::read_file(GOLDEN_DIR "/whole.kob");
  std::string want = kobtest::read_file(GOLDEN_DIR "/whole.asm");
  // Checking both files before compiling makes an empty one show up as such, not as a difference
  // in the output.
  ASSERT_FALSE(src.empty());
  ASSERT_FALSE(want.empty());
  // No switches are given, and codes.kob is empty, so whole.kob must itself declare what it uses.
  kobtest::Run r = compile(src);
  ASSERT_EQ(r.status, 0) << r.console;
  // Nothing here goes through crlf(): whole.asm must itself hold the CR LF line ends and any
  // closing 1AH. An editor or checkout that converts line ends breaks the comparison, as does any
  // change in label numbers or spacing.
  EXPECT_EQ(r.asm_text, want);
}

}  // namespace
