#pragma once
// The two special regressions beside the plain betas: the VIX convexity and level test,
// and the lead-lag (Dimson) betas for factors struck before the funds' close; and the
// recorded days on which a factor moved about as much as a shock.
#include <cstdint>
#include <expected>
#include <span>
#include <string>
#include <utility>
#include <vector>

#include "macro/exposure/error.hpp"
#include "macro/exposure/panel.hpp"

namespace qx::macro {

struct SlopeFit {
  double beta = 0;
  double t = 0;
  uint64_t n = 0;
};

struct ConvexityFit {
  std::string ticker;
  uint64_t n = 0;
  double level_mean = 0;
  double b = 0, t_b = 0;
  double c = 0, t_c = 0;
  double d = 0, t_d = 0;
  SlopeFit up, down;
};

struct DimsonFit {
  std::string ticker;
  std::vector<FactorId> factors;
  std::vector<double> beta_same_day;
  std::vector<double> beta_summed;
  std::vector<double> se_summed;
  uint64_t n = 0;
};

inline constexpr size_t kDimsonRows = 500;

// Factors recorded before the funds' close, whose same-day news lands in the next row.
inline bool is_lead_factor(FactorId f) {
  return f == FactorId::UsdBroadPct || f == FactorId::BrentPct;
}

enum class SlopeSide : uint8_t { Up = 0, Down = 1 };

std::expected<ConvexityFit, ExposureError> convexity_fit(const FactorPanel& panel, std::string_view ticker, size_t end);
std::expected<SlopeFit, ExposureError> signed_slope_fit(std::span<const double> x, std::span<const double> y,
                                                        SlopeSide side);
// The next row's change of a lead factor is read only up to `end`: a fit at a cutoff
// row never looks past it.
std::expected<DimsonFit, ExposureError> dimson_fit(const FactorPanel& panel, std::string_view ticker,
                                                   std::span<const FactorId> factors, size_t end);

struct AnalogueDay {
  std::string date;
  std::vector<std::pair<std::string, double>> sector_moves;  // simple return in percent, SECTORS order
  double factor_change = 0;
  double mean_move = 0;  // NaN when no sector moved that day
};

struct AnalogueSet {
  std::vector<AnalogueDay> days;  // at most 5, in date order
  double shock = 0;
  uint64_t candidates = 0;
  FactorId factor = FactorId::VixChg;
};

AnalogueSet analogue_days(const FactorPanel& panel, FactorId factor, double shock, size_t end);

}  // namespace qx::macro
