/*
 * Works out where a start keeps its data and reads single values from files there, answering with
 * a fallback or false when the content is missing or malformed.
 */
#include "app/start/folders.hpp"
#include "core/trim.hpp"

#include <cstdint>
#include <filesystem>

#include "core/json.hpp"
#include "shell/layout_json.hpp"

namespace qx::app {

// The path operator inserts the separator; an absolute name replaces the folder altogether.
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

// The file is read anew on each call, and a value that isn't a string counts as missing.
std::string read_setting_text(const std::string& folder, std::string_view key, std::string_view fallback) {
  auto doc = shell::read_json_file(join_path(folder, "settings.json"));
  if (!doc || !doc->is_object()) return std::string(fallback);
  const core::JsonValue* values = core::json_object_get(*doc, "values");
  if (!values || !values->is_object()) return std::string(fallback);
  const core::JsonValue* v = core::json_object_get(*values, key);
  if (!v || !v->is_string()) return std::string(fallback);
  return v->s;
}

bool legal_notice_seen(std::string_view text) {
  size_t from = 0;
  // With no final line feed, end becomes the text's size and from moves past it, which ends the
  // loop.
  while (from <= text.size()) {
    size_t end = text.find('\n', from);
    if (end == std::string_view::npos) end = text.size();
    std::string_view line = core::trim_ascii_white(text.substr(from, end - from));
    from = end + 1;
    constexpr std::string_view kPrefix = "legal_notice=";
    if (!line.starts_with(kPrefix)) continue;
    std::string_view n = core::trim_ascii_white(line.substr(kPrefix.size()));
    if (!n.empty() && n.front() == '+') n.remove_prefix(1);
    // The version is a 32-bit whole number: a longer one is no version at all, however
    // large, so a mangled line never counts as accepted.
    if (n.empty()) continue;
    uint64_t v = 0;
    bool fits = true;
    for (char c : n) {
      // Checking the limit after every digit keeps v small enough that the next multiplication
      // can't overflow 64 bits: 4294967295 fits, 4294967296 fails at its last digit.
      fits = fits && c >= '0' && c <= '9' && (v = v * 10 + uint64_t(c - '0')) <= UINT32_MAX;
      if (!fits) break;
    }
    // One qualifying line is enough; "legal_notice=+3" counts, "legal_notice=2" doesn't.
    if (fits && v > 2) return true;
  }
  return false;
}

}  // namespace qx::app
