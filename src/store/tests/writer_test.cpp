// Day writer: batching, indexes, counters, failures, and reopening after a crash.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#if QX_HAVE_XXHASH
#include <xxhash.h>
#endif

#include <algorithm>
#include <atomic>
#include <cstring>
#include <stdexcept>

#include "store/column_map.hpp"
#include "store/reader.hpp"
#include "store/seal.hpp"
#include "store/tests/test_util.hpp"
#include "store/trade_reads.hpp"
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

uint64_t other_boot() {
  return 0xB007;
}

// Sets the boot a reopening sees to another one than the rows were written in.
struct OtherBoot {
  OtherBoot() { store_boot_identity_hook = other_boot; }
  ~OtherBoot() { store_boot_identity_hook = nullptr; }
};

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
  // day.check covers the kept part of the cut batch, so a reopening after a restart of
  // the machine finds every row's sums matching and keeps them all.
  OtherBoot boot;
  auto again = open();
  EXPECT_EQ(again->event_rows, 996u);
  EXPECT_EQ(again->trade_rows, 200u);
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

// A code without a name of its own, the USD-M futures code 23 among them, is filed under
// "unknown"; a named one under its name.
TEST(StoreWriterVenue, UnnamedCodesAreFiledUnderUnknown) {
  const struct {
    uint8_t venue;
    const char* folder;
  } cases[] = {{22, "binance"}, {23, "unknown"}, {0, "unknown"}, {99, "unknown"}, {33, "imported"}};
  for (const auto& c : cases) {
    const Path folder = store_day_folder("/r", c.venue, "BTCUSDT", 20240310);
    EXPECT_EQ(folder, Path("/r") / c.folder / "BTCUSDT" / "20240310") << int(c.venue);
  }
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

// --- reopening after a restart of the machine ------------------------------------

// A day synced at 12,000 events, then committed in batches of 2,000 up to 20,000; each
// case damages the tail beyond the sync the way a power cut can and reopens the day as
// after a restart. Rows are kept up to the last batch whose sums still match.
TEST(StoreWriterRestart, KeepsRowsUpToTheFirstBatchThatDoesNotMatch) {
  TempDir tmp;
  const Path clean = tmp.path / "clean";
  const auto stream = test::make_stream(5, 20'000, kDay);
  {
    auto w = day_writer_create(clean, test::make_instrument(), BookMode::L2);
    ASSERT_TRUE(w);
    for (size_t i = 0; i < stream.size(); ++i) {
      ASSERT_TRUE(day_writer_append(**w, stream[i]));
      if (i + 1 == 12'000) {
        ASSERT_TRUE(day_writer_sync(**w));
      } else if (i + 1 > 12'000 && (i + 1) % 2'000 == 0) {
        ASSERT_TRUE(day_writer_commit(**w));
      }
    }
  }
  auto trades_before = [&](uint64_t row) {
    return uint64_t(std::count_if(stream.begin(), stream.begin() + std::ptrdiff_t(row),
                                  [](const core::MarketEvent& e) { return e.kind_byte() == 1; }));
  };
  // Row positions inside a file: event row r of an 8-byte event column, trade row j.
  auto ev_at = [](uint64_t r) { return 64 + r * 8; };
  auto tr_at = [](const ColumnDesc& d, uint64_t j) { return 64 + j * d.elem_size; };
  const auto clean_snaps = column_u64(clean, kEvSnap);
  const uint64_t snaps_at_sync =
      uint64_t(std::count_if(clean_snaps.begin(), clean_snaps.end(), [](uint64_t v) { return v < 12'000; }));
  ASSERT_LT(snaps_at_sync, file_rows(clean, kEvSnap));
  ASSERT_EQ(file_rows(clean, kTrTidx), 2u);
  ASSERT_LT(trades_before(12'000), 2 * kTradeBlockRows);  // the second block comes after the sync
  struct Case {
    const char* what;
    const ColumnDesc* file;
    uint64_t from;  // byte offset where the damage starts (to the end of the file)
    bool flip;      // flip the bytes instead of zeroing them
    uint64_t keep;  // event rows expected
  } cases[] = {
      {"nothing damaged", nullptr, 0, false, 20'000},
      {"ev.price zeroed from row 19,500", &kEvPrice, ev_at(19'500), false, 18'000},
      {"ev.meta zeroed from row 12,000", &kEvMeta, ev_at(12'000), false, 12'000},
      {"tr.aggr flipped from the first trade after row 15,000", &kTrAggr, tr_at(kTrAggr, trades_before(15'000)), true,
       14'000},
      {"tr.ev_row zeroed from the first trade after row 17,000", &kTrEvRow, tr_at(kTrEvRow, trades_before(17'000)),
       false, 16'000},
      {"the last day.check row zeroed", &kDayCheck, file_rows(clean, kDayCheck) * 64, false, 18'000},
      {"the last day.check row flipped", &kDayCheck, file_rows(clean, kDayCheck) * 64 + 40, true, 18'000},
      {"ev.snap zeroed beyond the sync", &kEvSnap, 64 + snaps_at_sync * 8, false, 20'000},
      {"tr.tidx zeroed beyond the sync", &kTrTidx, 64 + 32, false, 20'000},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    const Path folder = tmp.path / "day";
    std::filesystem::remove_all(folder);
    std::filesystem::copy(clean, folder);
    if (c.file != nullptr) {
      auto b = test::read_bytes(folder / c.file->name);
      ASSERT_LT(c.from, b.size());
      for (size_t i = c.from; i < b.size(); ++i) b[i] = c.flip ? uint8_t(b[i] ^ 0xA5) : 0;
      test::write_bytes(folder / c.file->name, b);
    }
    {
      OtherBoot boot;
      auto w = day_writer_create(folder, test::make_instrument(), BookMode::L2);
      ASSERT_TRUE(w) << store_error_text(w.error());
      EXPECT_EQ((*w)->event_rows, c.keep);
      EXPECT_EQ((*w)->trade_rows, trades_before(c.keep));
    }
    auto day = store_open_day(folder);
    ASSERT_TRUE(day);
    ASSERT_EQ((*day)->event_rows, c.keep);
    auto cur = day_read_event_range(**day, 0, UINT64_MAX);
    for (uint64_t r = 0; r < c.keep; ++r) {
      auto e = cur->next();
      ASSERT_TRUE(e && test::same_event(*e, stream[r])) << "row " << r;
    }
    // The index columns are rebuilt from the kept rows where the damage reached them.
    std::vector<uint64_t> snaps;
    for (uint64_t v : clean_snaps)
      if (v < c.keep) snaps.push_back(v);
    EXPECT_EQ(column_u64(folder, kEvSnap), snaps);
    const uint64_t blocks = trades_before(c.keep) / kTradeBlockRows;
    auto tidx = test::read_bytes(folder / kTrTidx.name);
    auto want = test::read_bytes(clean / kTrTidx.name);
    want.resize(64 + blocks * 32);
    EXPECT_EQ(tidx, want);
    // The repaired day ends in a mark, so a reopening in the same boot changes nothing.
    {
      OtherBoot boot;
      auto w = day_writer_create(folder, test::make_instrument(), BookMode::L2);
      ASSERT_TRUE(w);
      EXPECT_EQ((*w)->event_rows, c.keep);
      EXPECT_EQ((*w)->last_mark.events, c.keep);
      EXPECT_EQ((*w)->last_mark.boot, other_boot());
    }
  }
}

// A day recorded before day.check existed reopens as it always did and gets the file,
// which starts with a mark of the rows kept.
TEST_F(WriterFixture, DayWithoutCheckFileReopensAsBefore) {
  const auto stream = test::make_stream(6, 3'000, kDay);
  {
    auto w = open();
    for (auto& e : stream) ASSERT_TRUE(day_writer_append(*w, e));
  }
  std::filesystem::remove(folder / kDayCheck.name);
  std::filesystem::resize_file(folder / kEvQty.name, 64 + 2'500 * 8 + 3);
  {
    OtherBoot boot;
    auto w = open();
    EXPECT_EQ(w->event_rows, 2'500u);
  }
  auto rows = test::read_bytes(folder / kDayCheck.name);
  ASSERT_EQ(rows.size(), 64u + 64u);
  RowCheck mark;
  std::memcpy(&mark, rows.data() + 64, sizeof mark);
  EXPECT_TRUE(store_row_check_intact(mark));
  EXPECT_EQ(mark.kind, kRowCheckMark);
  EXPECT_EQ(mark.events, 2'500u);
  EXPECT_EQ(mark.boot, other_boot());
}

void throw_on_sync(int) {
  throw std::runtime_error("disk driver fault");
}

// A day without day.check keeps its rows however often its repair stops after the files
// were flushed and before the new file's first mark is on the disk; a day whose day.check
// exists keeps the rule of its rows, also when it holds none.
TEST(StoreWriterRestart, ARepairStoppedBeforeItsFirstMarkKeepsTheRecordedTrades) {
  struct Case {
    const char* name;
    bool remove_check;  // the day has no day.check
    bool empty_check;   // day.check holds its header and no row
    int stopped;        // repairs that throw after the flush, before the mark
    uint64_t trades;    // trade rows kept and sealed
  } cases[] = {
      {"no day.check, the repair stopped once", true, false, 1, 3},
      {"no day.check, the repair stopped twice", true, false, 2, 3},
      {"an empty day.check after a restart", false, true, 0, 0},
      {"no day.check, repaired at once", true, false, 0, 3},
  };
  const core::Instrument inst = test::make_instrument();
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    TempDir tmp;
    const Path folder = tmp.path / "binance" / "BTCUSDT" / "20240310";
    {
      auto w = day_writer_create(folder, inst, BookMode::L2);
      ASSERT_TRUE(w);
      for (int i = 0; i < 3; ++i)
        ASSERT_TRUE(
            day_writer_append(**w, make_event(1, kDay + (i + 1) * int64_t(1'000'000'000), 5 + i, 1, uint64_t(i), 1)));
      day_writer_close(std::move(*w));
    }
    if (c.remove_check) std::filesystem::remove(folder / kDayCheck.name);
    if (c.empty_check) std::filesystem::resize_file(folder / kDayCheck.name, kColumnHeaderSize);
    OtherBoot boot;
    for (int k = 0; k < c.stopped; ++k) {
      day_writer_synced_hook = throw_on_sync;
      EXPECT_THROW((void)day_writer_create(folder, inst, BookMode::L2), std::runtime_error);
      day_writer_synced_hook = nullptr;
    }
    auto w = day_writer_create(folder, inst, BookMode::L2);
    ASSERT_TRUE(w) << store_error_text(w.error());
    EXPECT_EQ((*w)->trade_rows, c.trades);
    // day.check is in place and ends with a mark of the kept rows; no temporary is left.
    EXPECT_FALSE(std::filesystem::exists(folder / "day.check.tmp"));
    const auto rows = test::read_bytes(folder / kDayCheck.name);
    ASSERT_GE(rows.size(), kColumnHeaderSize + sizeof(RowCheck));
    RowCheck mark;
    std::memcpy(&mark, rows.data() + rows.size() - sizeof mark, sizeof mark);
    EXPECT_TRUE(store_row_check_intact(mark));
    EXPECT_EQ(mark.kind, kRowCheckMark);
    EXPECT_EQ(mark.trades, c.trades);
    auto stats = seal_day(std::move(*w));
    ASSERT_TRUE(stats) << store_error_text(stats.error());
    EXPECT_EQ(stats->trades, c.trades);
  }
}

// The sums of a batch row are the chained XXH64 the file format describes, checked
// against Debian's xxHash library.
TEST_F(WriterFixture, BatchRowsHoldTheSumsOfTheirRows) {
#if !QX_HAVE_XXHASH
  FAIL() << "xxhash.h and libxxhash are missing: install the Debian package libxxhash-dev";
#else
  const auto stream = test::make_stream(8, 700, kDay);
  {
    auto w = open();
    for (size_t i = 0; i < stream.size(); ++i) {
      ASSERT_TRUE(day_writer_append(*w, stream[i]));
      if (i + 1 == 300) {
        ASSERT_TRUE(day_writer_commit(*w));
      }
    }
  }
  auto rows = test::read_bytes(folder / kDayCheck.name);
  ASSERT_EQ(rows.size(), 64u + 3 * 64);  // creation mark, two batches
  RowCheck r[3];
  std::memcpy(r, rows.data() + 64, sizeof r);
  EXPECT_EQ(r[0].kind, kRowCheckMark);
  EXPECT_EQ(r[0].events, 0u);
  uint64_t e0 = 0, t0 = 0;
  for (int i = 1; i < 3; ++i) {
    EXPECT_TRUE(store_row_check_intact(r[i]));
    EXPECT_EQ(r[i].kind, kRowCheckBatch);
    uint64_t h = 0x515843484B524F57ull;
    for (auto& d : kEventColumns) {
      auto b = test::read_bytes(folder / d.name);
      h = XXH64(b.data() + 64 + e0 * 8, (r[i].events - e0) * 8, h);
    }
    EXPECT_EQ(r[i].event_sum, h);
    h = 0x515843484B524F57ull;
    for (auto& d : kTradeColumns8) {
      auto b = test::read_bytes(folder / d.name);
      h = XXH64(b.data() + 64 + t0 * 8, (r[i].trades - t0) * 8, h);
    }
    for (auto& d : kTradeByteColumns) {
      auto b = test::read_bytes(folder / d.name);
      h = XXH64(b.data() + 64 + t0, r[i].trades - t0, h);
    }
    EXPECT_EQ(r[i].trade_sum, h);
    EXPECT_EQ(r[i].check, uint32_t(XXH64(&r[i], 60, 0x515843484B524543ull)));
    e0 = r[i].events;
    t0 = r[i].trades;
  }
  EXPECT_EQ(e0, 700u);
#endif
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

// A scratch day that keeps only its newest trades on the disk: the files keep their
// length and every kept row reads back as written; the rows given up are never shown
// as trades (first_held says where the kept rows start); the disk they took comes back.
TEST_F(WriterFixture, ScratchDayGivesBackTheDiskOfItsOldestRows) {
  struct Case {
    uint64_t trades, keep;
    uint64_t cut;  // trade rows given up (a multiple of 65,536), 0: nothing
  };
  const Case cases[] = {
      {200'000, 0, 0},             // 0 keeps everything
      {100'000, 50'000, 0},        // fewer than a step past what is kept
      {200'000, 50'000, 131'072},  // in whole steps of 65,536 trades
      {300'000, 100'000, 196'608},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::Message() << c.trades << " trades, keep " << c.keep);
    std::filesystem::remove_all(folder);
    auto w = open();
    ASSERT_TRUE(w);
    // A book change before every third trade: the events to keep start at the first kept trade's own.
    std::vector<TradeRow> want;
    for (uint64_t i = 0; i < c.trades; ++i) {
      const int64_t t = kDay + int64_t(i) * 1'000'000;
      if (i % 3 == 0) ASSERT_TRUE(day_writer_append(*w, make_event(2, t, 100 + int64_t(i % 7), 5, 0, 1)));
      ASSERT_TRUE(day_writer_append(*w, make_event(1, t, 100 + int64_t(i % 11), 1 + int64_t(i % 5), i + 1, 1 + i % 2)));
    }
    ASSERT_TRUE(day_writer_commit(*w));
    struct stat before {};
    ASSERT_EQ(::stat((folder / "tr.price").c_str(), &before), 0);
    ASSERT_TRUE(day_writer_let_go(*w, c.keep));
    ASSERT_TRUE(day_writer_commit(*w));
    EXPECT_EQ(w->let_go_trades, c.cut);

    auto files = DayTradeFiles::open(folder);
    ASSERT_TRUE(files) << store_error_text(files.error());
    EXPECT_EQ(files->rows(), c.trades);  // every row keeps its place
    const uint64_t held = files->first_held();
    if (c.cut == 0) {
      EXPECT_EQ(held, 0u);
    } else {
      EXPECT_LE(held, c.cut);
      EXPECT_GT(held + 4096, c.cut);  // at most a page of the smallest column is kept before the cut
      struct stat after {};
      ASSERT_EQ(::stat((folder / "tr.price").c_str(), &after), 0);
      EXPECT_EQ(after.st_size, before.st_size);
      EXPECT_LT(uint64_t(after.st_blocks) * 512, uint64_t(before.st_blocks) * 512 - c.cut * 8 + 8192);
    }
    std::vector<TradeRow> rows;
    ASSERT_TRUE(files->read(held, c.trades - held, rows));
    ASSERT_EQ(rows.size(), c.trades - held);
    for (uint64_t k = 0; k < rows.size(); k += 997) {
      const uint64_t i = held + k;
      EXPECT_EQ(rows[k].trade_id, i + 1);
      EXPECT_EQ(rows[k].price, 100 + int64_t(i % 11));
      EXPECT_EQ(rows[k].qty, 1 + int64_t(i % 5));
      EXPECT_EQ(rows[k].ts_recv, kDay + int64_t(i) * 1'000'000);
    }
    EXPECT_EQ(rows.back().trade_id, c.trades);
    // The events from the first kept trade's on are all on the disk.
    if (c.cut != 0) {
      const std::vector<uint64_t> ev_row = column_u64(folder, kTrEvRow);
      const std::vector<uint64_t> ev_id = column_u64(folder, kEvId);
      const std::vector<uint64_t> ev_price = column_u64(folder, kEvPrice);
      EXPECT_EQ(ev_id[ev_row[c.cut]], c.cut + 1);
      EXPECT_EQ(ev_id[ev_row[c.trades - 1]], c.trades);
      EXPECT_EQ(ev_price[0], 100u);    // the first page, with the header, stays
      EXPECT_EQ(ev_price[1'024], 0u);  // given up: reads as zeros
    }
    day_writer_close(std::move(w));
  }
}

}  // namespace
}  // namespace qx::store
