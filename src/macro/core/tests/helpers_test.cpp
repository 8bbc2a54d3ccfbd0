// SipHash-1-3 against a plain Python version, the number writer against Python's
// format(), and the total-order sort.
#include <gtest/gtest.h>

#include <cmath>
#include <cstdio>
#include <limits>
#include <sstream>

#include "macro/core/hash.hpp"
#include "macro/core/numbers.hpp"
#include "macro/core/tests/python.hpp"

namespace qx::macro {
namespace {

using test::python;

// Inputs of lengths 0 to 63 (bytes i * 7 + 3) under two key pairs.
TEST(MacroHelpers, SipHash13EqualsPlainPython) {
  // The program reaches the shell inside single quotes, so its text must not contain one; Python
  // strings here use double quotes. Each output line holds both keys, the length and the expected
  // hash as decimal words, which the stream below reads back directly.
  const std::string out = python(
      "M=(1<<64)-1\n"
      "def rl(x,b): return ((x<<b)|(x>>(64-b)))&M\n"
      "def rnd(v):\n"
      "  v0,v1,v2,v3=v\n"
      "  v0=(v0+v1)&M; v1=rl(v1,13)^v0; v0=rl(v0,32)\n"
      "  v2=(v2+v3)&M; v3=rl(v3,16)^v2\n"
      "  v0=(v0+v3)&M; v3=rl(v3,21)^v0\n"
      "  v2=(v2+v1)&M; v1=rl(v1,17)^v2; v2=rl(v2,32)\n"
      "  return [v0,v1,v2,v3]\n"
      "def sip(k0,k1,b):\n"
      "  v=[k0^0x736f6d6570736575,k1^0x646f72616e646f6d,k0^0x6c7967656e657261,k1^0x7465646279746573]\n"
      "  n=len(b); t=b+bytes((8-n%8)%8)\n"
      "  for i in range(0,n-n%8,8):\n"
      "    m=int.from_bytes(b[i:i+8],\"little\"); v[3]^=m; v=rnd(v); v[0]^=m\n"
      "  m=int.from_bytes(t[n-n%8:n-n%8+8] if n%8 else bytes(8),\"little\")|((n&255)<<56)\n"
      "  v[3]^=m; v=rnd(v); v[0]^=m; v[2]^=0xff\n"
      "  for _ in range(3): v=rnd(v)\n"
      "  return v[0]^v[1]^v[2]^v[3]\n"
      "for k0,k1 in ((0,0),(0x0706050403020100,0x0f0e0d0c0b0a0908)):\n"
      "  for n in range(64): print(k0,k1,n,sip(k0,k1,bytes((i*7+3)&255 for i in range(n))))");
  std::istringstream in(out);
  uint64_t k0, k1, want;
  size_t n, count = 0;
  while (in >> k0 >> k1 >> n >> want) {
    std::vector<uint8_t> b(n);
    for (size_t i = 0; i < n; ++i) b[i] = uint8_t(i * 7 + 3);
    // ASSERT rather than EXPECT stops at the first wrong length, and the message names that
    // length.
    ASSERT_EQ(siphash13(k0, k1, b.data(), n), want) << n;
    SipHasher13 h(k0, k1);
    // Feeds the same bytes in pieces of up to three, so the 8-byte words of the hash straddle
    // update calls. For n = 8 the pieces are 3, 3 and 2 bytes, and the result must still equal the
    // one-shot hash.
    for (size_t i = 0; i < n; i += 3) h.update(b.data() + i, std::min<size_t>(3, n - i));
    ASSERT_EQ(h.finish(), want) << n;
    ++count;
  }
  // Two key pairs times 64 lengths give 128 lines. Without this check, output that ended early
  // would end the loop and pass unnoticed.
  EXPECT_EQ(count, 128u);
}

TEST(MacroHelpers, NumbersEqualPythonFormat) {
  // The values include ties and signs: 2.5 with no decimals gives "2", 0.125 with two gives
  // "+0.12", and -0.04 with one gives "-0.0", because Python rounds the exact binary value and
  // keeps the sign.
  const std::vector<double> values = {0.0,       -0.0,       1.5,    4,     2.5,    0.125, -0.04, 1e21, 1.23e-7,
                                      0.1 + 0.2, 123456.789, -2.675, 1e300, 5e-324, 0.05,  0.15,  0.25, 0.35};
  std::string list;
  for (double v : values)
    list += (list.empty() ? "" : ",") + std::string("float.fromhex(\"") + [&] {
      char b[64];
      // The %a form writes the double exactly in hexadecimal, so Python receives the same bits,
      // including the sign of -0.0 and the subnormal 5e-324.
      std::snprintf(b, sizeof b, "%a", v);
      return std::string(b);
    }() + "\")";
  // repr gives the shortest digits that read back to the same double, normalize drops trailing
  // zeros and "f" avoids an exponent. So 4 becomes "4" and 1e21 becomes a 1 followed by 21 zeros.
  const std::string out = python("import decimal\nfor v in [" + list +
                                 "]:\n"
                                 "  s=format(decimal.Decimal(repr(v)).normalize(),\"f\")\n"
                                 "  print(s, format(v,\".1f\"), format(v,\"+.2f\"), format(v,\".0f\"))");
  std::istringstream in(out);
  for (double v : values) {
    std::string s, f1, f2, f0;
    in >> s >> f1 >> f2 >> f0;
    EXPECT_EQ(format_shortest(v), s) << v;
    EXPECT_EQ(format_fixed(v, 1), f1) << v;
    EXPECT_EQ(format_fixed(v, 2, true), f2) << v;
    EXPECT_EQ(format_fixed(v, 0), f0) << v;
  }
  const double inf = std::numeric_limits<double>::infinity();
  EXPECT_EQ(format_shortest(std::nan("")), "NaN");
  EXPECT_EQ(format_shortest(-inf), "-inf");
  EXPECT_EQ(format_fixed(inf, 2, true), "+inf");
  EXPECT_EQ(format_fixed(inf, 2), "inf");
}

TEST(MacroHelpers, TotalOrderSortPlacesZerosAndNaNs) {
  const double nan = std::numeric_limits<double>::quiet_NaN(), inf = std::numeric_limits<double>::infinity();
  // The negated NaN carries the sign bit and the plain one does not, which gives the two NaNs
  // different places at the ends of the order.
  std::vector<double> v = {nan, 1.0, -0.0, 0.0, -inf, -nan, inf, -1.0};
  total_order_sort(v);
  // A NaN is unequal to itself and -0.0 equals 0.0, so these places are checked through isnan and
  // signbit instead of plain equality.
  EXPECT_TRUE(std::isnan(v[0]) && std::signbit(v[0]));
  EXPECT_EQ(v[1], -inf);
  EXPECT_EQ(v[2], -1.0);
  EXPECT_TRUE(v[3] == 0 && std::signbit(v[3]));
  EXPECT_TRUE(v[4] == 0 && !std::signbit(v[4]));
  EXPECT_EQ(v[5], 1.0);
  EXPECT_EQ(v[6], inf);
  EXPECT_TRUE(std::isnan(v[7]) && !std::signbit(v[7]));
}

}  // namespace
}  // namespace qx::macro
