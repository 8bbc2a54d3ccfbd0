// The count texts every window shows: the singular for one and only for one.
#include <gtest/gtest.h>

#include "core/helpers.hpp"

namespace qx::core {
namespace {

TEST(CountText, TheSingularForOneTheGivenOrRegularPluralOtherwise) {
  struct Case {
    uint64_t n;
    const char* one;
    const char* many;
    const char* want;
  } cases[] = {
      {1, "trade", "", "1 trade"},
      {0, "trade", "", "0 trades"},
      {2, "trade", "", "2 trades"},
      {18446744073709551615ull, "bar", "", "18446744073709551615 bars"},
      {1, "company", "companies", "1 company"},
      {3, "company", "companies", "3 companies"},
      {0, "strategy", "strategies", "0 strategies"},
  };
  for (const Case& c : cases) EXPECT_EQ(count_text(c.n, c.one, c.many), c.want) << c.n << " " << c.one;
  EXPECT_EQ(count_noun(1, "was", "were"), "was");
  EXPECT_EQ(count_noun(0, "was", "were"), "were");
}

}  // namespace
}  // namespace qx::core
