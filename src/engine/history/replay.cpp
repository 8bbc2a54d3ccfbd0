/*
 * Delivers the recorded trades of a time range to a callback, one session day after another. If
 * the day's coverage list has entries, the trades are stitched from the recordings it names, each
 * limited to its own trade ids; otherwise the recorded days that touch the range are read. Both
 * ways go through one walker, which filters rows and keeps their times from running backwards. A
 * callback that returns false ends the reading, and the flags report what the store could not
 * give.
 */
#include "engine/history/replay.hpp"

#include <algorithm>
#include <limits>

#include "bars/sat.hpp"
#include "core/time.hpp"
#include "store/hist.hpp"
#include "store/summary.hpp"

namespace qx::engine::history {
using bars::floor_div;

namespace {

// Walks one opened recording day; shared by the stitched and the plain modes.
class DayWalk {
 public:
  // Keeps references to the session and the callback, so both must outlive it. One walker serves
  // all recordings of a session day, which lets running_ and delivered_ carry over from one to the
  // next.
  DayWalk(const core::SessionSpec& session, int64_t from, int64_t to, const TradeDeliver& deliver)
      : session_(session), from_(from), to_(to), deliver_(deliver) {}

  // Delivers the rows of the day in [from, to) whose trade id lies in [lo, hi)
  // and that are not before their own session's start. False: the caller stopped.
  bool walk(const store::DayReader& day, uint64_t lo, uint64_t hi, ReplayFlags& flags) {
    // The summary speaks for the whole day, so drops outside the range mark the result too.
    // Without a readable summary the flags stay as they are.
    if (auto summary = store::store_read_summary(day)) {
      if (summary->recorder_drops > 0) flags.incomplete = true;
      if (summary->trade_gaps > 0) flags.trade_gaps = true;
    }
    const store::TradeColumns cols = store::day_trade_columns(day);
    const uint64_t r0 = store::day_find_trade_row_at(day, cols.time, from_);
    const uint64_t r1 = store::day_find_trade_row_at(day, cols.time, to_);
    for (uint64_t r = r0; r < r1; ++r) {
      store::TradeRow row = store::day_trade_at(cols, r);
      // The upper end is exclusive: with [100, 200) id 199 is kept and 200 is left to the next
      // entry, so adjoining entries do not deliver a trade twice.
      if (row.trade_id < lo || row.trade_id >= hi) continue;
      if (row.time < session_start_of(row.time)) continue;
      // Comes after the filters, so a rejected row cannot move it. Times 10, 12, 11 are delivered
      // as 10, 12, 12.
      running_ = std::max(running_, row.time);
      row.time = running_;
      delivered_ = true;
      if (!deliver_(row)) {
        flags.incomplete = true;
        return false;
      }
    }
    return true;
  }
  bool delivered() const { return delivered_; }

 private:
  // The bounds are worked out again only when the session day changes; rows of the same day reuse
  // the start.
  int64_t session_start_of(int64_t t) {
    const int64_t d = core::session_day_index(session_, t);
    if (d != cached_day_) {
      cached_day_ = d;
      cached_start_ = core::session_bounds_for_day(session_, d).start;
    }
    return cached_start_;
  }

