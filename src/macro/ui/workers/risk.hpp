#pragma once
// The risk worker of the Risk page, on "qx-macro-risk": the walk-forward calibration of
// the one-day risk band and the rest of the numeric risk report, read from the lake off
// the UI thread and handed over as titled blocks. One run per thread, one message.
#include <expected>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "macro/backtest/replay.hpp"
#include "macro/ui/workers/analysis.hpp"
#include "macro/ui/workers/worker.hpp"

namespace qx::macro_ui {

inline constexpr std::string_view kRiskThread = "qx-macro-risk";
inline constexpr std::string_view kRiskGone = "Risk worker disconnected";

// The report text of the calibration, or its error text.
using RiskCalibration = std::function<std::expected<std::string, std::string>(const std::string& lake_root)>;
// The exposure and risk code's calibration over the lake at `lake_root`.
RiskCalibration risk_calibration_default();

// The report cut into blocks: lines end at "\n" (a "\r" before it goes with it); a line
// that is empty or only Unicode white space closes a block; a block's first line, less
// its leading '-', '=' and spaces, is its title, its other lines stay as they are.
std::vector<macro::CardSection> risk_report_blocks(std::string_view report);

// The whole run on the caller's thread: the blocks and the run's time, or the error.
macro::TimedCard risk_worker_run(const RiskCalibration& calibrate, const std::string& lake_root);

// The Risk page's slot: the outstanding run's receiver, the last report and error.
struct RiskSlot {
  bool started = false;
  std::optional<WorkerReceiver<macro::TimedCard>> rx;
  ReportPart part;
  uint64_t generation = 0;  // a new number with every report taken in
};
using RiskJob = std::function<macro::TimedCard(const std::string& lake_root)>;
RiskJob risk_job_default();

// Starts a run unless one is outstanding: on success the slot keeps the receiver, is
// marked started and loses its error text (its report stays until the new one comes);
// a refused start is the slot's error and leaves it not started.
void risk_worker_start(RiskSlot& slot, const ThreadSpawner& spawn, SharedRepaint repaint, const RiskJob& job,
                       const std::string& lake_root);
// Takes in the one message without waiting: a report replaces the report, an error text
// the error; a worker gone without a message leaves kRiskGone. The receiver is then
// dropped; with nothing yet and the worker running nothing changes.
void risk_worker_poll(RiskSlot& slot);

}  // namespace qx::macro_ui
