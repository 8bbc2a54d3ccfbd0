// Engine build: after the checks and the prepare, every ring, router, shard
// state and shared block is made here, on the caller's thread, and the engine
// is returned without threads (commands then run on the caller's thread).
#include "engine/runtime/engine.hpp"

#include <algorithm>
#include <cmath>
#include <mutex>

#include "core/time.hpp"
#include "engine/cmd/subscription.hpp"
#include "engine/runtime/prepare.hpp"
#include "engine/runtime/threads.hpp"
#include "feed/replay/replay.hpp"

namespace qx::engine {

namespace {

// Maps the feed's book mode to the one the recorder stores: Orders becomes Mbo and Levels becomes
// L2. None, or a value outside the enum, leaves the switch and gives None. Without a default
// label, a compiler can warn when a new mode is not handled here.
store::BookMode recorded_book(feed::BookMode m) {
  switch (m) {
    case feed::BookMode::Orders:
      return store::BookMode::Mbo;
    case feed::BookMode::Levels:
      return store::BookMode::L2;
    case feed::BookMode::None:
      break;
  }
  return store::BookMode::None;
}

// A replay's clock as its control shows it: running at its speed; held while
// paused, at its end or as fast as possible (no pace to carry time on at).
class ReplayFeedClock final : public FeedClock {
 public:
  explicit ReplayFeedClock(std::shared_ptr<const feed::ReplayControl> c) : control_(std::move(c)) {}
  std::optional<double> running_speed() const override {
    if (control_->paused.load(std::memory_order_acquire) || control_->finished.load(std::memory_order_acquire))
      return std::nullopt;
    const double v = control_->speed.load(std::memory_order_acquire);
    // An infinite, NaN, zero or negative speed gives no pace, so a caller that gets a value can
    // multiply or divide by it.
    if (!std::isfinite(v) || !(v > 0)) return std::nullopt;
    return v;
  }

