#pragma once
// What the app and the tester read of an instance: its published status with
// its text, and copies of its outputs from a cursor on (the strategy control
// copies everything, the tester's run loop only what is new since its last copy).
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "strat/outputs.hpp"
#include "strat/plan.hpp"

namespace qx::strat {

enum class StrategyStateKind : uint8_t {
  Compiling = 0,
  LoadingHistory = 1,
  Running = 2,
  Signals = 3,
  Armed = 4,
  Degraded = 5,
  Paused = 6,
  Faulted = 7,
  Stopped = 8,
};

// Stored as 8 bytes: the kind, the payload (LoadingHistory's pct, Degraded's and
// Paused's code), two zero bytes and Faulted's line.
struct StrategyState {
  StrategyStateKind kind = StrategyStateKind::LoadingHistory;
  uint8_t payload = 0;
  uint8_t zero[2] = {};
  uint32_t line = 0;
  bool operator==(const StrategyState&) const = default;
};
static_assert(sizeof(StrategyState) == 8);
static_assert(offsetof(StrategyState, line) == 4);

// The published side of an instance beside its outputs.
struct InstanceView {
  InstanceOutputs* outputs = nullptr;  // the instance's own
  StrategyState status;
  std::string status_text;
  ShortName short_name;
  double price_scale = 1.0;  // 10^price_exp of the instrument
  int64_t now = INT64_MIN;
  std::shared_ptr<const std::vector<PlotPlan>> plot_descriptions;
  // Declared watches (debug builds of a script); without them no watch row is copied.
  std::shared_ptr<const std::vector<ShortName>> watch_declarations;
  std::vector<LevelPlan> levels;  // declared horizontal levels
  std::vector<ShadePlan> shades;  // declared fills between plots or levels
  uint32_t instance_id = 0, instrument_id = 0;
};

struct CopiedSeries {
  std::vector<PlotPoint> points;
  uint16_t plot = 0;
};

// Items with their texts moved into the copy's own buffer (offsets into `text`).
struct InstanceViewCopy {
  std::vector<CopiedSeries> series;
  std::vector<ColorPoint> background, candle_colors;
  std::vector<MarkEntry> marks;
  std::vector<ZoneEntry> zones;
  std::vector<LadderEntry> ladders;
  std::vector<AlertItem> alerts;  // raised in the last 10 s before the view's newest update
  std::vector<LevelPlan> levels;
  std::vector<ShadePlan> shades;
  std::vector<WatchRow> watch_rows;
  std::string text;
  StrategyState status;
  ShortName status_text;  // cut to 31 bytes
  ShortName short_name;
  std::shared_ptr<const std::vector<PlotPlan>> plot_descriptions;
  std::shared_ptr<const std::vector<ShortName>> watch_declarations;
  uint32_t instance_id = 0, instrument_id = 0;
};

// Refills `copy` with the items whose key is not less than `cursor`; plot values
// of the price pane are divided by the price scale; alerts are those of the
// last 10 s before the view's newest update, whatever the cursor. Texts outside the view's
// text or not UTF-8 copy as empty, longer ones are cut to 65,535 bytes.
void strat_copy_instance_view(const InstanceView& view, const OutputKey& cursor, InstanceViewCopy& copy);

// The newest 32 alert texts of the log ("ALERT: " lines without the prefix), oldest first.
std::vector<std::string> strat_recent_alert_texts(const InstanceOutputs& outputs);

// Stores a status and its text; raises the change counter only when either changed.
void instance_view_set_status(InstanceView& view, const StrategyState& state, std::string text);

// The status of a run state (codes 0..6 and 9 paused, 7 running or signals,
// 8 armed, 10 faulted, 11 stopped), with the fault text when there is one.
void strat_instance_refresh_status(InstanceView& view, uint8_t run_state, bool places_orders,
                                   const std::string* fault_text);

}  // namespace qx::strat
