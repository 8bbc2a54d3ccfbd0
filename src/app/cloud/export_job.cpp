/*
 * Turns a filled-in export form into one background Parquet export and hands its outcome back to
 * the frame loop. begin_export checks the fields, then starts a thread that shares a mutex-guarded
 * result slot and a progress object with the worker. poll_export_result reads the slot and, once
 * it is filled, joins the thread and empties the worker. A worker destroyed before that gives its
 * thread to a process-wide list, which export_workers_finish joins.
 */
#include "app/cloud/export_job.hpp"

#include "app/cloud/detail/files.hpp"
#include "core/helpers.hpp"

#include <filesystem>
#include <mutex>
#include <system_error>
#include <variant>
#include <vector>

#include "core/utf8.hpp"
#include "export/export.hpp"
#include "platform/thread.hpp"

namespace qx::app {

// `m` guards both fields. The export thread stores the value and sets `done` under one lock, so a
// reader that sees `done` also sees the value: path and summary on success, the error text on
// failure.
struct ExportResultSlot {
  std::mutex m;
  bool done = false;
  std::optional<std::variant<std::pair<std::string, exporter::ExportSummary>, std::string>> value;
};

ExportWorker::ExportWorker() = default;
ExportWorker::ExportWorker(ExportWorker&&) noexcept = default;
ExportWorker& ExportWorker::operator=(ExportWorker&&) noexcept = default;
namespace {

// The threads of exports that outlived their App; their results go unread.
struct LeftExports {
  std::mutex m;
  std::vector<std::thread> threads;
  ~LeftExports() { (void)take_and_join(); }
  // Swaps the list out under the lock and joins after releasing it, so a worker destroyed
  // meanwhile can add its thread without waiting for an export to end.
  size_t take_and_join() {
    std::vector<std::thread> mine;
    {
      std::lock_guard lock(m);
      mine.swap(threads);
    }
    for (std::thread& t : mine) t.join();
    return mine.size();
  }
};

LeftExports& left_exports() {
  static LeftExports left;
  return left;
}

}  // namespace

// A moved-from or already joined worker has nothing to hand over. A running thread keeps the slot
// and progress alive through its own shared pointers.
ExportWorker::~ExportWorker() {
  if (!thread.joinable()) return;
  LeftExports& left = left_exports();
  std::lock_guard lock(left.m);
  left.threads.push_back(std::move(thread));
}

size_t export_workers_finish() {
  return left_exports().take_and_join();
}

size_t export_workers_left() {
  LeftExports& left = left_exports();
  std::lock_guard lock(left.m);
  return left.threads.size();
}

std::string export_output_path(const std::string& folder, const std::string& file_name) {
  // Joined without doubling the slash of a folder typed with one at its end.
  return (std::filesystem::path(folder) / file_name).string();
}

std::string begin_export(const ExportForm& form, std::optional<ExportWorker>& worker) {
  if (!form.recording) return "Pick a recording first.";
  const auto from = exporter::parse_export_time(form.from);
  if (!from.valid) return "The start date is not a date (use 2026-09-30).";
  const auto to = exporter::parse_export_time(form.to);
  if (!to.valid) return "The end date is not a date (use 2026-09-30).";
  const int64_t end = exporter::export_range_end(to);
  if (end <= from.ns) return "The end date must not be before the start date.";
  const auto dataset = exporter::ExportDataset(std::min<uint32_t>(form.dataset, 2));
  const std::string folder(core::trim_unicode_white(form.folder));
  if (folder.empty()) return "Choose a folder to save in.";
  exporter::ExportJob job;
  job.root = form.recordings_root;
  job.symbol = form.recording->symbol;
  job.output = export_output_path(
      folder, exporter::export_file_name(form.recording->venue, form.recording->symbol, dataset, from.ns, end));
  job.from_ns = from.ns;
  job.to_ns = end;
  job.depth = form.depth;
  // Widened before multiplying: 3600 s is 3,600,000,000,000 ns, far beyond 32 bits.
  job.snapshot_every_ns = int64_t(form.interval_s) * 1'000'000'000;
  job.venue = form.recording->venue;
  job.dataset = dataset;
  ExportWorker w;
  w.result = std::make_shared<ExportResultSlot>();
  w.progress = std::make_shared<exporter::ExportProgress>();
  try {
    w.thread = std::thread([slot = w.result, progress = w.progress, job = std::move(job)] {
      platform::set_current_thread_name("qx-export");
      auto r = exporter::export_run(job, *progress);
      std::lock_guard lock(slot->m);
      if (r)
        slot->value = std::pair{job.output, *r};
      else
        slot->value = exporter::export_error_text(r.error());
      slot->done = true;
    });
  } catch (const std::system_error& e) {
    return "Could not start the export: " + e.code().message();
  }
  // Set only once the thread runs, so a refusal leaves `worker` as it was. It must not hold a
  // joinable thread on entry: move-assigning over one calls std::terminate.
  worker = std::move(w);
  return "Exporting...";
}

std::optional<ExportPoll> poll_export_result(std::optional<ExportWorker>& worker) {
  if (!worker) return std::nullopt;
  {
    // The lock ends with this block, before worker.reset() can destroy the slot and its mutex.
    std::lock_guard lock(worker->result->m);
    if (!worker->result->done) return std::nullopt;
  }
  // Setting `done` is the thread's last step, so this join is short, and after it the slot needs
  // no lock.
  if (worker->thread.joinable()) worker->thread.join();
  auto value = std::move(worker->result->value);
  worker.reset();
  if (!value) return ExportPoll{"The export stopped unexpectedly.", false};
  if (auto* err = std::get_if<std::string>(&*value)) return ExportPoll{*err, false};
  const auto& [path, summary] = std::get<0>(*value);
  // Whole KB, rounded down: 1536 bytes shows as 1 KB.
  return ExportPoll{"Exported " + core::count_text(summary.rows, "row") + " to " + path + " (" +
                        std::to_string(summary.file_size / 1024) + " KB). Personal use only.",
                    true};
}

}  // namespace qx::app
