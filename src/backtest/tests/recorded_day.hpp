#pragma once
// A recorded day for the tester's tests and benchmarks: a book around a
// drifting mid with level changes and trades, written with the store's day
// writer, and strategies compiled from their source.
#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <memory>
#include <string>
#include <vector>

#include "backtest/config.hpp"
#include "core/instrument.hpp"
#include "core/market_event.hpp"
#include "script/front.hpp"
#include "script/lower/module.hpp"
#include "store/format.hpp"
#include "store/hist.hpp"
#include "store/writer.hpp"
#include "strat/params.hpp"
#include "strat/script.hpp"
#include "wasm/module.hpp"

namespace qx::backtest::testing {

inline constexpr int64_t kSec = 1'000'000'000;
inline constexpr int64_t kDayNs = 86'400 * kSec;

// TESTUSD: a price step of 0.25, sizes in hundredths, one unit of money per 1.0 of price.
inline core::Instrument instrument() {
  core::Instrument i;
  i.id = 1;
  i.venue = core::VenueCode::Synth;
  i.symbol = *core::symbol_from_text("TESTUSD");
  i.price_exp = 2;
  i.tick_units = 25;
  i.qty_exp = 2;
  i.lot_units = 1;
  i.point_value = 1'000'000;
  return i;
}

inline core::MarketEvent event(core::MarketEventKind k, uint8_t side, int64_t t, int64_t price, int64_t qty,
                               uint64_t id, uint8_t flags) {
  core::MarketEvent e;
  e.ts_exch = e.ts_recv = t;
  e.price = price;
  e.qty = qty;
  e.id = id;
  e.meta = core::market_event_meta(1, k, side, flags | core::kFlagEndOfBatch, 0);
  return e;
}

// A day from a fixed generator: a book around a drifting mid, level changes
// and trades at the best price of the side they take.
inline std::vector<core::MarketEvent> generate_day(int64_t day, uint64_t seed, size_t count) {
  using K = core::MarketEventKind;
  uint64_t x = seed;
  auto rnd = [&] {
    x = x * 6364136223846793005ull + 1442695040888963407ull;
    return x >> 33;
  };
  std::vector<core::MarketEvent> out;
  int64_t t = day * kDayNs + 9 * 3'600 * kSec, mid = 40'000;
  uint64_t trade_id = 1;
  out.push_back(event(K::SnapshotBegin, 0, t, 0, 0, 0, core::kFlagSnapshot));
  for (int k = 0; k < 10; k++) {
    out.push_back(event(K::BookLevel, 0, t, mid - 1 - k, 100 * (5 + k), 0, core::kFlagSnapshot));
    out.push_back(event(K::BookLevel, 1, t, mid + 1 + k, 100 * (5 + k), 0, core::kFlagSnapshot));
  }
  out.push_back(event(K::SnapshotEnd, 0, t, 0, 0, 0, core::kFlagSnapshot));
  while (out.size() < count) {
    t += 1 + int64_t(rnd() % 200'000'000);
    const uint64_t r = rnd() % 100;
    if (r < 8) {
      const int up = rnd() & 1;
      out.push_back(event(K::BookLevel, up ? 1 : 0, t, up ? mid + 1 : mid - 1, 0, 0, 0));
      mid += up ? 1 : -1;
      out.push_back(event(K::BookLevel, up ? 0 : 1, t, up ? mid - 1 : mid + 1, 100 * int64_t(1 + rnd() % 30), 0, 0));
    } else if (r < 55) {
      const uint8_t side = rnd() & 1;
      const int64_t k = int64_t(rnd() % 10);
      const int64_t qty = k == 0 || rnd() % 5 ? 100 * int64_t(1 + rnd() % 50) : 0;
      out.push_back(event(K::BookLevel, side, t, side == 0 ? mid - 1 - k : mid + 1 + k, qty, 0, 0));
    } else {
      const uint8_t side = uint8_t(1 + (rnd() & 1));
      out.push_back(
          event(K::Trade, side, t, side == 1 ? mid + 1 : mid - 1, 100 * int64_t(1 + rnd() % 9), trade_id++, 0));
    }
  }
  return out;
}

// Returns false when the day could not be written.
inline bool record_day(const std::filesystem::path& root, int64_t day, const std::vector<core::MarketEvent>& events) {
  const core::Instrument inst = instrument();
  const store::Path folder =
      store::store_day_folder(root, uint8_t(inst.venue), inst.symbol.view(), store::days_to_day_number(day));
  std::filesystem::create_directories(folder);
  auto w = store::day_writer_create(folder, inst, store::BookMode::L2);
  if (!w) return false;
  for (const core::MarketEvent& e : events)
    if (!store::day_writer_append(**w, e)) return false;
  store::day_writer_close(std::move(*w));
  return true;
}

// The compiled module, or none when the source does not compile.
inline std::shared_ptr<const wasm::ScriptModule> compile(const std::string& source) {
  script::FrontResult r = script::front_check(source);
  if (r.errors != 0) return nullptr;
  auto lowered = script::lower::module_lower(r.checked, r.tree, false);
  if (!lowered) return nullptr;
  auto module = wasm::load_script_module(script::lower::write_module(*lowered, r.checked, source, false));
  return module ? *module : nullptr;
}

// An instance of the compiled strategy on TESTUSD with the strategy limits
// opened wide; aborts the test binary when the module's manifest does not read.
inline strat::StrategyInstance make_instance(const std::shared_ptr<const wasm::ScriptModule>& module) {
  auto p = strat::strat_params_from_manifest(module->manifest_json, module->manifest.input_defaults);
  if (!p) std::abort();
  p->max_orders_per_minute = 1'000'000;
  p->max_position = 0;
  p->max_loss_today = 0;
  auto created =
      strat::strat_create_instance(strat::StrategyInstanceRequest{"test", {}, module, *p, {}, 1, instrument()});
  if (!created) std::abort();
  return std::move(*created);
}

// A run of `days` days of TESTUSD from `day`, without warm-up, with fees and a small engine.
inline BacktestConfig config(const std::filesystem::path& root, int64_t day, int64_t days) {
  BacktestConfig c = backtest_default_engine_config();
  c.data_folder = root.string();
  c.instruments = {{core::VenueCode::Synth, "TESTUSD"}};
  c.start_ns = day * kDayNs;
  c.end_ns = (day + days) * kDayNs;
  c.warmup_sessions = 0;
  c.fees = {{0, 10, 2}};
  c.engine.order_capacity = 1 << 12;
  c.engine.level_capacity = 1 << 12;
  c.engine.flow_ring_len = 16;
  c.engine.stream_ring_capacity = 1 << 14;
  c.engine.max_stream_readers = 2;
  return c;
}

}  // namespace qx::backtest::testing
