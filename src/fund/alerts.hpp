#pragma once
// Result alerts when an event's first actual arrives and reminders before upcoming
// events, each raised once per (event id, lead), also across a restart on the same or
// the next UTC day through the daily alert logs.
#include <cstdint>
#include <filesystem>
#include <optional>
#include <set>
#include <string>
#include <unordered_set>
#include <vector>

#include "core/fund.hpp"
#include "fund/store.hpp"

namespace qx::fund {

inline constexpr uint8_t kResultLead = 255;

struct AlertState {
  std::vector<uint8_t> lead_minutes;  // empty: reminders only for remembered events
  uint8_t result_alerts = 1;          // 1: on
  uint8_t lowest_importance = 3;
  std::optional<std::filesystem::path> alerts_folder;
  std::set<std::pair<uint64_t, uint8_t>> fired;
  std::unordered_set<uint64_t> remind_me;
};

// Fills the fired set from the logs of the UTC days of t0 and of t0 less one day.
void fund_alerts_load(AlertState& a, int64_t t0);
// Records an alert as fired and appends it to its day's log.
void fund_alert_append(AlertState& a, const core::FundAlert& alert);

// The title of an event as alert text: valid UTF-8, cut before the first line feed.
std::string alert_title(const core::FundEvent& e, std::string_view text_arena);

std::vector<core::FundAlert> fund_result_alerts(AlertState& a, const FundStore& st,
                                                const std::vector<uint32_t>& candidates, int64_t t);
// subjects: the union of the subscriptions' subject lists.
std::vector<core::FundAlert> fund_reminder_scan(AlertState& a, const FundStore& st,
                                                const std::vector<core::SubjectKey>& subjects, int64_t t);

}  // namespace qx::fund
