#pragma once
// An instance's own position and orders as the order side reports them: order
// events keep the working and tagged order books, fills move the position,
// cost basis and realised money, and position reports reconcile the position
// with the order side's. Also the event values handed to `order` and `fill`
// handlers, and the fingerprint of a strategy as it is to be run.
#include <array>
#include <cstdint>
#include <optional>
#include <span>
#include <string>

#include "strat/orders.hpp"
#include "wasm/module.hpp"

namespace qx::strat {

// Money (micro-money) of R price-step × quantity units, rounded half away from zero, saturating.
int64_t money_of_steps(__int128 r, const OrderInstrument& instrument);

// One own order event of the stream (kinds 9 accepted to 15 expired).
struct OrderEventRecord {
  uint8_t kind = 0;
  uint64_t order_id = 0;
  uint64_t client_order_id = 0;
  uint64_t parent = 0;
  int64_t price = 0, qty = 0, filled = 0, fee = 0;
  uint8_t side = 1;
  uint8_t reason = 0;
  int64_t time = 0;
};

// Applies the event to the books (and a fill to the position); returns the values of
// the `order` event and, for a fill, of the `fill` event.
struct OrderEventValues {
  std::array<double, 32> order{};
  std::optional<std::array<double, 32>> fill;
};
OrderEventValues book_apply_order_event(StrategyBook& book, const OrderEventRecord& r,
                                        const OrderInstrument& instrument);

// The position update of a fill of signed quantity q at price (steps), then the fee.
void book_apply_fill(StrategyBook& book, int64_t q, int64_t price, int64_t fee, const OrderInstrument& instrument);

// Brings the position to what the order side reports; the log line when anything was booked.
std::optional<std::string> book_reconcile(StrategyBook& book, int64_t reported, const OrderInstrument& instrument);

// XXH64 of the strategy's module hash, input values and parameters.
uint64_t strategy_fingerprint(const wasm::ScriptModule& module, std::span<const double> inputs,
                              const StrategyParams& p);

}  // namespace qx::strat
