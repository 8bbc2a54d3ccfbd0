#pragma once
// The live worker of one broker account: the only thread that changes the
// account's order management and live route. Each pass it applies the
// broker's reports, answers the window's requests, and hands the route's
// commands to the broker thread in the order they were accepted: a command
// that was accepted is never dropped, and nothing overtakes it.
#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <deque>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <unordered_map>
#include <vector>

#include "exec/hub.hpp"
#include "exec/journal.hpp"
#include "exec/route_reports.hpp"
#include "oms/live/route.hpp"
#include "oms/messages.hpp"
#include "spsc/wake.hpp"

namespace qx::exec {

// A one-shot answer with room for it: the worker never waits on a requester
// that has given up.
class ReplySlot {
 public:
  void put(const oms::OmsReply& reply);
  // The answer, or none when it did not come before `deadline`.
  std::optional<oms::OmsReply> wait_until(std::chrono::steady_clock::time_point deadline);

 private:
  std::mutex mutex_;
  std::condition_variable ready_;
  std::optional<oms::OmsReply> value_;
};

enum class LiveCommandKind : uint8_t { Request = 0, Enable = 3, Arm = 4, Mark = 8 };

struct LiveCommand {
  LiveCommandKind kind = LiveCommandKind::Request;
  oms::OmsMessage message;
  std::shared_ptr<ReplySlot> reply;
  int64_t price = 0;
  uint32_t instrument = 0;
  uint8_t bit = 0;
};

// The worker's command channel: many senders, each send wakes the worker.
class LiveInbox {
 public:
  // `wake` is shared with the worker's report ring, so both wake the same wait.
  explicit LiveInbox(std::shared_ptr<spsc::WakeSignal> wake = spsc::WakeSignal::create()) : wake_(std::move(wake)) {}
  void send(LiveCommand command);
  // Sends an order-management request and returns where its answer will be.
  std::shared_ptr<ReplySlot> request(const oms::OmsMessage& message);
  void take_all(std::deque<LiveCommand>& out);
  const std::shared_ptr<spsc::WakeSignal>& wake() const { return wake_; }

 private:
  std::mutex mutex_;
  std::deque<LiveCommand> queue_;
  std::shared_ptr<spsc::WakeSignal> wake_;
};

// A request is refused (`RateLimited`) unless the ring to the broker thread has this much room.
inline constexpr uint64_t kLiveMinFreeSlots = 6;
inline constexpr size_t kLiveReportsPerPass = 4'096;
inline constexpr size_t kLiveEventsKept = 400;
// How often the marks value the open positions (and the day boundary is checked).
inline constexpr int64_t kLiveMarkEveryNs = 20'000'000;

// What other threads may read of the worker while it runs.
struct LiveWorkerStatus {
  std::atomic<uint8_t> venue_state{0};
  std::atomic<uint64_t> reports{0};
  std::atomic<uint64_t> fills{0};
  std::atomic<uint64_t> commands_sent{0};
  std::atomic<uint64_t> journal_failures{0};   // writes or flushes of the journal file that failed
  std::atomic<uint64_t> journal_unwritten{0};  // records waiting to be written again
  std::atomic<uint64_t> journal_dropped{0};    // entries the route could not keep
  std::shared_ptr<spsc::WakeSignal> changed = spsc::WakeSignal::create();  // notified when reports were taken
};

// Alert code of a journal that is failing (shown with the generic "Alert" text
// and the journal counts of the status).
inline constexpr uint16_t kAlertJournalFailing = 12;

struct LiveWorker {
  oms::OmsState oms;  // must hold the account's live route
  oms::live::LiveRoute& route() { return *oms.route; }
  HubClientEnds hub;
  std::shared_ptr<spsc::WakeSignal> broker_wake;
  std::shared_ptr<LiveInbox> inbox = std::make_shared<LiveInbox>();
  std::shared_ptr<LiveWorkerStatus> status = std::make_shared<LiveWorkerStatus>();
  std::unordered_map<uint32_t, int64_t> marks;
  std::deque<oms::live::RouteCommand> unsent;  // accepted, waiting for room, in order
  std::deque<LiveCommand> commands;            // scratch
  std::deque<oms::live::LiveEvent> events;     // the latest notices for the window
  RouteReportCounters counters;
  OrderJournal journal;
  std::vector<LiveJournalEntry> entries;  // scratch: this pass's journal entries
  int64_t last_flush_ns = 0;
  int64_t last_mark_ns = INT64_MIN;  // when the marks last valued the positions
  uint64_t journal_dropped_seen = 0;
  bool journal_failing = false;
  bool cumulative = true;
  int64_t idle_wait_ns = 2'000'000;
};

// One pass at worker time `now_ns`; whether it had work.
bool live_worker_pass(LiveWorker& w, int64_t now_ns);
// The thread body: passes until `stop` is raised; the thread is named "qx-live-" and `name`.
void live_worker_run(LiveWorker& w, const std::string& name, const std::atomic<bool>& stop);

}  // namespace qx::exec
