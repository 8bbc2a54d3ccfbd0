#pragma once
// The Strategies folder watcher: thread "qx-strategies" lists the folder (and its
// subfolders one level deep) every second, loads new and changed strategy files
// one after the other and publishes the whole list. inotify, when available, only
// ends the one-second wait early; the listing is what decides.
#include <atomic>
#include <cstdint>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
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
};

// One file found by a listing.
struct StrategyFileStamp {
  std::string path;
  std::string folder;
  uint64_t size = 0;
  int64_t modified_ns = 0;
};

// How the watcher waits between passes.
struct WatcherOptions {
  uint32_t interval_ms = 1000;
  bool use_inotify = true;
};

// The owner's handle. Dropping it stops the thread.
class StrategiesWatcher {
 public:
  StrategiesWatcher(std::string folder, std::shared_ptr<StrategyListShared> shared, int wake_fd);
  ~StrategiesWatcher();
  StrategiesWatcher(const StrategiesWatcher&) = delete;
  StrategiesWatcher& operator=(const StrategiesWatcher&) = delete;

  // Starts the next pass at once.
  void wake();
  const std::string& folder() const { return folder_; }
  const std::shared_ptr<StrategyListShared>& shared() const { return shared_; }

 private:
  friend void strategies_watcher_start(std::unique_ptr<StrategiesWatcher>&, bool&, std::string&, const std::string&,
                                       WatcherOptions);
  std::string folder_;
  std::shared_ptr<StrategyListShared> shared_;
  int wake_fd_ = -1;
  std::thread thread_;
};

// Starts the watcher for the data folder's "strategies" folder unless the slot
// holds one; the first start of an application run also copies strategy files from
// the "scripts" folder once (see copy_strategies_from_scripts).
void strategies_watcher_start(std::unique_ptr<StrategiesWatcher>& slot, bool& copy_tried, std::string& status,
                              const std::string& data_folder, WatcherOptions options = {});

// Stops the watcher: the file in hand is finished and published, then the thread ends.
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
