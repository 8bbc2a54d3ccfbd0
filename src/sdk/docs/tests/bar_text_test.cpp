/*
 * Checks the text forms of bar types and chart windows: parsing, writing back in canonical form,
 * refusals with their exact message, equality, presets and the cap on window length. Most tests
 * walk a table of inputs and compare the written text, so a parser and its formatter are tested
 * against each other. The expected refusal message is built separately by a small helper.
 */
#include <gtest/gtest.h>

#include "sdk/docs/bar_text.hpp"

namespace qx::sdk {
namespace {

// The message written out by hand: quotes in the text show escaped.
std::string bars_message_escaped(std::string_view t) {
  // Only quotes and backslashes are escaped, which is enough for the texts used below; a control
  // character would need more.
  std::string q;
  for (char c : t) {
    if (c == '"' || c == '\\') q += '\\';
    q += c;
  }
  return "bars \"" + q + "\": expected e.g. \"time:60\", \"tick:100\", \"volume:<qty>\"";
}

TEST(BarTypeText, AcceptedTextsAndTheirCanonicalForm) {
  struct Row {
    const char* text;
    uint32_t kind;
    uint32_t a;
    int64_t b;
    const char* written;
  };
  // Each row gives the text, the parsed kind and its two numbers, then the text written back. A
  // leading plus is accepted but dropped. The rows put volume, delta and nanos amounts in the
  // 64-bit second number and the others in the first, with pnf using both.
  const Row rows[] = {
      {"time:60", 0, 60, 0, "time:60"},
      {"time:+60", 0, 60, 0, "time:60"},
      {"tick:100", 1, 100, 0, "tick:100"},
      {"volume:5000000000", 2, 0, 5000000000, "volume:5000000000"},
      {"delta:+7", 3, 0, 7, "delta:7"},
      {"range:4294967295", 4, 4294967295u, 0, "range:4294967295"},
      {"renko:5", 5, 5, 0, "renko:5"},
      {"kagi:12", 6, 12, 0, "kagi:12"},
      {"pnf:4:3", 7, 4, 3, "pnf:4:3"},
      {"second:1", 8, 1, 0, "second:1"},
      {"nanos:100000", 9, 0, 100000, "nanos:100000"},
      {"nanos:9223372036854775807", 9, 0, INT64_MAX, "nanos:9223372036854775807"},
  };
  for (const Row& r : rows) {
    auto t = parse_bar_builder(r.text);
    ASSERT_TRUE(t) << r.text;
    EXPECT_EQ(t->kind, r.kind) << r.text;
    EXPECT_EQ(t->param, r.a) << r.text;
    EXPECT_EQ(t->param2, r.b) << r.text;
    EXPECT_EQ(bar_type_format(*t), r.written);
  }
}

// Covers missing, extra, zero, negative and spaced numbers, wrong case, and values one past the
// limit, such as 4294967296 for time. All give the same message with the whole text quoted.
TEST(BarTypeText, RefusedTextsGiveTheBarsMessage) {
  for (const char* bad : {"time",
                          "time:",
                          "time:0",
                          "time:-1",
                          "time:60:1",
                          "a:b:c:d",
                          "TIME:60",
                          "volume:-5",
                          "pnf:4",
                          "pnf:4:0",
                          "tick:+",
                          "tick:++5",
                          "tick: 5",
                          "tick:5 ",
                          "time:4294967296",
                          "volume:9223372036854775808",
                          "nanos:-5",
                          "nanos:9223372036854775808",
                          "nanos:18446744073709551615",
                          "",
                          ":",
                          "pnf:4:3:2",
                          "delta:-0",
                          "time:0x10",
                          "quote\"d:1"}) {
    auto t = parse_bar_builder(bad);
    ASSERT_FALSE(t) << bad;
    EXPECT_EQ(t.error(), bars_message_escaped(bad)) << bad;
  }
}

// A time bar uses only its first number, so 5 against 9 in the second is still equal. A volume bar
// is the reverse.
TEST(BarTypeText, EqualityComparesOnlyTheUsedNumbers) {
  BarType a{0, 60, 5}, b{0, 60, 9};
  EXPECT_TRUE(bar_type_equal(a, b));
  EXPECT_FALSE(bar_type_equal(BarType{2, 1, 5}, BarType{2, 1, 6}));
  EXPECT_TRUE(bar_type_equal(BarType{2, 1, 5}, BarType{2, 9, 5}));
  // The second pnf number counts by its low 32 bits: (1 << 32) | 3 is 4294967299, whose low half
  // is 3.
  EXPECT_TRUE(bar_type_equal(BarType{7, 4, 3}, BarType{7, 4, (int64_t{1} << 32) | 3}));
  EXPECT_FALSE(bar_type_equal(BarType{7, 4, 3}, BarType{7, 4, 2}));
  EXPECT_FALSE(bar_type_equal(BarType{0, 60, 0}, BarType{8, 60, 0}));
}

TEST(BarTypeText, PresetsSizeFromThePriceRange) {
  struct Row {
    const char* name;
    std::optional<std::pair<int64_t, int64_t>> range;
    const char* text;
  };
  // Without a range, or with an empty one such as 5 to 5, the size is 10. Otherwise it grows with
  // the span in steps of 1, 2 or 5 times a power of ten: for kagi, 120 gives 10 and 121 already
  // gives 20.
  const Row rows[] = {
      {"range", std::nullopt, "range:10"},
      {"range", std::pair<int64_t, int64_t>{0, 1000}, "range:50"},
      {"kagi", std::pair<int64_t, int64_t>{0, 120}, "kagi:10"},
      {"renko", std::pair<int64_t, int64_t>{5, 5}, "renko:10"},
      {"pnf", std::pair<int64_t, int64_t>{0, 4000}, "pnf:100:3"},
      {"renko", std::pair<int64_t, int64_t>{0, 26}, "renko:2"},
      {"range", std::pair<int64_t, int64_t>{0, 90}, "range:5"},
      {"tick1", std::nullopt, "tick:1"},
      {"kagi", std::pair<int64_t, int64_t>{0, 121}, "kagi:20"},
  };
  for (const Row& r : rows) {
    auto t = bar_builder_preset(r.name, r.range);
    ASSERT_TRUE(t) << r.name;
    EXPECT_EQ(bar_type_format(*t), r.text) << r.name;
  }
  EXPECT_EQ(bar_builder_preset("Range", std::nullopt).error(), "unknown builder \"Range\"");
}

TEST(ChartWindowText, LatestAndRangeForms) {
  // Paired by index with `canon`. A range may hold a single position and may reach the largest
  // unsigned 64-bit value.
  const char* ok[] = {"latest:1", "latest:100000", "latest:+200", "range:5:5", "range:0:18446744073709551615"};
  const char* canon[] = {"latest:1", "latest:100000", "latest:200", "range:5:5", "range:0:18446744073709551615"};
  for (size_t i = 0; i < std::size(ok); ++i) {
    auto w = parse_window(ok[i]);
    ASSERT_TRUE(w) << ok[i];
    EXPECT_EQ(window_format(*w), canon[i]);
  }
  for (const char* bad : {"latest:0", "latest:100001", "range:6:5", "latest", "range:5", "Latest:5", "latest:5:5",
                          "range:-1:5", "latest: 5"}) {
    auto w = parse_window(bad);
    ASSERT_FALSE(w) << bad;
    EXPECT_EQ(w.error(), "window \"" + std::string(bad) + "\": expected \"latest:<bars>\" or \"range:<from>:<to>\"");
  }
}

TEST(ChartWindowText, TheChartKeepsAtMost4096Positions) {
  EXPECT_EQ(window_format(window_capped(*parse_window("latest:10000"))), "latest:4096");
  EXPECT_EQ(window_format(window_capped(*parse_window("latest:4096"))), "latest:4096");
  // Both ends count, and the cap keeps the end: 10000 - 4095 = 5905. The range 0 to 4095 is
  // exactly 4096 positions and stays, while 1 to 4097 is one too many and starts at 2.
  EXPECT_EQ(window_format(window_capped(*parse_window("range:0:10000"))), "range:5905:10000");
  EXPECT_EQ(window_format(window_capped(*parse_window("range:0:4095"))), "range:0:4095");
  EXPECT_EQ(window_format(window_capped(*parse_window("range:1:4097"))), "range:2:4097");
}

}  // namespace
}  // namespace qx::sdk
