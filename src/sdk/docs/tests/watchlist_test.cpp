/*
 * Checks the nav and watchlist settings by reading JSON text and comparing messages, fields and
 * rewritten text. The two readers differ on failure: nav members read before a bad one stay
 * applied, while a refused watchlist document changes nothing, neither the written form nor the
 * rows and their generation count. The remaining tests follow width limits, row colours, feeds
 * that could not be read, and saved text that must load and save again without a byte changing.
 */
#include <gtest/gtest.h>

#include "sdk/docs/watchlist.hpp"
#include "test_json.hpp"

namespace qx::sdk {
namespace {

using test::J;
using test::T;

TEST(NavSettingsDoc, MembersAndMessages) {
  // One state is carried through the whole test, so the later expectations depend on what the
  // earlier reads left behind.
  NavState n;
  EXPECT_EQ(read_nav_settings(n, J("[]")).error(), "nav settings must be an object");
  EXPECT_EQ(read_nav_settings(n, J(R"({"crosshair":"cross"})")).error(),
            "nav.crosshair \"cross\": expected normal, magnet or off");
  EXPECT_EQ(read_nav_settings(n, J(R"({"crosshair":1})")).error(), "crosshair must be a string");
  // Applied as read: the crosshair before the bad flag stays.
  EXPECT_EQ(read_nav_settings(n, J(R"({"crosshair":"magnet","legend":1})")).error(), "legend must be true or false");
  EXPECT_EQ(n.crosshair, CrosshairMode::Magnet);
  ASSERT_TRUE(read_nav_settings(n, J(R"({"smooth_zoom":false,"kinetic":false})")));
  // Legend is still true because the refused value never reached it, and crosshair still holds the
  // magnet from that same refused document.
  EXPECT_EQ(T(nav_settings_to_json(n)), R"({"crosshair":"magnet","legend":true,"kinetic":false,"smooth_zoom":false})");
  NavState back;
  ASSERT_TRUE(read_nav_settings(back, nav_settings_to_json(n)));
  EXPECT_EQ(back, n);
}

TEST(WatchlistDoc, RefusalsLeaveTheSettingsAsTheyWere) {
  // The last case pairs a good row_feeds with a bad size. The feeds are parsed before the size is
  // refused, so it catches a reader that applies members as it goes.
  const test::Case cases[] = {
      {R"([])", "watchlist settings must be an object"},
      {R"({"instruments":[0]})", "instruments must be an array of ids"},
      {R"({"column_order":["symbol","last","change","buyers","sellers","volume","net","high"]})",
       "column_order must list all 9 columns"},
      {R"({"column_order":["symbol","last","last","buyers","sellers","volume","net","high","low"]})",
       "column_order: column \"last\" listed twice"},
      {R"({"column_order":["symbol","last","chg","buyers","sellers","volume","net","high","low"]})",
       "column_order: unknown column \"chg\""},
      {R"({"column_order":"symbol"})", "column_order must be an array of column names"},
      {R"({"column_widths":{"volume":0}})", "column_widths.volume: must be a positive number"},
      {R"({"column_widths":{"volume":-1}})", "column_widths.volume: must be a positive number"},
      {R"({"column_widths":{"vol":1}})", "column_widths: unknown column \"vol\""},
      {R"({"column_widths":3})", "column_widths must be an object"},
      {R"({"row_feeds":[{"instrument":9,"venue":"kraken","symbol":"XBT/USD"}],"size":[1]})",
       "size must be [width, height] in pixels (1..=32768)"},
  };
  for (const auto& c : cases) {
    auto w = watchlist_from_settings(
        J(R"({"instruments":[3],"row_feeds":[{"instrument":3,"venue":"coinbase","symbol":"BTC-USD"}]})"));
    ASSERT_TRUE(w);
    const std::string before = T(watchlist_settings_to_json(*w));
    // The generation count and the rows are not part of the written document, so comparing text
    // alone would miss a change to them.
    const uint64_t gen = w->rows_generation;
    auto r = read_watchlist_settings(*w, J(c.doc));
    ASSERT_FALSE(r) << c.doc;
    EXPECT_EQ(r.error(), c.message) << c.doc;
    EXPECT_EQ(T(watchlist_settings_to_json(*w)), before) << c.doc;
    EXPECT_EQ(w->rows_generation, gen) << c.doc;
    EXPECT_EQ(w->rows.size(), 1u) << c.doc;
  }
}

TEST(WatchlistDoc, DefaultsWidthsAndRows) {
  auto w = watchlist_from_settings(J("{}"));
  ASSERT_TRUE(w);
  EXPECT_EQ(
      T(watchlist_settings_to_json(*w)),
      R"({"instruments":[],"row_feeds":[],"column_order":["symbol","last","change","buyers","sellers","volume","net","high","low"],"column_widths":{"symbol":1.0,"last":1.0,"change":1.0,"buyers":1.0,"sellers":1.0,"volume":1.0,"net":1.0,"high":1.0,"low":1.0},"size":[360,400]})");
  // Positive widths outside the range are pulled to its ends, 10 to 6 and 0.01 to 0.2, whereas
  // zero and negative widths are refused outright.
  ASSERT_TRUE(read_watchlist_settings(*w, J(R"({"column_widths":{"volume":10}})")));
  EXPECT_FLOAT_EQ(w->column_widths[5], 6.0f);
  ASSERT_TRUE(read_watchlist_settings(*w, J(R"({"column_widths":{"volume":0.01}})")));
  EXPECT_FLOAT_EQ(w->column_widths[5], 0.2f);

  const JsonValue feeds = J(R"({"row_feeds":[{"instrument":3,"venue":"coinbase","symbol":"BTC-USD"},
                                              {"instrument":22,"venue":"binance","symbol":"BTCUSDT"}]})");
  ASSERT_TRUE(read_watchlist_settings(*w, feeds));
  ASSERT_EQ(w->rows.size(), 2u);
  EXPECT_EQ(w->rows[0].color, 0xFFE9B456u);  // #56B4E9
  EXPECT_EQ(w->rows[1].color, 0xFF3ACFD8u);  // #D8CF3A
  const uint64_t gen = w->rows_generation;
  ASSERT_TRUE(read_watchlist_settings(*w, feeds));
  EXPECT_EQ(w->rows_generation, gen);  // the same feeds keep the rows and their data
  // The colour depends on the venue alone. Here 0xA0A8B4 comes back with its red and blue bytes
  // swapped and alpha 255 on top.
  EXPECT_EQ(watchlist_row_color(core::VenueCode::Synth), 0xFFB4A8A0u);
}

