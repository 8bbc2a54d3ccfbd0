/*
 * Checks how block settings are read from JSON and written back. The reader takes a base value and
 * a parsed document, and returns either the updated settings or the text of the first refusal. One
 * test pins those texts, the other the conversion of accepted values and the exact written form,
 * which is then read again.
 */
#include "scene/nav/block_settings.hpp"

#include <gtest/gtest.h>

#include <cmath>
#include <string>

#include "core/json.hpp"

namespace qx::scene {
namespace {

// Reads onto default settings and folds both results into one string: "ok", or the error behind a
// "!". The out value is written only on success.
std::string outcome(std::string_view text, BlockSettings* out = nullptr) {
  auto v = core::json_parse(text);
  EXPECT_TRUE(v.has_value()) << text;
  auto r = read_block_settings(BlockSettings{}, *v);
  if (!r) return "!" + r.error();
  if (out) *out = *r;
  return "ok";
}

TEST(BlockSettings, EveryRefusalText) {
  struct Case {
    const char* json;
    const char* want;
  } cases[] = {
      {"[]", "!block settings must be an object"},
      {R"({"style":"Blocks"})", R"(!style must be "bars" or "blocks")"},
      {R"({"mode":"Queue"})", R"(!mode must be "queue" or "lots")"},
      {R"({"mode":1})", R"(!mode must be "queue" or "lots")"},
      {R"({"cancel_from":"front"})", R"(!cancel_from must be "back" or "proportional")"},
      {R"({"width_scale":null})", R"(!width_scale must be "log" or "capped")"},
      {R"({"block_size":-1})", "!block_size must be a number in 0..=1000000000000"},
      {R"({"block_size":1e13})", "!block_size must be a number in 0..=1000000000000"},
      {R"({"gap":12.5})", "!gap must be a number in 0..=12"},
      {R"({"gap":"1"})", "!gap must be a number in 0..=12"},
      {R"({"radius":17})", "!radius must be a number in 0..=16"},
      {R"({"fade_rows":-1})", "!fade_rows must be a number in 0..=200"},
      {R"({"outlined":1})", "!outlined must be true or false"},
      {R"({"flash":"yes"})", "!flash must be true or false"},
      {R"({"show_numbers":null})", "!show_numbers must be true or false"},
      {R"({"split_snapshot":0})", "!split_snapshot must be true or false"},
      {R"({"bid_color":5})", "!bid_color must be a string"},
      {R"({"ask_color":" #FF0000"})", R"(!block colour " #FF0000": expected "#RRGGBB" or "" for the theme's own)"},
      {R"({"ask_color":"#FF00001F"})", R"(!block colour "#FF00001F": expected "#RRGGBB" or "" for the theme's own)"},
      {R"({"bid_color":"a\"b"})", R"(!block colour "a\"b": expected "#RRGGBB" or "" for the theme's own)"},
      // The first bad key in the fixed order wins.
      {R"({"gap":99,"style":"x"})", R"(!style must be "bars" or "blocks")"},
      {R"({"unknown":1})", "ok"},
  };
  // Texts are compared whole, so wording, limits and the escaping of a quoted colour are all fixed
  // here. Words match by exact case, and null is refused, not taken as a missing key.
  for (const auto& c : cases) EXPECT_EQ(outcome(c.json), c.want) << c.json;
}

TEST(BlockSettings, ValuesAndRoundTrip) {
  BlockSettings s;
  ASSERT_EQ(outcome(R"({"gap":12,"fade_rows":2.5,"block_size":-0.0,"bid_color":"  ","ask_color":"#ff8000",)"
                    R"("mode":"queue","cancel_from":"back","width_scale":"log","style":"bars","radius":0})",
                    &s),
            "ok");
  EXPECT_EQ(s.gap, 12.0f);
  // 2.5 rounds up to 3, where rounding half to even would give 2.
  EXPECT_EQ(s.fade_rows, 3u);
  EXPECT_EQ(s.block_size, 0.0);
  // -0.0 compares equal to 0.0, so only the sign bit shows that the minus was removed.
  EXPECT_FALSE(std::signbit(s.block_size));
  // A string of blanks counts as empty and gives 0, the theme's own colour, although blanks before
  // a real colour are refused.
  EXPECT_EQ(s.bid_color, 0u);
  // Red sits in the lowest byte: FF, 80, 00 from the bottom up, under an opaque alpha.
  EXPECT_EQ(s.ask_color, 0xFF0080FFu);
  EXPECT_EQ(s.mode, 1);
  EXPECT_EQ(s.style, 0);
  BlockSettings upper;
  ASSERT_EQ(outcome(R"({"ask_color":"#FF8000"})", &upper), "ok");
  EXPECT_EQ(upper.ask_color, s.ask_color);

  s.split_snapshot = true;
  s.block_size = 2.5;
  s.bid_color = 0xFF332211u;
  const core::JsonValue out = write_block_settings(s);
  // Key order, the ".0" on whole floats, the plain integer for fade_rows and upper-case hex digits
  // are part of the expected text.
  EXPECT_EQ(core::json_to_string(out),
            R"({"style":"bars","block_size":2.5,"gap":12.0,"radius":0.0,"outlined":false,"fade_rows":3,)"
            R"("flash":true,"show_numbers":true,"mode":"queue","cancel_from":"back","width_scale":"log",)"
            R"("split_snapshot":true,"bid_color":"#112233","ask_color":"#FF8000"})");
  // Starts from defaults, not from s, so a key lost in writing shows up wherever s differs from
  // the default.
  auto back = read_block_settings(BlockSettings{}, out);
  ASSERT_TRUE(back.has_value());
  EXPECT_EQ(*back, s);
  // An empty object changes nothing.
  EXPECT_EQ(read_block_settings(s, core::JsonValue::object()).value(), s);
}

}  // namespace
}  // namespace qx::scene
