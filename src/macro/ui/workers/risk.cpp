/*
 * Runs the risk calibration on a worker thread and brings its text back to a UI slot as titled
 * blocks or an error. risk_worker_start leaves a receiver in the slot, the job calibrates and cuts
 * the report on its own thread, and risk_worker_poll later moves the finished card into slot.part.
 * A receiver in the slot is what marks a run as outstanding.
 */
#include "macro/ui/workers/risk.hpp"

#include <chrono>

#include "macro/risk/report.hpp"
#include "macro/risk/run.hpp"

namespace qx::macro_ui {

RiskCalibration risk_calibration_default() {
  return [](const std::string& root) -> std::expected<std::string, std::string> {
    auto r = macro::risk_band_calibration(root);
    if (!r) return std::unexpected(r.error().text);
    return std::move(*r);
  };
}

std::vector<macro::CardSection> risk_report_blocks(std::string_view report) {
  std::vector<macro::CardSection> out;
  for (macro::ReportSection& s : macro::report_sections(report))
    out.push_back(macro::CardSection{std::move(s.heading), std::move(s.lines)});
  return out;
}

macro::TimedCard risk_worker_run(const RiskCalibration& calibrate, const std::string& lake_root) {
  const auto start = std::chrono::steady_clock::now();
  macro::TimedCard card;
  auto report = calibrate(lake_root);
  if (!report) {
    card.result = std::move(report.error());
  } else {
    card.result = risk_report_blocks(*report);
  }
  // The time covers the cutting into blocks as well as the calibration, and it is set for a failed
  // run too.
  card.elapsed_ms = std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - start).count();
  return card;
}

RiskJob risk_job_default() {
  return [](const std::string& root) { return risk_worker_run(risk_calibration_default(), root); };
}

void risk_worker_start(RiskSlot& slot, const ThreadSpawner& spawn, SharedRepaint repaint, const RiskJob& job,
                       const std::string& lake_root) {
  if (slot.rx) return;
  // The lambda holds its own copies of job and root, because the detached thread can outlive the
  // caller's references.
  auto rx = macro_worker_start<macro::TimedCard>(
      spawn, std::string(kRiskThread), [job, root = lake_root] { return job(root); }, std::move(repaint));
  if (!rx) {
    slot.part.error = rx.error();
    return;
  }
  slot.rx = std::move(*rx);
  slot.started = true;
  slot.part.error.reset();
}

void risk_worker_poll(RiskSlot& slot) {
  std::optional<macro::TimedCard> got;
  switch (macro_worker_poll(slot.rx, got)) {
    case PollOutcome::Ready: {
      // One counter serves all slots, so two slots never share a generation. Cards that carry an
      // error advance it too.
      static uint64_t reports = 0;  // UI thread only
      report_take(slot.part, std::move(*got));
      slot.generation = ++reports;
      break;
    }
    case PollOutcome::Disconnected:
      slot.part.error = std::string(kRiskGone);
      break;
    case PollOutcome::Waiting:
      break;
  }
}

}  // namespace qx::macro_ui
