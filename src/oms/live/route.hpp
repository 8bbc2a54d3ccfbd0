#pragma once
// The live route of an order-management state that trades a broker account:
// the route's notices (`LiveEvent`), its event history, the part of its
// order table the account-level checks read, and the gate's limits and
// counters. Owned by the live worker's thread; only the kill mask is shared.
#include <array>
#include <atomic>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <deque>
#include <memory>
#include <string>
#include <unordered_map>
#include <vector>

#include "oms/types.hpp"

namespace qx::oms::live {

// Kinds of `LiveEvent`.
enum : uint8_t {
  kLiveEventSent = 0,
  kLiveEventWorking = 1,
  kLiveEventRefused = 2,       // refused by the broker; value16 = venue reject code
  kLiveEventRefusedLater = 3,  // refused after it was accepted; value16 = venue reject code
  kLiveEventFilled = 4,        // v1 quantity, v2 price
  kLiveEventCancelled = 5,
  kLiveEventCancelTooLate = 6,
  kLiveEventChanged = 7,
  kLiveEventChangeRefused = 8,
  kLiveEventExpired = 9,
  kLiveEventTriggered = 10,
  kLiveEventRestated = 11,
  kLiveEventAsking = 12,
  kLiveEventAbsent = 13,
  kLiveEventOverfilled = 14,
  kLiveEventFound = 15,
  kLiveEventAdopted = 16,
  kLiveEventBusted = 17,     // v1 quantity, v2 price of the fill the broker took back
  kLiveEventTakenBack = 18,  // v1 = minus the quantity taken back
  kLiveEventCorrected = 18,  // v1 = the change of the corrected fill's quantity
  kLiveEventPositionCorrected = 19,
  kLiveEventAlert = 20,
  kLiveEventEntryUnprotected = 21,
  kLiveEventKillProgress = 22,
  kLiveEventConnection = 23,
};

// Code of a venue reject given to a leg that never reached the broker
// because the other leg of its pair could not be entered.
inline constexpr uint16_t kRejectCodeNotEntered = 0;

// One notice of the route's order table (32 bytes in the journal and rings).
struct LiveEvent {
  uint8_t kind = 0;
  uint8_t arg = 0;
  uint16_t value16 = 0;
  uint32_t value32 = 0;
  uint64_t order_id = 0;
  int64_t v1 = 0;
  int64_t v2 = 0;
};
static_assert(sizeof(LiveEvent) == 32);
static_assert(offsetof(LiveEvent, value16) == 2 && offsetof(LiveEvent, value32) == 4);
static_assert(offsetof(LiveEvent, order_id) == 8 && offsetof(LiveEvent, v1) == 16 && offsetof(LiveEvent, v2) == 24);

// An entry of the event history: the notice and when it arrived.
struct HistoryEntry {
  LiveEvent event;
  int64_t time_ns = 0;
};
static_assert(sizeof(HistoryEntry) == 40);

// The client order id as the broker sees it: the route's prefix and a sequence.
struct VenueKey {
  uint64_t prefix = 0;
  uint64_t seq = 0;
  friend bool operator==(const VenueKey&, const VenueKey&) = default;
};
static_assert(sizeof(VenueKey) == 16);

enum class RouteCommandKind : uint8_t {
  New = 1,
  Cancel = 2,
  Replace = 3,
  EntryWithLegs = 6,
  AttachedLeg = 7,
  LinkedPair = 8,
  CloseOut = 9,
};

// Flags of an order command (and of its route order).
inline constexpr uint16_t kFlagNoOwner = 0x0001;
inline constexpr uint16_t kFlagReduceOnly = 0x0002;
inline constexpr uint16_t kFlagAttachedLeg = 0x0008;
inline constexpr uint16_t kFlagUrgent = 0x0010;
inline constexpr uint16_t kFlagCovered = 0x0020;
inline constexpr uint16_t kFlagProtective = 0x0040;
inline constexpr uint16_t kFlagPairLeg = 0x0080;
// Route book marks.
inline constexpr uint16_t kBookFoundAtBroker = 0x0001;    // adopted under an outside client id
inline constexpr uint16_t kBookAdoptedOwn = 0x0002;       // adopted under one of our own client ids
inline constexpr uint16_t kBookLateFill = 0x0004;         // a fill arrived after the order was final
inline constexpr uint16_t kBookOverfilled = 0x0008;       // over-fill reported
inline constexpr uint16_t kBookEchoAlerted = 0x0010;      // the broker acknowledged another size or price
inline constexpr uint16_t kBookSeenInSnapshot = 0x0020;   // listed by the account's current snapshot
inline constexpr uint16_t kBookProtectionAlert = 0x0040;  // an entry's missing-protection alert was raised
inline constexpr uint16_t kBookAttachedLeg = 0x0080;
inline constexpr uint16_t kBookOwnCancel = 0x0100;  // closed by a cancel the account asked for

// Cancel reasons carried in a cancel command's flags.
inline constexpr uint16_t kCancelByUser = 1;
inline constexpr uint16_t kCancelBySystem = 8;

// One command for the broker side: 128 bytes, little-endian, read by the
// broker session as it stands.
struct RouteCommand {
  VenueKey key;
  VenueKey key2;  // target leg of a linked pair
  int64_t time_ns = 0;
  uint64_t client_order_id = 0;  // a pair: the stop leg's (target = id + 1)
  int64_t limit_price = 0;
  int64_t stop_price = 0;
  int64_t qty = 0;
  uint64_t list_id = 0;
  int64_t owner = 0;
  uint32_t instrument_id = 0;
  uint16_t account = 0;
  uint16_t route_tag = 0;
  RouteCommandKind kind = RouteCommandKind::New;
  uint8_t side = 0;  // 1 buy, 2 sell
  uint8_t order_type = 0;
  uint8_t time_in_force = 0;
  uint16_t flags = 0;  // a cancel: its reason
  uint8_t leg = 0;     // 0 none, 1 stop leg, 2 target leg
  uint8_t leg_count = 0;
  uint8_t reserved0[10] = {};
  uint8_t target_price_le[8] = {};  // unaligned in the shared layout: see target_price()
  uint8_t reserved1[6] = {};

