// Session replay and the detail and overview reads against stores written with
// the store's own writer, each answer checked against a plain model of what
// the fixture holds.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <fstream>
#include <map>
#include <set>
#include <sstream>
#include <vector>

#include "../../shard/tests/fixture.hpp"
#include "engine/cmd/subscription.hpp"
#include "engine/history/loader.hpp"
#include "engine/history/reads.hpp"
#include "engine/history/replay.hpp"
#include "engine/runtime/commands.hpp"
#include "engine/shard/catch_up.hpp"
#include "engine/views/shard_views.hpp"
#include "engine/views/tpo.hpp"
#include "store/hist.hpp"
#include "store/seal.hpp"
#include "store/summary.hpp"
#include "store/tests/test_util.hpp"
#include "store/writer.hpp"

namespace qx::engine::history {
namespace {

using store::test::make_event;
using store::test::TempDir;

constexpr int64_t kSec = 1'000'000'000;
constexpr int64_t kMin = 60 * kSec;
constexpr int64_t kHour = 60 * kMin;
constexpr int64_t kDayNs = 24 * kHour;
constexpr int64_t kD0 = 19'792;  // 2024-03-10, a Sunday
constexpr uint8_t kVenue = 22;

// One recorded trade as the fixture wrote it.
struct Trade {
  int64_t time;
  int64_t price;
  int64_t qty;
  uint64_t id;
  uint8_t side;
};

struct Delivered {
  int64_t time;
  uint64_t id;
  friend bool operator==(const Delivered&, const Delivered&) = default;
};

struct HistoryStore : ::testing::Test {
  TempDir tmp;
  store::Path root = tmp.path;
  core::Instrument ins = store::test::make_instrument(7, kVenue, "BTCUSDT");

