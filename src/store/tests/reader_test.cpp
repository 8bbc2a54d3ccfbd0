// Day reader: open errors, row counts, cursors, snapshot starts and time lookups.
#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <thread>

#include "store/reader.hpp"
#include "store/seal.hpp"
#include "store/tests/test_util.hpp"
#include "store/writer.hpp"

namespace qx::store {
namespace {

using test::make_event;
using test::TempDir;

constexpr int64_t kDay = 1'710'028'800'000'000'000;

struct ReaderFixture : ::testing::Test {
  TempDir tmp;
  Path folder = tmp.path / "d";
  std::vector<core::MarketEvent> stream;
  void record(uint64_t n, uint64_t seed = 5) {
    stream = test::make_stream(seed, n, kDay);
    auto w = day_writer_create(folder, test::make_instrument(), BookMode::L2);
    ASSERT_TRUE(w);
    for (auto& e : stream) ASSERT_TRUE(day_writer_append(**w, e));
    day_writer_close(std::move(*w));
  }
  std::string open_error() {
    auto r = store_open_day(folder);
    return r ? std::string("opened") : store_error_text(r.error());
  }
};

TEST_F(ReaderFixture, OpenErrorsAndRowCounts) {
  record(1001);
  {
    auto d = store_open_day(folder);
    ASSERT_TRUE(d);
    EXPECT_EQ((*d)->event_rows, 1001u);
    EXPECT_FALSE((*d)->ev[0].is_mapped());  // a day still being written is never mapped
    EXPECT_FALSE(day_bars_1m(**d));
  }
  std::filesystem::resize_file(folder / "ev.price", 64 + 1000 * 8 + 5);
  {
    auto d = store_open_day(folder);
    ASSERT_TRUE(d);
    EXPECT_EQ((*d)->event_rows, 1000u);
  }
  std::filesystem::resize_file(folder / "ev.price", 10);
  {
    auto d = store_open_day(folder);
    ASSERT_TRUE(d);
    EXPECT_EQ((*d)->event_rows, 0u);
  }
  std::filesystem::remove(folder / "ev.snap");
  EXPECT_EQ(open_error(), "opened");
  auto hdr = test::read_bytes(folder / "tr.price");
  std::filesystem::remove(folder / "tr.price");
  EXPECT_EQ(open_error(), "qx-store corrupt recording: missing column file");
  // A wrong id where the table expects tr.price's.
  hdr[12] = 5;
  test::write_bytes(folder / "tr.price", hdr);
  EXPECT_EQ(open_error(), "qx-store bad header: column id mismatch");
  hdr[8] = 16;  // wrong element size and id: the size is reported
  test::write_bytes(folder / "tr.price", hdr);
  EXPECT_EQ(open_error(), "qx-store bad header: column element size mismatch");
  std::filesystem::remove(folder / "header.json");
  EXPECT_TRUE(open_error().starts_with("qx-store I/O error: "));
}

TEST_F(ReaderFixture, SealedDayChecks) {
  record(3000);
  {
    auto w = day_writer_create(folder, test::make_instrument(), BookMode::L2);
    ASSERT_TRUE(w);
    ASSERT_TRUE(seal_day(std::move(*w)));
  }
  {
    auto d = store_open_day(folder);
    ASSERT_TRUE(d);
    EXPECT_TRUE((*d)->ev[0].is_mapped());
    ASSERT_TRUE((*d)->sealed);
    EXPECT_EQ((*d)->sealed->px_rows, (*d)->trade_rows);
  }
  auto stats = test::read_bytes(folder / "px.stats");
  stats.resize(stats.size() - 48);
  test::write_bytes(folder / "px.stats", stats);
  EXPECT_EQ(open_error(), "qx-store corrupt recording: px.stats rows differ from px.dir");
  auto qty = test::read_bytes(folder / "px.qty");
  qty.resize(qty.size() - 8);
  test::write_bytes(folder / "px.qty", qty);
  EXPECT_EQ(open_error(), "qx-store corrupt recording: px.* rows differ from tr.* rows");
  std::filesystem::remove(folder / "px.flags");
  EXPECT_EQ(open_error(), "qx-store corrupt recording: sealed day without its px files");
}

// Long ranges go through sequential file reads, short ones through the day's memory;
// both give the recorded events, and a second long range reuses the cached reader.
TEST_F(ReaderFixture, ShortAndLongRangesReturnIdenticalEvents) {
  record(70'000);
  for (bool seal : {false, true}) {
    if (seal) {
      auto w = day_writer_create(folder, test::make_instrument(), BookMode::L2);
      ASSERT_TRUE(w);
      ASSERT_TRUE(seal_day(std::move(*w)));
    }
    auto d = store_open_day(folder);
    ASSERT_TRUE(d);
    DayReader& day = **d;
    ASSERT_EQ(day.event_rows, stream.size());
    {
      auto c = day_read_event_range(day, 100, 100 + 65'535);
      EXPECT_FALSE(c->has_file_reader());
      for (uint64_t r = 100; r < 100 + 65'535; ++r) {
        auto e = c->next();
        ASSERT_TRUE(e);
        ASSERT_TRUE(test::same_event(*e, stream[r])) << r;
      }
      EXPECT_FALSE(c->next());
    }
    for (int round = 0; round < 2; ++round) {
      auto c = day_read_event_range(day, 0, UINT64_MAX);
      EXPECT_TRUE(c->has_file_reader());
      uint64_t n = 0;
      while (auto e = c->next()) {
        ASSERT_TRUE(test::same_event(*e, stream[n])) << n;
        ASSERT_TRUE(test::same_event(*e, day_event_at(day, n)));
        ++n;
      }
      EXPECT_EQ(n, stream.size());
    }
    EXPECT_TRUE(day.reader_cache != nullptr);
    auto empty = day_read_event_range(day, 10, 5);
    EXPECT_FALSE(empty->next());
  }
}

TEST_F(ReaderFixture, SnapshotStartsWithAndWithoutIndex) {
  record(20'000);
  auto brute = [&](uint64_t row) -> std::optional<uint64_t> {
    std::optional<uint64_t> best;
    for (uint64_t r = 0; r < stream.size(); ++r) {
      if (stream[r].kind_byte() != 4) continue;
      uint64_t s = (r > 0 && stream[r - 1].kind_byte() == 3) ? r - 1 : r;
      if (s <= row) best = s;
    }
    return best;
  };
  for (bool with_index : {true, false}) {
    if (!with_index) std::filesystem::remove(folder / "ev.snap");
    auto d = store_open_day(folder);
    ASSERT_TRUE(d);
    test::Rng rng{3};
    for (int i = 0; i < 300; ++i) {
      uint64_t row = rng.below(stream.size());
      EXPECT_EQ(day_find_snapshot_start(**d, row), brute(row)) << row << " index " << with_index;
    }
    // A clear-book row directly before a snapshot begin is itself the start.
    for (uint64_t r = 1; r < stream.size(); ++r)
      if (stream[r].kind_byte() == 4 && stream[r - 1].kind_byte() == 3) {
        EXPECT_EQ(day_find_snapshot_start(**d, r - 1), std::optional<uint64_t>(r - 1));
        break;
      }
  }
}

TEST_F(ReaderFixture, TradeAndEventRowAtTime) {
  // Many trades sharing times, beyond several full blocks and a partial one.
  auto w = day_writer_create(folder, test::make_instrument(), BookMode::None);
  ASSERT_TRUE(w);
  test::Rng rng{9};
  int64_t t = kDay;
  for (int i = 0; i < 4096 * 5 + 1234; ++i) {
    if (rng.below(3) == 0) t += int64_t(rng.below(1'000'000'000));
    ASSERT_TRUE(day_writer_append(**w, make_event(1, t, 10, 1, uint64_t(i), 1)));
  }
  day_writer_close(std::move(*w));
  auto d = store_open_day(folder);
  ASSERT_TRUE(d);
  auto tc = day_trade_columns(**d);
  ASSERT_EQ(tc.time.size(), 4096u * 5 + 1234);
  std::vector<int64_t> probes = {INT64_MIN, kDay - 1, kDay, t, t + 1, INT64_MAX};
  for (int i = 0; i < 500; ++i) probes.push_back(tc.time[rng.below(tc.time.size())] + int64_t(rng.below(3)) - 1);
  for (int64_t p : probes) {
    uint64_t want = uint64_t(std::lower_bound(tc.time.begin(), tc.time.end(), p) - tc.time.begin());
    EXPECT_EQ(day_find_trade_row_at(**d, tc.time, p), want) << p;
    auto recv = (*d)->ev[1].view<int64_t>((*d)->event_rows);
    EXPECT_EQ(day_find_event_row_at(**d, p), uint64_t(std::lower_bound(recv.begin(), recv.end(), p) - recv.begin()));
  }
  auto row = day_trade_at(tc, 3);
  EXPECT_EQ(row.side, 1);
  EXPECT_EQ(row.trade_id, 3u);
  // Every read is checked against its own view: a row past the end, or a column
  // shorter than the rest, stops the program instead of reading beyond the map.
  const uint64_t n = tc.time.size();
  EXPECT_EQ(day_trade_at(tc, n - 1).trade_id, n - 1);
  EXPECT_DEATH(day_trade_at(tc, n), "trade row 21714 out of range \\(21714\\) in time");
  TradeColumns short_venue = tc;
  short_venue.venue = tc.venue.first(n - 1);
  EXPECT_DEATH(day_trade_at(short_venue, n - 1), "trade row 21713 out of range \\(21713\\) in venue");
}

// A reader opened while the day is written sees only rows complete in every column of
// their group, and keeps its snapshot when the writer later cuts files back.
TEST_F(ReaderFixture, MidRecordingSnapshotSurvivesCutBack) {
  record(5000);
  std::filesystem::resize_file(folder / "ev.meta", 64 + 4000 * 8 + 7);
  auto d = store_open_day(folder);
  ASSERT_TRUE(d);
  EXPECT_EQ((*d)->event_rows, 4000u);
  // The writer reopens and cuts every column back to 4000 rows and below.
  std::filesystem::resize_file(folder / "ev.ts_recv", 64 + 10 * 8);
  auto w = day_writer_create(folder, test::make_instrument(), BookMode::L2);
  ASSERT_TRUE(w);
  EXPECT_EQ((*w)->event_rows, 10u);
  uint64_t n = 0;
  auto c = day_read_event_range(**d, 0, UINT64_MAX);
  while (auto e = c->next()) {
    ASSERT_TRUE(test::same_event(*e, stream[n]));
    ++n;
  }
  EXPECT_EQ(n, 4000u);
}

// Readers opened over and over while another thread records: every open shows a
// prefix of the stream, never a row that is not complete in all its columns.
TEST_F(ReaderFixture, ReadersDuringRecordingSeeOnlyCompleteRows) {
  stream = test::make_stream(21, 120'000, kDay);
  auto w = day_writer_create(folder, test::make_instrument(), BookMode::L2);
  ASSERT_TRUE(w);
  std::atomic<bool> done{false};
  std::thread writer([&] {
    for (size_t i = 0; i < stream.size(); ++i) {
      ASSERT_TRUE(day_writer_append(**w, stream[i]));
      if (i % 3000 == 0) {
        ASSERT_TRUE(day_writer_flush(**w));
      }
    }
    day_writer_close(std::move(*w));
    done = true;
  });
  uint64_t opens = 0, last_rows = 0;
  while (!done || opens < 3) {
    auto d = store_open_day(folder);
    ASSERT_TRUE(d);
    DayReader& day = **d;
    auto c = day_read_event_range(day, 0, UINT64_MAX);
    uint64_t r = 0;
    while (auto e = c->next()) {
      ASSERT_TRUE(test::same_event(*e, stream[r])) << r;
      ++r;
    }
    auto tc = day_trade_columns(day);
    for (uint64_t t = 0; t < day.trade_rows; ++t) ASSERT_EQ(stream[tc.ev_row[t]].price, tc.price[t]);
    EXPECT_GE(r, last_rows);
    last_rows = r;
    ++opens;
  }
  writer.join();
  auto d = store_open_day(folder);
  ASSERT_TRUE(d);
  EXPECT_EQ((*d)->event_rows, stream.size());
  EXPECT_GT(opens, 2u);
}

}  // namespace
}  // namespace qx::store
