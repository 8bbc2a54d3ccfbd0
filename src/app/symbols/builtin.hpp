#pragma once
// The built-in symbol rows (the main crypto pairs, the broker's macro universe, the
// next futures contract months, the cash indices), the venue gate, and the rule
// that turns venue rows into the rows a published index is built from.
#include <cstdint>
#include <optional>
#include <string_view>
#include <vector>

#include "app/symbols/symbol_index.hpp"

namespace qx::app {

// The program's venue id texts: rows keep views of these. The characters live in
// inline arrays so that every view of one venue points at the same bytes in every
// translation unit.
namespace detail {
inline constexpr char binance[] = "binance";
inline constexpr char binanceus[] = "binanceus";
inline constexpr char hyperliquid[] = "hyperliquid";
inline constexpr char schwab[] = "schwab";
inline constexpr char kraken[] = "kraken";
inline constexpr char coinbase[] = "coinbase";
}  // namespace detail
inline constexpr std::string_view kVenueBinance{detail::binance};
inline constexpr std::string_view kVenueBinanceUs{detail::binanceus};
inline constexpr std::string_view kVenueHyperliquid{detail::hyperliquid};
inline constexpr std::string_view kVenueSchwab{detail::schwab};
inline constexpr std::string_view kVenueKraken{detail::kraken};
inline constexpr std::string_view kVenueCoinbase{detail::coinbase};

// A UTC calendar date.
struct CivilDate {
  int32_t year = 1970;
  uint32_t month = 1;  // 1-12
  uint32_t day = 1;    // 1-31
  bool operator==(const CivilDate&) const = default;
};

// The UTC date of a time in milliseconds since 1970; times before 1970 give 1970-01-01.
CivilDate civil_date_from_unix_ms(int64_t ms);

// Milliseconds since 1970 from the system clock, 0 for a clock before 1970.
int64_t unix_now_ms();

// Whether the venue is open to users: false exactly for the nine closed ids, compared
// byte for byte ("okx", "dydx", "bybit", "kraken", "schwab", "gemini", "deribit",
// "coinbase", "bitstamp"). Allocates nothing.
bool venue_available(std::string_view venue);

// Order of venues in an assembled list: binance, hyperliquid, binanceus, the rest.
bool venue_rank_less(std::string_view a, std::string_view b);

// The long name of a coin code ("BTC" gives "Bitcoin"); none for unknown codes and
// codes shorter than 2 or longer than 5 characters.
std::optional<std::string_view> coin_display_name(std::string_view code);

// The built-in rows for the given day, every venue included (the gate is applied by
// assemble_catalog_rows).
std::vector<SymbolRow> builtin_symbol_rows(CivilDate today);

// The rows a published index is built from: the day's built-in rows, then a copy of
// the given rows, without the rows of closed venues, stably ordered by venue_rank_less.
std::vector<SymbolRow> assemble_catalog_rows(const std::vector<SymbolRow>& rows, CivilDate today);

}  // namespace qx::app
