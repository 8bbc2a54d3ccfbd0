#pragma once
// The Strategies folder watcher: thread "qx-strategies" lists the folder (and its
// subfolders one level deep) every second, loads new and changed strategy files
// one after the other and publishes the whole list. A wake message (the tester's
// rescan, a file it put there) starts the next pass at once.
#include <atomic>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "app/strategies/strategy_file.hpp"

namespace qx::app {

// Most subfolders looked at per pass, most message lines kept.
inline constexpr size_t kMaxStrategySubfolders = 256;
inline constexpr size_t kMaxStrategyMessages = 50;

// What the watcher publishes; readers copy it when `published_generation` moved.
struct StrategyListShared {
  std::mutex lock;
  std::vector<StrategyEntry> entries;  // guarded by lock
  std::vector<std::string> messages;   // guarded by lock; oldest first
  uint64_t generation = 0;             // guarded by lock
  std::atomic<uint64_t> published_generation{0};
  std::atomic<bool> stop{false};
  // Passes made (listings of the whole folder); lets a caller wait for a pass.
  std::atomic<uint64_t> passes{0};
  // The file the thread is loading now (empty between loads), and whether the thread has
  // ended; nobody waits for either, they let a caller see what the thread is doing.
  std::string loading;  // guarded by lock
  std::atomic<bool> ended{false};
};

// One file found by a listing.
struct StrategyFileStamp {
  std::string path;
  std::string folder;
  uint64_t size = 0;
  int64_t modified_ns = 0;
};

// How the watcher waits between passes, and how it loads a file (load_strategy_file
// unless given).
struct WatcherOptions {
  uint32_t interval_ms = 1000;
  std::function<StrategyEntry(const StrategyEntry&)> load;
};

// The wake channel: an event counter the handle writes and the thread reads; closed when
// the last of the two lets go of it.
class WatcherWake {
 public:
  explicit WatcherWake(int fd) : fd_(fd) {}
  ~WatcherWake();
  WatcherWake(const WatcherWake&) = delete;
  WatcherWake& operator=(const WatcherWake&) = delete;
  int fd() const { return fd_; }

 private:
  int fd_ = -1;
};

// The owner's handle. Dropping it tells the thread to stop and never waits for it: the
// thread holds its own share of the wake channel and of the shared record, finishes the
// file in hand and ends by itself.
class StrategiesWatcher {
 public:
  StrategiesWatcher(std::string folder, std::shared_ptr<StrategyListShared> shared, std::shared_ptr<WatcherWake> wake);
  ~StrategiesWatcher();
  StrategiesWatcher(const StrategiesWatcher&) = delete;
  StrategiesWatcher& operator=(const StrategiesWatcher&) = delete;

  // Starts the next pass at once.
  void wake();
  const std::string& folder() const { return folder_; }
  const std::shared_ptr<StrategyListShared>& shared() const { return shared_; }

 private:
  std::string folder_;
  std::shared_ptr<StrategyListShared> shared_;
  std::shared_ptr<WatcherWake> wake_;
};

// Starts the watcher for the data folder's "strategies" folder unless the slot
// holds one; the first start of an application run also copies strategy files from
// the "scripts" folder once (see copy_strategies_from_scripts).
void strategies_watcher_start(std::unique_ptr<StrategiesWatcher>& slot, bool& copy_tried, std::string& status,
                              const std::string& data_folder, WatcherOptions options = {});

// Stops the watcher without waiting: the file in hand is finished and published, then the
// thread ends.
void strategies_watcher_stop(std::unique_ptr<StrategiesWatcher>& slot);

// A reader's copy of the list, taken when the generation moved since `seen`.
struct StrategyListCopy {
  std::vector<StrategyEntry> entries;
  std::vector<std::string> messages;
  uint64_t generation = 0;
};
// Copies when the generation moved; `wait_for_lock` false skips a busy lock.
bool strategy_list_copy(StrategyListShared& shared, uint64_t seen, StrategyListCopy& out, bool wait_for_lock);

// Lists one folder: adds its strategy files (.vantle, .py in any case) to `stamps`
// with `subfolder` as their folder, and returns its subfolders (links not).
std::vector<std::string> scan_strategy_folder(const std::string& folder, const std::string& subfolder,
                                              std::vector<StrategyFileStamp>& stamps);

// The folder and at most 256 of its subfolders (not those starting with "."),
// sorted by subfolder, then path.
std::vector<StrategyFileStamp> scan_strategies_full(const std::string& folder);

// Copies the scripts folder's strategy sources into the Strategies folder once per
// data folder (a marker file remembers); returns the lines it made.
std::vector<std::string> copy_strategies_from_scripts(const std::string& data_folder,
                                                      const std::string& strategies_folder);

}  // namespace qx::app
