/*
 * Tests the shared readers that the settings documents use for integers, flags, texts, window
 * sizes, ids, colours and columns. An absent member gives an empty optional, and a present but
 * wrong one gives an error that names it, so callers can leave a setting alone in the first case
 * and refuse in the second. Column names are mapped to their positions in a name table passed by
 * the caller.
 */
#include <gtest/gtest.h>

#include "sdk/docs/keys.hpp"
#include "test_json.hpp"

namespace qx::sdk {
namespace {

using test::J;

TEST(SettingsKeys, IntegerReaderAcceptsWholeNumbersInRange) {
  // With fails false, an empty value means the member was absent and no error arose.
  struct Row {
    const char* doc;
    std::optional<int64_t> value;
    bool fails;
  };
  // A null member is an error, while a missing one is not, and a document that is no object reads
  // as one without the member. Both ends of 1 to 10 are included. The value 1e300 does not fit an
  // int64_t, so it has to be refused as a number before any conversion.
  const Row rows[] = {
      {R"({"n":5})", 5, false},    {R"({"n":5.0})", 5, false},   {R"({"n":5.5})", {}, true},
      {R"({"n":"5"})", {}, true},  {R"({"n":null})", {}, true},  {R"({"n":0})", {}, true},
      {R"({"n":10})", 10, false},  {R"({"n":11})", {}, true},    {R"({})", {}, false},
      {R"({"n":true})", {}, true}, {R"({"n":1e300})", {}, true}, {R"([1])", {}, false},
  };
  for (const Row& r : rows) {
    auto got = json_read_int_in_range(J(r.doc), "n", 1, 10);
    if (r.fails) {
      ASSERT_FALSE(got) << r.doc;
      EXPECT_EQ(got.error(), "n must be an integer in 1..=10") << r.doc;
    } else {
      ASSERT_TRUE(got) << r.doc;
      EXPECT_EQ(*got, r.value) << r.doc;
    }
  }
  // The largest int64_t has to work as the upper bound and appear in full in the message.
  EXPECT_EQ(json_read_int_in_range(J(R"({"q":-1})"), "q", 0, 9223372036854775807LL).error(),
            "q must be an integer in 0..=9223372036854775807");
}

TEST(SettingsKeys, FlagsTextsSizesAndIds) {
  EXPECT_EQ(json_read_bool(J(R"({"legend":1})"), "legend").error(), "legend must be true or false");
  EXPECT_EQ(json_read_bool(J(R"({"legend":null})"), "legend").error(), "legend must be true or false");
  // A present false must stay distinct from an absent flag.
  EXPECT_EQ(*json_read_bool(J(R"({"legend":false})"), "legend"), std::optional<bool>(false));
  EXPECT_EQ(json_read_text(J(R"({"k":3})"), "k").error(), "k must be a string");

  const char* size_msg = "size must be [width, height] in pixels (1..=32768)";
  auto ok = json_read_window_size(J(R"({"size":[100.5,32768]})"));
  // Checks both layers, the result and the optional inside it, before the double dereference.
  ASSERT_TRUE(ok && *ok);
  EXPECT_EQ(**ok, (WindowSize{100.5f, 32768.f}));
  // The limit applies to the fractional value, so 32768.5 is refused although 32768 is allowed.
  for (const char* bad : {R"({"size":[0,100]})", R"({"size":[100]})", R"({"size":[100,200,300]})",
                          R"({"size":[100,"200"]})", R"({"size":null})", R"({"size":[32768.5,1]})"})
    EXPECT_EQ(json_read_window_size(J(bad)).error(), size_msg) << bad;
  EXPECT_EQ(test::T(window_size_to_json({360, 400.5f})), "[360,400.5]");

  EXPECT_EQ(**json_read_instrument_ids(J(R"({"instruments":[]})")), std::vector<uint32_t>{});
  // Repeated ids are kept, and 7.0 counts as the whole number 7.
  EXPECT_EQ(**json_read_instrument_ids(J(R"({"instruments":[7,7.0]})")), (std::vector<uint32_t>{7, 7}));
  // 4294967296 is one more than a uint32_t can hold; it must be refused, not wrapped to 0.
  for (const char* bad : {R"({"instruments":[0]})", R"({"instruments":[4294967296]})", R"({"instruments":[1,"2"]})",
                          R"({"instruments":7})"})
    EXPECT_EQ(json_read_instrument_ids(J(bad)).error(), "instruments must be an array of ids") << bad;
}

TEST(SettingsKeys, ColourTexts) {
  struct Row {
    const char* text;
    uint32_t rgba;  // 0 = refused
  };
  // Six digits get alpha FF, and red goes into the lowest byte, so "#11223344" gives 0x44332211. A
  // plus sign directly after the # takes up one of the digit places: "#+0FF00" passes, "#+FF8800"
  // is one character too long. Spaces are refused here, so a caller that allows them must trim
  // first.
  const Row rows[] = {
      {"#ff8800", 0xFF0088FFu},
      {"#FF8800FF", 0xFF0088FFu},
      {"#11223344", 0x44332211u},
      {"#000000", 0xFF000000u},
      {"#00000000", 0},
      {"#+0FF00", 0xFF00FF00u},
      {"#+0FF00FF", 0xFF00FF00u},
      {"#+FF8800", 0},
      {"#++FF00", 0},
      {"#-0FF00", 0},
      {"#+", 0},
      {"ff8800", 0},
      {"#ff880", 0},
      {" #ff8800", 0},
      {"#ff8800 ", 0},
      {"#gg8800", 0},
      {"", 0},
  };
  for (const Row& r : rows) {
    auto c = parse_color_hex(r.text);
    // Fully transparent black is valid and has the value 0, which the table otherwise uses for
    // refusals, so it is handled by its text.
    if (std::string_view(r.text) == "#00000000") {
      ASSERT_TRUE(c);
      EXPECT_EQ(*c, 0u);
    } else if (r.rgba) {
      ASSERT_TRUE(c) << r.text;
      EXPECT_EQ(*c, r.rgba) << r.text;
    } else {
      ASSERT_FALSE(c) << r.text;
      EXPECT_EQ(c.error(), "color " + quoted(r.text) + ": expected \"#RRGGBB\" or \"#RRGGBBAA\"");
    }
  }
  // Writing uses the eight digit form in capitals, with the implied alpha spelled out.
  EXPECT_EQ(color_hex_text(*parse_color_hex("#ff8800")), "#FF8800FF");
  EXPECT_EQ(quoted("a\"b\\c\n"), "\"a\\\"b\\\\c\\n\"");
}

TEST(SettingsKeys, ColumnOrderAndWidths) {
  static constexpr std::string_view kNames[] = {"time", "price", "size", "side", "venue"};
  struct Row {
    const char* doc;
    const char* message;
  };
  const Row rows[] = {
      {R"({"column_order":"time"})", "column_order must be an array of column names"},
      {R"({"column_order":["time","price","size","side"]})", "column_order must list all 5 columns"},
      {R"({"column_order":["time","price","size","side",1]})", "column_order must be an array of column names"},
      {R"({"column_order":["time","price","size","side","Venue"]})", "column_order: unknown column \"Venue\""},
      {R"({"column_order":["time","price","size","time","venue"]})", "column_order: column \"time\" listed twice"},
  };
  for (const Row& r : rows) EXPECT_EQ(read_column_order(J(r.doc), kNames).error(), r.message) << r.doc;
  // Each result is the index of the name in kNames, so the reversed list gives 4 down to 0.
  EXPECT_EQ(**read_column_order(J(R"({"column_order":["venue","side","size","price","time"]})"), kNames),
            (std::vector<uint8_t>{4, 3, 2, 1, 0}));

  float w[5] = {1, 1, 1, 1, 1};
  // Positive widths are clamped, not refused: 10 becomes 6 and 0.01 becomes 0.2. Columns not named
  // keep their width.
  EXPECT_TRUE(*read_column_widths(J(R"({"column_widths":{"price":10,"size":0.01}})"), kNames, w));
  EXPECT_FLOAT_EQ(w[1], 6.0f);
  EXPECT_FLOAT_EQ(w[2], 0.2f);
  EXPECT_FLOAT_EQ(w[0], 1.0f);
  const Row bad[] = {
      {R"({"column_widths":[]})", "column_widths must be an object"},
      {R"({"column_widths":{"Price":1}})", "column_widths: unknown column \"Price\""},
      {R"({"column_widths":{"price":0}})", "column_widths.price: must be a positive number"},
      {R"({"column_widths":{"time":2,"price":-1}})", "column_widths.price: must be a positive number"},
  };
  // In the last row the valid width for time comes before the bad one for price, so a reader that
  // stored values as it went would leave 2 in the first slot.
  for (const Row& r : bad) EXPECT_EQ(read_column_widths(J(r.doc), kNames, w).error(), r.message) << r.doc;
  EXPECT_FLOAT_EQ(w[0], 1.0f);  // a refused object changes no width
}

}  // namespace
}  // namespace qx::sdk
