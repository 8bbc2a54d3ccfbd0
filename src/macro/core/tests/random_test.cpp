// The seeded generators against plain Python versions of the published recurrences.
#include <gtest/gtest.h>

#include <sstream>

#include "macro/core/random.hpp"
#include "macro/core/tests/python.hpp"

namespace qx::macro {
namespace {

using test::python;

// Five draws and one uniform from each of a few seeds, as decimal words.
TEST(MacroRandom, GeneratorsEqualPlainPython) {
  const std::string out = python(
      "M=(1<<64)-1\n"
      "def xs(seed):\n"
      "  s=seed|1; o=[]\n"
      "  for _ in range(6):\n"
      "    s^=s>>12; s^=(s<<25)&M; s^=s>>27; o.append((s*0x2545F4914F6CDD1D)&M)\n"
      "  return o\n"
      "def sm(seed):\n"
      "  s=seed; o=[]\n"
      "  for _ in range(6):\n"
      "    s=(s+0x9E3779B97F4A7C15)&M; z=s\n"
      "    z=((z^(z>>30))*0xBF58476D1CE4E5B9)&M; z=((z^(z>>27))*0x94D049BB133111EB)&M; o.append(z^(z>>31))\n"
      "  return o\n"
      "for seed in (0,1,2,42,0x9E3779B97F4A7C15,0xD1B54A32D192ED03,1592590337,M):\n"
      "  a=xs(seed); b=sm(seed)\n"
      "  print(*a[:5], repr((a[5]>>11)*2.0**-53), *b[:5], repr((b[5]>>11)*2.0**-53))\n");
  std::istringstream ref(out);
  for (uint64_t seed : {0ULL, 1ULL, 2ULL, 42ULL, 0x9E3779B97F4A7C15ULL, 0xD1B54A32D192ED03ULL, 1592590337ULL, ~0ULL}) {
    Xorshift64Star x(seed);
    SplitMix64 s(seed);
    uint64_t want;
    double want_u;
    for (int i = 0; i < 5; ++i) {
      ref >> want;
      EXPECT_EQ(x.next(), want) << seed << " xorshift draw " << i;
    }
    ref >> want_u;
    EXPECT_EQ(x.uniform(), want_u) << seed;
    for (int i = 0; i < 5; ++i) {
      ref >> want;
      EXPECT_EQ(s.next(), want) << seed << " splitmix draw " << i;
    }
    ref >> want_u;
    EXPECT_EQ(s.uniform(), want_u) << seed;
  }
  EXPECT_TRUE(ref) << out;
  // the published first output of splitmix64 from 0; seeds 2 and 3 share a stream
  EXPECT_EQ(SplitMix64(0).next(), 0xE220A8397B1DCDAFULL);
  EXPECT_EQ(Xorshift64Star(2).next(), Xorshift64Star(3).next());
}

}  // namespace
}  // namespace qx::macro
