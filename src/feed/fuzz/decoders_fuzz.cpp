// Any bytes as a Coinbase message (price levels and the order-level channel)
// and as a Binance.US stream message, and as a depth snapshot body and a
// level-3 book; books synchronised first so the live paths run too, and a
// level-3 book that reads is applied to a product waiting for one, which
// replays what it held back. As a trades back-fill body it is read by the
// one-pass compact reader and by the general one, which must agree.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <string_view>

#include "feed/binanceus/backfill.hpp"
#include "feed/binanceus/binanceus.hpp"
#include "feed/coinbase/coinbase.hpp"
#include "feed/router.hpp"

namespace {

qx::core::Instrument instrument(uint32_t id, const char* symbol, int64_t tick) {
  qx::core::Instrument i;
  i.id = id;
  i.symbol = *qx::core::symbol_from_text(symbol);
  i.price_exp = 2;
  i.tick_units = tick;
  i.qty_exp = 8;
  return i;
}

struct Rig {
  qx::feed::FeedRouter router;
  qx::spsc::SpscConsumer<qx::core::MarketEvent> reader;
  qx::feed::CoinbaseDecoder coinbase;
  qx::feed::CoinbaseDecoder coinbase_full;
  qx::feed::BinanceUsBooks binanceus;
  Rig() {
    auto [r, rd, wake] = qx::feed::feed_router_single_route({1, 2});
    router = std::move(r);
    reader = std::move(rd);
    coinbase = qx::feed::coinbase_decoder_new({instrument(1, "BTC-USD", 1), instrument(2, "ETH-USD", 5)}, false);
    for (auto& s : coinbase.states) s.book_ready = true;
    coinbase_full = qx::feed::coinbase_decoder_new({instrument(1, "BTC-USD", 1), instrument(2, "ETH-USD", 5)}, true);
    binanceus = qx::feed::binanceus_books_new({instrument(1, "BTCUSDT", 1), instrument(2, "ETHUSDT", 5)}, nullptr);
    qx::feed::DepthSnapshot snap;
    snap.last_update_id = 100;
    qx::feed::apply_depth_snapshot(binanceus, 0, snap, 1, router);
  }
};

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  static Rig rig;
  const std::string_view text(reinterpret_cast<const char*>(data), size);
  qx::feed::coinbase_decode_message(rig.coinbase, text, 1, rig.router);
  qx::feed::binanceus_decode_message(rig.binanceus, text, 1, rig.router);
  (void)qx::feed::binanceus_parse_snapshot(text, rig.binanceus.books[1].instrument);
  qx::feed::coinbase_decode_message(rig.coinbase_full, text, 1, rig.router);
  for (uint32_t k = 0; k < rig.coinbase_full.states.size(); ++k) {
    auto book = qx::feed::coinbase_parse_l3_book(text, rig.coinbase_full.states[k].instrument);
    if (book && rig.coinbase_full.states[k].buffering)
      qx::feed::coinbase_apply_l3_book(rig.coinbase_full, k, *book, 2, rig.router);
  }
  while (rig.reader.pop()) {
  }
  const auto& ins = rig.binanceus.books[0].instrument;
  const auto any = qx::feed::parse_binanceus_trades(text, ins, 2, 1);
  const auto general = qx::feed::parse_binanceus_trades(text, ins, 2, 1, qx::feed::BackfillReader::General);
  if (any.has_value() != general.has_value()) std::abort();
  if (any &&
      (any->size() != general->size() ||
       (!any->empty() && std::memcmp(any->data(), general->data(), any->size() * sizeof(qx::core::MarketEvent)))))
    std::abort();
  return 0;
}
