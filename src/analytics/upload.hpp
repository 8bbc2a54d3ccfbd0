#pragma once
// Talking to the usage-data server the user chose: ingest (one POST of one stored
// batch to <address>/v1/ingest) and erase (a POST of {"install_id": label} to
// <address>/v1/erase). Plain http:// only towards this computer.
#include <chrono>
#include <cstdint>
#include <expected>
#include <optional>
#include <string>
#include <string_view>

#include "analytics/store.hpp"

namespace qx::analytics {

enum class UsageSendErrorKind : uint8_t { NoEndpoint = 0, Off = 1, BadAddress = 2, Unreachable = 3, Status = 4 };

struct UsageSendError {
  UsageSendErrorKind kind = UsageSendErrorKind::NoEndpoint;
  std::string detail;   // BadAddress, Unreachable
  uint16_t status = 0;  // Status
  std::string text() const;
};

struct UsageUploadSummary {
  uint64_t sent = 0;
  uint64_t kept = 0;
  std::optional<std::string> message;
};

// The trimmed address without trailing slashes, or why it cannot be used.
std::expected<std::string, UsageSendError> usage_endpoint_check(std::string_view text);
// How long one request to the usage server may take before the run gives up on it.
inline constexpr std::chrono::milliseconds kUsageSendLimit{15'000};
// One POST of a JSON body to address + path within `limit`; 2xx is success.
std::expected<void, UsageSendError> usage_post_json(std::string_view address, std::string_view path,
                                                    std::string_view body,
                                                    std::chrono::milliseconds limit = kUsageSendLimit);
// Sends every pending batch, oldest first: accepted ones move to sent/ (30 kept),
// refused (4xx but 408 and 429) or unreadable or unchecked ones are deleted, and
// anything else stops the run with the rest kept for later. `limit` bounds each request.
UsageUploadSummary usage_upload_pending(UsageStore& s, std::string_view address,
                                        std::chrono::milliseconds limit = kUsageSendLimit);
std::expected<void, UsageSendError> usage_erase_request(std::string_view address, std::string_view label);

}  // namespace qx::analytics
