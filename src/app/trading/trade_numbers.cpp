/*
 * Turns an instrument's sizes into text.
 */
#include "app/trading/trade_numbers.hpp"

#include "core/num.hpp"

namespace qx::app {

// At qty_exp 8, 50000000 reads "0.5".
std::string qty_text(const core::Instrument& i, int64_t qty) {
  return core::fixed_to_string_trimmed(qty, i.qty_exp);
}

}  // namespace qx::app
