/*
 * Gives tests an order-management state with one registered instrument, a book beside it and a
 * clock that moves by one with each order, trade or level change. Orders are created and then
 * activated against the book, while trades and level changes reach the state as market events. A
 * test that edits the book directly has to notify the state itself. Output collects in two
 * parallel lists until a drain call empties both.
 */
#pragma once
// A one-instrument paper venue over a vector book, for the tests.
#include <vector>

#include "oms/state.hpp"

namespace qx::oms::test {

inline constexpr uint32_t kInstrumentId = 7;

// An order request for the test instrument.
inline OrderRequest request(Side side, OrderType type, int64_t qty, int64_t limit = 0, int64_t stop = 0,
                            TimeInForce tif = TimeInForce::Gtc, bool reduce_only = false) {
  OrderRequest r;
  r.qty = qty;
  r.limit_price = limit;
  r.stop_price = stop;
  r.instrument_id = kInstrumentId;
  r.order_type = type;
  r.time_in_force = tif;
  r.side = side;
  r.reduce_only = reduce_only;
  return r;
}

struct Venue {
  // The constructor replaces this state with one that has the given limits and a shared account.
  OmsState s = oms_state_new(OmsLimits{}, 3);
  VecBook book;
  // The index into s.instruments, not the id: calls on the state take one or the other.
  uint32_t inst = 0;
  uint32_t instrument_id = kInstrumentId;
  int64_t now = 1'000;

  explicit Venue(OmsLimits limits = {}) {
    // Shard 3 of an account of four shards.
    s = oms_state_new(
        limits, 3,
        oms_shared_new(4, {limits.max_position, limits.max_order_qty, limits.max_daily_loss, limits.lockout_minutes},
                       core::SessionSpec{}));
    core::Instrument i;
    i.id = instrument_id;
    inst = oms_register_instrument(s, i);
  }

  OmsInstrument& in() { return s.instruments[inst]; }
  Order& order(uint32_t slot) { return s.orders[slot]; }

  // Creates and starts an order; returns its slot.
  uint32_t place(Side side, OrderType type, int64_t qty, int64_t limit = 0, int64_t stop = 0,
                 TimeInForce tif = TimeInForce::Gtc, bool reduce_only = false) {
    const OrderRequest r = request(side, type, qty, limit, stop, tif, reduce_only);
    const uint32_t slot =
        oms_create_order(s, inst, r, OrderState::Working, ++now, std::nullopt, 0, OrderRole::Plain, 0);
    // Activation uses the creation time and may fill or end the order at once; the slot is
    // returned regardless.
    oms_activate_order(s, slot, now, book);
    return slot;
  }
  uint32_t buy_limit(int64_t qty, int64_t price, TimeInForce tif = TimeInForce::Gtc) {
    return place(Side::Buy, OrderType::Limit, qty, price, 0, tif);
  }
  uint32_t sell_limit(int64_t qty, int64_t price, TimeInForce tif = TimeInForce::Gtc) {
    return place(Side::Sell, OrderType::Limit, qty, price, 0, tif);
  }

  void trade(int64_t price, int64_t qty, uint8_t aggressor) {
    // The book is passed on as it stands: a trade does not reduce the size shown there.
    oms_on_market_event(s, instrument_id, price, qty, aggressor, ++now, book);
  }
  void level(uint8_t side, int64_t price, int64_t size) {
    // The book changes first, because the state matches against it during the call.
    book.set_level(side, price, size);
    oms_on_level_update(s, instrument_id, side, price, size, ++now, book);
  }

  struct Fill {
    uint64_t id;
    int64_t qty, price;
    bool taker;
    friend bool operator==(const Fill&, const Fill&) = default;
  };
  // Fills written since the last call; drains both output lists.
  std::vector<Fill> fills() {
    // Other events are dropped by the drain as well, so a test that needs them must read them
    // first.
    std::vector<Fill> out;
    for (const OmsEvent& e : s.events)
      if (e.kind == OmsEventKind::MakerFill || e.kind == OmsEventKind::TakerFill)
        out.push_back({e.id, e.qty, e.price, e.kind == OmsEventKind::TakerFill});
    s.events.clear();
    s.snapshots.clear();
    return out;
  }
  std::vector<OmsEventKind> kinds() {
    std::vector<OmsEventKind> out;
    for (const OmsEvent& e : s.events) out.push_back(e.kind);
    s.events.clear();
    s.snapshots.clear();
    return out;
  }
};

}  // namespace qx::oms::test
