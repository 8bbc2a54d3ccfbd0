/*
 * Works out the runs folder, the cards folder and the tester's key bindings from the data folder
 * and the settings. The folder functions only build paths; they neither create a folder nor look
 * for it on disk.
 */
#include "app/tester/tester_open.hpp"

#include <filesystem>

#include "core/json.hpp"
#include "shell/keymap.hpp"
#include "shell/settings.hpp"

namespace qx::app {

std::string runs_folder(const std::string& data_folder) {
  // Joining first and then taking the parent drops a trailing separator of the data folder, and
  // leaves an empty parent when that folder is empty.
  const std::filesystem::path parent = (std::filesystem::path(data_folder) / "strategies").parent_path();
  if (parent.empty()) return "runs";
  return (parent / "runs").string();
}

std::string tester_cards_folder(const shell::SettingsStore& settings, const std::string& data_folder,
                                bool& from_setting) {
  // A setting of another type, or an empty text, counts as unset and leads to the default below.
  if (auto v = shell::settings_get_value(settings, "tester.cards_dir"); v && v->is_string() && !v->s.empty()) {
    from_setting = true;
    return v->s;
  }
  from_setting = false;
  return (std::filesystem::path(data_folder) / "cards").string();
}

std::optional<std::vector<shell::KeyBinding>> tester_key_bindings(const shell::SettingsStore& settings) {
  auto v = shell::settings_get_value(settings, "tester.keys");
  if (!v || !v->is_string()) return std::nullopt;
  const std::string& text = v->s;
  auto white = [](char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r'; };
  size_t pos = 0;
  while (pos < text.size() && white(text[pos])) ++pos;
  // Parsing moves `pos` past the value, so the check further down can refuse a text such as "[] x"
  // that has something after it.
  auto value = core::json_parse_value(text, pos, 0);
  if (!value) return std::nullopt;
  while (pos < text.size() && white(text[pos])) ++pos;
  if (pos != text.size()) return std::nullopt;
  auto bindings = shell::keymap_from_json(*value);
  if (!bindings) return std::nullopt;
  return std::move(*bindings);
}

}  // namespace qx::app
