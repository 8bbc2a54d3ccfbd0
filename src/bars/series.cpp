// Bar series and the price cells of their bars.
#include "bars/series.hpp"

#include <algorithm>
#include <cstdio>
#include <cstdlib>

#include "bars/detail/open_bar.hpp"

namespace qx::bars {

namespace {

// Turns a stream of trades into bars and keeps the traded cells of each bar by price.
// bar_series_apply_trade tries a short path into the open bar and hands other trades to the
// general rules, which close and open bars by kind. Bars, stamps, bricks and windows run in
// parallel, one entry per bar. A bar's cells sit in a dense window, with distant prices in a
// sorted sparse list. Only the newest bar's window grows, through the win_ fields, which must
// agree with its stored window entry.
constexpr int64_t kNsPerSecond = 1'000'000'000;
// A price difference of 2,097,151 spans 2,097,152 rows, hence one less than kWideSpan.
constexpr int64_t kMaxBrick = 2'097'151;
constexpr __int128 kWideSpan = 2'097'152;     // a window this wide needs the density rule
constexpr __int128 kMaxSpan = 1'073'741'823;  // never wider than this
constexpr uint32_t kRebuildFloor = 32;

[[noreturn]] void internal_fault(const char* what) {
  std::fprintf(stderr, "bars: internal fault: %s\n", what);
  std::abort();
}

// Takes the series' internal kind, not the kind in the bar spec; 0 to 2 are the kinds that set
// bar_end when a bar opens.
bool is_time_kind(uint32_t k) {
  return k <= 2;
}

// The pooled-array shrink rule: give memory back after a large removal.
template <class T>
void shrink_after_removal(PooledArray<T>& v) {
  v.shrink();
}

// Range [begin, end) of the open bar's entries in `sparse`.
uint64_t open_sparse_begin(const BarSeries& s) {
  // The open bar's entries are the last sparse_open ones, since closed bars' entries come before
  // them.
  return s.sparse.size() - s.sparse_open;
}

// Position of the first open-bar sparse entry with price >= p.
uint64_t open_sparse_lower(const BarSeries& s, int64_t p) {
  // Only the open bar's part is searched: prices ascend within a bar, not across the whole list.
  auto b = s.sparse.begin() + static_cast<ptrdiff_t>(open_sparse_begin(s));
  auto it = std::lower_bound(b, s.sparse.end(), p, [](const SparseCell& c, int64_t v) { return c.price < v; });
  return static_cast<uint64_t>(it - s.sparse.begin());
}

CellWindow& open_window(BarSeries& s) {
  if (s.windows.empty()) internal_fault("current bar exists");
  return s.windows.back();
}

// Must follow a change of the window's position, base or row count, or readers of s.windows see
// the old extent.
void sync_open_window(BarSeries& s) {
  CellWindow& w = open_window(s);
  w.first_cell = s.win_first;
  w.base_price = s.win_base;
  w.rows = static_cast<uint32_t>(s.win_rows);
}

uint64_t rebuild_threshold(uint64_t sparse_open) {
  // Doubles the sparse count with a floor of 32: 16 entries give 32, 17 give 34 and 40 give 80.
  uint64_t r = 2 * sparse_open;
  return r < 34 ? kRebuildFloor : r;
}

struct PricedCell {
  FootprintCell cell;
  int64_t price;
};

// Densest run of entries (ascending price) spanning at most 2,097,151 prices;
// ties keep the lower prices. Returns [first, last] positions.
std::pair<size_t, size_t> densest_span(const std::vector<PricedCell>& list) {
  size_t best_first = 0, best_last = 0, best_count = 0, j = 0;
  // A sliding window over the sorted prices: j moves only forward, so the scan is linear. For
  // prices 0, 2,097,151 and 2,097,152 the last step drops price 0 and again holds two entries, so
  // the first pair stays. An empty list would return {0, 0}, which names no entry; callers check
  // for that first.
  for (size_t k = 0; k < list.size(); ++k) {
    while (static_cast<__int128>(list[k].price) - list[j].price > kMaxBrick) ++j;
    size_t count = k - j + 1;
    if (count > best_count) {
      best_count = count;
      best_first = j;
      best_last = k;
    }
  }
  return {best_first, best_last};
}

}  // namespace

std::string_view bars_error_text(BarsError e) {
  switch (e) {
    case BarsError::InvalidBarSpec:
      return "invalid bar spec";
  }
  return "invalid bar spec";
}

// Kinds 2, 3 and 9 print param2, kind 7 prints both parameters and the others print param. Kind 7
// with 10 and 3 gives "pnf:10:3"; a kind of 10 or more prints as "unknown".
std::string bar_type_text(const BarType& t) {
  static const char* const kNames[] = {"time",  "tick", "volume", "delta",  "range",
                                       "renko", "kagi", "pnf",    "second", "nanos"};
  char buf[96];
  const char* name = t.kind < 10 ? kNames[t.kind] : "unknown";
  switch (t.kind) {
    case 2:
    case 3:
    case 9:
      std::snprintf(buf, sizeof buf, "%s:%lld", name, static_cast<long long>(t.param2));
      break;
    case 7:
      std::snprintf(buf, sizeof buf, "%s:%u:%u", name, t.param, static_cast<uint32_t>(t.param2));
      break;
    default:
      std::snprintf(buf, sizeof buf, "%s:%u", name, t.param);
  }
  return buf;
}

namespace {

// Days of 86,400 seconds counted from time zero. Floor division puts t = -1 in day -1 rather than
// day 0, and bounds saturate at the ends of the time range.
class UtcDays final : public SessionCalendar {
 public:
  int64_t day_index(int64_t t) const override { return floor_div(t, 86'400 * kNsPerSecond); }
  SessionBounds bounds_for_day(int64_t day) const override {
    int64_t start = sat_mul(day, 86'400 * kNsPerSecond);
    return {start, sat_add(start, 86'400 * kNsPerSecond)};
  }
};

}  // namespace

const SessionCalendar& utc_day_calendar() {
  // Built on first use and kept until the program ends, so a series may hold a pointer to it.
  static const UtcDays kCalendar;
  return kCalendar;
}

// Checks the spec and maps its kind to the internal one that the trade rules switch on: 0, 8 and 9
// become 0, 1 and 2, while 1 to 7 become 3 to 9. Storage is reserved only after the spec is
// accepted. The calendar is held by pointer and must outlive the series.
std::expected<BarSeries, BarsError> series_new_from_bar_spec(const BarType& type, const SessionCalendar& session,
                                                             size_t bar_capacity, size_t cell_capacity) {
  BarSeries s;
  s.spec = type;
  const uint32_t n = type.param;
  const int64_t q = type.param2;
  auto bad = std::unexpected(BarsError::InvalidBarSpec);
  switch (type.kind) {
    case 0:
    case 8:
      if (n == 0) return bad;
      s.kind = type.kind == 0 ? 0 : 1;
      // The largest 32-bit count times a billion is about 4.29e18, which fits in a signed 64-bit
      // value.
      s.size = static_cast<int64_t>(n) * kNsPerSecond;
      break;
    case 1:
      if (n == 0) return bad;
      s.kind = 3;
      s.tick_count = n;
      break;
    case 2:
    case 3:
      if (q <= 0) return bad;
      s.kind = type.kind == 2 ? 4 : 5;
      s.size = q;
      break;
    case 4:
      // Zero is accepted here, unlike the kinds below: each bar then holds a single price.
      if (n > kMaxBrick) return bad;
      s.kind = 6;
      s.size = n;
      break;
    case 5:
    case 6:
      if (n < 1 || n > kMaxBrick) return bad;
      s.kind = type.kind == 5 ? 7 : 8;
      s.size = n;
      break;
    case 7: {
      // Only the low 32 bits of param2 count, and the product is formed in 64 bits. A box of 10
      // with 3 boxes reverses after 30.
      const uint64_t m = static_cast<uint32_t>(q);
      if (n < 1 || n > kMaxBrick || m < 1 || static_cast<uint64_t>(n) * m > kMaxBrick) return bad;
      s.kind = 9;
      s.size = n;
      s.reversal_size = static_cast<int64_t>(n * m);
      break;
    }
    case 9:
      if (q <= 0) return bad;
      s.kind = 2;
      s.size = q;
      break;
    default:
      return bad;
  }
  s.session = &session;
  s.bars.reserve_from_heap(bar_capacity);
  s.windows.reserve_from_heap(bar_capacity);
  s.stamps.reserve_from_heap(bar_capacity);
  s.bricks.reserve_from_heap(bar_capacity);
  s.cells.reserve_from_heap(cell_capacity);
  return s;
}

// ---------------------------------------------------------------------------
// Price cells of the open bar

void series_cells_start_bar(BarSeries& s, int64_t price) {
  const uint64_t first = s.cells.size();
  s.windows.push_back(CellWindow{first, price, 1});
  s.cells.begin_window();
  s.cells.push_back(FootprintCell{});
  s.win_first = first;
  s.win_base = price;
  s.win_rows = 1;
  s.win_headroom = 0;
  s.win_used = 0;
  // Resetting the count leaves earlier sparse entries to the bars before; this bar's entries will
  // follow them.
  s.sparse_open = 0;
  s.rebuild_at = kRebuildFloor;
}

// Moves sparse entries that a grown window now covers into their dense rows, so a price is never
// held in both places. The rows they land in must still be empty, because cells are overwritten
// and counted as newly used.
void series_absorb_sparse(BarSeries& s) {
  if (s.sparse_open == 0) return;
  const int64_t lo = s.win_base;
  const int64_t hi = static_cast<int64_t>(static_cast<__int128>(s.win_base) + static_cast<__int128>(s.win_rows) - 1);
  const uint64_t a = open_sparse_lower(s, lo);
  uint64_t b = a;
  while (b < s.sparse.size() && s.sparse[b].price <= hi) ++b;
  if (a == b) return;
  for (uint64_t i = a; i < b; ++i) {
    const uint64_t off = static_cast<uint64_t>(s.sparse[i].price - s.win_base);
    s.cells[s.win_first + off] = s.sparse[i].cell;
  }
  const uint64_t run = b - a;
  s.win_used += run;
  s.sparse_open -= run;
  // Entries and owners are erased over the same positions, as the two lists are matched by index.
  s.sparse.erase(s.sparse.begin() + static_cast<ptrdiff_t>(a), s.sparse.begin() + static_cast<ptrdiff_t>(b));
  s.sparse_owner.erase(s.sparse_owner.begin() + static_cast<ptrdiff_t>(a),
                       s.sparse_owner.begin() + static_cast<ptrdiff_t>(b));
}

// Stretches the dense window to include p, or returns false and changes nothing. The new rows are
// empty and win_used does not count them.
bool series_open_bar_cover_price(BarSeries& s, int64_t p) {
  const __int128 base = s.win_base;
  const __int128 top = base + static_cast<__int128>(s.win_rows) - 1;
  const __int128 span = std::max<__int128>(top, p) - std::min<__int128>(base, p);
  // A wide window is allowed only if enough rows are in use: with 40,000 used the span must stay
  // below 64 * 40,001 = 2,560,064.
  if (span >= kWideSpan) {
    if (span > kMaxSpan) return false;
    if (span >= static_cast<__int128>(64) * (static_cast<__int128>(s.win_used) + 1)) return false;
  }
  if (s.sparse_open > 0) {
    const uint64_t i = open_sparse_lower(s, p);
    // A price that already has a sparse cell keeps it; after false the caller finds that same
    // cell.
    if (i < s.sparse.size() && s.sparse[i].price == p) return false;
  }
  if (p > top) {
    const uint64_t add = static_cast<uint64_t>(static_cast<__int128>(p) - top);
    // Upward growth appends rows at the end of the cell array, which works because the open window
    // is the last thing in it. A top of 105 and a price of 108 add three rows.
    s.cells.resize(s.cells.size() + add);
    s.win_rows += add;
  } else if (p < base) {
    const uint64_t d = static_cast<uint64_t>(base - p);
    // Headroom is a run of empty cells just below the window, so growing down into it moves no
    // data.
    if (s.win_headroom >= d) {
      s.win_first -= d;
      s.win_headroom -= d;
    } else {
      // Spare cells to leave below the window after a shift, so that a falling price does not move
      // the rows on every step: none under 32 rows, half the rows up to 2,047, then 1,024.
      uint64_t e = 0;
      if (s.win_rows >= 2048)
        e = 1024;
      else if (s.win_rows >= 32)
        e = s.win_rows / 2;
      // Cells to insert in front. With 100 rows, 3 new prices and headroom 1, e is 50 and v is 3 +
      // 50 - 1 = 52. Headroom is below d here, so this cannot wrap.
      const uint64_t v = d + e - s.win_headroom;
      const uint64_t old_end = s.cells.size();
      s.cells.resize(old_end + v);
      // The open window lies whole in the arena's last block.
      FootprintCell* c = s.cells.at(s.win_first);
      const uint64_t held = old_end - s.win_first;
      // Source and target overlap and the data moves up, so copying must run from the end. The
      // fill then clears the old copies left in the first v cells.
      std::move_backward(c, c + held, c + held + v);
      std::fill(c, c + v, FootprintCell{});
      s.win_first = s.win_first + v - d;
      s.win_headroom = e;
    }
    s.win_base = p;
    s.win_rows += d;
  }
  sync_open_window(s);
  // Runs after the window fields are updated, because it takes the covered price range from them.
  if (s.sparse_open > 0) series_absorb_sparse(s);
  return true;
}

// Finds or inserts the sparse cell for p in the open bar. The position holds only until the next
// insertion or erasure in the list.
uint64_t series_cell_index_for_price(BarSeries& s, int64_t p) {
  const uint64_t i = open_sparse_lower(s, p);
  if (i < s.sparse.size() && s.sparse[i].price == p) return i;
  SparseCell c;
  c.price = p;
  s.sparse.insert(s.sparse.begin() + static_cast<ptrdiff_t>(i), c);
  s.sparse_owner.insert(s.sparse_owner.begin() + static_cast<ptrdiff_t>(i), s.bars.size() - 1);
  s.sparse_open += 1;
  return i;
}

// Tries the dense window, then growing it, then the sparse list. Later cell calls may move
// storage, so the reference must be used at once.
FootprintCell& series_cell_for_price(BarSeries& s, int64_t p) {
  __int128 off = static_cast<__int128>(p) - s.win_base;
  FootprintCell* cell = nullptr;
  if (off >= 0 && off < static_cast<__int128>(s.win_rows)) {
    cell = &s.cells[s.win_first + static_cast<uint64_t>(off)];
  } else if (series_open_bar_cover_price(s, p)) {
    // Growing downward changes the base, so the offset has to be computed again.
    off = static_cast<__int128>(p) - s.win_base;
    cell = &s.cells[s.win_first + static_cast<uint64_t>(off)];
  }
  if (cell != nullptr) {
    // The row is counted before it is filled; the caller must put something in it, or the next
    // call for this price counts it twice.
    if (cell->empty()) s.win_used += 1;
    return *cell;
  }
  return s.sparse[series_cell_index_for_price(s, p)].cell;
}

// Moves the dense window to where most of the open bar's prices are, when the sparse entries
// outnumber the used rows. The new window is taken only if it holds more cells than the old one.
void series_rebuild_open_cells(BarSeries& s) {
  // Renewed before the early returns, so the threshold follows the present count even when nothing
  // is rebuilt.
  s.rebuild_at = rebuild_threshold(s.sparse_open);
  if (s.win_used >= s.sparse_open) return;
  const uint64_t sb = open_sparse_begin(s);
  std::vector<PricedCell> list;
  list.reserve(s.sparse_open + s.win_used);
  // The list comes out sorted without a sort: sparse prices below the window, the used rows, then
  // sparse prices above. This relies on no sparse price lying inside the window.
  uint64_t i = sb;
  for (; i < s.sparse.size() && s.sparse[i].price < s.win_base; ++i)
    list.push_back({s.sparse[i].cell, s.sparse[i].price});
  for (uint64_t k = 0; k < s.win_rows; ++k) {
    const FootprintCell& c = s.cells[s.win_first + k];
    if (!c.empty()) list.push_back({c, static_cast<int64_t>(s.win_base + static_cast<int64_t>(k))});
  }
  for (; i < s.sparse.size(); ++i) list.push_back({s.sparse[i].cell, s.sparse[i].price});
  if (list.empty()) return;
  auto [f, l] = densest_span(list);
  const uint64_t count = l - f + 1;
  if (count <= s.win_used) return;
  const uint64_t start = s.win_first - s.win_headroom;
  const uint64_t rows = static_cast<uint64_t>(list[l].price - list[f].price) + 1;
  // Shrinking to the start first discards the old rows and headroom, so the new window begins
  // empty. The list holds copies of the cells, so nothing is lost.
  s.cells.resize(start);
  s.cells.resize(start + rows);
  for (size_t k = f; k <= l; ++k) s.cells[start + static_cast<uint64_t>(list[k].price - list[f].price)] = list[k].cell;
  s.win_first = start;
  s.win_headroom = 0;
  s.win_base = list[f].price;
  s.win_rows = rows;
  s.win_used = count;
  sync_open_window(s);
  const uint64_t owner = s.bars.size() - 1;
  s.sparse.resize(sb);
  s.sparse_owner.resize(sb);
  // Cells outside the chosen run go back in ascending order, as the binary searches need.
  for (size_t k = 0; k < list.size(); ++k) {
    if (k >= f && k <= l) continue;
    s.sparse.push_back(SparseCell{list[k].cell, list[k].price});
    s.sparse_owner.push_back(owner);
  }
  s.sparse_open = s.sparse.size() - sb;
  s.rebuild_at = rebuild_threshold(s.sparse_open);
}

// Slides the window down over its headroom and cuts the array after its last row, so a finished
// bar leaves no gap before the next one. Works only while this window is the last in the array.
void series_compact_open_cells(BarSeries& s) {
  if (s.win_headroom == 0) return;
  const uint64_t dst = s.win_first - s.win_headroom;
  FootprintCell* c = s.cells.at(dst);
  std::move(c + s.win_headroom, c + s.win_headroom + s.win_rows, c);
  s.cells.resize(dst + s.win_rows);
  s.win_first = dst;
  s.win_headroom = 0;
  open_window(s).first_cell = dst;
}

// Combines two bars' cells into one dense run plus sparse leftovers. Equal prices are folded into
// one cell first, so the densest run is judged by distinct prices.
MergedCells series_merge_bar_cells(const BarCells& a, const BarCells& b) {
  std::vector<PricedCell> list;
  auto collect = [&](const BarCells& x) {
    for (uint64_t k = 0; k < x.dense_count; ++k)
      if (!x.dense[k].empty()) list.push_back({x.dense[k], sat_add(x.base_price, static_cast<int64_t>(k))});
    for (uint64_t k = 0; k < x.overflow_count; ++k) list.push_back({x.overflow[k].cell, x.overflow[k].price});
  };
  collect(a);
  collect(b);
  // A stable sort keeps a's cell ahead of b's at the same price, so b is merged into a.
  std::stable_sort(list.begin(), list.end(),
                   [](const PricedCell& x, const PricedCell& y) { return x.price < y.price; });
  std::vector<PricedCell> folded;
  for (const PricedCell& e : list) {
    if (!folded.empty() && folded.back().price == e.price)
      cell_merge(folded.back().cell, e.cell);
    else
      folded.push_back(e);
  }
  MergedCells out;
  if (folded.empty()) return out;
  auto [f, l] = densest_span(folded);
  out.base_price = folded[f].price;
  out.dense.assign(static_cast<size_t>(folded[l].price - folded[f].price) + 1, FootprintCell{});
  for (size_t k = 0; k < folded.size(); ++k) {
    if (k >= f && k <= l)
      out.dense[static_cast<size_t>(folded[k].price - folded[f].price)] = folded[k].cell;
    else
      out.sparse.push_back(SparseCell{folded[k].cell, folded[k].price});
  }
  return out;
}

// ---------------------------------------------------------------------------
// Bars

void series_session_boundary(BarSeries& s, int64_t t) {
  const int64_t day = s.session->day_index(t);
  // The old bar is closed before the session fields change, so no bar spans two sessions.
  if (s.bar_open) series_close_open_bar(s);
  const SessionBounds b = s.session->bounds_for_day(day);
  s.session_day = day;
  s.session_start = b.start;
  // If the calendar's day ends at or before t, the end is set just past t, so that another trade
  // at the same time does not start the session over.
  s.session_end = t < b.end ? b.end : sat_add(t, 1);
  s.cum_delta = 0;
  s.brick_started = 0;
  s.direction = 0;
  s.brick_ref = 0;
}

// Adds one entry to each per-bar array and leaves a bar with no trade in it; the caller applies
// the trade next. The running delta carries over from the bar before.
void series_open_bar(BarSeries& s, int64_t open_time, int64_t t, int64_t p) {
  Bar b;
  b.index = s.bars.size();
  b.open_time = open_time;
  b.end_time = t;
  b.open = b.high = b.low = b.close = p;
  b.cum_delta = s.cum_delta;
  b.forming = 1;
  s.bars.push_back(b);
  s.stamps.push_back(BarStamp{s.session_day, t, 0, 0, 0});
  s.bricks.push_back(BrickSpan{});
  series_cells_start_bar(s, p);
  s.bar_open = 1;
}

void series_close_open_bar(BarSeries& s) {
  if (!s.bar_open) return;
  s.bar_open = 0;
  // Compaction must happen before another bar opens, while this window is still the last one.
  if (s.win_headroom > 0) series_compact_open_cells(s);
  Bar& b = s.bars.back();
  b.forming = 0;
  // Time bars end at their scheduled boundary, not at the time of their last trade.
  if (is_time_kind(s.kind)) b.end_time = s.bar_end;
}

// Ends the bar without changing its end time. Kinds 8 and 9 use it when a column reverses.
void bar_series_clear_pending(BarSeries& s) {
  if (!s.bar_open) return;
  s.bar_open = 0;
  if (s.win_headroom > 0) series_compact_open_cells(s);
  s.bars.back().forming = 0;
}

namespace {

using detail::update_open_bar;

[[gnu::always_inline]] inline void update(BarSeries& s, int64_t t, int64_t p, int64_t q, uint8_t side) {
  update_open_bar(s, t, p, q, side, true, q);
}

// With a box of 5, -7 goes down to -10, not toward zero.
int64_t floor_box(int64_t x, int64_t box) {
  return sat_mul(floor_div(x, box), box);
}
// A price already on a boundary stays: with a box of 5, 10 gives 10, 12 gives 15 and -7 gives -5.
int64_t ceil_box(int64_t x, int64_t box) {
  const int64_t f = floor_div(x, box);
  return sat_mul(f * box == x ? f : f + 1, box);
}

// Every bar rule; the exported entry point handles the common trade itself.
[[gnu::noinline]] ApplyResult apply_trade_general(BarSeries& s, int64_t t, int64_t p, int64_t q, uint8_t side) {
  s.events += 1;
  // Runs before the kind rules, so a session change closes the open bar whatever its kind.
  if (t >= s.session_end) series_session_boundary(s, t);
  bool opened = false;
  switch (s.kind) {
    case 0:
    case 1:
    case 2: {
      // Only the end is tested, so a trade stamped earlier than the bar's start still joins the
      // open bar.
      if (s.bar_open && t < s.bar_end) {
        update(s, t, p, q, side);
        break;
      }
      if (s.bar_open) series_close_open_bar(s);
      int64_t start, end;
      if (s.kind == 0) {
        // Kind 0 counts its slots from the session start. With start 1000, size 300 and t 1650,
        // 650 - 50 gives a bar from 1600 to 1900. A time before the session start uses the first
        // slot.
        const int64_t d = std::max<int64_t>(sat_sub(t, s.session_start), 0);
        start = sat_add(s.session_start, d - d % s.size);
        end = sat_add(start, s.size);
      } else {
        // Kinds 1 and 2 align to time zero instead; a slot that began before the session has its
        // start cut to the session start.
        const int64_t b = sat_mul(floor_div(t, s.size), s.size);
        start = std::max(b, s.session_start);
        end = sat_add(b, s.size);
      }
      s.bar_end = std::min(s.session_end, end);
      series_open_bar(s, start, t, p);
      update(s, t, p, q, side);
      opened = true;
      break;
    }
    case 3:
    case 5: {
      if (!s.bar_open) {
        series_open_bar(s, t, t, p);
        opened = true;
      }
      update(s, t, p, q, side);
      const Bar& b = s.bars.back();
      const bool full = s.kind == 3
                            ? b.trades >= s.tick_count
                            : (b.delta >= s.size || static_cast<__int128>(b.delta) <= -static_cast<__int128>(s.size));
      // The trade that fills the bar belongs to it; the next trade opens a new one.
      if (full) series_close_open_bar(s);
      break;
    }
    case 4: {
      // Splits a trade over as many bars as it fills. With size 100, 70 already in the bar and a
      // quantity of 250, the bar takes 30, two full bars take 100 each and the last stays open
      // with 20.
      int64_t remaining = q;
      uint64_t opened_here = 0;
      bool first = true;
      for (;;) {
        if (!s.bar_open) {
          series_open_bar(s, t, t, p);
          ++opened_here;
        }
        int64_t take = std::min(sat_sub(s.size, s.bars.back().volume), remaining);
        // Bounds the bars one trade can open: the 65,536th takes the whole remainder.
        if (opened_here > 65'535) take = remaining;
        update_open_bar(s, t, p, take, side, first, q);
        first = false;
        remaining = sat_sub(remaining, take);
        if (s.bars.back().volume >= s.size) {
          // Records how much of the trade passed on to later bars.
          s.stamps.back().spill = remaining;
          series_close_open_bar(s);
        }
        if (remaining < 1) break;
      }
      opened = opened_here > 0;
      break;
    }
    case 6: {
      if (s.bar_open) {
        const Bar& b = s.bars.back();
        const __int128 range = static_cast<__int128>(std::max(b.high, p)) - std::min(b.low, p);
        // The range is tested as if the trade were already in. With size 10 and a bar from 100 to
        // 108, a trade at 110 stays and one at 111 opens a new bar.
        if (range <= s.size) {
          update(s, t, p, q, side);
          break;
        }
        series_close_open_bar(s);
      }
      series_open_bar(s, t, t, p);
      update(s, t, p, q, side);
      opened = true;
      break;
    }
    case 7: {
      if (!s.bar_open) {
        series_open_bar(s, t, t, p);
        opened = true;
      }
      if (!s.brick_started) {
        s.brick_started = 1;
        s.direction = 0;
        s.brick_ref = p;
      }
      update(s, t, p, q, side);
      const __int128 r = s.brick_ref, m = s.size;
      // Continuing takes one brick and turning back takes two. With size 10, reference 100 and
      // direction up, the limits are 110 and 80.
      const __int128 up = s.direction == -1 ? r + 2 * m : r + m;
      const __int128 down = s.direction == 1 ? r - 2 * m : r - m;
      if (p >= up) {
        const __int128 base = s.direction == -1 ? r + m : r;
        const __int128 diff = static_cast<__int128>(p) - base;
        // The reference moves by whole bricks. From 100 upward, a trade at 127 leaves a remainder
        // of 7 and sets it to 120, so one bar may span several bricks.
        s.brick_ref = sat_from_i128(p - diff % m);
        s.direction = 1;
        s.bricks.back() = BrickSpan{1, static_cast<int64_t>(r), s.brick_ref};
        series_close_open_bar(s);
      } else if (p <= down) {
        const __int128 base = s.direction == 1 ? r - m : r;
        const __int128 diff = base - p;
        s.brick_ref = sat_from_i128(p + diff % m);
        s.direction = -1;
        s.bricks.back() = BrickSpan{1, static_cast<int64_t>(r), s.brick_ref};
        series_close_open_bar(s);
      }
      break;
    }
    case 8:
    case 9: {
      const bool pnf = s.kind == 9;
      // While a column has a direction, brick_ref holds its furthest price, and a is the distance
      // back that turns it.
      const int64_t a = pnf ? s.reversal_size : s.size;
      if (!s.bar_open) {
        s.brick_ref = p;
        series_open_bar(s, t, t, p);
        update(s, t, p, q, side);
        opened = true;
        break;
      }
      bool reversal;
      if (!pnf) {
        reversal = (s.direction == 1 && !(static_cast<__int128>(p) > static_cast<__int128>(s.brick_ref) - a)) ||
                   (s.direction == -1 && !(static_cast<__int128>(p) < static_cast<__int128>(s.brick_ref) + a));
      } else {
        // Measured from whole boxes, not from the raw extreme. With box 10 and reversal 30, a
        // rising column that reached 127 counts from 120 and turns at 90 or lower.
        reversal =
            (s.direction == 1 && static_cast<__int128>(floor_box(s.brick_ref, s.size)) - a >= p) ||
            (s.direction == -1 && static_cast<__int128>(p) >= static_cast<__int128>(ceil_box(s.brick_ref, s.size)) + a);
      }
      if (reversal) {
        const int64_t o = s.bars.back().open;
        int64_t x = o, y = s.brick_ref;
        if (pnf) {
          // A column runs from its first box to its last, in the order it grew: a rising
          // column from its lowest box, a falling one from its highest. A column after a
          // reversal starts one box beyond the last box of the column before it, so it
          // holds the reversal's boxes; from the reversal price on it would leave them
          // out and stand boxes short, apart from the column it turned from.
          const size_t n = s.bars.size();
          const BrickSpan* before = n >= 2 && s.bricks[n - 2].done ? &s.bricks[n - 2] : nullptr;
          if (before)
            x = s.direction == 1 ? sat_add(before->to, s.size) : sat_sub(before->to, s.size);
          else
            x = s.direction == 1 ? floor_box(o, s.size) : ceil_box(o, s.size);
          y = s.direction == 1 ? floor_box(s.brick_ref, s.size) : ceil_box(s.brick_ref, s.size);
        }
        // The finished column's span is stored before the next bar opens, while back() still
        // refers to it.
        s.bricks.back() = BrickSpan{1, x, y};
        bar_series_clear_pending(s);
        s.direction = static_cast<int8_t>(-s.direction);
        s.brick_ref = p;
        series_open_bar(s, t, t, p);
        update(s, t, p, q, side);
        opened = true;
        break;
      }
      update(s, t, p, q, side);
      const Bar& b = s.bars.back();
      // The trade is already in the bar, so high and low include it. Until a direction is set, the
      // first move of at least a from the low or the high sets it.
      if (s.direction == 1) {
        s.brick_ref = std::max(s.brick_ref, p);
      } else if (s.direction == -1) {
        s.brick_ref = std::min(s.brick_ref, p);
      } else if (static_cast<__int128>(p) - b.low >= a) {
        s.direction = 1;
        s.brick_ref = p;
      } else if (static_cast<__int128>(b.high) - p >= a) {
        s.direction = -1;
        s.brick_ref = p;
      }
      break;
    }
    default:
      internal_fault("bar kind");
  }
  // The index is that of the newest bar, so after a split trade it names the last bar touched.
  return ApplyResult{opened, s.bars.size() - 1};
}

}  // namespace

// Most trades land in the open bar of a time, tick, volume or range series,
// inside its dense cell window, and neither close the bar nor cross a session:
// that case runs here without the general path's frame. Anything else goes
// there.
ApplyResult bar_series_apply_trade(BarSeries& s, int64_t t, int64_t p, int64_t q, uint8_t side) {
  // Clamped ahead of both paths, so they see the same quantity.
  if (s.clamp_negative_qty && q < 0) q = 0;
  if (detail::apply_in_open_bar(s, t, p, q, side)) return ApplyResult{false, s.bars.size() - 1};
  return apply_trade_general(s, t, p, q, side);
}

// Drops up to n of the oldest bars but keeps at least two: asked for 20 out of 10, it removes 8.
// Returns the number removed. Bar numbers shift while s.generation stays as it was, so anything
// holding old indexes cannot notice through the generation.
uint64_t series_trim_front(BarSeries& s, uint64_t n) {
  const uint64_t count = s.bars.size();
  if (count < 3) return 0;
  n = std::min(n, count - 2);
  if (n == 0) return 0;
  const auto nn = static_cast<ptrdiff_t>(n);
  s.bars.erase(s.bars.begin(), s.bars.begin() + nn);
  s.stamps.erase(s.stamps.begin(), s.stamps.begin() + nn);
  s.bricks.erase(s.bricks.begin(), s.bricks.begin() + nn);
  for (Bar& b : s.bars) b.index -= n;
  // Read before the windows are erased: it is where the first surviving bar's cells begin, and
  // later cell positions move down by it.
  const uint64_t c = s.windows[n].first_cell;
  s.cells.erase_front(c);
  s.windows.erase(s.windows.begin(), s.windows.begin() + nn);
  for (CellWindow& w : s.windows) w.first_cell -= c;
  s.win_first = s.win_first >= c ? s.win_first - c : 0;
  // Owners ascend, so the removed bars' sparse entries form a prefix that ends at the first owner
  // of at least n.
  auto cut = std::lower_bound(s.sparse_owner.begin(), s.sparse_owner.end(), n) - s.sparse_owner.begin();
  s.sparse.erase(s.sparse.begin(), s.sparse.begin() + cut);
  s.sparse_owner.erase(s.sparse_owner.begin(), s.sparse_owner.begin() + cut);
  for (uint64_t& o : s.sparse_owner) o -= n;
  shrink_after_removal(s.bars);
  shrink_after_removal(s.windows);
  shrink_after_removal(s.stamps);
  shrink_after_removal(s.sparse);
  shrink_after_removal(s.sparse_owner);
  shrink_after_removal(s.bricks);
  // The cells already gave back the blocks the removed bars held; the block they
  // announced next goes back too, with every other reservation.
  s.cells.withdraw();
  return n;
}

// Counts the front bars to drop so that at most keep dense cells remain; sparse cells are not
// counted. With 1,000 cells, keep 300 and windows starting at 0, 400, 650 and 900, the answer is
// 3, leaving 100 cells.
uint64_t series_bars_over_cells(const BarSeries& s, uint64_t keep) {
  const uint64_t total = s.cells.size();
  if (total <= keep || s.windows.empty()) return 0;
  const uint64_t from = total - keep;
  const auto at = std::lower_bound(s.windows.begin(), s.windows.end(), from,
                                   [](const CellWindow& w, uint64_t c) { return w.first_cell < c; });
  return uint64_t(at - s.windows.begin());
}

void series_release_reservations(BarSeries& s) {
  s.bars.withdraw();
  s.windows.withdraw();
  s.stamps.withdraw();
  s.cells.withdraw();
  s.sparse.withdraw();
  s.sparse_owner.withdraw();
  s.bricks.withdraw();
}

void cell_scratch_reserve(CellScratch& sc) {
  sc.entries.reserve(sc.entries.size() + 1'024);
  sc.cells.reserve(sc.cells.size() + 4'096);
  sc.owners.reserve(sc.owners.size() + 4'096);
}

void series_release(BarSeries& s) {
  s.bars = {};
  s.windows = {};
  s.stamps = {};
  s.cells = {};
  s.sparse = {};
  s.sparse_owner = {};
  s.bricks = {};
  // With the arrays empty there is no last bar to update, so the next trade has to open one.
  s.bar_open = 0;
}

// Needs bars in ascending open time. Among bars with the same open time it picks the last; {false,
// 0} means t is before the first bar or there are no bars.
std::pair<bool, uint64_t> series_bar_at_or_before(const Bar* bars, uint64_t count, int64_t t) {
  const Bar* it = std::upper_bound(bars, bars + count, t, [](int64_t v, const Bar& b) { return v < b.open_time; });
  if (it == bars) return {false, 0};
  return {true, static_cast<uint64_t>(it - bars) - 1};
}

// Picks the first of several bars with equal open time, and returns count when none is late
// enough.
uint64_t series_first_bar_at_or_after(const Bar* bars, uint64_t count, int64_t t) {
  const Bar* it = std::lower_bound(bars, bars + count, t, [](const Bar& b, int64_t v) { return b.open_time < v; });
  return static_cast<uint64_t>(it - bars);
}

// Counts day changes between neighbours, plus one for the first bar: days 3, 3, 4, 4, 6 give 3. An
// inverted or out-of-range request gives 0, and the count stops at 65,535 to fit the return type.
uint16_t series_count_sessions(const BarStamp* stamps, uint64_t count, uint64_t from, uint64_t to) {
  if (to < from || from >= count) return 0;
  const uint64_t last = std::min(to, count - 1);
  uint32_t n = 1;
  for (uint64_t i = from + 1; i <= last && n < 65'535; ++i)
    if (stamps[i].session_day != stamps[i - 1].session_day) ++n;
  return static_cast<uint16_t>(n);
}

}  // namespace qx::bars
