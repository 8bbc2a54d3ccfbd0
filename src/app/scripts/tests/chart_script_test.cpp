// A compiled script shown on a chart: the first template's 20-bar average per
// candle against the average worked out here, a script that faults on its third
// candle keeps what the first two drew, orders a strategy places go nowhere, an
// earlier candle never overwrites a later one's point, and a refeed starts over.
#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <deque>
#include <numeric>

#include "app/scripts/chart_overlays.hpp"
#include "app/scripts/chart_script.hpp"
#include "app/scripts/script_templates.hpp"
#include "core/view.hpp"
#include "script/compile/compile.hpp"
#include "sdk/indicators/indicator.hpp"
#include "strat/events.hpp"

namespace qx::app {
namespace {

constexpr int64_t kMinute = 60'000'000'000;
const int64_t kT0 = int64_t(20'000) * 86'400'000'000'000 + 3600'000'000'000;

std::vector<uint8_t> compiled(std::string_view text) {
  script::CompiledScript c = script::script_compile(text, script::CompileOptions{});
  EXPECT_TRUE(c.module) << (c.diagnostics.empty() ? "" : c.diagnostics[0].message);
  return c.module ? *c.module : std::vector<uint8_t>{};
}

core::Instrument instrument(int64_t tick_units = 1) {
  core::Instrument i;
  i.id = 9;
  i.symbol = *core::symbol_from_text("BTCUSDT");
  i.price_exp = 2;
  i.tick_units = tick_units;
  return i;
}

// A closed one-minute candle at index k with its close in price units.
bars::Bar candle(uint64_t k, int64_t close) {
  bars::Bar b;
  b.index = k;
  b.open_time = kT0 + int64_t(k) * kMinute;
  b.end_time = b.open_time + kMinute - 1;
  b.open = b.high = b.low = b.close = close;
  b.volume = 10;
  return b;
}

std::unique_ptr<ChartScriptOverlay> overlay_of(std::string_view text, std::shared_ptr<ScriptSharedStatus> status = {},
                                               std::shared_ptr<ScriptOutputLog> log = {}, int64_t tick_units = 1) {
  ChartScriptSpec spec;
  spec.name = "test";
  spec.module = compiled(text);
  spec.instrument = instrument(tick_units);
  spec.bars = bars::BarType{0, 60, 0};
  spec.status = std::move(status);
  spec.log = std::move(log);
  auto o = chart_script_create(std::move(spec));
  EXPECT_TRUE(o) << (o ? "" : o.error());
  return o ? std::move(*o) : nullptr;
}

const core::OutputSeries* series(const core::SeriesList& l, uint32_t id) {
  for (const core::OutputSeries& s : l.series)
    if (s.id == id) return &s;
  return nullptr;
}

TEST(ChartScript, FirstTemplateDrawsTheTwentyBarAverageOfEachClosedCandle) {
  // Ticks of one and of five price units: the average is drawn in the candles' units either way.
  for (const int64_t tick : {int64_t(1), int64_t(5)}) {
    auto o = overlay_of(script_templates()[0].text, {}, {}, tick);
    ASSERT_TRUE(o);
    EXPECT_EQ(o->label(), "test");
    const auto outs = o->outputs();
    ASSERT_EQ(outs.size(), 1u);
    EXPECT_EQ(outs[0].name, "20-bar average");
    EXPECT_EQ(outs[0].pane, 0);
    core::SeriesList out;
    std::vector<double> closes;
    for (uint64_t k = 0; k < 60; ++k) {
      const int64_t c = (2'000 + int64_t((k * 37) % 23) - int64_t(k % 7)) * 5;
      closes.push_back(double(c));
      o->update(candle(k, c), out);
    }
    ASSERT_FALSE(o->fault()) << *o->fault();
    const core::OutputSeries* s = series(out, outs[0].id);
    ASSERT_TRUE(s);
    // Every candle that has twenty closes behind it and was closed by the next one.
    size_t checked = 0;
    for (const core::SeriesPoint& p : s->points) {
      const size_t k = size_t(p.time);
      ASSERT_GE(k, 19u);
      const double want = std::accumulate(closes.begin() + long(k) - 19, closes.begin() + long(k) + 1, 0.0) / 20;
      EXPECT_NEAR(p.value, want, 1e-9 * want) << "candle " << k << " tick " << tick;
      ++checked;
    }
    EXPECT_GE(checked, 40u);
  }
}

TEST(ChartScript, FaultOnTheThirdCandleKeepsTheFirstTwo) {
  auto status = std::make_shared<ScriptSharedStatus>();
  auto log = std::make_shared<ScriptOutputLog>();
  // From its third bar on, the script loops without end: out of fuel, a fault.
  const char* text =
      "indicator \"Faults\"\n"
      "keep n = 0\n"
      "n += 1\n"
      "plot(close, \"close\", blue)\n"
      "if n >= 3\n"
      "    while true\n"
      "        n += 1\n";
  script::CompiledScript c = script::script_compile(text, script::CompileOptions{});
  ASSERT_TRUE(c.module) << c.diagnostics[0].message;
  auto o = overlay_of(text, status, log);
  ASSERT_TRUE(o);
  core::SeriesList out;
  for (uint64_t k = 0; k < 8; ++k) o->update(candle(k, 10'000 + int64_t(k)), out);
  ASSERT_TRUE(o->fault());
  const core::OutputSeries* s = series(out, 0);
  ASSERT_TRUE(s);
  for (const core::SeriesPoint& p : s->points) EXPECT_LT(p.time, 2);
  std::lock_guard lock(status->lock);
  ASSERT_TRUE(status->state);
  EXPECT_EQ(status->state->kind, strat::StrategyStateKind::Faulted);
}

TEST(ChartScript, TheLogKeepsShowingNewLinesOnceItIsFull) {
  auto log = std::make_shared<ScriptOutputLog>();
  const char* text =
      "indicator \"Talks\"\n"
      "keep n = 0\n"
      "n += 1\n"
      "plot(close, \"close\", blue)\n"
      "if n <= 1000\n"
      "    log(\"early\")\n"
      "if n > 1000\n"
      "    log(\"late\")\n";
  auto o = overlay_of(text, {}, log);
  ASSERT_TRUE(o);
  core::SeriesList out;
  // One line a candle: the log's 1,000 lines are full after the 1,000th closed candle.
  for (uint64_t k = 0; k < 1010; ++k) o->update(candle(k, 10'000), out);
  ASSERT_FALSE(o->fault()) << *o->fault();
  std::lock_guard lock(log->lock);
  ASSERT_FALSE(log->lines.empty());
  EXPECT_LE(log->lines.size(), 1000u);
  EXPECT_NE(log->lines.back().find("late"), std::string::npos) << log->lines.back();
}

TEST(ChartScript, StrategyOrdersGoNowhere) {
  auto o = overlay_of(script_templates()[2].text);
  ASSERT_TRUE(o);
  core::SeriesList out;
  // Down then up: the 9/21 averages cross and the strategy buys.
  for (uint64_t k = 0; k < 120; ++k) {
    const int64_t c = k < 60 ? 20'000 - int64_t(k) * 20 : 18'800 + int64_t(k - 60) * 40;
    o->update(candle(k, c), out);
  }
  ASSERT_FALSE(o->fault()) << *o->fault();
  // The instance is never armed: whatever it asked for reached no engine, and nothing was dropped either.
  EXPECT_EQ(o->dropped_orders(), 0u);
}

TEST(ChartScript, AnEarlierCandleDoesNotOverwriteALaterOneAndRefeedStartsOver) {
  auto o = overlay_of("indicator \"Close\"\nplot(close, \"close\", blue)\n");
  ASSERT_TRUE(o);
  core::SeriesList out;
  for (uint64_t k = 0; k < 5; ++k) o->update(candle(k, 100 + int64_t(k)), out);
  const core::OutputSeries* s = series(out, 0);
  ASSERT_TRUE(s);
  ASSERT_FALSE(s->points.empty());
  const int64_t last_key = s->points.back().time;
  const double last_value = s->points.back().value;
  // The forming candle's close moves: its point follows; the closed ones stay.
  bars::Bar forming = candle(5, 200);
  forming.forming = 1;
  o->update(forming, out);
  forming.close = forming.high = 210;
  o->update(forming, out);
  EXPECT_EQ(series(out, 0)->points[size_t(last_key)].value, last_value);
  // A refeed from the first candle: the same points again.
  core::SeriesList again;
  o->reset();
  for (uint64_t k = 0; k < 5; ++k) o->update(candle(k, 100 + int64_t(k)), again);
  ASSERT_TRUE(series(again, 0));
  EXPECT_EQ(series(again, 0)->points.back().time, last_key);
  EXPECT_EQ(series(again, 0)->points.back().value, last_value);
}

bars::Bar ohlcv(uint64_t k, int64_t o, int64_t h, int64_t l, int64_t c, int64_t v) {
  bars::Bar b = candle(k, c);
  b.open = o;
  b.high = h;
  b.low = l;
  b.volume = v;
  return b;
}

// What the script reads of a candle is the chart's candle: its volume (not a count of the
// updates it went in by) and its high and low, also for a forming candle that changed
// several times, a change of volume alone included.
TEST(ChartScript, AScriptReadsEachCandlesOwnVolumeHighAndLow) {
  auto o = overlay_of(
      "indicator \"Bars\"\nplot(volume, \"volume\", blue, pane = new)\nplot(high, \"high\", red)\n"
      "plot(low, \"low\", green)\n");
  ASSERT_TRUE(o);
  core::SeriesList out;
  const std::vector<bars::Bar> closed = {
      ohlcv(0, 100, 100, 100, 100, 10),  // one price: one trade carries it all
      ohlcv(1, 100, 105, 98, 103, 57),   // four prices
      ohlcv(2, 103, 106, 103, 106, 3),   // the close is the high, the open the low
      ohlcv(3, 106, 107, 101, 101, 4),   // the close is the low
      ohlcv(4, 101, 101, 101, 101, 1),
  };
  for (const bars::Bar& b : closed) o->update(b, out);
  // The forming candle: first seen with three traded, then moving.
  bars::Bar forming = ohlcv(5, 200, 200, 200, 200, 3);
  forming.forming = 1;
  o->update(forming, out);
  forming.close = forming.high = 210;
  forming.volume = 8;
  o->update(forming, out);
  forming.volume = 9;  // a trade at the same price
  o->update(forming, out);
  forming.high = 215;  // a new high and low inside one update, the close between them
  forming.low = 195;
  forming.close = 205;
  forming.volume = 20;
  o->update(forming, out);
  forming.forming = 0;
  o->update(ohlcv(6, 205, 205, 205, 205, 5), out);  // closes the forming one
  o->update(ohlcv(7, 205, 205, 205, 205, 5), out);
  ASSERT_FALSE(o->fault()) << *o->fault();
  std::vector<bars::Bar> want = closed;
  want.push_back(forming);
  want.push_back(ohlcv(6, 205, 205, 205, 205, 5));
  const core::OutputSeries* vol = series(out, 0);
  const core::OutputSeries* high = series(out, 1);
  const core::OutputSeries* low = series(out, 2);
  ASSERT_TRUE(vol && high && low);
  const auto at = [](const core::OutputSeries& s, uint64_t k) -> std::optional<double> {
    for (const core::SeriesPoint& p : s.points)
      if (uint64_t(p.time) == k) return p.value;
    return std::nullopt;
  };
  for (const bars::Bar& b : want) {
    EXPECT_EQ(at(*vol, b.index), std::optional<double>(double(b.volume))) << "candle " << b.index;
    // Prices come back through the script's decimal scale: equal within rounding.
    ASSERT_TRUE(at(*high, b.index) && at(*low, b.index)) << "candle " << b.index;
    EXPECT_NEAR(*at(*high, b.index), double(b.high), 1e-9 * double(b.high)) << "candle " << b.index;
    EXPECT_NEAR(*at(*low, b.index), double(b.low), 1e-9 * double(b.low)) << "candle " << b.index;
  }
}

// What the script reads of a candle's order flow is the chart's candle: its buy and sell
// volume, its delta and its number of prints (not the few trades it goes in as), for
// finished candles (one price or four, buyers or sellers ahead, one side only) and for a
// forming candle whose updates each bring trades of both sides.
TEST(ChartScript, AScriptReadsEachCandlesOwnBuyAndSellVolume) {
  auto o = overlay_of(
      "indicator \"Flow\"\nplot(buy_volume, \"buy\", blue, pane = new)\nplot(sell_volume, \"sell\", red, pane = new)\n"
      "plot(delta, \"delta\", green, pane = new)\nplot(trades, \"prints\", gray, pane = new)\n");
  ASSERT_TRUE(o);
  const auto flow = [](bars::Bar b, int64_t delta, uint32_t trades) {
    b.delta = delta;
    b.trades = trades;
    return b;
  };
  core::SeriesList out;
  const std::vector<bars::Bar> closed = {
      flow(ohlcv(0, 100, 100, 100, 100, 10), 4, 3),        // one price, 7 bought and 3 sold
      flow(ohlcv(1, 100, 105, 98, 103, 57), -21, 12),      // four prices, sellers ahead
      flow(ohlcv(2, 103, 106, 103, 106, 30), 30, 5),       // buyers only
      flow(ohlcv(3, 106, 107, 101, 101, 8), -8, 8),        // sellers only, a unit a print
      flow(ohlcv(4, 101, 101, 101, 101, 1000), -1000, 1),  // one print: a block sold
  };
  for (const bars::Bar& b : closed) o->update(b, out);
  bars::Bar forming = flow(ohlcv(5, 200, 200, 200, 200, 3), 1, 2);
  forming.forming = 1;
  o->update(forming, out);
  forming.close = forming.high = 210;
  forming = flow(forming, forming.delta - 3, 7);
  forming.volume = 12;
  o->update(forming, out);
  forming.low = 195;
  forming.close = 205;
  forming.volume = 40;
  forming = flow(forming, forming.delta + 10, 20);
  o->update(forming, out);
  forming.forming = 0;
  o->update(flow(ohlcv(6, 205, 205, 205, 205, 5), 1, 2), out);  // closes the forming one
  o->update(flow(ohlcv(7, 205, 205, 205, 205, 5), 1, 2), out);
  ASSERT_FALSE(o->fault()) << *o->fault();
  std::vector<bars::Bar> want = closed;
  want.push_back(forming);
  want.push_back(flow(ohlcv(6, 205, 205, 205, 205, 5), 1, 2));
  const auto at = [](const core::OutputSeries* s, uint64_t k) -> std::optional<double> {
    if (s)
      for (const core::SeriesPoint& p : s->points)
        if (uint64_t(p.time) == k) return p.value;
    return std::nullopt;
  };
  for (const bars::Bar& b : want) {
    const double buy = double(b.volume + b.delta) / 2, sell = double(b.volume - b.delta) / 2;
    EXPECT_EQ(at(series(out, 0), b.index), std::optional<double>(buy)) << "candle " << b.index;
    EXPECT_EQ(at(series(out, 1), b.index), std::optional<double>(sell)) << "candle " << b.index;
    EXPECT_EQ(at(series(out, 2), b.index), std::optional<double>(double(b.delta))) << "candle " << b.index;
    EXPECT_EQ(at(series(out, 3), b.index), std::optional<double>(double(b.trades))) << "candle " << b.index;
  }
}

// A script plotting each bar's number of prints, on a chart of 50-tick candles.
std::expected<std::unique_ptr<ChartScriptOverlay>, std::string> prints_on_50_tick_chart() {
  ChartScriptSpec spec;
  spec.name = "ticks";
  spec.module = compiled("indicator \"Prints\"\nplot(trades, \"prints\", blue, pane = new)\n");
  spec.instrument = instrument();
  spec.bars = bars::BarType{1, 50, 0};
  return chart_script_create(std::move(spec));
}

// The (candle, value) points of a series; none when it is missing.
std::vector<std::pair<int64_t, double>> points_of(const core::OutputSeries* s) {
  std::vector<std::pair<int64_t, double>> got;
  if (s)
    for (const core::SeriesPoint& p : s->points) got.emplace_back(p.time, p.value);
  return got;
}

// On a tick chart each candle is one of the script's bars: a candle of 50 prints goes in as
// a few trades, and the script's 50-tick bar closes with it, for candles of four prices
// and of one price traded by one side.
TEST(ChartScript, OnATickChartEachCandleIsOneOfTheScriptsBars) {
  auto o = prints_on_50_tick_chart();
  ASSERT_TRUE(o) << o.error();
  core::SeriesList out;
  for (uint64_t k = 0; k < 6; ++k) {
    bars::Bar b = k % 2 ? ohlcv(k, 100, 104, 97, 101, 80) : ohlcv(k, 100, 100, 100, 100, 80);
    b.delta = k % 2 ? 6 : -80;
    b.trades = 50;
    b.end_time = b.open_time + kMinute / 2;
    (*o)->update(b, out);
  }
  ASSERT_FALSE((*o)->fault()) << *(*o)->fault();
  const std::vector<std::pair<int64_t, double>> got = points_of(series(out, 0));
  // The sixth closes with its fiftieth print too.
  const std::vector<std::pair<int64_t, double>> want = {{0, 50.0}, {1, 50.0}, {2, 50.0},
                                                        {3, 50.0}, {4, 50.0}, {5, 50.0}};
  EXPECT_EQ(got, want);
}

// A tick chart's forming candle updated two prints at a time, each update a big buy at a
// new high and a small sell back under it: the trades that stand for an update (the high,
// then a sell and a buy at the close) are more than its prints, and the script's bar still
// closes with the candle's fiftieth print, not before.
TEST(ChartScript, OnATickChartAFormingCandleClosesTheScriptsBarWithItsLastPrint) {
  auto o = prints_on_50_tick_chart();
  ASSERT_TRUE(o) << o.error();
  core::SeriesList out;
  for (uint64_t k = 0; k < 3; ++k) {
    // The candle's first print, then 24 updates of a buy of 5 at a new high and a sell of 1
    // back at 100, then one more buy at 100: 50 prints.
    bars::Bar b = ohlcv(k, 100, 100, 100, 100, 1);
    b.delta = 1;
    b.trades = 1;
    b.end_time = b.open_time;
    (*o)->update(b, out);
    for (int i = 1; i <= 25; ++i) {
      if (i < 25) b.high = 100 + i;
      b.volume += i < 25 ? 6 : 1;
      b.delta += i < 25 ? 4 : 1;
      b.trades += i < 25 ? 2 : 1;
      b.end_time = b.open_time + i * 1'000'000;
      (*o)->update(b, out);
    }
    ASSERT_EQ(b.trades, 50u);
  }
  ASSERT_FALSE((*o)->fault()) << *(*o)->fault();
  const std::vector<std::pair<int64_t, double>> got = points_of(series(out, 0));
  const std::vector<std::pair<int64_t, double>> want = {{0, 50.0}, {1, 50.0}, {2, 50.0}};
  EXPECT_EQ(got, want);
}

// A script on a chart asks the fundamentals it reads of the source its spec carries:
// the time to the next release is drawn on the candles before it, and a source that
// fails only leaves the values empty.
TEST(ChartScript, FundamentalsReachTheScriptFromTheSpecsSource) {
  struct Source final : strat::EventSource {
    uint64_t queries = 0;
    bool fail = false;
    std::expected<std::vector<core::FundEvent>, std::string> query(int64_t, int64_t,
                                                                   std::span<const core::FundKey>) override {
      ++queries;
      if (fail) return std::unexpected(std::string("closed"));
      core::FundEvent e;
      const int64_t scheduled = kT0 + 100 * kMinute;
      const uint64_t id = 7;
      std::memcpy(core::fund_event_raw(e) + 0, &scheduled, 8);
      std::memcpy(core::fund_event_raw(e) + 24, &id, 8);
      core::fund_event_raw(e)[99] = 3;  // importance: high
      return std::vector<core::FundEvent>{e};
    }
  };
  for (const bool fail : {false, true}) {
    auto source = std::make_shared<Source>();
    source->fail = fail;
    ChartScriptSpec spec;
    spec.name = "News";
    spec.module = compiled("indicator \"News\"\nplot(events.next(), \"next\", blue)\n");
    spec.instrument = instrument();
    spec.fundamentals = source;
    auto o = chart_script_create(std::move(spec));
    ASSERT_TRUE(o) << o.error();
    core::SeriesList out;
    for (uint64_t k = 0; k < 20; ++k) (*o)->update(candle(k, 10'000), out);
    ASSERT_FALSE((*o)->fault()) << *(*o)->fault();
    EXPECT_GT(source->queries, 0u) << fail;
    const auto outs = (*o)->outputs();
    ASSERT_EQ(outs.size(), 1u);
    const core::OutputSeries* s = series(out, outs[0].id);
    if (fail) {
      EXPECT_TRUE(!s || s->points.empty());
      continue;
    }
    ASSERT_TRUE(s);
    ASSERT_FALSE(s->points.empty());
    for (const core::SeriesPoint& p : s->points) {
      // Milliseconds from the candle's end to the release, 100 minutes after the first open.
      const double want = double(100 * kMinute - (int64_t(p.time) + 1) * kMinute + 1) / 1e6;
      EXPECT_NEAR(p.value, want, 1.0) << "candle " << p.time;
    }
  }
}

TEST(ChartScript, CreationErrorsAreTheirTexts) {
  ChartScriptSpec spec;
  spec.name = "bad";
  spec.module = {0, 1, 2, 3};
  spec.instrument = instrument();
  auto o = chart_script_create(std::move(spec));
  ASSERT_FALSE(o);
  EXPECT_FALSE(o.error().empty());
}

shell::DockPanel panel(uint64_t id, std::string kind, std::optional<uint8_t> link = std::nullopt) {
  shell::DockPanel p;
  p.id = id;
  p.kind = std::move(kind);
  p.link = link;
  core::json_object_insert(p.settings, "instrument", core::JsonValue::integer(1));
  return p;
}

shell::DockLayout layout_of(std::vector<shell::DockPanel> panels) {
  shell::DockLayout l;
  l.instruments.push_back(shell::InstrumentRef{*core::symbol_from_text("BTCUSDT"), core::VenueCode(1)});
  const uint64_t active = panels.empty() ? 0 : panels[0].id;
  l.root = shell::DockNode::tabs(std::move(panels), active);
  return l;
}

TEST(ChartTarget, LastChartWhileItIsOneElseTheFirstChartWithAnObject) {
  const auto all = [](uint64_t) { return true; };
  const auto not_4 = [](uint64_t id) { return id != 4; };
  struct Case {
    std::optional<uint64_t> last;
    std::function<bool(uint64_t)> has_object;
    std::optional<uint64_t> want;
  };
  // Panels: 3 a tape, 4 and 7 charts.
  const shell::DockLayout l = layout_of({panel(3, "tape"), panel(4, "chart"), panel(7, "chart")});
  const Case cases[] = {
      {7, all, 7},               // the last chart is still there
      {9, all, 4},               // it was closed: the first chart left
      {3, all, 4},               // a tape with the remembered id is no chart
      {std::nullopt, not_4, 7},  // a chart without its panel object is passed over
      {std::nullopt, [](uint64_t) { return false; }, std::nullopt},
  };
  for (const Case& c : cases) EXPECT_EQ(editor_target_chart(l, c.last, c.has_object), c.want);
  EXPECT_FALSE(editor_target_chart(layout_of({panel(3, "tape")}), std::nullopt, all));
}

TEST(ChartTarget, ContextOfAChartOnly) {
  const auto all = [](uint64_t) { return true; };
  shell::DockLayout l = layout_of({panel(3, "tape"), panel(4, "chart", 2)});
  core::json_object_insert(shell::layout_find_panel_mut(l, 4)->settings, "bars",
                           shell::bar_type_to_json(shell::BarType{shell::BarKind::Time, 300, 0}));
  const auto c = chart_panel_context(l, 4, all);
  ASSERT_TRUE(c);
  EXPECT_EQ(c->instrument.symbol.view(), "BTCUSDT");
  EXPECT_EQ(c->link, std::optional<uint8_t>(2));
  EXPECT_EQ(c->bars.kind, 0u);
  EXPECT_EQ(c->bars.param, 300u);
  // A chart whose layout keeps its bars as text ("tick:100", as a layout file may write
  // them, and as the chart draws them): a script on it runs over the same bars.
  core::json_object_insert(shell::layout_find_panel_mut(l, 4)->settings, "bars", core::JsonValue::string("tick:100"));
  const auto t = chart_panel_context(l, 4, all);
  ASSERT_TRUE(t);
  EXPECT_EQ(t->bars.kind, 1u);
  EXPECT_EQ(t->bars.param, 100u);
  EXPECT_FALSE(chart_panel_context(l, 3, all));
  EXPECT_FALSE(chart_panel_context(l, 4, [](uint64_t) { return false; }));
  EXPECT_FALSE(chart_panel_context(l, 5, all));
}

TEST(ChartOverlays, EntriesAreReplacedPerChartAndRemoved) {
  core::JsonValue list = core::JsonValue::array();
  core::JsonValue rsi = core::JsonValue::object();
  core::json_object_insert(rsi, "name", core::JsonValue::string("rsi"));
  list.arr.push_back(rsi);
  core::JsonValue a =
      indicators_with_overlay(&list, kTradeMarkersOverlayName, 4, "Trade markers", trade_marker_styles());
  ASSERT_EQ(a.arr.size(), 2u);
  core::JsonValue b = indicators_with_overlay(&a, kTradeMarkersOverlayName, 4, "Trade markers", trade_marker_styles());
  EXPECT_EQ(b.arr.size(), 2u);  // the same chart's entry again: replaced
  core::JsonValue c = indicators_with_overlay(&b, kScriptOverlayName, 4, "Close", {});
  EXPECT_EQ(c.arr.size(), 3u);
  const auto d = indicators_without_overlay(&c, kTradeMarkersOverlayName, 4);
  ASSERT_TRUE(d);
  ASSERT_EQ(d->arr.size(), 2u);
  EXPECT_EQ(d->arr[0], rsi);
  EXPECT_FALSE(indicators_without_overlay(&*d, kTradeMarkersOverlayName, 4));
  EXPECT_FALSE(indicators_without_overlay(nullptr, kScriptOverlayName, 4));
}

TEST(ChartOverlays, RegistryBuildsTheChartsScriptAndMarkers) {
  sdk::IndicatorRegistry registry;
  auto sources = std::make_shared<ChartOverlaySources>();
  register_chart_overlays(registry, sources);
  core::JsonValue settings = core::JsonValue::object();
  core::json_object_insert(settings, "chart", core::JsonValue::integer(4));
  const auto script = registry.find(kScriptOverlayName);
  ASSERT_TRUE(script);
  auto none = script->build(settings);
  ASSERT_FALSE(none);
  EXPECT_EQ(none.error(), "no script is shown on this chart now");
  ChartScriptSpec spec;
  spec.name = "Close";
  spec.module = compiled("indicator \"Close\"\nplot(close, \"close\", blue)\n");
  spec.instrument = instrument();
  sources->set_script(4, spec);
  auto built = script->build(settings);
  ASSERT_TRUE(built) << built.error();
  EXPECT_EQ((*built)->label(), "Close");
  // The markers overlay reads the chart's list.
  auto markers = registry.find(kTradeMarkersOverlayName)->build(settings);
  ASSERT_TRUE(markers);
  show_trade_markers(*sources->markers(4), {TradeMarker{candle(1, 0).open_time, 101.5, false}});
  EXPECT_TRUE((*markers)->needs_refeed());
  core::SeriesList out;
  (*markers)->update(candle(1, 0), out);
  ASSERT_EQ(out.series.size(), 1u);
  EXPECT_EQ(out.series[0].points[0].value, 101.5);
  EXPECT_FALSE(registry.find(kScriptOverlayName)->build(core::JsonValue::object()));
}

}  // namespace
}  // namespace qx::app
