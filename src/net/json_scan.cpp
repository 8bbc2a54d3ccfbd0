// The JSON scanner never builds a tree and never allocates: every reader walks the caller's bytes
// and returns offsets. Strings and digit runs are scanned 16 bytes at a time. Lookups read member
// after member directly: in compact exchange messages that is a few vector compares per member.
// Compact members ("key":value with no whitespace) can also be recognised from bit masks over a
// 64- or 32-byte window (json_scan_key_value, and runs of plain strings in book rows); that fast
// path only ever accepts what the general path accepts with the same result, and anything it is
// unsure of goes to the general path, which alone produces errors.
#include "net/json_scan.hpp"

#include <algorithm>
#include <cstring>

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

namespace qx::net {
namespace {

using Err = JsonScanError;
template <typename T>
using Res = std::expected<T, Err>;

[[maybe_unused]] constexpr uint16_t kEof = 0, kCtrl = 1, kUnterminated = 2, kTruncU = 3, kBadU = 4, kBadEscape = 5,
                                    kBadNumber = 6, kBadFraction = 7, kBadExponent = 8, kBadLiteral = 9, kTooDeep = 10,
                                    kExpectedColon = 11, kExpectedKey = 12, kExpectedValue = 13, kExpectedArrayEnd = 14,
                                    kExpectedObjectEnd = 15, kExpectedObject = 16, kExpectedArray = 17, kTrailing = 18;

constexpr int kMaxDepth = 256;

inline std::unexpected<Err> fail(size_t off, uint16_t code) {
  return std::unexpected(json_scan_pack_err(off, code));
}

inline bool is_ws(uint8_t c) {
  return c == ' ' || c == '\t' || c == '\n' || c == '\r';
}
inline bool is_digit(uint8_t c) {
  return uint8_t(c - '0') <= 9;
}
inline bool is_hex(uint8_t c) {
  return is_digit(c) || uint8_t((c | 0x20) - 'a') <= 5;
}

inline size_t skip_ws(const uint8_t* p, size_t n, size_t i) {
  while (i < n && is_ws(p[i])) ++i;
  return i;
}

// Offset of the first byte at or after i that is a quote, a backslash or below 0x20; n if none.
inline size_t find_string_special(const uint8_t* p, size_t n, size_t i) {
#if defined(__SSE2__)
  const __m128i quote = _mm_set1_epi8('"'), bslash = _mm_set1_epi8('\\'), ctrl = _mm_set1_epi8(0x1F);
  while (i + 16 <= n) {
    const __m128i v = _mm_loadu_si128(reinterpret_cast<const __m128i*>(p + i));
    const __m128i m = _mm_or_si128(_mm_or_si128(_mm_cmpeq_epi8(v, quote), _mm_cmpeq_epi8(v, bslash)),
                                   _mm_cmpeq_epi8(_mm_min_epu8(v, ctrl), v));
    const unsigned mask = unsigned(_mm_movemask_epi8(m));
    if (mask != 0) return i + unsigned(__builtin_ctz(mask));
    i += 16;
  }
#endif
  while (i < n && p[i] != '"' && p[i] != '\\' && p[i] >= 0x20) ++i;
  return i;
}

// Offset of the first non-digit at or after i; n if none.
inline size_t skip_digits(const uint8_t* p, size_t n, size_t i) {
#if defined(__SSE2__)
  const __m128i zero = _mm_set1_epi8('0'), nine = _mm_set1_epi8(9);
  while (i + 16 <= n) {
    const __m128i v = _mm_sub_epi8(_mm_loadu_si128(reinterpret_cast<const __m128i*>(p + i)), zero);
    const unsigned digits = unsigned(_mm_movemask_epi8(_mm_cmpeq_epi8(_mm_min_epu8(v, nine), v)));
    if (digits != 0xFFFF) return i + unsigned(__builtin_ctz(~digits));
    i += 16;
  }
#endif
  while (i < n && is_digit(p[i])) ++i;
  return i;
}

Res<size_t> escape_at(const uint8_t* p, size_t n, size_t i) {
  if (i + 1 >= n) return fail(i + 1, kEof);
  switch (p[i + 1]) {
    case '"':
    case '\\':
    case '/':
    case 'b':
    case 'f':
    case 'n':
    case 'r':
    case 't':
      return i + 2;
    case 'u':
      if (n - (i + 2) < 4) return fail(i, kTruncU);
      if (!is_hex(p[i + 2]) || !is_hex(p[i + 3]) || !is_hex(p[i + 4]) || !is_hex(p[i + 5])) return fail(i, kBadU);
      return i + 6;
    default:
      return fail(i, kBadEscape);
  }
}

// The scanner's hot paths return an offset, or kBad with the error kept in the scanner: no
// expected<> wrapper on every string, number and bracket.
constexpr size_t kBad = SIZE_MAX;

struct Sc {
  const uint8_t* p;
  size_t n;
  JsonScanError err{};
  size_t fail(size_t off, uint16_t code) {
    err = json_scan_pack_err(off, code);
    return kBad;
  }
};

// From the byte after an opening quote: the offset of the closing quote.
[[gnu::noinline]] size_t string_end_slow(Sc& s, size_t i) {
  for (;;) {
    i = find_string_special(s.p, s.n, i);
    if (i >= s.n) return s.fail(s.n, kUnterminated);
    if (s.p[i] == '"') return i;
    if (s.p[i] < 0x20) return s.fail(i, kCtrl);
    auto e = escape_at(s.p, s.n, i);
    if (!e) {
      s.err = e.error();
      return kBad;
    }
    i = *e;
  }
}

[[gnu::always_inline]] inline size_t string_end(Sc& s, size_t i) {
#if defined(__SSE2__)
  // Most strings are short and plain: one vector test finds the closing quote.
  if (i + 16 <= s.n) {
    const __m128i v = _mm_loadu_si128(reinterpret_cast<const __m128i*>(s.p + i));
    const __m128i m =
        _mm_or_si128(_mm_or_si128(_mm_cmpeq_epi8(v, _mm_set1_epi8('"')), _mm_cmpeq_epi8(v, _mm_set1_epi8('\\'))),
                     _mm_cmpeq_epi8(_mm_min_epu8(v, _mm_set1_epi8(0x1F)), v));
    const unsigned mask = unsigned(_mm_movemask_epi8(m));
    if (mask != 0) {
      const size_t j = i + unsigned(__builtin_ctz(mask));
      if (s.p[j] == '"') return j;
    }
  }
#endif
  return string_end_slow(s, i);
}

// From the first byte of a number ("-" or a digit): the offset after it.
size_t number_end(Sc& s, size_t i) {
  const uint8_t* p = s.p;
  const size_t n = s.n;
  if (p[i] == '-') {
    ++i;
    if (i >= n || !is_digit(p[i])) return s.fail(i, kBadNumber);
  }
  if (p[i] == '0') {
    ++i;
  } else {
    i = skip_digits(p, n, i);
  }
  if (i >= n) return i;
  uint8_t c = p[i];
  if (c == ',' || c == ']' || c == '}') return i;
  if (c == '.') {
    const size_t dot = i;
    ++i;
    if (i >= n || !is_digit(p[i])) return s.fail(dot, kBadFraction);
    i = skip_digits(p, n, i);
    if (i >= n) return i;
    c = p[i];
  }
  if (c == 'e' || c == 'E') {
    ++i;
    if (i < n && (p[i] == '+' || p[i] == '-')) ++i;
    if (i >= n || !is_digit(p[i])) return s.fail(i, kBadExponent);
    i = skip_digits(p, n, i);
    if (i >= n) return i;
    c = p[i];
  }
  if (is_ws(c) || c == ',' || c == ']' || c == '}') return i;
  return s.fail(i, kBadNumber);
}

inline size_t literal_end(Sc& s, size_t i, const char* lit, size_t len) {
  if (s.n - i < len || std::memcmp(s.p + i, lit, len) != 0) return s.fail(i, kBadLiteral);
  return i + len;
}

// Skips a scalar value at i (whitespace skipped, i < n); compound values are the caller's.
[[gnu::always_inline]] inline size_t scalar_end(Sc& s, size_t i) {
  switch (s.p[i]) {
    case '"': {
      const size_t e = string_end(s, i + 1);
      return e == kBad ? kBad : e + 1;
    }
    case 't':
      return literal_end(s, i, "true", 4);
    case 'f':
      return literal_end(s, i, "false", 5);
    case 'n':
      return literal_end(s, i, "null", 4);
    default:
      if (s.p[i] == '-' || is_digit(s.p[i])) return number_end(s, i);
      return s.fail(i, kExpectedValue);
  }
}

// Bit masks over a window of up to 64 bytes starting at base: bit j is byte base + j.
struct Masks {
  uint64_t quote = 0, special = 0, digit = 0;
  size_t len = 0;
};

[[gnu::always_inline]] inline void build_masks(const uint8_t* p, size_t len, Masks& m) {
  m.len = len;
#if defined(__SSE2__)
  if (len == 64 || len == 32) {
    const __m128i quote = _mm_set1_epi8('"'), bslash = _mm_set1_epi8('\\'), ctrl = _mm_set1_epi8(0x1F),
                  zero = _mm_set1_epi8('0'), nine = _mm_set1_epi8(9);
    m.quote = m.special = m.digit = 0;
    for (size_t k = 0; k < len; k += 16) {
      const __m128i v = _mm_loadu_si128(reinterpret_cast<const __m128i*>(p + k));
      const uint64_t q = unsigned(_mm_movemask_epi8(_mm_cmpeq_epi8(v, quote)));
      const uint64_t s = unsigned(
          _mm_movemask_epi8(_mm_or_si128(_mm_cmpeq_epi8(v, bslash), _mm_cmpeq_epi8(_mm_min_epu8(v, ctrl), v))));
      const __m128i d = _mm_sub_epi8(v, zero);
      const uint64_t g = unsigned(_mm_movemask_epi8(_mm_cmpeq_epi8(_mm_min_epu8(d, nine), d)));
      m.quote |= q << k;
      m.special |= s << k;
      m.digit |= g << k;
    }
    return;
  }
#endif
  m.quote = m.special = m.digit = 0;
  for (size_t k = 0; k < len; ++k) {
    const uint8_t c = p[k];
    m.quote |= uint64_t(c == '"') << k;
    m.special |= uint64_t(c == '\\' || c < 0x20) << k;
    m.digit |= uint64_t(is_digit(c)) << k;
  }
}

// Skips an object or array without recursion: bit d of the map says whether level d is an object.
size_t compound_end(Sc& s, size_t i) {
  const uint8_t* p = s.p;
  const size_t n = s.n;
  uint64_t map[4] = {0, 0, 0, 0};
  int depth = 0;
  bool in_object = false;
  for (;;) {
    // p[i] is "{" or "[".
    if (depth == kMaxDepth) return s.fail(i, kTooDeep);
    in_object = p[i] == '{';
    const uint64_t bit = 1ull << (depth & 63);
    if (in_object)
      map[depth >> 6] |= bit;
    else
      map[depth >> 6] &= ~bit;
    ++depth;
    i = skip_ws(p, n, i + 1);
    if (i >= n) return s.fail(n, kEof);
    if (p[i] == (in_object ? '}' : ']')) goto close;
    for (;;) {
      // A member or an element is due at i (not at the end).
      if (in_object) {
        if (p[i] != '"') return s.fail(i, kExpectedKey);
        const size_t k = string_end(s, i + 1);
        if (k == kBad) return kBad;
        i = k + 1;
        if (i < n && p[i] != ':') i = skip_ws(p, n, i);
        if (i >= n) return s.fail(n, kEof);
        if (p[i] != ':') return s.fail(i, kExpectedColon);
        i = skip_ws(p, n, i + 1);
        if (i >= n) return s.fail(n, kEof);
      }
      if (p[i] == '{' || p[i] == '[') goto open;
      if (!in_object && p[i] == '"') {
        // Runs of strings inside an array (the levels of a book) read from bit masks of 64 bytes:
        // a plain string ends at the next quote, followed by "," and the next string, or by
        // "],[" and the first string of the next row when the parent is an array too. The next
        // string's place comes from the mask, not from the bytes just read.
        const bool parent_is_array = depth >= 2 && !((map[(depth - 2) >> 6] >> ((depth - 2) & 63)) & 1);
        while (i + 64 <= n) {
          Masks m;
          build_masks(p + i, 64, m);
          const uint8_t* w = p + i;
          uint64_t q = m.quote & ~1ull;
          size_t cur = 0;
          size_t ended = 0;  // the window offset after a run's last string, 0 while the run goes on
          while (q != 0) {
            const size_t close = size_t(__builtin_ctzll(q));
            // A window without backslash or control byte (book rows nearly always) needs no
            // test of each string's bytes.
            if (m.special != 0 && (m.special & ((1ull << close) - 1) & ~((2ull << cur) - 1)) != 0) break;
            q &= q - 1;
            if (close + 2 < 64 && w[close + 1] == ',' && w[close + 2] == '"') {
              cur = close + 2;
              q &= q - 1;
              continue;
            }
            if (parent_is_array && close + 4 < 64 && w[close + 1] == ']' && w[close + 2] == ',' &&
                w[close + 3] == '[' && w[close + 4] == '"') {
              cur = close + 4;
              q &= q - 1;
              continue;
            }
            ended = close + 1;
            break;
          }
          if (ended != 0) {
            i += ended;
            goto after_value;
          }
          if (cur == 0) break;  // one string does not fit or needs the exact path
          i += cur;
        }
        for (;;) {
          const size_t e = string_end(s, i + 1);
          if (e == kBad) return kBad;
          i = e + 1;
          if (i + 1 < n && p[i] == ',' && p[i + 1] == '"') {
            ++i;
            continue;
          }
          break;
        }
        goto after_value;
      }
      i = scalar_end(s, i);
      if (i == kBad) return kBad;
    after_value:
      // After a value: whitespace, then a closer or a comma.
      if (i < n && is_ws(p[i])) i = skip_ws(p, n, i);
      if (i >= n) return s.fail(n, kEof);
      if (p[i] == ',') {
        ++i;
        if (i < n && is_ws(p[i])) i = skip_ws(p, n, i);
        if (i >= n) return s.fail(n, kEof);
        continue;
      }
      if (p[i] != (in_object ? '}' : ']')) return s.fail(i, in_object ? kExpectedObjectEnd : kExpectedArrayEnd);
    close:
      ++i;
      if (--depth == 0) return i;
      in_object = (map[(depth - 1) >> 6] >> ((depth - 1) & 63)) & 1;
      goto after_value;
    }
  open:;
  }
}

Res<size_t> skip_compound(const uint8_t* p, size_t n, size_t i) {
  Sc s{p, n};
  const size_t e = compound_end(s, i);
  if (e == kBad) return std::unexpected(s.err);
  return e;
}

// Reads one value at i (whitespace already skipped) into field; returns the offset after it.
inline size_t value_end(Sc& s, size_t i, JsonScanField& f) {
  if (i >= s.n) return s.fail(s.n, kEof);
  const uint8_t c = s.p[i];
  if (c == '{' || c == '[') {
    const size_t e = compound_end(s, i);
    if (e != kBad) f = {c == '{' ? JsonScanKind::Object : JsonScanKind::Array, 0, i, e};
    return e;
  }
  if (c == '"') {
    const size_t e = string_end(s, i + 1);
    if (e == kBad) return kBad;
    f = {JsonScanKind::String, 0, i + 1, e};
    return e + 1;
  }
  const size_t e = scalar_end(s, i);
  if (e == kBad) return kBad;
  if (c == 't' || c == 'f')
    f = {JsonScanKind::Bool, uint8_t(c == 't'), 0, 0};
  else if (c == 'n')
    f = {JsonScanKind::Null, 0, 0, 0};
  else
    f = {JsonScanKind::Number, 0, i, e};
  return e;
}

Res<size_t> read_value(const uint8_t* p, size_t n, size_t i, JsonScanField& f) {
  Sc s{p, n};
  const size_t e = value_end(s, i, f);
  if (e == kBad) return std::unexpected(s.err);
  return e;
}

// Whether n bytes at a and b are equal: keys are short, and a loop without a call keeps the
// lookup's other values in registers while the wanted keys are compared.
[[gnu::always_inline]] inline bool same_bytes(const char* a, const char* b, size_t n) {
  for (size_t k = 0; k < n; ++k)
    if (a[k] != b[k]) return false;
  return true;
}

inline uint64_t bits_from(uint64_t m, size_t j) {
  return j >= 64 ? 0 : m >> j;
}

// What the window tells of one member: read whole; a plain key and ":" right before a "{" or "["
// (the key's end and the value's first byte are known, the value is the scanner's); or nothing
// sure, perhaps only because the member runs past the window.
enum class CompactRead : uint8_t { Member, Nested, No };

// Tries one compact member whose opening quote is at window position s. On Member fills kv, on
// Nested its key_close and value (offsets relative to the window).
[[gnu::always_inline]] inline CompactRead compact_member(const uint8_t* w, const Masks& m, size_t s, JsonKeyValue& kv) {
  constexpr CompactRead kNo = CompactRead::No;
  const size_t len = m.len;
  const uint64_t q = bits_from(m.quote, s + 1);
  if (q == 0) return kNo;
  const size_t kc = s + 1 + size_t(__builtin_ctzll(q));
  // No backslash or control byte inside the key.
  if (bits_from(m.special, s + 1) & ((1ull << (kc - s - 1)) - 1)) return kNo;
  if (kc + 2 >= len || w[kc + 1] != ':') return kNo;
  const size_t v = kc + 2;
  size_t after;
  JsonValueClass cls;
  const uint8_t c = w[v];
  if (c == '"') {
    const uint64_t q2 = bits_from(m.quote, v + 1);
    if (q2 == 0) return kNo;
    const size_t e = v + 1 + size_t(__builtin_ctzll(q2));
    if (bits_from(m.special, v + 1) & ((1ull << (e - v - 1)) - 1)) return kNo;
    after = e + 1;
    cls = JsonValueClass::String;
  } else if (c == '-' || is_digit(c)) {
    size_t i = v + (c == '-');
    const uint64_t d = bits_from(m.digit, i);
    const size_t run = size_t(__builtin_ctzll(~d));  // ~d has a bit set: the window ends before bit 64 of d
    if (run == 0 || (run > 1 && w[i] == '0') || i + run >= len) return kNo;
    i += run;
    if (w[i] == '.') {
      const uint64_t f = bits_from(m.digit, i + 1);
      const size_t frun = size_t(__builtin_ctzll(~f | (i + 1 >= 64 ? 1 : 0)));
      if (frun == 0 || i + 1 + frun >= len) return kNo;
      i += 1 + frun;
    }
    after = i;
    cls = JsonValueClass::Number;
  } else if (c == 't' && v + 4 < len && std::memcmp(w + v, "true", 4) == 0) {
    after = v + 4;
    cls = JsonValueClass::True;
  } else if (c == 'f' && v + 5 < len && std::memcmp(w + v, "false", 5) == 0) {
    after = v + 5;
    cls = JsonValueClass::False;
  } else if (c == 'n' && v + 4 < len && std::memcmp(w + v, "null", 4) == 0) {
    after = v + 4;
    cls = JsonValueClass::Null;
  } else if (c == '{' || c == '[') {
    kv.key_close = kc;
    kv.value = v;
    return CompactRead::Nested;
  } else {
    return kNo;
  }
  if (after >= len || (w[after] != ',' && w[after] != '}')) return kNo;
  kv = {kc, v, after, cls};
  return CompactRead::Member;
}

// The fast path at a key's opening quote: a 64-byte window when 64 bytes remain, else 32, else
// the text's last 32 bytes with the member's start shifted in.
inline bool fast_member(const uint8_t* p, size_t n, size_t off, JsonKeyValue& kv) {
  const size_t rest = n - off;
  Masks m;
  size_t base;
  if (rest >= 64) {
    base = off;
    build_masks(p + base, 64, m);
  } else if (rest >= 32) {
    base = off;
    build_masks(p + base, 32, m);
  } else if (n >= 32) {
    base = n - 32;
    build_masks(p + base, 32, m);
  } else {
    return false;
  }
  if (compact_member(p + base, m, off - base, kv) != CompactRead::Member) return false;
  kv.key_close += base;
  kv.value += base;
  kv.after += base;
  return true;
}

}  // namespace

JsonScanMessage json_scan_error_message(JsonScanError e) {
  static constexpr std::string_view kMessages[19] = {"unexpected end of input",
                                                     "control character in string",
                                                     "unterminated string",
                                                     "truncated \\u escape",
                                                     "bad \\u escape",
                                                     "bad escape",
                                                     "bad number",
                                                     "bad fraction",
                                                     "bad exponent",
                                                     "bad literal",
                                                     "nesting too deep",
                                                     "expected ':'",
                                                     "expected key",
                                                     "expected value",
                                                     "expected ',' or ']'",
                                                     "expected ',' or '}'",
                                                     "expected object",
                                                     "expected array",
                                                     "trailing bytes after value"};
  const uint16_t code = e.code();
  return {code <= 18 ? kMessages[code] : kMessages[0], e.offset()};
}

std::expected<JsonScanField, JsonScanError> json_scan_value(std::string_view text) {
  const auto* p = reinterpret_cast<const uint8_t*>(text.data());
  const size_t n = text.size();
  JsonScanField f;
  const size_t i = skip_ws(p, n, 0);
  auto e = read_value(p, n, i, f);
  if (!e) return std::unexpected(e.error());
  const size_t j = skip_ws(p, n, *e);
  if (j < n) return fail(j, kTrailing);
  return f;
}

std::expected<void, JsonScanError> json_scan_check_document(std::string_view text) {
  auto r = json_scan_value(text);
  if (!r) return std::unexpected(r.error());
  return {};
}

std::expected<size_t, JsonScanError> json_scan_skip_value(std::string_view text, size_t offset) {
  const auto* p = reinterpret_cast<const uint8_t*>(text.data());
  if (offset >= text.size()) return fail(text.size(), kEof);
  if (p[offset] != '{' && p[offset] != '[') return fail(offset, kExpectedValue);
  return skip_compound(p, text.size(), offset);
}

std::expected<size_t, JsonScanError> json_scan_escape(std::string_view text, size_t offset) {
  return escape_at(reinterpret_cast<const uint8_t*>(text.data()), text.size(), offset);
}

std::optional<JsonKeyValue> json_scan_key_value(std::string_view text, size_t offset) {
  JsonKeyValue kv;
  if (offset >= text.size() || text[offset] != '"') return std::nullopt;
  if (!fast_member(reinterpret_cast<const uint8_t*>(text.data()), text.size(), offset, kv)) return std::nullopt;
  return kv;
}

void json_scan_get_many(std::string_view text, std::span<const std::string_view> keys,
                        std::span<JsonScanField> fields, size_t* object_end) {
  const size_t nk = keys.size();
  for (size_t k = 0; k < nk; ++k) fields[k] = JsonScanField{};
  size_t end_unused;
  size_t& end = object_end ? *object_end : end_unused;
  end = SIZE_MAX;
  const auto* p = reinterpret_cast<const uint8_t*>(text.data());
  const size_t n = text.size();
  size_t i = skip_ws(p, n, 0);
  if (i >= n || p[i] != '{') return;
  i = skip_ws(p, n, i + 1);
  if (i >= n) return;
  if (p[i] == '}') {
    end = i + 1;
    return;
  }
  size_t left = nk;
  uint64_t missing = nk >= 64 ? ~0ull : (1ull << nk) - 1;
  Sc sc{p, n};
  // A compact member ("key":value, a plain string, a number without exponent or a literal) is
  // read from the bit masks of a 64-byte window of the text, kept while the members pass through
  // it: its quotes, digit run and closing byte are bit arithmetic on words already built, where
  // reading byte after byte makes each step wait for the load of the one before. A nested value
  // after a plain key is skipped by the scanner from where the window left it. Any other member
  // (white space, escapes, one running past the window) is read by the scanner itself, which
  // alone decides what fails; a member the window reads, it reads the same.
  const size_t wlen = n >= 64 ? 64 : n >= 32 ? 32 : 0;
  Masks m;
  size_t base = 0;
  bool built = false;
  for (;;) {
    if (i >= n || p[i] != '"') return;
    size_t key_end, after;
    JsonScanField f;
    JsonKeyValue kv;
    CompactRead read = CompactRead::No;
    if (wlen != 0) {
      // The window moves on in whole 32-byte steps once a member starts in its second half, so
      // one window serves the next few members; the last window ends the text.
      if (!built || (i >= base + 32 && base + wlen < n)) {
        base = built ? std::min(base + ((i - base) & ~size_t{31}), n - wlen) : std::min(i, n - wlen);
        build_masks(p + base, wlen, m);
        built = true;
      }
      read = compact_member(p + base, m, i - base, kv);
      if (read == CompactRead::No && base != i && base + wlen < n) {
        // Perhaps only too long for what is left of the window: once more from the member. A
        // nested value is never read from the window, so it is not tried again.
        base = std::min(i, n - wlen);
        build_masks(p + base, wlen, m);
        read = compact_member(p + base, m, i - base, kv);
      }
    }
    if (read == CompactRead::Nested) {
      // A plain key right before a "{" or "[" (the level arrays of a book): the key was read
      // from the window, the value is skipped by the scanner.
      key_end = base + kv.key_close;
      const size_t j = base + kv.value;
      after = compound_end(sc, j);
      if (after == kBad) return;
      f = {p[j] == '{' ? JsonScanKind::Object : JsonScanKind::Array, 0, j, after};
      if (after < n && is_ws(p[after])) after = skip_ws(p, n, after);
    } else if (read == CompactRead::Member) {
      key_end = base + kv.key_close;
      const size_t v = base + kv.value;
      after = base + kv.after;
      switch (kv.cls) {
        case JsonValueClass::String:
          f = {JsonScanKind::String, 0, v + 1, after - 1};
          break;
        case JsonValueClass::Number:
          f = {JsonScanKind::Number, 0, v, after};
          break;
        case JsonValueClass::True:
          f = {JsonScanKind::Bool, 1, 0, 0};
          break;
        case JsonValueClass::False:
          f = {JsonScanKind::Bool, 0, 0, 0};
          break;
        case JsonValueClass::Null:
          f = {JsonScanKind::Null, 0, 0, 0};
          break;
      }
    } else {
      key_end = string_end(sc, i + 1);
      if (key_end == kBad) return;
      size_t j = key_end + 1;
      if (j < n && p[j] != ':') j = skip_ws(p, n, j);
      if (j >= n || p[j] != ':') return;
      ++j;
      if (j < n && is_ws(p[j])) j = skip_ws(p, n, j);
      // The value, dispatched here rather than through value_end so that the common scalars stay
      // inline; the field is only built for a wanted key.
      if (j >= n) return;
      const uint8_t c = p[j];
      JsonScanKind kind;
      size_t start = j;
      if (c == '"') {
        const size_t e = string_end(sc, j + 1);
        if (e == kBad) return;
        kind = JsonScanKind::String;
        start = j + 1;
        after = e + 1;
      } else if (c == '-' || is_digit(c)) {
        // A run of digits that does not start with 0, ended by the member's comma or the
        // object's brace, ends where number_end says without calling it.
        after = c != '-' && c != '0' ? skip_digits(p, n, j) : n;
        if (after >= n || (p[after] != ',' && p[after] != '}')) after = number_end(sc, j);
        if (after == kBad) return;
        kind = JsonScanKind::Number;
      } else if (c == '{' || c == '[') {
        after = compound_end(sc, j);
        if (after == kBad) return;
        kind = c == '{' ? JsonScanKind::Object : JsonScanKind::Array;
      } else if (c == 't' || c == 'f' || c == 'n') {
        after = scalar_end(sc, j);
        if (after == kBad) return;
        kind = c == 'n' ? JsonScanKind::Null : JsonScanKind::Bool;
      } else {
        return;
      }
      f = kind == JsonScanKind::String ? JsonScanField{kind, 0, start, after - 1}
          : kind == JsonScanKind::Bool ? JsonScanField{kind, uint8_t(c == 't'), 0, 0}
          : kind == JsonScanKind::Null ? JsonScanField{kind, 0, 0, 0}
                                       : JsonScanField{kind, 0, start, after};
      if (after < n && is_ws(p[after])) after = skip_ws(p, n, after);
    }
    const size_t klen = key_end - i - 1;
    const char* kp = text.data() + i + 1;
    if (nk <= 64) {
      // Only keys still missing are compared: the set shrinks as they are found. Length and
      // first byte tell most members apart without memcmp.
      for (uint64_t todo = missing; todo != 0; todo &= todo - 1) {
        const size_t k = size_t(__builtin_ctzll(todo));
        const std::string_view want = keys[k];
        if (want.size() == klen && same_bytes(want.data(), kp, klen)) {
          fields[k] = f;
          missing &= ~(1ull << k);
          if (--left == 0) {
            // Found in the object's last member: the walk has reached its end after all.
            if (after < n && p[after] == '}') end = after + 1;
            return;
          }
          break;
        }
      }
    } else {
      for (size_t k = 0; k < nk; ++k) {
        const std::string_view want = keys[k];
        if (want.size() == klen && fields[k].kind == JsonScanKind::Missing &&
            (klen == 0 || (want[0] == kp[0] && std::memcmp(want.data(), kp, klen) == 0))) {
          fields[k] = f;
          if (--left == 0) {
            if (after < n && p[after] == '}') end = after + 1;
            return;
          }
          break;
        }
      }
    }
    if (after >= n) return;
    if (p[after] == '}') {
      end = after + 1;
      return;
    }
    if (p[after] != ',') return;
    i = after + 1;
    if (i < n && is_ws(p[i])) i = skip_ws(p, n, i);
  }
}

JsonScanField json_scan_get(std::string_view text, std::string_view key) {
  JsonScanField f;
  json_scan_get_many(text, std::span<const std::string_view>(&key, 1), std::span<JsonScanField>(&f, 1));
  return f;
}

// Moves the cursor to its next element: the offset of the element, or kBad with the error, or
// n + 1 at the end of the array.
[[gnu::always_inline]] inline size_t cursor_step(Sc& s, size_t& pos, bool& started, bool& done) {
  const uint8_t* p = s.p;
  const size_t n = s.n;
  size_t i;
  if (!started) {
    if (pos >= n || p[pos] != '[') return s.fail(pos, kExpectedArray);
    started = true;
    i = pos + 1;
    if (i < n && is_ws(p[i])) i = skip_ws(p, n, i);
    if (i >= n) return s.fail(n, kEof);
  } else {
    i = pos;
    if (i < n && is_ws(p[i])) i = skip_ws(p, n, i);
    if (i >= n) return s.fail(n, kEof);
    if (p[i] == ']') {
      done = true;
      pos = i + 1;
      return n + 1;
    }
    if (p[i] != ',') return s.fail(i, kExpectedArrayEnd);
    ++i;
    if (i < n && is_ws(p[i])) i = skip_ws(p, n, i);
    return i;
  }
  if (p[i] == ']') {
    done = true;
    pos = i + 1;
    return n + 1;
  }
  return i;
}

std::expected<JsonScanField, JsonScanError> JsonArrayCursor::next() {
  if (done_) return JsonScanField{};
  Sc s{reinterpret_cast<const uint8_t*>(text_.data()), text_.size()};
  const size_t i = cursor_step(s, pos_, started_, done_);
  if (i == kBad) return std::unexpected(s.err);
  if (i == s.n + 1) return JsonScanField{};
  JsonScanField f;
  const size_t e = value_end(s, i, f);
  if (e == kBad) return std::unexpected(s.err);
  pos_ = e;
  return f;
}

// The commonest row of all, a [price, size] pair of plain strings with no whitespace, read from
// the quote and special-byte masks of the 32 bytes after the "[" at i. On success fills cells
// and row as the general row reader would and moves pos past the row; otherwise changes nothing.
[[gnu::always_inline]] inline bool pair_row(const uint8_t* p, size_t n, size_t i, std::span<JsonScanField> cells,
                                            JsonScanField& row, size_t& pos) {
#if defined(__SSE2__)
  if (n - i < 33 || p[i + 1] != '"') return false;
  const uint8_t* w = p + i + 1;  // bit k of the masks is byte w[k]
  const __m128i quote = _mm_set1_epi8('"'), bslash = _mm_set1_epi8('\\'), ctrl = _mm_set1_epi8(0x1F);
  const __m128i lo = _mm_loadu_si128(reinterpret_cast<const __m128i*>(w));
  const __m128i hi = _mm_loadu_si128(reinterpret_cast<const __m128i*>(w + 16));
  const uint32_t q = uint32_t(_mm_movemask_epi8(_mm_cmpeq_epi8(lo, quote))) |
                     (uint32_t(_mm_movemask_epi8(_mm_cmpeq_epi8(hi, quote))) << 16);
  const uint32_t sp =
      uint32_t(
          _mm_movemask_epi8(_mm_or_si128(_mm_cmpeq_epi8(lo, bslash), _mm_cmpeq_epi8(_mm_min_epu8(lo, ctrl), lo)))) |
      (uint32_t(_mm_movemask_epi8(_mm_or_si128(_mm_cmpeq_epi8(hi, bslash), _mm_cmpeq_epi8(_mm_min_epu8(hi, ctrl), hi))))
       << 16);
  const uint32_t q1 = q & ~1u;  // quotes after the first opening one
  if (q1 == 0) return false;
  const unsigned a = unsigned(__builtin_ctz(q1));  // closing quote of the first string
  // The second string opens at a + 2, after the ",", and must close inside the window.
  if (a + 3 >= 32 || (sp & ((1u << a) - 1)) != 0 || w[a + 1] != ',' || w[a + 2] != '"') return false;
  const uint32_t q2 = q >> (a + 3);
  if (q2 == 0) return false;
  const unsigned b = a + 3 + unsigned(__builtin_ctz(q2));  // closing quote of the second, below 32
  const uint32_t inner = ((1u << b) - 1) & ~((1u << (a + 3)) - 1);
  if ((sp & inner) != 0 || i + 1 + b + 1 >= n || w[b + 1] != ']') return false;
  const size_t base = i + 1;
  if (cells.size() > 0) cells[0] = {JsonScanKind::String, 0, base + 1, base + a};
  if (cells.size() > 1) cells[1] = {JsonScanKind::String, 0, base + a + 3, base + b};
  row = {JsonScanKind::Array, 0, i, base + b + 2};
  pos = base + b + 2;
  return true;
#else
  (void)p, (void)n, (void)i, (void)cells, (void)row, (void)pos;
  return false;
#endif
}

std::expected<size_t, JsonScanError> JsonArrayCursor::next_row(std::span<JsonScanField> cells, JsonScanField& row) {
  // Between two rows of a compact book: "," and the next "[" right after the previous row. This
  // path stays small so that a row costs no more than its masks; the rest is row_general.
  if (started_ && !done_ && pos_ + 1 < text_.size() && text_[pos_] == ',' && text_[pos_ + 1] == '[' &&
      pair_row(reinterpret_cast<const uint8_t*>(text_.data()), text_.size(), pos_ + 1, cells, row, pos_))
    return size_t(2);
  return row_general(cells, row);
}

std::expected<size_t, JsonScanError> JsonArrayCursor::row_general(std::span<JsonScanField> cells, JsonScanField& row) {
  row = JsonScanField{};
  if (done_) return size_t(0);
  Sc s{reinterpret_cast<const uint8_t*>(text_.data()), text_.size()};
  const size_t i = cursor_step(s, pos_, started_, done_);
  if (i == kBad) return std::unexpected(s.err);
  if (i == s.n + 1) return size_t(0);
  if (i >= s.n) return std::unexpected(json_scan_err_eof(s.n));
  if (s.p[i] != '[') {
    const size_t e = value_end(s, i, row);
    if (e == kBad) return std::unexpected(s.err);
    pos_ = e;
    return size_t(0);
  }
  if (pair_row(s.p, s.n, i, cells, row, pos_)) return size_t(2);
  // Fast path for the usual compact row of strings and plain numbers ("[\"1.5\",\"2\"]"): anything
  // else (whitespace, other values, errors) is read again below by the general loop.
  {
    const uint8_t* p = s.p;
    const size_t n = s.n;
    size_t j = i + 1;
    size_t count = 0;
    while (j < n) {
      JsonScanField f;
      if (p[j] == '"') {
        const size_t e = string_end(s, j + 1);
        if (e == kBad) break;
        f = {JsonScanKind::String, 0, j + 1, e};
        j = e + 1;
      } else if (is_digit(p[j]) || p[j] == '-') {
        const size_t e = number_end(s, j);
        if (e == kBad) break;
        f = {JsonScanKind::Number, 0, j, e};
        j = e;
      } else {
        break;
      }
      if (count < cells.size()) cells[count] = f;
      ++count;
      if (j >= n) break;
      if (p[j] == ',') {
        ++j;
        continue;
      }
      if (p[j] == ']') {
        row = {JsonScanKind::Array, 0, i, j + 1};
        pos_ = j + 1;
        return count;
      }
      break;
    }
  }
  // One pass over the inner array: its elements land in cells as they are read.
  size_t inner = i;
  bool istarted = false, idone = false;
  size_t count = 0;
  for (;;) {
    const size_t j = cursor_step(s, inner, istarted, idone);
    if (j == kBad) return std::unexpected(s.err);
    if (j == s.n + 1) break;
    JsonScanField f;
    const size_t e = value_end(s, j, f);
    if (e == kBad) return std::unexpected(s.err);
    if (count < cells.size()) cells[count] = f;
    ++count;
    inner = e;
  }
  row = {JsonScanKind::Array, 0, i, inner};
  pos_ = inner;
  return count;
}

std::expected<size_t, JsonScanError> json_scan_top_array(std::string_view text) {
  const auto* p = reinterpret_cast<const uint8_t*>(text.data());
  const size_t i = skip_ws(p, text.size(), 0);
  if (i >= text.size() || p[i] != '[') return fail(i, kExpectedArray);
  return i;
}

std::expected<void, JsonScanError> json_scan_expect_end(std::string_view text, size_t offset) {
  const size_t j = skip_ws(reinterpret_cast<const uint8_t*>(text.data()), text.size(), offset);
  if (j < text.size()) return fail(j, kTrailing);
  return {};
}

}  // namespace qx::net
