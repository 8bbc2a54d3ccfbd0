#include "features/window.hpp"

#include <algorithm>
#include <cstring>

#include "bars/sat.hpp"

namespace qx::features {

using bars::sat_add;
using bars::sat_sub;

namespace {

uint64_t dec_floor0(uint64_t v, uint64_t by) {
  return v > by ? v - by : 0;
}

int64_t floor_div(int64_t a, int64_t b) {
  return bars::floor_div(a, b);
}

bool matches(const SizeThreshold& t, int64_t q) {
  return t.min > 0 && q >= t.min;
}

void add_largest(std::deque<LargestEntry>& q, uint64_t index, int64_t size) {
  while (!q.empty() && q.back().size <= size) q.pop_back();
  q.push_back({index, size});
}

}  // namespace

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
      auto it = std::partition_point(w.ring.begin(), w.ring.end(), [&](const RingTrade& t) { return t.time <= edge; });
      const uint64_t off = static_cast<uint64_t>(it - w.ring.begin());
      tw.first = w.ring_base + off;
      for (; it != w.ring.end(); ++it) {
        if (it->buyer)
          tw.buy_volume = sat_add(tw.buy_volume, it->size);
        else
          tw.sell_volume = sat_add(tw.sell_volume, it->size);
        tw.trades += 1;
      }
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
  if (!w.trade_windows.empty()) {
    const uint64_t k = w.ring_base + w.ring.size();
    w.ring.push_back({t, p, q, static_cast<uint8_t>(buyer ? 1 : 0)});
    for (TradeWindow& tw : w.trade_windows) {
      if (buyer)
        tw.buy_volume = sat_add(tw.buy_volume, q);
      else
        tw.sell_volume = sat_add(tw.sell_volume, q);
      tw.trades += 1;
      for (SizeThreshold& th : tw.thresholds)
        if (matches(th, q)) {
          th.count += 1;
          th.volume = sat_add(th.volume, q);
        }
      if (tw.by_price) {
        PriceSums& e = (*tw.by_price)[p];
        if (buyer)
          e.buy_volume = sat_add(e.buy_volume, q);
        else
          e.sell_volume = sat_add(e.sell_volume, q);
        e.trades += 1;
      }
      if (tw.largest) {
        auto [it, inserted] = tw.largest->try_emplace(p);
        if (!inserted && it->second.empty() && tw.idle > 0) tw.idle -= 1;
        add_largest(it->second, k, q);
        if (tw.idle > tw.largest->size() / 2 + 64) {
          std::erase_if(*tw.largest, [](const auto& kv) { return kv.second.empty(); });
          tw.idle = 0;
        }
      }
    }
  }
  for (BucketWindow& bw : w.bucket_windows) {
    if (buyer)
      bw.buy_volume = sat_add(bw.buy_volume, q);
    else
      bw.sell_volume = sat_add(bw.sell_volume, q);
    bw.trades += 1;
    for (SizeThreshold& th : bw.thresholds)
      if (matches(th, q)) {
        th.count += 1;
        th.volume = sat_add(th.volume, q);
      }
    int64_t b = floor_div(t, bw.bucket_ns);
    if (bw.head == INT64_MIN)
      bw.head = b;
    else
      b = std::min(b, bw.head);
    Bucket& s = bw.buckets[static_cast<size_t>(((b % kWindowBuckets) + kWindowBuckets) % kWindowBuckets)];
    s.trades += 1;
    if (buyer)
      s.buy_volume = sat_add(s.buy_volume, q);
    else
      s.sell_volume = sat_add(s.sell_volume, q);
    for (size_t i = 0; i < bw.thresholds.size() && i < kBucketThresholds; ++i)
      if (matches(bw.thresholds[i], q)) {
        s.count[i] += 1;
        s.volume[i] = sat_add(s.volume[i], q);
      }
  }
}

