/*
 * Drives a broadcast ring from its two ends and checks what readers are told. Records pass from
 * stage to publish and then to read_next, which reports a record, nothing yet, or a lap with the
 * number of positions skipped. Positions count from 1, and each test gives a record its position
 * as seq, so order and loss can be checked by comparing numbers. Most tests run on one thread to
 * pin exact values; the last one runs a writer against two concurrent readers.
 */
#include "spsc/broadcast.hpp"

#include <gtest/gtest.h>

#include <atomic>
#include <random>
#include <stdexcept>
#include <thread>
#include <vector>

#include "spsc/tests/test_record.hpp"

namespace qx::spsc {
namespace {

using test::intact;
using test::make_record;
using StreamRec = test::Record<120>;

BroadcastWriter<StreamRec> make_writer(uint64_t capacity) {
  return broadcast<StreamRec>(capacity);
}

TEST(BroadcastRing, SlotsAre128BytesAndCapacityAPowerOfTwo) {
  // The 120-byte record and the 8 bytes before it fill the slot exactly, so a larger record would
  // break these sizes.
  static_assert(sizeof(BroadcastSlot<StreamRec>) == 128);
  static_assert(alignof(BroadcastSlot<StreamRec>) == 128);
  static_assert(offsetof(BroadcastSlot<StreamRec>, words) == 8);
  struct Case {
    uint64_t requested, slots;
  };
  for (Case c : {Case{0, 2}, {1, 2}, {2, 2}, {3, 4}, {8, 8}, {1000, 1024}}) {
    EXPECT_EQ(make_writer(c.requested).capacity(), c.slots) << "requested " << c.requested;
  }
  // The largest accepted request (not allocated here: 128 TiB of slots).
  EXPECT_EQ(broadcast_capacity(uint64_t{1} << 40), uint64_t{1} << 40);
  // One past a power of two has to round up: 2^39 + 1 gives 2^40, which is still within the limit.
  EXPECT_EQ(broadcast_capacity((uint64_t{1} << 39) + 1), uint64_t{1} << 40);
  for (uint64_t bad : {(uint64_t{1} << 40) + 1, UINT64_MAX}) {
    try {
      broadcast_capacity(bad);
      ADD_FAILURE() << "no panic for " << bad;
    } catch (const std::length_error& e) {
      // capacity_panic throws std::length_error with its message unaltered, so the whole text can
      // be compared; another exception type would escape the catch and fail the test.
      EXPECT_STREQ(e.what(), "qx_spsc::broadcast: capacity too large");
    }
  }
}

TEST(BroadcastRing, ReaderSeesOnlyPublishedRecordsInOrder) {
  auto writer = make_writer(16);
  auto reader = writer.reader_at(1);
  StreamRec out{};
  EXPECT_EQ(reader.read_next(out).status, BroadcastStatus::Empty);
  writer.stage(make_record<120>(0, 1));
  writer.stage(make_record<120>(0, 2));
  EXPECT_EQ(writer.staged(), 2u);
  EXPECT_EQ(reader.read_next(out).status, BroadcastStatus::Empty) << "staged is not published";
  writer.publish();
  EXPECT_EQ(writer.staged(), 0u);
  // write_pos is the position of the newest published record, not of the next one to write.
  EXPECT_EQ(writer.shared()->write_pos.load(), 2u);
  for (uint64_t want : {1, 2}) {
    ASSERT_EQ(reader.read_next(out).status, BroadcastStatus::Record);
    EXPECT_EQ(out.seq, want);
    EXPECT_TRUE(intact(out));
  }
  // A reader's position is the next one it will read, hence one past the last record returned.
  EXPECT_EQ(reader.position(), 3u);
  EXPECT_EQ(reader.read_next(out).status, BroadcastStatus::Empty);  // at the newest: nothing until the next publish
  writer.stage(make_record<120>(0, 3));
  writer.publish();
  ASSERT_EQ(reader.read_next(out).status, BroadcastStatus::Record);
  EXPECT_EQ(out.seq, 3u);

  // Readers are independent: a second one from position 2 reads 2 and 3.
  auto late = writer.reader_at(2);
  ASSERT_EQ(late.read_next(out).status, BroadcastStatus::Record);
  EXPECT_EQ(out.seq, 2u);
}

TEST(BroadcastRing, LappedReaderSkipsToHalfARingBehindTheNewest) {
  struct Case {
    uint64_t capacity, reader_at, published, skipped, resumes_at;
  };
  // w = 20, c = max(1 + 7, 20) - 4 = 16: 15 skipped.
  for (Case c : {Case{8, 1, 20, 15, 16}, {8, 5, 13, 4, 9}, {16, 1, 17, 8, 9}, {2, 1, 3, 1, 2}}) {
    auto writer = make_writer(c.capacity);
    auto reader = writer.reader_at(c.reader_at);
    for (uint64_t p = 1; p <= c.published; ++p) writer.stage(make_record<120>(0, p));
    writer.publish();
    StreamRec out{};
    // The call that reports a lap delivers no record; it only moves the position, and the
    // following call returns the record there.
    BroadcastRead r = reader.read_next(out);
    ASSERT_EQ(r.status, BroadcastStatus::Lapped) << "capacity " << c.capacity;
    EXPECT_EQ(r.skipped, c.skipped);
    EXPECT_EQ(reader.position(), c.resumes_at);
    for (uint64_t want = c.resumes_at; want <= c.published; ++want) {
      ASSERT_EQ(reader.read_next(out).status, BroadcastStatus::Record);
      EXPECT_EQ(out.seq, want);
      EXPECT_TRUE(intact(out));
    }
    EXPECT_EQ(reader.read_next(out).status, BroadcastStatus::Empty);
  }
}

TEST(BroadcastRing, NeverReturnsARecordBeingWritten) {
  auto writer = make_writer(8);
  writer.stage(make_record<120>(0, 1));
  writer.publish();
  auto reader = writer.reader_at(2);
  // The writer has begun position 2 (odd sequence word) but not finished.
  auto& slot = writer.shared()->slots[2 & 7];
  slot.seq.store(2 * 2 + 1);
  StreamRec out{};
  EXPECT_EQ(reader.read_next(out).status, BroadcastStatus::Empty);
  slot.seq.store(0);
}

TEST(BroadcastRing, StagingBeyondItsRoomPublishesInsteadOfDropping) {
  auto writer = make_writer(16384);
  auto reader = writer.reader_at(1);
  for (uint64_t p = 1; p <= 5000; ++p) writer.stage(make_record<120>(0, p));
  // This equality needs exactly one automatic publish: the stage filled once, was published, and
  // the remainder is still waiting. The ring has more than 5000 slots, so the reader is not lapped
  // and must find every record.
  EXPECT_EQ(writer.staged(), 5000u - kBroadcastStageMax);
  writer.publish();
  StreamRec out{};
  for (uint64_t want = 1; want <= 5000; ++want) {
    ASSERT_EQ(reader.read_next(out).status, BroadcastStatus::Record);
    ASSERT_EQ(out.seq, want);
  }
}

TEST(BroadcastRing, ReadersKeepWhatWasPublishedAfterTheWriterGoes) {
  BroadcastReader<StreamRec> reader;
  {
    auto writer = make_writer(8);
    // The reader is declared outside the block so that it outlives the writer and reads from the
    // ring after the writer's destruction.
    reader = writer.reader_at(1);
    writer.stage(make_record<120>(0, 1));
    writer.publish();
    writer.stage(make_record<120>(0, 2));  // staged only: dropped with the writer
    EXPECT_TRUE(reader.writer_alive());
  }
  EXPECT_FALSE(reader.writer_alive());
  StreamRec out{};
  ASSERT_EQ(reader.read_next(out).status, BroadcastStatus::Record);
  EXPECT_EQ(out.seq, 1u);
  EXPECT_EQ(reader.read_next(out).status, BroadcastStatus::Empty);
}

// One writer publishing batches into a small ring, a reader that keeps up and
// one that stalls now and then and gets lapped: every record a reader gets is
// intact and in order, and what it got plus what it was told it skipped is
// exactly everything published.
TEST(BroadcastRing, StressReadersGetIntactRecordsOrAnExactLossCount) {
  constexpr uint64_t kRecords = 1'000'000;
  auto writer = make_writer(4096);
  const auto shared = writer.shared();
  std::atomic<bool> writer_done{false};
  struct Tally {
    uint64_t got = 0, skipped = 0, bad = 0, laps = 0;
  };
  auto run_reader = [&](BroadcastReader<StreamRec> reader, bool slow, Tally& t) {
    platform::set_current_thread_name("bcast-test-read");
    std::mt19937_64 rng(slow ? 5 : 6);
    uint64_t expected = 1;
    StreamRec out{};
    // Without a deadline a lost record would keep this loop spinning forever; when it expires, the
    // tally falls short of kRecords and the check after the joins fails.
    const auto give_up = std::chrono::steady_clock::now() + std::chrono::seconds(120);
    while (expected <= kRecords && std::chrono::steady_clock::now() < give_up) {
      BroadcastRead r = reader.read_next(out);
      if (r.status == BroadcastStatus::Record) {
        if (out.seq != expected || !intact(out)) ++t.bad;
        // Resuming from the record actually received keeps one mismatch from marking all later
        // records bad.
        expected = out.seq + 1;
        ++t.got;
        if (slow && rng() % 50'000 == 0) {
          // Stall until the writer has lapped this reader (or finished).
          test::wait_for([&] { return writer_done.load() || shared->write_pos.load() > expected + 4096; });
        }
      } else if (r.status == BroadcastStatus::Lapped) {
        ++t.laps;
        t.skipped += r.skipped;
        // The reported loss must land exactly on the reader's new position, which ties the skip
        // count to where reading resumes.
        expected += r.skipped;
        if (reader.position() != expected) ++t.bad;
      } else {
        platform::yield_now();
      }
    }
  };
  Tally fast, slow;
  // Both readers are created before anything is staged, so each must account for all positions
  // from 1. std::ref is needed because std::thread copies its arguments, and the tallies would
  // otherwise be filled in copies.
  std::thread r1(run_reader, writer.reader_at(1), false, std::ref(fast));
  std::thread r2(run_reader, writer.reader_at(1), true, std::ref(slow));
  std::mt19937_64 rng(3);
  for (uint64_t p = 1; p <= kRecords;) {
    // Batches hold 1 to 300 records, and the second bound ends the last one exactly at kRecords:
    // at p = 999,901 at most 100 are left.
    const uint64_t n = std::min<uint64_t>(1 + rng() % 300, kRecords + 1 - p);
    for (uint64_t i = 0; i < n; ++i) writer.stage(make_record<120>(9, p + i));
    writer.publish();
    p += n;
  }
  writer_done = true;
  // The tallies are plain integers, so they may be read only after both joins.
  r1.join();
  r2.join();
  for (const Tally* t : {&fast, &slow}) {
    EXPECT_EQ(t->bad, 0u);
    EXPECT_EQ(t->got + t->skipped, kRecords);
  }
  EXPECT_GT(slow.laps, 0u) << "the slow reader was expected to be lapped at least once";
}

}  // namespace
}  // namespace qx::spsc
