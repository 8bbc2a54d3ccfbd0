// Account captions under the DOM, money texts against Python's Decimal, and the
// order ticket's text helpers.
#include <gtest/gtest.h>

#include <random>
#include <sstream>

#include "sdk/panels/dom/dom_captions.hpp"
#include "sdk/panels/dom/dom_combined.hpp"
#include "sdk/panels/tests/panel_fixture.hpp"

namespace qx::sdk {
namespace {

TEST(DomCaptions, MoneyTextsMatchDecimalArithmetic) {
  std::mt19937_64 rng(5);
  // Amounts are millionths, so a cent is 10,000 and 5,000 is exactly half a cent: 4,999 and 5,000
  // sit on either side of the rounding step, in both signs. INT64_MIN is listed because its
  // magnitude does not fit int64_t, so a plain negation would overflow.
  std::vector<int64_t> amounts = {0,        4'999,   -4'999,    5'000,     -5'000,    1'234'567'891'000,
                                  -500'000, 995'000, INT64_MAX, INT64_MIN, 10'000'000};
  // Shifting by 0 to 62 bits keeps the sign and spreads the amounts from a few units up to 19
  // digits; unshifted, nearly all would have 18 or 19.
  for (int i = 0; i < 2000; ++i) amounts.push_back(static_cast<int64_t>(rng()) >> (rng() % 63));
  std::ostringstream in;
  for (int64_t a : amounts) in << a << '\n';
  std::istringstream ref(test::run_python("money_ref.py", in.str()));
  std::string expect;
  for (int64_t a : amounts) {
    ASSERT_TRUE(std::getline(ref, expect));
    ASSERT_EQ(signed_money_text(a) + "|" + dollars_text(a), expect) << a;
  }
  // These two hold without the script: 1,234,567.891 shows as .89, and -0.005, exactly half a
  // cent, rounds away from zero.
  EXPECT_EQ(signed_money_text(1'234'567'891'000), "+1,234,567.89");
  EXPECT_EQ(signed_money_text(-5'000), "-0.01");
}

TEST(DomCaptions, PaperAccountCaption) {
  const core::Instrument inst = test::instrument(9, "BTCUSDT", 2, 1, 1);
  PaperAccountState s;
  // The cost is signed quantity times price in ticks, so the average is -33,625,000 / -5 =
  // 6,725,000 ticks of 0.01.
  s.positions.push_back({static_cast<__int128>(-5) * 6'725'000, -5, 9});  // short 0.5 at 67,250.00
  s.realised = 1'500'000;
  s.unrealised = -250'000;
  const int64_t now = 1'000'000'000'000;
  AccountCaption c = paper_account_caption(s, inst, now);
  EXPECT_EQ(c.position, "You owe 0.5 BTCUSDT (sold at 67250.00)");
  EXPECT_EQ(c.day, "Today +1.25");
  EXPECT_FALSE(c.notice.has_value());
  s.max_position = 200'000'000;  // 2 at the limits' 8 decimals, whatever the instrument's
  s.daily_loss_limit = 100'000'000;
  // 61 seconds left reads as 2 minutes: the remaining time is rounded up to whole minutes.
  s.paused_until = now + 61'000'000'000;
  c = paper_account_caption(s, inst, now);
  EXPECT_EQ(c.day, "Today +1.25  \xC2\xB7  Safety: at most 2 BTCUSDT, trading pauses after losing 100.00");
  EXPECT_EQ(c.notice, "Trading paused for 2 more minutes: today's loss limit was reached (closing orders still work)");
  // Under a minute left reads in the singular.
  s.paused_until = now + 30'000'000'000;
  EXPECT_EQ(paper_account_caption(s, inst, now).notice,
            "Trading paused for 1 more minute: today's loss limit was reached (closing orders still work)");
  s.positions.clear();
  EXPECT_EQ(paper_account_caption(s, inst, now).position, "You own no BTCUSDT");
}

TEST(DomCaptions, LiveAccountCaption) {
  const core::Instrument inst = test::instrument(9, "BTCUSDT", 2, 1, 1);
  LiveAccountState s;
  // An entry of size 0 reads as owning nothing, yet its profit still counts: 2.50 and -0.50 give
  // the day's $2.00.
  s.positions.push_back({0, 0, 2'500'000, -500'000, 9});
  AccountCaption c = account_state_caption("Sim 1", s, inst);
  EXPECT_EQ(c.position, "Sim 1: you own no BTCUSDT");
  EXPECT_EQ(c.day, "Today $2.00  \xC2\xB7  limits not set  \xC2\xB7  NOT ARMED: orders are refused");
  s.positions[0].size = 15;
  // The average may lie between ticks: 6,725,012.6 x 0.01 = 67,250.126, shown as 67250.13.
  s.positions[0].average = 6'725'012.6;
  s.armed = s.limits_set = true;
  s.max_position = 300'000'000;  // 3 whole units, at a limit's 8 decimals
  s.daily_loss_limit = 50'000'000;
  c = account_state_caption("Sim 1", s, inst);
  EXPECT_EQ(c.position, "Sim 1: you own 1.5 BTCUSDT (average 67250.13)");
  EXPECT_EQ(c.day, "Today $2.00  \xC2\xB7  Safety: at most 3, stops after losing $50.00");
}

TEST(DomCaptions, SmallTexts) {
  // The largest unit that divides the seconds exactly is used: 90,000 is no whole number of days
  // but is 25 hours. Zero, which every unit divides, reads in seconds.
  EXPECT_EQ(interval_text(86'400), "1d");
  EXPECT_EQ(interval_text(90'000), "25h");
  EXPECT_EQ(interval_text(61), "61s");
  EXPECT_EQ(interval_text(0), "0s");
  EXPECT_EQ(interval_text(900), "15m");
  EXPECT_EQ(hover_trades_heading(12, 1), "12 trades at this price today");
  EXPECT_EQ(hover_trades_heading(3, 5), "3 trades in this row today");
  EXPECT_EQ(hover_trades_heading(1, 1), "1 trade at this price today");
  EXPECT_EQ(hover_trades_heading(1, 5), "1 trade in this row today");
  EXPECT_EQ(hover_trades_heading(0, 1), "0 trades at this price today");
  EXPECT_EQ(split_size_list("0.001, 0.01;0.1  1"), (std::vector<std::string>{"0.001", "0.01", "0.1", "1"}));
  EXPECT_EQ(strip_commas("64,000.5"), "64000.5");
  struct Case {
    const char* text;
    std::optional<int64_t> units;
  };
  // At 3 decimals the size must come out whole: 0.0010 is 1 unit, while 0.0015 is refused, not
  // rounded. Zero, signs without digits and commas are refused too, and so is 99999999999999999,
  // which times 1,000 exceeds int64_t.
  for (const Case& c : {Case{"0.0015", std::nullopt}, Case{"0.0010", 1}, Case{"-1", std::nullopt},
                        Case{"+", std::nullopt}, Case{"+2", 2000}, Case{"1,250", std::nullopt}, Case{"1250", 1'250'000},
                        Case{"0", std::nullopt}, Case{"abc", std::nullopt}, Case{"99999999999999999", std::nullopt}})
    EXPECT_EQ(parse_order_size(c.text, 3), c.units) << c.text;
  EXPECT_EQ(core::json_to_string(order_size_patch("dom", 1250, "1.25")), R"({"order_qty":1250,"order_size":"1.25"})");
  EXPECT_EQ(core::json_to_string(order_size_patch("chart", 1250, "1.25")), R"({"order_qty":1250})");
  CombinedBook book;
  book.legend.resize(2);
  book.legend[1].venue = 3;
  EXPECT_EQ(combined_feed_venues(book), (std::vector<uint8_t>{0, 3}));
}

}  // namespace
}  // namespace qx::sdk
