// The signal-to-price link test on planted data: a two-window lead is found and
// confirmed, a sign flip in the test part is not confirmed, and the written boundaries
// (45 windows, 30 non-zero weeks, 0.7 of a window's days, the 20:00 release minute).
#include <gtest/gtest.h>

#include <cmath>
#include <random>

#include "macro/physical/signal_link.hpp"
#include "macro/physical/tests/series_table.hpp"

namespace qx::macro {
namespace {

constexpr int64_t kD0 = 18000;

LinkHypothesis weekly(int8_t sign = 1) {
  LinkHypothesis h;
  h.id = "test", h.label = "planted";
  h.signal = {"eia", "SIG", std::nullopt};
  h.price = {"yahoo", "PX", std::string_view("ADJCLOSE")};
  h.window_days = 7;
  h.lag_min = -2, h.lag_max = 4;
  h.native_windows = true;
  h.expected_sign = sign;
  return h;
}

// n weekly signal values; weekly closes whose move over window j+lead -> j+lead+1 follows
// x_j (flipped from `flip_at` on).
test::SeriesTable planted(size_t n, size_t flip_at, uint64_t seed = 3, size_t lead = 2) {
  std::mt19937_64 rng(seed);
  std::normal_distribution<double> g(0, 1);
  std::vector<double> x(n);
  for (double& v : x) v = g(rng);
  test::SeriesTable t;
  auto& sig = t.series["eia|SIG|"];
  for (size_t k = 0; k < n; ++k) sig.push_back({kD0 + 7 * static_cast<int64_t>(k), x[k], 0, 0});
  auto& px = t.series["yahoo|PX|ADJCLOSE"];
  double p = 100;
  for (size_t j = 0; j < n + 8; ++j) {
    px.push_back({kD0 + 7 * static_cast<int64_t>(j), p, 0, 0});
    const double beta = j >= lead && j - lead >= flip_at ? -0.05 : 0.05;
    const double led = j >= lead && j - lead < n ? x[j - lead] : 0;
    p *= std::exp(beta * led + 0.002 * g(rng));
  }
  return t;
}

TEST(SignalLink, PlantedLeadIsFoundAndConfirmed) {
  const test::SeriesTable t = planted(300, 1000);
  const LinkResult r = physical_link_test(t.lookup(), weekly());
  ASSERT_EQ(r.verdict, LinkVerdict::EstimatedLink) << r.verdict_text;
  EXPECT_EQ(r.best_lag, 2);
  EXPECT_EQ(r.sign_check, SignCheck::Matches);
  EXPECT_EQ(r.verdict_text.rfind("ESTIMATED LINK (not proven): best tradable lag +2 window(s) of 7 d: train r +", 0),
            0u)
      << r.verdict_text;
  EXPECT_NE(r.verdict_text.find("Sign matches the hypothesis."), std::string::npos);
  EXPECT_EQ(r.header, "signal eia:SIG -> price yahoo:PX[ADJCLOSE]");
  // A lead of one window is written in the singular.
  const LinkResult one = physical_link_test(planted(300, 1000, 3, 1).lookup(), weekly());
  ASSERT_EQ(one.verdict, LinkVerdict::EstimatedLink) << one.verdict_text;
  EXPECT_EQ(one.best_lag, 1);
  EXPECT_EQ(one.verdict_text.rfind("ESTIMATED LINK (not proven): best tradable lag +1 window of 7 d: train r +", 0), 0u)
      << one.verdict_text;
  EXPECT_EQ(r.signal_windows, 300u);
  EXPECT_EQ(r.split_day, kD0 + 7 * 180);
  ASSERT_TRUE(r.best_price_led);
  EXPECT_LT(r.best_price_led->lag, 0);
  EXPECT_EQ(
      physical_link_test(t.lookup(), weekly(0)).verdict_text.find("was not pre-specified by") != std::string::npos,
      true);
}

TEST(SignalLink, SignFlipInTheTestPartIsNotConfirmed) {
  const test::SeriesTable t = planted(300, 180);
  const LinkResult r = physical_link_test(t.lookup(), weekly());
  EXPECT_EQ(r.verdict, LinkVerdict::NotConfirmedOutOfSample) << r.verdict_text;
  EXPECT_NE(r.verdict_text.find("(needs same sign and |t_eff| >= 2.0). Treat as noise."), std::string::npos);
}

TEST(SignalLink, Boundaries) {
  EXPECT_EQ(physical_link_test(planted(44, 1000).lookup(), weekly()).verdict_text,
            "INSUFFICIENT SAMPLE: 44 signal windows, need at least 45");
  // A count of one is written in the singular.
  EXPECT_EQ(physical_link_test(planted(1, 1000).lookup(), weekly()).verdict_text,
            "INSUFFICIENT SAMPLE: 1 signal window, need at least 45");
  const LinkResult r45 = physical_link_test(planted(45, 1000).lookup(), weekly());
  EXPECT_EQ(r45.signal_windows, 45u);
  EXPECT_TRUE(r45.signal_span);  // past the window count; it stops later, for lack of test pairs
  EXPECT_EQ(r45.verdict_text.find("signal windows, need"), std::string::npos);
  // Missing series: the NO DATA text names it.
  LinkHypothesis missing = weekly();
  missing.price = {"yahoo", "BDRY", std::string_view("ADJCLOSE")};
  EXPECT_EQ(physical_link_test(planted(60, 1000).lookup(), missing).verdict_text,
            "NO DATA: yahoo:BDRY[ADJCLOSE] is not in the lake");
  // A zero-filled weekly storm signal with 29 non-zero training weeks stops there.
  test::SeriesTable z = planted(60, 1000);
  auto& sig = z.series["eia|SIG|"];
  sig.clear();
  for (int k = 0; k < 29; ++k) sig.push_back({kD0 + 7 * k, 5.0, 0, 0});
  sig.push_back({kD0 + 7 * 199, 5.0, 0, 0});
  auto& px = z.series["yahoo|PX|ADJCLOSE"];
  px.clear();
  for (int64_t d = kD0; d < kD0 + 7 * 260; ++d) px.push_back({d, 100.0 + static_cast<double>(d % 5), 0, 0});
  LinkHypothesis storm = weekly();
  storm.native_windows = false;
  storm.zero_fill = true;
  storm.aggregation = WindowAggregation::Max;
  const LinkResult zr = physical_link_test(z.lookup(), storm);
  EXPECT_EQ(zr.nonzero_train, 29u);
  EXPECT_EQ(zr.verdict_text,
            "INSUFFICIENT SAMPLE: only 29 windows with a non-zero signal in the train part (need 30); the zero weeks "
            "do not count as evidence");
  // Weekly windows from daily data: 4 observations drop a window, 5 keep it (59 whole
  // windows end by the last observation; one of them has 4 days).
  test::SeriesTable d;
  auto& ds = d.series["eia|SIG|"];
  for (int k = 0; k < 60; ++k)
    for (int i = 0; i < (k == 10 ? 4 : 5); ++i) ds.push_back({kD0 + 7 * k + i, 1.0 + k, 0, 0});
  d.series["yahoo|PX|ADJCLOSE"] = px;
  LinkHypothesis daily = weekly();
  daily.native_windows = false;
  EXPECT_EQ(physical_link_test(d.lookup(), daily).signal_windows, 58u);
  // Released at 20:00 UTC or later the window is public a day later: with closes from
  // the second day on, the first window then finds a close.
  test::SeriesTable m = planted(60, 1000);
  m.series["yahoo|PX|ADJCLOSE"].front().day = kD0 + 1;
  LinkHypothesis early = weekly(), late = weekly();
  early.release_minute = 1199, late.release_minute = 1200;
  EXPECT_EQ(physical_link_test(m.lookup(), early).signal_windows, 59u);
  EXPECT_EQ(physical_link_test(m.lookup(), late).signal_windows, 60u);
  // No lag searched.
  LinkHypothesis none = weekly();
  none.lag_min = 3, none.lag_max = 2;
  EXPECT_EQ(physical_link_test(planted(60, 1000).lookup(), none).verdict_text,
            "INSUFFICIENT SAMPLE: no tradable lag has 30 train windows with prices");
}

}  // namespace
}  // namespace qx::macro
