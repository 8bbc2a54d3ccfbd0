#pragma once
// The daily factor panel every exposure and risk computation reads: one list of days
// (those with a benchmark close), per-ticker closes and log returns, per-factor levels
// and changes in each factor's own unit, NaN wherever a series has no value.
#include <array>
#include <cstdint>
#include <expected>
#include <map>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

#include "macro/exposure/error.hpp"
#include "macro/lake/records.hpp"

namespace qx::macro {

// One byte naming a macro factor; the ids are stable and shared by every risk text.
enum class FactorId : uint8_t {
  VixChg = 0,
  Us10yChgBp = 1,
  UsdBroadPct = 2,
  BrentPct = 3,
  Curve2s10sChgBp = 4,
  HyOasChgBp = 5,
};
inline constexpr size_t kFactorCount = 6;

// How a factor's level turns into its daily change.
enum class FactorChangeRule : uint8_t {
  Points = 0,       // level difference (index points)
  BasisPoints = 1,  // percent levels: difference x 0.01 then / 0.0001
  LogPercent = 2,   // 100 ln(level / previous level), both above 0
};

struct FactorSeries {
  FactorId id;
  std::string_view key;         // e.g. "vix_chg"
  std::string_view label;       // e.g. "VIX (index points)"
  std::string_view source;      // lake source folder
  std::string_view series_key;  // lake series key
  FactorChangeRule rule;
};

inline constexpr std::array<FactorSeries, kFactorCount> FACTOR_SERIES{{
    {FactorId::VixChg, "vix_chg", "VIX (index points)", "cboe", "VIX_CLOSE|lin|D", FactorChangeRule::Points},
    {FactorId::Us10yChgBp, "us10y_chg_bp", "US 10y yield (bp)", "fred", "DGS10|lin|D", FactorChangeRule::BasisPoints},
    {FactorId::UsdBroadPct, "usd_broad_pct", "USD broad index, FRED DTWEXBGS (log-%)", "fred", "DTWEXBGS|lin|D",
     FactorChangeRule::LogPercent},
    {FactorId::BrentPct, "brent_pct", "Brent spot (log-%)", "fred", "DCOILBRENTEU|lin|D", FactorChangeRule::LogPercent},
    {FactorId::Curve2s10sChgBp, "curve_2s10s_chg_bp", "2s10s slope (bp)", "fred", "T10Y2Y|lin|D",
     FactorChangeRule::BasisPoints},
    {FactorId::HyOasChgBp, "hy_oas_chg_bp", "US HY OAS (bp)", "fred", "BAMLH0A0HYM2|lin|D",
     FactorChangeRule::BasisPoints},
}};

inline const FactorSeries& factor_series(FactorId id) {
  return FACTOR_SERIES[static_cast<size_t>(id)];
}
inline std::string_view factor_key(FactorId id) {
  return factor_series(id).key;
}
inline std::string_view factor_label(FactorId id) {
  return factor_series(id).label;
}

struct SectorFund {
  std::string_view ticker;
  std::string_view name;
};
// Every per-sector loop, list and text follows this order.
inline constexpr std::array<SectorFund, 11> SECTORS{{
    {"XLB", "Materials"},
    {"XLC", "Communication Services"},
    {"XLE", "Energy"},
    {"XLF", "Financials"},
    {"XLI", "Industrials"},
    {"XLK", "Technology"},
    {"XLP", "Consumer Staples"},
    {"XLRE", "Real Estate"},
    {"XLU", "Utilities"},
    {"XLV", "Health Care"},
    {"XLY", "Consumer Discretionary"},
}};
inline constexpr std::string_view kBenchmarkTicker = "SPY";

// A caller that wants everything recorded passes this cutoff.
inline constexpr int64_t kCutoffEverythingNs = 4'000'000'000'000'000'000;

struct PanelColumn {
  std::vector<double> values;      // per row; NaN where the series has no value that day
  std::vector<int64_t> batch_ids;  // per row; 0 where there is no value
  bool latest_vintage = false;     // some placed value came from a latest-vintage row
};

struct PanelGap {
  std::string series;
  std::string reason;
};

struct FactorPanel {
  std::vector<int64_t> days;  // day numbers, strictly ascending; a row is an index here
  std::vector<PanelGap> gaps;
  int64_t cutoff_ns = 0;
  std::map<std::string, PanelColumn> closes;
  std::map<FactorId, PanelColumn> levels;
  std::map<std::string, std::vector<double>> returns;
  std::map<FactorId, std::vector<double>> changes;
  bool latest_vintage = false;
};

// Where the panel's rows come from: one source folder loaded at a cutoff with an
// availability mode (1 available as-of, 2 latest vintage), or the lake's message.
// Tests hand rows in through their own implementation.
class PanelRowSource {
 public:
  virtual ~PanelRowSource() = default;
  virtual std::expected<std::vector<MacroObservation>, std::string> load(std::string_view source, int64_t cutoff_ns,
                                                                         uint8_t mode) const = 0;
};

// Rows read from the lake at `root` through the lake's point-in-time load.
class LakePanelSource final : public PanelRowSource {
 public:
  explicit LakePanelSource(MacroLake lake) : lake_(std::move(lake)) {}
  std::expected<std::vector<MacroObservation>, std::string> load(std::string_view source, int64_t cutoff_ns,
                                                                 uint8_t mode) const override;

 private:
  MacroLake lake_;
};

// The price key of a ticker in a mode, e.g. SPY|lin|D|CLOSE|split|USD.
std::string panel_price_key(std::string_view ticker, bool latest_vintage);

inline constexpr std::string_view kGapNoRows = "no rows at this cutoff";
inline constexpr std::string_view kGapLatestVintage =
    "latest-vintage evidence: excluded from the available information set";

// Builds the panel at the cutoff; SPY's missing close series or a lake failure is an error.
std::expected<FactorPanel, ExposureError> exposure_factor_panel(const PanelRowSource& rows, bool latest_vintage,
                                                                int64_t cutoff_ns);
std::expected<FactorPanel, ExposureError> exposure_factor_panel(const MacroLake& lake, bool latest_vintage,
                                                                int64_t cutoff_ns);

// One point of a series before it is placed on the panel's days.
struct FactorPanelPoint {
  int64_t day = 0;
  double value = 0;
  int64_t batch_id = 0;
  bool latest_vintage = false;
};
// Points by series key, each sorted by day (stable: one day's points keep the rows' order);
// only wanted keys and finite values are kept.
std::map<std::string, std::vector<FactorPanelPoint>> group_by_series(std::span<const MacroObservation> rows,
                                                                     std::span<const std::string> wanted);
// Places one series on the days; points on other days are dropped, the last of a day wins.
PanelColumn align_to_days(std::span<const FactorPanelPoint> points,
                          const std::unordered_map<int64_t, size_t>& row_of_day, size_t days);

// "YYYY-MM-DD" of the panel day at `row` (row < days.size()).
std::string panel_day_text(std::span<const int64_t> days, size_t row);
// The level (close) at `row` or the nearest earlier finite one; nothing when none.
std::optional<double> factor_level_asof(const std::map<FactorId, PanelColumn>& levels, FactorId id, size_t row);
std::optional<double> close_asof(const std::map<std::string, PanelColumn>& closes, std::string_view ticker, size_t row);

}  // namespace qx::macro
