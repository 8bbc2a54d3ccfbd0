#include "scene/candle/tester.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <limits>
#include <mutex>
#include <random>
#include <sstream>

#include "scene/candle/candle_chart.hpp"
#include "scene/candle/overlays.hpp"
#include "scene/candle/tests/walk_bars.hpp"
#include "scene/nav/quad_util.hpp"
#include "scene_dump.hpp"

namespace qx::scene {
namespace {

core::Instrument plain(uint8_t price_exp = 2, uint8_t qty_exp = 0) {
  core::Instrument i;
  i.tick_units = 1;
  i.point_value = 1'000'000;
  i.price_exp = price_exp;
  i.qty_exp = qty_exp;
  return i;
}

std::string money(int64_t m) {
  TextBuf t;
  write_money_micros(t, m);
  return std::string(textbuf_as_str(t));
}

JournalRecord rec(int64_t time, uint8_t kind, int64_t id, int64_t price, int64_t amount, uint8_t side, uint8_t role = 0,
                  uint32_t text = 0, int64_t value = 0) {
  return journal_record_make(time, kind, id, price, amount, side, role, text, value);
}

std::unique_ptr<TesterOverlay> replay(std::shared_ptr<JournalSnapshot> j, const core::Instrument& inst,
                                      int64_t until = INT64_MAX) {
  auto ov = tester_overlay_new();
  tester_overlay_set_source(*ov, std::move(j), inst);
  tester_overlay_read(*ov, until);
  return ov;
}

std::string segment_label(const TesterOverlay& ov, size_t order) {
  const PriceSegment& s = ov.segments[ov.orders[order].segment];
  return std::string(s.label, s.label_len);
}

// The overlay's lists reach the chart's slots: at most 16,384 first-list lines; a later
// copy of fewer lines clears only the slots the last copy filled; after the slot bases
// move, the next copy writes every slot at the new bases and touches none at the old.
TEST(TesterCopy, CapsShorterListsAndMovedBases) {
  PanelScene scene;
  scene_clear(scene, 800, 600);
  const uint32_t n_lines = 2 * (kTesterMarkLines + 8 + kTesterLayerLines + 8);
  const uint32_t l0 = scene_alloc_lines(scene, n_lines).first;
  const uint32_t q0 = scene_alloc_quads(scene, 2 * kTesterLayerLabels).first;
  const uint32_t t0 = scene_alloc_text_slots(scene, 2 * (kTesterMarkLabels + kTesterLayerLabels), 48);
  const uint32_t half = kTesterMarkLines + 8 + kTesterLayerLines + 8;
  const TesterSlots a{q0, l0, l0 + kTesterMarkLines + 8, t0, t0 + kTesterMarkLabels};
  const TesterSlots b{q0 + kTesterLayerLabels, l0 + half, l0 + half + kTesterMarkLines + 8,
                      t0 + kTesterMarkLabels + kTesterLayerLabels, t0 + 2 * kTesterMarkLabels + kTesterLayerLabels};
  const Rect clip{0, 0, 800, 600};
  TesterOverlay ov;
  for (int i = 0; i < 20000; ++i)
    ov.mark_lines.push_back(make_line(10, float(i % 500), 20, float(i % 500), 1, 0xFF00FF00u));
  ov.generation = 1;
  const auto drawn = [&](uint32_t slot) { return scene.lines[slot].width > 0; };
  tester_overlay_copy(ov, a, clip, scene);
  EXPECT_TRUE(drawn(a.mark_lines + kTesterMarkLines - 1));
  for (uint32_t i = a.mark_lines + kTesterMarkLines; i < a.layer_lines; ++i) EXPECT_FALSE(drawn(i)) << "past the cap";
  EXPECT_FALSE(scene.clip) << "the band is off again";

  ov.mark_lines.resize(100);
  ov.generation = 2;
  tester_overlay_copy(ov, a, clip, scene);
  EXPECT_TRUE(drawn(a.mark_lines + 99));
  EXPECT_FALSE(drawn(a.mark_lines + 100)) << "the slots the last copy filled beyond the new count are cleared";
  EXPECT_FALSE(drawn(a.mark_lines + kTesterMarkLines - 1));

  // The same generation into the same slots writes nothing.
  scene.line_dirty.ranges.clear();
  tester_overlay_copy(ov, a, clip, scene);
  EXPECT_TRUE(scene.line_dirty.ranges.empty());

  ov.mark_lines.resize(50);
  ov.generation = 3;
  tester_overlay_copy(ov, b, clip, scene);
  EXPECT_TRUE(drawn(b.mark_lines + 49));
  EXPECT_FALSE(drawn(b.mark_lines + 50));
  EXPECT_TRUE(drawn(a.mark_lines + 99)) << "the old bases are left as they were";
}

TEST(TesterMoney, RoundsHalfAwayFromZeroOverTheWholeRange) {
  const std::vector<std::pair<int64_t, std::string>> cases = {
      {1'234'500, "+$1.23"},
      {1'235'000, "+$1.24"},
      {-5'000, "-$0.01"},
      {4'999, "$0.00"},
      {-4'999, "$0.00"},
      {0, "$0.00"},
      {5'000, "+$0.01"},
      {-1'235'000, "-$1.24"},
      {INT64_MAX, "+$9223372036854.78"},
      {INT64_MIN, "-$9223372036854.78"},
  };
  for (const auto& [m, want] : cases) EXPECT_EQ(money(m), want) << m;
}

TEST(TesterOrders, LabelTextsAndBracketMoney) {
  auto j = std::make_shared<JournalSnapshot>();
  const uint32_t note = j->add_text("breakout");
  const uint32_t long_note = j->add_text("a seventeen bytes");
  j->records = {
      rec(1, 9, 0, 10'000, 2, 1),              // long 2 at 100.00
      rec(2, 2, 7, 9'500, 2, 2, 2),            // sell stop at 95.00
      rec(3, 2, 8, 10'500, 0, 2, 3),           // target, amount 0: the whole position
      rec(4, 2, 9, 123'450, 1, 1, 0, note),    // buy 1 at 1234.50
      rec(5, 2, 10, 100, 3, 2, 5),             // exit
      rec(6, 2, 11, 100, 3, 2, 6),             // flatten
      rec(7, 2, 12, 100, 1, 2, 0, long_note),  // note too long: not shown
  };
  auto ov = replay(j, plain());
  tester_order_texts(*ov);
  ASSERT_EQ(ov->orders.size(), 6u);
  EXPECT_EQ(segment_label(*ov, 0), "SL 95.00 (-$10.00)");
  EXPECT_EQ(segment_label(*ov, 1), "TP 105.00 (+$10.00)");
  EXPECT_EQ(segment_label(*ov, 2), "Buy breakout 1234.50 x1");
  EXPECT_EQ(segment_label(*ov, 3), "Exit 1.00 x3");
  EXPECT_EQ(segment_label(*ov, 4), "Flatten 1.00 x3");
  EXPECT_EQ(segment_label(*ov, 5), "Sell 1.00 x1");

  // A stop while flat and without an opposite entry shows its price only.
  auto j2 = std::make_shared<JournalSnapshot>();
  j2->records = {rec(1, 2, 1, 9'500, 1, 2, 2)};
  auto ov2 = replay(j2, plain());
  tester_order_texts(*ov2);
  EXPECT_EQ(segment_label(*ov2, 0), "SL 95.00");

  // A buy of 0.5 at 1234.50.
  auto j3 = std::make_shared<JournalSnapshot>();
  j3->records = {rec(1, 2, 1, 123'450, 50'000'000, 1)};
  auto ov3 = replay(j3, plain(2, 8));
  tester_order_texts(*ov3);
  EXPECT_EQ(segment_label(*ov3, 0), "Buy 1234.50 x0.5");
}

TEST(TesterOrders, PositionTextWithOpenProfit) {
  auto j = std::make_shared<JournalSnapshot>();
  j->records = {rec(1, 9, 0, 10'000, 2, 1)};
  auto ov = replay(j, plain(2, 0));
  // 1000 ticks up on 2: 2000 x 61,725 / 10^2 = 1,234,500 micros.
  ov->instrument.point_value = 61'725;
  ov->last_price = 11'000;
  EXPECT_EQ(std::string(textbuf_as_str(tester_position_text(*ov))), "Long 2 @ 100.00  +$1.23");
  ov->last_price.reset();
  EXPECT_EQ(std::string(textbuf_as_str(tester_position_text(*ov))), "Long 2 @ 100.00");
}

TEST(TesterOrders, FillsMovesAndRemovals) {
  auto j = std::make_shared<JournalSnapshot>();
  j->records = {
      rec(1, 2, 1, 10'000, 5, 1, 1), rec(2, 9, 1, 10'000, 2, 1),  // partial fill keeps the order
      rec(3, 3, 1, 10'000, 4, 1),                                 // same price: amount only
      rec(4, 4, 1, 10'100, 0, 1),                                 // moved: a new segment
      rec(5, 9, 1, 10'100, 4, 1),                                 // the rest: removed, line closed
  };
  auto ov = replay(j, plain());
  EXPECT_TRUE(ov->orders.empty());
  ASSERT_EQ(ov->segments.size(), 2u);
  EXPECT_EQ(ov->segments[0].end, 4);
  EXPECT_EQ(ov->segments[1].end, 5);
  EXPECT_EQ(std::string(ov->segments[0].price_text, ov->segments[0].price_text_len), "100.00");
  EXPECT_EQ(ov->position, 6);
  // A fill larger than the position flips it at the fill price and time.
  j->records.push_back(rec(6, 9, 0, 10'200, 10, 2));
  ov = replay(j, plain());
  EXPECT_EQ(ov->position, -4);
  EXPECT_EQ(static_cast<int64_t>(ov->cost), 40'800);
  EXPECT_EQ(ov->position_open_time, 6);
}

TEST(TesterJournal, SnapshotRanges) {
  JournalSnapshot j;
  for (int64_t t : {10, 20, 20, 30}) j.records.push_back(rec(t, 1, 0, 1, 0, 1));
  EXPECT_EQ(j.journal_range(20, 30), std::make_pair(uint64_t{1}, uint64_t{3}));
  EXPECT_EQ(j.journal_range(25, 25), std::make_pair(uint64_t{3}, uint64_t{3}));
  EXPECT_EQ(j.journal_range(40, 50), std::make_pair(uint64_t{4}, uint64_t{4}));
  EXPECT_EQ(j.journal_range(30, 10), std::make_pair(uint64_t{3}, uint64_t{3}));
  EXPECT_FALSE(j.journal_record(4));
  EXPECT_EQ(j.journal_record(3)->time, 30);
  j.texts = {std::string("cell zero")};
  EXPECT_FALSE(j.journal_text(0));
  EXPECT_EQ(JournalSnapshot{}.journal_range(0, 100), std::make_pair(uint64_t{0}, uint64_t{0}));
}

TEST(TesterReading, ClockProvisionalMarksRollsAndRuns) {
  auto j = std::make_shared<JournalSnapshot>();
  const uint32_t sig = j->add_text("sig");
  const uint32_t roll = j->add_text("ROLL to Mar");
  const uint32_t rol = j->add_text("rol");
  JournalRecord p1 = rec(10, 1, 0, 100, 0, 1, 0, sig);
  p1.flags = 1;
  JournalRecord p2 = p1;
  p2.time = 11;
  JournalRecord fin = p1;
  fin.time = 12;
  fin.flags = 0;
  j->records = {p1,
                p2,
                fin,
                rec(13, 15, 0, 0, 0, 0, 0, roll),
                rec(14, 15, 0, 0, 0, 0, 0, rol),
                rec(15, 12, 0, 100, 0, 1, 0, 0, 5),
                rec(9, 1, 0, 100, 0, 1),
                rec(30, 1, 0, 100, 0, 2)};
  auto ov = replay(j, plain(), 20);
  EXPECT_EQ(ov->read_count, 7u);      // the record at 30 waits for a later frame
  ASSERT_EQ(ov->signals.size(), 3u);  // the one at 9 came after 15 and is ignored
  EXPECT_FALSE(ov->signals[0].visible);
  EXPECT_FALSE(ov->signals[1].visible);
  EXPECT_TRUE(ov->signals[2].visible);
  EXPECT_EQ(ov->rolls.size(), 1u);
  EXPECT_TRUE(ov->connectors.empty());  // a close with nothing open does nothing
  tester_overlay_read(*ov, 30);
  EXPECT_EQ(ov->signals.size(), 4u);
  // A new run empties every list even with fewer records.
  auto j2 = std::make_shared<JournalSnapshot>();
  j2->generation = 2;
  j2->records = {rec(1, 1, 0, 100, 0, 2)};
  tester_overlay_set_source(*ov, j2, plain());
  tester_overlay_read(*ov, 100);
  EXPECT_EQ(ov->signals.size(), 1u);
  EXPECT_TRUE(ov->rolls.empty());
  // Nested trades pair newest first.
  auto j3 = std::make_shared<JournalSnapshot>();
  j3->records = {rec(1, 11, 0, 100, 0, 1), rec(2, 11, 0, 200, 0, 1), rec(3, 12, 0, 210, 0, 2, 0, 0, 1),
                 rec(4, 12, 0, 110, 0, 2, 0, 0, 2)};
  ov = replay(j3, plain());
  ASSERT_EQ(ov->connectors.size(), 2u);
  EXPECT_EQ(ov->connectors[0].entry_price, 200);
  EXPECT_EQ(ov->connectors[1].entry_price, 100);
}

TEST(TesterReading, ALongRunKeepsItsFirstMarksLinesAndTrades) {
  auto j = std::make_shared<JournalSnapshot>();
  j->records.push_back(rec(0, 2, 1, 1000, 1, 2, 2));
  for (int64_t i = 1; i <= 20'000; ++i) {
    j->records.push_back(rec(i, 4, 1, 1000 - i % 50, 0, 2));  // a stop trailed every tick
    j->records.push_back(rec(i, 1, 0, 1000, 0, 1));           // and a mark
    j->records.push_back(rec(i, 11, 0, 1000, 0, 1));
    j->records.push_back(rec(i, 12, 0, 1001, 0, 2, 0, 0, 7));
  }
  auto ov = replay(j, plain());
  // Every step of the stop, every mark and every trade stays, the first ones too.
  ASSERT_EQ(ov->segments.size(), 20'001u);
  ASSERT_EQ(ov->signals.size(), 20'000u);
  ASSERT_EQ(ov->connectors.size(), 20'000u);
  EXPECT_EQ(ov->segments.front().start, 0);
  EXPECT_EQ(ov->segments.front().end, 1);
  EXPECT_EQ(ov->signals.front().time, 1);
  EXPECT_EQ(ov->connectors.front().entry_time, 1);
  EXPECT_EQ(ov->connectors.front().exit_time, 1);
  ASSERT_EQ(ov->orders.size(), 1u);
  EXPECT_EQ(ov->orders[0].segment, 20'000u);
  const PriceSegment& open = ov->segments[ov->orders[0].segment];
  EXPECT_EQ(open.end, kOpenEnd);
  EXPECT_EQ(open.start, 20'000);
  EXPECT_EQ(ov->signals.back().time, 20'000);
}

TEST(TesterReading, TextLabelsStopOnceThereAre8192Segments) {
  // segments before the labels, labels asked for, segments after, whether the last one is a label
  const struct {
    int before, labels;
    size_t after;
    bool last_is_label;
  } cases[] = {{8190, 1, 8191, true}, {8191, 1, 8192, true}, {8191, 2, 8192, true}, {8192, 1, 8192, false}};
  for (const auto& c : cases) {
    auto j = std::make_shared<JournalSnapshot>();
    j->records.push_back(rec(0, 2, 1, 1000, 1, 2, 2));
    for (int i = 1; i < c.before; ++i) j->records.push_back(rec(i, 4, 1, 1000 - i % 50, 0, 2));
    for (int k = 0; k < c.labels; ++k) j->records.push_back(rec(c.before + k, 1, 0, 990, 0, 1, 10));
    auto ov = replay(j, plain());
    EXPECT_EQ(ov->segments.size(), c.after) << c.before << " + " << c.labels;
    EXPECT_EQ(ov->segments.back().style == 3, c.last_is_label) << c.before << " + " << c.labels;
    EXPECT_EQ(ov->segments.front().start, 0) << "the first order line stays";
  }
}

// Buying more into a position whose cost basis is at its limit keeps the basis there.
TEST(TesterReading, TheCostBasisSaturates) {
  auto j = std::make_shared<JournalSnapshot>();
  j->records = {rec(1, journal_kind::kFill, 0, 4'000'000'000'000'000, 3, 1)};
  auto ov = replay(j, plain());
  ASSERT_EQ(ov->position, 3);
  const __int128 kMax = std::numeric_limits<__int128>::max();
  ov->cost = kMax - 1'000;
  j->records.push_back(rec(2, journal_kind::kFill, 0, 4'000'000'000'000'000, 3, 1));
  tester_overlay_read(*ov, INT64_MAX);
  EXPECT_EQ(ov->position, 6);
  EXPECT_TRUE(ov->cost == kMax);
  // Selling half of it keeps the average: (2^127 - 1) x 3 / 6 rounds to 2^126, half remains.
  j->records.push_back(rec(3, journal_kind::kFill, 0, 4'000'000'000'000'000, 3, 2));
  tester_overlay_read(*ov, INT64_MAX);
  EXPECT_EQ(ov->position, 3);
  EXPECT_TRUE(ov->cost == (static_cast<__int128>(1) << 126) - 1);
  // A position record that shrinks it keeps the average too: 3 x 2^125 x 2 / 3 = 2^126,
  // though the product 3 x 2^126 would not fit.
  ov->cost = 3 * (static_cast<__int128>(1) << 125);
  j->records.push_back(rec(4, journal_kind::kPosition, 0, 4'000'000'000'000'000, 2, 0));
  tester_overlay_read(*ov, INT64_MAX);
  EXPECT_EQ(ov->position, 2);
  EXPECT_TRUE(ov->cost == static_cast<__int128>(1) << 126);
  // One that grows it past what the basis can hold stops at the limit.
  ov->cost = kMax / 2;
  j->records.push_back(rec(5, journal_kind::kPosition, 0, 4'000'000'000'000'000, 5, 0));
  tester_overlay_read(*ov, INT64_MAX);
  EXPECT_EQ(ov->position, 5);
  EXPECT_TRUE(ov->cost == kMax);
}

TEST(TesterReading, APositionRecordWithoutAPriceOpensNothingWhileFlat) {
  auto j = std::make_shared<JournalSnapshot>();
  j->records = {rec(1, journal_kind::kPosition, 0, 0, 3, 0)};
  auto ov = replay(j, plain());
  EXPECT_EQ(ov->position, 0);
  EXPECT_EQ(ov->position_version, 0u);
  EXPECT_EQ(std::string(textbuf_as_str(tester_position_text(*ov))), "");
  // The next record with its price opens it then, at that price and time.
  j->records.push_back(rec(2, journal_kind::kPosition, 0, 12'345, 3, 0));
  tester_overlay_read(*ov, INT64_MAX);
  EXPECT_EQ(ov->position, 3);
  EXPECT_TRUE(ov->cost == 3 * 12'345);
  EXPECT_EQ(ov->position_open_time, 2);
  // Once open, a record at 0 changes the size and keeps the average.
  j->records.push_back(rec(3, journal_kind::kPosition, 0, 0, 6, 0));
  tester_overlay_read(*ov, INT64_MAX);
  EXPECT_EQ(ov->position, 6);
  EXPECT_TRUE(ov->cost == 6 * 12'345);
}

// ---- replay against the exact reference ----

TEST(TesterReference, TwoHundredRandomJournalsAgreeWithFractions) {
  std::mt19937_64 rng(42);
  std::ostringstream input;
  std::vector<std::string> ours;
  for (int n = 0; n < 200; ++n) {
    core::Instrument inst = plain(static_cast<uint8_t>(rng() % 4), 0);
    inst.tick_units = 1 + static_cast<int64_t>(rng() % 25);
    inst.point_value = 1 + static_cast<int64_t>(rng() % 5'000'000);
    const int64_t last = static_cast<int64_t>(rng() % 20'000) - 500;
    auto j = std::make_shared<JournalSnapshot>();
    const size_t count = 20 + rng() % 120;
    for (size_t k = 0; k < count; ++k) {
      const uint8_t kinds[] = {9, 9, 9, 9, 10, 2, 2, 3, 4, 6, 11, 12};
      const uint8_t kind = kinds[rng() % std::size(kinds)];
      const uint8_t side = static_cast<uint8_t>(1 + rng() % 2);
      const int64_t price = static_cast<int64_t>(rng() % 20'000) - 500;
      int64_t amount = 1 + static_cast<int64_t>(rng() % 9);
      if (kind == 10) amount = static_cast<int64_t>(rng() % 19) - 9;
      if (kind == 3 || kind == 4) amount = static_cast<int64_t>(rng() % 5);
      const uint8_t role = static_cast<uint8_t>(rng() % 5);
      const int64_t id = static_cast<int64_t>(rng() % 6);
      int64_t value = static_cast<int64_t>(rng() % 2'000'000'000) - 1'000'000'000;
      if (rng() % 20 == 0) value = rng() % 2 ? INT64_MIN : INT64_MAX;
      j->records.push_back(rec(static_cast<int64_t>(k), kind, id, price, amount, side, role, 0, value));
    }
    auto ov = replay(j, inst);
    ov->last_price = last;
    tester_order_texts(*ov);
    std::ostringstream o;
    o << "S " << ov->position << " " << static_cast<int64_t>(ov->cost) << "\n";
    o << "P " << textbuf_as_str(tester_position_text(*ov)) << "\n";
    for (const TradeConnector& c : ov->connectors) o << "C " << std::string(c.text, c.text_len) << "\n";
    for (size_t k = 0; k < ov->orders.size(); ++k) o << "O " << segment_label(*ov, k) << "\n";
    o << "E\n";
    ours.push_back(o.str());
    input << "J " << int(inst.price_exp) << " " << int(inst.qty_exp) << " " << inst.tick_units << " "
          << inst.point_value << " " << last << "\n";
    for (const JournalRecord& r : j->records)
      input << "R " << int(r.kind) << " " << int(r.side) << " " << int(r.role) << " " << r.id << " " << r.price << " "
            << r.amount << " " << r.value << " " << r.time << "\n";
    input << "E\n";
  }
  const std::string in_path = ::testing::TempDir() + "tester_ref_in.txt";
  std::ofstream(in_path) << input.str();
  const std::string cmd = "/usr/bin/python3 " + testing::test_file("tester_ref.py") + " < " + in_path;
  FILE* p = popen(cmd.c_str(), "r");
  ASSERT_NE(p, nullptr) << "needs /usr/bin/python3 (package python3)";
  std::string out;
  char buf[4096];
  while (std::fgets(buf, sizeof buf, p)) out += buf;
  ASSERT_EQ(pclose(p), 0) << "tester_ref.py failed";
  std::istringstream ref(out);
  std::string line, block;
  size_t n = 0;
  while (std::getline(ref, line)) {
    block += line + "\n";
    if (line == "E") {
      ASSERT_LT(n, ours.size());
      EXPECT_EQ(ours[n], block) << "journal " << n;
      ++n;
      block.clear();
    }
  }
  EXPECT_EQ(n, 200u);
}

// ---- label placement against the quadratic greedy ----

struct Item {
  float rect[4];
  uint64_t key;
};

// Visible exactly when no visible label of smaller key overlaps: decided in key order.
std::vector<bool> greedy(const std::vector<Item>& items, const std::vector<bool>& present) {
  std::vector<size_t> order;
  for (size_t i = 0; i < items.size(); ++i)
    if (present[i]) order.push_back(i);
  std::sort(order.begin(), order.end(), [&](size_t a, size_t b) { return items[a].key < items[b].key; });
  std::vector<bool> vis(items.size());
  for (size_t k = 0; k < order.size(); ++k) {
    const Item& a = items[order[k]];
    bool blocked = false;
    for (size_t m = 0; m < k && !blocked; ++m) {
      const Item& b = items[order[m]];
      blocked = vis[order[m]] && a.rect[2] > b.rect[0] && a.rect[0] < b.rect[2] && a.rect[3] > b.rect[1] &&
                a.rect[1] < b.rect[3];
    }
    vis[order[k]] = !blocked;
  }
  return vis;
}

TEST(TesterLabels, GridPlacementMatchesGreedyFullAndIncremental) {
  std::mt19937_64 rng(5);
  const Rect plot{10, 20, 900, 500};
  for (int round = 0; round < 20; ++round) {
    std::vector<Item> items(300);
    for (size_t i = 0; i < items.size(); ++i) {
      const float x = plot.x + static_cast<float>(rng() % 880), y = plot.y + static_cast<float>(rng() % 490);
      const float w = 10 + static_cast<float>(rng() % 90), h = 8 + static_cast<float>(rng() % 8);
      items[i] = {{x, y, x + w, y + h}, ((1 + rng() % 7) << 48) | i};
    }
    LabelGrid g;
    label_grid_reset(g, plot);
    std::vector<size_t> order(items.size());
    for (size_t i = 0; i < order.size(); ++i) order[i] = i;
    std::sort(order.begin(), order.end(), [&](size_t a, size_t b) { return items[a].key < items[b].key; });
    for (size_t i : order) label_grid_place(g, static_cast<uint32_t>(i), items[i].rect, items[i].key);
    std::vector<bool> present(items.size(), true);
    auto want = greedy(items, present);
    for (size_t i = 0; i < items.size(); ++i) ASSERT_EQ(g.ids[i].visible != 0, want[i]) << "full, label " << i;
    // Remove and re-add labels one at a time; the grid settles to the same answer.
    for (int step = 0; step < 60; ++step) {
      const size_t i = rng() % items.size();
      if (present[i]) {
        label_grid_remove(g, static_cast<uint32_t>(i));
        present[i] = false;
      } else {
        label_grid_place(g, static_cast<uint32_t>(i), items[i].rect, items[i].key);
        label_grid_cascade(g, items[i].key, items[i].rect, static_cast<uint32_t>(i));
        label_grid_settle(g);
        present[i] = true;
      }
      want = greedy(items, present);
      for (size_t k = 0; k < items.size(); ++k)
        ASSERT_EQ(present[k] && g.ids[k].visible != 0, want[k]) << "step " << step << " label " << k;
    }
  }
}

TEST(TesterLabels, MakingLabels) {
  const LabelInput in{Rect{0, 0, 200, 100}, 1};
  OverlayLabel l;
  overlay_label_make(l, in, "abc", 190, 50, 2, 10, 1, 5, 9, true, 0xFF);
  EXPECT_TRUE(l.inside);
  // Right-aligned text that would start left of the plot is not inside.
  overlay_label_make(l, in, "a long label text", 20, 50, 2, 10, 1, 5, 9, true, 0xFF);
  EXPECT_FALSE(l.inside);
  // 60 bytes keep their first 48, ending before a cut character.
  std::string t(47, 'x');
  t += "\xC3\xA9";  // é across bytes 47..48
  t += std::string(11, 'y');
  overlay_label_make(l, in, t, 10, 50, 0, 10, 1, 5, 9, false, 0);
  EXPECT_EQ(l.len, 47);
  overlay_label_make(l, in, "x", NAN, 50, 0, 10, 1, 5, 9, false, 0);
  EXPECT_EQ(l.len, 0);
  // Touching edges do not overlap.
  LabelGrid g;
  label_grid_reset(g, in.plot);
  const float a[4] = {0, 0, 10, 10}, b[4] = {10, 0, 20, 10};
  EXPECT_TRUE(label_grid_place(g, 0, a, 1));
  EXPECT_TRUE(label_grid_place(g, 1, b, 2));
}

}  // namespace
}  // namespace qx::scene

namespace qx::scene {
namespace {

// The sample run over a falling walk on a chart of the midnight theme.
struct TesterChart {
  core::Instrument inst = plain(2, 3);
  std::vector<CandleBar> bars = test::walk_bars(160);
  CandleChartState st;
  PanelScene scene;
  ChartStyle style = chart_style_from_theme(*theme_by_name("midnight"), false);

  TesterChart() {
    int64_t lo = INT64_MAX, hi = INT64_MIN;
    for (const auto& b : bars) lo = std::min(lo, b.low), hi = std::max(hi, b.high);
    st.width = 1000;
    st.height = 800;
    st.view.spacing = 7;
    st.view.min_spacing = 2;
    st.view.offset = 4;
    st.margins = {0.08f, 0, 0.08f, 0};
    st.overlay = std::make_shared<PendingOverlaySlot>();
    pending_overlay_put(*st.overlay, tester_overlay_new());
    tester_overlay_set_source(*st.overlay->held,
                              overlay_sample_journal(inst, bars.front().open_ns, bars.back().end_ns, lo, hi), inst);
  }
  std::optional<int64_t> last_price = bars.back().close;
  void draw() {
    CandleChartInput in;
    in.status = kCandleReady;
    in.bars = bars;
    in.last_price = last_price;
    in.clock_data_ns = bars.back().end_ns;
    candle_chart_scene(st, in, inst, style, 0, scene);
  }
  // Trade bubbles over the last bars, drawn by the chart's flow layer.
  void bubbles(uint64_t seed) {
    constexpr int64_t kMin = 60'000'000'000;
    st.sub_panes = {1, 100};
    st.sub_pane_px = 90;
    if (!st.flow) st.flow = std::make_shared<OverlayState>();
    st.flow->bubbles.clear();
    std::mt19937_64 sizes(seed);
    for (size_t i = bars.size() - 40; i < bars.size(); i += 3) {
      const auto& b = bars[i];
      const int64_t size = 100 + static_cast<int64_t>(sizes() % 4000);
      const bool buy = sizes() % 2 == 0;
      st.flow->bubbles.push_back({b.open_ns + kMin / 2,
                                  (b.low + static_cast<int64_t>(sizes() % (b.high - b.low + 1))) * 1000, size,
                                  buy ? size : 0, buy ? 0 : size});
    }
  }
  const TesterOverlay& overlay() const { return *st.overlay->held; }
};

// The chart's overlay slot: an overlay put in replaces the one held (whose journal is let
// go), none empties it, and the chart keeps room for an overlay only while one is held.
TEST(TesterSlot, APutReplacesTheHeldOverlayAndAnEmptySlotDrawsNone) {
  TesterChart chart;
  chart.draw();
  ASSERT_TRUE(chart.st.layout && chart.st.layout->has_tester);
  const std::weak_ptr<const TesterJournal> first = chart.st.overlay->held->journal;
  auto next = tester_overlay_new();
  tester_overlay_set_source(*next, std::make_shared<JournalSnapshot>(), chart.inst);
  pending_overlay_put(*chart.st.overlay, std::move(next));
  EXPECT_TRUE(first.expired());
  EXPECT_TRUE(pending_overlay_is_set(*chart.st.overlay));
  chart.draw();
  EXPECT_TRUE(chart.st.layout->has_tester);
  pending_overlay_put(*chart.st.overlay, nullptr);
  EXPECT_FALSE(pending_overlay_is_set(*chart.st.overlay));
  chart.draw();
  EXPECT_FALSE(chart.st.layout->has_tester);
}

// A fill's size and a signal's text stand beside their marks as plain text in the
// mark's colour: a fill's 8 px right of the triangle at its height, an arrow's 6 px
// right of the arrow's shaft, both at 0.92 of the text size; a cluster's count is
// centred over its line at 0.85. No box is drawn behind any of them.
TEST(TesterLabels, MarkTextsStandBesideTheirMarksWithNoBox) {
  TesterChart chart;
  chart.draw();
  ASSERT_TRUE(chart.st.layout);
  const CandleLayout& layout = *chart.st.layout;
  const TesterOverlay& ov = chart.overlay();
  const float s = layout.scale, font = layout.font;
  // Only the orders layer's labels have boxes in the band drawn over the lines.
  EXPECT_EQ(chart.scene.over_quads_end - chart.scene.over_quads_first, kTesterLayerLabels);
  size_t fills = 0, arrows = 0;
  for (size_t k = 0; k < ov.mark_labels.size(); ++k) {
    const OverlayLabel& l = ov.mark_labels[k];
    const HitPoint& h = ov.mark_hits[k];
    const std::string text(l.view());
    const Quad none{};
    EXPECT_EQ(std::memcmp(&l.box, &none, sizeof none), 0) << text;
    if (!l.shown || h.kind > 2) continue;
    const Line& mark = ov.mark_lines[4 * k];
    EXPECT_EQ(l.color, mark.color) << text;
    const TextRun& run = chart.scene.texts[layout.t_tester_marks + k];
    EXPECT_EQ(
        std::string_view(reinterpret_cast<const char*>(chart.scene.text_bytes.data()) + run.text_off, run.text_len),
        text);
    if (h.kind == 1) {
      ++fills;
      EXPECT_FLOAT_EQ(l.anchor[0], h.x + 8 * s) << text;
      EXPECT_FLOAT_EQ(l.anchor[1], h.y) << text;
      EXPECT_EQ(l.align, 0) << text;
      EXPECT_FLOAT_EQ(l.size, font * 0.92f) << text;
    } else if (h.kind == 0) {
      ++arrows;
      const float L = ov.signals[ov.first_mark + k].side == 1 ? 1.0f : -1.0f;
      EXPECT_FLOAT_EQ(l.anchor[0], h.x + 6 * s) << text;
      EXPECT_FLOAT_EQ(l.anchor[1], h.y + 12.5f * L * s) << text;
      EXPECT_EQ(l.align, 0) << text;
      EXPECT_FLOAT_EQ(l.size, font * 0.92f) << text;
    } else {
      EXPECT_EQ(l.align, 1) << text;
      EXPECT_FLOAT_EQ(l.size, font * 0.85f) << text;
    }
  }
  EXPECT_GE(fills, 3u);
  EXPECT_GE(arrows, 1u);
  // Nothing but the layer labels' boxes is drawn in that band.
  for (uint32_t q = chart.scene.over_quads_first; q < chart.scene.over_quads_end; ++q) {
    const uint32_t i = q - layout.q_tester_boxes;
    const Quad& b = chart.scene.quads[q];
    if (i >= ov.layer_labels.size() || !ov.layer_labels[i].shown) EXPECT_EQ(b.rect[2], 0) << i;
  }
}

// The orders layer's labels keep the places their rules give them, also where the
// last-price line runs through one or a trade bubble lies over it.
TEST(TesterLabels, StayAtTheirPlacesOverTheLastPriceLineAndTradeBubbles) {
  TesterChart plain;
  plain.bubbles(5);
  plain.st.flow->bubbles.clear();  // the same panes, no bubbles
  plain.draw();
  const TesterOverlay& was = plain.overlay();
  ASSERT_FALSE(was.layer_labels.empty());
  // The last-price line through the first shown label, bubbles over the last bars.
  const OverlayLabel* crossed = nullptr;
  for (const OverlayLabel& l : was.layer_labels)
    if (l.shown) {
      crossed = &l;
      break;
    }
  ASSERT_NE(crossed, nullptr);
  TesterChart busy;
  const float mid = 0.5f * (crossed->rect[1] + crossed->rect[3]);
  int64_t lo = INT64_MAX, hi = INT64_MIN;
  for (const auto& b : plain.bars) lo = std::min(lo, b.low), hi = std::max(hi, b.high);
  std::optional<int64_t> through;  // the price drawn nearest the label's middle
  float best = INFINITY;
  for (int64_t p = lo - (hi - lo); p <= hi + (hi - lo); ++p) {
    const float d = std::fabs(static_cast<float>(price_scale_y(plain.st.scale, static_cast<double>(p))) - mid);
    if (d < best) best = d, through = p;
  }
  ASSERT_TRUE(through);
  busy.last_price = through;
  busy.bubbles(5);
  busy.draw();
  const TesterOverlay& now = busy.overlay();
  ASSERT_EQ(now.layer_labels.size(), was.layer_labels.size());
  bool under = false;
  for (size_t i = 0; i < now.layer_labels.size(); ++i) {
    const OverlayLabel &a = was.layer_labels[i], &b = now.layer_labels[i];
    EXPECT_EQ(a.tag, b.tag);
    EXPECT_FLOAT_EQ(a.anchor[0], b.anchor[0]) << b.view();
    EXPECT_FLOAT_EQ(a.anchor[1], b.anchor[1]) << b.view();
    EXPECT_EQ(a.inside, b.inside) << b.view();
    for (const auto& c : busy.st.flow->drawn) {
      const float nx = std::clamp(c.x, b.rect[0], b.rect[2]), ny = std::clamp(c.y, b.rect[1], b.rect[3]);
      under |= (nx - c.x) * (nx - c.x) + (ny - c.y) * (ny - c.y) < c.r * c.r;
    }
  }
  const float line_y = static_cast<float>(price_scale_y(busy.st.scale, static_cast<double>(*through)));
  EXPECT_TRUE(crossed->rect[1] < line_y && crossed->rect[3] > line_y) << "the line runs through the label";
  EXPECT_TRUE(under) << "a bubble lies over a label";
}

// The last-price line and the trade bubbles are not part of what the overlay draws
// from: when they move, the overlay is not built again from scratch.
TEST(TesterLabels, BubblesAndTheLastPriceLineTriggerNoFullBuild) {
  TesterChart chart;
  chart.bubbles(5);
  chart.draw();
  chart.draw();
  const uint64_t full = chart.overlay().full_builds;
  ASSERT_GE(full, 1u);
  struct Step {
    uint64_t seed;
    int64_t last_move;
  };
  for (const Step& step : {Step{6, 0}, Step{6, -25}, Step{7, 40}, Step{8, 0}}) {
    chart.bubbles(step.seed);
    *chart.last_price += step.last_move;
    chart.draw();
    EXPECT_EQ(chart.overlay().full_builds, full) << step.seed << " " << step.last_move;
  }
}

// Every label of the orders layer is made, also one with no text (a text label whose text
// is missing): it is never shown but takes its place among the 256, so with 256 orders
// after it the last order's label is not made and its group is drawn anew next time.
TEST(TesterLabels, ALabelWithoutTextTakesItsPlaceAmongThe256) {
  TesterChart chart;
  int64_t lo = INT64_MAX, hi = INT64_MIN;
  for (const auto& b : chart.bars) lo = std::min(lo, b.low), hi = std::max(hi, b.high);
  auto j = std::make_shared<JournalSnapshot>();
  const int64_t t = chart.bars[100].open_ns;
  j->records.push_back(rec(t, journal_kind::kMark, 1, (lo + hi) / 2, 0, 1, 10));  // text id 0: no text
  for (int64_t k = 0; k < 256; ++k)
    j->records.push_back(rec(t + 1 + k, journal_kind::kPlaced, 10 + k, lo + (hi - lo) * k / 256, 1, 1));
  tester_overlay_set_source(*chart.st.overlay->held, j, chart.inst);
  chart.draw();
  const TesterOverlay& ov = chart.overlay();
  ASSERT_EQ(ov.layer_labels.size(), kTesterLayerLabels);
  EXPECT_EQ(ov.layer_labels[0].len, 0);
  EXPECT_FALSE(ov.layer_labels[0].shown);
  size_t with_text = 0;
  for (const OverlayLabel& l : ov.layer_labels) with_text += l.len > 0;
  EXPECT_EQ(with_text, 255u);
  ASSERT_FALSE(ov.layer_groups.empty());
  EXPECT_EQ(ov.layer_groups.back().key, (uint64_t{1} << 40) + 256);  // the last order's segment
  EXPECT_EQ(ov.layer_groups.back().overflow, 1);
}

// A quiet market: the price stays within a few ticks of 64,000.00 while a strategy trades
// 0.01 (and part fills) every few bars with orders working at the price, so every mark,
// label and line lies on one height. No shown text lies under another shown text or box or
// under another mark's drawn shape, and every shown text lies inside the plot; each mark is
// still drawn.
TEST(TesterLabels, OnAFlatPriceNoShownTextLiesUnderAnotherOrAMark) {
  TesterChart chart;
  chart.inst = plain(2, 8);
  std::mt19937_64 rng(3);
  int64_t price = 6'400'000;
  for (CandleBar& b : chart.bars) {
    b.open = price;
    price += static_cast<int64_t>(rng() % 5) - 2;
    b.close = price;
    b.high = std::max(b.open, b.close) + static_cast<int64_t>(rng() % 3);
    b.low = std::min(b.open, b.close) - static_cast<int64_t>(rng() % 3);
  }
  chart.last_price = chart.bars.back().close;
  auto j = std::make_shared<JournalSnapshot>();
  const int64_t kMin = 60'000'000'000;
  int64_t id = 0;
  bool long_open = false;
  for (size_t i = 2; i + 1 < chart.bars.size(); i += 1 + rng() % 3) {
    const CandleBar& b = chart.bars[i];
    const int64_t t = b.open_ns + kMin / 3, p = b.close;
    const uint8_t side = long_open ? 2 : 1;
    j->records.push_back(rec(t, journal_kind::kPlaced, ++id, p, 1'000'000, side, long_open ? 5 : 1));
    if (rng() % 3 == 0) {  // filled in two parts a moment apart
      j->records.push_back(rec(t, journal_kind::kFill, id, p, 430'000, side));
      j->records.push_back(rec(t + 1, journal_kind::kFill, id, p, 570'000, side));
    } else {
      j->records.push_back(rec(t, journal_kind::kFill, id, p, 1'000'000, side));
    }
    j->records.push_back(rec(t + 1, long_open ? journal_kind::kTradeClosed : journal_kind::kTradeOpened, 0, p, 0, side,
                             0, 0, long_open ? -4'000 : 0));
    if (!long_open)  // a stop and a resting order a tick away keep working
      j->records.push_back(rec(t + 1, journal_kind::kPlaced, ++id, p - 1, 1'000'000, 2, 2));
    long_open = !long_open;
  }
  tester_overlay_set_source(*chart.st.overlay->held, j, chart.inst);
  chart.draw();
  ASSERT_TRUE(chart.st.layout);
  const TesterOverlay& ov = chart.overlay();
  const CandleLayout& layout = *chart.st.layout;
  const Rect plot{layout.pane_x, layout.header_h, layout.pane_w, layout.main_h};
  const float s = layout.scale;
  struct Shown {
    const OverlayLabel* l;
    std::array<float, 4> covers;  // the text's rectangle, or its box when it has one
  };
  std::vector<Shown> shown;
  const auto box_of = [](const Quad& q) {
    return std::array<float, 4>{q.rect[0], q.rect[1], q.rect[0] + q.rect[2], q.rect[1] + q.rect[3]};
  };
  size_t marks_drawn = 0, left_out = 0;
  for (size_t k = 0; k < ov.mark_labels.size(); ++k) {
    marks_drawn += ov.mark_hits[k].kind != 255;
    const OverlayLabel& l = ov.mark_labels[k];
    if (l.shown) shown.push_back({&l, {l.rect[0], l.rect[1], l.rect[2], l.rect[3]}});
    left_out += l.len && l.inside && !l.shown;
  }
  for (const OverlayLabel& l : ov.layer_labels)
    if (l.shown) shown.push_back({&l, box_of(l.box)});
  const auto meet = [](const auto& a, const auto& b) {
    return a[2] > b[0] && a[0] < b[2] && a[3] > b[1] && a[1] < b[3];
  };
  for (size_t a = 0; a < shown.size(); ++a) {
    const OverlayLabel& l = *shown[a].l;
    const std::string text(l.view());
    // The text itself (the rectangle less its margin) lies inside the plot.
    EXPECT_GE(l.rect[0] + 2 * s, plot.x) << text;
    EXPECT_LE(l.rect[2] - 2 * s, plot.x + plot.w) << text;
    EXPECT_GE(l.rect[1], plot.y) << text;
    EXPECT_LE(l.rect[3], plot.y + plot.h) << text;
    for (size_t b = a + 1; b < shown.size(); ++b)
      EXPECT_FALSE(meet(l.rect, shown[b].l->rect)) << text << " and " << shown[b].l->view();
    for (size_t b = 0; b < shown.size(); ++b)
      if (b != a && shown[b].l->box.rect[2] > 0)
        EXPECT_FALSE(meet(l.rect, shown[b].covers)) << text << " under the box of " << shown[b].l->view();
    // No other mark's lines run through a text without a box (a box is drawn over the lines).
    for (size_t k = 0; k < ov.mark_labels.size() && !(l.box.rect[2] > 0); ++k) {
      if (&ov.mark_labels[k] == &l || ov.mark_hits[k].kind == 255) continue;
      for (size_t i = 4 * k; i < 4 * k + 4; ++i) {
        const Line& m = ov.mark_lines[i];
        if (!(m.width > 0)) continue;
        const float h = 0.5f * m.width;
        const std::array<float, 4> line{std::min(m.p0[0], m.p1[0]), std::min(m.p0[1], m.p1[1]) - h,
                                        std::max(m.p0[0], m.p1[0]), std::max(m.p0[1], m.p1[1]) + h};
        EXPECT_FALSE(meet(l.rect, line)) << text << " under mark " << k;
      }
    }
  }
  // The market is busy enough that some texts had to give way, and every mark is drawn.
  EXPECT_GE(shown.size(), 10u);
  EXPECT_GT(left_out, 0u);
  EXPECT_GE(marks_drawn, 60u);
  // Fed record by record while the view stands still, the chart shows the same texts.
  TesterChart fed;
  fed.inst = chart.inst;
  fed.bars = chart.bars;
  fed.last_price = chart.last_price;
  const auto growing = std::make_shared<JournalSnapshot>();
  tester_overlay_set_source(*fed.st.overlay->held, growing, fed.inst);
  fed.draw();
  for (const JournalRecord& r : j->records) {
    growing->records.push_back(r);
    fed.draw();
  }
  const TesterOverlay& fo = fed.overlay();
  EXPECT_GT(fo.incremental_builds, 50u);
  // Slots count from the first mark of the window the build started from.
  ASSERT_LE(fo.first_mark, ov.first_mark);
  ASSERT_EQ(fo.mark_labels.size() - (ov.first_mark - fo.first_mark), ov.mark_labels.size());
  for (size_t k = 0; k < ov.mark_labels.size(); ++k)
    EXPECT_EQ(fo.mark_labels[k + ov.first_mark - fo.first_mark].shown, ov.mark_labels[k].shown) << k;
  ASSERT_EQ(fo.layer_labels.size(), ov.layer_labels.size());
  for (size_t k = 0; k < ov.layer_labels.size(); ++k)
    EXPECT_EQ(fo.layer_labels[k].shown, ov.layer_labels[k].shown) << k;
}

}  // namespace
}  // namespace qx::scene
