// Runs in the tester without a window: starts and their refusals, visual runs and their
// chart, paper starts of the tester's strategy, the properties and saved-runs windows,
// and the transport of a run.
#include "app/tester/tests/tester_windows_fixture.hpp"

namespace qx::app::test {
namespace {

// A start asked for while the selected strategy compiles is refused with that reason,
// as status and toast; the frame benchmark's start waits for the compile instead.
TEST_F(TesterRunApp, AStartWhileTheStrategyCompilesIsRefused) {
  TesterState& t = w().tester;
  std::string name;
  const auto compiling = [&] {
    for (StrategyEntry& e : w().strategies.entries)
      if (e.path == path) {
        e.status.state = StrategyFileState::Pending;
        name = e.display_name;
      }
  };
  compiling();
  ASSERT_FALSE(name.empty());
  run_command(*app, "tester.start");
  ASSERT_TRUE(frames_until([&] {
    compiling();  // held whatever the folder's watcher hands over meanwhile
    return !t.start_when_ready;
  }));
  EXPECT_EQ(t.status_text, name + " is still compiling");
  EXPECT_TRUE(toast_says(t.status_text));
  EXPECT_FALSE(t.start_instant);
  EXPECT_FALSE(t.start_reply);

  w().bench.emplace();
  t.start_when_ready = true;
  for (int i = 0; i < 3; ++i) {
    compiling();
    frame();
  }
  EXPECT_TRUE(t.start_when_ready) << "the benchmark's start waits for its file";
  w().bench.reset();
  t.start_when_ready = false;
}

// A start the tester refuses says why in its status and as a toast, also when
// it came from a key or the palette; one the card holds back opens the
// new-run window on the Card tab, where the missing parts are filled in.
TEST_F(TesterRunApp, ARefusedStartSaysWhyAndACardThatHoldsItBackIsShown) {
  TesterState& t = w().tester;
  t.setup.to_text = "soon";
  run_command(*app, "tester.start");
  ASSERT_TRUE(frames_until([&] { return !t.start_when_ready; }));
  EXPECT_EQ(t.status_text, R"("soon" is not a date (YYYY-MM-DD [HH:MM]))");
  EXPECT_TRUE(toast_says(t.status_text));
  EXPECT_FALSE(t.start_reply);

  t.setup.to_text = "2025-04-22";
  t.card_form.owner_signed = false;
  w().new_run_open = false;
  w().new_run_tab = 1;
  run_command(*app, "tester.start");
  ASSERT_TRUE(frames_until([&] { return !t.start_when_ready; }));
  EXPECT_EQ(t.status_text, "No test runs without a signed card. Still missing: owner sign-off (Card tab)");
  EXPECT_TRUE(w().new_run_open);
  EXPECT_EQ(w().new_run_tab, 0);
  EXPECT_FALSE(t.start_reply);
  EXPECT_FALSE(t.visual_run);
}

// The run's ladder prices the run's own instrument table: its price never stands in for
// the data connection's instrument of the same number, which the alerts, the simulated
// broker and the live ladders' rows read.
TEST_F(TesterRunApp, TheRunsLadderLeavesTheConnectionsPricesAlone) {
  TesterState& t = w().tester;
  run_command(*app, "tester.start");
  ASSERT_TRUE(frames_until([&] { return t.visual_run || (!t.start_when_ready && !t.start_reply); }));
  ASSERT_TRUE(t.visual_run) << t.status_text;
  ASSERT_TRUE(app->connection && app->connection->live && app->connection->live->api) << "a practice connection";
  PanelSlot& slot = app->panels.at(TESTER_DOM_PANEL_ID);
  ASSERT_TRUE(slot.host && slot.host->panel);
  auto* dom = dynamic_cast<sdk::DomPanel*>(slot.host->panel.get());
  ASSERT_TRUE(dom);
  ASSERT_EQ(dom->model().settings.instrument, 1u) << "the run's instrument";
  // The recorded day's last trade, as the run's ladder holds it once it has drawn a frame.
  constexpr int64_t kRunPrice = 123'456'789;
  dom->model().last_price = kRunPrice;
  frame();
  frame();
  const auto& prices = app->trade->last_price;
  const auto it = prices.find(1);
  EXPECT_TRUE(it == prices.end() || it->second != kRunPrice) << "the run's price reached instrument 1";
}

// A layout opened while a visual run is on screen empties the panel map: the run's chart
// and DOM are made again over the run's engine in the next step, not left "Starting...".
TEST_F(TesterRunApp, ALayoutOpenedDuringAVisualRunKeepsItsChartAndDom) {
  TesterState& t = w().tester;
  run_command(*app, "tester.start");
  ASSERT_TRUE(frames_until([&] { return t.visual_run || (!t.start_when_ready && !t.start_reply); }));
  ASSERT_TRUE(t.visual_run) << t.status_text;
  ASSERT_TRUE(app->panels.count(TESTER_CHART_PANEL_ID) && app->panels.count(TESTER_DOM_PANEL_ID));
  app->apply_workspace_layout(app->layout);
  ASSERT_TRUE(frames_until([&] {
    return app->panels.count(TESTER_CHART_PANEL_ID) && app->panels.count(TESTER_DOM_PANEL_ID);
  })) << "the run's panels were not made again";
  for (auto [id, kind] : {std::pair{TESTER_CHART_PANEL_ID, "chart"}, std::pair{TESTER_DOM_PANEL_ID, "dom"}}) {
    const PanelSlot& slot = app->panels.at(id);
    EXPECT_EQ(slot.kind, kind);
    EXPECT_FALSE(slot.error) << *slot.error;
    ASSERT_TRUE(slot.host) << kind;
    EXPECT_EQ(slot.host->primary.id, 1u) << kind;  // still the run's instrument
  }
  tester_stop_visual_run(t, w().host);
  EXPECT_FALSE(app->panels.count(TESTER_CHART_PANEL_ID));
}

// What the run's panels answer to their own input (a click on the DOM's order column with
// one-click trading on, a pick of a price) reaches neither the account nor the trade lookup.
TEST_F(TesterRunApp, TheRunsPanelsOwnInputPlacesNoOrder) {
  TesterState& t = w().tester;
  run_command(*app, "tester.start");
  ASSERT_TRUE(frames_until([&] { return t.visual_run || (!t.start_when_ready && !t.start_reply); }));
  ASSERT_TRUE(t.visual_run) << t.status_text;
  ASSERT_TRUE(app->panels.count(TESTER_DOM_PANEL_ID));
  const size_t actions = app->ui_actions.size();
  for (const uint64_t id : {TESTER_DOM_PANEL_ID, TESTER_CHART_PANEL_ID}) {
    sdk::PanelResponse order;
    order.tag = 0;
    order.order = std::make_shared<sdk::OrderIntent>();
    change_panel_setting(*app, id, order);  // as the panel's body hands on what its input answered
    sdk::PanelResponse pick;
    pick.tag = sdk::kResponseTradesAtPrice;
    pick.instrument = 1;
    pick.price = 100;
    change_panel_setting(*app, id, pick);
  }
  EXPECT_EQ(app->ui_actions.size(), actions);
  EXPECT_TRUE(toast_says("manual orders are off in the tester"));
  tester_stop_visual_run(t, w().host);
}

// A visual run shows its chart and DOM over the run's own engine in place of
// the dock, side by side, through a layout rebuild; they go with the run, and
// the views they opened on the run are closed.
TEST_F(TesterRunApp, AVisualRunShowsItsChartAndDomUntilItIsDropped) {
  TesterState& t = w().tester;
  run_command(*app, "tester.start");
  ASSERT_TRUE(frames_until([&] { return t.visual_run || (!t.start_when_ready && !t.start_reply); }));
  ASSERT_TRUE(t.visual_run) << t.status_text;
  for (auto [id, kind] : {std::pair{TESTER_CHART_PANEL_ID, "chart"}, std::pair{TESTER_DOM_PANEL_ID, "dom"}}) {
    ASSERT_TRUE(app->panels.count(id)) << kind;
    const PanelSlot& slot = app->panels.at(id);
    EXPECT_EQ(slot.kind, kind);
    EXPECT_FALSE(slot.error) << *slot.error;
    ASSERT_TRUE(slot.host) << kind;
    EXPECT_EQ(slot.host->primary.id, 1u) << kind;  // the run's instrument, not the data connection's
  }
  const auto shown = [&](uint64_t id) { return app->panels.at(id).shown_frame == app->frame_counter; };
  ASSERT_TRUE(frames_until([&] { return shown(TESTER_CHART_PANEL_ID) && shown(TESTER_DOM_PANEL_ID); }));
  const auto& chart = app->panels.at(TESTER_CHART_PANEL_ID).rect;
  const auto& dom = app->panels.at(TESTER_DOM_PANEL_ID).rect;
  EXPECT_LT(chart[2], dom[0]);
  EXPECT_GT(chart[2] - chart[0], 2 * (dom[2] - dom[0]) * 0.9f);  // about two thirds and one third
  std::shared_ptr<engine::EngineApi> api = w().run_engine;
  ASSERT_TRUE(api);
  EXPECT_GE(api->read_engine_stats().subscriptions, 2u);  // a view or more for each
  // An order from the run's DOM would reach the live account: it is refused.
  const size_t actions = app->ui_actions.size();
  sdk::PanelResponse order;
  order.tag = 0;
  order.order = std::make_shared<sdk::OrderIntent>();
  take_panel_response(*app, TESTER_DOM_PANEL_ID, order);
  EXPECT_EQ(app->ui_actions.size(), actions);
  EXPECT_TRUE(toast_says("manual orders are off in the tester"));
  app->rebuild_all_panels(true);
  EXPECT_TRUE(app->panels.count(TESTER_CHART_PANEL_ID));
  EXPECT_TRUE(app->panels.count(TESTER_DOM_PANEL_ID));

  tester_stop_visual_run(t, w().host);
  EXPECT_FALSE(app->panels.count(TESTER_CHART_PANEL_ID));
  EXPECT_FALSE(app->panels.count(TESTER_DOM_PANEL_ID));
  EXPECT_FALSE(w().run_ctl);
  // A view on its way when the panels went is closed as it arrives.
  EXPECT_TRUE(frames_until([&] { return api->read_engine_stats().subscriptions == 0; }));
}

// The run's chart draws the run's journal: it carries one tester overlay over the run's
// journal store, and the chart's four mark switches reach it (Pop-ups is not one of them).
TEST_F(TesterRunApp, TheRunsChartReadsItsJournalAndTheMarkSwitchesReachIt) {
  TesterState& t = w().tester;
  run_command(*app, "tester.start");
  ASSERT_TRUE(frames_until([&] { return t.visual_run && t.visual_run->started; })) << t.status_text;
  const auto overlay = [&]() -> scene::TesterOverlay* {
    auto it = app->panels.find(TESTER_CHART_PANEL_ID);
    if (it == app->panels.end() || !it->second.host || !it->second.host->panel) return nullptr;
    auto* chart = sdk::panel_as<sdk::ChartPanel>(*it->second.host->panel);
    if (!chart || !chart->state().candle.overlay) return nullptr;
    return chart->state().candle.overlay->held.get();
  };
  ASSERT_TRUE(frames_until([&] { return overlay() != nullptr; })) << "the run's chart carries the overlay";
  scene::TesterOverlay* ov = overlay();
  ASSERT_TRUE(ov->journal);
  EXPECT_EQ(ov->instrument.id, 1u);
  EXPECT_EQ(ov->journal->journal_len(), t.visual_run->started->run.journal->record_count.load());
  const auto switches = [&] {
    return std::array<bool, 4>{ov->show_orders, ov->show_fills, ov->show_connectors, ov->show_brackets};
  };
  EXPECT_EQ(switches(), (std::array<bool, 4>{true, true, true, true}));
  const struct {
    const char* layer;
    std::array<bool, 4> shown;
  } cases[] = {
      {"orders", {false, true, true, true}},     {"fills", {true, false, true, true}},
      {"connectors", {true, true, false, true}}, {"sltp", {true, true, true, false}},
      {"popups", {true, true, true, true}},
  };
  for (const auto& c : cases) {
    run_command(*app, std::string("tester.layer:") + c.layer + "=off");
    frame();
    ASSERT_EQ(overlay(), ov) << "the same overlay, its switches changed";
    EXPECT_EQ(switches(), c.shown) << c.layer;
    run_command(*app, std::string("tester.layer:") + c.layer + "=on");
    frame();
    EXPECT_EQ(switches(), (std::array<bool, 4>{true, true, true, true})) << c.layer;
  }
}

// A finished visual run's chart keeps what it showed at the end. Its history is asked of
// the run's own engine, which keeps none and says so at once ("unsupported"), never of
// the data connection's engine, whose instrument 1 is another market; the header reads
// "history partial" from then on. Asked again after every pause, the chart turned to
// "loading" for as long as the answer took, and an answer that never came left it so.
TEST_F(TesterRunApp, AFinishedRunsChartKeepsHistoryPartialAndNeverTurnsToLoading) {
  TesterState& t = w().tester;
  run_command(*app, "tester.start");
  ASSERT_TRUE(frames_until([&] { return t.visual_run && t.visual_run->collected; })) << t.status_text;
  ASSERT_FALSE(t.results.empty());
  ASSERT_TRUE(app->panel_control()) << "the data connection's engine is there to be asked";
  const auto& slot = app->panels.at(TESTER_CHART_PANEL_ID);
  ASSERT_TRUE(slot.host && slot.host->panel);
  auto* chart = sdk::panel_as<sdk::ChartPanel>(*slot.host->panel);
  ASSERT_TRUE(chart);
  sdk::ChartPanelState& st = chart->state();
  // The run's answer is in (the request went out when the chart was made).
  ASSERT_TRUE(frames_until([&] { return st.history == sdk::HistoryState::Failed; })) << int(st.history);
  EXPECT_EQ(st.history_retry.error, "Invalid(\"unsupported\")");
  EXPECT_EQ(chart->history_status_flags(), scene::kStatusHistoryPartial);
  // The chart's clock held past every pause a retry waits for: nothing is asked again.
  for (int64_t hours = 1; hours <= 4; ++hours) {
    st.now_ns = st.history_retry.next_ns + hours * 3'600'000'000'000;
    for (int i = 0; i < 3; ++i) {
      frame();
      ASSERT_EQ(chart->history_status_flags(), scene::kStatusHistoryPartial) << "hour " << hours << ", frame " << i;
    }
  }
  EXPECT_EQ(st.history_retry.failures, 1u);
  EXPECT_EQ(chart->status_text(), "History could not be loaded (Invalid(\"unsupported\")).");
}

// The new-run window's Start runs what the window describes: a run without
// the chart saves its folder and adds its row; with Visual on, a visual run.
// The tester's state commands: tabs, the new-run window's tab, card fields, range,
// layers, the visual flag, a pending selection and the problems target.
TEST_F(TesterWindowsApp, TesterStateCommandsChangeWhatTheyName) {
  TesterState& t = w().tester;
  const struct {
    const char* command;
    std::function<bool()> holds;
  } cases[] = {
      {"tester.show", [&] { return t.tester_open; }},
      {"tester.show", [&] { return t.tester_open; }},  // twice: still open
      {"tester.tab:results", [&] { return t.tester_tab == 2; }},
      {"tester.tab:journals", [&] { return t.tester_tab == 0; }},
      {"tester.tab:journal", [&] { return t.tester_tab == 1; }},
      {"tester.dialog:inputs", [&] { return w().new_run_open && w().new_run_tab == 2; }},
      {"tester.dialog:card", [&] { return w().new_run_tab == 0; }},
      {"tester.dialog", [&] { return w().new_run_tab == 1; }},
      {"tester.card:title=Breakout", [&] { return t.card_form.title == "Breakout"; }},
      {"tester.card:no_costs=yes", [&] { return !t.card_form.no_costs; }},
      {"tester.sign", [&] { return t.card_form.owner_signed; }},
      {"tester.range: 2024-10-05 .. 2024-10-06", [&] { return t.setup.to_text == "2024-10-06"; }},
      {"tester.layer:popups=off", [&] { return !t.popups_on; }},
      {"tester.layer:popups=OFF", [&] { return t.popups_on; }},
      {"tester.visual:off", [&] { return !t.setup.visual; }},
      {"tester.select:cross.vantle", [&] { return t.pending_select_file_name == "cross.vantle"; }},
      {"tester.problems:nothing.vantle", [&] { return !w().problems_target && t.tester_tab == 0; }},
      {"tester.runs", [&] { return w().saved_runs_open; }},
      {"tester.close", [&] { return !t.tester_open && !w().new_run_open; }},
  };
  for (const auto& c : cases) {
    run_command(*app, c.command);
    EXPECT_TRUE(c.holds()) << c.command;
  }
  EXPECT_FALSE(toast_says("Not available yet: tester.tab:results"));
  run_command(*app, "tester.tab");  // needs its argument
  EXPECT_TRUE(toast_says("Not available yet: tester.tab"));
  // "Open..." starts the open-file dialog on its own thread; the frame goes on, and a
  // closed tester stays closed.
  run_command(*app, "tester.open_file");
  EXPECT_TRUE(w().open_dialog_reply.has_value());
  EXPECT_FALSE(t.tester_open);
  frame();
  EXPECT_FALSE(toast_says("Not available yet: tester.open_file"));
  run_command(*app, "tester.props");
  EXPECT_FALSE(toast_says("Not available yet: tester.props"));
}

// The file chosen in the open-file dialog that "tester.open_file" starts goes into the
// Strategies folder and is selected, with the tester that was never opened left closed: the
// toast says where the file went.
TEST_F(TesterWindowsApp, AFileChosenInTheOpenDialogIsImportedWithTheTesterClosed) {
  const fs::path outside = dir / "chosen.vantle";
  std::ofstream(outside) << kCross;
  ASSERT_FALSE(w().tester.tester_open);
  auto [tx, rx] = import::one_shot_channel<std::string>();
  w().open_dialog_reply = std::move(rx);
  ASSERT_TRUE(tx.send(outside.string()));
  frame();
  EXPECT_FALSE(w().open_dialog_reply);
  EXPECT_FALSE(w().tester.tester_open) << "the tester stays closed";
  EXPECT_TRUE(toast_says("chosen.vantle is in the Strategies folder now."));
  EXPECT_TRUE(fs::exists(dir / "strategies" / "chosen.vantle"));
  ASSERT_TRUE(frames_until([&] { return w().tester.selected_strategy.has_value(); }));
  EXPECT_TRUE(tester_paths_equal(*w().tester.selected_strategy, (dir / "strategies" / "chosen.vantle").string()));
  EXPECT_FALSE(w().tester.tester_open);
}

// "tester.paper" with a strategy that starts at once leaves the strategy already waiting
// for its start as it was; one that cannot start yet takes its place.
TEST_F(TesterRunApp, APaperStartLeavesTheWaitingStrategyWaiting) {
  ASSERT_TRUE(frames_until([&] { return app->connection && app->connection->live; }));
  w().pending_paper = "later.vantle";
  run_command(*app, "tester.paper:cross.vantle");
  EXPECT_EQ(w().pending_paper, std::optional<std::string>("later.vantle"));
  run_command(*app, "tester.paper:missing.vantle");
  EXPECT_EQ(w().pending_paper, std::optional<std::string>("missing.vantle"));
}

// "tester.paper" trades the focused chart's symbol; with no chart showing a symbol it
// trades the connection's first one, and with none to trade it is refused, no slot made.
TEST_F(TesterRunApp, APaperStartWithoutAChartTradesTheFirstSymbol) {
  ASSERT_TRUE(frames_until([&] { return app->connection && app->connection->live; }));
  const std::vector<core::Instrument> list = app->connection->live->api->list_instruments();
  ASSERT_GE(list.size(), 1u);
  app->layout.instruments = {{list[0].symbol, list[0].venue}};
  const std::optional<uint64_t> chart = focused_chart_shows(9);
  ASSERT_TRUE(chart);
  ASSERT_FALSE(chart_instrument(*app, *chart)) << "the focused chart shows no symbol";
  run_command(*app, "tester.paper:cross.vantle");
  ASSERT_EQ(w().automation.slots.size(), 1u);
  EXPECT_EQ(w().automation.slots[0].instrument, list[0].id);
  EXPECT_EQ(w().automation.slots[0].record.instrument.id, list[0].id);
  EXPECT_TRUE(core::symbol_eq(w().automation.slots[0].record.instrument.symbol, list[0].symbol));
  w().automation.slots.clear();
  app->layout.instruments.clear();
  run_command(*app, "tester.paper:cross.vantle");
  EXPECT_TRUE(toast_says("Cross was not added: the first symbol is not available to trade yet."));
  EXPECT_TRUE(w().automation.slots.empty());
  EXPECT_FALSE(w().tester.pending_strategy_path);
}

// A strategy handed to paper trading warms up from the recorded days of the symbol it
// trades, below the connection's recordings: the bars of the recorded day run it.
TEST_F(TesterRunApp, APaperStrategyWarmsUpFromTheRecordedDaysOfItsSymbol) {
  ASSERT_TRUE(frames_until([&] { return app->connection && app->connection->live; }));
  ASSERT_TRUE(app->connection->recording_folder);
  const std::optional<uint64_t> chart = resolve_target_panel(*app, std::nullopt, "chart");
  ASSERT_TRUE(chart);
  const std::optional<core::Instrument> ins = chart_instrument(*app, *chart);
  ASSERT_TRUE(ins);
  // A day of the chart's symbol as the recorder leaves it: trades from 09:00 on, one
  // minute bars closing while they are replayed.
  const int64_t day = kDay - 1;
  const store::Path folder = store::store_day_folder(*app->connection->recording_folder, uint8_t(ins->venue),
                                                     ins->symbol.view(), store::days_to_day_number(day));
  fs::create_directories(folder);
  auto writer = store::day_writer_create(folder, *ins, store::BookMode::L2);
  ASSERT_TRUE(writer);
  size_t closes = 0;
  int64_t minute = -1;
  for (const core::MarketEvent& e : backtest::testing::generate_day(day, 0x9E3779B97F4A7C15ull, 4000)) {
    ASSERT_TRUE(store::day_writer_append(**writer, e));
    if (e.kind() != core::MarketEventKind::Trade) continue;
    const int64_t m = e.ts_recv / 60'000'000'000;
    if (minute >= 0 && m != minute) ++closes;
    minute = m;
  }
  store::day_writer_close(std::move(*writer));
  ASSERT_GE(closes, 3u);
  run_command(*app, "tester.paper:cross.vantle");
  const auto ran = [&]() -> uint64_t {
    for (const StrategySlot& s : w().automation.slots)
      if (s.record.name == "Cross")
        for (const SlotReport& r : w().automation.status)
          if (r.slot == s.id) return r.updates_run;
    return 0;
  };
  EXPECT_TRUE(frames_until([&] { return ran() >= closes; })) << ran() << " updates for " << closes << " recorded bars";
}

// "tester.paper" with the tester's selected strategy trades with the inputs set for its
// next run; another strategy, even one with an input of the same name, with its defaults.
TEST_F(TesterRunApp, APaperStartTradesWithTheInputsOfTheTestersStrategy) {
  const std::string averages = (dir / "strategies" / "averages.vantle").string();
  const std::string other = (dir / "strategies" / "other.vantle").string();
  for (const auto& [file, name] : {std::pair{averages, "Averages"}, std::pair{other, "Other"}})
    write_whole(file, std::string("strategy \"") + name +
                          "\" with size = 0.01\ninput fast = 9, \"Fast average\", min = 2, max = 50\n"
                          "f = ema(close, fast)\nif crosses_above(f, close) and position.is_flat\n    buy()\n");
  ASSERT_TRUE(frames_until([&] {
    return app->connection && app->connection->live && w().host.strategy_ready(averages) &&
           w().host.strategy_ready(other);
  }));
  w().tester.selected_strategy = averages;
  run_command(*app, "tester.input:fast=20");
  ASSERT_TRUE(w().next_run_loaded && tester_paths_equal(w().next_run_loaded->first, averages));
  const auto slot_of = [&](const char* name) -> const StrategySlot* {
    for (const StrategySlot& s : w().automation.slots)
      if (s.record.name == name) return &s;
    return nullptr;
  };
  run_command(*app, "tester.paper:averages.vantle");
  run_command(*app, "tester.paper:other.vantle");
  ASSERT_TRUE(frames_until([&] { return slot_of("Averages") && slot_of("Other"); }));
  EXPECT_EQ(slot_of("Averages")->record.input_values, std::vector<double>{20});
  EXPECT_EQ(slot_of("Other")->record.input_values, std::vector<double>{9});
}

// A strategy handed over from the tester keeps the version it trades: the same script
// applied from the Scripts panel to its running slot is that version, not a draft.
TEST_F(TesterRunApp, AStrategyHandedOverIsTheSameVersionTheScriptsPanelApplies) {
  ASSERT_TRUE(frames_until([&] { return app->connection && app->connection->live; }));
  run_command(*app, "tester.paper:cross.vantle");
  const auto slot_of_cross = [&]() -> StrategySlot* {
    for (StrategySlot& s : w().automation.slots)
      if (s.record.name == "Cross") return &s;
    return nullptr;
  };
  ASSERT_TRUE(frames_until([&] { return slot_of_cross() != nullptr; }));
  slot_of_cross()->active = true;  // started, the worker not heard from yet: it counts as trading
  ScriptEditorState& e = w().editor;
  w().script_open = true;
  script_editor_set_text(e, "Cross", kCross, true, clock_mono_ns());
  e.path = path;
  ASSERT_TRUE(frames_until([&] { return e.compile.module && !e.compile.compiling && e.compile.last_sent == e.text; }))
      << e.compile.status;
  run_command(*app, "scripts.apply");
  frame();
  EXPECT_FALSE(e.draft);
  EXPECT_NE(e.compile.status, paper_draft_notice("Cross"));
}

// Properties opens for the selected strategy of the Strategies list, by its name; the
// dialog closes without a word once that file is no longer listed.
TEST_F(TesterRunApp, PropertiesOfTheSelectedStrategyAndAVanishedOne) {
  run_command(*app, "tester.properties");
  frame();
  EXPECT_TRUE(drawn("Properties - Cross###qx-strategy-properties"));
  w().run_dialog.strategy_path = (dir / "strategies" / "gone.vantle").string();
  frame();
  EXPECT_FALSE(w().run_dialog.open);
}

// Without a strategy the Strategies list holds, Properties opens nothing yet: it waits
// for a selection; a selected strategy that cannot run says so.
TEST_F(TesterRunApp, PropertiesWaitsForASelectionAndRefusesOneThatCannotRun) {
  TesterState& t = w().tester;
  t.selected_strategy.reset();
  w().editor.path = path;  // the editor's text is not the tester's selection
  run_command(*app, "tester.properties");
  frame();
  EXPECT_FALSE(w().run_dialog.open);
  EXPECT_TRUE(t.properties_when_ready);
  t.selected_strategy = path;
  frame();
  EXPECT_TRUE(w().run_dialog.open) << "opened once a usable strategy is selected";
  EXPECT_FALSE(t.properties_when_ready);
  w().run_dialog.open = false;
  for (StrategyEntry& e : w().strategies.entries)
    if (e.path == path) e.status.state = StrategyFileState::Pending;
  app->toasts.clear();
  run_command(*app, "tester.properties");
  EXPECT_FALSE(w().run_dialog.open);
  EXPECT_TRUE(toast_says("Pick a strategy first: select a file in the Strategies list."));
  EXPECT_FALSE(t.properties_when_ready);
}

TEST_F(TesterRunApp, EscapeClosesThePropertiesDialogItHasTheFocusOf) {
  run_command(*app, "tester.properties");
  frame();
  ASSERT_TRUE(drawn("Properties - Cross###qx-strategy-properties"));
  ImGuiIO& io = ImGui::GetIO();
  io.KeyMap[ImGuiKey_Escape] = 256;
  io.KeysDown[256] = true;
  frame();
  io.KeysDown[256] = false;
  frame();
  EXPECT_FALSE(w().run_dialog.open);
}

// The Properties dialog stacks its tab row, the tab body and the bottom row one item
// spacing apart, with no rule between them, on every tab.
TEST_F(TesterRunApp, PropertiesStacksTabsBodyAndButtonsWithoutRules) {
  std::vector<LoggedItem> log;
  scripts_set_item_log(&log);
  run_command(*app, "tester.properties");
  const float spacing = ImGui::GetStyle().ItemSpacing.y;
  for (RunDialogTab tab : {RunDialogTab::About, RunDialogTab::Common, RunDialogTab::Inputs}) {
    w().run_dialog.tab = tab;
    w().run_dialog.message = tab == RunDialogTab::Inputs ? "Back to the declared defaults." : "";
    log.clear();
    frame();
    ASSERT_TRUE(w().run_dialog.open);
    const LoggedItem* tabs = logged_item(log, "Inputs");
    const LoggedItem* body = logged_item(log, "dialog tab body");
    const LoggedItem* ok = logged_item(log, "dialog OK");
    ASSERT_TRUE(tabs && body && ok) << int(tab);
    // A selectable label's box already reaches half the spacing below its text.
    EXPECT_FLOAT_EQ(body->y0, tabs->y1 + spacing / 2) << int(tab);
    EXPECT_FLOAT_EQ(ok->y0, body->y1 + spacing) << int(tab);
  }
  scripts_set_item_log(nullptr);
}

// The Properties dialog and Saved runs first open at their own place and size.
TEST_F(TesterRunApp, PropertiesAndSavedRunsFirstOpenAtTheirPlaceAndSize) {
  struct Case {
    const char* command;
    const char* title;
    ImVec2 pos, size;
  };
  const Case cases[] = {
      {"tester.properties", "Properties - Cross###qx-strategy-properties", {260, 70}, {640, 600}},
      {"tester.saved_runs", "Saved runs", {260, 100}, {900, 560}},
  };
  for (const Case& c : cases) {
    run_command(*app, c.command);
    frame();
    const ImGuiWindow* win = ImGui::FindWindowByName(c.title);
    ASSERT_TRUE(win && win->Active) << c.title;
    EXPECT_EQ(win->Pos.x, c.pos.x) << c.title;
    EXPECT_EQ(win->Pos.y, c.pos.y) << c.title;
    EXPECT_EQ(win->Size.x, c.size.x) << c.title;
    EXPECT_EQ(win->Size.y, c.size.y) << c.title;
  }
}

// Saved runs first opens at its own place and size also on a smaller screen; the part
// past the edge comes back by dragging the title bar.
TEST_F(TesterRunApp, SavedRunsFirstOpensAtItsPlaceOnASmallScreen) {
  ImGui::GetIO().DisplaySize = ImVec2(1000, 600);
  run_command(*app, "tester.saved_runs");
  frame();
  const ImGuiWindow* win = ImGui::FindWindowByName("Saved runs");
  ASSERT_TRUE(win && win->Active);
  EXPECT_EQ(win->Size.x, 900);
  EXPECT_EQ(win->Size.y, 560);
  EXPECT_EQ(win->Pos.x, 260);
  EXPECT_EQ(win->Pos.y, 100);
}

// A run that saves its folder while Saved runs is open is listed at once: the run
// raises the window's own runs-changed flag, and the frame reads the folder again.
TEST_F(TesterRunApp, ARunSavedWhileSavedRunsIsOpenIsListedAtOnce) {
  TesterState& t = w().tester;
  run_command(*app, "tester.saved_runs");
  frame();
  frame();
  ASSERT_TRUE(w().saved_runs_open);
  EXPECT_TRUE(w().saved_runs.rows.empty());
  t.setup.visual = false;
  const size_t rows = t.results.size();
  tester_new_run_start(t, w().host);
  ASSERT_TRUE(frames_until([&] { return t.results.size() > rows; })) << t.status_text;
  const std::vector<fs::path> saved = test::run_folders(fs::path(app->data_folder) / "runs");
  ASSERT_EQ(saved.size(), 1u) << t.results.back().note.value_or("");
  // The flag went up before the run answered: the next frame lists the run.
  frame();
  ASSERT_EQ(w().saved_runs.rows.size(), 1u);
  EXPECT_EQ(fs::path(w().saved_runs.rows[0].folder), saved[0]);
  EXPECT_FALSE(w().runs_changed->load()) << "taken down by the frame that read it";
}

// The Properties dialog's inputs rows: the kind tag is drawn in the monospace face, so
// the label after it moves with that face's width.
TEST_F(TesterRunApp, TheInputsRowsTagIsInTheMonospaceFace) {
  const std::string with_inputs = (dir / "strategies" / "averages.vantle").string();
  write_whole(with_inputs,
              "strategy \"Averages\" with size = 0.01\ninput fast = 9, \"Fast average\", min = 2, max = 50\n"
              "f = ema(close, fast)\nif crosses_above(f, close) and position.is_flat\n    buy()\n");
  ASSERT_TRUE(frames_until([&] { return w().host.strategy_ready(with_inputs); }));
  w().tester.selected_strategy = with_inputs;
  run_command(*app, "tester.properties");
  frame();
  ASSERT_TRUE(w().run_dialog.open);
  w().run_dialog.tab = RunDialogTab::Inputs;
  // Two monospace faces of different sizes: the label moves by the tag's change in width.
  ImFont* faces[2] = {test::add_sized_face(13), test::add_sized_face(26)};
  std::vector<LoggedItem> log;
  float x[2] = {-1, -1}, tag[2] = {};
  for (int i = 0; i < 2; ++i) {
    set_ui_mono_font(faces[i]);
    scripts_set_item_log(&log);
    for (int f = 0; f < 2; ++f) {
      log.clear();
      frame();
    }
    scripts_set_item_log(nullptr);
    tag[i] = faces[i]->CalcTextSizeA(faces[i]->FontSize, FLT_MAX, 0, "123").x;
    if (const LoggedItem* label = logged_item(log, "Fast average")) x[i] = label->x0;
  }
  set_ui_mono_font(nullptr);
  ASSERT_GE(x[0], 0);
  ASSERT_GE(x[1], 0);
  ASSERT_GT(tag[1], tag[0] + 10);
  EXPECT_FLOAT_EQ(x[1] - x[0], tag[1] - tag[0]);
}

// The new-run window's Start starts at once or says why not, in the status and a
// toast: no strategy (none selected, or its file gone from the folder), one still
// compiling or with errors, no instrument. Nothing waits to start later.
TEST_F(TesterRunApp, TheNewRunStartRefusesWhatCannotRunYet) {
  TesterState& t = w().tester;
  StrategyEntry* entry = nullptr;
  for (StrategyEntry& e : w().strategies.entries)
    if (e.path == path) entry = &e;
  ASSERT_NE(entry, nullptr);
  const StrategyFileStatus ready = entry->status;
  const struct {
    const char* what;
    std::function<void()> set, undo;
    std::string message;
  } cases[] = {
      {"no strategy", [&] { t.selected_strategy.reset(); }, [&] { t.selected_strategy = path; },
       "pick a strategy from the Strategies folder"},
      {"a file gone", [&] { t.selected_strategy = (dir / "strategies" / "gone.vantle").string(); },
       [&] { t.selected_strategy = path; }, "pick a strategy from the Strategies folder"},
      {"no strategy, no instrument",
       [&] {
         t.selected_strategy.reset();
         t.setup.instrument.reset();
       },
       [&] {
         t.selected_strategy = path;
         t.setup.instrument = 0;
       },
       "pick a strategy from the Strategies folder"},
      {"still compiling", [&] { entry->status.state = StrategyFileState::Pending; }, [&] { entry->status = ready; },
       entry->display_name + " is still compiling"},
      {"three errors",
       [&] {
         entry->status.state = StrategyFileState::Problems;
         entry->status.count = 3;
       },
       [&] { entry->status = ready; }, entry->display_name + " has 3 errors: see Problems"},
      {"no instrument", [&] { t.setup.instrument.reset(); }, [&] { t.setup.instrument = 0; },
       "pick an instrument (recorded data)"},
      {"an instrument past the list", [&] { t.setup.instrument = 5; }, [&] { t.setup.instrument = 0; },
       "pick an instrument (recorded data)"},
  };
  for (const auto& c : cases) {
    t.status_text.clear();
    app->toasts.clear();
    c.set();
    tester_new_run_start(t, w().host);
    EXPECT_EQ(t.status_text, c.message) << c.what;
    EXPECT_TRUE(toast_says(c.message)) << c.what;
    EXPECT_FALSE(t.start_when_ready) << c.what << ": nothing waits to start later";
    EXPECT_FALSE(t.start_reply) << c.what;
    c.undo();
  }
  // A refusal leaves the window open; ready, the run starts at once and the window closes.
  w().new_run_open = true;
  t.setup.instrument.reset();
  tester_new_run_start(t, w().host);
  EXPECT_TRUE(w().new_run_open);
  t.setup.instrument = 0;
  t.setup.visual = true;
  tester_new_run_start(t, w().host);
  EXPECT_TRUE(t.start_reply) << t.status_text;
  EXPECT_FALSE(t.start_when_ready);
  EXPECT_FALSE(w().new_run_open) << "the new-run window closes at the start";
}

// A visual run in the tester's bottom panel, held at its start and its controls pressed
// by label: the Journal tab shows its lines, a step reaches the run, Finish runs the rest,
// and the Results tab shows its row.
TEST_F(TesterRunApp, AVisualRunIsSteppedAndFinishedToItsResultsRow) {
  std::vector<LoggedItem> log;
  const auto step = log_frames(log);
  auto press = [&](std::string_view label) {
    step();
    press_logged(log, label, step);
  };
  TesterState& t = w().tester;
  t.setup.visual = true;
  // Held at its start, so the run waits for every button below however fast it could end.
  w().start_paused = true;
  const size_t rows = t.results.size();
  tester_new_run_start(t, w().host);
  ASSERT_TRUE(frames_until([&] { return t.visual_run.has_value() && t.visual_run->started; })) << t.status_text;
  EXPECT_EQ(t.tester_tab, 1) << "a visual run shows its journal";
  auto& control = *t.visual_run->started->run.control;
  ASSERT_TRUE(frames_until([&] { return control.status().paused && !t.journal_lines.empty(); }));
  const uint64_t before = control.status().commands_sent;
  press("Step print");
  EXPECT_GT(control.status().commands_sent, before);
  press("Journal");
  EXPECT_EQ(t.tester_tab, 1);
  EXPECT_EQ(t.results.size(), rows) << "the held run is still going";
  press("Finish");
  ASSERT_TRUE(frames_until([&] { return t.results.size() > rows; })) << t.status_text;
  EXPECT_EQ(t.tester_tab, 2) << "a collected run shows its Results";
  t.tester_tab = 2;
  step();
  bool shown = false;
  for (const LoggedItem& i : log) shown |= i.label == "result row";
  EXPECT_TRUE(shown);
  EXPECT_EQ(result_row_text(t.results.back()).rfind("Visual run: net ", 0), 0u);
  // The run's folder is written on its own thread; a quit now waits for it, and then the
  // folder stands under its final name with nothing half-written beside it.
  ASSERT_TRUE(tester_saves_drain(60'000));
  const fs::path runs = fs::path(app->data_folder) / "runs";
  EXPECT_EQ(test::run_folders(runs).size(), 1u);
  for (const auto& e : fs::directory_iterator(runs))
    EXPECT_FALSE(e.path().filename().string().starts_with(".saving-")) << e.path();
  scripts_set_item_log(nullptr);
}

// The tester's keys while it shows: Right steps the held run by one print and Space
// plays it; with the tester closed the same keys no longer reach it.
TEST_F(TesterRunApp, TheTestersKeysStepAndPlayARunWhileItShows) {
  const std::vector<std::pair<std::string, std::string>> defaults = command_state(*app).tester_bindings;
  const auto bound = [&](std::string_view chord) {
    for (const auto& [text, id] : defaults)
      if (text == chord) return id;
    return std::string("none");
  };
  EXPECT_EQ(defaults.size(), 11u);
  EXPECT_EQ(bound("Plus"), "tester.faster");
  EXPECT_EQ(bound("Equals"), "tester.faster");
  EXPECT_EQ(bound("Shift+Right"), "tester.step_bar");
  EXPECT_EQ(bound("Ctrl+Left"), "tester.back");
  EXPECT_EQ(bound("F7"), "tester.properties");
  TesterState& t = w().tester;
  t.setup.visual = true;
  w().start_paused = true;
  tester_new_run_start(t, w().host);
  ASSERT_TRUE(frames_until([&] { return t.visual_run.has_value() && t.visual_run->started; })) << t.status_text;
  auto& control = *t.visual_run->started->run.control;
  ASSERT_TRUE(frames_until([&] { return control.status().paused && !t.journal_lines.empty(); }));
  const auto press = [&](int code) {
    gui::InputEvent e{gui::InputKind::Key};
    e.code = code;
    e.down = true;
    keys_phase(*app, std::span<const gui::InputEvent>(&e, 1), false);
  };
  ASSERT_TRUE(command_state(*app).tester_shown);
  uint64_t sent = control.status().commands_sent;
  press(GLFW_KEY_RIGHT);
  ASSERT_TRUE(frames_until([&] { return control.status().commands_sent > sent; }));
  run_command(*app, "tester.open");  // closes it
  frame();
  EXPECT_FALSE(command_state(*app).tester_shown);
  sent = control.status().commands_sent;
  press(GLFW_KEY_RIGHT);
  frame();
  frame();
  EXPECT_EQ(control.status().commands_sent, sent) << "a closed tester takes no keys";
  run_command(*app, "tester.open");
  frame();
  ASSERT_TRUE(command_state(*app).tester_shown);
  press(GLFW_KEY_SPACE);
  // Played, the run may end and be collected: its control is read only while it is there.
  EXPECT_TRUE(frames_until(
      [&] { return !t.visual_run || !t.visual_run->started || !t.visual_run->started->run.control->status().paused; }));
}

// The frame benchmark measures a run that plays: "start paused" does not hold it.
TEST_F(TesterRunApp, AFrameBenchmarkRunIsNeverHeldAtItsStart) {
  TesterState& t = w().tester;
  t.setup.visual = true;
  w().start_paused = true;
  w().bench.emplace();
  tester_new_run_start(t, w().host);
  ASSERT_TRUE(frames_until([&] { return t.visual_run.has_value() && t.visual_run->started; })) << t.status_text;
  // What the run was started with, not its status: the benchmark itself may pause it later.
  EXPECT_FALSE(t.visual_run->started->request.start_paused);
  w().bench.reset();
}

// A speed typed before a Start is the run's speed, one typed during a run goes to the
// run and stays for the next, and every control send is timed into the slow-call count.
TEST_F(TesterRunApp, ASpeedIsKeptForTheNextRunAndEachSendIsTimed) {
  TesterState& t = w().tester;
  run_command(*app, "tester.speed:4x");
  ASSERT_TRUE(t.setup.speed);
  EXPECT_EQ(*t.setup.speed, 4.0);
  t.setup.visual = true;
  w().start_paused = true;
  tester_new_run_start(t, w().host);
  ASSERT_TRUE(frames_until([&] { return t.visual_run.has_value() && t.visual_run->started; })) << t.status_text;
  auto& control = *t.visual_run->started->run.control;
  EXPECT_TRUE(frames_until([&] { return control.status().speed == std::optional<double>(4.0); }));
  for (const char* id : {"tester.speed:10p", "tester.pause", "tester.step_tick", "tester.back", "tester.play"}) {
    t.worst_call_ns = 0;
    EXPECT_TRUE(tester_apply_command(t, id)) << id;
    EXPECT_GT(t.worst_call_ns, 0) << id << " was not timed";
  }
  ASSERT_TRUE(t.setup.speed);
  EXPECT_EQ(*t.setup.speed, -10.0) << "the speed stays for the next run";
  EXPECT_TRUE(frames_until([&] { return control.status().speed == std::optional<double>(-10.0); }));
  run_command(*app, "tester.speed:max");
  EXPECT_FALSE(t.setup.speed);
  EXPECT_TRUE(frames_until([&] { return !control.status().speed; }));
  // An empty speed text reads as no number: the run goes to Max too.
  run_command(*app, "tester.speed:10p");
  EXPECT_TRUE(frames_until([&] { return control.status().speed == std::optional<double>(-10.0); }));
  run_command(*app, "tester.speed:");
  EXPECT_FALSE(t.setup.speed);
  EXPECT_TRUE(frames_until([&] { return !control.status().speed; }));
}

// While a run plays the header names its state and the run, the transport offers
// Skip quiet (the next run's flag), and Close tester ends the run with the tester.
TEST_F(TesterRunApp, TheHeaderAndTransportOfARunAndCloseTester) {
  std::vector<LoggedItem> log;
  const auto step = log_frames(log);
  TesterState& t = w().tester;
  t.setup.visual = true;
  tester_new_run_start(t, w().host);
  ASSERT_TRUE(frames_until([&] { return t.visual_run.has_value() && t.visual_run->started; })) << t.status_text;
  step();
  for (const char* label : {"run state", "Close tester", "New run...", "Saved runs", "Show", "\u23EA 1 min"})
    EXPECT_TRUE(logged_item(log, label)) << label;
  EXPECT_TRUE(logged_item(log, "\u25B6 Play") || logged_item(log, "\u23F8 Pause"));
  EXPECT_NE(w().run_line.find(" | strategy fingerprint "), std::string::npos) << w().run_line;
  const bool skip = w().next_run.skip_quiet;
  press_logged(log, "Skip quiet", step);
  EXPECT_EQ(w().next_run.skip_quiet, !skip);
  // The run's file edited since: its row in the Strategies list says so.
  t.tester_tab = 0;
  step();
  EXPECT_FALSE(logged_item(log, "changed since this run"));
  const uint64_t serial = strategy_entry_at(w().strategies.entries, path)->serial;
  write_whole(path, std::string(kCross) + "# edited\n");
  ASSERT_TRUE(frames_until([&] {
    const StrategyEntry* e = strategy_entry_at(w().strategies.entries, path);
    return e && e->serial != serial && w().host.strategy_ready(path);
  }));
  // The tester's list copy takes the new entry at a later frame.
  bool changed = false;
  for (const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(60);
       !changed && std::chrono::steady_clock::now() < until;) {
    t.tester_tab = 0;  // a short run that ended shows its Results
    step();
    changed = logged_item(log, "changed since this run") != nullptr;
  }
  EXPECT_TRUE(changed);
  press_logged(log, "Close tester", step);
  EXPECT_FALSE(t.tester_open);
  EXPECT_FALSE(t.visual_run.has_value());
  scripts_set_item_log(nullptr);
}

// The new-run window's Settings tab: the quick ranges use sealed days only (the
// fixture's day is not sealed, so they leave the texts alone), and the range typed
// is read in the recording's zone.
TEST_F(TesterRunApp, TheSettingsTabsQuickRangesUseSealedDaysOnly) {
  std::vector<LoggedItem> log;
  const auto step = log_frames(log);
  TesterState& t = w().tester;
  run_command(*app, "tester.dialog:settings");
  step();
  ASSERT_TRUE(t.setup.instrument.has_value());
  ASSERT_EQ(t.recordings[0].days.size(), 1u);
  ASSERT_EQ(t.recordings[0].days[0].events, 0u);
  t.setup.from_text = "2025-04-22";
  t.setup.to_text = "";
  for (const char* quick : {"All recorded", "Last day", "Last week"}) {
    press_logged(log, quick, step);
    EXPECT_EQ(t.setup.from_text, "2025-04-22") << quick;
    EXPECT_EQ(t.setup.to_text, "") << quick;
  }
  // The speed list appears once Max is unticked; the run still goes at Max until a step is picked.
  press_logged(log, "Max##settings", step);
  EXPECT_TRUE(t.setup.speed_unticked);
  EXPECT_FALSE(t.setup.speed.has_value());
  scripts_set_item_log(nullptr);
}

TEST_F(TesterRunApp, TheNewRunWindowsStartRunsTheRunItDescribes) {
  TesterState& t = w().tester;
  struct Case {
    bool visual;
    const char* summary;  // how the row's summary line begins
  };
  for (const Case& c : {Case{false, "Run without the chart"}, Case{true, "Visual run"}}) {
    SCOPED_TRACE(c.summary);
    const size_t rows = t.results.size();
    t.setup.visual = c.visual;
    tester_new_run_start(t, w().host);
    ASSERT_TRUE(frames_until([&] { return !t.start_when_ready; }));
    EXPECT_EQ(t.status_text.rfind("Starting ", 0), 0u) << t.status_text;
    EXPECT_EQ(bool(t.plain_reply), !c.visual);
    EXPECT_EQ(bool(t.start_reply), c.visual);
    if (c.visual) {
      ASSERT_TRUE(frames_until([&] { return t.visual_run.has_value(); })) << t.status_text;
      tester_apply_command(t, "tester.finish");
    }
    ASSERT_TRUE(frames_until([&] { return t.results.size() > rows; })) << t.status_text;
    EXPECT_EQ(t.results.back().visual, c.visual);
    EXPECT_EQ(run_summary_line(t.results.back()).rfind(c.summary, 0), 0u);
    EXPECT_EQ(w().test.receiver.has_value(), false);  // not the editor's history test
  }
  EXPECT_FALSE(w().test.window_open);
}

}  // namespace
}  // namespace qx::app::test
