#pragma once
// The arithmetic of starting a replay: the start time typed by the user, the
// chosen days, the label, the DOM ladder's ticks per row and the speed.
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "app/replay/state.hpp"
#include "core/instrument.hpp"

namespace qx::app {

// "HH:MM" (spaces, a leading sign allowed) as ns after UTC midnight; none when invalid.
std::optional<int64_t> parse_utc_hhmm(std::string_view text);

// Rows of the replay DOM ladder: a round number of ticks near 0.003 % of the price.
uint32_t replay_ticks_per_row(double reference_price, double tick_size);

// What a replay build is asked for.
struct ReplayStartRequest {
  core::Symbol symbol;
  core::VenueCode venue = core::VenueCode::Imported;
  std::string label;
  std::vector<std::string> notes;
  int64_t start_ns = 0;
  int64_t end_ns = 0;
  uint32_t ticks_per_row = 1;
  ReplaySpeedKind speed_kind = ReplaySpeedKind::Timed;
  double speed_factor = 1.0;
};

enum class ReplayStartKind : uint8_t { Nothing, Toast, Start };

struct ReplayStartOutcome {
  ReplayStartKind kind = ReplayStartKind::Nothing;
  std::string toast;
  ReplayStartRequest request;
};

// Works out a start: nothing for an invalid entry or day, a toast for a start that
// cannot be made, else the request for the build.
ReplayStartOutcome replay_start_plan(const std::vector<ReplayEntry>& entries, uint64_t entry_index, uint64_t day_index,
                                     std::string_view start_text, uint64_t speed_index);

}  // namespace qx::app
