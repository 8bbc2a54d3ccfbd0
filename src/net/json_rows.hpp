#pragma once
// One pass over a compact exchange object whose array members are rows of two strings, such as
// the [price, size] levels of a book update: the members are found and every row is handed out
// as it is passed, so no array is walked twice (once to skip it, once to read it).
//
// It reads only the compact form venues send: members "key":value with no white space, scalar
// values that are plain strings, numbers without exponent or literals, and arrays
// [["a","b"],...] whose strings hold no escape or control byte. Anything else is Unsure, and the
// caller reads the text the general way (json_scan_get_many and an array cursor), which alone
// produces errors. What this pass accepts, the general way accepts with the same fields and the
// same rows.
#include <cstring>
#include <span>
#include <string_view>

#include "net/json_scan.hpp"

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

namespace qx::net {

enum class JsonRowsRead : uint8_t { Ok, Stopped, Unsure };

namespace detail {

// The end of a plain string's bytes from its first byte: the offset of its closing quote, or
// npos when it ends the text or holds a backslash or control byte (keys and head strings: short).
inline size_t plain_string_close(std::string_view t, size_t i) {
  for (; i < t.size(); ++i) {
    const auto c = static_cast<unsigned char>(t[i]);
    if (c == '"') return i;
    if (c == '\\' || c < 0x20) return std::string_view::npos;
  }
  return std::string_view::npos;
}

// Key bytes equal; length and first byte tell most keys apart without a library call.
inline bool same_key(std::string_view want, std::string_view key) {
  return want.size() == key.size() && (key.empty() || (want[0] == key[0] && want.substr(1) == key.substr(1)));
}

// The quotes of a stretch of text found from 64-byte masks, so that finding the next string of a
// row is bit arithmetic on a word already built rather than another load and compare.
struct QuoteBlocks {
  const unsigned char* p;
  size_t n;
  size_t base = 0;
  uint64_t quote = 0;    // quote bits of [base, base + 64)
  uint64_t special = 0;  // backslash and control bits of the same bytes
  bool loaded = false;
  size_t from = 0;        // specials are gathered from here on
  uint64_t gathered = 0;  // specials of the blocks left behind, from `from` on

  // The block holding at: from at, or the text's last 64 bytes when fewer remain.
  void load(size_t at) {
    if (loaded && from < base + 64) gathered |= special & (~0ull << (from > base ? from - base : 0));
    loaded = true;
    alignas(16) unsigned char pad[64];
    const unsigned char* w;
    if (n - at >= 64) {
      base = at;
      w = p + at;
    } else if (n >= 64) {
      base = n - 64;
      w = p + base;
    } else {
      base = 0;
      std::memset(pad, ' ', 64);
      std::memcpy(pad, p, n);
      w = pad;
    }
    quote = special = 0;
#if defined(__SSE2__)
    const __m128i q = _mm_set1_epi8('"'), bs = _mm_set1_epi8('\\'), ctrl = _mm_set1_epi8(0x1F);
    for (int k = 0; k < 4; ++k) {
      const __m128i v = _mm_loadu_si128(reinterpret_cast<const __m128i*>(w + 16 * k));
      quote |= uint64_t(unsigned(_mm_movemask_epi8(_mm_cmpeq_epi8(v, q)))) << (16 * k);
      special |= uint64_t(unsigned(
                     _mm_movemask_epi8(_mm_or_si128(_mm_cmpeq_epi8(v, bs), _mm_cmpeq_epi8(_mm_min_epu8(v, ctrl), v)))))
                 << (16 * k);
    }
#else
    for (int k = 0; k < 64; ++k) {
      quote |= uint64_t(w[k] == '"') << k;
      special |= uint64_t(w[k] == '\\' || w[k] < 0x20) << k;
    }
#endif
  }
  uint64_t rest = 0;  // quote bits of the current block not yet taken

