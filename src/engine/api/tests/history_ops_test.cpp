// Recorded-history reads through the engine handle on a started engine with a
// recordings folder: the store fixtures are written with the store's own
// writer, the answers checked against a plain model of what they hold.
#include <gtest/gtest.h>

#include <cstring>
#include <map>

#include "../../runtime/tests/engine_fixture.hpp"
#include "engine/api/engine_api.hpp"
#include "engine/runtime/threads.hpp"
#include "store/hist.hpp"
#include "store/seal.hpp"
#include "store/tests/test_util.hpp"
#include "store/writer.hpp"

namespace qx::engine {
namespace {

using store::test::make_event;

constexpr int64_t kSec = 1'000'000'000;
constexpr int64_t kMin = 60 * kSec;
constexpr int64_t kDayNs = 24 * 60 * kMin;
// Counted in days, so times multiply it by `kDayNs`, while store folders take it through
// `days_to_day_number`.
constexpr int64_t kD0 = 19'792;  // 2024-03-10

// Folds success and failure into one string, so a single EXPECT_EQ covers both and a failing check
// prints the error itself.
template <class T>
std::string text(const ApiResult<T>& r) {
  return r ? "ok" : core::api_error_text(r.error());
}

struct Trade {
  int64_t time, price, qty;
  uint8_t side;
};

// Takes side before id, the reverse of `make_event`, and passes `t` for both of its time
// arguments. The flag value 2 is set only for the levels of a snapshot.
core::MarketEvent ev(uint8_t kind, int64_t t, int64_t price = 0, int64_t qty = 0, uint8_t side = 0, uint64_t id = 0,
                     bool snapshot = false) {
  core::MarketEvent e = make_event(kind, t, price, qty, id, side, 0, t);
  if (snapshot) e.set_flags(2);
  return e;
}

struct HistoryOps : ::testing::Test {
  // Declared before `api`, so it is destroyed after the engine handle that was configured with its
  // path.
  store::test::TempDir tmp;
  std::unique_ptr<EngineApiHandle> api;
  core::Instrument ins;
  // Single source for both sides of the comparison: SetUp writes these to the store and
  // `minutes()` folds the same list into the expected bars.
  std::vector<Trade> trades;

  void SetUp() override {
    EngineConfig c = test::small_config(4, 2);
    c.settings.recording_dir = tmp.path;
    c.feeds.push_back(std::make_unique<test::ScriptedFeed>("f", std::vector<uint32_t>{1, 2, 3, 4}));
    auto e = engine_build(std::move(c), test::null_log());
    ASSERT_TRUE(e.has_value());
    api = std::make_unique<EngineApiHandle>(*e);
    // Must be set before the first call of `day()`, which builds the folder from its venue and
    // symbol.
    ins = api->list_instruments()[2];  // instrument 3

    // Day kD0: 90 minutes of trades, sealed (the seal leaves its one-minute file).
    for (int i = 0; i < 180; ++i)
      trades.push_back({kD0 * kDayNs + 3600 * kSec + i * 30 * kSec + 7 * kSec, 1000 + (i * 13) % 40, 1 + i % 5,
                        uint8_t(i % 3 == 0 ? 2 : 1)});
    auto w = store::day_writer_create(day(kD0), ins, store::BookMode::None);
    ASSERT_TRUE(w);
    uint64_t id = 1;
    for (const Trade& t : trades)
      ASSERT_TRUE(store::day_writer_append(**w, make_event(1, t.time, t.price, t.qty, id++, t.side, 0, t.time)));
    ASSERT_TRUE(store::seal_day(std::move(*w)));

    // Day kD0 + 1: a book with a snapshot and updates for the heat read.
    auto b = store::day_writer_create(day(kD0 + 1), ins, store::BookMode::L2);
    ASSERT_TRUE(b);
    const int64_t t0 = heat_start();
    // The snapshot puts bids at 999, 998, 997 and asks at 1001, 1002, 1003, with sizes 10, 20, 30
    // going outwards.
    std::vector<core::MarketEvent> events{ev(3, t0, 0, 0, 2, ~uint64_t(0)), ev(4, t0)};
    for (int k = 1; k <= 3; ++k) {
      events.push_back(ev(2, t0, 1000 - k, 10 * k, 0, 0, true));
      events.push_back(ev(2, t0, 1000 + k, 10 * k, 1, 0, true));
    }
    events.push_back(ev(5, t0, 0, 0, 0, ~uint64_t(0)));
    // Updates come every 250 ms up to `t0` + 10 s and cycle through the three bid prices: i = 1
    // sets 998 to size 6, i = 40 sets 998 to 45. The heat test's 8 s range thus ends while updates
    // still arrive.
    for (int i = 1; i <= 40; ++i) events.push_back(ev(2, t0 + i * int64_t{250'000'000}, 999 - i % 3, 5 + i, 0));
    for (const auto& x : events) ASSERT_TRUE(store::day_writer_append(**b, x));
    // Closed without a seal, unlike the day before, so the heat test reads an unsealed day.
    store::day_writer_close(std::move(*b));

    // Started last, when both days are already on disk.
    ASSERT_TRUE(engine_start_threads(api->engine()).has_value());
  }
  void TearDown() override {
    // TearDown also runs after a failed ASSERT in SetUp, when `api` may still be null.
    if (api) engine_stop_and_join(api->engine());
  }
  store::Path day(int64_t days) {
    return store::store_day_folder(tmp.path, uint8_t(ins.venue), ins.symbol.view(), store::days_to_day_number(days));
  }
  static int64_t heat_start() { return (kD0 + 1) * kDayNs + 10 * 3600 * kSec; }

