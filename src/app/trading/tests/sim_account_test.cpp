// The simulated broker account on a real live session (its threads, its
// broker) as the trade desk uses it: orders reach the session through the
// symbol the user clicked, whatever the engine numbers it now; a killed
// account still closes out; the unkill leaves a record the independent
// journal verifier reads.
#include <gtest/gtest.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <functional>
#include <thread>

#include "app/trading/accounts.hpp"
#include "app/trading/feature_windows_live.hpp"
#include "app/trading/live_card.hpp"
#include "app/trading/row_actions.hpp"
#include "app/trading/tests/run_python.hpp"
#include "engine/live/session.hpp"
#include "exec/broker_session.hpp"
#include "exec/journal_check.hpp"

namespace qx::app {
namespace {

namespace fs = std::filesystem;

core::Instrument instrument(uint32_t id, const char* symbol, uint8_t qty_exp) {
  core::Instrument i;
  i.id = id;
  i.venue = core::VenueCode::Binance;
  i.symbol = *core::symbol_from_text(symbol);
  i.qty_exp = qty_exp;
  i.price_exp = 2;
  return i;
}

template <class F>
bool wait_for(F&& done) {
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(60);
  while (!done()) {
    if (std::chrono::steady_clock::now() > deadline) return false;
    std::this_thread::sleep_for(std::chrono::milliseconds(2));
  }
  return true;
}

OrderAction buy(uint32_t instrument, int64_t qty, sdk::IntentOrderType type = sdk::IntentOrderType::Market) {
  OrderAction a;
  a.intent.order.quantity = qty;
  a.intent.order.instrument = instrument;
  a.intent.order.type = type;
  a.intent.order.price = type == sdk::IntentOrderType::Limit ? 9'000 : 0;
  return a;
}

// A linked stop (trigger 9,900, limit 9,850) and target (10,100) selling `qty` of
// instrument 1.
OrderAction sell_pair(int64_t qty) {
  OrderAction a;
  a.kind = OrderActionKind::Protect;
  a.intent.kind = sdk::IntentKind::PlacePair;
  a.intent.pair.instrument = 1;
  a.intent.pair.quantity = qty;
  a.intent.pair.stop_trigger = 9'900;
  a.intent.pair.stop_limit = 9'850;
  a.intent.pair.target = 10'100;
  a.intent.pair.side = sdk::kSideSell;
  return a;
}

struct TempFolder {
  fs::path path = fs::temp_directory_path() / ("qx_sim_account_" + std::to_string(getpid()));
  TempFolder() {
    fs::remove_all(path);
    fs::create_directories(path);
  }
  ~TempFolder() { fs::remove_all(path); }
};

std::string run(const std::string& cmd) {
  return test::run_reference_command(cmd);
}

class SimAccount : public testing::Test {
 protected:
  // A session on A (1) and B (2), ready: limits of 10 and 5 units, on, armed, priced.
  void start(const std::vector<core::Instrument>& list, const std::string& folder = "") {
    auto s = start_sim_broker(list, folder, {{1, 10'000}, {2, 10'000}});
    ASSERT_TRUE(s) << s.error();
    session_ = *s;
    sim_ = dynamic_cast<SimAccountSession*>(session_.get());
    ASSERT_TRUE(sim_);
    sim_->set_risk_limits({10 * kUnit, 5 * kUnit, 1'000'000'000, 5}, {100'000'000'000, 2'000'000'000'000, 0, 120, 50});
    sim_->send_command(3, true);
    sim_->send_command(4, true);
    sim_->hand_prices({{1, 10'000}, {2, 10'000}});
    ASSERT_TRUE(wait_for([&] {
      const exec::LiveStatus st = sim_->status();
      return sim_->broker_link_state() == 1 && st.armed == 1 && st.limits_set == 1;
    }));
  }
  // What the account said, waited for until `want` is among it.
  bool said(const std::string& want) {
    return wait_for([&] {
      for (const std::string& t : sim_->take_events(now_ += 100'000'000))
        if (t == want) return true;
      return false;
    });
  }

