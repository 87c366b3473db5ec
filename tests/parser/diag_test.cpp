// Diagnostics through whole compile runs: which errors and warnings a source
// gives, in order, with the answers typed at the prompts, the exit status,
// the silenced output after a Y, and the error count line.
#include <gtest/gtest.h>

#include <string>

#include "harness.h"

namespace {

using kobtest::compile;

// The reports in the order they appeared: "E10 W2 ..." .
std::string reports(const std::string& console) {
  std::string out;
  size_t at = 0;
  for (;;) {
    size_t e = console.find("***** ERROR NO. ", at);
    size_t w = console.find("***** WARNING NO. ", at);
    size_t p = std::min(e, w);
    if (p == std::string::npos) break;
    bool err = p == e;
    size_t num = p + (err ? 16 : 18);
    size_t end = console.find(' ', num);
    if (!out.empty()) out += ' ';
    out += (err ? "E" : "W") + console.substr(num, end - num);
    at = end;
  }
  return out;
}

struct Case {
  const char* name;
  const char* opts;
  const char* source;
  const char* reports;   // expected, in order
  int status;
};

const char* const kYes = "Y\nY\nY\nY\nY\nY\nY\nY\nY\nY\n";

const Case kCases[] = {
    {"clean_program", "", "int A;\nbegin A:= 1 end\n", "", 0},
    {"undeclared_in_expression_then_mixed_mode", "", "int A;\nbegin A:= B + 1 end\n", "E10 E46 E41 E10", 1},
    {"undeclared_statement_recovers", "", "int A;\nbegin B:= 1; A:= 1.0 end\n", "E10 E46", 1},
    {"illegal_start_of_statement", "", "begin 5; ) end\n", "E20 E20", 1},
    {"assignment_symbol_missing", "", "int A;\nbegin A = 5 end\n", "E21", 1},
    {"then_missing_recovers_at_semicolon", "", "int A;\nbegin if A A:= 1; A:= 2.0 end\n", "E22 E46", 1},
    {"do_missing", "", "int A;\nbegin while A A:= 1 end\n", "E23", 1},
    {"to_missing", "", "int I, A;\nbegin for I:= 1 of 5 do A:= 1 end\n", "E24", 1},
    {"until_missing", "", "int A;\nbegin repeat A:= 1 end\n", "E28", 1},
    {"other_missing", "", "int A;\nbegin case A of 1: A:= 2 end; A:= 3 end\n", "E29", 1},
    {"else_for_other_warns_under_w", "/W", "int A;\nbegin case A of 1: A:= 2 else A:= 3 end\n", "W4", 0},
    {"semicolon_before_other_is_a_case_value", "", "int A;\nbegin case A of 1: A:= 2; other A:= 3 end\n",
     "E26 E49", 1},
    {"for_needs_an_integer_variable", "", "real R;\nbegin for R:= 1 to 2 do [] end\n", "E33", 1},
    {"of_missing", "", "int A;\nbegin case A 1: A:= 2 other A:= 3 end\n", "E48", 1},
    {"colon_missing", "", "int A;\nbegin case A of 1 A:= 2 other A:= 3 end\n", "E49", 1},
    {"statement_starting_with_else_and_other", "", "begin else other end\n", "E52 E53", 1},
    {"statement_starting_with_constant", "", "define K = 1;\nbegin K:= 2 end\n", "E27", 1},
    {"illegal_factor", "", "int A;\nbegin A:= * end\n", "E26 E26", 1},
    {"paren_missing_after_inline_word", "", "int A;\nbegin A:= abs 5 end\n", "E39 E44", 1},
    {"closing_paren_missing", "", "int A;\nbegin A:= abs(1 + 2 end\n", "E44", 1},
    {"name_missing_after_addr", "", "int A;\nbegin A:= addr 5 end\n", "E45 E41 E20", 1},
    {"addr_of_a_constant", "", "define K = 1;\nint A;\nbegin A:= addr K end\n", "E43 E41 E27", 1},
    {"real_operand_of_and", "", "int A;\nreal R;\nbegin A:= rem(R) end\n", "E47 E46", 1},
    {"fix_of_an_integer", "", "int A;\nbegin A:= fix(1) end\n", "E37", 1},
    {"arguments_to_frameless_procedure", "", "proc P;\n[];\nbegin P(1) end\n", "E51", 1},
    {"quit_outside_loop", "", "begin quit end\n", "E60", 1},
    {"text_after_the_main_program", "", "begin end;\nend\n", "E61", 1},
    {"forward_without_procedure", "", "fproc F;\nbegin end\n", "E66", 1},
    {"forward_and_procedure_differ_in_type", "", "fproc real F;\nproc F;\nint X;\nX:= 1;\nbegin end\n",
     "E46", 1},
    {"public_not_followed_by_proc", "", "public int A;\nbegin end\n", "E67", 1},
    {"eproc_inside_a_procedure", "", "proc P;\neproc Q;\nint X;\nX:= 1;\nbegin P end\n", "E68", 1},
    {"public_inside_a_procedure", "",
     "proc P;\nint X;\npublic proc Q;\nint Y;\nY:= 1;\nQ;\nbegin P end\n", "E68", 1},
    {"divide_by_zero_in_define", "", "define K = 7 / 0;\nbegin end\n", "E73", 1},
    {"divide_by_zero_folded_at_run_time", "", "int A;\nbegin A:= 7 / 0 end\n", "E73", 1},
    {"xor_under_short_circuit", "/B", "int A, B;\nbegin if A < B | B then A:= 1 end\n", "E75", 1},
    {"cod_number_out_of_range", "", "cod Big = 128;\nbegin end\n", "E7", 1},
    {"cod_equals_missing", "", "cod Big 12;\nbegin end\n", "E40 E42 E41", 1},
    {"cod_real_number", "", "cod Big = 1.5;\nbegin end\n", "E47", 1},
    {"declaration_semicolon_missing", "", "int A B\nbegin A:= B end\n", "E41", 1},
    {"heading_without_semicolon_on_its_line", "", "proc P\nint X; X:= 1;\nbegin P end\n", "E41", 1},
    {"name_missing_in_declaration", "", "int ;\nbegin end\n", "E45", 1},
    {"array_dimension_not_integer", "", "int A(2.0);\nbegin end\n", "E47", 1},
    {"name_declared_twice", "", "int A, A;\nbegin A:= 1 end\n", "E11", 1},
    {"table_of_mixed_types", "", "int A;\nbegin A:= [1, 2.0] end\n", "E46 E46", 1},
    {"table_bracket_missing", "", "int A;\nbegin A:= [1, 2; A:= 3 end\n", "E50 E41", 1},
    {"byte_table_value_out_of_range", "", "int A;\nbegin A:= {1, 256} end\n", "E6", 1},
    {"byte_table_brace_missing", "", "int A;\nbegin A:= {1, 2; A:= 3 end\n", "E55 E41", 1},
    {"real_equality_warns", "/W", "int A;\nreal R;\nbegin A:= R = 1.0; A:= A end\n", "W2", 0},
    {"real_equality_in_define_warns", "/W", "define K = 1.0 = 1.0;\nbegin end\n", "W2 W8", 0},
    {"doubled_unary_operators_warn", "/W", "int A;\nbegin A:= - - A; A:= + + A; A:= not not A end\n",
     "W7 W7 W7", 0},
    {"define_commas_missing", "/W", "define A B;\nint X;\nbegin X:= X + A + B end\n", "W5", 0},
    {"math_error_in_constant", "", "define K = sqrt(-1.0) + 1.0;\nbegin end\n", "E74", 1},
    {"if_branches_differ_in_constant", "", "define K = if 0 then 1 else 2.0;\nbegin end\n", "E46", 1},
    {"variable_in_constant_expression", "", "int V;\ndefine K = V + 1;\nbegin end\n", "E42", 1},
    {"too_many_levels", "",
     "proc P1;\nproc P2;\nproc P3;\nproc P4;\nproc P5;\nproc P6;\nproc P7;\nproc P8;\n[];\n[];\n[];\n[];\n"
     "[];\n[];\n[];\n[];\nbegin P1 end\n",
     "E5", 1},
    // The x87 exception flags that reading a tiny literal leaves set are not
    // a fault of a later fold: these compile.
    {"tiny_literal_then_folded_square_root", "",
     "real X;\nint I;\nbegin X:= 0.1E-308; I:= sqrt(49) end\n", "", 0},
    {"tiny_literal_inside_constant_square_root", "",
     "define K = sqr(0.1E-308 * 0.0 + 16.0);\nint I;\nbegin I:= fix(K) end\n", "", 0},
    {"tiny_literal_inside_constant_fix", "", "define K = fix(0.1E-308 + 2.5);\nbegin end\n", "",
     0},
    {"overflowing_fold_then_integer_constant_square_root", "",
     "define K = sqr(if 1.0E308 * 10.0 > 0.0 then 16 else 4);\nint I;\nbegin I:= K end\n", "", 0},
    {"constant_fix_out_of_range_is_still_a_math_error", "",
     "define R = 0.1E-308, K = fix(1.0E300);\nbegin end\n", "E74", 1},
    // The end of the file ends a word, a shift and a character constant;
    // the usual reports follow, and nothing is read past the end.
    {"source_is_a_single_lower_case_letter", "", "x", "E20", 1},
    {"single_lower_case_letter_after_the_program", "", "begin end e", "E61 E20", 1},
    {"single_lower_case_letter_after_a_line_end", "", "int A;\nbegin A:= 1 end\nx", "E61 E20", 1},
    {"arithmetic_shift_cut_by_the_end_of_the_file", "", "int A;\nbegin A:= A ->", "E38 E26 E62", 1},
    {"character_constant_cut_by_the_end_of_the_file", "/W", "int A;\nbegin A:= ^", "W3 E62", 1},
    // A real used as a condition: error 47 at the condition, and the parse
    // goes on (the next error is still found).
    {"real_condition_of_if", "", "real X;\nint I;\nbegin if X then I:= 1; I:= 2.0 end\n", "E47 E46", 1},
    {"real_condition_of_while", "", "real X;\nint I;\nbegin while X do I:= 1; I:= 2.0 end\n",
     "E47 E46", 1},
    {"real_condition_of_until", "", "real X;\nint I;\nbegin repeat I:= 1 until X; I:= 2.0 end\n",
     "E47 E46", 1},
    {"real_condition_of_conditional_expression", "",
     "real X;\nint I;\nbegin I:= if X then 1 else 2; I:= 2.0 end\n", "E47 E46", 1},
    {"real_value_of_case_without_selector", "",
     "real X;\nint I;\nbegin case of I, X: I:= 1 other I:= 2; I:= 2.0 end\n", "E47 E46", 1},
    {"real_condition_under_short_circuit", "/B",
     "real X;\nint I;\nbegin if X then I:= 1; while I < 1 ! X do I:= 1; I:= 2.0 end\n",
     "E47 E47 E46", 1},
    {"real_condition_of_while_under_short_circuit", "/B",
     "real X;\nint I;\nbegin while X do I:= 1; repeat I:= 1 until X; I:= 2.0 end\n", "E47 E47 E46", 1},
    {"undeclared_name_as_condition", "", "int I;\nbegin if U then I:= 1 end\n", "E10 E47 E22", 1},
    {"not_used_after_procedure_and_main", "/W",
     "int A, B;\nproc P;\nint X, Y;\nX:= 1;\nbegin A:= B; P end\n", "W8 W8", 0},
};

class Diag : public ::testing::TestWithParam<Case> {};

TEST_P(Diag, Reports) {
  const Case& k = GetParam();
  kobtest::Run r = compile(k.source, k.opts, kYes);
  EXPECT_EQ(reports(r.console), k.reports) << r.console;
  EXPECT_EQ(r.status, k.status) << r.console;
  // A fault of the program is a numbered report, never a run-time error of
  // the compiler itself nor an internal error.
  EXPECT_EQ(r.console.find("RUNTIME ERROR"), std::string::npos) << r.console;
  EXPECT_EQ(r.console.find("INTERNAL ERROR"), std::string::npos) << r.console;
}

INSTANTIATE_TEST_SUITE_P(Parser, Diag, ::testing::ValuesIn(kCases),
                         [](const auto& info) { return std::string(info.param.name); });

// The answer N ends the run at the first report: nothing after it is looked
// at, and the assembly file gets no trailer.
TEST(DiagRun, AnswerNoEndsTheRun) {
  kobtest::Run r = compile("int A;\nbegin A:= B; A:= C end\n", "", "N\n");
  EXPECT_EQ(reports(r.console), "E10");
  EXPECT_EQ(r.status, 1);
  EXPECT_EQ(r.asm_text.find("END"), std::string::npos);
}

// After a Y the output is the null device: the file keeps only what was
// written before the error, and recovery goes on to find the later errors.
TEST(DiagRun, AnswerYesSilencesOutputAndCounts) {
  kobtest::Run r = compile("int A;\nbegin A:= 1; A:= B; A:= C; A:= 2 end\n", "/L", kYes);
  EXPECT_EQ(reports(r.console), "E10 E46 E41 E10 E10 E46 E41 E10");
  EXPECT_EQ(r.status, 1);
  EXPECT_NE(r.console.find("ERRORS DETECTED: 8"), std::string::npos) << r.console;
  EXPECT_EQ(r.asm_text.find(";START"), std::string::npos);
  EXPECT_EQ(r.asm_text.find("\x1a"), std::string::npos);
}

TEST(DiagRun, CleanRunCountsNoErrors) {
  kobtest::Run r = compile("int A;\nbegin A:= 1 end\n", "/L");
  EXPECT_NE(r.console.find("ERRORS DETECTED: 0"), std::string::npos) << r.console;
  EXPECT_EQ(r.status, 0);
}

// End of the source inside a block or a string ends the run at once.
TEST(DiagRun, FatalEndInsideBlockAndString) {
  struct {
    const char* source;
    const char* reports;
  } cases[] = {
      {"int A;\nbegin A:= 1;\n", "E62"},
      {"int A;\nbegin A:= \"abc\n", "E63"},
  };
  for (const auto& k : cases) {
    kobtest::Run r = compile(k.source, "", kYes);
    EXPECT_EQ(reports(r.console), k.reports) << k.source;
    EXPECT_EQ(r.status, 1) << k.source;
    EXPECT_EQ(r.console.find("ERRORS DETECTED"), std::string::npos);
  }
}

// Every QUIT past the 160th pending one reports error 4.
TEST(DiagRun, TooManyQuits) {
  std::string src = "begin loop [";
  for (int i = 0; i < 162; i++) src += "quit;";
  src += "] end\n";
  kobtest::Run r = compile(src, "", kYes);
  EXPECT_EQ(reports(r.console), "E4 E4");
  EXPECT_EQ(r.status, 1);
}

// The real-constant table holds 160 names at once.
TEST(DiagRun, TooManyRealConstants) {
  std::string src = "define ";
  for (int i = 0; i < 161; i++) src += (i ? ", R" : "R") + std::to_string(i) + " = 1.5";
  src += ";\nbegin end\n";
  kobtest::Run r = compile(src, "", kYes);
  EXPECT_EQ(reports(r.console), "E2");
  EXPECT_EQ(r.status, 1);
}

// Text after the main program is reported once and compiled as one further
// main block; the run then ends.
TEST(DiagRun, TextAfterMainProgram) {
  kobtest::Run r = compile("int A;\nbegin end end ] until A:= B\n", "", kYes);
  EXPECT_EQ(reports(r.console), "E61");
  EXPECT_EQ(r.status, 1);
}

// A closing word that no statement takes stops a compound statement from
// asking for further statements for ever.
TEST(DiagRun, UntilInsideCompound) {
  kobtest::Run r = compile("int A;\nbegin A:= 1 until A:= 2 end\n", "", kYes);
  EXPECT_EQ(reports(r.console), "E41");
  EXPECT_EQ(r.status, 1);
}

// Sources nested beyond the parsers' depth end the run with a report; a
// deep but reasonable nesting compiles.
TEST(DiagRun, NestingDepth) {
  struct {
    const char* open;
    const char* middle;
    const char* close;
    const char* prefix;
    const char* suffix;
  } forms[] = {
      {"(", "1", ")", "int A;\nbegin A:= ", " end\n"},
      {"[", "", "]", "begin ", " end\n"},
      {"if 1 then ", "[]", "", "begin ", " end\n"},
      {"- ", "1", "", "int A;\nbegin A:= ", " end\n"},
      {"(", "1", ")", "define K = ", ";\nbegin end\n"},
      {"[", "1", "]", "int A;\nbegin A:= ", " end\n"},
  };
  for (const auto& f : forms) {
    for (int depth : {150, 5000}) {
      std::string src = f.prefix;
      for (int i = 0; i < depth; i++) src += f.open;
      src += f.middle;
      for (int i = 0; i < depth; i++) src += f.close;
      src += f.suffix;
      kobtest::Run r = compile(src, "", kYes);
      bool deep = depth > 1000;
      EXPECT_EQ(r.console.find("INTERNAL ERROR - NESTING") != std::string::npos, deep)
          << f.open << " x " << depth;
      if (deep) {
        EXPECT_EQ(r.status, 1) << f.open;
      }
    }
  }
}

}  // namespace
