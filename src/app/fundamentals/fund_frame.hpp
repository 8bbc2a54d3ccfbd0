#pragma once
// The App's per-frame fundamentals step: the events settings and source switches become
// panel patches and hub commands when they change; hub alerts are handed on; the main
// instrument's big upcoming events are kept for the status bar.
#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/fund.hpp"
#include "core/instrument.hpp"
#include "core/json.hpp"
#include "fund/hub.hpp"
#include "fund/shared.hpp"

namespace qx::app {

// The settings store as the step reads it: the user's value or the schema default.
using FundSettingsRead = std::function<std::optional<core::JsonValue>(std::string_view key)>;

struct FundPanelRef {
  uint64_t id = 0;
  std::string kind;                           // "chart", "calendar", "crypto_derivs", ...
  bool live = false;                          // the entry holds a live panel object
  const fund::FundFeedList* feeds = nullptr;  // a live news panel's feeds
};

struct FundPanelPatch {
  uint64_t panel = 0;
  core::JsonValue patch;
};

struct FundUpcoming {
  int64_t time_ns = 0;
  std::string title;  // the first line of the event's title
};

// The source switches in the order they are read and sent.
inline constexpr uint8_t kFundSwitchIds[19] = {1, 2, 3, 12, 4, 7, 8, 9, 20, 30, 32, 40, 60, 62, 63, 70, 77, 71, 72};

struct FundFrameInputs {
  FundSettingsRead settings;
  std::vector<FundPanelRef> panels;
  uint16_t country = 0;
  std::vector<uint8_t> dropped;               // sources left out at start
  std::vector<core::Instrument> instruments;  // the data connection's, in order; the first is the main one
  int64_t now_ns = 0;
  std::shared_ptr<spsc::WakeSignal> wake;  // notified by the hub with each new result
};

struct FundFrameState {
  std::string key;  // the change key last applied in full
  std::optional<spsc::BroadcastReader<core::FundAlert>> alerts;
  std::optional<fund::FundSubscription> main;
  bool subscribed = false;
  uint32_t subscribed_instrument = 0;
  int64_t window_ns = 0;  // the time the main query's window was placed around
  std::optional<FundUpcoming> next_big;
  int64_t next_big_known_at = 0;  // when the hub made the result that first held the next big event
  std::vector<FundUpcoming> upcoming;
  std::string scratch;  // the key being built, reused every frame
  // What was last published to the sources.
  std::vector<fund::NewsFeed> news_in_force;
  std::optional<fund::OptionsFeed> options_in_force;
  std::string watch_key;
  bool watch_published = false;
  // Kept buffers of the watch lists and their key.
  std::vector<std::string> tickers, assets;
  std::string watch_scratch;
};

struct FundFrameOutput {
  std::vector<FundPanelPatch> patches;   // for panel_host_sync
  std::vector<std::string> alert_texts;  // text notices for the alert rules, in ring order
  std::vector<std::string> toasts;
};

inline constexpr std::string_view kOptionsFeedRefused =
    "That options feed address is not allowed: use https:// (or a server of your own).";

// Publishes the open panel kinds, the news feeds, the options feed and the watched
// tickers and assets for the sources (part of the frame step).
void fund_publish_interest(FundFrameState& st, const FundFrameInputs& in, FundFrameOutput& out);

// The events object of the chart: show, importance, future, upcoming_line, cluster_px, lane_px.
core::JsonValue fund_events_object(const FundSettingsRead& settings);
// "off" none, "1", "15", anything else 5 minutes.
std::vector<uint8_t> fund_reminder_leads(std::string_view remind_minutes);
// The sources not offered to this user: Hyperliquid in the United States, none elsewhere. The
// sources left out at start go to the panels apart from these ("left_out"), with no word about
// where the user lives.
std::vector<uint8_t> fund_restricted_sources(uint16_t country);
// The main instrument's query: big events from an hour back to 14 days ahead.
core::FundQuery fund_main_query(const core::Instrument& ins, int64_t now_ns);
// The main query's window moves on once the clock has gone this far past the time it was
// placed around, so a run of days keeps its upcoming events ahead of it.
inline constexpr int64_t kFundMainWindowStepNs = 3'600'000'000'000;

// One frame. The key is kept only when every command reached the hub, so a refused
// command is sent again next frame.
void app_fund_frame_step(FundFrameState& st, fund::FundService* hub, const FundFrameInputs& in, FundFrameOutput& out);

// The remind-me action of an event card: the toast text, or none when the hub was busy.
std::optional<std::string> fund_remind_me(fund::FundService& hub, uint64_t event_id);

}  // namespace qx::app
