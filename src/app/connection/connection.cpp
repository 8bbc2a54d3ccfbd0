#include "app/connection/connection.hpp"

#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <filesystem>
#include <memory>
#include <mutex>

#include "app/connection/idle_feed.hpp"
#include "app/start/clock.hpp"
#include "app/start/crash_log.hpp"
#include "engine/api/engine_api.hpp"
#include "engine/api/stats.hpp"
#include "engine/runtime/config.hpp"
#include "engine/runtime/threads.hpp"
#include "feed/synthetic/synthetic.hpp"
#include "fund/hub.hpp"
#include "platform/thread_count.hpp"
#include "store/hist.hpp"

namespace qx::app {

// The one answer of a connection thread, handed over under the lock. A
// connection that gives the connect up marks the slot abandoned; the thread
// then stops what it built itself.
struct ReplySlot {
  std::mutex lock;
  bool abandoned = false;
  bool done = false;
  std::optional<SourceReply> reply;
};

namespace {

constexpr int64_t kMs = 1'000'000;

// How many boot, connect and stop threads are still running (connection_threads_drain).
// Never destroyed: a thread still running when the program's statics go keeps its count.
platform::ThreadCount& thread_count() {
  static platform::ThreadCount* c = new platform::ThreadCount;
  return *c;
}

// How many engines are still stopping on their own thread (engine_stops_drain), counted
// apart: a quit waits for them, not for a connect still reaching an exchange.
platform::ThreadCount& stop_count() {
  static platform::ThreadCount* c = new platform::ThreadCount;
  return *c;
}

// A named thread counted until the body and everything it captured are gone.
template <class F>
std::thread spawn_counted(std::string name, F body, std::shared_ptr<void> also = {}) {
  return spawn_named(std::move(name),
                     [token = thread_count().hold(), also = std::move(also), body = std::move(body)]() mutable {
                       auto run = std::move(body);  // its captures end with this block, before the tokens
                       run();
                     });
}

// Worst feed state by severity: Idle 0, Connecting 1, Syncing 1, Live 0, Stale 2,
// Reconnecting 3, Stopped 0, Error 4.
int state_rank(uint8_t s) {
  static constexpr int kRank[8] = {0, 1, 1, 0, 2, 3, 0, 4};
  return s < 8 ? kRank[s] : 0;
}

const char* state_name(uint8_t s) {
  static constexpr const char* kNames[8] = {"Idle",  "Connecting",   "Syncing", "Live",
                                            "Stale", "Reconnecting", "Stopped", "Error"};
  return s < 8 ? kNames[s] : "Idle";
}

bool idle_or_live(uint8_t s) {
  return s == 0 || s == 3;
}

bool contains(const std::vector<shell::InstrumentRef>& list, const shell::InstrumentRef& x) {
  return std::find(list.begin(), list.end(), x) != list.end();
}

bool serves_live(const std::unique_ptr<ConnectedEngine>& e) {
  return e && e->source == SourceKind::Live;
}

// Opens the engine's recording (when it has one).
void open_recording(ConnectedEngine& e) {
  if (e.recording_gate) e.recording_gate->store(true, std::memory_order_release);
}

// `next` becomes the live engine. Its recording opens only once the engine it
// replaces has stopped: two recorders must never append to one day.
void make_live(DataConnection& c, std::unique_ptr<ConnectedEngine> next) {
  std::unique_ptr<ConnectedEngine> old = std::move(c.live);
  auto gate = next->recording_gate;
  c.live = std::move(next);
  c.generation += 1;
  if (old && old->recording_gate) {
    spawn_stop_thread(std::move(old), [gate] {
      if (gate) gate->store(true, std::memory_order_release);
    });
  } else {
    spawn_stop_thread(std::move(old));
    open_recording(*c.live);
  }
}

void swap_standby_in(DataConnection& c, int64_t now) {
  std::unique_ptr<ConnectedEngine> s = std::move(c.standby);
  s->settling = !idle_or_live(s->engine_state);
  std::fprintf(stderr, "engine_build swap standby_started_to_swap_ms=%lld settling=%s\n",
               static_cast<long long>((now - s->created) / kMs), s->settling ? "true" : "false");
  make_live(c, std::move(s));
}

// The swap rules of a health poll with a standby.
void maybe_swap(DataConnection& c, int64_t now) {
  ConnectedEngine& s = *c.standby;
  if (s.healthy && now - s.healthy_since > 299'999'999) return swap_standby_in(c, now);
  if (!c.live || now - s.created < 500'000'000 || s.source != SourceKind::Live) return;
  // Early swap when every venue of the instruments the standby adds streams.
  std::vector<uint8_t> venues;
  for (const auto& x : s.instruments) {
    const bool carried = contains(c.live->instruments, x);
    if (!carried || (contains(c.live->held_back, x) && !contains(s.held_back, x))) venues.push_back(uint8_t(x.venue));
  }
  if (venues.empty() || !s.api) return;
  const auto feeds = s.api->read_engine_stats().feeds;
  for (uint8_t v : venues) {
    bool any_live = false;
    for (const auto& f : feeds) {
      if (f.venue != v) continue;
      if (!idle_or_live(f.state)) return;
      any_live = any_live || f.state == 3;
    }
    if (!any_live) return;
  }
  swap_standby_in(c, now);
}

bool connect_needed(const DataConnection& c) {
  if (!c.live_mode || c.pending || c.standby) return false;
  if (c.reconnect_requested || !c.live) return true;
  if (c.live->source != SourceKind::Live) return true;
  if (c.live->instruments != c.wanted) return true;
  for (const auto& h : c.live->held_back)
    if (!contains(c.held_back, h)) return true;
  return false;
}

int64_t backoff_ns(const DataConnection& c) {
  if (c.status && *c.status == kRequestLimitSentence) return 1'500'000'000;
  const uint32_t n = std::min<uint32_t>(c.failures, 8);
  return std::min<int64_t>(5'000'000'000LL << n, 30'000'000'000LL);
}

void start_connect(DataConnection& c, int64_t now) {
  c.reconnect_requested = false;
  SourceRequest req;
  req.wanted = c.wanted;
  req.settings = default_engine_settings(c.recording_folder);
  if (!c.tuning.buffer_pools) req.settings.buffer_pools = false;
  std::shared_ptr<std::atomic<bool>> gate;
  if (c.recording_folder) {
    gate = std::make_shared<std::atomic<bool>>(false);
    req.settings.recording_gate = gate;
  }
  for (const auto& h : c.held_back)
    if (contains(c.wanted, h)) req.held_back.push_back(h);
  if (serves_live(c.live))
    for (const auto& x : c.live->instruments)
      if (!contains(c.live->held_back, x)) req.live.push_back(x);
  req.tuning = c.tuning;
  auto progress = std::make_shared<AttemptProgress>();
  req.progress = progress;
  std::vector<shell::InstrumentRef> held = req.held_back;
  auto slot = std::make_shared<ReplySlot>();
  SourceWorker worker = c.worker ? c.worker : SourceWorker([ends = connect_endpoints()](SourceRequest r) {
    return source_worker_main(std::move(r), ends);
  });
  try {
    spawn_counted("qx-app-connect", [slot, worker = std::move(worker), req = std::move(req)]() mutable {
      // The slot is marked done whatever happens, so a thread that fails reads as a closed channel.
      struct Done {
        std::shared_ptr<ReplySlot> s;
        ~Done() {
          std::lock_guard g(s->lock);
          s->done = true;
        }
      } done{slot};
      SourceReply reply = worker(std::move(req));
      std::unique_lock g(slot->lock);
      if (slot->abandoned) {
        g.unlock();
        stop_and_release_engine(reply.connected);
        return;
      }
      slot->reply = std::move(reply);
    }).detach();
  } catch (const std::system_error&) {
    c.last_attempt = now;
    return;
  }
  c.pending = PendingConnect{std::move(slot), now, c.wanted, std::move(gate), std::move(progress)};
  c.held_back_at_connect = std::move(held);
  c.last_attempt = now;
}

// A stop thread for an engine that was built but never started.
void discard_payload(ConnectedPayload p) {
  if (!p.engine) return;
  auto e = std::make_unique<ConnectedEngine>();
  e->engine = std::move(p.engine);
  e->api = std::move(p.api);
  spawn_stop_thread(std::move(e));
}

void take_reply(DataConnection& c, int64_t now) {
  std::optional<SourceReply> reply;
  {
    std::lock_guard g(c.pending->slot->lock);
    if (!c.pending->slot->done) return;
    reply = std::move(c.pending->slot->reply);
  }
  PendingConnect p = std::move(*c.pending);
  c.pending.reset();
  if (!reply) return;  // the thread ended without an answer
  if (reply->refused) {
    const std::string& t = *reply->refused;
    std::fprintf(stderr, "engine_build failed why=%s\n", t.c_str());
    if (t != kRequestLimitSentence && c.failures != UINT32_MAX) ++c.failures;
    c.status = t;
    c.last_attempt = now;
    return;
  }
  std::fprintf(stderr, "engine_build built_ms=%lld symbols=%zu\n", static_cast<long long>((now - p.started) / kMs),
               p.requested.size());
  c.status.reset();
  c.failures = 0;
  auto started = start_connected_engine(std::move(reply->connected), p.requested, now);
  if (!started) {
    c.status = started.error();
    return;
  }
  std::unique_ptr<ConnectedEngine> s = std::move(*started);
  s->source = SourceKind::Live;
  s->recording_gate = std::move(p.recording_gate);
  s->held_back = std::move(c.held_back_at_connect);
  c.held_back_at_connect.clear();
  if (!c.live) return make_live(c, std::move(s));
  spawn_stop_thread(std::move(c.standby));
  c.standby = std::move(s);
}

}  // namespace

ConnectedEngine::~ConnectedEngine() {
  if (engine) engine::engine_stop_and_join(*engine);
}

DataConnection::DataConnection(DataConnection&&) noexcept = default;
DataConnection& DataConnection::operator=(DataConnection&&) noexcept = default;
DataConnection::~DataConnection() {
  drop_pending_connect(*this);
}

int64_t practice_start_price(std::string_view symbol) {
  return int64_t(feed::synthetic_practice_start_price(symbol));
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

void spawn_stop_thread(std::unique_ptr<ConnectedEngine> e, std::function<void()> then) {
  if (!e) {
    if (then) then();
    return;
  }
  auto shared = std::make_shared<std::unique_ptr<ConnectedEngine>>(std::move(e));
  try {
    spawn_counted(
        "qx-app-stop",
        [shared, then] {
          shared->reset();
          if (then) then();
        },
        stop_count().hold())
        .detach();
  } catch (const std::system_error&) {
    shared->reset();  // no thread: the engine stops here
    if (then) then();
  }
}

bool connection_threads_drain(int64_t timeout_ms) {
  return thread_count().drain(timeout_ms);
}

bool engine_stops_drain(int64_t timeout_ms) {
  return stop_count().drain(timeout_ms);
}

void drop_pending_connect(DataConnection& c) {
  if (!c.pending) return;
  std::optional<SourceReply> late;
  if (c.pending->slot) {
    std::lock_guard g(c.pending->slot->lock);
    c.pending->slot->abandoned = true;
    late = std::move(c.pending->slot->reply);
  }
  c.pending.reset();
  c.held_back_at_connect.clear();
  if (late) discard_payload(std::move(late->connected));
}

std::vector<uint8_t> quiet_venues_of(const shell::DockLayout& layout) {
  const size_t n = layout.instruments.size();
  std::vector<bool> shown(n, false);
  auto show = [&](int64_t index) {
    if (index >= 1 && uint64_t(index) <= n) shown[size_t(index - 1)] = true;
  };
  for (const shell::DockPanel* p : shell::layout_all_panels(layout)) {
    if (auto i = shell::layout_panel_instrument(layout, p->id)) show(*i);
    if (const auto* list = p->settings.is_object() ? core::json_object_get(p->settings, "instruments") : nullptr;
        list && list->is_array())
      for (const auto& v : list->arr)
        if (v.is_int()) show(v.i);
  }
  std::vector<uint8_t> quiet;
  for (size_t k = 0; k < n; ++k) {
    const uint8_t v = uint8_t(layout.instruments[k].venue);
    if (std::find(quiet.begin(), quiet.end(), v) != quiet.end()) continue;
    bool any = false;
    for (size_t j = 0; j < n && !any; ++j) any = uint8_t(layout.instruments[j].venue) == v && shown[j];
    if (!any) quiet.push_back(v);
  }
  return quiet;
}

void connection_make_live(DataConnection& c, std::unique_ptr<ConnectedEngine> next) {
  make_live(c, std::move(next));
}

void set_connection_instruments(DataConnection& c, std::vector<shell::InstrumentRef> instruments, bool live_mode) {
  spawn_stop_thread(std::move(c.live));
  spawn_stop_thread(std::move(c.standby));
  drop_pending_connect(c);
  c.wanted = std::move(instruments);
  c.live_mode = live_mode;
  c.failures = 0;
  c.last_attempt = 0;
  c.status.reset();
  c.generation += 1;
}

void request_reconnect(DataConnection& c) {
  if (!c.live_mode) return;
  spawn_stop_thread(std::move(c.standby));
  drop_pending_connect(c);
  c.reconnect_requested = true;
  c.failures = 0;
  c.last_attempt = 0;
}

std::optional<int64_t> price_in_hundredths(int64_t price, uint8_t price_exp) {
  // price × 100 / 10^price_exp in 128 bits, rounded half away from zero.
  __int128 v = __int128(price) * 100;
  __int128 div = 1;
  for (uint8_t i = 0; i < price_exp && i < 38; ++i) div *= 10;
  const __int128 q = v / div, r = v % div;
  __int128 out = q;
  if (2 * (r < 0 ? -r : r) >= div) out += v < 0 ? -1 : 1;
  if (out < 1 || out >= __int128(1'000'000'000'000'000)) return std::nullopt;
  return int64_t(out);
}

bool note_live_prices(DataConnection& c, const std::vector<shell::InstrumentRef>& table,
                      const std::map<uint32_t, int64_t>& latest) {
  if (latest == c.live_prices) return false;
  c.live_prices = latest;
  if (!c.live || c.live->source != SourceKind::Live) return false;
  std::vector<std::pair<std::string, int64_t>> prices;
  for (size_t n = 1; n <= table.size(); ++n) {
    auto p = latest.find(uint32_t(n));
    if (p == latest.end()) continue;
    // A slot handed to another instrument still shows the old one's price until the
    // engine built for the new table runs.
    if (n > c.live->instruments.size() || !(c.live->instruments[n - 1] == table[n - 1])) continue;
    uint8_t exp = 2;
    for (const core::Instrument& i : c.live->engine_instruments)
      if (i.id == n) exp = i.price_exp;
    const auto hundredths = price_in_hundredths(p->second, exp);
    if (!hundredths) continue;
    const shell::InstrumentRef& ref = table[n - 1];
    prices.emplace_back(std::string(core::venue_name(ref.venue)) + ":" + std::string(ref.symbol.view()), *hundredths);
  }
  c.practice_prices = std::move(prices);
  return true;
}

feed::SyntheticConfig practice_feed_config(const std::vector<PracticeSlot>& slots,
                                           const std::vector<std::pair<std::string, int64_t>>& prices,
                                           const PracticeFeedTuning& tuning) {
  // The feed's own practice set-up (seed, rates, depth, per-instrument shape),
  // with start prices taken over from the last live prices where there are some.
  std::vector<std::string_view> views;
  for (const auto& s : slots) views.emplace_back(s.symbol);
  feed::SyntheticConfig sc = feed::synthetic_practice_config(views);
  sc.virtual_clock = tuning.virtual_clock;
  if (tuning.max_steps) sc.max_steps = tuning.max_steps;
  if (tuning.virtual_start_ns) sc.virtual_start_ns = tuning.virtual_start_ns;
  if (tuning.virtual_clock) sc.start_gate = tuning.start_gate;
  for (size_t k = 0; k < slots.size(); ++k) {
    const PracticeSlot& w = slots[k];
    int64_t price = 0;
    for (const std::string& key : {std::string(core::venue_name(w.venue)) + ":" + w.symbol, w.symbol}) {
      for (const auto& [k2, p] : prices)
        if (k2 == key && p > 0) {
          price = p;
          break;
        }
      if (price > 0) break;
    }
    if (price <= 0) price = practice_start_price(w.symbol);
    // The feed sets the tick grid and the path's step size for the price level.
    sc.instruments[k] = feed::synthetic_practice_instrument(w.symbol, w.slot, uint64_t(price));
  }
  // One coin on several venues moves as one market around its own last prices.
  feed::synthetic_practice_share_paths(sc);
  return sc;
}

std::expected<std::unique_ptr<ConnectedEngine>, std::string> start_connected_engine(
    ConnectedPayload payload, const std::vector<shell::InstrumentRef>& instruments, int64_t now) {
  if (!payload.engine) return std::unexpected(std::string("engine configuration error: no engine"));
  if (auto started = engine::engine_start_threads(*payload.engine); !started) {
    stop_and_release_engine(payload);
    return std::unexpected(engine::engine_error_text(started.error()));
  }
  auto e = std::make_unique<ConnectedEngine>();
  e->source = SourceKind::Live;
  e->labels = std::move(payload.labels);
  e->instruments = instruments;
  e->engine = std::move(payload.engine);
  e->api = std::move(payload.api);
  e->backfill = std::move(payload.backfill);
  if (e->api) e->engine_instruments = e->api->list_instruments();
  e->created = now;
  e->unhealthy_since = now;
  return e;
}

void note_feed_data(ConnectedEngine& e, const std::vector<engine::FeedStatsRow>& rows, int64_t now,
                    const std::vector<uint8_t>& quiet_venues) {
  if (e.feeds.size() != rows.size()) e.feeds.resize(rows.size());
  for (size_t k = 0; k < rows.size(); ++k) {
    FeedSeen& f = e.feeds[k];
    const uint64_t events = rows[k].words[1];  // events handed to the engine
    if (events > f.events) f.data_at = now;
    f.events = events;
    f.venue = rows[k].venue;
    f.state = rows[k].state;
    f.quiet = std::find(quiet_venues.begin(), quiet_venues.end(), f.venue) != quiet_venues.end();
  }
  e.last_data_at.reset();
  if (e.source != SourceKind::Live) return;
  for (const FeedSeen& f : e.feeds)
    if (!f.quiet && f.data_at != 0 && (!e.last_data_at || f.data_at > *e.last_data_at)) e.last_data_at = f.data_at;
}

std::optional<FeedsDown> feeds_down(const ConnectedEngine& e) {
  if (e.source != SourceKind::Live) return std::nullopt;
  FeedsDown d;
  for (const FeedSeen& f : e.feeds) {
    if (f.quiet || (f.state != 5 && f.state != 7)) continue;  // Reconnecting, Error
    const std::string_view name = idle_feed_venue_label(f.venue);
    if (std::find(d.names.begin(), d.names.end(), name) == d.names.end()) d.names.push_back(name);
    if (f.data_at != 0) d.no_price_yet = false;
  }
  if (d.names.empty()) return std::nullopt;
  return d;
}

void update_engine_state(ConnectedEngine& e, int64_t now, const std::vector<uint8_t>& quiet_venues) {
  uint8_t worst = 3;  // Live
  std::vector<engine::FeedStatsRow> feeds;
  if (e.api) feeds = e.api->read_engine_stats().feeds;
  note_feed_data(e, feeds, now, quiet_venues);
  for (const auto& f : feeds) {
    if (std::find(quiet_venues.begin(), quiet_venues.end(), f.venue) != quiet_venues.end()) continue;
    if (state_rank(f.state) > state_rank(worst)) worst = f.state;
  }
  const uint8_t old = e.engine_state;
  e.engine_state = worst;
  if (worst != old && e.source == SourceKind::Live) {
    std::string list;
    for (const auto& f : feeds) {
      if (!list.empty()) list += ' ';
      list += std::string(core::venue_name(core::VenueCode(f.venue))) + "=" + state_name(f.state);
    }
    std::fprintf(stderr, "engine_state age_ms=%lld %s->%s feeds=[%s]\n",
                 static_cast<long long>((now - e.created) / kMs), state_name(old), state_name(worst), list.c_str());
  }
  if (idle_or_live(worst)) {
    e.unhealthy = false;
    if (!e.healthy) e.healthy = true, e.healthy_since = now;
  } else {
    e.healthy = false;
    if (!e.unhealthy) e.unhealthy = true, e.unhealthy_since = now;
  }
}

std::string practice_record_under(const std::vector<shell::InstrumentRef>& wanted, size_t k) {
  std::string folder(core::venue_name(wanted[k].venue));
  for (size_t j = 0; j < k; ++j)
    if (wanted[j].venue == wanted[k].venue && wanted[j].symbol.view() == wanted[k].symbol.view()) {
      folder += "-" + std::to_string(k + 1);  // the same market twice: each entry its own days
      break;
    }
  return folder;
}

// Trades each practice instrument's scratch recording keeps on the disk.
constexpr uint64_t kPracticeKeepTrades = 1'048'576;

void start_practice_engine(DataConnection& c, const std::string& reason) {
  if (c.wanted.empty()) {
    c.status = "the layout has no symbols";
    return;
  }
  engine::EngineConfig cfg;
  // A practice engine records only into its own scratch folder, for the rows its tapes
  // let go; nothing else reads that folder.
  cfg.settings = default_engine_settings(std::nullopt);
  if (!c.tuning.buffer_pools) cfg.settings.buffer_pools = false;
  if (c.practice_folder) {
    cfg.settings.recording_dir = std::filesystem::path(*c.practice_folder) / std::to_string(++c.practice_engines);
    cfg.settings.history_from_recordings = false;
    cfg.settings.record_trades_only = true;  // what the tapes read back is all it is for
    // About 33 minutes of the practice market's trades (it prints about 538 a second an
    // instrument), some 130 MB of disk an instrument however long the program runs; older
    // rows are given up (a reader then starts at the oldest kept).
    cfg.settings.record_keep_trades = kPracticeKeepTrades;
    // The engine before the one this replaces may still be stopping; the ones before
    // it are gone and nothing reads their folders.
    for (uint32_t n = 1; n + 1 < c.practice_engines; ++n) {
      std::error_code ec;
      std::filesystem::remove_all(std::filesystem::path(*c.practice_folder) / std::to_string(n), ec);
    }
  }
  cfg.shared_service = fund::fund_service_published();
  std::vector<PracticeSlot> slots;
  for (size_t k = 0; k < c.wanted.size(); ++k) {
    const auto& w = c.wanted[k];
    // Every practice instrument is (practice venue, symbol) to the engine, so the same
    // symbol of two exchanges (Binance's and Binance.US's BTCUSDT) records below a folder
    // of its own exchange, and each recorded day holds the one market that wrote it.
    cfg.instruments.push_back(
        {uint8_t(core::VenueCode::Synth), std::string(w.symbol.view()), practice_record_under(c.wanted, k)});
    slots.push_back({uint32_t(k + 1), w.venue, std::string(w.symbol.view())});
  }
  cfg.feeds.push_back(std::make_unique<feed::SyntheticFeed>(practice_feed_config(slots, c.practice_prices, c.tuning)));
  auto built = engine::engine_build(std::move(cfg));
  if (!built) {
    c.status = engine::engine_error_text(built.error());
    return;
  }
  const int64_t now = clock_now_ns();
  auto started = start_connected_engine({{"practice data"}, *built, std::make_shared<engine::EngineApiHandle>(*built)},
                                        c.wanted, now);
  if (!started) {
    c.status = started.error();
    return;
  }
  (*started)->source = SourceKind::Practice;
  (*started)->source_text = reason;
  make_live(c, std::move(*started));
}

std::optional<int64_t> next_connect_due(const DataConnection& c) {
  if (!connect_needed(c)) return std::nullopt;
  return c.last_attempt == 0 ? 0 : c.last_attempt + backoff_ns(c);
}

bool start_connection_worker(DataConnection& c) {
  return start_connection_worker(c, clock_now_ns());
}

bool start_connection_worker(DataConnection& c, int64_t now) {
  const uint64_t generation = c.generation;
  if (!c.live && !c.pending && !c.live_mode) start_practice_engine(c, "you asked for practice data");
  if (connect_needed(c) && (c.last_attempt == 0 || now - c.last_attempt >= backoff_ns(c))) start_connect(c, now);
  if (c.pending) take_reply(c, now);
  if (now - c.last_health_poll >= 200'000'000) {
    c.last_health_poll = now;
    if (c.live) update_engine_state(*c.live, now, c.quiet_venues);
    if (c.standby) {
      update_engine_state(*c.standby, now, c.quiet_venues);
      maybe_swap(c, now);
    }
  }
  return c.generation != generation;
}

BootThread::~BootThread() {
  if (thread.joinable()) thread.detach();  // the slot outlives it; nothing waits on the UI thread
}

void trim_backfill_history(const std::string& store_root, const std::vector<shell::InstrumentRef>& instruments,
                           uint32_t today) {
  for (const shell::InstrumentRef& r : instruments)
    store::hist_prune_rest_days(store_root, uint8_t(r.venue), r.symbol.view(), today);
}

BootThread start_boot_thread(std::vector<shell::InstrumentRef> wanted, bool practice,
                             std::optional<std::string> store_root, bool keep_trades, PracticeFeedTuning tuning,
                             bool panic_for_test, std::optional<std::string> practice_folder) {
  BootThread b;
  b.slot = std::make_shared<BootSlot>();
  auto slot = b.slot;
  auto body = [slot, wanted = std::move(wanted), practice, store_root, keep_trades, tuning, panic_for_test,
               practice_folder = std::move(practice_folder)]() mutable {
    struct Done {
      std::shared_ptr<BootSlot> s;
      ~Done() {
        std::lock_guard g(s->lock);
        s->done = true;
      }
    } done{slot};
    if (panic_for_test) panic("injected panic on the boot thread");
    if (store_root)
      trim_backfill_history(*store_root, wanted, store::days_to_day_number(clock_now_ns() / 86'400'000'000'000));
    if (practice_folder) {
      // The last run's practice market is of no use to this one.
      std::error_code ec;
      std::filesystem::remove_all(*practice_folder, ec);
    }
    DataConnection c = data_connection_new(std::move(wanted), !practice);
    if (keep_trades) c.recording_folder = std::move(store_root);
    c.practice_folder = std::move(practice_folder);
    c.tuning = tuning;
    // The first step runs here so the practice engine's build and start never hold up a frame.
    start_connection_worker(c);
    std::lock_guard g(slot->lock);
    slot->result = std::move(c);
  };
  try {
    b.thread = spawn_counted("qx-app-boot", std::move(body));
  } catch (const std::system_error&) {
    std::lock_guard g(b.slot->lock);
    b.slot->done = true;
  }
  return b;
}

std::optional<DataConnection> boot_thread_poll(BootThread& b, bool& failed) {
  failed = false;
  if (!b.slot) return std::nullopt;
  std::unique_lock g(b.slot->lock, std::try_to_lock);
  if (!g.owns_lock() || !b.slot->done) return std::nullopt;
  std::optional<DataConnection> out = std::move(b.slot->result);
  failed = !out.has_value();
  g.unlock();
  b.slot.reset();
  if (b.thread.joinable()) b.thread.join();  // it has finished its work; the join is immediate
  return out;
}

}  // namespace qx::app
