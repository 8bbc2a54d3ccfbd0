// Card bytes of any shape: the reader refuses or returns one object, and a
// card it returns writes and reads back to the same value.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string_view>

#include "backtest/card.hpp"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const std::string_view bytes(reinterpret_cast<const char*>(data), size);
  auto card = qx::backtest::card_parse(bytes);
  if (!card) return 0;
  if (!card->is_object()) std::abort();
  auto again = qx::backtest::card_parse(qx::core::json_to_string_pretty(*card));
  if (!again || qx::core::json_to_string(*again) != qx::core::json_to_string(*card)) std::abort();
  (void)qx::backtest::card_costs(*card);
  (void)qx::backtest::card_is_signed(*card);
  (void)qx::backtest::card_string_list(*card, "controls");
  return 0;
}
