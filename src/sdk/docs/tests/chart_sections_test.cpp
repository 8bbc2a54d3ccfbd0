/*
 * Pins down how the chart-section readers turn JSON into settings records, the error text they
 * give for refused input, and the JSON that the matching writers produce. Tables of document and
 * message pairs go through a reader, with an empty message standing for success, and single checks
 * cover defaults, partial updates and refused updates. Several tests feed a writer's output back
 * into its reader, so the two sides have to agree on names and values. Messages and JSON are
 * mostly compared as whole strings, so a change of wording, key order or number format fails a
 * test.
 */
#include <gtest/gtest.h>

#include <cmath>

#include "sdk/docs/chart_sections.hpp"
#include "test_json.hpp"

namespace qx::sdk {
namespace {

using test::J;
using test::T;

// Runs a section reader on a default record; "" expects success.
template <class R, class F>
void expect_cases(std::initializer_list<test::Case> cases, F&& read) {
  // A failed ASSERT returns from this helper alone: the remaining cases are skipped, but the
  // calling test carries on after the call.
  for (const test::Case& c : cases) {
    // A new record per case keeps values accepted from one document out of the next.
    R rec{};
    auto r = read(rec, J(c.doc));
    // Tests the first character of the message, so "" takes the success branch.
    if (*c.message) {
      ASSERT_FALSE(r) << c.doc;
      EXPECT_EQ(r.error(), c.message) << c.doc;
    } else {
      // The conditional matters because error() may be asked for only when the result holds no
      // value.
      EXPECT_TRUE(r) << c.doc << ": " << (r ? "" : r.error());
    }
  }
}

TEST(ChartSections, LineStyleAndPanes) {
  // Names are matched with their case, so "Close" is unknown while "close" is a source. The last
  // case shows that 20.0 counts as an integer and that 20 is still inside the range.
  expect_cases<LineStyle>(
      {
          {R"([])", "style must be an object"},
          {R"({"line_break":0})", "line_break must be an integer in 1..=20"},
          {R"({"baseline_pct":101})", "baseline_pct must be an integer in 0..=100"},
          {R"({"stats":"yes"})", "stats must be true or false"},
          {R"({"source":3})", "source must be a string"},
          {R"({"source":"Close"})", "unknown line source \"Close\""},
          {R"({"source":"hlc3","line_break":20.0})", ""},
      },
      [](LineStyle& s, const JsonValue& v) { return read_line_style(s, v); });
  LineStyle s;
  ASSERT_TRUE(read_line_style(s, J(R"({"source":"close","stats":true})")));
  // Keys missing from the document show the defaults here: line_break 3, baseline_pct 50,
  // color_by_delta false. The writer has its own key order, so source comes last although it was
  // read first.
  EXPECT_EQ(T(line_style_to_json(s)),
            R"({"color_by_delta":false,"stats":true,"line_break":3,"baseline_pct":50,"source":"close"})");
  // A refused style leaves the record as it was.
  EXPECT_FALSE(read_line_style(s, J(R"({"stats":false,"source":"x"})")));
  // "stats":false was valid by itself. It must not reach the record because the source beside it
  // was refused.
  EXPECT_TRUE(s.stats);

  // A repeated pane is dropped without an error and the first position counts, so three names come
  // back as two.
  EXPECT_EQ(T(panes_to_json(*read_panes(J(R"(["volume","volume","cvd_line"])")))), R"(["volume","cvd_line"])");
  // Five different names, so dropping repeats cannot bring the list under the limit.
  EXPECT_EQ(read_panes(J(R"(["volume","buy_sell","cvd_line","cvd_candles","delta_hist"])")).error(), "at most 4 panes");
  EXPECT_EQ(read_panes(J(R"(["volume",3])")).error(), "panes must be an array of pane names");
  EXPECT_EQ(read_panes(J(R"({})")).error(), "panes must be an array of pane names");
  EXPECT_EQ(read_panes(J(R"(["Volume"])")).error(), "unknown pane \"Volume\"");

  // The layout reader has no error result: entries it can't use are left out. Id 300 disappears,
  // and id 2 gets the weight 1.0 because it names none.
  EXPECT_EQ(T(pane_layout_to_json(read_pane_layout(J(R"([{"id":300},{"id":2}])")))), R"([{"id":2,"w":1.0}])");
  // The first entry for an id wins: id 1 keeps 1.0, which replaces its -3, and the later weight 2
  // is ignored. Weight 99 is cut to 50, and the bare 3 is skipped.
  EXPECT_EQ(T(pane_layout_to_json(read_pane_layout(J(R"([{"id":1,"w":-3},{"id":1,"w":2},{"id":4,"w":99},3])")))),
            R"([{"id":1,"w":1.0},{"id":4,"w":50.0}])");
  EXPECT_TRUE(read_pane_layout(J(R"("x")")).empty());
  // The number is the zero-based place in the list the error message prints: candle 0, footprint
  // 1, tpo 2.
  EXPECT_EQ(*parse_chart_type("tpo"), 2);
  EXPECT_EQ(parse_chart_type("Candle").error(),
            "unknown chart_type \"Candle\" (candle, footprint, tpo, resting_orders)");
  EXPECT_EQ(*parse_chart_style("price_bubbles"), 22);
  EXPECT_EQ(parse_chart_style("Candles").error(), "unknown chart_style \"Candles\"");
}

TEST(ChartSections, Profiles) {
  const std::string expected =
      ": expected \"current_bar\", \"session\", \"visible\", \"anchored:<ns>\", \"composite:<sessions>\", "
      "\"per_session:<sessions>\" or \"rolling:<ms>\" (whole seconds, 1 s to 7 days)";
  // Covers the edges of the grammar: an anchor may be negative or zero, a session count runs from
  // 1 to 250, and a leading plus is accepted.
  for (const char* ok : {"current_bar", "session", "visible", "anchored:-5", "composite:1", "per_session:250",
                         "composite:+7", "anchored:0"}) {
    auto p = parse_profile_spec(ok);
    ASSERT_TRUE(p) << ok;
  }
  // The text form is normalised, so the plus sign is gone after a round trip and equal specs print
  // alike.
  EXPECT_EQ(profile_spec_text(*parse_profile_spec("composite:+7")), "composite:7");
  // Each text breaks one rule. For example, 1500 ms is not a whole number of seconds, and
  // 604801000 ms is one second more than 7 days (604800000 ms). The message quotes the refused
  // text in full, even when it is empty.
  for (const char* bad : {"composite:0", "composite:251", "rolling:1500", "Session", "anchored:", "anchored:x",
                          "per_session:-1", "rolling:604801000", ""})
    EXPECT_EQ(parse_profile_spec(bad).error(), "profile \"" + std::string(bad) + "\"" + expected) << bad;
  // 60000 ms is 60 whole seconds and fits the grammar, so the refusal has its own message instead
  // of the list of expected forms.
  EXPECT_EQ(read_profiles(J(R"(["rolling:60000"])")).error(),
            "profile \"rolling:60000\" is not available yet (CHARTS CW2 / CW3)");
  // An entry that is not a string is reported as if it were empty text, hence the empty quotes
  // rather than the 5.
  EXPECT_EQ(read_profiles(J(R"(["session",5])")).error(), "profile \"\"" + expected);
  EXPECT_EQ(read_profiles(J(R"("session")")).error(), "profiles must be an array");
  // Nine copies of one name are still too many: unlike panes, repeats are not merged before the
  // count is checked.
  EXPECT_EQ(read_profiles(J(R"(["session","session","session","session","session","session","session","session",
                                "session"])"))
                .error(),
            "at most 8 profile columns");

  EXPECT_EQ(*read_profile_columns(J(R"([])")), 0);
  // The columns are held as a bit set in which delta is bit 0. Naming it twice sets the same bit,
  // so the result is 1 and not 2.
  EXPECT_EQ(*read_profile_columns(J(R"(["delta","delta"])")), 1);
  // A bit set can't remember the order of the input, so the writer lists the names in its own
  // fixed order.
  EXPECT_EQ(T(profile_columns_to_json(*read_profile_columns(J(R"(["max_trade","bid","delta"])")))),
            R"(["delta","bid","max_trade"])");
  EXPECT_EQ(read_profile_columns(J(R"(["Delta"])")).error(), "unknown profile column \"Delta\"");
  EXPECT_EQ(read_profile_columns(J(R"([4])")).error(), "unknown profile column 4");
  EXPECT_EQ(read_profile_columns(J(R"({})")).error(), "profile_columns must be an array of names");

  // The repeated 3 is tolerated, as the next valid list shows; it is the 9 that gets this list
  // refused.
  EXPECT_EQ(read_profile_order(J(R"([3,3,9])")).error(), "profile_order entries must be whole numbers from 0 to 7");
  EXPECT_EQ(read_profile_order(J(R"(3)")).error(), "profile_order must be an array");
  // Completion keeps the first mention of each number and then appends the missing ones in
  // ascending order. Here 3, 3, 1 becomes 3, 1, followed by 0, 2, 4, 5, 6, 7. The 1.0 passes as a
  // whole number.
  const auto order = complete_profile_order(*read_profile_order(J(R"([3,3,1.0])")));
  EXPECT_EQ(order, (std::array<uint8_t, 8>{3, 1, 0, 2, 4, 5, 6, 7}));
  // With a count of 2, only the entries 0 and 1 are written, in the order they have in the full
  // list. Taking the first two entries would have given [3,1] instead.
  EXPECT_EQ(T(profile_order_to_json(order, 2)), "[1,0]");
}

TEST(ChartSections, PriceScaleDrawingEvents) {
  // Relies on mode being the first member the writer puts out.
  EXPECT_EQ(price_scale_to_json(*read_price_scale(J(R"({"inverted":true})"))).obj[0].value.s, "normal");
  EXPECT_EQ(read_price_scale(J(R"([])")).error(), "price_scale must be an object");
  EXPECT_EQ(read_price_scale(J(R"({"mode":1})")).error(), "mode must be a string");
  EXPECT_EQ(read_price_scale(J(R"({"mode":"Log"})")).error(),
            "price_scale.mode \"Log\": expected normal, log, percent or indexed");
  EXPECT_EQ(read_price_scale(J(R"({"inverted":0})")).error(), "inverted must be true or false");

  // A scale object without a mode reads as normal: from log the range converts back.
  uint8_t mode = 1;
  // In log mode the manual range holds natural logarithms of prices, so this stands for 10 to 1000
  // (about 2.303 to 6.908).
  ManualPriceRange range{std::log(10.0), std::log(1000.0), true};
  EXPECT_TRUE(set_price_scale_mode(mode, range, read_price_scale(J(R"({"inverted":true})"))->mode));
  EXPECT_EQ(mode, 0);
  EXPECT_NEAR(range.lo, 10.0, 1e-9);
  EXPECT_NEAR(range.hi, 1000.0, 1e-9);
  // The call refuses mode 2 and leaves the range in plain prices: the switch to log that follows
  // still arrives at ln 1000.
  EXPECT_FALSE(set_price_scale_mode(mode, range, 2));
  EXPECT_TRUE(set_price_scale_mode(mode, range, 1));
  EXPECT_NEAR(range.hi, std::log(1000.0), 1e-12);
  // Zero has no finite logarithm. The mode change itself still succeeds, but the range is marked
  // unusable instead of carrying an infinite bound.
  ManualPriceRange from_zero{0, 100, true};
  // The earlier switch left the mode at log; without this reset the next call would not be a
  // change from normal to log.
  mode = 0;
  EXPECT_TRUE(set_price_scale_mode(mode, from_zero, 1));
  EXPECT_FALSE(from_zero.usable);

  // A magnet of the wrong type gets the same message as an unknown word. An explicit null is
  // refused for hidden, not treated as a missing key.
  expect_cases<DrawingSwitches>(
      {
          {R"(1)", "drawing settings must be an object"},
          {R"({"magnet":true})", "drawing.magnet must be off, weak or strong"},
          {R"({"magnet":"Weak"})", "drawing.magnet must be off, weak or strong"},
          {R"({"hidden":null})", "drawing.hidden must be true or false"},
          {R"({"locked":"no"})", "drawing.locked must be true or false"},
          {R"({"magnet":"strong","locked":true})", ""},
      },
      [](DrawingSwitches& s, const JsonValue& v) { return read_drawing_settings(s, v); });

  // The kinds cases surround the 32-bit limit: 4294967295 is accepted and 4294967296 is out of
  // range. The values of 1e19 lie beyond a signed 64-bit integer, so the range has to be checked
  // while the value is still floating point; converting first would be undefined. A fraction in
  // kinds counts as not being a number, while lane_px takes 8.5.
  expect_cases<EventsSettings>(
      {
          {R"([])", "events settings must be an object"},
          {R"({"show":1})", "events.show must be true or false"},
          {R"({"importance":3})", "events.importance must be text"},
          {R"({"importance":"low"})", "events.importance must be big, medium or all"},
          {R"({"future":true})", "events.future must be text"},
          {R"({"future":"1h"})", "events.future must be none, 24h or all"},
          {R"({"upcoming_line":"x"})", "events.upcoming_line must be true or false"},
          {R"({"cluster_px":"5"})", "events.cluster_px must be a number"},
          {R"({"show":false,"cluster_px":1})", "events.cluster_px must be 2..=80"},
          {R"({"lane_px":41})", "events.lane_px must be 8..=40"},
          {R"({"lane_px":null})", "events.lane_px must be a number"},
          {R"({"kinds":-1})", "events.kinds out of range"},
          {R"({"kinds":1.5})", "events.kinds must be a number"},
          {R"({"kinds":4294967296})", "events.kinds out of range"},
          {R"({"kinds":1e19})", "events.kinds out of range"},
          {R"({"kinds":-1e19})", "events.kinds out of range"},
          {R"({"kinds":"7"})", "events.kinds must be a number"},
          {R"({"kinds":4294967295,"cluster_px":80,"lane_px":8.5})", ""},
      },
      [](EventsSettings& s, const JsonValue& v) { return read_events_settings(s, v); });
  EventsSettings e;
  ASSERT_FALSE(read_events_settings(e, J(R"({"show":false,"cluster_px":1})")));
  EXPECT_TRUE(e.show);  // nothing of a refused object is kept
  // Since nothing was kept, this is also the full set of defaults. The pixel sizes print with a
  // decimal point and kinds without one.
  EXPECT_EQ(
      T(events_settings_to_json(e)),
      R"({"show":true,"importance":"big","future":"24h","upcoming_line":true,"cluster_px":12.0,"lane_px":14.0,"kinds":0})");
}

TEST(ChartSections, Bracket) {
  // A stop of 0 is in range but means no stop, so a target is then required; a document that isn't
  // an object behaves like an empty one. Target shares are in basis points: 5000 + 5000 gives the
  // required 10000, 5000 + 4000 does not. The limit of 3 targets is checked before their contents,
  // so four broken targets report the count. A null trail means no trail, but a 5 is read as a
  // trail without trail_ticks.
  const test::Case cases[] = {
      {R"({"stop_ticks":20})", ""},
      {R"({"stop_ticks":0})", "a bracket needs a stop or a target"},
      {R"(5)", "a bracket needs a stop or a target"},
      {R"({"targets":[{"ticks":10,"qty_bp":5000},{"ticks":20,"qty_bp":5000}]})", ""},
      {R"({"targets":[{"ticks":10,"qty_bp":5000},{"ticks":20,"qty_bp":4000}]})", "target qty_bp must sum to 10000"},
      {R"({"targets":[{"ticks":0},{},{},{}]})", "at most 3 targets"},
      {R"({"targets":[{"ticks":0,"qty_bp":10000}]})", "ticks must be an integer in 1..=1000000"},
      {R"({"targets":[{"qty_bp":10000}]})", "target ticks missing"},
      {R"({"targets":[7]})", "target ticks missing"},
      {R"({"targets":[{"ticks":5}]})", "target qty_bp missing"},
      {R"({"targets":[{"ticks":5,"qty_bp":10001}]})", "qty_bp must be an integer in 1..=10000"},
      {R"({"targets":{}})", "targets must be an array"},
      {R"({"stop_ticks":20,"targets":[]})", ""},
      {R"({"stop_ticks":1000001})", "stop_ticks must be an integer in 0..=1000000"},
      {R"({"stop_ticks":20,"trail":{"trigger_ticks":5}})", "trail_ticks missing"},
      {R"({"stop_ticks":20,"trail":5})", "trail_ticks missing"},
      {R"({"stop_ticks":20,"trail":{"trail_ticks":0}})", "trail_ticks must be an integer in 1..=1000000"},
      {R"({"stop_ticks":20,"trail":null})", ""},
  };
  for (const auto& c : cases) {
    auto b = read_bracket(J(c.doc));
    if (*c.message) {
      ASSERT_FALSE(b) << c.doc;
      EXPECT_EQ(b.error(), c.message) << c.doc;
    } else {
      // The streamed part runs only when the assertion fails, so error() is not called on a
      // bracket that was read.
      ASSERT_TRUE(b) << c.doc << ": " << b.error();
    }
  }
  // Written in the writer's key order and spacing, so the output can be compared with the input
  // text directly. The trigger of 0 shows that zero is allowed there, unlike for trail_ticks.
  const char* full =
      R"({"stop_ticks":8,"targets":[{"ticks":10,"qty_bp":2500},{"ticks":20,"qty_bp":7500}],"trail":{"trigger_ticks":0,"trail_ticks":4}})";
  auto b = read_bracket(J(full));
  ASSERT_TRUE(b);
  EXPECT_EQ(T(bracket_to_json(*b)), full);
  EXPECT_EQ(*read_bracket(bracket_to_json(*b)), *b);
}

TEST(ChartSections, OrderBookOverlay) {
  // Repeats, an empty list and a list of just "buy_orders" share this message. "Price" gets a
  // different one because the name itself is not recognised.
  const char* one_to_eight =
      "orderbook_columns: one to eight different columns of bid_size, price, ask_size, volume, bid_traded, ask_traded, "
      "delta";
  const test::Case cols[] = {
      {R"(["price","price"])", one_to_eight},
      {R"([])", one_to_eight},
      {R"(["buy_orders"])", one_to_eight},
      {R"(["Price"])", "orderbook_columns: unknown column \"Price\""},
      {R"("price")", "orderbook_columns must be a list"},
      {R"(["price",2])", "orderbook_columns must be names"},
      {R"(["delta","ask_traded","price","bid_size","volume","ask_size","bid_traded"])", ""},
  };
  // For accepted lists the document doubles as the expected output, which proves that the order of
  // the columns is kept, in contrast to the profile columns.
  for (const auto& c : cols) {
    auto r = read_orderbook_columns(J(c.doc));
    if (*c.message)
      EXPECT_EQ(r.error(), c.message) << c.doc;
    else
      EXPECT_EQ(T(orderbook_columns_to_json(*r)), c.doc);
  }
  // A width matches a named size with a little slack: 220.3 is still medium and 179.6 still
  // narrow, but 221 is a whole unit off and becomes custom.
  EXPECT_EQ(orderbook_size_name(221), "custom");
  EXPECT_EQ(orderbook_size_name(220.3f), "medium");
  EXPECT_EQ(orderbook_size_name(179.6f), "narrow");
  EXPECT_EQ(orderbook_size_name(340), "wide");

  // The reader takes the section name as an argument and puts it in the message for a document
  // that isn't an object. An empty color text is refused here; null is the way to say no color.
  expect_cases<TradedStyle>(
      {
          {R"([])", "orderbook_style must be an object"},
          {R"({"sold_display":"Bar"})", "display \"Bar\": expected \"number\", \"bar\" or \"both\""},
          {R"({"bought_display":1})", "bought_display must be a string"},
          {R"({"side":"up"})", "side \"up\": expected \"left\", \"right\" or \"toward_price\""},
          {R"({"scale":"log"})", "scale \"log\": expected \"own\", \"shared\" or \"fixed\""},
          {R"({"sold_color":""})", "color \"\": expected \"#RRGGBB\" or \"#RRGGBBAA\""},
          {R"({"bought_color":5})", "bought_color must be a string or null"},
          {R"({"sold_color":null,"bought_color":"#ff8800"})", ""},
      },
      [](TradedStyle& s, const JsonValue& v) { return read_traded_style(s, v, "orderbook_style"); });
  TradedStyle t;
  ASSERT_TRUE(read_traded_style(t, J(R"({"side":"left","bought_color":"#ff8800"})"), "orderbook_style"));
  // Colors are written in capitals with the alpha spelled out, so "#ff8800" returns as
  // "#FF8800FF". A color that was not set is written as null.
  EXPECT_EQ(
      T(traded_style_to_json(t)),
      R"({"sold_display":"both","bought_display":"both","side":"left","scale":"shared","sold_color":null,"bought_color":"#FF8800FF"})");
}

TEST(ChartSections, FootprintAndTpo) {
  // A row_size text other than "auto" asks for a number, while a bad number or a null gets the
  // message with the range. Where two keys are wrong, footer is reported before imbalance. The
  // accepted spellings are "centred_delta" and "centre".
  expect_cases<FootprintSettings>(
      {
          {R"([])", "footprint must be an object"},
          {R"({"content":"centered_delta"})", "unknown footprint content \"centered_delta\""},
          {R"({"mode":"Volume"})", "unknown footprint mode \"Volume\""},
          {R"({"visualization":"x"})", "unknown footprint visualization \"x\""},
          {R"({"coloring":"x"})", "unknown footprint coloring \"x\""},
          {R"({"mode":3})", "mode must be a string"},
          {R"({"imbalance_pct":0})", "imbalance_pct must be an integer in 1..=1000000"},
          {R"({"stacked_min":256})", "stacked_min must be an integer in 1..=255"},
          {R"({"row_size":"Auto"})", "footprint.row_size must be \"auto\" or a number"},
          {R"({"row_size":0})", "footprint.row_size must be \"auto\" or an integer in 1..=1000000"},
          {R"({"row_size":1000001})", "footprint.row_size must be \"auto\" or an integer in 1..=1000000"},
          {R"({"row_size":2.5})", "footprint.row_size must be \"auto\" or an integer in 1..=1000000"},
          {R"({"row_size":null})", "footprint.row_size must be \"auto\" or an integer in 1..=1000000"},
          {R"({"footer":1,"imbalance":"x"})", "footer must be true or false"},
          {R"({"imbalance":"x"})", "unknown footprint imbalance \"x\""},
          {R"({"box_size":"x"})", "unknown footprint box_size \"x\""},
          {R"({"box_scale":"x"})", "unknown footprint box_scale \"x\""},
          {R"({"box_grow":"center"})", "unknown footprint box_grow \"center\""},
          {R"({"content":"centred_delta","box_grow":"centre"})", ""},
      },
      [](FootprintSettings& s, const JsonValue& v) { return read_footprint_settings(s, v); });
  FootprintSettings f;
  // Given together, the two keys do different jobs: ticks_per_row supplies the size of 4 and
  // row_size turns automatic rows on.
  ASSERT_TRUE(read_footprint_settings(f, J(R"({"ticks_per_row":4,"row_size":"auto"})")));
  EXPECT_EQ(f.row_size, 4u);
  EXPECT_TRUE(f.auto_row);
  // A number in row_size sets the size and turns automatic rows off in one step.
  ASSERT_TRUE(read_footprint_settings(f, J(R"({"row_size":8.0})")));
  EXPECT_EQ(f.row_size, 8u);
  EXPECT_FALSE(f.auto_row);
  ASSERT_TRUE(read_footprint_settings(f, J(R"({"mode":"volume"})")));
  EXPECT_EQ(f.mode, 2);
  // Keys absent from an update leave their fields alone, so the size of 8 survives a change of
  // mode.
  EXPECT_EQ(f.row_size, 8u);
  // Starting from a fresh record means a field the writer leaves out shows up as a difference,
  // provided its value in f is not the default.
  FootprintSettings back;
  ASSERT_TRUE(read_footprint_settings(back, footprint_settings_to_json(f)));
  EXPECT_EQ(back, f);

  // Ticks per row alone sets the size and leaves the automatic switch as it was: only
  // "row_size" turns rows automatic or fixed.
  FootprintSettings automatic;
  // The check after the update proves something only if rows start out automatic.
  ASSERT_TRUE(automatic.auto_row);
  ASSERT_TRUE(read_footprint_settings(automatic, J(R"({"ticks_per_row":4})")));
  EXPECT_EQ(automatic.row_size, 4u);
  EXPECT_TRUE(automatic.auto_row);
  // While rows are automatic the writer puts "auto" in row_size, not the 4 that the record holds.
  EXPECT_EQ(T(*core::json_object_get(footprint_settings_to_json(automatic), "row_size")), R"("auto")");
  FootprintSettings fixed;
  ASSERT_TRUE(read_footprint_settings(fixed, J(R"({"row_size":6})")));
  ASSERT_TRUE(read_footprint_settings(fixed, J(R"({"ticks_per_row":4})")));
  EXPECT_EQ(fixed.row_size, 4u);
  EXPECT_FALSE(fixed.auto_row);

  // The upper limits are those of the unsigned types: 255 for 8 bits and 65535 for 16 bits. With
  // two bad keys, cube_size is reported before letters.
  expect_cases<TpoSettings>(
      {
          {R"([])", "tpo must be an object"},
          {R"({"ib_periods":0})", "ib_periods must be an integer in 1..=255"},
          {R"({"value_area_pct":100})", ""},
          {R"({"colors":"Time"})", "unknown tpo colors \"Time\" (time, single, value_area)"},
          {R"({"cube_size":"huge","letters":1})", "unknown cube size \"huge\" (small, medium, large)"},
          {R"({"display":"bars"})", "unknown tpo display \"bars\""},
          {R"({"period_min":65536})", "period_min must be an integer in 1..=65535"},
          {R"({"show_open_close":"no"})", "show_open_close must be true or false"},
      },
      [](TpoSettings& s, const JsonValue& v) { return read_tpo_settings(s, v); });
  TpoSettings t;
  ASSERT_TRUE(read_tpo_settings(t, J(R"({"display":"split","cube_size":"large","show_poor":false})")));
  TpoSettings back_t;
  ASSERT_TRUE(read_tpo_settings(back_t, tpo_settings_to_json(t)));
  EXPECT_EQ(back_t, t);
}

TEST(ChartSections, MarginsColoursSessionProfile) {
  expect_cases<Margins>(
      {
          {R"({"left":40,"right":40})", ""},
          {R"({"left":40.5})", "margins.left must be from 0 to 40 percent"},
          {R"({"left":41})", "margins.left must be from 0 to 40 percent"},
          {R"({"top":"5"})", "margins.top must be a number"},
          {R"({"bottom":-1})", "margins.bottom must be from 0 to 40 percent"},
          {R"([])", "margins must be an object"},
          {R"({})", ""},
      },
      [](Margins& m, const JsonValue& v) { return read_margins(m, v); });
  Margins m{40, 30, 0, 0};
  // Left is 1 here, a valid value, but the refused right side must keep it from being stored.
  EXPECT_EQ(read_margins(m, J(R"({"right":40.5,"left":1})")).error(), "margins.right must be from 0 to 40 percent");
  // Each side is at most 40, so the two together stay within 80 even at 40 and 40.
  EXPECT_TRUE(read_margins(m, J(R"({"left":40,"right":40})")));
  EXPECT_FALSE(read_margins(m, J(R"({"left":1,"right":40.01})")));
  // Left still being 40 is the point: if sides were stored as they were read, the refused update
  // before this would have left it at 1.
  EXPECT_EQ(m, (Margins{40, 40, 0, 0}));

  // Starts with down set, to show that this reader replaces the pair as a whole: a key missing
  // from the document clears its color instead of keeping it.
  CandleColors c{std::nullopt, 0xFF0000FFu};
  ASSERT_TRUE(read_candle_colors(c, J(R"({"up":"#00ff00"})")));
  // The packed value carries alpha in its top byte, and a six-digit color gets the alpha FF.
  EXPECT_EQ(c.up, 0xFF00FF00u);
  EXPECT_EQ(c.down, std::nullopt);
  // Text made of blanks means no color, the same as null. Blanks in front of a real color are not
  // trimmed away, as the refusal of " #00ff00" shows.
  ASSERT_TRUE(read_candle_colors(c, J(R"({"up":"  ","down":null})")));
  EXPECT_EQ(c, CandleColors{});
  EXPECT_EQ(read_candle_colors(c, J(R"({"up":5})")).error(), "colors.up must be a color text or null");
  EXPECT_EQ(read_candle_colors(c, J(R"({"down":" #00ff00"})")).error(),
            "color \" #00ff00\": expected \"#RRGGBB\" or \"#RRGGBBAA\"");
  EXPECT_EQ(read_candle_colors(c, J(R"("x")")).error(), "colors must be an object");

  SessionProfile sp;
  EXPECT_EQ(read_session_profile(sp, J(R"({"width_pct":4})")).error(), "width_pct must be an integer in 5..=100");
  EXPECT_EQ(read_session_profile(sp, J(R"(null)")).error(), "session_profile must be an object");
  // The same record was used for the refused calls; value_area is not in the document and prints
  // its default of true.
  ASSERT_TRUE(read_session_profile(sp, J(R"({"width_pct":55,"poc":false})")));
  EXPECT_EQ(T(session_profile_to_json(sp)), R"({"width_pct":55,"poc":false,"value_area":true})");
}

TEST(ChartSections, CompareOverlays) {
  // The number of overlays is checked before the entries, so five bare numbers report the count. A
  // single 5 is read as a feed without an instrument. Two overlays clash on the instrument number
  // alone: 7 is refused twice even though venue and symbol differ.
  const test::Case cases[] = {
      {R"({})", "compare must be an array"},
      {R"([1,2,3,4,5])", "at most 4 overlays"},
      {R"([5])", "a feed needs a positive `instrument`"},
      {R"([{"instrument":7,"venue":"nowhere","symbol":"BTC"}])", "a feed needs a known `venue`"},
      {R"([{"instrument":7,"venue":"coinbase","symbol":"BTC-USD","mode":"Percent"}])",
       "compare mode \"Percent\": expected \"percent\" or \"absolute\""},
      {R"([{"instrument":7,"venue":"coinbase","symbol":"BTC-USD","side":"top"}])",
       "compare side \"top\": expected \"left\" or \"right\""},
      {R"([{"instrument":7,"venue":"coinbase","symbol":"BTC-USD","color":1}])",
       "compare color must be a string or null"},
      {R"([{"instrument":7,"venue":"coinbase","symbol":"BTC-USD","color":"#ff88"}])",
       "color \"#ff88\": expected \"#RRGGBB\" or \"#RRGGBBAA\""},
      {R"([{"instrument":7,"venue":"coinbase","symbol":"BTC-USD"},{"instrument":7,"venue":"kraken","symbol":"XBT/USD"}])",
       "overlay 7 listed twice"},
  };
  for (const auto& c : cases) EXPECT_EQ(read_compare_settings(J(c.doc)).error(), c.message) << c.doc;
  // A mode that isn't a string, such as 5, falls back to percent, although an unknown word is
  // refused. A missing side becomes right, and the color "#00000000" is stored as no color and
  // written as null.
  auto list = read_compare_settings(J(
      R"([{"instrument":7,"venue":"coinbase","symbol":"BTC-USD","mode":5,"color":"#ff8800"},{"instrument":8,"venue":"kraken","symbol":"XBT/USD","mode":"absolute","side":"left","color":"#00000000"}])"));
  ASSERT_TRUE(list) << list.error();
  EXPECT_EQ(
      T(compare_settings_to_json(*list)),
      R"([{"instrument":7,"venue":"coinbase","symbol":"BTC-USD","mode":"percent","side":"right","color":"#FF8800FF"},{"instrument":8,"venue":"kraken","symbol":"XBT/USD","mode":"absolute","side":"left","color":null}])");
  // Reading the written form gives an equal list, so the defaults filled in by the first read are
  // stable from then on.
  EXPECT_EQ(*read_compare_settings(compare_settings_to_json(*list)), *list);
}

}  // namespace
}  // namespace qx::sdk
