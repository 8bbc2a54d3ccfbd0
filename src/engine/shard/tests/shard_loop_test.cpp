// The shard thread against real producers: random batches (up to 10,000
// events) on two rings; every view publish and every stream flush must hold
// whole batches only. Stop answers what is queued and is not held off by a
// feed that never pauses.
#include <gtest/gtest.h>

#include <chrono>
#include <map>
#include <mutex>
#include <set>
#include <thread>

#include "engine/shard/catch_up.hpp"
#include "engine/shard/history_merge.hpp"
#include "engine/shard/tests/fixture.hpp"

namespace qx::engine {
namespace {

using K = core::MarketEventKind;
using Clock = std::chrono::steady_clock;
using test::event;

// Batch ends each producer has published, as cumulative event counts.
struct Boundaries {
  std::mutex lock;
  std::set<uint64_t> ends[2];
  bool is_end(int r, uint64_t n) {
    std::lock_guard g(lock);
    return n == 0 || ends[r].count(n) != 0;
  }
};

// Checks a published watchlist: with one unit per trade, the session volumes
// of a ring's two instruments add up to the events applied from that ring,
// which must be the end of one of its batches.
void check_watchlist(const WatchlistSnapshot& w, Boundaries& b, uint64_t& seen, uint64_t& torn) {
  if (w.rows.size() != 4) return;
  ++seen;
  for (int r = 0; r < 2; ++r) {
    const int64_t n = w.rows[r].volume + w.rows[r + 2].volume;
    if (!b.is_end(r, static_cast<uint64_t>(n))) ++torn;
  }
}

struct Harness {
  std::shared_ptr<spsc::SpscRing<core::MarketEvent>> rings[2];
  std::shared_ptr<spsc::WakeSignal> wake = spsc::WakeSignal::create();
  std::shared_ptr<std::atomic<bool>> stop = std::make_shared<std::atomic<bool>>(false);
  std::shared_ptr<ShardControlQueue> control = std::make_shared<ShardControlQueue>();
  spsc::MpscSender<OrderQueueEntry> orders;

