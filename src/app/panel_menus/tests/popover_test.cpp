// The popover's parts: every kind's title with its arguments, the named targets'
// override, the process-wide remembered positions, the body's height and what a
// secondary click opens (the frame itself: popover_frame_test.cpp).
#include <gtest/gtest.h>
#include <unistd.h>

#include <cfloat>
#include <cmath>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>

#include "app/panel_menus/popover.hpp"
#include "app/panel_menus/tests/menu_frames.hpp"

namespace qx::app {
namespace {

using test::J;

PopoverTarget of(uint8_t kind, uint64_t index = 0, std::optional<std::string> column = std::nullopt,
                 uint32_t instrument = 0) {
  PopoverTarget t;
  t.kind = kind;
  t.index = index;
  t.column = std::move(column);
  t.instrument = instrument;
  return t;
}

TEST(Popover, TitlesOfEveryKind) {
  const std::string_view symbols[] = {"BTCUSDT", "ETH-USD"};
  const core::JsonValue settings = J(R"({"profiles":["session","anchored:17",5]})");
  struct Case {
    PopoverTarget target;
    std::string_view pane_kind;
    const char* title;
  };
  const Case cases[] = {
      {of(0, 0), {}, "Buying and selling: Today"},
      {of(0, 1), {}, "Buying and selling: From a candle"},
      {of(0, 2), {}, "Buying and selling: column"},
      {of(0, 9), {}, "Buying and selling: column"},
      {of(1), {}, "Chart"},
      {of(2), {}, "Footprint"},
      {of(3), {}, "TPO (market profile)"},
      {of(4), {}, "Resting orders"},
      {of(5, 2), {}, "Pane 3"},
      {of(5, 2), "cvd_trades", "Cumulative delta (every trade)"},
      {of(5, 0), "rsi", "Pane 1"},
      {of(6), {}, "DOM on the chart"},
      {of(7, 0, "bid_size"), {}, "DOM: Buyers"},
      {of(7, 0, "iceberg"), {}, "DOM: Refills"},
      {of(7, 0, "nope"), {}, "DOM"},
      {of(7), {}, "DOM"},
      {of(8), {}, "Tape"},
      {of(9), {}, "Watchlist"},
      {of(10, 0, {}, 2), {}, "ETH-USD settings"},
      {of(10, 0, {}, 3), {}, "Asset settings"},
      {of(10, 0, {}, 0), {}, "Asset settings"},
      {of(11), {}, "Price scale"},
      {of(12), {}, "Time scale"},
      {of(13), {}, "Drawing"},
      {of(14), {}, "Icebergs"},
      {of(15), {}, "Liquidation map"},
      {of(16), {}, "Candle & chart appearance"},
      {of(255), {}, ""},
  };
  for (const Case& c : cases)
    EXPECT_EQ(popover_title(c.target, symbols, settings, c.pane_kind), c.title) << int(c.target.kind);
  EXPECT_EQ(popover_title(of(0), symbols, J("[]")), "Buying and selling: column");
  EXPECT_EQ(dom_column_names().size(), 20u);
  EXPECT_EQ(dom_column_names()[19].key, "recent_bought");
}

TEST(Popover, NamedTargetsRememberedPositionsAndBodyHeight) {
  const std::pair<const char*, uint8_t> names[] = {
      {"iceberg_dom", 14}, {"iceberg", 14}, {"iceber", 7},  {"appearance", 16},
      {"appearanc", 7},    {"liq", 15},     {"liq_map", 7}, {"tape", 7},
  };
  for (const auto& [name, kind] : names) EXPECT_EQ(popover_kind_by_target_name(name, 7), kind) << name;
  EXPECT_FALSE(remembered_popover_position("tape"));
  remember_popover_position("tape", std::array<float, 2>{300, 120});
  EXPECT_EQ(remembered_popover_position("tape"), (std::array<float, 2>{300, 120}));
  EXPECT_FALSE(remembered_popover_position("dom"));
  remember_popover_position("tape", std::nullopt);
  EXPECT_FALSE(remembered_popover_position("tape"));
  EXPECT_EQ(popover_body_height(700, 40), 632);
  EXPECT_EQ(popover_body_height(120, 40), 100);
}

TEST(Popover, WhatASecondaryClickOpens) {
  struct Case {
    PopoverPoint at;
    std::optional<uint8_t> kind;
    const char* column;  // "" none
  };
  const auto chart = [](uint32_t tag, std::string_view type = "candle") {
    PopoverPoint p;
    p.panel_kind = "chart", p.live = true, p.tag = tag, p.chart_type = type;
    return p;
  };
  const auto dom = [](uint32_t tag, uint64_t column) {
    PopoverPoint p;
    // As the DOM answers: a price first, then the row and the column kind.
    p.panel_kind = "dom", p.live = true, p.tag = tag, p.a = 6500084, p.b = (12u << 8) | column;
    return p;
  };
  PopoverPoint dead = chart(0);
  dead.live = false;
  PopoverPoint asset = chart(0);
  asset.asset = 2;
  PopoverPoint drawing = chart(5);
  drawing.drawing = 4;
  PopoverPoint ice = chart(0), liq = chart(0);
  const int64_t marker[] = {500};
  ChartMarkerView view;
  view.markers_on = 1, view.mapping = 0, view.map = {100, 600, 1, false, false}, view.plot = {0, 0, 400, 300};
  view.markers[1] = marker, view.a = 4, view.b = 2;
  ice.markers = &view, ice.x = 10, ice.y = 200;
  liq.liq = true;
  PopoverPoint tape, watch, other;
  tape.panel_kind = "tape", tape.live = true;
  watch.panel_kind = "watchlist", watch.live = true, watch.tag = 16;
  other.panel_kind = "news", other.live = true;
  const Case cases[] = {
      {dead, {}, ""},
      {asset, 10, ""},
      {drawing, 13, ""},
      {ice, 14, ""},
      {liq, 15, ""},
      {chart(0), 1, ""},
      {chart(1, "tpo"), 3, ""},
      {chart(3, "resting_orders"), 4, ""},
      {chart(0, "footprint"), 2, ""},
      {chart(7, "Candle"), 1, ""},
      {chart(4), 0, ""},
      {chart(27), 0, ""},  // a profile column's title beside the candles
      {chart(28), 0, ""},  // and its scope header
      {chart(5), 11, ""},
      {chart(6), 12, ""},
      {chart(9), 5, ""},
      {chart(8), 5, ""},
      {chart(20), 4, ""},
      {chart(23), 6, ""},
      {chart(22), 6, ""},
      {chart(18), 1, ""},  // the legend's lines and items: the chart's own kind
      {chart(19, "footprint"), 2, ""},
      {chart(25), {}, ""},
      {dom(2, 0), {}, ""},   // buy_orders
      {dom(2, 8), {}, ""},   // sell_orders
      {dom(2, 16), 14, ""},  // iceberg: the icebergs' card
      {dom(2, 2), 7, "bid_size"},
      {dom(10, 4), 7, "price"},
      {dom(25, 0), 7, ""},
      {tape, 8, ""},
      {watch, 9, ""},
      {other, {}, ""},
  };
  for (size_t i = 0; i < std::size(cases); ++i) {
    const Case& c = cases[i];
    const auto got = popover_kind_at(c.at);
    ASSERT_EQ(got.has_value(), c.kind.has_value()) << i;
    if (!got) continue;
    EXPECT_EQ(got->kind, *c.kind) << i;
    EXPECT_EQ(got->column.value_or(""), c.column) << i;
  }
  EXPECT_EQ(popover_kind_at(asset)->instrument, 2u);
  EXPECT_EQ(popover_kind_at(drawing)->index, 4u);
  // The title and the header of a column beside the candles name the column's place in the
  // chart's profile list, as its rows do.
  for (const uint32_t tag : {4u, 27u, 28u}) {
    PopoverPoint p = chart(tag);
    p.a = 2;
    EXPECT_EQ(popover_kind_at(p)->index, 2u) << tag;
    EXPECT_EQ(popover_title(*popover_kind_at(p), {}, J(R"({"profiles":[5,"anchored:17","session"]})")),
              "Buying and selling: Today")
        << tag;
  }
  EXPECT_EQ(popover_kind_at(dom(10, 4))->from_header, 1);
  EXPECT_EQ(popover_title(*popover_kind_at(dom(2, 2)), {}, J("{}")), "DOM: Buyers");
}

// Each case of the model is one chart point over one marker, the marker in one list or
// the other; the point opens the icebergs exactly when the model says the marker is hit,
// else the chart's own popover.
TEST(Popover, IcebergMarkersMatchAFloatModel) {
  const char* src = std::getenv("QX_SOURCE_DIR");
  const std::string model = std::string(src ? src : "../..") + "/src/app/panel_menus/tests/iceberg_model.py";
  const auto out = std::filesystem::temp_directory_path() / ("qx_iceberg_" + std::to_string(::getpid()) + ".txt");
  ASSERT_EQ(std::system(("/usr/bin/python3 '" + model + "' 120 20000 '" + out.string() + "'").c_str()), 0) << model;
  std::ifstream f(out);
  std::string line;
  size_t cases = 0, hits = 0, failures = 0;
  size_t modes[4] = {0, 0, 0, 0};
  while (std::getline(f, line) && failures < 20) {
    std::istringstream in(line);
    double o, m, s, y, a, b;
    int inverted, logarithmic, hit;
    long long p;
    in >> o >> m >> s >> inverted >> logarithmic >> p >> y >> a >> b >> hit;
    hits += hit;
    ++modes[inverted * 2 + logarithmic];
    const PriceToY map{o, m, s, inverted != 0, logarithmic != 0};
    const int64_t marker[] = {int64_t(p)};
    ChartMarkerView view;
    view.markers_on = 1, view.mapping = 3, view.map = map, view.a = a, view.b = b;
    view.plot = {0, -FLT_MAX, 800, FLT_MAX};  // every y the model picks lies inside
    view.markers[cases % 2] = marker;
    PopoverPoint at;
    at.panel_kind = "chart", at.live = true, at.tag = 0, at.markers = &view;
    at.x = 40, at.y = float(y);
    ++cases;
    const bool got = iceberg_marker_hit(map, p, y, a, b);
    const auto target = popover_kind_at(at);
    if (got != (hit != 0) || !target || target->kind != (hit ? 14 : 1)) {
      ++failures;
      ADD_FAILURE() << line;
    }
  }
  std::filesystem::remove(out);
  EXPECT_EQ(cases, 20000u);
  EXPECT_GT(hits, 5000u);
  for (size_t n : modes) EXPECT_GT(n, 3000u) << "linear, logarithmic, inverted and both";
  EXPECT_DOUBLE_EQ(price_to_y({100, 50, 2, false, false}, 40), 120);
  EXPECT_DOUBLE_EQ(price_to_y({100, 50, 2, true, false}, 40), 80);
  EXPECT_DOUBLE_EQ(price_to_y({100, 0, 10, false, true}, 1), 100 + std::log(1e-9) * 10) << "m at least 1e-9";
}

// The iceberg test runs only on a candle chart (view mode 0) with its marker switch at 1
// and a price mapping, inside the plot: left and top edges in, right and bottom out.
TEST(Popover, IcebergsOnlyInsideACandlePlotWithMarkersOn) {
  const int64_t marker[] = {500};  // at y = 100 + (600 - 500) = 200
  struct Case {
    uint8_t mode, on;
    uint16_t mapping;
    float x, y;
    bool icebergs;
  };
  const Case cases[] = {
      {0, 1, 0, 10, 200, true},      {0, 1, 0, 0, 200, true},         // left edge inside
      {0, 1, 0, 400, 200, false},    {0, 1, 0, 399.9f, 200, true},    // right edge outside
      {0, 1, 0, 10, 194.8f, true},   {0, 1, 0, 10, 194.7f, false},    // 1.3·a above the line
      {0, 1, 0, 10, 208, true},      {0, 1, 0, 10, 208.1f, false},    // 4·b below it
      {1, 1, 0, 10, 200, false},     {0, 0, 0, 10, 200, false},       // another mode; markers off
      {0, 2, 0, 10, 200, false},     {0, 1, 0xFFFF, 10, 200, false},  // switch not 1; no mapping
      {0, 1, 0xFFFE, 10, 200, true},
  };
  for (const Case& c : cases) {
    ChartMarkerView view;
    view.view_mode = c.mode, view.markers_on = c.on, view.mapping = c.mapping;
    view.map = {100, 600, 1, false, false}, view.plot = {0, 150, 400, 210};
    view.markers[0] = marker, view.a = 4, view.b = 2;
    EXPECT_EQ(chart_iceberg_under(view, c.x, c.y), c.icebergs) << int(c.mode) << " " << c.x << "," << c.y;
  }
  // The plot's bottom edge is outside even on a marker.
  ChartMarkerView view;
  view.markers_on = 1, view.mapping = 0, view.map = {100, 600, 1, false, false}, view.plot = {0, 150, 400, 205};
  view.markers[0] = marker, view.a = 4, view.b = 2;
  EXPECT_TRUE(chart_iceberg_under(view, 10, 204.9f));
  EXPECT_FALSE(chart_iceberg_under(view, 10, 205));
  // A drawing under the point wins over a marker; a DOM never runs the chart's test.
  PopoverPoint at;
  at.panel_kind = "chart", at.live = true, at.tag = 0, at.markers = &view, at.x = 10, at.y = 200;
  at.drawing = 3;
  EXPECT_EQ(popover_kind_at(at)->kind, 13);
  at.drawing.reset();
  EXPECT_EQ(popover_kind_at(at)->kind, 14);
  at.panel_kind = "dom", at.tag = 2, at.b = 2;
  EXPECT_EQ(popover_kind_at(at)->kind, 7);
}

}  // namespace
}  // namespace qx::app
