#pragma once
// The data connection of a window run: the live engine whose data the panels
// show, and the per-frame step that keeps it running. With practice data (the
// start options --practice or --offline) the live engine is a practice engine
// with one synthetic feed; live exchange feeds are not connected by this build
// (the connection then reports so in its status).
#include <cstdint>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "shell/layout.hpp"

namespace qx::engine {
struct Engine;
class EngineApiHandle;
struct EngineSettings;
}  // namespace qx::engine

namespace qx::app {

enum class SourceKind : uint8_t { Live = 0, Practice = 1, Replay = 2 };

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
  std::string source_text;  // practice: why practice data is used
  std::vector<std::string> labels;
  std::vector<shell::InstrumentRef> instruments;
  std::shared_ptr<engine::Engine> engine;
  std::shared_ptr<engine::EngineApiHandle> api;
  int64_t created = 0;
  uint8_t engine_state = 1;  // Connecting
};

// Test hooks for the practice feed: a simulated clock with a step limit, so a
// scripted run sees the same market every time.
struct PracticeFeedTuning {
  bool virtual_clock = false;
  uint64_t max_steps = 0;  // 0: no limit
};

struct DataConnection {
  std::unique_ptr<ConnectedEngine> live;
  std::unique_ptr<ConnectedEngine> standby;
  std::vector<shell::InstrumentRef> wanted;
  std::vector<std::pair<std::string, int64_t>> practice_prices;  // key -> hundredths
  std::optional<std::string> status;
  std::optional<std::string> recording_folder;
  int64_t last_attempt = 0;
  uint64_t generation = 0;
  int64_t created = 0;
  int64_t last_health_poll = 0;
  uint32_t failures = 0;
  bool live_mode = true;
  PracticeFeedTuning tuning;
};

// A connection with both slots empty for the wanted instruments.
DataConnection data_connection_new(std::vector<shell::InstrumentRef> wanted, bool live_mode);

// The per-frame step; true when the live engine changed during the call.
bool start_connection_worker(DataConnection& c);

// Builds and starts a practice engine for the wanted list and makes it live.
void start_practice_engine(DataConnection& c, const std::string& reason);

// Start price of practice data for a symbol, in hundredths (6,500,000 = 65,000.00).
int64_t practice_start_price(std::string_view symbol);

// The engine configuration the program starts from (shards from the processor count).
engine::EngineSettings default_engine_settings(const std::optional<std::string>& recording_folder);

// Stops the engine on a thread of its own ("qx-app-stop").
void spawn_stop_thread(std::unique_ptr<ConnectedEngine> e);

// The boot thread's answer: a prepared connection, or nothing when the thread failed.
struct BootSlot {
  std::mutex lock;
  bool done = false;
  std::optional<DataConnection> result;
};

// The thread "qx-app-boot" and its slot; the App polls the slot each frame.
struct BootThread {
  std::thread thread;
  std::shared_ptr<BootSlot> slot;
  BootThread() = default;
  BootThread(BootThread&&) = default;
  BootThread& operator=(BootThread&&) = default;
  ~BootThread();
};

// Starts "qx-app-boot": it prepares the connection of the start layout (with
// practice data it builds and starts the practice engine there, off the UI thread).
BootThread start_boot_thread(std::vector<shell::InstrumentRef> wanted, bool practice,
                             std::optional<std::string> recording_folder, PracticeFeedTuning tuning,
                             bool panic_for_test);

// Takes the prepared connection when the boot thread has answered (never waits).
// `failed` is set when the thread ended without one.
std::optional<DataConnection> boot_thread_poll(BootThread& b, bool& failed);

}  // namespace qx::app
