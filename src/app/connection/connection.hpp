#pragma once
// The connection area: where a trader's market data comes from: the live feeds per venue (or the
// practice feed, or a replayed day), the venue checks and the removal of old recordings; for a
// developer, the data connection of a window run with its threads "qx-app-connect" and
// "qx-app-stop". Owns the library qx_app_connection, the state DataConnection and BootThread (both
// in the App), ReplaySession and RetentionState, and the "Old recordings" window. Uses: replay,
// start, symbols; its ui/ also windows.
//
// The data connection of a window run: the live engine whose data the panels
// show, and the per-frame step that keeps it running. With practice data (the
// start options --practice or --offline) the live engine is a practice engine
// with one synthetic feed. Otherwise each connect builds an engine on a
// thread of its own ("qx-app-connect"); a fresh engine waits as the standby
// while the old one serves the panels and is swapped in once its feeds are
// healthy; replaced engines stop on "qx-app-stop" so no frame waits.
#include <atomic>
#include <cstdint>
#include <expected>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <thread>
#include <utility>
#include <vector>

#include "app/connection/source_worker.hpp"
#include "shell/layout.hpp"

namespace qx::feed {
struct SyntheticConfig;
}  // namespace qx::feed

namespace qx::engine {
struct Engine;
struct FeedStatsRow;
class EngineApiHandle;
struct EngineSettings;
}  // namespace qx::engine

namespace qx::app {

enum class SourceKind : uint8_t { Live = 0, Practice = 1, Replay = 2 };

// One feed of a running engine as the health polls last saw it: its venue, its state, the
// events it had handed the engine, and when that count last rose (0: it never delivered).
struct FeedSeen {
  uint8_t venue = 0;
  uint8_t state = 0;
  bool quiet = false;  // its venue is one no panel shows
  uint64_t events = 0;
  int64_t data_at = 0;
};

// One running engine. Dropping it stops and joins the engine's threads.
struct ConnectedEngine {
  ConnectedEngine() = default;
  ConnectedEngine(const ConnectedEngine&) = delete;
  ConnectedEngine& operator=(const ConnectedEngine&) = delete;
  ~ConnectedEngine();

  bool healthy = false;
  int64_t healthy_since = 0;
  bool unhealthy = true;
  int64_t unhealthy_since = 0;
  SourceKind source = SourceKind::Practice;
  std::string source_text;  // practice: why practice data is used; replay: the recording's label
  std::vector<std::string> labels;
  std::vector<shell::InstrumentRef> instruments;
  std::vector<core::Instrument> engine_instruments;  // as the engine reported them once started
  std::vector<shell::InstrumentRef> held_back;
  std::shared_ptr<engine::Engine> engine;
  std::shared_ptr<engine::EngineApiHandle> api;
  std::vector<std::shared_ptr<feed::BackfillStats>> backfill;  // the history loads of its feeds
  // Set when the engine has a recordings folder: it records only once this
  // reads true, so that one engine at a time writes a day.
  std::shared_ptr<std::atomic<bool>> recording_gate;
  int64_t created = 0;
  bool settling = false;
  uint8_t engine_state = 1;     // Connecting
  std::vector<FeedSeen> feeds;  // in the engine's feed order
  // Exchange data only: when the feeds outside the quiet venues last delivered market
  // data (the newest of them); none before any did, and never for practice or replay data.
  std::optional<int64_t> last_data_at;
};

struct ReplySlot;

// A connect running on its connection thread.
struct PendingConnect {
  std::shared_ptr<ReplySlot> slot;
  int64_t started = 0;
  std::vector<shell::InstrumentRef> requested;
  std::shared_ptr<std::atomic<bool>> recording_gate;
  std::shared_ptr<AttemptProgress> progress = std::make_shared<AttemptProgress>();  // the thread's stage
};

using SourceWorker = std::function<SourceReply(SourceRequest)>;

struct DataConnection {
  DataConnection() = default;
  DataConnection(DataConnection&&) noexcept;
  DataConnection& operator=(DataConnection&&) noexcept;
  ~DataConnection();

