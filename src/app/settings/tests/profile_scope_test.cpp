// The profile cards' shared parts: labels of time-range texts, the profiles
// patch, and the keyed id hash.
#include <gtest/gtest.h>

#include <set>

#include "app/settings/profile_scope.hpp"

namespace qx::app {
namespace {

TEST(ProfileScope, LabelsPatchAndIds) {
  const std::pair<const char*, const char*> labels[] = {
      {"anchored:", "From a candle"},
      {"anchored:1767571200", "From a candle"},
      {"anchored", "anchored"},
      {"session", "Today"},
      {"current_bar", "This candle"},
      {"visible", "On screen"},
      {"composite:5", "Last 5 days"},
      {"composite:20", "Last 20 days"},
      {"per_session:5", "Each of the last 5 days"},
      {"composite:10", "composite:10"},
      {"", ""},
      {"Session", "Session"},
  };
  for (const auto& [scope, label] : labels) EXPECT_EQ(profile_scope_label(scope), label) << scope;
  EXPECT_EQ(std::size(kProfileScopeChoices), 6u);

  std::vector<UiAction> q;
  queue_profiles_patch(7, q, {});
  queue_profiles_patch(9, q, {"session", "anchored:5"});
  ASSERT_EQ(q.size(), 2u);
  EXPECT_EQ(q[0].kind, UiActionKind::PanelPatch);
  EXPECT_EQ(q[0].panel, 7u);
  EXPECT_EQ(core::json_to_string(q[0].patch), R"({"profiles":[]})");
  EXPECT_EQ(core::json_to_string(q[1].patch), R"({"profiles":["session","anchored:5"]})");

  EXPECT_EQ(ui_hash_str_u64_b(kUiIdKey2, "pop-scope", 3, 1), ui_hash_str_u64_b(kUiIdKey2, "pop-scope", 3, 1));
  EXPECT_NE(ui_hash_str_u64_b(kUiIdKey1, "qx-popover", 3, 0), ui_hash_str_u64_b(kUiIdKey2, "qx-popover", 3, 0));
  // Columns of one chart, one column of two charts, and texts that differ only in length.
  std::set<uint64_t> seen;
  for (uint64_t panel = 1; panel <= 50; ++panel)
    for (uint64_t column = 0; column < 8; ++column)
      seen.insert(ui_hash_str_u64_b(kUiIdKey2, "pop-scope", panel, column));
  EXPECT_EQ(seen.size(), 400u);
  EXPECT_NE(ui_hash_str_u64_b(kUiIdKey1, std::string_view("a\0", 2), 0, 0), ui_hash_str_u64_b(kUiIdKey1, "a", 0, 0));
}

}  // namespace
}  // namespace qx::app
