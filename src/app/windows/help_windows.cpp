/*
 * Builds the shortcut list afresh on each call, joining each binding to its command's label and
 * dropping rows in which the search text, with ASCII letters lowered, is not found.
 */
#include "app/windows/help_windows.hpp"

#include <algorithm>

#include "shell/commands.hpp"
#include "shell/keymap.hpp"

namespace qx::app {
namespace {

std::string lower(std::string_view s) {
  std::string out(s);
  for (char& c : out)
    if (c >= 'A' && c <= 'Z') c = char(c - 'A' + 'a');
  return out;
}

}  // namespace

std::vector<ShortcutRow> shortcut_rows(std::span<const shell::KeyBinding> bindings, std::string_view filter) {
  std::vector<ShortcutRow> rows;
  const std::string f = lower(filter);
  for (const shell::KeyBinding& b : bindings) {
    ShortcutRow r;
    r.chord = shell::key_chord_text(b.chord);
    r.command = b.action;
    const shell::CommandSpec* c = shell::command_by_id(b.action);
    // A binding whose id the command lookup does not know still gets a row, with the id as its
    // label.
    r.label = c ? std::string(c->label) : b.action;
    if (!f.empty() && lower(r.chord).find(f) == std::string::npos && lower(r.label).find(f) == std::string::npos &&
        lower(r.command).find(f) == std::string::npos)
      continue;
    rows.push_back(std::move(r));
  }
  return rows;
}

}  // namespace qx::app
