/*
 * Turns a point on a panel into the popover it opens, gives that popover its title, and remembers
 * where popovers were dragged. popover_kind_at goes from the most specific thing under the point
 * to the panel's zone and fills a PopoverTarget, which popover_title later reads back by the same
 * kind numbers and column keys. Both depend on tables whose order carries meaning. The remembered
 * corners are the only changeable state here, one map for the process, reached under a mutex.
 */
#include "app/panel_menus/popover.hpp"

#include <algorithm>
#include <cmath>
#include <map>
#include <mutex>

#include "app/settings/pane_cards.hpp"
#include "app/settings/profile_scope.hpp"

namespace qx::app {
namespace {

// popover_kind_at uses a DOM hit's column number as an index into this table, so a row inserted in
// the middle shifts the meaning of those after it. Titles may repeat, as "Orders" does; the key
// tells the columns apart.
constexpr DomColumnName kDomColumns[] = {
    {"buy_orders", "Buy"},
    {"bid_orders", "Orders"},
    {"bid_size", "Buyers"},
    {"bid_traded", "Sold"},
    {"price", "Price"},
    {"ask_traded", "Bought"},
    {"ask_size", "Sellers"},
    {"ask_orders", "Orders"},
    {"sell_orders", "Sell"},
    {"delta", "Net"},
    {"volume", "Volume"},
    {"last_trade", "Last trade"},
    {"count", "Trades"},
    {"max_trade", "Largest"},
    {"bid_pull_stack", "Buyers +/-"},
    {"ask_pull_stack", "Sellers +/-"},
    {"iceberg", "Refills"},
    {"recent_prints", "Recent"},
    {"recent_sold", "R.Sold"},
    {"recent_bought", "R.Bght"},
};

// Indexed by popover kind. The blanks at 0, 5, 7 and 10 hold the place of kinds whose titles
// popover_title composes itself.
constexpr std::string_view kFixedTitles[] = {
    "",
    "Chart",
    "Footprint",
    "TPO (market profile)",
    "Resting orders",
    "",
    "DOM on the chart",
    "",
    "Tape",
    "Watchlist",
    "",
    "Price scale",
    "Time scale",
    "Drawing",
    "Icebergs",
    "Liquidation map",
    "Candle & chart appearance",
};

struct Positions {
  std::mutex mu;
  // std::less<> lets find take a string_view without building a string first.
  std::map<std::string, std::array<float, 2>, std::less<>> by_kind;
};
Positions& positions() {
  // A function-local static is created on first use, and the language makes that safe when several
  // threads arrive at once.
  static Positions p;
  return p;
}

}  // namespace

std::span<const DomColumnName> dom_column_names() {
  return kDomColumns;
}

std::string_view pane_kind_title(std::string_view pane_kind) {
  for (const PaneKindInfo& k : pane_kinds())
    if (k.name == pane_kind) return k.label;
  return {};
}

std::string popover_title(const PopoverTarget& t, std::span<const std::string_view> symbols,
                          const core::JsonValue& settings, std::string_view pane_kind) {
  switch (t.kind) {
    case 0: {
      // The column index may point past the settings or at something that is not text; the title
      // then ends in the plain word "column".
      const core::JsonValue* p = settings.is_object() ? core::json_object_get(settings, "profiles") : nullptr;
      const bool text = p && p->is_array() && t.index < p->arr.size() && p->arr[t.index].is_string();
      return "Buying and selling: " + (text ? profile_scope_label(p->arr[t.index].s) : std::string("column"));
    }
    case 5:
      if (const std::string_view k = pane_kind_title(pane_kind); !k.empty()) return std::string(k);
      // The index counts from zero, so index 2 reads "Pane 3". This is used only when the pane's
      // kind has no title.
      return "Pane " + std::to_string(t.index + 1);
    case 7:
      // A missing or unknown column key falls through to plain "DOM".
      if (t.column)
        for (const DomColumnName& c : kDomColumns)
          if (c.key == *t.column) return "DOM: " + std::string(c.title);
      return "DOM";
    case 10: {
      // A symbol is at most 31 bytes.
      if (t.instrument >= 1 && t.instrument <= symbols.size())
        return std::string(symbols[t.instrument - 1].substr(0, 31)) + " settings";
      return "Asset settings";
    }
    default:
      // Kinds past the table, kPopoverNone among them, give an empty title.
      return t.kind < std::size(kFixedTitles) ? std::string(kFixedTitles[t.kind]) : std::string();
  }
}

std::optional<PopoverTarget> popover_kind_at(const PopoverPoint& at) {
  if (!at.live) return std::nullopt;
  PopoverTarget t;
  // The order of the tests is the priority. The instrument label wins in every panel; on a chart a
  // drawing comes next, then an iceberg marker, then a liquidation level, and only then the zone
  // under the point.
  if (at.asset) {
    t.kind = 10;
    t.instrument = *at.asset;
    return t;
  }
  if (at.panel_kind == "chart") {
    if (at.drawing) {
      t.kind = 13;
      t.index = *at.drawing;
      return t;
    }
    if (at.markers && chart_iceberg_under(*at.markers, at.x, at.y)) return t.kind = 14, t;
    if (at.liq) return t.kind = 15, t;
  }
  if (at.panel_kind == "dom") {
    t.kind = 7;
    // The DOM's hit holds the price, then the row and the column kind in its low byte.
    const size_t column = size_t(at.b & 0xFF);
    // With b = 0x0302 the low byte is 2, which is "bid_size", in row 3. A number past the table
    // leaves the key empty, and the popover is then about the whole DOM.
    const std::optional<std::string> key = column < std::size(kDomColumns)
                                               ? std::optional<std::string>(std::string(kDomColumns[column].key))
                                               : std::nullopt;
    if (at.tag == 10) {  // a column header
      t.from_header = 1;
      t.column = key;
    } else if (at.tag == 2) {  // a cell
      // The cells of the two own-order columns open nothing, but their headers, handled above,
      // still do.
      if (key == "buy_orders" || key == "sell_orders") return std::nullopt;
      if (key == "iceberg") return t.kind = 14, t;
      t.column = key;
    }
    return t;
  }
  if (at.panel_kind == "tape") return t.kind = 8, t;
  if (at.panel_kind == "watchlist") return t.kind = 9, t;
  if (at.panel_kind != "chart") return std::nullopt;
  // The chart's zones: profile 4 (a column's rows) and 27, 28 (the title and scope header of a
  // column beside the candles), price 5 and time 6 scales, pane body 8 and title 9, resting
  // orders 20, the book's rows 22, titles 23 and edge 24, nothing 25; the plot, the legend and
  // the rest open the chart's own kind.
  switch (at.tag) {
    case 4:
    case 27:
    case 28:
      t.kind = 0;
      t.index = at.a;
      return t;
    case 5:
      return t.kind = 11, t;
    case 6:
      return t.kind = 12, t;
    case 8:  // a pane's body
    case 9:  // its title
      t.kind = 5;
      t.index = at.a;
      return t;
    case 20:
      return t.kind = 4, t;
    case 22:
    case 23:
    case 24:
      return t.kind = 6, t;
    case 25:
      return std::nullopt;
    default:
      // The chart type matters only here, where no zone above claimed the point; an unknown or
      // empty type opens the chart's general settings.
      t.kind = at.chart_type == "tpo"              ? 3
               : at.chart_type == "resting_orders" ? 4
               : at.chart_type == "footprint"      ? 2
                                                   : 1;
      return t;
  }
}

// With o = 100, m = 50 and s = 2, price 40 gives u = 20 and y = 120, or 80 when inverted. In the
// logarithmic form both values are held at 1e-9 or more, so a zero or negative price still gives a
// finite logarithm.
double price_to_y(const PriceToY& map, int64_t price) {
  double u;
  if (map.logarithmic)
    u = std::log(std::max(map.m, 1e-9) / std::max(double(price), 1e-9)) * map.s;
  else
    u = (map.m - double(price)) * map.s;
  return map.inverted ? map.o - u : map.o + u;
}

// The range is uneven around the price: with its y at 100, a = 5 and b = 2, it runs from 93.5 to
// 108.
bool iceberg_marker_hit(const PriceToY& map, int64_t price, double y, double a, double b) {
  const double yp = price_to_y(map, price);
  return yp - 1.3 * a <= y && y <= yp + 4 * b;
}

bool chart_iceberg_under(const ChartMarkerView& v, float x, float y) {
  // An unset mapping has to stop the test here, since the default one would give positions that
  // mean nothing.
  if (v.view_mode != 0 || v.markers_on != 1 || v.mapping == 0xFFFF) return false;
  // Stated as a negated "inside" so that a NaN coordinate counts as outside. Beyond this x is not
  // used: a marker is hit anywhere along its height across the plot.
  if (!(x >= v.plot[0] && x < v.plot[2] && y >= v.plot[1] && y < v.plot[3])) return false;
  for (const std::span<const int64_t>& list : v.markers)
    for (const int64_t p : list)
      if (iceberg_marker_hit(v.map, p, y, v.a, v.b)) return true;
  return false;
}

// The first two names match by their beginning, so "iceberg-3" gives 14 whatever `kind` was, but
// "liq" must be the whole name. Any other name keeps the kind passed in.
uint8_t popover_kind_by_target_name(std::string_view name, uint8_t kind) {
  if (name.size() > 6 && name.starts_with("iceberg")) return 14;
  if (name.size() > 9 && name.starts_with("appearance")) return 16;
  if (name == "liq") return 15;
  return kind;
}

void remember_popover_position(std::string_view key, std::optional<std::array<float, 2>> corner) {
  Positions& p = positions();
  const std::lock_guard lock(p.mu);
  if (corner)
    p.by_kind[std::string(key)] = *corner;
  else if (auto it = p.by_kind.find(key); it != p.by_kind.end())
    p.by_kind.erase(it);
}

std::optional<std::array<float, 2>> remembered_popover_position(std::string_view key) {
  Positions& p = positions();
  const std::lock_guard lock(p.mu);
  // The corner is returned as a copy, so it stays valid after the lock is released.
  if (auto it = p.by_kind.find(key); it != p.by_kind.end()) return it->second;
  return std::nullopt;
}

}  // namespace qx::app
