#pragma once
// The state one shard thread owns outright: its instruments, order
// management, view pipelines, stream buffer and counters. Nothing here is
// locked; only the statistics block is read by other threads (as diagnostics).
#include <array>
#include <atomic>
#include <cstdint>
#include <deque>
#include <expected>
#include <memory>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "core/market_event.hpp"
#include "core/stream.hpp"
#include "engine/agg/probe.hpp"
#include "engine/shard/history_merge.hpp"
#include "engine/shard/instrument.hpp"
#include "engine/shard/query.hpp"
#include "engine/views/pipeline.hpp"
#include "oms/digest.hpp"
#include "oms/state.hpp"
#include "spsc/broadcast.hpp"
#include "spsc/ring.hpp"
#include "spsc/wake.hpp"

namespace qx::engine {

// Takes the shard's stream records in place of its stream ring: for a reader
// on the shard's own thread (the strategy tester's run), which then reads them
// without the ring's round trip. Records come in flush order, the first at ring
// position `first_position` and the rest after it, as the ring would hold them.
class StreamRecordSink {
 public:
  virtual ~StreamRecordSink() = default;
  virtual void take(std::span<const core::StreamRecord> records, uint64_t first_position) = 0;
};

// An instrument names its input ring in one byte, so a shard reads at most
// this many rings.
inline constexpr size_t kMaxShardFeeds = 256;

// The bit of ring r in the shard's 64-bit per-ring words (open batches, the
// feeds of a view): rings 63 and above share the last bit, so a view fed by
// one of them waits while any of them is inside a batch (the bit is cleared
// only when the last of them ends its batch).
inline uint64_t ring_bit(size_t r) {
  return uint64_t{1} << (r < 63 ? r : 63);
}
// Stream records held between flushes; a record that finds the list this full
// flushes it first, so the list never grows past its room on the event path.
// Readers gather a batch until its end mark, so a batch may span flushes.
inline constexpr size_t kPendingRecordsCapacity = 4096;
inline constexpr int kReaderSlots = 32;
inline constexpr size_t kOrderEventsKept = 4096;

enum class ShardError : uint8_t {
  TooManyFeeds,
  InstrumentNotFed,
  InstrumentFedTwice,
};
// Display text of a shard error; `detail` is the number or instrument it names.
std::string shard_error_text(ShardError e, uint64_t detail);

// Statistics shared with the engine's diagnostics, which read them while the
// shard runs: every word is written by the shard only, with relaxed atomic
// stores, except `ring_backlog_max`, raised by the shard with an atomic
// maximum and taken (exchanged with 0) by the reader. Each latency set has two
// windowed histograms and one of all time; its selector names the window the
// shard writes, the reader takes the other one. A reader may see a window
// being cleared just after a flip: the values are advisory, never torn words.
struct ShardStats {
  CostHistogram latency_hist[2];
  CostHistogram latency_all;
  StatWord<uint64_t> latency_window;
  CostHistogram cost_hist[2];
  CostHistogram cost_all;
  StatWord<uint64_t> cost_window;
  StatWord<uint64_t> events_total;
  StatWord<uint64_t> events_per_second;
  StatWord<uint64_t> publishes;
  StatWord<uint64_t> deferred_builds;
  StatWord<uint64_t> not_recorded_events;
  StatWord<uint64_t> gap_events;
  StatWord<uint64_t> caught_up_passes;
  StatWord<uint64_t> unknown_slot_events;
  StatWord<uint64_t> rejected_events;
  StatWord<uint64_t> mbo_noop_events;
  StatWord<uint64_t> query_ns_total;
  StatWord<uint64_t> query_ns_max_pass;
  std::atomic<uint32_t> ring_backlog_max{0};
  StatWord<uint32_t> pipeline_count;
  ProbeRing probes;  // samples of slow passes and long waits (probe mode); read after the shard stopped
};

// Engine settings a shard copies at build.
struct ShardLimits {
  // Under a stream that never lets the shard catch up, a changed view is
  // rebuilt once this long has passed since its last publish.
  int64_t max_view_staleness_ns = 100'000;
  // The least market time a replay-fed DOM view keeps being refreshed for
  // after its last publish (the view's own floor is 30 s).
  int64_t view_refresh_floor_ns = 3'000'000'000;
  int64_t checkpoint_every_ns = 60'000'000'000;
  uint32_t query_budget_us_per_batch = 50;
  uint8_t query_budget_pct = 5;
  // Every pulled/stacked tracker a DOM view makes: its price reach in ticks
  // and its number of order entries.
  int64_t pullstack_distance = 8'192;
  uint32_t pullstack_entries = 4'096;
};

// The shard side of one input ring of market events.
struct RingReader {
  std::shared_ptr<spsc::SpscRing<core::MarketEvent>> ring;
  core::MarketEvent* slots = nullptr;
  uint64_t mask = 0;
  uint64_t read = 0;
  uint64_t cached_write = 0;
};
RingReader ring_reader_new(std::shared_ptr<spsc::SpscRing<core::MarketEvent>> ring);

// A replay feed's clock as the shard polls it.
class FeedClock {
 public:
  virtual ~FeedClock() = default;
  // The speed factor (1.0 = real time) while the replay plays; none while
  // paused, at its end or without a speed.
  virtual std::optional<double> running_speed() const = 0;
};

struct ShardFeed {
  std::vector<uint32_t> touched;  // instruments with an event in the open batch
  RingArrival arrival;            // receive-time gaps of this ring (probe mode)
  std::shared_ptr<FeedClock> clock;
  uint64_t event_count = 0;
  bool in_batch = false;      // an event of this ring came without the batch's end mark
  uint32_t replay_speed = 0;  // thousandths of real time; 0 without a running clock
  // The clock exists but does not run (paused or at its end): views show its
  // market time as it stood at `held_at_ns` (engine time), carried at `held_speed`.
  bool clock_held = false;
  int64_t held_at_ns = 0;
  uint32_t held_speed = 0;
  // Its events carry wall-clock receive times (not a replay or a simulated clock), so
  // how long they take to reach a view is worth measuring.
  bool live = false;
};

// One registered stream reader.
struct ReaderSlot {
  uint64_t reader_id = 0;
  std::shared_ptr<spsc::WakeSignal> wake;
  uint8_t mode = 0;  // book depth: 0 none, 1 best level, 2 or more deeper levels
  uint8_t option_flags = 0;
  uint16_t order_mode = 0;  // 0 none, 1 the working orders of `owner`, else all of them
  uint16_t owner = 0;
  uint32_t interval_ms = 0;  // sampling interval; 0 none
};

// Where applied events go for recording: the shard's single-writer ring.
struct RecorderHandoff {
  std::shared_ptr<spsc::SpscRing<core::MarketEvent>> ring;
  std::shared_ptr<spsc::WakeSignal> wake;
  uint64_t write = 0;
  uint64_t cached_read = 0;
  // While the gate reads false nothing is recorded; when it opens, every book
  // is written as a checkpoint first. Null: always open.
  std::shared_ptr<const std::atomic<bool>> gate;
  bool gated = false;
  // A recording kept only to give the tapes their older rows back: the trades, without
  // the book's changes and images (a small share of the events).
  bool trades_only = false;
  uint8_t state = 2;  // 0 nothing written this batch, 1 written, 2 no recorder
};

struct ShardState {
  std::vector<InstrumentState> instruments;
  std::vector<uint32_t> slot_table;                      // instrument id -> index + 1 (0: not here)
  std::vector<ViewPipeline> pipelines;                   // in creation order
  std::shared_ptr<class ShardViewSources> view_sources;  // what pipelines read; made on first use
  oms::OmsState oms;
  std::vector<ShardFeed> feeds;
  std::vector<uint32_t> dirty_list;
  std::vector<oms::OmsEvent> order_events;  // kept while no reader is registered
  std::array<ReaderSlot, kReaderSlots> reader_slots;
  std::vector<uint32_t> record_list;
  std::vector<uint32_t> fill_list;
  std::vector<std::pair<int64_t, book::BookLevel>> level_scratch;
  std::vector<std::pair<uint64_t, uint32_t>> day_orders;      // (id, slot) scratch of the session roll
  std::vector<std::pair<uint32_t, int64_t>> position_before;  // (slot, position) while an order message runs
  std::vector<oms::OrderRow> row_scratch;  // open orders listed by an owner release                       // queue
                                           // scratch of order-book checkpoints
  // The stream ring (absent until a stream is installed) and the position the
  // next record takes. Written here directly so that a flush of any size
  // becomes visible to readers at once, through one cursor store.
  std::shared_ptr<spsc::BroadcastRing<core::StreamRecord>> stream_ring;
  uint64_t stream_pos = 1;
  // While set, flushed records go here and the ring is not written (its
  // positions still advance); set only when the sink's owner is the ring's
  // sole reader.
  StreamRecordSink* record_sink = nullptr;
  // Stream records written since the last flush, of every ring's instruments:
  // one list, so that a flush before a reader registers or is filled leaves
  // nothing written earlier to reach the ring after the position it answers.
  std::vector<core::StreamRecord> pending_records;
  uint64_t flush_count = 0;  // flushes of `pending_records`
  int64_t batch_recv_ns = 0;
  // Set by a driver that runs on data time (the strategy tester): records
  // written outside a market batch take this time instead of the process
  // clock, so two runs over the same data stamp them alike. INT64_MIN: unset.
  int64_t data_clock_ns = INT64_MIN;
  uint64_t last_submitted_order = 0;
  std::deque<std::unique_ptr<PendingQuery>> query_queue;  // deferred queries, front first
  QueryBudget query_budget;
  uint32_t reader_in_use = 0;
  uint32_t reader_wake_mask = 0;
  uint8_t record_list_mode = 0;
  uint8_t record_flags = 0;
  ShardLimits limits;
  RecorderHandoff recorder;
  std::shared_ptr<ShardStats> stats;
  uint64_t open_batch_mask = 0;
  // Rings 63 and above inside a batch: they share the mask's last bit, which
  // stays set until the last of them ends its batch.
  uint32_t shared_bit_open = 0;
  int64_t loop_time = 0;
  double ns_per_tick = 1.0;
  int64_t second_tick_ns = 0;
  uint64_t events_at_tick = 0;
  uint64_t events_total = 0;
  uint32_t event_counter = 0;
  uint8_t series_catch_up_pending = 0;
  uint8_t probe_enabled = 0;
  ProbeArrivals probe_pass;  // arrivals of the current probed pass
  std::vector<std::pair<int64_t, size_t>> evict_scratch;
  // The history loader: answers come in through `history_rx`, requests go out
  // through `history_tx`; either may be absent.
  std::shared_ptr<HistoryInbox> history_rx;
  std::shared_ptr<HistorySink> history_tx;
  // Reads the application asked for that the loader answers itself (absent: no loader).
  std::shared_ptr<class HistoryQuerySink> history_queries;
  // Chart and footprint views that answer reads of older bars, by view key.
  std::vector<uint64_t> asp_views;
  std::shared_ptr<SeriesDemandSource> series_demands;  // what views ask of each series
  uint8_t shard_index = 0;
};

// What the engine builder hands in for one instrument of the shard.
struct ShardInstrumentSpec {
  core::Instrument instrument;
  InstrumentConfig config;  // config.ring_index names its feed
};

// Builds a shard's state. Refuses more than kMaxShardFeeds rings and an
// instrument that no ring of the shard (or two of them) would feed.
std::expected<ShardState, std::pair<ShardError, uint64_t>> shard_state_new(
    uint8_t shard_index, size_t feed_count, const std::vector<ShardInstrumentSpec>& instruments,
    const ShardLimits& limits, oms::OmsState oms);

// The process clock: a wall-clock anchor plus monotonic time since it was taken.
int64_t engine_now_ns();

// Stream reader registration: a slot index, or none when all 32 are taken.
// The first registration needs the ring the records go to.
std::optional<int> shard_register_reader(ShardState& s, uint64_t reader_id, std::shared_ptr<spsc::WakeSignal> wake,
                                         uint8_t mode);
void shard_install_stream(ShardState& s, std::shared_ptr<spsc::BroadcastRing<core::StreamRecord>> ring);

// Order-management state digest with the engine's finish (the digest command).
uint64_t shard_oms_digest(const ShardState& s);
// Digest of everything the shard derived from its events (book, flow, counters,
// aggregates, order management), for comparing two runs over the same data.
uint64_t shard_state_digest(const ShardState& s);

}  // namespace qx::engine
