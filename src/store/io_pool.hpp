#pragma once
// The store's I/O pool: column writes of a day writer's batch run in parallel on
// two to four "qx-store-io-N" threads; a batch's second group starts only once its
// first group has been written without error.
#include <atomic>
#include <cstdint>
#include <deque>
#include <memory>
#include <mutex>
#include <vector>

#include "store/format.hpp"

namespace qx::store {

struct IoBatch;

// One write of bytes at the file's current position.
struct IoJob {
  std::shared_ptr<FileHandle> file;
  std::shared_ptr<IoBatch> batch;
  const uint8_t* data = nullptr;  // owned by the batch's owner until the batch is done
  uint64_t length = 0;
  // After a successful write, start the disk writes of everything the file holds
  // (nothing waits for them): the kernel's page walk runs on the pool's thread.
  bool start_writeback = false;
};

// Completion record of one batch, shared by its owner and its jobs.
struct IoBatch {
  std::mutex follow_mu;
  std::vector<IoJob> follow_up;  // second group, run only after the first succeeded
  std::mutex error_mu;
  int first_error = 0;  // errno of the first failed write, 0 for none
  std::atomic<uint64_t> pending{0};
  std::atomic<uint32_t> wake{0};
  std::mutex done_mu;
  bool done = false;
};

// The owner's slot: its reusable batch and whether a batch is outstanding.
struct IoBatchSlot {
  std::shared_ptr<IoBatch> batch = std::make_shared<IoBatch>();
  bool outstanding = false;
};

class IoPool {
 public:
  // A pool with the given number of threads; 0 runs every job on the submitting thread.
  explicit IoPool(unsigned threads);
  IoPool(const IoPool&) = delete;
  IoPool& operator=(const IoPool&) = delete;
  // Hands every job of the list to the pool and leaves the list empty.
  void submit(std::vector<IoJob>& jobs);
  bool is_inline() const { return inline_; }
  unsigned threads() const { return threads_; }

 private:
  void io_worker_run();
  std::mutex queue_mu_;
  std::deque<IoJob> queue_;
  std::atomic<uint32_t> wake_{0};
  bool inline_ = false;
  unsigned threads_ = 0;
};

// Threads for n logical processors: n / 2 when at least 3, else 2, at most 4.
unsigned io_pool_thread_count(unsigned processors);
// The process's pool, created on the first call; its threads live until the process ends.
IoPool& io_pool_get();
void io_pool_submit(IoPool& pool, std::vector<IoJob>& jobs);
// Starts a batch in the owner's slot: the follow-up group (may be empty) is kept for
// later, the first group is submitted. With an empty first group the follow-up group
// becomes the first.
void io_batch_start(IoPool& pool, IoBatchSlot& slot, std::vector<IoJob>& first, std::vector<IoJob>& follow_up);
// Waits for the outstanding batch; returns its first error (errno) or 0, and 0 at once
// when no batch is outstanding.
int io_batch_wait(IoBatchSlot& slot);
// Runs one job (used by the pool's threads and by the inline pool).
void io_job_run(IoPool& pool, IoJob job);

// Test hook: when set, every pool write first asks it; a non-zero errno fails the write.
using IoWriteFault = int (*)(int fd, uint64_t length);
void io_pool_set_write_fault(IoWriteFault fault);

}  // namespace qx::store
