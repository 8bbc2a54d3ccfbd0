/*
 * Keeps a live list of strategy files in step with a folder on disk. A detached thread scans the
 * folder, compares the stamps with those of its last changed pass, loads what differs one file at
 * a time and publishes the list into a shared record under its lock. Readers compare a generation
 * number and copy the record when it moved. The owner's handle reaches the thread through a stop
 * flag and an event counter, and both sides hold shared ownership, so either may outlive the
 * other. Starting the watcher also runs a one-time copy of older script files before the first
 * scan.
 */
#include "app/strategies/watcher.hpp"

#include <dirent.h>
#include <fcntl.h>
#include <poll.h>
#include <sys/eventfd.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstdio>
#include <ctime>
#include <filesystem>
#include <map>
#include <system_error>
#include <thread>

#include "app/runs/text.hpp"
#include "core/time.hpp"
#include "platform/thread.hpp"

namespace qx::app {
namespace {

int64_t modified_ns_of(const struct stat& st) {
  const int64_t s = st.st_mtim.tv_sec;
  if (s < 0) return 0;
  // The largest second let through is 9,223,372,035; times a billion plus at most 999,999,999 ns
  // it still fits in int64_t.
  if (s > INT64_MAX / 1'000'000'000 - 1) return INT64_MAX;
  return s * 1'000'000'000 + st.st_mtim.tv_nsec;
}

// Paths compared component by component, each in byte order (a component that is a
// prefix of another sorts first): a file beside a subfolder whose name it extends
// sorts after that subfolder's files, as the folder tree reads.
bool path_components_less(std::string_view a, std::string_view b) {
  for (;;) {
    const size_t ea = std::min(a.find('/'), a.size()), eb = std::min(b.find('/'), b.size());
    const std::string_view ca = a.substr(0, ea), cb = b.substr(0, eb);
    // "a/x.py" against "a.py" compares "a" with "a.py", so the subfolder's file comes first; a
    // plain byte compare would put "a.py" first because '.' is below '/'.
    if (ca != cb) return ca < cb;
    // All components so far are equal, so the path that ends first is less. Two equal paths give
    // false, which the sort needs for a valid ordering.
    if (ea == a.size() || eb == b.size()) return ea == a.size() && eb != b.size();
    a.remove_prefix(ea + 1);
    b.remove_prefix(eb + 1);
  }
}

struct FullScan {
  std::vector<StrategyFileStamp> stamps;
};

// Lists the top folder with an empty folder label, then the subfolders that listing returned.
// Subfolders found by the second listing are dropped, which limits the depth to one.
FullScan full_scan(const std::string& folder) {
  FullScan r;
  const std::vector<std::string> subs = scan_strategy_folder(folder, "", r.stamps);
  for (size_t i = 0; i < subs.size() && i < kMaxStrategySubfolders; ++i) {
    const std::string& name = subs[i];
    // A subfolder whose name is not valid UTF-8 is still listed, but its files carry an empty
    // folder label and so sort into the top folder's group.
    const bool unicode = detail::valid_utf8(name);
    if (unicode && name.starts_with(".")) continue;
    const std::string path = folder + "/" + name;
    scan_strategy_folder(path, unicode ? name : std::string(), r.stamps);
  }
  // readdir gives no fixed order; sorting keeps the published list steady from pass to pass.
  std::stable_sort(r.stamps.begin(), r.stamps.end(), [](const StrategyFileStamp& a, const StrategyFileStamp& b) {
    if (a.folder != b.folder) return a.folder < b.folder;
    return path_components_less(a.path, b.path);
  });
  return r;
}

// Replaces the whole list and moves the pending lines over, leaving `pending` empty for the caller
// to reuse.
void publish(StrategyListShared& shared, const std::vector<StrategyEntry>& entries, std::vector<std::string>& pending) {
  std::lock_guard lock(shared.lock);
  shared.entries = entries;
  for (auto& line : pending) shared.messages.push_back(std::move(line));
  pending.clear();
  // Drops the oldest lines: with 53 lines the first 3 go.
  if (shared.messages.size() > kMaxStrategyMessages)
    shared.messages.erase(shared.messages.begin(),
                          shared.messages.end() - static_cast<std::ptrdiff_t>(kMaxStrategyMessages));
  // The counter moves under the lock together with the data; the atomic copy lets readers see that
  // something changed without taking the lock.
  ++shared.generation;
  shared.published_generation.store(shared.generation);
}

// Waits until the interval has passed since `from` or a wake message arrives.
void wait_for_next_pass(int wake_fd, std::chrono::steady_clock::time_point from, uint32_t interval_ms) {
  const auto deadline = from + std::chrono::milliseconds(interval_ms);
  for (;;) {
    const auto now = std::chrono::steady_clock::now();
    if (now >= deadline) return;
    // The cast rounds down, so 0.4 ms left would become a poll of 0 ms and spin; adding 1 makes
    // poll sleep until the deadline is reached.
    const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - now).count() + 1;
    pollfd fd{wake_fd, POLLIN, 0};
    const int n = ::poll(&fd, 1, static_cast<int>(left));
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) continue;
    // Reading resets the event counter to zero, so several wakes sent before this point cost one
    // pass. Left unread, it would make every later poll return at once.
    uint64_t v = 0;
    (void)!::read(wake_fd, &v, sizeof v);
    return;
  }
}

void strategies_watcher_loop(std::shared_ptr<WatcherWake> wake, std::string folder, WatcherOptions options,
                             std::shared_ptr<StrategyListShared> shared) {
  platform::set_current_thread_name("qx-strategies");
  const int wake_fd = wake->fd();
  std::vector<StrategyEntry> current;
  // Size and modification time by path, as of the last pass that found a change.
  std::map<std::string, std::pair<uint64_t, int64_t>> stamp_map;
  std::vector<std::string> pending;
  uint64_t serial = 0;
  // Makes the first pass publish even when the folder is empty, so readers get a generation above
  // 0.
  bool first = true;
  while (!shared->stop.load()) {
    const FullScan scan = full_scan(folder);
    // The count catches removals. With equal counts, a file replaced by another shows up as a path
    // missing from the map.
    bool changed = first || scan.stamps.size() != stamp_map.size();
    for (size_t i = 0; !changed && i < scan.stamps.size(); ++i) {
      const auto it = stamp_map.find(scan.stamps[i].path);
      changed = it == stamp_map.end() || it->second != std::pair(scan.stamps[i].size, scan.stamps[i].modified_ns);
    }
    first = false;
    if (changed) {
      std::map<std::string, size_t> by_path;
      for (size_t i = 0; i < current.size(); ++i) by_path.emplace(current[i].path, i);
      std::vector<StrategyEntry> next;
      std::vector<size_t> to_load;
      for (const StrategyFileStamp& s : scan.stamps) {
        const auto old = by_path.find(s.path);
        const auto st = stamp_map.find(s.path);
        // An unchanged file keeps its entry, with its serial and load result; anything else gets a
        // fresh entry and is queued for loading.
        if (old != by_path.end() && st != stamp_map.end() && st->second == std::pair(s.size, s.modified_ns)) {
          next.push_back(current[old->second]);
          continue;
        }
        StrategyEntry e;
        e.path = s.path;
        e.folder = s.folder;
        e.file_name = strategy_file_name(s.path);
        e.display_name = strategy_file_stem(s.path);
        e.serial = ++serial;
        e.queued_ns = core::anchored_now_ns();
        e.size = s.size;
        e.modified_ns = s.modified_ns;
        // Taken before the push, so it is the position the new entry is about to get.
        to_load.push_back(next.size());
        next.push_back(std::move(e));
      }
      current = std::move(next);
      stamp_map.clear();
      // These stamps date from before the loads, so a file rewritten while it loads differs on the
      // next pass and is loaded again.
      for (const StrategyFileStamp& s : scan.stamps) stamp_map[s.path] = {s.size, s.modified_ns};
      // Published before any load, so new files appear and removed ones vanish without waiting for
      // slow loads.
      publish(*shared, current, pending);
      for (size_t pos : to_load) {
        if (shared->stop.load()) break;
        {
          // The lock covers only the name, not the load, so readers are not held up while a file
          // is read.
          std::lock_guard lock(shared->lock);
          shared->loading = current[pos].path;
        }
        StrategyEntry done = options.load ? options.load(current[pos]) : load_strategy_file(current[pos]);
        {
          std::lock_guard lock(shared->lock);
          shared->loading.clear();
        }
        if (done.status.state == StrategyFileState::Refused)
          pending.push_back(done.file_name + ": refused: " + done.status.refused);
        current[pos] = std::move(done);
        publish(*shared, current, pending);
      }
    }
    // Counted after the loads, so a caller that sees the number move also finds the results of
    // that pass published.
    shared->passes.fetch_add(1);
    shared->passes.notify_all();
    if (shared->stop.load()) break;
    // The interval runs from the end of the pass. A wake sent during the pass is still in the
    // counter and ends this wait at once.
    wait_for_next_pass(wake_fd, std::chrono::steady_clock::now(), options.interval_ms);
  }
  shared->ended.store(true);
  shared->ended.notify_all();
}

}  // namespace

