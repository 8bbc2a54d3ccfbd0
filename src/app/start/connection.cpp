/*
 * Builds and replaces the practice engine behind a DataConnection, watches its health, and runs
 * the first step on a boot thread. That thread fills a shared BootSlot under its lock, and the UI
 * thread takes the connection out with boot_thread_poll. From then on start_connection_worker is
 * the step to call repeatedly: it starts an engine if there is none and refreshes the health
 * stamps. Replaced engines are handed to a detached thread, because stopping one joins its
 * threads.
 */
#include "app/start/connection.hpp"

#include <unistd.h>

#include <cstdio>

#include "app/start/clock.hpp"
#include "app/start/crash_log.hpp"
#include "engine/api/engine_api.hpp"
#include "engine/api/stats.hpp"
#include "engine/runtime/config.hpp"
#include "engine/runtime/threads.hpp"
#include "feed/synthetic/synthetic.hpp"

namespace qx::app {
namespace {

std::string lower_venue_key(core::VenueCode v, std::string_view symbol) {
  return std::string(core::venue_name(v)) + ":" + std::string(symbol);
}

// Worst feed state by severity: Idle 0, Connecting 1, Syncing 1, Live 0, Stale 2,
// Reconnecting 3, Stopped 0, Error 4.
int state_rank(uint8_t s) {
  // Indexed by the raw state number; a number of 8 or more ranks 0 and so never counts as worse
  // than Live.
  static constexpr int kRank[8] = {0, 1, 1, 0, 2, 3, 0, 4};
  return s < 8 ? kRank[s] : 0;
}

void update_engine_state(ConnectedEngine& e, int64_t now) {
  uint8_t worst = 3;  // Live
  // Only a strictly higher rank replaces the worst so far. With feeds in states 3, 4 and 5 the
  // ranks are 0, 2 and 3, so the result is 5, Reconnecting.
  if (e.api) {
    for (const auto& f : e.api->read_engine_stats().feeds)
      if (state_rank(f.state) > state_rank(worst)) worst = f.state;
  }
  e.engine_state = worst;
  if (worst == 0 || worst == 3) {
    e.unhealthy = false;
    // The time is stamped only when the flag flips, so healthy_since marks the start of the
    // current healthy stretch and not the latest poll. unhealthy_since works the same way below.
    if (!e.healthy) e.healthy = true, e.healthy_since = now;
  } else {
    e.healthy = false;
    if (!e.unhealthy) e.unhealthy = true, e.unhealthy_since = now;
  }
}

}  // namespace

// Blocks until the engine's threads have ended, so the last owner should let go of it away from
// the UI thread; see spawn_stop_thread.
ConnectedEngine::~ConnectedEngine() {
  if (engine) engine::engine_stop_and_join(*engine);
}

// Matches the start of the symbol, ignoring ASCII case: "btcusdt" gives 6'500'000, while "WBTC"
// matches no prefix and gets the general 10'000.
int64_t practice_start_price(std::string_view symbol) {
  if (symbol.size() < 3) return 10000;
  std::string up(symbol);
  for (char& ch : up)
    if (ch >= 'a' && ch <= 'z') ch = char(ch - 'a' + 'A');
  const std::string_view u(up);
  if (u.starts_with("BTC")) return 6'500'000;
  if (u.starts_with("ETH")) return 250'000;
  if (u.starts_with("SOL")) return 15'000;
  if (u.starts_with("BNB")) return 60'000;
  if (u.starts_with("XRP") || u.starts_with("DOGE") || u.starts_with("ADA")) return 100;
  return 10'000;
}

engine::EngineSettings default_engine_settings(const std::optional<std::string>& recording_folder) {
  engine::EngineSettings s = engine::engine_settings_app();
  if (recording_folder) s.recording_dir = *recording_folder;
  s.feed_ring_capacity = 65'536;
  s.recorder_ring_capacity = 262'144;
  s.max_views = 256;
  s.stream_ring_capacity = 262'144;
  s.max_stream_readers = 32;
  s.command_ring_capacity = 1'024;
  // 600 seconds, that is ten minutes.
  s.checkpoint_every_ns = 600'000'000'000;
  s.query_budget_us_per_batch = 50;
  s.query_budget_pct = 5;
  return s;
}

DataConnection data_connection_new(std::vector<shell::InstrumentRef> wanted, bool live_mode) {
  DataConnection c;
  c.wanted = std::move(wanted);
  c.live_mode = live_mode;
  c.created = clock_now_ns();
  return c;
}

void spawn_stop_thread(std::unique_ptr<ConnectedEngine> e) {
  if (!e) return;
  try {
    // The shared_ptr makes the lambda copyable, which a captured unique_ptr would not allow; reset
    // then destroys the engine on the new thread.
    auto shared = std::make_shared<std::unique_ptr<ConnectedEngine>>(std::move(e));
    spawn_named("qx-app-stop", [shared] { shared->reset(); }).detach();
  } catch (const std::system_error&) {
    // No thread: the engine stops here (the unique_ptr above has already moved
    // into the lambda's copy, which is released on this thread).
  }
}

// Every early return leaves c.live and c.generation as they were and puts the reason in c.status,
// so a failed start never takes away a running engine.
void start_practice_engine(DataConnection& c, const std::string& reason) {
  if (c.wanted.empty()) {
    c.status = "the layout has no symbols";
    return;
  }
  engine::EngineConfig cfg;
  cfg.settings = default_engine_settings(std::nullopt);  // a practice engine never records
  // The feed's own practice set-up (seed, rates, depth, per-instrument shape),
  // with start prices taken over from the last live prices where there are some.
  std::vector<std::string> names;
  for (const auto& w : c.wanted) names.emplace_back(w.symbol.view());
  // The views point into the strings of names, so names must be complete before this line and
  // outlive the views.
  std::vector<std::string_view> views(names.begin(), names.end());
  feed::SyntheticConfig sc = feed::synthetic_practice_config(views);
  sc.virtual_clock = c.tuning.virtual_clock;
  if (c.tuning.max_steps) sc.max_steps = c.tuning.max_steps;
  for (size_t k = 0; k < c.wanted.size(); ++k) {
    const auto& w = c.wanted[k];
    const std::string_view sym = w.symbol.view();
    cfg.instruments.push_back({uint8_t(core::VenueCode::Synth), std::string(sym)});
    int64_t price = 0;
    // A price stored for this venue and symbol wins over one stored under the bare symbol; prices
    // of zero or less are passed over.
    for (const std::string& key : {lower_venue_key(w.venue, sym), std::string(sym)}) {
      for (const auto& [k2, p] : c.practice_prices)
        if (k2 == key && p > 0) {
          price = p;
          break;
        }
      if (price > 0) break;
    }
    if (price <= 0) price = practice_start_price(sym);
    // Relies on the practice config holding one instrument per wanted symbol, in the same order.
    // If the feed's start price is 100 and the price found is 250, sigma grows by 2.5, which keeps
    // the moves in proportion.
    feed::SyntheticInstrumentSpec& spec = sc.instruments[k];
    // The path's step size scales with the price level, as the feed sets it up.
    if (spec.start_price > 0) spec.sigma *= double(price) / double(spec.start_price);
    spec.start_price = uint64_t(price);
    spec.instrument.symbol = w.symbol;
  }
  cfg.feeds.push_back(std::make_unique<feed::SyntheticFeed>(std::move(sc)));
  auto built = engine::engine_build(std::move(cfg));
  if (!built) {
    c.status = engine::engine_error_text(built.error());
    return;
  }
  if (auto started = engine::engine_start_threads(**built); !started) {
    c.status = engine::engine_error_text(started.error());
    engine::engine_stop_and_join(**built);
    return;
  }
  auto e = std::make_unique<ConnectedEngine>();
  e->source = SourceKind::Practice;
  e->source_text = reason;
  e->labels = {"practice data"};
  e->instruments = c.wanted;
  e->engine = *built;
  e->api = std::make_shared<engine::EngineApiHandle>(*built);
  e->created = clock_now_ns();
  e->unhealthy_since = e->created;
  // Moved out before the new engine is assigned; otherwise the assignment would destroy the old
  // one here and wait for its threads.
  spawn_stop_thread(std::move(c.live));
  c.live = std::move(e);
  c.generation += 1;
}

// Returns true only when this call installed a new engine. After a failed practice start c.live is
// still empty, so the next call tries again.
bool start_connection_worker(DataConnection& c) {
  const int64_t now = clock_now_ns();
  const uint64_t generation = c.generation;
  if (!c.live && !c.live_mode) start_practice_engine(c, "you asked for practice data");
  if (c.live_mode && !c.live && !c.status) c.status = "live exchange data is not available in this build";
  // Health is read at most every 200 ms: after a poll at 1.00 s, a call at 1.15 s skips it and one
  // at 1.20 s reads again.
  if (now - c.last_health_poll >= 200'000'000) {
    c.last_health_poll = now;
    if (c.live) update_engine_state(*c.live, now);
  }
  return c.generation != generation;
}

BootThread::~BootThread() {
  // Destroying a std::thread that is still joinable would end the process.
  if (thread.joinable()) thread.detach();  // the slot outlives it; nothing waits on the UI thread
}

BootThread start_boot_thread(std::vector<shell::InstrumentRef> wanted, bool practice,
                             std::optional<std::string> recording_folder, PracticeFeedTuning tuning,
                             bool panic_for_test) {
  BootThread b;
  b.slot = std::make_shared<BootSlot>();
  // The thread keeps its own share of the slot, so it can still write there after the BootThread
  // is gone.
  auto slot = b.slot;
  auto body = [slot, wanted = std::move(wanted), practice, recording_folder, tuning, panic_for_test]() mutable {
    struct Done {
      std::shared_ptr<BootSlot> s;
      ~Done() {
        std::lock_guard g(s->lock);
        s->done = true;
      }
    } done{slot};
    if (panic_for_test) panic("injected panic on the boot thread");
    DataConnection c = data_connection_new(std::move(wanted), !practice);
    c.recording_folder = std::move(recording_folder);
    c.tuning = tuning;
    // The first step runs here so the practice engine's build and start never hold up a frame.
    start_connection_worker(c);
    // Declared after the Done guard and therefore released before it, which matters because Done
    // locks the same mutex. The result is in place before done turns true.
    std::lock_guard g(slot->lock);
    slot->result = std::move(c);
  };
  try {
    b.thread = spawn_named("qx-app-boot", std::move(body));
  } catch (const std::system_error&) {
    std::lock_guard g(b.slot->lock);
    // Done without a result is how a failure is told, so the poll reports it instead of waiting
    // forever.
    b.slot->done = true;
  }
  return b;
}

std::optional<DataConnection> boot_thread_poll(BootThread& b, bool& failed) {
  failed = false;
  if (!b.slot) return std::nullopt;
  // Never waits: if the boot thread holds the lock, this poll counts as not ready and the next one
  // looks again.
  std::unique_lock g(b.slot->lock, std::try_to_lock);
  if (!g.owns_lock() || !b.slot->done) return std::nullopt;
  std::optional<DataConnection> out = std::move(b.slot->result);
  // Failure is reported once; the slot is dropped below, and later polls return nothing with
  // failed false.
  failed = !out.has_value();
  // Unlocked before the reset, which may destroy the slot together with its mutex.
  g.unlock();
  b.slot.reset();
  if (b.thread.joinable()) b.thread.join();  // it has finished its work; the join is immediate
  return out;
}

}  // namespace qx::app
