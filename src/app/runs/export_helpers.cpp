#include "app/runs/export_helpers.hpp"

#include <fcntl.h>
#include <sys/stat.h>

#include "app/runs/text.hpp"

namespace qx::app {

FolderFileNames::FolderFileNames(const std::string& folder) : dir_(::opendir(folder.c_str())) {}

FolderFileNames::~FolderFileNames() {
  if (dir_) ::closedir(dir_);
}

std::optional<std::string> FolderFileNames::next() {
  while (dir_) {
    const dirent* e = ::readdir(dir_);
    if (!e) {
      ::closedir(dir_);
      dir_ = nullptr;
      break;
    }
    const std::string_view name = e->d_name;
    if (name == "." || name == "..") continue;
    struct stat st {};
    if (::fstatat(::dirfd(dir_), e->d_name, &st, AT_SYMLINK_NOFOLLOW) != 0) continue;
    if (S_ISDIR(st.st_mode) || S_ISLNK(st.st_mode)) continue;
    if (!detail::valid_utf8(name)) continue;
    if (name.ends_with(".tmp") || name.ends_with(".part")) continue;
    return std::string(name);
  }
  return std::nullopt;
}

std::string html_escape(std::string_view text) {
  std::string out;
  out.reserve(text.size());
  for (char c : text) {
    switch (c) {
      case '"':
        out += "&quot;";
        break;
      case '&':
        out += "&amp;";
        break;
      case '<':
        out += "&lt;";
        break;
      case '>':
        out += "&gt;";
        break;
      default:
        out += c;
    }
  }
  return out;
}

std::string one_line_text(std::string_view text) {
  std::string out(text);
  for (char& c : out)
    if (c == '\r' || c == '\n') c = ' ';
  return out;
}

std::string number_or_na(std::optional<double> v) {
  return v ? detail::fixed_text(*v, 2) : "n/a";
}

}  // namespace qx::app
