#pragma once
// The practice market: a synthetic feed that invents trades and books for one
// or more instruments from a single seed, so every run of one configuration
// yields the same stream. It paces itself against the wall clock (practice
// data) or advances a simulated clock as fast as its readers take the events
// (sample days of the strategy tester).
#include <atomic>
#include <cstdint>
#include <expected>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "core/hash.hpp"
#include "core/instrument.hpp"
#include "feed/feed.hpp"

namespace qx::feed {

// A periodic speed-up of the step rate; used only when factor > 0 and period_s > 0.
struct SyntheticBurst {
  double factor = 0;
  uint32_t duration_ms = 0;
  uint32_t period_s = 0;
};

// One practice instrument.
struct SyntheticInstrumentSpec {
  uint64_t start_price = 0;  // ticks; the level the path reverts to and the first best bid
  double sigma = 0;          // per-step innovation of the path, ticks; <= 0 freezes the price
  double weight = 1;         // share of the steps; negative counts as 0
  int64_t trade_size = 1;    // mean trade size in size units; below 2 counts as 1
  core::Instrument instrument;
  // Instruments naming the same path other than 0 move along one path (as shares of
  // their start prices), each with its own basis around it; 0 is a path of its own.
  uint32_t path = 0;
  double basis_sigma = 0;  // standard deviation of the basis, share of the price; <= 0 none
  // Ticks the touch moves at most a step, at most the depth; <= 0: 2 (1 on a book of
  // orders). A limit much below the step's move makes the touch trail its path.
  int64_t move_limit = 0;
};

// Test hooks for the live clock: where "now" comes from and how the feed sleeps.
struct SyntheticClockHooks {
  int64_t (*now_ns)(void* ctx) = nullptr;
  void (*sleep_ns)(void* ctx, int64_t ns) = nullptr;
  void* ctx = nullptr;
};

// Holds a run on the virtual clock after its opening books until someone opens it: a
// test's program subscribes its views first, so its charts see the run from the first
// step whatever the machine's speed.
//
// With `stretch_ns` above 0 the open run also stops before its first step past
// `stretches` stretches of that length of its virtual clock, with everything before it
// published, and says so by setting `held` to that count; it goes on when the holder
// raises `stretches`. A test's program raises it once its views have taken in what was
// run, so that what they show follows the data however slowly the machine draws.
struct SyntheticStartGate {
  // Set before the feed starts: false, the run goes on without holds once the gate opens.
  bool in_stretches = true;
  std::atomic<bool> open{false};
  std::atomic<int64_t> stretch_ns{0};
  std::atomic<uint64_t> stretches{0};
  std::atomic<uint64_t> held{UINT64_MAX};
};

// The configuration of one synthetic feed.
struct SyntheticConfig {
  std::optional<SyntheticBurst> burst;
  std::shared_ptr<SyntheticStartGate> start_gate;  // virtual clock only; none: no wait
  std::optional<uint64_t> max_steps;
  std::vector<SyntheticInstrumentSpec> instruments;
  uint64_t seed = 0;
  double steps_per_second = 1;  // <= 0 counts as 1
  double trades_per_step = 0;   // negative counts as 0
  double sweep_probability = 0;
  double refill_probability = 0;
  int64_t virtual_start_ns = 0;
  uint16_t depth = 1;  // levels per side; 0 counts as 1
  bool order_level_book = false;
  bool virtual_clock = false;
  // The practice market's coin paths (synthetic_practice_share_paths): every path moves
  // in shares of its price on a stream of its own, so a coin's venues stay one market.
  // Without them each instrument's path moves in ticks and draws its normal from the
  // instrument's own stream at the start of the step.
  bool coin_paths = false;
};

inline constexpr std::string_view kSyntheticNoInstrumentsText = "synthetic feed: no instruments";

// Start price of a practice instrument in hundredths (6,500,000 = 65,000.00), by the
// coin the symbol starts with, in any letter case and under Kraken's names too
// ("XBTUSD", "XXBTZUSD"); 10,000 for a coin it does not know.
uint64_t synthetic_practice_start_price(std::string_view symbol);
// The coin a practice symbol trades, upper-cased, without its dollar quote and under
// one name for Kraken's too: "BTCUSDT", "btc-usd", "BTC-PERP" and "XXBTZUSD" are "BTC".
std::string synthetic_practice_coin(std::string_view symbol);
// The practice data a new user sees: one instrument per symbol, live clock, instruments
// of one coin on one path (synthetic_practice_share_paths).
SyntheticConfig synthetic_practice_config(std::span<const std::string_view> symbols);
// Puts the practice instruments of one coin on one path with a small basis of their own,
// so that the coin on several venues is one market; an instrument alone on its coin gets
// a path of its own. Call again after replacing instruments.
void synthetic_practice_share_paths(SyntheticConfig& config);
// One practice instrument of router slot `id` starting at `start_hundredths` (a price
// in hundredths, as the last live price or the symbol's practice start price gives
// it): a grid of hundredths, finer for prices under 3,000 (at least 300,000 ticks,
// so one tick is at most 0.0004 % of the price), a path whose one-minute moves are
// about 0.05 % of the price at the practice step rate (400 steps a second for each
// instrument), and trades worth about the same whatever the price.
SyntheticInstrumentSpec synthetic_practice_instrument(std::string_view symbol, uint32_t id, uint64_t start_hundredths);
// The strategy tester's sample days: one "BTCUSD" on a simulated clock.
SyntheticConfig synthetic_sample_day_config();

// The adapter "synth" (venue 1).
class SyntheticFeed final : public FeedAdapter {
 public:
  explicit SyntheticFeed(SyntheticConfig config, SyntheticClockHooks hooks = {})
      : config_(std::move(config)), hooks_(hooks) {}
  std::string_view name() const override { return "synth"; }
  uint8_t venue() const override { return static_cast<uint8_t>(core::VenueCode::Synth); }
  std::expected<std::vector<PreparedInstrument>, FeedError> prepare() override;
  std::expected<void, FeedError> run(FeedRouter& router, const StopFlag& stop_requested) override;
  bool virtual_clock() const override { return config_.virtual_clock; }
  uint32_t clock_rate_permille() const override { return config_.virtual_clock ? 0 : 1000; }

  const SyntheticConfig& config() const { return config_; }

 private:
  SyntheticConfig config_;
  SyntheticClockHooks hooks_;
};

// The xoshiro256 jump (2^128 outputs ahead), exposed for tests.
void synthetic_rng_jump(core::Rng& rng);
// The 1024 sizes of a size table drawn from rng, exposed for tests.
std::vector<int64_t> synthetic_size_table(core::Rng& rng, int64_t mean, int64_t lot);

}  // namespace qx::feed