WatcherWake::~WatcherWake() {
  if (fd_ >= 0) ::close(fd_);
}

StrategiesWatcher::StrategiesWatcher(std::string folder, std::shared_ptr<StrategyListShared> shared,
                                     std::shared_ptr<WatcherWake> wake)
    : folder_(std::move(folder)), shared_(std::move(shared)), wake_(std::move(wake)) {}

StrategiesWatcher::~StrategiesWatcher() {
  // The thread sees the stop at once when it waits, after the file in hand when it loads;
  // nobody waits for it.
  shared_->stop.store(true);
  // Must follow the store: a thread woken earlier could miss the stop and begin another wait.
  wake();
}

// Adds one to the event counter. A failed write is ignored, since a full counter is already
// readable and wakes the thread anyway.
void StrategiesWatcher::wake() {
  if (!wake_ || wake_->fd() < 0) return;
  const uint64_t one = 1;
  (void)!::write(wake_->fd(), &one, sizeof one);
}

std::vector<std::string> scan_strategy_folder(const std::string& folder, const std::string& subfolder,
                                              std::vector<StrategyFileStamp>& stamps) {
  std::vector<std::string> subs;
  DIR* dir = ::opendir(folder.c_str());
  // A folder that cannot be opened adds no stamps, so to the watcher its files look removed.
  if (!dir) return subs;
  const int dfd = ::dirfd(dir);
  while (const dirent* d = ::readdir(dir)) {
    const std::string_view name = d->d_name;
    if (name == "." || name == "..") continue;
    bool is_dir = d->d_type == DT_DIR;
    struct stat st {};
    // Some file systems do not report the type in the entry. Not following links here keeps a link
    // to a folder from counting as a subfolder.
    if (d->d_type == DT_UNKNOWN) {
      if (::fstatat(dfd, d->d_name, &st, AT_SYMLINK_NOFOLLOW) != 0) continue;
      is_dir = S_ISDIR(st.st_mode);
    }
    if (is_dir) {
      subs.emplace_back(name);
      continue;
    }
    const auto ext = file_extension(name);
    if (!ext || !detail::valid_utf8(*ext)) continue;
    if (!detail::ascii_iequal(*ext, "vantle") && !detail::ascii_iequal(*ext, "py")) continue;
    // Size and time of what the name leads to; a dangling link keeps its own.
    if (::fstatat(dfd, d->d_name, &st, 0) != 0 && ::fstatat(dfd, d->d_name, &st, AT_SYMLINK_NOFOLLOW) != 0) continue;
    stamps.push_back(StrategyFileStamp{folder + "/" + std::string(name), subfolder, static_cast<uint64_t>(st.st_size),
                                       modified_ns_of(st)});
  }
  ::closedir(dir);
  return subs;
}

