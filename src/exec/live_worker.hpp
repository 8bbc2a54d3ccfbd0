#pragma once
// The live worker of one broker account: the only thread that changes the
// account's order management and live route. Each pass, in this order, it
// applies the broker's reports (at most 4,096), values the positions at the
// shared market's marks (every 20 ms, when the session asks for it), carries
// out every waiting command, checks the protection deadlines, hands the
// route's commands to the broker thread (its ring first, then the session's
// shared queue), writes the journal, flushes it every 100 ms and publishes the
// account's status every 30 ms after some activity; then it waits for a
// command or a report, at least 2 ms.
#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <deque>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

#include "exec/broker_session.hpp"
#include "exec/hub.hpp"
#include "exec/journal.hpp"
#include "exec/route_reports.hpp"
#include "exec/wall_clock.hpp"
#include "oms/live/route.hpp"
#include "oms/messages.hpp"
#include "oms/pnl.hpp"
#include "spsc/wake.hpp"

namespace qx::exec {

// A one-shot answer with room for it: the worker never waits on a requester
// that has given up.
class ReplySlot {
 public:
  void put(const oms::OmsReply& reply);
  // The answer, or none when it did not come before `deadline`.
  std::optional<oms::OmsReply> wait_until(std::chrono::steady_clock::time_point deadline);

 private:
  std::mutex mutex_;
  std::condition_variable ready_;
  std::optional<oms::OmsReply> value_;
};

enum class LiveCommandKind : uint8_t {
  Request = 0,
  Enable = 3,
  Arm = 4,
  Limits = 5,
  Control = 6,
  Reconcile = 7,
  Mark = 8,
  // The window's "cancel these" on the route: every working order that
  // `filter` (1: only `instrument`; anything else: every instrument) selects,
  // orders found at the broker included. Pairs are cancelled once.
  RouteAction = 9
};

// The route's own limits (the gate's): below 1 switches one off, except
// `max_notional`, without which the account may not trade.
struct LiveRouteLimits {
  int64_t max_notional = 0;
  int64_t max_notional_day = 0;
  uint32_t price_collar_bp = 0;
  uint32_t max_orders_per_minute = 0;
  uint32_t max_open_orders = 0;
};

struct LiveCommand {
  LiveCommandKind kind = LiveCommandKind::Request;
  oms::OmsMessage message;
  std::shared_ptr<ReplySlot> reply;
  int64_t price = 0;  // a control event: its value
  uint32_t instrument = 0;
  uint32_t filter = 0;    // a route action: what it selects
  uint16_t sub_kind = 0;  // a control event: kill (5) or unkill (6)
  uint8_t bit = 0;
  oms::AccountLimits account_limits;  // limits: the account's
  LiveRouteLimits route_limits;       // limits: the route's
};

// The worker's command channel: many senders, each send wakes the worker. Commands are
// numbered from 1 in the order they were sent, which is the order the worker carries
// them out in: a status showing `commands_done` of N shows what the first N did.
class LiveInbox {
 public:
  // `wake` is shared with the worker's report ring, so both wake the same wait.
  explicit LiveInbox(std::shared_ptr<spsc::WakeSignal> wake = spsc::WakeSignal::create()) : wake_(std::move(wake)) {}
  // The command's number.
  uint64_t send(LiveCommand command);
  // Sends an order-management request and returns where its answer will be.
  std::shared_ptr<ReplySlot> request(const oms::OmsMessage& message);
  void take_all(std::deque<LiveCommand>& out);
  const std::shared_ptr<spsc::WakeSignal>& wake() const { return wake_; }

