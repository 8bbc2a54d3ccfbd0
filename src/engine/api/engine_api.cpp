/*
 * Turns calls on the engine handle into commands for the shards that own the instruments, then
 * waits a bounded time for their answers. A request finds its shard, creates a reply slot, sends a
 * command carrying that slot and waits on it; a missing answer becomes a time-out error. Views
 * that span shards are tracked in a table under `subscriptions_lock_`, filled once all shards have
 * accepted and read by the later calls on a view. Heat rings are counted under a lock of their
 * own, held while the matching command is sent. Neither lock is held during a wait for a shard.
 */
#include "engine/api/engine_api.hpp"

#include <algorithm>
#include <utility>

#include "engine/api/requests.hpp"
#include "engine/runtime/commands.hpp"
#include "engine/runtime/owners.hpp"

namespace qx::engine {

namespace {

// Keeps the first error of a multi-shard request: an answered error, or a
// time-out when a shard stayed silent and nothing was kept before.
template <class T>
void keep_first(std::optional<core::ApiError>& kept, const std::optional<ApiResult<T>>& answer) {
  // Later errors are dropped once one is kept. If shard 0 is silent and shard 1 refuses, the
  // caller gets the time-out, since answers are taken in sending order.
  if (kept) return;
  if (!answer) {
    kept = core::ApiError::timeout();
  } else if (!*answer) {
    kept = answer->error();
  }
}

// Sends one command to `shard` and waits `wait` for its answer without parking.
template <class T, class Command>
std::optional<T> ask(Engine& e, size_t shard, std::chrono::nanoseconds wait, Command make) {
  // The slot is shared with the command, so this side keeps its own handle to wait on after the
  // command has gone. `make` runs before this function returns, which is why callers can let their
  // lambdas capture locals by reference.
  auto slot = reply_new<T>();
  engine_send_to_shard(e, shard, make(slot));
  return reply_wait(*slot, wait);
}

// A missing answer is a time-out; an answered error is passed on.
template <class T>
ApiResult<T> answered(std::optional<ApiResult<T>> a) {
  // Two layers are unpacked: the outer optional says whether the shard replied at all, the inner
  // result whether it agreed.
  if (!a) return fail(core::ApiError::timeout());
  return std::move(*a);
}

InstrumentPairs pairs_of(const std::vector<std::pair<uint32_t, uint32_t>>& v) {
  return InstrumentPairs(v.begin(), v.end());
}

}  // namespace

ApiResult<uint8_t> EngineApiHandle::shard_of(uint32_t id) const {
  if (const auto shard = engine_shard_of(*e_, id)) return *shard;
  return fail(core::ApiError::unknown_instrument(id));
}

// Returns a copy so that callers can wait on shards without holding the lock. The view may be
// unsubscribed meanwhile; the copy stays readable, and the shard decides what its command meets.
std::optional<SubscriptionEntry> EngineApiHandle::entry(uint64_t view) {
  std::lock_guard g(subscriptions_lock_);
  auto it = subscriptions_.find(view);
  if (it == subscriptions_.end()) return std::nullopt;
  return it->second;
}

size_t EngineApiHandle::subscription_count() {
  std::lock_guard g(subscriptions_lock_);
  return subscriptions_.size();
}

std::vector<core::Instrument> EngineApiHandle::list_instruments() const {
  return e_->instrument_table;  // never changes after the build
}

ApiResult<EngineView> EngineApiHandle::subscribe_with_signal(PanelDataNeed need,
                                                             std::shared_ptr<spsc::WakeSignal> signal) {
  Engine& e = *e_;
  if (e.stopped.load(std::memory_order_acquire)) return fail(core::ApiError::engine_stopped());
  // A tape or watchlist spans its list; every other kind shows one instrument,
  // the request's first, and only its shard builds the view.
  const std::vector<uint32_t> ids = spec_instrument_ids(need);
  // Later steps take the first instrument without checking, so an empty list has to stop here.
  if (ids.empty()) return fail(core::ApiError::invalid("a subscription needs at least one instrument"));
  // All ids are checked before a key is drawn, a ring use is taken or a command is sent, so an
  // unknown instrument leaves nothing to undo.
  for (uint32_t id : ids)
    if (auto s = shard_of(id); !s) return fail(s.error());
  {
    // Concurrent subscribes are not counted until they are inserted.
    std::lock_guard g(subscriptions_lock_);
    if (subscriptions_.size() >= e.settings.max_views) return fail(core::ApiError::too_many_views());
  }
  // Relaxed order is enough: the key only has to be unique, which the atomic add gives by itself,
  // and no other data is published through it.
  const uint64_t handle = e.next_key.fetch_add(1, std::memory_order_relaxed);
  const auto grouping = group_instruments_by_shard(e, ids);

  // Every shard's part is sent before anyone waits, so the shards build in parallel.
  // A heat view takes a use of its instrument's ring; the first one carries the
  // ring's writer to the shard.
  const bool heat = need.kind == NeedKind::Heat;
  // Locked for heat views alone, and held from taking the ring use until the command is sent. Two
  // calls on the same ring thus reach the shard in the order in which they changed the use count;
  // without that, a removal and a new view could overtake each other.
  std::unique_lock heat_lock(heat_rings_lock_, std::defer_lock);
  HeatRingShare share;
  if (heat) {
    heat_lock.lock();
    share = heat_ring_acquire(heat_rings_, ids.front(), heat_settings_of(need.heat));
  }
  std::vector<std::pair<uint8_t, Reply<ApiResult<ViewReader>>>> sent;
  for (const auto& [shard, pairs] : grouping) {
    SubscriptionRequest r;
    r.view = handle;
    r.need = need;
    r.pairs = pairs_of(pairs);
    r.wake = signal;
    r.asp = 1;  // charts and footprints of the application answer reads of older bars
    r.buffer = view_buffer_new(need, pairs.size());  // made here so the shard publishes without allocating
    auto slot = reply_new<ApiResult<ViewReader>>();
    // The writer is moved out inside a loop, which works because a heat view has one instrument
    // and so the loop runs once. A second pass would send an emptied writer.
    if (heat)
      engine_send_to_shard(e, shard,
                           std::make_unique<HeatSubscribeCommand>(std::move(share.writer), std::move(r), slot));
    else
      engine_send_to_shard(e, shard, std::make_unique<SubscribeCommand>(std::move(r), slot));
    sent.emplace_back(shard, std::move(slot));
  }
  // Released before the wait, so a slow shard does not hold up other heat views.
  if (heat) heat_lock.unlock();
  std::optional<core::ApiError> kept;
  std::vector<uint8_t> accepted;
  std::vector<ViewReader> parts;
  // Every slot is waited on, even after an error, because the cleanup below needs to know which
  // shards built their part. If shards 0 and 1 accept and shard 2 refuses, the refusal is kept and
  // 0 and 1 are told to remove the view.
  for (auto& [shard, slot] : sent) {
    std::optional<ApiResult<ViewReader>> a = reply_wait(*slot, kLightReplyWait);
    keep_first(kept, a);
    if (a && *a) {
      accepted.push_back(shard);
      parts.push_back(std::move(**a));
    }
  }
  if (kept) {
    // A heat view lives on one shard, so a refused one was built nowhere: only
    // its ring use goes back.
    if (heat) {
      std::lock_guard g(heat_rings_lock_);
      heat_ring_release(heat_rings_, ids.front());
    }
    // The shards that built their part remove it again; the key stays used.
    for (uint8_t shard : accepted)
      (void)ask<ApiResult<void>>(e, shard, kLightReplyWait,
                                 [&](auto slot) { return std::make_unique<UnsubscribeCommand>(handle, slot); });
    return fail(std::move(*kept));
  }
  SubscriptionEntry en;
  en.handle = handle;
  en.instruments = ids;
  // Sorted so that an update can name the same instruments in another order: {7, 3} is stored as
  // {3, 7} and compared with the update's sorted list. A heat view has a single id, so its front
  // is still the ring's instrument.
  std::sort(en.instruments.begin(), en.instruments.end());
  for (const auto& [shard, pairs] : grouping) en.shards.push_back(shard);
  en.kind = need.kind;
  {
    std::lock_guard g(subscriptions_lock_);
    // From here on the other calls can find the view. The caller learns the handle only from the
    // return value, so it cannot ask for it too early.
    subscriptions_.emplace(handle, std::move(en));
  }
  return EngineView{handle, std::move(parts), std::move(signal)};
}

ApiResult<EngineView> EngineApiHandle::subscribe(PanelDataNeed need) {
  // Each view made this way gets its own wake signal. Callers that want one signal to serve
  // several views pass it to `subscribe_with_signal`.
  return subscribe_with_signal(std::move(need), std::make_shared<spsc::WakeSignal>());
}

ApiResult<void> EngineApiHandle::update_subscription(uint64_t view, PanelDataNeed need) {
  Engine& e = *e_;
  need.instruments = spec_instrument_ids(need);  // as subscribed
  std::vector<uint32_t> sorted = need.instruments;
  std::sort(sorted.begin(), sorted.end());
  {
    std::lock_guard g(subscriptions_lock_);
    auto it = subscriptions_.find(view);
    if (it == subscriptions_.end()) return fail(core::ApiError::unknown_view(core::ViewId{view}));
    // An update does not rewrite the stored entry. Kind and instruments must therefore stay the
    // same, since `unsubscribe` later relies on them and on the shard list to give back the ring
    // and reach the right shards.
    if (it->second.kind != need.kind) return fail(core::ApiError::invalid("update must keep the subscription kind"));
    if (it->second.instruments != sorted) return fail(core::ApiError::invalid("update must keep the instrument set"));
  }
  std::optional<core::ApiError> kept;
  // Shards are asked one after another, so the waits add up. An error does not end the loop: the
  // remaining shards still get the new need, and the first error is returned at the end.
  for (const auto& [shard, pairs] : group_instruments_by_shard(e, need.instruments)) {
    auto a = ask<ApiResult<void>>(e, shard, kLightReplyWait, [&](auto slot) {
      return std::make_unique<UpdateSubscriptionCommand>(view, pairs_of(pairs), need, slot);
    });
    keep_first(kept, a);
  }
  if (kept) return fail(std::move(*kept));
  return {};
}

ApiResult<void> EngineApiHandle::unsubscribe(uint64_t view) {
  Engine& e = *e_;
  SubscriptionEntry en;
  {
    std::lock_guard g(subscriptions_lock_);
    auto it = subscriptions_.find(view);
    if (it == subscriptions_.end()) return fail(core::ApiError::unknown_view(core::ViewId{view}));
    // Looking up, taking and erasing the entry happen under one lock. Of two concurrent calls for
    // the same view, one gets the entry and the other is told the view is unknown, so a ring use
    // is given back once.
    en = std::move(it->second);
    subscriptions_.erase(it);
  }
  // A heat view gives its ring use back while its removal is sent, in the order
  // the shards see heat views come and go.
  std::unique_lock heat_lock(heat_rings_lock_, std::defer_lock);
  if (en.kind == NeedKind::Heat && !en.instruments.empty()) {
    heat_lock.lock();
    heat_ring_release(heat_rings_, en.instruments.front());
  }
  // As in subscribing, all removals are sent before the first wait, so the shards work on them in
  // parallel.
  std::vector<Reply<ApiResult<void>>> slots;
  for (uint8_t shard : en.shards) {
    auto slot = reply_new<ApiResult<void>>();
    engine_send_to_shard(e, shard, std::make_unique<UnsubscribeCommand>(view, slot));
    slots.push_back(std::move(slot));
  }
  // For other kinds the lock was never taken, and unlocking a `unique_lock` that owns nothing
  // throws, hence the test.
  if (heat_lock.owns_lock()) heat_lock.unlock();
  std::optional<core::ApiError> kept;
  for (auto& slot : slots) keep_first(kept, reply_wait(*slot, kLightReplyWait));
  if (kept) return fail(std::move(*kept));
  return {};
}

ApiResult<void> EngineApiHandle::read_flow_postings_into(const PostingsRequest& r, FlowPostings& out) {
  auto shard = shard_of(r.instrument_id);
  if (!shard) return fail(shard.error());
  auto a = answered(ask<ApiResult<FlowPostings>>(
      *e_, *shard, kShardReplyWait, [&](auto slot) { return std::make_unique<FlowPostingsCommand>(slot, r); }));
  if (!a) return fail(a.error());
  // The answer is copied into the caller's object instead of replacing it, so a caller that reads
  // repeatedly can reuse the storage its rows already have. On an error `out` has not been
  // touched.
  out.rows.clear();
  out.rows.insert(out.rows.end(), a->rows.begin(), a->rows.end());
  out.price = a->price;
  out.count = a->count;
  out.total = a->total;
  out.instrument_id = a->instrument_id;
  out.flag = a->flag;
  return {};
}

ApiResult<FlowPostings> EngineApiHandle::read_flow_postings(const PostingsRequest& r) {
  FlowPostings out;
  if (auto done = read_flow_postings_into(r, out); !done) return fail(done.error());
  return out;
}

ApiResult<std::vector<flow::FlowGroup>> EngineApiHandle::read_recent_trade_groups(const TradeGroupsRequest& r) {
  auto shard = shard_of(r.instrument_id);
  if (!shard) return fail(shard.error());
  return answered(ask<ApiResult<std::vector<flow::FlowGroup>>>(*e_, *shard, kLightReplyWait, [&](auto slot) {
    return std::make_unique<TradeGroupsCommand>(r.since, r.min_qty, r.instrument_id, r.count, r.min_prices, slot);
  }));
}

EngineStats EngineApiHandle::read_engine_stats() {
  // The count is taken first and its lock released before the engine is read. It covers
  // subscriptions that all their shards accepted, not those still being built.
  return engine_stats(*e_, static_cast<uint32_t>(subscription_count()));
}

std::vector<MemorySummaryRecord> EngineApiHandle::read_memory_summary() {
  std::vector<MemorySummaryRecord> out;
  // Shards are asked in turn and their records appended in shard order. Each silent shard costs a
  // full wait, so with four of them the call takes about four times `kShardReplyWait`.
  for (size_t shard = 0; shard < e_->shard_count(); ++shard) {
    auto a = ask<std::vector<MemorySummaryRecord>>(
        *e_, shard, kShardReplyWait, [](auto slot) { return std::make_unique<MemorySummaryCommand>(slot); });
    if (a) std::move(a->begin(), a->end(), std::back_inserter(out));  // a silent shard adds nothing
  }
  return out;
}

ApiResult<void> EngineApiHandle::control_feed(uint64_t feed, FeedCommand command) {
  Engine& e = *e_;
  if (feed >= e.feeds.size()) return fail(core::ApiError::invalid("no such feed"));
  if (e.stopped.load(std::memory_order_acquire)) return fail(core::ApiError::engine_stopped());
  // Plain byte writes: the feed thread polls them.
  FeedControl& c = *e.feeds[feed].control;
  const bool resume = command == FeedCommand::Resume;
  // The wanted state is stored before the request flag, both with release order. A thread that
  // reads the flag with acquire order and sees 1 therefore also sees the matching state. Any
  // command other than Resume counts as a pause, and the call returns without waiting for the feed
  // to act.
  c.run_wanted.store(resume ? 1 : 0, std::memory_order_release);
  (resume ? c.resume_requested : c.pause_requested).store(1, std::memory_order_release);
  return {};
}

ApiResult<void> EngineApiHandle::read_tape_rows(const TapeRequest& r, TapeRowsAnswer& buffer) {
  Engine& e = *e_;
  if (e.stopped.load(std::memory_order_acquire)) return fail(core::ApiError::engine_stopped());
  auto shard = shard_of(r.instrument_id);
  if (!shard) return fail(shard.error());
  // The row area is grown and touched here, so the shard's copy takes no page faults.
  std::vector<flow::TapeRow>& rows = buffer.rows;
  rows.clear();
  // Caps the room prepared here, however many rows the caller asks for.
  const size_t want = std::min<size_t>(r.count, kTapeRowsPerRequest);
  if (rows.capacity() < want) {
    // Growth at least doubles, so slowly rising requests seldom reallocate: with room for 100, a
    // request for 150 reserves 200 and one for 500 reserves 500. The resize writes every element,
    // which is what touches the pages, and the clear then drops the rows but keeps the capacity.
    rows.reserve(std::max(want, rows.capacity() * 2));
    rows.resize(rows.capacity());
    rows.clear();
  }
  auto c = std::make_unique<TapeRowsCommand>();
  c->session = r.session;
  c->instrument_id = r.instrument_id;
  c->first_row = r.first_row;
  c->count = r.count;
  c->reply = reply_new<ApiResult<TapeRowsAnswer>>();
  // Read before the move in the next line, since a moved-from vector no longer tells its old
  // capacity.
  c->room = rows.capacity();
  c->buffer = std::move(rows);
  // The command is given away in the next line, so the slot has to be copied out first to have
  // something to wait on.
  auto slot = c->reply;
  engine_send_to_shard(e, *shard, std::move(c));
  std::optional<ApiResult<TapeRowsAnswer>> a = reply_wait_parked(e, slot, kShardReplyWait);
  if (!a) {
    buffer = TapeRowsAnswer{};  // the moved rows stay with the parked command
    return fail(core::ApiError::timeout());
  }
  if (!*a) {
    // A refused read leaves the caller an empty answer that still names the row it asked for.
    buffer = TapeRowsAnswer{{}, r.first_row, 0};
    return fail(a->error());
  }
  buffer = std::move(**a);
  return {};
}

ApiResult<uint16_t> EngineApiHandle::register_owner(std::string_view name, uint8_t kind) {
  return engine_register_owner(*e_, name, kind);
}

ApiResult<void> EngineApiHandle::owner_release(uint16_t owner) {
  return engine_release_owner(*e_, owner);
}

std::optional<std::string> EngineApiHandle::owner_name(uint16_t owner) {
  return engine_owner_name(*e_, owner);
}

ApiResult<void> EngineApiHandle::set_publish_interval(uint64_t view, uint32_t interval_us) {
  Engine& e = *e_;
  if (e.stopped.load(std::memory_order_acquire)) return fail(core::ApiError::engine_stopped());
  const std::optional<SubscriptionEntry> en = entry(view);
  if (!en) return fail(core::ApiError::unknown_view(core::ViewId{view}));
  // Widened before multiplying, because 32 bits would overflow: 5,000,000 microseconds are
  // 5,000,000,000 ns, more than 2^32.
  const int64_t ns = int64_t{interval_us} * 1'000;
  // Unlike an update of the need, the first failure returns at once, and shards later in the list
  // are not sent the new interval.
  for (uint8_t shard : en->shards) {
    auto slot = reply_new<ApiResult<void>>();
    engine_send_to_shard(e, shard, std::make_unique<MinIntervalCommand>(view, ns, slot));
    if (auto a = answered(reply_wait_parked(e, slot, kLightReplyWait)); !a) return fail(a.error());
  }
  return {};
}

ApiResult<void> EngineApiHandle::read_series(uint64_t view, uint32_t generation, int64_t first_key, int64_t end_key,
                                             SeriesAnswer& buffer) {
  const std::optional<SubscriptionEntry> en = entry(view);
  if (!en || en->shards.empty()) return fail(core::ApiError::unknown_view(core::ViewId{view}));
  // Only the view's first shard is asked. A chart or footprint shows one instrument, so that shard
  // holds its whole series. The caller's buffer is replaced on success and left alone on an error.
  auto a = answered(ask<ApiResult<SeriesAnswer>>(*e_, en->shards.front(), kShardReplyWait, [&](auto slot) {
    return std::make_unique<ReadSeriesCommand>(generation, view, first_key, end_key, slot);
  }));
  if (!a) return fail(a.error());
  buffer = std::move(*a);
  return {};
}

}  // namespace qx::engine
