/*
 * Checks how read_tick_trace_settings turns a parsed JSON value into settings: which values it
 * refuses and in what words, how it limits numbers, and which fields it leaves alone. The tests
 * mostly feed JSON text through outcome, which reads it on top of a fixed starting value and folds
 * the result into one string to compare. Each call starts afresh from that value, so nothing
 * carries over from one read to the next.
 */
#include "scene/nav/tick_trace_settings.hpp"

#include <gtest/gtest.h>

#include <string>

#include "core/json.hpp"

namespace qx::scene {
namespace {

// Returns "ok", or "!" followed by the refusal text, so one comparison covers both results. out is
// written on success only and keeps its former value after a refusal.
std::string outcome(std::string_view text, TickTraceSettings* out = nullptr) {
  auto v = core::json_parse(text);
  EXPECT_TRUE(v.has_value()) << text;
  TickTraceSettings before;
  // Differs from both limits of dot_size, 1 and 10, so a test can see that an absent key kept the
  // value handed in.
  before.dot_size = 7;
  auto r = read_tick_trace_settings(*v, before);
  if (!r) return "!" + r.error();
  if (out) *out = *r;
  return "ok";
}

TEST(TickTraceSettings, EveryRefusalText) {
  // Numbers such as 1e400 get through the JSON parser but do not fit a double; the reader answers
  // them with the same text as a value of the wrong type.
  struct Case {
    const char* json;
    const char* want;
  } cases[] = {
      {"[]", "!tick_trace must be an object"},
      {"null", "!tick_trace must be an object"},
      {R"({"on":1})", "!tick_trace.on must be true or false"},
      {R"({"in_bars":"yes"})", "!tick_trace.in_bars must be true or false"},
      {R"({"guide":null})", "!tick_trace.guide must be true or false"},
      {R"({"live_zone":0})", "!tick_trace.live_zone must be true or false"},
      {R"({"latency":[]})", "!tick_trace.latency must be true or false"},
      {R"({"dot_size":"4"})", "!tick_trace.dot_size must be a number"},
      {R"({"line_width":true})", "!tick_trace.line_width must be a number"},
      {R"({"glow":null})", "!tick_trace.glow must be a number"},
      {R"({"in_bars_opacity":{}})", "!tick_trace.in_bars_opacity must be a number"},
      {R"({"zone_pct":"34%"})", "!tick_trace.zone_pct must be a number"},
      {R"({"trace_ticks":"400"})", "!tick_trace.trace_ticks must be a whole number"},
      {R"({"timer":1})", "!tick_trace.timer must be text"},
      {R"({"timer":"Elapsed"})", "!tick_trace.timer must be off, elapsed or remaining"},
      {R"({"trace_ticks":1e400})", "!tick_trace.trace_ticks must be a whole number"},
      {R"({"dot_size":-1e400})", "!tick_trace.dot_size must be a number"},
      {R"({"color_dots":"#12345"})", "!color \"#12345\": expected \"#RRGGBB\" or \"#RRGGBBAA\""},
      {R"({"color_line":"#F80"})", "!color \"#F80\": expected \"#RRGGBB\" or \"#RRGGBBAA\""},
      {R"({"color_head":" red "})", "!color \"red\": expected \"#RRGGBB\" or \"#RRGGBBAA\""},
      {R"({"color_head":"#1122334G"})", "!color \"#1122334G\": expected \"#RRGGBB\" or \"#RRGGBBAA\""},
      // Quotes, backslashes and control characters come back escaped, never raw.
      {R"({"color_dots":"a\"b\\c\td\re\nf\u0000g\u0001h\u007fé"})",
       "!color \"a\\\"b\\\\c\\td\\re\\nf\\0g\\u{1}h\\u{7f}é\": expected \"#RRGGBB\" or \"#RRGGBBAA\""},
      {R"({"color_line":7})", "!tick_trace.color_line must be a colour text"},
      {R"({"color_guide":[]})", "!tick_trace.color_guide must be a colour text"},
      // Keys are read in a fixed order; the first bad one names the message.
      {R"({"timer":1,"on":1})", "!tick_trace.on must be true or false"},
      {R"({"color_dots":"x","in_bars":0,"dot_size":"4"})", "!tick_trace.dot_size must be a number"},
      {R"({"trace_ticks":"x","color_dots":"x"})", "!color \"x\": expected \"#RRGGBB\" or \"#RRGGBBAA\""},
      // The first of two equal keys counts.
      {R"({"on":true,"on":1})", "ok"},
      {R"({})", "ok"},
  };
  for (const auto& c : cases) EXPECT_EQ(outcome(c.json), c.want) << c.json;
}

TEST(TickTraceSettings, ClampsAndKeepsAbsentKeys) {
  TickTraceSettings s;
  ASSERT_EQ(outcome(R"({"dot_size":0,"line_width":99,"glow":-1,"in_bars_opacity":0,"zone_pct":90,)"
                    R"("trace_ticks":1e9,"on":true,"timer":"remaining","color_dots":"#ff8000",)"
                    R"("color_line":null,"color_head":""})",
                    &s),
            "ok");
  // Both ends are covered: 0 rises to the minimum 1 for dot_size, and 99 drops to the maximum 5
  // for line_width.
  EXPECT_EQ(s.dot_size, 1.0f);
  EXPECT_EQ(s.line_width, 5.0f);
  EXPECT_EQ(s.glow, 0.0f);
  EXPECT_EQ(s.in_bars_opacity, 0.05f);
  EXPECT_EQ(s.zone_pct, 40.0f);
  EXPECT_EQ(s.trace_ticks, 4000u);
  EXPECT_TRUE(s.on);
  EXPECT_EQ(s.timer, TimerMode::Remaining);
  // Red goes to the lowest byte: ff, 80, 00 with the implied alpha FF give 0xFF0080FF.
  EXPECT_EQ(s.color_dots, 0xFF0080FFu);
  // null and blank text both mean that no colour is set, which is a valid answer and not a
  // refusal.
  EXPECT_FALSE(s.color_line.has_value());
  EXPECT_FALSE(s.color_head.has_value());
  ASSERT_EQ(outcome(R"({"trace_ticks":250.9,"color_line":"  #ff8800 ","color_head":"#FF880080",)"
                    R"("color_guide":"\t ","color_dots":"#aAbBcC"})",
                    &s),
            "ok");
  // The fraction is dropped, not rounded.
  EXPECT_EQ(s.trace_ticks, 250u);
  EXPECT_EQ(s.color_line, 0xFF0088FFu);
  EXPECT_EQ(s.color_head, 0x800088FFu);
  EXPECT_FALSE(s.color_guide.has_value());
  EXPECT_EQ(s.color_dots, 0xFFCCBBAAu);
  ASSERT_EQ(outcome(R"({"trace_ticks":-1e30,"dot_size":12.5,"zone_pct":10})", &s), "ok");
  // The limit has to act before the conversion to an integer, since -1e30 fits no unsigned type.
  EXPECT_EQ(s.trace_ticks, 20u);
  EXPECT_EQ(s.dot_size, 10.0f);
  EXPECT_EQ(s.zone_pct, 15.0f);
  // Untouched keys keep the chart's values, not the defaults.
  ASSERT_EQ(outcome(R"({"trace_ticks":-5})", &s), "ok");
  EXPECT_EQ(s.trace_ticks, 20u);
  EXPECT_EQ(s.dot_size, 7.0f);
  EXPECT_TRUE(s.in_bars);
  EXPECT_EQ(s.timer, TimerMode::Elapsed);
  // A bad key leaves every earlier key unapplied too.
  TickTraceSettings before;
  auto v = core::json_parse(R"({"dot_size":9,"on":"x"})");
  EXPECT_FALSE(read_tick_trace_settings(*v, before).has_value());
  EXPECT_EQ(before, TickTraceSettings{});
}

}  // namespace
}  // namespace qx::scene