  std::unique_ptr<ConnectedEngine> live;
  std::unique_ptr<ConnectedEngine> standby;
  std::optional<PendingConnect> pending;
  std::vector<shell::InstrumentRef> wanted;
  std::vector<shell::InstrumentRef> held_back;                   // kept from live feeds (panel symbol switch)
  std::vector<shell::InstrumentRef> held_back_at_connect;        // what the pending connect started with
  std::vector<std::pair<std::string, int64_t>> practice_prices;  // key -> hundredths
  std::map<uint32_t, int64_t> live_prices;  // the live engine's latest price per instrument id (price units)
  std::vector<uint8_t> quiet_venues;        // left out of the engine-state summary
  std::optional<std::string> status;
  std::optional<std::string> recording_folder;
  // Where practice engines record their invented market, one folder per engine, apart
  // from the recordings (so that no recordings list, test or export ever sees it): the
  // tapes read their older rows back from it. Emptied at every start of the program.
  std::optional<std::string> practice_folder;
  uint32_t practice_engines = 0;  // practice engines started (their folders' names)
  int64_t last_attempt = 0;
  uint64_t generation = 0;
  int64_t created = 0;
  int64_t last_health_poll = 0;
  uint32_t failures = 0;
  bool reconnect_requested = false;
  bool live_mode = true;
  PracticeFeedTuning tuning;
  SourceWorker worker;  // tests only; empty: source_worker_main
};

// A connection with both slots empty for the wanted instruments.
DataConnection data_connection_new(std::vector<shell::InstrumentRef> wanted, bool live_mode);

// The per-frame step; true when the live engine changed during the call. Never waits.
bool start_connection_worker(DataConnection& c);
bool start_connection_worker(DataConnection& c, int64_t now);

// When the step will next start a connect (process-clock ns; 0 at once), none while
// no connect is needed: the window need not wake before then.
std::optional<int64_t> next_connect_due(const DataConnection& c);

// Builds and starts a practice engine for the wanted list and makes it live.
void start_practice_engine(DataConnection& c, const std::string& reason);
// The folder inside a practice engine's recording that wanted entry k records below:
// the lower-case name of the exchange the entry is on ("binance", "binanceus", ...),
// followed by "-" and its position counted from 1 when an earlier entry is the same
// exchange and symbol.
std::string practice_record_under(const std::vector<shell::InstrumentRef>& wanted, size_t k);

// Takes the live engine's latest prices (instrument id -> price units). When one of
// them changed and the live engine serves exchange data, the practice prices become
// the latest price of each instrument of the table (position n is instrument id n),
// keyed by lower-case venue name, ":" and symbol, in hundredths (rounded; kept from 1
// to below 10^15): practice data then starts where the market was. True when rewritten.
bool note_live_prices(DataConnection& c, const std::vector<shell::InstrumentRef>& table,
                      const std::map<uint32_t, int64_t>& latest);

// A price in an instrument's units as hundredths, rounded half away from zero; none
// outside 1 to below 10^15.
std::optional<int64_t> price_in_hundredths(int64_t price, uint8_t price_exp);

// A reconnect request (live mode only): the standby and a pending connect are
// dropped and a connect starts at the next step.
void request_reconnect(DataConnection& c);

// The venues of the layout's instrument table none of whose instruments a
// panel shows (a watchlist shows its list): their feeds do not count in the
// engine-state summary.
std::vector<uint8_t> quiet_venues_of(const shell::DockLayout& layout);

// Drops a pending connect; its thread finishes and stops what it built.
void drop_pending_connect(DataConnection& c);

// `next` becomes the live engine; the one it replaces stops on "qx-app-stop".
void connection_make_live(DataConnection& c, std::unique_ptr<ConnectedEngine> next);

// Points the connection at other instruments: the live engine, the standby and a
// pending connect are let go, the retry state starts afresh and the next step
// connects to the new list (live mode) or starts practice data for it.
void set_connection_instruments(DataConnection& c, std::vector<shell::InstrumentRef> instruments, bool live_mode);

// Start price of practice data for a symbol, in hundredths (6,500,000 = 65,000.00).
int64_t practice_start_price(std::string_view symbol);

// One practice instrument: its place in the engine, its venue and symbol.
struct PracticeSlot {
  uint32_t slot = 0;
  core::VenueCode venue = core::VenueCode::Synth;
  std::string symbol;
};

// The practice feed for these instruments; start prices from `prices` (keyed
// "<venue>:<symbol>" or "<symbol>") where above zero, else the symbol's default.
feed::SyntheticConfig practice_feed_config(const std::vector<PracticeSlot>& slots,
                                           const std::vector<std::pair<std::string, int64_t>>& prices,
                                           const PracticeFeedTuning& tuning);

// The engine configuration the program starts from (shards from the processor count).
engine::EngineSettings default_engine_settings(const std::optional<std::string>& recording_folder);

// Starts a built engine's threads; the record, or the error text (the payload's engine then stopped).
std::expected<std::unique_ptr<ConnectedEngine>, std::string> start_connected_engine(
    ConnectedPayload payload, const std::vector<shell::InstrumentRef>& instruments, int64_t now);

// Polls the engine's feeds: worst state outside the quiet venues, healthy or unhealthy since when,
// and each feed's last data (note_feed_data).
void update_engine_state(ConnectedEngine& e, int64_t now, const std::vector<uint8_t>& quiet_venues);

// One poll's look at the feeds: a feed whose count of events handed to the engine rose since
// the last look delivered data at `now` (a feed seen for the first time with events did too).
// For exchange data, `last_data_at` becomes the newest such time of the feeds outside the quiet
// venues.
void note_feed_data(ConnectedEngine& e, const std::vector<engine::FeedStatsRow>& rows, int64_t now,
                    const std::vector<uint8_t>& quiet_venues);

// Feeds of exchange data, outside the quiet venues, whose connection to the exchange is lost
// (Reconnecting) or failed (Error): their venues' display names, each once, in feed order, and
// whether none of them has delivered any data yet. None when no feed is down.
struct FeedsDown {
  std::vector<std::string_view> names;
  bool no_price_yet = true;
};
std::optional<FeedsDown> feeds_down(const ConnectedEngine& e);

// Stops the engine on a thread of its own ("qx-app-stop"); `then` runs once it has stopped.
void spawn_stop_thread(std::unique_ptr<ConnectedEngine> e, std::function<void()> then = {});

// The boot, connect and stop threads are not joined (only the window's close waits, for the
// stop threads) and may still create or remove files in the data folder after the App is gone.
// Waits up to timeout_ms for every one of them to end: true when none is left.
bool connection_threads_drain(int64_t timeout_ms);
// Waits up to timeout_ms for every engine stopping on a "qx-app-stop" thread (its recorder
// writes what it took and syncs the day at the end of that stop): true when none is left.
bool engine_stops_drain(int64_t timeout_ms);

// The boot thread's answer: a prepared connection, or nothing when the thread failed.
struct BootSlot {
  std::mutex lock;
  bool done = false;
  std::optional<DataConnection> result;
};

// Keeps each instrument's back-filled trade history below the store root within 5 GiB
// and 30 days (today kept) and drops coverage entries of the removed days. Never fails.
void trim_backfill_history(const std::string& store_root, const std::vector<shell::InstrumentRef>& instruments,
                           uint32_t today);

// The thread "qx-app-boot" and its slot; the App polls the slot each frame.
struct BootThread {
  std::thread thread;
  std::shared_ptr<BootSlot> slot;
  BootThread() = default;
  BootThread(BootThread&&) = default;
  BootThread& operator=(BootThread&&) = default;
  ~BootThread();
};

// Starts "qx-app-boot": it trims the start layout's back-filled history in the recordings
// folder (`store_root`), then prepares the connection (with practice data it builds and
// starts the practice engine there, off the UI thread). Its engines record the trades
// they receive into the store root only when `keep_trades` (the setting data.keep_trades).
BootThread start_boot_thread(std::vector<shell::InstrumentRef> wanted, bool practice,
                             std::optional<std::string> store_root, bool keep_trades, PracticeFeedTuning tuning,
                             bool panic_for_test, std::optional<std::string> practice_folder = std::nullopt);

// Takes the prepared connection when the boot thread has answered (never waits).
// `failed` is set when the thread ended without one.
std::optional<DataConnection> boot_thread_poll(BootThread& b, bool& failed);

}  // namespace qx::app
