// Sealing: the sealed files checked by an independent Python reader, edge cases of the
// sort, sessions and bars, summary.json, and the seal worker's scan.
#include <gtest/gtest.h>
#include <sys/wait.h>

#include <cstdlib>

#include "store/hist.hpp"
#include "store/reader.hpp"
#include "store/recorder.hpp"
#include "store/seal.hpp"
#include "store/summary.hpp"
#include "store/tests/test_util.hpp"
#include "store/writer.hpp"

namespace qx::store {
namespace {

using test::make_event;
using test::TempDir;

constexpr int64_t kDay = 1'710'028'800'000'000'000;  // 2024-03-10 00:00 UTC
constexpr int64_t kSec = 1'000'000'000;

core::Instrument session_instrument(uint16_t open, uint16_t close) {
  core::Instrument i = test::make_instrument();
  i.session.open = open;
  i.session.close = close;
  i.session.days = 0;
  return i;
}

// Runs the independent reader over a sealed day; returns its output, or "" on success.
std::string python_check(const Path& folder, uint16_t open, uint16_t close) {
  std::string script = std::string(QX_STORE_TESTS_DIR) + "/seal_check.py";
  std::string cmd = "/usr/bin/python3 " + script + " '" + folder.string() + "' " + std::to_string(open) + " " +
                    std::to_string(close) + " 2>&1";
  FILE* p = ::popen(cmd.c_str(), "r");
  if (p == nullptr) return "cannot start python";
  std::string out;
  char buf[512];
  while (size_t n = std::fread(buf, 1, sizeof buf, p)) out.append(buf, n);
  int rc = ::pclose(p);
  if (WIFEXITED(rc) && WEXITSTATUS(rc) == 0 && out.starts_with("OK")) return "";
  return out.empty() ? "python failed" : out;
}

// A day of mixed events with trades spread over the whole UTC day.
std::vector<core::MarketEvent> day_stream(uint64_t seed, int n, int64_t price_spread) {
  test::Rng r{seed};
  std::vector<core::MarketEvent> out;
  int64_t t = kDay;
  int64_t step = 86'400 * kSec / n;
  for (int i = 0; i < n; ++i) {
    t += int64_t(r.below(uint64_t(2 * step)));
    if (t >= kDay + 86'400 * kSec) t = kDay + 86'400 * kSec - 1;
    int64_t exch = r.below(8) == 0 ? 0 : t - int64_t(r.below(3 * kSec));
    uint64_t k = r.below(10);
    if (k < 6) {
      int64_t price = 50'000 + int64_t(r.below(uint64_t(price_spread)));
      uint8_t aggr = uint8_t(r.below(7) == 0 ? 0 : 1 + r.below(2));
      out.push_back(make_event(1, t, price, int64_t(1 + r.below(100)), uint64_t(i), aggr, 0, exch));
    } else if (k < 8) {
      out.push_back(make_event(2, t, 50'000, 5, 0, 0, 1, exch));
    } else if (k < 9) {
      out.push_back(make_event(4, t, 0, 0, r.below(2) ? UINT64_MAX : 0, 0, 0, exch));
    } else {
      out.push_back(make_event(10, t, 0, 0, r.below(2) ? 0 : 9, uint8_t(r.below(2)), int64_t(r.below(5))));
    }
  }
  return out;
}

TEST(SealSession, TimesNearTheEndsOfTheRangeAreOutOfSession) {
  // Every minute of every day is in session, so only the edge rule can say "out":
  // t < -(2^63 - edge) or t >= 2^63 - edge, edge being 32 days.
  const core::SessionSpec spec = session_instrument(0, 0).session;
  constexpr int64_t kEdge = 2'764'800'000'000'000;
  const struct {
    int64_t t;
    bool in;
  } cases[] = {
      {INT64_MIN, false},        {INT64_MIN + kEdge - 1, false}, {INT64_MIN + kEdge, true}, {kDay, true},
      {INT64_MAX - kEdge, true}, {INT64_MAX - kEdge + 1, false}, {INT64_MAX, false},
  };
  for (const auto& c : cases) EXPECT_EQ(seal_in_session(spec, c.t), c.in) << c.t;
}

struct SealFixture : ::testing::Test {
  TempDir tmp;
  Path folder = tmp.path / "binance" / "BTCUSDT" / "20240310";
  std::expected<SealStats, StoreError> record_and_seal(const core::Instrument& inst,
                                                       const std::vector<core::MarketEvent>& ev) {
    auto w = day_writer_create(folder, inst, BookMode::L2);
    EXPECT_TRUE(w);
    for (auto& e : ev) EXPECT_TRUE(day_writer_append(**w, e));
    return seal_day(std::move(*w));
  }
};

TEST_F(SealFixture, IndependentReaderAgreesNarrowAndWidePrices) {
  for (int64_t spread : {int64_t(300), int64_t(20'000'000)}) {
    std::filesystem::remove_all(folder);
    auto ev = day_stream(uint64_t(spread), 30'000, spread);
    auto st = record_and_seal(session_instrument(570, 960), ev);
    ASSERT_TRUE(st) << store_error_text(st.error());
    EXPECT_EQ(python_check(folder, 570, 960), "") << "spread " << spread;
    auto d = store_open_day(folder);
    ASSERT_TRUE(d);
    ASSERT_TRUE((*d)->sealed);
    auto bars = day_bars_1m(**d);
    ASSERT_TRUE(bars);
    EXPECT_EQ(bars->size(), st->minutes);
    // bytes_written = 11 headers + 5x8n + 3n + 24e + 48e + 64b + summary.json.
    uint64_t n = st->trades, e = st->prices, b = st->minutes;
    uint64_t summary = std::filesystem::file_size(folder / "summary.json");
    EXPECT_EQ(st->bytes_written, 11 * 64 + 40 * n + 3 * n + 72 * e + 64 * b + summary);
    auto sum = store_read_summary(**d);
    ASSERT_TRUE(sum);
    EXPECT_EQ(sum->trades, n);
    EXPECT_LT(sum->in_session_trades, n);
    EXPECT_GT(sum->in_session_trades, 0u);
  }
  // The checker is not blind: one changed byte of a px column is reported.
  auto qty = test::read_bytes(folder / "px.qty");
  qty[64 + 8 * 17] ^= 1;
  test::write_bytes(folder / "px.qty", qty);
  EXPECT_NE(python_check(folder, 570, 960), "");
}

TEST_F(SealFixture, DayWithoutTradesAndAllOutsideSession) {
  std::vector<core::MarketEvent> ev;
  for (int i = 0; i < 10; ++i) ev.push_back(make_event(2, kDay + i * kSec, 5, 1));
  auto st = record_and_seal(session_instrument(570, 960), ev);
  ASSERT_TRUE(st);
  EXPECT_EQ(st->prices, 0u);
  EXPECT_EQ(st->minutes, 0u);
  for (const char* f : {"px.dir", "px.time", "px.ts_exch", "px.ts_recv", "px.qty", "px.trade_id", "px.aggr", "px.venue",
                        "px.flags", "px.stats", "bars_1m.bin"})
    EXPECT_EQ(std::filesystem::file_size(folder / f), 64u) << f;
  EXPECT_EQ(python_check(folder, 570, 960), "");

  // Trades at 08:00 and at the 16:00 close: outside a 09:30-16:00 session.
  std::filesystem::remove_all(folder);
  std::vector<core::MarketEvent> out{make_event(1, kDay + 8 * 3600 * kSec, 7, 2, 1, 1),
                                     make_event(1, kDay + 16 * 3600 * kSec, 9, 3, 2, 2)};
  auto st2 = record_and_seal(session_instrument(570, 960), out);
  ASSERT_TRUE(st2);
  EXPECT_EQ(st2->prices, 2u);
  EXPECT_EQ(st2->minutes, 0u);
  auto d = store_open_day(folder);
  ASSERT_TRUE(d);
  for (auto& s : day_price_stats(**d)) EXPECT_EQ(s.trades, 0u);
  EXPECT_EQ(python_check(folder, 570, 960), "");
}

TEST_F(SealFixture, BarSecondsAndSameTimeTrades) {
  int64_t ten = kDay + 10 * 3600 * kSec;
  std::vector<core::MarketEvent> ev{
      make_event(1, ten + 200'000'000, 100, 5, 1, 1),
      make_event(1, ten + 900'000'000, 101, 3, 2, 2),
      make_event(1, ten + 1'100'000'000, 100, 2, 3, 0),
      make_event(1, ten + 1'100'000'000, 100, 4, 4, 2),
      make_event(1, ten - 1, 100, 1, 5, 1),  // older: gets the watermark as its time
  };
  auto st = record_and_seal(session_instrument(0, 0), ev);
  ASSERT_TRUE(st);
  auto d = store_open_day(folder);
  ASSERT_TRUE(d);
  auto bars = *day_bars_1m(**d);
  ASSERT_EQ(bars.size(), 1u);
  EXPECT_EQ(bars[0].trades, 5u);
  EXPECT_EQ(bars[0].seconds, 2u);
  EXPECT_EQ(bars[0].volume, 15);
  EXPECT_EQ(bars[0].delta, 5 - 3 - 2 - 4 + 1);
  auto stats = day_price_stats(**d);
  ASSERT_EQ(stats.size(), 2u);
  EXPECT_EQ(stats[0].last_qty, 1);  // the latest row at the same time wins
  EXPECT_EQ(stats[0].last_aggr, 1);
  EXPECT_EQ(stats[0].sell_volume, 6);
  EXPECT_EQ(python_check(folder, 0, 0), "");
}

TEST_F(SealFixture, SealingTwiceAndBadColumnLeavesHeaderUnsealed) {
  auto ev = day_stream(4, 5000, 50);
  auto w = day_writer_create(folder, test::make_instrument(), BookMode::L2);
  ASSERT_TRUE(w);
  for (auto& e : ev) ASSERT_TRUE(day_writer_append(**w, e));
  ASSERT_TRUE(day_writer_commit(**w));
  // Spoil tr.venue's id under the writer: the seal refuses the column.
  auto b = test::read_bytes(folder / "tr.venue");
  b[12] = 99;
  test::write_bytes(folder / "tr.venue", b);
  auto bad = seal_day(std::move(*w));
  ASSERT_FALSE(bad);
  EXPECT_EQ(store_error_text(bad.error()), "qx-store bad header: column id mismatch");
  auto text = test::read_bytes(folder / "header.json");
  EXPECT_NE(std::string(text.begin(), text.end()).find("\"sealed\":false"), std::string::npos);
  b[12] = 24;
  test::write_bytes(folder / "tr.venue", b);
  for (int round = 0; round < 2; ++round) {
    auto again = day_writer_create(folder, test::make_instrument(), BookMode::L2);
    ASSERT_TRUE(again) << store_error_text(again.error());
    ASSERT_TRUE(seal_day(std::move(*again)));
    EXPECT_EQ(python_check(folder, 0, 0), "") << round;
  }
}

TEST_F(SealFixture, FailedPxJobFailsTheSealAndKeepsHeaderUnsealed) {
  auto ev = day_stream(8, 2000, 40);
  auto w = day_writer_create(folder, test::make_instrument(), BookMode::L2);
  ASSERT_TRUE(w);
  for (auto& e : ev) ASSERT_TRUE(day_writer_append(**w, e));
  std::filesystem::create_directories(folder / "px.qty");  // job B cannot create its file
  auto r = seal_day(std::move(*w));
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error().kind, StoreErrorKind::Io);
  EXPECT_TRUE(std::filesystem::exists(folder / "px.time"));  // the other jobs' files stay
  auto d = store_open_day(folder);
  ASSERT_TRUE(d);
  EXPECT_FALSE((*d)->header.sealed);
  std::filesystem::remove(folder / "px.qty");
  auto again = day_writer_create(folder, test::make_instrument(), BookMode::L2);
  ASSERT_TRUE(again);
  ASSERT_TRUE(seal_day(std::move(*again)));
  EXPECT_EQ(python_check(folder, 0, 0), "");
}

// A seal that stopped after writing the index row of the day's last, incomplete trade
// block (its sync marked that row as on the disk): the reopening cuts the row, and no
// mark may keep vouching for it. The day is then appended past the next block, a power
// cut takes back the index row written since (the cut was never flushed either, so the
// seal's row comes back), and the day, reopened after the restart, must index its rows
// as they are.
uint64_t g_restarted_boot() {
  return 0x5EA1'B007;
}

TEST_F(SealFixture, IndexAgreesWithRowsAfterAFailedSealAndAPowerCut) {
  int64_t t = kDay;
  uint64_t id = 0;
  auto trades = [&](DayWriter& w, uint64_t n) {
    for (uint64_t i = 0; i < n; ++i, ++id) {
      t += kSec / 10;
      ASSERT_TRUE(day_writer_append(w, make_event(1, t, 50'000 + int64_t(id % 7), 1, id, 1)));
    }
  };
  auto w = day_writer_create(folder, test::make_instrument(), BookMode::L2);
  ASSERT_TRUE(w);
  trades(**w, 2 * kTradeBlockRows + 100);
  std::filesystem::create_directories(folder / "px.qty");  // the seal fails after its sync
  ASSERT_FALSE(seal_day(std::move(*w)));
  std::filesystem::remove(folder / "px.qty");
  const Path tidx = folder / "tr.tidx";
  ASSERT_EQ(std::filesystem::file_size(tidx), 64u + 3 * sizeof(TradeBlockEntry));
  const auto seal_flushed = test::read_bytes(tidx);
  {
    auto again = day_writer_create(folder, test::make_instrument(), BookMode::L2);
    ASSERT_TRUE(again) << store_error_text(again.error());
    trades(**again, kTradeBlockRows);  // block 2 completes and gets its own index row
    day_writer_close(std::move(*again));
  }
  auto written = test::read_bytes(tidx);
  ASSERT_EQ(written.size(), seal_flushed.size());
  ASSERT_NE(written, seal_flushed);
  test::write_bytes(tidx, seal_flushed);  // the power cut
  store_boot_identity_hook = g_restarted_boot;
  auto after = day_writer_create(folder, test::make_instrument(), BookMode::L2);
  store_boot_identity_hook = nullptr;
  ASSERT_TRUE(after) << store_error_text(after.error());
  day_writer_close(std::move(*after));

  auto d = store_open_day(folder);
  ASSERT_TRUE(d);
  DayReader& day = **d;
  ASSERT_EQ(day.trade_rows, id);
  ASSERT_EQ(day.tidx_blocks, 3u);
  auto tc = day_trade_columns(day);
  auto index = day.tr_tidx.view<TradeBlockEntry>(day.tidx_blocks);
  for (uint64_t k = 0; k < index.size(); ++k) {
    const uint64_t lo = k * kTradeBlockRows, hi = lo + kTradeBlockRows - 1;
    // Times rise with the rows: a block's smallest and largest are its first and last.
    EXPECT_EQ(index[k].time_min, tc.time[lo]) << "block " << k;
    EXPECT_EQ(index[k].time_max, tc.time[hi]) << "block " << k;
    EXPECT_EQ(index[k].recv_min, tc.ts_recv[lo]) << "block " << k;
    EXPECT_EQ(index[k].recv_max, tc.ts_recv[hi]) << "block " << k;
  }
}

TEST(StoreSummary, ParseCases) {
  auto s = store_parse_summary(R"({"events":-3,"open":-7,"trades":12.0,"close":12.5})");
  ASSERT_TRUE(s);
  DaySummary want;
  want.open = -7;
  want.trades = 12;
  EXPECT_EQ(*s, want);
  auto arr = store_parse_summary("[1]");
  ASSERT_FALSE(arr);
  EXPECT_EQ(store_error_text(arr.error()), "qx-store corrupt recording: summary.json is not an object");
  auto junk = store_parse_summary("{}x");
  ASSERT_FALSE(junk);
  EXPECT_EQ(store_error_text(junk.error()), "qx-store corrupt recording: summary.json is not JSON");
  DaySummary full;
  int64_t* f = reinterpret_cast<int64_t*>(&full);
  for (int i = 0; i < 20; ++i) f[i] = i * 1000 + 1;
  full.price_lo = -5;
  auto back = store_parse_summary(summary_json_text(full));
  ASSERT_TRUE(back);
  EXPECT_EQ(*back, full);
}

TEST_F(SealFixture, SummaryOfUnsealedDayIsNotSealed) {
  auto w = day_writer_create(folder, test::make_instrument(), BookMode::L2);
  ASSERT_TRUE(w);
  day_writer_close(std::move(*w));
  test::write_bytes(folder / "summary.json", {'{', '}'});
  auto d = store_open_day(folder);
  ASSERT_TRUE(d);
  auto s = store_read_summary(**d);
  ASSERT_FALSE(s);
  EXPECT_EQ(store_error_text(s.error()), "qx-store: the day is not sealed");
}

// The seal worker's scan seals unsealed past days and skips the rest.
TEST(StoreSealWorker, ScanPastDays) {
  TempDir tmp;
  core::Instrument inst = test::make_instrument();
  auto make_day = [&](uint32_t day_number, bool seal) {
    auto [ok, days] = day_number_to_days(day_number);
    Path f = store_day_folder(tmp.path, 22, "BTCUSDT", day_number);
    auto w = day_writer_create(f, inst, BookMode::L2);
    ASSERT_TRUE(w);
    ASSERT_TRUE(day_writer_append(**w, make_event(1, days * kNsPerDay + kSec, 5, 1, 1, 1)));
    if (seal)
      ASSERT_TRUE(seal_day(std::move(*w)));
    else
      day_writer_close(std::move(*w));
  };
  make_day(20240301, false);
  make_day(20240302, false);
  make_day(20240303, true);
  make_day(20240304, false);
  make_day(20240305, false);  // the seal_before day: never sealed by a scan
  std::filesystem::create_directories(store_instrument_folder(tmp.path, 22, "BTCUSDT") / "20240230");
  Path broken = store_day_folder(tmp.path, 22, "BTCUSDT", 20240220);
  std::filesystem::create_directories(broken);
  test::write_bytes(broken / "header.json", {'x'});

  auto [req_tx, req_rx] = detail::make_channel<SealRequest>();
  auto [rep_tx, rep_rx] = detail::make_channel<SealReply>();
  std::thread worker(seal_worker_run, std::move(req_rx), std::move(rep_tx));
  SealRequest req = SealScanPastDays{tmp.path, inst, day_number_to_days(20240305).second, BookMode::L2};
  ASSERT_TRUE(req_tx.send(req));
  SealRequest empty = SealScanPastDays{tmp.path, test::make_instrument(1, 22, "ETHUSDT"), 0, BookMode::L2};
  ASSERT_TRUE(req_tx.send(empty));
  req_tx.release();
  std::vector<std::string> replies;
  while (auto r = rep_rx.recv()) {
    if (std::holds_alternative<SealSealed>(*r)) replies.push_back("sealed");
    if (auto* f = std::get_if<SealFailed>(&*r)) replies.push_back(store_error_text(f->error));
    if (std::holds_alternative<SealDone>(*r)) replies.push_back("done");
  }
  worker.join();
  EXPECT_EQ(replies, (std::vector<std::string>{"qx-store bad header: header.json is not JSON", "sealed", "sealed",
                                               "sealed", "done", "done"}));
  auto last = store_open_day(store_day_folder(tmp.path, 22, "BTCUSDT", 20240305));
  ASSERT_TRUE(last);
  EXPECT_FALSE((*last)->header.sealed);
}

// Replies of the seal worker to the given requests, as texts, after it has ended.
std::vector<std::string> worker_replies(std::vector<SealRequest> requests) {
  auto [req_tx, req_rx] = detail::make_channel<SealRequest>();
  auto [rep_tx, rep_rx] = detail::make_channel<SealReply>();
  std::thread worker(seal_worker_run, std::move(req_rx), std::move(rep_tx));
  for (auto& r : requests) EXPECT_TRUE(req_tx.send(r));
  req_tx.release();
  std::vector<std::string> out;
  while (auto r = rep_rx.recv()) {
    if (auto* s = std::get_if<SealSealed>(&*r)) out.push_back("sealed " + std::to_string(s->stats.trades));
    if (auto* f = std::get_if<SealFailed>(&*r)) out.push_back(store_error_text(f->error));
    if (std::holds_alternative<SealDone>(*r)) out.push_back("done");
  }
  worker.join();
  return out;
}

void throw_on_sync(int) {
  throw std::runtime_error("disk driver fault");
}

// A panic anywhere inside a seal is one failed day, and the worker goes on.
TEST(StoreSealWorker, APanickingSealIsAFailedDayAndTheWorkerGoesOn) {
  TempDir tmp;
  core::Instrument inst = test::make_instrument();
  auto open_day = [&](uint32_t day_number, int trades) {
    auto w = day_writer_create(store_day_folder(tmp.path, 22, "BTCUSDT", day_number), inst, BookMode::L2);
    EXPECT_TRUE(w);
    const int64_t start = day_number_to_days(day_number).second * kNsPerDay;
    for (int i = 0; i < trades; ++i)
      EXPECT_TRUE(day_writer_append(**w, make_event(1, start + (i + 1) * kSec, 5 + i, 1, uint64_t(i), 1)));
    return std::move(*w);
  };
  std::vector<SealRequest> first;
  first.push_back(SealWriter{open_day(20240301, 3)});
  day_writer_synced_hook = throw_on_sync;
  auto panicked = worker_replies(std::move(first));
  day_writer_synced_hook = nullptr;
  EXPECT_EQ(panicked, (std::vector<std::string>{"qx-store corrupt recording: seal panicked", "done"}));
  auto day = store_open_day(store_day_folder(tmp.path, 22, "BTCUSDT", 20240301));
  ASSERT_TRUE(day);
  EXPECT_FALSE((*day)->header.sealed);

  // The day left unsealed is sealed by the next scan (before the day still being written);
  // a writer sent after it is sealed too.
  std::vector<SealRequest> next;
  next.push_back(SealScanPastDays{tmp.path, inst, day_number_to_days(20240302).second, BookMode::L2});
  next.push_back(SealWriter{open_day(20240302, 2)});
  EXPECT_EQ(worker_replies(std::move(next)), (std::vector<std::string>{"sealed 3", "done", "sealed 2", "done"}));
}

// A past day whose reopening throws while it is repaired is one failed day as well: the
// worker answers and goes on instead of taking the program down, and a later scan seals the
// repaired day with its trade.
TEST(StoreSealWorker, AReopenThatThrowsIsAFailedDayAndTheWorkerGoesOn) {
  TempDir tmp;
  core::Instrument inst = test::make_instrument();
  const uint32_t day_number = 20240301;
  const Path folder = store_day_folder(tmp.path, 22, "BTCUSDT", day_number);
  {
    auto w = day_writer_create(folder, inst, BookMode::L2);
    ASSERT_TRUE(w);
    const int64_t t = day_number_to_days(day_number).second * kNsPerDay + kSec;
    ASSERT_TRUE(day_writer_append(**w, make_event(1, t, 5, 1, 1, 1)));
    day_writer_close(std::move(*w));
  }
  // Without day.check the reopening repairs the day and flushes it before any seal starts.
  std::filesystem::remove(folder / "day.check");
  const int64_t before = day_number_to_days(20240310).second;
  std::vector<SealRequest> first;
  first.push_back(SealScanPastDays{tmp.path, inst, before, BookMode::L2});
  day_writer_synced_hook = throw_on_sync;
  auto failed = worker_replies(std::move(first));
  day_writer_synced_hook = nullptr;
  EXPECT_EQ(failed, (std::vector<std::string>{"qx-store corrupt recording: seal panicked", "done"}));
  // The throw came from the reopening: it stopped before the repaired day was marked, so
  // day.check is not in place yet and the next reopening repairs the day again.
  EXPECT_FALSE(std::filesystem::exists(folder / "day.check"));
  std::vector<SealRequest> again;
  again.push_back(SealScanPastDays{tmp.path, inst, before, BookMode::L2});
  // The recorded trade is still there and sealed.
  EXPECT_EQ(worker_replies(std::move(again)), (std::vector<std::string>{"sealed 1", "done"}));
  auto day = store_open_day(folder);
  ASSERT_TRUE(day);
  EXPECT_TRUE((*day)->header.sealed);
}

// A scan seals only the days recorded under the request's own venue code and symbol.
TEST(StoreSealWorker, AScanSkipsDaysOfAnotherVenueOrSymbol) {
  TempDir tmp;
  core::Instrument inst = test::make_instrument();
  struct Case {
    uint32_t day;
    core::Instrument recorded;
  } cases[] = {
      {20240301, test::make_instrument(7, 23, "BTCUSDT")},   // another venue code
      {20240302, test::make_instrument(7, 22, "BTCUSDX")},   // same length, other bytes
      {20240303, test::make_instrument(7, 22, "BTCUSDTX")},  // a longer symbol
      {20240304, test::make_instrument(7, 22, "BTCUSD")},    // a shorter symbol
      {20240305, inst},
  };
  for (auto& c : cases) {
    auto w = day_writer_create(store_day_folder(tmp.path, 22, "BTCUSDT", c.day), c.recorded, BookMode::L2);
    ASSERT_TRUE(w);
    const int64_t t = day_number_to_days(c.day).second * kNsPerDay + kSec;
    ASSERT_TRUE(day_writer_append(**w, make_event(1, t, 5, 1, 1, 1)));
    day_writer_close(std::move(*w));
  }
  std::vector<SealRequest> scan;
  scan.push_back(SealScanPastDays{tmp.path, inst, day_number_to_days(20240310).second, BookMode::L2});
  EXPECT_EQ(worker_replies(std::move(scan)), (std::vector<std::string>{"sealed 1", "done"}));
  for (auto& c : cases) {
    auto day = store_open_day(store_day_folder(tmp.path, 22, "BTCUSDT", c.day));
    ASSERT_TRUE(day);
    EXPECT_EQ((*day)->header.sealed, c.day == 20240305) << c.day;
  }
}

}  // namespace
}  // namespace qx::store
