// The batch check against the schema's own cases, and against an independent Python
// reading of the same tables over thousands of mutated batches.
#include <gtest/gtest.h>

#include <cstdio>
#include <fstream>

#include "analytics/batch.hpp"
#include "analytics/check.hpp"
#include "core/hash.hpp"
#include "core/json.hpp"
#include "net/tests/peers.hpp"

namespace qx::analytics {
namespace {

namespace nt = net::test;
using core::JsonValue;

// Folds both outcomes into one line: "ok", the number of events and the install id for an accepted
// batch, the error text for a refused one. The Python checker's output lines are compared with
// these strings character by character, so a change of form here has to be made there too.
std::string result_of(std::string_view text) {
  auto r = usage_batch_check(text);
  if (r) return "ok " + std::to_string(r->events) + " " + r->install_id;
  return r.error().text();
}

// Ends right after the "events" key, so it is not JSON until with_events adds a value and the
// closing brace.
const std::string kHead =
    R"({"schema":1,"batch_id":"0123456789abcdef","install_id":"0123456789abcdef0123456789abcdef",)"
    R"("app_version":"0.1.0-beta.2","os":"linux","arch":"x86_64","created_hour":490000,"events":)";

// The value is pasted in as it stands, so a case can also pass something that is not a list, such
// as {} or [3].
std::string with_events(const std::string& events) {
  return kHead + events + "}";
}

// Builds a list of n equal items to go past a per-kind limit; n = 2 gives [x,x] and n = 0 gives
// [].
std::string repeat(const std::string& item, int n) {
  std::string s = "[";
  for (int i = 0; i < n; ++i) s += (i ? "," : "") + item;
  return s + "]";
}

// The bare P marks the place of the p50 value. It has to stay the first capital P in the text,
// because perf_with_p50 replaces the first one it finds.
const std::string kPerf =
    R"({"kind":"perf","frames":10,"frame_ms_p50":P,"frame_ms_p99":1,"frame_ms_max":2,"lag_samples":0,)"
    R"("feed_lag_ms_p50":0,"feed_lag_ms_p99":0,"gpu_backend":"vulkan","refresh_hz":60})";

// Takes a raw JSON token, not a value: 12.5 goes in as a number, while "1" with its quotes goes in
// as text and must be refused.
std::string perf_with_p50(const std::string& v) {
  std::string s = kPerf;
  s.replace(s.find('P'), 1, v);
  return with_events("[" + s + "]");
}

// Each refusal is a path, a colon and a message, and a batch yields one error even when several
// things are wrong. In the case with "user" and a numeric "os", the unknown field is the one
// named, not the bad type or the missing fields.
TEST(UsageCheck, CasesOfTheSchema) {
  const std::string good = with_events("[]");
  std::string padded = good;
  // The spaces go in before the closing brace, where JSON allows them, and bring the text to
  // exactly 131072 bytes, which still passes. The next case adds one more space and is refused for
  // its size, so the pair pins the limit from both sides.
  padded.insert(padded.size() - 1, std::string(131072 - good.size(), ' '));
  struct Case {
    std::string text;
    std::string want;
  } cases[] = {
      {padded, "ok 0 0123456789abcdef0123456789abcdef"},
      {padded + " ", "$: batch is too large"},
      {" \t\r\n" + good + "\n ", "ok 0 0123456789abcdef0123456789abcdef"},
      {good + " x", "$: JSON error at byte " + std::to_string(good.size() + 1) + ": trailing characters"},
      {"[1]", "$: must be an object"},
      {"{}", "$.schema: required field is missing"},
      {R"({"user":1,"os":2})", "$.user: field is not in the allowed schema"},
      {with_events("[]").replace(1, 0, R"("os":"linux",)"), "$.os: field appears twice"},
      {std::string(good).replace(good.find("\"schema\":1"), 10, "\"schema\":2"), "$.schema: unknown schema version"},
      {std::string(good).replace(good.find("\"schema\":1"), 10, "\"schema\":5000"),
       "$.schema: must be between 0 and 1000"},
      {std::string(good).replace(good.find("\"schema\":1"), 10, "\"schema\":1.0"), "$.schema: must be a whole number"},
      {std::string(good).replace(good.find("0123456789abcdef\""), 16, "0123456789abcdeF"),
       "$.batch_id: must be 16 hex digits"},
      {with_events("{}"), "$.events: must be a list"},
      {with_events("[3]"), "$.events[0].kind: must be text"},
      {with_events(R"([{"kind":"View"}])"), "$.events[0].kind: unknown event kind"},
      {perf_with_p50("12.5"), "ok 1 0123456789abcdef0123456789abcdef"},
      {perf_with_p50("12"), "ok 1 0123456789abcdef0123456789abcdef"},
      {perf_with_p50("-1"), "$.events[0].frame_ms_p50: must be between 0 and 3600000"},
      {perf_with_p50("3600000.5"), "$.events[0].frame_ms_p50: must be between 0 and 3600000"},
      {perf_with_p50("\"1\""), "$.events[0].frame_ms_p50: must be a number"},
      {with_events(R"([{"kind":"feature","id":"chart.zoom_in","count":0}])"),
       "$.events[0].count: must be between 1 and 100000000"},
      {with_events(repeat(R"({"kind":"session","count":1})", 9)), "$.events: too many session events"},
      {with_events(repeat(R"({"kind":"view","venue":"kraken","symbol":"BTC-USD","units":1})", 401)),
       "$.events: too many view events"},
      {with_events(R"([{"kind":"view","venue":"nyse","symbol":"ES","units":1}])"),
       "$.events[0].venue: not one of the allowed values"},
      {with_events(R"([{"kind":"feature","id":"Chart.zoom","count":1}])"),
       "$.events[0].id: not a built-in command name"},
      {with_events(R"([{"kind":"view","venue":"paper","symbol":"-BTC","units":1}])"),
       "$.events[0].symbol: not a symbol name"},
      {with_events(R"([{"kind":"crash","type":"panic","count":1,"extra":1}])"),
       "$.events[0].extra: field is not in the allowed schema"},
  };
  // A bad fifth event is reported before the limit of nine sessions.
  std::string many = "[";
  // Nine sessions are one over what is accepted, and the item at i = 4 also has a count of 0, so
  // this text breaks two rules at once.
  for (int i = 0; i < 9; ++i)
    many += std::string(i ? "," : "") + R"({"kind":"session","count":)" + (i == 4 ? "0}" : "1}");
  many += "]";
  // The index in the path counts from zero, so the fifth event is events[4]. The upper bound for a
  // session count is 100000, while the feature case above shows 100000000.
  EXPECT_EQ(result_of(with_events(many)), "$.events[4].count: must be between 1 and 100000");
  // The message is cut to 300 characters because the padded cases are 128 KiB long.
  for (const auto& c : cases) {
    EXPECT_EQ(result_of(c.text), c.want) << c.text.substr(0, 300);
  }
}

// Many refused names differ from an accepted one in a single respect, so a loosened rule shows up
// as one named string.
TEST(UsageCheck, NameSymbolAndVersionRules) {
  // The five digits in a row of panel.add_12345 are accepted.
  for (const char* ok : {"chart.zoom_in", "panel.add_12345", "a", "x-1.y_2"}) EXPECT_TRUE(usage_name_is_safe(ok)) << ok;
  // abc123def456ghi is refused although its digit runs are only three long and it has the same 15
  // characters as panel.add_12345. The rule therefore looks at more than the longest run of digits
  // or the length.
  for (const char* bad : {"Chart.zoom", "x12345678", "abc123def456ghi", "", "1abc", "a b", "chart:zoom"})
    EXPECT_FALSE(usage_name_is_safe(bad)) << bad;
  // Together with the next line this fixes the longest name at 48 characters.
  EXPECT_FALSE(usage_name_is_safe(std::string(49, 'a')));
  EXPECT_TRUE(usage_name_is_safe(std::string(48, 'a')));
  // Twelve letters pass here, while ABCDEF123456, also twelve characters, is refused below: the
  // mix with digits matters, not the length alone.
  for (const char* ok : {"BTC-USD", "ESZ4", "6E:2024", "BTC/USDT", "abcdefghijkl"})
    EXPECT_TRUE(usage_symbol_is_safe(ok)) << ok;
  // A symbol may hold a dash but not begin with one, and a space, a plus sign or an empty text is
  // refused.
  for (const char* bad : {"X1234567890", "ABCDEF123456", "-BTC", "", "BTC USD", "a+b"})
    EXPECT_FALSE(usage_symbol_is_safe(bad)) << bad;
  // Leading zeros are accepted, and a part of the number may have six digits; the seven of
  // 1234567.0.0 are too many.
  for (const char* ok : {"0.1.0-beta.2", "01.002.0003", "1.2.3+build.5", "999999.0.0"})
    EXPECT_TRUE(usage_version_is_valid(ok)) << ok;
  // After the three numbers a suffix must not be empty, and a dash inside a build suffix or an
  // underscore in a pre-release is refused.
  for (const char* bad : {"1.2", "1.2.3-", "1.2.3-rc_1", "1.2.3+build-5", "1234567.0.0", "", "1..2.3", "a.b.c"})
    EXPECT_FALSE(usage_version_is_valid(bad)) << bad;
}

// Compares whole strings, so a changed order of members fails as well as a changed value.
TEST(UsageBatchJson, MembersInOrderAndNumberForms) {
  UsageBatch b{"0123456789abcdef", "0123456789abcdef0123456789abcdef", "0.1.0-beta.2", "linux", "x86_64", 7, {}};
  EXPECT_EQ(core::json_to_string(usage_batch_to_json(b)),
            R"({"schema":1,"batch_id":"0123456789abcdef","install_id":"0123456789abcdef0123456789abcdef",)"
            R"("app_version":"0.1.0-beta.2","os":"linux","arch":"x86_64","created_hour":7,"events":[]})");
  UsageEvent p;
  p.kind = UsageEventKind::Perf;
  // The JSON integer is a signed 64-bit number, so the largest unsigned count must come out as
  // 9223372036854775807 instead of wrapping to -1.
  p.frames = UINT64_MAX;
  // Milliseconds are written with three decimals at most: 16.66666 becomes 16.667 and 0.0005
  // becomes 0.001. A whole value keeps its point, so 16 is written as 16.0.
  p.frame_ms_p50 = 16.66666;
  p.frame_ms_p99 = 16;
  p.frame_ms_max = 0.0005;
  p.gpu_backend = "vulkan";
  // The writer does not judge values: this session with a count of 0 is written out, though
  // usage_batch_check asks for at least 1.
  b.events = {p, usage_session_event(0)};
  // Relies on "events" being the last member, as event() and batch() below also do.
  EXPECT_EQ(core::json_to_string(usage_batch_to_json(b).obj.back().value),
            R"([{"kind":"perf","frames":9223372036854775807,"frame_ms_p50":16.667,"frame_ms_p99":16.0,)"
            R"("frame_ms_max":0.001,"lag_samples":0,"feed_lag_ms_p50":0.0,"feed_lag_ms_p99":0.0,)"
            R"("gpu_backend":"vulkan","refresh_hz":0},{"kind":"session","count":0}])");
}

// ---- Cross-check with the Python reading ----

struct Mutator {
  // The fixed seed makes a build produce the same batches on each run, so the number in a failure
  // message can be found again. An added or removed draw changes every batch after it.
  core::Rng rng = core::rng_seed_from_u64(20260101);
  // n must not be 0, as it is the divisor. Callers therefore test for an empty list first or pass
  // size() + 1.
  uint64_t below(uint64_t n) { return core::rng_next_u64(rng) % n; }
  template <class T, size_t N>
  const T& pick(const T (&a)[N]) {
    return a[below(N)];
  }

