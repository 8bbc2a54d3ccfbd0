// The folder back end: one item file per item (format in item.cpp) in a folder that the
// user shares between computers. Nothing here locks: several computers may write at once,
// so the version check before a put is optimistic, and the atomic rename keeps each file
// whole. The sync run re-reads the header after a put to notice a lost race.
#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <filesystem>

#include "shell/error.hpp"
#include "shell/file_write.hpp"
#include "sync/backend.hpp"
#include "sync/secret_filter.hpp"

namespace qx::sync {
namespace {

SyncError file_error(int err) {
  // The caller passes errno straight away, or a saved copy, because any later system call may
  // change it.
  return {SyncErrorKind::File, std::strerror(err)};
}

// Reads at most `cap` bytes: enough to tell an oversized file without holding all of it.
std::expected<std::optional<std::string>, SyncError> read_bounded(const std::string& path, size_t cap) {
  const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) {
    // A missing file or folder gives an empty optional instead of an error, which get() passes on
    // as "no such item".
    if (errno == ENOENT || errno == ENOTDIR) return std::optional<std::string>{};
    return std::unexpected(file_error(errno));
  }
  std::string out;
  char buf[65536];
  // read() may return fewer bytes than asked, so the loop goes on until end of file or the cap.
  // Each request is cut to the room left, so `out` never grows past `cap`.
  while (out.size() < cap) {
    const ssize_t r = ::read(fd, buf, std::min(sizeof buf, cap - out.size()));
    if (r < 0 && errno == EINTR) continue;
    if (r < 0) {
      // errno is saved first because close() may overwrite it.
      const int err = errno;
      ::close(fd);
      return std::unexpected(file_error(err));
    }
    if (r == 0) break;
    out.append(buf, size_t(r));
  }
  ::close(fd);
  return std::optional<std::string>(std::move(out));
}

// Holds nothing but the folder path. Every call looks at the files afresh, so there is no cached
// version that another computer's write could make stale.
class FolderBackend final : public SyncBackend {
 public:
  explicit FolderBackend(std::string folder) : folder_(std::move(folder)) {}

  std::string describe() const override {
    const std::filesystem::path p(folder_);
    const auto parent = p.parent_path();
    // Names the parent: "/home/u/Sync/qx" shows as "folder /home/u/Sync". A relative name without
    // a parent, or the root itself, is shown as it is.
    return "folder " + (parent.empty() || parent == p ? folder_ : parent.string());
  }

  std::expected<std::vector<SyncItemHeader>, SyncError> list() override {
    std::vector<SyncItemHeader> out;
    std::error_code ec;
    std::filesystem::directory_iterator it(folder_, ec), end;
    if (ec) {
      // A folder that does not exist yet lists as empty, not as an error.
      if (ec == std::errc::no_such_file_or_directory || ec == std::errc::not_a_directory) return out;
      return std::unexpected(SyncError{SyncErrorKind::File, ec.message()});
    }
    for (; it != end; it.increment(ec)) {
      if (ec) break;
      const std::string name = it->path().filename().string();
      const auto id = decode_item_file_name(name);
      if (!id) continue;
      // An entry whose header is unreadable, or that vanished since the directory was read, is
      // skipped, so one half-copied file does not fail the whole listing.
      auto h = read_item_file_header(it->path().string(), *id);
      if (h && *h) out.push_back(std::move(**h));
    }
    std::sort(out.begin(), out.end(), [](const auto& a, const auto& b) { return a.id < b.id; });
    return out;
  }

  std::expected<std::optional<SyncItem>, SyncError> get(std::string_view id) override {
    if (!sync_item_kind(id)) return std::unexpected(SyncError{SyncErrorKind::NotAllowed, std::string(id)});
    // The longest acceptable file is 4,096 header bytes with the LF plus 4,194,304 content bytes,
    // 4,198,400 in all. The extra byte makes a longer file show up as a size mismatch in
    // parse_item_file.
    auto bytes = read_bounded(item_file_path(folder_, id), kItemHeaderLimit + kItemContentLimit + 1);
    if (!bytes) return std::unexpected(bytes.error());
    if (!*bytes) return std::optional<SyncItem>{};
    auto item = parse_item_file(id, **bytes);
    if (!item) return std::unexpected(item.error());
    return std::optional<SyncItem>(std::move(*item));
  }

  std::expected<PutOutcome, SyncError> put(std::string_view id, uint64_t expected, std::string_view content,
                                           int64_t modified_ms, std::string_view device) override {
    const auto kind = sync_item_kind(id);
    if (!kind) return std::unexpected(SyncError{SyncErrorKind::NotAllowed, std::string(id)});
    if (auto ok = check_item_content(id, *kind, content); !ok) return std::unexpected(ok.error());
    const std::string path = item_file_path(folder_, id);
    auto stored = read_item_file_header(path, id);
    if (!stored) return std::unexpected(stored.error());
    // The caller knows a stored version but the file is gone, so nothing is written.
    if (!*stored && expected != 0)
      return std::unexpected(
          SyncError{SyncErrorKind::Damaged, std::string(id) + ": version " + std::to_string(expected) + " expected"});
    // Stored versions start at 1, so `expected` 0 means "must not exist yet" and conflicts with
    // any stored file. The stored header goes back to the caller with the conflict.
    if (*stored && (*stored)->version != expected) return PutOutcome{PutOutcome::Kind::Conflict, std::move(**stored)};
    // With `expected` 3 and version 3 stored, the new file gets version 4; a first put with 0 gets
    // version 1.
    SyncItemHeader h{std::string(id), expected + 1,        content_hash_hex(content),
                     modified_ms,     std::string(device), content.size()};
    std::string file = item_header_line(h);
    file += '\n';
    file += content;
    if (auto w = shell::write_file_atomic(path, file); !w)
      return std::unexpected(SyncError{SyncErrorKind::File, shell::shell_error_text(w.error())});
    return PutOutcome{PutOutcome::Kind::Stored, std::move(h)};
  }

 private:
  std::string folder_;
};

}  // namespace

std::unique_ptr<SyncBackend> make_folder_backend(std::string folder) {
  return std::make_unique<FolderBackend>(std::move(folder));
}

}  // namespace qx::sync
