// The alerts step over a fake App: symbol choices, re-keying, line following, prices,
// bar and trade views (epoch changes, many trades), script alerts and the self-checks.
#include <gtest/gtest.h>

#include "alert/evaluate.hpp"
#include "alert/store.hpp"
#include "app/alerts/frame.hpp"

namespace qx::app {
namespace {

using alert::AlertKind;
using alert::AlertKindTag;
using alert::AlertRule;
using alert::AlertStore;

// Nanoseconds in one second; the frame times, bar times and trade times in these tests are all
// nanosecond values.
constexpr int64_t kSec = 1'000'000'000;

// Reads through a pointer to the Host's own optional, so a value the test assigns after the view
// was opened shows up at the next newest(). open_bars must set the pointer before the view is
// handed out.
struct FakeBars final : AlertBarView {
  std::optional<AlertBar>* bar;
  std::optional<AlertBar> newest() override { return *bar; }
};
struct FakeTrades final : AlertTradeView {
  std::optional<AlertTradeSnapshot>* snap;
  std::optional<AlertTradeSnapshot> read() override { return *snap; }
};

// A host whose answers are plain fields: a test changes them between two calls of
// alerts_frame_update and then checks what the step opened or showed. Every bar view shares the
// one bar and every trades view the one snapshot, whatever id, length or minimum it was opened
// with.
struct Host final : AlertsFrameHost {
  std::vector<AlertSymbolChoice> list;
  std::map<uint32_t, int64_t> prices;
  std::vector<AlertChart> chart_list;
  // An engine is present from the start; only a change of this number tells the step that the
  // engine was replaced.
  std::optional<uint64_t> gen = 1;
  std::optional<AlertBar> bar;
  std::optional<AlertTradeSnapshot> trades;
  // Instrument id and bar length in seconds, one entry per open_bars call, so the size also shows
  // when views were opened again.
  std::vector<std::pair<uint32_t, uint32_t>> bars_opened;
  // Instrument id and minimum quantity in scaled units: 5 at a scale of 1000 is recorded as 5000.
  std::vector<std::pair<uint32_t, int64_t>> trades_opened;
  std::optional<AlertScriptAlerts> scripts;
  std::optional<uint32_t> target;
  // -1 means no check has asked for the alerts window yet.
  int tab = -1;

