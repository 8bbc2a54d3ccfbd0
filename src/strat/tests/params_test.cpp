// Strategy parameters read from a manifest's `strategy` member.
#include <gtest/gtest.h>

#include "strat/params.hpp"

namespace qx::strat {
namespace {

// On unparsable text the expectation is recorded and an empty value returned, so the caller goes
// on instead of reading a missing result.
core::JsonValue manifest(const std::string& strategy) {
  auto j = core::json_parse("{\"kind\":\"strategy\",\"strategy\":" + strategy + "}");
  EXPECT_TRUE(j) << strategy;
  return j ? *j : core::JsonValue();
}

const std::string kNoSize =
    "this strategy has no positive `size` in its first line; give it one, for example `strategy \"My idea\" with size "
    "= "
    "0.01`";

TEST(StrategyParams, Size) {
  // Inputs are addressed by position from 0: input 2 of three is 7, and of two it is out of range
  // and refused. 1.0 counts as whole, 1.5 does not. A numeric const wins over the input; the text
  // "x" does not, so input 0 gives 5.
  const std::vector<double> three = {5, 6, 7}, two = {5, 6};
  struct Case {
    std::string strategy;
    std::vector<double> inputs;
    std::string result;  // size or message
  } cases[] = {
      {"{\"size\":0.01}", {}, "0.010000"},
      {"{\"size\":0}", {}, kNoSize},
      {"{\"size\":-1}", {}, kNoSize},
      {"{\"size\":\"1\"}", {}, kNoSize},
      {"{\"size\":{\"input\":2}}", three, "7.000000"},
      {"{\"size\":{\"input\":2}}", two, kNoSize},
      {"{\"size\":{\"input\":1.0}}", two, "6.000000"},
      {"{\"size\":{\"input\":1.5}}", two, kNoSize},
      {"{\"size\":{\"input\":-1}}", two, kNoSize},
      {"{\"size\":{\"const\":\"x\",\"input\":0}}", two, "5.000000"},
      {"{\"size\":{\"const\":3,\"input\":0}}", two, "3.000000"},
      {"{}", {}, kNoSize},
      {"5", {}, kNoSize},
  };
  for (const Case& c : cases) {
    auto p = strat_params_from_manifest(manifest(c.strategy), c.inputs);
    // std::to_string prints six decimals, so one string column can hold either a size or a
    // message.
    EXPECT_EQ(p ? std::to_string(p->size) : p.error(), c.result) << c.strategy;
  }
  auto none = core::json_parse("{\"kind\":\"indicator\"}");
  EXPECT_EQ(strat_params_from_manifest(*none, {}).error(), "this script is not a strategy");
}

TEST(StrategyParams, OtherKeysAndDefaults) {
  auto p = strat_params_from_manifest(manifest("{\"size\":1}"), {});
  ASSERT_TRUE(p);
  EXPECT_EQ(*p, (StrategyParams{1.0, 0, 0, 20, 10000, Allow::Long, OnFault::KeepProtection, OnStale::Keep, true}));
  auto q = strat_params_from_manifest(
      manifest("{\"size\":1,\"max_position\":-3,\"max_loss_today\":{\"input\":0},\"max_orders_per_minute\":1e12,"
               "\"stale_after_ms\":0,\"allow\":\"both\",\"on_fault\":\"cancel_all\",\"on_stale\":\"exit\"}"),
      std::vector<double>{250.5});
  ASSERT_TRUE(q);
  // Out-of-range numbers are brought to a limit, not refused: -3 becomes 0, 1e12 the largest
  // 32-bit value, and a stale time of 0 becomes 1.
  EXPECT_EQ(*q, (StrategyParams{1.0, 0, 250.5, 4294967295u, 1, Allow::Both, OnFault::CancelAll, OnStale::Exit, true}));
  auto r = strat_params_from_manifest(
      manifest(
          "{\"size\":1,\"max_orders_per_minute\":-5,\"allow\":\"Short\",\"on_fault\":\"exit\",\"max_position\":2.5}"),
      {});
  ASSERT_TRUE(r);
  EXPECT_EQ(r->max_orders_per_minute, 0u);
  // Names match by case: "Short" is unknown and leaves the default, Long.
  EXPECT_EQ(r->allow, Allow::Long);
  EXPECT_EQ(r->on_fault, OnFault::Exit);
  EXPECT_EQ(r->max_position, 2.5);
}

TEST(StrategyParams, Latency) {
  auto at = [](const std::string& v) {
    return strat_manifest_latency_us(manifest("{\"size\":1,\"latency_us\":" + v + "}"), {});
  };
  // The number is scaled by 1000 and rounded: 1.4999 gives 1499.9, then 1500. Unlike the limits
  // above, a negative, huge or text value yields nothing at all.
  EXPECT_EQ(at("250"), 250000);
  EXPECT_EQ(at("1.4999"), 1500);
  EXPECT_EQ(at("-1"), std::nullopt);
  EXPECT_EQ(at("1e12"), std::nullopt);
  EXPECT_EQ(at("\"5\""), std::nullopt);
  EXPECT_EQ(strat_manifest_latency_us(manifest("{}"), {}), std::nullopt);
}

}  // namespace
}  // namespace qx::strat
