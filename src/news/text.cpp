#include "news/text.hpp"

#include <algorithm>
#include <array>
#include <cstring>
#include <optional>
#include <vector>

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

#include "core/utf8.hpp"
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
  uint32_t cp = 0;
  const size_t n = core::utf8_decode(s, i, cp);
  return n != 0 ? Char{cp, n} : Char{core::kReplacementCodePoint, 1};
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

// One character at i: ASCII without the decoder.
inline Char char_at(std::string_view s, size_t i) {
  const auto b = static_cast<unsigned char>(s[i]);
  return b < 0x80 ? Char{b, 1} : decode_at(s, i);
}
inline bool white_at(Char c) {
  return c.cp < 0x80 ? c.cp == ' ' || (c.cp >= 0x09 && c.cp <= 0x0D) : core::unicode_white_space(c.cp);
}

std::string_view trim_white(std::string_view s) {
  size_t b = 0;
  while (b < s.size()) {
    const Char c = char_at(s, b);
    if (!white_at(c)) break;
    b += c.len;
  }
  s.remove_prefix(b);
  // Trailing white space. An ASCII byte is always a character of its own, so ASCII at the
  // end is judged from the end; otherwise walk forward, remembering where the last
  // non-space ended (an invalid sequence decodes differently from either side).
  while (!s.empty() && static_cast<unsigned char>(s.back()) < 0x80) {
    const char c = s.back();
    if (c != ' ' && !(c >= 0x09 && c <= 0x0D)) return s;
    s.remove_suffix(1);
  }
  size_t end = 0, i = 0;
  while (i < s.size()) {
    const auto byte = static_cast<unsigned char>(s[i]);
    if (byte > 0x20 && byte < 0x80) {
      end = ++i;
      continue;
    }
    const Char c = decode_at(s, i);
    i += c.len;
    if (!core::unicode_white_space(c.cp)) end = i;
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
// Ordinary years take 64-bit arithmetic (the same result; 128-bit division is slow).
__int128 days_from_civil_wide(__int128 y, __int128 m, __int128 d);
__int128 days_from_civil(__int128 y, __int128 m, __int128 d) {
  constexpr int64_t kNarrow = 1'000'000'000'000;
  if (y > -kNarrow && y < kNarrow && m > -kNarrow && m < kNarrow && d > -kNarrow && d < kNarrow) {
    int64_t yy = int64_t(y);
    const int64_t mm = int64_t(m), dd = int64_t(d);
    yy -= mm <= 2;
    const int64_t era = (yy >= 0 ? yy : yy - 399) / 400;
    const int64_t yoe = yy - era * 400;
    const int64_t doy = (153 * (mm + (mm > 2 ? -3 : 9)) + 2) / 5 + dd - 1;
    const int64_t doe = yoe * 365 + yoe / 4 - yoe / 100 + doy;
    return __int128(era) * 146097 + doe - 719468;
  }
  return days_from_civil_wide(y, m, d);
}
__int128 days_from_civil_wide(__int128 y, __int128 m, __int128 d) {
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
// The kept text goes to put(std::string_view) in order: runs of the input (so a valid UTF-8
// input is handed over in whole characters), a blank per non-inline tag, a "<" that opens no tag.
template <typename Put>
void strip_markup(std::string_view s, Put&& put) {
  bool in_script = false;
  size_t i = 0;
  while (i < s.size()) {
    const size_t lt = s.find('<', i);
    const size_t stop = lt == std::string_view::npos ? s.size() : lt;
    if (!in_script && stop > i) put(s.substr(i, stop - i));
    if (lt == std::string_view::npos) break;
    // Only "<s..." and "</..." can open or close a script or style body.
    if (lt + 1 < s.size() && (s[lt + 1] == 's' || s[lt + 1] == 'S' || s[lt + 1] == '/')) {
      char look[9] = {};
      for (size_t k = 0; k < 8 && lt + 1 + k < s.size(); ++k) look[k] = ascii_lower(s[lt + 1 + k]);
      const std::string_view lv(look);
      if (lv.starts_with("script") || lv.starts_with("style"))
        in_script = true;
      else if (lv.starts_with("/script") || lv.starts_with("/style"))
        in_script = false;
    }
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
      if (long_name || !inline_tag(std::string_view(name, n))) put(std::string_view(" "));
      // Everything up to and including the next ">" belongs to the tag.
      const size_t gt = s.find('>', lt + 1);
      i = gt == std::string_view::npos ? s.size() : gt + 1;
      continue;
    }
    if (!in_script) put(std::string_view("<"));
    i = lt + 1;
  }
}

// One HTML character reference name (between "&" and ";"), or nothing to leave it as written.
// A reference to U+0000 decodes like any other; the folding below reads the NUL as a blank.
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
  if (v > 0x10FFFF || (v >= 0xD800 && v <= 0xDFFF)) return std::nullopt;
  return v;
}

// White-space folding written straight into a string, fed piece by piece: a run of white
// space becomes one blank between two kept characters and nothing at either end; every
// other byte is copied as it stands (an invalid sequence included). Pieces must not split a
// valid UTF-8 sequence. Within a piece the output grows by at most the piece's length and
// one blank owed from an earlier piece, so that much room is made and the bytes are
// written through a pointer (64, 32, 16 or 8 at a time, which stays inside the room).
#if defined(__SSE2__)
// Bit k set when byte k of the Width bytes at p is printable ASCII or a blank (as a signed
// byte, above 0x1F), and when it is a blank.
template <unsigned Width>
void plain_bits(const char* p, uint64_t& printable, uint64_t& blank) {
  printable = blank = 0;
  const __m128i from_blank = _mm_set1_epi8(0x1F), space = _mm_set1_epi8(' ');
  const auto lane = [&](unsigned k) {
    const __m128i v = _mm_loadu_si128(reinterpret_cast<const __m128i*>(p + 16 * k));
    printable |= uint64_t(uint32_t(_mm_movemask_epi8(_mm_cmpgt_epi8(v, from_blank)))) << (16 * k);
    blank |= uint64_t(uint32_t(_mm_movemask_epi8(_mm_cmpeq_epi8(v, space)))) << (16 * k);
  };
  lane(0);
  if constexpr (Width >= 32) lane(1);
  if constexpr (Width >= 64) {
    lane(2);
    lane(3);
  }
}

// Keeps Width bytes at p as they stand when all are printable with single blanks and a blank
// in front follows a kept byte; a blank at the end is owed to the next kept byte. Without
// branches: the owed blank is written always and kept only when due.
template <unsigned Width>
bool keep_plain(const char* p, char* start, char*& o, bool& pending) {
  uint64_t printable, blank;
  plain_bits<Width>(p, printable, blank);
  constexpr uint64_t kAll = Width == 64 ? ~uint64_t(0) : (uint64_t(1) << Width) - 1;
  const bool at_start = o == start;
  if (printable != kAll || (blank & (blank << 1)) != 0 || ((blank & 1) && (pending || at_start))) return false;
  *o = ' ';
  o += pending && !at_start;
  std::memcpy(o, p, Width);
  const uint64_t trail = (blank >> (Width - 1)) & 1;
  o += Width - trail;
  pending = trail != 0;
  return true;
}
#endif

class WhiteSpaceFolder {
 public:
  explicit WhiteSpaceFolder(std::string& out) : out_(out), base_(out.size()) {}

  void put(std::string_view piece) {
    const size_t had = out_.size();
    // The room is written before it is read, so it is not cleared first.
    out_.resize_and_overwrite(had + piece.size() + 1, [&](char* begin, size_t) { return fold(piece, begin, had); });
  }

 private:
  // Folds piece into the room after the had bytes at begin; returns the new length.
  size_t fold(std::string_view piece, char* const begin, size_t had) {
    char* const start = begin + base_;  // where this folder's output starts
    char* o = begin + had;
    // Locals, not members: writes through o may alias any member, which would make the
    // compiler reload them on every step.
    bool pending = pending_;
    const char* p = piece.data();
    const size_t n = piece.size();
    size_t i = 0;
    constexpr uint64_t kHigh = 0x8080808080808080ull, kLow7 = 0x7F7F7F7F7F7F7F7Full;
    while (i < n) {
#if defined(__SSE2__)
      // Long plain runs (printable ASCII and single blanks) 64, 32 or 16 bytes at a time.
      if (i + 64 <= n && keep_plain<64>(p + i, start, o, pending)) {
        i += 64;
        continue;
      }
      if (i + 32 <= n && keep_plain<32>(p + i, start, o, pending)) {
        i += 32;
        continue;
      }
      if (i + 16 <= n && keep_plain<16>(p + i, start, o, pending)) {
        i += 16;
        continue;
      }
#endif
      if (i + 8 <= n) {
        uint64_t w;
        std::memcpy(&w, p + i, 8);
        // Exact per-byte masks (high bit of each byte): controls and bytes from 0x80, and blanks.
        const uint64_t ctl = (w & kHigh) | (~((w & kLow7) + 0x6060606060606060ull) & kHigh);
        const uint64_t x = w ^ 0x2020202020202020ull;
        const uint64_t blank = ~(((x & kLow7) + kLow7) | x) & kHigh;
        // Eight printable bytes with single blanks are kept as they are, when a blank in
        // front follows a kept byte; a blank at the end is owed to the next kept byte.
        const bool lead = (blank & 0x80) != 0;
        const bool at_start = o == start;
        if (ctl == 0 && (blank & (blank << 8)) == 0 && !(lead && (pending || at_start))) {
          // Without branches: the owed blank is written always and kept only when due.
          *o = ' ';
          o += pending && !at_start;
          std::memcpy(o, p + i, 8);
          const uint64_t trail = blank >> 63;
          o += 8 - trail;
          pending = trail != 0;
          i += 8;
          continue;
        }
        // Otherwise the printable bytes before the first other one.
        const uint64_t special = ctl | blank;
        const size_t plain = special ? size_t(__builtin_ctzll(special)) / 8 : 8;
        if (plain > 0) {
          if (pending) {
            if (o != start) *o++ = ' ';
            pending = false;
          }
          std::memcpy(o, p + i, 8);
          o += plain;
          i += plain;
          continue;
        }
      }
      const auto b = static_cast<unsigned char>(p[i]);
      if (b == ' ') {
        pending = true;
        ++i;
        continue;
      }
      size_t len = 1;
      if (b <= 0x20 || b >= 0x80) {
        const Char c = decode_at(piece, i);
        // A NUL byte (which XML never allows, yet feeds send) ends the text where it is
        // drawn, so it reads as a blank and the words after it stay.
        if (core::unicode_white_space(c.cp) || c.cp == 0) {
          pending = true;
          i += c.len;
          continue;
        }
        len = c.len;
      }
      if (pending) {
        if (o != start) *o++ = ' ';
        pending = false;
      }
      for (size_t k = 0; k < len; ++k) *o++ = p[i + k];
      i += len;
    }
    pending_ = pending;
    return size_t(o - begin);
  }

  std::string& out_;
  const size_t base_;
  bool pending_ = false;
};

// HTML character references decoded once, the result folded into out.
void decode_and_fold(std::string_view s, std::string& out) {
  WhiteSpaceFolder fold(out);
  size_t i = 0;
  while (i < s.size()) {
    const size_t amp = s.find('&', i);
    if (amp == std::string_view::npos) {
      fold.put(s.substr(i));
      break;
    }
    fold.put(s.substr(i, amp - i));
    const size_t semi = s.substr(amp + 1, 9).find(';');
    if (semi != std::string_view::npos) {
      if (const auto cp = reference(s.substr(amp + 1, semi))) {
        std::string utf8;  // at most four bytes: no allocation
        net::append_utf8(utf8, *cp);
        fold.put(utf8);
        i = amp + semi + 2;
        continue;
      }
    }
    fold.put("&");
    i = amp + 1;
  }
}

// Whether the bytes are valid UTF-8 (ASCII 64, 32 and 8 bytes at a time).
bool valid_utf8(std::string_view s) {
  size_t i = 0;
  while (i < s.size()) {
#if defined(__SSE2__)
    if (i + 64 <= s.size()) {
      const auto* q = reinterpret_cast<const __m128i*>(s.data() + i);
      const __m128i any = _mm_or_si128(_mm_or_si128(_mm_loadu_si128(q), _mm_loadu_si128(q + 1)),
                                       _mm_or_si128(_mm_loadu_si128(q + 2), _mm_loadu_si128(q + 3)));
      if (_mm_movemask_epi8(any) == 0) {
        i += 64;
        continue;
      }
    }
#endif
    if (i + 32 <= s.size()) {
#if defined(__SSE2__)
      const __m128i a = _mm_loadu_si128(reinterpret_cast<const __m128i*>(s.data() + i));
      const __m128i b = _mm_loadu_si128(reinterpret_cast<const __m128i*>(s.data() + i + 16));
      const bool ascii = _mm_movemask_epi8(_mm_or_si128(a, b)) == 0;
#else
      uint64_t w[4];
      std::memcpy(w, s.data() + i, 32);
      const bool ascii = ((w[0] | w[1] | w[2] | w[3]) & 0x8080808080808080ull) == 0;
#endif
      if (ascii) {
        i += 32;
        continue;
      }
    }
    if (i + 8 <= s.size()) {
      uint64_t w;
      std::memcpy(&w, s.data() + i, 8);
      if ((w & 0x8080808080808080ull) == 0) {
        i += 8;
        continue;
      }
    }
    // Fewer than eight bytes left: when the text's last eight bytes are ASCII, so is the rest.
    if (s.size() - i < 8 && s.size() >= 8) {
      uint64_t w;
      std::memcpy(&w, s.data() + s.size() - 8, 8);
      if ((w & 0x8080808080808080ull) == 0) return true;
    }
    if (static_cast<unsigned char>(s[i]) < 0x80) {
      ++i;
      continue;
    }
    const Char c = decode_at(s, i);
    if (c.cp == 0xFFFD && c.len == 1) return false;
    i += c.len;
  }
  return true;
}

}  // namespace

