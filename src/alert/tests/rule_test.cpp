// Rule files: reading edge cases, the writer's shape, file names and the texts.
#include <gtest/gtest.h>

#include "alert/rule.hpp"
#include "core/json.hpp"

namespace qx::alert {
namespace {

// Checks how alert rules are read from JSON, written back, named on disk and put into words. Most
// reading cases are table rows spliced into a small JSON object and passed through this helper,
// which gives nullopt when the rule is refused; a row then inspects the fields it cares about. The
// file tests work a level higher, on whole rule files, and pass one set of ids from read to read
// so that duplicates are seen across files.
std::optional<AlertRule> rule_of(const std::string& json) {
  auto v = core::json_parse(json);
  EXPECT_TRUE(v.has_value()) << json;
  // EXPECT_TRUE lets the test go on, so this return keeps an empty optional from being
  // dereferenced.
  if (!v) return std::nullopt;
  return alert_rule_from_json(*v);
}

// A bare member without braces or commas, for the callers to splice into their own object.
const char* kCross = R"("cond":{"kind":"cross","level":{"fixed":100}})";

TEST(AlertRuleRead, MembersClampAndDefault) {
  struct Case {
    std::string members;
    bool ok;
    // Left null where only acceptance or refusal matters; the loop tests it before calling.
    std::function<void(const AlertRule&)> check;
  };
  // Bad optional members are repaired, while a missing or unusable id or name refuses the rule.
  // Decimals of 2.5 fall back to the default 2, but 4.0 counts as the whole number 4.
  const std::vector<Case> cases = {
      {R"("id":1,"name":"")", true,
       [](const AlertRule& r) {
         EXPECT_EQ(r.kind.dir, AlertDir::any);
         EXPECT_EQ(r.symbol, "_global");
         EXPECT_EQ(r.decimals, 2);
         EXPECT_EQ(r.bar_secs, 60u);
         EXPECT_EQ(r.cooldown_s, 10u);
         EXPECT_TRUE(r.channels.push);
       }},
      {R"("id":1,"name":"","decimals":15,"bar_secs":0,"cooldown_s":-5)", true,
       [](const AlertRule& r) {
         EXPECT_EQ(r.decimals, 12);
         // The bar length is held to 1 to 86400 seconds, one day: 0 rises to 1 here, and 100000
         // drops to 86400 in the next case.
         EXPECT_EQ(r.bar_secs, 1u);
         EXPECT_EQ(r.cooldown_s, 0u);
       }},
      {R"("id":1,"name":"","decimals":-3,"bar_secs":100000)", true,
       [](const AlertRule& r) {
         EXPECT_EQ(r.decimals, 0);
         EXPECT_EQ(r.bar_secs, 86400u);
       }},
      {R"("id":1,"name":"","decimals":2.5)", true, [](const AlertRule& r) { EXPECT_EQ(r.decimals, 2); }},
      {R"("id":1,"name":"","decimals":4.0)", true, [](const AlertRule& r) { EXPECT_EQ(r.decimals, 4); }},
      {R"("id":-4,"name":"","fired":-2)", true,
       [](const AlertRule& r) {
         // A negative id is read as 0 and the rule is kept, whereas the fractional id 7.5 below
         // refuses it.
         EXPECT_EQ(r.id, 0u);
         EXPECT_EQ(r.fired, 0u);
       }},
      {R"("id":7.5,"name":"")", false, nullptr},
      {R"("id":1)", false, nullptr},
      {R"("id":1,"name":null)", false, nullptr},
      {R"("id":1,"name":"n","trigger":"sometimes","channels":{"sound":false},"expires_ns":5,"stopped":"Expired")", true,
       [](const AlertRule& r) {
         // An unknown trigger word falls back to once instead of refusing the rule.
         EXPECT_EQ(r.trigger, AlertRepeat::once);
         EXPECT_FALSE(r.channels.sound);
         // A partial channels object changes only the members it names.
         EXPECT_TRUE(r.channels.toast);
         EXPECT_EQ(r.expires_ns, 5);
         EXPECT_EQ(r.stopped, "Expired");
       }},
  };
  for (const Case& c : cases) {
    auto r = rule_of("{" + c.members + "," + kCross + "}");
    // Stops at the first mismatch, so the row's check runs only on a rule that was expected.
    ASSERT_EQ(r.has_value(), c.ok) << c.members;
    if (r && c.check) c.check(*r);
  }
}

TEST(AlertRuleRead, Conditions) {
  struct Case {
    std::string cond;
    bool ok;
    std::function<void(const AlertKind&)> check;
  };
  // Direction words are case-sensitive: "UP" is not recognised and leaves any, while "down" is
  // taken. Numbers a condition needs must be real numbers: the string "3" is refused, and so is
  // 2e400, which is beyond the range of a double.
  const std::vector<Case> cases = {
      {R"({"kind":"cross","level":{"fixed":1},"dir":"UP"})", true,
       [](const AlertKind& k) { EXPECT_EQ(k.dir, AlertDir::any); }},
      {R"({"kind":"cross","level":{"fixed":1},"dir":"down"})", true,
       [](const AlertKind& k) { EXPECT_EQ(k.dir, AlertDir::down); }},
      {R"({"kind":"above","level":{"fixed":"x","drawing":3,"line":{"p0":1,"p1":2}}})", true,
       [](const AlertKind& k) {
         // The fixed level "x" is not a number, so the line is used instead. A line needs its
         // drawing id and both prices, as the next two cases show, but missing times become 0.
         EXPECT_TRUE(k.level.is_line);
         EXPECT_EQ(k.level.t0, 0);
         EXPECT_EQ(k.level.t1, 0);
         EXPECT_EQ(k.level.drawing, 3u);
       }},
      {R"({"kind":"cross","level":{"drawing":3,"line":{"p0":1}}})", false, nullptr},
      {R"({"kind":"cross","level":{"line":{"p0":1,"p1":2}}})", false, nullptr},
      {R"({"kind":"below"})", false, nullptr},
      {R"({"kind":"bar","metric":"delta","cmp":"at_most","value":3})", true,
       [](const AlertKind& k) {
         EXPECT_EQ(k.metric, AlertMetric::delta);
         EXPECT_EQ(k.cmp, AlertCmp::at_most);
       }},
      {R"({"kind":"bar","value":"3"})", false, nullptr},
      {R"({"kind":"at_price","price":5,"tol":-1,"value":2})", true, [](const AlertKind& k) { EXPECT_EQ(k.tol, 0.0); }},
      {R"({"kind":"at_price","price":5,"value":2e400})", false, nullptr},
      {R"({"kind":"large_print","min_qty":5,"side":"sell","near_price":50})", true,
       [](const AlertKind& k) {
         EXPECT_EQ(k.side, AlertSide::sell);
         EXPECT_TRUE(k.has_near);
         // A near price without a tolerance is accepted and means a tolerance of 0.
         EXPECT_EQ(k.near_tol, 0.0);
       }},
      {R"({"kind":"script","script":7})", true, [](const AlertKind& k) { EXPECT_EQ(k.script, ""); }},
      {R"({"kind":"event"})", true, nullptr},
      {R"({"kind":"sound"})", false, nullptr},
      {R"({"kind":1})", false, nullptr},
      {R"({})", false, nullptr},
  };
  for (const Case& c : cases) {
    auto r = rule_of(R"({"id":1,"name":"","cond":)" + c.cond + "}");
    ASSERT_EQ(r.has_value(), c.ok) << c.cond;
    if (r && c.check) c.check(r->kind);
  }
}

TEST(AlertRuleRead, NoteIsCutAtACharacterBoundary) {
  auto r = rule_of(std::string(R"({"id":1,"name":"","note":")") + std::string(250, 'a') + "\"," + kCross + "}");
  ASSERT_TRUE(r);
  EXPECT_EQ(r->note.size(), 200u);
  // 199 ASCII bytes then a two-byte letter across byte 200.
  r = rule_of(std::string(R"({"id":1,"name":"","note":")") + std::string(199, 'a') + "\xC3\x84zz\"," + kCross + "}");
  ASSERT_TRUE(r);
  // The cut steps back to 199 bytes, because keeping 200 would leave the lead byte 0xC3 without
  // its second byte, which is not valid UTF-8.
  EXPECT_EQ(r->note, std::string(199, 'a'));
}

TEST(AlertRuleFile, MessagesAndDuplicates) {
  // Filled by each read with the ids it loads, so the order of the reads below matters.
  std::unordered_set<uint64_t> ids;
  auto a = alert_rule_file_read(R"({"alerts":[])", "a.json", ids);
  ASSERT_TRUE(a.message);
  EXPECT_TRUE(a.message->starts_with("The alerts file a.json is damaged (JSON error at byte ")) << *a.message;
  auto t = alert_rule_file_read("{} x", "t.json", ids);
  // Byte positions count from 0: in "{} x" the stray x is byte 3.
  EXPECT_EQ(t.message, "The alerts file t.json is damaged (JSON error at byte 3: trailing characters).");
  EXPECT_FALSE(alert_rule_file_read(R"({"alerts":[]})", "e.json", ids).message);
  // Valid JSON of the wrong shape gives no message, unlike a syntax error.
  EXPECT_FALSE(alert_rule_file_read(R"([1,2])", "e.json", ids).message);

  // Four entries: id 3, id 3 again, id 4 without a name, and id 5. The first holder of an id wins,
  // so "a" and "c" load and the other two are counted as skipped.
  const std::string file = std::string(R"({"version":1,"alerts":[{"id":3,"name":"a",)") + kCross +
                           R"(},{"id":3,"name":"b",)" + kCross + R"(},{"id":4},{"id":5,"name":"c",)" + kCross + "}]}";
  auto f = alert_rule_file_read(file, "BTC.json", ids);
  ASSERT_EQ(f.rules.size(), 2u);
  EXPECT_EQ(f.rules[0].name, "a");
  EXPECT_EQ(f.rules[1].id, 5u);
  EXPECT_EQ(f.message, "2 alert(s) in BTC.json could not be read and were skipped.");
  // An id loaded from an earlier file is skipped in a later one.
  auto g = alert_rule_file_read(std::string(R"({"alerts":[{"id":5,"name":"d",)") + kCross + "}]}", "ETH.json", ids);
  EXPECT_TRUE(g.rules.empty());
  EXPECT_EQ(g.skipped, 1u);
}

TEST(AlertRuleFile, WriteThenReadGivesTheSameRule) {
  AlertKind k;
  k.tag = AlertKindTag::cross;
  k.dir = AlertDir::up;
  k.level.is_line = true;
  k.level.drawing = 9;
  k.level.t0 = 1'000'000'000;
  k.level.p0 = 64250.5;
  k.level.t1 = 2'000'000'000;
  k.level.p1 = 64300;
  k.level.ext_right = true;
  AlertRule r = alert_rule_new("BTC/USD", "BTC/USD", 2, k);
  r.id = 12;
  r.name = "line";
  r.created_ns = 1'700'000'000'000'000'000;
  // Set to a value other than 0 to show below that this running state is not written to the file.
  r.last_side = 1;
  auto v = alert_rule_to_json(r);
  // Fifteen members is the count without an expiry or a stopped text; those two are appended at
  // the end only when set, which makes seventeen.
  EXPECT_EQ(v.obj.size(), 15u);
  EXPECT_EQ(v.obj[5].key, "cond");
  EXPECT_EQ(v.obj.back().key, "last_fired_ns");
  auto back = alert_rule_from_json(v);
  ASSERT_TRUE(back);
  // The JSON forms are compared, not the rules, since last_side is meant to differ after the round
  // trip.
  EXPECT_EQ(alert_rule_to_json(*back), v);
  EXPECT_EQ(back->last_side, 0);

  const std::string text = alert_rules_file_text({&r});
  EXPECT_TRUE(text.starts_with("{\n  \"version\": 1,\n  \"alerts\": [\n")) << text;
  r.expires_ns = 7;
  r.stopped = "Its line was deleted";
  const auto v2 = alert_rule_to_json(r);
  ASSERT_EQ(v2.obj.size(), 17u);
  EXPECT_EQ(v2.obj[15].key, "expires_ns");
  EXPECT_EQ(v2.obj[16].key, "stopped");
}

TEST(AlertRuleFile, TheTextIsTheIndentedWriterOutputOnly) {
  AlertKind k;
  k.tag = AlertKindTag::above;
  k.level.fixed = 101.5;
  AlertRule r = alert_rule_new("ES", "ES", 2, k);
  r.id = 3;
  const std::string text = alert_rules_file_text({&r});
  ASSERT_FALSE(text.empty());
  // The text ends at the closing brace, with no line feed after it.
  EXPECT_EQ(text.back(), '}') << text;
  std::unordered_set<uint64_t> ids;
  EXPECT_EQ(alert_rule_file_read(text, "ES.json", ids).rules.size(), 1u);
}

TEST(AlertRuleFile, FileNamesNeverCollide) {
  // Bytes outside the plain set become a percent sign and two uppercase hex digits, byte by byte,
  // so the slash in BTC/USD cannot land on the file of BTC_USD. A leading dot is escaped as well.
  // The empty symbol gives a lone percent sign, which differs from an escape because no digits
  // follow.
  const std::vector<std::pair<std::string, std::string>> cases = {
      {"BTC_USD", "BTC_USD.json"},
      {"BTC/USD", "BTC%2FUSD.json"},
      {"", "%.json"},
      {".", "%2E.json"},
      {".x", "%2Ex.json"},
      {"\xC3\x84"
       "B C",
       "%C3%84B%20C.json"},
  };
  for (const auto& [sym, name] : cases) EXPECT_EQ(alert_symbol_file_name(sym), name) << sym;
}

TEST(AlertRuleText, Formats) {
  // Rounding comes before the sign is chosen: -0.001 at two decimals shows as 0.00, without a
  // minus. With no decimals, 1234567.891 rounds up to 1,234,568.
  const std::vector<std::tuple<double, int, std::string>> prices = {
      {64250, 2, "64,250.00"},       {-12.5, 2, "-12.50"}, {-0.001, 2, "0.00"},
      {1234567.891, 0, "1,234,568"}, {999, 1, "999.0"},    {0, 0, "0"},
  };
  for (const auto& [x, d, want] : prices) EXPECT_EQ(format_price_grouped(x, static_cast<uint8_t>(d)), want) << x;
  const std::vector<std::pair<double, std::string>> values = {
      {100, "100"}, {2.5, "2.5"}, {0.123456, "0.1235"}, {950.5, "950.5"}, {-3, "-3"}, {0, "0"},
  };
  for (const auto& [x, want] : values) EXPECT_EQ(format_value_short(x), want) << x;
}

TEST(AlertRuleText, ConditionTexts) {
  auto text = [](const std::string& cond) {
    // No decimals are given, so the default of 2 applies and a level of 1 reads as 1.00.
    auto r = rule_of(R"({"id":1,"name":"","label":"ES","cond":)" + cond + "}");
    EXPECT_TRUE(r) << cond;
    // The empty text makes the caller's comparison fail for this row while the rest still run.
    return r ? alert_rule_title(*r) : std::string();
  };
  // A horizontal line has one price and shows it; a sloping one, here from 5 to 6, is only called
  // your trend line. The comparison also picks the verb: "reaches at least" or "drops to at most".
  const std::vector<std::pair<std::string, std::string>> cases = {
      {R"({"kind":"cross","dir":"up","level":{"fixed":64250}})", "ES price crosses up through 64,250.00"},
      {R"({"kind":"cross","level":{"fixed":1}})", "ES price crosses 1.00"},
      {R"({"kind":"above","level":{"drawing":1,"line":{"p0":5,"p1":5,"horizontal":true}}})",
       "ES price gets to or above the line at 5.00"},
      {R"({"kind":"below","level":{"drawing":1,"line":{"p0":5,"p1":6}}})", "ES price gets to or below your trend line"},
      {R"({"kind":"bar","metric":"delta","value":950.5})", "ES bar delta reaches at least 950.5"},
      {R"({"kind":"at_price","price":5000,"tol":0.25,"cmp":"at_most","value":10})",
       "ES volume at 5,000.00 (+/- 0.25) in a bar drops to at most 10"},
      {R"({"kind":"large_print","min_qty":50,"near_price":50})", "ES a buy or sell print of 50+ near 50.00 (+/- 0.00)"},
      {R"({"kind":"large_print","min_qty":2,"side":"sell"})", "ES a sell print of 2+"},
      {R"({"kind":"script","script":"rsi"})", "ES script \"rsi\" raises an alert"},
      {R"({"kind":"script"})", "ES a script raises an alert"},
      {R"({"kind":"event"})", "ES a big economic event is near or released"},
  };
  for (const auto& [cond, want] : cases) EXPECT_EQ(text(cond), want);
}

TEST(AlertRuleNew, Defaults) {
  AlertKind ev;
  ev.tag = AlertKindTag::event;
  const AlertRule e = alert_rule_new("_global", "Economic events", 2, ev);
  // The defaults depend on the kind of condition: an event rule repeats with no cooldown, while
  // the bar rule below fires once and has a cooldown of 10 seconds.
  EXPECT_EQ(e.trigger, AlertRepeat::every_time);
  EXPECT_EQ(e.cooldown_s, 0u);
  AlertKind bar;
  bar.tag = AlertKindTag::bar;
  const AlertRule b = alert_rule_new("ES", "ES", 2, bar);
  EXPECT_EQ(b.trigger, AlertRepeat::once);
  EXPECT_EQ(b.cooldown_s, 10u);
  EXPECT_EQ(b.last_met, 2);
  EXPECT_EQ(b.check_bar, kNoBar);
}

}  // namespace
}  // namespace qx::alert
