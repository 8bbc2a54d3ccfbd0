// The catalogue, the factory's checks and labels, the registry, the building
// blocks and the state constructors, and the worked examples of each family.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <string>
#include <vector>

#include "bars/series.hpp"
#include "core/instrument.hpp"
#include "core/json.hpp"
#include "core/view.hpp"
#include "sdk/indicators/states.hpp"

namespace qx::sdk {
namespace {

using ind::kNaN;

core::JsonValue json(const char* text) {
  auto v = core::json_parse(text);
  EXPECT_TRUE(v.has_value()) << text;
  return v ? *v : core::JsonValue{};
}

struct Hlcv {
  int64_t high, low, close, volume = 0;
};

bars::Bar bar(uint64_t i, Hlcv b, int64_t start = 0) {
  bars::Bar x;
  x.index = i;
  x.open_time = start;
  x.open = b.close;
  x.high = b.high;
  x.low = b.low;
  x.close = b.close;
  x.volume = b.volume;
  return x;
}

// Feeds the bars in order and answers the points of output `k` as (key, value).
std::vector<std::pair<int64_t, double>> run(const char* name, const char* settings, const std::vector<Hlcv>& bars,
                                            uint32_t k = 0) {
  auto ind = indicator_by_name(name, json(settings));
  EXPECT_TRUE(ind.has_value()) << name;
  core::SeriesList list;
  for (size_t i = 0; i < bars.size(); ++i) (*ind)->update(bar(i, bars[i]), list);
  std::vector<std::pair<int64_t, double>> out;
  for (const auto& s : list.series)
    if (s.id == k)
      for (const auto& p : s.points) out.push_back({p.time, p.value});
  return out;
}

std::vector<Hlcv> closes(std::initializer_list<int64_t> cs) {
  std::vector<Hlcv> out;
  for (int64_t c : cs) out.push_back({c, c, c, 0});
  return out;
}

TEST(Catalogue, RowsInOrder) {
  auto rows = indicator_catalogue();
  ASSERT_EQ(rows.size(), 65u);
  const char* names[] = {"wma",
                         "dema",
                         "tema",
                         "hma",
                         "vwma",
                         "median_avg",
                         "vwap",
                         "bollinger",
                         "keltner",
                         "donchian",
                         "atr",
                         "stddev",
                         "bb_percent",
                         "bb_width",
                         "rsi",
                         "macd",
                         "stochastic",
                         "williams_r",
                         "cci",
                         "roc",
                         "momentum",
                         "trix",
                         "awesome",
                         "adx",
                         "aroon",
                         "obv",
                         "mfi",
                         "cmf",
                         "adl",
                         "force",
                         "kama",
                         "mcginley",
                         "zlema",
                         "alma",
                         "t3",
                         "envelopes",
                         "linreg",
                         "linreg_channel",
                         "linreg_slope",
                         "chandelier",
                         "ichimoku_lines",
                         "ichimoku_cloud",
                         "psar",
                         "supertrend",
                         "pivots_classic",
                         "pivots_fib",
                         "session_vwap",
                         "anchored_vwap",
                         "stoch_rsi",
                         "ppo",
                         "ultimate",
                         "vortex",
                         "dpo",
                         "coppock",
                         "kst",
                         "elder",
                         "zscore",
                         "hist_vol",
                         "mass_index",
                         "cmo",
                         "tsi",
                         "vol_sma",
                         "vol_osc",
                         "chaikin_osc",
                         "eom"};
  size_t without = 0;
  for (size_t i = 0; i < rows.size(); ++i) {
    EXPECT_EQ(rows[i].name, names[i]);
    EXPECT_GE(rows[i].outputs.size(), 1u);
    EXPECT_LE(rows[i].outputs.size(), 3u);
    EXPECT_LE(rows[i].params.size(), 4u);
    without += rows[i].params.empty();
    for (const IndicatorParam& p : rows[i].params) EXPECT_LE(p.min, p.def) << rows[i].name << " " << p.key;
  }
  EXPECT_EQ(without, 11u);
  EXPECT_EQ(indicator_spec("stoch_rsi")->params.size(), 4u);
  EXPECT_EQ(indicator_spec("donchian")->outputs[2].label, "Middle");
  EXPECT_EQ(indicator_spec("RSI"), nullptr);
}

TEST(Factory, RefusesWithTheRule) {
  struct Row {
    const char* name;
    const char* settings;
    const char* error;
  } rows[] = {
      {"RSI", "{}", "no indicator RSI"},
      {"rsi ", "{}", "no indicator rsi "},
      {"sma", "{}", "no indicator sma"},
      {"ema", "{}", "no indicator ema"},
      {"cum_delta", "{}", "no indicator cum_delta"},
      {"rsi", R"({"period":501})", "period must be between 1 and 500"},
      {"rsi", R"({"period":0.5})", "period must be between 1 and 500"},
      {"rsi", R"({"period":"14"})", "period must be a number"},
      {"rsi", R"({"period":null})", "period must be a number"},
      {"rsi", R"({"period":true})", "period must be a number"},
      {"bollinger", R"({"deviations":0,"period":"x"})", "period must be a number"},
      {"bollinger", R"({"deviations":0.05})", "deviations must be between 0.1 and 10"},
      {"kama", R"({"slow":1})", "slow must be between 2 and 500"},
      {"t3", R"({"period":201})", "period must be between 1 and 200"},
      {"psar", R"({"step":0})", "step must be between 0.001 and 0.5"},
      {"anchored_vwap", R"({"anchor":-1})", "anchor must be between 0 and 4000000000"},
      {"hist_vol", R"({"period":1})", "period must be between 2 and 500"},
      {"alma", R"({"sigma":[6]})", "sigma must be a number"},
  };
  for (const Row& r : rows) {
    auto got = indicator_by_name(r.name, json(r.settings));
    ASSERT_FALSE(got.has_value()) << r.name << " " << r.settings;
    EXPECT_EQ(got.error(), r.error) << r.name << " " << r.settings;
  }
}

TEST(Factory, LabelsShowTheGivenValues) {
  struct Row {
    const char* name;
    const char* settings;
    const char* label;
  } rows[] = {
      {"wma", "{}", "Weighted moving average 20"},
      {"vwap", "{}", "VWAP"},
      {"bollinger", "{}", "Bollinger bands 20,2"},
      {"keltner", "{}", "Keltner channel 20,10,2"},
      {"alma", "{}", "Arnaud Legoux average 9,0.85,6"},
      {"pivots_fib", "{}", "Fibonacci"},
      {"pivots_classic", "{}", "classic"},
      {"stoch_rsi", "{}", "Stochastic RSI 14,14,3,3"},
      {"rsi", "{}", "RSI 14"},
      {"macd", "{}", "MACD 12,26,9"},
      {"adx", "{}", "ADX 14"},
      {"psar", "{}", "Parabolic SAR 0.02,0.2"},
      {"anchored_vwap", "{}", "Anchored VWAP with band 0"},
      {"kst", "{}", "Know sure thing"},
      {"bb_percent", "{}", "Bollinger %B 20,2"},
      {"rsi", R"({"period":14.0})", "RSI 14"},
      {"rsi", R"({"period":14.7})", "RSI 14.7"},
      {"rsi", R"({"period":500})", "RSI 500"},
      {"rsi", "null", "RSI 14"},
      {"rsi", "[1,2]", "RSI 14"},
      {"rsi", R"({"length":3})", "RSI 14"},
      {"rsi", R"({"period":7,"period":9})", "RSI 7"},
      {"bollinger", R"({"deviations":0.1})", "Bollinger bands 20,0.1"},
      {"bollinger", R"({"deviations":10})", "Bollinger bands 20,10"},
      {"anchored_vwap", R"({"anchor":4000000000})", "Anchored VWAP with band 4000000000"},
  };
  for (const Row& r : rows) {
    auto got = indicator_by_name(r.name, json(r.settings));
    ASSERT_TRUE(got.has_value()) << r.name << " " << r.settings << ": " << got.error();
    EXPECT_EQ((*got)->label(), r.label) << r.settings;
  }
}

TEST(Factory, FractionalCountsComputeTruncated) {
  std::vector<Hlcv> bars;
  for (int i = 0; i < 60; ++i) bars.push_back({100 + i % 7 * 3, 95 - i % 5, 97 + (i * 13) % 11, 10});
  EXPECT_EQ(run("rsi", R"({"period":14.7})", bars), run("rsi", R"({"period":14})", bars));
  EXPECT_EQ(run("rsi", R"({"period":14.7})", bars).front().first, 14);  // the 15th bar
}

TEST(Factory, DefaultOperationsChangeNothing) {
  auto ind = std::move(*indicator_by_name("rsi", json("{}")));
  core::Instrument inst;
  ind->set_instrument(inst);
  ind->begin_feed(42);
  EXPECT_FALSE(ind->needs_refeed());
  EXPECT_FALSE(ind->extra_value().has_value());
}

TEST(Registry, ReplacesInPlaceAndListsTheCatalogue) {
  IndicatorRegistry reg;
  auto a = catalogue_factory("rsi"), b = catalogue_factory("macd");
  indicator_registry_insert(reg, "sma", a);
  indicator_registry_add_catalogue(reg);
  indicator_registry_insert(reg, "sma", b);
  auto names = reg.names();
  ASSERT_EQ(names.size(), 66u);
  EXPECT_EQ(names[0], "sma");
  EXPECT_EQ(names[1], "wma");
  EXPECT_EQ(names[65], "eom");
  EXPECT_EQ(reg.find("sma"), b);
  EXPECT_EQ(reg.find("RSI"), nullptr);
  auto built = reg.find("rsi")->build(json(R"({"period":9})"));
  ASSERT_TRUE(built.has_value());
  EXPECT_EQ((*built)->label(), "RSI 9");
  EXPECT_EQ(reg.find("rsi")->build(json(R"({"period":0})")).error(), "period must be between 1 and 500");
}

TEST(AverageSettings, ReadsPeriodAndSource) {
  struct Row {
    const char* text;
    uint64_t period;
    AverageSource source;
    const char* error;
  } rows[] = {
      {"{}", 20, AverageSource::Close, nullptr},
      {"7", 20, AverageSource::Close, nullptr},
      {R"({"period":14.0,"source":"hlc3"})", 14, AverageSource::Typical, nullptr},
      {R"({"source":"hl2"})", 20, AverageSource::Median, nullptr},
      {R"({"source":"median","period":10000})", 10000, AverageSource::Median, nullptr},
      {R"({"period":0})", 0, {}, "period must be an integer in 1..=10000"},
      {R"({"period":10001})", 0, {}, "period must be an integer in 1..=10000"},
      {R"({"period":14.5})", 0, {}, "period must be an integer in 1..=10000"},
      {R"({"period":0,"source":"open"})", 0, {}, "period must be an integer in 1..=10000"},
      {R"({"source":"open"})", 0, {}, R"(source must be "close", "median" or "typical")"},
      {R"({"source":3})", 0, {}, R"(source must be "close", "median" or "typical")"},
  };
  for (const Row& r : rows) {
    auto got = read_average_settings(json(r.text));
    if (r.error) {
      ASSERT_FALSE(got.has_value()) << r.text;
      EXPECT_EQ(got.error(), r.error);
    } else {
      ASSERT_TRUE(got.has_value()) << r.text;
      EXPECT_EQ(got->period, r.period);
      EXPECT_EQ(got->source, r.source);
    }
  }
}

std::vector<double> feed(auto&& calc, std::initializer_list<double> xs) {
  std::vector<double> out;
  for (double x : xs) out.push_back(calc(x));
  return out;
}

TEST(Blocks, AveragesAndWindows) {
  ind::SeededEma e(3);
  auto es = feed([&](double x) { return e.step(x); }, {10, 20, 30, 40});
  EXPECT_TRUE(std::isnan(es[0]) && std::isnan(es[1]));
  EXPECT_EQ(es[2], 20);
  EXPECT_EQ(es[3], 30);
  ind::WilderAverage w(3);
  auto ws = feed([&](double x) { return w.step(x); }, {3, 6, 9, 12});
  EXPECT_TRUE(std::isnan(ws[1]));
  EXPECT_EQ(ws[2], 6);
  EXPECT_EQ(ws[3], 8);
  ind::RollingWindow r(3);
  auto wm = feed([&](double x) { return ind::window_wma(r, x); }, {1, 2, 3});
  EXPECT_DOUBLE_EQ(wm[2], 14.0 / 6);
  ind::RollingWindow m(2);
  auto ms = feed([&](double x) { return ind::window_mean(m, x); }, {4, kNaN, 6, 8});
  EXPECT_TRUE(std::isnan(ms[1]));
  EXPECT_EQ(ms[2], 5);
  EXPECT_EQ(ms[3], 7);
  ind::RollingWindow s(8);
  for (double x : {2, 4, 4, 4, 5, 5, 7, 9}) s.push(x);
  EXPECT_EQ(ind::window_stddev(s), 2);
  EXPECT_TRUE(std::isnan(ind::window_stddev(ind::RollingWindow(3))));
  EXPECT_EQ(ind::true_range(95, 90, 100.0), 10);
  EXPECT_EQ(ind::true_range(95, 90, std::nullopt), 5);
}

std::vector<double> held(const ind::RollingWindow& w) {
  std::vector<double> out;
  w.each([&](double v) { out.push_back(v); });
  for (size_t i = 0; i < w.size(); ++i) EXPECT_EQ(w[i], out[i]);
  return out;
}

// Assigning one window to another leaves the values the source holds, however
// the two are related: copies one push apart either way, equal copies, two
// pushes apart, copies that went separate ways from one window, unrelated
// windows, other lengths, and windows moved from.
TEST(Blocks, WindowAssignmentHoldsTheSourceValues) {
  using ind::RollingWindow;
  auto pushed = [](RollingWindow w, std::initializer_list<double> xs) {
    for (double x : xs) w.push(x);
    return w;
  };
  RollingWindow base = pushed(RollingWindow(3), {1, 2, 3, 4});
  struct Case {
    const char* what;
    RollingWindow into, from;
  } cases[] = {
      {"one push behind", base, pushed(base, {5})},
      {"one push ahead", pushed(base, {5}), base},
      {"equal", base, base},
      {"two pushes behind", base, pushed(base, {5, 6})},
      {"two pushes ahead", pushed(base, {5, 6}), base},
      {"separate ways", pushed(base, {7}), pushed(base, {8})},
      {"separate ways, one push more", pushed(base, {7}), pushed(base, {8, 9})},
      {"not full, one push behind", RollingWindow(3), pushed(RollingWindow(3), {-0.0})},
      {"unrelated", pushed(RollingWindow(3), {1, 2, 3, 4}), base},
      {"another length", pushed(RollingWindow(5), {9, 9}), pushed(base, {5})},
      {"a window moved from", RollingWindow(3), pushed(base, {5})},
  };
  for (Case& c : cases) {
    SCOPED_TRACE(c.what);
    if (std::string_view(c.what) == "a window moved from") RollingWindow taken = std::move(c.into);
    std::vector<double> want = held(c.from);
    c.into = c.from;
    EXPECT_EQ(held(c.into), want);
    EXPECT_EQ(c.into.period(), c.from.period());
    // Both go on as one window: the same push gives the same values.
    c.into.push(10);
    c.from.push(10);
    EXPECT_EQ(held(c.into), held(c.from));
    // Back and forth: the copy one push ahead is taken back to the source.
    RollingWindow ahead = c.into;
    ahead.push(11);
    c.into = ahead;
    c.into = c.from;
    EXPECT_EQ(held(c.into), held(c.from));
  }
  // A chain of closed and running copies as the indicators use them, against
  // the plain last three values.
  RollingWindow closed(3), running(3);
  std::vector<double> all;
  for (int bar = 0; bar < 12; ++bar) {
    for (int update = 0; update < bar % 3 + 1; ++update) {
      running = closed;
      running.push(bar * 10 + update);
    }
    all.push_back(bar * 10 + bar % 3);
    closed = running;
    std::vector<double> last(all.size() > 3 ? all.end() - 3 : all.begin(), all.end());
    EXPECT_EQ(held(closed), last) << "bar " << bar;
  }
}

TEST(States, ConstructorsApplyTheirBounds) {
  auto sma = ind::sma_state_new(0, AverageSource::Close);
  EXPECT_EQ(sma.label, "SMA 1");
  EXPECT_EQ(sma.window.size(), 1u);
  auto dpo = ind::dpo_state_new(20);
  EXPECT_EQ(dpo.lagged.period(), 12u);
  EXPECT_EQ(dpo.avg.period(), 20u);
  auto dpo0 = ind::dpo_state_new(0);
  EXPECT_EQ(dpo0.lagged.period(), 2u);
  EXPECT_EQ(dpo0.avg.period(), 1u);
  EXPECT_EQ(ind::zlema_state_new(1).lag, 0u);
  EXPECT_EQ(ind::zlema_state_new(1).lagged.period(), 1u);
  EXPECT_EQ(ind::zlema_state_new(20).lag, 9u);
  EXPECT_EQ(ind::window_state_new(0).w.capacity(), 2u);
  EXPECT_EQ(ind::band_state_new(0, 2).w.period(), 1u);
  EXPECT_EQ(ind::linreg_state_new(0, 0, 0).w.capacity(), 3u);
  EXPECT_EQ(ind::hist_vol_state_new(1).returns.period(), 2u);
  EXPECT_EQ(ind::aroon_state_new(0).highs.period(), 1u);
  EXPECT_EQ(ind::aroon_state_new(0).n, 1u);
  EXPECT_EQ(ind::aroon_state_new(25).highs.period(), 26u);
  EXPECT_EQ(ind::change_state_new(0, 1).closes.period(), 1u);
  EXPECT_EQ(ind::kama_state_new(10, 2, 30).closes.period(), 11u);
  EXPECT_DOUBLE_EQ(ind::kama_state_new(10, 2, 30).slow, 2.0 / 31);
  auto kst = ind::kst_state_new();
  EXPECT_EQ(kst.roc[3].w.period(), 31u);
  EXPECT_EQ(kst.avg[3].period(), 15u);
  EXPECT_EQ(kst.signal.period(), 9u);
  EXPECT_EQ(ind::ultimate_state_new().range[2].period(), 28u);
  EXPECT_EQ(ind::coppock_state_new(14, 11, 0).wma.period(), 1u);
  EXPECT_EQ(ind::coppock_state_new(14, 11, 10).long_roc.w.period(), 15u);
  auto ichi = ind::ichimoku_state_new(1);
  EXPECT_EQ(ichi.highs[2].capacity(), 53u);
  auto t0 = ind::t3_state_new(5, 0), t1 = ind::t3_state_new(5, 1);
  EXPECT_EQ(std::vector<double>({t0.c1, t0.c2, t0.c3, t0.c4}), std::vector<double>({-0.0, 0, 0, 1}));
  EXPECT_EQ(std::vector<double>({t1.c1, t1.c2, t1.c3, t1.c4}), std::vector<double>({-1, 6, -12, 8}));
  auto alma = ind::alma_state_new(9, 0.85, 6);
  size_t top = 0, second = 1;
  for (size_t i = 0; i < 9; ++i)
    if (alma.weights[i] > alma.weights[top]) top = i;
  for (size_t i = 0; i < 9; ++i)
    if (i != top && (second == top || alma.weights[i] > alma.weights[second])) second = i;
  EXPECT_EQ(top, 7u);  // m = 6.8: between the seventh and eighth weight
  EXPECT_EQ(second, 6u);
  auto flat = ind::alma_state_new(4, 0.5, 0);
  for (double wt : flat.weights) EXPECT_EQ(wt, 1);
}

TEST(StateSnapshots, FormingBarAndRestart) {
  // The same bar three times with different closes counts once, with the last close.
  std::vector<Hlcv> base = closes({10, 11, 12, 13, 14});
  auto once = run("obv", "{}", {{10, 10, 10, 5}, {11, 11, 11, 12}});
  auto ind = std::move(*indicator_by_name("obv", json("{}")));
  core::SeriesList list;
  ind->update(bar(0, {10, 10, 10, 5}), list);
  ind->update(bar(1, {11, 11, 11, 10}), list);
  ind->update(bar(1, {11, 11, 11, 12}), list);
  ASSERT_EQ(list.series[0].points.size(), 2u);
  EXPECT_EQ(list.series[0].points[1].value, 12);
  EXPECT_EQ(once[1].second, 12);
  // Bars 0, 1, 2 and bar 1 again: a new warm-up from bar 1 alone. The points written
  // stay (the chart empties its series before it feeds from an earlier bar); bar 1
  // warms up and writes nothing, bar 2 rewrites its own point.
  auto sma = std::move(*indicator_by_name("wma", json(R"({"period":2})")));
  core::SeriesList l2;
  for (uint64_t i = 0; i < 3; ++i) sma->update(bar(i, base[i]), l2);
  ASSERT_EQ(l2.series[0].points.size(), 2u);
  sma->update(bar(1, base[3]), l2);
  ASSERT_EQ(l2.series[0].points.size(), 2u);
  EXPECT_DOUBLE_EQ(l2.series[0].points[0].value, (10 + 2 * 11) / 3.0);
  sma->update(bar(2, base[4]), l2);
  ASSERT_EQ(l2.series[0].points.size(), 2u);
  EXPECT_DOUBLE_EQ(l2.series[0].points[1].value, (13 + 2 * 14) / 3.0);
  sma->reset();
  sma->update(bar(5, base[0]), l2);
  EXPECT_EQ(l2.series[0].points.size(), 2u) << "a warm-up bar writes nothing";
}

// The points at key `b` of every output, NaN where an output has none.
std::vector<double> points_at(const core::SeriesList& list, size_t outputs, int64_t b) {
  std::vector<double> at(outputs, kNaN);
  for (const auto& s : list.series)
    for (const auto& p : s.points)
      if (p.time == b && s.id < outputs) at[s.id] = p.value;
  return at;
}

// A forming bar updated twice: the second update's value replaces the first
// one's when it is a number, and when it is not, the first one's point stays,
// for every indicator. The warm-ups are chosen so that the second update has
// no value for many of them: no volume before or in it (volume averages, VWAPs,
// money flow), or flat prices before and in it (band positions, ranges).
TEST(StateSnapshots, FormingBarKeepsItsPointWhenTheLastUpdateHasNone) {
  struct Warmup {
    const char* what;
    Hlcv before;         // every warm-up bar
    Hlcv first, second;  // the forming bar's two updates
  } warmups[] = {
      {"no volume, flat, then a moving bar that loses its volume",
       {1000, 1000, 1000, 0},
       {1012, 994, 1007, 40},
       {1012, 994, 1007, 0}},
      {"no volume, flat, then a bar that returns flat",
       {1000, 1000, 1000, 0},
       {1012, 994, 1007, 40},
       {1000, 1000, 1000, 0}},
      {"traded, flat, then a bar that returns flat",
       {1000, 1000, 1000, 25},
       {1012, 994, 1007, 40},
       {1000, 1000, 1000, 25}},
      {"no volume at a price of 0", {0, 0, 0, 0}, {6, -3, 4, 40}, {0, 0, 0, 0}},
      {"traded, then a last update that moves again", {1000, 990, 995, 25}, {1012, 994, 1007, 40}, {1020, 980, 985, 0}},
  };
  constexpr uint64_t kWarm = 100;  // past the longest warm-up of the catalogue
  std::vector<std::string> kept;   // indicators where an earlier point had to stay
  for (const IndicatorSpec& row : indicator_catalogue()) {
    const size_t outputs = row.outputs.size();
    for (const Warmup& w : warmups) {
      SCOPED_TRACE(std::string(row.name) + ": " + w.what);
      auto ind = std::move(*indicator_by_name(row.name, json("{}")));
      auto once = std::move(*indicator_by_name(row.name, json("{}")));
      core::SeriesList list, single;
      for (uint64_t i = 0; i < kWarm; ++i) {
        ind->update(bar(i, w.before), list);
        once->update(bar(i, w.before), single);
      }
      ind->update(bar(kWarm, w.first), list);
      std::vector<double> first = points_at(list, outputs, int64_t(kWarm));
      ind->update(bar(kWarm, w.second), list);
      std::vector<double> got = points_at(list, outputs, int64_t(kWarm));
      // What the second prices give alone, fed as the bar's only update.
      once->update(bar(kWarm, w.second), single);
      std::vector<double> alone = points_at(single, outputs, int64_t(kWarm));
      for (size_t k = 0; k < outputs; ++k) {
        if (!std::isnan(alone[k])) {
          EXPECT_EQ(got[k], alone[k]) << "output " << k << ": the last update's value";
        } else if (!std::isnan(first[k])) {
          EXPECT_EQ(got[k], first[k]) << "output " << k << ": the earlier update's point is gone";
          if (kept.empty() || kept.back() != row.name) kept.emplace_back(row.name);
        } else {
          EXPECT_TRUE(std::isnan(got[k])) << "output " << k;
        }
      }
      for (const auto& s : list.series)
        for (size_t j = 1; j < s.points.size(); ++j) EXPECT_LT(s.points[j - 1].time, s.points[j].time);
    }
  }
  // The fixture reaches the rule where it matters: these lines have no value
  // on the second update of at least one warm-up.
  for (const char* name : {"vwma", "vwap", "session_vwap", "anchored_vwap", "bb_percent", "bb_width", "ppo", "ultimate",
                           "vortex", "tsi", "vol_osc"})
    EXPECT_NE(std::find(kept.begin(), kept.end(), name), kept.end()) << name;
}

TEST(Families, WorkedExamples) {
  auto obv = run("obv", "{}", {{10, 10, 10, 5}, {11, 11, 11, 7}, {11, 11, 11, 3}, {9, 9, 9, 2}});
  EXPECT_EQ(obv, (std::vector<std::pair<int64_t, double>>{{0, 0}, {1, 7}, {2, 7}, {3, 5}}));
  auto adl = run("adl", "{}", {{12, 10, 12, 100}, {12, 10, 10, 100}, {12, 10, 11, 100}});
  EXPECT_EQ(adl, (std::vector<std::pair<int64_t, double>>{{0, 100}, {1, 0}, {2, 0}}));
  std::vector<Hlcv> piv = {{110, 90, 100}, {105, 95, 100}};
  EXPECT_EQ(run("pivots_classic", "{}", piv, 0)[0].second, 100);
  EXPECT_EQ(run("pivots_classic", "{}", piv, 1)[0].second, 110);
  EXPECT_EQ(run("pivots_classic", "{}", piv, 2)[0].second, 90);
  EXPECT_NEAR(run("pivots_fib", "{}", piv, 1)[0].second, 107.64, 1e-12);
  EXPECT_NEAR(run("pivots_fib", "{}", piv, 2)[0].second, 92.36, 1e-12);
  auto rsi = run("rsi", R"({"period":2})", closes({10, 11, 10}));
  EXPECT_EQ(rsi, (std::vector<std::pair<int64_t, double>>{{2, 50}}));
  EXPECT_EQ(run("rsi", R"({"period":3})", closes({5, 5, 5, 5, 5})).front(), (std::pair<int64_t, double>{3, 100}));
  auto atr = run("atr", R"({"period":3})", {{3, 0, 0}, {6, 0, 0}, {9, 0, 0}, {3, 0, 0}});
  EXPECT_EQ(atr, (std::vector<std::pair<int64_t, double>>{{2, 6}, {3, 5}}));
  auto upper = run("bollinger", R"({"period":3})", closes({1, 2, 3}), 1);
  EXPECT_NEAR(upper[0].second, 2 + 2 * std::sqrt(2.0 / 3), 1e-12);
  EXPECT_NEAR(run("bb_percent", R"({"period":3})", closes({1, 2, 3}))[0].second, 0.806, 1e-3);
  EXPECT_EQ(run("bb_percent", R"({"period":3})", closes({2, 2, 2})).size(), 0u);
  EXPECT_EQ(run("bb_width", R"({"period":3})", closes({2, 2, 2}))[0].second, 0);
  EXPECT_EQ(run("bb_width", R"({"period":2})", closes({-1, 1})).size(), 0u);
  EXPECT_DOUBLE_EQ(run("envelopes", R"({"period":1})", closes({200}), 1)[0].second, 205);
  EXPECT_DOUBLE_EQ(run("envelopes", R"({"period":1})", closes({200}), 2)[0].second, 195);
  EXPECT_EQ(run("hist_vol", R"({"period":2})", closes({100, 110, 121}))[0], (std::pair<int64_t, double>{2, 0}));
  auto lin = run("linreg", R"({"period":4})", closes({3, 4, 5, 6, 7}));
  EXPECT_EQ(lin.back().second, 7);
  EXPECT_EQ(run("linreg_slope", R"({"period":4})", closes({3, 4, 5, 6, 7})).back().second, 1);
  EXPECT_EQ(run("linreg_channel", R"({"period":4})", closes({3, 4, 5, 6, 7}), 1).back().second, 7);
  EXPECT_EQ(run("cci", R"({"period":3})", {{11, 10, 10}, {11, 10, 10}, {11, 10, 10}})[0].second, 0);
  EXPECT_EQ(run("momentum", R"({"period":2})", closes({4, 9, 10}))[0], (std::pair<int64_t, double>{2, 6}));
  EXPECT_EQ(run("roc", R"({"period":1})", closes({0, 5, 10})), (std::vector<std::pair<int64_t, double>>{{2, 100}}));
  EXPECT_EQ(run("stoch_rsi", R"({"period":2,"stoch":2,"smooth_k":1,"smooth_d":1})", closes({1, 2, 3, 4, 5}))[0].second,
            0);
  EXPECT_EQ(run("dpo", R"({"period":1})", closes({5, 8, 4}))[0], (std::pair<int64_t, double>{1, -3}));
  // Equal closes: the trend starts short and the SAR is the higher high.
  EXPECT_EQ(run("psar", "{}", {{12, 8, 10}, {14, 9, 10}})[0].second, 14);
  // A chandelier on flat bars gives both exits at the price.
  EXPECT_EQ(run("chandelier", R"({"period":2})", closes({7, 7, 7}), 1).back().second, 7);
  // Bars at 23:00 and 00:00 UTC: the second starts a new day with a band of width 0.
  auto ind = std::move(*indicator_by_name("session_vwap", json("{}")));
  core::SeriesList list;
  const int64_t hour = int64_t(3600) * 1000000000;
  ind->update(bar(0, {100030, 100000, 100010, 5}, 23 * hour), list);
  ind->update(bar(1, {100003, 100001, 100002, 7}, 24 * hour), list);
  EXPECT_EQ(list.series[0].points[1].value, 100002);
  EXPECT_EQ(list.series[1].points[1].value, 100002);
  EXPECT_EQ(list.series[2].points[1].value, 100002);
  // mcginley: a close of 0 divides by 0: no point there nor on the next bar, then
  // the line starts again from the close.
  auto mc = run("mcginley", R"({"period":1})", closes({100, 102, 0, 101, 99}));
  ASSERT_EQ(mc.size(), 3u);
  EXPECT_EQ(mc[1].first, 1);
  EXPECT_GT(mc[1].second, 100);
  EXPECT_EQ(mc[2], (std::pair<int64_t, double>{4, 99}));
}

// Equal typical prices whose running mean lands an ulp away from them (10/3 over 7,
// 7/3 over 14, 4/3 over 20) still give a flat window, and a flat window writes 0.
TEST(Families, CciOfAFlatWindowIsZeroWhateverTheRounding) {
  const struct {
    int period;
    Hlcv bar;
  } cases[] = {{7, {4, 3, 3, 0}}, {14, {3, 2, 2, 0}}, {20, {2, 1, 1, 0}}};
  for (const auto& c : cases) {
    const std::string settings = "{\"period\":" + std::to_string(c.period) + "}";
    const auto out = run("cci", settings.c_str(), std::vector<Hlcv>(size_t(c.period) + 2, c.bar));
    ASSERT_EQ(out.size(), 3u) << c.period;
    for (const auto& [key, value] : out) EXPECT_EQ(value, 0) << c.period << " bar " << key;
  }
}

// Prices that cross zero: the line starts again from the close whenever close and
// line lie on opposite sides of 0 (or the line sits on 0), so it follows the closes
// instead of being thrown out by orders of magnitude. A close of 0 is the dynamic's
// own step: no value there nor on the next bar, then the line starts from the close.
TEST(Families, McGinleyRecoversAfterPricesCrossZero) {
  // The default period: 5 then -1 would draw -441, then about 2e12.
  auto cross = run("mcginley", "{}", closes({5, 5, 5, 5, 5, 5, 5, 5, 5, 5, 5, 5, 5, 5, -1, -1, 2}));
  ASSERT_EQ(cross.size(), 4u);
  EXPECT_EQ(cross[0], (std::pair<int64_t, double>{13, 5}));
  EXPECT_EQ(cross[1], (std::pair<int64_t, double>{14, -1}));
  EXPECT_EQ(cross[2], (std::pair<int64_t, double>{15, -1}));
  EXPECT_EQ(cross[3], (std::pair<int64_t, double>{16, 2}));

  auto mc = run("mcginley", R"({"period":1})", closes({10, 0, -1, -1, -1, 5, 5, 100, 100}));
  const std::vector<std::pair<int64_t, double>> kept = {{0, 10}, {3, -1}, {4, -1}, {5, 5}, {6, 5}};
  ASSERT_EQ(mc.size(), kept.size() + 2);
  for (size_t i = 0; i < kept.size(); ++i) EXPECT_EQ(mc[i], kept[i]) << "point " << i;
  // Past the crossing the dynamic itself: v + (x - v) / (0.6 * N * (x / v)^4).
  double v = 5;
  for (size_t i = kept.size(); i < mc.size(); ++i) {
    double r = 100 / v;
    v += (100 - v) / (0.6 * r * r * r * r);
    EXPECT_EQ(mc[i].first, int64_t(i) + 2);
    EXPECT_NEAR(mc[i].second, v, 1e-9) << "bar " << i;
  }
  // A line that starts on 0 moves off it with the first close that is not 0.
  auto from_zero = run("mcginley", R"({"period":1})", closes({0, 7, 8}));
  ASSERT_EQ(from_zero.size(), 3u);
  EXPECT_EQ(from_zero[0].second, 0);
  EXPECT_EQ(from_zero[1].second, 7);
}

// A market quoted in fine ticks has prices near 10^10 while the band is a few ticks
// wide: the band's deviation must come out as the spread of the prices around the
// VWAP, not as the difference of two sums of squared prices that agree in every digit.
TEST(Families, VwapBandsKeepTheirWidthAtLargeTickPrices) {
  const int64_t base = 6'000'000'000;
  const int64_t offsets[] = {0, 4, 1, 7, 3, 9, 2, 5};
  const int64_t volumes[] = {5, 3, 8, 1, 6, 2, 4, 7};
  for (const char* name : {"session_vwap", "anchored_vwap"}) {
    SCOPED_TRACE(name);
    auto ind = std::move(*indicator_by_name(name, json("{}")));
    core::SeriesList list;
    for (size_t i = 0; i < std::size(offsets); ++i) {
      const int64_t p = base + offsets[i];
      ind->update(bar(i, {p, p, p, volumes[i]}), list);
    }
    ASSERT_EQ(list.series.size(), 3u);
    ASSERT_EQ(list.series[0].points.size(), std::size(offsets));
    // The reference, on the offsets from the base (small numbers, exact sums).
    double w = 0, wd = 0;
    for (size_t n = 1; n <= std::size(offsets); ++n) {
      w += double(volumes[n - 1]);
      wd += double(volumes[n - 1] * offsets[n - 1]);
      const double mean = wd / w;
      double spread = 0;
      for (size_t k = 0; k < n; ++k)
        spread += double(volumes[k]) * (double(offsets[k]) - mean) * (double(offsets[k]) - mean);
      const double sd = std::sqrt(spread / w);
      const double vwap = list.series[0].points[n - 1].value;
      EXPECT_NEAR(vwap - double(base), mean, 1e-5) << "bar " << n - 1;
      EXPECT_NEAR(list.series[1].points[n - 1].value - vwap, sd, 1e-5) << "bar " << n - 1;
      EXPECT_NEAR(vwap - list.series[2].points[n - 1].value, sd, 1e-5) << "bar " << n - 1;
    }
  }
}

}  // namespace
}  // namespace qx::sdk

