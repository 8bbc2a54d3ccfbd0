// The App's panel side without a window: effective panel configurations,
// hosted panel creation against the practice engine, the shared control
// handle, input translation, UI actions, the command dispatcher and the
// panel message channel.
#include <gtest/gtest.h>
#include <imgui.h>
#include <imgui_internal.h>

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <thread>

#include "app/accounts/feeds_app.hpp"
#include "app/app.hpp"
#include "app/automation/tests/fake_engine.hpp"
#include "app/chart/chart_controls.hpp"
#include "app/chrome/chrome.hpp"
#include "app/commands/commands.hpp"
#include "app/frame/dialogs_pass.hpp"
#include "app/panels/load_indicators.hpp"
#include "app/panels/panel_config.hpp"
#include "app/panels/panels.hpp"
#include "app/panels/tab_body.hpp"
#include "app/tests/headless_app.hpp"
#include "app/tests/test_panels.hpp"
#include "app/trading/trade_desk.hpp"
#include "fund_ui/calendar.hpp"
#include "fund_ui/frame.hpp"
#include "gui/input.hpp"
#include "scene/flow/dom.hpp"
#include "scene/hit.hpp"
#include "sdk/host/host.hpp"
#include "sdk/panels/chart/gesture_chart.hpp"
#include "sdk/panels/chart/panel_chart.hpp"
#include "sdk/panels/chart/panel_frame.hpp"
#include "shell/layout.hpp"
#include "shell/settings.hpp"
#include "spsc/wake.hpp"

