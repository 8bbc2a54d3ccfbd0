/*
 * Joins a day's sealed column segments and its growing tail into one run of day rows. A day is
 * found by taking a map and its keys from the catalogue, then looking up one key in that map. Row
 * numbers below `mapped_rows` are read from the segments without a lock, and higher ones from the
 * tail under its shared lock. Appends take the same lock exclusively, so a read can run while the
 * tail grows.
 */
#include "strat/trade_log.hpp"

#include <algorithm>
#include <mutex>

namespace qx::strat {
namespace {

uint8_t side_of(uint8_t aggressor) {
  return aggressor == 1 || aggressor == 2 ? aggressor : 0;
}

// Whether column row k - 1 belongs to the aggressive group of row k.
bool joins_previous(const TradeColumns& c, uint64_t k, int64_t window_ns) {
  // Reads row k - 1, so k must be at least 1; callers also keep k above the segment's first row.
  if (c.aggressor[k - 1] != c.aggressor[k] || c.ts_recv[k - 1] != c.ts_recv[k]) return false;
  const int64_t gap = c.time[k] - c.time[k - 1];
  // A time that steps backwards starts a new group. With a window of 1000 ns, gaps of 0 and 1000
  // join and 1001 does not.
  return gap >= 0 && gap <= window_ns;
}

bool day_is_sound(const DayLog& d) {
  uint64_t next = 0;
  for (const MappedSegment& s : d.segments) {
    // The sum being below `first_row` means the unsigned addition wrapped; without that test a
    // huge segment could pass the length check and be read out of bounds.
    if (s.day_row != next || !s.columns || s.first_row + s.rows < s.first_row ||
        s.columns->rows() < s.first_row + s.rows)
      return false;
    next += s.rows;
  }
  return next == d.mapped_rows;
}

}  // namespace

uint64_t TradeColumns::rows() const {
  return std::min({time.size(), ts_exch.size(), ts_recv.size(), price.size(), qty.size(), trade_id.size(),
                   aggressor.size(), venue.size(), flags.size()});
}

void DayLog::tail_append(const TailRow& row) {
  std::unique_lock lock(tail_lock_);
  // A new page starts only when the last is full, so every earlier page holds exactly
  // `kTailPageRows` rows and `tail_read` can find a row by division.
  if (pages_.empty() || pages_.back().size() == kTailPageRows) {
    pages_.emplace_back();
    pages_.back().reserve(kTailPageRows);
  }
  pages_.back().push_back(row);
  tail_rows_++;
}

size_t DayLog::tail_read(uint64_t from, std::span<TailRow> out) const {
  std::shared_lock lock(tail_lock_);
  size_t n = 0;
  for (uint64_t r = from; r < tail_rows_ && n < out.size(); r++, n++) {
    // Tail row 65537 is page 1, position 1.
    const uint64_t page = r / kTailPageRows, at = r % kTailPageRows;
    if (page >= pages_.size() || at >= pages_[page].size()) break;  // never past the pages
    out[n] = pages_[page][at];
  }
  return n;
}

uint64_t DayLog::tail_rows() const {
  std::shared_lock lock(tail_lock_);
  return tail_rows_;
}

size_t day_log_read(const DayLog& day, uint64_t row, size_t capacity, std::vector<flow::TapeRow>& out) {
  out.clear();
  if (!day_is_sound(day)) return 0;
  const int64_t window_ns = std::max<int64_t>(day.group_window_us, 0) * 1000;
  while (out.size() < capacity && row < day.mapped_rows) {
    // The last segment starting at or before the row.
    auto seg = std::upper_bound(day.segments.begin(), day.segments.end(), row,
                                [](uint64_t r, const MappedSegment& s) { return r < s.day_row; });
    // The first segment starts at row 0, so there is a predecessor. An empty segment shares its
    // `day_row` with the next one, and the later of the two is chosen, so the loop advances.
    const MappedSegment& s = *std::prev(seg);
    const TradeColumns& c = *s.columns;
    uint64_t k = s.first_row + (row - s.day_row);
    const uint64_t end = s.first_row + s.rows;
    // The group of the first row read: walk back inside the segment.
    uint64_t first = k;
    while (first > s.first_row && joins_previous(c, first, window_ns)) first--;
    // Walking back keeps ids independent of where a read starts: if column rows 10 to 12 form a
    // group, a read from row 12 still gives 11.
    uint32_t group = uint32_t(first + 1);
    for (; k < end && out.size() < capacity; k++, row++) {
      if (k > s.first_row && !joins_previous(c, k, window_ns)) group = uint32_t(k + 1);
      flow::TapeRow t{};
      t.time = c.time[k];
      t.ts_exch = c.ts_exch[k];
      t.ts_recv = c.ts_recv[k];
      t.price = c.price[k];
      t.qty = c.qty[k];
      t.trade_id = c.trade_id[k];
      t.group = group;
      t.venue = c.venue[k];
      t.flags = c.flags[k];
      t.side = side_of(c.aggressor[k]);
      out.push_back(t);
    }
  }
  if (out.size() < capacity && row >= day.mapped_rows) {
    std::array<TailRow, 256> buf;
    while (out.size() < capacity) {
      const size_t want = std::min(buf.size(), capacity - out.size());
      // Tail rows carry their group id already, so none is worked out here.
      const size_t got = day.tail_read(row - day.mapped_rows, std::span(buf.data(), want));
      for (size_t i = 0; i < got; i++) {
        const TailRow& w = buf[i];
        flow::TapeRow t{};
        t.time = int64_t(w[0]);
        t.ts_exch = int64_t(w[0]);
        t.ts_recv = int64_t(w[1]);
        t.price = int64_t(w[2]);
        t.qty = int64_t(w[3]);
        t.trade_id = w[4];
        t.group = uint32_t(w[5]);
        t.side = side_of(uint8_t(w[5] >> 32));
        t.venue = uint8_t(w[5] >> 40);
        t.flags = uint8_t(w[5] >> 48);
        out.push_back(t);
      }
      row += got;
      // A short read means the end of the tail for now; rows appended later are found by a later
      // call.
      if (got < want) break;
    }
  }
  return out.size();
}

std::optional<TradeLogDays> trade_log_days(const TradeLogCatalogue& catalogue, uint32_t instrument,
                                           uint32_t day_count) {
  TradeLogDays out;
  {
    std::shared_lock lock(catalogue.lock);
    auto it = catalogue.instruments.find(instrument);
    if (it == catalogue.instruments.end() || !it->second) return std::nullopt;
    out.map = it->second;
  }
  {
    // The catalogue lock is already released, and the shared pointer in `out.map` keeps the map
    // alive.
    std::shared_lock lock(out.map->lock);
    for (const auto& [key, day] : out.map->days) out.keys.push_back(key);
  }
  const size_t n = day_count == 0 ? 5 : day_count;
  // Keys ascend, so the oldest are dropped: of 8 keys with a `day_count` of 0, the first 3 go.
  if (out.keys.size() > n) out.keys.erase(out.keys.begin(), out.keys.end() - ptrdiff_t(n));
  return out;
}

std::shared_ptr<const DayLog> trade_log_day(const DayMap& map, int64_t key) {
  std::shared_lock lock(map.lock);
  auto it = map.days.find(key);
  return it == map.days.end() ? nullptr : it->second;
}

}  // namespace qx::strat
