#pragma once
// The simulated broker behind a live trading session: its own table of client
// orders, execution reports delivered after a simulated latency, fills
// against one reference price per instrument, positions per owner and
// instrument, and 24 kinds of fault switched on per mille, seeded and
// reproducible.
#include <array>
#include <cstdint>
#include <optional>
#include <string_view>
#include <unordered_map>
#include <vector>

#include "core/hash.hpp"
#include "exec/report.hpp"

namespace qx::exec {

// Codes the broker writes in refusals and closes.
enum : uint16_t {
  kCodeUnknown = 7,  // status of an unknown client id; order dropped unanswered
  kCodeTooLateOrFilled = 105,
  kCodeUnknownOrClosed = 106,
  kCodeDuplicateId = 107,
  kCodeRefused = 109,
  kCodeQtyNotAboveFilled = 110,
  kCodeChangeRefused = 111,
  // A market order on an instrument without any price. 104 reads "the market is
  // not open for it" on the live route; 112 is taken there by a key that may not trade.
  kCodeNoMarket = 104,
  kCodeCancelRefusedOnce = 115,
};

// Status codes of order snapshots.
enum : uint16_t {
  kStatusNew = 200,
  kStatusWorking = 201,
  kStatusFilled = 202,
  kStatusClosed = 203,
  kStatusClosedOther = 204,
};

// The 24 faults in their stored order.
enum class Fault : uint8_t {
  RefuseNew,
  RefuseAfterAccept,
  FillBeforeAck,
  Repeat,
  Lose,
  OutOfOrder,
  FillInPieces,
  Overfill,
  CancelTooLate,
  LateAck,
  NoAnswer,
  RateLimit,
  BustFill,
  CorrectFill,
  MoveResting,
  CancelEverything,
  HideAfterReconnect,
  FillTwice,
  OldPositionSnapshot,
  RefuseStopOrTarget,
  EchoOtherPrice,
  RefuseCancelOnce,
  RefuseChange,
  RefuseLinkedPair,
};
inline constexpr size_t kFaultCount = 24;

// The live trading window's label of a fault.
std::string_view fault_label(Fault f);

struct SimFaults {
  int64_t clock_offset_ns = 0;
  std::array<uint16_t, kFaultCount> rates = {};  // per mille, 0..1000
  uint16_t& operator[](Fault f) { return rates[static_cast<size_t>(f)]; }
  uint16_t operator[](Fault f) const { return rates[static_cast<size_t>(f)]; }
};
SimFaults sim_faults_none();
SimFaults sim_faults_mild();
SimFaults sim_faults_heavy();

struct SynthInstrument {
  int64_t start_price = 0;
  int64_t step = 0;
  uint32_t instrument = 0;
};

inline constexpr uint32_t kOptionTakesLinkedPairs = 1u << 1;
inline constexpr uint32_t kOptionReplaceAdoptsId = 1u << 6;
inline constexpr uint32_t kOptionTakesCancelAll = 1u << 7;
inline constexpr uint32_t kOptionRepeatedIdAnswersNew = 1u << 9;
inline constexpr uint32_t kOptionEnforceReduceOnly = 1u << 15;
inline constexpr uint32_t kOptionTakesPassThrough = 1u << 17;

struct SimBrokerConfig {
  std::vector<SynthInstrument> synthetic;
  std::vector<uint16_t> owners;
  uint64_t seed = 1;
  int64_t base_latency_ns = 0;
  int64_t jitter_ns = 0;
  int64_t late_ack_ns = 0;
  int64_t hide_window_ns = 0;
  SimFaults faults;
  uint64_t order_limit = 0;
  int64_t cancel_delay_ns = 0;
  int64_t fee_per_unit = 0;
  uint32_t options = 0;
  bool cumulative = true;
};
SimBrokerConfig sim_broker_default_config();

// Order flags.
inline constexpr uint16_t kFlagReduceOnly = 1u << 1;
inline constexpr uint16_t kFlagFlipCheck = 1u << 5;
inline constexpr uint16_t kFlagOco = 1u << 7;

// One leg of a request, as the execution session sends it.
struct OrderCommand {
  uint8_t kind = 0;  // 7: a protective child that waits for its parent
  uint64_t client_id[2] = {0, 0};
  uint64_t second_client_id[2] = {0, 0};  // a change: the order to change
  uint64_t tag = 0;
  int64_t price = 0;
  int64_t stop_price = 0;
  int64_t qty = 0;
  uint64_t link_id = 0;
  uint32_t instrument = 0;
  uint16_t owner = 0;
  uint8_t side = 1;
  uint8_t order_type = 1;
  uint8_t time_in_force = 1;
  uint16_t flags = 0;
  uint8_t child = 0;
  uint16_t aux = 0;
};

enum class RequestType : uint8_t {
  New = 0,
  Cancel = 1,
  Replace = 2,
  CancelAll = 3,
  Status = 4,
  Snapshot = 5,
  PassThrough = 6,
  LinkedPair = 7,
};

struct BrokerRequest {
  RequestType type = RequestType::New;
  uint16_t owner = 0;
  uint32_t instrument = 0;
  uint64_t ids[3] = {0, 0, 0};
  OrderCommand a;
  OrderCommand b;
};

enum class SimOrderState : uint8_t { New = 0, Working = 1, Parked = 2, Closed = 3 };

struct SimOrder {
  uint64_t client_id[2] = {0, 0};
  uint64_t broker_order_id = 0;
  int64_t price = 0, stop_price = 0, qty = 0, filled = 0;
  uint64_t link_id = 0;
  int64_t hidden_until = INT64_MIN;
  int64_t created = 0, closed = 0;
  uint64_t tag = 0;
  uint32_t instrument = 0;
  uint32_t submissions = 1;
  uint16_t owner = 0, aux = 0, reason = 0, flags = 0;
  uint8_t side = 1, order_type = 1, time_in_force = 1, child = 0;
  SimOrderState state = SimOrderState::New;
  uint8_t triggered = 0, acknowledged = 0, cancel_refused_once = 0;
};

struct SimFill {
  uint64_t client_id[2] = {0, 0};
  uint64_t broker_order_id = 0;
  uint64_t exec_id = 0;
  int64_t qty = 0;
  int64_t price = 0;
  int64_t cum_qty = 0;
  int64_t time = 0;
  uint32_t instrument = 0;
  uint16_t owner = 0;
  uint8_t side = 0;
  uint32_t order = 0;  // index of its order
};

struct SimCounters {
  uint64_t requests = 0, dropped_requests = 0, orders = 0, fills = 0, refused_after_accept = 0, cancels = 0,
           replaces = 0, lost = 0, repeated = 0, dropped_reports = 0, busts = 0, corrections = 0, snapshots = 0,
           hidden = 0, overfills = 0, refused_legs = 0, broker_cancels = 0, self_crosses = 0, unanswered = 0,
           flip_violations = 0;
};

struct Delivery {
  ExecReport report;
  int64_t due = 0;
  uint64_t seq = 0;
};

struct ClientKey {
  uint64_t a, b;
  friend bool operator==(const ClientKey&, const ClientKey&) = default;
};
struct ClientKeyHash {
  size_t operator()(const ClientKey& k) const { return k.a * 0x9e3779b97f4a7c15ULL ^ (k.b + (k.b << 7)); }
};

struct SimBroker {
  SimBrokerConfig config;
  struct {
    bool set = false;
    uint64_t client_id[2] = {0, 0};
    int64_t before = 0, after = 0;
  } first_violation;
  std::vector<SimOrder> orders;
  std::vector<SimFill> fills;
  std::vector<uint32_t> live_priced;  // instruments whose reference comes from live prices
  std::vector<Delivery> queue;        // min-heap by (due, seq)
  std::vector<uint32_t> scratch;
  std::unordered_map<ClientKey, uint32_t, ClientKeyHash> by_client;
  std::unordered_map<uint64_t, uint32_t> by_broker_id;
  std::unordered_map<uint32_t, uint64_t> last_exec_id;
  std::unordered_map<uint64_t, int64_t> positions;  // (instrument << 16 | owner)
  std::unordered_map<uint32_t, int64_t> reference;
  core::Rng rng;
  int64_t clock = 0;
  uint64_t order_seq = 1;
  uint64_t delivery_seq = 0;
  int64_t last_time = INT64_MIN;
  bool connected = true;
  SimCounters counters;
};

// Broker times start here (plus the clock offset).
inline constexpr int64_t kBrokerEpochNs = 1'790'000'000'000'000'000;

SimBroker sim_broker_new(const SimBrokerConfig& config);
// The broker order id of the n-th order: XXH64 (seed 0) of n as 8 little-endian bytes, never 0.
uint64_t sim_broker_order_id(uint64_t seq);
// One step of the broker's own clock: the synthetic prices walk, resting orders
// meet each other and the market, and the step's faults may fire.
void sim_tick(SimBroker& b, int64_t elapsed_ns);
void sim_handle_request(SimBroker& b, const BrokerRequest& r);
// Moves every report due by the broker clock into `out` (in delivery
// order); while disconnected they are counted and dropped.
void sim_deliver_due(SimBroker& b, std::vector<ExecReport>& out);
// Live prices: the reference of an instrument comes from outside from now on.
void sim_set_live_price(SimBroker& b, uint32_t instrument, int64_t price);
void sim_set_connected(SimBroker& b, bool connected);
int64_t sim_position(const SimBroker& b, uint32_t instrument, uint16_t owner);

}  // namespace qx::exec
