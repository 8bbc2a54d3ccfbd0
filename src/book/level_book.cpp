// Price-level book.
#include "book/level_book.hpp"

#include <algorithm>
#include <bit>

namespace qx::book {

namespace {

constexpr uint64_t kPrime1 = 0x9E3779B185EBCA87ULL;
constexpr uint64_t kPrime2 = 0xC2B2AE3D27D4EB4FULL;
constexpr uint64_t kPrime4 = 0x85EBCA77C2B2AE63ULL;

int64_t sat_add(int64_t a, int64_t b) {
  int64_t r;
  if (__builtin_add_overflow(a, b, &r)) return b > 0 ? INT64_MAX : INT64_MIN;
  return r;
}
int64_t sat_sub(int64_t a, int64_t b) {
  int64_t r;
  if (__builtin_sub_overflow(a, b, &r)) return b < 0 ? INT64_MAX : INT64_MIN;
  return r;
}

bool is_far(const LevelBook& b, int64_t price) {
  return detail::level_book_is_far(b, price);
}

void set_anchor(LevelBook& b, int64_t price) {
  b.anchor = price;
  if (b.window_built) return;
  b.window_built = true;
  __int128 ap = price;
  if (ap < 0) ap = -ap;
  const __int128 w128 = std::min<__int128>(b.max_distance, ap * b.config.window_bps / 10'000);
  const int64_t w = static_cast<int64_t>(w128);
  for (BookSide* s : {&b.bid, &b.ask}) {
    if (!core::paged_is_set_up(s->near))
      s->near = core::paged_with_window<BookLevel>(sat_sub(price, w), sat_add(price, w));
  }
  core::pool_prime_class(8, sizeof(core::PagedPage<BookLevel>), false);
  core::pool_prime_class(8, 512, false);
}

// The page of a near key when it already exists in the window: the common
// case, looked up inline. Null sends the caller to the core lookups (which
// also handle the window's first use, so a fresh or cleared array that may
// still re-base its window never takes this path).
[[gnu::always_inline]] inline core::PagedPage<BookLevel>* near_page_in_window(const core::PagedArray<BookLevel>& a,
                                                                              int64_t price) {
  if (a.recentre != 0) return nullptr;
  const uint64_t d = static_cast<uint64_t>(price >> 8) - static_cast<uint64_t>(a.base);
  return d < a.window.length ? a.window.data[d] : nullptr;
}

struct Removed {
  int64_t old_size = 0;
  int64_t old_traded = 0;
  bool far = false;
};

// Removes the level at a price (near or far by its distance from the anchor).
[[gnu::always_inline]] inline Removed remove_level(LevelBook& b, BookSide& s, int64_t price, int64_t now_ns) {
  Removed r;
  r.far = is_far(b, price);
  if (r.far) {
    auto it = s.far.find(price);
    if (it != s.far.end()) {
      r.old_size = it->second.size;
      r.old_traded = it->second.traded;
      s.far.erase(it);
    }
    return r;
  }
  core::PagedPage<BookLevel>* page = near_page_in_window(s.near, price);
  if (page == nullptr) page = core::paged_page(s.near, price >> 8);
  if (page == nullptr) return r;
  BookLevel& slot = page->elements[price & 255];
  r.old_size = slot.size;
  r.old_traded = slot.traded;
  slot = BookLevel{0, now_ns, 0, 0, 0};
  // The page is at hand: clear the presence bit here instead of looking it up
  // again. Whether the level was live is a coin toss in a busy book, so the
  // bookkeeping is arithmetic rather than a branch.
  const uint64_t live = r.old_size != 0;
  uint64_t& word = page->occupancy[(price >> 6) & 3];
  const uint64_t bit = (uint64_t{1} << (price & 63)) & (0 - live);
  page->present -= static_cast<uint32_t>((word & bit) != 0);
  word &= ~bit;
  s.near_count -= live;
  return r;
}

void uncross(LevelBook& b, uint8_t side, int64_t p, bool snapshot, int64_t now_ns) {
  const uint8_t o = side ^ 1;
  BookSide& os = b.side(o);
  while (os.best && (side == 1 ? *os.best >= p : *os.best <= p)) {
    const int64_t best = *os.best;
    Removed r = remove_level(b, os, best, now_ns);
    os.best = level_book_next_best(b, o, best);
    b.changes.push_back(LevelChange{best, r.old_size, 0, r.old_traded, o, 1, static_cast<uint8_t>(snapshot),
                                    static_cast<uint8_t>(r.far), 0});
  }
}

// The page of a key when it is in the window and holds a level, else null.
const core::PagedPage<BookLevel>* window_page_with_levels(const core::PagedArray<BookLevel>& a, int64_t key) {
  const uint64_t d = static_cast<uint64_t>(key >> 8) - static_cast<uint64_t>(a.base);
  if (d >= a.window.length) return nullptr;
  const core::PagedPage<BookLevel>* page = a.window.data[d];
  return page != nullptr && page->present != 0 ? page : nullptr;
}

// The nearest occupied keys of the near array at or below `to` (not below
// `from`) and at or above `from` (not above `to`), as paged_last_present and
// paged_first_present give them. The next level is most often on the page
// of its neighbour: that page is read straight from the window, and only a
// page without one below (above) goes to the general walk over the pages.
std::optional<int64_t> near_last_present(const core::PagedArray<BookLevel>& a, int64_t from, int64_t to) {
  if (from > to) return std::nullopt;
  if (const core::PagedPage<BookLevel>* page = window_page_with_levels(a, to)) {
    const int64_t page_start = (to >> 8) * 256;
    const uint64_t at = static_cast<uint64_t>(to - page_start);
    for (int64_t w = static_cast<int64_t>(at >> 6); w >= 0; --w) {
      uint64_t bits = page->occupancy[w];
      if (w == static_cast<int64_t>(at >> 6) && (at & 63) != 63) bits &= (uint64_t{1} << ((at & 63) + 1)) - 1;
      if (bits != 0) {
        const int64_t key = page_start + w * 64 + (63 - std::countl_zero(bits));
        if (key >= from) return key;
        return std::nullopt;
      }
    }
  }
  return core::paged_last_present(a, from, to);
}
std::optional<int64_t> near_first_present(const core::PagedArray<BookLevel>& a, int64_t from, int64_t to) {
  if (from > to) return std::nullopt;
  if (const core::PagedPage<BookLevel>* page = window_page_with_levels(a, from)) {
    const int64_t page_start = (from >> 8) * 256;
    const uint64_t at = static_cast<uint64_t>(from - page_start);
    for (uint64_t w = at >> 6; w < 4; ++w) {
      uint64_t bits = page->occupancy[w];
      if (w == (at >> 6)) bits &= ~uint64_t{0} << (at & 63);
      if (bits != 0) {
        const int64_t key = page_start + static_cast<int64_t>(w * 64 + std::countr_zero(bits));
        if (key <= to) return key;
        return std::nullopt;
      }
    }
  }
  return core::paged_first_present(a, from, to);
}

}  // namespace

void StateDigest::lane(uint64_t x) {
  const uint64_t m = std::rotl(x * kPrime2, 31) * kPrime1;
  h = std::rotl(h ^ m, 27) * kPrime1 + kPrime4;
  lanes += 1;
}

LevelBook level_book_new(const BookConfig& config) {
  LevelBook b;
  b.config = config;
  b.max_distance = std::max<int64_t>(config.max_distance, 0);
  b.changes.reserve(64);
  return b;
}

std::optional<int64_t> level_book_next_best(const LevelBook& b, uint8_t side, int64_t from) {
  if (!b.anchor || side > 1) return std::nullopt;
  const BookSide& s = b.side(side);
  const int64_t a = *b.anchor, md = b.max_distance;
  const int64_t lo = std::max(sat_sub(a, md), s.near.lo);
  const int64_t hi = std::min(sat_add(a, md), s.near.hi);
  std::optional<int64_t> near, far;
  if (side == 1) {
    if (from == INT64_MAX) return std::nullopt;
    if (s.near_count > 0) {
      near = near_first_present(s.near, std::max(from + 1, lo), hi);
      if (near && from >= sat_sub(a, md)) return near;
    }
    if (!s.far.empty()) {
      auto it = s.far.lower_bound(from + 1);
      if (it != s.far.end()) far = it->first;
    }
    if (near && far) return std::min(*near, *far);
    return near ? near : far;
  }
  if (from == INT64_MIN) return std::nullopt;
  if (s.near_count > 0) {
    near = near_last_present(s.near, lo, std::min(from - 1, hi));
    if (near && sat_add(a, md) >= from) return near;
  }
  if (!s.far.empty()) {
    auto it = s.far.lower_bound(from);
    if (it != s.far.begin()) far = std::prev(it)->first;
  }
  if (near && far) return std::max(*near, *far);
  return near ? near : far;
}

void level_book_recentre(LevelBook& b, int64_t c) {
  b.anchor = c;
  const int64_t md = b.max_distance;
  const int64_t lo = sat_sub(c, md), hi = sat_add(c, md);
  for (BookSide* s : {&b.bid, &b.ask}) {
    b.scratch.clear();
    if (s->near_count > 0) {
      core::paged_for_each_page(s->near, INT64_MIN >> 8, INT64_MAX >> 8,
                                [&](int64_t pk, const core::PagedPage<BookLevel>& page) {
                                  core::paged_for_each_present(page, [&](uint32_t slot) {
                                    const int64_t p = pk * 256 + static_cast<int64_t>(slot);
                                    if (p < lo || p > hi) b.scratch.emplace_back(p, page.elements[slot]);
                                  });
                                });
    }
    for (auto& [p, lvl] : b.scratch) {
      core::paged_slot_mut(s->near, p) = BookLevel{};
      core::paged_set_present(s->near, p, false);
      s->near_count -= 1;
      s->far[p] = lvl;
    }
    b.scratch.clear();
    for (auto it = s->far.lower_bound(lo); it != s->far.end() && it->first <= hi; ++it)
      b.scratch.emplace_back(it->first, it->second);
    for (auto& [p, lvl] : b.scratch) {
      s->far.erase(p);
      core::paged_slot_mut(s->near, p) = lvl;
      core::paged_set_present(s->near, p, true);
      s->near_count += 1;
    }
    b.scratch.clear();
    // The pages the window left behind hold no level now: give them back, or a
    // book that follows the market keeps a page for every price it ever met.
    core::paged_release_blank_pages_outside(s->near, lo >> 8, hi >> 8);
  }
}

namespace {

// The level write shared by level events and the market-by-order view,
// inlined into the event path.
// Fills `ch` in place: building the record on the stack and copying it out
// costs store-forwarding stalls on every event.
[[gnu::always_inline]] inline void apply_level(LevelBook& b, uint8_t side, int64_t price, int64_t qty,
                                               uint64_t orders_in, bool snapshot, int64_t now_ns, LevelChange& ch) {
  const bool removal = qty <= 0;
  const int64_t new_size = removal ? 0 : qty;
  const uint32_t orders = static_cast<uint32_t>(std::min<uint64_t>(orders_in, 0xFFFFFFFFu));
  ch.price = price;
  ch.side = side;
  ch.snapshot = static_cast<uint8_t>(snapshot);
  ch.pad_ = 0;
  if (!b.anchor) {
    if (removal) {
      // Nothing to remove from an empty book: an all-zero change. Every other
      // path writes each of these fields once below.
      ch.old_size = 0;
      ch.new_size = 0;
      ch.traded = 0;
      ch.best_changed = 0;
      ch.far = 0;
      return;
    }
    set_anchor(b, price);
  }
  BookSide& s = b.side(side);
  const bool far = is_far(b, price);
  ch.far = far;
  int64_t old_size = 0, old_traded = 0;
  if (removal) {
    Removed r = remove_level(b, s, price, now_ns);
    old_size = r.old_size;
    old_traded = r.old_traded;
  } else if (far) {
    auto [it, inserted] = s.far.try_emplace(price);
    if (!inserted) {
      old_size = it->second.size;
      old_traded = it->second.traded;
    }
    it->second = BookLevel{new_size, now_ns, 0, orders, 0};
  } else {
    // One page lookup for the slot and its presence bit (paged_slot_mut and
    // paged_set_present would each look the page up).
    s.near.lo = std::min(s.near.lo, price);
    s.near.hi = std::max(s.near.hi, price);
    core::PagedPage<BookLevel>* found = near_page_in_window(s.near, price);
    core::PagedPage<BookLevel>& page = found != nullptr ? *found : core::paged_page_or_create(s.near, price >> 8);
    BookLevel& slot = page.elements[price & 255];
    old_size = slot.size;
    old_traded = slot.traded;
    slot = BookLevel{new_size, now_ns, 0, orders, 0};
    // A new level or a resize comes at random: set the presence bit without a branch.
    const uint64_t fresh = old_size == 0;
    uint64_t& word = page.occupancy[(price >> 6) & 3];
    const uint64_t bit = (uint64_t{1} << (price & 63)) & (0 - fresh);
    page.present += static_cast<uint32_t>((~word & bit) != 0);
    word |= bit;
    s.near_count += fresh;
  }
  ch.old_size = old_size;
  ch.new_size = new_size;
  ch.traded = old_traded;
  bool best_changed = false;
  if (!removal) {
    // Both compares, then a pick by side without a branch on the side.
    const int has_best = s.best.has_value();
    const int64_t best = has_best ? *s.best : 0;
    const int bid_side = side == 0;
    const int higher = price > best, lower = price < best;
    const bool better = ((has_best ^ 1) | (bid_side & higher) | ((bid_side ^ 1) & lower)) != 0;
    if (better) {
      s.best = price;
      best_changed = true;
    }
  } else if (old_size > 0 && s.best && *s.best == price) {
    s.best = level_book_next_best(b, side, price);
    best_changed = true;
  }
  ch.best_changed = best_changed;
  if (best_changed) {
    b.crossed = b.bid.best && b.ask.best && *b.bid.best >= *b.ask.best;
    if (b.crossed && !removal && b.config.uncross) {
      uncross(b, side, price, snapshot, now_ns);
      b.crossed = b.bid.best && b.ask.best && *b.bid.best >= *b.ask.best;
    }
    if (b.anchor) {
      std::optional<int64_t> centre;
      if (b.bid.best && b.ask.best) {
        const int64_t x = *b.bid.best, y = *b.ask.best;
        centre = (x & y) + ((x ^ y) >> 1);
      } else if (b.bid.best) {
        centre = b.bid.best;
      } else if (b.ask.best) {
        centre = b.ask.best;
      }
      if (centre) {
        __int128 d = static_cast<__int128>(*centre) - *b.anchor;
        if (d < 0) d = -d;
        if (d > b.max_distance / 2) level_book_recentre(b, *centre);
      }
    }
  }
}

}  // namespace

void level_book_apply_level_into(LevelBook& b, uint8_t side, int64_t price, int64_t qty, uint64_t orders_in,
                                 bool snapshot, int64_t now_ns, LevelChange& out) {
  apply_level(b, side, price, qty, orders_in, snapshot, now_ns, out);
}

LevelChange level_book_apply_level(LevelBook& b, uint8_t side, int64_t price, int64_t qty, uint64_t orders_in,
                                   bool snapshot, int64_t now_ns) {
  LevelChange ch;
  apply_level(b, side, price, qty, orders_in, snapshot, now_ns, ch);
  return ch;
}

void book_clear_side(LevelBook& b, uint8_t code) {
  for (uint8_t sd = 0; sd < 2; ++sd) {
    if (code != 2 && code != sd) continue;
    BookSide& s = b.side(sd);
    core::paged_clear(s.near);
    s.far.clear();
    s.best.reset();
    s.near_count = 0;
  }
  const bool empty = b.bid.near_count == 0 && b.bid.far.empty() && b.ask.near_count == 0 && b.ask.far.empty();
  if (code == 2 || empty) b.anchor.reset();
  b.crossed = false;
}

BookChange l2_book_apply_event(LevelBook& b, const core::MarketEvent& ev, int64_t now_ns) {
  b.changes.clear();
  BookChange out = BookChange::of(ChangeKind::None);
  switch (ev.kind_byte()) {
    case 2: {
      const uint8_t side = ev.side();
      if (side > 1) return out;
      const bool snapshot = (ev.flags() & 2) != 0 || b.in_snapshot;
      out.kind = ChangeKind::Level;
      apply_level(b, side, ev.price, ev.qty, static_cast<uint64_t>(ev.aux), snapshot, now_ns, out.change);
      return out;
    }
    case 3:
      if (ev.side() > 2) return out;
      book_clear_side(b, ev.side());
      out.kind = ChangeKind::Cleared;
      out.code = ev.side();
      return out;
    case 4:
      b.in_snapshot = true;
      out.kind = ChangeKind::SnapshotBegin;
      return out;
    case 5:
      b.in_snapshot = false;
      b.snapshot_done = true;
      out.kind = ChangeKind::SnapshotEnd;
      return out;
    default:
      return out;
  }
}

void level_book_take_changes(LevelBook& b, std::vector<LevelChange>& out) {
  out.clear();
  out.insert(out.end(), b.changes.begin(), b.changes.end());
  b.changes.clear();
}

void level_book_collect(const LevelBook& b, uint8_t side, uint64_t n, std::vector<std::pair<int64_t, BookLevel>>& out) {
  out.clear();
  if (n == 0 || !b.anchor || side > 1) return;
  std::optional<int64_t> p = b.side(side).best;
  for (uint64_t i = 0; i < n && p; ++i) {
    out.emplace_back(*p, level_book_get(b, side, *p));
    p = level_book_next_best(b, side, *p);
  }
}

void level_book_digest(const LevelBook& b, StateDigest& d) {
  for (uint8_t sd = 0; sd < 2; ++sd) {
    const BookSide& s = b.side(sd);
    d.lane(s.near_count + s.far.size());
    level_book_for_each_ascending(b, sd, [&](int64_t p, const BookLevel& l) {
      d.lane(static_cast<uint64_t>(p));
      d.lane(static_cast<uint64_t>(l.size));
      d.lane(l.orders);
      d.lane(static_cast<uint64_t>(l.traded));
    });
  }
  d.lane(b.bid.best ? 1 : 0);
  d.lane(b.bid.best ? static_cast<uint64_t>(*b.bid.best) : 0);
  d.lane(b.ask.best ? 1 : 0);
  d.lane(b.ask.best ? static_cast<uint64_t>(*b.ask.best) : 0);
  d.lane(b.crossed ? 1 : 0);
}

void level_book_reset(LevelBook& b) {
  book_clear_side(b, 2);
  b.in_snapshot = false;
  b.snapshot_done = false;
  b.changes.clear();
}

bool level_book_add_traded(LevelBook& b, uint8_t side, int64_t price, int64_t qty) {
  if (!b.anchor || side > 1) return false;
  BookSide& s = b.side(side);
  BookLevel* l = nullptr;
  if (is_far(b, price)) {
    auto it = s.far.find(price);
    if (it != s.far.end()) l = &it->second;
  } else if (core::PagedPage<BookLevel>* page = core::paged_page(s.near, price >> 8)) {
    l = &page->elements[price & 255];
  }
  if (l == nullptr || l->size <= 0) return false;
  l->traded = sat_add(l->traded, qty);
  return true;
}

}  // namespace qx::book
