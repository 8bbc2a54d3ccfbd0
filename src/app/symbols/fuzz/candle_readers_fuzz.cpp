// Feeds outside bytes to both candle readers; the first byte picks the reader and the
// instrument's scales. Whatever reads must merge into bars without tripping a check.
#include <cstddef>
#include <cstdint>
#include <string_view>

#include "app/symbols/candle_history.hpp"

using namespace qx;

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size == 0) return 0;
  const std::string_view text(reinterpret_cast<const char*>(data) + 1, size - 1);
  core::Instrument i;
  i.price_exp = data[0] % 9;
  i.qty_exp = (data[0] >> 4) % 9;
  i.tick_units = 1 + (data[0] >> 6);
  auto got = (data[0] & 1) ? app::parse_kraken_ohlc(text, i) : app::parse_hyperliquid_candles(text, i);
  if (got) (void)app::candles_to_bars(std::move(*got), 1 + (data[0] % 7) * 60);
  return 0;
}
