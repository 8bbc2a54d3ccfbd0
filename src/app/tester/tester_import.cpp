/*
 * Brings a strategy file into the Strategies folder by reading it whole and writing its bytes
 * under a free name. The name, extension, readability and encoding are checked before the folder
 * is created or anything is written, so a refused file leaves the disk unchanged. Each failure
 * returns as a text to show. A file already directly in the folder is not copied.
 */
#include "app/tester/tester_import.hpp"

#include <filesystem>
#include <optional>
#include <string_view>
#include <system_error>

#include "app/strategies/strategy_file.hpp"
#include "core/utf8.hpp"
#include "shell/file_write.hpp"

namespace qx::app {
namespace fs = std::filesystem;

namespace {

bool valid_utf8(std::string_view s) {
  const auto* p = reinterpret_cast<const unsigned char*>(s.data());
  return core::utf8_valid(p, p + s.size());
}

// The text after the last dot that is not the name's first character.
std::optional<std::string> extension_of(const std::string& name) {
  // "a.b.py" gives "py", and ".py" gives none. "trend." gives an empty extension, which matches no
  // accepted one.
  const size_t dot = name.rfind('.');
  if (dot == std::string::npos || dot == 0) return std::nullopt;
  return name.substr(dot + 1);
}

// Bytes outside A to Z pass unchanged, so UTF-8 sequences stay whole and the locale plays no part.
std::string lower_ascii(std::string s) {
  for (char& c : s)
    if (c >= 'A' && c <= 'Z') c = char(c - 'A' + 'a');
  return s;
}

}  // namespace

bool tester_takes_file(const std::string& path) {
  const auto ext = extension_of(fs::path(path).filename().string());
  if (!ext) return false;
  const std::string e = lower_ascii(*ext);
  return e == "vantle" || e == "py";
}

std::string strategies_folder_free_name(const std::string& folder, const std::string& file_name, int64_t now_ns) {
  std::error_code ec;
  const fs::path base(folder);
  // An empty name would join to the folder itself, so it goes straight to the numbered names.
  if (!file_name.empty() && !fs::exists(base / file_name, ec)) return (base / file_name).string();
  const size_t dot = file_name.rfind('.');
  const bool has_dot = dot != std::string::npos && dot != 0;
  std::string stem = has_dot ? file_name.substr(0, dot) : file_name;
  if (stem.empty() || !valid_utf8(stem)) stem = "strategy";
  std::optional<std::string> ext;
  if (has_dot && valid_utf8(file_name.substr(dot + 1))) ext = file_name.substr(dot + 1);
  // The plain name counts as the first, so numbering starts at 2: a taken "a.b.py" becomes "a.b
  // (2).py".
  for (int n = 2; n <= 9999; ++n) {
    const std::string name = stem + " (" + std::to_string(n) + ")" + (ext ? "." + *ext : "");
    if (!fs::exists(base / name, ec)) return (base / name).string();
  }
  return (base / (stem + " (" + std::to_string(now_ns) + ").vantle")).string();
}

std::expected<std::string, std::string> tester_import_strategy_file(const std::string& folder, const std::string& path,
                                                                    int64_t now_ns) {
  const std::string name = fs::path(path).filename().string();
  if (name.empty() || !valid_utf8(name)) return std::unexpected(std::string("that file has no usable name"));
  const auto ext = extension_of(name);
  const std::string e = ext ? lower_ascii(*ext) : std::string();
  if (e != "vantle" && e != "py")
    return std::unexpected(name + " is not a strategy file; the tester takes .vantle files (and lists .py files)");
  StrategyFileRead read = read_strategy_file_limited(path);
  if (!read.bytes) return std::unexpected(name + ": " + read.error);
  if (e == "vantle" && !valid_utf8(*read.bytes))
    return std::unexpected(name + " is not UTF-8 text; save it as UTF-8 first");
  std::error_code ec;
  // Has to come before the canonical call on the folder, which needs an existing path.
  fs::create_directories(folder, ec);
  if (ec) return std::unexpected("could not create the folder: " + ec.message());
  std::error_code e1, e2;
  // Canonical paths resolve links and "..", so two spellings of one folder compare equal. If
  // either call fails, the file is simply copied.
  const fs::path file = fs::canonical(path, e1), dir = fs::canonical(folder, e2);
  // Without this, importing "trend.vantle" from the folder itself would add "trend (2).vantle"
  // beside it.
  if (!e1 && !e2 && file.parent_path() == dir) return file.string();
  const std::string dest = strategies_folder_free_name(folder, name, now_ns);
  // Writes the bytes already read, so the copy holds exactly what was checked.
  if (auto w = shell::write_file_atomic(dest, *read.bytes); !w)
    return std::unexpected("could not copy " + name + ": " + shell::shell_error_text(w.error()));
  return dest;
}

}  // namespace qx::app
