/*
 * Runs one shard's thread: a pass takes commands, orders and deferred queries, brings series up to
 * date, drains the feed rings into the instruments, then publishes views and does upkeep. Commands
 * arrive in a locked list with an atomic pending flag, orders in a queue whose next entry is held
 * in next_order, and events in rings whose read index goes back to the writer after each chunk. A
 * view is held back while one of its feeds is inside a batch. A pass without events refreshes
 * replay-fed views and may park the thread; a stop drains once more, publishes and returns the
 * state.
 */
#include "engine/shard/shard.hpp"

#include <pthread.h>
#include <sched.h>
#include <sys/resource.h>
#include <time.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <thread>

#include "core/idle_wait.hpp"
#include "engine/cmd/orders.hpp"
#include "engine/shard/catch_up.hpp"
#include "engine/shard/dispatch.hpp"
#include "engine/shard/stream.hpp"
#include "engine/shard/view_sources.hpp"
#include "engine/views/shard_views.hpp"
#include "oms/book_view.hpp"
#include "platform/thread.hpp"

namespace qx::engine {
namespace {

constexpr uint64_t kChunk = 4096;
constexpr uint32_t kOrdersPerPass = 256;
constexpr int64_t kOrderPassNs = 19'999;
constexpr int64_t kReplayRefreshNs = 100'000'000;

int64_t sat_add(int64_t a, int64_t b) {
  int64_t r;
  if (__builtin_add_overflow(a, b, &r)) return b > 0 ? INT64_MAX : INT64_MIN;
  return r;
}

int64_t mono_ns() {
  return std::chrono::duration_cast<std::chrono::nanoseconds>(std::chrono::steady_clock::now().time_since_epoch())
      .count();
}

void raise_backlog(ShardState& s, uint32_t b) {
  std::atomic<uint32_t>& m = s.stats->ring_backlog_max;
  uint32_t cur = m.load(std::memory_order_relaxed);
  while (b > cur && !m.compare_exchange_weak(cur, b, std::memory_order_relaxed)) {
  }
}

bool rings_have_unread(const ShardRuntime& rt) {
  for (const RingReader& r : rt.ring_readers)
    if (r.ring->write_index.load(std::memory_order_acquire) != r.read) return true;
  return false;
}

bool rings_caught_up(const ShardRuntime& rt) {
  return !rings_have_unread(rt);
}

// Wakes each marked reader once per call however many changes marked it; m &= m - 1 drops the
// lowest set bit, so mask 0b1010 wakes slots 1 and 3.
void notify_readers(ShardState& s) {
  uint32_t m = s.reader_wake_mask;
  s.reader_wake_mask = 0;
  while (m != 0) {
    const int j = std::countr_zero(m);
    m &= m - 1;
    if (s.reader_slots[j].wake) s.reader_slots[j].wake->notify();
  }
}

// Adds up the event counts of the view's feeds. count_deferred compares this cheap sum first and
// works out the input version only when it has changed.
uint64_t feeds_version(const ShardState& s, const ViewPipeline& p) {
  uint64_t v = 0;
  for (size_t r = 0; r < s.feeds.size(); ++r)
    if (p.feed_mask & ring_bit(r)) v += s.feeds[r].event_count;
  return v;
}

ShardViewSources& sources_of(ShardState& s) {
  // The sources are bound to the address of one ShardState, and a state can be moved, so sources
  // bound to another address are replaced.
  if (!s.view_sources || s.view_sources->bound() != &s) s.view_sources = std::make_shared<ShardViewSources>(s);
  return *s.view_sources;
}

void pipeline_publish(ShardState& s, ViewPipeline& p, uint64_t v, bool forced) {
  if (!view_pipeline_publish(p, sources_of(s), v, forced, feeds_version(s, p), engine_now_ns)) return;
  ++s.stats->publishes;
  // Book changes inside the ladder just shown wake the view.
  if (p.need.kind == NeedKind::Dom && !p.slots.empty()) shard_watch_dom_range(s, p.slots[0]);
}

// The three-way test of a view that may not be published now.
void count_deferred(ShardState& s, ViewPipeline& p, uint64_t fv) {
  if (p.pending)
    ++s.stats->deferred_builds;
  else if (fv != p.last_feeds_version && view_input_version(p, sources_of(s)) != p.last_input_version)
    ++s.stats->deferred_builds;
}

// Replay-fed views: market time moves without events, so the time window is
// republished at most every 100 ms (or the view's minimum period), and once
// when the clock is held or runs again.
void replay_refresh_impl(ShardState& s, int64_t now) {
  for (ViewPipeline& p : s.pipelines) {
    if ((p.feed_mask & s.open_batch_mask) != 0 || p.slots.empty()) continue;
    ShardViewSources& src = sources_of(s);
    // A clock that stops or starts again is shown at once, so that readers
    // stop (or start) carrying the market time on.
    if (src.clock(p.slots[0]).clock_held != p.last_clock_held) {
      pipeline_publish(s, p, view_input_version(p, src), false);
      continue;
    }
    const int64_t period = std::max(p.min_period_ns, kReplayRefreshNs);
    if (now - p.last_publish_ns < period) continue;
    uint32_t speed = 0;
    int64_t t = INT64_MIN;
    uint8_t outside = 0;
    for (uint32_t i : p.slots) {
      const InstrumentClock c = src.clock(i);
      const int64_t mt = instrument_market_time(c, now);
      speed = std::max(speed, c.replay_speed);
      t = std::max(t, mt);
      // The session end is exclusive: a market time equal to session_end_ns already counts as
      // outside, and one instrument outside is enough.
      outside |= c.session_known && (mt >= c.session_end_ns || mt < c.session_start_ns);
    }
    if (speed == 0) continue;
    // Time alone republishes the view only while t is at most market_refresh_ns past
    // last_market_time; after that it takes a change of the outside flag.
    const bool window_moves = p.market_refresh_ns > 0 && t <= sat_add(p.last_market_time, p.market_refresh_ns);
    if (window_moves || outside != p.last_outside_session) pipeline_publish(s, p, view_input_version(p, src), false);
  }
}

// A clock starting again carries each of its instruments on from where the
// hold left it (at the new speed), not from its last event as if it had
// played through the pause.
void resume_feed_instruments(ShardState& s, size_t ring, const ShardFeed& f, int64_t now) {
  for (InstrumentState& inst : s.instruments) {
    if (inst.ring_index != ring) continue;
    const int64_t before = std::max<int64_t>(0, f.held_at_ns - inst.clock_at_update);
    // Time before the hold is rescaled to the new speed: 3 s at speed 2000 become 6 s at speed
    // 1000, the same market time. The 128-bit product holds nanoseconds times a 32-bit speed
    // without overflow.
    const __int128 moved = f.replay_speed == 0 ? 0 : static_cast<__int128>(before) * f.held_speed / f.replay_speed;
    inst.clock_at_update = sat_add(now, -static_cast<int64_t>(std::min<__int128>(moved, INT64_MAX)));
  }
}

void poll_feed_clocks_impl(ShardState& s, int64_t now) {
  for (size_t r = 0; r < s.feeds.size(); ++r) {
    ShardFeed& f = s.feeds[r];
    if (!f.clock) continue;
    const auto speed = f.clock->running_speed();
    if (!speed) {
      // Only the first poll that finds the clock held stores the hold time and speed, and it does
      // so before replay_speed is zeroed below; a later poll would store a speed of 0.
      if (!f.clock_held) {
        f.clock_held = true;
        f.held_at_ns = now;
        f.held_speed = f.replay_speed;
      }
      f.replay_speed = 0;
      continue;
    }
    const double v = *speed * 1000.0 + 0.5;
    // Speeds are kept in thousandths, rounded: 1.25 gives 1250. The bounds are tested before the
    // cast because converting an out-of-range double to an integer is undefined.
    f.replay_speed = v <= 0 ? 0 : v >= 4294967295.0 ? UINT32_MAX : static_cast<uint32_t>(v);
    if (f.clock_held) {
      f.clock_held = false;
      resume_feed_instruments(s, r, f, now);
    }
  }
}

// Applies the events of ring r from `read` up to `n` events, then publishes the read index.
void apply_chunk(ShardState& s, RingReader& rr, uint32_t r, uint64_t n) {
  for (uint64_t j = 0; j < n; ++j) shard_apply_event(s, rr.slots[(rr.read + j) & rr.mask], r);
  rr.read += n;
  // Published only after the whole chunk was applied, since the writer may reuse a slot once the
  // index has passed it.
  rr.ring->read_index.store(rr.read, std::memory_order_release);
}

void answer_order(OrderQueueEntry& e, oms::OmsReply reply) {
  if (e.reply) e.reply->set(std::move(reply));
}

// Fetches at most one entry and keeps it in next_order, so asking repeatedly loses nothing. The
// caller moves the entry out and must reset next_order; otherwise the same order would come up
// again.
bool take_order(ShardRuntime& rt) {
  if (!rt.next_order) rt.next_order = rt.orders.pop();
  return rt.next_order.has_value();
}

// Runs an owner release with the shard collecting the instruments that write
// records, marks their last records final and flushes what is between batches.
uint32_t apply_owner_release(ShardState& s, const OwnerRelease& r) {
  stream_begin_record_batch(s);
  const uint32_t n = shard_release_owner(s, r.owner, r.filter != 0, r.instrument_id, r.all_orders != 0);
  s.last_submitted_order = 0;
  stream_end_record_batch(s);
  return n;
}

void apply_order_entry(ShardRuntime& rt, OrderQueueEntry& e) {
  if (e.release) {
    const uint32_t n = apply_owner_release(rt.state, *e.release);
    if (e.release->reply) e.release->reply->set(n);
    return;
  }
  oms::OmsReply reply = shard_handle_ring_order(rt.state, e.message, e.client_word);
  answer_order(e, std::move(reply));
}

// Drains what the feeds had written when called, completing open batches, so
// that a feed that never pauses cannot keep a sync or a stop from finishing.
void drain_written(ShardRuntime& rt) {
  ShardState& s = rt.state;
  std::vector<uint64_t>& limit = rt.drain_limit;
  limit.clear();
  for (const RingReader& r : rt.ring_readers) limit.push_back(r.ring->write_index.load(std::memory_order_acquire));
  for (;;) {
    s.loop_time = engine_now_ns();
    const uint64_t n = shard_drain_rings(rt, &limit);
    shard_flow_upkeep(s);
    bool below = false;
    for (size_t r = 0; r < rt.ring_readers.size(); ++r) below |= rt.ring_readers[r].read < limit[r];
    const bool open_with_data = s.open_batch_mask != 0 && rings_have_unread(rt);
    // A batch open at the limit may carry reading past it: with a limit of 100 and a batch ending
    // at 103, all 103 are applied. A batch whose end is not yet written does not hold the loop,
    // because a pass that applies nothing ends it.
    if (n == 0 || (!below && !open_with_data)) break;
  }
}

void run_sync(ShardRuntime& rt, EngineCommand& c) {
  ShardState& s = rt.state;
  // Orders go first, then events, views and queries, with the command last, so it runs on a state
  // that includes what was waiting before it. Neither the order limits nor the query budget of a
  // normal pass apply.
  while (take_order(rt)) {
    OrderQueueEntry e = std::move(*rt.next_order);
    rt.next_order.reset();
    apply_order_entry(rt, e);
  }
  drain_written(rt);
  shard_schedule_views(s, true, engine_now_ns());
  shard_run_queries_unbudgeted(s);
  c.execute(s);
}

void apply_thread_options(const ShardRuntime& rt) {
  const ShardThreadOptions& o = rt.thread_options;
  if (o.pin == 1) {
    const long n = sysconf(_SC_NPROCESSORS_ONLN);
    const auto cpu = shard_pin_processor(o, rt.slot_base + rt.shard_index, n > 0 ? static_cast<uint64_t>(n) : 1);
    // Linux has no ideal-processor hint; only a hard affinity is applied.
    if (cpu && o.hard_affinity == 1 && *cpu < CPU_SETSIZE) {
      cpu_set_t set;
      CPU_ZERO(&set);
      CPU_SET(*cpu, &set);
      (void)pthread_setaffinity_np(pthread_self(), sizeof(set), &set);
    }
  }
  if (o.highest_priority == 1) (void)setpriority(PRIO_PROCESS, 0, -5);  // refused without privilege: ignored
}

// Drains what the feeds wrote before the stop was seen (and completes open
// batches), publishes a last time and answers the commands and owner
// releases still queued; order messages left in the order queue are
// dropped: they come from posts, whose senders wait for no answer.
void stop_sequence(ShardRuntime& rt) {
  ShardState& s = rt.state;
  drain_written(rt);
  shard_schedule_views(s, true, engine_now_ns());
  shard_housekeeping(s, engine_now_ns());
  if (rt.control) {
    rt.control->pending.store(0, std::memory_order_release);
    std::vector<std::unique_ptr<EngineCommand>> taken;
    {
      std::lock_guard g(rt.control->lock);
      taken.swap(rt.control->commands);
    }
    for (auto& c : taken) c->complete_stopped();
  }
  while (take_order(rt)) {
    OrderQueueEntry& e = *rt.next_order;
    // A release that never ran reports 0 cancelled orders, so that its sender does not wait for
    // good.
    if (e.release && e.release->reply) e.release->reply->set(0);
    rt.next_order.reset();
  }
  for (auto& q : s.query_queue) q->complete_stopped();
  s.query_queue.clear();
}

}  // namespace

void shard_replay_refresh(ShardState& s, int64_t now) {
  replay_refresh_impl(s, now);
}
void shard_poll_feed_clocks(ShardState& s, int64_t now) {
  poll_feed_clocks_impl(s, now);
}

// The loop loads this process-wide value afresh for each unprobed park, so a change applies from
// the next one on.
std::atomic<uint64_t>& shard_idle_timeout_ns() {
  return core::process_idle_wait_ns();
}

void shard_flow_upkeep(ShardState& s) {
  for (uint32_t i : s.dirty_list) {
    InstrumentState& inst = s.instruments[i];
    // The flag and the list entry go together; a flag left set would misreport the instrument as
    // listed after the list is cleared.
    inst.in_dirty_list = 0;
    flow::GroupTracker& g = inst.flow.groups;
    if (!g.open || !g.batch_end) continue;
    // The aggressor order ended a batch and no trade continued it in time.
    if (auto closed = flow::group_close_if_idle(g, inst.flow.tape, inst.last_exch_ns)) {
      // A group that traded at a single price is no sweep, but closing it still changes the trades
      // stamp below.
      if (closed->prices >= 2) {
        sweep_ring_push(inst.sweeps, *closed);
      }
      stamp(inst, ChangeCategory::Trades);
    }
  }
  s.dirty_list.clear();
}

// Gives each ring at most 4096 events in one chunk plus up to 4096 more to finish an open batch,
// so a busy ring cannot starve those after it. A non-null limit needs one entry per ring. Returns
// the number of events applied, which the loop uses to tell an idle pass.
uint64_t shard_drain_rings(ShardRuntime& rt, const std::vector<uint64_t>* limit) {
  ShardState& s = rt.state;
  uint64_t total = 0;
  for (uint32_t r = 0; r < rt.ring_readers.size(); ++r) {
    RingReader& rr = rt.ring_readers[r];
    const uint64_t w = rr.ring->write_index.load(std::memory_order_acquire);
    const uint32_t backlog = static_cast<uint32_t>(w - rr.read);
    raise_backlog(s, backlog);
    if (s.probe_enabled) s.probe_pass.max_backlog = std::max<uint64_t>(s.probe_pass.max_backlog, backlog);
    uint64_t chunk;
    // With 5000 cached unread events the chunk is 4096 and the cached index stays; the next call
    // finds 904 left and moves it up to w.
    if (rr.cached_write - rr.read > kChunk - 1) {
      chunk = kChunk;
    } else {
      rr.cached_write = w;
      chunk = std::min<uint64_t>(rr.cached_write - rr.read, kChunk);
    }
    // Batch completion can take read past the limit, and the test then yields 0 where the unsigned
    // difference would wrap.
    if (limit) chunk = std::min<uint64_t>(chunk, (*limit)[r] > rr.read ? (*limit)[r] - rr.read : 0);
    apply_chunk(s, rr, r, chunk);
    total += chunk;
    // An open batch is completed event by event, so views see whole batches.
    uint64_t single = 0;
    while (s.feeds[r].in_batch && single < kChunk) {
      if (rr.read == rr.cached_write) {
        rr.cached_write = rr.ring->write_index.load(std::memory_order_acquire);
        if (rr.read == rr.cached_write) break;
      }
      apply_chunk(s, rr, r, 1);
      ++single;
    }
    total += single;
  }
  return total;
}

// The tests run in a fixed order: open batch, minimum period, then caught up or too stale. While
// the rings still hold events, a view waits until max_view_staleness_ns has passed since its last
// publish, so the time goes to the backlog first. An unchanged input version publishes nothing
// unless a build is pending.
void shard_schedule_views(ShardState& s, bool caught_up, int64_t now) {
  if (caught_up) ++s.stats->caught_up_passes;
  for (ViewPipeline& p : s.pipelines) {
    if ((p.feed_mask & s.open_batch_mask) != 0) continue;  // a feed is inside a batch
    const uint64_t fv = feeds_version(s, p);
    if (p.min_period_ns > 0 && now - p.last_publish_ns < p.min_period_ns) {
      count_deferred(s, p, fv);
      continue;
    }
    if (caught_up || now - p.last_publish_ns >= s.limits.max_view_staleness_ns) {
      const uint64_t v = view_input_version(p, sources_of(s));
      if (v != p.last_input_version || p.pending) pipeline_publish(s, p, v, true);
      continue;
    }
    count_deferred(s, p, fv);
  }
}

void shard_housekeeping(ShardState& s, int64_t now) {
  notify_readers(s);
  // Ring writes set state to 1, so the recorder is woken at most once per call, not per event.
  if (s.recorder.state == 1) {
    s.recorder.state = 0;
    if (s.recorder.wake) s.recorder.wake->notify();
  }
  ShardStats& st = *s.stats;
  st.events_total = s.events_total;
  if (now - s.second_tick_ns >= 1'000'000'000) {
    st.events_per_second = s.events_total - s.events_at_tick;
    s.events_at_tick = s.events_total;
    s.second_tick_ns = now;
    // Flip first, then clear the window now written: the reader takes the other one.
    st.latency_window = st.latency_window.load() ^ 1;
    cost_clear(st.latency_hist[st.latency_window.load() & 1]);
    st.cost_window = st.cost_window.load() ^ 1;
    cost_clear(st.cost_hist[st.cost_window.load() & 1]);
    shard_evict_series(s, now);
    // The session tapes' bounded room, committed ahead of their rows off the event path,
    // and the marks of rows let go that the recording no longer holds.
    for (InstrumentState& inst : s.instruments) {
      flow::tape_commit_room(inst.flow.tape);
      flow::tape_forget_unreadable(inst.flow.tape);
      flow::tape_forget_unreadable(inst.flow.tape_prev);
    }
  }
}

void shard_send_command(ShardControlQueue& q, spsc::WakeSignal& wake, std::unique_ptr<EngineCommand> c) {
  {
    std::lock_guard g(q.lock);
    q.commands.push_back(std::move(c));
  }
  q.pending.store(1, std::memory_order_release);
  wake.notify();
}

OrderTarget shard_order_target(const ShardState& s, const oms::OmsMessage& m) {
  std::optional<uint32_t> inst_id;
  bool by_order = false;
  bool all_instruments = false;
  std::visit(
      [&](const auto& msg) {
        using M = std::decay_t<decltype(msg)>;
        if constexpr (std::is_same_v<M, oms::MsgNew>) {
          inst_id = msg.request.instrument_id;
        } else if constexpr (std::is_same_v<M, oms::MsgNewBracket> || std::is_same_v<M, oms::MsgNewWithExits>) {
          inst_id = msg.entry.instrument_id;
        } else if constexpr (std::is_same_v<M, oms::MsgCancel> || std::is_same_v<M, oms::MsgReplace>) {
          by_order = true;
          inst_id = oms::oms_order_instrument(s.oms, msg.id);
        } else if constexpr (std::is_same_v<M, oms::MsgCancelAll>) {
          if (msg.has_instrument)
            inst_id = msg.instrument_id;
          else
            all_instruments = true;
        } else if constexpr (std::is_same_v<M, oms::MsgProtect>) {
          inst_id = msg.pair.instrument_id;
        } else if constexpr (std::is_same_v<M, oms::MsgCancelLeg>) {
          all_instruments = true;
        } else {
          inst_id = msg.instrument_id;
        }
      },
      m);
  OrderTarget t;
  // slot_table holds index + 1, with 0 for an id that has no slot here: entry 3 means slot 2.
  if (inst_id && *inst_id < s.slot_table.size() && s.slot_table[*inst_id] != 0) t.slot = s.slot_table[*inst_id] - 1;
  // Only a message that names its instrument is rejected when no slot is found. A cancel or
  // replace by order id, or one for all instruments, goes to the order system without a slot.
  t.names_instrument = !by_order && !all_instruments;
  return t;
}

oms::OmsReply shard_route_order(ShardState& s, const oms::OmsMessage& m, const OrderTarget& target) {
  const std::optional<uint32_t> index = target.slot;
  if (!index && target.names_instrument) return oms::OmsReject{oms::RejectReason::UnknownInstrument, 0, 0};
  oms::OmsReply reply;
  if (index) {
    InstrumentState& inst = s.instruments[*index];
    std::optional<int64_t> last;
    if (inst.last_trade_side != 255) last = inst.last_trade_price;
    if (inst.book.is_mbo())
      reply = oms::oms_apply_message(s.oms, m, inst.last_exch_ns, oms::MboBookView(*inst.book.mbo()), last);
    else
      reply = oms::oms_apply_message(s.oms, m, inst.last_exch_ns, oms::LevelBookView(inst.book.view()), last);
  } else {
    // Without a single instrument the message gets the newest exchange time among them all, or 0
    // with no instruments, and an empty book.
    int64_t latest = 0;
    for (const InstrumentState& inst : s.instruments) latest = std::max(latest, inst.last_exch_ns);
    reply = oms::oms_apply_message(s.oms, m, latest, oms::VecBook{}, std::nullopt);
  }
  // This test depends on the order of the alternatives in OmsMessage: only an accepted message of
  // the first three types sets last_submitted_order.
  if (m.index() <= 2) {
    if (const auto* ok = std::get_if<oms::OmsAccepted>(&reply)) s.last_submitted_order = ok->order_id;
  }
  return reply;
}

void shard_reevaluate_after_order(ShardState& s, std::optional<uint32_t> index) {
  if (index) {
    stream_emit_order_events(s, *index);
  } else {
    for (uint32_t i = 0; i < s.instruments.size(); ++i) stream_emit_order_events(s, i);
  }
}

oms::OmsReply shard_handle_order(ShardState& s, const oms::OmsMessage& m) {
  const OrderTarget target = shard_order_target(s, m);
  // Routing changes the orders first; the stream events are then emitted from the changed state,
  // before the caller gets its reply.
  const oms::OmsReply reply = shard_route_order(s, m, target);
  shard_reevaluate_after_order(s, target.slot);
  return reply;
}

uint32_t shard_release_owner(ShardState& s, uint16_t owner, bool filter, uint32_t instrument_id, bool all_orders) {
  uint32_t cancelled = 0;
  std::vector<oms::OrderRow>& rows = s.row_scratch;
  for (uint32_t i = 0; i < s.instruments.size(); ++i) {
    InstrumentState& inst = s.instruments[i];
    if (filter && inst.instrument_id != instrument_id) continue;
    rows.clear();
    oms::oms_list_open_orders(s.oms, inst.instrument_id, rows);
    // The open orders are listed into scratch rows first, so cancelling does not disturb the walk
    // over them.
    for (const oms::OrderRow& row : rows) {
      // The owner sits in bits 48 to 63: 0x0007'0000'0000'0000 belongs to owner 7.
      if (static_cast<uint16_t>(row.owner >> 48) != owner) continue;
      if (!all_orders && row.parent_id) continue;
      std::optional<int64_t> last;
      if (inst.last_trade_side != 255) last = inst.last_trade_price;
      const oms::MsgCancel m{row.id};
      const oms::OmsReply reply =
          inst.book.is_mbo()
              ? oms::oms_apply_message(s.oms, m, inst.last_exch_ns, oms::MboBookView(*inst.book.mbo()), last)
              : oms::oms_apply_message(s.oms, m, inst.last_exch_ns, oms::LevelBookView(inst.book.view()), last);
      if (std::holds_alternative<oms::OmsAccepted>(reply)) ++cancelled;
    }
    stream_emit_order_events(s, i);
  }
  return cancelled;
}

void shard_take_commands(ShardRuntime& rt) {
  ShardState& s = rt.state;
  if (rt.control && rt.control->pending.load(std::memory_order_acquire) != 0) {
    // Cleared before the list is taken: a command pushed in between raises the flag again, at
    // worst for an empty swap. Clearing it after the swap could wipe the signal of a command that
    // is still waiting.
    rt.control->pending.store(0, std::memory_order_release);
    std::vector<std::unique_ptr<EngineCommand>> taken;
    {
      std::lock_guard g(rt.control->lock);
      taken.swap(rt.control->commands);
    }
    for (auto& c : taken) {
      if (c->is_sync())
        run_sync(rt, *c);
      else
        c->execute(s);
    }
  }
  if (take_order(rt)) {
    const int64_t t0 = mono_ns();
    // Stops after 256 orders or about 20 us. The time is tested after an order has run, so at
    // least one gets through per pass; the rest wait for the next pass, which the loop starts
    // without parking.
    for (uint32_t n = 0; n < kOrdersPerPass && take_order(rt); ++n) {
      OrderQueueEntry e = std::move(*rt.next_order);
      rt.next_order.reset();
      apply_order_entry(rt, e);
      if (mono_ns() - t0 > kOrderPassNs) break;
    }
  }
  shard_run_queries(s, engine_now_ns(), mono_ns);
  notify_readers(s);
}

std::optional<uint64_t> shard_pin_processor(const ShardThreadOptions& o, uint64_t slot, uint64_t processor_count) {
  const uint64_t p = processor_count == 0 ? 1 : processor_count;
  uint64_t cpu;
  if (o.processors.empty()) {
    // Slots 0, 1 and 2 get processors 2, 4 and 6; with 8 processors slot 3 would need number 8 and
    // gets no pin.
    cpu = 2 * slot + 2;
  } else {
    if (slot >= o.processors.size()) return std::nullopt;
    cpu = o.processors[slot];
  }
  if (cpu >= p) return std::nullopt;
  if (o.hard_affinity == 1 && cpu > 63) return std::nullopt;
  return cpu;
}

uint32_t shard_spin_count(uint32_t spin_setting) {
  // The 64-bit product keeps large settings from wrapping: 50 gives 2000, while 200'000'000 gives
  // 8'000'000'000, which is cut to UINT32_MAX.
  const uint64_t v = uint64_t{40} * spin_setting;
  return v > UINT32_MAX ? UINT32_MAX : static_cast<uint32_t>(v);
}

std::chrono::nanoseconds shard_park_timeout(uint64_t idle_timeout_ns) {
  // The floor of 1 ms keeps a zero or tiny setting from turning parking into a busy loop.
  return std::chrono::nanoseconds(std::max<uint64_t>(idle_timeout_ns, 1'000'000));
}

namespace {

// Processor time of the calling thread, ns; 0 when unreadable.
uint64_t thread_cpu_ns() {
  timespec ts{};
  if (clock_gettime(CLOCK_THREAD_CPUTIME_ID, &ts) != 0) return 0;
  return static_cast<uint64_t>(ts.tv_sec) * 1'000'000'000 + static_cast<uint64_t>(ts.tv_nsec);
}

uint64_t span_ns(int64_t a, int64_t b) {
  return b > a ? static_cast<uint64_t>(b - a) : 0;
}

}  // namespace

// Takes the same steps in the same order as the plain branch in shard_run_loop, with clock
// readings between them; a step added to one belongs in the other too. A pass without events
// returns before a sample is made and leaves views and housekeeping to the loop.
uint64_t shard_step_probed(ShardRuntime& rt) {
  ShardState& s = rt.state;
  const uint64_t c0 = thread_cpu_ns();
  const int64_t t0 = mono_ns();
  const int64_t start_ns = engine_now_ns();
  s.probe_pass = ProbeArrivals{};
  shard_take_commands(rt);
  // A build from the tapes replaces the series it finds, so the loader's
  // answers are merged into what the build made, not into what it replaces.
  shard_catch_up_series(s, engine_now_ns);
  shard_merge_history(s);
  s.loop_time = engine_now_ns();
  poll_feed_clocks_impl(s, s.loop_time);
  const int64_t t1 = mono_ns();
  const uint64_t n = shard_drain_rings(rt);
  const int64_t t2 = mono_ns();
  if (n == 0) return 0;
  shard_flow_upkeep(s);
  const int64_t t3 = mono_ns();
  const bool caught_up = rings_caught_up(rt);
  const int64_t now = engine_now_ns();
  shard_schedule_views(s, caught_up, now);
  const int64_t t4 = mono_ns();
  shard_housekeeping(s, now);
  const int64_t t5 = mono_ns();
  const uint64_t c1 = thread_cpu_ns();
  ProbeSample p;
  p.shard = s.shard_index;
  p.start_ns = static_cast<uint64_t>(start_ns);
  p.wall_ns = span_ns(t0, t5);
  // A reading of 0 means the processor time was unreadable, so the figure stays 0 unless both
  // readings are good.
  p.cpu_ns = c0 != 0 && c1 != 0 && c1 > c0 ? c1 - c0 : 0;
  p.intake_ns = span_ns(t0, t1);
  p.drain_ns = span_ns(t1, t2);
  p.flow_ns = span_ns(t2, t3);
  p.views_ns = span_ns(t3, t4);
  p.upkeep_ns = span_ns(t4, t5);
  p.events = n;
  p.lag_ns = s.probe_pass.first_arrival_ns != 0 ? span_ns(s.probe_pass.first_arrival_ns, s.loop_time) : 0;
  p.max_gap_ns = s.probe_pass.max_gap_ns;
  p.max_backlog = s.probe_pass.max_backlog;
  if (probe_pass_is_slow(p)) probe_push(s.stats->probes, p);
  return n;
}

void shard_idle_wait_probed(ShardRuntime& rt, uint32_t spin_count) {
  ShardState& s = rt.state;
  const int64_t start = engine_now_ns();
  const uint64_t c0 = thread_cpu_ns();
  if (rt.wake) rt.wake->signal_wait(spin_count, std::chrono::nanoseconds(1'000'000));
  const int64_t waited = engine_now_ns() - start;
  // A wait that ended before 1 ms was up leaves no sample. The backlog is counted after the wait
  // and shows events that had arrived by the time the thread ran again.
  if (waited < 1'000'000) return;
  uint64_t backlog = 0;
  for (const RingReader& r : rt.ring_readers)
    backlog = std::max<uint64_t>(backlog, r.ring->write_index.load(std::memory_order_acquire) - r.read);
  const uint64_t c1 = thread_cpu_ns();
  ProbeSample p;
  p.shard = s.shard_index;
  p.start_ns = static_cast<uint64_t>(start);
  p.wall_ns = static_cast<uint64_t>(waited);
  p.cpu_ns = c0 != 0 && c1 != 0 && c1 > c0 ? c1 - c0 : 0;
  p.max_backlog = backlog;
  probe_push(s.stats->probes, p);
}

ShardState shard_run_loop(ShardRuntime rt) {
  apply_thread_options(rt);
  platform::set_current_thread_name(rt.thread_name);
  if (rt.start_gate.valid()) {
    try {
      rt.start_gate.get();
    } catch (...) {
      // A closed gate (the engine dropped its end) opens it as well.
    }
    rt.start_gate = {};
  }
  bool installed = false;
  if (rt.pool) installed = core::pool_install(std::move(rt.pool));
  rt.pool.reset();
  const uint32_t spin = shard_spin_count(rt.spin_setting);
  ShardState& s = rt.state;
  for (;;) {
    uint64_t n;
    if (s.probe_enabled) {
      n = shard_step_probed(rt);
    } else {
      shard_take_commands(rt);
      shard_catch_up_series(s, engine_now_ns);
      shard_merge_history(s);
      // Read again after the commands and series work, so the feed clocks are polled with the
      // current time.
      s.loop_time = engine_now_ns();
      poll_feed_clocks_impl(s, s.loop_time);
      n = shard_drain_rings(rt);
      if (n > 0) {
        shard_flow_upkeep(s);
        const bool caught_up = rings_caught_up(rt);
        const int64_t now = engine_now_ns();
        shard_schedule_views(s, caught_up, now);
        shard_housekeeping(s, now);
      }
    }
    // The stop is noticed on every pass, so a feed that never pauses cannot hold it off.
    const bool stopping = rt.stop && rt.stop->load(std::memory_order_acquire);
    if (n > 0) {
      if (stopping) break;
      continue;
    }
    const int64_t now = engine_now_ns();
    // No ring gave an event, so views count as caught up; those deferred for backlog or period get
    // another chance here.
    shard_schedule_views(s, true, now);
    replay_refresh_impl(s, now);
    shard_housekeeping(s, now);
    if (stopping) break;
    // Orders left by the per-pass limits, or series still to be built, call for another pass at
    // once. An entry fetched by this test stays in next_order for that pass.
    if (take_order(rt) || s.series_catch_up_pending) continue;
    if (s.probe_enabled)
      shard_idle_wait_probed(rt, spin);
    else if (rt.wake)
      rt.wake->signal_wait(spin, shard_park_timeout(shard_idle_timeout_ns().load(std::memory_order_relaxed)));
  }
  stop_sequence(rt);
  // s refers to rt.state, so nothing may use it after this move.
  ShardState out = std::move(rt.state);
  if (installed) core::pool_uninstall();
  return out;
}

}  // namespace qx::engine
