/*
 * Puts a replay of recorded prices in the place of the live connection, steers it and takes it
 * down again. A start request is planned on the caller's thread, then a detached thread does the
 * slow build and answers over a one-shot channel; frame() polls that channel and take() swaps the
 * finished engine in. The user's layout, instruments and live mode sit in saved_ from that swap
 * until exit() puts them back, so a filled saved_ is what marks a replay as active. Transport
 * commands and go_to() reach the feed through a control handle shared with it.
 */
#include "app/connection/replay_session.hpp"

#include <algorithm>
#include <cerrno>
#include <climits>
#include <filesystem>
#include <system_error>
#include <thread>

#include "app/app.hpp"
#include "app/replay/replay_commands.hpp"
#include "app/replay/replay_start.hpp"
#include "app/start/clock.hpp"
#include "app/start/crash_log.hpp"
#include "app/start/starter_layout.hpp"
#include "app/tester/tester_speed.hpp"
#include "app/windows/feature_windows_state.hpp"
#include "engine/api/engine_api.hpp"
#include "engine/runtime/engine.hpp"
#include "engine/runtime/threads.hpp"
#include "feed/replay/replay.hpp"

namespace qx::app {

// The one answer of "qx-replay-build": an error text, or an engine built over the
// replay feed whose threads have not started. An engine nobody took is stopped here.
struct ReplayBuilt {
  ReplayBuilt() = default;
  // Declaring the moves removes the copies, so no second copy's destructor can stop an engine that
  // is still in use.
  ReplayBuilt(ReplayBuilt&&) noexcept = default;
  ReplayBuilt& operator=(ReplayBuilt&&) noexcept = default;
  ~ReplayBuilt() { stop_and_release_engine(payload); }

