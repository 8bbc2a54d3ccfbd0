// Publishing profiles.
#include "bars/publish.hpp"

#include <algorithm>

#include "bars/detail/poc.hpp"

namespace qx::bars {

namespace {

// Turns a volume profile or one bar's cells into the rows, totals, point of control and value area
// of a ProfilePart. Keys are grouped into display rows of g keys, and both source forms go through
// one RowsView. Between publishes, callers widen a changed key range in the ProfilePublisher;
// publish_profile uses it to update the running summary or rebuild it, then files it in a
// 256-entry version history. That history decides whether the rows a part already holds can be
// patched or must be rewritten.
int64_t row_of_key(int64_t k, uint32_t g) {
  return row_of(k, g);
}
int64_t price_of_row(int64_t r, uint32_t g) {
  return row_price(r, g);
}

// Absolute buy minus sell. The lowest int64 has no positive counterpart, so it maps to kI64Max
// instead of overflowing on negation.
int64_t delta_of(const FootprintCell& c) {
  const int64_t d = sat_sub(c.buy_volume, c.sell_volume);
  return d < 0 ? (d == kI64Min ? kI64Max : -d) : d;
}

// Folds a cell into a row cell the way display rows merge: the latest trade is
// the one with the greatest time, a later-visited (higher) key winning ties.
void fold(FootprintCell& row, const FootprintCell& c) {
  row.sell_volume = sat_add(row.sell_volume, c.sell_volume);
  row.buy_volume = sat_add(row.buy_volume, c.buy_volume);
  row.trades = sat_add_u32(row.trades, c.trades);
  if (c.largest > row.largest) row.largest = c.largest;
  // A cell without trades, or with a negative time, still adds its volumes but leaves the latest
  // trade alone.
  if (c.trades > 0 && c.last_time >= row.last_time && c.last_time >= 0) {
    row.last_size = c.last_size;
    row.last_time = c.last_time;
    row.last_side = c.last_side;
  }
}

// The view borrows pointers from the source, so it holds only while the source's arrays are
// neither changed nor freed.
RowsView view_of(const ProfileSource& s) {
  RowsView v;
  if (s.profile) {
    v.dense = s.profile->window.data();
    v.dense_count = s.profile->window.size();
    v.sparse = s.profile->overflow.data();
    v.sparse_count = s.profile->overflow.size();
    v.base = s.profile->base_key;
  } else {
    v.dense = s.bar.dense;
    v.dense_count = s.bar.dense_count;
    v.sparse = s.bar.overflow;
    v.sparse_count = s.bar.overflow_count;
    v.base = s.bar.base_price;
  }
  return v;
}

// Visits every cell in ascending key order: sparse below the dense keys, dense, sparse above.
template <class F>
void for_each_key(const RowsView& v, F&& visit) {
  // The sparse list is sorted and holds no key the dense window covers, so one split at base is
  // enough to keep the whole visit ascending. The tie rules for the latest trade and the row
  // grouping in the rebuild both depend on that order.
  const SparseCell* split = std::lower_bound(v.sparse, v.sparse + v.sparse_count, v.base,
                                             [](const SparseCell& c, int64_t k) { return c.price < k; });
  for (const SparseCell* c = v.sparse; c != split; ++c) visit(c->price, c->cell);
  for (uint64_t i = 0; i < v.dense_count; ++i) visit(v.base + static_cast<int64_t>(i), v.dense[i]);
  for (const SparseCell* c = split; c != v.sparse + v.sparse_count; ++c) visit(c->price, c->cell);
}

// Totals over all cells, latest trade ties to the higher key.
FootprintCell totals_of(const RowsView& v, int64_t lo_key, int64_t hi_key, bool dense_limited) {
  FootprintCell t;
  bool have = false;
  for_each_key(v, [&](int64_t k, const FootprintCell& c) {
    // The limit applies to dense cells only; sparse cells count regardless of lo_key and hi_key.
    if (dense_limited && k >= v.base && k < v.base + static_cast<int64_t>(v.dense_count) && (k < lo_key || k > hi_key))
      return;
    t.sell_volume = sat_add(t.sell_volume, c.sell_volume);
    t.buy_volume = sat_add(t.buy_volume, c.buy_volume);
    t.trades = sat_add_u32(t.trades, c.trades);
    if (c.largest > t.largest) t.largest = c.largest;
    // The have flag lets the first traded cell set the latest trade whatever its time, even one
    // below the initial last_time.
    if (c.trades > 0 && (!have || c.last_time >= t.last_time)) {
      t.last_size = c.last_size;
      t.last_time = c.last_time;
      t.last_side = c.last_side;
      have = true;
    }
  });
  return t;
}

}  // namespace

ProfilePublisher profile_publisher_new() {
  ProfilePublisher p;
  // The rebuild clears these vectors but keeps their capacity, so summaries of up to 4,096 rows
  // need no further allocation.
  p.row_prices.reserve(4'096);
  p.row_totals.reserve(4'096);
  p.mirror.reserve(4'096);
  return p;
}

void publisher_mark_changed(ProfilePublisher& p, int64_t key) {
  // Only one span is kept, so marking keys 100 and 180 also covers the keys between them.
  // publish_profile empties it again after each publish.
  p.changed_low = std::min(p.changed_low, key);
  p.changed_high = std::max(p.changed_high, key);
}

FootprintCell profile_row_cell(const RowsView& v, int64_t r, uint32_t g) {
  if (g <= 1) {
    // The unsigned subtraction covers both bounds with one compare: with base 100, row 98 wraps to
    // a huge offset, fails the test and is looked up among the sparse cells.
    const uint64_t off = static_cast<uint64_t>(r) - static_cast<uint64_t>(v.base);
    if (off < v.dense_count) return v.dense[off];
    const SparseCell* it = std::lower_bound(v.sparse, v.sparse + v.sparse_count, r,
                                            [](const SparseCell& c, int64_t k) { return c.price < k; });
    if (it != v.sparse + v.sparse_count && it->price == r) return it->cell;
    return FootprintCell{};
  }
  // Row r spans keys r*g to r*g + g - 1; with g = 5, row 20 covers 100 to 104.
  const int64_t lo = sat_mul(r, g), hi = sat_add(lo, static_cast<int64_t>(g) - 1);
  FootprintCell row;
  auto lower = [](const SparseCell& c, int64_t k) { return c.price < k; };
  const SparseCell* s0 = std::lower_bound(v.sparse, v.sparse + v.sparse_count, lo, lower);
  const SparseCell* split = std::lower_bound(v.sparse, v.sparse + v.sparse_count, v.base, lower);
  for (const SparseCell* c = s0; c < split && c->price <= hi; ++c) fold(row, c->cell);
  // 128-bit arithmetic keeps the distance from base from overflowing for extreme keys. With no
  // dense cells d1 is at most -1, so the loop does not run.
  const __int128 d0 = std::max<__int128>(static_cast<__int128>(lo) - v.base, 0);
  const __int128 d1 = std::min<__int128>(static_cast<__int128>(hi) - v.base, static_cast<__int128>(v.dense_count) - 1);
  for (__int128 i = d0; i <= d1; ++i) fold(row, v.dense[static_cast<uint64_t>(i)]);
  // Sparse cells above the window come last, so that on equal times the higher key wins in fold.
  // Taking the later of s0 and split avoids folding lower cells twice or starting before the row.
  for (const SparseCell* c = std::max(s0, split); c != v.sparse + v.sparse_count && c->price <= hi; ++c)
    fold(row, c->cell);
  return row;
}

void profile_summary_rebuild(ProfilePublisher& p, const RowsView& v, int64_t low_row, int64_t high_row, uint32_t g,
                             uint8_t pct, bool bar_cells) {
  p.row_prices.clear();
  p.row_totals.clear();
  p.mirror.clear();
  p.m_sell = p.m_buy = 0;
  p.m_trades = 0;
  p.m_largest = p.m_last_time = p.m_last_size = 0;
  p.m_last_side = 0;
  p.m_last_row = kI64Min;
  p.max_delta = p.max_total = 0;
  // The mirror keeps a copy of each row so that later publishes can adjust the totals by
  // difference. It is used only for bar cells without sparse entries and with fewer than 65,536
  // rows between the lowest and highest.
  p.mirror_valid = bar_cells && v.sparse_count == 0 && static_cast<__int128>(high_row) - low_row < 65'536;
  if (p.mirror_valid) p.mirror_base = row_of_key(v.base, g);
  auto visit_row = [&](int64_t r, const FootprintCell& c) {
    if (p.mirror_valid) {
      // Empty rows are stored too, because a row is later found by its index r - mirror_base.
      p.mirror.push_back(c);
      p.m_sell = sat_add(p.m_sell, c.sell_volume);
      p.m_buy = sat_add(p.m_buy, c.buy_volume);
      p.m_trades += c.trades;
      p.m_largest = std::max(p.m_largest, c.largest);
      // On equal times the higher row wins, matching the order in which totals_of visits keys.
      if (c.trades > 0 && (c.last_time > p.m_last_time || (c.last_time == p.m_last_time && r >= p.m_last_row))) {
        p.m_last_time = c.last_time;
        p.m_last_row = r;
        p.m_last_size = c.last_size;
        p.m_last_side = c.last_side;
      }
    }
    if (c.empty()) return;
    p.max_delta = std::max(p.max_delta, delta_of(c));
    p.max_total = std::max(p.max_total, cell_volume(c));
    p.row_prices.push_back(r);
    p.row_totals.push_back(cell_volume(c));
  };
  if (p.mirror_valid) {
    if (v.dense_count > 0) {
      const int64_t r0 = row_of_key(v.base, g), r1 = row_of_key(v.base + static_cast<int64_t>(v.dense_count) - 1, g);
      for (int64_t r = r0; r <= r1; ++r) visit_row(r, profile_row_cell(v, r, g));
    }
  } else {
    bool open = false;
    int64_t cur = 0;
    FootprintCell row;
    for_each_key(v, [&](int64_t k, const FootprintCell& c) {
      const int64_t r = row_of_key(k, g);
      // Keys arrive in ascending order, so a row is complete as soon as a key maps to another row.
      // The last one is flushed after the loop.
      if (open && r != cur) {
        visit_row(cur, row);
        row = FootprintCell{};
      }
      open = true;
      cur = r;
      fold(row, c);
    });
    if (open) visit_row(cur, row);
  }
  const size_t n = p.row_prices.size();
  auto vol = [&](size_t i) { return p.row_totals[i]; };
  auto key = [&](size_t i) { return p.row_prices[i]; };
  // Only non-empty rows were collected, so n counts rows with data and the result is a position in
  // row_prices, not a row number.
  auto poc = detail::poc(n, vol, key);
  if (!poc) {
    p.poc_known = p.va_known = 0;
    p.poc_total = 0;
  } else {
    p.poc_known = 1;
    p.poc_row = p.row_prices[*poc];
    p.poc_total = p.row_totals[*poc];
    auto va = *detail::value_area(n, vol, key, pct);
    p.va_known = 1;
    p.va_low_row = va.first;
    p.va_high_row = va.second;
  }
  p.summary_rebuilds += 1;
}

void publish_profile(ProfilePublisher& p, const ProfileSource& src, const ProfileSpec& spec, int64_t now,
                     uint64_t held_version, uint64_t new_version, ProfilePart& part) {
  const uint32_t g = std::max<uint32_t>(spec.row_size, 1);
  const uint8_t pct = std::min<uint8_t>(spec.value_area_pct, 100);
  const RowsView v = view_of(src);
  const bool bar_cells = src.profile == nullptr;
  // Extent and totals.
  bool empty = true;
  int64_t low = kI64Max, high = kI64Min;
  FootprintCell totals;
  // The window bounds start out inverted, so this test fails until the window has received data.
  // The overflow is sorted, so its two ends complete the extent.
  if (!bar_cells) {
    const VolumeProfile& vp = *src.profile;
    if (vp.min_key <= vp.max_key) {
      low = vp.min_key;
      high = vp.max_key;
      empty = false;
    }
    if (!vp.overflow.empty()) {
      low = std::min(low, vp.overflow.front().price);
      high = std::max(high, vp.overflow.back().price);
      empty = false;
    }
    totals = vp.totals;
    // The profile is const here, so stale totals are recomputed into a local copy and the profile
    // stays stale.
    if (vp.summary_stale) {
      RowsView w = v;
      totals = totals_of(w, vp.min_key, vp.max_key, true);
    }
  } else {
    for (uint64_t i = 0; i < v.dense_count; ++i)
      if (!v.dense[i].empty()) {
        const int64_t k = v.base + static_cast<int64_t>(i);
        low = std::min(low, k);
        high = std::max(high, k);
        empty = false;
      }
    if (v.sparse_count > 0) {
      low = std::min(low, v.sparse[0].price);
      high = std::max(high, v.sparse[v.sparse_count - 1].price);
      empty = false;
    }
  }
  // Spec check.
  const uint64_t stamp = bar_cells ? src.stamp : src.profile->changes;
  // Picks the one parameter that matters for a kind, so a difference in the others causes no
  // reset. For kind 6 only param32 is compared.
  auto param_of = [](uint16_t kind, uint16_t p16, uint32_t p32, int64_t p64) -> int64_t {
    if (kind == 3) return p64;
    if (kind == 4 || kind == 5) return p16;
    if (kind == 6) return p32;
    return 0;
  };
  // Any difference in what is shown or where it comes from discards the summary. The from and to
  // bounds count only in range mode 1, and a batch addition to a profile shows up here through its
  // changes counter.
  const bool reset = p.range_mode == 2 || spec.kind != p.kind ||
                     param_of(spec.kind, spec.param16, spec.param32, spec.param64) !=
                         param_of(p.kind, p.param16, p.param32, p.param64) ||
                     pct != p.value_area_pct || g != p.row_size || spec.range_mode != p.range_mode ||
                     (spec.range_mode == 1 && (spec.from != p.from || spec.to != p.to)) || !p.valid ||
                     p.source_form != (bar_cells ? 1 : 0) || p.source_stamp != stamp;
  bool rebuild = false;
  if (reset) {
    p.kind = spec.kind;
    p.param16 = spec.param16;
    p.param32 = spec.param32;
    p.param64 = spec.param64;
    p.row_size = g;
    p.value_area_pct = pct;
    p.range_mode = spec.range_mode;
    p.from = spec.from;
    p.to = spec.to;
    p.valid = 1;
    p.source_form = bar_cells ? 1 : 0;
    p.source_stamp = stamp;
    // Stored in the history entry below, which forces a full rewrite for parts that hold an older
    // version.
    p.spec_changed = 1;
    rebuild = true;
  }
  int64_t low_row = 0, high_row = 0;
  if (empty) {
    // Clearing va_known also makes the next publish with data rebuild the summary.
    p.poc_known = p.va_known = 0;
    p.mirror_valid = 0;
    p.poc_total = p.max_delta = p.max_total = 0;
    p.range_known = 0;
  } else {
    low_row = row_of_key(low, g);
    high_row = row_of_key(high, g);
    bool changes = false;
    int64_t a = 0, b = -1;
    if (p.changed_low <= p.changed_high) {
      a = std::max(row_of_key(p.changed_low, g), low_row);
      b = std::min(row_of_key(p.changed_high, g), high_row);
      changes = a <= b;
    }
    // The cheap update below never moves the value area, so it is refreshed by a rebuild once the
    // period has passed.
    if (!p.va_known || p.next_rebuild <= now) rebuild = true;
    // If the extent shrank, rows have vanished, and the running maxima cannot be lowered without a
    // rescan. Growth needs no rebuild by itself.
    if (p.range_known && (low_row > p.low_row || high_row < p.high_row)) rebuild = true;
    if (p.poc_known && (p.poc_row < low_row || p.poc_row > high_row)) rebuild = true;
    // Up to 4,096 changed rows are updated one by one; from a = 0, b = 4,095 is still cheap and b
    // = 4,096 rebuilds.
    if (changes && static_cast<__int128>(b) - a > 4'095) rebuild = true;
    if (bar_cells && p.mirror_valid &&
        (low_row < p.mirror_base ||
         static_cast<__int128>(high_row) >= static_cast<__int128>(p.mirror_base) + p.mirror.size()))
      rebuild = true;
    if (!rebuild && changes) {
      for (int64_t r = a; r <= b; ++r) {
        const FootprintCell c = profile_row_cell(v, r, g);
        const int64_t t = cell_volume(c);
        if (p.poc_known && r == p.poc_row) {
          // If the leading row lost volume, another row may now lead, and only a full scan can
          // tell which.
          if (t < p.poc_total) rebuild = true;
          p.poc_total = t;
        } else if (t > p.poc_total) {
          p.poc_known = 1;
          p.poc_row = r;
          p.poc_total = t;
        }
        // Both maxima only rise here; a drop shows after the next rebuild.
        p.max_total = std::max(p.max_total, t);
        p.max_delta = std::max(p.max_delta, delta_of(c));
        if (bar_cells && p.mirror_valid) {
          FootprintCell& m = p.mirror[static_cast<size_t>(r - p.mirror_base)];
          // Adds the difference from the mirrored copy: a row that went from 10 to 14 sold adds 4.
          // The copy must be replaced only after all differences are taken.
          p.m_sell = sat_add(p.m_sell, sat_sub(c.sell_volume, m.sell_volume));
          p.m_buy = sat_add(p.m_buy, sat_sub(c.buy_volume, m.buy_volume));
          // If the count fell, the unsigned difference wraps, and the addition wraps back to the
          // right sum.
          p.m_trades += static_cast<uint64_t>(c.trades) - m.trades;
          p.m_largest = std::max(p.m_largest, c.largest);
          if (c.trades > 0 && (c.last_time > p.m_last_time || (c.last_time == p.m_last_time && r >= p.m_last_row))) {
            p.m_last_time = c.last_time;
            p.m_last_row = r;
            p.m_last_size = c.last_size;
            p.m_last_side = c.last_side;
          }
          m = c;
        }
      }
    }
    if (rebuild) {
      profile_summary_rebuild(p, v, low_row, high_row, g, pct, bar_cells);
      p.next_rebuild = sat_add(now, p.rebuild_period);
    }
    p.range_known = 1;
    p.low_row = low_row;
    p.high_row = high_row;
  }
  // History.
  if (new_version != p.last_version + 1) p.history_len = 0;
  p.history[p.history_next] = HistoryEntry{new_version, p.changed_low, p.changed_high, p.spec_changed};
  p.history_next = (p.history_next + 1) % 256;
  p.history_len = std::min<uint64_t>(p.history_len + 1, 256);
  p.last_version = new_version;
  p.changed_low = kI64Max;
  p.changed_high = kI64Min;
  p.spec_changed = 0;
  // Published rows [R, S].
  int64_t R = 0, S = -1;
  if (!empty) {
    R = low_row;
    S = high_row;
    // The bounds may come in either order. A range outside the data leaves S below R, which
    // publishes no rows.
    if (spec.range_mode == 1) {
      R = std::max(row_of_key(std::min(spec.from, spec.to), g), low_row);
      S = std::min(row_of_key(std::max(spec.from, spec.to), g), high_row);
    }
    // At most 2,097,152 rows are published, centred on the point of control where the ends allow.
    // For rows 0 to 4,999,999 with it at 3,000,000, the result is 1,951,424 to 4,048,575.
    if (static_cast<__int128>(S) - R >= 0x200000) {
      const int64_t centre = p.poc_known ? p.poc_row : R;
      R = std::clamp<int64_t>(sat_sub(centre, 1'048'576), R, S - 2'097'151);
      S = R + 2'097'151;
    }
  }
  const uint64_t V = S < R ? 0 : static_cast<uint64_t>(S - R) + 1;
  // The history must reach back to the version after the held one: held 7 and new 10 need the
  // three entries 8, 9 and 10. The part must also have the same spec, row count and first price,
  // so that index r - R still means the same row.
  bool patch = held_version != 0 && held_version < new_version && held_version + p.history_len >= new_version &&
               part.kind == spec.kind &&
               param_of(part.kind, part.param16, part.param32, part.param64) ==
                   param_of(spec.kind, spec.param16, spec.param32, spec.param64) &&
               part.row_size == g && part.rows.size() == V && (V == 0 || part.rows[0].price == price_of_row(R, g));
  if (patch) {
    int64_t ul = kI64Max, uh = kI64Min;
    // Adding 255 modulo 256 steps back one slot without going below zero, so the walk runs from
    // the newest entry to the oldest.
    uint64_t idx = (p.history_next + 255) % 256;
    for (uint64_t n = 0; n < p.history_len; ++n, idx = (idx + 255) % 256) {
      const HistoryEntry& e = p.history[idx];
      if (e.version <= held_version) break;
      if (e.full) {
        patch = false;
        break;
      }
      if (e.low <= e.high) {
        ul = std::min(ul, e.low);
        uh = std::max(uh, e.high);
      }
    }
    if (patch) {
      if (ul <= uh && V > 0) {
        // The history stores keys, which become rows here and are clipped to the published ones.
        // Prices already match, so only the cells are rewritten.
        const int64_t a = std::max(row_of_key(ul, g), R), b = std::min(row_of_key(uh, g), S);
        for (int64_t r = a; r <= b; ++r) part.rows[static_cast<size_t>(r - R)].cell = profile_row_cell(v, r, g);
      }
      p.patch_publishes += 1;
    }
  }
  if (!patch) {
    part.rows.clear();
    part.rows.reserve(V);
    for (uint64_t i = 0; i < V; ++i) {
      const int64_t r = R + static_cast<int64_t>(i);
      part.rows.push_back(ProfileRow{profile_row_cell(v, r, g), price_of_row(r, g)});
    }
    p.full_publishes += 1;
  }
  part.kind = spec.kind;
  part.param16 = spec.param16;
  part.param32 = spec.param32;
  part.param64 = spec.param64;
  part.row_size = g;
  // This is the extent of all the data, even when the rows are limited by from and to or by the
  // row cap.
  part.range_low = empty ? 0 : price_of_row(low_row, g);
  part.range_high = empty ? -1 : price_of_row(high_row, g);
  part.poc_present = p.poc_known;
  // The prices are written even when the flags are 0 and then come from an earlier row, so readers
  // must test the flags first.
  part.poc_price = price_of_row(p.poc_row, g);
  part.va_present = p.va_known;
  part.va_low = price_of_row(p.va_low_row, g);
  part.va_high = price_of_row(p.va_high_row, g);
  if (!bar_cells) {
    part.totals = totals;
  } else if (p.mirror_valid) {
    FootprintCell t;
    t.sell_volume = p.m_sell;
    t.buy_volume = p.m_buy;
    // The running count is 64 bits wide and is capped to fit the 32-bit field.
    t.trades = static_cast<uint32_t>(std::min<uint64_t>(p.m_trades, 0xFFFFFFFFu));
    t.largest = p.m_largest;
    t.last_size = p.m_last_size;
    t.last_time = p.m_last_time;
    t.last_side = p.m_last_side;
    part.totals = t;
  } else {
    // The key limits are ignored when the last argument is false.
    part.totals = totals_of(v, 0, -1, false);
  }
  part.max_delta = p.max_delta;
  part.max_total = p.max_total;
  part.echo = spec.echo;
}

void trails_record(ProfileTrails& t, int64_t now, const ProfilePart& part) {
  // A point is added only when the level moved, so each time marks when a level was first
  // recorded, not every publish.
  if (part.poc_present == 1 && (t.poc_trail.empty() || t.poc_trail.back().price != part.poc_price))
    t.poc_trail.push_back({now, part.poc_price});
  if (part.va_present != 0 &&
      (t.va_trail.empty() || t.va_trail.back().low != part.va_low || t.va_trail.back().high != part.va_high))
    t.va_trail.push_back({now, part.va_low, part.va_high});
}

void trails_copy(const ProfileTrails& t, ProfileTrails& dst) {
  // Assigning replaces the old contents and can reuse the capacity dst already has.
  dst.poc_trail.assign(t.poc_trail.begin(), t.poc_trail.end());
  dst.va_trail.assign(t.va_trail.begin(), t.va_trail.end());
}

}  // namespace qx::bars
