/*
 * Turns market data and DOM settings into values a frame can show, without keeping state of its
 * own: the trade counts live in the caller's TradesSeen. That record is reset for a connection's
 * instruments first and then fed one quotes row at a time. The other functions depend on their
 * arguments alone.
 */
#include "app/trading/quotes.hpp"

#include <algorithm>
#include <cmath>

#include "core/json.hpp"

namespace qx::app {

void trades_seen_start(TradesSeen& seen, std::span<const uint32_t> instruments) {
  seen.count.clear();
  seen.volume.clear();
  for (const uint32_t id : instruments) seen.count[id] = 0;
}

void trades_seen_note(TradesSeen& seen, uint32_t instrument, bool has_last_trade, int64_t volume) {
  // A row without a last trade leaves the stored volume alone, so the next comparison is still
  // against the last row that had one.
  if (!has_last_trade) return;
  uint64_t& n = seen.count[instrument];
  const auto last = seen.volume.find(instrument);
  // Volumes 10, 10, 15 count as 2. At UINT64_MAX the count stays put instead of wrapping to 0.
  if (n == 0 || last == seen.volume.end() || last->second != volume) n += n < UINT64_MAX;
  seen.volume[instrument] = volume;
}

std::optional<int64_t> quote_price(std::optional<int64_t> last, std::optional<int64_t> bid,
                                   std::optional<int64_t> ask) {
  if (last) return last;
  if (bid && ask) {
    // The middle itself truncated towards zero (bid -3, ask 0 gives -1), exact in 128 bits.
    return int64_t((__int128(*bid) + *ask) / 2);
  }
  return std::nullopt;
}

bool dom_rows_are_automatic(const core::JsonValue& s) {
  if (!s.is_object()) return true;
  const core::JsonValue* a = core::json_object_get(s, "auto_rows");
  if (a && a->is_bool()) return a->b;
  return core::json_object_get(s, "ticks_per_row") == nullptr;
}

int64_t dom_rows_shown(const core::JsonValue& s) {
  if (!s.is_object()) return 40;
  const core::JsonValue* r = core::json_object_get(s, "rows");
  if (!r) return 40;
  if (r->is_int()) return std::max<int64_t>(r->i, 1);
  if (!r->is_float()) return 40;
  const double v = r->f;
  // The bound lies below 2^63, so the cast that follows cannot overflow.
  if (!std::isfinite(v) || v != std::floor(v) || std::fabs(v) > 9.2e18) return 40;
  return std::max<int64_t>(int64_t(v), 1);
}

uint32_t automatic_ticks_per_row(const core::Instrument& inst, int64_t last, int64_t rows) {
  int64_t floor_ticks = 1;
  if (inst.venue == core::VenueCode::Hyperliquid) {
    const double tick = double(inst.tick_units) / std::pow(10.0, inst.price_exp);
    const double p = double(last) * tick;
    if (std::isnormal(tick) && tick > 0 && std::isnormal(p) && p > 0) {
      // Five significant digits: at a price of 43,250 with a tick of 0.1, the step is 1, which is
      // 10 ticks.
      const double f = std::round(std::pow(10.0, std::floor(std::log10(p)) - 4) / tick);
      floor_ticks = int64_t(std::clamp(f, 1.0, 100'000.0));
    }
  }
  int64_t ticks = 1;
  if (inst.venue != core::VenueCode::Synth) {  // practice data keeps one tick a row
    // For 4,325,000 ticks s is 43.25, p is 10 and r is 4.325, so the step is 50.
    const double s = double(std::max<int64_t>(last, 1)) * 0.00001;
    int64_t step = 1;
    if (s > 1) {
      const double p = std::pow(10.0, std::floor(std::log10(s)));
      const double r = s / p;
      const double m = r <= 1 ? 1 : r <= 2 ? 2 : r <= 5 ? 5 : 10;
      step = int64_t(std::clamp(std::round(p * m), 1.0, 100'000.0));
    }
    ticks = std::max(step, floor_ticks);
    // Applied last, the cap wins over the floor: 40 rows allow 500 ticks each. Above 20,000 rows
    // it is 0, which becomes 1 below.
    const int64_t cap = rows > 20'000 ? 0 : 20'000 / std::max<int64_t>(rows, 1);
    ticks = std::min(ticks, cap);
    if (ticks == 0) ticks = 1;
  }
  return uint32_t(ticks);
}

std::optional<std::string> binance_fallback_reason(std::optional<std::string> posted_failure, uint8_t feed_state,
                                                   int64_t elapsed_ns) {
  if (posted_failure) return posted_failure;
  // States 0 and 255 never trigger the fallback, however long the wait.
  if (feed_state != 0 && feed_state != 255 && elapsed_ns >= 25'000'000'001)
    return "Binance public data is not delivering (feed state: " + std::to_string(feed_state) + ")";
  return std::nullopt;
}

}  // namespace qx::app
