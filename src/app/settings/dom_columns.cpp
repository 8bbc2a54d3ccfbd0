/*
 * Holds the fixed table of DOM columns and builds the patches that show, hide, move or reset them.
 * The settings keep an order list and a separate list of shown keys; toggle and move rebuild the
 * shown list by walking the order, so both lists agree on sequence. Callers read the two lists
 * with the string-list reader, then pass them to the comparison or to a patch builder. The default
 * lists and the title labels use the same keys as the table.
 */
#include "app/settings/dom_columns.hpp"

#include <algorithm>

namespace qx::app {

using core::JsonValue;

// Built on the first call and kept for the life of the program, so references and entry pointers
// handed out stay valid. The zero-based place of an entry matches the kind number the chart's DOM
// card uses for the same title, for example Price at 4 and Volume at 10, so inserting an entry in
// the middle would break that match.
const std::array<DomColumnInfo, kDomColumnCount>& dom_column_catalogue() {
  static const std::array<DomColumnInfo, kDomColumnCount> k = {{
      {"buy_orders", "Buy", "my buy orders; click to buy", "My buy orders", "My buy orders."},
      {"bid_orders", "Orders", "orders waiting to buy", "Orders waiting to buy (count)",
       "Orders waiting to buy (count)."},
      {"bid_size", "Buyers", "size waiting to buy", "Waiting to buy (size)", "Waiting to buy (size)."},
      {"bid_traded", "Sold", "sold at this price today", "Sold at this price", "Sold at this price."},
      {"price", "Price", "price", "Price", "Price."},
      {"ask_traded", "Bought", "bought at this price today", "Bought at this price", "Bought at this price."},
      {"ask_size", "Sellers", "size waiting to sell", "Waiting to sell (size)", "Waiting to sell (size)."},
      {"ask_orders", "Orders", "orders waiting to sell", "Orders waiting to sell (count)",
       "Orders waiting to sell (count)."},
      {"sell_orders", "Sell", "my sell orders; click to sell", "My sell orders", "My sell orders."},
      {"delta", "Net", "bought minus sold", "Bought minus sold", "Bought minus sold."},
      {"volume", "Volume", "all trades at this price", "Total traded", "Total traded."},
      {"last_trade", "Last trade", "last trade: size and time", "Last trade (size and time)",
       "Last trade (size and time)."},
      {"count", "Trades", "number of trades", "Number of trades", "Number of trades."},
      {"max_trade", "Largest", "largest trade", "Largest trade", "Largest trade."},
      {"bid_pull_stack", "Buyers +/-", "buy size added or pulled", "Buyers added / pulled", "Buyers added / pulled."},
      {"ask_pull_stack", "Sellers +/-", "sell size added or pulled", "Sellers added / pulled",
       "Sellers added / pulled."},
      {"iceberg", "Refills", "hidden size refilling", "Icebergs (Refills)", "Icebergs (Refills)."},
      {"recent_prints", "Recent", "recent trades ribbon", "Recent trades ribbon", "Recent trades ribbon."},
      {"recent_sold", "R.Sold", "recent sold: size sold here lately, clears on a timer",
       "Recent sold (clears on a timer)", "Recent sold."},
      {"recent_bought", "R.Bght", "recent bought: size bought here lately, clears on a timer",
       "Recent bought (clears on a timer)", "Recent bought."},
  }};
  return k;
}

const DomColumnInfo* dom_column_find(std::string_view key) {
  for (const DomColumnInfo& c : dom_column_catalogue())
    if (c.key == key) return &c;
  return nullptr;
}

std::string_view dom_column_hint(std::string_view key) {
  const DomColumnInfo* c = dom_column_find(key);
  return c ? c->description : std::string_view{};
}

// A permutation of the catalogue keys. A key left out here would also be missing from the default
// visible set, which is filtered from this list.
const std::array<std::string_view, kDomColumnCount>& dom_default_order() {
  static const std::array<std::string_view, kDomColumnCount> k = {
      "delta",          "ask_traded",     "price",     "bid_size",    "recent_bought", "bid_orders", "ask_orders",
      "recent_prints",  "recent_sold",    "ask_size",  "bid_traded",  "volume",        "last_trade", "count",
      "bid_pull_stack", "ask_pull_stack", "max_trade", "sell_orders", "buy_orders",    "iceberg"};
  return k;
}

const std::vector<std::string_view>& dom_default_visible() {
  static const std::vector<std::string_view> k = [] {
    // Lists what is hidden, not what is shown: twenty keys less these seven leave thirteen, in
    // default order. A key added to the order is therefore visible by default unless it is named
    // here too.
    constexpr std::string_view hidden[] = {"bid_orders",  "ask_orders", "last_trade", "max_trade",
                                           "sell_orders", "buy_orders", "iceberg"};
    std::vector<std::string_view> out;
    for (std::string_view key : dom_default_order())
      if (std::find(std::begin(hidden), std::end(hidden), key) == std::end(hidden)) out.push_back(key);
    return out;
  }();
  return k;
}

// Duplicates and keys outside the catalogue are kept as they are. A missing member, one of another
// type and an empty array all give the same empty result.
std::vector<std::string> dom_string_list(const JsonValue& settings, std::string_view member) {
  std::vector<std::string> out;
  const JsonValue* v = settings.is_object() ? core::json_object_get(settings, member) : nullptr;
  if (!v || !v->is_array()) return out;
  for (const JsonValue& e : v->arr)
    if (e.is_string()) out.push_back(e.s);
  return out;
}

namespace {

template <class A, class B>
bool same_list(const A& a, const B& b) {
  // The four-iterator form also compares lengths, so a list that is only a prefix of the other is
  // not equal. Both sides become views because stored lists hold strings and the defaults hold
  // views.
  return std::equal(a.begin(), a.end(), b.begin(), b.end(),
                    [](const auto& x, const auto& y) { return std::string_view(x) == std::string_view(y); });
}

bool contains(const std::vector<std::string>& list, std::string_view k) {
  return std::find(list.begin(), list.end(), k) != list.end();
}

JsonValue strings(const std::vector<std::string>& list) {
  JsonValue a = JsonValue::array();
  for (const std::string& s : list) a.arr.push_back(JsonValue::string(s));
  return a;
}

}  // namespace

// Sequence counts: the default keys in another order differ. An empty list is taken as "not set"
// and never differs by itself.
bool dom_columns_differ(const std::vector<std::string>& order, const std::vector<std::string>& columns) {
  return (!order.empty() && !same_list(order, dom_default_order())) ||
         (!columns.empty() && !same_list(columns, dom_default_visible()));
}

// With order {delta, price, volume}, columns {volume, delta} and price switched on, the result is
// {delta, price, volume}. A shown key that is absent from `order` is dropped, and an empty `order`
// gives an empty list, so pass the full order.
JsonValue dom_column_toggle_patch(const std::vector<std::string>& order, const std::vector<std::string>& columns,
                                  std::string_view k, bool on) {
  std::vector<std::string> shown;
  for (const std::string& key : order)
    if (key == k ? on : contains(columns, key)) shown.push_back(key);
  JsonValue p = JsonValue::object();
  core::json_object_insert(p, "columns", strings(shown));
  return p;
}

JsonValue dom_column_move_patch(const std::vector<std::string>& order, const std::vector<std::string>& columns,
                                size_t i, size_t j) {
  std::vector<std::string> moved = order;
  // An index past the end leaves the order as it was, though the patch is still built. This also
  // covers moving the first column up: 0 - 1 wraps to a huge size_t and fails the bound.
  if (i < moved.size() && j < moved.size()) std::swap(moved[i], moved[j]);
  // Rebuilt from the moved order. Swapping a shown column with a hidden neighbour changes the
  // order list but leaves the shown sequence the same.
  std::vector<std::string> shown;
  for (const std::string& key : moved)
    if (contains(columns, key)) shown.push_back(key);
  JsonValue p = JsonValue::object();
  core::json_object_insert(p, "column_order", strings(moved));
  core::json_object_insert(p, "columns", strings(shown));
  return p;
}

JsonValue dom_columns_reset_patch() {
  JsonValue order = JsonValue::array(), visible = JsonValue::array(), widths = JsonValue::object();
  for (std::string_view k : dom_default_order()) order.arr.push_back(JsonValue::string(std::string(k)));
  for (std::string_view k : dom_default_visible()) visible.arr.push_back(JsonValue::string(std::string(k)));
  // Goes through the catalogue and not the visible set, so hidden columns get their width back
  // too. Members are appended directly, which relies on the catalogue keys being distinct.
  for (const DomColumnInfo& c : dom_column_catalogue())
    widths.obj.emplace_back(std::string(c.key), JsonValue::floating(1.0));
  JsonValue p = JsonValue::object();
  core::json_object_insert(p, "column_order", std::move(order));
  core::json_object_insert(p, "columns", std::move(visible));
  core::json_object_insert(p, "column_widths", std::move(widths));
  return p;
}

std::optional<std::string> dom_title_setting_label(std::string_view key) {
  constexpr std::string_view head = "dom.col.", tail = ".title";
  // The length test must come first and be strict. "dom.col.title" has both the head and the tail
  // because they share a dot, but its 13 characters are fewer than 8 + 6, and the subtraction
  // below would wrap. For "dom.col.price.title", 19 - 8 - 6 leaves the 5 characters of "price".
  if (key.size() <= head.size() + tail.size() || !key.starts_with(head) || !key.ends_with(tail)) return std::nullopt;
  const DomColumnInfo* c = dom_column_find(key.substr(head.size(), key.size() - head.size() - tail.size()));
  if (!c) return std::nullopt;
  return "Column title: " + std::string(c->title) + " (" + std::string(c->key) + ")";
}

}  // namespace qx::app
