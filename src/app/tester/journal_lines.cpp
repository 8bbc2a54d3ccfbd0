/*
 * Turns backtest journal records into timestamped lines of text. saved_lines walks the store in
 * record order, resolves each text id to a label, has journal_line_text word the record, drops
 * what journal_line_kept rejects and puts the shifted time in front. The two public entry points
 * differ only in the offset they supply: one fixed number, or one worked out per record from a
 * time zone. Prices are formatted with integer arithmetic, quantities and money through double.
 */
#include "app/tester/journal_lines.hpp"

#include <chrono>
#include <cstdio>
#include <limits>

#include "app/runs/inputs.hpp"
#include "app/runs/text.hpp"
#include "backtest/journal.hpp"
#include "core/instrument.hpp"
#include "core/time.hpp"

namespace qx::app {
namespace {

// The journal's record flags and kinds this reader knows.
constexpr uint8_t kFlagRemoved = 1u << 1;
constexpr uint8_t kFlagWarmUp = 1u << 2;

std::string_view side_text(uint8_t side) {
  return side == 1 ? "Buy" : side == 2 ? "Sell" : "";
}

std::string_view order_kind_text(uint8_t role) {
  switch (role) {
    case 1:
      return "entry";
    case 2:
      return "stop loss";
    case 3:
      return "take profit";
    case 4:
      return "trailing stop";
    case 5:
      return "exit";
    case 6:
      return "flatten";
    default:
      return "order";
  }
}

std::string quantity_text(int64_t qty, uint8_t qty_exp) {
  // Negated after the conversion to double, so the most negative int64 cannot overflow. The sign
  // is dropped: -1500 with exponent 3 gives 1.5.
  const double magnitude = qty < 0 ? -static_cast<double>(qty) : static_cast<double>(qty);
  double scale = 1.0;
  for (uint8_t k = 0; k < qty_exp; k++) scale *= 10.0;
  return input_number_text(magnitude / scale);
}

std::string signed_money_2(int64_t millionths) {
  char buf[48];
  std::snprintf(buf, sizeof buf, "%+.2f", static_cast<double>(millionths) / 1'000'000.0);
  return buf;
}

// Rounds toward minus infinity where C++ division truncates toward zero, which times before 1970
// need: -1 / 86400 truncates to 0, and the remainder with differing signs lowers it to -1.
int64_t floor_div(int64_t a, int64_t b) {
  int64_t q = a / b;
  if ((a % b != 0) && ((a < 0) != (b < 0))) --q;
  return q;
}

}  // namespace

// Multiplies to an integer, then places the decimal point among its digits, so no price is
// rounded. With tick_units 25 and price_exp 2, 7 ticks make 175 and read 1.75. An overflowing
// product gives empty text.
std::string price_ticks_text(int64_t tick_units, uint8_t price_exp, int64_t ticks) {
  int64_t value = 0;
  if (__builtin_mul_overflow(ticks, tick_units, &value)) return {};
  const unsigned p = price_exp > 19 ? 19 : price_exp;
  // Negated as unsigned, because the most negative int64 has no positive counterpart.
  const uint64_t magnitude = value < 0 ? uint64_t(0) - static_cast<uint64_t>(value) : static_cast<uint64_t>(value);
  std::string digits = std::to_string(magnitude);
  // Leading zeros guarantee a digit before the point: 5 with two decimals becomes 005, then 0.05.
  if (digits.size() < p + 1) digits.insert(0, p + 1 - digits.size(), '0');
  std::string out = value < 0 ? "-" : "";
  out += digits.substr(0, digits.size() - p);
  if (p > 0) out += "." + digits.substr(digits.size() - p);
  return out;
}

std::string journal_line_text(const backtest::JournalRecord& r, std::string_view label, const core::Instrument& inst) {
  const std::string side(side_text(r.side));
  const std::string kind(order_kind_text(r.role));
  const std::string warm = (r.flags & kFlagWarmUp) ? " (warm-up)" : "";
  const std::string lab(label);
  auto price = [&](int64_t ticks) { return price_ticks_text(inst.tick_units, inst.price_exp, ticks); };
  switch (r.kind) {
    case 1:
      if (r.flags & kFlagRemoved) return "signal removed at the bar close: " + lab;
      return "Signal " + side + " " + lab + " at " + price(r.price) + warm;
    case 2:
      // A zero price counts as no price, and the line then leaves out the label as well.
      if (r.price != 0)
        return side + " " + kind + " " + lab + " placed at " + price(r.price) + " x" +
               quantity_text(r.qty, inst.qty_exp) + warm;
      return side + " " + kind + " placed, x" + quantity_text(r.qty, inst.qty_exp) + warm;
    case 3:
      return side + " " + kind + " moved to " + price(r.price);
    case 4:
      return "Stop moved " + price(r.aux) + " -> " + price(r.price);
    case 5:
      return "Target moved " + price(r.aux) + " -> " + price(r.price);
    case 6:
      return side + " " + kind + " cancelled";
    case 7: {
      // The journal stores a refusal as "refused: {reason}" (or "refused" when the reason has
      // no name); the line says "refused" once.
      std::string_view reason = lab;
      // The prefix is nine characters, space included, so a bare "refused" is left for the next
      // test.
      if (reason.starts_with("refused: ")) reason.remove_prefix(9);
      if (reason == "refused" || reason.empty()) return side + " " + kind + " refused";
      return side + " " + kind + " refused: " + std::string(reason);
    }
    case 8:
      return side + " " + kind + " triggered at " + price(r.price);
    case 9:
      return "Filled: " + side + " " + quantity_text(r.qty, inst.qty_exp) + " at " + price(r.price) + " (" + kind + ")";
    case 11:
      return "Trade opened at " + price(r.price);
    case 12:
      return "Trade closed at " + price(r.price) + ": " + signed_money_2(r.aux);
    case 14:
      return lab + warm;
    case 15:
      return "-- " + lab + " --";
    default:
      return {};
  }
}

bool journal_line_kept(const backtest::JournalRecord& r, std::string_view line) {
  // Only an unknown kind, or kind 14 with an empty label, words to nothing; the first is dropped,
  // the second kept as a blank line.
  return !line.empty() || r.kind == 14;
}

std::string journal_time_text(int64_t t_ns, int64_t offset_s) {
  using namespace std::chrono;
  int64_t secs = floor_div(t_ns, 1'000'000'000);
  if (__builtin_add_overflow(secs, offset_s, &secs))
    secs = offset_s > 0 ? std::numeric_limits<int64_t>::max() : std::numeric_limits<int64_t>::min();
  const int64_t day = floor_div(secs, 86'400);
  // Because the day was floored, this stays within 0 to 86399: second -1 gives day -1 and 86399,
  // printed as 1969-12-31 23:59:59.
  const int64_t sod = secs - day * 86'400;
  const year_month_day ymd{sys_days{days{day}}};
  char buf[64];
  std::snprintf(buf, sizeof buf, "%04d-%02u-%02u %02lld:%02lld:%02lld", static_cast<int>(ymd.year()),
                static_cast<unsigned>(ymd.month()), static_cast<unsigned>(ymd.day()),
                static_cast<long long>(sod / 3600), static_cast<long long>(sod / 60 % 60),
                static_cast<long long>(sod % 60));
  return buf;
}

namespace {

template <class OffsetOf>
std::vector<std::string> saved_lines(const backtest::JournalStore& store, const core::Instrument& inst,
                                     OffsetOf offset_of) {
  std::vector<std::string> out;
  // Read once, so records appended during the walk are left out.
  const uint64_t count = store.record_count.load(std::memory_order_acquire);
  for (uint64_t i = 0; i < count; i++) {
    const auto r = journal_read_record(store, i);
    if (!r) break;  // a page not filled yet
    std::string label;
    if (r->text_id != 0) {
      label = journal_read_text(store, r->text_id).value_or("");
      // A label that is missing or not valid UTF-8 becomes empty, but the record is still worded.
      if (!detail::valid_utf8(label)) label.clear();
    }
    std::string line = journal_line_text(*r, label, inst);
    if (!journal_line_kept(*r, line)) continue;
    out.push_back(journal_time_text(r->time_ns, offset_of(r->time_ns)) + "  " + line);
  }
  return out;
}

}  // namespace

std::vector<std::string> journal_saved_lines(const backtest::JournalStore& store, const core::Instrument& inst,
                                             int64_t offset_s) {
  return saved_lines(store, inst, [&](int64_t) { return offset_s; });
}

// Starts from the zone's standard offset and adds an hour when core::tz_is_dst reports daylight
// time at t_ns: New York is -18000 s, or -14400 s in summer. A kind without a case starts from 0.
int64_t journal_zone_offset_s(core::ZoneKind kind, int16_t offset_minutes, int64_t t_ns) {
  int64_t s = 0;
  switch (kind) {
    case core::ZoneKind::FixedOffset:
      s = int64_t(offset_minutes) * 60;
      break;
    case core::ZoneKind::NewYork:
      s = -5 * 3'600;
      break;
    case core::ZoneKind::Chicago:
      s = -6 * 3'600;
      break;
    case core::ZoneKind::LosAngeles:
      s = -8 * 3'600;
      break;
    case core::ZoneKind::Berlin:
      s = 3'600;
      break;
    case core::ZoneKind::Tokyo:
      s = 9 * 3'600;
      break;
    case core::ZoneKind::Sydney:
      s = 10 * 3'600;
      break;
    default:
      break;
  }
  return core::tz_is_dst(kind, t_ns) ? s + 3'600 : s;
}

std::vector<std::string> journal_saved_lines_in_zone(const backtest::JournalStore& store, const core::Instrument& inst,
                                                     core::ZoneKind kind, int16_t offset_minutes) {
  // Asked at each record's own time, so lines on either side of a clock change get different
  // offsets.
  return saved_lines(store, inst, [&](int64_t t) { return journal_zone_offset_s(kind, offset_minutes, t); });
}

}  // namespace qx::app