  // Quotes are taken in text order from `at` on.
  void start(size_t at) {
    load(at);
    rest = at - base < 64 ? quote & (~0ull << (at - base)) : 0;
  }
  // The next quote after the last one taken, or npos. Taking the lowest bit keeps the chain
  // from one quote to the next a single instruction long; the blocks follow one another, so
  // every byte passed is in the specials gathered.
  [[gnu::always_inline]] size_t take() {
    while (rest == 0) {
      const size_t next = base + 64;
      if (next >= n) return std::string_view::npos;
      load(next);
      rest = quote & (~0ull << (next - base));
    }
    const size_t q = base + size_t(__builtin_ctzll(rest));
    rest &= rest - 1;
    return q;
  }
  // No backslash or control byte in [from, to), to lying in the current block.
  bool plain_to(size_t to) const {
    if (gathered) return false;
    const size_t lo = from > base ? from - base : 0, hi = to - base;
    if (lo >= hi) return true;
    const uint64_t range = (hi >= 64 ? ~0ull : (1ull << hi) - 1) & (~0ull << lo);
    return (special & range) == 0;
  }
};

}  // namespace detail

// fields[i] receives the first value of keys[i] as json_scan_get_many gives it (Missing when
// absent). For each row of an array member whose key is keys[i], on_row(i, first, second) is
// called in text order with the row's two strings; on_row returning false ends the read with
// Stopped. Ok: the object was read to its closing brace (bytes after it are not looked at).
// Unsure: the text is not in the compact form, a non-wanted member holds an array or object, or
// a wanted array member repeats; fields and rows already handed out are then to be dropped.
template <class OnRow>
JsonRowsRead json_scan_compact_rows(std::string_view text, std::span<const std::string_view> keys,
                                    std::span<JsonScanField> fields, OnRow&& on_row) {
  constexpr size_t npos = std::string_view::npos;
  const size_t nk = keys.size();
  for (size_t k = 0; k < nk; ++k) fields[k] = JsonScanField{};
  const size_t n = text.size();
  if (n < 2 || text[0] != '{') return JsonRowsRead::Unsure;
  if (text[1] == '}') return JsonRowsRead::Ok;
  size_t i = 1;
  for (;;) {
    if (i >= n || text[i] != '"') return JsonRowsRead::Unsure;
    size_t want = nk;
    size_t after;
    JsonScanField f;
    const size_t kc = detail::plain_string_close(text, i + 1);
    if (kc != npos && kc + 2 < n && text[kc + 1] == ':' && text[kc + 2] == '[') {
      // A row array: wanted, and the first of its key, or the general way's to read.
      const std::string_view key = text.substr(i + 1, kc - i - 1);
      for (size_t k = 0; k < nk; ++k)
        if (detail::same_key(keys[k], key)) {
          if (fields[k].kind != JsonScanKind::Missing) return JsonRowsRead::Unsure;
          want = k;
          break;
        }
      if (want == nk) return JsonRowsRead::Unsure;
      const size_t open = kc + 2;
      size_t p = open + 1;
      if (p < n && text[p] == ']') {
        ++p;
      } else {
        // Each row is ["a","b"]: its four quotes in turn, the bytes between strings compared as
        // a whole. Outside the strings the array then holds only those bytes, so one check of
        // the array's backslash and control bits at its end covers every string.
        detail::QuoteBlocks qb{reinterpret_cast<const unsigned char*>(text.data()), n};
        qb.from = open;
        if (p + 1 >= n || text[p] != '[' || text[p + 1] != '"') return JsonRowsRead::Unsure;
        size_t a0 = p + 2;
        // The quotes from a0 on are taken in turn: each check below that a byte is a quote
        // or is not one keeps the next quote taken the one the row's layout expects.
        qb.start(a0);
        for (;;) {
          const size_t a1 = qb.take();
          if (a1 == npos || a1 + 3 >= n || text[a1 + 1] != ',' || text[a1 + 2] != '"') return JsonRowsRead::Unsure;
          qb.take();  // the second string's opening quote, at a1 + 2
          const size_t b0 = a1 + 3, b1 = qb.take();
          if (b1 == npos) return JsonRowsRead::Unsure;
          const JsonScanField first{JsonScanKind::String, 0, a0, a1}, second{JsonScanKind::String, 0, b0, b1};
          if (b1 + 4 < n && std::memcmp(text.data() + b1 + 1, "],[\"", 4) == 0) {
            if (!on_row(want, first, second)) return JsonRowsRead::Stopped;
            qb.take();  // the next row's first opening quote, at b1 + 4
            a0 = b1 + 5;
            continue;
          }
          if (b1 + 2 >= n || text[b1 + 1] != ']' || text[b1 + 2] != ']') return JsonRowsRead::Unsure;
          p = b1 + 3;
          if (!qb.plain_to(p)) return JsonRowsRead::Unsure;
          if (!on_row(want, first, second)) return JsonRowsRead::Stopped;
          break;
        }
      }
      f = {JsonScanKind::Array, 0, open, p};
      after = p;
      if (after >= n || (text[after] != ',' && text[after] != '}')) return JsonRowsRead::Unsure;
    } else if (kc != npos && kc + 2 < n && text[kc + 1] == ':') {
      // A scalar: a plain string, a number without exponent, or a literal, then ',' or '}'.
      const size_t v = kc + 2;
      const char c = text[v];
      if (c == '"') {
        const size_t e = detail::plain_string_close(text, v + 1);
        if (e == npos) return JsonRowsRead::Unsure;
        f = {JsonScanKind::String, 0, v + 1, e};
        after = e + 1;
      } else if (c == '-' || (c >= '0' && c <= '9')) {
        size_t d = v + (c == '-');
        const size_t digits = d;
        while (d < n && text[d] >= '0' && text[d] <= '9') ++d;
        if (d == digits || (d - digits > 1 && text[digits] == '0')) return JsonRowsRead::Unsure;
        if (d < n && text[d] == '.') {
          const size_t frac = ++d;
          while (d < n && text[d] >= '0' && text[d] <= '9') ++d;
          if (d == frac) return JsonRowsRead::Unsure;
        }
        f = {JsonScanKind::Number, 0, v, d};
        after = d;
      } else if (text.compare(v, 4, "true") == 0 || text.compare(v, 5, "false") == 0) {
        f = {JsonScanKind::Bool, uint8_t(c == 't'), 0, 0};
        after = v + (c == 't' ? 4 : 5);
      } else if (text.compare(v, 4, "null") == 0) {
        f = {JsonScanKind::Null, 0, 0, 0};
        after = v + 4;
      } else {
        return JsonRowsRead::Unsure;
      }
      if (after >= n || (text[after] != ',' && text[after] != '}')) return JsonRowsRead::Unsure;
      const std::string_view key = text.substr(i + 1, kc - i - 1);
      for (size_t k = 0; k < nk; ++k)
        if (fields[k].kind == JsonScanKind::Missing && detail::same_key(keys[k], key)) {
          want = k;
          break;
        }
    } else {
      return JsonRowsRead::Unsure;
    }
    if (want < nk) fields[want] = f;
    if (text[after] == '}') return JsonRowsRead::Ok;
    i = after + 1;
  }
}

}  // namespace qx::net
