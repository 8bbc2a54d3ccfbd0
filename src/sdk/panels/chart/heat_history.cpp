// Resting-order history. The heat stream carries each column as a group of
// 32-byte little-endian records (book::HeatRecord), in this order:
//   header   byte 0: kind 0 in bits 0-1, level in bits 2-3; byte 1: column flags
//            (bit 0 keyframe, bits 3-5 disruptions); bytes 4-7: n, the change
//            records that follow the best-range record (negative read as 0);
//            8: column serial; 16: column start ns; 24: base row of the level
//   best     kind 2; 8: lowest best bid; 16: highest best bid (INT64_MIN absent);
//            24: int32 lowest best ask minus the base price (INT32_MIN: no ask);
//            28: int32 highest best ask minus the base price
//   change   kind 1, bit 4 the side (1 ask); 4: int32 row relative to the base
//            row; 8: largest size in the column (lots); 16: size at close (lots)
// A reader lapped by the writer loses the records in between; every level then
// waits for its next keyframe so that no partial state is ever applied, and that
// keyframe's column is marked as coming after a loss (the span before it is a gap).
#include "sdk/panels/chart/heat_history.hpp"
#include "sdk/panels/chart/detail/heat_math.hpp"

#include <algorithm>
#include <cmath>

namespace qx::sdk {
namespace {

using detail::floor_div;
using detail::sat_add;
using detail::sat_mul;

uint8_t rec_kind(const book::HeatRecord& r) {
  return r.tag & 3;
}
int rec_level(const book::HeatRecord& r) {
  return (r.tag >> 2) & 3;
}
uint32_t rec_count(const book::HeatRecord& r) {
  const int32_t n = static_cast<int32_t>(r.word);
  return n < 0 ? 0u : static_cast<uint32_t>(n);
}

uint32_t next_pow2_rows(uint32_t rows) {
  const uint32_t r = std::clamp<uint32_t>(rows, 64, 4096);
  uint32_t p = 64;
  while (p < r) p <<= 1;
  return p;
}

void level_clear(HeatLevel& l) {
  l.columns.clear();
  l.keyframes.clear();
  l.front_pos = 0;
  l.bytes = 0;
  l.resync = true;
}

uint64_t column_bytes(const HeatColumn& c) {
  return 80 + 8 * uint64_t(c.changes.size());
}

// Records the group starting at `i` needs (header, best range, changes).
uint64_t group_size(const book::HeatRecord& header) {
  return uint64_t(rec_count(header)) + 2;
}

// Records the drain may hold this frame: the usual bound, or up to the end of
// the first group when that group is larger, so that a big keyframe can always
// complete. `settled` tells whether a header was found.
size_t pending_limit(const std::vector<book::HeatRecord>& pending, size_t bound, bool& settled) {
  settled = false;
  for (size_t i = 0; i < pending.size(); ++i) {
    const auto& r = pending[i];
    if (rec_kind(r) != 0) continue;
    settled = true;
    if (rec_count(r) > kHeatGroupMax) break;
    return std::max<size_t>(bound, i + group_size(r));
  }
  return bound;
}

void drain(HeatHistory& h) {
  if (!h.reader.valid()) return;
  // Everything the stream holds, up to a ring's worth: the frame follows the data,
  // and a reader that keeps up with its frames is never lapped however fast the
  // stream runs.
  const size_t whole = std::max<size_t>(kHeatPendingMax, size_t(h.reader.capacity()));
  size_t bound = whole;
  if (h.backlog > 0) {
    // Catching up on what the stream held at attach: this frame's share of it and
    // everything published since the last frame, so the lag shrinks by a share a frame.
    h.backlog = h.backlog > kHeatCatchUpShare ? h.backlog - kHeatCatchUpShare : 0;
    const uint64_t w = h.ring->write_pos.load(std::memory_order_acquire);
    const uint64_t p = h.reader.position();
    const uint64_t unread = w >= p ? w - p + 1 : 0;
    const uint64_t take = unread > h.backlog ? unread - h.backlog : 0;
    bound = size_t(std::min<uint64_t>(whole, h.pending.size() + take));
  }
  bool settled = false;
  size_t limit = pending_limit(h.pending, bound, settled);
  book::HeatRecord r;
  while (h.pending.size() < limit) {
    const spsc::BroadcastRead got = h.reader.read_next(r);
    if (got.status == spsc::BroadcastStatus::Empty) break;
    if (got.status == spsc::BroadcastStatus::Lapped) {
      h.pending.clear();
      ++h.laps;
      for (auto& l : h.levels) l.resync = l.lost = true;
      // A writer that laps a catching-up reader outruns the share: the reader now keeps
      // up as any reader does, half a ring behind the newest record.
      h.backlog = 0;
      bound = whole;
      limit = bound;
      settled = false;
      continue;
    }
    h.pending.push_back(r);
    if (!settled && rec_kind(r) == 0) {
      settled = true;
      if (rec_count(r) <= kHeatGroupMax) limit = std::max<size_t>(bound, h.pending.size() - 1 + group_size(r));
    }
  }
}

void parse(HeatHistory& h) {
  size_t i = 0;
  const size_t n = h.pending.size();
  while (i < n) {
    const book::HeatRecord& head = h.pending[i];
    if (rec_kind(head) != 0 || rec_count(head) > kHeatGroupMax) {
      if (rec_kind(head) == 0) ++h.groups_dropped;
      ++i;  // a stray record is skipped on its own
      continue;
    }
    const uint64_t need = group_size(head);
    if (n - i < need) break;  // the rest of the group comes next frame
    const int lv = rec_level(head);
    HeatLevel& level = h.levels[lv];
    const bool key = (head.flags & book::kHeatFull) != 0;
    if (level.resync && !key) {
      i += need;
      continue;
    }
    if (key) level.resync = false;
    HeatColumn col =
        heat_column_from_records(h.geometry, h.unit, head, h.pending[i + 1], h.pending.data() + i + 2, rec_count(head));
    if (level.columns.empty() || col.index > level.columns.back().index) {
      if (key && level.lost) col.after_loss = !level.columns.empty();
      if (key) level.lost = false;
      if (col.keyframe()) level.keyframes.push_back(level.front_pos + int64_t(level.columns.size()));
      level.bytes += column_bytes(col);
      level.columns.push_back(std::move(col));
      if (lv == 0) ++h.level0_appended;
    }
    i += need;
  }
  h.pending.erase(h.pending.begin(), h.pending.begin() + static_cast<std::ptrdiff_t>(i));
}

void trim(HeatHistory& h, uint32_t pct) {
  const uint64_t budget = heat_budget_bytes(pct);
  if (heat_history_bytes(h) <= budget) return;
  const uint64_t quarter = budget / 4;
  for (auto& l : h.levels) {
    while (l.columns.size() > 2 && l.bytes > quarter) {
      const HeatColumn& c = l.columns.front();
      l.bytes -= column_bytes(c);
      if (!l.keyframes.empty() && l.keyframes.front() == l.front_pos) l.keyframes.pop_front();
      l.columns.pop_front();
      ++l.front_pos;
    }
  }
}

}  // namespace

double heat_size_unit(uint8_t qty_exp) {
  return std::max(std::pow(10.0, double(qty_exp) - 4.0), 1.0);
}

uint16_t heat_size_encode(int64_t lots, double unit) {
  if (lots < 1) return 0;
  // Rounds half away from zero as std::round does for the non-negative codes
  // (the fraction v - trunc(v) is exact), without its library call: two codes
  // per record of every ingested column.
  const double v = 2048.0 * std::log2(1.0 + double(lots) / unit);
  const double t = std::trunc(v);
  const double q = t + static_cast<double>(v - t >= 0.5);  // no branch: the fractions are random
  if (!(q > 0)) return 0;
  return q >= 65535.0 ? uint16_t{65535} : static_cast<uint16_t>(q);
}

double heat_size_decode(uint16_t q, double unit) {
  if (q == 0) return 0;
  return (std::exp2(double(q) / 2048.0) - 1.0) * unit;
}

HeatRowArrays heat_row_arrays_new(int32_t rows) {
  HeatRowArrays a;
  rows = std::max(rows, 1);
  for (int s = 0; s < 2; ++s) {
    a.last[s].assign(size_t(rows), 0);
    a.max[s].assign(size_t(rows), 0);
  }
  a.rows = rows;
  a.half = rows / 2;
  return a;
}

void heat_rows_apply(HeatRowArrays& a, const HeatColumn& c) {
  for (int s = 0; s < 2; ++s) {
    if (c.keyframe()) std::fill(a.last[s].begin(), a.last[s].end(), uint16_t{0});
    std::copy(a.last[s].begin(), a.last[s].end(), a.max[s].begin());
  }
  a.base = c.base_row;
  for (uint64_t ch : c.changes) {
    const int64_t i = int64_t(a.half) + heat_change_row(ch);
    if (i < 0 || i >= a.rows) continue;
    const uint8_t s = heat_change_side(ch);
    a.max[s][size_t(i)] = heat_change_max(ch);
    a.last[s][size_t(i)] = heat_change_last(ch);
  }
  a.column = &c;
}

bool heat_history_caught_up(const HeatHistory& h) {
  return !h.reader.valid() || (h.reader.caught_up() && h.pending.empty());
}

bool heat_history_taken_in(const HeatHistory& h) {
  return h.backlog == 0;
}

uint64_t heat_budget_bytes(uint32_t pct) {
  return std::max<uint64_t>(uint64_t(pct) * (uint64_t{1} << 28) / 100, 1);
}

uint64_t heat_history_bytes(const HeatHistory& h) {
  uint64_t b = 0;
  for (const auto& l : h.levels) b += l.bytes;
  return b;
}

HeatColumn heat_column_from_records(const HeatViewGeometry& g, double unit, const book::HeatRecord& header,
                                    const book::HeatRecord& best, const book::HeatRecord* changes, uint32_t n) {
  HeatColumn c;
  const int lv = rec_level(header);
  const int64_t row_ticks = sat_mul(std::max<int64_t>(g.ticks_per_row, 1), int64_t{1} << (2 * lv));
  const int64_t d = sat_mul(row_ticks, header.c);
  c.changes.reserve(n);
  for (uint32_t k = 0; k < n; ++k) {
    const book::HeatRecord& r = changes[k];
    const int32_t row = static_cast<int32_t>(r.word);
    const int16_t row16 = static_cast<int16_t>(std::clamp<int32_t>(row, -32768, 32767));
    c.changes.push_back(
        heat_change_pack(row16, heat_size_encode(r.a, unit), heat_size_encode(r.b, unit), (r.tag >> 4) & 1));
  }
  c.index = floor_div(header.b, std::max<int64_t>(g.column_ns, 1));
  c.start_ns = header.b;
  c.base_row = header.c;
  c.bid_lo = best.a;
  c.bid_hi = best.b;
  const int32_t alo = static_cast<int32_t>(static_cast<uint64_t>(best.c) & 0xFFFFFFFFu);
  const int32_t ahi = static_cast<int32_t>(static_cast<uint64_t>(best.c) >> 32);
  if (alo != INT32_MIN) {
    c.ask_lo = sat_add(d, alo);
    c.ask_hi = sat_add(d, ahi);
  }
  c.flags = header.flags;
  return c;
}

void heat_history_ingest(std::unique_ptr<HeatHistory>& h, std::shared_ptr<HeatRing>& incoming,
                         const HeatIngestInput& in) {
  if (incoming) {
    if (!h) {
      h = std::make_unique<HeatHistory>();
      h->pending.reserve(4096);
      h->arrays = heat_row_arrays_new(1024);
      h->unit = heat_size_unit(in.qty_exp);
      h->instrument_id = in.instrument_id;
    } else {
      h->pending.clear();
      for (auto& l : h->levels) l.resync = true;
    }
    const uint64_t newest = incoming->write_pos.load(std::memory_order_acquire);
    const uint64_t cap = incoming->capacity;
    const uint64_t start = newest >= cap ? newest - cap + 1 : 1;
    h->reader = spsc::BroadcastReader<book::HeatRecord>(incoming, start);
    h->ring = incoming.get();
    h->backlog = newest >= start ? newest - start + 1 : 0;
    incoming.reset();
  }
  if (!h) return;
  if (in.view && in.view->ticks_per_row != 0 && !(*in.view == h->geometry)) {
    h->geometry = *in.view;
    h->arrays = heat_row_arrays_new(int32_t(next_pow2_rows(in.view->rows)));
    for (auto& l : h->levels) level_clear(l);
    ++h->generation;
    h->older_asked = h->older_filled = false;
  }
  if (!h->reader.valid() || h->geometry.ticks_per_row == 0) return;
  drain(*h);
  parse(*h);
  trim(*h, in.budget_pct);
}

void heat_level_prepend(HeatHistory& h, int level, std::vector<HeatColumn>&& older) {
  HeatLevel& l = h.levels[level & 3];
  size_t first_key = older.size();
  for (size_t k = 0; k < older.size(); ++k)
    if (older[k].keyframe()) {
      first_key = k;
      break;
    }
  std::vector<HeatColumn> keep;
  const int64_t oldest = l.columns.empty() ? INT64_MAX : l.columns.front().index;
  int64_t last = INT64_MIN;
  for (size_t k = first_key; k < older.size(); ++k) {
    if (older[k].index >= oldest || older[k].index <= last) continue;
    last = older[k].index;
    keep.push_back(std::move(older[k]));
  }
  if (keep.empty()) return;
  for (auto it = keep.rbegin(); it != keep.rend(); ++it) {
    l.bytes += column_bytes(*it);
    l.columns.push_front(std::move(*it));
  }
  l.front_pos = 0;
  l.keyframes.clear();
  for (size_t k = 0; k < l.columns.size(); ++k)
    if (l.columns[k].keyframe()) l.keyframes.push_back(int64_t(k));
  h.merged_older = true;
  ++h.generation;
}

void heat_history_backfill(HeatHistory& h, std::span<const book::HeatRecord> records) {
  std::vector<HeatColumn> older[4];
  size_t i = 0;
  while (i < records.size()) {
    const book::HeatRecord& head = records[i];
    if (rec_kind(head) != 0 || rec_count(head) > kHeatGroupMax) {
      ++i;
      continue;
    }
    const uint64_t need = group_size(head);
    if (records.size() - i < need) break;
    older[rec_level(head)].push_back(
        heat_column_from_records(h.geometry, h.unit, head, records[i + 1], records.data() + i + 2, rec_count(head)));
    i += need;
  }
  for (int lv = 0; lv < 4; ++lv)
    if (!older[lv].empty()) heat_level_prepend(h, lv, std::move(older[lv]));
}

}  // namespace qx::sdk
