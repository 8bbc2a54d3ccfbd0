// The chart controls, continued: the price-scale and plus menus, the chips and strips,
// Tab from the chart's body, the body's state texts and load card, and the probes and
// inspection commands.
#include "app/chart/tests/chart_controls_fixture.hpp"

namespace qx::app::test {
namespace {

TEST_F(ChartControlsApp, PriceScaleAndPlusMenusCloseByTheirRules) {
  start_practice();
  const uint64_t chart = charts().front();
  ChartControls& cc = chart_controls(*app);
  // The press that opened the menu, and one 1.5 points from it, leave it open; one 3 points away
  // (outside the menu, which opens to the right of and below its anchor) closes it.
  frame_at(500, 300, false);
  open_price_scale_menu(*app, chart, {500, 300});
  frame_at(500, 300, false);
  ASSERT_TRUE(cc.price_scale_menu);
  click(498.5f, 300);
  EXPECT_TRUE(cc.price_scale_menu);
  click(497, 300);
  EXPECT_FALSE(cc.price_scale_menu);
  // Escape closes it without running anything.
  const std::string before = core::json_to_string(app->panels.at(chart).host->panel->settings_to_json());
  open_price_scale_menu(*app, chart, {500, 300});
  frame();
  ImGuiIO& io = ImGui::GetIO();
  io.KeysDown[256] = true;
  frame();
  io.KeysDown[256] = false;
  EXPECT_FALSE(cc.price_scale_menu);
  EXPECT_EQ(core::json_to_string(app->panels.at(chart).host->panel->settings_to_json()), before);
  // The plus menu of a chart without a price under its plus button closes at once.
  run_command(*app, "chart.plus_menu", chart);
  EXPECT_TRUE(cc.plus_menu);
  frame();
  EXPECT_FALSE(cc.plus_menu);
}

// The plus menu names its price as the chart's price axis writes it: ticks times the
// price units of one tick, in the instrument's decimals.
TEST_F(ChartControlsApp, PlusMenuNamesThePriceAsTheAxisWritesIt) {
  start_practice();
  const uint64_t chart = charts().front();
  ChartControls& cc = chart_controls(*app);
  auto* c = sdk::panel_as<sdk::ChartPanel>(*app->panels.at(chart).host->panel);
  ASSERT_TRUE(c);
  struct Case {
    int64_t tick_units;
    uint8_t price_exp;
    double ticks;
    const char* heading;
  };
  const Case cases[] = {
      {25, 2, 40'103, "At 10025.75"},  // a step of 0.25
      {5, 0, 123, "At 615"},           // a step of 5 without decimals
      {1, 2, 640'012, "At 6400.12"},   // one price unit per tick
      {10, 1, 70.4, "At 70.0"},        // the nearest whole tick
      // Whole ticks up to the ends of the 64-bit range are written as they are; past
      // them the count stops at the end; no price at all counts as 0.
      {1, 0, 9.21e18, "At 9210000000000000000"},
      {1, 0, -9'223'372'036'854'775'808.0, "At -9223372036854775808"},
      {1, 0, 1e19, "At 9223372036854775807"},
      {1, 0, -1e19, "At -9223372036854775808"},
      {1, 0, std::nan(""), "At 0"},
  };
  for (const Case& k : cases) {
    core::Instrument& inst = c->state().instrument;
    inst.tick_units = k.tick_units;
    inst.price_exp = k.price_exp;
    c->parts().nav.plus_pending = true;
    c->parts().nav.plus_price = k.ticks;
    run_command(*app, "chart.plus_menu", chart);
    ASSERT_TRUE(cc.plus_menu);
    std::vector<ControlRect> log;
    set_control_log(&log);
    frame();
    set_control_log(nullptr);
    ASSERT_EQ(c->state().instrument.tick_units, k.tick_units) << "the frame kept the instrument";
    std::string heading;
    for (const ControlRect& r : log)
      if (r.label.starts_with("At ")) heading = r.label;
    EXPECT_EQ(heading, k.heading) << k.tick_units << " units per tick";
    cc.plus_menu.reset();
  }
}

TEST_F(ChartControlsApp, ChipsOpenTheirSettingsAndSwitchTheirOverlayOff) {
  start_practice();
  const uint64_t chart = charts().front();
  auto iceberg_on = [&] {
    const auto s = app->panels.at(chart).host->panel->settings_to_json();
    const core::JsonValue* v = core::json_object_get(s, "show_iceberg");
    return v && v->is_bool() && v->b;
  };
  if (!iceberg_on()) {
    apply_ui_action(*app, ui_panel_patch(*core::json_parse(R"({"show_iceberg":true})"), chart));
    frame();
  }
  char name[48];
  std::snprintf(name, sizeof name, "##qx-chips%llu", (unsigned long long)chart);
  const ImGuiWindow* strip = ImGui::FindWindowByName(name);
  ASSERT_TRUE(strip) << "the chart shows its chips";
  // Along the first chip: its label opens the icebergs' settings, its close control turns them off.
  const float y = strip->Pos.y + strip->Size.y / 2;
  bool opened = false;
  for (float x = strip->Pos.x + 4; x < strip->Pos.x + 160 && iceberg_on(); x += 4) {
    click(x, y);
    const auto& p = chart_controls(*app).popover;
    opened = opened || (p && popover_kind_name(p->kind) == "icebergs");
  }
  EXPECT_TRUE(opened);
  EXPECT_FALSE(iceberg_on());
}

// The chips strip folds the indicators by the chart's width in points, whatever the
// screen's pixels per point: a chart over 480 points wide lists each indicator.
TEST_F(ChartControlsApp, IndicatorChipsFoldByTheChartsWidthInPoints) {
  start_practice();
  const uint64_t chart = charts().front();
  apply_ui_action(*app, ui_panel_patch(*core::json_parse(R"({"indicators":[{"name":"rsi","settings":{}},)"
                                                         R"({"name":"ema","settings":{}}]})"),
                                       chart));
  frame();
  const std::array<float, 4> r = app->panels.at(chart).rect;
  ASSERT_GE(r[2] - r[0], 480.0f) << "a chart wide enough to list its indicators";
  ASSERT_LT((r[2] - r[0]) * 0.5f, 480.0f);
  ImGui::GetIO().DisplayFramebufferScale = ImVec2(0.5f, 0.5f);
  frame();
  std::vector<ControlRect> log;
  set_control_log(&log);
  frame();
  set_control_log(nullptr);
  ImGui::GetIO().DisplayFramebufferScale = ImVec2(1, 1);
  bool folded = false, listed = false;
  for (const ControlRect& c : log) {
    folded = folded || c.label == "Indicators (2)";
    listed = listed || c.label.starts_with("hide ");
  }
  EXPECT_FALSE(folded);
  EXPECT_TRUE(listed) << "each indicator has its own chip";
}

// Each chart's chips start clear of that chart's own drawing toolbar: the toolbar the
// pointer opened on one chart is wider than the folded one of the chart drawn after it,
// and the chips of neither chart sit over their own toolbar's buttons.
TEST_F(ChartControlsApp, ChipsKeepClearOfTheirOwnChartsToolbar) {
  start_practice();
  const uint64_t first = charts().front();
  shell::DockPanel second = *shell::layout_find_panel(app->layout, first);
  second.id = shell::layout_next_panel_id(app->layout);
  ASSERT_TRUE(shell::layout_add_panel(app->layout, first, shell::SplitDirection::Horizontal, true, 0.5f, second));
  app->rebuild_all_panels(false);
  app->note_layout_changed();
  ASSERT_TRUE(frames_until([&] {
    const auto it = app->panels.find(second.id);
    return it != app->panels.end() && it->second.shown_frame == app->frame_counter;
  }));
  for (int i = 0; i < 2; ++i) frame();
  // The pointer on the first chart's toolbar handle opens that toolbar only.
  const std::vector<uint64_t> ids = {first, second.id};
  const auto r = app->panels.at(first).rect;
  for (int i = 0; i < 3; ++i) frame_at(r[0] + 4 + 10, r[1] + 42 + 10, false);
  ChartControls& cc = chart_controls(*app);
  std::vector<float> widths;
  for (const uint64_t id : ids) {
    const auto t = cc.toolbars.find(id);
    ASSERT_TRUE(t != cc.toolbars.end() && t->second.seen) << id;
    const float toolbar = (*t->second.seen)[2] - (*t->second.seen)[0];
    widths.push_back(toolbar);
    char name[48];
    std::snprintf(name, sizeof name, "##qx-chips%llu", (unsigned long long)id);
    const ImGuiWindow* strip = ImGui::FindWindowByName(name);
    ASSERT_TRUE(strip && strip->Active) << id;
    EXPECT_FLOAT_EQ(strip->Pos.x, app->panels.at(id).rect[0] + toolbar + 10) << id;
  }
  EXPECT_GT(widths.front(), widths.back()) << "one toolbar open, the other folded";
}

// The drawing toolbar is reached from the keyboard: Tab from the chart's body lands on its
// folded handle (with the focus frame), Enter opens the strip with the focus on its first
// tool, Tab goes on through the tools and Space picks the focused one.
TEST_F(ChartControlsApp, TabFromTheChartsBodyReachesTheDrawingToolbar) {
  start_practice();
  const uint64_t chart = charts().front();
  // One line on the chart, so that remove-all has something to ask about.
  apply_ui_action(*app, ui_panel_command("chart.draw_hline", chart));
  place_line(chart, 6'400'000);
  apply_ui_action(*app, ui_panel_command("chart.draw_cursor", chart));
  keys_by_focus();
  for (int i = 0; i < 3; ++i) kframe({});
  ASSERT_EQ(draw(chart)->set.items.size(), 1u);
  ASSERT_TRUE(toolbar(chart) && toolbar(chart)->tool.empty());
  const uint32_t body = app->panels.at(chart).body_tab_anchor[1];
  ASSERT_NE(body, 0u);
  for (int i = 0; i < 60 && GImGui->NavId != body; ++i) press(GLFW_KEY_TAB);
  ASSERT_EQ(GImGui->NavId, body) << "Tab reaches the chart's body";
  char handle[48], strip[48];
  std::snprintf(handle, sizeof handle, "##qx-draw-handle%llu", (unsigned long long)chart);
  std::snprintf(strip, sizeof strip, "##qx-draw-strip%llu", (unsigned long long)chart);
  const auto in = [&](const char* window) {
    return GImGui->NavWindow && std::string(GImGui->NavWindow->Name) == window && GImGui->NavId != 0 &&
           !GImGui->NavDisableHighlight;
  };
  press(GLFW_KEY_TAB);
  ASSERT_TRUE(in(handle)) << "the folded handle, its frame shown";
  press(GLFW_KEY_ENTER);
  const ImGuiWindow* area = ImGui::FindWindowByName(strip);
  ASSERT_TRUE(area && area->Active) << "Enter opens the strip";
  ASSERT_TRUE(in(strip)) << "the focus goes on to the first tool";
  const auto tool = [&](int i) { return ImHashStr("qx-draw-tool", 0, ImHashData(&i, sizeof i, area->ID)); };
  EXPECT_EQ(GImGui->NavId, tool(0));
  press(GLFW_KEY_TAB);
  ASSERT_EQ(GImGui->NavId, tool(1)) << "the trend line after the cursor";
  press(GLFW_KEY_SPACE);
  EXPECT_EQ(toolbar(chart)->tool, "trend");
  EXPECT_TRUE(in(strip)) << "the focus stays on the tool";
  for (int i = 0; i < 30 && in(strip); ++i) press(GLFW_KEY_TAB);
  EXPECT_FALSE(in(strip)) << "Tab past the last tool goes on";
  press(GLFW_KEY_TAB, GLFW_MOD_SHIFT);
  EXPECT_TRUE(in(strip)) << "Shift+Tab comes back to the last tool";

  // Remove-all from the keyboard: its question's buttons come right after it.
  ASSERT_EQ(GImGui->NavId, tool(19));
  press(GLFW_KEY_ENTER);
  ASSERT_TRUE(toolbar(chart)->remove_all_pending);
  char confirm[48];
  std::snprintf(confirm, sizeof confirm, "##qx-draw-confirm%llu", (unsigned long long)chart);
  press(GLFW_KEY_TAB);
  ASSERT_TRUE(in(confirm)) << "Tab from remove-all reaches its question";
  const ImGuiID keep = ImHashStr("Keep them", 0, GImGui->NavWindow->ID);
  for (int i = 0; i < 4 && GImGui->NavId != keep; ++i) press(GLFW_KEY_TAB);
  ASSERT_EQ(GImGui->NavId, keep);
  press(GLFW_KEY_SPACE);
  EXPECT_FALSE(toolbar(chart)->remove_all_pending) << "Keep them ends the question";
}

// A chart whose body was last drawn in a floating window of its own (its own GUI context,
// its own points) gets no chips and no bar-size strip in the main window: their places
// would be that window's, not the main window's.
TEST_F(ChartControlsApp, StripsStayWithAChartDrawnInAWindowOfItsOwn) {
  start_practice();
  const uint64_t chart = charts().front();
  apply_ui_action(*app, ui_panel_patch(*core::json_parse(R"({"tick_trace":{"on":true}})"), chart));
  // Without a renderer the chart lays out no candle pane: the test gives it one.
  sdk::DrawState* d = draw(chart);
  ASSERT_TRUE(d);
  d->has_pane = true;
  d->view.plot = {0, 0, 400, 300};
  for (int i = 0; i < 3; ++i) frame();
  char chips[48], frames[48];
  std::snprintf(chips, sizeof chips, "##qx-chips%llu", (unsigned long long)chart);
  std::snprintf(frames, sizeof frames, "##qx-tt-frames%llu", (unsigned long long)chart);
  auto drawn = [](const char* name) {
    const ImGuiWindow* w = ImGui::FindWindowByName(name);
    return w && w->Active;
  };
  ASSERT_TRUE(drawn(chips)) << "the chart in the main window shows its chips";
  ASSERT_TRUE(drawn(frames)) << "and its bar sizes";

  // The body drawn as a native floating window draws it: in a context of its own.
  ImGuiContext* main = ImGui::GetCurrentContext();
  ImGuiContext* own = draw_in_own_context("##qx-float-body", [&] { panel_tab_body(*app, chart, {2, 30, 496, 368}); });
  ASSERT_EQ(app->panels.at(chart).shown_frame, app->frame_counter) << "drawn in this frame";

  // The main window's strips of this frame.
  ImGui::NewFrame();
  chart_chips_pass(*app);
  chart_tick_trace_pass(*app);
  ImGui::EndFrame();
  EXPECT_FALSE(drawn(chips));
  EXPECT_FALSE(drawn(frames));
  ImGui::DestroyContext(own);
  ImGui::SetCurrentContext(main);
}

// The chips over a chart are reached from the keyboard: Tab from the chart's body goes on to
// its chips (each with the focus frame), Enter presses the focused one, and Tab past the last
// chip goes on after the body.
TEST_F(ChartControlsApp, TabFromTheChartsBodyReachesItsChipsAndEnterPressesOne) {
  start_practice();
  const uint64_t chart = charts().front();
  apply_ui_action(*app, ui_panel_patch(*core::json_parse(R"({"indicators":[{"name":"ema"}]})"), chart));
  keys_by_focus();
  for (int i = 0; i < 3; ++i) kframe({});
  const uint32_t body = app->panels.at(chart).body_tab_anchor[1];
  ASSERT_NE(body, 0u);
  for (int i = 0; i < 60 && GImGui->NavId != body; ++i) press(GLFW_KEY_TAB);
  ASSERT_EQ(GImGui->NavId, body) << "Tab reaches the chart's body";
  char chips[48];
  std::snprintf(chips, sizeof chips, "##qx-chips%llu", (unsigned long long)chart);
  const auto in_chips = [&] {
    return GImGui->NavWindow && std::string(GImGui->NavWindow->Name).find(chips) == 0 && GImGui->NavId != 0 &&
           !GImGui->NavDisableHighlight;
  };
  for (int i = 0; i < 3 && !in_chips(); ++i) press(GLFW_KEY_TAB);
  EXPECT_TRUE(in_chips()) << "the first chip, its frame shown";
  // The indicator chip's "hide" button, after the chips of the overlays that are on.
  const ImGuiWindow* area = ImGui::FindWindowByName(chips);
  ASSERT_TRUE(area);
  const int index = 1000;
  const ImGuiID hide = ImHashStr("###toggle", 0, ImHashData(&index, sizeof index, area->ID));
  for (int i = 0; i < 12 && GImGui->NavId != hide; ++i) press(GLFW_KEY_TAB);
  ASSERT_TRUE(in_chips());
  ASSERT_EQ(GImGui->NavId, hide);
  press(GLFW_KEY_ENTER);
  const auto settings = app->panels.at(chart).host->panel->settings_to_json();
  EXPECT_EQ(core::json_to_string(*core::json_object_get(settings, "indicators")), R"([{"name":"ema","hidden":true}])");
  EXPECT_TRUE(in_chips() && GImGui->NavId == hide) << "the focus stays on the button, now reading show";
  for (int i = 0; i < 12 && in_chips(); ++i) press(GLFW_KEY_TAB);
  EXPECT_FALSE(in_chips()) << "Tab past the last chip goes on after the body";
  press(GLFW_KEY_TAB, GLFW_MOD_SHIFT);
  EXPECT_TRUE(in_chips()) << "Shift+Tab comes back to the last chip";

  // The bar-length chips come after the overlay and indicator chips; Space presses one.
  apply_ui_action(*app, ui_panel_patch(*core::json_parse(R"({"tick_trace":{"on":true}})"), chart));
  sdk::DrawState* d = draw(chart);
  ASSERT_TRUE(d);
  d->has_pane = true;
  d->view.plot = {0, 0, 400, 300};
  for (int i = 0; i < 3; ++i) kframe({});
  char frames[48];
  std::snprintf(frames, sizeof frames, "##qx-tt-frames%llu", (unsigned long long)chart);
  const ImGuiWindow* lengths = ImGui::FindWindowByName(frames);
  ASSERT_TRUE(lengths && lengths->Active);
  const ImGuiID five = ImHashStr("5m", 0, lengths->ID);
  for (int i = 0; i < 12 && GImGui->NavId != five; ++i) press(GLFW_KEY_TAB);
  ASSERT_EQ(GImGui->NavId, five);
  EXPECT_FALSE(GImGui->NavDisableHighlight) << "the focus frame is shown";
  ASSERT_NE(panel_shown_bars(*app, chart).value_or(shell::BarType{}).value, 300u);
  press(GLFW_KEY_SPACE);
  const auto bars = panel_shown_bars(*app, chart);
  ASSERT_TRUE(bars);
  EXPECT_EQ(bars->kind, shell::BarKind::Time);
  EXPECT_EQ(bars->value, 300u);
}

// The strips read the chart's switches from its state: they agree with the same
// switches read from the settings the chart writes, whichever are on.
TEST_F(ChartControlsApp, StripSwitchesFromTheChartAgreeWithItsWrittenSettings) {
  start_practice();
  const uint64_t chart = charts().front();
  const char* patches[] = {
      R"({"show_iceberg":true,"show_heat":true,"show_prints":true,"show_orderbook":true})",
      R"({"liq":{"on":true},"tick_trace":{"on":true},"events":{"show":false}})",
      R"({"indicators":[{"name":"sma","settings":{"period":20}},{"name":"ema"}]})",
      R"({"chart_type":"footprint"})",
      R"({"chart_type":"tpo","show_iceberg":false,"tick_trace":{"on":false}})",
      R"({"chart_type":"candle","events":{"show":true},"indicators":[]})",
  };
  for (const char* patch : patches) {
    apply_ui_action(*app, ui_panel_patch(*core::json_parse(patch), chart));
    frame();
    sdk::Panel& panel = *app->panels.at(chart).host->panel;
    const auto typed = chart_access(panel);
    ASSERT_TRUE(typed) << patch;
    const core::JsonValue written = panel.settings_to_json();
    const ChartStripSettings& a = typed->strips;
    const ChartStripSettings b = chart_strip_settings(written);
    EXPECT_EQ(a.chart_type, b.chart_type) << patch;
    EXPECT_EQ(a.liq_on, b.liq_on) << patch;
    EXPECT_EQ(a.tick_trace_on, b.tick_trace_on) << patch;
    EXPECT_EQ(a.tick_trace_strip, b.tick_trace_strip) << patch;
    EXPECT_EQ(a.show_iceberg, b.show_iceberg) << patch;
    EXPECT_EQ(a.show_orderbook, b.show_orderbook) << patch;
    EXPECT_EQ(a.show_heat, b.show_heat) << patch;
    EXPECT_EQ(a.show_prints, b.show_prints) << patch;
    EXPECT_EQ(a.events_shown, b.events_shown) << patch;
    ASSERT_TRUE(a.indicators && b.indicators) << patch;
    const auto text = [](const std::vector<core::JsonValue>& list) {
      core::JsonValue v = core::JsonValue::array();
      v.arr = list;
      return core::json_to_string(v);
    };
    EXPECT_EQ(text(*a.indicators), text(*b.indicators)) << patch;
    EXPECT_EQ(tick_trace_strip_wanted(a), tick_trace_strip_wanted(written)) << patch;
    EXPECT_EQ(chart_overlay_chips(a).size(), chart_chips(written).chips.size()) << patch;
  }
}

// A chart being prepared shows its load card, centred in the upper part of its
// body, as wide as the body allows within 160..460 points; a chart with no load
// state shows none, and the card goes in the first frame its state is gone.
// The body's state texts are drawn at their own sizes: a start error at 14 points, the
// wait for the connection at 16, a running error at 13. The size is read off the first
// glyph drawn in the text's colour, against the font's own glyph at that size.
TEST_F(ChartControlsApp, StateTextsOfTheBodyHaveTheirOwnSizes) {
  start_practice();
  const uint64_t chart = charts().front();
  PanelSlot& slot = app->panels.at(chart);
  const std::array<float, 4> body{2, 30, 496, 368};
  // The height of the first glyph quad drawn in `color` below `below_y`.
  const auto first_glyph_height = [&](ImU32 color, float below_y) -> float {
    float h = -1;
    ImGuiContext* own = draw_in_own_context("##qx-state-body", [&] {
      panel_tab_body(*app, chart, body);
      const ImDrawList* dl = ImGui::GetWindowDrawList();
      for (int i = 0; h < 0 && i + 3 < dl->VtxBuffer.Size; ++i) {
        const ImDrawVert& v = dl->VtxBuffer[i];
        if (v.col == color && v.pos.y > below_y) h = dl->VtxBuffer[i + 2].pos.y - v.pos.y;
      }
    });
    ImGui::DestroyContext(own);
    return h;
  };
  const ImFont* font = ImGui::GetIO().Fonts->Fonts[0];
  const auto glyph_at = [&](char c, float points) {
    const ImFontGlyph* g = font->FindGlyph(ImWchar(c));
    return (g->Y1 - g->Y0) * points / font->FontSize;
  };
  const ImU32 error = current_theme_palette().negative;  // the look's error colour

  slot.error = "boom";
  EXPECT_NEAR(first_glyph_height(error, 0), glyph_at('T', 14), 0.01) << "This panel could not start";
  slot.error.reset();

  slot.failure = "boom";
  slot.failures = 4;
  EXPECT_NEAR(first_glyph_height(error, 0), glyph_at('T', 13), 0.01) << "This panel hit an error";
  slot.failure.reset();
  slot.failures = 0;

  // No panel object yet: the body waits for its connection, the text half way down.
  auto kept = std::move(slot.host);
  const std::string waiting = chrome_waiting_panel_text(*app);
  const ImU32 weak = ImGui::GetColorU32(ImGuiCol_TextDisabled);
  EXPECT_NEAR(first_glyph_height(weak, body[1] + body[3] / 4), glyph_at(waiting[0], 16), 0.01) << waiting;
  slot.host = std::move(kept);
}

// The "Loading ..." box stands 4 points above the line of the body's quick button, 48
// points in from the left, the text padded 7 points across and 3 up and down.
TEST(LoadingBox, StandsAboveTheQuickButtonLine) {
  struct Case {
    std::array<float, 4> body;
    float line, w, h;
    std::array<float, 4> want;
  };
  const Case cases[] = {
      {{10, 20, 400, 300}, 292, 80, 15, {58, 267, 152, 288}},
      {{0, 0, 200, 100}, 60, 40, 13, {48, 37, 102, 56}},
  };
  for (const Case& c : cases) EXPECT_EQ(loading_box_rect(c.body, c.line, c.w, c.h), c.want) << c.line;
}

TEST_F(ChartControlsApp, LoadCardShowsOnlyWhileAChartIsPrepared) {
  start_practice();
  uint64_t chart = 0;
  for (uint64_t id : charts())
    if (!chart && app->panels.at(id).shown_frame == app->frame_counter) chart = id;
  ASSERT_NE(chart, 0u) << "a chart on screen";
  const std::string name = "qx-load-card" + std::to_string(chart);
  const auto card = [&]() -> const ImGuiWindow* {
    for (ImGuiWindow* win : ImGui::GetCurrentContext()->Windows)
      if (win->Active && std::string_view(win->Name).find(name) != std::string_view::npos) return win;
    return nullptr;
  };
  frame();
  EXPECT_FALSE(card());
  for (const bool in_progress : {true, false}) {
    SCOPED_TRACE(in_progress);
    chart_controls(*app).load_states[chart] = {"Preparing the chart", "Reading 3 days of trades", in_progress};
    frame();
    const ImGuiWindow* w = card();
    ASSERT_TRUE(w);
    const auto& r = app->panels.at(chart).rect;
    const auto place = load_card_place({r[0], r[1], r[2] - r[0], r[3] - r[1]});
    EXPECT_NEAR(w->Pos.x, place[0], 1);
    EXPECT_NEAR(w->Pos.y, place[1], 1);
    EXPECT_FLOAT_EQ(w->Size.x, place[2]);
    // Its lines fit inside it: the buttons only once the load has stopped.
    EXPECT_LE(w->ContentSize.y + 2 * w->WindowPadding.y, w->Size.y + 1);
    if (!in_progress) EXPECT_GT(w->Size.y, 2 * ImGui::GetFrameHeight());
  }
  chart_controls(*app).load_states.clear();
  frame();
  EXPECT_FALSE(card());
}

// The height the letters of `text` span when the toolkit's font sets them at 14 points.
float letters_span_at_14_points(const std::string& text) {
  ImFont* font = ImGui::GetFont();
  const float scale = 14.0f / (font->FontSize * ImGui::GetIO().FontGlobalScale);
  float top = FLT_MAX, bottom = -FLT_MAX;
  for (char c : text)
    if (c != ' ') {
      const ImFontGlyph* g = font->FindGlyph(ImWchar(c));
      top = std::min(top, g->Y0), bottom = std::max(bottom, g->Y1);
    }
  return (bottom - top) * scale * ImGui::GetIO().FontGlobalScale;
}

// One frame rendered, so that its draw lists can be read; the vertices in colour `c`.
std::vector<ImDrawVert> rendered_vertices(App& app, FakeToolkit& tk, ImU32 c) {
  ImGui::NewFrame();
  ++tk.frames;
  app.before_frame(tk);
  app.update(tk);
  ImGui::Render();
  std::vector<ImDrawVert> out;
  const ImDrawData* d = ImGui::GetDrawData();
  for (int i = 0; i < d->CmdListsCount; ++i)
    for (const ImDrawVert& v : d->CmdLists[i]->VtxBuffer)
      if (v.col == c) out.push_back(v);
  return out;
}

// The palette of a built-in look for one test, the one before it put back after.
struct LookPalette {
  ThemePalette before = current_theme_palette();
  ThemePalette now;
  explicit LookPalette(const char* look) : now(palette_from_theme(*scene::theme_by_name(look))) {
    store_theme_palette(now);
  }
  ~LookPalette() { store_theme_palette(before); }
};

// A panel whose start failed says so in the middle of its body, at 14 points, in the
// look's error colour (on the light "daylight" look its own dark red, which reads on white).
TEST_F(ChartControlsApp, APanelThatCouldNotStartSaysSoAt14Points) {
  start_practice();
  const uint64_t id = charts().front();
  app->panels.at(id).error = "out of memory";
  const LookPalette look("daylight");
  float top = FLT_MAX, bottom = -FLT_MAX;
  const std::vector<ImDrawVert> error = rendered_vertices(*app, tk, look.now.negative);
  for (const ImDrawVert& v : error) top = std::min(top, v.pos.y), bottom = std::max(bottom, v.pos.y);
  const std::string text = "This panel could not start: out of memory";
  size_t letters = 0;
  for (char c : text) letters += c != ' ';
  ASSERT_EQ(error.size(), letters * 4) << "one quad a letter, all in the error colour";
  EXPECT_NEAR(bottom - top, letters_span_at_14_points(text), 0.5f);
}

// While remove-all waits for its answer its icon is drawn in the look's error colour.
TEST_F(ChartControlsApp, AWaitingRemoveAllIsDrawnInTheLooksErrorColour) {
  start_practice();
  const uint64_t chart = charts().front();
  apply_ui_action(*app, ui_panel_command("chart.draw_hline", chart));
  place_line(chart, 6'400'000);
  frame();
  frame();
  ASSERT_EQ(draw(chart)->set.items.size(), 1u);
  const LookPalette look("daylight");
  const size_t before = rendered_vertices(*app, tk, look.now.negative).size();
  apply_ui_action(*app, ui_panel_command("chart.draw_remove_all", chart));
  ASSERT_TRUE(toolbar(chart)->remove_all_pending);
  frame();
  EXPECT_GT(rendered_vertices(*app, tk, look.now.negative).size(), before);
  EXPECT_TRUE(rendered_vertices(*app, tk, IM_COL32(0xE0, 0x5A, 0x5A, 0xFF)).empty());
  EXPECT_TRUE(toolbar(chart)->remove_all_pending);
}

// A load card's words are set at 14 points, whatever the interface's own text size.
TEST_F(ChartControlsApp, ALoadCardSaysItsStageAt14Points) {
  start_practice();
  uint64_t chart = 0;
  for (uint64_t id : charts())
    if (!chart && app->panels.at(id).shown_frame == app->frame_counter) chart = id;
  ASSERT_NE(chart, 0u) << "a chart on screen";
  const std::string text = "Preparing the chart";
  chart_controls(*app).load_states[chart] = {text, "", true};
  frame();
  ImGui::NewFrame();
  ++tk.frames;
  app->before_frame(tk);
  app->update(tk);
  ImGui::Render();
  const std::string name = "qx-load-card" + std::to_string(chart);
  const ImGuiWindow* card = nullptr;
  for (ImGuiWindow* win : ImGui::GetCurrentContext()->Windows)
    if (win->Active && std::string_view(win->Name).find(name) != std::string_view::npos) card = win;
  ASSERT_TRUE(card);
  const ImU32 ink = ImGui::GetColorU32(ImGuiCol_Text);
  float top = FLT_MAX, bottom = -FLT_MAX;
  size_t vertices = 0;
  for (const ImDrawVert& v : card->DrawList->VtxBuffer)
    if (v.col == ink) top = std::min(top, v.pos.y), bottom = std::max(bottom, v.pos.y), ++vertices;
  size_t letters = 0;
  for (char c : text) letters += c != ' ';
  ASSERT_EQ(vertices, letters * 4) << "one quad a letter of the stage";
  EXPECT_NEAR(bottom - top, letters_span_at_14_points(text), 0.5f);
  // The card is as tall as its one line at that size.
  EXPECT_NEAR(card->Size.y, 2 * 10 + ImGui::GetFont()->CalcTextSizeA(14, FLT_MAX, card->Size.x - 24, text.c_str()).y,
              1);
}

TEST_F(ChartControlsApp, Probes) {
  start_practice();
  auto told = [&](std::string_view text) {
    for (const Toast& t : app->toasts)
      if (t.text == text) return true;
    return false;
  };
  // The probe waits 12 frames; a chart that was never laid out has no time axis to find.
  run_command(*app, "check.popover:time_axis");
  for (int i = 0; i < 11; ++i) frame();
  EXPECT_FALSE(told("check.popover:time_axis: nothing there"));
  frame();
  frame();
  EXPECT_TRUE(told("check.popover:time_axis: nothing there"));
  // A preset patches the first chart.
  run_command(*app, "check.popover:tpo");
  const uint64_t chart = charts().front();
  const auto settings = app->panels.at(chart).host->panel->settings_to_json();
  const core::JsonValue* type = core::json_object_get(settings, "chart_type");
  ASSERT_TRUE(type);
  EXPECT_EQ(type->s, "tpo");
  // The liquidations preset switches that chart's layer on and leaves the program-wide
  // setting as it was.
  const auto overlay_before = shell::settings_get_value(app->settings, "overlays.liquidations");
  run_command(*app, "check.popover:liq");
  const shell::DockPanel* first_chart = nullptr;
  for (const shell::DockPanel* p : shell::layout_all_panels(app->layout))
    if (p->kind == "chart") {
      first_chart = p;
      break;
    }
  ASSERT_TRUE(first_chart);
  const core::JsonValue* liq = core::json_object_get(first_chart->settings, "liq");
  ASSERT_TRUE(liq && core::json_object_get(*liq, "on"));
  EXPECT_TRUE(core::json_object_get(*liq, "on")->b);
  const auto overlay_after = shell::settings_get_value(app->settings, "overlays.liquidations");
  EXPECT_EQ(overlay_after ? core::json_to_string(*overlay_after) : "",
            overlay_before ? core::json_to_string(*overlay_before) : "");
  run_command(*app, "check.placing:radar");
  EXPECT_TRUE(told("No widget radar"));
  run_command(*app, "check.placing:dom");
  ASSERT_TRUE(chart_controls(*app).placing_probe);
  EXPECT_EQ(chart_controls(*app).placing_probe->kind, "dom");
  EXPECT_TRUE(chart_controls(*app).placing_probe->point_known);
  run_command(*app, "check.help:tape:Size");
  EXPECT_TRUE(told("check.help:tape:Size: no such header"));
}

// The placing probe takes the DOM's rectangle from the last frame only: a DOM moved into a
// tab that is not shown keeps the rectangle of its last drawing, which is no point to drop on.
TEST_F(ChartControlsApp, APlacingProbeFindsNoPointForADomInATabNotShown) {
  start_practice();
  uint64_t dom = 0, tape = 0;
  for (const shell::DockPanel* p : shell::layout_all_panels(app->layout)) {
    if (p->kind == "dom" && !dom) dom = p->id;
    if (p->kind == "tape" && !tape) tape = p->id;
  }
  ASSERT_TRUE(dom && tape) << "the practice layout has a DOM and a tape";
  run_command(*app, "check.placing:dom");
  ASSERT_TRUE(chart_controls(*app).placing_probe);
  EXPECT_TRUE(chart_controls(*app).placing_probe->point_known) << "the DOM on screen";
  // The tape becomes a tab beside the DOM and is the tab shown.
  auto taken = shell::layout_take_panel(app->layout, tape);
  ASSERT_TRUE(taken);
  ASSERT_TRUE(shell::layout_add_tab(app->layout, dom, std::move(*taken)));
  ASSERT_TRUE(shell::layout_activate_tab(app->layout, tape));
  frame();
  frame();
  ASSERT_NE(app->panels.at(dom).shown_frame, app->frame_counter) << "the DOM is not drawn";
  run_command(*app, "check.placing:dom");
  ASSERT_TRUE(chart_controls(*app).placing_probe);
  EXPECT_EQ(chart_controls(*app).placing_probe->kind, "dom");
  EXPECT_FALSE(chart_controls(*app).placing_probe->point_known);
  EXPECT_EQ(chart_controls(*app).placing_probe->x, 0.0f);
  EXPECT_EQ(chart_controls(*app).placing_probe->y, 0.0f);
}

// The probe names the panel of its kind with the smallest id: when that panel's last call
// faulted it is not scanned (the probe then finds nothing there) instead of the probe moving
// on to another chart of the layout.
TEST_F(ChartControlsApp, AProbeNamesTheSmallestIdAndScansItOnlyWhileItHasNotFaulted) {
  start_practice();
  const std::vector<uint64_t> loaded = charts();
  ASSERT_GE(loaded.size(), 2u) << "the practice layout has a chart and a heat map";
  const uint64_t lowest = *std::min_element(loaded.begin(), loaded.end());
  uint64_t dom = 0;
  for (const auto& [id, slot] : app->panels)
    if (slot.kind == "dom" && !dom) dom = id;
  const struct {
    const char* target;
    uint64_t panel;
    bool faulted;
  } cases[] = {
      {"price_axis", lowest, false}, {"price_axis", lowest, true}, {"dom_cell", dom, false}, {"asset", lowest, true}};
  for (const auto& c : cases) {
    app->panels.at(c.panel).failure.reset();
    if (c.faulted) app->panels.at(c.panel).failure = "panic";
    const auto p = popover_probe_panel(*app, c.target);
    ASSERT_TRUE(p) << c.target;
    EXPECT_EQ(p->id, c.panel) << c.target;
    EXPECT_EQ(p->scan, !c.faulted) << c.target;
    app->panels.at(c.panel).failure.reset();
  }
  for (auto it = app->panels.begin(); it != app->panels.end();)
    it = it->second.kind == "tape" ? app->panels.erase(it) : std::next(it);
  EXPECT_FALSE(popover_probe_panel(*app, "tape")) << "no tape in the layout: nothing to probe";
}

// The inspection commands of the chart's controls: the drawing menu of the first loaded
// chart of the layout (only once it has a drawing), the price-scale menu of the loaded
// chart with the smallest id at a point inside it, and the trades at the first DOM's
// last price.
TEST_F(ChartControlsApp, InspectionCommandsOpenTheChartMenusAndAskForTrades) {
  start_practice();
  ChartControls& cc = chart_controls(*app);
  const std::vector<uint64_t> loaded = charts();
  uint64_t first = 0;
  for (const shell::DockPanel* p : shell::layout_all_panels(app->layout))
    if (std::find(loaded.begin(), loaded.end(), p->id) != loaded.end()) {
      first = p->id;
      break;
    }
  ASSERT_NE(first, 0u);
  run_command(*app, "check.draw_menu");
  EXPECT_FALSE(cc.drawing_menu_for) << "no drawing yet";
  const uint64_t line = sdk::drawstate_add_hline(*draw(first), 1'767'571'200'000'000'000, 6'450'000);
  run_command(*app, "check.draw_menu");
  ASSERT_TRUE(cc.drawing_menu_for);
  EXPECT_EQ(*cc.drawing_menu_for, std::make_pair(first, line));
  frame();
  ASSERT_TRUE(cc.drawing_menu);
  EXPECT_EQ(cc.drawing_menu->drawing, line);

  run_command(*app, "check.scale_menu");
  ASSERT_TRUE(cc.price_scale_menu);
  const uint64_t lowest = *std::min_element(loaded.begin(), loaded.end());
  EXPECT_EQ(cc.price_scale_menu->panel, lowest);
  const std::array<float, 4> r = app->panels.at(lowest).rect;
  EXPECT_GE(cc.price_scale_menu->anchor[0], r[0]);
  EXPECT_LE(cc.price_scale_menu->anchor[0], r[2]);
  EXPECT_GE(cc.price_scale_menu->anchor[1], r[1]);
  EXPECT_LE(cc.price_scale_menu->anchor[1], r[3]);

  // The first DOM asks what traded at its instrument's last price, and nothing without one.
  const sdk::DomPanel* dom = nullptr;
  for (const shell::DockPanel* p : shell::layout_all_panels(app->layout))
    if (p->kind == "dom") {
      dom = dynamic_cast<const sdk::DomPanel*>(app->panels.at(p->id).host->panel.get());
      break;
    }
  ASSERT_TRUE(dom);
  const uint32_t instrument = dom->model().settings.instrument;
  app->trade->last_price.erase(instrument);
  run_command(*app, "check.history");
  for (int i = 0; i < 30; ++i) frame();
  EXPECT_TRUE(app->trade->history.empty());
  app->trade->last_price[instrument] = 6'450'000;
  run_command(*app, "check.history");
  for (auto until = std::chrono::steady_clock::now() + std::chrono::seconds(120);
       app->trade->history.empty() && std::chrono::steady_clock::now() < until;)
    frame();
  ASSERT_FALSE(app->trade->history.empty());
}

// "check.tester_fixture": the chart with the smallest id takes a long/short position
// across the bars it shows once it shows 50 of them; until then the request waits, and
// once placed it is done.
TEST_F(ChartControlsApp, TheTesterFixtureWaitsForFiftyBarsInViewAndPlacesOnePosition) {
  start_practice();
  std::optional<uint64_t> target;
  for (const auto& [id, slot] : app->panels)
    if (!target && slot.kind == "chart" && slot.host && slot.rect[2] - slot.rect[0] > 1) target = id;
  ASSERT_TRUE(target);
  sdk::DrawState* d = draw(*target);
  ASSERT_TRUE(d);
  // Without a renderer the chart lays out no plot: the test gives it one of 1000 x 500
  // points, 10 per bar, over `n` bars one minute apart (the last 100 in view).
  const auto show_bars = [&](int64_t n) {
    d->has_pane = true;
    d->view = {};
    d->view.plot = {0, 0, 1000, 500};
    d->view.view.spacing = 10;
    d->view.view.width = 1000;
    d->view.view.last = n - 1;
    d->view.scale.height = 500;
    d->view.scale.top_value = 1000;
    d->view.scale.density = 1;
    d->bars.clear();
    for (int64_t i = 0; i < n; ++i) d->bars.push_back({i, i * 60'000'000'000, 0, 0, 0, 0});
  };
  // The scripted input is played from the toolkit's raw-input hook, ahead of each frame.
  const auto input_frame = [&] {
    gui::RawInput input;
    app->raw_input_hook(tk, input);
    frame();
  };
  const size_t before = d->set.items.size();
  show_bars(40);
  run_command(*app, "check.tester_fixture");
  for (int i = 0; i < 3; ++i) input_frame();
  EXPECT_EQ(d->set.items.size(), before) << "40 bars in view: the request waits";
  show_bars(300);
  input_frame();
  ASSERT_EQ(d->set.items.size(), before + 1);
  const scene::Drawing& p = d->set.items.back();
  EXPECT_EQ(p.kind, scene::DrawingKind::Position);
  EXPECT_EQ(p.t0, 200 * 60'000'000'000);
  EXPECT_EQ(p.t1, 299 * 60'000'000'000);
  EXPECT_EQ(p.p0, 600);  // 20 % of the plot up from its bottom
  EXPECT_EQ(p.p1, 900);  // 80 %
  for (int i = 0; i < 3; ++i) input_frame();
  EXPECT_EQ(d->set.items.size(), before + 1) << "one request, one position";
}

}  // namespace
}  // namespace qx::app::test
