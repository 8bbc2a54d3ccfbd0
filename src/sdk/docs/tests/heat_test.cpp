/*
 * Checks how heat settings are read from and written to JSON, including the rules for documents
 * with an older design number. A read changes only what the document calls for and keeps the whole
 * record when it is refused. The writer puts out a fixed list of members led by the design number,
 * and that number decides on the next read whether old defaults are replaced. The two small member
 * readers are also tested alone, since they tell an absent member apart from a wrong one.
 */
#include <gtest/gtest.h>

#include "sdk/docs/heat.hpp"
#include "test_json.hpp"

namespace qx::sdk {
namespace {

using test::J;
using test::T;

TEST(HeatSettingsDoc, RefusalsNameTheMemberAndKeepTheRecord) {
  // The first row names a valid design before the bad palette, so the order of members does not
  // rescue a document. The limits of lo_pct and hi_pct apply to the resulting pair: 99 alone is in
  // range, but it is refused against the hi_pct already held. Equal values are refused too.
  const test::Case cases[] = {
      {R"([])", "heat must be an object"},
      {R"({"design":3,"palette":"Split"})", "unknown heat palette \"Split\""},
      {R"({"palette":1})", "heat.palette must be a string"},
      {R"({"lo_pct":99})", "heat.hi_pct must be above heat.lo_pct"},
      {R"({"lo_pct":100,"hi_pct":100})", "heat.hi_pct must be above heat.lo_pct"},
      {R"({"gamma":0.05})", "heat.gamma must be in 0.1..=5"},
      {R"({"gamma":"1"})", "heat.gamma must be a number"},
      {R"({"lo_pct":-1})", "heat.lo_pct must be in 0..=100"},
      {R"({"lot_mult":1})", "heat.lot_mult must be in 1.1..=10000"},
      {R"({"abs_hi":1e13})", "heat.abs_hi must be in 0..=1000000000000"},
      {R"({"overlay_opacity":0})", "heat.overlay_opacity must be in 0.05..=1"},
      {R"({"dot_scale":5})", "heat.dot_scale must be in 0.25..=4"},
      {R"({"scale":"cubic"})", "unknown heat scale \"cubic\" (linear, sqrt, log)"},
      {R"({"scale":2})", "heat.scale must be a string"},
      {R"({"value":"min"})", "heat.value must be \"max\" or \"last\""},
      {R"({"value":1})", "heat.value must be \"max\" or \"last\""},
      {R"({"below":true})", "heat.below must be \"hide\" or \"fade\""},
      {R"({"bbo":"yes"})", "heat.bbo must be true or false"},
      {R"({"hist":"all"})", "unknown order-book histogram \"all\" (off, bid, ask, both)"},
      {R"({"hist":null})", "heat.hist must be a string"},
      {R"({"lots":"some"})", "unknown large-order mode \"some\" (off, absolute, multiple)"},
      {R"({"lots":[]})", "heat.lots must be a string"},
      {R"({"dot_labels":"none"})", "heat.dot_labels must be \"all\", \"big\" or \"off\""},
      {R"({"mode":"flat"})", "heat.mode must be \"deep\" or \"classic\""},
      {R"({"brightness":0.2})", "heat.brightness must be in 0.3..=2"},
      {R"({"palette":"thermal","labels":0})", "heat.labels must be true or false"},
  };
  for (const auto& c : cases) {
    HeatSettings h;
    h.extra = 7;
    // Kept as text, so one comparison after the refusal covers all written members.
    const std::string before = T(write_heat_settings(h));
    auto r = read_heat_settings(h, J(c.doc));
    ASSERT_FALSE(r) << c.doc;
    EXPECT_EQ(r.error(), c.message) << c.doc;
    EXPECT_EQ(T(write_heat_settings(h)), before) << c.doc;
  }
}

// The heat document's member readers on their own.
TEST(HeatSettingsDoc, MemberReaders) {
  // The readers have three outcomes: a value, an empty optional when the member is absent, and an
  // error when it has the wrong type or range. The first dereference below opens the result, which
  // leaves the optional to compare.
  const core::JsonValue o = J(R"({"a":2.5,"b":"x","c":true,"e":7})");
  EXPECT_EQ(*heat_read_number(o, "a", 0, 5), 2.5);
  // A whole number is accepted where a floating one is expected.
  EXPECT_EQ(*heat_read_number(o, "e", 0, 10), 7.0);
  EXPECT_EQ(*heat_read_number(o, "none", 0, 5), std::nullopt);
  EXPECT_EQ(heat_read_number(o, "b", 0, 5).error(), "heat.b must be a number");
  // The same 2.5 that passed with an upper bound of 5 fails with an upper bound of 1.
  EXPECT_EQ(heat_read_number(o, "a", 0, 1).error(), "heat.a must be in 0..=1");
  EXPECT_EQ(*heat_read_bool(o, "c"), true);
  EXPECT_EQ(*heat_read_bool(o, "none"), std::nullopt);
  // Numbers are not taken as flags, not even nonzero ones.
  EXPECT_EQ(heat_read_bool(o, "e").error(), "heat.e must be true or false");
}

// A whole design number of 2 or less marks old settings, which move to deep mode and a size cut of
// 0.4 unless the document chose otherwise. Design 3, text, fractions and numbers below the 64-bit
// range do not trigger this.
TEST(HeatSettingsDoc, LegacyAndDesignRules) {
  struct Row {
    const char* doc;
    HeatPalette palette;
    HeatMode mode;
    double size_cut;
  };
  // In the first row even a gamma of 99, far out of range, causes no refusal, because that object
  // is skipped as a whole. With design 2, naming the thermal palette or classic mode keeps the
  // held mode and size cut. A size_cut of 0 counts as not chosen and becomes 0.4, while 0.2 is
  // kept.
  const Row rows[] = {
      // An object written before the design member existed leaves the settings alone.
      {R"({"palette":"split","contrast_auto":true,"hist_width":96,"dot_opacity":0.5,"lot_mult":5,"gamma":99})",
       HeatPalette::Split, HeatMode::Classic, 0.7},
      {R"({"design":2,"palette":"thermal"})", HeatPalette::Thermal, HeatMode::Classic, 0.7},
      {R"({"design":2})", HeatPalette::Split, HeatMode::Deep, 0.4},
      {R"({"design":-1,"size_cut":0.2})", HeatPalette::Split, HeatMode::Deep, 0.2},
      {R"({"design":2,"size_cut":0})", HeatPalette::Split, HeatMode::Deep, 0.4},
      {R"({"design":2,"mode":"classic"})", HeatPalette::Split, HeatMode::Classic, 0.7},
      {R"({"design":3})", HeatPalette::Split, HeatMode::Classic, 0.7},
      {R"({"design":"old"})", HeatPalette::Split, HeatMode::Classic, 0.7},
      // Whole floats count down to the lowest 64-bit number; fractions and anything beyond do not.
      {R"({"design":-9.21e18})", HeatPalette::Split, HeatMode::Deep, 0.4},
      {R"({"design":-9223372036854775808.0})", HeatPalette::Split, HeatMode::Deep, 0.4},
      {R"({"design":-1e19})", HeatPalette::Split, HeatMode::Classic, 0.7},
      {R"({"design":2.5})", HeatPalette::Split, HeatMode::Classic, 0.7},
  };
  for (const Row& r : rows) {
    HeatSettings h;
    // Classic and 0.7 differ from the deep mode and 0.4 that the old-design rule gives, so each
    // row shows whether the rule was applied.
    h.mode = HeatMode::Classic;
    h.size_cut = 0.7;
    ASSERT_TRUE(read_heat_settings(h, J(r.doc))) << r.doc;
    EXPECT_EQ(h.palette, r.palette) << r.doc;
    EXPECT_EQ(h.mode, r.mode) << r.doc;
    EXPECT_DOUBLE_EQ(h.size_cut, r.size_cut) << r.doc;
  }
  HeatSettings h;
  // Nearly the same members as the first row above, but with design 3 they are read, so gamma must
  // now be in range and is stored.
  ASSERT_TRUE(read_heat_settings(h, J(R"({"design":3,"palette":"split","contrast_auto":true,"hist_width":96,
                                         "dot_opacity":0.5,"lot_mult":5,"gamma":2})")));
  EXPECT_DOUBLE_EQ(h.gamma, 2.0);
  // A missing design does not make every document a skipped one: this single member is applied.
  // The word "fade" is stored as the number 0.3 and has to be written as the word again.
  ASSERT_TRUE(read_heat_settings(h, J(R"({"below":"fade"})")));
  EXPECT_DOUBLE_EQ(h.below, 0.3);
  EXPECT_EQ(core::json_object_get(write_heat_settings(h), "below")->s, "fade");
}

TEST(HeatSettingsDoc, WritesThirtyNineMembersThatReadBackUnchanged) {
  // In the order the writer puts them out, because the loop below compares by index.
  const char* const keys[] = {"design",      "palette",        "contrast_auto", "lo_pct",         "hi_pct",
                              "abs_lo",      "abs_hi",         "scale",         "gamma",          "dim",
                              "value",       "smoothing",      "size_cut",      "below",          "follow_price",
                              "keep_price",  "dots",           "bbo",           "step_by_column", "overlay_opacity",
                              "volume",      "volume_stacked", "volume_height", "hist",           "hist_cumulative",
                              "hist_width",  "lots",           "lot_abs",       "lot_mult",       "dot_scale",
                              "dot_opacity", "dot_labels",     "dot_min",       "mode",           "brightness",
                              "thickness",   "glow",           "chips",         "labels"};
  const core::JsonValue d = write_heat_settings(HeatSettings{});
  ASSERT_EQ(d.obj.size(), 39u);
  for (size_t i = 0; i < 39; ++i) EXPECT_EQ(d.obj[i].key, keys[i]);
  // The current number is written, so saved settings are not treated as an old design when they
  // are loaded.
  EXPECT_EQ(T(d.obj[0].value), "3");

  HeatSettings h;
  // Includes values right at their limits, such as abs_hi 1e12 and lot_mult 1.1, which must pass
  // both here and on the second read.
  ASSERT_TRUE(read_heat_settings(h, J(R"({"design":3,"palette":"color_blind","lo_pct":0,"hi_pct":0.5,"scale":"sqrt",
      "value":"last","below":"fade","hist":"both","lots":"multiple","dot_labels":"off","mode":"classic",
      "volume":true,"glow":0,"abs_hi":1e12,"lot_mult":1.1})")));
  const std::string first = T(write_heat_settings(h));
  HeatSettings other;
  // Set to another value first, so the match below proves that the text carries gamma and
  // overwrites what was held.
  other.gamma = 3;
  ASSERT_TRUE(read_heat_settings(other, J(first)));
  EXPECT_EQ(T(write_heat_settings(other)), first);
  // The defaults written and read back onto any record give the defaults.
  ASSERT_TRUE(read_heat_settings(other, write_heat_settings(HeatSettings{})));
  // Compares the records themselves, after the object has held many other values; a member the
  // writer left out would keep its old value here.
  EXPECT_EQ(other, HeatSettings{});
}

}  // namespace
}  // namespace qx::sdk