  // Records the trades into a day folder; drops or gaps > 0 seals the day and
  // states that many recorder drops and trade-id gaps in its summary.
  void record(const store::Path& folder, const std::vector<Trade>& trades, uint64_t drops = 0, uint64_t gaps = 0) {
    auto w = store::day_writer_create(folder, ins, store::BookMode::None);
    ASSERT_TRUE(w);
    for (const Trade& t : trades)
      ASSERT_TRUE(store::day_writer_append(**w, make_event(1, t.time, t.price, t.qty, t.id, t.side, 0, t.time)));
    if (drops == 0 && gaps == 0) {
      store::day_writer_close(std::move(*w));
      return;
    }
    ASSERT_TRUE(store::seal_day(std::move(*w)));
    auto day = store::store_open_day(folder);
    ASSERT_TRUE(day);
    auto summary = store::store_read_summary(**day);
    ASSERT_TRUE(summary);
    summary->recorder_drops = drops;
    summary->trade_gaps = gaps;
    std::ofstream(folder / "summary.json") << store::summary_json_text(*summary);
  }
  store::Path day_folder(int64_t days) {
    return store::store_day_folder(root, kVenue, ins.symbol.view(), store::days_to_day_number(days));
  }
  void record_day(int64_t days, const std::vector<Trade>& trades, uint64_t drops = 0, uint64_t gaps = 0) {
    record(day_folder(days), trades, drops, gaps);
  }
  void write_coverage(int64_t session_day, std::vector<store::CoverageEntry> entries) {
    store::Coverage c;
    c.entries = std::move(entries);
    ASSERT_TRUE(store::store_write_coverage(store::coverage_path(root, kVenue, ins.symbol.view(), session_day), c));
  }
  std::pair<std::vector<Delivered>, ReplayFlags> replay(int64_t from, int64_t to) {
    std::vector<Delivered> got;
    ReplayFlags f = replay_sessions(root, ins, from, to, [&](const store::TradeRow& r) {
      got.push_back({r.time, r.trade_id});
      return true;
    });
    return {got, f};
  }
};

// The model of stitching: each listed recording in order, its trades inside
// the window and the entry's id range, times raised to a running maximum.
std::vector<Delivered> stitched_model(
    const std::vector<std::pair<std::vector<Trade>, std::pair<uint64_t, uint64_t>>>& parts, int64_t from, int64_t to) {
  std::vector<Delivered> out;
  int64_t m = INT64_MIN;
  for (const auto& [trades, range] : parts)
    for (const Trade& t : trades)
      if (t.time >= from && t.time < to && t.id >= range.first && t.id < range.second) {
        m = std::max(m, t.time);
        out.push_back({m, t.id});
      }
  return out;
}

std::vector<Trade> trades_at(int64_t start, int n, int64_t step, uint64_t first_id) {
  std::vector<Trade> v;
  for (int i = 0; i < n; ++i)
    v.push_back({start + i * step, 1000 + i % 7, 1 + i % 3, first_id + uint64_t(i), uint8_t(1 + i % 2)});
  return v;
}

TEST_F(HistoryStore, CoverageStitchesRecordingsByTradeIdOnce) {
  // Two recordings of the same session overlap in trade ids; the second's
  // clock runs 5 s behind. Coverage hands ids [100,150) to the first and
  // [150,200) to the second, lists an empty entry and one that leaves the store.
  const int64_t t0 = kD0 * kDayNs + 2 * kHour;
  std::vector<Trade> a = trades_at(t0, 80, kSec, 100);              // ids 100..179
  std::vector<Trade> b = trades_at(t0 + 45 * kSec, 60, kSec, 145);  // ids 145..204, clock behind
  record(root / "rec_a", a);
  record(root / "rec_b", b);
  write_coverage(kD0, {{"rec_a", 100, 150}, {"rec_b", 150, 200}, {"rec_b", 300, 300}});
  auto [got, flags] = replay(kD0 * kDayNs, (kD0 + 1) * kDayNs);
  const auto want = stitched_model({{a, {100, 150}}, {b, {150, 200}}}, kD0 * kDayNs, (kD0 + 1) * kDayNs);
  EXPECT_EQ(got, want);
  EXPECT_EQ(got.size(), 100u);
  EXPECT_EQ(flags, (ReplayFlags{true, false}));
  for (size_t i = 1; i < got.size(); ++i) EXPECT_LE(got[i - 1].time, got[i].time);

  // A day that does not open, or a path leaving the store, marks the day incomplete.
  // (The store's writer refuses such a path, so the file is written by hand.)
  std::ofstream(store::coverage_path(root, kVenue, ins.symbol.view(), kD0))
      << R"({"session_first_id":100,"entries":[{"from_id":100,"to_id":150,"source":"rec","path":"rec_a"},)"
      << R"({"from_id":150,"to_id":200,"source":"rec","path":"../outside"}]})";
  EXPECT_TRUE(replay(kD0 * kDayNs, (kD0 + 1) * kDayNs).second.incomplete);
  write_coverage(kD0, {{"missing", 100, 150}});
  EXPECT_EQ(replay(kD0 * kDayNs, (kD0 + 1) * kDayNs).second, (ReplayFlags{false, true}));
}

TEST_F(HistoryStore, DropsMissingDaysAndUnreadableCoverageMarkIncomplete) {
  const int64_t t0 = kD0 * kDayNs + kHour;
  std::vector<Trade> a = trades_at(t0, 50, kMin, 1);
  record_day(kD0, a, /*drops=*/3);
  // Only the first of two UTC days was recorded.
  auto [got, flags] = replay(kD0 * kDayNs, (kD0 + 2) * kDayNs);
  EXPECT_EQ(got, stitched_model({{a, {0, UINT64_MAX}}}, kD0 * kDayNs, (kD0 + 2) * kDayNs));
  EXPECT_EQ(flags, (ReplayFlags{true, true}));

  // Recorded, no drops, whole range present: complete; nothing in range still counts as delivered.
  store::test::TempDir other;
  root = other.path;
  record_day(kD0, a);
  EXPECT_EQ(replay(kD0 * kDayNs, (kD0 + 1) * kDayNs).second, (ReplayFlags{true, false}));
  auto empty = replay(kD0 * kDayNs, t0);
  EXPECT_TRUE(empty.first.empty());
  EXPECT_EQ(empty.second, (ReplayFlags{true, false}));

  // A coverage file that is not JSON: nothing delivered, incomplete.
  auto path = store::coverage_path(root, kVenue, ins.symbol.view(), kD0);
  std::filesystem::create_directories(path.parent_path());
  std::ofstream(path) << "{not json";
  EXPECT_EQ(replay(kD0 * kDayNs, (kD0 + 1) * kDayNs),
            (std::pair<std::vector<Delivered>, ReplayFlags>{{}, {false, true}}));

  // An instrument without any recording.
  ins = store::test::make_instrument(8, kVenue, "ETHUSDT");
  EXPECT_EQ(replay(kD0 * kDayNs, (kD0 + 1) * kDayNs).second, (ReplayFlags{false, true}));
  EXPECT_EQ(replay(5, 5).second, (ReplayFlags{}));
}

// A since-a-time profile built by the loader, against per-price sums of the
// fixture's trades; answered on the asking shard's inbox.
TEST_F(HistoryStore, SinceATimeProfileSumsTheRecordedTradesAndReachesItsStart) {
  const int64_t t0 = kD0 * kDayNs + kHour;
  std::vector<Trade> a = trades_at(t0, 60, kMin, 1);
  a.push_back({t0 + 61 * kMin, 5000, 0, 61, 1});  // size 0: never counted
  a.push_back({t0 + 62 * kMin, 1003, 4, 62, 0});  // no aggressor: sold
  record_day(kD0, a);
  auto cell_at = [](const bars::VolumeProfile& p, int64_t key) {
    if (key >= p.base_key && uint64_t(key - p.base_key) < p.window.size()) return p.window[uint64_t(key - p.base_key)];
    for (uint64_t i = 0; i < p.overflow.size(); ++i)
      if (p.overflow[i].price == key) return p.overflow[i].cell;
    return bars::FootprintCell{};
  };
  struct Case {
    int64_t from, to;
    uint8_t reached;
  };
  for (const Case c : {Case{t0 + 10 * kMin, t0 + 2 * kHour, 1}, Case{kD0 * kDayNs - kDayNs, t0 + 30 * kMin, 0}}) {
    std::map<int64_t, std::pair<int64_t, int64_t>> model;  // price: (bought, sold)
    for (const Trade& t : a)
      if (t.time >= c.from && t.time < c.to && t.qty > 0)
        (t.side == 1 ? model[t.price].first : model[t.price].second) += t.qty;
    HistoryRequest req;
    req.kind = kHistoryProfile;
    req.instrument = ins;
    req.from_ns = c.from;
    req.to_ns = c.to;
    req.ticks_per_row = 2;
    req.shard = 1;
    auto [channel, tx] = HistoryChannel::create();
    std::vector<ShardReplyEnd> shards{{std::make_shared<HistoryInbox>(), nullptr},
                                      {std::make_shared<HistoryInbox>(), nullptr}};
    LoaderHistorySink sink(tx);
    HistoryRequest other = req;
    other.kind = kLoadOverview;
    EXPECT_FALSE(sink.send_history(std::move(other)));  // not a view's kind: the shard does not wait for it
    ASSERT_TRUE(sink.send_history(std::move(req)));
    HistoryLoad load;
    ASSERT_EQ(channel->receive_until(std::chrono::steady_clock::now(), load), HistoryChannel::Wait::Got);
    history_handle_request(root, std::move(load), shards);
    EXPECT_FALSE(shards[0].inbox->try_receive());
    auto r = shards[1].inbox->try_receive();
    ASSERT_TRUE(r);
    EXPECT_EQ(r->instrument_slot, 7u);
    auto& got = std::get<HistoryProfile>(r->body);
    EXPECT_EQ(got.start_ns, c.from);
    EXPECT_EQ(got.ticks_per_row, 2u);
    EXPECT_EQ(got.reached, c.reached);
    ASSERT_TRUE(got.profile);
    int64_t bought = 0, sold = 0;
    for (const auto& [price, v] : model) {
      const bars::FootprintCell cell = cell_at(*got.profile, price);
      EXPECT_EQ(cell.buy_volume, v.first) << price;
      EXPECT_EQ(cell.sell_volume, v.second) << price;
      bought += v.first;
      sold += v.second;
    }
    EXPECT_TRUE(cell_at(*got.profile, 5000).empty());
    EXPECT_EQ(got.profile->totals.buy_volume, bought);
    EXPECT_EQ(got.profile->totals.sell_volume, sold);
  }
}

TEST_F(HistoryStore, SessionHoursAndWeekdaysFilterTrades) {
  // Session 09:30-16:00 UTC; one trade each hour of Thursday to Sunday.
  ins.session.open = 570;
  ins.session.close = 960;
  std::vector<std::vector<Trade>> days;
  for (int64_t d = 0; d < 4; ++d) {
    days.push_back(trades_at((kD0 + 4 + d) * kDayNs, 24, kHour, uint64_t(d * 100)));  // Thu .. Sun
    record_day(kD0 + 4 + d, days.back());
  }
  auto model = [&](uint8_t mask) {
    std::vector<Delivered> out;
    for (int64_t d = 0; d < 4; ++d) {
      const int wd = int((kD0 + 4 + d + 3) % 7);
      if (mask && !((mask >> wd) & 1)) continue;
      for (const Trade& t : days[size_t(d)]) {
        const int64_t start = (kD0 + 4 + d) * kDayNs + 570 * kMin, end = (kD0 + 4 + d) * kDayNs + 960 * kMin;
        if (t.time >= start && t.time < end) out.push_back({t.time, t.id});
      }
    }
    return out;
  };
  for (uint8_t mask : {uint8_t(0), uint8_t(0x1f), uint8_t(0x60)}) {
    ins.session.days = mask;
    auto [got, flags] = replay((kD0 + 4) * kDayNs, (kD0 + 8) * kDayNs);
    EXPECT_EQ(got, model(mask)) << int(mask);
    EXPECT_FALSE(flags.incomplete);
  }
  // A caller that stops early: the replay ends and says it did not finish.
  ins.session.days = 0;
  int calls = 0;
  auto f = replay_sessions(root, ins, (kD0 + 4) * kDayNs, (kD0 + 8) * kDayNs,
                           [&](const store::TradeRow&) { return ++calls < 3; });
  EXPECT_EQ(calls, 3);
  EXPECT_EQ(f, (ReplayFlags{true, true}));
}

TEST_F(HistoryStore, DetailReadKeepsTheNewest2520Bars) {
  // 3,000 one-minute bars over three UTC days, two trades a minute.
  std::vector<Trade> all;
  for (int i = 0; i < 3000; ++i) {
    const int64_t m = kD0 * kDayNs + i * kMin;
    all.push_back({m + 5 * kSec, 1000 + (i * 7) % 50, 2, uint64_t(2 * i), 1});
    all.push_back({m + 40 * kSec, 990 + (i * 3) % 50, 1 + i % 4, uint64_t(2 * i + 1), uint8_t(i % 3)});
  }
  for (int64_t d = 0; d < 3; ++d) {
    std::vector<Trade> day;
    for (const Trade& t : all)
      if (t.time / kDayNs == kD0 + d) day.push_back(t);
    record_day(kD0 + d, day);
  }
  DetailRequest req{{0, 60, 0}, kD0 * kDayNs, (kD0 + 3) * kDayNs, ins};
  auto ans = history_read_detail(root, req);
  ASSERT_TRUE(ans) << core::api_error_text(ans.error());
  ASSERT_EQ(ans->bars.size(), kDetailMaxBars);
  EXPECT_FALSE(ans->partial);
  // The model: one bar per minute; side 1 buys, anything else sells.
  struct M {
    int64_t open, high, low, close, volume, delta;
    uint32_t trades;
  };
  std::map<int64_t, M> model;
  for (const Trade& t : all) {
    const int64_t b = t.time / kMin * kMin;
    const int64_t d = t.side == 1 ? t.qty : -t.qty;
    auto [it, fresh] = model.try_emplace(b, M{t.price, t.price, t.price, t.price, 0, 0, 0});
    M& m = it->second;
    m.high = std::max(m.high, t.price);
    m.low = std::min(m.low, t.price);
    m.close = t.price;
    m.volume += t.qty;
    m.delta += d;
    ++m.trades;
  }
  auto it = std::next(model.begin(), 3000 - 2520);
  for (size_t k = 0; k < ans->bars.size(); ++k, ++it) {
    const bars::Bar& b = ans->bars[k];
    ASSERT_EQ(b.open_time, it->first) << k;
    EXPECT_EQ(b.index, 3000 - 2520 + k);
    EXPECT_EQ((std::vector<int64_t>{b.open, b.high, b.low, b.close, b.volume, b.delta, int64_t(b.trades)}),
              (std::vector<int64_t>{it->second.open, it->second.high, it->second.low, it->second.close,
                                    it->second.volume, it->second.delta, int64_t(it->second.trades)}))
        << k;
  }

  // A load whose requester gave up stops early.
  int looks = 0;
  auto given_up = history_read_detail(root, req, [&] { return ++looks < 2; });
  ASSERT_FALSE(given_up);
  EXPECT_EQ(given_up.error(), core::ApiError::timeout());
  EXPECT_EQ(looks, 2);
}

TEST_F(HistoryStore, DetailReadErrors) {
  record_day(kD0, trades_at(kD0 * kDayNs, 10, kSec, 1));
  struct Case {
    DetailRequest req;
    core::ApiError want;
  };
  const Case cases[] = {
      {{{0, 60, 0}, 5, 5, ins}, core::ApiError::invalid("read_detail: empty range")},
      {{{1, 0, 0}, 0, kDayNs * (kD0 + 1), ins}, core::ApiError::invalid("read_detail: invalid bar spec")},
      {{{0, 60, 0}, 0, kDayNs, store::test::make_instrument(9, kVenue, "NONE")}, core::ApiError::no_data()},
  };
  for (const Case& c : cases) {
    auto a = history_read_detail(root, c.req);
    ASSERT_FALSE(a);
    EXPECT_EQ(a.error(), c.want);
  }
  // Gaps make the answer partial, not an error.
  auto a = history_read_detail(root, {{0, 60, 0}, kD0 * kDayNs, (kD0 + 2) * kDayNs, ins});
  ASSERT_TRUE(a);
  EXPECT_TRUE(a->partial);
  EXPECT_EQ(a->bars.size(), 1u);
}

// --- overview ------------------------------------------------------------

struct Minute {
  int64_t t, o, h, l, c, v, d;
  uint32_t n;
};

struct OverviewStore : HistoryStore {
  // Writes a day folder holding header.json (through the writer) and the given
  // one-minute records.
  void minutes_day(int64_t days, const std::vector<Minute>& ms, bool with_file = true) {
    record_day(days, {});
    if (!with_file) return;
    std::vector<uint8_t> bytes(64);
    const store::ColumnHeader h = store::store_column_header(store::kBars1m, 0);
    std::memcpy(bytes.data(), &h, 64);
    for (const Minute& m : ms) {
      uint8_t rec[64] = {};
      const int64_t w[7] = {m.t, m.o, m.h, m.l, m.c, m.v, m.d};
      std::memcpy(rec, w, 56);
      std::memcpy(rec + 56, &m.n, 4);
      rec[60] = 1;
      bytes.insert(bytes.end(), rec, rec + 64);
    }
    bytes.resize(bytes.size() + 17);  // a trailing partial record is ignored
    store::test::write_bytes(day_folder(days) / "bars_1m.bin", bytes);
  }
  OverviewRequest req(uint32_t kind, uint32_t secs, uint32_t count, uint8_t level = 0) {
    return {kind, secs, INT64_MAX, count, level, ins};
  }
};

TEST_F(OverviewStore, BucketsFollowTheSessionOpen) {
  ins.session.open = 570;  // 09:30
  ins.session.close = 960;
  const int64_t day = kD0 * kDayNs;
  minutes_day(kD0, {{day + 568 * kMin, 10, 12, 9, 11, 4, 5, 2},    // 09:28
                    {day + 570 * kMin, 11, 15, 11, 14, 6, -8, 3},  // 09:30
                    {day + 574 * kMin, 14, 14, 7, 8, 1, 2, 1},     // 09:34
                    {day + 575 * kMin, 8, 9, 8, 9, 2, 1, 1}});     // 09:35
  auto a = history_read_overview(root, req(kIntervalSeconds, 300, 10));
  ASSERT_TRUE(a);
  ASSERT_EQ(a->bars.size(), 3u);
  EXPECT_FALSE(a->trimmed);
  const bars::Bar& first = a->bars[0];
  EXPECT_EQ(first.open_time, day + 565 * kMin);  // 09:25
  EXPECT_EQ(a->bars[1].open_time, day + 570 * kMin);
  EXPECT_EQ(a->bars[2].open_time, day + 575 * kMin);
  // The 09:30 bucket: minutes with deltas -8 and +2.
  const bars::Bar& b = a->bars[1];
  EXPECT_EQ((std::vector<int64_t>{b.open, b.high, b.low, b.close, b.volume, b.delta, b.delta_high, b.delta_low,
                                  b.cum_delta, b.trades, b.flags, b.end_time}),
            (std::vector<int64_t>{11, 15, 7, 8, 7, -6, 0, -8, -1, 4, 32, day + 575 * kMin}));

  // One bar per session.
  auto s = history_read_overview(root, req(kIntervalSession, 0, 0));
  ASSERT_TRUE(s);
  ASSERT_EQ(s->bars.size(), 1u);
  EXPECT_EQ(s->bars[0].open_time, day + 570 * kMin);
  EXPECT_EQ(s->bars[0].volume, 13);
}

TEST_F(OverviewStore, DeltaExtremesTrimCoarsenAndSkippedDays) {
  const int64_t day = kD0 * kDayNs;
  // Deltas +5, -8, +2 inside one 3-minute bucket.
  minutes_day(kD0,
              {{day, 1, 1, 1, 1, 1, 5, 1}, {day + kMin, 1, 1, 1, 1, 1, -8, 1}, {day + 2 * kMin, 1, 1, 1, 1, 1, 2, 1}});
  auto a = history_read_overview(root, req(kIntervalSeconds, 180, 1));
  ASSERT_TRUE(a);
  ASSERT_EQ(a->bars.size(), 1u);
  EXPECT_EQ((std::vector<int64_t>{a->bars[0].delta, a->bars[0].delta_high, a->bars[0].delta_low}),
            (std::vector<int64_t>{-1, 5, -3}));

  // 40 one-minute bars on the next day, then a newest day without its file yet.
  std::vector<Minute> ms;
  for (int i = 0; i < 40; ++i) ms.push_back({(kD0 + 1) * kDayNs + i * kMin, 5, 6, 4, 5, 1, i % 2 ? -1 : 3, 1});
  minutes_day(kD0 + 1, ms);
  minutes_day(kD0 + 2, {}, /*with_file=*/false);
  // 12 built, 10 wanted: the 10 newest, cum_delta counting the two dropped.
  auto t = history_read_overview(root, req(kIntervalSeconds, 60, 10));
  ASSERT_TRUE(t);
  ASSERT_EQ(t->bars.size(), 10u);
  EXPECT_TRUE(t->trimmed);
  int64_t cum = 0;
  for (int i = 0; i < 40; ++i) cum += i % 2 ? -1 : 3;
  EXPECT_EQ(t->bars.back().cum_delta, cum);
  EXPECT_EQ(t->bars.back().open_time, (kD0 + 1) * kDayNs + 39 * kMin);

  // Level 1 over 40 bars: 16, 16 and 8 members.
  auto c = history_read_overview(root, req(kIntervalSeconds, 60, 40, 1));
  ASSERT_TRUE(c);
  ASSERT_EQ(c->bars.size(), 3u);
  EXPECT_EQ((std::vector<uint32_t>{c->bars[0].trades, c->bars[1].trades, c->bars[2].trades}),
            (std::vector<uint32_t>{16, 16, 8}));
  for (const bars::Bar& b : c->bars) EXPECT_EQ(b.flags & 32, 32);
  EXPECT_EQ(c->bars[0].delta_high, 3);
  EXPECT_EQ(c->bars[0].delta_low, -1);

  // Count 0 counts as 1; before cuts off newer minutes.
  auto one = history_read_overview(root, req(kIntervalSeconds, 60, 0));
  ASSERT_TRUE(one);
  ASSERT_EQ(one->bars.size(), 1u);
  auto early = req(kIntervalSeconds, 60, 100);
  early.before = (kD0 + 1) * kDayNs;
  auto e = history_read_overview(root, early);
  ASSERT_TRUE(e);
  EXPECT_EQ(e->bars.size(), 3u);

  for (auto [kind, secs] : {std::pair{10u, 0u}, {12u, 60u}, {0u, 60u}}) {
    auto bad = history_read_overview(root, req(kind, secs, 1));
    ASSERT_FALSE(bad);
    EXPECT_EQ(bad.error(), core::ApiError::invalid("read_overview: interval not built from bars_1m yet"));
  }
  ins = store::test::make_instrument(9, kVenue, "NONE");
  auto none = history_read_overview(root, req(kIntervalSeconds, 60, 1));
  ASSERT_FALSE(none);
  EXPECT_EQ(none.error(), core::ApiError::no_data());
}

}  // namespace
}  // namespace qx::engine::history

