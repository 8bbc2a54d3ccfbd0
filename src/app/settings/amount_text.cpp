/*
 * Both directions use integer arithmetic alone, so a positive amount formatted and then parsed at
 * the same power-of-ten scale comes back unchanged. They share decimals_of, which sets how many
 * fraction digits a scale has. Parsing tidies and validates the text first, then builds the number
 * in 128 bits and narrows it to 64 bits last.
 */
#include "app/settings/amount_text.hpp"

#include <limits>

#include "core/utf8.hpp"

namespace qx::app {
namespace {

// floor(log10(scale)) for a scale of at least 1.
int decimals_of(int64_t scale) {
  int d = 0;
  for (int64_t s = scale; s >= 10; s /= 10) ++d;
  return d;
}

bool all_digits(std::string_view t) {
  for (char c : t)
    if (c < '0' || c > '9') return false;
  return true;
}

}  // namespace

std::string format_amount(int64_t amount, int64_t scale) {
  if (scale < 2) scale = 1;
  const int decimals = decimals_of(scale);
  const bool negative = amount < 0;
  // The magnitude of the most negative value is 2^63, which fits unsigned.
  const uint64_t magnitude = negative ? uint64_t(0) - uint64_t(amount) : uint64_t(amount);
  const uint64_t whole = magnitude / uint64_t(scale), rest = magnitude % uint64_t(scale);
  std::string out = negative ? "-" : "";
  out += std::to_string(whole);
  if (decimals == 0) return out;
  std::string fraction = std::to_string(rest);
  // Puts back the leading zeros that to_string drops: 105 at scale 100 leaves a rest of 5, padded
  // to "05", so the text is "1.05" and not "1.5".
  fraction.insert(0, size_t(decimals) - std::min(fraction.size(), size_t(decimals)), '0');
  while (!fraction.empty() && fraction.back() == '0') fraction.pop_back();
  if (!fraction.empty()) out += "." + fraction;
  return out;
}

std::optional<int64_t> parse_amount(std::string_view text, int64_t scale) {
  text = core::trim_unicode_white(text);
  if (text.empty() || scale <= 0) return std::nullopt;
  std::string t(text);
  for (char& c : t)
    if (c == ',') c = '.';
  const size_t point = t.find('.');
  const std::string_view all(t);
  const std::string_view whole_part = all.substr(0, point);
  const std::string_view fraction_part = point == std::string::npos ? std::string_view() : all.substr(point + 1);
  if (whole_part.empty() && fraction_part.empty()) return std::nullopt;
  // A second separator ends up in the fraction and fails here, so "1,234.5" is refused.
  if (!all_digits(whole_part) || !all_digits(fraction_part)) return std::nullopt;
  const __int128 limit = std::numeric_limits<int64_t>::max();
  __int128 whole = 0;
  for (char c : whole_part) {
    whole = whole * 10 + (c - '0');
    if (whole > limit) return std::nullopt;  // too long to be an amount at any scale
  }
  const size_t d = size_t(decimals_of(scale));
  __int128 fraction = 0;
  for (size_t i = 0; i < d; ++i) fraction = fraction * 10 + (i < fraction_part.size() ? fraction_part[i] - '0' : 0);
  const int step = fraction_part.size() > d && fraction_part[d] >= '5' ? 1 : 0;
  // whole and scale are both below 2^63, so the sum cannot overflow 128 bits. A carry out of the
  // fraction needs no special case: "1.999" at scale 100 gives 100 + 99 + 1 = 200.
  __int128 amount = whole * scale + fraction + step;
  if (amount > limit) return std::nullopt;
  if (amount == 0 && fraction_part.find_first_not_of('0') != std::string_view::npos) amount = 1;
  if (amount < 1) return std::nullopt;
  return int64_t(amount);
}

}  // namespace qx::app
