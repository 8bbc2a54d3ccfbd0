/*
 * Tests the kernels' numeric results, their behaviour on missing values and extreme windows, and
 * the layout of their state. Small hand-worked cases run in the interpreter and are compared bit
 * for bit. Random walks then tie the interpreter to a numpy reference within a tolerance, and the
 * engine and Node to the interpreter exactly, so a wrong formula and a wrong translation fail in
 * different places. The remaining tests drive windows out of range and check the history ring and
 * the state addresses directly. NaN stands for a missing value in both inputs and results.
 */
#include <gtest/gtest.h>

#include <bit>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <limits>
#include <random>
#include <sstream>
#include <utility>

#include "script/ir/interp.hpp"
#include "script/kernels/cores.hpp"
#include "script/kernels/kernel_function.hpp"
#include "script/kernels/kernel_table.hpp"
#include "script/tests/runtime/engines.hpp"
#include "script/tests/runtime/kernel_run.hpp"

namespace qx::script {
namespace {

using test::KernelCase;
const double N = std::numeric_limits<double>::quiet_NaN();

// Compares bits, so 0.0 and -0.0 differ, which the williams_r case wanting -0.0 relies on. Two
// NaNs match whatever their payloads.
bool same(double a, double b) {
  return std::bit_cast<std::uint64_t>(a) == std::bit_cast<std::uint64_t>(b) || (a != a && b != b);
}

KernelCase make(const std::string& name, std::vector<double> numbers, std::vector<std::vector<double>> series) {
  KernelCase c{name, {}, {}, std::move(series)};
  // The bound is the window itself but at least 1, so value_when with occurrence 0 gets a bound of
  // 1.
  for (double v : numbers) c.bounds.push_back(std::uint32_t(std::max(v, 1.0)));
  // Repeats the same numbers on every bar. The count is taken from c.series because the parameter
  // has already been moved from.
  c.numbers.assign(c.series.size(), numbers);
  return c;
}
// Turns a plain list into bars with one input each: {1, 2} becomes {{1}, {2}}.
std::vector<std::vector<double>> col(std::vector<double> v) {
  std::vector<std::vector<double>> s;
  for (double x : v) s.push_back({x});
  return s;
}
std::vector<double> out1(const test::KernelRun& r) {
  std::vector<double> v;
  for (auto& o : r.outputs) v.push_back(o[0]);
  return v;
}
std::string show(const std::vector<double>& v) {
  std::string s;
  for (double x : v) s += std::to_string(x) + " ";
  return s;
}

struct Expect {
  KernelCase c;
  std::vector<double> want;  // output 1 per bar, bit for bit (NaN by class)
};

// Each row gives a kernel, its windows, its input per bar and the first output wanted on each bar.
// NaN at the start of a row is the warm-up, before the window has filled.
TEST(Kernels, ValuesAsDocumented) {
  // Missing values count differently by kernel. sma skips them: 1, 2, NaN, 3 gives (1 + 2 + 3) / 3
  // = 2 on the fourth bar. sum counts bars, so with window 2 the input 1, NaN, NaN, 3 gives 1,
  // then NaN for an all-missing window, then 3. linreg wants a window with nothing missing. The
  // sma row with 1e16 needs a compensated sum, as a plain one loses the 1 and gives 0. ema starts
  // from the mean of its first window, (2 + 4 + 6) / 3 = 4, then moves halfway to 8 and gives 6. A
  // pivot is reported only once its right-hand bars have passed, and a tie is no pivot.
  const Expect cases[] = {
      {make("sma", {3}, col({1, 2, 3, 4})), {N, N, 2, 3}},
      {make("sma", {3}, col({1, 2, N, 3, 4})), {N, N, N, 2, 3}},
      {make("sma", {3}, col({1e16, 1, -1e16})), {N, N, 1.0 / 3}},
      {make("sma", {2}, col({1, 2, 3})), {N, 1.5, 2.5}},
      {make("ema", {3}, col({2, 4, 6, 8})), {N, N, 4, 6}},
      {make("ema", {3}, col({1, N, 2, 3})), {N, N, N, 2}},
      {make("rma", {2}, col({1, 3, 5})), {N, 2, 3.5}},
      {make("wma", {3}, col({1, 2, 3})), {N, N, 14.0 / 6}},
      {make("vwma", {2}, {{1, 0}, {2, 0}, {3, N}}), {N, N, N}},
      {make("hma", {1}, col({4, N, 6})), {4, 4, 6}},
      {make("dema", {2}, col({1, 2, 3})), {N, N, 2 * 2.5 - 2.0}},
      {make("tema", {2}, col({1, 2, 3, 4})), {N, N, N, 3 * 3.5 - 3 * 3.0 + 2.5}},
      {make("rsi", {2}, col({1, 2, 3})), {N, N, 100}},
      {make("rsi", {2}, col({5, 5, 5})), {N, N, 50}},
      {make("cci", {2}, {{5, 5, 5}, {5, 5, 5}}), {N, N}},
      {make("mfi", {2}, {{1, 1, 1, 10}, {1, 1, 1, 10}, {1, 1, 1, 10}}), {N, N, 50}},
      {make("mfi", {2}, {{1, 1, 1, 10}, {2, 2, 2, 10}, {3, 3, 3, 10}}), {N, N, 100}},
      {make("williams_r", {2}, {{5, 1, 3}, {4, 2, 5}}), {N, -0.0}},
      {make("williams_r", {2}, {{5, 1, 3}, {4, 2, 1}}), {N, -100}},
      {make("williams_r", {1}, {{N, 1, 3}}), {N}},
      {make("macd", {2, 3, 2}, col({1, 2, 3, 4})), {N, N, 0.5, 0.5}},
      {make("roc", {2}, col({8, 9, 10})), {N, N, 25}},
      {make("roc", {2}, col({0, 5, 7})), {N, N, N}},
      {make("change", {1}, col({3, 5, 4})), {N, 2, -1}},
      {make("momentum", {2}, col({3, 5, 4})), {N, N, 1}},
      {make("change", {1}, col({1, 2, N, 4, 5})), {N, 1, N, N, 1}},
      {make("true_range", {}, {{10, 8, 9}, {12, 11, 11.5}}), {2, 3}},
      {make("true_range", {}, {{10, 8, N}, {12, 11, 11.5}}), {2, 1}},
      {make("atr", {2}, {{2, 0, 1}, {5, 1, 3}, {9, 3, 6}}), {N, 3, 4.5}},
      {make("variance", {3}, col({1, 2, 3})), {N, N, 2.0 / 3}},
      {make("variance", {3}, col({4, 4, 4})), {N, N, 0}},
      {make("zscore", {3}, col({4, 4, 4})), {N, N, N}},
      {make("zscore", {3}, col({1, 2, 3})), {N, N, 1 / std::sqrt(2.0 / 3)}},
      {make("bollinger", {3}, {{1, 2}, {2, 2}, {3, 2}}), {N, N, 2}},
      {make("donchian", {2}, {{5, 1}, {7, 2}, {6, 4}}), {N, 4, 4.5}},
      {make("highest", {3}, col({1, N, 5, 4})), {N, N, 5, 5}},
      {make("highest_bars", {3}, col({1, N, 5, 4})), {N, N, 0, 1}},
      {make("highest_bars", {3}, col({7, 7, 2})), {N, N, 1}},
      {make("lowest", {2}, col({N, N, N})), {N, N, N}},
      {make("sum", {2}, col({1, N, N, 3})), {N, 1, N, 3}},
      {make("cum", {}, col({N, 2, N, 3})), {0, 2, 2, 5}},
      {make("rising", {2}, col({1, 2, 3, 3})), {0, 0, 1, 0}},
      {make("falling", {1}, col({1})), {0}},
      {make("percent_rank", {4}, col({1, 2, 3, 4, 2})), {N, N, N, N, 50}},
      {make("percent_rank", {1}, col({1, N})), {N, N}},
      {make("linreg", {3}, {{1, 0}, {2, 0}, {3, 0}}), {N, N, 3}},
      {make("linreg", {3}, {{1, 1}, {2, 1}, {3, 1}}), {N, N, 2}},
      {make("linreg", {3}, {{1, 0}, {N, 0}, {3, 0}, {4, 0}, {5, 0}}), {N, N, N, N, 5}},
      {make("linreg", {1}, {{7, 0}}), {7}},
      {make("correlation", {3}, {{1, 2}, {2, 4}, {3, 6}}), {N, N, 1}},
      {make("correlation", {3}, {{1, 6}, {2, 4}, {3, 2}}), {N, N, -1}},
      {make("correlation", {3}, {{1, 5}, {2, 5}, {3, 5}}), {N, N, N}},
      {make("correlation", {2}, {{1, 1}, {2, 2}, {N, 3}, {4, 5}}), {N, 1, 1, 1}},
      {make("obv", {}, {{10, 5}, {11, 7}, {11, 3}, {9, 4}}), {0, 7, 7, 3}},
      {make("obv", {}, {{10, 1}, {N, 2}, {12, 3}}), {0, 0, 3}},
      {make("crosses_above", {}, {{1, 2}, {2, 2}, {3, 2}}), {0, 0, 1}},
      {make("crosses_below", {}, {{3, 2}, {1, 2}}), {0, 1}},
      {make("crosses", {}, {{1, 2}, {3, 2}}), {0, 1}},
      {make("crosses_above", {}, {{N, 2}, {3, 2}}), {0, 0}},
      {make("bars_since", {}, col({0, 1, 0, 0, 1, 0})), {N, 0, 1, 2, 0, 1}},
      {make("value_when", {0}, {{0, 10}, {1, 11}, {0, 12}, {1, 13}}), {N, 11, 11, 13}},
      {make("value_when", {1}, {{0, 10}, {1, 11}, {0, 12}, {1, 13}}), {N, N, N, 11}},
      {make("pivot_high", {2, 1}, col({1, 2, 5, 3, 4})), {N, N, N, 5, N}},
      {make("pivot_high", {1, 1}, col({4, 5, 5})), {N, N, N}},
      {make("pivot_low", {1, 1}, col({N, 2, 4})), {N, N, 2}},
      {make("pivot_low", {1, 1}, col({3, N, 1})), {N, N, N}},
  };
  for (const Expect& e : cases) {
    auto ir = test::run_kernel_ir(e.c);
    // A trap cuts the outputs short, so it is ruled out before the sizes are compared.
    ASSERT_FALSE(ir.trapped) << e.c.name;
    auto got = out1(ir);
    ASSERT_EQ(got.size(), e.want.size()) << e.c.name;
    for (std::size_t i = 0; i < got.size(); ++i)
      EXPECT_TRUE(same(got[i], e.want[i])) << e.c.name << " bar " << i << ": " << show(got);
  }
  // Second and third outputs.
  auto macd = test::run_kernel_ir(make("macd", {2, 3, 2}, col({1, 2, 3, 4})));
  // On the last bar the averages are 3.5 and 3, so the line is 0.5. The signal is the mean of 0.5
  // and 0.5, which leaves a histogram of 0.
  EXPECT_TRUE(same(macd.outputs[3][1], 0.5) && same(macd.outputs[3][2], 0)) << show(macd.outputs[3]);
  auto boll = test::run_kernel_ir(make("bollinger", {3}, {{1, 2}, {2, 2}, {3, 2}, {N, 3}}));
  // The variance divides by the window: for 1, 2, 3 around the mean 2 it is 2 / 3, and the
  // multiplier on these bars is 2.
  EXPECT_TRUE(same(boll.outputs[2][1], 2 + 2 * std::sqrt(2.0 / 3)) &&
              same(boll.outputs[2][2], 2 - 2 * std::sqrt(2.0 / 3)));
  EXPECT_TRUE(same(boll.outputs[3][1], 2 + 3 * std::sqrt(2.0 / 3)));  // the multiplier moves the held bands
  auto don = test::run_kernel_ir(make("donchian", {2}, {{5, 1}, {7, 2}, {6, 4}}));
  // Over the last two bars the highest high is 7 and the lowest low 2; their midpoint 4.5 is the
  // first output.
  EXPECT_TRUE(same(don.outputs[2][1], 7) && same(don.outputs[2][2], 2));
  // adx over a steady rise: minus_di 0, adx 100 from bar 4.
  auto adx = test::run_kernel_ir(make("adx", {2}, {{10, 8, 9}, {11, 9, 10}, {12, 10, 11}, {13, 11, 12}, {14, 12, 13}}));
  EXPECT_TRUE(same(adx.outputs[2][2], 0) && same(adx.outputs[3][0], 100)) << show(adx.outputs[3]);
  // supertrend's first direction follows the close against hl2.
  auto up = test::run_kernel_ir(make("supertrend", {1}, {{2, 10, 8, 9.5}}));
  // hl2 is (10 + 8) / 2 = 9 and the first bar's range is 2. A close of 9.5 is above 9, so the
  // direction is 1 and the line is the lower band, 9 - 2 * 2 = 5.
  EXPECT_TRUE(same(up.outputs[0][1], 1) && same(up.outputs[0][0], 9 - 2 * 2)) << show(up.outputs[0]);
  auto down = test::run_kernel_ir(make("supertrend", {1}, {{2, 10, 8, 8.5}}));
  // A close of 8.5 is below 9, so the direction is -1 and the line is the upper band, 13.
  EXPECT_TRUE(same(down.outputs[0][1], -1) && same(down.outputs[0][0], 9 + 2 * 2)) << show(down.outputs[0]);

  // stoch over a flat window: raw %K is NaN, %K holds and %D does not advance.
  auto st = test::run_kernel_ir(make("stoch", {2, 1, 1}, {{2, 1, 1.5}, {2, 1, 2}, {3, 3, 3}, {3, 3, 3}}));
  EXPECT_TRUE(same(st.outputs[1][0], 100) && same(st.outputs[1][1], 100)) << show(st.outputs[1]);
  // On the last bar both bars of the window sit at 3, so the range is 0 and the 100 from the bar
  // before is held.
  EXPECT_TRUE(same(st.outputs[3][0], 100) && same(st.outputs[3][1], 100)) << show(st.outputs[3]);
}

// Random walks with 5% missing values, windows from 1 to 30 and bounds above the
// window: the interpreter against the numpy reference (1e-12 relative, identical
// warm-up pattern), our engine and Node against the interpreter bit for bit.
// One column per letter of `layout`: s a price, h/l/c a bar's high, low and close
// around it, v a volume, m a multiplier, o a small offset, k a condition, x the
// price with noise (so the two cross), b a second, slower series.
std::vector<std::vector<double>> walk(std::mt19937_64& rng, std::size_t bars, const std::string& layout, bool nans) {
  std::normal_distribution<double> step(0, 1);
  std::uniform_real_distribution<double> unit(0, 1);
  std::vector<std::vector<double>> s(bars, std::vector<double>(layout.size()));
  double price = 100, other = 50;
  for (std::size_t i = 0; i < bars; ++i) {
    price += step(rng);
    // Besides its own noise, the second series closes 3% of its gap to the price on each bar (0.3
    // / 10), so the two stay related and correlation has something to measure.
    other += 0.5 * step(rng) + 0.3 * (price - 100 - (other - 50)) / 10;
    // With 200 bars this covers bars 67 to 77. Rounding to whole numbers makes equal neighbours
    // likely, which exercises ties and empty ranges. The rounded price is also where the next step
    // starts.
    if (i > bars / 3 && i < bars / 3 + 12) price = std::round(price);  // a flat stretch
    // One spread serves the whole bar, so before values are dropped the close lies between low and
    // high.
    double spread = std::fabs(step(rng));
    for (std::size_t k = 0; k < layout.size(); ++k) {
      switch (layout[k]) {
        case 's':
          s[i][k] = price;
          break;
        case 'h':
          s[i][k] = price + spread;
          break;
        case 'l':
          s[i][k] = price - spread;
          break;
        case 'c':
          s[i][k] = price + spread * (unit(rng) * 2 - 1);
          break;
        case 'v':
          // Whole volumes from 0 to 999, so a volume of zero can occur.
          s[i][k] = std::floor(unit(rng) * 1000);
          break;
        case 'm':
          // Gives 1, 1.5, 2 or 2.5.
          s[i][k] = 1 + std::floor(unit(rng) * 4) / 2;
          break;
        // Letters without a case of their own, such as o, x, k and b, all take the second series.
        default:
          s[i][k] = other;
          break;
      }
      // Drawn for each value separately, so a bar can lack its close and still have its high. With
      // nans false no number is drawn here, which also changes the walk that follows.
      if (nans && unit(rng) < 0.05) s[i][k] = N;
    }
  }
  return s;
}

struct RefJob {
  std::string name;
  std::vector<double> numbers;
  std::vector<std::vector<double>> series;
};

std::string json_number(double v) {
  // Standard JSON has no NaN, but Python's json module reads this word.
  if (v != v) return "NaN";
  std::ostringstream o;
  // 17 significant digits are enough to bring a double back exactly.
  o.precision(17);
  o << v;
  return o.str();
}

// The numpy reference for every job, in one Python process.
std::vector<std::vector<std::vector<double>>> python_reference(const std::vector<RefJob>& jobs) {
  std::ostringstream js;
  js << "[";
  for (std::size_t j = 0; j < jobs.size(); ++j) {
    js << (j ? "," : "") << "{\"name\":\"" << jobs[j].name << "\",\"numbers\":[";
    for (std::size_t i = 0; i < jobs[j].numbers.size(); ++i) js << (i ? "," : "") << json_number(jobs[j].numbers[i]);
    js << "],\"series\":[";
    for (std::size_t b = 0; b < jobs[j].series.size(); ++b) {
      js << (b ? "," : "") << "[";
      for (std::size_t k = 0; k < jobs[j].series[b].size(); ++k)
        js << (k ? "," : "") << json_number(jobs[j].series[b][k]);
      js << "]";
    }
    js << "]}";
  }
  js << "]";
  std::string in = test::temp_path("kernel_ref.json");
  // The temporary stream closes at the end of this statement, so the file is complete before the
  // command reads it.
  std::ofstream(in) << js.str();
  int st = 0;
  std::string out = test::run_command(
      "/usr/bin/python3 '" + test::source_dir() + "/src/script/tests/runtime/kernel_ref.py' < '" + in + "' 2>&1", &st);
  std::remove(in.c_str());
  EXPECT_EQ(st, 0) << "the reference needs /usr/bin/python3 with numpy (Debian package python3-numpy): " << out;
  // The reply has one line per bar with its outputs separated by spaces, and a line "end" after
  // each job. The list starts with one open job and each "end" opens another, so two jobs leave
  // three entries.
  std::vector<std::vector<std::vector<double>>> all(1);
  std::istringstream is(out);
  std::string line;
  while (std::getline(is, line)) {
    if (line == "end") {
      all.emplace_back();
      continue;
    }
    std::istringstream ls(line);
    std::vector<double> r;
    std::string tok;
    while (ls >> tok) r.push_back(tok == "nan" ? N : std::strtod(tok.c_str(), nullptr));
    all.back().push_back(r);
  }
  // Drops the empty entry opened by the last "end". If the process failed early, it pads with
  // empty jobs instead, which the caller's size check then reports.
  all.resize(jobs.size());
  return all;
}

bool close_enough(double a, double b) {
  // A NaN on one side only is a mismatch; this is what compares the warm-up patterns.
  if (a != a || b != b) return a != a && b != b;
  // The absolute term covers results near zero, where a relative limit alone would shrink to
  // nothing. Around 100 the allowed difference is about 1e-10.
  return std::fabs(a - b) <= 1e-12 * std::max(std::fabs(a), std::fabs(b)) + 1e-12;
}

TEST(Kernels, MatchReferencesOnThreeEngines) {
  struct K {
    const char* name;
    const char* layout;
    // One inner list holds the numbers of one job. {{}} therefore means one job without numbers,
    // whereas {} would mean no job at all.
    std::vector<std::vector<double>> windows;
  };
  // Layout letters follow the order of a kernel's inputs, its own series first and the implicit
  // ones last. For keltner that is the multiplier, then high, low and close.
  const K kernels[] = {
      {"sma", "s", {{1}, {3}, {14}, {30}}},
      {"ema", "s", {{1}, {2}, {14}}},
      {"rma", "s", {{1}, {14}}},
      {"wma", "s", {{1}, {3}, {20}}},
      {"vwma", "sv", {{1}, {5}, {14}}},
      {"hma", "s", {{1}, {2}, {9}, {16}}},
      {"dema", "s", {{1}, {3}, {10}}},
      {"tema", "s", {{2}, {7}}},
      {"rsi", "s", {{1}, {2}, {14}}},
      {"stoch", "hlc", {{14, 3, 3}, {1, 1, 1}, {5, 2, 4}}},
      {"cci", "hlc", {{1}, {2}, {20}}},
      {"mfi", "hlcv", {{1}, {3}, {14}}},
      {"williams_r", "hlc", {{1}, {14}}},
      {"macd", "s", {{12, 26, 9}, {2, 3, 2}, {1, 1, 1}}},
      {"roc", "s", {{1}, {9}}},
      {"momentum", "s", {{1}, {10}}},
      {"change", "s", {{1}, {3}}},
      {"true_range", "hlc", {{}}},
      {"atr", "hlc", {{1}, {14}}},
      {"stdev", "s", {{1}, {2}, {20}}},
      {"variance", "s", {{1}, {5}}},
      {"zscore", "s", {{2}, {20}}},
      {"bollinger", "sm", {{1}, {20}}},
      {"keltner", "mhlc", {{1}, {20}}},
      {"donchian", "hl", {{1}, {20}}},
      {"adx", "hlc", {{1}, {2}, {14}}},
      {"supertrend", "mhlc", {{1}, {10}}},
      {"highest", "s", {{1}, {5}}},
      {"lowest", "s", {{1}, {5}}},
      {"highest_bars", "s", {{1}, {6}}},
      {"lowest_bars", "s", {{1}, {6}}},
      {"sum", "s", {{1}, {7}}},
      {"cum", "s", {{}}},
      {"rising", "s", {{1}, {2}}},
      {"falling", "s", {{1}, {2}}},
      {"percent_rank", "s", {{1}, {10}}},
      {"linreg", "so", {{1}, {2}, {10}}},
      {"correlation", "sb", {{2}, {10}}},
      {"obv", "cv", {{}}},
      {"crosses_above", "sx", {{}}},
      {"crosses_below", "sx", {{}}},
      {"crosses", "sx", {{}}},
      {"bars_since", "k", {{}}},
      {"value_when", "ks", {{0}, {2}}},
      {"pivot_high", "h", {{1, 1}, {2, 3}}},
      {"pivot_low", "l", {{2, 1}, {1, 4}}},
  };
  // The seed is fixed and the walks are drawn in table order, so adding a row or a window changes
  // the data of every job after it.
  std::mt19937_64 rng(42);
  std::vector<RefJob> jobs;
  for (const K& k : kernels)
    for (const auto& w : k.windows) jobs.push_back({k.name, w, walk(rng, 200, k.layout, true)});
  auto refs = python_reference(jobs);
  std::string last;
  std::vector<KernelCase> node_cases;
  std::vector<std::vector<double>> node_want;
  for (std::size_t j = 0; j < jobs.size(); ++j) {
    const RefJob& job = jobs[j];
    KernelCase c = make(job.name, job.numbers, job.series);
    // A window of 3 now runs with a bound of 10. The result has to follow the window and not the
    // size of the arrays.
    for (auto& b : c.bounds) b += 7;  // arrays larger than the window
    auto ir = test::run_kernel_ir(c);
    ASSERT_FALSE(ir.trapped) << job.name;
    ASSERT_EQ(ir.outputs.size(), job.series.size()) << job.name;
    const auto& ref = refs[j];
    ASSERT_EQ(ref.size(), job.series.size()) << job.name;
    // Counts mismatches per job so that only the first five are printed.
    int bad = 0;
    for (std::size_t b = 0; b < job.series.size(); ++b) {
      ASSERT_EQ(ref[b].size(), ir.outputs[b].size()) << job.name;
      for (std::size_t o = 0; o < ref[b].size(); ++o)
        if (!close_enough(ir.outputs[b][o], ref[b][o]) && ++bad <= 5)
          ADD_FAILURE() << job.name << "(" << (job.numbers.empty() ? 0 : job.numbers[0]) << ") bar " << b << " output "
                        << o << ": " << ir.outputs[b][o] << " reference " << ref[b][o];
    }
    // The engine runs the same module as the interpreter, so its results must match in every bit,
    // without a tolerance.
    auto eng = test::run_kernel_engine(c);
    ASSERT_EQ(eng.outputs.size(), ir.outputs.size()) << job.name;
    for (std::size_t b = 0; b < job.series.size(); ++b)
      for (std::size_t o = 0; o < ir.outputs[b].size(); ++o)
        ASSERT_TRUE(same(eng.outputs[b][o], ir.outputs[b][o])) << job.name << " engine bar " << b;
    // Both runs started from the same memory image, so a write outside the state by just one of
    // them shows here.
    EXPECT_EQ(eng.outside, ir.outside) << job.name;
    // exchange returns the previous job's name, so only the first job of each kernel goes on: sma
    // runs in Node with window 1 but not with 3, 14 or 30. This needs the jobs of a kernel to be
    // adjacent, and it keeps the function names in the shared module distinct.
    if (std::exchange(last, job.name) == job.name) continue;  // Node once per kernel, all in one module
    node_cases.push_back(c);
    node_want.push_back({});
    for (auto& o : ir.outputs) node_want.back().push_back(o[0]);
  }
  // Node returns text, so the interpreter's values are turned into the same text below and
  // compared as strings.
  auto node = test::run_kernels_node(node_cases);
  ASSERT_EQ(node.size(), node_cases.size());
  for (std::size_t i = 0; i < node.size(); ++i) {
    ASSERT_EQ(node[i].size(), node_want[i].size()) << node_cases[i].name;
    for (std::size_t b = 0; b < node[i].size(); ++b)
      ASSERT_EQ(node[i][b], test::value_text(ValType::F64, std::bit_cast<std::uint64_t>(node_want[i][b])))
          << node_cases[i].name << " node bar " << b;
  }
}

// Windows driven below 1, to NaN and past the bound at run time: the call clamps
// them, nothing traps and nothing outside the call's state changes.
TEST(Kernels, WindowsOutOfRangeStayInTheirRegion) {
  std::mt19937_64 rng(5);
  for (const KernelSpec& spec : kernel_table()) {
    std::size_t numbers = 0, series = spec.implicit.size();
    // Conditions count as series here, because the driver passes them per bar like any other
    // input.
    for (const KernelParam& p : spec.params) (p.kind == KernelParamKind::number ? numbers : series)++;
    KernelCase c{std::string(spec.name),
                 std::vector<std::uint32_t>(numbers, 4),
                 {},
                 walk(rng, 60, std::string(series, 's'), true)};
    // The bound is 4, so 14 and 1e300 lie above it and -1, 0 and -1e300 below the usual minimum.
    // The window changes from bar to bar while the state is kept, so a kernel meets rings filled
    // under another window.
    const double drive[] = {-1, 0, N, 14, 1e300, -1e300, 3, 2.5, 4, 5};
    for (std::size_t b = 0; b < c.series.size(); ++b) c.numbers.push_back(std::vector<double>(numbers, drive[b % 10]));
    auto ir = test::run_kernel_ir(c);
    EXPECT_FALSE(ir.trapped) << spec.name;
    auto eng = test::run_kernel_engine(c);
    EXPECT_FALSE(eng.trapped) << spec.name;
    // Memory outside the state regions is what the harness put there.
    KernelCase untouched = c;
    untouched.series.clear();
    untouched.numbers.clear();
    EXPECT_EQ(ir.outside, test::run_kernel_ir(untouched).outside) << spec.name;
    EXPECT_EQ(eng.outside, ir.outside) << spec.name;
  }
}

// The history ring alone: a function (cells base, array base, x, w) pushes x and
// leaves head, count, full and the three newest values at 0x100.
TEST(Kernels, HistoryRing) {
  IrFunction f = new_ir_function("ring", {ValType::I32, ValType::I32, ValType::F64, ValType::F64}, ValType::none);
  // Stands in for the real context and hands out tagged addresses: cells lie 8 bytes apart in
  // region 0, and arrays get regions numbered from 1.
  struct Rec final : KernelCtx {
    IrFunction* f;
    std::uint32_t cells = 0, arrays = 0, labels = 0;
    std::uint32_t state_slot(CellInit) override { return kTagBit + 8 * cells++; }
    std::uint32_t state_array(std::uint32_t) override { return kTagBit + (++arrays << kTagRegionShift); }
    std::uint32_t new_local(ValType t) override { return ir_add_local(*f, t); }
    std::uint32_t new_label() override { return ++labels; }
  } rec;
  rec.f = &f;
  KernelBuilder kb{f.body, rec};
  // The window is parameter 3, known only at run time, while the capacity 3 is fixed when the code
  // is built.
  kern::HistoryRing r = kern::ring_create(kb, ir_get(3), 3);
  ir_append(f.body, kern::ring_push(r, ir_get(2)));
  // The flag is an integer and is converted to a double, so that all four results can be read back
  // as one block of doubles.
  f.body.push_back(ir_store(ValType::F64, ir_i(0), 0x100, ir_un(IrUnOp::FFromIU, kern::ring_full(r))));
  for (int k = 0; k < 3; ++k)
    f.body.push_back(ir_store(ValType::F64, ir_i(0), 0x108 + 8 * k, kern::ring_back(r, ir_i(k))));
  // Region 0, the cells, is based on parameter 0, and region 1, the array, on parameter 1. The
  // calls below pass 0x200 and 0x300 for them.
  const std::uint32_t regions[] = {0, 1};
  rebase_state_addresses(f.body, regions);
  IrModule m;
  add_function(m, std::move(f));
  auto run = [&](double w, std::vector<double> xs) {
    // Each run has its own machine, so nothing is left over from the run before, while the pushes
    // within a run share their state.
    IrMachine mc = ir_machine_for(m);
    for (double x : xs) {
      IrValue args[] = {IrValue::i32(0x200), IrValue::i32(0x300), IrValue::f64(x), IrValue::f64(w)};
      EXPECT_TRUE(interp_call(mc, m, 0, args).has_value());
    }
    std::vector<double> v(6);
    // The head is an I32 in the first cell, so 4 bytes are read. The count follows in the next
    // 8-byte cell as a double.
    std::int32_t head;
    std::memcpy(&head, mc.memory.data() + 0x200, 4);
    std::memcpy(&v[0], mc.memory.data() + 0x208, 8);   // count
    std::memcpy(&v[1], mc.memory.data() + 0x100, 32);  // full, back 0..2
    v[5] = head;
    return v;
  };
  auto v = run(3, {1, 2, 3, 4});
  // The ring has one slot more than its bound, so the fourth push brings the head round to 0,
  // while the count stops at the window, 3.
  EXPECT_EQ(v, (std::vector<double>{3, 1, 4, 3, 2, 0}));  // count, full, 4 3 2, head 0
  // With a window of 0 the value just pushed must still be readable.
  auto z = run(0, {5, 6});
  EXPECT_EQ(z[0], 0);  // the count stays 0
  EXPECT_EQ(z[1], 1);  // full: 0 >= 0
  EXPECT_EQ(z[2], 6);  // back 0 is the last value pushed
}

TEST(Kernels, StateLayoutAndAddresses) {
  for (const KernelSpec& spec : kernel_table()) EXPECT_NE(kernel_emitter(spec), nullptr) << spec.name;
  // sma: sum, compensation, value, then the ring's head (I32) and count; one array of B + 1.
  const std::uint32_t b20[] = {20};
  KernelLayout sma = kernel_layout(*kernel_lookup("sma"), b20);
  ASSERT_EQ(sma.cells.size(), 5u);
  EXPECT_EQ(sma.cells[0].type, ValType::F64);
  // The held value starts as NaN, which is what a bar returns before the window has filled.
  EXPECT_TRUE(std::isnan(sma.cells[2].f));
  EXPECT_EQ(sma.cells[3].type, ValType::I32);
  EXPECT_EQ(sma.arrays, std::vector<std::uint32_t>{21});
  // hma: three WMA sets sized from the half, full and root bounds.
  KernelLayout hma = kernel_layout(*kernel_lookup("hma"), b20);
  // For a bound of 20 the half is 10 and the root, rounded down, 4. Each array has one element
  // more: 11, 21 and 5.
  EXPECT_EQ(hma.arrays, (std::vector<std::uint32_t>{11, 21, 5}));
  const std::uint32_t st[] = {14, 3, 5};
  // Two arrays follow the first window of 14, then one each for 3 and 5, again with one element
  // more.
  EXPECT_EQ(kernel_layout(*kernel_lookup("stoch"), st).arrays, (std::vector<std::uint32_t>{15, 15, 4, 6}));
  // The same kernel function serves every bound.
  IrFunction f = kernel_function(*kernel_lookup("stoch"));
  EXPECT_EQ(f.name, "k_stoch");
  // Five region bases (the cells and four arrays), three numbers and three series.
  EXPECT_EQ(f.params.size(), 5u + 3u + 3u);
  EXPECT_EQ(f.result, ValType::F64);

  // Tagged addresses as handed out.
  IrFunction g = new_ir_function("g", {}, ValType::F64);
  std::vector<IrInst> code;
  struct Rec final : KernelCtx {
    IrFunction* f;
    std::vector<std::uint32_t> handed;
    std::uint32_t cells = 0, arrays = 0, labels = 0;
    // emplace_back returns a reference to the new element, so the address is recorded and handed
    // out in one step.
    std::uint32_t state_slot(CellInit) override { return handed.emplace_back(kTagBit + 8 * cells++); }
    std::uint32_t state_array(std::uint32_t) override {
      return handed.emplace_back(kTagBit + (++arrays << kTagRegionShift));
    }
    std::uint32_t new_local(ValType t) override { return ir_add_local(*f, t); }
    std::uint32_t new_label() override { return ++labels; }
  } rec;
  rec.f = &g;
  KernelBuilder kb{code, rec};
  kern::ring_create(kb, ir_f(3), 3);
  kern::ring_create(kb, ir_f(3), 3);
  // Each ring asks for its array first, then for its head and count. Arrays open new regions,
  // 0x41000000 and 0x42000000, while the second ring's cells go on in region 0 at offset 0x10.
  // Asking in another order would move the state.
  EXPECT_EQ(rec.handed,
            (std::vector<std::uint32_t>{0x41000000, 0x40000000, 0x40000008, 0x42000000, 0x40000010, 0x40000018}));
}

}  // namespace
}  // namespace qx::script
