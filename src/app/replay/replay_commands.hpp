#pragma once
// The "replay." command family: splitting an id into action and argument, the
// argument rules of each action and the parts of "replay.play". The App carries
// the actions out; whatever does not fit a row is left to the rest of the dispatcher.
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "app/replay/state.hpp"
#include "core/json.hpp"

namespace qx::app {

enum class ReplayAction : uint8_t { open, play, exit, bars, go_to, chart, import_file, sample, import_go };

// An id of the family whose argument fits its row: the action and the argument.
struct ReplayCommand {
  ReplayAction action = ReplayAction::open;
  std::string arg;
};
std::optional<ReplayCommand> replay_command_parse(std::string_view id);

// "venue:symbol[:day[:speed[:hour[:minute]]]]".
struct ReplayPlay {
  std::string venue;
  std::string symbol;
  std::optional<uint32_t> day;  // none when absent or unusable
  bool paced = true;
  double speed = 1.0;
  std::string start_text;  // "H:M" when the hour is given, else empty
};
ReplayPlay replay_play_parse(std::string_view arg);
// The entry "replay.play" starts: venue name exact, symbol ignoring ASCII case; and the day
// index (0 all days, n the n-th recorded day).
struct ReplayPlayTarget {
  uint64_t entry = 0;
  uint64_t day = 0;
};
std::optional<ReplayPlayTarget> replay_play_find(const std::vector<ReplayEntry>& entries, const ReplayPlay& play);
// "Nothing to replay for {venue} {symbol} yet."
std::string replay_nothing_text(const ReplayPlay& play);

// "HH:MM" as ns after midnight; none when it is not a time of day.
std::optional<int64_t> replay_time_of_day(std::string_view arg);
// Where "replay.goto" seeks: the day of `now` plus the time of day, inside [first, last].
int64_t replay_goto_target(int64_t now, int64_t first, int64_t last, int64_t time_of_day);
// "key=value" as the one-member patch of "replay.chart"; none without "=".
std::optional<core::JsonValue> replay_chart_patch(std::string_view arg);
// "replay.sample": 0 to 5, else none.
std::optional<uint8_t> replay_sample_kind(std::string_view arg);

}  // namespace qx::app
