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

}  // namespace
}  // namespace qx::backtest
