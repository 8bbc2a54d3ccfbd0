// The run journal's order records: what a fill says of its linked stop.
#include <gtest/gtest.h>

#include <cstring>
#include <vector>

#include "backtest/journal_writer.hpp"
#include "core/stream.hpp"

namespace qx::backtest {
namespace {

// A stream record of `kind` with its words (price, qty, order id, ...) from word 0 on.
core::StreamRecord record(uint8_t kind, std::vector<int64_t> words) {
  core::StreamRecord r;
  r.kind = kind;
  r.instrument = 1;
  r.side = 1;
  r.sub_key = 1;  // an owner's order
  for (size_t i = 0; i < words.size(); i++) std::memcpy(reinterpret_cast<char*>(&r) + 16 + 8 * i, &words[i], 8);
  return r;
}

// Words of an order record: price, qty, id, then filled (word 4), type (6) and parent (7).
std::vector<int64_t> order(int64_t id, int64_t price, int64_t type = 0, int64_t parent = 0, int64_t filled = 0) {
  return {price, 1, id, 0, filled, 0, type, parent};
}

// Words of a position record: position (word 1), cost (2, 3), epoch key (8), account profit (9).
std::vector<int64_t> position(int64_t qty, int64_t price, int64_t epoch, int64_t account) {
  const __int128 cost = __int128(qty) * price;
  return {0, qty, int64_t(uint64_t(cost)), int64_t(cost >> 64), 0, 0, 0, 0, epoch, account};
}

// The writer of a stepped run (the visual run's) into `journal`.
JournalWriter stepped_writer(RunJournal& journal, uint32_t instrument) {
  JournalWriter w;
  w.journal = &journal;
  w.stepped = true;
  w.run_instrument = instrument;
  return w;
}

// A stepped run writes a step's orders and fills first, then its positions,
// then its closed trades, all at the run clock (which never moves back), with
// the step's warm-up flag and a buy side for every record that names no sell;
// the equity point reads the account from the last position record.
TEST(JournalWriter, AStepWritesOrdersThenPositionsThenTradesAtTheRunClock) {
  RunJournal journal;
  JournalWriter w = stepped_writer(journal, 1);
  RunTracker tracker = run_tracker_new(1'000'000, 0);
  tracker.trades.push_back(TradeRecord{1, 9, 1, 400, 404, 4, 0, 0, 0, 1, 1, 1});
  tracker.trades.push_back(TradeRecord{2, 9, 2, 401, 403, -2, 0, 0, 0, 2, 1, 2});
  tracker.total = 2;
  tracker.last_epoch = 3;
  tracker.last_epoch_value = 2;
  auto at = [](core::StreamRecord r, int64_t t, uint8_t side) {
    r.time = t;
    r.side = side;
    return r;
  };
  // In stream order: open a long, sell it flat; the records' own times differ.
  const std::vector<core::StreamRecord> step = {
      at(record(9, order(10, 400)), 5, 0),           at(record(11, order(10, 400, 0, 0, 1)), 6, 1),
      at(record(16, position(1, 400, 3, 0)), 6, 1),  at(record(9, order(11, 404)), 7, 2),
      at(record(11, order(11, 404, 0, 0, 1)), 8, 2), at(record(16, position(0, 0, 3, 2)), 8, 2),
  };
  journal_write_step(w, step, tracker, 1000, true);
  journal_write_step_equity(w, tracker, false);
  // A later step whose engine time lies before the clock: the clock stays.
  journal_write_step(w, {}, tracker, 900, false);
  journal_write_step_equity(w, tracker, true);
  struct Want {
    JournalKind kind;
    uint8_t side;
    int64_t price;
    int64_t qty;
    uint8_t flags;
  };
  const Want want[] = {
      {JournalKind::OrderPlaced, 1, 400, 1, 4},
      {JournalKind::Fill, 1, 400, 1, 4},
      {JournalKind::OrderPlaced, 2, 404, 1, 4},
      {JournalKind::Fill, 2, 404, 1, 4},
      {JournalKind::PositionChanged, 1, 400, 1, 4},
      {JournalKind::PositionOpened, 1, 400, 1, 4},
      {JournalKind::PositionChanged, 0, 0, 0, 4},
      {JournalKind::TradeClosed, 1, 404, 1, 4},  // the trade the flat position closed
      {JournalKind::TradeClosed, 2, 403, 2, 4},  // every other trade not yet journaled
      {JournalKind::EquityPoint, 0, 1'000'002, 0, 4},
      {JournalKind::EquityPoint, 0, 1'000'002, 0, 0},
  };
  std::vector<JournalRecord> got;
  for (uint64_t i = 0; auto r = journal_read_record(*journal.store, i); i++) got.push_back(*r);
  ASSERT_EQ(got.size(), std::size(want));
  for (size_t i = 0; i < got.size(); i++) {
    SCOPED_TRACE(i);
    EXPECT_EQ(got[i].kind, uint8_t(want[i].kind));
    EXPECT_EQ(got[i].side, want[i].side);
    EXPECT_EQ(got[i].price, want[i].price);
    EXPECT_EQ(got[i].qty, want[i].qty);
    EXPECT_EQ(got[i].flags, want[i].flags);
    EXPECT_EQ(got[i].time_ns, 1000);
  }
  EXPECT_EQ(w.trades_journaled, 2u);
  // A last position record of an epoch the tracker has not counted adds its profit.
  w.last_position = std::make_pair(int64_t(4), int64_t(50));
  w.fill_seen = true;
  journal_write_step_equity(w, tracker, false);
  auto last = journal_read_record(*journal.store, got.size());
  ASSERT_TRUE(last);
  EXPECT_EQ(last->price, 1'000'052);
}

TEST(JournalWriter, FillTellsItsStopsPriceAfterTheBatch) {
  struct Case {
    const char* what;
    int64_t stop_price;          // the stop leg as placed
    std::vector<int64_t> later;  // prices of changes of the stop later in the fill's batch
    bool linked;
    int64_t want_aux;
  } cases[] = {
      {"bracket stop priced by the fill", 0, {392, 390}, true, 392},
      {"stop placed with its price", 395, {}, true, 395},
      {"stop moved in the batch", 395, {393}, true, 393},
      {"no linked stop", 0, {}, false, 0},
  };
  for (const Case& c : cases) {
    RunJournal journal;
    JournalWriter w;
    w.journal = &journal;
    RunTracker tracker;
    journal_write_record(w, record(9, order(10, 400)), tracker, false);
    if (c.linked) journal_write_record(w, record(9, order(11, c.stop_price, 2, 10)), tracker, false);
    std::vector<core::StreamRecord> batch = {record(11, order(10, 400, 0, 0, 1))};
    for (int64_t p : c.later) batch.push_back(record(13, order(11, p, 2, 10)));
    for (size_t k = 0; k < batch.size(); k++)
      journal_write_record(w, batch[k], tracker, false, std::span<const core::StreamRecord>(batch).subspan(k + 1));
    std::optional<JournalRecord> fill;
    for (uint64_t i = 0; auto r = journal_read_record(*journal.store, i); i++)
      if (r->kind == uint8_t(JournalKind::Fill)) fill = r;
    ASSERT_TRUE(fill) << c.what;
    EXPECT_EQ(fill->aux, c.want_aux) << c.what;
    EXPECT_EQ(fill->price, 400) << c.what;
  }
}

// An owner's cancel-all is answered as an accepted record without an order id:
// it placed no order, so the journal shows none, and an order it then ends is
// still the order it was.
TEST(JournalWriter, ACancelAllsAnswerIsNoOrderPlaced) {
  for (const bool stepped : {false, true}) {
    RunJournal journal;
    JournalWriter w;
    w.journal = &journal;
    w.stepped = stepped;
    RunTracker tracker;
    const std::vector<core::StreamRecord> step = {record(9, order(10, 400, 1)), record(9, order(0, 0)),
                                                  record(12, order(10, 400, 1))};
    if (stepped)
      journal_write_step(w, step, tracker, 5, false);
    else
      for (const core::StreamRecord& r : step) journal_write_record(w, r, tracker, false);
    std::vector<JournalRecord> got;
    for (uint64_t i = 0; auto r = journal_read_record(*journal.store, i); i++) got.push_back(*r);
    ASSERT_EQ(got.size(), 2u) << stepped;
    EXPECT_EQ(got[0].kind, uint8_t(JournalKind::OrderPlaced)) << stepped;
    EXPECT_EQ(got[0].order_id, 10) << stepped;
    EXPECT_EQ(got[1].kind, uint8_t(JournalKind::OrderEnded)) << stepped;
    EXPECT_EQ(got[1].role, 1) << stepped;
    EXPECT_TRUE(w.notes.empty()) << stepped;
  }
}

// A milestone lies at the later of its own time and the run clock, which first
// takes the engine's latest event time; the mark's time becomes the run clock.
TEST(JournalWriter, AMilestoneNeverLiesBeforeTheRunClock) {
  RunJournal journal;
  JournalWriter w = stepped_writer(journal, 3);
  journal_mark(w, "run start", 500, kJournalInWarmup);
  journal_write_step(w, {}, run_tracker_new(0, 0), 1000, true);
  journal_mark(w, "warm-up end", 990, 0, 1005);  // the first event's own time lies behind the clock
  journal_mark(w, "run end", 900, 0, 0);
  journal_mark(w, "later", 2000, 0, 1500);
  const struct {
    int64_t time;
    uint8_t flags;
    const char* text;
  } want[] = {{500, kJournalInWarmup, "run start"}, {1005, 0, "warm-up end"}, {1005, 0, "run end"}, {2000, 0, "later"}};
  ASSERT_EQ(journal.store->record_count.load(), 4u);
  for (uint64_t i = 0; i < 4; i++) {
    const auto r = journal_read_record(*journal.store, i);
    ASSERT_TRUE(r);
    EXPECT_EQ(r->time_ns, want[i].time) << i;
    EXPECT_EQ(r->flags, want[i].flags) << i;
    EXPECT_EQ(r->kind, uint8_t(JournalKind::Milestone)) << i;
    EXPECT_EQ(r->instrument, 3u) << i;
    EXPECT_EQ(journal_read_text(*journal.store, r->text_id), want[i].text) << i;
  }
  EXPECT_EQ(w.clock, 2000);
}

}  // namespace
}  // namespace qx::backtest
