#pragma once
// Price-level book: resting size per price on both sides, best prices,
// crossed detection with optional uncrossing, change records and the digest.
#include <cstdint>
#include <map>
#include <optional>
#include <utility>
#include <vector>

#include "core/market_event.hpp"
#include "core/paged.hpp"

namespace qx::book {

// The book's configuration, kept in the book.
struct BookConfig {
  int64_t max_distance = 262'144;      // how far from the anchor a level stays in the paged array
  int64_t order_capacity = 1'048'576;  // market-by-order book: order slots reserved up front
  uint32_t window_bps = 100;           // half-width of the pages built up front, basis points of the first price
  bool uncross = false;                // an insert that crosses removes the opposite levels it crosses
};

// One price level (the element of the paged array).
// Plain (trivial) so pages of it can be zeroed as bytes; value-initialise with {}.
struct BookLevel {
  int64_t size;        // resting size; live when > 0
  int64_t updated_ns;  // instrument clock of the last write, removals included
  int64_t traded;      // volume traded here since the last update
  uint32_t orders;     // orders at the level
  uint32_t pad_;
};
static_assert(sizeof(BookLevel) == 32);
static_assert(offsetof(BookLevel, orders) == 24);

// What happened to one level. Plain: the apply path fills every field it reports.
struct LevelChange {
  int64_t price;
  int64_t old_size;  // 0 when the level was absent
  int64_t new_size;  // 0 for a removal
  int64_t traded;    // the level's traded volume before this update
  uint8_t side;
  uint8_t best_changed;
  uint8_t snapshot;
  uint8_t far;
  uint32_t pad_;
};
static_assert(sizeof(LevelChange) == 40);

// BookChange kinds.
enum class ChangeKind : uint8_t {
  None = 0,
  Level = 1,
  Order = 2,
  Cleared = 3,
  SnapshotBegin = 4,
  SnapshotEnd = 5,
  Rejected = 255,
};

// Reject codes of the market-by-order book.
enum class RejectCode : uint8_t { DuplicateId = 0, UnknownId = 1, BadSize = 2 };

// The result of applying one market event.
struct BookChange {
  ChangeKind kind;
  bool has_first;      // order change: the level an order left (price change only)
  uint8_t code;        // cleared: side code; rejected: RejectCode
  LevelChange first;   // meaningful only when has_first
  LevelChange change;  // level change, or the level an order operation touched
  uint64_t order_id;   // rejected with codes 0 and 1

  // A result of kind `k` without level data. The level records are left
  // unwritten: clearing 96 bytes on every event costs more than the book update.
  static BookChange of(ChangeKind k) {
    BookChange c;
    c.kind = k;
    c.has_first = false;
    c.code = 0;
    c.order_id = 0;
    return c;
  }
};

// The determinism digest: a running value fed 64-bit lanes with the xxHash64 lane step.
struct StateDigest {
  uint64_t h = 0x27D4EB2F165667C5ULL;  // PRIME64_5
  uint64_t lanes = 0;
  void lane(uint64_t x);
};

// One side of the book.
struct BookSide {
  std::optional<int64_t> best;
  core::PagedArray<BookLevel> near;
  std::map<int64_t, BookLevel> far;
  uint64_t near_count = 0;
};

// The price-level book of one instrument. One thread owns it.
struct LevelBook {
  BookSide bid, ask;
  std::optional<int64_t> anchor;
  std::vector<LevelChange> changes;  // uncross removals of the event being applied
  std::vector<std::pair<int64_t, BookLevel>> scratch;
  BookConfig config;
  int64_t max_distance = 0;
  bool crossed = false;
  bool in_snapshot = false;
  bool snapshot_done = false;
  bool window_built = false;

