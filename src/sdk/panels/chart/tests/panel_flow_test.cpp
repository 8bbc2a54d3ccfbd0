// The order flow over the candles from the engine's own views: trades applied
// to a shard form sweeps, the shard publishes the book view the chart asks for
// its icebergs, and the chart draws each sweep as a stroke at its time and
// prices, in the colour of its side; icebergs refilled at the book's levels
// stand as levels and marks.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <numeric>
#include <string_view>
#include <vector>

#include "engine/shard/shard.hpp"
#include "engine/views/shard_views.hpp"
#include "oms/state.hpp"
#include "scene/candle/overlays.hpp"
#include "scene/flow/scene_dump.hpp"
#include "scene/nav/chart_helpers.hpp"
#include "sdk/panels/chart/panel_chart.hpp"
#include "sdk/panels/chart/tests/wired_panel.hpp"

namespace qx::sdk {
namespace {

using core::MarketEventKind;
using test::kWiredMin;
using test::kWiredT0;

core::MarketEvent event(MarketEventKind k, uint8_t side, int64_t t, int64_t price, int64_t qty, uint64_t id = 0,
                        uint8_t flags = 0) {
  core::MarketEvent e;
  e.ts_exch = e.ts_recv = t;
  e.price = price;
  e.qty = qty;
  e.id = id;
  e.meta = core::market_event_meta(7, k, side, flags, 0);
  return e;
}

// A shard holding instrument 7, the wired chart's, with a book of ten levels a
// side around 10,020 at the start of the wired bars.
engine::ShardState shard_with_book() {
  core::Instrument inst;
  inst.id = 7;
  engine::ShardInstrumentSpec sp{inst, {}};
  sp.config.book.order_capacity = 1 << 10;
  auto s = engine::shard_state_new(0, 1, {sp}, engine::ShardLimits{}, oms::oms_state_new(oms::OmsLimits{}, 0));
  EXPECT_TRUE(s.has_value());
  const int64_t t = kWiredT0;
  engine::shard_apply_event(*s, event(MarketEventKind::SnapshotBegin, 0, t, 0, 0), 0);
  for (int64_t k = 0; k < 10; ++k) {
    engine::shard_apply_event(*s, event(MarketEventKind::BookLevel, 0, t, 10'019 - k, 50, 0, core::kFlagSnapshot), 0);
    engine::shard_apply_event(*s, event(MarketEventKind::BookLevel, 1, t, 10'020 + k, 50, 0, core::kFlagSnapshot), 0);
  }
  engine::shard_apply_event(
      *s, event(MarketEventKind::SnapshotEnd, 0, t, 0, 0, 0, core::kFlagSnapshot | core::kFlagEndOfBatch), 0);
  return std::move(*s);
}

struct Trade {
  int64_t minute;  // after the first wired bar
  uint8_t side;    // aggressor: 1 buyer, 2 seller
  int64_t price;
  bool batch_end;
};

TEST(ChartPanelWired, SweepsOfTheEnginesBookStandOverTheCandles) {
  test::Wired w(R"({"instrument":7,"bars":"time:60","show_iceberg":true})");
  ASSERT_TRUE(w.panel);
  engine::ShardState s = shard_with_book();
  // A buyer takes 10,020 .. 10,023 in one batch, a lone sell follows; later a
  // seller takes 10,016 down to 10,014, the last order still open (no trade has
  // followed it yet).
  const Trade trades[] = {
      {290, 1, 10'020, false}, {290, 1, 10'021, false}, {290, 1, 10'022, false}, {290, 1, 10'023, true},
      {292, 2, 10'019, true},  {296, 2, 10'016, false}, {296, 2, 10'015, false}, {296, 2, 10'014, true},
  };
  uint64_t id = 1;
  int64_t clock = 0;
  for (const Trade& t : trades) {
    clock = kWiredT0 + t.minute * kWiredMin + static_cast<int64_t>(id) * 1'000;
    engine::shard_apply_event(
        s, event(MarketEventKind::Trade, t.side, clock, t.price, 2, id++, t.batch_end ? core::kFlagEndOfBatch : 0), 0);
  }
  // The book view exactly as the chart asks for it, published as the shard's loop does.
  const std::vector<PanelDataNeed> needs = w.needs();
  ASSERT_GE(needs.size(), 2u);
  ASSERT_EQ(needs[1].kind, engine::NeedKind::Dom);
  engine::PanelDataNeed need = needs[1];
  auto reader = engine::view_subscribe(s, need, 1, nullptr);
  ASSERT_TRUE(reader.has_value()) << reader.error().text;
  engine::shard_schedule_views(s, true, clock);
  reader->refresh();
  const engine::ViewSlot& book = reader->front();
  const auto* dom = std::get_if<engine::DomSnapshot>(&book.content);
  ASSERT_NE(dom, nullptr);
  ASSERT_EQ(dom->sweeps.size(), 2u) << "the open sell sweep, then the closed buy sweep; the lone sell is none";

  const engine::ViewSlot* views[] = {&w.chart_view, &book};
  const ChartPanelState& st = w.settle(views);
  ASSERT_TRUE(st.candle.flow && st.candle.layout && st.candle.scale_valid);
  const std::vector<scene::SweepMark>& marks = st.candle.flow->sweeps;
  ASSERT_EQ(marks.size(), 2u);
  struct Want {
    int64_t time, price;
    uint16_t levels;
    uint8_t side;
  } want[] = {
      {kWiredT0 + 296 * kWiredMin + 6'000, 10'015, 3, 2},
      {kWiredT0 + 290 * kWiredMin + 1'000, std::midpoint<int64_t>(10'020, 10'023), 4, 1},
  };
  for (size_t i = 0; i < 2; ++i) {
    SCOPED_TRACE(i);
    EXPECT_EQ(marks[i].time, want[i].time);
    EXPECT_EQ(marks[i].price, want[i].price);
    EXPECT_EQ(marks[i].levels, want[i].levels);
    EXPECT_EQ(marks[i].side, want[i].side);
  }
  // Drawn: a stroke of 6 px per level (at the chart's scale) at the price, in the side's colour.
  const scene::CandleLayout& l = *st.candle.layout;
  const uint32_t base = l.flow_slots[2];
  for (size_t i = 0; i < 2; ++i) {
    SCOPED_TRACE(i);
    const scene::Line& line = w.scene.lines[base + i];
    const float y = static_cast<float>(scene::price_scale_y(st.candle.scale, static_cast<double>(want[i].price)));
    EXPECT_FLOAT_EQ(line.p0[0], line.p1[0]) << "upright";
    EXPECT_GE(line.p0[0], l.pane_x);
    EXPECT_LE(line.p0[0], l.pane_x + l.pane_w);
    EXPECT_NEAR((line.p0[1] + line.p1[1]) / 2, y, 0.01);
    EXPECT_NEAR(line.p1[1] - line.p0[1], want[i].levels * 6 * l.scale, 0.01);
    EXPECT_EQ(line.color, want[i].side == 1 ? w.style.up : w.style.down);
  }
  EXPECT_GT(w.scene.lines[base].p0[0], w.scene.lines[base + 1].p0[0]) << "the later sweep stands to the right";
  EXPECT_EQ(w.scene.lines[base + 2].width, 0) << "nothing more";
  // The same book again: the strokes are refilled, and nothing is written.
  w.clear_dirty();
  w.frame(views, kWiredT0);
  EXPECT_EQ(scene::scene_dirty_count(w.scene), 0u);

  // Icebergs switched off: the book is no longer asked for and the strokes go.
  ASSERT_FALSE(w.panel->apply_settings_json(*core::json_parse(R"({"show_iceberg":false})")));
  w.candles();
  EXPECT_TRUE(st.candle.flow->sweeps.empty());
  EXPECT_EQ(w.scene.lines[base].width, 0);
}

// What the chart found of icebergs goes when they are switched off, or when the chart
// turns to another instrument: a book that lists no refilled level then shows none,
// where the levels found before would otherwise come back (switched on again) or stand
// over the other market's candles (their 120 s are not over).
TEST(ChartPanelWired, IcebergsSwitchedOffOrAnotherInstrumentKeepNothingFound) {
  struct Case {
    const char* what;
    std::vector<const char*> patches;
    uint32_t then_on;  // the instrument of the chart and the book afterwards
  };
  const Case cases[] = {
      {"switched off and on", {R"({"show_iceberg":false})", R"({"show_iceberg":true})"}, 7},
      {"another instrument", {R"({"instrument":8})"}, 8},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    test::Wired w(R"({"instrument":7,"bars":"time:60","show_iceberg":true})");
    ASSERT_TRUE(w.panel);
    const engine::ViewSlot book = test::wired_book(1);
    const engine::ViewSlot* views[] = {&w.chart_view, &book};
    const ChartPanelState& st = w.settle(views);
    ASSERT_TRUE(st.candle.flow);
    ASSERT_EQ(st.candle.flow->levels.size(), 1u) << "the bid refilling at 10,008";
    EXPECT_EQ(st.candle.flow->levels[0].price, 10'008);
    ASSERT_EQ(st.iceberg_marks.size(), 1u);
    for (const char* patch : c.patches) {
      ASSERT_FALSE(w.panel->apply_settings_json(*core::json_parse(patch))) << patch;
      if (std::string_view(patch) == R"({"show_iceberg":false})") {
        EXPECT_TRUE(st.candle.flow->levels.empty()) << "emptied as they are switched off";
        EXPECT_TRUE(st.iceberg_marks.empty());
      }
    }
    // The next book lists no refilled level.
    engine::ViewSlot quiet = test::wired_book(2);
    auto& d = std::get<engine::DomSnapshot>(quiet.content);
    d.instrument_id = c.then_on;
    for (engine::DomRow& r : d.rows) r.bid_refills = r.ask_refills = 0, r.bid_hidden = r.ask_hidden = 0;
    const engine::ViewSlot chart = test::wired_chart(300, 6, c.then_on);
    const engine::ViewSlot* after[] = {&chart, &quiet};
    w.settle(after);
    EXPECT_TRUE(st.candle.flow->levels.empty());
    EXPECT_TRUE(st.iceberg_marks.empty());
  }
}

// A level traded through twice and refilled each time within a second: an iceberg of
// two refills, 110 traded against it.
void refill_twice(engine::ShardState& s, uint8_t side, int64_t price, int64_t& clock, uint64_t& id) {
  const uint8_t aggressor = side == 0 ? 2 : 1;
  for (const int64_t shown : {50, 60}) {
    clock += 1'000'000;
    engine::shard_apply_event(
        s, event(MarketEventKind::Trade, aggressor, clock, price, shown, id++, core::kFlagEndOfBatch), 0);
    clock += 1'000'000;
    engine::shard_apply_event(
        s, event(MarketEventKind::BookLevel, side, clock, price, shown == 50 ? 60 : 50, 0, core::kFlagEndOfBatch), 0);
  }
}

// A level of 50 and 60 in turn traded through twice, each time by `over` more than it
// showed, and refilled within a second: it hid 2 x `over` and 110 + 2 x `over` traded.
void refill_over(engine::ShardState& s, int64_t price, int64_t over, int64_t& clock, uint64_t& id) {
  for (const int64_t shown : {50, 60}) {
    clock += 1'000'000;
    engine::shard_apply_event(
        s, event(MarketEventKind::Trade, 2, clock, price, shown + over, id++, core::kFlagEndOfBatch), 0);
    clock += 1'000'000;
    engine::shard_apply_event(
        s, event(MarketEventKind::BookLevel, 0, clock, price, shown == 50 ? 60 : 50, 0, core::kFlagEndOfBatch), 0);
  }
}

// The least size of the settings counts what a level hid beyond what it showed, as
// the ladder's does; the level's label and hover tell what traded there.
TEST(ChartPanelWired, IcebergLeastSizeCountsTheHiddenSizeAndTheLabelTellsTheTraded) {
  struct Case {
    const char* settings;
    std::vector<int64_t> prices;  // the levels shown, in their order
    std::vector<int64_t> traded;  // what each one's label and hover tell
  } cases[] = {
      {R"({"instrument":7,"bars":"time:60","show_iceberg":true})", {10'018, 10'019}, {170, 110}},
      {R"({"instrument":7,"bars":"time:60","show_iceberg":true,"iceberg_min_qty":1})", {10'018}, {170}},
      {R"({"instrument":7,"bars":"time:60","show_iceberg":true,"iceberg_min_qty":60})", {10'018}, {170}},
      {R"({"instrument":7,"bars":"time:60","show_iceberg":true,"iceberg_min_qty":61})", {}, {}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.settings);
    test::Wired w(c.settings);
    ASSERT_TRUE(w.panel);
    engine::ShardState s = shard_with_book();
    const std::vector<PanelDataNeed> needs = w.needs();
    ASSERT_GE(needs.size(), 2u);
    auto reader = engine::view_subscribe(s, needs[1], 1, nullptr);
    ASSERT_TRUE(reader.has_value()) << reader.error().text;
    int64_t clock = kWiredT0 + 290 * kWiredMin;
    uint64_t id = 1;
    refill_over(s, 10'019, 0, clock, id);   // traded down to its shown size: hid nothing
    refill_over(s, 10'018, 30, clock, id);  // hid 60
    engine::shard_schedule_views(s, true, clock);
    reader->refresh();
    const engine::ViewSlot* views[] = {&w.chart_view, &reader->front()};
    w.frame(views, kWiredT0 + 1'000'000);
    w.frame(views, kWiredT0 + 1'000'000);
    const ChartPanelState& st = w.chart->state();
    ASSERT_TRUE(st.candle.flow);
    std::vector<int64_t> prices, traded, hovered;
    for (const scene::IcebergLevel& l : st.candle.flow->levels) prices.push_back(l.price), traded.push_back(l.size);
    for (const IcebergMark& m : st.iceberg_marks) hovered.push_back(m.traded);
    EXPECT_EQ(prices, c.prices);
    EXPECT_EQ(traded, c.traded);
    EXPECT_EQ(hovered, c.traded);
  }
}

std::string_view text_at(const scene::PanelScene& sc, uint32_t slot) {
  const scene::TextRun& r = sc.texts[slot];
  return {reinterpret_cast<const char*>(sc.text_bytes.data()) + r.text_off, r.text_len};
}

TEST(ChartPanelWired, IcebergsTheLevelsLeaveOutStandAsMarks) {
  test::Wired w(R"({"instrument":7,"bars":"time:60","show_iceberg":true})");
  ASSERT_TRUE(w.panel);
  engine::ShardState s = shard_with_book();
  const std::vector<PanelDataNeed> needs = w.needs();
  ASSERT_GE(needs.size(), 2u);
  ASSERT_EQ(needs[1].kind, engine::NeedKind::Dom);
  engine::PanelDataNeed need = needs[1];
  auto reader = engine::view_subscribe(s, need, 1, nullptr);
  ASSERT_TRUE(reader.has_value()) << reader.error().text;
  int64_t clock = kWiredT0 + 290 * kWiredMin;
  uint64_t id = 1;
  int64_t now = kWiredT0;
  const auto book = [&]() -> const ChartPanelState& {
    engine::shard_schedule_views(s, true, clock);
    reader->refresh();
    const engine::ViewSlot* views[] = {&w.chart_view, &reader->front()};
    now += 1'000'000;
    w.frame(views, now);
    w.frame(views, now);
    return w.chart->state();
  };
  // Six icebergs: the chart shows all six as levels and has no mark to add.
  for (const int64_t p : {10'019, 10'018, 10'017, 10'016, 10'015, 10'014}) refill_twice(s, 0, p, clock, id);
  const ChartPanelState& st = book();
  ASSERT_TRUE(st.candle.flow && st.candle.layout && st.candle.scale_valid);
  EXPECT_EQ(st.candle.flow->levels.size(), 6u);
  EXPECT_TRUE(st.candle.flow->marks.empty());
  // A seventh, then an eighth: the six shown keep their places, and the two new ones
  // stand as marks, the latest first.
  refill_twice(s, 0, 10'013, clock, id);
  book();
  refill_twice(s, 1, 10'021, clock, id);
  book();
  EXPECT_EQ(st.candle.flow->levels.size(), 6u);
  struct Want {
    int64_t price;
    uint8_t side;
    std::string_view text;
  } want[] = {{10'021, 1, "\u25BC ICEBERG 110 BTCUSDT 2x"}, {10'013, 0, "\u25B2 ICEBERG 110 BTCUSDT 2x"}};
  const std::vector<scene::IcebergMark>& marks = st.candle.flow->marks;
  ASSERT_EQ(marks.size(), 2u);
  const scene::CandleLayout& l = *st.candle.layout;
  for (size_t k = 0; k < 2; ++k) {
    SCOPED_TRACE(k);
    EXPECT_EQ(marks[k].price, want[k].price);
    EXPECT_EQ(marks[k].side, want[k].side);
    EXPECT_EQ(marks[k].size, 110);
    EXPECT_EQ(marks[k].refills, 2u);
    // Drawn: a dashed line across the plot at the price, and the text above it at the left.
    const float y = static_cast<float>(scene::price_scale_y(st.candle.scale, static_cast<double>(want[k].price)));
    const scene::Line& dash = w.scene.lines[l.flow_slots[3] + 18 * k];
    EXPECT_NEAR(dash.p0[1], y, 0.01);
    EXPECT_NEAR(dash.p1[1], y, 0.01);
    EXPECT_GT(dash.width, 0);
    EXPECT_EQ(text_at(w.scene, l.flow_slots[4] + static_cast<uint32_t>(k)), want[k].text);
  }
  EXPECT_TRUE(text_at(w.scene, l.flow_slots[4] + 2).empty()) << "nothing more";

  // Another instrument: none of the last one's icebergs stay over its candles, also
  // before its own book comes; back on the first one, its book is read afresh.
  ASSERT_FALSE(w.panel->apply_settings_json(*core::json_parse(R"({"instrument":8})")));
  w.candles(now);
  EXPECT_TRUE(st.candle.flow->levels.empty());
  EXPECT_TRUE(st.candle.flow->marks.empty());
  EXPECT_TRUE(st.iceberg_marks.empty()) << "nothing to hover";
  EXPECT_EQ(w.scene.lines[l.flow_slots[3]].width, 0);
  ASSERT_FALSE(w.panel->apply_settings_json(*core::json_parse(R"({"instrument":7})")));
  book();
  EXPECT_EQ(st.candle.flow->levels.size(), 6u);
  EXPECT_EQ(st.candle.flow->marks.size(), 2u);

  // Icebergs switched off: the marks go with the levels.
  ASSERT_FALSE(w.panel->apply_settings_json(*core::json_parse(R"({"show_iceberg":false})")));
  w.candles(now);
  EXPECT_TRUE(st.candle.flow->marks.empty());
  EXPECT_EQ(w.scene.lines[l.flow_slots[3]].width, 0);
  EXPECT_TRUE(text_at(w.scene, l.flow_slots[4]).empty());
}

}  // namespace
}  // namespace qx::sdk
