/*
 * Table-driven checks of how feature parameters are read from JSON: book levels, side, minimum
 * size, whole numbers and durations. Each row is parsed by obj, handed to one reader, and compared
 * either with the expected value or, through msg, with the exact error text, so a change of
 * wording fails here too. Rows mark errors with values that the reader cannot return, or with a
 * separate flag where every value is possible.
 */
#include <gtest/gtest.h>

#include <string>

#include "core/json.hpp"
#include "features/params.hpp"

using qx::core::json_parse;
using qx::core::JsonValue;
using namespace qx::features;

namespace {

// Accepts any JSON value, not just objects. A text that fails to parse is reported, and a default
// value is returned so that the remaining rows still run.
JsonValue obj(const char* text) {
  auto v = json_parse(text);
  EXPECT_TRUE(v.has_value()) << text;
  return v ? *v : JsonValue{};
}

// Success becomes "<ok>", so a reader that wrongly accepts its input fails the text comparison
// instead of having error() called on a result that holds a value.
template <class T>
std::string msg(const std::expected<T, FeatureError>& r) {
  return r ? std::string("<ok>") : feature_error_text(r.error());
}

}  // namespace

TEST(FeatureParams, LevelsAndSide) {
  // 5.0 counts as whole, but a string does not. A missing key gives 10, and so does a value that
  // is not an object. Of duplicate keys the first wins: the second, 2, would have been an error.
  // Key names are case-sensitive.
  struct Case {
    const char* json;
    int value;  // -1 = error
    const char* message;
  } cases[] = {
      {R"({"levels":5.0})", 5, ""},
      {R"({"levels":5.5})", -1, R"("levels" must be a whole number)"},
      {R"({"levels":"5"})", -1, R"("levels" must be a whole number)"},
      {R"({"levels":2})", -1, R"("levels" must be 1, 5 or 10)"},
      {R"({})", 10, ""},
      {R"([1,2])", 10, ""},
      {R"({"levels":1,"levels":2})", 1, ""},
      {R"({"Levels":1})", 10, ""},
  };
  for (const auto& c : cases) {
    auto r = feature_levels(obj(c.json));
    if (c.value < 0)
      EXPECT_EQ(msg(r), c.message) << c.json;
    else {
      // Stops the test before the dereference below, which is undefined on an error result.
      ASSERT_TRUE(r) << c.json;
      EXPECT_EQ(*r, c.value) << c.json;
    }
  }
  // A missing side and one of the wrong type share a message; an unknown string is quoted back.
  // There is no default.
  struct SideCase {
    const char* json;
    int value;
    const char* message;
  } sides[] = {
      {R"({"side":"bid"})", 0, ""},
      {R"({"side":"ask"})", 1, ""},
      {R"({"side":"BID"})", -1, R"(side must be "bid" or "ask", not "BID")"},
      {R"({"side":1})", -1, R"(this feature needs a "side": "bid" or "ask")"},
      {R"({})", -1, R"(this feature needs a "side": "bid" or "ask")"},
  };
  for (const auto& c : sides) {
    auto r = feature_side(obj(c.json));
    if (c.value < 0)
      EXPECT_EQ(msg(r), c.message) << c.json;
    else {
      ASSERT_TRUE(r) << c.json;
      EXPECT_EQ(static_cast<int>(*r), c.value) << c.json;
    }
  }
}

