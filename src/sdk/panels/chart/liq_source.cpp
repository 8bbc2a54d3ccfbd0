// Liquidation map sources.
#include "sdk/panels/chart/liq_source.hpp"

#include <map>
#include <vector>

namespace qx::sdk {
namespace {

struct Registry {
  std::mutex mu;
  std::map<std::string, std::shared_ptr<LiqSharedSource>, std::less<>> sources;
};

Registry& registry() {
  static Registry r;
  return r;
}

bool ends_with(std::string_view s, std::string_view x) {
  return s.size() >= x.size() && s.substr(s.size() - x.size()) == x;
}

void release_view(LiqViewInput& view) {
  if (!view.data) return;
  view.data.reset();
  view.field.reset();
  ++view.changes;
}

}  // namespace

// Folds ASCII case, splits the symbol into base and quote, then checks both: "eth-usd" gives base
// ETH, quote USD and the key "ETHUSDT". The returned views point at literals, not at the local
// buffer.
std::optional<std::string_view> liq_map_key(std::string_view symbol) {
  char buf[32];
  const size_t n = std::min<size_t>(symbol.size(), 31);
  for (size_t i = 0; i < n; ++i) {
    const char c = symbol[i];
    buf[i] = (c >= 'a' && c <= 'z') ? char(c - 'a' + 'A') : c;
  }
  const std::string_view s(buf, n);
  std::string_view base = s, quote;
  const size_t sep = s.find_first_of("_-/");
  if (sep != std::string_view::npos) {
    base = s.substr(0, sep);
    quote = s.substr(sep + 1);
  } else {
    // Longer suffixes that end in "USD" precede it, so "BTCFDUSD" splits into BTC and FDUSD rather
    // than BTCFD and USD.
    for (std::string_view q : {"USDT", "USDC", "BUSD", "FDUSD", "USD", "DAI"})
      if (s.size() > q.size() && ends_with(s, q)) {
        base = s.substr(0, s.size() - q.size());
        quote = q;
        break;
      }
  }
  // A bare base such as "BTC" passes with no quote, while "BTC-EUR" and "BTC-USDT-SWAP" (quote
  // "USDT-SWAP") have no map.
  if (!quote.empty()) {
    static constexpr std::string_view kQuotes[] = {"USD", "DAI", "USDT", "USDC", "BUSD", "PERP", "FDUSD"};
    bool ok = false;
    for (auto q : kQuotes) ok = ok || q == quote;
    if (!ok) return std::nullopt;
  }
  if (base == "BTC" || base == "XBT") return std::string_view("BTCUSDT");
  if (base == "ETH") return std::string_view("ETHUSDT");
  return std::nullopt;
}

std::shared_ptr<LiqSharedSource> liq_registry_get(std::string_view key) {
  Registry& r = registry();
  std::lock_guard lock(r.mu);
  auto it = r.sources.find(key);
  if (it != r.sources.end()) return it->second;
  // Created under the registry lock, so two callers cannot make separate sources for one key. The
  // generation stays 0 until the first publish, which is how `liq_sources_refresh` finds it.
  auto s = std::make_shared<LiqSharedSource>();
  auto data = std::make_shared<scene::LiqData>();
  data->symbol = std::string(key);
  data->band_pct = 0.05;
  s->field = std::make_shared<const scene::LiqModel>(scene::liq_model_build(*data));
  s->data = std::move(data);
  r.sources.emplace(std::string(key), s);
  return s;
}

void liq_source_publish(LiqSharedSource& s, std::shared_ptr<const scene::LiqData> data, uint8_t status) {
  // Built before the lock is taken, so readers do not wait on it; `data` must not be null.
  auto field = std::make_shared<const scene::LiqModel>(scene::liq_model_build(*data));
  {
    std::lock_guard lock(s.mu);
    s.data = std::move(data);
    s.field = std::move(field);
  }
  s.status.store(status, std::memory_order_relaxed);
  // Comes last: a reader that acquires the new generation also sees the new status and finds the
  // new pair under the lock.
  s.generation.fetch_add(1, std::memory_order_release);
}

void liq_sources_refresh() {
  std::vector<std::shared_ptr<LiqSharedSource>> waiting;
  {
    Registry& r = registry();
    std::lock_guard lock(r.mu);
    for (const auto& [key, s] : r.sources)
      if (s->generation.load(std::memory_order_acquire) == 0) waiting.push_back(s);
  }
  // Publishing waits until the registry lock is released. It hands back the same data, and moving
  // the generation off 0 keeps the source out of the next pass.
  for (const auto& s : waiting) {
    std::shared_ptr<const scene::LiqData> data;
    {
      std::lock_guard lock(s->mu);
      data = s->data;
    }
    liq_source_publish(*s, std::move(data), kLiqStatusOffline);
  }
}

void liq_source_update(LiqPanelSource& panel, LiqViewInput& view, const scene::LiqSettings& settings,
                       std::string_view symbol, int64_t now_ns) {
  if (!settings.on) {
    if (panel.data) {
      panel.data.reset();
      panel.field.reset();
      panel.source.reset();
      panel.key.clear();
      panel.seen_generation = 0;
    }
    release_view(view);
    view.settings = settings;
    view.status = kLiqStatusOff;
    return;
  }
  const std::optional<std::string_view> key = liq_map_key(symbol);
  if (!key) {
    // The panel keeps its source here, so returning to a symbol with the same key refills the view
    // from the panel even if the generation has not moved.
    release_view(view);
    view.settings = settings;
    view.status = kLiqStatusNoMap;
    return;
  }
  if (!panel.source || panel.key != *key) {
    panel.source = liq_registry_get(*key);
    panel.key = std::string(*key);
    panel.seen_generation = 0;
    panel.data.reset();
    panel.field.reset();
  }
  LiqSharedSource& src = *panel.source;
  // Floors to whole seconds for negative times too: -1 ns gives -1, not 0. Adding 1 before
  // negating avoids overflow at the smallest value.
  src.last_used_s.store(now_ns >= 0 ? now_ns / 1'000'000'000 : -((-(now_ns + 1)) / 1'000'000'000) - 1,
                        std::memory_order_relaxed);
  const uint64_t gen = src.generation.load(std::memory_order_acquire);
  if (gen != panel.seen_generation) {
    panel.seen_generation = gen;
    std::lock_guard lock(src.mu);
    if (!src.poisoned) {
      panel.data = src.data;
      panel.field = src.field;
    }
  }
  // Compares pointers, not contents. After a switch to a source still at generation 0 the panel
  // holds no data, so this also empties the view.
  if (view.data != panel.data) {
    if (panel.data && !panel.field)
      panel.field = std::make_shared<const scene::LiqModel>(scene::liq_model_build(*panel.data));
    view.data = panel.data;
    view.field = panel.field;
    ++view.changes;
  }
  view.settings = settings;
  view.status = src.status.load(std::memory_order_relaxed);
}

}  // namespace qx::sdk
