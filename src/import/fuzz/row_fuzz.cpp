// parse_decimal_e9 against a plain __int128 reference, and parse_csv_row over
// arbitrary records under plans of every kind (no crash, refusals are texts).
#include <cstdint>
#include <cstdlib>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "import/row.hpp"

namespace {

using i128 = __int128;

// The exact value times 10^(9 + shift), halves away from zero, written the long way.
std::optional<int64_t> reference(std::string_view s, int32_t shift) {
  size_t i = 0;
  bool neg = false;
  // One sign at most is taken here. In "+-1" the '-' reaches the loop below, matches no branch and
  // refuses the text.
  if (i < s.size() && (s[i] == '+' || s[i] == '-')) neg = s[i++] == '-';
  std::string digits;
  // -1 until a point is seen, then the number of digits after it. "1.25" ends with digits "125"
  // and frac 2; a second point is refused because frac is no longer negative.
  long frac = -1;
  long exp = 0;
  for (; i < s.size(); ++i) {
    const char c = s[i];
    if (c >= '0' && c <= '9') {
      digits += c;
      if (frac >= 0) ++frac;
    } else if (c == '.' && frac < 0) {
      frac = 0;
    } else if ((c == 'e' || c == 'E') && !digits.empty()) {
      // The exponent must use up the rest of the text, so the loop ends after it. An 'e' before
      // any digit is refused.
      std::string_view rest = s.substr(i + 1);
      bool eneg = false;
      if (!rest.empty() && (rest[0] == '+' || rest[0] == '-')) {
        eneg = rest[0] == '-';
        rest.remove_prefix(1);
      }
      if (rest.empty()) return std::nullopt;
      long e = 0;
      for (char d : rest) {
        if (d < '0' || d > '9') return std::nullopt;
        e = e * 10 + (d - '0');
        // Checked at each digit so that a long exponent can't overflow e.
        if (e > 4294967296L) return std::nullopt;
      }
      exp = eneg ? -e : e;
      if (exp > 2147483647L || exp < -2147483648L) return std::nullopt;
      break;
    } else {
      return std::nullopt;
    }
  }
  if (digits.empty()) return std::nullopt;
  const i128 max = static_cast<i128>((static_cast<unsigned __int128>(1) << 127) - 1);
  i128 m = 0;
  for (char d : digits) {
    // Tested before multiplying, because signed overflow of m would be undefined.
    if (m > (max - (d - '0')) / 10) return std::nullopt;
    m = m * 10 + (d - '0');
  }
  // Power of ten still to apply to m. "1.25" with shift 0 gives 9 + 0 + 0 - 2 = 7, and 125 * 10^7
  // = 1250000000.
  long k = 9 + shift + exp - (frac < 0 ? 0 : frac);
  // This comes before m is looked at, so a zero with a large exponent, such as "0e30", is refused
  // too.
  if (k > 18) return std::nullopt;
  unsigned __int128 v = static_cast<unsigned __int128>(m);
  if (k >= 0) {
    for (long j = 0; j < k; ++j) {
      if (v > (~static_cast<unsigned __int128>(0)) / 10) return std::nullopt;
      v *= 10;
    }
  } else if (k >= -18) {
    unsigned __int128 p = 1;
    for (long j = 0; j < -k; ++j) p *= 10;
    const unsigned __int128 q = v / p, r = v % p;
    // Rounds the magnitude; the sign comes later, so halves move away from zero. "0.0000000015"
    // has m 15 and k -1: q is 1, r is 5, and the result is 2, or -2 with a minus sign.
    v = q + (2 * r >= p ? 1 : 0);
  } else {
    v = 0;
  }
  if (neg) {
    // The negative side reaches one further than INT64_MAX, so INT64_MIN is accepted.
    if (v > (static_cast<unsigned __int128>(1) << 63)) return std::nullopt;
    return static_cast<int64_t>(-static_cast<i128>(v));
  }
  if (v > static_cast<unsigned __int128>(INT64_MAX)) return std::nullopt;
  return static_cast<int64_t>(v);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size < 2) return 0;
  const std::string_view text(reinterpret_cast<const char*>(data + 2), size - 2);
  // The signed byte gives shifts from -23 to 23.
  const int32_t shift = static_cast<int8_t>(data[0]) % 24;
  if (qx::import::parse_decimal_e9(text, shift) != reference(text, shift)) std::abort();

  // The bits of data[1] choose the kind, time unit, action column and snapshot flag. The columns
  // are fixed at 0 to 7, so records with few commas also exercise missing fields.
  qx::import::CsvImportPlan plan;
  plan.kind = static_cast<qx::import::CsvFileKind>(data[1] % 5);
  plan.time_unit = static_cast<qx::import::CsvTimeUnit>((data[1] >> 3) % 5);
  plan.time = 0;
  plan.price = 1;
  plan.size = 2;
  plan.side = 3;
  if (data[1] & 0x80) plan.action = 4;
  plan.bid_price = plan.kind == qx::import::CsvFileKind::Trades ? std::nullopt : std::optional<uint64_t>(5);
  plan.ask_price = 6;
  plan.open = 1;
  plan.high = 5;
  plan.low = 6;
  plan.close = 2;
  plan.volume = 7;
  plan.snapshot_rows = data[1] & 0x40;
  std::vector<qx::import::FieldSpan> spans;
  uint32_t start = 0;
  // Splits at every comma and ignores quotes, unlike CsvLineReader, so the parser also sees spans
  // that cut through quoted text.
  for (uint32_t i = 0; i < text.size(); ++i) {
    if (text[i] == ',') {
      spans.push_back({start, i});
      start = i + 1;
    }
  }
  spans.push_back({start, static_cast<uint32_t>(text.size())});
  qx::import::CsvReaderState state;
  qx::import::CsvRow row;
  auto r = qx::import::parse_csv_row(plan, state, text, spans, row);
  if (!r && r.error().empty()) std::abort();
  return 0;
}
