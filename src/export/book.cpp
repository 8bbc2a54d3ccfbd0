// The book dataset: the order book rebuilt from a day's recorded events and sampled
// into rows of the best levels, one row per qualifying batch at most once per
// snapshot interval.
#include <algorithm>
#include <climits>
#include <cmath>
#include <unordered_map>

#include "core/market_event.hpp"
#include "export/detail/rows.hpp"
#include "export/export.hpp"
#include "store/reader.hpp"

namespace qx::exporter {

namespace {

// Signed addition overflows only when both operands share a sign, so the sign of b alone picks the
// limit: INT64_MAX + 1 gives INT64_MAX, and INT64_MIN + -1 gives INT64_MIN.
int64_t sat_add(int64_t a, int64_t b) {
  int64_t r;
  if (!__builtin_add_overflow(a, b, &r)) return r;
  return b > 0 ? INT64_MAX : INT64_MIN;
}

// One side of the book: levels sorted so that the best price is last, where most
// changes happen; a level exists only while its size is at least 1.
class BookSide {
 public:
  explicit BookSide(bool bids) : bids_(bids) {}
  void clear() { levels_.clear(); }
  bool empty() const { return levels_.empty(); }
  size_t size() const { return levels_.size(); }
  // The k-th best level, k from 0.
  const std::pair<int64_t, int64_t>& best(size_t k) const { return levels_[levels_.size() - 1 - k]; }
  void set(int64_t price, int64_t qty) {
    auto it = find(price);
    // The search returns the place where the price belongs, so a hit needs an equal price as well.
    // On a miss, inserting at that same place keeps the levels sorted.
    const bool found = it != levels_.end() && it->first == price;
    if (qty < 1) {
      if (found) levels_.erase(it);
    } else if (found) {
      it->second = qty;
    } else {
      levels_.insert(it, {price, qty});
    }
  }
  // Adds to a level (created at 0 when absent), dropping it when it falls below 1.
  void add(int64_t price, int64_t delta) {
    auto it = find(price);
    const bool found = it != levels_.end() && it->first == price;
    // A level of 5 with delta -5 comes to 0 and is erased. An absent level with delta -3 comes to
    // -3 and is not created.
    const int64_t q = sat_add(found ? it->second : 0, delta);
    if (q < 1) {
      if (found) levels_.erase(it);
    } else if (found) {
      it->second = q;
    } else {
      levels_.insert(it, {price, q});
    }
  }

 private:
  // Bids ascend and asks descend, so the best level is the last either way.
  std::vector<std::pair<int64_t, int64_t>>::iterator find(int64_t price) {
    // The comparison must match the order of the side. Asks stored as 103, 102, 101 put the lowest
    // last, so best(0) is 101.
    if (bids_)
      return std::lower_bound(levels_.begin(), levels_.end(), price,
                              [](const auto& l, int64_t p) { return l.first < p; });
    return std::lower_bound(levels_.begin(), levels_.end(), price,
                            [](const auto& l, int64_t p) { return l.first > p; });
  }
  std::vector<std::pair<int64_t, int64_t>> levels_;
  bool bids_;
};

// What an order has put into its level. Events that change or remove an order are matched by id,
// and the price and side to take it from are read here.
struct OrderEntry {
  int64_t price;
  uint8_t side;
  int64_t size;
};

struct SnapshotBook {
  BookSide bids{true};
  BookSide asks{false};
  std::unordered_map<uint64_t, OrderEntry> orders;
  bool stale = false;
  bool in_snapshot = false;
  bool touched = false;
  // The lowest value lets the first qualifying batch through. With an interval of 0 it is not
  // moved, so each qualifying batch gives a row.
  int64_t next_sample = INT64_MIN;

  // Null for a side that is neither bid nor ask, so callers test the result before they touch a
  // level.
  BookSide* side(uint8_t s) { return s == core::kSideBid ? &bids : s == core::kSideAsk ? &asks : nullptr; }

  // Overwrites the entry of a known id without taking its old size out of the level. A replacement
  // must do that beforehand, as kind 7 does.
  void add_order(uint64_t id, int64_t price, uint8_t s, int64_t qty) {
    orders[id] = OrderEntry{price, s, qty};
    if (BookSide* b = side(s)) b->add(price, qty);
  }

