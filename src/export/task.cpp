/*
 * Runs export_run on a worker thread and hands its outcome back through a slot guarded by mu_,
 * which poll empties and wait_for watches.
 */
#include "export/task.hpp"

#include <system_error>

#include "platform/thread.hpp"

namespace qx::exporter {

std::unique_ptr<ExportTask> ExportTask::start(ExportJob job) {
  std::unique_ptr<ExportTask> t(new ExportTask());
  ExportTask* self = t.get();
  try {
    t->thread_ = std::thread([self, job = std::move(job)] {
      platform::set_current_thread_name("qx-export");
      Outcome r = export_run(job, self->progress_);
      std::lock_guard lock(self->mu_);
      self->outcome_ = std::move(r);
      self->done_cv_.notify_all();
    });
  } catch (const std::system_error& e) {
    t->outcome_ = std::unexpected(ExportError::from_io(IoError{IoErrorKind::Os, e.code().value(), {}}));
  }
  return t;
}

ExportTask::~ExportTask() {
  cancel();
  // The worker uses this object's members, so it must end before they are destroyed.
  if (thread_.joinable()) thread_.join();
}

std::optional<ExportTask::Outcome> ExportTask::poll() {
  std::lock_guard lock(mu_);
  if (!outcome_ || taken_) return std::nullopt;
  // Moving out of the optional leaves it engaged: taken_ prevents a second hand-out, and wait_for
  // still returns true afterwards.
  taken_ = true;
  return std::move(outcome_);
}

bool ExportTask::wait_for(std::chrono::milliseconds timeout) {
  std::unique_lock lock(mu_);
  return done_cv_.wait_for(lock, timeout, [this] { return outcome_.has_value(); });
}

}  // namespace qx::exporter
