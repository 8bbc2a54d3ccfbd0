/*
 * Reads liquidation map settings from JSON and checks the accepted values and the exact refusal
 * texts. A helper parses the JSON, applies it to default settings and returns either ok or the
 * error with a leading mark. On a refusal it also checks that the settings are untouched, so
 * reading must be all or nothing.
 */
#include "scene/nav/liq_settings.hpp"

#include <gtest/gtest.h>

#include <cmath>
#include <string>

#include "core/json.hpp"

namespace qx::scene {
namespace {

std::string outcome(std::string_view json, LiqSettings* out = nullptr) {
  auto v = core::json_parse(json);
  EXPECT_TRUE(v.has_value()) << json;
  LiqSettings s;
  auto r = read_liq_settings(s, *v);
  if (!r) {
    EXPECT_TRUE(liq_settings_eq(s, LiqSettings{})) << "a refusal changed the settings";
    return "!" + r.error();
  }
  if (out) *out = s;
  return "ok";
}

TEST(LiqSettings, EveryRefusalText) {
  const std::string tail = R"(: expected "#RRGGBB" or "#RRGGBBAA")";
  // Limits are tested just outside, as with 1000000000001 against 1e12. Colours are trimmed before
  // they are quoted, so " # " is reported as "#", but palette names are not, so " ice" is unknown.
  // The last case has two bad fields and reports min_usd, though palette comes first in the JSON:
  // fields are checked in a fixed order.
  struct Case {
    const char* json;
    std::string want;
  } cases[] = {
      {"[]", "!liq settings must be an object"},
      {R"({"on":1})", "!liq.on must be true or false"},
      {R"({"min_usd":1000000000001})", "!liq.min_usd must be 0..=1e12"},
      {R"({"min_usd":"5"})", "!liq.min_usd must be a number"},
      {R"({"max_usd":-1})", "!liq.max_usd must be 0..=1e13"},
      {R"({"max_usd":null})", "!liq.max_usd must be a number"},
      {R"({"sell_color":5})", "!liq.sell_color must be text"},
      {R"({"buy_color":"red"})", R"(!liq colour "red")" + tail},
      {R"({"buy_color":"#12345"})", R"(!liq colour "#12345")" + tail},
      {R"({"buy_color":"#1234567"})", R"(!liq colour "#1234567")" + tail},
      {R"({"buy_color":" # "})", R"(!liq colour "#")" + tail},
      {R"({"buy_color":"a\"b\\c\n\u0001"})", R"(!liq colour "a\"b\\c\n\u{1}")" + tail},
      {R"({"opacity":0.04})", "!liq.opacity must be 0.05..=1"},
      {R"({"opacity":1.0000001})", "!liq.opacity must be 0.05..=1"},
      {R"({"opacity":true})", "!liq.opacity must be a number"},
      {R"({"log_scale":"yes"})", "!liq.log_scale must be true or false"},
      {R"({"top_levels":0})", "!liq.top_levels must be true or false"},
      {R"({"palette":3})", "!liq.palette must be text"},
      {R"({"palette":"Fire"})", R"(!unknown liq palette "Fire")"},
      {R"({"palette":" ice"})", R"(!unknown liq palette " ice")"},
      {R"({"intensity":0.05})", "!liq.intensity must be 0.1..=1"},
      {R"({"smooth":null})", "!liq.smooth must be true or false"},
      {R"({"profile":"x"})", "!liq.profile must be true or false"},
      {R"({"fade_crossed":2})", "!liq.fade_crossed must be true or false"},
      {R"({"palette":"x","min_usd":-1})", "!liq.min_usd must be 0..=1e12"},
  };
  for (const auto& c : cases) EXPECT_EQ(outcome(c.json), c.want) << c.json;
}

TEST(LiqSettings, AcceptedValues) {
  LiqSettings s;
  ASSERT_EQ(outcome(R"({"min_usd":1e12,"opacity":1,"sell_color":"#ff000080","buy_color":"#FF0000",)"
                    R"("palette":"ice","intensity":0.1,"on":true,"on":"ignored"})",
                    &s),
            "ok");
  // The limits themselves are allowed, here 1e12, an opacity of 1 and an intensity of 0.1.
  EXPECT_EQ(s.min_usd, 1e12);
  EXPECT_EQ(s.opacity, 1.0f);
  // Red is the lowest byte and alpha the highest, so #ff000080 becomes 0x800000FF. Without alpha
  // digits the colour is opaque.
  EXPECT_EQ(s.sell_color, 0x800000FFu);
  EXPECT_EQ(s.buy_color, 0xFF0000FFu);
  EXPECT_EQ(s.palette, 2);
  EXPECT_TRUE(s.on);  // the first of repeated keys counts
  // A blank colour is not an error; it means no colour is set.
  ASSERT_EQ(outcome(R"({"sell_color":"   "})", &s), "ok");
  EXPECT_FALSE(s.sell_color.has_value());
  LiqSettings kept = s;
  ASSERT_TRUE(read_liq_settings(kept, core::JsonValue::object()).has_value());
  EXPECT_TRUE(liq_settings_eq(kept, s));
  LiqSettings nan = s;
  // Fields compare as floating-point values, and NaN differs from itself, so settings holding one
  // never count as equal.
  nan.opacity = NAN;
  EXPECT_FALSE(liq_settings_eq(nan, nan));
}

}  // namespace
}  // namespace qx::scene
