// Feed errors' display texts and the shared helpers.
#include <gtest/gtest.h>

#include "feed/detail/fields.hpp"
#include "feed/feed.hpp"

namespace qx::feed {
namespace {

TEST(FeedError, DisplayTexts) {
  EXPECT_EQ(format_feed_error(FeedError::config("synthetic feed: no instruments")),
            "feed configuration error: synthetic feed: no instruments");
  EXPECT_EQ(format_feed_error(FeedError::protocol("exchangeInfo without symbols")),
            "feed protocol error: exchangeInfo without symbols");
  EXPECT_EQ(format_feed_error(FeedError::store("disk full")), "feed store error: disk full");
  EXPECT_EQ(format_feed_error(FeedError::network(net::NetError::timeout())),
            "feed network error: " + net::net_error_display(net::NetError::timeout()));
  EXPECT_EQ(format_feed_error(FeedError::stopped()), "feed stopped");
  EXPECT_EQ(format_feed_error(FeedError::not_ready()), "feed: nothing available yet");
}

TEST(FeedHelpers, SourceKeyEncodeDigitsRounding) {
  EXPECT_EQ(feed_source_key("binance", "https://api.binance.com/", "https://api.binance.com"), "binance");
  EXPECT_EQ(feed_source_key("binance", "http://127.0.0.1:9/", "https://api.binance.com"), "binance@http://127.0.0.1:9");
  EXPECT_EQ(feed_source_key("synth", "", ""), "synth@");

  EXPECT_EQ(url_encode_component("a b/c\xC3\xBC-._~Z9"), "a%20b%2Fc%C3%BC-._~Z9");

  EXPECT_EQ(parse_u64_digits("18446744073709551615"), 18446744073709551615ull);
  EXPECT_FALSE(parse_u64_digits("18446744073709551616"));
  EXPECT_FALSE(parse_u64_digits(""));
  EXPECT_FALSE(parse_u64_digits("+1"));
  EXPECT_FALSE(parse_u64_digits("1 "));
  EXPECT_FALSE(parse_u64_digits("000000000000000000001"));

  const std::pair<std::pair<int64_t, int64_t>, int64_t> cases[] = {{{7, 2}, 4},
                                                                   {{-7, 2}, -4},
                                                                   {{5, 2}, 3},
                                                                   {{-5, 2}, -3},
                                                                   {{2, 3}, 1},
                                                                   {{-1, 3}, 0},
                                                                   {{-4, 2}, -2},
                                                                   {{INT64_MIN, 1}, INT64_MIN},
                                                                   {{INT64_MAX, 2}, 4611686018427387904}};
  for (const auto& [ab, want] : cases) EXPECT_EQ(div_round_nearest(ab.first, ab.second), want) << ab.first;
}

}  // namespace
}  // namespace qx::feed

namespace qx::feed {
namespace {

// Sizes of exchange messages at the instrument's size exponent: decimals beyond it are
// rounded, halves up; a negative size is refused, also one too small to show.
TEST(FeedHelpers, SizesAtTheSizeExponent) {
  using S = venue_api::DecimalStatus;
  struct Case {
    const char* text;
    uint8_t exp;
    int64_t value;
    S status;
  };
  const Case cases[] = {
      {"0.12345", 4, 1235, S::Rounded},
      {"0.12345000", 5, 12345, S::Exact},
      {"12", 8, 1'200'000'000, S::Exact},
      {"0.00005", 4, 1, S::Rounded},
      {".5", 2, 50, S::Exact},
      {"5.", 0, 5, S::Exact},
      {"-0", 2, 0, S::Exact},
      {"-0.00", 2, 0, S::Exact},
  };
  // Decimals past the 24th are not read: a '-' before them alone gives 0.
  {
    core::Instrument inst;
    inst.qty_exp = 2;
    const venue_api::DecimalValue v = detail::size_units("-0.0000000000000000000000001", inst);
    EXPECT_NE(v.status, S::Invalid);
    EXPECT_EQ(v.value, 0);
  }
  for (const Case& c : cases) {
    core::Instrument inst;
    inst.qty_exp = c.exp;
    const venue_api::DecimalValue v = detail::size_units(c.text, inst);
    EXPECT_EQ(v.status, c.status) << c.text;
    EXPECT_EQ(v.value, c.value) << c.text;
  }
  for (const char* bad : {"-0.5", "-0.001", "1e3", "", "1.2.3", " 1", "+"}) {
    core::Instrument inst;
    inst.qty_exp = 2;
    EXPECT_EQ(detail::size_units(bad, inst).status, S::Invalid) << bad;
  }
}

}  // namespace
}  // namespace qx::feed
