/*
 * Computes a CRC-32, rewrites decimals that carry an exponent as plain text, and sleeps in a way
 * that a stop flag can cut short. The three don't depend on each other; the checksum relies on
 * tables built at compile time.
 */
#include "venue_kraken/util.hpp"

#include <array>
#include <cstring>
#include <thread>

namespace qx::venue_kraken {
namespace {

using CrcTables = std::array<std::array<uint32_t, 256>, 8>;

constexpr CrcTables make_tables() {
  CrcTables t{};
  for (uint32_t i = 0; i < 256; ++i) {
    uint32_t c = i;
    for (int k = 0; k < 8; ++k) c = (c & 1) ? (c >> 1) ^ 0xEDB88320u : c >> 1;
    t[0][i] = c;
  }
  for (uint32_t i = 0; i < 256; ++i) {
    // Entry t[k][i] is the effect of byte i followed by k zero bytes, which lets eight bytes be
    // folded in one step.
    for (size_t k = 1; k < 8; ++k) t[k][i] = (t[k - 1][i] >> 8) ^ t[0][t[k - 1][i] & 0xFF];
  }
  return t;
}

constexpr CrcTables kTables = make_tables();

}  // namespace

uint32_t crc32_update(uint32_t crc, const void* data, size_t len) {
  const auto* p = static_cast<const uint8_t*>(data);
  // Inverting on entry and exit allows chaining: start with 0 and pass each result to the next
  // call.
  uint32_t c = ~crc;
  while (len >= 8) {
    uint32_t lo, hi;
    std::memcpy(&lo, p, 4);
    std::memcpy(&hi, p + 4, 4);
    lo ^= c;
    c = kTables[7][lo & 0xFF] ^ kTables[6][(lo >> 8) & 0xFF] ^ kTables[5][(lo >> 16) & 0xFF] ^ kTables[4][lo >> 24] ^
        kTables[3][hi & 0xFF] ^ kTables[2][(hi >> 8) & 0xFF] ^ kTables[1][(hi >> 16) & 0xFF] ^ kTables[0][hi >> 24];
    p += 8;
    len -= 8;
  }
  while (len-- > 0) c = (c >> 8) ^ kTables[0][(c ^ *p++) & 0xFF];
  return ~c;
}

// Returns nullopt for text without an exponent as well as for malformed or too long input.
std::optional<std::string> expand_exponent_decimal(std::string_view text) {
  const size_t marker = text.find_first_of("eE");
  if (marker == std::string_view::npos) return std::nullopt;
  std::string_view mant = text.substr(0, marker);
  std::string_view exp = text.substr(marker + 1);
  bool negative = false;
  if (!mant.empty() && (mant[0] == '-' || mant[0] == '+')) {
    negative = mant[0] == '-';
    mant.remove_prefix(1);
  }
  if (mant.empty()) return std::nullopt;
  bool exp_negative = false;
  if (!exp.empty() && (exp[0] == '-' || exp[0] == '+')) {
    exp_negative = exp[0] == '-';
    exp.remove_prefix(1);
  }
  if (exp.empty() || exp.size() > 3) return std::nullopt;
  int e = 0;
  for (char ch : exp) {
    if (ch < '0' || ch > '9') return std::nullopt;
    e = e * 10 + (ch - '0');
  }
  if (exp_negative) e = -e;
  char digits[41];
  int j = 0, f = -1;
  for (char ch : mant) {
    if (ch == '.') {
      if (f >= 0) return std::nullopt;
      f = j;
    } else if (ch >= '0' && ch <= '9') {
      if (j >= 40) return std::nullopt;
      digits[j++] = ch;
    } else {
      return std::nullopt;
    }
  }
  if (j == 0) return std::nullopt;
  if (f < 0) f = j;
  // The place of the point among the digits. For 1.5e-3 the digits are 15, f is 1 and p is -2,
  // giving 0.0015; 1.25e1 has p 2 and gives 12.5; 5e2 has p 3 and gives 500.
  const int p = f + e;
  std::string out;
  if (negative) out.push_back('-');
  if (p <= 0) {
    if (out.size() + 2 + size_t(-p) + size_t(j) > 64) return std::nullopt;
    out.append("0.");
    out.append(size_t(-p), '0');
    out.append(digits, size_t(j));
  } else if (p >= j) {
    if (out.size() + size_t(p) > 64) return std::nullopt;
    out.append(digits, size_t(j));
    out.append(size_t(p - j), '0');
  } else {
    if (out.size() + size_t(j) + 1 > 64) return std::nullopt;
    out.append(digits, size_t(p));
    out.push_back('.');
    out.append(digits + p, size_t(j - p));
  }
  return out;
}

// True means stopped, false that the time ran out. The flag is checked first, so a zero wait still
// reports a stop.
bool sleep_unless_stopped(std::chrono::nanoseconds d, const feed::StopFlag& stop) {
  const auto until = std::chrono::steady_clock::now() + d;
  for (;;) {
    if (stop.load(std::memory_order_acquire) != 0) return true;
    const auto now = std::chrono::steady_clock::now();
    if (now >= until) return false;
    // Slices of at most 20 ms bound how late a stop is noticed.
    std::this_thread::sleep_for(std::min<std::chrono::nanoseconds>(until - now, std::chrono::milliseconds(20)));
  }
}

}  // namespace qx::venue_kraken
