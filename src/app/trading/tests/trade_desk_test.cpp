// The App's order road with the practice engine and no window: a question
// names the account and an answer sends only there; Cancel sends nothing;
// Enter answers only a settled, focused question; one-click trading follows
// "trading.confirm" on every ladder; the kill switch and the routes.
#include "app/trading/tests/trade_desk_fixture.hpp"

namespace qx::app {
namespace {

TEST_F(TradeDeskTest, AQuestionNamesThePaperAccountCancelSendsNothingConfirmFills) {
  open();
  buy_at_market(dom);
  ASSERT_TRUE(app->trade->pending);
  EXPECT_TRUE(app->trade->pending->question.starts_with("PAPER: Buy ")) << app->trade->pending->question;
  EXPECT_TRUE(app->trade->pending->question.ends_with(" at the market"));
  // Escape cancels: nothing is sent, and the account stays flat.
  frame();
  frame_with_key(ImGuiKey_Escape, true);
  frame_with_key(ImGuiKey_Escape, false);
  EXPECT_FALSE(app->trade->pending);
  app->trade->paper_rows.reset();
  app->trade->paper_asked_ns = 0;
  ASSERT_TRUE(frames_until([&] { return app->trade->paper_rows.has_value(); }));
  EXPECT_EQ(paper_position(), 0);

  // Enter held since before the question, and Enter in its first frame, send nothing.
  frame_with_key(ImGuiKey_Enter, true);
  buy_at_market(dom);
  frame_with_key(ImGuiKey_Enter, true);
  frame_with_key(ImGuiKey_Enter, true);
  EXPECT_TRUE(app->trade->pending) << "a held Enter never answers";
  frame_with_key(ImGuiKey_Enter, false);
  // A second question takes the place of the first without a word: nothing was sent for
  // the first, and the dialog now shows the second.
  const uint64_t asked = app->trade->questions_asked;
  app->trade->pending->question = "the earlier question";
  const size_t toasts_before = app->toasts.size();
  buy_at_market(dom);
  ASSERT_TRUE(app->trade->pending);
  EXPECT_EQ(app->trade->questions_asked, asked + 1);
  EXPECT_TRUE(app->trade->pending->question.starts_with("PAPER: Buy ")) << app->trade->pending->question;
  EXPECT_EQ(app->toasts.size(), toasts_before) << (app->toasts.empty() ? "" : app->toasts.back().text);
  frame_with_key(ImGuiKey_Enter, true);  // the new question's first frame
  EXPECT_TRUE(app->trade->pending);
  frame_with_key(ImGuiKey_Enter, false);
  frame_with_key(ImGuiKey_Enter, true);  // pressed on a settled, focused question: Confirm
  frame_with_key(ImGuiKey_Enter, false);
  EXPECT_FALSE(app->trade->pending);
  ASSERT_TRUE(frames_until([&] { return paper_position() > 0; })) << "the confirmed market buy fills";
  EXPECT_EQ(paper_position(), sdk::dom_order_size(ladder().model()));
}

// A simulated-broker route's question for a market buy on the DOM, shown: its window,
// or none when it did not open.
ImGuiWindow* TradeDeskTest::show_simulated_question() {
  PendingOrderConfirmation p;
  p.question = "SIM: Buy 1 BTCUSDT at the market";
  p.badge = "SIM";
  p.panel = dom;
  p.kind = AccountKind::Simulated;
  p.route = OrderRoute{1, 7};
  app->trade->pending = p;
  frame();  // the window measures itself
  if (!app->trade->pending) return nullptr;
  frame();
  return ImGui::FindWindowByName(std::string(kConfirmTitle).c_str());
}

// The simulated broker's line under the question is in the theme's amber, so that it
// reads on the light themes too (the white of a warning's text does not).
TEST_F(TradeDeskTest, TheSimulatedBrokersLineIsInTheThemesAmber) {
  open();
  ImGuiWindow* w = show_simulated_question();
  ASSERT_NE(w, nullptr);
  const uint32_t amber = current_theme_palette().status_pending | 0xFF000000u;
  size_t amber_vertices = 0;
  for (const ImDrawVert& v : w->DrawList->VtxBuffer) amber_vertices += v.col == amber;
  // Every glyph is four vertices: the line's eighty-odd letters give hundreds.
  EXPECT_GT(amber_vertices, 200u);
}

// On the light Daylight theme every glyph of the question window reads on the window's
// background, the account's "SIM" badge in front of the question included (it was drawn
// in the white of a warning's text).
TEST_F(TradeDeskTest, TheQuestionsBadgeReadsOnALightTheme) {
  open();
  run_command(*app, "theme.set.daylight");
  frame();
  ImGuiWindow* w = show_simulated_question();
  ASSERT_NE(w, nullptr);
  const ImU32 background = ImGui::GetColorU32(ImGuiCol_WindowBg) | IM_COL32_A_MASK;
  const std::vector<ImU32> colours = test::glyph_colours(*w);
  ASSERT_FALSE(colours.empty());
  for (const ImU32 c : colours)
    EXPECT_GE(test::wcag_contrast(c, background), 4.5) << std::hex << c << " on " << background;
}

// The route chooser shows the paper route in the theme's blue, also where the accent
// is not blue (Terminal Amber's accent is the amber of a simulated-broker route).
TEST_F(TradeDeskTest, TheRouteChooserShowsPaperInTheThemesBlue) {
  open();
  for (const char* theme : {"midnight", "amber"}) {
    run_command(*app, std::string("theme.set.") + theme);
    frame();
    const ThemePalette pal = current_theme_palette();
    ImGui::NewFrame();
    ImGui::SetNextWindowPos(ImVec2(10, 10));
    ImGui::SetNextWindowSize(ImVec2(400, 200));
    ImGui::Begin("route chooser test");
    const int before = ImGui::GetWindowDrawList()->VtxBuffer.Size;
    order_route_chooser(*app, dom, std::nullopt);
    size_t blue = 0, accent = 0;
    const ImVector<ImDrawVert>& vs = ImGui::GetWindowDrawList()->VtxBuffer;
    for (int i = before; i < vs.Size; ++i) {
      blue += vs[i].col == (pal.info_accent | 0xFF000000u);
      accent += vs[i].col == (pal.accent | 0xFF000000u);
    }
    ImGui::End();
    ImGui::EndFrame();
    EXPECT_GE(blue, 5u * 4) << theme << ": the five letters of PAPER";
    // Terminal Amber's accent is the amber of a simulated-broker route: PAPER is never in it.
    if (std::string_view(theme) == "amber") EXPECT_LT(accent, 5u * 4) << theme;
  }
}

// The note of an account that cannot send is in the card text colour (#E8E8E8 on the
// default theme), brighter than the body text around it.
TEST_F(TradeDeskTest, TheViewOnlyNoteIsInTheCardTextColour) {
  open();
  run_command(*app, "theme.set.midnight");
  auto sim = std::make_shared<RecordingSession>(1, false);  // not armed: view only
  app->trade->sessions = {sim};
  run_command(*app, "live.select_sim", dom);
  frame();
  const ThemePalette pal = current_theme_palette();
  ASSERT_NE(pal.card_text, pal.text);
  ImGui::NewFrame();
  ImGui::SetNextWindowPos(ImVec2(10, 10));
  ImGui::SetNextWindowSize(ImVec2(700, 300));
  ImGui::Begin("accounts view test");
  tab_accounts_view(*app, dom, "orders", {20, 20, 680, 280});
  size_t note = 0;
  for (ImGuiWindow* w : ImGui::GetCurrentContext()->Windows)
    if (std::string_view(w->Name).starts_with("accounts view test"))
      for (const ImDrawVert& v : w->DrawList->VtxBuffer) note += v.col == (pal.card_text | 0xFF000000u);
  ImGui::End();
  ImGui::EndFrame();
  // Every glyph is four vertices: the note's hundred-odd letters give hundreds.
  EXPECT_GT(note, 300u);
}

// The account view goes from its header and note straight to the kind's rows: no rule is
// drawn across the panel between them, for any kind of account panel.
TEST_F(TradeDeskTest, TheAccountViewDrawsNoRuleUnderItsHeader) {
  open();
  run_command(*app, "theme.set.midnight");
  auto sim = std::make_shared<RecordingSession>(1, false);
  app->trade->sessions = {sim};
  for (const bool routed : {false, true}) {
    if (routed) run_command(*app, "live.select_sim", dom);
    frame();
    for (const char* kind : {"orders", "positions", "fills", "balances"}) {
      ImGui::NewFrame();
      const ImU32 rule = ImGui::GetColorU32(ImGuiCol_Separator);
      ImGui::SetNextWindowPos(ImVec2(10, 10));
      ImGui::SetNextWindowSize(ImVec2(700, 300));
      ImGui::Begin("accounts rule test");
      tab_accounts_view(*app, dom, kind, {20, 20, 680, 280});
      float widest = 0;
      for (ImGuiWindow* w : ImGui::GetCurrentContext()->Windows) {
        if (!std::string_view(w->Name).starts_with("accounts rule test/")) continue;
        float lo = 1e9f, hi = -1e9f;
        for (const ImDrawVert& v : w->DrawList->VtxBuffer)
          if (v.col == rule) lo = std::min(lo, v.pos.x), hi = std::max(hi, v.pos.x);
        widest = std::max(widest, hi - lo);
      }
      ImGui::End();
      ImGui::EndFrame();
      // The route chooser's frame is 230 points wide; a rule would run the panel's 680.
      EXPECT_LT(widest, 400.0f) << kind << (routed ? " on the simulated broker" : " on paper");
    }
  }
}

// The route chooser is 230 points wide, in a wide window and in one narrower than it.
TEST_F(TradeDeskTest, TheRouteChooserIs230PointsWide) {
  open();
  frame();
  for (const float window_width : {400.0f, 260.0f, 150.0f}) {
    ImGui::NewFrame();
    ImGui::SetNextWindowPos(ImVec2(10, 10));
    ImGui::SetNextWindowSize(ImVec2(window_width, 200));
    ImGui::Begin("route chooser width test");
    order_route_chooser(*app, dom, std::nullopt);
    const float width = ImGui::GetItemRectSize().x;
    ImGui::End();
    ImGui::EndFrame();
    EXPECT_FLOAT_EQ(width, 230.0f) << "window " << window_width;
  }
}

// A trade-list popup whose last query failed shows the error's text in the look's
// warning colour (the theme's amber), above the list it kept.
TEST_F(TradeDeskTest, ATradeListErrorIsInTheWarningColour) {
  open();
  run_command(*app, "theme.set.midnight");
  TradesAtPriceResult r;
  r.request.query.price = 100;
  r.request.row_ticks = 1;
  r.error = "Timeout";
  r.answered_ns = 0;  // no refresh while the test looks
  app->trade->history.push_back(r);
  frame();
  frame();
  ImGuiWindow* w = ImGui::FindWindowByName("###trades0_100_1_0");
  ASSERT_NE(w, nullptr);
  const uint32_t amber = 0xFF49B9E9u;  // midnight's amber, #E9B949
  size_t n = 0;
  for (const ImDrawVert& v : w->DrawList->VtxBuffer) n += v.col == amber;
  EXPECT_GE(n, 7u * 4) << "the seven letters of Timeout";
}

// Closing one trade-list popup leaves the others open; a popup's window is known by its
// place in the list (with its prices and instrument), so one that stood after the closed
// one is a new window, placed afresh, while one before it keeps its place.
TEST_F(TradeDeskTest, ClosingATradeListPopupGivesTheLaterOnesANewWindow) {
  open();
  app->trade->history.clear();
  for (const int64_t price : {100, 200, 300}) {
    TradesAtPriceResult r;
    r.request.query.price = price;
    r.refreshing = true;  // no scan while the test looks
    (void)keep_history_result(app->trade->history, std::move(r));
  }
  // The shown window titled with a popup's price.
  const auto shown = [](std::string_view title) -> ImGuiWindow* {
    for (ImGuiWindow* w : GImGui->Windows)
      if (w->Active && std::string_view(w->Name).starts_with(title)) return w;
    return nullptr;
  };
  frame();
  ASSERT_NE(shown("Trades at 1.00###"), nullptr);
  ASSERT_NE(shown("Trades at 3.00###"), nullptr);
  const std::string before = shown("Trades at 3.00###")->Name;
  ImGui::SetWindowPos(shown("Trades at 1.00###"), ImVec2(333, 222));  // where the user dragged them
  ImGui::SetWindowPos(shown("Trades at 3.00###"), ImVec2(444, 111));
  app->trade->history[1].open = false;
  frame();
  frame();
  ASSERT_EQ(app->trade->history.size(), 2u);
  ASSERT_NE(shown("Trades at 1.00###"), nullptr);
  EXPECT_EQ(shown("Trades at 1.00###")->Pos.x, 333) << "a popup before the closed one keeps its place";
  EXPECT_EQ(shown("Trades at 1.00###")->Pos.y, 222);
  const ImGuiWindow* later = shown("Trades at 3.00###");
  ASSERT_NE(later, nullptr);
  EXPECT_NE(std::string(later->Name), before) << "a new identity";
  EXPECT_FALSE(later->Pos.x == 444 && later->Pos.y == 111) << "placed afresh";
}

// The ticket's position row reads the engine's account snapshot. A snapshot read just
// before an order is answered predates its fill: the order is settled (what scripted
// window runs wait for) only once the snapshot was read again, and then shows the fill.
TEST_F(TradeDeskTest, OnceAConfirmedMarketOrderSettlesTheTicketShowsItsFill) {
  open();
  const uint32_t inst = ladder().model().settings.instrument;
  ASSERT_TRUE(frames_until([&] { return app->engine_polls.position_snapshot.has_value(); }));
  ASSERT_FALSE(route_position(*app, dom, inst)) << "flat before the order";
  buy_at_market(dom);
  ASSERT_TRUE(app->trade->pending);
  frame_with_key(ImGuiKey_Enter, false);
  frame_with_key(ImGuiKey_Enter, true);
  frame_with_key(ImGuiKey_Enter, false);
  ASSERT_FALSE(app->trade->pending);
  EXPECT_FALSE(paper_orders_settled(*app)) << "the order is on its way";
  ASSERT_TRUE(frames_until([&] { return paper_orders_settled(*app); }));
  const std::optional<RoutedPosition> held = route_position(*app, dom, inst);
  ASSERT_TRUE(held) << "settled while the ticket still read flat";
  EXPECT_EQ(held->size, sdk::dom_order_size(ladder().model()));
}

// Records as the engine's order stream writes them: a fill (price, size, side)
// and a position record (position, realised).
core::StreamRecord fill_record(uint32_t instrument, int64_t time, int64_t price, int64_t qty, uint8_t side) {
  core::StreamRecord r{};
  r.kind = static_cast<uint8_t>(engine::StreamRecordKind::OrderFill);
  r.instrument = instrument;
  r.time = time;
  r.side = side;
  const int64_t w[11] = {price, qty};
  engine::stream_set_words(r, w);
  return r;
}
core::StreamRecord position_record(uint32_t instrument, int64_t position, int64_t realised) {
  core::StreamRecord r{};
  r.kind = static_cast<uint8_t>(engine::StreamRecordKind::Position);
  r.instrument = instrument;
  const int64_t w[11] = {0, position, 0, 0, realised};
  engine::stream_set_words(r, w);
  return r;
}

TEST(PaperFills, EachFillIsLoggedAndAReducingFillCarriesTheRealisedChange) {
  PaperFillsTracker t;
  std::vector<FillRecord> log;
  // Opening: a sweep of two prices, then the position record. No profit on an opening fill.
  const core::StreamRecord open[] = {fill_record(3, 10, 100, 2, 1), fill_record(3, 10, 101, 1, 1),
                                     position_record(3, 3, -5)};
  EXPECT_EQ(paper_fills_take(t, open, log), 2u);
  ASSERT_EQ(log.size(), 2u);
  EXPECT_EQ(log[0].price, 100);
  EXPECT_EQ(log[0].quantity, 2);
  EXPECT_EQ(log[1].side, 1);
  EXPECT_FALSE(log[0].has_pnl || log[1].has_pnl);
  // A sell of 1 reduces: the realised change is its profit; another instrument is apart.
  const core::StreamRecord part[] = {fill_record(3, 20, 105, 1, 2), fill_record(4, 20, 7, 1, 2),
                                     position_record(3, 2, 995), position_record(4, -1, 0)};
  paper_fills_take(t, part, log);
  ASSERT_EQ(log.size(), 4u);
  EXPECT_TRUE(log[2].has_pnl);
  EXPECT_EQ(log[2].pnl, 1000);
  EXPECT_EQ(log[2].side, 2);
  EXPECT_FALSE(log[3].has_pnl) << "the first record of an instrument has nothing to compare with";
  // A reversal through zero closes the position: it carries its profit, a loss keeps its sign.
  const core::StreamRecord turn[] = {fill_record(3, 30, 90, 4, 2), position_record(3, -2, -1000)};
  paper_fills_take(t, turn, log);
  EXPECT_TRUE(log[4].has_pnl);
  EXPECT_EQ(log[4].pnl, -1995);
  // Adding to a short is no reduction.
  const core::StreamRecord add[] = {fill_record(3, 40, 90, 1, 2), position_record(3, -3, -1000)};
  paper_fills_take(t, add, log);
  EXPECT_FALSE(log[5].has_pnl);
  // The log keeps its newest fills; a fill waiting for its position record still gets it.
  std::vector<FillRecord> small;
  PaperFillsTracker u;
  const core::StreamRecord first[] = {fill_record(3, 1, 100, 2, 1), position_record(3, 2, 0)};
  paper_fills_take(u, first, small, 2);
  const core::StreamRecord more[] = {fill_record(3, 2, 101, 1, 2), fill_record(3, 3, 102, 1, 2),
                                     position_record(3, 0, 300)};
  paper_fills_take(u, more, small, 2);
  ASSERT_EQ(small.size(), 2u);
  EXPECT_EQ(small[0].time_ns, 2);
  EXPECT_FALSE(small[0].has_pnl);
  EXPECT_TRUE(small[1].has_pnl);
  EXPECT_EQ(small[1].pnl, 300);
}

// A fill carries its fee and the engine's order id as the stream wrote them; a record
// of another kind is read and skipped.
TEST(PaperFills, AFillCarriesItsFeeAndReference) {
  PaperFillsTracker t;
  std::vector<FillRecord> log;
  core::StreamRecord fill = fill_record(3, 10, 100, 2, 2);
  const int64_t w[11] = {100, 2, 4242, 7, 2, -1'250'000};
  engine::stream_set_words(fill, w);
  core::StreamRecord other = fill;
  other.kind = static_cast<uint8_t>(engine::StreamRecordKind::OrderNew);
  const core::StreamRecord batch[] = {other, fill, fill_record(3, 11, 101, 1, 1)};
  EXPECT_EQ(paper_fills_take(t, batch, log), 2u);
  ASSERT_EQ(log.size(), 2u);
  EXPECT_EQ(log[0].fee, std::optional<int64_t>(-1'250'000));
  EXPECT_EQ(log[0].reference, 4242);
  EXPECT_EQ(log[0].side, 2);
  EXPECT_EQ(log[1].fee, std::optional<int64_t>(0)) << "a fill without a fee reports 0";
  EXPECT_EQ(fill_row(log[0], AccountHeader{}, {}).fee, "-1.25");
}

// The log keeps the newest 500 fills, each with the symbol and scales the engine gave
// its instrument; a log for the next engine starts with them, and they still read as
// the symbol they were, although the new engine numbers another symbol so.
TEST(PaperFills, TheNewest500StayWithTheirSymbolsAcrossEngines) {
  PaperFillsTracker t;
  core::Instrument btc;
  btc.id = 3;
  btc.symbol = *core::symbol_from_text("BTCUSDT");
  btc.qty_exp = 2;
  btc.price_exp = 1;
  t.named[3] = btc;
  std::vector<FillRecord> log;
  std::vector<core::StreamRecord> records;
  for (int64_t k = 0; k < 600; ++k) records.push_back(fill_record(3, k + 1, 1000 + k, 150, 1));
  EXPECT_EQ(paper_fills_take(t, records, log), 600u);
  ASSERT_EQ(log.size(), 500u);
  EXPECT_EQ(log.front().time_ns, 101) << "the oldest 100 went";
  EXPECT_EQ(log.back().time_ns, 600);
  PaperFillsLog next(nullptr, log);
  const std::vector<FillRecord> kept = next.newest_first();
  ASSERT_EQ(kept.size(), 500u);
  EXPECT_EQ(kept.front().time_ns, 600);
  core::Instrument other;
  other.id = 3;
  other.symbol = *core::symbol_from_text("ETHUSDT");
  const std::vector<core::Instrument> now = {other};
  const FillRow row = fill_row(kept.front(), AccountHeader{}, now);
  EXPECT_EQ(row.symbol, "BTCUSDT");
  EXPECT_EQ(row.quantity, "1.5");
  EXPECT_EQ(row.price, "159.9");
  std::vector<FillRecord> many(700);
  EXPECT_EQ(PaperFillsLog(nullptr, many).oldest_first().size(), 500u);
  EXPECT_EQ(kPaperFillsWaitMs, 100) << "the reader's wait for the engine's wake signal";
}

TEST_F(TradeDeskTest, ConfirmedPaperOrdersShowInTheFillsLogAndCancelAllAsksFirst) {
  open();
  ASSERT_TRUE(frames_until([&] { return app->trade->fills != nullptr && app->trade->fills->reading(); }));
  const int64_t size = sdk::dom_order_size(ladder().model());
  auto confirm = [&] {
    ASSERT_TRUE(app->trade->pending);
    frame_with_key(ImGuiKey_Enter, false);
    frame_with_key(ImGuiKey_Enter, true);
    frame_with_key(ImGuiKey_Enter, false);
    EXPECT_FALSE(app->trade->pending);
  };
  buy_at_market(dom);
  confirm();
  ASSERT_TRUE(frames_until([&] { return app->trade->fills->count() >= 1; }))
      << "the market buy fills " << app->trade->fills->error().value_or("") << " position " << paper_position();
  const std::vector<FillRecord> fills = app->trade->fills->newest_first();
  int64_t bought = 0;
  for (const FillRecord& f : fills) {
    EXPECT_EQ(f.side, 1);
    EXPECT_EQ(f.instrument, ladder().model().settings.instrument);
    EXPECT_GT(f.price, 0);
    EXPECT_FALSE(f.has_pnl);
    bought += f.quantity;
  }
  ASSERT_TRUE(frames_until([&] { return app->trade->fills->newest_first().size() == fills.size(); }));
  EXPECT_EQ(bought, size) << "the fills add up to the order";

  // "Cancel all" of an accounts tab asks with the account's badge and cancels every waiting order.
  UiAction a = ui_panel_command({}, dom);
  a.kind = UiActionKind::OrderAction;
  auto all = std::make_shared<sdk::OrderIntent>();
  all->kind = sdk::IntentKind::CancelAll;
  a.order = all;
  apply_ui_action(*app, std::move(a));
  ASSERT_TRUE(app->trade->pending);
  EXPECT_EQ(app->trade->pending->question, "PAPER: Cancel all orders");
}

// The close asks the fills reader to end before it waits for it: woken from its wait for
// records, the reader lets go of the engine's stream by itself while the App goes on, and
// the log keeps what it has.
TEST_F(TradeDeskTest, AFillsReaderAskedToStopEndsOnItsOwnAndKeepsItsLog) {
  open();
  ASSERT_TRUE(frames_until([&] { return app->trade->fills != nullptr && app->trade->fills->reading(); }));
  buy_at_market(dom);
  frame_with_key(ImGuiKey_Enter, false);
  frame_with_key(ImGuiKey_Enter, true);
  frame_with_key(ImGuiKey_Enter, false);
  ASSERT_TRUE(frames_until([&] { return app->trade->fills->count() >= 1; }));
  PaperFillsLog& log = *app->trade->fills;
  log.request_stop();
  EXPECT_TRUE(frames_until([&] { return !log.reading(); })) << "the reader still holds the stream";
  EXPECT_EQ(log.newest_first().size(), log.count());
  EXPECT_FALSE(log.error().has_value());
}

// The close waits for the fills reader only until it has let go of the engine's stream
// (what its thread frees afterwards goes on beside the engine's stop): once the wait
// returns the stream is closed and the log kept, and the reader's thread is joined later.
// A log without an engine never held a stream: its wait returns at once.
TEST_F(TradeDeskTest, TheCloseWaitsForTheFillsReaderUntilItLetsGoOfTheStream) {
  open();
  ASSERT_TRUE(frames_until([&] { return app->trade->fills != nullptr && app->trade->fills->reading(); }));
  PaperFillsLog& log = *app->trade->fills;
  log.wait_released();
  EXPECT_FALSE(log.reading()) << "the wait returned while the reader still held the stream";
  EXPECT_FALSE(log.error().has_value());
  log.wait_released();  // a second wait finds it released
  app->trade->fills.reset();
  PaperFillsLog none(nullptr, std::vector<FillRecord>(3));
  none.wait_released();
  EXPECT_EQ(none.count(), 0u);
  EXPECT_EQ(none.oldest_first().size(), 3u);
}

TEST_F(TradeDeskTest, ARestingOrderShowsOnTheLadderAndEveryOrderOfADraggedRowMoves) {
  open_without_questions();
  // 64,000.00, a little below where the practice market starts (65,000.00).
  const int64_t below = ladder_ticks(6'400'000);
  ASSERT_GT(below, 0);
  auto place = [&](int64_t price) {
    sdk::OrderIntent i;
    i.kind = sdk::IntentKind::PlaceOrder;
    i.order = {sdk::dom_order_size(ladder().model()), price,        0, ladder().model().settings.instrument,
               sdk::IntentOrderType::Limit,           sdk::kSideBuy};
    UiAction a = ui_panel_command({}, dom);
    a.kind = UiActionKind::OrderAction;
    a.order = std::make_shared<const sdk::OrderIntent>(i);
    apply_ui_action(*app, std::move(a));
  };
  place(below);
  place(below);
  EXPECT_FALSE(app->trade->pending) << "one-click: sent at once";
  // Both rest on the paper account and reach the ladder as its working orders.
  ASSERT_TRUE(frames_until([&] { return ladder().model().orders && ladder().model().orders->items.size() == 2; }));
  for (const auto& o : ladder().model().orders->items) EXPECT_EQ(o.price, below);
  // The row dragged three rows up: each of its orders moves.
  sdk::OrderIntent drag;
  drag.kind = sdk::IntentKind::ChangeOrder;
  drag.change.order_id = ladder().model().orders->items[0].id;
  drag.change.price = below + 3;
  drag.also_change.push_back({ladder().model().orders->items[1].id, std::nullopt, below + 3, std::nullopt});
  UiAction a = ui_panel_command({}, dom);
  a.kind = UiActionKind::OrderAction;
  a.order = std::make_shared<const sdk::OrderIntent>(drag);
  apply_ui_action(*app, std::move(a));
  ASSERT_TRUE(frames_until([&] {
    const auto& o = ladder().model().orders;
    return o && o->items.size() == 2 && o->items[0].price == below + 3 && o->items[1].price == below + 3;
  }));
}

TEST_F(TradeDeskTest, AStopOrderMovedByItsOnePriceMovesItsTrigger) {
  open_without_questions();
  // 66,000.00, a little above where the practice market starts (65,000.00): a buy stop rests there.
  const int64_t above = ladder_ticks(6'600'000);
  ASSERT_GT(above, 0);
  auto send = [&](const sdk::OrderIntent& i) {
    UiAction a = ui_panel_command({}, dom);
    a.kind = UiActionKind::OrderAction;
    a.order = std::make_shared<const sdk::OrderIntent>(i);
    apply_ui_action(*app, std::move(a));
  };
  sdk::OrderIntent place;
  place.kind = sdk::IntentKind::PlaceOrder;
  place.order.quantity = sdk::dom_order_size(ladder().model());
  place.order.trigger = above;
  place.order.instrument = ladder().model().settings.instrument;
  place.order.type = sdk::IntentOrderType::Stop;
  place.order.side = sdk::kSideBuy;
  send(place);
  const auto resting = [&]() -> const oms::OrderRow* {
    const auto& paper = app->trade->impl->paper;
    return paper && paper->orders.size() == 1 ? &paper->orders[0] : nullptr;
  };
  ASSERT_TRUE(frames_until([&] { return resting() != nullptr; }));
  ASSERT_EQ(resting()->order_type, oms::OrderType::Stop);
  // Its line dragged on the chart: the move names the order's one price and no trigger.
  sdk::OrderIntent move;
  move.kind = sdk::IntentKind::ChangeOrder;
  move.change.order_id = resting()->id;
  move.change.price = above + 5;
  send(move);
  ASSERT_TRUE(frames_until([&] { return resting() && resting()->stop_price == above + 5; }))
      << "the stop stayed at its trigger";
  EXPECT_EQ(resting()->limit_price, 0);
}

// A question whose panel was closed before the answer sends nothing, though the account
// it named is still the closed panel's fallback, and a toast says why.
TEST_F(TradeDeskTest, AConfirmedOrderOfAClosedPanelSendsNothing) {
  open();
  buy_at_market(dom);
  ASSERT_TRUE(app->trade->pending);
  EXPECT_TRUE(app->trade->pending->question.starts_with("PAPER: Buy ")) << app->trade->pending->question;
  apply_ui_action(*app, ui_close_panel(dom));
  frame();
  ASSERT_FALSE(app->panels.count(dom)) << "the panel is closed";
  ASSERT_TRUE(app->trade->pending) << "the question stays until it is answered";
  frame_with_key(ImGuiKey_Enter, true);
  frame_with_key(ImGuiKey_Enter, false);
  EXPECT_FALSE(app->trade->pending);
  EXPECT_TRUE(has_toast(kPanelClosedToast)) << testing::PrintToString(toast_texts());
  app->trade->paper_rows.reset();
  app->trade->paper_asked_ns = 0;
  ASSERT_TRUE(frames_until([&] { return app->trade->paper_rows.has_value(); }));
  EXPECT_EQ(paper_position(), 0) << "the paper account received nothing";
}

TEST_F(TradeDeskTest, AnAnswerSendsOnlyToTheAccountTheQuestionNamed) {
  open();
  auto sim = std::make_shared<RecordingSession>(1, false);
  app->trade->sessions.push_back(sim);
  // Asked for the simulated broker, then the panel is switched to paper: nothing goes anywhere.
  run_command(*app, "live.select_sim", dom);
  buy_at_market(dom);
  ASSERT_TRUE(app->trade->pending);
  EXPECT_TRUE(app->trade->pending->question.starts_with("SIM: Buy ")) << app->trade->pending->question;
  EXPECT_EQ(app->trade->pending->kind, AccountKind::Simulated);
  run_command(*app, "live.select_paper", dom);
  frame();
  frame_with_key(ImGuiKey_Enter, true);
  frame_with_key(ImGuiKey_Enter, false);
  EXPECT_FALSE(app->trade->pending);
  EXPECT_TRUE(has_toast(kRouteChangedToast));
  EXPECT_TRUE(sim->got.empty());
  app->trade->paper_rows.reset();
  app->trade->paper_asked_ns = 0;
  ASSERT_TRUE(frames_until([&] { return app->trade->paper_rows.has_value(); }));
  EXPECT_EQ(paper_position(), 0) << "the paper account received nothing either";

  // Asked for paper, then switched to the simulated broker: nothing reaches it.
  app->toasts.clear();
  buy_at_market(dom);
  EXPECT_TRUE(app->trade->pending->question.starts_with("PAPER: "));
  run_command(*app, "live.select_sim", dom);
  frame();
  frame_with_key(ImGuiKey_Enter, true);
  frame_with_key(ImGuiKey_Enter, false);
  EXPECT_TRUE(has_toast(kRouteChangedToast));
  EXPECT_TRUE(sim->got.empty());

  // A command for the paper account's route, or for a session that is gone, reaches no session.
  OrderAction direct;
  EXPECT_FALSE(queue_account_command(*app, OrderRoute{}, direct));
  EXPECT_FALSE(queue_account_command(*app, OrderRoute{1, 7}, direct));
  EXPECT_TRUE(sim->got.empty());
  EXPECT_TRUE(queue_account_command(*app, OrderRoute{1, 1}, direct));
  ASSERT_EQ(sim->got.size(), 1u);
  sim->got.clear();

  // Unchanged route: the session receives exactly the action asked about.
  buy_at_market(dom);
  const OrderAction asked = app->trade->pending->action;
  frame();
  frame_with_key(ImGuiKey_Enter, true);
  frame_with_key(ImGuiKey_Enter, false);
  ASSERT_EQ(sim->got.size(), 1u);
  EXPECT_EQ(sim->got[0], asked);
}
}  // namespace
}  // namespace qx::app