  // Empty means the build succeeded; take() looks at nothing else to tell the two outcomes apart.
  std::string error;
  ConnectedPayload payload;
  std::shared_ptr<feed::ReplayControl> control;
  shell::InstrumentRef instrument;
  std::string label;
  std::vector<std::string> notes;
  uint32_t ticks_per_row = 1;
};

namespace {

constexpr const char* kLoadingText = "Loading the data...";
// Where a replay's prices come from, as the status bar and the feed list name it.
constexpr std::string_view kReplaySourceLabel = "a recording";

ReplayBlock& block_of(App& app) {
  return app.feature_windows->replay.data.replay;
}

// Reads the recorded days and builds the engine (may take a while: runs off the UI thread).
ReplayBuilt build_replay(const std::string& replay_folder, const ReplayStartRequest& req) {
  ReplayBuilt out;
  out.instrument = shell::InstrumentRef{req.symbol, req.venue};
  out.label = req.label;
  out.notes = req.notes;
  out.ticks_per_row = req.ticks_per_row;
  feed::ReplayOptions o;
  o.root = replay_folder;
  // The live-speed part begins where the user asked, even between two events.
  o.from_ns = req.start_ns;
  o.to_ns = req.end_ns;
  // For any other speed kind the factor is ignored and the option keeps its default.
  if (req.speed_kind == ReplaySpeedKind::Timed) o.speed = req.speed_factor;
  o.instruments.push_back(feed::ReplayInstrumentRef{std::string(req.symbol.view()), 1, req.venue});
  auto made = feed::replay_new(std::move(o));
  if (!made) {
    out.error = feed::format_feed_error(made.error());
    return out;
  }
  // Fetched before the feed moves into the engine's config below; after that move `made` no longer
  // holds a feed to ask.
  out.control = (*made)->replay_control();
  engine::EngineConfig cfg;
  cfg.settings = default_engine_settings(std::nullopt);  // a replay never records
  cfg.instruments.push_back({uint8_t(req.venue), std::string(req.symbol.view())});
  cfg.feeds.push_back(std::move(*made));
  auto built = engine::engine_build(std::move(cfg));
  if (!built) {
    out.error = engine::engine_error_text(built.error());
    // The feed went into the build that failed, so its control handle is not passed on with the
    // error.
    out.control.reset();
    return out;
  }
  out.payload.labels = {std::string(kReplaySourceLabel)};
  out.payload.engine = *built;
  out.payload.api = std::make_shared<engine::EngineApiHandle>(*built);
  return out;
}

// Overwrites the value when the key exists and inserts it otherwise, so a key is never added
// twice.
void put(core::JsonValue& obj, std::string_view key, core::JsonValue v) {
  if (core::JsonValue* old = core::json_object_get(obj, key))
    *old = std::move(v);
  else
    core::json_object_insert(obj, key, std::move(v));
}

}  // namespace

const shell::DockLayout* replay_layout_aside(const App& app) {
  const FeatureWindows* w = app.feature_windows.get();
  return w && w->replay_session ? w->replay_session->layout_aside() : nullptr;
}

// Null unless the session runs and the engine now serving is itself a replay. The second test
// keeps commands away from a replay feed once the connection serves another source.
std::shared_ptr<feed::ReplayControl> replay_control_handle(const App& app) {
  const FeatureWindows* w = app.feature_windows.get();
  if (!w || !w->replay_session || !w->replay_session->running()) return nullptr;
  const ConnectedEngine* live = app.connection ? app.connection->live.get() : nullptr;
  if (!live || live->source != SourceKind::Replay) return nullptr;
  return w->replay_session->control();
}

// False means there was no replay to steer. True only says that there was one: a speed step with
// no further value changes nothing and still returns true. Any id not named below counts as a step
// slower.
bool replay_transport(App& app, std::string_view id) {
  const std::shared_ptr<feed::ReplayControl> control = replay_control_handle(app);
  if (!control) return false;
  feed::ReplayControl& c = *control;
  const feed::ReplayStatus s = feed::replay_status(c);
  constexpr int64_t kMinute = 60'000'000'000;
  if (id == "replay.toggle") {
    if (s.paused)
      feed::replay_resume(c);
    else
      feed::replay_pause(c);
  } else if (id == "replay.back" || id == "replay.forward") {
    // The bound is tested before the minute is added or subtracted, because signed overflow is
    // undefined; a position too near the limit of int64_t stops at that limit.
    const int64_t at = id == "replay.back"
                           ? (s.position_ns < INT64_MIN + kMinute ? INT64_MIN : s.position_ns - kMinute)
                           : (s.position_ns > INT64_MAX - kMinute ? INT64_MAX : s.position_ns + kMinute);
    // The end is exclusive, so the last position is to_ns - 1. Going back from 20 s after the
    // start asks for 40 s before it and lands on from_ns.
    feed::replay_seek(c, std::clamp(at, s.from_ns, s.to_ns - 1));
  } else {
    // The tester's steps, so that a replay and a run speed up and slow down alike.
    if (const std::optional<TesterSpeed> next = replay_speed_step(s.speed, id == "replay.faster"))
      feed::replay_set_speed(c, next->limited, next->value);
  }
  return true;
}

std::string replay_start_failed_text(std::string_view why) {
  return "The replay could not start: " + std::string(why);
}

// Takes the starter layout and narrows it to one instrument: panels keep their places, while
// settings that name instruments are pointed at number 1, the sole entry of the list.
shell::DockLayout replay_layout(const shell::InstrumentRef& instrument, uint32_t ticks_per_row) {
  shell::DockLayout l = build_starter_layout(starter_instruments());
  l.instruments = {instrument};
  // The panel list gives read-only pointers, so the ids are gathered first and each panel is
  // looked up again for writing.
  std::vector<uint64_t> ids;
  for (const shell::DockPanel* p : shell::layout_all_panels(l)) ids.push_back(p->id);
  for (uint64_t id : ids) {
    // Used without a null test because the id was just read from this same layout and no panel is
    // removed in the loop.
    shell::DockPanel* p = shell::layout_find_panel_mut(l, id);
    if (!p->settings.is_object()) p->settings = core::JsonValue::object();
    // Only a panel that already names an instrument is changed; the others do not gain the key.
    if (core::json_object_get(p->settings, "instrument")) put(p->settings, "instrument", core::JsonValue::integer(1));
    if (p->kind == "watchlist") {
      core::JsonValue one = core::JsonValue::array();
      one.arr.push_back(core::JsonValue::integer(1));
      put(p->settings, "instruments", std::move(one));
    } else if (p->kind == "chart") {
      core::JsonValue panes = core::JsonValue::array();
      for (const char* name : {"volume", "delta_hist", "cvd_line"}) panes.arr.push_back(core::JsonValue::string(name));
      put(p->settings, "panes", std::move(panes));
      core::JsonValue bars = core::JsonValue::object();
      core::json_object_insert(bars, "time", core::JsonValue::integer(60));
      put(p->settings, "bars", std::move(bars));
    } else if (p->kind == "dom") {
      put(p->settings, "ticks_per_row", core::JsonValue::integer(ticks_per_row));
    }
  }
  return l;
}

ReplaySession::ReplaySession(App& app) : app_(app) {}
ReplaySession::~ReplaySession() = default;

// Returns a text to show the user, or nothing. Nothing does not prove that a build began: an empty
// plan and a refused thread give the same answer.
std::optional<std::string> ReplaySession::start(const std::vector<ReplayEntry>& entries, const ReplayRequest& r) {
  auto plan = replay_start_plan(entries, r.entry, r.day, r.start_text, r.speed);
  if (plan.kind == ReplayStartKind::Toast) return plan.toast;
  if (plan.kind == ReplayStartKind::Nothing) return std::nullopt;
  // A positive factor overrides the speed the plan chose: with 2.5 the request becomes Timed at
  // 2.5, whatever r.speed said.
  if (r.factor > 0) {
    plan.request.speed_kind = ReplaySpeedKind::Timed;
    plan.request.speed_factor = r.factor;
  }
  auto [tx, rx] = import::one_shot_channel<ReplayBuilt>();
  const std::string folder = (std::filesystem::path(app_.data_folder) / "replay").string();
  try {
    auto sender = std::make_shared<import::OneShotSender<ReplayBuilt>>(std::move(tx));
    // Everything is captured by value and nothing refers to the session or the App, so the
    // detached thread may outlive both.
    spawn_named("qx-replay-build", [folder, req = std::move(plan.request), sender] {
      sender->send(build_replay(folder, req));
    }).detach();
  } catch (const std::system_error&) {
    return std::nullopt;  // no thread: nothing changes
  }
  build_rx_.reset();  // an earlier build's answer no longer counts
  build_rx_.emplace(std::move(rx));
  block_of(app_).status_text = kLoadingText;
  return std::nullopt;
}

// Meant to be called repeatedly: it never waits, and returns at once while no build is pending or
// the answer is not there yet.
void ReplaySession::frame() {
  if (!build_rx_) return;
  std::optional<ReplayBuilt> built;
  const auto status = build_rx_->try_recv(built);
  // A build thread that ended without an answer keeps the spinner until a new start replaces it.
  if (status != import::RecvStatus::Ready) return;
  // Cleared before the result is used, so one build is taken once.
  build_rx_.reset();
  take(std::move(*built));
}

// The order matters. Both early failures come before anything is changed, so a replay already
// running goes on; after them the old state is saved, the live connection is taken down and the
// new engine started.
void ReplaySession::take(ReplayBuilt built) {
  ReplayBlock& block = block_of(app_);
  const int64_t now = clock_now_ns();
  auto fail = [&](const std::string& why) {
    block.status_text = replay_start_failed_text(why);
    push_toast(app_.toasts, block.status_text, now);
  };
  if (!built.error.empty()) return fail(built.error);
  if (!app_.connection) return fail("the data connection is not ready yet");
  if (saved_) exit();  // what is saved below is always the user's own state
  DataConnection& c = *app_.connection;
  // Has to come before app_.layout is copied into the saved state, or that copy would miss what
  // the panels hold now.
  sync_panels_into_layout(app_.panels, app_.layout);
  // Copied because the next statement moves built.label away, and the started engine needs the
  // text too.
  std::string label = built.label;
  SavedLiveState saved{app_.layout, c.wanted, c.live_mode, std::move(built.label), std::move(built.notes)};

  spawn_stop_thread(std::move(c.standby));
  drop_pending_connect(c);
  // Out of live mode the connection logic leaves the replay engine serving.
  c.live_mode = false;
  c.wanted = {built.instrument};
  // A test switch: each thread the engine asks for is refused with EAGAIN, which drives the
  // failure path below.
  if (app_.faults.replay_threads_refused && built.payload.engine)
    built.payload.engine->spawn_check = [](std::string_view) { return EAGAIN; };
  auto started = start_connected_engine(std::move(built.payload), c.wanted, now);
  if (!started) {
    // The standby and the pending connect are gone already: the connection is pointed
    // back at the user's list and connects to it again.
    set_connection_instruments(c, std::move(saved.instruments), saved.live_mode);
    // saved_ is still empty and the replay layout has not been applied, so there is nothing for
    // exit() to undo.
    return fail(started.error());
  }
  (*started)->source = SourceKind::Replay;
  (*started)->source_text = std::move(label);  // the replay source names its recording
  connection_make_live(c, std::move(*started));
  // Set together and only after the engine has started; go_to() needs both, and exit() clears
  // both.
  control_ = std::move(built.control);
  saved_ = std::move(saved);
  block.status_text.clear();
  block.window_open = false;
  ReplayImportState& data = app_.feature_windows->replay.data;
  // Only an import that has finished, well or badly, is cleared; one still under way is kept.
  if (data.import && (std::holds_alternative<ImportDone>(data.import->phase) ||
                      std::holds_alternative<ImportFailed>(data.import->phase)))
    data.import.reset();
  app_.apply_workspace_layout(replay_layout(built.instrument, built.ticks_per_row));
}

// False when no replay is active, so a repeated call does no harm.
bool ReplaySession::exit() {
  if (!saved_) return false;
  // The state is moved out and the members are cleared first, so code reached from the calls below
  // finds the session already ended.
  SavedLiveState saved = std::move(*saved_);
  saved_.reset();
  control_.reset();
  // The layout is restored even when there is no connection to point back.
  if (app_.connection) set_connection_instruments(*app_.connection, std::move(saved.instruments), saved.live_mode);
  app_.apply_workspace_layout(std::move(saved.layout));
  return true;
}

bool ReplaySession::go_to(std::string_view text) {
  if (!saved_ || !control_) return false;
  const auto time_of_day = replay_time_of_day(text);
  if (!time_of_day) return false;
  const feed::ReplayStatus s = feed::replay_status(*control_);
  // A position of zero or less gives no day to apply the time to, so the start of the range is
  // used instead.
  const int64_t at = s.position_ns > 0 ? s.position_ns : s.from_ns;
  feed::replay_seek(*control_, replay_goto_target(at, s.from_ns, s.to_ns - 1, *time_of_day));
  return true;
}

}  // namespace qx::app
