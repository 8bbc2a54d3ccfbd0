#pragma once
// The replay feed: plays recorded days of the market-data store back as if
// they were streaming, merged across instruments by receive time, paced by a
// speed factor or as fast as the readers take them. The application pauses,
// resumes, re-speeds and seeks it through a shared ReplayControl.
#include <atomic>
#include <cstdint>
#include <expected>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "core/instrument.hpp"
#include "feed/feed.hpp"
#include "spsc/wake.hpp"
#include "store/hist.hpp"
#include "store/reader.hpp"

namespace qx::feed {

// One recorded instrument to replay.
struct ReplayInstrumentRef {
  std::string symbol;                             // the recording's symbol
  core::InstrumentId id = 0;                      // slot the events are delivered to
  core::VenueCode venue = core::VenueCode::None;  // venue folder of the recording
};

struct ReplayOptions {
  std::optional<double> speed;  // 1 = real time; absent = as fast as possible
  std::string root;             // the store's recordings folder
  std::vector<ReplayInstrumentRef> instruments;
  int64_t from_ns = 0;  // inclusive
  int64_t to_ns = 0;    // exclusive
};

// Shared between the feed and the application; every operation wakes the run.
struct alignas(128) ReplayControl {
  spsc::WakeSignal wake;
  std::atomic<double> speed{0};  // 0 = as fast as possible
  std::atomic<uint64_t> seek_generation{0};
  std::atomic<int64_t> seek_target_ns{0};
  std::atomic<int64_t> position_ns{0};  // receive time of the last delivered batch
  int64_t from_ns = 0;
  int64_t to_ns = 0;
  std::atomic<bool> paused{false};
  std::atomic<bool> finished{false};  // all data of the range delivered
};

struct ReplayStatus {
  std::optional<double> speed;
  int64_t position_ns = 0;
  int64_t from_ns = 0;
  int64_t to_ns = 0;
  bool paused = false;
  bool finished = false;
};

void replay_pause(ReplayControl& c);
void replay_resume(ReplayControl& c);
// A value that is absent, not finite or not above 0 means as fast as possible.
void replay_set_speed(ReplayControl& c, bool has_value, double value);
void replay_seek(ReplayControl& c, int64_t time_ns);
ReplayStatus replay_status(const ReplayControl& c);

// Test hooks: the clock the pacing reads and the bounded wait on the wake signal.
struct ReplayClockHooks {
  int64_t (*now_ns)(void* ctx) = nullptr;
  void (*wait)(void* ctx, spsc::WakeSignal& wake, int64_t timeout_ns) = nullptr;
  void* ctx = nullptr;
};

// The adapter "replay" (venue 4).
class ReplayFeed final : public FeedAdapter {
 public:
  std::string_view name() const override { return "replay"; }
  uint8_t venue() const override { return static_cast<uint8_t>(core::VenueCode::Replay); }
  std::expected<std::vector<PreparedInstrument>, FeedError> prepare() override;
  std::expected<void, FeedError> run(FeedRouter& router, const StopFlag& stop_requested) override;
  bool virtual_clock() const override { return true; }
  uint32_t clock_rate_permille() const override { return 0; }
  std::shared_ptr<void> control() const override { return control_; }

  const std::shared_ptr<ReplayControl>& replay_control() const { return control_; }
  void set_clock_hooks(ReplayClockHooks hooks) { hooks_ = hooks; }

 private:
  friend std::expected<std::unique_ptr<ReplayFeed>, FeedError> replay_new(ReplayOptions options);
  ReplayFeed() = default;

  ReplayOptions options_;
  std::vector<PreparedInstrument> prepared_;
  std::shared_ptr<ReplayControl> control_;
  ReplayClockHooks hooks_;
};

// Where a replay from `target` starts in an instrument's recorded days (as
// store_list_days lists them): the last book snapshot before the session's open (or
// the target, when earlier), so the book can be rebuilt, also in an earlier day;
// without any snapshot, the first event from that time. The day's index and event row;
// day 0 row 0 when no day is that early.
struct ReplayStart {
  size_t day = 0;
  uint64_t row = 0;
};
std::expected<ReplayStart, store::StoreError> replay_start_row(const std::vector<store::RecordedDay>& days,
                                                               const core::SessionSpec& spec, int64_t target);

// Checks the options ("replay: no instruments", "replay: from must be before
// to", "replay: bad speed factor {}") and makes the feed with its control.
std::expected<std::unique_ptr<ReplayFeed>, FeedError> replay_new(ReplayOptions options);

}  // namespace qx::feed
