// The runtime plan read from a manifest: neutral records for unreadable entries,
// list lengths equal to the manifest's arrays, and the held and cut values.
#include <gtest/gtest.h>

#include <cmath>

#include "core/json.hpp"
#include "strat/plan.hpp"

namespace qx::strat {
namespace {

// Fills only the JSON side of the module; handlers and timers are separate typed fields that a
// test sets itself.
wasm::ScriptModule module_of(const char* manifest) {
  wasm::ScriptModule m;
  auto v = core::json_parse(manifest);
  EXPECT_TRUE(v) << manifest;
  if (v) m.manifest_json = *v;
  return m;
}

TEST(RuntimePlan, DataRequests) {
  // Input 1 serves as a number of milliseconds, while input 3 exceeds 65535 to reach the 16-bit
  // limit of a sequence count.
  std::vector<double> inputs(64, 0.0);
  inputs[1] = 2500;
  inputs[3] = 70000;
  wasm::ScriptModule m = module_of(R"({
    "needs": {"book": "levels", "orders": true, "events": 1},
    "features": [{"kind":"recent.delta"}, 5, {"kind":"session.poc"}],
    "price_queries": [
      {"table":"recent","field":"delta"},
      {"table":"recent","field":"delta","within_ms":{"input":1}},
      {"table":"book","field":"stacked","side":"ask","within_ms":1e12},
      {"table":"iceberg","field":"hidden","side":"bid"},
      {"table":"book","field":"size"},
      {"table":"footprint","field":"imbalance"},
      {"table":"session","field":"largest"},
      {"table":"zone","field":"end_price","site":7},
      {"table":"ray","field":"state","site":65536},
      "x"],
    "seqs": [{"kind":"session.naked_pocs"}, {"kind":"session.naked_pocs","n":{"input":3}},
             {"kind":"footprint.stacked","side":"buy"}, {"kind":"footprint.stacked"}, {"kind":"footprint.rows"}, 3]
  })");
  m.manifest.handlers.resize(3);
  m.manifest.handlers[0].event = wasm::EventKind::Touch;
  // A zero period becomes 1 ms, the one read from input 1 gives 2500 ms, and handler 0, which sets
  // none here, gets 5000 ms.
  m.manifest.handlers[1].quiet_period = {wasm::Operand::Kind::Const, 0.0, 0};
  m.manifest.handlers[2].quiet_period = {wasm::Operand::Kind::Input, 0.0, 1};
  m.manifest.handlers[2].once_per_episode = true;
  // 0.4 rises to 1 and 1e10 drops to the 32-bit maximum, so neither period ends up as 0 or wraps.
  m.manifest.timers.push_back({0.4, 0, 0});
  m.manifest.timers.push_back({1e10, 0, 1});

  RuntimePlan p = build_runtime_plan(m, inputs, 2);
  EXPECT_EQ(p.needs.book, 2);
  EXPECT_EQ(p.needs.orders, 1);
  // The manifest gives 1, a number and not true, so the need stays 0.
  EXPECT_EQ(p.needs.events, 0);
  EXPECT_EQ(p.needs.reserved, 255);
  ASSERT_EQ(p.features.size(), 3u);
  EXPECT_EQ(p.features[0].kind, 0);
  // The unreadable entry 5 gets the neutral kind 9 in its own place, so the third feature keeps
  // index 2.
  EXPECT_EQ(p.features[1].kind, 9);
  EXPECT_EQ(p.features[2].kind, 7);
  EXPECT_EQ(p.features[2].p1, 7);

  // Kind 12 is the neutral record. It stands for a recent delta without a time, a book size
  // without a side, site 65536, which does not fit 16 bits, and the bare text. The footprint query
  // without a side is still valid and has 255 as its side. 1e12 ms is held at the 32-bit maximum.
  const PriceQueryPlan want[] = {{12, 0, 0, 0},  {2, 1, 0, 2500}, {6, 1, 0, 4294967295u}, {8, 0, 0, 0},  {12, 0, 0, 0},
                                 {9, 255, 0, 0}, {1, 5, 0, 0},    {11, 0, 7, 0},          {12, 0, 0, 0}, {12, 0, 0, 0}};
  ASSERT_EQ(p.price_queries.size(), std::size(want));
  for (size_t i = 0; i < std::size(want); i++) {
    EXPECT_EQ(p.price_queries[i].kind, want[i].kind) << i;
    EXPECT_EQ(p.price_queries[i].arg, want[i].arg) << i;
    EXPECT_EQ(p.price_queries[i].site, want[i].site) << i;
    EXPECT_EQ(p.price_queries[i].value, want[i].value) << i;
  }
  // Packed as kind in the low byte, side from bit 8 and count from bit 16. A missing count of
  // naked_pocs is 5, 70000 is held at 65535, a missing side is 2, and the unreadable entry becomes
  // kind 2 with count 0.
  EXPECT_EQ(p.seqs, (std::vector<SeqPlan>{2u | 5u << 16, 2u | 65535u << 16, 1u | 1u << 8, 1u | 2u << 8, 0u, 2u}));

