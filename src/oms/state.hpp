#pragma once
// Order management of one shard (or one live session): the order slab, the
// registered instruments with their price-indexed working orders, positions
// and results, and the output lists every change of an order leaves through.
// One thread owns a state; nothing here locks.
#include <cstdint>
#include <optional>
#include <utility>
#include <vector>

#include "book/order_map.hpp"
#include "core/instrument.hpp"
#include "core/paged.hpp"
#include "oms/book_view.hpp"
#include "oms/live/route.hpp"
#include "oms/pnl.hpp"
#include "oms/types.hpp"

namespace qx::oms {

// One price of an index page: the ends of the queue there (slot + 1, 0 none).
struct QueueEnds {
  uint32_t first = 0;
  uint32_t last = 0;
};
static_assert(sizeof(core::PagedPage<QueueEnds>) == 2088);

// Working orders of one kind (buy limits, sell limits, buy stops, sell stops)
// queued per price in arrival order.
struct IndexTable {
  core::PagedArray<QueueEnds> pages;
  int64_t lowest_key = INT64_MAX;  // widened only
  int64_t highest_key = INT64_MIN;
  int64_t lowest_price = INT64_MAX;  // occupied range
  int64_t highest_price = INT64_MIN;
  uint32_t order_count = 0;
};
enum : uint8_t { kBuyLimits = 0, kSellLimits = 1, kBuyStops = 2, kSellStops = 3 };

// Lowest occupied price in [from, to] / highest in [to, from].
std::optional<int64_t> index_next_up(const IndexTable& t, int64_t from, int64_t to);
std::optional<int64_t> index_next_down(const IndexTable& t, int64_t from, int64_t to);
// Half-width in price units of the window a table sets up around its first price.
int64_t index_window_half_width(int64_t price);

// Liquidity already taken by own fills at one book level.
struct ConsumedLevel {
  int64_t price = 0;
  uint8_t side = 0;  // book side it was taken from
  int64_t qty = 0;
};

enum class CandidateKind : uint8_t { Through = 0, Queue = 1, StopTrigger = 2 };

struct FillCandidate {
  uint64_t id = 0;
  int64_t qty = 0;    // queue candidates: trade volume left after the queue estimate
  int64_t price = 0;  // the price the order was collected at
  uint32_t slot = 0;
  CandidateKind kind = CandidateKind::Through;
};

struct OmsInstrument {
  IndexTable tables[4];
  core::Instrument instrument;
  MoneyScale money_scale;
  i128 cost = 0;
  int64_t working_qty[2] = {0, 0};  // buy, sell
  std::vector<uint32_t> order_list;
  std::vector<uint32_t> bracket_list;
  std::vector<ConsumedLevel> consumed;
  // Triggered stops whose remainder works as a market order, oldest id first.
  std::vector<uint32_t> market_working;
  int64_t position = 0;
  int64_t realised = 0;
  int64_t unrealised = 0;
  int64_t last_price = 0;
  int64_t last_fill_price = 0;
  int64_t taker_fee_bp = 0;
  int64_t maker_fee_bp = 0;
  uint32_t working_count = 0;
  uint32_t reduce_only_count = 0;
  uint32_t trailing_count = 0;
  uint8_t has_last_price = 0;
  uint8_t in_filled_list = 0;

