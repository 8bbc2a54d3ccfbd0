// The feature windows inside the App: opened by their commands, the chart's
// "new alert here" action, and an alert saved through the editor lands in the
// alerts folder.
#include <GLFW/glfw3.h>
#include <gtest/gtest.h>
#include <imgui_internal.h>

#include <algorithm>
#include <chrono>
#include <deque>
#include <functional>
#include <memory>
#include <set>

#include "alert/store.hpp"
#include "app/accounts/accounts_app.hpp"
#include "app/accounts/connections.hpp"
#include "app/alerts/alert_feed.hpp"
#include "app/alerts/script_alerts.hpp"
#include "app/chart/chart_access.hpp"
#include "app/chrome/ui_style.hpp"
#include "app/cloud/diagnostics.hpp"
#include "app/frame/diag_snapshot.hpp"
#include "app/panels/event_card.hpp"
#include "app/settings/settings_bodies.hpp"
#include "app/start/clock.hpp"
#include "app/tester/tester_window_state.hpp"
#include "app/tests/headless_app.hpp"
#include "app/trading/feature_windows_live.hpp"
#include "app/trading/ticket_window.hpp"
#include "app/trading/trade_desk.hpp"
#include "app/windows/feature_windows_state.hpp"
#include "app/windows/tests/imgui_test_context.hpp"
#include "backtest/tests/recorded_day.hpp"
#include "engine/live/session.hpp"
#include "gui/input.hpp"
#include "gui/keyboard_focus.hpp"
#include "scene/style.hpp"
#include "sdk/host/draw_state.hpp"
#include "sdk/host/host.hpp"
#include "shell/layout.hpp"
#include "shell/settings.hpp"