std::string news_element_text(std::string_view item, std::string_view name) {
  const auto child = net::xml_element_text(item, name);
  if (!child) return {};
  return news_child_text(child->content);
}

std::string news_child_text(std::string_view content) {
  std::string raw;
  news_child_text_into(content, raw);
  return raw;
}

void news_child_text_into(std::string_view content, std::string& out) {
  out.clear();
  net::xml_unescape_text(content, out);
  if (!valid_utf8(out)) out = net::lossy_utf8(out);
}

std::string_view news_child_text_view(std::string_view content, std::string& buf) {
  // Most children are plain text or one CDATA section: their text is a part of the
  // document as it stands (trimmed as the decoder trims), when it is valid UTF-8.
  std::string_view t = content;
  t = net::xml_trim(t);
  std::optional<std::string_view> direct;
  if (t.starts_with("<![CDATA[") && t.size() >= 12 && t.find("]]>", 9) == t.size() - 3)
    direct = net::xml_trim(t.substr(9, t.size() - 12));
  else if (t.find('<') == std::string_view::npos && t.find('&') == std::string_view::npos)
    direct = t;
  if (direct && valid_utf8(*direct)) return *direct;
  news_child_text_into(content, buf);
  return buf;
}

std::string_view news_trim_white(std::string_view text) {
  return trim_white(text);
}

