/*
 * Fills a shard's bar series by replaying the trade tapes in short slices, and frees series that
 * no view uses. A new series is marked busy and catch_up; each pass resumes it from the tape and
 * row kept in its SeriesUse until the current tape is read to its end, after which views are told
 * to reset and older bars are asked from history. bar_series and series_use are parallel: index k
 * means the same series in both, so they must grow and be cleared together.
 */
#include "engine/shard/catch_up.hpp"

#include "bars/session_calendar.hpp"
#include "engine/cmd/subscription.hpp"
#include "flow/tape.hpp"

namespace qx::engine {
namespace {

// Compared with >, so a pass stops from 1,500,000 ns on.
constexpr int64_t kSliceBudgetNs = 1'499'999;
constexpr uint32_t kRowsPerSlice = 8'192;
constexpr int64_t kEvictAgeNs = 60'000'000'000;
constexpr size_t kBarCapacity = 4'096;
constexpr size_t kCellCapacity = 262'144;

const bars::SessionCalendar& calendar_of(InstrumentState& inst) {
  if (!inst.calendar) inst.calendar = std::make_unique<bars::SessionSpecCalendar>(inst.instrument.session);
  return *inst.calendar;
}

int64_t current_day(const InstrumentState& inst) {
  return static_cast<int64_t>(inst.flow.level.session);
}

enum class Slice { Finished, Unfinished };

// Replays the tapes into one series until it is built or the pass's time is up.
Slice build_slot(InstrumentState& inst, size_t k, int64_t start, int64_t (*clock)(const void*), const void* ctx) {
  SeriesSlot& slot = inst.bar_series[k];
  SeriesUse& use = inst.series_use[k];
  // A change of session day restarts the replay from row 0 of the previous tape, even halfway
  // through a build.
  if (use.built_day != current_day(inst)) {
    if (auto fresh = bars::series_new_from_bar_spec(slot.spec, calendar_of(inst), kBarCapacity, kCellCapacity)) {
      bars::series_release(slot.series);
      slot.series = std::move(*fresh);
    }
    use.trimmed = 0;
    use.row = 0;
    use.tape = 0;
    use.built_day = current_day(inst);
  }
  for (;;) {
    // Time is counted from the start of the pass, not of this series, and checked before each
    // slice of up to 8,192 rows; a slice once begun is finished.
    if (clock(ctx) - start > kSliceBudgetNs) {
      // Bars keep their numbers when older ones are trimmed: after 100 are dropped, the first one
      // left is number 100.
      slot.first_bar_no = use.trimmed;
      return Slice::Unfinished;
    }
    const flow::TradeTape& tape = use.tape == 0 ? inst.flow.tape_prev : inst.flow.tape;
    const uint32_t end = std::min<uint32_t>(tape.row_count, use.row + kRowsPerSlice);
    // Rows the tape let go come back from the recorded day (or, when they cannot, are passed over).
    thread_local std::vector<flow::TapeRow> rows;
    rows.clear();
    if (!flow::tape_read_rows(tape, use.row, end, rows)) use.row = std::max(use.row, flow::tape_first_row(tape));
    for (const flow::TapeRow& r : rows) {
      if ((r.flags & 0x80) || r.qty <= 0) continue;
      bars::bar_series_apply_trade(slot.series, r.time, r.price, r.qty, r.side == 0 ? 2 : r.side);
      if (slot.series.bars.size() > kSeriesBarsMax || slot.series.cells.size() > kSeriesCellsMax)
        use.trimmed += bars::series_trim_front(slot.series, series_excess_bars(slot.series));
    }
    // Keeps the larger: if the read failed because the tape now begins at row 20,000 and end is
    // 8,192, reading goes on at 20,000.
    use.row = std::max(use.row, end);
    if (use.row < tape.row_count) continue;
    if (use.tape == 1) break;
    use.tape = 1;
    use.row = 0;
  }
  slot.first_bar_no = use.trimmed;
  use.catch_up = 0;
  slot.busy = 0;
  slot.backfill_pending = 0;
  slot.backfill_stopped |= use.trimmed != 0;
  return Slice::Finished;
}

}  // namespace

std::optional<size_t> instrument_add_series(InstrumentState& inst, const BarSpec& spec, int64_t now) {
  // Made before a slot is chosen, so a refused bar type leaves the slots untouched.
  auto made = series_slot_new(spec, calendar_of(inst), 64, 1'024);
  if (!made) return std::nullopt;
  size_t k = 0;
  while (k < inst.bar_series.size() && inst.bar_series[k].state != kSeriesSlotFree) ++k;
  if (k == inst.bar_series.size()) {
    inst.bar_series.emplace_back();
    inst.series_use.emplace_back();
  }
  inst.bar_series[k] = std::move(*made);
  inst.bar_series[k].busy = 1;  // views wait for the build
  inst.series_use[k] = SeriesUse{};
  inst.series_use[k].catch_up = 1;
  inst.series_use[k].last_used_ns = now;
  return k;
}

// The context is the address of the clock parameter, which stays valid because the other overload
// finishes before this one returns.
void shard_catch_up_series(ShardState& s, int64_t (*clock)()) {
  shard_catch_up_series(
      s, [](const void* c) { return (*static_cast<int64_t (*const*)()>(c))(); }, &clock);
}

void shard_catch_up_series(ShardState& s, int64_t (*clock)(const void* ctx), const void* ctx) {
  const int64_t start = clock(ctx);
  bool unfinished = false;
  for (InstrumentState& inst : s.instruments) {
    for (size_t k = 0; k < inst.bar_series.size(); ++k) {
      if (inst.bar_series[k].state == kSeriesSlotFree || !inst.series_use[k].catch_up) continue;
      if (build_slot(inst, k, start, clock, ctx) == Slice::Unfinished) {
        unfinished = true;
        continue;
      }
      // Every watching view copies the whole series again.
      for (uint64_t& m : inst.bar_series[k].change_marks) m = inst.bar_series[k].first_bar_no;
      stamp(inst, ChangeCategory::Reset);
      // Built from the tapes: older bars the views want come from the history loader.
      series_ask_history(s, static_cast<uint32_t>(&inst - s.instruments.data()), k);
    }
  }
  s.series_catch_up_pending = unfinished;
}

void shard_evict_series(ShardState& s, int64_t now) {
  for (InstrumentState& inst : s.instruments) {
    auto& cand = s.evict_scratch;
    cand.clear();
    for (size_t k = 0; k < inst.bar_series.size(); ++k) {
      const SeriesUse& u = inst.series_use[k];
      if (inst.bar_series[k].state != kSeriesSlotFree && u.users == 0 && u.last_used_ns > 0)
        cand.emplace_back(u.last_used_ns, k);
    }
    // Oldest first, ties by slot; the lists are short, so an insertion sort.
    for (size_t a = 1; a < cand.size(); ++a)
      for (size_t b = a; b > 0 && cand[b] < cand[b - 1]; --b) std::swap(cand[b], cand[b - 1]);
    size_t n = cand.size();
    for (const auto& [used, k] : cand) {
      // n counts the unused series left. With five last used 50, 40, 30, 20 and 10 s ago, the
      // first three go at n = 5, 4 and 3, and the last two stay at n = 2. At 60 s or more a series
      // goes whatever n is.
      if (now - used < kEvictAgeNs && n < 3) continue;
      SeriesSlot& slot = inst.bar_series[k];
      bars::series_release(slot.series);
      slot.pending_gaps.clear();
      slot.pending_gaps.shrink_to_fit();
      slot.change_marks.clear();
      slot.state = kSeriesSlotFree;
      inst.series_use[k] = SeriesUse{};
      --n;
    }
  }
}

}  // namespace qx::engine
