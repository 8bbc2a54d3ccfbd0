/*
 * Answers the BookView questions for the engine's books and for the small sorted vector book.
 * LevelBookView keeps only a pointer and reads the live book on each call, so the book must
 * outlive the view and changes show at once. MboBookView passes its questions to a LevelBookView
 * over the order book's levels. VecBook owns its data, and its lookups and its writer share one
 * binary search, which relies on the sort order that set_level keeps.
 */
#include "oms/book_view.hpp"

#include <algorithm>
#include <cstdlib>

#include "book/level_book.hpp"
#include "book/mbo.hpp"

namespace qx::oms {

namespace {

std::optional<Quote> level_best(const book::LevelBook& b, uint8_t side) {
  const book::BookSide& s = b.side(side);
  if (!s.best) return std::nullopt;
  // Without an anchor no level is looked up: the best price is still reported, with size 0.
  if (!b.anchor) return Quote{*s.best, 0};
  return Quote{*s.best, book::level_book_get(b, side, *s.best).size};
}

book::BookLevel level_cell(const book::LevelBook& b, uint8_t side, int64_t price) {
  if (!b.anchor) return book::BookLevel{};
  return book::level_book_get(b, side, price);
}

// Folds any non-zero side byte to the ask before it reaches the engine's book.
uint8_t side_of(uint8_t side) {
  return side == kBid ? kBid : kAsk;
}

// The first level of a side not better than `price` (bids descend, asks ascend).
template <class V>
auto level_place(V& v, uint8_t side, int64_t price) {
  // The result is either the level itself or the place to insert it. With bids 105, 103, 100,
  // asking for 103 finds that level, and asking for 104 also gives the position of 103, where 104
  // belongs.
  if (side == kBid)
    return std::lower_bound(v.begin(), v.end(), price, [](const Quote& q, int64_t p) { return q.price > p; });
  return std::lower_bound(v.begin(), v.end(), price, [](const Quote& q, int64_t p) { return q.price < p; });
}

}  // namespace

std::optional<Quote> LevelBookView::best_bid() const {
  return level_best(*b_, kBid);
}
std::optional<Quote> LevelBookView::best_ask() const {
  return level_best(*b_, kAsk);
}
int64_t LevelBookView::level_size(uint8_t side, int64_t price) const {
  return level_cell(*b_, side_of(side), price).size;
}
uint32_t LevelBookView::level_orders(uint8_t side, int64_t price) const {
  return level_cell(*b_, side_of(side), price).orders;
}
void LevelBookView::visit_levels(uint8_t side, uint64_t max_levels, LevelVisitor visit) const {
  book::level_book_walk(*b_, side_of(side), max_levels, [&](int64_t p, int64_t s) { return visit(p, s); });
}
uint8_t LevelBookView::snapshot_state() const {
  return b_->snapshot_done ? 1 : 0;
}
uint8_t LevelBookView::crossed() const {
  return b_->crossed ? 1 : 0;
}

MboBookView::MboBookView(const book::MboBook& b) : levels_(b.levels) {}

std::optional<Quote> VecBook::best_bid() const {
  if (bids.empty()) return std::nullopt;
  return bids.front();
}
std::optional<Quote> VecBook::best_ask() const {
  if (asks.empty()) return std::nullopt;
  return asks.front();
}

int64_t VecBook::level_size(uint8_t side, int64_t price) const {
  const std::vector<Quote>& v = side == kBid ? bids : asks;
  auto it = level_place(v, side, price);
  // The search may stop at a neighbouring price, so the price is compared again; a missing level
  // has size 0.
  return it != v.end() && it->price == price ? it->size : 0;
}

void VecBook::visit_levels(uint8_t side, uint64_t max_levels, LevelVisitor visit) const {
  const std::vector<Quote>& v = side == kBid ? bids : asks;
  for (uint64_t i = 0; i < v.size() && i < max_levels; ++i)
    if (!visit(v[i].price, v[i].size)) return;
}

uint8_t VecBook::crossed() const {
  // Equal best prices count as crossed; a book with an empty side does not.
  return !bids.empty() && !asks.empty() && bids.front().price >= asks.front().price ? 1 : 0;
}

void VecBook::set_level(uint8_t side, int64_t price, int64_t size) {
  std::vector<Quote>& v = side == kBid ? bids : asks;
  auto it = level_place(v, side, price);
  const bool found = it != v.end() && it->price == price;
  // Removing a level that is not there changes nothing.
  if (size <= 0) {
    if (found) v.erase(it);
  } else if (found) {
    it->size = size;
  } else {
    v.insert(it, Quote{price, size});
  }
}

}  // namespace qx::oms
