/*
 * Drives the tape settings reader and writer with JSON text and compares the text that comes back.
 * Each test builds its tapes with tape_settings_new, which refuses a document that gives no
 * instrument, and then applies further documents with tape_settings_from_json. Refusals are held
 * to an exact message and an unchanged written form. Accepted edits are held to the instrument
 * list they produce, to single fields, or to a second write that equals the first.
 */
#include <gtest/gtest.h>

#include "sdk/docs/tape_doc.hpp"
#include "test_json.hpp"

namespace qx::sdk {
namespace {

using test::J;
using test::T;

// Spliced into larger documents as text. Its ids 8 and 9 are the ones that follow the base
// instrument in the expected lists.
const char* kFeeds89 =
    R"([{"instrument":8,"venue":"coinbase","symbol":"ETH-USD"},{"instrument":9,"venue":"kraken","symbol":"XBT/USD"}])";

TEST(TapeDocument, RefusalsNameTheMemberAndChangeNothing) {
  // Messages are compared whole, so rewording one in the reader means changing it here. The
  // overlay on instrument 7 is refused because the tape under test is itself on 7, and an
  // instrument of 0 is refused even when an overlay feed supplies a usable id.
  const test::Case cases[] = {
      {R"([])", "tape settings must be an object"},
      {R"({"primary_feed":5})", "a feed needs a positive `instrument`"},
      {R"({"instruments":[]})", "a tape needs at least one instrument"},
      {R"({"instrument":0})", "a tape needs at least one instrument"},
      {R"({"instrument":0,"overlay_feeds":[{"instrument":8,"venue":"coinbase","symbol":"ETH-USD"}]})",
       "a tape needs at least one instrument"},
      {R"({"instruments":[0]})", "instruments must be an array of ids"},
      {R"({"instrument":"7"})", "instrument must be an integer in 0..=4294967295"},
      {R"({"overlay_feeds":[{"instrument":7,"venue":"coinbase","symbol":"BTC-USD"}]})",
       "a feed cannot be an overlay of itself"},
      {R"({"overlay_feeds":5})", "feeds must be an array"},
      {R"({"min_qty":-1})", "min_qty must be an integer in 0..=9223372036854775807"},
      {R"({"aggressor":1})", "aggressor must be a string"},
      {R"({"aggressor":"Buy"})", "aggressor \"Buy\": expected \"all\", \"buy\" or \"sell\""},
      {R"({"venues":"coinbase"})", "venues must be null or an array"},
      {R"({"venues":["coinbase","moon"]})", "unknown venue \"moon\""},
      {R"({"venues":[300]})", "bad venue 300"},
      {R"({"venues":[1.5]})", "bad venue 1.5"},
      {R"({"venues":[true]})", "bad venue true"},
      {R"({"rows":0})", "rows must be an integer in 1..=100000"},
      {R"({"large_only":"x"})", "large_only must be true or false"},
      {R"({"min_notional":1e300})", "min_notional must be an integer in 0..=9223372036854775807"},
      {R"({"column_order":["time","price","size","side"]})", "column_order must list all 5 columns"},
      {R"({"column_order":["time","price","size","side","time"]})", "column_order: column \"time\" listed twice"},
      {R"({"column_widths":{"qty":1}})", "column_widths: unknown column \"qty\""},
      {R"({"size":[1]})", "size must be [width, height] in pixels (1..=32768)"},
  };
  for (const auto& c : cases) {
    // Each case gets a fresh tape, so none depends on the one before. Rows is 50 instead of the
    // default 200, so a refusal that reset the settings to defaults would show in the comparison.
    auto t = tape_settings_new(J(R"({"instrument":7,"rows":50})"));
    ASSERT_TRUE(t);
    const std::string before = T(tape_settings_to_json(*t));
    auto r = tape_settings_from_json(*t, J(c.doc));
    ASSERT_FALSE(r) << c.doc;
    EXPECT_EQ(r.error(), c.message) << c.doc;
    EXPECT_EQ(T(tape_settings_to_json(*t)), before) << c.doc;
  }
  // Overlay feeds alone cannot start a tape, because none of them serves as the base. The same
  // feeds are accepted on a tape that already has one, as the [4,5] row of the next test shows.
  EXPECT_EQ(tape_settings_new(J("{}")).error(), "a tape needs at least one instrument");
  EXPECT_EQ(tape_settings_new(J(std::string(R"({"overlay_feeds":)") + kFeeds89 + "}")).error(),
            "a tape needs at least one instrument");
}

TEST(TapeDocument, InstrumentListFollowsTheOverlayFeeds) {
  // A tape is built from start, doc is applied to it, and the result must write the given
  // instruments text and hold that many overlay feeds.
  struct Row {
    const char* start;
    const char* doc;
    const char* instruments;
    size_t feeds;
  };
  // The rows keep bare pointers into these strings, so the strings have to outlive the table and
  // stay unmodified.
  const std::string with_feeds = std::string(R"({"instrument":7,"overlay_feeds":)") + kFeeds89 + "}";
  const std::string only_feeds = std::string(R"({"overlay_feeds":)") + kFeeds89 + "}";
  const std::string with_feeds_bad_list =
      std::string(R"({"instrument":7,"instruments":"x","overlay_feeds":)") + kFeeds89 + "}";
  // The written list is the base id followed by the overlay ids: base 7 with feeds 8 and 9 gives
  // [7,8,9]. Null and an empty array both drop the overlays and leave the base. A plain
  // instruments list replaces everything, duplicates included, so [3,3] stays [3,3] with no feeds.
  // Feeds applied to a tape on [4,5] keep only the first id as base, giving [4,8,9].
  const Row rows[] = {
      {R"({"instrument":7})", with_feeds.c_str(), "[7,8,9]", 2},
      {with_feeds.c_str(), R"({"overlay_feeds":null})", "[7]", 0},
      {with_feeds.c_str(), R"({"overlay_feeds":[]})", "[7]", 0},
      {with_feeds.c_str(), R"({"instruments":[3,3]})", "[3,3]", 0},
      {with_feeds.c_str(), R"({"instrument":5})", "[5,8,9]", 2},
      {with_feeds.c_str(), R"({"instrument":5,"overlay_feeds":null})", "[5]", 0},
      {with_feeds.c_str(), R"({"rows":10})", "[7,8,9]", 2},
      {R"({"instruments":[4,5]})", only_feeds.c_str(), "[4,8,9]", 2},
      // With feeds and `instrument`, the base is that id and `instruments` is never read.
      {R"({"instrument":5})", with_feeds_bad_list.c_str(), "[7,8,9]", 2},
      // The written form of a tape on 7 with feeds 8 and 9 restores it onto a tape on 5.
      {R"({"instrument":5})",
       R"({"instruments":[7,8,9],"overlay_feeds":[{"instrument":8,"venue":"coinbase","symbol":"ETH-USD"},{"instrument":9,"venue":"kraken","symbol":"XBT/USD"}]})",
       "[7,8,9]", 2},
  };
  for (const Row& r : rows) {
    auto t = tape_settings_new(J(r.start));
    ASSERT_TRUE(t) << r.start;
    auto ok = tape_settings_from_json(*t, J(r.doc));
    ASSERT_TRUE(ok) << r.doc << ": " << ok.error();
    // The looked-up member lies inside a temporary document that lasts until the end of this
    // statement, so its text has to be taken in the same expression.
    EXPECT_EQ(T(*core::json_object_get(tape_settings_to_json(*t), "instruments")), r.instruments) << r.doc;
    EXPECT_EQ(t->overlay_feeds.size(), r.feeds) << r.doc;
  }
}

// The tape document's helpers on their own.
TEST(TapeDocument, HelpersOnTheirOwn) {
  // Matching is exact and case-sensitive: "Buy" and the empty text give no value instead of
  // falling back to 0, the code for "all".
  struct Side {
    const char* text;
    std::optional<uint8_t> want;
  } sides[] = {{"all", 0}, {"buy", 1}, {"sell", 2}, {"Buy", std::nullopt}, {"", std::nullopt}};
  for (const Side& c : sides) EXPECT_EQ(aggressor_from_text(c.text), c.want) << c.text;
  EXPECT_TRUE(read_tape_venues(J("null"))->all());
  // Venues can be given by code even when the code has no name, as 200 here. 256 is already out of
  // range.
  auto v = read_tape_venues(J("[3, 200]"));
  ASSERT_TRUE(v);
  EXPECT_EQ(v->count(), 2u);
  EXPECT_TRUE(v->test(3) && v->test(200));
  EXPECT_EQ(read_tape_venues(J("[256]")).error(), "bad venue 256");
  EXPECT_EQ(read_tape_venues(J("3")).error(), "venues must be null or an array");
  // Columns are stored as ids counted in the default order, time 0 to venue 4, so the reversed
  // names read as 4,3,2,1,0. The outer result tells whether the read succeeded, the inner one
  // whether the member was present.
  auto o = read_tape_column_order(J(R"({"column_order":["venue","side","size","price","time"]})"));
  ASSERT_TRUE(o && *o);
  EXPECT_EQ(**o, (std::array<uint8_t, kTapeColumns>{4, 3, 2, 1, 0}));
  // An absent member is a success with nothing in it, while a list that is too short is an error.
  EXPECT_FALSE(*read_tape_column_order(J("{}")));
  EXPECT_FALSE(read_tape_column_order(J(R"({"column_order":["time"]})")));
  // The reader updates the array in place and returns whether the member was given. Only named
  // columns change: size asks for 10 and is held to the maximum of 6, and the other four stay at
  // 1.
  std::array<float, kTapeColumns> w{1, 1, 1, 1, 1};
  EXPECT_FALSE(*read_tape_column_widths(J("{}"), w));
  EXPECT_TRUE(*read_tape_column_widths(J(R"({"column_widths":{"size":10}})"), w));
  EXPECT_EQ(w, (std::array<float, kTapeColumns>{1, 1, 6, 1, 1}));
}

TEST(TapeDocument, DefaultsVenuesWidthsAndRoundTrip) {
  auto t = tape_settings_new(J(R"({"instrument":7})"));
  ASSERT_TRUE(t);
  // Comparing the full text pins the member order and the number format along with the default
  // values.
  EXPECT_EQ(
      T(tape_settings_to_json(*t)),
      R"({"instruments":[7],"overlay_feeds":[],"primary_feed":null,"min_qty":0,"aggressor":"all","venues":null,"rows":200,"large_lot":0,"large_only":false,"min_notional":0,"column_order":["time","price","size","side","venue"],"column_widths":{"time":1.0,"price":1.0,"size":1.0,"side":1.0,"venue":1.0},"size":[360,800]})");
  // Names and codes may be mixed in one list: coinbase sets code 3, while 22 and 200 are given
  // directly. On writing, 22 turns into its name and 200 stays a number.
  ASSERT_TRUE(tape_settings_from_json(*t, J(R"({"venues":["coinbase",22,200],"column_widths":{"price":10}})")));
  EXPECT_EQ(t->venues.count(), 3u);
  EXPECT_TRUE(t->venues.test(3) && t->venues.test(22) && t->venues.test(200));
  EXPECT_FLOAT_EQ(t->column_widths[1], 6.0f);
  EXPECT_FLOAT_EQ(t->column_widths[0], 1.0f);
  EXPECT_EQ(T(*core::json_object_get(tape_settings_to_json(*t), "venues")), R"(["coinbase","binance",200])");
  // Codes outside the named venues are written as numbers, the USD-M futures code too.
  auto numbered = tape_settings_new(J(R"({"instrument":7,"venues":["binanceus",23]})"));
  ASSERT_TRUE(numbered) << numbered.error();
  EXPECT_EQ(T(*core::json_object_get(tape_settings_to_json(*numbered), "venues")), R"(["binanceus",23])");
  // This piles onto the same tape, so the venues and the price width set above are part of the
  // round trip as well.
  ASSERT_TRUE(tape_settings_from_json(*t, J(std::string(R"({"overlay_feeds":)") + kFeeds89 +
                                            R"(,"primary_feed":{"instrument":7,"venue":"paper","symbol":"P"},
      "min_qty":5,"aggressor":"sell","rows":99,"large_lot":1,"large_only":true,"min_notional":2,"size":[10.5,20],
      "column_order":["venue","side","size","price","time"]})")));
  const std::string first = T(tape_settings_to_json(*t));
  // Rebuilt from the text alone, so a member the reader ignored would fall back to its default and
  // change the second write.
  auto back = tape_settings_new(J(first));
  ASSERT_TRUE(back) << back.error();
  EXPECT_EQ(T(tape_settings_to_json(*back)), first);
  // An explicit null lifts the venue filter, where leaving the member out would have kept it.
  ASSERT_TRUE(tape_settings_from_json(*back, J(R"({"venues":null})")));
  EXPECT_TRUE(back->venues.all());
}

}  // namespace
}  // namespace qx::sdk