  // Makes a replacement value without regard to the field it will land in, so wrong types, wrong
  // spellings and values that happen to fit all occur.
  JsonValue any_value() {
    static const char* texts[] = {"",
                                  "linux",
                                  "other",
                                  "vulkan",
                                  "panic",
                                  "gpu_lost",
                                  "kraken",
                                  "BTC-USD",
                                  "X1234567890",
                                  "chart.zoom",
                                  "Chart.x",
                                  "0.1.0",
                                  "1.2.3-rc.1",
                                  "1.2",
                                  "session",
                                  "view",
                                  "perf",
                                  "feature",
                                  "crash",
                                  "ABCDEF123456",
                                  "0123456789abcdef",
                                  "0123456789abcdef0123456789abcdef",
                                  "ünïcode",
                                  "6E:2024",
                                  "a.b-c_d",
                                  "x12345678"};
    // Nine equally likely draws. Cases 4 and 5 share the text table, so known words come up twice
    // as often as each other sort.
    switch (below(9)) {
      case 0:
        return JsonValue::null();
      case 1:
        return JsonValue::boolean(below(2));
      case 2: {
        // Several entries are neighbours at a limit, such as 3600000 and 3600001 or 100000000 and
        // 100000001, so a bound that is off by one in either reading shows up as a difference.
        static const int64_t ints[] = {0,         1,         -1,        2,         8,        9,       1000,
                                       1001,      100000,    100001,    10000000,  10000001, 3600000, 3600001,
                                       INT64_MAX, INT64_MIN, 100000000, 100000001, 400,      60};
        return JsonValue::integer(pick(ints));
      }
      case 3: {
        // Holds whole numbers with a point, which an integer field such as schema must refuse, and
        // 1e19, which is beyond the range of a signed 64-bit integer.
        static const double fl[] = {0.0, 1.0, 12.5, -0.5, 3600000.0, 3600000.5, 1e300, 2.5e-3, 16.667, 1e19};
        return JsonValue::floating(pick(fl));
      }
      case 4:
      case 5:
        return JsonValue::string(pick(texts));
      case 6:
        return JsonValue::array();
      case 7:
        return JsonValue::object();
      default:
        // One letter repeated 0 to 29 times, so the empty text can occur here too.
        return JsonValue::string(std::string(below(30), 'a' + char(below(26))));
    }
  }

