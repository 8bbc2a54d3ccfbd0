#pragma once
// Daily sector fund closes built from the lake's yahoo rows at an information cutoff, on
// one of two price bases, with the per-ticker notes of what was repaired: restatements
// that look like splits are applied to the older days, other corrected days are left out.
#include <cstdint>
#include <expected>
#include <map>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "macro/lake/records.hpp"

namespace qx::macro {

enum class PriceBasis : uint8_t { AvailableAsOf = 0, LatestVintage = 1 };

inline constexpr std::string_view kPriceBasisAsOfText =
    "AVAILABLE as-of: split-adjusted close (price return, dividends excluded), public at the close";
inline constexpr std::string_view kPriceBasisLatestText =
    "LATEST VINTAGE (revision-biased): adjusted close (total return)";
std::string_view price_basis_text(PriceBasis basis);
// The series field a basis reads: CLOSE or ADJCLOSE.
std::string_view price_basis_field(PriceBasis basis);

// ln 1.45: a restatement smaller than this is a correction, never a split.
inline constexpr double kSplitLogThreshold = 0.371563556432483;

struct TickerColumns {
  std::vector<int64_t> days;   // strictly ascending day numbers
  std::vector<double> close;   // finite and above zero
  std::vector<double> volume;  // NaN where the day has no volume row
};

struct SectorPrices {
  std::map<std::string, TickerColumns> series;
  std::vector<std::string> notes;
  int64_t cutoff = 0;
  uint64_t rows_in_source = 0;
  PriceBasis basis = PriceBasis::AvailableAsOf;
};

struct SectorPriceSeries {
  std::map<std::string, TickerColumns> series;
  std::vector<std::string> notes;
};

// The tickers whose absence is noted, in note order.
inline constexpr std::string_view kExpectedPriceTickers[] = {"XLB", "XLC",  "XLE", "XLF", "XLI", "XLK",
                                                             "XLP", "XLRE", "XLU", "XLV", "XLY", "SPY"};

// Builds the columns from the rows. On the as-of basis a row counts once both its first
// release and its vintage are public at the cutoff, so a later re-fetch (a restatement)
// never reaches back into older closes; the latest-vintage basis reads every first
// release at or before the cutoff.
SectorPriceSeries sector_prices_from_lake(std::span<const MacroObservation> rows, PriceBasis basis, int64_t cutoff);

// Loads the lake's yahoo source at `root` and assembles the prices with their notes;
// the lake's failure is "yahoo: {}".
std::expected<SectorPrices, std::string> sector_prices_load(const std::string& root, PriceBasis basis, int64_t cutoff);
// Assembles the prices of already loaded rows (the notes of missing tickers included).
SectorPrices sector_prices_assemble(std::span<const MacroObservation> rows, uint64_t rows_in_source, PriceBasis basis,
                                    int64_t cutoff);

// The close of the ticker's last day at or before `day`, when at most `max_gap` days
// before it; NaN otherwise.
double close_on_or_before(const SectorPrices& prices, std::string_view ticker, int64_t day, int64_t max_gap);

// The event ratio a split-like restatement snaps to (a / b, a and b in 1..20, a outer),
// or the ratio itself when none is within 0.3 %.
double split_snap_ratio(double r);
// Whether a restatement ratio is split-like.
bool split_like_ratio(double r);

}  // namespace qx::macro
