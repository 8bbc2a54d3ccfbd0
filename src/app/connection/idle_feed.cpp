#include "app/connection/idle_feed.hpp"

#include <chrono>
#include <thread>

#include "core/instrument.hpp"

namespace qx::app {

// The source's display name, also the one the connecting texts use: an idle broker feed
// still reads as the broker ("idle-Schwab"), and a paper account has no feed of its own
// ("idle-a feed").
std::string_view idle_feed_venue_label(uint8_t venue) {
  return core::venue_source_name(core::VenueCode(venue));
}

std::string idle_feed_name(uint8_t venue) {
  return "idle-" + std::string(idle_feed_venue_label(venue));
}

namespace {

// The longest prefix of at most Symbol::kMaxLen bytes that ends on a character
// boundary: a cut never leaves half a UTF-8 sequence in the symbol.
std::string_view symbol_prefix(std::string_view s) {
  if (s.size() <= core::Symbol::kMaxLen) return s;
  size_t cut = core::Symbol::kMaxLen;
  // Move back while the byte after the cut continues a character.
  while (cut > 0 && (static_cast<unsigned char>(s[cut]) & 0xC0) == 0x80) --cut;
  return s.substr(0, cut);
}

}  // namespace

std::expected<std::vector<feed::PreparedInstrument>, feed::FeedError> IdleFeed::prepare() {
  std::vector<feed::PreparedInstrument> out;
  out.reserve(slots_.size());
  for (const SlotSymbol& s : slots_) {
    feed::PreparedInstrument p;
    core::Instrument& i = p.instrument;
    i.id = s.slot;
    i.venue = core::VenueCode(venue_);
    i.symbol = core::symbol_from_text(symbol_prefix(s.symbol)).value_or(core::Symbol{});
    i.asset_class = core::AssetClass::CryptoSpot;
    i.price_exp = 2;
    i.tick_units = 1;
    i.qty_exp = 8;
    i.lot_units = 1;
    i.point_value = 1'000'000;
    i.session = core::SessionSpec{core::ZoneKind::Utc, 0, 0, 0, 127};
    p.book_mode = feed::BookMode::Levels;
    out.push_back(p);
  }
  return out;
}

std::expected<void, feed::FeedError> IdleFeed::run(feed::FeedRouter&, const feed::StopFlag& stop) {
  while (stop.load(std::memory_order_acquire) == 0) std::this_thread::sleep_for(std::chrono::milliseconds(100));
  return {};
}

}  // namespace qx::app
