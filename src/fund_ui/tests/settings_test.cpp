// The nine kinds' settings readers and writers: every message, the order keys are read
// in, what a failed read leaves, and writers that read back equal.
#include <gtest/gtest.h>

#include "core/json.hpp"
#include "fund_ui/frame.hpp"
#include "sdk/host/panel.hpp"

namespace qx::fund_ui {
namespace {

// Checks the settings of the panel kinds through two helpers: one builds a panel from a kind name
// and JSON text, the other returns the text of a refusal. A table then drives both ways, since
// rows with a message must be refused with exactly that text, while the other rows are built,
// written out and read back. A last test applies bad settings to a panel already holding defaults
// and compares its written settings before and after. The tests share no state; panels are built
// afresh for each row.
std::unique_ptr<sdk::Panel> make(std::string_view kind, std::string_view config) {
  for (const FundPanelKind& k : fund_panel_kinds())
    if (k.kind == kind) {
      auto v = core::json_parse(config);
      EXPECT_TRUE(v.has_value()) << config;
      auto p = k.make(*v);
      // A refusal becomes a null panel with no failure recorded here, so callers check the pointer
      // before using it.
      if (!p) return nullptr;
      return std::move(*p);
    }
  // An unknown name is a mistake in the test table rather than a refusal, so it fails the test
  // even if the caller would accept a null panel.
  ADD_FAILURE() << "no kind " << kind;
  return nullptr;
}

// Gives the error text of a failed build, or an empty string when the settings were accepted. A
// row that expects a message therefore fails on a wrongly accepted config too, because the empty
// string differs from the message.
std::string refusal(std::string_view kind, std::string_view config) {
  for (const FundPanelKind& k : fund_panel_kinds())
    if (k.kind == kind) {
      auto p = k.make(*core::json_parse(config));
      return p ? std::string() : p.error();
    }
  // Differs from the messages in the table, so a mistyped kind shows up as a mismatch instead of
  // passing as an acceptance.
  return "no kind";
}

TEST(FundUiSettings, KindsRegisteredInOrder) {
  std::vector<std::string> kinds;
  for (const FundPanelKind& k : fund_panel_kinds()) kinds.emplace_back(k.kind);
  // Comparing whole vectors catches a missing, an extra and a misplaced kind alike. A new kind has
  // to be added here at its registered position.
  EXPECT_EQ(kinds, (std::vector<std::string>{"calendar", "filings", "company_events", "earnings", "options_flow",
                                             "news", "crypto_derivs", "positioning", "onchain"}));
  for (const FundPanelKind& k : fund_panel_kinds()) {
    // An empty object has to be enough to build each registered kind, so no key may become
    // mandatory without this loop failing.
    auto p = make(k.kind, "{}");
    ASSERT_TRUE(p);
    EXPECT_EQ(p->kind(), k.kind);
  }
}

// One row of the table. A refused row leaves `written` empty, as the loop moves on before reading
// it; an accepted row leaves `message` empty, which is how the loop tells the two apart.
struct Case {
  std::string_view kind, config, message;  // empty message: accepted
  std::string_view written;                // what the writer gives when accepted
};

TEST(FundUiSettings, ReadersAndWriters) {
  // Rows with two bad keys pin the reading order: positioning checks the instrument before the
  // report, options flow checks `who` before `show`. A repeated key keeps its first value, so 7
  // followed by "x" is accepted as 7. The instrument's upper limit is 4294967295, the largest
  // 32-bit unsigned number, and one more is refused. A premium of 49999.5 is taken as 50000 while
  // 49998 is refused. Repeated presets collapse in first-seen order, [2, 0, 2] to [2, 0], and
  // `restricted` wins when `left_out` is given as well.
  const Case cases[] = {
      // The frame's keys, in every kind.
      {"onchain", "[1, 2]", "onchain settings must be an object", ""},
      {"positioning", "3", "positioning settings must be an object", ""},
      {"calendar", "\"x\"", "calendar settings must be an object", ""},
      {"onchain", "{}", "", R"({"instrument":1})"},
      {"onchain", R"({"instrument": 3.0})", "", R"({"instrument":3})"},
      {"onchain", R"({"instrument": 3.5})", "instrument must be an id", ""},
      {"onchain", R"({"instrument": -1})", "instrument must be an id", ""},
      {"onchain", R"({"instrument": 4294967296})", "instrument must be an id", ""},
      {"onchain", R"({"instrument": 4294967295})", "", R"({"instrument":4294967295})"},
      {"onchain", R"({"instrument": "1"})", "instrument must be an id", ""},
      {"onchain", R"({"instrument": 7, "instrument": "x"})", "", R"({"instrument":7})"},
      {"onchain", R"({"unknown": true})", "", R"({"instrument":1})"},
      // Calendar.
      {"calendar", "{}", "", R"({"instrument":1,"range":"today_tomorrow","importance":"big"})"},
      {"calendar", R"({"importance": "all"})", "", R"({"instrument":1,"range":"today_tomorrow","importance":"all"})"},
      {"calendar", R"({"range": "two_weeks", "importance": "medium", "instrument": 4})", "",
       R"({"instrument":4,"range":"two_weeks","importance":"medium"})"},
      {"calendar", R"({"importance": "BIG"})", "importance must be big, medium or all", ""},
      {"calendar", R"({"importance": 3})", "importance must be text", ""},
      {"calendar", R"({"range": "month"})", "range must be today, today_tomorrow, week or two_weeks", ""},
      {"calendar", R"({"range": 1})", "range must be today, today_tomorrow, week or two_weeks", ""},
      // A bad range is reported before a bad instrument.
      {"calendar", R"({"instrument": -1, "range": "x"})", "range must be today, today_tomorrow, week or two_weeks", ""},
      // Positioning.
      {"positioning", "{}", "", R"({"report":"auto","instrument":1})"},
      {"positioning", R"({"report": "tff"})", "", R"({"report":"tff","instrument":1})"},
      {"positioning", R"({"report": "TFF"})", "report must be auto, disaggregated, tff or legacy", ""},
      {"positioning", R"({"report": 2})", "report must be text", ""},
      {"positioning", R"({"report": "x", "instrument": -1})", "instrument must be an id", ""},
      // Funding and leverage.
      {"crypto_derivs", "{}", "", R"({"restricted":[],"instrument":1})"},
      {"crypto_derivs", R"({"restricted": [62, 63.0]})", "", R"({"restricted":[62,63],"instrument":1})"},
      {"crypto_derivs", R"({"restricted": [62, 300]})", "restricted holds source numbers", ""},
      {"crypto_derivs", R"({"restricted": 62})", "restricted must be a list", ""},
      {"crypto_derivs", R"({"restricted": [62], "left_out": [62, 63]})", "", R"({"restricted":[62],"instrument":1})"},
      {"crypto_derivs", R"({"left_out": [63, 256]})", "left_out holds source numbers", ""},
      {"crypto_derivs", R"({"instrument": 1.5})", "instrument must be an id", ""},
      // News.
      {"news", "{}", "", R"({"scope":"mine","presets":[],"custom_feeds":[],"instrument":1})"},
      {"news", R"({"scope": "all", "presets": [2, 0, 2], "custom_feeds": ["https://a.example/x", "http://b"]})", "",
       R"({"scope":"all","presets":[2,0],"custom_feeds":["https://a.example/x","http://b"],"instrument":1})"},
      {"news", R"({"scope": 1})", "scope must be text", ""},
      {"news", R"({"scope": "everyone"})", "scope must be mine or all", ""},
      {"news", R"({"presets": 1})", "presets must be a list", ""},
      {"news", R"({"presets": [3]})", "a preset is 0, 1 or 2", ""},
      {"news", R"({"presets": [1.5]})", "a preset is 0, 1 or 2", ""},
      {"news", R"({"custom_feeds": "https://a"})", "custom_feeds must be a list", ""},
      {"news", R"({"custom_feeds": [1]})", "a feed address is text", ""},
      {"news", R"({"custom_feeds": ["ftp://a"]})", "a feed address starts with https://", ""},
      {"news", R"({"custom_feeds": ["HTTPS://a"]})", "a feed address starts with https://", ""},
      // Options flow.
      {"options_flow", "{}", "", R"({"who":"auto","show":"all","min_premium":0.0,"instrument":1})"},
      {"options_flow", R"({"who": "everyone", "show": "blocks", "min_premium": 49999.5})", "",
       R"({"who":"everyone","show":"blocks","min_premium":50000.0,"instrument":1})"},
      {"options_flow", R"({"who": "Symbol"})", "who must be auto, symbol or everyone", ""},
      {"options_flow", R"({"who": 1})", "who must be auto, symbol or everyone", ""},
      {"options_flow", R"({"show": "Sweeps"})", "show must be all, sweeps, blocks or unusual", ""},
      {"options_flow", R"({"min_premium": "50000"})", "min_premium must be a number", ""},
      {"options_flow", R"({"min_premium": 49998})", "min_premium must be 0, 50000, 250000 or 1000000", ""},
      {"options_flow", R"({"who": "x", "show": "x"})", "who must be auto, symbol or everyone", ""},
      // Earnings.
      {"earnings", "{}", "", R"({"who":"auto","range":"two_weeks","instrument":1})"},
      {"earnings", R"({"range": "quarter", "who": "symbol"})", "",
       R"({"who":"symbol","range":"quarter","instrument":1})"},
      {"earnings", R"({"range": "Week"})", "range must be week, two_weeks, month or quarter", ""},
      {"earnings", "[]", "earnings settings must be an object", ""},
      // Company results.
      {"company_events", "{}", "", R"({"who":"auto","instrument":1})"},
      {"company_events", R"({"who": "everyone"})", "", R"({"who":"everyone","instrument":1})"},
      {"company_events", R"({"who": "all"})", "who must be auto, symbol or everyone", ""},
      // Filings.
      {"filings", "{}", "", R"({"who":"auto","form":"all","instrument":1})"},
      {"filings", R"({"form": "8-K"})", "", R"({"who":"auto","form":"8-K","instrument":1})"},
      {"filings", R"({"form": 4})", "form must be text", ""},
      {"filings", R"({"form": "8-k"})", "form must be all, 8-K, 10, 4 or 13", ""},
      {"filings", R"({"who": "everyone", "form": "x"})", "form must be all, 8-K, 10, 4 or 13", ""},
  };
  for (const Case& c : cases) {
    // The rows share the same assertions, so the kind and config in the trace are what identify
    // the row that failed.
    SCOPED_TRACE(std::string(c.kind) + " " + std::string(c.config));
    if (!c.message.empty()) {
      EXPECT_EQ(refusal(c.kind, c.config), c.message);
      continue;
    }
    auto p = make(c.kind, c.config);
    // A null panel ends the whole test here, not just this row; the call below would otherwise go
    // through a null pointer.
    ASSERT_TRUE(p);
    const core::JsonValue w = p->settings_to_json();
    // Comparing text rather than values also fixes the order of the keys and the form of numbers,
    // such as 50000.0 for a premium and 3 for an instrument given as 3.0.
    EXPECT_EQ(core::json_to_string(w), c.written);
    // The writer's object reads back to the same settings.
    auto q = make(c.kind, "{}");
    // The result holds a value only when the read was refused. The second panel starts from
    // defaults, so settings that differ from them can only have come from the written object.
    ASSERT_FALSE(q->apply_settings_json(w).has_value());
    EXPECT_EQ(q->settings_to_json(), w);
  }
}

// A refused read on a live panel leaves every setting as it was.
TEST(FundUiSettings, FailedReadChangesNothing) {
  // Every row pairs a bad value with at least one good value that differs from the default, such
  // as range "week" beside importance "BIG". A reader that stored keys as it went, instead of
  // after the last check, could leave the good one behind and fail the comparison.
  const std::pair<std::string_view, std::string_view> cases[] = {
      {"calendar", R"({"range": "week", "importance": "BIG", "instrument": 9})"},
      {"calendar", R"({"range": "week", "instrument": -1})"},
      {"news", R"({"scope": "all", "presets": [1], "custom_feeds": [2], "instrument": 9})"},
      {"options_flow", R"({"who": "everyone", "show": "blocks", "min_premium": 7, "instrument": 9})"},
      {"earnings", R"({"who": "everyone", "range": "year", "instrument": 9})"},
      {"filings", R"({"who": "everyone", "form": "S-1", "instrument": 9})"},
      {"positioning", R"({"report": "cot", "instrument": 9})"},
      {"crypto_derivs", R"({"restricted": [1, -1], "instrument": 9})"},
      {"company_events", R"({"instrument": 9, "who": 0})"},
  };
  for (const auto& [kind, config] : cases) {
    SCOPED_TRACE(std::string(kind));
    auto p = make(kind, "{}");
    ASSERT_TRUE(p);
    // Taken before the bad read, this is the state the panel must still write afterwards.
    const core::JsonValue before = p->settings_to_json();
    // The refusal is checked as well as the state: a reader that silently ignored the bad text
    // would also leave the settings unchanged.
    EXPECT_TRUE(p->apply_settings_json(*core::json_parse(config)).has_value());
    EXPECT_EQ(p->settings_to_json(), before);
  }
}

}  // namespace
}  // namespace qx::fund_ui
