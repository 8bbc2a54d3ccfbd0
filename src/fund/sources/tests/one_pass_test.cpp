// The options feed and the positioning rows read in one pass through the JSON document,
// and the options events written into reused buffers, against the generic tree's reading
// and the plainly written texts: the same prints, counts, failures, events and bytes on
// tables of answers (missing members, nulls, texts for numbers, escapes, repeated keys,
// bad rows, every cut of an answer) and of values.
#include <gtest/gtest.h>

#include <charconv>
#include <cmath>
#include <cstring>
#include <limits>
#include <random>
#include <string>
#include <vector>

#include "fund/shared.hpp"
#include "fund/sources/cftc.hpp"
#include "fund/sources/flow.hpp"
#include "fund/sources/options_feed.hpp"
#include "fund/sources/tests/flow_event_reference.hpp"
#include "fund/sources/tests/source_helpers.hpp"

namespace qx::fund {
namespace {

// Gives the expected text for append_fixed. The longest fixed text asked for here is the largest
// double, with 309 digits before the point, a sign, the point and 12 decimals, 323 characters in
// all, so 600 bytes leave room and the "0" branch is only a fallback. Infinities and NaN are not
// errors to to_chars: it writes them as words.
std::string to_chars_fixed(double v, int decimals) {
  char buf[600];
  const auto r = std::to_chars(buf, buf + sizeof buf, v, std::chars_format::fixed, decimals);
  return r.ec == std::errc() ? std::string(buf, r.ptr) : std::string("0");
}

// Holds append_fixed to the exact text of std::to_chars, byte for byte, over chosen edge values
// and seeded random ones. Texts are compared rather than numbers, so the sign of a negative zero
// counts and NaN can be checked although it equals nothing.
TEST(FundOnePass, FixedDecimalsAsToChars) {
  const double kMax = std::numeric_limits<double>::max(), kMin = std::numeric_limits<double>::denorm_min();
  // Many of these sit on a rounding edge. An exact half goes to the even digit: 2.5 with 0
  // decimals is "2", 0.125 with 2 is "0.12" and 0.375 is "0.38". 0.005 is no exact half, as its
  // double lies slightly above, so it gives "0.01". A small negative keeps its sign: -0.001 with 2
  // decimals is "-0.00". 4503599627370496 is 2^52, from where doubles have no fraction bits, and
  // 4503599627370495.5 is the last half below it.
  std::vector<double> values = {0.0,
                                -0.0,
                                0.5,
                                1.5,
                                2.5,
                                -2.5,
                                0.125,
                                0.375,
                                -0.625,
                                0.25,
                                0.05,
                                0.005,
                                0.00005,
                                1.00005,
                                9.999995,
                                99.95,
                                999.5,
                                0.1 + 0.2,
                                1.0 / 3,
                                -1.0 / 3,
                                -0.001,
                                -0.00004,
                                123456.78905,
                                11.666666666666666,
                                1400000,
                                4503599627370495.5,
                                4503599627370496.0,
                                450359962737049.5,
                                45035996273704.95,
                                9007199254740993.0,
                                1e15,
                                1e16,
                                1e22,
                                1e300,
                                -1e300,
                                kMax,
                                -kMax,
                                kMin,
                                -kMin,
                                1e-300,
                                0.2499999999,
                                0.25000000001,
                                std::numeric_limits<double>::infinity(),
                                -std::numeric_limits<double>::infinity(),
                                std::numeric_limits<double>::quiet_NaN()};
  // The fixed seed gives the same engine output on every run, so a failure can be repeated.
  std::mt19937_64 rng(20240517);
  for (int i = 0; i < 20000; ++i) {
    // Any bits, magnitudes a trader's numbers take, and exact halves at each decimal.
    const uint64_t bits = rng();
    double any;
    // Copying the bits reaches the whole range of doubles, including subnormals, infinities and
    // NaNs, without the aliasing trouble of a pointer cast.
    std::memcpy(&any, &bits, sizeof any);
    values.push_back(any);
    // The shift leaves 53 bits, which a double holds exactly, and the exponent runs from -70 to 9,
    // so these values stay below 2^62.
    values.push_back(std::ldexp(static_cast<double>(rng() >> 11), static_cast<int>(rng() % 80) - 70));
    // Amounts in whole hundredths from -10000.00 to 10000.00. The cast to a signed type must come
    // before the subtraction, or the lower half would wrap round as unsigned.
    values.push_back(static_cast<double>(static_cast<int64_t>(rng() % 2000001) - 1000000) / 100.0);
    const int d = static_cast<int>(rng() % 5);
    // An odd number over 2^(d+1) has exactly d+1 decimals and the last is 5, so it is a true tie
    // at d decimals. With d = 1 and the odd number 5 the value is 5/4 = 1.25, which must round to
    // "1.2".
    values.push_back(static_cast<double>(2 * (rng() % 100000) + 1) / std::ldexp(1.0, d + 1));
  }
  for (const double v : values)
    for (int decimals : {0, 1, 2, 3, 4, 5, 9, 12}) {
      // The leading "x" shows that the text is added after what the string already holds and does
      // not replace it.
      std::string got = "x";
      append_fixed(got, v, decimals);
      ASSERT_EQ(got, "x" + to_chars_fixed(v, decimals)) << v << " with " << decimals;
    }
}

// Bytes of a white-space character (Unicode's White_Space list, written out) at the start
// or the end of `s`, or 0.
size_t white_at(std::string_view s, bool at_end) {
  // Each entry is a whole UTF-8 sequence, so a lone lead byte such as 0xC2 does not count as white
  // space. No entry begins or ends another, so the order of the list does not change the answer.
  static const char* const kWhite[] = {
      "\t",           "\n",           "\v",           "\f",           "\r",           " ",
      "\xc2\x85",     "\xc2\xa0",     "\xe1\x9a\x80", "\xe2\x80\x80", "\xe2\x80\x81", "\xe2\x80\x82",
      "\xe2\x80\x83", "\xe2\x80\x84", "\xe2\x80\x85", "\xe2\x80\x86", "\xe2\x80\x87", "\xe2\x80\x88",
      "\xe2\x80\x89", "\xe2\x80\x8a", "\xe2\x80\xa8", "\xe2\x80\xa9", "\xe2\x80\xaf", "\xe2\x81\x9f",
      "\xe3\x80\x80"};
  for (const char* w : kWhite)
    if (at_end ? s.ends_with(w) : s.starts_with(w)) return std::string_view(w).size();
  // Zero is what ends the trimming loops of the caller. An empty string gets here too, since no
  // entry is empty.
  return 0;
}

// A number text as the sources read it, written plainly: white space of any kind trimmed
// from both ends, one plus sign dropped, then from_chars over the whole rest, finite only.
std::optional<double> number_text_reference(std::string_view s) {
  while (const size_t n = white_at(s, false)) s.remove_prefix(n);
  while (const size_t n = white_at(s, true)) s.remove_suffix(n);
  // Only what lies outside the sign has been trimmed: "+ 5" leaves " 5", which from_chars refuses
  // because it skips no white space. The plus has to be dropped by hand, as from_chars does not
  // take one; "++5" still fails on the second.
  if (s.starts_with('+')) {
    s.remove_prefix(1);
    // Without this, "+-5" would lose its plus and be read as -5, since from_chars accepts a
    // leading minus.
    if (s.starts_with('-')) return std::nullopt;  // one sign at most
  }
  double x = 0;
  const auto r = std::from_chars(s.data(), s.data() + s.size(), x, std::chars_format::general);
  // Each condition catches something different. "0x10" is read as 0 and stops at the x, so the end
  // pointer gives it away; "1e400" reports out of range; "inf" and "nan" are read without error
  // and fall only to the isfinite check.
  if (s.empty() || r.ec != std::errc() || r.ptr != s.data() + s.size() || !std::isfinite(x)) return std::nullopt;
  return x;
}

// Checks json_number_or_text on string values against number_text_reference: first whether a text
// is a number at all, then that both readings have the same bits.
TEST(FundOnePass, NumberTextsAsFromChars) {
  // Accepted and refused texts stand side by side with no mark, as the reference decides which is
  // which. ".5" and "5." are numbers to from_chars, while "1,000" stops at the comma. The last
  // entry is a full-width digit one, which is not an ASCII digit and so is refused.
  std::vector<std::string> texts = {"0",    "-0",   "+0",    "+-0",         "-",   "+",     "",      " ",   "007",
                                    "-007", " 12 ", "\t5\n", "1.5",         "1e3", "-1e-3", "0x10",  "1 2", "12a",
                                    "a12",  "--1",  "+-5",   "++5",         "inf", "-nan",  "1e400", "\f1", "1\v",
                                    ".5",   "5.",   "1,000", "\xef\xbc\x91"};
  // wide white space at the ends, a lone lead byte, a no-break space inside
  for (const char* t : {"\xc2\xa0\x37\xe3\x80\x80", "8\xc2\x85", "\xc2\x39", "1\xc2\xa0\x32"}) texts.push_back(t);
  std::mt19937_64 rng(7);
  // Digit strings from 1 to 20 long, under minus, plus and no sign in turn. They run past 2^53,
  // where a double no longer holds each integer, and past the 19 digits of the largest int64.
  // Leading zeros can turn up as well.
  for (int digits = 1; digits <= 20; ++digits)
    for (int i = 0; i < 50; ++i) {
      std::string t = i % 3 == 0 ? "-" : i % 3 == 1 ? "+" : "";
      for (int k = 0; k < digits; ++k) t += static_cast<char>('0' + rng() % 10);
      texts.push_back(t);
    }
  // Both sides of the point where integers stop being exact. Fifteen nines still fit below 2^53.
  // Sixteen nines lie halfway between two doubles and become 10000000000000000, and
  // 9007199254740993, which is 2^53 + 1, becomes 9007199254740992.
  texts.push_back("999999999999999");
  texts.push_back("-999999999999999");
  texts.push_back("9999999999999999");
  texts.push_back("9007199254740993");
  for (const std::string& t : texts) {
    const core::JsonValue v = core::json_string_value(t);
    const auto got = json_number_or_text(&v);
    const auto want = number_text_reference(t);
    // Has to be an ASSERT: the next check dereferences both results when the reference has one.
    ASSERT_EQ(got.has_value(), want.has_value()) << t;
    // Compares bits because == would let "-0" read as 0 pass for -0.0.
    if (want) EXPECT_EQ(std::memcmp(&*got, &*want, sizeof *want), 0) << t << ": " << *got << " " << *want;
  }
}

// Builds a print from k alone, so the k in a failure message is enough to rebuild it. The divisors
// 1, 5, 30 and 300 read k like a number with mixed digits, so symbol, expiry, strike and premium
// go through all 5 * 6 * 10 * 18 = 5400 combinations before repeating. For k = 7 they are "BRK.B",
// "2025-13-01", 450000 and 0, with a put and -7 contracts.
FlowPrint flow_print(uint64_t k) {
  static const char* const kUnderlyings[] = {"SPY", "Q\"Q", "BRK.B", "X", "ABCDEFGH"};
  // One proper date, then texts that only resemble one: a thirteenth month, slashes, and signs
  // where digits belong. The last is too short to have the parts of a date.
  static const char* const kExpiries[] = {"2025-01-17", "2025-13-01", "2025/01/17", "2025-+3-+4", "2025--1-01", "x"};
  // Ordinary amounts are mixed with ones that sit close to a round figure, such as 999.6 and
  // 999999.995, the two neighbours 249999 and 250000, negatives, and the extremes 1e300 and
  // 5e-324, the smallest positive double.
  static const double kPremiums[] = {0,      999.6, 1234,  99960,    150000,     1e6,     2.5e9,     -1500,  249999,
                                     250000, 1e18,  1e300, 0.004999, 999999.995, 1.0 / 3, 12345.675, -0.004, 5e-324};
  // The lowest int64 has no positive counterpart, so code that simply negates a negative strike
  // would overflow on it. The last value is 2^53 + 1, which changes if it passes through a double.
  static const int64_t kStrikes[] = {450000,
                                     452500,
                                     125,
                                     300,
                                     1,
                                     -2500,
                                     0,
                                     std::numeric_limits<int64_t>::max(),
                                     std::numeric_limits<int64_t>::min(),
                                     9'007'199'254'740'993};
  FlowPrint p;
  p.underlying = kUnderlyings[k % 5];
  p.expiry = kExpiries[(k / 5) % 6];
  p.strike_milli = kStrikes[(k / 30) % 10];
  p.right = k % 2 ? OptionRight::Put : OptionRight::Call;
  p.time_ns = 1'737'127'800'000'000'000 + static_cast<int64_t>(k) * 997;
  // The arithmetic is unsigned, so the minus wraps round and the cast to int64_t brings the
  // negative back: for k = 14 it yields -14.
  p.contracts = static_cast<int64_t>(k % 7 == 0 ? -(k % 1000) : k * 31 % 100000);
  p.premium = kPremiums[(k / 300) % 18];
  // Two thirds of the prints derive the price from the premium, so it takes on the negative, huge
  // and tiny values too. The others get eighths, from 0 up to 124.875, which are exact in binary.
  p.price = k % 3 ? p.premium / 1e4 : static_cast<double>(k % 1000) / 8;
  p.volume = static_cast<int64_t>(k % 11 == 0 ? std::numeric_limits<int64_t>::max() : k * 7);
  // When k is a multiple of 4 the member stays unset, so prints with and without open interest are
  // both written; for other multiples of 13 it is -1.
  if (k % 4) p.open_interest = static_cast<int64_t>(k % 13 == 0 ? -1 : k);
  p.exchanges = k % 5 + 1;
  p.side = static_cast<PrintSide>(k % 3);
  // Starts at 1, so the class with value 0 is not among the prints made here.
  p.cls = static_cast<FlowClass>(1 + k % 3);
  return p;
}

// Compares the writer into a reused event, the one that returns a new event, and the two small
// text formatters with the plainly written versions in the reference namespace.
TEST(FundOnePass, FlowEventsAsThePlainTexts) {
  // Lives outside the loop on purpose: each print is written over the one before, so text or
  // fields left from an earlier, longer event would show as a difference.
  FlowEvent reused;
  for (uint64_t k = 0; k < 6000; ++k) {
    const FlowPrint p = flow_print(k);
    // The second argument is about 100 seconds after the prints, whose own times differ from one
    // another by less than 6 milliseconds over the whole loop.
    const FlowEvent want = reference::flow_print_event(p, 1'737'127'900'000'000'000);
    flow_print_event_into(p, 1'737'127'900'000'000'000, reused);
    ASSERT_EQ(reused.title, want.title) << k;
    ASSERT_EQ(reused.body, want.body) << k;
    // Compares raw bytes, so padding and any unused bytes count as well. Both writers must leave
    // these the same, also when the event was filled before.
    ASSERT_EQ(std::memcmp(&reused.event, &want.event, sizeof want.event), 0) << k;
    const FlowEvent fresh = flow_print_event(p, 1'737'127'900'000'000'000);
    ASSERT_EQ(fresh.title, want.title) << k;
    ASSERT_EQ(fresh.body, want.body) << k;
    EXPECT_EQ(strike_text(p.strike_milli), reference::strike_text(p.strike_milli)) << k;
    EXPECT_EQ(format_money_short(p.premium), reference::format_money_short(p.premium)) << k;
  }
}

// The tree's reading: the values, then each value as a print or a skip.
std::expected<std::vector<FeedPrint>, std::string> prints_through_tree(std::string_view body, uint32_t* skipped) {
  // Adds to the caller's counter in two stages: first for what cannot be read as a value, then
  // below for values that are no print. The one-pass reader has to reach the same sum in one go.
  // If the body as a whole is refused, the error text is handed on unchanged.
  auto values = options_feed_values(body, skipped);
  if (!values) return std::unexpected(values.error());
  std::vector<FeedPrint> out;
  for (const core::JsonValue& v : *values) {
    if (auto p = options_feed_print(v))
      out.push_back(std::move(*p));
    else
      ++*skipped;
  }
  return out;
}

// Reads one body both ways and demands the same outcome. It holds no expected prints of its own,
// so it shows agreement with the tree and not that a given body is valid. A failed ASSERT leaves
// only this helper, so the caller goes on with its next body; SCOPED_TRACE puts the body in the
// message.
void expect_same_prints(const std::string& body) {
  SCOPED_TRACE(body);
  // Both counters start at 3 rather than 0, so a reader that sets the count instead of adding to
  // it is noticed.
  uint32_t tree_skipped = 3, one_skipped = 3;
  const auto tree = prints_through_tree(body, &tree_skipped);
  std::vector<FeedPrint> one;
  const auto r = options_feed_prints(body, one, &one_skipped);
  ASSERT_EQ(r.has_value(), tree.has_value());
  // Checked before the error branch, so the counts must agree for refused bodies as well.
  EXPECT_EQ(one_skipped, tree_skipped);
  if (!tree) {
    EXPECT_EQ(r.error(), tree.error());
    return;
  }
  // Must stop on a mismatch, since the loop indexes both vectors by the size of the first.
  ASSERT_EQ(one.size(), tree->size());
  for (size_t i = 0; i < one.size(); ++i) {
    const OptionsPrint &a = one[i].print, &b = (*tree)[i].print;
    EXPECT_EQ(one[i].key_hash, (*tree)[i].key_hash) << i;
    EXPECT_EQ(a.underlying, b.underlying);
    EXPECT_EQ(a.expiry, b.expiry);
    EXPECT_EQ(a.exchange, b.exchange);
    EXPECT_EQ(a.open_interest, b.open_interest);
    EXPECT_EQ(a.time_ns, b.time_ns);
    // Bits again, so that -0.0 against 0.0 or a difference in the last binary digit of a strike or
    // price fails.
    EXPECT_EQ(std::memcmp(&a.strike, &b.strike, sizeof a.strike), 0) << a.strike << " " << b.strike;
    EXPECT_EQ(std::memcmp(&a.price, &b.price, sizeof a.price), 0) << a.price << " " << b.price;
    EXPECT_EQ(a.contracts, b.contracts);
    EXPECT_EQ(a.multiplier, b.multiplier);
    EXPECT_EQ(a.right, b.right);
    EXPECT_EQ(a.side, b.side);
  }
}

// Puts each sample through expect_same_prints alone, in an array, and joined with all the others
// in the three layouts built below, then adds broken bodies and cut ones.
TEST(FundOnePass, OptionsPrintsReadAsTheTreeReadsThem) {
  // The plain case the odd ones vary from. Its time, 1737127800 seconds, is 2025-01-17T15:30:00Z,
  // the same moment the other samples give in "t_ms" or as text in "t".
  const std::string good =
      R"({"underlying":"spy","expiry":"2025-01-17","right":"call","strike":450,"size":12,"price":1.25,)"
      R"("t_ns":1737127800000000000,"exchange":"cboe","side":"ask","oi":400,"id":"p1"})";
  // Each entry changes one or a few things. The runs of near-identical times test the int64 edges:
  // 9223372036854775807 still fits, one more does not, -9223372036854775808 is the lowest, and
  // 18446744073709551616 is 2^64, past unsigned as well. Malformed entries belong here too, since
  // the one-pass reader must refuse or skip exactly where the tree does.
  const std::vector<std::string> prints = {
      good,
      R"({"underlying":" qqq\u00a0","expiry":" 2025-01-17 ","right":" P ","strike":"452.5","size":"12.9",)"
      R"("price":"+1.5","t_ms":"1737127800000","side":" BID ","multiplier":"10"})",
      R"({"\u0075nderlying":"Sp\u0059","expiry":"2025-01-17","right":"c","strike":1e2,"size":1,"price":0,"t_ms":1737127800000})",
      R"({"underlying":"SPY","underlying":"QQQ","expiry":"2025-01-17","right":"c","strike":1,"size":1,"price":0,"t":"2025-01-17T15:30:00Z"})",
      R"({"id":null,"id":"late","underlying":"SPY","expiry":"2025-01-17","right":"c","strike":1,"size":1,"price":0,"t_ns":1})",
      R"({"underlying":"SPY","expiry":"2025-01-17","right":"c","strike":1,"size":1,"price":0,"t_ns":1.5e18,"oi":-4})",
      R"({"underlying":"SPY","expiry":"2025-01-17","right":"c","strike":1,"size":1,"price":0,"t_ns":1.5,"t_ms":"x","t":" 2025-01-17T15:30Z "})",
      R"({"underlying":"SPY","expiry":"2025-01-17","right":"c","strike":1,"size":1,"price":0,"t_ms":9223372036854775807})",
      R"({"underlying":"SPY","expiry":"2025-01-17","right":"c","strike":1,"size":1,"price":0,"t_ms":-9.3e18})",
      R"({"underlying":"SPY","expiry":"2025-01-17","right":"c","strike":0.1,"size":1e30,"price":1e-9,"t_ns":0,"multiplier":1e9})",
      R"({"underlying":"SPY","expiry":"2025-01-17","right":"c","strike":1,"size":1,"price":0,"t_ns":0,"exchange":"  ","oi":"7"})",
      R"({"underlying":"SPY","expiry":"2025-01-17","right":"c","strike":1,"size":1,"price":0,"t_ns":0,"id":"\u00e9\ud83d\ude00"})",
      R"({"underlying":"SPY","expiry":"2025-01-17","right":"c","strike":1,"size":1,"price":0,"t_ns":0,"exchange":"\u0000x"})",
      R"({"underlying":"ÄÖÜ","expiry":"2025-01-17","right":"c","strike":1,"size":1,"price":0,"t_ns":0})",
      R"({"underlying":"SPY","expiry":"2025-01-17","right":"c","strike":"007","size":" 3 ","price":"-0","t_ns":0,"oi":"-0"})",
      R"({"underlying":"SPY","expiry":"2025-01-17","right":"c","strike":"123456789012345678","size":"-","price":"1","t_ns":0})",
      // Compact lines at the edges of the compact reading: numbers, literals, odd texts.
      R"({"underlying":"SPY","expiry":"2025-01-17","right":"c","strike":123456789012345678,"size":999999999999999999,"price":0.000000000000000001,"t_ns":-0})",
      R"({"underlying":"SPY","expiry":"2025-01-17","right":"c","strike":1234567890123456789,"size":1,"price":0,"t_ns":1})",
      R"({"underlying":"SPY","expiry":"2025-01-17","right":"c","strike":1,"size":1,"price":0,"t_ns":9223372036854775807})",
      R"({"underlying":"SPY","expiry":"2025-01-17","right":"c","strike":1,"size":1,"price":0,"t_ns":9223372036854775808})",
      R"({"underlying":"SPY","expiry":"2025-01-17","right":"c","strike":1,"size":1,"price":0,"t_ns":-9223372036854775808})",
      R"({"underlying":"SPY","expiry":"2025-01-17","right":"c","strike":1,"size":1,"price":0,"t_ns":-9223372036854775809})",
      R"({"underlying":"SPY","expiry":"2025-01-17","right":"c","strike":1,"size":1,"price":0,"t_ns":9999999999999999999})",
      R"({"underlying":"SPY","expiry":"2025-01-17","right":"c","strike":1,"size":1,"price":0,"t_ns":18446744073709551616})",
      R"({"underlying":"SPY","expiry":"2025-01-17","right":"c","strike":1,"size":1,"price":0,"t_ms":-1737127800000})",
      R"({"underlying":"SPY","expiry":"2025-01-17","right":"c","strike":1,"size":1,"price":0,"t_ms":9223372036854775})",
      R"({"underlying":"SPY","expiry":"2025-01-17","right":"c","strike":9007199254740993.5,"size":1,"price":0.1,"t_ns":1})",
      R"({"underlying":"SPY","expiry":"2025-01-17","right":"c","strike":90071992547409.93,"size":12.000,"price":-0.0,"t_ns":1})",
      R"({"underlying":"SPY","expiry":"2025-01-17","right":"c","strike":1E2,"size":1e0,"price":0,"t_ns":1,"t_ms":true})",
      R"({"underlying":"SPY","expiry":"2025-01-17","right":"c","strike":1,"size":1,"price":0,"t_ns":null,"t_ms":false,"t":"2025-01-17T15:30:00Z"})",
      R"({"underlying":"SPY","expiry":"2025-01-17","right":"c","strike":01,"size":1,"price":0,"t_ns":1})",
      R"({"underlying":"SPY","expiry":"2025-01-17","right":"c","strike":1.,"size":1,"price":0,"t_ns":1})",
      R"({"underlying":"SPY","expiry":"2025-01-17","right":"c","strike":.5,"size":1,"price":0,"t_ns":1})",
      R"({"underlying":"SPY","expiry":"2025-01-17","right":"c","strike":-,"size":1,"price":0,"t_ns":1})",
      R"({"underlying":"SPY","expiry":"2025-01-17","right":"c","strike":1x,"size":1,"price":0,"t_ns":1})",
      R"({"underlying":"SPY","expiry":"2025-01-17","right":"c","strike":nul,"size":1,"price":0,"t_ns":1})",
      R"({"underlying":"SPY","expiry":"2025-01-17","right":"c","strike":2,"size":1,"price":0,"t_ns":1,"oi":nullx})",
      R"({"underlying":"SPY","expiry":"2025-01-17","right":"c","strike":2,"size":1,"price":0,"t_ns":1,})",
      R"({"underlying":"SPY","expiry":"2025-01-17","right":"c","strike":2,"size":1,"price":0,"t_ns":1}})",
      R"({"underlying":"SPY","expiry":"2025-01-17","right":"c","strike":2,"size":1,"price":0,"t_ns":1,"x":[1,{"a":2}]})",
      R"({"underlying":"SPY","expiry":"2025-01-17","right":"c","strike":2,"size":1,"price":0,"t_ns":1,"x":{}})",
      R"({"underlying":"SPY", "expiry":"2025-01-17","right" :"c","strike": 2,"size":1,"price":0,"t_ns":1 })",
      R"({"underlying":"SPY","expiry":"2025-01-17","right":"c","strike":2,"size":1,"price":0,"t_ns":1,"id":"a"b"})",
      R"({"underlying":"SPY","expiry":"2025-01-17","right":"c","strike":2,"size":1,"price":0,"t_ns":1,"id":"a	b"})",
      R"({"underlying":"SPY","expiry":"2025-01-17","right":"c","strike":2,"size":1,"price":0,"t_ns":1,"id":"é"})",
      R"({"":1,"underlying":"SPY","expiry":"2025-01-17","right":"c","strike":2,"size":1,"price":0,"t_ns":1,"side":""})",
      R"({"underlying":"SPY","expiry":"2025-01-17","right":"c","strike":2,"size":1,"price":0,"t_ns":1)",
      R"({"underlying":"SPY","expiry":"2025-01-17","right":"c","strike":2,"size":1,"price":0,"t_ns")",
      R"({"underlying":"SPY","expiry":"2025-01-17","right":"c","strike":2,"size":1,"price":0,"t_ns":1}{})",
      R"({"underlying")",
      R"({")",
      R"({)",
      // Not prints: each is skipped and counted.
      R"({"underlying":"ABCDEFGHI","expiry":"2025-01-17","right":"c","strike":1,"size":1,"price":0,"t_ns":0})",
      R"({"underlying":"SPY","expiry":"2025-1-17","right":"c","strike":1,"size":1,"price":0,"t_ns":0})",
      R"({"underlying":"SPY","expiry":"2025-01-17","right":"puts","strike":1,"size":1,"price":0,"t_ns":0})",
      R"({"underlying":"SPY","expiry":"2025-01-17","right":"c","strike":0,"size":1,"price":0,"t_ns":0})",
      R"({"underlying":"SPY","expiry":"2025-01-17","right":"c","strike":1,"size":0.9,"price":0,"t_ns":0})",
      R"({"underlying":"SPY","expiry":"2025-01-17","right":"c","strike":1,"size":1,"price":-1,"t_ns":0})",
      R"({"underlying":"SPY","expiry":"2025-01-17","right":"c","strike":"1 x","size":1,"price":0,"t_ns":0})",
      R"({"underlying":"SPY","expiry":"2025-01-17","right":"c","strike":1,"size":1,"price":null,"t_ns":0})",
      R"({"underlying":"SPY","expiry":"2025-01-17","right":"c","strike":1,"size":1,"price":0})",
      R"({"underlying":"SPY","expiry":"2025-01-17","right":"c","strike":1,"size":1,"price":0,"t":"yesterday"})",
      R"({"underlying":7,"expiry":"2025-01-17","right":"c","strike":1,"size":1,"price":0,"t_ns":0})",
      R"({"underlying":"SPY","expiry":["2025-01-17"],"right":"c","strike":1,"size":1,"price":0,"t_ns":0})",
      R"({"underlying":"SPY","expiry":"2025-01-17","right":"c","strike":{"v":1},"size":1,"price":0,"t_ns":0})",
      R"({"underlying":null,"underlying":"SPY","expiry":"2025-01-17","right":"c","strike":1,"size":1,"price":0,"t_ns":0})",
      "{}",
      "[]",
      "42",
      "\"text\"",
      "null",
  };
  // Mostly about the shape of the answer: nothing but white space or a byte order mark, a "prints"
  // member that is missing, repeated or not an array, text after the end, several objects on one
  // line, and bytes that are not valid UTF-8, such as \xed\xa0\x80, an encoded surrogate.
  std::vector<std::string> bodies = {"",
                                     " \n\t ",
                                     "\xEF\xBB\xBF",
                                     "[]",
                                     "{\"prints\":[]}",
                                     "{ \"prints\":[{},{}]}",
                                     "{\"prints\":42}",
                                     "{\"prints\":null,\"prints\":[{}]}",
                                     "[1,2] x",
                                     "{\"a\":1}",
                                     "42",
                                     "{\n\"prints\": []\n}",
                                     "{\"a\":1}\r\n{broken\n\n[2]",
                                     "{broken\n[2",
                                     "\xff",
                                     "[\"\xed\xa0\x80\"]",
                                     "\xC2\xA0[\xE3\x80\x80]\xC2\xA0",
                                     "[" + good + "]\f",
                                     good + "\f\n" + good + "\v"};
  // The same samples in three layouts: one per line, in a bare array, and in an array under
  // "prints".
  std::string all_lines, all_array = "[", all_prints = "{\"prints\":[";
  for (size_t i = 0; i < prints.size(); ++i) {
    bodies.push_back(prints[i]);
    bodies.push_back("[" + prints[i] + "]");
    // Alternates the line endings: odd entries end with a carriage return and line feed, even ones
    // are followed by an extra line holding only a space and a no-break space.
    all_lines += prints[i] + (i % 2 ? "\r\n" : "\n \xC2\xA0\n");
    // The array has a line break between its elements while the "prints" layout has none, so both
    // spaced and compact separators are read.
    all_array += (i ? ",\n " : "") + prints[i];
    all_prints += (i ? "," : "") + prints[i];
  }
  all_array += "]";
  all_prints += "]}";
  // The last body adds a byte order mark at the front and a line that is not JSON at the end.
  for (const std::string& b : {all_lines, all_array, all_prints, "\xEF\xBB\xBF" + all_lines + "broken\n"})
    bodies.push_back(b);
  // Every cut of a few answers: cut lines, cut arrays, cut escapes and cut characters.
  for (const std::string& whole : {all_array.substr(0, 900), all_lines.substr(0, 900), all_prints.substr(0, 700)})
    for (size_t n = 0; n <= whole.size(); ++n) bodies.push_back(whole.substr(0, n));
  for (const std::string& b : bodies) expect_same_prints(b);
}