TEST(FeatureParams, MinSizeFixedPoint) {
  // The result is the size scaled by 10^decimals: 0.25 at two decimals is 25. Extra trailing zeros
  // are fine, but 0.251 is refused rather than rounded. Exponents are accepted in JSON numbers,
  // not in strings. Overflow is checked after scaling: 922337203685477580.8 at one decimal becomes
  // 9223372036854775808, one above INT64_MAX, and with 19 decimals even 1 no longer fits.
  struct Case {
    const char* json;
    uint32_t decimals;
    // Negative sizes are refused, so neither marker can collide with a real result.
    int64_t value;  // -1 = error, -2 = absent
    const char* message;
  } cases[] = {
      {R"({"min":50})", 2, 5000, ""},
      {R"({"min":"0.25"})", 2, 25, ""},
      {R"({"min":"0.250"})", 2, 25, ""},
      {R"({"min":0.25})", 2, 25, ""},
      {R"({"min":"0.251"})", 2, -1, R"("min" = 0.251 is not a valid size for this instrument)"},
      {R"({"min":-1})", 2, -1, R"("min" = -1 is not a valid size for this instrument)"},
      {R"({"min":"-0"})", 2, 0, ""},
      {R"({"min":0.25})", 0, -1, R"("min" = 0.25 is not a valid size for this instrument)"},
      // Floats with many decimals or many digits are read in full, not in exponent form.
      {R"({"min":0.0001})", 8, 10000, ""},
      {R"({"min":0.00001})", 8, 1000, ""},
      {R"({"min":1e8})", 0, 100000000, ""},
      {R"({"min":0.00001})", 4, -1, R"("min" = 0.00001 is not a valid size for this instrument)"},
      {R"({"min":"+3"})", 0, 3, ""},
      {R"({"min":".5"})", 1, 5, ""},
      {R"({"min":"5."})", 1, 50, ""},
      {R"({"min":"+"})", 1, -1, R"("min" = + is not a valid size for this instrument)"},
      {R"({"min":"."})", 1, -1, R"("min" = . is not a valid size for this instrument)"},
      {R"({"min":"1.2.3"})", 3, -1, R"("min" = 1.2.3 is not a valid size for this instrument)"},
      {R"({"min":"1e3"})", 0, -1, R"("min" = 1e3 is not a valid size for this instrument)"},
      {R"({"min":""})", 0, -1, R"("min" =  is not a valid size for this instrument)"},
      {R"({"min":"1"})", 19, -1, R"("min" = 1 is not a valid size for this instrument)"},
      {R"({"min":"9223372036854775807"})", 0, INT64_MAX, ""},
      {R"({"min":"9223372036854775808"})", 0, -1,
       R"("min" = 9223372036854775808 is not a valid size for this instrument)"},
      {R"({"min":"922337203685477580.8"})", 1, -1,
       R"("min" = 922337203685477580.8 is not a valid size for this instrument)"},
      {R"({"min":"92233720368547759"})", 2, -1, R"("min" = 92233720368547759 is not a valid size for this instrument)"},
      {R"({"min":true})", 0, -1, R"("min" must be a size like 50 or 0.25)"},
      {R"({"min":null})", 0, -1, R"("min" must be a size like 50 or 0.25)"},
      {R"({})", 0, -2, ""},
  };
  for (const auto& c : cases) {
    auto r = feature_min_size(obj(c.json), c.decimals);
    if (c.value == -1) {
      EXPECT_EQ(msg(r), c.message) << c.json;
    } else {
      ASSERT_TRUE(r) << c.json << " " << msg(r);
      // An absent minimum is a success holding an empty optional, distinct from both an error and
      // a minimum of 0.
      if (c.value == -2)
        EXPECT_FALSE(r->has_value());
      else
        EXPECT_EQ(r->value_or(-99), c.value) << c.json;
    }
  }
}

TEST(FeatureParams, WholeNumbers) {
  // Whole numbers beyond the int64_t range are clamped to its ends, while fractions and numeric
  // strings are errors.
  struct Case {
    const char* json;
    int64_t value;
    // A separate flag, because every int64_t, negative ones included, is a valid result here.
    bool ok;
  } cases[] = {
      {R"({"max_distance":7})", 7, true},
      {R"({"max_distance":-7.0})", -7, true},
      {R"({"max_distance":1e30})", INT64_MAX, true},
      {R"({"max_distance":-1e30})", INT64_MIN, true},
      {R"({"max_distance":7.25})", 0, false},
      {R"({"max_distance":"7"})", 0, false},
      {R"({})", 100, true},
  };
  for (const auto& c : cases) {
    // 100 is the fallback, expected back only for the row without the key.
    auto r = feature_int(obj(c.json), "max_distance", 100);
    if (!c.ok)
      EXPECT_EQ(msg(r), R"("max_distance" must be a whole number)") << c.json;
    else {
      ASSERT_TRUE(r) << c.json;
      EXPECT_EQ(*r, c.value) << c.json;
    }
  }
}

