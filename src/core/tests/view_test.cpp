// Views over real triple buffers: single-part reads, combining of several
// parts (headers, kind 3 merge, kind 4 sort, copies), and output series.
#include "core/view.hpp"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <thread>

namespace qx::core {
namespace {

// Publishes snapshots through real writers and checks what view_read_latest hands back. The
// fixture keeps the writer end of each buffer and gives the reader ends to the view, so one thread
// can play both sides: fill a part's back slot, publish it, read. A part that has not published
// counts as empty, and a read is fresh only when some part has published since the read before.
// One test moves the producers to their own threads; the last three need no fixture.
struct Parts {
  std::vector<spsc::TripleWriter<ViewSnapshot>> writers;
  View view;

  explicit Parts(size_t n) {
    std::vector<ViewPart> readers;
    for (size_t i = 0; i < n; ++i) {
      auto ch = spsc::triple_buffer<ViewSnapshot>(ViewSnapshot{});
      writers.push_back(std::move(ch.writer));
      readers.push_back(std::move(ch.reader));
    }
    view = view_new(ViewId{5}, std::move(readers), spsc::WakeSignal::create());
  }
  // Replaces whatever the part's back slot held, so nothing from an earlier publication leaks in.
  // Write through the returned reference before publish hands the slot over.
  template <typename Kind>
  Kind& fill(size_t part) {
    return writers[part].back_mut().content.template emplace<Kind>();
  }
  void publish(size_t part) { writers[part].publish(); }
};

template <typename Kind>
Kind& publish_kind(Parts& p, size_t part, uint64_t word4) {
  Kind& k = p.fill<Kind>(part);
  k.header.words[4] = word4;
  return k;
}

// With one part there is nothing to combine: the result is the part's front slot itself, and the
// frame counter stays at 0.
TEST(ViewRead, SinglePartReturnsSlotWithoutCopy) {
  Parts p(1);
  ViewRead r = view_read_latest(p.view);
  EXPECT_FALSE(r.fresh);
  EXPECT_EQ(view_kind(*r.snapshot), 0);
  p.fill<ViewKind8>(0).list = {1, 2, 3};
  p.publish(0);
  r = view_read_latest(p.view);
  EXPECT_TRUE(r.fresh);
  EXPECT_EQ(r.snapshot, &p.view.parts[0].front());
  EXPECT_EQ(std::get<ViewKind8>(r.snapshot->content).list.size(), 3u);
  EXPECT_EQ(r.snapshot->stamp, 1u);
  r = view_read_latest(p.view);
  EXPECT_FALSE(r.fresh);
  EXPECT_EQ(p.view.frame, 0u);
}

// When only part 1 publishes again, the header is still folded over all three: word 4 is the
// maximum of 1,000, 9,000 and 3,000. The frame counter moves on fresh reads alone.
TEST(ViewCombine, OnlySecondFreshRereadsAllAndFoldsHeader) {
  Parts p(3);
  for (size_t i = 0; i < 3; ++i) {
    ViewKind9& k = p.fill<ViewKind9>(i);
    k.header.words[0] = 100 + i;
    k.header.words[4] = 1'000 * (i + 1);
    k.header.word9a = 1000 + static_cast<uint32_t>(i);
    p.publish(i);
  }
  ViewRead r = view_read_latest(p.view);
  EXPECT_TRUE(r.fresh);
  EXPECT_EQ(p.view.frame, 1u);
  r = view_read_latest(p.view);
  EXPECT_FALSE(r.fresh);
  EXPECT_EQ(p.view.frame, 1u);
  ViewKind9& second = p.fill<ViewKind9>(1);
  second.header.words[4] = 9'000;
  p.publish(1);
  r = view_read_latest(p.view);
  EXPECT_TRUE(r.fresh);
  EXPECT_EQ(p.view.frame, 2u);
  const ViewHeader* h = view_header(*r.snapshot);
  ASSERT_NE(h, nullptr);
  EXPECT_EQ(h->words[4], 9'000u);  // the largest publication time
  EXPECT_EQ(h->words[0], 100u);    // the first part's
  EXPECT_EQ(h->word9a, 1000u);
  EXPECT_EQ(h->words[1], 2u);  // the frame
}

TEST(ViewCombine, HeaderWordRules) {
  Parts p(3);
  // Word 7 takes the smallest value that is not 0, here 300, so a part without one does not pull
  // the result down.
  const uint64_t w7[] = {0, 500, 300};
  // For word 8 a single 0 wins: 5, 0 and 9 give 0. The second round's 3, 4 and 5 give 5.
  const uint64_t w8[] = {5, 0, 9};
  // The sum 4,300,000,001 is past the 32-bit maximum of 4,294,967,295, so it is held there instead
  // of wrapping round.
  const uint32_t w9b[] = {4'000'000'000u, 300'000'000u, 1};
  const uint16_t w10[] = {1, 4, 16};
  for (size_t i = 0; i < 3; ++i) {
    ViewKind9& k = p.fill<ViewKind9>(i);
    k.header.words[7] = w7[i];
    k.header.words[8] = w8[i];
    k.header.words[2] = 10 * (3 - i);
    k.header.word9b = w9b[i];
    k.header.word10 = w10[i];
    p.publish(i);
  }
  const ViewHeader* h = view_header(*view_read_latest(p.view).snapshot);
  EXPECT_EQ(h->words[7], 300u);
  EXPECT_EQ(h->words[8], 0u);
  EXPECT_EQ(h->words[2], 30u);
  EXPECT_EQ(h->word9b, UINT32_MAX);
  EXPECT_EQ(h->word10, 21);
  // Word 8 takes the maximum when every part has one.
  for (size_t i = 0; i < 3; ++i) {
    p.fill<ViewKind9>(i).header.words[8] = 3 + i;
    p.publish(i);
  }
  EXPECT_EQ(view_header(*view_read_latest(p.view).snapshot)->words[8], 5u);
}

// The tag goes into word0, so an expectation can tell which input record landed where even when
// time and tie-break are equal.
ViewTimedRecord tr(int64_t time, uint32_t tie, int64_t tag) {
  ViewTimedRecord r;
  r.time = time;
  r.tie_break = tie;
  r.word0 = tag;
  return r;
}

TEST(ViewCombine, Kind3MergesNewestFirstWithTieBreaks) {
  Parts p(2);
  ViewKind3& a = p.fill<ViewKind3>(0);
  // Both lists go in newest first. Merged, the times are 30, 20, 10, 10, 5, and the larger of the
  // two capacities, 4, sets the cut.
  a.records = {tr(30, 1, 1), tr(10, 5, 2), tr(5, 0, 7)};
  a.entries = {{1, 1}};
  a.totals[0] = 1.5;
  a.extra[0] = 11;
  a.record_capacity = 4;
  ViewKind3& b = p.fill<ViewKind3>(1);
  b.records = {tr(20, 1, 3), tr(10, 2, 4)};
  b.entries = {{2, 2}, {3, 3}};
  b.totals[0] = 2.0;
  b.extra[0] = 22;
  b.record_capacity = 3;
  p.publish(0);
  p.publish(1);
  const ViewKind3& c = std::get<ViewKind3>(view_read_latest(p.view).snapshot->content);
  ASSERT_EQ(c.records.size(), 4u);  // capacity 4: the record at 5 is dropped
  EXPECT_EQ(c.records[0].word0, 1);
  EXPECT_EQ(c.records[1].word0, 3);
  EXPECT_EQ(c.records[2].word0, 4);  // time 10: tie-break 2 before 5
  EXPECT_EQ(c.records[3].word0, 2);
  EXPECT_EQ(c.record_capacity, 4u);
  EXPECT_EQ(c.entries.size(), 3u);
  EXPECT_EQ(c.entries[1].a, 2u);
  EXPECT_DOUBLE_EQ(c.totals[0], 3.5);
  EXPECT_EQ(c.extra[0], 22u);

  // Full tie: the earlier part first; capacity 3 drops the last.
  ViewKind3& a2 = p.fill<ViewKind3>(0);
  // The records at time 10 now share tie-break 0 as well. Tag 2 from part 0 goes before tag 4 from
  // part 1, so tag 4 is the one cut.
  a2.records = {tr(30, 0, 1), tr(10, 0, 2)};
  a2.record_capacity = 3;
  ViewKind3& b2 = p.fill<ViewKind3>(1);
  b2.records = {tr(20, 0, 3), tr(10, 0, 4)};
  b2.record_capacity = 3;
  p.publish(0);
  p.publish(1);
  const ViewKind3& c2 = std::get<ViewKind3>(view_read_latest(p.view).snapshot->content);
  ASSERT_EQ(c2.records.size(), 3u);
  EXPECT_EQ(c2.records[2].word0, 2);
}

// Joined in part order, the four tagged records have instruments 7, 3, 3, 1; sorted, their tags
// read 4, 2, 3, 1. The time field serves as the tag, which shows whether equal instruments kept
// their order.
TEST(ViewCombine, Kind4ConcatenatesAndSortsStablyByInstrument) {
  for (size_t extra : {0u, 30u}) {  // insertion sort and merge sort sizes
    Parts p(2);
    ViewKind4& a = p.fill<ViewKind4>(0);
    ViewKind4& b = p.fill<ViewKind4>(1);
    auto add = [](ViewKind4& k, uint32_t inst, int64_t tag) {
      StreamRecord r;
      r.instrument = inst;
      r.time = tag;
      k.records.push_back(r);
    };
    add(a, 7, 1);
    add(a, 3, 2);
    add(b, 3, 3);
    add(b, 1, 4);
    for (size_t i = 0; i < extra; ++i) add(b, 100, 10 + static_cast<int64_t>(i));
    p.publish(0);
    p.publish(1);
    const ViewKind4& c = std::get<ViewKind4>(view_read_latest(p.view).snapshot->content);
    ASSERT_EQ(c.records.size(), 4u + extra);
    EXPECT_EQ(c.records[0].instrument, 1u);
    EXPECT_EQ(c.records[1].time, 2);  // the two 3s in part order
    EXPECT_EQ(c.records[2].time, 3);
    EXPECT_EQ(c.records[3].instrument, 7u);
    if (extra) {
      EXPECT_EQ(c.records.back().time, 10 + static_cast<int64_t>(extra) - 1);
    }
  }
}

// Part 0 stays empty, so part 1 decides the kind. The kind 3 records of part 2 have no place in a
// kind 7 result, but its header still counts, which is why word 4 is 99 and not 10.
TEST(ViewCombine, FirstNonEmptyKindIsCopiedOthersOnlyHeader) {
  Parts p(3);
  ViewKind7& chart = p.fill<ViewKind7>(1);
  chart.bars.resize(2);
  chart.bars[1].lists[2] = {4, 5, 6};
  chart.header.words[4] = 10;
  ViewKind3& trades = p.fill<ViewKind3>(2);
  trades.records = {tr(1, 0, 0)};
  trades.record_capacity = 9;
  trades.header.words[4] = 99;
  p.publish(1);
  p.publish(2);
  ViewRead r = view_read_latest(p.view);
  ASSERT_EQ(view_kind(*r.snapshot), 7);
  const ViewKind7& c = std::get<ViewKind7>(r.snapshot->content);
  EXPECT_EQ(c.bars[1].lists[2], (ViewWords{4, 5, 6}));
  EXPECT_NE(c.bars[1].lists[2].data(), chart.bars[1].lists[2].data());  // a deep copy
  EXPECT_EQ(c.header.words[4], 99u);
  // The last argument is how many non-empty parts to pass over: 0 finds part 1, 1 finds part 2,
  // and 2 gives 3, the part count, since no further one exists.
  EXPECT_EQ(view_skip_nonempty(p.view, 0, 0), 1u);
  EXPECT_EQ(view_skip_nonempty(p.view, 0, 1), 2u);
  EXPECT_EQ(view_skip_nonempty(p.view, 0, 2), 3u);
  EXPECT_EQ(view_next_header(p.view, 2)->words[4], 99u);
}

// Going back to empty is a change like any other: the read is fresh, and the kind 9 content
// combined before must not show through.
TEST(ViewCombine, AllPartsEmptyGivesEmptyFresh) {
  Parts p(2);
  p.fill<ViewKind9>(0);
  p.publish(0);
  EXPECT_EQ(view_kind(*view_read_latest(p.view).snapshot), 9);
  p.fill<ViewEmpty>(0);
  p.publish(0);
  ViewRead r = view_read_latest(p.view);
  EXPECT_TRUE(r.fresh);
  EXPECT_EQ(view_kind(*r.snapshot), 0);
}

TEST(ViewConcurrent, CombinedSnapshotsAreNeverTorn) {
  // Two writer threads publish kind-3 snapshots whose records all carry the
  // publication number; every combined read must see whole publications.
  Parts p(2);
  std::atomic<bool> stop{false};
  auto writer = [&](size_t part) {
    for (uint64_t n = 1; !stop.load(); ++n) {
      // A slot that already holds a kind 3 is refilled in place, so its record storage can be
      // reused; otherwise one is created.
      ViewKind3* k = std::get_if<ViewKind3>(&p.writers[part].back_mut().content);
      if (k == nullptr) k = &p.writers[part].back_mut().content.emplace<ViewKind3>();
      k->records.assign(8, tr(static_cast<int64_t>(n), static_cast<uint32_t>(part), static_cast<int64_t>(n)));
      // Room for 8 records from each part, so the merge drops none. A count of 0 then means a part
      // that has not published yet.
      k->record_capacity = 16;
      k->header.words[4] = n;
      p.publish(part);
      // On two cores two spinning writers would starve the reader this test is about.
      std::this_thread::yield();
    }
  };
  std::thread a(writer, 0), b(writer, 1);
  uint64_t fresh_reads = 0;
  // Bounds the wait: if fresh reads stop coming, the loop ends and the last expectation reports
  // the shortfall.
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(180);
  while (fresh_reads < 2'000 && std::chrono::steady_clock::now() < deadline) {
    ViewRead r = view_read_latest(p.view);
    if (!r.fresh || view_kind(*r.snapshot) != 3) continue;
    ++fresh_reads;
    const ViewKind3& c = std::get<ViewKind3>(r.snapshot->content);
    // Per part, the 8 records are identical: count the tags seen per tie-break.
    int64_t tag[2] = {-1, -1};
    int count[2] = {0, 0};
    for (const ViewTimedRecord& rec : c.records) {
      ASSERT_LT(rec.tie_break, 2u);
      if (tag[rec.tie_break] < 0) tag[rec.tie_break] = rec.word0;
      ASSERT_EQ(rec.word0, tag[rec.tie_break]);
      ++count[rec.tie_break];
    }
    for (int part = 0; part < 2; ++part) ASSERT_TRUE(count[part] == 0 || count[part] == 8);
  }
  stop.store(true);
  a.join();
  b.join();
  EXPECT_EQ(fresh_reads, 2'000u);
}

TEST(ViewNewDeathTest, PartCountOutsideOneTo64) {
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  EXPECT_DEATH(view_new(ViewId{1}, {}, nullptr), "a view has 1\\.\\.=64 parts");
  EXPECT_DEATH(
      {
        std::vector<ViewPart> parts;
        for (int i = 0; i < 65; ++i) parts.push_back(spsc::triple_buffer<ViewSnapshot>(ViewSnapshot{}).reader);
        view_new(ViewId{1}, std::move(parts), nullptr);
      },
      "a view has 1\\.\\.=64 parts");
}

// Word 9a is the speed in thousandths: 500 elapsed at 2,000 adds 1,000 to word 5, giving 51,000.
// In the last case the sum would leave the int64 range, so it stops at INT64_MAX.
TEST(ViewClock, MarketNowExtrapolates) {
  ViewHeader h;
  h.words[4] = 1'000;
  h.words[5] = 50'000;
  h.word9a = 2'000;
  EXPECT_EQ(view_market_now(h, 1'500), 51'000);
  EXPECT_EQ(view_market_now(h, 500), 50'000);  // negative elapsed counts as 0
  h.word9a = 1'000;
  h.words[5] = static_cast<uint64_t>(INT64_MAX - 10);
  EXPECT_EQ(view_market_now(h, INT64_MAX), INT64_MAX);
}

// Series id and time identify a point: the second write at 100 replaces 1.0 with 2.0, while time
// 90 makes a second point behind it.
TEST(OutputSeries, PutPointReplacesSameTimeAndAppendsNewSeries) {
  SeriesList list;
  series_list_put_point(list, 3, 100, 1.0);
  series_list_put_point(list, 3, 100, 2.0);
  series_list_put_point(list, 3, 90, 4.0);
  series_list_put_point(list, 8, 100, 5.0);
  ASSERT_EQ(list.series.size(), 2u);
  EXPECT_EQ(list.series[0].id, 3u);
  ASSERT_EQ(list.series[0].points.size(), 2u);
  EXPECT_DOUBLE_EQ(list.series[0].points[0].value, 2.0);
  EXPECT_EQ(list.series[0].points[1].time, 90);
  EXPECT_EQ(list.series[1].id, 8u);
  EXPECT_EQ(list.series[1].aux32, 0u);
  EXPECT_EQ(list.series[1].aux16, 0u);
}

}  // namespace
}  // namespace qx::core
