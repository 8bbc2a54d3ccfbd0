// The Schwab chart strip's content: ages and staleness around 90 s, the delay, the login
// sentence, OCC symbols, contract commands and titles, the side text and the greeks line.
#include <gtest/gtest.h>

#include <cmath>

#include "app/accounts/broker_status_line.hpp"

namespace qx::app {
namespace {

TEST(BrokerStatusLine, AgesStalenessDelayAndLogin) {
  feed_schwab::SchwabStatus s;
  const int64_t now = 10'000'000;
  const SchwabStatusText none = schwab_status_text(s, now, false);
  // The broker record starts with the data type unknown, not connected, with no message yet.
  EXPECT_EQ(none.text, "Schwab \xC2\xB7 not connected \xC2\xB7 data type n/a");
  // 0 stands for real-time and 1 for delayed; the 2 of a fresh record gives the n/a above.
  s.delayed = 0;
  EXPECT_EQ(schwab_status_text(s, now, false).text, "Schwab \xC2\xB7 not connected \xC2\xB7 real-time");
  EXPECT_EQ(none.color, 14);
  EXPECT_NE(none.hover.find("Last message: none yet."), std::string::npos);
  EXPECT_TRUE(
      none.hover.ends_with(" You are not signed in to Schwab: open Accounts and connections, Schwab, Sign in."));
  s.connection = feed_schwab::SchwabConnection::Streaming;
  s.delayed = 1;
  struct Case {
    int64_t age;
    double delay;
    const char* text;
    bool stale;
  };
  // Data is stale only above 90,000 ms, so exactly 90,000 still passes. A delay of 0 or NaN is
  // left out; others show their size without the sign, rounded to whole milliseconds: -250.4 gives
  // 250 and 12.6 gives 13.
  const Case cases[] = {
      {89'999, 0, "Schwab \xC2\xB7 streaming \xC2\xB7 DELAYED", false},
      {90'000, NAN, "Schwab \xC2\xB7 streaming \xC2\xB7 DELAYED", false},
      {90'001, -250.4, "Schwab \xC2\xB7 streaming \xC2\xB7 DELAYED \xC2\xB7 250 ms \xC2\xB7 STALE (1 min ago)", true},
      {600'000, 12.6, "Schwab \xC2\xB7 streaming \xC2\xB7 DELAYED \xC2\xB7 13 ms \xC2\xB7 STALE (10 min ago)", true},
  };
  for (const Case& c : cases) {
    s.last_data_ms = now - c.age;
    s.latency_ms = c.delay;
    const SchwabStatusText t = schwab_status_text(s, now, true);
    EXPECT_EQ(t.text, c.text) << c.age;
    EXPECT_EQ(t.stale, c.stale);
    // 14 marks both stale data and, as checked above, a missing connection; 12 is for fresh data.
    EXPECT_EQ(t.color, c.stale ? 14 : 12);
    EXPECT_EQ(t.hover.find("not signed in"), std::string::npos);
  }
  EXPECT_EQ(schwab_age_text(89'999), "89 s ago");
  // The age text changes to minutes at exactly 90,000 ms, one millisecond before the strip calls
  // the data stale. Both units round down: 89,999 ms is 89 s.
  EXPECT_EQ(schwab_age_text(90'000), "1 min ago");
  // s still holds the last case's message time, 600,000 ms back, hence the 10 minutes.
  s.error = "HTTP 500";
  EXPECT_NE(schwab_status_text(s, now, true).hover.find("Last message: 10 min ago. Last problem: HTTP 500"),
            std::string::npos);
}

TEST(BrokerStatusLine, ContractsAndTexts) {
  // The root is padded to six places and the strike is written in thousandths with at least eight
  // digits: 450 becomes 00450000.
  EXPECT_EQ(occ_symbol_text("SPY", 2025, 1, 17, false, 450), "SPY   250117C00450000");
  EXPECT_EQ(occ_symbol_text("SPY", 2025, 1, 17, true, 452.5), "SPY   250117P00452500");
  // Year -1 wraps to 99, and 0.0005 is half a thousandth, which rounds up to 1.
  EXPECT_EQ(occ_symbol_text("BRKB", -1, 3, 5, false, 0.0005), "BRKB  990305C00000001") << "half away from zero";
  EXPECT_EQ(occ_symbol_text("X", 2030, 12, 1, true, NAN), "X     301201P00000000");
  // A strike that needs nine digits makes the symbol longer instead of losing a digit.
  EXPECT_EQ(occ_symbol_text("AAPL", 2026, 6, 19, false, 123456.789), "AAPL  260619C123456789");
  // Empty and non-numeric pieces of the date are skipped, and the numbers left are year, month and
  // day. With only two numbers there is no command.
  EXPECT_EQ(open_contract_command("SPY", "2025--01-17", 450, true), "schwab.open.SPY   250117P00450000");
  EXPECT_EQ(open_contract_command("SPY", "x-2025-1-17", 450, false), "schwab.open.SPY   250117C00450000");
  EXPECT_FALSE(open_contract_command("SPY", "2025-01", 450, false));
  EXPECT_EQ(schwab_side_text("candle", 0), "side: estimated");
  EXPECT_EQ(schwab_side_text("candle", 3), "side: ESTIMATED from L1/L2, not exchange-tagged");
  EXPECT_EQ(schwab_side_text("footprint", 1), "side: ESTIMATED from L1/L2, not exchange-tagged");
  feed_schwab::OptionQuote q;
  // Finds a value's slot by its field number. A number that is not in kFields changes nothing, so
  // a mistyped one would leave a dash in the text.
  const auto set = [&](int field, double v) {
    for (int i = 0; i < 15; ++i)
      if (feed_schwab::OptionQuote::kFields[i] == field) q.values[i] = v;
  };
  set(10, 23.44);
  set(28, 0.5123);
  set(30, -0.04549);
  // Gamma and vega were not set and show a dash. IV keeps one decimal, the others three: -0.04549
  // becomes -0.045.
  EXPECT_EQ(option_greeks_text(q), "IV 23.4%  \xCE\x94 0.512  \xCE\x93 -  \xCE\x98 -0.045  vega -");
}

TEST(BrokerStatusLine, OptionPickers) {
  // true marks a call here, while the flag of option_expiry_pick asks for a put when true. The
  // expiries are out of order and strikes repeat across calls and puts, so the lists below have to
  // be sorted and free of duplicates.
  const std::vector<ContractRef> refs = {{"a", "2025-02-21", 455, true}, {"b", "2025-01-17", 450, true},
                                         {"c", "2025-01-17", 455, true}, {"d", "2025-01-17", 450, false},
                                         {"e", "2025-02-21", 445, true}, {"f", "2025-02-21", 460, false},
                                         {"g", "2025-01-17", 455, false}};
  EXPECT_EQ(option_expiry_choices(refs), (std::vector<std::string>{"2025-01-17", "2025-02-21"}));
  EXPECT_EQ(option_strike_choices(refs, "2025-01-17"), (std::vector<double>{450, 455}));
  EXPECT_TRUE(option_strike_choices(refs, "2025-03-21").empty());
  // A call at 450 moved to February: 445 and 455 are equally near; the first listed wins.
  EXPECT_EQ(option_expiry_pick(refs, "2025-02-21", false, 450), 455);
  // The calls at 445 and 455 are nearer to 450, but f is the only February put.
  EXPECT_EQ(option_expiry_pick(refs, "2025-02-21", true, 450), 460) << "puts only for a put";
  // With no contract on that expiry there is nothing to move to, so the result is empty.
  EXPECT_FALSE(option_expiry_pick(refs, "2025-03-21", false, 450));
}

// Before the stream has flagged its data, nothing claims it is real time.
TEST(BrokerStatusLine, TheDataTypeIsUnknownUntilTheStreamFlagsIt) {
  // 2 is the unknown data type, so a strip drawn from a new state reads n/a, not real-time.
  EXPECT_EQ(feed_schwab::SchwabState().snapshot().delayed, 2);
}

}  // namespace
}  // namespace qx::app
