/*
 * Keeps each script as one file in the data folder and maps between script names and file paths.
 * Saving by name and loading both take their path from script_file_path, so a name that fails the
 * item-name check reaches no file. Listing goes the other way and cuts the extension off the file
 * names it finds. Nothing is cached: each call works on the disk as it is then.
 */
#include "app/scripts/saved_scripts.hpp"

#include <algorithm>
#include <filesystem>

#include "core/utf8.hpp"
#include "shell/file_write.hpp"
#include "shell/names.hpp"

namespace qx::app {
namespace fs = std::filesystem;

namespace {
bool valid_utf8(std::string_view s) {
  const auto* p = reinterpret_cast<const unsigned char*>(s.data());
  return core::utf8_valid(p, p + s.size());
}
}  // namespace

void ensure_user_folders(const std::string& data_folder) {
  std::error_code ec;
  fs::create_directories(fs::path(data_folder) / "layouts", ec);
  fs::create_directories(fs::path(data_folder) / "scripts", ec);
}

std::optional<std::string> script_file_path(const std::string& data_folder, std::string_view name) {
  if (!shell::item_name_is_valid(name)) return std::nullopt;
  return (fs::path(data_folder) / "scripts" / (std::string(name) + ".vantle")).string();
}

std::vector<std::string> list_saved_scripts(const std::string& data_folder) {
  std::vector<std::string> out;
  std::error_code ec;
  fs::directory_iterator it(fs::path(data_folder) / "scripts", ec), end;
  // A folder that cannot be opened leaves the iterator at end, and a failed step sets ec; either
  // stops the loop, and names gathered before it are still returned.
  for (; !ec && it != end; it.increment(ec)) {
    const std::string file = it->path().filename().string();
    if (file == "..") continue;
    // The last dot decides: "a.b.vantle" is listed as "a.b", while ".vantle" has its dot at 0, so
    // no stem, and is skipped.
    const size_t dot = file.rfind('.');
    if (dot == std::string::npos || dot == 0) continue;  // no extension
    if (file.compare(dot + 1, std::string::npos, "vantle") != 0) continue;
    if (!valid_utf8(file)) continue;
    out.push_back(file.substr(0, dot));
  }
  std::sort(out.begin(), out.end());
  return out;
}

std::expected<std::optional<std::string>, std::string> save_script(const std::string& data_folder,
                                                                   const std::optional<std::string>& path,
                                                                   std::string_view name, std::string_view text) {
  ensure_user_folders(data_folder);
  const std::optional<std::string> target = path ? path : script_file_path(data_folder, name);
  // This counts as success, so a caller must test the inner optional as well as the expected.
  if (!target) return std::optional<std::string>{};
  if (auto w = shell::write_file_atomic(*target, text); !w) return std::unexpected(shell::shell_error_text(w.error()));
  return target;
}

std::optional<std::string> load_saved_script(const std::string& data_folder, std::string_view name) {
  const auto path = script_file_path(data_folder, name);
  if (!path) return std::nullopt;
  auto text = shell::read_whole_file(*path);
  if (!text || !valid_utf8(*text)) return std::nullopt;
  return std::move(*text);
}

}  // namespace qx::app
