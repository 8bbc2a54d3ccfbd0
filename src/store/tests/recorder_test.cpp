// Recorder: routing by the UTC day of the receive time, day changes and sealing,
// counters, error texts, and a full disk that recovers.
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/resource.h>

#include <atomic>
#include <cctype>
#include <chrono>
#include <cstdio>
#include <map>
#include <thread>

#include "store/reader.hpp"
#include "store/recorder.hpp"
#include "store/tests/test_util.hpp"
#include "store/trade_reads.hpp"

namespace qx::store {
namespace {

using test::make_event;
using test::TempDir;

constexpr int64_t kD = 1'710'028'800'000'000'000;  // 2024-03-10 00:00 UTC
constexpr int64_t kSec = 1'000'000'000;

struct Rig {
  TempDir tmp;
  spsc::SpscProducer<core::MarketEvent> tx;
  RecorderHandle rec;
  int64_t now = kD + kNsPerDay + 3600 * kSec;  // "today" at shutdown: 2024-03-11

  explicit Rig(std::vector<RecordedInstrument> instruments, uint32_t flush_ms = 200, uint64_t keep_trades = 0) {
    auto [p, c] = spsc::channel<core::MarketEvent>(1 << 16);
    tx = std::move(p);
    RecorderSetup s;
    s.root = tmp.path;
    s.instruments = std::move(instruments);
    s.flush_interval_ms = flush_ms;
    s.rings.push_back(std::move(c));
    s.wake = spsc::WakeSignal::create();
    s.now_ns = [this] { return now; };
    s.keep_trades = keep_trades;
    auto h = recorder_start(std::move(s));
    EXPECT_TRUE(h);
    rec = std::move(*h);
  }
  void push(const std::vector<core::MarketEvent>& ev) {
    size_t done = 0;
    while (done < ev.size()) {
      done += tx.push_slice(std::span(ev).subspan(done));
      tx.publish();
      rec.status_ptr();  // keep the handle alive
      std::this_thread::yield();
    }
  }
  // Waits (with a generous deadline) until the published counters satisfy pred.
  template <class Pred>
  bool wait_for(Pred pred) {
    auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(60);
    while (std::chrono::steady_clock::now() < deadline) {
      if (pred(recorder_read_stats(rec.status()))) return true;
      std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    return false;
  }
  Path day(uint32_t n) { return store_day_folder(tmp.path, 22, "BTCUSDT", n); }
};

std::vector<core::MarketEvent> read_all(const Path& folder) {
  std::vector<core::MarketEvent> out;
  auto d = store_open_day(folder);
  EXPECT_TRUE(d) << folder << (d ? "" : store_error_text(d.error()));
  if (!d) return out;
  auto c = day_read_event_range(**d, 0, UINT64_MAX);
  while (auto e = c->next()) out.push_back(*e);
  return out;
}

TEST(StoreRecorder, RoutesByReceiveDayAndSealsFinishedDays) {
  Rig rig({{test::make_instrument(7), BookMode::L2}, {test::make_instrument(9, 22, "ETHUSDT"), BookMode::None}});
  std::vector<core::MarketEvent> ev;
  // Before midnight (the last one 1 ns before), one whose exchange time is yesterday
  // but received today, exactly midnight, and an older event after the day change.
  ev.push_back(make_event(2, kD + 10 * kSec, 5, 1));
  ev.push_back(make_event(1, kD + 20 * kSec, 5, 1, 1, 1));
  ev.push_back(make_event(10, kD + 21 * kSec, 0, 0, 0, 0, 7));  // drop marker for 7 events
  ev.push_back(make_event(1, kD + kNsPerDay - 1, 6, 2, 2, 2));
  ev.push_back(make_event(1, kD + kNsPerDay, 7, 3, 3, 1, 0, kD + kNsPerDay - 5 * kSec));
  ev.push_back(make_event(2, kD + kNsPerDay + 1, 7, 3));
  ev.push_back(make_event(2, kD + 30 * kSec, 8, 1));  // yesterday's receive time: goes into the open day
  ev.push_back(make_event(2, kD + 40 * kSec, 8, 1, 0, 0, 0, 0, 12345));  // unknown slot
  ev.push_back(make_event(1, kD + 50 * kSec, 9, 4, 4, 1, 0, 0, 9));      // the second instrument
  rig.push(ev);
  ASSERT_TRUE(rig.wait_for([](const RecorderStats& s) { return s.events_written == 8 && s.days_sealed == 1; }));
  RecorderStats st = recorder_stop(rig.rec);
  EXPECT_EQ(st.events_written, 8u);
  EXPECT_EQ(st.trades_written, 4u);
  EXPECT_EQ(st.unknown_slot_events, 1u);
  EXPECT_EQ(st.drop_markers, 1u);
  EXPECT_EQ(st.upstream_dropped_events, 7u);
  EXPECT_EQ(st.days_opened, 3u);
  // Day 10 of BTCUSDT sealed on the day change; ETHUSDT's day 10 is over at shutdown.
  EXPECT_EQ(st.days_sealed, 2u);
  EXPECT_EQ(st.days_synced, 1u);
  EXPECT_EQ(st.seals_in_flight, 0u);
  EXPECT_EQ(st.errors, 0u) << recorder_last_error(rig.rec.status()).value_or("");
  EXPECT_EQ(recorder_read_stats(rig.rec.status()), st);

  auto d10 = read_all(rig.day(20240310));
  ASSERT_EQ(d10.size(), 4u);
  EXPECT_TRUE(test::same_event(d10[3], ev[3]));
  auto d11 = read_all(rig.day(20240311));
  ASSERT_EQ(d11.size(), 3u);
  EXPECT_TRUE(test::same_event(d11[0], ev[4]));
  EXPECT_TRUE(test::same_event(d11[2], ev[6]));
  auto h10 = store_open_day(rig.day(20240310));
  auto h11 = store_open_day(rig.day(20240311));
  ASSERT_TRUE(h10 && h11);
  EXPECT_TRUE((*h10)->header.sealed);
  EXPECT_FALSE((*h11)->header.sealed);  // today: synced, left unsealed
  // The new day's watermark starts from the previous day's.
  EXPECT_GE(day_trade_columns(**h11).time[0], kD + kNsPerDay - 1);
  auto eth = store_open_day(store_day_folder(rig.tmp.path, 22, "ETHUSDT", 20240310));
  ASSERT_TRUE(eth);
  EXPECT_TRUE((*eth)->header.sealed);
}

// A scratch recording keeps only about its newest trades on the disk and never seals a
// day: not on the day change, not at shutdown, not by the scan of earlier days.
TEST(StoreRecorder, AScratchRecordingKeepsItsNewestTradesAndSealsNothing) {
  constexpr uint64_t kTrades = 200'000, kKeep = 50'000;
  Rig rig({{test::make_instrument(7), BookMode::L2}}, 200, kKeep);
  std::vector<core::MarketEvent> ev;
  for (uint64_t i = 0; i < kTrades; ++i)
    ev.push_back(make_event(1, kD + int64_t(i) * 1'000'000, 100 + int64_t(i % 9), 1, i + 1, 1 + i % 2));
  rig.push(ev);
  uint64_t flushes = 0;
  ASSERT_TRUE(rig.wait_for([&](const RecorderStats& s) { return (flushes = s.flushes), s.events_written == kTrades; }));
  // Two flushes after the last trade: the one that commits it has let the oldest rows go.
  ASSERT_TRUE(rig.wait_for([&](const RecorderStats& s) { return s.flushes >= flushes + 2; }));
  rig.push({make_event(1, kD + kNsPerDay + kSec, 100, 1, kTrades + 1, 1)});  // the next day
  ASSERT_TRUE(rig.wait_for([&](const RecorderStats& s) { return s.events_written == kTrades + 1; }));
  RecorderStats st = recorder_stop(rig.rec);
  EXPECT_EQ(st.errors, 0u) << recorder_last_error(rig.rec.status()).value_or("");
  EXPECT_EQ(st.days_sealed, 0u);
  auto files = DayTradeFiles::open(rig.day(20240310));
  ASSERT_TRUE(files.has_value());
  EXPECT_EQ(files->rows(), kTrades);
  const uint64_t held = files->first_held();
  EXPECT_GT(held, 0u);
  EXPECT_LE(held, kTrades - kKeep);
  std::vector<TradeRow> rows;
  ASSERT_TRUE(files->read(held, kTrades - held, rows));
  for (uint64_t k = 0; k < rows.size(); k += 1'009) EXPECT_EQ(rows[k].trade_id, held + k + 1);
  for (uint32_t day : {20240310u, 20240311u}) {
    auto h = store_open_day(rig.day(day));
    ASSERT_TRUE(h.has_value());
    EXPECT_FALSE((*h)->header.sealed) << day;
  }
}

// At the stop, today's day of a real recording is flushed to the disk file by file and
// marked; a scratch recording's is only written (nobody reads it before the next start
// empties it). Either way every event is in the day's files.
std::atomic<int> g_synced_files{0};
void count_synced(int) {
  g_synced_files.fetch_add(1);
}

TEST(StoreRecorder, AtTheStopOnlyARealRecordingIsFlushedToTheDisk) {
  struct Case {
    uint64_t keep_trades;
    bool flushed;
  };
  for (const Case c : {Case{0, true}, Case{50'000, false}}) {
    SCOPED_TRACE(c.keep_trades);
    Rig rig({{test::make_instrument(7), BookMode::L2}}, 200, c.keep_trades);
    std::vector<core::MarketEvent> ev;
    for (uint64_t i = 0; i < 100; ++i)
      ev.push_back(make_event(1, kD + kNsPerDay + int64_t(i) * kSec, 100 + int64_t(i % 7), 1, i + 1, 1 + i % 2));
    rig.push(ev);
    ASSERT_TRUE(rig.wait_for([](const RecorderStats& s) { return s.events_written == 100; }));
    g_synced_files = 0;
    day_writer_synced_hook = count_synced;
    const RecorderStats st = recorder_stop(rig.rec);
    day_writer_synced_hook = nullptr;
    EXPECT_EQ(st.errors, 0u) << recorder_last_error(rig.rec.status()).value_or("");
    EXPECT_EQ(st.days_synced, c.flushed ? 1u : 0u);
    if (c.flushed)
      EXPECT_GT(g_synced_files.load(), 0);
    else
      EXPECT_EQ(g_synced_files.load(), 0);
    const std::vector<core::MarketEvent> back = read_all(rig.day(20240311));
    ASSERT_EQ(back.size(), ev.size());
    for (size_t i = 0; i < back.size(); ++i) EXPECT_EQ(back[i].ts_recv, ev[i].ts_recv) << i;
  }
}

TEST(StoreRecorder, RefusedDayDropsEventsAndKeepsLastError) {
  Rig rig({{test::make_instrument(7), BookMode::L2}});
  // Today's folder already holds another recording of the symbol (other tick size).
  {
    auto w = day_writer_create(rig.day(20240310), test::make_instrument(7, 22, "BTCUSDT", 5), BookMode::L2);
    ASSERT_TRUE(w);
  }
  rig.push({make_event(2, kD + kSec, 1, 1), make_event(2, kD + 2 * kSec, 1, 1)});
  ASSERT_TRUE(rig.wait_for([](const RecorderStats& s) { return s.errors >= 1 && s.dropped_events >= 2; }));
  EXPECT_EQ(recorder_last_error(rig.rec.status()),
            "open day: qx-store bad header: instrument differs from the recorded day (venue, symbol or scales)");
  // Within the next second every event is dropped and counted without a new request.
  rig.push({make_event(2, kD + 3 * kSec, 1, 1)});
  ASSERT_TRUE(rig.wait_for([](const RecorderStats& s) { return s.dropped_events >= 3; }));
  RecorderStats st = recorder_stop(rig.rec);
  EXPECT_EQ(st.errors, 1u);
  EXPECT_EQ(st.events_written, 0u);
}

// Days left unsealed by an earlier run are sealed by the scan: when the instrument's
// first day of this run opens, or at shutdown for an instrument that got no event.
TEST(StoreRecorder, EarlierRunsUnsealedDaysAreSealedByTheScan) {
  Rig rig({{test::make_instrument(7), BookMode::L2}, {test::make_instrument(9, 22, "ETHUSDT"), BookMode::L2}});
  for (auto [sym, id] : {std::pair{"BTCUSDT", 7u}, std::pair{"ETHUSDT", 9u}}) {
    auto w = day_writer_create(store_day_folder(rig.tmp.path, 22, sym, 20240301), test::make_instrument(id, 22, sym),
                               BookMode::L2);
    ASSERT_TRUE(w);
    ASSERT_TRUE(day_writer_append(**w, make_event(1, kD - 9 * kNsPerDay, 5, 1, 1, 1, 0, 0, id)));
  }
  rig.push({make_event(2, kD + kSec, 1, 1)});
  ASSERT_TRUE(rig.wait_for([](const RecorderStats& s) { return s.days_sealed == 1 && s.events_written == 1; }));
  RecorderStats st = recorder_stop(rig.rec);
  EXPECT_EQ(st.days_sealed, 3u);  // BTCUSDT's old day, today's-run day 10, ETHUSDT's old day
  for (const char* sym : {"BTCUSDT", "ETHUSDT"}) {
    auto d = store_open_day(store_day_folder(rig.tmp.path, 22, sym, 20240301));
    ASSERT_TRUE(d);
    EXPECT_TRUE((*d)->header.sealed) << sym;
  }
}

TEST(StoreRecorder, StopOnALaterDaySealsEveryOpenDay) {
  Rig rig({{test::make_instrument(7), BookMode::L2}}, 0);
  rig.now = kD + 5 * kNsPerDay;
  rig.push({make_event(1, kD + kSec, 1, 1, 1, 1), make_event(1, kD + 2 * kSec, 2, 1, 2, 2)});
  ASSERT_TRUE(rig.wait_for([](const RecorderStats& s) { return s.events_written == 2 && s.flushes > 2; }));
  RecorderStats st = recorder_stop(rig.rec);
  EXPECT_EQ(st.days_sealed, 1u);
  EXPECT_EQ(st.days_synced, 0u);
  auto d = store_open_day(rig.day(20240310));
  ASSERT_TRUE(d);
  EXPECT_TRUE((*d)->header.sealed);
  EXPECT_EQ((*d)->trade_rows, 2u);
}

// A full disk (a file-size limit here): the failure is counted and shown, no partial
// row reaches a file, and recording resumes once there is room again.
// Two instruments of one venue and symbol would write one day; with a root of its own
// each records a day that holds only its own events, and an instrument without one
// records below the recorder's root.
TEST(StoreRecorder, AnInstrumentsOwnRootKeepsItsDaysApart) {
  TempDir own;
  Rig rig({{test::make_instrument(7), BookMode::None, {}},
           {test::make_instrument(8), BookMode::None, own.path / "a"},
           {test::make_instrument(9), BookMode::None, own.path / "b"}});
  std::vector<core::MarketEvent> ev;
  for (uint32_t slot : {7u, 8u, 9u, 8u, 9u, 9u})
    ev.push_back(make_event(1, kD + 10 * kSec + slot, 5, 1, slot, 1, 0, 0, slot));
  rig.push(ev);
  ASSERT_TRUE(rig.wait_for([](const RecorderStats& s) { return s.events_written == 6; }));
  const RecorderStats st = recorder_stop(rig.rec);
  EXPECT_EQ(st.errors, 0u) << recorder_last_error(rig.rec.status()).value_or("");
  EXPECT_EQ(st.days_opened, 3u);
  const uint32_t day = 20240310;  // kD
  const std::pair<Path, uint32_t> places[] = {{store_day_folder(rig.tmp.path, 22, "BTCUSDT", day), 1},
                                              {store_day_folder(own.path / "a", 22, "BTCUSDT", day), 2},
                                              {store_day_folder(own.path / "b", 22, "BTCUSDT", day), 3}};
  uint32_t slot = 7;
  for (const auto& [folder, count] : places) {
    const std::vector<core::MarketEvent> got = read_all(folder);
    EXPECT_EQ(got.size(), count) << folder;
    for (const auto& e : got) EXPECT_EQ(e.slot(), slot) << folder;
    auto d = store_open_day(folder);
    ASSERT_TRUE(d) << folder;
    EXPECT_EQ((*d)->header.instrument.id, slot);
    ++slot;
  }
}

TEST(StoreRecorder, FullDiskIsReportedAndRecordingResumes) {
  ::signal(SIGXFSZ, SIG_IGN);
  Rig rig({{test::make_instrument(7), BookMode::L2}}, 1);
  std::vector<core::MarketEvent> first, second;
  for (int i = 0; i < 1000; ++i) first.push_back(make_event(i % 3 ? 2 : 1, kD + i * 1000, i, 1, uint64_t(i), 1));
  rig.push(first);
  ASSERT_TRUE(rig.wait_for([](const RecorderStats& s) { return s.events_written == 1000 && s.flushes > 1; }));
  // Room for 3000 more event rows per column file, then the disk is "full".
  rlimit old{};
  ::getrlimit(RLIMIT_FSIZE, &old);
  rlimit lim = old;
  lim.rlim_cur = 64 + 4000 * 8 + 3;  // the limit falls inside a row
  ASSERT_EQ(::setrlimit(RLIMIT_FSIZE, &lim), 0);
  for (int i = 1000; i < 30'000; ++i) second.push_back(make_event(i % 3 ? 2 : 1, kD + i * 1000, i, 1, uint64_t(i), 1));
  rig.push(second);
  ASSERT_TRUE(rig.wait_for([](const RecorderStats& s) { return s.errors >= 1 && s.dropped_events > 0; }));
  std::string err = recorder_last_error(rig.rec.status()).value_or("");
  EXPECT_TRUE(err.starts_with("flush: qx-store I/O error: ") || err.starts_with("append: qx-store I/O error: ")) << err;
  ASSERT_EQ(::setrlimit(RLIMIT_FSIZE, &old), 0);
  std::vector<core::MarketEvent> third;
  for (int i = 30'000; i < 31'000; ++i) third.push_back(make_event(2, kD + i * 1000, i, 1));
  rig.push(third);
  RecorderStats before = recorder_read_stats(rig.rec.status());
  ASSERT_TRUE(rig.wait_for([&](const RecorderStats& s) {
    return s.events_written + s.dropped_events == 31'000 && s.flushes > before.flushes + 2;
  }));
  RecorderStats st = recorder_stop(rig.rec);
  // No partial row was left behind by the failed writes.
  for (auto& c : kEventColumns) EXPECT_EQ((std::filesystem::file_size(rig.day(20240310) / c.name) - 64) % 8, 0u);
  auto all = read_all(rig.day(20240310));
  EXPECT_EQ(all.size(), st.events_written);
  // What was kept is the pushed stream minus the refused events, in order.
  std::vector<core::MarketEvent> pushed = first;
  pushed.insert(pushed.end(), second.begin(), second.end());
  pushed.insert(pushed.end(), third.begin(), third.end());
  size_t j = 0;
  for (auto& e : all) {
    while (j < pushed.size() && !test::same_event(pushed[j], e)) ++j;
    ASSERT_LT(j, pushed.size()) << "recorded event not in the pushed stream";
    ++j;
  }
  EXPECT_TRUE(test::same_event(all.back(), third.back()));
}

// FNV-1a over a file's bytes, with the one part that changes from run to run (the
// creation time: the columns' stamp field and header.json's "created_ns") set to zero.
uint64_t stable_digest(const Path& file) {
  std::vector<uint8_t> b = test::read_bytes(file);
  if (file.filename() == "header.json") {
    std::string text(b.begin(), b.end());
    const std::string key = "\"created_ns\":";
    size_t at = text.find(key);
    if (at != std::string::npos) {
      size_t end = at + key.size();
      while (end < text.size() && (std::isdigit(static_cast<unsigned char>(text[end])) || text[end] == '-')) ++end;
      text.replace(at + key.size(), end - at - key.size(), "0");
    }
    b.assign(text.begin(), text.end());
  } else if (b.size() >= 24) {
    std::fill(b.begin() + 16, b.begin() + 24, uint8_t{0});
  }
  uint64_t h = 0xcbf29ce484222325ull;
  for (uint8_t c : b) h = (h ^ c) * 0x100000001b3ull;
  return h;
}

uint64_t fixed_boot() {
  return 0x5eed'b007'0000'0001ull;
}

// A fixed stream recorded into a day that stays open (synced at the stop) gives the
// same files, byte for byte, as the recorder has always written: batches cut only by
// their size, every column, the snapshot and trade-block indexes and day.check.
TEST(StoreRecorder, FixedStreamGivesTheSameFileBytes) {
  struct Golden {
    const char* name;
    uint64_t size;
    uint64_t digest;
  };
  const Golden golden[] = {
      {"day.check", 512, 0x277803d57ca8bbcdull},      {"ev.aux", 320064, 0x2e23045dc022e589ull},
      {"ev.id", 320064, 0x0fd5b15ef180b49eull},       {"ev.meta", 320064, 0x592638b09e4dd7f6ull},
      {"ev.price", 320064, 0x6417e1f621dc514bull},    {"ev.qty", 320064, 0xf52c62ea2bf39e5full},
      {"ev.seq", 320064, 0x8f0203e02c071cc6ull},      {"ev.snap", 13240, 0x66e2931ab457cbfcull},
      {"ev.ts_exch", 320064, 0x9a60ed48f6447fdcull},  {"ev.ts_recv", 320064, 0xdaa8d89d5b91441aull},
      {"header.json", 342, 0x28509fad3920cec1ull},    {"tr.aggr", 18064, 0x80ea5469ea5085dbull},
      {"tr.ev_row", 144064, 0x0068d4d88fa1baf2ull},   {"tr.flags", 18064, 0x78cc7ddb178b1615ull},
      {"tr.price", 144064, 0x333b30ab19ca6a7eull},    {"tr.qty", 144064, 0x72ac04cb2ea5f110ull},
      {"tr.tidx", 192, 0xc3bef9f4f2cf32c8ull},        {"tr.time", 144064, 0x449734f23b11650aull},
      {"tr.trade_id", 144064, 0x75ed6a2a1ca840a2ull}, {"tr.ts_exch", 144064, 0xd942852673bb8cf1ull},
      {"tr.ts_recv", 144064, 0xef802d6f8b4345b2ull},  {"tr.venue", 18064, 0x32813d1b04b1fce4ull},
  };
  store_boot_identity_hook = fixed_boot;
  std::map<std::string, std::pair<uint64_t, uint64_t>> got;
  {
    Rig rig({{test::make_instrument(7), BookMode::L2}}, /*flush_ms=*/3'600'000);
    rig.now = kD + 23 * 3600 * kSec;  // the recorded day is today: synced, not sealed
    const auto ev = test::make_stream(50, 40'000, kD);
    rig.push(ev);
    ASSERT_TRUE(rig.wait_for([&](const RecorderStats& s) { return s.events_written == ev.size(); }));
    const RecorderStats st = recorder_stop(rig.rec);
    EXPECT_EQ(st.errors, 0u);
    EXPECT_EQ(st.days_synced, 1u);
    for (const auto& f : std::filesystem::directory_iterator(rig.day(20240310)))
      got[f.path().filename().string()] = {std::filesystem::file_size(f.path()), stable_digest(f.path())};
  }
  store_boot_identity_hook = nullptr;
  std::string table;
  for (const auto& [name, v] : got) {
    char line[160];
    std::snprintf(line, sizeof line, "      {\"%s\", %llu, 0x%016llxull},\n", name.c_str(),
                  static_cast<unsigned long long>(v.first), static_cast<unsigned long long>(v.second));
    table += line;
  }
  ASSERT_EQ(got.size(), std::size(golden)) << table;
  for (const Golden& g : golden) {
    auto it = got.find(g.name);
    ASSERT_NE(it, got.end()) << g.name << "\n" << table;
    EXPECT_EQ(it->second.first, g.size) << g.name;
    EXPECT_EQ(it->second.second, g.digest) << g.name << "\n" << table;
  }
}

TEST(StoreDayOpenWorker, ServesRequestsInOrderAndStopsWhenTheRecorderIsGone) {
  TempDir tmp;
  Path good = store_day_folder(tmp.path, 22, "BTCUSDT", 20240310);
  Path other = store_day_folder(tmp.path, 22, "BTCUSDT", 20240309);
  {
    auto w = day_writer_create(other, test::make_instrument(7, 22, "BTCUSDT", 5), BookMode::L2);
    ASSERT_TRUE(w);
  }
  auto wake = spsc::WakeSignal::create();
  auto [req_tx, req_rx] = detail::make_channel<DayOpenRequest>();
  auto [rep_tx, rep_rx] = detail::make_channel<DayOpenReply>();
  std::thread worker(day_open_worker_run, std::move(req_rx), std::move(rep_tx), wake);
  DayOpenRequest bad{other, test::make_instrument(), 3, 100, BookMode::L2};
  DayOpenRequest fine{good, test::make_instrument(), 4, 101, BookMode::L2};
  ASSERT_TRUE(req_tx.send(bad));
  ASSERT_TRUE(req_tx.send(fine));
  req_tx.release();  // the worker still answers what was queued
  auto r1 = rep_rx.recv();
  ASSERT_TRUE(r1);
  ASSERT_FALSE(r1->result);
  EXPECT_EQ(store_error_text(r1->result.error()),
            "qx-store bad header: instrument differs from the recorded day (venue, symbol or scales)");
  EXPECT_EQ(r1->slot, 3u);
  auto r2 = rep_rx.recv();
  ASSERT_TRUE(r2 && r2->result);
  EXPECT_EQ(r2->day, 101);
  EXPECT_FALSE(rep_rx.recv());
  worker.join();
  EXPECT_TRUE(wake->signal_wait(0, std::chrono::nanoseconds(0)));

  // With the recorder gone, an opened writer is closed and the worker ends.
  auto [req2_tx, req2_rx] = detail::make_channel<DayOpenRequest>();
  auto [rep2_tx, rep2_rx] = detail::make_channel<DayOpenReply>();
  rep2_rx.release();
  std::thread worker2(day_open_worker_run, std::move(req2_rx), std::move(rep2_tx), wake);
  DayOpenRequest again{good, test::make_instrument(), 4, 101, BookMode::L2};
  ASSERT_TRUE(req2_tx.send(again));
  worker2.join();
}

}  // namespace
}  // namespace qx::store
