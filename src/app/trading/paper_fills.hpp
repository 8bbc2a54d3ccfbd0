#pragma once
// The practice account's fills as the engine reports them: a thread of its own
// reads the engine's order records of every instrument and appends each fill
// to a log under a lock; the fills tab copies the log, newest first, and
// holds the lock only for the copy.
#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <span>
#include <string>
#include <thread>
#include <vector>

#include "app/trading/accounts.hpp"
#include "core/instrument.hpp"
#include "core/stream.hpp"
#include "spsc/wake.hpp"

namespace qx::engine {
class EngineApi;
}

namespace qx::app {

// The log keeps this many fills, dropping the oldest.
inline constexpr size_t kPaperFillsKept = 500;
// With nothing new, the reader waits this long for the engine's wake signal before it
// looks again (and sees a stop asked meanwhile).
inline constexpr int64_t kPaperFillsWaitMs = 100;

// Turns order and position records into fills. A fill's profit and loss is the
// change of realised profit the instrument's next position record reports, put
// on the last fill before it when those fills reduced or closed the position
// (several fills of one batch, a sweep of the book, carry it together).
struct PaperFillsTracker {
  struct Held {
    bool known = false;  // a position record was seen
    int64_t position = 0, realised = 0;
    size_t last_fill = SIZE_MAX;  // index in the log of the newest fill not yet settled
  };
  std::map<uint32_t, Held> held;
  // The engine's instruments by id: each fill keeps its own (symbol and scales).
  std::map<uint32_t, core::Instrument> named;
};
// Takes one batch of records; fills are appended to `log` (oldest first), which
// keeps at most `kept` fills. Returns how many fills were appended.
size_t paper_fills_take(PaperFillsTracker& t, std::span<const core::StreamRecord> records, std::vector<FillRecord>& log,
                        size_t kept = kPaperFillsKept);

class PaperFillsLog {
 public:
  // Starts reading `engine`'s order records after the fills `earlier` (oldest
  // first, from the log of the engine before: they stay, with their symbols); an
  // engine that opens no stream leaves the log as it was, with its error.
  explicit PaperFillsLog(std::shared_ptr<engine::EngineApi> engine, std::vector<FillRecord> earlier = {});
  ~PaperFillsLog();
  PaperFillsLog(const PaperFillsLog&) = delete;
  PaperFillsLog& operator=(const PaperFillsLog&) = delete;

  // The fills, newest first (empty while the lock is unusable), and oldest first.
  std::vector<FillRecord> newest_first() const;
  std::vector<FillRecord> oldest_first() const;
  // Whether the engine's order records are being read (fills from then on are logged);
  // false again once a stopped reader has let go of the stream.
  bool reading() const { return reading_.load(); }
  // How many fills were logged so far.
  uint64_t count() const { return logged_.load(); }
  std::optional<std::string> error() const;
  const engine::EngineApi* engine() const { return engine_.get(); }
  // Tells the reader to end: it lets go of the engine's stream on its own thread while
  // the caller goes on (the destructor waits for it). Fills after this are not logged.
  void request_stop();
  // Asks the reader to end and waits until it has let go of the engine's stream (at once
  // when it never held one). What its thread still frees afterwards (the stream's rings
  // when it held them last) goes on beside the caller: the destructor joins it.
  void wait_released();

 private:
  void run();
  void note_released();
  std::shared_ptr<engine::EngineApi> engine_;
  mutable std::mutex lock_;
  std::vector<FillRecord> fills_;
  std::optional<std::string> error_;
  std::atomic<bool> stop_{false};
  std::atomic<uint64_t> logged_{0};
  std::atomic<bool> reading_{false};
  // Set by the reader once it holds no stream any more.
  mutable std::mutex released_lock_;
  std::condition_variable released_cv_;
  bool released_ = false;
  std::shared_ptr<spsc::WakeSignal> wake_;  // the stream's signal; rung at the stop too
  std::thread thread_;
};

}  // namespace qx::app
