#pragma once
// Answers of the history loader folded into the live state: older bars in
// front of a live bar series, the trades of stretches charts asked for,
// earlier TPO sessions, since-a-time volume profiles from recorded days and
// archived order-flow sessions.
// The loader produces into a `HistoryInbox`; the shard drains it once per
// pass without waiting and tells views through one reset stamp per answer.
#include <cstdint>
#include <deque>
#include <memory>
#include <mutex>
#include <optional>
#include <variant>
#include <vector>

#include "bars/profile.hpp"
#include "bars/tpo.hpp"
#include "core/market_event.hpp"
#include "engine/agg/series.hpp"
#include "flow/state.hpp"

namespace qx::engine {

struct ShardState;
struct InstrumentState;

// Older bars of one series (the answer to a back-fill request).
struct HistorySeriesBars {
  BarSpec spec;
  std::unique_ptr<bars::BarSeries> older;  // none: the loader found nothing
  uint8_t incomplete = 0;                  // some of the range could not be read
  uint8_t has_oldest = 0;                  // oldest_ns is known
  int64_t oldest_ns = 0;                   // the oldest time the loader can serve
};

// The trades of one stretch inside a known bar (the answer to a gap request).
struct HistoryStretch {
  BarSpec spec;
  int64_t start_ns = 0;
  std::vector<core::MarketEvent> trades;
  uint8_t incomplete = 0;
};

// Earlier sessions of one TPO profile, named by the profile's period length,
// ticks per row and initial-balance periods; newest first.
struct HistoryTpoPeriods {
  uint16_t period_minutes = 0;
  uint32_t ticks_per_row = 0;
  uint8_t ib_periods = 0;
  std::vector<bars::TpoProfile> sessions;
  uint8_t done = 0;  // no older sessions can come
  uint8_t incomplete = 0;  // a listed day gave nothing or not all of its trades
};

// A since-a-time volume profile built from recorded days, named by its start
// and rows size; it covers the trades from the start up to the tapes.
struct HistoryProfile {
  int64_t start_ns = 0;
  uint32_t ticks_per_row = 0;
  std::unique_ptr<bars::VolumeProfile> profile;
  uint8_t reached = 0;  // the recorded days reach back to the start
};

// Archived order-flow sessions of the instrument, oldest first, each keyed by
// its trading day (`LevelFlow::session`).
struct HistorySessions {
  std::vector<flow::LevelFlow> blocks;
  uint8_t incomplete = 0;  // a listed day gave nothing or not all of its trades
};

struct HistoryResult {
  uint32_t instrument_slot = 0;  // the instrument id the answer is for
  std::variant<HistorySeriesBars, HistoryStretch, HistoryTpoPeriods, HistoryProfile, HistorySessions> body;
};

// The loader-to-shard channel: one producer, one consumer.
class HistoryInbox {
 public:
  // False once the shard side has closed the inbox.
  bool send(HistoryResult&& r);
  // The oldest waiting answer; none when nothing waits or the inbox is closed.
  std::optional<HistoryResult> try_receive();
  void close();

 private:
  std::mutex mu_;
  std::deque<HistoryResult> queue_;
  bool closed_ = false;
};

// What views ask of a series, for the back-fill step that follows an answer.
class SeriesDemandSource {
 public:
  virtual ~SeriesDemandSource() = default;
  virtual std::vector<SeriesDemand> demands(const ShardState& s, const InstrumentState& inst, size_t series) const = 0;
};

// Folds every waiting answer into the instrument it names; answers for
// instruments or series this shard does not hold are dropped.
void shard_merge_history(ShardState& s);

// Puts the bars of `older` (same bar type, ending at or before the live series'
// first bar) in front of the live series. A time bar both hold is merged into
// one. The bar numbers views use stay put. Returns the number of bars added.
uint64_t series_merge_older(SeriesSlot& live, bars::BarSeries&& older);

// What a series of `inst` needs to ask the loader for older bars: the
// instrument, its session day and the shard's loader channel.
SeriesContext series_context(ShardState& s, InstrumentState& inst);

}  // namespace qx::engine
