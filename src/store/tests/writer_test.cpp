// Day writer: batching, indexes, counters, failures, and reopening after a crash.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>

#include "store/column_map.hpp"
#include "store/reader.hpp"
#include "store/tests/test_util.hpp"
#include "store/writer.hpp"

namespace qx::store {
namespace {

using test::make_event;
using test::TempDir;

constexpr int64_t kDay = 1'710'028'800'000'000'000;  // 2024-03-10 00:00 UTC

uint64_t file_rows(const Path& dir, const ColumnDesc& d) {
  auto sz = std::filesystem::file_size(dir / d.name);
  return sz < 64 ? 0 : (sz - 64) / d.elem_size;
}

std::vector<uint64_t> column_u64(const Path& dir, const ColumnDesc& d) {
  auto b = test::read_bytes(dir / d.name);
  std::vector<uint64_t> v((b.size() - 64) / 8);
  std::memcpy(v.data(), b.data() + 64, v.size() * 8);
  return v;
}

struct WriterFixture : ::testing::Test {
  TempDir tmp;
  Path folder = tmp.path / "binance" / "BTCUSDT" / "20240310";
  core::Instrument inst = test::make_instrument();
  DayWriterPtr open(BookMode book = BookMode::L2) {
    auto w = day_writer_create(folder, inst, book);
    EXPECT_TRUE(w) << (w ? "" : store_error_text(w.error()));
    return w ? std::move(*w) : nullptr;
  }
};

TEST_F(WriterFixture, CreatesTwentyColumnsAndHeaderLast) {
  auto w = open();
  for (auto& d : kEventColumns) EXPECT_EQ(std::filesystem::file_size(folder / d.name), 64u);
  for (auto& d : kTradeColumns8) EXPECT_EQ(std::filesystem::file_size(folder / d.name), 64u);
  for (auto& d : kTradeByteColumns) EXPECT_EQ(std::filesystem::file_size(folder / d.name), 64u);
  EXPECT_EQ(std::filesystem::file_size(folder / "ev.snap"), 64u);
  EXPECT_EQ(std::filesystem::file_size(folder / "tr.tidx"), 64u);
  EXPECT_TRUE(std::filesystem::exists(folder / "header.json"));
  // Every column carries the day's created_ns as its stamp.
  auto b = test::read_bytes(folder / "tr.aggr");
  uint64_t stamp;
  std::memcpy(&stamp, b.data() + 16, 8);
  EXPECT_EQ(int64_t(stamp), w->header.created_ns);
}

TEST_F(WriterFixture, BatchesAtEventAndTradeLimits) {
  auto w = open();
  for (int i = 0; i < 8192; ++i) ASSERT_TRUE(day_writer_append(*w, make_event(2, kDay + i, 5, 1)));
  EXPECT_EQ(w->staged_events, 8192u);
  EXPECT_EQ(w->batch.state, BatchState::None);
  ASSERT_TRUE(day_writer_append(*w, make_event(2, kDay + 9000, 5, 1)));
  EXPECT_EQ(w->staged_events, 1u);
  EXPECT_EQ(w->batch.state, BatchState::InFlight);
  ASSERT_TRUE(day_writer_commit(*w));
  for (auto& d : kEventColumns) EXPECT_EQ(file_rows(folder, d), 8193u);

  for (int i = 0; i < 4096; ++i) ASSERT_TRUE(day_writer_append(*w, make_event(1, kDay + 10'000 + i, 5, 1, i, 1)));
  EXPECT_EQ(w->staged_trades, 4096u);
  EXPECT_EQ(w->pending_blocks.size(), 1u);  // a complete block waits for its rows
  ASSERT_TRUE(day_writer_append(*w, make_event(1, kDay + 20'000, 5, 1, 9999, 2)));
  EXPECT_EQ(w->staged_trades, 1u);
  EXPECT_EQ(w->staged_events, 1u);
  ASSERT_TRUE(day_writer_commit(*w));
  EXPECT_EQ(file_rows(folder, kTrTidx), 1u);
  EXPECT_EQ(file_rows(folder, kTrEvRow), 4097u);
  EXPECT_EQ(w->bytes_written, 8193u * 64 + 4096 * 64 + 64 + 4097u * 59 + 32);
}

TEST_F(WriterFixture, SnapshotRowsCountersAndWatermark) {
  auto w = open();
  for (int i = 0; i < 10; ++i) ASSERT_TRUE(day_writer_append(*w, make_event(2, kDay + i, 5, 1)));
  ASSERT_TRUE(day_writer_append(*w, make_event(3, kDay + 10, 0, 0, 0, 2)));        // row 10 clear
  ASSERT_TRUE(day_writer_append(*w, make_event(4, kDay + 11, 0, 0, UINT64_MAX)));  // row 11 begin
  ASSERT_TRUE(day_writer_append(*w, make_event(4, kDay + 12, 0, 0, 0)));           // row 12 begin
  ASSERT_TRUE(day_writer_append(*w, make_event(10, kDay + 13, 0, 0, 0, 0, 7)));    // drop marker
  ASSERT_TRUE(day_writer_append(*w, make_event(10, kDay + 14, 0, 0, 5, 1)));       // trade gap
  ASSERT_TRUE(day_writer_append(*w, make_event(10, kDay + 15, 0, 0, 5, 2)));       // book gap
  ASSERT_TRUE(day_writer_append(*w, make_event(10, kDay + 16, 0, 0, 5, 0)));       // book gap
  EXPECT_EQ(w->pending_snaps, (std::vector<uint64_t>{10, 12}));
  EXPECT_EQ(w->checkpoints, 1u);
  EXPECT_EQ(w->snapshots, 1u);
  EXPECT_EQ(w->recorder_drops, 1u);
  EXPECT_EQ(w->recorder_dropped_events, 7u);
  EXPECT_EQ(w->trade_gaps, 1u);
  EXPECT_EQ(w->book_gaps, 2u);
  // Gaps never move the watermark; 0 exchange time uses the receive time; far future is ignored.
  EXPECT_EQ(w->watermark, kDay + 12);
  ASSERT_TRUE(day_writer_append(*w, make_event(2, kDay + 20, 0, 0, 0, 0, 0, kDay + 50)));
  EXPECT_EQ(w->watermark, kDay + 50);
  ASSERT_TRUE(day_writer_append(*w, make_event(2, kDay + 21, 0, 0, 0, 0, 0, 7'258'118'400'000'000'001)));
  EXPECT_EQ(w->watermark, kDay + 50);
  ASSERT_TRUE(day_writer_append(*w, make_event(1, kDay + 22, 9, 3, 1, 1, 0, kDay + 30)));  // older trade
  ASSERT_TRUE(day_writer_commit(*w));
  EXPECT_EQ(column_u64(folder, kEvSnap), (std::vector<uint64_t>{10, 12}));
  EXPECT_EQ(column_u64(folder, kTrTime), (std::vector<uint64_t>{uint64_t(kDay + 50)}));
  EXPECT_EQ(column_u64(folder, kTrEvRow), (std::vector<uint64_t>{19}));
  // Nothing staged, nothing pending: a commit writes nothing.
  auto before = w->bytes_written;
  ASSERT_TRUE(day_writer_commit(*w));
  EXPECT_EQ(w->bytes_written, before);
}

std::atomic<int> g_fail_fd{-1};
std::atomic<int> g_fail_count{0};
int fail_selected(int fd, uint64_t) {
  if (fd == g_fail_fd.load() && g_fail_count.load() > 0) {
    g_fail_count.fetch_sub(1);
    return EIO;
  }
  return 0;
}

TEST_F(WriterFixture, PoolFailureThatDoesNotRepeatIsInvisible) {
  auto w = open();
  for (int i = 0; i < 100; ++i) ASSERT_TRUE(day_writer_append(*w, make_event(i % 2 ? 1 : 2, kDay + i, i, 1, i, 1)));
  g_fail_fd = w->event_cols[3].file->fd();
  g_fail_count = 1;
  io_pool_set_write_fault(fail_selected);
  auto r = day_writer_commit(*w);
  io_pool_set_write_fault(nullptr);
  ASSERT_TRUE(r);
  for (auto& d : kEventColumns) EXPECT_EQ(file_rows(folder, d), 100u) << d.name;
  for (auto& d : kTradeColumns8) EXPECT_EQ(std::filesystem::file_size(folder / d.name), 64u + 50 * 8) << d.name;
  auto prices = column_u64(folder, kEvPrice);
  for (uint64_t i = 0; i < 100; ++i) EXPECT_EQ(prices[i], i);
}

// A disk that keeps failing: the first flush holds its batch and reports, appends fill
// the other buffer, then every append that needs a flush is refused.
TEST_F(WriterFixture, PersistentFailureHoldsBatchAndRefusesEvents) {
  auto w = open();
  // Fail every write to ev.qty, in the pool and in the synchronous retry, by making
  // the file read-only underneath the writer: replace its descriptor's target.
  struct FailAll {
    static int fn(int fd, uint64_t) { return fd == g_fail_fd.load() ? ENOSPC : 0; }
  };
  g_fail_fd = w->event_cols[4].file->fd();
  io_pool_set_write_fault(FailAll::fn);
  // The synchronous path does not consult the pool's fault hook, so put the file at
  // its size limit instead: truncate + a 1-byte limit is not portable, so close the
  // descriptor's write side by replacing it with a read-only one.
  int ro = ::open((folder / "ev.qty").c_str(), O_RDONLY);
  ASSERT_GE(ro, 0);
  ASSERT_GE(::dup2(ro, g_fail_fd.load()), 0);
  ::close(ro);
  for (int i = 0; i < 8192; ++i) ASSERT_TRUE(day_writer_append(*w, make_event(2, kDay + i, 5, 1)));
  auto r = day_writer_flush(*w);  // hands the batch over
  ASSERT_TRUE(r);
  auto c = day_writer_commit(*w);
  ASSERT_FALSE(c);
  EXPECT_EQ(c.error().kind, StoreErrorKind::Io);
  EXPECT_EQ(w->batch.state, BatchState::Held);
  for (int i = 0; i < 8192; ++i) ASSERT_TRUE(day_writer_append(*w, make_event(2, kDay + 10'000 + i, 5, 1)));
  auto refused = day_writer_append(*w, make_event(2, kDay + 20'000, 5, 1));
  ASSERT_FALSE(refused);
  EXPECT_EQ(w->event_rows, 16384u);
  io_pool_set_write_fault(nullptr);
  // No partial or extra row reached any event column.
  for (auto& d : kEventColumns) EXPECT_EQ(std::filesystem::file_size(folder / d.name), 64u) << d.name;
  w->closed = true;  // the descriptor was replaced; do not try again at destruction
  w.reset();
}

TEST_F(WriterFixture, CloseWritesStagedRows) {
  auto w = open();
  for (int i = 0; i < 5; ++i) ASSERT_TRUE(day_writer_append(*w, make_event(1, kDay + i, 5, 1, i, 1)));
  day_writer_close(std::move(w));
  for (auto& d : kEventColumns) EXPECT_EQ(file_rows(folder, d), 5u);
  EXPECT_EQ(file_rows(folder, kTrFlags), 5u);
}

// --- reopening ------------------------------------------------------------------

TEST_F(WriterFixture, CleanReopenKeepsEverything) {
  auto stream = test::make_stream(11, 20'000, kDay);
  {
    auto w = open();
    for (auto& e : stream) ASSERT_TRUE(day_writer_append(*w, e));
    day_writer_close(std::move(w));
  }
  auto tidx_before = test::read_bytes(folder / "tr.tidx");
  auto snap_before = test::read_bytes(folder / "ev.snap");
  auto w = open();
  EXPECT_EQ(w->event_rows, 20'000u);
  EXPECT_TRUE(w->pending_blocks.empty());
  EXPECT_TRUE(w->pending_snaps.empty());
  EXPECT_EQ(test::read_bytes(folder / "tr.tidx"), tidx_before);
  EXPECT_EQ(test::read_bytes(folder / "ev.snap"), snap_before);
}

TEST_F(WriterFixture, ReopenCutsBackToConsistentPrefix) {
  std::vector<core::MarketEvent> ev;
  for (int i = 0; i < 1000; ++i) ev.push_back(make_event(i % 5 == 0 ? 1 : 2, kDay + i, 100 + i, 1, i, 1));
  uint64_t counters_checkpoints;
  {
    auto w = open();
    for (auto& e : ev) ASSERT_TRUE(day_writer_append(*w, e));
    counters_checkpoints = w->checkpoints;
    day_writer_close(std::move(w));
  }
  // A crash in a batch: ev.price lost its last row and a half; the trade columns stop
  // at the trade of row 990, so the trade event at 995 lost its trade row.
  auto cut = [&](const ColumnDesc& d, uint64_t rows, uint64_t extra) {
    std::filesystem::resize_file(folder / d.name, 64 + rows * d.elem_size + extra);
  };
  cut(kEvPrice, 999, 3);
  for (auto& d : kTradeColumns8) cut(d, 199, 0);  // trades at rows 0,5,...,990
  for (auto& d : kTradeByteColumns) cut(d, 199, 0);
  auto w = open();
  EXPECT_EQ(w->event_rows, 995u);
  EXPECT_EQ(w->trade_rows, 199u);
  EXPECT_EQ(w->checkpoints, counters_checkpoints);
  for (auto& d : kEventColumns) EXPECT_EQ(file_rows(folder, d), 995u);
  EXPECT_EQ(w->watermark, kDay + 994);
  EXPECT_EQ(w->block_count, 199u);
  // Appending continues exactly where the consistent data ends.
  ASSERT_TRUE(day_writer_append(*w, make_event(1, kDay + 5000, 7, 1, 77, 2)));
  day_writer_close(std::move(w));
  auto day = store_open_day(folder);
  ASSERT_TRUE(day);
  EXPECT_EQ((*day)->event_rows, 996u);
  EXPECT_EQ((*day)->trade_rows, 200u);
  EXPECT_EQ(column_u64(folder, kTrEvRow).back(), 995u);
}

TEST_F(WriterFixture, ReopenRefusesOtherInstrumentOrBook) {
  { auto w = open(BookMode::L2); }
  core::Instrument other = test::make_instrument(7, 22, "BTCUSDT", 10);
  auto r = day_writer_create(folder, other, BookMode::L2);
  ASSERT_FALSE(r);
  EXPECT_EQ(store_error_text(r.error()),
            "qx-store bad header: instrument differs from the recorded day (venue, symbol or scales)");
  auto b = day_writer_create(folder, inst, BookMode::Mbo);
  ASSERT_FALSE(b);
  EXPECT_EQ(store_error_text(b.error()), "qx-store bad header: book mode differs from the recorded day");
  // Another instrument id with the same scales is accepted; the recorded one is kept.
  auto same = day_writer_create(folder, test::make_instrument(99, 22, "BTCUSDT"), BookMode::L2);
  ASSERT_TRUE(same);
  EXPECT_EQ((*same)->header.instrument.id, 7u);
}

// Binance USD-M futures (venue code 23) days live under their own venue folder and
// reopen with the instrument's own code, so they can be continued and sealed.
TEST(StoreWriterVenue, FuturesDaysReopen) {
  TempDir tmp;
  core::Instrument fut = test::make_instrument(4, 23, "BTCUSDT");
  Path folder = store_day_folder(tmp.path, 23, "BTCUSDT", 20240310);
  EXPECT_EQ(folder.parent_path().parent_path().filename(), "binance-usdm");
  {
    auto w = day_writer_create(folder, fut, BookMode::L2);
    ASSERT_TRUE(w);
    ASSERT_TRUE(day_writer_append(**w, make_event(1, kDay, 5, 1, 1, 1, 0, 0, 4, 23)));
  }
  auto again = day_writer_create(folder, fut, BookMode::L2);
  ASSERT_TRUE(again) << store_error_text(again.error());
  EXPECT_EQ((*again)->event_rows, 1u);
  EXPECT_EQ(static_cast<uint8_t>((*again)->header.instrument.venue), 23);
}

TEST_F(WriterFixture, ReopenWithoutSnapFileRebuildsIt) {
  {
    auto w = open();
    for (int i = 0; i < 50; ++i)
      ASSERT_TRUE(day_writer_append(*w, make_event(i % 10 == 3 ? 3 : (i % 10 == 4 ? 4 : 2), kDay + i)));
  }
  std::filesystem::remove(folder / "ev.snap");
  auto w = open();
  day_writer_close(std::move(w));
  EXPECT_EQ(column_u64(folder, kEvSnap), (std::vector<uint64_t>{3, 13, 23, 33, 43}));
}

TEST_F(WriterFixture, HeaderMissingMeansNewDay) {
  {
    auto w = open();
    ASSERT_TRUE(day_writer_append(*w, make_event(2, kDay)));
  }
  std::filesystem::remove(folder / "header.json");
  auto w = open();
  EXPECT_EQ(w->event_rows, 0u);
  EXPECT_EQ(std::filesystem::file_size(folder / "ev.ts_recv"), 64u);
}

}  // namespace
}  // namespace qx::store
