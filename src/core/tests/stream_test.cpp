// Streams over real broadcast rings: batches, covered positions, filters,
// laps, last-record marks and the consumer buffers.
#include "core/stream.hpp"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <thread>

namespace qx::core {
namespace {

// Builds a record whose time also identifies it: tests compare time to see which record arrived,
// and word1 is 1,000 above it. The closes argument ends the batch for this instrument, not for the
// whole ring.
StreamRecord rec(uint32_t instrument, uint8_t kind, bool closes, int64_t time = 0) {
  StreamRecord r;
  r.instrument = instrument;
  r.kind = kind;
  r.flags = closes ? kStreamFlagEndOfBatch : 0;
  r.time = time;
  r.word1 = 1000 + time;
  return r;
}

// One writer and a stream with a single part that reads from position 1. The constructor replaces
// the default ring before it creates the reader, since a reader belongs to the ring it was made
// from.
struct Fixture {
  spsc::BroadcastWriter<StreamRecord> writer = spsc::broadcast<StreamRecord>(64);
  Stream stream;
  StreamReadResult result;

  explicit Fixture(std::vector<uint32_t> instruments, std::vector<StreamInitialState> initial = {},
                   uint64_t capacity = 64) {
    writer = spsc::broadcast<StreamRecord>(capacity);
    std::vector<StreamPartRegistration> regs;
    regs.push_back(StreamPartRegistration{writer.reader_at(1), instruments});
    stream = stream_new(nullptr, {}, std::move(regs), std::move(initial));
    // A default filter that keeps kind 1, which most tests publish. Kind 99 does not pass it, and
    // one test uses that to have a closing record dropped.
    stream.filter = StreamFilter{1, 2, 0, 2, 0};
  }
  // Stages all the records and publishes once. Batches follow the closing flags and not these
  // calls: one call can hold several batches, and a batch can span two calls.
  void publish(std::initializer_list<StreamRecord> records) {
    for (const StreamRecord& r : records) writer.stage(r);
    writer.publish();
  }
  // Returns a reference into the stream. Tests keep it and look at the same part again after later
  // reads. The result object is also reused from read to read.
  StreamPart& read() {
    stream_read_next(stream, 0, result);
    return stream.parts[0];
  }
};

// A batch is complete when each instrument seen in it has closed. After three records instrument 7
// has closed but 9 has not, so the part keeps the records and lists 9 as open.
TEST(StreamBatches, IncompleteBatchResumesOnNextCall) {
  Fixture f({7, 9});
  f.publish({rec(7, 1, false, 1), rec(9, 1, false, 2), rec(7, 1, true, 3)});
  StreamPart& p = f.read();
  EXPECT_FALSE(p.ready);
  EXPECT_EQ(p.records.size(), 3u);
  EXPECT_EQ(p.open, std::vector<uint32_t>{9});
  EXPECT_EQ(p.first_word1, 1001);
  // The record at time 4 closes 9 and completes the batch. The record at time 5 is already
  // published, but it belongs to the next batch and must stay unread until the next call.
  f.publish({rec(9, 1, true, 4), rec(7, 1, true, 5)});
  f.read();
  ASSERT_TRUE(p.ready);
  ASSERT_EQ(p.records.size(), 4u);
  EXPECT_EQ(p.records[3].time, 4);
  // The next call drops the taken batch and reads the next one.
  f.read();
  ASSERT_TRUE(p.ready);
  ASSERT_EQ(p.records.size(), 1u);
  EXPECT_EQ(p.records[0].time, 5);
}

TEST(StreamBatches, MarksLastRecordOfEachInstrument) {
  Fixture f({7, 9});
  f.publish({rec(7, 1, false, 1), rec(9, 1, true, 2), rec(7, 1, true, 3)});
  StreamPart& p = f.read();
  ASSERT_TRUE(p.ready);
  ASSERT_EQ(p.records.size(), 3u);
  // Bit 0 marks the last kept record of an instrument within the batch. Instrument 7 appears at
  // times 1 and 3, so its first record must not carry the mark.
  EXPECT_EQ(p.records[0].flags & 1, 0);
  EXPECT_EQ(p.records[1].flags & 1, 1);
  EXPECT_EQ(p.records[2].flags & 1, 1);
  // The closing record is filtered out: the last kept one carries the mark.
  f.publish({rec(7, 1, false, 4), rec(7, 1, false, 5), rec(7, 99, true, 6)});
  f.read();
  ASSERT_TRUE(p.ready);
  ASSERT_EQ(p.records.size(), 2u);
  EXPECT_EQ(p.records[0].flags & 1, 0);
  EXPECT_EQ(p.records[1].flags & 1, 1);
}

TEST(StreamBatches, CoveredPositionSkipsUpToAndIncluding) {
  // Instrument 7 starts out covered up to position 2. Instrument 99 is not part of this stream,
  // and its initial state has no effect.
  Fixture f({7}, {{7, 2}, {99, 5}});
  f.publish({rec(7, 1, true, 1), rec(7, 1, true, 2), rec(7, 1, true, 3)});
  StreamPart& p = f.read();  // position 1: covered
  // A batch whose records are all covered is still reported as ready, with an empty record list.
  EXPECT_TRUE(p.ready);
  EXPECT_TRUE(p.records.empty());
  f.read();  // position 2 equals the covered position: skipped
  EXPECT_TRUE(p.records.empty());
  f.read();  // position 3: taken
  ASSERT_EQ(p.records.size(), 1u);
  EXPECT_EQ(p.records[0].time, 3);
}

// Kind 1 depends on the first filter field; kinds 2, 3 and 4 depend on the second, where 3 and 4
// need the value 2. Kinds 6, 7 and 8 pass an all-zero filter. For kind 12, mode 1 needs a matching
// sub-key, mode 2 takes any and mode 0 takes none. The rows for kinds 16 and 17 ignore the sub-key
// and follow the mode. Kinds 0 and 18 are dropped even by a wide filter.
TEST(StreamFilters, KindTable) {
  struct Case {
    StreamFilter filter;
    uint8_t kind;
    uint16_t sub_key;
    bool kept;
  } cases[] = {
      {{1, 0, 0, 0, 0}, 1, 0, true},   {{0, 0, 0, 0, 0}, 1, 0, false},  {{0, 1, 0, 0, 0}, 2, 0, true},
      {{0, 0, 0, 0, 0}, 2, 0, false},  {{0, 1, 0, 0, 0}, 3, 0, false},  {{0, 2, 0, 0, 0}, 3, 0, true},
      {{0, 1, 0, 0, 0}, 4, 0, false},  {{0, 2, 0, 0, 0}, 4, 0, true},   {{0, 0, 0, 0, 0}, 6, 0, true},
      {{0, 0, 0, 0, 0}, 7, 0, true},   {{0, 0, 0, 0, 0}, 8, 0, true},   {{0, 0, 0, 1, 3}, 12, 3, true},
      {{0, 0, 0, 1, 3}, 12, 4, false}, {{0, 0, 0, 2, 3}, 12, 3, true},  {{0, 0, 0, 2, 3}, 12, 4, true},
      {{0, 0, 0, 0, 3}, 12, 3, false}, {{0, 0, 0, 0, 3}, 12, 4, false}, {{0, 0, 0, 1, 3}, 16, 9, true},
      {{0, 0, 0, 0, 3}, 17, 9, false}, {{0, 0, 0, -1, 3}, 17, 9, true}, {{1, 2, 1, 2, 0}, 0, 0, false},
      {{1, 2, 1, 2, 0}, 18, 0, false}, {{0, 0, 0, 0, 0}, 5, 0, false},
  };
  for (const Case& c : cases) {
    Fixture f({7});
    f.stream.filter = c.filter;
    StreamRecord r = rec(7, c.kind, true);
    r.sub_key = c.sub_key;
    f.publish({r});
    StreamPart& p = f.read();
    // Holds for dropped records too: filtering removes a record from the batch but does not keep
    // the batch from completing.
    ASSERT_TRUE(p.ready);
    EXPECT_EQ(p.records.size(), c.kept ? 1u : 0u)
        << "kind " << int(c.kind) << " sub-key " << c.sub_key << " mode " << c.filter.sub_key_mode;
  }
}

TEST(StreamFilters, PeriodFilterKeepsPeriodChanges) {
  const int64_t minute = 60'000'000'000;
  const int64_t noon = 12 * 60 * minute;
  Fixture f({7});
  f.stream.filter.period_ms = 60'000;
  StreamRecord a = rec(7, 5, true, noon + 30'000'000'000);
  // The reference time lies in the minute before noon and the record's own time in the minute
  // after it, so the period changed and the record is kept. Record b has both times inside the
  // same minute and is dropped.
  a.ref_time = noon - 10'000'000'000;
  StreamRecord b = rec(7, 5, true, noon + 40'000'000'000);
  b.ref_time = noon + 30'000'000'000;
  f.publish({a});
  StreamPart& p = f.read();
  ASSERT_EQ(p.records.size(), 1u);
  EXPECT_EQ(p.records[0].period_start, noon);
  f.publish({b});
  f.read();
  EXPECT_TRUE(p.records.empty());
}

TEST(StreamLaps, LapCountsLostRecordsAndUncoversInstruments) {
  // Both instruments are covered up to 1,000, far beyond the 20 positions published. Records can
  // therefore show up only if the lap removes that cover.
  Fixture f({7, 9}, {{7, 1'000}, {9, 1'000}}, 8);
  for (int i = 1; i <= 20; ++i) f.writer.stage(rec(i % 2 ? 7 : 9, 1, true, i));
  f.writer.publish();
  StreamPart& p = f.read();
  // The reader resumes half a ring behind the newest position: 20 - 4 = 16. Positions 1 to 15 are
  // lost.
  EXPECT_EQ(f.result.lost, 15u);
  ASSERT_TRUE(f.result.lost_instruments.has_value());
  EXPECT_EQ(*f.result.lost_instruments, (std::vector<uint32_t>{7, 9}));
  // Reading resumes at position 16, and every record is now taken.
  ASSERT_TRUE(p.ready);
  ASSERT_EQ(p.records.size(), 1u);
  EXPECT_EQ(p.records[0].time, 16);
  EXPECT_EQ(p.first_word1, 1016);
  for (int t = 17; t <= 20; ++t) {
    f.read();
    ASSERT_EQ(p.records.size(), 1u);
    EXPECT_EQ(p.records[0].time, t);
  }
  // -1 means no position is covered. After lost records the initial state can no longer be relied
  // on, so the cover is dropped for both instruments.
  for (const StreamMapEntry& e : f.stream.map) EXPECT_EQ(e.position, -1);
}

TEST(StreamLaps, LapCountsSkippedPositionsOnlyAndDropsTheCutBatch) {
  Fixture f({7, 9}, {}, 8);
  // Instrument 7 stays open, and the reader has moved on to position 3 when the lap happens.
  f.publish({rec(7, 1, false, 1), rec(9, 1, true, 2)});
  StreamPart& p = f.read();
  EXPECT_FALSE(p.ready);
  ASSERT_EQ(p.records.size(), 2u);
  for (int i = 3; i <= 30; ++i) f.writer.stage(rec(9, 1, true, i));
  f.writer.publish();
  f.read();
  // Positions 3..25 are skipped (the reader resumes half a ring behind 30); the two
  // records of the cut batch were read before the lap and add nothing to the count.
  EXPECT_EQ(f.result.lost, 23u);
  ASSERT_TRUE(f.result.lost_instruments.has_value());
  EXPECT_EQ(*f.result.lost_instruments, (std::vector<uint32_t>{7, 9}));
  ASSERT_TRUE(p.ready);
  // The two records held from the cut batch are gone, and instrument 7 no longer counts as open.
  // Otherwise the record at position 26 could not complete a batch by itself.
  ASSERT_EQ(p.records.size(), 1u);
  EXPECT_EQ(p.records[0].time, 26);
}

TEST(StreamConcurrent, EveryRecordDeliveredCutOrCountedLost) {
  // A writer thread publishes batches while the reader drains; a small ring
  // makes laps happen. Every published position is read or counted lost; what
  // was read and not delivered is only the unfinished batch a lap cut (at most
  // five records of a six-record batch, and every lap skips at least 127 of a
  // 256-slot ring). Each instrument's delivered records keep their order.
  constexpr int kBatches = 20'000;
  auto writer = spsc::broadcast<StreamRecord>(256);
  std::vector<StreamPartRegistration> regs;
  regs.push_back({writer.reader_at(1), std::vector<uint32_t>{1, 2, 3}});
  Stream s = stream_new(nullptr, {}, std::move(regs), {});
  s.filter = StreamFilter{1, 2, 0, 2, 0};
  std::atomic<bool> done{false};
  std::thread w([&] {
    // Time counts from 1 in step with the ring positions, so the last record has time 120,000,
    // equal to total.
    int64_t t = 0;
    for (int b = 0; b < kBatches; ++b) {
      for (uint32_t inst = 1; inst <= 3; ++inst) writer.stage(rec(inst, 1, false, ++t));
      for (uint32_t inst = 1; inst <= 3; ++inst) writer.stage(rec(inst, 1, true, ++t));
      writer.publish();
    }
    done.store(true);
  });
  StreamReadResult result;
  uint64_t delivered = 0;
  int64_t last_time[4] = {0, 0, 0, 0};
  const uint64_t total = uint64_t{kBatches} * 6;
  // Bounds the test if the reader stops making progress. The position check after the loop then
  // reports the failure.
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(60);
  while (std::chrono::steady_clock::now() < deadline) {
    // Loaded before the read, so a read after the writer finished sees every record.
    const bool finished = done.load();
    stream_read_next(s, 0, result);
    StreamPart& p = s.parts[0];
    if (p.ready) {
      for (const StreamRecord& r : p.records) {
        ASSERT_GE(r.instrument, 1u);
        ASSERT_LE(r.instrument, 3u);
        // Time must rise strictly for each instrument, across laps as well. A repeated or
        // reordered record fails here.
        ASSERT_GT(r.time, last_time[r.instrument]);
        last_time[r.instrument] = r.time;
      }
      delivered += p.records.size();
    }
    // The position is the next one to read, so total + 1 means that the whole ring has been
    // consumed.
    if (finished && p.reader.position() == total + 1) break;
    if (!p.ready && !finished) std::this_thread::yield();
  }
  w.join();
  EXPECT_EQ(s.parts[0].reader.position(), total + 1);
  // Must be fatal and come first: the subtraction below is unsigned and would wrap around if more
  // records were counted than published.
  ASSERT_LE(delivered + result.lost, total);
  // An upper bound on the number of laps, derived from the loss. For example, 1,270 lost records
  // allow at most 10 laps and so at most 50 undelivered records from cut batches.
  const uint64_t laps_at_most = result.lost / 127;
  EXPECT_LE(total - delivered - result.lost, 5 * laps_at_most);
}

TEST(StreamNew, MapSortedAndInstrumentsListed) {
  auto w1 = spsc::broadcast<StreamRecord>(8);
  auto w2 = spsc::broadcast<StreamRecord>(8);
  auto w3 = spsc::broadcast<StreamRecord>(8);
  std::vector<StreamPartRegistration> regs;
  regs.push_back({w1.reader_at(1), std::vector<uint32_t>{30, 10}});
  regs.push_back({w2.reader_at(5), std::vector<uint32_t>{20}});
  regs.push_back({w3.reader_at(1), std::nullopt});  // ends the list
  // Instrument 10 is passed separately and comes first in the instrument list, ahead of 30, which
  // its part names first. The map is sorted by instrument instead. The initial state for 40
  // matches no part and adds no map entry, while 30 has no initial state and starts at position 0.
  Stream s = stream_new(nullptr, {10}, std::move(regs), {{20, 77}, {40, 5}});
  ASSERT_EQ(s.parts.size(), 2u);
  EXPECT_EQ(s.parts[1].reader.position(), 5u);
  EXPECT_GE(s.parts[0].records.capacity(), kStreamPartRecords);
  ASSERT_EQ(s.map.size(), 3u);
  EXPECT_EQ(s.map[0].instrument, 10u);
  EXPECT_EQ(s.map[0].part, 0);
  EXPECT_EQ(s.map[1].instrument, 20u);
  EXPECT_EQ(s.map[1].part, 1);
  EXPECT_EQ(s.map[1].position, 77);
  EXPECT_EQ(s.map[2].position, 0);
  EXPECT_EQ(s.instruments, (std::vector<uint32_t>{10, 30, 20}));
}

TEST(StreamNewDeathTest, DuplicateInstrumentAndTooManyParts) {
  // Earlier tests in this binary start threads, and forking a process with threads is fragile. The
  // threadsafe style runs the death test in a freshly started process.
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  // The two parts have separate lists, so this shows that duplicates are detected across parts and
  // not just within one.
  EXPECT_DEATH(
      {
        auto w = spsc::broadcast<StreamRecord>(8);
        std::vector<StreamPartRegistration> regs;
        regs.push_back({w.reader_at(1), std::vector<uint32_t>{7}});
        regs.push_back({w.reader_at(1), std::vector<uint32_t>{8, 7}});
        stream_new(nullptr, {}, std::move(regs), {});
      },
      "instrument InstrumentId\\(7\\) is already in the stream");
  EXPECT_DEATH(
      {
        std::vector<StreamPartRegistration> regs(kStreamMaxParts + 1);
        stream_new(nullptr, {}, std::move(regs), {});
      },
      "too many parts");
}

// An entry count of 0 leaves the optional entries unset, and prefaulting must not create them.
// Prefaulting raises capacity but leaves the number of stored records unchanged.
TEST(StreamReaderBuffersTest, InitialValuesAndPrefault) {
  StreamReaderBuffers none = stream_reader_buffers_new(100, 0);
  EXPECT_FALSE(none.entries.has_value());
  EXPECT_EQ(none.counter_a, 1u);
  EXPECT_EQ(none.counter_b, 1u);
  EXPECT_EQ(none.duration_ns, 1'000'000);
  EXPECT_EQ(none.byte_a, 127);
  EXPECT_EQ(none.byte_b, 2);
  EXPECT_EQ(none.byte_c, 8);
  stream_reader_prefault(none);
  EXPECT_GE(none.records.capacity(), 100u);
  EXPECT_FALSE(none.entries.has_value());

  StreamReaderBuffers b = stream_reader_buffers_new(100, 40);
  ASSERT_TRUE(b.entries.has_value());
  b.record_target = 400;
  b.records.push_back(StreamConsumerRecord{});
  stream_reader_prefault(b);
  // The expected capacities exceed the amounts asked for: 500 for a record target of 400, and 50
  // for 40 entries. The record added before the call must still be there.
  EXPECT_GE(b.records.capacity(), 500u);
  EXPECT_EQ(b.records.size(), 1u);
  EXPECT_GE(b.entries->capacity(), 50u);
  EXPECT_GE(b.entries2.capacity(), 50u);
}

}  // namespace
}  // namespace qx::core
