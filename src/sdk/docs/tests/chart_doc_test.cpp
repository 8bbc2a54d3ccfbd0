/*
 * Checks the chart's settings document from both sides: what is written, what is accepted or
 * refused, and what a refusal leaves behind. Charts are read from JSON text, written back and
 * compared as text, so one comparison covers all written members at once. State that is not
 * written, such as the revision, the ticket price and the built indicators, is checked on the
 * settings themselves. A fake indicator maker stands in for the registry and counts its builds.
 * The last test applies a long series of random edits to a single chart.
 */
#include <gtest/gtest.h>

#include <map>

#include "sdk/docs/chart_doc.hpp"
#include "test_json.hpp"

namespace qx::sdk {
namespace {

using test::J;
using test::T;

// A registry of two indicators that counts what it builds.
class FakeMaker final : public IndicatorMaker {
 public:
  // Mutable because make() is const. The round-trip test compares it before and after to show that
  // an unchanged indicator is not built again.
  mutable int made = 0;
  // A name outside these two, such as "rsi", is how the tests get an indicator that cannot be
  // found.
  bool knows(std::string_view name) const override { return name == "sma" || name == "ema"; }
  // The name is ignored: both indicators build the same object, an int holding the period. The
  // shared pointer to void still frees it as an int.
  std::expected<std::shared_ptr<void>, Msg> make(std::string_view, const JsonValue& settings) const override {
    // An absent period becomes 20, while 0 is an error. That error is the second way an indicator
    // can fail to build, after an unknown name.
    auto p = json_read_int_in_range(settings, "period", 1, 10000);
    if (!p) return std::unexpected(p.error());
    // Reached only after the settings were accepted, so failed builds are not counted.
    ++made;
    return std::make_shared<int>(p->value_or(20));
  }
};

// The member names a chart writes, in order, written out here independently.
const char* const kMembers[] = {"instrument",
                                "bars",
                                "window",
                                "profiles",
                                "delta_by_price",
                                "profile_columns",
                                "ticks_per_row",
                                "value_area_pct",
                                "price_band",
                                "indicators",
                                "size",
                                "chart_type",
                                "chart_style",
                                "style",
                                "panes",
                                "events",
                                "liq",
                                "acceptance",
                                "show_prints",
                                "session_profile",
                                "show_iceberg",
                                "iceberg_min_fills",
                                "iceberg_min_qty",
                                "iceberg_stay_s",
                                "iceberg_color_buy",
                                "iceberg_color_sell",
                                "show_heat",
                                "heat",
                                "show_orderbook",
                                "one_click",
                                "order_qty",
                                "bracket",
                                "use_bracket",
                                "bubble_opacity",
                                "bubble_size",
                                "bubble_min",
                                "bubble_cluster",
                                "bubble_outline",
                                "bubble_group_ms",
                                "bubble_labels",
                                "compare",
                                "drawing",
                                "nav",
                                "margins",
                                "tick_trace",
                                "price_scale",
                                "pane_height",
                                "pane_layout",
                                "profile_order",
                                "appearance",
                                "colors",
                                "orderbook_width",
                                "orderbook_size",
                                "orderbook_placement",
                                "orderbook_columns",
                                "orderbook_blocks",
                                "orderbook_style",
                                "footprint",
                                "tpo"};

// Pins the names and order of the written members and a few defaults. A new member must be added
// to kMembers at its place and to the counts here.
TEST(ChartDocument, WritesFiftyNineMembersInOrder) {
  const JsonValue doc = chart_settings_to_json(ChartSettings{});
  // Stops the test on a wrong count, since the loop below indexes both lists up to 59.
  ASSERT_EQ(doc.obj.size(), 59u);
  for (size_t i = 0; i < 59; ++i) EXPECT_EQ(doc.obj[i].key, kMembers[i]) << i;
  EXPECT_EQ(T(*core::json_object_get(doc, "bars")), R"("time:60")");
  EXPECT_EQ(T(*core::json_object_get(doc, "window")), R"("latest:200")");
  EXPECT_EQ(T(*core::json_object_get(doc, "profiles")), R"(["current_bar","session"])");
  EXPECT_EQ(T(*core::json_object_get(doc, "profile_columns")), R"(["delta","total"])");
  EXPECT_EQ(T(*core::json_object_get(doc, "orderbook_columns")), R"(["bid_size","price","ask_size","volume"])");
  EXPECT_EQ(core::json_object_get(doc, "heat")->obj.size(), 39u);
}

// Each document is applied to a new chart; the refused ones must leave its settings
// document exactly as it was, and still move the revision.
TEST(ChartDocument, EveryRefusalNamesItsMemberAndChangesNothing) {
  // Each row is a document and the exact message it must give. Some rows use members that are read
  // but not written, namely builder, asp and ticket_price. Many sit right at a limit:
  // 2305843009213693952 is one above the largest order_qty, and a left margin of 40 passes where
  // 41 fails. Eight session profiles are allowed, but delta_by_price needs one column more and so
  // is refused. The last rows show that chart_type is checked in two steps: a value that is not
  // text fails before the indicators, an unknown name only after them.
  const test::Case cases[] = {
      {R"([])", "chart settings must be an object"},
      {R"(5)", "chart settings must be an object"},
      {R"({"tpo":[],"chart_type":"tpo"})", "tpo must be an object"},
      {R"({"compare":[{"instrument":9,"venue":"coinbase","symbol":"ETH-USD"}],"instrument":9})",
       "a chart cannot compare a symbol with itself"},
      {R"({"compare":[{"instrument":9,"venue":"coinbase","symbol":"ETH-USD"}],"instrument":-1})",
       "instrument must be an integer in 0..=4294967295"},
      {R"({"instrument":4294967296})", "instrument must be an integer in 0..=4294967295"},
      {R"({"events":{"cluster_px":1},"instrument":9})", "events.cluster_px must be 2..=80"},
      {R"({"margins":{"left":41}})", "margins.left must be from 0 to 40 percent"},
      {R"({"margins":{"left":40,"right":40.5}})", "margins.right must be from 0 to 40 percent"},
      {R"({"margins":{"left":40,"right":40,"top":1},"nav":{"crosshair":"cross"}})",
       "nav.crosshair \"cross\": expected normal, magnet or off"},
      {R"({"nav":{"legend":1}})", "legend must be true or false"},
      {R"({"bars":"time:0"})", "bars \"time:0\": expected e.g. \"time:60\", \"tick:100\", \"volume:<qty>\""},
      {R"({"bars":"TIME:60"})", "bars \"TIME:60\": expected e.g. \"time:60\", \"tick:100\", \"volume:<qty>\""},
      {R"({"bars":60})", "bars must be a string"},
      {R"({"builder":"Range"})", "unknown builder \"Range\""},
      {R"({"window":"latest:0"})", "window \"latest:0\": expected \"latest:<bars>\" or \"range:<from>:<to>\""},
      {R"({"profiles":["a","b","c","d","e","f","g","h","i"]})", "at most 8 profile columns"},
      {R"({"profiles":["session","session","session","session","session","session","session","session"],"delta_by_price":true})",
       "at most 8 profile columns"},
      {R"({"delta_by_price":"yes"})", "delta_by_price must be true or false"},
      {R"({"price_band":[5,3]})", "price_band must be null or [lo, hi] with lo <= hi"},
      {R"({"price_band":[1,2,3]})", "price_band must be null or [lo, hi]"},
      {R"({"price_band":[1.5,3]})", "price_band must be null or [lo, hi]"},
      {R"({"price_band":[9,"3"]})", "price_band must be null or [lo, hi]"},
      {R"({"price_band":[9,null]})", "price_band must be null or [lo, hi]"},
      {R"({"price_band":"1,2"})", "price_band must be null or [lo, hi]"},
      {R"({"ticks_per_row":0})", "ticks_per_row must be an integer in 1..=1000000"},
      {R"({"value_area_pct":101})", "value_area_pct must be an integer in 1..=100"},
      {R"({"asp":1})", "asp must be true or false"},
      {R"({"indicators":null})", "indicators must be an array of {name, settings, series}"},
      {R"({"size":[0,100]})", "size must be [width, height] in pixels (1..=32768)"},
      {R"({"chart_type":"Candle"})", "unknown chart_type \"Candle\" (candle, footprint, tpo, resting_orders)"},
      {R"({"chart_style":"renko2"})", "unknown chart_style \"renko2\""},
      {R"({"panes":["volume",1]})", "panes must be an array of pane names"},
      {R"({"pane_height":29.5})", "pane_height must be a number of px between 30 and 400"},
      {R"({"pane_height":"90"})", "pane_height must be a number of px between 30 and 400"},
      {R"({"iceberg_stay_s":0})", "iceberg_stay_s must be an integer in 1..=86400"},
      {R"({"iceberg_color_buy":null})", "iceberg_color_buy must be a string"},
      {R"({"iceberg_color_sell":"red"})", "color \"red\": expected \"#RRGGBB\" or \"#RRGGBBAA\""},
      {R"({"heat":{"gamma":0.05}})", "heat.gamma must be in 0.1..=5"},
      {R"({"order_qty":2305843009213693952})", "order_qty must be an integer in 0..=2305843009213693951"},
      {R"({"bracket":{"stop_ticks":0}})", "a bracket needs a stop or a target"},
      {R"({"ticket_price":"5"})", "ticket_price must be a whole number of ticks or null"},
      {R"({"orderbook_width":59})", "orderbook_width must be an integer in 60..=2000"},
      {R"({"orderbook_width":220.5})", "orderbook_width must be an integer in 60..=2000"},
      {R"({"orderbook_size":"huge"})", "orderbook_size must be narrow, medium, wide or custom"},
      {R"({"orderbook_placement":"left"})", "orderbook_placement must be right_edge, left_of_scale or before_columns"},
      {R"({"orderbook_columns":["price","price"]})",
       "orderbook_columns: one to eight different columns of bid_size, price, ask_size, volume, bid_traded, "
       "ask_traded, delta"},
      {R"({"bubble_labels":1})", "bubble_labels must be \"all\", \"big\" or \"off\""},
      {R"({"footprint":{"imbalance_pct":0}})", "imbalance_pct must be an integer in 1..=1000000"},
      {R"({"tpo":{"colors":"x"}})", "unknown tpo colors \"x\" (time, single, value_area)"},
      {R"({"colors":{"up":5}})", "colors.up must be a color text or null"},
      {R"({"drawing":{"magnet":true}})", "drawing.magnet must be off, weak or strong"},
      {R"({"profile_order":[3,3,9]})", "profile_order entries must be whole numbers from 0 to 7"},
      {R"({"liq":{"opacity":2}})", "liq.opacity must be 0.05..=1"},
      {R"({"tick_trace":[]})", "tick_trace must be an object"},
      {R"({"price_scale":{"mode":"Log"}})", "price_scale.mode \"Log\": expected normal, log, percent or indexed"},
      {R"({"appearance":[]})", "appearance must be an object"},
      {R"({"acceptance":[]})", "acceptance settings must be an object"},
      {R"({"orderbook_blocks":[]})", "block settings must be an object"},
      {R"({"orderbook_style":{"side":"up"}})", "side \"up\": expected \"left\", \"right\" or \"toward_price\""},
      {R"({"session_profile":{"width_pct":4}})", "width_pct must be an integer in 5..=100"},
      {R"({"style":{"line_break":0}})", "line_break must be an integer in 1..=20"},
      {R"({"show_heat":"on"})", "show_heat must be true or false"},
      // With two bad members the one checked first names the failure.
      {R"({"margins":{"left":41},"tick_trace":[]})", "tick_trace must be an object"},
      {R"({"price_scale":{"mode":"Log"},"margins":{"left":41}})", "margins.left must be from 0 to 40 percent"},
      {R"({"indicators":null,"size":[0,100]})", "size must be [width, height] in pixels (1..=32768)"},
      {R"({"indicators":null,"chart_type":5})", "chart_type must be a string"},
      {R"({"indicators":null,"chart_type":"Candle"})", "indicators must be an array of {name, settings, series}"},
      {R"({"chart_type":"Candle","chart_style":"renko2"})",
       "unknown chart_type \"Candle\" (candle, footprint, tpo, resting_orders)"},
  };
  FakeMaker maker;
  for (const auto& c : cases) {
    // A new chart for every row, so no case depends on the one before.
    ChartSettings chart;
    // Moves the chart away from its defaults first. If a refusal reset the settings instead of
    // keeping them, the written text would then differ.
    ASSERT_TRUE(chart_settings_from_json(
        chart, J(R"({"instrument":3,"show_prints":true,"chart_type":"footprint","indicators":[{"name":"ema"}]})"),
        ChartReadContext{&maker, {}}));
    const std::string before = T(chart_settings_to_json(chart));
    // Compared on its own because the revision is not part of the written document.
    const uint64_t rev = chart.revision;
    auto r = chart_settings_from_json(chart, J(c.doc), ChartReadContext{&maker, {}});
    ASSERT_FALSE(r) << c.doc;
    EXPECT_EQ(r.error(), c.message) << c.doc;
    EXPECT_EQ(T(chart_settings_to_json(chart)), before) << c.doc;
    // Anything but an object is refused before the revision moves, so [] and 5 leave it alone. An
    // object raises it by exactly one even when a member is refused.
    const bool object = J(c.doc).is_object();
    EXPECT_EQ(chart.revision, rev + (object ? 1 : 0)) << c.doc;
  }
}

// Reads a document that sets nearly every member, writes it, reads that text into a second chart
// and expects the same bytes again. The first text may differ from the input, since reading
// normalises values; from then on it must be stable.
TEST(ChartDocument, WriteReadWriteIsByteIdentical) {
  FakeMaker maker;
  // Holds values that are changed on reading, such as a window that is too long, lower-case
  // colours and partial lists, so the checks further down can show each rule at work.
  const char* rich = R"({
    "instrument": 42, "bars": "pnf:4:3", "window": "range:0:10000",
    "profiles": ["session", "anchored:-5", "composite:20"], "delta_by_price": true,
    "profile_columns": ["bid", "ask"], "ticks_per_row": 5, "value_area_pct": 68, "price_band": [100, 200],
    "indicators": [{"name": "sma", "settings": {"period": 14}, "series": [{"id": 0, "color": "#ff0000", "pane": 2}]},
                   {"hidden": true, "junk": 1}],
    "size": [800.5, 600], "chart_type": "tpo", "chart_style": "heikin_ashi",
    "style": {"source": "hl2", "line_break": 5}, "panes": ["cvd_trades", "volume"],
    "events": {"importance": "medium", "future": "all", "cluster_px": 2.5, "kinds": 7},
    "liq": {"on": true, "palette": "ice", "buy_color": "#102030"},
    "show_prints": true, "session_profile": {"width_pct": 44}, "show_iceberg": true, "iceberg_min_fills": 7,
    "iceberg_min_qty": 9000000000, "iceberg_stay_s": 30, "iceberg_color_buy": "#11223344",
    "iceberg_color_sell": "  ", "show_heat": true, "heat": {"design": 3, "palette": "thermal", "below": "fade"},
    "show_orderbook": true, "one_click": true, "order_qty": 25,
    "bracket": {"stop_ticks": 10, "targets": [{"ticks": 5, "qty_bp": 10000}]}, "use_bracket": true,
    "bubble_opacity": 0.5, "bubble_size": 2, "bubble_min": 3.5, "bubble_cluster": false, "bubble_outline": true,
    "bubble_group_ms": 250.4, "bubble_labels": "off",
    "compare": [{"instrument": 7, "venue": "binance", "symbol": "ETHUSDT", "color": "#ff8800"}],
    "drawing": {"magnet": "weak"}, "nav": {"crosshair": "off", "kinetic": false},
    "margins": {"left": 10.25, "right": 5, "top": 1.5, "bottom": 2},
    "tick_trace": {"on": true, "zone_pct": 20}, "price_scale": {"mode": "log", "inverted": true},
    "pane_height": 120.5, "pane_layout": [{"id": 3, "w": 2.5}, {"id": 1}], "profile_order": [2, 0],
    "appearance": {"use_theme": false}, "colors": {"up": "#00ff00"},
    "orderbook_width": 500, "orderbook_size": "custom", "orderbook_placement": "before_columns",
    "orderbook_columns": ["delta", "price"], "orderbook_blocks": {"style": "blocks"},
    "orderbook_style": {"scale": "fixed", "sold_color": "#abcdef"},
    "footprint": {"mode": "delta", "ticks_per_row": 4}, "tpo": {"period_min": 15, "cube_size": "small"}
  })";
  auto chart = chart_settings_new(J(rich), ChartReadContext{&maker, {}});
  ASSERT_TRUE(chart) << chart.error();
  const std::string first = T(chart_settings_to_json(*chart));
  auto again = chart_settings_new(J(first), ChartReadContext{&maker, {}});
  ASSERT_TRUE(again) << again.error();
  EXPECT_EQ(T(chart_settings_to_json(*again)), first);
  // Applying the chart's own document to it changes nothing, and builds no indicator again.
  const int made = maker.made;
  ASSERT_TRUE(chart_settings_from_json(*chart, J(first), ChartReadContext{&maker, {}}));
  EXPECT_EQ(T(chart_settings_to_json(*chart)), first);
  EXPECT_EQ(maker.made, made);