  BookSide& side(uint8_t s) { return s == 0 ? bid : ask; }
  const BookSide& side(uint8_t s) const { return s == 0 ? bid : ask; }
};

// A new empty book without anchor.
LevelBook level_book_new(const BookConfig& config);

// Applies one market event (kinds 2 to 5); now_ns is the instrument clock.
BookChange l2_book_apply_event(LevelBook& b, const core::MarketEvent& ev, int64_t now_ns);

// Applies one level write as a book-level event would (used by the market-by-order view).
LevelChange level_book_apply_level(LevelBook& b, uint8_t side, int64_t price, int64_t qty, uint64_t orders,
                                   bool snapshot, int64_t now_ns);

// The same, writing the change record into `out` (no copy on the event path).
void level_book_apply_level_into(LevelBook& b, uint8_t side, int64_t price, int64_t qty, uint64_t orders, bool snapshot,
                                 int64_t now_ns, LevelChange& out);

// Clears side 0, 1 or 2 (both).
void book_clear_side(LevelBook& b, uint8_t code);
// Moves the uncross removals into out (emptied first).
void level_book_take_changes(LevelBook& b, std::vector<LevelChange>& out);
namespace detail {
// |price - anchor| > max_distance, as two compares against the saturated
// bounds (max_distance is never negative): prices land on either side of the
// anchor at random, so a branch on the sign of the difference mispredicts.
inline bool level_book_is_far(const LevelBook& b, int64_t price) {
  const int64_t a = *b.anchor;
  int64_t lo, hi;
  if (__builtin_sub_overflow(a, b.max_distance, &lo)) lo = INT64_MIN;
  if (__builtin_add_overflow(a, b.max_distance, &hi)) hi = INT64_MAX;
  const int below = price < lo;
  const int above = price > hi;
  return (below | above) != 0;
}
}  // namespace detail

// The level at a price; all zero when nothing was ever stored there. Inline:
// every trade and level record of the event path reads a level or two.
inline BookLevel level_book_get(const LevelBook& b, uint8_t side, int64_t price) {
  if (!b.anchor || side > 1) return BookLevel{};
  const BookSide& s = b.side(side);
  if (detail::level_book_is_far(b, price)) {
    auto it = s.far.find(price);
    return it == s.far.end() ? BookLevel{} : it->second;
  }
  const BookLevel* l = core::paged_get(s.near, price);
  return l ? *l : BookLevel{};
}
// Next live price beyond `from`, away from the market.
std::optional<int64_t> level_book_next_best(const LevelBook& b, uint8_t side, int64_t from);
// Visits up to n live levels from the best outward; stops when visit returns false.
template <class F>
void level_book_walk(const LevelBook& b, uint8_t side, uint64_t n, F&& visit);
// Up to n live levels from the best outward as (price, level).
void level_book_collect(const LevelBook& b, uint8_t side, uint64_t n, std::vector<std::pair<int64_t, BookLevel>>& out);
// Feeds the book into the instrument state digest.
void level_book_digest(const LevelBook& b, StateDigest& d);
// Instrument reset: clear both sides, forget the snapshot marks.
void level_book_reset(LevelBook& b);
// Re-centres the near range on c (normally run by the apply path).
void level_book_recentre(LevelBook& b, int64_t c);
// Adds traded volume at a live level (the engine's trade path); false when not live or no anchor.
bool level_book_add_traded(LevelBook& b, uint8_t side, int64_t price, int64_t qty);

// Live levels of a side in ascending price (near and far merged).
template <class F>
void level_book_for_each_ascending(const LevelBook& b, uint8_t side, F&& visit);

// ---------------------------------------------------------------------------

template <class F>
void level_book_walk(const LevelBook& b, uint8_t side, uint64_t n, F&& visit) {
  if (n == 0 || !b.anchor || side > 1) return;
  const BookSide& s = b.side(side);
  std::optional<int64_t> p = s.best;
  for (uint64_t i = 0; i < n && p; ++i) {
    if (!visit(*p, level_book_get(b, side, *p).size)) return;
    p = level_book_next_best(b, side, *p);
  }
}

template <class F>
void level_book_for_each_ascending(const LevelBook& b, uint8_t side, F&& visit) {
  const BookSide& s = b.side(side);
  if (!b.anchor) return;
  const int64_t a = *b.anchor;
  auto it = s.far.begin();
  for (; it != s.far.end() && it->first < a; ++it) visit(it->first, it->second);
  if (s.near_count > 0) {
    core::paged_for_each_page(
        s.near, INT64_MIN >> 8, INT64_MAX >> 8, [&](int64_t pk, const core::PagedPage<BookLevel>& page) {
          core::paged_for_each_present(
              page, [&](uint32_t slot) { visit(pk * 256 + static_cast<int64_t>(slot), page.elements[slot]); });
        });
  }
  for (; it != s.far.end(); ++it) visit(it->first, it->second);
}

}  // namespace qx::book
