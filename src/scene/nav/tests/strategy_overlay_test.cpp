/*
 * Checks the sample overlay events, the trade result arithmetic, and the fixed-size event buffer
 * with its label table. The sample test compares each generated record with a hand-written table
 * of fractions, scaled to the visible time and price range. Trade results appear twice: inside the
 * sample records, and in a table of rounding and overflow cases. The buffer tests fill it past its
 * limits, then raise an exception under its lock and go on using it.
 */
#include "scene/nav/strategy_overlay.hpp"

#include <gtest/gtest.h>

#include <climits>
#include <cmath>
#include <vector>

namespace qx::scene {
namespace {

// The id is fixed at 77 so the records can be checked for carrying their instrument.
core::Instrument instrument(uint8_t price_exp, int64_t tick_units, uint8_t qty_exp, int64_t point_value) {
  core::Instrument i;
  i.id = 77;
  i.price_exp = price_exp;
  i.tick_units = tick_units;
  i.qty_exp = qty_exp;
  i.point_value = point_value;
  return i;
}

// The sample's rows as written down independently: time fraction, order, type, side, leg,
// price fraction (negative: no price), size in units of q, label text.
struct Row {
  // Fractions run over the visible range: with 1000 ns and 100 ticks, tk 0.10 is 100 ns after the
  // start and pk 0.24 is 24 ticks above the low.
  double tk;
  uint64_t order;
  uint8_t type, side, leg;
  double pk;
  int size_q;
  const char* label;
};

// Rows are in record order, and a row's index is also its expected sequence number. The tests pick
// records by fixed index (2, 7 to 11, 15, 26, 32), so a row added in the middle shifts those too.
std::vector<Row> sample_rows() {
  std::vector<Row> r = {{0.10, 0, 1, 1, 0, 0.24, 0, "Long setup"}, {0.10, 1, 2, 1, 1, 0.30, 1, "stop"},
                        {0.10, 2, 2, 2, 2, 0.16, 1, nullptr},      {0.10, 3, 2, 2, 3, 0.80, 1, nullptr},
                        {0.16, 1, 9, 1, 1, 0.30, 1, nullptr},      {0.16, 0, 10, 0, 0, 0.30, 1, nullptr},
                        {0.16, 0, 11, 1, 0, 0.30, 1, nullptr}};
  // Five moves of order 2, at times 0.21 to 0.41 and prices 0.20 to 0.36. They become records 7 to
  // 11.
  for (int i = 1; i <= 5; ++i) r.push_back({0.16 + 0.05 * i, 2, 4, 2, 2, 0.16 + 0.04 * i, 1, nullptr});
  const std::vector<Row> rest = {{0.47, 3, 9, 2, 3, 0.80, 1, nullptr},
                                 {0.47, 2, 6, 2, 2, -1, 0, nullptr},
                                 {0.47, 0, 10, 0, 0, -1, 0, nullptr},
                                 {0.47, 0, 12, 2, 0, 0.80, 1, nullptr},
                                 {0.52, 0, 15, 0, 0, -1, 0, "roll to next contract"},
                                 {0.60, 0, 1, 2, 0, 0.76, 0, "Short setup"},
                                 {0.62, 4, 2, 2, 1, 0.70, 1, nullptr},
                                 {0.62, 4, 9, 2, 1, 0.70, 1, nullptr},
                                 {0.62, 0, 10, 0, 0, 0.70, -1, nullptr},
                                 {0.62, 0, 11, 2, 0, 0.70, 1, nullptr},
                                 {0.62, 5, 2, 1, 2, 0.88, 1, nullptr},
                                 {0.80, 5, 8, 1, 2, 0.88, 1, nullptr},
                                 {0.80, 5, 9, 1, 2, 0.88, 1, nullptr},
                                 {0.80, 0, 10, 0, 0, -1, 0, nullptr},
                                 {0.80, 0, 12, 1, 0, 0.88, 1, nullptr},
                                 {0.90, 6, 9, 1, 1, 0.40, 1, nullptr},
                                 {0.90, 0, 10, 0, 0, 0.40, 1, nullptr},
                                 {0.90, 0, 11, 1, 0, 0.40, 1, nullptr},
                                 {0.90, 7, 2, 2, 2, 0.28, 1, nullptr},
                                 {0.90, 8, 2, 2, 3, 0.62, 1, nullptr},
                                 {0.95, 0, 1, 1, 0, 0.50, 0, nullptr}};
  r.insert(r.end(), rest.begin(), rest.end());
  return r;
}

std::string label_of(const OverlayEventBuffer& b, uint32_t id) {
  // Id 0 means no label, and an empty cell reads as an empty string too.
  return id && b.labels[id] ? *b.labels[id] : std::string();
}

TEST(SampleOverlayEvents, RecordsFollowTheSampleTradesOnTheVisibleRange) {
  // price_exp 2, tick 5 units, qty_exp 3: q = 2000; one tick on one unit is 0.05 money.
  const auto inst = instrument(2, 5, 3, 1);
  const int64_t start = 1'700'000'000'000'000'000, end = start + 1000, low = 5000, high = 5100;
  const auto buf = sample_overlay_events(inst, start, end, low, high);
  const std::vector<Row> rows = sample_rows();
  ASSERT_EQ(buf->count, rows.size());
  ASSERT_EQ(rows.size(), 33u);
  const int64_t q = 2000;
  for (size_t i = 0; i < rows.size(); ++i) {
    SCOPED_TRACE(i + 1);
    const Row& r = rows[i];
    const OverlayEvent& e = buf->records[i];
    // The fraction is turned into whole nanoseconds before the start is added. Near 1.7 × 10^18
    // neighbouring doubles are 256 apart, so a sum done in double would lose the offset. The cast
    // cuts off, while prices are rounded.
    EXPECT_EQ(e.time, start + int64_t(r.tk * 1000));
    EXPECT_EQ(e.sequence, i);
    EXPECT_EQ(e.order, r.order);
    EXPECT_EQ(e.type, r.type);
    EXPECT_EQ(e.side, r.side);
    EXPECT_EQ(e.leg, r.leg);
    // A negative fraction marks an event without a price, which is stored as 0.
    EXPECT_EQ(e.price, r.pk < 0 ? 0 : low + std::llround(r.pk * 100));
    EXPECT_EQ(e.size, r.size_q * q);
    EXPECT_EQ(label_of(*buf, e.label), r.label ? r.label : "");
    EXPECT_EQ(e.instrument, 77u);
    EXPECT_EQ(e.flags, i == 32 ? 8 : 0);
  }
  // Moved stops carry the price they came from.
  for (size_t j = 0; j < 5; ++j) {
    EXPECT_EQ(buf->records[7 + j].price2, low + std::llround((0.16 + 0.04 * double(j)) * 100)) << j;
    // The first move starts from the price at which order 2 was placed, record 2; each later one
    // starts from the move before it.
    EXPECT_EQ(buf->records[7 + j].price2, buf->records[j ? 6 + j : 2].price) << j;
  }
  EXPECT_EQ(buf->records[7].price2, 5016);
  EXPECT_EQ(buf->records[11].price2, 5032);
  EXPECT_EQ(buf->records[11].price, 5036);
  // Long: 50 ticks × 2000 × 5 / 10^5 = 5; short: −18 ticks → −1.8 → −2.
  EXPECT_EQ(buf->records[15].price2, 5);
  // The short enters at 0.70 and leaves at 0.88 of 100 ticks, so the rise of 18 ticks is a loss.
  // The divisor 10^5 joins two price digits and three quantity digits.
  EXPECT_EQ(buf->records[26].price2, -2);
  // Four labels were stored under ids 1 to 4, so 5 is the next free one.
  EXPECT_EQ(buf->next_label, 5u);
  EXPECT_EQ(buf->epoch, 1u);
}

TEST(SampleOverlayEvents, NarrowAndDegenerateRanges) {
  const auto inst = instrument(0, 1, 0, 1);
  // A range of 0 ns (or reversed) places everything at the start; 8 ticks or less uses 8.
  for (int64_t end : {int64_t(1000), int64_t(1001), int64_t(0)}) {
    // With an end of 1001 the range is 1 ns, and every fraction of it is cut to 0. The price range
    // of 3 ticks is widened to 8.
    const auto buf = sample_overlay_events(inst, 1000, end, 100, 103);
    for (size_t i = 0; i < buf->count; ++i) EXPECT_EQ(buf->records[i].time, 1000) << i;
    EXPECT_EQ(buf->records[2].price, 101);  // 0.16 × 8 = 1.28
    EXPECT_EQ(buf->records[0].price, 102);  // 0.24 × 8 = 1.92
    EXPECT_EQ(buf->records[1].price, 102);  // 0.30 × 8 = 2.4
    EXPECT_EQ(buf->records[3].price, 106);  // 0.80 × 8 = 6.4
    EXPECT_EQ(buf->records[1].size, 2);     // qty_exp 0: two units
    EXPECT_EQ(buf->records[15].price2, 8);  // (6 − 2) × 2
  }
  // Extreme ranges saturate instead of wrapping.
  const auto wide = sample_overlay_events(inst, INT64_MIN, INT64_MAX, INT64_MIN, INT64_MAX);
  // The distance from INT64_MIN to INT64_MAX doesn't fit in 64 signed bits; a wrapped span would
  // break the time order checked next.
  ASSERT_EQ(wide->count, 33u);
  for (size_t i = 1; i < wide->count; ++i) EXPECT_GE(wide->records[i].time, wide->records[i - 1].time) << i;
  EXPECT_GT(wide->records[3].price, wide->records[2].price);
  // Two units at 25 quantity digits would be 2 × 10^25, beyond int64_t, so the scale stops at
  // 10^18.
  EXPECT_EQ(sample_overlay_events(instrument(0, 1, 25, 1), 0, 10, 0, 10)->records[1].size, 2'000'000'000'000'000'000);
}

TEST(OverlayTradeResult, RoundsScalesAndSaturates) {
  struct Case {
    int64_t ticks, size, tick_units, point_value;
    uint8_t price_exp, qty_exp;
    int64_t want;
  };
  // The result is ticks × size × tick_units × point_value, divided by 10 to the sum of both
  // exponents and rounded. In the large cases 10^18 × 2·10^18 × 10^18 is 2·10^54, and dividing by
  // 10^36 gives 2·10^18. Results outside int64_t end at its nearer limit.
  const Case cases[] = {
      {1, 1, 5, 1, 1, 0, 1},  // 0.5 rounds away from zero
      {-1, 1, 5, 1, 1, 0, -1},
      {1, 1, 4, 1, 1, 0, 0},        // 0.4
      {3, 2000, 25, 10, 2, 3, 15},  // 3 × 2000 × 25 × 10 / 10^5
      {1'000'000'000'000'000'000, 2'000'000'000'000'000'000, 1'000'000'000'000'000'000, 1, 18, 18,
       2'000'000'000'000'000'000},  // needs more than 128 bits before the division
      {1'000'000'000'000'000'000, 2'000'000'000'000'000'000, 1'000'000'000'000'000'000, 1, 30, 30,
       2'000'000'000'000'000'000},  // the divisor stops at 10^36
      {INT64_MAX, INT64_MAX, INT64_MAX, INT64_MAX, 0, 0, INT64_MAX},
      {INT64_MAX, -INT64_MAX, INT64_MAX, INT64_MAX, 18, 18, INT64_MIN},
      {INT64_MIN, 1, 1, 1, 0, 0, INT64_MIN},
      {0, INT64_MAX, INT64_MAX, INT64_MAX, 0, 0, 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.ticks);
    EXPECT_EQ(overlay_trade_result(instrument(c.price_exp, c.tick_units, c.qty_exp, c.point_value), c.ticks, c.size),
              c.want);
  }
}

TEST(OverlayEventBuffer, FullBufferDropsAndLabelsRunOut) {
  OverlayEventBuffer buf;
  for (int i = 0; i < 300; ++i) {
    OverlayEvent e;
    e.time = i;
    // Pushing overwrites this with the record's position, which is why record 255 has sequence
    // 255.
    e.sequence = 999;
    overlay_event_push(buf, e);
  }
  // Once 256 records are in, later pushes are dropped and the earliest stay.
  EXPECT_EQ(buf.count, 256u);
  EXPECT_EQ(buf.records[255].time, 255);
  EXPECT_EQ(buf.records[255].sequence, 255u);
  // Cell 0 is never used: ids 1..15, then 0 and nothing kept.
  for (uint32_t id = 1; id < 16; ++id) EXPECT_EQ(overlay_label_intern(buf, "x" + std::to_string(id)), id);
  EXPECT_EQ(overlay_label_intern(buf, "late"), 0u);
  // The refused label doesn't move the counter, so it stays at 16.
  EXPECT_EQ(buf.next_label, 16u);
  EXPECT_FALSE(buf.labels[0]);
  EXPECT_EQ(*buf.labels[15], "x15");
  // A failure under the lock poisons the buffer; pushes and interning still work.
  OverlayEventBuffer b2;
  // The exception must reach the caller as well as set the poisoned flag.
  EXPECT_THROW(overlay_events_locked(b2, [](OverlayEventBuffer&) -> int { throw std::runtime_error("boom"); }),
               std::runtime_error);
  EXPECT_TRUE(b2.poisoned);
  overlay_event_push(b2, OverlayEvent{});
  EXPECT_EQ(overlay_label_intern(b2, ""), 1u);
  EXPECT_EQ(overlay_label_intern(b2, "again"), 2u);
  // A poisoned buffer can still be locked, and the callback's result comes back. The count of 1 is
  // the single push made after the failure.
  EXPECT_EQ(overlay_events_locked(b2, [](OverlayEventBuffer& b) { return b.count; }), 1u);
}

}  // namespace
}  // namespace qx::scene