  // From here on single members of the first written text are compared with what the rich document
  // gave.
  const JsonValue doc = J(first);
  const auto get = [&](const char* k) { return T(*core::json_object_get(doc, k)); };
  // The window is capped to its last 4096 positions: 10000 - 4095 = 5905.
  EXPECT_EQ(get("window"), R"("range:5905:10000")");
  // "visible" was not in the input; delta_by_price added it at the end.
  EXPECT_EQ(get("profiles"), R"(["session","anchored:-5","composite:20","visible"])");
  // The columns named in the document stay as given: delta_by_price in the same document does not
  // add "delta" to them.
  EXPECT_EQ(get("profile_columns"), R"(["bid","ask"])");
  // Mode and side were left out and are written with their defaults. The colour gains the alpha FF
  // and upper-case digits.
  EXPECT_EQ(
      get("compare"),
      R"([{"instrument":7,"venue":"binance","symbol":"ETHUSDT","mode":"percent","side":"right","color":"#FF8800FF"}])");
  EXPECT_EQ(get("iceberg_color_buy"), R"("#11223344")");
  // A text of blanks only is taken as no colour and is written empty, not refused like "red".
  EXPECT_EQ(get("iceberg_color_sell"), R"("")");
  EXPECT_EQ(get("iceberg_stay_s"), "30");
  EXPECT_EQ(get("bubble_group_ms"), "250");
  // Ids left out of the list follow in ascending order, so [2, 0] is completed with 1 and 3.
  EXPECT_EQ(get("profile_order"), "[2,0,1,3]");
  // A pane without a width gets 1.0.
  EXPECT_EQ(get("pane_layout"), R"([{"id":3,"w":2.5},{"id":1,"w":1.0}])");
  EXPECT_EQ(get("orderbook_width"), "500");
  EXPECT_EQ(get("orderbook_size"), R"("custom")");
  // The side not given is written as null, so the object always shows both.
  EXPECT_EQ(get("colors"), R"({"up":"#00FF00FF","down":null})");
  // Whole sizes are written without a fraction: 600 stays an integer beside 800.5.
  EXPECT_EQ(get("size"), "[800.5,600]");
  // The list is written as it was read, including the nameless second entry with its unknown
  // member.
  EXPECT_EQ(get("indicators"), T(*core::json_object_get(J(rich), "indicators")));
  ASSERT_TRUE(chart->indicators);
  // Only "sma" runs. The entry without a name is kept in the document but has no built indicator.
  ASSERT_EQ(chart->indicators->entries.size(), 1u);
  EXPECT_EQ(chart->indicators->entries[0].series[0].pane, 2);

  // The defaults survive the round trip as well.
  const std::string defaults = T(chart_settings_to_json(ChartSettings{}));
  EXPECT_EQ(T(chart_settings_to_json(*chart_settings_new(J(defaults)))), defaults);
}

// Covers values that are accepted but adjusted, and members that act on other members. Each
// document goes to a new chart, so the results start from the defaults.
TEST(ChartDocument, DataRequestRules) {
  // `member` is the one looked up in the written document. It may differ from the members in
  // `doc`, which is how effects on other members are shown.
  struct Row {
    const char* doc;
    const char* member;
    const char* written;
  };
  // A named orderbook_size beats the width sent with it: "wide" with 500 gives 340, while "custom"
  // keeps 500. A width alone picks the name, so 180 is "narrow" and 2000 "custom". The bubble
  // members are clamped, not refused, and a value of the wrong type is ignored. bubble_group_ms
  // loses its fraction and stays in 0 to 60000, so 59999.5 gives 59999. An opacity of 0 is raised
  // to 0.05, and the long decimal is that float written as a double.
  const Row rows[] = {
      {R"({"window":"latest:10000"})", "window", R"("latest:4096")"},
      {R"({"window":"range:0:10000"})", "window", R"("range:5905:10000")"},
      {R"({"profile_columns":[]})", "profile_columns", "[]"},
      {R"({"profile_columns":["delta","delta"]})", "profile_columns", R"(["delta"])"},
      {R"({"price_band":null})", "price_band", "null"},
      {R"({"price_band":[-3,4.0]})", "price_band", "[-3,4]"},
      {R"({"delta_by_price":true,"profile_columns":["bid"]})", "profile_columns", R"(["bid"])"},
      {R"({"profiles":["visible","session","visible"],"delta_by_price":false})", "profiles", R"(["session"])"},
      {R"({"profiles":["visible"],"profile_columns":["bid"],"delta_by_price":true})", "profile_columns", R"(["bid"])"},
      {R"({"profile_columns":["bid"],"delta_by_price":true})", "profile_columns", R"(["bid"])"},
      {R"({"delta_by_price":true})", "profiles", R"(["current_bar","session","visible"])"},
      {R"({"builder":"range"})", "bars", R"("range:10")"},
      {R"({"bars":"tick:5","builder":"tick1"})", "bars", R"("tick:1")"},
      {R"({"orderbook_size":"wide","orderbook_width":500})", "orderbook_width", "340"},
      {R"({"orderbook_size":"custom","orderbook_width":500})", "orderbook_width", "500"},
      {R"({"orderbook_width":2000})", "orderbook_size", R"("custom")"},
      {R"({"orderbook_width":180})", "orderbook_size", R"("narrow")"},
      {R"({"bubble_opacity":5})", "bubble_opacity", "1.0"},
      {R"({"bubble_opacity":0})", "bubble_opacity", "0.05000000074505806"},
      {R"({"bubble_group_ms":90000})", "bubble_group_ms", "60000"},
      {R"({"bubble_group_ms":0.4})", "bubble_group_ms", "0"},
      {R"({"bubble_group_ms":250.9})", "bubble_group_ms", "250"},
      {R"({"bubble_group_ms":0.6})", "bubble_group_ms", "0"},
      {R"({"bubble_group_ms":59999.5})", "bubble_group_ms", "59999"},
      {R"({"bubble_group_ms":1.999})", "bubble_group_ms", "1"},
      {R"({"bubble_group_ms":60000.7})", "bubble_group_ms", "60000"},
      {R"({"bubble_group_ms":-3})", "bubble_group_ms", "0"},
      {R"({"bubble_cluster":"no","bubble_size":"x","bubble_min":-2})", "bubble_cluster", "true"},
      {R"({"bubble_min":-2})", "bubble_min", "0.0"},
      {R"({"pane_height":400})", "pane_height", "400.0"},
      {R"({"pane_height":30})", "pane_height", "30.0"},
      {R"({"compare":[{"instrument":9,"venue":"coinbase","symbol":"ETH-USD"}]})", "instrument", "0"},
      {R"({"compare":null})", "compare", "[]"},
      {R"({"bracket":null})", "bracket", "null"},
      {R"({"ticket_price":12,"show_heat":true})", "show_heat", "true"},
  };
  for (const Row& r : rows) {
    auto chart = chart_settings_new(J(r.doc));
    ASSERT_TRUE(chart) << r.doc << ": " << chart.error();
    EXPECT_EQ(T(*core::json_object_get(chart_settings_to_json(*chart), r.member)), r.written) << r.doc;
  }
  // One chart for the rest of the test, because these rules depend on what an earlier document
  // left.
  ChartSettings c;
  // delta_by_price adds the delta column to the columns kept.
  ASSERT_TRUE(chart_settings_from_json(c, J(R"({"profile_columns":["bid"]})")));
  ASSERT_TRUE(chart_settings_from_json(c, J(R"({"delta_by_price":true})")));
  // Bid is bit 1 and delta bit 4, so the result is 5. Sent in one document, as in the table above,
  // the named columns would have stayed at bid alone.
  EXPECT_EQ(c.data.profile_columns, 1 | 4);
  // The ticket price is not written, so it is read from the settings. Negative ticks are allowed.
  ASSERT_TRUE(chart_settings_from_json(c, J(R"({"ticket_price":-7})")));
  EXPECT_EQ(c.ticket_price, -7);
  // Null clears the price, whereas leaving the member out would keep it.
  ASSERT_TRUE(chart_settings_from_json(c, J(R"({"ticket_price":null})")));
  EXPECT_EQ(c.ticket_price, std::nullopt);
  // An empty object changes nothing but the revision.
  const std::string before = T(chart_settings_to_json(c));
  ASSERT_TRUE(chart_settings_from_json(c, J("{}")));
  EXPECT_EQ(T(chart_settings_to_json(c)), before);
}

// The rule is judged on the chart as it would be after the document, whichever of the two members
// the document names.
TEST(ChartDocument, AChartNeverComparesItsOwnInstrument) {
  // Used both as a starting document and as a change. As a start it is accepted, because a new
  // chart has instrument 0, not 9.
  const char* compare9 = R"({"compare":[{"instrument":9,"venue":"coinbase","symbol":"ETH-USD"}]})";
  struct Row {
    const char* start;
    const char* doc;
    bool accepted;
  };
  // In the last row the same document removes the overlay and sets its instrument, so nothing is
  // left to clash.
  const Row rows[] = {
      {R"({"instrument":3})", compare9, true},   // the document names no instrument, the chart's differs
      {R"({"instrument":9})", compare9, false},  // the chart's current instrument counts
      {compare9, R"({"instrument":9})", false},  // so does a new instrument against the kept overlays
      {compare9, R"({"instrument":9,"compare":null})", true},
  };
  for (const Row& r : rows) {
    auto chart = chart_settings_new(J(r.start));
    ASSERT_TRUE(chart) << r.start;
    const std::string before = T(chart_settings_to_json(*chart));
    auto res = chart_settings_from_json(*chart, J(r.doc));
    EXPECT_EQ(res.has_value(), r.accepted) << r.start << " then " << r.doc;
    if (!res) {
      EXPECT_EQ(res.error(), "a chart cannot compare a symbol with itself");
      // An accepted document must not lead to a state the reader itself refuses, or a saved chart
      // could not be opened again.
      EXPECT_EQ(T(chart_settings_to_json(*chart)), before);
    } else {
      // Whatever is accepted reads back.
      const std::string written = T(chart_settings_to_json(*chart));
      ASSERT_TRUE(chart_settings_new(J(written))) << written;
    }
  }
}

// The reader takes only whole widths in 60 to 2000, yet the setting is a float. The writer
// therefore has to round and clamp, or its own document would be refused.
TEST(ChartDocument, FractionalOrderBookWidthIsSavedAsWholePixels) {
  struct Row {
    float width;
    const char* pixels;
    const char* size;
  };
  // Rounding goes to the nearest pixel: 221.4 gives 221 and 221.6 gives 222. It comes before the
  // limits, so 59.2 becomes 59 and then 60. The size name follows the written width, not the
  // stored one: 220.3 counts as "medium" and 339.7 as "wide".
  const Row rows[] = {{220.3f, "220", "medium"}, {221.4f, "221", "custom"},   {221.6f, "222", "custom"},
                      {59.2f, "60", "custom"},   {3000.0f, "2000", "custom"}, {339.7f, "340", "wide"}};
  for (const Row& r : rows) {
    ChartSettings c;
    // Set directly on the settings, since no document could bring in a fractional width.
    c.orderbook_width = r.width;
    const std::string first = T(chart_settings_to_json(c));
    const JsonValue doc = J(first);
    EXPECT_EQ(T(*core::json_object_get(doc, "orderbook_width")), r.pixels);
    EXPECT_EQ(core::json_object_get(doc, "orderbook_size")->s, r.size);
    // The saved chart opens again instead of being refused whole.
    auto back = chart_settings_new(doc);
    ASSERT_TRUE(back) << back.error();
    // The width read back is whole, so a second write gives the same text and the rounding does
    // not drift.
    EXPECT_EQ(T(chart_settings_to_json(*back)), first);
  }
}

// A reset is needed only when the bars themselves change. The window and the rows per price are
// different views of the same bars.
TEST(ChartDocument, DataResetOnlyForANewInstrumentOrBarType) {
  ChartDataSpec a, b;
  b.window.latest = 500;
  b.ticks_per_row = 9;
  EXPECT_FALSE(chart_data_needs_reset(a, b));
  // The same type as the default, so only the unused second number set next differs.
  b.bars = *parse_bar_builder("time:60");
  b.bars.param2 = 99;  // unused by time bars
  EXPECT_FALSE(chart_data_needs_reset(a, b));
  // The number is still 60, but the kind changed, and that alone is enough.
  b.bars = *parse_bar_builder("second:60");
  EXPECT_TRUE(chart_data_needs_reset(a, b));
  // A separate spec, so that the instrument is the only difference from `a`.
  ChartDataSpec c;
  c.instrument = 5;
  EXPECT_TRUE(chart_data_needs_reset(a, c));
}

}  // namespace
}  // namespace qx::sdk

namespace qx::sdk {
namespace {

// An indicator no factory builds leaves the chart's other indicators running and
// stays in the written document as read.
TEST(ChartDocument, AnIndicatorThatDoesNotBuildIsKeptAndTheRestRun) {
  FakeMaker maker;
  ChartSettings chart;
  // One name the maker does not know, one good entry, and one known name with a period outside its
  // range.
  const char* list = R"([{"name":"rsi"},{"name":"sma"},{"name":"sma","settings":{"period":0}}])";
  // The document is accepted although two entries fail. Only the shape of the list can refuse it,
  // as the null in the refusal table does.
  ASSERT_TRUE(chart_settings_from_json(chart, J(std::string(R"({"instrument":3,"indicators":)") + list + "}"),
                                       ChartReadContext{&maker, {}}));
  ASSERT_TRUE(chart.indicators);
  // Only the good entry runs. The failures are listed in document order, and a failed build
  // carries the indicator's name before the maker's message.
  EXPECT_EQ(chart.indicators->entries.size(), 1u);
  EXPECT_EQ(chart.indicators->refused, (std::vector<Msg>{"no indicator named \"rsi\"",
                                                         "indicator \"sma\": period must be an integer in 1..=10000"}));
  // The failed entries stay in the text, so saving the chart does not lose them.
  EXPECT_EQ(T(*core::json_object_get(chart_settings_to_json(chart), "indicators")), T(J(list)));
}

// Seeded random edits of a written document, applied one after another: one to three members (or members of a
// section) replaced by values of every JSON type. Each document is either refused,
// leaving the chart's written document as it was, or accepted and then written and
// read back to the same bytes.
TEST(ChartDocument, RandomEditsAreAllOrNothing) {
  // A mix of all JSON types, with numbers in and out of common ranges and a few texts that are
  // valid for some members. That way both outcomes occur.
  const char* const values[] = {"null",         "true", "false", "-1",    "0",           "1",           "2.5",
                                "60",           "400",  "1e300", "\"\"",  "\"x\"",       "\"#ff8800\"", "\"time:60\"",
                                "\"latest:9\"", "[]",   "{}",    "[1,2]", "[\"delta\"]", "{\"left\":5}"};
  FakeMaker maker;
  // A fixed start makes each run use the same edits, so a failure can be repeated. It must not be
  // zero: the shifts and xors below would then give zero forever.
  uint64_t state = 0x9E3779B97F4A7C15ull;
  const auto next = [&] {
    state ^= state << 13;
    state ^= state >> 7;
    state ^= state << 17;
    return state;
  };
  ChartSettings base;
  ASSERT_TRUE(chart_settings_from_json(base, J(R"({"instrument":3,"indicators":[{"name":"sma"}]})"),
                                       ChartReadContext{&maker, {}}));
  // Each round edits a fresh copy of this first document, not of the chart's latest state, while
  // the chart itself carries over from round to round.
  const JsonValue written = chart_settings_to_json(base);
  size_t accepted = 0;
  for (int round = 0; round < 300; ++round) {
    JsonValue doc = written;
    // One to three edits. The same member may be drawn twice, and then the later value stands.
    const int edits = 1 + static_cast<int>(next() % 3);
    for (int e = 0; e < edits; ++e) {
      core::JsonMember& m = doc.obj[next() % doc.obj.size()];
      JsonValue* target = &m.value;
      // A member that is a non-empty object is replaced whole about half the time; otherwise one
      // value inside it is. The test for emptiness also keeps the remainder below from dividing by
      // zero.
      if (m.value.is_object() && !m.value.obj.empty() && next() % 2)
        target = &m.value.obj[next() % m.value.obj.size()].value;
      *target = J(values[next() % std::size(values)]);
    }
    // Edits pile up on one chart, so states that only a series of documents reaches
    // are written and read back too.
    ChartSettings& chart = base;
    const std::string before = T(chart_settings_to_json(chart));
    // A refusal is a normal outcome here. It only has to leave the written text as it was, and the
    // round ends there.
    if (!chart_settings_from_json(chart, doc, ChartReadContext{&maker, {}})) {
      ASSERT_EQ(T(chart_settings_to_json(chart)), before) << T(doc);
      continue;
    }
    ++accepted;
    const std::string first = T(chart_settings_to_json(chart));
    // Read into a new chart, so the text alone must carry the state and nothing can be left over
    // from the edited one.
    ChartSettings again;
    ASSERT_TRUE(chart_settings_from_json(again, J(first), ChartReadContext{&maker, {}})) << first;
    ASSERT_EQ(T(chart_settings_to_json(again)), first);
  }
  // Guards against a test that proves little: if nearly all 300 documents were refused, the round
  // trip would hardly be tried.
  EXPECT_GT(accepted, 20u);
}

}  // namespace
}  // namespace qx::sdk
