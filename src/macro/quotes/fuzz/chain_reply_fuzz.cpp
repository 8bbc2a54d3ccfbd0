// Any chain reply must read or fail with a "chain: " message; a read chain must analyse
// without crashing, with its figures inside their bounds.
#include <cmath>
#include <cstdint>
#include <cstdlib>
#include <string_view>

#include "macro/quotes/analysis.hpp"
#include "macro/quotes/chain.hpp"
#include "macro/quotes/chain_series.hpp"
#include "macro/quotes/strategy.hpp"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const std::string_view body(reinterpret_cast<const char*>(data), size);
  auto chain = qx::macro::option_chain_from_reply(body, 1.0, "SPY", 1'793'631'600'000);
  if (!chain) {
    if (chain.error().rfind("chain: ", 0) != 0) std::abort();
    return 0;
  }
  if (chain->raw_body != body) std::abort();
  auto a = qx::macro::option_chain_analyse(*chain);
  if (!a) return 0;
  for (const auto& e : a->expiries)
    if (!(e.years_to_expiry >= 0.0001)) std::abort();
  for (const auto& c : a->checks)
    if (c.count > chain->contracts.size()) std::abort();
  (void)qx::macro::atm_iv_at_days(a->expiries, 30);
  (void)qx::macro::skew25_at_days30(a->expiries);
  if (auto s = qx::macro::option_strategy_build(*a, static_cast<uint8_t>(size % 6), 100, 105, 0, 1))
    if (s->curve.size() != 81) std::abort();
  return 0;
}
