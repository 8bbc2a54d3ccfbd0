#pragma once
// A user's keymap.json, written to a folder of its own and read back the way the App reads
// it at start (nothing of the built-in keys added to what the file binds).
#include <gtest/gtest.h>
#include <stdlib.h>

#include <filesystem>
#include <fstream>
#include <string>
#include <string_view>
#include <vector>

#include "shell/keymap.hpp"

namespace qx::app::test {

inline std::vector<shell::KeyBinding> user_keymap(std::string_view bindings_json) {
  char tmpl[] = "/tmp/qx-user-keymap-XXXXXX";
  if (!mkdtemp(tmpl)) {
    ADD_FAILURE() << "no folder for keymap.json";
    return {};
  }
  const std::string path = std::string(tmpl) + "/keymap.json";
  {
    std::ofstream f(path);
    f << R"({"version": 1, "bindings": )" << bindings_json << "}";
  }
  shell::KeymapLoad map = shell::keymap_load_file(path);
  std::filesystem::remove_all(tmpl);
  EXPECT_FALSE(map.message) << *map.message;
  return std::move(map.bindings);
}

}  // namespace qx::app::test
