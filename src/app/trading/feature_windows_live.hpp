#pragma once
// The trading accounts between frames and the "Live trading" window: the
// simulated broker account (id 1) is connected when the window, a command or
// the start option asks for it, made ready once when the start option says
// so, handed the latest prices (only what changed), and its refusals, reports
// and notices become toasts. The window gives each account its limits, turns
// it on, arms it, kills it and shows its orders, positions, what happened and
// its order journal.
#include <array>
#include <cstdint>
#include <expected>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "app/trading/instrument_map.hpp"
#include "app/trading/live_card.hpp"
#include "app/trading/trade_desk.hpp"
#include "core/instrument.hpp"
#include "engine/live/session.hpp"
#include "exec/live_worker.hpp"

namespace qx::engine::live {
struct LiveSessionHandle;
struct LiveSession;
}  // namespace qx::engine::live

namespace qx::app {

class App;

// The simulated broker as a live account session of the order road.
class SimAccountSession final : public LiveAccountSession {
 public:
  // `instruments`: what the session was started on, known by venue and symbol.
  SimAccountSession(std::unique_ptr<engine::live::LiveSessionHandle> handle, std::vector<core::Instrument> instruments);
  ~SimAccountSession() override;  // stops and joins the session's threads

  uint16_t id() const override { return 1; }
  std::string name() const override;
  bool real_account() const override { return false; }
  bool killed() const override;
  bool armed() const override;
  bool sent_before() const override { return sent_before_; }
  bool placed_outside(uint64_t order_id) const override;
  bool outside_answered() const override { return outside_answered_; }
  void mark_outside_answered() override { outside_answered_ = true; }
  AccountRows rows() const override;
  void queue_command(const OrderAction& action) override;
  void press_kill_switch(uint8_t mode) override;
  bool has_broker() const override { return true; }
  void set_risk_limits(const std::array<int64_t, 4>& first, const std::array<int64_t, 5>& second) override;
  void send_command(uint8_t kind, bool flag) override;
  std::optional<sdk::LiveAccountState> caption_state() const override;
  // Every reply taken, every order they accepted seen in the published status, no
  // order there on its way (sent, being changed or cancelled, or a market order not
  // yet filled), the last limits, switch or unkill sent here carried out in it, and the
  // broker connection neither coming up nor shown in an older state by the window.
  bool settled() const override;
  // The broker's own state; a killed account's connection still reads live.
  uint8_t link_state() const override;
  std::optional<uint64_t> pair_replace_order(uint32_t instrument) const override;
  // Seen once in the status (a refused leg of a linked pair), kept for the session.
  bool pair_refused() const override;
  std::string account_message(uint32_t instrument) const override;

  // 1 once the broker connection of the account is ready.
  uint8_t broker_link_state() const;
  // The session's status with every instrument in the engine's numbering (0: not in the engine now).
  exec::LiveStatus status() const;
  // The engine's instruments now: orders and prices are mapped through their symbols.
  void set_engine_instruments(const std::vector<core::Instrument>& engine);
  // What the window shows, read from the session now (status mapped as above).
  BrokerView read_view() const;
  engine::live::LiveSession& session() const;
  // The latest prices (instrument id to price): the broker gets the list of prices of at
  // least 1 when it changed, the account's order checks each price that changed.
  void hand_prices(const std::map<uint32_t, int64_t>& last_prices);
  // What the account said since the last call, oldest first: what the refresh of its
  // view found (at most every 80 ms; reports, then broker messages), then refusals of
  // orders sent here (every frame).
  std::vector<std::string> take_events(int64_t now_ns);
  // Queues a cancel of one order (the window's grid) and keeps its answer.
  void cancel_order(uint64_t order_id);
  // Lifts the kill switch of the account.
  void unkill();

  AccountCard card;  // the window's cards for this account, dropped with it

  bool ready_mark = false;       // made ready from the frame (the order road reads it)
  bool auto_setup_done = false;  // the start option's setup ran for this account
  uint64_t mark_messages = 0;    // prices handed to the account's order checks

