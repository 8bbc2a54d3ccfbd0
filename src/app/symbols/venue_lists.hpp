#pragma once
// The instrument lists the venues publish without an account, turned into symbol
// rows: Hyperliquid's perpetuals, Binance's USDT and USDC pairs, Binance.US's pairs.
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "app/symbols/symbol_index.hpp"

namespace qx::app {

// Labels of the venue lists, shown when a list could not be refreshed.
inline constexpr std::string_view kLabelHyperliquid = "Hyperliquid perpetuals";
inline constexpr std::string_view kLabelBinance = "Binance pairs (public data)";
inline constexpr std::string_view kLabelBinanceUs = "Binance.US pairs";

// Weight each list request counts against the venue's request budget, and its time-out.
inline constexpr uint64_t kVenueListWeight = 20;
inline constexpr uint64_t kVenueListTimeoutSecs = 40;

// Where the three lists are asked for: the venues' public REST bases, no path, and how
// long one venue may take to answer before it counts as failed.
struct VenueListBases {
  std::string hyperliquid = "https://api.hyperliquid.xyz";
  std::string binance = "https://data-api.binance.vision";
  std::string binanceus = "https://api.binance.us";
  uint64_t timeout_secs = kVenueListTimeoutSecs;
};

// The body of a rate-limited GET with the venue key, or none for a network error, a
// refused budget or a status outside 200-299. Invalid UTF-8 is replaced by U+FFFD.
std::optional<std::string> fetch_venue_text(std::string_view key, std::string_view url,
                                            uint64_t timeout_secs = kVenueListTimeoutSecs);

// The pairs of an exchangeInfo answer that trade ("TRADING"), optionally only those
// quoted in one of `quotes`. Never fails: an unreadable answer gives no row.
std::vector<SymbolRow> parse_exchange_info(std::string_view text, std::string_view venue,
                                           const std::vector<std::string_view>* quotes);

// One row per market of a Hyperliquid "meta" answer; none when it does not read.
std::vector<SymbolRow> hyperliquid_rows_from_meta(std::string_view text);

// The long name of a Hyperliquid coin ("ETH" gives "Ethereum Ether"); none when unknown.
std::optional<std::string_view> hyperliquid_coin_name(std::string_view coin);

// Adds a venue's outcome to a refresh: its rows when it has any, else its label.
void record_venue_result(std::vector<SymbolRow>& fresh, std::vector<std::string_view>& failed, std::string_view label,
                         std::optional<std::vector<SymbolRow>> outcome);

// What a refresh gathered from the three venues, in fetch order.
struct VenueListsResult {
  std::vector<SymbolRow> fresh_rows;
  std::vector<std::string_view> failed_labels;
};

// Asks Hyperliquid, Binance and Binance.US in this order, one after the other.
VenueListsResult fetch_venue_lists(const VenueListBases& bases);

}  // namespace qx::app
