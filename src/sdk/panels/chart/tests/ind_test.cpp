// The chart's indicator host (slots, styles, the bar tail), feeding it bar by
// bar across frames, and the chart's own overlay builders.
#include <gtest/gtest.h>

#include <cmath>
#include <random>
#include <string>
#include <vector>

#include "core/json.hpp"
#include "sdk/panels/chart/ind_feed.hpp"
#include "sdk/panels/chart/ind_overlays.hpp"

namespace qx::sdk {
namespace {

// Drives the indicator host, the candle tail and the overlay builders through their free
// functions, and compares the series and call logs they leave behind with values written out by
// hand. Probe logs the calls the host makes on it, and Fed keeps one host alive across frames, so
// in those tests each feed depends on the feeds before it. The random-walk test recomputes a
// moving average from scratch in every frame and holds the incremental result against it. The last
// tests go from settings JSON through the registry to built overlays and a fed host.
core::JsonValue json(const char* text) {
  auto v = core::json_parse(text);
  // A parse failure is recorded without ending the test; the caller then goes on with a default
  // JsonValue.
  EXPECT_TRUE(v.has_value()) << text;
  return v ? *v : core::JsonValue{};
}

// Prices hang off the close: open and low are close - 1, high is close + 1, and cum_delta is twice
// the close, so bar(5, 21) has a cum_delta of 42. The open time is the index in minutes, as
// nanoseconds, so a point keyed by time cannot be mistaken for one keyed by index.
bars::Bar bar(uint64_t index, int64_t close, uint8_t forming = 0) {
  bars::Bar b;
  b.index = index;
  b.open_time = static_cast<int64_t>(index) * 60'000'000'000;
  b.open = b.low = close - 1;
  b.high = close + 1;
  b.close = close;
  b.volume = 10;
  b.cum_delta = close * 2;
  b.forming = forming;
  return b;
}

core::Instrument instrument(uint32_t id) {
  core::Instrument i;
  i.id = id;
  i.symbol = *core::symbol_from_text("BTCUSD");
  i.tick_units = 1;
  return i;
}

// Records every call it receives and writes the close at the bar's index.
struct Probe final : Indicator {
  // Borrowed from the test, which must keep the vector alive for as long as the probe can be
  // called.
  std::vector<std::string>* log;
  bool refeed = false;
  explicit Probe(std::vector<std::string>* l) : log(l) {}
  std::string_view label() const override { return "probe"; }
  void update(const bars::Bar& b, core::SeriesList& out) override {
    log->push_back("u" + std::to_string(b.index));
    // Keyed by the bar's index in series 0, so a second update of the same bar replaces its point
    // and the list ends up with one value per bar.
    core::series_list_put_point(out, 0, static_cast<int64_t>(b.index), static_cast<double>(b.close));
  }
  void reset() override { log->push_back("reset"); }
  void set_instrument(const core::Instrument& i) override { log->push_back("ctx" + std::to_string(i.id)); }
  void begin_feed(int64_t key) override { log->push_back("key" + std::to_string(key)); }
  // Reading the request clears it: setting refeed once asks for exactly one replay, where a flag
  // left standing would ask again on the next frame.
  bool needs_refeed() override {
    bool r = refeed;
    refeed = false;
    return r;
  }
};

// Flattens the points of the series with this id, in stored order; an absent series gives an empty
// vector, which then fails the comparison in a readable way.
std::vector<double> values(const core::SeriesList& l, uint32_t id = 0) {
  std::vector<double> out;
  for (const auto& s : l.series)
    if (s.id == id)
      for (const auto& p : s.points) out.push_back(p.value);
  return out;
}

// Takes the points of every series whatever its id, so it suits lists that hold a single series.
std::vector<int64_t> keys(const core::SeriesList& l) {
  std::vector<int64_t> out;
  for (const auto& s : l.series)
    for (const auto& p : s.points) out.push_back(p.time);
  return out;
}

TEST(IndicatorHost, AttachDetachAndStyles) {
  std::vector<std::string> log;
  IndicatorHost h;
  EXPECT_EQ(chart_attach_indicator(h, std::make_unique<Probe>(&log)), 0u);
  EXPECT_TRUE(log.empty()) << "no context before the chart knows its instrument";
  h.instrument = instrument(7);
  EXPECT_EQ(chart_attach_indicator(h, std::make_unique<Probe>(&log)), 1u);
  // Only the second probe logs here: with the instrument known, attaching hands over the context
  // first and resets after it.
  EXPECT_EQ(log, (std::vector<std::string>{"ctx7", "reset"}));
  EXPECT_EQ(h.slots[1].changed, 1);
  EXPECT_EQ(h.series.size(), 2u);

  // Gives slot 0 an existing series with id 3, so the style calls below have something to restyle
  // at once.
  core::series_list_put_point(h.series[0], 3, 1, 1.0);
  const uint64_t g = h.generation;
  chart_set_plot_style(h, 0, PlotStyle{"Entries", 3, 0xFF0000FF, 1, 1});
  chart_set_plot_style(h, 0, PlotStyle{"Exits", 3, 0x00FF00FF, 2, 0});
  // Both styles name series 3, so the second replaces the first in the slot's list instead of
  // joining it.
  ASSERT_EQ(h.slots[0].styles.size(), 1u);
  EXPECT_EQ(h.slots[0].styles[0].name, "Exits");
  EXPECT_EQ(h.series[0].series[0].title, "Exits");
  EXPECT_EQ(h.series[0].series[0].color, 0x00FF00FFu);
  EXPECT_EQ(h.series[0].series[0].pane, 2);
  // Each accepted style call raises the generation by one, even when it replaces a style for the
  // same series.
  EXPECT_EQ(h.generation, g + 2);
  chart_set_plot_style(h, 5, PlotStyle{"x", 1, 1, 0, 0});
  EXPECT_EQ(h.generation, g + 2) << "a slot beyond the list changes nothing";

  // Detaching hands the indicator back to the caller and removes the entry from slots and series
  // alike, which must stay in step because both are indexed by slot.
  auto back = chart_detach_indicator(h, 0);
  EXPECT_NE(back, nullptr);
  EXPECT_EQ(h.slots.size(), 1u);
  EXPECT_EQ(h.series.size(), 1u);
  EXPECT_TRUE(h.series[0].series.empty()) << "the later slot moved down with its own series";
}

TEST(CandleTail, KeepsTheFormingBarApartAndDropsOldBars) {
  CandleTail t;
  std::vector<bars::Bar> a{bar(10, 1), bar(11, 2), bar(12, 3, 1)};
  candle_tail_update(t, a, 0, false);
  EXPECT_EQ(t.first_key, 10u);
  EXPECT_EQ(t.last_closed, 11u);
  ASSERT_TRUE(t.forming);
  EXPECT_EQ(t.forming->index, 12u);
  EXPECT_EQ(t.closed.size(), 2u);

  // Bar 12 was forming with close 3 and now arrives closed with close 4: it must move into the
  // closed bars with its final value, while 13 takes its place as the forming bar.
  std::vector<bars::Bar> b{bar(11, 2), bar(12, 4), bar(13, 5, 1)};
  candle_tail_update(t, b, 1, false);
  EXPECT_EQ(t.last_closed, 12u);
  ASSERT_TRUE(t.forming);
  EXPECT_EQ(t.forming->index, 13u);
  ASSERT_EQ(t.closed.size(), 2u) << "bar 10 is older than the list's first bar";
  EXPECT_EQ(t.closed[0].index, 11u);
  EXPECT_EQ(t.closed[1].close, 4);

  std::vector<bars::Bar> c{bar(13, 6)};
  candle_tail_update(t, c, 0, false);
  EXPECT_FALSE(t.forming) << "the forming bar arrived closed";
  candle_tail_update(t, c, 0, true);
  EXPECT_EQ(t.first_key, 13u);
  EXPECT_EQ(t.closed.size(), 1u);

  core::SessionSpec s1, s2;
  s1.tz = s2.tz = core::ZoneKind::NewYork;
  s1.offset = 60;
  EXPECT_TRUE(session_key_equal(s1, s2)) << "the offset counts only for fixed-offset zones";
  s1.tz = s2.tz = core::ZoneKind::FixedOffset;
  EXPECT_FALSE(session_key_equal(s1, s2));
}

// A host with one attached Probe, kept between feeds. The probe holds the address of this object's
// log, so a Fed must stay where it was built and not be copied or moved.
struct Fed {
  IndicatorHost host;
  std::vector<std::string> log;
  Probe* probe = nullptr;
  Fed() {
    auto p = std::make_unique<Probe>(&log);
    // Taken before the move below, which gives ownership to the host; the raw pointer is good only
    // while the slot exists.
    probe = p.get();
    chart_attach_indicator(host, std::move(p));
  }
  void feed(const std::vector<bars::Bar>& bars, uint32_t inst = 1, int64_t key = 5) {
    // Each frame starts with an empty log, so the checks see the calls of the latest feed alone.
    log.clear();
    indicator_host_feed(host, FeedInput{bars, key, true}, instrument(inst));
  }
  // Filters by first letter, which works because the probe's other entries start with c, r or k.
  std::vector<std::string> updates() const {
    std::vector<std::string> u;
    for (const auto& s : log)
      if (s[0] == 'u') u.push_back(s);
    return u;
  }
};

TEST(IndicatorFeeding, FeedsOnlyWhatIsNew) {
  Fed f;
  std::vector<bars::Bar> bars{bar(100, 1), bar(101, 2), bar(102, 3, 1)};
  f.feed(bars);
  EXPECT_EQ(f.log.front(), "ctx1") << "the first instrument is handed to every overlay";
  EXPECT_EQ(f.updates(), (std::vector<std::string>{"u100", "u101", "u102"}));
  EXPECT_EQ(f.host.counters.replays, 1u);

  const uint64_t g = f.host.generation;
  // Same bars, key and instrument as the frame before, so the host counts a skip and leaves the
  // generation alone.
  f.feed(bars);
  EXPECT_TRUE(f.log.empty()) << "an unchanged frame feeds nothing";
  EXPECT_EQ(f.host.counters.skipped, 1u);
  EXPECT_EQ(f.host.generation, g);

  bars[2].close = 4;
  f.feed(bars);
  EXPECT_EQ(f.updates(), (std::vector<std::string>{"u102"})) << "the changed forming bar alone";

  // Bar 102 closes as 103 opens. Both must be fed: 102 once more for its final state, then 103 as
  // the new forming bar.
  bars[2].forming = 0;
  bars.push_back(bar(103, 5, 1));
  f.feed(bars);
  EXPECT_EQ(f.updates(), (std::vector<std::string>{"u102", "u103"}));

  // Same forming bar but a new series key: the snapshot differs, the forming bar is unchanged.
  f.feed(bars, 1, 6);
  EXPECT_TRUE(f.updates().empty());
  // Bar 102 was fed three times, with closes 3, 4 and 4, yet holds one point, since each update
  // overwrote the last; 3 + 1 is the close set above.
  EXPECT_EQ(values(f.host.series[0]), (std::vector<double>{1, 2, 3 + 1, 5}));
}

TEST(IndicatorFeeding, ReplaysWhenTheHistoryChangesUnderIt) {
  Fed f;
  std::vector<bars::Bar> bars{bar(100, 1), bar(101, 2), bar(102, 3)};
  f.feed(bars);
  bars[1].close = 9;  // a fed bar changed
  // The added bar makes the frame count as changed; the host then finds that bar 101 no longer
  // matches what it fed and replays all four.
  bars.push_back(bar(103, 4));
  f.feed(bars);
  EXPECT_EQ(f.updates(), (std::vector<std::string>{"u100", "u101", "u102", "u103"}));
  EXPECT_EQ(f.host.counters.replays, 2u);
  EXPECT_EQ(values(f.host.series[0]), (std::vector<double>{1, 9, 3, 4}));

  // A hole replays on every frame that changes the bars.
  std::vector<bars::Bar> holed{bar(100, 1), bar(102, 3)};
  // The first of these feeds replays (3 in total), the second is unchanged and does not, and the
  // third, with bar 103 added, replays again, which gives the 4 below.
  f.feed(holed);
  f.feed(holed);
  holed.push_back(bar(103, 7));
  f.feed(holed);
  EXPECT_EQ(f.updates(), (std::vector<std::string>{"u100", "u102", "u103"}));
  EXPECT_EQ(f.host.counters.replays, 4u);

  // Another instrument: context, reset, replay from the first bar.
  f.feed(holed, 2);
  EXPECT_EQ(f.log[0], "ctx2");
  EXPECT_EQ(f.log[1], "reset");
}

TEST(IndicatorFeeding, SkipsEmptyBarsTrimsAndReplaysOneOverlayOnRequest) {
  Fed f;
  // The middle bar is default-built, with zero prices, and gets only an index, so it stands in the
  // list without being a real bar.
  std::vector<bars::Bar> bars{bar(100, 1), bars::Bar{}, bar(102, 3)};
  bars[1].index = 101;
  f.feed(bars);
  EXPECT_EQ(f.updates(), (std::vector<std::string>{"u100", "u102"})) << "a bar of zero prices is never fed";

  // The window now starts at 102, so the point at 100 must be trimmed although the indicator
  // itself is never told of it.
  std::vector<bars::Bar> later{bar(102, 3), bar(103, 4)};
  f.feed(later);
  EXPECT_EQ(keys(f.host.series[0]), (std::vector<int64_t>{102, 103})) << "points left of the window go";

  // The bars are the same as in the last frame, which would normally be skipped; the request still
  // has to be honoured, by replaying this one overlay from the bars the host kept.
  f.probe->refeed = true;
  std::vector<bars::Bar> same = later;
  f.feed(same);
  EXPECT_EQ(f.updates(), (std::vector<std::string>{"u102", "u103"})) << "replayed alone from the tail";
  EXPECT_EQ(f.host.counters.single_replays, 1u) << "the flag set at attach went with the first full replay";
}

TEST(IndicatorFeeding, StylesFollowThePlotStyles) {
  Fed f;
  // Set before the overlay has any series: the slot must remember the style and apply it when the
  // first feed creates series 0.
  chart_set_plot_style(f.host, 0, PlotStyle{"Close", 0, 0x112233FF, 3, 1});
  f.feed({bar(1, 5)});
  const auto& s = f.host.series[0].series.at(0);
  EXPECT_EQ(s.title, "Close");
  EXPECT_EQ(s.color, 0x112233FFu);
  EXPECT_EQ(s.pane, 3);
  EXPECT_EQ(s.style, 1);
}

// Frames of a random walk: bars change at the forming end, sometimes close,
// sometimes the window slides or a fed bar is revised. The fed SMA must equal a
// plain mean over the window's closes computed here.
TEST(IndicatorFeeding, IncrementalFeedingMatchesAPlainMeanOverEveryFrame) {
  // The fixed seed gives the same 600 frames on every run, so the frame number in a failure can be
  // reproduced.
  std::mt19937_64 rng(42);
  IndicatorHost h;
  chart_attach_indicator(h, sma_overlay_new(AverageSettings{4, AverageSource::Close}));
  std::vector<bars::Bar> bars;
  uint64_t next = 1000;
  int64_t price = 500;
  for (int frame = 0; frame < 600; ++frame) {
    // Of ten outcomes, 0 to 2 open a bar, 3 to 6 move the forming bar, 7 slides the window, 8
    // revises a fed bar and 9 does nothing. The idle outcome, and 7 or 8 with too few bars, give
    // the unchanged frames that the skip count needs.
    const int r = static_cast<int>(rng() % 10);
    price += static_cast<int64_t>(rng() % 7) - 3;
    if (bars.empty() || r < 3) {
      // The old last bar closes before a new one is added, so at most one bar is forming and it is
      // the last.
      if (!bars.empty()) bars.back().forming = 0;
      bars.push_back(bar(next++, price, 1));
    } else if (r < 7) {
      price = ++bars.back().close;
    } else if (r == 7 && bars.size() > 6) {
      // Needs more than six bars, so at least five remain and the window of four still yields a
      // point.
      bars.erase(bars.begin(), bars.begin() + 2);
    } else if (r == 8 && bars.size() > 3) {
      // A revision reaches the chart with a new publication, whose forming bar moved too:
      // the input record compares only the count and the last bar.
      bars[bars.size() - 3].close += 1;
      price = ++bars.back().close;
    }
    indicator_host_feed(h, FeedInput{bars, 1, true}, instrument(1));
    std::vector<std::pair<int64_t, double>> want;
    // The first full window of four ends at position 3. Closes 500, 502, 501, 505 sum to 2008 and
    // give 502. Integer sums divided by 4 are exact in a double, so the comparison below can ask
    // for equality.
    for (size_t i = 3; i < bars.size(); ++i) {
      double s = 0;
      for (size_t j = i - 3; j <= i; ++j) s += static_cast<double>(bars[j].close);
      want.emplace_back(static_cast<int64_t>(bars[i].index), s / 4);
    }
    std::vector<std::pair<int64_t, double>> got;
    for (const auto& s : h.series[0].series)
      for (const auto& p : s.points) got.emplace_back(p.time, p.value);
    // Points of bars whose window reaches left of the view stay from earlier frames.
    while (!got.empty() && (want.empty() || got.front().first < want.front().first)) got.erase(got.begin());
    ASSERT_EQ(got, want) << "frame " << frame;
  }
  EXPECT_GT(h.counters.skipped, 0u);
  // A bound of a quarter of the 600 frames leaves room for the replays that revisions force, but
  // fails if ordinary frames start to replay as well.
  EXPECT_LT(h.counters.replays, 150u) << "most frames feed only their new bars";
}

TEST(ChartOverlays, MovingAveragesByBarIndex) {
  auto sma = sma_overlay_new(AverageSettings{3, AverageSource::Close});
  EXPECT_EQ(sma->label(), "SMA 3");
  core::SeriesList out;
  // Closes 1 to 4 with period 3 give (1 + 2 + 3) / 3 = 2 at 1003 and (2 + 3 + 4) / 3 = 3 at 1004;
  // the first two bars write nothing.
  for (int i = 1; i <= 4; ++i) sma->update(bar(static_cast<uint64_t>(i + 1000), i), out);
  EXPECT_EQ(values(out), (std::vector<double>{2, 3}));
  EXPECT_EQ(keys(out), (std::vector<int64_t>{1003, 1004})) << "keyed by the bar's index, not its time";
  // The same index again replaces the newest close in the window: (2 + 3 + 7) / 3 = 4 overwrites
  // the 3.
  sma->update(bar(1004, 7), out);
  EXPECT_EQ(values(out), (std::vector<double>{2, 4}));
  // An earlier bar starts over, as on the first bar: nothing is written until the ring
  // is full again, and the points written so far are the caller's to empty.
  sma->update(bar(1001, 9), out);
  EXPECT_EQ(values(out), (std::vector<double>{2, 4}));
  sma->update(bar(1002, 3), out);
  sma->update(bar(1003, 6), out);
  EXPECT_EQ(values(out), (std::vector<double>{2, 4, 6})) << "(9 + 3 + 6) / 3, put after the last point";

  bars::Bar hl = bar(1, 0);
  // Median is (10 + 4) / 2 = 7 and typical is (10 + 4 + 7) / 3 = 7; with period 1 a single bar
  // fills the window.
  hl.high = 10, hl.low = 4, hl.close = 7;
  core::SeriesList m, t;
  sma_overlay_new(AverageSettings{1, AverageSource::Median})->update(hl, m);
  sma_overlay_new(AverageSettings{1, AverageSource::Typical})->update(hl, t);
  EXPECT_EQ(values(m), (std::vector<double>{7}));
  EXPECT_EQ(values(t), (std::vector<double>{7}));

  auto ema1 = ema_overlay_new(AverageSettings{1, AverageSource::Close});
  auto ema3 = ema_overlay_new(AverageSettings{3, AverageSource::Close});
  core::SeriesList e1, e3;
  uint64_t index = 0;
  for (int i : {4, 8, 6}) {
    // The index advances only here, so both averages see the same bar in each round.
    ema1->update(bar(++index, i), e1);
    ema3->update(bar(index, i), e3);
  }
  EXPECT_EQ(values(e1), (std::vector<double>{4, 8, 6})) << "period 1 follows the source";
  EXPECT_EQ(ema3->label(), "EMA 3");
  EXPECT_EQ(values(e3), (std::vector<double>{4, 6, 6})) << "4, then 4 + (8 - 4) / 2, then 6 + 0";
  ema3->update(bar(2, 1), e3);
  EXPECT_EQ(values(e3), (std::vector<double>{4, 6, 6, 1})) << "the restart's own value, put after the last point";
  EXPECT_EQ(keys(e3), (std::vector<int64_t>{1, 2, 3, 2}));
}

TEST(ChartOverlays, CumulativeDeltaTakesItsPane) {
  auto cd = cum_delta_overlay_new();
  EXPECT_EQ(cd->label(), "Cumulative delta");
  core::SeriesList out;
  cd->update(bar(5, 21), out);
  bars::Bar lowest = bar(6, 1);
  // The lowest integer is an ordinary value to this overlay and must be written like the rest; as
  // -2^63 it converts to a double exactly.
  lowest.cum_delta = std::numeric_limits<int64_t>::min();
  cd->update(lowest, out);
  ASSERT_EQ(out.series.size(), 1u);
  EXPECT_EQ(values(out), (std::vector<double>{42, -9223372036854775808.0})) << "every bar's value is written";
  EXPECT_EQ(out.series[0].title, "Cum delta");
  EXPECT_EQ(out.series[0].pane, 1);
  EXPECT_EQ(out.series[0].style, 1);
  out.series[0].title = "mine";
  out.series[0].style = 0;
  cd->update(bar(7, 1), out);
  EXPECT_EQ(out.series[0].title, "mine") << "a name the user gave stays";
}

TEST(ChartOverlays, RegistryNamesAndErrors) {
  IndicatorRegistry reg;
  chart_overlay_registry_fill(reg);
  auto names = reg.names();
  ASSERT_EQ(names.size(), 68u);
  EXPECT_EQ(names[0], "sma");
  EXPECT_EQ(names[1], "ema");
  // The order is checked as well as the names: the two averages come first, the catalogue starts
  // third and cum_delta closes the list.
  EXPECT_EQ(names[2], indicator_catalogue()[0].name);
  EXPECT_EQ(names.back(), "cum_delta");

  auto missing = chart_overlay_build(reg, "vwap2", json("{}"));
  ASSERT_FALSE(missing);
  EXPECT_EQ(panel_error_text(missing.error()), "nothing registered under vwap2");

  const char* period = "invalid settings: period must be an integer in 1..=10000";
  const char* source = "invalid settings: source must be \"close\", \"median\" or \"typical\"";
  // A row with an error text must be refused with exactly that text; otherwise the label is
  // compared. 3.0 counts as an integer, and settings that are not an object, such as an array,
  // fall back to the default period of 20.
  struct Case {
    const char* settings;
    const char* error;  // null: accepted
    const char* label;
  } cases[] = {
      {R"({"period":0})", period, nullptr},
      {R"({"period":10001})", period, nullptr},
      {R"({"period":2.5})", period, nullptr},
      {R"({"period":"3"})", period, nullptr},
      {R"({"source":"open"})", source, nullptr},
      {R"({"period":3.0,"source":"hlc3"})", nullptr, "SMA 3"},
      {R"({})", nullptr, "SMA 20"},
      {R"([1,2])", nullptr, "SMA 20"},
  };
  for (const Case& c : cases) {
    auto r = chart_overlay_build(reg, "sma", json(c.settings));
    if (c.error) {
      ASSERT_FALSE(r) << c.settings;
      EXPECT_EQ(panel_error_text(r.error()), c.error) << c.settings;
    } else {
      ASSERT_TRUE(r) << c.settings;
      EXPECT_EQ((*r)->label(), c.label);
    }
  }
  auto ema = chart_overlay_build(reg, "ema", json(R"({"period":9})"));
  ASSERT_TRUE(ema);
  EXPECT_EQ((*ema)->label(), "EMA 9");
  auto rsi = chart_overlay_build(reg, "rsi", json("{}"));
  ASSERT_TRUE(rsi);
  EXPECT_EQ((*rsi)->label(), "RSI 14");
  auto cd = chart_overlay_build(reg, "cum_delta", json("null"));
  ASSERT_TRUE(cd);
  // A saved chart or a share link naming a window far beyond any chart is refused, never built.
  for (const char* huge : {R"({"period":1e19})", R"({"period":-1})", R"({"ema":1e300,"sum":25})"}) {
    // The third character is the first letter of the key: 'e' from "ema" selects mass_index, 'p'
    // from "period" selects t3.
    auto r = chart_overlay_build(reg, huge[2] == 'e' ? "mass_index" : "t3", json(huge));
    ASSERT_FALSE(r) << huge;
    // Searching backwards from position 0 can match only at the start, so this checks the prefix
    // and leaves the rest of the message open.
    EXPECT_EQ(panel_error_text(r.error()).rfind("invalid settings: ", 0), 0u) << huge;
  }
}

// A saved chart's indicator list, built from the registry, attached to the
// host with its series styles and fed.
TEST(ChartOverlays, SettingsListAttachesToTheHost) {
  IndicatorRegistry reg;
  chart_overlay_registry_fill(reg);
  RegistryIndicatorMaker maker(reg);
  auto list = read_indicator_list(&maker, json(R"([
    {"name": "sma", "settings": {"period": 2}, "series": [{"id": 0, "color": "#FF000080", "name": "Fast"}]},
    {"name": "rsi", "hidden": true},
    {"name": "cum_delta"}])"));
  ASSERT_TRUE(list) << list.error();
  // Three indicators are listed but the hidden one produces no entry, so the slots below are sma
  // and cum_delta.
  ASSERT_EQ(list->entries.size(), 2u);
  IndicatorHost h;
  for (const IndicatorEntry& e : list->entries) {
    // The returned slot ties an entry's styles to its own indicator; they are set before the feed,
    // while the series are still empty.
    const size_t slot = chart_attach_indicator(h, entry_indicator(e));
    for (const PlotStyle& p : e.series) chart_set_plot_style(h, slot, p);
  }
  EXPECT_EQ(h.slots[0].indicator->label(), "SMA 2");
  EXPECT_EQ(h.slots[1].indicator->label(), "Cumulative delta");
  indicator_host_feed(h, FeedInput{std::vector<bars::Bar>{bar(1, 4), bar(2, 6), bar(3, 10)}, 1, true}, instrument(1));
  // Closes 4, 6, 10 with period 2: (4 + 6) / 2 = 5 and (6 + 10) / 2 = 8.
  EXPECT_EQ(values(h.series[0]), (std::vector<double>{5, 8}));
  EXPECT_EQ(h.series[0].series[0].title, "Fast");
  // The text is red, green, blue, alpha, and the stored number has red in its lowest byte: FF 00
  // 00 80 becomes 0x800000FF.
  EXPECT_EQ(h.series[0].series[0].color, 0x800000FFu);
  EXPECT_EQ(values(h.series[1]), (std::vector<double>{8, 12, 20}));

  auto bad = read_indicator_list(&maker, json(R"([{"name": "sma", "settings": {"period": 0}}, {"name": "SMA"}])"));
  // A refused indicator does not fail the list: reading succeeds, and each refusal is reported in
  // order with its reason. Names are matched with their case, so "SMA" is unknown.
  ASSERT_TRUE(bad);
  EXPECT_TRUE(bad->entries.empty());
  EXPECT_EQ(bad->refused, (std::vector<Msg>{"indicator \"sma\": period must be an integer in 1..=10000",
                                            "no indicator named \"SMA\""}));
}

}  // namespace
}  // namespace qx::sdk