// Both readings of the same answer by two fresh sources that saw the same answers before.
void expect_same_rows(std::string_view dataset, const std::vector<std::string>& before, const std::string& body) {
  // The body appears in the message of any check below that fails.
  SCOPED_TRACE(body);
  FundRequest req;
  // The dataset is given only through the path of the request URL; the query part is a filler.
  req.url = std::string(kCftcBase) + "/resource/" + std::string(dataset) + ".json?$select=x";
  // Two sources, because a source keeps state between answers, which latest_dates shows. Sharing
  // one would let the first reading influence the second.
  CftcSource tree, one;
  // A fixed clock, 2024-05-18 in UTC, which lies between the report dates of the sample rows: 14
  // May is past, 21 and 28 May are still ahead.
  const int64_t now = 1'716'000'000'000'000'000;
  // Gives both sources the same history, each through its own reader. These batches and results
  // are thrown away; only the state left in the sources matters.
  for (const std::string& b : before) {
    core::FundBatch x, y;
    (void)tree.parse_through_tree(req, test::answer(b), now, x);
    (void)one.parse(req, test::answer(b), now, y);
  }
  core::FundBatch a, b;
  // Starts from 2 for the same purpose as the 3 in expect_same_prints: the count must be added to.
  a.skipped = b.skipped = 2;
  const auto ra = tree.parse_through_tree(req, test::answer(body), now, a);
  const auto rb = one.parse(req, test::answer(body), now, b);
  ASSERT_EQ(ra.has_value(), rb.has_value());
  if (!ra) EXPECT_EQ(ra.error().detail, rb.error().detail);
  // Still compared when both readings failed, so a refused answer must leave the same counts,
  // events, texts and dates behind.
  EXPECT_EQ(a.skipped, b.skipped);
  ASSERT_EQ(a.events.size(), b.events.size());
  for (size_t i = 0; i < a.events.size(); ++i)
    EXPECT_EQ(std::memcmp(&a.events[i], &b.events[i], sizeof a.events[i]), 0) << i;
  EXPECT_EQ(a.text, b.text);
  EXPECT_EQ(a.body, b.body);
  // Checks the state carried to the next answer, which would otherwise differ unnoticed until a
  // later parse.
  EXPECT_EQ(tree.latest_dates(), one.latest_dates());
}

