#pragma once
// One export on its own thread, "qx-export": the export window starts it, reads its
// progress and polls for the outcome once a frame without waiting, and may cancel it.
#include <chrono>
#include <condition_variable>
#include <expected>
#include <memory>
#include <mutex>
#include <optional>
#include <thread>

#include "export/export.hpp"

namespace qx::exporter {

class ExportTask {
 public:
  using Outcome = std::expected<ExportSummary, ExportError>;
  // Starts export_run of the job; a thread that cannot be started is an Io outcome.
  static std::unique_ptr<ExportTask> start(ExportJob job);
  // Cancels a running export and joins its thread: no partial file stays behind.
  ~ExportTask();
  ExportTask(const ExportTask&) = delete;
  ExportTask& operator=(const ExportTask&) = delete;

  const ExportProgress& progress() const { return progress_; }
  void cancel() { progress_.cancel.store(1, std::memory_order_relaxed); }
  // The outcome once the export has ended (handed out once), else none.
  std::optional<Outcome> poll();
  // Waits up to `timeout` for the outcome; true when it is there.
  bool wait_for(std::chrono::milliseconds timeout);

 private:
  ExportTask() = default;
  ExportProgress progress_;
  std::mutex mu_;
  std::condition_variable done_cv_;
  std::optional<Outcome> outcome_;
  bool taken_ = false;
  std::thread thread_;
};

}  // namespace qx::exporter
