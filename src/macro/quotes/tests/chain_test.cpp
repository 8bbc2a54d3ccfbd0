// Option chain replies and their analysis: the reader's rules case by case, and whole
// generated chains against tools/chain_ref.py, a reference written apart from the code.
#include <gtest/gtest.h>

#include <cmath>
#include <map>
#include <optional>
#include <sstream>
#include <utility>

#include "macro/core/dates.hpp"
#include "macro/quotes/analysis.hpp"
#include "macro/quotes/chain.hpp"
#include "macro/quotes/chain_series.hpp"
#include "macro/quotes/tests/test_util.hpp"

namespace qx::macro {
namespace {

// Seventeen significant digits tell any two doubles apart, so a failure message never shows equal
// text for unequal values.
std::string opt_text(const std::optional<double>& v) {
  if (!v) return "none";
  std::ostringstream o;
  o.precision(17);
  o << *v;
  return o.str();
}

// Compares one figure with the reference's text, where "none" demands that ours is absent too. The
// tolerance is relative for values above 1 in size and absolute below, and a rel of 0 demands
// equality. A failed assertion here leaves only this helper, so the remaining figures are still
// compared.
void expect_value(const std::string& name, const std::optional<double>& ours, const std::string& want, double rel) {
  if (want == "none") {
    EXPECT_FALSE(ours) << name << " = " << opt_text(ours);
    return;
  }
  ASSERT_TRUE(ours) << name << " should be " << want;
  const double w = std::stod(want);
  EXPECT_NEAR(*ours, w, rel * std::max(1.0, std::fabs(w))) << name;
}

class ChainReference : public ::testing::TestWithParam<int> {};

// The parameter is passed to the script, which leaves a reply and the expected figures in the
// temporary directory. The reply then goes through reader and analysis, and each result is looked
// up by name.
TEST_P(ChainReference, EveryFigureMatches) {
  test::TempDir dir;
  const std::string cmd = "/usr/bin/python3 '" + (test::source_dir() / "tools/chain_ref.py").string() + "' " +
                          std::to_string(GetParam()) + " 3000 '" + dir.path().string() + "'";
  // A failed script must stop the test, as everything below reads its output.
  ASSERT_EQ(std::system(cmd.c_str()), 0);
  std::map<std::string, std::string> want;
  std::istringstream lines(test::read_text(dir.file("expected.txt")));
  for (std::string line; std::getline(lines, line);) {
    // Names contain spaces themselves, so the split is at the last one: "expiry 0 atm 21.5" gives
    // the key "expiry 0 atm".
    const size_t sp = line.rfind(' ');
    want[line.substr(0, sp)] = line.substr(sp + 1);
  }
  const int64_t retrieved = std::stoll(want["retrieved"]);
  // The reference's own retrieval time is passed in, because times to expiry are compared almost
  // to the last digit and a live clock would shift them.
  auto chain = option_chain_from_reply(test::read_text(dir.file("reply.json")), 12.5, "SPY", retrieved);
  ASSERT_TRUE(chain) << chain.error();
  EXPECT_EQ(std::to_string(chain->contracts.size()), want["contracts"]);
  auto a = option_chain_analyse(*chain);
  ASSERT_TRUE(a);
  EXPECT_EQ(a->spot, std::stod(want["spot"]));
  EXPECT_EQ(a->rate_used, std::stod(want["rate"]));
  EXPECT_EQ(a->rate_source, want["rate_source"]);
  // Stops before the loop if an expiry was lost or added, since later figures are matched by
  // position.
  ASSERT_EQ(a->expiries.size(), 9u);
  for (size_t i = 0; i < a->expiries.size(); ++i) {
    const ExpiryStats& e = a->expiries[i];
    const std::string p = "expiry " + std::to_string(i) + " ";
    EXPECT_EQ(e.expiry, want[p + "text"]);
    EXPECT_EQ(std::to_string(e.days_to_expiration), want[p + "days"]);
    EXPECT_EQ(std::to_string(e.smile.size()), want[p + "smile"]);
    expect_value(p + "years", e.years_to_expiry, want[p + "years"], 1e-15);
    expect_value(p + "atm", e.atm_iv, want[p + "atm"], 1e-12);
    expect_value(p + "skew", e.skew_25d, want[p + "skew"], 1e-12);
    expect_value(p + "straddle", e.straddle, want[p + "straddle"], 1e-12);
    expect_value(p + "move", e.one_sigma_move, want[p + "move"], 1e-12);
    // Volumes and open interest are compared without tolerance.
    expect_value(p + "callvol", e.call_volume, want[p + "callvol"], 0);
    expect_value(p + "putvol", e.put_volume, want[p + "putvol"], 0);
    expect_value(p + "calloi", e.call_open_interest, want[p + "calloi"], 0);
    expect_value(p + "putoi", e.put_open_interest, want[p + "putoi"], 0);
  }
  expect_value("ratio volume", a->put_call_volume_ratio, want["ratio volume"], 1e-15);
  expect_value("ratio oi", a->put_call_oi_ratio, want["ratio oi"], 1e-15);
  // The names must stand in the order of the checks array, because the index pairs them; the last,
  // iv, has index 5 and gets the wider tolerances.
  const char* names[] = {"delta", "gamma", "vega", "theta", "price", "iv"};
  for (int k = 0; k < 6; ++k) {
    const std::string p = std::string("check ") + names[k] + " ";
    const CheckStat& c = a->checks[k];
    EXPECT_EQ(std::to_string(c.count), want[p + "count"]) << names[k];
    // The volatilities are solved to 1e-9 by both sides (brentq in the reference).
    const double tol = k == 5 ? 1e-6 : 1e-10;
    expect_value(p + "median", c.median_abs, want[p + "median"], tol);
    expect_value(p + "p90", c.p90_abs, want[p + "p90"], tol);
    expect_value(p + "medrel", c.median_rel_pct, want[p + "medrel"], k == 5 ? 1e-5 : 1e-9);
  }
  expect_value("ATM_IV_30D", atm_iv_at_days(a->expiries, 30), want["series ATM_IV_30D"], 1e-12);
  expect_value("ATM_IV_60D", atm_iv_at_days(a->expiries, 60), want["series ATM_IV_60D"], 1e-12);
  expect_value("ATM_IV_90D", atm_iv_at_days(a->expiries, 90), want["series ATM_IV_90D"], 1e-12);
  expect_value("SKEW25_30D", skew25_at_days30(a->expiries), want["series SKEW25_30D"], 1e-12);
}

INSTANTIATE_TEST_SUITE_P(Seeds, ChainReference, ::testing::Values(1, 2));

TEST(ChainReply, ReaderRules) {
  // One reply holds many irregular cases at once: an empty symbol, a null price, a strike that is
  // no number, a strike whose value is no array, an array with a non-object, and an expiry with an
  // empty array.
  const std::string body = R"({"symbol":"","status":"SUCCESS","underlyingPrice":null,
    "underlying":{"last":512.3,"close":500},
    "callExpDateMap":{"2026-12-18:30":{"450.0":[{"symbol":"C450","bid":1,"ask":2,"volatility":-999,
        "delta":-989,"daysToExpiration":30.0,"inTheMoney":true}],
      "abc":[{"bid":1}], "455":"not an array", "460":[3]},
      "2027-01-15:58":[]},
    "putExpDateMap":{}})";
  auto c = option_chain_from_reply(body, 3.5, "SPY", 1000);
  ASSERT_TRUE(c) << c.error();
  EXPECT_EQ(c->symbol, "SPY");  // an empty symbol falls back to the requested one
  // The null price is replaced by the underlying's last, 512.3, and not by its close of 500.
  EXPECT_EQ(c->underlying_price, 512.3);
  EXPECT_FALSE(c->interest_rate);
  // Only the strikes 450 and 460 yield contracts; "abc", "455" and the empty January list add
  // none.
  ASSERT_EQ(c->contracts.size(), 2u);
  const OptionContract& k = c->contracts[0];
  EXPECT_TRUE(k.call);
  EXPECT_EQ(k.strike, 450);
  EXPECT_EQ(k.expiry, "2026-12-18");
  EXPECT_FALSE(k.volatility);  // -999 is "not computed"
  // Only looks like a marker: -989 is passed on as an ordinary value.
  EXPECT_EQ(k.delta, -989);
  EXPECT_EQ(k.days_to_expiration, 30);
  // The reply gives neither volume nor multiplier, so these are the reader's defaults.
  EXPECT_EQ(k.total_volume, 0);
  EXPECT_EQ(k.multiplier, 100);
  EXPECT_TRUE(k.in_the_money);
  // A non-object element gives a contract with every member absent.
  EXPECT_EQ(c->contracts[1].strike, 460);
  EXPECT_FALSE(c->contracts[1].bid);
  // The days come from the contract's own member; the 30 in the expiry key does not fill the gap.
  EXPECT_EQ(c->contracts[1].days_to_expiration, -1);
  EXPECT_EQ(c->raw_body, body);
  EXPECT_EQ(c->retrieved_at_ms, 1000);
  EXPECT_EQ(c->elapsed_ms, 3.5);

