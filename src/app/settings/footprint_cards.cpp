/*
 * Reads a chart's "footprint" settings into a plain struct, tells whether they differ from the
 * defaults, and builds the patches that change or reset them. Reading starts from the struct's own
 * initial values and replaces a field only when its key holds a usable value. The default values
 * are spelled out both in the comparison and in the reset patch, so a change to one needs the same
 * change in the other.
 */
#include "app/settings/footprint_cards.hpp"

#include "app/settings/panel_values.hpp"
#include "app/settings/row_model.hpp"

namespace qx::app {

using core::JsonValue;

FootprintCells footprint_cells(const JsonValue& settings) {
  FootprintCells c;
  const JsonValue* fp = settings.is_object() ? core::json_object_get(settings, "footprint") : nullptr;
  if (!fp || !fp->is_object()) return c;
  // Text is taken without checking it against known choices, so an unknown word reaches the struct
  // and counts as changed where that field is compared.
  auto text = [&](std::string_view k, std::string& out) {
    if (const JsonValue* v = core::json_object_get(*fp, k); v && v->is_string()) out = v->s;
  };
  auto flag = [&](std::string_view k, bool& out) {
    if (const JsonValue* v = core::json_object_get(*fp, k); v && v->is_bool()) out = v->b;
  };
  text("content", c.content);
  text("box_size", c.box_size);
  text("box_scale", c.box_scale);
  text("box_grow", c.box_grow);
  text("coloring", c.coloring);
  text("imbalance", c.imbalance);
  if (const JsonValue* v = core::json_object_get(*fp, "row_size"))
    c.fixed_rows = v->is_number() || (v->is_string() && v->s != "auto");
  if (const JsonValue* v = core::json_object_get(*fp, "ticks_per_row"))
    if (auto n = json_whole(*v); n && *n >= 2) c.ticks_per_row = *n;
  flag("show_summary", c.show_summary);
  flag("show_poc", c.show_poc);
  flag("spine", c.spine);
  flag("dim_wicks", c.dim_wicks);
  flag("footer", c.footer);
  return c;
}

bool footprint_cells_changed(const FootprintCells& c) {
  return !(c.content == "bid_ask" && c.coloring == "bars" && !c.fixed_rows && !c.show_summary && c.show_poc &&
           c.box_size == "delta" && c.box_scale == "visible" && c.box_grow == "left");
}

// Reading this object back must satisfy the comparison above; "auto" for row_size, for instance,
// reads back as `fixed_rows` false. The member ticks_per_row is not written.
JsonValue footprint_cells_reset_patch() {
  JsonValue o = JsonValue::object();
  o.obj.emplace_back("content", JsonValue::string("bid_ask"));
  o.obj.emplace_back("coloring", JsonValue::string("bars"));
  o.obj.emplace_back("row_size", JsonValue::string("auto"));
  o.obj.emplace_back("show_summary", JsonValue::boolean(false));
  o.obj.emplace_back("show_poc", JsonValue::boolean(true));
  o.obj.emplace_back("spine", JsonValue::boolean(true));
  o.obj.emplace_back("dim_wicks", JsonValue::boolean(true));
  o.obj.emplace_back("imbalance", JsonValue::string("quiet"));
  o.obj.emplace_back("footer", JsonValue::boolean(true));
  o.obj.emplace_back("box_size", JsonValue::string("delta"));
  o.obj.emplace_back("box_scale", JsonValue::string("visible"));
  o.obj.emplace_back("box_grow", JsonValue::string("left"));
  return sdk::json_object_from_pair1({"footprint", std::move(o)});
}

// Key "spine" with false gives {"footprint": {"spine": false}}, which names no other footprint
// member.
JsonValue footprint_patch(std::string_view key, JsonValue value) {
  return sdk::json_object_from_pair1({"footprint", sdk::json_object_from_pair1({key, std::move(value)})});
}

// A value without a label here, such as "bid_ask", is returned unchanged as a view of the caller's
// text, which must outlive the result.
std::string_view footprint_content_label(std::string_view content) {
  if (content == "trades") return "Trades";
  if (content == "volume_delta") return "Volume / delta";
  if (content == "delta_pct") return "Delta %";
  return content;
}

// Falls back in the same way: "bars" comes back as "bars".
std::string_view footprint_coloring_label(std::string_view coloring) {
  if (coloring == "bid_ask_proportion") return "Bid x ask proportion";
  if (coloring == "heat_volume") return "Heat: volume";
  if (coloring == "heat_trades") return "Heat: trades";
  if (coloring == "heat_delta") return "Heat: delta";
  if (coloring == "solid") return "Solid";
  return coloring;
}

}  // namespace qx::app