namespace qx::app {
namespace {

using core::JsonValue;
using test::HeadlessApp;
using test::RecordingPanel;

JsonValue J(std::string_view text) {
  auto v = core::json_parse(text);
  EXPECT_TRUE(v.has_value()) << text;
  return v ? *v : JsonValue();
}

std::string S(const JsonValue& v) {
  return core::json_to_string(v);
}

// Waits until `cond` holds, at most 60 s.
template <class F>
bool test_eventually(F cond) {
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(60);
  while (!cond()) {
    if (std::chrono::steady_clock::now() > deadline) return false;
    std::this_thread::sleep_for(std::chrono::milliseconds(1));
  }
  return true;
}

// ---- effective configuration

shell::DockLayout table_layout(size_t entries) {
  shell::DockLayout l;
  const char* names[] = {"BTCUSDT", "ETHUSDT", "SOLUSDT"};
  for (size_t i = 0; i < entries; ++i)
    l.instruments.push_back({*core::symbol_from_text(names[i]), core::VenueCode::Binance});
  return l;
}

struct ConfigCase {
  const char* kind;
  const char* stored;
  const char* want;
};

TEST(PanelConfig, DerivedFromTheLayoutLeaf) {
  const ConfigCase cases[] = {
      // Layout-only members never reach the panel.
      {"tape", R"({"title":"Mine","size":3,"buttons":[1],"rows":20})", R"({"rows":20})"},
      // An instrument that is not a whole number of at least 1 gives nothing.
      {"tape", R"({"instrument":0})", R"({})"},
      {"tape", R"({"instrument":-2})", R"({})"},
      {"tape", R"({"instrument":2.5})", R"({})"},
      {"tape", R"({"instrument":"1"})", R"({})"},
      {"dom", R"({"instrument":2})",
       R"({"instrument":2,"primary_feed":{"instrument":2,"venue":"binance","symbol":"ETHUSDT"}})"},
      // A tape's stored list (its main instrument as written) gives way to the layout's
      // instrument; without one the list is what the tape reads.
      {"tape", R"({"instruments":[1],"instrument":2,"rows":5})",
       R"({"rows":5,"instrument":2,"primary_feed":{"instrument":2,"venue":"binance","symbol":"ETHUSDT"}})"},
      {"tape", R"({"instruments":[1,3],"overlay_feeds":[{"instrument":3}],"instrument":2})",
       R"({"overlay_feeds":[{"instrument":3,"venue":"binance","symbol":"SOLUSDT"}],"instrument":2,)"
       R"("primary_feed":{"instrument":2,"venue":"binance","symbol":"ETHUSDT"}})"},
      {"tape", R"({"instruments":[1]})", R"({"instruments":[1]})"},
      // One past the table: the index but no feed.
      {"dom", R"({"instrument":4})", R"({"instrument":4})"},
      {"watchlist", R"({"instruments":[1,2.0,0,99,"x"]})",
       R"({"instruments":[1,2.0,0,99,"x"],"row_feeds":[{"instrument":1,"venue":"binance","symbol":"BTCUSDT"},)"
       R"({"instrument":2,"venue":"binance","symbol":"ETHUSDT"}]})"},
      {"watchlist", R"({"instruments":[]})", R"({"instruments":[],"row_feeds":[]})"},
      {"chart", R"({"overlay_feeds":[{"instrument":1,"w":2},{"instrument":7},"x"],"z":1})",
       R"({"overlay_feeds":[{"instrument":1,"w":2,"venue":"binance","symbol":"BTCUSDT"}],"z":1})"},
      {"chart", R"({"bars":"time:60"})", R"({"bars":"time:60"})"},
      {"chart", R"({"bars":"every minute"})", R"({})"},
      // A bar-builder preset beside the bars it made is done with: the chart starts on its
      // saved bars. One the bars do not answer yet (the chart still waited for prices) stays.
      {"chart", R"({"bars":{"pnf":[500,3]},"builder":"pnf"})", R"({"bars":"pnf:500:3"})"},
      {"chart", R"({"builder":"renko","bars":{"renko":250}})", R"({"bars":"renko:250"})"},
      {"chart", R"({"builder":"tick1","bars":{"tick":1}})", R"({"bars":"tick:1"})"},
      {"chart", R"({"builder":"kagi","bars":{"time":60}})", R"({"builder":"kagi","bars":"time:60"})"},
      {"chart", R"({"builder":"tick1","bars":{"tick":5}})", R"({"builder":"tick1","bars":"tick:5"})"},
      {"chart", R"({"profiles":["session","composite:3","rolling:60000","nothing",4]})",
       R"({"profiles":["session","composite:3"]})"},
      {"chart", R"({"delta_scopes":["visible_range","composite_3","per_session_+2","composite_",5]})",
       R"({"profiles":["visible","composite:3","per_session:2"]})"},
      {"chart", R"({"show_delta":false,"profiles":["session"]})", R"({"profiles":[]})"},
      {"chart", R"({"show_delta":true,"profiles":["session"]})", R"({"profiles":["session"]})"},
      {"chart", R"({"profile_columns":["bid","nope"],"delta_columns":["total","delta","count"]})",
       R"({"profile_columns":["delta","total","count"]})"},
      {"chart", R"({"profile_columns":["total"],"delta_columns":["count"]})", R"({"profile_columns":["total"]})"},
  };
  for (const ConfigCase& c : cases) {
    shell::DockLayout l = table_layout(3);
    shell::DockPanel p;
    p.kind = c.kind;
    p.id = 1;
    p.settings = J(c.stored);
    l.root = shell::DockNode::leaf(p);
    EXPECT_EQ(S(panel_config_from_layout(l, p)), S(J(c.want))) << c.kind << " " << c.stored;
  }
}

TEST(PanelConfig, LinkedChartTakesInstrumentAndBarsFromItsGroup) {
  shell::DockLayout l = table_layout(3);
  shell::LinkGroup g;
  g.id = 1;
  g.instrument = 3;
  g.bars = shell::BarType{shell::BarKind::Time, 300, 0};
  l.links.push_back(g);
  shell::DockPanel p;
  p.kind = "chart";
  p.id = 5;
  p.link = 1;
  p.settings = JsonValue::array();  // not an object: contributes nothing
  l.root = shell::DockNode::leaf(p);
  EXPECT_EQ(S(panel_config_from_layout(l, p)), R"({"instrument":3,"bars":"time:300"})");
  EXPECT_EQ(l.root.panels[0].settings, JsonValue::array()) << "the stored leaf is never changed";
}

TEST(PanelConfig, OlderScopeNamesAndInstrumentKeys) {
  const std::pair<const char*, std::optional<std::string>> scopes[] = {
      {"session", "session"},
      {"visible_range", "visible"},
      {"current_bar", "current_bar"},
      {"composite_007", "composite:7"},
      {"per_session_+2", "per_session:2"},
      {"composite_0", std::nullopt},
      {"composite_300", std::nullopt},
      {"composite_-1", std::nullopt},
      {"composite_+", std::nullopt},
      {"per_session_70000", std::nullopt},
      {"rolling:60000", std::nullopt},
      {"whatever", std::nullopt},
  };
  for (const auto& [in, want] : scopes) EXPECT_EQ(migrate_delta_scope_name(in), want) << in;
  const shell::DockLayout l = table_layout(2);
  EXPECT_FALSE(layout_instrument_key(l.instruments, 0));
  EXPECT_FALSE(layout_instrument_key(l.instruments, 3));
  // base64url of "binance" and "ETHUSDT", joined by "_" (checked against Python's base64 module).
  EXPECT_EQ(layout_instrument_key(l.instruments, 2), "YmluYW5jZQ_RVRIVVNEVA");
}

// A panel's reported settings merged into its layout entry: older forms beside the new ones,
// bar types in the layout's object form, and nothing changed by what is never stored.
TEST(PanelConfig, MergedSettingsKeepTheLayoutsForms) {
  struct Case {
    const char* config;
    const char* settings;
    const char* want;
    bool changed;
  } cases[] = {
      {"{}", R"({"profiles": ["composite:5", "session", 7]})",
       R"({"delta_scopes":["composite_5","session"],"show_delta":true,"profiles":["composite:5","session",7]})", true},
      {"{}", R"({"profiles": []})", R"({"delta_scopes":[],"show_delta":false,"profiles":[]})", true},
      {"{}", R"({"profile_columns": ["delta", "volume"]})",
       R"({"delta_columns":["volume"],"profile_columns":["delta","volume"]})", true},
      {"{}", R"({"bars": "time:60"})", R"({"bars":{"time":60}})", true},
      {"{}", R"({"bars": "volume:250"})", R"({"bars":{"volume":250}})", true},
      {"{}", R"({"bars": "pnf:4:3"})", R"({"bars":{"pnf":[4,3]}})", true},
      {R"({"bars":{"tick":100}})", R"({"bars": "time:0"})", R"({"bars":{"tick":100}})", false},
      {R"({"bars":{"tick":100}})", R"({"bars": 60})", R"({"bars":{"tick":100}})", false},
      {R"({"bars":"second:5"})", R"({"title": "x"})", R"({"bars":{"second":5},"title":"x"})", true},
      {R"({"a":1})", R"({"size": 3})", R"({"a":1})", false},
      {R"({"a":1,"b":2})", R"({"b":3,"a":1})", R"({"a":1,"b":3})", true},
  };
  for (const Case& c : cases) {
    shell::DockPanel p;
    p.settings = J(c.config);
    EXPECT_EQ(merge_panel_config(p, J(c.settings)), c.changed) << c.settings;
    EXPECT_EQ(S(p.settings), S(J(c.want))) << c.settings;
  }
  const std::pair<const char*, const char*> scopes[] = {
      {R"("session")", "session"},
      {R"("visible")", "visible_range"},
      {R"("current_bar")", "current_bar"},
      {R"("composite:20")", "composite_20"},
      {R"("per_session:5")", "per_session_5"},
      {R"("per_session:20")", nullptr},
      {R"("rolling:60000")", nullptr},
      {"5", nullptr},
  };
  for (const auto& [entry, want] : scopes) {
    const auto got = delta_scope_from_profile(J(entry));
    if (want)
      EXPECT_EQ(got, std::optional<std::string_view>(want)) << entry;
    else
      EXPECT_EQ(got, std::nullopt) << entry;
  }
}

// ---- hosted panel creation and the shared control handle

// Recording charts over a fake engine: what the slot tests build their panels with.
struct RecordingCharts {
  std::shared_ptr<test::FakeEngine> engine = std::make_shared<test::FakeEngine>();
  std::shared_ptr<sdk::AsyncCtl> ctl = std::make_shared<sdk::AsyncCtl>(engine);
  PanelFactoryRegistry reg;
  RecordingCharts() {
    reg.add("chart", [](const JsonValue&) -> PanelCreateResult { return std::make_unique<RecordingPanel>(); });
  }
};

// Only a panel drawn this frame and not failed keeps the window drawing for its animation.
TEST(HostedPanel, AnimatingNeedsAPanelDrawnThisFrameAndNotFailed) {
  RecordingCharts charts;
  [[maybe_unused]] auto& [engine, ctl, reg] = charts;
  PanelSlot slot;
  slot.kind = "chart";
  EXPECT_FALSE(panel_slot_animating(slot, 7)) << "not built";
  create_hosted_panel(slot, reg, J("{}"), ctl, spsc::WakeSignal::create());
  ASSERT_TRUE(slot.host);
  static_cast<RecordingPanel&>(*slot.host->panel).frame_wanted = true;
  struct Case {
    uint64_t shown;
    bool failed;
    bool animating;
  } cases[] = {{7, false, true}, {6, false, false}, {0, false, false}, {7, true, false}};
  for (const Case& c : cases) {
    slot.shown_frame = c.shown;
    slot.failure = c.failed ? std::optional<std::string>("panic") : std::nullopt;
    EXPECT_EQ(panel_slot_animating(slot, 7), c.animating) << c.shown << " " << c.failed;
  }
  slot.shown_frame = 7;
  slot.failure.reset();
  static_cast<RecordingPanel&>(*slot.host->panel).frame_wanted = false;
  EXPECT_FALSE(panel_slot_animating(slot, 7));
}

// A frame is complete only when every panel of the map is built, not failed and drawn in it.
TEST(HostedPanel, AFrameIsCompleteOnlyWhenEveryPanelIsReadyAndDrawnInIt) {
  RecordingCharts charts;
  [[maybe_unused]] auto& [engine, ctl, reg] = charts;
  PanelMap empty;
  EXPECT_FALSE(panels_frame_complete(empty, 7)) << "no panels, no complete frame";
  struct Case {
    const char* what;
    bool second_built;
    uint64_t second_shown;
    bool second_failed, second_error;
    bool complete;
  };
  const Case cases[] = {
      {"both ready and drawn", true, 7, false, false, true},
      {"one drawn a frame before", true, 6, false, false, false},
      {"one never drawn (a hidden tab)", true, 0, false, false, false},
      {"one failed", true, 7, true, false, false},
      {"one could not start", false, 7, false, true, false},
      {"one not built yet", false, 7, false, false, false},
  };
  for (const Case& c : cases) {
    PanelMap panels;
    for (uint64_t id : {1, 2}) {
      PanelSlot& slot = panels[id];
      slot.kind = "chart";
      slot.shown_frame = 7;
      if (id == 1 || c.second_built) create_hosted_panel(slot, reg, J("{}"), ctl, spsc::WakeSignal::create());
    }
    PanelSlot& second = panels[2];
    second.shown_frame = c.second_shown;
    if (c.second_failed) second.failure = "panic";
    if (c.second_error) second.error = "nothing registered under chart";
    EXPECT_EQ(panels_frame_complete(panels, 7), c.complete) << c.what;
  }
}

TEST(HostedPanel, CreationFailuresLeaveTheSlotWithTheirText) {
  auto engine = std::make_shared<test::FakeEngine>();
  auto ctl = std::make_shared<sdk::AsyncCtl>(engine);
  auto wake = spsc::WakeSignal::create();
  PanelFactoryRegistry reg;
  reg.add("chart", [](const JsonValue& c) -> PanelCreateResult {
    auto p = std::make_unique<RecordingPanel>();
    if (auto err = p->apply_settings_json(c)) return std::unexpected(*err);
    return p;
  });
  PanelSlot slot;
  slot.kind = "heat";
  create_hosted_panel(slot, reg, J("{}"), ctl, wake);
  EXPECT_EQ(slot.error, "nothing registered under heat");
  EXPECT_FALSE(slot.host);

  slot.kind = "chart";
  create_hosted_panel(slot, reg, J(R"({"instrument":-1})"), ctl, wake);
  EXPECT_EQ(slot.error, "invalid settings: instrument must be a whole number of at least 0");

  // No data needs: built, with no bindings and the default instrument.
  slot.pixel_width = 0;
  create_hosted_panel(slot, reg, J("{}"), ctl, wake);
  ASSERT_TRUE(slot.host);
  EXPECT_FALSE(slot.error);
  EXPECT_TRUE(slot.host->records.empty());
  EXPECT_EQ(static_cast<RecordingPanel&>(*slot.host->panel).width, 0.0f) << "no size before the dock laid it out";

  // The engine refuses the need: no panel, the engine's text; a known size is handed over on success.
  create_hosted_panel(slot, reg, J(R"({"instrument":42})"), ctl, wake);
  EXPECT_FALSE(slot.host);
  EXPECT_EQ(slot.error, "engine error: NoData");

  sdk::PanelError rolling = sdk::PanelError::of_engine(core::ApiError::invalid("Rolling profile scopes come later"));
  EXPECT_EQ(hosted_panel_error_text(rolling), "This profile view isn't built yet.");
  EXPECT_EQ(hosted_panel_error_text(sdk::PanelError::of_engine(core::ApiError::unknown_instrument(42))),
            "engine error: UnknownInstrument(InstrumentId(42))");
}

// An engine that times out or is busy when the panel's need is bound at start has not
// refused the need: the slot says so, and the App builds the panel again (below). A
// refusal of the need itself is final.
TEST(HostedPanel, AStartTheEngineTimedOutOrWasBusyForIsMarkedToBeBuiltAgain) {
  auto engine = std::make_shared<test::FakeEngine>();
  auto ctl = std::make_shared<sdk::AsyncCtl>(engine);
  PanelFactoryRegistry reg;
  reg.add("chart", [](const JsonValue& c) -> PanelCreateResult {
    auto p = std::make_unique<RecordingPanel>();
    if (auto err = p->apply_settings_json(c)) return std::unexpected(*err);
    return p;
  });
  struct Case {
    core::ApiError answer;
    const char* error;
    bool again;
  };
  const Case cases[] = {
      {core::ApiError::timeout(), "engine error: Timeout", true},
      {core::ApiError::of(core::ApiErrorKind::Busy), "engine error: Busy { retry_after_us: 0 }", true},
      {core::ApiError::no_data(), "engine error: NoData", false},
      {core::ApiError::unknown_instrument(42), "engine error: UnknownInstrument(InstrumentId(42))", false},
  };
  for (const Case& c : cases) {
    engine->subscribe_error = c.answer;
    PanelSlot slot;
    slot.kind = "chart";
    create_hosted_panel(slot, reg, J(R"({"instrument":42})"), ctl, spsc::WakeSignal::create());
    EXPECT_FALSE(slot.host);
    ASSERT_TRUE(slot.error);
    EXPECT_EQ(*slot.error, c.error);
    EXPECT_EQ(slot.error_transient, c.again) << *slot.error;
  }
}

TEST(HostedPanel, SharedControlHandleFollowsTheConnection) {
  PanelCtlCache cache;
  EXPECT_EQ(shared_panel_ctl(cache, nullptr, 1), nullptr);
  EXPECT_EQ(cache.ctl, nullptr) << "nothing cached without an engine";
  auto engine = std::make_shared<test::FakeEngine>();
  auto a = shared_panel_ctl(cache, engine, 1);
  ASSERT_TRUE(a);
  EXPECT_EQ(shared_panel_ctl(cache, engine, 1), a) << "same connection, same handle";
  auto b = shared_panel_ctl(cache, engine, 2);
  EXPECT_NE(b, a);
  // The old handle still reaches its engine for those who hold it.
  auto answer = sdk::ctl_post_hist<int>(*a, [](engine::EngineApi&) -> engine::ApiResult<int> { return 7; });
  EXPECT_TRUE(test_eventually([&] { return answer.ready(); }));
  EXPECT_EQ(answer.try_take()->value(), 7);
}

// ---- input translation

gui::InputEvent move(double x, double y) {
  return {gui::InputKind::Move, x, y};
}
gui::InputEvent button(int b, bool down, int mods = 0) {
  gui::InputEvent e{gui::InputKind::Button};
  e.code = b;
  e.down = down;
  e.mods = mods;
  return e;
}
gui::InputEvent wheel(double dy, int unit = gui::kWheelLines) {
  gui::InputEvent e{gui::InputKind::Wheel, 0, dy};
  e.code = unit;
  return e;
}
gui::InputEvent pinch(double factor) {
  return {gui::InputKind::Zoom, factor, 0};
}

// The events as text: "press 0 4 @10,20", "drag 10,20>30,20", ...
std::string dump(const std::vector<sdk::PanelEvent>& events) {
  std::string out;
  char buf[96];
  for (const auto& e : events) {
    switch (e.kind) {
      case sdk::PanelEventKind::Drag:
        std::snprintf(buf, sizeof buf, "drag %g,%g>%g,%g", e.x0, e.y0, e.x, e.y);
        break;
      case sdk::PanelEventKind::Scroll:
        std::snprintf(buf, sizeof buf, "scroll %g", e.dy);
        break;
      case sdk::PanelEventKind::Leave:
        std::snprintf(buf, sizeof buf, "leave");
        break;
      case sdk::PanelEventKind::Zoom:
        std::snprintf(buf, sizeof buf, "zoom %g @%g,%g", e.zoom, e.x, e.y);
        break;
      case sdk::PanelEventKind::RawScroll:
        std::snprintf(buf, sizeof buf, "rwheel %u %u @%g,%g %g", e.unit, e.mods, e.x, e.y, e.dy);
        break;
      default: {
        const char* names[] = {"press", "release",  "move",    "scroll", "?",    "drag",  "command", "rpress",
                               "rmove", "rrelease", "rdouble", "rwheel", "zoom", "chord", "leave"};
        std::snprintf(buf, sizeof buf, "%s %u %u @%g,%g", names[size_t(e.kind)], e.button, e.mods, e.x, e.y);
      }
    }
    out += out.empty() ? "" : "; ";
    out += buf;
  }
  return out;
}

struct InputRig {
  PanelInputState st;
  RecordingPanel panel;
  bool alt_once = false;
  bool raw = false;
  // The panel sits at (100, 50)..(300, 250) points, 2 pixels per point.
  std::string frame(std::vector<gui::InputEvent> events, int64_t now_ms = 0) {
    std::vector<sdk::PanelEvent> out;
    translate_panel_input(events, {100, 50, 300, 250}, 2.0f, st, &panel, alt_once, raw, now_ms, out);
    return dump(out);
  }
};

TEST(PanelInput, RawPointerEvents) {
  InputRig r;
  r.raw = true;
  EXPECT_EQ(r.frame({move(110, 60), move(111, 61), move(112, 62)}), "rmove 0 0 @24,24");
  EXPECT_EQ(r.frame({button(0, true)}, 1000), "rpress 0 0 @24,24");
  EXPECT_EQ(r.frame({button(0, false)}, 1100), "rrelease 0 0 @24,24");
  EXPECT_EQ(r.frame({move(113, 62), button(0, true)}, 1400), "rmove 0 0 @26,24; rdouble 0 0 @26,24");
  EXPECT_EQ(r.frame({button(0, false), button(0, true)}, 1450), "rrelease 0 0 @26,24; rpress 0 0 @26,24")
      << "the double click forgot the earlier press";
  EXPECT_EQ(r.frame({button(0, false), move(114, 62), button(0, true, 2)}, 1952),
            "rrelease 0 0 @26,24; rmove 0 0 @28,24; rpress 0 1 @28,24")
      << "502 ms later: two presses";
  EXPECT_EQ(r.frame({move(130, 62), wheel(0), wheel(1)}), "rmove 1 1 @60,24; rwheel 0 0 @60,24 1");
  // A script's wheel units and pinches reach the panel as they came: the wheel with its
  // unit, the zoom gesture at the last pointer position (a factor of 1 or not above 0 is none).
  EXPECT_EQ(r.frame({wheel(-80, gui::kWheelPoints), wheel(2, gui::kWheelPages)}),
            "rwheel 1 0 @60,24 -80; rwheel 2 0 @60,24 2");
  EXPECT_EQ(r.frame({pinch(1.25), pinch(1), pinch(0), pinch(-2), pinch(NAN)}), "zoom 1.25 @60,24");
  // A release outside is still reported; a press outside is not; leaving says so once.
  EXPECT_EQ(r.frame({move(400, 60), button(0, false), button(0, true)}), "leave; rrelease 0 0 @600,20");
}

TEST(PanelInput, GesturesDecideClickOrDrag) {
  InputRig r;
  r.panel.hit_tag = 3;  // every spot is a target: primary presses are held back
  EXPECT_EQ(r.frame({move(110, 60), button(0, true)}), "move 0 0 @20,20");
  EXPECT_EQ(r.frame({button(0, false)}), "press 0 0 @20,20; release 0 0 @20,20") << "a click: both at the release";
  // Moved 10 pixels over two frames: a drag each frame, then the release alone.
  EXPECT_EQ(r.frame({button(0, true), move(112, 60)}), "move 0 0 @24,20");
  EXPECT_EQ(r.frame({move(115, 60)}), "move 0 0 @30,20; drag 20,20>30,20");
  EXPECT_EQ(r.frame({button(0, false)}), "release 0 0 @30,20");
  // Over empty space the press goes at once; the drag comes whole at the release.
  r.panel.hit_tag = 0;
  EXPECT_EQ(r.frame({button(0, true), move(120, 60)}), "press 0 0 @30,20; move 0 0 @40,20");
  EXPECT_EQ(r.frame({button(0, false, 1)}), "drag 30,20>40,20; release 0 4 @40,20");
  // A hit test answering "nothing" (as the DOM, tape, watchlist and fundamentals panels do
  // off their rows) names no target either: the press goes at once.
  r.panel.hit_tag = sdk::kHitNothing;
  EXPECT_EQ(r.frame({button(0, true)}), "press 0 0 @40,20");
  EXPECT_EQ(r.frame({button(0, false)}), "release 0 0 @40,20");
  r.panel.hit_tag = 0;
  // Wheel lines (points 40 to a line, a page 3 lines), no zoom gesture; the one-shot Alt
  // goes to the next primary press only.
  EXPECT_EQ(r.frame({wheel(1), wheel(0)}), "scroll 1");
  EXPECT_EQ(r.frame({wheel(-80, gui::kWheelPoints), wheel(1, gui::kWheelPages), pinch(1.5)}), "scroll -2; scroll 3");
  r.alt_once = true;
  EXPECT_EQ(r.frame({button(1, true), button(1, false)}), "press 1 0 @40,20; release 1 0 @40,20");
  EXPECT_TRUE(r.alt_once);
  EXPECT_EQ(r.frame({button(0, true)}), "press 0 2 @40,20");
  EXPECT_FALSE(r.alt_once);
}

// A floating window covers x >= 500; a tooltip sits at x < 10.
LayerUnder layers(const void*, double x, double) {
  return x >= 500 ? LayerUnder::Other : x < 10 ? LayerUnder::Tooltip : LayerUnder::Own;
}

std::string kinds(const std::vector<gui::InputEvent>& events) {
  std::string out;
  for (const auto& e : events) {
    out += out.empty() ? "" : " ";
    out += e.kind == gui::InputKind::Move     ? "move"
           : e.kind == gui::InputKind::Leave  ? "gone"
           : e.kind == gui::InputKind::Wheel  ? "wheel"
           : e.kind == gui::InputKind::Button ? (e.down ? "down" : "up")
                                              : "other";
  }
  return out;
}

TEST(PanelInput, EventFilterKeepsOnlyThePanelsShare) {
  uint8_t pressed = 0;
  std::vector<gui::InputEvent> out;
  // Nothing to drop: the frame's list is used as it is.
  std::vector<gui::InputEvent> plain = {move(100, 100), button(0, true), button(0, false)};
  EXPECT_FALSE(filter_panel_events(plain, {}, layers, nullptr, false, pressed, out));
  EXPECT_EQ(pressed, 0);
  // Over the floating window: the move is "gone", the press and wheel never arrive.
  std::vector<gui::InputEvent> over = {move(600, 100), button(0, true), wheel(1), button(0, false)};
  ASSERT_TRUE(filter_panel_events(over, {}, layers, nullptr, false, pressed, out));
  EXPECT_EQ(kinds(out), "gone");
  // A press that started on the panel is released over the window all the same.
  std::vector<gui::InputEvent> drag = {move(100, 100), button(0, true), move(600, 100), button(0, false)};
  EXPECT_FALSE(filter_panel_events(drag, {}, layers, nullptr, false, pressed, out));
  EXPECT_EQ(pressed, 0);
  // A press in a frame without a move is judged where the pointer already was; an open popup takes presses.
  std::vector<gui::InputEvent> press_only = {button(1, true)};
  ASSERT_TRUE(filter_panel_events(press_only, {true, 700, 5}, layers, nullptr, false, pressed, out));
  EXPECT_EQ(kinds(out), "");
  ASSERT_TRUE(filter_panel_events(press_only, {true, 100, 5}, layers, nullptr, true, pressed, out));
  EXPECT_TRUE(out.empty());
  // A wheel over a tooltip is not the panel's either.
  std::vector<gui::InputEvent> tip = {move(5, 5), wheel(1)};
  ASSERT_TRUE(filter_panel_events(tip, {}, layers, nullptr, false, pressed, out));
  EXPECT_EQ(kinds(out), "move");
  const std::pair<const char*, uint32_t> ticks[] = {{"0", 1},   {"1", 1},    {"5", 5}, {"5000000", 1000000},
                                                    {"2.5", 1}, {"\"x\"", 1}};
  for (const auto& [text, want] : ticks) {
    const JsonValue v = J(text);
    EXPECT_EQ(ticks_per_row_of(&v), want) << text;
  }
  EXPECT_EQ(ticks_per_row_of(nullptr), 1u);
}

// A window over the lower part of the panel (from y 200, as the tester's panel over the
// bottom of the docking area): whichever frames a click's events come in, the panel under
// it hears none of it, and it hears the pointer again once it is back over the panel.
LayerUnder window_below(const void*, double, double y) {
  return y >= 200 ? LayerUnder::Other : LayerUnder::Own;
}

TEST(PanelInput, AClickOnAWindowOverThePanelNeverReachesIt) {
  using Frames = std::vector<std::vector<gui::InputEvent>>;
  struct Case {
    const char* what;
    bool raw;
    Frames frames;
    std::vector<std::string> want;  // the panel's events of each frame
  };
  const Case cases[] = {
      {"moved over the window, pressed and released in later frames",
       false,
       {{move(110, 60)}, {move(150, 220)}, {button(0, true)}, {button(0, false)}},
       {"move 0 0 @20,20", "", "", ""}},
      {"moved and pressed in one frame",
       false,
       {{move(110, 60)}, {move(150, 220), button(0, true)}, {button(0, false)}},
       {"move 0 0 @20,20", "", ""}},
      {"back over the panel",
       false,
       {{move(110, 60)}, {move(150, 220)}, {move(120, 60)}, {button(0, true)}, {button(0, false)}},
       {"move 0 0 @20,20", "", "move 0 0 @40,20", "press 0 0 @40,20", "release 0 0 @40,20"}},
      {"a panel with raw input",
       true,
       {{move(110, 60)}, {move(150, 220)}, {button(0, true)}, {button(0, false)}, {move(120, 60), button(0, true)}},
       {"rmove 0 0 @20,20", "leave", "", "", "rmove 0 0 @40,20; rpress 0 0 @40,20"}},
  };
  for (const Case& c : cases) {
    PanelInputState st;
    RecordingPanel panel;
    bool alt_once = false;
    uint8_t pressed = 0;
    ASSERT_EQ(c.frames.size(), c.want.size()) << c.what;
    for (size_t i = 0; i < c.frames.size(); ++i) {
      std::vector<sdk::PanelEvent> out;
      panel_frame_input(c.frames[i], window_below, nullptr, false, pressed, {100, 50, 300, 250}, 2.0f, st, &panel,
                        alt_once, c.raw, 0, out);
      EXPECT_EQ(dump(out), c.want[i]) << c.what << ", frame " << i + 1;
    }
  }
}

TEST(PanelInput, HeadersAndPaneLinesFindTheirHelpCards) {
  using scene::HitTarget;
  using scene::PanelHitKind;
  struct Case {
    const char* kind;
    sdk::PanelHit hit;
    std::optional<uint32_t> card;
  };
  // The DOM's hit carries the row above the column kind; tape, watchlist and the chart's
  // order book the kind alone.
  const Case cases[] = {
      {"dom", {uint32_t(PanelHitKind::ColumnTitle), 0, (7u << 8) | 2}, 2},
      {"dom", {uint32_t(PanelHitKind::ColumnEdge), 0, 19}, 19},
      {"dom", {uint32_t(PanelHitKind::Cell), 0, 2}, std::nullopt},
      {"tape", {uint32_t(HitTarget::TapeHeader), 3, 0}, 103},
      {"tape", {uint32_t(HitTarget::TapeHeaderEdge), 4, 0}, 104},
      {"tape", {uint32_t(HitTarget::TapeRow), 3, 0}, std::nullopt},
      {"watchlist", {uint32_t(HitTarget::WatchlistHeader), 8, 0}, 208},
      {"watchlist", {uint32_t(HitTarget::WatchlistHeader), 9, 0}, std::nullopt},
      {"chart", {uint32_t(sdk::ChartZone::PaneDivider), 0, 0}, 401},
      {"chart", {uint32_t(sdk::ChartZone::PaneTitle), 0, 0}, 400},
      // The chart's order book names its header's column by the DOM column kind.
      {"chart", {uint32_t(sdk::ChartZone::BookHeader), 6, 0}, 6},
      {"chart", {uint32_t(sdk::ChartZone::BookHeader), 255, 0}, std::nullopt},
      {"chart", {uint32_t(sdk::ChartZone::Plot), 0, 0}, std::nullopt},
      // A profile column beside the candles: its scope header, and its value columns'
      // titles by their value-kind bit (0 the net column).
      {"chart", {uint32_t(sdk::ChartZone::ProfileHeader), 1, 0}, 402},
      {"chart", {uint32_t(sdk::ChartZone::ProfileTitle), 1, 0}, 300},
      {"chart", {uint32_t(sdk::ChartZone::ProfileTitle), 0, 2}, 303},
      {"chart", {uint32_t(sdk::ChartZone::ProfileTitle), 0, 16}, 317},
      {"chart", {uint32_t(sdk::ChartZone::ProfileTitle), 0, 32}, 333},
      {"chart", {uint32_t(sdk::ChartZone::ProfileColumn), 0, 10'000}, std::nullopt},  // its rows
      {"tape", {uint32_t(HitTarget::WatchlistHeader), 1, 0}, std::nullopt},           // another kind's target
  };
  for (const Case& c : cases) {
    const auto card = help_card_at(c.kind, c.hit);
    EXPECT_EQ(card ? std::optional<uint32_t>(card->id) : std::nullopt, c.card) << c.kind << " " << c.hit.tag;
  }
}

TEST(PanelInput, ColumnHelpShowsAfterARestOnOneHeader) {
  // (card under the pointer, time) in order, and what the step gives.
  struct Step {
    std::optional<uint32_t> card;
    double t;
    bool show;
    double repaint;
  };
  const Step steps[] = {
      {3, 10.0, false, 0.15},    // the rest starts
      {3, 10.1, false, 0.05},    // 0.1 s: not yet, a frame asked for when it is due
      {3, 10.145, false, 0.01},  // the remainder is shorter than 0.01 s
      {3, 10.15, true, 0.0},     // 0.15 s: shown
      {5, 10.2, false, 0.15},    // another column starts again
      {std::nullopt, 10.3, false, 0.0},
      {5, 10.4, false, 0.15},  // a pointer that left starts from the beginning
      {5, 10.6, true, 0.0},
  };
  ColumnHelpTimer timer;
  for (const Step& s : steps) {
    const ColumnHelpStep got = column_help_step(timer, s.card, s.t);
    EXPECT_EQ(got.show, s.show) << s.t;
    EXPECT_NEAR(got.repaint_after_s, s.repaint, 1e-9) << s.t;
  }
}

// ---- commands, usage counts and what panel text may run

TEST(Commands, UsageNamesThatMayBeCounted) {
  const std::pair<std::string, bool> names[] = {
      {"layout.save", true},
      {"chart.draw_fib", true},
      {"Layout.save", false},
      {"1chart", false},
      {"chart.zoom 2", false},
      {"chart.p123456", false},
      {"chart.p12345", true},
      {"", false},
      // A long run of letters alone, or of digits alone within the digit rule, is a word; a run
      // of 12 or more that mixes both looks like a key and is left out.
      {"chart.abcdefghijkl", true},
      {"chart.abcdefghijk1", false},
      {"chart.abcdefghij1", true},
      {"chart.a1b2c3d4e5f6", false},
      {"chart.abcdef_12345", true},
      {"chart.abcdefghijklmnopqrstuvwxyz", true},
      {"a", true},
      {std::string(48, 'a'), true},
      {std::string(49, 'a'), false},
  };
  for (const auto& [id, safe] : names) EXPECT_EQ(usage_name_is_safe(id), safe) << id;
}

// ---- the App: hosted panels, UI actions, dispatcher and panel messages

class AppPanels : public HeadlessApp {
 protected:
  // Starts with practice data and a "chart" factory; every chart made is kept in `made`.
  // `also` names further kinds the recording panel stands in for.
  void start_with_charts(std::initializer_list<const char*> also = {}) {
    StartOptions o;
    o.practice = true;
    start(o);
    for (const char* kind : also)
      app->panel_factories.add(kind, [this, kind](const JsonValue& c) -> PanelCreateResult {
        auto p = std::make_unique<RecordingPanel>();
        p->kind_name = kind;
        if (auto err = p->apply_settings_json(c)) return std::unexpected(*err);
        made.push_back(p.get());
        return p;
      });
    app->panel_factories.add("chart", [this](const JsonValue& c) -> PanelCreateResult {
      auto p = std::make_unique<RecordingPanel>();
      if (auto err = p->apply_settings_json(c)) return std::unexpected(*err);
      made.push_back(p.get());
      return p;
    });
    frames_until_connected();
    // A cold engine may time out the first subscriptions: the App builds the panel again.
    for (auto until = std::chrono::steady_clock::now() + std::chrono::seconds(60);
         !app->panels.at(1).host && std::chrono::steady_clock::now() < until;)
      frame();
    frame();
  }
  RecordingPanel& chart() {
    PanelSlot& s = app->panels.at(1);
    EXPECT_TRUE(s.host) << s.error.value_or("");
    return static_cast<RecordingPanel&>(*s.host->panel);
  }
  std::vector<std::string> toast_texts() {
    std::vector<std::string> out;
    for (const auto& t : app->toasts) out.push_back(t.text);
    return out;
  }
  std::vector<RecordingPanel*> made;
};

TEST_F(AppPanels, ChartIsHostedWithItsDataBoundAndTheOtherMarketPanelsToo) {
  start_with_charts();
  RecordingPanel& c = chart();
  EXPECT_EQ(c.instrument, 1u) << "the link group's instrument";
  EXPECT_EQ(app->panels.at(1).host->records.size(), 1u) << "its need is subscribed";
  EXPECT_EQ(app->panels.at(1).shown_frame, app->frame_counter) << "its body was shown this frame";
  // The practice starter's DOM, tape and watchlist are built by the registered factories.
  for (const auto& [id, slot] : app->panels) {
    EXPECT_TRUE(slot.host) << slot.kind << ": " << slot.error.value_or("");
    EXPECT_FALSE(slot.error) << slot.kind;
  }
  EXPECT_EQ(app->panel_control(), app->panel_control());
}

// A layout panel of a kind this build has nothing registered under (a layout written by
// another build, a mistyped kind) does not start: its slot holds the creation's own error,
// which its tab shows as "This panel could not start: ...", and no panel is made for it.
TEST_F(AppPanels, APanelOfAKindNothingIsRegisteredUnderHoldsItsStartError) {
  start_with_charts();
  shell::DockLayout l = app->layout;
  shell::DockPanel odd;
  odd.kind = "nosuchpanel";
  odd.id = shell::layout_next_panel_id(l);
  const uint64_t id = odd.id;
  ASSERT_TRUE(shell::layout_add_panel(l, 1, shell::SplitDirection::Vertical, true, 0.5f, std::move(odd)));
  app->apply_workspace_layout(std::move(l));
  frame();
  ASSERT_TRUE(app->panels.count(id));
  const PanelSlot& slot = app->panels.at(id);
  EXPECT_FALSE(slot.host);
  EXPECT_EQ(slot.error, "nothing registered under nosuchpanel");
  // Built again (a rebuild of the one panel) it says the same.
  app->rebuild_panel(id);
  EXPECT_EQ(app->panels.at(id).error, "nothing registered under nosuchpanel");
  // The other panels start as ever. On a loaded machine the engine may answer one of them
  // late, a time-out the App tries again a second later: wait for that retry, then none of
  // them holds an error.
  const auto others_started = [&] {
    for (const auto& [other, s] : app->panels)
      if (other != id && !is_account_panel_kind(s.kind) && s.error && s.error_transient) return false;
    return true;
  };
  EXPECT_TRUE(frames_until(others_started)) << "a transient start error is built again";
  for (const auto& [other, s] : app->panels)
    if (other != id && !is_account_panel_kind(s.kind)) EXPECT_FALSE(s.error) << s.kind;
}

// A new layout reuses panel ids: what the old chart of id 1 asked the engine for (its
// history, its recent window, a study) and is still under way must not reach the new
// chart of id 1 when it comes: those are another panel's bars.
TEST_F(AppPanels, AnswersAskedForByTheReplacedPanelsNeverReachTheNewOnes) {
  start_with_charts();
  ASSERT_TRUE(app->panels.at(1).host);
  auto history = std::make_shared<sdk::CtlSlot<sdk::HistoryAnswer>>();
  auto window = std::make_shared<sdk::CtlSlot<sdk::HistoryAnswer>>();
  auto study = std::make_shared<sdk::CtlSlot<SeriesReply>>();
  app->engine_polls.history_slots[1] = {sdk::CtlHandle<sdk::HistoryAnswer>(history), 0};
  app->engine_polls.window_slots[1] = sdk::CtlHandle<sdk::HistoryAnswer>(window);
  app->engine_polls.study_slots[1] = sdk::CtlHandle<SeriesReply>(study);
  const size_t before = made.size();
  app->apply_workspace_layout(shell::DockLayout(app->layout));
  RecordingPanel& fresh = chart();
  ASSERT_NE(std::find(made.begin() + ptrdiff_t(before), made.end(), &fresh), made.end())
      << "the layout's chart of id 1 is a new panel";
  // The old requests answer now, with seven bars and seven rows of the old chart.
  engine::history::DetailAnswer old;
  old.bars.resize(7);
  history->deliver(old);
  window->deliver(old);
  study->deliver(std::vector<engine::SeriesBarRow>(7));
  for (int i = 0; i < 3; ++i) frame();
  for (const auto* answers : {&fresh.history_answers, &fresh.window_answers})
    EXPECT_EQ(std::count(answers->begin(), answers->end(), "bars 7"), 0) << ::testing::PrintToString(*answers);
  EXPECT_EQ(std::count(fresh.study_answers.begin(), fresh.study_answers.end(), "rows 7"), 0)
      << ::testing::PrintToString(fresh.study_answers);
  EXPECT_TRUE(history->closed() && window->closed() && study->closed()) << "the old requests are given up";
}

// A panel whose start the engine answered with a time-out or a busy answer (a cold engine
// under load) is built again a second later: it does not stay on its start error for the
// whole run. A start error of another kind stays until the panel is built anew.
TEST_F(AppPanels, APanelWhoseEngineTimedOutAtItsStartIsBuiltAgainASecondLater) {
  start_with_charts();
  int64_t base = 0;
  for (const bool transient : {true, false}) {
    base += 10'000'000'000;
    app->panel_retry_ns = base;  // the last look at failed panels
    PanelSlot& slot = app->panels.at(1);
    slot.host.reset();
    slot.error = "engine error: timed out";
    slot.error_transient = transient;
    app->retry_transient_panels(base + 999'999'999);
    EXPECT_FALSE(app->panels.at(1).host) << "not within the second";
    app->retry_transient_panels(base + 1'000'000'000);
    EXPECT_EQ(bool(app->panels.at(1).host), transient) << transient;
    EXPECT_EQ(app->panels.at(1).error.has_value(), !transient) << transient;
  }
}

// A patch the panel refuses is told as a toast and leaves the panel as it was; the layout
// still keeps the members it owns: a DOM's typed order size, and its rows stop following
// the automatic row size, while a refused value the panel reports reads as the panel holds it.
TEST_F(AppPanels, ARefusedPatchKeepsTheOrderSizeInTheLayout) {
  start_with_charts({"dom"});
  uint64_t dom = 0;
  for (const shell::DockPanel* p : shell::layout_all_panels(app->layout))
    if (p->kind == "dom") dom = p->id;
  ASSERT_NE(dom, 0u);
  ASSERT_TRUE(app->panels.at(dom).host);
  const size_t toasts = app->toasts.size();
  apply_ui_action(*app,
                  ui_panel_patch(*core::json_parse(R"({"order_size":"0.5","ticks_per_row":4,"instrument":-1})"), dom));
  ASSERT_GT(app->toasts.size(), toasts);
  EXPECT_NE(toast_texts().back().find("instrument must be a whole number"), std::string::npos) << toast_texts().back();
  const shell::DockPanel* leaf = shell::layout_find_panel(app->layout, dom);
  ASSERT_TRUE(leaf);
  const JsonValue* size = core::json_object_get(leaf->settings, "order_size");
  ASSERT_TRUE(size);
  EXPECT_EQ(*size, JsonValue::string("0.5"));
  const JsonValue* rows = core::json_object_get(leaf->settings, "ticks_per_row");
  ASSERT_TRUE(rows);
  EXPECT_EQ(*rows, JsonValue::integer(4));
  const JsonValue* automatic = core::json_object_get(leaf->settings, "auto_rows");
  ASSERT_TRUE(automatic);
  EXPECT_EQ(*automatic, JsonValue::boolean(false));
  const JsonValue* instrument = core::json_object_get(leaf->settings, "instrument");
  ASSERT_TRUE(instrument);
  EXPECT_NE(*instrument, JsonValue::integer(-1)) << "the refused value is not kept";
}

// Every message but a plain pointer move counts as a user action: a raw move with a
// button held (a drag) counts, one without does not.
TEST_F(AppPanels, MessagesCountAsUserActionsButPlainMoves) {
  start_with_charts();
  const struct Case {
    sdk::PanelEventKind kind;
    uint8_t button;
    uint64_t counted;
  } cases[] = {
      {sdk::PanelEventKind::Move, 0, 0},    {sdk::PanelEventKind::RawMove, 0, 0},  {sdk::PanelEventKind::RawMove, 1, 1},
      {sdk::PanelEventKind::RawMove, 2, 1}, {sdk::PanelEventKind::KeyChord, 0, 1}, {sdk::PanelEventKind::Command, 0, 1},
      {sdk::PanelEventKind::Drag, 0, 1},
  };
  for (const Case& c : cases) {
    sdk::PanelEvent e;
    e.kind = c.kind;
    e.button = c.button;
    const uint64_t before = app->ui_generation;
    ASSERT_TRUE(send_panel_message(*app, 1, e));
    EXPECT_EQ(app->ui_generation - before, c.counted) << int(c.kind) << " " << int(c.button);
  }
}

TEST_F(AppPanels, UiActionsApplyInPushOrderAfterTheDrawing) {
  start_with_charts();
  RecordingPanel& c = chart();
  c.events.clear();
  app->ui_actions.push_back(ui_panel_command("chart.zoom_in", 1));
  app->ui_actions.push_back(ui_run_command("nope.thing"));
  app->ui_actions.push_back(ui_panel_command("chart.zoom_out", 1));
  ASSERT_TRUE(c.events.empty()) << "nothing happens while queued";
  const uint64_t gen = app->ui_generation;
  drain_ui_actions(*app);
  ASSERT_EQ(c.events.size(), 2u);
  EXPECT_EQ(c.events[0].text, "chart.zoom_in");
  EXPECT_EQ(c.events[1].text, "chart.zoom_out");
  EXPECT_EQ(toast_texts().back(), "Not available yet: nope.thing");
  EXPECT_GE(app->ui_generation, gen + 4);
  EXPECT_TRUE(app->ui_actions.empty());

  // Swapping a panel with itself, or closing the main area's last panel, changes nothing.
  const shell::DockLayout before = app->layout;
  apply_ui_action(*app, ui_swap_panels(1, 1));
  EXPECT_EQ(app->layout, before);
  apply_ui_action(*app, ui_swap_panels(1, 2));
  EXPECT_NE(app->layout, before);
  apply_ui_action(*app, ui_swap_panels(1, 2));
  EXPECT_EQ(app->layout.root, before.root);
  const uint64_t panels = shell::layout_all_panel_ids(app->layout).size();
  for (uint64_t id : shell::layout_all_panel_ids(app->layout)) apply_ui_action(*app, ui_close_panel(id));
  EXPECT_EQ(shell::layout_all_panel_ids(app->layout).size(), 1u) << "of " << panels;
  EXPECT_EQ(app->panels.size(), 1u);

  // "@app" members are application settings; the panel's config stays.
  const uint64_t last = shell::layout_all_panel_ids(app->layout).front();
  const JsonValue cfg = shell::layout_find_panel(app->layout, last)->settings;
  apply_ui_action(*app, ui_panel_patch(J(R"({"@app":{"size_hot":true,"theme":"paper"}})"), last));
  EXPECT_EQ(shell::layout_find_panel(app->layout, last)->settings, cfg);
  auto v = shell::settings_get_value(app->settings, "appearance.size_hot");
  ASSERT_TRUE(v);
  EXPECT_EQ(S(*v), "true");
  // The panels paint with a stored member from their next frame, not after a restart.
  apply_ui_action(*app, ui_panel_patch(J(R"({"@app":{"number_detail":"full"}})"), last));
  ASSERT_TRUE(app->paint.chart_style);
  EXPECT_EQ(app->paint.chart_style->number_detail, 2);

  UiAction pick;
  pick.kind = UiActionKind::PickRangeStart;
  pick.panel = last;
  apply_ui_action(*app, pick);
  EXPECT_EQ(toast_texts().back(), kPickRangeToast);
  EXPECT_EQ(app->range_start_target, last);
}

TEST_F(AppPanels, LiquidationsSettingFollowsTheCharts) {
  start_with_charts();
  ASSERT_TRUE(shell::shell_settings_set_text(app->settings, "overlays.liquidations", core::JsonValue::boolean(true)));
  // Another chart that still shows the map keeps the setting on.
  run_command(*app, "panel.split_right", 1);
  const uint64_t other = *app->focused_panel;
  apply_ui_action(*app, ui_panel_patch(J(R"({"liq":{"on":true}})"), other));
  apply_ui_action(*app, ui_panel_patch(J(R"({"liq":{"on":false}})"), 1));
  EXPECT_EQ(S(*shell::settings_get_value(app->settings, "overlays.liquidations")), "true");
  apply_ui_action(*app, ui_panel_patch(J(R"({"liq":{"on":false}})"), other));
  EXPECT_EQ(S(*shell::settings_get_value(app->settings, "overlays.liquidations")), "false")
      << "the last chart showing it turned it off";
}

TEST_F(AppPanels, NestedPatchesKeepTheMembersTheyDoNotName) {
  start_with_charts();
  // Two cards' changes one after the other: the layout copy the panel is saved from holds both,
  // and whatever "heat" held before stays.
  apply_ui_action(*app, ui_panel_patch(J(R"({"heat":{"lo_pct":30}})"), 1));
  apply_ui_action(*app, ui_panel_patch(J(R"({"heat":{"dots":false},"margins":{"left":5}})"), 1));
  apply_ui_action(*app, ui_panel_patch(J(R"({"margins":{"right":7}})"), 1));
  const JsonValue& s = shell::layout_find_panel(app->layout, 1)->settings;
  const JsonValue* heat = core::json_object_get(s, "heat");
  ASSERT_TRUE(heat && heat->is_object());
  const JsonValue* lo = core::json_object_get(*heat, "lo_pct");
  const JsonValue* dots = core::json_object_get(*heat, "dots");
  ASSERT_TRUE(lo && dots);
  EXPECT_EQ(S(*lo), "30");
  EXPECT_EQ(S(*dots), "false");
  const JsonValue* margins = core::json_object_get(s, "margins");
  ASSERT_TRUE(margins);
  EXPECT_EQ(S(*margins), R"({"left":5,"right":7})");
}

TEST_F(AppPanels, QuickTourOnlyWhenTheFirstEngineComesEarly) {
  start_with_charts();
  ASSERT_TRUE(shell::shell_settings_set_text(app->settings, "general.show_tour", core::JsonValue::boolean(true)));
  // A test build opens it only when asked to start as a new user would.
  struct StartTour {
    StartTour() { setenv("QX_TEST_START_TOUR", "1", 1); }
    ~StartTour() { unsetenv("QX_TEST_START_TOUR"); }
  } start_tour;
  for (auto [frame, open] : {std::pair{uint64_t(5), false}, std::pair{uint64_t(4), true}}) {
    app->quick_tour_open = false;
    app->safety_limits_generation = UINT64_MAX;
    app->frame_counter = frame;
    ImGui::NewFrame();
    dialogs_pass(*app);
    ImGui::EndFrame();
    EXPECT_EQ(app->quick_tour_open, open) << "engine arriving in frame " << frame;
    EXPECT_EQ(app->safety_limits_generation, app->connection->generation);
  }
}

TEST_F(AppPanels, DispatcherForwardsPanelCommands) {
  start_with_charts();
  RecordingPanel& c = chart();
  c.events.clear();
  run_command(*app, "chart.draw_nothing_like_this");
  ASSERT_EQ(c.events.size(), 1u);
  EXPECT_EQ(c.events[0].text, "chart.draw_cursor") << "an unknown drawing id becomes the cursor tool";
  run_command(*app, "check.unheard_of");
  EXPECT_EQ(toast_texts().back(), "Not available yet: check.unheard_of");
  // Without a chart (the candles and the heat map closed): the group's toast, except for the silent ids.
  apply_ui_action(*app, ui_close_panel(1));
  apply_ui_action(*app, ui_close_panel(5));
  ASSERT_FALSE(shell::layout_find_panel(app->layout, 1));
  ASSERT_FALSE(shell::layout_find_panel(app->layout, 5));
  const size_t toasts = app->toasts.size();
  run_command(*app, "chart.draw_cancel");
  EXPECT_EQ(app->toasts.size(), toasts);
  run_command(*app, "chart.draw_fib");
  EXPECT_EQ(toast_texts().back(), kAddChartFirst);
}

TEST_F(AppPanels, TpoHoverInspectionFindsThePointOfControl) {
  start_with_charts();
  run_command(*app, "check.tpohover");
  EXPECT_EQ(toast_texts().back(), "check.tpohover: no market profile panel");
  RecordingPanel& c = chart();
  c.chart_type = "tpo";
  app->panels.at(1).rect = {100, 50, 300, 250};
  app->panels.at(1).points_to_pixels = 2;
  run_command(*app, "check.tpohover");
  EXPECT_EQ(toast_texts().back(), "check.tpohover: no cube under any point");
  // Cubes at x >= 40 pixels; the point of control from 100 pixels down.
  c.hover = [](float x, float y) -> std::optional<std::string> {
    if (x < 40) return std::nullopt;
    return y >= 100 ? "Point of control 65000" : "TPO A";
  };
  run_command(*app, "check.tpohover");
  ASSERT_TRUE(app->hover_probe);
  EXPECT_EQ(app->hover_probe->text, "Point of control 65000");
  EXPECT_EQ(app->hover_probe->x, 100 + 22.0f) << "the first grid column at 40 pixels or more";
  EXPECT_EQ(app->hover_probe->y, 50 + 50.0f);
}

// check.help: finds a DOM column header by its help title (any case, blanks
// trimmed) on a 2-point grid of the panel's top, rows first, and shows that
// header's help where it was found, in a card of its own.
TEST_F(AppPanels, HelpProbeShowsTheHeaderFoundByItsTitle) {
  start_with_charts({"dom"});
  uint64_t dom = 0;
  for (auto& [id, slot] : app->panels)
    if (slot.kind == "dom" && slot.host && !dom) dom = id;
  ASSERT_NE(dom, 0u);
  PanelSlot& slot = app->panels.at(dom);
  slot.rect = {100, 50, 500, 450};
  slot.points_to_pixels = 2;
  // Eight column titles 40 pixels wide along the top 20 pixels: column 2 is "Buyers", 3 "Sold".
  static_cast<RecordingPanel&>(*slot.host->panel).hit = [](float x, float y) {
    if (y >= 20 || x >= 320) return sdk::PanelHit{};
    return sdk::PanelHit{uint32_t(scene::PanelHitKind::ColumnTitle), 0, uint64_t(x / 40)};
  };
  struct Case {
    const char* arg;
    const char* title;  // none: the toast
    float x, y;
    const char* toast;
  };
  const Case cases[] = {
      {"Buyers", "Buyers", 100 + 40, 50 + 2, nullptr},
      {"  sOLD ", "Sold", 100 + 60, 50 + 2, nullptr},
      {"Nope", nullptr, 0, 0, "check.help:Nope: no such header"},
      {"Net", nullptr, 0, 0, "check.help:Net: no such header"},  // column 9 has no title drawn
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.arg);
    chart_controls(*app).header_help_request.reset();
    run_command(*app, std::string("check.help:") + c.arg);
    const auto& req = chart_controls(*app).header_help_request;
    if (!c.title) {
      EXPECT_FALSE(req);
      EXPECT_EQ(toast_texts().back(), c.toast);
      continue;
    }
    ASSERT_TRUE(req);
    EXPECT_EQ(req->help.title, c.title);
    EXPECT_EQ(req->x, c.x);
    EXPECT_EQ(req->y, c.y);
  }
  // The request stays and is drawn at its point, frame after frame.
  run_command(*app, "check.help:Buyers");
  frame();
  frame();
  ASSERT_TRUE(chart_controls(*app).header_help_request);
  const ImGuiWindow* card = ImGui::FindWindowByName("##qx-header-help-tt--1");
  ASSERT_TRUE(card);
  EXPECT_TRUE(card->WasActive);
  EXPECT_EQ(card->Pos.x, 140);
  EXPECT_EQ(card->Pos.y, 52);
}

// A panel's text that is none of the three prefixed forms is a command id run in the
// panel's own context, whatever its prefix.
TEST_F(AppPanels, PanelRepliesRunAnyCommandInThePanelsContext) {
  start_with_charts();
  RecordingPanel& c = chart();
  auto reply = [](std::string text) {
    sdk::PanelResponse r;
    r.tag = sdk::kResponseCommand;
    r.command = std::move(text);
    return r;
  };
  for (const char* id : {"check.no_such_step", "app.no_such_step"}) {
    change_panel_setting(*app, 1, reply(id));
    EXPECT_EQ(toast_texts().back(), std::string("Not available yet: ") + id);
  }
  ASSERT_FALSE(app->trade->live_window_open);
  change_panel_setting(*app, 1, reply("live.panel"));
  EXPECT_TRUE(app->trade->live_window_open);
  EXPECT_FALSE(tk.closed);
  change_panel_setting(*app, 1, reply("app.quit"));
  EXPECT_TRUE(tk.closed);
  change_panel_setting(*app, 1, reply("fund.source_on 7"));
  EXPECT_EQ(toast_texts().back(), "European Central Bank is on.");
  EXPECT_EQ(S(*shell::settings_get_value(app->settings, "fund.sources.7.enabled")), "true");
  // The toast names the source as the panels and the source list do.
  for (const auto& [n, toast] : {std::pair{"60", "Kraken Futures is on."}, std::pair{"40", "CFTC is on."},
                                 std::pair{"77", "Your options feed is on."}}) {
    change_panel_setting(*app, 1, reply(std::string("fund.source_on ") + n));
    EXPECT_EQ(toast_texts().back(), toast);
    EXPECT_EQ(S(*shell::settings_get_value(app->settings, std::string("fund.sources.") + n + ".enabled")), "true");
  }
  std::vector<std::string> opened;
  app->open_url = [&](const std::string& a) { opened.push_back(a); };
  // A source number out of the list is an ordinary command id, unknown to the dispatcher.
  change_panel_setting(*app, 1, reply("fund.source_on 300"));
  EXPECT_EQ(toast_texts().back(), "Not available yet: fund.source_on 300");
  app->toasts.clear();
  const size_t toasts = app->toasts.size();
  change_panel_setting(*app, 1, reply("fund.source_on 31"));
  change_panel_setting(*app, 1, reply("fund.open_url http://example.com"));
  change_panel_setting(*app, 1, reply("fund.open_url ftp://example.com"));
  change_panel_setting(*app, 1, reply("fund.open_url https://example.com/a b"));
  EXPECT_EQ(app->toasts.size(), toasts);
  EXPECT_EQ(opened, std::vector<std::string>{"https://example.com/a b"}) << "only secure addresses open";
  // A reply reaches the dispatcher when it is the panel's own kind.
  c.events.clear();
  change_panel_setting(*app, 1, reply("chart.scale_log"));
  ASSERT_EQ(c.events.size(), 1u);
  EXPECT_EQ(c.events[0].text, "chart.scale_log");
  // "instrument.select +2" moves the chart's link group to entry 2.
  RecordingPanel* before = &chart();
  change_panel_setting(*app, 1, reply("instrument.select +2"));
  EXPECT_EQ(shell::layout_panel_instrument(app->layout, 1), 2u);
  EXPECT_EQ(&chart(), before) << "the panel keeps its state and follows the new instrument";
  EXPECT_EQ(chart().instrument, 2u);
  // "symbol.go:" from the panel: a market new to the layout joins its instruments, and
  // the panel follows once the connection serves it.
  const size_t table = app->layout.instruments.size();
  change_panel_setting(*app, 1, reply("symbol.go:binance:DOGEUSDT"));
  ASSERT_EQ(app->layout.instruments.size(), table + 1);
  EXPECT_EQ(app->connection->wanted, app->layout.instruments) << "the data connection follows";
  ASSERT_EQ(feeds_state(*app).pending.size(), 1u);
  EXPECT_EQ(feeds_state(*app).pending[0].slot, uint32_t(table + 1));
  change_panel_setting(*app, 1, reply("symbol.go:nowhere:BTC"));
  EXPECT_EQ(app->layout.instruments.size(), table + 1) << "an unknown venue changes nothing";
  // Messages to unknown panels answer nothing.
  sdk::PanelEvent e;
  e.kind = sdk::PanelEventKind::Command;
  EXPECT_FALSE(send_panel_message(*app, 999, e));
}

// The text over a panel that failed to paint: retrying up to 4 failures, then paused, and
// the first 160 characters of the error, never a part of one.
TEST(TabBody, FailureTextKeepsWholeCharactersOfTheError) {
  const std::string retry = "This panel hit an error and will retry in a moment.\n";
  const std::string paused = "This panel hit an error and was paused. Re-open the tab to retry.\n";
  std::string euros;
  for (int i = 0; i < 200; ++i) euros += "\u20AC";
  const struct Case {
    uint32_t failures;
    std::string error, want;
  } cases[] = {
      {1, "bad scene", retry + "bad scene"},
      {4, "x", retry + "x"},
      {5, "x", paused + "x"},
      {0, std::string(200, 'a'), retry + std::string(160, 'a')},
      {0, std::string(159, 'a') + "\u20AC\u20AC", retry + std::string(159, 'a') + "\u20AC"},
      {0, euros, retry + euros.substr(0, 160 * 3)},
      {0, "", retry},
  };
  for (const Case& c : cases) EXPECT_EQ(panel_failure_text(c.failures, c.error), c.want) << c.error.size();
}

// ---- clicks, double clicks and the resting pointer on a panel's body

// What the App is asked to open after a click: the popover's kind and its placement flag.
std::optional<std::pair<uint8_t, uint8_t>> popover_asked(const ChartControls& cc) {
  if (cc.popover_request) return std::pair{cc.popover_request->kind, cc.popover_request->flag};
  if (cc.popover) return std::pair{cc.popover->kind, cc.popover->flag};
  return std::nullopt;
}

void forget_popovers(ChartControls& cc) {
  cc.popover.reset();
  cc.popover_request.reset();
  ImGui::GetCurrentContext()->OpenPopupStack.clear();
}

class PanelBodies : public AppPanels {
 protected:
  // The id of the first panel of `kind` whose body was drawn.
  uint64_t shown(std::string_view kind) {
    for (const auto& [id, slot] : app->panels)
      if (slot.kind == kind && slot.host && slot.shown_frame == app->frame_counter) return id;
    ADD_FAILURE() << "no " << kind << " shown";
    return 0;
  }
  std::array<float, 2> centre(uint64_t id) {
    const std::array<float, 4> r = app->panels.at(id).rect;
    return {std::round((r[0] + r[2]) / 2), std::round((r[1] + r[3]) / 2)};
  }
  // A press in one frame and its release in the next, at the centre of panel `id`'s body,
  // as the window system and the GUI both see them.
  void click_body(uint64_t id, int b) {
    ImGuiIO& io = ImGui::GetIO();
    const auto [x, y] = centre(id);
    io.MousePos = ImVec2(x, y);
    app->frame_events = {move(x, y)};
    frame();
    io.MouseDown[b] = true;
    app->frame_events = {button(b, true)};
    frame();
    io.MouseDown[b] = false;
    app->frame_events = {button(b, false)};
    frame();
  }
};

TEST_F(PanelBodies, ClicksOpenThePopoverOfWhatLiesThere) {
  start_with_charts({"tape"});
  const uint64_t tape = shown("tape");
  ASSERT_NE(tape, 0u);
  chart().raw = true;  // as the chart's own panel asks
  ChartControls& cc = chart_controls(*app);
  using Asked = std::optional<std::pair<uint8_t, uint8_t>>;
  const struct {
    const char* what;
    uint64_t panel;
    int button;
    Asked want;
  } cases[] = {
      {"a primary click on a panel that leaves its clicks to gestures", tape, 0, std::pair<uint8_t, uint8_t>{8, 0}},
      {"a secondary click there places the popover for it", tape, 1, std::pair<uint8_t, uint8_t>{8, 1}},
      {"a primary click on a panel of raw input is the panel's own", 1, 0, std::nullopt},
      {"a secondary click there", 1, 1, std::pair<uint8_t, uint8_t>{1, 1}},
  };
  for (const auto& c : cases) {
    forget_popovers(cc);
    frame();
    click_body(c.panel, c.button);
    EXPECT_EQ(popover_asked(cc), c.want) << c.what;
  }
}

TEST_F(PanelBodies, APrimaryClickThePanelTookOpensNoPopover) {
  start_with_charts({"tape"});
  const uint64_t id = shown("tape");
  ASSERT_NE(id, 0u);
  auto& tape = static_cast<RecordingPanel&>(*app->panels.at(id).host->panel);
  ChartControls& cc = chart_controls(*app);
  const auto reply = [](uint32_t tag) {
    sdk::PanelResponse r;
    r.tag = tag;
    return r;
  };
  using sdk::kResponseNothing;
  const struct {
    const char* what;
    uint32_t hit_tag;  // 0: the press reaches the panel in its own frame; else with the release
    uint32_t press, release;
    bool popover;
  } cases[] = {
      {"a press the panel left alone, given in an earlier frame", 0, kResponseNothing, kResponseNothing, true},
      {"a press the panel left alone, given with its release", 14, kResponseNothing, kResponseNothing, true},
      {"a press the panel took in an earlier frame", 0, sdk::kResponseHandled, kResponseNothing, false},
      {"a press the panel took with its release", 14, sdk::kResponseTradesAtPrice, kResponseNothing, false},
      {"a release the panel took", 14, kResponseNothing, sdk::kResponseHandled, false},
  };
  const auto [x, y] = centre(id);
  ImGuiIO& io = ImGui::GetIO();
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    forget_popovers(cc);
    tape.hit_tag = c.hit_tag;
    io.MousePos = ImVec2(x, y);
    app->frame_events = {move(x, y)};
    frame();
    tape.events.clear();
    tape.replies = {reply(c.press), reply(c.release)};
    io.MouseDown[0] = true;
    app->frame_events = {button(0, true)};
    frame();
    EXPECT_EQ(tape.events.size(), c.hit_tag == 0 ? 1u : 0u) << "the press waits for its release on a target";
    io.MouseDown[0] = false;
    app->frame_events = {button(0, false)};
    frame();
    ASSERT_EQ(tape.events.size(), 2u) << "the panel got the press and the release";
    EXPECT_EQ(popover_asked(cc), c.popover ? std::optional(std::pair<uint8_t, uint8_t>{8, 0}) : std::nullopt);
  }
}

TEST_F(PanelBodies, APopoverGivesWayToAnOrderQuestion) {
  start_with_charts({"tape"});
  const uint64_t id = shown("tape");
  ASSERT_NE(id, 0u);
  ChartControls& cc = chart_controls(*app);
  const auto [x, y] = centre(id);
  PendingOrderConfirmation question;
  question.panel = id;
  question.badge = "PAPER";
  question.question = "PAPER: Buy 1 BTC at 100.00?";
  // A popover asked for in the frame an order question was parked does not open.
  forget_popovers(cc);
  request_chart_popover(*app, PopoverRequest{8, id, x, y, 0, ""});
  app->trade->pending = question;
  frame();
  EXPECT_EQ(popover_asked(cc), std::nullopt) << "the question stands alone";
  EXPECT_TRUE(app->trade->pending) << "and still waits for its answer";
  // One that was open closes when a question is parked.
  app->trade->pending.reset();
  request_chart_popover(*app, PopoverRequest{8, id, x, y, 0, ""});
  frame();
  ASSERT_EQ(popover_asked(cc), std::optional(std::pair<uint8_t, uint8_t>{8, 0}));
  app->trade->pending = question;
  frame();
  EXPECT_EQ(popover_asked(cc), std::nullopt) << "the popover gave way";
}

TEST_F(PanelBodies, ADoubleClickOnAChartOpensThePopoverInsteadOfReachingTheChart) {
  start_with_charts();
  RecordingPanel& c = chart();
  c.raw = true;
  ChartControls& cc = chart_controls(*app);
  const auto [x, y] = centre(1);
  const struct {
    const char* what;
    uint32_t tag;  // what the chart's hit test finds there
    bool popover;
  } cases[] = {{"on the plot", 0, true}, {"on a spot that opens nothing", 25, false}};
  for (const auto& k : cases) {
    forget_popovers(cc);
    c.hit_tag = k.tag;
    c.events.clear();
    ImGui::GetIO().MousePos = ImVec2(x, y);
    // Both clicks in one batch: a double click whatever the machine's pace.
    app->frame_events = {move(x, y), button(0, true), button(0, false), button(0, true), button(0, false)};
    frame();
    const bool doubled = std::ranges::any_of(
        c.events, [](const sdk::PanelEvent& e) { return e.kind == sdk::PanelEventKind::RawDoublePress; });
    EXPECT_EQ(doubled, !k.popover) << k.what;
    EXPECT_EQ(popover_asked(cc), k.popover ? std::optional(std::pair<uint8_t, uint8_t>{1, 0}) : std::nullopt) << k.what;
    if (k.popover && cc.popover_request) {
      EXPECT_FLOAT_EQ(cc.popover_request->x, x) << "at the double click, in points";
      EXPECT_FLOAT_EQ(cc.popover_request->y, y);
    }
  }
}

TEST_F(PanelBodies, AClickInAPanelsOwnWindowOpensItsSettingsWindow) {
  start_with_charts({"tape"});
  const uint64_t tape = shown("tape");
  ASSERT_NE(tape, 0u);
  ASSERT_TRUE(shell::layout_float_panel(app->layout, tape, 0, 700, 300, 400, 300));
  app->note_layout_changed();
  for (auto until = std::chrono::steady_clock::now() + std::chrono::seconds(60);
       app->panels.at(tape).shown_frame != app->frame_counter && std::chrono::steady_clock::now() < until;)
    frame();
  frame();
  ChartControls& cc = chart_controls(*app);
  forget_popovers(cc);
  app->settings_panel_target.reset();
  click_body(tape, 1);
  EXPECT_EQ(app->settings_panel_target, std::optional<uint64_t>(tape));
  EXPECT_EQ(popover_asked(cc), std::nullopt) << "no popover in the panel's own window";
}

// An event mark of a chart or a watchlist row under the resting pointer shows the
// panel's detail card beside it, and a primary click pins that card; a hit of any
// other kind shows none, and a pinned card stands alone.
TEST_F(PanelBodies, AnEventMarkOrAWatchlistRowShowsItsCardAndAClickPinsIt) {
  start_with_charts();
  RecordingPanel& c = chart();
  c.raw = true;  // the chart's own clicks: no popover opens over the card
  c.detail = [](float, float) -> std::optional<sdk::DetailCard> {
    return sdk::DetailCard{"CPI", {"Consumer prices", "Due 14:30"}};
  };
  const auto hover_card_shown = [] {
    const ImGuiWindow* w = ImGui::FindWindowByName("##qx-event-hover-card");
    return w && w->Active;
  };
  const struct {
    uint32_t tag;
    bool card;
  } cases[] = {{21, true}, {13, true}, {5, false}, {0, false}};
  for (const auto& k : cases) {
    SCOPED_TRACE(k.tag);
    c.hit_tag = k.tag;
    app->event_card.reset();
    const auto [x, y] = centre(1);
    ImGui::GetIO().MousePos = ImVec2(x, y);
    app->frame_events = {move(x, y)};
    frame();
    frame();
    EXPECT_EQ(hover_card_shown(), k.card);
    click_body(1, 0);
    ASSERT_EQ(app->event_card.has_value(), k.card);
    if (!k.card) continue;
    EXPECT_EQ(app->event_card->content.title, "CPI");
    EXPECT_EQ(app->event_card->content.detail.value_or(""), "Consumer prices\nDue 14:30");
    frame();
    EXPECT_TRUE(app->event_card) << "the card stays pinned";
    EXPECT_FALSE(hover_card_shown()) << "a pinned card stands alone";
  }
}

// Fundamentals lists of two items for the tab body's hover rules: no query of their own,
// their rows and the rows' bands (panel pixels 64 to 84 and 84 to 104) set here.
struct TwoEventCalendar final : fund_ui::CalendarPanel {
  TwoEventCalendar() {
    for (uint64_t i = 1; i <= 2; ++i) {
      fund_ui::CalendarRow row;
      row.event.id = i;
      row.event.time_ns = int64_t(1'736'479'800 + 3600 * i) * 1'000'000'000;
      row.title = i == 1 ? "US jobs report" : "US inflation report";
      rows.push_back(row);
      row_bands.push_back({float(44 + 20 * i), float(64 + 20 * i), i});
    }
  }
  std::shared_ptr<const core::FundQuery> fund_query() override { return nullptr; }
  // Standing in for a tape: its clicks are its own, so no tape popover opens over it.
  bool wants_raw_pointer() const override { return true; }
};
struct TwoHeadlinePage final : fund_ui::FundPanel {
  TwoHeadlinePage() : FundPanel("news") {
    for (uint64_t i = 0; i < 2; ++i) {
      fund_ui::FundRow row;
      row.detail = sdk::DetailCard{i == 0 ? "Rates held" : "Jobs up", {"Reuters"}};
      page.rows.push_back(row);
      row_bands.push_back({float(64 + 20 * i), float(84 + 20 * i), i});
    }
  }
  std::shared_ptr<const core::FundQuery> fund_query() override { return nullptr; }
  core::FundQuery build_query(int64_t) const override { return {}; }
  fund_ui::FundPage build_page() const override { return page; }
};

// A fundamentals item under the resting pointer shows its card (beside a What's coming
// row, at the pointer for a headline) and not its hover text, which says the same; with a
// card pinned, the other items show their hover text and no card, the pinned one neither.
TEST_F(PanelBodies, AFundamentalsItemShowsItsCardOrElseItsHoverText) {
  StartOptions o;
  o.practice = true;
  start(o);
  app->panel_factories.add("tape",
                           [](const JsonValue&) -> PanelCreateResult { return std::make_unique<TwoEventCalendar>(); });
  app->panel_factories.add("watchlist",
                           [](const JsonValue&) -> PanelCreateResult { return std::make_unique<TwoHeadlinePage>(); });
  frames_until_connected();
  const auto built = [&](std::string_view kind) -> uint64_t {
    for (const auto& [id, slot] : app->panels)
      if (slot.kind == kind && slot.host && slot.shown_frame == app->frame_counter) return id;
    return 0;
  };
  for (auto until = std::chrono::steady_clock::now() + std::chrono::seconds(60);
       (!built("tape") || !built("watchlist")) && std::chrono::steady_clock::now() < until;)
    frame();
  ImGuiIO& io = ImGui::GetIO();
  const auto at = [&](uint64_t id, float y) {
    const std::array<float, 4> r = app->panels.at(id).rect;
    return ImVec2(std::round(r[0] + 30), std::round(r[1] + y / std::max(io.DisplayFramebufferScale.y, 1.0f)));
  };
  const auto rest = [&](ImVec2 p) {
    io.MousePos = p;
    app->frame_events = {move(p.x, p.y)};
    frame();
    app->frame_events = {};
    frame();
  };
  const auto click = [&](ImVec2 p) {
    rest(p);
    io.MouseDown[0] = true;
    app->frame_events = {button(0, true)};
    frame();
    io.MouseDown[0] = false;
    app->frame_events = {button(0, false)};
    frame();
  };
  const auto hover_card = [&]() -> std::optional<ImVec2> {
    const ImGuiWindow* w = ImGui::FindWindowByName("##qx-event-hover-card");
    if (!w || !w->Active) return std::nullopt;
    return w->Pos;
  };
  for (const char* kind : {"tape", "watchlist"}) {
    SCOPED_TRACE(kind);
    const uint64_t id = built(kind);
    ASSERT_NE(id, 0u) << "the list was not shown";
    app->event_card.reset();
    const ImVec2 first = at(id, 70), second = at(id, 90);
    rest(first);
    const auto card = hover_card();
    ASSERT_TRUE(card) << "the item's card";
    EXPECT_FALSE(panel_hover_text_box(int64_t(id))) << "its text is on the card";
    // Beside the pointer: 8 points right of it, or 8 points left when the screen ends.
    const bool at_pointer = card->x == first.x + 8 || card->x == first.x - 8 - kEventCardWidth;
    EXPECT_EQ(at_pointer, std::string_view(kind) == "watchlist")
        << "a headline's at the pointer, a row's beside the row";
    click(first);
    ASSERT_TRUE(app->event_card) << "the click pins the card";
    const ImGuiWindow* pinned = ImGui::FindWindowByName("##qx-event-card");
    ASSERT_TRUE(pinned && pinned->Active);
    ASSERT_FALSE(
        ImRect(pinned->Pos, ImVec2(pinned->Pos.x + pinned->Size.x, pinned->Pos.y + pinned->Size.y)).Contains(second))
        << "the pinned card covers the list";
    rest(second);
    EXPECT_FALSE(hover_card()) << "no second card while one is pinned";
    EXPECT_TRUE(panel_hover_text_box(int64_t(id))) << "the other item's hover text";
    rest(first);
    EXPECT_FALSE(panel_hover_text_box(int64_t(id))) << "the pinned item's text is on its card";
    app->event_card.reset();
  }
}

// A chart whose needs are all answered still waits for data until bars of its
// current instrument and bar type came in: an empty answer leaves its load card
// up to say that nothing traded, and a new bar type waits for its own bars.
TEST(HostedPanel, AChartHoldsDataOnlyWithBarsOfWhatItShowsNow) {
  sdk::PanelHost h;
  auto made = sdk::chart_panel_from_settings(J(R"({"instrument":7,"bars":"time:5"})"), nullptr);
  ASSERT_TRUE(made);
  h.panel = std::move(*made);
  ASSERT_FALSE(pending_position(h)) << "nothing is on its way";
  EXPECT_FALSE(panel_holds_current_data(h)) << "an answer without bars is no data";
  sdk::ChartPanelState& st = static_cast<sdk::ChartPanel&>(*h.panel).state();
  sdk::note_bar_count(st.bar_note, st.settings.data.instrument, st.settings.data.bars, 24);
  EXPECT_TRUE(panel_holds_current_data(h));
  ASSERT_FALSE(h.panel->apply_settings_json(J(R"({"bars":"time:10"})")));
  EXPECT_FALSE(panel_holds_current_data(h)) << "bars of the old bar type";
  sdk::PanelHost other;
  other.panel = std::make_unique<RecordingPanel>();
  EXPECT_TRUE(panel_holds_current_data(other)) << "other panels: every need answered";
}

TEST(PanelClick, OnlyAPrimaryClickThePanelAnsweredWithNothingIsLeftAlone) {
  using K = sdk::PanelEventKind;
  constexpr uint32_t N = sdk::kResponseNothing, H = sdk::kResponseHandled;
  struct Step {
    K kind;
    uint8_t button;
    uint32_t reply;
  };
  const struct {
    const char* what;
    std::vector<Step> steps;
    bool left_alone;  // at the last step
  } cases[] = {
      {"press and release answered with nothing", {{K::Press, 0, N}, {K::Release, 0, N}}, true},
      {"a press the panel took", {{K::Press, 0, H}, {K::Release, 0, N}}, false},
      {"a release the panel took", {{K::Press, 0, N}, {K::Release, 0, H}}, false},
      {"a press that became a drag", {{K::Press, 0, N}, {K::Drag, 0, N}, {K::Release, 0, N}}, false},
      {"a release without its press", {{K::Release, 0, N}}, false},
      {"the next click after a taken one",
       {{K::Press, 0, H}, {K::Release, 0, N}, {K::Press, 0, N}, {K::Release, 0, N}},
       true},
      {"secondary events around it change nothing",
       {{K::Press, 0, N}, {K::Press, 1, H}, {K::Release, 1, H}, {K::Move, 0, H}, {K::Release, 0, N}},
       true},
      {"a secondary click is no primary one", {{K::Press, 1, N}, {K::Release, 1, N}}, false},
  };
  for (const auto& c : cases) {
    PrimaryClickState click;
    bool last = false;
    for (const Step& s : c.steps) {
      sdk::PanelEvent e;
      e.kind = s.kind;
      e.button = s.button;
      last = primary_click_step(click, e, s.reply);
    }
    EXPECT_EQ(last, c.left_alone) << c.what;
  }
}

TEST(PanelHover, OnlyQueueAndBlockTextsKeepTheTradesCardAway) {
  const struct {
    std::string_view text;
    bool card;
  } cases[] = {
      {"", true},
      {"Recent sold: 3 sold here (sellers hit the bid)\nClears 5 s after the last trade at this price.", true},
      {"12 @ 100.5\nQueue: true orders from the exchange's order-by-order feed", false},
      {"Queue: inferred from size changes, not exchange order IDs", false},
      {"8 lots\nBlocks (lots of N = aggregate size, not individual orders)", false},
      {"queue: lower case is another text", true},
  };
  for (const auto& c : cases) EXPECT_EQ(hover_text_allows_trades_card(c.text), c.card) << c.text;
}

}  // namespace
}  // namespace qx::app
