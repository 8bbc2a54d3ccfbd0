// The App's order road with the practice engine and no window: a question
// names the account and an answer sends only there; Cancel sends nothing;
// Enter answers only a settled, focused question; one-click trading follows
// "trading.confirm" on every ladder; the kill switch and the routes.
#include <gtest/gtest.h>
#include <imgui.h>
#include <imgui_internal.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <set>

#include "app/app.hpp"
#include "app/chrome/ui_style.hpp"
#include "app/panel_menus/control_log.hpp"
#include "app/panels/panel_edits.hpp"
#include "app/tests/glyph_contrast.hpp"
#include "app/tests/headless_app.hpp"
#include "app/tests/test_panels.hpp"
#include "app/trading/accounts.hpp"
#include "app/trading/accounts_view.hpp"
#include "app/trading/feature_windows_live.hpp"
#include "app/trading/live_commands.hpp"
#include "app/trading/numbers.hpp"
#include "app/trading/order_risk.hpp"
#include "app/trading/paper_fills.hpp"
#include "app/trading/row_actions.hpp"
#include "app/trading/ticket_window.hpp"
#include "app/trading/trade_desk.hpp"
#include "app/trading/trade_desk_impl.hpp"
#include "app/trading/trade_history.hpp"
#include "engine/api/engine_api.hpp"
#include "engine/live/session.hpp"
#include "engine/shard/stream.hpp"
#include "gui/tests/headless_imgui.hpp"
#include "sdk/host/host.hpp"
#include "sdk/panels/chart/panel_chart.hpp"
#include "sdk/panels/chart/trade_state.hpp"
#include "sdk/panels/dom/dom_panel.hpp"
#include "shell/settings.hpp"
#include "spsc/wake.hpp"

namespace qx::app {
namespace {

using test::HeadlessApp;

// A simulated broker's session that records what reached it.
class FakeSession final : public LiveAccountSession {
 public:
  FakeSession(uint16_t id, bool real) : id_(id), real_(real) {}
  uint16_t id() const override { return id_; }
  std::string name() const override { return "session " + std::to_string(id_); }
  bool real_account() const override { return real_; }
  bool killed() const override { return false; }
  bool armed() const override { return false; }
  bool sent_before() const override { return !got.empty(); }
  bool placed_outside(uint64_t) const override { return false; }
  bool outside_answered() const override { return false; }
  void mark_outside_answered() override {}
  AccountRows rows() const override { return held; }
  void queue_command(const OrderAction& a) override { got.push_back(a); }
  void press_kill_switch(uint8_t mode) override { kills.push_back(mode); }
  bool has_broker() const override { return broker; }
  void set_risk_limits(const std::array<int64_t, 4>& a, const std::array<int64_t, 5>& b) override { limits = {a, b}; }
  void send_command(uint8_t kind, bool flag) override { commands.emplace_back(kind, flag); }
  std::optional<sdk::LiveAccountState> caption_state() const override { return state; }
  bool pair_refused() const override { return refused_pair; }
  std::string account_message(uint32_t) const override { return changing_protection; }
  std::optional<sdk::LiveAccountState> state;
  std::string changing_protection;
  bool refused_pair = false;
  std::optional<PreparedLimits> limits;
  std::vector<std::pair<uint8_t, bool>> commands;
  std::vector<OrderAction> got;
  std::vector<uint8_t> kills;
  AccountRows held;
  bool broker = true;

