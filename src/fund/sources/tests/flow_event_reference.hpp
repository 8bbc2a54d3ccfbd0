/*
 * Builds the expected event, title and JSON body for one options print in the simplest way, so
 * that a faster writer can be compared with it. flow_print_event does the assembly: it forms the
 * contract label, starts from the fields common to all option events, then adds id, amount and
 * importance and writes the texts. The functions keep no state, and field order, decimals and
 * separators are all part of the expected result.
 */
#pragma once
// The options event texts written plainly, each number through std::to_chars and each
// piece as its own string: the reference the event maker's buffered writing is checked
// against (in the tests and the options feed's fuzz target).
#include <charconv>
#include <cmath>
#include <limits>
#include <string>
#include <string_view>

#include "core/fund.hpp"
#include "core/json.hpp"
#include "fund/sources/common.hpp"
#include "fund/sources/flow.hpp"

namespace qx::fund::reference {

inline constexpr uint8_t kSource = 77;
inline constexpr uint8_t kOptions = 14;

// Casting a double outside the 64-bit range is undefined, so the limits are tested before the
// cast. As a double, the upper literal is exactly 2^63, one more than the largest int64_t, which
// is why reaching it already saturates. NaN fails both comparisons and has to be caught first.
inline int64_t round_sat(double x) {
  if (std::isnan(x)) return 0;
  const double r = std::round(x);
  if (r >= 9.223372036854775807e18) return std::numeric_limits<int64_t>::max();
  if (r <= -9.223372036854775808e18) return std::numeric_limits<int64_t>::min();
  return static_cast<int64_t>(r);
}

inline std::string_view right_text(OptionRight r) {
  return r == OptionRight::Put ? "put" : "call";
}

// One leading plus is dropped, so "+3" reads as 3.
inline std::optional<uint32_t> label_number(std::string_view s) {
  if (s.starts_with('+')) s.remove_prefix(1);
  return small_decimal(s, 9);
}

// Fills what all option events share. Time, id, amount, importance and series are left to the
// caller, and the four value fields start as kFundNone so that one never set is not taken for 0.
inline core::FundEvent options_event(int64_t now_ns, std::string_view underlying) {
  core::FundEvent e;
  e.actual = e.expected = e.before = e.revised_before = core::kFundNone;
  e.fetched_ns = now_ns;
  e.known_ns = now_ns;
  e.subject_key = core::ticker_key_u64(underlying);
  e.country = 840;
  set_currency(e, "USD");
  e.source = kSource;
  e.kind = kOptions;
  e.subject_kind = 3;
  e.unit = 10;
  e.exp10 = -2;
  e.flags = 0x0082;
  for (auto& s : e.value_sources) s = kSource;
  return e;
}

inline std::string fixed(double v, int decimals) {
  // Fixed notation writes out every digit: the largest double has 309 before the point, so a small
  // buffer would fail and yield "0".
  char buf[512];
  const auto r = std::to_chars(buf, buf + sizeof buf, v, std::chars_format::fixed, decimals);
  return r.ec == std::errc() ? std::string(buf, r.ptr) : std::string("0");
}

// Strikes are in thousandths: 150000 gives "150", and 152500 gives "152.500", which is trimmed to
// "152.5". Whole strikes return early, so their own zeros are never trimmed.
inline std::string strike_text(int64_t strike_milli) {
  if (strike_milli % 1000 == 0) return std::to_string(strike_milli / 1000);
  std::string s = reference::fixed(static_cast<double>(strike_milli) / 1000.0, 3);
  while (!s.empty() && s.back() == '0') s.pop_back();
  if (!s.empty() && s.back() == '.') s.pop_back();
  return s;
}

// Turns "2026-01-05" into "5 Jan 2026"; the leading zero goes because the day passes through a
// number. Text that doesn't split into a year, month and day comes back unchanged.
inline std::string expiry_label(std::string_view expiry) {
  static constexpr std::string_view kMonths[] = {"Jan", "Feb", "Mar", "Apr", "May", "Jun",
                                                 "Jul", "Aug", "Sep", "Oct", "Nov", "Dec"};
  const size_t a = expiry.find('-');
  if (a == std::string_view::npos) return std::string(expiry);
  const size_t b = expiry.find('-', a + 1);
  if (b == std::string_view::npos) return std::string(expiry);
  // A third hyphen ends the day, and what follows it is dropped; without one, the day runs to the
  // end of the text.
  size_t c = expiry.find('-', b + 1);
  const std::string_view year = expiry.substr(0, a);
  const auto month = label_number(expiry.substr(a + 1, b - a - 1));
  const auto day = label_number(expiry.substr(b + 1, c == std::string_view::npos ? c : c - b - 1));
  // The month has to be 1 to 12 because it indexes kMonths below.
  if (!month || !day || *month < 1 || *month > 12) return std::string(expiry);
  return std::to_string(*day) + " " + std::string(kMonths[*month - 1]) + " " + std::string(year);
}

inline std::string contract_label(std::string_view underlying, int64_t strike_milli, OptionRight right,
                                  std::string_view expiry) {
  return std::string(underlying) + " " + reference::strike_text(strike_milli) + " " + std::string(right_text(right)) +
         " " + reference::expiry_label(expiry);
}

inline std::string format_money_short(double v) {
  // The size without its sign picks the suffix, so a negative amount is shortened like a positive
  // one; x keeps the sign.
  const double a = std::fabs(v);
  std::string_view suffix;
  double x = v;
  if (a >= 1e9) {
    suffix = "B";
    x = v / 1e9;
  } else if (a >= 1e6) {
    suffix = "M";
    x = v / 1e6;
  } else if (a >= 1000) {
    suffix = "k";
    x = v / 1000;
  }
  std::string n;
  // From 100 up the decimal is dropped: 250'000 gives "$250k", 1'500'000 gives "$1.5M" and
  // 2'000'000 gives "$2M" once ".0" is cut. The suffix is chosen before rounding, so 999'999 comes
  // out as "$1000k".
  if (suffix.empty() || std::fabs(x) >= 100) {
    n = reference::fixed(x, 0);
  } else {
    n = reference::fixed(x, 1);
    if (n.ends_with(".0")) n.resize(n.size() - 2);
  }
  return "$" + n + std::string(suffix);
}

inline FlowEvent flow_print_event(const FlowPrint& p, int64_t now_ns) {
  FlowEvent out;
  const std::string label = reference::contract_label(p.underlying, p.strike_milli, p.right, p.expiry);
  core::FundEvent e = options_event(now_ns, p.underlying);
  e.time_ns = p.time_ns;
  // The key decides which prints count as the same event. It includes the label, so a change to
  // the label's wording changes the ids too; premium, price, volume and open interest are not part
  // of it.
  const std::string key = std::to_string(static_cast<int>(p.cls)) + "|" + label + "|" + std::to_string(p.time_ns) +
                          "|" + std::to_string(p.contracts) + "|" + std::string(print_side_text(p.side)) + "|" +
                          std::to_string(p.exchanges);
  e.id = core::fund_event_id(kSource, kOptions, key);
  // Dollars become cents, matching the exponent of -2 set in options_event.
  e.actual = round_sat(p.premium * 100.0);
  // Both limits are inclusive: exactly 1'000'000 dollars gives 3 and exactly 250'000 gives 2.
  e.importance = p.premium >= 1'000'000 ? 3 : p.premium >= 250'000 ? 2 : 1;
  e.series = static_cast<uint32_t>(p.cls);
  out.event = e;
  // The contract stands on the first line and the trade on the second. A side that is neither buy
  // nor sell adds nothing, not even the comma.
  out.title = label + "\n" + std::string(flow_class_label(p.cls)) + ": " + std::to_string(p.contracts) +
              " contracts, " + reference::format_money_short(p.premium) +
              (p.side == PrintSide::Buy    ? ", bought"
               : p.side == PrintSide::Sell ? ", sold"
                                           : "");
  std::string& b = out.body;
  // Reserving only saves reallocations and has no effect on the text.
  b.reserve(224 + p.underlying.size() + p.expiry.size());
  b += "{\"underlying\":";
  // Underlying and expiry come from the feed, so they go through the JSON writer for quoting and
  // escaping.
  core::json_write_string(b, p.underlying);
  b += ",\"expiry\":";
  core::json_write_string(b, p.expiry);
  b += ",\"strike\":";
  b += reference::strike_text(p.strike_milli);
  b += ",\"right\":\"";
  b += right_text(p.right);
  b += "\",\"side\":\"";
  b += print_side_text(p.side);
  b += "\",\"contracts\":";
  b += std::to_string(p.contracts);
  b += ",\"price\":";
  b += reference::fixed(p.price, 4);
  b += ",\"premium\":";
  b += reference::fixed(p.premium, 2);
  b += ",\"volume\":";
  b += std::to_string(p.volume);
  b += ",\"open_interest\":";
  // An unknown open interest is written as null, which keeps it apart from a known 0.
  b += p.open_interest ? std::to_string(*p.open_interest) : std::string("null");
  b += ",\"exchanges\":";
  b += std::to_string(p.exchanges);
  b += '}';
  return out;
}

}  // namespace qx::fund::reference
