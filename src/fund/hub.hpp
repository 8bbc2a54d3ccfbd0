#pragma once
// The fundamentals hub: started once per window run, it owns the sources, a scheduler,
// 1 to 4 fetch workers and the store thread, and answers the UI through the seven
// operations of FundService. Every request but `alerts` becomes one command on a
// 256-slot queue; results come back through buffers the UI reads without waiting.
#include <array>
#include <atomic>
#include <chrono>
#include <cstdint>
#include <expected>
#include <filesystem>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <variant>
#include <vector>

#include "core/api.hpp"
#include "core/fund.hpp"
#include "fund/channel.hpp"
#include "fund/fetch.hpp"
#include "fund/source.hpp"
#include "spsc/broadcast.hpp"
#include "spsc/mpsc.hpp"
#include "spsc/triple.hpp"
#include "spsc/wake.hpp"

namespace qx::fund {

// One configured source as the UI sees it.
struct SourceStatus {
  uint8_t last_error[32] = {};  // length byte, then up to 31 bytes of UTF-8
  std::string_view slug;
  std::string_view terms;
  int64_t last_success_ns = 0;
  int64_t next_fetch_ns = 0;
  int64_t blocked_until_ns = 0;
  uint32_t requests = 0;
  uint32_t dropped = 0;
  uint8_t id = 0;
  uint8_t group = 0;
  uint8_t on = 0;
  uint16_t spare = 0;
  uint8_t blocked_here = 0;
  std::string_view error() const { return {reinterpret_cast<const char*>(last_error + 1), last_error[0]}; }
};

// Group of a source id in the UI's lists (0 official and calendar, 1 crypto and user feeds, 2 more statistics, 3
// others).
uint8_t fund_source_group(uint8_t id);
// Whether the source may not run in the user's country.
bool fund_source_blocked_in(uint8_t id, uint16_t country);
// Stores an error text in a status: at most 31 bytes, cut at a character start.
void source_status_set_error(SourceStatus& s, std::string_view text);

// Everything the store holds, copied for the event-set watchers.
struct FundEventSet {
  std::vector<core::FundEvent> events;
  std::string text;
  std::string body;
  std::vector<SourceStatus> sources;
};
struct EventSetRef {
  std::shared_ptr<const FundEventSet> set;
  uint64_t count = 0;
};

using ResultBuffer = spsc::TripleBuffer<core::FundQueryResult>;
using EventBuffer = spsc::TripleBuffer<EventSetRef>;

struct CmdSubscribe {
  std::shared_ptr<const core::FundQuery> query;
  std::shared_ptr<spsc::WakeSignal> waker;
  std::shared_ptr<ResultBuffer> buffer;
  uint64_t id = 0;
};
struct CmdUpdateQuery {
  std::shared_ptr<const core::FundQuery> query;
  uint64_t id = 0;
};
struct CmdUnsubscribe {
  uint64_t id = 0;
};
struct CmdWatchEvents {
  std::shared_ptr<EventBuffer> buffer;
};
struct CmdSetSourceEnabled {
  uint8_t on = 0;
  uint8_t source = 0;
};
struct CmdRunSourceNow {
  uint8_t source = 0;
};
struct CmdSetReminders {
  std::array<uint8_t, 8> leads = {};
  uint8_t lead_count = 0;
  uint8_t result_alerts = 1;
  uint8_t lowest_importance = 3;
};
struct CmdRemindMe {
  uint64_t event_id = 0;
};
struct CmdShutdown {};

using FundCommand = std::variant<CmdSubscribe, CmdUpdateQuery, CmdUnsubscribe, CmdWatchEvents, CmdSetSourceEnabled,
                                 CmdRunSourceNow, CmdSetReminders, CmdRemindMe, CmdShutdown>;

// Scheduler commands: source id * 256 + 0 off, + 1 on, + 2 run now; 3 stops.
using SchedCommand = uint16_t;

struct FundHubConfig {
  FundClientIdentity identity;
  std::vector<std::unique_ptr<FundSource>> sources;
  std::vector<uint8_t> lead_minutes = {5};
  uint8_t result_alerts = 1;
  uint8_t lowest_importance = 3;
  std::optional<std::filesystem::path> data_folder;
  std::shared_ptr<FetchTransport> transport;
  std::shared_ptr<FundClock> clock;
  uint64_t fetch_workers = 2;
  // How often, in real time, the scheduler looks at the clock when no fetch ends sooner.
  uint32_t look_every_ms = 200;
  int64_t keep_days = 400;
  uint16_t country = 0;
  bool fetch = true;
};

// A subscription: the query, the reading end of its results, its id.
struct FundSubscription {
  core::FundQuery query;
  spsc::TripleReader<core::FundQueryResult> results;
  uint64_t id = 0;
};

// The newest published event set, queried on the reader's own thread.
class FundEventView {
 public:
  FundEventView() = default;
  FundEventView(spsc::TripleReader<EventSetRef> reader, std::shared_ptr<FundClock> clock)
      : reader_(std::move(reader)), clock_(std::move(clock)) {}
  void find(const core::FundQuery& q, core::FundQueryResult& out);
  const std::vector<SourceStatus>& sources();
  // The newest set itself (events, texts, statuses).
  const FundEventSet& set();
  // The newest set, shared: it stays whole for as long as the caller keeps it.
  std::shared_ptr<const FundEventSet> shared_set();
  uint64_t publish_count();

