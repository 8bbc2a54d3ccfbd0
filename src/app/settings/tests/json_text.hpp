#pragma once
// JSON texts in the settings cards' tests: a value from its text, a value as its compact text.
#include <gtest/gtest.h>

#include <string>
#include <string_view>

#include "core/json.hpp"

namespace qx::app::test {

inline core::JsonValue card_json(std::string_view text) {
  auto v = core::json_parse(text);
  EXPECT_TRUE(v) << text;
  return v ? *v : core::JsonValue::null();
}
inline std::string S(const core::JsonValue& v) {
  std::string out;
  core::json_write_value(v, out, false, 0);
  return out;
}

}  // namespace qx::app::test
