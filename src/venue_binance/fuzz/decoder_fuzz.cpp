// Any bytes as a Binance stream message, spot and futures decoders in turn,
// after a snapshot so that live-book paths run too; the router must stay consistent.
// Each decoder runs twice, once with the one-pass depth reader and once the general
// way only: both must give the same result, the same events and the same counters.
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <string_view>
#include <vector>

#include "venue_binance/book_sync.hpp"
#include "venue_binance/decoder.hpp"
#include "venue_binance/detail/decode_impl.hpp"

namespace {

struct Rig {
  qx::feed::FeedRouter router;
  qx::spsc::SpscConsumer<qx::core::MarketEvent> reader;
  qx::venue_binance::BinanceDecoder dec;
  Rig(bool futures) {
    auto [r, rd, wake] = qx::feed::feed_router_single_route({1, 2});
    router = std::move(r);
    reader = std::move(rd);
    std::vector<qx::core::Instrument> ins(2);
    ins[0].id = 1;
    ins[0].symbol = *qx::core::symbol_from_text("BTCUSDT");
    ins[0].price_exp = 2;
    ins[0].qty_exp = 8;
    ins[1].id = 2;
    ins[1].symbol = *qx::core::symbol_from_text("ETHUSDT");
    ins[1].price_exp = 2;
    ins[1].tick_units = 5;
    ins[1].qty_exp = 3;
    dec = qx::venue_binance::binance_decoder_build(ins, futures, nullptr, nullptr);
    for (uint64_t i = 0; i < 2; ++i) {
      qx::venue_binance::BinanceRestResult snap = qx::venue_binance::DepthSnapshotResult{{}, {}, 100, 0, 0, 0, i};
      qx::venue_binance::on_depth_result(dec, snap, 1, 0, router);
    }
  }
};

std::vector<uint64_t> counters(const qx::venue_binance::BinanceFeedStats& s) {
  return {s.prices_off_grid, s.sizes_rounded, s.decode_errors, s.ignored,          s.stale_trades,
          s.stale_depth,     s.trade_gaps,    s.book_gaps,     s.pending_overflows};
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  static Rig spot(false), fut(true), spot_general(false), fut_general(true);
  const std::string_view text(reinterpret_cast<const char*>(data), size);
  qx::venue_binance::detail::ScanSource one_pass, general;
  general.one_pass = false;
  for (auto [r, g] : {std::pair{&spot, &spot_general}, std::pair{&fut, &fut_general}}) {
    const auto a = qx::venue_binance::detail::decode_message(one_pass, r->dec, text, 1, r->router);
    const auto b = qx::venue_binance::detail::decode_message(general, g->dec, text, 1, g->router);
    if (a != b) __builtin_trap();
    for (;;) {
      const auto ea = r->reader.pop();
      const auto eb = g->reader.pop();
      if (ea.has_value() != eb.has_value()) __builtin_trap();
      if (!ea) break;
      if (std::memcmp(&*ea, &*eb, sizeof(qx::core::MarketEvent)) != 0) __builtin_trap();
    }
    if (counters(*r->dec.stats) != counters(*g->dec.stats)) __builtin_trap();
    if (!r->router.pending.empty() || !g->router.pending.empty()) __builtin_trap();
  }
  return 0;
}
