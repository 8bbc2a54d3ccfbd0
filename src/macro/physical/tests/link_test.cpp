// Link statistics against link_ref.py (numpy, scipy.stats.spearmanr, numpy.roll for the
// circular shifts) over seeded series, and the written edge cases.
#include <gtest/gtest.h>

#include <unistd.h>
#include <cmath>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>

#include "macro/physical/link.hpp"
#include "macro/physical/panel_view.hpp"

namespace qx::macro {
namespace {

// The environment variable wins at run time over the path compiled in, so the reference script is
// found whatever the working directory.
std::string source_dir() {
  const char* s = std::getenv("QX_SOURCE_DIR");
  return s ? s : QX_MACRO_SOURCE_DIR;
}

// The script writes inputs and expected results to two files, which are read in step: one case
// from the first, one line from the second. An early ASSERT exit skips the final cleanup and
// leaves both files in place.
TEST(LinkPairStats, MatchesNumpyReference) {
  // The process id keeps test processes running at the same time out of each other's files.
  const auto dir = std::filesystem::temp_directory_path() / ("qx-link-" + std::to_string(::getpid()));
  std::filesystem::create_directories(dir);
  const std::string cmd =
      "/usr/bin/python3 '" + source_dir() + "/src/macro/physical/tests/link_ref.py' 11 '" + dir.string() + "'";
  ASSERT_EQ(std::system(cmd.c_str()), 0);
  std::ifstream cases(dir / "cases.txt"), expected(dir / "expected.txt");
  int64_t lag = 0;
  uint64_t block = 0, n = 0;
  int count = 0;
  while (cases >> lag >> block >> n) {
    std::vector<double> x(n), y(n);
    for (double& v : x) cases >> v;
    for (double& v : y) cases >> v;
    std::string line;
    // std::ws skips the line break left by the previous read. The line must be taken even for a
    // "none" case, or later cases would be compared with the wrong results.
    std::getline(expected >> std::ws, line);
    const auto s = link_pair_stats(lag, x, y, block);
    if (line == "none") {
      EXPECT_FALSE(s) << lag;
      continue;
    }
    ASSERT_TRUE(s) << lag;
    std::istringstream in(line);
    double w[8];
    for (double& v : w) {
      std::string t;
      in >> t;
      // Read as text and converted with stod because stream extraction into a double does not
      // accept "inf", which a perfect correlation produces.
      v = std::stod(t);
    }
    EXPECT_EQ(s->lag, lag);
    EXPECT_EQ(s->n, n);
    // Infinities must match exactly, since their difference is NaN and would fail the tolerance.
    // The tolerance is relative above 1 and absolute below: 2.5e-7 for 250, 1e-9 for 0.01.
    const auto near = [](double a, double b) {
      if (std::isinf(b)) return a == b;
      return std::fabs(a - b) <= 1e-9 * std::max(1.0, std::fabs(b));
    };
    EXPECT_TRUE(near(s->r, w[2])) << lag << " r " << s->r << " vs " << w[2];
    EXPECT_TRUE(near(s->t, w[3])) << lag;
    EXPECT_TRUE(near(s->n_eff, w[4])) << lag << " n_eff " << s->n_eff << " vs " << w[4];
    EXPECT_TRUE(near(s->t_eff, w[5])) << lag;
    EXPECT_TRUE(near(s->spearman, w[6])) << lag;
    EXPECT_TRUE(near(s->slope, w[7])) << lag;
    ++count;
  }
  // Counts only the cases with numeric results; without it, an empty case file would pass.
  EXPECT_EQ(count, 10);
  std::filesystem::remove_all(dir);
}

TEST(LinkPairStats, EdgeCases) {
  const std::vector<double> a3 = {1, 2, 3}, b4 = {1, 3, 2, 5}, c4 = {2, 1, 4, 3};
  // Three pairs are refused, while the four below are accepted.
  EXPECT_FALSE(link_pair_stats(0, a3, a3, 12));
  EXPECT_FALSE(link_pair_stats(0, std::vector<double>(10, 1.0), std::vector<double>(11, 1.0), 12));
  const auto s = link_pair_stats(3, b4, c4, 12);
  ASSERT_TRUE(s);
  // With four pairs nothing is discounted, so t_eff uses 4 - 2 = 2 degrees of freedom: r is about
  // 0.076 and t_eff about 0.107.
  EXPECT_EQ(s->n_eff, 4);
  EXPECT_NEAR(s->t_eff, s->r * std::sqrt(2 / (1 - s->r * s->r)), 1e-15);
  const std::vector<double> up = {1, 2, 3, 4, 5}, down = {5, 4, 3, 2, 1};
  const auto neg = link_pair_stats(0, up, down, 12);
  // At r = -1 the divisor 1 - r * r is zero; t must then be infinite and keep the sign of r.
  EXPECT_EQ(neg->r, -1);
  EXPECT_EQ(neg->t, -HUGE_VAL);
  EXPECT_EQ(neg->t_eff, -HUGE_VAL);
  std::vector<PanelPoint> pts = {{1, 2.5, 0, 0}, {3, 4.5, 0, 0}};
  std::vector<int64_t> days;
  std::vector<double> values;
  panel_points_unzip(pts, days, values);
  EXPECT_EQ(days, (std::vector<int64_t>{1, 3}));
  EXPECT_EQ(values, (std::vector<double>{2.5, 4.5}));
  // The output vectors still hold the previous values, so this shows they are cleared and not
  // appended to.
  panel_points_unzip({}, days, values);
  EXPECT_TRUE(days.empty() && values.empty());
}

}  // namespace
}  // namespace qx::macro