// Reads each body as each of three datasets, once with new sources and once after an earlier
// answer.
TEST(FundOnePass, CftcRowsReadAsTheTreeReadsThem) {
  // Shared start of several rows, with a trailing comma so that more members can follow. Some rows
  // below use only a part: one is cut before the market code to give another, and one drops the
  // comma to close the object at once.
  const std::string head =
      R"("report_date_as_yyyy_mm_dd":"2024-05-14T00:00:00.000","cftc_contract_market_code":"088691",)";
  // Most rows carry the noncomm, m_money and lev_money pairs together, because the same rows are
  // read as all three datasets. In the range rows the net is long less short: 9e18 - (-9e18) =
  // 1.8e19, beyond the int64 limit of about 9.22e18, while -9223372036854775808 - 0 fits but is
  // the very value that stands for "none".
  const std::vector<std::string> rows = {
      "{" + head +
          R"("contract_market_name":"GOLD","open_interest_all":"500000","change_in_open_interest_all":"-1200",)"
          R"("noncomm_positions_long_all":"250000","noncomm_positions_short_all":"49020","noncomm_postions_spread_all":"30111",)"
          R"("change_in_noncomm_long_all":"1200","change_in_noncomm_short_all":"-300","comm_positions_long_all":"7",)"
          R"("comm_positions_short_all":"8","change_in_comm_long_all":"9","change_in_comm_short_all":"10",)"
          R"("nonrept_positions_long_all":"11","nonrept_positions_short_all":"12","change_in_nonrept_long_all":"13",)"
          R"("change_in_nonrept_short_all":"14","m_money_positions_long_all":"15","m_money_positions_short_all":"16",)"
          R"("lev_money_positions_long":"17","lev_money_positions_short":"18","change_in_lev_money_long":"19"})",
      // Out of order, repeated keys (the first counts), numbers as JSON numbers and odd texts.
      R"({"noncomm_positions_short_all":" 7 ","cftc_contract_market_code":" 133741 ","noncomm_positions_long_all":5,)"
      R"("report_date_as_yyyy_mm_dd":"2024-05-21","noncomm_positions_long_all":"99","m_money_positions_long_all":1e3,)"
      R"("m_money_positions_short_all":"+2","lev_money_positions_long":-0.0,"lev_money_positions_short":"-0",)"
      R"("open_interest_all":"1e30","change_in_open_interest_all":"-1e30","swap_positions_long_all":"0x10",)"
      R"("dealer_positions_long_all":"12345678901234567","asset_mgr_positions_long":"123456789012345",)"
      R"("asset_mgr_positions_short":9007199254740993,"change_in_m_money_long_all":"  ","change_in_m_money_short_all":"",)"
      R"("change_in_lev_money_long":null,"change_in_lev_money_short":true,"lev_money_positions_spread":"1.9",)"
      R"("other_rept_positions_long":"-1.9","other_rept_positions_short":"inf","prod_merc_positions_long":"nan"})",
      R"({"report_date_as_yyyy_mm_dd":"2024-05-28T00:00:00.000","cftc_contract_market_code":"\u0030\u0038\u0038691",)"
      R"("\u006eoncomm_positions_long_all":"1","noncomm_positions_short_all":"2","m_money_positions_long_all":"3",)"
      R"("m_money_positions_short_all":"4","lev_money_positions_long":"5","lev_money_positions_short":"6"})",
      // The net or the week-earlier net leaves the 64-bit range; the net is the "none" value.
      R"({"report_date_as_yyyy_mm_dd":"2024-05-14","cftc_contract_market_code":"13874A",)"
      R"("noncomm_positions_long_all":"9e18","noncomm_positions_short_all":"-9e18","m_money_positions_long_all":"9e18",)"
      R"("m_money_positions_short_all":"-9e18","lev_money_positions_long":"9e18","lev_money_positions_short":"-9e18"})",
      R"({"report_date_as_yyyy_mm_dd":"2024-05-14","cftc_contract_market_code":"13874A",)"
      R"("noncomm_positions_long_all":"-9223372036854775808","noncomm_positions_short_all":"0",)"
      R"("m_money_positions_long_all":"-9223372036854775808","m_money_positions_short_all":"0",)"
      R"("lev_money_positions_long":"-9223372036854775808","lev_money_positions_short":"0",)"
      R"("change_in_noncomm_long_all":"5","change_in_m_money_long_all":"5","change_in_lev_money_long":"5"})",
      R"({"report_date_as_yyyy_mm_dd":"2024-05-14","cftc_contract_market_code":"13874A",)"
      R"("noncomm_positions_long_all":"1","noncomm_positions_short_all":"2","change_in_noncomm_long_all":"9e18",)"
      R"("change_in_noncomm_short_all":"-9e18","m_money_positions_long_all":"1","m_money_positions_short_all":"2",)"
      R"("change_in_m_money_long_all":"9e18","change_in_m_money_short_all":"-9e18","lev_money_positions_long":"1",)"
      R"("lev_money_positions_short":"2","change_in_lev_money_long":"9e18","change_in_lev_money_short":"-9e18"})",
      // Skipped rows: an unknown market, a bad date, a missing headline number, not an object.
      "{" + head.substr(0, head.find("\"cftc")) +
          R"("cftc_contract_market_code":"999999","noncomm_positions_long_all":"1","noncomm_positions_short_all":"2"})",
      R"({"report_date_as_yyyy_mm_dd":"2024-02-30","cftc_contract_market_code":"088691",)"
      R"("noncomm_positions_long_all":"1","noncomm_positions_short_all":"2"})",
      R"({"report_date_as_yyyy_mm_dd":20240514,"cftc_contract_market_code":"088691"})",
      "{" + head +
          R"("noncomm_positions_long_all":"x","m_money_positions_long_all":null,"lev_money_positions_long":[]})",
      "{" + head.substr(0, head.size() - 1) + "}",
      R"({"cftc_contract_market_code":88691})",
      "{}",
      "[]",
      "7",
      "\"row\"",
      "null",
  };
  // Answers without usable rows: empty, not an array, followed by other text, or not valid UTF-8.
  std::vector<std::string> bodies = {"[]", " [ ] ", "{\"error\":true}",   "[1] x",     "\xff",
                                     "",   "  ",    "[\"\xed\xa0\x80\"]", "\t[{}]\r\n"};
  std::string all = "[";
  for (size_t i = 0; i < rows.size(); ++i) {
    // Each row also stands alone, so that a failure points at one row and not at the whole array.
    bodies.push_back("[" + rows[i] + "]");
    all += (i ? ",\n  " : "") + rows[i];
  }
  all += "]";
  bodies.push_back(all);
  bodies.push_back(test::read_data("cftc/legacy.json"));
  // Cuts after each byte of the first 1200, which can end inside a name, a number or an escape.
  // The second condition keeps the cut within the text.
  for (size_t n = 0; n <= 1200 && n <= all.size(); ++n) bodies.push_back(all.substr(0, n));
  // One earlier row for market 088691, dated 20 May: later than the rows of 14 May and earlier
  // than those of 21 and 28 May, so sample rows fall on both sides of it.
  const std::vector<std::string> before = {
      R"([{"report_date_as_yyyy_mm_dd":"2024-05-20","cftc_contract_market_code":"088691"}])"};
  for (std::string_view dataset : {"6dca-aqww", "72hh-3qpy", "gpe5-46if"})
    for (const std::string& b : bodies) {
      expect_same_rows(dataset, {}, b);
      expect_same_rows(dataset, before, b);
    }
}

}  // namespace
}  // namespace qx::fund
