#pragma once
// The market-data upkeep of each frame: the price a quote row stands for, the
// automatic row size of DOM ladders, the fallback text when Binance public
// data does not deliver, and the recordings retention's status line.
#include <cstdint>
#include <map>
#include <optional>
#include <span>
#include <string>

#include "core/instrument.hpp"

namespace qx::core {
struct JsonValue;
}

namespace qx::app {

// The last price when present, else the middle of bid and ask (truncated
// towards zero), else none.
std::optional<int64_t> quote_price(std::optional<int64_t> last, std::optional<int64_t> bid, std::optional<int64_t> ask);

// The trades seen of each instrument of the data connection since it started: 0
// until its first trade. The quotes view tells the last trade and the session volume
// of each instrument, not each trade, so the count is the number of snapshots that
// brought trades (a first last trade, or a session volume that moved): at least 1 once
// there was one, never more than the trades themselves.
struct TradesSeen {
  std::map<uint32_t, uint64_t> count;
  std::map<uint32_t, int64_t> volume;  // the session volume last seen
};
// A new connection: its instruments, each with no trade seen yet.
void trades_seen_start(TradesSeen& seen, std::span<const uint32_t> instruments);
// One quotes row: whether it holds a last trade, and its session volume.
void trades_seen_note(TradesSeen& seen, uint32_t instrument, bool has_last_trade, int64_t volume);

// Whether a DOM's settings let its rows follow the price: not an object, or
// "auto_rows" true, or "auto_rows" not a boolean and no "ticks_per_row". False never does.
bool dom_rows_are_automatic(const core::JsonValue& settings);

// The rows shown: "rows" when a whole number of magnitude at most 9.2e18, raised to at least 1; else 40.
int64_t dom_rows_shown(const core::JsonValue& settings);

// Ticks per row for a ladder of `rows` rows at `last` ticks: about 0.001 % of
// the price in a 1-2-5 step, at least the Hyperliquid floor, at most 20,000
// ticks on the ladder; 1 for practice data.
uint32_t automatic_ticks_per_row(const core::Instrument& inst, int64_t last, int64_t rows);

// The reason to leave Binance for Hyperliquid, or none yet: a posted
// reachability failure, or a feed that has not reached state 0 after more than 25 s.
std::optional<std::string> binance_fallback_reason(std::optional<std::string> posted_failure, uint8_t feed_state,
                                                   int64_t elapsed_ns);
inline constexpr const char* kBinanceFallbackTail =
    ". Showing Hyperliquid instead. Binance (public data) stays in the exchange menu.";

}  // namespace qx::app
