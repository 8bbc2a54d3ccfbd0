#pragma once
// Exact decimal amounts of the account side (balances, trading rules): a
// 128-bit value with a decimal scale, read from and written to text without
// floating point, and rescaled only when no digit is lost.
#include <cstdint>
#include <map>
#include <optional>
#include <ostream>
#include <string>
#include <string_view>

namespace qx::venue_api {

// value x 10^-scale; not normalised: (15, 1) and (150, 2) are both 1.5.
struct VenueDecimal {
  __int128 value = 0;
  uint8_t scale = 0;
  friend bool operator==(const VenueDecimal&, const VenueDecimal&) = default;
};

// Amounts by upper-case name (asset or rule name).
using VenueDecimalMap = std::map<std::string, VenueDecimal, std::less<>>;

// Reads "  -12.50 " as (-125, 1); none for anything that is not a plain decimal
// of at most 24 integer and 18 significant fraction digits.
std::optional<VenueDecimal> venue_decimal_parse(std::string_view text);
// The shortest text: (12300, 2) gives "123", (5, 3) gives "0.005".
std::string venue_decimal_to_text(__int128 value, uint8_t scale);
inline std::string venue_decimal_to_text(const VenueDecimal& d) {
  return venue_decimal_to_text(d.value, d.scale);
}
// An amount written to a stream reads as that same text.
inline std::ostream& operator<<(std::ostream& out, const VenueDecimal& d) {
  return out << venue_decimal_to_text(d);
}
// The same amount at another scale, or none when it cannot be held exactly.
std::optional<VenueDecimal> venue_decimal_rescale(__int128 value, uint8_t scale, uint8_t wanted);
// The amount stored under the ASCII-upper-cased name, or zero.
VenueDecimal venue_decimal_map_get(const VenueDecimalMap& map, std::string_view name);

}  // namespace qx::venue_api