  int64_t target_price() const {
    int64_t v;
    std::memcpy(&v, target_price_le, sizeof v);
    return v;
  }
  void set_target_price(int64_t v) { std::memcpy(target_price_le, &v, sizeof v); }
};
static_assert(sizeof(RouteCommand) == 128);
static_assert(offsetof(RouteCommand, key2) == 16 && offsetof(RouteCommand, time_ns) == 32);
static_assert(offsetof(RouteCommand, client_order_id) == 40 && offsetof(RouteCommand, limit_price) == 48);
static_assert(offsetof(RouteCommand, stop_price) == 56 && offsetof(RouteCommand, qty) == 64);
static_assert(offsetof(RouteCommand, list_id) == 72 && offsetof(RouteCommand, owner) == 80);
static_assert(offsetof(RouteCommand, instrument_id) == 88 && offsetof(RouteCommand, account) == 92);
static_assert(offsetof(RouteCommand, route_tag) == 94 && offsetof(RouteCommand, kind) == 96);
static_assert(offsetof(RouteCommand, side) == 97 && offsetof(RouteCommand, order_type) == 98);
static_assert(offsetof(RouteCommand, time_in_force) == 99 && offsetof(RouteCommand, flags) == 100);
static_assert(offsetof(RouteCommand, leg) == 102 && offsetof(RouteCommand, leg_count) == 103);
static_assert(offsetof(RouteCommand, target_price_le) == 114);

// Journal modes of a command record.
inline constexpr uint8_t kJournalManual = 1;
inline constexpr uint8_t kJournalOwned = 2;
inline constexpr uint8_t kJournalSystem = 3;
// Tags of journal records.
inline constexpr uint8_t kJournalTagCommand = 0;
inline constexpr uint8_t kJournalTagReport = 1;
inline constexpr uint8_t kJournalTagRefusal = 2;
inline constexpr uint8_t kJournalTagControl = 3;

// A record for the session journal: tag, mode, and the command in the last 128 bytes.
struct JournalRecord {
  uint8_t tag = 0;
  uint8_t mode = 0;
  uint8_t reserved[62] = {};
  RouteCommand command;
};
static_assert(sizeof(JournalRecord) == 192 && offsetof(JournalRecord, command) == 64);

inline constexpr size_t kMaxPendingJournal = 65'536;

// Byte offsets of a refusal in a journal record (tag 2): the reason byte, then
// the instrument id, the time and the refusal's two values.
inline constexpr size_t kRefusalReasonAt = 1, kRefusalInstrumentAt = 4, kRefusalTimeAt = 8, kRefusalAAt = 16,
                        kRefusalBAt = 24;

// One order of the route's table.
struct RouteOrder {
  VenueKey key;
  i128 fill_cost = 0;  // sum of price x quantity of its fills
  uint64_t client_order_id = 0;
  int64_t limit_price = 0;
  int64_t stop_price = 0;
  int64_t qty = 0;
  int64_t filled = 0;
  uint64_t list_id = 0;
  int64_t pending_qty = 0;
  int64_t pending_limit = 0;
  int64_t pending_stop = 0;
  int64_t created_ns = 0;
  int64_t updated_ns = 0;
  uint32_t instrument_id = 0;
  uint16_t account = 0;
  uint16_t book_flags = 0;
  uint16_t flags = 0;
  uint8_t side = 0;
  uint8_t order_type = 0;
  uint8_t time_in_force = 0;
  uint8_t leg = 0;
  RouteOrderState state = RouteOrderState::Sent;
  RouteOrderState previous_state = RouteOrderState::Sent;
  int64_t fees = 0;  // saturating sum of fill fees
  int64_t venue_order_id = 0;
  int64_t protect_deadline_ns = 0;  // when a filled entry's legs are looked at; 0 = none
  int64_t broker_filled = 0;        // filled quantity as the broker last stated it
  int64_t deferred_cum = -1;        // a snapshot's cumulative quantity booked when it ends; -1 = none
  uint8_t snapshot_misses = 0;      // snapshots in a row that ended without listing the order
  uint8_t reserved[15] = {};
};
static_assert(sizeof(RouteOrder) == 192);

inline constexpr bool route_state_is_final(RouteOrderState s) {
  return static_cast<uint8_t>(s) >= static_cast<uint8_t>(RouteOrderState::Filled);
}

struct VenueKeyHash {
  size_t operator()(const VenueKey& k) const noexcept {
    return std::hash<uint64_t>{}(k.prefix * 0x9E3779B97F4A7C15u ^ k.seq);
  }
};

// A fill as the broker identifies it.
struct FillKey {
  int64_t venue_order_id = 0;
  int64_t fill_id = 0;
  uint32_t instrument = 0;
  uint16_t account = 0;
  uint16_t ext16 = 0;
  uint8_t side = 0;
  uint8_t zero[7] = {};
  friend bool operator==(const FillKey&, const FillKey&) = default;
};
static_assert(sizeof(FillKey) == 32);
struct FillKeyHash {
  size_t operator()(const FillKey& k) const noexcept {
    uint64_t h = static_cast<uint64_t>(k.venue_order_id) * 0x9E3779B97F4A7C15ull;
    h ^= static_cast<uint64_t>(k.fill_id) * 0xC2B2AE3D27D4EB4Full;
    h ^= ((uint64_t{k.instrument} << 32) | (uint64_t{k.account} << 16) | k.ext16) * 0x165667B19E3779F9ull;
    return static_cast<size_t>(h ^ (h >> 31) ^ k.side);
  }
};

// The broker-side position of one (account, instrument) as the route books it.
struct RoutePosition {
  uint32_t instrument = 0;
  uint16_t account = 0;
  i128 cost = 0;      // signed quantity x price of the open position; 0 when flat
  i128 realised = 0;  // price x quantity units
  int64_t qty = 0;    // buy +
  int64_t fees = 0;
  int64_t last_fill_ns = INT64_MIN;
  int64_t updated_ns = INT64_MIN;
  int64_t broker_qty = 0;
  int64_t broker_ns = INT64_MIN;
  int64_t mismatch_qty = 0;        // the broker's count minus ours in the latest disagreeing snapshot
  int64_t last_price = 0;          // price of the latest fill, to value a position the broker's count replaced
  int64_t realised_day_start = 0;  // money realised before the current trading day began
  uint32_t replacements = 0;
  uint8_t mismatches = 0;
  uint8_t broker_known = 0;
  uint8_t needs_check = 0;
  // The broker's count replaced the position while no price of the instrument was
  // known: its cost waits for the first price (a fill or the market's), and until
  // then it shows no average and no open result.
  uint8_t cost_unknown = 0;
};

// An account's snapshot as the route follows it, and the broker's connection state for it.
struct OwnerSnapshotSlot {
  int64_t started_ns = 0;
  uint8_t in_progress = 0;
  uint8_t venue_state = 0;
};

struct RouteBookCounters {
  uint64_t fills = 0, duplicate_fills = 0, cum_fills = 0, overfills = 0, late_fills = 0, replaced = 0, repaired_qty = 0,
           taken_back = 0;
};

// A copy of an old protective order, to put it back (32 bytes).
struct OldOrder {
  int64_t qty = 0;  // remaining quantity, 0 when below 1
  int64_t limit_price = 0;
  int64_t stop_price = 0;
  uint8_t side = 0, order_type = 0, time_in_force = 0, spare = 0;
};
static_assert(sizeof(OldOrder) == 32);

// The stop leg and target leg of a linked pair, resting together as one list.
struct PairRequest {
  int64_t qty = 0;
  int64_t stop_price = 0;
  int64_t stop_limit_price = 0;
  int64_t target_price = 0;
  int64_t unused = 0;
  int64_t owner = 0;  // 0: manual
  uint32_t instrument_id = 0;
  uint8_t side = 0;  // 1 buy, 2 sell; 0 marks the single-order form where a record holds either
};
static_assert(sizeof(PairRequest) == 56);

enum class ProtectionPhase : uint8_t { TakeOld = 0, PlaceNew = 1, NewRefused = 2, PutBack = 3 };

// One protection change in progress.
struct ProtectionJob {
  std::vector<uint64_t> old_ids;
  std::vector<uint64_t> other_leg_ids;
  std::vector<OldOrder> old_orders;
  std::vector<uint64_t> new_ids;
  PairRequest new_protection;  // a pair when its side is 1 or 2, else a single order (see protection_single)
  uint64_t job_id = 0;
  int64_t started_ns = 0;
  int64_t last_action_ns = 0;
  int64_t owner = 0;
  uint32_t instrument_id = 0;
  uint16_t account = 0;
  uint8_t old_was_pair = 0;
  uint8_t no_restore = 0;
  ProtectionPhase phase = ProtectionPhase::TakeOld;
};

// How a protection change ended, as the live trading window shows it.
struct ProtectionOutcome {
  std::string text;
  uint64_t job_id = 0;
  uint32_t instrument_id = 0;
  uint8_t pending = 0, alarm = 0, success = 0, spare = 0;
  int64_t done_ns = 0;  // the worker's time the change ended: the account view tells each outcome once by it
};

inline constexpr size_t kEventHistoryKept = 400;
inline constexpr size_t kOutcomesKept = 8;

struct LiveRoute {
  std::string account_label;
  // The order table, its indexes and the notices it has written.
  std::vector<RouteOrder> route_orders;
  std::unordered_map<uint64_t, uint32_t> order_slots;              // client order id -> slot
  std::unordered_map<VenueKey, uint32_t, VenueKeyHash> key_slots;  // venue key -> slot
  // Orders stay in the table for the session's life: this many in one live session.
  size_t max_route_orders = 32'768;
  std::vector<LiveEvent> pending_events;
  std::deque<HistoryEntry> event_history;  // oldest first, at most kEventHistoryKept
  uint64_t events_recorded = 0;            // every entry ever added: the newest one's number
  std::vector<ProtectionJob> protection_jobs;
  uint64_t next_job_id = 0;                    // the last job id given
  std::deque<ProtectionOutcome> outcome_ring;  // at most kOutcomesKept
  std::vector<RouteCommand> command_queue;
  std::vector<JournalRecord> journal_records;
  uint64_t journal_dropped = 0;                       // records that found the journal list full
  std::unordered_map<uint64_t, int64_t> owner_links;  // client order id -> owner
  // The book of broker-side positions and the fills already booked.
  std::unordered_map<uint64_t, RoutePosition> positions;                        // instrument << 16 | account
  std::unordered_map<FillKey, std::pair<int64_t, int64_t>, FillKeyHash> fills;  // (qty, price)
  size_t max_fills = 65'536;
  // The market's latest price by instrument, as the live worker hands it: what a
  // position the broker's count replaced is valued at.
  std::unordered_map<uint32_t, int64_t> marks;
  uint32_t unpriced = 0;  // positions that may still wait for a price (at least those that do)
  int64_t check_interval_ns = 5'000'000'000;
  int64_t protect_after_ns = 2'000'000'000;
  // An order the broker's snapshots stop listing: how many snapshots in a row
  // it may be missing before it counts as gone, and how long after its
  // creation or last report it is only doubtful.
  uint8_t snapshot_misses_tolerated = 2;
  int64_t snapshot_grace_ns = 1'500'000'000;
  std::array<OwnerSnapshotSlot, 64> owner_slots{};  // by account id & 63
  RouteBookCounters book_counters;
  uint64_t venue_key_prefix = 0;
  uint64_t next_venue_seq = 0;
  uint64_t next_pair_seq = 0;
  uint64_t commands_sent = 0;
  // The kill switch's mask: bit n for account n, accounts 0 to 63; null: no switch.
  std::shared_ptr<std::atomic<uint64_t>> kill_mask;
  // Gate limits (set by the live session); 0 or below switches one off.
  int64_t max_notional = 0;      // below 1: not set, so the account may not trade
  int64_t max_notional_day = 0;  // below 1: off
  uint32_t price_collar_bp = 0;
  uint32_t max_orders_per_minute = 0;
  uint32_t max_open_orders = 0;  // per instrument
  // Gate counters: the day total and the order-rate bucket.
  int64_t notional_day = 0;
  int64_t notional_used = 0;
  double rate_tokens = 0.0;
  int64_t rate_refill_ns = 0;  // 0: never refilled
  uint16_t account = 0;
  uint16_t route_tag = 0;
  uint8_t route_byte = 0;
  uint8_t venue_state = 0;  // bits 1 to 3: connection phase, 2 = ready
  uint8_t live_enabled = 0;
  uint8_t armed = 0;
  // Two further flags the account's window shows beside enabled and armed;
  // the live worker copies them into its status unchanged.
  uint8_t further_flags[2] = {0, 0};
};

// Whether the kill switch has stopped `account`: an account of 64 or more never is.
inline bool live_route_killed(const LiveRoute& route, uint16_t account) {
  return route.kill_mask && account < 64 && ((route.kill_mask->load(std::memory_order_relaxed) >> account) & 1) != 0;
}

}  // namespace qx::oms::live
