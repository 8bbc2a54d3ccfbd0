// The standard indicators against R's TTR package on clean bars: the values a
// trader compares with, and the same warm-up.
#include <gtest/gtest.h>

#include <array>
#include <cmath>
#include <fstream>
#include <random>
#include <sstream>

#include "script/tests/runtime/engines.hpp"
#include "script/tests/runtime/kernel_run.hpp"

namespace qx::script {
namespace {

// The same random bars go to an R script as CSV and to the kernels as series inputs. R's output is
// read as one row per bar and one column per indicator, then each listed kernel output is compared
// with its column, bar by bar.
TEST(KernelsAgainstTtr, StandardIndicators) {
  // The fixed seed makes a failure repeatable with the same bars.
  std::mt19937_64 rng(8);
  std::normal_distribution<double> step(0, 1);
  std::uniform_real_distribution<double> unit(0, 1);
  const int bars = 200;
  std::vector<std::array<double, 4>> hlcv(bars);
  double p = 100;
  std::string csv_path = test::temp_path("ttr_bars.csv");
  {
    // The inner scope closes the file, and so flushes it, before R opens it.
    std::ofstream csv(csv_path);
    // 17 significant digits carry a double through text unchanged, so both sides compute from
    // identical inputs.
    csv.precision(17);
    for (auto& b : hlcv) {
      p += step(rng);
      // The half-range is at least 0.01, so no bar is flat and indicators that divide by high
      // minus low have a nonzero divisor. The close stays between the two, and the volume is at
      // least 1.
      double s = std::fabs(step(rng)) + 0.01;
      b = {p + s, p - s, p + s * (unit(rng) * 2 - 1), std::floor(unit(rng) * 1000) + 1};
      csv << b[0] << "," << b[1] << "," << b[2] << "," << b[3] << "\n";
    }
  }
  int st = 0;
  // Error output is merged in so that the assertion below can show R's own message.
  std::string out = test::run_command(
      "Rscript '" + test::source_dir() + "/src/script/tests/runtime/ttr_ref.R' '" + csv_path + "' 2>&1", &st);
  std::remove(csv_path.c_str());
  ASSERT_EQ(st, 0) << "the reference needs Rscript with TTR (Debian package r-cran-ttr): " << out.substr(0, 500);
  std::vector<std::vector<double>> ttr;  // [bar][column]
  std::istringstream is(out);
  std::string line;
  while (std::getline(is, line)) {
    std::vector<double> row;
    std::istringstream ls(line);
    std::string cell;
    while (std::getline(ls, cell, ',')) {
      auto first = cell.find_first_not_of(' ');
      cell = first == std::string::npos ? "" : cell.substr(first);
      // R's missing values become NaN, the form the comparison expects for warm-up bars.
      row.push_back(cell == "NA" || cell == "NaN" ? NAN : std::strtod(cell.c_str(), nullptr));
    }
    ttr.push_back(row);
  }
  ASSERT_EQ(ttr.size(), std::size_t(bars));

  struct Check {
    const char* kernel;
    std::vector<double> numbers;
    std::string series;  // letters h l c v into each bar's series inputs; 'm' the constant 2
    std::size_t output;
    int column;
    // Converts units and sign: with -100, a TTR value of 0.2 must appear here as -20.
    double scale;  // ours = scale * TTR's
  };
  const Check checks[] = {
      {"sma", {14}, "c", 0, 0, 1},
      {"ema", {14}, "c", 0, 1, 1},
      {"wma", {10}, "c", 0, 2, 1},
      {"rsi", {14}, "c", 0, 3, 1},
      {"cci", {20}, "hlc", 0, 4, 1},
      {"williams_r", {14}, "hlc", 0, 5, -100},
      {"mfi", {14}, "hlcv", 0, 6, 1},
      {"stoch", {14, 3, 3}, "hlc", 0, 7, 100},
      {"stoch", {14, 3, 3}, "hlc", 1, 8, 100},
      {"stdev", {20}, "c", 0, 9, 1},
      {"roc", {9}, "c", 0, 10, 100},
      {"momentum", {10}, "c", 0, 11, 1},
      {"dema", {10}, "c", 0, 12, 1},
      {"hma", {16}, "c", 0, 13, 1},
      {"macd", {12, 26, 9}, "c", 0, 14, 1},
      {"macd", {12, 26, 9}, "c", 1, 15, 1},
      {"bollinger", {20}, "cm", 0, 16, 1},
      {"bollinger", {20}, "cm", 1, 17, 1},
      {"donchian", {20}, "hl", 1, 18, 1},
      {"donchian", {20}, "hl", 2, 19, 1},
      {"correlation", {10}, "ch", 0, 20, 1},
  };
  for (const Check& c : checks) {
    test::KernelCase kc{c.kernel, {}, {}, {}};
    // The parameters are passed twice: as whole-number bounds here, and as numeric inputs on each
    // bar below.
    for (double n : c.numbers) kc.bounds.push_back(std::uint32_t(n));
    for (const auto& b : hlcv) {
      std::vector<double> s;
      for (char ch : c.series)
        s.push_back(ch == 'h' ? b[0] : ch == 'l' ? b[1] : ch == 'c' ? b[2] : ch == 'v' ? b[3] : 2.0);
      kc.series.push_back(s);
      kc.numbers.push_back(c.numbers);
    }
    auto run = test::run_kernel_ir(kc);
    ASSERT_EQ(run.outputs.size(), std::size_t(bars)) << c.kernel;
    int bad = 0;
    for (int i = 0; i < bars; ++i) {
      double ours = run.outputs[i][c.output], theirs = c.scale * ttr[i][c.column];
      // Only NaN differs from itself, so the first test accepts a bar where neither side has a
      // value. If just one side is NaN, both tests fail, which is how a different warm-up length
      // shows up. The tolerance is relative, about 1e-8 at a value of 100, with a small absolute
      // part for values near zero.
      bool same = (ours != ours && theirs != theirs) ||
                  std::fabs(ours - theirs) <= 1e-10 * std::max(std::fabs(ours), std::fabs(theirs)) + 1e-12;
      // Only the first three mismatches of each check are reported, so one wrong kernel does not
      // flood the log.
      if (!same && ++bad <= 3)
        ADD_FAILURE() << c.kernel << " output " << c.output << " bar " << i << ": " << ours << ", TTR " << theirs;
    }
  }
}

}  // namespace
}  // namespace qx::script
