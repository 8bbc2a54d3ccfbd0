// The manifest the compiler writes: exact member order and values, the forms
// that are hashed and stored, and that the host's own reader loads it.
#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <string>

#include "core/hash.hpp"
#include "core/json.hpp"
#include "script/front.hpp"
#include "script/lower/manifest.hpp"
#include "wasm/module.hpp"

namespace qx::script::lower {
namespace {

using core::JsonValue;

// Builds manifests from short scripts or hand-filled CheckedScript values, compares their JSON
// text with literals, and reads many of them back through wasm::read_manifest. A script goes
// through front_check, usually by way of checked_of, then into manifest_build or
// manifest_for_module with the fixed figures of small_plan, where 282688 is the heap start 282624
// plus 64 bytes. manifest_build keeps line numbers, while manifest_for_module drops them when it
// is given no hashes, so that choice decides whether an expected text holds "line" members. The
// tests share no mutable state and can run in any order.
MemoryPlan small_plan() {
  MemoryPlan p;
  p.w_bytes = 64;
  p.pages = 5;
  p.heap = 282624;
  p.end = 282688;
  return p;
}

// Moves the checked script out of the front end's result. gtest's ASSERT macros cannot be used in
// a function that returns a value, so a script with errors is reported with its text and the test
// carries on with whatever the checker left.
CheckedScript checked_of(std::string_view text) {
  FrontResult r = front_check(text);
  EXPECT_EQ(r.errors, 0) << text;
  return std::move(r.checked);
}

// Comparing this text rather than single values makes the order of members and the written form of
// numbers part of each check.
std::string compact(const JsonValue& v) {
  return core::json_to_string(v);
}

// The result can point into `v`, so `v` must outlive it. A temporary manifest lasts to the end of
// the full expression, which is enough for compact(member(manifest_build(...), "keep")). Numbers
// in a path are array indexes, as in "plots.0.style". When nothing is found the shared placeholder
// comes back, so a text comparison fails showing <missing> instead of following a null pointer.
const JsonValue& member(const JsonValue& v, std::string_view path) {
  const JsonValue* m = core::json_get_path(v, path);
  static const JsonValue missing = JsonValue::string("<missing>");
  return m ? *m : missing;
}

// The host reads what the compiler writes, through the text form stored in the module.
wasm::ManifestInfo host_reads(const JsonValue& manifest) {
  auto parsed = core::json_parse(compact(manifest));
  EXPECT_TRUE(parsed.has_value());
  auto info = wasm::read_manifest(*parsed, {});
  EXPECT_TRUE(info.has_value()) << (info ? "" : info.error());
  // A refused manifest has already failed the test with the reader's message; the empty info only
  // lets the caller's remaining checks run.
  return info ? *info : wasm::ManifestInfo{};
}

TEST(ScriptManifest, SmallestIndicatorIsWrittenExactly) {
  CheckedScript c = checked_of("indicator \"P\"\nplot(close)\n");
  // The first hash is short, to show the padding to sixteen digits; the second has its top bit
  // set, so it would not fit a signed 64-bit integer and shows that the hex text carries the full
  // range.
  JsonValue m = manifest_for_module(c, small_plan(), ManifestHashes{0x1234, 0xfedcba9876543210ull}, false);
  const std::string expected =
      R"({"vantle":1,"edition":1,"compiler":"0.1.0","min_host_minor":1,)"
      R"("source_hash":"0000000000001234","semantic_hash":"fedcba9876543210",)"
      R"("kind":"indicator","name":"P","update":"every_trade","pane":"price","lookback":500,)"
      R"("history":{"sessions":5,"bars":0,"event_sessions":4},)"
      R"("needs":{"trades":true,"book":"none","clock_ms":null,"orders":false,"footprint":false,)"
      R"("session":false,"prev":false,"naked_pocs":0,"bars":"chart"},)"
      R"("inputs":[],"plots":[{"i":0,"title":"Plot 1","color":)";
  // The text is pinned from both ends: this prefix stops just before the plot's colour value, and
  // the tail starts after the plots. What lies between is checked member by member below.
  std::string text = compact(m);
  ASSERT_EQ(text.substr(0, expected.size()), expected);
  const std::string tail =
      R"("levels":[],"shades":[],"marks":[],"alerts":[],"zones":[],"rays":[],"ladders":[],"logs":0,)"
      R"("handlers":[],"timers":[],"features":[],"price_queries":[],"seqs":[],"tags":[],)"
      R"("keep":{"bar":[],"event":[]},"settings":{},)"
      R"("layout":{"ctx":4096,"inputs":8192,"event":9216,"out":12288,"out_cap":4096,"text":147456,)"
      R"("text_cap":65536,"seq":212992,"seq_cap":1024,"heap":282624},)"
      R"("memory":{"w_bytes":64,"event_bytes":0,"ring_bytes":0,"pages":5,"heap":282624,"end":282688}})";
  // Finding the tail first proves the text is at least as long as the tail, so the unsigned
  // subtraction in the next check cannot wrap. That check then ties the tail to the very end.
  ASSERT_NE(text.find(tail), std::string::npos) << text;
  EXPECT_EQ(text.substr(text.size() - tail.size()), tail);
  EXPECT_EQ(member(m, "plots.0.style").s, "line");
  EXPECT_EQ(member(m, "plots.0.unit").s, "price");
  // The line is present because hashes were passed; with std::nullopt the same call would leave it
  // out.
  EXPECT_TRUE(member(m, "plots.0.line").is_int());

  wasm::ManifestInfo info = host_reads(m);
  EXPECT_EQ(info.name, "P");
  EXPECT_EQ(info.plots, 1u);
  EXPECT_EQ(info.source_hash, 0x1234u);
  EXPECT_EQ(info.semantic_hash, 0xfedcba9876543210ull);
}

// The script's pane is its own pane when a plot names a pane, else the price pane,
// whatever the plots' units and the header's pane word.
TEST(ScriptManifest, ThePaneIsNewOnlyWhenAPlotNamesItsPane) {
  const struct {
    const char* source;
    const char* pane;
  } cases[] = {
      {"indicator \"X\"\nplot(rsi(close, 14))\n", "price"},
      {"indicator \"X\"\nplot(close)\n", "price"},
      {"indicator \"X\"\nplot(close, pane = \"Osc\")\n", "new"},
      {"indicator \"X\"\nplot(rsi(close, 14), pane = new)\nplot(close, pane = \"Osc\")\n", "new"},
      // The header's pane text is the plots' default, not a pane a plot call names.
      {"indicator \"X\" with pane = \"Volume\"\nplot(volume)\n", "price"},
      {"indicator \"X\" with pane = \"Volume\"\nplot(volume)\nplot(close, pane = \"Osc\")\n", "new"},
      {"indicator \"X\" with pane = new\nplot(close)\n", "price"},
      {"indicator \"X\"\nlog(\"no plot\")\n", "price"},
  };
  for (const auto& c : cases) {
    CheckedScript s = checked_of(c.source);
    // One naming plot is enough: the script with the header pane "Volume" gives "price" on its
    // own, and "new" once a second plot adds pane = "Osc".
    EXPECT_EQ(member(manifest_build(s, small_plan(), std::nullopt), "pane").s, c.pane) << c.source;
  }
}

TEST(ScriptManifest, IndicatorWithInputsAndDrawingsLoadsInTheHost) {
  CheckedScript c = checked_of(
      "indicator \"Two averages\" with pane = \"price\", lookback = 200\n"
      "input fast = 9, \"Fast length\", min = 1, max = 200\n"
      "input slow = 21, \"Slow length\", min = 2, max = 400\n"
      "keep crosses = 0\n"
      "a = ema(close, fast)\n"
      "b = ema(close, slow)\n"
      "if crosses_above(a, b):\n    crosses += 1\n"
      "plot(a, \"Fast\", color = #e53935)\n"
      "plot(b, \"Slow\", color = #ef5350cc, pane = \"Averages\")\n");
  JsonValue m = manifest_build(c, small_plan(), std::nullopt);
  // Without hashes the member is left out altogether, not written as null or zeros.
  EXPECT_EQ(core::json_object_get(m, "source_hash"), nullptr);
  EXPECT_EQ(
      compact(member(m, "inputs.0")),
      R"({"i":0,"name":"fast","label":"Fast length","type":"number","default":9,"min":1,"max":200,"unit":"none"})");
  // Red sits in the lowest byte and alpha in the highest: e5, 39, 35 and ff make 0xFF3539E5, which
  // is 4281678309. That is above the signed 32-bit range, so the value needs a wider integer.
  EXPECT_EQ(member(m, "plots.0.color").i, 4281678309);  // #e53935 fully opaque
  EXPECT_EQ(member(m, "plots.1.pane").s, "Averages");
  EXPECT_EQ(compact(member(m, "keep")), R"({"bar":["crosses"],"event":[]})");
  EXPECT_EQ(member(m, "lookback").i, 200);
  // A keep that a block changes is of event scope, and watched as one.
  CheckedScript e = checked_of("indicator \"E\"\nkeep n = 0\nkeep b = 0\non trade t:\n    n += 1\nb += 1\nplot(n)\n");
  EXPECT_EQ(compact(member(manifest_build(e, small_plan(), std::nullopt), "keep")), R"({"bar":["b"],"event":["n"]})");
  // Entries follow the order of the variables, so `n` comes before `b`. Code 2 stands for a keep
  // that an event block changes, code 1 for one that only bar code changes.
  std::vector<WatchEntry> watched = watch_list(e.vars);
  ASSERT_EQ(watched.size(), 2u);
  EXPECT_EQ(e.vars[watched[0].var].name, "n");
  EXPECT_EQ(watched[0].code, 2);
  EXPECT_EQ(watched[1].code, 1);
  // The member exists only for strategies, so its absence is checked with a plain lookup that
  // gives null.
  EXPECT_EQ(core::json_object_get(m, "strategy"), nullptr);

  wasm::ManifestInfo info = host_reads(m);
  EXPECT_EQ(info.input_count, 2u);
  ASSERT_EQ(info.input_defaults.size(), 2u);
  // Defaults come back in input order as doubles: index 1 is `slow`, declared with 21.
  EXPECT_EQ(info.input_defaults[1], 21.0);
  EXPECT_EQ(info.plots, 2u);
}

// A string literal is taken byte for byte, but JSON must be UTF-8: bytes that are not
// become U+FFFD, so the host can still read the manifest.
TEST(ScriptManifest, TextsThatAreNotUtf8AreRepairedSoTheHostReadsThem) {
  CheckedScript c = checked_of(std::string("indicator \"a\xff\xc3(\xe2\x82\xac\"\nplot(close, \"\xed\xa0\x80\")\n"));
  JsonValue m = manifest_build(c, small_plan(), std::nullopt);
  // Each bad byte gets its own U+FFFD. \xff can never start a character, and \xc3 needs a
  // continuation byte but meets "(", which is itself kept rather than swallowed.
  EXPECT_EQ(member(m, "name").s, "a\xEF\xBF\xBD\xEF\xBF\xBD(\xE2\x82\xAC");         // the euro sign is kept
  EXPECT_EQ(member(m, "plots.0.title").s, "\xEF\xBF\xBD\xEF\xBF\xBD\xEF\xBF\xBD");  // a surrogate is not UTF-8
  EXPECT_EQ(host_reads(m).plots, 1u);
}

// Drawing declarations as the checker records them, named as the host expects.
TEST(ScriptManifest, DrawingsFromTheChecker) {
  CheckedScript c = checked_of(
      "indicator \"D\"\n"
      "up = close > open\n"
      "mark(close, \"m\", shape = circle, at = above, when = immediately)\n"
      "alert(up, \"x\", every = 30s)\n"
      "alert(up, \"y\")\n"
      "zone(lo = low, hi = high, until = 5)\n"
      "ray(price = close, until = crossed, style = dashed)\n"
      "ladder(close, \"wall\")\n"
      "log(\"close {close}\")\n");
  // Passing no hashes strips the line members, so the arrays below can be compared whole without
  // depending on where each call stands in the script.
  JsonValue m = manifest_for_module(c, small_plan(), std::nullopt, false);
  EXPECT_EQ(compact(member(m, "marks")), R"([{"i":0,"shape":"circle","at":"above","when":"immediately"}])");
  // 30s is written as 30000 milliseconds, and an alert without `every` gets null rather than 0.
  // Both wait for the bar's close, since neither names a `when`.
  EXPECT_EQ(compact(member(m, "alerts")),
            R"([{"i":0,"when":"bar_close","every_ms":30000},{"i":1,"when":"bar_close","every_ms":null}])");
  // `until` keeps the type of what was written: a count stays a number here, while the ray's
  // `crossed` becomes a string. The zone names no style and gets "solid".
  EXPECT_EQ(compact(member(m, "zones")), R"([{"i":0,"until":5,"style":"solid"}])");
  EXPECT_EQ(compact(member(m, "rays")), R"([{"i":0,"until":"crossed","style":"dashed"}])");
  EXPECT_EQ(compact(member(m, "ladders")), R"([{"i":0}])");
  EXPECT_EQ(member(m, "logs").i, 1);
  wasm::ManifestInfo info = host_reads(m);
  EXPECT_EQ(info.marks, 1u);
  EXPECT_EQ(info.alerts, 2u);
  EXPECT_EQ(info.zones, 1u);
  EXPECT_EQ(info.rays, 1u);
  EXPECT_EQ(info.ladders, 1u);
  EXPECT_EQ(info.logs, 1u);
}

// Order tags in the checker's order, and the host's state lookups for zones
// and rays naming the drawing they report on.
TEST(ScriptManifest, TagsAndZoneStateQueries) {
  CheckedScript c = checked_of(
      "strategy \"T\" with size = 1\n"
      "z = zone(low, high)\n"
      "r = ray(close)\n"
      "if z.touched:\n    buy(tag = \"first\")\n"
      "sell(tag = \"second\")\n"
      "cancel(\"first\")\n");
  JsonValue m = manifest_build(c, small_plan(), std::nullopt);
  // A tag is listed once, where it first appears: cancel("first") refers to the buy's tag and adds
  // no entry.
  EXPECT_EQ(compact(member(m, "tags")), R"(["first","second"])");
  // Each drawing brings a pair of queries, state and end_price, even though the script reads only
  // z.touched and never uses `r`. Ids run on across both tables, while `site` counts within its
  // own table, so the zone and the ray are both site 0. The kind keeps its "zone." prefix for the
  // ray; `table` tells the two apart.
  EXPECT_EQ(compact(member(m, "price_queries")),
            R"([{"id":0,"kind":"zone.state","table":"zone","field":"state","site":0},)"
            R"({"id":1,"kind":"zone.end_price","table":"zone","field":"end_price","site":0},)"
            R"({"id":2,"kind":"zone.state","table":"ray","field":"state","site":0},)"
            R"({"id":3,"kind":"zone.end_price","table":"ray","field":"end_price","site":0}])");
  wasm::ManifestInfo info = host_reads(m);
  EXPECT_EQ(info.tags, 2u);
  EXPECT_EQ(info.price_queries, 4u);
}

// Event blocks with `where` terms: the host compiles the same filters.
TEST(ScriptManifest, HandlersLoadWithTheirFilters) {
  CheckedScript c = checked_of("indicator \"E\"\ninput big = 5, \"Big\"\non trade t:\n    pass\n");
  ASSERT_EQ(c.blocks.handlers.size(), 1u);
  // The filters are set by hand over the checker's handler. The flag chooses which of the last two
  // fields counts: false takes the literal, giving {"const":2}, and true takes the input index,
  // giving {"input":0}.
  c.blocks.handlers[0].filters = {HandlerFilter{"size", ">=", false, 0, 2}, HandlerFilter{"size", "<", true, 0, 0}};
  JsonValue m = manifest_build(c, small_plan(), std::nullopt);
  EXPECT_EQ(compact(member(m, "handlers")),
            R"([{"i":0,"on":"trade","filter":[["size",">=",{"const":2}],["size","<",{"input":0}]],"line":3}])");
  wasm::ManifestInfo info = host_reads(m);
  ASSERT_EQ(info.handlers.size(), 1u);
}

TEST(ScriptManifest, StrategyOptionsAndDefaults) {
  struct Case {
    const char* header;
    const char* strategy;
  };
  // Between them the cases cover options left out, given as literals and given as inputs. A size
  // may name an input and is then written as a reference; 0.25ms becomes 250 microseconds. A
  // latency that names an input is not resolved: the third case gets 500, the same as when no
  // latency is given.
  const Case cases[] = {
      {"strategy \"S\"\n",
       R"({"size":null,"max_position":null,"max_orders_per_minute":20,"max_loss_today":null,"allow":"long",)"
       R"("latency_us":500,"on_fault":"keep_protection","on_stale":"keep","stale_after_ms":10000})"},
      {"strategy \"S\" with size = qty, allow = both, latency = 0.25ms, max_position = 4\n"
       "input qty = 2, \"Quantity\", min = 1\n",
       R"({"size":{"input":0},"max_position":4,"max_orders_per_minute":20,"max_loss_today":null,"allow":"both",)"
       R"("latency_us":250,"on_fault":"keep_protection","on_stale":"keep","stale_after_ms":10000})"},
      {"strategy \"S\" with size = 3, latency = lat\ninput lat = 2, \"Latency\"\n",
       R"({"size":{"const":3},"max_position":null,"max_orders_per_minute":20,"max_loss_today":null,)"
       R"("allow":"long","latency_us":500,"on_fault":"keep_protection","on_stale":"keep","stale_after_ms":10000})"},
  };
  for (const Case& k : cases) {
    // front_check is called directly, so the checker's error count for these bare headers is not
    // asserted, only the manifest built from them.
    FrontResult r = front_check(k.header);
    JsonValue m = manifest_build(r.checked, small_plan(), std::nullopt);
    EXPECT_EQ(member(m, "kind").s, "strategy") << k.header;
    EXPECT_EQ(compact(member(m, "strategy")), k.strategy) << k.header;
    // A strategy runs on the bar's close by default, unlike the indicator of the first test, which
    // gets "every_trade".
    EXPECT_EQ(member(m, "update").s, "bar_close") << k.header;
    host_reads(m);
  }
}

TEST(ScriptManifest, HistoryDefaultsFollowTheSessions) {
  struct Case {
    const char* options;
    const char* history;
  };
  // event_sessions defaults to one less than sessions and stops at zero: 5 gives 4, 8 gives 7, and
  // both 1 and 0 give 0. history_bars is written as given and does not change it.
  const Case cases[] = {
      {"", R"({"sessions":5,"bars":0,"event_sessions":4})"},
      {" with history_sessions = 1", R"({"sessions":1,"bars":0,"event_sessions":0})"},
      {" with history_sessions = 0", R"({"sessions":0,"bars":0,"event_sessions":0})"},
      {" with history_sessions = 8, history_bars = 300", R"({"sessions":8,"bars":300,"event_sessions":7})"},
  };
  for (const Case& k : cases) {
    FrontResult r = front_check(std::string("indicator \"H\"") + k.options + "\nplot(close)\n");
    EXPECT_EQ(compact(member(manifest_build(r.checked, small_plan(), std::nullopt), "history")), k.history)
        << k.options;
  }
}

// An absorption block's quiet time, from the handler table the checker fills.
TEST(ScriptManifest, AbsorptionQuietTime) {
  // Looks the event up by name and returns the address of the table's own entry. The loop must
  // bind by reference, as a pointer to a copy would dangle once the loop moved on.
  auto absorption = []() -> const EventKindSpec* {
    for (const auto& e : kEventKinds)
      if (e.name == "absorption") return &e;
    return nullptr;
  }();
  ASSERT_NE(absorption, nullptr);
  ScriptInput good;
  good.name = "q";
  good.default_value = 3000;
  good.min = 1000;
  // Copied from `good`, so the whole default of 3000 against 2.5 is what separates the two. In the
  // cases below, index 0 is the good input and index 1 the fractional one.
  ScriptInput fractional = good;
  fractional.default_value = 2.5;
  auto lit = [](const char* op, double v) { return HandlerFilter{"held_for", op, false, 0, v}; };
  auto ref = [](const char* op, uint16_t i) { return HandlerFilter{"held_for", op, true, i, 0}; };
  struct Case {
    std::vector<HandlerFilter> filters;
    const char* quiet;
  };
  // Only lower bounds on held_for count, and the largest literal wins: 2000 and 30000 give 30000.
  // Bounds of 0 and 90000000 are not accepted and leave the default of 5000, as does a filter on
  // another field. A single input is passed on as a reference, even when named twice. NaN is
  // skipped, so 1200 still wins in the last case.
  const Case cases[] = {
      {{lit(">=", 2000), lit(">", 30000)}, "30000"},
      {{lit(">", 0)}, "5000"},
      {{lit(">", 90000000)}, "5000"},
      {{ref(">=", 0)}, R"({"input":0})"},
      {{ref(">=", 0), ref(">", 0)}, R"({"input":0})"},
      {{ref(">=", 1)}, "5000"},                  // the input's default is not whole
      {{ref(">=", 0), ref(">=", 1)}, "5000"},    // two different inputs
      {{ref(">=", 0), lit(">", 3000)}, "5000"},  // literals and inputs mixed
      {{lit("<", 2000)}, "5000"},
      {{HandlerFilter{"size", ">", false, 0, 7}}, "5000"},
      {{lit(">", std::numeric_limits<double>::quiet_NaN()), lit(">", 1200)}, "1200"},
  };
  for (size_t i = 0; i < std::size(cases); i++) {
    // A fresh script for each case, filled by hand without the parser, so that no handler from an
    // earlier case stays at index 0.
    CheckedScript c;
    c.inputs = {good, fractional};
    ScriptHandler h;
    h.event = absorption;
    h.filters = cases[i].filters;
    c.blocks.handlers.push_back(h);
    JsonValue m = manifest_build(c, small_plan(), std::nullopt);
    EXPECT_EQ(compact(member(m, "handlers.0.quiet_ms")), cases[i].quiet) << "case " << i;
    // Set for each case, whatever its filters ask for.
    EXPECT_TRUE(member(m, "handlers.0.once_per_episode").b);
  }
}

TEST(ScriptManifest, TimersSetTheClock) {
  CheckedScript c;
  c.blocks.timers = {ScriptTimer{0, 500, 3}, ScriptTimer{1, 100, 5}};
  // The checker did not run on this script, so the smallest period has to be stored by hand next
  // to the timers. The parsed script at the end of the test shows the checker filling it in.
  c.blocks.min_every_ms = 100;
  JsonValue m = manifest_build(c, small_plan(), std::nullopt);
  EXPECT_EQ(compact(member(m, "timers")), R"([{"i":0,"every_ms":500,"line":3},{"i":1,"every_ms":100,"line":5}])");
  EXPECT_EQ(compact(member(m, "needs.clock_ms")), "100");
  EXPECT_EQ(host_reads(m).timers.size(), 2u);

  CheckedScript with_blocks = checked_of("indicator \"T\"\nevery 500ms:\n    pass\nevery 100ms:\n    pass\n");
  EXPECT_EQ(compact(member(manifest_build(with_blocks, small_plan(), std::nullopt), "needs.clock_ms")), "100");
}

TEST(ScriptManifest, NumbersFollowTheIntegerRule) {
  struct Case {
    double v;
    const char* text;
  };
  // Whole values become JSON integers only while a double can hold them exactly. The change falls
  // between 8.9e15 and 9.5e15, the range that contains 2^53, about 9.007e15. A null text means
  // only that the number must stay a float; how it prints is not checked.
  const Case cases[] = {{42.0, "42"},
                        {-3.0, "-3"},
                        {0.0, "0"},
                        {1e16, nullptr},
                        {9.5e15, nullptr},
                        {0.5, nullptr},
                        {8.9e15, "8900000000000000"}};
  for (const Case& k : cases) {
    JsonValue v = manifest_number(k.v);
    if (k.text) {
      EXPECT_TRUE(v.is_int()) << k.v;
      EXPECT_EQ(compact(v), k.text);
    } else {
      EXPECT_TRUE(v.is_float()) << k.v;
    }
  }
  // JSON has no way to write NaN, so it becomes null.
  EXPECT_EQ(compact(manifest_number(std::numeric_limits<double>::quiet_NaN())), "null");
}

TEST(ScriptManifest, DebugWatchesSkipHiddenAndOtherVariables) {
  CheckedScript c;
  auto var = [](const char* name, ScopeKind s, ValueKind k) {
    ScriptVar v;
    v.name = name;
    v.scope_kind = s;
    v.kind = k;
    return v;
  };
  // #tmp differs from `x` only in its name, `t` only in its kind and name, and `loc` only in its
  // scope and name, so each shows one reason to be skipped. Indexes 0, 2 and 5 remain.
  c.vars = {var("x", ScopeKind::Bar, ValueKind::Number),           var("#tmp", ScopeKind::Bar, ValueKind::Number),
            var("flag", ScopeKind::Keep, ValueKind::Bool),         var("t", ScopeKind::Bar, ValueKind::Text),
            var("loc", ScopeKind::DefInstance, ValueKind::Number), var("hue", ScopeKind::Keep, ValueKind::Color)};
  c.keep_list = {2, 5};
  std::vector<WatchEntry> w = watch_list(c.vars);
  ASSERT_EQ(w.size(), 3u);
  EXPECT_EQ(w[0].var, 0u);
  EXPECT_EQ(w[1].var, 2u);
  EXPECT_EQ(w[1].code, 1);
  EXPECT_EQ(w[2].var, 5u);

  JsonValue m = manifest_for_module(c, small_plan(), ManifestHashes{1, 2}, true);
  // Guards the size() - 2 below, which would wrap on a shorter object.
  ASSERT_GE(m.obj.size(), 2u);
  EXPECT_EQ(m.obj[m.obj.size() - 2].key, "debug");
  EXPECT_EQ(m.obj.back().key, "watches");
  // "i" numbers the watches without gaps, 0 to 2, and is not the variable's index, which for `hue`
  // is 5.
  EXPECT_EQ(compact(m.obj.back().value), R"([{"i":0,"name":"x","kind":"bar","type":"number","unit":"none"},)"
                                         R"({"i":1,"name":"flag","kind":"keep","type":"bool","unit":"none"},)"
                                         R"({"i":2,"name":"hue","kind":"keep","type":"color","unit":"none"}])");
  wasm::ManifestInfo info = host_reads(m);
  EXPECT_TRUE(info.debug);
  EXPECT_EQ(info.watches, 3u);
}

TEST(ScriptManifest, LinesAreStrippedAtEveryDepthOnlyFromTheHashedForm) {
  // Only a member whose key is exactly "line" goes, along with its value. The string "line" under
  // "c" and the key "lines" both have to survive.
  auto parsed = core::json_parse(R"({"line":1,"a":[{"line":2,"b":{"line":3,"c":"line"}},4],"lines":5})");
  ASSERT_TRUE(parsed.has_value());
  JsonValue v = *parsed;
  manifest_strip_lines(v);
  EXPECT_EQ(compact(v), R"({"a":[{"b":{"c":"line"}},4],"lines":5})");

  CheckedScript c = checked_of("indicator \"P\"\nplot(close)\nevery 1s:\n    pass\n");
  std::string hashed = compact(manifest_for_module(c, small_plan(), std::nullopt, false));
  std::string stored = compact(manifest_for_module(c, small_plan(), ManifestHashes{3, 4}, false));
  // The colon in the pattern matters: the plot's style is also the string "line", and a search
  // without the colon would find it in both forms.
  EXPECT_EQ(hashed.find("\"line\":"), std::string::npos);
  EXPECT_NE(stored.find("\"line\":"), std::string::npos);
}

TEST(ScriptManifest, HashesAreSixteenHexDigitsAndLineFree) {
  EXPECT_EQ(hash_hex(0), "0000000000000000");
  EXPECT_EQ(hash_hex(0xABCull), "0000000000000abc");
  EXPECT_EQ(hash_hex(~0ull), "ffffffffffffffff");

  // The source bytes followed by the compiler version, seed 0.
  EXPECT_EQ(manifest_source_hash("abc"), core::hash64_seeded(std::string_view("abc0.1.0"), 0));
  EXPECT_NE(manifest_source_hash("a"), manifest_source_hash("b"));

  // Scripts that differ only in where their lines fall hash the same.
  CheckedScript a = checked_of("indicator \"P\"\nplot(close)\n");
  CheckedScript b = checked_of("indicator \"P\"\n\n\nplot(close)\n");
  const uint8_t code[] = {1, 0};
  const uint8_t seg[] = {7, 8, 9};
  // The segment's start address is hashed along with its bytes; moving the same three bytes from
  // 282624 to 282628 below must change the result.
  HashedSegment segments[] = {{282624, seg}};
  auto semantic = [&](const CheckedScript& c) {
    return manifest_semantic_hash(code, segments, manifest_for_module(c, small_plan(), std::nullopt, false));
  };
  EXPECT_EQ(semantic(a), semantic(b));
  HashedSegment moved[] = {{282628, seg}};
  EXPECT_NE(semantic(a),
            manifest_semantic_hash(code, moved, manifest_for_module(a, small_plan(), std::nullopt, false)));
}

}  // namespace
}  // namespace qx::script::lower