 private:
  std::mutex mutex_;
  std::deque<LiveCommand> queue_;
  uint64_t sent_ = 0;  // guarded by mutex_
  std::shared_ptr<spsc::WakeSignal> wake_;
};

// A request is refused (`RateLimited`) unless the ring to the broker thread has this much room.
inline constexpr uint64_t kLiveMinFreeSlots = 6;
inline constexpr size_t kLiveReportsPerPass = 4'096;
inline constexpr size_t kLiveEventsKept = 400;
// How often the shared market's marks value the open positions.
inline constexpr int64_t kLiveMarkEveryNs = 20'000'000;
// How often the journal file is flushed (when it has records not yet flushed).
inline constexpr int64_t kLiveFlushEveryNs = 100'000'000;
// The least wait between two passes.
inline constexpr int64_t kLiveLeastWaitNs = 2'000'000;

// The account as the live trading window shows it, published at most every 30 ms.
struct LiveStatusOrder {
  uint64_t client_order_id = 0;
  int64_t qty = 0, filled = 0, price = 0, stop_price = 0;
  double avg_fill_price = 0.0;  // 0 when nothing is filled
  uint64_t list_id = 0;
  uint32_t instrument = 0;
  uint8_t child = 0, state = 0, order_type = 0, side = 0, foreign = 0;
  // What a protective order of the program does: 2 a stop, 3 a target; 0 any other order.
  uint8_t role = 0;
  // 1: a leg of a linked stop and target (the pair shares `list_id`); a bracket's attached
  // legs share their entry's list but are not a pair.
  uint8_t pair_leg = 0;
};
struct LiveStatusPosition {
  int64_t position = 0;
  double avg_price = 0.0;  // 0 when flat
  int64_t mark = 0;
  int64_t unrealised = 0;
  int64_t broker_position = 0;
  uint32_t instrument = 0;
  uint32_t replacements = 0;
  uint8_t mismatch = 0, needs_check = 0;
  int64_t realised_today = 0;     // money realised on the instrument since the trading day began
  uint8_t automation_paused = 0;  // the strategy automation that trades this position is paused
};
struct LiveStatusNotice {
  std::string text;
  int64_t time_ns = 0;
  uint32_t value = 0;  // the protection job's id
  uint16_t level = 0;  // 2: the position may be without protection; 1: a change in progress
  uint8_t success = 0;
  uint8_t active = 0;       // 1: a protection change still under way (its phase's words)
  uint32_t instrument = 0;  // the instrument whose protection it is about
};
struct LiveStatus {
  std::string name;
  std::vector<LiveStatusOrder> orders;  // newest first; at most 30 finished ones
  std::vector<LiveStatusPosition> positions;
  std::vector<oms::live::HistoryEntry> activity;  // the route's latest notices, newest first
  uint64_t activity_last = 0;                     // the number of activity[0]; entry i is number activity_last - i
  std::vector<LiveStatusNotice> notices;
  oms::AccountLimits account_limits;
  LiveRouteLimits route_limits;
  uint64_t counters[16] = {};
  int64_t realised_today = 0, unrealised = 0, lockout_until_ns = 0;
  uint32_t unknown_orders = 0;  // orders whose state the broker has not told
  uint16_t owner = 0;
  uint8_t route_present = 0, enabled = 0, armed = 0, killed = 0, limits_set = 0;
  uint8_t further_flags[2] = {255, 255};  // the route's two further flags; 255 until a route is seen
  uint64_t commands_done = 0;             // how many of the inbox's commands this status has carried out
  uint64_t journal_records = 0;           // how many records the journal file holds, the genesis record included
  std::string journal_head;               // 64 lower-case hex digits; empty without a journal file
};

// The route's protection notices as the status shows them: how each recent change ended,
// then each change still under way (active), every one naming its instrument.
void protection_notices(const oms::live::LiveRoute& r, std::vector<LiveStatusNotice>& out);
inline constexpr size_t kLiveStatusFinishedOrders = 30;
inline constexpr size_t kLiveStatusActivity = 120;
inline constexpr int64_t kLiveStatusEveryNs = 30'000'000;

// What other threads may read of the worker while it runs.
struct LiveWorkerStatus {
  std::atomic<uint8_t> venue_state{0};
  std::atomic<uint64_t> reports{0};
  std::atomic<uint64_t> fills{0};
  std::atomic<uint64_t> commands_sent{0};
  // The journal's own counts, kept for a look from outside (no window shows them):
  std::atomic<uint64_t> journal_failures{0};   // writes or flushes of the journal file that failed
  std::atomic<uint64_t> journal_unwritten{0};  // records waiting to be written again
  std::atomic<uint64_t> journal_dropped{0};    // entries the route could not keep
  std::shared_ptr<spsc::WakeSignal> changed = spsc::WakeSignal::create();  // notified when reports were taken
  mutable std::mutex status_mutex;
  LiveStatus published;       // guarded by status_mutex
  uint64_t publications = 0;  // guarded by status_mutex
  mutable std::mutex lines_mutex;
  std::deque<std::string> lines;  // the order journal's last 400 lines, oldest first; guarded by lines_mutex
  std::string last_note;          // the text of the newest note; guarded by lines_mutex
};
// A copy of the last published status.
LiveStatus live_status_read(const LiveWorkerStatus& s);
// A copy of the order journal's lines, oldest first.
std::vector<std::string> live_lines_read(const LiveWorkerStatus& s);
// Adds lines written outside the worker (the session's own notices).
void live_lines_add(LiveWorkerStatus& s, const std::string& line);
// Adds a note of the session (a line with its time) and keeps its text as the last note.
void live_note_add(LiveWorkerStatus& s, std::string_view text, int64_t wall_ns);
// The text of the newest note; empty before the first.
std::string live_last_note(const LiveWorkerStatus& s);

struct LiveWorker {
  oms::OmsState oms;  // the account's order management; its live route, when it has one
  bool has_route() const { return oms.route != nullptr; }
  oms::live::LiveRoute& route() { return *oms.route; }
  HubClientEnds hub;
  std::shared_ptr<spsc::WakeSignal> broker_wake;
  // The session's shared request queue to the broker thread (the kill switch's
  // too): what the ring cannot take, and the snapshot requests of reconcile.
  spsc::MpscSender<oms::live::RouteCommand> shared_requests;
  // The session's market snapshot and its mark-refresh switch (0: off).
  std::shared_ptr<LiveSharedBlock> market;
  std::shared_ptr<std::atomic<uint8_t>> mark_refresh;
  uint16_t owner = 0;  // the session's owner id
  // The session's start instant on the steady clock (ns since its epoch): the
  // worker's time counts from it. INT64_MIN: from the worker's own start.
  int64_t start_ns = INT64_MIN;
  std::shared_ptr<LiveInbox> inbox = std::make_shared<LiveInbox>();
  std::shared_ptr<LiveWorkerStatus> status = std::make_shared<LiveWorkerStatus>();
  std::unordered_map<uint32_t, int64_t> marks;
  // The session's first instrument: the quote of a message that names an order
  // the route does not know (or a cancel-all over every instrument) is its mark.
  uint32_t default_instrument = 1;
  std::vector<oms::live::RouteCommand> requests;  // scratch: this pass's commands for the broker
  std::deque<LiveCommand> commands;               // scratch
  std::deque<oms::live::LiveEvent> events;        // the latest notices for the window
  RouteReportCounters counters;
  OrderJournal journal;
  std::vector<LiveJournalEntry> entries;  // scratch: this pass's journal entries
  int64_t last_flush_ns = 0;
  int64_t last_mark_ns = 0;  // when the shared market's marks last valued the positions
  int64_t last_status_ns = -1'000'000'000;
  bool status_pending = false;
  uint64_t lines_seen = 0;
  uint64_t commands_done = 0;  // commands of the inbox carried out
  bool cumulative = true;
  WallClock wall_clock = system_wall_ns;  // the journal's times and days, and the trading day
};

// One pass at worker time `now_ns`; whether it had work.
bool live_worker_pass(LiveWorker& w, int64_t now_ns);
// The thread body: passes until `stop` is raised; the thread is named "qx-live-" and `name`.
void live_worker_run(LiveWorker& w, const std::string& name, const std::atomic<bool>& stop);

}  // namespace qx::exec
