#pragma once
// Helpers shared by the shell's tests.
#include <gtest/gtest.h>

#include <string_view>

#include "core/json.hpp"
#include "shell/layout.hpp"

namespace qx::shell::testing_util {

// Parses JSON text written in a test; a typo in the test fails it.
inline core::JsonValue parse(std::string_view t) {
  auto v = core::json_parse(t);
  EXPECT_TRUE(v.has_value()) << t;
  return v ? *v : core::JsonValue{};
}

// A panel of a kind with an id and empty settings.
inline DockPanel panel(uint64_t id, std::string kind = "chart") {
  DockPanel p;
  p.id = id;
  p.kind = std::move(kind);
  return p;
}

}  // namespace qx::shell::testing_util
