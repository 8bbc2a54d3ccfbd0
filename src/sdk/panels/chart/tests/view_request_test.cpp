// What a footprint or TPO chart asks of the engine, and what a real shard answers it.
#include <gtest/gtest.h>

#include <string>
#include <utility>
#include <vector>

#include "engine/cmd/subscription.hpp"
#include "engine/shard/catch_up.hpp"
#include "engine/shard/shard.hpp"
#include "engine/shard/tests/fixture.hpp"
#include "engine/views/tpo.hpp"
#include "scene/style.hpp"
#include "sdk/host/need.hpp"
#include "sdk/panels/chart/panel_chart.hpp"
#include "sdk/panels/chart/panel_parts.hpp"
#include "sdk/panels/chart/tests/wired_views.hpp"

namespace qx::sdk {
namespace {

core::JsonValue parse(std::string_view text) {
  return *core::json_parse(text);
}

std::unique_ptr<Panel> panel_from(std::string_view settings) {
  auto p = chart_panel_from_settings(parse(settings));
  EXPECT_TRUE(p.has_value());
  return std::move(*p);
}

// The footprint's imbalance, stack and row settings go with its view request to a real
// shard, and decide which rows of the bar the engine marks. One bar: seller 1 at 100, 101
// and 102, buyer 3 at 101, 102 and 103 (three times the selling one row lower).
TEST(FootprintRequest, SettingsDecideWhatTheEngineMarks) {
  using Marks = std::vector<std::pair<int64_t, uint8_t>>;  // row price, imbalance and stack bits
  struct Case {
    const char* footprint;
    uint32_t pct;
    int64_t min_qty;
    uint8_t stacked;
    uint32_t ticks_per_row;
    uint8_t mode;
    Marks marks;
  };
  const Case cases[] = {
      {"{}", 300, 0, 3, 1, 0, {{100, 0}, {101, 5}, {102, 5}, {103, 5}}},
      {R"({"imbalance_pct":301})", 301, 0, 3, 1, 0, {{100, 0}, {101, 0}, {102, 0}, {103, 0}}},
      {R"({"imbalance_min_qty":4})", 300, 4, 3, 1, 0, {{100, 0}, {101, 0}, {102, 0}, {103, 0}}},
      {R"({"stacked_min":4,"mode":"delta"})", 300, 0, 4, 1, 1, {{100, 0}, {101, 1}, {102, 1}, {103, 1}}},
      {R"({"row_size":2,"stacked_min":2,"mode":"volume"})", 300, 0, 2, 2, 2, {{100, 5}, {102, 7}}},
      // Automatic rows are sized by the drawing: the engine keeps single ticks for it.
      {R"({"ticks_per_row":2,"row_size":"auto"})", 300, 0, 3, 1, 0, {{100, 0}, {101, 5}, {102, 5}, {103, 5}}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.footprint);
    auto panel = panel_from(R"({"instrument":7,"bars":"time:60"})");
    ASSERT_FALSE(panel->apply_settings_json(
        parse(std::string(R"({"chart_type":"footprint","footprint":)") + c.footprint + "}")));
    PanelDataNeed need = panel->data_source();
    ASSERT_EQ(need.kind, engine::NeedKind::Footprint);
    const engine::FootprintNeed& fp = need.footprint;
    EXPECT_EQ(fp.explicit_bars, 0);
    EXPECT_EQ(fp.bar_count, 3'000u);
    EXPECT_EQ(fp.ids, 1);
    EXPECT_EQ(fp.spec.kind, 0u);
    EXPECT_EQ(fp.spec.param, 60u);
    EXPECT_EQ(fp.imbalance_pct, c.pct);
    EXPECT_EQ(fp.imbalance_min_qty, c.min_qty);
    EXPECT_EQ(fp.stacked_min, c.stacked);
    EXPECT_EQ(fp.ticks_per_row, c.ticks_per_row);
    EXPECT_EQ(fp.mode, c.mode);
    EXPECT_EQ(need.instruments, std::vector<uint32_t>{7});

    engine::ShardState s = engine::test::make_shard(1, 7);
    const std::pair<int64_t, uint8_t> prints[] = {{100, 2}, {101, 2}, {101, 1}, {102, 2}, {102, 1}, {103, 1}};
    int64_t t = 1'000'000'000;
    for (auto [price, side] : prints)
      engine::shard_apply_event(s,
                                engine::test::event(7, core::MarketEventKind::Trade, side, ++t, price,
                                                    side == 1 ? 3 : 1, 0, core::kFlagEndOfBatch),
                                0);
    engine::SubscriptionRequest r;
    r.view = 1;
    r.need = need;
    r.pairs = {{7, 0}};
    auto reader = engine::subscription_create(s, std::move(r));
    ASSERT_TRUE(reader.has_value());
    do engine::shard_catch_up_series(s, engine::engine_now_ns);
    while (s.series_catch_up_pending);
    engine::shard_schedule_views(s, true, engine::engine_now_ns());
    const auto& snap = std::get<engine::FootprintSnapshot>(reader->triple_read_latest().content);
    ASSERT_EQ(snap.columns.size(), 1u);
    Marks got;
    for (uint32_t i = 0; i < snap.columns[0].row_count; ++i) {
      const bars::FootprintRow& row = snap.cells.at(snap.columns[0].first_row + i);
      got.emplace_back(row.price, static_cast<uint8_t>(row.flags & 7));
    }
    EXPECT_EQ(got, c.marks);
  }

  // A changed rule is a new request, so the panel's view is asked for again.
  auto panel = panel_from(R"({"instrument":7,"bars":"time:60","chart_type":"footprint"})");
  const PanelDataNeed before = panel->data_source();
  ASSERT_FALSE(panel->apply_settings_json(parse(R"({"footprint":{"imbalance_pct":250}})")));
  EXPECT_FALSE(need_eq(before, panel->data_source()));
  ASSERT_FALSE(panel->apply_settings_json(parse(R"({"footprint":{"imbalance_pct":300}})")));
  EXPECT_TRUE(need_eq(before, panel->data_source()));
}

// The TPO's initial-balance periods go with its request: a real shard's profile spans
// that many opening half hours (one trade in each of the first four, at 100, 106, 94
// and 120).
TEST(TpoRequest, InitialBalancePeriodsDecideTheEnginesRange) {
  struct Case {
    const char* tpo;
    uint8_t ib_periods;
    int64_t low, high;
  };
  const Case cases[] = {
      {"{}", 2, 100, 106},
      {R"({"ib_periods":1})", 1, 100, 100},
      {R"({"ib_periods":3,"period_min":30})", 3, 94, 106},
      {R"({"ib_periods":4})", 4, 94, 120},
  };
  constexpr int64_t kMinNs = 60'000'000'000, kDay0 = 19'675 * 86'400'000'000'000;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.tpo);
    auto panel = panel_from(R"({"instrument":7,"bars":"time:60"})");
    ASSERT_FALSE(panel->apply_settings_json(parse(std::string(R"({"chart_type":"tpo","tpo":)") + c.tpo + "}")));
    PanelDataNeed need = panel->data_source();
    ASSERT_EQ(need.kind, engine::NeedKind::Tpo);
    EXPECT_EQ(need.tpo.ib_periods, c.ib_periods);
    EXPECT_EQ(need.tpo.period_minutes, 30u);

    engine::ShardState s = engine::test::make_shard(1, 7);
    engine::SubscriptionRequest r;
    r.view = 1;
    r.need = need;
    r.pairs = {{7, 0}};
    auto reader = engine::subscription_create(s, std::move(r));
    ASSERT_TRUE(reader.has_value());
    const int64_t prices[] = {100, 106, 94, 120};
    for (int64_t k = 0; k < 4; ++k)
      engine::shard_apply_event(s,
                                engine::test::event(7, core::MarketEventKind::Trade, 1, kDay0 + (30 * k + 1) * kMinNs,
                                                    prices[k], 1, static_cast<uint64_t>(k + 1), core::kFlagEndOfBatch),
                                0);
    engine::shard_schedule_views(s, true, engine::engine_now_ns());
    const auto& snap = std::get<engine::TpoSnapshot>(reader->triple_read_latest().content);
    ASSERT_FALSE(snap.sessions.empty());
    const bars::TpoView& today = snap.sessions.back();
    ASSERT_EQ(today.has_ib, 1u);
    EXPECT_EQ((std::pair{today.ib_low, today.ib_high}), (std::pair{c.low, c.high}));
  }
}

// Footprint bars kept for scrolling back were grouped and marked by the request that
// brought them: a change of the row size or of the imbalance rules empties the kept
// bars and asks for them again, a change of the drawing alone keeps them.
TEST(FootprintRequest, KeptBarsGoWhenTheirRulesChange) {
  struct Case {
    const char* change;
    bool kept;
  };
  const Case cases[] = {
      {R"({"footer":false,"coloring":"delta"})", true},
      {R"({"row_size":"auto"})", true},  // already automatic
      {R"({"imbalance_pct":200})", false},
      {R"({"imbalance_min_qty":5})", false},
      {R"({"stacked_min":4})", false},
      {R"({"row_size":2})", false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.change);
    auto panel = panel_from(R"({"instrument":7,"bars":"time:60","chart_type":"footprint"})");
    ChartPanel& chart = *panel_as<ChartPanel>(*panel);
    panel->resize(900, 500);
    scene::PanelScene scene;
    const scene::ChartStyle style = scene::chart_style_from_theme(scene::builtin_themes()[0], false);
    const auto view = test::wired_footprint(120, 6, 100);  // bars 100..119 of a series from 0
    const engine::ViewSlot* views[] = {&view};
    const auto frame = [&] { panel->paint_views(views, test::wired_instrument(), style, test::kWiredT0, scene); };
    ChartParts& p = chart.parts();
    frame();
    p.fp.nav.enabled = false;
    p.fp.axis.spacing = 30;  // 20 bars or so on screen: the window wants older ones
    frame();
    frame();
    const std::shared_ptr<RangeRequest> asked = panel->range_request();
    ASSERT_TRUE(asked);
    const auto older = test::wired_footprint(100, 9, asked->first_id - static_cast<int64_t>(kBarIdBias));
    const auto& fp = std::get<engine::FootprintSnapshot>(older.content);
    auto answer = std::make_shared<RangeAnswer>();
    answer->footprint = fp.columns;
    answer->footprint_rows = fp.cells;
    panel->range_reply(answer);
    frame();
    const int64_t oldest = asked->first_id - static_cast<int64_t>(kBarIdBias);
    ASSERT_EQ(p.accept.cache.bars.count(oldest), 1u);
    ASSERT_FALSE(panel->range_request());

    ASSERT_FALSE(panel->apply_settings_json(parse(std::string(R"({"footprint":)") + c.change + "}")));
    frame();
    frame();
    EXPECT_EQ(p.accept.cache.bars.count(oldest), c.kept ? 1u : 0u);
    const std::shared_ptr<RangeRequest> again = panel->range_request();
    if (c.kept) {
      EXPECT_FALSE(again);
    } else {
      ASSERT_TRUE(again);
      EXPECT_EQ(again->first_id, asked->first_id);
    }
  }
}

}  // namespace
}  // namespace qx::sdk
