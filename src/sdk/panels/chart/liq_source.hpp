#pragma once
// Which charts have a liquidation map, and the process-wide shared sources
// that hold each map's data and heat field. A chart touches its source every
// frame and takes new references only when the source's generation moved;
// whatever refreshes a source (new snapshots, a new field) publishes through
// liq_source_publish.
#include <atomic>
#include <cstdint>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>

#include "scene/nav/liq.hpp"
#include "scene/nav/liq_settings.hpp"

namespace qx::sdk {

// Status bytes of the candle view.
inline constexpr uint8_t kLiqStatusOff = 1;
inline constexpr uint8_t kLiqStatusNoMap = 3;
// Status bytes a source gives of itself.
inline constexpr uint8_t kLiqStatusLoading = 0;
inline constexpr uint8_t kLiqStatusReady = 1;
inline constexpr uint8_t kLiqStatusOffline = 2;

// One shared source per map key.
struct LiqSharedSource {
  std::mutex mu;
  bool poisoned = false;  // a refresh failed half way: keep what you hold
  std::shared_ptr<const scene::LiqData> data;
  std::shared_ptr<const scene::LiqModel> field;
  std::atomic<uint64_t> generation{0};
  std::atomic<int64_t> last_used_s{0};
  std::atomic<uint8_t> status{0};
};

// The map key of a symbol ("BTCUSDT" or "ETHUSDT"), none without a map.
std::optional<std::string_view> liq_map_key(std::string_view symbol);
// The source of a key, created on first use; sources live as long as the process.
std::shared_ptr<LiqSharedSource> liq_registry_get(std::string_view key);
// Replaces a source's data and field, sets its status and moves its generation.
void liq_source_publish(LiqSharedSource& s, std::shared_ptr<const scene::LiqData> data, uint8_t status);
// Refreshes the sources, once per frame. The program has no liquidation data
// provider: a source that nothing has published says it is offline, rather than
// its charts waiting on "loading" for good.
void liq_sources_refresh();

// What the chart panel holds of its source.
struct LiqPanelSource {
  std::string key;
  std::shared_ptr<LiqSharedSource> source;
  uint64_t seen_generation = 0;
  std::shared_ptr<const scene::LiqData> data;
  std::shared_ptr<const scene::LiqModel> field;
};

// What the candle view reads.
struct LiqViewInput {
  std::shared_ptr<const scene::LiqData> data;
  std::shared_ptr<const scene::LiqModel> field;
  uint64_t changes = 0;  // raised whenever data or field is replaced
  uint8_t status = 0;
  scene::LiqSettings settings;
};

// Once per frame in candle mode, before the candles are built.
void liq_source_update(LiqPanelSource& panel, LiqViewInput& view, const scene::LiqSettings& settings,
                       std::string_view symbol, int64_t now_ns);

}  // namespace qx::sdk
