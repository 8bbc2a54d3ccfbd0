#pragma once
// The usage-data side the start needs: the consent record, the process-wide
// usage flag and folder, and the crash tally "crashes.tally" (one line per
// crash kind, "panic" or "gpu_lost") that the next start counts and deletes.
#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <string_view>

namespace qx::app {

enum class Consent : uint8_t { Unset = 0, On = 1, Off = 2 };

struct UsageConsent {
  Consent consent = Consent::Unset;
  std::optional<std::string> install_id;  // 32 lower-case hex digits
  uint32_t notice_version = 0;            // 0..1,000,000
  int64_t decided_ms = 0;
  std::string endpoint;
  friend bool operator==(const UsageConsent&, const UsageConsent&) = default;
};

// Reads the consent record's text (the usage folder's settings.json); defaults when unusable.
UsageConsent usage_consent_from_text(std::string_view text);

// Usage data counts only with consent "on" and a notice version of at least 1.
bool usage_enabled(const UsageConsent& c);

// Sets the process-wide flag (every construction) and folder (the first only).
void usage_set_process(bool enabled, const std::string& folder);

// Counts the lines "panic" and "gpu_lost" (trimmed) of a tally.
std::map<std::string, uint64_t> crash_tally_counts(std::string_view text);

// Reads and deletes crashes.tally in the folder; the counts by kind.
std::map<std::string, uint64_t> take_crash_tally(const std::string& folder);

}  // namespace qx::app
