#pragma once
// A trade as core dispatch hands it to order flow, for the engine's tests.
#include <cstdint>

#include "flow/tape.hpp"

namespace qx::engine::test {

// Exchange and receive time = time, trade id = time, venue 3.
inline flow::FlowTrade flow_trade(int64_t time, int64_t price, int64_t qty, uint8_t side, bool in_session = true) {
  flow::FlowTrade t;
  t.ts_exch = time;
  t.ts_recv = time;
  t.time = time;
  t.price = price;
  t.qty = qty;
  t.trade_id = static_cast<uint64_t>(time);
  t.side = side;
  t.venue = 3;
  t.counted = in_session ? 1 : 0;
  return t;
}

}  // namespace qx::engine::test