std::string news_collapse_whitespace(std::string_view text) {
  std::string out;
  WhiteSpaceFolder(out).put(text);
  return out;
}

std::string news_text_clean(std::string_view raw) {
  return news_text_clean_checked(raw, valid_utf8(raw));
}

std::string news_text_clean_checked(std::string_view raw, bool valid) {
  // Markup first, then references (so "&lt;b&gt;" stays text), then folding, which
  // reads the references' output as it is decoded.
  std::string out;
  out.reserve(raw.size() + 1);  // the folded text is never longer
  if (valid && raw.find('&') == std::string_view::npos) {
    // Nothing to decode, and the markup step hands over whole characters: fold as it strips.
    WhiteSpaceFolder fold(out);
    strip_markup(raw, [&](std::string_view piece) { fold.put(piece); });
    return out;
  }
  if (raw.find('<') == std::string_view::npos) {  // no markup: the references are all there is
    decode_and_fold(raw, out);
    return out;
  }
  // A reference may be split by a tag that leaves nothing ("&am<b>p;"), so the markup
  // goes first, whole.
  thread_local std::string stripped;
  stripped.clear();
  strip_markup(raw, [&](std::string_view piece) { stripped.append(piece); });
  decode_and_fold(stripped, out);
  if (stripped.capacity() > (1u << 20)) std::string().swap(stripped);  // keep no huge buffer
  return out;
}

