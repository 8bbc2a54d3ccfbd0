// The application commands that switch instruments, venues and brokers, the keys phase,
// the palette's choices, the settings phase and the trading commands on a headless App.
#include "app/commands/tests/app_commands_fixture.hpp"
#include "app/frame/workers.hpp"
#include "app/start/crash_log.hpp"

#include <atomic>

#include <mutex>

#include "analytics/store.hpp"

namespace qx::app {
namespace {

using core::JsonValue;
namespace fs = std::filesystem;
using test::AppCommands;

// A switch that re-uses the oldest of 16 idle slots forgets what the frame kept for that
// slot (the last price, the price range, the automatic DOM rows); other slots keep theirs.
TEST_F(AppCommands, AReusedSlotForgetsTheOldInstrumentsPrices) {
  app.reset();
  StartOptions o;
  o.practice = true;
  start(o);
  frames_until_connected();
  ASSERT_TRUE(app->connection && app->trade);
  const uint64_t chart = panels_of("chart").front();
  const auto own = shell::layout_panel_instrument(app->layout, chart);
  ASSERT_TRUE(own);
  FeedsState& fs = feeds_state(*app);
  std::vector<uint32_t> idle;
  for (int i = 0; i < 16; ++i) {
    const shell::InstrumentRef r{*core::symbol_from_text("IDLE" + std::to_string(i) + "USDT"),
                                 core::VenueCode::Binance};
    idle.push_back(shell::layout_intern_instrument(app->layout, r));
    recency_note(fs.recency, r);
  }
  const uint32_t oldest = idle.front();
  for (uint32_t k : {oldest, *own}) {
    app->connection->live_prices[k] = 100 + k;
    app->trade->last_price[k] = 200 + k;
    app->trade->price_ranges[k] = {1, 2};
    app->trade->auto_rows_done.insert({chart, k});
  }
  const shell::InstrumentRef fresh{*core::symbol_from_text("NEWUSDT"), core::VenueCode::Binance};
  resolve_panel_instrument(*app, chart, fresh);
  ASSERT_EQ(app->layout.instruments[oldest - 1], fresh) << "the oldest idle slot changed hands";
  EXPECT_FALSE(app->connection->live_prices.contains(oldest));
  EXPECT_FALSE(app->trade->last_price.contains(oldest));
  EXPECT_FALSE(app->trade->price_ranges.contains(oldest));
  EXPECT_FALSE(app->trade->auto_rows_done.contains({chart, oldest}));
  EXPECT_EQ(app->connection->live_prices.at(*own), 100 + int64_t(*own));
  EXPECT_EQ(app->trade->last_price.at(*own), 200 + int64_t(*own));
  EXPECT_TRUE(app->trade->price_ranges.contains(*own));
  EXPECT_TRUE(app->trade->auto_rows_done.contains({chart, *own}));
  ASSERT_EQ(fs.pending.size(), 1u);
  EXPECT_EQ(fs.pending[0].slot, oldest);
}

// "feeds.add" on a DOM opens the combine dialog on another venue's market of its asset;
// Add puts the feed on every DOM and tape of the instrument and says so.
TEST_F(AppCommands, CombineVenuesAddsTheFeedToThePanelsOfTheSymbol) {
  const uint64_t dom = panels_of("dom").front();
  const auto own = shell::layout_panel_instrument(app->layout, dom);
  ASSERT_TRUE(own);
  const shell::InstrumentRef main = app->layout.instruments[*own - 1];
  ASSERT_EQ(main.venue, core::VenueCode::Binance);
  run_command(*app, "feeds.add", dom);
  ASSERT_TRUE(feeds_state(*app).add_dialog);
  FeedAddDialog d = *feeds_state(*app).add_dialog;
  EXPECT_EQ(d.exchange, "hyperliquid");
  EXPECT_TRUE(d.show_dom);
  EXPECT_FALSE(d.show_tape);
  EXPECT_FALSE(d.show_chart);
  const std::string base(core::multifeed_split_symbol(main.symbol.view()).base.view());
  EXPECT_EQ(d.symbol, base + "-PERP");
  d.show_tape = true;
  const FeedChange c = apply_panel_feed_change(*app, d);
  ASSERT_TRUE(c.done) << c.text;
  for (const shell::DockPanel* p : shell::layout_all_panels(app->layout))
    if ((p->kind == "dom" || p->kind == "tape") && shell::layout_panel_instrument(app->layout, p->id) == own)
      EXPECT_TRUE(core::json_object_get(p->settings, "overlay_feeds")) << p->kind;
  // "compare.add" on no panel: the focused one, chart only.
  app->focused_panel = panels_of("chart").front();
  run_command(*app, "compare.add");
  ASSERT_TRUE(feeds_state(*app).add_dialog);
  EXPECT_EQ(feeds_state(*app).add_dialog->panel, *app->focused_panel);
  EXPECT_TRUE(feeds_state(*app).add_dialog->show_chart);
  EXPECT_FALSE(feeds_state(*app).add_dialog->show_dom);
}

// Another exchange for a panel shows the same asset as that exchange writes it; the old
// text names nothing there. A symbol with no form on the venue is refused with a toast.
TEST_F(AppCommands, VenueSwitchWritesTheSymbolTheWayTheVenueDoes) {
  const uint64_t dom = panels_of("dom").front();
  shell::DockPanel* leaf = shell::layout_find_panel_mut(app->layout, dom);
  ASSERT_TRUE(leaf);
  leaf->link.reset();
  const auto slot_of = [&](std::string_view symbol, core::VenueCode venue) {
    return shell::layout_intern_instrument(app->layout, {*core::symbol_from_text(symbol), venue});
  };
  const auto show = [&](uint32_t slot) {
    core::json_object_insert(shell::layout_find_panel_mut(app->layout, dom)->settings, "instrument",
                             JsonValue::integer(slot));
  };
  struct Case {
    std::string_view from;
    core::VenueCode venue;
    std::string_view command, want;  // empty: refused
  };
  const Case cases[] = {
      {"BTCUSDT", core::VenueCode::Binance, "venue.set.hyperliquid", "BTC-PERP"},
      {"ETH-PERP", core::VenueCode::Hyperliquid, "venue.set.binance", "ETHUSDT"},
      {"SOL-USD", core::VenueCode::Coinbase, "venue.set.binanceus", "SOLUSDT"},
      {"B.TC", core::VenueCode::Synth, "venue.set.binance", ""},
  };
  for (const Case& c : cases) {
    show(slot_of(c.from, c.venue));
    feeds_state(*app).pending.clear();
    app->toasts.clear();
    const auto table = app->layout.instruments;
    run_command(*app, c.command, dom);
    if (c.want.empty()) {
      EXPECT_EQ(last_toast(), "That exchange has no matching symbol.") << c.from;
      EXPECT_TRUE(feeds_state(*app).pending.empty()) << c.from;
      EXPECT_EQ(app->layout.instruments, table) << c.from;
      continue;
    }
    ASSERT_EQ(feeds_state(*app).pending.size(), 1u) << c.from;
    const uint32_t slot = feeds_state(*app).pending[0].slot;
    ASSERT_TRUE(slot >= 1 && slot <= app->layout.instruments.size()) << c.from;
    const shell::InstrumentRef& to = app->layout.instruments[slot - 1];
    EXPECT_EQ(to.symbol.view(), c.want) << c.from;
    EXPECT_EQ(core::venue_name(to.venue), std::string_view(c.command).substr(10)) << c.from;
  }
  // The venue it already shows: nothing happens.
  show(slot_of("BTCUSDT", core::VenueCode::Binance));
  feeds_state(*app).pending.clear();
  app->toasts.clear();
  run_command(*app, "venue.set.binance", dom);
  EXPECT_TRUE(feeds_state(*app).pending.empty());
  EXPECT_TRUE(app->toasts.empty());
}

// A sign-in made while the connection noted the broker's symbols as waiting for one: the
// banner does not go on asking for it; any other login change leaves the note as it is.
TEST_F(AppCommands, ASignInEndsTheWaitForTheBrokersLogin) {
  struct Restore {
    ~Restore() {
      schwab_signin_needed.store(false);
      feed_schwab::login_status_reset_for_tests();
    }
  } restore;
  feed_schwab::LoginStatus st;
  for (const auto state : {feed_schwab::LoginStatus::State::SignedOut, feed_schwab::LoginStatus::State::NotSetUp,
                           feed_schwab::LoginStatus::State::Lapsed, feed_schwab::LoginStatus::State::SignedIn}) {
    st.state = state;
    feed_schwab::login_status_store(st);
    schwab_signin_needed.store(true);
    schwab_after_login_change(*app);
    EXPECT_EQ(schwab_signin_needed.load(), state != feed_schwab::LoginStatus::State::SignedIn) << int(state);
  }
}

// A sign-in or a removed login rebuilds a live data connection at once, without waiting out
// its back-off, so the broker's feed starts again with the login it now finds.
TEST_F(AppCommands, ALoginChangeRebuildsTheLiveConnectionAtOnce) {
  // A live connection that has failed a few times and waits out its back-off.
  const bool had_connection = app->connection.has_value();
  if (!had_connection) app->connection.emplace(data_connection_new({}, true));
  struct Restore {
    App& app;
    bool had;
    ~Restore() {
      if (!had) app.connection.reset();
      feed_schwab::login_status_reset_for_tests();
    }
  } restore{*app, had_connection};
  DataConnection& c = *app->connection;
  const bool live = c.live_mode;
  c.live_mode = true;
  c.reconnect_requested = false;
  c.failures = 3;
  c.last_attempt = 12345;
  feed_schwab::LoginStatus st;
  st.state = feed_schwab::LoginStatus::State::SignedIn;
  feed_schwab::login_status_store(st);
  schwab_after_login_change(*app);
  EXPECT_TRUE(c.reconnect_requested);
  EXPECT_EQ(c.failures, 0u);
  EXPECT_EQ(c.last_attempt, 0);
  c.live_mode = live;
  c.reconnect_requested = false;
}

// The broker's links act on the panel they name, else the focused one: the chain opens on
// that panel's symbol, and an overlay goes to that panel as a further feed.
TEST_F(AppCommands, BrokerLinksActOnThePanelTheyName) {
  const std::vector<uint64_t> charts = panels_of("chart");
  const uint64_t dom = panels_of("dom").front();
  ASSERT_FALSE(charts.empty());
  // A chart of its own symbol beside the focused DOM.
  shell::DockPanel* leaf = shell::layout_find_panel_mut(app->layout, charts.front());
  ASSERT_TRUE(leaf);
  shell::InstrumentRef qqq;
  qqq.venue = core::VenueCode::Schwab;
  qqq.symbol = *core::symbol_from_text("QQQ");
  const uint32_t slot = shell::layout_intern_instrument(app->layout, qqq);
  leaf->link.reset();
  core::json_object_insert(leaf->settings, "instrument", JsonValue::integer(slot));
  app->focused_panel = dom;
  run_command(*app, "schwab.chain", charts.front());
  EXPECT_EQ(app->feature_windows->options.chain.underlying, "QQQ") << "the named panel's symbol";
  // An overlay is the feed change's own answer, done or refused, not a sign-in note.
  const std::string before = core::json_to_string(leaf->settings);
  FeedAddDialog want = broker_overlay_request(charts.front(), "SPY");
  EXPECT_EQ(want.exchange, "schwab");
  EXPECT_TRUE(want.show_chart && !want.show_dom && !want.show_tape) << "a further feed on the panel's charts";
  shell::DockLayout copy = app->layout;
  const FeedChange planned = plan_panel_feed_change(copy, want);
  run_command(*app, "schwab.overlay:SPY", charts.front());
  EXPECT_EQ(last_toast(), planned.text);
  EXPECT_NE(last_toast(), "Sign in to Schwab to show its symbols on a panel.");
  if (planned.done)
    EXPECT_NE(core::json_to_string(shell::layout_find_panel(app->layout, charts.front())->settings), before);
}

// "schwab.chain:" opens the chain on the text before the argument's first colon, trimmed and
// otherwise as written (an empty one leaves the box empty), with no contract selected.
TEST_F(AppCommands, TheChainCommandOpensOnItsArgumentAsWritten) {
  OptionsChainState& chain = app->feature_windows->options.chain;
  const struct {
    const char* id;
    const char* underlying;
  } cases[] = {
      {"schwab.chain: QQQ", "QQQ"}, {"schwab.chain:qqq", "qqq"}, {"schwab.chain:/ES:x", "/ES"},
      {"schwab.chain:", ""},        {"schwab.chain:  ", ""},
  };
  for (const auto& c : cases) {
    chain.underlying = chain.edit = "SPY";
    chain.contract = "SPY   250117C00450000";
    chain.expiry = "2025-01-17";
    chain.open = false;
    run_command(*app, c.id);
    EXPECT_TRUE(chain.open) << c.id;
    EXPECT_EQ(chain.underlying, c.underlying) << c.id;
    EXPECT_EQ(chain.edit, c.underlying) << c.id;
    EXPECT_FALSE(chain.expiry) << c.id;
    EXPECT_FALSE(chain.contract) << c.id;
  }
}

// A contract link may carry a note after a colon: the contract is what comes before it,
// and that is the one the recent contracts start with.
TEST_F(AppCommands, AContractLinkOpensTheContractBeforeItsNote) {
  const std::vector<std::string>& recent = app->feature_windows->accounts.contracts.lists.recent;
  const struct {
    const char* id;
    const char* contract;
  } cases[] = {
      {"schwab.open.SPY   250117C00450000", "SPY   250117C00450000"},
      {"schwab.open.QQQ   250117P00400000: hedge", "QQQ   250117P00400000"},
      {"schwab.open. IWM   250221C00200000 : roll in March", "IWM   250221C00200000"},
  };
  for (const auto& c : cases) {
    run_command(*app, c.id, panels_of("chart").front());
    ASSERT_FALSE(recent.empty()) << c.id;
    EXPECT_EQ(recent.front(), c.contract) << c.id;
  }
}

// With no panel in the layout the combine and compare commands do nothing and say
// nothing; a panel without a symbol is told what to pick.
TEST_F(AppCommands, CombineVenuesWithoutAnyPanelDoesNothing) {
  app->panels.clear();
  app->layout = shell::DockLayout{};
  app->focused_panel.reset();
  for (const char* id : {"feeds.add", "compare.add"}) {
    app->toasts.clear();
    run_command(*app, id);
    EXPECT_FALSE(feeds_state(*app).add_dialog) << id;
    EXPECT_TRUE(app->toasts.empty()) << id;
  }
}

// The panel last worked in was closed since: the add-feed commands have no panel of
// their own, so they ask for one rather than take another panel of the layout.
TEST_F(AppCommands, CombineVenuesAfterTheFocusedPanelClosedAsksForAPanel) {
  app->focused_panel = 987654321;
  ASSERT_FALSE(shell::layout_find_panel(app->layout, *app->focused_panel));
  ASSERT_FALSE(shell::layout_all_panel_ids(app->layout).empty());
  for (const char* id : {"feeds.add", "compare.add"}) {
    app->toasts.clear();
    feeds_state(*app).add_dialog.reset();
    run_command(*app, id);
    EXPECT_FALSE(feeds_state(*app).add_dialog) << id;
    ASSERT_EQ(app->toasts.size(), 1u) << id;
    EXPECT_EQ(app->toasts.back().text, "Pick a DOM, tape or chart first: feeds are added to its symbol.") << id;
  }
}

// The panel last worked in was closed since: a symbol switch with no panel of its own
// moves the layout's first panel, rather than wait 90 s on a panel that no longer
// exists after telling the user it is connecting.
TEST_F(AppCommands, ASymbolSwitchAfterTheFocusedPanelClosedMovesAPanelThatIsThere) {
  const auto ids = shell::layout_all_panel_ids(app->layout);
  ASSERT_GE(ids.size(), 2u);
  const uint64_t closed = ids.back();
  app->focused_panel = closed;
  apply_ui_action(*app, ui_close_panel(closed));
  ASSERT_FALSE(shell::layout_find_panel(app->layout, closed));
  ASSERT_EQ(app->focused_panel, closed) << "closing leaves the focus naming the panel";
  const uint64_t first = shell::layout_all_panel_ids(app->layout).front();
  FeedsState& fs = feeds_state(*app);
  fs.pending.clear();
  const shell::InstrumentRef fresh{*core::symbol_from_text("NEWUSDT"), core::VenueCode::Binance};
  resolve_panel_instrument(*app, std::nullopt, fresh);
  ASSERT_EQ(fs.pending.size(), 1u);
  EXPECT_EQ(fs.pending[0].panel, first);
  EXPECT_NE(fs.pending[0].panel, closed);
}

// Try again on a chart's load card: the venue's refusal of the symbol is forgotten, the
// chart's attempt counts up, and its pending start runs 90 s again from now.
TEST_F(AppCommands, TryAgainOnALoadCardStartsTheSymbolAfresh) {
  app.reset();
  StartOptions o;
  o.practice = true;  // no Binance check that could move the starter to Hyperliquid meanwhile
  start(o);
  frames_until_connected();
  const uint64_t chart = panels_of("chart").front();
  const auto k = shell::layout_panel_instrument(app->layout, chart);
  ASSERT_TRUE(k);
  const shell::InstrumentRef r = app->layout.instruments[*k - 1];
  const std::string venue(core::venue_name(r.venue));
  note_unlisted_symbol(venue, r.symbol.view());
  FeedsState& fs = feeds_state(*app);
  fs.loads[chart] = ChartLoadState{1, 2, r};
  chart_controls(*app).load_request = {chart, kLoadTryAgain};
  data_feeds_window(*app);
  EXPECT_FALSE(symbol_is_unlisted(venue, r.symbol.view()));
  ASSERT_EQ(fs.pending.size(), 1u);
  EXPECT_EQ(fs.pending[0].panel, chart);
  EXPECT_EQ(fs.pending[0].slot, *k);
  EXPECT_GT(fs.pending[0].deadline, clock_now_ns() + kPendingStartNs - 10'000'000'000);
  if (auto it = fs.loads.find(chart); it != fs.loads.end()) EXPECT_EQ(it->second.attempt, 3u);
  EXPECT_EQ(chart_controls(*app).load_request.request, kLoadNoRequest);
}

// A tick chart says how much trade history the connection's feeds loaded: none on
// practice data, and what a back-fill gave once one has (250 trades, the oldest 3.5
// minutes ago, make two bars of 100); other charts say nothing.
TEST_F(AppCommands, TickChartsSayHowMuchTradeHistoryTheFeedsLoaded) {
  app.reset();
  StartOptions o;
  o.practice = true;
  start(o);
  frames_until_connected();
  ASSERT_TRUE(app->connection && app->connection->live);
  const std::vector<uint64_t> charts = panels_of("chart");
  ASSERT_FALSE(charts.empty());
  const uint64_t chart = charts.front();
  // Only this chart counts trades: out of its link group, so the others keep their time bars.
  shell::layout_find_panel_mut(app->layout, chart)->link.reset();
  set_panel_bar_type(*app, chart, shell::BarType{shell::BarKind::Tick, 100, 0});
  ASSERT_EQ(shell::layout_panel_bars(app->layout, chart)->kind, shell::BarKind::Tick);
  const auto k = shell::layout_panel_instrument(app->layout, chart);
  ASSERT_TRUE(k);
  const std::string exchange = venue_display_name(app->layout.instruments[*k - 1].venue);
  data_feeds_window(*app);
  EXPECT_EQ(app->chart_notices[chart],
            "Live ticks only: " + exchange + " gave no trade history for this symbol, so tick bars start from now.");
  for (uint64_t other : charts)
    if (other != chart) EXPECT_FALSE(app->chart_notices.count(other)) << "a time chart has no tick notice";

  auto loaded = std::make_shared<feed::BackfillStats>();
  loaded->trades = 150;
  loaded->oldest = clock_now_ns() - 210'000'000'000;  // 3.5 minutes
  auto more = std::make_shared<feed::BackfillStats>();
  more->trades = 100;
  more->oldest = clock_now_ns() - 60'000'000'000;
  app->connection->live->backfill = {loaded, nullptr, more};
  const std::string two_bars = "Tick bars: " + exchange +
                               " gives the last 250 trades (about 3 min), enough for 2 bars of 100; "
                               "older bars do not exist. New trades add to it live.";
  // Then back to time bars, where the notice goes: the object form the bar-type change
  // writes, and the text form a layout file may keep ("tick:100", which the chart draws).
  for (const bool text : {false, true}) {
    if (text)
      core::json_object_insert(shell::layout_find_panel_mut(app->layout, chart)->settings, "bars",
                               JsonValue::string("tick:100"));
    data_feeds_window(*app);
    EXPECT_EQ(app->chart_notices[chart], two_bars) << text;
    set_panel_bar_type(*app, chart, shell::BarType{shell::BarKind::Time, 60, 0});
    data_feeds_window(*app);
    EXPECT_FALSE(app->chart_notices.count(chart)) << text;
  }
  // A chart of resting orders draws no bars: no notice whatever its bar type.
  shell::layout_find_panel_mut(app->layout, chart)->settings =
      *core::json_parse(R"({"chart_type":"resting_orders","bars":{"tick":100}})");
  ASSERT_EQ(shell::layout_panel_bars(app->layout, chart)->kind, shell::BarKind::Tick);
  data_feeds_window(*app);
  EXPECT_FALSE(app->chart_notices.count(chart));
}

TEST_F(AppCommands, AssetSettingsFollowAnInstrumentChange) {
  JsonValue stored = *core::json_parse(R"({"rows":0,"up":"#00ff00","bars":"time:300"})");
  EXPECT_EQ(core::json_to_string(asset_patch_for_panel(stored, "chart")),
            R"({"ticks_per_row":1,"colors":{"up":"#00ff00","down":null}})");
  EXPECT_EQ(core::json_to_string(asset_patch_for_panel(*core::json_parse(R"({"rows":2.5})"), "dom")), "{}");
  EXPECT_EQ(core::json_to_string(asset_patch_for_panel(JsonValue::object(), "chart")),
            R"({"colors":{"up":null,"down":null}})");
  EXPECT_EQ(core::json_to_string(asset_patch_for_panel(*core::json_parse(R"({"rows":5})"), "tape")), "{}");
  EXPECT_EQ(core::json_to_string(stored_asset_settings(app->layout, 0)), "{}");

  // Stored settings of instrument 2 reach a chart switched to it, bar type included.
  UiAction a;
  a.kind = UiActionKind::AssetSettingsPatch;
  a.instrument = 2;
  a.patch = stored;
  apply_ui_action(*app, a);
  const uint64_t chart = panels_of("chart").front();
  apply_ui_action(*app, ui_set_link(chart, false, 0));
  select_panel_instrument(*app, chart, 2);
  EXPECT_EQ(shell::layout_panel_instrument(app->layout, chart), 2u);
  EXPECT_EQ(bar_type_menu_label(shell::layout_panel_bars(app->layout, chart).value()), "5 minutes");
  const shell::DockPanel* p = shell::layout_find_panel(app->layout, chart);
  EXPECT_EQ(core::json_to_string(*core::json_object_get(p->settings, "compare")), "[]");
}

TEST_F(AppCommands, AnAssetsCardChangeReachesThePanelsShowingIt) {
  ASSERT_FALSE(panels_of("dom").empty());
  const uint64_t chart = panels_of("chart").front(), dom = panels_of("dom").front();
  for (uint64_t id : {chart, dom}) {
    apply_ui_action(*app, ui_set_link(id, false, 0));
    select_panel_instrument(*app, id, 2);
    ASSERT_EQ(shell::layout_panel_instrument(app->layout, id), 2u);
  }
  const auto member = [&](uint64_t id, std::string_view key) {
    const JsonValue* v = core::json_object_get(shell::layout_find_panel(app->layout, id)->settings, key);
    return v ? core::json_to_string(*v) : std::string("absent");
  };
  const auto patch = [&](uint32_t instrument, const char* json) {
    UiAction a;
    a.kind = UiActionKind::AssetSettingsPatch;
    a.instrument = instrument;
    a.patch = *core::json_parse(json);
    apply_ui_action(*app, a);
  };
  patch(2, R"({"rows":4})");
  EXPECT_EQ(member(dom, "ticks_per_row"), "4");
  EXPECT_EQ(member(chart, "ticks_per_row"), "4");
  patch(2, R"({"up":"#00FF00"})");
  EXPECT_EQ(member(chart, "colors"), R"({"up":"#00FF00","down":null})");
  patch(2, R"({"bars":"time:300"})");
  EXPECT_EQ(bar_type_menu_label(shell::layout_panel_bars(app->layout, chart).value()), "5 minutes");
  patch(2, R"({"rows":null})");
  EXPECT_EQ(member(dom, "ticks_per_row"), "1") << "rows taken away: one step a row again";
  EXPECT_EQ(member(chart, "ticks_per_row"), "1");
  patch(2, R"({"bars":"time:-5"})");
  EXPECT_EQ(bar_type_menu_label(shell::layout_panel_bars(app->layout, chart).value()), "5 minutes")
      << "bars that do not read leave the chart's";
  patch(0, R"({"rows":7})");
  EXPECT_EQ(member(dom, "ticks_per_row"), "1") << "no instrument 0: nothing changes";
}

TEST_F(AppCommands, KeysOpenTheIntervalTheSearchOrRunChords) {
  ASSERT_EQ(panels_of("chart").size(), 1u);
  app->focused_panel.reset();
  keys({ch('5')});
  ASSERT_TRUE(chart_controls(*app).interval) << "the layout's only chart";
  chart_controls(*app).interval.reset();
  app->focused_panel = 0xFFFF'FFFF;
  keys({ch('5')});
  EXPECT_FALSE(chart_controls(*app).interval) << "an active panel the layout no longer holds aims at nothing";
  run_command(*app, "panel.add_chart");
  const std::vector<uint64_t> charts = panels_of("chart");
  app->focused_panel.reset();
  keys({ch('5')});
  EXPECT_FALSE(chart_controls(*app).interval) << "two charts and none aimed at: nothing opens";
  app->focused_panel = charts[0];
  keys({ch('5')});
  ASSERT_TRUE(chart_controls(*app).interval);
  EXPECT_EQ(chart_controls(*app).interval->editor.text, "5");
  EXPECT_EQ(chart_controls(*app).interval->panel, charts[0]);
  chart_controls(*app).interval.reset();
  // Two letters typed within one frame: the first opens the search, the second finds it open.
  keys({ch('a'), ch('b')});
  EXPECT_TRUE(s().palette_open);
  EXPECT_EQ(s().palette_query, "a");
  s().palette_open = false;
  keys({ch('7'), ch('b')});
  ASSERT_TRUE(chart_controls(*app).interval) << "a digit, then a letter in the same frame";
  EXPECT_EQ(chart_controls(*app).interval->editor.text, "7");
  EXPECT_FALSE(s().palette_open) << "the open Interval window keeps the letter from opening the search";
  chart_controls(*app).interval.reset();
  keys({ch('b')});
  EXPECT_TRUE(s().palette_open);
  EXPECT_EQ(s().palette_query, "b");
  EXPECT_EQ(s().palette_filter, uint8_t(shell::PaletteKind::Symbol));
  EXPECT_EQ(s().palette_target_panel, charts[0]);
  // Escape with the search open closes it; every DOM still hears "ladder.cancel" (none built here).
  // The usage counts the batch reads tell whether a command ran; without the command
  // table's allow-list the store counts every safe id, this one too.
  analytics::UsageStore& usage = *app->usage_store;
  usage.counting = true;
  {
    std::lock_guard g(usage.lock);
    usage.known_names.reset();
  }
  const auto cancels = [&] {
    std::lock_guard g(usage.lock);
    const auto it = usage.counters.features.find("chart.draw_cancel");
    return it == usage.counters.features.end() ? uint64_t(0) : it->second;
  };
  const uint64_t cancels_before = cancels();
  keys({key(GLFW_KEY_ESCAPE)});
  EXPECT_FALSE(s().palette_open);
  EXPECT_EQ(cancels(), cancels_before) << "the search box took the Escape";
  // With a drawing's menu open Escape closes the menus and keeps the drawing tool.
  chart_controls(*app).drawing_menu = DrawingMenuState{};
  chart_controls(*app).plus_menu = AnchoredMenu{};
  chart_controls(*app).price_scale_menu = AnchoredMenu{};
  keys({key(GLFW_KEY_ESCAPE)});
  EXPECT_EQ(cancels(), cancels_before) << "the drawing menu took the Escape";
  EXPECT_FALSE(chart_controls(*app).plus_menu);
  EXPECT_FALSE(chart_controls(*app).price_scale_menu);
  chart_controls(*app).drawing_menu.reset();
  keys({key(GLFW_KEY_ESCAPE)});
  EXPECT_EQ(cancels(), cancels_before + 1);
  usage.counting = false;
  // The palette's list moves by this frame's arrow and Enter presses, counted even while its field has the focus.
  keys({key(GLFW_KEY_DOWN), key(GLFW_KEY_DOWN), key(GLFW_KEY_ENTER)}, true);
  EXPECT_EQ(s().frame_downs, 2u);
  EXPECT_EQ(s().frame_enters, 1u);
  // A chord of the key map for the chart aimed at: its bar type one step longer.
  const auto before = shell::layout_panel_bars(app->layout, charts[0]);
  keys({key(GLFW_KEY_UP, GLFW_MOD_ALT)});
  EXPECT_NE(shell::layout_panel_bars(app->layout, charts[0]), before);
  // A focused DOM aims no chart.
  app->focused_panel = panels_of("dom").front();
  keys({ch('7')});
  EXPECT_FALSE(chart_controls(*app).interval);
  // Escape leaves an open Interval window to its own keys.
  app->focused_panel = charts[0];
  keys({ch('7')});
  ASSERT_TRUE(chart_controls(*app).interval);
  keys({key(GLFW_KEY_ESCAPE)});
  EXPECT_TRUE(chart_controls(*app).interval);
  chart_controls(*app).interval.reset();
  // A chord of the key map runs its command; nothing while a text field has the focus.
  keys({key(GLFW_KEY_K, GLFW_MOD_CONTROL)}, true);
  EXPECT_FALSE(s().palette_open);
  keys({key(GLFW_KEY_K, GLFW_MOD_CONTROL)});
  EXPECT_TRUE(s().palette_open);
  EXPECT_EQ(s().palette_query, "");
  // The tester's bindings come first while it is shown and it handles the chord.
  std::vector<std::string> tester_ran;
  s().tester_shown = true;
  s().tester_bindings = {{"Ctrl+K", "tester.run"}};
  s().tester_key = [&](App&, const std::string& id) {
    tester_ran.push_back(id);
    return true;
  };
  s().palette_open = false;
  keys({key(GLFW_KEY_K, GLFW_MOD_CONTROL)});
  EXPECT_EQ(tester_ran, std::vector<std::string>{"tester.run"});
  EXPECT_FALSE(s().palette_open);
}

// The nice value of the App's thread of that name (the kernel's 15 bytes of it), read
// from /proc; none when no such thread runs.
std::optional<int> thread_nice_named(std::string_view name) {
  for (const auto& task : fs::directory_iterator("/proc/self/task")) {
    std::ifstream comm(task.path() / "comm");
    std::string n;
    if (!std::getline(comm, n) || n != name) continue;
    std::ifstream stat(task.path() / "stat");
    std::string line;
    std::getline(stat, line);
    // Past the name in brackets: state is field 3, nice field 19.
    std::istringstream rest(line.substr(line.rfind(')') + 1));
    std::string field;
    for (int i = 3; i <= 19 && rest >> field; ++i)
      if (i == 19) return std::stoi(field);
  }
  return std::nullopt;
}

// The window's thread runs two nice steps above the threads the App starts, which keep
// the priority the program runs at (where raising a priority is allowed at all); the
// repaint bell and the GPU poller, which serve the window's frames, run beside it.
TEST_F(AppCommands, TheWindowThreadRunsAboveTheThreadsItStarts) {
  const std::optional<int> window = platform::current_thread_nice();
  // A thread names itself once it runs: wait for it to be there.
  auto nice_once_named = [](std::string_view name) {
    std::optional<int> n;
    for (const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(60);
         !(n = thread_nice_named(name)) && std::chrono::steady_clock::now() < until;)
      std::this_thread::yield();
    return n;
  };
  bool allowed = false;
  std::thread([&] {
    const std::optional<int> n = platform::current_thread_nice();
    allowed = n && *n > -20 && setpriority(PRIO_PROCESS, id_t(syscall(SYS_gettid)), *n - 1) == 0;
  }).join();
  if (!allowed) GTEST_SKIP() << "this machine refuses a higher thread priority";
  // A worker of the App's own kind, started as they are.
  std::atomic<bool> done{false};
  std::thread worker = spawn_named("qx-test-other", [&] {
    while (!done.load()) std::this_thread::yield();
  });
  const std::optional<int> other = nice_once_named("qx-test-other");
  // The GPU poller of a window, started after the App as a window's is.
  std::optional<int> gpu;
  {
    GpuPoller poller(nullptr);
    gpu = nice_once_named("qx-app-gpu");
  }
  done.store(true);
  worker.join();
  const std::optional<int> bell = nice_once_named("qx-app-bell");
  ASSERT_TRUE(window && other && bell && gpu);
  EXPECT_EQ(*window, std::max(*other - 2, -20)) << "a worker keeps the priority the program runs at";
  EXPECT_EQ(*bell, *window) << "the repaint bell";
  EXPECT_EQ(*gpu, *window) << "the GPU poller";
}

// A character typed alone for the chart opens the symbol search when it is a letter of
// any script, with that letter as its text; digits of other scripts, symbols and emoji
// open nothing.
TEST_F(AppCommands, ATypedLetterOfAnyScriptOpensTheSearch) {
  ASSERT_EQ(panels_of("chart").size(), 1u);
  app->focused_panel.reset();
  const struct {
    uint32_t cp;
    const char* text;  // the search text; none: nothing opens
  } cases[] = {
      {0xE9, "\xC3\xA9"},        // e acute
      {0x0416, "\xD0\x96"},      // Cyrillic zhe
      {0x4E2D, "\xE4\xB8\xAD"},  // a CJK ideograph
      {0x2160, "\xE2\x85\xA0"},  // roman numeral one, a letter number
      {0x3005, "\xE3\x80\x85"},  // ideographic iteration mark
      {0x1F600, nullptr},        // an emoji
      {0x20AC, nullptr},         // the euro sign
      {0x0663, nullptr},         // an Arabic-Indic digit
      {0x0301, nullptr},         // a combining accent alone
      {0xD7, nullptr},           // the multiplication sign
  };
  for (const auto& c : cases) {
    s().palette_open = false;
    s().palette_query.clear();
    chart_controls(*app).interval.reset();
    keys({ch(c.cp)});
    EXPECT_EQ(s().palette_open, c.text != nullptr) << std::hex << c.cp;
    if (c.text) EXPECT_EQ(s().palette_query, c.text) << std::hex << c.cp;
    EXPECT_FALSE(chart_controls(*app).interval) << std::hex << c.cp;
  }
  s().palette_open = false;
}

TEST_F(AppCommands, PaletteChoicesAndTheWindow) {
  const shell::SettingSpec* advanced = nullptr;
  for (const shell::SettingSpec& spec : shell::settings_schema())
    if (spec.advanced) advanced = &spec;
  ASSERT_TRUE(advanced);
  palette_choose(*app, shell::PaletteKind::Setting, std::string(advanced->key));
  EXPECT_TRUE(s().settings_open);
  EXPECT_TRUE(s().settings_advanced);
  EXPECT_EQ(s().settings_search_text, advanced->label);
  palette_choose(*app, shell::PaletteKind::Setting, "no.such_key");
  EXPECT_EQ(s().settings_search_text, "");
  EXPECT_FALSE(s().settings_advanced);
  const size_t before = shell::layout_all_panel_ids(app->layout).size();
  palette_choose(*app, shell::PaletteKind::Panel, "tape");
  EXPECT_EQ(shell::layout_all_panel_ids(app->layout).size(), before + 1);
  palette_choose(*app, shell::PaletteKind::Action, "view.zoom_reset");
  EXPECT_DOUBLE_EQ(setting("appearance.text_size")->f, 1.0);
  // A broker symbol (a recent or layout instrument) opens as an option contract: it joins
  // the recent contracts and the recent symbols.
  const std::string contract = "SPY   260116C00600000";
  palette_choose(*app, shell::PaletteKind::Symbol, "schwab:" + contract);
  EXPECT_EQ(recent_symbols_list().front(), "schwab:" + contract);
  const auto& recent = app->feature_windows->accounts.contracts.lists.recent;
  EXPECT_TRUE(!recent.empty() && recent.front() == contract);

  // Typed text reaches the field; a frame with the palette open builds the index once.
  s().settings_open = false;
  run_command(*app, "palette.open");
  frame();
  frame();  // the field takes the focus it was asked for
  ImGui::GetIO().AddInputCharactersUTF8("zoom");
  frame();
  EXPECT_EQ(s().palette_query, "zoom");
  ASSERT_TRUE(s().palette_index);
  EXPECT_FALSE(s().palette_hits.empty());
  const auto* built = &*s().palette_index;
  // With an empty query the recent picks come first: six of them, a text without a colon passed over.
  const char* recents[] = {"binance:R1", "nocolon",    "binance:R3", "binance:R4", "binance:R5",
                           "binance:R6", "binance:R7", "binance:R8", "binance:R9", "binance:R10"};
  for (size_t i = std::size(recents); i-- > 0;) recent_symbols_push(recents[i]);
  s().palette_query.clear();
  frame();
  ASSERT_EQ(s().palette_symbol_rows.size(), 6u);
  EXPECT_EQ(s().palette_symbol_rows[0].id, "binance:R1");
  EXPECT_EQ(s().palette_symbol_rows[1].id, "binance:R3");
  EXPECT_EQ(s().palette_symbol_rows[5].id, "binance:R7");
  EXPECT_EQ(s().palette_symbol_rows[1].detail, "binance (recent)") << "a symbol the catalogue does not list";
  // A recent text in small letters is the catalogue's symbol all the same; a symbol the
  // catalogue keeps in mixed case is found as written.
  publish_symbol_index(
      build_symbol_index(std::vector<SymbolRow>{{"ETH-USD", "Ethereum", kVenueCoinbase, 0, SymbolClass::CryptoPair},
                                                {"kPEPE-PERP", "Pepe", kVenueHyperliquid, 0, SymbolClass::Perpetual}},
                         1),
      "2 symbols");
  recent_symbols_push("hyperliquid:kPEPE-PERP");
  recent_symbols_push("coinbase:eth-usd");
  s().palette_query.clear();
  frame();
  ASSERT_GE(s().palette_symbol_rows.size(), 2u);
  EXPECT_EQ(s().palette_symbol_rows[0].id, "coinbase:ETH-USD");
  EXPECT_EQ(s().palette_symbol_rows[0].detail, "Coinbase crypto (recent)");
  EXPECT_EQ(s().palette_symbol_rows[1].id, "hyperliquid:kPEPE-PERP");
  EXPECT_NE(s().palette_symbol_rows[1].detail, "hyperliquid (recent)");
  frame();
  EXPECT_EQ(&*s().palette_index, built);
  EXPECT_TRUE(s().palette_open);
}

TEST_F(AppCommands, SettingsPhasePassesPanelSettings) {
  auto set = [&](std::string_view k, JsonValue v) {
    ASSERT_TRUE(shell::shell_settings_set_text(app->settings, k, std::move(v))) << k;
  };
  auto patch = [&](std::string_view k) {
    auto p = settings_panel_patch(*app, k);
    return p ? core::json_to_string(*p) : std::string("none");
  };
  set("dom.center", JsonValue::string("manual"));
  EXPECT_EQ(patch("dom.center"), "none");
  set("dom.center", JsonValue::string("recenter"));
  set("dom.recenter_band_pct", JsonValue::integer(35));
  EXPECT_EQ(patch("dom.recenter_band_pct"), R"({"center":"band:35"})");
  // A DOM's own settings window takes the same margin for its edge choice.
  EXPECT_EQ(panel_body_context(*app, panels_of("dom").front()).band_pct, 35);
  set("dom.center", JsonValue::string("mid"));
  EXPECT_EQ(patch("dom.recenter_band_pct"), R"({"center":"mid"})");
  set("chart.delta_scopes", JsonValue::array());
  set("chart.show_delta", JsonValue::boolean(true));
  EXPECT_EQ(patch("chart.show_delta"), R"({"profiles":["current_bar","session"]})");
  set("chart.show_delta", JsonValue::boolean(false));
  EXPECT_EQ(patch("chart.show_delta"), R"({"profiles":[]})");
  set("chart.candles_shown", JsonValue::integer(120));
  EXPECT_EQ(patch("chart.candles_shown"), R"({"window":"latest:120"})");
  set("tape.rows", JsonValue::integer(30));
  EXPECT_EQ(patch("tape.rows"), R"({"rows":30})");
  EXPECT_EQ(patch("appearance.text_size"), "none");

  // "dom.ticks_per_row" reaches every DOM's layout entry with automatic rows off.
  set("dom.ticks_per_row", JsonValue::integer(4));
  settings_key_changed(*app, "dom.ticks_per_row");
  for (uint64_t id : panels_of("dom")) {
    const shell::DockPanel* p = shell::layout_find_panel(app->layout, id);
    EXPECT_EQ(core::json_to_string(*core::json_object_get(p->settings, "ticks_per_row")), "4");
    EXPECT_EQ(core::json_to_string(*core::json_object_get(p->settings, "auto_rows")), "false");
  }
  for (uint64_t id : panels_of("chart"))
    EXPECT_FALSE(core::json_object_get(shell::layout_find_panel(app->layout, id)->settings, "auto_rows"));
  // The liquidations overlay reaches every chart.
  set("overlays.liquidations", JsonValue::boolean(true));
  settings_key_changed(*app, "overlays.liquidations");
  for (uint64_t id : panels_of("chart")) {
    const JsonValue* liq = core::json_object_get(shell::layout_find_panel(app->layout, id)->settings, "liq");
    ASSERT_TRUE(liq) << id;
    EXPECT_EQ(core::json_to_string(*liq), R"({"on":true})");
  }
  // Every changed key writes settings.json.
  ASSERT_TRUE(shell::file_writer_drain(60000));
  fs::remove(dir / "settings.json");
  settings_key_changed(*app, "data.anything");
  ASSERT_TRUE(shell::file_writer_drain(60000));
  EXPECT_TRUE(fs::exists(dir / "settings.json"));
}

// The settings window's answers: its diagnostics button opens the diagnostics window, and a
// changed way of syncing forgets the last failure so the next sync starts at once.
TEST_F(AppCommands, SettingsWindowAnswersReachTheirWindows) {
  CommandState& c = s();
  SettingsWindowState st{app->settings, c.settings_advanced, c.settings_search_text, c.settings_section,
                         c.settings_edit_texts};
  st.open_diagnostics = true;
  app->diag = std::make_shared<DiagState>();
  app->diag->rebuilt_ns = 1;  // a rebuild of an earlier opening
  settings_window_answers(*app, st);
  EXPECT_TRUE(app->feature_windows->diagnostics_open);
  EXPECT_FALSE(app->diag->rebuilt_ns) << "the opened window rebuilds at once";
  // Asked for again while it is open: it stays open and rebuilds at once too.
  app->diag->rebuilt_ns = 2;
  settings_window_answers(*app, st);
  EXPECT_TRUE(app->feature_windows->diagnostics_open);
  EXPECT_FALSE(app->diag->rebuilt_ns) << "the open window rebuilds at once";

  CloudSyncState& sync = cloud_sync_worker_state(*app->feature_windows->cloud_sync);
  struct Case {
    const char* key;
    bool resets;
  };
  const Case cases[] = {{"sync.enabled", true},    {"sync.backend", true},       {"sync.folder", true},
                        {"sync.server_url", true}, {"sync.auto_minutes", false}, {"data.anything", false}};
  for (const Case& k : cases) {
    sync.last_error = "the folder is not there";
    sync.failures = 3;
    sync.sync_now = false;
    settings_key_changed(*app, k.key);
    EXPECT_EQ(!sync.last_error, k.resets) << k.key;
    EXPECT_EQ(sync.failures, k.resets ? 0u : 3u) << k.key;
    EXPECT_EQ(sync.sync_now, k.resets) << k.key;
  }
}

// A safety limit changed in the settings window reaches the engine at once, with its
// toast in the same frame, and the next frames do not send it again.
TEST_F(AppCommands, ARiskKeyFromTheSettingsWindowSetsTheLimitsAtOnce) {
  app.reset();
  StartOptions o;
  o.practice = true;
  start(o);
  frames_until_connected();
  frame();  // the new engine's limits, set silently
  ASSERT_TRUE(shell::shell_settings_set_text(app->settings, "risk.max_order_size", JsonValue::string("0.02")));
  const size_t before = app->toasts.size();
  settings_key_changed(*app, "risk.max_order_size");
  ASSERT_EQ(app->toasts.size(), before + 1);
  EXPECT_EQ(last_toast(), "Safety limits updated.");
  const int64_t expires = app->toasts.back().expires_ns;
  frame();
  frame();
  ASSERT_FALSE(app->toasts.empty());
  EXPECT_EQ(app->toasts.back().text, "Safety limits updated.");
  EXPECT_EQ(app->toasts.back().expires_ns, expires) << "announced once, not renewed by a second sending";
}

// A panel that refuses an instrument keeps what it had: the layout does not
// record the refused instrument, the refusal is a toast, and the panels that
// accepted it (the rest of its group) still switch.
TEST_F(AppCommands, RefusedInstrumentSwitchStopsForThatPanel) {
  ASSERT_EQ(restart_with_recording_charts(), 1u);
  ASSERT_TRUE(app->panels.at(1).host);
  ASSERT_EQ(shell::layout_find_panel(app->layout, 1)->kind, "chart");
  auto& chart = static_cast<test::RecordingPanel&>(*app->panels.at(1).host->panel);
  const uint32_t before = chart.instrument;
  // The chart's host stops knowing instrument 3, as a host does for a market its engine lacks.
  auto& known = app->panels.at(1).host->instruments;
  std::erase_if(known, [](const core::Instrument& i) { return i.id == 3; });
  ASSERT_TRUE(shell::layout_find_panel(app->layout, 1)->link);
  const uint64_t dom = panels_of("dom").front();
  ASSERT_EQ(shell::layout_find_panel(app->layout, dom)->link, shell::layout_find_panel(app->layout, 1)->link);
  apply_ui_action(*app, ui_set_link(1, false, 0));
  const auto stored_before = core::json_object_get(shell::layout_find_panel(app->layout, 1)->settings, "instrument");
  const std::string leaf_before = stored_before ? core::json_to_string(*stored_before) : "none";
  select_panel_instrument(*app, 1, 3);
  EXPECT_EQ(chart.instrument, before) << "the chart keeps its instrument";
  const auto stored = core::json_object_get(shell::layout_find_panel(app->layout, 1)->settings, "instrument");
  EXPECT_EQ(stored ? core::json_to_string(*stored) : "none", leaf_before) << "the layout does not record it";
  EXPECT_NE(last_toast().find("nknown"), std::string::npos) << last_toast();
  // An instrument it knows goes through and is recorded.
  select_panel_instrument(*app, 1, 2);
  EXPECT_EQ(chart.instrument, 2u);
  EXPECT_EQ(shell::layout_panel_instrument(app->layout, 1), 2u);
}

// A symbol the layout has just gained, which the running data connection does not serve
// yet (it is set up again for it), still switches the panel: the panel is made again from
// its layout entry instead of being offered a symbol its engine does not know, so no
// refusal is told for a switch that lands.
TEST_F(AppCommands, ASymbolTheConnectionDoesNotServeYetSwitchesThePanelWithoutARefusal) {
  ASSERT_EQ(restart_with_recording_charts(), 1u);
  apply_ui_action(*app, ui_set_link(1, false, 0));
  const auto index_before = shell::layout_panel_instrument(app->layout, 1);
  ASSERT_TRUE(index_before);
  const auto symbol = core::symbol_from_text("NEWCOINUSDT");
  ASSERT_TRUE(symbol);
  app->layout.instruments.push_back({*symbol, app->layout.instruments[*index_before - 1].venue});
  const uint32_t index = uint32_t(app->layout.instruments.size());
  app->toasts.clear();
  select_panel_instrument(*app, 1, index);
  EXPECT_EQ(shell::layout_panel_instrument(app->layout, 1), index) << "the layout takes the switch";
  EXPECT_EQ(last_toast().find("nknown"), std::string::npos) << last_toast();
}

// A product list loader the test holds: it answers when released (or throws), and
// counts how often it was asked.
class HeldProducts final : public ProductListLoader {
 public:
  explicit HeldProducts(std::optional<ProductListResult> answer) : answer_(std::move(answer)) {}
  ProductListResult list() override {
    ++calls;
    std::unique_lock lock(mu_);
    cv_.wait(lock, [&] { return released_; });
    if (!answer_) throw std::runtime_error("the loader died");
    return *answer_;
  }
  void release() {
    std::lock_guard lock(mu_);
    released_ = true;
    cv_.notify_all();
  }
  void hold() {
    std::lock_guard lock(mu_);
    released_ = false;
  }
  std::atomic<int> calls{0};

 private:
  std::optional<ProductListResult> answer_;
  std::mutex mu_;
  std::condition_variable cv_;
  bool released_ = false;
};

// The Coinbase product list loads off the frame once: frames go on while the loader
// holds; its answer, its error or its death is the dialog's status, and a failed load
// is tried again only after the dialog was closed and opened again.
TEST_F(AppCommands, TheProductListLoadsOffTheFrameAndAFailureWaitsForAReopening) {
  const struct {
    const char* name;
    std::optional<ProductListResult> answer;
    std::optional<std::string> status;  // once the loader answered
  } cases[] = {
      {"list", ProductListResult(std::vector<std::string>{"BTC-USD", "ETH-USD"}), std::nullopt},
      {"error", ProductListResult(std::unexpected(std::string("HTTP 503"))),
       "The Coinbase product list could not be loaded (HTTP 503). Symbols already in your layout still work; close "
       "and reopen this to try again."},
      {"died", std::nullopt,
       "The Coinbase product list could not be loaded (the product list load stopped). Symbols already in your "
       "layout still work; close and reopen this to try again."},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    s().product_list.reset();
    s().product_list_error.reset();
    auto loader = std::make_shared<HeldProducts>(c.answer);
    s().product_loader = loader;
    std::optional<std::string> status;
    std::vector<std::string> matches;
    SymbolEntryAnswers next;
    s().symbol_entry_form = [&](SymbolEntryRequest&, const std::optional<std::string>& st,
                                const std::vector<std::string>& m) {
      status = st;
      matches = m;
      return std::exchange(next, {});
    };
    s().symbol_entry_request = SymbolEntryRequest{"coinbase", "eth"};
    for (int i = 0; i < 3; ++i) frame();  // the loader holds: the frames do not wait for it
    EXPECT_EQ(status, "Loading the Coinbase product list...");
    loader->release();
    for (auto until = std::chrono::steady_clock::now() + std::chrono::seconds(60);
         s().product_list_worker && std::chrono::steady_clock::now() < until;)
      frame();
    ASSERT_FALSE(s().product_list_worker);
    frame();
    EXPECT_EQ(status, c.status);
    EXPECT_EQ(matches, c.answer && *c.answer ? std::vector<std::string>{"ETH-USD"} : std::vector<std::string>{});
    for (int i = 0; i < 3; ++i) frame();
    EXPECT_EQ(loader->calls, 1) << "one load while the dialog stays open";
    next.close = true;
    frame();
    EXPECT_FALSE(s().symbol_entry_request);
    loader->hold();
    s().symbol_entry_request = SymbolEntryRequest{"coinbase", "eth"};
    frame();
    const bool reloads = !(c.answer && *c.answer);
    EXPECT_EQ(bool(s().product_list_worker), reloads) << "a kept list is not loaded again";
    loader->release();
    for (auto until = std::chrono::steady_clock::now() + std::chrono::seconds(60);
         s().product_list_worker && std::chrono::steady_clock::now() < until;)
      frame();
    EXPECT_EQ(loader->calls, reloads ? 2 : 1);
    s().symbol_entry_request.reset();
  }
}

// "Add a symbol" opens 420 points high, the height the program gives a new window (the
// quick tour's), and wide enough for its exchange row: nothing in it is cut at the edge.
TEST_F(AppCommands, TheAddASymbolDialogOpensAtTheNewWindowHeightAndShowsItsRowsWhole) {
  s().symbol_entry_request = SymbolEntryRequest{"binance", "eth-usd"};
  for (int i = 0; i < 4; ++i) frame();
  ASSERT_TRUE(s().symbol_entry_request);
  ImGuiWindow* w = ImGui::FindWindowByName("Add a symbol");
  ASSERT_NE(w, nullptr);
  EXPECT_FLOAT_EQ(w->SizeFull.y, 420);
  EXPECT_GE(w->SizeFull.x, 340);
  EXPECT_LE(w->ContentSize.x, w->ContentRegionRect.GetWidth()) << "a row runs past the window's edge";
  EXPECT_FALSE(w->HasCloseButton);
  s().symbol_entry_request.reset();
  frame();
}

// Outside Coinbase's list the dialog takes the text as typed, trimmed of white space of
// every kind and upper-cased (the hyphen kept): a refusal quotes that symbol.
TEST_F(AppCommands, TheAddASymbolDialogSubmitsTheTypedTextTrimmedAndUpperCased) {
  const struct {
    const char* venue;
    const char* typed;
    const char* toast;
  } cases[] = {
      {"binance", "btc-usd!", "\"BTC-USD!\" is not a valid binance symbol."},
      {"binance", "\xC2\xA0 eth?\t\xE2\x80\x83", "\"ETH?\" is not a valid binance symbol."},
      {"coinbase", "\xC2\xA0sol!-usd ", "\"SOL!-USD\" is not a valid coinbase symbol."},  // list not loaded
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.typed);
    s().product_list.reset();
    s().product_list_error = "held";  // no load starts: the list stays not loaded
    bool submit = true;
    s().symbol_entry_form = [&](SymbolEntryRequest&, const std::optional<std::string>&,
                                const std::vector<std::string>&) {
      SymbolEntryAnswers a;
      a.submit = std::exchange(submit, false);
      return a;
    };
    app->toasts.clear();
    s().symbol_entry_request = SymbolEntryRequest{c.venue, c.typed};
    frame();
    EXPECT_EQ(last_toast(), c.toast);
    EXPECT_TRUE(s().symbol_entry_request) << "a refused switch keeps the dialog open";
    s().symbol_entry_request.reset();
    s().product_list_error.reset();
  }
  s().symbol_entry_form = nullptr;
}

// A new App asks Coinbase itself for the "Add a symbol" list (here a loopback exchange):
// the dialog offers the exchange's tradable products, not a list of this build's.
TEST_F(AppCommands, TheAddASymbolDialogListsTheProductsCoinbaseTrades) {
  const std::string online = R"("status":"online","base_currency":"QQZ","quote_currency":"USD")";
  const std::string body = "[{\"id\":\"QQZ-USD\"," + online + "},{\"id\":\"QQZ-EUR\"," + online +
                           ",\"trading_disabled\":true},{\"id\":\"QQZ-BTC\",\"status\":\"delisted\"," +
                           "\"base_currency\":\"QQZ\",\"quote_currency\":\"BTC\"}]";
  core::JsonValue answer = core::JsonValue::object();
  core::json_object_insert(answer, "status", core::JsonValue::integer(200));
  core::json_object_insert(answer, "body", core::JsonValue::string(body));
  core::JsonValue answers = core::JsonValue::array();
  answers.arr.push_back(answer);
  core::JsonValue routes = core::JsonValue::object();
  core::json_object_insert(routes, "/products", answers);
  core::JsonValue scenario = core::JsonValue::object();
  core::json_object_insert(scenario, "routes", routes);
  venue_test::MockVenue peer(core::json_to_string(scenario));
  ASSERT_NE(peer.port(), 0) << "the mock venue needs python3";
  ::setenv("QX_TEST_COINBASE_REST", peer.http_base().c_str(), 1);
  app.reset();
  start({});
  ::unsetenv("QX_TEST_COINBASE_REST");
  ASSERT_TRUE(s().product_loader);
  std::optional<std::string> status;
  std::vector<std::string> matches;
  s().symbol_entry_form = [&](SymbolEntryRequest&, const std::optional<std::string>& st,
                              const std::vector<std::string>& m) {
    status = st;
    matches = m;
    return SymbolEntryAnswers{};
  };
  s().symbol_entry_request = SymbolEntryRequest{"coinbase", "qqz"};
  frame();
  for (auto until = std::chrono::steady_clock::now() + std::chrono::seconds(60);
       s().product_list_worker && std::chrono::steady_clock::now() < until;)
    frame();
  ASSERT_FALSE(s().product_list_worker);
  frame();
  EXPECT_EQ(status, std::nullopt);
  EXPECT_EQ(matches, std::vector<std::string>{"QQZ-USD"}) << "only the product Coinbase trades now";
  ASSERT_TRUE(s().product_list);
  EXPECT_EQ(*s().product_list, std::vector<std::string>{"QQZ-USD"});
  EXPECT_NE(peer.log().find("/products"), std::string::npos) << peer.log();
  s().symbol_entry_request.reset();
}

// The inspection ids outside the command table reach their handlers (an
// unknown one still ends in the toast); each leaves the state it names.
TEST_F(AppCommands, InspectionIdsReachTheirHandlers) {
  const std::pair<const char*, bool> ids[] = {
      {"check.minimize", true},       {"check.feed_down", true},      {"check.one_click:select", true},
      {"fund.pin_first", true},       {"check.one_click:off", false}, {"check.feed_downs", false},
      {"fund.pin_symbol_card", true},
  };
  for (const auto& [id, known] : ids) {
    app->toasts.clear();
    run_command(*app, id);
    const bool toasted = std::any_of(app->toasts.begin(), app->toasts.end(),
                                     [&](const auto& t) { return t.text == "Not available yet: " + std::string(id); });
    EXPECT_EQ(toasted, !known) << id;
  }
  EXPECT_EQ(tk.minimize_requests, 1) << "one request, for check.minimize only";
  EXPECT_FALSE(app->event_card) << "no chart shows events and no row is selected: nothing is pinned";
}

// The feed-down banner is drawn for the feed the check names, with no feed down otherwise.
TEST_F(AppCommands, FeedDownCheckShowsTheBanner) {
  frame();
  const auto banner = [] {
    const ImGuiWindow* w = ImGui::FindWindowByName("##qx-feed-banner");
    return w && (w->Active || w->WasActive);
  };
  EXPECT_FALSE(banner());
  run_command(*app, "check.feed_down");
  ASSERT_TRUE(s().windows.feed_down);
  EXPECT_EQ(s().windows.feed_down->first, "Coinbase");
  EXPECT_EQ(s().windows.feed_down->second, 5) << "reconnecting";
  frame();
  frame();
  EXPECT_TRUE(banner());
}

class AppTradingCommands : public AppCommands {
 protected:
  void SetUp() override {
    test::HeadlessApp::SetUp();
    StartOptions o;
    o.practice = true;
    start(o);
    frames_until_connected();
    const auto loaded = [&](std::string_view kind) -> std::optional<uint64_t> {
      for (const auto& [id, slot] : app->panels)
        if (slot.host && slot.host->panel && slot.host->panel->kind() == kind) return id;
      return std::nullopt;
    };
    for (auto until = std::chrono::steady_clock::now() + std::chrono::seconds(60);
         !(loaded("dom") && loaded("chart")) && std::chrono::steady_clock::now() < until;)
      frame();
    ASSERT_TRUE(loaded("dom") && loaded("chart"));
    dom = *loaded("dom");
    chart = *loaded("chart");
  }
  uint64_t dom = 0, chart = 0;
};

// "select" hands the DOM's ticket price back to it as an integer patch, which
// reaches the layout too; a ticket without a price gets nothing.
TEST_F(AppTradingCommands, OneClickSelectPatchesTheTicketPrice) {
  const auto layout_price = [&]() -> const JsonValue* {
    const shell::DockPanel* p = shell::layout_find_panel(app->layout, dom);
    return p && p->settings.is_object() ? core::json_object_get(p->settings, "ticket_price") : nullptr;
  };
  JsonValue none = JsonValue::object();
  core::json_object_insert(none, "ticket_price", JsonValue::null());
  ASSERT_TRUE(sdk::panel_host_sync(*app->panels.at(dom).host, none));
  run_command(*app, "check.one_click:select", dom);
  const JsonValue* unset = layout_price();
  EXPECT_FALSE(unset && unset->is_number()) << "no price, no patch";
  const auto* d = dynamic_cast<const sdk::DomPanel*>(app->panels.at(dom).host->panel.get());
  ASSERT_TRUE(d);
  EXPECT_FALSE(d->model().settings.ticket_price);

  // The price is set on the live panel only, so only the check's patch brings it to the layout.
  JsonValue price = JsonValue::object();
  core::json_object_insert(price, "ticket_price", JsonValue::integer(123457));
  ASSERT_TRUE(sdk::panel_host_sync(*app->panels.at(dom).host, price));
  const JsonValue* before = layout_price();
  ASSERT_FALSE(before && before->is_int() && before->i == 123457);
  run_command(*app, "check.one_click:select", dom);
  const JsonValue* after = layout_price();
  ASSERT_TRUE(after);
  EXPECT_TRUE(after->is_int());
  EXPECT_EQ(after->i, 123457);
  EXPECT_EQ(d->model().settings.ticket_price, 123457);
}

// The pinned event card comes from the first chart showing events: its first
// event still to come, else its first; nothing without events or with them hidden.
TEST_F(AppTradingCommands, PinFirstPinsTheChartsEventCard) {
  auto& c = dynamic_cast<sdk::ChartPanel&>(*app->panels.at(chart).host->panel);
  const auto marker = [](const char* title, uint8_t state) {
    sdk::FundMarker m;
    m.time_ns = 1'760'000'000'000'000'000;
    m.title = title;
    m.state = state;
    m.detail = std::string(title) + " detail";
    return m;
  };
  const struct {
    std::vector<sdk::FundMarker> markers;
    bool shown;
    std::optional<std::string> pinned;
  } cases[] = {
      {{}, true, std::nullopt},
      {{marker("CPI", 2), marker("Jobs", 0), marker("GDP", 0)}, true, "Jobs"},
      {{marker("CPI", 2), marker("Jobs", 3)}, true, "CPI"},
      {{marker("Jobs", 0)}, false, std::nullopt},
  };
  for (const auto& k : cases) {
    app->event_card.reset();
    c.state().events.markers = k.markers;
    c.state().settings.events.show = k.shown;
    run_command(*app, "fund.pin_first");
    ASSERT_EQ(app->event_card.has_value(), k.pinned.has_value()) << k.markers.size();
    if (!k.pinned) continue;
    EXPECT_EQ(app->event_card->content.title, *k.pinned);
    ASSERT_FALSE(app->event_card->content.rows.empty());
    EXPECT_EQ(app->event_card->content.rows.front().second, *k.pinned + " detail");
    EXPECT_EQ(app->event_card->x, 520);
    EXPECT_EQ(app->event_card->y, 330);
  }
  // A pinned card stays through the frame that shows it.
  c.state().events.markers = {marker("Jobs", 0)};
  c.state().settings.events.show = true;
  run_command(*app, "fund.pin_first");
  frame();
  EXPECT_TRUE(app->event_card);
}

// The pinned symbol card is the card of the row last pressed in the first
// watchlist with a selection, at (420, 260); nothing without a selection, once
// the selected instrument has left the list, or without a watchlist.
TEST_F(AppTradingCommands, PinSymbolCardPinsTheSelectedRowsCard) {
  const auto watchlist = [&]() -> std::pair<uint64_t, sdk::WatchlistPanel*> {
    for (const auto& [id, slot] : app->panels)
      if (slot.host && slot.host->panel)
        if (auto* w = dynamic_cast<sdk::WatchlistPanel*>(slot.host->panel.get())) return {id, w};
    return {0, nullptr};
  };
  for (auto until = std::chrono::steady_clock::now() + std::chrono::seconds(60);
       !watchlist().second && std::chrono::steady_clock::now() < until;)
    frame();
  auto [list_id, list] = watchlist();
  ASSERT_TRUE(list);
  const std::vector<uint32_t> listed = list->model().settings.instruments;
  ASSERT_FALSE(listed.empty());
  const uint32_t first = listed.front();
  std::string symbol;
  for (const core::Instrument& i : list->model().instruments)
    if (i.id == first) symbol = std::string(i.symbol.view());
  ASSERT_FALSE(symbol.empty());
  // Without a renderer the App paints no panel: the rows are drawn here, as a frame would.
  const scene::Theme* theme = scene::theme_by_name("midnight");
  ASSERT_TRUE(theme);
  const scene::ChartStyle style = scene::chart_style_from_theme(*theme, false);
  scene::PanelScene picture;
  const auto draw_rows = [&](std::span<const uint32_t> ids) {
    engine::WatchlistSnapshot snap;
    for (uint32_t id : ids) {
      engine::WatchlistRow r;
      r.instrument_id = r.requested_id = id;
      snap.rows.push_back(r);
    }
    sdk::watchlist_paint(list->model(), &snap, core::Instrument{}, style, picture);
  };
  draw_rows(listed);
  const auto press_first_row = [&] {
    sdk::PanelEvent e;
    e.kind = sdk::PanelEventKind::Press;
    e.x = 10;
    e.y = list->model().layout.row_h * 1.5f;
    (void)list->handle_event(e, nullptr);
  };
  const struct {
    const char* what;
    std::function<void()> step;
    std::optional<std::string> pinned;
  } cases[] = {
      {"no row selected", [] {}, std::nullopt},
      {"the first row pressed", press_first_row, symbol},
      {"the selected instrument gone from the list", [&] { draw_rows(std::span<const uint32_t>(listed).subspan(1)); },
       std::nullopt},
      {"no watchlist",
       [&] {
         draw_rows(listed);
         press_first_row();
         run_command(*app, "panel.close", list_id);
         for (auto until = std::chrono::steady_clock::now() + std::chrono::seconds(60);
              watchlist().second && std::chrono::steady_clock::now() < until;)
           frame();
         ASSERT_FALSE(watchlist().second);
       },
       std::nullopt},
  };
  for (const auto& k : cases) {
    app->event_card.reset();
    k.step();
    run_command(*app, "fund.pin_symbol_card");
    ASSERT_EQ(app->event_card.has_value(), k.pinned.has_value()) << k.what;
    if (!k.pinned) continue;
    EXPECT_EQ(app->event_card->content.title, *k.pinned) << k.what;
    EXPECT_TRUE(app->event_card->content.subtitle == "What is happening around this symbol" ||
                app->event_card->content.subtitle == "Company: filings, results and headlines")
        << app->event_card->content.subtitle;
    EXPECT_EQ(app->event_card->x, 420);
    EXPECT_EQ(app->event_card->y, 260);
    frame();
    EXPECT_TRUE(app->event_card) << "a pinned card stays through the frame that shows it";
  }
}

// The drawing demonstrations go to the first loaded chart as its own commands,
// whatever follows the colon.
TEST_F(AppCommands, DrawDemoChecksReachTheFirstChart) {
  const uint64_t chart = restart_with_recording_charts();
  ASSERT_TRUE(app->panels.at(chart).host);
  auto& panel = static_cast<test::RecordingPanel&>(*app->panels.at(chart).host->panel);
  const std::pair<const char*, const char*> cases[] = {
      {"check.draw_demo", "chart.draw_demo"},      {"check.draw_demo:12", "chart.draw_demo"},
      {"check.draw_demo:many", "chart.draw_demo"}, {"check.draw_demo2", "chart.draw_demo2"},
      {"check.draw_demo2:5", "chart.draw_demo2"},  {"check.draw_demo3", nullptr},
  };
  for (const auto& [id, command] : cases) {
    panel.events.clear();
    app->toasts.clear();
    run_command(*app, id);
    std::vector<std::string> got;
    for (const sdk::PanelEvent& e : panel.events)
      if (e.kind == sdk::PanelEventKind::Command) got.push_back(e.text);
    EXPECT_EQ(got, command ? std::vector<std::string>{command} : std::vector<std::string>{}) << id;
    EXPECT_EQ(app->toasts.empty(), command != nullptr) << id;
  }
}

}  // namespace
}  // namespace qx::app
