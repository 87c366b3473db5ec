// Numbers: integer intrinsics, decimal/hexadecimal/real input and output
// through the device dispatch (device 8, the ring buffer), and the real group
// called through its entry stubs exactly as compiled code calls them.

#include <gtest/gtest.h>

#include <cmath>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <string>
#include <vector>

#include "kobart.h"

namespace {

// ---- the ring buffer as a scratch device ----------------------------------

constexpr int64_t kRing = 8;

// Writes the bytes of s into the ring and then opens it for input, so the next read starts at the
// first byte of s. Going through unsigned char keeps codes above 127 positive when they are
// widened for chout.
void feed(const std::string& s) {
  rt::open_out(kRing);
  for (unsigned char c : s) rt::chout(kRing, c);
  rt::open_in(kRing);
}

// Reopens the ring for input itself, so it can follow output directly. A result of 26 marks the
// end of the data and is not added to the text.
std::string drain() {
  rt::open_in(kRing);
  std::string s;
  // The bound ends the loop even if code 26 does not arrive, so a faulty device fails a comparison
  // instead of hanging the test. Text longer than 300 bytes would be cut here.
  for (int i = 0; i < 300; ++i) {
    int64_t c = rt::chin(kRing);
    if (c == 26) break;
    s.push_back(static_cast<char>(c));
  }
  return s;
}

// Opening the ring for output comes before f, and drain afterwards collects what f wrote to device
// 8. f itself should not read or reopen the ring.
template <class F>
std::string written(F f) {
  rt::open_out(kRing);
  f();
  return drain();
}

// What is left of the input after a read: the rest of the ring buffer.
std::string rest() {
  // Unlike drain, there is no open_in here: reading must go on from where the tested read stopped,
  // since that position is what the caller wants to check.
  std::string s;
  for (int i = 0; i < 300; ++i) {
    int64_t c = rt::chin(kRing);
    if (c == 26) break;
    s.push_back(static_cast<char>(c));
  }
  return s;
}

class Numbers : public ::testing::Test {
 protected:
  // Format, hex width, trap mask and pending error live in the runtime and outlast a test. Setting
  // them again here keeps a test that changes them, such as HexOutput, from affecting the next
  // one.
  void SetUp() override {
    rt::init_for_tests("");
    rt::set_trap_mask(0);  // errors are recorded, not fatal, in these tests
    rt::take_error();      // also clears the x87 flags
    rt::set_format(5, 5);
    rt::set_hex_width(8);
  }
};

// ---- integer intrinsics ---------------------------------------------------

TEST_F(Numbers, IntegerFunctions) {
  // The swap works inside each 16-bit half of the low 32 bits and clears the rest: of
  // 0x1122334455667788 only 0x55667788 counts, 0x5566 becomes 0x6655 and 0x7788 becomes 0x8877.
  // The most negative integer has no positive counterpart in 64 bits, so its absolute value is
  // itself.
  struct Case {
    const char* what;
    int64_t (*fn)(int64_t);
    int64_t in, out;
  } cases[] = {
      {"abs of negative", rt::int_abs, -5, 5},
      {"abs of positive", rt::int_abs, 7, 7},
      {"abs of 0", rt::int_abs, 0, 0},
      {"abs of most negative stays negative", rt::int_abs, INT64_MIN, INT64_MIN},
      {"swap bytes", rt::swap_bytes, 0x1122334455667788, 0x0000000066558877},
      {"swap bytes of -1", rt::swap_bytes, -1, 0xFFFFFFFF},
      {"swap bytes low half", rt::swap_bytes, 0x00AB, 0xAB00},
      {"extend 0x80", rt::ext_byte, 0x80, -128},
      {"extend 0x7F", rt::ext_byte, 0x7F, 127},
      {"extend takes low byte only", rt::ext_byte, 0x12345FF, -1},
      {"extend 0x100", rt::ext_byte, 0x100, 0},
  };
  for (const Case& c : cases) EXPECT_EQ(c.fn(c.in), c.out) << c.what;
}

TEST_F(Numbers, RemainReadsTheCell) {
  // The last value needs more than 32 bits, so a cell or a return path that is too narrow would
  // show up.
  for (int64_t v : {0L, -3L, 123456789012L}) {
    REMAIN = v;
    EXPECT_EQ(rt::remain(), v);
  }
}

// ---- decimal and hexadecimal input ------------------------------------------

struct InCase {
  std::string text;
  int64_t value;
  std::string left;  // what is still unread afterwards
};

TEST_F(Numbers, DecimalInput) {
  // Characters before the first digit are skipped. A minus counts only if it directly precedes the
  // number, with underscores allowed between: "- 5 " gives 5 but "-_3," gives -3. A second minus
  // does not cancel the first. The byte that ends the number is consumed, so "42\r7" leaves "7".
  // The literals holding \x1a are split because a hex escape would otherwise swallow the digits
  // after it.
  const InCase cases[] = {
      {"x-12y!", -12, "!"},
      {"- 5 ", 5, ""},
      {"1_000", 1000, ""},
      {"", 0, ""},
      {"42\r7", 42, "7"},
      {"-_3,", -3, ""},
      {"--8 ", -8, ""},
      {"-x-9;", -9, ""},
      {"a-", 0, ""},
      {"_7 ", 7, ""},
      {"0", 0, ""},
      {"9223372036854775807 ", INT64_MAX, ""},
      {"-9223372036854775808 ", INT64_MIN, ""},
      {"18446744073709551617 ", 1, ""},  // wraps modulo 2^64
      {"12 34", 12, "34"},
      {"12\x1a" "34", 12, "34"},  // an end-of-input byte inside the data ends it
      {"\x1a" "34", 0, "34"},
  };
  for (const InCase& c : cases) {
    feed(c.text);
    EXPECT_EQ(rt::intin(kRing), c.value) << '"' << c.text << '"';
    // Must follow intin directly, because it reads from the position that call left behind.
    EXPECT_EQ(rest(), c.left) << '"' << c.text << '"';
  }
}

TEST_F(Numbers, DecimalInputTerminatorCanBeReread) {
  feed("x-12y");
  EXPECT_EQ(rt::intin(kRing), -12);
  // The y was already consumed as the terminator and is the last byte fed, so without this call
  // the next chin would give the end code.
  rt::reread();
  EXPECT_EQ(rt::chin(kRing), 'y');
}

TEST_F(Numbers, HexInput) {
  // A minus is skipped like other non-hex characters, so "-a" is 10. The sixteenth digit ends the
  // number at once and no terminator is taken: the seventeen digits of the second case leave "0".
  // Underscores do not count as digits, which is why "_1" remains after def0.
  const InCase cases[] = {
      {"ff ", 255, ""},
      {"0123456789ABCDEF0", 0x0123456789ABCDEF, "0"},
      {"xyz1_F;2", 0x1F, "2"},
      {"-a", 10, ""},
      {"", 0, ""},
      {"zz", 0, ""},
      {"FFFFFFFFFFFFFFFF", -1, ""},
      {"dead_beef\r", 0xDEADBEEF, ""},
      {"Ab", 0xAB, ""},
      {"1234_5678_9abc_def0_1", 0x123456789ABCDEF0, "_1"},
      {"\x1a" "12", 0, "12"},
  };
  for (const InCase& c : cases) {
    feed(c.text);
    EXPECT_EQ(rt::hexin(kRing), c.value) << '"' << c.text << '"';
    EXPECT_EQ(rest(), c.left) << '"' << c.text << '"';
  }
}

// ---- decimal and hexadecimal output -----------------------------------------

TEST_F(Numbers, DecimalOutput) {
  // The text has no padding and no plus sign. INT64_MIN is the critical case, since negating it to
  // obtain its digits would overflow.
  const struct {
    int64_t n;
    const char* text;
  } cases[] = {
      {0, "0"},
      {-7, "-7"},
      {10, "10"},
      {1234567890, "1234567890"},
      {INT64_MAX, "9223372036854775807"},
      {INT64_MIN, "-9223372036854775808"},
  };
  for (const auto& c : cases)
    EXPECT_EQ(written([&] { rt::intout(kRing, c.n); }), c.text) << c.n;
}

TEST_F(Numbers, HexOutput) {
  // The width is a minimum filled up with zeros, not a limit: 0x123456789 keeps its nine digits
  // under width 8, and -1 prints as all sixteen digits of its 64-bit pattern.
  const struct {
    int64_t width;  // argument of intrinsic 104
    int64_t n;
    const char* text;
  } cases[] = {
      {8, 255, "000000FF"},
      {8, -1, "FFFFFFFFFFFFFFFF"},
      {8, 0x123456789, "123456789"},
      {20, 255, "FF"},  // 20 is out of range: width 1
      {-1, 255, "FF"},  // unsigned: huge, so width 1
      {0, 0, "0"},
      {0, 0xABC, "ABC"},
      {16, 1, "0000000000000001"},
      {4, 0x0A, "000A"},
  };
  for (const auto& c : cases) {
    // The width stays in force until it is set again, so it is set for each case before the write.
    rt::set_hex_width(c.width);
    EXPECT_EQ(written([&] { rt::hexout(kRing, c.n); }), c.text)
        << "width " << c.width << " value " << c.n;
  }
}

// ---- real input ---------------------------------------------------------------

TEST_F(Numbers, RealInput) {
  // Here each minus toggles the sign, so "--3" is 3, whereas the integer read gives -8 for "--8".
  // An exponent without digits counts as zero, and other characters before its digits are skipped,
  // as in "5E x 2,9". A second decimal point ends the number and is consumed. A zero mantissa
  // stays zero however large the exponent is.
  const struct {
    std::string text;
    double value;
    std::string left;
  } cases[] = {
      {"-1.5E2 ", -150.0, ""},
      {".25", 0.25, ""},
      {"1e-2", 0.01, ""},
      {"--3", 3.0, ""},
      {"-1.5E", -1.5, ""},
      {"", 0.0, ""},
      {"abc", 0.0, ""},
      {"x12.5y7", 12.5, "7"},
      {"1_000.5", 1000.5, ""},
      {"2e+3;", 2000.0, ""},
      {"2e-_1 ", 0.2, ""},
      {"2E--1 ", 20.0, ""},  // each minus toggles the exponent sign
      {"5E x 2,9", 500.0, "9"},
      {"0.1", 0.1, ""},
      {"3.14159", 3.14159, ""},
      {"1e400", HUGE_VAL, ""},
      {"0e999999999999", 0.0, ""},
      {"1e-99999999999 ", 0.0, ""},
      {"7.", 7.0, ""},
      {"1.2.3", 1.2, "3"},
  };
  for (const auto& c : cases) {
    feed(c.text);
    long double v = rt::realin(kRing);
    // The read returns an extended value, and the table holds doubles. Rounding makes 0.1
    // comparable with its literal, and it turns 1e400, which is finite in extended precision, into
    // the infinity expected for that case.
    EXPECT_EQ(static_cast<double>(v), c.value) << '"' << c.text << '"';
    EXPECT_EQ(rest(), c.left) << '"' << c.text << '"';
  }
}

// ---- real output ----------------------------------------------------------------

struct OutCase {
  // A positive before is the width of the integer part, sign included, in fixed notation; longer
  // numbers spill over, as 12345.00 does with width 1. Zero selects one digit before the point and
  // an exponent. In the rows with -1 the exponent is a multiple of three and the integer part is
  // four wide, so 12345.678 becomes "  12.35E+003". A negative after acts like 0 and drops the
  // point.
  int64_t before, after;
  long double x;
  const char* text;
};

// Halves round away from zero, so 2.5 with no decimals gives 3. A carry can lengthen or rescale
// the number: 9.999 becomes 10.00, and in the -1 format 999.999 becomes 1.00E+003 instead of
// 1000.00E+000. Only fifteen significant digits are produced and zeros follow, which is why 1/3
// with eighteen decimals ends in 000. Exponents have at least three digits.
const OutCase kRealOut[] = {
    {5, 5, 3.14159L, "    3.14159"},
    {5, 5, 0.0L, "    0.00000"},
    {5, 2, -0.5L, "   -0.50"},
    {0, 3, 12345.678L, " 1.235E+004"},
    {-1, 2, 12345.678L, "  12.35E+003"},
    {5, 2, 0.999L, "    1.00"},
    // further cases of the same rules
    {5, 2, 9.999L, "   10.00"},
    {5, 2, -0.999L, "   -1.00"},
    {3, 0, 2.5L, "  3"},
    {3, -2, 2.4L, "  2"},
    {1, 2, 12345.0L, "12345.00"},
    {5, 0, 0.0L, "    0"},
    {5, 3, 1e20L, "100000000000000000000.000"},
    {2, 18, 1.0L / 3, " 0.333333333333333000"},
    {5, 2, -1234.5L, "-1234.50"},
    {0, 3, 0.0L, " 0.000E+000"},
    {0, 3, -9.9996L, "-1.000E+001"},
    {0, 2, 0.00012345L, " 1.23E-004"},
    {0, 0, 5.0L, " 5E+000"},
    {-1, 2, 999.999L, "   1.00E+003"},
    {-1, 2, 99.999L, " 100.00E+000"},
    {-1, 3, 0.0123L, "  12.300E-003"},
    {-1, 1, -1.0L, "  -1.0E+000"},
    {0, 2, 1e-300L, " 1.00E-300"},
    {0, 1, 1e1000L, " 1.0E+1000"},
    {5, 2, -0.0L, "    0.00"},    // a negative zero is not below zero
    {5, 2, -0.001L, "   -0.00"},   // the sign is taken before rounding
    {5, 20, 0.1L, "    0.10000000000000000000"},
};

TEST_F(Numbers, RealOutput) {
  for (const OutCase& c : kRealOut) {
    // Both realout and the INTR48 stub take their layout from this stored format, so it has to be
    // set before the write.
    rt::set_format(c.before, c.after);
    EXPECT_EQ(written([&] { rt::realout(kRing, c.x); }), c.text)
        << "(" << c.before << "," << c.after << ") " << static_cast<double>(c.x);
  }
}

TEST_F(Numbers, RealOutputSpecialValues) {
  const long double inf = HUGE_VALL;
  long double denormal = 0;
  unsigned char raw[16] = {1};  // exponent 0, lowest mantissa bit set
  // An x87 extended value occupies 10 bytes; the remaining bytes of a long double are padding, so
  // only these are copied.
  std::memcpy(&denormal, raw, 10);
  const struct {
    long double x;
    const char* text;
  } cases[] = {
      {NAN, "NaN"}, {-NAN, "NaN"}, {inf, "Inf"}, {-inf, "Inf"}, {denormal, "???"},
  };
  // One value for each notation: fixed, one-digit exponent form and multiple-of-three exponent
  // form. The special texts ignore the field width and the sign in all of them, so -inf also
  // prints as "Inf".
  for (int64_t before : {5, 0, -1}) {
    rt::set_format(before, 2);
    for (const auto& c : cases)
      EXPECT_EQ(written([&] { rt::realout(kRing, c.x); }), c.text) << before;
  }
}

// Digits come from the value, never from a table: output read back as input
// gives the value again to the digits written.
TEST_F(Numbers, RealOutputReadsBack) {
  // Ten decimals leave a rounding error of at most half of 1e-10, which the tolerance below
  // covers. For instance 2/3 is written as 0.6666666667, about 3.3e-11 too large.
  rt::set_format(1, 10);
  for (double x : {0.1, 2.0 / 3, 123.456, 98765.4321, 1e-5}) {
    std::string s = written([&] { rt::realout(kRing, x); });
    // The write has already been drained from the ring, so the text is put back before it can be
    // read as a number.
    feed(s);
    long double back = rt::realin(kRing);
    EXPECT_NEAR(static_cast<double>(back), x, 1e-10) << s;
  }
}

// ---- the real group through its entry stubs ---------------------------------------

extern "C" {
// The stubs take reals on the x87 stack and integers on the machine stack, which a C++ declaration
// cannot express. The tests therefore only take their addresses and leave the actual call to
// kob_test_x87_call.
void INTR47();
void INTR48();
void INTR49();
void INTR50();
void INTR51();
void INTR52();
void INTR53();
void INTR54();
void INTR55();
void INTR56();
void INTR57();
void INTR58();
void INTR59();
void INTR60();
void INTR61();
void INTR62();
void INTR63();
void INTR64();
void INTR65();
void INTR66();
}

// The fields up to real describe the call, those from rax_out on receive its outcome. Reals are
// loaded in array order, so the last one is on top, while out starts at the top of the stack:
// loading {pending, x} gives the result in out[0] and the pending value in out[1].
struct X87Call {
  const void* fn;
  int64_t npush;
  int64_t push[4];
  int64_t rax_in;
  int64_t nreal;
  long double real[6];
  int64_t rax_out;
  // Zero means that the stub removed its pushed arguments; -8 means that it left one extra 8-byte
  // entry, whose content is then in top_word.
  int64_t rsp_delta;
  int64_t top_word;
  int64_t clobbered;
  int64_t nout;
  // The x87 status word after the call; bit 0x08 is its overflow flag.
  int64_t status;
  long double out[8];
};
// The inputs before real take 8 + 8 + 32 + 8 + 8 = 64 bytes, and six 16-byte reals bring rax_out
// to 160. A field that is added, moved or resized stops the build here instead of shifting what
// the helper reads and writes.
static_assert(offsetof(X87Call, real) == 64);
static_assert(offsetof(X87Call, rax_out) == 160);
static_assert(offsetof(X87Call, status) == 200);
static_assert(offsetof(X87Call, out) == 208);

extern "C" void kob_test_x87_call(X87Call* c);

// fninit empties the register stack, clears the exception flags and resets the control word to
// 0x037F.
void clear_x87() { asm volatile("fninit"); }

// Raises the overflow flag of the unit, as inline arithmetic of a compiled
// program does on an overflowing product.
void overflow_x87() {
  // Squaring gives 1e8000, beyond the extended maximum of about 1.19e4932, so the unit overflows
  // and its flag stays set. The inline assembly keeps the compiler from working out the product
  // itself, which would raise nothing.
  long double big = 1e4000L;
  asm volatile("fmul %%st(0), %%st(0)" : "+t"(big));
  asm volatile("" ::"m"(big));
}

// Reading with fnstsw leaves the flags as they are. The low six bits are the exception flags, so
// 0x3F tests them all and 0x08 overflow alone.
unsigned x87_status() {
  uint16_t sw;
  asm volatile("fnstsw %0" : "=a"(sw));
  return sw;
}

// A value that must survive below the arguments on the x87 stack.
constexpr long double kPending = -12345.678901234567891L;

// Zero initialisation of c matters because nreal and npush serve as the insertion indexes. Six
// reals, the pending one included, and four pushed integers are the most that fit.
struct RealCall {
  X87Call c{};
  RealCall(void (*fn)(), std::initializer_list<long double> args,
           std::initializer_list<int64_t> pushes = {}, bool pending = true) {
    c.fn = reinterpret_cast<const void*>(fn);
    // Loaded first so that it lies below the arguments; a stub that pops too much or too little,
    // or overwrites a neighbour, then changes out[1] or nout.
    if (pending) c.real[c.nreal++] = kPending;
    for (long double a : args) c.real[c.nreal++] = a;
    for (int64_t p : pushes) c.push[c.npush++] = p;
    // A recognisable entry value for RAX, which RealToIntPushesEntryRax later expects to find on
    // the machine stack.
    c.rax_in = 0x0BADC0DE;
  }
  // The reference points into this object, so the RealCall has to outlive its use.
  X87Call& run() {
    kob_test_x87_call(&c);
    return c;
  }
};

struct FnCase {
  const char* what;
  void (*fn)();
  std::vector<long double> args;
  long double result;
  int64_t error;  // the error the call leaves pending (0 none)
  // Zero asks for an exact match in extended precision; any other value compares the results as
  // doubles within that distance.
  long double tolerance = 0;
};

void run_fn_case(const FnCase& k, bool pending) {
  SCOPED_TRACE(std::string(k.what) + (pending ? " (with a pending real)" : ""));
  // Discards an earlier error and the x87 flags, so the error taken at the end belongs to this
  // call alone.
  rt::take_error();
  X87Call c{};
  c.fn = reinterpret_cast<const void*>(k.fn);
  if (pending) c.real[c.nreal++] = kPending;
  for (long double a : k.args) c.real[c.nreal++] = a;
  kob_test_x87_call(&c);
  // All arguments must be consumed and exactly one result left, plus the pending value if there is
  // one. With another count the out entries would not mean what the checks below assume, so the
  // function stops here.
  ASSERT_EQ(c.nout, pending ? 2 : 1);
  // NaN is unequal to itself and needs its own test.
  if (std::isnan(k.result)) {
    EXPECT_TRUE(std::isnan(c.out[0]));
  } else if (k.tolerance == 0) {
    EXPECT_EQ(c.out[0], k.result);
  } else {
    EXPECT_NEAR(static_cast<double>(c.out[0]), static_cast<double>(k.result),
                static_cast<double>(k.tolerance));
  }
  if (pending) {
    EXPECT_EQ(c.out[1], kPending);
  }
  EXPECT_EQ(c.rsp_delta, 0);
  EXPECT_EQ(c.clobbered, 0);
  EXPECT_EQ(rt::take_error(), k.error);
}

const long double kPi = 3.14159265358979323846264338327950288L;

TEST_F(Numbers, RealFunctions) {
  const long double inf = HUGE_VALL;
  // Arguments are listed in loading order: dividend before divisor, base before exponent, and for
  // atan2 the ordinate before the abscissa, so 1,-1 gives 3/4 pi. The remainder has the sign of
  // the dividend. Beyond 2^63 the x87 sine, cosine and tangent leave their operand unchanged,
  // hence 1e30 comes back together with error 7. An infinite exponent is exact and raises nothing,
  // whereas exp 20000 overflows and gives error 12.
  const FnCase cases[] = {
      {"abs", INTR51, {-2.5L}, 2.5L, 0},
      {"abs of +", INTR51, {3.0L}, 3.0L, 0},
      {"sqrt", INTR53, {16.0L}, 4.0L, 0},
      {"sqrt 2", INTR53, {2.0L}, sqrtl(2.0L), 0},
      {"sqrt of -1", INTR53, {-1.0L}, NAN, 10},
      {"ln e", INTR54, {expl(1.0L)}, 1.0L, 0, 1e-15L},
      {"ln 1", INTR54, {1.0L}, 0.0L, 0},
      {"ln 0", INTR54, {0.0L}, -inf, 11},
      {"ln -1", INTR54, {-1.0L}, NAN, 11},
      {"exp 0", INTR55, {0.0L}, 1.0L, 0},
      {"exp 1", INTR55, {1.0L}, expl(1.0L), 0, 1e-15L},
      {"exp -2.5", INTR55, {-2.5L}, expl(-2.5L), 0, 1e-15L},
      {"exp 20000", INTR55, {20000.0L}, inf, 12},
      {"exp -20000", INTR55, {-20000.0L}, 0.0L, 12},
      {"exp inf", INTR55, {inf}, inf, 0},
      {"exp -inf", INTR55, {-inf}, 0.0L, 0},
      {"exp NaN", INTR55, {NAN}, NAN, 0},
      {"sin", INTR56, {kPi / 6}, 0.5L, 0, 1e-15L},
      {"sin 0", INTR56, {0.0L}, 0.0L, 0},
      {"sin out of range", INTR56, {1e30L}, 1e30L, 7},
      {"log10 1000", INTR59, {1000.0L}, 3.0L, 0, 1e-15L},
      {"log10 0", INTR59, {0.0L}, -inf, 11},
      {"log10 -5", INTR59, {-5.0L}, NAN, 11},
      {"cos", INTR60, {kPi / 3}, 0.5L, 0, 1e-15L},
      {"cos 0", INTR60, {0.0L}, 1.0L, 0},
      {"cos out of range", INTR60, {-1e30L}, -1e30L, 7},
      {"tan", INTR61, {kPi / 4}, 1.0L, 0, 1e-15L},
      {"tan out of range", INTR61, {1e30L}, 1e30L, 7},
      {"asin 0.5", INTR62, {0.5L}, kPi / 6, 0, 1e-15L},
      {"asin 1", INTR62, {1.0L}, kPi / 2, 0, 1e-15L},
      {"asin -1", INTR62, {-1.0L}, -kPi / 2, 0, 1e-15L},
      {"asin 2 (no error)", INTR62, {2.0L}, NAN, 0},
      {"acos 0.5", INTR63, {0.5L}, kPi / 3, 0, 1e-15L},
      {"acos 1", INTR63, {1.0L}, 0.0L, 0, 1e-18L},
      {"acos -1", INTR63, {-1.0L}, kPi, 0, 1e-15L},
      {"acos 0", INTR63, {0.0L}, kPi / 2, 0},
      {"floor 2.5", INTR64, {2.5L}, 2.0L, 0},
      {"floor -0.5", INTR64, {-0.5L}, -1.0L, 0},
      {"floor 3", INTR64, {3.0L}, 3.0L, 0},
      {"floor -3.7", INTR64, {-3.7L}, -4.0L, 0},
      {"floor 1025", INTR64, {1025.0L}, 1025.0L, 0},
      {"floor 2^52+1", INTR64, {4503599627370497.0L}, 4503599627370497.0L, 0},
      {"floor 1e30", INTR64, {1e30L}, 1e30L, 0},
      {"ceil 2.5", INTR65, {2.5L}, 3.0L, 0},
      {"ceil -0.5", INTR65, {-0.5L}, 0.0L, 0},
      {"ceil 3", INTR65, {3.0L}, 3.0L, 0},
      {"ceil 2.1", INTR65, {2.1L}, 3.0L, 0},
      {"ceil 1025", INTR65, {1025.0L}, 1025.0L, 0},
      {"ceil -1025", INTR65, {-1025.0L}, -1025.0L, 0},
      {"atan2 1,1", INTR57, {1.0L, 1.0L}, kPi / 4, 0, 1e-15L},
      {"atan2 1,-1", INTR57, {1.0L, -1.0L}, 3 * kPi / 4, 0, 1e-15L},
      {"atan2 -1,-1", INTR57, {-1.0L, -1.0L}, -3 * kPi / 4, 0, 1e-15L},
      {"atan2 0,0", INTR57, {0.0L, 0.0L}, 0.0L, 0},
      {"atan2 NaN", INTR57, {NAN, 1.0L}, NAN, 14},
      {"rem -7,2", INTR58, {-7.0L, 2.0L}, -1.0L, 0},
      {"rem 7,-2", INTR58, {7.0L, -2.0L}, 1.0L, 0},
      {"rem 7.5,2", INTR58, {7.5L, 2.0L}, 1.5L, 0},
      {"rem 1e30,3 (many partial steps)", INTR58, {1e30L, 3.0L}, fmodl(1e30L, 3.0L), 0},
      {"rem by 0", INTR58, {5.0L, 0.0L}, NAN, 0},
      {"power 0,0", INTR66, {0.0L, 0.0L}, 1.0L, 0},
      {"power 2,10", INTR66, {2.0L, 10.0L}, 1024.0L, 0},
      {"power 0,5", INTR66, {0.0L, 5.0L}, 0.0L, 0},
      {"power 0,-1", INTR66, {0.0L, -1.0L}, 0.0L, 0},
      {"power 10,-2", INTR66, {10.0L, -2.0L}, 0.01L, 0, 1e-18L},
      {"power 2,0.5", INTR66, {2.0L, 0.5L}, sqrtl(2.0L), 0, 1e-18L},
      {"power -8,2 (no error)", INTR66, {-8.0L, 2.0L}, NAN, 0},
      {"power 0.5,inf", INTR66, {0.5L, inf}, 0.0L, 0},
      {"power 2,inf", INTR66, {2.0L, inf}, inf, 0},
      {"power 2,-inf", INTR66, {2.0L, -inf}, 0.0L, 0},
  };
  // The second round starts with nothing below the arguments, so a stub that depends on deeper
  // registers is noticed.
  for (bool pending : {true, false})
    for (const FnCase& k : cases) run_fn_case(k, pending);
}

TEST_F(Numbers, IntToReal) {
  // The last value is 2^53 + 1, which a double cannot hold; a detour through double would give
  // ...992. The 64-bit mantissa of an extended real represents all of these exactly.
  for (int64_t n : {0L, 1L, -1L, INT64_MAX, INT64_MIN, 9007199254740993L}) {
    RealCall call(INTR49, {}, {n});
    X87Call& c = call.run();
    ASSERT_EQ(c.nout, 2);
    EXPECT_EQ(c.out[0], static_cast<long double>(n)) << n;  // exact
    EXPECT_EQ(c.out[1], kPending);
    EXPECT_EQ(c.rsp_delta, 0);  // the pushed argument is removed
    EXPECT_EQ(c.clobbered, 0);
  }
}

TEST_F(Numbers, RealToIntPushesEntryRax) {
  // Halves go to the even neighbour, so 2.5 gives 2 and 3.5 gives 4. 1e19 exceeds the largest
  // 64-bit integer, about 9.22e18; the unit then delivers INT64_MIN, and error 9 is recorded.
  const struct {
    long double x;
    int64_t n;
    int64_t error;
  } cases[] = {
      {2.5L, 2, 0}, {3.5L, 4, 0}, {-2.5L, -2, 0}, {-0.4L, 0, 0},
      {1e18L, 1000000000000000000, 0}, {1e19L, INT64_MIN, 9}, {NAN, INT64_MIN, 9},
  };
  for (const auto& k : cases) {
    rt::take_error();
    RealCall call(INTR50, {k.x});
    X87Call& c = call.run();
    EXPECT_EQ(c.rax_out, k.n) << static_cast<double>(k.x);
    EXPECT_EQ(c.rsp_delta, -8);  // one entry deeper: the entry RAX
    EXPECT_EQ(c.top_word, 0x0BADC0DE);
    ASSERT_EQ(c.nout, 1);
    EXPECT_EQ(c.out[0], kPending);
    EXPECT_EQ(c.clobbered, 0);
    EXPECT_EQ(rt::take_error(), k.error) << static_cast<double>(k.x);
  }
}

TEST_F(Numbers, SetFormatStubThenWrite) {
  // The width before the point is pushed first, then the decimals. The stored format must reach
  // the separate INTR48 call below, where 1.2345678 rounds to 1.235.
  RealCall fmt(INTR52, {}, {0, 3});
  X87Call& c = fmt.run();
  EXPECT_EQ(c.rsp_delta, 0);
  EXPECT_EQ(c.nout, 1);
  EXPECT_EQ(c.clobbered, 0);
  std::string s = written([] {
    RealCall w(INTR48, {12345.678L}, {kRing});
    X87Call& c = w.run();
    EXPECT_EQ(c.rsp_delta, 0);
    ASSERT_EQ(c.nout, 1);  // x consumed, the pending real intact
    EXPECT_EQ(c.out[0], kPending);
    EXPECT_EQ(c.clobbered, 0);
  });
  EXPECT_EQ(s, " 1.235E+004");
}

TEST_F(Numbers, WriteRealStubCases) {
  // The same table as for realout, so the stub and the C++ entry are held to identical text.
  for (const OutCase& k : kRealOut) {
    rt::set_format(k.before, k.after);
    std::string s = written([&] {
      RealCall w(INTR48, {k.x}, {kRing});
      w.run();
    });
    EXPECT_EQ(s, k.text);
  }
}

TEST_F(Numbers, WriteRealOfEmptyRegister) {
  std::string s = written([] {
    // Without the pending value the register that should hold x is empty. The write must print its
    // marker and still remove the device number from the machine stack.
    RealCall w(INTR48, {}, {kRing}, false);  // nothing on the x87 stack
    X87Call& c = w.run();
    EXPECT_EQ(c.nout, 0);
    EXPECT_EQ(c.rsp_delta, 0);
  });
  EXPECT_EQ(s, "???");
}

TEST_F(Numbers, ReadRealStub) {
  const struct {
    const char* text;
    double value;
  } cases[] = {{"-1.5E2 ", -150.0}, {".25", 0.25}, {"1e-2", 0.01}, {"--3", 3.0}, {"-1.5E", -1.5}};
  for (const auto& k : cases) {
    feed(k.text);
    RealCall r(INTR47, {}, {kRing});
    X87Call& c = r.run();
    ASSERT_EQ(c.nout, 2);
    EXPECT_EQ(static_cast<double>(c.out[0]), k.value) << k.text;
    EXPECT_EQ(c.out[1], kPending);
    EXPECT_EQ(c.rsp_delta, 0);
    EXPECT_EQ(c.clobbered, 0);
  }
}

// A deep x87 stack: five pending reals below the argument, all of which
// must stay intact.
TEST_F(Numbers, DeepPendingStack) {
  // Five pending values and one argument use six of the eight x87 registers, leaving two for the
  // stub's own work.
  for (void (*fn)() : {INTR51, INTR53, INTR56, INTR64}) {
    X87Call c{};
    c.fn = reinterpret_cast<const void*>(fn);
    for (int i = 0; i < 5; ++i) c.real[c.nreal++] = 100.0L + i;
    c.real[c.nreal++] = 4.0L;
    kob_test_x87_call(&c);
    ASSERT_EQ(c.nout, 6);
    // The stack comes back top first: 104 was loaded last of the five and appears in out[1], 100
    // in out[5]. out[0] is not compared because the result differs from stub to stub.
    for (int i = 0; i < 5; ++i) EXPECT_EQ(c.out[1 + i], 104.0L - i);
  }
}

// A program may change the x87 control word (inline assembly).  FIX follows
// its rounding mode; the number formatting still computes in extended
// precision with rounding to nearest; floor and ceiling give the mode back.
uint16_t control_word() {
  uint16_t cw;
  asm volatile("fnstcw %0" : "=m"(cw));
  return cw;
}
void set_control_word(uint16_t cw) { asm volatile("fldcw %0" ::"m"(cw)); }

TEST_F(Numbers, ProgramControlWord) {
  // The rounding bits of the word are 11 and the precision bits 00. The default word 0x037F used
  // below has rounding to nearest and a 64-bit mantissa.
  const uint16_t truncating_single = 0x0C7F;  // round toward zero, 24-bit precision
  rt::set_format(5, 5);
  set_control_word(truncating_single);
  std::string s = written([] {
    RealCall w(INTR48, {3.14159L}, {kRing});
    w.run();
  });
  // The stub may switch modes while formatting but must hand back the word it found, so this is
  // read before the default is restored.
  EXPECT_EQ(control_word(), truncating_single);
  set_control_word(0x037F);
  EXPECT_EQ(s, "    3.14159");

  feed("0.1");
  set_control_word(truncating_single);
  RealCall r(INTR47, {}, {kRing});
  r.run();
  // Restored before the comparison, so that long double arithmetic in the test itself is not
  // truncated.
  set_control_word(0x037F);
  EXPECT_EQ(r.c.out[0], 1.0L / 10);  // extended, rounded to nearest

  set_control_word(truncating_single);
  // 2.75 tells the modes apart: truncation gives 2, rounding to nearest would give 3.
  RealCall fix(INTR50, {2.75L});
  fix.run();
  RealCall floor(INTR64, {2.5L});
  floor.run();
  EXPECT_EQ(control_word(), truncating_single);
  set_control_word(0x037F);
  EXPECT_EQ(fix.c.rax_out, 2);
  EXPECT_EQ(floor.c.out[0], 2.0L);
}

// ---- sticky flags and errors --------------------------------------------------

TEST_F(Numbers, SqrtAfterOverflowRaisesError10) {
  // Clearing has to come first, since fninit after the overflow would erase the flag this test
  // relies on.
  clear_x87();
  overflow_x87();
  RealCall call(INTR53, {9.0L});
  X87Call& c = call.run();
  EXPECT_EQ(c.out[0], 3.0L);  // the unit's result is returned
  EXPECT_EQ(c.out[1], kPending);
  EXPECT_EQ(rt::take_error(), 10);
  // Intrinsic 22 reinitialised the unit: the same root is now clean.
  RealCall again(INTR53, {9.0L});
  again.run();
  EXPECT_EQ(rt::take_error(), 0);
}

TEST_F(Numbers, StickyFlagsReachEveryCheckedFunction) {
  // Each argument is harmless by itself, so the error comes from the flag left by the earlier
  // overflow. The number depends on the function: a root reports 10, a logarithm 11, floor and
  // ceiling 9.
  const struct {
    void (*fn)();
    long double arg;
    int64_t error;
  } cases[] = {
      {INTR53, 4.0L, 10}, {INTR54, 2.0L, 11}, {INTR55, 1.0L, 12}, {INTR56, 1.0L, 7},
      {INTR59, 2.0L, 11}, {INTR60, 1.0L, 7},  {INTR61, 1.0L, 7},  {INTR62, 0.5L, 7},
      {INTR63, 0.5L, 7},  {INTR64, 1.5L, 9},  {INTR65, 1.5L, 9},
  };
  for (const auto& k : cases) {
    // Must precede the overflow, because taking the error also clears the flags.
    rt::take_error();
    overflow_x87();
    RealCall call(k.fn, {k.arg});
    call.run();
    EXPECT_EQ(rt::take_error(), k.error);
  }
}

TEST_F(Numbers, ReadAndWriteKeepStickyFlags) {
  // Flags raised before a read or write survive it ...
  overflow_x87();
  feed("2.5");
  RealCall r(INTR47, {}, {kRing});
  r.run();
  EXPECT_NE(r.c.status & 0x08, 0u);
  RealCall w(INTR48, {1.0L}, {4});
  w.run();
  EXPECT_NE(w.c.status & 0x08, 0u);
  // ... and an overflow inside the read joins them.
  rt::take_error();
  // 1e5000 is beyond the extended range. The flags were cleared just before, so an overflow flag
  // seen after this read can only come from the conversion.
  feed("1e5000");
  RealCall big(INTR47, {}, {kRing});
  big.run();
  EXPECT_NE(big.c.status & 0x08, 0u);
  EXPECT_TRUE(std::isinf(big.c.out[0]));
}

TEST_F(Numbers, TakeErrorClearsFlags) {
  overflow_x87();
  EXPECT_NE(x87_status() & 0x08, 0u);
  rt::take_error();
  EXPECT_EQ(x87_status() & 0x3F, 0u);
}

TEST_F(Numbers, CheckedCppEntries) {
  // taking the error after each group leaves a clean state for the next. -7.5 goes to the even
  // neighbour -8. The last root is correct and still records error 10, because of the overflow
  // raised just before it.
  EXPECT_EQ(rt::real_sqrt(2.25L), 1.5L);
  EXPECT_EQ(rt::take_error(), 0);
  EXPECT_TRUE(std::isnan(rt::real_sqrt(-4.0L)));
  EXPECT_EQ(rt::take_error(), 10);
  EXPECT_EQ(rt::real_fix(2.5L), 2);
  EXPECT_EQ(rt::real_fix(-7.5L), -8);
  EXPECT_EQ(rt::take_error(), 0);
  EXPECT_EQ(rt::real_fix(1e30L), INT64_MIN);
  EXPECT_EQ(rt::take_error(), 9);
  overflow_x87();
  EXPECT_EQ(rt::real_sqrt(4.0L), 2.0L);
  EXPECT_EQ(rt::take_error(), 10);
}

}  // namespace
