#pragma once
// The six modelled shipping chokepoints and the five fetched commodities.
#include <cstdint>
#include <optional>
#include <string_view>

namespace qx::macro {

enum class Chokepoint : uint8_t { Hormuz = 0, Malacca = 1, Suez = 2, BabElMandeb = 3, Panama = 4, Bosporus = 5 };
inline constexpr size_t kChokepointCount = 6;

// "HORMUZ", "MALACCA", "SUEZ", "BAB_EL_MANDEB", "PANAMA", "BOSPORUS".
std::string_view chokepoint_code(Chokepoint c);
// "Strait of Hormuz", "Malacca Strait", ...
std::string_view chokepoint_name(Chokepoint c);

enum class TradeCommodity : uint8_t { CrudeOil = 0, Lng = 1, Wheat = 2, Maize = 3, Soybeans = 4 };
inline constexpr size_t kTradeCommodityCount = 5;

// "crude oil", "LNG", "wheat", "maize", "soybeans".
std::string_view commodity_name(TradeCommodity c);
// "2709", "271111", "1001", "1005", "1201".
std::string_view commodity_hs_code(TradeCommodity c);
// The commodity of a whole cmdCode text; "2711" and every other text give none.
std::optional<TradeCommodity> hs_code_commodity(std::string_view text);

}  // namespace qx::macro
