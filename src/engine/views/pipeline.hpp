#pragma once
// View pipelines and their publication: one pipeline per view part, turning
// the shard's per-instrument state into one snapshot and publishing it into
// the back slot of the part's triple buffer. The shard reaches its instrument
// state through `ViewSources`; the pipeline keeps what it needs between
// publishes (change counters seen, anchors, cursors, publish records).
#include <cstdint>
#include <memory>
#include <span>
#include <variant>
#include <vector>

#include "engine/agg/probe.hpp"
#include "engine/views/chart.hpp"
#include "engine/views/dom.hpp"
#include "engine/views/lists.hpp"
#include "engine/views/need.hpp"
#include "engine/views/snapshot.hpp"
#include "engine/views/tpo.hpp"
#include "engine/views/volume.hpp"
#include "spsc/triple.hpp"
#include "spsc/wake.hpp"

namespace qx::engine {

inline constexpr size_t kChangeCategories = 8;
inline constexpr size_t kChangeRing = 64;

// The clocks, flags and change counters of one instrument as a publish reads them.
struct InstrumentClock {
  int64_t last_recv_ns = 0;
  int64_t last_event_exch_ns = 0;
  int64_t last_exch_ns = 0;
  int64_t clock_at_update = 0;
  int64_t session_start_ns = 0;
  int64_t session_end_ns = INT64_MIN;
  int64_t session_first_ns = 0;
  uint32_t replay_speed = 0;  // thousandths of real time of the feed's clock; 0 live or held
  // A held clock's market time is carried at `held_speed` up to `held_at_ns`, no further.
  int64_t held_at_ns = 0;
  uint32_t held_speed = 0;
  uint32_t gap_count = 0;
  uint8_t session_known = 0;
  uint8_t stale = 0;
  uint8_t last_flag_bit2 = 0;
  uint8_t clock_held = 0;                                // the feed's replay clock is paused or at its end
  const uint64_t* change_counts = nullptr;               // 8 counters
  const int64_t (*change_times)[kChangeRing] = nullptr;  // 8 rings of the last 64 change times
};

// The market time of one instrument: its newest event time, carried forward
// along a replay clock.
int64_t instrument_market_time(const InstrumentClock& c, int64_t now);

// A view slot: empty until the first publish, then one kind's snapshot.
struct ViewSlot {
  std::variant<std::monostate, DomSnapshot, ChartSnapshot, TapeSnapshot, WatchlistSnapshot, PrintsSnapshot,
               HeatSnapshot, FootprintSnapshot, TpoSnapshot, VolumeProfileSnapshot>
      content;
  uint64_t stamp = 0;  // the publish sequence
};
inline const SnapshotHeader* slot_header(const ViewSlot& s) {
  return std::visit(
      [](const auto& v) -> const SnapshotHeader* {
        if constexpr (std::is_same_v<std::decay_t<decltype(v)>, std::monostate>)
          return nullptr;
        else
          return &v.header;
      },
      s.content);
}

// What a pipeline reads of the shard.
class ViewSources {
 public:
  virtual ~ViewSources() = default;
  virtual InstrumentClock clock(uint32_t slot) = 0;
  virtual DomInputs dom(uint32_t slot) = 0;
  virtual TradeSource trades(uint32_t slot) = 0;
  virtual WatchSource watch(uint32_t slot, uint32_t requested_id) = 0;
  // The series slot of this bar type on the instrument (nullptr when there is none).
  virtual SeriesSlot* series(uint32_t slot, const BarSpec& spec) = 0;
  virtual ChartInputs chart(uint32_t slot) = 0;
  virtual const book::HeatSampler* heat(uint32_t slot) = 0;
  // The TPO profile serving the need on the instrument (nullptr: none).
  virtual TpoAggregate* tpo(uint32_t, const TpoNeed&) { return nullptr; }
  // Where publish latency goes (nullptr: not measured).
  virtual CostHistogram* latency_window() { return nullptr; }
  virtual CostHistogram* latency_all() { return nullptr; }
};

struct ChartState {
  ChartAttachment attachment;
  bool attached = false;
};

struct ViewPipeline {
  std::variant<std::monostate, DomState, TapeState, PrintsState, ChartState, FootprintState, VolumeState> state;
  PanelDataNeed need;
  std::vector<uint32_t> slots;           // the instruments as the shard's indices
  std::vector<uint32_t> instrument_ids;  // the same, as ids
  spsc::TripleWriter<ViewSlot> part;
  std::shared_ptr<spsc::WakeSignal> wake;
  uint64_t view_id = 0;
  uint64_t feed_mask = 0;
  uint64_t last_input_version = 0;
  int64_t last_publish_ns = -(int64_t{1} << 62);
  uint64_t last_feeds_version = 0;
  int64_t last_market_time = 0;
  int64_t market_refresh_ns = 0;
  // From the subscription request: the shard's minimum market window the
  // view's own window was made with, and the second member of each
  // instrument pair, in slot order.
  int64_t min_window_ns = 0;
  std::vector<uint32_t> values;
  int64_t min_period_ns = 0;
  uint64_t seen_counts[kChangeCategories] = {};
  uint64_t pending_counts[kChangeCategories] = {};
  uint8_t pending = 1;
  uint8_t last_outside_session = 0;
  uint8_t last_clock_held = 0;  // the held flag of the last header published
  uint8_t live_latency = 0;
  uint8_t watch_mask = 0;
  uint64_t publishes = 0;
  TpoAggregate* tpo = nullptr;          // the TPO profile a TPO view reads (owned by its instrument)
  VolumeAggregate* volume = nullptr;    // the session profiles a volume-profile view or chart column reads
  AnchoredProfile* anchored = nullptr;  // a since-a-time volume-profile view's profile (owned by its instrument)
  VolumeState column_state;             // scratch of profile columns
  std::shared_ptr<spsc::BroadcastRing<book::HeatRecord>> heat_ring;  // a heat view's column ring
  std::vector<TradeSource> trade_scratch;
  std::vector<WatchSource> watch_scratch;
};

// A pipeline for a checked need; the reader's end of its part goes to the view.
struct PipelineMade {
  ViewPipeline pipeline;
  spsc::TripleReader<ViewSlot> reader;
};
PipelineMade view_pipeline_new(const PanelDataNeed& need, uint64_t view_id, std::vector<uint32_t> slots,
                               std::shared_ptr<spsc::WakeSignal> wake, int64_t market_refresh_setting_ns,
                               std::shared_ptr<spsc::TripleBuffer<ViewSlot>> buffer = nullptr);

// Empties a chart's since-a-time profile columns that start at `start_ns`, so
// that its next publish builds them again from what the series holds then.
void chart_reset_since_columns(ViewPipeline& p, int64_t start_ns);

// Sum of the watched change counters over the view's instruments.
uint64_t view_input_version(const ViewPipeline& p, ViewSources& src);

// Builds and publishes one snapshot. `now` and `now2` read the engine clock
// before and after the build. Returns false when a chart or footprint
// waits for its series (pending stays set).
bool view_pipeline_publish(ViewPipeline& p, ViewSources& src, uint64_t input_version, bool forced,
                           uint64_t feeds_version, int64_t (*engine_clock)());

}  // namespace qx::engine
