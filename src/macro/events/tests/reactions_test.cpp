// Event reaction statistics and the Holm adjustment against reactions_ref.py (numpy,
// written from the rules) over seeded series, and the written cases.
#include <gtest/gtest.h>

#include <unistd.h>
#include <cmath>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>

#include "macro/events/reactions.hpp"

namespace qx::macro {
namespace {

// The environment variable wins over the path compiled in, so a built binary can run against a
// source tree elsewhere.
std::string source_dir() {
  const char* s = std::getenv("QX_SOURCE_DIR");
  return s ? s : QX_MACRO_SOURCE_DIR;
}

// A NaN reference matches only NaN, and a NaN result fails against a number. The tolerance is
// absolute up to magnitude 1 and relative above it: b = 500 allows a difference of 5e-10.
bool same(double a, double b) {
  if (std::isnan(b)) return std::isnan(a);
  return std::fabs(a - b) <= 1e-12 * std::max(1.0, std::fabs(b));
}

TEST(EventReactions, MatchNumpyReference) {
  // The process id in the name keeps runs that share the temporary directory apart.
  const auto dir = std::filesystem::temp_directory_path() / ("qx-react-" + std::to_string(::getpid()));
  std::filesystem::create_directories(dir);
  ASSERT_EQ(std::system(("/usr/bin/python3 '" + source_dir() + "/src/macro/events/tests/reactions_ref.py' 5 '" +
                         dir.string() + "'")
                            .c_str()),
            0);
  std::ifstream cases(dir / "cases.txt"), expected(dir / "expected.txt");
  std::vector<std::optional<ReactionStats>> got;
  std::vector<std::string> want;
  size_t ns = 0, ne = 0, nx = 0;
  // A case starts with three counts: series points, event days and excluded days. The loop ends
  // when no further header can be read.
  while (cases >> ns >> ne >> nx) {
    std::vector<std::pair<int64_t, double>> series(ns);
    for (auto& [d, v] : series) {
      std::string t;
      cases >> d >> t;
      // Values go through std::stod because stream extraction into a double does not accept "nan".
      v = std::stod(t);
    }
    std::vector<int64_t> ev(ne);
    for (auto& d : ev) cases >> d;
    std::set<int64_t> ex;
    for (size_t i = 0; i < nx; ++i) {
      int64_t d;
      cases >> d;
      ex.insert(d);
    }
    got.push_back(event_reaction_stats("r", series, ev, &ex));
    std::string line;
    // One line per case keeps want[i] in step with got[i]; std::ws skips line ends left in
    // between.
    std::getline(expected >> std::ws, line);
    want.push_back(line);
  }
  // Without this count a truncated case file would end the loop early and the test would still
  // pass.
  ASSERT_EQ(got.size(), 14u);
  // The pointers are taken only once got is complete, since a later push_back could move the
  // elements and leave them dangling.
  std::vector<ReactionStats*> family;
  for (auto& g : got)
    if (g) family.push_back(&*g);
  // The adjustment writes p_adjusted and the verdict through these pointers, so it has to run
  // before the comparison below.
  reaction_holm_adjust(family);
  int significant = 0;
  for (size_t i = 0; i < got.size(); ++i) {
    if (want[i] == "none") {
      EXPECT_FALSE(got[i]) << i;
      continue;
    }
    ASSERT_TRUE(got[i]) << i;
    std::istringstream in(want[i]);
    // The order of these sixteen columns is shared with the script. The last two are enum values
    // as integers, so renumbering either enum breaks the match.
    double w[16];
    for (double& v : w) {
      std::string t;
      in >> t;
      v = std::stod(t);
    }
    const ReactionStats& s = *got[i];
    EXPECT_EQ(s.events, w[0]) << i;
    EXPECT_EQ(s.missing_days, w[1]) << i;
    const double ours[] = {s.mean, s.std_error, s.t_stat, s.hit_rate, s.mean_abs, s.baseline_mean_abs};
    for (int k = 0; k < 6; ++k) EXPECT_TRUE(same(ours[k], w[2 + k])) << i << " field " << k;
    EXPECT_EQ(s.first_day, w[8]);
    EXPECT_EQ(s.last_day, w[9]);
    EXPECT_TRUE(same(s.welch_z, w[10])) << i;
    EXPECT_TRUE(same(s.p_value, w[11])) << i;
    EXPECT_TRUE(same(s.p_adjusted, w[12])) << i;
    EXPECT_EQ(s.baseline_days, w[13]);
    EXPECT_EQ(static_cast<int>(s.t_band), w[14]) << i;
    EXPECT_EQ(static_cast<int>(s.verdict), w[15]) << i;
    significant += s.verdict == ReactionVerdict::MovesMore;
  }
  // At least one case must reach MovesMore, or the verdict comparison would never exercise that
  // outcome.
  EXPECT_GT(significant, 0);
  std::filesystem::remove_all(dir);
}

ReactionStats tested(double p, double mean_abs = 2, double base = 1, uint64_t events = 30) {
  ReactionStats r;
  r.events = events, r.p_value = p, r.p_adjusted = p, r.mean_abs = mean_abs, r.baseline_mean_abs = base;
  return r;
}

TEST(EventReactions, HolmAndWrittenCases) {
  ReactionStats a = tested(0.001), b = tested(0.004), c = tested(0.02), few = tested(0.0001, 2, 1, 29),
                nan = tested(std::nan("")), edge = tested(0.005);
  // The family is passed unsorted. Only a, b and c can be tested, so the multipliers are 3, 2 and
  // 1: 0.001 becomes 0.003, 0.004 becomes 0.008 and 0.02 stays. Counting the 29-event or NaN entry
  // would raise them.
  std::vector<ReactionStats*> fam = {&c, &few, &a, &b, &nan};
  reaction_holm_adjust(fam);
  EXPECT_DOUBLE_EQ(a.p_adjusted, 0.003);
  EXPECT_DOUBLE_EQ(b.p_adjusted, 0.008);
  EXPECT_DOUBLE_EQ(c.p_adjusted, 0.02);
  EXPECT_EQ(a.verdict, ReactionVerdict::MovesMore);
  EXPECT_EQ(b.verdict, ReactionVerdict::MovesMore);
  EXPECT_EQ(c.verdict, ReactionVerdict::NotSignificant);
  EXPECT_EQ(few.verdict, ReactionVerdict::NotTested);
  EXPECT_EQ(few.p_adjusted, 0.0001);
  EXPECT_EQ(nan.verdict, ReactionVerdict::NotTested);
  std::vector<ReactionStats*> two = {&edge, &c};
  reaction_holm_adjust(two);
  EXPECT_DOUBLE_EQ(edge.p_adjusted, 0.01);  // exactly 0.01 is not significant
  EXPECT_EQ(edge.verdict, ReactionVerdict::NotSignificant);

  const std::vector<std::pair<int64_t, double>> series = {{1, 1.0}, {3, -2.0}, {4, 0.0}, {6, 3.0}};
  EXPECT_FALSE(event_reaction_stats("x", {}, std::vector<int64_t>{1}, nullptr));
  EXPECT_FALSE(event_reaction_stats("x", series, std::vector<int64_t>{}, nullptr));
  // Days 2 and 5 are not in the series, so no event is left to measure.
  EXPECT_FALSE(event_reaction_stats("x", series, std::vector<int64_t>{2, 5}, nullptr));
  // Day 3 is given twice but counts once; day 9 is not in the series and counts as missing.
  auto one = event_reaction_stats("x", series, std::vector<int64_t>{3, 3, 9}, nullptr);
  ASSERT_TRUE(one);
  EXPECT_EQ(one->events, 1u);
  EXPECT_EQ(one->missing_days, 1u);
  EXPECT_TRUE(std::isnan(one->std_error));
  EXPECT_EQ(one->t_stat, 0);
  EXPECT_TRUE(std::isnan(one->p_value));
  EXPECT_TRUE(std::isnan(one->baseline_mean_abs));  // no days between first and last
  auto zero = event_reaction_stats("x", series, std::vector<int64_t>{1, 4}, nullptr);
  EXPECT_EQ(zero->hit_rate, 0.5);  // a zero value is no hit
  const std::set<int64_t> ex = {3};
  // Days 3 and 4 lie between the two events; excluding 3 leaves day 4 as the whole baseline.
  auto excl = event_reaction_stats("x", series, std::vector<int64_t>{1, 6}, &ex);
  EXPECT_EQ(excl->baseline_days, 1u);
}

}  // namespace
}  // namespace qx::macro
