// Fuzz target over module bytes: decode and validate, then instantiate with
// stand-ins for every import and run each exported function under a small fuel
// budget and small stack limits. Any crash, hang or sanitizer report is a bug.
// The module runs four times: on the register tier and on the reference tier,
// each charging fuel per straight-line run and per instruction. Instantiation,
// results, traps, fuel left, memory and globals must be identical in all four.
#include <cstddef>
#include <cstdint>
#include <string>

#include "wasm_engine/tests/tier_diff.hpp"
#include "wasm_engine/wasm_engine.hpp"

using namespace qx::wasm_engine;

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  auto m = Module::compile(std::span<const uint8_t>(data, size));
  if (!m) return 0;
  StoreLimits lim;
  lim.max_memory_bytes = 16u << 20;
  lim.max_table_elements = 10000;
  lim.max_value_stack = 1 << 16;
  lim.max_call_depth = 500;
  std::string first;
  for (const test::TierConfig& cfg : test::kTierConfigs) {
    std::string got = test::run_outcome(*m, cfg, 10000, lim);
    if (first.empty())
      first = got;
    else if (got != first)
      __builtin_trap();
  }
  return 0;
}