std::vector<StrategyFileStamp> scan_strategies_full(const std::string& folder) {
  return full_scan(folder).stamps;
}

// On false `out` is untouched and the caller keeps its earlier copy.
bool strategy_list_copy(StrategyListShared& shared, uint64_t seen, StrategyListCopy& out, bool wait_for_lock) {
  if (shared.published_generation.load() == seen) return false;
  std::unique_lock lock(shared.lock, std::defer_lock);
  if (wait_for_lock) {
    lock.lock();
  } else if (!lock.try_lock()) {
    return false;
  }
  out.entries = shared.entries;
  out.messages = shared.messages;
  // Read under the lock, so it matches the copied data even if a newer list came after the check
  // above; it is the value to pass as `seen` next time.
  out.generation = shared.generation;
  return true;
}

std::vector<std::string> copy_strategies_from_scripts(const std::string& data_folder,
                                                      const std::string& strategies_folder) {
  namespace fs = std::filesystem;
  std::vector<std::string> lines;
  const std::string marker = strategies_folder + "/.copied_from_scripts";
  struct stat st {};
  if (::lstat(marker.c_str(), &st) == 0) return lines;
  std::error_code ec;
  fs::create_directories(strategies_folder, ec);
  std::vector<std::string> kept;
  if (DIR* dir = ::opendir((data_folder + "/scripts").c_str())) {
    while (const dirent* d = ::readdir(dir)) {
      const std::string_view name = d->d_name;
      if (name == "." || name == "..") continue;
      const auto ext = file_extension(name);
      if (ext && detail::ascii_iequal(*ext, "vantle")) kept.push_back(data_folder + "/scripts/" + std::string(name));
    }
    ::closedir(dir);
  }
  std::sort(kept.begin(), kept.end());
  for (const std::string& path : kept) {
    const StrategyFileRead read = read_strategy_file_limited(path);
    // Unreadable files, bytes that are not UTF-8 and text that does not look like a strategy are
    // passed over without a line.
    if (!read.bytes || !detail::valid_utf8(*read.bytes) || !looks_like_strategy_source(*read.bytes)) continue;
    const std::string name = path.substr(path.find_last_of('/') + 1);
    if (!detail::valid_utf8(name)) continue;
    const std::string target = strategies_folder + "/" + name;
    // O_EXCL: an existing file is never overwritten, even one made a moment ago.
    const int fd = ::open(target.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0644);
    if (fd < 0) continue;
    const std::string& bytes = *read.bytes;
    size_t done = 0;
    bool ok = true;
    // write may take only part of the bytes, so the loop goes on from `done`.
    while (done < bytes.size()) {
      const ssize_t n = ::write(fd, bytes.data() + done, bytes.size() - done);
      if (n < 0 && errno == EINTR) continue;
      if (n <= 0) {
        ok = false;
        break;
      }
      done += static_cast<size_t>(n);
    }
    // close comes first in the expression so that it runs even after a failed write; its own error
    // also counts as a failed copy, and the partial file is then removed.
    ok = ::close(fd) == 0 && ok;
    if (ok) {
      lines.push_back("copied " + name + " from scripts\\ into strategies\\");
    } else {
      ::unlink(target.c_str());
    }
  }
  const int64_t now = static_cast<int64_t>(std::time(nullptr));
  const std::string text =
      "strategy files of scripts\\ were copied here once (unix time " + std::to_string(now < 0 ? 0 : now) + ")\n";
  // Written even when nothing was copied, so later runs return at the check above. If it cannot be
  // created, the next run tries again and O_EXCL skips files already there.
  if (const int fd = ::open(marker.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644); fd >= 0) {
    (void)!::write(fd, text.data(), text.size());
    ::close(fd);
  }
  return lines;
}

