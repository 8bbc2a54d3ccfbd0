// Price-level book: worked cases, and random streams compared after every
// event with a plain std::map book rebuilt from the same events.
#include <gtest/gtest.h>

#include <map>
#include <random>

#include "book/book.hpp"
#include "book/level_book.hpp"

#ifdef QX_HAVE_XXHASH
#include <xxhash.h>
#endif

namespace qx::book {
namespace {

using core::MarketEvent;
using core::MarketEventKind;

// The order count travels in aux and the quantity is the level's new size, not a difference, so a
// quantity of 0 removes the level.
MarketEvent level(uint8_t side, int64_t price, int64_t qty, int64_t orders = 1, uint8_t flags = 0) {
  MarketEvent e;
  e.price = price;
  e.qty = qty;
  e.aux = orders;
  e.meta = core::market_event_meta(1, MarketEventKind::BookLevel, side, flags, 0);
  return e;
}

// For ClearBook the side argument is a code: 0 clears bids, 1 asks and 2 both. SnapshotClears does
// not apply here: snapshot markers and trades leave it at 0.
MarketEvent simple(MarketEventKind k, uint8_t side = 0) {
  MarketEvent e;
  e.meta = core::market_event_meta(1, k, side, 0, 0);
  return e;
}

BookConfig cfg(int64_t md, bool uncross = false) {
  BookConfig c;
  c.max_distance = md;
  c.uncross = uncross;
  return c;
}

TEST(LevelBook, FirstRemovalChangesNothingFirstInsertAnchors) {
  LevelBook b = level_book_new(BookConfig{});
  // A removal in a book without levels is still reported as a Level change, but it must not set
  // the anchor. That is left to the first real insert.
  BookChange c = l2_book_apply_event(b, level(0, 1'000'000, 0), 1);
  EXPECT_EQ(c.kind, ChangeKind::Level);
  EXPECT_EQ(c.change.old_size, 0);
  EXPECT_FALSE(b.anchor);
  c = l2_book_apply_event(b, level(0, 1'000'000, 5), 2);
  EXPECT_EQ(*b.anchor, 1'000'000);
  EXPECT_TRUE(c.change.best_changed);
  // The window spans p +- min(262,144, p / 100), but a page is made only by a
  // write into it: a read or a removal elsewhere in the window sees an empty
  // level and makes nothing.
  EXPECT_NE(core::paged_page(b.bid.near, 1'000'000 >> 8), nullptr);
  EXPECT_EQ(core::paged_page(b.bid.near, (1'000'000 - 10'000) >> 8), nullptr);
  EXPECT_EQ(core::paged_page(b.ask.near, (1'000'000 + 10'000) >> 8), nullptr);
  // For 1,000,000 the reach is min(262,144, 10,000) = 10,000. That is 39 whole pages on each side
  // plus the middle one, 79 in all.
  EXPECT_EQ(b.bid.near.window.length, 2 * (10'000 / 256) + 1);
  EXPECT_EQ(level_book_get(b, 0, 1'000'000 - 10'000).size, 0);
  EXPECT_EQ(l2_book_apply_event(b, level(1, 1'000'000 + 10'000, 0), 2).change.old_size, 0);
  EXPECT_EQ(core::paged_page(b.ask.near, (1'000'000 + 10'000) >> 8), nullptr);
  EXPECT_FALSE(b.ask.best);
  // Resizing the best level leaves the best price where it was, so best_changed stays false
  // although the size went from 5 to 7.
  c = l2_book_apply_event(b, level(0, 1'000'000, 7), 3);
  EXPECT_FALSE(c.change.best_changed);
  EXPECT_EQ(c.change.old_size, 5);
  c = l2_book_apply_event(b, level(0, 1'000'000, 0), 4);
  EXPECT_TRUE(c.change.best_changed);
  EXPECT_FALSE(b.bid.best);
  c = l2_book_apply_event(b, level(0, 1'000'000, 0), 5);
  EXPECT_EQ(c.change.old_size, 0);
  EXPECT_FALSE(c.change.best_changed);
  // Removing an already empty level changes neither size nor best, yet it still stamps the level
  // with the event's time.
  EXPECT_EQ(level_book_get(b, 0, 1'000'000).updated_ns, 5);
}

TEST(LevelBook, MaxDistanceBoundaryIsNear) {
  LevelBook b = level_book_new(cfg(100));
  l2_book_apply_event(b, level(0, 1000, 1), 1);
  // The limit is inclusive: 1000 - 900 is exactly 100 and stays near, while 899 is one further and
  // goes to the far store. A lookup finds the level in either place.
  EXPECT_EQ(l2_book_apply_event(b, level(0, 900, 1), 1).change.far, 0);
  EXPECT_EQ(l2_book_apply_event(b, level(0, 899, 1), 1).change.far, 1);
  EXPECT_EQ(level_book_get(b, 0, 899).size, 1);
}

TEST(LevelBook, CrossedAndUncross) {
  LevelBook b = level_book_new(cfg(1000));
  l2_book_apply_event(b, level(0, 100, 1), 1);
  l2_book_apply_event(b, level(1, 100, 1), 1);
  // Equal prices already count as crossed. Without uncross the book only reports this and keeps
  // both levels.
  EXPECT_TRUE(b.crossed);
  EXPECT_EQ(level_book_get(b, 0, 100).size, 1);
  LevelBook u = level_book_new(cfg(1000, true));
  l2_book_apply_event(u, level(0, 100, 1), 1);
  l2_book_apply_event(u, level(1, 100, 1), 1);
  EXPECT_FALSE(u.crossed);
  // With uncross the newer order wins. The opposite level it removes is listed in changes as a
  // change to size 0, apart from the event's own return value.
  ASSERT_EQ(u.changes.size(), 1u);
  EXPECT_EQ(u.changes[0].side, 0);
  EXPECT_EQ(u.changes[0].new_size, 0);
  // An ask below several bids removes every bid at or above it, best first.
  LevelBook w = level_book_new(cfg(1000, true));
  for (int64_t p : {95, 97, 99, 101}) l2_book_apply_event(w, level(0, p, 1), 1);
  // The ask at 97 takes out 101, 99 and 97, and leaves 95 as the best bid.
  l2_book_apply_event(w, level(1, 97, 2), 1);
  std::vector<LevelChange> out;
  level_book_take_changes(w, out);
  ASSERT_EQ(out.size(), 3u);
  EXPECT_EQ(out[0].price, 101);
  EXPECT_EQ(out[2].price, 97);
  EXPECT_EQ(*w.bid.best, 95);
  // Taking the changes also empties the book's own list, so a change is not handed out twice.
  EXPECT_TRUE(w.changes.empty());
}

TEST(LevelBook, RecentreMovesLevelsToFarAndBack) {
  LevelBook b = level_book_new(cfg(100));
  l2_book_apply_event(b, level(0, 1000, 3), 1);
  l2_book_apply_event(b, level(1, 1001, 3), 1);
  int64_t prev_ask = 1001;
  // The new bid arrives before the old ask is removed, so the book is crossed for a moment in each
  // round. Earlier bids are never removed, so they pile up behind the market and must move to the
  // far store as it climbs to 1200.
  for (int64_t p = 1011; p <= 1201; p += 10) {
    l2_book_apply_event(b, level(0, p - 1, 1), 2);
    l2_book_apply_event(b, level(1, p, 1), 2);
    l2_book_apply_event(b, level(1, prev_ask, 0), 2);
    prev_ask = p;
  }
  EXPECT_FALSE(b.crossed);
  EXPECT_NE(*b.anchor, 1000);
  // The bid at 1000 ends 200 below the best bid, twice the allowed distance, so it can no longer
  // be near.
  EXPECT_EQ(b.bid.far.count(1000), 1u);
  EXPECT_EQ(level_book_get(b, 0, 1000).size, 3);
  std::vector<std::pair<int64_t, BookLevel>> all;
  level_book_collect(b, 0, UINT64_MAX, all);
  ASSERT_FALSE(all.empty());
  EXPECT_EQ(all.back().first, 1000);
  // Collecting joins near and far levels into one list, best first. Strictly falling prices show
  // that no level is listed twice.
  for (size_t i = 1; i < all.size(); ++i) EXPECT_LT(all[i].first, all[i - 1].first);
}

// A market that walks far keeps pages only around where it is: the pages the
// window left behind are given back, and what is left still reads the same.
TEST(LevelBook, PagesTheWindowLeftBehindAreGivenBack) {
  const int64_t md = 2'000;
  LevelBook b = level_book_new(cfg(md));
  // For md 2000 this is 4000 / 256 = 15 whole pages plus 3, so 18.
  const uint64_t most = 2 * static_cast<uint64_t>(md) / 256 + 3;  // the window's pages and its two edges
  int64_t bid = 0, ask = 0;
  for (int64_t k = 0; k < 400; ++k) {
    // Each step moves the market by 300, more than a page of 256 prices, so a page that is not
    // given back soon shows in the counts.
    const int64_t c = 1'000'000 + k * 300;
    l2_book_apply_event(b, level(0, c - 1, 5), k);
    l2_book_apply_event(b, level(1, c + 1, 5), k);
    l2_book_apply_event(b, level(0, c - 600, 2), k);
    if (k > 0) {
      // bid and ask still hold the previous step's prices. The old levels go after the new ones
      // have arrived, so neither side is ever empty and the book keeps its anchor.
      l2_book_apply_event(b, level(0, bid, 0), k);
      l2_book_apply_event(b, level(0, bid - 599, 0), k);
      l2_book_apply_event(b, level(1, ask, 0), k);
    }
    bid = c - 1;
    ask = c + 1;
    // Checked at every step, because a count that rises in between and falls again at the end
    // would otherwise pass.
    ASSERT_LE(b.bid.near.page_count, most) << "step " << k;
    ASSERT_LE(b.ask.near.page_count, most) << "step " << k;
  }
  EXPECT_EQ(*b.bid.best, bid);
  EXPECT_EQ(*b.ask.best, ask);
  EXPECT_EQ(level_book_get(b, 0, bid).size, 5);
  EXPECT_EQ(level_book_get(b, 0, bid - 599).size, 2);
  EXPECT_EQ(level_book_get(b, 0, 1'000'000 - 1).size, 0);
  // Near and far together hold just the last step's levels: two bids and one ask.
  EXPECT_EQ(b.bid.near_count + b.bid.far.size(), 2u);
  EXPECT_EQ(b.ask.near_count + b.ask.far.size(), 1u);
}

TEST(LevelBook, OrdersSaturateAndClearsManageTheAnchor) {
  LevelBook b = level_book_new(BookConfig{});
  l2_book_apply_event(b, level(0, 100, 1, int64_t{1} << 40), 1);
  // The count is stored in 32 bits, so 2^40 orders are held at 4,294,967,295 instead of wrapping
  // to 0.
  EXPECT_EQ(level_book_get(b, 0, 100).orders, 4'294'967'295u);
  l2_book_apply_event(b, level(1, 105, 1), 1);
  l2_book_apply_event(b, simple(MarketEventKind::ClearBook, 0), 1);
  // The ask at 105 still needs the anchor after the bids are cleared. It is dropped once both
  // sides are empty, which lets the next insert place the window at 5,000,000.
  EXPECT_TRUE(b.anchor);
  l2_book_apply_event(b, simple(MarketEventKind::ClearBook, 1), 1);
  EXPECT_FALSE(b.anchor);
  EXPECT_EQ(l2_book_apply_event(b, simple(MarketEventKind::ClearBook, 3), 1).kind, ChangeKind::None);
  const uint64_t pages = b.bid.near.page_count;
  l2_book_apply_event(b, level(0, 5'000'000, 1), 1);
  EXPECT_EQ(*b.anchor, 5'000'000);
  EXPECT_EQ(b.bid.near.page_count, pages);  // no second up-front build
  EXPECT_EQ(*b.bid.best, 5'000'000);
}

TEST(LevelBook, SnapshotMarksChanges) {
  LevelBook b = level_book_new(BookConfig{});
  EXPECT_EQ(l2_book_apply_event(b, simple(MarketEventKind::SnapshotBegin), 1).kind, ChangeKind::SnapshotBegin);
  EXPECT_EQ(l2_book_apply_event(b, level(0, 100, 1), 1).change.snapshot, 1);
  EXPECT_EQ(l2_book_apply_event(b, simple(MarketEventKind::SnapshotEnd), 1).kind, ChangeKind::SnapshotEnd);
  EXPECT_TRUE(b.snapshot_done);
  EXPECT_EQ(l2_book_apply_event(b, level(0, 101, 1), 1).change.snapshot, 0);
  // Flag value 2 marks a single event as part of a snapshot even outside a begin and end pair.
  EXPECT_EQ(l2_book_apply_event(b, level(0, 102, 1, 1, 2), 1).change.snapshot, 1);
  // Side 2 is a valid code for ClearBook, but a level belongs to side 0 or 1, so this event is
  // ignored.
  EXPECT_EQ(l2_book_apply_event(b, level(2, 102, 1), 1).kind, ChangeKind::None);
  EXPECT_EQ(l2_book_apply_event(b, simple(MarketEventKind::Trade), 1).kind, ChangeKind::None);
  InstrumentBook ib = InstrumentBook::create(0, BookConfig{});
  ib.apply(simple(MarketEventKind::SnapshotEnd), 1);
  EXPECT_EQ(ib.synchronised(), std::optional<bool>(true));
}

TEST(LevelBook, TradedIsReportedAndReset) {
  LevelBook b = level_book_new(BookConfig{});
  // Volume can be noted only on an existing level. False tells the caller that it was not
  // recorded.
  EXPECT_FALSE(level_book_add_traded(b, 1, 100, 5));
  l2_book_apply_event(b, level(1, 100, 10), 1);
  EXPECT_TRUE(level_book_add_traded(b, 1, 100, 4));
  // The noted volume is handed over with the next change of that level and then reset. A drop from
  // 10 to 6 with 4 traded can thus be told apart from a cancellation, and no trade is counted
  // twice.
  EXPECT_EQ(l2_book_apply_event(b, level(1, 100, 6), 2).change.traded, 4);
  EXPECT_EQ(level_book_get(b, 1, 100).traded, 0);
}

// The plain reference: one std::map per side.
struct RefBook {
  // Maps price to size and order count. Bids and asks both ascend, so the best bid is the last
  // entry and the best ask the first.
  std::map<int64_t, std::pair<int64_t, uint32_t>> side[2];
  bool uncross = false;
  // Returns (old size, best changed).
  std::pair<int64_t, bool> apply(uint8_t s, int64_t p, int64_t q, uint32_t orders) {
    auto best = [&](uint8_t x) -> std::optional<int64_t> {
      if (side[x].empty()) return std::nullopt;
      return x == 0 ? side[x].rbegin()->first : side[x].begin()->first;
    };
    // Taken before any write, as the result depends on how the best price moved.
    auto before = best(s);
    // The count check comes first because the index operator would create an empty level for a
    // missing price and spoil the size comparison.
    int64_t old = side[s].count(p) ? side[s][p].first : 0;
    if (q <= 0)
      side[s].erase(p);
    else
      side[s][p] = {q, orders};
    // A removal cannot cross the book, so only inserts clear the other side. An ask at p erases
    // bids at or above p, and a bid at p erases asks at or below p.
    if (q > 0 && uncross) {
      auto& o = side[s ^ 1];
      if (s == 1)
        o.erase(o.lower_bound(p), o.end());
      else
        o.erase(o.begin(), o.upper_bound(p));
    }
    // An insert changes the best if the best price moved or there was none. A removal changes it
    // only when a live level was removed at the best price itself.
    bool changed = q > 0 ? before != best(s) || !before : (old > 0 && before && *before == p);
    return {old, changed};
  }
};

void compare(const LevelBook& b, const RefBook& r, int step) {
  for (uint8_t s = 0; s < 2; ++s) {
    const auto& m = r.side[s];
    // Comparing totals first exposes levels left behind in either store, which price lookups of
    // the expected levels would not notice.
    ASSERT_EQ(b.side(s).near_count + b.side(s).far.size(), m.size()) << "step " << step << " side " << int(s);
    if (m.empty()) {
      ASSERT_FALSE(b.side(s).best) << "step " << step;
      continue;
    }
    ASSERT_EQ(*b.side(s).best, s == 0 ? m.rbegin()->first : m.begin()->first) << "step " << step;
    std::vector<std::pair<int64_t, BookLevel>> all;
    level_book_collect(b, s, UINT64_MAX, all);
    ASSERT_EQ(all.size(), m.size()) << "step " << step;
    size_t i = 0;
    // A failed ASSERT leaves only the function it stands in, here the lambda, so the loops below
    // go on to the next level.
    auto check = [&](auto it) {
      ASSERT_EQ(all[i].first, it->first) << "step " << step;
      ASSERT_EQ(all[i].second.size, it->second.first);
      ASSERT_EQ(all[i].second.orders, it->second.second);
      const BookLevel g = level_book_get(b, s, it->first);
      ASSERT_EQ(g.size, it->second.first);
      ++i;
    };
    if (s == 0)
      for (auto it = m.rbegin(); it != m.rend(); ++it) check(it);
    else
      for (auto it = m.begin(); it != m.end(); ++it) check(it);
  }
  // Recomputed from the reference with equality counting as crossed, as in the book.
  const bool crossed =
      !r.side[0].empty() && !r.side[1].empty() && r.side[0].rbegin()->first >= r.side[1].begin()->first;
  ASSERT_EQ(b.crossed, crossed) << "step " << step;
}

TEST(LevelBookReference, RandomStreamsMatchMapBook) {
  struct Mode {
    int64_t md;
    bool uncross;
    int64_t spread;
    int64_t drift;
  } modes[] = {{40, false, 30, 3}, {40, true, 30, 3}, {300, false, 600, 5}, {1000, true, 60, 20}, {0, false, 5, 1}};
  // The fixed seed makes a failing step repeatable. The modes vary how many levels land far: a
  // spread of 30 within distance 40 stays mostly near, 600 against 300 sends many far, and
  // distance 0 makes almost every level far.
  std::mt19937_64 rng(4108);
  for (const Mode& mode : modes) {
    for (int round = 0; round < 4; ++round) {
      LevelBook b = level_book_new(cfg(mode.md, mode.uncross));
      RefBook r;
      r.uncross = mode.uncross;
      // The start may be negative, so page numbers and offsets are exercised below zero too.
      int64_t mid = static_cast<int64_t>(rng() % 1'000'000) - 500'000;
      for (int step = 0; step < 3000; ++step) {
        mid += static_cast<int64_t>(rng() % (2 * mode.drift + 1)) - mode.drift;
        if (rng() % 500 == 0) {
          const uint8_t code = static_cast<uint8_t>(rng() % 3);
          l2_book_apply_event(b, simple(MarketEventKind::ClearBook, code), step);
          for (uint8_t s = 0; s < 2; ++s)
            if (code == 2 || code == s) r.side[s].clear();
          compare(b, r, step);
          continue;
        }
        const uint8_t side = rng() % 2;
        int64_t off = static_cast<int64_t>(rng() % static_cast<uint64_t>(mode.spread));
        // One event in fifty lands up to 100,000 further out, so the far store is used in all
        // modes.
        if (rng() % 50 == 0) off += static_cast<int64_t>(rng() % 100'000);
        // Bids start at or below the mid and asks at or above it. Crossings arise because older
        // levels stay while the mid drifts past them.
        const int64_t p = side == 0 ? mid - off : mid + off;
        const int64_t q = rng() % 3 == 0 ? 0 : static_cast<int64_t>(rng() % 100) + 1;
        const uint32_t orders = static_cast<uint32_t>(rng() % 9);
        auto [old, changed] = r.apply(side, p, q, orders);
        BookChange c = l2_book_apply_event(b, level(side, p, q, orders), step);
        // A removal that leaves the book without an anchor is not compared by its return value.
        // The full comparison below still covers the state.
        if (b.anchor || q > 0) {
          ASSERT_EQ(c.change.old_size, old) << "step " << step;
          ASSERT_EQ(bool(c.change.best_changed), changed) << "step " << step;
        }
        compare(b, r, step);
      }
    }
  }
}

// The next live price beyond any price, on both sides, as the map book has
// it: the nearest level away from the market, whether it is on the page of
// the price, pages away, outside the pages built up front or kept far.
TEST(LevelBookReference, NextBestFromAnyPriceMatchesMapBook) {
  struct Mode {
    int64_t md, spread, drift;
  } modes[] = {{40, 30, 3}, {300, 600, 5}, {1'000, 2'000, 20}, {100'000, 300, 2}, {0, 5, 1}};
  std::mt19937_64 rng(5150);
  uint64_t found = 0;
  for (const Mode& mode : modes) {
    LevelBook b = level_book_new(cfg(mode.md, false));
    RefBook r;
    int64_t mid = static_cast<int64_t>(rng() % 1'000'000) - 500'000;
    for (int step = 0; step < 4'000; ++step) {
      mid += static_cast<int64_t>(rng() % (2 * mode.drift + 1)) - mode.drift;
      const uint8_t side = rng() % 2;
      int64_t off = static_cast<int64_t>(rng() % static_cast<uint64_t>(mode.spread));
      if (rng() % 40 == 0) off += static_cast<int64_t>(rng() % 100'000);
      const int64_t p = side == 0 ? mid - off : mid + off;
      const int64_t q = rng() % 3 == 0 ? 0 : static_cast<int64_t>(rng() % 100) + 1;
      r.apply(side, p, q, 1);
      l2_book_apply_event(b, level(side, p, q), step);
      for (int k = 0; k < 6; ++k) {
        const uint8_t s = rng() % 2;
        const auto& m = r.side[s];
        // Starting points need not be live prices. Most lie within 600 of the mid, the first query
        // starts at the best itself, and the second may lie 100,000 further away, beyond the
        // window.
        int64_t from = mid + static_cast<int64_t>(rng() % 1'200) - 600;
        if (k == 0 && !m.empty()) from = s == 0 ? m.rbegin()->first : m.begin()->first;  // the best itself
        if (k == 1) from += static_cast<int64_t>(rng() % 200'000) - 100'000;
        std::optional<int64_t> want;
        if (s == 0) {
          // lower_bound gives the first bid at or above the start, so the entry before it is
          // strictly lower. For asks, upper_bound skips an equal price in the same way. The start
          // itself is never the answer.
          auto it = m.lower_bound(from);
          if (it != m.begin()) want = std::prev(it)->first;
        } else if (auto it = m.upper_bound(from); it != m.end()) {
          want = it->first;
        }
        found += want.has_value();
        ASSERT_EQ(level_book_next_best(b, s, from), want) << "step " << step << " side " << int(s) << " from " << from;
      }
    }
  }
  // Of the 120,000 queries, more than 50,000 must have an answer, so the test cannot pass on empty
  // results alone.
  EXPECT_GT(found, 50'000u);
}

TEST(LevelBookReference, DigestIgnoresClocks) {
  std::mt19937_64 rng(99);
  LevelBook a = level_book_new(cfg(50)), b = level_book_new(cfg(50));
  for (int i = 0; i < 2000; ++i) {
    const MarketEvent e = level(rng() % 2, 1000 + static_cast<int64_t>(rng() % 400), static_cast<int64_t>(rng() % 5));
    l2_book_apply_event(a, e, i);
    // The same events arrive with different times. Since updated_ns differs between the books,
    // equal digests show that it is left out.
    l2_book_apply_event(b, e, 7 * i + 3);
  }
  StateDigest da, db;
  level_book_digest(a, da);
  level_book_digest(b, db);
  EXPECT_EQ(da.h, db.h);
  EXPECT_EQ(da.lanes, db.lanes);
  // One extra level at price 1, which no random event uses, shows that the digest does react to
  // content.
  l2_book_apply_event(b, level(0, 1, 1), 0);
  StateDigest dc;
  level_book_digest(b, dc);
  EXPECT_NE(dc.h, da.h);
}

// The xxHash64 lane step written out from the published algorithm, not from our code.
constexpr uint64_t kP1 = 0x9E3779B185EBCA87ULL, kP2 = 0xC2B2AE3D27D4EB4FULL, kP3 = 0x165667B19E3779F9ULL,
                   kP4 = 0x85EBCA77C2B2AE63ULL, kP5 = 0x27D4EB2F165667C5ULL;
uint64_t rotl(uint64_t x, int r) {
  // r must lie between 1 and 63, since shifting a 64-bit value by 64 is undefined. The callers use
  // 27 and 31.
  return (x << r) | (x >> (64 - r));
}
uint64_t reference_step(uint64_t h, uint64_t x) {
  return rotl(h ^ (rotl(x * kP2, 31) * kP1), 27) * kP1 + kP4;
}
// Used only to complete the hash for the comparison with the library. The digest itself is
// compared without this final mixing.
uint64_t reference_avalanche(uint64_t h) {
  h ^= h >> 33;
  h *= kP2;
  h ^= h >> 29;
  h *= kP3;
  return h ^ (h >> 32);
}

TEST(StateDigest, LaneStepIsTheXxHash64TailStep) {
  // XXH64 of one 8-byte word with seed 0 is: start at P5 + 8, one tail step, the
  // avalanche. Debian's xxHash checks both our step and the reference on words whose
  // mixing term is not zero (lane 0 would hide a wrong multiplier).
  std::mt19937_64 rng(7);
  // The fixed words cover small values, the sign bit alone, all bits set and a negative price as
  // it looks when cast to unsigned.
  std::vector<uint64_t> words = {1, 2, 0xFF, 0x8000000000000000ULL, ~0ULL, static_cast<uint64_t>(-1000)};
  for (int i = 0; i < 200; ++i) words.push_back(rng());
  for (uint64_t w : words) {
    StateDigest d;
    d.h = kP5 + 8;
    d.lane(w);
    EXPECT_EQ(d.lanes, 1u);
    EXPECT_EQ(d.h, reference_step(kP5 + 8, w)) << w;
#ifdef QX_HAVE_XXHASH
    unsigned char bytes[8];
    // The bytes are written lowest first, the order in which XXH64 reads a word, so the check does
    // not depend on the host's byte order.
    for (int k = 0; k < 8; ++k) bytes[k] = static_cast<unsigned char>(w >> (8 * k));
    EXPECT_EQ(reference_avalanche(d.h), XXH64(bytes, 8, 0)) << w;
#else
    // A missing library fails the test instead of skipping it, so the cross-check cannot drop out
    // unnoticed.
    FAIL() << "libxxhash-dev is not installed: the lane step cannot be cross-checked";
#endif
  }
}

TEST(StateDigest, BookFeedsItsFieldsInOrder) {
  // Bids 900 (beyond the near window), 1000, 1002; one ask 1005 with traded volume.
  LevelBook b = level_book_new(cfg(50));
  l2_book_apply_event(b, level(0, 1000, 5, 2), 1);
  l2_book_apply_event(b, level(0, 1002, 3, 1), 2);
  l2_book_apply_event(b, level(0, 900, 11, 6), 3);
  l2_book_apply_event(b, level(1, 1005, 7, 4), 4);
  ASSERT_TRUE(level_book_add_traded(b, 1, 1005, 9));
  // The bid at 900 must really be far, because the expected order then requires the digest to
  // merge both stores by price.
  ASSERT_EQ(b.bid.far.size(), 1u);
  // Per side: level count, then price, size, orders, traded per level in ascending
  // price; then bid best present and price, ask best present and price, crossed.
  const uint64_t lanes[] = {3, 900,  11, 6,    0, 1000, 5, 2, 0, 1002, 3, 1, 0,  //
                            1, 1005, 7,  4,    9,                                //
                            1, 1002, 1,  1005, 0};
  // The book's digest starts from P5 alone. The 8 added in the previous test is the input length
  // of a one-word hash and has no place here.
  uint64_t h = kP5;
  for (uint64_t x : lanes) h = reference_step(h, x);
  StateDigest d;
  level_book_digest(b, d);
  EXPECT_EQ(d.lanes, std::size(lanes));
  EXPECT_EQ(d.h, h);

  // An empty book: two zero counts and five absent/zero lanes.
  LevelBook e = level_book_new(cfg(50));
  uint64_t he = kP5;
  // The zero lanes still change the hash, so an empty book does not digest to the bare start
  // value, and the lane count is checked as well.
  for (int i = 0; i < 7; ++i) he = reference_step(he, 0);
  StateDigest de;
  level_book_digest(e, de);
  EXPECT_EQ(de.lanes, 7u);
  EXPECT_EQ(de.h, he);
}

}  // namespace
}  // namespace qx::book
