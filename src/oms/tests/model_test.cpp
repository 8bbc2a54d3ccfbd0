// Order model: reason codes and names, order ids, and the book read interface
// over each book kind.
#include <gtest/gtest.h>

#include <set>

#include "book/level_book.hpp"
#include "book/mbo.hpp"
#include "oms/book_view.hpp"
#include "oms/types.hpp"

namespace qx::oms {
namespace {

// Walks all 256 byte values, so a code added, dropped or renumbered shows up here. Codes 0 to 10
// and 39 to 51 are valid, 11 + 13 = 24. The loop counter is an int because a uint8_t would wrap at
// 255 and never end the loop.
TEST(RejectReason, CodesAreFixedAndNamedOnce) {
  std::set<std::string_view> names;
  int count = 0;
  for (int code = 0; code < 256; ++code) {
    auto r = reject_reason_from_code(static_cast<uint8_t>(code));
    const bool valid = code <= 10 || (code >= 39 && code <= 51);
    ASSERT_EQ(r.has_value(), valid) << code;
    if (!r) continue;
    ++count;
    EXPECT_EQ(static_cast<int>(*r), code);
    EXPECT_FALSE(reject_reason_name(*r).empty());
    // The shift by one keeps code 0 apart from no reason: code 0 is stored as 1, code 51 as 52.
    names.insert(reject_reason_name(*r));
    // Byte form: code + 1, 0 = none.
    EXPECT_EQ(reject_reason_byte(r), code + 1);
    EXPECT_EQ(reject_reason_from_byte(static_cast<uint8_t>(code + 1)), r);
  }
  EXPECT_EQ(count, 24);
  // As many distinct names as codes means that no two reasons share a name.
  EXPECT_EQ(names.size(), 24u);
  EXPECT_EQ(reject_reason_byte(std::nullopt), 0);
  EXPECT_EQ(reject_reason_from_byte(0), std::nullopt);
  EXPECT_NE(RejectReason::NoRoute, RejectReason::UnknownInstrument);
  EXPECT_EQ(reject_reason_name(RejectReason::NoRoute), "NoRoute");
  EXPECT_EQ(reject_reason_name(RejectReason::UnknownInstrument), "UnknownInstrument");
  EXPECT_EQ(reject_reason_name(RejectReason::ProtectionBusy), "ProtectionBusy");
}

TEST(OrderIds, OwnerByteOnTopCounterBelow) {
  EXPECT_EQ(make_order_id(3, 1), (uint64_t{3} << 56) + 1);
  EXPECT_EQ(order_id_owner(make_order_id(0xAB, 12345)), 0xAB);
  // Bit 56 would fall into the owner byte. It is masked off, leaving owner 1 with counter 0, so a
  // large counter cannot change the owner.
  EXPECT_EQ(make_order_id(1, uint64_t{1} << 56), uint64_t{1} << 56);  // counter wraps within 56 bits
  EXPECT_EQ(route_order_state_label(RouteOrderState::StatusUnknown), "UNKNOWN - asking the broker");
  // Indexed by the numeric value of RouteOrderState, so the order of the rows matters. Values 1,
  // 3, 4 and 5 all read as Working.
  const OrderState rows[] = {OrderState::Pending, OrderState::Working,   OrderState::PartFilled,
                             OrderState::Working, OrderState::Working,   OrderState::Working,
                             OrderState::Filled,  OrderState::Cancelled, OrderState::Refused};
  for (uint8_t i = 0; i < 9; ++i) EXPECT_EQ(route_state_as_order_state(static_cast<RouteOrderState>(i)), rows[i]);
}

// Collects levels in the order visited. The callback returns false to stop, after the current
// level has been stored, so stop_at 2 gives two levels. The default of -1 never equals a size and
// lets the visit run to its end.
std::vector<Quote> visit_all(const BookView& v, uint8_t side, uint64_t n, int stop_at = -1) {
  std::vector<Quote> out;
  auto f = [&](int64_t p, int64_t s) {
    out.push_back({p, s});
    return static_cast<int>(out.size()) != stop_at;
  };
  v.visit_levels(side, n, f);
  return out;
}

TEST(VecBook, EightOperations) {
  VecBook b;
  EXPECT_EQ(b.best_bid(), std::nullopt);
  EXPECT_EQ(b.level_size(kBid, 100), 0);
  EXPECT_TRUE(visit_all(b, kAsk, UINT64_MAX).empty());
  EXPECT_EQ(b.crossed(), 0);
  b.bids = {{101, 3}, {100, 5}, {98, 1}};
  EXPECT_EQ(b.level_size(kBid, 100), 5);
  EXPECT_EQ(b.level_size(kBid, 99), 0);
  // VecBook keeps a price and a size per level, so the order count reads 0 even where there is
  // size.
  EXPECT_EQ(b.level_orders(kBid, 100), 0u);
  EXPECT_EQ(b.snapshot_state(), 1);
  EXPECT_EQ(visit_all(b, kBid, 10).size(), 3u);
  EXPECT_EQ(visit_all(b, kBid, 10, 2).size(), 2u);
  EXPECT_TRUE(visit_all(b, kBid, 0).empty());
  // A book with only one side filled does not count as crossed.
  EXPECT_EQ(b.crossed(), 0);
  // Added worst price first, yet 102 must come out as the best ask: set_level keeps the side
  // sorted.
  b.set_level(kAsk, 103, 2);
  b.set_level(kAsk, 102, 4);
  EXPECT_EQ(b.best(5), (Quote{102, 4}));  // any non-zero side reads as the ask
  EXPECT_EQ(b.level_size(kAsk, 103), 2);
  // Size 0 removes the level, so the next one, 103, becomes the best.
  b.set_level(kAsk, 102, 0);
  EXPECT_EQ(b.best_ask(), (Quote{103, 2}));
  // Equal best prices already count as crossed; the bid need not be higher than the ask.
  VecBook c;
  c.bids = {{100, 1}};
  c.asks = {{100, 2}};
  EXPECT_EQ(c.crossed(), 1);
}

TEST(LevelBookView, ReadsNearFarAndSnapshotState) {
  book::BookConfig cfg;
  // A small distance makes the bid at 900 below land in the far part of the book, so reads have to
  // cover both parts.
  cfg.max_distance = 50;
  book::LevelBook b = book::level_book_new(cfg);
  LevelBookView v(b);
  EXPECT_EQ(v.best_bid(), std::nullopt);
  EXPECT_EQ(v.level_size(kBid, 100), 0);
  EXPECT_TRUE(visit_all(v, kBid, UINT64_MAX).empty());
  book::level_book_apply_level(b, 0, 1000, 7, 2, false, 1);
  book::level_book_apply_level(b, 0, 900, 4, 1, false, 2);  // far from the anchor
  book::level_book_apply_level(b, 1, 1001, 3, 1, false, 3);
  EXPECT_EQ(v.snapshot_state(), 0);
  EXPECT_EQ(v.best_bid(), (Quote{1000, 7}));
  EXPECT_EQ(v.best(9), (Quote{1001, 3}));
  EXPECT_EQ(v.level_size(kBid, 900), 4);
  EXPECT_EQ(v.level_orders(kBid, 1000), 2u);
  EXPECT_EQ(v.level_size(kBid, 950), 0);
  // Near and far levels come out as one list, best price first.
  EXPECT_EQ(visit_all(v, kBid, UINT64_MAX), (std::vector<Quote>{{1000, 7}, {900, 4}}));
  // A best price far from the anchor is still found with its size.
  book::LevelBook far = book::level_book_new(cfg);
  LevelBookView fv(far);
  book::level_book_apply_level(far, 1, 1001, 3, 1, false, 1);
  book::level_book_apply_level(far, 0, 700, 6, 1, false, 2);
  // The anchor is dereferenced next, so a missing one has to end the test here. The check after it
  // proves that 700 really lies beyond max_distance; otherwise the best bid would only test the
  // near part.
  ASSERT_TRUE(far.anchor.has_value());
  EXPECT_GT(std::abs(700 - *far.anchor), cfg.max_distance);
  EXPECT_EQ(fv.best_bid(), (Quote{700, 6}));
  book::MboBook m = book::mbo_book_new(book::BookConfig{});
  EXPECT_EQ(MboBookView(m).snapshot_state(), 2);
}

}  // namespace
}  // namespace qx::oms