 private:
  uint16_t id_;
  bool real_;
};

class TradeDeskTest : public HeadlessApp {
 protected:
  ImGuiWindow* show_simulated_question();
  void open() {
    ImGuiIO& io = ImGui::GetIO();
    io.KeyMap[ImGuiKey_Enter] = 257;  // the window's own key codes
    io.KeyMap[ImGuiKey_Escape] = 256;
    io.KeyMap[ImGuiKey_KeyPadEnter] = 335;
    StartOptions o;
    o.practice = true;
    start(o);
    frames_until_connected();
    frame();
    for (const auto& [id, slot] : app->panels)
      if (slot.host && slot.host->panel && slot.host->panel->kind() == "dom") dom = id;
    ASSERT_NE(dom, 0u);
  }
  // Opened with one-click trading: orders go out without a question.
  void open_without_questions() {
    open();
    (void)shell::shell_settings_set_text(app->settings, "trading.confirm", core::JsonValue::boolean(false));
    frame();
  }
  sdk::DomPanel& ladder() { return *sdk::panel_as<sdk::DomPanel>(*app->panels.at(dom).host->panel); }
  // Ticks of the ladder's instrument for a price given in hundredths; 0 when it is not listed.
  int64_t ladder_ticks(int64_t hundredths) {
    for (const core::Instrument& i : app->connection->live->api->list_instruments())
      if (i.id == ladder().model().settings.instrument) {
        for (int e = 2; e < i.price_exp; ++e) hundredths *= 10;
        return hundredths / i.tick_units;
      }
    return 0;
  }
  // A market buy of the ladder's order size, as the ladder answers "trade.buy".
  void buy_at_market(uint64_t panel) {
    sdk::OrderIntent i;
    i.kind = sdk::IntentKind::PlaceOrder;
    i.order.quantity = sdk::dom_order_size(ladder().model());
    i.order.instrument = ladder().model().settings.instrument;
    i.order.type = sdk::IntentOrderType::Market;
    i.order.side = sdk::kSideBuy;
    UiAction a = ui_panel_command({}, panel);
    a.kind = UiActionKind::OrderAction;
    a.order = std::make_shared<const sdk::OrderIntent>(i);
    apply_ui_action(*app, std::move(a));
  }
  // Frames until `done` holds (a generous deadline, finished at once on success).
  template <class F>
  bool frames_until(F done) {
    for (auto until = std::chrono::steady_clock::now() + std::chrono::seconds(60);
         std::chrono::steady_clock::now() < until;) {
      if (done()) return true;
      frame();
    }
    return done();
  }
  int64_t paper_position() {
    if (!app->trade->paper_rows) return 0;
    for (const auto& p : app->trade->paper_rows->positions) return p.quantity;
    return 0;
  }
  // One frame with a key held down (down: it is pressed in this frame).
  void frame_with_key(ImGuiKey key, bool down) {
    ImGui::GetIO().KeysDown[ImGui::GetIO().KeyMap[key]] = down;
    frame();
  }
  std::vector<std::string> toast_texts() const {
    std::vector<std::string> out;
    for (const Toast& t : app->toasts) out.push_back(t.text);
    return out;
  }
  bool has_toast(std::string_view text) {
    for (const Toast& t : app->toasts)
      if (t.text == text) return true;
    return false;
  }
  uint64_t dom = 0;
};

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
  auto sim = std::make_shared<FakeSession>(1, false);  // not armed: view only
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
  auto sim = std::make_shared<FakeSession>(1, false);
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
  auto sim = std::make_shared<FakeSession>(1, false);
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

TEST_F(TradeDeskTest, OneClickFollowsTheConfirmSettingOnEveryLadderAndChart) {
  open();
  EXPECT_FALSE(ladder().model().settings.one_click) << "confirmations are on by default";
  // {"one_click": true} turns "trading.confirm" off and the ladders' one-click on.
  core::JsonValue patch = core::JsonValue::object();
  core::json_object_insert(patch, "one_click", core::JsonValue::boolean(true));
  apply_ui_action(*app, ui_panel_patch(patch, dom));
  auto confirm = shell::settings_get_value(app->settings, "trading.confirm");
  ASSERT_TRUE(confirm && confirm->is_bool());
  EXPECT_FALSE(confirm->b);
  frame();
  EXPECT_TRUE(ladder().model().settings.one_click);
  // Charts trade from their book and price scale too: they follow it as well.
  auto charts_one_click = [&] {
    std::vector<bool> out;
    for (const auto& [id, slot] : app->panels)
      if (slot.host && slot.host->panel)
        if (auto* c = sdk::panel_as<sdk::ChartPanel>(*slot.host->panel)) out.push_back(c->state().settings.one_click);
    return out;
  };
  ASSERT_FALSE(charts_one_click().empty());
  for (bool on : charts_one_click()) EXPECT_TRUE(on);
  // With one-click on an order goes out at once.
  buy_at_market(dom);
  EXPECT_FALSE(app->trade->pending);
  ASSERT_TRUE(frames_until([&] { return paper_position() > 0; }));
  // Back on: every ladder asks again and clicks only choose prices.
  (void)shell::shell_settings_set_text(app->settings, "trading.confirm", core::JsonValue::boolean(true));
  frame();
  EXPECT_FALSE(ladder().model().settings.one_click);
  for (bool on : charts_one_click()) EXPECT_FALSE(on);
  buy_at_market(dom);
  EXPECT_TRUE(app->trade->pending);

  // "Don't ask again" ticked and confirmed turns confirmations off.
  app->trade->confirm_dont_ask_again = true;
  frame();
  frame_with_key(ImGuiKey_Enter, true);
  frame_with_key(ImGuiKey_Enter, false);
  confirm = shell::settings_get_value(app->settings, "trading.confirm");
  EXPECT_FALSE(confirm->b);
  EXPECT_FALSE(app->trade->confirm_dont_ask_again) << "the box is clear at the next question";
  frame();
  EXPECT_TRUE(ladder().model().settings.one_click);
  // Settings given to the ladder another way (a template comes with one-click off) are
  // brought back in line with the setting at the next frame.
  core::JsonValue off = core::JsonValue::object();
  core::json_object_insert(off, "one_click", core::JsonValue::boolean(false));
  ASSERT_TRUE(sdk::panel_host_sync(*app->panels.at(dom).host, off));
  ASSERT_FALSE(ladder().model().settings.one_click);
  frame();
  EXPECT_TRUE(ladder().model().settings.one_click);
}

TEST_F(TradeDeskTest, OneClickConsentIsAnsweredOnlyByItsButtonsOrEscape) {
  open();
  ask_one_click_consent(*app, dom);
  ASSERT_TRUE(app->trade->one_click_request);
  app->trade->one_click_dont_show = true;
  frame();
  frame_with_key(ImGuiKey_Enter, true);  // Enter does not answer this window
  frame_with_key(ImGuiKey_Enter, false);
  EXPECT_TRUE(app->trade->one_click_request);
  frame_with_key(ImGuiKey_Escape, true);  // Escape cancels, as the Cancel button does
  frame_with_key(ImGuiKey_Escape, false);
  EXPECT_FALSE(app->trade->one_click_request);
  EXPECT_FALSE(ladder().model().settings.one_click) << "Escape leaves the switch off";
  auto hint = shell::settings_get_value(app->settings, "trading.one_click_hint_off");
  EXPECT_FALSE(hint && hint->is_bool() && hint->b) << "and saves nothing";
  ask_one_click_consent(*app, dom);
  ASSERT_TRUE(app->trade->one_click_request);
  EXPECT_FALSE(app->trade->one_click_dont_show) << "the box is clear at the next question";
  app->trade->one_click_dont_show = true;
  frame();
  frame();
  click(app->trade->consent_cancel_rect);
  EXPECT_FALSE(app->trade->one_click_request);
  EXPECT_FALSE(ladder().model().settings.one_click) << "Cancel leaves the switch off";
  hint = shell::settings_get_value(app->settings, "trading.one_click_hint_off");
  EXPECT_FALSE(hint && hint->is_bool() && hint->b) << "and saves nothing";
  // A request for a panel that closed is dropped, and so is what was kept for that panel.
  app->trade->one_click_request = 999'999;
  set_panel_order_route(*app, 999'999, OrderRoute{1, 1});
  frame();
  EXPECT_FALSE(app->trade->one_click_request);
  EXPECT_FALSE(app->trade->panel_routes.count(999'999));
}

// A ladder routed to a real account turns one-click on only with the
// acknowledgement ticked, and that acknowledgement is remembered for the run;
// the simulated broker needs none.
TEST_F(TradeDeskTest, OneClickOnARealAccountNeedsTheAcknowledgement) {
  open();
  auto real = std::make_shared<FakeSession>(2, true);
  auto sim = std::make_shared<FakeSession>(3, false);
  app->trade->sessions = {real, sim};
  set_panel_order_route(*app, dom, OrderRoute{1, 2});
  auto press_turn_on = [&] {
    frame();
    frame();
    click(app->trade->consent_turn_on_rect);
  };
  ask_one_click_consent(*app, dom);
  press_turn_on();
  EXPECT_TRUE(app->trade->one_click_request) << "without the acknowledgement the button does nothing";
  EXPECT_FALSE(ladder().model().settings.one_click);
  app->trade->one_click_live_ack = true;
  press_turn_on();
  EXPECT_FALSE(app->trade->one_click_request);
  EXPECT_FALSE(app->trade->one_click_live_ack) << "asked again at the next request";
  EXPECT_TRUE(app->trade->one_click_consent_given);
  EXPECT_TRUE(ladder().model().settings.one_click);

  // Back off, then on again on the simulated broker: no acknowledgement, nothing remembered.
  (void)shell::shell_settings_set_text(app->settings, "trading.confirm", core::JsonValue::boolean(true));
  frame();
  app->trade->one_click_consent_given = false;
  set_panel_order_route(*app, dom, OrderRoute{1, 3});
  ask_one_click_consent(*app, dom);
  press_turn_on();
  EXPECT_FALSE(app->trade->one_click_request);
  EXPECT_FALSE(app->trade->one_click_consent_given);
  EXPECT_TRUE(ladder().model().settings.one_click);
}

TEST_F(TradeDeskTest, ALadderGetsItsAutomaticRowsOncePerConnection) {
  open();
  const shell::DockPanel* leaf = shell::layout_find_panel(app->layout, dom);
  ASSERT_NE(leaf, nullptr);
  const auto instrument = shell::layout_panel_instrument(app->layout, dom);
  ASSERT_TRUE(instrument);
  app->trade->last_price[*instrument] = 6'500'000;
  frame();
  leaf = shell::layout_find_panel(app->layout, dom);
  const core::JsonValue* automatic = core::json_object_get(leaf->settings, "auto_rows");
  const core::JsonValue* ticks = core::json_object_get(leaf->settings, "ticks_per_row");
  ASSERT_TRUE(automatic && ticks);
  EXPECT_TRUE(automatic->b);
  EXPECT_EQ(ticks->i, 1) << "practice data keeps one tick a row";
  EXPECT_TRUE(app->trade->auto_rows_done.count({dom, *instrument}));
  // A row size the user picks stops the automatic one, also after a reconnection.
  core::JsonValue patch = core::JsonValue::object();
  core::json_object_insert(patch, "ticks_per_row", core::JsonValue::integer(4));
  apply_ui_action(*app, ui_panel_patch(patch, dom));
  leaf = shell::layout_find_panel(app->layout, dom);
  EXPECT_EQ(core::json_object_get(leaf->settings, "ticks_per_row")->i, 4);
  EXPECT_FALSE(core::json_object_get(leaf->settings, "auto_rows")->b);
  app->trade->auto_rows_done.clear();
  frame();
  EXPECT_EQ(core::json_object_get(shell::layout_find_panel(app->layout, dom)->settings, "ticks_per_row")->i, 4);
}

// A new connection may number its instruments otherwise (another workspace's table): the
// prices of the old one are forgotten, so no ladder sizes its rows from another symbol's
// price before the new connection's quotes arrive.
TEST_F(TradeDeskTest, ANewConnectionForgetsThePricesOfTheOldOne) {
  open();
  const auto instrument = shell::layout_panel_instrument(app->layout, dom);
  ASSERT_TRUE(instrument);
  ASSERT_TRUE(frames_until([&] { return app->trade->last_price.count(*instrument) > 0; }));
  constexpr uint32_t kUnlisted = 999;  // a number the connection does not list
  app->trade->last_price[kUnlisted] = 6'500'000;
  frame();
  EXPECT_EQ(app->trade->last_price.count(kUnlisted), 1u) << "the same connection keeps what it has";
  ++app->connection->generation;
  frame();
  EXPECT_EQ(app->trade->last_price.count(kUnlisted), 0u);
}

// Two ladders waiting for their automatic rows both get them in the same frame.
TEST_F(TradeDeskTest, EveryLadderGetsItsAutomaticRowsInTheSameFrame) {
  open();
  const shell::DockPanel* leaf = shell::layout_find_panel(app->layout, dom);
  ASSERT_NE(leaf, nullptr);
  shell::DockPanel second = *leaf;
  second.id = shell::layout_next_panel_id(app->layout);
  second.settings = core::JsonValue::object();
  ASSERT_TRUE(shell::layout_add_panel(app->layout, dom, shell::SplitDirection::Horizontal, true, 0.5f, second));
  app->rebuild_all_panels(false);
  app->note_layout_changed();
  ASSERT_TRUE(frames_until([&] {
    auto it = app->panels.find(second.id);
    return it != app->panels.end() && it->second.host && it->second.host->panel;
  }));
  const auto instrument = shell::layout_panel_instrument(app->layout, dom);
  ASSERT_TRUE(instrument);
  ASSERT_EQ(shell::layout_panel_instrument(app->layout, second.id), instrument);
  app->trade->auto_rows_done.clear();
  app->trade->last_price[*instrument] = 6'500'000;
  frame();
  EXPECT_TRUE(app->trade->auto_rows_done.count({dom, *instrument}));
  EXPECT_TRUE(app->trade->auto_rows_done.count({second.id, *instrument}));
  for (const uint64_t id : {dom, second.id}) {
    const core::JsonValue* automatic =
        core::json_object_get(shell::layout_find_panel(app->layout, id)->settings, "auto_rows");
    ASSERT_TRUE(automatic) << id;
    EXPECT_TRUE(automatic->b) << id;
  }
}

// The check actions share the order checks' target chart: with no chart at all, a ladder
// action does nothing either.
TEST_F(TradeDeskTest, ALadderCheckActionNeedsAChartAsTheOrderChecksDo) {
  open();
  auto made = std::make_unique<test::RecordingPanel>();
  made->kind_name = "dom";
  test::RecordingPanel& spy = *made;
  auto host = sdk::panel_host_new(std::move(made), app->panel_control(), spsc::WakeSignal::create());
  ASSERT_TRUE(host.has_value());
  PanelSlot& slot = app->panels[0];  // the ladder with the smallest id
  slot.kind = "dom";
  slot.host = std::move(*host);
  run_command(*app, "live.check_ladder:order_menu");
  ASSERT_EQ(spy.actions, std::vector<std::string>{"order_menu"}) << "with a chart, the smallest ladder takes it";
  for (auto& [id, s] : app->panels)
    if (s.kind == "chart") s.host.reset();
  run_command(*app, "live.check_ladder:order_menu");
  EXPECT_EQ(spy.actions.size(), 1u) << "without a chart nothing happens";
  app->panels.erase(0);
}

// Every order sent keeps its own answer: two sent before either answers are both read, a
// refusal told in its words and an answer that is an error (the engine gave no reply) told
// as unanswered, so no order goes without a word.
TEST_F(TradeDeskTest, EachSentOrderIsAnsweredAndAnErrorIsToldAsUnanswered) {
  open_without_questions();
  const auto answered = [](sdk::OrderAnswer a) {
    auto slot = std::make_shared<sdk::CtlSlot<sdk::OrderAnswer>>();
    slot->deliver(std::move(a));
    return sdk::CtlHandle<sdk::OrderAnswer>(std::move(slot));
  };
  app->toasts.clear();
  app->trade->impl->order_replies.push_back(answered(std::unexpected(core::ApiError::engine_stopped())));
  app->trade->impl->order_replies.push_back(
      answered(oms::OmsReply{oms::OmsReject{oms::RejectReason::MaxPosition, 0, 0}}));
  frame();
  EXPECT_TRUE(app->trade->impl->order_replies.empty());
  EXPECT_TRUE(has_toast("The trading engine did not answer. Try again.")) << testing::PrintToString(toast_texts());
  EXPECT_TRUE(has_toast("Refused: the position would be bigger than your limit."))
      << testing::PrintToString(toast_texts());
}

// Disconnecting drops every account with its routes and the live window's selection, so
// the window does not keep a gone account as its choice for the next connection.
TEST_F(TradeDeskTest, DisconnectingDropsTheAccountsTheirRoutesAndTheSelection) {
  open();
  app->trade->sessions = {std::make_shared<FakeSession>(1, false), std::make_shared<FakeSession>(3, true)};
  run_command(*app, "live.select_sim", dom);
  ASSERT_FALSE(app->trade->panel_routes.empty());
  live_accounts_state(*app).selected_account = 3;
  run_command(*app, "live.disconnect");
  EXPECT_TRUE(app->trade->sessions.empty());
  EXPECT_TRUE(app->trade->panel_routes.empty());
  EXPECT_FALSE(live_accounts_state(*app).selected_account);
}

TEST_F(TradeDeskTest, KillSwitchPressesEverySessionWithItsMode) {
  open();
  run_command(*app, "live.kill");
  EXPECT_TRUE(app->toasts.empty()) << "no session, no toast";
  auto sim = std::make_shared<FakeSession>(1, false);
  auto real = std::make_shared<FakeSession>(2, true);
  app->trade->sessions = {sim};
  run_command(*app, "live.kill");
  EXPECT_EQ(sim->kills, (std::vector<uint8_t>{2}));
  EXPECT_TRUE(has_toast("Kill switch pressed: cancelling everything and closing positions."));
  app->trade->sessions = {sim, real};
  run_command(*app, "live.kill");
  EXPECT_EQ(sim->kills, (std::vector<uint8_t>{2, 2}));
  EXPECT_EQ(real->kills, (std::vector<uint8_t>{0}));
  // The command says the one sentence whatever the accounts; the status bar's button tells
  // that a real account keeps its positions.
  EXPECT_EQ(app->toasts.back().text, "Kill switch pressed: cancelling everything and closing positions.");
  EXPECT_FALSE(has_toast("Kill switch pressed: waiting orders are being cancelled."));
  press_every_kill_switch(*app, true);
  EXPECT_EQ(real->kills, (std::vector<uint8_t>{0, 0}));
  EXPECT_EQ(app->toasts.back().text, "Kill switch pressed: waiting orders are being cancelled.");
  // The preparation check sets the simulated session's limits, never a real one's.
  run_command(*app, "live.check_prepare");
  EXPECT_EQ(sim->limits, prepared_limits());
  EXPECT_EQ(sim->commands, (std::vector<std::pair<uint8_t, bool>>{{3, true}}));
  auto real1 = std::make_shared<FakeSession>(1, true);
  app->trade->sessions = {real1};
  run_command(*app, "live.check_prepare");
  EXPECT_FALSE(real1->limits);
  run_command(*app, "live.check_arm_review");
  EXPECT_TRUE(real1->arm_review);
  EXPECT_TRUE(app->trade->live_window_open);
  // Route selection without session 1 raises the connect request.
  app->trade->sessions.clear();
  run_command(*app, "live.select_paper");
  EXPECT_TRUE(app->trade->live_connect_request);
}

// Every instrument of the connection has a price, not only those a ladder shows:
// the quotes view over all of them gives each its last trade.
TEST_F(TradeDeskTest, EveryInstrumentGetsAPriceWithoutALadder) {
  open();
  std::set<uint32_t> laddered;
  for (const auto& [id, slot] : app->panels)
    if (const auto* d = slot.host && slot.host->panel ? sdk::panel_as<sdk::DomPanel>(*slot.host->panel) : nullptr)
      laddered.insert(d->model().settings.instrument);
  const std::vector<core::Instrument> all = app->connection->live->api->list_instruments();
  std::vector<uint32_t> others;
  for (const core::Instrument& i : all)
    if (!laddered.count(i.id)) others.push_back(i.id);
  ASSERT_FALSE(others.empty()) << "the practice market lists instruments no ladder shows";
  const auto priced = [&] {
    for (uint32_t id : others)
      if (last_traded_price(*app, id) <= 0) return false;
    return true;
  };
  EXPECT_TRUE(frames_until(priced));
}

// The move check raises the first working order of the chart's instrument on the
// chart's session by the offset (2 % of the last price): a stop both its trigger and
// its limit; an order whose last change the venue has not answered is left alone.
// The trades of a price row are scanned on the engine's history lane: the request hands
// the scan over and returns at once (a row can take up to 2,000 engine calls of up to 2 s
// each); a later frame takes the answer into the list the trade popups show.
TEST_F(TradeDeskTest, ARowsTradesAreScannedOffTheWindowsThread) {
  open();
  const uint32_t inst = ladder().model().settings.instrument;
  app->trade->history.clear();
  request_trades_at_price(*app, dom, inst, 6'500'000, 10);
  ASSERT_EQ(app->trade->history.size(), 1u) << "the popup opens with the request";
  EXPECT_EQ(app->trade->history.back().answered_ns, 0) << "nothing answered inside the request";
  EXPECT_EQ(trade_popup_header(app->trade->history.back(), "65,000.00"),
            app->trade->history.back().request.symbol + " 65,000.00: 0 trades today, 0 in total");
  EXPECT_EQ(app->trade->impl->history_refreshes.size(), 1u) << "the scan is on its way";
  ASSERT_TRUE(frames_until([&] { return app->trade->history.back().answered_ns != 0; }));
  EXPECT_TRUE(app->trade->impl->history_refreshes.empty());
  EXPECT_EQ(app->trade->history.size(), 1u);
  EXPECT_EQ(app->trade->history.back().request.query.instrument_id, inst);

  // Without an engine to ask the popup still opens, empty; it is asked once there is one.
  app->trade->history.clear();
  auto live = std::move(app->connection->live);
  request_trades_at_price(*app, dom, inst, 6'500'000, 10);
  ASSERT_EQ(app->trade->history.size(), 1u);
  EXPECT_TRUE(app->trade->impl->history_refreshes.empty()) << "nothing to ask";
  EXPECT_TRUE(history_refresh_due(app->trade->history.back(), clock_now_ns()));
  app->connection->live = std::move(live);
  ASSERT_TRUE(frames_until([&] { return app->trade->history.back().answered_ns != 0; }));
  EXPECT_EQ(app->trade->history.size(), 1u);
}

// A size the More menu of a positions row cannot read is refused at the end of the
// field's own row, beside its button, in a red that reads on the menu on the light
// Daylight theme too.
TEST_F(TradeDeskTest, ARefusedSizeOfAPositionsRowIsSaidAtTheEndOfItsRow) {
  open();
  run_command(*app, "theme.set.daylight");
  ASSERT_TRUE(shell::shell_settings_set_text(app->settings, "trading.confirm", core::JsonValue::boolean(false)));
  frame();
  buy_at_market(dom);
  ASSERT_TRUE(frames_until([&] { return paper_position() > 0; }));
  // The positions tab alone fills the window.
  const std::vector<uint64_t> before = shell::layout_all_panel_ids(app->layout);
  for (size_t i = 1; i < before.size(); ++i) apply_ui_action(*app, ui_close_panel(before[i]));
  app->focused_panel = before.front();
  add_panel_of_kind(*app, "positions");
  apply_ui_action(*app, ui_close_panel(before.front()));
  ASSERT_EQ(shell::layout_all_panel_ids(app->layout).size(), 1u);
  std::vector<ControlRect> drawn;
  set_control_log(&drawn);
  const auto find = [&](std::string_view label) -> std::optional<ControlRect> {  // where it was drawn last
    for (auto r = drawn.rbegin(); r != drawn.rend(); ++r)
      if (r->label == label) return *r;
    return std::nullopt;
  };
  const auto press = [&](std::string_view label) {
    const std::optional<ControlRect> r = find(label);
    ASSERT_TRUE(r) << label;
    drawn.clear();
    click({r->x0, r->y0, r->x1 - r->x0, r->y1 - r->y0});
  };
  ASSERT_TRUE(frames_until([&] {
    drawn.clear();
    frame();
    return find("More").has_value();
  }));
  press("More");
  ASSERT_TRUE(find("Close size")) << "the menu is open";
  press("Close size");  // an empty size
  drawn.clear();
  frame();
  const std::optional<ControlRect> button = find("Close size"), said = find(kTypeSize);
  set_control_log(nullptr);
  ASSERT_TRUE(button && said) << [&] {
    std::string all;
    for (const ControlRect& r : drawn) all += r.label + " @" + std::to_string(r.x0) + "," + std::to_string(r.y0) + "; ";
    return all;
  }();
  EXPECT_GE(said->x0, button->x1) << "after the button";
  EXPECT_LT(said->y0, button->y1) << "on the button's line";
  EXPECT_GT(said->y1, button->y0);
  // WCAG 2 contrast of the refusal's glyphs on the menu.
  const ImU32 menu = ImGui::GetColorU32(ImGuiCol_PopupBg) | IM_COL32_A_MASK;
  size_t glyphs = 0;
  for (ImGuiWindow* w : ImGui::GetCurrentContext()->Windows) {
    if (!w->WasActive || !(w->Flags & ImGuiWindowFlags_Popup)) continue;
    for (const ImDrawVert& v : w->DrawList->VtxBuffer)
      if (v.pos.x >= said->x0 && v.pos.x <= said->x1 && v.pos.y >= said->y0 && v.pos.y <= said->y1 &&
          v.col != ImGui::GetColorU32(ImGuiCol_Text)) {
        EXPECT_GE(test::wcag_contrast(v.col, menu), 4.5) << std::hex << v.col << " on " << menu;
        ++glyphs;
      }
  }
  EXPECT_GT(glyphs, 40u) << "the refusal's letters";
}

TEST_F(TradeDeskTest, TheMoveCheckLeavesAnOrderBeingChangedAlone) {
  open();
  auto sim = std::make_shared<FakeSession>(1, false);
  app->trade->sessions = {sim};
  uint64_t chart = 0;
  for (const auto& [id, slot] : app->panels)
    if (!chart && slot.host && slot.host->panel && slot.host->panel->kind() == "chart") chart = id;
  ASSERT_NE(chart, 0u);
  const uint32_t inst = app->panels.at(chart).host->panel->data_source().instruments.at(0);
  set_panel_order_route(*app, chart, OrderRoute{1, 1});
  struct Case {
    oms::OrderType type;
    int64_t limit, stop;
    uint8_t change_state;
    std::optional<int64_t> price, trigger;  // of the change sent; neither: nothing sent
  };
  const Case cases[] = {
      {oms::OrderType::Limit, 9'000, 0, 0, 9'200, std::nullopt},
      {oms::OrderType::StopLimit, 9'000, 9'100, 0, 9'200, 9'300},
      {oms::OrderType::Stop, 0, 9'100, 0, std::nullopt, 9'300},
      {oms::OrderType::Limit, 9'000, 0, 2, std::nullopt, std::nullopt},
      {oms::OrderType::StopLimit, 9'000, 9'100, 2, std::nullopt, std::nullopt},
  };
  for (const Case& c : cases) {
    sim->got.clear();
    sim->held.orders = {{21, inst, 3, c.limit, c.stop, c.type, oms::Side::Sell, c.change_state},
                        {22, inst, 3, 8'000, 0, oms::OrderType::Limit, oms::Side::Sell, 0}};
    app->trade->last_price[inst] = 10'000;  // an offset of 200
    run_command(*app, "live.check_move");
    const bool sent = c.price || c.trigger;
    ASSERT_EQ(sim->got.size(), sent ? 1u : 0u) << int(c.type) << " change state " << int(c.change_state);
    if (!sent) continue;
    const sdk::OrderIntent& in = sim->got[0].intent;
    EXPECT_EQ(in.kind, sdk::IntentKind::ChangeOrder);
    EXPECT_EQ(in.change.order_id, 21u) << "the first working order, never the next one";
    EXPECT_EQ(in.change.price, c.price);
    EXPECT_EQ(in.change.trigger, c.trigger);
    EXPECT_FALSE(in.change.quantity) << "the size stays";
  }
}

// An order check on a chart without a route of its own binds that chart to account session 1
// and trades there, also before that session is there; a chart routed to the paper account
// keeps its route and nothing is sent, and a check name the family does not know binds
// nothing. A route choice reaches only its own panel.
TEST_F(TradeDeskTest, OrderChecksBindAnUnroutedChartAndRouteChoicesKeepToTheirPanel) {
  open();
  uint64_t chart = 0;
  for (const auto& [id, slot] : app->panels)
    if (!chart && slot.host && slot.host->panel && slot.host->panel->kind() == "chart") chart = id;
  ASSERT_NE(chart, 0u);
  const uint32_t inst = app->panels.at(chart).host->panel->data_source().instruments.at(0);
  app->trade->last_price[inst] = 10'000;
  struct Case {
    bool session_there;
    std::optional<OrderRoute> before;
    std::optional<OrderRoute> after;
    size_t sent;
    const char* id = "live.check_buy";
  };
  // An unrouted chart is bound to session 1 even before that session is there: once it
  // starts, the chart's orders go to it.
  const Case cases[] = {
      {true, std::nullopt, OrderRoute{1, 1}, 1},
      {true, OrderRoute{0, 1}, OrderRoute{0, 1}, 0},
      {false, std::nullopt, OrderRoute{1, 1}, 0},
      {true, std::nullopt, std::nullopt, 0, "live.check_sell"},
      {false, std::nullopt, std::nullopt, 0, "live.check_buys:2"},
  };
  for (const Case& c : cases) {
    auto session = std::make_shared<FakeSession>(1, false);
    app->trade->sessions.clear();
    if (c.session_there) app->trade->sessions = {session};
    app->trade->panel_routes.clear();
    if (c.before) set_panel_order_route(*app, chart, *c.before);
    run_command(*app, c.id);
    EXPECT_EQ(session->got.size(), c.sent) << c.id << " " << c.session_there;
    const auto it = app->trade->panel_routes.find(chart);
    EXPECT_EQ(it == app->trade->panel_routes.end() ? std::nullopt : std::optional(it->second), c.after)
        << c.id << " " << c.session_there;
    if (c.sent && !session->got.empty()) {
      EXPECT_EQ(session->got[0].intent.order.instrument, inst);
      EXPECT_EQ(session->got[0].intent.order.side, sdk::kSideBuy);
    }
  }
  // The target and stop checks are exits: they only close the long position (last 10,000,
  // an offset of 200); the buy and limit checks open one.
  auto sim = std::make_shared<FakeSession>(1, false);
  app->trade->sessions = {sim};
  sim->held.positions = {{inst, 5}};
  struct Order {
    const char* id;
    sdk::IntentOrderType type;
    uint8_t side, reduce_only, time_in_force;
    int64_t price, trigger;
  };
  const Order orders[] = {
      {"live.check_buy", sdk::IntentOrderType::Market, sdk::kSideBuy, 0, 2, 0, 0},
      {"live.check_limit", sdk::IntentOrderType::Limit, sdk::kSideBuy, 0, 1, 9'800, 0},
      {"live.check_target", sdk::IntentOrderType::Limit, sdk::kSideSell, 1, 1, 10'200, 0},
      {"live.check_stop", sdk::IntentOrderType::StopLimit, sdk::kSideSell, 1, 1, 9'751, 9'800},
  };
  for (const Order& o : orders) {
    sim->got.clear();
    run_command(*app, o.id);
    ASSERT_EQ(sim->got.size(), 1u) << o.id;
    const sdk::OrderRequest& r = sim->got[0].intent.order;
    EXPECT_EQ(r.type, o.type) << o.id;
    EXPECT_EQ(r.side, o.side) << o.id;
    EXPECT_EQ(r.reduce_only, o.reduce_only) << o.id;
    EXPECT_EQ(r.time_in_force, o.time_in_force) << o.id;
    const auto sent = paper_messages(sim->got[0]);
    ASSERT_EQ(sent.size(), 1u) << o.id;
    const auto* entry = std::get_if<oms::MsgNew>(&sent[0]);
    ASSERT_TRUE(entry) << o.id;
    EXPECT_EQ(uint8_t(entry->request.time_in_force), o.time_in_force) << o.id << " reaches the broker's order";
    EXPECT_EQ(r.price, o.price) << o.id;
    EXPECT_EQ(r.trigger, o.trigger) << o.id;
    if (o.reduce_only) EXPECT_EQ(r.quantity, 5) << o.id << " closes the whole position";
  }
  // A route choice from a panel that has been closed since routes nothing; without a
  // panel it routes every trading panel.
  app->trade->panel_routes.clear();
  run_command(*app, "live.select_sim", shell::layout_next_panel_id(app->layout));
  EXPECT_TRUE(app->trade->panel_routes.empty());
  run_command(*app, "live.select_sim");
  EXPECT_EQ(app->trade->panel_routes.count(chart), 1u);
  EXPECT_EQ(app->trade->panel_routes.count(dom), 1u);
}

// Whether an order is asked first follows the panel's account, so the chart menu's note and the
// accounts tab's words say what the answer rule will do.
TEST_F(TradeDeskTest, WhatAsksFirstFollowsThePanelsAccountAndTheSettings) {
  open();
  auto sim = std::make_shared<FakeSession>(1, false);
  auto real = std::make_shared<FakeSession>(2, true);
  app->trade->sessions = {sim, real};
  struct Case {
    const char* what;
    OrderRoute route;
    bool confirm;
    bool sent_before;
    OrderActionKind kind;
    bool asks;
  };
  const Case cases[] = {
      {"paper, confirmations on", {}, true, false, OrderActionKind::Place, true},
      {"paper, one-click", {}, false, false, OrderActionKind::Place, false},
      {"a fresh simulated session asks its first order", {1, 1}, false, false, OrderActionKind::Place, true},
      {"but not a cancel", {1, 1}, false, false, OrderActionKind::CancelAll, false},
      {"a simulated session that received orders", {1, 1}, false, true, OrderActionKind::Place, false},
      {"a real account without the acknowledgement", {1, 2}, false, true, OrderActionKind::Place, true},
      {"a real account, confirmations on", {1, 2}, true, true, OrderActionKind::CancelAll, true},
      {"a session that is gone trades on paper", {1, 9}, false, false, OrderActionKind::Place, false},
  };
  for (const Case& c : cases) {
    (void)shell::shell_settings_set_text(app->settings, "trading.confirm", core::JsonValue::boolean(c.confirm));
    sim->got.assign(c.sent_before ? 1 : 0, OrderAction{});
    real->got = sim->got;
    set_panel_order_route(*app, dom, c.route);
    EXPECT_EQ(order_asks_first(*app, dom, c.kind), c.asks) << c.what;
  }
}

// A ladder routed to a live session draws that session's position and orders,
// never the paper account's; a real account with no broker mirror is not known.
// The practice account's working orders drawn on a ladder are those with a price: a
// triggered stop whose remainder waits for the book as a market order has no place on the
// price scale and gets no marker, as a live session's market order gets none.
TEST_F(TradeDeskTest, APracticeOrderWithoutAPriceIsNotDrawn) {
  open();
  const uint32_t inst = ladder().model().settings.instrument;
  engine::AccountSnapshot snap;
  oms::OrderRow limit;
  limit.id = 21, limit.instrument_id = inst, limit.qty = 1, limit.limit_price = 1000;
  limit.order_type = oms::OrderType::Limit;
  oms::OrderRow remainder;  // a stop that triggered: a market order now, no price
  remainder.id = 22, remainder.instrument_id = inst, remainder.qty = 1;
  remainder.order_type = oms::OrderType::Market, remainder.side = oms::Side::Sell;
  snap.orders = {limit, remainder};
  app->trade->impl->paper = snap;
  app->trade->impl->handed.erase(dom);
  feed_trade_snapshots(*app);
  ASSERT_TRUE(app->trade->impl->handed.count(dom));
  const sdk::TradeSnapshot& s = *app->trade->impl->handed.at(dom).second;
  ASSERT_EQ(s.orders.size(), 1u);
  EXPECT_EQ(s.orders[0].id, 21u);
  EXPECT_EQ(s.orders[0].price, 1000);
}

// The position line's profit is the open position's: money realised earlier on the same
// instrument today (a closed trade) is not this position's profit.
TEST_F(TradeDeskTest, APracticePositionShowsItsOpenProfitNotTheDaysRealisedMoney) {
  open();
  const uint32_t inst = ladder().model().settings.instrument;
  engine::AccountSnapshot snap;
  oms::OmsPositionSnapshot held;  // bought again at 110 after a closed trade that made 10.00
  held.instrument_id = inst, held.position = 1, held.cost = 110;
  held.realised = 10'000'000, held.unrealised = -1'000'000;
  snap.positions = {held};
  app->trade->impl->paper = snap;
  app->trade->impl->handed.erase(dom);
  feed_trade_snapshots(*app);
  ASSERT_TRUE(app->trade->impl->handed.count(dom));
  const sdk::TradeSnapshot& s = *app->trade->impl->handed.at(dom).second;
  ASSERT_TRUE(s.position);
  EXPECT_EQ(s.position->pnl, -1'000'000) << "the position loses 1.00; the day's +10.00 is not its profit";
  EXPECT_DOUBLE_EQ(s.position->avg_entry, 110.0);
}

// A linked stop and target on a live session reach the chart and ladder as one pair.
TEST_F(TradeDeskTest, ASessionsLinkedPairReachesThePanelAsAPair) {
  open();
  const uint32_t inst = ladder().model().settings.instrument;
  auto sim = std::make_shared<FakeSession>(1, false);
  sim->held.positions = {{inst, 2, 1000, 0}};
  AccountOrderRow stop{31, inst, 2, 990, 995, oms::OrderType::StopLimit, oms::Side::Sell};
  AccountOrderRow target{32, inst, 2, 1010, 0, oms::OrderType::Limit, oms::Side::Sell};
  AccountOrderRow single{33, inst, 1, 1020, 0, oms::OrderType::Limit, oms::Side::Sell};
  stop.link = target.link = 7;
  sim->held.orders = {stop, target, single};
  app->trade->sessions = {sim};
  set_panel_order_route(*app, dom, OrderRoute{1, 1});
  app->trade->impl->handed.erase(dom);
  feed_trade_snapshots(*app);
  ASSERT_TRUE(app->trade->impl->handed.count(dom));
  const sdk::TradeSnapshot& s = *app->trade->impl->handed.at(dom).second;
  ASSERT_EQ(s.orders.size(), 3u);
  EXPECT_EQ(s.orders[0].pair_id, 7u);
  EXPECT_EQ(s.orders[1].pair_id, 7u);
  EXPECT_EQ(s.orders[2].pair_id, 0u) << "not a leg of a pair";
  const sdk::OverlayOrder* partner = sdk::pair_partner(s.orders, 31);
  ASSERT_NE(partner, nullptr);
  EXPECT_EQ(partner->id, 32u);
}

TEST_F(TradeDeskTest, ALadderRoutedToASessionDrawsThatSessionsPositionAndOrders) {
  open();
  const uint32_t inst = ladder().model().settings.instrument;
  buy_at_market(dom);  // a paper position first
  frame();
  frame_with_key(ImGuiKey_Enter, true);
  frame_with_key(ImGuiKey_Enter, false);
  ASSERT_TRUE(frames_until([&] { return paper_position() > 0; }));
  const auto handed = [&]() -> const sdk::TradeSnapshot& {
    frame();
    return *app->trade->impl->handed.at(dom).second;
  };
  ASSERT_TRUE(frames_until([&] { return app->trade->impl->handed.count(dom) && handed().position; }));
  EXPECT_EQ(handed().account, "Practice account");
  EXPECT_TRUE(handed().practice);  // the ladder keeps the practice account's realised profit

  auto sim = std::make_shared<FakeSession>(1, false);
  app->trade->sessions = {sim};
  // The roles are judged against the price the quotes phase keeps, refreshed every frame: wait
  // until the engine's quotes give one, or a stand-in would be replaced by the real price.
  ASSERT_TRUE(frames_until([&] { return last_traded_price(*app, inst) > 0; }));
  const int64_t last = last_traded_price(*app, inst);
  // Far enough from the price that the running feed does not change the roles meanwhile.
  const int64_t d = std::max<int64_t>(last / 50, 10);
  sim->held.positions = {{inst, 2}, {inst + 1, 5}};
  sim->held.orders = {
      {11, inst, 2, last + d, 0, oms::OrderType::Limit, oms::Side::Sell},                 // a target above the price
      {12, inst, 2, last - 2 * d, last - d, oms::OrderType::StopLimit, oms::Side::Sell},  // the protective stop
      {13, inst, 1, last - d, 0, oms::OrderType::Limit, oms::Side::Sell},                 // closes at a loss
      {14, inst, 1, last - 2 * d, 0, oms::OrderType::Limit, oms::Side::Buy},              // adds to it
      {15, inst, 1, 0, 0, oms::OrderType::Market, oms::Side::Buy},                        // no price: not drawn
      {16, inst + 1, 1, last, 0, oms::OrderType::Limit, oms::Side::Buy},                  // another instrument
  };
  run_command(*app, "live.select_sim", dom);
  const sdk::TradeSnapshot& s = handed();
  EXPECT_EQ(s.account, "session 1");
  EXPECT_FALSE(s.practice);
  ASSERT_TRUE(s.position);
  EXPECT_EQ(s.position->quantity, 2) << "the session's position, not the paper one";
  EXPECT_EQ(s.position->pnl, 0) << "the route's open profit, also without an entry price";
  EXPECT_LE(s.position->avg_entry, 0);
  ASSERT_EQ(s.orders.size(), 4u);
  const std::pair<uint64_t, uint8_t> roles[] = {
      {11, sdk::kRoleTarget}, {12, sdk::kRoleStop}, {13, sdk::kRolePlain}, {14, sdk::kRolePlain}};
  for (size_t i = 0; i < 4; ++i) {
    EXPECT_EQ(s.orders[i].id, roles[i].first);
    EXPECT_EQ(s.orders[i].role, roles[i].second) << roles[i].first;
  }
  EXPECT_EQ(s.orders[1].price, last - d) << "a stop sits at its trigger";
  EXPECT_EQ(s.orders[1].second_price, last - 2 * d);
  EXPECT_TRUE(s.synced);
  EXPECT_TRUE(s.can_protect);
  EXPECT_EQ(s.protection_note, kSimulatedPairNote);
  EXPECT_FALSE(s.single_protection_only);
  EXPECT_TRUE(s.refusal.empty());
  for (const sdk::OverlayOrder& o : s.orders) EXPECT_EQ(o.status, sdk::kStatusWorking) << o.id;
  // Once the broker refused a linked pair, one stop or one target may rest, and the chart
  // tells why when a second is drafted.
  sim->refused_pair = true;
  const sdk::TradeSnapshot& single = handed();
  EXPECT_TRUE(single.single_protection_only);
  EXPECT_EQ(single.protection_note,
            "The exchange did not accept a linked stop and target earlier in this session, so only ONE protective "
            "order (a stop or a target) can rest at a time.");
  sim->refused_pair = false;
  // While the session replaces the protection of the instrument, the chart and the ladder
  // refuse to change it again meanwhile: the snapshot carries the change's words.
  sim->changing_protection = "Updating protection: placing the new order.";
  EXPECT_EQ(handed().protection_status, "Updating protection: placing the new order.");
  sim->changing_protection.clear();
  EXPECT_EQ(handed().protection_status, "");

  // The target's change not answered yet by the broker: it shows as updating on the chart and
  // as waiting on the ladder (which will not move it again meanwhile).
  sim->held.orders[0].change_state = 2;
  const sdk::TradeSnapshot& changing = handed();
  ASSERT_EQ(changing.orders.size(), 4u);
  EXPECT_EQ(changing.orders[0].status, sdk::kStatusChanging);
  EXPECT_EQ(changing.orders[1].status, sdk::kStatusWorking);
  ASSERT_TRUE(ladder().model().orders);
  EXPECT_EQ(ladder().model().orders->items.at(0).state, 1) << "waiting for the broker's answer";
  sim->held.orders[0].change_state = 0;
  // The ticket's position row and the ladder's label read the same account: the session's size,
  // unpriced while the session keeps no average; the practice account's once routed back.
  const std::optional<RoutedPosition> on_session = route_position(*app, dom, inst);
  ASSERT_TRUE(on_session);
  EXPECT_EQ(on_session->size, 2);
  EXPECT_FALSE(on_session->priced);
  sim->state = sdk::LiveAccountState{};
  sim->state->positions.push_back({-3, 100.4, 0, -2'000'000, inst});
  const std::optional<RoutedPosition> priced = route_position(*app, dom, inst);
  ASSERT_TRUE(priced);
  EXPECT_EQ(priced->size, -3);
  EXPECT_TRUE(priced->priced);
  EXPECT_EQ(static_cast<int64_t>(priced->cost), -301) << "size x average, rounded";
  EXPECT_EQ(priced->pnl, -2'000'000);
  sim->state->positions.clear();
  EXPECT_FALSE(route_position(*app, dom, inst)) << "flat on the session, whatever the practice account holds";
  sim->state.reset();
  run_command(*app, "live.select_paper", dom);
  ASSERT_TRUE(frames_until([&] { return route_position(*app, dom, inst).has_value(); }))
      << "the practice account's position";
  const std::optional<RoutedPosition> paper = route_position(*app, dom, inst);
  EXPECT_GT(paper->size, 0);
  EXPECT_TRUE(paper->priced);
  run_command(*app, "live.select_sim", dom);

  // Flat on the session: nothing to protect.
  sim->held.positions.clear();
  EXPECT_FALSE(handed().position);
  EXPECT_EQ(handed().refusal, "There is no position to protect.");

  // A real account without its broker's mirror: the state is not known, no position is shown.
  auto real = std::make_shared<FakeSession>(1, true);
  real->broker = false;
  real->held.positions = {{inst, -3}};
  app->trade->sessions = {real};
  EXPECT_FALSE(handed().position);
  EXPECT_EQ(handed().refusal, "The state of session 1 is not known right now (it is syncing).");
  EXPECT_FALSE(handed().can_protect);

  // Back on paper: the practice account's position again.
  run_command(*app, "live.select_paper", dom);
  EXPECT_EQ(handed().account, "Practice account");
  EXPECT_EQ(handed().position->quantity, paper_position());
}

// The account tables' row buttons on the simulated broker, each through the panel's order
// road (its route, the account's limits and arming, the question naming SIM): Half, Add a
// stop, Move it, Change its size, Cancel it, Reverse, Close a size, Flatten with a waiting
// target, Cancel all; and a refusal of the account comes back in its words.
TEST_F(TradeDeskTest, TheAccountTablesRowButtonsTradeTheSimulatedBroker) {
  open();
  LiveAccountsState& st = live_accounts_state(*app);
  st.auto_sim_broker = st.auto_sim_ready = true;
  ASSERT_TRUE(frames_until([&] { return !app->trade->sessions.empty(); }));
  auto* sim = dynamic_cast<SimAccountSession*>(app->trade->sessions.front().get());
  ASSERT_TRUE(sim);
  ASSERT_TRUE(frames_until([&] { return sim->status().armed == 1 && sim->status().limits_set == 1; }));
  run_command(*app, "live.select_sim", dom);
  const uint32_t inst = ladder().model().settings.instrument;
  const std::vector<core::Instrument> list = app->connection->live->api->list_instruments();
  const core::Instrument* in = nullptr;
  for (const core::Instrument& i : list)
    if (i.id == inst) in = &i;
  ASSERT_TRUE(in);
  ASSERT_TRUE(frames_until([&] { return app->trade->last_price.count(inst) && app->trade->last_price[inst] > 0; }));
  const int64_t lot = instrument_lot(list, inst);
  // Three of the ladder's sizes, whole lots: well inside the default limits of one unit an order.
  const int64_t size = std::max<int64_t>(sdk::dom_order_size(ladder().model()) / lot, 1) * lot * 3;
  const AccountHeader h{"Simulated broker", {"LIVE", 0}, nullptr, false, true};
  auto position = [&]() -> std::optional<PositionRow> {
    const auto rows = collect_session_position_rows(sim->rows(), h, list, {});
    for (const PositionRow& p : rows)
      if (p.instrument == inst) return p;
    return std::nullopt;
  };
  auto orders = [&] { return collect_session_order_rows(sim->rows(), h, list); };
  // One button press: the question names the simulated broker; Enter answers it.
  auto press = [&](const sdk::OrderIntent& intent) {
    UiAction a = ui_panel_command({}, dom);
    a.kind = UiActionKind::OrderAction;
    a.order = std::make_shared<const sdk::OrderIntent>(intent);
    apply_ui_action(*app, std::move(a));
    if (!app->trade->pending) return;
    EXPECT_TRUE(app->trade->pending->question.starts_with("LIVE: ")) << app->trade->pending->question;
    frame();
    frame_with_key(ImGuiKey_Enter, true);
    frame_with_key(ImGuiKey_Enter, false);
    EXPECT_FALSE(app->trade->pending);
  };
  auto price_text = [&](int64_t ticks) { return format_fixed_product(in->tick_units, in->price_exp, ticks); };

  sdk::OrderIntent buy;
  buy.order = {size, 0, 0, inst, sdk::IntentOrderType::Market, sdk::kSideBuy};
  press(buy);
  ASSERT_TRUE(frames_until([&] { return position() && position()->qty == size; }));

  // Half: half the position in whole lots.
  const std::optional<int64_t> half = half_size(size, lot);
  ASSERT_TRUE(half);
  press(close_part_intent(inst, *half));
  ASSERT_TRUE(frames_until([&] { return position() && position()->qty == size - *half; }))
      << "held " << (position() ? position()->qty : 0) << " of " << size << ", half " << *half << "; "
      << testing::PrintToString(toast_texts())
      << testing::PrintToString(engine::live::live_session_lines(sim->session()));
  const int64_t held = size - *half;

  // Add a stop 1% under the price, Move it to 1.5%, Change its size, then Cancel it.
  const int64_t last = app->trade->last_price[inst];
  auto added =
      protection_intent(list, *position(), find_protection(orders(), *position()), true, price_text(last - last / 100));
  ASSERT_TRUE(added);
  press(*added);
  ASSERT_TRUE(frames_until([&] { return find_protection(orders(), *position()).stop.found; }));
  const ProtectionInfo found = find_protection(orders(), *position());
  EXPECT_EQ(found.stop.ticks, last - last / 100);
  auto moved = protection_intent(list, *position(), found, true, price_text(last - last / 66));
  ASSERT_TRUE(moved);
  EXPECT_EQ(moved->kind, sdk::IntentKind::ChangeOrder);
  press(*moved);
  ASSERT_TRUE(frames_until([&] {
    const auto p = find_protection(orders(), *position());
    return p.stop.found && p.stop.ticks == last - last / 66;
  })) << "the stop moved "
      << testing::PrintToString(toast_texts())
      << testing::PrintToString(engine::live::live_session_lines(sim->session()));
  OrderRow stop_row;
  for (const OrderRow& o : orders())
    if (o.id == found.stop.order_id) stop_row = o;
  ASSERT_EQ(stop_row.type, "Stop");
  auto changed = change_order_intent(list, stop_row, "", fixed_to_string_trimmed(in->qty_exp, lot));
  ASSERT_TRUE(changed);
  press(*changed);
  ASSERT_TRUE(frames_until([&] {
    for (const OrderRow& o : orders())
      if (o.id == found.stop.order_id) return o.qty == lot;
    return false;
  })) << "the stop's size changed";
  press(cancel_order_intent(found.stop.order_id));
  ASSERT_TRUE(frames_until([&] { return orders().empty(); }));

  // Reverse, then Close a size typed larger than the position: it closes the whole of it.
  press(reverse_intent(inst));
  ASSERT_TRUE(frames_until([&] { return position() && position()->qty == -held; }));
  auto close = close_size_intent(list, *position(), fixed_to_string_trimmed(in->qty_exp, 10 * held));
  ASSERT_TRUE(close);
  EXPECT_EQ(close->quantity, held);
  press(*close);
  ASSERT_TRUE(frames_until([&] { return !position(); }));

  // Flatten with a waiting target: the target goes, then the position.
  press(buy);
  ASSERT_TRUE(frames_until([&] { return position() && position()->qty == size; }));
  auto target = protection_intent(list, *position(), {}, false, price_text(last + last / 100));
  ASSERT_TRUE(target);
  press(*target);
  ASSERT_TRUE(frames_until([&] { return orders().size() == 1; }));
  press(flatten_intent(inst));
  ASSERT_TRUE(frames_until([&] { return !position() && orders().empty(); }));

  // Cancel all takes every waiting order of the account.
  sdk::OrderIntent resting;
  resting.order = {lot, last - last / 100, 0, inst, sdk::IntentOrderType::Limit, sdk::kSideBuy};
  press(resting);
  press(resting);
  ASSERT_TRUE(frames_until([&] { return orders().size() == 2; }));
  press(cancel_all_intent());
  ASSERT_TRUE(frames_until([&] { return orders().empty(); }));

  // Above the largest single order: the account refuses in its own words.
  app->toasts.clear();
  sdk::OrderIntent too_big = buy;
  int64_t unit = 1;
  for (uint8_t i = 0; i < in->qty_exp; ++i) unit *= 10;
  too_big.order.quantity = 2 * unit;
  press(too_big);
  EXPECT_TRUE(frames_until([&] {
    for (const Toast& t : app->toasts)
      if (t.text.find(risk_refusal_message(oms::RejectReason::MaxOrderQty)) != std::string::npos) return true;
    return false;
  })) << "the refusal toast";
}

// The line above an account table names the account in its badge's colour, as the badge is.
TEST(AccountTabHeader, TheNameIsInTheBadgesColour) {
  gui::test::HeadlessImGui gui(1280, 800);
  AccountHeader h;
  h.name = "Simulated broker";
  h.badge = {"SIM", 0xFF1F8FE9u};
  ImGui::NewFrame();
  ImGui::SetNextWindowSize(ImVec2(900, 200));
  ImGui::Begin("table");
  account_tab_header(h, "fills", false, ThemePalette{});
  ImDrawList* dl = ImGui::GetWindowDrawList();
  size_t in_badge_colour = 0;
  for (const ImDrawVert& v : dl->VtxBuffer) in_badge_colour += v.col == h.badge.color;
  ImGui::End();
  ImGui::EndFrame();
  // Four corners a glyph: "SIM" and the name's letters (blanks draw nothing).
  const size_t letters = 3 + std::count_if(h.name.begin(), h.name.end(), [](char c) { return c != ' '; });
  EXPECT_EQ(in_badge_colour, 4 * letters);
}

// The one-click mark above a positions or orders table is a label on its own background: the
// pointer resting on it leaves its colours as they are, and Tab does not stop on it.
TEST(AccountTabHeader, TheOneClickMarkIsALabelThatKeepsItsColoursUnderThePointer) {
  gui::test::HeadlessImGui gui(1280, 800);
  AccountHeader h;
  h.name = "Paper account";
  h.badge = {"PAPER", 0xFF9AD27Fu};
  ThemePalette pal{};
  pal.warning_fill = 0xFF2050E0u;
  pal.warning_text = 0xFFFFFFFFu;
  ImVec2 lo, hi;
  bool focusable = true;
  size_t in_fill = 0, hover_fill = 0;
  for (int frame = 0; frame < 3; ++frame) {
    gui::test::begin_frame((lo.x + hi.x) / 2, (lo.y + hi.y) / 2, false, 0, "host");
    const ImU32 hovered = ImGui::GetColorU32(ImGuiCol_ButtonHovered);
    account_tab_header(h, "positions", true, pal);
    lo = ImGui::GetItemRectMin();
    hi = ImGui::GetItemRectMax();
    focusable = !(ImGui::GetItemFlags() & ImGuiItemFlags_NoNav) && ImGui::GetItemID() != 0;
    in_fill = hover_fill = 0;
    for (const ImDrawVert& v : ImGui::GetWindowDrawList()->VtxBuffer) {
      const bool inside = v.pos.x >= lo.x - 1 && v.pos.x <= hi.x + 1 && v.pos.y >= lo.y - 1 && v.pos.y <= hi.y + 1;
      if (!inside) continue;
      in_fill += v.col == pal.warning_fill;
      hover_fill += v.col == hovered;
    }
    ImGui::End();
    ImGui::EndFrame();
  }
  EXPECT_GT(hi.x - lo.x, ImGui::CalcTextSize(" ONE-CLICK ").x - 0.5f) << "the mark is drawn";
  EXPECT_GT(in_fill, 0u) << "its background stays the one-click background under the pointer";
  EXPECT_EQ(hover_fill, 0u) << "no hovered-button fill";
  EXPECT_FALSE(focusable) << "a label, not a button Tab stops on";
}

}  // namespace
}  // namespace qx::app
