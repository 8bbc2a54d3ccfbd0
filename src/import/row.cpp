/*
 * Parses one CSV record at a time into a trade, quote, book operation or bar, as the plan directs.
 * parse_csv_row cuts each field out of the line with csv_field_text and hands it to small readers
 * that answer missing, value or bad; each file kind then decides whether a missing field is an
 * error. Numbers and numeric times share parse_decimal_e9, while written dates go through
 * parse_time_text. The only memory between records is the last depth time in CsvReaderState, so
 * the depth records of a file must be parsed in file order with the same state.
 */
#include "import/row.hpp"

#include <array>
#include <cstring>

#include "core/api.hpp"
#include "core/time.hpp"
#include "core/trim.hpp"
#include "core/utf8.hpp"

namespace qx::import {

namespace {

using u128 = unsigned __int128;

// Mantissas stay at or below this, half the range of u128, so adding half a divisor when rounding
// cannot wrap.
constexpr u128 kI128Max = (u128{1} << 127) - 1;

// The index is the exponent, 0 to 18; parse_decimal_e9 checks its exponent against that range
// before each lookup.
constexpr std::array<uint64_t, 19> kPow10 = {1ULL,
                                             10ULL,
                                             100ULL,
                                             1000ULL,
                                             10000ULL,
                                             100000ULL,
                                             1000000ULL,
                                             10000000ULL,
                                             100000000ULL,
                                             1000000000ULL,
                                             10000000000ULL,
                                             100000000000ULL,
                                             1000000000000ULL,
                                             10000000000000ULL,
                                             100000000000000ULL,
                                             1000000000000000ULL,
                                             10000000000000000ULL,
                                             100000000000000000ULL,
                                             1000000000000000000ULL};

// A cell without the blanks around it: space, tab, line feed, form feed, carriage return.
std::string_view trim_blank(std::string_view s) {
  return core::trim_bytes(s, " \t\n\f\r");
}
// A word or a zone without the white space around it, Unicode's included: a no-break
// space from a spreadsheet or a vertical tab beside "buy" still reads as the word.
std::string_view trim_word(std::string_view s) {
  return core::trim_unicode_white(s);
}
bool is_digit(char c) {
  return c >= '0' && c <= '9';
}

// A short word, trimmed and with ASCII letters lowered; longer words never match a table.
struct Word {
  // Not initialised: only the first `size` bytes may be read, which is why callers go through
  // view().
  char text[24];
  size_t size = 0;
  bool too_long = false;
  std::string_view view() const { return too_long ? std::string_view("\x01") : std::string_view(text, size); }
};

Word lowered(std::string_view s) {
  s = trim_word(s);
  Word w;
  if (s.size() > sizeof w.text) {
    w.too_long = true;
    return w;
  }
  // Bytes outside A to Z are copied as they are, so non-ASCII letters keep their case.
  for (char c : s) w.text[w.size++] = (c >= 'A' && c <= 'Z') ? static_cast<char>(c - 'A' + 'a') : c;
  return w;
}

bool in(std::string_view w, std::initializer_list<std::string_view> words) {
  for (std::string_view x : words) {
    if (w == x) return true;
  }
  return false;
}

// The field text written as a quoted, escaped string, invalid UTF-8 shown as U+FFFD.
std::string quoted(std::string_view s) {
  return core::debug_quoted(core::utf8_lossy(s));
}

std::string message(const char* before, std::string_view field, const char* after) {
  return std::string(before) + quoted(field) + after;
}

// A value read from a field: missing (empty text), a number, or not a number.
enum class Read : uint8_t { Missing, Value, Bad };

// `out` is written only for Value, so a caller's earlier number survives Missing and Bad. Zero and
// negative numbers count as values here; callers that need a positive price test for it
// themselves.
Read read_price(std::string_view text, int32_t shift, int64_t& out) {
  if (text.empty()) return Read::Missing;
  const auto v = parse_decimal_e9(text, shift);
  if (!v) return Read::Bad;
  // With no shift, 5000000000 is 5e18 nano-units, above the limit but inside int64, and so is
  // Missing. 10000000000 leaves int64 already in the parser and is Bad.
  if (*v > kMaxPriceNano) return Read::Missing;
  out = *v;
  return Read::Value;
}

// Has no upper limit like that of prices. On Missing `out` keeps the caller's value, which the
// callers set to 0 beforehand.
Read read_size(std::string_view text, int32_t shift, int64_t& out) {
  if (text.empty()) return Read::Missing;
  const auto v = parse_decimal_e9(text, shift);
  if (!v) return Read::Bad;
  out = *v;
  return Read::Value;
}

// The power of ten that brings the unit to seconds; parse_decimal_e9 then adds the 9 for
// nanoseconds. 1700000000123 in milliseconds is scaled by 10^(9 - 3) to 1700000000123000000.
int32_t time_shift(CsvTimeUnit unit) {
  switch (unit) {
    case CsvTimeUnit::Milliseconds:
      return -3;
    case CsvTimeUnit::Microseconds:
      return -6;
    case CsvTimeUnit::Nanoseconds:
      return -9;
    default:
      return 0;
  }
}

Read read_time(const CsvImportPlan& plan, std::string_view text, int64_t& out) {
  if (text.empty()) return Read::Missing;
  std::optional<int64_t> v;
  if (plan.time_unit == CsvTimeUnit::Text) {
    v = parse_time_text(text, plan.time_zone, plan.time_zone_offset);
  } else {
    v = parse_decimal_e9(text, time_shift(plan.time_unit));
  }
  if (!v) return Read::Bad;
  out = *v;
  return Read::Value;
}

// Gives 0 for empty text, for a non-digit and for overflow alike, so a caller cannot tell these
// from a written 0. Ids and sequence numbers therefore never cause a record to be refused.
uint64_t parse_u64_field(std::string_view s) {
  if (!s.empty() && s.front() == '+') s.remove_prefix(1);
  if (s.empty()) return 0;
  uint64_t v = 0;
  for (char c : s) {
    if (!is_digit(c)) return 0;
    const uint64_t d = static_cast<uint64_t>(c - '0');
    // Tests before multiplying, since v * 10 + d would wrap silently in unsigned arithmetic.
    if (v > (UINT64_MAX - d) / 10) return 0;
    v = v * 10 + d;
  }
  return v;
}

// Numbers differ from parse_trade_side: "0" is bid and "1" is ask here. The result 2 means
// neither, which the depth branch refuses.
uint8_t parse_book_side(std::string_view text) {
  const Word w = lowered(text);
  const std::string_view s = w.view();
  if (in(s, {"0", "b", "bid", "buy", "bids", "bidside"})) return 0;
  if (in(s, {"1", "a", "s", "ask", "asks", "sell", "offer", "offers", "askside"})) return 1;
  return 2;
}

// Reads up to `max` digits at `i`; at least `min`.
bool digits(std::string_view s, size_t& i, size_t min, size_t max, int64_t& out) {
  // A digit beyond `max` stays unread and fails the caller's next check: "123" with a maximum of 2
  // stops at the "3", where a separator is expected.
  size_t n = 0;
  out = 0;
  while (i < s.size() && n < max && is_digit(s[i])) {
    out = out * 10 + (s[i] - '0');
    ++i;
    ++n;
  }
  return n >= min;
}

}  // namespace

// Gathers all digits into one integer mantissa, counts those after the point and scales once at
// the end, so no floating point is involved. "12.5" with shift 0 gives mantissa 125, frac 1 and k
// = 8, hence 12500000000.
std::optional<int64_t> parse_decimal_e9(std::string_view s, int32_t shift) {
  size_t i = 0;
  bool neg = false;
  if (i < s.size() && (s[i] == '+' || s[i] == '-')) {
    neg = s[i] == '-';
    ++i;
  }
  if (i == s.size()) return std::nullopt;
  uint64_t fast = 0;
  u128 m = 0;
  bool big = false;
  bool any_digit = false;
  bool dot = false;
  int64_t frac = 0;
  int64_t exp = 0;
  for (; i < s.size(); ++i) {
    const char c = s[i];
    if (is_digit(c)) {
      any_digit = true;
      if (dot) ++frac;
      const unsigned d = static_cast<unsigned>(c - '0');
      if (!big) {
        // Below 10^18 one more digit gives at most 10^19 - 1, which still fits 64 bits. From there
        // on the digits go to the slower 128-bit mantissa.
        if (fast < 1'000'000'000'000'000'000ULL) {
          fast = fast * 10 + d;
          continue;
        }
        m = fast;
        big = true;
      }
      if (m > (kI128Max - d) / 10) return std::nullopt;
      m = m * 10 + d;
    } else if (c == '.') {
      // A second point is refused, while ".5" and "5." are both accepted; a point alone fails the
      // any_digit test after the loop.
      if (dot) return std::nullopt;
      dot = true;
    } else if ((c == 'e' || c == 'E') && any_digit) {
      ++i;
      bool eneg = false;
      if (i < s.size() && (s[i] == '+' || s[i] == '-')) {
        eneg = s[i] == '-';
        ++i;
      }
      if (i == s.size()) return std::nullopt;
      // The exponent must run to the end of the text, so nothing is left to parse at the break
      // below.
      for (; i < s.size(); ++i) {
        if (!is_digit(s[i])) return std::nullopt;
        exp = exp * 10 + (s[i] - '0');
        // Checked at each digit so that a long exponent cannot overflow int64. The extra 1 lets
        // -2147483648 through; its positive twin is refused after the sign is applied.
        if (exp > int64_t{INT32_MAX} + 1) return std::nullopt;
      }
      if (eneg) exp = -exp;
      if (exp > INT32_MAX || exp < INT32_MIN) return std::nullopt;
      break;
    } else {
      return std::nullopt;
    }
  }
  if (!any_digit) return std::nullopt;
  if (!big) m = fast;
  // Each fractional digit made the mantissa ten times too large, so frac is taken off. A negative
  // k means dividing, with rounding.
  const int64_t k = 9 + int64_t{shift} + exp - frac;
  u128 mag;
  // From k = 19 even a mantissa of 1 would exceed int64, and kPow10 has no such entry.
  if (k > 18) return std::nullopt;
  // Mantissas that fit 64 bits (nearly all) avoid 128-bit division.
  const bool small = (m >> 64) == 0;
  if (k >= 0) {
    const uint64_t p = kPow10[static_cast<size_t>(k)];
    // Two 64-bit factors always fit in 128 bits, so only a larger mantissa needs the overflow
    // test.
    if (!small && m > (~u128{0}) / p) return std::nullopt;
    mag = m * p;
  } else if (k >= -18) {
    const uint64_t p = kPow10[static_cast<size_t>(-k)];
    const uint64_t m64 = static_cast<uint64_t>(m);
    // Adding half the divisor rounds halves up on the magnitude, and the sign comes later, so
    // halves move away from zero. "0.0000000015" has mantissa 15 and k = -1, giving (15 + 5) / 10
    // = 2. The test sends sums that would wrap 64 bits to the 128-bit branch.
    if (small && m64 <= UINT64_MAX - p / 2) {
      mag = (m64 + p / 2) / p;
    } else {
      mag = (m + p / 2) / p;
    }
  } else {
    mag = 0;
  }
  if (neg) {
    // The magnitude 2^63 is allowed for negatives only, as INT64_MIN. It is negated in 128 bits
    // because it has no positive int64 form.
    if (mag > (u128{1} << 63)) return std::nullopt;
    return static_cast<int64_t>(-static_cast<__int128>(mag));
  }
  if (mag > static_cast<u128>(INT64_MAX)) return std::nullopt;
  return static_cast<int64_t>(mag);
}

// Reads the date, then an optional clock, then whatever is left as the zone. Text remaining after
// the clock that is no known zone makes the whole time unreadable.
std::optional<int64_t> parse_time_text(std::string_view s, core::ZoneKind zone, int16_t offset_minutes) {
  // RFC 3339 first, when the text looks like it.
  const size_t last_sign = s.find_last_of("+-");
  // "2024-01-02T" fills positions 0 to 10, so a sign at 11 or later cannot be a hyphen of the date
  // and must belong to a zone.
  const bool zoned = (!s.empty() && s.back() == 'Z') || (last_sign != std::string_view::npos && last_sign >= 11);
  if (zoned && s.find('T') != std::string_view::npos) {
    // A failure here is not final: the looser reader below still tries the text, for instance one
    // with a single-digit hour.
    if (auto v = core::parse_rfc3339_ns(s)) return v;
  }
  size_t i = 0;
  int64_t g1 = 0, g2 = 0, g3 = 0;
  const size_t g1_start = i;
  if (!digits(s, i, 1, 4, g1)) return std::nullopt;
  const size_t g1_len = i - g1_start;
  if (i >= s.size() || (s[i] != '-' && s[i] != '/')) return std::nullopt;
  const char sep = s[i++];
  if (!digits(s, i, 1, 2, g2)) return std::nullopt;
  // The second separator must equal the first, so "2024-01/02" is refused.
  if (i >= s.size() || s[i] != sep) return std::nullopt;
  ++i;
  if (!digits(s, i, 1, 4, g3)) return std::nullopt;
  int64_t year, month, day;
  // Four leading digits mean year first; otherwise the month leads, so "3/4/2024" is 4 March. A
  // two-digit year as in "3/4/24" falls below 1000 and is refused.
  if (g1_len == 4) {
    year = g1;
    month = g2;
    day = g3;
  } else {
    month = g1;
    day = g2;
    year = g3;
  }
  if (month < 1 || month > 12 || day < 1 || day > 31 || year < 1000 || year > 9999) return std::nullopt;
  // A date without a clock stands for midnight, and a clock may stop after the hour or the minute.
  int64_t hour = 0, minute = 0, second = 0, nanos = 0;
  // A 'T' or a space after the date starts the clock, whose hour must follow.
  const bool clock = i < s.size() && (s[i] == 'T' || s[i] == ' ');
  if (clock) {
    ++i;
    if (!digits(s, i, 1, 2, hour)) return std::nullopt;
    if (i < s.size() && s[i] == ':') {
      ++i;
      if (!digits(s, i, 1, 2, minute)) return std::nullopt;
      if (i < s.size() && s[i] == ':') {
        ++i;
        if (!digits(s, i, 1, 2, second)) return std::nullopt;
        if (i < s.size() && s[i] == '.') {
          ++i;
          size_t n = 0;
          while (i < s.size() && is_digit(s[i])) {
            // Digits after the ninth are read but dropped, not rounded.
            if (n < 9) nanos = nanos * 10 + (s[i] - '0');
            ++n;
            ++i;
          }
          if (n == 0) return std::nullopt;
          // Pads short fractions to nanoseconds: ".5" becomes 500000000.
          for (size_t k = n; k < 9; ++k) nanos *= 10;
        }
      }
    }
    if (hour > 23 || minute > 59 || second > 60) return std::nullopt;
    // A leap second is folded into second 59 and keeps its fraction, so it can share a timestamp
    // with the second before it.
    if (second == 60) second = 59;
  }
  core::CivilDateTime dt;
  dt.year = static_cast<int32_t>(year);
  dt.month = static_cast<uint8_t>(month);
  dt.day = static_cast<uint8_t>(day);
  dt.hour = static_cast<uint8_t>(hour);
  dt.minute = static_cast<uint8_t>(minute);
  dt.second = static_cast<uint8_t>(second);
  dt.nanosecond = static_cast<uint32_t>(nanos);
  // The clock reading counted as if it were UTC; the zone found in the rest of the text corrects
  // it below.
  const int64_t wall = core::civil_to_unix_ns(dt);
  std::string_view rest = s.substr(i);
  rest = trim_word(rest);
  // Only a text without its own zone uses the plan's zone.
  if (rest.empty()) return core::tz_local_to_utc(zone, offset_minutes, wall);
  if (rest == "Z") return wall;
  if (rest.size() == 3 && lowered(rest).view() == "utc") return wall;
  if (rest.front() == '+' || rest.front() == '-') {
    int64_t v = 0;
    size_t n = 0;
    // The colon is passed over, so "+05:30" yields v = 530 and n = 4, which becomes 5 * 60 + 30 =
    // 330 minutes. Two digits are whole hours.
    for (char c : rest.substr(1)) {
      if (is_digit(c)) {
        if (++n > 4) return std::nullopt;
        v = v * 10 + (c - '0');
      }
    }
    int64_t minutes;
    if (n == 2) {
      minutes = v * 60;
    } else if (n == 4) {
      minutes = (v / 100) * 60 + v % 100;
    } else {
      return std::nullopt;
    }
    // The sign is turned round because a zone ahead of UTC must be subtracted: 12:00 at +05:30 is
    // 06:30 UTC.
    const int64_t off = (rest.front() == '+' ? -minutes : minutes) * 60'000'000'000LL;
    int64_t utc = 0;
    // A sum outside int64 is held at the nearest end of the range.
    if (__builtin_add_overflow(wall, off, &utc)) utc = off < 0 ? INT64_MIN : INT64_MAX;
    return utc;
  }
  return std::nullopt;
}

// The result is a view into `line`, which must outlive it, and the spans must belong to that same
// line. Blanks inside the quotes stay, and doubled quotes within the field are not reduced.
std::string_view csv_field_text(std::string_view line, std::span<const FieldSpan> spans, uint64_t field) {
  if (field >= spans.size()) return {};
  std::string_view s = line.substr(spans[field].start, spans[field].end - spans[field].start);
  s = trim_blank(s);
  // The length test keeps a lone quote character from counting as both the opening and the closing
  // one.
  if (s.size() >= 2 && s.front() == '"' && s.back() == '"') s = s.substr(1, s.size() - 2);
  return s;
}

// The same text can mean opposite things: "1" is a sell as a buyer-maker flag and a buy otherwise,
// while "0" is a buy as a flag and unknown otherwise.
uint8_t parse_trade_side(std::string_view text, bool buyer_maker, bool swap) {
  const Word w = lowered(text);
  const std::string_view s = w.view();
  uint8_t side;
  if (buyer_maker) {
    // A true flag: the buyer waited, so the seller took the trade.
    if (in(s, {"1", "t", "yes", "true"})) {
      side = 1;
    } else if (in(s, {"0", "f", "no", "false"})) {
      side = 0;
    } else {
      // An empty flag is an unknown side; side words such as "buy" are refused in this mode.
      return s.empty() ? 2 : 255;
    }
  } else if (in(s, {"1", "b", "+1", "up", "buy", "bid", "long", "bull", "buyer", "bought"})) {
    side = 0;
  } else if (in(s, {"a", "s", "-1", "ask", "sell", "sold", "bear", "down", "short", "offer", "seller"})) {
    side = 1;
  } else if (in(s, {"", "-", "0", "?", "n", "u", "none", "unknown"})) {
    return 2;
  } else {
    return 255;
  }
  // Only 0 and 1 get here, since unknown and refused texts have returned already, so 1 - side
  // simply exchanges them.
  return swap ? static_cast<uint8_t>(1 - side) : side;
}

bool csv_depth_clear_word(std::string_view lowered) {
  return in(lowered, {"c", "r", "clear", "reset", "clearall"});
}

std::expected<void, std::string> parse_csv_row(const CsvImportPlan& plan, CsvReaderState& state, std::string_view line,
                                               std::span<const FieldSpan> spans, CsvRow& out) {
  // A column the plan lacks and a field beyond a short record both give empty text, which the
  // readers report as Missing.
  auto field = [&](const ColumnIndex& col) -> std::string_view {
    return col ? csv_field_text(line, spans, *col) : std::string_view{};
  };
  auto time_error = [](std::string_view t) { return std::unexpected(message("time ", t, " not understood")); };
  auto price_error = [](std::string_view t) { return std::unexpected(message("price ", t, " is not a number")); };
  auto size_error = [](std::string_view t) { return std::unexpected(message("size ", t, " is not a number")); };

  // `out` may still hold the previous record, so the optional parts are cleared first. The time,
  // the bar prices and the book operation are not reset; `kind` tells which of them count.
  out.quote.reset();
  out.snapshot_clear.reset();
  out.trade_side = kNoTrade;
  out.trade_id = 0;
  out.trade_price = out.trade_size = 0;
  out.event_time = 0;
  out.sequence = 0;
  out.clear_book = false;

  const std::string_view time_text = field(plan.time);
  int64_t time = 0;
  const Read tr = read_time(plan, time_text, time);
  // Only an unreadable time is refused here. A missing one is left to each kind, which has its own
  // message.
  if (tr == Read::Bad) return time_error(time_text);

  switch (plan.kind) {
    case CsvFileKind::Trades:
    case CsvFileKind::Quotes:
    case CsvFileKind::TradesWithTopOfBook: {
      if (tr == Read::Missing) return std::unexpected(std::string("the row has no time"));
      out.time = time;
      const std::string_view et_text = field(plan.event_time);
      // Uses the same unit and zone as the main time. An empty field is allowed and leaves
      // event_time at 0.
      if (read_time(plan, et_text, out.event_time) == Read::Bad) return time_error(et_text);
      if (plan.sequence) out.sequence = parse_u64_field(field(plan.sequence));
      const bool quotes_only = plan.kind == CsvFileKind::Quotes;
      // Whether the record may carry a trade. It stays true when there is no action column or its
      // field is blank, except in quote files.
      bool candidate = !quotes_only;
      // Blanks inside the quotes of a quoted word go too; a word of blanks is no action.
      std::string_view action_text = field(plan.action);
      action_text = trim_word(action_text);
      if (plan.action && !action_text.empty()) {
        // Only the first letter decides a trade, so a word of any length counts
        // ("TRADE_EXECUTED_ON_EXCHANGE" as well as "T").
        const Word w = lowered(action_text);
        const Word head = lowered(action_text.substr(0, 1));
        const std::string_view first = head.view();
        candidate = !quotes_only && (first == "t" || first == "f");
        // The whole word must be "r"; unlike the trade test, a longer word starting with r does
        // not clear the book.
        out.clear_book = w.view() == "r";
      }
      if (plan.price && candidate) {
        const std::string_view pt = field(plan.price);
        const std::string_view st = field(plan.size);
        int64_t price = 0, size = 0;
        const Read pr = read_price(pt, plan.price_scale_exp, price);
        if (pr == Read::Bad) return price_error(pt);
        const Read sr = read_size(st, plan.size_scale_exp, size);
        if (sr == Read::Bad) return size_error(st);
        // In a plain trade file the record is useless without both numbers. With top of book it
        // goes on, since its quote may still be good.
        if (pr == Read::Missing || sr == Read::Missing) {
          if (plan.kind == CsvFileKind::Trades) return std::unexpected(std::string("the row has no price or size"));
        } else {
          if (price <= 0) return std::unexpected(std::string("the price is zero or negative"));
          uint8_t side = 2;
          if (plan.side) {
            const std::string_view sd = field(plan.side);
            side = parse_trade_side(sd, plan.side_is_buyer_maker, plan.swap_sides);
            // parse_trade_side's 255 equals kNoTrade, so it must be refused here or the trade
            // would later look absent.
            if (side == kNoTrade) return std::unexpected(message("side ", sd, " not understood"));
          }
          out.trade_price = price;
          out.trade_size = size;
          out.trade_side = side;
          if (plan.trade_id) out.trade_id = parse_u64_field(field(plan.trade_id));
        }
      }
      // One of the two columns is enough; the side without a price stays empty in the quote.
      if (plan.bid_price || plan.ask_price) {
        QuoteTop q;
        int64_t v = 0;
        const std::string_view bt = field(plan.bid_price);
        Read r = read_price(bt, plan.price_scale_exp, v);
        if (r == Read::Bad) return price_error(bt);
        if (r == Read::Value) q.bid = v;
        const std::string_view at = field(plan.ask_price);
        r = read_price(at, plan.price_scale_exp, v);
        if (r == Read::Bad) return price_error(at);
        // `v` still holds the bid when the ask is missing, so it may be copied only on Value.
        if (r == Read::Value) q.ask = v;
        if (plan.bid_size || plan.ask_size) {
          const std::string_view bs = field(plan.bid_size);
          if (read_size(bs, plan.size_scale_exp, q.bid_size) == Read::Bad) return size_error(bs);
          const std::string_view as = field(plan.ask_size);
          if (read_size(as, plan.size_scale_exp, q.ask_size) == Read::Bad) return size_error(as);
        } else {
          // Without any size columns, a side that has a price gets size 1 and an empty side gets
          // 0.
          q.bid_size = q.bid ? 1 : 0;
          q.ask_size = q.ask ? 1 : 0;
        }
        out.quote = q;
      } else if (out.trade_side == kNoTrade && !out.clear_book) {
        // Neither a quote, a trade nor a clear, such as an "add" action in a trade file: the
        // record is passed over without an error. This test relies on the trade and action steps
        // above having run.
        out.kind = CsvRowKind::Skip;
        return {};
      } else if (quotes_only) {
        return std::unexpected(std::string("the row has no bid or ask"));
      }
      out.kind = CsvRowKind::Tick;
      return {};
    }
    case CsvFileKind::Depth: {
      if (tr == Read::Missing) return std::unexpected(std::string("the row has no time"));
      bool del = false;
      if (plan.action) {
        const Word w = lowered(field(plan.action));
        const std::string_view a = w.view();
        // Handled before the side check because a clearing record carries no level. Storing its
        // time keeps the next level of the same time from asking for another clear in snapshot
        // files.
        if (csv_depth_clear_word(a)) {
          state.last_depth_time = time;
          out.kind = CsvRowKind::Depth;
          out.op = BookOp{time, 0, 0, 2, 0};
          return {};
        }
        del = in(a, {"x", "d", "del", "delete", "remove", "cancel"});
      }
      if (!plan.side) return std::unexpected(std::string("no side column"));
      const uint8_t side = parse_book_side(field(plan.side));
      if (side == 2) return std::unexpected(std::string("side is not bid or ask"));
      const std::string_view pt = field(plan.price);
      int64_t price = 0, size = 0;
      const Read pr = read_price(pt, plan.price_scale_exp, price);
      if (pr == Read::Bad) return price_error(pt);
      if (pr == Read::Missing) return std::unexpected(std::string("the level has no price"));
      const std::string_view st = field(plan.size);
      // A missing size is no error and stays 0, which removes the level.
      if (read_size(st, plan.size_scale_exp, size) == Read::Bad) return size_error(st);
      // Comes after the size was read, so a delete record with an unreadable size is still
      // refused.
      if (del) size = 0;
      if (price <= 0) return std::unexpected(std::string("a level price is zero or negative"));
      // In snapshot files the first level of each new time carries a clear: times 100, 100, 200
      // give one with the first and third records. The state is updated only after the last check,
      // so a refused record does not use up the clear meant for the next one.
      if (plan.snapshot_rows && time != state.last_depth_time) out.snapshot_clear = BookOp{time, 0, 0, 2, 0};
      state.last_depth_time = time;
      out.kind = CsvRowKind::Depth;
      out.op = BookOp{time, price, size, 0, side};
      return {};
    }
    case CsvFileKind::Bars: {
      if (tr == Read::Missing) return std::unexpected(std::string("the bar has no time"));
      out.time = time;
      // The three arrays run in parallel and must keep the same order, or prices would land in the
      // wrong field or errors would name the wrong one.
      const ColumnIndex* cols[4] = {&plan.open, &plan.high, &plan.low, &plan.close};
      int64_t* dest[4] = {&out.open, &out.high, &out.low, &out.close};
      static constexpr const char* kNames[4] = {"open", "high", "low", "close"};
      for (int k = 0; k < 4; ++k) {
        const std::string_view t = field(*cols[k]);
        // Writes straight into `out`, so a bar refused halfway leaves some of its prices behind;
        // the caller must not use `out` after an error.
        const Read r = read_price(t, plan.price_scale_exp, *dest[k]);
        if (r == Read::Bad) return price_error(t);
        if (r == Read::Missing) return std::unexpected(std::string("the bar has no ") + kNames[k]);
      }
      const std::string_view vt = field(plan.volume);
      int64_t vol = 0;
      const Read vr = read_size(vt, plan.size_scale_exp, vol);
      if (vr == Read::Bad) return size_error(vt);
      if (out.open <= 0 || out.high <= 0 || out.low <= 0 || out.close <= 0) {
        return std::unexpected(std::string("a bar price is zero or negative"));
      }
      // Missing and negative volumes both become 0, so a bar file needs no volume column.
      out.volume = (vr == Read::Value && vol > 0) ? vol : 0;
      out.kind = CsvRowKind::Ohlcv;
      return {};
    }
  }
  // Reached only when the plan's kind is none of the enumerators.
  out.kind = CsvRowKind::Skip;
  return {};
}

}  // namespace qx::import