  // Fills the fields of several kinds at once and lets usage_batch_to_json write those that belong
  // to the drawn kind. Going through the real writer gives the mutations the shape the program
  // itself produces.
  JsonValue event() {
    UsageEvent e;
    e.kind = UsageEventKind(below(5));
    e.count = uint32_t(1 + below(8));
    e.id = pick({"chart.zoom_in", "panel.add", "trade.buy"});
    e.venue = pick({"kraken", "paper", "other"});
    e.symbol = pick({"BTC-USD", "ESZ4", "ETH/USDT"});
    e.units = uint32_t(1 + below(100));
    e.frames = below(1000);
    e.frame_ms_p50 = 1.5;
    e.gpu_backend = "vulkan";
    e.refresh_hz = 60;
    e.type = below(2) ? "panic" : "gpu_lost";
    UsageBatch b;
    b.events = {e};
    return usage_batch_to_json(b).obj.back().value.arr[0];
  }

  template <size_t N>
  const char* pick(const char* const (&a)[N]) {
    return a[below(N)];
  }
  // Serves the braced lists in event(). The list is gone after the call, but the returned pointer
  // is to a string literal, which lives as long as the program.
  const char* pick(std::initializer_list<const char*> l) { return l.begin()[below(l.size())]; }

  // A path to a random object in the document (the root or an event).
  JsonValue& some_object(JsonValue& doc) {
    // An earlier mutation may have removed "events" or put another value in its place, so the
    // member is looked up again each time.
    JsonValue* ev = core::json_object_get(doc, "events");
    // With events present, two draws in three go to an event and one to the root.
    if (ev && ev->is_array() && !ev->arr.empty() && below(3)) {
      JsonValue& e = ev->arr[below(ev->arr.size())];
      // An event may have been replaced by a number or a text; then the root is changed instead.
      if (e.is_object()) return e;
    }
    return doc;
  }