TEST(WatchlistDoc, UnreadRowFeedsAreKeptAndNamedOnce) {
  const char* doc =
      R"({"row_feeds":[{"instrument":3,"venue":"coinbase","symbol":"BTC-USD"},{"instrument":4,"venue":"mars","symbol":"X"},7]})";
  auto w = watchlist_from_settings(J(doc));
  ASSERT_TRUE(w);
  ASSERT_EQ(w->rows.size(), 1u);  // rows only for the feeds that were read
  // watchlist_from_settings discards the notice, so the document is read a second time, into a
  // copy, to get at it. The original stays as first loaded for the save below.
  WatchlistSettings again = *w;
  auto notice = read_watchlist_settings(again, J(doc));
  ASSERT_TRUE(notice);
  // The notice gives the count, then each element as it came with the reason in brackets, joined
  // by semicolons.
  EXPECT_EQ(*notice,
            "row_feeds: kept 2 feeds that could not be read: {\"instrument\":4,\"venue\":\"mars\",\"symbol\":\"X\"} (a "
            "feed needs a known `venue`); 7 (a feed needs a positive `instrument`)");
  // The next save writes them back unchanged, in their places.
  const std::string first = T(watchlist_settings_to_json(*w));
  EXPECT_NE(
      first.find(
          R"("row_feeds":[{"instrument":3,"venue":"coinbase","symbol":"BTC-USD"},{"instrument":4,"venue":"mars","symbol":"X"},7])"),
      std::string::npos);
  // Loading the saved text and saving again must not lose or reorder the unread elements.
  auto back = watchlist_from_settings(J(first));
  ASSERT_TRUE(back);
  EXPECT_EQ(T(watchlist_settings_to_json(*back)), first);
  // An empty array is a real edit: it clears the feeds, unread ones included, leaves nothing to
  // report and empties the rows.
  EXPECT_EQ(*read_watchlist_settings(*back, J(R"({"row_feeds":[]})")), "");
  EXPECT_TRUE(back->rows.empty());
}

TEST(WatchlistDoc, WriteReadWriteIsByteIdentical) {
  // Picks values that could shift on the way through: a repeated id, a fractional size beside the
  // largest allowed one, a fully reversed column order, and 0.3, which has no exact binary form.
  auto w = watchlist_from_settings(J(R"({"instruments":[7,7,9],"size":[100.5,32768],
      "column_order":["low","high","net","volume","sellers","buyers","change","last","symbol"],
      "column_widths":{"net":2.5,"symbol":0.3}})"));
  ASSERT_TRUE(w);
  // The first write is the reference, not the input text, since the writer fills in the members
  // and widths the input left out.
  const std::string first = T(watchlist_settings_to_json(*w));
  auto back = watchlist_from_settings(J(first));
  ASSERT_TRUE(back);
  EXPECT_EQ(T(watchlist_settings_to_json(*back)), first);
}

}  // namespace
}  // namespace qx::sdk
