#pragma once
// The broker session's state on the broker thread: the order mirror, the
// queue of commands waiting to leave, the token bucket that paces requests,
// per-account snapshots and kills, and close-outs that flatten a position.
// Commands come in as route commands; requests leave for the (simulated)
// broker; reports made here go out with the broker's own.
//
// A plain new order is sent at once or refused at once: it would otherwise go
// out at some later moment the trader did not choose. Urgent, covering and
// protective orders, and cancels that find no budget, wait in one outbox,
// drained in order (cancels first) as the token bucket allows, so a cancel
// can never overtake its order. Refusals at intake are local refusal reports the live
// side shows with its text: a plain order without a request token (code 1),
// a killed account's order that adds exposure (code 2, "the account is
// stopped by the kill switch"), and a plain new order while the connection is
// not ready (code 3, "the connection is not ready"); priority orders wait for
// the connection instead. The kill is checked again when an order leaves the
// outbox. A refused linked pair ends both of its legs, each with its own
// report.
#include <array>
#include <atomic>
#include <cstdint>
#include <deque>
#include <map>
#include <memory>
#include <set>
#include <utility>
#include <vector>

#include "exec/mirror.hpp"
#include "exec/report.hpp"
#include "exec/sim_broker.hpp"

namespace qx::exec {

// Purposes of an account snapshot.
enum : uint8_t { kSnapNone = 0, kSnapStartup = 1, kSnapUnknown = 2, kSnapCheck = 3 };

// A key whose first word carries this tag in its upper half was made by the
// program, possibly in an earlier run.
inline constexpr uint64_t kOwnKeyTag = 0x4F535652;  // "OSVR"

// Command kinds the session takes from the kill switch.
inline constexpr uint8_t kCommandKill = 10;
inline constexpr uint8_t kCommandUnkill = 11;
inline constexpr uint8_t kCommandSnapshot = 12;     // a fresh snapshot of the account
inline constexpr uint8_t kCommandCancelAll = 4;     // every live order of an account (on one instrument when given)
inline constexpr uint8_t kCommandPassThrough = 13;  // handed on to a broker that takes it
inline constexpr uint8_t kCommandStatus = 5;        // the broker's state of one order

// Base flags of a closing order (reduce-only, attached, covered); the close-out's mode sits in bits 4-5.
inline constexpr uint16_t kCloseOutFlags = 0x002A;

// The kill switch's state: one bit per owner id 0 to 63 (an owner of 64 or
// more is never killed), and a count of changes the broker thread acts on.
struct KillRecord {
  std::atomic<uint64_t> mask{0};
  std::atomic<uint64_t> changes{0};
};
bool kill_record_killed(const KillRecord& k, uint16_t owner);
// Sets or clears one owner's bit (none from 64 up) and counts the change.
void kill_record_set(KillRecord& k, uint16_t owner, bool killed);

struct SessionConfig {
  uint16_t session_id = 1;
  std::vector<uint16_t> accounts;
  int64_t ack_timeout_ns = 5'000'000'000;
  int64_t cancel_timeout_ns = 5'000'000'000;
  int64_t grace_ns = 10'000'000'000;
  int64_t closeout_wait_ns = 5'000'000'000;
  int64_t fills_lookback_ns = 60'000'000'000;
  int64_t kill_confirm_ns = 5'000'000'000;  // after this a kill reports its unconfirmed cancels
  int64_t kill_recheck_ns = 500'000'000;    // a kill's sweep gets this long before the account is checked again
  uint32_t rate_per_s = 1'000'000;
  uint32_t burst = 1'000'000;
  uint8_t new_headroom_pct = 20;
  uint8_t cancel_headroom_pct = 10;
  uint32_t setting = 0;  // bit 10: ask the broker for the status of an order left unanswered
  // What the broker takes, as its own options say (bit 6: a change may carry a new client id).
  uint32_t broker_options = 298'159;
  uint64_t key_word = kOwnKeyTag << 32;
  size_t max_orders = 16'384;
};
inline constexpr uint32_t kSettingStatusQuery = 1u << 10;

struct AccountState {
  int64_t kill_started_ns = 0;
  int64_t kill_deadline_ns = 0;
  uint32_t kill_pending = 0;
  uint8_t kill_protective = 0, kill_active = 0, kill_foreign = 0, check_requested = 0, kill_confirmed = 0,
          kill_timeout_sent = 0;
  uint8_t kill_level = 0;  // the kill mode pressed, the highest since the kill began
};

struct AccountSlot {
  uint8_t snapshot_purpose = kSnapNone;
  int64_t snapshot_requested_ns = 0;
  AccountState state;
};

struct CloseOut {
  uint32_t instrument = 0;
  uint16_t account = 0;
  int64_t sent_qty = 0;
  int64_t started_ns = 0;
  int64_t tag = 0;
  uint8_t attempts = 0, active = 0, mode = 0, alert_sent = 0;
  uint32_t extra = 0;
};
// A close-out sends at most this many closing orders.
inline constexpr uint8_t kCloseOutMaxOrders = 6;

struct TokenBucket {
  int64_t tokens = 0;
  int64_t capacity = 0;
  uint32_t refill = 0;  // units per ns
  int64_t refilled_ns = 0;
  int64_t new_reserve = 0;
  int64_t cancel_reserve = 0;
};
inline constexpr int64_t kTokenCost = 1'000'000'000;
void bucket_refill(TokenBucket& b, int64_t now_ns);
// Takes one token if at least `reserve` units stay behind.
bool bucket_take(TokenBucket& b, int64_t reserve);

struct SessionCounters {
  uint64_t held_by_headroom = 0, bucket_refusals = 0, closing_orders = 0, closing_refused = 0, snapshots = 0,
           urgent_cancels = 0, local_rejects = 0, queued = 0, covered_sent = 0, adopted = 0, wrong_echoes = 0,
           unknown = 0, absent = 0, silent_finishes = 0, status_requests = 0;
};

struct ExecSession {
  SessionConfig config;
  OrderMirror mirror;
  std::deque<oms::live::RouteCommand> outbox;
  TokenBucket bucket;
  uint64_t key_seq = 1;
  uint8_t connection = 0;  // 0 down, 3 logged on and syncing, 4 ready
  uint32_t startup_pending = 0;
  std::map<uint16_t, AccountSlot> accounts;  // every owner id has its own
  int64_t last_fill_ns = INT64_MIN;
  std::vector<CloseOut> closeouts;
  std::vector<BrokerRequest> requests;                 // to the broker, this pass
  std::vector<ExecReport> reports;                     // made here, this pass
  std::set<std::pair<uint16_t, uint32_t>> wrong_echo;  // (account, instrument) pairs refused new orders
  std::shared_ptr<std::atomic<uint64_t>> kill_mask;    // owners 0 to 63; an owner of 64 or more is never killed
  SessionCounters counters;
};

ExecSession exec_session_new(const SessionConfig& config, std::shared_ptr<std::atomic<uint64_t>> kill_mask);
bool session_connected(const ExecSession& s);
bool session_account_killed(const ExecSession& s, uint16_t account);

// Logs on: asks every account for its start-up snapshot and reports the connection as syncing
// (ready at once when there is no account).
void session_start_sync(ExecSession& s, int64_t now_ns);
// One command from the live worker.
void session_handle_command(ExecSession& s, const oms::live::RouteCommand& c, int64_t now_ns);
// The kill switch's modes, carried in a kill command's quantity.
inline constexpr int64_t kKillModeCancelEntries = 0;
inline constexpr int64_t kKillModeCancelEverything = 1;
inline constexpr int64_t kKillModeClosePositions = 2;
// Kills an account: every live order of it is cancelled and the kill is checked by snapshots.
// One press of an account's kill switch at `level` (a kill mode). A press on
// an account already killed at that level or above sweeps what is left but
// keeps the kill as it was: its start time, and its confirmation when done.
// `foreign`: the press asks to flatten: orders placed outside this program go
// too, and beyond "Cancel entries" a broker that takes cancel-all requests
// has the account's orders cancelled with one request.
void session_kill(ExecSession& s, uint16_t account, int64_t level, bool foreign, int64_t now_ns);

void request_snapshot(ExecSession& s, uint16_t account, uint8_t purpose, int64_t now_ns);
void request_cancel(ExecSession& s, uint32_t slot, bool urgent, int64_t now_ns);
void drain_outbox(ExecSession& s, int64_t now_ns);
void closeout_start(ExecSession& s, uint32_t instrument, uint16_t account, uint8_t mode, int64_t tag, uint32_t extra,
                    int64_t now_ns);
void closeout_step(ExecSession& s, uint32_t instrument, uint16_t account, int64_t now_ns);
// The flags of a closing order: the base, 16 times the mode and the low byte of `extra`, added.
uint16_t closeout_flags(uint8_t mode, uint32_t extra);

// Applies one broker report: mirror, adoption, echo checks, linked legs, kills,
// close-outs and snapshot reconciliation. Reports for the live side go to `out`.
void session_on_report(ExecSession& s, ExecReport r, int64_t now_ns, std::vector<ExecReport>& out);
// Timers of a pass: unanswered requests become unknown, unknown orders ask for
// a snapshot after the grace time, kills follow up, close-outs alert.
void session_timers(ExecSession& s, int64_t now_ns, std::vector<ExecReport>& out);
// The connection dropped: reports already made go out; snapshots in flight are forgotten.
void session_dropped(ExecSession& s, std::vector<ExecReport>& out);

}  // namespace qx::exec
