#include "news/text.hpp"

#include <array>
#include <vector>

#include "net/http.hpp"
#include "net/xml.hpp"

namespace qx::news {
namespace {

// One decoded UTF-8 character: its code point (U+FFFD for an invalid byte) and byte length.
struct Char {
  uint32_t cp;
  size_t len;
};

Char decode_at(std::string_view s, size_t i) {
  const auto b = static_cast<unsigned char>(s[i]);
  if (b < 0x80) return {b, 1};
  size_t len = 0;
  uint32_t cp = 0, min = 0;
  if (b >= 0xC2 && b <= 0xDF)
    len = 2, cp = b & 0x1F, min = 0x80;
  else if (b >= 0xE0 && b <= 0xEF)
    len = 3, cp = b & 0x0F, min = 0x800;
  else if (b >= 0xF0 && b <= 0xF4)
    len = 4, cp = b & 0x07, min = 0x10000;
  else
    return {0xFFFD, 1};
  if (i + len > s.size()) return {0xFFFD, 1};
  for (size_t k = 1; k < len; ++k) {
    const auto c = static_cast<unsigned char>(s[i + k]);
    if ((c & 0xC0) != 0x80) return {0xFFFD, 1};
    cp = (cp << 6) | (c & 0x3F);
  }
  if (cp < min || cp > 0x10FFFF || (cp >= 0xD800 && cp <= 0xDFFF)) return {0xFFFD, 1};
  return {cp, len};
}

bool is_white_space(uint32_t cp) {
  return (cp >= 0x09 && cp <= 0x0D) || cp == 0x20 || cp == 0x85 || cp == 0xA0 || cp == 0x1680 ||
         (cp >= 0x2000 && cp <= 0x200A) || cp == 0x2028 || cp == 0x2029 || cp == 0x202F || cp == 0x205F || cp == 0x3000;
}

char ascii_lower(char c) {
  return (c >= 'A' && c <= 'Z') ? char(c - 'A' + 'a') : c;
}
bool ascii_alpha(char c) {
  return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z');
}
bool ascii_digit(char c) {
  return c >= '0' && c <= '9';
}

std::string_view trim_white(std::string_view s) {
  size_t b = 0;
  while (b < s.size()) {
    const Char c = decode_at(s, b);
    if (!is_white_space(c.cp)) break;
    b += c.len;
  }
  s.remove_prefix(b);
  // Trailing white space: walk forward, remembering where the last non-space ended.
  size_t end = 0, i = 0;
  while (i < s.size()) {
    const Char c = decode_at(s, i);
    i += c.len;
    if (!is_white_space(c.cp)) end = i;
  }
  return s.substr(0, end);
}

// A decimal integer with an optional sign; anything else (a lone sign, other bytes, a value
// beyond 18 digits) fails.
std::optional<int64_t> parse_int(std::string_view s) {
  bool neg = false;
  if (!s.empty() && (s[0] == '+' || s[0] == '-')) neg = s[0] == '-', s.remove_prefix(1);
  if (s.empty() || s.size() > 18) return std::nullopt;
  int64_t v = 0;
  for (const char c : s) {
    if (!ascii_digit(c)) return std::nullopt;
    v = v * 10 + (c - '0');
  }
  return neg ? -v : v;
}

// Days since 1970-01-01 of a proleptic Gregorian date; the day is not checked against the month.
__int128 days_from_civil(__int128 y, __int128 m, __int128 d) {
  y -= m <= 2;
  const __int128 era = (y >= 0 ? y : y - 399) / 400;
  const __int128 yoe = y - era * 400;
  const __int128 doy = (153 * (m + (m > 2 ? -3 : 9)) + 2) / 5 + d - 1;
  const __int128 doe = yoe * 365 + yoe / 4 - yoe / 100 + doy;
  return era * 146097 + doe - 719468;
}

std::optional<int64_t> fit(__int128 v) {
  if (v > INT64_MAX || v < INT64_MIN) return std::nullopt;
  return int64_t(v);
}

bool inline_tag(std::string_view name) {
  static constexpr std::array<std::string_view, 13> kInline = {"a",    "b",    "i",    "u",    "em",    "sub",   "sup",
                                                               "code", "font", "mark", "span", "small", "strong"};
  for (const auto n : kInline)
    if (n == name) return true;
  return false;
}

// Markup removal: tags dropped, non-inline tags leave one space, script and style bodies vanish.
std::string strip_markup(std::string_view s) {
  std::string out;
  out.reserve(s.size());
  bool in_script = false;
  size_t i = 0;
  while (i < s.size()) {
    const size_t lt = s.find('<', i);
    const size_t stop = lt == std::string_view::npos ? s.size() : lt;
    if (!in_script) out.append(s.substr(i, stop - i));
    if (lt == std::string_view::npos) break;
    char look[9] = {};
    for (size_t k = 0; k < 8 && lt + 1 + k < s.size(); ++k) look[k] = ascii_lower(s[lt + 1 + k]);
    const std::string_view lv(look);
    if (lv.starts_with("script") || lv.starts_with("style"))
      in_script = true;
    else if (lv.starts_with("/script") || lv.starts_with("/style"))
      in_script = false;
    if (lt + 1 < s.size() && (ascii_alpha(s[lt + 1]) || s[lt + 1] == '/' || s[lt + 1] == '!')) {
      size_t k = lt + 1;
      while (k < s.size() && s[k] == '/') ++k;
      char name[8] = {};
      size_t n = 0;
      bool long_name = false;
      for (; k < s.size() && (ascii_alpha(s[k]) || ascii_digit(s[k])); ++k) {
        if (n < sizeof name)
          name[n++] = ascii_lower(s[k]);
        else
          long_name = true;
      }
      if (long_name || !inline_tag(std::string_view(name, n))) out += ' ';
      // Everything up to and including the next ">" belongs to the tag.
      const size_t gt = s.find('>', lt + 1);
      i = gt == std::string_view::npos ? s.size() : gt + 1;
      continue;
    }
    if (!in_script) out += '<';
    i = lt + 1;
  }
  return out;
}

// One HTML character reference name (between "&" and ";"), or nothing to leave it as written.
// A reference to U+0000 stays as written: a NUL would cut the text wherever it is shown.
std::optional<uint32_t> reference(std::string_view name) {
  if (name == "lt") return '<';
  if (name == "gt") return '>';
  if (name == "amp") return '&';
  if (name == "quot") return '"';
  if (name == "apos") return '\'';
  if (name == "nbsp") return ' ';
  if (name.size() < 2 || name[0] != '#') return std::nullopt;
  name.remove_prefix(1);
  const bool hex = name[0] == 'x' || name[0] == 'X';
  if (hex) name.remove_prefix(1);
  if (!name.empty() && name[0] == '+') name.remove_prefix(1);
  if (name.empty() || name.size() > (hex ? 6u : 7u)) return std::nullopt;
  uint32_t v = 0;
  for (const char c : name) {
    uint32_t d;
    if (ascii_digit(c))
      d = uint32_t(c - '0');
    else if (hex && c >= 'a' && c <= 'f')
      d = uint32_t(c - 'a' + 10);
    else if (hex && c >= 'A' && c <= 'F')
      d = uint32_t(c - 'A' + 10);
    else
      return std::nullopt;
    v = v * (hex ? 16 : 10) + d;
  }
  if (v == 0 || v > 0x10FFFF || (v >= 0xD800 && v <= 0xDFFF)) return std::nullopt;
  return v;
}

std::string decode_references(std::string_view s) {
  if (s.find('&') == std::string_view::npos) return std::string(s);
  std::string out;
  out.reserve(s.size());
  size_t i = 0;
  while (i < s.size()) {
    const size_t amp = s.find('&', i);
    if (amp == std::string_view::npos) {
      out.append(s.substr(i));
      break;
    }
    out.append(s.substr(i, amp - i));
    const size_t semi = s.substr(amp + 1, 9).find(';');
    if (semi != std::string_view::npos) {
      if (const auto cp = reference(s.substr(amp + 1, semi))) {
        net::append_utf8(out, *cp);
        i = amp + semi + 2;
        continue;
      }
    }
    out += '&';
    i = amp + 1;
  }
  return out;
}

}  // namespace

std::string news_element_text(std::string_view item, std::string_view name) {
  const auto child = net::xml_element_text(item, name);
  if (!child) return {};
  std::string raw;
  net::xml_unescape_text(child->content, raw);
  for (size_t i = 0; i < raw.size();) {
    const auto b = static_cast<unsigned char>(raw[i]);
    if (b < 0x80) {
      ++i;
      continue;
    }
    const Char c = decode_at(raw, i);
    if (c.cp == 0xFFFD && c.len == 1) return net::lossy_utf8(raw);
    i += c.len;
  }
  return raw;
}

std::string news_collapse_whitespace(std::string_view text) {
  // One pass writing into room for the whole text: a run of white space becomes one
  // blank between two kept characters and nothing at either end. Everything else is
  // copied byte for byte (an invalid sequence included).
  std::string out(text.size(), '\0');
  char* o = out.data();
  size_t n = 0;
  bool pending = false;
  for (size_t i = 0; i < text.size();) {
    const auto b = static_cast<unsigned char>(text[i]);
    size_t len = 1;
    if (b == ' ') {
      pending = true;
      ++i;
      continue;
    }
    if (b <= 0x20 || b >= 0x80) {
      const Char c = decode_at(text, i);
      if (is_white_space(c.cp)) {
        pending = true;
        i += c.len;
        continue;
      }
      len = c.len;
    }
    if (pending && n > 0) o[n++] = ' ';
    pending = false;
    for (size_t k = 0; k < len; ++k) o[n++] = text[i + k];
    i += len;
  }
  out.resize(n);
  return out;
}

std::string news_text_clean(std::string_view raw) {
  return news_collapse_whitespace(decode_references(strip_markup(raw)));
}

std::string news_text_truncate(std::string_view text, size_t max) {
  if (text.size() <= max) return std::string(text);  // never more characters than bytes
  size_t count = 0, cut = text.size();
  for (size_t i = 0; i < text.size(); ++count) {
    if (count == max) cut = i;
    i += decode_at(text, i).len;
  }
  if (count <= max) return std::string(text);
  std::string_view kept = text.substr(0, cut);
  const size_t space = kept.rfind(' ');
  if (space != std::string_view::npos && space > max / 2) kept = kept.substr(0, space);
  while (!kept.empty() && std::string_view(" ,-:;").find(kept.back()) != std::string_view::npos) kept.remove_suffix(1);
  std::string out(kept);
  out += "\xE2\x80\xA6";
  return out;
}

int64_t news_zone_offset(std::string_view zone) {
  zone = trim_white(zone);
  if (zone.empty()) return 0;
  std::string up;
  for (const char c : zone) up += (c >= 'a' && c <= 'z') ? char(c - 'a' + 'A') : c;
  struct Named {
    std::string_view name;
    int64_t offset;
  };
  static constexpr Named kZones[] = {{"Z", 0},        {"UT", 0},       {"GMT", 0},      {"UTC", 0},
                                     {"EST", -18000}, {"EDT", -14400}, {"CST", -21600}, {"CDT", -18000},
                                     {"MST", -25200}, {"MDT", -21600}, {"PST", -28800}, {"PDT", -25200},
                                     {"CET", 3600},   {"CEST", 7200},  {"JST", 32400}};
  for (const auto& z : kZones)
    if (z.name == up) return z.offset;
  if (zone[0] != '+' && zone[0] != '-') return 0;
  std::string digits;
  for (const char c : zone.substr(1))
    if (ascii_digit(c)) digits += c;
  if (digits.size() < 2) return 0;
  const int64_t hours = (digits[0] - '0') * 10 + (digits[1] - '0');
  const int64_t minutes = digits.size() >= 4 ? (digits[2] - '0') * 10 + (digits[3] - '0') : 0;
  return (zone[0] == '-' ? -1 : 1) * (hours * 3600 + minutes * 60);
}

std::optional<int64_t> news_date_rfc3339(std::string_view text) {
  const std::string_view t = trim_white(text);
  if (t.size() < 10 || t[4] != '-' || t[7] != '-') return std::nullopt;
  const auto year = parse_int(t.substr(0, 4));
  const auto month = parse_int(t.substr(5, 2));
  const auto day = parse_int(t.substr(8, 2));
  if (!year || !month || !day || *month < 1 || *month > 12) return std::nullopt;
  const __int128 base = days_from_civil(*year, *month, *day) * 86400;
  if (t.size() == 10) return fit(base);
  if (t.size() < 13) return std::nullopt;
  if ((static_cast<unsigned char>(t[11]) & 0xC0) == 0x80) return fit(base);
  const auto hours = parse_int(t.substr(11, 2));
  if (!hours) return std::nullopt;
  int64_t minutes = 0, seconds = 0;
  if (t.size() >= 16)
    if (const auto m = parse_int(t.substr(14, 2))) minutes = *m;
  // Dates without seconds ("10:20+02:00") are common in dc:date; when byte 16 is not ":" the
  // zone designator may start right there.
  size_t zone_from = t.size();
  if (t.size() > 16 && t[16] != ':') {
    zone_from = 16;
  } else {
    if (t.size() >= 19)
      if (const auto s = parse_int(t.substr(17, 2))) seconds = *s;
    zone_from = 11;
    for (int k = 0; k < 8 && zone_from < t.size(); ++k) zone_from += decode_at(t, zone_from).len;
  }
  int64_t offset = 0;
  for (size_t i = zone_from; i < t.size(); ++i) {
    const char c = t[i];
    if (c == '+' || c == '-' || c == 'Z' || c == 'z') {
      offset = news_zone_offset(t.substr(i));
      break;
    }
  }
  return fit(base + __int128(*hours) * 3600 + minutes * 60 + seconds - offset);
}

std::optional<int64_t> news_date_rfc822(std::string_view text) {
  std::string_view t = trim_white(text);
  if (const size_t comma = t.find(','); comma != std::string_view::npos) t = trim_white(t.substr(comma + 1));
  std::vector<std::string_view> tokens;
  size_t start = std::string_view::npos;
  for (size_t i = 0; i <= t.size();) {
    const Char c = i < t.size() ? decode_at(t, i) : Char{0x20, 1};
    if (is_white_space(c.cp)) {
      if (start != std::string_view::npos) tokens.push_back(t.substr(start, i - start));
      start = std::string_view::npos;
    } else if (start == std::string_view::npos) {
      start = i;
    }
    i += c.len;
  }
  if (tokens.size() < 3) return std::nullopt;
  const auto day = parse_int(tokens[0]);
  if (!day || tokens[1].size() < 3) return std::nullopt;
  std::string mon;
  for (const char c : tokens[1].substr(0, 3)) mon += ascii_lower(c);
  static constexpr std::array<std::string_view, 12> kMonths = {"jan", "feb", "mar", "apr", "may", "jun",
                                                               "jul", "aug", "sep", "oct", "nov", "dec"};
  int64_t month = 0;
  for (size_t k = 0; k < kMonths.size(); ++k)
    if (kMonths[k] == mon) month = int64_t(k) + 1;
  if (month == 0) return std::nullopt;
  auto year = parse_int(tokens[2]);
  if (!year) return std::nullopt;
  if (*year <= 69)
    *year += 2000;
  else if (*year <= 99)
    *year += 1900;
  const std::string_view clock = tokens.size() > 3 ? tokens[3] : std::string_view("00:00:00");
  std::array<std::string_view, 3> piece{};
  size_t n = 0, from = 0;
  for (; n < 3; ++n) {
    const size_t colon = clock.find(':', from);
    piece[n] = clock.substr(from, colon == std::string_view::npos ? std::string_view::npos : colon - from);
    if (colon == std::string_view::npos) {
      ++n;
      break;
    }
    from = colon + 1;
  }
  const auto hour = parse_int(piece[0]);
  if (!hour) return std::nullopt;
  const int64_t minutes = n > 1 ? parse_int(piece[1]).value_or(0) : 0;
  const int64_t seconds = n > 2 ? parse_int(piece[2]).value_or(0) : 0;
  const int64_t offset = tokens.size() > 4 ? news_zone_offset(tokens[4]) : 0;
  return fit(days_from_civil(*year, month, *day) * 86400 + __int128(*hour) * 3600 + __int128(minutes) * 60 + seconds -
             offset);
}

std::string news_age_text(int64_t now, int64_t t) {
  const __int128 d = __int128(now) - t;
  if (d < 60) return "now";
  if (d < 3600) return std::to_string(int64_t(d / 60)) + "m";
  if (d < 86400) return std::to_string(int64_t(d / 3600)) + "h";
  return std::to_string(int64_t(d / 86400)) + "d";
}

}  // namespace qx::news
