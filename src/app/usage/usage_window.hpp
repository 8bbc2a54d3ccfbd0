#pragma once
// The "Usage data (optional)" window, its "My usage data" viewer and the opt-in question
// "Help improve Ostrevo?": what is counted, the switch, the server address, and the
// actions on what is stored. Slow actions run as the jobs of usage_actions.hpp; the
// window shows "Reading...", "Deleting..." or "Sending..." at once and the job's text
// when it answers. The consent record is analytics/settings.json (see
// analytics/consent.hpp).
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "analytics/consent.hpp"
#include "app/start/start_notices.hpp"
#include "app/usage/usage_actions.hpp"
#include "app/usage/usage_upkeep.hpp"

namespace qx::app {

class App;

struct UsageWindow {
  bool open = false;  // the "Usage data (optional)" window
  bool viewer_open = false;
  bool delete_armed = false;
  bool edit_loaded = false;
  bool notice_answered = false;
  std::string address_edit;
  std::string status_text;
  std::string report_text;
  UsageReplyPtr status_channel;  // a delete or send under way
  UsageReplyPtr report_channel;  // a report being built
  UsageUpkeepState upkeep;
  // Without a store (a run that could not open one): the record as read.
  bool loaded = false;
  analytics::UsageConsent consent;
  std::string status;
};

// The example of a batch header that "What is collected, exactly" shows.
std::string_view usage_header_example();

// The help line under the server address: what waits, what went, and the last upload.
std::string usage_waiting_line(uint64_t pending, uint64_t sent, const std::optional<std::string>& last_send);

// Once per frame: job replies, the upkeep, the opt-in question and both windows.
void usage_data_window(App& app, UsageWindow& w, const StartNotices& notices);

}  // namespace qx::app
