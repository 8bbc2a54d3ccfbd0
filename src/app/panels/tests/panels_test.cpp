// The App's panel side without a window: effective panel configurations,
// hosted panel creation against the practice engine, the shared control
// handle, input translation and the command names usage data may count.
#include "app/panels/tests/panels_fixture.hpp"

namespace qx::app {
namespace {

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

}  // namespace
}  // namespace qx::app
