#pragma once
// The broker thread's only door to the rest of the program: commands come in
// from clients (the live worker and other producers) through one ring each,
// reports go back to the client that trades their instrument. A client that
// stops reading never blocks the broker thread: its reports wait in a
// backlog, and after a while it is marked slow and its new orders are refused.
#include <array>
#include <atomic>
#include <cstdint>
#include <deque>
#include <memory>
#include <vector>

#include "exec/report.hpp"
#include "exec/session.hpp"
#include "oms/live/route.hpp"
#include "spsc/mpsc.hpp"
#include "spsc/ring.hpp"
#include "spsc/wake.hpp"

namespace qx::exec {

// Written by the kill switch: bit i = account i killed, and a change counter.
inline constexpr size_t kHubStatCount = 17;
enum : size_t {
  kStatUrgentTaken = 0,
  kStatKillCommands = 1,
  kStatReportsWritten = 2,
  kStatReportsBacklogged = 3,
  kStatBacklogTotal = 4,
  kStatBacklogMax = 5,
  kStatBacklogGrown = 6,
  kStatClientsSlow = 7,
  kStatSlowMask = 8,
  kStatLocalRejects = 9,
  kStatKillChanges = 11,
  kStatVenueState = 12,
  kStatWakeups = 13,
  kStatCursor = 15,
  kStatLastFlushNs = 16,
};

// The statistics as other threads read them (sequence word: odd while written).
struct HubStatsShared {
  std::atomic<uint64_t> seq{0};
  std::array<std::atomic<uint64_t>, kHubStatCount> values{};
};
std::array<uint64_t, kHubStatCount> hub_read_stats(const HubStatsShared& shared);

struct HubClientEnds {
  spsc::SpscProducer<oms::live::RouteCommand> commands;
  spsc::SpscConsumer<ExecReport> reports;
  std::shared_ptr<spsc::WakeSignal> wake;  // notified when reports arrive
};

struct HubOptions {
  uint16_t session = 1;
  std::vector<uint8_t> routes;  // instrument -> client index; 255 = every client
  std::shared_ptr<KillRecord> kill;
  int64_t slow_after_ns = 1'000'000'000;
  int64_t idle_wait_ns = 50'000'000;
  uint32_t idle_spins = 64;
  size_t input_capacity = 1'024;
  size_t output_capacity = 4'096;
  size_t urgent_capacity = 256;
};

// The venue state in one byte per slot, readable by any thread while the
// broker thread writes it (every byte always holds the current state).
struct VenueStateTable {
  std::array<std::atomic<uint8_t>, 32> bytes{};
  uint8_t read(size_t slot = 0) const { return bytes[slot % bytes.size()].load(std::memory_order_acquire); }
};

// Reports a client has not taken yet, oldest first. The storage is kept and
// reused between flushes and grows (doubling) only when the backlog is longer
// than ever before; grow() says whether a push had to do that.
class ReportBacklog {
 public:
  size_t size() const { return size_; }
  bool empty() const { return size_ == 0; }
  const ExecReport& front() const { return slots_[head_]; }
  void pop_front() {
    head_ = (head_ + 1) & (slots_.size() - 1);
    size_ -= 1;
  }
  // Appends and answers true when the storage had to grow to hold it.
  bool push_back(const ExecReport& r) {
    bool grew = false;
    if (size_ == slots_.size()) {
      std::vector<ExecReport> wider(slots_.empty() ? 64 : slots_.size() * 2);
      for (size_t i = 0; i < size_; ++i) wider[i] = slots_[(head_ + i) & (slots_.size() - 1)];
      slots_.swap(wider);
      head_ = 0;
      grew = true;
    }
    slots_[(head_ + size_) & (slots_.size() - 1)] = r;
    size_ += 1;
    return grew;
  }
  size_t capacity() const { return slots_.size(); }

 private:
  std::vector<ExecReport> slots_;  // power-of-two length
  size_t head_ = 0;
  size_t size_ = 0;
};

class ExecIoHub {
 public:
  explicit ExecIoHub(HubOptions options);
  // Adds a client and returns its ends of the two rings.
  HubClientEnds add_client();
  // A sender into the urgent queue, taken ahead of every client ring.
  spsc::MpscSender<oms::live::RouteCommand> urgent_sender();

  // The next command to work on, or false when there is none.
  bool next_command(oms::live::RouteCommand& out, int64_t wall_ns);
  void local_reject(const oms::live::RouteCommand& c, uint16_t code, int64_t wall_ns);
  void set_venue_state(uint8_t state, int64_t wall_ns);
  void stage(const ExecReport& r);
  void flush(int64_t now_ns);
  // Sleeps until a client publishes a command or the idle time passes. After a
  // long spell without work it sleeps at once, without spinning first (the
  // spins would only hold a core nobody needs), and counts the wait.
  void wait_idle(bool long_idle);
  // Puts the time the broker thread woke up into the statistics.
  void note_wakeup(int64_t now_ns) { stats_[kStatLastFlushNs] = static_cast<uint64_t>(now_ns); }
  // Idle waits that began after a long spell without work; any thread may read it.
  uint64_t idle_waits() const { return idle_waits_.load(std::memory_order_relaxed); }
  // A command waits to be taken, or the kill switch changed since it was last read.
  bool has_pending() const;

  const std::shared_ptr<spsc::WakeSignal>& wake() const { return wake_; }
  const std::shared_ptr<HubStatsShared>& shared_stats() const { return shared_stats_; }
  // The table shared with readers (the window, the live workers).
  const std::shared_ptr<VenueStateTable>& venue_states() const { return shared_venue_states_; }
  uint8_t venue_state() const { return venue_state_; }
  const std::array<uint64_t, kHubStatCount>& stats() const { return stats_; }
  uint64_t commands_taken() const { return commands_taken_; }
  bool client_slow(size_t i) const { return clients_[i].slow; }
  size_t backlog(size_t i) const { return clients_[i].backlog.size(); }
  uint16_t session() const { return options_.session; }

 private:
  struct Client {
    spsc::SpscConsumer<oms::live::RouteCommand> input;
    spsc::SpscProducer<ExecReport> output;
    std::shared_ptr<spsc::WakeSignal> wake;
    std::vector<ExecReport> staging;
    ReportBacklog backlog;
    int64_t backlog_since_ns = 0;
    bool slow = false;
  };
  void stage_to(size_t client, const ExecReport& r);

  HubOptions options_;
  std::vector<Client> clients_;
  std::deque<oms::live::RouteCommand> pending_;
  std::shared_ptr<spsc::MpscSender<oms::live::RouteCommand>> urgent_queue_sender_;
  spsc::MpscReceiver<oms::live::RouteCommand> urgent_;
  std::shared_ptr<spsc::WakeSignal> wake_;
  std::shared_ptr<HubStatsShared> shared_stats_;
  std::array<uint64_t, kHubStatCount> stats_{};
  uint64_t kill_seen_ = 0;  // the kill mask at the last change seen
  uint64_t kill_changes_seen_ = 0;
  uint64_t commands_taken_ = 0;
  std::atomic<uint64_t> idle_waits_{0};
  size_t cursor_ = 0;
  uint8_t venue_state_ = 0;
  std::array<uint8_t, 32> venue_states_{};
  std::shared_ptr<VenueStateTable> shared_venue_states_ = std::make_shared<VenueStateTable>();
};

}  // namespace qx::exec
