// Per-frame rules of the chart's layers.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>

#include "engine/views/snapshot.hpp"
#include "scene/candle/overlays.hpp"
#include "sdk/panels/chart/panel_flow.hpp"
#include "sdk/panels/chart/panel_layers.hpp"
#include "sdk/panels/chart/panel_mirror.hpp"
#include "sdk/panels/chart/tests/wired_views.hpp"

namespace qx::sdk {
namespace {

std::vector<bars::Bar> ranged(std::initializer_list<int64_t> ranges) {
  std::vector<bars::Bar> out;
  int64_t i = 0;
  for (int64_t r : ranges) {
    bars::Bar b;
    b.index = static_cast<uint64_t>(kBarIdBias + i++);
    b.low = r == INT64_MAX ? -5 : 1000;  // the widest range overflows a plain subtraction
    b.high = r == INT64_MAX ? r : 1000 + r;
    out.push_back(b);
  }
  return out;
}

TEST(ChartLayersTest, IcebergGroupingWithHysteresis) {
  EXPECT_EQ(iceberg_group_step(0, 400), 2u);   // ceil(460 / 400) = 2
  EXPECT_EQ(iceberg_group_step(0, 2000), 6u);  // ceil(5.75) = 6
  EXPECT_EQ(iceberg_group_step(0, 0), 1u);
  EXPECT_EQ(iceberg_group_step(0, 1e9), 50u);
  // With 4 stored: a new 3 keeps 4, a new 2 gives 2, a new 5 gives 5.
  EXPECT_EQ(iceberg_group_step(4, 1000), 4u);  // g = 3
  EXPECT_EQ(iceberg_group_step(4, 600), 2u);   // g = 2
  EXPECT_EQ(iceberg_group_step(4, 1700), 5u);  // g = 5
  EXPECT_EQ(iceberg_group_step(7, 1000), 3u);  // 7 is not a step: replaced
}

// Iceberg settings that show a mark at once: a 2 s window, one refill, and the least size.
core::IcebergSettings shown_at_once(int64_t min_size = 0) {
  core::IcebergSettings is;
  is.enabled = 1;
  is.window_ms = 2'000;
  is.min_refills = 1;
  is.min_size = min_size;
  return is;
}

// Iceberg levels over the candles age on the book's market clock carried on to
// the wall clock at the view's rate: a quiet market that publishes no new book
// still fades a level after its window and then hides it.
TEST(ChartLayersTest, IcebergLevelsAgeOnTheCarriedMarketClock) {
  constexpr int64_t kMarket = 1'700'000'000'000'000'000, kPublished = 1'800'000'000'000'000'000;
  constexpr int64_t kMs = 1'000'000;
  struct Case {
    uint32_t speed;  // thousandths of real time; 0 live
    int64_t wall_after_ms;
    int opacity;  // -1: not shown
  };
  const Case cases[] = {
      {0, 0, 255},        {0, 1'900, 255},     {0, 2'500, 128},  // 255 - floor(0.5 s × 255 / 1 s)
      {0, 3'500, -1},     {2'000, 1'250, 128},                   // twice real time: 2.5 s of market time
      {2'000, 1'600, -1}, {500, 5'000, 128},                     // half real time: 2.5 s
  };
  for (const Case& c : cases) {
    engine::DomSnapshot d = test::iceberg_book(kMarket);
    d.header.published_ns = kPublished;
    d.header.replay_speed = c.speed;
    const core::IcebergSettings is = shown_at_once();
    CandleIcebergs ib;
    std::shared_ptr<scene::OverlayState> flow;
    std::vector<IcebergMark> hover;
    candle_icebergs_update(ib, flow, hover, &d, 1, is, kPublished);  // the mark is seen at once
    ASSERT_TRUE(flow);
    ASSERT_EQ(flow->levels.size(), 1u);
    candle_icebergs_update(ib, flow, hover, &d, 1, is, kPublished + c.wall_after_ms * kMs);
    const std::string what = "speed " + std::to_string(c.speed) + ", " + std::to_string(c.wall_after_ms) + " ms";
    if (c.opacity < 0) {
      EXPECT_TRUE(flow->levels.empty()) << what;
      EXPECT_TRUE(hover.empty()) << what;
    } else {
      ASSERT_EQ(flow->levels.size(), 1u) << what;
      EXPECT_EQ(flow->levels[0].opacity, c.opacity) << what;
      EXPECT_EQ(flow->levels[0].price, 10'008) << what;
    }
  }
}

// A book lists every refilled level again at each publication. With more of them than
// the chart keeps marks for (96), the chart takes in only what changed: the one level
// refilled twice stays drawn from frame to frame, however many frames see the book, and
// ages from when it was first seen (it fades after its 2 s and is gone after 3 s).
TEST(ChartLayersTest, IcebergLevelsOfABigBookStayAndAgeAcrossFrames) {
  constexpr int64_t kMarket = 1'700'000'000'000'000'000, kMs = 1'000'000;
  engine::DomSnapshot d = test::iceberg_book(kMarket);
  d.rows.clear();
  for (int64_t p = 10'120; p >= 10'000; --p) {
    engine::DomRow r;
    r.price = p;
    if (p == 10'060) {
      r.ask_refills = 2;
      r.traded.buy_volume = 500;
    } else {
      r.bid_refills = 1;
      r.traded.sell_volume = 10;
    }
    d.rows.push_back(r);
  }
  core::IcebergSettings is = shown_at_once();
  is.min_refills = 2;
  CandleIcebergs ib;
  std::shared_ptr<scene::OverlayState> flow;
  std::vector<IcebergMark> hover;
  for (int64_t k = 0; k <= 32; ++k) {  // a publication every 100 ms of market time
    const int64_t age_ms = k * 100;
    d.header.market_time_ns = d.header.published_ns = kMarket + age_ms * kMs;
    candle_icebergs_update(ib, flow, hover, &d, uint64_t(k + 1), is, d.header.published_ns);
    ASSERT_TRUE(flow);
    if (age_ms > 3'000) {
      EXPECT_TRUE(flow->levels.empty()) << age_ms << " ms";
      continue;
    }
    ASSERT_EQ(flow->levels.size(), 1u) << age_ms << " ms";
    EXPECT_EQ(flow->levels[0].price, 10'060) << age_ms << " ms";
    const int want = age_ms <= 2'000 ? 255 : std::max<int>(1, 255 - int((age_ms - 2'000) * 255 / 1'000));
    EXPECT_EQ(flow->levels[0].opacity, want) << age_ms << " ms";
  }
}

// An iceberg level over the candles tells what traded against its side at the price
// (sellers into a bid, buyers into an offer), in its label and its hover, while the least
// size of the settings counts what it hid beyond what it showed, as the ladder's does: a
// level that traded exactly down to its shown size before it refilled hid nothing.
TEST(ChartLayersTest, IcebergLevelsTellWhatTradedAgainstTheirSide) {
  constexpr int64_t kMarket = 1'700'000'000'000'000'000;
  struct Case {
    uint8_t side;
    int64_t hidden, sold, bought;  // hidden beyond the shown size; the row's traded volumes
    int64_t min_size;
    int64_t want;  // the level's size; -1: not shown
  };
  const Case cases[] = {
      {0, 0, 150'000'000, 7'000'000, 0, 150'000'000},                      // the bid: sellers hit it
      {0, 0, 150'000'000, 7'000'000, 100'000'000, -1},                     // plenty traded, but nothing hidden
      {0, 100'000'000, 150'000'000, 7'000'000, 100'000'000, 150'000'000},  // enough hidden
      {0, 20'000'000, 90'000'000, 0, 0, 90'000'000},                       // the hidden size is not the traded
      {0, 95'000'000, 90'000'000, 500'000'000, 100'000'000, -1},           // too little hidden at the bid
      {1, 0, 3'000'000, 42'000'000, 0, 42'000'000},                        // the offer: buyers lift it
  };
  scene::IcebergLevel first;
  for (const Case& c : cases) {
    engine::DomSnapshot d = test::iceberg_book(kMarket);
    engine::DomRow& r = d.rows[0];
    r.bid_refills = r.ask_refills = 0;
    r.bid_hidden = r.ask_hidden = 0;
    (c.side == 0 ? r.bid_refills : r.ask_refills) = 2;
    (c.side == 0 ? r.bid_hidden : r.ask_hidden) = c.hidden;
    r.traded.sell_volume = c.sold;
    r.traded.buy_volume = c.bought;
    const core::IcebergSettings is = shown_at_once(c.min_size);
    CandleIcebergs ib;
    std::shared_ptr<scene::OverlayState> flow;
    std::vector<IcebergMark> hover;
    candle_icebergs_update(ib, flow, hover, &d, 1, is, kMarket);
    const std::string what = "side " + std::to_string(c.side) + ", hidden " + std::to_string(c.hidden) + ", least " +
                             std::to_string(c.min_size);
    ASSERT_TRUE(flow) << what;
    if (c.want < 0) {
      EXPECT_TRUE(flow->levels.empty()) << what;
      EXPECT_TRUE(hover.empty()) << what;
      continue;
    }
    ASSERT_EQ(flow->levels.size(), 1u) << what;
    EXPECT_EQ(flow->levels[0].size, c.want) << what;
    EXPECT_EQ(flow->levels[0].side, c.side) << what;
    ASSERT_EQ(hover.size(), 1u) << what;
    EXPECT_EQ(hover[0].traded, c.want) << what;
    if (&c == &cases[0]) first = flow->levels[0];
  }
  // The label of the first case reads its traded size, not the 0 of its hidden size.
  core::Instrument inst;
  std::memcpy(inst.symbol.bytes, "BTCUSDT", 7);
  inst.symbol.len = 7;
  inst.tick_units = 1;
  inst.price_exp = 2;
  inst.qty_exp = 8;
  const scene::IcebergLabel l = scene::iceberg_label_layout(first, inst, 12, 500, 60, 4, 1, true);
  EXPECT_EQ(scene::textbuf_as_str(l.text), "\u25B2 1.5 BTC  \u00D72");
}

TEST(ChartLayersTest, AcceptanceAutomaticRowSize) {
  EXPECT_EQ(acceptance_auto_row_size(0, ranged({37})), 5u);   // 37 / 12 = 3.08: step 5
  EXPECT_EQ(acceptance_auto_row_size(5, ranged({96})), 10u);  // 8: step 10, twice 5
  EXPECT_EQ(acceptance_auto_row_size(5, ranged({24})), 2u);   // 2: at most half of 5
  EXPECT_EQ(acceptance_auto_row_size(4, ranged({50})), 4u);   // 4.2: step 5, within a factor of two of 4
  EXPECT_EQ(acceptance_auto_row_size(3, ranged({20})), 3u);   // 1.7: step 2, more than half of 3
  EXPECT_EQ(acceptance_auto_row_size(0, ranged({-5, 0})), 1u);
  EXPECT_EQ(acceptance_auto_row_size(0, ranged({INT64_MAX})), 4'294'967'295u);
  std::vector<int64_t> many(100, 12);
  many[0] = 1'000'000;  // older than the last 60 bars: not counted
  auto bars = ranged({});
  for (int64_t r : many) bars.push_back(ranged({r})[0]);
  EXPECT_EQ(acceptance_auto_row_size(0, bars), 1u);
}

TEST(ChartLayersTest, HourVolume) {
  constexpr int64_t kMin = 60'000'000'000;
  std::vector<bars::Bar> bars(90);
  for (size_t i = 0; i < bars.size(); ++i) {
    bars[i].open_time = static_cast<int64_t>(i) * kMin;
    bars[i].end_time = bars[i].open_time + kMin;
    bars[i].volume = i == 50 ? -4 : 2;
  }
  const auto h = hour_volume(bars);  // end 90 min; bars from 30 min on
  ASSERT_TRUE(h);
  EXPECT_EQ(h->volume, 2 * 59);  // bars 30 to 89; the negative volume counts as 0
  EXPECT_EQ(h->span_ns, 60 * kMin);
  bars.back().end_time = bars.back().open_time + 61 * kMin;  // the newest bar alone spans more than an hour
  EXPECT_FALSE(hour_volume(bars));
  EXPECT_FALSE(hour_volume({}));
}

TEST(ChartLayersTest, HeatBarsAndEventsLane) {
  auto bars = ranged({1, 1, 1, 1, 1, 1, 1, 1, 1, 1});
  std::vector<bars::Bar> out;
  copy_heat_bars(bars, 4, 5, out);
  ASSERT_EQ(out.size(), 6u);  // 2 .. 7
  EXPECT_EQ(out.front().index, static_cast<uint64_t>(kBarIdBias + 2));
  copy_heat_bars(bars, 3, 2, out);  // an empty axis: oldest - 2 .. oldest + 1
  EXPECT_EQ(out.size(), 4u);
  bars[6].forming = 2;  // a bar not to draw ends the run, even with bars after it in range
  copy_heat_bars(bars, 4, 5, out);
  ASSERT_EQ(out.size(), 4u);  // 2 .. 5
  EXPECT_EQ(out.back().index, static_cast<uint64_t>(kBarIdBias + 5));
  bars[6].forming = 2, bars[1].forming = 2;  // outside the range it is only skipped
  copy_heat_bars(bars, 4, 5, out);
  EXPECT_EQ(out.size(), 4u);

  const EventsLane lane = heat_events_lane(800, 340, 1, 1, 20, 12, true);
  EXPECT_EQ(lane.lane, 20);
  EXPECT_EQ(lane.bottom, 300 - 80 + 20);  // a 300 px plot gives an 80 px volume strip
  EXPECT_EQ(lane.width, 724);
  EXPECT_EQ(lane.text, 12);
  EXPECT_EQ(heat_events_lane(800, 340, 0, 0, 1, 12, false).lane, 4);  // at least 4 px
}

TEST(ChartLayersTest, FundamentalsWindow) {
  constexpr int64_t kMinute = 60'000'000'000, kHour = 60 * kMinute, kDay = 24 * kHour;
  const int64_t clock = 1000 * kDay + 10 * kHour + 30 * kMinute + 7;
  // Three minutes behind the clock: a replay, counted from the data time and its minute.
  FundWindow w = fund_query_window(clock, clock - 3 * kMinute, std::nullopt, 1);
  EXPECT_EQ(w.replay_minute_ns, 1000 * kDay + 10 * kHour + 27 * kMinute);
  EXPECT_EQ(w.start_ns, 998 * kDay + 10 * kHour);
  EXPECT_EQ(w.end_ns, 1001 * kDay + 11 * kHour);
  // One minute behind: the clock.
  w = fund_query_window(clock, clock - kMinute, clock - 5 * kDay - 7, 0);
  EXPECT_EQ(w.replay_minute_ns, 0);
  EXPECT_EQ(w.start_ns, 995 * kDay + 10 * kHour);  // the oldest candle is older than a day
  EXPECT_EQ(w.end_ns, 1000 * kDay + 11 * kHour);
  EXPECT_EQ(fund_query_window(clock, 0, clock - kHour, 2).end_ns, 1007 * kDay + 11 * kHour);
  EXPECT_EQ(fund_query_window(clock, 0, clock - kHour, 2).start_ns, 999 * kDay + 10 * kHour);
}

}  // namespace
}  // namespace qx::sdk
