#include "app/fundamentals/app_fund.hpp"

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>

#include "app/app.hpp"
#include "app/fundamentals/fund_boot.hpp"
#include "app/fundamentals/fund_event_source.hpp"
#include "app/fundamentals/fund_frame.hpp"
#include "app/fundamentals/fund_queries.hpp"
#include "app/panels/hosted_panel.hpp"
#include "app/start/clock.hpp"
#include "app/windows/feature_windows_state.hpp"
#include "fund/calendar.hpp"
#include "fund/sources/demo_panels.hpp"
#include "fund_ui/frame.hpp"
#include "sdk/host/host.hpp"
#include "shell/settings.hpp"

namespace qx::app {

struct AppFund {
  std::shared_ptr<fund::FundHub> hub;  // none: the idle service
  uint16_t country = 0;
  std::vector<uint8_t> dropped;
  FundFrameState state;
  FundFrameOutput out;
  FundFrameInputs in;
  FundPanelExchange exchange;
  std::vector<uint64_t> live_panels;  // reused each frame
};

namespace {

// The hub reads the App's own clock, so its events and the status bar's countdown are
// placed on one time line (a test's fixed clock included).
class AppFundClock final : public fund::FundClock {
 public:
  int64_t now_ns() override { return clock_now_ns(); }
  bool sleep_ns(int64_t ns, fund::StopFlag& stop) override { return sleeper_.sleep_ns(ns, stop); }