// --- heat ----------------------------------------------------------------

namespace qx::engine::history {
namespace {

core::MarketEvent ev(uint8_t kind, int64_t t, int64_t price = 0, int64_t qty = 0, uint8_t side = 0, uint64_t id = 0,
                     bool snapshot = false) {
  core::MarketEvent e = make_event(kind, t, price, qty, id, side, 0, t);
  if (snapshot) e.set_flags(2);
  return e;
}

struct HeatStore : HistoryStore {
  const int64_t t0 = kD0 * kDayNs + 10 * kHour;
  // A snapshot: clear with id -1, begin, flagged levels around `mid`, end with id -1.
  void snapshot(std::vector<core::MarketEvent>& out, int64_t t, int64_t mid) {
    out.push_back(ev(3, t, 0, 0, 2, ~uint64_t(0)));
    out.push_back(ev(4, t));
    for (int k = 1; k <= 3; ++k) {
      out.push_back(ev(2, t, mid - k, 10 * k, 0, 0, true));
      out.push_back(ev(2, t, mid + k, 10 * k, 1, 0, true));
    }
    out.push_back(ev(5, t, 0, 0, 0, ~uint64_t(0)));
  }
  void write_l2(const std::vector<core::MarketEvent>& events, store::BookMode mode = store::BookMode::L2) {
    auto w = store::day_writer_create(day_folder(kD0), ins, mode);
    ASSERT_TRUE(w);
    for (const auto& e : events) ASSERT_TRUE(store::day_writer_append(**w, e));
    store::day_writer_close(std::move(*w));
  }
  // Column starts of the header records of resolution 0, in order.
  static std::vector<int64_t> columns(const std::vector<book::HeatRecord>& recs) {
    std::vector<int64_t> out;
    for (const auto& r : recs)
      if ((r.tag & 0x0f) == 0) out.push_back(r.b);
    return out;
  }
  HeatRequest req(int64_t from, int64_t to) { return {{kSec, 1, 16}, from, to, ins}; }
};

TEST_F(HeatStore, ReplayStartsAtTheLastSnapshotAndStopsAtTheRangeEnd) {
  std::vector<core::MarketEvent> events;
  snapshot(events, t0, 1000);
  for (int i = 1; i <= 50; ++i) events.push_back(ev(2, t0 + i * int64_t{200'000'000}, 1000 - 1 - i % 3, 5 + i, 0));
  // A fresh snapshot mid-day while the book is complete: skipped as a whole.
  snapshot(events, t0 + 11 * kSec, 1000);
  // A 45-second hole, then updates without a snapshot, then one.
  for (int i = 0; i < 5; ++i) events.push_back(ev(2, t0 + 56 * kSec + i * kSec, 998, 7 + i, 0));
  snapshot(events, t0 + 62 * kSec, 1000);
  for (int i = 1; i <= 5; ++i) events.push_back(ev(2, t0 + 62 * kSec + i * kSec, 1001, 3 + i, 1));
  write_l2(events);

  auto a = history_read_heat(root, req(t0 + 3 * kSec, t0 + 8 * kSec));
  ASSERT_TRUE(a) << core::api_error_text(a.error());
  const auto cols = columns(*a);
  ASSERT_FALSE(cols.empty());
  EXPECT_TRUE(std::is_sorted(cols.begin(), cols.end()));
  EXPECT_LT(cols.back(), t0 + 8 * kSec);
  EXPECT_GE(cols.back(), t0 + 6 * kSec);

  auto whole = history_read_heat(root, req(t0, t0 + 70 * kSec));
  ASSERT_TRUE(whole);
  const auto wc = columns(*whole);
  EXPECT_GE(wc.back(), t0 + 66 * kSec);
  // After the hole no column advances until the next snapshot end: a range
  // ending before it has no column past the last update before the hole.
  auto held = history_read_heat(root, req(t0, t0 + 61 * kSec));
  ASSERT_TRUE(held);
  EXPECT_LT(columns(*held).back(), t0 + 11 * kSec);
  EXPECT_TRUE(std::any_of(whole->begin(), whole->end(),
                          [](const book::HeatRecord& r) { return (r.flags & book::kHeatGap) != 0; }));

  // A bounded answer stops at the first column past the bound.
  auto bounded = history_read_heat(root, req(t0, t0 + 70 * kSec), {}, 10);
  ASSERT_TRUE(bounded);
  EXPECT_LT(bounded->size(), whole->size());
  EXPECT_TRUE(std::equal(bounded->begin(), bounded->end(), whole->begin(),
                         [](const auto& x, const auto& y) { return std::memcmp(&x, &y, sizeof x) == 0; }));
  // A requester that gave up stops the replay.
  auto gone = history_read_heat(root, req(t0, t0 + 70 * kSec), [] { return false; });
  ASSERT_FALSE(gone);
  EXPECT_EQ(gone.error(), core::ApiError::timeout());
}

TEST_F(HeatStore, NoDataCases) {
  std::vector<core::MarketEvent> events;
  snapshot(events, t0, 1000);
  write_l2(events, store::BookMode::None);
  for (const HeatRequest& r : {req(t0, t0), req(t0, t0 + kHour), req(kDayNs, 2 * kDayNs)}) {
    auto a = history_read_heat(root, r);
    ASSERT_FALSE(a);
    EXPECT_EQ(a.error(), core::ApiError::no_data());
  }
}

}  // namespace
}  // namespace qx::engine::history