  ASSERT_EQ(p.handlers.size(), 3u);
  EXPECT_EQ(p.handlers[0].quiet_ms, 5000u);
  EXPECT_EQ(p.handlers[0].event, wasm::EventKind::Touch);
  EXPECT_EQ(p.handlers[1].quiet_ms, 1u);
  EXPECT_EQ(p.handlers[2].quiet_ms, 2500u);
  EXPECT_EQ(p.handlers[2].once_per_episode, 1);
  EXPECT_EQ(p.timers, (std::vector<uint32_t>{1, 4294967295u}));
}

TEST(RuntimePlan, OutputDeclarations) {
  wasm::ScriptModule m = module_of(R"({
    "plots": [
      {"title":"ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmn","pane":"price","width":0,"color":4294967296},
      {"title":"123456789012345678901234567890\u00e9","pane":"osc","width":300,"style":"area","color":255},
      {"pane":"vol","width":2.5,"style":"bars"},
      {"pane":"osc","width":2.0},
      {"pane":7},
      1],
    "levels": [{"value":{"const":1.5}}, {"value":{"input":0}}, {}],
    "shades": [{"a":{"plot":1},"b":{"level":65538},"color":16711680}, 0],
    "marks": [{"when":"immediately","shape":"diamond","at":"below"}, {"shape":"star","at":"left"}],
    "alerts": [{"every_ms":250,"when":"immediately"}, {"every_ms":"1s"}],
    "zones": [{"until":12,"style":"dashed"}, {"until":"session_end"}, {"until":-5}, {"until":"touched","style":"x"}],
    "rays": [{"until":"forever","style":"dotted"}],
    "watches": [{"name":"spread"}, {}]
  })");
  RuntimePlan p = build_runtime_plan(m, std::vector<double>(64, 0.0), std::nullopt);
  ASSERT_EQ(p.plots.size(), 6u);
  // Cut after 31 bytes: 26 capitals and five small letters.
  EXPECT_EQ(p.plots[0].title.view(), "ABCDEFGHIJKLMNOPQRSTUVWXYZabcde");
  EXPECT_EQ(p.plots[0].pane, 0);
  EXPECT_EQ(p.plots[0].width, 1);
  EXPECT_EQ(p.plots[0].color, 0u);
  EXPECT_EQ(p.plots[0].style, 1);
  EXPECT_EQ(p.plots[1].title.length, 30);  // the 31st byte is inside a two-byte character
  EXPECT_EQ(p.plots[1].pane, 1);
  EXPECT_EQ(p.plots[1].width, 255);
  EXPECT_EQ(p.plots[1].style, 5);
  EXPECT_EQ(p.plots[1].color, 255u);
  EXPECT_EQ(p.plots[2].pane, 2);
  // 2.5 is not whole and falls back to 1, whereas 2.0 below reads as 2.
  EXPECT_EQ(p.plots[2].width, 1);
  EXPECT_EQ(p.plots[2].style, 1);
  EXPECT_EQ(p.plots[3].pane, 1);
  EXPECT_EQ(p.plots[3].width, 2);
  EXPECT_EQ(p.plots[4].pane, 3);  // a pane that is not a text is named "new"
  // The unreadable last entry still fills its place with its own number, so plan and manifest
  // positions agree.
  EXPECT_EQ(p.plots[5].number, 5);
  EXPECT_EQ(p.plots[5].pane, 0);

