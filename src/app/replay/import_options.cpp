/*
 * Supplies the texts and item orders for the import window's drop-downs, cleans the typed name and
 * decides what an edit leads to. The item functions return references to vectors built on first
 * call and kept until exit, so callers may hold them across frames. The label functions also
 * accept values outside the offered lists, so a detected plan can be shown whatever it holds.
 */
#include "app/replay/import_options.hpp"

#include "core/num.hpp"

namespace qx::app {

std::string scale_label(int32_t exp) {
  switch (exp) {
    case 0:
      return "as written";
    case -2:
      return "divide by 100 (cents)";
    case -3:
      return "divide by 1,000";
    case -4:
      return "divide by 10,000";
    case -6:
      return "divide by 1,000,000";
    case -8:
      return "divide by 100,000,000 (satoshis)";
    case -9:
      return "integers in 1e-9 units (Databento)";
    case 2:
      return "multiply by 100";
    default:
      // Reached by exponents that are not offered, such as -5, which reads "times 10^-5".
      return "times 10^" + std::to_string(exp);
  }
}

const std::vector<int32_t>& import_price_scale_items() {
  static const std::vector<int32_t> items = {0, -2, -3, -4, -6, -8, -9, 2};
  return items;
}

const std::vector<int32_t>& size_scale_items() {
  static const std::vector<int32_t> items = {0, -2, -3, -6, -8, -9, 2};
  return items;
}

std::string_view time_unit_label(import::CsvTimeUnit unit) {
  switch (unit) {
    case import::CsvTimeUnit::Seconds:
      return "seconds";
    case import::CsvTimeUnit::Milliseconds:
      return "milliseconds";
    case import::CsvTimeUnit::Microseconds:
      return "microseconds";
    case import::CsvTimeUnit::Nanoseconds:
      return "nanoseconds";
    case import::CsvTimeUnit::Text:
      return "date and time text";
  }
  return "seconds";
}

const std::vector<import::CsvTimeUnit>& time_unit_items() {
  using U = import::CsvTimeUnit;
  static const std::vector<U> items = {U::Text, U::Seconds, U::Milliseconds, U::Microseconds, U::Nanoseconds};
  return items;
}

const std::vector<std::pair<core::ZoneKind, std::string_view>>& zone_items() {
  using Z = core::ZoneKind;
  static const std::vector<std::pair<Z, std::string_view>> items = {
      {Z(0), "UTC"},    {Z(2), "New York"},           {Z(3), "Chicago"}, {Z(4), "Los Angeles"},
      {Z(5), "London"}, {Z(6), "Frankfurt / Berlin"}, {Z(7), "Tokyo"},   {Z(8), "Sydney"}};
  return items;
}

std::string_view file_kind_label(import::CsvFileKind kind) {
  // Indexed by the enum's numeric value, so the texts must stay in the enum's order; a value past
  // the end shows the first one.
  static const std::string_view labels[] = {"Trades (ticks)", "Quotes (top of book)", "Depth (DOM levels)",
                                            "Bars (OHLCV)", "Trades + top of book (Databento style)"};
  const auto i = size_t(kind);
  return i < std::size(labels) ? labels[i] : labels[0];
}

std::string_view session_hours_label(import::SessionHours hours) {
  static const std::string_view labels[] = {"24 hours, every day (crypto)", "US stock hours (09:30-16:00 New York)",
                                            "CME futures (17:00-16:00 Chicago)"};
  const auto i = size_t(hours);
  return i < std::size(labels) ? labels[i] : labels[0];
}

std::string import_clean_symbol(std::string_view typed) {
  std::string out;
  for (char c : typed) {
    // The limit counts kept characters, not typed ones.
    if (out.size() == 24) break;
    // Plain ASCII ranges, independent of the locale: "BTC/USD 1" becomes "BTCUSD1", and each byte
    // of a non-ASCII letter is dropped. The result can be empty.
    if ((c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '-' || c == '_')
      out.push_back(c);
  }
  return out;
}

ImportEditEffect import_edit_effect(ImportEditKind kind) {
  switch (kind) {
    case ImportEditKind::Name:
    case ImportEditKind::TradingHours:
      return {};
    case ImportEditKind::PriceGrid:
      return {false, true};
    // An edit kind without a case of its own re-reads the file, so a new enumerator rescans until
    // it is listed above.
    default:
      return {true, false};
  }
}

std::string tick_line(int64_t tick_units, uint8_t price_decimals) {
  // tick_units counts steps of the last price decimal: 25 with 2 decimals is a tick of 0.25.
  return "Tick = " + core::fixed_to_string_trimmed(tick_units, price_decimals) +
         ". Found from the first rows; change it only if the chart's price steps look wrong.";
}

}  // namespace qx::app