// --- overview against the Python reference -------------------------------

namespace qx::engine::history {
namespace {

std::string run(const std::string& cmd) {
  std::string out;
  FILE* p = ::popen(cmd.c_str(), "r");
  if (!p) return out;
  char buf[4096];
  while (size_t n = std::fread(buf, 1, sizeof buf, p)) out.append(buf, n);
  ::pclose(p);
  return out;
}

TEST_F(OverviewStore, NewYorkSessionsAcrossDaylightSavingMatchTheReference) {
  ins.session.tz = core::ZoneKind::NewYork;
  ins.session.open = 570;
  ins.session.close = 960;
  const store::ColumnHeader h = store::store_column_header(store::kBars1m, 0);
  std::string hex;
  for (size_t i = 0; i < sizeof h; ++i) {
    char b[3];
    std::snprintf(b, sizeof b, "%02x", reinterpret_cast<const uint8_t*>(&h)[i]);
    hex += b;
  }
  std::string cmd = "/usr/bin/python3 " + std::string(QX_HISTORY_TESTS_DIR) + "/overview_ref.py " + hex;
  for (int64_t d :
       {kD0 - 3, kD0, kD0 + 1}) {  // Thursday before the change to daylight time, the Sunday of it and the Monday after
    record_day(d, {});
    cmd += " " + std::to_string(store::days_to_day_number(d)) + "=" + day_folder(d).string();
  }
  std::istringstream in(run(cmd + " 2>&1"));
  std::string word;
  int requests = 0;
  ASSERT_TRUE(in >> word) << "python3 (package python3) did not run the reference";
  while (word == "REQ") {
    uint32_t kind, secs, count, level;
    in >> kind >> secs >> count >> level;
    auto got = history_read_overview(root, req(kind, secs, count, uint8_t(level)));
    ASSERT_TRUE(got) << kind;
    size_t k = 0;
    while (in >> word && word != "TRIMMED") {
      std::vector<int64_t> want{std::stoll(word)};
      for (int i = 0; i < 12; ++i) {
        int64_t v;
        in >> v;
        want.push_back(v);
      }
      ASSERT_LT(k, got->bars.size()) << kind << " " << secs;
      const bars::Bar& b = got->bars[k++];
      EXPECT_EQ((std::vector<int64_t>{b.open_time, b.end_time, b.open, b.high, b.low, b.close, b.volume, b.delta,
                                      b.delta_high, b.delta_low, b.cum_delta, b.trades, b.flags}),
                want)
          << "request " << kind << "/" << secs << "/" << count << "/" << level << " bar " << k - 1;
    }
    EXPECT_EQ(k, got->bars.size());
    int trimmed;
    in >> trimmed;
    EXPECT_EQ(got->trimmed, trimmed == 1);
    ++requests;
    if (!(in >> word)) break;
  }
  EXPECT_EQ(requests, 5);
}

}  // namespace
}  // namespace qx::engine::history

