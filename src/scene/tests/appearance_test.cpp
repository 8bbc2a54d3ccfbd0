/*
 * Checks how candle appearance settings travel between JSON text and the CandleAppearance record.
 * Colour texts are parsed first on their own, then through the reader, which merges members into
 * an existing record and limits numbers to their ranges. The writer's output is read back to prove
 * that nothing is lost, and failed reads must leave the record as it was.
 */
#include "scene/appearance.hpp"

#include <gtest/gtest.h>

namespace qx::scene {
namespace {

// Only EXPECT fits here, since ASSERT needs a function returning void; the text passed in must
// therefore be valid JSON.
core::JsonValue parse(std::string_view text) {
  auto v = core::json_parse(text);
  EXPECT_TRUE(v);
  return *v;
}

TEST(CandleAppearance, ColourTexts) {
  EXPECT_EQ(parse_appearance_color("#26a69a").value(), parse_appearance_color("#26A69A").value());
  // The last two digits are accepted but dropped: alpha is 255, and red 26 lands in the lowest
  // byte.
  EXPECT_EQ(parse_appearance_color(" #26A69A80 ").value(), 0xFF9AA626u);
  // Blank text is a success holding no colour, which differs from an error.
  EXPECT_EQ(parse_appearance_color("   ").value(), std::nullopt);
  // White space is Unicode white space: a no-break space (U+00A0) or an ideographic space
  // (U+3000) pasted around the text is trimmed, and a field holding only such space keeps
  // its colour.
  const auto padded = parse_appearance_color("\u00A0#26A69A\u3000");
  ASSERT_TRUE(padded) << padded.error();
  EXPECT_EQ(*padded, 0xFF9AA626u);
  const auto blank = parse_appearance_color("\u00A0\u2003");
  ASSERT_TRUE(blank) << blank.error();
  EXPECT_EQ(*blank, std::nullopt);
  CandleAppearance kept;
  kept.bg = 0xFF101010u;
  ASSERT_TRUE(read_candle_appearance(kept, parse("{\"bg\": \"\\u00a0\", \"grid\": \" \\u00a0#26a69a\"}")));
  EXPECT_EQ(kept.bg, 0xFF101010u);
  EXPECT_EQ(kept.grid, 0xFF9AA626u);
  // In turn: no hash sign, too few digits, and a digit that is not hexadecimal.
  for (const char* bad : {"26A69A", "#26A6", "#26A69G"}) {
    auto r = parse_appearance_color(bad);
    ASSERT_FALSE(r) << bad;
    EXPECT_EQ(r.error(), std::string("colour ") + bad + ": expected \"#RRGGBB\"");
  }
}

TEST(CandleAppearance, ReadMergesAndClampsWriteRoundTrips) {
  CandleAppearance a;
  // The first up_body wins over its repeat, the unknown zzz is ignored, and a null colour is
  // accepted.
  ASSERT_TRUE(read_candle_appearance(
      a, parse(R"({"use_theme": false, "up_body": "#26a69a", "grid_pct": 2, "body_pct": 250, "wick_px": 0.2,
                  "border_px": 20, "grid": "", "bg": null, "zzz": 1, "up_body": "#000000"})")));
  EXPECT_FALSE(a.use_theme);
  EXPECT_EQ(a.up_body, 0xFF9AA626u);
  EXPECT_EQ(a.grid_pct, 5);
  EXPECT_EQ(a.body_pct, 100);
  EXPECT_EQ(a.wick_px, 0.5f);
  EXPECT_EQ(a.border_px, 8.0f);
  struct Pct {
    const char* json;
    uint8_t grid;
  };
  // Percentages at or below zero and small positive ones part ways: -1 gives 0, while 2 above gave
  // 5. 7.5 rounds up to 8.
  for (Pct p : {Pct{R"({"grid_pct": -1})", 0}, {R"({"grid_pct": 7.5})", 8}, {R"({"grid_pct": 250})", 100}}) {
    CandleAppearance b;
    ASSERT_TRUE(read_candle_appearance(b, parse(p.json)));
    EXPECT_EQ(b.grid_pct, p.grid) << p.json;
  }
  core::JsonValue w = write_candle_appearance(a);
  EXPECT_EQ(core::json_object_get(w, "up_body")->s, "#26A69A");
  EXPECT_EQ(core::json_object_get(w, "grid")->s, "");
  CandleAppearance back;
  ASSERT_TRUE(read_candle_appearance(back, w));
  EXPECT_EQ(back, a);
  EXPECT_EQ(candle_appearance_color(a, "up_body"), a.up_body);
  // An unknown name gives 0, the same value as a colour that is not set.
  EXPECT_EQ(candle_appearance_color(a, "nope"), 0u);
  for (const core::JsonMember& m : write_candle_appearance(CandleAppearance{}).obj) {
    if (m.value.is_string()) EXPECT_EQ(m.value.s, "") << m.key;
  }
}

TEST(CandleAppearance, ErrorsChangeNothing) {
  struct Case {
    const char* json;
    const char* message;
  };
  // The last case has a valid colour ahead of the bad number, so it shows that a read applies
  // nothing until all members pass.
  const Case cases[] = {
      {"[]", "appearance must be an object"},
      {R"({"use_theme": null})", "appearance.use_theme must be true or false"},
      {R"({"bg": 5})", "appearance.bg must be colour text"},
      {R"({"bg": "red"})", "colour red: expected \"#RRGGBB\""},
      {R"({"up_body": "#112233", "border_px": "wide"})", "appearance.border_px must be a number"},
  };
  for (const Case& c : cases) {
    CandleAppearance a;
    auto r = read_candle_appearance(a, parse(c.json));
    ASSERT_FALSE(r) << c.json;
    EXPECT_EQ(r.error(), c.message);
    EXPECT_EQ(a, CandleAppearance{}) << c.json;
  }
}

}  // namespace
}  // namespace qx::scene
