#pragma once
// Panel templates: named panel settings of one kind, one JSON file each under
// templates/<escaped kind>/<name>.json, and "qx://template/" links.
#include <string>
#include <string_view>
#include <vector>

#include "core/json.hpp"
#include "shell/error.hpp"

namespace qx::shell {

struct Template {
  std::string kind;
  std::string name;
  core::JsonValue settings;
};

// The folder name of a kind: "^" doubled, upper-case letters as "^" and the lower-case letter; none for
// code points whose case forms do not map one to one.
std::optional<std::string> template_kind_dir_name(std::string_view kind);
// The kind a folder name stands for: "^^" is "^", "^" and a character that character in upper
// case; none for a lone "^" at the end or a character without one upper-case form of its own.
std::optional<std::string> template_kind_of_dir_name(std::string_view folder);
ShellResult<std::string> template_dir(const std::string& data_folder, std::string_view kind);
ShellResult<std::string> template_path(const std::string& data_folder, std::string_view kind, std::string_view name);
// {"qx_template": 1, "kind": ..., "name": ..., "settings": ...}
core::JsonValue template_to_json(std::string_view kind, std::string_view name, const core::JsonValue& settings);
ShellResult<Template> template_from_json(const core::JsonValue& v);
ShellResult<Template> template_read_file(const std::string& path);
// Writes the template file in one step; the path written.
ShellResult<std::string> template_save(const std::string& data_folder, std::string_view kind, std::string_view name,
                                       const core::JsonValue& settings);
// The settings to apply to a panel of `kind`; one-click trading is never switched on by a template.
ShellResult<core::JsonValue> template_load(const std::string& data_folder, std::string_view kind,
                                           std::string_view name);
// The kind's template names, sorted case-insensitively.
ShellResult<std::vector<std::string>> template_names(const std::string& data_folder, std::string_view kind);
std::expected<std::string, ShellError> template_to_link(std::string_view kind, std::string_view name,
                                                        const core::JsonValue& settings);
ShellResult<Template> template_from_link(std::string_view link);
// Decodes a link and saves it. A different template already saved under that
// name is kept: the import takes the first free name "<name> (2)", "<name> (3)", ...
// The returned template carries the name it was saved under.
ShellResult<Template> template_import_link(const std::string& data_folder, std::string_view link);
// Reads a template file and saves it the same way as a link.
ShellResult<Template> template_import_file(const std::string& data_folder, const std::string& path);

}  // namespace qx::shell
