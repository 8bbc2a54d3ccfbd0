#pragma once
// How a daily series behaved on event days: direction (mean, t, hit rate) and size
// against ordinary days of the same span (Welch z on absolute values, normal p), then
// Holm's step-down adjustment over a whole family of such tests.
#include <cstdint>
#include <optional>
#include <set>
#include <span>
#include <string>
#include <utility>
#include <vector>

namespace qx::macro {

enum class ReactionTBand : uint8_t { FewEvents = 0, Below2 = 1, From2 = 2, From3 = 3 };
enum class ReactionVerdict : uint8_t { NotTested = 0, NotSignificant = 1, MovesMore = 2, MovesLess = 3 };

struct ReactionStats {
  std::string label;
  uint64_t events = 0;
  uint64_t missing_days = 0;
  double mean = 0;
  double std_error = 0;
  double t_stat = 0;
  double hit_rate = 0;
  double mean_abs = 0;
  double baseline_mean_abs = 0;
  int64_t first_day = 0;
  int64_t last_day = 0;
  double welch_z = 0;
  double p_value = 0;
  double p_adjusted = 0;
  uint64_t baseline_days = 0;
  ReactionTBand t_band = ReactionTBand::FewEvents;
  ReactionVerdict verdict = ReactionVerdict::NotTested;
};

// Events counted for a band and a test.
inline constexpr uint64_t kMinReactionEvents = 30;
// Family-wise level of the Holm adjustment.
inline constexpr double kReactionAlpha = 0.01;

// None when the series and the event days do not meet.
std::optional<ReactionStats> event_reaction_stats(std::string label, std::span<const std::pair<int64_t, double>> series,
                                                  std::span<const int64_t> event_days,
                                                  const std::set<int64_t>* excluded_days);
// Sets p_adjusted and verdict of every record.
void reaction_holm_adjust(std::span<ReactionStats* const> family);

}  // namespace qx::macro