void rolling_windows_expire(RollingWindows& w, int64_t now) {
  if (now <= w.clock) return;
  w.clock = now;
  if (!w.trade_windows.empty()) {
    uint64_t smallest = UINT64_MAX;
    for (TradeWindow& tw : w.trade_windows) {
      const int64_t edge = sat_sub(now, tw.span_ns);
      while (tw.first - w.ring_base < w.ring.size()) {
        const RingTrade& rt = w.ring[tw.first - w.ring_base];
        if (rt.time > edge) break;
        if (rt.buyer)
          tw.buy_volume = sat_sub(tw.buy_volume, rt.size);
        else
          tw.sell_volume = sat_sub(tw.sell_volume, rt.size);
        tw.trades = dec_floor0(tw.trades, 1);
        for (SizeThreshold& th : tw.thresholds)
          if (matches(th, rt.size)) {
            th.count = dec_floor0(th.count, 1);
            th.volume = sat_sub(th.volume, rt.size);
          }
        if (tw.by_price) {
          auto it = tw.by_price->find(rt.price);
          if (it != tw.by_price->end()) {
            PriceSums& e = it->second;
            const uint64_t before = e.trades;
            if (rt.buyer)
              e.buy_volume = sat_sub(e.buy_volume, rt.size);
            else
              e.sell_volume = sat_sub(e.sell_volume, rt.size);
            e.trades = dec_floor0(e.trades, 1);
            if (e.buy_volume == 0 && e.sell_volume == 0 && before <= 1) tw.by_price->erase(it);
          }
        }
        if (tw.largest) {
          auto it = tw.largest->find(rt.price);
          if (it != tw.largest->end() && !it->second.empty() && it->second.front().index == tw.first) {
            it->second.pop_front();
            if (it->second.empty()) tw.idle += 1;
          }
        }
        tw.first += 1;
      }
      smallest = std::min(smallest, tw.first);
    }
    while (!w.ring.empty() && w.ring_base < smallest) {
      w.ring.pop_front();
      w.ring_base += 1;
    }
  }
  for (BucketWindow& bw : w.bucket_windows) {
    const int64_t c = floor_div(now, bw.bucket_ns);
    if (bw.head == INT64_MIN) {
      bw.head = c;
      continue;
    }
    if (c <= bw.head) continue;
    // c - head may not fit in 64 bits when the head sits far in the past.
    const __int128 gap = static_cast<__int128>(c) - bw.head;
    const int64_t steps = gap > kWindowBuckets ? kWindowBuckets : static_cast<int64_t>(gap);
    for (int64_t v = 1; v <= steps; ++v) {
      const __int128 slot128 = (static_cast<__int128>(bw.head) + v) % kWindowBuckets;
      const size_t slot = static_cast<size_t>((slot128 + kWindowBuckets) % kWindowBuckets);
      Bucket& s = bw.buckets[slot];
      bw.buy_volume = sat_sub(bw.buy_volume, s.buy_volume);
      bw.sell_volume = sat_sub(bw.sell_volume, s.sell_volume);
      bw.trades = dec_floor0(bw.trades, s.trades);
      for (size_t i = 0; i < bw.thresholds.size() && i < kBucketThresholds; ++i) {
        bw.thresholds[i].count = dec_floor0(bw.thresholds[i].count, s.count[i]);
        bw.thresholds[i].volume = sat_sub(bw.thresholds[i].volume, s.volume[i]);
      }
      s = Bucket{};
    }
    bw.head = c;
  }
}

void rolling_windows_price_tables(RollingWindows& w, uint64_t window, bool largest) {
  TradeWindow& tw = w.trade_windows[window];
  if (largest) {
    if (tw.largest) return;
    tw.largest.emplace();
    for (uint64_t k = tw.first; k - w.ring_base < w.ring.size(); ++k) {
      const RingTrade& rt = w.ring[k - w.ring_base];
      add_largest((*tw.largest)[rt.price], k, rt.size);
    }
    tw.idle = 0;
  } else {
    if (tw.by_price) return;
    tw.by_price.emplace();
    for (uint64_t k = tw.first; k - w.ring_base < w.ring.size(); ++k) {
      const RingTrade& rt = w.ring[k - w.ring_base];
      PriceSums& e = (*tw.by_price)[rt.price];
      if (rt.buyer)
        e.buy_volume = sat_add(e.buy_volume, rt.size);
      else
        e.sell_volume = sat_add(e.sell_volume, rt.size);
      e.trades += 1;
    }
  }
}

void rolling_windows_clear(RollingWindows& w) {
  w.ring.clear();
  w.ring_base = 0;
  for (TradeWindow& tw : w.trade_windows) {
    tw.first = 0;
    tw.buy_volume = tw.sell_volume = 0;
    tw.trades = 0;
    for (SizeThreshold& t : tw.thresholds) t.count = 0, t.volume = 0;
    if (tw.by_price) tw.by_price->clear();
    if (tw.largest) tw.largest->clear();
    tw.idle = 0;
  }
  for (BucketWindow& bw : w.bucket_windows) {
    bw.buy_volume = bw.sell_volume = 0;
    bw.trades = 0;
    for (SizeThreshold& t : bw.thresholds) t.count = 0, t.volume = 0;
    std::fill(bw.buckets.begin(), bw.buckets.end(), Bucket{});
    bw.head = INT64_MIN;
  }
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
  auto it = tw.by_price->find(price);
  return it == tw.by_price->end() ? PriceSums{} : it->second;
}
std::optional<int64_t> window_largest_at(const RollingWindows& w, uint64_t window, int64_t price) {
  const TradeWindow& tw = w.trade_windows[window];
  if (!tw.largest) return std::nullopt;
  auto it = tw.largest->find(price);
  if (it == tw.largest->end() || it->second.empty()) return int64_t{0};
  return it->second.front().size;
}

}  // namespace qx::features
