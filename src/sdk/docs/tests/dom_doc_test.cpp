/*
 * Feeds JSON documents to the DOM settings reader and compares the resulting settings, or the
 * error text, with what is expected. A read is applied on top of the settings already held, so the
 * order of calls within a test matters: a limit may be checked against a value that an earlier
 * read left behind. Whole records are compared through their written JSON text, which shows a
 * change in any written member at once. The last two tests call the column helper, the word maps,
 * the column drag functions and the popup layout directly instead of going through a full settings
 * read.
 */
#include <gtest/gtest.h>

#include <algorithm>

#include "sdk/docs/dom_doc.hpp"
#include "test_json.hpp"

namespace qx::sdk {
namespace {

using test::J;
using test::T;

// The order here is part of the check: the writer's output is compared with this list index by
// index, so a member added to the writer needs its name at the same position here. The reader also
// accepts ticket_price, which the default document does not write, so it is not listed.
const char* const kDomMembers[] = {"instrument",
                                   "rows",
                                   "ticks_per_row",
                                   "center",
                                   "center_idle_s",
                                   "columns",
                                   "column_order",
                                   "column_widths",
                                   "recent_prints",
                                   "recent_reset_s",
                                   "recent_reset_mode",
                                   "recent_prints_direction",
                                   "recent_flash_ms",
                                   "pull_window_ms",
                                   "large_lot",
                                   "show_orders",
                                   "order_qty",
                                   "bracket",
                                   "use_bracket",
                                   "one_click",
                                   "show_icebergs",
                                   "iceberg_min_fills",
                                   "iceberg_min_qty",
                                   "iceberg_stay_s",
                                   "iceberg_color_buy",
                                   "iceberg_color_sell",
                                   "overlay_feeds",
                                   "combined_book",
                                   "quote_mix",
                                   "primary_feed",
                                   "size",
                                   "block_style",
                                   "traded_style",
                                   "column_titles"};

// Turns the stored column ids into names in display order, so that the expectations can be written
// with the same names the documents use.
std::vector<std::string> order_names(const DomSettings& s) {
  std::vector<std::string> out;
  for (uint8_t id : s.columns.order) out.emplace_back(core::dom_column_name(id));
  return out;
}

// Each document is read over the same prepared settings. A refused read has to be all or nothing:
// a member that is valid on its own must not be kept when the document as a whole is refused.
TEST(DomDocument, RefusalsNameTheMemberAndChangeNothing) {
  // Some rows depend on the settings prepared in the loop. A ticks_per_row of 401 is refused
  // because 50 rows are already held and 50 x 401 = 20050 exceeds 20000. The overlay on instrument
  // 5 is refused because 5 is the current instrument. The other product row carries both factors
  // itself: 2000 x 11 = 22000. Names are case sensitive, so "Price" is unknown while "price" is a
  // column.
  const test::Case cases[] = {
      {R"([])", "DOM settings must be an object"},
      {R"({"rows":2000,"ticks_per_row":11})", "rows x ticks_per_row must be at most 20000 ticks"},
      {R"({"ticks_per_row":401})", "rows x ticks_per_row must be at most 20000 ticks"},
      {R"({"rows":0})", "rows must be an integer in 1..=2000"},
      {R"({"instrument":-1})", "instrument must be an integer in 0..=4294967295"},
      {R"({"center":5})", "center must be a string"},
      {R"({"center":"band:50"})",
       "center \"band:50\": expected \"last\", \"mid\", \"manual:<ticks>\", \"band:<0..49>\""},
      {R"({"center":"last:1"})", "center \"last:1\": expected \"last\", \"mid\", \"manual:<ticks>\", \"band:<0..49>\""},
      {R"({"center":"manual:"})",
       "center \"manual:\": expected \"last\", \"mid\", \"manual:<ticks>\", \"band:<0..49>\""},
      {R"({"center_idle_s":0})", "center_idle_s must be an integer in 1..=3600"},
      {R"({"column_order":"price"})", "column_order must be an array of column names"},
      {R"({"column_order":["price","Price"]})", "unknown DOM column \"Price\""},
      {R"({"column_order":["price",4]})", "unknown DOM column 4"},
      {R"({"column_order":["price","price"]})", "DOM column \"price\" listed twice"},
      {R"({"column_order":["price","delta"]})", "column_order must list all 20 columns"},
      {R"({"columns":["volume","nope"]})", "unknown DOM column \"nope\""},
      {R"({"columns":{}})", "columns must be an array of column names"},
      {R"({"column_widths":{"price":0}})", "column_widths.price: must be a positive number"},
      {R"({"column_widths":{"Price":1}})", "column_widths: unknown column \"Price\""},
      {R"({"recent_prints":1001})", "recent_prints must be an integer in 0..=1000"},
      {R"({"show_orders":"no"})", "show_orders must be true or false"},
      {R"({"bracket":{"targets":[{"ticks":1,"qty_bp":5000}]}})", "target qty_bp must sum to 10000"},
      {R"({"ticket_price":1.5})", "ticket_price must be a whole number of ticks or null"},
      {R"({"size":[1,40000]})", "size must be [width, height] in pixels (1..=32768)"},
      {R"({"iceberg_min_fills":0})", "iceberg_min_fills must be an integer in 1..=1000"},
      {R"({"iceberg_color_buy":null})", "iceberg_color_buy must be a string"},
      {R"({"iceberg_color_sell":"#12345"})", "color \"#12345\": expected \"#RRGGBB\" or \"#RRGGBBAA\""},
      {R"({"overlay_feeds":[{"instrument":5,"venue":"kraken","symbol":"XBT/USD"}]})",
       "a feed cannot be an overlay of itself"},
      {R"({"overlay_feeds":{}})", "feeds must be an array"},
      {R"({"primary_feed":{"instrument":0}})", "a feed needs a positive `instrument`"},
      {R"({"quote_mix":1})", "quote_mix must be a string"},
      {R"({"quote_mix":"mixed"})", "quote_mix \"mixed\": expected \"separate\" or \"same\""},
      {R"({"traded_style":[]})", "traded_style must be an object"},
      {R"({"traded_style":{"scale":"x"}})", "scale \"x\": expected \"own\", \"shared\" or \"fixed\""},
      {R"({"block_style":[]})", "block settings must be an object"},
      {R"({"column_titles":[]})", "column_titles must be an object"},
      {R"({"column_titles":{"px":"P"}})", "column_titles: unknown column \"px\""},
      {R"({"column_titles":{"price":1}})", "column_titles.price: must be a string or null"},
      {R"({"recent_reset_s":600.5})", "recent_reset_s must be 0 (never) or a number of seconds from 0.5 to 600"},
      {R"({"recent_reset_s":-1})", "recent_reset_s must be 0 (never) or a number of seconds from 0.5 to 600"},
      {R"({"recent_reset_mode":"last"})", "recent_reset_mode \"last\": expected \"idle\" or \"first\""},
      {R"({"recent_flash_ms":5001})", "recent_flash_ms must be an integer in 0..=5000"},
      {R"({"recent_prints_direction":"up"})",
       "recent_prints_direction \"up\": expected \"newest_right\" or \"newest_left\""},
  };
  // The settings are built afresh for each row, so one row cannot influence the next.
  for (const auto& c : cases) {
    DomSettings d;
    // These values are what the rows that name only one side of a rule are checked against;
    // changing instrument or rows here changes which documents are refused.
    ASSERT_TRUE(dom_settings_from_json(d, J(R"({"instrument":5,"rows":50,"one_click":true})")));
    const std::string before = T(dom_settings_to_json(d));
    auto r = dom_settings_from_json(d, J(c.doc));
    // An assertion that ends the test is needed here, because the next line reads the error, which
    // exists only when the read was refused.
    ASSERT_FALSE(r) << c.doc;
    EXPECT_EQ(r.error(), c.message) << c.doc;
    EXPECT_EQ(T(dom_settings_to_json(d)), before) << c.doc;
  }
}

// One settings object is carried through the whole test, so each read starts from the result of
// the one before it.
TEST(DomDocument, ColumnsCentreTitlesAndTimes) {
  DomSettings d;
  // 2000 x 10 = 20000 is exactly the limit, which is still accepted.
  ASSERT_TRUE(dom_settings_from_json(d, J(R"({"rows":2000,"ticks_per_row":10})")));
  // An older order of 18 names gains the two recent-prints columns around price.
  ASSERT_TRUE(dom_settings_from_json(d, J(R"({"column_order":["buy_orders","bid_orders","bid_size","bid_traded","price",
      "ask_traded","ask_size","ask_orders","sell_orders","delta","volume","last_trade","count","max_trade",
      "bid_pull_stack","ask_pull_stack","iceberg","recent_prints"]})")));
  // The document puts price at index 4. With recent_sold inserted before it and recent_bought
  // after it, the three stand at 4, 5 and 6.
  const auto names = order_names(d);
  EXPECT_EQ(names[4], "recent_sold");
  EXPECT_EQ(names[5], "price");
  EXPECT_EQ(names[6], "recent_bought");
  // Only the missing pair is filled in. This list has 19 names, with recent_sold present and
  // recent_bought absent, so it counts as incomplete and is refused.
  EXPECT_EQ(dom_settings_from_json(d, J(R"({"column_order":["buy_orders","bid_orders","bid_size","bid_traded","price",
      "ask_traded","ask_size","ask_orders","sell_orders","delta","volume","last_trade","count","max_trade",
      "bid_pull_stack","ask_pull_stack","iceberg","recent_prints","recent_sold"]})"))
                .error(),
            "column_order must list all 20 columns");
  // columns alone: the visible set and the listed columns lead in order.
  ASSERT_TRUE(dom_settings_from_json(d, J(R"({"columns":["volume","price"]})")));
  // The visible set is a bit mask indexed by column id: volume is bit 10 and price is bit 4, which
  // gives 1024 + 16 = 1040.
  EXPECT_EQ(d.columns.visible, (1u << 10) | (1u << 4));
  EXPECT_EQ(order_names(d)[0], "volume");
  EXPECT_EQ(order_names(d)[1], "price");

  // Covers the conversions made on reading: seconds become milliseconds or nanoseconds, and spaces
  // around colours and titles are dropped.
  ASSERT_TRUE(dom_settings_from_json(d, J(R"({"center":"manual:-12","center_idle_s":3,"recent_reset_s":0.2,
      "recent_flash_ms":250,"iceberg_color_buy":" #ff8800 ","column_titles":{"price":" 12345678901234567890 ",
      "volume":"\u00e9\u00e9\u00e9\u00e9\u00e9\u00e9\u00e9\u00e9"}})")));
  EXPECT_EQ(d.center, (DomCenter{DomCenter::Manual, -12}));
  EXPECT_EQ(d.center_idle_ms, 3000u);
  // A reset time above 0 but below the smallest step is raised, not refused: 0.2 s becomes 0.5 s.
  // Negative values and values above 600 are refused instead.
  EXPECT_EQ(d.recent_reset_ns, 500000000);
  EXPECT_EQ(d.recent_flash_ns, 250000000);
  // Red is in the lowest byte and alpha in the highest, so FF, 88, 00 with the implied alpha FF
  // gives 0xFF0088FF.
  EXPECT_EQ(d.iceberg_color_buy, 0xFF0088FFu);
  // A title holds at most 15 bytes. The 20 digits are cut to the first 15 after the leading space
  // is removed.
  EXPECT_EQ(d.titles[core::kDomPrice], "123456789012345");
  // Eight two-byte characters take 16 bytes. Seven of them, 14 bytes, are kept, so the stored
  // title never ends in half a character.
  EXPECT_EQ(d.titles[core::kDomVolume].size(), 14u);  // the 15th byte falls inside a character
  // Reads the values that switch a setting off: 0 for the reset time, an empty text for the colour
  // and a blank title. Each must replace the value set just above.
  ASSERT_TRUE(
      dom_settings_from_json(d, J(R"({"recent_reset_s":0,"iceberg_color_buy":"","column_titles":{"price":"  "}})")));
  EXPECT_EQ(d.recent_reset_ns, 0);
  EXPECT_EQ(d.iceberg_color_buy, std::nullopt);
  EXPECT_EQ(d.titles[core::kDomPrice], "");

  // Showing icebergs adds their column; a document with one member changes nothing else.
  d.columns.visible = 0;
  // Taken while no column is visible, so the iceberg column is certain to come from the next read.
  const std::string before = T(dom_settings_to_json(d));
  ASSERT_TRUE(dom_settings_from_json(d, J(R"({"show_icebergs":true})")));
  EXPECT_EQ(d.columns.visible, 1u << core::kDomIceberg);
  ASSERT_TRUE(dom_settings_from_json(d, J(R"({"show_icebergs":false})")));
  // The mask is cleared by hand again, so the comparison below does not depend on whether
  // switching icebergs off also hides their column.
  d.columns.visible = 0;
  EXPECT_EQ(T(dom_settings_to_json(d)), before);
  // An overlay on the current instrument is refused though the document names none.
  ASSERT_TRUE(dom_settings_from_json(d, J(R"({"instrument":8})")));
  EXPECT_EQ(
      dom_settings_from_json(d, J(R"({"overlay_feeds":[{"instrument":8,"venue":"coinbase","symbol":"B"}]})")).error(),
      "a feed cannot be an overlay of itself");
}

// Starts from written text and not from the input document, because reading may round or complete
// values. The writer's own output has to be stable when it is read and written again.
TEST(DomDocument, WritesThirtyFourMembersThatReadBackByteIdentical) {
  const JsonValue def = dom_settings_to_json(DomSettings{});
  // Ends the test on a wrong count, since the loop below indexes the members up to 34.
  ASSERT_EQ(def.obj.size(), 34u);
  for (size_t i = 0; i < 34; ++i) EXPECT_EQ(def.obj[i].key, kDomMembers[i]);
  DomSettings d;
  // Sets many members away from their defaults, so that a member lost on the way shows up. The
  // product 100 x 200 = 20000 is again at the limit. The reset time has more digits than a
  // nanosecond count can hold, so its written form may differ from the input.
  ASSERT_TRUE(dom_settings_from_json(d, J(R"({"instrument":5,"rows":100,"ticks_per_row":200,"center":"band:7",
      "column_widths":{"delta":2.5},"recent_prints":30,"recent_reset_s":1.23456789012,"recent_reset_mode":"first",
      "recent_prints_direction":"newest_left","recent_flash_ms":77,"pull_window_ms":1000,"large_lot":9,
      "show_orders":false,"order_qty":3,"bracket":{"stop_ticks":4},"use_bracket":true,"show_icebergs":true,
      "iceberg_min_fills":3,"iceberg_min_qty":4,"iceberg_stay_s":5,"iceberg_color_sell":"#01020304",
      "overlay_feeds":[{"instrument":6,"venue":"kraken","symbol":"XBT/USD"}],"combined_book":true,
      "quote_mix":"same","primary_feed":{"instrument":5,"venue":"coinbase","symbol":"BTC-USD"},
      "size":[300.5,700],"traded_style":{"sold_color":"#112233"},"block_style":{"style":"bars"},
      "column_titles":{"bid_size":"Bids"},"ticket_price":5})")));
  const std::string first = T(dom_settings_to_json(d));
  DomSettings other;
  // Read into an untouched object, so a member the text failed to carry would fall back to its
  // default and break the comparison.
  ASSERT_TRUE(dom_settings_from_json(other, J(first)));
  EXPECT_EQ(T(dom_settings_to_json(other)), first);
  const std::string defaults = T(def);
  DomSettings fresh;
  // The default document must itself be acceptable to the reader, including members that stand for
  // "not set".
  ASSERT_TRUE(dom_settings_from_json(fresh, def));
  EXPECT_EQ(T(dom_settings_to_json(fresh)), defaults);
}

// A reset time kept to the nanosecond comes back the same after a save and a
// load: cut down instead of rounded, 0.500000021 s would read back a
// nanosecond shorter each time it is saved.
TEST(DomDocument, TheRecentResetTimeSurvivesSaveAndLoad) {
  // The first two values lie just above the 0.5 s minimum, and the last is the 600 s maximum,
  // which must still be accepted once it has been written in seconds and read back.
  for (const int64_t ns :
       {int64_t{500'000'021}, int64_t{500'000'049}, int64_t{4'349'999'999}, int64_t{600'000'000'000}}) {
    SCOPED_TRACE(ns);
    DomSettings d;
    // Set directly in the field, so the first conversion under test is the one from nanoseconds to
    // written seconds.
    d.recent_reset_ns = ns;
    DomSettings back;
    ASSERT_TRUE(dom_settings_from_json(back, dom_settings_to_json(d)));
    EXPECT_EQ(back.recent_reset_ns, ns);
  }
}

// The document's column helper and its two word maps, on their own.
TEST(DomDocument, ColumnHelperAndWordMaps) {
  // The helper takes the current layout and returns a new one or an error. Every call below gets
  // the same baseline, so its result does not depend on earlier calls.
  DomSettings d;
  const core::DomColumnLayout current = d.columns;
  // Gives the index of an id in the order, or the size of the order when the id is missing.
  const auto position = [](const core::DomColumnLayout& c, uint8_t id) {
    return std::find(c.order.begin(), c.order.end(), id) - c.order.begin();
  };
  // 18 names of an older document gain recent_sold before price and recent_bought after it.
  auto c = read_dom_column_settings(
      J(R"({"column_order":["buy_orders","bid_orders","bid_size","bid_traded","price","ask_traded","ask_size",
        "ask_orders","sell_orders","delta","volume","last_trade","count","max_trade","bid_pull_stack",
        "ask_pull_stack","iceberg","recent_prints"]})"),
      current);
  // The streamed text is evaluated only when the assertion fails, so the error is not read from a
  // successful result.
  ASSERT_TRUE(c) << c.error();
  EXPECT_EQ(position(*c, core::kDomRecentSold) + 1, position(*c, core::kDomPrice));
  EXPECT_EQ(position(*c, core::kDomPrice) + 1, position(*c, core::kDomRecentBought));
  // A document with only column_order leaves the visible set as it was.
  EXPECT_EQ(c->visible, current.visible);
  // "columns" alone sets the visible set and leads the order with them.
  c = read_dom_column_settings(J(R"({"columns":["volume","price"]})"), current);
  ASSERT_TRUE(c) << c.error();
  EXPECT_EQ(c->visible, (1u << core::kDomVolume) | (1u << core::kDomPrice));
  EXPECT_EQ(c->order[0], core::kDomVolume);
  EXPECT_EQ(c->order[1], core::kDomPrice);
  EXPECT_EQ(read_dom_column_settings(J(R"({"column_order":["price"]})"), current).error(),
            "column_order must list all 20 columns");
  // A repeated name is refused in columns just as it is in column_order.
  EXPECT_EQ(read_dom_column_settings(J(R"({"columns":["price","price"]})"), current).error(),
            "DOM column \"price\" listed twice");
  EXPECT_EQ(read_dom_column_settings(J("{}"), current)->order, current.order);

  // Holds a function pointer, so both word maps run through one table. An empty want means the
  // text is not recognised; matching is exact, so "Same" and "left" are not accepted.
  struct Word {
    std::optional<uint8_t> (*map)(std::string_view);
    const char* text;
    std::optional<uint8_t> want;
  } words[] = {{quote_mix_from_text, "separate", 0},
               {quote_mix_from_text, "same", 1},
               {quote_mix_from_text, "Same", std::nullopt},
               {quote_mix_from_text, "", std::nullopt},
               {prints_direction_from_text, "newest_right", 0},
               {prints_direction_from_text, "newest_left", 1},
               {prints_direction_from_text, "left", std::nullopt}};
  for (const Word& w : words) EXPECT_EQ(w.map(w.text), w.want) << w.text;
}

TEST(DomColumnGestures, ResizeMoveAndPopupRows) {
  // Moving from 100 to 180 doubles a width of 1. The two longer drags run into the bounds 6 and
  // 0.2, the same ones that the column width reader in keys_test.cpp clamps to.
  EXPECT_FLOAT_EQ(dom_column_resize(1.0f, 100, 180), 2.0f);
  EXPECT_FLOAT_EQ(dom_column_resize(1.0f, 100, 340), 6.0f);
  EXPECT_FLOAT_EQ(dom_column_resize(1.0f, 100, -300), 0.2f);
  auto order = core::dom_default_column_order().order;
  const auto before = order;
  // Dropping a column on itself must leave the order untouched.
  dom_column_move(order, core::kDomPrice, core::kDomPrice);
  EXPECT_EQ(order, before);
  // Dropping volume on the column that is currently first puts volume in front of it.
  dom_column_move(order, core::kDomVolume, order[0]);
  EXPECT_EQ(order[0], core::kDomVolume);

  const PopupRect panel{0, 0, 400, 300};
  // The rectangles are x, y, width and height. The list opens below its anchor: 20 + 10 = 30 is
  // the top of the first row. Rows are 22 high and 24 apart, so the second starts at 54, and both
  // share one width.
  auto rows = dom_popup_layout({"0123456789", "abc"}, {10, 20, 50, 10}, panel, 1);
  ASSERT_EQ(rows.size(), 2u);
  EXPECT_EQ(rows[0], (PopupRect{10, 30, 96, 22}));
  EXPECT_EQ(rows[1], (PopupRect{10, 54, 96, 22}));
  // A row 96 wide at x 390 would leave the 400 wide panel, so it moves left to 400 - 96 - 4 = 300,
  // keeping a margin of 4.
  EXPECT_FLOAT_EQ(dom_popup_layout({"abcdefghij"}, {390, 20, 5, 5}, panel, 1)[0].x, 400 - 96 - 4);
  // The panel is narrower than the row, and 60 - 96 - 4 would be -40. The left margin wins, so x
  // is 4.
  EXPECT_FLOAT_EQ(dom_popup_layout({"abcdefghij"}, {50, 20, 5, 5}, {0, 0, 60, 300}, 1)[0].x, 4);
  // Near the bottom the list opens upwards, never above the top margin.
  EXPECT_FLOAT_EQ(dom_popup_layout({"a", "b"}, {50, 290, 5, 5}, panel, 1)[0].y, 300 - 48 - 4);
  // Twenty rows need 480, more than the panel's 300, so the start is held at the top margin and
  // the list runs past the bottom.
  EXPECT_FLOAT_EQ(dom_popup_layout(std::vector<std::string>(20, "a"), {50, 290, 5, 5}, panel, 1)[0].y, 4);
  EXPECT_TRUE(dom_popup_layout({}, {0, 0, 1, 1}, panel, 1).empty());
}

}  // namespace
}  // namespace qx::sdk
