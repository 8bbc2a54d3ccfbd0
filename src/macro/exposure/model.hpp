/*
 * Declares the fit record, the set that groups such records, and the functions that build both. A
 * set covers either a trailing window or one VIX regime, and its sector fits are shrunk when SPY
 * and at least five sectors could be fitted. A basket fit is a single unshrunk record. Row numbers
 * index the panel's days, and end is the last row a fit may use.
 */
#pragma once
// Sector factor models: each fund's daily log return on the same day's factor changes
// over a trailing window, betas shrunk toward SPY's by an empirical-Bayes weight, the
// residuals' band model, the basket fit and fits restricted to one VIX regime.
#include <cstdint>
#include <expected>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "macro/exposure/band.hpp"
#include "macro/exposure/error.hpp"
#include "macro/exposure/panel.hpp"

namespace qx::macro {

// sector_fit sets LatestVintage as soon as one series it used is latest vintage, and AsKnown
// otherwise; it does not set FirstPrint.
enum class VintageBasis : uint8_t { FirstPrint = 0, AsKnown = 1, LatestVintage = 2 };
std::string_view vintage_basis_text(VintageBasis v);

// These texts double as keys: vix_regime_rows compares its argument with them as strings, so any
// other wording selects no rows.
inline constexpr std::string_view kRegimeCalm = "calm (VIX<20)";
inline constexpr std::string_view kRegimeStressed = "stressed (20<=VIX<30)";
inline constexpr std::string_view kRegimeCrisis = "crisis (VIX>=30)";
// The regime label of the previous day's VIX level.
std::string_view vix_regime_of_level(double level);

// For k factors, the beta and error vectors have k entries in the order of factors, covariances
// are k x k row-major, and residuals[i] belongs to panel row rows[i].
struct SectorFit {
  std::string ticker;
  std::vector<FactorId> factors;
  std::vector<double> betas_raw, se_hac, t_hac;
  std::vector<double> prior_betas, shrink_weights;  // empty when not shrunk
  // Copies of the raw values until shrink_to_spy overwrites them.
  std::vector<double> betas, cov;
  std::vector<int64_t> batch_ids;
  std::vector<size_t> rows;
  std::vector<double> residuals;
  std::vector<double> cov_raw;
  BandModel band;
  std::optional<std::string> regime;
  uint64_t window = 0;
  uint64_t n = 0;
  int64_t first_day = 0, last_day = 0;
  double r2 = 0, resid_sd = 0, alpha = 0;
  uint64_t nw_lag = 0;
  int64_t panel_cutoff = 0;
  double resid_var_ratio = 1;
  bool latest_vintage = false;
  VintageBasis vintage = VintageBasis::AsKnown;
};

// fits holds only the sectors that succeeded, so find one by ticker, not by position. A set from
// regime_models_fit leaves errors empty and always has spy.
struct SectorModelSet {
  std::vector<FactorId> factors;
  std::vector<SectorFit> fits;
  std::vector<std::pair<std::string, std::string>> errors;
  std::vector<FitRange> ranges;
  std::optional<SectorFit> spy;
  uint64_t window = 0;
  size_t end = 0;
};

struct RiskConfig {
  std::optional<uint64_t> nw_lag;
  std::vector<uint64_t> windows{250, 500, 1000};
  double band_multiple = 2.0;
  uint64_t band_count = 20;
  // regime_fit_one takes only this value from the config and fits with lag 0 whatever nw_lag
  // holds.
  uint64_t min_regime_rows = 100;
};

inline constexpr std::string_view kBasketName = "BASKET";

std::expected<SectorFit, ExposureError> sector_fit(const FactorPanel& panel, std::string_view name,
                                                   std::string_view provenance, std::span<const double> y,
                                                   std::span<const FactorId> factors, std::span<const size_t> rows,
                                                   uint64_t window, std::optional<uint64_t> nw_lag,
                                                   std::optional<std::string> regime);
std::expected<SectorFit, ExposureError> sector_fit_rows(const FactorPanel& panel, std::string_view ticker,
                                                        std::span<const FactorId> factors, std::span<const size_t> rows,
                                                        uint64_t window, std::optional<uint64_t> nw_lag,
                                                        std::optional<std::string> regime);
std::expected<SectorFit, ExposureError> sector_fit_window(const FactorPanel& panel, std::string_view ticker,
                                                          std::span<const FactorId> factors, size_t end,
                                                          uint64_t window, std::optional<uint64_t> nw_lag);
SectorModelSet sector_models_fit(const FactorPanel& panel, std::span<const FactorId> factors, size_t end,
                                 uint64_t window, std::optional<uint64_t> nw_lag);
void shrink_to_spy(const FactorPanel& panel, std::vector<SectorFit>& fits, const SectorFit& spy);
std::vector<FitRange> model_set_ranges(const FactorPanel& panel, std::span<const FactorId> factors,
                                       const SectorFit* reference);

// Rows to fit in place of the trailing window, for example the output of vix_regime_rows. Given
// one, basket_fit ignores its window argument, but still drops rows past end and needs 20 left on
// which the weighted members have finite returns.
struct RowOverride {
  std::vector<size_t> rows;
  std::optional<std::string> regime;
};
std::expected<SectorFit, ExposureError> basket_fit(const FactorPanel& panel,
                                                   std::span<const std::pair<std::string, double>> members,
                                                   std::span<const FactorId> factors, size_t end, uint64_t window,
                                                   std::optional<uint64_t> nw_lag, const RowOverride* override_rows);

std::vector<size_t> vix_regime_rows(const FactorPanel& panel, std::string_view ticker,
                                    std::span<const FactorId> factors, size_t end, std::string_view regime);
std::optional<SectorFit> regime_fit_one(const FactorPanel& panel, std::span<const FactorId> factors, size_t end,
                                        std::string_view regime, const RiskConfig& config, std::string_view ticker);
std::optional<SectorModelSet> regime_models_fit(const FactorPanel& panel, std::span<const FactorId> factors, size_t end,
                                                std::string_view regime, const RiskConfig& config);

// Long-run over plain variance of residuals (Bartlett, automatic lag), clamped to [1, 3];
// 1 below 20 residuals or for constant ones.
double residual_variance_ratio(std::span<const double> e);

// "YYYY-MM-DD" (one leading "+" allowed on each piece) to a day number, or nothing.
std::optional<int64_t> parse_iso_day(std::string_view text);

}  // namespace qx::macro
