#pragma once
// The account of a visual run as its thread last published it: positions,
// working orders, totals and limits. The run writes a whole snapshot into its
// own slot and hands it over in one atomic exchange, so it never waits for a
// reader; readers (the window's panels on any thread) take turns on the
// reading end and always copy one complete snapshot, never a mix of two.
#include <cstdint>
#include <memory>
#include <mutex>

#include "engine/api/orders.hpp"
#include "spsc/triple.hpp"

namespace qx::backtest {

class AccountBuffer {
 public:
  AccountBuffer()
      : buffer_(std::make_shared<spsc::TripleBuffer<engine::AccountSnapshot>>(engine::AccountSnapshot{})),
        writer_(buffer_),
        reader_(buffer_) {}
  AccountBuffer(const AccountBuffer&) = delete;
  AccountBuffer& operator=(const AccountBuffer&) = delete;

  // The run's thread only: fill the slot `slot()` returns, then publish it.
  // The slot holds an older snapshot; its lists keep their capacity.
  engine::AccountSnapshot& slot() { return writer_.back_mut(); }
  void publish() { writer_.publish(); }
  // Snapshots published so far (the run's thread only).
  uint64_t published() const { return writer_.publish_counter() - 1; }

  // Any thread: copies the newest complete snapshot into `out`, replacing
  // what it held; false while nothing has been published.
  bool read(engine::AccountSnapshot& out) {
    std::lock_guard lock(read_lock_);
    if (reader_.refresh()) any_ = true;
    if (!any_) {
      out = engine::AccountSnapshot{};
      return false;
    }
    out = reader_.front();
    return true;
  }

 private:
  std::shared_ptr<spsc::TripleBuffer<engine::AccountSnapshot>> buffer_;
  spsc::TripleWriter<engine::AccountSnapshot> writer_;
  std::mutex read_lock_;  // readers only: the run never takes it
  spsc::TripleReader<engine::AccountSnapshot> reader_;
  bool any_ = false;  // under `read_lock_`
};

}  // namespace qx::backtest
