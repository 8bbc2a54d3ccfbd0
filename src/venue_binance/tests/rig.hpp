#pragma once
// A decoder on a router with one private ring, and helpers to feed it
// messages and snapshots and to collect what reached the ring.
#include <string>
#include <vector>

#include "feed/router.hpp"
#include "venue_binance/book_sync.hpp"
#include "venue_binance/decoder.hpp"

namespace qx::venue_binance::test {

inline core::Instrument instrument(uint32_t id, const char* symbol, uint8_t price_exp, int64_t tick, uint8_t qty_exp) {
  core::Instrument i;
  i.id = id;
  i.symbol = *core::symbol_from_text(symbol);
  i.price_exp = price_exp;
  i.tick_units = tick;
  i.qty_exp = qty_exp;
  return i;
}

struct DecoderRig {
  feed::FeedRouter router;
  spsc::SpscConsumer<core::MarketEvent> reader;
  BinanceDecoder dec;

  // BTCUSDT slot 1 (price 0.01 grid, size 1e-8), ETHUSDT slot 2 (price grid 0.05, size 1e-3).
  explicit DecoderRig(bool futures) {
    auto [r, rd, wake] = feed::feed_router_single_route({1, 2});
    router = std::move(r);
    reader = std::move(rd);
    dec = binance_decoder_build({instrument(1, "BTCUSDT", 2, 1, 8), instrument(2, "ethusdt", 2, 5, 3)}, futures,
                                nullptr, nullptr);
  }
  BinanceDecodeResult decode(const std::string& msg, int64_t recv = 7) {
    return binance_decode_message(dec, msg, recv, router);
  }
  std::vector<core::MarketEvent> drain() {
    std::vector<core::MarketEvent> out;
    while (auto e = reader.pop()) out.push_back(*e);
    return out;
  }
  // Applies a snapshot with the given levels to book `index` (generation 0).
  bool snapshot(uint64_t index, uint64_t last_id, std::vector<SnapshotLevel> bids = {},
                std::vector<SnapshotLevel> asks = {}, int64_t now = 1000) {
    BinanceRestResult r = DepthSnapshotResult{std::move(bids), std::move(asks), last_id, 0, 0, 0, index};
    return on_depth_result(dec, r, now, 0, router);
  }
};

}  // namespace qx::venue_binance::test
