/*
 * Turns account state, trade counts and intervals into caption text, and typed order sizes back
 * into scaled integers. Money comes in as millionths and is widened to 128 bits before rounding to
 * cents, so even the int64 limits format without overflow. Both account captions look up the
 * instrument's position first, then write the position line and the day line from it; the paper
 * one can add a pause notice. The functions share no state and can be called in any order.
 */
#include "sdk/panels/dom/dom_captions.hpp"

#include <algorithm>
#include <cmath>
#include <limits>

#include "core/helpers.hpp"
#include "core/num.hpp"
#include "core/trim.hpp"
#include "scene/format.hpp"
#include "sdk/panels/dom/dom_combined.hpp"

namespace qx::sdk {
namespace {

constexpr int64_t kMax = std::numeric_limits<int64_t>::max();
constexpr int64_t kMin = std::numeric_limits<int64_t>::min();

// Addition overflows only when both operands have the same sign, so the sign of b alone tells
// which limit to return.
int64_t sat_add(int64_t a, int64_t b) {
  int64_t r;
  return __builtin_add_overflow(a, b, &r) ? (b > 0 ? kMax : kMin) : r;
}

// Digits are peeled off from the right, and the do loop gives "0" for zero. A comma goes in
// wherever a multiple of three digits is left: 1234567 becomes 1,234,567.
std::string grouped(unsigned __int128 v) {
  std::string d;
  do {
    d.insert(d.begin(), static_cast<char>('0' + static_cast<int>(v % 10)));
    v /= 10;
  } while (v != 0);
  std::string out;
  for (size_t i = 0; i < d.size(); ++i) {
    if (i > 0 && (d.size() - i) % 3 == 0) out += ',';
    out += d[i];
  }
  return out;
}

// Ticks as a price with exactly price_exp decimals; empty when the product overflows.
std::string price_text(int64_t ticks, const core::Instrument& inst) {
  int64_t v;
  // With tick_units 25 and price_exp 2, 402 ticks give 10050, shown as 100.50.
  if (inst.price_exp > 18 || __builtin_mul_overflow(ticks, inst.tick_units, &v)) return {};
  return core::format_scaled_full(v, inst.price_exp).value_or("");
}

int64_t round_ticks(double avg) {
  // NaN is the one value not equal to itself; it becomes 0.
  if (!(avg == avg)) return 0;
  const double r = std::round(avg);  // halves away from zero
  // The limit lies a little inside the int64 range, so the cast below cannot overflow.
  if (r >= 9.2e18) return kMax;
  if (r <= -9.2e18) return kMin;
  return static_cast<int64_t>(r);
}

std::string normal_size(int64_t v, uint8_t qty_exp) {
  char b[96];
  const size_t n = scene::scene_fmt_size_normal(v, qty_exp, false, b, sizeof b);
  return std::string(b, n);
}

}  // namespace

std::string signed_money_text(int64_t m) {
  // Amounts under half a cent on either side show as "+0.00", so "-0.00" never appears.
  if (m > -5'000 && m < 5'000) return "+0.00";
  const __int128 a = m;
  // Integer division cuts towards zero, so half a cent is added away from zero first: 1234567890
  // gives 123457 cents, "+1,234.57", and -5000 gives "-0.01".
  const __int128 cents = m > 0 ? (a + 5'000) / 10'000 : (a - 5'000) / 10'000;
  const unsigned __int128 c = static_cast<unsigned __int128>(cents < 0 ? -cents : cents);
  const int frac = static_cast<int>(c % 100);
  std::string out = m > 0 ? "+" : "-";
  out += grouped(c / 100);
  out += '.';
  out += static_cast<char>('0' + frac / 10);
  out += static_cast<char>('0' + frac % 10);
  return out;
}

std::string dollars_text(int64_t m) {
  const unsigned __int128 mag = static_cast<unsigned __int128>(m < 0 ? -static_cast<__int128>(m) : m);
  // Half a cent is added before dollars and cents are split, so the carry reaches the dollars:
  // 1995000 becomes "$2.00".
  const unsigned __int128 a = mag + 5'000;
  // The minus needs at least half a cent, so -4999 reads "$0.00" and -5000 reads "-$0.01".
  std::string out = (m < 0 && mag >= 5'000) ? "-$" : "$";
  std::string whole;
  unsigned __int128 w = a / 1'000'000;
  do {
    whole.insert(whole.begin(), static_cast<char>('0' + static_cast<int>(w % 10)));
    w /= 10;
  } while (w != 0);
  const int cents = static_cast<int>(a / 10'000 % 100);
  out += whole + "." + static_cast<char>('0' + cents / 10) + static_cast<char>('0' + cents % 10);
  return out;
}

AccountCaption paper_account_caption(const PaperAccountState& s, const core::Instrument& inst, int64_t now_ns) {
  AccountCaption c;
  const std::string symbol(inst.symbol.view());
  const PaperPosition* p = nullptr;
  // There is no early exit, so the last matching entry wins if an instrument appears twice.
  for (const PaperPosition& r : s.positions)
    if (r.instrument == inst.id) p = &r;
  if (p != nullptr && p->size != 0) {
    const int64_t avg = round_ticks(static_cast<double>(p->cost) / static_cast<double>(p->size));
    // Negating the smallest int64 would overflow, so the magnitude is formed in unsigned
    // arithmetic and then capped at kMax.
    const uint64_t mag = p->size < 0 ? uint64_t(0) - static_cast<uint64_t>(p->size) : static_cast<uint64_t>(p->size);
    const std::string size =
        normal_size(mag > static_cast<uint64_t>(kMax) ? kMax : static_cast<int64_t>(mag), inst.qty_exp);
    c.position = (p->size > 0 ? "You own " : "You owe ") + size + " " + symbol +
                 (p->size > 0 ? " (bought at " : " (sold at ") + price_text(avg, inst) + ")";
  } else {
    c.position = "You own no " + symbol;
  }
  c.day = "Today " + signed_money_text(sat_add(s.realised, s.unrealised));
  std::vector<std::string> notes;
  // A limit below 1 counts as not set and gets no note.
  if (s.max_position >= 1)
    notes.push_back("at most " + core::fixed_to_string_trimmed(s.max_position, kLimitQtyExp) + " " + symbol);
  if (s.daily_loss_limit >= 1) {
    std::string loss = signed_money_text(s.daily_loss_limit);
    // A limit is not a gain, so the leading plus from signed_money_text is removed.
    loss.erase(0, loss.find_first_not_of('+'));
    notes.push_back("trading pauses after losing " + loss);
  }
  if (!notes.empty()) {
    c.day += "  \xC2\xB7  Safety: ";
    for (size_t i = 0; i < notes.size(); ++i) c.day += (i ? ", " : "") + notes[i];
  }
  if (now_ns < s.paused_until) {
    const __int128 left = static_cast<__int128>(s.paused_until) - now_ns;
    // Rounds up to whole minutes: 61 seconds left shows 2. Since some time is left here, the
    // result is at least 1.
    const __int128 minutes = (left + 59'999'999'999) / 60'000'000'000;
    c.notice = "Trading paused for " + std::to_string(static_cast<long long>(minutes)) +
               (minutes == 1 ? " more minute" : " more minutes") +
               ": today's loss limit was reached (closing orders still work)";
  }
  return c;
}

AccountCaption account_state_caption(std::string_view account, const LiveAccountState& s,
                                     const core::Instrument& inst) {
  AccountCaption c;
  const std::string symbol(inst.symbol.view());
  const LivePosition* p = nullptr;
  for (const LivePosition& r : s.positions)
    if (r.instrument == inst.id) p = &r;
  const std::string name(account);
  if (p != nullptr && p->size != 0) {
    c.position = name + ": you own " + core::fixed_to_string_trimmed(p->size, inst.qty_exp) + " " + symbol;
    // An average of zero or less is left out instead of being shown as a price.
    if (p->average > 0) c.position += " (average " + price_text(round_ticks(p->average), inst) + ")";
  } else {
    c.position = name + ": you own no " + symbol;
  }
  // The position entry also carries the day's result, so an entry of size 0 still adds its
  // realised amount; without an entry the day shows "$0.00".
  c.day = "Today " + dollars_text(p ? sat_add(p->realised, p->open) : 0);
  if (s.limits_set)
    c.day += "  \xC2\xB7  Safety: at most " + core::fixed_to_string_trimmed(s.max_position, kLimitQtyExp) +
             ", stops after losing " + dollars_text(s.daily_loss_limit);
  else
    c.day += "  \xC2\xB7  limits not set";
  if (!s.armed) c.day += "  \xC2\xB7  NOT ARMED: orders are refused";
  return c;
}

// A row count of 0 or less reads the same as one price per row.
std::string hover_trades_heading(uint64_t trades, int64_t prices_per_row) {
  return core::count_text(trades, "trade") + (prices_per_row < 2 ? " at this price" : " in this row") + " today";
}

// Picks the largest unit that divides the interval exactly, so 7200 is "2h" but 5400 is "90m". The
// lower bounds make 0 come out as "0s".
std::string interval_text(uint64_t s) {
  if (s >= 86'400 && s % 86'400 == 0) return std::to_string(s / 86'400) + "d";
  if (s >= 3'600 && s % 3'600 == 0) return std::to_string(s / 3'600) + "h";
  if (s >= 60 && s % 60 == 0) return std::to_string(s / 60) + "m";
  return std::to_string(s) + "s";
}

// Keeps the legend's order and any repeated venue.
std::vector<uint8_t> combined_feed_venues(const CombinedBook& book) {
  std::vector<uint8_t> v;
  for (const CombinedFeedEntry& e : book.legend) v.push_back(e.venue);
  return v;
}

// Splits at commas, semicolons and Unicode white space and drops empty pieces, so "1, 2;;3" gives
// three items. UTF-8 is decoded by hand so that a no-break space, as found in pasted text,
// separates too.
std::vector<std::string> split_size_list(std::string_view text) {
  std::vector<std::string> out;
  std::string cur;
  const auto flush = [&] {
    if (!cur.empty()) out.push_back(std::move(cur));
    // A moved-from string has an unspecified value, so it is cleared before reuse.
    cur.clear();
  };
  for (size_t i = 0; i < text.size();) {
    const uint8_t b = static_cast<uint8_t>(text[i]);
    size_t n = b < 0x80 ? 1 : b >= 0xF0 ? 4 : b >= 0xE0 ? 3 : b >= 0xC0 ? 2 : 1;
    // A sequence cut off by the end of the text is shortened, so the loop below stays within the
    // text.
    n = std::min(n, text.size() - i);
    // The mask keeps the lead byte's payload bits: 0xC2 0xA0 gives 2, then 2 * 64 + 0x20 = 0xA0.
    uint32_t cp = n == 1 ? b : b & (0xFF >> (n + 1));
    for (size_t k = 1; k < n; ++k) cp = (cp << 6) | (static_cast<uint8_t>(text[i + k]) & 0x3F);
    const bool space = (cp >= 9 && cp <= 13) || cp == 32 || cp == 0x85 || cp == 0xA0 || cp == 0x1680 ||
                       (cp >= 0x2000 && cp <= 0x200A) || cp == 0x2028 || cp == 0x2029 || cp == 0x202F || cp == 0x205F ||
                       cp == 0x3000;
    if (space || cp == ',' || cp == ';')
      flush();
    else
      cur.append(text.substr(i, n));
    i += n;
  }
  flush();
  return out;
}

// Commas go wherever they stand, without checking the grouping. parse_order_size refuses commas,
// so grouped input has to pass through here first.
std::string strip_commas(std::string_view text) {
  std::string out;
  for (char ch : text)
    if (ch != ',') out += ch;
  return out;
}

// Returns the size in units of 10^-qty_exp: with qty_exp 2, "1.5000" is cut to "1.50" and read as
// 150. Negative, zero and malformed input give no value.
std::optional<int64_t> parse_order_size(std::string_view text, uint8_t qty_exp) {
  text = core::trim_space_tab(text);
  if (qty_exp > 18 || text.empty() || text.front() == '-') return std::nullopt;
  if (text.front() == '+') text.remove_prefix(1);
  if (text.empty() || text == ".") return std::nullopt;
  // Decimals beyond qty_exp may only be zeros: drop them before the exact reader.
  const size_t dot = text.find('.');
  std::string t(text);
  if (dot != std::string_view::npos) {
    while (t.size() > dot + 1 + qty_exp && t.back() == '0') t.pop_back();
    // If every decimal was dropped the bare dot goes too, so "3.0" with qty_exp 0 becomes "3".
    if (t.back() == '.') t.pop_back();
  }
  // Admits digits and dots only, which rules out exponents, inner spaces and a second sign.
  for (char ch : t)
    if (!(ch >= '0' && ch <= '9') && ch != '.') return std::nullopt;
  const auto v = core::parse_decimal_exact(t, qty_exp);
  if (!v || *v < 1) return std::nullopt;
  return v;
}

core::JsonValue order_size_patch(std::string_view panel_kind, int64_t size, std::string_view text) {
  core::JsonValue p = core::JsonValue::object();
  p.obj.emplace_back("order_qty", core::JsonValue::integer(size));
  // Only the "dom" panel also stores the text as given; other kinds get just the integer size.
  if (panel_kind == "dom") p.obj.emplace_back("order_size", core::json_string_value(text));
  return p;
}

}  // namespace qx::sdk
