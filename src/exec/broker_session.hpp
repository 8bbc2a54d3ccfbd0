#pragma once
// The broker behind a live session, reached through one interface whose only
// implementation drives the simulated broker: connect once with the trading
// accounts, then run passes on the broker thread that feed it commands,
// deliver its answers, keep the session's mirror in step and time out what
// the broker leaves unanswered.
#include <atomic>
#include <cstddef>
#include <cstdint>
#include <expected>
#include <memory>
#include <mutex>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "exec/report.hpp"
#include "exec/session.hpp"
#include "exec/sim_broker.hpp"
#include "exec/wall_clock.hpp"

namespace qx::exec {

struct SessionError {
  uint8_t kind = 0;
  std::string text;
};
inline constexpr uint8_t kSessionErrorNoAccounts = 3;

// One requested account (48 bytes).
struct AccountRequest {
  uint16_t account = 0;
  uint8_t reserved[6] = {};
  uint8_t first[16] = {};
  uint8_t second[16] = {};
  int64_t value = 0;
};
static_assert(sizeof(AccountRequest) == 48);

struct SessionParams {
  std::vector<AccountRequest> accounts;
  std::shared_ptr<const std::vector<std::array<uint8_t, 160>>> shared;  // only its length is read
  uint32_t carried0 = 0;
  uint32_t ack_timeout_ms = 5'000;
  uint32_t cancel_timeout_ms = 5'000;
  uint32_t carried1 = 50;
  uint32_t rate_per_s = 1'000'000;
  uint32_t burst = 1'000'000;
  uint8_t new_headroom_pct = 20;
  uint8_t cancel_headroom_pct = 10;
  uint16_t carried2 = 0;
  uint32_t carried3 = 16'384;
  uint32_t grace_ms = 10'000;
  uint8_t carried_flags = 0;
};

// One account as `connect` returns it (80 bytes).
struct BrokerAccount {
  uint8_t name[32] = {};  // length byte, then the text
  uint8_t first[16] = {};
  uint8_t second[16] = {};
  int64_t value = 0;
  uint16_t account = 0;
  char currency[3] = {};
  uint8_t zero = 0;
  uint8_t one = 1;
  uint8_t reserved = 0;
};
static_assert(sizeof(BrokerAccount) == 80 && offsetof(BrokerAccount, account) == 72);

struct ConnectResult {
  std::vector<BrokerAccount> accounts;
  std::vector<std::pair<uint32_t, uint16_t>> slots;  // (index, 0xFFFF) per shared entry
  uint32_t setting = 0;
};

class ExecIoHub;

class BrokerSession {
 public:
  virtual ~BrokerSession() = default;
  virtual std::string_view name() const = 0;
  virtual uint8_t kind() const = 0;
  virtual uint16_t session_id() const = 0;
  virtual uint32_t setting() const = 0;
  virtual std::expected<ConnectResult, SessionError> connect(const SessionParams& params) = 0;
  // Runs until `stop` is raised.
  virtual std::expected<void, SessionError> run(ExecIoHub& hub, const std::atomic<bool>& stop) = 0;
};

// What the simulated broker holds, as the live trading window and the live
// worker read it (published by the broker thread at most every 40 ms).
struct BrokerStatusPosition {
  uint32_t instrument = 0;
  uint16_t account = 0;
  int64_t qty = 0;
};
static_assert(sizeof(SimCounters) == 160);
// The fixed part of the published status, 240 bytes; its two lists travel beside it.
struct BrokerStatusRecord {
  uint64_t marks = 0;      // entries of the mark list
  uint64_t positions = 0;  // entries of the position list
  uint64_t publications = 0;
  int64_t published_ns = 0;  // broker-thread clock
  uint64_t reserved[2] = {};
  SimCounters counters;
  uint8_t dropped = 0;  // 1 while the connection is down
  uint8_t pad[7] = {};
  uint64_t reconnect_ms = 0;  // left until the connection is back; 0 when connected
  uint64_t drops = 0;
  uint64_t market_updates = 0;  // market records taken from the live session
};
static_assert(sizeof(BrokerStatusRecord) == 240);
static_assert(offsetof(BrokerStatusRecord, publications) == 16 && offsetof(BrokerStatusRecord, counters) == 48);
static_assert(offsetof(BrokerStatusRecord, dropped) == 208 && offsetof(BrokerStatusRecord, reconnect_ms) == 216);
static_assert(offsetof(BrokerStatusRecord, drops) == 224 && offsetof(BrokerStatusRecord, market_updates) == 232);
struct BrokerStatus {
  BrokerStatusRecord record;
  std::vector<std::pair<uint32_t, int64_t>> marks;  // every instrument the broker knows; 0 = no mark
  std::vector<BrokerStatusPosition> positions;      // non-zero positions only
};

// The market the simulated broker fills against, as the live session hands it over.
struct SimMarketRecord {
  uint32_t instrument = 0;
  uint32_t flags = 0;  // none yet: 0
  int64_t bid = 0;     // 0: no bid
  int64_t ask = 0;     // 0: no ask
  int64_t last = 0;    // 0: no trade yet
  int64_t bid_qty = 0;
  int64_t ask_qty = 0;
  int64_t time_ns = 0;
};
static_assert(sizeof(SimMarketRecord) == 56 && offsetof(SimMarketRecord, bid) == 8 &&
              offsetof(SimMarketRecord, time_ns) == 48);

// The part of a live session shared with its broker thread. The session
// writes the market and the marks, each with a change count; the broker
// thread takes what changed at its next pass.
struct LiveSharedBlock {
  std::atomic<uint32_t> drop_request_ms{0};  // taken (exchanged with 0) by the broker thread
  mutable std::mutex market_mutex;
  SimMarketRecord market;                               // guarded by market_mutex
  uint64_t market_changes = 0;                          // guarded by market_mutex
  std::vector<std::pair<uint32_t, int64_t>> mark_list;  // guarded by market_mutex
  uint64_t mark_changes = 0;                            // guarded by market_mutex
  mutable std::mutex status_mutex;
  BrokerStatus status;        // guarded by status_mutex
  uint64_t publications = 0;  // guarded by status_mutex
  // The simulated broker's fault levels as the window set them; the broker
  // thread takes them at its next pass after the count changed.
  mutable std::mutex faults_mutex;
  SimFaults faults;             // guarded by faults_mutex
  uint64_t faults_changes = 0;  // guarded by faults_mutex
};
// The window's side: new fault levels, written (and counted) only when they
// differ from the block's; true when they did.
bool live_shared_set_faults(LiveSharedBlock& block, const SimFaults& faults);
SimFaults live_shared_faults(const LiveSharedBlock& block);
// The live session's side: a new market record, a new list of marks.
void live_shared_set_market(LiveSharedBlock& block, const SimMarketRecord& market);
void live_shared_set_marks(LiveSharedBlock& block, std::vector<std::pair<uint32_t, int64_t>> marks);
// The market snapshot as the live worker reads it: a copy taken under its lock.
struct LiveMarketSnapshot {
  std::vector<std::pair<uint32_t, int64_t>> marks;  // (instrument, price), in the list's order
  SimMarketRecord market;
};
LiveMarketSnapshot live_market_snapshot_clone(const LiveSharedBlock& block);
// A copy of the broker's last published status.
BrokerStatus read_broker_status(const LiveSharedBlock& block);
inline constexpr int64_t kBrokerStatusEveryNs = 40'000'000;
// After this long without a command or a broker message the broker thread
// stops spinning before it sleeps.
inline constexpr int64_t kBrokerSpinWindowNs = 50'000'000;
// Whether an idle pass at `now_ns` sleeps without spinning: the last pass
// with work lies more than the spin window back.
inline bool broker_idle_is_long(int64_t now_ns, int64_t last_work_ns) {
  return now_ns - last_work_ns > kBrokerSpinWindowNs - 1;
}

struct SimSessionOptions {
  SimBrokerConfig broker;
  uint16_t session_id = 1;
  uint32_t setting = 0;
  int64_t tick_ns = 0;  // 0: the broker's step runs every pass
  std::shared_ptr<std::atomic<uint64_t>> kill_mask;
  SessionConfig session;                    // timers and limits not given by `connect`
  std::shared_ptr<LiveSharedBlock> shared;  // none: nothing published
  WallClock wall_clock = system_wall_ns;    // the local times of the reports made here
};

// The simulated broker as a broker session. Besides the interface it offers
// its passes to a caller that owns the clock (tests, and `run`).
class SimSession final : public BrokerSession {
 public:
  explicit SimSession(SimSessionOptions options);
  std::string_view name() const override { return "sim"; }
  uint8_t kind() const override { return 13; }
  uint16_t session_id() const override { return options_.session_id; }
  uint32_t setting() const override { return options_.setting; }
  std::expected<ConnectResult, SessionError> connect(const SessionParams& params) override;
  std::expected<void, SessionError> run(ExecIoHub& hub, const std::atomic<bool>& stop) override;