  void mutate(JsonValue& doc) {
    // This reference may point into the events list. Case 5 and the default case grow or overwrite
    // that list, so o must not be used after they have done so.
    JsonValue& o = some_object(doc);
    static const char* unknown[] = {"user", "email", "Kind", "count2", "schema ", "x"};
    // Seven draws, of which 3 and 4 both replace a value, the change that can hit any field with
    // any type.
    switch (below(7)) {
      case 0:
        if (!o.obj.empty()) o.obj.erase(o.obj.begin() + below(o.obj.size()));
        break;
      case 1:
        // Adds a second member of the same name, which both readings must report as a field that
        // appears twice, unless something else is found first.
        if (!o.obj.empty()) o.obj.push_back(o.obj[below(o.obj.size())]);
        break;
      case 2:
        // The + 1 lets the unknown field land at the end as well as before any member.
        o.obj.insert(o.obj.begin() + below(o.obj.size() + 1), core::JsonMember(pick(unknown), any_value()));
        break;
      case 3:
      case 4:
        if (!o.obj.empty()) o.obj[below(o.obj.size())].value = any_value();
        break;
      case 5: {
        JsonValue* ev = core::json_object_get(doc, "events");
        if (ev && ev->is_array()) {
          // Three times in four one event is added, otherwise 10 to 409 copies. Nine sessions or
          // 401 views are already refused, so the long runs reach the per-kind limits.
          const uint64_t n = below(4) ? 1 : 10 + below(400);
          const JsonValue e = event();
          for (uint64_t k = 0; k < n; ++k) ev->arr.push_back(e);
        }
        break;
      }
      default: {
        JsonValue* ev = core::json_object_get(doc, "events");
        if (ev && ev->is_array() && !ev->arr.empty()) ev->arr[below(ev->arr.size())] = any_value();
        break;
      }
    }
  }