  // The model: one bar per minute, side 1 buys and anything else sells.
  struct M {
    int64_t open, high, low, close, volume, delta;
    uint32_t count;
  };
  // Relies on `trades` being in time order: the first trade of a minute sets the open, the latest
  // one the close. The minute 01:00 holds trades at :07 (1000, size 1, side 2) and :37 (1013, size
  // 2, side 1), giving open and low 1000, high and close 1013, volume 3, delta +1, count 2. The
  // 180 trades make 90 bars.
  std::map<int64_t, M> minutes() const {
    std::map<int64_t, M> model;
    for (const Trade& t : trades) {
      auto [it, fresh] = model.try_emplace(t.time / kMin * kMin, M{t.price, t.price, t.price, t.price, 0, 0, 0});
      M& m = it->second;
      m.high = std::max(m.high, t.price);
      m.low = std::min(m.low, t.price);
      m.close = t.price;
      m.volume += t.qty;
      m.delta += t.side == 1 ? t.qty : -t.qty;
      ++m.count;
    }
    return model;
  }
  static void expect_model(const std::vector<bars::Bar>& got, const std::map<int64_t, M>& model) {
    // Keeps `it` from running past the end of the model in the loop below. A failure here leaves
    // only this helper; the calling test goes on.
    ASSERT_EQ(got.size(), model.size());
    auto it = model.begin();
    for (size_t k = 0; k < got.size(); ++k, ++it) {
      const bars::Bar& b = got[k];
      EXPECT_EQ(b.open_time, it->first) << k;
      // Compared as one list, so a mismatch prints the whole bar.
      EXPECT_EQ((std::vector<int64_t>{b.open, b.high, b.low, b.close, b.volume, b.delta, int64_t(b.trades)}),
                (std::vector<int64_t>{it->second.open, it->second.high, it->second.low, it->second.close,
                                      it->second.volume, it->second.delta, int64_t(it->second.count)}))
          << k;
    }
  }
};

TEST_F(HistoryOps, DetailAndOverviewReplaceTheCallersRecord) {
  history::DetailAnswer detail;
  detail.bars.resize(5);  // replaced, not added to
  // Set to the opposite of the expected answer, so the check below proves that the read wrote it.
  detail.partial = true;
  history::DetailRequest dr{{0, 60, 0}, kD0 * kDayNs, (kD0 + 1) * kDayNs, {}};
  ASSERT_EQ(text(api->read_history_detail(3, dr, detail)), "ok");
  EXPECT_FALSE(detail.partial);
  expect_model(detail.bars, minutes());

  history::OverviewAnswer overview;
  overview.bars.resize(3);
  // The limit of 1000 is above the 90 bars stored, so nothing is trimmed.
  history::OverviewRequest orq{history::kIntervalSeconds, 60, INT64_MAX, 1000, 0, {}};
  ASSERT_EQ(text(api->read_history_overview(3, orq, overview)), "ok");
  EXPECT_FALSE(overview.trimmed);
  expect_model(overview.bars, minutes());
  // Asking for fewer bars keeps the newest ones.
  orq.count = 10;
  ASSERT_EQ(text(api->read_history_overview(3, orq, overview)), "ok");
  EXPECT_TRUE(overview.trimmed);
  ASSERT_EQ(overview.bars.size(), 10u);
  // With 90 bars from 01:00 to 02:29, the ten kept start at 02:20.
  EXPECT_EQ(overview.bars.back().open_time, minutes().rbegin()->first);
}

TEST_F(HistoryOps, HeatAppendsToTheCallersList) {
  std::vector<book::HeatRecord> cells(1);
  cells[0].b = -42;  // a record the caller already held stays first
  history::HeatRequest hr{{kSec, 1, 16}, heat_start(), heat_start() + 8 * kSec, {}};
  ASSERT_EQ(text(api->read_history_heat(3, hr, cells)), "ok");
  ASSERT_GT(cells.size(), 1u);
  EXPECT_EQ(cells[0].b, -42);
  // A copy, since the second read may reallocate `cells` and invalidate anything pointing into it.
  const std::vector<book::HeatRecord> once(cells.begin() + 1, cells.end());
  ASSERT_EQ(text(api->read_history_heat(3, hr, cells)), "ok");
  ASSERT_EQ(cells.size(), 1 + 2 * once.size());
  EXPECT_EQ(0, std::memcmp(cells.data() + 1 + once.size(), once.data(), once.size() * sizeof(book::HeatRecord)));
}

TEST_F(HistoryOps, ErrorsOfTheTableAndOfTheLoaderPassThrough) {
  history::DetailAnswer detail;
  history::OverviewAnswer overview;
  std::vector<book::HeatRecord> cells;
  const history::DetailRequest dr{{0, 60, 0}, kD0 * kDayNs, (kD0 + 1) * kDayNs, {}};
  const history::OverviewRequest orq{history::kIntervalSeconds, 60, INT64_MAX, 10, 0, {}};
  const history::HeatRequest hr{{kSec, 1, 16}, heat_start(), heat_start() + kSec, {}};
  // The ids just outside the engine's four instruments, 1 to 4. The requests are otherwise well
  // formed, so the id alone is at fault.
  for (uint32_t id : {0u, 5u}) {
    const std::string want = "UnknownInstrument(InstrumentId(" + std::to_string(id) + "))";
    EXPECT_EQ(text(api->read_history_detail(id, dr, detail)), want);
    EXPECT_EQ(text(api->read_history_overview(id, orq, overview)), want);
    EXPECT_EQ(text(api->read_history_heat(id, hr, cells)), want);
  }
  struct Case {
    history::DetailRequest req;
    uint32_t id;
    std::string want;
  };
  // Each case has one fault: the second has a range that is not empty, the third a valid bar spec.
  const Case cases[] = {
      {{{0, 60, 0}, 5, 5, {}}, 3, "Invalid(\"read_detail: empty range\")"},
      {{{1, 0, 0}, 0, kDayNs * (kD0 + 1), {}}, 3, "Invalid(\"read_detail: invalid bar spec\")"},
      {{{0, 60, 0}, (kD0 + 5) * kDayNs, (kD0 + 6) * kDayNs, {}}, 3, "NoData"},  // a day not recorded
  };
  for (const Case& c : cases) {
    // Restored for each case, so the size check does not depend on the case before.
    detail.bars.resize(2);
    EXPECT_EQ(text(api->read_history_detail(c.id, c.req, detail)), c.want);
    EXPECT_EQ(detail.bars.size(), 2u);  // a failed read leaves the record alone
  }
  history::OverviewRequest bad = orq;
  bad.interval_kind = 3;
  EXPECT_EQ(text(api->read_history_overview(3, bad, overview)),
            "Invalid(\"" + std::string(history::kOverviewIntervalText) + "\")");
  cells.resize(1);
  // This day is recorded, but with `BookMode::None` and trades only, so a heat read finds nothing
  // to build on.
  EXPECT_EQ(text(api->read_history_heat(3, {hr.params, kD0 * kDayNs, kD0 * kDayNs + kSec, {}}, cells)), "NoData");
  EXPECT_EQ(cells.size(), 1u);
}

}  // namespace
}  // namespace qx::engine
