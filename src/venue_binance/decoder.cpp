/*
 * Builds the decoder's per-instrument state and passes each message to the shared decoding
 * templates through a JSON scan source. Symbols map to vector indices, while events carry the
 * instrument's own id as their slot. Build the decoder before decoding, since decoding
 * dereferences its stats and marks.
 */
#include "venue_binance/decoder.hpp"

#include "venue_binance/detail/decode_impl.hpp"

namespace qx::venue_binance {

size_t SymbolHash::operator()(std::string_view s) const noexcept {
  // FNV-1a: symbols are short and few; any spread hash does.
  uint64_t h = 1469598103934665603ull;
  for (char c : s) {
    h ^= static_cast<unsigned char>(c);
    h *= 1099511628211ull;
  }
  return static_cast<size_t>(h);
}

int64_t ms_to_ns_saturating(int64_t ms) {
  int64_t out;
  // 9223372036854 ms still fits; 9223372036855 ms would pass INT64_MAX and is clamped to it.
  if (__builtin_mul_overflow(ms, int64_t{1000000}, &out)) return ms < 0 ? INT64_MIN : INT64_MAX;
  return out;
}

void binance_push_book_status(feed::FeedRouter& router, uint8_t venue, uint32_t slot, uint64_t code, int64_t recv_ns) {
  // The status code travels in the event's id field; the exchange time stays 0.
  feed::feed_out_push_event(
      router, detail::make_event(0, recv_ns, 0, 0, 0, code, 0, slot, core::MarketEventKind::FeedStatus, 0, 0, venue));
  feed::feed_out_flush(router);
}

BinanceDecodeResult binance_decode_message(BinanceDecoder& dec, std::string_view message, int64_t recv_ns,
                                           feed::FeedRouter& router) {
  detail::ScanSource src;
  return detail::decode_message(src, dec, message, recv_ns, router);
}

BinanceDecoder binance_decoder_build(const std::vector<core::Instrument>& instruments, bool futures,
                                     std::shared_ptr<BinanceFeedStats> stats, std::shared_ptr<BinanceMarkTable> marks) {
  BinanceDecoder dec;
  dec.instruments.resize(instruments.size());
  for (size_t i = 0; i < instruments.size(); ++i) {
    BinanceBookSync& b = dec.instruments[i];
    b.instrument = instruments[i];
    b.pending_updates.reserve(256);
    b.pending_events.reserve(4096);
    // Events use this id, whereas symbol_map and the mark records use i; the two may differ.
    b.slot = instruments[i].id;
    std::string key(instruments[i].symbol.view());
    for (char& c : key)
      if (c >= 'a' && c <= 'z') c = static_cast<char>(c - 32);
    // Symbols differing only in case share one key, and the later instrument wins.
    dec.symbol_map[key] = static_cast<uint32_t>(i);
  }
  dec.levels.reserve(1024);
  dec.futures = futures;
  dec.venue = futures ? 23 : 22;
  dec.stats = stats ? std::move(stats) : std::make_shared<BinanceFeedStats>();
  dec.marks = marks ? std::move(marks) : std::make_shared<BinanceMarkTable>(instruments.size());
  return dec;
}

}  // namespace qx::venue_binance
