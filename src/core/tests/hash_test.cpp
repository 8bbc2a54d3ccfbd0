// XXH64 against Debian's libxxhash, xoshiro256** and SplitMix64 against their
// published outputs, and the shared text helpers.
#include <gtest/gtest.h>

#include <array>
#include <cstdint>
#include <cstdlib>
#include <random>
#include <vector>

#include "core/hash.hpp"
#include "core/helpers.hpp"

#ifdef QX_HAVE_XXHASH
#include <xxhash.h>
#endif

namespace qx::core {
namespace {

// Checks the seeded hash in two passes: chosen lengths crossed with seeds and offsets, then random
// triples. A build without libxxhash fails here instead of skipping, so a green run means the
// comparison really took place.
TEST(Hash, Xxh64MatchesLibxxhash) {
#ifndef QX_HAVE_XXHASH
  FAIL() << "libxxhash-dev is not installed: XXH64 cannot be cross-checked";
#else
  // The fixed seed gives the same buffer and the same random cases on every run, so a reported
  // failure can be repeated.
  std::mt19937_64 gen(20240310);
  std::vector<uint8_t> buf(4096);
  for (auto& b : buf) b = static_cast<uint8_t>(gen());
  // Every length around the lane and tail boundaries, at several alignments.
  for (size_t len : {0, 1, 3, 4, 7, 8, 9, 15, 16, 31, 32, 33, 63, 64, 65, 100, 1000, 4000}) {
    // The list is built once for each length, so gen() adds one fresh seed per length, which all
    // three offsets then share.
    for (uint64_t seed : {uint64_t{0}, uint64_t{12345}, uint64_t{~0ull}, gen()}) {
      // The furthest read ends at 5 + 4000 = 4005, inside the 4096 bytes. A longer length in the
      // list needs a larger buffer.
      for (size_t off : {0, 1, 5}) {
        EXPECT_EQ(hash64_seeded(buf.data() + off, len, seed), XXH64(buf.data() + off, len, seed))
            << "len " << len << " seed " << seed << " off " << off;
      }
    }
  }
  for (int n = 0; n < 5000; ++n) {
    size_t len = gen() % 300;
    // len is at most 299, so the divisor is at least 3797 and never zero, and off + len stays
    // below 4096.
    size_t off = gen() % (buf.size() - len);
    uint64_t seed = gen();
    // ASSERT ends the test at the first mismatch, where EXPECT could print thousands of lines.
    ASSERT_EQ(hash64_seeded(buf.data() + off, len, seed), XXH64(buf.data() + off, len, seed)) << len;
  }
#endif
}

TEST(Hash, Xxh64KnownValues) {
  // Published values of XXH64 for the empty input and "abc".
  EXPECT_EQ(hash64_seeded("", 0), 0xEF46DB3751D8E999ull);
  EXPECT_EQ(hash64_seeded("abc", 0), 0x44BC2CF5AD770999ull);
}

TEST(Rng, SplitMix64PublishedOutputs) {
  // SplitMix64 from 1234567 publishes 6457827717110365317, 3203168211198807973,
  // 9817491932198370423, 4593380528125082431 as its first four outputs.
  Rng r = rng_seed_from_u64(1234567);
  // The four state words are the first four outputs in order. Swapping two of them would change
  // the random stream that follows from a seed.
  EXPECT_EQ(r.s[0], 6457827717110365317ull);
  EXPECT_EQ(r.s[1], 3203168211198807973ull);
  EXPECT_EQ(r.s[2], 9817491932198370423ull);
  EXPECT_EQ(r.s[3], 4593380528125082431ull);
  Rng z = rng_seed_from_u64(0);
  EXPECT_EQ(z.s[0], 0xE220A8397B1DCDAFull);
  EXPECT_EQ(z.s[1], 0x6E789E6AA1B965F4ull);
  EXPECT_EQ(z.s[2], 0x06C45D188009454Full);
}

TEST(Rng, Xoshiro256StarStarPublishedOutputs) {
  // The reference implementation from the state {1, 2, 3, 4}.
  std::array<uint8_t, 32> bytes{};
  // Sets the lowest byte of each eight-byte word, so the words read 1, 2, 3, 4 only when taken as
  // little-endian. Read the other way round, the first would be 1 << 56.
  for (int k = 0; k < 4; ++k) bytes[static_cast<size_t>(k * 8)] = static_cast<uint8_t>(k + 1);
  Rng r = rng_seed_from_bytes(bytes);
  EXPECT_EQ(r.s[0], 1u);
  EXPECT_EQ(r.s[3], 4u);
  // The first value can be worked by hand: the output is rotl(s[1] * 5, 7) * 9, so 2 * 5 = 10,
  // shifted to 1280, times 9 is 11520. That step leaves s[1] at 0, which makes the second output
  // 0.
  const uint64_t want[] = {11520ull,
                           0ull,
                           1509978240ull,
                           1215971899390074240ull,
                           1216172134540287360ull,
                           607988272756665600ull,
                           16172922978634559625ull,
                           8476171486693032832ull,
                           10595114339597558777ull,
                           2904607092377533576ull};
  for (uint64_t w : want) EXPECT_EQ(rng_next_u64(r), w);
}

TEST(Rng, SeedsAndStreams) {
  std::array<uint8_t, 32> zero{};
  Rng z = rng_seed_from_bytes(zero);
  // An all-zero state is a fixed point of xoshiro and would yield zeros forever, so seeding from
  // bytes has to replace it.
  EXPECT_NE(z.s[0] | z.s[1] | z.s[2] | z.s[3], 0u);
  uint64_t any = 0;
  for (int i = 0; i < 16; ++i) any |= rng_next_u64(z);
  EXPECT_NE(any, 0u);

  Rng a = rng_seed_from_u64(99), b = rng_seed_from_u64(99), c = rng_seed_from_u64(100);
  bool differs = false;
  for (int i = 0; i < 100; ++i) {
    uint64_t x = rng_next_u64(a);
    EXPECT_EQ(x, rng_next_u64(b));
    // One differing draw in 100 is enough, because two streams may agree on a single value by
    // chance.
    differs |= x != rng_next_u64(c);
  }
  EXPECT_TRUE(differs);
}

TEST(Helpers, FormatDecimal6) {
  EXPECT_EQ(format_decimal_6(0), "0.000000");
  EXPECT_EQ(format_decimal_6(1500000), "1.500000");
  // The whole part is 0 here, so the minus sign has to come from the value itself and not from the
  // quotient.
  EXPECT_EQ(format_decimal_6(-5), "-0.000005");
  // The magnitude of INT64_MIN does not fit in int64_t, so a plain negation before formatting
  // would overflow.
  EXPECT_EQ(format_decimal_6(INT64_MIN), "-9223372036854.775808");
  EXPECT_EQ(format_decimal_6(INT64_MAX), "9223372036854.775807");
}

TEST(Helpers, FormatRelativeDuration) {
  constexpr int64_t s = 1'000'000'000;
  struct Case {
    int64_t ns;
    const char* want;
  };
  // Units are cut, never rounded, and the direction comes from the sign before cutting, so -1 ns
  // is "0 s ago". Days start at exactly 36 h: one nanosecond less gives "in 35 h 59 m". Seconds
  // still show at 90 s but are gone at 600 s.
  const Case cases[] = {
      {90 * s, "in 1 m 30 s"},
      {-(2 * 86400 + 3 * 3600) * s, "2 d 3 h ago"},
      {36 * 3600 * s, "in 1 d 12 h"},
      {36 * 3600 * s - 1, "in 35 h 59 m"},
      {-59 * s, "59 s ago"},
      {600 * s, "in 10 m"},
      {(59 * 60 + 59) * s, "in 59 m"},
      {0, "in 0 s"},
      {-1, "0 s ago"},
      {3600 * s, "in 1 h 0 m"},
      {INT64_MIN, "106751 d 23 h ago"},
      {59 * s, "in 59 s"},
      {61 * s, "in 1 m 1 s"},
      {(11 * 60 + 5) * s, "in 11 m"},
      {-(3 * 3600 + 120) * s, "3 h 2 m ago"},
      {40 * 3600 * s, "in 1 d 16 h"},
  };
  for (const auto& c : cases) EXPECT_EQ(format_relative_duration(c.ns), c.want) << c.ns;
}

TEST(Helpers, SystemProgramPath) {
  const char* saved = std::getenv("SystemRoot");
  // Copied into a string because the pointer from getenv may stop being valid once setenv changes
  // the variable.
  std::string saved_value = saved ? saved : "";
  unsetenv("windir");
  setenv("SystemRoot", "D:\\Win", 1);
  EXPECT_EQ(system_program_path("EXPLORER.EXE"), "D:\\Win\\explorer.exe");
  EXPECT_EQ(system_program_path("PowerShell"), "D:\\Win\\System32\\WindowsPowerShell\\v1.0\\powershell.exe");
  // Repeated .exe endings collapse into one, and names are lowercased before the path is built.
  EXPECT_EQ(system_program_path("notepad.exe.exe"), "D:\\Win\\System32\\notepad.exe");
  setenv("SystemRoot", "Windows", 1);  // relative: not trusted
  EXPECT_EQ(system_program_path("explorer"), "C:\\Windows\\explorer.exe");
  // With SystemRoot still relative, an absolute windir is used next; the fixed C:\Windows above
  // applied only because windir was unset.
  setenv("windir", "E:\\W", 1);
  EXPECT_EQ(system_program_path("cmd"), "E:\\W\\System32\\cmd.exe");
  unsetenv("windir");
  // A variable that was unset is removed again rather than left as an empty string.
  if (saved) {
    setenv("SystemRoot", saved_value.c_str(), 1);
  } else {
    unsetenv("SystemRoot");
  }
}

// Each run starts from nothing: no outputs left from an earlier run, and
// counters that no other context shares.
TEST(Helpers, FreshStrategyRunContext) {
  StrategyRunContext a = new_strategy_run_context();
  StrategyRunContext b = new_strategy_run_context();
  EXPECT_TRUE(a.series.series.empty());
  EXPECT_TRUE(a.log_lines.empty());
  EXPECT_TRUE(a.alerts.empty());
  for (int i = 0; i < 2; ++i) {
    ASSERT_NE(a.shared_counters[i], nullptr);
    // A count of 1 means the context is the sole owner, so no hidden copy can keep counting into
    // it.
    EXPECT_EQ(a.shared_counters[i].use_count(), 1);
    EXPECT_EQ(a.shared_counters[i]->load(), 0u);
    EXPECT_NE(a.shared_counters[i], b.shared_counters[i]);
  }
  EXPECT_NE(a.shared_counters[0], a.shared_counters[1]);
  for (uint64_t c : a.counters) EXPECT_EQ(c, 0u);
  EXPECT_EQ(a.flags, 0u);
  EXPECT_EQ(a.budget, 60u);
}

}  // namespace
}  // namespace qx::core
