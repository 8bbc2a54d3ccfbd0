/*
 * Builds the dock layout of a first start and mends the links and instrument numbers of existing
 * layouts. Panels refer to instruments by their 1-based position in the layout's instrument table,
 * so the table's order and the numbers in the panel settings have to agree. build_starter_layout
 * makes the tree, link group and table first, then fills in defaults that depend on them, then
 * docks further panels beside those already there. The repair functions edit the given layout in
 * place through pointers to its panels.
 */
#include "app/start/starter_layout.hpp"

#include <cmath>

#include "core/json.hpp"

namespace qx::app {
namespace {

using core::JsonValue;
using shell::DockLayout;
using shell::DockNode;
using shell::DockPanel;

JsonValue str(std::string_view s) {
  return JsonValue::string(std::string(s));
}
JsonValue arr_of(std::initializer_list<std::string_view> items) {
  JsonValue a = JsonValue::array();
  for (auto s : items) a.arr.push_back(str(s));
  return a;
}
JsonValue obj() {
  return JsonValue::object();
}
void put(JsonValue& o, std::string_view k, JsonValue v) {
  core::json_object_insert(o, k, std::move(v));
}

// Puts the panel in link group 1, the group build_starter_layout creates. Ids are given by hand
// here, so they must differ within the tree; panels docked later take theirs from
// layout_next_panel_id.
DockPanel linked_panel(std::string kind, uint64_t id, JsonValue config) {
  DockPanel p;
  p.kind = std::move(kind);
  p.id = id;
  p.settings = std::move(config);
  p.link = 1;
  return p;
}

// Visits the children before the node's own panels, the same order first_of_kind uses. The
// callback may change a panel, but must not add or remove panels or nodes, as the loops hold
// references into those vectors.
template <class F>
void walk_panels(DockNode& n, F&& f) {
  for (auto& c : n.children) walk_panels(c, f);
  for (auto& p : n.panels) f(p);
}

// The first panel of the kind, depth first.
DockPanel* first_of_kind(DockNode& n, std::string_view kind) {
  for (auto& c : n.children)
    if (DockPanel* p = first_of_kind(c, kind)) return p;
  for (auto& p : n.panels)
    if (p.kind == kind) return &p;
  return nullptr;
}

// The pointers lead into the layout's own vectors, docked panels first and floating ones after.
// They hold only while no panel or node is added, removed or moved.
std::vector<DockPanel*> all_panels_mut(DockLayout& l) {
  std::vector<DockPanel*> out;
  walk_panels(l.root, [&](DockPanel& p) { out.push_back(&p); });
  for (auto& w : l.floating) walk_panels(w.root, [&](DockPanel& p) { out.push_back(&p); });
  return out;
}

// A panel of instrument 1 docked after the first panel of `beside_kind` (in its
// link group), taking `ratio` of the place; nothing when there is none.
void add_after_first(DockLayout& l, std::string_view beside_kind, std::string kind, std::string_view title,
                     shell::SplitDirection dir, float ratio, JsonValue extra) {
  // Only the docked tree is searched, not the floating windows.
  DockPanel* target = first_of_kind(l.root, beside_kind);
  if (!target) return;
  JsonValue settings = obj();
  put(settings, "title", str(title));
  put(settings, "instrument", JsonValue::integer(1));
  // The extra members are appended without a check for duplicate keys, so the caller must not pass
  // "title" or "instrument" again.
  for (auto& m : extra.obj) settings.obj.push_back(std::move(m));
  DockPanel p;
  p.kind = std::move(kind);
  p.id = shell::layout_next_panel_id(l);
  p.settings = std::move(settings);
  // The link is copied from the neighbour before the tree changes, so the new panel follows the
  // same instrument group, or none if the neighbour is unlinked.
  p.link = target->link;
  (void)shell::layout_add_panel(l, target->id, dir, true, ratio, std::move(p));
}

}  // namespace

// The order matters: the position in this list, counted from 1, becomes the number panels use. The
// first entry is instrument 1, which the chart, the DOM and link group 1 start on.
std::vector<VenueSymbol> starter_instruments() {
  return {{"binance", "BTCUSDT"},      {"binance", "ETHUSDT"},      {"binance", "SOLUSDT"},
          {"binance", "XRPUSDT"},      {"binance", "BNBUSDT"},      {"hyperliquid", "BTC-PERP"},
          {"hyperliquid", "ETH-PERP"}, {"hyperliquid", "SOL-PERP"}, {"binanceus", "BTCUSDT"},
          {"binanceus", "ETHUSDT"}};
}

// Both ends are included: 1 and 3 give [1, 2, 3]. A last number below the first, such as 1 and 0
// for an empty table, gives an empty array.
JsonValue instrument_id_list(int64_t first, int64_t last) {
  JsonValue a = JsonValue::array();
  for (int64_t i = first; i <= last; ++i) a.arr.push_back(JsonValue::integer(i));
  return a;
}

// Fills in settings a DOM panel lacks and leaves those it has, so "title", "instrument" and
// "buttons" set earlier survive. A panel of another kind, or one whose settings are not an object,
// is untouched.
void starter_dom_defaults(DockPanel& panel) {
  if (panel.kind != "dom" || !panel.settings.is_object()) return;
  JsonValue widths = obj();
  for (std::string_view col :
       {"buy_orders",     "bid_orders",     "bid_size", "bid_traded",    "price",       "ask_traded",   "ask_size",
        "ask_orders",     "sell_orders",    "delta",    "volume",        "last_trade",  "count",        "max_trade",
        "bid_pull_stack", "ask_pull_stack", "iceberg",  "recent_prints", "recent_sold", "recent_bought"})
    widths.obj.emplace_back(std::string(col),
                            JsonValue::floating(col == "bid_size" ? double(0.7778164148330688f) : 1.0));
  JsonValue traded = obj();
  put(traded, "sold_display", str("both"));
  put(traded, "bought_display", str("both"));
  put(traded, "side", str("toward_price"));
  put(traded, "scale", str("shared"));
  put(traded, "sold_color", JsonValue::null());
  put(traded, "bought_color", JsonValue::null());
  std::pair<std::string_view, JsonValue> defaults[] = {
      {"rows", JsonValue::integer(50)},
      {"auto_rows", JsonValue::boolean(true)},
      {"center", str("band:20")},
      {"center_idle_s", JsonValue::integer(7)},
      {"columns", arr_of({"delta", "ask_traded", "price", "bid_size", "recent_sold", "recent_prints", "recent_bought",
                          "ask_size", "bid_traded", "volume", "bid_pull_stack", "ask_pull_stack", "count"})},
      {"column_order", arr_of({"delta",          "ask_traded",     "price",       "bid_size",   "recent_sold",
                               "recent_prints",  "recent_bought",  "ask_size",    "bid_traded", "volume",
                               "bid_pull_stack", "ask_pull_stack", "count",       "ask_orders", "bid_orders",
                               "last_trade",     "max_trade",      "sell_orders", "buy_orders", "iceberg"})},
      {"column_widths", std::move(widths)},
      {"recent_prints", JsonValue::integer(20)},
      {"recent_reset_s", JsonValue::floating(5.0)},
      {"recent_reset_mode", str("idle")},
      {"recent_flash_ms", JsonValue::integer(400)},
      {"pull_window_ms", JsonValue::integer(10000)},
      {"large_lot", JsonValue::integer(0)},
      {"show_orders", JsonValue::boolean(true)},
      {"show_icebergs", JsonValue::boolean(false)},
      {"iceberg_min_fills", JsonValue::integer(2)},
      {"iceberg_min_qty", JsonValue::integer(0)},
      {"iceberg_stay_s", JsonValue::integer(120)},
      {"traded_style", std::move(traded)},
      {"column_titles", obj()},
      {"recent_prints_direction", str("newest_right")},
  };
  // Only the top level is compared: an existing "traded_style" or "column_widths" is kept whole,
  // even if it lacks some of the members built above.
  for (auto& [k, v] : defaults)
    if (!core::json_object_get(panel.settings, k)) panel.settings.obj.emplace_back(std::string(k), std::move(v));
}

DockLayout build_starter_layout(const std::vector<VenueSymbol>& instruments, bool app_started) {
  DockLayout l;
  // 1. Chart, DOM and watchlist, each following link group 1.
  JsonValue chart = obj();
  put(chart, "title", str("Chart"));
  put(chart, "instrument", JsonValue::integer(1));
  JsonValue bars = obj();
  put(bars, "time", JsonValue::integer(60));
  put(chart, "bars", std::move(bars));
  put(chart, "show_delta", JsonValue::boolean(true));
  put(chart, "delta_scopes", arr_of({"current_bar", "session"}));
  put(chart, "delta_columns", arr_of({"total"}));
  put(chart, "show_iceberg", JsonValue::boolean(true));
  JsonValue dom = obj();
  put(dom, "title", str("DOM"));
  put(dom, "instrument", JsonValue::integer(1));
  put(dom, "buttons", arr_of({"trade.buy", "trade.sell", "trade.flatten"}));
  JsonValue watch = obj();
  put(watch, "title", str("Watchlist"));
  put(watch, "instruments", instrument_id_list(1, 3));
  // 2. The tree.
  DockNode split_a = DockNode::split(shell::SplitDirection::Vertical,
                                     {DockNode::leaf(linked_panel("dom", 2, std::move(dom))),
                                      DockNode::leaf(linked_panel("watchlist", 3, std::move(watch)))},
                                     {0.62f, 0.38f});
  // These shares are provisional; step 7 replaces them with 0.46 and 0.54 if the root still has
  // two parts after the tape is docked.
  l.root =
      DockNode::split(shell::SplitDirection::Horizontal,
                      {DockNode::leaf(linked_panel("chart", 1, std::move(chart))), std::move(split_a)}, {0.6f, 0.4f});
  // 3. The link group.
  shell::LinkGroup g;
  g.id = 1;
  g.color = shell::link_group_color(1);
  g.instrument = 1;
  // Matches the chart's own "bars" setting of time 60, so the group and the chart start on the
  // same bars.
  g.bars = shell::BarType{shell::BarKind::Time, 60, 0};
  l.links.push_back(std::move(g));
  // 4. The instrument table.
  for (const auto& [venue, symbol] : instruments) {
    shell::InstrumentRef r;
    // A name that isn't recognised still takes a place in the table, with no venue or an empty
    // symbol. Skipping it would shift the number of each later instrument.
    r.venue = core::venue_from_name(venue).value_or(core::VenueCode::None);
    r.symbol = core::symbol_from_text(symbol).value_or(core::Symbol{});
    l.instruments.push_back(r);
  }
  // The watchlist needs the final count, so this comes after the table is filled. The defaults go
  // in before further panels are docked, which is why the heat map, also of kind "chart", doesn't
  // receive the "profiles" setting.
  const int64_t n = int64_t(l.instruments.size());
  // 5. Per-panel defaults.
  walk_panels(l.root, [&](DockPanel& p) {
    if (p.kind == "watchlist") put(p.settings, "instruments", instrument_id_list(1, n));
    if (p.kind == "chart") put(p.settings, "profiles", arr_of({"session"}));
    if (p.kind == "dom" && app_started) starter_dom_defaults(p);
  });
  // 6. The tape beside the DOM.
  add_after_first(l, "dom", "tape", "Tape", shell::SplitDirection::Horizontal, 0.38f, obj());
  // 7. The root's share.
  if (l.root.is_split() && l.root.ratios.size() == 2) l.root.ratios = {0.46f, 0.54f};
  shell::layout_normalize(l);
  return l;
}

// The heat map is an ordinary "chart" panel told apart by its "chart_type" setting. It joins the
// link group of the first docked chart; without one, no panel is added.
void starter_add_heat_map(DockLayout& l) {
  JsonValue heat = obj();
  put(heat, "chart_type", str("resting_orders"));
  add_after_first(l, "chart", "chart", "Heatmap", shell::SplitDirection::Vertical, 0.42f, std::move(heat));
  shell::layout_normalize(l);
}

DockLayout run_starter_layout(bool practice, bool app_started) {
  DockLayout l = build_starter_layout(starter_instruments(), app_started);
  // Practice data has a book worth seeing as it evolves.
  if (practice) starter_add_heat_map(l);
  return l;
}

// Points panels whose "instrument" number lies outside the table at an existing entry, and returns
// one message for each change. With 3 instruments, a panel on number 7 whose link group is on 2
// gets 2; an unlinked one gets 1. Lists under "instruments" are not examined.
std::vector<std::string> layout_instrument_repairs(DockLayout& layout) {
  std::vector<std::string> out;
  const int64_t n = int64_t(layout.instruments.size());
  // With an empty table no number would be valid, not even the fallback 1.
  if (n == 0) return out;
  for (DockPanel* p : all_panels_mut(layout)) {
    int64_t replacement = 1;
    // The group's instrument is used only if it is itself within the table; otherwise the fallback
    // stays 1.
    if (p->link) {
      for (const auto& g : layout.links)
        if (g.id == *p->link && g.instrument && *g.instrument >= 1 && int64_t(*g.instrument) <= n) {
          replacement = *g.instrument;
          break;
        }
    }
    if (!p->settings.is_object()) continue;
    core::JsonValue* v = core::json_object_get(p->settings, "instrument");
    if (!v) continue;
    int64_t num = 0;
    // A whole number stored as a float counts as well: 7.0 is read as 7, while 7.5 is left as it
    // is. The range test comes before the cast because converting a float outside int64_t is
    // undefined; the upper bound is exclusive, as 2^63 itself doesn't fit.
    if (v->is_int()) {
      num = v->i;
    } else if (v->is_float() && std::isfinite(v->f) && std::trunc(v->f) == v->f && v->f >= -9.2233720368547758e18 &&
               v->f < 9.2233720368547758e18) {
      num = int64_t(v->f);
    } else {
      continue;
    }
    if (num >= 1 && num <= n) continue;
    *v = JsonValue::integer(replacement);
    out.push_back("A " + p->kind + " panel pointed at a symbol that no longer exists (number " + std::to_string(num) +
                  "); it now shows symbol " + std::to_string(replacement) + ".");
  }
  return out;
}

// Puts unlinked chart, DOM and tape panels, floating ones included, into link group 1, once per
// layout. The "links_default" key marks a layout as handled whatever its value, and is added
// before the early return below, so a layout with nothing to link isn't looked at again either.
void apply_default_links(DockLayout& layout) {
  for (const auto& m : layout.extras)
    if (m.key == "links_default") return;
  layout.extras.emplace_back("links_default", JsonValue::boolean(true));
  std::vector<DockPanel*> all = all_panels_mut(layout), candidates;
  bool any_linked = false;
  for (DockPanel* p : all) {
    any_linked = any_linked || p->link.has_value();
    if ((p->kind == "chart" || p->kind == "dom" || p->kind == "tape") && !p->link) candidates.push_back(p);
  }
  // A lone candidate has nothing to follow, unless some panel of whatever kind is already linked.
  if (candidates.size() < 2 && !any_linked) return;
  DockPanel* source = nullptr;
  for (DockPanel* p : candidates)
    if (p->kind == "chart") {
      source = p;
      break;
    }
  // The first chart sets the group's instrument; without a chart, the first DOM or tape does.
  if (!source && !candidates.empty()) source = candidates.front();
  std::optional<uint32_t> instrument;
  // Read before the loop below links the panels, while the source is still unlinked.
  if (source) instrument = shell::layout_panel_instrument(layout, source->id);
  for (DockPanel* p : candidates) {
    shell::layout_link_group_entry(layout, 1);
    p->link = 1;
  }
  // A group 1 that already has an instrument keeps it; the source's number only fills an empty
  // one.
  if (instrument) {
    for (auto& g : layout.links)
      if (g.id == 1 && !g.instrument) {
        shell::LinkGroupChange c;
        c.kind = shell::LinkGroupChange::Kind::SetInstrument;
        c.instrument = *instrument;
        shell::layout_link_group_apply(layout, 1, c);
        break;
      }
  }
}

// One instrument on another venue is enough for false, and so is an entry whose venue is None. An
// empty table also gives false, since it names no closed venue.
bool layout_only_closed_venues(const DockLayout& layout) {
  if (layout.instruments.empty()) return false;
  for (const auto& r : layout.instruments)
    if (r.venue != core::VenueCode::Coinbase && r.venue != core::VenueCode::Kraken &&
        r.venue != core::VenueCode::Schwab)
      return false;
  return true;
}

}  // namespace qx::app
