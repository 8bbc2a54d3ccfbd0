// Any bytes as a Binance stream message, spot and futures decoders in turn,
// after a snapshot so that live-book paths run too; the router must stay consistent.
#include <cstddef>
#include <cstdint>
#include <string_view>

#include "venue_binance/book_sync.hpp"
#include "venue_binance/decoder.hpp"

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

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  static Rig spot(false), fut(true);
  const std::string_view text(reinterpret_cast<const char*>(data), size);
  for (Rig* r : {&spot, &fut}) {
    qx::venue_binance::binance_decode_message(r->dec, text, 1, r->router);
    while (r->reader.pop()) {
    }
    if (!r->router.pending.empty()) __builtin_trap();
  }
  return 0;
}
