// Atomic file replacement and the background writer.
//
// A whole-file write goes to ".<name>.<pid>.<seq>.tmp" in the target's folder.
// The temporary file is created with O_EXCL and O_NOFOLLOW: a file or link that
// someone planted under the name is never opened, truncated or followed (the
// write moves on to the next sequence number instead). The bytes are flushed
// with fdatasync before the rename, and the folder is flushed after it, so a
// crash leaves either the old file or the new one, never a partial one.
//
// The writer keeps at most one waiting content per path; enqueueing a path that
// is already waiting replaces its bytes. A failed background write leaves the
// target as it was and is reported through file_writer_take_errors, so the
// user learns that a save did not happen. A removal waits in the same place as
// a write of its path, so a removal queued after a write always lands after it
// and a write queued after a removal brings the file back.
#include "shell/file_write.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>
#include <atomic>
#include <cerrno>
#include <chrono>
#include <cstring>
#include <deque>
#include <filesystem>
#include <map>
#include <mutex>
#include <optional>
#include <thread>

#include "core/helpers.hpp"
#include "core/utf8.hpp"
#include "platform/thread.hpp"

namespace qx::shell {
namespace {

std::atomic<uint64_t> g_tmp_seq{0};

// Held for the whole of a write through a fixed temporary name: two threads
// saving the same card would otherwise write one temporary file at once and
// rename a mix of both over the real file.
std::mutex g_fixed_tmp_mu;

// Splits into folder and file name; the name is empty for a bare folder or root.
void split_path(const std::string& path, std::string& dir, std::string& name) {
  const size_t slash = path.rfind('/');
  if (slash == std::string::npos) {
    dir.clear();
    name = path;
  } else {
    dir = path.substr(0, slash);
    if (slash == 0) dir = "/";
    name = path.substr(slash + 1);
  }
  if (name == "." || name == "..") name.clear();
}

bool write_all(int fd, std::string_view bytes) {
  size_t off = 0;
  while (off < bytes.size()) {
    const ssize_t n = ::write(fd, bytes.data() + off, bytes.size() - off);
    if (n < 0) {
      if (errno == EINTR) continue;
      return false;
    }
    off += static_cast<size_t>(n);
  }
  return true;
}

// Components joined by "/": repeated separators, "." and a trailing separator do not count.
std::string path_key(const std::string& path) {
  std::string out;
  if (!path.empty() && path[0] == '/') out = "/";
  size_t i = 0;
  while (i <= path.size()) {
    size_t j = path.find('/', i);
    if (j == std::string::npos) j = path.size();
    const std::string_view part(path.data() + i, j - i);
    if (!part.empty() && part != ".") {
      if (!out.empty() && out.back() != '/') out += '/';
      out += part;
    }
    i = j + 1;
  }
  return out;
}

struct WriterState {
  std::mutex mu;
  std::map<std::string, std::optional<std::string>> waiting;  // none: remove the file
  std::deque<std::string> errors;
  std::atomic<uint64_t> pending{0};
  std::atomic<uint64_t> slow{0};
  std::atomic<uint64_t> failed{0};
  std::atomic<uint32_t> wake{0};
};

constexpr size_t kMaxKeptErrors = 32;

// Removes the file and flushes its folder; a file already gone is no error.
ShellResult<void> remove_file(const std::string& path) {
  if (::unlink(path.c_str()) != 0 && errno != ENOENT) return std::unexpected(ShellError::os(errno));
  std::string dir, name;
  split_path(path, dir, name);
  const int dfd = ::open(dir.empty() ? "." : dir.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (dfd >= 0) {
    ::fsync(dfd);
    ::close(dfd);
  }
  return {};
}

void writer_loop(WriterState* s) {
  platform::set_current_thread_name("qx-file-writer");
  for (;;) {
    std::unique_lock lock(s->mu);
    while (s->waiting.empty()) {
      const uint32_t seen = s->wake.load();
      lock.unlock();
      s->wake.wait(seen);
      lock.lock();
    }
    auto node = s->waiting.extract(s->waiting.begin());
    lock.unlock();
    const auto t0 = std::chrono::steady_clock::now();
    auto r = node.mapped() ? write_file_atomic(node.key(), *node.mapped()) : remove_file(node.key());
    const auto took = std::chrono::steady_clock::now() - t0;
    if (!r) {
      s->failed.fetch_add(1);
      std::string msg = node.mapped() ? "Could not save " + node.key() + ": " + shell_error_text(r.error()) +
                                            ". The previous file is kept."
                                      : "Could not remove " + node.key() + ": " + shell_error_text(r.error()) + ".";
      std::lock_guard g(s->mu);
      if (s->errors.size() >= kMaxKeptErrors) s->errors.pop_front();
      s->errors.push_back(std::move(msg));
    }
    if (took >= std::chrono::milliseconds(250)) s->slow.fetch_add(1);
    s->pending.fetch_sub(1);
  }
}

// Made on first use with its thread; both live until the process ends (never
// destroyed, so a late write at exit cannot touch a destroyed state).
WriterState& state() {
  static WriterState* s = [] {
    auto* st = new WriterState;
    std::thread(writer_loop, st).detach();
    return st;
  }();
  return *s;
}

}  // namespace

namespace {

// Writes, flushes and closes the open temporary file, moves it over the target and
// flushes the folder; on any failure the temporary file is removed.
ShellResult<void> finish_replacement(int fd, const std::string& tmp, const std::string& path, const std::string& folder,
                                     std::string_view bytes) {
  int err = 0;
  if (!write_all(fd, bytes)) err = errno;
  if (!err && ::fdatasync(fd) != 0) err = errno;
  if (::close(fd) != 0 && !err) err = errno;
  if (!err && ::rename(tmp.c_str(), path.c_str()) != 0) err = errno;
  if (err) {
    ::unlink(tmp.c_str());
    return std::unexpected(ShellError::os(err));
  }
  // The new file is in place once the move succeeded: flushing the folder makes the
  // move itself durable, and a folder that cannot be flushed does not undo the save.
  const int dfd = ::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (dfd >= 0) {
    ::fsync(dfd);
    ::close(dfd);
  }
  return {};
}

// The target's folder ("." for a bare name), made when missing.
ShellResult<std::string> prepare_folder(const std::string& path) {
  std::string dir, name;
  split_path(path, dir, name);
  if (name.empty()) return std::unexpected(ShellError::of_text(ShellErrorKind::InvalidName, path));
  if (!dir.empty()) {
    std::error_code ec;
    std::filesystem::create_directories(dir, ec);
    if (ec) return std::unexpected(ShellError::os(ec.value()));
  }
  return dir.empty() ? std::string(".") : dir;
}

}  // namespace

ShellResult<void> write_file_atomic(const std::string& path, std::string_view bytes) {
  auto folder = prepare_folder(path);
  if (!folder) return std::unexpected(folder.error());
  std::string dir, name;
  split_path(path, dir, name);
  std::string tmp;
  int fd = -1;
  // A name already taken (a leftover or a planted file) is skipped, never reused.
  for (int attempt = 0; attempt < 64 && fd < 0; ++attempt) {
    tmp = *folder + "/." + name + "." + std::to_string(::getpid()) + "." + std::to_string(g_tmp_seq.fetch_add(1)) +
          ".tmp";
    fd = ::open(tmp.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0644);
    if (fd < 0 && errno != EEXIST) break;
  }
  if (fd < 0) return std::unexpected(ShellError::os(errno));
  return finish_replacement(fd, tmp, path, *folder, bytes);
}

ShellResult<void> write_file_through(const std::string& path, const std::string& tmp, std::string_view bytes) {
  auto folder = prepare_folder(path);
  if (!folder) return std::unexpected(folder.error());
  // Saves through one fixed name take turns: two threads writing it at once would
  // interleave one temporary file and rename a mixed content over the target.
  std::lock_guard turn(g_fixed_tmp_mu);
  int fd = -1;
  // Whatever lies under the name (a leftover, a planted link) is removed, never followed.
  // Another process may plant the name again between the removal and the open;
  // O_EXCL and O_NOFOLLOW refuse it then, and the removal is tried once more.
  for (int attempt = 0; attempt < 8 && fd < 0; ++attempt) {
    if (::unlink(tmp.c_str()) != 0 && errno != ENOENT) return std::unexpected(ShellError::os(errno));
    fd = ::open(tmp.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0644);
    if (fd < 0 && errno != EEXIST) break;
  }
  if (fd < 0) return std::unexpected(ShellError::os(errno));
  return finish_replacement(fd, tmp, path, *folder, bytes);
}

ShellResult<std::string> read_whole_file(const std::string& path) {
  const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) return std::unexpected(ShellError::os(errno));
  std::string out;
  char buf[65536];
  for (;;) {
    const ssize_t n = ::read(fd, buf, sizeof buf);
    if (n < 0) {
      if (errno == EINTR) continue;
      const int e = errno;
      ::close(fd);
      return std::unexpected(ShellError::os(e));
    }
    if (n == 0) break;
    out.append(buf, static_cast<size_t>(n));
  }
  ::close(fd);
  return out;
}

ShellResult<std::string> read_text_file(const std::string& path) {
  auto text = read_whole_file(path);
  if (text && !core::utf8_valid(*text)) return std::unexpected(ShellError::io("stream did not contain valid UTF-8"));
  return text;
}

namespace {
void enqueue(const std::string& path, std::optional<std::string> bytes) {
  WriterState& s = state();
  {
    std::lock_guard g(s.mu);
    auto [it, added] = s.waiting.try_emplace(path_key(path));
    it->second = std::move(bytes);
    if (added) s.pending.fetch_add(1);
  }
  s.wake.fetch_add(1);
  s.wake.notify_all();
}
}  // namespace

void file_writer_enqueue(const std::string& path, std::string bytes) {
  enqueue(path, std::move(bytes));
}

void file_writer_remove(const std::string& path) {
  enqueue(path, std::nullopt);
}

uint64_t file_writer_pending() {
  return state().pending.load();
}
uint64_t file_writer_slow() {
  return state().slow.load();
}
uint64_t file_writer_failed() {
  return state().failed.load();
}

std::vector<std::string> file_writer_take_errors() {
  WriterState& s = state();
  std::lock_guard g(s.mu);
  std::vector<std::string> out(s.errors.begin(), s.errors.end());
  s.errors.clear();
  return out;
}

bool file_writer_drain(uint32_t timeout_ms) {
  const auto end = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeout_ms);
  for (;;) {
    if (file_writer_pending() == 0) return true;
    if (std::chrono::steady_clock::now() >= end) return false;
    std::this_thread::sleep_for(std::chrono::milliseconds(2));
  }
}

std::string file_writer_slow_notice(uint64_t slow) {
  return "Saving your layout and settings is slow: the disk is slow (" + core::count_text(slow, "slow save") + ").";
}

}  // namespace qx::shell