 private:
  fund::AnchoredClock sleeper_;
};

}  // namespace

std::shared_ptr<AppFund> app_fund_start(App& app) {
  auto f = std::make_shared<AppFund>();
  FundBootInputs in;
  in.data_folder = std::filesystem::path(app.data_folder);
  in.contact = shell::settings_get_string(app.settings, "fund.contact").value_or("");
  in.country = shell::settings_get_string(app.settings, "fund.country").value_or("");
  in.cftc_token = shell::settings_get_string(app.settings, "fund.cftc_token").value_or("");
  in.fund_off = app.options.fund_off;
  in.lc_all = std::getenv("LC_ALL");
  in.lc_messages = std::getenv("LC_MESSAGES");
  in.lang = std::getenv("LANG");
  in.clock = app.faults.fund_clock ? app.faults.fund_clock : std::make_shared<AppFundClock>();
#ifdef QX_TEST_HOOKS
  // Tests reach no outside address: the built-in calendar alone, or the demo's events with
  // the positions, filings and network readings that every panel's picture needs. (With every outside address failing
  // at once, the retries of the other sources kept both fetch workers busy on the tests' stepped clock and the
  // calendar's events came late.) QX_TEST_FUND_SERVER puts every source the boot keeps
  // on one loopback server instead.
  if (const char* server = std::getenv("QX_TEST_FUND_SERVER"); server != nullptr && *server != '\0')
    in.one_server = server;
  else if (std::getenv("QX_TEST_FUND_DEMO"))
    in.sources.push_back(std::make_unique<fund::DemoPanelsSource>());
  else
    in.sources.push_back(std::make_unique<fund::CalendarSource>());
#endif
  FundBootResult r = fund_boot_start(std::move(in));
  // A hub that could not start leaves the program without events, not without its window.
  if (!r.error.empty()) std::fprintf(stderr, "fundamentals: %s\n", r.error.c_str());
  f->hub = std::move(r.hub);
  // Engines built from now on carry the hub (a practice or live engine's strategies read
  // their events through it).
  if (f->hub) fund::fund_service_publish(f->hub);
  f->country = r.country;
  f->dropped = std::move(r.dropped);
  const shell::SettingsStore* settings = &app.settings;
  f->in.settings = [settings](std::string_view key) { return shell::settings_get_value(*settings, key); };
  f->in.country = f->country;
  f->in.dropped = f->dropped;
  f->in.wake = app.data_wake;
  f->exchange.hub = f->hub.get();
  f->exchange.wake = app.data_wake;
  return f;
}

void app_fund_phase(App& app) {
  if (!app.fund) return;
  AppFund& f = *app.fund;
  FundFrameInputs& in = f.in;
  in.panels.clear();
  f.live_panels.clear();
  for (const auto& [id, slot] : app.panels) {
    // A news panel says which feeds it follows through the feed-list interface.
    const auto* feeds =
        slot.host && slot.host->panel ? dynamic_cast<const fund::FundFeedList*>(slot.host->panel.get()) : nullptr;
    in.panels.push_back(FundPanelRef{id, slot.kind, slot.host && slot.host->panel, feeds});
    if (slot.host && slot.host->panel) f.live_panels.push_back(id);
  }
  // The subscriptions of panels that are gone (or being built again) end.
  if (f.hub) f.exchange.queries.keep_only(*f.hub, f.live_panels);
  std::erase_if(f.exchange.owners, [&](const auto& o) {
    return std::find(f.live_panels.begin(), f.live_panels.end(), o.first) == f.live_panels.end();
  });
  in.instruments.clear();
  if (app.connection && app.connection->live) in.instruments = app.connection->live->engine_instruments;
  // The hub's own clock, so the main query's window is the one its events are placed on.
  in.now_ns = f.hub ? f.hub->clock->now_ns() : clock_now_ns();
  app_fund_frame_step(f.state, f.hub.get(), in, f.out);
  for (const FundPanelPatch& p : f.out.patches) {
    auto slot = app.panels.find(p.panel);
    if (slot == app.panels.end() || !slot->second.host) continue;
    if (sdk::panel_host_sync(*slot->second.host, p.patch)) slot->second.needs_paint = true;
  }
  if (!f.out.alert_texts.empty()) {
    auto& waiting = app.feature_windows->alerts_frame.event_texts;
    for (std::string& t : f.out.alert_texts) waiting.push_back(std::move(t));
    f.out.alert_texts.clear();
  }
  for (std::string& t : f.out.toasts) push_toast(app.toasts, std::move(t), clock_now_ns());
  f.out.toasts.clear();
}

void app_fund_stop(App& app) {
  if (!app.fund || !app.fund->hub) return;
  // The hub's views go before the hub they read.
  app.fund->state = {};
  app.fund->exchange.queries = {};
  app.fund->exchange.owners.clear();
  app.fund->exchange.hub = nullptr;
  fund::fund_service_publish(nullptr);
  fund::fund_hub_stop(*app.fund->hub);
  app.fund->hub.reset();
}

bool app_fund_runs(const App& app) {
  return app.fund && app.fund->hub;
}

std::optional<NextBigEvent> app_fund_next_big(const App& app) {
  if (!app.fund || !app.fund->state.next_big) return std::nullopt;
  const FundUpcoming& e = *app.fund->state.next_big;
  return NextBigEvent{e.time_ns, e.title};
}

std::vector<NextBigEvent> app_fund_upcoming(const App& app) {
  std::vector<NextBigEvent> out;
  if (app.fund)
    for (const FundUpcoming& e : app.fund->state.upcoming) out.push_back(NextBigEvent{e.time_ns, e.title});
  return out;
}

bool app_fund_events_answered(const App& app) {
  if (!app.fund || !app.fund->state.next_big) return false;
  const FundPanelQueries& q = app.fund->exchange.queries;
  // A fundamentals panel shown but not yet subscribed has no result to wait for yet.
  for (const auto& [id, slot] : app.panels) {
    if (!slot.host || !slot.host->panel) continue;
    for (const fund_ui::FundPanelKind& k : fund_ui::fund_panel_kinds())
      if (k.kind == slot.kind && !q.subscribed(id)) return false;
  }
  return q.answered_since(app.fund->state.next_big_known_at);
}

FundPanelExchange* app_fund_exchange(App& app) {
  return app.fund && app.fund->hub ? &app.fund->exchange : nullptr;
}

std::shared_ptr<strat::EventSource> app_fund_event_source(App& app) {
  return app_fund_runs(app) ? fund_event_source(app.fund->hub) : nullptr;
}

std::string app_fund_remind_me(App& app, uint64_t event_id) {
  if (app_fund_runs(app))
    if (auto toast = fund_remind_me(*app.fund->hub, event_id)) return *toast;
  return "The reminder could not be set: try again in a moment.";
}

}  // namespace qx::app
