// Feature definitions read from manifest entries: defaults, sizes by the instrument's
// quantity exponent, input references and every way a slot is left empty.
#include <gtest/gtest.h>

#include <cmath>
#include <optional>

#include "core/json.hpp"
#include "strat/feature_defs.hpp"

namespace qx::strat {
namespace {

// Feeds JSON feature entries to the spec reader and checks the slot or the refusal message that
// comes out. Entries pass through the parse helper, then through either the tolerant path, which
// turns a bad entry into an empty slot, or the strict one, which returns a message. The tolerant
// path also takes the script's input values and the instrument's quantity exponent, because sizes
// and windows may refer to inputs and sizes are stored as whole quantity units.
core::JsonValue parse(const char* text) {
  auto v = core::json_parse(text);
  EXPECT_TRUE(v) << text;
  // Malformed JSON in a table row records a failure and goes on with a default value, so the
  // remaining rows still run.
  return v ? *v : core::JsonValue{};
}

struct Case {
  const char* entry;
  // Without an exponent a size cannot be scaled: recent.delta with a "min" leaves the slot empty,
  // while the same feature without one still gets its default 10000 window.
  std::optional<uint8_t> qty_exp;
  features::FeatureSpec want;  // kind 9: empty slot
};

TEST(FeatureSpecs, EntriesToSlots) {
  std::vector<double> inputs(64, 0.0);
  // One fraction serves two roles: as a window 7.5 becomes 8, and as a size with exponent 1 it
  // becomes 75 units.
  inputs[2] = 7.5;
  inputs[3] = 0.0001;  // a size with many decimals, as a crypto script's input holds it
  // The wanted numbers are the kind and then p1 to p4. Windows and distances land in p3, sizes in
  // p4 as the size times ten to the power of the exponent: 0.25 with exponent 2 gives 25, and
  // 0.0001 with exponent 8 gives 10000. At exponent 2, 0.255 would be 25.5 units, so the slot
  // stays empty instead of being rounded.
  const Case cases[] = {
      {R"({"slot":3,"kind":"recent.delta","within_ms":5000})", 2, {0, 0, 0, 5000, 0}},
      {R"({"kind":"recent.speed"})", 2, {0, 5, 0, 1000, 0}},
      {R"({"kind":"recent.volume"})", 2, {0, 1, 0, 10000, 0}},
      {R"({"kind":"recent.big_trades"})", 2, {1, 1, 0, 30000, 0}},
      {R"({"kind":"recent.big_volume","min":{"const":3},"within":{"input":2}})", 0, {1, 0, 0, 8, 3}},
      {R"({"kind":"book.wall","side":"bid","min":0.25})", 2, {6, 0, 0, 100, 25}},
      {R"({"kind":"book.wall","side":"ask","min":0.255})", 2, {9, 0, 0, 0, 0}},
      {R"({"kind":"book.wall","side":"ask","min":50})", 0, {6, 1, 0, 100, 50}},
      {R"({"kind":"book.wall","side":"ask","min":-1})", 0, {9, 0, 0, 0, 0}},
      {R"({"kind":"book.wall","side":"ask","min":1,"max_distance":-1})", 0, {9, 0, 0, 0, 0}},
      {R"({"kind":"book.wall","side":"bid"})", 0, {9, 0, 0, 0, 0}},
      {R"({"kind":"book.wall","side":"ask","min":{"input":2}})", 1, {6, 1, 0, 100, 75}},
      {R"({"kind":"book.wall","side":"ask","min":{"input":64}})", 1, {9, 0, 0, 0, 0}},
      {R"({"kind":"recent.big_trades","min":{"input":3}})", 8, {1, 1, 0, 30000, 10000}},
      {R"({"kind":"book.wall","side":"bid","min":{"const":0.00005}})", 8, {6, 0, 0, 100, 5000}},
      {R"({"kind":"book.wall","side":1,"min":1})", 0, {9, 0, 0, 0, 0}},
      {R"({"kind":"book.pulled","side":"bid","levels":0})", 0, {9, 0, 0, 0, 0}},
      {R"({"kind":"book.stacked","side":"bid","levels":65536})", 0, {9, 0, 0, 0, 0}},
      {R"({"kind":"book.stacked","side":"ask","levels":3})", 0, {5, 1, 3, 10000, 0}},
      {R"({"kind":"book.bid_depth","levels":3})", 0, {9, 0, 0, 0, 0}},
      {R"({"kind":"book.ask_depth"})", 0, {2, 10, 1, 0, 0}},
      {R"({"kind":"book.imbalance","levels":5})", 0, {3, 5, 0, 0, 0}},
      {R"({"kind":"recent.delta","min":1})", std::nullopt, {9, 0, 0, 0, 0}},
      {R"({"kind":"recent.delta"})", std::nullopt, {0, 0, 0, 10000, 0}},
      {R"({"kind":"prev.ib_high"})", 0, {9, 0, 0, 0, 0}},
      {R"({"kind":"prev.val"})", 0, {8, 9, 0, 0, 0}},
      {R"({"kind":"session.ib_low"})", 0, {7, 11, 0, 0, 0}},
      {R"({"kind":"session.vwap"})", 0, {7, 6, 0, 0, 0}},
      {R"({"kind":"session.nope"})", 0, {9, 0, 0, 0, 0}},
      {R"({"kind":"recent"})", 0, {9, 0, 0, 0, 0}},
      {R"({"kind":"tape.delta"})", 0, {9, 0, 0, 0, 0}},
      {R"({"kind":"recent.delta","within":"30s"})", 0, {9, 0, 0, 0, 0}},
      {R"({"kind":"recent.delta","within_ms":null})", 0, {9, 0, 0, 0, 0}},
      {R"({"kind":7})", 0, {9, 0, 0, 0, 0}},
      {R"([1])", 0, {9, 0, 0, 0, 0}},
  };
  for (const Case& c : cases) {
    features::FeatureSpec got = feature_spec_from_entry(parse(c.entry), inputs, c.qty_exp);
    EXPECT_EQ(got.kind, c.want.kind) << c.entry;
    // For an empty slot only the kind matters, so the zeros in those rows are not compared.
    if (c.want.kind == kSpecNone) continue;
    EXPECT_EQ(got.p1, c.want.p1) << c.entry;
    EXPECT_EQ(got.p2, c.want.p2) << c.entry;
    EXPECT_EQ(got.p3, c.want.p3) << c.entry;
    EXPECT_EQ(got.p4, c.want.p4) << c.entry;
  }
}

// The instance holds 64 input slots; those past the script's declared inputs are 0. A
// reference to one of them reads 0, as the script itself would read it, and only an
// index of 64 or more leaves the slot empty.
TEST(FeatureSpecs, InputReferencesPastTheDeclaredInputsReadZero) {
  // Indexes 0 and 1 are declared; input 1 gives a distance of 9, and inputs 5 and 63 give 0, which
  // is a valid distance.
  const std::vector<double> declared = {4.0, 9.0};
  const Case cases[] = {
      {R"({"kind":"book.wall","side":"ask","min":1,"max_distance":{"input":1}})", 0, {6, 1, 0, 9, 1}},
      {R"({"kind":"book.wall","side":"ask","min":1,"max_distance":{"input":5}})", 0, {6, 1, 0, 0, 1}},
      {R"({"kind":"book.wall","side":"ask","min":1,"max_distance":{"input":63}})", 0, {6, 1, 0, 0, 1}},
      {R"({"kind":"book.wall","side":"ask","min":1,"max_distance":{"input":64}})", 0, {9, 0, 0, 0, 0}},
      {R"({"kind":"recent.delta","within_ms":{"input":5}})", 0, {9, 0, 0, 0, 0}},  // a 0 window is refused
  };
  for (const Case& c : cases) {
    features::FeatureSpec got = feature_spec_from_entry(parse(c.entry), declared, c.qty_exp);
    EXPECT_EQ(got.kind, c.want.kind) << c.entry;
    if (c.want.kind == kSpecNone) continue;
    EXPECT_EQ(got.p1, c.want.p1) << c.entry;
    EXPECT_EQ(got.p3, c.want.p3) << c.entry;
    EXPECT_EQ(got.p4, c.want.p4) << c.entry;
  }
  // Checks the operand reader directly: index 7 must yield a present value of zero, not an absent
  // one, since absence is what empties a slot.
  auto x = resolve_operand(parse(R"({"input":7})"), declared);
  ASSERT_TRUE(x);
  EXPECT_EQ(*x, 0.0);
}

// Pins the exact wording of the refusals, including the quoted names and the allowed ranges.
TEST(FeatureSpecs, ParseMessages) {
  const std::pair<const char*, const char*> cases[] = {
      {R"({})", R"(a feature needs a "kind", e.g. "recent.delta")"},
      {R"({"kind":"book.depth"})", R"(unknown feature "book.depth")"},
      {R"({"kind":"book.wall","side":"bid"})", R"(book.wall needs "min" (the smallest resting size))"},
      {R"({"kind":"book.wall","side":"bid","min":1,"max_distance":-3})",
       R"("max_distance" must be a number of ticks >= 0)"},
      {R"({"kind":"book.pulled","side":"bid","levels":0})", R"("levels" must be between 1 and 65535)"},
      {R"({"kind":"book.wall","min":1})", R"(this feature needs a "side": "bid" or "ask")"},
  };
  for (const auto& [params, text] : cases) {
    auto r = feature_spec_parse(parse(params), 2);
    // Stops here if an entry is accepted, because the error may only be read from a failed result.
    ASSERT_FALSE(r) << params;
    EXPECT_EQ(r.error(), text);
  }
}

}  // namespace
}  // namespace qx::strat
