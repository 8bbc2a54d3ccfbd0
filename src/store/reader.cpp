// Day reader: opening a day folder, row counts, event cursors and time lookups.
// Column formats: format.cpp; sealed-day files: seal.cpp.
#include "store/reader.hpp"

#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>

namespace qx::store {

namespace {

// Opens a day folder as a set of columns and answers lookups over them by row number or by time.
// store_open_day reads the header first, because its sealed flag decides how columns are loaded
// and which further files must exist; day_reader_from_maps then fixes the row counts that later
// reads use as bounds. Event ranges go through DayEventCursor, which reads long ranges from the
// files in blocks and other ranges from the day's own columns, passing one cached file reader
// between cursors. Time searches give the first row at or after a time, or the row count if there
// is none.
uint8_t kind_of(uint64_t meta) {
  return uint8_t(meta >> 32);
}

template <size_t N>
uint64_t min_rows(const std::array<ColumnMap, N>& maps) {
  // The shortest column decides the count, so a row below the result exists in each of the columns
  // passed in.
  uint64_t m = UINT64_MAX;
  for (auto& c : maps) m = std::min(m, c.rows());
  return m;
}

// First index in [lo, hi) whose key is >= t, for keys non-decreasing in the index,
// given key(lo) < t <= key(hi - 1): interpolated guess, doubling strides to bracket
// the answer, binary search inside the bracket.
template <class Key>
uint64_t interpolated_lower_bound(uint64_t lo, uint64_t hi, int64_t t, uint64_t guess, Key key) {
  // Invariant for the final search: key(a) < t and key(b) >= t.
  uint64_t a = lo, b = hi - 1;
  // The guess only affects speed: a poor one costs more probes but cannot change the answer.
  // Clamping keeps the first probe inside the range.
  uint64_t g = std::clamp(guess, lo, hi - 1);
  if (key(g) < t) {
    a = g;
    uint64_t stride = 1;
    // Probes lie at g+1, g+2, g+4, g+8 and so on. With g = 10 and the answer at row 16, rows 11,
    // 12 and 14 are below t and row 18 is not, so the bracket becomes (14, 18].
    for (;;) {
      uint64_t nx = g + stride;
      // Stopping here needs no probe, since b is still hi - 1, whose key is known to be at least
      // t.
      if (nx >= hi - 1) break;
      if (key(nx) >= t) {
        b = nx;
        break;
      }
      a = nx;
      stride *= 2;
    }
  } else {
    b = g;
    uint64_t stride = 1;
    for (;;) {
      // Checked before the subtraction, so pv stays above lo and cannot wrap below zero. When it
      // stops here, a is still lo, whose key is known to be below t.
      if (g - lo <= stride) break;
      uint64_t pv = g - stride;
      if (key(pv) < t) {
        a = pv;
        break;
      }
      b = pv;
      stride *= 2;
    }
  }
  // Binary search in (a, b].
  while (b - a > 1) {
    uint64_t mid = a + (b - a) / 2;
    if (key(mid) >= t)
      b = mid;
    else
      a = mid;
  }
  // The loop ends with a and b adjacent, key(a) below t and key(b) not, so b is the first match
  // even among equal keys.
  return b;
}

// Works on rows [lo, hi) and returns hi when no row reaches t. The three early returns also
// establish what interpolated_lower_bound requires, and they leave time[lo] < t <= time[hi - 1],
// so the divisor below is positive.
uint64_t search_rows(std::span<const int64_t> time, uint64_t lo, uint64_t hi, int64_t t) {
  if (lo >= hi) return hi;
  if (time[lo] >= t) return lo;
  if (time[hi - 1] < t) return hi;
  uint64_t c = hi - lo;
  // 128 bits are needed because the difference of two int64 times can exceed int64 even before it
  // is multiplied by the row count. For 11 rows spanning times 100 to 200 and t = 150, the offset
  // is 50 * 10 / 100 = 5.
  __int128 num = (__int128(t) - time[lo]) * __int128(c - 1);
  __int128 den = __int128(time[hi - 1]) - time[lo];
  uint64_t off = uint64_t(std::min<__int128>(__int128(c - 1), num / den));
  return interpolated_lower_bound(lo, hi, t, lo + off, [&](uint64_t i) { return time[i]; });
}

// Copies the words straight over the event, so the order of the event columns must match the field
// order of MarketEvent in memory.
core::MarketEvent assemble(const uint64_t words[8]) {
  core::MarketEvent e;
  std::memcpy(static_cast<void*>(&e), words, sizeof e);
  return e;
}

// Descriptors still at -1 were not opened and are skipped, which lets this clean up a reader whose
// opening stopped halfway.
void close_reader(DayFileReader& r) {
  for (int& fd : r.fds) {
    if (fd >= 0) ::close(fd);
    fd = -1;
  }
}

}  // namespace

DayFileReader::~DayFileReader() {
  close_reader(*this);
}

DayReaderPtr day_reader_from_maps(DayHeader header, const Path& dir, std::array<ColumnMap, 8> ev, ColumnMap ev_snap,
                                  std::array<ColumnMap, 7> tr8, std::array<ColumnMap, 3> tr1, ColumnMap tidx) {
  auto d = std::make_unique<DayReader>();
  d->header = std::move(header);
  d->dir = dir;
  d->ev = std::move(ev);
  d->ev_snap = std::move(ev_snap);
  d->tr8 = std::move(tr8);
  d->tr1 = std::move(tr1);
  d->tr_tidx = std::move(tidx);
  // Columns of a day still being written are copied one after another and may differ in length.
  // Cutting to the shortest keeps every row below the count complete.
  d->event_rows = min_rows(d->ev);
  d->trade_rows = std::min(min_rows(d->tr8), min_rows(d->tr1));
  if (d->ev_snap.present()) {
    auto v = d->ev_snap.view<uint64_t>(d->ev_snap.rows());
    // Keeps only the snapshot starts that point at rows this reader holds; the column must be
    // ascending. With starts 0, 500 and 900 and 800 event rows, the count is 2.
    d->snapshot_count = uint64_t(std::lower_bound(v.begin(), v.end(), d->event_rows) - v.begin());
  }
  // Rounds up so that a partly filled last block counts, and ignores index entries beyond the
  // trades held. The index may also be shorter than the trades; day_find_trade_row_at searches
  // that tail separately.
  d->tidx_blocks = std::min(d->tr_tidx.rows(), (d->trade_rows + kTradeBlockRows - 1) / kTradeBlockRows);
  return d;
}

std::expected<DayReaderPtr, StoreError> store_open_day(const Path& day_folder) {
  auto text = store_read_file(day_folder / "header.json");
  if (!text) return std::unexpected(text.error());
  auto header = store_parse_header_json(*text);
  if (!header) return std::unexpected(header.error());
  // Only a sealed day's files are final; a day still being written may be cut back
  // by its writer at any time, so it is read into private memory instead of mapped.
  const bool map = header->sealed;
  auto tidx = store_map_required_column(day_folder, kTrTidx, false);
  if (!tidx) return std::unexpected(tidx.error());
  std::array<ColumnMap, 7> tr8;
  for (size_t k = 0; k < 7; ++k) {
    auto m = store_map_required_column(day_folder, kTradeColumns8[k], map);
    if (!m) return std::unexpected(m.error());
    tr8[k] = std::move(*m);
  }
  std::array<ColumnMap, 3> tr1;
  for (size_t k = 0; k < 3; ++k) {
    auto m = store_map_required_column(day_folder, kTradeByteColumns[k], map);
    if (!m) return std::unexpected(m.error());
    tr1[k] = std::move(*m);
  }
  // The snapshot column is optional: without it, day_find_snapshot_start scans event kinds
  // instead.
  auto snap = store_map_column(day_folder, kEvSnap, false);
  if (!snap) return std::unexpected(snap.error());
  std::array<ColumnMap, 8> ev;
  for (size_t k = 0; k < 8; ++k) {
    auto m = store_map_required_column(day_folder, kEventColumns[k], map);
    if (!m) return std::unexpected(m.error());
    ev[k] = std::move(*m);
  }
  // Taken before the header is moved into the reader on the next statement.
  bool sealed = header->sealed;
  auto day = day_reader_from_maps(std::move(*header), day_folder, std::move(ev), std::move(*snap), std::move(tr8),
                                  std::move(tr1), std::move(*tidx));
  if (!sealed) return day;

  SealedColumns s;
  // Separates a failed read, returned as an error, from an absent file, returned as false. The
  // callers below turn false into a corrupt-day error, since a sealed day must have all of these
  // files.
  auto opt = [&](const ColumnDesc& d, ColumnMap& out) -> std::expected<bool, StoreError> {
    auto m = store_map_column(day_folder, d, true);
    if (!m) return std::unexpected(m.error());
    out = std::move(*m);
    return out.present();
  };
  const char* kMissing = "sealed day without its px files";
  bool all = true;
  for (auto [d, out] :
       {std::pair{&kPxDir, &s.px_dir}, std::pair{&kPxStats, &s.px_stats}, std::pair{&kBars1m, &s.bars}}) {
    auto r = opt(*d, *out);
    if (!r) return std::unexpected(r.error());
    all = all && *r;
  }
  if (!all) return std::unexpected(StoreError::corrupt(kMissing));
  const ColumnDesc* px8[5] = {&kPxTime, &kPxTsExch, &kPxTsRecv, &kPxQty, &kPxTradeId};
  for (size_t k = 0; k < 5; ++k) {
    auto r = opt(*px8[k], s.px8[k]);
    if (!r) return std::unexpected(r.error());
    if (!*r) return std::unexpected(StoreError::corrupt(kMissing));
  }
  const ColumnDesc* px1[3] = {&kPxAggr, &kPxVenue, &kPxFlags};
  for (size_t k = 0; k < 3; ++k) {
    auto r = opt(*px1[k], s.px1[k]);
    if (!r) return std::unexpected(r.error());
    if (!*r) return std::unexpected(StoreError::corrupt(kMissing));
  }
  s.px_rows = std::min(min_rows(s.px8), min_rows(s.px1));
  // The px columns must hold exactly as many rows as the trades, or the sealed part would not
  // describe the same day.
  if (s.px_rows != day->trade_rows) return std::unexpected(StoreError::corrupt("px.* rows differ from tr.* rows"));
  s.price_count = s.px_dir.rows();
  if (s.price_count != s.px_stats.rows())
    return std::unexpected(StoreError::corrupt("px.stats rows differ from px.dir"));
  auto dir = day_price_directory(s.px_dir, s.price_count);
  uint64_t covered = 0;
  if (!dir.empty()) {
    const PxDirEntry& last = dir.back();
    // A sum that wraps becomes UINT64_MAX, so a damaged entry cannot wrap round to a plausible row
    // count. A last entry with first 90 and count 10 covers 100 rows; an empty directory covers 0
    // and fits only a day without trades.
    covered = last.first + last.count < last.first ? UINT64_MAX : last.first + last.count;
  }
  if (covered != day->trade_rows) return std::unexpected(StoreError::corrupt("px.dir does not cover px.* rows"));
  s.bar_count = s.bars.rows();
  day->sealed = std::move(s);
  return day;
}

// The spans point into the day's columns and own nothing, so they must not outlive the day. A day
// without trades gives ten empty spans.
TradeColumns day_trade_columns(const DayReader& day) {
  TradeColumns c;
  uint64_t n = day.trade_rows;
  if (n == 0) return c;
  c.time = day.tr8[0].view<int64_t>(n);
  c.ts_exch = day.tr8[1].view<int64_t>(n);
  c.ts_recv = day.tr8[2].view<int64_t>(n);
  c.price = day.tr8[3].view<int64_t>(n);
  c.qty = day.tr8[4].view<int64_t>(n);
  c.trade_id = day.tr8[5].view<uint64_t>(n);
  c.ev_row = day.tr8[6].view<uint64_t>(n);
  c.aggr = day.tr1[0].view<uint8_t>(n);
  c.venue = day.tr1[1].view<uint8_t>(n);
  c.flags = day.tr1[2].view<uint8_t>(n);
  return c;
}

namespace {
// One checked read of a trade column: a row past the view is a caller error, and a
// column shorter than the others (a view over a damaged map) must not be read past.
template <class T>
T trade_column_at(std::span<const T> view, uint64_t row, const char* column) {
  if (row >= view.size()) {
    std::fprintf(stderr, "trade row %llu out of range (%llu) in %s\n", (unsigned long long)row,
                 (unsigned long long)view.size(), column);
    std::abort();
  }
  return view[row];
}
}  // namespace

TradeRow day_trade_at(const TradeColumns& c, uint64_t row) {
  TradeRow r;
  r.time = trade_column_at(c.time, row, "time");
  r.ts_exch = trade_column_at(c.ts_exch, row, "ts_exch");
  r.ts_recv = trade_column_at(c.ts_recv, row, "ts_recv");
  r.price = trade_column_at(c.price, row, "price");
  r.qty = trade_column_at(c.qty, row, "qty");
  r.trade_id = trade_column_at(c.trade_id, row, "trade_id");
  const uint8_t a = trade_column_at(c.aggr, row, "aggr");
  r.venue = trade_column_at(c.venue, row, "venue");
  r.flags = trade_column_at(c.flags, row, "flags");
  // Values other than 1 and 2 are reported as 0, so callers see only the three documented sides.
  r.side = (a == 1 || a == 2) ? a : 0;
  return r;
}

core::MarketEvent day_event_at(const DayReader& day, uint64_t row) {
  if (row >= day.event_rows) {
    std::fprintf(stderr, "event row %llu out of range (%llu)\n", (unsigned long long)row,
                 (unsigned long long)day.event_rows);
    std::abort();
  }
  uint64_t w[8];
  // The raw pointers carry no length; the check above is enough because event_rows is the length
  // of the shortest event column.
  for (size_t k = 0; k < 8; ++k) w[k] = reinterpret_cast<const uint64_t*>(day.ev[k].data())[row];
  return assemble(w);
}

DayEventCursor::DayEventCursor(DayReader& day, uint64_t from, uint64_t to) : day_(&day) {
  // The end is clamped first and the start to it, so to - from cannot wrap, and a reversed or
  // out-of-range request becomes an empty range.
  to = std::min(to, day.event_rows);
  from = std::min(from, to);
  for (size_t k = 0; k < 8; ++k) views_[k] = day.ev[k].view<uint64_t>(day.event_rows);
  next_row_ = from;
  end_row_ = to;
  if (to - from < kLongRangeRows) return;
  {
    // Only tries the lock: if another cursor holds it, this one opens its own files rather than
    // wait. Moving the reader out leaves the cache empty, so two cursors never share descriptors
    // or a buffer.
    std::unique_lock lk(day.reader_cache_mu, std::try_to_lock);
    if (lk.owns_lock()) file_ = std::move(day.reader_cache);
  }
  if (!file_) {
    auto r = std::make_unique<DayFileReader>();
    for (size_t k = 0; k < 8; ++k) {
      r->fds[k] = ::open((day.dir / kEventColumns[k].name).c_str(), O_RDONLY | O_CLOEXEC);
      if (r->fds[k] < 0) return;  // no reader: the maps serve the range
    }
    r->buffer = std::make_unique<uint64_t[]>(8 * kFileReaderRows);
    file_ = std::move(r);
  }
  // A cached reader still carries the position of its last range, so it is reset to this one.
  file_->file_row = from;
  file_->start_row = from;
  file_->filled = 0;
}

DayEventCursor::~DayEventCursor() {
  if (!file_) return;
  std::unique_lock lk(day_->reader_cache_mu, std::try_to_lock);
  // Hands the reader back for the next long range. If the lock is busy or the cache is already
  // filled, file_ is destroyed with the cursor and its descriptors are closed.
  if (lk.owns_lock() && !day_->reader_cache) day_->reader_cache = std::move(file_);
}

// These pointers begin at row 0 of the day, so the window starts at 0 even if the range does not,
// and next() can index by row number. The window reaches the end of the range, so no further
// refill follows.
void DayEventCursor::use_views() {
  for (size_t k = 0; k < 8; ++k) cols_[k] = views_[k].data();
  win_start_ = 0;
  win_end_ = end_row_;
}

// Called by next() once the window is used up, including the first call, as the window starts
// empty. It leaves next_row_ inside a new window: a range of 100,000 rows takes three blocks of
// 32,768 and a last one of 1,696.
void DayEventCursor::refill() {
  if (!file_) {
    use_views();
    return;
  }
  DayFileReader& r = *file_;
  r.start_row = next_row_;
  r.filled = 0;
  const uint64_t n = std::min(end_row_ - next_row_, kFileReaderRows);
  for (size_t k = 0; k < 8; ++k) {
    auto* dst = reinterpret_cast<uint8_t*>(r.buffer.get() + k * kFileReaderRows);
    if (store_pread_all(r.fds[k], dst, n * 8, kColumnHeaderSize + r.file_row * 8) != 0) {
      // A file that ends early or fails: the day's own copy gives the same values.
      file_.reset();
      use_views();
      return;
    }
  }
  r.filled = n;
  r.file_row += n;
  for (size_t k = 0; k < 8; ++k) cols_[k] = r.buffer.get() + k * kFileReaderRows;
  win_start_ = next_row_;
  win_end_ = next_row_ + n;
}

std::unique_ptr<DayEventCursor> day_read_event_range(DayReader& day, uint64_t from, uint64_t to) {
  return std::make_unique<DayEventCursor>(day, from, to);
}

std::optional<core::MarketEvent> day_event_cursor_next(DayEventCursor& cursor) {
  return cursor.next();
}

std::optional<uint64_t> day_find_snapshot_start(const DayReader& day, uint64_t row) {
  if (day.event_rows == 0) return std::nullopt;
  if (day.ev_snap.present()) {
    auto v = day.ev_snap.view<uint64_t>(day.snapshot_count);
    // upper_bound finds the first start past the row, so the entry before it is the answer. With
    // starts 0, 500 and 900, row 700 gives 500 and row 500 gives 500 itself.
    auto it = std::upper_bound(v.begin(), v.end(), row);
    if (it == v.begin()) return std::nullopt;
    return *(it - 1);
  }
  auto meta = day.ev[7].view<uint64_t>(day.event_rows);
  // Begins one row late because a snapshot can start with a kind 3 row followed by its kind 4 row.
  // If row 7 is kind 3 and row 8 is kind 4, a query for row 7 must look at row 8 to find start 7.
  // UINT64_MAX is kept as it is, since adding 1 would wrap to 0.
  uint64_t e = std::min(day.event_rows - 1, row == UINT64_MAX ? row : row + 1);
  for (;;) {
    if (kind_of(meta[e]) == 4) {
      uint64_t cand = (e > 0 && kind_of(meta[e - 1]) == 3) ? e - 1 : e;
      // Rejects a kind 4 row at row + 1 that has no kind 3 row before it, as that snapshot starts
      // after the requested row.
      if (cand <= row) return cand;
    }
    if (e == 0) return std::nullopt;
    --e;
  }
}

// Searches the receive times, which must not decrease from row to row, and returns event_rows when
// all are earlier than t.
uint64_t day_find_event_row_at(const DayReader& day, int64_t t) {
  auto v = day.ev[1].view<int64_t>(day.event_rows);
  uint64_t lo = 0, hi = v.size();
  while (lo < hi) {
    uint64_t mid = lo + (hi - lo) / 2;
    if (v[mid] < t)
      lo = mid + 1;
    else
      hi = mid;
  }
  return lo;
}

// The time span must be this day's trade time column. The first block whose time_max reaches t
// holds the answer, so the search picks a block and then looks only at its rows.
uint64_t day_find_trade_row_at(const DayReader& day, std::span<const int64_t> time, int64_t t) {
  uint64_t len = time.size();
  uint64_t n = day.tidx_blocks;
  auto blocks = day.tr_tidx.view<TradeBlockEntry>(n);
  n = blocks.size();
  // Handling the first block here also guarantees blocks[0].time_max < t below, which
  // interpolated_lower_bound requires.
  if (n > 0 && blocks[0].time_max >= t) return search_rows(time, 0, std::min<uint64_t>(len, kTradeBlockRows), t);
  if (n > 0 && blocks[n - 1].time_max >= t) {
    __int128 num = (__int128(t) - blocks[0].time_max) * __int128(n - 1);
    __int128 den = __int128(blocks[n - 1].time_max) - blocks[0].time_max;
    uint64_t g = den > 0 ? uint64_t(std::min<__int128>(__int128(n - 1), num / den)) : n - 1;
    uint64_t b = interpolated_lower_bound(0, n, t, g, [&](uint64_t i) { return blocks[i].time_max; });
    uint64_t lo = b * kTradeBlockRows;
    return search_rows(time, std::min(lo, len), std::min(len, lo + kTradeBlockRows), t);
  }
  // All indexed blocks end before t. Either the index covers the whole column and there is no
  // match, or the rows after the last indexed block still have to be searched.
  if (n * kTradeBlockRows >= len) return len;
  return search_rows(time, n * kTradeBlockRows, len, t);
}

std::span<const PxDirEntry> day_price_directory(const ColumnMap& px_dir, uint64_t count) {
  return px_dir.view<PxDirEntry>(count);
}

// An unsealed day gives nullopt, which a caller can tell apart from a sealed day that has no bars.
std::optional<std::span<const MinuteBar>> day_bars_1m(const DayReader& day) {
  if (!day.sealed) return std::nullopt;
  return day.sealed->bars.view<MinuteBar>(day.sealed->bar_count);
}

std::span<const PxLevelStats> day_price_stats(const DayReader& day) {
  if (!day.sealed) return {};
  return day.sealed->px_stats.view<PxLevelStats>(day.sealed->price_count);
}

}  // namespace qx::store
