/*
 * Writes fixed-point integers as label text by integer arithmetic and keeps the inline text
 * buffers that hold it. A size goes through signed_fmt, which writes the sign and hands the
 * magnitude to the body of the chosen detail mode. Full trims trailing zeros, while Short and
 * Normal round to a few significant digits and may add a thousands suffix; nearly all text ends in
 * scene_write_digits. A count of 0 means the text did not fit, and it is passed up so that
 * textbuf_push_size leaves the buffer length as it was.
 */
#include "scene/format.hpp"

#include "core/num.hpp"

#include <algorithm>
#include <atomic>
#include <cstring>

namespace qx::scene {
namespace {

std::atomic<uint8_t> g_detail{0};

// Indexed by the power of 1000. The blank at 0 is a placeholder: write_kept only gets here with at
// least four integer digits, so its index starts at 1.
constexpr char kSuffix[] = " kMBTPE";

constexpr auto kPairs = [] {
  struct T {
    char c[200];
  } t{};
  for (int i = 0; i < 100; ++i) {
    t.c[2 * i] = static_cast<char>('0' + i / 10);
    t.c[2 * i + 1] = static_cast<char>('0' + i % 10);
  }
  return t;
}();

// 10^0 .. 10^19: the core table and one power more, since a u64 has up to 20 digits.
constexpr uint64_t pow10(uint32_t n) {
  return n < core::POW10.size() ? core::POW10[n] : 10000000000000000000ull;
}

// Count of decimal digits (1 for 0), by integer comparison.
uint32_t digit_count(uint64_t v) {
  // The bound of 20 also ends the loop for values from 10^19 up, where pow10 would go on answering
  // 10^19.
  uint32_t n = 1;
  while (n < 20 && v >= pow10(n)) ++n;
  return n;
}

// Writes the n digits of v ending at end (exclusive), two at a time.
void put_digits(uint64_t v, uint32_t n, char* end) {
  // Works from the right: 12345 with n = 5 writes 45, then 23, and the odd leading 1 after the
  // loop.
  while (n >= 2) {
    unsigned p = static_cast<unsigned>(v % 100);
    v /= 100;
    end -= 2;
    end[0] = kPairs.c[2 * p];
    end[1] = kPairs.c[2 * p + 1];
    n -= 2;
  }
  if (n == 1) end[-1] = static_cast<char>('0' + v % 10);
}

// Drops trailing zeros of the fraction only: 1500 with 3 decimals becomes 15 with 1. For c = 0 the
// loop ends because dec runs out.
void trim(uint64_t& c, uint32_t& dec) {
  while (dec > 0 && c % 10 == 0) {
    c /= 10;
    --dec;
  }
}

uint64_t mul_pow10_sat(uint64_t c, uint32_t e) {
  for (uint32_t k = 0; k < e; ++k) {
    // Saturates, since a wrapped product would print as a plausible but wrong number.
    if (c > UINT64_MAX / 10) return UINT64_MAX;
    c *= 10;
  }
  return c;
}

// A kept quantity c x 10^m as text, fraction trimmed.
size_t write_scaled(uint64_t c, int m, char* out, size_t out_len) {
  if (m >= 0) return scene_write_digits(mul_pow10_sat(c, static_cast<uint32_t>(m)), 0, out, out_len);
  uint32_t dec = static_cast<uint32_t>(-m);
  trim(c, dec);
  return scene_write_digits(c, dec, out, out_len);
}

// Keeps K significant digits of v (d decimals), rounding half up; returns c and m.
void round_keep(uint64_t v, uint32_t d, uint32_t K, uint64_t& c, int& m) {
  // 1234.56 (v = 123456, d = 2) with K = 3 drops r = 3 digits, giving c = 123 and m = 1, which is
  // 1230.
  uint32_t n = digit_count(v);
  if (n <= K) {
    c = v;
    m = -static_cast<int>(d);
    return;
  }
  uint32_t r = n - K;
  uint64_t t = pow10(r);
  c = v / t;
  if (2 * (v % t) >= t) c += 1;
  // Rounding can carry into an extra digit: 9996 with K = 3 gives 1000, which becomes 100 with one
  // more dropped digit, so c keeps K digits.
  if (c == pow10(K)) {
    c /= 10;
    r += 1;
  }
  m = static_cast<int>(r) - static_cast<int>(d);
}

// Writes the kept quantity, with a thousands suffix when it has more than max_int integer digits.
size_t write_kept(uint64_t c, int m, int max_int, char* out, size_t out_len) {
  // k is the number of integer digits, zero or less for small fractions. It is taken after
  // rounding, so 999,999 in Short arrives as 100 x 10^4, has k = 7 and prints "1M" rather than
  // "1000k".
  int k = static_cast<int>(digit_count(c)) + m;
  if (k <= max_int) return write_scaled(c, m, out, out_len);
  int s = std::min((k - 1) / 3, 6);
  size_t n = write_scaled(c, m - 3 * s, out, out_len);
  if (n == 0 || n + 1 > out_len) return 0;
  out[n] = kSuffix[s];
  return n + 1;
}

// Writes the sign; returns its byte count, or SIZE_MAX when there is no room.
size_t write_sign(int64_t value, bool plus, char* out, size_t out_len, uint64_t& mag) {
  // Negating in unsigned arithmetic gives INT64_MIN its magnitude of 2^63 without signed overflow.
  mag = value < 0 ? uint64_t{0} - static_cast<uint64_t>(value) : static_cast<uint64_t>(value);
  if (value == 0 || (value > 0 && !plus)) return 0;
  // 0 already means "no sign needed", so lack of room needs a value of its own.
  if (out_len == 0) return SIZE_MAX;
  out[0] = value < 0 ? '-' : '+';
  return 1;
}

// Writes the sign, then the magnitude through `body`(v, d, out, room); the count, or 0 when it does not fit.
template <class Body>
size_t signed_fmt(int64_t value, uint8_t decimals, bool plus, char* out, size_t out_len, Body&& body) {
  uint64_t v;
  const size_t sg = write_sign(value, plus, out, out_len, v);
  if (sg == SIZE_MAX) return 0;
  const size_t n = body(v, std::min<uint32_t>(decimals, 18), out + sg, out_len - sg);
  // When the body fails, the sign byte may already be in out, but the reported count is 0 and
  // callers must ignore it.
  return n == 0 ? 0 : sg + n;
}

size_t fmt_full(int64_t value, uint8_t decimals, bool plus, char* out, size_t out_len) {
  return signed_fmt(value, decimals, plus, out, out_len, [](uint64_t v, uint32_t d, char* o, size_t room) {
    trim(v, d);
    return scene_write_digits(v, d, o, room);
  });
}

}  // namespace

NumberDetail number_detail_mode() {
  // Relaxed order is enough because no other data is published through this byte.
  return g_detail.load(std::memory_order_relaxed);
}
void set_number_detail_mode(NumberDetail mode) {
  g_detail.store(mode, std::memory_order_relaxed);
}

NumberDetail number_detail_from_setting(std::string_view text) {
  if (text == "normal") return kDetailNormal;
  if (text == "full") return kDetailFull;
  return kDetailShort;
}

size_t scene_write_digits(uint64_t digits, uint32_t decimals, char* out, size_t out_len) {
  uint32_t n = digit_count(digits);
  if (decimals == 0) {
    if (out_len < n) return 0;
    put_digits(digits, n, out + n);
    return n;
  }
  if (decimals < n) {
    // One byte more than the digits, for the point. 12345 with 2 decimals has ip = 3: "45" goes
    // behind the point, "123" before it.
    if (out_len < n + 1) return 0;
    uint32_t ip = n - decimals;
    put_digits(digits % pow10(decimals), decimals, out + n + 1);
    out[ip] = '.';
    put_digits(digits / pow10(decimals), ip, out + ip);
    return n + 1;
  }
  // No integer digits are left, so "0." and filler zeros lead: 5 with 3 decimals needs 5 bytes and
  // gives "0.005".
  size_t need = size_t{decimals} + 2;
  if (out_len < need) return 0;
  out[0] = '0';
  out[1] = '.';
  std::memset(out + 2, '0', decimals - n);
  put_digits(digits, n, out + need);
  return need;
}

size_t scene_fmt_size_short(int64_t value, uint8_t decimals, bool plus, char* out, size_t out_len) {
  return signed_fmt(value, decimals, plus, out, out_len, [](uint64_t v, uint32_t d, char* o, size_t room) -> size_t {
    // Whole numbers up to 999,999 go through a path that wants 5 bytes whatever the text.
    if (d == 0 && v <= 999'999 && room < 5) return 0;
    if (v == 0) return scene_write_digits(0, 0, o, room);
    const int lg = static_cast<int>(digit_count(v)) - 1;
    // lg - d is the decimal exponent of the leading digit, so -5 or less means below 0.0001. Zero
    // has to be handled before this, as it would count as one digit.
    if (lg - static_cast<int>(d) <= -5) {
      if (room < 7) return 0;
      std::memcpy(o, "<0.0001", 7);
      return 7;
    }
    uint64_t c;
    int m;
    // Three digits from 1 up, two below: 0.01234 prints as "0.012".
    round_keep(v, d, lg >= static_cast<int>(d) ? 3 : 2, c, m);
    return write_kept(c, m, 3, o, room);
  });
}

size_t scene_fmt_size_normal(int64_t value, uint8_t decimals, bool plus, char* out, size_t out_len) {
  return signed_fmt(value, decimals, plus, out, out_len, [](uint64_t v, uint32_t d, char* o, size_t room) -> size_t {
    if (d == 0 && v <= 9'999) return scene_write_digits(v, 0, o, room);
    uint64_t c;
    int m;
    // 12345 keeps 1235 x 10^1 and, with five integer digits, prints as "12.35k".
    round_keep(v, d, 4, c, m);
    return write_kept(c, m, 4, o, room);
  });
}

size_t scene_fmt_size(NumberDetail mode, int64_t value, uint8_t decimals, bool plus, char* out, size_t out_len) {
  if (mode == kDetailShort) return scene_fmt_size_short(value, decimals, plus, out, out_len);
  if (mode == kDetailNormal) return scene_fmt_size_normal(value, decimals, plus, out, out_len);
  return fmt_full(value, decimals, plus, out, out_len);
}

size_t textbuf_push_size(TextBuf& buf, int64_t value, uint8_t decimals, bool plus) {
  NumberDetail mode = number_detail_mode();
  // scene_fmt_size writes any mode other than Short and Normal in full, so an unknown byte must be
  // turned into Short here.
  if (mode != kDetailNormal && mode != kDetailFull) mode = kDetailShort;
  size_t n = scene_fmt_size(mode, value, decimals, plus, reinterpret_cast<char*>(buf.bytes) + buf.len,
                            sizeof(buf.bytes) - buf.len);
  buf.len = static_cast<uint8_t>(buf.len + n);
  return n;
}

void textbuf_push_u32(TextBuf& buf, uint32_t n) {
  // Ten characters hold the largest u32, 4294967295.
  char tmp[10];
  uint32_t k = digit_count(n);
  put_digits(n, k, tmp + k);
  for (uint32_t i = 0; i < k && buf.len < sizeof(buf.bytes); ++i) buf.bytes[buf.len++] = static_cast<uint8_t>(tmp[i]);
}

void textbuf_push_str(TextBuf& buf, std::string_view text) {
  // Relies on len being at most 96, as the subtraction is unsigned. The cut counts bytes, so it
  // can split a multi-byte character, and textbuf_as_str then answers empty for the whole buffer.
  size_t n = std::min(text.size(), sizeof(buf.bytes) - buf.len);
  std::memcpy(buf.bytes + buf.len, text.data(), n);
  buf.len = static_cast<uint8_t>(buf.len + n);
}

void textbuf_push_progress(TextBuf& buf, uint32_t done, uint32_t target, bool l1) {
  textbuf_push_str(buf, l1 ? "L1 " : "ticks ");
  textbuf_push_u32(buf, done);
  textbuf_push_str(buf, " / ");
  textbuf_push_u32(buf, target);
}

std::string_view textbuf_as_str(const TextBuf& buf) {
  // The lead byte sets the sequence length and its top bits; each continuation byte adds six more.
  const uint8_t* p = buf.bytes;
  size_t n = std::min<size_t>(buf.len, sizeof(buf.bytes)), i = 0;
  while (i < n) {
    uint8_t b = p[i];
    size_t len;
    uint32_t cp;
    if (b < 0x80) {
      ++i;
      continue;
    } else if ((b & 0xE0) == 0xC0) {
      len = 2;
      cp = b & 0x1F;
    } else if ((b & 0xF0) == 0xE0) {
      len = 3;
      cp = b & 0x0F;
    } else if ((b & 0xF8) == 0xF0) {
      len = 4;
      cp = b & 0x07;
    } else {
      return {};
    }
    if (i + len > n) return {};
    for (size_t k = 1; k < len; ++k) {
      if ((p[i + k] & 0xC0) != 0x80) return {};
      cp = (cp << 6) | (p[i + k] & 0x3F);
    }
    // Smallest code point allowed per sequence length. It rejects overlong forms, such as C0 80
    // for 0; the checks after it reject surrogates and values past U+10FFFF.
    static constexpr uint32_t kMin[5] = {0, 0, 0x80, 0x800, 0x10000};
    if (cp < kMin[len] || cp > 0x10FFFF || (cp >= 0xD800 && cp <= 0xDFFF)) return {};
    i += len;
  }
  return {reinterpret_cast<const char*>(p), n};
}

}  // namespace qx::scene
