// The crypto-derivatives helpers and the dYdX source: coin names, wanted coins, event
// shapes, the prediction throttle and the poll-by-poll funding of a market.
#include <gtest/gtest.h>

#include "core/hash.hpp"
#include "fund/dates.hpp"
#include "fund/shared.hpp"
#include "fund/sources/deriv.hpp"
#include "fund/sources/dydx.hpp"
#include "fund/sources/tests/source_helpers.hpp"

namespace qx::fund {
namespace {

// Tests the derivatives helpers on their own first, then the dYdX source that turns a markets
// answer into funding and open-interest events. Which coins are wanted and which panels are open
// is not passed to the code under test: OnScreen and Panels objects set it for their scope, so
// they must be alive during the call. The throttle map and the source both remember earlier calls,
// which makes the order of the polls in those tests part of what is tested.
constexpr int64_t kSec = 1'000'000'000;
constexpr int64_t kMin = 60 * kSec;
constexpr int64_t kHour = 60 * kMin;

using test::OnScreen;
using test::Panels;

TEST(FundDeriv, CoinsAndNumbers) {
  EXPECT_EQ(deriv_normalize_coin("xbt"), "BTC");
  EXPECT_EQ(deriv_normalize_coin("xdg"), "DOGE");
  // Aliases match the whole name: "xbt" becomes BTC, but XBTC, which merely starts with it, stays
  // as it is.
  EXPECT_EQ(deriv_normalize_coin("XBTC"), "XBTC");
  EXPECT_EQ(deriv_normalize_coin("btc-usd"), "BTC-USD");
  EXPECT_EQ(deriv_normalize_coin(""), "");
  {
    // With no coin on screen, BTC and ETH are still wanted, so the sources have something to
    // fetch.
    OnScreen none({});
    EXPECT_TRUE(deriv_coin_wanted("ETH"));
    EXPECT_TRUE(deriv_coin_wanted("BTC"));
    EXPECT_FALSE(deriv_coin_wanted("SOL"));
  }
  {
    OnScreen some({"SOL", "ABCDEFGHI"});
    EXPECT_TRUE(deriv_coin_wanted("SOL"));
    EXPECT_FALSE(deriv_coin_wanted("ABCDEFGHI"));  // nine bytes never fit a key
    // A wanted coin must match in full; SO is just the start of SOL.
    EXPECT_FALSE(deriv_coin_wanted("SO"));
  }
  {
    // Unicode white space after the name goes as the padding blanks do; before it, it stays.
    OnScreen spaced({"OP\xC2\xA0", "AR\xE3\x80\x80", "NE\xE2\x80\xAF\t", " TON"});
    EXPECT_TRUE(deriv_coin_wanted("OP"));
    EXPECT_TRUE(deriv_coin_wanted("AR"));
    EXPECT_TRUE(deriv_coin_wanted("NE"));
    // The blank in front belongs to the name, so only " TON" with its blank matches.
    EXPECT_FALSE(deriv_coin_wanted("TON"));
    EXPECT_TRUE(deriv_coin_wanted(" TON"));
  }
  const auto doc = core::json_parse(R"({"a":" 0.0005 ","b":"word","c":true,"d":null,"e":2,"f":"1e999"})");
  ASSERT_TRUE(doc.has_value());
  EXPECT_EQ(deriv_number_field(*doc, "a"), 0.0005);
  EXPECT_EQ(deriv_number_field(*doc, "b"), std::nullopt);
  // A JSON true is not read as 1: the field must hold a number or a text that is one.
  EXPECT_EQ(deriv_number_field(*doc, "c"), std::nullopt);
  EXPECT_EQ(deriv_number_field(*doc, "d"), std::nullopt);
  EXPECT_EQ(deriv_number_field(*doc, "e"), 2.0);
  // The text 1e999 is too large for a double and gives no value, where a plain conversion could
  // give infinity.
  EXPECT_EQ(deriv_number_field(*doc, "f"), std::nullopt);
  EXPECT_EQ(deriv_number_field(*doc, "missing"), std::nullopt);
  // white space of any kind at the ends of a number's text
  const auto spaced =
      core::json_parse("{\"ff\":\"\\f0.25\\u000b\",\"nbsp\":\"\\u00a01.5\\u3000\",\"inner\":\"1\\u00a05\"}");
  ASSERT_TRUE(spaced.has_value());
  EXPECT_EQ(deriv_number_field(*spaced, "ff"), 0.25);
  EXPECT_EQ(deriv_number_field(*spaced, "nbsp"), 1.5);
  EXPECT_EQ(deriv_number_field(*spaced, "inner"), std::nullopt);
  // one sign at most
  const auto signs = core::json_parse(R"({"p":"+0.5","m":"-0.5","pm":"+-0.5","pm0":"+-0","mp":"-+1"})");
  ASSERT_TRUE(signs.has_value());
  EXPECT_EQ(deriv_number_field(*signs, "p"), 0.5);
  EXPECT_EQ(deriv_number_field(*signs, "m"), -0.5);
  EXPECT_EQ(deriv_number_field(*signs, "pm"), std::nullopt);
  // The value would be zero with either sign, so this case shows that the form of the text is
  // refused and not the result.
  EXPECT_EQ(deriv_number_field(*signs, "pm0"), std::nullopt);
  EXPECT_EQ(deriv_number_field(*signs, "mp"), std::nullopt);
}

TEST(FundDeriv, Shapes) {
  const DerivMarket m{63, "dydx", "BTC-USD", "BTC"};
  const int64_t t = *civil_to_unix_ns(2026, 12, 28, 11, 0, 0);
  const auto big = deriv_funding_event(m, t, t - kMin, 1, 0.0001, std::nullopt, false);
  ASSERT_TRUE(big);
  // Rates are stored in units of 10^-12, so 0.0001 becomes 100'000'000.
  EXPECT_EQ(big->actual, 100'000'000);
  EXPECT_EQ(big->exp10, -12);
  EXPECT_EQ(big->importance, 2);
  EXPECT_EQ(big->flags, 0x0102);
  // The id is built from the exchange, the market and the funding time in seconds. The time the
  // rate became known is left out, so a prediction and the later payment for one hour share an id.
  EXPECT_EQ(big->id, core::fund_key_id(15, "dydx|BTC-USD|" + std::to_string(t / kSec)));
  EXPECT_EQ(big->series, (series_hash("BTC-USD") & 0xFFFFFFu) | (1u << 24));
  // A prediction alone fills expected and leaves actual at kFundNone; the 0x0002 seen in the other
  // funding flags is then missing.
  const auto small = deriv_funding_event(m, t, t, 1, std::nullopt, 0.00002, false);
  ASSERT_TRUE(small);
  EXPECT_EQ(small->importance, 1);
  EXPECT_EQ(small->actual, core::kFundNone);
  EXPECT_EQ(small->flags, 0x0100);
  const auto hist = deriv_funding_event(m, t, t - kHour, 8, 0.0002, std::nullopt, true);
  ASSERT_TRUE(hist);
  EXPECT_EQ(hist->flags, 0x1102);
  // Importance goes by the rate per hour: 0.0002 over 8 hours is 0.000025 an hour, well under the
  // 0.0001 that gave 2 above, although the raw rate is twice as high.
  EXPECT_EQ(hist->importance, 1);  // 0.0002 over 8 hours
  EXPECT_EQ(hist->known_ns, t - kHour);
  // A rate this large gives no event at all, not a clamped one.
  EXPECT_FALSE(deriv_funding_event(m, t, t, 1, 1e5, std::nullopt, false));
  const auto oi = deriv_open_interest_event(m, t, t, 2.5 * 40000, 40000);
  ASSERT_TRUE(oi);
  // The value 2.5 * 40000 is 100'000 dollars, stored as 10'000'000 cents; expected carries the
  // price, 40000 dollars, in cents as well.
  EXPECT_EQ(oi->actual, 10'000'000);
  EXPECT_EQ(oi->expected, 4'000'000);
  EXPECT_EQ(oi->flags, 0x0102);
  // The product overflows to infinity, which must be refused before it is turned into an integer.
  EXPECT_FALSE(deriv_open_interest_event(m, t, t, 1e300 * 1e300, 1));
  const auto basis = deriv_basis_event(m, t, t, 0.05, true, 20270326);
  ASSERT_TRUE(basis);
  // Here 0.05 becomes 50'000'000, a unit of 10^-9 and not the 10^-12 of the funding rates. The
  // date number passes through before unchanged.
  EXPECT_EQ(basis->actual, 50'000'000);
  EXPECT_EQ(basis->before, 20270326);
  EXPECT_EQ(basis->unit, 17);
  EXPECT_EQ(basis->series, 2u);
}

TEST(FundDeriv, PredictionThrottle) {
  const int64_t h10 = *civil_to_unix_ns(2026, 12, 28, 10, 0, 0);
  const int64_t f11 = h10 + kHour, f12 = h10 + 2 * kHour;
  // One map serves all the steps, so each result depends on those before it and the steps can't be
  // reordered.
  DerivEmissionMap map;
  struct Step {
    int64_t now;
    int64_t funding;
    bool due;
  } steps[] = {
      {h10 + 20 * kMin, f11, true},
      {h10 + 27 * kMin, f11, false},
      {h10 + 50 * kMin, f11, true},
      {h10 + 59 * kMin + 30 * kSec, f11, true},
      {h10 + 59 * kMin + 45 * kSec, f11, false},
      {h10 + 65 * kMin, f12, true},
  };
  // Seven minutes after the first prediction is too soon, and thirty minutes after it is due
  // again. At 59:30 only nine and a half minutes have passed, but funding is thirty seconds away,
  // so one more goes out; fifteen seconds later it does not. The step at 65 minutes names a new
  // funding time and is due at once.
  for (const Step& s : steps) {
    SCOPED_TRACE(s.now);
    EXPECT_EQ(deriv_prediction_due(map, "BTC-USD", s.now, s.funding), s.due);
  }
}

TEST(FundDydx, PanelGateAndPlan) {
  const int64_t now = *civil_to_unix_ns(2026, 12, 28, 11, 0, 0);
  const std::string base = "http://127.0.0.1:9";
  // With the gate on, a panel that uses derivatives data has to be open; news and on-chain panels
  // don't count. With the gate off, the source asks whatever is open.
  struct Case {
    bool gate;
    uint32_t panels;
    bool asks;
  } cases[] = {{true, 0, false},
               {true, kWantNews | kWantOnchain, false},
               {true, kWantCryptoDerivs, true},
               {true, kWantCharts, true},
               {false, 0, true}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.panels);
    Panels p(c.panels);
    DydxSource s(base, c.gate);
    const FundPlan plan = s.build_requests(now);
    if (!c.asks) {
      EXPECT_TRUE(plan.requests.empty());
      // While shut, the source looks again after 5 s instead of 60, so a panel just opened doesn't
      // wait a whole minute for its data.
      EXPECT_EQ(plan.next_due_ns, now + 5 * kSec);
      continue;
    }
    ASSERT_EQ(plan.requests.size(), 1u);
    EXPECT_EQ(plan.requests[0].url, base + "/v4/perpetualMarkets");
    EXPECT_EQ(plan.requests[0].cache_key, core::hash64_seeded(base + "/v4/perpetualMarkets", 0));
    EXPECT_EQ(plan.next_due_ns, now + 60 * kSec);
  }
  const DydxSource s;
  EXPECT_FALSE(s.on_by_default());
  EXPECT_EQ(
      s.terms(),
      "dYdX's public indexer, no published data terms; its own apps exclude some countries. Off until you turn it "
      "on.");
  ASSERT_EQ(s.host_limits().size(), 1u);
  EXPECT_EQ(s.host_limits()[0].rate_per_s, 1.0);
  EXPECT_EQ(s.host_limits()[0].burst, 2.0);
}

TEST(FundDydx, MarketsFileMatchesReference) {
  OnScreen none({});
  DydxSource s;
  const int64_t now = *civil_to_unix_ns(2026, 12, 28, 10, 0, 0);
  core::FundBatch b;
  ASSERT_TRUE(s.parse({}, test::answer(test::read_data("dydx/perpetual_markets.json")), now, b).has_value());
  EXPECT_EQ(b.skipped, 1u);  // eth-usd without open interest; SOL and the settled market left out
  test::expect_golden("dydx/perpetual_markets.golden.jsonl", test::dump_batch(b));
  test::expect_reference("dydx", "dydx/perpetual_markets.json", now, b);
}

TEST(FundDydx, PollsThroughTheHours) {
  OnScreen none({});
  // The same source takes all three polls because it keeps the last prediction and the throttle
  // between them.
  DydxSource s;
  const std::string eth =
      R"({"markets":{"ETH-USD":{"status":"ACTIVE","nextFundingRate":"0.0000125","oraclePrice":"3000","openInterest":"1000.5"}}})";
  const int64_t h10 = *civil_to_unix_ns(2026, 12, 28, 10, 0, 0);
  core::FundBatch first, again, next;
  ASSERT_TRUE(s.parse({}, test::answer(eth), h10 + 10 * kMin, first).has_value());
  ASSERT_EQ(first.events.size(), 2u);
  // The rate 0.0000125 is 12'500'000 in units of 10^-12. Open interest is 1000.5 coins at 3000
  // dollars, or 3'001'500 dollars, hence 300'150'000 cents below.
  EXPECT_EQ(first.events[0].expected, 12'500'000);
  EXPECT_EQ(first.events[0].importance, 1);
  EXPECT_EQ(first.events[1].actual, 300'150'000);
  EXPECT_EQ(first.events[1].expected, 300'000);
  ASSERT_TRUE(s.parse({}, test::answer(eth), h10 + 12 * kMin, again).has_value());
  // Two minutes later nothing is due, neither the prediction nor the open interest, and an empty
  // batch still counts as success.
  EXPECT_TRUE(again.events.empty());
  // At 11:05 the hour has turned: the rate last predicted for 11:00 is now reported as paid,
  // followed by a prediction for 12:00 and a new open interest.
  ASSERT_TRUE(s.parse({}, test::answer(eth), h10 + 65 * kMin, next).has_value());
  ASSERT_EQ(next.events.size(), 3u);
  EXPECT_EQ(next.events[0].time_ns, h10 + kHour);  // the rate paid at 11:00
  EXPECT_EQ(next.events[0].actual, 12'500'000);
  // The payment carries the id of the earlier prediction, so both describe one event and not two.
  EXPECT_EQ(next.events[0].id, first.events[0].id);
  EXPECT_EQ(next.events[1].time_ns, h10 + 2 * kHour);
  EXPECT_EQ(next.events[1].actual, core::kFundNone);

  struct Case {
    const char* body;
    std::string error;
  } errors[] = {{"[]", "no markets"},
                {"{}", "no markets"},
                {R"({"markets":[]})", "no markets"},
                {"{", "not json"},
                {"\"\xff\"", "not utf-8"}};
  for (const Case& c : errors) {
    SCOPED_TRACE(c.body);
    core::FundBatch x;
    const auto r = s.parse({}, test::answer(c.body), h10, x);
    ASSERT_FALSE(r.has_value());
    EXPECT_EQ(r.error().detail, c.error);
  }
  core::FundBatch empty;
  // An empty markets object is a valid answer with nothing in it, unlike a missing one or a list,
  // which are errors.
  EXPECT_TRUE(s.parse({}, test::answer(R"({"markets":{}})"), h10, empty).has_value());
  EXPECT_TRUE(empty.events.empty());
  // A coin on screen is asked for; without a hyphen the whole name is the coin.
  OnScreen sol({"SOL"});
  // A second source starts with no memory of the polls above, so nothing is held back by their
  // throttle.
  DydxSource t;
  core::FundBatch sb;
  ASSERT_TRUE(t.parse({},
                      test::answer(R"({"markets":{"sol":{"status":"ACTIVE","nextFundingRate":0,"oraclePrice":1,)"
                                   R"("openInterest":1}}})"),
                      h10, sb)
                  .has_value());
  // Funding and open interest both appear: the lower-case name matches SOL on screen, and a rate
  // of 0 is a reading, not a missing value.
  EXPECT_EQ(sb.events.size(), 2u);
}

}  // namespace
}  // namespace qx::fund
