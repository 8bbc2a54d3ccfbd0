// exp, log, log10 and pow against Java's StrictMath (fdlibm), over random bit
// patterns, ordinary ranges and the values where the routines switch paths;
// plus the remainder against glibc's fmod, rounding and colours against plain
// references, and every function through the three engines.
#include <gtest/gtest.h>

#include <bit>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <limits>
#include <random>

#include "script/rt/runtime.hpp"
#include "script/tests/runtime/engines.hpp"

namespace qx::script {
namespace {

using test::Row;

double bits(std::uint64_t b) {
  return std::bit_cast<double>(b);
}
// The raw 64-bit pattern keeps what a plain double comparison loses: 0.0 and -0.0 compare equal as
// doubles but have different patterns.
std::uint64_t bits_of(double d) {
  return std::bit_cast<std::uint64_t>(d);
}
const double kInf = std::numeric_limits<double>::infinity();
const double kNaN = std::numeric_limits<double>::quiet_NaN();

// How many random arguments per function: QX_MATH_CASES (e.g. 1000000) or 100,000.
std::size_t case_count() {
  const char* s = std::getenv("QX_MATH_CASES");
  return s ? std::strtoull(s, nullptr, 10) : 100000;
}

// Arguments for a one-argument function: a third uniform over all bit patterns,
// a third over the function's working range, a third near its switch points.
std::vector<double> one_arg_cases(char op, std::size_t n, std::mt19937_64& rng) {
  // These fixed values pin the edges that random draws would rarely hit: signed zeros, infinities,
  // NaN, and the smallest and largest finite magnitudes. For exp, 709.782712893384 still gives a
  // finite result and 709.79 overflows; -745.1332191019411 gives 5e-324 and -745.14 gives 0;
  // -708.5 gives a subnormal result. There are 25 of them, so the vector has exactly n entries
  // when n is at least 25, and FdlibmMatchesStrictMath counts on that.
  std::vector<double> v = {0.0,
                           -0.0,
                           1.0,
                           -1.0,
                           2.0,
                           0.5,
                           kInf,
                           -kInf,
                           kNaN,
                           5e-324,
                           -5e-324,
                           2.2250738585072014e-308,
                           1.7976931348623157e308,
                           709.782712893384,
                           709.79,
                           -745.1332191019411,
                           -745.14,
                           -708.5,
                           1e-300,
                           1000,
                           100,
                           0.001,
                           2.718281828459045,
                           std::nextafter(1.0, 2.0),
                           std::nextafter(1.0, 0.0)};
  std::uniform_real_distribution<double> unit(0, 1);
  while (v.size() < n) {
    // Each branch pushes one value, so the growing size itself cycles through the three kinds.
    switch (v.size() % 3) {
      case 0:
        v.push_back(bits(rng()));
        break;
      case 1:
        // For exp the range is -750 to 750, which passes both the overflow and the underflow edge.
        // For the logarithms the exponent is drawn evenly from -1074 to 1026, so subnormals are as
        // likely as values near 1 and the top end reaches infinity; one in eight is negative,
        // where the expected result is NaN.
        v.push_back(op == 'e' ? (unit(rng) * 1500 - 750) : std::exp2(unit(rng) * 2100 - 1074) * (rng() % 8 ? 1 : -1));
        break;
      default: {
        // Near the high-word thresholds: random low bits under a chosen high word.
        static const std::uint32_t highs[] = {0x40862e42, 0x3fd62e42, 0x3ff0a2b2, 0x3e300000, 0x3ff00000,
                                              0x3fe6147a, 0x3ff6147a, 0x3ff6b851, 0x3ff95f64, 0x000fffff,
                                              0x7fefffff, 0xc0874910, 0x3fefffff};
        // The offset runs from -2 to 2, so both sides of each threshold are drawn. For example
        // 0x3ff00000 becomes 0x3feffffe to 0x3ff00002, which straddles 1.0, and 0x000fffff plus 1
        // crosses from subnormal to normal numbers.
        std::uint64_t hi = highs[rng() % std::size(highs)] + (rng() % 5) - 2;
        v.push_back(bits((hi << 32) | (rng() & 0xffffffff)));
      }
    }
  }
  return v;
}

std::vector<std::pair<double, double>> pow_cases(std::size_t n, std::mt19937_64& rng) {
  std::vector<std::pair<double, double>> v;
  const double xs[] = {0.0,  -0.0,  1.0,  -1.0,   2.0,       -2.0,      0.5, 10.0,
                       kInf, -kInf, kNaN, 5e-324, 1.0000001, 0.9999999, 1.5, -8.0};
  // The exponents mix odd, even and fractional values, because the sign or NaN result for a
  // negative base depends on which it is. With x = 2, 1023 is finite and 1024 overflows, while
  // -1074 gives 5e-324 and -1075 gives 0. From 9007199254740992 (2^53) upwards every double is an
  // even integer, so 1e20 counts as even.
  const double ys[] = {0.0,
                       -0.0,
                       1.0,
                       -1.0,
                       2.0,
                       0.5,
                       3.0,
                       -3.0,
                       kInf,
                       -kInf,
                       kNaN,
                       1e20,
                       1e10,
                       1023,
                       1024,
                       -1074,
                       -1075,
                       0.3333333333333333,
                       2147483648.0,
                       9007199254740992.0,
                       1.8446744073709552e19};
  // All 16 by 21 combinations go in first, 336 pairs, whatever n is. A small n therefore gives
  // more than n pairs, which is why the caller uses pows.size() and not n.
  for (double x : xs)
    for (double y : ys) v.push_back({x, y});
  std::uniform_real_distribution<double> unit(0, 1);
  while (v.size() < n) {
    switch (v.size() % 4) {
      case 0:
        v.push_back({bits(rng()), bits(rng())});
        break;
      case 1:
        v.push_back({unit(rng) * 20 - 10, unit(rng) * 100 - 50});
        break;
      case 2: {
        // Negative bases with integer exponents, and subnormal or huge results.
        double x = -(unit(rng) * 4);
        // The floor matters: a negative base with a fractional exponent gives NaN, so without it
        // this branch would hardly ever reach a signed finite result, a subnormal or an overflow.
        // y runs from -1000 to 999, odd and even alike.
        double y = std::floor(unit(rng) * 2000 - 1000);
        v.push_back({x, y});
        break;
      }
      default: {
        // x near 1 with large |y| (the short-series branch), and mantissas at the 0x3988e/0xbb67a bounds.
        if (rng() % 2) {
          // x stays within 5e-7 of 1 and |y| within 5e11, so the two effects balance: 1 + 1e-9
          // raised to 1e11 is about e^100, still finite, while the extremes overflow or vanish.
          v.push_back({1.0 + (unit(rng) - 0.5) * 1e-6, (unit(rng) - 0.5) * 1e12});
        } else {
          static const std::uint32_t js[] = {0x3988e, 0x3988f, 0xbb679, 0xbb67a, 0xfffff, 0x00000};
          // The js values fill the 20 fraction bits of the high word and the shifted term adds 0
          // to 63 to the exponent, so x lies between 1 and 2^64. No js value exceeds 0xfffff, so
          // the fraction never carries into the exponent.
          std::uint64_t hi = 0x3ff00000 + js[rng() % std::size(js)] + ((rng() % 64) << 20);
          v.push_back({bits((hi << 32) | (rng() & 0xffffffff)), unit(rng) * 600 - 300});
        }
      }
    }
  }
  return v;
}

// Java's StrictMath on the same arguments; fails the test when Java is missing.
std::vector<std::uint64_t> java_results(const std::string& lines) {
  int st = 0;
  // Checking for the compiler on its own gives a clear message instead of a failed run later.
  // EXPECT is used because gtest's ASSERT macros return void and can't stand in a function with a
  // result; the empty vector then makes the caller's size check stop the test.
  test::run_command("javac -version 2>&1", &st);
  EXPECT_EQ(st, 0) << "javac is missing: install the Debian package default-jdk-headless";
  if (st != 0) return {};
  std::string dir = test::temp_path("java");
  std::string in = dir + "/args.txt";
  test::run_command("mkdir -p '" + dir + "'");
  // The stream is a temporary, so it is flushed and closed at the end of this statement, before
  // Java opens the file. The directory has to exist by now, since ofstream doesn't create one.
  std::ofstream(in) << lines;
  // Class files go to the temporary directory, not the source tree, and && keeps java from running
  // when the compilation fails.
  std::string out = test::run_command("javac -d '" + dir + "' '" + test::source_dir() +
                                          "/src/script/tests/runtime/StrictMathRef.java' && java -cp '" + dir +
                                          "' StrictMathRef '" + in + "'",
                                      &st);
  // Cleaning up before the check removes the directory after a failed run too. No status pointer
  // is passed, so st still holds the outcome of the Java command for the next line.
  test::run_command("rm -rf '" + dir + "'");
  EXPECT_EQ(st, 0) << out.substr(0, 2000);
  // Hexadecimal bit patterns separated by white space, read in place: a stream and a
  // string per token cost seconds over the 400,000 results in a sanitizer build.
  std::vector<std::uint64_t> r;
  // A full token is 16 digits plus one separator, 17 characters. Shorter tokens make the real
  // count larger than this estimate, in which case the vector simply grows.
  r.reserve(out.size() / 17 + 1);
  const char* p = out.c_str();
  for (;;) {
    char* end = nullptr;
    const std::uint64_t v = std::strtoull(p, &end, 16);
    // strtoull skips leading white space and leaves end at p when it finds no digits, which is
    // what happens at the terminating zero. A pattern of 0 is a valid result and so can't serve as
    // the end mark.
    if (end == p) break;
    r.push_back(v);
    p = end;
  }
  return r;
}

std::string hex(double d) {
  // Sixteen digits and the terminator need 17 bytes. The text has no 0x prefix and no leading
  // zeros, so 1.0 prints as 3ff0000000000000 and 0.0 as 0.
  char b[24];
  std::snprintf(b, sizeof b, "%llx", (unsigned long long)bits_of(d));
  return b;
}

// NaN results match whatever their sign and payload. Everything else must match bit for bit, so
// 0.0 against -0.0 is a mismatch even though the two compare equal as doubles.
bool same_bits_or_both_nan(std::uint64_t a, std::uint64_t b) {
  double x = bits(a), y = bits(b);
  return a == b || (x != x && y != y);
}

// All arguments are written into one text and Java runs once for the lot, because starting it per
// call would be far too slow. The results come back as a flat list, so the checking loops must
// walk the functions and arguments in the order the lines were written. The fixed seed makes a
// failure repeatable for the same case count.
TEST(RuntimeMath, FdlibmMatchesStrictMath) {
  const IrModule& m = prototype_module();
  std::mt19937_64 rng(20261217);
  const std::size_t n = case_count();
  // The letter goes in front of each argument line sent to Java and also selects the argument
  // range in one_arg_cases; the name finds the function in the module.
  struct Fn {
    char op;
    const char* name;
  };
  const Fn fns[] = {{'e', "rt_exp"}, {'l', "rt_log"}, {'t', "rt_log10"}};
  std::string lines;
  std::vector<std::vector<double>> args;
  for (const Fn& f : fns) {
    args.push_back(one_arg_cases(f.op, n, rng));
    for (double x : args.back()) {
      // The longest line is a letter, a space, 16 digits, a newline and the terminator, 20 bytes.
      // snprintf returns the length without the terminator, which is just what append needs.
      char line[24];
      lines.append(line, std::size_t(std::snprintf(line, sizeof line, "%c %llx\n", f.op,
                                                   static_cast<unsigned long long>(bits_of(x)))));
    }
  }
  auto pows = pow_cases(n, rng);
  for (auto [x, y] : pows) {
    // Two patterns of 16 digits, the letter, two spaces, the newline and the terminator take at
    // most 37 bytes.
    char line[48];
    lines.append(
        line, std::size_t(std::snprintf(line, sizeof line, "p %llx %llx\n", static_cast<unsigned long long>(bits_of(x)),
                                        static_cast<unsigned long long>(bits_of(y)))));
  }
  auto java = java_results(lines);
  // This guards every java[at++] below against reading past the end, and it ends the test when
  // java_results returned nothing.
  ASSERT_EQ(java.size(), 3 * n + pows.size());

  IrMachine mc = ir_machine_for(m);
  // One cursor runs through all four functions and is not reset between them; the pow results
  // start where those of rt_log10 end.
  std::size_t at = 0;
  for (std::size_t fi = 0; fi < 3; ++fi) {
    auto idx = std::uint32_t(test::function_index(m, fns[fi].name));
    int bad = 0;
    for (double x : args[fi]) {
      IrValue a = IrValue::f64(x);
      auto r = interp_call(mc, m, idx, std::span(&a, 1));
      // Both the outer result and the value inside it must be present before the bits can be read.
      ASSERT_TRUE(r && *r);
      std::uint64_t want = java[at++];
      // The count rises only on a mismatch, because && stops early. The first five mismatches are
      // printed and the rest are just counted, so a broken routine doesn't flood the log.
      if (!same_bits_or_both_nan((*r)->bits, want) && ++bad <= 5)
        ADD_FAILURE() << fns[fi].name << "(" << hex(x) << ") = " << hex((*r)->as_f64()) << ", StrictMath " << std::hex
                      << want;
    }
    EXPECT_EQ(bad, 0) << fns[fi].name;
  }
  auto pow_idx = std::uint32_t(test::function_index(m, "rt_pow"));
  int bad = 0;
  for (auto [x, y] : pows) {
    IrValue a[2] = {IrValue::f64(x), IrValue::f64(y)};
    auto r = interp_call(mc, m, pow_idx, a);
    ASSERT_TRUE(r && *r);
    // The Java result is taken before the two special cases below, so a pair that skips the
    // comparison still uses up its entry. Moving this after a continue would shift every later
    // comparison by one.
    std::uint64_t want = java[at++];
    double got = (*r)->as_f64();
    if (x != x || y != y) {
      // Java gives pow(NaN, 0) = pow(1, NaN) = 1; a NaN argument here always gives NaN.
      EXPECT_TRUE(got != got) << hex(x) << " " << hex(y);
      continue;
    }
    if (std::fabs(x) == 1 && std::isinf(y)) {
      // Java gives NaN for (+-1)^(+-inf); fdlibm's C routine, which this follows, gives 1.
      EXPECT_EQ(got, 1.0);
      continue;
    }
    // The first five are printed in decimal, unlike the hexadecimal of the loop above.
    if (!same_bits_or_both_nan((*r)->bits, want) && ++bad <= 5)
      ADD_FAILURE() << "rt_pow(" << x << ", " << y << ") = " << got << ", StrictMath " << bits(want);
  }
  EXPECT_EQ(bad, 0);
}

// One call by name with its arguments and the expected double.
struct Case1 {
  const char* fn;
  std::vector<IrValue> args;
  double want;  // compared bit for bit (NaN by class)
};

TEST(RuntimeMath, ValuesAsDocumented) {
  auto f = [](double v) { return IrValue::f64(v); };
  auto i = [](std::int32_t v) { return IrValue::i32(v); };
  // Some rows show a rule by number. 1.005 is stored slightly below its decimal value, so rounding
  // to 2 places gives 1.0. Place counts are cut to a whole number and held to 0 to 10: 0.9 and -1
  // act as 0, and 12 acts as 10. scalbn(1.5, -1074) lies halfway between one and two smallest
  // subnormals and goes to the even one, 1e-323. For 0.49999999999999994, adding 0.5 already
  // yields 1.0 in double arithmetic, so a floor would give 1 and not 0.
  const Case1 cases[] = {
      {"rt_exp", {f(0)}, 1},
      {"rt_exp", {f(-0.0)}, 1},
      {"rt_exp", {f(1e-300)}, 1},
      {"rt_exp", {f(1)}, 2.7182818284590455},
      {"rt_exp", {f(0.5)}, 1.6487212707001282},
      {"rt_exp", {f(-1)}, 0.36787944117144233},
      {"rt_exp", {f(kInf)}, kInf},
      {"rt_exp", {f(-kInf)}, 0},
      {"rt_exp", {f(kNaN)}, kNaN},
      {"rt_exp", {f(709.782712893384)}, 1.7976931348622732e+308},
      {"rt_exp", {f(709.79)}, kInf},
      {"rt_exp", {f(-745.1332191019411)}, 5e-324},
      {"rt_exp", {f(-745.14)}, 0},
      {"rt_exp", {f(-708.5)}, 2.006132305331306e-308},
      {"rt_scalbn", {f(1), i(1023)}, 0x1p1023},
      {"rt_scalbn", {f(1), i(1024)}, kInf},
      {"rt_scalbn", {f(1), i(-1074)}, 5e-324},
      {"rt_scalbn", {f(1), i(-1075)}, 0},
      {"rt_scalbn", {f(1.5), i(-1074)}, 1e-323},
      {"rt_scalbn", {f(1), i(5000)}, kInf},
      {"rt_scalbn", {f(1), i(-5000)}, 0},
      {"rt_scalbn", {f(3), i(4)}, 48},
      {"rt_log", {f(1)}, 0},
      {"rt_log", {f(2.718281828459045)}, 1},
      {"rt_log", {f(2)}, 0.6931471805599453},
      {"rt_log", {f(5e-324)}, -744.4400719213812},
      {"rt_log", {f(0)}, -kInf},
      {"rt_log", {f(-0.0)}, -kInf},
      {"rt_log", {f(-1)}, kNaN},
      {"rt_log", {f(-kInf)}, kNaN},
      {"rt_log", {f(kInf)}, kInf},
      {"rt_log10", {f(1000)}, 3},
      {"rt_log10", {f(100)}, 2},
      {"rt_log10", {f(1)}, 0},
      {"rt_log10", {f(0.001)}, -3},
      {"rt_log10", {f(2)}, 0.3010299956639812},
      {"rt_log10", {f(5e-324)}, -323.3062153431158},
      {"rt_log10", {f(0)}, -kInf},
      {"rt_log10", {f(-2)}, kNaN},
      {"rt_pow", {f(2), f(10)}, 1024},
      {"rt_pow", {f(2), f(0.5)}, 1.4142135623730951},
      {"rt_pow", {f(9), f(0.5)}, 3},
      {"rt_pow", {f(10), f(-2)}, 0.01},
      {"rt_pow", {f(2.5), f(1.5)}, 3.952847075210474},
      {"rt_pow", {f(1.1), f(-700)}, 1.0595473978706974e-29},
      {"rt_pow", {f(-2), f(3)}, -8},
      {"rt_pow", {f(-3), f(3)}, -27},
      {"rt_pow", {f(-8), f(0.3333333333333333)}, kNaN},
      {"rt_pow", {f(-4), f(0.5)}, kNaN},
      {"rt_pow", {f(-1.5), f(1e20)}, kInf},
      {"rt_pow", {f(kNaN), f(0)}, kNaN},
      {"rt_pow", {f(1), f(kNaN)}, kNaN},
      {"rt_pow", {f(0), f(0)}, 1},
      {"rt_pow", {f(-1), f(-kInf)}, 1},
      {"rt_pow", {f(0.5), f(-kInf)}, kInf},
      {"rt_pow", {f(2), f(-kInf)}, 0},
      {"rt_pow", {f(-0.0), f(-1)}, -kInf},
      {"rt_pow", {f(-0.0), f(3)}, -0.0},
      {"rt_pow", {f(-0.0), f(0.5)}, 0},
      {"rt_pow", {f(-kInf), f(-3)}, -0.0},
      {"rt_pow", {f(2), f(1024)}, kInf},
      {"rt_pow", {f(10), f(308)}, 1e308},
      {"rt_pow", {f(2), f(-1074)}, 5e-324},
      {"rt_pow", {f(10), f(-323)}, 1e-323},
      {"rt_pow", {f(10), f(-324)}, 0},
      {"rt_pow", {f(1.0000001), f(1e10)}, kInf},
      {"rt_pow", {f(0.9999999), f(1e10)}, 0},
      {"rt_pow", {f(1.5), f(1e20)}, kInf},
      {"rt_pow", {f(3), f(2)}, 9},
      {"rt_pow", {f(-2), f(2)}, 4},
      {"rt_pow", {f(kNaN), f(1)}, kNaN},
      {"rt_pow", {f(1), f(kInf)}, 1},
      {"rt_pow", {f(-1), f(kInf)}, 1},
      {"rt_pow", {f(0.5), f(kInf)}, 0},
      {"rt_pow", {f(2), f(kInf)}, kInf},
      {"rt_pow", {f(0), f(-1)}, kInf},
      {"rt_pow", {f(-0.0), f(-2)}, kInf},
      {"rt_pow", {f(kInf), f(-2)}, 0},
      {"rt_pow", {f(-kInf), f(3)}, -kInf},
      {"rt_pow", {f(-kInf), f(2)}, kInf},
      {"rt_pow", {f(2), f(1023)}, 0x1p1023},
      {"rt_pow", {f(10), f(309)}, kInf},
      {"rt_pow", {f(2), f(-1075)}, 0},
      {"rt_pow10", {i(0)}, 1},
      {"rt_pow10", {i(-3)}, 1},
      {"rt_pow10", {i(1)}, 10},
      {"rt_pow10", {i(22)}, 1e22},
      {"rt_pow10", {i(400)}, kInf},
      {"rt_round", {f(2.5), f(0)}, 3},
      {"rt_round", {f(-2.5), f(0)}, -3},
      {"rt_round", {f(1.005), f(2)}, 1.0},
      {"rt_round", {f(-0.4), f(0)}, -0.0},
      {"rt_round", {f(1.23456789012345), f(12)}, 1.2345678901},
      {"rt_round", {f(2.7), f(-1)}, 3},
      {"rt_round", {f(2.7), f(0.9)}, 3},
      {"rt_round", {f(2.7), f(kNaN)}, kNaN},
      {"rt_round", {f(kNaN), f(1)}, kNaN},
      {"rt_round", {f(-kInf), f(1)}, -kInf},
      // Sound where floor(|x|*p + 0.5)/p is not:
      {"rt_round", {f(0.49999999999999994), f(0)}, 0},
      {"rt_round", {f(4503599627370497.0), f(0)}, 4503599627370497.0},
      {"rt_round", {f(1e300), f(10)}, 1e300},
      {"rt_fmod", {f(5.5), f(2)}, 1.5},
      {"rt_fmod", {f(-5.5), f(2)}, -1.5},
      {"rt_fmod", {f(5.5), f(-2)}, 1.5},
      {"rt_fmod", {f(1), f(0)}, kNaN},
      {"rt_fmod", {f(kInf), f(2)}, kNaN},
      {"rt_fmod", {f(kNaN), f(2)}, kNaN},
      {"rt_fmod", {f(2), f(kInf)}, 2},
      {"rt_fmod", {f(4), f(2)}, 0},
      {"rt_fmod", {f(-4), f(2)}, -0.0},
  };
  const IrModule& m = prototype_module();
  for (const Case1& c : cases) {
    // run_ir takes a list of argument rows; a single row is passed, so its answer is r[0].
    auto r = test::run_ir(m, c.fn, {c.args});
    EXPECT_EQ(r[0], test::value_text(ValType::F64, bits_of(c.want))) << c.fn << " " << c.args[0].as_f64();
  }
}

// Red sits in the lowest byte and alpha in the highest: colour(38, 166, 154, 255) is 0xff9aa626.
// An alpha above 127 sets the sign bit of the int, which the cast turns back into the plain 32-bit
// word.
std::uint32_t colour(int r, int g, int b, int a) {
  return std::uint32_t(r | g << 8 | b << 16 | a << 24);
}

TEST(RuntimeMath, ColoursAsDocumented) {
  auto f = [](double v) { return IrValue::f64(v); };
  // Colours travel as I32 values, so an opaque one is a negative number inside the engine.
  auto c = [](std::uint32_t v) { return IrValue::i32(std::int32_t(v)); };
  const std::uint32_t red = colour(255, 0, 0, 255), green = colour(0, 255, 0, 255), teal = colour(38, 166, 154, 255);
  // Channels are clamped to 0 to 255 and NaN becomes 0, while a NaN in the fourth argument of
  // rt_rgb counts as 100. Halves go to the even number: 0.5 gives 0, 1.5 and 2.5 both give 2, and
  // 50 percent alpha is 127.5, so 128. rt_fade scales the alpha by 100 minus its argument: 255 *
  // 20 / 100 is 51. A colour word of 0 stays 0 in rt_fade, and as either input of rt_mix it makes
  // the result 0.
  const std::pair<const char*, std::pair<std::vector<IrValue>, std::uint32_t>> cases[] = {
      {"rt_rgb", {{f(38), f(166), f(154), f(100)}, teal}},
      {"rt_rgb", {{f(300), f(-5), f(kNaN), f(kNaN)}, colour(255, 0, 0, 255)}},
      {"rt_rgb", {{f(300), f(-5), f(kNaN), f(50)}, colour(255, 0, 0, 128)}},
      {"rt_rgb", {{f(300), f(-5), f(kNaN), f(0)}, colour(255, 0, 0, 0)}},
      {"rt_rgb", {{f(0.5), f(1.5), f(2.5), f(100)}, colour(0, 2, 2, 255)}},
      {"rt_rgb", {{f(0), f(0), f(0), f(0)}, 0}},
      {"rt_fade", {{c(teal), f(80)}, colour(38, 166, 154, 51)}},
      {"rt_fade", {{c(teal), f(100)}, colour(38, 166, 154, 0)}},
      {"rt_fade", {{c(teal), f(-10)}, teal}},
      {"rt_fade", {{c(teal), f(kNaN)}, teal}},
      {"rt_fade", {{c(0), f(50)}, 0}},
      {"rt_mix", {{c(red), c(green), f(0.5)}, colour(128, 128, 0, 255)}},
      {"rt_mix", {{c(red), c(green), f(2)}, green}},
      {"rt_mix", {{c(red), c(green), f(kNaN)}, red}},
      {"rt_mix", {{c(0), c(green), f(0.5)}, 0}},
      {"rt_mix", {{c(red), c(0), f(0.5)}, 0}},
  };
  const IrModule& m = prototype_module();
  for (const auto& [fn, cs] : cases) {
    auto r = test::run_ir(m, fn, {cs.first});
    EXPECT_EQ(r[0], test::value_text(ValType::I32, cs.second)) << fn;
  }
}

// Plain references: glibc's exact fmod; round half away from zero of the scaled
// value through std::round; colours with std::nearbyint (ties to even).
TEST(RuntimeMath, RemainderRoundingAndColoursAgainstReferences) {
  const IrModule& m = prototype_module();
  IrMachine mc = ir_machine_for(m);
  std::mt19937_64 rng(7);
  std::uniform_real_distribution<double> unit(0, 1);
  // The raw bits are returned so that one helper serves both result types; the colour checks below
  // cut them to the low 32 bits.
  auto call = [&](const char* fn, std::vector<IrValue> a) {
    auto r = interp_call(mc, m, std::uint32_t(test::function_index(m, fn)), a);
    EXPECT_TRUE(r && *r);
    return (*r)->bits;
  };
  for (int k = 0; k < 20000; ++k) {
    // x alternates with period 2 and y with period 3, so each pairing of random patterns and
    // moderate values comes up within six rounds.
    double x = k % 2 ? bits(rng()) : (unit(rng) - 0.5) * std::exp2(double(rng() % 200) - 100);
    double y = k % 3 ? bits(rng()) : (unit(rng) - 0.5) * std::exp2(double(rng() % 200) - 100);
    // The mask keeps the sign and the fraction and clears the exponent. With a large x the
    // quotient x / y is then beyond the range of a double, so a remainder computed by dividing
    // would fail here.
    if (k % 7 == 0) y = bits(rng() & 0x800fffffffffffffull);  // subnormal divisors
    auto got = call("rt_fmod", {IrValue::f64(x), IrValue::f64(y)});
    ASSERT_TRUE(same_bits_or_both_nan(got, bits_of(std::fmod(x, y)))) << x << " " << y;
  }
  for (int k = 0; k < 20000; ++k) {
    double x = (unit(rng) - 0.5) * std::exp2(double(rng() % 80) - 20);
    // Multiples of 1/8 are exact in binary, so true ties occur at several place counts: 0.125 at 2
    // places scales to 12.5, goes to 13 and gives 0.13.
    if (k % 5 == 0) x = std::round(x * 8) / 8;  // exact halves
    // d runs from -1 to 11, one step past each end of the clamp to 0 to 10 on the next line.
    double d = double(rng() % 13) - 1;
    int n = std::clamp(int(d), 0, 10);
    double p = 1;
    for (int j = 0; j < n; ++j) p *= 10;
    double yv = std::fabs(x) * p;
    // From 2^52 upwards a double has no fraction bits, so there is nothing to round and x comes
    // back untouched; scaling and dividing could change its last bit. copysign restores the sign
    // even for a zero result, so -0.4 at 0 places gives -0.0.
    double want = yv >= 0x1p52 ? x : std::copysign(std::round(yv) / p, x);
    ASSERT_EQ(call("rt_round", {IrValue::f64(x), IrValue::f64(d)}), bits_of(want)) << x << " " << d;
  }
  // NaN needs its own branch: std::max and std::min would pass it through here, and converting NaN
  // to an integer in byte is undefined.
  auto limit = [](double v, double lo, double hi, double nan_v) {
    return v != v ? nan_v : std::min(std::max(v, lo), hi);
  };
  auto byte = [](double v) { return std::uint32_t(std::nearbyint(v)); };
  for (int k = 0; k < 5000; ++k) {
    double ch[4];
    // The range of -30 to 290 overshoots the channel limits on both sides, and about one value in
    // ten is NaN to reach the fallbacks.
    for (double& v : ch) v = rng() % 10 == 0 ? kNaN : unit(rng) * 320 - 30;
    std::uint32_t want = byte(limit(ch[0], 0, 255, 0)) | byte(limit(ch[1], 0, 255, 0)) << 8 |
                         byte(limit(ch[2], 0, 255, 0)) << 16 | byte(limit(ch[3], 0, 100, 100) * 255 / 100) << 24;
    ASSERT_EQ(std::uint32_t(
                  call("rt_rgb", {IrValue::f64(ch[0]), IrValue::f64(ch[1]), IrValue::f64(ch[2]), IrValue::f64(ch[3])})),
              want);
    auto c1 = std::uint32_t(rng()), c2 = std::uint32_t(rng());
    // Both ranges overshoot as well, t from -0.2 to 1.2 and tr from -20 to 120, so clamping is
    // tested at each end.
    double t = unit(rng) * 1.4 - 0.2, tr = unit(rng) * 140 - 20;
    double tl = limit(t, 0, 1, 0), trl = limit(tr, 0, 100, 0);
    std::uint32_t mixed = 0;
    for (int s = 0; s < 32; s += 8) {
      // The bytes are held as doubles so that b - a may be negative; unsigned arithmetic would
      // wrap. Alpha is mixed like the other channels. With a = 255, b = 0 and tl = 0.5 the value
      // is 127.5, which gives 128.
      double a = (c1 >> s) & 255, b = (c2 >> s) & 255;
      mixed |= byte(a + (b - a) * tl) << s;
    }
    ASSERT_EQ(std::uint32_t(
                  call("rt_mix", {IrValue::i32(std::int32_t(c1)), IrValue::i32(std::int32_t(c2)), IrValue::f64(t)})),
              c1 && c2 ? mixed : 0u);
    // The low 24 bits pass through unchanged and just the alpha byte is scaled.
    std::uint32_t faded = (c1 & 0xffffff) | byte(double(c1 >> 24) * (100 - trl) / 100) << 24;
    ASSERT_EQ(std::uint32_t(call("rt_fade", {IrValue::i32(std::int32_t(c1)), IrValue::f64(tr)})), c1 ? faded : 0u);
  }
}

// Every built runtime function gives the same bits in the interpreter, our engine and Node.
TEST(RuntimeMath, ThreeEnginesAgree) {
  const IrModule& m = prototype_module();
  std::mt19937_64 rng(99);
  std::uniform_real_distribution<double> unit(0, 1);
  // A quarter of the draws are arbitrary bit patterns, which are mostly extreme magnitudes. The
  // others are moderate values from -20 to 20, whole numbers from -300 to 299, which reach the
  // integer-exponent cases, and values from 0 to 300.
  auto fv = [&] {
    switch (rng() % 4) {
      case 0:
        return IrValue::f64(bits(rng()));
      case 1:
        return IrValue::f64((unit(rng) - 0.5) * 40);
      case 2:
        return IrValue::f64(std::floor((unit(rng) - 0.5) * 600));
      default:
        return IrValue::f64(unit(rng) * 300);
    }
  };
  std::vector<test::Job> jobs;
  // Looping over the module itself means a function added to it is tested without a change here.
  for (const IrFunction& f : m.functions) {
    test::Job job{f.name, {}};
    for (int k = 0; k < 3000; ++k) {
      Row r;
      // Arguments follow the declared types. Some integers are narrowed so that the interesting
      // region is hit often: rt_scalbn gets -2200 to 2199, past both ends of the exponent range,
      // rt_pow10 gets -5 to 34, and rt_txt_append gets 0 to 69999, which goes just past 65535.
      // Over the full 32-bit range nearly all of these calls would land far outside.
      for (ValType t : f.params)
        r.push_back(t == ValType::F64   ? fv()
                    : t == ValType::I64 ? IrValue::i64(std::int64_t(rng() & 0x0001ffff0000ffffull))
                                        : IrValue::i32(f.name == "rt_scalbn"       ? std::int32_t(rng() % 4400) - 2200
                                                       : f.name == "rt_pow10"      ? std::int32_t(rng() % 40) - 5
                                                       : f.name == "rt_txt_append" ? std::int32_t(rng() % 70000)
                                                                                   : std::int32_t(rng())));
      job.rows.push_back(std::move(r));
    }
    jobs.push_back(std::move(job));
  }
  // The engines are compared with one another, so no expected values are needed; correctness
  // against references is the task of the tests above.
  test::expect_engines_agree(m, jobs);
}

TEST(RuntimeFrame, EmitsOnceAfterCallees) {
  IrModule m;
  m.imports.push_back({"qx", "at_price", {ValType::I32, ValType::F64}, ValType::F64});
  m.imports.push_back({"qx", "seq", {ValType::I32, ValType::I32}, ValType::I32});
  // Function numbers count the imports first, so with two imports the first function is 2. Asking
  // for rt_pow adds its callee rt_scalbn before it, which puts rt_pow at 3.
  EXPECT_EQ(runtime_fn_index(m.runtime, m, RuntimeFn::rt_pow), 3u);  // after rt_scalbn at 2
  EXPECT_EQ(m.functions[0].name, "rt_scalbn");
  // Asking again returns the number already given and adds nothing.
  EXPECT_EQ(runtime_fn_index(m.runtime, m, RuntimeFn::rt_scalbn), 2u);
  EXPECT_EQ(runtime_fn_index(m.runtime, m, RuntimeFn::rt_pow), 3u);
  EXPECT_EQ(runtime_fn_index(m.runtime, m, RuntimeFn::rt_round), 5u);  // rt_pow10 at 4
  // rt_log goes in first at 6, so rt_log10 gets 7.
  EXPECT_EQ(runtime_fn_index(m.runtime, m, RuntimeFn::rt_log10), 7u);
  EXPECT_EQ(m.functions.size(), 6u);
  const char* order[] = {"rt_scalbn", "rt_pow", "rt_pow10", "rt_round", "rt_log", "rt_log10"};
  for (std::size_t i = 0; i < 6; ++i) EXPECT_EQ(m.functions[i].name, order[i]);
  IrModule t;
  // The two imports are left empty, as their count alone shifts the numbering.
  t.imports.resize(2);
  // Three callees come first, at 2, 3 and 4, which puts rt_txt_num at 5.
  EXPECT_EQ(runtime_fn_index(t.runtime, t, RuntimeFn::rt_txt_num), 5u);
  const char* num_order[] = {"rt_txt_append", "rt_txt_time", "rt_pow10", "rt_txt_num"};
  ASSERT_EQ(t.functions.size(), 4u);
  for (std::size_t i = 0; i < 4; ++i) EXPECT_EQ(t.functions[i].name, num_order[i]);
  EXPECT_EQ(runtime_fn_index(t.runtime, t, RuntimeFn::rt_txt_append), 2u);
  EXPECT_EQ(runtime_fn_index(t.runtime, t, RuntimeFn::rt_round), 6u);  // reuses rt_pow10
  EXPECT_EQ(t.functions.size(), 5u);
  // This ties the table of signatures to the functions built in the prototype module, so a change
  // to one without the other fails here.
  for (int k = 0; k < kRuntimeFnCount; ++k) {
    const auto& info = runtime_fn_info(RuntimeFn(k));
    auto idx = test::function_index(prototype_module(), std::string(info.name));
    ASSERT_GE(idx, 0) << info.name;
    const IrFunction& f = prototype_module().functions[std::size_t(idx)];
    EXPECT_EQ(f.result, info.result);
    // The parameter array in the table may have unused entries at the end, so just the first
    // param_count are compared.
    EXPECT_EQ(f.params, std::vector<ValType>(info.params.begin(), info.params.begin() + info.param_count));
  }
}

}  // namespace
}  // namespace qx::script