namespace qx::app {
namespace {

using test::HeadlessApp;
namespace fs = std::filesystem;

// The drawings of a chart once it is built (frames run until then, at most a minute).
sdk::DrawState* built_chart_drawings(App& app, uint64_t chart, const std::function<void()>& frame) {
  for (auto until = std::chrono::steady_clock::now() + std::chrono::seconds(60);
       std::chrono::steady_clock::now() < until;) {
    frame();
    auto slot = app.panels.find(chart);
    if (slot != app.panels.end() && slot->second.host && slot->second.host->panel)
      if (auto a = chart_access(*slot->second.host->panel); a && a->draw) return a->draw;
  }
  return nullptr;
}

struct SavingBody final : AlertWindowsBody {
  int lists = 0;
  void list(const alert::AlertStore&, AlertWindowsState&, std::vector<AlertListAnswer>&) override { ++lists; }
  void editor(AlertEditor& e, std::span<const AlertSymbolChoice>, bool, bool, AlertEditorAnswers& out) override {
    e.kind_choice = 1;
    e.price = "123.5";
    e.rule.name = "Test level";
    out.save = true;
  }
};

TEST_F(HeadlessApp, AlertWindowsOpenByCommandAndSaveToTheAlertsFolder) {
  StartOptions o;
  o.practice = true;
  start(o);
  frames_until_connected();
  frame();
  FeatureWindows& w = *app->feature_windows;
  ASSERT_FALSE(w.choices.empty()) << "the practice instruments can carry alerts";
  SavingBody body;
  w.alert_body = &body;
  run_command(*app, "alerts.panel");
  frame();
  EXPECT_TRUE(w.alert_windows.window_open);
  EXPECT_EQ(body.lists, 1);
  run_command(*app, "alerts.panel");
  frame();
  EXPECT_FALSE(w.alert_windows.window_open);
  EXPECT_EQ(body.lists, 1);

  // The chart's action opens the editor on that chart's instrument at the price.
  std::optional<uint64_t> chart = resolve_target_panel(*app, std::nullopt, "chart");
  ASSERT_TRUE(chart);
  UiAction a;
  a.kind = UiActionKind::NewAlertAt;
  a.panel = *chart;
  a.price = 100.25;
  app->ui_actions.push_back(a);
  drain_ui_actions(*app);
  ASSERT_TRUE(w.alert_windows.editor);
  EXPECT_NE(w.alert_windows.editor->symbol, "_global");
  const std::string symbol = w.alert_windows.editor->symbol;
  frame();
  EXPECT_FALSE(w.alert_windows.editor);
  ASSERT_FALSE(w.alert_store->rules.empty());
  EXPECT_EQ(w.alert_store->rules.back().name,
            "Test level");  // after the economic-events rule offered at the first start
  EXPECT_EQ(w.alert_store->rules.back().symbol, symbol);
  ASSERT_FALSE(app->toasts.empty());
  EXPECT_EQ(app->toasts.back().text, "Alert saved: Test level");
  frame();  // the upkeep writes the symbol's file
  EXPECT_TRUE(fs::exists(dir / "alerts" / "symbols" / alert::alert_symbol_file_name(symbol)));
}

// "New alert..." run for a chart of its own (a panel's menu) opens on that chart, not on the
// chart in focus.
TEST_F(HeadlessApp, NewAlertCommandOpensOnTheChartItIsRunFor) {
  StartOptions o;
  o.practice = true;
  start(o);
  frames_until_connected();
  frame();
  FeatureWindows& w = *app->feature_windows;
  const std::optional<uint64_t> first = resolve_target_panel(*app, std::nullopt, "chart");
  const std::optional<uint64_t> dom = resolve_target_panel(*app, std::nullopt, "dom");
  ASSERT_TRUE(first && dom);
  // The DOM's place becomes a chart of the second instrument, outside the link group.
  shell::DockPanel* other = shell::layout_find_panel_mut(app->layout, *dom);
  ASSERT_TRUE(other);
  other->kind = "chart";
  other->link.reset();
  core::json_object_insert(other->settings, "instrument", core::JsonValue::integer(2));
  ASSERT_EQ(resolve_target_panel(*app, std::nullopt, "chart"), first);
  const auto want = alert_symbol_choice_for_index(w.choices, 2);
  const auto focused = alert_symbol_choice_for_index(w.choices, shell::layout_panel_instrument(app->layout, *first));
  ASSERT_TRUE(want && focused);
  ASSERT_NE(want->key, focused->key);
  run_command(*app, "alerts.new", *dom);
  ASSERT_TRUE(w.alert_windows.editor);
  EXPECT_EQ(w.alert_windows.editor->symbol, want->key);
  w.alert_windows.editor.reset();
  run_command(*app, "alerts.new");
  ASSERT_TRUE(w.alert_windows.editor);
  EXPECT_EQ(w.alert_windows.editor->symbol, focused->key) << "without a panel: the chart in focus";
}

struct NewAlertBody final : AlertWindowsBody {
  bool press = false;
  void list(const alert::AlertStore&, AlertWindowsState&, std::vector<AlertListAnswer>& out) override {
    if (std::exchange(press, false)) out.push_back({AlertListAnswer::Kind::new_alert, 0});
  }
  void editor(AlertEditor&, std::span<const AlertSymbolChoice>, bool, bool, AlertEditorAnswers&) override {}
};

// "+ New alert" in the alerts window opens on the layout's first chart, not on the first
// symbol offered: its symbol, its last price in Price and its bar length; a layout
// without a chart says how to add one and opens nothing.
TEST_F(HeadlessApp, NewAlertButtonOpensOnTheFirstChartWithItsPriceAndBars) {
  start_running_practice();
  FeatureWindows& w = *app->feature_windows;
  std::optional<uint64_t> chart;
  for (uint64_t id : shell::layout_all_panel_ids(app->layout))
    if (const shell::DockPanel* p = shell::layout_find_panel(app->layout, id); p && p->kind == "chart" && !chart)
      chart = id;
  ASSERT_TRUE(chart);
  ASSERT_TRUE(built_chart_drawings(*app, *chart, [&] { frame(); }));
  shell::DockPanel* panel = shell::layout_find_panel_mut(app->layout, *chart);
  ASSERT_TRUE(panel);
  panel->link.reset();
  core::json_object_insert(panel->settings, "bars", shell::bar_type_to_json({shell::BarKind::Time, 300, 0}));
  // The chart takes its settings from the layout, as after every change of them: the
  // alert takes the bars the chart draws.
  app->refresh_panel(*chart);
  const auto index = shell::layout_panel_instrument(app->layout, *chart);
  ASSERT_TRUE(index);
  const auto choice = alert_symbol_choice_for_index(w.choices, *index);
  ASSERT_TRUE(choice);
  std::optional<int64_t> last;
  for (auto until = std::chrono::steady_clock::now() + std::chrono::seconds(60);
       !last && std::chrono::steady_clock::now() < until;) {
    frame();
    last = alert_last_price(*app, w.alert_prices, w.choices, choice->instrument_id);
  }
  ASSERT_TRUE(last);
  NewAlertBody body;
  w.alert_body = &body;
  run_command(*app, "alerts.panel");
  frame();
  body.press = true;
  frame();
  ASSERT_TRUE(w.alert_windows.editor);
  const AlertEditor& e = *w.alert_windows.editor;
  EXPECT_TRUE(e.is_new);
  EXPECT_EQ(e.symbol, choice->key);
  EXPECT_EQ(e.bar_secs, "300");
  EXPECT_EQ(e.rule.bar_secs, 300u);
  EXPECT_FALSE(e.price.empty()) << "the chart's last price";
  EXPECT_EQ(e.band, format_decimal_trimmed(2 * choice->tick_size, choice->decimals));

  // No chart left in the layout: the toast, and no editor.
  w.alert_windows.editor.reset();
  for (uint64_t id : shell::layout_all_panel_ids(app->layout))
    if (shell::DockPanel* p = shell::layout_find_panel_mut(app->layout, id); p && p->kind == "chart") p->kind = "tape";
  body.press = true;
  frame();
  EXPECT_FALSE(w.alert_windows.editor);
  ASSERT_FALSE(app->toasts.empty());
  EXPECT_EQ(app->toasts.back().text, "Add a chart first (Layout, Add panel, Chart).");
}

struct ExportingBody final : ExportWindowBody {
  bool press = false;
  void draw(ExportWindowState&, const std::string&, ExportWindowAnswers& a) override {
    a.start = std::exchange(press, false);
  }
};

// A recorded day in the data folder's recordings goes out as a Parquet file from the
// window "export.open" opens, into the "exports" folder the first export makes.
TEST_F(HeadlessApp, ExportDataSavesARecordedDayAsParquet) {
  constexpr int64_t kDay = 20'000;  // 2024-10-04
  ASSERT_TRUE(backtest::testing::record_day(dir / "recordings", kDay, backtest::testing::generate_day(kDay, 3, 400)));
  start(StartOptions{});
  frame();
  FeatureWindows& w = *app->feature_windows;
  ExportingBody body;
  w.export_body = &body;
  run_command(*app, "export.open");
  ExportWindowState& st = w.export_window;
  auto frames_until = [&](auto done) {
    for (auto until = std::chrono::steady_clock::now() + std::chrono::seconds(60);
         !done() && std::chrono::steady_clock::now() < until;)
      frame();
    return done();
  };
  ASSERT_TRUE(frames_until([&] { return !st.recordings.empty(); }));
  ASSERT_EQ(st.recordings.size(), 1u);
  EXPECT_EQ(st.recordings[0].symbol, "TESTUSD");
  EXPECT_EQ(st.from, "2024-10-04");
  EXPECT_EQ(st.to, "2024-10-04");
  body.press = true;
  frame();
  EXPECT_EQ(st.status, "Exporting...");
  ASSERT_TRUE(frames_until([&] { return !st.worker.has_value(); }));
  const fs::path file = dir / "exports" / "synth_TESTUSD_trades_20241004_20241004.parquet";
  EXPECT_EQ(st.status.rfind("Exported ", 0), 0u) << st.status;
  EXPECT_NE(st.status.find(file.string()), std::string::npos) << st.status;
  ASSERT_TRUE(fs::exists(file)) << st.status;
  // A Parquet file begins and ends with its magic.
  const std::string bytes = test::read_all(file);
  ASSERT_GT(bytes.size(), 8u);
  EXPECT_EQ(bytes.substr(0, 4), "PAR1");
  EXPECT_EQ(bytes.substr(bytes.size() - 4), "PAR1");
  ASSERT_FALSE(app->toasts.empty());
  EXPECT_EQ(app->toasts.back().text, "Export finished.");
}

// Rules on a practice instrument are fed from the engine's views: a price leaving its
// first value crosses one of two levels half a tick either side, and a new bar reaches
// a bar rule, and a new trade a print rule; each fires once, with its toast and its line in the fired log.
TEST_F(HeadlessApp, PriceAndBarRulesFireFromThePracticeEngine) {
  start_running_practice();
  FeatureWindows& w = *app->feature_windows;
  ASSERT_FALSE(w.choices.empty());
  const AlertSymbolChoice c = w.choices.front();
  std::optional<int64_t> first;
  for (auto until = std::chrono::steady_clock::now() + std::chrono::seconds(60);
       !first && std::chrono::steady_clock::now() < until;) {
    frame();
    first = alert_last_price(*app, w.alert_prices, w.choices, c.instrument_id);
  }
  ASSERT_TRUE(first) << "the practice market trades";
  alert::AlertStore& store = *w.alert_store;
  auto add = [&](std::string_view label, alert::AlertKind k) {
    alert::AlertRule r = alert::alert_rule_new(c.key, label, c.decimals, k);
    r.bar_secs = 1;  // a new bar soon
    r.channels = {};
    r.channels.toast = true;  // no sound or desktop notice from a test
    return alert::alerts_add_rule(store, r, clock_now_ns());
  };
  alert::AlertKind cross;
  cross.tag = alert::AlertKindTag::cross;
  cross.level.fixed = (static_cast<double>(*first) + 0.5) * c.tick_size;
  const uint64_t up = add("UP", cross);
  cross.level.fixed = (static_cast<double>(*first) - 0.5) * c.tick_size;
  const uint64_t down = add("DOWN", cross);
  alert::AlertKind bar;
  bar.tag = alert::AlertKindTag::bar;
  bar.value = 0.0;  // any bar
  const uint64_t bars = add("BAR", bar);
  alert::AlertKind print;
  print.tag = alert::AlertKindTag::large_print;
  print.min_qty = 0.0;  // any trade after the trades view opened
  const uint64_t prints = add("PRINT", print);

  auto fired = [&](uint64_t id) {
    return std::count_if(store.fired.begin(), store.fired.end(),
                         [&](const alert::FiredAlert& f) { return f.alert_id == id && !f.problem; });
  };
  // Toasts leave the screen after a while: every text shown is kept.
  std::vector<std::string> shown;
  auto step = [&] {
    frame();
    for (const auto& t : app->toasts)
      if (std::find(shown.begin(), shown.end(), t.text) == shown.end()) shown.push_back(t.text);
  };
  for (auto until = std::chrono::steady_clock::now() + std::chrono::seconds(90);
       (fired(up) + fired(down) == 0 || fired(bars) == 0 || fired(prints) == 0) &&
       std::chrono::steady_clock::now() < until;)
    step();
  ASSERT_GE(fired(up) + fired(down), 1) << "the practice price crosses a level next to it";
  ASSERT_EQ(fired(bars), 1) << "a new practice bar reaches the bar rule";
  ASSERT_EQ(fired(prints), 1) << "a new practice trade reaches the print rule";
  for (int i = 0; i < 5; ++i) step();
  EXPECT_LE(fired(up), 1) << "a rule that fires once is switched off";
  EXPECT_LE(fired(down), 1);
  EXPECT_EQ(fired(bars), 1);
  auto toast = [&](std::string_view part) {
    return std::any_of(shown.begin(), shown.end(), [&](const std::string& t) { return t.find(part) != t.npos; });
  };
  // A level next to the price may be crossed from either side: the rule that fired names
  // itself first, and its direction is whichever way the market went.
  const std::string crossed = fired(up) ? "UP crossed " : "DOWN crossed ";
  EXPECT_TRUE(toast(crossed)) << "the price rule's toast";
  EXPECT_TRUE(toast("BAR: this bar's volume is ")) << "the bar rule's toast";
  EXPECT_TRUE(toast("PRINT: large ")) << "the print rule's toast";
  const std::string log = test::read_all(dir / "alerts" / "fired.jsonl");
  EXPECT_NE(log.find(crossed), std::string::npos) << log;
  EXPECT_NE(log.find("BAR: this bar's volume"), std::string::npos) << log;
}

// A rule on a line drawn on a chart follows the line while it moves and stops when it
// is deleted from the chart.
TEST_F(HeadlessApp, LineRulesFollowTheChartsDrawings) {
  StartOptions o;
  o.practice = true;
  start(o);
  frames_until_connected();
  frame();
  FeatureWindows& w = *app->feature_windows;
  const std::optional<uint64_t> chart = resolve_target_panel(*app, std::nullopt, "chart");
  ASSERT_TRUE(chart);
  const auto instrument = shell::layout_panel_instrument(app->layout, *chart);
  ASSERT_TRUE(instrument);
  const auto choice = alert_symbol_choice_for_index(w.choices, instrument);
  ASSERT_TRUE(choice);
  sdk::DrawState* draw = built_chart_drawings(*app, *chart, [&] { frame(); });
  ASSERT_TRUE(draw) << "the chart is built";
  scene::Drawing line;
  line.id = 77;
  line.kind = scene::DrawingKind::HLine;
  line.p0 = line.p1 = 1000;
  draw->set.items.push_back(line);

  alert::AlertKind k;
  k.tag = alert::AlertKindTag::cross;
  k.level.is_line = true;
  k.level.drawing = 77;
  k.level.horizontal = true;
  k.level.p0 = k.level.p1 = 1.0;
  alert::AlertStore& store = *w.alert_store;
  const uint64_t id =
      alert::alerts_add_rule(store, alert::alert_rule_new(choice->key, "L", choice->decimals, k), clock_now_ns());
  auto rule = [&]() -> const alert::AlertRule& {
    return *std::find_if(store.rules.begin(), store.rules.end(), [&](const alert::AlertRule& r) { return r.id == id; });
  };
  frame();
  EXPECT_DOUBLE_EQ(rule().kind.level.p0, 1000 * choice->tick_size) << "the rule takes the drawn line";
  draw->set.items.back().p0 = draw->set.items.back().p1 = 1200;
  frame();
  EXPECT_DOUBLE_EQ(rule().kind.level.p0, 1200 * choice->tick_size) << "and follows it when moved";
  EXPECT_TRUE(rule().stopped.empty());
  draw->set.items.pop_back();
  frame();
  EXPECT_EQ(rule().stopped, "Its line was deleted");
  EXPECT_FALSE(rule().enabled);
}

// "Create an alert on this line..." opens the editor with a level that follows the drawing:
// its kind decides the level's shape, every other kind gives the toast and keeps the editor,
// and a rule saved from it moves with the line.
TEST_F(HeadlessApp, AlertFromADrawingFollowsTheLine) {
  StartOptions o;
  o.practice = true;
  start(o);
  frames_until_connected();
  frame();
  FeatureWindows& w = *app->feature_windows;
  const std::optional<uint64_t> chart = resolve_target_panel(*app, std::nullopt, "chart");
  ASSERT_TRUE(chart);
  sdk::DrawState* draw = built_chart_drawings(*app, *chart, [&] { frame(); });
  ASSERT_TRUE(draw) << "the chart is built";
  const auto choice = alert_symbol_choice_for_index(w.choices, shell::layout_panel_instrument(app->layout, *chart));
  ASSERT_TRUE(choice);
  const double tick = choice->tick_size;
  using K = scene::DrawingKind;
  struct Case {
    K kind;
    int64_t t0, t1;
    bool style_left, style_right;
    bool horizontal, left, right;
    int64_t want_t0, want_t1;
    double want_p1;  // ticks
    const char* label;
  };
  const Case cases[] = {
      {K::HRay, 5, 9, false, true, true, true, true, 0, 0, 1000, "Horizontal ray"},
      {K::HLine, 5, 9, false, false, true, true, true, 0, 0, 1000, "Horizontal line"},
      {K::Ray, 9, 5, false, false, false, true, false, 9, 5, 1100, "Ray"},
      {K::Ray, 5, 9, true, false, false, false, true, 5, 9, 1100, "Ray"},
      {K::Trend, 5, 9, false, true, false, false, true, 5, 9, 1100, "Trend line"},
      {K::Extended, 5, 9, false, false, false, true, true, 5, 9, 1100, "Extended line"},
  };
  uint64_t id = 500;
  for (const Case& c : cases) {
    scene::Drawing d;
    d.id = ++id;
    d.kind = c.kind;
    d.t0 = c.t0;
    d.t1 = c.t1;
    d.p0 = 1000;
    d.p1 = 1100;
    d.style.extend_left = c.style_left;
    d.style.extend_right = c.style_right;
    draw->set.items.push_back(d);
    w.alert_windows.editor.reset();
    w.alert_windows.window_open = false;
    alert_from_drawing(*app, *chart, d.id);
    SCOPED_TRACE(c.label);
    ASSERT_TRUE(w.alert_windows.editor);
    EXPECT_TRUE(w.alert_windows.window_open);
    const AlertEditor& e = *w.alert_windows.editor;
    ASSERT_TRUE(e.line);
    EXPECT_EQ(e.symbol, choice->key);
    EXPECT_EQ(e.line_text, c.label);
    EXPECT_TRUE(e.line->is_line);
    EXPECT_EQ(e.line->drawing, d.id);
    EXPECT_EQ(e.line->horizontal, c.horizontal);
    EXPECT_EQ(e.line->ext_left, c.left);
    EXPECT_EQ(e.line->ext_right, c.right);
    EXPECT_EQ(e.line->t0, c.want_t0);
    EXPECT_EQ(e.line->t1, c.want_t1);
    EXPECT_DOUBLE_EQ(e.line->p0, 1000 * tick);
    EXPECT_DOUBLE_EQ(e.line->p1, c.want_p1 * tick);
    EXPECT_EQ(e.price, format_decimal_trimmed(1000 * tick, choice->decimals));
  }

  // Kinds that are not lines: the toast, and the open editor stays as it was.
  const AlertEditor open = *w.alert_windows.editor;
  for (K k : {K::Fib, K::VLine, K::Rect, K::FibExt, K::Text, K::Measure, K::Arrow, K::Channel, K::Position}) {
    scene::Drawing d;
    d.id = ++id;
    d.kind = k;
    draw->set.items.push_back(d);
    app->toasts.clear();
    alert_from_drawing(*app, *chart, d.id);
    ASSERT_TRUE(w.alert_windows.editor);
    EXPECT_EQ(w.alert_windows.editor->line->drawing, open.line->drawing) << int(k);
    ASSERT_EQ(app->toasts.size(), 1u) << int(k);
    EXPECT_EQ(app->toasts.back().text, "Alerts work on horizontal lines, trend lines, rays and extended lines.");
  }
  // A drawing that is gone, or a panel that is no chart: nothing at all.
  app->toasts.clear();
  alert_from_drawing(*app, *chart, 99'999);
  alert_from_drawing(*app, 0xDEAD, 501);
  EXPECT_TRUE(app->toasts.empty());
  EXPECT_EQ(w.alert_windows.editor->line->drawing, open.line->drawing);

  // An editor open for another symbol is replaced.
  w.alert_windows.editor = alert_editor_new(std::nullopt, std::nullopt);
  alert_from_drawing(*app, *chart, 501);
  ASSERT_TRUE(w.alert_windows.editor && w.alert_windows.editor->line);
  EXPECT_EQ(w.alert_windows.editor->symbol, choice->key);

  // Saved, the rule follows the horizontal ray when it is moved, and the card counts it.
  EXPECT_EQ(alerts_following_drawing(*app, *chart, 501), 0u);
  auto rule = alert_editor_build(*w.alert_windows.editor, clock_now_ns());
  ASSERT_TRUE(rule) << rule.error();
  const uint64_t rid = alert::alerts_add_rule(*w.alert_store, *rule, clock_now_ns());
  EXPECT_EQ(alerts_following_drawing(*app, *chart, 501), 1u);
  EXPECT_EQ(alerts_following_drawing(*app, *chart, 502), 0u);
  // Drawings are numbered per chart: a rule on another symbol's drawing of the same number
  // follows that chart's line, and this card does not count it.
  alert::AlertRule elsewhere = *rule;
  elsewhere.symbol = "synth_OTHERUSDT";
  (void)alert::alerts_add_rule(*w.alert_store, elsewhere, clock_now_ns());
  EXPECT_EQ(alerts_following_drawing(*app, *chart, 501), 1u);
  // Saved from the same editor as another kind, the rule still carries the line it was
  // made from; only cross, above and below rules have a level, and only they are counted.
  for (uint8_t kind = 0; kind <= 9; ++kind) {
    AlertEditor e = *w.alert_windows.editor;
    e.kind_choice = kind;
    e.amount = e.size = "5";
    e.band = "0";
    const auto saved = alert_editor_build(e, clock_now_ns());
    ASSERT_TRUE(saved) << int(kind) << ": " << saved.error();
    const uint32_t before = alerts_following_drawing(*app, *chart, 501);
    (void)alert::alerts_add_rule(*w.alert_store, *saved, clock_now_ns());
    EXPECT_EQ(alerts_following_drawing(*app, *chart, 501), before + (kind <= 2 ? 1u : 0u)) << int(kind);
  }
  for (scene::Drawing& d : draw->set.items)
    if (d.id == 501) d.p0 = d.p1 = 1300;
  frame();
  const auto r = std::find_if(w.alert_store->rules.begin(), w.alert_store->rules.end(),
                              [&](const alert::AlertRule& x) { return x.id == rid; });
  ASSERT_NE(r, w.alert_store->rules.end());
  EXPECT_DOUBLE_EQ(r->kind.level.p0, 1300 * tick);
  EXPECT_TRUE(r->kind.level.horizontal);
}

// A running script's alerts reach the rules of its chart's symbol, and the editor
// self-checks open on the target chart: at its last price, and following its first line.
TEST_F(HeadlessApp, ScriptAlertsAndEditorChecksUseTheTargetChart) {
  start_running_practice();
  FeatureWindows& w = *app->feature_windows;
  const std::optional<uint64_t> chart = resolve_target_panel(*app, std::nullopt, "chart");
  ASSERT_TRUE(chart);
  const auto choice = alert_symbol_choice_for_index(w.choices, shell::layout_panel_instrument(app->layout, *chart));
  ASSERT_TRUE(choice);
  sdk::DrawState* draw = nullptr;
  std::optional<int64_t> last;
  for (auto until = std::chrono::steady_clock::now() + std::chrono::seconds(60);
       (!draw || !last) && std::chrono::steady_clock::now() < until;) {
    frame();
    auto slot = app->panels.find(*chart);
    if (slot != app->panels.end() && slot->second.host && slot->second.host->panel)
      if (auto a = chart_access(*slot->second.host->panel)) draw = a->draw;
    last = alert_last_price(*app, w.alert_prices, w.choices, choice->instrument_id);
  }
  ASSERT_TRUE(draw) << "the chart is built";
  ASSERT_TRUE(last) << "the practice market trades";

  alert::AlertStore& store = *w.alert_store;
  alert::AlertKind k;
  k.tag = alert::AlertKindTag::script;
  k.script = "rsi";
  alert::AlertRule r = alert::alert_rule_new(choice->key, "S", choice->decimals, k);
  r.channels = {};
  r.channels.toast = true;  // no sound or desktop notice from a test
  const uint64_t id = alert::alerts_add_rule(store, r, clock_now_ns());
  const auto list = script_alerts_started(w.script_alerts, "RSI", *chart);
  list->add("raised before the next frame");  // the first read only takes note
  frame();
  list->add("RSI crossed above 70");
  frame();
  ASSERT_EQ(store.fired.size(), 1u);
  EXPECT_EQ(store.fired.back().alert_id, id);
  EXPECT_EQ(store.fired.back().text, "RSI: RSI crossed above 70");
  EXPECT_TRUE(std::any_of(app->toasts.begin(), app->toasts.end(),
                          [](const auto& t) { return t.text == "RSI: RSI crossed above 70"; }));
  script_alerts_stopped(w.script_alerts);

  w.alerts_frame.pending_check = "check.alert_editor";
  frame();
  ASSERT_TRUE(w.alert_windows.editor);
  EXPECT_EQ(w.alert_windows.editor->symbol, choice->key);
  EXPECT_FALSE(w.alert_windows.editor->price.empty());
  EXPECT_FALSE(w.alert_windows.editor->line);
  w.alert_windows.editor.reset();

  w.alerts_frame.pending_check = "check.alert_line";
  frame();
  EXPECT_FALSE(w.alert_windows.editor) << "no line drawn yet: the check waits";
  scene::Drawing line;
  line.id = 78;
  line.kind = scene::DrawingKind::HLine;
  line.p0 = line.p1 = 1000;
  draw->set.items.push_back(line);
  frame();
  ASSERT_TRUE(w.alert_windows.editor);
  ASSERT_TRUE(w.alert_windows.editor->line);
  EXPECT_EQ(w.alert_windows.editor->line->drawing, 78u);
  EXPECT_DOUBLE_EQ(w.alert_windows.editor->line->p0, 1000 * choice->tick_size);
  EXPECT_FALSE(w.alerts_frame.pending_check);
}

TEST_F(HeadlessApp, ReplayCommandsAnswerWhetherTheyTookTheId) {
  StartOptions o;
  o.practice = true;
  start(o);
  frame();
  FeatureWindows& w = *app->feature_windows;
  const size_t before = app->toasts.size();
  run_command(*app, "replay.open:x");  // an argument where none belongs: left to the rest of the chain
  ASSERT_EQ(app->toasts.size(), before + 1);
  EXPECT_EQ(app->toasts.back().text, "Not available yet: replay.open:x");
  EXPECT_FALSE(w.replay.data.replay.window_open);
  run_command(*app, "replay.sample:6");  // handled, nothing happens, nothing said
  EXPECT_EQ(app->toasts.size(), before + 1);
  run_command(*app, "replay.play:Binance:BTCUSDT");
  EXPECT_TRUE(w.replay.data.replay.window_open);
  // The command reads the folder itself: nothing there is said at once, with the parts as typed.
  ASSERT_EQ(app->toasts.size(), before + 2);
  EXPECT_EQ(app->toasts.back().text, "Nothing to replay for Binance BTCUSDT yet.");

  // A sample opens the wizard; the frame repaints while it reads the file.
  run_command(*app, "replay.sample:0");
  EXPECT_TRUE(fs::exists(dir / "replay" / "samples" / "sample_trades_with_side.csv"));
  ASSERT_TRUE(w.replay.data.import);
  const int repaints = tk.repaints.load();
  frame();
  EXPECT_GT(tk.repaints.load(), repaints);
  run_command(*app, "quant.open");
  EXPECT_FALSE(w.replay.data.replay.window_open);
}

// The replay and import windows draw with five colours of the current palette, by use:
// positive, the amber warning, negative, muted and the light blue of the spinners and
// the column tags, which is the palette's info colour (#7FB2FF in the built-in default
// theme), not its accent (#4C8DFF there).
TEST_F(HeadlessApp, TheReplayWindowsTakeTheirFiveColoursFromThePalette) {
  StartOptions o;
  o.practice = true;
  start(o);
  FeatureWindows& w = *app->feature_windows;
  run_command(*app, "replay.open");
  frame();
  ASSERT_TRUE(w.replay.data.replay.window_open);
  const ThemePalette pal = current_theme_palette();
  ASSERT_NE(pal.accent, pal.info_accent) << "the theme must tell the two blues apart for this check";
  const ReplayColors& c = w.replay_body->colors;
  EXPECT_EQ(c.positive, pal.positive);
  EXPECT_EQ(c.warning, pal.status_pending);
  EXPECT_EQ(c.negative, pal.negative);
  EXPECT_EQ(c.muted, pal.text_muted);
  EXPECT_EQ(c.accent, pal.info_accent) << "the blue the spinner and column tags are drawn in";
  const ThemePalette midnight = palette_from_theme(*scene::theme_by_name("midnight"));
  EXPECT_EQ(ReplayColors{}.accent, midnight.info_accent) << "the colours before the host hands the palette's";
}

// "replay.bars" reads its text as a chart reads its own bar type: a sign or a leading
// zero is taken, a space or a fraction is refused (and no chart changes).
class BarTypeText : public HeadlessApp {};
TEST_F(BarTypeText, ReadAsTheChartReadsIt) {
  StartOptions o;
  o.practice = true;
  start(o);
  frame();
  std::vector<uint64_t> charts;
  for (const shell::DockPanel* p : shell::layout_all_panels(app->layout))
    if (p->kind == "chart") charts.push_back(p->id);
  ASSERT_FALSE(charts.empty());
  using shell::BarKind;
  const struct {
    const char* text;
    std::optional<shell::BarType> bars;
  } cases[] = {
      {"time:60", shell::BarType{BarKind::Time, 60, 0}},
      {"time:+60", shell::BarType{BarKind::Time, 60, 0}},
      {"time:060", shell::BarType{BarKind::Time, 60, 0}},
      {"tick:100", shell::BarType{BarKind::Tick, 100, 0}},
      {"pnf:4:3", shell::BarType{BarKind::Pnf, 4, 3}},
      {"time: 60", std::nullopt},
      {"time:60.0", std::nullopt},
      {"time:0", std::nullopt},
      {"pnf:4", std::nullopt},
      {"minutes:5", std::nullopt},
  };
  for (const auto& c : cases) {
    app->ui_actions.clear();
    run_command(*app, std::string("replay.bars:") + c.text);
    std::vector<uint64_t> changed;
    for (const UiAction& a : app->ui_actions) {
      if (a.kind != UiActionKind::SetBarType) continue;
      changed.push_back(a.panel);
      if (c.bars) EXPECT_EQ(a.bars, *c.bars) << c.text;
    }
    EXPECT_EQ(changed, c.bars ? charts : std::vector<uint64_t>{}) << c.text;
  }
  app->ui_actions.clear();
}

// The App's own opener checks what it is given: a file, a script address or an address
// with a line break in it never reaches the system, and the user reads why.
TEST_F(HeadlessApp, TheDefaultOpenerRefusesWhatIsNoWebOrMailAddress) {
  StartOptions o;
  o.practice = true;
  start(o);
  frame();
  const struct {
    const char* address;
    const char* toast;
  } cases[] = {
      {"file:///etc/passwd", "The address was not opened: only web and mail addresses can be opened."},
      {"javascript:alert(1)", "The address was not opened: only web and mail addresses can be opened."},
      {"example.com", "The address was not opened: only web and mail addresses can be opened."},
      {"https://example.com/\n--help", "The address was not opened: the address has a control character."},
      {"HTTPS://example.com/a\tb", "The address was not opened: the address has a control character."},
  };
  for (const auto& c : cases) {
    // Each refused address has its toast, also one whose text is already on screen.
    const size_t before = app->toasts.size();
    app->open_url(c.address);
    ASSERT_EQ(app->toasts.size(), std::min(before + 1, kMaxToasts)) << c.address;
    EXPECT_EQ(app->toasts.back().text, c.toast) << c.address;
  }
}

// An opener that could not be started is said, not taken for success: the setup guide
// toasts the failure in the opener's own words and the mail forms say to use Copy text.
TEST_F(HeadlessApp, AnOpenerThatFailsIsSaidByTheGuideAndTheMailForms) {
  StartOptions o;
  o.practice = true;
  start(o);
  frame();
  std::vector<std::string> handed;
  app->open_address = [&](const std::string& a) -> std::optional<std::string> {
    handed.push_back(a);
    return "This computer could not open it (is a default mail program or browser set up?)";
  };
  const size_t before = app->toasts.size();
  setup_guide_follow(*app, std::string("mailto:support@example.com"), std::nullopt);
  ASSERT_EQ(handed.size(), 1u);
  ASSERT_EQ(app->toasts.size(), before + 1);
  EXPECT_EQ(app->toasts.back().text, "This computer could not open it (is a default mail program or browser set up?)");

  ConnectionRequest form;
  form.venue = "Kraken";
  connection_request_send(form, mail_form_actions(*app));
  ASSERT_EQ(handed.size(), 2u);
  EXPECT_TRUE(handed.back().starts_with("mailto:")) << handed.back();
  EXPECT_EQ(form.status,
            "Could not open a mail program (This computer could not open it (is a default mail program or browser set "
            "up?)). Use Copy text instead.");
}

// "Connections" and "Request a connection" are 430 points wide whatever their lines hold,
// neither collapsible nor resizable, with a close button; the form grows to show its status.
TEST_F(HeadlessApp, TheConnectionWindowsAre430PointsWide) {
  StartOptions o;
  o.practice = true;
  start(o);
  frame();
  app->open_address = [](const std::string&) -> std::optional<std::string> { return std::nullopt; };
  run_command(*app, "connections.open");
  run_command(*app, "connections.request");
  app->feature_windows->connection_request.venue = "Kraken";
  frame();
  frame();
  const auto window = [](const char* title) {
    const ImGuiWindow* w = ImGui::FindWindowByName(title);
    return w && w->Active ? w : nullptr;
  };
  for (const char* title : {"Connections", "Request a connection"}) {
    SCOPED_TRACE(title);
    const ImGuiWindow* w = window(title);
    ASSERT_TRUE(w);
    EXPECT_EQ(w->Size.x, 430);
    EXPECT_TRUE(w->HasCloseButton);
    EXPECT_TRUE(w->Flags & ImGuiWindowFlags_NoResize);
    EXPECT_TRUE(w->Flags & ImGuiWindowFlags_NoCollapse);
    EXPECT_EQ(w->Size.y, w->SizeFull.y);
    EXPECT_LE(w->ContentSize.y + 2 * ImGui::GetStyle().WindowPadding.y, w->Size.y) << "nothing cut off below";
  }
  const float before = window("Request a connection")->Size.y;
  connection_request_copy(app->feature_windows->connection_request, mail_form_actions(*app));
  frame();
  frame();
  const ImGuiWindow* form = window("Request a connection");
  ASSERT_TRUE(form);
  EXPECT_EQ(form->Size.x, 430);
  EXPECT_GT(form->Size.y, before) << "the status line under the buttons";
  // Not resizable: a width set from outside comes back to 430 on the next frames.
  ImGui::SetWindowSize("Connections", ImVec2(560, 900));
  frame();
  frame();
  ASSERT_TRUE(window("Connections"));
  EXPECT_EQ(window("Connections")->Size.x, 430);
}

// An open event card closes on a click beside it whichever button makes the click; a
// click of any button inside it leaves it open.
TEST_F(HeadlessApp, AClickOfAnyButtonBesideTheEventCardClosesIt) {
  StartOptions o;
  o.practice = true;
  start(o);
  frame();
  const auto click = [&](float x, float y, int button) {
    ImGuiIO& io = ImGui::GetIO();
    io.MousePos = ImVec2(x, y);
    frame();
    io.MouseDown[button] = true;
    frame();
    io.MouseDown[button] = false;
    frame();
  };
  for (const int button : {0, 1, 2}) {
    SCOPED_TRACE(button);
    OpenEventCard card;
    card.content.title = "Fed interest-rate decision";
    card.x = 400, card.y = 400;
    card.opened_frame = app->frame_counter;
    app->event_card = card;
    frame();
    const ImGuiWindow* w = ImGui::FindWindowByName("##qx-event-card");
    ASSERT_TRUE(w);
    const ImVec2 inside(w->Pos.x + w->Size.x / 2, w->Pos.y + 4);
    click(inside.x, inside.y, button);
    EXPECT_TRUE(app->event_card) << "a click on the card itself";
    click(w->Pos.x + w->Size.x + 200, w->Pos.y + w->Size.y + 100, button);
    EXPECT_FALSE(app->event_card) << "a click beside it";
    app->event_card.reset();
  }
}

// The pinned card's buttons are reached with Tab, in the order they are drawn, and pressed
// from the keyboard; a card that opens while a text field is being typed in leaves the
// keys with the field.
TEST_F(HeadlessApp, TabReachesThePinnedEventCardsButtons) {
  StartOptions o;
  o.practice = true;
  start(o);
  ImGuiIO& io = ImGui::GetIO();
  const int map[][2] = {
      {ImGuiKey_Tab, GLFW_KEY_TAB}, {ImGuiKey_Space, GLFW_KEY_SPACE}, {ImGuiKey_Enter, GLFW_KEY_ENTER}};
  for (const auto& m : map) io.KeyMap[m[0]] = m[1];
  std::vector<std::string> opened;
  app->open_url = [&](const std::string& url) { opened.push_back(url); };
  // The program's keyboard focus over the frames; a text field of another window, drawn
  // after the App's windows, is typed into while `typing`.
  gui::KeyboardFocus focus;
  bool typing = false;
  char field[32] = "";
  ImGuiID field_id = 0;
  const auto frame_with = [&](std::vector<gui::InputEvent> events) {
    test::frame_with_focus(focus, std::move(events), [&] {
      ++tk.frames;
      app->before_frame(tk);
      app->update(tk);
      if (typing) {
        ImGui::SetNextWindowPos(ImVec2(20, 700));
        ImGui::Begin("Typing", nullptr, ImGuiWindowFlags_NoSavedSettings | ImGuiWindowFlags_AlwaysAutoResize);
        field_id = ImGui::GetID("##field");
        if (ImGui::GetActiveID() != field_id) ImGui::SetKeyboardFocusHere();
        ImGui::InputText("##field", field, sizeof field);
        ImGui::End();
      }
    });
  };
  const auto press = [&](int key) {
    gui::InputEvent down{gui::InputKind::Key};
    down.code = key, down.down = true;
    gui::InputEvent up = down;
    up.down = false;
    frame_with({down});
    frame_with({up});
    frame_with({});
    frame_with({});
  };
  const auto open_card = [&] {
    OpenEventCard card;
    card.content.title = "Fed interest-rate decision";
    card.content.actions = {sdk::CardOpenLink{"https://example.com/fed"}, sdk::CardKeepOpen{}};
    card.x = 400, card.y = 400;
    card.opened_frame = app->frame_counter;
    app->event_card = card;
    frame_with({});
  };
  frame_with({});
  const ImGuiContext& g = *GImGui;
  const struct {
    int tabs, key;
    bool closes;
    const char* url;
  } cases[] = {{1, GLFW_KEY_SPACE, true, nullptr},
               {2, GLFW_KEY_ENTER, false, "https://example.com/fed"},
               {3, GLFW_KEY_SPACE, false, nullptr}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.tabs);
    opened.clear();
    open_card();
    const ImGuiWindow* w = ImGui::FindWindowByName("##qx-event-card");
    ASSERT_TRUE(w);
    const ImVec2 at = w->Pos;
    for (int i = 0; i < c.tabs; ++i) press(GLFW_KEY_TAB);
    ASSERT_EQ(g.NavWindow, w) << "the keys are the card's";
    EXPECT_NE(g.NavId, 0u) << "a button has the focus frame";
    EXPECT_FALSE(g.NavDisableHighlight);
    press(c.key);
    EXPECT_EQ(bool(app->event_card), !c.closes);
    EXPECT_EQ(opened, c.url ? std::vector<std::string>{c.url} : std::vector<std::string>{});
    EXPECT_EQ(w->Pos.x, at.x) << "the card stays where it opened";
    EXPECT_EQ(w->Pos.y, at.y);
    app->event_card.reset();
    frame_with({});
  }
  // Typing in a field: the card opens beside it and the typing goes on into the field.
  typing = true;
  for (int i = 0; i < 3; ++i) frame_with({});
  ASSERT_EQ(ImGui::GetActiveID(), field_id);
  open_card();
  frame_with({});
  EXPECT_EQ(ImGui::GetActiveID(), field_id) << "the field keeps the keys";
  io.AddInputCharactersUTF8("ab");
  frame_with({});
  EXPECT_STREQ(field, "ab");
  ASSERT_TRUE(app->event_card);
  const ImGuiWindow* hover = ImGui::FindWindowByName("##qx-event-hover-card");
  EXPECT_TRUE(!hover || (hover->Flags & ImGuiWindowFlags_NoNav)) << "the hover card only shows";
}

// The guide says an address that could not be opened in its toast only: the window itself
// keeps the lines it had before the press.
TEST_F(HeadlessApp, TheGuideSaysAFailedAddressInItsToastOnly) {
  StartOptions o;
  o.practice = true;
  start(o);
  run_command(*app, "setup.open");
  const auto guide_height = [&] {
    frame();
    frame();
    const ImGuiWindow* w = ImGui::FindWindowByName("Setup guide");
    return w ? w->ContentSize.y : -1.0f;
  };
  const float before = guide_height();
  ASSERT_GT(before, 0);
  app->open_address = [](const std::string&) -> std::optional<std::string> {
    return "This computer could not open it (is a default mail program or browser set up?)";
  };
  const size_t toasts = app->toasts.size();
  setup_guide_follow(*app, std::string("mailto:support@example.com"), std::nullopt);
  EXPECT_EQ(app->toasts.size(), toasts + 1);
  EXPECT_EQ(guide_height(), before);
}

RetentionAnswer g_retention_answer = RetentionAnswer::none;
RetentionAnswer answer_retention(const RetentionSummary&) {
  return g_retention_answer;
}

TEST_F(HeadlessApp, OldRecordingsAnswersAndTheApprovalFile) {
  StartOptions o;
  o.practice = true;
  start(o);
  frame();
  FeatureWindows& w = *app->feature_windows;
  w.retention_body = &answer_retention;
  auto raise = [&] {
    w.retention.plan = {{"binance", "BTCUSDT", "", 100, 20250101, false}};
    w.retention.question_shown = true;
  };
  raise();
  g_retention_answer = RetentionAnswer::ask_later;
  frame();
  EXPECT_FALSE(w.retention.question_shown);
  EXPECT_TRUE(w.retention.ask_later);
  EXPECT_EQ(w.retention.plan.size(), 1u) << "the candidates stay for a later run";

  raise();
  g_retention_answer = RetentionAnswer::keep_all;
  frame();
  EXPECT_TRUE(w.retention.plan.empty());
  auto keep = shell::settings_get_value(app->settings, "data.rec_keep_days");
  ASSERT_TRUE(keep && keep->is_int());
  EXPECT_EQ(keep->i, 0);

  raise();
  g_retention_answer = RetentionAnswer::remove;
  frame();
  EXPECT_EQ(test::read_all(dir / "recordings_retention.txt"), "approved=1\n");
  EXPECT_EQ(fs::file_size(dir / "recordings_retention.txt"), 11u);
  EXPECT_FALSE(w.retention.question_shown);
  ASSERT_TRUE(retention_wait(w.retention, std::chrono::seconds(60)));
  frame();
  EXPECT_TRUE(w.retention_last_status.starts_with("Removed 0 days of old recordings (0.0 GB) "))
      << "the settings window's line";
  EXPECT_TRUE(std::none_of(app->toasts.begin(), app->toasts.end(), [](const Toast& t) {
    return t.text.starts_with("Removed ");
  })) << "said in the settings window, not as a toast";

  // A panel's settings window follows the panel: it closes when the panel leaves the layout.
  std::optional<uint64_t> chart = resolve_target_panel(*app, std::nullopt, "chart");
  ASSERT_TRUE(chart);
  UiAction open_settings;
  open_settings.kind = UiActionKind::OpenPanelSettings;
  open_settings.panel = *chart;
  apply_ui_action(*app, open_settings);
  frame();
  EXPECT_EQ(app->settings_panel_target, chart);
  apply_ui_action(*app, ui_close_panel(*chart));
  frame();
  EXPECT_FALSE(app->settings_panel_target);

  run_command(*app, "help.keys");
  run_command(*app, "help.tour");
  frame();
  EXPECT_TRUE(w.shortcuts_open);
  run_command(*app, "help.keys");
  EXPECT_TRUE(w.shortcuts_open) << "the shortcuts command opens the window, it never closes it";
  EXPECT_TRUE(app->quick_tour_open) << "Help's tour opens the one the start opens";
  run_command(*app, "help.suggest");
  EXPECT_TRUE(w.suggest_open);
  frame();
  EXPECT_TRUE(w.suggest_open);
}

// Accepting the notice when first_run.txt cannot be written closes it for this run and
// says nothing: the notice only comes back at the next start.
TEST_F(HeadlessApp, NoticeAcceptedWithAFileThatCannotBeWrittenSaysNothing) {
  StartOptions o;
  o.practice = true;
  start(o);
  frame();
  FeatureWindows& w = *app->feature_windows;
  std::filesystem::remove(dir / "first_run.txt");
  std::filesystem::create_directories(dir / "first_run.txt" / "held");  // a folder in the file's place
  w.notices.seen = 0;
  const size_t toasts = app->toasts.size();
  run_command(*app, "about.ack_notice");
  EXPECT_FALSE(first_run_notice_due(w.notices));
  EXPECT_TRUE(app->legal_notice);
  EXPECT_EQ(app->toasts.size(), toasts);
  std::filesystem::remove_all(dir / "first_run.txt");
}

// The notice, diagnostics and news start as their commands leave them.
TEST_F(HeadlessApp, NoticeAcceptedByCommandDiagnosticsToggleAndNewsStartsRead) {
  StartOptions o;
  o.practice = true;
  const int64_t before_s = clock_now_ns() / 1'000'000'000;
  start(o);
  frame();
  const int64_t after_s = clock_now_ns() / 1'000'000'000;
  FeatureWindows& w = *app->feature_windows;
  // A first start counts the feeds' backlog as read: only what arrives later is unread.
  EXPECT_GE(w.news_settings.read_mark, before_s);
  EXPECT_LE(w.news_settings.read_mark, after_s);

  w.notices.seen = 0;  // as on a first start
  ASSERT_TRUE(first_run_notice_due(w.notices));
  run_command(*app, "about.ack_notice");
  EXPECT_EQ(test::read_all(dir / "first_run.txt"), "legal_notice=3\n");
  EXPECT_FALSE(first_run_notice_due(w.notices)) << "and the notice is closed";
  EXPECT_TRUE(app->legal_notice);
  EXPECT_TRUE(first_run_notice_accepted(dir.string()));

  ASSERT_FALSE(w.diagnostics_open);
  run_command(*app, "diag.open");
  EXPECT_TRUE(w.diagnostics_open);
  frame();
  run_command(*app, "diag.open");
  EXPECT_FALSE(w.diagnostics_open) << "pressed twice it closes again";
}

// An engine that no longer runs takes its figures along: no Engine row, no store lines.
TEST_F(HeadlessApp, DiagnosticsLeaveAStoppedEngineOut) {
  start({});
  ASSERT_FALSE(app->connection && app->connection->live) << "no engine runs before the first frame";
  app->diag = std::make_shared<DiagState>();
  // The last answer of an engine that has stopped since.
  app->diag->snapshot.engines.push_back({"binance", 10, 2, 3, 4, {}});
  app->diag->snapshot.totals = DiagTotals{1234.0, 3, {1'500'000}, 9, 1, 2};
  request_diag_sizes(*app, 5'000'000'000);
  build_diag_snapshot(*app);
  const DiagSnapshot& s = app->diag->snapshot;
  EXPECT_FALSE(s.totals) << "feed figures only while an engine runs";
  EXPECT_TRUE(s.engines.empty()) << "no store of a stopped engine";
  EXPECT_EQ(diagnostics_grid(s).size(), 8u) << "no Engine row";
  EXPECT_EQ(diagnostics_report(s).find("Engine"), std::string::npos) << diagnostics_report(s);
}

// The performance window's figures: rebuilt at once when the window opens and then at
// most twice a second (the times are given, never waited for).
TEST_F(HeadlessApp, DiagnosticsRebuildAtOpeningAndThenTwiceASecond) {
  start({});
  std::deque<uint32_t>& ring = app->timing.frame_time_ring;
  run_command(*app, "diag.open");
  ASSERT_TRUE(app->feature_windows->diagnostics_open);
  const int64_t t0 = 100'000'000'000;
  ring.assign({10'000});
  EXPECT_TRUE(refresh_diag_window(*app, t0)) << "an opened window rebuilds at once";
  EXPECT_EQ(app->diag->snapshot.p50_us, 10'000u);
  ring.assign({20'000});
  EXPECT_FALSE(refresh_diag_window(*app, t0 + 499'999'999));
  EXPECT_EQ(app->diag->snapshot.p50_us, 10'000u) << "the figures stand still between rebuilds";
  EXPECT_TRUE(refresh_diag_window(*app, t0 + 500'000'000));
  EXPECT_EQ(app->diag->snapshot.p50_us, 20'000u);
  run_command(*app, "diag.open");
  run_command(*app, "diag.open");
  ASSERT_TRUE(app->feature_windows->diagnostics_open) << "closed and opened again";
  ring.assign({30'000});
  EXPECT_TRUE(refresh_diag_window(*app, t0 + 600'000'000)) << "opening again rebuilds at once";
  EXPECT_EQ(app->diag->snapshot.p50_us, 30'000u);
}

// Between rebuilds the engine's sizes are taken in as soon as their request answers.
TEST_F(HeadlessApp, DiagnosticsTakeTheEngineSizesBetweenRebuilds) {
  start_running_practice();
  run_command(*app, "diag.open");
  const int64_t t0 = clock_now_ns();
  ASSERT_TRUE(refresh_diag_window(*app, t0));
  ASSERT_TRUE(app->diag->pending) << "the rebuild asks the running engine for its sizes";
  bool rebuilt = false;
  for (auto until = std::chrono::steady_clock::now() + std::chrono::seconds(60);
       app->diag->pending && std::chrono::steady_clock::now() < until;)
    rebuilt = rebuilt || refresh_diag_window(*app, t0 + 1);
  EXPECT_FALSE(rebuilt) << "no rebuild within half a second";
  EXPECT_FALSE(app->diag->pending) << "the answer was taken";
  EXPECT_TRUE(app->diag->snapshot.totals);
  EXPECT_FALSE(app->diag->snapshot.engines.empty());
}

// The engine stores' lines count each bar series' bars and cells as the engine holds them.
TEST_F(HeadlessApp, DiagnosticsCountTheBarsAndCellsOfEachSeries) {
  start_running_practice();
  ASSERT_TRUE(app->connection && app->connection->live && app->connection->live->api);
  engine::EngineApi& api = *app->connection->live->api;
  std::optional<DiagSeries> held;
  for (auto until = std::chrono::steady_clock::now() + std::chrono::seconds(60);
       !held && std::chrono::steady_clock::now() < until;) {
    frame();
    for (const DiagEngine& e : diag_engine_sizes(api).first)
      for (const DiagSeries& s : e.series)
        if (s.bytes > 0 && s.bars > 0) held = s;
  }
  ASSERT_TRUE(held) << "a series that holds bars reports them";
  EXPECT_GT(held->cells, 0u) << "its bars' cells";
}

// A website or mail link of the about window that does not open says why inside the
// window, and the line stays there (a later success does not clear it) until the window
// is opened again by its command.
TEST_F(HeadlessApp, AnAboutLinkThatDoesNotOpenSaysWhyInTheWindow) {
  StartOptions o;
  o.practice = true;
  start(o);
  frame();
  FeatureWindows& w = *app->feature_windows;
  std::vector<std::string> handed;
  const std::string failure = "This computer could not open it (is a default mail program or browser set up?)";
  app->open_address = [&](const std::string& a) -> std::optional<std::string> {
    handed.push_back(a);
    return failure;
  };
  run_command(*app, "help.about");
  frame();
  frame();
  const ImGuiWindow* about = ImGui::FindWindowByName("About Ostrevo");
  ASSERT_TRUE(about && about->Active);
  // The website link is the first clickable line at the window's left: the pointer
  // clicks its way down the window until the opener is asked.
  const float x = about->ContentRegionRect.Min.x + 6;
  float y = about->ContentRegionRect.Min.y;
  for (; y < about->ContentRegionRect.Min.y + 200; y += 4) {
    click_at(x, y);
    if (!handed.empty()) break;
  }
  ASSERT_EQ(handed.size(), 1u) << "the website link was found";
  EXPECT_TRUE(handed[0].starts_with("https://")) << handed[0];
  EXPECT_EQ(w.about_link_error, failure);
  EXPECT_FALSE(std::any_of(app->toasts.begin(), app->toasts.end(), [](const Toast& t) {
    return t.text.starts_with("The address was not opened");
  })) << "said in the window, not as a toast";
  // The same link opening now: the line stays; the window closed and opened again: it goes.
  app->open_address = [&](const std::string& a) -> std::optional<std::string> {
    handed.push_back(a);
    return std::nullopt;
  };
  click_at(x, y);
  ASSERT_EQ(handed.size(), 2u) << "the link was opened again";
  EXPECT_EQ(w.about_link_error, failure) << "a later success";
  w.about_open = false;
  frame();
  run_command(*app, "help.about");
  frame();
  EXPECT_TRUE(w.about_open);
  EXPECT_EQ(w.about_link_error, "") << "opened again";
}

class LiveAccounts : public HeadlessApp {
 protected:
  void SetUp() override {
    HeadlessApp::SetUp();
    StartOptions o;
    o.practice = true;
    start(o);
    frames_until_connected();
  }
  LiveAccountsState& st() { return live_accounts_state(*app); }
  // Frames until `done` holds, with a generous deadline.
  template <class F>
  bool frames_until(F done) {
    for (auto until = std::chrono::steady_clock::now() + std::chrono::seconds(60);
         !done() && std::chrono::steady_clock::now() < until;)
      frame();
    return done();
  }
  std::vector<std::shared_ptr<LiveAccountSession>>& sessions() { return app->trade->sessions; }
  SimAccountSession* sim() {
    return sessions().empty() ? nullptr : dynamic_cast<SimAccountSession*>(sessions()[0].get());
  }
  bool drawn(const char* name) {
    ImGuiWindow* w = ImGui::FindWindowByName(name);
    return w && w->Active;
  }
};

// A command asks for the simulated broker: it starts once, as account 1, first and
// selected, with its two threads; a second request while it exists starts nothing.
TEST_F(LiveAccounts, TheSimulatedBrokerStartsOnceWhenAsked) {
  frame();
  EXPECT_TRUE(sessions().empty());  // nobody asked
  run_command(*app, "live.connect");
  frame();
  ASSERT_EQ(sessions().size(), 1u);
  ASSERT_TRUE(sim());
  EXPECT_EQ(sim()->id(), 1u);
  EXPECT_EQ(sim()->name(), "Simulated broker");
  EXPECT_FALSE(sim()->real_account());
  EXPECT_EQ(st().selected_account, 1u);
  EXPECT_FALSE(app->trade->live_connect_request);
  EXPECT_TRUE(frames_until([&] { return sim()->broker_link_state() == 1; }));
  app->trade->live_connect_request = true;
  frame();
  EXPECT_EQ(sessions().size(), 1u);
  EXPECT_TRUE(app->trade->live_connect_request);  // left as it was
}

// The start option makes the account ready once its broker is connected: the default
// limits in whole units of the first instrument, switched on and armed.
TEST_F(LiveAccounts, TheStartOptionMakesTheAccountReadyWithTheDefaultLimits) {
  st().auto_sim_broker = st().auto_sim_ready = true;
  frame();
  ASSERT_TRUE(sim());
  EXPECT_TRUE(sim()->ready_mark);
  EXPECT_TRUE(st().sim_started_at_launch);
  ASSERT_TRUE(frames_until([&] { return sim()->auto_setup_done; }));
  ASSERT_TRUE(frames_until([&] { return sim()->status().armed == 1; }));
  const exec::LiveStatus s = sim()->status();
  int64_t u = 1;
  for (uint8_t i = 0; i < app->connection->live->engine_instruments.front().qty_exp; ++i) u *= 10;
  EXPECT_EQ(s.enabled, 1);
  EXPECT_EQ(s.account_limits.max_position, 10 * u);
  EXPECT_EQ(s.account_limits.max_order_qty, u);
  EXPECT_EQ(s.account_limits.max_daily_loss, 1'000'000'000);
  EXPECT_EQ(s.account_limits.lockout_minutes, 5);
  EXPECT_EQ(s.route_limits.max_notional, 100'000'000'000);
  EXPECT_EQ(s.route_limits.max_notional_day, 2'000'000'000'000);
  EXPECT_EQ(s.route_limits.price_collar_bp, 200u);
  EXPECT_EQ(s.route_limits.max_orders_per_minute, 120u);
  EXPECT_EQ(s.route_limits.max_open_orders, 50u);
}

// The simulated broker is no real money, armed or not: the quick tour keeps its practice texts.
TEST_F(LiveAccounts, TheQuickTourKeepsPracticeTextsForTheSimulatedBroker) {
  st().auto_sim_broker = true;
  frame();
  ASSERT_TRUE(sim());
  EXPECT_FALSE(app_has_real_money_account(*app)) << "started, not armed";
  st().auto_sim_ready = true;
  ASSERT_TRUE(frames_until([&] { return sim()->armed(); }));
  EXPECT_FALSE(app_has_real_money_account(*app)) << "armed, still not real money";
}

// A ladder routed to the simulated broker shows that account's caption, never the
// practice account's: its name and holding, then its limits and arming once the
// start option's setup made it ready. Unrouted it shows the practice account again.
TEST_F(LiveAccounts, ALadderOnTheSimulatedBrokerCaptionsThatAccount) {
  uint64_t dom = 0;
  for (auto& [id, slot] : app->panels)
    if (slot.kind == "dom") dom = id;
  ASSERT_NE(dom, 0u);
  auto caption = [&] { return panel_account_caption(*app, dom); };
  ASSERT_TRUE(frames_until([&] { return caption().has_value(); }));
  EXPECT_EQ(caption()->position.rfind("You own no ", 0), 0u) << caption()->position;
  st().auto_sim_broker = st().auto_sim_ready = true;
  frame();
  ASSERT_TRUE(sim());
  set_panel_order_route(*app, dom, OrderRoute{1, sim()->id()});
  const std::string symbol(app->panels.at(dom).host->primary.symbol.view());
  ASSERT_TRUE(frames_until([&] { return sim()->status().armed == 1 && sim()->status().limits_set == 1; }));
  frame();
  std::optional<sdk::AccountCaption> c = caption();
  ASSERT_TRUE(c);
  EXPECT_EQ(c->position, "Simulated broker: you own no " + symbol);
  EXPECT_EQ(c->day, "Today $0.00  \xC2\xB7  Safety: at most 10, stops after losing $1000.00") << c->day;
  EXPECT_FALSE(c->notice);
  set_panel_order_route(*app, dom, OrderRoute{});
  EXPECT_EQ(caption()->position, "You own no " + symbol);
}

// Standing prices send nothing: 10,000 frames' worth of the same prices hand the
// account's order checks each price once, and a change once more.
TEST_F(LiveAccounts, UnchangedPricesAreHandedOnlyOnce) {
  run_command(*app, "live.connect");
  frame();
  ASSERT_TRUE(sim());
  SimAccountSession& a = *sim();
  const uint64_t before = a.mark_messages;
  const std::map<uint32_t, int64_t> prices = {{1, 6'500'000}, {2, 0}, {3, 249'900}};
  for (int i = 0; i < 10'000; ++i) a.hand_prices(prices);
  EXPECT_EQ(a.mark_messages - before, 3u);
  std::map<uint32_t, int64_t> moved = prices;
  moved[3] = 250'000;
  a.hand_prices(moved);
  EXPECT_EQ(a.mark_messages - before, 4u);
}

// An order the account refuses (it is not switched on yet) comes back as a toast of the
// refusal's own sentence; the frame never waits for the answer.
TEST_F(LiveAccounts, ARefusedOrderIsAToastOfItsRefusal) {
  run_command(*app, "live.connect");
  frame();
  ASSERT_TRUE(sim());
  OrderAction buy;
  buy.intent.order.quantity = 1;
  buy.intent.order.price = 100;
  buy.intent.order.instrument = app->connection->live->engine_instruments.front().id;
  sim()->queue_command(buy);
  EXPECT_TRUE(sim()->sent_before());
  // Which refusal depends on how far the broker has come (not connected yet, or no
  // limits); either way the toast is the sentence itself, not prefixed by the account.
  std::set<std::string> seen;
  auto refused = [&] {
    for (const Toast& t : app->toasts) seen.insert(t.text);
    return std::any_of(seen.begin(), seen.end(), [](const std::string& t) { return t.starts_with("Refused: "); });
  };
  EXPECT_TRUE(frames_until(refused)) << testing::PrintToString(seen);
  for (const std::string& t : seen) EXPECT_EQ(t.find(": Refused"), std::string::npos) << t;
}

// A start that fails is kept and not tried again by itself; the window's button tries again.
TEST_F(LiveAccounts, AFailedStartIsShownAndNotRetriedUntilAsked) {
  int starts = 0;
  st().start_sim = [&](const std::vector<core::Instrument>&,
                       const std::string&) -> std::expected<std::shared_ptr<LiveAccountSession>, std::string> {
    ++starts;
    return std::unexpected(engine::live::live_start_error_text("the journal folder is read-only"));
  };
  st().auto_sim_broker = true;
  for (int i = 0; i < 20; ++i) frame();
  EXPECT_EQ(starts, 1);
  EXPECT_EQ(st().sim_start_error, "The simulated broker could not start: the journal folder is read-only");
  EXPECT_TRUE(sessions().empty());
  // Choosing the simulated broker for the panels asks for it, and the request waits while
  // the failure shows; "live.connect" forgets the failure and tries again, once.
  run_command(*app, "live.select_sim");
  for (int i = 0; i < 5; ++i) frame();
  EXPECT_EQ(starts, 1);
  EXPECT_TRUE(app->trade->live_connect_request) << "the request stays";
  EXPECT_EQ(st().notice, st().sim_start_error);
  run_command(*app, "live.connect");
  for (int i = 0; i < 5; ++i) frame();
  EXPECT_EQ(starts, 2);
  EXPECT_FALSE(app->trade->live_connect_request);
  EXPECT_EQ(st().notice, st().sim_start_error) << "the new failure shows";
}

// The window opens by its command with its title and closes by its flag; removing the
// selected account stops it and drops the panels' routes to it, and with the start
// option on a new simulated broker starts in the next frame.
TEST_F(LiveAccounts, TheWindowRemovesTheSelectedAccountAndItsRoutes) {
  st().auto_sim_broker = true;
  frame();
  ASSERT_TRUE(sim());
  std::weak_ptr<LiveAccountSession> first = sessions()[0];
  run_command(*app, "live.select_sim");
  ASSERT_FALSE(app->trade->panel_routes.empty());
  run_command(*app, "live.panel");
  frame();
  EXPECT_TRUE(drawn("Live trading"));
  LiveWindowAnswers remove;
  remove.remove_selected = true;
  live_window_answers_apply(*app, remove);
  EXPECT_TRUE(first.expired());  // stopped and released
  EXPECT_TRUE(app->trade->panel_routes.empty());
  EXPECT_FALSE(st().selected_account);
  frame();
  ASSERT_TRUE(sim());  // the start option starts it again
  EXPECT_EQ(st().selected_account, 1u);
  app->trade->live_window_open = false;
  frame();
  EXPECT_FALSE(drawn("Live trading"));
}

// "Live trading" first opens 640 x 700 points on a screen of any size: on a smaller one
// it opens centred across with its title at the top, and the user drags it to reach the rest.
TEST_F(LiveAccounts, TheWindowFirstOpensAt640By700WithItsTitleOnTheScreen) {
  ImGui::GetIO().DisplaySize = ImVec2(800, 600);
  run_command(*app, "live.panel");
  frame();
  const ImGuiWindow* w = ImGui::FindWindowByName("Live trading");
  ASSERT_TRUE(w && w->Active);
  EXPECT_EQ(w->Size.x, 640);
  EXPECT_EQ(w->Size.y, 700);
  EXPECT_EQ(w->Pos.x, 80);
  EXPECT_EQ(w->Pos.y, 0);
}

// Window contents the test drives: they record what they are handed and give the
// answers the test set, once.
struct DrivenLiveWindow final : LiveTradingWindow {
  void draw(LiveWindowInput& in, LiveWindowAnswers& a) override {
    ++frames;
    accounts = in.sessions.size();
    instruments = in.instruments.size();
    prices = in.last_prices.size();
    at_launch = in.sim_started_at_launch;
    if (kill)
      for (const auto& s : in.sessions) s->press_kill_switch(2);
    kill = false;
    a = std::exchange(next, {});
  }
  LiveWindowAnswers next;
  bool kill = false;
  int frames = 0;
  size_t accounts = 0, instruments = 0, prices = 0;
  bool at_launch = false;
};

// The window's contents get the accounts and copies of the instruments and prices, may
// act on an account (its kill switch), and their answers are carried out after the
// window in order: start the simulated broker, remove the selected account, the toast.
TEST_F(LiveAccounts, TheWindowsAnswersAreCarriedOutInTheirOrder) {
  DrivenLiveWindow body;
  st().window = &body;
  frame();
  EXPECT_EQ(body.frames, 0) << "closed: not drawn";
  run_command(*app, "live.panel");
  body.next.start_sim = body.next.remove_selected = true;
  body.next.toast = "from the window";
  frame();
  EXPECT_EQ(body.frames, 1);
  EXPECT_EQ(body.accounts, 0u);
  EXPECT_EQ(body.instruments, app->connection->live->engine_instruments.size());
  EXPECT_FALSE(body.at_launch);
  EXPECT_TRUE(sessions().empty()) << "started, then removed as the selected account";
  ASSERT_FALSE(app->toasts.empty());
  EXPECT_EQ(app->toasts.back().text, "from the window");
  body.next.start_sim = true;
  frame();
  ASSERT_TRUE(sim());
  frame();
  EXPECT_EQ(body.accounts, 1u);
  body.kill = true;
  frame();
  EXPECT_TRUE(frames_until([&] { return sim()->killed(); }));
  app->trade->live_window_open = false;
  const int drawn_frames = body.frames;
  frame();
  EXPECT_EQ(body.frames, drawn_frames);
  st().window = nullptr;
}

}  // namespace
}  // namespace qx::app