 private:
  std::unique_ptr<engine::live::LiveSessionHandle> handle_;
  bool sent_before_ = false, outside_answered_ = false;
  std::map<uint32_t, int64_t> sent_;                 // the last price handed per instrument
  std::vector<std::pair<uint32_t, int64_t>> marks_;  // the list the broker has
  std::vector<std::shared_ptr<exec::ReplySlot>> replies_;
  // Orders accepted but not yet in the published status, with when they were
  // accepted (an order the status never shows stops being waited for after 5 s).
  std::vector<std::pair<uint64_t, int64_t>> awaited_;
  // The number of the last limits, switch or unkill command sent here: the window's
  // buttons follow the published status, which shows it once it reaches this number.
  uint64_t command_due_ = 0;
  std::vector<std::string> refusals_;  // refused here, before anything was sent
  mutable bool pair_refused_ = false;  // the status showed a refused leg of a linked pair
  SessionInstrumentMap map_;
};

class LiveTradingWindow;

// What the frame keeps for the accounts besides the trade desk's sessions and routes.
struct LiveAccountsState {
  // Start flags, set once at start.
  bool auto_sim_broker = false;  // start the simulated broker without being asked
  bool auto_sim_ready = false;   // and make it ready for trading
  bool sim_started_at_launch = false;
  // The last failed start of the simulated broker; no automatic start while it is set.
  std::optional<std::string> sim_start_error;
  std::optional<uint16_t> selected_account;
  // The window's notice line (red, at the top); the last failed start also shows there.
  std::optional<std::string> notice;
  bool sections_open = false;  // the simulator and report sections start open
  // Starts the simulated broker on these instruments with the data folder's journals.
  std::function<std::expected<std::shared_ptr<LiveAccountSession>, std::string>(const std::vector<core::Instrument>&,
                                                                                const std::string& data_folder)>
      start_sim;
  // The window's contents; none: the built-in list of accounts.
  LiveTradingWindow* window = nullptr;
};

// Connects the simulated broker account on the engine's instruments, each with its
// last price as the broker's reference (10000 without one); the failure as "The
// simulated broker could not start: {}".
// Whether every account session of the App is settled (see `settled`).
bool live_accounts_settled(const App& app);

// `seed` holds the broker's draws (tests); none: a fresh one per connection.
std::expected<std::shared_ptr<LiveAccountSession>, std::string> start_sim_broker(
    const std::vector<core::Instrument>& instruments, const std::string& data_folder,
    const std::map<uint32_t, int64_t>& last_prices = {}, std::optional<uint64_t> seed = std::nullopt);
// The session and broker settings of that connection, the seed made odd.
engine::live::LiveSessionConfig sim_broker_session_config(const std::vector<core::Instrument>& instruments,
                                                          const std::string& data_folder,
                                                          const std::map<uint32_t, int64_t>& last_prices,
                                                          uint64_t seed);
// A connection's seed: 8 random bytes from the system, else the time and the processor's
// counter mixed once by SplitMix64; always odd.
uint64_t sim_connect_seed();

// What the "Live trading" window asked for in a frame, carried out after it in this order.
struct LiveWindowAnswers {
  bool start_sim = false;        // start the simulated broker (again after a failure)
  bool remove_selected = false;  // the selected account leaves, with every panel's route to it
  std::optional<std::string> toast;
};
void live_window_answers_apply(App& app, LiveWindowAnswers& answers);

// What the window's contents are handed each frame: the accounts, which they may act
// on (limits, turning on, arming, the kill switch); the selection and the last failed
// start; copies of the connection's instruments and latest prices; and whether the
// start option started the simulated broker.
struct LiveWindowInput {
  const std::vector<std::shared_ptr<LiveAccountSession>>& sessions;
  std::optional<uint16_t>& selected_account;
  const std::optional<std::string>& sim_start_error;
  const std::vector<core::Instrument>& instruments;
  const std::map<uint32_t, int64_t>& last_prices;
  bool sim_started_at_launch = false;
  std::optional<std::string>* notice = nullptr;  // the window's notice line
  bool sections_open = false;
};
// The contents of the "Live trading" window; what they ask for goes in the answers,
// which the frame carries out after the window in their order.
class LiveTradingWindow {
 public:
  virtual ~LiveTradingWindow() = default;
  virtual void draw(LiveWindowInput& in, LiveWindowAnswers& answers) = 0;
};
// The built-in contents: the accounts with their kind and state, a start button for the
// simulated broker, the selected account's positions and working orders, and its removal.
LiveTradingWindow& live_trading_window_default();

// The "dialogs: live accounts" step, once per frame.
void live_accounts_phase(App& app);
// The state the App keeps for it.
LiveAccountsState& live_accounts_state(App& app);
// "live.connect": the window's notice and the last failed start are forgotten, so the
// next frame tries the simulated broker again (other requests wait while a failure shows).
void live_connect_asked(App& app);

}  // namespace qx::app
