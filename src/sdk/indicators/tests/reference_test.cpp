// Every standard indicator against an independent reference written in Python
// (indicators_ref.py beside this file): the same bars fed here and there, the
// same keys with a value and the same values to 1e-10, also when every bar is
// first handed in forming states and when the whole series is fed a second time.
#include <gtest/gtest.h>
#include <unistd.h>

#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <map>
#include <random>
#include <sstream>
#include <string>
#include <tuple>
#include <vector>

#include "bars/series.hpp"
#include "core/json.hpp"
#include "core/view.hpp"
#include "sdk/indicators/indicator.hpp"

namespace qx::sdk {
namespace {

namespace fs = std::filesystem;

// The position of a case in the list that cases() returns is its identity: it is the first member
// of Key, and the reference script gets the cases in the same order. A name may therefore repeat,
// as hma and dpo do. Both fields go onto one tab-separated line of the cases file, so neither may
// hold a tab or a line break.
struct Case {
  std::string name;
  std::string settings;
};

// Every row at its defaults, and again with short windows so that the
// warm-up ends early and more bars carry values.
std::vector<Case> cases() {
  std::vector<Case> out;
  for (const IndicatorSpec& r : indicator_catalogue()) out.push_back({std::string(r.name), "{}"});
  // Each pair is a catalogue name and its settings as JSON text. Some rows sit at the edge on
  // purpose: a period of 1, a fractional period (momentum 3.9), a fast window longer than the slow
  // one (macd 30 and 5). Ours and the reference must read such settings alike, or the case shows
  // differences.
  const char* shorter[][2] = {
      {"wma", R"({"period":5})"},
      {"dema", R"({"period":4})"},
      {"tema", R"({"period":3})"},
      {"hma", R"({"period":9})"},
      {"hma", R"({"period":1})"},
      {"vwma", R"({"period":3})"},
      {"median_avg", R"({"period":1})"},
      {"bollinger", R"({"period":5,"deviations":1.5})"},
      {"keltner", R"({"period":3,"atr_period":7,"multiplier":0.5})"},
      {"donchian", R"({"period":1})"},
      {"atr", R"({"period":1})"},
      {"stddev", R"({"period":3})"},
      {"bb_percent", R"({"period":4,"deviations":0.1})"},
      {"bb_width", R"({"period":4,"deviations":10})"},
      {"rsi", R"({"period":2})"},
      {"macd", R"({"fast":30,"slow":5,"signal":1})"},
      {"stochastic", R"({"period":3,"smooth":1})"},
      {"williams_r", R"({"period":2})"},
      {"cci", R"({"period":3})"},
      {"roc", R"({"period":1})"},
      {"momentum", R"({"period":3.9})"},
      {"trix", R"({"period":1})"},
      {"adx", R"({"period":3})"},
      {"aroon", R"({"period":4})"},
      {"mfi", R"({"period":3})"},
      {"cmf", R"({"period":2})"},
      {"force", R"({"period":1})"},
      {"kama", R"({"period":3,"fast":5,"slow":9})"},
      {"mcginley", R"({"period":3})"},
      {"zlema", R"({"period":6})"},
      {"alma", R"({"period":5,"offset":0,"sigma":0.5})"},
      {"t3", R"({"period":2,"volume_factor":1})"},
      {"envelopes", R"({"period":1,"percent":50})"},
      {"linreg", R"({"period":2})"},
      {"linreg_channel", R"({"period":5,"deviations":0.5})"},
      {"linreg_slope", R"({"period":7})"},
      {"chandelier", R"({"period":4,"multiplier":0.1})"},
      {"psar", R"({"step":0.1,"maximum":0.15})"},
      {"supertrend", R"({"period":2,"multiplier":0.5})"},
      {"anchored_vwap", R"({"anchor":1700100000.9})"},
      {"stoch_rsi", R"({"period":3,"stoch":4,"smooth_k":2,"smooth_d":1})"},
      {"ppo", R"({"fast":3,"slow":6,"signal":2})"},
      {"vortex", R"({"period":2})"},
      {"dpo", R"({"period":1})"},
      {"dpo", R"({"period":7})"},
      {"coppock", R"({"long":2,"short":5,"wma":3})"},
      {"elder", R"({"period":2})"},
      {"zscore", R"({"period":3})"},
      {"hist_vol", R"({"period":2})"},
      {"mass_index", R"({"ema":2,"sum":3})"},
      {"cmo", R"({"period":2})"},
      {"tsi", R"({"long":3,"short":2})"},
      {"vol_sma", R"({"period":2})"},
      {"vol_osc", R"({"fast":2,"slow":3})"},
      {"chaikin_osc", R"({"fast":4,"slow":2})"},
      {"eom", R"({"period":2})"},
  };
  for (auto& s : shorter) out.push_back({s[0], s[1]});
  return out;
}

// Picks the branch in make_bars. Flat has no price movement at all, ZeroVolume blanks about seven
// volumes in ten, ZeroCloses drops about one close in ten to zero, and RandomWalk blanks about one
// volume in ten.
enum class Shape { RandomWalk, Flat, ZeroVolume, ZeroCloses };

// Bars an hour apart from 2023-11-14, so the UTC day changes every 24 bars.
std::vector<bars::Bar> make_bars(Shape shape, int count, uint64_t seed) {
  // The same seed gives the same bars on each run with one standard library. The normal
  // distribution's algorithm is left to the library, so another one may give other prices; the
  // comparisons still hold because the reference is fed the generated bars and not stored results.
  std::mt19937_64 rng(seed);
  std::normal_distribution<double> step(0, 40);
  std::uniform_int_distribution<int64_t> wick(0, 60), vol(0, 900), pick(0, 9);
  std::vector<bars::Bar> out(static_cast<size_t>(count));
  int64_t price = 100000;
  for (int i = 0; i < count; ++i) {
    bars::Bar& b = out[size_t(i)];
    b.index = uint64_t(i);
    // Times are in nanoseconds and bar 0 opens at midnight UTC, so bar 24 is the first of the next
    // day. The casts come first in each product, which keeps the arithmetic in 64 bits.
    b.open_time = int64_t(1699920000) * 1000000000 + int64_t(i) * 3600 * 1000000000;
    b.end_time = b.open_time + 3599 * int64_t(1000000000);
    // Leaves before any random draw. With open, high, low and close equal, each range and each
    // change is zero, which exercises the indicators' divisions by a range or a deviation.
    if (shape == Shape::Flat) {
      b.open = b.high = b.low = b.close = 100003;
      b.volume = 500;
      continue;
    }
    // A bar opens at the previous walk price, the first at 100000. The walk lives in price and not
    // in b.close, so a close zeroed further down does not pull the following bars to zero.
    int64_t open = price;
    price += int64_t(std::llround(step(rng)));
    if (price < 10) price = 10;
    b.open = open;
    b.close = price;
    // The wicks are never negative, so high and low enclose both open and close.
    b.high = std::max(open, price) + wick(rng);
    b.low = std::min(open, price) - wick(rng);
    b.volume = vol(rng);
    // The shape is tested before pick is drawn, so shapes consume different amounts of randomness
    // and their walks part after the first bar although the seed is the same.
    if (shape == Shape::ZeroVolume) b.volume = pick(rng) < 7 ? 0 : b.volume;
    if (shape == Shape::RandomWalk && pick(rng) == 0) b.volume = 0;
    // Low is lowered together with close; otherwise the close would lie below the bar's low.
    if (shape == Shape::ZeroCloses && pick(rng) == 0) b.close = b.low = 0;
  }
  return out;
}

// The process id keeps test processes running side by side from overwriting each other's files.
// Within one process the names repeat, which works because each user removes its files before the
// next test writes them.
std::string temp_path(const std::string& name) {
  return (fs::temp_directory_path() / ("qx_sdk_" + std::to_string(getpid()) + "_" + name)).string();
}

using Key = std::tuple<size_t, uint32_t, int64_t>;  // case, output, bar number

std::map<Key, double> reference(const std::vector<bars::Bar>& bars, const std::vector<Case>& cs) {
  const char* python = "/usr/bin/python3";
  // EXPECT and not ASSERT, because gtest's fatal assertions return without a value and cannot be
  // used in a function that returns a map. The caller stops on an empty result instead.
  EXPECT_EQ(access(python, X_OK), 0) << "the indicator reference needs Debian's python3 and python3-numpy";
  std::string bars_path = temp_path("bars.csv"), cases_path = temp_path("cases.txt");
  {
    // The inner block closes the stream at its end, so the whole file is on disk before the script
    // is started.
    std::ofstream f(bars_path);
    for (const bars::Bar& b : bars)
      f << b.index << ',' << b.open_time << ',' << b.open << ',' << b.high << ',' << b.low << ',' << b.close << ','
        << b.volume << '\n';
  }
  {
    std::ofstream f(cases_path);
    for (const Case& c : cs) f << c.name << '\t' << c.settings << '\n';
  }
  const char* src = std::getenv("QX_SOURCE_DIR");
  std::string cmd = std::string(python) + " " + (src ? src : ".") + "/src/sdk/indicators/tests/indicators_ref.py " +
                    bars_path + " " + cases_path;
  std::map<Key, double> out;
  FILE* p = popen(cmd.c_str(), "r");
  EXPECT_NE(p, nullptr);
  if (!p) return out;
  char line[256];
  while (fgets(line, sizeof line, p)) {
    size_t c;
    unsigned k;
    long long key;
    char val[64];
    // The script prints case, output, bar number and value, parted by spaces. The width 63 leaves
    // room for the terminator in val. A line that does not yield all four fields is skipped.
    if (std::sscanf(line, "%zu %u %lld %63s", &c, &k, &key, val) == 4) out[{c, k, key}] = std::strtod(val, nullptr);
  }
  // A script that fails halfway has already delivered some lines; its non-zero exit status is what
  // turns that into a failure here.
  EXPECT_EQ(pclose(p), 0) << cmd;
  fs::remove(bars_path);
  fs::remove(cases_path);
  return out;
}

// Ours, for every case: each bar handed `forming` times with made-up prices
// before its real values, and the series fed `passes` times from the start, the
// points emptied before each new pass as the chart empties them.
// `earlier` gets the point each bar had before its real values were handed in.
std::map<Key, double> ours(const std::vector<bars::Bar>& bars, const std::vector<Case>& cs, int forming, int passes,
                           std::vector<std::string>* duplicates, std::map<Key, double>* earlier = nullptr) {
  std::map<Key, double> out;
  for (size_t i = 0; i < cs.size(); ++i) {
    auto settings = core::json_parse(cs[i].settings);
    auto ind = indicator_by_name(cs[i].name, *settings);
    EXPECT_TRUE(ind.has_value()) << cs[i].name << ": " << (ind ? "" : ind.error());
    // A case that cannot be built adds no points, so compare also reports the reference's points
    // for it as missing.
    if (!ind) continue;
    core::SeriesList list;
    // The indicator and its list are created once per case and live through all passes. The second
    // pass thus meets the state left by the last bar of the first one, and update must start
    // afresh when bar 0 comes round again.
    for (int pass = 0; pass < passes; ++pass) {
      for (core::OutputSeries& s : list.series) s.points.clear();
      for (const bars::Bar& b : bars) {
        for (int f = 0; f < forming; ++f) {
          bars::Bar partial = b;
          // The states differ from the final bar in both directions. For a flat bar at 100003 the
          // first has close and low at 99950 and half the volume, the second close and high at
          // 100040 and a third of it. An indicator that carried a forming high, low or volume into
          // its closed state would drift from the reference.
          partial.close = b.close + (f % 2 ? 37 : -53);
          partial.high = std::max(b.high, partial.close);
          partial.low = std::min(b.low, partial.close);
          partial.volume = b.volume / (f + 2);
          (*ind)->update(partial, list);
        }
        // Runs after the forming updates and before the real one. A point's time is the bar
        // number, so comparing it with b.index tells whether the last point belongs to this bar or
        // to an older one.
        if (earlier)
          for (const core::OutputSeries& s : list.series)
            if (!s.points.empty() && s.points.back().time == int64_t(b.index))
              (*earlier)[{i, s.id, s.points.back().time}] = s.points.back().value;
        (*ind)->update(b, list);
      }
    }
    for (const core::OutputSeries& s : list.series) {
      for (size_t j = 0; j < s.points.size(); ++j) {
        // Times must rise strictly within a series, so this catches repeated as well as
        // out-of-order points. The map below would hide a repeat, since the later value replaces
        // the earlier one under the same key.
        if (j > 0 && s.points[j].time <= s.points[j - 1].time && duplicates)
          duplicates->push_back(cs[i].name + " output " + std::to_string(s.id) + " key " +
                                std::to_string(s.points[j].time));
        out[{i, s.id, s.points[j].time}] = s.points[j].value;
      }
    }
  }
  return out;
}

// `kept`: points an earlier update of a bar wrote, which stay where the bar's
// real values give no value.
void compare(const std::vector<Case>& cs, const std::map<Key, double>& ref, const std::map<Key, double>& got,
             const char* what, const std::map<Key, double>* kept = nullptr) {
  // Counts all differences, while only the first 20 are printed; the check at the end gives the
  // total.
  size_t reported = 0;
  auto name = [&](const Key& k) {
    return cs[std::get<0>(k)].name + " " + cs[std::get<0>(k)].settings + " output " + std::to_string(std::get<1>(k)) +
           " bar " + std::to_string(std::get<2>(k));
  };
  for (const auto& [k, v] : ref) {
    auto it = got.find(k);
    if (it == got.end()) {
      if (reported++ < 20) ADD_FAILURE() << what << ": no point for " << name(k) << " (reference " << v << ")";
      continue;
    }
    // The tolerance is relative for values above 1 and absolute below: at 100000 it is 1e-5, at
    // 0.001 it is 1e-10.
    double a = it->second, scale = std::max({std::fabs(a), std::fabs(v), 1.0});
    // Written as a negated "within tolerance" so that a NaN on either side counts as a difference;
    // a plain "greater than" would let it pass.
    if (!(std::fabs(a - v) <= 1e-10 * scale) && reported++ < 20)
      ADD_FAILURE() << what << ": " << name(k) << " is " << a << ", reference " << v;
  }
  for (const auto& [k, v] : got) {
    if (ref.count(k)) continue;
    if (kept) {
      auto before = kept->find(k);
      // Exact equality is meant: a point left alone by the real update must still hold the very
      // value recorded before it.
      if (before != kept->end() && before->second == v) continue;
    }
    if (reported++ < 20) ADD_FAILURE() << what << ": extra point " << name(k) << " = " << v;
  }
  EXPECT_EQ(reported, 0u) << what << ": differences in total";
}

struct Fixture {
  const char* what;
  Shape shape;
  int count;
};

class AgainstReference : public ::testing::TestWithParam<Fixture> {};

TEST_P(AgainstReference, SameKeysAndValues) {
  const Fixture& fx = GetParam();
  std::vector<bars::Bar> bars = make_bars(fx.shape, fx.count, 20261218);
  std::vector<Case> cs = cases();
  std::map<Key, double> ref = reference(bars, cs);
  // Without reference values each of our points would be reported as extra, so the test ends here.
  ASSERT_FALSE(ref.empty());
  compare(cs, ref, ours(bars, cs, 0, 1, nullptr), "one update per bar");
  // The forming bar is recomputed from the closed state: handing each bar in
  // two earlier states first changes nothing, except that a point an earlier
  // state wrote stays where the real values give none.
  std::map<Key, double> earlier;
  // The call to ours fills earlier before compare starts, as arguments are evaluated before the
  // function is entered.
  compare(cs, ref, ours(bars, cs, 2, 1, nullptr, &earlier), "forming updates", &earlier);
  // A refeed from the first bar leaves one point per key.
  std::vector<std::string> dup;
  compare(cs, ref, ours(bars, cs, 0, 2, &dup), "refeed");
  // The message is built only when the expectation fails, so front() is not called on an empty
  // list.
  EXPECT_TRUE(dup.empty()) << dup.size() << " repeated keys, first " << dup.front();
}

INSTANTIATE_TEST_SUITE_P(Bars, AgainstReference,
                         ::testing::Values(Fixture{"random walk", Shape::RandomWalk, 700},
                                           Fixture{"flat", Shape::Flat, 160},
                                           Fixture{"zero volume", Shape::ZeroVolume, 300},
                                           Fixture{"zero closes", Shape::ZeroCloses, 300}),
                         [](const auto& info) {
                           // Test names in gtest may hold only letters, digits and underscores, so
                           // "random walk" becomes random_walk.
                           std::string s = info.param.what;
                           for (char& c : s)
                             if (c == ' ') c = '_';
                           return s;
                         });

// A second, outside reference: the indicators R's TTR package shares with the
// catalogue, on random-walk bars with volume. Where TTR seeds its averages
// otherwise (its first true range is missing; its Wilder sums start from n - 1
// values) only the second half is compared, after the start has been forgotten.
// Its parabolic SAR follows other start and reversal rules and is left out.
TEST(AgainstTtr, SharedIndicators) {
  if (std::system("Rscript -e 'suppressPackageStartupMessages(library(TTR))' >/dev/null 2>&1") != 0)
    GTEST_SKIP() << "needs Rscript with TTR (Debian package r-cran-ttr)";
  std::vector<bars::Bar> bars = make_bars(Shape::RandomWalk, 1200, 7);
  // RandomWalk bars include zero volumes; adding 1 to each leaves none.
  for (bars::Bar& b : bars) b.volume += 1;
  std::string csv = temp_path("ttr.csv");
  {
    std::ofstream f(csv);
    // The rows carry no bar number. Row order alone links the script's output to the bars, hence
    // the size check after reading.
    for (const bars::Bar& b : bars) f << b.high << ',' << b.low << ',' << b.close << ',' << b.volume << '\n';
  }
  const char* src = std::getenv("QX_SOURCE_DIR");
  std::string cmd = std::string("Rscript ") + (src ? src : ".") + "/src/sdk/indicators/tests/indicators_ttr.R " + csv;
  std::vector<std::vector<double>> ttr;  // [bar][column]
  FILE* p = popen(cmd.c_str(), "r");
  ASSERT_NE(p, nullptr);
  char line[4096];
  while (fgets(line, sizeof line, p)) {
    std::vector<double> row;
    std::istringstream ls(line);
    std::string cell;
    while (std::getline(ls, cell, ',')) {
      size_t first = cell.find_first_not_of(' ');
      cell = first == std::string::npos ? "" : cell.substr(first);
      // rfind with position 0 is a prefix test, so it also matches a last cell that still ends in
      // the line break. Missing values become NAN, the same mark used below for bars without a
      // point of ours.
      row.push_back(cell.rfind("NA", 0) == 0 || cell.rfind("NaN", 0) == 0 ? NAN : std::strtod(cell.c_str(), nullptr));
    }
    ttr.push_back(row);
  }
  ASSERT_EQ(pclose(p), 0) << cmd;
  fs::remove(csv);
  ASSERT_EQ(ttr.size(), bars.size());

  // One row per compared output, in the order of the script's columns: the n-th check reads the
  // n-th column, so a row added or moved here needs the same change there. The scale bridges
  // different units: with -100 for williams_r, a TTR value of 0.25 is expected as -25.
  struct Check {
    const char* name;
    const char* settings;
    uint32_t output;
    double scale;  // ours = scale * TTR's
    bool tail;     // compare the second half only
  } checks[] = {
      {"wma", R"({"period":10})", 0, 1, false},
      {"dema", R"({"period":10})", 0, 1, false},
      {"hma", R"({"period":16})", 0, 1, false},
      {"rsi", "{}", 0, 1, false},
      {"cci", "{}", 0, 1, false},
      {"williams_r", "{}", 0, -100, false},
      {"mfi", "{}", 0, 1, false},
      {"stochastic", "{}", 0, 100, false},
      {"stochastic", "{}", 1, 100, false},
      {"stddev", "{}", 0, 1, false},
      {"roc", R"({"period":9})", 0, 100, false},
      {"momentum", "{}", 0, 1, false},
      {"macd", "{}", 0, 1, false},
      {"macd", "{}", 1, 1, false},
      {"ppo", "{}", 0, 1, false},
      {"bollinger", "{}", 0, 1, false},
      {"bollinger", "{}", 1, 1, false},
      {"bollinger", "{}", 2, 1, false},
      {"bb_percent", "{}", 0, 1, false},
      {"donchian", "{}", 0, 1, false},
      {"donchian", "{}", 1, 1, false},
      {"donchian", "{}", 2, 1, false},
      {"cmf", "{}", 0, 1, false},
      {"cmo", "{}", 0, 1, false},
      {"trix", "{}", 0, 1, false},
      {"adx", "{}", 0, 1, true},
      {"adx", "{}", 1, 1, true},
      {"adx", "{}", 2, 1, true},
      {"ultimate", "{}", 0, 1, false},
      {"adl", "{}", 0, 1, false},
      {"vwma", "{}", 0, 1, false},
      {"atr", "{}", 0, 1, true},
      {"eom", "{}", 0, 1e-4, false},
      {"vol_sma", "{}", 0, 1, false},
  };
  int column = 0;
  for (const Check& c : checks) {
    auto ind = indicator_by_name(c.name, *core::json_parse(c.settings));
    ASSERT_TRUE(ind.has_value()) << c.name;
    core::SeriesList list;
    // Bars for which the indicator writes no point stay NAN, so the length of the warm-up is
    // compared along with the values.
    std::vector<double> ours(bars.size(), NAN);
    for (const bars::Bar& b : bars) (*ind)->update(b, list);
    for (const auto& s : list.series)
      if (s.id == c.output)
        for (const auto& pt : s.points) ours[size_t(pt.time)] = pt.value;
    int bad = 0;
    // With 1200 bars a tail check starts at bar 600.
    for (size_t i = c.tail ? bars.size() / 2 : 0; i < bars.size(); ++i) {
      double mine = ours[i], theirs = c.scale * ttr[i][size_t(column)];
      // Missing on both sides counts as equal. Missing on one side makes the difference NaN, the
      // comparison false and the bar a mismatch.
      bool same = (std::isnan(mine) && std::isnan(theirs)) ||
                  std::fabs(mine - theirs) <= 1e-9 * std::max({std::fabs(mine), std::fabs(theirs), 1.0});
      // At most three mismatches are printed per check, so one wrong indicator does not bury the
      // others.
      if (!same && ++bad <= 3)
        ADD_FAILURE() << c.name << " " << c.settings << " output " << c.output << " bar " << i << ": " << mine
                      << ", TTR " << theirs;
    }
    ++column;
  }
}

}  // namespace
}  // namespace qx::sdk
