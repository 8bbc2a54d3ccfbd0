#pragma once
// The work of one sync thread: save the open watchlists into their files, run one sync,
// read back what the running application must pick up at once, count the local items.
// It touches files and the back end only; the UI side applies the result.
#include <memory>
#include <optional>
#include <string>
#include <utility>
#include <variant>
#include <vector>

#include "core/json.hpp"
#include "sync/backend.hpp"
#include "sync/run.hpp"

namespace qx::sync {

// The instruments of one open watchlist panel: {"venue": name, "symbol": text} objects.
struct WatchlistSnapshot {
  std::string name;
  std::vector<core::JsonValue> symbols;
};

struct SyncJobRequest {
  std::string data_folder;
  std::vector<WatchlistSnapshot> watchlists;
  std::unique_ptr<SyncBackend> backend;
};

// ("layouts", 2): local items by kind, in the order kinds are first met.
using ItemCount = std::pair<std::string, uint64_t>;

struct SyncJobResult {
  std::variant<SyncReport, std::string> outcome;                     // the report, or the error's display text
  std::optional<std::string> settings_bytes;                         // settings.json when it was received or merged
  std::optional<std::string> keymap_bytes;                           // keymap.json likewise
  std::vector<std::pair<std::string, std::string>> watchlist_files;  // (id, bytes) received or merged
  std::vector<ItemCount> item_counts;
};

// Runs the whole job on the calling thread; `now_ms` is the wall clock for merged versions.
SyncJobResult app_sync_job(SyncJobRequest req, uint64_t now_ms);
// Adds each snapshot's symbols missing from <data>/watchlists/<name>.json; writes only when
// something was added or the file is missing. Symbols only in the file stay.
void save_watchlist_snapshots(const std::string& data_folder, const std::vector<WatchlistSnapshot>& lists);
std::vector<ItemCount> local_item_counts(const std::string& data_folder);

}  // namespace qx::sync