  int64_t qty_step() const { return instrument.lot_units < 2 ? 1 : instrument.lot_units; }
};

// An entry with its protective stop and target legs.
struct Bracket {
  uint64_t entry_id = 0;
  uint32_t entry_slot = 0;
  uint64_t stop_id = 0;
  uint32_t stop_slot = 0;
  uint64_t target_ids[3] = {};
  uint32_t target_slots[3] = {};
  i128 entry_cost = 0;
  BracketSpec spec;
  uint64_t group_id = 0;
  int64_t owner = 0;
  int64_t entry_filled = 0;
  int64_t exit_filled = 0;
  int64_t target_filled[3] = {};
  int64_t target_prices[3] = {};  // 0: from the offset
  int64_t avg_entry = 0;
  int64_t trail_extreme = 0;
  int64_t last_trail_stop = 0;
  uint32_t instrument_slot = 0;
  uint8_t alive = 0;
  Side side = Side::Buy;
  uint8_t entry_done = 0;
  uint8_t target_cancelled[3] = {};
  uint8_t stop_hit = 0;
  uint8_t trail_armed = 0;
};

// An order's place in its price queue and the quantity estimated ahead of
// it: one entry per order slot, apart from the order records so that walking
// a queue touches 24 bytes per order.
struct QueueLink {
  uint32_t prev = 0, next = 0;  // neighbours at the price, slot + 1 (0 none)
  int64_t ahead = 0;            // quantity estimated ahead at the price
  uint64_t id = 0;              // the order's id
};

using LevelScratch = std::vector<std::pair<int64_t, int64_t>>;
using CandidateScratch = std::vector<FillCandidate>;

struct OmsState {
  std::vector<Order> orders;
  std::vector<QueueLink> queue;  // by order slot
  std::vector<uint32_t> free_orders;
  std::vector<OmsInstrument> instruments;
  std::vector<uint32_t> instrument_slots;                     // id -> index + 1, ids below 0x100000
  std::vector<std::pair<uint32_t, uint32_t>> instrument_ids;  // larger ids, sorted by id
  std::vector<Bracket> brackets;
  std::vector<uint32_t> free_brackets;
  std::vector<OmsEvent> events;
  std::vector<OmsOrderSnapshot> snapshots;
  std::vector<uint32_t> filled_instruments;
  std::vector<LevelScratch> level_pool;
  std::vector<CandidateScratch> candidate_pool;
  OmsLimits limits;
  std::shared_ptr<SharedAccount> shared;
  book::OrderIdMap order_ids;
  uint64_t next_order_seq = 1;
  int64_t trading_day = INT64_MIN;
  int64_t next_day_ns = INT64_MIN;
  int64_t clock_offset_ns = 0;
  int64_t realised_total = 0;
  int64_t unrealised_total = 0;
  // The open profit when the trading day last rolled: the account's profit
  // within a day is its realised money plus the open profit's change since.
  int64_t unrealised_at_roll = 0;
  uint8_t dirty = 0;
  uint8_t shard_byte = 0;
  // The live route of a live session's state: orders that passed the checks go
  // to the broker through it instead of the paper venue. None on a shard.
  std::shared_ptr<live::LiveRoute> route;
};

inline constexpr uint32_t kLargeInstrumentId = 0x100000;

// A state of one shard; without a shared account it gets one of its own
// (one slot, UTC days, the limits given).
OmsState oms_state_new(const OmsLimits& limits, uint8_t shard_byte, std::shared_ptr<SharedAccount> shared = nullptr);
// Registers an instrument (or refreshes its record); returns its record index.
uint32_t oms_register_instrument(OmsState& s, const core::Instrument& instrument);
// Ids of 0x100000 and above, looked up in the sorted list.
std::optional<uint32_t> oms_large_instrument_slot(const OmsState& s, uint32_t instrument_id);
// The record index of an instrument, or kNoInstrumentSlot. Asked on every
// market event, so the common case (an id below 0x100000) is one bounded
// load, inlined, and the answer is a plain word: an optional kept across a
// call is rebuilt through the stack, where its two parts stall the reload.
inline constexpr uint32_t kNoInstrumentSlot = UINT32_MAX;
inline uint32_t oms_instrument_index(const OmsState& s, uint32_t instrument_id) {
  if (instrument_id < s.instrument_slots.size()) return s.instrument_slots[instrument_id] - 1;  // 0: none
  const std::optional<uint32_t> r = oms_large_instrument_slot(s, instrument_id);
  return r ? *r : kNoInstrumentSlot;
}
// The same as an optional.
inline std::optional<uint32_t> oms_instrument_slot(const OmsState& s, uint32_t instrument_id) {
  const uint32_t k = oms_instrument_index(s, instrument_id);
  if (k == kNoInstrumentSlot) return std::nullopt;
  return k;
}
// The slot of an order by id: none for 0, a foreign owner byte, market orders
// and released orders.
std::optional<uint32_t> oms_find_order(const OmsState& s, uint64_t id);

uint32_t oms_create_order(OmsState& s, uint32_t inst, const OrderRequest& r, OrderState st, int64_t time,
                          std::optional<uint64_t> parent, uint64_t group, OrderRole role, uint32_t bracket_link);
void oms_cancel_order(OmsState& s, uint32_t slot, int64_t time, bool system);
void oms_release_order(OmsState& s, uint32_t slot);
void oms_reindex_order(OmsState& s, uint32_t slot);
void oms_modify_order(OmsState& s, uint64_t id, std::optional<int64_t> qty, std::optional<int64_t> limit,
                      std::optional<int64_t> stop, int64_t time, const BookView& book);
uint64_t oms_submit_market(OmsState& s, uint32_t inst, int64_t signed_qty, bool reduce_only, int64_t time,
                           const BookView& book);

// Order start and liquidity taking.
void oms_activate_order(OmsState& s, uint32_t slot, int64_t time, const BookView& book);
void oms_take_liquidity(OmsState& s, uint32_t slot, std::optional<int64_t> limit, int64_t time, const BookView& book);

// One fill; returns the quantity filled.
int64_t oms_apply_fill(OmsState& s, uint32_t slot, int64_t price, int64_t wanted, bool taker, int64_t time,
                       const BookView& book);
void oms_mark_to_market(OmsState& s, uint32_t instrument_id, int64_t price, int64_t time);

// Market data hooks of one instrument.
void oms_on_market_event(OmsState& s, uint32_t instrument_id, int64_t price, int64_t qty, uint8_t aggressor,
                         int64_t time, const BookView& book);
void oms_on_level_update(OmsState& s, uint32_t instrument_id, uint8_t book_side, int64_t price, int64_t size,
                         int64_t time, const BookView& book);
// Whether a level change at (book side, price) can reach an order: liquidity
// own fills took there, a limit within the side's occupied range, or a market
// remainder waiting for the book. Without one, oms_on_level_update only rolls
// the trading day and publishes the day's result, as oms_on_quiet_level_update
// does without a book. Inline: the market path asks on every level change.
inline bool oms_level_update_reaches_orders(const OmsInstrument& in, uint8_t book_side, int64_t price) {
  if (!in.market_working.empty()) return true;
  const uint8_t side = book_side == kBid ? kBid : kAsk;
  const IndexTable& t = in.tables[side == kBid ? kBuyLimits : kSellLimits];
  if (t.order_count != 0 && price >= t.lowest_price && price <= t.highest_price) return true;
  for (const ConsumedLevel& c : in.consumed)
    if (c.side == side && c.price == price) return true;
  return false;
}
void oms_on_quiet_level_update(OmsState& s, int64_t time);
void oms_on_book_clear(OmsState& s, uint32_t instrument_id);
void oms_on_snapshot_end(OmsState& s, uint32_t instrument_id, int64_t time, const BookView& book);

// Brackets.
struct BracketIds {
  uint64_t stop_id = 0;
  uint64_t target_ids[3] = {};
  uint64_t entry_id = 0;
  int64_t time = 0;
};
// A bracket's offsets in `spec`, with absolute prices beside them (0 = none).
struct BracketPrices {
  BracketSpec spec;
  int64_t stop_price = 0;
  int64_t target_prices[3] = {};
};
BracketPrices bracket_spec_from_message(const ExitSpec& e);
BracketIds oms_submit_bracket(OmsState& s, uint32_t inst, const OrderRequest& entry, const BracketPrices& b,
                              int64_t time, const BookView& book);
void oms_set_order_qty_price(OmsState& s, uint32_t slot, int64_t qty, int64_t price, int64_t time,
                             const BookView& book);
void bracket_resize_stop(OmsState& s, uint32_t bracket, int64_t time, const BookView& book);
// A stop leg sent back to pending waits for its trigger again: a leg that had
// triggered gets its stop type back and leaves the market remainders.
void oms_restore_stop_leg(OmsState& s, uint32_t slot);
void bracket_on_fill(OmsState& s, uint32_t bracket, OrderRole role, int64_t qty, int64_t price, int64_t time,
                     const BookView& book);
void bracket_leg_done(OmsState& s, uint32_t bracket, OrderRole role, bool filled, int64_t time);
void bracket_release(OmsState& s, uint32_t bracket);
void bracket_trail_pass(OmsState& s, uint32_t inst, int64_t price, int64_t time, const BookView& book);
// Stop and targets of a bracket whose slots still hold them alive.
bool bracket_leg_alive(const OmsState& s, uint32_t slot, uint64_t id);

// Trading day: the roll (t already shifted by clock_offset_ns), the check
// every timed step makes first, and the publication of the day's result
// with the loss lockout.
void oms_day_roll(OmsState& s, int64_t t);
void oms_roll_if_due(OmsState& s, int64_t event_ns);
void oms_publish_day_pnl(OmsState& s, int64_t now_ns);

// Output of an order change: one snapshot, then its event.
void oms_push_event(OmsState& s, const Order& o, OmsEventKind kind);

}  // namespace qx::oms
