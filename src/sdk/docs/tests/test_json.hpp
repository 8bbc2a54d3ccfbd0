#pragma once
// Helpers shared by the settings document tests: JSON text in, JSON text out.
#include <gtest/gtest.h>

#include <string>
#include <string_view>

#include "core/json.hpp"

namespace qx::sdk::test {

inline core::JsonValue J(std::string_view text) {
  auto v = core::json_parse(text);
  if (!v) ADD_FAILURE() << "bad test JSON: " << text;
  return v ? *v : core::JsonValue{};
}

inline std::string T(const core::JsonValue& v) {
  return core::json_to_string(v);
}

// A message the reader must give, or "" for success.
struct Case {
  const char* doc;
  const char* message;
};

}  // namespace qx::sdk::test
