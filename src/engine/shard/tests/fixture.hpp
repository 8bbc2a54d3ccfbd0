#pragma once
// Small builders shared by the shard tests: instruments, events, a shard.
#include <gtest/gtest.h>

#include <random>
#include <vector>

#include "engine/shard/dispatch.hpp"
#include "engine/shard/shard.hpp"
#include "engine/shard/stream.hpp"
#include "oms/state.hpp"

namespace qx::engine::test {

inline core::Instrument instrument(uint32_t id) {
  core::Instrument i;
  i.id = id;
  i.venue = core::VenueCode::None;
  return i;
}

inline core::MarketEvent event(uint32_t slot, core::MarketEventKind k, uint8_t side, int64_t t, int64_t price,
                               int64_t qty, uint64_t id = 0, uint8_t flags = 0) {
  core::MarketEvent e;
  e.ts_exch = t;
  e.ts_recv = t;
  e.price = price;
  e.qty = qty;
  e.id = id;
  e.meta = core::market_event_meta(slot, k, side, flags, 0);
  return e;
}

// A shard over `feeds` rings whose instruments 1..n are spread over the rings
// (instrument id k on ring (k - 1) % feeds).
inline ShardState make_shard(size_t feeds, uint32_t n, uint8_t book_mode = 0) {
  std::vector<ShardInstrumentSpec> specs;
  for (uint32_t k = 1; k <= n; ++k) {
    ShardInstrumentSpec sp{instrument(k), {}};
    sp.config.ring_index = static_cast<uint8_t>((k - 1) % feeds);
    sp.config.book_mode = book_mode;
    sp.config.book.order_capacity = 1 << 14;
    specs.push_back(sp);
  }
  auto s = shard_state_new(0, feeds, specs, ShardLimits{}, oms::oms_state_new(oms::OmsLimits{}, 0));
  EXPECT_TRUE(s.has_value());
  return std::move(*s);
}

// A view request of one kind over instrument 1.
inline PanelDataNeed view_need(NeedKind kind) {
  PanelDataNeed n;
  n.kind = kind;
  n.instruments = {1};
  return n;
}

// A seeded market day for one instrument: a snapshot, then level updates and
// trades around a drifting mid, in batches of 1..max_batch events.
inline std::vector<core::MarketEvent> market_day(uint32_t slot, uint64_t seed, size_t events, size_t max_batch,
                                                 int64_t t0 = 1'700'000'000'000'000'000) {
  std::mt19937_64 rng(seed);
  std::vector<core::MarketEvent> out;
  int64_t t = t0, mid = 100'000;
  using K = core::MarketEventKind;
  out.push_back(event(slot, K::SnapshotBegin, 0, t, 0, 0));
  for (int k = 1; k <= 20; ++k) {
    out.push_back(event(slot, K::BookLevel, 0, t, mid - k, 10, 0, core::kFlagSnapshot));
    out.push_back(event(slot, K::BookLevel, 1, t, mid + k, 10, 0, core::kFlagSnapshot));
  }
  out.push_back(event(slot, K::SnapshotEnd, 0, t, 0, 0, 0, core::kFlagSnapshot | core::kFlagEndOfBatch));
  uint64_t trade_id = 1;
  size_t left_in_batch = 1 + rng() % max_batch;
  while (out.size() < events) {
    t += 1 + static_cast<int64_t>(rng() % 2'000'000);
    if (rng() % 16 == 0) mid += static_cast<int64_t>(rng() % 3) - 1;
    core::MarketEvent e;
    if (rng() % 10 < 6) {
      const uint8_t side = rng() & 1;
      const int64_t p =
          side == 0 ? mid - 1 - static_cast<int64_t>(rng() % 20) : mid + 1 + static_cast<int64_t>(rng() % 20);
      e = event(slot, K::BookLevel, side, t, p, rng() % 4 ? 1 + static_cast<int64_t>(rng() % 50) : 0);
    } else {
      const int64_t p = mid + static_cast<int64_t>(rng() % 5) - 2;
      e = event(slot, K::Trade, static_cast<uint8_t>(rng() % 3), t, p, 1 + static_cast<int64_t>(rng() % 9), trade_id++);
    }
    if (--left_in_batch == 0) {
      e.add_flags(core::kFlagEndOfBatch);
      left_in_batch = 1 + rng() % max_batch;
    }
    out.push_back(e);
  }
  out.back().add_flags(core::kFlagEndOfBatch);
  return out;
}

}  // namespace qx::engine::test