  const core::SessionSpec& session_;
  int64_t from_, to_;
  const TradeDeliver& deliver_;
  int64_t running_ = std::numeric_limits<int64_t>::min();
  int64_t cached_day_ = std::numeric_limits<int64_t>::min();
  int64_t cached_start_ = 0;
  bool delivered_ = false;
};

// `sourced`: set when an entry has trade ids to give.
ReplayFlags read_stitched(const store::Path& root, const store::Coverage& cov, DayWalk& walk, bool& sourced) {
  // An entry that does not open marks the result incomplete, and the others are still read. Here
  // delivered means that at least one row reached the callback.
  ReplayFlags flags;
  for (const store::CoverageEntry& entry : cov.entries) {
    if (entry.from_id >= entry.to_id) continue;
    sourced = true;
    // An entry may only name a folder below the store: one that would leave it
    // is treated as a day that does not open.
    auto folder = store::coverage_entry_folder(root, entry);
    auto day = folder ? store::store_open_day(*folder)
                      : std::expected<store::DayReaderPtr, store::StoreError>(std::unexpect, store::StoreError{});
    if (!day) {
      flags.incomplete = true;
      continue;
    }
    if (!walk.walk(**day, entry.from_id, entry.to_id, flags)) break;
  }
  flags.delivered = walk.delivered();
  return flags;
}

// `sourced`: set when the recorded days could be listed, even none.
ReplayFlags read_plain(const store::Path& root, const core::Instrument& ins, int64_t from, int64_t to, DayWalk& walk,
                       bool& sourced) {
  ReplayFlags flags;
  auto days = store::store_days_in_range(root, uint8_t(ins.venue), ins.symbol.view(), from, to);
  if (!days) return {false, true};
  sourced = true;
  // The range end is exclusive, so to - 1 picks the last day: a range ending exactly at midnight
  // does not ask for the day beginning there. One missing day marks the result, but the days found
  // are still read.
  for (int64_t d = floor_div(from, store::kNsPerDay), last = floor_div(to - 1, store::kNsPerDay); d <= last; ++d) {
    const bool found = std::any_of(days->begin(), days->end(), [d](const store::RecordedDay& rd) {
      auto [valid, n] = store::day_number_to_days(rd.day);
      return valid && n == d;
    });
    if (!found) {
      flags.incomplete = true;
      break;
    }
  }
  // Unlike the stitched path, this is true once a day is listed, even if no row passes the
  // filters.
  flags.delivered = !days->empty();
  for (const store::RecordedDay& rd : *days) {
    auto day = store::store_open_day(rd.path);
    if (!day) {
      flags.incomplete = true;
      continue;
    }
    if (!walk.walk(**day, 0, std::numeric_limits<uint64_t>::max(), flags)) break;
  }
  return flags;
}

}  // namespace

// A coverage list that cannot be read ends the attempt. One that is absent or has no entries falls
// back to the plain days.
ReplayFlags read_session_day(const store::Path& root, const core::Instrument& instrument, int64_t day, int64_t from,
                             int64_t to, const TradeDeliver& deliver) {
  if (from >= to) return {};
  auto cov =
      store::store_read_coverage(store::coverage_path(root, uint8_t(instrument.venue), instrument.symbol.view(), day));
  if (!cov) return {false, true};
  DayWalk walk(instrument.session, from, to, deliver);
  bool sourced = false;
  if (*cov && !(*cov)->entries.empty()) return read_stitched(root, **cov, walk, sourced);
  return read_plain(root, instrument, from, to, walk, sourced);
}

// Differs from read_session_day in that an unreadable coverage list also falls back to the plain
// days. `sourced` is cleared first, so an empty range leaves it false.
ReplayFlags read_session_day_listed(const store::Path& root, const core::Instrument& instrument, int64_t day,
                                    int64_t from, int64_t to, bool& sourced, const TradeDeliver& deliver) {
  sourced = false;
  if (from >= to) return {};
  auto cov =
      store::store_read_coverage(store::coverage_path(root, uint8_t(instrument.venue), instrument.symbol.view(), day));
  DayWalk walk(instrument.session, from, to, deliver);
  if (cov && *cov && !(*cov)->entries.empty()) return read_stitched(root, **cov, walk, sourced);
  return read_plain(root, instrument, from, to, walk, sourced);
}

ReplayFlags replay_sessions(const store::Path& root, const core::Instrument& instrument, int64_t from, int64_t to,
                            const TradeDeliver& deliver) {
  ReplayFlags flags;
  if (from >= to) return flags;
  const core::SessionSpec& session = instrument.session;
  int64_t day = core::session_day_index(session, from);
  bool stopped = false;
  // An incomplete flag has other causes too, so the wrapper records that the callback itself
  // stopped. Without it the loop would go on to the next session.
  const TradeDeliver counted = [&](const store::TradeRow& row) {
    if (deliver(row)) return true;
    stopped = true;
    return false;
  };
  const uint8_t mask = session.days & 0x7f;
  for (uint32_t i = 0; i < kReplayMaxDays; ++i) {
    const core::SessionBounds b = core::session_bounds_for_day(session, day);
    if (b.start >= to) break;
    // The window is the session cut to [from, to), so the first and last sessions may be read in
    // part.
    flags |= read_session_day(root, instrument, day, std::max(b.start, from), std::min(b.end, to), counted);
    if (stopped || b.end >= to) break;
    if (day > std::numeric_limits<int64_t>::max() - 9) break;
    // Looks for the next day whose weekday bit is set; a mask of 0 accepts any day. With mask 0x1f
    // and weekday 4, k = 1 and 2 hit the unset bits 5 and 6, and k = 3 wraps to 0 and is taken.
    // The check above keeps day + 9 from overflowing.
    int64_t next = day + 9;
    for (int64_t k = 1; k <= 8; ++k) {
      if (mask == 0 || (mask >> core::weekday_of_day(day + k)) & 1) {
        next = day + k;
        break;
      }
    }
    day = next;
  }
  return flags;
}

}  // namespace qx::engine::history