TEST(FeatureParams, Durations) {
  struct Case {
    const char* json;  // the value itself
    int64_t ms;        // -1 = error
    const char* message;
  } cases[] = {
      {R"("30s")", 30000, ""},
      {R"(" 1.5 m ")", 90000, ""},
      {R"("\u00a030s\u3000")", 30000, ""},
      {R"("1.5\u2003m\f")", 90000, ""},
      {R"("\u00a0s")", -1, R"(not a duration: "s")"},
      {R"("250")", 250, ""},
      {R"("250 ms")", 250, ""},
      {R"("100us")", 1, ""},
      {R"("2min")", 120000, ""},
      {R"("1h")", 3600000, ""},
      // Written decimals count as written: binary products such as 4.03 x 1000 =
      // 4030.0000000000005 must not round up to the next millisecond.
      {R"("4.03s")", 4030, ""},
      {R"("8.05 s")", 8050, ""},
      {R"("0.27m")", 16200, ""},
      {R"("1.07min")", 64200, ""},
      {R"("0.0012h")", 4320, ""},
      {R"("4.0301s")", 4031, ""},
      {R"("1500us")", 2, ""},
      {R"("0004.030000s")", 4030, ""},
      {R"("4294967.295s")", 4294967295LL, ""},
      {R"("4294967295.0000000001")", -1, "the window must be a positive duration"},
      {R"(0.3)", 1, ""},
      {R"(4294967295)", 4294967295LL, ""},
      {R"(4294967296)", -1, "the window must be a positive duration"},
      {R"("2d")", -1, R"(unknown duration unit "d" (use ms, s, m or h))"},
      {R"("5 S")", -1, R"(unknown duration unit "S" (use ms, s, m or h))"},
      {R"("s")", -1, R"(not a duration: "s")"},
      {R"("  ")", -1, R"(not a duration: "")"},
      {R"("1.2.3s")", -1, R"(not a duration: "1.2.3s")"},
      {R"(0)", -1, "the window must be a positive duration"},
      {R"(-5)", -1, "the window must be a positive duration"},
      {R"("0s")", -1, "the window must be a positive duration"},
      {R"([1])", -1, R"(a duration is a number of ms or a string like "30s")"},
      {R"(true)", -1, R"(a duration is a number of ms or a string like "30s")"},
  };
  for (const auto& c : cases) {
    auto r = parse_duration_ms(obj(c.json));
    if (c.ms < 0)
      EXPECT_EQ(msg(r), c.message) << c.json;
    else {
      ASSERT_TRUE(r) << c.json << " " << msg(r);
      // The cast loses nothing, since the largest expected value is exactly the uint32_t maximum.
      EXPECT_EQ(*r, static_cast<uint32_t>(c.ms)) << c.json;
    }
  }
  // With both keys present, within_ms wins over within: 250, not 1000.
  auto both = feature_window_ms(obj(R"({"within":"1s","within_ms":250})"), 7);
  ASSERT_TRUE(both);
  EXPECT_EQ(*both, 250u);
  auto only = feature_window_ms(obj(R"({"within":"1s"})"), 7);
  ASSERT_TRUE(only);
  EXPECT_EQ(*only, 1000u);
  // The default of 7 is used only when neither key is there.
  auto none = feature_window_ms(obj(R"({"x":1})"), 7);
  ASSERT_TRUE(none);
  EXPECT_EQ(*none, 7u);
  // A malformed duration is reported and does not fall back to the default.
  EXPECT_EQ(msg(feature_window_ms(obj(R"({"within":"x"})"), 7)), R"(not a duration: "x")");
}
