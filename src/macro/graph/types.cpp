/*
 * Translates the chokepoint and commodity enums to fixed texts, and an HS code back to its
 * commodity. Each table is indexed by the enum's number, so its entries must stay in enum order.
 * The modulo wraps an out-of-range value onto an entry: 7 % 6 = 1 gives MALACCA.
 */
#include "macro/graph/types.hpp"

namespace qx::macro {

// traffic.cpp builds series ids from these codes and matches episodes by them, so changing one
// breaks both lookups.
std::string_view chokepoint_code(Chokepoint c) {
  static constexpr std::string_view kCodes[] = {"HORMUZ", "MALACCA", "SUEZ", "BAB_EL_MANDEB", "PANAMA", "BOSPORUS"};
  return kCodes[static_cast<size_t>(c) % kChokepointCount];
}

std::string_view chokepoint_name(Chokepoint c) {
  static constexpr std::string_view kNames[] = {"Strait of Hormuz", "Malacca Strait", "Suez Canal",
                                                "Bab el-Mandeb",    "Panama Canal",   "Bosporus"};
  return kNames[static_cast<size_t>(c) % kChokepointCount];
}

std::string_view commodity_name(TradeCommodity c) {
  static constexpr std::string_view kNames[] = {"crude oil", "LNG", "wheat", "maize", "soybeans"};
  return kNames[static_cast<size_t>(c) % kTradeCommodityCount];
}

std::string_view commodity_hs_code(TradeCommodity c) {
  static constexpr std::string_view kCodes[] = {"2709", "271111", "1001", "1005", "1201"};
  return kCodes[static_cast<size_t>(c) % kTradeCommodityCount];
}

std::optional<TradeCommodity> hs_code_commodity(std::string_view text) {
  // Searches the forward table itself, so both directions stay in agreement.
  for (size_t i = 0; i < kTradeCommodityCount; ++i)
    if (text == commodity_hs_code(static_cast<TradeCommodity>(i))) return static_cast<TradeCommodity>(i);
  return std::nullopt;
}

}  // namespace qx::macro
