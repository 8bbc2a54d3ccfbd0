// Number texts and the readers of typed decimals. The table of random values
// was written by Python's decimal module (exact arithmetic, half-up rounding).
#include <gtest/gtest.h>

#include <climits>

#include "app/trading/numbers.hpp"

namespace qx::app {
namespace {

// Holds the number writers and the text readers to tables of fixed inputs and exact results. Each
// Case row picks one writer by its letter, and the loop in the first test compares that writer's
// text with the wanted one. The later tests cover interval texts, the size and price readers,
// which either return a whole count or refuse, and the splitting of size lists.
struct Case {
  char op;  // P format_fixed_product, M format_signed_money, T fixed_to_string_trimmed
  long long multiplier;
  int decimals;
  long long value;
  const char* want;
};

// P rows divide multiplier times value by ten to the decimals: 25 times 4 at 2 decimals is 100,
// written 1.00. M rows count value in millionths and round to cents, so 5000 gives +0.01 and 4999
// gives +0.00; a negative that rounds to zero also gets the plus. T rows drop trailing zeros, and
// the point with them. An empty want means no text: the product leaves 64 bits, as 2^62 times 4
// does, or decimals is 19.
constexpr Case kDecimalReference[] = {
    {'P', 25LL, 6, -84813502421LL, "-2,120,337.560525"},
    {'P', 1LL, 8, -8592LL, "-0.00008592"},
    {'P', 1000LL, 1, -972LL, "-97,200.0"},
    {'P', 1LL, 9, 9451LL, "0.000009451"},
    {'P', 1LL, 0, -880LL, "-880"},
    {'P', 25LL, 4, -928797LL, "-2,321.9925"},
    {'P', 5LL, 8, -85499414194805LL, "-4,274,970.70974025"},
    {'P', 25LL, 5, 764623012LL, "191,155.75300"},
    {'P', 1LL, 9, 91311738LL, "0.091311738"},
    {'P', 10000LL, 5, 8161117831LL, "816,111,783.10000"},
    {'P', 5LL, 3, -8560137569285LL, "-42,800,687,846.425"},
    {'P', 5LL, 8, 821280726590669LL, "41,064,036.32953345"},
    {'P', 5LL, 9, 31LL, "0.000000155"},
    {'P', 25LL, 5, 474789259815834LL, "118,697,314,953.95850"},
    {'P', 1LL, 2, 123456789LL, "1,234,567.89"},
    {'P', 1LL, 2, -5LL, "-0.05"},
    {'P', 25LL, 2, 4LL, "1.00"},
    {'P', 1LL << 62, 0, 4LL, ""},
    {'P', 1LL, 19, 4LL, ""},
    {'P', -1LL, 0, LLONG_MIN, ""},
    {'M', 0LL, 0, 90213LL, "+0.09"},
    {'M', 0LL, 0, 2320952475791LL, "+2,320,952.48"},
    {'M', 0LL, 0, -31583078883888431LL, "-31,583,078,883.89"},
    {'M', 0LL, 0, 96525417353LL, "+96,525.42"},
    {'M', 0LL, 0, -4166LL, "+0.00"},
    {'M', 0LL, 0, 50007729460724510LL, "+50,007,729,460.72"},
    {'M', 0LL, 0, 251576434010120384LL, "+251,576,434,010.12"},
    {'M', 0LL, 0, -726245813786LL, "-726,245.81"},
    {'M', 0LL, 0, LLONG_MIN, "-9,223,372,036,854.78"},
    {'M', 0LL, 0, LLONG_MAX, "+9,223,372,036,854.78"},
    {'M', 0LL, 0, 5000LL, "+0.01"},
    {'M', 0LL, 0, -5000LL, "-0.01"},
    {'M', 0LL, 0, 4999LL, "+0.00"},
    {'M', 0LL, 0, -4999LL, "+0.00"},
    {'M', 0LL, 0, 1234567891000LL, "+1,234,567.89"},
    {'T', 0LL, 15, 470007LL, "0.000000000470007"},
    {'T', 0LL, 12, -842134904123592359LL, "-842134.904123592359"},
    {'T', 0LL, 11, -8543357886275LL, "-85.43357886275"},
    {'T', 0LL, 5, 88284612LL, "882.84612"},
    {'T', 0LL, 17, -721028568640LL, "-0.0000072102856864"},
    {'T', 0LL, 18, LLONG_MIN, "-9.223372036854775808"},
    {'T', 0LL, 2, 0LL, "0"},
    {'T', 0LL, 2, -5LL, "-0.05"},
    {'T', 0LL, 3, 1000LL, "1"},
    {'T', 0LL, 3, 1050LL, "1.05"},
    {'T', 0LL, 2, 1200LL, "12"},
    {'T', 0LL, 0, -3LL, "-3"},
    {'T', 0LL, 19, 5LL, ""},
};

TEST(TicketNumbers, WritersMatchExactDecimalArithmetic) {
  // The fields a writer does not take are 0 in its rows.
  for (const Case& c : kDecimalReference) {
    std::string got;
    if (c.op == 'P') got = format_fixed_product(c.multiplier, uint8_t(c.decimals), c.value);
    if (c.op == 'M') got = format_signed_money(c.value);
    if (c.op == 'T') got = fixed_to_string_trimmed(uint8_t(c.decimals), c.value);
    EXPECT_EQ(got, c.want) << c.op << " " << c.multiplier << " " << c.decimals << " " << c.value;
  }
  // LLONG_MIN has no positive counterpart in 64 bits, so a writer that simply negated the value
  // would overflow here.
  EXPECT_EQ(i64_to_string(LLONG_MIN), "-9223372036854775808");
  EXPECT_EQ(group_thousands("1234567.5"), "1,234,567.5");
  EXPECT_EQ(group_thousands("-123"), "-123");
  EXPECT_EQ(strip_commas("64,000.5"), "64000.5");
}

TEST(TicketNumbers, IntervalTexts) {
  // The largest unit that divides the seconds evenly wins: 90000 is 25 whole hours but not whole
  // days, and 90 is no whole minute count. Zero stays in seconds.
  const std::pair<uint64_t, const char*> cases[] = {{0, "0s"},      {90, "90s"}, {7200, "2h"}, {86400, "1d"},
                                                    {90000, "25h"}, {61, "61s"}, {900, "15m"}, {172800, "2d"}};
  for (auto [s, want] : cases) EXPECT_EQ(interval_text(s), want) << s;
}

TEST(TicketNumbers, SizeBoxReadsOnlyWholeUnits) {
  struct Row {
    const char* text;
    int qty_exp;
    long long want;  // -1: refused
  };
  // A wanted value is the typed number times ten to qty_exp, so 1.5 at 3 gives 1500. An extra
  // decimal passes only if it is zero: 0.0010 is taken, 0.0015 is not. The last row fits as typed
  // digits but scales to 9223372036854775808, one past the 64-bit maximum.
  const Row rows[] = {{"1250", 0, 1250},
                      {"1,250", 0, -1},
                      {"0.0015", 3, -1},
                      {"0.0010", 3, 1},
                      {"-1", 3, -1},
                      {"+", 3, -1},
                      {"+2", 3, 2000},
                      {"", 3, -1},
                      {"0", 3, -1},
                      {" 1.5 ", 3, 1500},
                      {"1.2.3", 3, -1},
                      {"abc", 3, -1},
                      {"9223372036854775807", 0, 9223372036854775807LL},
                      {"9223372036854775808", 0, -1},
                      {"92233720368547758.08", 2, -1}};
  for (const Row& r : rows) {
    auto v = parse_size_text(r.text, uint8_t(r.qty_exp));
    // A wrongly refused row yields -7, which no row wants, so it cannot pass as a match.
    if (r.want < 0)
      EXPECT_FALSE(v.has_value()) << r.text;
    else
      EXPECT_EQ(v.value_or(-7), r.want) << r.text;
  }
  EXPECT_EQ(parse_size_text("0.0015", 3).error(), "it has more than 3 decimals");
}

TEST(TicketNumbers, PriceBoxTakesOnlyPricesOnTheTickGrid) {
  // At 2 decimals 3086.25 is 308625 units, and 308625 / 25 is tick 12345; 3086.26 leaves a
  // remainder of 1. Unlike sizes, prices may be negative.
  EXPECT_EQ(parse_price_ticks("3086.25", 2, 25).value_or(0), 12345);
  EXPECT_FALSE(parse_price_ticks("3086.26", 2, 25).has_value()) << "between two ticks";
  EXPECT_EQ(parse_price_ticks("-1.00", 2, 25).value_or(0), -4);
  EXPECT_FALSE(parse_price_ticks("3,086.25", 2, 25).has_value());
  EXPECT_EQ(parse_price_ticks("101.", 2, 1).value_or(0), 10100);
}

TEST(TicketNumbers, QuickSizeListSplitsAtSpacesCommasAndSemicolons) {
  EXPECT_EQ(split_size_list("0.001, 0.01;0.1  1"), (std::vector<std::string>{"0.001", "0.01", "0.1", "1"}));
  EXPECT_EQ(split_size_list(" ;, "), std::vector<std::string>{});
  // The literals are split because a hex escape takes in every hex digit after it, so a 2 straight
  // after \xA0 would become part of the escape.
  EXPECT_EQ(split_size_list("1\xC2\xA0"
                            "2\xE2\x80\x83"
                            "3"),
            (std::vector<std::string>{"1", "2", "3"}));
  // The next-line mark, the ogham space and the ideographic space are white space too.
  EXPECT_EQ(split_size_list("1\xC2\x85"
                            "2\xE1\x9A\x80"
                            "3\xE3\x80\x80"
                            "4"),
            (std::vector<std::string>{"1", "2", "3", "4"}));
}

}  // namespace
}  // namespace qx::app