  size_t layout_instrument_count() override { return list.size(); }
  std::vector<AlertSymbolChoice> choices() override { return list; }
  // Prices are whole ticks, not money: 180 at a tick size of 0.5 stands for 90.0. An id without an
  // entry has no price yet, which keeps the checks waiting.
  std::optional<int64_t> last_price(uint32_t id) override {
    auto it = prices.find(id);
    return it == prices.end() ? std::nullopt : std::optional(it->second);
  }
  std::vector<AlertChart> charts() override { return chart_list; }
  std::optional<uint64_t> engine_generation() override { return gen; }
  std::unique_ptr<AlertBarView> open_bars(uint32_t id, uint32_t secs) override {
    bars_opened.emplace_back(id, secs);
    auto v = std::make_unique<FakeBars>();
    v->bar = &bar;
    return v;
  }
  std::unique_ptr<AlertTradeView> open_trades(uint32_t id, int64_t min) override {
    trades_opened.emplace_back(id, min);
    auto v = std::make_unique<FakeTrades>();
    v->snap = &trades;
    return v;
  }
  std::optional<AlertScriptAlerts> script_alerts() override { return scripts; }
  std::optional<uint32_t> check_target_instrument() override { return target; }
  std::optional<std::vector<AlertChartDrawing>> target_drawings;
  std::vector<std::pair<std::string, AlertEditorCheck>> editors;  // symbol key, what opened
  std::optional<std::vector<AlertChartDrawing>> check_target_drawings() override { return target_drawings; }
  // Reports success each time, so a check that gets this far counts as done and its pending name
  // is cleared.
  bool open_editor(const AlertSymbolChoice& c, const AlertEditorCheck& check) override {
    editors.emplace_back(c.key, check);
    return true;
  }
  void show_alerts_window(uint8_t t) override { tab = t; }
};

// Keeps toast texts as owned copies, since the argument is only a view; notices and sounds are
// dropped.
struct Out final : alert::AlertLocalOutput {
  std::vector<std::string> toasts;
  void toast(std::string_view t) override { toasts.emplace_back(t); }
  void notice(std::string_view, std::string_view) override {}
  void sound() override {}
};

// The label names the same venue whatever prefix the key has, so in these tests only the key tells
// venues apart.
AlertSymbolChoice choice(std::string key, uint32_t id, double tick = 0.5, double qty = 1000) {
  return AlertSymbolChoice{key, key + " (Binance (public data))", tick, qty, id, 2};
}

// Repeats without a cooldown, so the fired count equals the number of times the condition was met
// and the tests can compare exact numbers.
AlertRule rule(std::string_view sym, AlertKind k) {
  AlertRule r = alert::alert_rule_new(sym, sym, 2, std::move(k));
  r.trigger = alert::AlertRepeat::every_time;
  r.cooldown_s = 0;
  return r;
}

AlertKind kind(AlertKindTag tag) {
  AlertKind k;
  k.tag = tag;
  return k;
}

// Instrument ids count from 1 into the layout: id 1 is BTC/USD and id 3 is SOLUSDT. ETHUSDT would
// be id 2, which is not connected, and id 9 lies past the three names, so two choices remain.
TEST(AlertChoices, KeysLabelsAndScales) {
  std::vector<core::Instrument> conn(3);
  conn[0].id = 1;
  conn[0].venue = core::VenueCode::Coinbase;
  conn[0].price_exp = 2;
  conn[0].tick_units = 5;
  conn[0].qty_exp = 3;
  conn[1].id = 3;
  conn[1].venue = core::VenueCode::BinanceUsdm;
  conn[2].id = 9;
  const std::vector<std::string_view> layout = {"BTC/USD", "ETHUSDT", "SOLUSDT"};
  auto c = alert_symbol_choices(layout, conn);
  ASSERT_EQ(c.size(), 2u);
  EXPECT_EQ(c[0].key, "coinbase_BTC%2FUSD");
  EXPECT_EQ(c[0].label, "BTC/USD (Coinbase)");
  // 5 tick units with a price exponent of 2 give 5 / 100 = 0.05; the quantity exponent 3 gives a
  // scale of 1000.
  EXPECT_DOUBLE_EQ(c[0].tick_size, 0.05);
  EXPECT_DOUBLE_EQ(c[0].qty_scale, 1000.0);
  EXPECT_EQ(c[0].decimals, 2);
  EXPECT_EQ(c[1].key, "unknown_SOLUSDT");
  EXPECT_EQ(c[1].label, "SOLUSDT (a feed)");
  EXPECT_EQ(c[1].instrument_id, 3u);
  EXPECT_TRUE(alert_symbol_choices(layout, {}).empty());
  // The lookup goes by instrument id, not by position in the list: 3 finds the second choice, and
  // 2 finds nothing although there are two choices.
  EXPECT_EQ(alert_symbol_choice_for_index(c, 3)->key, "unknown_SOLUSDT");
  EXPECT_FALSE(alert_symbol_choice_for_index(c, 2));
}

TEST(AlertFrame, RekeysBareSymbolsOnlyWhenOneVenueHasThem) {
  Host host;
  Out out;
  AlertStore store;
  alert::alerts_add_rule(store, rule("BTCUSDT", kind(AlertKindTag::script)), 0);
  alert::alerts_add_rule(store, rule("ETH", kind(AlertKindTag::script)), 0);
  store.rules[1].label = "ETH";
  store.rules[0].label = "BTCUSDT";
  AlertsFrameState st;
  // BTCUSDT matches one key after its venue prefix and takes that key and label. ETH matches both
  // coinbase and kraken, so picking one would be a guess and the rule stays as it was.
  host.list = {choice("binance_BTCUSDT", 1), choice("coinbase_ETH", 2), choice("kraken_ETH", 3)};
  alerts_frame_update(st, store, host, out, kSec);
  EXPECT_EQ(store.rules[0].symbol, "binance_BTCUSDT");
  EXPECT_EQ(store.rules[0].label, "binance_BTCUSDT (Binance (public data))");
  EXPECT_EQ(store.rules[1].symbol, "ETH");
}

TEST(AlertFrame, LinesFollowTheDrawingsOfEveryChartOfTheKey) {
  Host host;
  Out out;
  AlertStore store;
  AlertKind k = kind(AlertKindTag::cross);
  k.level.is_line = true;
  k.level.drawing = 7;
  alert::alerts_add_rule(store, rule("binance_ES", k), 0);
  host.list = {choice("binance_ES", 1, 0.25)};
  AlertChartDrawing d{7, 0, 1 * kSec, 400, 2 * kSec, 404, false, true};
  // The first chart of the key lacks the drawing and the second has it; the rule must not stop at
  // the first one and take the line for deleted.
  host.chart_list = {{"binance_ES", {}}, {"binance_ES", {d}}};
  AlertsFrameState st;
  alerts_frame_update(st, store, host, out, kSec);
  ASSERT_TRUE(store.rules[0].stopped.empty());
  // Drawing prices are ticks as well: 404 × 0.25 = 101.0, and after the move 408 × 0.25 = 102.0.
  EXPECT_DOUBLE_EQ(store.rules[0].kind.level.p1, 101.0);
  EXPECT_TRUE(store.rules[0].kind.level.ext_right);
  // Moving the second point updates the rule; deleting the line stops it.
  host.chart_list[1].drawings[0].p1 = 408;
  alerts_frame_update(st, store, host, out, 2 * kSec);
  EXPECT_DOUBLE_EQ(store.rules[0].kind.level.p1, 102.0);
  host.chart_list.clear();
  alerts_frame_update(st, store, host, out, 3 * kSec);
  EXPECT_TRUE(store.rules[0].stopped.empty());  // no chart of the key open: kept
  host.chart_list = {{"binance_ES", {}}};
  // Now a chart of the key is open and does not hold drawing 7, which is what tells a deleted line
  // from a closed chart.
  alerts_frame_update(st, store, host, out, 4 * kSec);
  EXPECT_EQ(store.rules[0].stopped, "Its line was deleted");
  EXPECT_FALSE(store.rules[0].enabled);
}

TEST(AlertFrame, PricesBarsAndTrades) {
  Host host;
  Out out;
  AlertStore store;
  AlertKind above = kind(AlertKindTag::above);
  above.level.fixed = 100;
  alert::alerts_add_rule(store, rule("binance_ES", above), 0);
  AlertKind vol = kind(AlertKindTag::bar);
  vol.value = 5;
  AlertRule vol300 = rule("binance_ES", vol);
  vol300.bar_secs = 300;
  // Rules by index from here: 0 price above 100, 1 volume on 60 s bars, 2 volume on 300 s bars, 3
  // delta on 60 s bars, 4 large print. Rules 1 and 3 share a length and so one bar view.
  alert::alerts_add_rule(store, rule("binance_ES", vol), 0);
  alert::alerts_add_rule(store, vol300, 0);
  AlertKind delta = vol;
  delta.metric = alert::AlertMetric::delta;
  alert::alerts_add_rule(store, rule("binance_ES", delta), 0);
  AlertKind big = kind(AlertKindTag::large_print);
  big.min_qty = 5;
  alert::alerts_add_rule(store, rule("binance_ES", big), 0);
  host.list = {choice("binance_ES", 1, 0.5, 1000)};
  AlertsFrameState st;

  // Prices: handed on once per change.
  host.prices[1] = 180;  // 90.0
  alerts_frame_update(st, store, host, out, kSec);
  // 200 × 0.5 = 100.0, exactly the level: coming from 90.0, reaching it is enough to fire.
  host.prices[1] = 200;
  alerts_frame_update(st, store, host, out, 2 * kSec);
  EXPECT_EQ(store.rules[0].fired, 1u);
  // The price is unchanged, so the rule is not fed again; without that it would fire on each
  // frame, having no cooldown.
  alerts_frame_update(st, store, host, out, 3 * kSec);
  EXPECT_EQ(store.rules[0].fired, 1u);

  // One bar view per length; the trades view filters at 5 × 10^3.
  EXPECT_EQ(host.bars_opened, (std::vector<std::pair<uint32_t, uint32_t>>{{1, 60}, {1, 300}}));
  EXPECT_EQ(host.trades_opened, (std::vector<std::pair<uint32_t, int64_t>>{{1, 5000}}));

  // Bars without delta feed the volume rules only, each with bars of its own length.
  host.bar = AlertBar{600 * kSec, 1000, std::nullopt};
  alerts_frame_update(st, store, host, out, 4 * kSec);
  host.bar = AlertBar{660 * kSec, 9000, std::nullopt};
  alerts_frame_update(st, store, host, out, 5 * kSec);
  EXPECT_EQ(store.rules[1].fired, 1u);
  EXPECT_EQ(store.rules[2].fired, 1u);
  EXPECT_EQ(store.rules[3].fired, 0u);
  // No delta value ever reached this rule, so last_met still holds 2; a missing delta must not be
  // judged as if it were zero.
  EXPECT_EQ(store.rules[3].last_met, 2);

  // Trades: the first read records; then only new ones, oldest first; an epoch change records again.
  auto snap = [](uint64_t epoch, uint64_t first, uint64_t count) {
    AlertTradeSnapshot s;
    s.epoch = epoch;
    s.count = count;
    for (uint64_t q = count; q-- > first;) s.newest_first.push_back({static_cast<int64_t>(q) * kSec, 200, 6000, 2, q});
    return s;
  };
  host.trades = snap(1, 0, 10);
  alerts_frame_update(st, store, host, out, 6 * kSec);
  EXPECT_EQ(store.rules[4].fired, 0u);
  host.trades = snap(1, 100, 400);  // 390 new trades, the view keeps the newest 300
  alerts_frame_update(st, store, host, out, 7 * kSec);
  // The last read ended at count 10, so trades 10 to 399 are new, but 10 to 99 have already left
  // the view: 300 remain to fire on. Trade 399 comes last, which sets last_fired_ns.
  EXPECT_EQ(store.rules[4].fired, 300u);
  EXPECT_EQ(store.rules[4].last_fired_ns, 399 * kSec);
  // The count falls from 400 to 5 under a new epoch, so the old position means nothing and these
  // five trades are only recorded.
  host.trades = snap(2, 0, 5);
  alerts_frame_update(st, store, host, out, 8 * kSec);
  EXPECT_EQ(store.rules[4].fired, 300u);

  // An at-price rule reopens the trades view without a minimum.
  AlertKind ap = kind(AlertKindTag::at_price);
  ap.price = 100;
  ap.value = 1e9;
  // The at-price rule needs trades of any size, while the open view hides those below 5000. One
  // view serves both rules, so the lowest minimum wins.
  alert::alerts_add_rule(store, rule("binance_ES", ap), 0);
  alerts_frame_update(st, store, host, out, 9 * kSec);
  EXPECT_EQ(host.trades_opened.back(), (std::pair<uint32_t, int64_t>{1, 0}));

  // A new engine drops every watch.
  host.gen = 2;
  alerts_frame_update(st, store, host, out, 10 * kSec);
  // The two lengths are opened a second time: 2 + 2 = 4.
  EXPECT_EQ(host.bars_opened.size(), 4u);
}

TEST(AlertFrame, TheFirstLargePrintAfterAnEmptyFirstReadFires) {
  Host host;
  Out out;
  AlertStore store;
  AlertKind big = kind(AlertKindTag::large_print);
  big.min_qty = 5;
  alert::alerts_add_rule(store, rule("binance_ES", big), 0);
  host.list = {choice("binance_ES", 1, 0.5, 1000)};
  AlertsFrameState st;
  // The view keeps only prints of the minimum size, so it is often empty when it opens:
  // that first read records the running count, and the first print after it is new.
  AlertTradeSnapshot empty;
  empty.epoch = 1;
  empty.count = 40;
  host.trades = empty;
  alerts_frame_update(st, store, host, out, kSec);
  AlertTradeSnapshot one = empty;
  one.count = 41;
  // Trade number 40 is the 41st, the first one past the recorded count of 40. Its 6000 / 1000 =
  // 6.0 units pass the minimum of 5.
  one.newest_first.push_back({2 * kSec, 200, 6000, 1, 40});
  host.trades = one;
  alerts_frame_update(st, store, host, out, 2 * kSec);
  EXPECT_EQ(store.rules[0].fired, 1u);
  EXPECT_EQ(store.rules[0].last_fired_ns, 2 * kSec);
}

TEST(AlertFrame, ScriptAlertsRaisedBeforeTheFirstFrameAreNotReplayed) {
  Host host;
  Out out;
  AlertStore store;
  alert::alerts_add_rule(store, rule("_global", kind(AlertKindTag::script)), 0);
  AlertsFrameState st;
  // List id, running count, texts, script name and no chart symbol. The first frame only notes id
  // 1 and count 3, so the three texts stay silent.
  host.scripts = AlertScriptAlerts{1, 3, {"a", "b", "c"}, "RSI", std::nullopt};
  alerts_frame_update(st, store, host, out, kSec);
  EXPECT_EQ(store.rules[0].fired, 0u);
  host.scripts->texts.push_back("d");
  host.scripts->count = 4;
  alerts_frame_update(st, store, host, out, 2 * kSec);
  ASSERT_EQ(store.rules[0].fired, 1u);
  EXPECT_EQ(out.toasts.back(), "RSI: d");
  // A different list id means a new start: its count of 1 is recorded rather than compared with
  // the 4 of the old list.
  host.scripts = AlertScriptAlerts{2, 1, {"new list"}, "RSI", std::nullopt};
  alerts_frame_update(st, store, host, out, 3 * kSec);
  EXPECT_EQ(store.rules[0].fired, 1u);
}

TEST(AlertFrame, DemonstrationCheckWaitsForAPriceThenRuns) {
  Host host;
  Out out;
  AlertStore store;
  AlertsFrameState st;
  host.list = {choice("binance_ES", 1, 0.5)};
  host.target = 1;
  st.pending_check = "check.alert_log";
  // Without a price the check adds no rules and keeps its name pending, so a later frame tries
  // again.
  alerts_frame_update(st, store, host, out, 100 * kSec);
  EXPECT_TRUE(store.rules.empty());
  EXPECT_EQ(st.pending_check, "check.alert_log");
  host.prices[1] = 200;
  alerts_frame_update(st, store, host, out, 101 * kSec);
  ASSERT_EQ(store.rules.size(), 6u);
  EXPECT_FALSE(st.pending_check);
  EXPECT_EQ(host.tab, 1);
  ASSERT_EQ(store.fired.size(), 2u);
  EXPECT_EQ(store.fired[0].title, "Back above the level");
  EXPECT_EQ(store.fired[1].title, "RSI script");
  EXPECT_EQ(store.fired[1].text, "RSI: RSI crossed above 70");
  EXPECT_EQ(store.rules[4].stopped, "Expired");
  st.pending_check = "check.alert_delivery";
  alerts_frame_update(st, store, host, out, 102 * kSec);
  // A price is already there, so this check runs in its first frame. Its six rules join the six of
  // the first check instead of replacing them.
  EXPECT_EQ(store.rules.size(), 12u);
  EXPECT_EQ(host.tab, 2);
}

TEST(AlertFrame, EditorChecksOpenAtTheLastPriceOrForTheFirstLine) {
  Host host;
  Out out;
  AlertStore store;
  AlertsFrameState st;
  host.list = {choice("binance_ES", 1, 0.5)};
  host.target = 1;
  // The editor check waits for the chart's first price, then opens at it.
  st.pending_check = "check.alert_editor";
  alerts_frame_update(st, store, host, out, kSec);
  EXPECT_TRUE(host.editors.empty());
  host.prices[1] = 200;
  alerts_frame_update(st, store, host, out, 2 * kSec);
  ASSERT_EQ(host.editors.size(), 1u);
  EXPECT_EQ(host.editors[0].first, "binance_ES");
  // 200 ticks × 0.5 = 100.0, with no line attached.
  EXPECT_EQ(host.editors[0].second.price, 100.0);
  EXPECT_FALSE(host.editors[0].second.line);
  EXPECT_FALSE(st.pending_check);
  // The line check waits while the chart holds no line (a rectangle and a text note)...
  st.pending_check = "check.alert_line";
  // The host has no drawing list at all here and a list without a line in the next frame; the
  // check waits in both cases.
  alerts_frame_update(st, store, host, out, 3 * kSec);
  host.target_drawings = std::vector<AlertChartDrawing>{{5, 6, 0, 210, 0, 220}, {6, 7, 0, 230, 0, 230}};
  alerts_frame_update(st, store, host, out, 4 * kSec);
  EXPECT_EQ(host.editors.size(), 1u);
  EXPECT_EQ(st.pending_check, "check.alert_line");
  // ...and opens for the first line in the chart's order once there is one.
  host.target_drawings->push_back({8, 3, 10 * kSec, 204, 5 * kSec, 206});
  // A horizontal line also qualifies but comes later in the list, so drawing 8 must win over 9.
  host.target_drawings->push_back({9, 1, 0, 240, 0, 240});
  alerts_frame_update(st, store, host, out, 5 * kSec);
  ASSERT_EQ(host.editors.size(), 2u);
  const AlertEditorCheck& c = host.editors[1].second;
  // The editor's price is that of the ray's first point, 204 × 0.5 = 102.0; the second point gives
  // 206 × 0.5 = 103.0, and the points keep their order although they run backwards in time.
  EXPECT_EQ(c.price, 102.0);
  ASSERT_TRUE(c.line);
  EXPECT_EQ(c.line->drawing, 8u);
  EXPECT_TRUE(c.line->is_line);
  EXPECT_EQ(c.line->p1, 103.0);
  EXPECT_TRUE(c.line->ext_left);  // a ray drawn right to left extends to the left
  EXPECT_FALSE(c.line->ext_right);
  EXPECT_EQ(c.line_text, "Ray");
  EXPECT_FALSE(st.pending_check);
}

TEST(AlertDrawingLineName, EachLineKindByItsName) {
  const std::pair<uint8_t, const char*> cases[] = {
      {0, "Trend line"}, {1, "Horizontal line"}, {3, "Ray"}, {4, "Extended line"}, {9, "Horizontal ray"}};
  for (const auto& [kind, name] : cases) {
    // The cast makes a failure print the kind as a number; a uint8_t would be streamed as a
    // character.
    EXPECT_TRUE(alert_drawing_is_line(kind)) << int(kind);
    EXPECT_EQ(alert_drawing_line_name(kind), name);
  }
}

}  // namespace
}  // namespace qx::app
