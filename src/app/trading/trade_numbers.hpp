#pragma once
// Numbers as the order questions and trade popups write them: a price is the
// tick count times the tick's units with every decimal of the price scale and
// thousands grouped ("65,000.50"); a size drops trailing zero decimals ("0.5").
#include <cstdint>
#include <string>

#include "app/trading/numbers.hpp"
#include "core/instrument.hpp"

namespace qx::app {

// A price in ticks of the instrument.
inline std::string price_text(const core::Instrument& i, int64_t ticks) {
  return format_fixed_product(i.tick_units, i.price_exp, ticks);
}
// A size in size units of the instrument, trailing zero decimals dropped.
std::string qty_text(const core::Instrument& i, int64_t qty);

}  // namespace qx::app
