// The App's side of what panels hand it outside an event answer, with the
// practice engine and no window: a chart's ticket command and its drafted
// stop end in one question naming the account, the ticket's limit buy rests
// on the paper account after the question, and a refused order says why.
#include <gtest/gtest.h>
#include <imgui.h>

#include <chrono>

#include "app/app.hpp"
#include "app/commands/commands.hpp"
#include "app/panels/panel_outbox.hpp"
#include "app/start/clock.hpp"
#include "app/tests/headless_app.hpp"
#include "app/trading/numbers.hpp"
#include "app/trading/order_risk.hpp"
#include "app/trading/ticket_model.hpp"
#include "app/trading/trade_desk.hpp"
#include "app/trading/trade_desk_impl.hpp"
#include "engine/api/engine_api.hpp"
#include "engine/views/read.hpp"
#include "scene/scene.hpp"
#include "scene/style.hpp"
#include "sdk/host/host.hpp"
#include "sdk/panels/chart/trade_state.hpp"
#include "sdk/panels/dom/dom_panel.hpp"
#include "shell/settings.hpp"

namespace qx::app {

// In panel_outbox_chart.cpp.
const sdk::TradeOverlay* test_chart_overlay(sdk::Panel& panel);

namespace {

using test::HeadlessApp;

// A simulated broker's session (id 1) that records what reached it.
class FakeSession final : public LiveAccountSession {
 public:
  uint16_t id() const override { return 1; }
  std::string name() const override { return "Sim broker"; }
  bool real_account() const override { return false; }
  bool killed() const override { return false; }
  bool armed() const override { return false; }
  bool sent_before() const override { return !got.empty(); }
  bool placed_outside(uint64_t) const override { return false; }
  bool outside_answered() const override { return false; }
  void mark_outside_answered() override {}
  AccountRows rows() const override { return {}; }
  void queue_command(const OrderAction& a) override { got.push_back(a); }
  void press_kill_switch(uint8_t) override {}
  bool has_broker() const override { return true; }
  void set_risk_limits(const std::array<int64_t, 4>&, const std::array<int64_t, 5>&) override {}
  void send_command(uint8_t, bool) override {}
  std::vector<OrderAction> got;
};

class PanelOutboxTest : public HeadlessApp {
 protected:
  void open() {
    ImGuiIO& io = ImGui::GetIO();
    io.KeyMap[ImGuiKey_Enter] = 257;
    io.KeyMap[ImGuiKey_Escape] = 256;
    io.KeyMap[ImGuiKey_KeyPadEnter] = 335;
    StartOptions o;
    o.practice = true;
    start(o);
    frames_until_connected();
    frame();
    for (const auto& [id, slot] : app->panels) {
      if (!slot.host || !slot.host->panel) continue;
      if (slot.host->panel->kind() == "dom" && !dom) dom = id;
      if (slot.host->panel->kind() == "chart" && !chart) chart = id;
    }
    ASSERT_NE(dom, 0u);
  }
  void set_confirm(bool on) {
    (void)shell::shell_settings_set_text(app->settings, "trading.confirm", core::JsonValue::boolean(on));
    frame();
  }
  sdk::DomPanel& ladder() { return *sdk::panel_as<sdk::DomPanel>(*app->panels.at(dom).host->panel); }
  // Frames, each with the ladder and the chart painted, until `done` holds.
  template <class F>
  bool frames_until(F done) {
    for (auto until = std::chrono::steady_clock::now() + std::chrono::seconds(60);
         std::chrono::steady_clock::now() < until;) {
      if (done()) return true;
      frame();
      paint(dom);
      if (chart) paint(chart);
    }
    return done();
  }
  bool has_toast(std::string_view text) {
    for (const Toast& t : app->toasts)
      if (t.text == text) return true;
    return false;
  }
  int64_t paper_position() {
    if (!app->trade->paper_rows) return 0;
    for (const auto& p : app->trade->paper_rows->positions) return p.quantity;
    return 0;
  }
  // Answers the open question with Enter, as a user on a settled, focused question does.
  void confirm_with_enter() {
    auto key = [&](bool down) {
      ImGui::GetIO().KeysDown[ImGui::GetIO().KeyMap[ImGuiKey_Enter]] = down;
      frame();
    };
    key(false);
    key(false);
    key(true);
    key(false);
  }
  // A price `percent` below the ladder's best bid (ticks), on the paper book's grid.
  int64_t below_market(int percent) {
    EXPECT_TRUE(frames_until([&] { return sdk::dom_ticket_quote(ladder().model()).best_bid.has_value(); }));
    const int64_t bid = sdk::dom_ticket_quote(ladder().model()).best_bid.value_or(0);
    return bid - bid * percent / 100;
  }
  // Paints a panel as the render pass does (this App has no renderer): the
  // ladder reads its book, the chart lays out its bars and its trade lines.
  void paint(uint64_t id) {
    PanelSlot& slot = app->panels.at(id);
    sdk::PanelHost& h = *slot.host;
    sdk::panel_host_collect_replies(h);
    sdk::panel_host_refresh_request(h, clock_now_ns());
    std::vector<const engine::EngineView*> views;
    sdk::panel_host_views(h, views);
    reads.resize(views.size());
    std::vector<const engine::ViewSlot*> slots;
    for (size_t i = 0; i < views.size(); ++i) {
      if (!views[i] || views[i]->parts.empty()) {
        slots.push_back(nullptr);
        continue;
      }
      engine::view_read_latest(std::span(const_cast<engine::EngineView*>(views[i])->parts), reads[i]);
      slots.push_back(reads[i].slots.empty() ? nullptr : reads[i].slots.front());
    }
    h.panel->resize(900, 500);
    // The scene is the panel's own from frame to frame, as the render pass keeps it.
    if (!slot.scene) slot.scene = std::make_unique<scene::PanelScene>();
    h.panel->paint_views(slots, h.primary, style, clock_now_ns(), *slot.scene);
    sdk::panel_host_reconcile(h);
  }
  const sdk::TradeOverlay& overlay() { return *test_chart_overlay(*app->panels.at(chart).host->panel); }
  // A press and a release of the primary button at (x, y), answered as the panel body answers them.
  void click_chart(float x, float y) {
    for (sdk::PanelEventKind k : {sdk::PanelEventKind::RawPress, sdk::PanelEventKind::RawRelease}) {
      sdk::PanelEvent e;
      e.kind = k;
      e.button = 0;
      e.x = x;
      e.y = y;
      if (auto reply = send_panel_message(*app, chart, e)) change_panel_setting(*app, chart, std::move(*reply));
    }
  }
  // A market buy of one lot, sent at once or asked as the setting says.
  void buy_one_lot() {
    const core::Instrument& inst = app->panels.at(dom).host->primary;
    sdk::OrderIntent i;
    i.kind = sdk::IntentKind::PlaceOrder;
    i.order.quantity = std::max<int64_t>(inst.lot_units, 1);
    i.order.instrument = inst.id;
    i.order.type = sdk::IntentOrderType::Market;
    i.order.side = sdk::kSideBuy;
    UiAction a = ui_panel_command({}, dom);
    a.kind = UiActionKind::OrderAction;
    a.order = std::make_shared<const sdk::OrderIntent>(i);
    app->ui_actions.push_back(std::move(a));
    drain_ui_actions(*app);
  }
  std::vector<engine::ViewLatest> reads;
  scene::ChartStyle style = scene::chart_style_from_theme(*scene::theme_by_name("midnight"), false);
  uint64_t dom = 0, chart = 0;
};

// A chart's ticket command priced from the ladder's quotes reaches the trade
// desk through the outbox: one question, naming the practice account.
TEST_F(PanelOutboxTest, AChartTicketCommandAsksOnceNamingTheAccount) {
  open();
  ASSERT_NE(chart, 0u);
  set_confirm(true);
  (void)below_market(0);
  frame();  // the chart is handed the ladder's quotes
  // The scripted trade check hands its text to the chart's named actions only: a command id
  // there is no action and asks nothing.
  run_command(*app, "live.check_trade:ticket.buy_bid", std::nullopt);
  frame();
  EXPECT_FALSE(app->trade->pending) << "a check action that is no named action does nothing";
  const uint64_t asked = app->trade->questions_asked;
  apply_ui_action(*app, ui_panel_command("ticket.buy_bid", chart));
  EXPECT_FALSE(app->trade->pending) << "nothing changes the App before the drawing is over";
  frame();
  ASSERT_TRUE(app->trade->pending);
  EXPECT_EQ(app->trade->pending->badge, "PAPER");
  EXPECT_TRUE(app->trade->pending->question.starts_with("PAPER: Buy ")) << app->trade->pending->question;
  EXPECT_TRUE(app->trade->pending->question.ends_with(" or better")) << app->trade->pending->question;
  EXPECT_EQ(app->trade->pending->panel, chart);
  EXPECT_EQ(app->trade->questions_asked, asked + 1) << "exactly one question";
  // A command the chart asks for runs through the dispatcher after the frame's drawing.
  ASSERT_FALSE(app->trade->live_window_open);
  take_panel_response(*app, chart, sdk::PanelResponse{sdk::kResponseCommand, nullptr, 0, 0, 0, "live.panel"});
  EXPECT_FALSE(app->trade->live_window_open) << "nothing runs before the frame's drawing is over";
  frame();
  EXPECT_TRUE(app->trade->live_window_open);
}

// The ticket's limit buy asks first, then rests on the paper account and shows on the ladder.
TEST_F(PanelOutboxTest, ATicketLimitBuyAsksThenRestsOnThePaperAccount) {
  open();
  set_confirm(true);
  const int64_t price = below_market(2);
  ASSERT_GT(price, 0);
  app->ui_actions.push_back(ui_panel_patch(ticket_price_patch(price), dom));
  app->ui_actions.push_back(ui_panel_command("ticket.buy_limit", dom));
  drain_ui_actions(*app);
  drain_ui_actions(*app);
  ASSERT_TRUE(app->trade->pending);
  EXPECT_TRUE(app->trade->pending->question.starts_with("PAPER: Buy ")) << app->trade->pending->question;
  EXPECT_TRUE(app->trade->pending->question.ends_with(" or better")) << app->trade->pending->question;
  confirm_with_enter();
  EXPECT_FALSE(app->trade->pending);
  ASSERT_TRUE(frames_until([&] { return ladder().model().orders && ladder().model().orders->items.size() == 1; }));
  EXPECT_EQ(ladder().model().orders->items[0].price, price);
  EXPECT_EQ(paper_position(), 0) << "a limit below the market rests";
}

// An order over the largest single order the user allows is refused by the
// engine, and the user reads the refusal's own sentence.
TEST_F(PanelOutboxTest, ARefusedOrderShowsItsSentence) {
  open();
  set_confirm(false);
  const core::Instrument& inst = app->panels.at(dom).host->primary;
  const int64_t lot = std::max<int64_t>(inst.lot_units, 1);
  // The largest single order: one lot; the order: two.
  (void)shell::shell_settings_set_text(app->settings, "risk.max_order_size",
                                       core::JsonValue::string(fixed_to_string_trimmed(inst.qty_exp, lot)));
  ASSERT_TRUE(frames_until([&] { return has_toast("Safety limits updated."); }));
  sdk::OrderIntent i;
  i.kind = sdk::IntentKind::PlaceOrder;
  i.order.quantity = 2 * lot;
  i.order.instrument = inst.id;
  i.order.type = sdk::IntentOrderType::Market;
  i.order.side = sdk::kSideBuy;
  UiAction a = ui_panel_command({}, dom);
  a.kind = UiActionKind::OrderAction;
  a.order = std::make_shared<const sdk::OrderIntent>(i);
  app->ui_actions.push_back(std::move(a));
  drain_ui_actions(*app);
  EXPECT_FALSE(app->trade->pending) << "one-click: sent at once";
  const std::string refused = risk_refusal_message(oms::RejectReason::MaxOrderQty);
  EXPECT_EQ(refused, "Refused: the order is bigger than your largest single order.");
  ASSERT_TRUE(frames_until([&] { return has_toast(refused); }));
}

// A chart's drafted stop for an open position, placed with a click on its
// line: the practice account cannot rest one and the chart says why; bound to
// a simulated broker's session it ends in one question naming that account.
TEST_F(PanelOutboxTest, AChartDraftedStopAsksNamingTheAccountOrSaysWhyNot) {
  open();
  ASSERT_NE(chart, 0u);
  set_confirm(false);
  buy_one_lot();
  app->trade->paper_rows.reset();
  app->trade->paper_asked_ns = 0;
  const sdk::TradeOverlay& o = overlay();
  ASSERT_TRUE(frames_until([&] { return o.snapshot && o.pane && o.snapshot->last_price > 0 && o.snapshot->position; }));
  set_confirm(true);
  sdk::Panel& panel = *app->panels.at(chart).host->panel;
  auto draft_and_place = [&] {
    run_command(*app, "live.check_trade:draft_stop", std::nullopt);
    ASSERT_EQ(o.state, sdk::OverlayState::Draft);
    click_chart(o.rect.x + o.rect.w * 0.5f, sdk::overlay_price_y(*o.pane, double(o.draft_price)));
    EXPECT_FALSE(app->trade->pending) << "the order waits for the end of the drawing";
    drain_ui_actions(*app);
  };
  (void)panel.take_notice();
  draft_and_place();
  EXPECT_FALSE(app->trade->pending);
  EXPECT_EQ(panel.take_notice(), std::string(kPaperProtectRefusal));

  auto session = std::make_shared<FakeSession>();
  app->trade->sessions.push_back(session);
  set_panel_order_route(*app, chart, OrderRoute{1, 1});
  sdk::TradeSnapshot s = *o.snapshot;
  s.account = session->name();
  s.can_protect = true;
  s.refusal.clear();
  panel.set_orders(std::make_shared<sdk::TradeSnapshot>(s));
  paint(chart);
  const uint64_t asked = app->trade->questions_asked;
  draft_and_place();
  ASSERT_TRUE(app->trade->pending);
  EXPECT_EQ(app->trade->pending->badge, "SIM");
  EXPECT_TRUE(app->trade->pending->question.starts_with("SIM: ")) << app->trade->pending->question;
  EXPECT_EQ(app->trade->pending->panel, chart);
  EXPECT_EQ(app->trade->pending->route, (OrderRoute{1, 1}));
  EXPECT_EQ(app->trade->questions_asked, asked + 1) << "exactly one question";
  EXPECT_TRUE(session->got.empty()) << "nothing is sent before the answer";
}

}  // namespace
}  // namespace qx::app
