#pragma once
// A readable text form of a scene's visible primitives, compared with golden
// files under tests/golden (QX_UPDATE_GOLDEN=1 rewrites them).
#include <string>

#include "scene/scene.hpp"

namespace qx::scene::testing {

std::string scene_dump(const PanelScene& s);
// Compares the dump with golden/<name>.txt; returns an empty string or the first difference.
std::string golden_compare(const std::string& name, const std::string& dump);
// Path of a file in this tests folder.
std::string test_file(const std::string& name);

}  // namespace qx::scene::testing
