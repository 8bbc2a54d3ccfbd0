#pragma once
// The user's decision about usage data, kept in "settings.json" of the usage-data
// folder "analytics", apart from the program's settings:
//   {
//     "v": 1,
//     "consent": "unset" | "on" | "off",
//     "notice_version": 0..1000000,
//     "decided_ms": milliseconds since 1970 of the last decision (0 = never),
//     "endpoint": the usage server's address as saved ("" = none),
//     "install_id": "" or 32 lower-case hex digits
//   }
// Written pretty, whole, through the atomic writer. A member that is missing or out of
// shape reads as its default; a damaged file reads as all defaults, so usage data is
// off. Counting is on only for "on" with a notice version of at least 1.
//
// Also here: the process-wide folder and counting flag behind the crash tally
// "crashes.tally" (one line "panic" or "gpu_lost" per crash), which a panic hook
// appends to without a store at hand.
#include <cstdint>
#include <expected>
#include <map>
#include <string>
#include <string_view>

#include "analytics/batch.hpp"

namespace qx::analytics {

enum class Consent : uint8_t { Unset = 0, On = 1, Off = 2 };

struct UsageConsent {
  Consent consent = Consent::Unset;
  std::string install_id;  // empty or 32 lower-case hex digits
  uint32_t notice_version = 0;
  int64_t decided_ms = 0;
  std::string endpoint;
  friend bool operator==(const UsageConsent&, const UsageConsent&) = default;
};

bool usage_counting_on(const UsageConsent& c);

UsageConsent usage_consent_from_text(std::string_view text);
std::string usage_consent_text(const UsageConsent& c);
// folder/settings.json, or the defaults.
UsageConsent usage_consent_read(const std::string& folder);
std::expected<void, UsageIoError> usage_consent_save(const UsageConsent& c, const std::string& folder);

// n random lower-case hex digits (32 for install labels, 16 for batch ids).
std::string usage_random_hex(size_t n);

// True for exactly n characters of 0-9 and a-f.
bool usage_is_hex_label(std::string_view s, size_t n);

// Process-wide: the folder is set once (the first wins); the flag each time.
void usage_process_set(bool counting, const std::string& folder);
bool usage_process_counting();
// Appends "panic" or "gpu_lost" to crashes.tally while counting is on and a folder is
// set; other kinds (a caught "panel" panic) write nothing. Never reports an error and
// takes no lock, so a panicking thread may call it.
void analytics_tally_crash(std::string_view kind);
// The "panic" and "gpu_lost" lines of a tally text (each trimmed).
std::map<std::string, uint64_t> usage_crash_tally_counts(std::string_view text);

}  // namespace qx::analytics
