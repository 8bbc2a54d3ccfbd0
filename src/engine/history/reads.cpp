/*
 * Rebuilds bars and heat records from what the store holds and hands them back as a value or an
 * ApiError. A detail read pushes replayed trades through a bar series. An overview read gathers
 * minute records newest day first, buckets them along each session and may merge the result. A
 * heat read runs each day's events through a book and a sampler. The detail and heat reads ask now
 * and then whether the answer is still wanted and end in a timeout error when it is not. Nothing
 * is kept between calls: series, books and samplers live for one read or one day of it.
 */
#include "engine/history/reads.hpp"

#include <algorithm>
#include <cstring>
#include <limits>

#include "bars/sat.hpp"
#include "bars/session_calendar.hpp"
#include "book/mbo.hpp"
#include "core/time.hpp"
#include "engine/history/replay.hpp"
#include "store/hist.hpp"

namespace qx::engine::history {
using bars::floor_div;
using bars::sat_add;
using bars::sat_add_u32;

namespace {

constexpr int64_t kMinuteNs = 60'000'000'000;
// The count starts anew for each detail read and each heat day, so a shorter run is not polled
// inside its loop.
constexpr uint64_t kPollEvery = 1024;  // trades between looks at whether the answer is still wanted

// Length of one overview bar in seconds, or 0 for an interval these files cannot serve.
uint64_t overview_seconds(const OverviewRequest& req) {
  // Passed through unchanged, so a length of zero is refused just like an unknown interval kind.
  if (req.interval_kind == kIntervalSeconds) return req.seconds;
  if (req.interval_kind != kIntervalSession) return 0;
  const int64_t open = std::min<int64_t>(req.instrument.session.open, 1439);
  int64_t close = req.instrument.session.close;
  // A close of 0 or past 1439 counts as the end of the day. A close at or before the open lies on
  // the next day: open 1020 and close 960 give -60 + 1440 = 1380 minutes, or 82,800 s.
  if (close == 0 || close > 1439) close = 1440;
  int64_t len = close - open;
  if (close <= open) len += 1440;
  return uint64_t(std::max<int64_t>(len * 60, 60));
}

// The minute records of one day's bars_1m.bin; none when the file is missing or
// fails its column checks.
std::optional<std::vector<store::MinuteBar>> read_minutes(const store::Path& day_folder) {
  auto text = store::store_read_file(day_folder / store::kBars1m.name);
  if (!text || text->size() < store::kColumnHeaderSize) return std::nullopt;
  if (store::store_check_column_header(reinterpret_cast<const uint8_t*>(text->data()), text->size(), store::kBars1m))
    return std::nullopt;
  // Rounds down, so bytes that do not fill a last record are not copied. With n at 0 the result is
  // an empty list, not nullopt.
  const size_t n = (text->size() - store::kColumnHeaderSize) / sizeof(store::MinuteBar);
  std::vector<store::MinuteBar> out(n);
  if (n) std::memcpy(out.data(), text->data() + store::kColumnHeaderSize, n * sizeof(store::MinuteBar));
  return out;
}

// Folds only the sums and the price extremes. The open stays that of the first bar, and coarsen
// sets the end time, close and delta range itself.
void merge_member(bars::Bar& into, const bars::Bar& b) {
  into.high = std::max(into.high, b.high);
  into.low = std::min(into.low, b.low);
  into.volume = sat_add(into.volume, b.volume);
  into.delta = sat_add(into.delta, b.delta);
  into.trades = sat_add_u32(into.trades, b.trades);
}

// Groups of f consecutive bars merged into one, oldest group first.
std::vector<bars::Bar> coarsen(const std::vector<bars::Bar>& in, uint8_t level) {
  // Each level multiplies the group size by 16, so level 2 gives 1 << 8 = 256. Level 16 would
  // shift a 64-bit value by 64, which is undefined, so from there on the largest number stands for
  // "all bars in one group".
  const uint64_t f = level >= 16 ? std::numeric_limits<uint64_t>::max() : uint64_t(1) << (4 * level);
  std::vector<bars::Bar> out;
  for (size_t i = 0; i < in.size();) {
    // Comparing f with what is left keeps i + f from overflowing when f is huge. 40 bars with f =
    // 16 become groups of 16, 16 and 8.
    const size_t end = f >= in.size() - i ? in.size() : i + f;
    bars::Bar g = in[i];
    g.index = 0;
    // The delta range is rebuilt from the members' deltas and replaces the first bar's own range:
    // deltas 5 and -3 give delta 2, high 5 and low -3.
    g.delta_high = g.delta;
    g.delta_low = g.delta;
    for (size_t k = i + 1; k < end; ++k) {
      merge_member(g, in[k]);
      g.delta_high = std::max(g.delta_high, in[k].delta);
      g.delta_low = std::min(g.delta_low, in[k].delta);
    }
    const bars::Bar& last = in[end - 1];
    g.end_time = last.end_time;
    g.close = last.close;
    g.cum_delta = last.cum_delta;
    g.forming = last.forming;
    g.flags = uint8_t(in[i].flags | kBarFromMinutes);
    out.push_back(g);
    i = end;
  }
  return out;
}

}  // namespace

// Every return after the series has been made must release it first. Giving up also makes the
// replay report an incomplete range, so given_up is tested before the flags are looked at.
std::expected<DetailAnswer, core::ApiError> history_read_detail(const store::Path& root, const DetailRequest& req,
                                                                const StillWanted& wanted) {
  if (req.to <= req.from) return std::unexpected(core::ApiError::invalid(kDetailEmptyRangeText));
  const bars::SessionSpecCalendar calendar(req.instrument.session);
  auto series = bars::series_new_from_bar_spec(req.spec, calendar, 256, 16'384);
  if (!series) return std::unexpected(core::ApiError::invalid(kDetailBadSpecText));
  // Only the newest bars are answered, so older ones are dropped while the
  // range is read: memory stays bounded however long the range is.
  uint64_t dropped = 0;
  uint64_t seen = 0;
  bool given_up = false;
  const ReplayFlags flags = replay_sessions(root, req.instrument, req.from, req.to, [&](const store::TradeRow& r) {
    if (wanted && ++seen % kPollEvery == 0 && !wanted()) {
      given_up = true;
      return false;
    }
    // Such a row builds nothing, but the replay still counts it as delivered.
    if (r.qty <= 0) return true;
    bars::bar_series_apply_trade(*series, r.time, r.price, r.qty, r.side == 0 ? 2 : r.side);
    // Waiting for twice the limit makes trimming rare: at 5,040 bars the oldest 2,520 go, and the
    // next trim comes only after about as many new ones.
    if (series->bars.size() >= 2 * kDetailMaxBars)
      dropped += bars::series_trim_front(*series, series->bars.size() - kDetailMaxBars);
    return true;
  });
  if (given_up) {
    bars::series_release(*series);
    return std::unexpected(core::ApiError::timeout());
  }
  // A recorded day without a usable trade can still count as delivered, so an empty bar list may
  // come back as a success.
  if (!flags.delivered) {
    bars::series_release(*series);
    return std::unexpected(core::ApiError::no_data());
  }
  DetailAnswer out;
  const uint64_t n = series->bars.size();
  const uint64_t keep = std::min<uint64_t>(n, kDetailMaxBars);
  // Up to 5,039 bars can be left here, so the newest 2,520 are picked. They are copied before the
  // release because they lie in the series.
  out.bars.assign(series->bars.data() + (n - keep), series->bars.data() + n);
  // Positions as a build of the whole range would number them.
  for (bars::Bar& b : out.bars) b.index += dropped;
  out.partial = flags.incomplete;
  bars::series_release(*series);
  return out;
}

// An unsupported interval is an invalid request and a symbol without recorded days is no_data, but
// days that yield no usable minutes give a successful answer without bars.
std::expected<OverviewAnswer, core::ApiError> history_read_overview(const store::Path& root,
                                                                    const OverviewRequest& req) {
  const uint64_t len_s = overview_seconds(req);
  if (len_s == 0) return std::unexpected(core::ApiError::invalid(kOverviewIntervalText));
  const uint64_t c = std::max<uint32_t>(req.count, 1);
  // Whole minutes per bar plus one, times the bars: 10 bars of 3,600 s need (60 + 1) * 10 = 610
  // minutes. The extra one covers lengths such as 90 s, which spans more than one minute. The
  // product of these 32-bit inputs fits in 64 bits.
  const uint64_t needed = (std::max<uint64_t>(len_s / 60, 1) + 1) * c;
  auto days = store::store_list_days(root, uint8_t(req.instrument.venue), req.instrument.symbol.view());
  if (!days || days->empty()) return std::unexpected(core::ApiError::no_data());

  std::vector<store::MinuteBar> minutes;
  for (auto it = days->rbegin(); it != days->rend() && minutes.size() < needed; ++it) {
    auto recs = read_minutes(it->path);
    if (!recs) continue;
    // Filtered before the loop compares the size again, so a day wholly after req.before adds
    // nothing and the walk goes on to older days.
    std::erase_if(*recs, [&](const store::MinuteBar& m) { return m.minute >= req.before; });
    minutes.insert(minutes.begin(), recs->begin(), recs->end());
  }
  // The grouping below looks only at the last bar built, so it needs the minutes in time order.
  // Records of the same minute keep the order of their days, and the later one sets the close.
  std::stable_sort(minutes.begin(), minutes.end(),
                   [](const store::MinuteBar& a, const store::MinuteBar& b) { return a.minute < b.minute; });

  const core::SessionSpec& session = req.instrument.session;
  // A bar length past what fits in signed 64-bit ns is one bucket from the session start.
  const int64_t len_ns =
      len_s > uint64_t(std::numeric_limits<int64_t>::max() / 1'000'000'000) ? 0 : int64_t(len_s) * 1'000'000'000;
  std::vector<bars::Bar> built;
  for (const store::MinuteBar& m : minutes) {
    // Buckets are counted anew from each session's start, so a session's last bar may be short:
    // 1,380 minutes in bars of 240 give five full ones and one of 180.
    const int64_t s = core::session_bounds_for_day(session, core::session_day_index(session, m.minute)).start;
    int64_t b = s;
    if (req.interval_kind == kIntervalSeconds && len_ns > 0) {
      int64_t off;
      // Floors the offset to a multiple of the length: with 300 s bars, a minute 720 s into the
      // session falls in bucket 2 and its bar opens at 600 s. If the subtraction overflows, the
      // bar stays at the session start.
      if (!__builtin_sub_overflow(m.minute, s, &off)) b = sat_add(s, floor_div(off, len_ns) * len_ns);
    }
    // A bar ends with its last recorded minute, not with its bucket, so missing minutes at the
    // tail make it end early.
    const int64_t end = sat_add(m.minute, kMinuteNs);
    if (!built.empty() && built.back().open_time == b) {
      bars::Bar& bar = built.back();
      bar.high = std::max(bar.high, m.high);
      bar.low = std::min(bar.low, m.low);
      bar.close = m.close;
      bar.end_time = end;
      bar.volume = sat_add(bar.volume, m.volume);
      bar.delta = sat_add(bar.delta, m.delta);
      bar.trades = sat_add_u32(bar.trades, m.trades);
      // The range follows the running delta: minutes of +5 and -8 start at high 5 and low 0, then
      // end at delta -3 with high 5 and low -3.
      bar.delta_high = std::max(bar.delta_high, bar.delta);
      bar.delta_low = std::min(bar.delta_low, bar.delta);
      continue;
    }
    bars::Bar bar;
    bar.open_time = b;
    bar.end_time = end;
    bar.open = m.open;
    bar.high = m.high;
    bar.low = m.low;
    bar.close = m.close;
    bar.volume = m.volume;
    bar.delta = m.delta;
    // Zero is the delta before the first minute and belongs to the range, so the high is never
    // negative and the low never positive.
    bar.delta_high = std::max<int64_t>(m.delta, 0);
    bar.delta_low = std::min<int64_t>(m.delta, 0);
    bar.trades = m.trades;
    bar.flags = kBarFromMinutes;
    built.push_back(bar);
  }
  int64_t cum = 0;
  // Summed before the cut below, so the first bar returned still carries the deltas of the older
  // bars that are dropped.
  for (bars::Bar& bar : built) bar.cum_delta = cum = sat_add(cum, bar.delta);

  OverviewAnswer out;
  if (built.size() > c) {
    built.erase(built.begin(), built.end() - int64_t(c));
    out.trimmed = true;
  }
  // Merging follows the cut, so req.count is in unmerged bars: 32 bars at level 1 come back as 2.
  out.bars = req.level > 0 ? coarsen(built, req.level) : std::move(built);
  return out;
}

}  // namespace qx::engine::history

namespace qx::engine::history {
namespace {

constexpr int64_t kHeatHoleNs = 30'000'000'000;  // a receive-time hole this long clears the columns
constexpr uint64_t kNoId = ~uint64_t(0);         // id -1: a venue-wide clear or snapshot end
constexpr uint8_t kSnapshotPartFlag = 2;

// The book of one replayed day, price levels or orders.
struct ReplayBook {
  // replay_book sets exactly one of the two. Both methods take the order book whenever l2 is
  // empty, so one of them must be set before use.
  std::optional<book::LevelBook> l2;
  std::optional<book::MboBook> mbo;
  const book::LevelBook& levels() const { return l2 ? *l2 : mbo->levels; }
  book::BookChange apply(const core::MarketEvent& ev, int64_t clock) {
    return l2 ? book::l2_book_apply_event(*l2, ev, clock) : book::mbo_book_apply_event(*mbo, ev, clock);
  }
};

// Any mode other than L2 gets an order book, so BookMode::None has to be sorted out beforehand, as
// history_read_heat does.
ReplayBook replay_book(store::BookMode mode) {
  book::BookConfig cfg;
  cfg.max_distance = 262'144;
  cfg.order_capacity = 1'048'576;
  cfg.window_bps = 100;
  ReplayBook b;
  if (mode == store::BookMode::L2) {
    b.l2 = book::level_book_new(cfg);
  } else {
    b.mbo = book::mbo_book_new(cfg);
  }
  return b;
}

// Called once the book has taken the change, so it reads the new best. A side left empty has no
// best, and nothing is noted.
void note_best(book::HeatSampler& s, const book::LevelBook& levels, const book::LevelChange& c) {
  if (!c.best_changed || c.side > 1) return;
  if (const auto& best = levels.side(c.side).best) book::heat_note_best(s, c.side, *best);
}

// Feeds the sampler from one book change.
void feed_sampler(book::HeatSampler& s, const book::LevelBook& levels, const book::BookChange& ch) {
  switch (ch.kind) {
    case book::ChangeKind::Level:
      book::heat_add_size_change(s, ch.change.side, ch.change.price, ch.change.old_size, ch.change.new_size);
      note_best(s, levels, ch.change);
      break;
    case book::ChangeKind::Order:
      // One order event can change two levels. Both are fed in order, and the best is noted once,
      // after them.
      if (ch.has_first)
        book::heat_add_size_change(s, ch.first.side, ch.first.price, ch.first.old_size, ch.first.new_size);
      book::heat_add_size_change(s, ch.change.side, ch.change.price, ch.change.old_size, ch.change.new_size);
      note_best(s, levels, ch.change);
      break;
    case book::ChangeKind::Cleared:
      book::heat_clear_side(s, ch.code);
      break;
    case book::ChangeKind::SnapshotEnd:
      book::heat_force_full(s);
      break;
    default:
      break;
  }
}

struct Mid {
  bool has = false;
  int64_t value = 0;
};

Mid mid_of(const book::LevelBook& b) {
  const std::optional<int64_t> mid = book::heat_mid(b.bid.best, b.ask.best);
  return mid ? Mid{true, *mid} : Mid{};
}

// Outcome of one day: go on with the next day, or stop the whole read.
enum class DayEnd { Next, Stop };

// Records are added to `out` only by heat_advance_time, which first runs at a SnapshotEnd, so a
// half-built book emits nothing. Each event is fed to the sampler before time is advanced.
DayEnd replay_heat_day(store::DayReader& day, int64_t day_start, const HeatRequest& req, const StillWanted& wanted,
                       uint64_t max_records, std::vector<book::HeatRecord>& out) {
  const uint64_t row0 = store::day_find_event_row_at(day, req.from);
  // Rows before req.from are needed to build the book. Without a snapshot to start from, the day
  // is replayed from its first row.
  const uint64_t start = store::day_find_snapshot_start(day, row0).value_or(0);
  ReplayBook book = replay_book(day.header.book);
  book::HeatSampler sampler = book::heat_sampler_new(req.params, day_start);
  int64_t clock = day_start;
  std::optional<int64_t> prev_recv;
  bool skipping = false, complete = false;
  uint64_t seen = 0;
  auto cursor = store::day_read_event_range(day, start, day.event_rows);
  while (auto ev = cursor->next()) {
    if (wanted && ++seen % kPollEvery == 0 && !wanted()) return DayEnd::Stop;
    if (prev_recv) {
      int64_t gap;
      // An overflowing difference is pinned to the end that matches its sign. Only a forward jump
      // counts: 31 s is a hole, while exactly 30 s or a step back is not.
      if (__builtin_sub_overflow(ev->ts_recv, *prev_recv, &gap)) gap = ev->ts_recv > *prev_recv ? INT64_MAX : INT64_MIN;
      if (gap > kHeatHoleNs) {
        book::heat_clear_side(sampler, 2);
        book::heat_mark_gap(sampler);
        // Time stands still for the sampler until the next SnapshotEnd, and with skipping off that
        // snapshot is applied instead of passed over.
        skipping = complete = false;
      }
    }
    // Updated ahead of the skips below, so passed-over events still count as reception and do not
    // look like a hole.
    prev_recv = ev->ts_recv;
    const uint8_t kind = ev->kind_byte();
    const bool snapshot_part = (ev->flags() & kSnapshotPartFlag) != 0;
    // A fresh snapshot sent while the book is already complete repeats what the
    // book holds: it is skipped as a whole.
    if ((kind == 2 || kind == 6) && skipping && snapshot_part) continue;
    // The clear starts the skip and is not applied itself, so the levels stay. The kind 5 event
    // with kNoId ends the skip and is dropped too. Kind 2 and 6 events without the snapshot flag
    // still reach the book meanwhile.
    if (kind == 3 && ev->id == kNoId && complete) {
      skipping = true;
      continue;
    }
    if (kind == 4) {
      if (skipping) continue;
      skipping = false;
    }
    if (kind == 5 && ev->id == kNoId && skipping) {
      skipping = false;
      continue;
    }
    if (kind >= 1 && kind <= 9) {
      const int64_t t = ev->ts_exch != 0 ? ev->ts_exch : ev->ts_recv;
      // The clock only moves forward, and a stamp beyond the limit leaves it alone, so one far-off
      // time does not end the day early.
      if (t <= store::kWatermarkLimitNs) clock = std::max(clock, t);
    }
    // Tested before the event is applied, because req.to is exclusive.
    if (clock >= req.to) break;
    const book::BookChange ch = book.apply(*ev, clock);
    // For an order book, an event that changes nothing does not advance the sampler's time either.
    if (book.mbo && ch.kind == book::ChangeKind::None) continue;
    feed_sampler(sampler, book.levels(), ch);
    if (ch.kind == book::ChangeKind::SnapshotEnd || complete) {
      const Mid mid = mid_of(book.levels());
      book::heat_advance_time(sampler, clock, mid.has, mid.value, book.levels(), out);
      complete = true;
      // Checked after the advance, so the list can end above max_records by what one advance adds.
      if (out.size() >= max_records) return DayEnd::Stop;
    }
  }
  clock = std::max(clock, req.to);
  if (complete) book::heat_advance_time(sampler, clock, false, 0, book.levels(), out);
  return out.size() >= max_records ? DayEnd::Stop : DayEnd::Next;
}

}  // namespace

// An empty range is no_data here, while the detail read calls it invalid. Days that do not open,
// or hold no book or events, are passed over. Each other day gets a new book and sampler, but
// `out` and its limit span all days.
std::expected<std::vector<book::HeatRecord>, core::ApiError> history_read_heat(const store::Path& root,
                                                                               const HeatRequest& req,
                                                                               const StillWanted& wanted,
                                                                               uint64_t max_records) {
  if (req.to <= req.from) return std::unexpected(core::ApiError::no_data());
  auto days =
      store::store_days_in_range(root, uint8_t(req.instrument.venue), req.instrument.symbol.view(), req.from, req.to);
  if (!days) return std::unexpected(core::ApiError::no_data());
  std::vector<book::HeatRecord> out;
  for (const store::RecordedDay& rd : *days) {
    const auto [valid, n] = store::day_number_to_days(rd.day);
    if (!valid) continue;
    auto day = store::store_open_day(rd.path);
    if (!day || (*day)->header.book == store::BookMode::None || (*day)->event_rows == 0) continue;
    if (replay_heat_day(**day, n * store::kNsPerDay, req, wanted, max_records, out) == DayEnd::Stop) break;
  }
  // Asked again because Stop does not say why the loop ended: records cut off at the limit are
  // returned, an unwanted answer becomes a timeout.
  if (wanted && !wanted()) return std::unexpected(core::ApiError::timeout());
  if (out.empty()) return std::unexpected(core::ApiError::no_data());
  return out;
}

}  // namespace qx::engine::history
