// Feed errors' display texts and the shared helpers.
#include <gtest/gtest.h>

#include "feed/detail/fields.hpp"
#include "feed/feed.hpp"
#include "feed/symbol_table.hpp"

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

struct PickedFieldPair {
  detail::PickedField f[2];
};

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
    const venue_api::DecimalValue v = detail::parse_decimal_rounded("-0.0000000000000000000000001", inst.qty_exp);
    EXPECT_NE(v.status, S::Invalid);
    EXPECT_EQ(v.value, 0);
  }
  for (const Case& c : cases) {
    core::Instrument inst;
    inst.qty_exp = c.exp;
    const venue_api::DecimalValue v = detail::parse_decimal_rounded(c.text, inst.qty_exp);
    EXPECT_EQ(v.status, c.status) << c.text;
    EXPECT_EQ(v.value, c.value) << c.text;
  }
  for (const char* bad : {"-0.5", "-0.001", "1e3", "", "1.2.3", " 1", "+"}) {
    core::Instrument inst;
    inst.qty_exp = 2;
    EXPECT_EQ(detail::parse_decimal_rounded(bad, inst.qty_exp).status, S::Invalid) << bad;
  }
  // '+' is accepted; a value above the 64-bit range is not.
  EXPECT_EQ(detail::parse_decimal_rounded("+1.5", 1), (venue_api::DecimalValue{15, S::Exact}));
  EXPECT_EQ(detail::parse_decimal_rounded("9223372036854775808", 0).status, S::Invalid);
}

// The first value of each wanted member, raw; absent slots for what is not an object.
TEST(FeedHelpers, PicksMembersOfOneObject) {
  using K = net::JsonScanKind;
  const std::string_view keys[] = {"a", "b"};
  {
    const std::string_view text = R"({"b":1,"a":{"x":[1,2]},"b":2})";
    PickedFieldPair out;
    detail::json_pick_fields(text, keys, out.f);
    EXPECT_EQ(out.f[1].kind, K::Number);
    EXPECT_EQ(out.f[1].in(text), "1");
    EXPECT_EQ(out.f[0].kind, K::Object);
    EXPECT_EQ(out.f[0].in(text), R"({"x":[1,2]})");
  }
  for (const std::string_view text : {std::string_view(R"([{"a":1}])"), std::string_view(""), std::string_view("  ")}) {
    PickedFieldPair out;
    out.f[0].kind = K::Null;  // every slot is first set absent
    detail::json_pick_fields(text, keys, out.f);
    EXPECT_FALSE(out.f[0].found()) << text;
    EXPECT_FALSE(out.f[1].found()) << text;
  }
  {
    const std::string_view text = R"( {"e":"tr\"ade", "a":true, "b" 7})";
    const std::string_view three[] = {"e", "a", "b"};
    detail::PickedField f[3];
    detail::json_pick_fields(text, three, f);
    EXPECT_EQ(f[0].kind, K::String);
    EXPECT_EQ(f[0].in(text), R"(tr\"ade)");  // escapes stay as written
    EXPECT_EQ(f[1].kind, K::Bool);
    EXPECT_EQ(f[1].boolean, 1);
    EXPECT_FALSE(f[2].found());  // the missing colon stops the walk; earlier slots stay
  }
  // A control character in a string, a bad number or a bad literal stops the walk there.
  for (const std::string_view text :
       {std::string_view("{\"b\":2,\"a\":\"x\ty\"}"), std::string_view(R"({"b":2,"a":01})"),
        std::string_view(R"({"b":2,"a":tru})"), std::string_view(R"({"b":2 "a":1})")}) {
    PickedFieldPair out;
    detail::json_pick_fields(text, keys, out.f);
    EXPECT_FALSE(out.f[0].found()) << text;
    EXPECT_EQ(out.f[1].in(text), "2") << text;
  }
  // Long messages (read in 64-byte blocks where they allow) give the same slots.
  for (const std::string& pad : {std::string(10, 'p'), std::string(70, 'p'), std::string(200, 'p')}) {
    const std::string text = R"({"pad":")" + pad + R"(","n":[1,{"a":0}],"b":-1.5e3,"a":"q\"r"})";
    PickedFieldPair out;
    detail::json_pick_fields(text, keys, out.f);
    EXPECT_EQ(out.f[0].in(text), R"(q\"r)") << pad.size();
    EXPECT_EQ(out.f[1].in(text), "-1.5e3") << pad.size();
  }
  {
    const std::string_view text = R"({"e":"trade",}garbage)";
    const std::string_view e[] = {"e"};
    detail::PickedField f[1];
    detail::json_pick_fields(text, e, f);
    EXPECT_EQ(f[0].in(text), "trade");
  }
}

// Keys found by exact bytes; a hash that names another key falls back to the scan.
TEST(FeedHelpers, SymbolTableFindsExactKeys) {
  SymbolTable empty;
  EXPECT_FALSE(symbol_table_find(empty, ""));
  symbol_table_build_index(empty);
  EXPECT_FALSE(symbol_table_find(empty, "BTC-USD"));

  SymbolTable t;
  for (const char* k : {"BTC-USD", "ETH-USD", "BTC-USDT"}) symbol_table_add(t, k);
  for (const bool indexed : {false, true}) {
    if (indexed) symbol_table_build_index(t);
    EXPECT_EQ(symbol_table_find(t, "ETH-USD"), 1u);
    EXPECT_EQ(symbol_table_find(t, "BTC-USDT"), 2u);
    EXPECT_FALSE(symbol_table_find(t, "btc-usd"));
    EXPECT_FALSE(symbol_table_find(t, "BTC-US"));
    EXPECT_FALSE(symbol_table_find(t, std::string_view("BTC-USD\0", 8)));
  }
  // The standard 64-bit FNV-1a: offset basis for no bytes, the published value of "a".
  EXPECT_EQ(symbol_key_hash(""), 0xcbf29ce484222325ull);
  EXPECT_EQ(symbol_key_hash("a"), 0xaf63dc4c8601ec8cull);
  // A hash slot pointing at a different key (two keys sharing a hash keep the first).
  t.index[symbol_key_hash("BTC-USDT")] = 0;
  EXPECT_EQ(symbol_table_find(t, "BTC-USDT"), 2u);
}

}  // namespace
}  // namespace qx::feed
