// The run chart's marks over a run's journal store: records cross field for field, texts
// and time ranges read as the store holds them, and each of the four mark switches leaves
// out its own marks and nothing else.
#include <gtest/gtest.h>

#include <climits>

#include "app/tester/run_journal_source.hpp"
#include "backtest/journal.hpp"
#include "backtest/journal_writer.hpp"
#include "scene/candle/tester.hpp"

namespace qx::app {
namespace {

using backtest::JournalKind;

constexpr int64_t kS = 1'000'000'000;
constexpr int64_t kT0 = 1'728'086'400 * kS;  // 2024-10-05 00:00 UTC

struct RunLog {
  backtest::RunJournal journal;
  void add(int64_t t, JournalKind kind, int64_t id, int64_t price, int64_t qty, uint8_t side, uint8_t role = 0,
           int64_t aux = 0, std::string_view text = {}) {
    backtest::JournalRecord r;
    r.time_ns = kT0 + t * kS;
    r.kind = uint8_t(kind);
    r.order_id = id;
    r.price = price;
    r.qty = qty;
    r.side = side;
    r.role = role;
    r.aux = aux;
    r.instrument = 1;
    if (!text.empty()) r.text_id = backtest::journal_intern(journal, text);
    backtest::journal_append(journal, r);
  }
};

// A long bracketed trade that reaches its target, then a plain order still working.
RunLog bracketed_trade() {
  RunLog run;
  run.add(1, JournalKind::Mark, 0, 10'000, 0, 1, 0, 0, "Long setup");
  run.add(1, JournalKind::OrderPlaced, 1, 10'000, 100, 1, 1);  // entry
  run.add(1, JournalKind::OrderPlaced, 2, 9'000, 100, 2, 2);   // stop
  run.add(1, JournalKind::OrderPlaced, 3, 12'000, 100, 2, 3);  // target
  run.add(2, JournalKind::Fill, 1, 10'000, 100, 1, 1);
  run.add(2, JournalKind::PositionChanged, 0, 10'000, 100, 1);
  run.add(2, JournalKind::PositionOpened, 0, 10'000, 100, 1);
  run.add(3, JournalKind::StopMoved, 2, 9'500, 100, 2, 4, 9'000);
  run.add(5, JournalKind::Fill, 3, 12'000, 100, 2, 3);
  run.add(5, JournalKind::OrderEnded, 2, 9'500, 100, 2, 4);
  run.add(5, JournalKind::PositionChanged, 0, 0, 0, 0);
  run.add(5, JournalKind::TradeClosed, 0, 12'000, 100, 1, 0, 2'000'000);
  run.add(6, JournalKind::OrderPlaced, 4, 11'000, 100, 1, 1);
  run.add(7, JournalKind::Milestone, 0, 0, 0, 0, 0, 0, "run end");
  return run;
}

core::Instrument run_instrument() {
  core::Instrument i;
  i.id = 1;
  i.price_exp = 2;
  i.qty_exp = 2;
  return i;
}

TEST(RunJournalSource, ReadsTheStoreAsTheOverlaysRecords) {
  RunLog run = bracketed_trade();
  const RunJournalSource src(run.journal.store);
  ASSERT_EQ(src.journal_len(), 14u);
  const auto r = src.journal_record(11);
  ASSERT_TRUE(r);
  EXPECT_EQ(r->kind, scene::journal_kind::kTradeClosed);
  EXPECT_EQ(r->time, kT0 + 5 * kS);
  EXPECT_EQ(r->price, 12'000);
  EXPECT_EQ(r->value, 2'000'000) << "a closed trade's profit";
  EXPECT_EQ(r->amount, 100);
  EXPECT_EQ(r->instrument, 1u);
  EXPECT_EQ(r->side, 1);
  EXPECT_EQ(r->unused, 11) << "the store's sequence number";
  EXPECT_FALSE(src.journal_record(14));
  const auto mark = src.journal_record(0);
  ASSERT_TRUE(mark && mark->text_id != 0);
  EXPECT_EQ(src.journal_text(mark->text_id), std::optional<std::string_view>("Long setup"));
  EXPECT_FALSE(src.journal_text(0));
  EXPECT_FALSE(src.journal_text(99));
  // [t0, t1): the records of seconds 2 to 4 are 4..7; an empty or inverted span is empty.
  EXPECT_EQ(src.journal_range(kT0 + 2 * kS, kT0 + 5 * kS), (std::pair<uint64_t, uint64_t>{4, 8}));
  EXPECT_EQ(src.journal_range(kT0, kT0 + 100 * kS), (std::pair<uint64_t, uint64_t>{0, 14}));
  EXPECT_EQ(src.journal_range(kT0 + 5 * kS, kT0 + 5 * kS).first, src.journal_range(kT0 + 5 * kS, kT0 + 5 * kS).second);
  // A rewind moves the generation the overlay watches.
  const uint64_t gen = src.journal_generation();
  backtest::journal_rewind(run.journal, 3);
  EXPECT_NE(src.journal_generation(), gen);
  EXPECT_EQ(src.journal_len(), 3u);
}

// What the overlay holds after reading the whole journal, by kind of mark.
struct Marks {
  size_t fills = 0, signals = 0, order_lines = 0, bracket_lines = 0, connectors = 0, working = 0;
  int64_t position = 0;
  friend bool operator==(const Marks&, const Marks&) = default;
};

Marks read_with(const RunLog& run, bool orders, bool fills, bool connectors, bool brackets) {
  auto ov = scene::tester_overlay_new();
  scene::tester_overlay_set_source(*ov, std::make_shared<RunJournalSource>(run.journal.store), run_instrument());
  scene::tester_overlay_set_layers(*ov, orders, fills, connectors, brackets);
  scene::tester_overlay_read(*ov, INT64_MAX);
  Marks m;
  for (const scene::SignalMark& s : ov->signals) (s.shape == 1 ? m.fills : m.signals) += 1;
  for (const scene::PriceSegment& s : ov->segments) {
    if (s.style == 0) ++m.order_lines;
    if (s.style == 1 || s.style == 2) ++m.bracket_lines;
  }
  m.connectors = ov->connectors.size();
  m.working = ov->orders.size();
  m.position = ov->position;
  return m;
}

TEST(RunJournalSource, EachSwitchLeavesOutOnlyItsOwnMarks) {
  const RunLog run = bracketed_trade();
  const Marks all = read_with(run, true, true, true, true);
  // Two fills, the setup mark, the entry's and the plain order's lines, the stop's two lines
  // (it moved) and the target's, one connector, the plain order still working, flat.
  EXPECT_EQ(all.fills, 2u);
  EXPECT_EQ(all.signals, 1u);
  EXPECT_EQ(all.order_lines, 2u);
  EXPECT_EQ(all.bracket_lines, 3u);
  EXPECT_EQ(all.connectors, 1u);
  EXPECT_EQ(all.working, 1u);
  EXPECT_EQ(all.position, 0);
  const struct {
    const char* name;
    bool orders, fills, connectors, brackets;
    void (*leave_out)(Marks&);
  } cases[] = {
      {"orders", false, true, true, true,
       [](Marks& m) {
         m.order_lines = 0;
         m.working = 0;
       }},
      {"fills", true, false, true, true, [](Marks& m) { m.fills = 0; }},
      {"connectors", true, true, false, true, [](Marks& m) { m.connectors = 0; }},
      {"stop and target lines", true, true, true, false, [](Marks& m) { m.bracket_lines = 0; }},
  };
  for (const auto& c : cases) {
    Marks want = all;
    c.leave_out(want);
    const Marks got = read_with(run, c.orders, c.fills, c.connectors, c.brackets);
    EXPECT_EQ(got.fills, want.fills) << c.name;
    EXPECT_EQ(got.signals, want.signals) << c.name;
    EXPECT_EQ(got.order_lines, want.order_lines) << c.name;
    EXPECT_EQ(got.bracket_lines, want.bracket_lines) << c.name;
    EXPECT_EQ(got.connectors, want.connectors) << c.name;
    EXPECT_EQ(got.working, want.working) << c.name;
    EXPECT_EQ(got.position, want.position) << c.name;
  }
  // Switched back on, an overlay that read with a switch off reads everything again.
  auto ov = scene::tester_overlay_new();
  scene::tester_overlay_set_source(*ov, std::make_shared<RunJournalSource>(run.journal.store), run_instrument());
  scene::tester_overlay_set_layers(*ov, true, false, true, true);
  scene::tester_overlay_read(*ov, INT64_MAX);
  scene::tester_overlay_set_layers(*ov, true, true, true, true);
  scene::tester_overlay_read(*ov, INT64_MAX);
  size_t fills = 0;
  for (const scene::SignalMark& s : ov->signals) fills += s.shape == 1;
  EXPECT_EQ(fills, 2u);
}

}  // namespace
}  // namespace qx::app
