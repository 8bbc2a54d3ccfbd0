// The manifest reader with its handlers, filters and timers.
#include <gtest/gtest.h>

#include "core/json.hpp"
#include "testkit.hpp"

namespace qx::wasm {
namespace {

using namespace test;

// Checks how manifest JSON turns into a `ManifestInfo`, and the exact text a refused manifest
// gives. `read` parses a string and hands the result to `read_manifest`; text that does not parse
// also fails the test, so a typo in a row is not mistaken for a refusal. `error_of` folds the
// outcome into one string, which lets the tables hold accepted and refused manifests side by side.
// Where the values matter, the tests call `read` and look at the fields. `meta` from the test kit
// supplies the manifest to which extra keys are appended.
std::expected<ManifestInfo, std::string> read(const std::string& text) {
  auto j = core::json_parse(text);
  if (!j) {
    ADD_FAILURE() << "bad test JSON: " << text;
    return std::unexpected("bad JSON");
  }
  return read_manifest(*j, {});
}

// Success becomes a marker string, so a table row needs a single expected text. "(accepted)" says
// nothing about the values that were read.
std::string error_of(const std::string& text) {
  auto r = read(text);
  return r ? "(accepted)" : r.error();
}

// The full memory map as a `layout` member without outer braces, for manifests assembled by hand.
// Text ends where seq begins: 147456 + 65536 = 212992. The heap address 282624 is 0x45000, the
// number quoted by the `memory.heap` refusals, so the two must change together.
const std::string kLayout =
    "\"layout\":{\"ctx\":4096,\"inputs\":8192,\"event\":9216,\"out\":12288,\"out_cap\":4096,\"text\":147456,"
    "\"text_cap\":65536,\"seq\":212992,\"seq_cap\":1024,\"heap\":282624}";

// Takes a whole layout object, so a row can pass a partial one. The rows rely on the order of the
// checks: `{"out_cap":4096.5}` is refused for its value and `stack` for being unknown, although
// other areas are absent in both.
std::string with_layout(const std::string& layout) {
  return "{\"kind\":\"indicator\",\"layout\":" + layout + "}";
}

// Builds a JSON list of n equal items to step just over a count limit: `list_of(3, "0")` gives
// `[0,0,0]`, and n = 0 gives `[]`. The item is pasted as raw JSON, so a string item must bring its
// own quotes.
std::string list_of(int n, const std::string& item) {
  std::string s = "[";
  for (int i = 0; i < n; i++) s += (i ? "," : "") + item;
  return s + "]";
}

TEST(Manifest, KeyRules) {
  // Many rows come in pairs around a limit: heap 282623 against 282624, 64 inputs against 65,
  // 65536 ladders against 65537. Others fix how types are judged: 2.0 passes as an integer, a
  // `kind` of the wrong type counts as missing, and a `memory` that is no object is ignored. A
  // heap of -1 is refused even though its unsigned form, 0xffffffffffffffff, is above 0x45000. The
  // hash starting with `+` has 16 characters, so its length alone would not refuse it.
  struct Case {
    std::string text;
    std::string error;
  } cases[] = {
      {meta(), "(accepted)"},
      {meta(",\"min_host_minor\":2.0"), "(accepted)"},
      {meta(",\"min_host_minor\":3"), "made by a newer Ostrevo (needs host version 3, this is 2); update the app"},
      {meta(",\"min_host_minor\":-1"), "`min_host_minor` must be a non-negative integer"},
      {meta(",\"min_host_minor\":4294967296"), "`min_host_minor` must be a non-negative integer"},
      {"{\"kind\":\"Strategy\"," + kLayout + "}", "unknown script kind `Strategy`"},
      {"{\"kind\":1," + kLayout + "}", "`kind` is missing"},
      {"{\"kind\":\"indicator\"}", "`layout` is missing (the memory map of the ABI)"},
      {with_layout("{}"), "`layout.ctx` is missing"},
      {with_layout("{\"stack\":1,\"ctx\":4096}"), "`layout.stack` is unknown to this host"},
      {with_layout("{\"out_cap\":4096.5}"),
       "`layout.out_cap` is 4096.5 but this host uses 4096 (incompatible memory map)"},
      {with_layout("{\"ctx\":\"4096\"}"), "`layout.ctx` is \"4096\" but this host uses 4096 (incompatible memory map)"},
      {meta(",\"memory\":{\"heap\":282623}"),
       "`memory.heap` 0x44fff lies in the host areas (the script region starts at 0x45000)"},
      {meta(",\"memory\":{\"heap\":-1}"),
       "`memory.heap` 0xffffffffffffffff lies in the host areas (the script region starts at 0x45000)"},
      {meta(",\"memory\":{\"heap\":282624}"), "(accepted)"},
      {meta(",\"memory\":{\"heap\":\"x\"}"), "`memory.heap` must be an address"},
      {meta(",\"memory\":5"), "(accepted)"},
      {meta(",\"source_hash\":\"0123456789abcde\""), "`source_hash` is not 16 hex digits"},
      {meta(",\"source_hash\":\"+123456789abcdef\""), "`source_hash` is not 16 hex digits"},
      {meta(",\"semantic_hash\":\"0123456789abcdef0\""), "`semantic_hash` is not 16 hex digits"},
      {meta(",\"inputs\":" + list_of(65, "{}")), "65 inputs (the inputs area holds 64)"},
      {meta(",\"inputs\":" + list_of(64, "{}")), "(accepted)"},
      {meta(",\"features\":" + list_of(385, "0")), "385 features (the ctx block holds 384)"},
      {meta(",\"plots\":{}"), "`plots` must be a list"},
      {meta(",\"ladders\":65536"), "(accepted)"},
      {meta(",\"ladders\":65537"), "`ladders` must be a count or a list"},
      {meta(",\"ladders\":2.5"), "`ladders` must be a count or a list"},
      {meta(",\"tags\":" + list_of(65537, "0")), "`tags` has 65537 entries (at most 65536)"},
  };
  // The comparison is on the whole message, so rewording an error in the reader breaks its row
  // here. The streamed manifest tells which row failed.
  for (const Case& c : cases) EXPECT_EQ(error_of(c.text), c.error) << c.text;
}

TEST(Manifest, ReadsCountsLinesHashesAndDefaults) {
  // One manifest mixes good and odd values, because bad defaults and line numbers are replaced
  // rather than refused.
  auto m = read(
      meta(",\"name\":\"N\",\"source_hash\":\"00000000000000FF\",\"semantic_hash\":\"aBcDeF0123456789\","
           "\"inputs\":[{\"default\":2},{\"default\":1.5},{\"default\":\"x\"},{\"default\":1e400},3],"
           "\"plots\":[{\"line\":-4},{\"line\":5000000000},{\"line\":7}],\"watches\":[],\"logs\":3,\"seqs\":[1,2]"));
  // `m.error()` is evaluated only when the assertion fails, which is the one case in which an
  // error exists.
  ASSERT_TRUE(m) << m.error();
  EXPECT_EQ(m->name, "N");
  // Hash digits may be upper, lower or mixed case; 00000000000000FF reads as 255.
  EXPECT_EQ(m->source_hash, 255u);
  EXPECT_EQ(m->semantic_hash, 0xABCDEF0123456789ull);
  // Positions are kept: a string default, 1e400 (beyond the range of a double) and the entry 3,
  // which is no object, each yield 0.0 instead of shifting the later inputs.
  EXPECT_EQ(m->input_defaults, (std::vector<double>{2.0, 1.5, 0.0, 0.0, 0.0}));
  // Line numbers are clamped to 32 bits: -4 becomes 0 and 5000000000 becomes 4294967295.
  EXPECT_EQ(m->plot_lines, (std::vector<uint32_t>{0, 4294967295u, 7}));
  // The presence of a `watches` list sets `debug`, even when the list is empty; `null` further
  // down counts as absent.
  EXPECT_TRUE(m->debug);
  EXPECT_EQ(m->watches, 0u);
  // `logs` is given as a count and `seqs` as a list whose length is the count; both forms are
  // allowed.
  EXPECT_EQ(m->logs, 3u);
  EXPECT_EQ(m->seqs, 2u);
  auto no_watches = read(meta(",\"watches\":null"));
  ASSERT_TRUE(no_watches);
  EXPECT_FALSE(no_watches->debug);
}

TEST(Manifest, HandlersFiltersAndTimers) {
  // Wraps one or more comma-separated handler objects into the list, so the index in the
  // `handlers[0]` messages is the position in `body`.
  auto handler = [](const std::string& body) { return meta(",\"handlers\":[" + body + "]"); };
  // The timer row with 1e-310 is a subnormal double: tiny but still above zero, so it passes the
  // rule that refuses 0 and -5.
  struct Case {
    std::string text;
    std::string error;
  } cases[] = {
      {handler("{\"on\":\"Trade\"}"), "handlers[0]: unknown event `Trade`"},
      {handler("\"trade\""), "handlers[0].on is missing"},
      {handler("{\"on\":\"trade\",\"filter\":[[\"price\",\"=\",5]]}"), "handlers[0].filter: unknown comparison"},
      {handler("{\"on\":\"trade\",\"filter\":[[\"price\",\">\",{\"input\":64}]]}"),
       "handlers[0].filter: input index out of range"},
      {handler("{\"on\":\"trade\",\"filter\":[[\"price\",\">\",{}]]}"),
       "handlers[0].filter: operand must be {\"const\":..} or {\"input\":..}"},
      {handler("{\"on\":\"trade\",\"filter\":[[\"price\",\">\"]]}"),
       "handlers[0].filter: each term is [field, op, operand]"},
      {handler("{\"on\":\"trade\",\"filter\":[[1,\">\",1]]}"), "handlers[0].filter: field must be a name"},
      {handler("{\"on\":\"trade\",\"quiet_ms\":true}"),
       "handlers[0].quiet_ms: operand must be {\"const\":..} or {\"input\":..}"},
      // An event without fields drops its terms; a name that is no field of an event
      // with fields refuses the module, as a malformed term does.
      {handler("{\"on\":\"bar_close\",\"filter\":[[\"price\",\">\",1]]}"), "(accepted)"},
      {handler("{\"on\":\"order\",\"filter\":[[\"is_buy\",\"==\",1]]}"),
       "handlers[0].filter: `is_buy` is not a field of `order` events"},
      {handler("{\"on\":\"trade\",\"filter\":[[\"nothing\",\">\",{\"const\":null}]]}"),
       "handlers[0].filter: `nothing` is not a field of `trade` events"},
      {handler("{\"on\":\"bar_close\",\"filter\":[[\"price\",\"=\",1]]}"), "handlers[0].filter: unknown comparison"},
      {meta(",\"timers\":[{\"every_ms\":0}]"), "timers[0].every_ms must be a positive number"},
      {meta(",\"timers\":[{\"every_ms\":-5}]"), "timers[0].every_ms must be a positive number"},
      {meta(",\"timers\":[{\"every_ms\":\"1\"}]"), "timers[0].every_ms must be a positive number"},
      {meta(",\"timers\":[{\"every_ms\":1e-310}]"), "(accepted)"},
  };
  for (const Case& c : cases) EXPECT_EQ(error_of(c.text), c.error) << c.text;

  // Three handlers in one manifest: a trade with one absent operand, a touch, and an event with
  // nothing but its name.
  auto m = read(
      handler("{\"on\":\"trade\",\"filter\":[[\"is_buy\",\"==\",1],[\"price\",\">\",{\"const\":null}],[\"size\",\">=\","
              "{\"input\":3}]],\"quiet_ms\":{\"input\":2.0},\"line\":12,\"once_per_episode\":1},"
              "{\"on\":\"touch\",\"filter\":[[\"side\",\">\",0]],\"once_per_episode\":true},{\"on\":\"event\"}"));
  ASSERT_TRUE(m) << m.error();
  // Must stop the test when the count is off, since the indexing below would run past the vector.
  ASSERT_EQ(m->handlers.size(), 3u);
  const HandlerSpec& t = m->handlers[0];
  EXPECT_EQ(t.event, EventKind::Trade);
  // Three terms were written; the one with `{"const":null}` has no operand and is counted in
  // `dropped_terms`, so `size` moves up to index 1.
  ASSERT_EQ(t.terms.size(), 2u);
  EXPECT_EQ(t.dropped_terms, 1u);
  // `is_buy` is no number of its own in the event: it is read through slot 3 and carries an alias
  // value of 1.0.
  EXPECT_EQ(t.terms[0].field_kind, FieldKind::Alias);
  EXPECT_EQ(t.terms[0].slot, 3);
  EXPECT_EQ(t.terms[0].alias_value, 1.0);
  EXPECT_EQ(t.terms[1].field_kind, FieldKind::Number);
  EXPECT_EQ(t.terms[1].slot, 1);
  EXPECT_EQ(t.terms[1].comparison, Comparison::Ge);
  // An input operand keeps its index, 3, and leaves the constant at 0.0. `quiet_ms` uses the same
  // form, where the index 2.0 is accepted as 2.
  EXPECT_EQ(t.terms[1].operand, (Operand{Operand::Kind::Input, 0.0, 3}));
  EXPECT_EQ(t.quiet_period, (Operand{Operand::Kind::Input, 0.0, 2}));
  EXPECT_EQ(t.line, 12u);
  // The JSON number 1 does not switch this on; the touch handler, which has `true`, gets it.
  EXPECT_FALSE(t.once_per_episode);
  // Kept as dropped terms: a bar_close handler's two terms, an order's term with an
  // absent operand, a trade's; a touch's label is its text's length, a number.
  auto dropped =
      read(handler("{\"on\":\"bar_close\",\"filter\":[[\"price\",\">\",1],[\"size\",\"<\",2]]},"
                   "{\"on\":\"order\",\"filter\":[[\"price\",\">\",null],[\"price\",\">\",1]]},"
                   "{\"on\":\"trade\",\"filter\":[[\"price\",\">\",{\"const\":null}]]},"
                   "{\"on\":\"touch\",\"filter\":[[\"label\",\">\",0]]}"));
  ASSERT_TRUE(dropped) << dropped.error();
  ASSERT_EQ(dropped->handlers.size(), 4u);
  EXPECT_TRUE(dropped->handlers[0].terms.empty());
  EXPECT_EQ(dropped->handlers[0].dropped_terms, 2u);
  // A bare `null` drops a term just as `{"const":null}` does, and the valid term beside it stays.
  EXPECT_EQ(dropped->handlers[1].terms.size(), 1u);
  EXPECT_EQ(dropped->handlers[1].dropped_terms, 1u);
  EXPECT_EQ(dropped->handlers[2].dropped_terms, 1u);
  ASSERT_EQ(dropped->handlers[3].terms.size(), 1u);
  EXPECT_EQ(dropped->handlers[3].dropped_terms, 0u);
  EXPECT_EQ(dropped->handlers[3].terms[0].field_kind, FieldKind::Number);
  EXPECT_EQ(dropped->handlers[3].terms[0].slot, 6);
  // Back to the first manifest `m`, not to `dropped`, whose handler 3 is also a touch.
  const HandlerSpec& touch = m->handlers[1];
  EXPECT_EQ(touch.event, EventKind::Touch);
  ASSERT_EQ(touch.terms.size(), 1u);
  EXPECT_EQ(touch.terms[0].field_kind, FieldKind::Number);
  EXPECT_EQ(touch.terms[0].slot, 1);  // `side` of a touch reads its kind
  EXPECT_TRUE(touch.once_per_episode);
  EXPECT_EQ(m->handlers[2].event, EventKind::Event);
  // The index is the handler's position in the list, counted from 0.
  EXPECT_EQ(m->handlers[2].index, 2);
  EXPECT_EQ(event_kind_from_name("touch"), EventKind::Touch);
  EXPECT_EQ(event_kind_from_name("session_start"), EventKind::SessionStart);
  // An unlisted name maps to `Unknown` rather than failing; the manifest reader is what turns such
  // a name into a refusal.
  EXPECT_EQ(event_kind_from_name("nope"), EventKind::Unknown);
}

}  // namespace
}  // namespace qx::wasm