  ASSERT_EQ(p.levels.size(), 3u);
  EXPECT_EQ(p.levels[0].value, 1.5);
  // The input form of a level gives NaN even though input 0 holds 0.0; the const form above is
  // read.
  EXPECT_TRUE(std::isnan(p.levels[1].value));
  EXPECT_TRUE(std::isnan(p.levels[2].value));
  EXPECT_EQ(p.levels[2].number, 2);
  ASSERT_EQ(p.shades.size(), 2u);
  EXPECT_EQ(p.shades[0].a, 1);
  // The low 16 bits are kept: 65538 - 65536 = 2.
  EXPECT_EQ(p.shades[0].b, 2);
  EXPECT_EQ(p.shades[0].color, 16711680u);
  EXPECT_EQ(p.shades[1].a, 0);
  ASSERT_EQ(p.marks.size(), 2u);
  EXPECT_EQ(p.marks[0].immediate, 1);
  EXPECT_EQ(p.marks[0].shape, 7);
  EXPECT_EQ(p.marks[0].position, 2);
  EXPECT_EQ(p.marks[1].shape, 0);
  EXPECT_EQ(p.marks[1].position, 0);
  EXPECT_EQ(p.alerts[0].every_ms, 250.0);
  EXPECT_TRUE(p.alerts[0].immediate);
  EXPECT_EQ(p.alerts[1].every_ms, 0.0);
  ASSERT_EQ(p.zones.size(), 4u);
  // A numeric until is kind 4 with the number kept, and -5 is held at 0; the unknown word
  // "touched" gives kind 0.
  EXPECT_EQ(p.zones[0].until_kind, 4u);
  EXPECT_EQ(p.zones[0].until_value, 12u);
  EXPECT_EQ(p.zones[0].style, 2);
  EXPECT_EQ(p.zones[1].until_kind, 2u);
  EXPECT_EQ(p.zones[2].until_kind, 4u);
  EXPECT_EQ(p.zones[2].until_value, 0u);
  EXPECT_EQ(p.zones[3].until_kind, 0u);
  EXPECT_EQ(p.zones[3].style, 0);
  EXPECT_EQ(p.rays[0].until_kind, 3u);
  EXPECT_EQ(p.rays[0].style, 3);
  ASSERT_EQ(p.watches.size(), 2u);
  EXPECT_EQ(p.watches[0].view(), "spread");
  EXPECT_EQ(p.watches[1].length, 0);
  EXPECT_TRUE(p.features.empty());
}

// A float without fraction reads as an integer over the whole signed 64-bit range, and
// not past it.
TEST(RuntimePlan, WholeFloatsReadAsIntegersUpToTheI64Range) {
  // The limit is 2^63, about 9.223e18. Width 9.21e18 is read and held at 255; 9.3e18 lies past it
  // and falls back to width 1 and colour 0.
  wasm::ScriptModule m = module_of(R"({
    "plots": [{"width":9.21e18,"color":-9.22e18}, {"width":9.3e18,"color":9.3e18}],
    "shades": [{"a":{"plot":9.215e18},"b":{"level":-9.3e18}}]
  })");
  RuntimePlan p = build_runtime_plan(m, std::vector<double>(64, 0.0), std::nullopt);
  ASSERT_EQ(p.plots.size(), 2u);
  EXPECT_EQ(p.plots[0].width, 255);
  // The low 32 bits of the negative integer are kept. The conversion goes through int64_t because
  // casting a negative double this large straight to an unsigned type is undefined.
  EXPECT_EQ(p.plots[0].color, uint32_t(uint64_t(int64_t(-9.22e18))));
  EXPECT_EQ(p.plots[1].width, 1);
  EXPECT_EQ(p.plots[1].color, 0u);
  ASSERT_EQ(p.shades.size(), 1u);
  EXPECT_EQ(p.shades[0].a, 32768);  // the low 16 bits of the double nearest 9.215e18
  EXPECT_EQ(p.shades[0].b, 0);
}

TEST(RuntimePlan, ManifestNotAnObject) {
  // Valid JSON but an array, so the expectation in module_of holds and the plan has empty lists
  // rather than an error.
  wasm::ScriptModule m = module_of("[1,2]");
  RuntimePlan p = build_runtime_plan(m, std::vector<double>(64, 0.0), 0);
  EXPECT_TRUE(p.features.empty() && p.plots.empty() && p.price_queries.empty());
  EXPECT_EQ(p.needs.book, 0);
}

}  // namespace
}  // namespace qx::strat
