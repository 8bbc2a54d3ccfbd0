#pragma once
// The rows of the key bindings, searchable by chord, label or command id.
#include <span>
#include <string>
#include <vector>

namespace qx::shell {
struct KeyBinding;
}

namespace qx::app {

// One row of the shortcuts list: the chord's text, the command's label and its id.
struct ShortcutRow {
  std::string chord;
  std::string label;
  std::string command;
};
// The bindings as rows, in binding order; `filter` (any case) keeps rows whose chord, label
// or id holds it.
std::vector<ShortcutRow> shortcut_rows(std::span<const shell::KeyBinding> bindings, std::string_view filter);

}  // namespace qx::app
