#pragma once
// The one shared object behind opt-in usage data. While counting is on the program
// counts in memory (sessions, command runs, half-minutes per symbol open, frame times
// and feed lags as histograms, crashes); every ten minutes and at exit the counts are
// cut into one checked batch file. Nothing is counted or written while counting is off.
//
// Folder "analytics" in the data folder:
//   pending/   batches waiting to be sent, compact JSON, one per file, named
//              <ms since 1970, at least 13 digits>-<batch id>.json, so name order is
//              the order of making; at most 100 files and 2 MiB (the oldest go first)
//   sent/      batches the server accepted (at most 30)
//   settings.json  the consent record
//   crashes.tally  crash lines, read and removed at open
//
// Locks: `save_lock` before `lock`. Every consent save copies the record and writes it
// while holding `save_lock`, so an older copy never lands after a newer one; a flush
// writes its batch under `save_lock` too and drops it when the install label changed
// meanwhile (a delete ran), so erased data never comes back under the old label.
#include <array>
#include <atomic>
#include <cstdint>
#include <expected>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <set>
#include <string>
#include <utility>
#include <vector>

#include "analytics/batch.hpp"
#include "analytics/consent.hpp"

namespace qx::analytics {

inline constexpr size_t kUsageBuckets = 160;
inline constexpr size_t kUsageMaxKeys = 400;
inline constexpr size_t kUsagePendingMaxFiles = 100;
inline constexpr uint64_t kUsagePendingMaxBytes = 2'097'152;
inline constexpr size_t kUsageSentMaxFiles = 30;

struct UsageHistogram {
  std::array<uint64_t, kUsageBuckets> buckets{};
  uint64_t samples = 0;
  double max = 0;
};

struct UsageCounters {
  uint32_t sessions = 0;
  std::map<std::string, uint64_t> features;
  std::map<std::pair<std::string, std::string>, uint64_t> views;  // (venue, symbol) -> half-minutes
  UsageHistogram frame_ms;
  UsageHistogram feed_lag_ms;
  std::map<std::string, uint32_t> crashes;
};

struct UsageStore {
  // Set at open, never changed.
  std::string folder;
  std::string version;
  std::string os;
  std::string arch;
  // Read and written without the lock.
  std::atomic<uint64_t> pending_count{0};
  std::atomic<uint64_t> sent_count{0};
  std::atomic<bool> counting{false};
  std::atomic<bool> flush_running{false};
  // Save lock first, then the store lock.
  std::mutex save_lock;
  std::mutex lock;
  // Under `lock`.
  UsageConsent consent;
  std::string gpu_backend = "other";
  uint32_t refresh_hz = 0;
  std::optional<std::string> last_send;
  std::optional<std::set<std::string, std::less<>>> known_names;
  UsageCounters counters;
  uint64_t last_flush_ms = 0;
};

using UsageStorePtr = std::shared_ptr<UsageStore>;

// Milliseconds since 1970 (0 before it).
uint64_t usage_now_ms();

// Opens the store of <data_folder>/analytics: reads the consent record and the crash
// tally (and deletes it), counts the session and writes a first batch when counting is
// on, and keeps the command ids that may be counted. Never fails.
UsageStorePtr usage_store_open(const std::string& data_folder, const std::vector<std::string>& command_ids,
                               std::string version = "0.1.0-beta.2");

void usage_note_feature(UsageStore& s, std::string_view command_id);
void usage_note_frame_ms(UsageStore& s, double ms);
void usage_note_feed_lag_ms(UsageStore& s, double ms);
// The bucket a sample falls in (0 for at most 0.01 ms, 159 from just under ten minutes).
size_t usage_bucket(double ms);
// The quantile as the upper edge of its bucket, never above the largest sample.
double usage_quantile(const UsageHistogram& h, double q);

std::vector<UsageEvent> usage_store_take_events(const UsageStore& s);
void usage_store_reset_counts(UsageCounters& c);
// A new batch id, the install label, the version, system and processor, and the hour
// now (the caller holds the lock).
void usage_batch_header(const UsageStore& s, UsageBatch& b);

// Cuts a batch and writes it; the path, nothing (counting off, nothing counted, or a
// delete ran meanwhile) or the error. On an error the counts go back into memory.
std::expected<std::optional<std::string>, UsageIoError> usage_store_flush(UsageStore& s);
// Body of the thread "qx-analytics-flush": one flush, then the flag is cleared.
void usage_flush_thread_body(UsageStorePtr s);

void usage_store_count_files(UsageStore& s);
// Batch files (extension "json") of a folder, full paths in byte order of their names.
std::vector<std::string> usage_list_batch_files(const std::string& folder);

// Copies the record under `lock` and writes it, all under `save_lock` (the caller
// holds neither).
std::expected<void, UsageIoError> usage_store_save_consent(UsageStore& s);

}  // namespace qx::analytics