  ShardRuntime runtime(ShardState state) {
    ShardRuntime rt;
    // One reader for each feed the shard has, as the engine builds it: the pass reads
    // each reader's feed state by the reader's index.
    for (size_t i = 0; i < std::size(rings); ++i) {
      rings[i] = std::make_shared<spsc::SpscRing<core::MarketEvent>>(1 << 14);
      if (i < state.feeds.size()) rt.ring_readers.push_back(ring_reader_new(rings[i]));
    }
    auto [tx, rx] = spsc::mpsc<OrderQueueEntry>(512);
    orders = std::move(tx);
    rt.orders = std::move(rx);
    rt.control = control;
    rt.wake = wake;
    rt.stop = stop;
    rt.state = std::move(state);
    rt.thread_name = "qx-shard-1";
    return rt;
  }
};

// Writes a batch into a ring whole when it fits, in pieces when it does not
// (the reader then meets an open batch), and wakes the shard.
void write_batch(spsc::SpscRing<core::MarketEvent>& ring, spsc::WakeSignal& wake, uint64_t& tail,
                 const std::vector<core::MarketEvent>& batch, const std::atomic<bool>& give_up) {
  size_t done = 0;
  while (done < batch.size() && !give_up.load()) {
    const uint64_t head = ring.read_index.load(std::memory_order_acquire);
    const uint64_t room = ring.capacity - (tail - head);
    const uint64_t n = std::min<uint64_t>(room, batch.size() - done);
    for (uint64_t k = 0; k < n; ++k) ring.slots[(tail + k) & (ring.capacity - 1)] = batch[done + k];
    tail += n;
    done += n;
    if (n > 0) ring.write_index.store(tail, std::memory_order_release);
    wake.notify();
    if (n == 0) std::this_thread::yield();
  }
}

TEST(ShardLoop, RandomBatchesOnTwoRingsAreSeenWholeByViewsAndStreams) {
  Boundaries bounds;
  ShardState state = test::make_shard(2, 4);  // instruments 1, 3 on ring 0; 2, 4 on ring 1
  auto ring = std::make_shared<spsc::BroadcastRing<core::StreamRecord>>(1 << 16);
  core::StreamReader reader(ring, 1);
  auto stream_ring = ring;
  shard_install_stream(state, ring);
  ASSERT_TRUE(shard_register_reader(state, 1, nullptr, 0));
  for (auto& inst : state.instruments) {
    inst.stream_mask = 1;
    inst.stream_kinds = kStreamTrades;
  }
  PanelDataNeed need;
  need.kind = NeedKind::Watchlist;
  need.instruments = {1, 2, 3, 4};
  PipelineMade made = view_pipeline_new(need, 1, {0, 1, 2, 3}, nullptr, 0);
  made.pipeline.feed_mask = 3;
  state.pipelines.push_back(std::move(made.pipeline));
  spsc::TripleReader<ViewSlot> view = std::move(made.reader);
  uint64_t views_seen = 0, torn = 0;

  Harness h;
  ShardRuntime rt = h.runtime(std::move(state));
  std::promise<void> gate;
  rt.start_gate = gate.get_future().share();
  std::promise<ShardState> result;
  auto done = result.get_future();
  std::thread shard([&, rt = std::move(rt)]() mutable { result.set_value(shard_run_loop(std::move(rt))); });
  gate.set_value();

  constexpr int kBatches = 60;
  std::atomic<bool> give_up{false};
  std::atomic<uint64_t> produced[2] = {0, 0};
  std::atomic<int> finished{0};
  // The stream is a broadcast ring its writer never waits on: a reader more than its
  // 65,536 records behind is lapped and loses records, whatever the shard does. The
  // producers hold each batch until the reader has taken in all but 24,000 of the trades
  // sent, so two batches of at most 10,000 each always fit and the check below sees every
  // record however the machine's pace spreads the threads.
  std::atomic<uint64_t> sent{0}, taken{0};
  constexpr uint64_t kOutstanding = 24'000;
  auto producer = [&](int r) {
    std::mt19937_64 rng(100 + r);
    uint64_t tail = 0, total = 0, trade_id = 1;
    std::vector<core::MarketEvent> batch;
    for (int b = 0; b < kBatches && !give_up; ++b) {
      const size_t n = 1 + rng() % (b % 10 == 0 ? 10'000 : 600);
      while (!give_up && sent.load() - taken.load() > kOutstanding) std::this_thread::yield();
      sent.fetch_add(n);
      batch.clear();
      for (size_t k = 0; k < n; ++k) {
        const uint32_t slot = (rng() & 1) ? static_cast<uint32_t>(r + 1) : static_cast<uint32_t>(r + 3);
        batch.push_back(event(slot, K::Trade, 1, static_cast<int64_t>(1'000 + trade_id), 100, 1, trade_id));
        ++trade_id;
      }
      batch.back().add_flags(core::kFlagEndOfBatch);
      total += n;
      {
        std::lock_guard g(bounds.lock);
        bounds.ends[r].insert(total);
      }
      write_batch(*h.rings[r], *h.wake, tail, batch, give_up);
    }
    produced[r] = total;
    finished.fetch_add(1);
  };
  std::thread p0(producer, 0), p1(producer, 1);

  // Each instrument's records of one batch end with exactly one end mark, after
  // the last of them, also when a flush came inside the batch (the other ring's
  // batch end, a full pending list): a reader gathering an instrument's records
  // up to its mark has the whole batch of it. A trade id is its event's number
  // on its ring, so the batch it belongs to is the first batch end at or after it.
  uint64_t per_ring[2] = {0, 0};
  uint64_t stream_torn = 0, final_marks = 0;
  // Only a guard against a shard that never catches up: a busy machine under the
  // sanitisers took over a minute for the records, which is no fault of the shard.
  const auto deadline = Clock::now() + std::chrono::seconds(600);
  struct Seen {
    uint64_t batch = 0;  // the batch end of its newest trade
    bool closed = true;
  };
  std::map<uint32_t, Seen> seen;
  auto batch_of = [&](int r, uint64_t id) {
    std::lock_guard g(bounds.lock);
    const auto it = bounds.ends[r].lower_bound(id);
    return it == bounds.ends[r].end() ? UINT64_MAX : *it;
  };
  auto follow = [&] {
    if (view.refresh())
      if (const auto* w = std::get_if<WatchlistSnapshot>(&view.front().content))
        check_watchlist(*w, bounds, views_seen, torn);
    const uint64_t w = stream_ring->write_pos.load(std::memory_order_acquire);
    core::StreamRecord rec;
    while (reader.position() <= w && reader.read_next(rec).status == spsc::BroadcastStatus::Record) {
      const bool closes = rec.flags & core::kStreamFlagEndOfBatch;
      Seen& x = seen[rec.instrument];
      if (rec.kind == 1) {
        const int r = static_cast<int>((rec.instrument - 1) % 2);
        ++per_ring[r];
        taken.fetch_add(1);
        final_marks += closes;
        const uint64_t batch = batch_of(r, static_cast<uint64_t>(record_word(rec, 8)));
        // After a mark only a later batch; before it only the same one.
        if (x.closed ? batch <= x.batch : batch != x.batch) ++stream_torn;
        x = Seen{batch, closes};
      } else if (closes) {  // a closing book top: the newest trade was flushed before the mark
        if (x.closed) ++stream_torn;
        x.closed = true;
      }  // the session record of each instrument's first event carries no mark
    }
  };
  while (Clock::now() < deadline) {
    follow();
    if (finished.load() == 2 && per_ring[0] == produced[0] && per_ring[1] == produced[1]) break;
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  }
  give_up = true;
  p0.join();
  p1.join();
  follow();
  h.stop->store(true);
  h.wake->notify();
  ASSERT_EQ(done.wait_for(std::chrono::seconds(60)), std::future_status::ready);
  ShardState out = done.get();
  shard.join();

  EXPECT_EQ(per_ring[0], produced[0]);
  EXPECT_EQ(per_ring[1], produced[1]);
  EXPECT_EQ(out.events_total, produced[0] + produced[1]);
  EXPECT_EQ(torn, 0u);
  EXPECT_EQ(stream_torn, 0u);
  EXPECT_GT(views_seen, 0u);
  for (const auto& [id, x] : seen) EXPECT_TRUE(x.closed) << id;
  EXPECT_GT(final_marks, 0u);
  EXPECT_EQ(out.open_batch_mask, 0u);
}

// A command that counts its execution.
class CountCommand final : public EngineCommand {
 public:
  explicit CountCommand(std::shared_ptr<ReplySlot<bool>> r) : r_(std::move(r)) {}
  void execute(ShardState&) override { r_->set(true); }
  void complete_stopped() override { r_->set(false); }

 private:
  std::shared_ptr<ReplySlot<bool>> r_;
};

TEST(ShardLoop, StopUnderAFloodingFeedAnswersEverythingQueued) {
  Harness h;
  ShardRuntime rt = h.runtime(test::make_shard(2, 2));
  std::promise<ShardState> result;
  auto done = result.get_future();
  std::atomic<bool> stop_feed{false};
  std::thread feed([&] {
    uint64_t tail = 0;
    int64_t id = 1;
    std::vector<core::MarketEvent> batch(64);
    while (!stop_feed.load()) {
      for (auto& e : batch) {
        e = event(1, K::Trade, 1, 1'000 + id, 100, 1, static_cast<uint64_t>(id));
        ++id;
      }
      batch.back().add_flags(core::kFlagEndOfBatch);
      write_batch(*h.rings[0], *h.wake, tail, batch, stop_feed);
    }
  });
  std::thread shard([&, rt = std::move(rt)]() mutable { result.set_value(shard_run_loop(std::move(rt))); });

  // Once the shard is busy with the flood, a sync command runs, then the stop.
  const auto busy_by = Clock::now() + std::chrono::seconds(60);
  while (h.rings[0]->read_index.load() < 10'000 && Clock::now() < busy_by) std::this_thread::yield();
  auto sync = std::make_shared<ReplySlot<bool>>();
  shard_send_command(*h.control, *h.wake, std::make_unique<SyncCommand>(sync));
  ASSERT_TRUE(sync->wait_for(std::chrono::seconds(60)));
  h.stop->store(true);
  h.wake->notify();
  const bool stopped = done.wait_for(std::chrono::seconds(60)) == std::future_status::ready;
  stop_feed = true;
  feed.join();
  ASSERT_TRUE(stopped) << "a flooding feed held the stop off";
  ShardState out = done.get();
  shard.join();
  EXPECT_GT(out.events_total, 0u);
  EXPECT_EQ(out.open_batch_mask, 0u);
}

TEST(ShardLoop, CommandsAndOrdersQueuedAtStopGetTheirStopAnswers) {
  Harness h;
  ShardRuntime rt = h.runtime(test::make_shard(1, 1));
  auto c1 = std::make_shared<ReplySlot<bool>>();
  auto sync = std::make_shared<ReplySlot<bool>>();
  auto order = std::make_shared<ReplySlot<oms::OmsReply>>();
  // Queued before the thread starts: the first pass takes them.
  oms::OrderRequest req;
  req.qty = 1;
  req.instrument_id = 1;
  req.order_type = oms::OrderType::Limit;
  req.limit_price = 10;
  ASSERT_TRUE(h.orders.push(OrderQueueEntry{oms::MsgNew{req}, 0, order, std::nullopt}));
  // Two orders of owner 7 (top 16 bits of the request tag) and one manual order, then the release of owner 7.
  const uint64_t owner7 = uint64_t{7} << 48;
  ASSERT_TRUE(h.orders.push(OrderQueueEntry{oms::MsgNew{req}, owner7, nullptr, std::nullopt}));
  ASSERT_TRUE(h.orders.push(OrderQueueEntry{oms::MsgNew{req}, owner7, nullptr, std::nullopt}));
  auto released = std::make_shared<ReplySlot<uint32_t>>();
  ASSERT_TRUE(h.orders.push(OrderQueueEntry{{}, 0, nullptr, OwnerRelease{0, 0, 7, 0, released}}));
  shard_send_command(*h.control, *h.wake, std::make_unique<CountCommand>(c1));
  std::promise<ShardState> result;
  auto done = result.get_future();
  std::thread shard([&, rt = std::move(rt)]() mutable { result.set_value(shard_run_loop(std::move(rt))); });
  ASSERT_TRUE(c1->wait_for(std::chrono::seconds(60)));
  EXPECT_EQ(c1->answer, true);
  ASSERT_TRUE(order->wait_for(std::chrono::seconds(60)));
  EXPECT_TRUE(std::holds_alternative<oms::OmsAccepted>(*order->answer));
  ASSERT_TRUE(released->wait_for(std::chrono::seconds(60)));
  EXPECT_EQ(released->answer, 2u);
  h.stop->store(true);
  h.wake->notify();
  ASSERT_EQ(done.wait_for(std::chrono::seconds(60)), std::future_status::ready);
  ShardState out = done.get();
  shard.join();
  // After the thread returned, the engine answers a late command with its stop answer.
  auto late = std::make_shared<ReplySlot<bool>>();
  CountCommand(late).complete_stopped();
  EXPECT_EQ(late->answer, false);
  std::vector<oms::OrderRow> rows;
  oms::oms_list_open_orders(out.oms, 1, rows);
  ASSERT_EQ(rows.size(), 1u);  // the manual order stays
  EXPECT_EQ(rows[0].owner, 0u);
}

// A stop seen at the first idle step leaves what one pass could not take in
// the order queue: the owner release behind it is answered 0 without running,
// the order messages are dropped unanswered and never reach the orders.
TEST(ShardLoop, OrdersLeftQueuedAtStopAreDroppedAndReleasesAnsweredZero) {
  Harness h;
  ShardRuntime rt = h.runtime(test::make_shard(1, 1));
  oms::OrderRequest req;
  req.qty = 1;
  req.instrument_id = 1;
  req.order_type = oms::OrderType::Limit;
  req.limit_price = 10;
  std::vector<std::shared_ptr<ReplySlot<oms::OmsReply>>> replies;
  for (int i = 0; i < 300; ++i) {  // more than one pass takes
    replies.push_back(std::make_shared<ReplySlot<oms::OmsReply>>());
    ASSERT_TRUE(h.orders.push(OrderQueueEntry{oms::MsgNew{req}, 0, replies.back(), std::nullopt}));
  }
  auto released = std::make_shared<ReplySlot<uint32_t>>();
  ASSERT_TRUE(h.orders.push(OrderQueueEntry{{}, 0, nullptr, OwnerRelease{0, 0, 0, 1, released}}));
  h.stop->store(true);
  std::promise<ShardState> result;
  auto done = result.get_future();
  std::thread shard([&, rt = std::move(rt)]() mutable { result.set_value(shard_run_loop(std::move(rt))); });
  ASSERT_EQ(done.wait_for(std::chrono::seconds(60)), std::future_status::ready);
  ShardState out = done.get();
  shard.join();
  size_t answered = 0;
  for (const auto& r : replies) answered += r->answer.has_value() ? 1 : 0;
  ASSERT_GT(answered, 0u);
  ASSERT_LT(answered, replies.size());
  for (size_t i = 0; i < replies.size(); ++i)
    if (replies[i]->answer) EXPECT_TRUE(std::holds_alternative<oms::OmsAccepted>(*replies[i]->answer)) << i;
  ASSERT_TRUE(released->answer);
  EXPECT_EQ(*released->answer, 0u);
  std::vector<oms::OrderRow> rows;
  oms::oms_list_open_orders(out.oms, 1, rows);
  EXPECT_EQ(rows.size(), answered);  // the release ran nothing, the dropped orders placed nothing
}

}  // namespace
}  // namespace qx::engine

namespace qx::engine {
namespace {

TEST(ProbedPass, SamplesOnlySlowPassesAndLongWaits) {
  Harness h;
  ShardRuntime rt = h.runtime(test::make_shard(2, 2));
  rt.state.probe_enabled = 1;
  rt.state.feeds[0].arrival.probe = 1;
  const ProbeRing& probes = rt.state.stats->probes;
  EXPECT_EQ(shard_step_probed(rt), 0u);  // no events: no sample, however long the intake
  EXPECT_EQ(probes.written, 0u);
  // An event received 5 ms before the pass: lag above 1 ms.
  core::MarketEvent e = test::event(1, core::MarketEventKind::Trade, 1, 1'000, 100, 1, 1, core::kFlagEndOfBatch);
  e.ts_recv = engine_now_ns() - 5'000'000;
  h.rings[0]->slots[0] = e;
  h.rings[0]->write_index.store(1);
  EXPECT_EQ(shard_step_probed(rt), 1u);
  ASSERT_EQ(probes.written, 1u);
  ProbeSample got;
  ASSERT_EQ(probe_read_newest(probes, &got, 1), 1u);
  EXPECT_EQ(got.events, 1u);
  EXPECT_GE(got.lag_ns, 5'000'000u);
  // A wait woken at once leaves nothing; one that runs into its 1 ms deadline does.
  h.wake->notify();
  shard_idle_wait_probed(rt, 0);
  EXPECT_EQ(probes.written, 1u);
  shard_idle_wait_probed(rt, 0);
  ASSERT_EQ(probes.written, 2u);
  ASSERT_EQ(probe_read_newest(probes, &got, 1), 1u);
  EXPECT_GE(got.wall_ns, 1'000'000u);
  EXPECT_EQ(got.events, 0u);
}

}  // namespace
}  // namespace qx::engine

namespace qx::engine {
namespace {

TEST(RingDrain, ChunksOf4096ThenTheOpenBatchEventByEvent) {
  Harness h;
  ShardRuntime rt = h.runtime(test::make_shard(2, 2));
  spsc::SpscRing<core::MarketEvent>& ring = *h.rings[0];
  auto put = [&](uint64_t from, uint64_t n, uint64_t batch_end) {
    for (uint64_t k = from; k < from + n; ++k) {
      ring.slots[k & (ring.capacity - 1)] = test::event(1, core::MarketEventKind::Trade, 1, static_cast<int64_t>(k + 1),
                                                        100, 1, k + 1, k + 1 == batch_end ? core::kFlagEndOfBatch : 0);
    }
    ring.write_index.store(from + n);
  };
  put(0, 5'000, 5'000);
  EXPECT_EQ(shard_drain_rings(rt), 5'000u);  // 4,096 in a chunk, 904 completing the batch
  EXPECT_EQ(rt.state.open_batch_mask, 0u);
  // A batch whose end is not written yet: the drain stops at the ring's end with the batch open.
  put(5'000, 3'000, 9'000);
  EXPECT_EQ(shard_drain_rings(rt), 3'000u);
  EXPECT_EQ(rt.state.open_batch_mask, 1u);
  put(8'000, 1'000, 9'000);
  EXPECT_EQ(shard_drain_rings(rt), 1'000u);
  EXPECT_EQ(rt.state.open_batch_mask, 0u);
  EXPECT_EQ(ring.read_index.load(), 9'000u);
  // An event of an instrument the shard does not hold is counted and still closes its batch.
  ring.slots[9'000 & (ring.capacity - 1)] =
      test::event(77, core::MarketEventKind::Trade, 1, 1, 100, 1, 1, core::kFlagEndOfBatch);
  ring.write_index.store(9'001);
  EXPECT_EQ(shard_drain_rings(rt), 1u);
  EXPECT_EQ(rt.state.stats->unknown_slot_events, 1u);
}

}  // namespace
}  // namespace qx::engine

namespace qx::engine {
namespace {

class CountingSink final : public HistorySink {
 public:
  bool send_history(HistoryRequest&&) override {
    ++sent;
    return true;
  }
  int sent = 0;
};

// A chart asks for 1-minute bars the instrument does not have yet while an
// older-bars answer for the same bar type is already waiting (the series was
// dropped and asked for again). The pass builds the series from the tapes
// and then merges the answer in front of the built bars, in the plain pass
// and in the probed one alike.
TEST(ShardPass, OlderBarsWaitingForASeriesBeingBuiltLandInFrontOfTheBuiltBars) {
  constexpr int64_t kMin = 60'000'000'000;
  constexpr int64_t k1000 = 1'700'006'400'000'000'000 + 600 * kMin;  // 10:00 UTC
  const BarSpec spec{0, 60, 0};
  for (const bool probed : {false, true}) {
    SCOPED_TRACE(probed ? "probed pass" : "plain pass");
    Harness h;
    ShardRuntime rt = h.runtime(test::make_shard(1, 1));
    rt.state.history_rx = std::make_shared<HistoryInbox>();
    rt.state.history_tx = std::make_shared<CountingSink>();
    for (int k = 0; k < 3; ++k)
      core_apply_event(rt.state, 0,
                       event(1, K::Trade, 1, k1000 + 5 * kMin + (k + 1) * 1'000'000'000LL, 100 + k, 2,
                             static_cast<uint64_t>(k + 1), core::kFlagEndOfBatch));
    InstrumentState& inst = rt.state.instruments[0];
    ASSERT_TRUE(instrument_add_series(inst, spec, engine_now_ns()).has_value());
    auto older = series_slot_new(spec, *inst.calendar, 64, 256);
    ASSERT_TRUE(older.has_value());
    series_apply_trade(*older, k1000 + 1'000'000'000, 90, 1, 1);
    series_apply_trade(*older, k1000 + kMin + 1'000'000'000, 91, 1, 2);
    HistorySeriesBars answer;
    answer.spec = spec;
    answer.older = std::make_unique<bars::BarSeries>(std::move(older->series));
    answer.has_oldest = 1;
    answer.oldest_ns = k1000 - 30 * 1'440 * kMin;
    ASSERT_TRUE(rt.state.history_rx->send({1, std::move(answer)}));

    // The build from the tapes has a time budget a pass, so a slow machine takes more
    // passes: they go on until the build is done, and the answer waits for it.
    std::optional<ShardState> out;
    if (probed) {
      rt.state.probe_enabled = 1;
      EXPECT_EQ(shard_step_probed(rt), 0u);
      for (int passes = 1; rt.state.series_catch_up_pending; ++passes) {
        ASSERT_LT(passes, 10'000);
        shard_step_probed(rt);
      }
      out = std::move(rt.state);
    } else {
      h.stop->store(true);  // one pass, then the stop
      std::thread([&] { out = shard_run_loop(std::move(rt)); }).join();
      for (int passes = 1; out->series_catch_up_pending; ++passes) {
        ASSERT_LT(passes, 10'000);
        ShardRuntime again = h.runtime(std::move(*out));
        std::thread([&] { out = shard_run_loop(std::move(again)); }).join();
      }
    }
    const SeriesSlot& slot = out->instruments[0].bar_series[0];
    ASSERT_EQ(slot.series.bars.size(), 3u);
    EXPECT_EQ(slot.series.bars[0].open_time, k1000);
    EXPECT_EQ(slot.series.bars[1].open_time, k1000 + kMin);
    EXPECT_EQ(slot.series.bars[2].open_time, k1000 + 5 * kMin);
    EXPECT_EQ(slot.series.bars[2].trades, 3u);
    EXPECT_EQ(out->instruments[0].series_use[0].catch_up, 0);
  }
}

}  // namespace
}  // namespace qx::engine