 private:
  spsc::TripleReader<EventSetRef> reader_;
  std::shared_ptr<FundClock> clock_;
};

class FundService {
 public:
  virtual ~FundService() = default;
  virtual std::expected<void, core::ApiError> set_source_enabled(uint8_t source, bool on) = 0;
  virtual std::expected<void, core::ApiError> run_source_now(uint8_t source) = 0;
  virtual std::expected<FundSubscription, core::ApiError> subscribe(core::FundQuery q,
                                                                    std::shared_ptr<spsc::WakeSignal> waker) = 0;
  virtual std::expected<void, core::ApiError> update_query(uint64_t id, core::FundQuery q) = 0;
  virtual void unsubscribe(uint64_t id) = 0;
  virtual std::expected<FundEventView, core::ApiError> watch_events() = 0;
  virtual spsc::BroadcastReader<core::FundAlert> alerts() = 0;
};

// The process-wide handle of the running hub: published once the hub has started and
// withdrawn (none) when it stops. A reader takes a shared copy and otherwise goes
// without; every engine built while it is set carries one.
void fund_service_publish(std::shared_ptr<FundService> service);
std::shared_ptr<FundService> fund_service_published();

struct AlertWriter {
  std::mutex mutex;
  spsc::BroadcastWriter<core::FundAlert> writer;
};

class FundHub final : public FundService, public std::enable_shared_from_this<FundHub> {
 public:
  ~FundHub() override;
  std::expected<void, core::ApiError> set_source_enabled(uint8_t source, bool on) override;
  std::expected<void, core::ApiError> run_source_now(uint8_t source) override;
  std::expected<FundSubscription, core::ApiError> subscribe(core::FundQuery q,
                                                            std::shared_ptr<spsc::WakeSignal> waker) override;
  std::expected<void, core::ApiError> update_query(uint64_t id, core::FundQuery q) override;
  void unsubscribe(uint64_t id) override;
  std::expected<FundEventView, core::ApiError> watch_events() override;
  spsc::BroadcastReader<core::FundAlert> alerts() override;

  // Thread names in start order.
  std::vector<std::string> thread_names() const;

  // Members shared with the threads.
  std::optional<Sender<SchedCommand>> sched;
  ChannelWaker<FetchDone> sched_wake;  // the scheduler waits for ended fetches: a command wakes it
  spsc::MpscSender<FundCommand> queue;
  std::shared_ptr<spsc::WakeSignal> store_wake;
  std::shared_ptr<AlertWriter> alert_writer;
  std::shared_ptr<FundClock> clock;
  std::shared_ptr<StopFlag> stop;
  std::atomic<uint64_t> next_subscription{1};
  std::mutex join_mutex;
  std::vector<std::pair<std::string, std::thread>> threads;
  std::optional<std::filesystem::path> cache_folder;
};

// Starts the hub; "spawn fetch worker", "spawn scheduler" or "spawn store thread" when a
// thread cannot be made.
std::expected<std::shared_ptr<FundHub>, std::string> fund_hub_start(FundHubConfig config);
std::expected<void, core::ApiError> fund_hub_post(FundHub& hub, FundCommand cmd);
// Stops the hub and joins every one of its threads in the order they were started. A fetch
// inside an outside request ends at that request's time limit, so the stop waits at most that.
void fund_hub_stop(FundHub& hub);

// The scheduler's thread body.
struct SchedulerArgs {
  Receiver<SchedCommand> commands;
  Sender<FetchJob> jobs;
  Receiver<FetchDone> done;
  std::vector<std::unique_ptr<FundSource>> sources;
  std::vector<uint8_t> on;
  std::shared_ptr<FundClock> clock;
  std::shared_ptr<StopFlag> stop;
  uint32_t look_every_ms = 200;
};
void fund_scheduler_main(SchedulerArgs args);
// First due times of n sources at now: now + (xorshift mod 2 s) + k x 0.7 s.
std::vector<int64_t> fund_first_due_times(int64_t now, size_t n);

// The store thread's body.
struct StoreArgs {
  std::optional<std::filesystem::path> folder;
  std::vector<SourceStatus> sources;
  std::vector<uint8_t> lead_minutes;
  uint8_t result_alerts = 1;
  uint8_t lowest_importance = 3;
  int64_t keep_days = 400;
  Receiver<FetchReport> reports;
  std::optional<Sender<SchedCommand>> sched;
  ChannelWaker<FetchDone> sched_wake;
  std::shared_ptr<AlertWriter> alerts;
  std::shared_ptr<FundClock> clock;
  std::shared_ptr<StopFlag> stop;
  std::shared_ptr<spsc::WakeSignal> wake;
  spsc::MpscReceiver<FundCommand> commands;
};
void fund_store_main(StoreArgs args);

}  // namespace qx::fund
