#pragma once
// The application's share of counting, once a frame while usage data is on: whole
// half-minutes each symbol of the layout was on screen (every 30 s), the graphics back
// end and refresh rate of the perf events, the flush every 10 minutes on the thread
// "qx-analytics-flush", and an automatic send every 15 minutes when a server address is
// set and batches wait. Symbols of imported files and Databento files are file names
// and are never counted.
#include <cstdint>
#include <expected>
#include <string>
#include <string_view>
#include <vector>

#include "analytics/store.hpp"

namespace qx::app {

struct UsageUpkeepState {
  uint64_t last_second_tick = 0;
  uint64_t last_view_tick = 0;
  uint64_t last_auto_send = 0;
};

// One instrument of the layout: its venue code and its name.
struct UsageViewed {
  uint8_t venue = 0;
  std::string name;
};

// The venue a view event names ("other" for venues outside the schema's list); empty
// for venues whose names are file names and are not counted.
std::string_view usage_view_venue(uint8_t venue_code);
// What draws, by the renderer's own name: "gl" in this build, which draws with OpenGL only,
// "none" without a graphics device.
std::string_view usage_renderer_name(bool has_device);
// The back-end name as counted (a name outside the schema's list, "gl" among them, is
// "other"), and the refresh rate (rounded, 0..1000).
std::string_view usage_backend_name(std::string_view renderer);
uint32_t usage_refresh_hz(double hz);

struct UsageUpkeepInput {
  uint64_t now_ms = 0;
  std::vector<UsageViewed> instruments;
  std::string_view renderer;
  double refresh_hz = 0;
  bool job_running = false;  // a delete or send holds the status slot
};

// Returns true when an automatic send should start now; starts the flush itself.
bool usage_frame_upkeep(const analytics::UsageStorePtr& s, UsageUpkeepState& st, const UsageUpkeepInput& in);

// Whether the opt-in question is shown this frame.
struct UsageNoticeGate {
  bool option = false;             // --usage-notice
  bool start_gate = false;         // the start state allows start-up notices
  bool answered = false;           // answered in this run
  bool first_run_cleared = false;  // the first-start notice was accepted now or seen before
};
bool usage_notice_due(analytics::UsageStore& s, const UsageNoticeGate& g);
// The toast after an answer.
std::string usage_notice_toast(bool yes, const std::expected<void, analytics::UsageIoError>& saved);

}  // namespace qx::app
