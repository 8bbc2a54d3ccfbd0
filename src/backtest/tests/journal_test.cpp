// What a visual run shares with the window's readers: the run journal
// (interning, appends, the rewind that compares instead of rewriting, readers
// that copy records while the writer rewinds) and the account buffer.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <thread>
#include <vector>

#include "backtest/account_buffer.hpp"
#include "backtest/journal.hpp"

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

// The run publishes snapshots whose lists and totals all name the same
// publication; readers on three threads copy them while it writes and must
// never see a mix of two, nor go back to an older one.
TEST(AccountBuffer, ReadersCopyWholeSnapshotsWhileTheRunWrites) {
  AccountBuffer buffer;
  engine::AccountSnapshot none;
  none.realised_total = 99;
  EXPECT_FALSE(buffer.read(none));
  EXPECT_EQ(none.realised_total, 0);  // replaced by the empty account

  constexpr int64_t kPublications = 20'000;
  std::atomic<bool> done{false};
  std::atomic<uint64_t> torn{0}, backwards{0}, reads{0};
  std::vector<std::thread> readers;
  for (int i = 0; i < 3; i++)
    readers.emplace_back([&] {
      engine::AccountSnapshot a;
      int64_t last = 0;
      bool end = false;
      while (!end) {
        end = done.load(std::memory_order_acquire);
        if (!buffer.read(a)) continue;
        reads.fetch_add(1, std::memory_order_relaxed);
        const int64_t k = a.realised_total;
        bool whole = a.unrealised_total == -k && a.positions.size() == size_t(k % 7) &&
                     a.orders.size() == size_t(k % 5) && a.max_position == k;
        for (const auto& p : a.positions) whole = whole && p.position == k;
        for (const auto& o : a.orders) whole = whole && o.qty == k;
        if (!whole) torn.fetch_add(1, std::memory_order_relaxed);
        if (k < last) backwards.fetch_add(1, std::memory_order_relaxed);
        last = k;
      }
    });
  for (int64_t k = 1; k <= kPublications; k++) {
    engine::AccountSnapshot& a = buffer.slot();
    a.positions.assign(size_t(k % 7), oms::OmsPositionSnapshot{});
    for (auto& p : a.positions) p.position = k;
    a.orders.assign(size_t(k % 5), oms::OrderRow{});
    for (auto& o : a.orders) o.qty = k;
    a.realised_total = k;
    a.unrealised_total = -k;
    a.max_position = k;
    buffer.publish();
  }
  done.store(true, std::memory_order_release);
  for (auto& t : readers) t.join();
  EXPECT_EQ(buffer.published(), uint64_t(kPublications));
  EXPECT_EQ(torn.load(), 0u);
  EXPECT_EQ(backwards.load(), 0u);
  EXPECT_GE(reads.load(), 3u);  // each reader's last read follows the last publication
  engine::AccountSnapshot last;
  ASSERT_TRUE(buffer.read(last));
  EXPECT_EQ(last.realised_total, kPublications);
}

}  // namespace
}  // namespace qx::backtest
