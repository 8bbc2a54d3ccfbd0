// The dataset export over real store days: every value two outside readers see is
// checked against what the store holds (trades and sealed bars as the store's own
// reader gives them, derived bars and book rows from references written here).
#include <gtest/gtest.h>

#include <unistd.h>

#include <climits>
#include <cmath>
#include <filesystem>
#include <fstream>
#include <functional>
#include <map>
#include <random>

#include "core/market_event.hpp"
#include "export/export.hpp"
#include "export/task.hpp"
#include "export/tests/datasets_fixture.hpp"
#include "export/tests/readers.hpp"
#include "store/reader.hpp"
#include "store/tests/test_util.hpp"
#include "store/writer.hpp"

namespace qx::exporter {
namespace {

namespace fs = std::filesystem;
using namespace test;

// All times here are nanoseconds since 1970 in UTC, held in int64_t; 86,400 s times 1e9 gives this
// day.
constexpr int64_t kDay = 86'400'000'000'000;
constexpr int64_t kMin = 60'000'000'000;
// Midnight UTC of 2024-03-01: 2024-01-01 is day 19,723 since 1970, and 31 + 29 days (leap
// February) bring it to 19,783. It has to stay in step with the folder day 20240301 that the tests
// pass to write_day(); the next day is this plus kDay.
constexpr int64_t k20240301 = 19'783 * kDay;

// Builds one event with the fields that are the same all over these tests filled in. The fixed 1
// and 33 equal the id set by instrument() and the venue asked for by job_for(), so change them
// together. Flags are set in a second step, after make_event().
core::MarketEvent event(uint8_t kind, int64_t ts_recv, int64_t price, int64_t qty, uint64_t id, uint8_t side,
                        uint8_t flags = 0, int64_t ts_exch = 0) {
  core::MarketEvent e = store::test::make_event(kind, ts_recv, price, qty, id, side, 0, ts_exch, 1, 33);
  e.set_flags(flags);
  return e;
}

// A day of trades and book events: batches of equal receive times, order events,
// snapshots after clears, feed status events, odd sides and flags.
std::vector<core::MarketEvent> mixed_day(uint64_t seed, int64_t day_start, size_t n) {
  // A fixed seed per day keeps a failing run repeatable; tests with two days give each its own
  // seed so the days differ.
  std::mt19937_64 rng(seed);
  std::vector<core::MarketEvent> out;
  // The first event comes no earlier than one minute into the day. TradesExport relies on this
  // when it puts a trade at midnight in front of the others.
  int64_t t = day_start + kMin;
  int64_t mid = 50'000;
  // Ids start near the top of the 64-bit range, far above what a signed 64-bit column can hold, so
  // an export that stored them as signed would show wrong values.
  uint64_t trade_id = 0xFFFF'FFFF'0000'0000ull + seed;
  // Time moves for two events in three, by half a step on average, so the mean advance is step / 3
  // and n events spread over about the whole day. With n = 3,000 the step is 86.28 s and the mean
  // advance 28.76 s, which makes 86,280 s in all. A very large n would bring the step to 0 and the
  // modulo below would fail.
  const auto step = uint64_t(3 * (kDay - 2 * kMin) / int64_t(n));
  for (size_t i = 0; i < n; ++i) {
    // One event in three keeps the time of the one before, which forms the batches. Time never
    // steps back, so the vector comes out sorted by ts_recv, and the cap leaves the last two
    // minutes of the day empty; the tests for empty ranges and single days depend on that gap.
    if (rng() % 3 != 0) t = std::min(t + int64_t(rng() % step), day_start + kDay - 2 * kMin);
    // Shares in percent: 35 trades, 35 level updates, 10 + 5 + 7 order events, 4 snapshots and 4
    // feed status events. A snapshot adds nine events at once, so the result holds more than n
    // events.
    const uint64_t pick = rng() % 100;
    const uint8_t flags = rng() % 4 == 0 ? core::kFlagEndOfBatch : 0;
    mid += int64_t(rng() % 7) - 3;
    if (pick < 35) {
      // 7 is there as a side value outside the small ones, so the export's side text is also
      // checked for a byte it may not expect. The flags byte of a trade takes any value for the
      // same reason, and its exchange time lies less than 1 ms before the receive time.
      const uint8_t sides[] = {0, 1, 2, 7};
      out.push_back(event(1, t, mid + int64_t(rng() % 5) - 2, int64_t(1 + rng() % 100'000'000), trade_id++,
                          sides[rng() % 4], uint8_t(rng() % 256), t - int64_t(rng() % 1'000'000)));
    } else if (pick < 70) {
      // Bids (0) stay below the current mid and asks (1) above it. About one update in six has
      // size 0, which takes the level out of the book.
      const uint8_t side = uint8_t(rng() % 2);
      const int64_t px = side == 0 ? mid - 1 - int64_t(rng() % 60) : mid + 1 + int64_t(rng() % 60);
      out.push_back(event(2, t, px, int64_t(rng() % 6) == 0 ? 0 : int64_t(rng() % 5'000), 0, side, flags));
    } else if (pick < 80) {
      // Order ids come from only 40 values, so ids repeat and the later order events often hit an
      // order that is in the book, but sometimes one that is not.
      const uint8_t side = uint8_t(rng() % 2);
      const int64_t px = side == 0 ? mid - 1 - int64_t(rng() % 30) : mid + 1 + int64_t(rng() % 30);
      out.push_back(event(6, t, px, int64_t(1 + rng() % 900), rng() % 40, side, flags));
    } else if (pick < 85) {
      // Price and side are drawn independently here, so a change can move an order to either side
      // of the mid, and its size may be 0.
      out.push_back(
          event(7, t, mid + int64_t(rng() % 61) - 30, int64_t(rng() % 900), rng() % 40, uint8_t(rng() % 2), flags));
    } else if (pick < 92) {
      // These two kinds carry just the order id and a size; price and side stay 0, so the book has
      // to find the order by its id.
      out.push_back(event(uint8_t(8 + rng() % 2), t, 0, int64_t(rng() % 500), rng() % 40, 0, flags));
    } else if (pick < 96) {
      // a snapshot: clear, begin, levels, end
      out.push_back(event(3, t, 0, 0, 0, uint8_t(rng() % 4)));
      // Everything from the clear to the end event shares one receive time, and only the end event
      // carries the end-of-batch flag, so no half-built snapshot should appear as a book row.
      out.push_back(event(4, t, 0, 0, 0, 0, core::kFlagSnapshot));
      for (int k = 0; k < 6; ++k)
        out.push_back(
            event(2, t, k % 2 == 0 ? mid - 1 - k : mid + 1 + k, 10 + k, 0, uint8_t(k % 2), core::kFlagSnapshot));
      // The six levels before this alternate sides: bids at mid - 1, - 3, - 5 and asks at mid + 2,
      // + 4, + 6, with sizes 10 to 15.
      out.push_back(event(5, t, 0, 0, 0, 0, uint8_t(core::kFlagSnapshot | core::kFlagEndOfBatch)));
    } else {
      // Code 2 is the one the hand-written book day uses to make the feed stale; after it no book
      // rows are due until a snapshot.
      const uint64_t codes[] = {1, 2, 4, 9, 11, 0};
      out.push_back(event(11, t, 0, 0, codes[rng() % 6], 0, core::kFlagEndOfBatch));
    }
  }
  return out;
}

// Prices are counts of ticks: 101 ticks of 5 units with two decimals are 5.05, and a quantity of 3
// is 3 / 1e8. The slash in the symbol becomes an underscore in the day's folder, ES_Z4.
// RefusalsLeaveNoFileBehind passes another tick size to make two days disagree in scale.
core::Instrument instrument(int64_t tick_units = 5) {
  core::Instrument i;
  i.id = 1;
  i.venue = core::VenueCode::Imported;
  i.symbol = *core::symbol_from_text("ES/Z4");
  i.price_exp = 2;
  i.tick_units = tick_units;
  i.qty_exp = 8;
  return i;
}

// Depth and snapshot interval keep the defaults of ExportJob, so book tests set them afterwards.
// The output goes under the store's root, and venue and symbol must name the instrument that was
// written.
ExportJob job_for(const StoreDays& s, ExportDataset dataset, int64_t from, int64_t to, const std::string& name) {
  ExportJob j;
  j.root = s.root().string();
  j.symbol = "ES/Z4";
  j.output = (s.root() / name).string();
  j.from_ns = from;
  j.to_ns = to;
  j.venue = 33;
  j.dataset = dataset;
  return j;
}

// Runs an export that must succeed and returns what the outside readers see. The row count has to
// agree in three places: the result, the progress counter and the file's own metadata. On failure
// it records the error and returns an empty dump, and the test goes on from there.
ReaderDump run_export(const ExportJob& j, uint64_t want_days) {
  ExportProgress progress;
  auto done = export_run(j, progress);
  EXPECT_TRUE(done.has_value()) << (done ? "" : export_error_text(done.error()));
  if (!done) return {};
  EXPECT_EQ(done->file_size, fs::file_size(j.output));
  EXPECT_EQ(progress.rows.load(), done->rows);
  EXPECT_FALSE(fs::exists(j.output + ".partial"));
  ReaderDump d = read_with_outside_readers(j.output);
  EXPECT_EQ(d.hp_meta.at(1), std::to_string(done->rows));
  return d;
}

// The metadata expected in the file, in file order: the tests compare whole vectors, so a new,
// missing or moved key fails them. The scale values come from the instrument, so pass the one the
// days were written with.
std::vector<std::pair<std::string, std::string>> want_key_values(const ExportJob& j, const char* dataset,
                                                                 const core::Instrument& inst, size_t days) {
  return {{"personal_use", "true"},
          {"license", "personal use only"},
          {"notice",
           "Exported by Ostrevo from your own recording of market data. For personal use only; the data vendor's "
           "terms apply and it must not be redistributed."},
          {"source", "Ostrevo qx-store recording"},
          {"dataset", dataset},
          {"venue", std::string(core::venue_name(static_cast<core::VenueCode>(j.venue)))},
          {"symbol", std::string(inst.symbol.view())},
          {"from_utc", utc_text(j.from_ns)},
          {"to_utc", utc_text(j.to_ns)},
          {"price_exp", std::to_string(inst.price_exp)},
          {"tick_units", std::to_string(inst.tick_units)},
          {"qty_exp", std::to_string(inst.qty_exp)},
          {"days", std::to_string(days)},
          {"schema_version", "1"}};
}

// The range is half open, [from, to), and runs from noon of a sealed day to 06:00 of a day left as
// written, so one file has to join both forms of storage.
TEST(TradesExport, EveryTradeInTheRangeAsTheStoreHoldsIt) {
  StoreDays s;
  const core::Instrument inst = instrument();
  auto day1 = mixed_day(1, k20240301, 3'000);
  auto day2 = mixed_day(2, k20240301 + kDay, 3'000);
  // trades exactly at both ends of the range
  const int64_t from = k20240301 + 12 * 60 * kMin, to = k20240301 + kDay + 6 * 60 * kMin;
  // Taking the later of the two times keeps the added trade from landing before the day's last
  // event.
  day1.push_back(event(1, std::max(from, day1.back().ts_recv), 7, 9, 1, 1));
  // Midnight is earlier than the generator's first event, so inserting at the front keeps the day
  // sorted.
  day2.insert(day2.begin(), event(1, k20240301 + kDay, 8, 9, 2, 2));
  std::sort(day1.begin(), day1.end(), [](auto& a, auto& b) { return a.ts_recv < b.ts_recv; });
  // Events in the minute from the end on are moved to exactly the end, where they must be left
  // out. They all take the same time, so the order still holds.
  for (auto& e : day2)
    if (e.ts_recv >= to && e.ts_recv < to + kMin) e.ts_recv = to;
  s.write_day(inst, 20240301, day1, true);
  s.write_day(inst, 20240302, day2, false);
  const ExportJob j = job_for(s, ExportDataset::Trades, from, to, "trades.parquet");
  const ReaderDump d = run_export(j, 2);
  const auto want = s.trade_rows(from, to);
  // Guards against a comparison that passes because both sides are nearly empty.
  ASSERT_GT(want.at("ts_recv").size(), 500u);
  expect_columns(d, want);
  EXPECT_EQ(d.hp_kv, want_key_values(j, "trades", inst, 2));
  EXPECT_EQ(d.dk_kv, d.hp_kv);
  // Values alone don't show how a column is typed, so the types DuckDB sees are checked by name;
  // trade_id has to be unsigned to hold the generator's ids.
  EXPECT_EQ(d.dk_types.at("side"), "VARCHAR");
  EXPECT_EQ(d.dk_types.at("trade_id"), "UBIGINT");
  EXPECT_EQ(d.dk_types.at("flags"), "INTEGER");
}

// Runs of trades go to the writer in pieces that end at each progress check.
TEST(TradesExport, LongRunsOfTradesCrossProgressChecks) {
  StoreDays s;
  const core::Instrument inst = instrument();
  std::vector<core::MarketEvent> day;
  // One trade every 6 s fills 60,000 s, about 16 h 40 min, so all of them fall within the day.
  // With no other kind in between, they form a single run.
  for (uint64_t i = 0; i < 10'000; ++i)
    day.push_back(event(1, k20240301 + int64_t(i) * 6'000'000'000, 1'000 + int64_t(i % 97), int64_t(i % 13), i + 1,
                        uint8_t(i % 3), uint8_t(i % 5)));
  s.write_day(inst, 20240301, day, true);
  // the first thousand trades lie before the range
  const int64_t from = k20240301 + 1'000 * int64_t(6'000'000'000), to = k20240301 + kDay - 2 * kMin;
  const ReaderDump d = run_export(job_for(s, ExportDataset::Trades, from, to, "long.parquet"), 1);
  const auto want = s.trade_rows(from, to);
  // Trade number 1,000 (counted from 0) lies exactly at the start and is included: 10,000 - 1,000
  // = 9,000.
  ASSERT_EQ(want.at("ts_recv").size(), 9'000u);
  expect_columns(d, want);
}

TEST(TradesExport, ARangeWithoutTradesGivesAnEmptyFileWithItsMetadata) {
  StoreDays s;
  const core::Instrument inst = instrument();
  s.write_day(inst, 20240301, mixed_day(3, k20240301, 200), true);
  // the last minute of the day: the listing takes the day, no trade lies there
  const ExportJob j = job_for(s, ExportDataset::Trades, k20240301 + kDay - 1, k20240301 + kDay, "none.parquet");
  const ReaderDump d = run_export(j, 1);
  EXPECT_EQ(d.hp_meta.at(1), "0");
  // All ten columns must exist even with no rows, so a reader can open the file like any other.
  EXPECT_EQ(d.hp_cols.size(), 10u);
  EXPECT_EQ(d.hp_kv, want_key_values(j, "trades", inst, 1));
}

TEST(ExportRun, RefusalsLeaveNoFileBehind) {
  StoreDays s;
  s.write_day(instrument(5), 20240301, mixed_day(4, k20240301, 500), true);
  s.write_day(instrument(10), 20240302, mixed_day(5, k20240301 + kDay, 500), true);
  // One refused job: edit changes a job over both days, cancel sets the flag before the run
  // starts, and kind and text must match the error exactly.
  struct Case {
    std::function<void(ExportJob&)> edit;
    bool cancel;
    ExportErrorKind kind;
    std::string text;
  };
  // The unedited job is itself refused, because its two days have tick sizes 5 and 10. The
  // bad-argument cases thus also show that arguments are checked before the scale, and the
  // negative interval is refused even for a trades job. The cancelled case stops at noon of the
  // first day, so only one scale is in play and the cancel is what ends it.
  const Case cases[] = {
      {[](ExportJob& j) { j.to_ns = j.from_ns; }, false, ExportErrorKind::Invalid, "the end must be after the start"},
      {[](ExportJob& j) { j.dataset = ExportDataset::Book, j.depth = 51; }, false, ExportErrorKind::Invalid,
       "book depth must be between 1 and 50"},
      {[](ExportJob& j) { j.dataset = ExportDataset::Book, j.depth = 0; }, false, ExportErrorKind::Invalid,
       "book depth must be between 1 and 50"},
      {[](ExportJob& j) { j.snapshot_every_ns = -1; }, false, ExportErrorKind::Invalid,
       "the snapshot interval cannot be negative"},
      {[](ExportJob& j) { j.from_ns += 10 * kDay, j.to_ns += 10 * kDay; }, false, ExportErrorKind::NoData,
       "no recording of imported/ES/Z4 between 2024-03-11T00:00:00Z and 2024-03-13T00:00:00Z under " +
           s.root().string()},
      {[](ExportJob&) {}, false, ExportErrorKind::Invalid,
       "the price or size scale changed between recorded days; export each stretch separately"},
      {[](ExportJob& j) { j.to_ns = j.from_ns + kDay / 2; }, true, ExportErrorKind::Cancelled, "export cancelled"},
  };
  // Job and progress are made anew for each case, so neither an edit nor a set cancel flag reaches
  // the next one.
  for (const Case& c : cases) {
    ExportJob j = job_for(s, ExportDataset::Trades, k20240301, k20240301 + 2 * kDay, "refused.parquet");
    c.edit(j);
    ExportProgress progress;
    progress.cancel.store(c.cancel ? 1 : 0);
    auto r = export_run(j, progress);
    ASSERT_FALSE(r) << c.text;
    EXPECT_EQ(r.error().kind, c.kind) << c.text;
    EXPECT_EQ(export_error_text(r.error()), c.text);
    EXPECT_FALSE(fs::exists(j.output)) << c.text;
    EXPECT_FALSE(fs::exists(j.output + ".partial")) << c.text;
  }
  // a day the store cannot open
  std::ofstream(s.root() / "imported" / "ES_Z4" / "20240302" / "header.json", std::ios::trunc) << "{";
  ExportJob j = job_for(s, ExportDataset::Trades, k20240301, k20240301 + 2 * kDay, "broken.parquet");
  ExportProgress progress;
  auto r = export_run(j, progress);
  ASSERT_FALSE(r);
  // The cut-off header must be reported as a store error, not as the change of scale that the same
  // two days gave above.
  EXPECT_EQ(r.error().kind, ExportErrorKind::Store);
  EXPECT_TRUE(export_error_text(r.error()).starts_with("cannot read the recording: ")) << export_error_text(r.error());
  EXPECT_FALSE(fs::exists(j.output + ".partial"));
  // the rename onto a folder fails: the partial file goes too
  fs::create_directories(s.root() / "a_folder" / "inside");
  // The range ends two minutes before midnight, outside the one minute in which a neighbouring day
  // is also listed, so the broken second day stays out and the export gets as far as the rename.
  j = job_for(s, ExportDataset::Trades, k20240301, k20240301 + kDay - 2 * kMin, "a_folder");
  r = export_run(j, progress);
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error().kind, ExportErrorKind::Io);
  EXPECT_FALSE(fs::exists(j.output + ".partial"));
}

TEST(ExportRun, MakesTheFolderItSavesIn) {
  StoreDays s;
  s.write_day(instrument(5), 20240301, mixed_day(4, k20240301, 200), true);
  // Two levels of folders are missing here, so creating just the last one would not be enough.
  ExportJob j = job_for(s, ExportDataset::Trades, k20240301, k20240301 + kDay, "exports/new/trades.parquet");
  ExportProgress progress;
  auto r = export_run(j, progress);
  ASSERT_TRUE(r) << export_error_text(r.error());
  EXPECT_EQ(r->file_size, fs::file_size(j.output));
  // a folder that cannot be made (a file stands in its way) is a write error and leaves nothing
  std::ofstream(s.root() / "blocked") << "x";
  j = job_for(s, ExportDataset::Trades, k20240301, k20240301 + kDay, "blocked/trades.parquet");
  r = export_run(j, progress);
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error().kind, ExportErrorKind::Io);
  EXPECT_TRUE(export_error_text(r.error()).starts_with("cannot write the file: ")) << export_error_text(r.error());
}

// The outcome has two layers: poll() gives an empty optional when there is nothing to hand over,
// and inside it is either the result or an export error. Check both before reading the rows.
TEST(ExportTask, RunsOnItsThreadAndHandsItsOutcomeOnce) {
  StoreDays s;
  s.write_day(instrument(), 20240301, mixed_day(10, k20240301, 3'000), true);
  const ExportJob j = job_for(s, ExportDataset::Trades, k20240301, k20240301 + kDay - 2 * kMin, "task.parquet");
  auto task = ExportTask::start(j);
  ASSERT_TRUE(task->wait_for(std::chrono::seconds(120)));
  auto outcome = task->poll();
  ASSERT_TRUE(outcome.has_value());
  ASSERT_TRUE(outcome->has_value()) << export_error_text(outcome->error());
  EXPECT_EQ((*outcome)->rows, task->progress().rows.load());
  EXPECT_EQ((*outcome)->file_size, fs::file_size(j.output));
  // The first poll took the outcome, so a second one finds nothing.
  EXPECT_FALSE(task->poll().has_value());

  // dropped while it may still run: cancelled and joined, never a partial file left
  ExportJob again = j;
  // A separate output name keeps the file of the finished task out of the check below. Whether
  // dropped.parquet itself exists depends on how far the thread got, so only the partial file is
  // checked.
  again.output = (s.root() / "dropped.parquet").string();
  ExportTask::start(again).reset();
  EXPECT_FALSE(fs::exists(again.output + ".partial"));
}

TEST(BarsExport, SealedDaysAsStoredDerivedDaysFromAllPrints) {
  StoreDays s;
  const core::Instrument inst = instrument();
  auto day1 = mixed_day(6, k20240301, 4'000);
  auto day2 = mixed_day(7, k20240301 + kDay, 4'000);
  // prints whose trade time steps back into an earlier minute close the open bar
  for (size_t i = 0; i < day2.size(); i += 37)
    if (day2[i].kind_byte() == 1) day2[i].ts_exch = day2[i].ts_recv - 3 * kMin;
  // Sealing decides where bars come from: this day's are read as stored, while the next day's have
  // to be built from its trades. The change to ts_exch must come before the day is written.
  s.write_day(inst, 20240301, day1, true);
  s.write_day(inst, 20240302, day2, false);
  // the range starts 30 s into a minute, so the sealed bar of that minute overlaps it
  const int64_t from = k20240301 + 9 * 60 * kMin + kMin / 2, to = k20240301 + kDay + 20 * 60 * kMin;
  const ExportJob j = job_for(s, ExportDataset::Bars, from, to, "bars.parquet");
  const ReaderDump d = run_export(j, 2);
  const auto want = s.bar_rows(from, to);
  ASSERT_GT(want.at("ts_open").size(), 100u);
  expect_columns(d, want);
  auto kv = want_key_values(j, "bars", inst, 2);
  // This key comes after the common ones, and its counts follow from the seal arguments above: one
  // day true, one false.
  kv.emplace_back("bars_source", "1 sealed day (in-session bars), 1 day derived from all prints");
  EXPECT_EQ(d.hp_kv, kv);
  EXPECT_EQ(d.dk_kv, kv);
}

// Rebuilds the book over a range that crosses midnight, from a sealed day into one left as
// written, once with no sampling interval and once with 90 s.
TEST(BookExport, RowsAreTheRebuiltBookAfterEachQualifyingBatch) {
  StoreDays s;
  const core::Instrument inst = instrument();
  s.write_day(inst, 20240301, mixed_day(8, k20240301, 4'000), true, store::BookMode::Mbo);
  s.write_day(inst, 20240302, mixed_day(9, k20240301 + kDay, 4'000), false, store::BookMode::Mbo);
  struct Case {
    uint64_t depth;
    int64_t every;
  };
  for (const Case c : {Case{3, 0}, Case{5, 90'000'000'000}}) {
    const int64_t from = k20240301 + 8 * 60 * kMin, to = k20240301 + kDay + 30 * 60 * kMin;
    ExportJob j = job_for(s, ExportDataset::Book, from, to, "book" + std::to_string(c.depth) + ".parquet");
    j.depth = c.depth;
    j.snapshot_every_ns = c.every;
    const ReaderDump d = run_export(j, 2);
    const auto want = s.book_rows(from, to, c.depth, c.every);
    ASSERT_GT(want.at("ts_recv").size(), 100u);
    // One time column, then price and quantity for bid and ask at each level: depth 3 gives 13
    // columns, depth 5 gives 21.
    EXPECT_EQ(d.hp_cols.size(), 1 + 4 * c.depth);
    expect_columns(d, want);
    EXPECT_EQ(d.hp_kv, want_key_values(j, "book", inst, 2));
  }
}

// A day written by hand: batches, sampling once a second, an order removed whole,
// a stale feed until the next snapshot, an emptied book, short sides as NaN.
TEST(BookExport, HandWrittenDayGivesTheRowsItShould) {
  StoreDays s;
  const core::Instrument inst = instrument();
  // Events and expected rows both get their times from here, so any rounding of a value such as
  // 10.2 is the same on both sides.
  auto at = [](double secs) { return k20240301 + int64_t(secs * 1e9); };
  const uint8_t eob = core::kFlagEndOfBatch;
  // Sampling goes by whole seconds, not by the distance from the last row: 10.7 gives no row
  // because second 10 already has one, yet 11.05 does, only 0.85 s after 10.2. Skipped events
  // still change the book, so ask 104 from 10.7 shows up at 11.05. The two events at 10.2 carry no
  // end-of-batch flag; the change of receive time ends their batch.
  const std::vector<core::MarketEvent> day = {
      event(2, at(1), 100, 5, 0, 0, eob),  // before the range: builds the book, never a row
      event(2, at(10.2), 101, 3, 0, 0),
      event(2, at(10.2), 103, 4, 0, 1),  // one batch
      event(2, at(10.7), 104, 1, 0, 1),  // within the second
      event(6, at(11.05), 99, 10, 7, 0),
      event(8, at(12.5), 0, 0, 7, 0),    // size 0: the whole order goes
      event(11, at(13.5), 0, 0, 2, 0),   // the feed goes stale
      event(2, at(14.5), 102, 1, 0, 0),  // no row while stale
      event(3, at(15.5), 0, 0, 0, 2),
      event(4, at(15.5), 0, 0, 0, 0, core::kFlagSnapshot),
      event(2, at(15.5), 90, 1, 0, 0, core::kFlagSnapshot),
      event(2, at(15.5), 110, 2, 0, 1, core::kFlagSnapshot),
      event(5, at(15.5), 0, 0, 0, 0, uint8_t(core::kFlagSnapshot | eob)),
      event(2, at(16.5), 90, 0, 0, 0),
      event(2, at(16.5), 110, 0, 0, 1),  // an empty book gives no row
      event(2, at(17.5), 95, 2, 0, 0),
      event(2, at(18), 96, 2, 0, 0),  // at the end of the range: left out
  };
  s.write_day(inst, 20240301, day, true, store::BookMode::Mbo);
  ExportJob j = job_for(s, ExportDataset::Book, at(10), at(18), "hand.parquet");
  j.depth = 3;
  j.snapshot_every_ns = 1'000'000'000;
  const ReaderDump d = run_export(j, 1);

  using Side = std::vector<std::pair<int64_t, int64_t>>;
  // Levels are listed best first: bids from the highest price down, asks from the lowest up.
  struct Row {
    double secs;
    Side bids, asks;
  };
  // Bid 100 in the first row comes from the event before the range. Order 7 adds bid 99 at 11.05
  // and is gone at 12.5. The bid at 102, sent while stale, is missing at 15.5 because the clear
  // wiped the book.
  const Row rows[] = {
      {10.2, {{101, 3}, {100, 5}}, {{103, 4}}},
      {11.05, {{101, 3}, {100, 5}, {99, 10}}, {{103, 4}, {104, 1}}},
      {12.5, {{101, 3}, {100, 5}}, {{103, 4}, {104, 1}}},
      {15.5, {{90, 1}}, {{110, 2}}},
      {17.5, {{95, 2}}, {}},
  };
  Columns want;
  // Values are compared as text, so a missing level can match here, whereas two NaN doubles never
  // compare equal.
  const std::string nan = bits_text(std::nan(""));
  for (const Row& r : rows) {
    want["ts_recv"].push_back(std::to_string(at(r.secs)));
    // The bound has to equal j.depth, since levels beyond the book's end still get columns, filled
    // with NaN.
    for (size_t k = 0; k < 3; ++k) {
      const std::string n = std::to_string(k + 1);
      auto put = [&](const char* side, const Side& levels) {
        const bool has = k < levels.size();
        // Multiplying first is exact and only the division rounds: 101 * 5 / 100 gives 5.05.
        // Another order of operations could differ in the last bit and fail the comparison.
        want[std::string(side) + "_px_" + n].push_back(has ? bits_text(double(levels[k].first) * 5 / 100) : nan);
        want[std::string(side) + "_qty_" + n].push_back(has ? bits_text(double(levels[k].second) / 1e8) : nan);
      };
      put("bid", r.bids);
      put("ask", r.asks);
    }
  }
  expect_columns(d, want);
}

TEST(SyntheticDayExport, EveryDatasetOfAGeneratedDay) {
  StoreDays s;
  const core::Instrument inst = s.write_synthetic_days();
  // Two minutes are cut off at each end, so the export has to leave out rows at both edges.
  const int64_t from = s.first_ns() + 2 * kMin, to = s.last_ns() - 2 * kMin;
  ExportJob trades = job_for(s, ExportDataset::Trades, from, to, "syn_trades.parquet");
  trades.symbol = std::string(inst.symbol.view());
  trades.venue = uint8_t(inst.venue);
  // The copies must come after symbol and venue are set, or the bars and book jobs would still ask
  // for ES/Z4.
  ExportJob bars = trades, book = trades;
  bars.dataset = ExportDataset::Bars;
  bars.output = (s.root() / "syn_bars.parquet").string();
  book.dataset = ExportDataset::Book;
  book.output = (s.root() / "syn_book.parquet").string();
  // 50 is the largest depth the export accepts; 51 is refused above.
  book.depth = 50;
  book.snapshot_every_ns = 1'000'000'000;
  const size_t days = s.day_count();
  ASSERT_EQ(days, 2u);
  const ReaderDump t = run_export(trades, days);
  expect_columns(t, s.trade_rows(from, to));
  EXPECT_EQ(t.hp_kv, want_key_values(trades, "trades", inst, days));
  const ReaderDump b = run_export(bars, days);
  expect_columns(b, s.bar_rows(from, to));
  const ReaderDump k = run_export(book, days);
  const auto want_book = s.book_rows(from, to, 50, book.snapshot_every_ns);
  ASSERT_GT(want_book.at("ts_recv").size(), 100u);
  expect_columns(k, want_book);
}

}  // namespace
}  // namespace qx::exporter
