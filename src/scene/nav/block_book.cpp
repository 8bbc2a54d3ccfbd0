/*
 * Estimates the queue of blocks at each price from size changes and traded counters.
 * block_book_update finds the stored level for each new row and runs block_side_update on both
 * sides, or starts the level from a snapshot. A drop in size is put down first to recent trades,
 * which take from the front, and then to cancels; growth joins the back. Trades and size changes
 * can come in either order, so each side carries unmatched trades and recent cancels over to later
 * calls. Separately, block_side_true_orders replaces the estimate with a real order list when the
 * totals agree.
 */
#include "scene/nav/block_book.hpp"

#include <algorithm>
#include <cmath>
#include <limits>

namespace qx::scene {
namespace {

int64_t sum_blocks(const BlockSide& s) {
  __int128 sum = 0;
  for (uint8_t i = 0; i < s.count; ++i) sum += s.blocks[i].size;
  return static_cast<int64_t>(
      std::clamp<__int128>(sum, std::numeric_limits<int64_t>::min(), std::numeric_limits<int64_t>::max()));
}

int64_t round_sat(double v) {
  if (std::isnan(v)) return 0;
  v = std::round(v);
  // The limit as a double is 2^63, one more than int64_t can hold, so equality must saturate too;
  // casting it would be undefined.
  if (v >= 9.2233720368547758e18) return std::numeric_limits<int64_t>::max();
  if (v <= -9.2233720368547758e18) return std::numeric_limits<int64_t>::min();
  return static_cast<int64_t>(v);
}

int64_t sat_sub(int64_t a, int64_t b) {
  int64_t r = 0;
  if (__builtin_sub_overflow(a, b, &r))
    return b < 0 ? std::numeric_limits<int64_t>::max() : std::numeric_limits<int64_t>::min();
  return r;
}

int64_t sat_add(int64_t a, int64_t b) {
  int64_t r = 0;
  if (__builtin_add_overflow(a, b, &r))
    return b > 0 ? std::numeric_limits<int64_t>::max() : std::numeric_limits<int64_t>::min();
  return r;
}

void remove_front(BlockSide& s) {
  std::shift_left(s.blocks.begin(), s.blocks.begin() + s.count, 1);
  --s.count;
}

// Joins the back of the queue; with a full queue the size goes to the last block.
void join_back(BlockSide& s, int64_t size, int64_t now) {
  if (s.count == kMaxBlocks) {
    s.blocks[kMaxBlocks - 1].size = sat_add(s.blocks[kMaxBlocks - 1].size, size);
    return;
  }
  s.blocks[s.count++] = Block{size, now, 0};
}

// Trades take size from the front of the queue.
void chip_front(BlockSide& s, int64_t m) {
  // A block of exactly `m` is removed whole. With 10, 5, 8 and m = 12, the 10 goes and the 5
  // becomes 3.
  while (s.count > 0 && m >= 1) {
    if (s.blocks[0].size > m) {
      s.blocks[0].size -= m;
      return;
    }
    m -= s.blocks[0].size;
    remove_front(s);
  }
}

void cancel(BlockSide& s, int64_t u, CancelRule rule) {
  const int64_t total = sum_blocks(s);
  if (u >= total) {
    s.count = 0;
    return;
  }
  if (rule == CancelRule::Back) {
    // Takes from the back first: cancelling 10 from 10, 5, 8 removes the 8 and leaves 10, 3.
    while (s.count > 0 && u > 0) {
      Block& b = s.blocks[s.count - 1];
      if (b.size > u) {
        b.size -= u;
        return;
      }
      u -= b.size;
      --s.count;
    }
    return;
  }
  // Every block keeps the same share of what is left; the last one takes the rounding.
  const __int128 left = static_cast<__int128>(total) - u;
  __int128 kept = 0;
  for (uint8_t i = 0; i < s.count; ++i) {
    // Cancelling 3 from 3, 3, 4 leaves 7 of 10: the shares round down to 2, 2, 2 and the last
    // block gets the missing 1.
    const auto v = static_cast<int64_t>(static_cast<__int128>(s.blocks[i].size) * left / total);
    s.blocks[i].size = v;
    kept += v;
  }
  if (s.count > 0) s.blocks[s.count - 1].size += static_cast<int64_t>(left - kept);
  uint8_t out = 0;
  for (uint8_t i = 0; i < s.count; ++i)
    if (s.blocks[i].size > 0) s.blocks[out++] = s.blocks[i];
  s.count = out;
}

void new_side(BlockSide& s, int64_t size, int64_t traded, int64_t now, int64_t block_size, bool split) {
  s = BlockSide{};
  // Starts from the current counter, so that the next update sees only new trades and not the
  // whole total.
  s.last_size = size;
  s.last_traded = traded;
  block_side_snapshot(s, size, now, block_size, split);
}

}  // namespace

double block_faded(double v, int64_t t0, int64_t now, int64_t duration) {
  if (!(v > 0)) return 0;
  const double dt = static_cast<double>(now) - static_cast<double>(t0);
  // A clock that has not advanced returns the full value; from there it falls in a straight line,
  // so 40 is 30 after a quarter of the duration.
  if (dt <= 0) return v;
  if (dt < static_cast<double>(duration)) return v * (1.0 - dt / static_cast<double>(duration));
  return 0;
}

void block_side_snapshot(BlockSide& side, int64_t size, int64_t now, int64_t block_size, bool split) {
  side.count = 0;
  if (size <= 0) return;
  const int64_t q = block_size >= 1 ? size / block_size : 0;
  if (!split || block_size < 1 || q <= 1) {
    side.blocks[side.count++] = Block{size, now, 1};
    return;
  }
  // At most five full blocks are cut off and the last takes the rest: with block size 10, 35 gives
  // 10, 10, 15, and 100 gives five 10s and a 50.
  const int64_t k = std::min<int64_t>(q - 1, 5);
  for (int64_t i = 0; i < k; ++i) side.blocks[side.count++] = Block{block_size, now, 1};
  side.blocks[side.count++] = Block{size - k * block_size, now, 1};
}

// The trade step comes first because the size step spends the `pending_traded` it leaves. Size 20
// to 8 with 5 traded: 5 leave the front, the other 7 are cancelled.
void block_side_update(BlockSide& s, int64_t n, int64_t traded, int64_t now, int64_t block_size, CancelRule cancel_rule,
                       bool split) {
  const int64_t d = sat_sub(traded, s.last_traded);  // a restarted counter gives a negative step
  s.last_traded = traded;
  if (d > 0) {
    const double c = now - s.cancelled_at <= kPendingNs ? s.cancelled : 0.0;
    const double m = std::min(c, static_cast<double>(d));
    if (m > 0) {
      // A trade explains size that looked cancelled a moment ago: it left from the front.
      s.cancelled = std::max(0.0, c - m);
      s.flash = block_faded(s.flash, s.flash_at, now, kFlashFadeNs) + m;
      s.flash_at = now;
      const int64_t u = round_sat(m);
      // The size is already gone from the queue, so it is put back before the front gives it up
      // and the total stays the same. Blocks 10, 5 with 5 cancelled from the back become 10, then
      // 10, 5 and at last 5, 5.
      join_back(s, u, now);
      chip_front(s, u);
    }
    if (now - s.pending_at > kPendingNs) s.pending_traded = 0;
    s.pending_traded = sat_add(s.pending_traded, round_sat(static_cast<double>(d) - m));
    s.pending_at = now;
  } else if (d < 0) {
    s.pending_traded = 0;
  }

  if (n < s.last_size) {
    const int64_t D = sat_sub(s.last_size, n);
    const int64_t p = now - s.pending_at <= kPendingNs ? s.pending_traded : 0;
    const int64_t m = std::max<int64_t>(0, std::min(p, D));
    s.pending_traded = p - m;
    if (m > 0) {
      s.flash = block_faded(s.flash, s.flash_at, now, kFlashFadeNs) + static_cast<double>(m);
      s.flash_at = now;
      chip_front(s, m);
    }
    const int64_t u = D - m;
    if (u > 0) {
      s.cancelled = static_cast<double>(u) + block_faded(s.cancelled, s.cancelled_at, now, kCancelFadeNs);
      s.cancelled_at = now;
      cancel(s, u, cancel_rule);
    }
    s.grown = std::min(
        {block_faded(s.grown, s.grown_at, now, kGrowFadeNs), static_cast<double>(s.last_size), static_cast<double>(n)});
    s.grown_at = now;
  } else if (n > s.last_size) {
    const int64_t D = sat_sub(n, s.last_size);
    s.grown = static_cast<double>(D) +
              std::min(block_faded(s.grown, s.grown_at, now, kGrowFadeNs), static_cast<double>(s.last_size));
    s.grown_at = now;
    join_back(s, D, now);
  }
  s.last_size = n;
  // The blocks must add up to the size; if they do not, the queue is rebuilt and its ages start
  // again at `now`.
  if (sum_blocks(s) != n) block_side_snapshot(s, n, now, block_size, split);
}

int64_t block_auto_size(int64_t g, std::span<const BookRow> rows, uint32_t grouping, std::optional<int64_t> best_bid,
                        std::optional<int64_t> best_ask) {
  g = std::max<int64_t>(g, 1);
  const __int128 r = 5 * static_cast<__int128>(std::max<uint32_t>(grouping, 1));
  __int128 sum = 0, count = 0;
  for (const BookRow& row : rows) {
    if (best_bid && row.bid_size >= 1 && row.price <= *best_bid && *best_bid - static_cast<__int128>(row.price) <= r)
      sum += row.bid_size, ++count;
    if (best_ask && row.ask_size >= 1 && row.price >= *best_ask && row.price - static_cast<__int128>(*best_ask) <= r)
      sum += row.ask_size, ++count;
  }
  if (count == 0) return g;
  const double mean = static_cast<double>(sum) / static_cast<double>(count);
  const double blocks = mean / static_cast<double>(g);
  // Keeps the current size while it splits the mean into a fair number of blocks, so the size does
  // not jump with small changes of the book.
  if (blocks >= 2.5 && blocks <= 16.0) return g;
  const double v = mean / 5.0;
  if (!(v > 1.0) || !std::isfinite(v)) return 1;
  const double w = std::pow(10.0, std::floor(std::log10(v)));
  const double ratio = v / w;
  // Rounds a fifth of the mean to 1, 2, 2.5, 5 or 10 times a power of ten: a mean of 1200 gives
  // 240, then 2.4 picks 2.5 and the size is 250.
  const double f = ratio < 1.5 ? 1 : ratio < 2.25 ? 2 : ratio < 3.75 ? 2.5 : ratio < 7.5 ? 5 : 10;
  const int64_t size = round_sat(w * f);
  return size < 2 ? 1 : size;
}

void block_book_update(BlockBook& book, int64_t now, std::span<const BookRow> rows, uint32_t grouping,
                       std::optional<int64_t> best_bid, std::optional<int64_t> best_ask, int64_t block_size,
                       CancelRule cancel_rule, bool split) {
  book.block_size = block_size >= 1 ? block_size : block_auto_size(book.block_size, rows, grouping, best_bid, best_ask);
  book.cancel_rule = cancel_rule;
  book.split = split;
  if (grouping != book.grouping) {
    // Prices grouped another way do not match the old rows, so their history is dropped.
    book.levels.clear();
    book.grouping = grouping;
  }
  // `rows` must be sorted by price, either way, as the next call runs a binary search over them in
  // this direction.
  const bool ascending = !rows.empty() && rows.front().price < rows.back().price;
  const std::vector<BlockLevel>& old = book.levels;
  // A still book keeps its rows where they were: try the same position first.
  const bool same_layout = old.size() == rows.size() && book.ascending == ascending && !rows.empty() &&
                           old.front().price == rows.front().price;
  const auto find = [&](size_t i, int64_t price) -> const BlockLevel* {
    if (same_layout && old[i].price == price) return &old[i];
    auto it = book.ascending ? std::lower_bound(old.begin(), old.end(), price,
                                                [](const BlockLevel& l, int64_t p) { return l.price < p; })
                             : std::lower_bound(old.begin(), old.end(), price,
                                                [](const BlockLevel& l, int64_t p) { return l.price > p; });
    return it != old.end() && it->price == price ? &*it : nullptr;
  };

  book.spare.clear();
  for (size_t i = 0; i < rows.size(); ++i) {
    const BookRow& row = rows[i];
    BlockLevel& lvl = book.spare.emplace_back();
    if (const BlockLevel* prev = find(i, row.price)) {
      lvl = *prev;
      block_side_update(lvl.bid, row.bid_size, row.sold, now, book.block_size, cancel_rule, split);
      block_side_update(lvl.ask, row.ask_size, row.bought, now, book.block_size, cancel_rule, split);
    } else {
      lvl.price = row.price;
      new_side(lvl.bid, row.bid_size, row.sold, now, book.block_size, split);
      new_side(lvl.ask, row.ask_size, row.bought, now, book.block_size, split);
    }
  }
  // The old levels stay readable until here, and their buffer is reused next time. Levels with no
  // row in this update are gone.
  std::swap(book.levels, book.spare);
  book.ascending = ascending;
}

// Returns `tracked` itself or `out`, which is written only when the orders sum exactly to the
// tracked size, so both must outlive the result.
const BlockSide& block_side_true_orders(const BlockSide& tracked, std::span<const uint64_t> orders, BlockSide& out) {
  if (orders.empty() || tracked.last_size < 0) return tracked;
  uint64_t sum = 0;
  for (const uint64_t o : orders) {
    if (o > static_cast<uint64_t>(std::numeric_limits<int64_t>::max()) - sum) return tracked;
    sum += o;
  }
  if (sum != static_cast<uint64_t>(tracked.last_size)) return tracked;
  out = tracked;
  out.count = 0;
  out.overflow = 0;
  for (const uint64_t o : orders) {
    if (o < 1) continue;
    if (out.count >= kMaxBlocks) {
      // Cannot overflow: every order is part of a sum that fits.
      out.overflow += static_cast<int64_t>(o);
      continue;
    }
    Block& b = out.blocks[out.count];
    // A real order keeps the age of the inferred block at its place in the queue, if any.
    b.created = out.count < tracked.count ? tracked.blocks[out.count].created : 0;
    b.size = static_cast<int64_t>(o);
    b.origin = kTrueOrder;
    ++out.count;
  }
  return out;
}

}  // namespace qx::scene
