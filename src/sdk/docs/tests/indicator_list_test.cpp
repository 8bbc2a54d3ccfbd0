#include <gtest/gtest.h>

#include "sdk/docs/indicator_list.hpp"
#include "test_json.hpp"

namespace qx::sdk {
namespace {

using test::J;

class OneIndicator final : public IndicatorMaker {
 public:
  bool knows(std::string_view name) const override { return name == "rsi"; }
  std::expected<std::shared_ptr<void>, Msg> make(std::string_view, const JsonValue& settings) const override {
    if (!settings.is_object()) return std::unexpected(std::string("settings must be an object"));
    return std::make_shared<int>(1);
  }
};

TEST(IndicatorListDoc, EntriesAndTheirMessages) {
  const OneIndicator maker;
  EXPECT_EQ(read_indicator_list(&maker, J(R"({})")).error(), "indicators must be an array of {name, settings, series}");
  EXPECT_EQ(read_indicator_list(&maker, J(R"(null)")).error(),
            "indicators must be an array of {name, settings, series}");
  // An entry that does not build is left out with its message; a good entry on
  // either side of it still builds, so the chart keeps running.
  const test::Case cases[] = {
      {R"({})", "indicator name missing"},
      {R"(5)", "indicator name missing"},
      {R"({"name":5})", "name must be a string"},
      {R"({"name":"RSI"})", "no indicator named \"RSI\""},
      {R"({"name":"rsi","settings":[]})", "indicator \"rsi\": settings must be an object"},
      {R"({"name":"rsi","series":{}})", "series must be an array"},
      {R"({"name":"rsi","series":[{"pane":9}]})", "pane must be an integer in 0..=8"},
      {R"({"name":"rsi","series":[{"id":-1}]})", "id must be an integer in 0..=4294967295"},
      {R"({"name":"rsi","series":[{"style":"area"}]})", "style \"area\": expected \"line\", \"histogram\" or \"dots\""},
      {R"({"name":"rsi","series":[{"style":1}]})", "style must be a string"},
      {R"({"name":"rsi","series":[{"color":1}]})", "color must be a string"},
      {R"({"name":"rsi","series":[{"color":"red"}]})", "color \"red\": expected \"#RRGGBB\" or \"#RRGGBBAA\""},
      {R"({"name":"rsi","series":[{"name":3}]})", "name must be a string"},
  };
  for (const auto& c : cases) {
    const std::string doc = std::string(R"([{"name":"rsi"},)") + c.doc + R"(,{"name":"rsi"}])";
    auto r = read_indicator_list(&maker, J(doc));
    ASSERT_TRUE(r) << doc << ": " << r.error();
    EXPECT_EQ(r->entries.size(), 2u) << doc;
    EXPECT_EQ(r->refused, std::vector<Msg>{c.message}) << doc;
  }
  auto none = read_indicator_list(nullptr, J(R"([{"name":"rsi"},{"name":"sma"}])"));
  ASSERT_TRUE(none);
  EXPECT_TRUE(none->entries.empty());
  EXPECT_EQ(none->refused, (std::vector<Msg>{"no indicator named \"rsi\"", "no indicator named \"sma\""}));
}

// Read over a list the chart holds: an entry it held as it is that no longer builds
// is left out; an entry just added or edited that does not build refuses the read.
TEST(IndicatorListDoc, OnlyAnEntryTheChartHeldIsLeftOutWhenItNoLongerBuilds) {
  const OneIndicator maker;
  const JsonValue held = J(R"([{"name":"rsi"},{"name":"script","settings":{"chart":3}}])");
  auto kept = read_indicator_list(&maker, J(R"([{"name":"script","settings":{"chart":3}},{"name":"rsi"}])"), &held);
  ASSERT_TRUE(kept) << kept.error();
  EXPECT_EQ(kept->entries.size(), 1u);
  EXPECT_EQ(kept->refused, std::vector<Msg>{"no indicator named \"script\""});
  const test::Case refused[] = {
      {R"([{"name":"rsi"},{"name":"script","settings":{"chart":3}},{"name":"sma"}])", "no indicator named \"sma\""},
      {R"([{"name":"rsi","settings":[]}])", "indicator \"rsi\": settings must be an object"},
      {R"([{"name":"rsi","series":[{"pane":9}]}])", "pane must be an integer in 0..=8"},
      {R"([{"name":"script","settings":{"chart":4}}])", "no indicator named \"script\""},
  };
  for (const auto& c : refused) {
    auto r = read_indicator_list(&maker, J(c.doc), &held);
    ASSERT_FALSE(r) << c.doc;
    EXPECT_EQ(r.error(), c.message) << c.doc;
  }
  // A chart that held no list: every entry that does not build refuses the read.
  const JsonValue none = J(R"(null)");
  EXPECT_EQ(read_indicator_list(&maker, J(R"([{"name":"RSI"}])"), &none).error(), "no indicator named \"RSI\"");
}

TEST(IndicatorListDoc, HiddenEntriesSeriesOverridesAndNameCuts) {
  const OneIndicator maker;
  auto a = read_indicator_list(&maker, J(R"([])"));
  auto b = read_indicator_list(&maker, J(R"([{"hidden":true},{"name":"rsi","series":[
      {"id":1,"style":"dots","pane":8,"color":"#ff000080","name":"0123456789012345678901234567890123456789"},
      {"id":1,"style":"histogram"},
      {"id":2,"name":"012345678901234567890123456789\u00e9"},
      7]}])"));
  ASSERT_TRUE(a && b) << b.error();
  EXPECT_NE(a->id, b->id);
  ASSERT_EQ(b->entries.size(), 1u);
  const auto& s = b->entries[0].series;
  ASSERT_EQ(s.size(), 3u);
  EXPECT_EQ(s[0].id, 1u);
  EXPECT_EQ(s[0].style, 1);  // the second element with id 1 overrides the first
  EXPECT_EQ(s[0].pane, 0);
  EXPECT_EQ(s[1].name, "012345678901234567890123456789");  // the two-byte character does not fit
  EXPECT_EQ(s[2], SeriesStyle{});                          // a non-object element gives the defaults
  auto c = read_indicator_list(&maker,
                               J(R"([{"name":"rsi","series":[{"name":"0123456789012345678901234567890123456789"}]}])"));
  EXPECT_EQ(c->entries[0].series[0].name, "0123456789012345678901234567890");
}

}  // namespace
}  // namespace qx::sdk
