#include "exec/live_worker.hpp"

#include <algorithm>
#include <chrono>
#include <cstring>
#include <variant>

#include "core/idle_wait.hpp"
#include "exec/route_book.hpp"
#include "oms/book_view.hpp"
#include "oms/digest.hpp"
#include "oms/live/orders.hpp"
#include "oms/live/poll.hpp"
#include "platform/thread.hpp"

namespace qx::exec {

void ReplySlot::put(const oms::OmsReply& reply) {
  {
    std::lock_guard lock(mutex_);
    value_ = reply;
  }
  ready_.notify_all();
}

std::optional<oms::OmsReply> ReplySlot::wait_until(std::chrono::steady_clock::time_point deadline) {
  std::unique_lock lock(mutex_);
  ready_.wait_until(lock, deadline, [&] { return value_.has_value(); });
  return value_;
}

LiveStatus live_status_read(const LiveWorkerStatus& s) {
  std::lock_guard lock(s.status_mutex);
  return s.published;
}

std::vector<std::string> live_lines_read(const LiveWorkerStatus& s) {
  std::lock_guard lock(s.lines_mutex);
  return {s.lines.begin(), s.lines.end()};
}

void live_lines_add(LiveWorkerStatus& s, const std::string& line) {
  std::lock_guard lock(s.lines_mutex);
  if (s.lines.size() >= kJournalLinesKept) s.lines.pop_front();
  s.lines.push_back(line);
}

void live_note_add(LiveWorkerStatus& s, std::string_view text, int64_t wall_ns) {
  std::string line = journal_note_line(text, wall_ns);
  std::lock_guard lock(s.lines_mutex);
  if (s.lines.size() >= kJournalLinesKept) s.lines.pop_front();
  s.lines.push_back(std::move(line));
  s.last_note.assign(text);
}

std::string live_last_note(const LiveWorkerStatus& s) {
  std::lock_guard lock(s.lines_mutex);
  return s.last_note;
}

uint64_t LiveInbox::send(LiveCommand command) {
  uint64_t number = 0;
  {
    std::lock_guard lock(mutex_);
    queue_.push_back(std::move(command));
    number = ++sent_;
  }
  wake_->notify();
  return number;
}

std::shared_ptr<ReplySlot> LiveInbox::request(const oms::OmsMessage& message) {
  LiveCommand c;
  c.kind = LiveCommandKind::Request;
  c.message = message;
  c.reply = std::make_shared<ReplySlot>();
  auto reply = c.reply;
  send(std::move(c));
  return reply;
}

void LiveInbox::take_all(std::deque<LiveCommand>& out) {
  std::lock_guard lock(mutex_);
  while (!queue_.empty()) {
    out.push_back(std::move(queue_.front()));
    queue_.pop_front();
  }
}

namespace {

// The instrument a message concerns, when it names one itself.
std::optional<uint32_t> message_instrument(const oms::OmsMessage& m) {
  return std::visit(
      [](const auto& v) -> std::optional<uint32_t> {
        using T = std::decay_t<decltype(v)>;
        if constexpr (std::is_same_v<T, oms::MsgNew>) return v.request.instrument_id;
        if constexpr (std::is_same_v<T, oms::MsgNewBracket> || std::is_same_v<T, oms::MsgNewWithExits>)
          return v.entry.instrument_id;
        if constexpr (std::is_same_v<T, oms::MsgFlatten> || std::is_same_v<T, oms::MsgReverse> ||
                      std::is_same_v<T, oms::MsgClosePart>)
          return v.instrument_id;
        if constexpr (std::is_same_v<T, oms::MsgProtect>) return v.pair.instrument_id;
        return std::nullopt;
      },
      m);
}

// The instrument a refused message concerns: its own, or that of the live order it names (0: none).
uint32_t refusal_instrument(LiveWorker& w, const oms::OmsMessage& m) {
  if (const auto i = message_instrument(m)) return *i;
  uint64_t id = 0;
  if (const auto* x = std::get_if<oms::MsgCancel>(&m)) id = x->id;
  if (const auto* x = std::get_if<oms::MsgReplace>(&m)) id = x->id;
  if (const auto* x = std::get_if<oms::MsgCancelLeg>(&m)) id = x->id;
  if (const auto* x = std::get_if<oms::MsgCancelAll>(&m); x && x->has_instrument) return x->instrument_id;
  return oms::oms_order_instrument(w.oms, id).value_or(0);
}

// The instrument a refusal record names: the message's own, none for a
// message that names an order or for a cancel-all of every instrument.
uint32_t journal_instrument(const oms::OmsMessage& m) {
  if (const auto i = message_instrument(m)) return *i;
  if (const auto* x = std::get_if<oms::MsgCancelAll>(&m); x && x->has_instrument) return x->instrument_id;
  return 0;
}

// The route's journal outbox with the entries already taken from it: an entry
// joins it only while it holds at most 65,535, else it is dropped. No pass of
// the program's own comes near: at most 4,096 reports, and the window's
// commands one a click.
void push_entry(LiveWorker& w, const LiveJournalEntry& e) {
  if (w.entries.size() + w.route().journal_records.size() < oms::live::kMaxPendingJournal) w.entries.push_back(e);
}

void journal_control(LiveWorker& w, uint16_t sub_kind, int64_t value, int64_t now_ns) {
  if (!w.has_route()) return;  // an account without a live route keeps no journal
  LiveJournalEntry e;
  e.tag = kEntryControl;
  e.control = sub_kind;
  e.time_ns = now_ns;
  e.value = value;
  push_entry(w, e);
}

// Moves the route's journal records (its commands and the refusals of order
// management) into this pass's entries, so that they keep their place among
// the worker's own.
void take_route_journal(LiveWorker& w) {
  if (!w.has_route()) return;
  for (const oms::live::JournalRecord& r : w.route().journal_records) {
    LiveJournalEntry e;
    if (r.tag == kEntryRefusal) {
      // A request order management refused: its reason, instrument, time and values.
      const auto* bytes = reinterpret_cast<const uint8_t*>(&r);
      e.tag = kEntryRefusal;
      e.reason = bytes[oms::live::kRefusalReasonAt];
      std::memcpy(&e.instrument, bytes + oms::live::kRefusalInstrumentAt, 4);
      std::memcpy(&e.time_ns, bytes + oms::live::kRefusalTimeAt, 8);
      std::memcpy(e.detail, bytes + oms::live::kRefusalAAt, 16);
    } else {
      e.tag = kEntryCommand;
      e.sub_code = r.mode;
      e.command = r.command;
    }
    w.entries.push_back(e);
  }
  w.route().journal_records.clear();
}

// Order management works off what a report or a pass left: protection,
// linked stop and target, kill handling.
void post_step(LiveWorker& w, int64_t now_ns) {
  if (!w.has_route()) return;
  for (const oms::live::LiveEvent& e : w.route().pending_events) {
    w.events.push_back(e);
    if (w.events.size() > kLiveEventsKept) w.events.pop_front();
  }
  oms::live::live_route_poll(w.oms, now_ns);
  w.oms.events.clear();  // this state feeds no stream: the window reads the route's history
  w.oms.snapshots.clear();
  take_route_journal(w);
}

// Writes this pass's entries (one line each, and one record each into the
// journal file) and, at most every 100 ms, flushes the file. A failure is
// counted and, as every journal error while the session runs, shown nowhere;
// what could not be written is written again next pass, ahead of newer records.
void write_journal(LiveWorker& w, int64_t now_ns) {
  take_route_journal(w);
  bool failed = false;
  if (!w.entries.empty() || !w.journal.unwritten.empty())
    failed = !journal_write_batch(w.journal, w.entries, w.wall_clock());
  w.entries.clear();
  if (w.journal.lines_total != w.lines_seen) {
    const size_t fresh = std::min<uint64_t>(w.journal.lines_total - w.lines_seen, w.journal.lines.size());
    w.lines_seen = w.journal.lines_total;
    std::lock_guard lock(w.status->lines_mutex);
    for (size_t i = w.journal.lines.size() - fresh; i < w.journal.lines.size(); ++i) {
      if (w.status->lines.size() >= kJournalLinesKept) w.status->lines.pop_front();
      w.status->lines.push_back(w.journal.lines[i]);
    }
  }
  // At most one flush per interval, counted from the last flush made: a
  // record after a quiet stretch goes out at once, and a failed flush is
  // tried again at the next pass.
  if (w.journal.file && w.journal.file->unflushed > 0 && now_ns - w.last_flush_ns > kLiveFlushEveryNs - 1) {
    if (journal_flush(*w.journal.file)) {
      w.last_flush_ns = now_ns;
    } else {
      w.journal.flush_failures += 1;
      failed = true;
    }
  }
  if (w.has_route()) w.status->journal_dropped.store(w.route().journal_dropped, std::memory_order_relaxed);
  if (failed) w.status->journal_failures.fetch_add(1, std::memory_order_relaxed);
  w.status->journal_unwritten.store(w.journal.unwritten.size(), std::memory_order_relaxed);
}

// The order-management request of a command: refused at once (`RateLimited`)
// while the ring to the broker thread has fewer than 6 free slots, else
// carried out against a quote one tick either side of the instrument's mark.
void handle_request(LiveWorker& w, LiveCommand& c, int64_t now_ns) {
  const uint64_t free = w.hub.commands.capacity() - w.hub.commands.backlog();
  oms::OmsReply reply;
  if (free < kLiveMinFreeSlots) {
    reply = oms::OmsReject{oms::RejectReason::RateLimited, 0, 0};
    // Order management records its own refusals; this one is the worker's.
    if (w.has_route()) {
      LiveJournalEntry e;
      e.tag = kEntryRefusal;
      e.reason = static_cast<uint8_t>(oms::RejectReason::RateLimited);
      e.instrument = journal_instrument(c.message);
      e.time_ns = now_ns;
      push_entry(w, e);
    }
  } else {
    oms::VecBook book;
    std::optional<int64_t> last;
    // A message that names only an order (cancel, replace, cancel-all) is quoted
    // at the mark of that order's instrument, else of the session's first one.
    uint32_t inst = refusal_instrument(w, c.message);
    if (inst == 0) inst = w.default_instrument;
    const auto it = w.marks.find(inst);
    if (it != w.marks.end() && it->second >= 1) {
      book.set_level(oms::kBid, it->second - 1, 1'000'000);
      book.set_level(oms::kAsk, it->second + 1, 1'000'000);
      last = it->second;
    }
    reply = oms::oms_apply_message(w.oms, c.message, now_ns, book, last);
    take_route_journal(w);
  }
  if (c.reply) c.reply->put(reply);
}

void apply_limits(LiveWorker& w, const LiveCommand& c, int64_t now_ns) {
  const oms::AccountLimits& a = c.account_limits;
  w.oms.limits.max_position = a.max_position;
  w.oms.limits.max_order_qty = a.max_order_qty;
  w.oms.limits.max_daily_loss = a.max_daily_loss;
  w.oms.limits.lockout_minutes = a.lockout_minutes;
  if (w.oms.shared) oms::shared_write_limits(*w.oms.shared, a);
  if (!w.has_route()) return;
  oms::live::LiveRoute& r = w.route();
  r.max_notional = c.route_limits.max_notional;
  r.max_notional_day = c.route_limits.max_notional_day;
  r.price_collar_bp = c.route_limits.price_collar_bp;
  r.max_orders_per_minute = c.route_limits.max_orders_per_minute;
  r.max_open_orders = c.route_limits.max_open_orders;
  journal_control(w, kControlLiveLimits, c.route_limits.max_notional, now_ns);
  journal_control(w, kControlLimits, a.max_position, now_ns);
}

// Reconcile: a fresh snapshot of the session's owner, asked through the
// session's shared queue (dropped when it is full).
void request_snapshot(LiveWorker& w, int64_t now_ns) {
  journal_control(w, kControlReconcile, 0, now_ns);
  oms::live::RouteCommand snapshot;
  snapshot.time_ns = now_ns;
  snapshot.account = w.owner;
  snapshot.kind = static_cast<oms::live::RouteCommandKind>(kCommandSnapshot);
  if (w.shared_requests.valid()) (void)w.shared_requests.push(snapshot);
  if (w.broker_wake) w.broker_wake->notify();
}

// A price of the market: the instrument's mark, and the cost of a position the
// broker's count gave the route while no price was known, so that the position is
// valued from its first price on, never from nothing.
void take_mark(LiveWorker& w, uint32_t instrument, int64_t price, int64_t now_ns) {
  w.marks[instrument] = price;
  if (w.has_route() && route_mark(w.route(), instrument, price)) oms::live::live_route_refresh_positions(w.oms, now_ns);
  oms::oms_mark_to_market(w.oms, instrument, price, now_ns);
}

void handle_command(LiveWorker& w, LiveCommand& c, int64_t now_ns) {
  switch (c.kind) {
    case LiveCommandKind::Request:
      handle_request(w, c, now_ns);
      break;
    case LiveCommandKind::Enable:
      if (!w.has_route()) break;
      w.route().live_enabled = c.bit & 1;
      if (!w.route().live_enabled) w.route().armed = 0;
      journal_control(w, kControlEnabled, w.route().live_enabled, now_ns);
      break;
    case LiveCommandKind::Arm:
      // Arming an account that is not switched on leaves it disarmed.
      if (!w.has_route()) break;
      w.route().armed = (c.bit & 1) ? w.route().live_enabled : 0;
      journal_control(w, kControlArmed, w.route().armed, now_ns);
      break;
    case LiveCommandKind::Mark:
      if (c.price >= 1) take_mark(w, c.instrument, c.price, now_ns);
      break;
    case LiveCommandKind::Limits:
      apply_limits(w, c, now_ns);
      break;
    case LiveCommandKind::Control:
      journal_control(w, c.sub_kind, c.price, now_ns);
      break;
    case LiveCommandKind::RouteAction:
      if (w.has_route()) oms::live::route_cancel_all(w.route(), c.filter, c.instrument, now_ns, true);
      break;
    case LiveCommandKind::Reconcile:
      request_snapshot(w, now_ns);
      break;
  }
}

// Every 20 ms, when the session's switch is on: the shared market's marks, in
// its list's order, become the instruments' marks and value their positions.
void refresh_marks(LiveWorker& w, int64_t now_ns) {
  if (now_ns - w.last_mark_ns < kLiveMarkEveryNs) return;
  w.last_mark_ns = now_ns;
  if (!w.market || !w.mark_refresh || w.mark_refresh->load(std::memory_order_relaxed) == 0) return;
  const LiveMarketSnapshot snapshot = live_market_snapshot_clone(*w.market);
  for (const auto& [instrument, price] : snapshot.marks) take_mark(w, instrument, price, now_ns);
}

// A new trading day is shown at once, its result starting from 0, though no
// report or command comes: an idle account past midnight would otherwise keep
// showing the day before's result as today's.
void note_new_day(LiveWorker& w, int64_t day_before) {
  if (day_before != INT64_MIN && w.oms.trading_day != day_before) w.status_pending = true;
}

// The route's commands for the broker thread, in order: into its ring, else
// into the session's shared queue, else dropped; then the broker thread is woken.
void send_requests(LiveWorker& w) {
  if (!w.has_route()) return;
  w.requests.swap(w.route().command_queue);
  w.route().command_queue.clear();
  if (w.requests.empty()) return;
  size_t sent = 0;
  for (const oms::live::RouteCommand& c : w.requests)
    if (w.hub.commands.push(c) || (w.shared_requests.valid() && w.shared_requests.push(c))) sent += 1;
  w.requests.clear();
  w.status->commands_sent.fetch_add(sent, std::memory_order_relaxed);
  if (w.broker_wake) w.broker_wake->notify();
}

void journal_head(const LiveWorker& w, LiveStatus& st) {
  st.journal_records = w.journal.file ? w.journal.file->last_index + 1 : 0;
  st.journal_head.clear();
  if (!w.journal.file) return;
  static constexpr char kHex[] = "0123456789abcdef";
  for (uint8_t byte : w.journal.file->last_hash) {
    st.journal_head.push_back(kHex[byte >> 4]);
    st.journal_head.push_back(kHex[byte & 15]);
  }
}

void build_status(LiveWorker& w, LiveStatus& st) {
  st.account_limits = w.oms.shared ? oms::shared_read_limits(*w.oms.shared) : oms::AccountLimits{};
  st.commands_done = w.commands_done;
  st.realised_today = w.oms.realised_total;
  st.unrealised = w.oms.unrealised_total;
  journal_head(w, st);
  if (!w.has_route()) return;  // flags off, no orders, no positions
  const oms::live::LiveRoute& r = w.route();
  st.name = r.account_label;
  st.route_present = 1;
  st.enabled = r.live_enabled;
  st.armed = r.armed;
  st.further_flags[0] = r.further_flags[0];
  st.further_flags[1] = r.further_flags[1];
  st.owner = r.account;
  st.killed = oms::live::live_route_killed(r, r.account);
  st.route_limits = {r.max_notional, r.max_notional_day, r.price_collar_bp, r.max_orders_per_minute, r.max_open_orders};
  st.limits_set = st.account_limits.max_position >= 1 && st.account_limits.max_order_qty >= 1 &&
                  st.account_limits.max_daily_loss >= 1 && st.route_limits.max_notional >= 1;
  const auto& b = r.book_counters;
  const RouteReportCounters& c = w.counters;
  const uint64_t counters[16] = {w.status->reports.load(std::memory_order_relaxed),
                                 b.fills,
                                 b.duplicate_fills,
                                 b.cum_fills,
                                 b.overfills,
                                 b.late_fills,
                                 b.replaced,
                                 b.repaired_qty,
                                 b.taken_back,
                                 c.unmatched,
                                 c.adopted,
                                 c.unknown,
                                 c.absent,
                                 c.busts,
                                 c.corrections,
                                 r.commands_sent};
  std::copy(std::begin(counters), std::end(counters), st.counters);
  st.lockout_until_ns = w.oms.shared ? w.oms.shared->lockout_until.load(std::memory_order_relaxed) : 0;
  st.orders.clear();
  st.unknown_orders = 0;
  size_t finished = 0;
  for (auto it = r.route_orders.rbegin(); it != r.route_orders.rend(); ++it) {
    const oms::live::RouteOrder& o = *it;
    if (o.state == oms::RouteOrderState::StatusUnknown) st.unknown_orders += 1;
    if (oms::live::route_state_is_final(o.state) && finished++ >= kLiveStatusFinishedOrders) continue;
    LiveStatusOrder row;
    row.client_order_id = o.client_order_id;
    row.qty = o.qty;
    row.filled = o.filled;
    row.price = o.limit_price;
    row.stop_price = o.stop_price;
    row.avg_fill_price = o.filled > 0 ? static_cast<double>(o.fill_cost) / static_cast<double>(o.filled) : 0.0;
    row.list_id = o.list_id;
    row.instrument = o.instrument_id;
    row.child = o.leg != 0 || (o.flags & oms::live::kFlagProtective) != 0;
    row.pair_leg = (o.flags & oms::live::kFlagPairLeg) != 0;
    row.state = static_cast<uint8_t>(o.state);
    row.order_type = o.order_type > 3 ? 1 : o.order_type;
    row.side = o.side == 1 || o.side == 2 ? o.side : 1;
    row.foreign = (o.book_flags & oms::live::kBookFoundAtBroker) != 0;
    if ((o.flags & oms::live::kFlagProtective) != 0)
      row.role = row.order_type == uint8_t(oms::OrderType::Stop) || row.order_type == uint8_t(oms::OrderType::StopLimit)
                     ? 2
                 : row.order_type == uint8_t(oms::OrderType::Limit) ? 3
                                                                    : 0;
    st.orders.push_back(row);
  }
  st.positions.clear();
  for (const oms::OmsInstrument& in : w.oms.instruments) {
    const auto it = r.positions.find((uint64_t{in.instrument.id} << 16) | r.account);
    if (it == r.positions.end()) continue;
    const oms::live::RoutePosition& p = it->second;
    if (p.qty == 0 && p.realised == 0 && p.replacements == 0 && p.broker_qty == 0) continue;
    st.positions.push_back({p.qty, p.qty != 0 ? static_cast<double>(p.cost) / static_cast<double>(p.qty) : 0.0,
                            in.has_last_price ? in.last_price : in.last_fill_price, in.unrealised, p.broker_qty,
                            in.instrument.id, p.replacements, p.mismatches, p.needs_check, in.realised});
  }
  st.activity.clear();
  st.activity_last = r.events_recorded;
  for (auto it = r.event_history.rbegin(); it != r.event_history.rend() && st.activity.size() < kLiveStatusActivity;
       ++it)
    st.activity.push_back(*it);
  protection_notices(r, st.notices);
}

void publish_status(LiveWorker& w, int64_t now_ns) {
  if (!w.status_pending || now_ns - w.last_status_ns < kLiveStatusEveryNs) return;
  w.status_pending = false;
  w.last_status_ns = now_ns;
  LiveStatus st;
  build_status(w, st);
  std::lock_guard lock(w.status->status_mutex);
  w.status->published = std::move(st);
  w.status->publications += 1;
}

int64_t steady_ns() {
  return std::chrono::duration_cast<std::chrono::nanoseconds>(std::chrono::steady_clock::now().time_since_epoch())
      .count();
}

}  // namespace

bool live_worker_pass(LiveWorker& w, int64_t now_ns) {
  const int64_t day = w.oms.trading_day;
  // Reports: at most 4,096 a pass, so that commands never wait behind a burst.
  size_t taken = 0;
  uint64_t applied = 0;
  while (taken < kLiveReportsPerPass) {
    const auto r = w.hub.reports.pop();
    if (!r) break;
    taken += 1;
    if (!w.has_route()) continue;  // taken and dropped
    LiveJournalEntry e;
    e.tag = kEntryReport;
    e.report = *r;
    e.time_ns = now_ns;
    push_entry(w, e);
    applied += 1;
    route_apply_report(w.route(), *r, now_ns, w.cumulative, w.counters);
    if (report_is_fill(r->kind)) w.status->fills.fetch_add(1, std::memory_order_relaxed);
    post_step(w, now_ns);
  }
  if (taken > 0) {
    w.status_pending = true;
    // The connection state before the count of reports that brought it: a reader that
    // sees the count sees the state those reports left, never the one before them.
    if (w.has_route()) w.status->venue_state.store(w.route().venue_state, std::memory_order_relaxed);
    if (applied > 0) w.status->reports.fetch_add(applied, std::memory_order_release);
    w.status->changed->notify();
  }
  refresh_marks(w, now_ns);
  // Commands: every one waiting, in the order they were sent, until none is
  // left (those sent meanwhile included).
  bool commands = false;
  for (w.inbox->take_all(w.commands); !w.commands.empty(); w.inbox->take_all(w.commands)) {
    commands = true;
    w.status_pending = true;
    while (!w.commands.empty()) {
      LiveCommand c = std::move(w.commands.front());
      w.commands.pop_front();
      handle_command(w, c, now_ns);
      w.commands_done += 1;
    }
  }
  if (w.has_route()) route_protection_deadlines(w.route(), now_ns);
  post_step(w, now_ns);
  note_new_day(w, day);
  send_requests(w);
  write_journal(w, now_ns);
  publish_status(w, now_ns);
  return taken > 0 || commands;
}

void protection_notices(const oms::live::LiveRoute& r, std::vector<LiveStatusNotice>& out) {
  out.clear();
  for (const oms::live::ProtectionOutcome& o : r.outcome_ring)
    out.push_back({o.text, o.done_ns, static_cast<uint32_t>(o.job_id), static_cast<uint16_t>(o.alarm ? 2 : 0),
                   o.success, 0, o.instrument_id});
  for (const oms::live::ProtectionJob& j : r.protection_jobs)
    out.push_back({std::string(oms::live::protection_phase_text(j.phase)), j.started_ns,
                   static_cast<uint32_t>(j.job_id), 1, 0, 1, j.instrument_id});
}

void live_worker_run(LiveWorker& w, const std::string& name, const std::atomic<bool>& stop) {
  std::string lower = name;
  std::transform(lower.begin(), lower.end(), lower.begin(), [](unsigned char ch) { return std::tolower(ch); });
  platform::set_current_thread_name("qx-live-" + lower);
  // The worker's time: since the session's start instant.
  if (w.start_ns == INT64_MIN) w.start_ns = steady_ns();
  const auto worker_now = [&] { return std::max<int64_t>(steady_ns() - w.start_ns, 0); };
  // The scratch lists keep their room between passes.
  w.requests.reserve(64);
  w.entries.reserve(256);
  while (!stop.load(std::memory_order_acquire)) {
    const int64_t now = worker_now();
    // Wall-clock time is this time plus the offset. It is taken again every
    // pass: the steady clock stands still while the machine sleeps, and an
    // offset taken only at the start would put the trading day (its loss
    // limit and lockout) behind the wall clock by every hour slept.
    w.oms.clock_offset_ns = w.wall_clock() - now;
    live_worker_pass(w, now);
    // Until a command or a report arrives, at least 2 ms; a notification
    // during the pass ends the wait at once.
    const uint64_t idle =
        std::max<uint64_t>(core::process_idle_wait_ns().load(std::memory_order_relaxed), kLiveLeastWaitNs);
    w.inbox->wake()->signal_wait(0, std::chrono::nanoseconds(int64_t(std::min<uint64_t>(idle, INT64_MAX))));
  }
  // What the last passes wrote reaches the disk before the worker ends; commands still waiting are dropped.
  if (w.journal.file) {
    (void)journal_write_batch(w.journal, {}, w.wall_clock());
    (void)journal_flush(*w.journal.file);
  }
}

}  // namespace qx::exec