namespace qx::sdk {
namespace {

// The first bar (1-based) with a value of each output, at the catalogue's defaults.
TEST(Families, FirstBarWithAValue) {
  struct Row {
    const char* name;
    std::vector<int64_t> first;
  } rows[] = {
      {"wma", {20}},
      {"dema", {39}},
      {"tema", {58}},
      {"hma", {23}},
      {"vwma", {20}},
      {"median_avg", {20}},
      {"vwap", {1}},
      {"bollinger", {20, 20, 20}},
      {"keltner", {20, 20, 20}},
      {"donchian", {20, 20, 20}},
      {"atr", {14}},
      {"stddev", {20}},
      {"bb_percent", {20}},
      {"bb_width", {20}},
      {"rsi", {15}},
      {"macd", {26, 34, 34}},
      {"stochastic", {14, 16}},
      {"williams_r", {14}},
      {"cci", {20}},
      {"roc", {13}},
      {"momentum", {11}},
      {"trix", {44}},
      {"awesome", {34}},
      {"adx", {15, 15, 28}},
      {"aroon", {26, 26, 26}},
      {"obv", {1}},
      {"mfi", {15}},
      {"cmf", {20}},
      {"adl", {1}},
      {"force", {14}},
      {"kama", {11}},
      {"mcginley", {14}},
      {"zlema", {29}},
      {"alma", {9}},
      {"t3", {25}},
      {"envelopes", {20, 20, 20}},
      {"linreg", {20}},
      {"linreg_channel", {20, 20, 20}},
      {"linreg_slope", {20}},
      {"chandelier", {22, 22}},
      {"ichimoku_lines", {9, 26}},
      {"ichimoku_cloud", {52, 78}},
      {"psar", {2}},
      {"supertrend", {10}},
      {"pivots_classic", {2, 2, 2}},
      {"pivots_fib", {2, 2, 2}},
      {"session_vwap", {1, 1, 1}},
      {"anchored_vwap", {1, 1, 1}},
      {"stoch_rsi", {30, 32}},
      {"ppo", {26, 34, 34}},
      {"ultimate", {29}},
      {"vortex", {15, 15}},
      {"dpo", {20}},
      {"coppock", {24}},
      {"kst", {45, 53}},
      {"elder", {13, 13}},
      {"zscore", {20}},
      {"hist_vol", {21}},
      {"mass_index", {41}},
      {"cmo", {15}},
      {"tsi", {38}},
      {"vol_sma", {20}},
      {"vol_osc", {10}},
      {"chaikin_osc", {10}},
      {"eom", {15}},
  };
  ASSERT_EQ(std::size(rows), 65u);
  std::vector<Hlcv> bars;
  uint64_t r = 88172645463325252ull;
  int64_t p = 50000;
  for (int i = 0; i < 120; ++i) {
    r ^= r << 13, r ^= r >> 7, r ^= r << 17;
    p += int64_t(r % 41) - 20;
    bars.push_back({p + int64_t(r % 13) + 1, p - int64_t(r % 7) - 1, p, 1 + int64_t(r % 500)});
  }
  for (const Row& row : rows) {
    for (size_t k = 0; k < row.first.size(); ++k) {
      auto pts = run(row.name, "{}", bars, uint32_t(k));
      ASSERT_FALSE(pts.empty()) << row.name << " output " << k;
      EXPECT_EQ(pts.front().first + 1, row.first[k]) << row.name << " output " << k;
      EXPECT_EQ(pts.back().first, 119) << row.name << " output " << k;  // a value on every later bar
      EXPECT_EQ(int64_t(pts.size()), 120 - row.first[k] + 1) << row.name << " output " << k;
    }
  }
}

}  // namespace
}  // namespace qx::sdk