  // Starts from a written batch with up to five events and applies up to three mutations; one draw
  // in four applies none. That supplies accepted texts as well as refused ones.
  std::string batch() {
    UsageBatch b{"0123456789abcdef", "0123456789abcdef0123456789abcdef", "0.1.0-beta.2", "linux", "x86_64", 490000, {}};
    JsonValue doc = usage_batch_to_json(b);
    const uint64_t events = below(6);
    // Must come before the mutations: afterwards the last member need not be the events list any
    // more.
    for (uint64_t k = 0; k < events; ++k) doc.obj.back().value.arr.push_back(event());
    const uint64_t rounds = below(4);
    for (uint64_t k = 0; k < rounds; ++k) mutate(doc);
    std::string text = below(2) ? core::json_to_string(doc) : core::json_to_string_pretty(doc);
    // Now and then a broken text: the check must name the JSON error at the root.
    if (below(40) == 0) text.resize(below(text.size() + 1));
    return text;
  }
};

// Writes each batch to its own file, keeps this program's verdict, lets the Python checker judge
// the same files, and then compares the two lists by index.
TEST(UsageCheck, AgreesWithAnIndependentReadingOnMutatedBatches) {
  nt::TempDir dir;
  Mutator m;
  constexpr int kBatches = 10'000;
  std::vector<std::string> want;
  std::string args;
  for (int i = 0; i < kBatches; ++i) {
    const std::string text = m.batch();
    const std::string path = dir.file("b" + std::to_string(i) + ".json");
    std::ofstream(path, std::ios::binary) << text;
    std::string r = result_of(text);
    // The reader's position and wording are this program's: compare the place only.
    if (r.starts_with("$: JSON error at byte ")) r = "$: JSON error";
    want.push_back(r);
    // xargs splits this text at blanks, so the path of the temporary folder must not contain any.
    // The order of the paths is what ties got[i] to want[i].
    args += " " + path;
  }
  // Ten thousand paths can be too long for one command line, so they go through a file that xargs
  // reads.
  const std::string list = dir.file("args.txt");
  std::ofstream(list) << args;
  const std::string out = dir.file("python.txt");
  const std::string cmd = "xargs -a " + list + " " + nt::python() + " " +
                          (nt::source_dir() / "src/analytics/tests/usage_batch_checker.py").string() + " > " + out;
  ASSERT_EQ(nt::run(cmd), 0);
  // xargs may split the list over several runs; their outputs follow in order.
  const std::string text = nt::slurp(out);
  std::vector<std::string> got;
  // Cuts the output into lines without their newline; the last line is expected to end with one
  // too.
  for (size_t from = 0; from < text.size();) {
    const size_t end = text.find('\n', from);
    got.push_back(text.substr(from, end - from));
    from = end + 1;
  }
  // Has to stop the test on a mismatch, because the loop below reads both lists with the same
  // index.
  ASSERT_EQ(got.size(), want.size());
  int differ = 0, accepted = 0;
  for (int i = 0; i < kBatches; ++i) {
    accepted += want[i].starts_with("ok ");
    // The counter is raised only for a mismatch, and all mismatches are counted though just the
    // first ten are printed.
    if (got[i] != want[i] && ++differ <= 10)
      ADD_FAILURE() << "batch " << i << ": ours " << want[i] << ", reference " << got[i];
  }
  EXPECT_EQ(differ, 0);
  // The mutations reach both sides of the check.
  EXPECT_GT(accepted, kBatches / 20);
  // Keeps the comparison from becoming hollow: of 10000 batches more than 500 and fewer than 5000
  // must be accepted. If nearly all fell on one side, agreement would prove little.
  EXPECT_LT(accepted, kBatches / 2);
}

}  // namespace
}  // namespace qx::analytics
