#pragma once
// Saved scripts: plain UTF-8 files "<name>.vantle" in the "scripts" folder of the
// data folder, holding the script text byte for byte (no header, nothing added).
#include <expected>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace qx::app {

// Creates "layouts" and "scripts" under the data folder; errors are ignored.
void ensure_user_folders(const std::string& data_folder);
// <data folder>/scripts/<name>.vantle; none when the name is not a valid item name.
std::optional<std::string> script_file_path(const std::string& data_folder, std::string_view name);
// The saved script names (stems of files whose extension is exactly "vantle" and
// whose name is UTF-8), sorted by bytes; empty when the folder cannot be listed.
std::vector<std::string> list_saved_scripts(const std::string& data_folder);
// Writes the text whole to `path` or, without one, to the name's file, through a
// temporary file renamed over it (a crash leaves the old or the new text). The path
// written, or the reason in the system's words. No path at all: none and no error.
std::expected<std::optional<std::string>, std::string> save_script(const std::string& data_folder,
                                                                   const std::optional<std::string>& path,
                                                                   std::string_view name, std::string_view text);
// A saved script's text; none when the name is invalid, or the file unreadable or not UTF-8.
std::optional<std::string> load_saved_script(const std::string& data_folder, std::string_view name);

}  // namespace qx::app
