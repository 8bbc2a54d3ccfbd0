// A chart's indicator list as the menus edit it: the search rule over the
// catalogue, new entries, parameter edits, the chips' labels, hide and show,
// removal and the chips' fold, each against JSON written out here.
#include <gtest/gtest.h>

#include <cmath>
#include <limits>

#include "app/panel_menus/indicator_list.hpp"
#include "app/panel_menus/tests/menu_frames.hpp"
#include "sdk/indicators/indicator.hpp"

namespace qx::app {
namespace {

using test::J;
// Values are compared as text, so an expectation also fixes the order of an object's members and
// whether a number is written as an integer or a float.
std::string T(const core::JsonValue& v) {
  return core::json_to_string(v);
}
std::vector<core::JsonValue> L(std::string_view text) {
  return J(text).arr;
}

// Names come back in catalogue order, so comparing two results checks order as well as content.
std::vector<std::string> matches(std::string_view search) {
  std::vector<std::string> out;
  for (const sdk::IndicatorSpec& s : sdk::indicator_catalogue())
    if (indicator_matches_search(s, search)) out.emplace_back(s.name);
  return out;
}

TEST(IndicatorSearch, EveryWordMustOccurInTitleNameCategoryOrDescription) {
  // Adding to or removing from the catalogue changes this count; the two blank searches below
  // expect the same 65, because a search with no words keeps every row.
  ASSERT_EQ(sdk::indicator_catalogue().size(), 65u);
  EXPECT_EQ(matches("").size(), 65u);
  EXPECT_EQ(matches("   \t ").size(), 65u);
  const auto both = matches("moving average");
  // Without this, an empty result would skip the loop below and pass with nothing checked.
  ASSERT_FALSE(both.empty());
  for (const std::string& n : both) {
    const sdk::IndicatorSpec& s = *sdk::indicator_spec(n);
    // Joined in the order title, name, category, description, then lowered, to rebuild the text
    // the search is expected to look in.
    std::string text = std::string(s.title) + " " + std::string(s.name) + " " + std::string(s.category) + " " +
                       std::string(s.description);
    // The cast matters because std::tolower is undefined for a negative char, which a non-ASCII
    // byte can be.
    for (char& c : text) c = char(std::tolower(static_cast<unsigned char>(c)));
    EXPECT_NE(text.find("moving"), std::string::npos) << n;
    EXPECT_NE(text.find("average"), std::string::npos) << n;
  }
  // Strictly fewer rows shows that the second word narrows the result; a rule accepting either
  // word would return at least as many rows as "average" alone.
  EXPECT_LT(both.size(), matches("average").size());
  // Capitals, other white space (ideographic space, no-break space) and repeated blanks.
  EXPECT_EQ(matches("  MOVING\xE3\x80\x80"
                    "Average "),
            both);
  // The literal is split because a hex escape takes in every hex digit after it, and the "a" of
  // "average" is one.
  EXPECT_EQ(matches("moving\xC2\xA0"
                    "average"),
            both);
  // The four texts are joined by single spaces: a word may span two of them.
  EXPECT_EQ(matches("(rsi) rsi momentum"), std::vector<std::string>{"rsi"});
  EXPECT_TRUE(matches("no such words anywhere").empty());
}

TEST(IndicatorEntries, AddWritesNameEmptySettingsAndOneSeriesPerOutput) {
  EXPECT_EQ(
      T(indicator_new_entry(*sdk::indicator_spec("macd"))),
      R"({"name":"macd","settings":{},"series":[{"id":0,"name":"MACD","style":"line","pane":1},)"
      R"({"id":1,"name":"Signal","style":"line","pane":1},{"id":2,"name":"Histogram","style":"histogram","pane":1}]})");
  const core::JsonValue rsi = indicator_new_entry(*sdk::indicator_spec("rsi"));
  // The three members are name, settings and series.
  EXPECT_EQ(rsi.obj.size(), 3u);
  EXPECT_EQ(T(*core::json_object_get(rsi, "series")).find("histogram"), std::string::npos);
}

TEST(IndicatorEntries, RemoveCopiesEveryOtherEntry) {
  EXPECT_EQ(T(json_array_without(L(R"([{"name":"rsi"}])"), 0)), "[]");
  EXPECT_EQ(T(json_array_without(L(R"([1,{"name":"rsi"},3])"), 1)), "[1,3]");
  // An index equal to the size is past the end and removes nothing.
  EXPECT_EQ(T(json_array_without(L(R"([1,2])"), 2)), "[1,2]");
  // Emptying the list still writes the member, as an empty array, so the patch replaces the old
  // list.
  EXPECT_EQ(T(indicators_patch(json_array_without(L("[5]"), 0))), R"({"indicators":[]})");
}

TEST(IndicatorEntries, ParameterEditsChangeOnlyTheirEntry) {
  // Edits to this parameter are rounded to integers, while those to the one below are stored as
  // given. The range of 1 to 500 is not applied by the functions tested here: the table expects -3
  // for -2.5.
  const sdk::IndicatorParam whole{"period", "Period", 14, 1, 500, 1};
  const sdk::IndicatorParam real{"mult", "Multiplier", 2, 0.1, 10, 0};
  struct Case {
    const char* list;
    size_t index;
    const sdk::IndicatorParam* param;
    double current, value;
    const char* want;  // the new list, or "" for nothing
  };
  // The gap between 1 and the next double, so 1 + eps and 1 + 2 * eps are exact and land on either
  // side of the threshold.
  const double eps = std::numeric_limits<double>::epsilon();
  // Halves round away from zero: 20.5 gives 21 and -2.5 gives -3. Values beyond 64 bits stop at
  // the integer limits. Settings that are not an object are replaced by one, as is an entry that
  // is not an object, while other members keep their place. An index past the end yields nothing.
  const Case cases[] = {
      {R"([{"name":"rsi"}])", 0, &whole, 14, 12.6, R"([{"name":"rsi","settings":{"period":13}}])"},
      {R"([{"name":"rsi","settings":{"period":13}}])", 0, &whole, 13, 13, ""},
      {R"([{"name":"rsi","settings":{"a":1,"period":13,"b":2}}])", 0, &whole, 13, 20.5,
       R"([{"name":"rsi","settings":{"a":1,"period":21,"b":2}}])"},
      {R"([{"name":"rsi","settings":{"a":1}}])", 0, &whole, 14, -2.5,
       R"([{"name":"rsi","settings":{"a":1,"period":-3}}])"},
      {R"([{"name":"wma","settings":5,"x":0}])", 0, &whole, 20, 7, R"([{"name":"wma","settings":{"period":7},"x":0}])"},
      {R"([{"name":"a"},7])", 1, &whole, 14, 9, R"([{"name":"a"},{"settings":{"period":9}}])"},
      {R"([{"name":"rsi"}])", 0, &whole, 14, std::nan(""), ""},  // NaN differs from nothing
      {R"([{"name":"rsi"}])", 0, &whole, 14, 1e300, R"([{"name":"rsi","settings":{"period":9223372036854775807}}])"},
      {R"([{"name":"rsi"}])", 0, &whole, 14, -1e300, R"([{"name":"rsi","settings":{"period":-9223372036854775808}}])"},
      {R"([{"name":"bb"}])", 0, &real, 2, 2.5, R"([{"name":"bb","settings":{"mult":2.5}}])"},
      // A change of exactly one epsilon is not a change; two are.
      {R"([{"name":"bb"}])", 0, &real, 1, 1 + eps, ""},
      {R"([{"name":"bb"}])", 0, &real, 1, 1 + 2 * eps, R"([{"name":"bb","settings":{"mult":1.0000000000000004}}])"},
      {R"([{"name":"bb"}])", 3, &real, 1, 2, ""},
  };
  for (const Case& c : cases) {
    auto got = indicator_with_param(L(c.list), c.index, *c.param, c.current, c.value);
    if (!*c.want) {
      EXPECT_FALSE(got) << c.list << " " << c.value;
      continue;
    }
    // Stops the test here, since the next line dereferences the result.
    ASSERT_TRUE(got) << c.list << " " << c.value;
    EXPECT_EQ(T(*got), c.want) << c.list << " " << c.value;
  }
  // Called directly, the conversion turns NaN into 0; the edit above drops NaN before anything is
  // stored.
  EXPECT_EQ(T(indicator_param_number(whole, std::nan(""))), "0");
  EXPECT_EQ(T(indicator_param_number(whole, 0.5)), "1");
  EXPECT_EQ(T(indicator_param_number(whole, -0.5)), "-1");
  EXPECT_EQ(T(indicator_param_number(real, 0.5)), "0.5");
  // The shown value: an integer or a float under the key, else the default.
  EXPECT_EQ(indicator_param_value(J(R"({"settings":{"period":9}})"), whole), 9);
  // Reading does not round, even for a whole-number parameter; only writing does.
  EXPECT_EQ(indicator_param_value(J(R"({"settings":{"period":9.5}})"), whole), 9.5);
  // A number held as a string is not parsed, so the default of 14 shows.
  EXPECT_EQ(indicator_param_value(J(R"({"settings":{"period":"9"}})"), whole), 14);
  EXPECT_EQ(indicator_param_value(J(R"({"settings":4})"), whole), 14);
  EXPECT_EQ(indicator_param_value(J("5"), whole), 14);
}

TEST(IndicatorChips, LabelsHideShowAndFold) {
  struct Case {
    const char* entry;
    const char* label;
    bool hidden;
  };
  // Only a boolean true hides an indicator: "yes" leaves it shown. A name without a factory is
  // used as it stands, and an entry with no usable name reads "?".
  const Case cases[] = {
      {R"({"name":"rsi"})", "RSI 14", false},
      {R"({"name":"rsi","settings":{"period":21},"hidden":true})", "RSI 21", true},
      {R"({"name":"rsi","settings":{"period":0}})", "rsi", false},  // settings it refuses: the name
      {R"({"name":"my_script","hidden":"yes"})", "my_script", false},
      {R"({"name":5})", "?", false},
      {R"([1])", "?", false},
  };
  for (const Case& c : cases) {
    const IndicatorLabel l = indicator_label(J(c.entry));
    EXPECT_EQ(l.text, c.label) << c.entry;
    EXPECT_EQ(l.hidden, c.hidden) << c.entry;
  }
  const auto list = L(R"([{"name":"rsi","hidden":false,"settings":{}},{"name":"ema","hidden":true,"x":1},7])");
  // Hiding drops the old false and appends the member at the end, so "hidden" moves behind
  // "settings".
  EXPECT_EQ(T(indicator_toggle_hidden(list, 0)),
            R"([{"name":"rsi","settings":{},"hidden":true},{"name":"ema","hidden":true,"x":1},7])");
  // Showing removes the member instead of writing false, so hiding and then showing an entry that
  // never had it restores the same text.
  EXPECT_EQ(T(indicator_toggle_hidden(list, 1)),
            R"([{"name":"rsi","hidden":false,"settings":{}},{"name":"ema","x":1},7])");
  // An entry that is not an object is replaced by one that holds only the flag.
  EXPECT_EQ(T(indicator_toggle_hidden(list, 2)),
            R"([{"name":"rsi","hidden":false,"settings":{}},{"name":"ema","hidden":true,"x":1},{"hidden":true}])");

  const auto labels = [](size_t n, size_t chars) {
    return std::vector<IndicatorLabel>(n, IndicatorLabel{std::string(chars, 'x'), false});
  };
  struct Fold {
    size_t n, chars;
    float width;
    bool fold;
  };
  // Below 480 the chips fold whatever they hold, even with no labels. At 480, six labels of ten
  // characters fit and seven do not; at 900, twelve fit and thirteen do not. Thirteen still fold
  // at 2000, so extra width does not raise that limit.
  const Fold folds[] = {
      {1, 1, 470, true},    {3, 10, 1000, false}, {6, 10, 480, false},  {7, 10, 480, true},
      {12, 10, 900, false}, {13, 10, 900, true},  {13, 10, 2000, true}, {0, 0, 479.9f, true},
  };
  for (const Fold& f : folds)
    EXPECT_EQ(indicator_chips_fold(labels(f.n, f.chars), f.width), f.fold)
        << f.n << " x " << f.chars << " @ " << f.width;
  // Characters, not bytes: six labels of ten two-byte characters still fit at 480.
  std::vector<IndicatorLabel> wide(
      6, IndicatorLabel{"\xC3\xA9\xC3\xA9\xC3\xA9\xC3\xA9\xC3\xA9\xC3\xA9\xC3\xA9\xC3\xA9\xC3\xA9\xC3\xA9", false});
  // The labels hold 60 characters in 120 bytes, so counting bytes would double their length.
  EXPECT_FALSE(indicator_chips_fold(wide, 480));
}

}  // namespace
}  // namespace qx::app
