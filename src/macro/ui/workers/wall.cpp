/*
 * Builds the rows of the series wall from the factor book and the CFTC observations.
 * series_wall_build adds the catalogue series first, then the sector prices and the benchmark,
 * then the positioning series, and each row passes through wall_row_finish, which filters the
 * values and sets their range. That order matters at the cap of kWallRows, because the rows added
 * last are the ones left out.
 */
#include "macro/ui/workers/wall.hpp"

#include <algorithm>
#include <array>
#include <cmath>
#include <map>

#include "macro/ui/kit/text.hpp"
#include "macro/ui/pages/lab.hpp"
#include "macro/ui/workers/catalogue.hpp"

namespace qx::macro_ui {
namespace {

// The first text is compared with the part of a series key before its first bar, the second is the
// label shown. A field's index here is also the leading part of the group key, so reordering this
// table reorders the positioning rows.
constexpr std::array<std::pair<std::string_view, std::string_view>, 7> kCotFields = {{
    {"Open_Interest", "OI"},
    {"M_Money_Positions_Long", "MM long"},
    {"M_Money_Positions_Short", "MM short"},
    {"Prod_Merc_Positions_Long", "PM long"},
    {"Prod_Merc_Positions_Short", "PM short"},
    {"Swap_Positions_Long", "Swap long"},
    {"Swap_Positions_Short", "Swap short"},
}};

// Empty parts are kept, so "a||b" gives "a", "" and "b". The result has at least one part even for
// an empty key, which is why callers can use front(). The parts are views into the key.
std::vector<std::string_view> split_bars(std::string_view key) {
  std::vector<std::string_view> parts;
  for (size_t a = 0;;) {
    const size_t b = key.find('|', a);
    parts.push_back(key.substr(a, b == std::string_view::npos ? std::string_view::npos : b - a));
    if (b == std::string_view::npos) return parts;
    a = b + 1;
  }
}

}  // namespace

std::optional<WallRow> wall_row_finish(std::string name, std::string subtitle, std::span<const float> values) {
  WallRow row;
  // Non-finite values go before the range is taken, as a NaN would make the minimum and maximum
  // meaningless.
  for (float v : values)
    if (std::isfinite(v)) row.values.push_back(v);
  if (row.values.size() < 2) return std::nullopt;
  const auto [lo, hi] = std::minmax_element(row.values.begin(), row.values.end());
  row.min = *lo;
  row.max = *hi;
  row.name = std::move(name);
  row.subtitle = std::move(subtitle);
  return row;
}

std::optional<WallRow> wall_row_from_points(std::string name, std::string subtitle,
                                            std::span<const macro::MacroObservation> rows) {
  // The window is cut by position from the end, so the rows must come oldest first: of 150 rows it
  // starts at index 46. Non-finite values are dropped only afterwards, so a row can end up shorter
  // than the window.
  const size_t from = rows.size() > kWallValues ? rows.size() - kWallValues : 0;
  std::vector<float> values;
  for (size_t i = from; i < rows.size(); ++i) values.push_back(float(rows[i].value));
  return wall_row_finish(std::move(name), std::move(subtitle), values);
}

std::vector<WallRow> series_wall_build(const macro::FactorBook& book, std::span<const macro::MacroObservation> cftc) {
  const MacroCatalogue cat = macro_catalogue_build();
  std::vector<WallRow> wall;
  for (const macro::FactorSpec& f : cat.series)
    if (auto row = wall_row_from_points(f.label, macro_format("{} {} ({})", f.source, f.key, lab_unit_text(f.unit)),
                                        macro::factor_book_series(book, f.source, f.key)))
      wall.push_back(std::move(*row));
  std::vector<macro::PriceSpec> prices = cat.sectors;
  prices.push_back(cat.benchmark);
  for (const macro::PriceSpec& p : prices)
    if (auto row = wall_row_from_points(macro_format("{} close", p.label),
                                        macro_format("{} {} (USD, price return basis)", p.source, p.key),
                                        macro::factor_book_series(book, "yahoo", p.key)))
      wall.push_back(std::move(*row));

  // Grouped by field index and whole series key, so the wall lists all series of one field, in key
  // order, before the next field.
  std::map<std::pair<size_t, std::string>, std::vector<std::pair<int64_t, float>>> groups;
  for (const macro::MacroObservation& r : cftc) {
    if (!r.series_key) continue;
    const std::string_view first = split_bars(*r.series_key).front();
    for (size_t f = 0; f < kCotFields.size(); ++f)
      if (first == kCotFields[f].first) {
        groups[{f, *r.series_key}].emplace_back(r.period_start, float(r.value));
        break;
      }
  }
  for (auto& [id, pairs] : groups) {
    if (wall.size() >= kWallRows) break;
    // This counts raw observations, before the window is cut and non-finite values are dropped.
    if (pairs.size() < kWallMinPositioning) continue;
    // The observations may arrive in any order, while the window below needs the newest at the
    // end.
    std::stable_sort(pairs.begin(), pairs.end(), [](const auto& a, const auto& b) { return a.first < b.first; });
    const size_t from = pairs.size() > kWallValues ? pairs.size() - kWallValues : 0;
    std::vector<float> values;
    for (size_t i = from; i < pairs.size(); ++i) values.push_back(pairs[i].second);
    const std::vector<std::string_view> parts = split_bars(id.second);
    // The market name is the fourth part of the key; a key with fewer parts shows "?".
    const std::string_view market = parts.size() >= 4 ? parts[3] : std::string_view("?");
    if (auto row = wall_row_finish(macro_format("{} {}", market, kCotFields[id.first].second),
                                   macro_format("cftc {} (contracts, weekly)", id.second), values))
      wall.push_back(std::move(*row));
  }
  // The check in the loop above stops only positioning rows. The catalogue and price rows are
  // added without one, so the cap is applied once more here.
  if (wall.size() > kWallRows) wall.resize(kWallRows);
  return wall;
}

}  // namespace qx::macro_ui
