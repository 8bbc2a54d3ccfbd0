// The status and result slots shared between a visual run and the window,
// and what the run follows of its strategy: its marks and its candles.
#include <gtest/gtest.h>

#include <atomic>
#include <cmath>
#include <thread>
#include <vector>

#include "backtest/detail/visual_state.hpp"
#include "backtest/journal.hpp"
#include "backtest/visual_status.hpp"
#include "strat/outputs.hpp"

namespace qx::backtest {
namespace {

TEST(VisualStatus, SnapshotsAndFlags) {
  StatusSlot slot;
  EXPECT_EQ(backtest_status_snapshot(slot).kind, VisualStatusKind::Starting);
  publish_visual_status(slot, VisualStatus{VisualStatusKind::Over, 0, "backtest cancelled"});
  EXPECT_EQ(backtest_status_snapshot(slot), (VisualStatus{VisualStatusKind::Over, 0, "backtest cancelled"}));
  const struct {
    VisualStatusKind kind;
    bool idle, ended;
  } cases[] = {{VisualStatusKind::Starting, true, false}, {VisualStatusKind::Paused, true, false},
               {VisualStatusKind::Playing, false, false}, {VisualStatusKind::Stepping, false, false},
               {VisualStatusKind::Busy, false, false},    {VisualStatusKind::AtEnd, true, true},
               {VisualStatusKind::Over, true, false}};
  for (const auto& c : cases) {
    EXPECT_EQ(visual_status_idle(c.kind), c.idle) << int(c.kind);
    EXPECT_EQ(visual_status_ended(c.kind), c.ended) << int(c.kind);
  }
}

TEST(VisualStatus, AResultSlotIsFilledOnce) {
  RunResultSlot slot;
  EXPECT_TRUE(std::holds_alternative<std::monostate>(result_slot_read(slot)));
  auto result = std::make_shared<const RunResult>();
  std::thread run([&] { EXPECT_TRUE(result_slot_fill(slot, result)); });
  run.join();
  EXPECT_FALSE(result_slot_fill(slot, std::string(kTesterStoppedText)));
  const auto held = result_slot_read(slot);
  ASSERT_TRUE(std::holds_alternative<std::shared_ptr<const RunResult>>(held));
  EXPECT_EQ(std::get<std::shared_ptr<const RunResult>>(held), result);
}

// A cancel answers every waiting finish before it shows the run over: with the
// second answer held back, the first is in and the status still says busy.
TEST(VisualStatus, ACancelAnswersTheWaitingFinishesBeforeItShowsOver) {
  detail::VisualRun run;
  run.board = std::make_shared<VisualRunBoard>();
  detail::set_run_phase(run, detail::RunPhase::Finishing);
  auto first = std::make_shared<RunResultSlot>();
  auto second = std::make_shared<RunResultSlot>();
  run.waiters = {first, second};
  std::unique_lock held(second->lock);
  std::thread driver([&] { detail::visual_run_apply(run, TesterControl{TesterControlKind::Cancel}); });
  while (std::holds_alternative<std::monostate>(result_slot_read(*first))) std::this_thread::yield();
  EXPECT_EQ(backtest_status_snapshot(run.board->status).kind, VisualStatusKind::Busy);
  held.unlock();
  driver.join();
  EXPECT_EQ(std::get<std::string>(result_slot_read(*second)), "cancelled");
  EXPECT_EQ(backtest_status_snapshot(run.board->status), (VisualStatus{VisualStatusKind::Over, 0, "cancelled"}));
}

// The strategy's marks as the run journals them: new marks once, a forming
// bar's mark with its own flag, marks a bar's close took back as removed, and
// so are marks dropped from the front of a full list; a settled mark that changes
// is compared too.
TEST(Journal, MarksAreJournaledOnceAndTheirRemovalsFlagged) {
  struct Want {
    int64_t price;
    uint8_t side, flags;
    const char* text;
  };
  RunJournal j;
  detail::MarkWatch w;
  strat::InstanceOutputs o;
  uint64_t read = 0;
  const auto mark = [&](int64_t bar, double price, uint8_t position, uint8_t retract, std::string_view text) {
    strat::MarkEntry m;
    m.key = strat::OutputKey{bar * 1000, 0};
    m.price = price;
    m.position = position;
    m.retract = retract;
    m.text_offset = uint32_t(o.text.size());
    m.text_length = uint32_t(text.size());
    o.text.append(text);
    o.marks.push_back(m);
    o.changes++;
  };
  const auto look = [&](int64_t time, bool warm, std::vector<Want> want) {
    SCOPED_TRACE(time);
    const bool added = detail::mark_watch_look(w, o, j, 3, time, warm);
    EXPECT_EQ(added, std::any_of(want.begin(), want.end(), [](const Want& x) { return !(x.flags & 2); }));
    ASSERT_EQ(j.store->record_count.load() - read, want.size());
    for (const Want& x : want) {
      const JournalRecord r = journal_read_record(*j.store, read++).value();
      EXPECT_EQ(r.kind, 1);
      EXPECT_EQ(r.time_ns, time);
      EXPECT_EQ(r.instrument, 3u);
      EXPECT_EQ(r.price, x.price);
      EXPECT_EQ(r.side, x.side);
      EXPECT_EQ(r.flags, x.flags);
      EXPECT_EQ(journal_read_text(*j.store, r.text_id).value_or(""), x.text);
    }
  };

  mark(1, 2.5, 0, 0, "a");
  mark(1, NAN, 1, 0, "above");
  mark(2, -2.5, 2, 0, "b");
  look(10, true, {{3, 0, 4, "a"}, {0, 2, 4, "above"}, {-3, 1, 4, "b"}});
  look(11, false, {});  // nothing changed
  o.changes++;
  look(12, false, {});  // something else changed: the same marks are not journaled again

  // A forming bar's mark, then the close's own mark at the same place.
  mark(3, 1e30, 0, 1, "forming");
  look(20, false, {{INT64_MAX, 0, 1, "forming"}});
  o.marks.pop_back();
  mark(3, 1e30, 0, 0, "forming");
  look(21, false, {{INT64_MAX, 0, 0, "forming"}});

  // A forming bar's mark the close moved: the old one is removed.
  mark(4, 10, 0, 1, "x");
  look(30, false, {{10, 0, 1, "x"}});
  o.marks.pop_back();
  mark(4, 12, 0, 1, "x");
  look(31, false, {{12, 0, 1, "x"}, {10, 0, 3, "x"}});
  // Gone without a replacement, its text changed at its place: removed once, journaled again.
  o.marks.pop_back();
  mark(4, 12, 0, 1, "y");
  look(32, false, {{12, 0, 1, "y"}});
  o.marks.pop_back();
  o.changes++;
  look(33, false, {{12, 0, 3, "y"}});

  // Marks dropped from the front of a full list, and a new one: the chart no longer
  // draws the dropped ones either.
  o.marks.pop_front();
  o.marks.pop_front();
  mark(5, 7, 0, 0, "c");
  look(40, false, {{7, 0, 0, "c"}, {3, 0, 2, "a"}, {0, 2, 2, "above"}});
  // A mark of an older bar that changes (here its value) is journaled again, the old one removed.
  o.marks.front().price = -4;
  o.changes++;
  look(41, false, {{-4, 1, 0, "b"}, {-3, 1, 2, "b"}});
  look(42, false, {});
  o.changes++;
  look(43, false, {});
}

// What a mark's record carries besides its place: its size (the writes joined
// into it), and for a dash its colour and the text-label role the chart draws
// it by; a removed mark's record carries the same.
TEST(Journal, AMarksRecordCarriesItsSizeAndADashItsColourAndRole) {
  const struct {
    uint32_t style, color;
    uint16_t count;
    int64_t aux, qty;
    uint8_t role;
  } cases[] = {
      {10, 0xFF8800FFu, 3, 0xFF8800FF, 3, 10},  // dash: a labelled price line in its colour
      {10, 0, 1, 0, 1, 10},                     // dash in the default colour
      {5, 0x00FF00FFu, 2, 0, 2, 0},             // circle: a signal; its colour is not carried
      {0, 0x123456FFu, 65535, 0, 65535, 0},     // no declared shape
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.style);
    RunJournal j;
    detail::MarkWatch w;
    strat::InstanceOutputs o;
    strat::MarkEntry m;
    m.key = strat::OutputKey{1000, 0};
    m.price = 42;
    m.style = c.style;
    m.color = c.color;
    m.count = c.count;
    m.position = 2;
    m.retract = 1;
    m.text_length = 5;
    o.text = "label";
    o.marks.push_back(m);
    o.changes++;
    EXPECT_TRUE(detail::mark_watch_look(w, o, j, 7, 10, false));
    o.marks.clear();
    o.changes++;
    EXPECT_FALSE(detail::mark_watch_look(w, o, j, 7, 11, false));
    ASSERT_EQ(j.store->record_count.load(), 2u);
    for (uint64_t k = 0; k < 2; ++k) {
      const JournalRecord r = journal_read_record(*j.store, k).value();
      EXPECT_EQ(r.kind, 1);
      EXPECT_EQ(r.price, 42);
      EXPECT_EQ(r.aux, c.aux) << k;
      EXPECT_EQ(r.qty, c.qty) << k;
      EXPECT_EQ(r.role, c.role) << k;
      EXPECT_EQ(r.side, 1);
      EXPECT_EQ(r.flags, k == 0 ? 1 : 3);
      EXPECT_EQ(journal_read_text(*j.store, r.text_id).value_or(""), "label");
    }
  }
}

// The frames whose candles a run follows (for its candle steps).
TEST(VisualRunFrames, WhichFramesTheRunFollows) {
  const struct {
    bars::BarType frame;
    bool followed;
  } cases[] = {
      {{0, 60, 0}, true},  {{0, 0, 0}, false},         {{1, 25, 0}, true},         {{1, 0, 0}, false},
      {{2, 0, 10}, true},  {{2, 0, 0}, false},         {{3, 0, 5}, true},          {{3, 7, 0}, false},
      {{4, 0, 0}, true},   {{4, 2'097'151, 0}, true},  {{4, 2'097'152, 0}, false}, {{5, 0, 0}, false},
      {{5, 4, 0}, true},   {{6, 2'097'151, 0}, true},  {{6, 2'097'152, 0}, false}, {{7, 3, 2}, true},
      {{7, 3, 0}, false},  {{7, 2'000, 2'000}, false}, {{7, 1, 2'097'151}, true},  {{7, 1, 2'097'152}, false},
      {{8, 1, 0}, true},   {{8, 0, 0}, false},         {{9, 0, 1}, true},          {{9, 0, 0}, false},
      {{10, 1, 1}, false},
  };
  for (const auto& c : cases) EXPECT_EQ(detail::frame_is_followed(c.frame), c.followed) << bars::bar_type_text(c.frame);
}

// Prints zigzagging one tick at a time in legs of 20 ticks open new renko,
// range and kagi candles (kagi at each turn at least); prints of another
// instrument open none.
TEST(VisualRunFrames, PriceFramesReportNewCandles) {
  core::Instrument in;
  in.id = 1;
  std::vector<core::Instrument> list{in};
  for (const bars::BarType frame : {bars::BarType{5, 4, 0}, bars::BarType{4, 4, 0}, bars::BarType{6, 4, 0}}) {
    SCOPED_TRACE(bars::bar_type_text(frame));
    detail::StepWatch w;
    detail::step_watch_start(w, 1, frame, list);
    ASSERT_TRUE(w.counts_candles);
    int candles = 0;
    const auto print = [&](uint32_t instrument, int64_t t, int64_t price) {
      core::StreamRecord r;
      r.kind = 1;
      r.instrument = instrument;
      r.time = t;
      r.period_start = price;
      r.word3 = 1;
      r.side = 1;
      w.candle = false;
      w.on_record(r);
      candles += w.candle;
    };
    for (int64_t i = 0; i < 400; i++)
      print(1, 1'000'000'000 + i * 1'000'000, 1000 + ((i / 20) % 2 ? 20 - i % 20 : i % 20));
    EXPECT_GE(candles, 15);
    EXPECT_LE(candles, 101);
    const int before = candles;
    for (int64_t i = 0; i < 40; i++) print(2, 2'000'000'000 + i, 5000 + 10 * i);
    EXPECT_EQ(candles, before);
  }
}

}  // namespace
}  // namespace qx::backtest
