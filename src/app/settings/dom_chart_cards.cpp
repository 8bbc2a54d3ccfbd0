/*
 * Reads the settings of the DOM drawn on a chart and turns the flip of a column into a patch.
 * Column kinds read from settings or produced by a flip must pass the same scene check; otherwise
 * the defaults or the previous set stand in. No state is kept here: a caller reads the set,
 * toggles a kind and wraps the result in a patch.
 */
#include "app/settings/dom_chart_cards.hpp"

#include <cmath>
#include <limits>

#include "app/settings/panel_values.hpp"
#include "core/ladder.hpp"
#include "scene/dom_helpers.hpp"

namespace qx::app {

using core::JsonValue;

namespace {

constexpr uint8_t kDefaultColumns[] = {2, 4, 6, 10};
constexpr OrderbookColumnRow kRows[] = {
    {2, "Buyers", "Total buy size waiting at this price now."},
    {4, "Price", "The price of each row."},
    {6, "Sellers", "Total sell size waiting at this price now."},
    {10, "Volume", "Everything traded at this price today."},
    {3, "Sold", "Sold here today: sellers hitting the waiting buyers."},
    {5, "Bought", "Bought here today: buyers taking the waiting sellers."},
    {9, "Net", "Bought minus sold at this price today."},
};

bool valid(std::span<const uint8_t> kinds) {
  return scene::check_orderbook_columns(kinds).has_value();
}

}  // namespace

std::string_view orderbook_width_choice(double width) {
  const float w = float(width);
  if (std::fabs(w - 180.0f) <= 0.5f) return "narrow";
  if (std::fabs(w - 220.0f) <= 0.5f) return "medium";
  if (std::fabs(w - 340.0f) <= 0.5f) return "wide";
  return {};
}

int64_t orderbook_exact_width(double width) {
  // NaN fails both comparisons below, so it has to leave first; the bounds are 2^63 in size, and
  // casting a double beyond the int64_t range is undefined.
  if (std::isnan(width)) return 0;
  if (width >= 9.2233720368547758e18) return std::numeric_limits<int64_t>::max();
  if (width <= -9.2233720368547758e18) return std::numeric_limits<int64_t>::min();
  return int64_t(std::trunc(width));
}

// A recognised value comes back as a view of the text inside `settings`, so it must not outlive
// that object.
std::string_view orderbook_placement(const JsonValue& settings) {
  const JsonValue* v = settings.is_object() ? core::json_object_get(settings, "orderbook_placement") : nullptr;
  if (v && v->is_string() && (v->s == "left_of_scale" || v->s == "before_columns")) return v->s;
  return "right_edge";
}

std::span<const uint8_t> orderbook_default_columns() {
  return kDefaultColumns;
}

std::vector<uint8_t> orderbook_column_set(const JsonValue& settings) {
  const JsonValue* v = settings.is_object() ? core::json_object_get(settings, "orderbook_columns") : nullptr;
  std::vector<uint8_t> kinds;
  if (v && v->is_array())
    for (const JsonValue& e : v->arr)
      if (e.is_string())
        if (const uint8_t id = core::dom_column_from_name(e.s); id != core::kDomColumnNone) kinds.push_back(id);
  // Checked after unknown names are skipped, so one bad name costs only itself, while a refused
  // remainder is replaced whole.
  if (!valid(kinds)) kinds.assign(std::begin(kDefaultColumns), std::end(kDefaultColumns));
  return kinds;
}

// Flipping 4 in {2, 4, 6, 10} gives {2, 6, 10}; flipping it again appends it, giving {2, 6, 10,
// 4}, so its old place is lost.
std::vector<uint8_t> orderbook_toggle(const std::vector<uint8_t>& set, uint8_t kind) {
  std::vector<uint8_t> next;
  bool removed = false;
  for (uint8_t k : set) {
    if (k == kind) {
      removed = true;
      continue;
    }
    next.push_back(k);
  }
  if (!removed) next.push_back(kind);
  return valid(next) ? next : set;
}

JsonValue orderbook_columns_patch(std::span<const uint8_t> set) {
  JsonValue a = JsonValue::array();
  for (uint8_t k : set) a.arr.push_back(JsonValue::string(std::string(core::dom_column_name(k))));
  return sdk::json_object_from_pair1({"orderbook_columns", std::move(a)});
}

std::span<const OrderbookColumnRow> orderbook_column_rows() {
  return kRows;
}

// A width exactly 0.5 away, such as 220.5, still counts as the default, as it does for the
// "medium" choice.
bool dom_on_chart_changed(bool show, double width, std::string_view placement) {
  return show && (std::fabs(width - 220) > 0.5 || placement != "right_edge");
}

}  // namespace qx::app
