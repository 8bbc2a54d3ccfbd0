// The test result read from tester reports: every reading rule over a table of
// hand-written reports, and a report that is no object at all.
#include <gtest/gtest.h>

#include <cmath>

#include "app/tester/strategy_test_result.hpp"
#include "core/json.hpp"

namespace qx::app {
namespace {

// One tick is 0.01 and quantities have eight decimals, so a price of 6400012 reads 64000.12 and a
// size of 1000000 reads 0.01.
core::Instrument btc() {
  core::Instrument i;
  i.tick_units = 1;
  i.price_exp = 2;
  i.qty_exp = 8;
  return i;
}

// Text that does not parse fails the test but still passes on a default value, so an empty result
// is never dereferenced. The name, latency and risk text are arguments and do not come from the
// report.
StrategyTestResult from(std::string_view json, int64_t latency_ns = 500'000) {
  auto v = core::json_parse(json);
  EXPECT_TRUE(v.has_value()) << json;
  return strategy_test_result_from_report(v ? *v : core::JsonValue{}, btc(), "Cross", latency_ns, "Risk limits: x");
}

TEST(TestResult, ANonObjectReportGivesZerosTheCopiedTextsAndTheZeroTradeNotice) {
  // Null, an array, a text and an empty object must all read the same: every figure keeps its zero
  // or empty value and nothing fails.
  for (std::string_view json : {"null", "[1,2]", "\"text\"", "{}"}) {
    const StrategyTestResult r = from(json);
    EXPECT_EQ(r.strategy_name, "Cross");
    EXPECT_EQ(r.risk_text, "Risk limits: x");
    EXPECT_EQ(r.latency_text, "Orders reach the paper venue 0.5 ms after the market event that triggered them");
    EXPECT_EQ(r.notice, std::string(kZeroTradesNotice));
    // Optional, so that a report without a profit factor can be told from one whose factor is 0.
    EXPECT_FALSE(r.profit_factor.has_value());
    EXPECT_TRUE(r.instrument_text.empty() && r.range_text.empty() && r.run_hash.empty());
    EXPECT_TRUE(r.equity.empty() && r.trades.empty() && r.refusals.empty());
    EXPECT_EQ(r.net_profit, 0);
    EXPECT_EQ(r.trade_count, 0u);
    EXPECT_FALSE(r.sample);
  }
}

TEST(TestResult, LatencyTextDropsTrailingZeros) {
  const struct {
    int64_t ns;
    // Milliseconds are written with as many of six decimals as needed: 250 ns is 0.00025, while
    // 12'345'678 ns uses all six.
    const char* ms;
  } cases[] = {{500'000, "0.5"}, {1'000'000, "1"}, {250, "0.00025"}, {0, "0"}, {12'345'678, "12.345678"}};
  for (const auto& c : cases)
    EXPECT_EQ(from("{}", c.ns).latency_text,
              std::string("Orders reach the paper venue ") + c.ms + " ms after the market event that triggered them");
}

TEST(TestResult, SummaryValuesFollowTheirReadingRules) {
  const struct {
    const char* summary;
    std::optional<double> profit_factor;
    double fees;
    uint32_t trades;
  } cases[] = {
      {R"({"profit_factor":"1.5"})", std::nullopt, 0, 0},
      {R"({"profit_factor":2})", 2.0, 0, 0},
      {R"({"profit_factor":1.25,"fees":"12.5"})", 1.25, 12.5, 0},
      {R"({"fees":"12.5x","trades":3.0})", std::nullopt, 0, 3},
      {R"({"trades":3.5})", std::nullopt, 0, 0},
      {R"({"trades":"3"})", std::nullopt, 0, 0},
      {R"({"trades":4294967297})", std::nullopt, 0, 1},  // the low 32 bits
      {R"({"fees":7})", std::nullopt, 7, 0},
  };
  // Each member has its own rule. The profit factor must be a number, so the text "1.5" gives
  // none. Fees may be a number or a text that is a number to its end, so "12.5x" gives 0. Trades
  // must be a whole number: 3.0 counts as 3, but 3.5 and "3" give 0. 4294967297 is 2^32 + 1, which
  // leaves 1.
  for (const auto& c : cases) {
    const StrategyTestResult r = from(std::string(R"({"summary":)") + c.summary + "}");
    EXPECT_EQ(r.profit_factor, c.profit_factor) << c.summary;
    EXPECT_EQ(r.fees, c.fees) << c.summary;
    EXPECT_EQ(r.trade_count, c.trades) << c.summary;
  }
}

TEST(TestResult, AFullReportIsReadMemberByMember) {
  const StrategyTestResult r = from(R"({
    "run_hash": "00ff00ff00ff00ff",
    "banner": "sample data",
    "data": {"instruments": ["synth:BTCUSD", "x"], "sample": true, "range_text": "5 Oct 2024", "events": 1234},
    "settings": {"capital": "10000.5"},
    "perf": {"wall_ms": -5},
    "summary": {"net_profit": -12.25, "win_rate": 0.5, "max_drawdown": 30, "trades": 0, "wins": 2, "losses": 1,
                "net_without_top5": "-40", "rejects": {"max_position": 3, "max_order_qty": 1.0, "x": -2}},
    "equity": {"t": [1, 2, 3.0, 4], "equity": [100, "100.5", 99]},
    "trades": [
      {"n": 1, "side": "long", "entry_t": 10, "exit_t": 20, "size": 1000000, "entry_price": 6400012.0,
       "exit_price": "6400020.5", "pnl": 0.08, "fees": 0.01, "side": "short"},
      {"n": 2, "side": "short", "entry_price": -6400012.5},
      7,
      {"n": 4}
    ]})");
  EXPECT_EQ(r.run_hash, "00ff00ff00ff00ff");
  EXPECT_EQ(r.notice, "sample data");  // the banner stays even with no trades
  // The first entry of the instruments list is the one shown.
  EXPECT_EQ(r.instrument_text, "synth:BTCUSD");
  EXPECT_TRUE(r.sample);
  EXPECT_EQ(r.range_text, "5 Oct 2024");
  EXPECT_EQ(r.events, 1234u);
  EXPECT_EQ(r.capital, 10000.5);
  // A negative time becomes 0 and does not wrap to a huge unsigned value; the refusal count of -2
  // below is treated the same way.
  EXPECT_EQ(r.wall_ms, 0u);
  EXPECT_EQ(r.net_profit, -12.25);
  EXPECT_EQ(r.win_rate, 0.5);
  EXPECT_EQ(r.max_drawdown, 30);
  EXPECT_EQ(r.wins, 2u);
  EXPECT_EQ(r.losses, 1u);
  EXPECT_EQ(r.net_without_top5, -40);
  // Refusals keep the order of the report's members, and one with a count of 0 still has its
  // entry.
  ASSERT_EQ(r.refusals.size(), 3u);
  EXPECT_EQ(r.refusals[0].reason, "max_position");
  EXPECT_EQ(r.refusals[0].count, 3u);
  EXPECT_EQ(r.refusals[1].reason, "max_order_qty");
  EXPECT_EQ(r.refusals[1].count, 1u);
  EXPECT_EQ(r.refusals[2].count, 0u);
  // There are four times but three equity values, so the shorter list sets the number of points
  // and the last time is dropped.
  ASSERT_EQ(r.equity.size(), 3u);
  EXPECT_EQ(r.equity[1].equity, 100.5);
  EXPECT_EQ(r.equity[2].t, 3);
  // The bare 7 in the list still takes its place as an all-zero trade, so later trades keep their
  // index.
  ASSERT_EQ(r.trades.size(), 4u);
  const ResultTrade& a = r.trades[0];
  EXPECT_TRUE(a.long_side);  // the first member named "side" counts
  EXPECT_EQ(a.n, 1u);
  EXPECT_EQ(a.entry_t, 10);
  EXPECT_EQ(a.exit_t, 20);
  EXPECT_EQ(a.size, 0.01);
  // entry_price stays in ticks as reported; entry_price_units is the same price converted through
  // the instrument, 6400012 / 100.
  EXPECT_EQ(a.entry_price, 6400012.0);
  EXPECT_DOUBLE_EQ(a.entry_price_units, 64000.12);
  EXPECT_DOUBLE_EQ(a.exit_price_units, 64000.21);  // 6400020.5 rounds away from zero
  EXPECT_EQ(a.pnl, 0.08);
  EXPECT_EQ(a.fees, 0.01);
  EXPECT_FALSE(r.trades[1].long_side);
  // Halves round away from zero on the negative side too: -6400012.5 becomes -6400013 ticks, which
  // is -64000.13.
  EXPECT_DOUBLE_EQ(r.trades[1].entry_price_units, -64000.13);
  EXPECT_EQ(r.trades[2].n, 0u);  // not an object: all zero
  EXPECT_EQ(r.trades[2].entry_price, 0);
  EXPECT_FALSE(r.trades[3].long_side);  // no side
}

// A text banner comes first, then the zero-trade notice when the count is 0, otherwise there is no
// notice. A banner that is not text, such as 3, counts as absent.
TEST(TestResult, TheZeroTradeNoticeOnlyWithoutTradesOrBanner) {
  EXPECT_EQ(from(R"({"summary":{"trades":0}})").notice, std::string(kZeroTradesNotice));
  EXPECT_FALSE(from(R"({"summary":{"trades":2}})").notice.has_value());
  EXPECT_EQ(from(R"({"banner":"b","summary":{"trades":0}})").notice, "b");
  EXPECT_EQ(from(R"({"banner":3,"summary":{"trades":0}})").notice, std::string(kZeroTradesNotice));
}

}  // namespace
}  // namespace qx::app
