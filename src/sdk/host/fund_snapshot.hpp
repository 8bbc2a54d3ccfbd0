#pragma once
// What the fundamentals service answers a panel's fundamentals query with:
// the events of the window it asked for, their texts, and the banner of the
// next big event. The application builds it; a chart turns it into its event
// marks and countdown.
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

namespace qx::core {
struct FundQueryResult;
}

namespace qx::sdk {

// Event flag bits.
inline constexpr uint8_t kFundHasValues = 1u << 1;  // actual and expected values are present
inline constexpr uint8_t kFundStateA = 1u << 2;     // a special state of the event (shown first)
inline constexpr uint8_t kFundStateB = 1u << 4;     // another special state
// An actual or expected value that is missing.
inline constexpr int64_t kFundNoValue = INT64_MIN;

// One event; its title and detail are byte ranges of the snapshot's `text`.
struct FundSnapshotEvent {
  int64_t time_ns = 0;
  uint64_t key = 0;
  uint8_t kind = 0;
  uint8_t importance = 0;
  uint8_t flags = 0;
  int64_t actual = kFundNoValue, expected = kFundNoValue;
  uint32_t source = 0;
  uint32_t title_at = 0, title_len = 0;
  uint32_t detail_at = 0, detail_len = 0;
};

struct FundSnapshot {
  std::vector<FundSnapshotEvent> events;
  std::string text;
  std::optional<std::string> banner;  // the next big event's name
  int64_t banner_ns = 0;              // its time
  // The whole result it was made from, for panels that read every field (valid during the call).
  const core::FundQueryResult* result = nullptr;
};

}  // namespace qx::sdk
