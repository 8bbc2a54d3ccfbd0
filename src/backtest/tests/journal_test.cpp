// The run journal: interning, appends, the rewind that compares instead of
// rewriting, and readers that copy records while the writer rewinds.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <cmath>
#include <thread>

#include "backtest/detail/visual_state.hpp"
#include "backtest/journal.hpp"
#include "strat/outputs.hpp"

namespace qx::backtest {
namespace {

JournalRecord rec(int64_t t, uint32_t text = 0) {
  JournalRecord r;
  r.time_ns = t;
  r.price = t * 3;
  r.qty = -t;
  r.text_id = text;
  r.kind = uint8_t(t % 15 + 1);
  return r;
}

TEST(Journal, InternGivesOneIdPerText) {
  RunJournal j;
  EXPECT_EQ(journal_intern(j, ""), 0u);
  const uint32_t a = journal_intern(j, "run start");
  const uint32_t b = journal_intern(j, "warm-up end");
  EXPECT_EQ(a, 1u);
  EXPECT_EQ(b, 2u);
  EXPECT_EQ(journal_intern(j, "run start"), a);
  EXPECT_EQ(journal_read_text(*j.store, a).value(), "run start");
  EXPECT_FALSE(journal_read_text(*j.store, 0).has_value());
  EXPECT_FALSE(journal_read_text(*j.store, 3).has_value());
  // A text longer than a chunk gets a chunk of exactly its length (and the length before it).
  const std::string big(70'000, 'x');
  const uint32_t c = journal_intern(j, big);
  EXPECT_EQ(j.chunk_size, big.size() + sizeof(uint32_t));
  EXPECT_EQ(journal_read_text(*j.store, c).value(), big);
}

TEST(Journal, RewindComparesWhatIsStoredAndExtendsAfterIt) {
  RunJournal j;
  for (int64_t i = 0; i < 5000; i++) journal_append(j, rec(i, i == 3 ? journal_intern(j, "t3") : 0));
  EXPECT_EQ(j.store->record_count.load(), 5000u);
  EXPECT_EQ(journal_read_record(*j.store, 4097)->seq, 4097u);
  journal_rewind(j, 10);
  EXPECT_EQ(j.store->record_count.load(), 10u);
  EXPECT_EQ(j.next_text_id, 2u);  // the text of record 3 is kept
  for (int64_t i = 0; i < 10; i++) journal_append(j, rec(i, i == 3 ? journal_intern(j, "t3") : 0));
  EXPECT_EQ(j.mismatches, 0u);
  EXPECT_EQ(j.store->record_count.load(), 10u);
  journal_append(j, rec(10));
  EXPECT_EQ(j.store->record_count.load(), 11u);
  // A replayed record that differs is counted and the stored one stays.
  journal_rewind(j, 11);
  journal_append(j, rec(77));
  EXPECT_EQ(j.mismatches, 1u);
  EXPECT_EQ(journal_read_record(*j.store, 0)->time_ns, 0);
  EXPECT_EQ(j.dropped, 0u);
}

// Readers on other threads copy records while the writer appends and
// rewinds: every copy they keep is a record as written, never a torn one.
TEST(Journal, ReadersNeverKeepATornRecord) {
  RunJournal j;
  std::atomic<bool> done{false};
  std::atomic<uint64_t> kept{0}, bad{0};
  auto reader = [&] {
    while (!done.load(std::memory_order_acquire)) {
      const uint64_t n = j.store->record_count.load(std::memory_order_acquire);
      for (uint64_t i = n > 64 ? n - 64 : 0; i < n; i++) {
        auto r = journal_read_record(*j.store, i);
        if (!r) continue;
        kept++;
        if (r->seq != i || r->price != r->time_ns * 3 || r->qty != -r->time_ns) bad++;
      }
    }
  };
  std::thread a(reader), b(reader);
  for (int round = 0; round < 20; round++) {
    for (int64_t i = 0; i < 3000; i++) journal_append(j, rec(i + round));
    journal_rewind(j, uint64_t(round * 50));
  }
  // The readers may start late on a busy machine: they read what is left before stopping.
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(60);
  while (kept.load() == 0 && std::chrono::steady_clock::now() < deadline) std::this_thread::yield();
  done.store(true, std::memory_order_release);
  a.join();
  b.join();
  EXPECT_EQ(bad.load(), 0u);
  EXPECT_GT(kept.load(), 0u);
}

// The strategy's marks as the run journals them: new marks once, a forming
// bar's mark with its own flag, marks a bar's close took back as removed,
// marks dropped from the front of a full list forgotten silently.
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

  // Marks dropped from the front of a full list, and a new one.
  o.marks.pop_front();
  o.marks.pop_front();
  mark(5, 7, 0, 0, "c");
  look(40, false, {{7, 0, 0, "c"}});
}

}  // namespace
}  // namespace qx::backtest
