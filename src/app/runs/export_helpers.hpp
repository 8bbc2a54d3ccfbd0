#pragma once
// Small helpers of the runs browser's exports: the plain files of a run folder,
// HTML escaping, one-line texts and optional numbers.
#include <dirent.h>

#include <expected>
#include <optional>
#include <string>
#include <string_view>

namespace qx::app {

// Walks a folder's plain files (no folders, no links, no names ending ".tmp" or
// ".part", only valid UTF-8 names), in the order the system lists them.
class FolderFileNames {
 public:
  explicit FolderFileNames(const std::string& folder);
  ~FolderFileNames();
  FolderFileNames(const FolderFileNames&) = delete;
  FolderFileNames& operator=(const FolderFileNames&) = delete;
  // The next accepted name, or none at the end (and ever after).
  std::optional<std::string> next();
  // Why the listing stopped short: the folder could not be opened or read. None
  // while it goes on and after a listing that reached the folder's end.
  const std::optional<std::string>& error() const { return error_; }

 private:
  DIR* dir_ = nullptr;
  std::optional<std::string> error_;
};

// Writes an export whole or not at all: the bytes go to the target's name with ".part"
// appended (the parent folder made first), flushed, then renamed over the target; a
// failed rename removes the ".part" file. The error text names what failed.
std::expected<void, std::string> write_export_file(const std::string& target, std::string_view bytes);

// ", &, < and > as entities; everything else, the apostrophe too, unchanged.
std::string html_escape(std::string_view text);

// Every CR and every LF replaced by one space.
std::string one_line_text(std::string_view text);

// "n/a", or the number with two decimals.
std::string number_or_na(std::optional<double> v);

}  // namespace qx::app
