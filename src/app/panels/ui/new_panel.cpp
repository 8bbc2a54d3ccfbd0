// The configuration a panel added by the user starts with.
#include "app/panels/new_panel.hpp"

#include "app/start/starter_layout.hpp"

namespace qx::app {

shell::DockPanel new_panel_for_kind(const shell::DockLayout& layout, std::optional<uint64_t> focused,
                                    std::string_view kind, bool theme_heat) {
  shell::DockPanel p;
  p.kind = std::string(kind);
  p.id = shell::layout_next_panel_id(layout);
  p.settings = core::JsonValue::object();
  uint32_t slot = 1;
  if (focused)
    if (auto k = shell::layout_panel_instrument(layout, *focused)) slot = *k;
  if (kind == "fills" || kind == "orders" || kind == "balances" || kind == "positions") return p;
  if (kind == "watchlist") {
    core::json_object_insert(p.settings, "instruments", instrument_id_list(1, int64_t(layout.instruments.size())));
    return p;
  }
  core::json_object_insert(p.settings, "instrument", core::JsonValue::integer(slot));
  if (kind == "chart") {
    core::json_object_insert(p.settings, "bars", *core::json_parse(R"({"time":60})"));
    core::json_object_insert(p.settings, "delta_scopes", *core::json_parse(R"(["current_bar","session"])"));
    core::json_object_insert(p.settings, "delta_columns", *core::json_parse(R"(["total"])"));
    if (theme_heat) core::json_object_insert(p.settings, "show_heat", core::JsonValue::boolean(true));
  }
  if (kind == "dom") starter_dom_defaults(p);
  return p;
}

}  // namespace qx::app
