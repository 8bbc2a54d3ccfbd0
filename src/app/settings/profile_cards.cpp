/*
 * Computes the lists and patches behind edits of a chart's profile columns, without changing any
 * settings itself. "profiles" holds the columns' time ranges, and "profile_order" holds indexes
 * into that list, so an edit that shifts entries has to renumber the order too. Callers read both
 * with `json_text_list` and `profile_order_of`, pass them to an edit function and get back a new
 * list or a patch.
 */
#include "app/settings/profile_cards.hpp"

#include <algorithm>

#include "app/settings/panel_values.hpp"
#include "app/settings/row_model.hpp"

namespace qx::app {

using core::JsonValue;

namespace {

// This order is also the order in which `profile_numbers_list` writes the values. "delta" is
// absent because that function puts it first without a switch.
constexpr ProfileNumberChoice kNumbers[] = {
    {"total", "Total"}, {"bid", "Sold"}, {"ask", "Bought"}, {"count", "Trades"}, {"max_trade", "Largest"}};
constexpr size_t kMaxProfileColumns = 8;

JsonValue text_array(const std::vector<std::string>& list) {
  JsonValue a = JsonValue::array();
  for (const std::string& t : list) a.arr.push_back(JsonValue::string(t));
  return a;
}

JsonValue number_array(const std::vector<int64_t>& list) {
  JsonValue a = JsonValue::array();
  a.arr = json_whole_number_values(list);
  return a;
}

}  // namespace

std::vector<std::string> json_text_list(const JsonValue& settings, std::string_view member) {
  std::vector<std::string> out;
  const JsonValue* v = settings.is_object() ? core::json_object_get(settings, member) : nullptr;
  // Entries that are not texts are skipped, so positions in the result can differ from those in
  // the JSON array.
  if (v && v->is_array())
    for (const JsonValue& e : v->arr)
      if (e.is_string()) out.push_back(e.s);
  return out;
}

std::vector<int64_t> profile_order_of(const JsonValue& settings, size_t n) {
  const JsonValue* v = settings.is_object() ? core::json_object_get(settings, "profile_order") : nullptr;
  std::vector<int64_t> order;
  if (v && v->is_array()) order = json_whole_numbers(v->arr);
  // Only the count is checked, after members that are not whole numbers have been dropped; range
  // and repeats are not. On a mismatch the whole order is replaced by 0 … n − 1.
  if (order.size() != n) {
    order.resize(n);
    for (size_t j = 0; j < n; ++j) order[j] = int64_t(j);
  }
  return order;
}

std::vector<std::string> profile_pick_list(const std::vector<std::string>& list, size_t i, std::string_view chosen) {
  std::vector<std::string> out;
  // Picking "visible" for column 0 of {"session", "visible", "current_bar"} gives {"visible",
  // "current_bar"}: the duplicate goes and the list gets one shorter.
  for (size_t j = 0; j < list.size(); ++j) {
    if (j == i)
      out.emplace_back(chosen);
    else if (list[j] != chosen)
      out.push_back(list[j]);
  }
  // A column past the end of the list (an empty range) gets the choice at the end, rather
  // than losing it and the column that held it.
  if (i >= list.size()) out.emplace_back(chosen);
  return out;
}

std::span<const ProfileNumberChoice> profile_number_choices() {
  return kNumbers;
}

std::vector<std::string> profile_numbers_list(const std::vector<std::string>& columns, std::string_view flipped,
                                              bool on) {
  std::vector<std::string> out{"delta"};
  for (const ProfileNumberChoice& c : kNumbers) {
    // The flipped number follows `on` whatever `columns` says; the others keep their state. Values
    // in `columns` that are not in `kNumbers` are left out.
    const bool shown = c.value == flipped ? on : std::find(columns.begin(), columns.end(), c.value) != columns.end();
    if (shown) out.emplace_back(c.value);
  }
  return out;
}

JsonValue profile_move_patch(std::vector<int64_t> order, size_t a, size_t b) {
  // A position past the end swaps nothing, and the patch then carries the order unchanged.
  if (a < order.size() && b < order.size()) std::swap(order[a], order[b]);
  return sdk::json_object_from_pair1({"profile_order", number_array(order)});
}

JsonValue profile_remove_patch(const std::vector<std::string>& list, const std::vector<int64_t>& order, size_t i) {
  std::vector<std::string> kept;
  for (size_t j = 0; j < list.size(); ++j)
    if (j != i) kept.push_back(list[j]);
  std::vector<int64_t> new_order;
  // Indexes above the removed one move down with the list: removing 0 from {2, 0, 1} leaves {1,
  // 0}.
  for (int64_t o : order) {
    if (o == int64_t(i)) continue;
    new_order.push_back(o > int64_t(i) ? o - 1 : o);
  }
  JsonValue patch = sdk::json_object_from_pair1({"profiles", text_array(kept)});
  // With a list one shorter and the old order, `profile_order_of` would find the wrong count and
  // drop the user's arrangement.
  patch.obj.emplace_back("profile_order", number_array(new_order));
  return patch;
}

std::vector<ProfileScopeChoice> profile_add_candidates(const std::vector<std::string>& list) {
  std::vector<ProfileScopeChoice> out;
  if (list.size() >= kMaxProfileColumns) return out;
  for (const ProfileScopeChoice& c : kProfileScopeChoices)
    if (std::find(list.begin(), list.end(), c.value) == list.end()) out.push_back(c);
  return out;
}

}  // namespace qx::app
