/*
 * Commands flow in and reports flow out through one object that keeps per-client state.
 * next_command picks the next command: kill switch changes first, then the urgent queue, then the
 * client rings in turn. Reports, including refusals made here, only collect in each client's
 * staging list until flush moves them to the output rings, so a caller must flush for clients to
 * see them. flush also decides which clients are slow, which next_command reads when it refuses
 * orders, and publishes the counters that hub_read_stats copies from other threads.
 */
#include "exec/hub.hpp"

#include <bit>

#include <algorithm>
#include <chrono>
#include <cstring>

#include "exec/mirror.hpp"

namespace qx::exec {

namespace {

using oms::live::RouteCommand;

// Kinds that can put a new order to work, a replace (3) included. The others, such as a cancel (2)
// or an exit (9), skip the slow and killed checks in next_command.
bool creates_order(const RouteCommand& c) {
  switch (static_cast<uint8_t>(c.kind)) {
    case 1:
    case 3:
    case 6:
    case 7:
    case 8:
      return true;
    default:
      return false;
  }
}

}  // namespace

std::array<uint64_t, kHubStatCount> hub_read_stats(const HubStatsShared& shared) {
  std::array<uint64_t, kHubStatCount> out{};
  for (;;) {
    const uint64_t before = shared.seq.load(std::memory_order_acquire);
    if (before & 1) continue;
    for (size_t i = 0; i < kHubStatCount; ++i) out[i] = shared.values[i].load(std::memory_order_relaxed);
    // Keeps the value loads ahead of the second sequence load. If flush wrote meanwhile, the
    // number differs and the copy is taken again.
    std::atomic_thread_fence(std::memory_order_acquire);
    if (shared.seq.load(std::memory_order_relaxed) == before) return out;
  }
}

ExecIoHub::ExecIoHub(HubOptions options)
    : options_(std::move(options)),
      wake_(spsc::WakeSignal::create()),
      shared_stats_(std::make_shared<HubStatsShared>()) {
  auto [tx, rx] = spsc::mpsc<RouteCommand>(options_.urgent_capacity);
  urgent_queue_sender_ = std::make_shared<spsc::MpscSender<RouteCommand>>(std::move(tx));
  urgent_ = std::move(rx);
  if (options_.kill) {
    // The starting mask is the baseline, so accounts already killed now produce no kill command;
    // their orders are still checked against the record in next_command.
    kill_seen_ = options_.kill->mask.load(std::memory_order_acquire);
    kill_changes_seen_ = options_.kill->changes.load(std::memory_order_acquire);
  }
}

// A client's index is its place in the order of add_client calls, and options_.routes refers to
// clients by that index.
HubClientEnds ExecIoHub::add_client() {
  auto in = spsc::channel<RouteCommand>(options_.input_capacity);
  auto out = spsc::channel<ExecReport>(options_.output_capacity);
  Client c;
  c.input = std::move(in.consumer);
  c.output = std::move(out.producer);
  c.wake = spsc::WakeSignal::create();
  HubClientEnds ends{std::move(in.producer), std::move(out.consumer), c.wake};
  clients_.push_back(std::move(c));
  return ends;
}

spsc::MpscSender<RouteCommand> ExecIoHub::urgent_sender() {
  return *urgent_queue_sender_;
}

bool ExecIoHub::next_command(RouteCommand& out, int64_t wall_ns) {
  if (options_.kill) {
    const uint64_t changes = options_.kill->changes.load(std::memory_order_acquire);
    if (changes != kill_changes_seen_) {
      const uint64_t mask = options_.kill->mask.load(std::memory_order_acquire);
      // Visits each changed bit, lowest first. Seen 0011 and mask 0110 give diff 0101: account 0
      // gets an unkill, account 2 a kill.
      for (uint64_t diff = mask ^ kill_seen_; diff != 0; diff &= diff - 1) {
        const int bit = std::countr_zero(diff);
        const bool now = (mask >> bit) & 1;
        RouteCommand k;
        k.kind = static_cast<oms::live::RouteCommandKind>(now ? kCommandKill : kCommandUnkill);
        k.account = static_cast<uint16_t>(bit);
        if (now) k.flags = oms::live::kFlagUrgent;
        pending_.push_back(k);
        stats_[kStatKillCommands] += 1;
      }
      kill_seen_ = mask;
      kill_changes_seen_ = changes;
      stats_[kStatKillChanges] = changes;
    }
  }
  // One change can queue several commands, but each call hands out one; the rest wait here, ahead
  // of the urgent queue.
  if (!pending_.empty()) {
    out = pending_.front();
    pending_.pop_front();
    return true;
  }
  if (auto u = urgent_.pop()) {
    out = *u;
    stats_[kStatUrgentTaken] += 1;
    return true;
  }
  size_t empty = 0;
  // Ends once every ring has been found empty. A refused command leaves the cursor in place, so
  // the same client is tried again.
  while (empty < clients_.size()) {
    Client& c = clients_[cursor_];
    auto cmd = c.input.pop();
    if (!cmd) {
      cursor_ = (cursor_ + 1) % clients_.size();
      stats_[kStatCursor] = cursor_;
      empty += 1;
      continue;
    }
    // Counts refused ring commands too, but not kill or urgent ones.
    commands_taken_ += 1;
    if (creates_order(*cmd)) {
      if (c.slow) {
        local_reject(*cmd, kLocalRejectBehind, wall_ns);
        continue;
      }
      // Urgent or protective orders pass for a killed account, though not for a slow client, which
      // was refused above.
      if (options_.kill && kill_record_killed(*options_.kill, cmd->account) &&
          !(cmd->flags & (oms::live::kFlagUrgent | oms::live::kFlagProtective))) {
        local_reject(*cmd, kLocalRejectKilled, wall_ns);
        continue;
      }
    }
    out = *cmd;
    // Moving on after one command keeps a busy client from starving the others.
    cursor_ = (cursor_ + 1) % clients_.size();
    stats_[kStatCursor] = cursor_;
    return true;
  }
  return false;
}

void ExecIoHub::local_reject(const RouteCommand& c, uint16_t code, int64_t wall_ns) {
  stats_[kStatLocalRejects] += 1;
  ExecReport r = command_report(c, ExecReportKind::LocalReject, options_.session, code);
  r.local_ns = wall_ns;
  stage(r);
}

void ExecIoHub::set_venue_state(uint8_t state, int64_t wall_ns) {
  venue_state_ = state;
  venue_states_.fill(state);
  for (std::atomic<uint8_t>& b : shared_venue_states_->bytes) b.store(state, std::memory_order_release);
  stats_[kStatVenueState] = state;
  ExecReport r = exec_report_local(ExecReportKind::VenueState, options_.session, 0, state);
  r.local_ns = wall_ns;
  stage(r);
}

void ExecIoHub::stage_to(size_t client, const ExecReport& r) {
  clients_[client].staging.push_back(r);
  clients_[client].staging.back().session = options_.session;
}

// Goes to every client when the instrument is beyond the table, its route is 255, or the route
// names no client. With routes {0, 1} and two clients, instrument 1 reaches client 1 and
// instrument 5 reaches both.
void ExecIoHub::stage(const ExecReport& r) {
  const uint8_t route = r.instrument < options_.routes.size() ? options_.routes[r.instrument] : 255;
  if (route != 255 && route < clients_.size()) {
    stage_to(route, r);
    return;
  }
  for (size_t i = 0; i < clients_.size(); ++i) stage_to(i, r);
}

void ExecIoHub::flush(int64_t now_ns) {
  uint64_t total = 0;
  for (size_t i = 0; i < clients_.size(); ++i) {
    Client& c = clients_[i];
    size_t wrote = 0;
    // Older reports go first; staged ones may enter the ring directly only once the backlog is
    // empty, or the client would see them out of order.
    while (!c.backlog.empty() && c.output.push(c.backlog.front())) {
      c.backlog.pop_front();
      wrote += 1;
    }
    size_t k = 0;
    if (c.backlog.empty())
      for (; k < c.staging.size() && c.output.push(c.staging[k]); ++k) wrote += 1;
    if (k < c.staging.size()) {
      // Set only when a backlog begins, so partial draining does not restart the slow timer.
      if (c.backlog.empty()) c.backlog_since_ns = now_ns;
      stats_[kStatReportsBacklogged] += c.staging.size() - k;
      bool grew = false;
      // The push stands left of the || so that it still runs after grew is true.
      for (; k < c.staging.size(); ++k) grew = c.backlog.push_back(c.staging[k]) || grew;
      if (grew) stats_[kStatBacklogGrown] += 1;
    }
    c.staging.clear();
    stats_[kStatReportsWritten] += wrote;
    stats_[kStatBacklogMax] = std::max<uint64_t>(stats_[kStatBacklogMax], c.backlog.size());
    // With the default of one second, a backlog begun at 5 s marks the client slow at the first
    // flush from 6 s on. Only a fully drained backlog clears the mark.
    if (!c.backlog.empty() && now_ns - c.backlog_since_ns >= options_.slow_after_ns && !c.slow) {
      c.slow = true;
      stats_[kStatClientsSlow] += 1;
      stats_[kStatSlowMask] |= uint64_t{1} << (i & 63);
    } else if (c.backlog.empty() && c.slow) {
      c.slow = false;
      stats_[kStatSlowMask] &= ~(uint64_t{1} << (i & 63));
    }
    if (wrote > 0) {
      c.wake->notify();
      stats_[kStatWakeups] += 1;
    }
    total += c.backlog.size();
  }
  stats_[kStatBacklogTotal] = total;
  stats_[kStatLastFlushNs] = static_cast<uint64_t>(now_ns);
  HubStatsShared& s = *shared_stats_;
  const uint64_t seq = s.seq.load(std::memory_order_relaxed);
  // An odd number tells readers a write is under way: 4 becomes 5, then 6 when the values are
  // complete. The plain load and store need a single writing thread.
  s.seq.store(seq + 1, std::memory_order_relaxed);
  std::atomic_thread_fence(std::memory_order_release);
  for (size_t i = 0; i < kHubStatCount; ++i) s.values[i].store(stats_[i], std::memory_order_relaxed);
  s.seq.store(seq + 2, std::memory_order_release);
}

bool ExecIoHub::has_pending() const {
  if (!pending_.empty()) return true;
  // Compares only the counter; next_command does the reading and updates what was seen.
  return options_.kill && options_.kill->changes.load(std::memory_order_acquire) != kill_changes_seen_;
}

void ExecIoHub::wait_idle(bool long_idle) {
  if (long_idle) idle_waits_.fetch_add(1, std::memory_order_relaxed);
  const uint32_t spins = long_idle ? 0 : options_.idle_spins;
  // At least 1 ns, so a zero or negative setting never reaches the wait.
  wake_->signal_wait(spins, std::chrono::nanoseconds(std::max<int64_t>(options_.idle_wait_ns, 1)));
}

}  // namespace qx::exec