  // Starts a run at `now_ns`: logs on and asks every account for its snapshot.
  void begin(int64_t now_ns, std::vector<ExecReport>& out);
  // One pass: the commands given, the broker's answers due by `now_ns`, timers.
  // Returns whether the pass had work.
  bool pass(int64_t now_ns, std::span<const oms::live::RouteCommand> commands, std::vector<ExecReport>& out);
  // Drops the connection for `ms` milliseconds (ignored while already dropped).
  void request_drop(uint32_t ms) { drop_request_ms_ = ms; }

  SimBroker& broker() { return *broker_; }
  ExecSession& state() { return *state_; }
  uint64_t passes() const { return passes_; }
  uint64_t drops() const { return drops_; }
  uint64_t lost_while_dropped() const { return lost_; }
  uint64_t market_updates() const { return market_updates_; }

 private:
  SimSessionOptions options_;
  std::optional<SimBroker> broker_;
  std::optional<ExecSession> state_;
  std::vector<ExecReport> delivered_;
  int64_t last_pass_ns_ = 0;
  int64_t last_step_ns_ = 0;
  int64_t reconnect_ns_ = 0;  // 0 = connected
  int64_t last_publish_ns_ = INT64_MIN;
  uint64_t market_seen_ = 0, marks_seen_ = 0, faults_seen_ = 0;
  void take_shared_market();
  void publish_status(int64_t now_ns);
  uint32_t drop_request_ms_ = 0;
  uint64_t passes_ = 0, drops_ = 0, lost_ = 0, market_updates_ = 0;
};

}  // namespace qx::exec
