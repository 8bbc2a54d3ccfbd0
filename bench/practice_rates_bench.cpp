// The practice market's trade rate per instrument, from its own generator: the ten
// instruments of the starter layout run on the simulated clock for ten minutes of
// market time; for each it prints the trades a second and how many minutes the
// recorded practice tape (its newest 1,048,576 trades) and the session tape in memory
// (196,608 to 262,144 trades) hold. A quick check of the README's figures, not a timing:
// the counts are the same on every machine.
#include <atomic>
#include <cstdio>
#include <map>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

#include "app/start/starter_layout.hpp"
#include "core/market_event.hpp"
#include "feed/router.hpp"
#include "feed/synthetic/synthetic.hpp"

namespace {

using namespace qx;

constexpr double kSeconds = 600;
constexpr double kRecorded = 1'048'576, kTapeLow = 196'608, kTapeHigh = 262'144;

}  // namespace

int main() {
  const std::vector<app::VenueSymbol> starter = app::starter_instruments();
  std::vector<std::string_view> symbols;
  for (const auto& [venue, symbol] : starter) symbols.push_back(symbol);
  feed::SyntheticConfig c = feed::synthetic_practice_config(symbols);
  c.virtual_clock = true;
  c.max_steps = static_cast<uint64_t>(c.steps_per_second * kSeconds);
  feed::SyntheticFeed f(c);
  std::vector<uint32_t> slots;
  for (uint32_t k = 1; k <= symbols.size(); ++k) slots.push_back(k);
  auto [router, reader, wake] = feed::feed_router_single_route(slots);
  feed::StopFlag stop{0};
  std::atomic<bool> done{false}, ok{true};
  std::thread t([&, &r = router] {
    if (!f.run(r, stop)) ok = false;
    done = true;
  });
  std::map<uint32_t, uint64_t> trades;
  for (;;) {
    const size_t n = reader.drain_batch([&](const core::MarketEvent& e) {
      if (e.kind() == core::MarketEventKind::Trade) ++trades[e.slot()];
    });
    if (n == 0 && done.load() && reader.is_empty()) break;
  }
  t.join();
  if (!ok) return 1;
  std::printf("practice market, %.0f s of market time, %.0f steps a second\n", kSeconds, c.steps_per_second);
  uint64_t all = 0;
  for (size_t k = 0; k < symbols.size(); ++k) {
    const double per_s = static_cast<double>(trades[static_cast<uint32_t>(k + 1)]) / kSeconds;
    all += trades[static_cast<uint32_t>(k + 1)];
    std::printf("%-12s %-9s %6.1f trades/s  recorded tape %5.1f min  tape in memory %4.1f-%4.1f min\n",
                std::string(starter[k].first).c_str(), std::string(starter[k].second).c_str(), per_s,
                kRecorded / per_s / 60, kTapeLow / per_s / 60, kTapeHigh / per_s / 60);
  }
  std::printf("all ten: %.1f trades/s\n", static_cast<double>(all) / kSeconds);
  return 0;
}
