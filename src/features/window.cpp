#include "features/window.hpp"

#include <algorithm>
#include <cstring>

#include "bars/sat.hpp"

namespace qx::features {

using bars::sat_add;
using bars::sat_sub;

namespace {

// Ring trades (32 bytes each) between a window's front and the line fetched ahead.
constexpr uint64_t kPrefetchAhead = 4;

uint64_t dec_floor0(uint64_t v, uint64_t by) {
  return v > by ? v - by : 0;
}

int64_t floor_div(int64_t a, int64_t b) {
  return bars::floor_div(a, b);
}

bool matches(const SizeThreshold& t, int64_t q) {
  return t.min > 0 && q >= t.min;
}

// q when the trade matches the threshold, else 0 (adding or taking 0 leaves a
// saturating sum as it is), without a branch on the trade's size.
int64_t matched_size(const SizeThreshold& t, int64_t q) {
  return q & -static_cast<int64_t>((t.min > 0) & (q >= t.min));
}

int64_t clamp_i64(__int128 v) {
  return v < INT64_MIN ? INT64_MIN : v > INT64_MAX ? INT64_MAX : static_cast<int64_t>(v);
}

// The ring slot of bucket number b (remainder taken non-negative).
uint32_t bucket_slot(int64_t b) {
  const int64_t m = b % kWindowBuckets;
  return static_cast<uint32_t>(m < 0 ? m + kWindowBuckets : m);
}

// Makes bucket b the head and keeps the head's slot and time range with it.
void set_head(BucketWindow& bw, int64_t b) {
  bw.head = b;
  bw.head_slot = bucket_slot(b);
  bw.head_start = clamp_i64(static_cast<__int128>(b) * bw.bucket_ns);
  bw.next_start = clamp_i64((static_cast<__int128>(b) + 1) * bw.bucket_ns);
}

// The earliest clock at which a trade at `time` can leave a window of `span`:
// it leaves once time <= now - span (saturating), so before time + span it
// cannot, except that the smallest time leaves as soon as the edge saturates.
int64_t due_at(int64_t time, int64_t span) {
  return time == INT64_MIN ? INT64_MIN : sat_add(time, span);
}

// The element of `key` when its page exists, else nullptr; nothing is created.
template <typename T>
T* paged_find(const core::PagedArray<T>& a, int64_t key) {
  core::PagedPage<T>* page = core::paged_page(a, key >> 8);
  return page ? &page->elements[key & 255] : nullptr;
}

// Takes a node from the free chain (or a new one at the end of the array).
// Nodes are bounded by the trades of one window, far below 2^32.
uint32_t take_node(LargestTable& t, const LargestEntry& e) {
  uint32_t n = t.free;
  if (n != 0) {
    t.free = t.nodes[n - 1].next;
  } else {
    t.nodes.push_back({});
    n = static_cast<uint32_t>(t.nodes.size());
  }
  t.nodes[n - 1] = {e, 0, 0};
  return n;
}

void give_node(LargestTable& t, uint32_t n) {
  t.nodes[n - 1].next = t.free;
  t.free = n;
}

// Pops every entry of the price's queue whose size is at most `size` from the
// back, then appends (index, size).
void add_largest(LargestTable& t, int64_t price, uint64_t index, int64_t size) {
  LargestQueue& q = core::paged_slot_mut(t.queues, price);  // pages never move
  while (q.back != 0 && t.nodes[q.back - 1].entry.size <= size) {
    const uint32_t b = q.back;
    q.back = t.nodes[b - 1].prev;
    give_node(t, b);
  }
  const uint32_t n = take_node(t, {index, size});
  t.nodes[n - 1].prev = q.back;
  if (q.back != 0)
    t.nodes[q.back - 1].next = n;
  else
    q.front = n;
  q.back = n;
}

// Pops the front of the price's queue when it is the trade of ring index `index`.
void expire_largest(LargestTable& t, int64_t price, uint64_t index) {
  LargestQueue* q = paged_find(t.queues, price);
  if (q == nullptr || q->front == 0 || t.nodes[q->front - 1].entry.index != index) return;
  const uint32_t f = q->front;
  q->front = t.nodes[f - 1].next;
  if (q->front != 0)
    t.nodes[q->front - 1].prev = 0;
  else
    q->back = 0;
  give_node(t, f);
}

void add_price_sums(core::PagedArray<PriceSums>& table, int64_t price, int64_t size, bool buyer) {
  PriceSums& e = core::paged_slot_mut(table, price);
  if (buyer)
    e.buy_volume = sat_add(e.buy_volume, size);
  else
    e.sell_volume = sat_add(e.sell_volume, size);
  e.trades += 1;
}

void expire_price_sums(core::PagedArray<PriceSums>& table, const RingTrade& rt) {
  PriceSums* e = paged_find(table, rt.price);
  // A blank entry is a missing one.
  if (e == nullptr || (e->buy_volume == 0 && e->sell_volume == 0 && e->trades == 0)) return;
  const uint64_t before = e->trades;
  if (rt.buyer)
    e->buy_volume = sat_sub(e->buy_volume, rt.size);
  else
    e->sell_volume = sat_sub(e->sell_volume, rt.size);
  e->trades = dec_floor0(e->trades, 1);
  if (e->buy_volume == 0 && e->sell_volume == 0 && before <= 1) *e = PriceSums{};
}

// The earliest time any window has something to let go.
void set_next_due(RollingWindows& w) {
  int64_t due = INT64_MAX;
  for (const TradeWindow& tw : w.trade_windows) due = std::min(due, tw.due);
  for (const BucketWindow& bw : w.bucket_windows) due = std::min(due, bw.next_start);
  w.next_due = due;
}

// Lets the trades that have aged out of one exact window leave. The walk
// without per-price tables is the common one and is kept free of their code.
template <bool kTables>
void expire_trade_window(TradeWindow& tw, const RingTrade* ring, uint64_t mask, uint64_t end, int64_t now) {
  const int64_t edge = sat_sub(now, tw.span_ns);
  uint64_t k = tw.first;
  int64_t buy = tw.buy_volume, sell = tw.sell_volume;
  uint64_t trades = tw.trades;
  SizeThreshold* const th0 = tw.thresholds.data();
  SizeThreshold* const th1 = th0 + tw.thresholds.size();
  int64_t due = INT64_MAX;
  for (; k < end; ++k) {
    const RingTrade& rt = ring[k & mask];
    if (rt.time > edge) {
      due = due_at(rt.time, tw.span_ns);
      // The front of a long window sits far behind the newest trade and is
      // read about once per trade: fetch the next lines of it now, so the
      // next expiry does not wait on memory.
      if (k + kPrefetchAhead < end) __builtin_prefetch(&ring[(k + kPrefetchAhead) & mask]);
      break;
    }
    const int64_t q = rt.size;
    const int64_t mb = -static_cast<int64_t>(rt.buyer != 0);  // all ones for a buy
    buy = sat_sub(buy, q & mb);
    sell = sat_sub(sell, q & ~mb);
    trades -= trades != 0;
    for (SizeThreshold* th = th0; th != th1; ++th) {
      const int64_t m = matched_size(*th, q);
      th->count -= (th->count != 0) & (m != 0);  // a match has size >= min > 0
      th->volume = sat_sub(th->volume, m);
    }
    if constexpr (kTables) {
      if (tw.by_price) expire_price_sums(*tw.by_price, rt);
      if (tw.largest) expire_largest(*tw.largest, rt.price, k);
    }
  }
  tw.due = due;
  tw.buy_volume = buy;
  tw.sell_volume = sell;
  tw.trades = trades;
  tw.first = k;
}

// Empties the buckets a long window's head moves past.
// The walk with tables, out of line so that it costs the usual walk nothing.
[[gnu::noinline]] void expire_with_tables(TradeWindow& tw, const RingTrade* ring, uint64_t mask, uint64_t end,
                                          int64_t now) {
  expire_trade_window<true>(tw, ring, mask, end, now);
}

// Out of line: a head moves about once per bucket, far less often than trades.
[[gnu::noinline]] void expire_bucket_window(BucketWindow& bw, int64_t now) {
  const int64_t c = floor_div(now, bw.bucket_ns);
  if (bw.head == INT64_MIN) {
    set_head(bw, c);
    return;
  }
  if (c <= bw.head) return;
  // c - head may not fit in 64 bits when the head sits far in the past.
  const __int128 gap = static_cast<__int128>(c) - bw.head;
  const int64_t steps = gap > kWindowBuckets ? kWindowBuckets : static_cast<int64_t>(gap);
  const size_t nth = std::min(bw.thresholds.size(), kBucketThresholds);
  uint32_t slot = bw.head_slot;
  for (int64_t v = 1; v <= steps; ++v) {
    slot = slot + 1 == kWindowBuckets ? 0 : slot + 1;
    Bucket& s = bw.buckets[slot];
    if (s.trades != 0) {
      bw.buy_volume = sat_sub(bw.buy_volume, s.buy_volume);
      bw.sell_volume = sat_sub(bw.sell_volume, s.sell_volume);
      bw.trades = dec_floor0(bw.trades, s.trades);
      for (size_t i = 0; i < nth; ++i) {
        bw.thresholds[i].count = dec_floor0(bw.thresholds[i].count, s.count[i]);
        bw.thresholds[i].volume = sat_sub(bw.thresholds[i].volume, s.volume[i]);
      }
      s = Bucket{};
    }
  }
  set_head(bw, c);
}

}  // namespace

void TradeRing::announce() {
  core::pool_reserve_next<RingTrade>(r_, std::bit_ceil(std::max<uint64_t>(2 * v_.capacity, 4)));
}

// Doubles the slots (taking the announced buffer when there is one). The
// slots are copied as they lie, so trade k sits at k & old mask; under the new
// mask it may belong in a slot above the old ones, where it is moved.
void TradeRing::grow() {
  const uint64_t cap = v_.capacity;
  v_.length = cap;
  core::pool_vec_grow(r_, v_, cap + 1);
  v_.length = v_.capacity;
  if (cap == 0) return;
  for (uint64_t k = front_; k != back_; ++k) {
    const uint64_t from = k & (cap - 1), to = k & mask();  // to >= cap when they differ
    if (to != from) v_.data[to] = v_.data[from];
  }
}

WindowHandle rolling_windows_register(RollingWindows& w, uint32_t window_ms, bool with_threshold, int64_t c) {
  const uint32_t d = std::max<uint32_t>(window_ms, 1);
  const int64_t span = static_cast<int64_t>(d) * 1000000;
  WindowHandle h;
  if (d <= kExactWindowMaxMs) {
    size_t wi = 0;
    for (; wi < w.trade_windows.size(); ++wi)
      if (w.trade_windows[wi].window_ms == d) break;
    if (wi == w.trade_windows.size()) {
      TradeWindow tw;
      tw.span_ns = span;
      tw.window_ms = d;
      const int64_t edge = sat_sub(w.clock, span);
      // The first ring trade newer than the edge, by halving as a partition
      // point search does (the ring is sorted by time unless trades came late).
      uint64_t off = 0;
      for (uint64_t len = w.ring.size(); len > 0;) {
        const uint64_t half = len >> 1;
        if (w.ring[off + half].time <= edge) {
          off += half + 1;
          len -= half + 1;
        } else {
          len = half;
        }
      }
      tw.first = w.ring_base + off;
      for (uint64_t i = off; i < w.ring.size(); ++i) {
        const RingTrade& rt = w.ring[i];
        if (rt.buyer)
          tw.buy_volume = sat_add(tw.buy_volume, rt.size);
        else
          tw.sell_volume = sat_add(tw.sell_volume, rt.size);
        tw.trades += 1;
      }
      if (tw.first < w.ring_base + w.ring.size()) tw.due = due_at(w.ring[tw.first - w.ring_base].time, span);
      w.next_due = std::min(w.next_due, tw.due);
      w.trade_windows.push_back(std::move(tw));
    }
    h.window = wi;
    if (with_threshold) {
      TradeWindow& tw = w.trade_windows[wi];
      size_t ti = 0;
      for (; ti < tw.thresholds.size(); ++ti)
        if (tw.thresholds[ti].min == c) break;
      if (ti == tw.thresholds.size()) {
        SizeThreshold t{c, 0, 0};
        for (size_t k = tw.first - w.ring_base; k < w.ring.size(); ++k)
          if (matches(t, w.ring[k].size)) {
            t.count += 1;
            t.volume = sat_add(t.volume, w.ring[k].size);
          }
        tw.thresholds.push_back(t);
      }
      h.has_threshold = true;
      h.threshold = ti;
    }
    return h;
  }
  h.is_bucketed = true;
  size_t wi = 0;
  for (; wi < w.bucket_windows.size(); ++wi) {
    const BucketWindow& bw = w.bucket_windows[wi];
    if (bw.window_ms != d) continue;
    if (!with_threshold) break;
    bool has =
        std::any_of(bw.thresholds.begin(), bw.thresholds.end(), [&](const SizeThreshold& t) { return t.min == c; });
    if (has || bw.thresholds.size() < kBucketThresholds) break;
  }
  if (wi == w.bucket_windows.size()) {
    BucketWindow bw;
    bw.buckets.assign(kWindowBuckets, Bucket{});
    bw.bucket_ns = (span + kWindowBuckets - 1) / kWindowBuckets;
    bw.window_ms = d;
    w.next_due = std::min(w.next_due, bw.next_start);  // the first clock move sets its head
    w.bucket_windows.push_back(std::move(bw));
  }
  h.window = wi;
  if (with_threshold) {
    BucketWindow& bw = w.bucket_windows[wi];
    size_t ti = 0;
    for (; ti < bw.thresholds.size(); ++ti)
      if (bw.thresholds[ti].min == c) break;
    if (ti == bw.thresholds.size()) bw.thresholds.push_back({c, 0, 0});
    h.has_threshold = true;
    h.threshold = ti;
  }
  return h;
}

void rolling_windows_add_trade(RollingWindows& w, int64_t t, int64_t p, int64_t q, uint8_t side) {
  const bool buyer = side == 1;
  // Buy and sell sums both take the size masked by the side (adding 0 leaves
  // a saturating sum as it is), so the random side costs no branch.
  const int64_t mb = -static_cast<int64_t>(buyer);
  if (!w.trade_windows.empty()) {
    const uint64_t k = w.ring_base + w.ring.size();
    w.ring.push_back({t, p, q, static_cast<uint8_t>(buyer ? 1 : 0)});
    for (TradeWindow& tw : w.trade_windows) {
      // The trade is the window's oldest when it held none.
      if (tw.first == k) {
        tw.due = due_at(t, tw.span_ns);
        w.next_due = std::min(w.next_due, tw.due);
      }
      tw.buy_volume = sat_add(tw.buy_volume, q & mb);
      tw.sell_volume = sat_add(tw.sell_volume, q & ~mb);
      tw.trades += 1;
      for (SizeThreshold& th : tw.thresholds) {
        const int64_t m = matched_size(th, q);
        th.count += m != 0;
        th.volume = sat_add(th.volume, m);
      }
      if (tw.by_price) add_price_sums(*tw.by_price, p, q, buyer);
      if (tw.largest) add_largest(*tw.largest, p, k, q);
    }
  }
  for (BucketWindow& bw : w.bucket_windows) {
    bw.buy_volume = sat_add(bw.buy_volume, q & mb);
    bw.sell_volume = sat_add(bw.sell_volume, q & ~mb);
    bw.trades += 1;
    // A trade later than the newest bucket goes into the newest bucket; the
    // usual trade lies in it, which needs no division.
    uint32_t slot;
    if (bw.head == INT64_MIN) {
      set_head(bw, floor_div(t, bw.bucket_ns));
      slot = bw.head_slot;
    } else if (t >= bw.head_start) {
      slot = bw.head_slot;
    } else {
      slot = bucket_slot(std::min(floor_div(t, bw.bucket_ns), bw.head));
    }
    Bucket& s = bw.buckets[slot];
    s.trades += 1;
    s.buy_volume = sat_add(s.buy_volume, q & mb);
    s.sell_volume = sat_add(s.sell_volume, q & ~mb);
    const size_t n = bw.thresholds.size();
    for (size_t i = 0; i < n; ++i) {
      SizeThreshold& th = bw.thresholds[i];
      const int64_t m = matched_size(th, q);
      th.count += m != 0;
      th.volume = sat_add(th.volume, m);
      if (i < kBucketThresholds) {
        s.count[i] += m != 0;
        s.volume[i] = sat_add(s.volume[i], m);
      }
    }
  }
}

// One pass over the windows lets the aged trades and buckets go, drops the
// ring trades no exact window holds any more and finds the next due time.
void rolling_windows_expire_due(RollingWindows& w, int64_t now) {
  int64_t due = INT64_MAX;
  if (!w.trade_windows.empty()) {
    const uint64_t base = w.ring_base;
    const uint64_t end = base + w.ring.size();
    const RingTrade* ring = w.ring.slots();  // ring[k & mask] is trade k
    const uint64_t mask = w.ring.mask();
    uint64_t smallest = UINT64_MAX;
    for (TradeWindow& tw : w.trade_windows) {
      if (now >= tw.due) {
        if (tw.has_tables)
          expire_with_tables(tw, ring, mask, end, now);
        else
          expire_trade_window<false>(tw, ring, mask, end, now);
      }
      due = std::min(due, tw.due);
      smallest = std::min(smallest, tw.first);
    }
    if (smallest > base) {
      w.ring.drop_front(smallest - base);
      w.ring_base = smallest;
    }
  }
  for (BucketWindow& bw : w.bucket_windows) {
    if (now >= bw.next_start) expire_bucket_window(bw, now);  // else still in the head bucket
    due = std::min(due, bw.next_start);
  }
  w.next_due = due;
}

void rolling_windows_price_tables(RollingWindows& w, uint64_t window, bool largest) {
  TradeWindow& tw = w.trade_windows[window];
  if (largest) {
    if (tw.largest) return;
    tw.largest.emplace();
    tw.has_tables = true;
    for (uint64_t k = tw.first; k - w.ring_base < w.ring.size(); ++k) {
      const RingTrade& rt = w.ring[k - w.ring_base];
      add_largest(*tw.largest, rt.price, k, rt.size);
    }
  } else {
    if (tw.by_price) return;
    tw.by_price.emplace();
    tw.has_tables = true;
    for (uint64_t k = tw.first; k - w.ring_base < w.ring.size(); ++k) {
      const RingTrade& rt = w.ring[k - w.ring_base];
      add_price_sums(*tw.by_price, rt.price, rt.size, rt.buyer != 0);
    }
  }
}

void rolling_windows_clear(RollingWindows& w) {
  w.ring.clear();
  w.ring_base = 0;
  for (TradeWindow& tw : w.trade_windows) {
    tw.first = 0;
    tw.due = INT64_MAX;
    tw.buy_volume = tw.sell_volume = 0;
    tw.trades = 0;
    for (SizeThreshold& t : tw.thresholds) t.count = 0, t.volume = 0;
    // The tables stay prepared; their pages and nodes are kept for reuse.
    if (tw.by_price) core::paged_clear(*tw.by_price);
    if (tw.largest) {
      core::paged_clear(tw.largest->queues);
      tw.largest->nodes.clear();
      tw.largest->free = 0;
    }
  }
  for (BucketWindow& bw : w.bucket_windows) {
    bw.buy_volume = bw.sell_volume = 0;
    bw.trades = 0;
    for (SizeThreshold& t : bw.thresholds) t.count = 0, t.volume = 0;
    std::fill(bw.buckets.begin(), bw.buckets.end(), Bucket{});
    bw.head = INT64_MIN;
    bw.head_slot = 0;
    bw.head_start = INT64_MAX;
    bw.next_start = INT64_MIN;
  }
  set_next_due(w);
  w.clock = INT64_MIN;
}

int64_t window_buy_volume(const RollingWindows& w, const WindowHandle& h) {
  return h.is_bucketed ? w.bucket_windows[h.window].buy_volume : w.trade_windows[h.window].buy_volume;
}
int64_t window_sell_volume(const RollingWindows& w, const WindowHandle& h) {
  return h.is_bucketed ? w.bucket_windows[h.window].sell_volume : w.trade_windows[h.window].sell_volume;
}
uint64_t window_trades(const RollingWindows& w, const WindowHandle& h) {
  return h.is_bucketed ? w.bucket_windows[h.window].trades : w.trade_windows[h.window].trades;
}
uint32_t window_length_ms(const RollingWindows& w, const WindowHandle& h) {
  return h.is_bucketed ? w.bucket_windows[h.window].window_ms : w.trade_windows[h.window].window_ms;
}
SizeThreshold window_threshold(const RollingWindows& w, const WindowHandle& h) {
  if (!h.has_threshold) return {};
  return h.is_bucketed ? w.bucket_windows[h.window].thresholds[h.threshold]
                       : w.trade_windows[h.window].thresholds[h.threshold];
}
std::optional<PriceSums> window_price_sums(const RollingWindows& w, uint64_t window, int64_t price) {
  const TradeWindow& tw = w.trade_windows[window];
  if (!tw.by_price) return std::nullopt;
  const PriceSums* e = paged_find(*tw.by_price, price);
  return e == nullptr ? PriceSums{} : *e;
}
std::optional<int64_t> window_largest_at(const RollingWindows& w, uint64_t window, int64_t price) {
  const TradeWindow& tw = w.trade_windows[window];
  if (!tw.largest) return std::nullopt;
  const LargestQueue* q = paged_find(tw.largest->queues, price);
  if (q == nullptr || q->front == 0) return int64_t{0};
  return tw.largest->nodes[q->front - 1].entry.size;
}

}  // namespace qx::features
