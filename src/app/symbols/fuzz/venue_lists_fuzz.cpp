// Feeds outside bytes to the venue list readers: the exchangeInfo reader, with and
// without its quote filter, and the Hyperliquid market list. Every row read must be
// usable by the index: a symbol, the venue given, the crypto classes.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string_view>
#include <vector>

#include "app/symbols/builtin.hpp"
#include "app/symbols/venue_lists.hpp"

using namespace qx::app;

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size == 0) return 0;
  const std::string_view text(reinterpret_cast<const char*>(data) + 1, size - 1);
  const std::vector<std::string_view> quotes = {"USDT", "USDC"};
  switch (data[0] % 3) {
    case 0:
    case 1: {
      const bool filtered = data[0] % 3 == 0;
      for (const auto& r : parse_exchange_info(text, kVenueBinance, filtered ? &quotes : nullptr))
        if (r.venue != kVenueBinance || r.symbol_class != SymbolClass::CryptoPair ||
            r.name.find(" / ") == std::string::npos)
          std::abort();
      break;
    }
    default:
      for (const auto& r : hyperliquid_rows_from_meta(text))
        if (!r.symbol.ends_with("-PERP") || r.symbol_class != SymbolClass::Perpetual) std::abort();
      break;
  }
  return 0;
}
