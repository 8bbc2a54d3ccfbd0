#include "engine/live/session.hpp"

#include <algorithm>
#include <chrono>
#include <cstring>
#include <map>
#include <span>
#include <variant>

#include "exec/journal_check.hpp"
#include "oms/pnl.hpp"
#include "oms/state.hpp"
#include "platform/thread.hpp"

namespace qx::engine::live {

namespace fs = std::filesystem;

bool KillState::killed(uint16_t owner) const {
  return exec::kill_record_killed(*record, owner);
}

void KillState::set(uint16_t owner, bool on) {
  exec::kill_record_set(*record, owner, on);
}

namespace {

int64_t steady_now() {
  return std::chrono::duration_cast<std::chrono::nanoseconds>(std::chrono::steady_clock::now().time_since_epoch())
      .count();
}

std::string lower(std::string s) {
  std::transform(s.begin(), s.end(), s.begin(), [](unsigned char c) { return std::tolower(c); });
  return s;
}

// One writer of each control journal per process: two sessions that wrote it
// each through their own writer would break its chain at the second kill.
std::shared_ptr<ControlJournal> shared_control(const std::string& path) {
  static std::mutex registry_mutex;
  static std::map<std::string, std::weak_ptr<ControlJournal>> registry;
  std::lock_guard lock(registry_mutex);
  std::error_code ec;
  const std::string key = fs::weakly_canonical(path, ec).string();
  auto& slot = registry[ec ? path : key];
  if (auto live = slot.lock()) return live;
  auto fresh = std::make_shared<ControlJournal>();
  slot = fresh;
  return fresh;
}

// Empty, or why the record could not be kept; the kill itself goes ahead either way.
std::string append_owner_record(ControlJournal& c, uint8_t kind, uint16_t owner, uint64_t mode, int64_t wall_ns) {
  std::lock_guard lock(c.mutex);
  if (!c.writer) return {};
  uint8_t payload[16] = {};
  std::memcpy(payload, &owner, 2);
  std::memcpy(payload + 8, &mode, 8);
  auto r = live_journal_append(*c.writer, kind, kind == 20 ? 4 : 1, 1, wall_ns, 0, payload);
  if (r) r = journal_flush(*c.writer);
  return r ? std::string() : r.error().text;
}

bool adds_exposure(const oms::OmsMessage& m) {
  return !(std::holds_alternative<oms::MsgCancel>(m) || std::holds_alternative<oms::MsgCancelAll>(m) ||
           std::holds_alternative<oms::MsgFlatten>(m) || std::holds_alternative<oms::MsgClosePart>(m) ||
           std::holds_alternative<oms::MsgCancelLeg>(m));
}

void note(LiveSession& s, const std::string& text) {
  exec::live_note_add(*s.status, text, s.wall_clock());
}

// Appends a record to the kill switch history and flushes it; the caller holds its lock.
std::expected<void, exec::JournalError> append_control(ControlJournal& c, uint8_t kind, int64_t wall_ns,
                                                       std::span<const uint8_t> payload) {
  if (!c.writer) return {};
  auto r = exec::live_journal_append(*c.writer, kind, 0, 1, wall_ns, 0, payload);
  if (r) r = exec::journal_flush(*c.writer);
  return r;
}

// Writes what a check found into the history, unless it is already an open
// finding there (under the history's lock), and the unknown kill state when
// the history does not hold it yet. Returns why it could not, or empty.
std::string record_findings(ControlJournal& c, const std::vector<std::string>& found,
                            std::vector<std::string>& open_texts, bool unknown, bool& unknown_recorded,
                            int64_t wall_ns) {
  std::string error;
  for (const std::string& text : found) {
    if (text == exec::kKillStateUnknownText ||
        std::find(open_texts.begin(), open_texts.end(), text) != open_texts.end())
      continue;
    std::vector<uint8_t> payload(std::min<size_t>(text.size(), 192));
    std::memcpy(payload.data(), text.data(), payload.size());
    if (auto r = append_control(c, exec::kControlRecordFinding, wall_ns, payload); !r) error = r.error().text;
    open_texts.push_back(text);
  }
  if (unknown && !unknown_recorded) {
    uint8_t payload[8];
    std::memcpy(payload, &wall_ns, 8);
    if (auto r = append_control(c, exec::kControlRecordUnknown, wall_ns, payload); !r)
      error = r.error().text;
    else
      unknown_recorded = true;
  }
  return error;
}

// A session start record's payload: the session's nonce, then the version text.
std::vector<uint8_t> session_start_payload(uint64_t nonce) {
  std::vector<uint8_t> p(48, 0);
  std::memcpy(p.data(), &nonce, 8);
  std::memcpy(p.data() + 8, kEngineVersionText, std::strlen(kEngineVersionText));
  return p;
}

// The journals of a start: the checks, the kill state, both writers.
std::expected<std::optional<exec::JournalWriter>, std::string> open_journals(LiveSession& s,
                                                                             const LiveSessionConfig& config) {
  if (!config.data_folder) return std::optional<exec::JournalWriter>{};
  const fs::path orders = *config.data_folder / "orders";
  const fs::path account = orders / config.account_name;
  const std::string control_path = (orders / config.control_name).string();
  const std::string today = exec::journal_day_name(s.wall_clock());
  s.control = shared_control(control_path);
  exec::OrdersCheck check;
  {
    // Another session of this process may be writing the history: read it under the same lock.
    std::lock_guard lock(s.control->mutex);
    check = exec::journal_check_orders(orders.string(), config.control_name, today);
    if (!s.control->writer) {
      auto w = exec::journal_open(control_path, exec::Hash32{}, exec::journal_control_head_path(control_path));
      if (!w) return std::unexpected(w.error().text);
      if (!w->repaired.empty()) check.problems.push_back(w->repaired);
      if (auto f = exec::journal_flush(*w); !f) return std::unexpected(f.error().text);
      s.control->writer = std::move(*w);
    }
  }
  for (uint16_t owner = 0; owner < 64; ++owner)
    if (check.control.killed.test(owner)) s.kill.set(owner, true);
  // The history's own word on this owner: an unknown kill state it holds,
  // or one it leaves by having been lost or cut.
  const bool unknown = check.control.unknown_owners.test(s.owner);
  if (unknown) {
    s.kill.unknown.store(true);
    s.kill.set(s.owner, true);
    if (std::find(check.problems.begin(), check.problems.end(), exec::kKillStateUnknownText) == check.problems.end())
      check.problems.push_back(exec::kKillStateUnknownText);
  } else {
    std::erase(check.problems, std::string(exec::kKillStateUnknownText));  // other owners', not this one's
  }
  s.partial_days = std::move(check.partial_days);
  // The broker thread acts on a change of the count: a kill restored from the
  // history reaches it like a fresh one.
  s.kill.record->changes.fetch_add(1, std::memory_order_acq_rel);

  const exec::DayJournalCheck days = exec::journal_check_days(account.string(), today);
  std::vector<std::string> found = std::move(check.problems);
  const std::string path = (account / today).string();
  auto daily = exec::journal_open(path, days.seed, (account / exec::kDayHeadName).string());
  if (!daily) return std::unexpected(daily.error().text);
  if (!daily->repaired.empty()) found.push_back(daily->repaired);
  // Every start shows the findings still open, then what it found itself;
  // what is new is written down so that later starts show it too.
  std::vector<std::string> open_texts;
  for (const exec::ControlFinding& f : check.control.findings) open_texts.push_back(f.text);
  s.journal_problems = open_texts;
  for (const std::string& p : found)
    if (std::find(s.journal_problems.begin(), s.journal_problems.end(), p) == s.journal_problems.end())
      s.journal_problems.push_back(p);
  {
    std::lock_guard lock(s.control->mutex);
    bool recorded = !check.control.cut;  // when not cut, an unknown state comes from the history itself
    const std::string error = record_findings(*s.control, found, open_texts, unknown, recorded, s.wall_clock());
    if (!error.empty()) s.journal_problems.push_back("the findings could not be written: " + error);
  }
  if (auto a = exec::live_journal_append(*daily, 1, 0, 0, s.wall_clock(), 0, session_start_payload(config.nonce)); !a)
    return std::unexpected(a.error().text);
  if (auto f = exec::journal_flush(*daily); !f) return std::unexpected(f.error().text);
  s.daily_path = path;
  return std::optional<exec::JournalWriter>{std::move(*daily)};
}

// The whole check of the days the start vouched for by their first and last
// record. A day found altered is a finding like any other, and the kill state
// it leaves is unknown: trading stops until the user unkills.
void verify_days_whole(LiveSession& s) {
  std::vector<std::string> problems;
  for (const auto& [folder, days] : s.partial_days)
    for (const std::string& p : exec::journal_verify_days_whole(folder, days))
      problems.push_back(fs::path(folder).filename().string() + "/" + p);
  if (!problems.empty()) {
    std::vector<std::string> open_texts = s.journal_problems;
    bool recorded = s.kill.unknown.load();
    std::string error;
    {
      std::lock_guard lock(s.control->mutex);
      error = record_findings(*s.control, problems, open_texts, true, recorded, s.wall_clock());
    }
    s.kill.unknown.store(true);
    s.kill.set(s.owner, true);
    s.driver_wake->notify();
    problems.push_back(exec::kKillStateUnknownText);
    if (!error.empty()) problems.push_back("the findings could not be written: " + error);
    for (const std::string& p : problems) note(s, p);
    std::lock_guard lock(s.late_mutex);
    s.late_problems.insert(s.late_problems.end(), problems.begin(), problems.end());
  }
  s.journals_verified.store(true, std::memory_order_release);
}

}  // namespace

std::string live_start_error_text(const std::string& error) {
  return "The simulated broker could not start: " + error;
}

std::expected<std::unique_ptr<LiveSessionHandle>, std::string> live_session_start(LiveSessionConfig config) {
  auto s = std::make_shared<LiveSession>();
  s->start_ns = steady_now();
  s->display_name = config.display_name;
  s->account_name = config.account_name;
  s->wall_clock = config.wall_clock;
  s->owner = config.owner;
  s->broker_view = config.broker_view ? config.broker_view : std::make_shared<exec::LiveSharedBlock>();
  s->status = std::make_shared<exec::LiveWorkerStatus>();
  // The order gate reads the kill switch's mask.
  const std::shared_ptr<std::atomic<uint64_t>> mask(s->kill.record, &s->kill.record->mask);

  // The broker session.
  exec::SimSessionOptions so;
  so.broker = config.broker;
  if (std::find(so.broker.owners.begin(), so.broker.owners.end(), config.owner) == so.broker.owners.end())
    so.broker.owners.push_back(config.owner);
  so.kill_mask = mask;
  so.shared = s->broker_view;
  so.tick_ns = config.broker_tick_ns;
  so.wall_clock = config.wall_clock;
  auto broker = std::make_shared<exec::SimSession>(so);
  exec::SessionParams params;
  params.accounts.resize(1);
  params.accounts[0].account = config.owner;
  if (auto c = broker->connect(params); !c) return std::unexpected(c.error().text);

  // The hub between the broker thread and the live worker; kill messages go
  // through its urgent queue, ahead of every order.
  exec::HubOptions ho;
  ho.kill = s->kill.record;
  ho.urgent_capacity = 64;
  uint32_t top = 0;
  for (const core::Instrument& i : config.instruments) top = std::max(top, i.id);
  ho.routes.assign(size_t{top} + 1, 0);
  auto hub = std::make_shared<exec::ExecIoHub>(ho);
  exec::HubClientEnds ends = hub->add_client();
  s->driver_wake = hub->wake();
  s->driver_inbox.emplace(hub->urgent_sender());
  s->inbox = std::make_shared<exec::LiveInbox>(ends.wake);

  auto worker = std::make_shared<exec::LiveWorker>();
  worker->status = s->status;
  worker->inbox = s->inbox;
  worker->broker_wake = hub->wake();
  worker->shared_requests = hub->urgent_sender();
  worker->market = s->broker_view;
  s->mark_refresh->store(config.mark_refresh);
  worker->mark_refresh = s->mark_refresh;
  worker->owner = config.owner;
  worker->start_ns = s->start_ns;
  worker->wall_clock = config.wall_clock;
  if (!config.instruments.empty()) worker->default_instrument = config.instruments.front().id;
  if (auto journal = open_journals(*s, config); !journal) {
    return std::unexpected(journal.error());
  } else {
    worker->journal.file = std::move(*journal);
  }
  for (const std::string& p : s->journal_problems) note(*s, p);

  // The account's order management and live route.
  // The account's size limits are kept at 8 decimals, whatever the instrument.
  oms::OmsLimits limits;
  limits.qty_limit_exp = oms::kLimitQtyExp;
  worker->oms = oms::oms_state_new(limits, 1, oms::oms_shared_new(1, oms::AccountLimits{}, core::SessionSpec{}));
  for (const core::Instrument& i : config.instruments) oms::oms_register_instrument(worker->oms, i);
  worker->oms.route = std::make_shared<oms::live::LiveRoute>();
  oms::live::LiveRoute& r = *worker->oms.route;
  r.account_label = config.display_name;
  r.kill_mask = mask;
  r.account = config.owner;
  r.route_byte = 1;
  r.venue_key_prefix = (exec::kOwnKeyTag << 32) | (config.nonce & 0xFFFF'FFFF);
  r.next_venue_seq = 1;
  r.snapshot_misses_tolerated = config.snapshot_misses_tolerated;
  r.snapshot_grace_ns = config.snapshot_grace_ns;
  r.check_interval_ns = config.position_takeover_ns;
  worker->hub = std::move(ends);

  auto handle = std::make_unique<LiveSessionHandle>();
  handle->session = s;
  const std::string name = lower(config.account_name);
  try {
    handle->threads.emplace_back([s, broker, hub, name] {
      platform::set_current_thread_name("qx-exec-" + name);
      (void)broker->run(*hub, s->stop);
    });
    handle->threads.emplace_back([s, worker, hub, name] { exec::live_worker_run(*worker, name, s->stop); });
    if (s->control && !s->partial_days.empty()) {
      handle->threads.emplace_back([s, name] {
        platform::set_current_thread_name("qx-jchk-" + name);
        verify_days_whole(*s);
      });
    } else {
      s->journals_verified.store(true, std::memory_order_release);
    }
  } catch (const std::system_error& e) {
    // Nothing is left running without a handle: the broker thread is stopped first.
    live_session_stop(*handle);
    return std::unexpected(std::string(e.what()));
  }
  return handle;
}

void live_session_stop(LiveSessionHandle& handle) {
  LiveSession& s = *handle.session;
  s.stop.store(true, std::memory_order_release);
  s.driver_wake->notify();
  s.inbox->wake()->notify();
  std::vector<std::thread> threads;
  {
    std::lock_guard lock(handle.threads_mutex);
    threads.swap(handle.threads);
  }
  for (std::thread& t : threads)
    if (t.joinable()) t.join();
}

uint64_t live_send_command(LiveSession& s, exec::LiveCommand command) {
  return s.inbox->send(std::move(command));
}

std::shared_ptr<exec::ReplySlot> live_queue_command(LiveSession& s, const oms::OmsMessage& message) {
  // The worker's gate refuses the orders of a killed account and journals the
  // refusal; the kill mask holds owners below 64 only, so the unknown kill
  // state of a higher owner, which the gate cannot see, is refused here.
  if (s.owner >= 64 && s.kill.unknown.load() && adds_exposure(message)) {
    auto slot = std::make_shared<exec::ReplySlot>();
    slot->put(oms::OmsReject{oms::RejectReason::Killed, 0, 0});
    return slot;
  }
  return s.inbox->request(message);
}

void live_cancel_all(LiveSession& s, uint32_t filter, uint32_t instrument) {
  exec::LiveCommand c;
  c.kind = exec::LiveCommandKind::RouteAction;
  c.filter = filter;
  c.instrument = instrument;
  live_send_command(s, std::move(c));
}

uint64_t live_set_risk_limits(LiveSession& s, const oms::AccountLimits& account, const exec::LiveRouteLimits& route) {
  {
    std::lock_guard lock(s.limits_mutex);
    s.account_limits = account;
    s.route_limits = route;
  }
  exec::LiveCommand c;
  c.kind = exec::LiveCommandKind::Limits;
  c.account_limits = account;
  c.route_limits = route;
  return live_send_command(s, std::move(c));
}

std::pair<oms::AccountLimits, exec::LiveRouteLimits> live_limits_from_form(int64_t max_position, int64_t max_order_qty,
                                                                           int64_t max_daily_loss,
                                                                           int64_t max_notional) {
  int64_t day = 0;
  if (__builtin_mul_overflow(max_notional, int64_t{20}, &day)) day = INT64_MAX;
  return {oms::AccountLimits{max_position, max_order_qty, max_daily_loss, 5},
          exec::LiveRouteLimits{max_notional, day, 200, 120, 50}};
}

bool live_limits_set(const oms::AccountLimits& a, const exec::LiveRouteLimits& r) {
  return a.max_position >= 1 && a.max_order_qty >= 1 && a.max_daily_loss >= 1 && r.max_notional >= 1;
}

namespace {
void note_history_error(LiveSession& s, const std::string& error) {
  if (!error.empty()) note(s, "the kill switch history could not be written: " + error);
}
}  // namespace

void live_prepare_account(LiveSession& s, bool arm) {
  int64_t unit = 1;
  for (uint8_t i = 0; i < oms::kLimitQtyExp; ++i) unit *= 10;
  live_set_risk_limits(s, oms::AccountLimits{10 * unit, unit, 1'000'000'000, 5},
                       exec::LiveRouteLimits{100'000'000'000, 2'000'000'000'000, 200, 120, 50});
  exec::LiveCommand c;
  c.kind = exec::LiveCommandKind::Enable;
  c.bit = 1;
  live_send_command(s, c);
  if (arm) {
    c.kind = exec::LiveCommandKind::Arm;
    live_send_command(s, c);
  }
}

void live_press_kill_switch(LiveSession& s, uint8_t mode) {
  if (s.control) note_history_error(s, append_owner_record(*s.control, 20, s.owner, mode, s.wall_clock()));
  s.kill.set(s.owner, true);
  // The kill message is never lost: while the broker thread's inbox is full,
  // wait for it to take one (it does every pass) unless the session stops.
  oms::live::RouteCommand k;
  k.qty = mode;
  k.account = s.owner;
  k.kind = static_cast<oms::live::RouteCommandKind>(exec::kCommandKill);
  k.flags = oms::live::kFlagUrgent;
  {
    std::lock_guard lock(s.driver_inbox_mutex);
    while (!s.driver_inbox->push(k) && !s.stop.load(std::memory_order_acquire)) {
      s.driver_wake->notify();
      std::this_thread::sleep_for(std::chrono::microseconds(100));
    }
  }
  s.driver_wake->notify();
  s.kill_presses.fetch_add(1, std::memory_order_acq_rel);
  exec::LiveCommand c;
  c.kind = exec::LiveCommandKind::Control;
  c.sub_kind = exec::kControlKill;
  c.price = mode;
  live_send_command(s, std::move(c));
}

uint64_t live_unkill(LiveSession& s) {
  if (s.control) note_history_error(s, append_owner_record(*s.control, 21, s.owner, 0, s.wall_clock()));
  s.kill.unknown.store(false);
  s.kill.set(s.owner, false);
  s.driver_wake->notify();
  exec::LiveCommand c;
  c.kind = exec::LiveCommandKind::Control;
  c.sub_kind = exec::kControlUnkill;
  return live_send_command(s, std::move(c));
}

void live_acknowledge_findings(LiveSession& s) {
  if (!s.control) return;
  std::string error;
  {
    std::lock_guard lock(s.control->mutex);
    if (!s.control->writer) return;
    const uint64_t last = s.control->writer->last_index;
    uint8_t payload[8];
    std::memcpy(payload, &last, 8);
    if (auto r = append_control(*s.control, exec::kControlRecordSeen, s.wall_clock(), payload); !r)
      error = r.error().text;
  }
  note(s, error.empty() ? "journal findings acknowledged" : "the acknowledgement could not be written: " + error);
}

std::vector<std::string> live_session_problems(LiveSession& s) {
  std::vector<std::string> out = s.journal_problems;
  std::lock_guard lock(s.late_mutex);
  out.insert(out.end(), s.late_problems.begin(), s.late_problems.end());
  return out;
}

std::vector<std::string> live_session_lines(const LiveSession& s) {
  return exec::live_lines_read(*s.status);
}

exec::LiveStatus live_session_status(const LiveSession& s) {
  return exec::live_status_read(*s.status);
}

bool live_session_killed(const LiveSession& s) {
  return s.kill.killed(s.owner) || s.kill.unknown.load();
}

}  // namespace qx::engine::live
