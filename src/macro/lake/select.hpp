#pragma once
// Point-in-time selection: the one row per series and period known at a cutoff under
// an availability mode, with a problem for every series whose rows are malformed or
// contradict each other; and the constructor and check of one row.
#include <cstdint>
#include <expected>
#include <span>
#include <vector>

#include "macro/lake/records.hpp"

namespace qx::macro {

enum class AvailabilityMode : uint8_t { RecordedAsOf = 0, AvailableAsOf = 1, LatestVintage = 2 };
// "recorded as-of", "available as-of (public releases and closes)", "LATEST VINTAGE
// (revision-biased)"; other codes act as 0.
const char* availability_mode_text(uint8_t mode);

struct AsOfSelection {
  std::vector<size_t> positions;
  std::vector<SeriesProblem> problems;
};

MacroObservation observation_new(std::string_view series_key, int64_t period_start, int64_t period_end,
                                 int64_t published_at, int64_t ingested_at, int64_t vintage_at, double value,
                                 SharedOrigin origin, uint8_t publication);
// The first issue of the row, in check order, or none.
std::optional<ObservationIssue> observation_check(const MacroObservation& row);
// Whether a valid row counts at the cutoff under the mode.
bool observation_counts(const MacroObservation& row, int64_t cutoff, uint8_t mode);

AsOfSelection macro_select_as_of(std::span<const MacroObservation> rows, int64_t cutoff, uint8_t mode);
// The selected rows, or the issue of the first invalid input row (ConflictingRevision
// when every row passes) when any problem was found.
std::expected<std::vector<MacroObservation>, ObservationIssue> macro_select_as_of_checked(
    std::span<const MacroObservation> rows, int64_t cutoff, uint8_t mode);

}  // namespace qx::macro
