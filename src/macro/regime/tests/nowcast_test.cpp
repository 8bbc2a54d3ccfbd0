// Nowcasts: each left-out reason at its edge, the usable-count rule and its text, the
// composite rate's items, and the sample lake's vintages against tools/regime_ref.py.
#include <gtest/gtest.h>

#include <unistd.h>

#include <cmath>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <limits>
#include <sstream>

#include "macro/core/dates.hpp"
#include "macro/lake/load.hpp"
#include "macro/lake/sample.hpp"
#include "macro/regime/evidence.hpp"
#include "macro/regime/nowcast.hpp"
#include "macro/regime/tests/regime_testing.hpp"

namespace qx::macro {
namespace {

using test::add_monthly;
using test::expect_same_line;
using test::month_ns;
using test::num;

constexpr int64_t kDay = kNsPerDay;

// months 2010-01 .. 2010-01 + n - 1, each public 10 days after its month ends
VintageBook growth_book(int months, std::initializer_list<const char*> ids) {
  VintageBook book;
  for (const char* id : ids) add_monthly(book, id, 2010, 1, months, std::string(id) == "UNRATE" ? 5.0 : 100.0);
  return book;
}

int64_t after_last(int months, int64_t days) {
  return month_ns(2010, 1 + months) + days * kDay;
}

TEST(Nowcast, UsableCountRuleAndItsText) {
  const int n = 60;
  // two usable growth components: the error names the three left out, in table order
  auto two = nowcast_compute(growth_book(n, {"PAYEMS", "INDPRO"}), NowcastKind::Growth, after_last(n, 20));
  ASSERT_FALSE(two);
  EXPECT_EQ(two.error(),
            "2 of 5 components usable, need 3. Real retail sales: no observations recorded; Initial claims "
            "(inverted): no observations recorded; Unemployment rate (inverted): no observations recorded");
  // three usable, one of them unemployment (no rate): the change stands, the rate is absent
  auto three = nowcast_compute(growth_book(n, {"PAYEMS", "INDPRO", "UNRATE"}), NowcastKind::Growth, after_last(n, 20));
  ASSERT_TRUE(three) << three.error();
  EXPECT_EQ(three->components.size(), 3u);
  EXPECT_FALSE(three->rate);
  EXPECT_TRUE(std::isfinite(three->change));
  EXPECT_FALSE(three->components[2].rate);
  EXPECT_EQ(three->left_out.size(), 2u);
  EXPECT_EQ(three->batch_ids, (std::vector<uint64_t>{1, 2, 3}));
  EXPECT_DOUBLE_EQ(three->components[0].weight, 1.0 / 3);
  // the composite change is the sum of the contributions, each units x mean annualised vol / n
  const double v = (three->components[0].vol + three->components[1].vol) / 2;
  double sum = 0;
  for (const auto& c : three->components) {
    EXPECT_DOUBLE_EQ(c.contribution, c.units * v / 3);
    EXPECT_DOUBLE_EQ(c.units, c.change / c.vol);
    sum += c.contribution;
  }
  EXPECT_EQ(three->change, sum);
  // inflation needs two of three
  auto infl = nowcast_compute(growth_book(n, {"CPIAUCSL", "PCEPILFE"}), NowcastKind::Inflation, after_last(n, 20));
  ASSERT_TRUE(infl) << infl.error();
  EXPECT_TRUE(infl->rate);
  EXPECT_EQ(infl->left_out,
            (std::vector<std::pair<std::string, std::string>>{{"Core CPI", "no observations recorded"}}));
}

TEST(Nowcast, LeftOutReasonsAtTheirEdges) {
  struct Case {
    int months;
    int64_t days_after;  // cutoff after the newest month's end
    int gap;             // UNRATE's month left out, counted from the end; 0 for none
    std::string reason;  // empty: usable
    std::string label = "Payrolls";
  };
  const Case cases[] = {
      {60, 75, 0, ""},
      {60, 76, 0, "stale: newest observation ended 76 days before the cutoff (limit 75)"},
      {42, 20, 0, ""},  // 39 growth values, 36 changes
      {41, 20, 0, "too little history for a volatility"},
      {3, 20, 0, "no observations recorded"},  // no 3-month growth yet
      {60, 20, 4, "no observation one lookback earlier", "Unemployment rate (inverted)"},
  };
  for (const Case& c : cases) {
    VintageBook book = growth_book(c.months, {"PAYEMS", "INDPRO", "UNRATE"});
    if (c.gap) {
      auto& list = book.at("UNRATE");
      list.erase(list.end() - c.gap);
    }
    // the cutoff is 10 days after the month end, so the newest month is public
    auto got = nowcast_compute(book, NowcastKind::Growth, after_last(c.months, c.days_after));
    if (c.reason.empty()) {
      ASSERT_TRUE(got) << got.error();
      EXPECT_EQ(got->components.size(), 3u) << c.months << " " << c.days_after;
      continue;
    }
    if (!got) {
      EXPECT_NE(got.error().find(c.label + ": " + c.reason), std::string::npos) << got.error();
      continue;
    }
    ADD_FAILURE() << "usable with " << c.months << " months, " << c.days_after << " days";
  }
}

// Cutoffs at the ends of the time line read an empty window rather than wrapping.
TEST(Nowcast, CutoffsAtTheEndsOfTheTimeLine) {
  const VintageBook book = growth_book(60, {"PAYEMS", "INDPRO", "UNRATE"});
  for (int64_t c : {std::numeric_limits<int64_t>::min(), std::numeric_limits<int64_t>::max()}) {
    const auto g = nowcast_compute(book, NowcastKind::Growth, c);
    ASSERT_FALSE(g);
    EXPECT_EQ(g.error().substr(0, 33), "0 of 5 components usable, need 3.") << c;
  }
}

TEST(Nowcast, ConstantChangesHaveNoVolatility) {
  VintageBook book;
  add_monthly(book, "PAYEMS", 2010, 1, 60, 100.0, /*growth=*/0, /*wiggle=*/0);  // every change 0
  add_monthly(book, "INDPRO", 2010, 1, 60, 100.0);
  add_monthly(book, "UNRATE", 2010, 1, 60, 5.0);
  auto got = nowcast_compute(book, NowcastKind::Growth, after_last(60, 20));
  ASSERT_FALSE(got);
  EXPECT_EQ(got.error(),
            "2 of 5 components usable, need 3. Payrolls: too little history for a volatility; Real retail sales: no "
            "observations recorded; Initial claims (inverted): no observations recorded");
}

TEST(Nowcast, FactorEvidenceOfANowcast) {
  auto three =
      nowcast_compute(growth_book(60, {"PAYEMS", "INDPRO", "UNRATE"}), NowcastKind::Growth, after_last(60, 20));
  ASSERT_TRUE(three);
  const FactorEvidence e = nowcast_factor_evidence(*three);
  EXPECT_EQ(e.id, "growth_nowcast_change");
  EXPECT_EQ(e.formula,
            "growth nowcast change = mean z-score of component rate changes (Payrolls, Industrial production, "
            "Unemployment rate (inverted)) times the mean volatility of the annualised-rate components, in percentage "
            "points; components change over 3 months or 13 weeks, volatility from the trailing 120 months, values as "
            "public at the cutoff (ALFRED vintages)");
  EXPECT_EQ(e.value, three->change);
  EXPECT_EQ(e.sample_size, 3u);
  EXPECT_EQ(e.role, 0);
  EXPECT_EQ(e.window_end, month_ns(2010, 61));
  EXPECT_EQ(e.window_start, month_ns(2010, 57));
  EXPECT_TRUE(factor_evidence_check(e, 0));
}

// Both nowcasts at month starts and odd instants over the sample lake's vintages.
TEST(Nowcast, SampleLakeAgreesWithReference) {
  const std::filesystem::path& dir = test::sample().dir;
  const VintageBook book = vintage_book_from_rows(test::sample().alfred);
  std::vector<int64_t> cutoffs;
  for (int m = 0; m < 300; m += 7) cutoffs.push_back(month_ns(2000, 2 + m));
  cutoffs.push_back(month_ns(2020, 5) + 6 * kDay + 17 * 3'600'000'000'000);
  cutoffs.push_back(month_ns(2024, 6) + 28 * kDay);
  cutoffs.push_back(month_ns(1999, 1));
  std::string ours;
  for (int64_t c : cutoffs) {
    for (NowcastKind k : {NowcastKind::Growth, NowcastKind::Inflation}) {
      const auto n = nowcast_compute(book, k, c);
      ours += std::string(k == NowcastKind::Growth ? "growth " : "inflation ") + std::to_string(c) + " ";
      if (!n) {
        ours += "error " + n.error() + "\n";
        continue;
      }
      ours += "ok " + num(n->change) + " " + (n->rate ? num(*n->rate) : "none") + " " +
              std::to_string(n->window_start) + " " + std::to_string(n->window_end) + "\n";
      for (const auto& u : n->components)
        ours += "  " + u.label + "|" + num(u.change) + "|" + num(u.vol) + "|" + num(u.units) + "|" +
                num(u.contribution) + "|" + (u.rate ? num(*u.rate) : "none") + "\n";
      for (const auto& [label, reason] : n->left_out) ours += "  - " + label + ": " + reason + "\n";
    }
  }
  std::string cmd = "/usr/bin/python3 '" + test::source_dir() + "/tools/regime_ref.py' nowcasts '" + dir.string() +
                    "/sample_rows.jsonl'";
  for (int64_t c : cutoffs) cmd += " " + std::to_string(c);
  const std::string ref = test::run(cmd);
  std::istringstream g(ours), w(ref);
  std::string gl, wl;
  size_t lines = 0, ok = 0;
  while (std::getline(w, wl)) {
    ASSERT_TRUE(std::getline(g, gl)) << "ours ends before: " << wl;
    expect_same_line(gl, wl, "line " + std::to_string(++lines));
    ok += wl.find(" ok ") != std::string::npos;
  }
  EXPECT_FALSE(std::getline(g, gl)) << gl;
  EXPECT_GT(ok, 60u);  // most cutoffs have both nowcasts
}

}  // namespace
}  // namespace qx::macro