  struct Bad {
    const char* body;
    const char* error;
  } bad[] = {{R"({"status":"FAILED"})", "chain: venue status FAILED"},
             {"{} {}", "chain: JSON error at byte 3: trailing characters"},
             {"", "chain: JSON error at byte 0: "}};
  for (const Bad& b : bad) {
    auto r = option_chain_from_reply(b.body, 0, "SPY", 0);
    ASSERT_FALSE(r) << b.body;
    // Searching backwards from position 0 tests for a prefix, so the parser's wording after the
    // byte position is left open.
    EXPECT_EQ(r.error().rfind(b.error, 0), 0u) << r.error();
  }
  // Strike keys are decimal numbers, signed or not; anything else is skipped whole.
  const std::pair<const char*, std::optional<double>> strikes[] = {
      {"450.0", 450}, {"+452.5", 452.5}, {"-5", -5},      {"1e3", 1000},         {".5", 0.5},
      {"5.", 5},      {"+-5", {}},       {"++5", {}},     {" 450", {}},          {"450 ", {}},
      {"", {}},       {"+", {}},         {"inf", {}},     {"nan", {}},           {"4,5", {}}};
  // Each key is placed in a minimal reply with one contract. A rejected key must cost only its
  // contract: the reply still parses and the count is 0.
  for (const auto& [key, strike] : strikes) {
    const std::string one = std::string(R"({"callExpDateMap":{"2026-12-18:30":{")") + key + R"(":[{"bid":1}]}}})";
    auto r = option_chain_from_reply(one, 0, "SPY", 0);
    ASSERT_TRUE(r) << key;
    ASSERT_EQ(r->contracts.size(), strike ? 1u : 0u) << key;
    if (strike) EXPECT_EQ(r->contracts[0].strike, *strike) << key;
  }
  // Valid JSON that is not an object is no error but an empty chain, and without a spot price the
  // analysis then gives nothing.
  auto arr = option_chain_from_reply("[1]", 0, "QQQ", 0);
  ASSERT_TRUE(arr);
  EXPECT_TRUE(arr->contracts.empty());
  EXPECT_FALSE(arr->underlying_price);
  EXPECT_FALSE(option_chain_analyse(*arr));
}

TEST(ChainReply, RequestPath) {
  // 2026-11-02 15:00 UTC plus 100 days is 2027-02-10.
  const int64_t now = days_from_civil(2026, 11, 2) * 86'400'000 + 15 * 3'600'000;
  // The symbol is cleaned and escaped as in the quotes path.
  EXPECT_EQ(option_chain_request_path(" BRK/B:12.58", now),
            "/marketdata/v1/chains?symbol=BRK%2FB&contractType=ALL&includeUnderlyingQuote=true&strikeCount=30"
            "&toDate=2027-02-10");
}

// A contract with a middle price of 1.1 and, by default, an expiry 46 days after the 2 November
// used below.
OptionContract quoted(bool call, double k, double vol, std::optional<double> delta = std::nullopt,
                      const char* expiry = "2026-12-18") {
  OptionContract c;
  c.call = call;
  c.strike = k;
  c.bid = 1.0;
  c.ask = 1.2;
  c.volatility = vol;
  c.delta = delta;
  c.expiry = expiry;
  c.days_to_expiration = 46;
  return c;
}

TEST(ChainAnalysis, PerExpiryRules) {
  OptionChain ch;
  ch.underlying_price = 100;
  ch.retrieved_at_ms = days_from_civil(2026, 11, 2) * 86'400'000;
  // At the spot the call's 20 and the put's 22 average to 21. The wings at 108 and 92 carry far
  // higher volatilities, so letting them in as near points would be wrong by the strict limit.
  ch.contracts = {quoted(true, 100, 20), quoted(false, 100, 22),  // one near point of 21
                  quoted(true, 108, 30), quoted(false, 92, 40),   // exactly 8 % away: not near
                  quoted(true, 104, 24), quoted(false, 96, 26)};
  ch.contracts[2].total_volume = 0;
  ch.contracts[3].total_volume = 50;
  auto a = option_chain_analyse(ch);
  ASSERT_TRUE(a);
  EXPECT_EQ(a->rate_source, "assumed");
  // The chain carries no interest rate, so 4 percent is assumed.
  EXPECT_EQ(a->rate_used, 4);
  ASSERT_EQ(a->expiries.size(), 1u);
  const ExpiryStats& e = a->expiries[0];
  // Near points: 96 -> 26, 100 -> 21, 104 -> 24; at the spot 21.
  ASSERT_TRUE(e.atm_iv);
  EXPECT_DOUBLE_EQ(*e.atm_iv, 21);
  // Call and put at 100 are each worth 1.1 in the middle.
  EXPECT_DOUBLE_EQ(*e.straddle, 2.2);
  EXPECT_FALSE(a->put_call_volume_ratio);  // call volume 0
  ASSERT_EQ(e.smile.size(), 5u);           // the 100 put is in the money
  // The smile is sorted by strike: 92 leads although its contract was listed fourth.
  EXPECT_EQ(e.smile[0].strike, 92);

  // All strikes above the spot: no at-the-money volatility.
  OptionChain up = ch;
  // The spot of 100 lies below both strikes, and no value is extended down to it.
  up.contracts = {quoted(true, 101, 20), quoted(true, 103, 22)};
  EXPECT_FALSE(option_chain_analyse(up)->expiries[0].atm_iv);
  // A contract expiring within the day stays out of the self-check.
  OptionChain soon = ch;
  // The contract has a delta, so only its same-day expiry can keep the count at 0.
  soon.contracts = {quoted(true, 100, 20, 0.5, "2026-11-02")};
  soon.interest_rate = 5;
  auto sa = option_chain_analyse(soon);
  EXPECT_EQ(sa->rate_source, "venue");
  EXPECT_EQ(sa->checks[static_cast<int>(CheckKind::Delta)].count, 0u);
  // Without contracts: no expiries, no ratios, empty checks; without a spot: nothing.
  OptionChain empty;
  empty.underlying_price = 10;
  auto ea = option_chain_analyse(empty);
  ASSERT_TRUE(ea);
  EXPECT_TRUE(ea->expiries.empty());
  EXPECT_FALSE(ea->put_call_oi_ratio);
  EXPECT_EQ(ea->checks[4].count, 0u);
  // A spot of zero is treated like a missing one.
  empty.underlying_price = 0;
  EXPECT_FALSE(option_chain_analyse(empty));
}

TEST(ChainAnalysis, ErrorStatsAndInterpolation) {
  // With an even count the median is the upper of the middle pair, 3, and not the mean of 2.
  // Relative errors are a list of their own, possibly of another length or empty.
  CheckStat two = error_stats({3, 1}, {});
  EXPECT_EQ(two.count, 2u);
  EXPECT_EQ(two.median_abs, 3);
  EXPECT_EQ(two.p90_abs, 3);
  CheckStat three = error_stats({3, 2, 1}, {5, 1});
  EXPECT_EQ(three.median_abs, 2);
  EXPECT_EQ(three.p90_abs, 3);
  EXPECT_EQ(three.median_rel_pct, 5);
  // The points are deliberately unsorted, so the function has to order them itself. At 3 it lies
  // halfway between (2, 20) and (4, 40), giving 30; outside 1 to 4 the end values hold.
  const std::vector<std::pair<double, double>> pts = {{2, 20}, {1, 10}, {4, 40}};
  EXPECT_FALSE(interp_linear_clamped({}, 1));
  EXPECT_EQ(interp_linear_clamped(pts, 0), 10);
  EXPECT_EQ(interp_linear_clamped(pts, 3), 30);
  EXPECT_EQ(interp_linear_clamped(pts, 9), 40);
}

TEST(ChainSeries, ConstantMaturityVolatilityInTotalVariance) {
  std::vector<ExpiryStats> ex(2);
  // Total variance is volatility squared times days: 20 * 20 * 20 = 8000 and 24 * 24 * 45 = 25920.
  ex[0].years_to_expiry = 20 / 365.25, ex[0].atm_iv = 20;
  ex[1].years_to_expiry = 45 / 365.25, ex[1].atm_iv = 24;
  // w(30) = 8000 + (25920 - 8000) * 10 / 25 = 15168; sqrt(15168 / 30) = 22.4856...
  auto v = atm_iv_at_days(ex, 30);
  ASSERT_TRUE(v);
  EXPECT_NEAR(*v, 22.4856, 5e-5);
  EXPECT_NEAR(*v, std::sqrt(15168.0 / 30.0), 1e-9);
  // 60 days lies beyond the last expiry at 45, and nothing is extrapolated.
  EXPECT_FALSE(atm_iv_at_days(ex, 60));
  ex[0].skew_25d = 3, ex[1].skew_25d = 5;
  // Skew is interpolated directly in days, without the variance step: 3 + (5 - 3) * 10 / 25 = 3.8.
  EXPECT_NEAR(*skew25_at_days30(ex), 3.8, 1e-9);
}

}  // namespace
}  // namespace qx::macro
