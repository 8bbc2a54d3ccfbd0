#pragma once
// A live trading session: one account against the simulated broker, with its
// two threads ("qx-exec-<account>" drives the broker, "qx-live-<account>"
// runs the account's order management), its journals and its kill switch.
//
// Journals (with a data folder): "<data>/orders/control.ojl" holds the kill
// switch history of every account and is written by one writer per process,
// shared by every session; "<data>/orders/<account>/YYYY-MM-DD.ojl" is the
// account's daily journal, written by its live worker. Both are checked when
// a session starts (see exec/journal_check.hpp), the earlier days' whole
// chains on a third thread ("qx-jchk-<account>") right after the start.
//
// What a check finds is never forgotten: each problem is written into the
// kill switch history as a finding, shown at every start until the user
// acknowledges it (itself a record there). A kill state the checks cannot
// vouch for (the history lost, cut or without its head, or a day found
// altered) is written there too, as unknown: every later start refuses
// orders that add exposure until the user unkills.
#include <array>
#include <atomic>
#include <cstdint>
#include <expected>
#include <filesystem>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "core/instrument.hpp"
#include "exec/broker_session.hpp"
#include "exec/hub.hpp"
#include "exec/journal.hpp"
#include "exec/live_worker.hpp"

namespace qx::engine::live {

inline constexpr const char* kEngineVersionText = "qx-engine 0.1.0-beta.2";

struct LiveSessionConfig {
  std::string display_name = "Simulated broker";
  std::string account_name = "SIM-broker";  // the daily journal's folder; lower-cased in the thread names
  std::string control_name = "control.ojl";
  std::vector<core::Instrument> instruments;
  uint64_t nonce = 1;                                // random and odd
  std::optional<std::filesystem::path> data_folder;  // none: no journal at all
  uint16_t owner = 1;                                // the owner the kill switch stops; the broker account it trades
  exec::SimBrokerConfig broker = exec::sim_broker_default_config();
  std::shared_ptr<exec::LiveSharedBlock> broker_view;  // none: a block of its own
  int64_t broker_tick_ns = 0;
  // The live route's reading of the broker's snapshots: the snapshots in a row
  // an order may be missing from before it counts as gone, the time after an
  // order's creation or last report in which a miss is only doubtful, and the
  // least time between two take-overs of the broker's count of a position.
  uint8_t snapshot_misses_tolerated = 2;
  int64_t snapshot_grace_ns = 1'500'000'000;
  int64_t position_takeover_ns = 2'000'000'000;
  exec::WallClock wall_clock = exec::system_wall_ns;  // the journals' times and days, the trading day
  // Whether the live worker values the positions at the broker view's marks
  // every 20 ms (0: only at the marks sent to it).
  uint8_t mark_refresh = 1;
};

// Which owners are killed: every owner id, read by the broker thread (which
// acts on the change count) and by the order gate (the word of its owner).
struct KillState {
  std::shared_ptr<exec::KillRecord> record = std::make_shared<exec::KillRecord>();
  // The kill switch history was lost: every order that adds exposure is
  // refused until the user unkills.
  std::atomic<bool> unknown{false};
  bool killed(uint16_t owner) const;
  void set(uint16_t owner, bool killed);
};

// The kill switch history shared by every session of the process.
struct ControlJournal {
  std::mutex mutex;
  std::optional<exec::JournalWriter> writer;  // guarded by mutex
};

struct LiveSession {
  std::string display_name;
  std::string account_name;
  std::optional<std::string> daily_path;  // the day's journal when the session started
  exec::WallClock wall_clock = exec::system_wall_ns;
  KillState kill;
  std::shared_ptr<exec::LiveSharedBlock> broker_view;
  std::atomic<bool> stop{false};
  std::shared_ptr<exec::LiveInbox> inbox;  // commands to the live worker
  std::shared_ptr<spsc::WakeSignal> driver_wake;
  std::optional<spsc::MpscSender<oms::live::RouteCommand>> driver_inbox;  // kill messages, room for 64
  std::mutex driver_inbox_mutex;
  std::shared_ptr<exec::LiveWorkerStatus> status;  // the live account view and its lines
  // The live worker's mark-refresh switch (0: off), shared with it.
  std::shared_ptr<std::atomic<uint8_t>> mark_refresh = std::make_shared<std::atomic<uint8_t>>(1);
  std::shared_ptr<ControlJournal> control;  // none without a data folder
  std::mutex limits_mutex;
  oms::AccountLimits account_limits;   // guarded by limits_mutex
  exec::LiveRouteLimits route_limits;  // guarded by limits_mutex
  std::atomic<uint64_t> kill_presses{0};
  int64_t start_ns = 0;
  uint16_t owner = 1;
  std::vector<std::string> journal_problems;  // what the journal checks found at the start, open findings included
  // What the whole check of the earlier days found after the start, and
  // whether it has finished (the first under `late_mutex`).
  std::vector<std::pair<std::string, std::vector<std::string>>> partial_days;  // for the whole check
  std::mutex late_mutex;
  std::vector<std::string> late_problems;
  std::atomic<bool> journals_verified{false};
};

struct LiveSessionHandle {
  std::shared_ptr<LiveSession> session;
  std::mutex threads_mutex;
  std::vector<std::thread> threads;  // the broker thread, then the live worker
};

// The text the window shows for a failed start.
std::string live_start_error_text(const std::string& error);
std::expected<std::unique_ptr<LiveSessionHandle>, std::string> live_session_start(LiveSessionConfig config);
// Stops both threads and joins them, the broker thread first.
void live_session_stop(LiveSessionHandle& handle);

// Commands, limits and the kill switch. A command's number (see `exec::LiveInbox`) tells
// when the published status shows what it did.
uint64_t live_send_command(LiveSession& s, exec::LiveCommand command);
// An order-management message; its answer comes in the slot. Orders that add
// exposure are refused at once (`Killed`) while the owner is killed or its
// kill state is unknown.
std::shared_ptr<exec::ReplySlot> live_queue_command(LiveSession& s, const oms::OmsMessage& message);
// The window's "Cancel ALL" button: every open order of the account that
// `filter` selects (1: only `instrument`; anything else: every instrument),
// orders the broker reported on its own included.
void live_cancel_all(LiveSession& s, uint32_t filter, uint32_t instrument);
uint64_t live_set_risk_limits(LiveSession& s, const oms::AccountLimits& account, const exec::LiveRouteLimits& route);
// Limits from the window's form: the rest take the window's defaults (lockout
// 5 minutes, day notional 20 times the order notional, collar 200 bp, 120
// orders a minute, 50 open orders).
std::pair<oms::AccountLimits, exec::LiveRouteLimits> live_limits_from_form(int64_t max_position, int64_t max_order_qty,
                                                                           int64_t max_daily_loss,
                                                                           int64_t max_notional);
bool live_limits_set(const oms::AccountLimits& account, const exec::LiveRouteLimits& route);
// The simulated broker account made ready to trade: 10 units of position and
// 1 of order size (whole units of whichever instrument is traded), 1,000 USD daily
// loss, 5 minutes of lockout, 100,000 USD per order and 2,000,000 USD a day,
// collar 200 bp, 120 orders a minute, 50 open orders; then switched on and,
// with `arm`, armed.
void live_prepare_account(LiveSession& s, bool arm);
void live_press_kill_switch(LiveSession& s, uint8_t mode);
uint64_t live_unkill(LiveSession& s);

// Closes every open finding of the kill switch history: later starts no
// longer show them (a record of the acknowledgement is kept).
void live_acknowledge_findings(LiveSession& s);
// What the journal checks found: at the start (open findings included), then
// by the whole check of the earlier days.
std::vector<std::string> live_session_problems(LiveSession& s);

// The window's reads.
std::vector<std::string> live_session_lines(const LiveSession& s);
exec::LiveStatus live_session_status(const LiveSession& s);
bool live_session_killed(const LiveSession& s);

}  // namespace qx::engine::live
