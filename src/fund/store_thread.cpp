// The store thread: the only owner of the stored events. Each turn it takes the hub's
// commands and the fetch workers' reports, merges events, raises alerts, publishes query
// results and event sets, and runs the file upkeep (schedule cache every 5 s, seal on a
// new UTC day, purge once a day).
#include <chrono>

#include "fund/alerts.hpp"
#include "fund/files.hpp"
#include "fund/hub.hpp"
#include "fund/query.hpp"
#include "fund/store.hpp"

namespace qx::fund {

namespace {

constexpr int64_t kSecond = core::kNsPerSecond;

// One subscriber's standing query and its publishing state. With dirty true and last_publish 0, a
// new entry comes due in the turn that adds it, without waiting for an event to change.
struct Subscription {
  uint64_t id = 0;
  std::shared_ptr<const core::FundQuery> query;
  std::shared_ptr<spsc::WakeSignal> waker;
  spsc::TripleWriter<core::FundQueryResult> writer;
  uint64_t sequence = 1;
  uint64_t publish_count = 0;
  int64_t last_publish = 0;
  bool dirty = true;
};

struct Watcher {
  spsc::TripleWriter<EventSetRef> writer;
  uint64_t sequence = 1;
};

// The set holds ids 0 to 127 and larger ids are dropped, since they would index past the array. Id
// 70 goes to word 1, bit 6.
void set_bit(std::array<uint64_t, 2>& s, uint8_t id) {
  if (id < 128) s[id / 64] |= uint64_t{1} << (id % 64);
}

}  // namespace

// Loads the store, then repeats turns until a shutdown command or the stop flag, and saves and
// seals once more on the way out. Within a turn the order matters: commands first, then reports,
// alerts, query results, event sets and file upkeep, so each step sees what the earlier ones
// changed.
void fund_store_main(StoreArgs a) {
  FundStore st;
  st.folder = a.folder;
  std::vector<SourceStatus>& sources = a.sources;
  AlertState alerts;
  const int64_t t0 = a.clock->now_ns();
  fund_store_load(st, t0, a.keep_days);
  fund_seal_past_days(st, t0);
  fund_purge_old_days(st, t0, a.keep_days);
  fund_schedule_save(st, t0);
  // Set before fund_alerts_load, which is handed this state. The settings below are assigned after
  // the load, so the start arguments are the ones that stand.
  if (st.folder) alerts.alerts_folder = *st.folder / "alerts";
  fund_alerts_load(alerts, t0);
  alerts.lead_minutes = a.lead_minutes;
  alerts.result_alerts = a.result_alerts;
  alerts.lowest_importance = a.lowest_importance;

  std::vector<Subscription> subs;
  std::vector<Watcher> watchers;
  int64_t last_purge = t0, last_five = t0;
  uint32_t five_day = fund_day_number(t0);
  int64_t last_scan_second = 0;
  uint64_t status_generation = 0;
  // Starting at the largest value makes the first turn count as changed, whatever generation the
  // load left behind.
  uint64_t seen_events = ~0ull, seen_status = ~0ull;
  std::vector<uint32_t> candidates;

  const auto send_sched = [&](SchedCommand c) {
    if (a.sched) (void)a.sched->send(c);
    a.sched_wake.wake();  // taken at once, not at the scheduler's next look
  };

  bool shutdown = false;
  while (true) {
    a.wake->signal_wait(0, std::chrono::milliseconds(250));
    int64_t t = a.clock->now_ns();
    bool force_sets = false;
    // At most 128 commands per turn, so a flood of them cannot hold up reports and publishing; the
    // rest stay queued for the next turn.
    for (int k = 0; k < 128; ++k) {
      auto cmd = a.commands.pop();
      if (!cmd) break;
      std::visit(
          [&](auto& c) {
            using C = std::decay_t<decltype(c)>;
            if constexpr (std::is_same_v<C, CmdSubscribe>) {
              Subscription s;
              s.id = c.id;
              s.query = std::move(c.query);
              s.waker = std::move(c.waker);
              s.writer = spsc::TripleWriter<core::FundQueryResult>(std::move(c.buffer));
              subs.push_back(std::move(s));
            } else if constexpr (std::is_same_v<C, CmdUpdateQuery>) {
              for (auto& s : subs)
                if (s.id == c.id) {
                  s.query = std::move(c.query);
                  s.dirty = true;
                  break;
                }
            } else if constexpr (std::is_same_v<C, CmdUnsubscribe>) {
              std::erase_if(subs, [&](const Subscription& s) { return s.id == c.id; });
            } else if constexpr (std::is_same_v<C, CmdWatchEvents>) {
              watchers.push_back({spsc::TripleWriter<EventSetRef>(std::move(c.buffer)), 1});
              force_sets = true;
            } else if constexpr (std::is_same_v<C, CmdSetSourceEnabled>) {
              SourceStatus* s = nullptr;
              for (auto& x : sources)
                if (x.id == c.source) {
                  s = &x;
                  break;
                }
              const uint8_t on = c.on & 1;
              // Leaves only this command's handler, not the thread: a source blocked here cannot
              // be switched on, and the scheduler is not told. Switching it off still goes
              // through.
              if (s && s->blocked_here && on == 1) return;
              if (s && s->on != on) {
                s->on = on;
                ++status_generation;
              }
              // The source sits above the low byte and the action in it: 0 off, 1 on, 2 run now.
              // Source 3 gives 768, 769 or 770.
              send_sched(static_cast<SchedCommand>(c.source * 256 + on));
            } else if constexpr (std::is_same_v<C, CmdRunSourceNow>) {
              send_sched(static_cast<SchedCommand>(c.source * 256 + 2));
            } else if constexpr (std::is_same_v<C, CmdSetReminders>) {
              // Takes at most 8 lead times, whatever count the command carries.
              alerts.lead_minutes.assign(c.leads.begin(), c.leads.begin() + std::min<size_t>(c.lead_count, 8));
              alerts.result_alerts = c.result_alerts;
              alerts.lowest_importance = c.lowest_importance;
            } else if constexpr (std::is_same_v<C, CmdRemindMe>) {
              alerts.remind_me.insert(c.event_id);
            } else {
              shutdown = true;
            }
          },
          *cmd);
    }
    if (shutdown) break;

    std::optional<FetchReport> rep;
    while (a.reports.try_recv(rep) == RecvStatus::Item) {
      if (auto* status = std::get_if<FetchStatus>(&*rep)) {
        for (auto& s : sources) {
          if (s.id != status->source) continue;
          // Success is handled before the error, so a report carrying both leaves the error set.
          // An empty last_error is what marks a source as not failing further down.
          if (status->last_success_ns) {
            s.last_success_ns = *status->last_success_ns;
            std::memset(s.last_error, 0, sizeof s.last_error);
          }
          if (status->last_error) source_status_set_error(s, *status->last_error);
          s.next_fetch_ns = status->next_at_ns;
          s.blocked_until_ns = status->blocked_until_ns;
          // Requests and dropped are added up over reports, while the two times above are replaced
          // by the newest.
          s.requests += status->requests;
          s.dropped += status->dropped;
          ++status_generation;
          break;
        }
      } else {
        auto& b = std::get<FetchBatch>(*rep);
        fund_store_ingest(st, b.batch, b.received_at_ns, t, candidates);
      }
    }
    // Draining may have taken a while, so the time is read again; max keeps it from falling behind
    // the reading the batches were stored with.
    t = std::max(t, a.clock->now_ns());

    std::vector<core::FundAlert> raised = fund_result_alerts(alerts, st, candidates, t);
    candidates.clear();
    // Reminders are scanned at most once per clock second, however often the thread wakes, over
    // the distinct subjects of all current queries.
    if (t / kSecond != last_scan_second) {
      last_scan_second = t / kSecond;
      std::vector<core::SubjectKey> subjects;
      for (const auto& s : subs)
        for (const auto& k : s.query->subjects)
          if (std::find(subjects.begin(), subjects.end(), k) == subjects.end()) subjects.push_back(k);
      for (const auto& al : fund_reminder_scan(alerts, st, subjects, t)) raised.push_back(al);
    }
    if (!raised.empty()) {
      std::lock_guard lock(a.alerts->mutex);
      for (const auto& al : raised) a.alerts->writer.stage(al);
      a.alerts->writer.publish();
    }

    const bool events_changed = st.generation != seen_events;
    std::array<uint64_t, 2> failing{}, off{};
    for (const auto& s : sources) {
      if (s.on && s.last_error[0] != 0) set_bit(failing, s.id);
      if (!s.on) set_bit(off, s.id);
    }
    bool indexed = false;
    for (auto& s : subs) {
      if (events_changed) s.dirty = true;
      // Changed results go out at most every 50 ms, unchanged ones every 60 s because the query
      // also depends on t. A change 30 ms after a publish leaves dirty set, so a later turn sends
      // it.
      const bool due = s.dirty ? t - s.last_publish >= 50'000'000 : t - s.last_publish >= 60 * kSecond;
      if (!due) continue;
      s.dirty = false;
      s.last_publish = t;
      ++s.publish_count;
      core::FundQueryResult& r = s.writer.back_mut();
      // The index is updated at most once a turn, and only when some subscription is due; events
      // do not change during this loop.
      if (!indexed) {
        fund_query_index_update(st.query_index, st.events);
        indexed = true;
      }
      fund_query_run(st.events, st.text, st.body, st.query_index, *s.query, t, r);
      r.publish_count = s.publish_count;
      r.failing_sources = failing;
      r.off_sources = off;
      r.sequence = s.sequence++;
      s.writer.publish();
      if (s.waker) s.waker->notify();
    }
    // A view its reader dropped would keep its last event set alive for the hub's life.
    std::erase_if(watchers, [](const Watcher& w) { return w.writer.reader_gone(); });
    // The whole store is copied once and shared by all watchers, so readers keep a fixed set while
    // this thread goes on changing its own. A new watcher forces a set even when nothing changed.
    if ((events_changed || force_sets || status_generation != seen_status) && !watchers.empty()) {
      auto set = std::make_shared<FundEventSet>();
      set->events = st.events;
      set->text = st.text;
      set->body = st.body;
      set->sources = sources;
      std::shared_ptr<const FundEventSet> shared = std::move(set);
      for (auto& w : watchers) {
        EventSetRef& slot = w.writer.back_mut();
        slot.set = shared;
        slot.count = w.sequence++;
        w.writer.publish();
      }
    }
    // Recorded before the upkeep below, so if that moves the generation, the next turn still sees
    // a change.
    seen_events = st.generation;
    if (t - last_purge > 86400 * kSecond) {
      fund_purge_old_days(st, t, a.keep_days);
      last_purge = t;
    }
    if (t - last_five > 5 * kSecond) {
      fund_schedule_save(st, t);
      const uint32_t day = fund_day_number(t);
      // The day is compared only inside the five-second step, so sealing follows midnight by a few
      // seconds.
      if (day != five_day) {
        fund_seal_past_days(st, t);
        five_day = day;
      }
      last_five = t;
    }
    seen_status = status_generation;
    // The stop flag is checked after a full turn, so reports already drained are merged and
    // published before the final save.
    if (a.stop->is_set()) break;
  }
  const int64_t t = a.clock->now_ns();
  fund_schedule_save(st, t);
  fund_seal_past_days(st, t);
}

}  // namespace qx::fund
