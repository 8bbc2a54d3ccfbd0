#pragma once
// OCC option symbols: a root of up to six characters (blank-padded), YYMMDD, "C" or
// "P", and the strike in thousandths as eight digits.
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace qx::feed_schwab {

struct OccSymbol {
  std::string root;  // 1 to 6 characters, upper case
  int32_t year = 0;  // 2000 + YY
  uint32_t month = 0;
  uint32_t day = 0;
  bool put = false;
  double strike = 0;
};

// The parts of a symbol, padded or not; none for anything else.
std::optional<OccSymbol> parse_occ_option_symbol(std::string_view text);
// The streamer's quick test: 21 bytes, digits, upper-case "C" or "P", digits.
bool is_occ_symbol(std::string_view text);

}  // namespace qx::feed_schwab
