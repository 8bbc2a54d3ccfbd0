/*
 * Runs a simulated broker and the session state facing it, one pass at a time, on a clock the
 * caller supplies. Commands become requests for the broker, its due answers become reports, and
 * both meet in `pass`; `run` loops over that between an I/O hub's command and report queues.
 * `connect` comes before `begin`, since it fills in the timers, limits and accounts that `begin`
 * builds the session state from, and `begin` comes before `pass`. Other threads reach the broker
 * only through the shared block, whose change counts tell a pass what is new and whose status a
 * pass replaces as a whole.
 */
#include "exec/broker_session.hpp"

#include <algorithm>
#include <chrono>
#include <cstring>
#include <optional>

#include "exec/hub.hpp"

namespace qx::exec {

// The outer id and setting overwrite those inside the session config, so reports and session state
// agree on them.
SimSession::SimSession(SimSessionOptions options) : options_(std::move(options)) {
  options_.session.session_id = options_.session_id;
  options_.session.setting = options_.setting;
}

// An empty account list fails before anything is changed. Otherwise each call starts a new broker,
// and the session limits take effect at the next `begin`.
std::expected<ConnectResult, SessionError> SimSession::connect(const SessionParams& params) {
  if (params.accounts.empty()) return std::unexpected(SessionError{kSessionErrorNoAccounts, "no accounts"});
  ConnectResult result;
  std::vector<uint16_t> ids;
  for (const AccountRequest& req : params.accounts) {
    BrokerAccount a;
    a.name[0] = 3;
    std::memcpy(a.name + 1, "SIM", 3);
    std::memcpy(a.first, req.first, sizeof a.first);
    std::memcpy(a.second, req.second, sizeof a.second);
    a.value = req.value;
    a.account = req.account;
    std::memcpy(a.currency, "USD", 3);
    result.accounts.push_back(a);
    ids.push_back(req.account);
  }
  const size_t shared = params.shared ? params.shared->size() : 0;
  for (size_t i = 0; i < shared; ++i) result.slots.emplace_back(static_cast<uint32_t>(i), 0xFFFF);
  result.setting = options_.setting;
  SessionConfig& c = options_.session;
  c.accounts = ids;
  // Widened before multiplying: 5,000 ms is 5,000,000,000 ns, more than 32 bits hold.
  c.ack_timeout_ns = int64_t{params.ack_timeout_ms} * 1'000'000;
  c.cancel_timeout_ns = int64_t{params.cancel_timeout_ms} * 1'000'000;
  c.grace_ns = int64_t{params.grace_ms} * 1'000'000;
  c.rate_per_s = params.rate_per_s;
  c.burst = params.burst;
  c.new_headroom_pct = params.new_headroom_pct;
  c.cancel_headroom_pct = params.cancel_headroom_pct;
  c.broker_options = options_.broker.options;
  broker_.emplace(sim_broker_new(options_.broker));
  return result;
}

void SimSession::begin(int64_t now_ns, std::vector<ExecReport>& out) {
  // A broker made by `connect` is kept; the session state below is always new.
  if (!broker_) broker_.emplace(sim_broker_new(options_.broker));
  state_.emplace(exec_session_new(options_.session, options_.kill_mask));
  last_pass_ns_ = last_step_ns_ = now_ns;
  reconnect_ns_ = 0;
  ExecSession& s = *state_;
  session_start_sync(s, now_ns);
  for (const BrokerRequest& r : s.requests) sim_handle_request(*broker_, r);
  s.requests.clear();
  out.insert(out.end(), s.reports.begin(), s.reports.end());
  s.reports.clear();
}

// Needs a prior `begin`, as both optionals are dereferenced unchecked. `now_ns` must be on the
// same clock as the one given there.
bool SimSession::pass(int64_t now_ns, std::span<const oms::live::RouteCommand> commands, std::vector<ExecReport>& out) {
  ExecSession& s = *state_;
  SimBroker& b = *broker_;
  // The caller's vector may already hold reports; only those added from here on get the session id
  // at the end.
  const size_t out_before = out.size();
  take_shared_market();
  // Connection drops and their end.
  if (options_.shared)
    if (const uint32_t d = options_.shared->drop_request_ms.exchange(0); d != 0 && drop_request_ms_ == 0)
      drop_request_ms_ = d;
  // The request is consumed even while the connection is down, so a second one neither extends the
  // outage nor waits for its end. A drop of 500 ms at 2,000,000,000 ns ends at the first pass from
  // 2,500,000,000 on.
  if (const uint32_t d = std::exchange(drop_request_ms_, 0); d != 0 && reconnect_ns_ == 0) {
    sim_set_connected(b, false);
    session_dropped(s, out);
    drops_ += 1;
    reconnect_ns_ = now_ns + int64_t{d} * 1'000'000;
  }
  if (reconnect_ns_ != 0 && now_ns >= reconnect_ns_) {
    sim_set_connected(b, true);  // hides orders for a while when that fault is on
    reconnect_ns_ = 0;
    // The session state outlived the drop, so it has to sync with the broker again, as at the
    // start.
    session_start_sync(s, now_ns);
  }
  // The broker's clock.
  const int64_t dt = now_ns - last_pass_ns_;
  if (options_.tick_ns == 0) {
    // Without a tick length the broker's whole step runs every pass over the
    // time since the previous one.
    sim_tick(b, dt);
  } else {
    // The clock follows every pass, while the step runs with no time of its own, or the same time
    // would count twice. With a 10 ms tick and passes at 4, 8 and 12 ms the step runs at 12, and
    // next at 22 or later: a late step is not made up for.
    if (dt > 0) b.clock += dt;
    if (now_ns - last_step_ns_ >= options_.tick_ns) {
      sim_tick(b, 0);
      last_step_ns_ = now_ns;
    }
  }
  last_pass_ns_ = now_ns;
  for (const oms::live::RouteCommand& c : commands) session_handle_command(s, c, now_ns);
  for (const BrokerRequest& r : s.requests) sim_handle_request(b, r);
  s.requests.clear();
  // Deliver what is due; while dropped it is lost.
  delivered_.clear();
  // The broker's counter is a running total; the difference across this one call is what this pass
  // lost.
  const uint64_t lost_before = b.counters.dropped_reports;
  sim_deliver_due(b, delivered_);
  lost_ += b.counters.dropped_reports - lost_before;
  // Closeouts and timers do not count as work, so a pass in which only they acted may be followed
  // by a sleep.
  const bool had_work = !commands.empty() || !delivered_.empty();
  for (const ExecReport& r : delivered_) session_on_report(s, r, now_ns, out);
  if (!s.outbox.empty()) drain_outbox(s, now_ns);
  out.insert(out.end(), s.reports.begin(), s.reports.end());
  s.reports.clear();
  for (size_t i = 0; i < s.closeouts.size(); ++i)
    if (s.closeouts[i].active) closeout_step(s, s.closeouts[i].instrument, s.closeouts[i].account, now_ns);
  session_timers(s, now_ns, out);
  out.insert(out.end(), s.reports.begin(), s.reports.end());
  s.reports.clear();
  // Sends what the reports, the outbox, closeouts and timers asked for without waiting a pass.
  // Delivery has already run, so answers to these come in a later pass at the earliest.
  for (const BrokerRequest& r : s.requests) sim_handle_request(b, r);
  s.requests.clear();
  for (size_t i = out_before; i < out.size(); ++i) out[i].session = options_.session_id;
  passes_ += 1;
  publish_status(now_ns);
  return had_work;
}

// Only the newest record is kept: two calls between passes reach the broker as one update. The
// count moves under the same lock as the record, so a reader never sees one without the other.
void live_shared_set_market(LiveSharedBlock& block, const SimMarketRecord& market) {
  std::lock_guard lock(block.market_mutex);
  block.market = market;
  block.market_changes += 1;
}

void live_shared_set_marks(LiveSharedBlock& block, std::vector<std::pair<uint32_t, int64_t>> marks) {
  std::lock_guard lock(block.market_mutex);
  block.mark_list = std::move(marks);
  block.mark_changes += 1;
}

// The market and the marks the live session changed since the last pass. The
// broker fills against the last trade, or the middle of the quote before any.
LiveMarketSnapshot live_market_snapshot_clone(const LiveSharedBlock& block) {
  // One lock covers both copies, so marks and market belong to the same moment.
  std::lock_guard lock(block.market_mutex);
  return {block.mark_list, block.market};
}

bool live_shared_set_faults(LiveSharedBlock& block, const SimFaults& faults) {
  std::lock_guard lock(block.faults_mutex);
  // Equal levels leave the count alone, and the broker thread then takes nothing.
  if (block.faults.rates == faults.rates && block.faults.clock_offset_ns == faults.clock_offset_ns) return false;
  block.faults = faults;
  block.faults_changes += 1;
  return true;
}

SimFaults live_shared_faults(const LiveSharedBlock& block) {
  std::lock_guard lock(block.faults_mutex);
  return block.faults;
}

// Market and marks are copied under the lock and applied after it, which keeps the writers' wait
// short.
void SimSession::take_shared_market() {
  if (!options_.shared) return;
  LiveSharedBlock& sh = *options_.shared;
  std::optional<SimMarketRecord> market;
  std::vector<std::pair<uint32_t, int64_t>> marks;
  bool marks_changed = false;
  {
    std::lock_guard lock(sh.market_mutex);
    if (sh.market_changes != market_seen_) {
      market_seen_ = sh.market_changes;
      market = sh.market;
    }
    if (sh.mark_changes != marks_seen_) {
      marks_seen_ = sh.mark_changes;
      marks = sh.mark_list;
      marks_changed = true;
    }
  }
  {
    std::lock_guard lock(sh.faults_mutex);
    if (sh.faults_changes != faults_seen_) {
      faults_seen_ = sh.faults_changes;
      broker_->config.faults.rates = sh.faults.rates;  // the clock offset stays the one the broker started with
    }
  }
  SimBroker& b = *broker_;
  if (market) {
    market_updates_ += 1;
    const SimMarketRecord& m = *market;
    // With no last trade, bid 100 and ask 103 give 100 + 3 / 2 = 101. A one-sided quote gives 0,
    // which the next check skips.
    const int64_t price = m.last > 0 ? m.last : (m.bid > 0 && m.ask > 0 ? m.bid + (m.ask - m.bid) / 2 : 0);
    if (m.instrument != 0 && price > 0) sim_set_live_price(b, m.instrument, price);
  }
  // Marks go in after the market record. A mark of 0 is passed over, leaving the price the broker
  // already had.
  if (marks_changed)
    for (const auto& [instrument, price] : marks)
      if (price > 0) sim_set_live_price(b, instrument, price);
}

void SimSession::publish_status(int64_t now_ns) {
  if (!options_.shared) return;
  // The first publication is tested for separately, since subtracting INT64_MIN would overflow.
  // After 39,999,999 ns this still returns; at 40,000,000 it publishes.
  if (last_publish_ns_ != INT64_MIN && now_ns - last_publish_ns_ <= kBrokerStatusEveryNs - 1) return;
  last_publish_ns_ = now_ns;
  const SimBroker& b = *broker_;
  BrokerStatus st;
  std::vector<uint32_t> known;
  for (const auto& [instrument, price] : b.reference) known.push_back(instrument);
  for (const SynthInstrument& i : b.config.synthetic) known.push_back(i.instrument);
  // An instrument can be both priced and synthetic; sorting brings the duplicates together for
  // `unique`.
  std::sort(known.begin(), known.end());
  known.erase(std::unique(known.begin(), known.end()), known.end());
  for (uint32_t instrument : known) {
    const auto it = b.reference.find(instrument);
    st.marks.emplace_back(instrument, it == b.reference.end() ? 0 : it->second);
  }
  // The key holds the instrument above the low 16 bits and the account in them: 458,755 is 7 *
  // 65,536 + 3, instrument 7 and account 3.
  for (const auto& [key, qty] : b.positions)
    if (qty != 0) st.positions.push_back({static_cast<uint32_t>(key >> 16), static_cast<uint16_t>(key & 0xFFFF), qty});
  std::sort(st.positions.begin(), st.positions.end(), [](const auto& x, const auto& y) {
    return std::pair(x.instrument, x.account) < std::pair(y.instrument, y.account);
  });
  BrokerStatusRecord& r = st.record;
  r.marks = st.marks.size();
  r.positions = st.positions.size();
  r.published_ns = now_ns;
  r.counters = b.counters;
  r.dropped = reconnect_ns_ != 0;
  // Rounded down to whole milliseconds, so in the last one this reads 0 while `dropped` is still
  // 1.
  r.reconnect_ms =
      reconnect_ns_ == 0 ? 0 : static_cast<uint64_t>(std::max<int64_t>(reconnect_ns_ - now_ns, 0) / 1'000'000);
  r.drops = drops_;
  r.market_updates = market_updates_;
  // The lists are built before locking, so readers wait only for the count and the move. `r`
  // refers into `st`, so its last field must be set before `st` is moved away.
  std::lock_guard lock(options_.shared->status_mutex);
  options_.shared->publications += 1;
  r.publications = options_.shared->publications;
  options_.shared->status = std::move(st);
}

BrokerStatus read_broker_status(const LiveSharedBlock& block) {
  std::lock_guard lock(block.status_mutex);
  return block.status;
}

// Blocks the calling thread until `stop` is seen, which is tested once per pass, so a pass under
// way finishes. Pass times count from this call on a steady clock; the wall clock serves only the
// hub's venue states and commands.
std::expected<void, SessionError> SimSession::run(ExecIoHub& hub, const std::atomic<bool>& stop) {
  using Clock = std::chrono::steady_clock;
  const auto start = Clock::now();
  const auto now = [&] { return std::chrono::duration_cast<std::chrono::nanoseconds>(Clock::now() - start).count(); };
  std::vector<ExecReport> out;
  std::vector<oms::live::RouteCommand> commands;
  out.reserve(4'096);
  commands.reserve(1'024);
  hub.set_venue_state(kVenueRunning, options_.wall_clock());
  begin(now(), out);
  for (const ExecReport& r : out) hub.stage(r);
  hub.flush(now());
  int64_t last_work_ns = now();
  while (!stop.load(std::memory_order_acquire)) {
    const int64_t t = now();
    commands.clear();
    out.clear();
    oms::live::RouteCommand c;
    const int64_t wall = options_.wall_clock();
    while (hub.next_command(c, wall)) commands.push_back(c);
    const bool work = pass(t, commands, out);
    for (const ExecReport& r : out) hub.stage(r);
    hub.flush(t);
    // An idle pass sleeps only when the hub has nothing pending; otherwise the loop goes straight
    // round to flush again.
    if (work) {
      last_work_ns = t;
    } else if (!hub.has_pending()) {
      hub.wait_idle(broker_idle_is_long(t, last_work_ns));
      hub.note_wakeup(now());
    }
  }
  hub.set_venue_state(kVenueDown, options_.wall_clock());
  hub.flush(now());
  return {};
}

}  // namespace qx::exec
