#include "app/start/folders.hpp"

#include <filesystem>

#include "core/json.hpp"
#include "shell/layout_json.hpp"

namespace qx::app {

std::string join_path(std::string_view folder, std::string_view name) {
  if (folder.empty()) return std::string(name);
  return (std::filesystem::path(folder) / std::filesystem::path(name)).string();
}

std::string default_data_folder(const EnvLookup& env) {
  if (auto v = env("APPDATA")) return join_path(*v, "Ostrevo");
  if (auto v = env("XDG_CONFIG_HOME")) return join_path(*v, "Ostrevo");
  if (auto v = env("HOME")) return join_path(join_path(*v, ".config"), "Ostrevo");
  return "Ostrevo";
}

std::string read_setting_text(const std::string& folder, std::string_view key, std::string_view fallback) {
  auto doc = shell::read_json_file(join_path(folder, "settings.json"));
  if (!doc || !doc->is_object()) return std::string(fallback);
  const core::JsonValue* values = core::json_object_get(*doc, "values");
  if (!values || !values->is_object()) return std::string(fallback);
  const core::JsonValue* v = core::json_object_get(*values, key);
  if (!v || !v->is_string()) return std::string(fallback);
  return v->s;
}

}  // namespace qx::app
