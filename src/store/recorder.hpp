#pragma once
// The recorder: thread "qx-rec" drains the recorder rings and routes every event by
// the UTC day of its receive time to its instrument's day writer; "qx-rec-open" opens
// days and "qx-rec-seal" seals finished ones.
#include <array>
#include <atomic>
#include <cstdint>
#include <expected>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <variant>
#include <vector>

#include "core/instrument.hpp"
#include "core/market_event.hpp"
#include "spsc/ring.hpp"
#include "spsc/wake.hpp"
#include "store/detail/channel.hpp"
#include "store/seal.hpp"
#include "store/writer.hpp"

namespace qx::store {

// Day-open request: recorder to day-open worker.
struct DayOpenRequest {
  Path folder;
  core::Instrument instrument{};
  uint64_t slot = 0;
  int64_t day = 0;  // days since 1970-01-01 UTC
  BookMode book = BookMode::None;
};

// Day-open reply: the opened writer or the error, with the request's slot and day.
struct DayOpenReply {
  std::expected<DayWriterPtr, StoreError> result;
  uint64_t slot = 0;
  int64_t day = 0;
};

// Seal requests: a finished day's writer, or a scan sealing the unsealed days of an
// instrument before `seal_before`.
struct SealWriter {
  DayWriterPtr writer;
};
struct SealScanPastDays {
  Path root;
  core::Instrument instrument{};
  int64_t seal_before = 0;
  BookMode book = BookMode::None;
};
using SealRequest = std::variant<SealWriter, SealScanPastDays>;

struct SealSealed {
  SealStats stats;
};
struct SealFailed {
  StoreError error;
};
struct SealDone {};
using SealReply = std::variant<SealSealed, SealFailed, SealDone>;

// The twelve recorder counters, in publication order.
struct RecorderStats {
  uint64_t events_written = 0;
  uint64_t trades_written = 0;
  uint64_t days_opened = 0;
  uint64_t days_sealed = 0;
  uint64_t days_synced = 0;
  uint64_t flushes = 0;
  uint64_t errors = 0;
  uint64_t dropped_events = 0;
  uint64_t unknown_slot_events = 0;
  uint64_t drop_markers = 0;
  uint64_t upstream_dropped_events = 0;
  uint64_t seals_in_flight = 0;
  friend bool operator==(const RecorderStats&, const RecorderStats&) = default;
};
static_assert(sizeof(RecorderStats) == 12 * 8);

// Shared by the engine and the recorder thread.
struct RecorderStatus {
  std::atomic<uint8_t> stop{0};
  alignas(128) std::atomic<uint64_t> seq{0};
  alignas(128) std::array<std::atomic<uint64_t>, 12> words{};
  std::mutex error_mu;
  std::optional<std::string> last_error;
};

// Reads the published counters (sequence-word protocol).
RecorderStats recorder_read_stats(const RecorderStatus& status);
// The newest error text, "label: display text".
std::optional<std::string> recorder_last_error(RecorderStatus& status);

struct RecordedInstrument {
  core::Instrument instrument{};
  BookMode book = BookMode::None;
  // The root its days go below when not the recorder's own (empty): two instruments of
  // one venue and symbol each need a place of their own, or both would write one day.
  Path root{};
};

// What the engine hands to the recorder.
struct RecorderSetup {
  Path root;
  std::vector<RecordedInstrument> instruments;
  uint32_t flush_interval_ms = 200;
  std::vector<spsc::SpscConsumer<core::MarketEvent>> rings;
  std::shared_ptr<spsc::WakeSignal> wake;
  // The process-wide idle wait in ns (null: 5 ms); read before each idle wait.
  std::shared_ptr<const std::atomic<uint64_t>> idle_wait_ns;
  // Wall clock that decides "today" at shutdown (null: the anchored clock).
  std::function<int64_t()> now_ns;
  // A scratch recording (not 0): each day keeps on the disk only about its newest this
  // many trades (day_writer_let_go after every flush), and its days are closed, never
  // sealed, for nothing but the newest rows is ever read from them.
  uint64_t keep_trades = 0;
};

// A running recorder as the engine keeps it. Destroying it stops the recorder.
class RecorderHandle {
 public:
  RecorderHandle() = default;
  RecorderHandle(RecorderHandle&&) noexcept = default;
  RecorderHandle& operator=(RecorderHandle&&) noexcept;
  ~RecorderHandle();
  RecorderStatus& status() { return *status_; }
  std::shared_ptr<RecorderStatus> status_ptr() const { return status_; }

 private:
  friend std::expected<RecorderHandle, std::string> recorder_start(RecorderSetup setup);
  friend RecorderStats recorder_stop(RecorderHandle& handle);
  std::shared_ptr<RecorderStatus> status_;
  std::shared_ptr<spsc::WakeSignal> wake_;
  std::shared_ptr<std::optional<RecorderStats>> result_;
  std::thread thread_;
};

// Starts "qx-rec-open", "qx-rec-seal" and "qx-rec"; the error is the fatal start text.
std::expected<RecorderHandle, std::string> recorder_start(RecorderSetup setup);
// Stops the recorder and returns its final counters.
RecorderStats recorder_stop(RecorderHandle& handle);

// Thread bodies of the two workers.
void day_open_worker_run(detail::Receiver<DayOpenRequest> requests, detail::Sender<DayOpenReply> replies,
                         std::shared_ptr<spsc::WakeSignal> wake);
void seal_worker_run(detail::Receiver<SealRequest> requests, detail::Sender<SealReply> replies);

}  // namespace qx::store
