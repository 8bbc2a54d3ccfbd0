#include "feed_schwab/occ.hpp"

#include "core/utf8.hpp"

namespace qx::feed_schwab {

namespace {

bool digits(std::string_view s) {
  for (char c : s)
    if (c < '0' || c > '9') return false;
  return true;
}

unsigned num(std::string_view s) {
  unsigned v = 0;
  for (char c : s) v = v * 10 + static_cast<unsigned>(c - '0');
  return v;
}

bool ascii_space(char c) {
  return c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '\f' || c == '\v';
}

// The text up to its trailing Unicode white space (ill-formed bytes count as text).
std::string_view without_trailing_white(std::string_view s) {
  const std::string_view kept = core::trim_unicode_white(s);
  if (kept.empty()) return {};
  return s.substr(0, size_t(kept.data() - s.data()) + kept.size());
}

}  // namespace

std::optional<OccSymbol> parse_occ_option_symbol(std::string_view text) {
  text = without_trailing_white(text);
  if (text.empty()) return std::nullopt;
  for (char c : text)
    if (static_cast<unsigned char>(c) > 0x7f) return std::nullopt;
  if (text.size() < 15) return std::nullopt;
  std::string_view root = text.substr(0, text.size() - 15);
  const std::string_view tail = text.substr(text.size() - 15);
  while (!root.empty() && ascii_space(root.front())) root.remove_prefix(1);
  while (!root.empty() && ascii_space(root.back())) root.remove_suffix(1);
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
  o.strike = static_cast<double>(num(tail.substr(7))) / 1000.0;
  return o;
}

bool is_occ_symbol(std::string_view text) {
  return text.size() == 21 && digits(text.substr(6, 6)) && (text[12] == 'P' || text[12] == 'C') &&
         digits(text.substr(13, 8));
}

}  // namespace qx::feed_schwab
