#pragma once
// The broker session's own picture of what the broker holds: every order the
// session sent or found there, and the position of every (account,
// instrument). Changed only by execution reports and by the commands the
// session sends, on the broker thread. Order records never move: finished
// slots are reused, not freed, and only a minute after their last change so
// that late reports about a finished order still find it.
#include <cstdint>
#include <optional>
#include <unordered_map>
#include <vector>

#include "exec/report.hpp"
#include "oms/live/route.hpp"

namespace qx::exec {

enum class MirrorState : uint8_t {
  Empty = 0,
  Queued = 1,  // made, waiting in the outbound queue
  PendingNew = 2,
  Working = 3,
  PendingCancel = 4,
  PendingReplace = 5,
  Unknown = 6,
  Done = 7,
};
inline constexpr bool mirror_state_live(MirrorState s) {
  return s >= MirrorState::Queued && s <= MirrorState::Unknown;
}

// `MirrorOrder::flags` bits.
inline constexpr uint16_t kMirrorForeign = 0x0001;        // placed outside the program
inline constexpr uint16_t kMirrorCancelWanted = 0x0002;   // cancel once the broker's order number is known
inline constexpr uint16_t kMirrorCancelSent = 0x0004;     // a cancel is on its way or queued
inline constexpr uint16_t kMirrorHeld = 0x0008;           // linked leg waiting for its entry's fill
inline constexpr uint16_t kMirrorInSnapshot = 0x0010;     // listed by the account's current snapshot
inline constexpr uint16_t kMirrorBrokerQtyWins = 0x0020;  // a `New` may raise the quantity
inline constexpr uint16_t kMirrorInKill = 0x0040;         // counted in its account's kill
inline constexpr uint16_t kMirrorInLiveList = 0x0080;     // the slot is in `live`
inline constexpr uint16_t kMirrorConfirmed = 0x0100;      // the broker has reported on it
inline constexpr uint16_t kMirrorClosing = 0x0200;        // part of a close-out in progress
inline constexpr uint16_t kMirrorNoCloseOut = 0x2000;     // left alone by close-outs

struct MirrorOrder {
  uint64_t venue_key[2] = {0, 0};
  uint64_t order_id = 0;
  int64_t venue_order_id = 0;
  int64_t list_id = 0;
  int64_t price = 0, stop_price = 0;
  int64_t qty = 0;
  int64_t cum_qty = 0;
  int64_t fills_in_snapshot = 0;     // fill quantity the last applied position snapshot contains
  int64_t fills_after_snapshot = 0;  // fill quantity counted since then
  int64_t cum_at_snapshot = 0;
  int64_t leaves_qty = 0;
  int64_t pending_qty = 0;  // quantity asked for by a change in progress; 0 = none
  int64_t created_ns = 0;
  int64_t deadline_ns = 0;  // 0 = no deadline
  int64_t updated_ns = 0;
  int64_t contact_ns = 0;  // last report that counts as a sign of life
  uint32_t instrument = 0;
  uint16_t account = 0;
  uint16_t ext16 = 0;
  uint16_t flags = 0;
  uint16_t cmd_flags = 0;
  uint8_t side = 0;
  uint8_t order_type = 0;
  uint8_t leg = 0;
  uint8_t snapshot_misses = 0;
  MirrorState state = MirrorState::Empty;
};

struct MirrorPosition {
  int64_t qty = 0;  // buy +, sell -
  int64_t snapshot_qty = 0;
  int64_t snapshot_ns = INT64_MIN;  // last applied snapshot; minimum = never
  int64_t last_event_ns = INT64_MIN;
  int64_t last_fill_ns = INT64_MIN;
  uint32_t snapshot_count = 0;
};

using oms::live::FillKey;
using oms::live::FillKeyHash;

struct FillRecord {
  int64_t qty = 0;
  uint32_t snapshot_count = 0;  // the position's count when the fill was counted
  bool in_snapshot = false;
};

struct MirrorKey {
  uint64_t a = 0, b = 0;
  friend bool operator==(const MirrorKey&, const MirrorKey&) = default;
};
struct MirrorKeyHash {
  size_t operator()(const MirrorKey& k) const noexcept {
    return static_cast<size_t>((k.a * 0x9E3779B97F4A7C15ull) ^ (k.b * 0xC2B2AE3D27D4EB4Full));
  }
};
struct MulHash {
  size_t operator()(uint64_t v) const noexcept { return static_cast<size_t>((v ^ (v >> 29)) * 0x9E3779B97F4A7C15ull); }
};

struct MirrorCounters {
  uint64_t slot_shortages = 0, slot_reuses = 0, fill_keys_evicted = 0, duplicate_fills = 0, local_rejects = 0;
};

// A finished slot is not reused before this long after its last change.
inline constexpr int64_t kMirrorReuseAfterNs = 60'000'000'000;

struct OrderMirror {
  size_t max_orders = 16;
  size_t max_fill_keys = 64;
  std::vector<MirrorOrder> orders;
  std::vector<uint32_t> live;  // slots that may be live
  // Finished slots, oldest first: a ring of `max_orders` entries.
  std::vector<uint32_t> free_ring;
  size_t free_head = 0, free_len = 0;
  std::unordered_map<MirrorKey, uint32_t, MirrorKeyHash> by_key;
  std::unordered_map<uint64_t, uint32_t, MulHash> by_venue_id;
  std::unordered_map<uint64_t, MirrorPosition, MulHash> positions;  // instrument << 16 | account
  std::unordered_map<FillKey, FillRecord, FillKeyHash> fills;
  std::vector<FillKey> fill_fifo;  // ring of `max_fill_keys`, insertion order
  size_t fifo_head = 0, fifo_len = 0;
  MirrorCounters counters;
};

// A mirror for `capacity` orders (at least 16); fill keys are kept for four times as many.
OrderMirror mirror_new(size_t capacity);

// A slot for a new order, or none when every slot is live or changed within the last minute.
std::optional<uint32_t> mirror_alloc(OrderMirror& m, int64_t now_ns);
// Enters a command's order; none when its key is zero or already known, or no slot is free.
std::optional<uint32_t> mirror_insert(OrderMirror& m, const oms::live::RouteCommand& c, MirrorState state,
                                      int64_t now_ns, int64_t deadline_ns);
// Enters an order the broker reports but the mirror does not know.
bool mirror_adopt(OrderMirror& m, const ExecReport& r, bool foreign, int64_t now_ns);
std::optional<uint32_t> mirror_find(const OrderMirror& m, const ExecReport& r);

struct MirrorApplied {
  bool known = false;
  uint32_t slot = 0;
};
// Applies one report; `known` says whether it named a known order.
MirrorApplied mirror_apply(OrderMirror& m, const ExecReport& r, int64_t now_ns);
// Marks the order a change command names (by its second key) as being changed.
bool mirror_mark_change(OrderMirror& m, const oms::live::RouteCommand& c, bool add_key, int64_t now_ns,
                        int64_t deadline_ns);
void mirror_finish(OrderMirror& m, uint32_t slot);
// Appends the live slots of an account (and of one instrument unless it is 0).
void mirror_collect_orders(const OrderMirror& m, uint16_t account, uint32_t instrument, std::vector<uint32_t>& out);
const MirrorPosition* mirror_position(const OrderMirror& m, uint32_t instrument, uint16_t account);
// The part of an account's position that its live closing-side orders do not
// cover yet (their open quantity and their fills the position does not hold
// yet): what a close-out still has to send. Side 0 and size 0 when flat.
struct MirrorUncovered {
  uint8_t side = 0;  // the closing side: 1 buy (a short position), 2 sell
  int64_t size = 0;
};
MirrorUncovered mirror_uncovered_size(const OrderMirror& m, uint32_t instrument, uint16_t account);
MirrorPosition& mirror_position_mut(OrderMirror& m, uint32_t instrument, uint16_t account);

void fill_record(OrderMirror& m, const FillKey& key, const FillRecord& record);
const FillRecord* fill_find(const OrderMirror& m, const FillKey& key);
FillKey fill_key_of(const ExecReport& r);

// The command's bytes 112-113, echoed back in reports.
uint16_t command_ext16(const oms::live::RouteCommand& c);
// A report about a command made on this side: its key, id, price, quantity,
// instrument, account, side, leg and echoed bytes.
ExecReport command_report(const oms::live::RouteCommand& c, ExecReportKind kind, uint16_t session, uint16_t code);
// A `LocalReject` (code 107) for a command the session refused itself.
void make_local_reject(OrderMirror& m, const oms::live::RouteCommand& c, uint16_t session,
                       std::vector<ExecReport>& out);

}  // namespace qx::exec
