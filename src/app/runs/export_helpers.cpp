/*
 * Lists the files of a folder, writes exports through a temporary name, and prepares texts for
 * them. The folder walker owns its directory stream: next closes it at the end or on a read error,
 * and the destructor closes it if the walk stops earlier. Once next returns none, error tells a
 * complete listing from a broken one.
 */
#include "app/runs/export_helpers.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <filesystem>

#include "app/runs/text.hpp"

namespace qx::app {
namespace fs = std::filesystem;

FolderFileNames::FolderFileNames(const std::string& folder) : dir_(::opendir(folder.c_str())) {
  if (!dir_) error_ = folder + ": " + detail::errno_text(errno);
}

FolderFileNames::~FolderFileNames() {
  if (dir_) ::closedir(dir_);
}

std::optional<std::string> FolderFileNames::next() {
  while (dir_) {
    // readdir returns null both at the end and on failure; only an errno cleared beforehand tells
    // them apart.
    errno = 0;
    const dirent* e = ::readdir(dir_);
    if (!e) {
      if (errno != 0) error_ = detail::errno_text(errno);
      ::closedir(dir_);
      // With dir_ null, later calls return none at once and the destructor does not close the
      // stream twice.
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

std::expected<void, std::string> write_export_file(const std::string& target, std::string_view bytes) {
  const fs::path path(target);
  std::error_code ec;
  if (const fs::path parent = path.parent_path(); !parent.empty()) {
    fs::create_directories(parent, ec);
    if (ec) return std::unexpected("cannot create folder " + parent.string() + ": " + ec.message());
  }
  const std::string part = target + ".part";
  // A link planted under the ".part" name is never followed.
  const int fd = ::open(part.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_NOFOLLOW | O_CLOEXEC, 0644);
  if (fd < 0) return std::unexpected("cannot write " + part + ": " + std::strerror(errno));
  const char* at = bytes.data();
  size_t left = bytes.size();
  int err = 0;
  while (left > 0 && !err) {
    const ssize_t n = ::write(fd, at, left);
    if (n < 0 && errno == EINTR) continue;
    // A write of 0 bytes with some still left counts as EIO, since retrying it could loop forever.
    if (n <= 0) {
      err = n < 0 ? errno : EIO;
      break;
    }
    at += n;
    left -= size_t(n);
  }
  // The bytes are flushed before the rename, or a crash could leave the target's name on
  // incomplete data.
  if (!err && ::fsync(fd) != 0) err = errno;
  // The first error is kept: a failing close is reported only when nothing failed before it.
  if (::close(fd) != 0 && !err) err = errno;
  if (err) return std::unexpected("cannot write " + part + ": " + std::strerror(err));
  fs::rename(part, path, ec);
  if (ec) {
    std::error_code ignored;
    fs::remove(part, ignored);
    return std::unexpected("cannot rename " + part + " to " + target + ": " + ec.message());
  }
  return {};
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

// A CR LF pair becomes two spaces, so the length in bytes stays the same.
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
