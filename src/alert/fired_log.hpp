#pragma once
// The fired-alerts log: what fired and which deliveries failed, kept as JSON lines
// in fired.jsonl of the alerts folder and read back at start.
#include <cstdint>
#include <deque>
#include <string>
#include <string_view>
#include <vector>

namespace qx::alert {

// Entries kept in memory and after a trim.
inline constexpr size_t kFiredKeep = 500;
// The file is trimmed once it grows above this many bytes...
inline constexpr uint64_t kFiredTrimAbove = 524288;
// ...down to fewer bytes than this.
inline constexpr uint64_t kFiredTrimTo = 262144;

// One entry of the log.
struct FiredAlert {
  std::string title;
  std::string text;  // problem entries: "Not delivered: " + reason
  std::string sent;  // channels it went to, joined by ", "
  int64_t ts = 0;    // ns since 1970
  uint64_t alert_id = 0;
  bool problem = false;
};

// The entry's compact JSON line, without the line feed.
std::string fired_alert_to_json(const FiredAlert& e);

// Parses the text of a log: the newest `n` readable entries, oldest first.
std::vector<FiredAlert> fired_log_parse(std::string_view text, size_t n);
// The newest `n` entries of the folder's fired.jsonl; empty when it cannot be read.
std::vector<FiredAlert> fired_log_read(const std::string& folder, size_t n);

// Appends one line to the folder's fired.jsonl in one write and trims the file when
// it has grown too large. Failures are dropped: the log never stops an alert.
void fired_log_append_file(const std::string& folder, const FiredAlert& e);

// Appends to the in-memory list, keeping its newest entries.
void fired_list_push(std::deque<FiredAlert>& list, FiredAlert e);

// Deletes the folder's fired.jsonl (a missing file is fine).
void fired_log_delete(const std::string& folder);

}  // namespace qx::alert