// --- what the loader rebuilds for views -----------------------------------

namespace qx::engine::history {
namespace {

struct ViewLoads : HistoryStore {
  HistoryRequest request(uint32_t kind, int64_t from, int64_t to) {
    HistoryRequest r;
    r.kind = kind;
    r.instrument = ins;
    r.from_ns = from;
    r.to_ns = to;
    return r;
  }
  // A one-instrument shard (the fixture's instrument as id 1) in session day
  // `today`, whose views send their requests to a loader channel.
  struct LoaderShard {
    ShardState s = test::make_shard(1, 1);
    std::shared_ptr<HistoryChannel> channel;
    // Answers every queued request from the store and folds the answers in.
    void serve(const store::Path& root) {
      HistoryLoad load;
      while (channel->receive_until(std::chrono::steady_clock::now(), load) == HistoryChannel::Wait::Got)
        history_handle_request(root, std::move(load), {{s.history_rx, nullptr}});
      shard_merge_history(s);
    }
  };
  // A one-minute chart of the shard's instrument wanting `bars` bars.
  static SubscriptionRequest minute_chart(uint64_t bars) {
    SubscriptionRequest chart;
    chart.view = 1;
    chart.need.kind = NeedKind::Chart;
    chart.need.chart.spec = {0, 60, 0};
    chart.need.chart.bar_count = bars;
    chart.pairs = {{1, 0}};
    return chart;
  }
  LoaderShard loader_shard(int64_t today) {
    ins.id = 1;
    LoaderShard l;
    InstrumentState& inst = l.s.instruments[0];
    inst.instrument = ins;
    inst.session_known = 1;
    inst.session_day = today;
    inst.session_start_ns = today * kDayNs;
    auto [channel, tx] = HistoryChannel::create();
    l.channel = channel;
    l.s.history_tx = std::make_shared<LoaderHistorySink>(tx);
    l.s.history_rx = std::make_shared<HistoryInbox>();
    return l;
  }
  static std::vector<Trade> within(const std::vector<Trade>& all, int64_t from, int64_t to) {
    std::vector<Trade> out;
    for (const Trade& t : all)
      if (t.time >= from && t.time < to) out.push_back(t);
    return out;
  }
};

TEST_F(ViewLoads, SeriesWarmUpReplaysFromTheAnchorsSessionOpen) {
  ins.session.open = 570;  // 09:30 to 16:00 UTC, every day
  ins.session.close = 960;
  std::vector<Trade> all;
  for (int64_t d = 0; d < 3; ++d) {
    std::vector<Trade> day;
    for (int i = 0; i < 144; ++i)  // every 10 minutes of the UTC day
      day.push_back({(kD0 + d) * kDayNs + i * 10 * kMin + 3 * kSec, 1000 + (i * 11) % 29, i % 9 == 0 ? 0 : 1 + i % 4,
                     uint64_t(d * 1000 + i), uint8_t(i % 3)});
    record_day(kD0 + d, day);
    all.insert(all.end(), day.begin(), day.end());
  }
  const int64_t open1 = (kD0 + 1) * kDayNs + 570 * kMin;
  const int64_t end = (kD0 + 2) * kDayNs + 570 * kMin;
  HistoryRequest req = request(kHistoryBackfill, (kD0 + 1) * kDayNs + 12 * kHour, end);
  req.spec = {0, 60, 0};
  req.bar_budget = 500;
  req.cell_budget = 7'000;
  HistorySeriesBars got = history_load_series(root, req);
  EXPECT_EQ(got.has_oldest, 1);
  EXPECT_EQ(got.oldest_ns, kD0 * kDayNs);  // 00:00 UTC of the first recorded day
  EXPECT_EQ(got.incomplete, 0);
  ASSERT_TRUE(got.older);
  // The model: the session's trades of size above 0, one bar per minute.
  std::map<int64_t, std::vector<int64_t>> model;  // open time: open, high, low, close, volume, delta
  for (const Trade& t : within(all, open1, (kD0 + 1) * kDayNs + 960 * kMin)) {
    if (t.qty == 0) continue;
    auto [it, fresh] =
        model.try_emplace(t.time / kMin * kMin, std::vector<int64_t>{t.price, t.price, t.price, 0, 0, 0});
    auto& m = it->second;
    m[1] = std::max(m[1], t.price);
    m[2] = std::min(m[2], t.price);
    m[3] = t.price;
    m[4] += t.qty;
    m[5] += t.side == 1 ? t.qty : -t.qty;
  }
  const bars::BarSeries& s = *got.older;
  ASSERT_EQ(s.bars.size(), model.size());
  auto it = model.begin();
  for (size_t k = 0; k < s.bars.size(); ++k, ++it) {
    const bars::Bar& b = s.bars[k];
    EXPECT_EQ(b.open_time, it->first) << k;
    EXPECT_EQ((std::vector<int64_t>{b.open, b.high, b.low, b.close, b.volume, b.delta}), it->second) << k;
  }
  EXPECT_GE(s.bars.capacity(), s.bars.size() + 500);
  EXPECT_GE(s.stamps.capacity(), s.bars.size() + 500);
  EXPECT_GE(s.cells.capacity(), s.cells.size() + 7'000);
  EXPECT_EQ(s.session, nullptr);  // the loader's calendar does not travel with it

  // Nothing recorded for the instrument; a bar type that is refused.
  req.instrument = store::test::make_instrument(9, kVenue, "NONE");
  got = history_load_series(root, req);
  EXPECT_EQ(got.has_oldest, 0);
  EXPECT_EQ(got.incomplete, 1);
  ASSERT_TRUE(got.older);
  EXPECT_TRUE(got.older->bars.empty());
  req.instrument = ins;
  req.spec = {1, 0, 0};
  got = history_load_series(root, req);
  EXPECT_FALSE(got.older);
  EXPECT_EQ(got.incomplete, 1);
  EXPECT_EQ(got.has_oldest, 1);
}

TEST_F(ViewLoads, TradesOfAStretchIncludeTheLastTime) {
  std::vector<Trade> day = trades_at(kD0 * kDayNs + kHour, 40, 7 * kSec, 1);
  day[5].qty = 0;   // never passed on
  day[6].side = 0;  // no aggressor: sold
  record_day(kD0, day);
  HistoryRequest req = request(kHistoryGap, day[3].time, day[20].time);
  req.spec = {0, 60, 0};
  HistoryStretch got = history_load_trades(root, req);
  EXPECT_EQ(got.start_ns, day[3].time);
  EXPECT_EQ(got.incomplete, 0);
  std::vector<std::vector<int64_t>> want, have;
  for (int i = 3; i <= 20; ++i)
    if (day[size_t(i)].qty > 0)
      want.push_back({day[size_t(i)].time, day[size_t(i)].price, day[size_t(i)].qty, day[size_t(i)].side == 1 ? 1 : 2});
  for (const core::MarketEvent& e : got.trades) have.push_back({e.ts_exch, e.price, e.qty, e.side()});
  EXPECT_EQ(have, want);
  // A stretch the store does not hold.
  got = history_load_trades(root, request(kHistoryGap, (kD0 + 5) * kDayNs, (kD0 + 5) * kDayNs + kHour));
  EXPECT_TRUE(got.trades.empty());
  EXPECT_EQ(got.incomplete, 1);
}

// Days kD0, kD0 + 2 and kD0 + 3 recorded, kD0 + 1 not; the views list the
// days they lack, newest first, and get exactly those that saw trades.
TEST_F(ViewLoads, EarlierTpoAndOrderFlowSessionsLoadTheListedDays) {
  std::map<int64_t, std::vector<Trade>> days;
  for (int64_t d : {0, 2, 3}) {
    days[kD0 + d] = trades_at((kD0 + d) * kDayNs + (2 + d) * kHour, 50 + int(d), 7 * kMin, uint64_t(d * 100));
    days[kD0 + d][4].qty = 0;  // not a trade: no letter, not the session's high
    days[kD0 + d][4].price = 2000;
    record_day(kD0 + d, days[kD0 + d]);
  }
  const int64_t now = (kD0 + 4) * kDayNs + kHour;

  struct Case {
    std::vector<int64_t> listed;
    std::vector<int64_t> want;  // newest first
    uint8_t incomplete;
    uint8_t done;
  };
  const Case cases[] = {
      {{kD0 + 3, kD0 + 2, kD0 + 1}, {kD0 + 3, kD0 + 2}, 1, 0},  // the unrecorded day is not replaced by an older one
      {{kD0 + 3, kD0 + 2}, {kD0 + 3, kD0 + 2}, 0, 0},
      {{kD0 + 2, kD0 + 1, kD0}, {kD0 + 2, kD0}, 1, 0},
      {{kD0 + 1, kD0, kD0 - 1}, {kD0}, 1, 1},  // reaches before the first recorded day
  };
  for (const Case& c : cases) {
    HistoryRequest req = request(kHistoryTpoPeriods, INT64_MIN, now);
    req.days = c.listed;
    req.period_minutes = 30;
    req.ticks_per_row = 3;
    req.ib_periods = 4;
    HistoryTpoPeriods tpo = history_load_tpo(root, req);
    EXPECT_EQ((std::vector<uint32_t>{tpo.period_minutes, tpo.ticks_per_row, tpo.ib_periods}),
              (std::vector<uint32_t>{30, 3, 4}));
    EXPECT_EQ(tpo.done, c.done) << c.listed.front();
    EXPECT_EQ(tpo.incomplete, c.incomplete) << c.listed.front();
    ASSERT_EQ(tpo.sessions.size(), c.want.size()) << c.listed.front();
    for (size_t k = 0; k < c.want.size(); ++k) {
      const bars::TpoProfile& p = tpo.sessions[k];
      const std::vector<Trade>& ts = days[c.want[k]];
      EXPECT_EQ(p.session_day, c.want[k]);
      // The model: one letter per (half hour, row of three ticks) that saw a trade.
      std::set<std::pair<int64_t, int64_t>> letters;
      int64_t lo = INT64_MAX, hi = INT64_MIN;
      for (const Trade& t : ts) {
        if (t.qty == 0) continue;
        letters.insert({(t.time - c.want[k] * kDayNs) / (30 * kMin), t.price / 3});
        lo = std::min(lo, t.price / 3);
        hi = std::max(hi, t.price / 3);
      }
      EXPECT_EQ(p.letters.size(), letters.size()) << k;
      EXPECT_EQ((std::vector<int64_t>{p.low_row, p.high_row, p.open, p.last}),
                (std::vector<int64_t>{lo, hi, ts.front().price, ts.back().price}))
          << k;
    }

    HistoryRequest flow_req = request(kHistorySessions, INT64_MIN, now);
    flow_req.days = c.listed;
    HistorySessions flow = history_load_session_profiles(root, flow_req);
    EXPECT_EQ(flow.incomplete, c.incomplete) << c.listed.front();
    ASSERT_EQ(flow.blocks.size(), c.want.size()) << c.listed.front();
    for (size_t k = 0; k < c.want.size(); ++k) {
      const int64_t d = c.want[c.want.size() - 1 - k];  // oldest first
      const flow::LevelFlow& b = flow.blocks[k];
      int64_t volume = 0, delta = 0, hi = INT64_MIN, lo = INT64_MAX;
      uint64_t count = 0;
      for (const Trade& t : days[d]) {
        if (t.qty == 0) continue;
        volume += t.qty;
        delta += t.side == 1 ? t.qty : -t.qty;
        hi = std::max(hi, t.price);
        lo = std::min(lo, t.price);
        ++count;
      }
      EXPECT_EQ(b.session, uint64_t(d));
      EXPECT_EQ((std::vector<int64_t>{b.volume, b.delta, int64_t(b.trades), *b.high, *b.low}),
                (std::vector<int64_t>{volume, delta, int64_t(count), hi, lo}))
          << d;
    }
  }
  // A store without the instrument: nothing, and nothing older can come.
  HistoryRequest none = request(kHistoryTpoPeriods, INT64_MIN, now);
  none.instrument = store::test::make_instrument(9, kVenue, "NONE");
  none.days = {kD0 + 3, kD0 + 2, kD0 + 1};
  HistoryTpoPeriods empty = history_load_tpo(root, none);
  EXPECT_TRUE(empty.sessions.empty());
  EXPECT_EQ(empty.done, 1);
  EXPECT_EQ(empty.incomplete, 1);
}

// Every view kind goes through the sink and comes back on the asking shard's
// inbox as its own answer.
TEST_F(ViewLoads, EveryViewKindIsAnsweredOnTheAskingShard) {
  record_day(kD0, trades_at(kD0 * kDayNs + kHour, 20, kMin, 1));
  auto [channel, tx] = HistoryChannel::create();
  std::vector<ShardReplyEnd> shards{{std::make_shared<HistoryInbox>(), nullptr},
                                    {std::make_shared<HistoryInbox>(), spsc::WakeSignal::create()}};
  LoaderHistorySink sink(tx);
  const uint32_t kinds[] = {kHistoryBackfill, kHistoryGap, kHistoryTpoPeriods, kHistoryProfile, kHistorySessions};
  for (size_t k = 0; k < std::size(kinds); ++k) {
    HistoryRequest r = request(kinds[k], kD0 * kDayNs, (kD0 + 1) * kDayNs);
    r.spec = {0, 60, 0};
    r.sessions = 2;
    r.shard = 1;
    ASSERT_TRUE(sink.send_history(std::move(r))) << kinds[k];
    HistoryLoad load;
    ASSERT_EQ(channel->receive_until(std::chrono::steady_clock::now(), load), HistoryChannel::Wait::Got);
    history_handle_request(root, std::move(load), shards);
    auto got = shards[1].inbox->try_receive();
    ASSERT_TRUE(got) << kinds[k];
    EXPECT_EQ(got->instrument_slot, ins.id);
    EXPECT_EQ(got->body.index(), k) << kinds[k];
  }
  EXPECT_FALSE(shards[0].inbox->try_receive());
  for (uint32_t kind : {0u, 10u, 16u, 17u}) EXPECT_FALSE(sink.send_history(request(kind, 0, 1))) << kind;
}

// A shard's TPO and session-profile views ask for earlier sessions; the loader
// answers them from the store and the shard folds them into what its views read.
TEST_F(ViewLoads, EarlierSessionsReachTheShardsViews) {
  std::map<int64_t, std::vector<Trade>> days;
  for (int64_t d : {0, 2, 3}) {
    days[kD0 + d] = trades_at((kD0 + d) * kDayNs + (2 + d) * kHour, 30, 5 * kMin, uint64_t(d * 100));
    record_day(kD0 + d, days[kD0 + d]);
  }
  LoaderShard shard = loader_shard(kD0 + 4);
  ShardState& s = shard.s;
  InstrumentState& inst = s.instruments[0];

  PanelDataNeed tpo = test::view_need(NeedKind::Tpo);
  tpo.tpo.sessions = 5;
  tpo.tpo.period_minutes = 30;
  ASSERT_TRUE(view_subscribe(s, tpo, 1, nullptr).has_value());
  PanelDataNeed volume = test::view_need(NeedKind::VolumeProfile);
  volume.profile.column.scope = ProfileScope::SessionsBack;
  volume.profile.column.count = 4;
  ASSERT_TRUE(view_subscribe(s, volume, 2, nullptr).has_value());
  shard.serve(root);

  TpoAggregate* agg = nullptr;
  for (auto& a : inst.aggregates)
    if (auto* t = dynamic_cast<TpoAggregate*>(a.get())) agg = t;
  ASSERT_NE(agg, nullptr);
  EXPECT_FALSE(agg->loading());
  EXPECT_TRUE(agg->history_exhausted());  // the store holds nothing older
  std::vector<int64_t> tpo_days;
  for (const bars::TpoProfile& p : agg->history()) tpo_days.push_back(p.session_day);
  EXPECT_EQ(tpo_days, (std::vector<int64_t>{kD0 + 3, kD0 + 2, kD0}));

  std::vector<std::pair<uint64_t, int64_t>> archived, want;
  for (const flow::LevelFlow& b : inst.flow.archive) archived.push_back({b.session, b.volume});
  // Four sessions back reach kD0 + 1, which was not recorded: kD0 is not one of them.
  for (int64_t d : {kD0 + 3, kD0 + 2}) {
    int64_t v = 0;
    for (const Trade& t : days[d]) v += t.qty;
    want.push_back({uint64_t(d), v});
  }
  EXPECT_EQ(archived, want);
  EXPECT_EQ(inst.session_history_requested, 0);
}

// A posting list is flagged whenever a trade may be missing beside it: the
// day's recorder dropped events, or the venue's trade ids have gaps.
TEST_F(ViewLoads, PostingsFlaggedForDropsAndTradeGaps) {
  const struct {
    uint64_t drops, gaps;
    uint8_t flag;
  } cases[] = {{0, 0, 0}, {1, 0, 1}, {0, 1, 1}, {2, 3, 1}};
  int64_t d = kD0;
  for (const auto& c : cases) {
    record_day(d, {{d * kDayNs + kHour, 1000, 2, 1, 1}, {d * kDayNs + 2 * kHour, 1000, 3, 2, 2}}, c.drops, c.gaps);
    PostingsRequest r;
    r.session_selector = 1;
    r.session = uint64_t(d);
    r.price = 1000;
    r.min_qty = 1;
    r.instrument_id = 1;
    r.wanted = 10;
    auto a = history_load_postings(root, r, ins);
    ASSERT_TRUE(a) << core::api_error_text(a.error());
    EXPECT_EQ(a->count, 2u) << c.drops << " " << c.gaps;
    EXPECT_EQ(a->flag, c.flag) << c.drops << " " << c.gaps;
    // Bars and profiles are built from what was recorded: gaps alone leave a replay complete.
    EXPECT_EQ(replay(d * kDayNs, (d + 1) * kDayNs).second.incomplete, c.drops > 0) << c.drops << " " << c.gaps;
    d += 2;
  }
}

// Postings of one price in an older session, against a model of the day's
// trades; the shard's query reaches the loader and comes back answered.
TEST_F(ViewLoads, PostingsOfAnOlderSessionInEachOrder) {
  std::vector<Trade> day;
  for (int i = 0; i < 60; ++i)
    day.push_back({kD0 * kDayNs + kHour + i * kMin, 1000 + i % 3, 1 + (i * 7) % 5, uint64_t(i + 1), uint8_t(i % 3)});
  record_day(kD0, day);
  std::vector<Trade> next = day;
  for (Trade& t : next) t.time += 2 * kDayNs;
  record_day(kD0 + 2, next, /*drops=*/1);  // a recording with drops: flagged
  PostingsRequest r;
  r.session_selector = 1;
  r.session = uint64_t(kD0);
  r.price = 1001;
  r.min_qty = 2;
  r.instrument_id = 1;
  // The model: matching trades, most recent first.
  std::vector<std::pair<int64_t, int64_t>> recent;  // (time, size)
  for (auto it = day.rbegin(); it != day.rend(); ++it)
    if (it->price == 1001 && it->qty >= 2) recent.push_back({it->time, it->qty});
  int64_t total = 0;
  for (const auto& p : recent) total += p.second;
  for (uint8_t mode : {0, 1, 2, 3}) {
    for (uint32_t wanted : {0u, 5u, 1000u}) {
      r.mode = mode;
      r.wanted = wanted;
      auto a = history_load_postings(root, r, ins);
      ASSERT_TRUE(a) << core::api_error_text(a.error());
      std::vector<std::pair<int64_t, int64_t>> want = recent;
      if (mode == 1) std::stable_sort(want.begin(), want.end(), [](auto x, auto y) { return x.second > y.second; });
      if (mode == 2) std::stable_sort(want.begin(), want.end(), [](auto x, auto y) { return x.second < y.second; });
      want.resize(std::min<size_t>(want.size(), wanted));
      std::vector<std::pair<int64_t, int64_t>> got;
      for (const flow::FlowPrint& p : a->rows) got.push_back({p.time, p.qty});
      EXPECT_EQ(got, want) << int(mode) << " " << wanted;
      EXPECT_EQ(a->count, recent.size());
      EXPECT_EQ(a->total, total);
      EXPECT_EQ(a->price, 1001);
      EXPECT_EQ(a->flag, 0);
    }
  }
  r.session = uint64_t(kD0 + 2);
  auto flagged = history_load_postings(root, r, ins);
  ASSERT_TRUE(flagged);
  EXPECT_EQ(flagged->flag, 1);
  r.session_selector = 0;  // the current session: the shard's, never the store's
  r.session = uint64_t(kD0);
  auto none = history_load_postings(root, r, ins);
  ASSERT_FALSE(none);
  EXPECT_EQ(none.error(), core::ApiError::no_data());

  // Through a shard whose tapes do not hold the session.
  ins.id = 1;
  ShardState s = test::make_shard(1, 1);
  s.instruments[0].instrument = ins;
  auto [channel, tx] = HistoryChannel::create();
  s.history_queries = std::make_shared<LoaderQuerySink>(tx);
  r.session_selector = 1;
  r.session = uint64_t(kD0);
  r.mode = 0;
  r.wanted = 3;
  auto reply = reply_new<ApiResult<FlowPostings>>();
  auto slot = reply;                                          // the query takes the caller's reference with it
  EXPECT_FALSE(flow_postings_query(s, r, slot).has_value());  // gone to the loader
  HistoryLoad load;
  ASSERT_EQ(channel->receive_until(std::chrono::steady_clock::now(), load), HistoryChannel::Wait::Got);
  EXPECT_EQ(history_load_kind(load), kLoadPostings);
  history_handle_request(root, std::move(load), {});
  auto answered = reply_wait(*reply, std::chrono::seconds(1));
  ASSERT_TRUE(answered && *answered);
  EXPECT_EQ((*answered)->count, recent.size());
  ASSERT_EQ((*answered)->rows.size(), 3u);
  EXPECT_EQ((*answered)->rows[0].time, recent[0].first);
}

// What the store holds of a session decides between an answer and no data:
// a session it never recorded answers empty and flagged, an unreadable
// coverage file falls back to the recorded days, and only a coverage whose
// entries give no trade ids has nothing to say.
TEST_F(ViewLoads, PostingsOfSessionsTheStoreHoldsInPartOrNotAtAll) {
  const std::vector<Trade> day = {{(kD0 + 2) * kDayNs + kHour, 1000, 4, 1, 1},
                                  {(kD0 + 2) * kDayNs + 2 * kHour, 1000, 6, 2, 2}};
  record_day(kD0 + 2, day);
  auto garbled = store::coverage_path(root, kVenue, ins.symbol.view(), kD0 + 2);
  std::filesystem::create_directories(garbled.parent_path());
  std::ofstream(garbled) << "{not json";
  write_coverage(kD0 + 4, {{"rec", 5, 5}});
  write_coverage(kD0 + 6, {{"missing", 1, 100}});
  const struct {
    int64_t session;
    bool answered;
    uint64_t count;
    uint8_t flag;
  } cases[] = {
      {kD0 + 9, true, 0, 1},   // never recorded
      {kD0 + 2, true, 2, 0},   // coverage unreadable: the recorded day answers
      {kD0 + 4, false, 0, 0},  // no entry gives trade ids
      {kD0 + 6, true, 0, 1},   // the one recording does not open
  };
  for (const auto& c : cases) {
    PostingsRequest r;
    r.session_selector = 1;
    r.session = uint64_t(c.session);
    r.price = 1000;
    r.instrument_id = 1;
    r.wanted = 10;
    auto a = history_load_postings(root, r, ins);
    ASSERT_EQ(a.has_value(), c.answered) << c.session - kD0;
    if (!c.answered) {
      EXPECT_EQ(a.error(), core::ApiError::no_data());
      continue;
    }
    EXPECT_EQ(a->count, c.count) << c.session - kD0;
    EXPECT_EQ(a->rows.size(), c.count) << c.session - kD0;
    EXPECT_EQ(a->total, c.count == 0 ? 0 : 10) << c.session - kD0;
    EXPECT_EQ(a->flag, c.flag) << c.session - kD0;
    EXPECT_EQ(a->price, 1000);
  }
}

// A chart subscribed on a shard builds its series from the tapes, then asks
// the loader for the session before; the answer goes in front of the series.
TEST_F(ViewLoads, AChartsSeriesIsBackFilledFromTheStore) {
  std::vector<Trade> older = trades_at(kD0 * kDayNs + kHour, 30, 3 * kMin, 1);
  std::vector<Trade> before = trades_at((kD0 + 2) * kDayNs + 5 * kHour, 90, 2 * kMin + 7 * kSec, 500);
  before[3].qty = 0;  // never counted
  record_day(kD0, older);
  record_day(kD0 + 2, before);
  LoaderShard shard = loader_shard(kD0 + 3);
  ShardState& s = shard.s;
  InstrumentState& inst = s.instruments[0];
  ASSERT_TRUE(subscription_create(s, minute_chart(2'000)).has_value());
  shard_catch_up_series(s, [] { return int64_t{0}; });  // built from the (empty) tapes, in one pass
  shard.serve(root);

  std::map<int64_t, std::pair<int64_t, int64_t>> model;  // minute: (volume, close)
  for (const Trade& t : before)
    if (t.qty > 0) model[t.time / kMin * kMin] = {model[t.time / kMin * kMin].first + t.qty, t.price};
  const bars::BarSeries& series = inst.bar_series[0].series;
  ASSERT_EQ(series.bars.size(), model.size());
  auto it = model.begin();
  for (size_t k = 0; k < model.size(); ++k, ++it) {
    EXPECT_EQ(series.bars[k].open_time, it->first) << k;
    EXPECT_EQ((std::pair<int64_t, int64_t>{series.bars[k].volume, series.bars[k].close}), it->second) << k;
  }
  EXPECT_EQ(inst.bar_series[0].backfill_stopped, 0);  // older sessions are recorded
}

// A market open every day, recorded Thursday, Friday and Monday but not over
// the weekend: with the shard's views as the engine gives them to its shards,
// a chart scrolled back gets every recorded day's bars, the empty weekend
// sessions passed over, and back-fill stops at the first recorded day.
TEST_F(ViewLoads, AChartScrolledBackGetsEveryRecordedDayPastAWeekend) {
  std::vector<Trade> all;
  for (int64_t d : {-3, -2, 1}) {  // kD0 is a Sunday
    std::vector<Trade> day =
        trades_at((kD0 + d) * kDayNs + 9 * kHour, 40, 3 * kMin + 11 * kSec, uint64_t(d + 10) * 100);
    record_day(kD0 + d, day);
    all.insert(all.end(), day.begin(), day.end());
  }
  LoaderShard shard = loader_shard(kD0 + 2);
  ShardState& s = shard.s;
  s.series_demands = std::make_shared<ViewSeriesDemands>();
  InstrumentState& inst = s.instruments[0];
  ASSERT_TRUE(subscription_create(s, minute_chart(5'000)).has_value());
  shard_catch_up_series(s, [] { return int64_t{0}; });
  int rounds = 0;
  for (; rounds < 12 && inst.bar_series[0].backfill_pending; ++rounds) shard.serve(root);
  EXPECT_EQ(rounds, 5);  // Monday, Sunday, Saturday, Friday, Thursday
  EXPECT_EQ(inst.bar_series[0].backfill_stopped, 1);

  std::map<int64_t, int64_t> model;  // minute: volume
  for (const Trade& t : all)
    if (t.qty > 0) model[t.time / kMin * kMin] += t.qty;
  const bars::BarSeries& series = inst.bar_series[0].series;
  ASSERT_EQ(series.bars.size(), model.size());
  auto it = model.begin();
  for (size_t k = 0; k < model.size(); ++k, ++it)
    EXPECT_EQ((std::pair<int64_t, int64_t>{series.bars[k].open_time, series.bars[k].volume}),
              (std::pair<int64_t, int64_t>{it->first, it->second}))
        << k;
}

}  // namespace
}  // namespace qx::engine::history
