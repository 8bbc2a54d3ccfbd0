#include "backtest/config.hpp"

#include <thread>

namespace qx::backtest {

uint64_t backtest_shard_count(uint64_t processors) {
  const uint64_t n = std::min<uint64_t>(processors / 4, 4);
  return n == 0 ? 1 : n;
}

BacktestConfig backtest_default_engine_config() {
  BacktestConfig c;
  engine::EngineSettings& e = c.engine;
  e = engine::engine_settings_tester();
  // The run drives one engine state on its own thread whatever this says;
  // the figure is kept for the report's readers.
  e.shards = backtest_shard_count(std::thread::hardware_concurrency());
  e.recording_dir.reset();
  e.feed_ring_capacity = 65'536;
  e.recorder_ring_capacity = 262'144;
  e.max_views = 256;
  e.stream_ring_capacity = 262'144;
  e.max_stream_readers = 32;
  e.command_ring_capacity = 1'024;
  e.query_budget_pct = 5;
  e.checkpoint_every_ns = 600'000'000'000;
  return c;
}

}  // namespace qx::backtest
