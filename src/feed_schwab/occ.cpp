/*
 * Takes option symbols apart from the right: the last 15 bytes are date, side and strike, and
 * whatever stands before them is the root, so its padding does not matter.
 */
#include "feed_schwab/occ.hpp"

#include "core/trim.hpp"
#include "core/utf8.hpp"

namespace qx::feed_schwab {

namespace {

bool digits(std::string_view s) {
  for (char c : s)
    if (c < '0' || c > '9') return false;
  return true;
}

// Expects digits only, so digits() must have passed first; eight of them still fit in unsigned.
unsigned num(std::string_view s) {
  unsigned v = 0;
  for (char c : s) v = v * 10 + static_cast<unsigned>(c - '0');
  return v;
}

}  // namespace

std::optional<OccSymbol> parse_occ_option_symbol(std::string_view text) {
  text = core::trim_unicode_white_end(text);
  if (text.empty()) return std::nullopt;
  // With ASCII only, byte offsets and character positions agree.
  for (char c : text)
    if (static_cast<unsigned char>(c) > 0x7f) return std::nullopt;
  if (text.size() < 15) return std::nullopt;
  const std::string_view root = core::trim_ascii_white(text.substr(0, text.size() - 15));
  const std::string_view tail = text.substr(text.size() - 15);
  if (root.empty() || root.size() > 6) return std::nullopt;
  const char cp = tail[6];
  if (!digits(tail.substr(0, 6)) || !digits(tail.substr(7)) || (cp != 'C' && cp != 'P' && cp != 'c' && cp != 'p'))
    return std::nullopt;
  OccSymbol o;
  o.month = num(tail.substr(2, 2));
  o.day = num(tail.substr(4, 2));
  if (o.month < 1 || o.month > 12 || o.day < 1 || o.day > 31) return std::nullopt;
  for (char c : root) o.root.push_back(c >= 'a' && c <= 'z' ? static_cast<char>(c - 'a' + 'A') : c);
  o.year = 2000 + static_cast<int32_t>(num(tail.substr(0, 2)));
  o.put = cp == 'P' || cp == 'p';
  // "00150000" gives 150000 / 1000 = 150.
  o.strike = static_cast<double>(num(tail.substr(7))) / 1000.0;
  return o;
}

bool is_occ_symbol(std::string_view text) {
  // The size test comes first because substr throws when its start lies past the end. The root is
  // not looked at.
  return text.size() == 21 && digits(text.substr(6, 6)) && (text[12] == 'P' || text[12] == 'C') &&
         digits(text.substr(13, 8));
}

}  // namespace qx::feed_schwab