void strategies_watcher_start(std::unique_ptr<StrategiesWatcher>& slot, bool& copy_tried, std::string& status,
                              const std::string& data_folder, WatcherOptions options) {
  if (slot) return;
  const std::string folder = data_folder + "/strategies";
  if (!copy_tried) {
    // Set before the copy, so a stop and restart within the same run does not repeat it.
    copy_tried = true;
    for (const std::string& line : copy_strategies_from_scripts(data_folder, folder)) {
      std::fprintf(stderr, "qx-app: %s\n", line.c_str());
      // With several lines the status ends up holding the last one.
      status = line;
    }
  }
  std::error_code ec;
  std::filesystem::create_directories(folder, ec);
  auto shared = std::make_shared<StrategyListShared>();
  auto wake = std::make_shared<WatcherWake>(::eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK));
  auto handle = std::make_unique<StrategiesWatcher>(folder, shared, wake);
  bool started = false;
  if (wake->fd() >= 0) {
    try {
      // The thread takes its own shares of the wake channel and the record, which is what allows
      // it to be detached.
      std::thread(strategies_watcher_loop, wake, folder, std::move(options), shared).detach();
      started = true;
    } catch (const std::system_error&) {
    }
  }
  // Without a thread nothing else would publish; generation 1 makes a reader starting from 0 pick
  // up the message.
  if (!started) {
    std::lock_guard lock(shared->lock);
    shared->messages.push_back("could not start the Strategies folder watcher");
    shared->generation = 1;
    shared->published_generation.store(1);
  }
  // The slot is filled even when no thread started, so later calls return early until the watcher
  // is stopped.
  slot = std::move(handle);
}

void strategies_watcher_stop(std::unique_ptr<StrategiesWatcher>& slot) {
  // Runs the handle's destructor and empties the slot. A new start may overlap the old thread's
  // last file, but it gets a separate record.
  slot.reset();
}

}  // namespace qx::app
