// Start, commands and stop of the fundamentals hub, and the readers it hands out.
#include "fund/hub.hpp"

#include <mutex>
#include <system_error>

#include "fund/address.hpp"
#include "fund/query.hpp"
#include "platform/thread.hpp"

namespace qx::fund {

namespace fs = std::filesystem;

namespace {

core::ApiError busy() {
  return core::ApiError::busy(core::kHubBusyRetryUs);
}

}  // namespace

// Ids without a case fall into group 3, so a new source lands there until it gets a case of its
// own. Id 62 gives 1, id 10 gives 3.
uint8_t fund_source_group(uint8_t id) {
  switch (id) {
    case 1:
    case 2:
    case 3:
    case 4:
    case 7:
    case 8:
    case 9:
    case 12:
    case 20:
    case 30:
    case 32:
    case 40:
    case 71:
    case 72:
    case 90:
      return 0;
    case 31:
    case 60:
    case 62:
    case 63:
    case 70:
    case 77:
      return 1;
    case 5:
    case 6:
    case 11:
      return 2;
    default:
      return 3;
  }
}

bool fund_source_blocked_in(uint8_t id, uint16_t country) {
  return country != 0 && id == 62 && country == 840;
}

// Stores the text as a length byte followed by at most 31 bytes, with no terminating zero relied
// on. Empty text gives length 0, which clears an earlier error.
void source_status_set_error(SourceStatus& s, std::string_view text) {
  size_t n = std::min<size_t>(text.size(), 31);
  // A cut must not split a UTF-8 character. text[n] is the first byte left out; while it is a
  // continuation byte the cut moves back. With 40 bytes and a two-byte character at 30 and 31, n
  // goes from 31 to 30 and the whole character is dropped.
  if (n < text.size())
    while (n > 0 && (static_cast<unsigned char>(text[n]) & 0xC0) == 0x80) --n;
  std::memset(s.last_error, 0, sizeof s.last_error);
  s.last_error[0] = static_cast<uint8_t>(n);
  std::memcpy(s.last_error + 1, text.data(), n);
}

// Runs the query on the calling thread over the newest published set, so no command goes to the
// store. A missing set is queried as an empty one.
void FundEventView::find(const core::FundQuery& q, core::FundQueryResult& out) {
  const EventSetRef& r = reader_.triple_read_latest();
  static const FundEventSet kEmpty;
  const FundEventSet& s = r.set ? *r.set : kEmpty;
  fund_query_run(s.events, s.text, s.body, q, clock_->now_ns(), out);
}

const std::vector<SourceStatus>& FundEventView::sources() {
  return set().sources;
}

// The reference carries no ownership. A caller that must keep a set across later reads of this
// view takes shared_set() instead, whose pointer holds the set alive.
const FundEventSet& FundEventView::set() {
  static const FundEventSet kEmpty;
  const EventSetRef& r = reader_.triple_read_latest();
  return r.set ? *r.set : kEmpty;
}

std::shared_ptr<const FundEventSet> FundEventView::shared_set() {
  return reader_.triple_read_latest().set;
}

uint64_t FundEventView::publish_count() {
  return reader_.triple_read_latest().count;
}

// Success means the command is queued, not that it has been carried out. The push comes before the
// notify so that the woken store thread finds the command; a refused push returns the busy error
// with its retry time and wakes nobody.
std::expected<void, core::ApiError> fund_hub_post(FundHub& hub, FundCommand cmd) {
  if (!hub.queue.push(std::move(cmd))) return std::unexpected(busy());
  hub.store_wake->notify();
  return {};
}

std::expected<void, core::ApiError> FundHub::set_source_enabled(uint8_t source, bool on) {
  return fund_hub_post(*this, CmdSetSourceEnabled{static_cast<uint8_t>(on ? 1 : 0), source});
}

std::expected<void, core::ApiError> FundHub::run_source_now(uint8_t source) {
  return fund_hub_post(*this, CmdRunSourceNow{source});
}

std::expected<FundSubscription, core::ApiError> FundHub::subscribe(core::FundQuery q,
                                                                   std::shared_ptr<spsc::WakeSignal> waker) {
  // The id is taken before the post, so a refused subscribe uses one up and ids may have gaps.
  const uint64_t id = next_subscription.fetch_add(1, std::memory_order_acq_rel);
  // One buffer with two holders: the command carries it to the store and the returned reader keeps
  // the other end. It starts with an empty result, so reading before the first answer is valid.
  auto buffer = std::make_shared<ResultBuffer>(core::FundQueryResult{});
  auto copy = std::make_shared<const core::FundQuery>(q);
  auto r = fund_hub_post(*this, CmdSubscribe{std::move(copy), std::move(waker), buffer, id});
  if (!r) return std::unexpected(r.error());
  return FundSubscription{std::move(q), spsc::TripleReader<core::FundQueryResult>(std::move(buffer)), id};
}

std::expected<void, core::ApiError> FundHub::update_query(uint64_t id, core::FundQuery q) {
  return fund_hub_post(*this, CmdUpdateQuery{std::make_shared<const core::FundQuery>(std::move(q)), id});
}

void FundHub::unsubscribe(uint64_t id) {
  (void)fund_hub_post(*this, CmdUnsubscribe{id});
}

std::expected<FundEventView, core::ApiError> FundHub::watch_events() {
  // Seeded with an empty set and count 0, so the view can be read before the store publishes
  // anything.
  auto buffer = std::make_shared<EventBuffer>(EventSetRef{std::make_shared<const FundEventSet>(), 0});
  auto r = fund_hub_post(*this, CmdWatchEvents{buffer});
  if (!r) return std::unexpected(r.error());
  return FundEventView(spsc::TripleReader<EventSetRef>(std::move(buffer)), clock);
}

// The reader starts at the next position to be written, so it sees alerts sent from now on and
// none of the earlier ones.
spsc::BroadcastReader<core::FundAlert> FundHub::alerts() {
  std::lock_guard lock(alert_writer->mutex);
  return alert_writer->writer.reader_at(alert_writer->writer.next_position());
}

std::vector<std::string> FundHub::thread_names() const {
  std::vector<std::string> out;
  for (const auto& t : threads) out.push_back(t.first);
  return out;
}

FundHub::~FundHub() {
  fund_hub_stop(*this);
}

namespace {

struct PublishedService {
  std::mutex lock;
  std::shared_ptr<FundService> service;
};

// A function-local static is built on first use, under the language's own guard, so the slot
// exists however early or from whichever thread it is asked for.
PublishedService& published_service() {
  static PublishedService slot;
  return slot;
}

}  // namespace

// Replaces the earlier service; null empties the slot. The old reference is dropped while the lock
// is held, so a service's destructor must not call back into these two functions.
void fund_service_publish(std::shared_ptr<FundService> service) {
  PublishedService& p = published_service();
  std::lock_guard g(p.lock);
  p.service = std::move(service);
}

// Returns a shared reference, so the service stays alive for the caller even if another is
// published meanwhile. Null before the first publish.
std::shared_ptr<FundService> fund_service_published() {
  PublishedService& p = published_service();
  std::lock_guard g(p.lock);
  return p.service;
}

// Sets the flag first, then wakes each thread that may be waiting, and joins last. Only the first
// call does the work; later ones, such as the destructor's after an explicit stop, return at the
// flag. It must not run on one of the hub's own threads, as a thread cannot join itself.
void fund_hub_stop(FundHub& hub) {
  if (hub.stop->set()) return;
  (void)fund_hub_post(hub, CmdShutdown{});
  if (hub.sched) (void)hub.sched->send(SchedCommand{3});
  // The scheduler may be in its wait for an ended fetch: it ends now, not at the wait's end.
  hub.sched_wake.wake();
  hub.store_wake->notify();
  // The fetch workers end once the scheduler, holding the only job sender, has ended.
  std::lock_guard lock(hub.join_mutex);
  std::vector<std::pair<std::string, std::thread>> threads = std::move(hub.threads);
  hub.threads.clear();
  // Joined in the order they were started, fetch workers before the scheduler. This works because
  // the scheduler has already been told to end and does not wait for its own join.
  for (auto& [name, t] : threads)
    if (t.joinable()) t.join();
}

// Builds the shared parts, then starts the fetch workers, the scheduler and finally the store
// thread. Without cfg.fetch only the store thread runs. The error text names the thread that could
// not be started.
std::expected<std::shared_ptr<FundHub>, std::string> fund_hub_start(FundHubConfig cfg) {
  auto hub = std::make_shared<FundHub>();
  auto [tx, rx] = spsc::mpsc<FundCommand>(256);
  hub->queue = std::move(tx);
  hub->store_wake = spsc::WakeSignal::create();
  hub->alert_writer = std::make_shared<AlertWriter>();
  hub->alert_writer->writer = spsc::broadcast<core::FundAlert>(256);
  hub->clock = cfg.clock ? cfg.clock : std::make_shared<AnchoredClock>();
  hub->stop = std::make_shared<StopFlag>();
  auto [report_tx, report_rx] = channel<FetchReport>();

  std::optional<fs::path> store_folder;
  if (cfg.data_folder) store_folder = *cfg.data_folder / "fund";

  // Both lists follow the order of cfg.sources. The store gets the statuses and the scheduler the
  // flags, so the two begin with the same sources on.
  std::vector<SourceStatus> statuses;
  std::vector<uint8_t> on_flags;
  for (const auto& s : cfg.sources) {
    SourceStatus st;
    st.id = s->id();
    st.slug = fund_source_slug(st.id);
    st.group = fund_source_group(st.id);
    st.blocked_here = fund_source_blocked_in(st.id, cfg.country) ? 1 : 0;
    // A block outweighs the default: id 62 with country 840 starts off even when it is on by
    // default.
    st.on = s->on_by_default() && !st.blocked_here ? 1 : 0;
    st.terms = s->terms();
    statuses.push_back(st);
    on_flags.push_back(st.on);
  }

  // std::thread throws std::system_error when no thread can be started; that becomes false here.
  // The closure copies the name because the original is moved into the thread list, which
  // join_mutex guards against a concurrent stop.
  const auto spawn = [&](std::string name, auto&& body) -> bool {
    try {
      std::thread t([name, body = std::move(body)]() mutable {
        platform::set_current_thread_name(name);
        body();
      });
      std::lock_guard lock(hub->join_mutex);
      hub->threads.emplace_back(std::move(name), std::move(t));
      return true;
    } catch (const std::system_error&) {
      return false;
    }
  };

  std::optional<Sender<SchedCommand>> store_sched;
  if (cfg.fetch) {
    // Commands go from the hub and the store to the scheduler, jobs from the scheduler to the
    // workers, and finished fetches from the workers back to the scheduler.
    auto [sched_tx, sched_rx] = channel<SchedCommand>();
    auto [job_tx, job_rx] = channel<FetchJob>();
    auto [done_tx, done_rx] = channel<FetchDone>();
    auto budgets = std::make_shared<HostBudgetTable>();
    const fs::path cache =
        store_folder ? *store_folder / "cache" : fs::temp_directory_path() / "qx-fund-nocache" / "cache";
    hub->cache_folder = cache;
    const int64_t now = hub->clock->now_ns();
    // Done before any worker exists, so no fetch of this hub is using the cache meanwhile.
    fund_cache_clean(cache, now);
    {
      std::lock_guard lock(budgets->mutex);
      for (const auto& s : cfg.sources) {
        for (std::string_view h : s->hosts()) {
          // Default budget: a full bucket of 2 tokens, refilled at 1 per second. The source's own
          // limits are applied after its hosts so that they override this.
          HostBudget& b = host_budget_get(*budgets, std::string(h), now);
          b.rate_per_s = 1.0;
          b.burst = 2.0;
          b.tokens = 2.0;
        }
        for (const HostLimit& l : s->host_limits()) {
          // Hosts with the same bucket name share one budget, and the limit is set on the bucket.
          // A host that is its own bucket needs no alias.
          if (l.host != l.bucket) budgets->aliases[std::string(l.host)] = std::string(l.bucket);
          HostBudget& b = host_budget_get(*budgets, std::string(l.bucket), now);
          b.rate_per_s = l.rate_per_s;
          b.burst = l.burst;
          b.tokens = l.burst;
        }
      }
    }
    FetchShared shared;
    shared.job_mutex = std::make_shared<std::mutex>();
    // All workers draw from this one receiver, which is why the job mutex travels with it.
    shared.jobs = std::make_shared<Receiver<FetchJob>>(std::move(job_rx));
    shared.budgets = budgets;
    shared.cache_folder = cache;
    shared.transport = cfg.transport ? cfg.transport : std::make_shared<HttpTransport>();
    shared.clock = hub->clock;
    shared.store_wake = hub->store_wake;
    shared.stop = hub->stop;
    shared.identity = cfg.identity;
    // 0 still gives one worker, and 9 gives four.
    const uint64_t n = std::clamp<uint64_t>(cfg.fetch_workers, 1, 4);
    for (uint64_t k = 0; k < n; ++k) {
      if (!spawn("qx-fund-fetch-" + std::to_string(k), [mine = shared, done = done_tx, rep = report_tx]() mutable {
            fund_fetch_worker(std::move(mine), std::move(done), std::move(rep));
          })) {
        // No scheduler exists yet to own the job sender. Workers already started end when it goes,
        // so it must be dropped before the stop joins them.
        job_tx.reset();
        fund_hub_stop(*hub);
        return std::unexpected(std::string("spawn fetch worker"));
      }
    }
    hub->sched_wake = done_rx.waker();  // before the scheduler takes the receiver
    // The scheduler takes over the job sender, so its end also ends the workers. The look interval
    // is held to 1..200 ms: 0 becomes 1 and 1000 becomes 200.
    auto args = std::make_shared<SchedulerArgs>(
        SchedulerArgs{std::move(sched_rx), std::move(job_tx), std::move(done_rx), std::move(cfg.sources), on_flags,
                      hub->clock, hub->stop, std::clamp<uint32_t>(cfg.look_every_ms, 1, 200)});
    if (!spawn("qx-fund-sched", [args]() mutable { fund_scheduler_main(std::move(*args)); })) {
      fund_hub_stop(*hub);
      return std::unexpected(std::string("spawn scheduler"));
    }
    // Leaves the workers' copies as the only senders, so the channel closes when the last worker
    // ends.
    done_tx.reset();
    // Copied for the store before the original moves into the hub; both can then command the
    // scheduler.
    store_sched = sched_tx;
    hub->sched = std::move(sched_tx);
  }
  auto store = std::make_shared<StoreArgs>();
  store->folder = store_folder;
  store->sources = std::move(statuses);
  store->lead_minutes = cfg.lead_minutes;
  store->result_alerts = cfg.result_alerts;
  store->lowest_importance = cfg.lowest_importance;
  store->keep_days = cfg.keep_days;
  store->reports = std::move(report_rx);
  store->sched = std::move(store_sched);
  store->sched_wake = hub->sched_wake;
  store->alerts = hub->alert_writer;
  store->clock = hub->clock;
  store->stop = hub->stop;
  store->wake = hub->store_wake;
  store->commands = std::move(rx);
  if (!spawn("qx-fund-store", [store]() mutable { fund_store_main(std::move(*store)); })) {
    fund_hub_stop(*hub);
    return std::unexpected(std::string("spawn store thread"));
  }
  // Drops the last sender outside the workers. Without fetching there are no workers, so the
  // store's report channel has no sender from here on.
  report_tx.reset();
  return hub;
}

}  // namespace qx::fund