  void apply(const core::MarketEvent& e) {
    const uint8_t s = e.side();
    switch (e.kind_byte()) {
      case 2:
        if (BookSide* b = side(s)) b->set(e.price, e.qty);
        break;
      case 3:
        if (s == core::kSideBoth) {
          bids.clear();
          asks.clear();
          orders.clear();
          break;
        }
        if (BookSide* b = side(s)) b->clear();
        // The orders go with their levels. One left behind would later subtract its size from a
        // level that no longer contains it.
        std::erase_if(orders, [s](const auto& o) { return o.second.side == s; });
        break;
      case 4:
        in_snapshot = true;
        break;
      case 5:
        in_snapshot = false;
        // Only this event ends staleness, so after a gap no row is written until a snapshot has
        // completed.
        stale = false;
        break;
      case 6:
        add_order(e.id, e.price, s, e.qty);
        break;
      case 7:
        // The old size leaves its old price before the entry is overwritten. Replacing 10 at 100
        // by 4 at 101 lowers level 100 by 10 and raises level 101 by 4; an unknown id is simply
        // added.
        if (auto it = orders.find(e.id); it != orders.end()) {
          if (BookSide* b = side(it->second.side)) b->add(it->second.price, -it->second.size);
        }
        add_order(e.id, e.price, s, e.qty);
        break;
      case 8:
      case 9: {
        auto it = orders.find(e.id);
        if (it == orders.end()) break;
        OrderEntry& o = it->second;
        // A quantity of 0 or less means the whole order, and a larger one than the order is
        // capped. For an order of 5, quantity 2 leaves 3, while 0 or 9 removes all 5.
        const int64_t reduce = e.qty <= 0 ? o.size : std::min(e.qty, o.size);
        // INT64_MIN has no positive counterpart in int64_t, so its negation is replaced by
        // INT64_MAX.
        if (BookSide* b = side(o.side)) b->add(o.price, reduce == INT64_MIN ? INT64_MAX : -reduce);
        if (reduce >= o.size)
          orders.erase(it);
        else
          o.size -= reduce;
        break;
      }
      case 11:
        // For this kind the id field selects the case. Id 11 empties the book and then falls
        // through to mark it stale like the others.
        switch (e.id) {
          case 11:
            bids.clear();
            asks.clear();
            orders.clear();
            [[fallthrough]];
          case 1:
          case 2:
          case 3:
          case 9:
          case 10:
            stale = true;
            break;
          default:
            break;
        }
        break;
      default:
        break;
    }
  }
};

// The next multiple of the interval after t, saturating.
int64_t next_multiple_after(int64_t t, int64_t every) {
  int64_t rem = t % every;
  // The C++ remainder takes the sign of t. For t = -7 and interval 5 it is -2, corrected to 3,
  // which gives -5; t = 10 gives 15, as the result is strictly later. The interval must be above
  // 0.
  if (rem < 0) rem += every;
  return sat_add(t, every - rem);
}

// Appends exactly one value to each column in the order of book_columns. Level k, counted from 0,
// starts at column 1 + 4k, and NaN fills absent levels so that the columns stay equally long.
std::expected<void, ExportError> write_row(ParquetWriter& w, const SnapshotBook& book, int64_t ts, uint64_t depth,
                                           const ExportScale& scale) {
  const double nan = std::nan("");
  w.append_i64(0, ts);
  size_t col = 1;
  for (uint64_t k = 0; k < depth; ++k) {
    if (k < book.bids.size()) {
      const auto& l = book.bids.best(k);
      w.append_f64(col, scale.price(l.first));
      w.append_f64(col + 1, scale.qty(l.second));
    } else {
      w.append_f64(col, nan);
      w.append_f64(col + 1, nan);
    }
    if (k < book.asks.size()) {
      const auto& l = book.asks.best(k);
      w.append_f64(col + 2, scale.price(l.first));
      w.append_f64(col + 3, scale.qty(l.second));
    } else {
      w.append_f64(col + 2, nan);
      w.append_f64(col + 3, nan);
    }
    col += 4;
  }
  return row_outcome(w.end_row());
}

}  // namespace

std::vector<ColumnSpec> book_columns(uint64_t depth) {
  std::vector<ColumnSpec> cols;
  cols.push_back({"ts_recv", ColumnKind::TimestampNanos});
  for (uint64_t k = 1; k <= depth; ++k) {
    const std::string n = std::to_string(k);
    cols.push_back({"bid_px_" + n, ColumnKind::Double});
    cols.push_back({"bid_qty_" + n, ColumnKind::Double});
    cols.push_back({"ask_px_" + n, ColumnKind::Double});
    cols.push_back({"ask_qty_" + n, ColumnKind::Double});
  }
  return cols;
}

std::expected<void, ExportError> book_day_rows(store::DayReader& day, ParquetWriter& w, const ExportJob& job,
                                               const ExportScale& scale) {
  const uint64_t rows = day.event_rows;
  const uint64_t r = store::day_find_event_row_at(day, job.from_ns);
  if (r >= rows) return {};
  // Replay starts at the snapshot before the range, or at the first row when there is none, so
  // that the book is already built when from_ns is reached.
  const uint64_t start = store::day_find_snapshot_start(day, r).value_or(0);
  auto cursor = store::day_read_event_range(day, start, rows);
  SnapshotBook book;
  std::optional<core::MarketEvent> cur = store::day_event_cursor_next(*cursor);
  while (cur) {
    const core::MarketEvent e = *cur;
    if (e.ts_recv >= job.to_ns) break;
    book.apply(e);
    const uint8_t kind = e.kind_byte();
    if (kind >= 2 && kind <= 9) book.touched = true;
    // Reads one event ahead, after e was copied and applied: the batch also ends where the day
    // ends or the next receive time differs, even without the flag.
    cur = store::day_event_cursor_next(*cursor);
    const bool batch_end = (e.flags() & core::kFlagEndOfBatch) != 0 || !cur || cur->ts_recv != e.ts_recv;
    // Earlier events have shaped the book by now, but they give no rows.
    if (e.ts_recv < job.from_ns) continue;
    // A batch that is skipped here leaves next_sample alone, so the next one that qualifies is
    // taken.
    if (!batch_end || !book.touched || e.ts_recv < book.next_sample || book.stale || book.in_snapshot ||
        (book.bids.empty() && book.asks.empty()))
      continue;
    // Sampling is aligned to multiples of the interval, not to the last row: with interval 1000, a
    // row at 2300 makes 3000 the next due time.
    if (job.snapshot_every_ns > 0) book.next_sample = next_multiple_after(e.ts_recv, job.snapshot_every_ns);
    if (auto wr = write_row(w, book, e.ts_recv, job.depth, scale); !wr) return wr;
  }
  return {};
}

}  // namespace qx::exporter