 private:
  // Shared and const: the clock keeps the control alive for as long as a shard polls it, and only
  // reads it.
  std::shared_ptr<const feed::ReplayControl> control_;
};

}  // namespace

std::shared_ptr<FeedClock> feed_clock_of(const feed::FeedAdapter& adapter) {
  // The adapter's dynamic type decides. A replay without a control is treated like any other
  // source and gets no clock, so ReplayFeedClock can dereference its pointer unchecked.
  const auto* replay = dynamic_cast<const feed::ReplayFeed*>(&adapter);
  if (replay == nullptr || !replay->replay_control()) return nullptr;
  return std::make_shared<ReplayFeedClock>(replay->replay_control());
}

Engine::Engine() = default;

Engine::~Engine() {
  // The last reference may go while threads run: they are stopped and joined first.
  engine_stop_and_join(*this);
}

std::string_view utf8_prefix(std::string_view text, size_t max) {
  if (text.size() <= max) return text;
  // text[n] is the first byte cut off, and it exists because the text is longer than max. For "aé"
  // (61 C3 A9) with max 2, byte 2 is the continuation A9, so n drops to 1; byte 1 is C3, the loop
  // stops and "a" is returned.
  size_t n = max;
  // Back off over continuation bytes to the start of the character that would be split.
  while (n > 0 && (static_cast<uint8_t>(text[n]) & 0xC0) == 0x80) --n;
  return text.substr(0, n);
}

double engine_ns_per_tick() {
  static std::once_flag once;
  static double value = 1.0;
  // Callers that arrive during the measurement wait in call_once, so none of them reads the
  // placeholder 1.0.
  std::call_once(once, [] { value = core::tsc_ns_per_tick(20); });
  return value;
}

std::expected<EngineHandle, EngineError> engine_build(EngineConfig config, std::FILE* log) {
  if (auto ok = engine_config_check(config); !ok) return std::unexpected(ok.error());
  // The settings are checked before the feeds are prepared, so a refused configuration costs no
  // feed work. A preparation error is handed to engine_place and comes out through the same table
  // result.
  auto table = engine_place(config, engine_prepare_feeds(config, log));
  if (!table) return std::unexpected(table.error());

  const EngineSettings& st = config.settings;
  const size_t n = table->size();
  const size_t shard_count = engine_shard_count(st.shards, n);
  const std::vector<ShardLayout> layouts = shard_layouts(st, *table);
  const double ns_per_tick = engine_ns_per_tick();

  auto e = std::make_shared<Engine>();
  auto parts = std::make_unique<EngineParts>();
  e->settings = st;
  e->instrument_table.reserve(n);
  e->book_modes.reserve(n);
  e->instrument_shard.reserve(n);
  // These vectors are filled in table order but read at id - 1, so the table must hold ids 1 to n
  // in ascending order.
  for (const PlacedInstrument& p : *table) {
    e->instrument_table.push_back(p.instrument);
    e->book_modes.push_back(p.book_mode);
    // Instruments are dealt out in turn: with 5 instruments on 2 shards, ids 1, 3 and 5 go to
    // shard 0 and ids 2 and 4 to shard 1. The shard number has to fit in a byte.
    e->instrument_shard.push_back(static_cast<uint8_t>((p.instrument.id - 1) % shard_count));
  }

  // One signal per shard, shared by its feed routes, its history replies and its command inbox, so
  // a single wait covers all three.
  std::vector<std::shared_ptr<spsc::WakeSignal>> wakes(shard_count);
  for (auto& w : wakes) w = spsc::WakeSignal::create();
  parts->feed_readers.resize(shard_count);

  // Feeds in order: one ring per shard the feed serves, routes in ascending shard order.
  const size_t feed_count = config.feeds.size();
  e->feeds.reserve(feed_count);
  parts->feeds.reserve(feed_count);
  for (size_t j = 0; j < feed_count; ++j) {
    std::unique_ptr<feed::FeedAdapter>& adapter = config.feeds[j];
    std::vector<uint32_t> ids;
    for (const PlacedInstrument& p : *table)
      if (p.feed == j) ids.push_back(p.instrument.id);
    // Later feeds are asked only while no earlier one has given a handle.
    if (!e->feed_handle) e->feed_handle = adapter->control();
    std::vector<uint8_t> shards;
    for (uint32_t id : ids) shards.push_back(e->instrument_shard[id - 1]);
    // One entry was pushed per instrument, so repeats are removed; unique drops only neighbours,
    // hence the sort.
    std::sort(shards.begin(), shards.end());
    shards.erase(std::unique(shards.begin(), shards.end()), shards.end());

    // Indexed by instrument id, with slot 0 unused. The value is a position in this feed's routes,
    // not a shard number: if the feed serves ids 2 and 4 of 5 on 2 shards, its only route is 0 and
    // leads to shard 1, and the other ids keep kNoRoute.
    std::vector<uint8_t> route_of(n + 1, feed::kNoRoute);
    std::vector<feed::FeedRouteSpec> routes;
    routes.reserve(shards.size());
    for (size_t r = 0; r < shards.size(); ++r) {
      const uint8_t k = shards[r];
      auto ring = std::make_shared<spsc::SpscRing<core::MarketEvent>>(ring_slots(st.feed_ring_capacity));
      routes.push_back({spsc::SpscProducer<core::MarketEvent>(ring), wakes[k]});
      // The producer above took its copy of the pointer first, so the ring can be moved here.
      // Feeds are visited in order, which leaves each shard's readers in feed order.
      parts->feed_readers[k].push_back(ring_reader_new(std::move(ring)));
      for (uint32_t id : ids)
        if (e->instrument_shard[id - 1] == k) route_of[id] = static_cast<uint8_t>(r);
    }
    auto stats = std::make_shared<feed::FeedStatsBlock>();
    feed::FeedRouter router = feed::feed_router_build(std::move(routes), std::move(route_of), ids, stats);
    router.venue = adapter->venue();

    FeedEntry entry;
    entry.stats = std::move(stats);
    entry.halted = std::make_shared<std::atomic<bool>>(false);
    entry.last_error = std::make_shared<FeedErrorText>();
    entry.control = std::make_shared<FeedControl>();
    entry.name = std::string(utf8_prefix(adapter->name(), 31));
    entry.venue = adapter->venue();
    e->feeds.push_back(std::move(entry));
    // The adapter leaves config.feeds here, so its name, venue and control are read before this
    // line, and later code reaches it through parts->feeds.
    parts->feeds.push_back(FeedWork{std::move(adapter), std::move(router)});
  }

  const SafetyLimits& lim = st.safety_limits;
  e->oms_shared = oms::oms_shared_new(static_cast<uint32_t>(shard_count),
                                      oms::AccountLimits{lim.max_position, lim.max_order_size, lim.max_daily_loss,
                                                         static_cast<int64_t>(lim.lockout_minutes)},
                                      core::SessionSpec{});

  for (size_t k = 0; k < shard_count; ++k) {
    // A configured capacity of 0 or 1 is raised to 2.
    auto [tx, rx] = spsc::mpsc<OrderQueueEntry>(std::max<uint64_t>(st.command_ring_capacity, 2));
    e->order_rings.push_back(std::move(tx));
    parts->order_readers.push_back(std::move(rx));
  }

  parts->shards.reserve(shard_count);
  for (size_t k = 0; k < shard_count; ++k) {
    auto state = shard_build(st, static_cast<uint8_t>(k), layouts[k], e->oms_shared);
    // Returning here destroys the half-built engine, so engine_stop_and_join runs while its parts
    // and threads are still null.
    if (!state) return std::unexpected(state.error());
    // The shard's ring r carries feed layouts[k].feeds[r].
    for (size_t r = 0; r < state->feeds.size() && r < layouts[k].feeds.size(); ++r) {
      const feed::FeedAdapter& adapter = *parts->feeds[layouts[k].feeds[r]].adapter;
      state->feeds[r].live = !adapter.virtual_clock();
      state->feeds[r].clock = feed_clock_of(adapter);
    }
    state->ns_per_tick = ns_per_tick;
    parts->shards.push_back(std::move(*state));
  }

  if (st.recording_dir) {
    store::RecorderSetup rec;
    rec.root = *st.recording_dir;
    rec.instruments.reserve(n);
    for (const PlacedInstrument& p : *table)
      rec.instruments.push_back(
          {p.instrument, recorded_book(p.book_mode),
           p.record_under.empty() ? store::Path{} : *instrument_recording_root(st, p.record_under)});
    // In milliseconds, fixed here and not taken from the settings.
    rec.flush_interval_ms = 200;
    rec.keep_trades = st.record_keep_trades;
    // All shards share this one signal, so a single recorder wait covers every ring.
    rec.wake = spsc::WakeSignal::create();
    for (ShardState& s : parts->shards) {
      auto ring = std::make_shared<spsc::SpscRing<core::MarketEvent>>(ring_slots(st.recorder_ring_capacity));
      s.recorder.ring = ring;
      s.recorder.wake = rec.wake;
      s.recorder.gate = st.recording_gate;
      s.recorder.trades_only = st.record_trades_only;
      s.recorder.state = 0;
      rec.rings.emplace_back(std::move(ring));
    }
    // The aliasing constructor with an empty owner gives a pointer that owns nothing and frees
    // nothing. The recorder therefore reads the live timeout value, which must outlive it.
    rec.idle_wait_ns = std::shared_ptr<const std::atomic<uint64_t>>(std::shared_ptr<void>(), &shard_idle_timeout_ns());
    parts->recorder = std::move(rec);
  }

  // The history loader reads the history folder, else the recordings folder;
  // each shard sends it reads and takes its answers on an inbox of its own.
  if (st.history_dir || (st.recording_dir && st.history_from_recordings)) {
    auto [channel, tx] = history::HistoryChannel::create();
    history::LoaderState loader;
    loader.requests = std::move(channel);
    // The history folder wins when both are set. Without it, the condition above guarantees that
    // the recordings folder is present.
    loader.store_root = st.history_dir ? *st.history_dir : *st.recording_dir;
    for (size_t k = 0; k < shard_count; ++k) {
      auto inbox = std::make_shared<HistoryInbox>();
      parts->shards[k].history_rx = inbox;
      parts->shards[k].history_queries = std::make_shared<history::LoaderQuerySink>(tx);
      parts->shards[k].history_tx = std::make_shared<history::LoaderHistorySink>(tx);
      // Each answer's back-fill asks again while the shard's views want older bars.
      parts->shards[k].series_demands = std::make_shared<ViewSeriesDemands>();
      // The shard and the loader hold the same inbox, and the shard's own wake signal goes with it
      // so that an answer can end the shard's wait.
      loader.shard_replies.push_back({std::move(inbox), wakes[k]});
    }
    parts->loader = std::move(loader);
  }

  // Sized even without buffer pools, so that indexing by shard stays valid and finds a null
  // pointer.
  parts->pools.resize(shard_count);
  if (st.buffer_pools) {
    parts->provisioner_stop = std::make_shared<std::atomic<bool>>(false);
    core::ProvisionerConfig pc;
    // The provisioner gets a bare pointer to the flag. EngineParts declares the flag before the
    // provisioner, so destruction in reverse order removes the provisioner first.
    pc.stop = parts->provisioner_stop.get();
    pc.above_normal_priority = st.high_priority;
    parts->provisioner = std::make_unique<core::PoolProvisioner>(pc);
    for (auto& pool : parts->pools) pool = parts->provisioner->new_pool();
  }

  e->inboxes.reserve(shard_count);
  // shard_count() is the size of this vector, so it reads 0 until this loop has run. The stats
  // pointers are copied while the shard states are still reachable through parts.
  for (size_t k = 0; k < shard_count; ++k)
    e->inboxes.push_back({std::make_shared<ShardControlQueue>(), wakes[k], parts->shards[k].stats});

  e->config_handle = std::move(config.shared_service);
  e->parts = std::move(parts);
  return e;
}

}  // namespace qx::engine
