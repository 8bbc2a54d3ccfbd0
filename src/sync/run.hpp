#pragma once
// One sync run between this computer's data folder and a back end: the agreed state kept
// in sync_state.json, the report, the writes into the data folder (received versions and
// conflict copies) and the run itself.
#include <cstdint>
#include <expected>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "sync/error.hpp"
#include "sync/item.hpp"

namespace qx::core {
struct JsonValue;
}

namespace qx::sync {

class SyncBackend;

struct SyncStateEntry {
  uint64_t version = 0;
  std::string hash;
  friend bool operator==(const SyncStateEntry&, const SyncStateEntry&) = default;
};

// The version and hash of every item both sides last agreed on, and this computer's name.
struct SyncState {
  std::string device;
  std::map<std::string, SyncStateEntry> items;  // byte order of the id
};

enum class ConflictResolution : uint8_t { KeptLocal = 0, TookRemote = 1, Merged = 2 };

struct SyncConflict {
  std::string id;
  std::optional<std::string> copy_path;  // where the losing version was saved
  ConflictResolution resolution = ConflictResolution::Merged;
};

struct SyncProblem {
  std::string id;
  std::string text;  // the display text of the item's error
};

struct SyncReport {
  std::vector<std::string> sent, received, merged;
  std::vector<SyncConflict> conflicts;
  std::vector<SyncProblem> held_back, failed;
  uint64_t unchanged = 0;
};

// Never fails: a missing or damaged file is an empty state; a missing device name is made up.
SyncState sync_state_load(const std::string& data_folder);
// The state a sync_state.json text holds (no device name made up).
SyncState sync_state_from_text(std::string_view text);
std::expected<void, SyncError> sync_state_save(const std::string& data_folder, const SyncState& s);
// "dev-" and 8 lower-case hex digits, different on every computer and start.
std::string make_device_name();

// "2 sent, 1 failed", or "everything up to date (N items)".
std::string sync_report_text(const SyncReport& r);

// Keys of settings.json that stay on this computer: "sync.*", "data.folder", "fund.contact",
// "fund.options_feed_url".
bool is_local_only_setting(std::string_view key);
// A copy of a settings document without its per-computer and credential-named values.
core::JsonValue strip_local_settings(const core::JsonValue& v);
// <data folder>/<id>; none for an id sync does not allow.
std::optional<std::string> item_local_path(const std::string& data_folder, std::string_view id);
// Checks a version from the other side and writes it into the data folder (settings keep
// this computer's own values).
std::expected<void, SyncError> apply_received_item(const std::string& data_folder, std::string_view id,
                                                   SyncItemKind kind, std::string_view content);
// Saves `content` beside the item as NAME.conflict, .conflict2 ... .conflict9, never over
// an existing copy; the path written.
std::expected<std::string, SyncError> write_conflict_copy(const std::string& data_folder, std::string_view id,
                                                          std::string_view content);

// Last-write time of the operating system (100 ns units since 1601) as ms since 1970; 0 before 1970.
uint64_t filetime_to_unix_ms(uint64_t filetime);

// One whole sync; fails only when the back end cannot list or the state cannot be saved.
std::expected<SyncReport, SyncError> sync_run(SyncBackend& backend, const std::string& data_folder, uint64_t now_ms);

}  // namespace qx::sync
