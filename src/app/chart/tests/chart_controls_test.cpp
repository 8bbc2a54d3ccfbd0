// The chart controls inside a headless App on the practice feed: the drawing
// toolbar's press reaching the chart, a drawing shared by the charts of one
// instrument and kept on disk, the Interval window's choice, and the popover's
// probe, placement and actions.
#include "app/chart/tests/chart_controls_fixture.hpp"

namespace qx::app::test {
namespace {

TEST_F(ChartControlsApp, ToolbarPressSelectsAToolAndAClickDrawsOnTheChart) {
  start_practice();
  const uint64_t chart = charts().front();
  const auto rect = app->panels.at(chart).rect;
  // The toolbar is folded to its handle: hovering it opens the strip, then the
  // second button (the trend line) is pressed.
  const float handle_x = rect[0] + 4 + 10, handle_y = rect[1] + 42 + 10;
  frame_at(handle_x, handle_y, false);
  frame_at(handle_x, handle_y, false);
  EXPECT_GT(chart_controls(*app).toolbar_width, 40.0f) << "the strip is open";
  const float size = 40;
  const float hline_x = rect[0] + 4 + 4 + size / 2, hline_y = rect[1] + 42 + 4 + 2 * size + size / 2;
  click(hline_x, hline_y);
  ASSERT_TRUE(toolbar(chart));
  EXPECT_EQ(toolbar(chart)->tool, "hline");
  // The same button again ends drawing.
  click(hline_x, hline_y);
  EXPECT_EQ(toolbar(chart)->tool, "");
  click(hline_x, hline_y);
  EXPECT_EQ(toolbar(chart)->tool, "hline");

  // The line placed with that tool is in the chart's drawings and can be undone.
  place_line(chart, 6'500'000);
  frame();
  ASSERT_EQ(draw(chart)->set.items.size(), 1u);
  EXPECT_EQ(draw(chart)->set.items[0].kind, scene::DrawingKind::HLine);
  EXPECT_TRUE(toolbar(chart)->undo_available);
}

TEST_F(ChartControlsApp, DrawingsFollowTheInstrumentAndARemovalStaysAcrossARestart) {
  start_practice();
  auto [a, b] = same_instrument_pair();
  const uint64_t chart = a ? a : charts().front();
  apply_ui_action(*app, ui_panel_command("chart.draw_hline", chart));
  place_line(chart, 6'400'000);
  frame();
  frame();
  ASSERT_EQ(draw(chart)->set.items.size(), 1u);
  if (b) EXPECT_EQ(draw(b)->set.items.size(), 1u) << "the other chart of the instrument shows it";
  ASSERT_TRUE(shell::file_writer_drain(10'000));
  const fs::path drawings = dir / "drawings";
  size_t files = 0;
  for (const auto& e : fs::directory_iterator(drawings)) files += e.path().extension() == ".json";
  EXPECT_EQ(files, 1u);

  // Remove all (asked, then confirmed): the file goes, and a restart brings nothing back.
  apply_ui_action(*app, ui_panel_command("chart.draw_remove_all", chart));
  EXPECT_TRUE(toolbar(chart)->remove_all_pending);
  apply_ui_action(*app, ui_panel_command("chart.draw_remove_all", chart));
  frame();
  frame();
  EXPECT_TRUE(draw(chart)->set.items.empty());
  if (b) EXPECT_TRUE(draw(b)->set.items.empty());
  app->on_exit();
  ASSERT_TRUE(shell::file_writer_drain(10'000));
  for (const auto& e : fs::directory_iterator(drawings)) EXPECT_NE(e.path().extension(), ".json") << e.path();
  app.reset();
  start_practice();
  for (uint64_t id : charts()) EXPECT_TRUE(draw(id)->set.items.empty());
}

TEST_F(ChartControlsApp, IntervalWindowSetsTheBarTypeAndSaysSo) {
  start_practice();
  const uint64_t chart = charts().front();
  open_interval_window(*app, chart, "15s");
  frame();
  ASSERT_TRUE(chart_controls(*app).interval);
  ImGuiIO& io = ImGui::GetIO();
  io.KeysDown[257] = true;
  frame();
  io.KeysDown[257] = false;
  frame();
  EXPECT_FALSE(chart_controls(*app).interval) << "a valid interval closes the window";
  auto bars = shell::layout_panel_bars(app->layout, chart);
  ASSERT_TRUE(bars);
  EXPECT_EQ(*bars, (shell::BarType{shell::BarKind::Second, 15, 0}));
  bool told = false;
  for (const Toast& t : app->toasts) told = told || t.text == "Interval: 15 seconds";
  EXPECT_TRUE(told);

  // A refused text keeps the window open with the reader's message; Escape closes it.
  open_interval_window(*app, chart, "5x");
  frame();
  io.KeysDown[257] = true;
  frame();
  io.KeysDown[257] = false;
  frame();
  ASSERT_TRUE(chart_controls(*app).interval);
  EXPECT_TRUE(chart_controls(*app).interval->editor.error);
  io.KeysDown[256] = true;
  frame();
  io.KeysDown[256] = false;
  EXPECT_FALSE(chart_controls(*app).interval);
  EXPECT_EQ(*shell::layout_panel_bars(app->layout, chart), (shell::BarType{shell::BarKind::Second, 15, 0}));
}

// The Interval window: titled "Interval" with its close box, 400 points wide as it opens,
// its editor 380 points wide inside it.
TEST_F(ChartControlsApp, TheIntervalWindowIsTitledAndOpens400PointsWide) {
  start_practice();
  const uint64_t chart = charts().front();
  open_interval_window(*app, chart, "15s");
  frame();
  frame();
  ASSERT_TRUE(chart_controls(*app).interval);
  const ImGuiWindow* w = ImGui::FindWindowByName("Interval");
  ASSERT_TRUE(w) << "a window titled Interval";
  EXPECT_TRUE(w->Active);
  EXPECT_FALSE(w->Flags & ImGuiWindowFlags_NoTitleBar);
  EXPECT_TRUE(w->HasCloseButton);
  EXPECT_FLOAT_EQ(w->Size.x, 400);
}

// The Interval window's reader message and its refusal are in the theme's warning and alert
// colours, readable on a light theme: on Daylight every glyph drawn in a colour other than
// the text and the dimmed text reads at 4.5 : 1 or more on the window's background.
TEST_F(ChartControlsApp, TheIntervalMessagesReadOnALightTheme) {
  start_practice();
  run_command(*app, "theme.set.daylight");
  frame();
  frame();
  const uint64_t chart = charts().front();
  open_interval_window(*app, chart, "5x");
  frame();
  ImGuiIO& io = ImGui::GetIO();
  io.KeysDown[257] = true;  // Enter: the same message becomes the refusal below the field
  frame();
  io.KeysDown[257] = false;
  frame();
  ASSERT_TRUE(chart_controls(*app).interval);
  ASSERT_TRUE(chart_controls(*app).interval->editor.error);
  const ImGuiWindow* w = ImGui::FindWindowByName("Interval");
  ASSERT_TRUE(w);
  EXPECT_FLOAT_EQ(w->Size.x, 400);
  const ImU32 background = ImGui::GetColorU32(ImGuiCol_WindowBg) | IM_COL32_A_MASK;
  const ImU32 text = ImGui::GetColorU32(ImGuiCol_Text), weak = ImGui::GetColorU32(ImGuiCol_TextDisabled);
  const std::vector<ImU32> message = test::glyph_colours(*w, {text, weak});
  ASSERT_FALSE(message.empty()) << "the message lines are drawn in colours of their own";
  for (const ImU32 c : message)
    EXPECT_GE(test::wcag_contrast(c, background), 4.5) << std::hex << c << " on " << background;
}

// The quick button says what it does by its text alone: resting the pointer on it shows
// no hover text.
TEST_F(ChartControlsApp, TheQuickButtonShowsNoHoverText) {
  start_practice();
  const uint64_t chart = charts().front();
  const auto& slot = app->panels.at(chart);
  const auto now = quick_button_rect(
      *app, chart, {slot.rect[0], slot.rect[1], slot.rect[2] - slot.rect[0], slot.rect[3] - slot.rect[1]});
  ASSERT_GT(now[2], 0);
  for (int i = 0; i < 4; ++i) frame_at(now[0] + now[2] / 2, now[1] + now[3] / 2, false);
  for (const ImGuiWindow* w : ImGui::GetCurrentContext()->Windows)
    EXPECT_FALSE(w->Active && (w->Flags & ImGuiWindowFlags_Tooltip)) << w->Name;
}

// Each opening of a panel's popover is a new window, even for the same target: the
// scroll and size of the last one are not kept.
TEST_F(ChartControlsApp, EveryOpeningOfAPopoverIsANewWindow) {
  start_practice();
  const uint64_t chart = charts().front();
  const auto rect = app->panels.at(chart).rect;
  const auto shown = [] {
    const ImGuiWindow* w = nullptr;
    for (ImGuiWindow* win : ImGui::GetCurrentContext()->Windows)
      if (std::string_view(win->Name).starts_with("##qx-popover") && win->Active) w = win;
    return w;
  };
  request_chart_popover(*app, {1, chart, rect[2] - 30, rect[1] + 120, 0, {}});
  frame();
  frame();
  const ImGuiWindow* first = shown();
  ASSERT_TRUE(first);
  const std::string first_name = first->Name;
  ImGuiIO& io = ImGui::GetIO();
  io.KeysDown[256] = true;  // Escape closes it
  frame();
  io.KeysDown[256] = false;
  frame();
  ASSERT_FALSE(chart_controls(*app).popover);
  request_chart_popover(*app, {1, chart, rect[2] - 30, rect[1] + 120, 0, {}});
  frame();
  const ImGuiWindow* second = shown();
  ASSERT_TRUE(second);
  EXPECT_NE(std::string(second->Name), first_name);
  EXPECT_FALSE(first->Active) << "the closed one is not drawn again";
}

TEST_F(ChartControlsApp, PopoverOpensOnRequestAndItsRowsActOnTheChart) {
  start_practice();
  const uint64_t chart = charts().front();
  const auto rect = app->panels.at(chart).rect;
  request_chart_popover(*app, {1, chart, rect[2] - 30, rect[1] + 120, 0, {}});
  frame();
  ASSERT_TRUE(chart_controls(*app).popover);
  const OpenPopover p = *chart_controls(*app).popover;
  EXPECT_EQ(popover_kind_name(p.kind), "chart");
  // Placed next to the click, inside the window.
  const ImGuiWindow* w = nullptr;
  for (ImGuiWindow* win : ImGui::GetCurrentContext()->Windows)
    if (std::string_view(win->Name).starts_with("##qx-popover") && win->Active) w = win;
  ASSERT_TRUE(w);
  EXPECT_LE(w->Pos.x + w->Size.x, 1280.0f);
  EXPECT_GE(w->Pos.y, rect[1] + 120 + 6 - 1);
  // A click above the bottom of the top bar opens the popover below the bar.
  const float bar = chart_controls(*app).content_top;
  ASSERT_GT(bar, 0.0f) << "the top area told where it ends";
  request_chart_popover(*app, {1, chart, rect[2] - 30, bar / 2, 0, {}});
  frame();
  ASSERT_TRUE(chart_controls(*app).popover);
  const ImGuiWindow* under_bar = nullptr;
  for (ImGuiWindow* win : ImGui::GetCurrentContext()->Windows)
    if (std::string_view(win->Name).starts_with("##qx-popover") && win->Active) under_bar = win;
  ASSERT_TRUE(under_bar);
  EXPECT_GE(under_bar->Pos.y, bar);
  request_chart_popover(*app, {1, chart, rect[2] - 30, rect[1] + 120, 0, {}});
  frame();

  // A row of the chart's popover changes its chart type ("Show as" and its list); the popover
  // stays open.
  frame();  // a window that sizes itself to its rows shows them from its second frame
  const std::string before = core::json_to_string(app->panels.at(chart).host->panel->settings_to_json());
  std::vector<RowItem> log;
  auto press = [&](std::string_view text) {
    for (int i = 0; i < 2; ++i) {  // a list shows its entries where they stay from its second frame
      log.clear();
      set_row_item_log(&log);
      frame();
      set_row_item_log(nullptr);
    }
    for (const RowItem& r : log)
      if (r.text == text) {
        click((r.x0 + r.x1) / 2, (r.y0 + r.y1) / 2);
        return true;
      }
    return false;
  };
  ASSERT_TRUE(press("show-as:Candles"));
  ASSERT_TRUE(chart_controls(*app).popover) << "a press inside keeps it open";
  ASSERT_TRUE(press("chart-type:Footprint"));
  frame();
  ASSERT_TRUE(chart_controls(*app).popover) << "a press inside keeps it open";
  const bool changed = core::json_to_string(app->panels.at(chart).host->panel->settings_to_json()) != before;
  EXPECT_TRUE(changed) << "a row changed the chart's type";
  const auto settings = app->panels.at(chart).host->panel->settings_to_json();
  const core::JsonValue* type = core::json_object_get(settings, "chart_type");
  ASSERT_TRUE(type);
  EXPECT_NE(type->s, "candle");
  // A press outside closes it, and so does Escape.
  click(20, 780);
  EXPECT_FALSE(chart_controls(*app).popover);
  request_chart_popover(*app, {11, chart, rect[2] - 30, rect[1] + 120, 0, {}});
  frame();
  ASSERT_TRUE(chart_controls(*app).popover);
  ImGuiIO& io = ImGui::GetIO();
  io.KeysDown[256] = true;
  frame();
  io.KeysDown[256] = false;
  EXPECT_FALSE(chart_controls(*app).popover);
  // A drawing never opens a popover.
  request_chart_popover(*app, {kPopoverDrawing, chart, rect[0] + 100, rect[1] + 100, 0, {}});
  frame();
  EXPECT_FALSE(chart_controls(*app).popover);
}

// The line about the heat's size cut comes from the chart itself, through its tab, to the
// "Show orders" card: shown while the chart shows heat, changed when the cut changes, gone
// when the heat is switched off.
TEST_F(ChartControlsApp, TheShowOrdersCardSaysWhatTheHeatCutShows) {
  start_practice();
  const uint64_t chart = charts().front();
  const auto rect = app->panels.at(chart).rect;
  // The texts of the card's rows once the popover has settled.
  auto card_texts = [&] {
    request_chart_popover(*app, {uint8_t(PopoverSection::HeatMap), chart, rect[2] - 30, rect[1] + 120, 0, {}});
    std::vector<RowItem> log;
    for (int i = 0; i < 3; ++i) {  // a window that sizes itself to its rows shows them from its second frame
      log.clear();
      set_row_item_log(&log);
      frame();
      set_row_item_log(nullptr);
    }
    EXPECT_TRUE(chart_controls(*app).popover);
    std::vector<std::string> texts;
    for (const RowItem& r : log) texts.push_back(r.text);
    return texts;
  };
  auto has = [](const std::vector<std::string>& texts, std::string_view start) {
    return std::any_of(texts.begin(), texts.end(), [&](const std::string& t) { return t.starts_with(start); });
  };
  apply_ui_action(*app, ui_panel_patch(*core::json_parse(R"({"show_heat":true,"heat":{"size_cut":0}})"), chart));
  frame();
  EXPECT_TRUE(has(card_texts(), "showing all orders"));

  apply_ui_action(*app, ui_panel_patch(*core::json_parse(R"({"heat":{"size_cut":0.5}})"), chart));
  frame();
  std::vector<std::string> texts = card_texts();
  EXPECT_FALSE(has(texts, "showing all orders"));
  EXPECT_TRUE(has(texts, "no orders on screen to measure yet") || has(texts, "showing orders "))
      << "a cut is in force: the line says how far it goes";
  EXPECT_EQ(chart_controls(*app).heat_legends.at(chart), *chart_heat_legend(*app->panels.at(chart).host->panel));

  apply_ui_action(*app, ui_panel_patch(*core::json_parse(R"({"show_heat":false})"), chart));
  frame();
  EXPECT_FALSE(chart_controls(*app).heat_legends.count(chart)) << "switched off, the line goes";
}

// What the cards read is kept per panel: a change the App never saw (made on the panel
// object itself) stays unseen, and each way the panel's settings change through the App
// shows at the next read: a queued patch, a patch handed to the panel's host, a user's
// action on the panel, a change of the application settings the cards show.
TEST_F(ChartControlsApp, CardSettingsAreKeptUntilThePanelsSettingsChange) {
  start_practice();
  const uint64_t chart = charts().front();
  sdk::Panel& panel = *app->panels.at(chart).host->panel;
  auto text_of = [&](const char* member, const char* inner = nullptr) {
    const core::JsonValue* v = core::json_object_get(panel_card_settings(*app, chart), member);
    if (v && inner) v = core::json_object_get(*v, inner);
    return v && v->is_string() ? v->s : std::string("(none)");
  };
  auto set_quietly = [&](std::string_view type) {
    core::JsonValue patch = core::JsonValue::object();
    core::json_object_insert(patch, "chart_type", core::JsonValue::string(std::string(type)));
    ASSERT_FALSE(panel.apply_settings_json(patch));
  };
  auto type_patch = [](std::string_view type) {
    core::JsonValue patch = core::JsonValue::object();
    core::json_object_insert(patch, "chart_type", core::JsonValue::string(std::string(type)));
    return patch;
  };
  const core::JsonValue* first = &panel_card_settings(*app, chart);
  EXPECT_EQ(text_of("chart_type"), "candle");
  EXPECT_EQ(&panel_card_settings(*app, chart), first) << "one object, read again";

  set_quietly("tpo");
  EXPECT_EQ(text_of("chart_type"), "candle") << "kept while nothing told the App";

  struct Case {
    const char* how;
    std::function<void()> change;
    const char* type;  // what the read shows after
  };
  const std::vector<Case> cases = {
      {"a queued patch",
       [&] {
         app->ui_actions.push_back(ui_panel_patch(type_patch("footprint"), chart));
         drain_ui_actions(*app);
       },
       "footprint"},
      {"a patch handed to the host",
       [&] { ASSERT_TRUE(sdk::panel_host_sync(*app->panels.at(chart).host, type_patch("resting_orders"))); },
       "resting_orders"},
      {"a user's action on the panel",
       [&] {
         set_quietly("tpo");
         sdk::PanelEvent e;
         e.kind = sdk::PanelEventKind::Leave;
         ASSERT_TRUE(send_panel_message(*app, chart, e));
       },
       "tpo"},
  };
  for (const Case& c : cases) {
    c.change();
    EXPECT_EQ(text_of("chart_type"), c.type) << c.how;
    set_quietly("candle");
    EXPECT_EQ(text_of("chart_type"), c.type) << c.how << ", then kept again";
  }
  // The application settings the cards show come in at once.
  EXPECT_EQ(text_of("@app", "number_detail"), "short");
  ASSERT_TRUE(
      shell::shell_settings_set_text(app->settings, "appearance.number_detail", core::JsonValue::string("full")));
  EXPECT_EQ(text_of("@app", "number_detail"), "full");
  EXPECT_EQ(text_of("chart_type"), "candle") << "the panel is read again with them";
}

// A secondary click on a chart's profile column opens that column's cards: the chart's hit
// (a profile column and its index) goes from the panel body's click to the popover. The
// chart answers through a stand-in (without a renderer the chart lays out no columns).
TEST_F(ChartControlsApp, SecondaryClickOnAProfileColumnOpensItsCards) {
  start_practice();
  const uint64_t chart = charts().front();
  PanelSlot& slot = app->panels.at(chart);
  auto stand_in = std::make_unique<RecordingPanel>();
  stand_in->hit = [](float, float) { return sdk::PanelHit{4, 1, 0}; };  // the chart's profile-column zone
  slot.host->panel = std::move(stand_in);
  frame();
  const auto rect = app->panels.at(chart).rect;
  const float x = rect[0] + 60, y = rect[1] + 80;
  ImGuiIO& io = ImGui::GetIO();
  io.MousePos = ImVec2(x, y);
  frame();
  io.MouseDown[1] = true;
  frame();
  io.MouseDown[1] = false;
  frame();
  ASSERT_TRUE(chart_controls(*app).popover) << "the click opened a popover";
  const OpenPopover p = *chart_controls(*app).popover;
  EXPECT_EQ(p.panel, chart);
  EXPECT_EQ(p.kind, 0u) << popover_kind_name(p.kind);
  EXPECT_EQ(p.index, 1u) << "the column under the click";
  std::vector<RowItem> log;
  for (int i = 0; i < 2; ++i) {
    log.clear();
    set_row_item_log(&log);
    frame();
    set_row_item_log(nullptr);
  }
  auto shown = [&](std::string_view text) {
    return std::any_of(log.begin(), log.end(), [&](const RowItem& r) { return r.text == text; });
  };
  EXPECT_TRUE(shown("Buying and selling by price"));
  EXPECT_TRUE(shown("This column"));
}

TEST_F(ChartControlsApp, DrawingMenuOpensForADrawingAndWritesOnlyWhatChanged) {
  start_practice();
  const uint64_t chart = charts().front();
  sdk::DrawState& d = *draw(chart);
  // Opened for the drawing before the pointer was ever over the window: at (430, 180).
  const uint64_t id = line_with_its_menu(chart);
  ASSERT_TRUE(chart_controls(*app).drawing_menu);
  EXPECT_EQ(chart_controls(*app).drawing_menu->x, 430);
  EXPECT_EQ(chart_controls(*app).drawing_menu->y, 180);
  // Open and idle: nothing is written.
  frame();
  frame();
  EXPECT_FALSE(d.dirty);
  // A width pressed in the card is written into the drawing; the card stays open.
  std::vector<ControlRect> log;
  set_control_log(&log);
  frame();
  set_control_log(nullptr);
  const auto w4 = std::find_if(log.begin(), log.end(), [](const auto& r) { return r.label == "Width 4"; });
  ASSERT_NE(w4, log.end());
  click((w4->x0 + w4->x1) / 2, (w4->y0 + w4->y1) / 2);
  ASSERT_TRUE(chart_controls(*app).drawing_menu);
  EXPECT_EQ(d.set.items.back().style.width, 4);
  EXPECT_TRUE(d.dirty);
  // Escape closes it and deletes nothing.
  ImGuiIO& io = ImGui::GetIO();
  io.KeysDown[256] = true;
  frame();
  io.KeysDown[256] = false;
  EXPECT_FALSE(chart_controls(*app).drawing_menu);
  EXPECT_EQ(d.set.items.size(), 1u);
  // A drawing removed elsewhere closes its menu.
  chart_controls(*app).drawing_menu_for = {{chart, id}};
  frame();
  ASSERT_TRUE(chart_controls(*app).drawing_menu);
  d.set.items.clear();
  frame();
  EXPECT_FALSE(chart_controls(*app).drawing_menu);
}

// On a retracement with no stored levels the card's chip 0.661 makes the drawing store
// all eight values and "Default" stores none again; on a horizontal line "Create an alert
// on this line..." opens the alert editor following that line and closes the card.
TEST_F(ChartControlsApp, TheDrawingCardWritesLevelsAndMakesAnAlertOnTheLine) {
  start_practice();
  const uint64_t chart = charts().front();
  sdk::DrawState& d = *draw(chart);
  const scene::Drawing fib = add_fib(d, 900);
  frame();
  chart_controls(*app).drawing_menu_for = {{chart, fib.id}};
  frame();
  ASSERT_TRUE(chart_controls(*app).drawing_menu);
  EXPECT_FALSE(d.dirty) << "opening writes nothing";
  ASSERT_TRUE(press_in_menu("level 0.661"));
  const scene::Drawing& stored = d.set.items.back();
  EXPECT_EQ(stored.levels, (std::vector<double>{0, 0.236, 0.382, 0.5, 0.618, 0.661, 0.786, 1}));
  EXPECT_TRUE(d.dirty);
  EXPECT_FALSE(press_in_menu("Create an alert on this line...")) << "a retracement offers no alert";
  ASSERT_TRUE(press_in_menu("Default"));
  EXPECT_TRUE(d.set.items.back().levels.empty()) << "the kind's defaults are stored as none";
  ASSERT_TRUE(chart_controls(*app).drawing_menu);

  const uint64_t line = sdk::drawstate_add_hline(d, fib.t0, 6'450'000);
  chart_controls(*app).drawing_menu_for = {{chart, line}};
  frame();
  ASSERT_TRUE(press_in_menu("Create an alert on this line..."));
  EXPECT_FALSE(chart_controls(*app).drawing_menu) << "the card closes";
  const auto& editor = app->feature_windows->alert_windows.editor;
  ASSERT_TRUE(editor);
  ASSERT_TRUE(editor->line);
  EXPECT_EQ(editor->line->drawing, line);
  EXPECT_TRUE(editor->line->horizontal);
  EXPECT_EQ(editor->line_text, "Horizontal line");
}

// Applying a named style changes the style only: levels typed but not yet set stay in the box.
TEST_F(ChartControlsApp, ApplyingANamedStyleKeepsTheTypedLevels) {
  start_practice();
  const uint64_t chart = charts().front();
  sdk::DrawState& d = *draw(chart);
  const uint64_t fib = add_fib(d, 901).id;
  scene::DrawingStyle thick;
  thick.width = 5;
  thick.dash = 2;
  d.named_styles.push_back({"Thick", thick});
  frame();
  ChartControls& cc = chart_controls(*app);
  cc.drawing_menu_for = {{chart, fib}};
  frame();
  ASSERT_TRUE(cc.drawing_menu);
  cc.drawing_menu->levels = "0, 0.5, 0.75";
  ASSERT_TRUE(press_in_menu("Apply: Thick"));
  ASSERT_TRUE(cc.drawing_menu) << "opening a style leaves the menu open";
  EXPECT_EQ(d.set.items.back().style, thick);
  EXPECT_TRUE(d.set.items.back().levels.empty()) << "the typed levels were never set";
  EXPECT_EQ(cc.drawing_menu->levels, "0, 0.5, 0.75");
  frame();
  ASSERT_TRUE(cc.drawing_menu);
  EXPECT_EQ(cc.drawing_menu->levels, "0, 0.5, 0.75");
}

// A press outside the drawing menu closes it, but not one inside the colour picker the menu
// itself opened, even where the picker reaches past the menu's own rectangle.
TEST_F(ChartControlsApp, TheDrawingMenuStaysOpenForItsColourPickerAndClosesOnAPressOutside) {
  start_practice();
  const uint64_t chart = charts().front();
  sdk::DrawState& d = *draw(chart);
  ChartControls& cc = chart_controls(*app);
  line_with_its_menu(chart);
  ASSERT_TRUE(press_in_menu("Color picker"));
  frame();
  ImGuiContext& g = *ImGui::GetCurrentContext();
  ASSERT_FALSE(g.OpenPopupStack.empty()) << "the swatch opens its picker";
  ImGuiWindow* menu = ImGui::FindWindowByName("qx-draw-menu");
  ImGuiWindow* picker = g.OpenPopupStack.back().Window;
  ASSERT_TRUE(menu && picker);
  const ImRect m = menu->Rect(), p = picker->Rect();
  // A point of the picker's area that lies outside the menu's rectangle.
  std::optional<ImVec2> beyond;
  for (float y = p.Min.y + 4; y < p.Max.y - 4 && !beyond; y += 4)
    for (float x = p.Min.x + 4; x < p.Max.x - 4 && !beyond; x += 4)
      if (!m.Contains(ImVec2(x, y))) beyond = ImVec2(x, y);
  ASSERT_TRUE(beyond) << "the picker reaches past the menu";
  click(beyond->x, beyond->y);
  EXPECT_TRUE(cc.drawing_menu) << "a press in the menu's own picker keeps the menu";
  // Far from both: the menu closes and the line stays.
  const ImVec2 far(m.Max.x > 900 ? 10.0f : ImGui::GetIO().DisplaySize.x - 10, ImGui::GetIO().DisplaySize.y - 10);
  ASSERT_FALSE(m.Contains(far) || p.Contains(far));
  click(far.x, far.y);
  click(far.x, far.y);
  EXPECT_FALSE(cc.drawing_menu);
  EXPECT_EQ(d.set.items.size(), 1u);
}

}  // namespace
}  // namespace qx::app::test
