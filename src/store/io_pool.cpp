/*
 * Runs queued file writes on detached worker threads and reports the end of a batch to its owner.
 * io_batch_start queues a first group, and the job that brings the batch's pending count to zero
 * either queues the follow-up group or marks the batch done. io_batch_wait sleeps on the batch's
 * wake counter until then and collects the error. A start needs a wait before the slot is used
 * again, since both groups share one counter.
 */
#include "store/io_pool.hpp"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <thread>

#include "platform/futex.hpp"
#include "platform/thread.hpp"

namespace qx::store {

namespace {
std::atomic<IoWriteFault> g_write_fault{nullptr};
}

void io_pool_set_write_fault(IoWriteFault fault) {
  g_write_fault.store(fault);
}

// 6 processors give 3 threads, 4 give 2, and 64 are capped at 4.
unsigned io_pool_thread_count(unsigned processors) {
  unsigned n = processors / 2;
  if (n < 3) n = 2;
  return n > 4 ? 4 : n;
}

IoPool::IoPool(unsigned threads) {
  for (unsigned i = 0; i < threads; ++i) {
    try {
      std::thread t([this, i] {
        char name[32];
        std::snprintf(name, sizeof name, "qx-store-io-%u", i);
        platform::set_current_thread_name(name);
        io_worker_run();
      });
      // The detached thread keeps using this object, so a pool with threads must never be
      // destroyed; io_pool_get never deletes its pool.
      t.detach();
      ++threads_;
    } catch (...) {
      // A thread that cannot be started only makes the pool smaller.
    }
  }
  inline_ = threads_ == 0;
}

void IoPool::io_worker_run() {
  for (;;) {
    std::unique_lock lk(queue_mu_);
    while (queue_.empty()) {
      // The counter is read while the lock still shows an empty queue. A submit after the unlock
      // changes it, so the wait returns at once instead of missing the wake-up.
      uint32_t seen = wake_.load(std::memory_order_acquire);
      lk.unlock();
      platform::futex_wait(&wake_, seen, UINT64_MAX);
      lk.lock();
    }
    IoJob job = std::move(queue_.front());
    queue_.pop_front();
    lk.unlock();
    io_job_run(*this, std::move(job));
  }
}

void IoPool::submit(std::vector<IoJob>& jobs) {
  if (jobs.empty()) return;
  if (inline_) {
    std::vector<IoJob> list = std::move(jobs);
    jobs.clear();
    for (auto& j : list) io_job_run(*this, std::move(j));
    return;
  }
  size_t n = jobs.size();
  {
    std::lock_guard lk(queue_mu_);
    for (auto& j : jobs) queue_.push_back(std::move(j));
  }
  jobs.clear();
  wake_.fetch_add(1, std::memory_order_release);
  if (n == 1)
    platform::futex_wake_one(&wake_);
  else
    platform::futex_wake_all(&wake_);
}

IoPool& io_pool_get() {
  static IoPool* pool = new IoPool(io_pool_thread_count(unsigned(std::max(1L, sysconf(_SC_NPROCESSORS_ONLN)))));
  return *pool;
}

void io_pool_submit(IoPool& pool, std::vector<IoJob>& jobs) {
  pool.submit(jobs);
}

void io_job_run(IoPool& pool, IoJob job) {
  int err = 0;
  if (IoWriteFault fault = g_write_fault.load()) err = fault(job.file->fd(), job.length);
  if (err == 0) err = store_write_all(job.file->fd(), job.data, job.length);
  // A failure here changes nothing: the owner's sync still flushes every byte.
  if (err == 0 && job.start_writeback) (void)::sync_file_range(job.file->fd(), 0, 0, SYNC_FILE_RANGE_WRITE);
  job.file.reset();
  std::shared_ptr<IoBatch> batch = std::move(job.batch);
  if (err != 0) {
    std::lock_guard lk(batch->error_mu);
    if (batch->first_error == 0) batch->first_error = err;
  }
  // fetch_sub returns the count before the decrement: of three jobs one sees 3, one 2 and one 1,
  // and only the last goes on.
  if (batch->pending.fetch_sub(1, std::memory_order_acq_rel) != 1) return;
  bool failed;
  {
    std::lock_guard lk(batch->error_mu);
    failed = batch->first_error != 0;
  }
  // The follow-up jobs are taken out of the list before they are submitted: an
  // inline pool runs them at once on this thread, and the last of them would take
  // the follow-up mutex again.
  std::vector<IoJob> next;
  {
    std::lock_guard lk(batch->follow_mu);
    if (failed)
      batch->follow_up.clear();
    else
      next.swap(batch->follow_up);
  }
  if (!next.empty()) {
    // Set before the submit, because a worker may finish a job before the submit returns.
    batch->pending.store(next.size(), std::memory_order_release);
    io_pool_submit(pool, next);
    return;
  }
  {
    std::lock_guard lk(batch->done_mu);
    batch->done = true;
    batch->wake.fetch_add(1, std::memory_order_release);
  }
  platform::futex_wake_all(&batch->wake);
}

// The caller must already have set every job's batch to the slot's batch; it isn't filled in here.
// Jobs of one group may run at once, so writes to one file that need an order can't share a group.
void io_batch_start(IoPool& pool, IoBatchSlot& slot, std::vector<IoJob>& first, std::vector<IoJob>& follow_up) {
  IoBatch& b = *slot.batch;
  {
    std::lock_guard lk(b.done_mu);
    b.done = false;
  }
  if (first.empty()) first.swap(follow_up);
  {
    std::lock_guard lk(b.follow_mu);
    b.follow_up.clear();
    for (auto& j : follow_up) b.follow_up.push_back(std::move(j));
  }
  follow_up.clear();
  slot.outstanding = true;
  if (first.empty()) {
    std::lock_guard lk(b.done_mu);
    b.done = true;
    b.wake.fetch_add(1, std::memory_order_release);
    return;
  }
  b.pending.store(first.size(), std::memory_order_release);
  io_pool_submit(pool, first);
}

int io_batch_wait(IoBatchSlot& slot) {
  if (!slot.outstanding) return 0;
  IoBatch& b = *slot.batch;
  std::unique_lock lk(b.done_mu);
  while (!b.done) {
    uint32_t seen = b.wake.load(std::memory_order_acquire);
    lk.unlock();
    platform::futex_wait(&b.wake, seen, UINT64_MAX);
    lk.lock();
  }
  lk.unlock();
  slot.outstanding = false;
  std::lock_guard elk(b.error_mu);
  int err = b.first_error;
  // Cleared here because io_batch_start doesn't, so the next batch starts without this error.
  b.first_error = 0;
  return err;
}

}  // namespace qx::store
