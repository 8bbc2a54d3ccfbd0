#pragma once
// The four scripts the "New" menu starts from: two indicators and two
// strategies, built into the program.
#include <array>
#include <optional>
#include <string_view>

namespace qx::app {

struct ScriptTemplate {
  std::string_view menu_label;
  std::string_view name;
  std::string_view text;
  bool is_strategy = false;
};

// In menu order; 1 to 3 are the "scripts.new_indicator", ".new_oscillator" and
// ".new_strategy" commands' texts, 4 the guided run's.
const std::array<ScriptTemplate, 4>& script_templates();
// The template of a "scripts.new_*" command.
std::optional<ScriptTemplate> script_template_for_command(std::string_view command);

}  // namespace qx::app
