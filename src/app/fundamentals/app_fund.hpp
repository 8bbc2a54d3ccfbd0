#pragma once
// The fundamentals area: the scheduled events and figures a trader sees in the status bar's
// countdown, the reminders and the fundamentals panels; for a developer, the App's step over the
// fundamentals hub: started at boot, stepped each frame (panel patches, alert texts, the next big
// event), stopped at exit, with its events handed to paper automation and the chart. Owns the
// library qx_app_fundamentals and the state AppFund (in the App), FundFrameState and
// FundPanelQueries; no window of its own. Uses (from ui/ only): panels, start, windows.
//
// The fundamentals service of a window run: the hub started at boot, its step in each
// frame (panel patches, alert texts, the next big event) and its stop at exit.
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <vector>

namespace qx::strat {
class EventSource;
}

namespace qx::app {

class App;
struct AppFund;
struct FundPanelExchange;

// The main instrument's next big scheduled event, as the status bar shows it.
struct NextBigEvent {
  int64_t time_ns = 0;
  std::string title;
};

// Starts the service (an idle one with --fund-off, or when the hub could not start).
std::shared_ptr<AppFund> app_fund_start(App& app);
// One frame: settings and switches to the hub, patches to the panels, texts to the alert rules.
void app_fund_phase(App& app);
// Stops the hub and joins its threads; the service is idle afterwards.
void app_fund_stop(App& app);
// Whether a hub runs (reminders can be set).
bool app_fund_runs(const App& app);
std::optional<NextBigEvent> app_fund_next_big(const App& app);
// The main instrument's upcoming events of the status bar's query, by time.
std::vector<NextBigEvent> app_fund_upcoming(const App& app);
// Whether the next big event is known and every fundamentals panel has taken a result
// made since it was (what a scripted "wait events" waits for).
bool app_fund_events_answered(const App& app);
// What the render pass serves the panels' fundamentals queries with; none without a hub.
FundPanelExchange* app_fund_exchange(App& app);
// A new event source over its own view of the hub's events, for one consumer (a paper
// automation worker, a strategy test); none without a hub. One made while the hub is busy
// asks for its view again at each query.
std::shared_ptr<strat::EventSource> app_fund_event_source(App& app);
// The event card's "Remind me": the toast to show.
std::string app_fund_remind_me(App& app, uint64_t event_id);

}  // namespace qx::app