std::string news_text_truncate(std::string_view text, size_t max) {
  std::string out(text);
  news_text_truncate_in_place(out, max);
  return out;
}

void news_text_truncate_in_place(std::string& text, size_t max) {
  if (text.size() <= max) return;  // never more characters than bytes
  // Walk max characters; the text is cut only when one more follows.
  size_t count = 0, i = 0;
  while (i < text.size() && count < max) {
    i += static_cast<unsigned char>(text[i]) < 0x80 ? 1 : decode_at(text, i).len;
    ++count;
  }
  if (i >= text.size()) return;
  std::string_view kept = std::string_view(text).substr(0, i);
  const size_t space = kept.rfind(' ');
  if (space != std::string_view::npos && space > max / 2) kept = kept.substr(0, space);
  while (!kept.empty() && std::string_view(" ,-:;").find(kept.back()) != std::string_view::npos) kept.remove_suffix(1);
  text.resize(kept.size());
  text += "\xE2\x80\xA6";
}

int64_t news_zone_offset(std::string_view zone) {
  zone = trim_white(zone);
  if (zone.empty()) return 0;
  // Zone names are at most four letters; a longer zone can only be numeric.
  char upper[4] = {};
  const size_t up_len = zone.size() <= 4 ? zone.size() : 0;
  for (size_t k = 0; k < up_len; ++k)
    upper[k] = (zone[k] >= 'a' && zone[k] <= 'z') ? char(zone[k] - 'a' + 'A') : zone[k];
  const std::string_view up(upper, up_len);
  struct Named {
    std::string_view name;
    int64_t offset;
  };
  static constexpr Named kZones[] = {{"Z", 0},        {"UT", 0},       {"GMT", 0},      {"UTC", 0},
                                     {"EST", -18000}, {"EDT", -14400}, {"CST", -21600}, {"CDT", -18000},
                                     {"MST", -25200}, {"MDT", -21600}, {"PST", -28800}, {"PDT", -25200},
                                     {"CET", 3600},   {"CEST", 7200},  {"JST", 32400}};
  if (up_len > 0)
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
  // Most feeds date their stories the other way: turn those away before trimming the end,
  // which cannot move the first bytes.
  {
    std::string_view head = text;
    size_t b = 0;
    while (b < head.size()) {
      const Char c = char_at(head, b);
      if (!white_at(c)) break;
      b += c.len;
    }
    head.remove_prefix(b);
    if (head.size() < 10 || head[4] != '-' || head[7] != '-') return std::nullopt;
  }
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
  // The first five white-space separated tokens, and how many there are.
  std::array<std::string_view, 5> tokens{};
  size_t token_count = 0;
  // Nearly every feed writes "05 Mar 2024 10:20:30 GMT": printable ASCII with single blanks
  // at fixed places gives the same tokens at once.
  const auto printable = [&](size_t from, size_t to) {
    for (size_t k = from; k < to; ++k)
      if (t[k] <= 0x20 || t[k] >= 0x7F) return false;
    return true;
  };
  if (t.size() >= 20 && t[2] == ' ' && t[6] == ' ' && t[11] == ' ' && (t.size() == 20 || t[20] == ' ') &&
      t.size() != 21 && printable(0, 2) && printable(3, 6) && printable(7, 11) && printable(12, 20) &&
      printable(std::min<size_t>(21, t.size()), t.size())) {
    tokens = {t.substr(0, 2), t.substr(3, 3), t.substr(7, 4), t.substr(12, 8), t.size() > 21 ? t.substr(21) : ""};
    token_count = t.size() > 21 ? 5 : 4;
  }
  size_t start = std::string_view::npos;
  for (size_t i = token_count > 0 ? t.size() + 1 : 0; i <= t.size();) {
    const Char c = i < t.size() ? char_at(t, i) : Char{0x20, 1};
    if (white_at(c)) {
      if (start != std::string_view::npos) {
        if (token_count < tokens.size()) tokens[token_count] = t.substr(start, i - start);
        ++token_count;
      }
      start = std::string_view::npos;
    } else if (start == std::string_view::npos) {
      start = i;
    }
    i += c.len;
  }
  if (token_count < 3) return std::nullopt;
  const auto day = parse_int(tokens[0]);
  if (!day || tokens[1].size() < 3) return std::nullopt;
  const char mon[3] = {ascii_lower(tokens[1][0]), ascii_lower(tokens[1][1]), ascii_lower(tokens[1][2])};
  static constexpr std::array<std::string_view, 12> kMonths = {"jan", "feb", "mar", "apr", "may", "jun",
                                                               "jul", "aug", "sep", "oct", "nov", "dec"};
  int64_t month = 0;
  for (size_t k = 0; k < kMonths.size(); ++k)
    if (kMonths[k][0] == mon[0] && kMonths[k][1] == mon[1] && kMonths[k][2] == mon[2]) month = int64_t(k) + 1;
  if (month == 0) return std::nullopt;
  auto year = parse_int(tokens[2]);
  if (!year) return std::nullopt;
  if (*year <= 69)
    *year += 2000;
  else if (*year <= 99)
    *year += 1900;
  const std::string_view clock = token_count > 3 ? tokens[3] : std::string_view("00:00:00");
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
  const int64_t offset = token_count > 4 ? news_zone_offset(tokens[4]) : 0;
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
