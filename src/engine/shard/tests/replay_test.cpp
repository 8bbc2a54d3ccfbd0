// Whole recorded days through one shard: two runs give identical state
// digests and stream records; bars, profiles and TPO the engine builds equal
// those the bar module builds directly from the same trades; and once warm the
// event path takes nothing from operator new.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <map>
#include <thread>

#include "bars/profile.hpp"
#include "bars/series.hpp"
#include "bars/tpo.hpp"
#include "core/paged_pool.hpp"
#include "core/tests/count_new.hpp"
#include "engine/shard/tests/fixture.hpp"

namespace qx::engine {
namespace {

using K = core::MarketEventKind;

// Bars, a volume profile and a TPO profile fed by the engine's in-session trades.
class BarsAggregate final : public TradeAggregate {
 public:
  BarsAggregate()
      : series(*bars::series_new_from_bar_spec({0, 1, 0}, bars::utc_day_calendar(), 64, 1024)),
        profile(bars::profile_new()),
        tpo(bars::tpo_new(0, 0, 30, 1, 2)) {}
  void on_session_trade(int64_t t, int64_t price, int64_t qty, uint8_t side) override {
    bars::bar_series_apply_trade(series, t, price, qty, side);
    bars::profile_add_trade(profile, price, qty, side, t);
    bars::tpo_add_trade(tpo, t, price);
  }
  void on_session_roll(int64_t day, int64_t start, int64_t) override { bars::tpo_reset(tpo, day, start); }
  void on_reset() override {}
  void digest(book::StateDigest& d) const override {
    d.lane(series.bars.size());
    for (size_t k = 0; k < series.bars.size(); ++k) {
      d.lane(static_cast<uint64_t>(series.bars[k].close));
      d.lane(static_cast<uint64_t>(series.bars[k].volume));
    }
  }
  bars::BarSeries series;
  bars::VolumeProfile profile;
  bars::TpoProfile tpo;
};

struct DayRun {
  uint64_t digest = 0;
  uint64_t oms_digest = 0;
  std::vector<core::StreamRecord> records;
};

// Plays two instruments' days through a shard with paper orders placed on the way.
DayRun play(const std::vector<core::MarketEvent>& day) {
  ShardState s = test::make_shard(1, 2);
  auto ring = std::make_shared<spsc::BroadcastRing<core::StreamRecord>>(1 << 20);
  core::StreamReader reader(ring, 1);
  shard_install_stream(s, ring);
  EXPECT_TRUE(shard_register_reader(s, 1, nullptr, 0));
  for (auto& inst : s.instruments) {
    inst.stream_mask = 1;
    inst.stream_kinds = 0x0F;
    inst.aggregates.push_back(std::make_unique<BarsAggregate>());
  }
  size_t k = 0;
  for (const auto& e : day) {
    shard_apply_event(s, e, 0);
    if (++k % 5'000 == 0) {
      oms::OrderRequest r;
      r.qty = 3;
      r.instrument_id = 1 + static_cast<uint32_t>(k / 5'000 % 2);
      r.order_type = oms::OrderType::Limit;
      r.limit_price = 100'000 + static_cast<int64_t>(k / 5'000 % 7) - 3;
      r.side = k / 5'000 % 3 ? oms::Side::Buy : oms::Side::Sell;
      r.time_in_force = oms::TimeInForce::Gtc;
      shard_handle_order(s, oms::MsgNew{r});
    }
    if (k % 50'000 == 0) shard_flow_upkeep(s);
  }
  DayRun out;
  out.digest = shard_state_digest(s);
  out.oms_digest = shard_oms_digest(s);
  core::StreamRecord rec;
  while (reader.read_next(rec).status == spsc::BroadcastStatus::Record) out.records.push_back(rec);
  return out;
}

std::vector<core::MarketEvent> two_instrument_day(size_t n) {
  auto a = test::market_day(1, 11, n / 2, 300);
  auto b = test::market_day(2, 12, n / 2, 300);
  std::vector<core::MarketEvent> out;
  std::merge(a.begin(), a.end(), b.begin(), b.end(), std::back_inserter(out),
             [](const core::MarketEvent& x, const core::MarketEvent& y) { return x.ts_exch < y.ts_exch; });
  return out;
}

TEST(Replay, TwoRunsOverTheSameDayGiveIdenticalDigestsAndRecords) {
  const auto day = two_instrument_day(200'000);
  const DayRun a = play(day);
  const DayRun b = play(day);
  EXPECT_EQ(a.digest, b.digest);
  EXPECT_EQ(a.oms_digest, b.oms_digest);
  ASSERT_EQ(a.records.size(), b.records.size());
  EXPECT_GT(a.records.size(), 1'000u);
  EXPECT_EQ(std::memcmp(a.records.data(), b.records.data(), a.records.size() * sizeof(core::StreamRecord)), 0);
  // A different day gives a different digest.
  auto other = day;
  other[other.size() / 2].qty += 1;
  EXPECT_NE(play(other).digest, a.digest);
}

TEST(Replay, EngineBarsProfilesAndTpoEqualThoseBuiltDirectly) {
  const auto day = test::market_day(1, 21, 100'000, 200);
  ShardState s = test::make_shard(1, 1);
  auto agg = std::make_unique<BarsAggregate>();
  BarsAggregate* engine_side = agg.get();
  s.instruments[0].aggregates.push_back(std::move(agg));
  // The direct side: every trade with a quantity, its side as given or by the
  // tick rule against a plain map book kept here.
  BarsAggregate direct;
  std::map<int64_t, int64_t> bids, asks;
  int64_t last_price = 0;
  uint8_t last_side = 255;
  int64_t day_index = INT64_MIN;
  for (const auto& e : day) {
    shard_apply_event(s, e, 0);
    const int64_t t = e.ts_exch;
    if (t / 86'400'000'000'000 != day_index) {
      day_index = t / 86'400'000'000'000;
      direct.on_session_roll(day_index, day_index * 86'400'000'000'000, 0);
    }
    if (e.kind() == K::BookLevel) {
      auto& m = e.side() == 0 ? bids : asks;
      if (e.qty <= 0)
        m.erase(e.price);
      else
        m[e.price] = e.qty;
    } else if (e.kind() == K::Trade && e.qty >= 1) {
      uint8_t side = e.side();
      if (side != 1 && side != 2) {
        if (!asks.empty() && e.price >= asks.begin()->first)
          side = 1;
        else if (!bids.empty() && e.price <= bids.rbegin()->first)
          side = 2;
        else if (last_side == 255 || e.price > last_price)
          side = 1;
        else if (e.price < last_price)
          side = 2;
        else
          side = last_side == 2 ? 2 : 1;
      }
      direct.on_session_trade(t, e.price, e.qty, side);
      last_price = e.price;
      last_side = side;
    }
  }
  const bars::BarSeries& x = engine_side->series;
  const bars::BarSeries& y = direct.series;
  ASSERT_EQ(x.bars.size(), y.bars.size());
  ASSERT_GT(x.bars.size(), 10u);
  EXPECT_EQ(std::memcmp(x.bars.data(), y.bars.data(), x.bars.size() * sizeof(bars::Bar)), 0);
  ASSERT_EQ(x.cells.size(), y.cells.size());
  EXPECT_EQ(std::memcmp(x.cells.data(), y.cells.data(), x.cells.size() * sizeof(bars::FootprintCell)), 0);
  bars::profile_recompute_summary(engine_side->profile);
  bars::profile_recompute_summary(direct.profile);
  const bars::VolumeProfile& vx = engine_side->profile;
  const bars::VolumeProfile& vy = direct.profile;
  EXPECT_EQ(std::memcmp(&vx.totals, &vy.totals, sizeof(vx.totals)), 0);
  EXPECT_EQ(vx.min_key, vy.min_key);
  EXPECT_EQ(vx.max_key, vy.max_key);
  ASSERT_EQ(vx.window.size(), vy.window.size());
  EXPECT_EQ(std::memcmp(vx.window.data(), vy.window.data(), vx.window.size() * sizeof(bars::FootprintCell)), 0);
  EXPECT_EQ(engine_side->tpo.period, direct.tpo.period);
  EXPECT_EQ(engine_side->tpo.letters.size(), direct.tpo.letters.size());
  EXPECT_EQ(engine_side->tpo.low_row, direct.tpo.low_row);
  EXPECT_EQ(engine_side->tpo.high_row, direct.tpo.high_row);
}

TEST(Replay, SteadyStateTakesNothingFromOperatorNew) {
  core::PoolProvisioner prov;
  auto pool = prov.new_pool();
  uint64_t calls = 0;
  std::thread t([&] {
    ASSERT_TRUE(core::pool_install(std::move(pool)));
    {
      const auto day = test::market_day(1, 31, 120'000, 400);
      ShardState s = test::make_shard(1, 1);
      auto ring_out = std::make_shared<spsc::BroadcastRing<core::StreamRecord>>(1 << 12);
      shard_install_stream(s, ring_out);
      ASSERT_TRUE(shard_register_reader(s, 1, nullptr, 0));
      InstrumentState& inst = s.instruments[0];
      inst.stream_mask = 1;
      inst.stream_kinds = 0x0F;
      inst.interval_ns = 1'000'000'000;
      auto ring = std::make_shared<spsc::SpscRing<core::MarketEvent>>(1 << 12);
      s.recorder.ring = ring;
      s.recorder.state = 0;
      flow::flow_reserve(inst.flow, 100'000 - 2'000, 100'000 + 2'000);
      auto step = [&](size_t k) {
        shard_apply_event(s, day[k], 0);
        if (k % 64 == 0) {
          ring->read_index.store(ring->write_index.load());  // the recorder keeps up
          shard_flow_upkeep(s);
          shard_housekeeping(s, engine_now_ns());
        }
        if (k % 32 == 0) prov.run_pass();
      };
      const size_t warm = day.size() / 2;
      for (size_t k = 0; k < warm; ++k) step(k);
      t_count_new = true;
      for (size_t k = warm; k < day.size(); ++k) step(k);
      t_count_new = false;
      calls = g_new_calls.load();
    }
    core::pool_uninstall();
  });
  t.join();
  EXPECT_EQ(calls, 0u);
}

}  // namespace
}  // namespace qx::engine