  static constexpr int64_t kUnit = 100'000'000;
  std::shared_ptr<LiveAccountSession> session_;
  SimAccountSession* sim_ = nullptr;
  int64_t now_ = 0;
};

// The limit boxes read sizes at 8 decimals, but they start from the first symbol's own
// decimals: a symbol traded in whole units offers a largest order of 1, not half a unit
// that no order of it could stay within.
TEST(SimConnect, TheLimitBoxesStartFromTheFirstSymbolsDecimals) {
  const struct {
    uint8_t first_qty_exp;
    const char* order;
  } cases[] = {{0, "1"}, {8, "0.5"}, {2, "0.5"}};
  for (const auto& c : cases) {
    auto s = start_sim_broker({instrument(1, "AAAUSDT", c.first_qty_exp), instrument(2, "BBBUSDT", 8)}, "");
    ASSERT_TRUE(s) << s.error();
    auto* sim = dynamic_cast<SimAccountSession*>(s->get());
    ASSERT_TRUE(sim);
    EXPECT_EQ(sim->card.limit_texts, (std::array<std::string, 4>{"10", c.order, "500", "50000"}))
        << "first symbol at " << int(c.first_qty_exp) << " decimals";
  }
}

// A command the session refuses comes back as the refusal's sentence alone (the
// report toasts carry the account's name, the answers to the window's own orders not).
// The connection's settings: the broker trades for account 1 alone, draws from the
// connection's own seed, and walks each reference price by up to 2 ticks.
TEST(SimConnect, TheBrokerTradesForTheAccountAloneOnTheConnectionsSeed) {
  const std::vector<core::Instrument> list = {instrument(1, "AAAUSDT", 8), instrument(2, "BBBUSDT", 2)};
  const engine::live::LiveSessionConfig c = sim_broker_session_config(list, "", {{1, 12'345}, {2, 0}}, 0x1234);
  EXPECT_EQ(c.broker.owners, std::vector<uint16_t>{1});
  EXPECT_EQ(c.broker.seed, 0x1235u) << "the seed, made odd, drives the broker";
  EXPECT_EQ(c.nonce, 0x1235u);
  ASSERT_EQ(c.broker.synthetic.size(), 2u);
  const struct {
    int64_t price, step;
    uint32_t id;
  } want[] = {{12'345, 2, 1}, {10'000, 2, 2}};
  for (size_t i = 0; i < 2; ++i) {
    EXPECT_EQ(c.broker.synthetic[i].start_price, want[i].price) << i;
    EXPECT_EQ(c.broker.synthetic[i].step, want[i].step) << i;
    EXPECT_EQ(c.broker.synthetic[i].instrument, want[i].id) << i;
  }
  EXPECT_EQ(c.broker.base_latency_ns, 3'000'000);
  EXPECT_EQ(c.broker.fee_per_unit, 0);
  EXPECT_EQ(c.broker.faults.rates, exec::sim_faults_none().rates);
  EXPECT_EQ(c.broker_tick_ns, 100'000'000) << "the broker takes its own step every 100 ms";
  // Without a seed given, each connection takes a fresh odd one.
  const uint64_t a = sim_connect_seed(), b = sim_connect_seed();
  EXPECT_EQ(a & 1, 1u);
  EXPECT_EQ(b & 1, 1u);
  EXPECT_NE(a, b);
  EXPECT_NE(a, 1u);
}

TEST_F(SimAccount, ARefusedOrderToastsTheRefusalSentence) {
  start({instrument(1, "AAAUSDT", 8)});
  sim_->queue_command(buy(1, 6 * kUnit));  // the largest single order is 5 units
  std::vector<std::string> toasts;
  ASSERT_TRUE(wait_for([&] {
    for (std::string& t : sim_->take_events(now_ += 100'000'000)) toasts.push_back(std::move(t));
    return sim_->settled();
  }));
  EXPECT_EQ(std::count(toasts.begin(), toasts.end(), "Refused: the order is bigger than your largest single order."), 1)
      << testing::PrintToString(toasts);
  for (const std::string& t : toasts) EXPECT_EQ(t.find(": Refused"), std::string::npos) << t;
  EXPECT_TRUE(sim_->rows().positions.empty()) << "nothing was bought";
}

// The card's two faults of the broker's own step reach a running broker: "Move a resting
// order by a tick" moves the resting buy down a tick, "Broker cancels everything" takes it out.
TEST_F(SimAccount, TheBrokersOwnStepFaultsActOnARestingOrder) {
  start({instrument(1, "AAAUSDT", 8)});
  sim_->queue_command(buy(1, kUnit, sdk::IntentOrderType::Limit));
  ASSERT_TRUE(wait_for([&] {
    sim_->take_events(now_ += 100'000'000);
    return sim_->settled() && sim_->rows().orders.size() == 1;
  }));
  ASSERT_EQ(sim_->status().orders.size(), 1u);
  ASSERT_EQ(sim_->status().orders[0].price, 9'000);
  exec::SimFaults moves = exec::sim_faults_none();
  moves[exec::Fault::MoveResting] = 1000;
  ASSERT_TRUE(exec::live_shared_set_faults(*sim_->session().broker_view, moves));
  EXPECT_TRUE(wait_for([&] {
    sim_->take_events(now_ += 100'000'000);
    const exec::LiveStatus st = sim_->status();
    return st.orders.size() == 1 && st.orders[0].price < 9'000;
  })) << "the resting buy was never moved";
  exec::SimFaults cancels = exec::sim_faults_none();
  cancels[exec::Fault::CancelEverything] = 1000;
  ASSERT_TRUE(exec::live_shared_set_faults(*sim_->session().broker_view, cancels));
  EXPECT_TRUE(wait_for([&] {
    sim_->take_events(now_ += 100'000'000);
    return sim_->rows().orders.empty();
  })) << "the broker never cancelled the resting buy";
}

// What scripted window tests wait for: from a market buy being queued until its
// position shows, the account is not settled; a resting limit order, once the
// status shows it working, leaves it settled.
TEST_F(SimAccount, SettledOnlyOnceWhatWasSentShowsInTheStatus) {
  const core::Instrument a = instrument(1, "AAAUSDT", 8);
  start({a});
  EXPECT_EQ(sim_->link_state(), 4) << "the status bar reads Live";
  EXPECT_TRUE(sim_->settled());
  sim_->queue_command(buy(1, kUnit));
  EXPECT_FALSE(sim_->settled()) << "the reply has not been taken";
  bool held = false;
  ASSERT_TRUE(wait_for([&] {
    sim_->take_events(now_ += 100'000'000);
    if (!sim_->settled()) return false;
    held = !sim_->rows().positions.empty();
    return true;
  }));
  EXPECT_TRUE(held) << "settled before the fill showed";
  sim_->queue_command(buy(1, kUnit, sdk::IntentOrderType::Limit));
  EXPECT_FALSE(sim_->settled());
  ASSERT_TRUE(wait_for([&] {
    sim_->take_events(now_ += 100'000'000);
    return sim_->settled();
  }));
  EXPECT_EQ(sim_->rows().orders.size(), 1u) << "the limit order rests";
  // The window's limits and switches: settled only once the status shows each (the
  // window's next button follows the status).
  struct Step {
    const char* what;
    std::function<void()> send;
    std::function<bool(const exec::LiveStatus&)> shown;
  };
  const Step steps[] = {
      {"new limits",
       [&] {
         sim_->set_risk_limits({7 * kUnit, 3 * kUnit, 1'000'000'000, 5},
                               {100'000'000'000, 2'000'000'000'000, 0, 120, 50});
       },
       [](const exec::LiveStatus& st) { return st.account_limits.max_position == 7 * kUnit; }},
      {"disarmed", [&] { sim_->send_command(4, false); }, [](const exec::LiveStatus& st) { return st.armed == 0; }},
      {"turned off", [&] { sim_->send_command(3, false); }, [](const exec::LiveStatus& st) { return st.enabled == 0; }},
      {"turned on", [&] { sim_->send_command(3, true); }, [](const exec::LiveStatus& st) { return st.enabled == 1; }},
  };
  for (const Step& step : steps) {
    step.send();
    ASSERT_TRUE(wait_for([&] {
      sim_->take_events(now_ += 100'000'000);
      return sim_->settled();
    })) << step.what;
    EXPECT_TRUE(step.shown(sim_->status())) << "settled before the status showed it: " << step.what;
  }
}

// A new account is on its way until its broker connection is up and the window's card
// shows it so: "Connect" in the window is followed by a picture of a live broker.
TEST_F(SimAccount, ANewAccountSettlesOnlyOnceItsWindowShowsTheBrokerLive) {
  auto s = start_sim_broker({instrument(1, "AAAUSDT", 8)}, "", {{1, 10'000}});
  ASSERT_TRUE(s) << s.error();
  session_ = *s;
  sim_ = dynamic_cast<SimAccountSession*>(session_.get());
  ASSERT_TRUE(sim_);
  ASSERT_TRUE(wait_for([&] {
    sim_->take_events(now_ += 10'000'000);  // the window's card refreshes every 80 ms
    return sim_->settled();
  }));
  EXPECT_EQ(sim_->link_state(), 4);
  EXPECT_EQ(sim_->card.view.venue_state, exec::kVenueReady) << "the card still showed an older state";
}

// The engine renumbers after the session started: C takes B's number and B gets 3. An
// order for C is refused with the account's words and nothing reaches the session (no
// order, no journal line for B); an order for B under its new number trades B.
TEST_F(SimAccount, OrdersReachTheClickedSymbolWhateverTheEngineNumbersIt) {
  const core::Instrument a = instrument(1, "AAAUSDT", 8), b = instrument(2, "BBBUSDT", 2);
  start({a, b});
  sim_->set_engine_instruments({a, instrument(2, "CCCUSDT", 8), instrument(3, "BBBUSDT", 2)});
  sim_->queue_command(buy(2, kUnit));
  EXPECT_TRUE(
      said("Simulated broker: this account does not trade CCCUSDT. Disconnect it and connect it again to "
           "trade it."));
  std::this_thread::sleep_for(std::chrono::milliseconds(100));
  EXPECT_TRUE(sim_->status().orders.empty()) << "nothing was sent for the renumbered symbol";
  for (const std::string& line : engine::live::live_session_lines(sim_->session()))
    EXPECT_EQ(line.find("NEW"), std::string::npos) << line;

  // B under its new number: 1 unit of B (2 decimals) trades as B, and reads back as 3.
  sim_->queue_command(buy(3, 100));
  ASSERT_TRUE(wait_for([&] { return sim_->status().orders.size() == 1; }));
  EXPECT_EQ(engine::live::live_session_status(sim_->session()).orders[0].instrument, 2u) << "the session's own B";
  EXPECT_EQ(sim_->status().orders[0].instrument, 3u) << "shown under the engine's number";
  ASSERT_TRUE(wait_for([&] {
    const AccountRows r = sim_->rows();
    return r.positions.size() == 1 && r.positions[0].instrument == 3 && r.positions[0].quantity == 100;
  }));
}

// After a kill that leaves positions (mode 1), the account still closes out: Flatten is
// accepted and the position goes; a Buy is refused as killed. The unkill is a record of
// the kill switch history that the independent verifier reads.
TEST_F(SimAccount, AKilledAccountClosesOutAndTheUnkillIsJournaled) {
  TempFolder dir;
  const core::Instrument a = instrument(1, "AAAUSDT", 8);
  start({a}, dir.path.string());
  sim_->queue_command(buy(1, 2 * kUnit));
  ASSERT_TRUE(wait_for([&] {
    const AccountRows r = sim_->rows();
    return r.positions.size() == 1 && r.positions[0].quantity == 2 * kUnit;
  }));
  sim_->press_kill_switch(1);
  EXPECT_TRUE(sim_->killed());
  sim_->queue_command(buy(1, kUnit));
  EXPECT_TRUE(said("Refused: this account was stopped with the kill switch. Turn it back on in Live trading."));
  sdk::OrderIntent close;
  close.kind = sdk::IntentKind::ClosePosition;
  close.instrument = 1;
  sim_->queue_command(order_action_from_intent(close));
  std::vector<std::string> said_after;
  EXPECT_TRUE(wait_for([&] {
    for (std::string& t : sim_->take_events(now_ += 100'000'000)) said_after.push_back(t);
    return sim_->rows().positions.empty();
  })) << "the close-out went through; the account said: "
      << testing::PrintToString(said_after) << " lines "
      << testing::PrintToString(engine::live::live_session_lines(sim_->session()));

  engine::live::live_unkill(sim_->session());
  EXPECT_FALSE(sim_->killed());
  session_.reset();  // stops the session: everything is on disk
  ASSERT_EQ(access("/usr/bin/python3", X_OK), 0) << "the journal verifier needs Debian's python3 package";
  const char* src = std::getenv("QX_SOURCE_DIR");
  const fs::path orders = dir.path / "orders";
  EXPECT_EQ(
      run(std::string("/usr/bin/python3 ") + (src ? src : QX_APP_SOURCE_DIR) + "/src/exec/tests/journal_verify.py " +
          orders.string() + " " + exec::journal_day_name(exec::system_wall_ns())),
      "ok\n");
  // The history's records by the journal's layout: kind at byte 0, owner (u16) at byte 32.
  const std::string kinds = run(
      "/usr/bin/python3 -c \"import struct,sys; d=open(sys.argv[1],'rb').read(); "
      "print(' '.join('%d/%d' % (d[i], struct.unpack_from('<H', d, i + 32)[0]) for i in range(0, len(d) - 255, 256) "
      "if d[i] in (20, 21)))\" " +
      (orders / "control.ojl").string());
  EXPECT_EQ(kinds, "20/1 21/1\n") << "the kill, then the unkill, of owner 1";
}

// A panel's fills tab routed to the simulated broker lists the account's fills: each
// with the clicked symbol and side, newest first, and no fee; the buy and the closing
// sell add up to the order. The session's newest note reaches the window's view.
TEST_F(SimAccount, TheFillsTabListsTheAccountsFills) {
  TempFolder dir;
  const core::Instrument a = instrument(1, "AAAUSDT", 8);
  start({a}, dir.path.string());
  sim_->queue_command(buy(1, 2 * kUnit));
  const std::vector<AccountSessionInfo> sessions = {{1, sim_->name(), false, true, false, true}};
  const AccountHeader h = account_header({{5, {1, 1}}}, sessions, 5, RouteColors{});
  const std::vector<core::Instrument> list = {a};
  auto rows = [&] { return live_fill_rows(sim_->rows(), h, list); };
  ASSERT_TRUE(wait_for([&] { return sim_->rows().positions.size() == 1 && !rows().empty(); }));
  std::vector<FillRow> fills = rows();
  for (const FillRow& f : fills) {
    EXPECT_EQ(f.symbol, "AAAUSDT");
    EXPECT_EQ(f.side, "Buy");
    EXPECT_EQ(f.fee, "-");
    EXPECT_EQ(f.badge, "LIVE");
    EXPECT_NE(f.price, "-");
  }
  sdk::OrderIntent close;
  close.kind = sdk::IntentKind::ClosePosition;
  close.instrument = 1;
  sim_->queue_command(order_action_from_intent(close));
  ASSERT_TRUE(wait_for([&] { return sim_->rows().positions.empty(); }));
  ASSERT_TRUE(wait_for([&] {
    fills = rows();
    return !fills.empty() && fills.front().side == "Sell";
  })) << "the closing sell is the newest fill";
  // Each side's fills add up to the 2 units traded.
  int64_t bought = 0, sold = 0;
  for (const FillRow& f : fills) {
    const auto units = parse_limit_text(f.quantity, 8, 1);
    ASSERT_TRUE(units) << f.quantity;
    (f.side == "Buy" ? bought : sold) += *units;
  }
  EXPECT_EQ(bought, 2 * kUnit);
  EXPECT_EQ(sold, 2 * kUnit);

  engine::live::live_acknowledge_findings(sim_->session());
  EXPECT_EQ(sim_->read_view().journal_note, "journal findings acknowledged");
}

// An exit pair that replaces takes the place of the account's own working stop: the
// stop the positions table added is found, the target beside it is not.
TEST_F(SimAccount, AReplacingPairFindsTheStopTheTableAdded) {
  const core::Instrument a = instrument(1, "AAAUSDT", 8);
  start({a});
  EXPECT_FALSE(sim_->pair_replace_order(1)) << "no stop yet";
  sim_->queue_command(buy(1, 2 * kUnit));
  ASSERT_TRUE(wait_for([&] {
    const AccountRows r = sim_->rows();
    return r.positions.size() == 1 && r.positions[0].quantity == 2 * kUnit;
  }));
  PositionRow held;
  held.instrument = 1;
  held.qty = 2 * kUnit;
  const std::vector<core::Instrument> list = {a};
  const auto target = protection_intent(list, held, ProtectionInfo{}, false, "120");
  ASSERT_TRUE(target);
  sim_->queue_command(order_action_from_intent(*target));
  ASSERT_TRUE(wait_for([&] { return sim_->rows().orders.size() == 1; })) << "the target works";
  EXPECT_FALSE(sim_->pair_replace_order(1)) << "a target is not what a pair replaces";
  const auto stop = protection_intent(list, held, ProtectionInfo{}, true, "80");
  ASSERT_TRUE(stop);
  sim_->queue_command(order_action_from_intent(*stop));
  ASSERT_TRUE(wait_for([&] { return sim_->rows().orders.size() == 2; }));
  uint64_t stop_id = 0;
  for (const AccountOrderRow& o : sim_->rows().orders)
    if (o.type == oms::OrderType::Stop) stop_id = o.id;
  ASSERT_NE(stop_id, 0u);
  ASSERT_TRUE(wait_for([&] { return sim_->pair_replace_order(1) == stop_id; }));
  EXPECT_FALSE(sim_->pair_replace_order(2)) << "another instrument";
}

// A linked stop and target rest as two orders that share one link (the chart joins them);
// a lone protective stop has none, nor a waiting bracket's entry and attached legs (their
// list is not a pair: each is moved on its own).
TEST_F(SimAccount, TheLegsOfALinkedPairShareOneLink) {
  start({instrument(1, "AAAUSDT", 8)});
  sim_->queue_command(buy(1, 3 * kUnit));
  ASSERT_TRUE(wait_for([&] {
    const AccountRows r = sim_->rows();
    return r.positions.size() == 1 && r.positions[0].quantity == 3 * kUnit;
  }));
  OrderAction bracket = buy(1, kUnit, sdk::IntentOrderType::Limit);  // rests at 9,000
  bracket.kind = OrderActionKind::PlaceBracket;
  bracket.intent.bracket = sdk::Bracket{};
  bracket.intent.bracket->stop_ticks = 100;
  bracket.intent.bracket->targets[0] = {100, 10'000};
  bracket.intent.bracket->target_count = 1;
  sim_->queue_command(bracket);
  ASSERT_TRUE(wait_for([&] { return !sim_->rows().orders.empty(); })) << "the bracket rests";
  sim_->queue_command(sell_pair(2 * kUnit));
  PositionRow held;
  held.instrument = 1;
  held.qty = kUnit;
  const std::vector<core::Instrument> list = {instrument(1, "AAAUSDT", 8)};
  const auto stop = protection_intent(list, held, ProtectionInfo{}, true, "80");
  ASSERT_TRUE(stop);
  sim_->queue_command(order_action_from_intent(*stop));
  // The pair's two legs (at 9,900 and 10,100) and the lone stop (at 8,000), beside the bracket.
  const auto legs = [](const AccountRows& r) {
    std::vector<const AccountOrderRow*> pair;
    for (const AccountOrderRow& o : r.orders)
      if (o.stop_price == 9'900 || (o.limit_price == 10'100 && o.side == oms::Side::Sell)) pair.push_back(&o);
    return pair;
  };
  const auto lone = [](const AccountRows& r) {
    return std::count_if(r.orders.begin(), r.orders.end(),
                         [](const AccountOrderRow& o) { return o.stop_price == 8'000; });
  };
  ASSERT_TRUE(wait_for([&] {
    const AccountRows r = sim_->rows();
    return legs(r).size() == 2 && lone(r) == 1;
  }));
  const AccountRows r = sim_->rows();
  const std::vector<const AccountOrderRow*> joined = legs(r);
  EXPECT_NE(joined[0]->link, 0u);
  EXPECT_EQ(joined[0]->link, joined[1]->link) << "the two legs of the pair";
  for (const AccountOrderRow& o : r.orders)
    if (&o != joined[0] && &o != joined[1]) EXPECT_EQ(o.link, 0u) << "the lone stop and the bracket's orders: " << o.id;
}

// A broker that refuses a linked stop and target: the account tells it (the chart then
// lets one stop or one target rest) and neither leg works.
TEST_F(SimAccount, ARefusedLinkedPairIsRememberedForTheSession) {
  start({instrument(1, "AAAUSDT", 8)});
  sim_->queue_command(buy(1, 2 * kUnit));
  ASSERT_TRUE(wait_for([&] {
    const AccountRows r = sim_->rows();
    return r.positions.size() == 1 && r.positions[0].quantity == 2 * kUnit;
  }));
  EXPECT_FALSE(sim_->pair_refused());
  exec::SimFaults faults = exec::sim_faults_none();
  faults[exec::Fault::RefuseLinkedPair] = 1000;
  ASSERT_TRUE(exec::live_shared_set_faults(*sim_->session().broker_view, faults));
  sim_->queue_command(sell_pair(2 * kUnit));
  ASSERT_TRUE(wait_for([&] { return sim_->pair_refused(); }));
  EXPECT_TRUE(sim_->rows().orders.empty()) << "neither leg rests";
}

}  // namespace
}  // namespace qx::app
