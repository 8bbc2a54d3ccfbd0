/*
 * Turns a chart's stored "liq" and "tick_trace" objects into typed settings and builds the patches
 * that change or reset them. Reading starts from default-constructed settings, so a missing or
 * refused object yields plain defaults. The changed checks take those typed settings, while the
 * resets are built from the defaults alone and leave "on" out of the patch.
 */
#include "app/settings/liq_cards.hpp"

#include <cmath>

#include "app/settings/panel_values.hpp"

namespace qx::app {

using core::JsonValue;

scene::LiqSettings liq_card_settings(const JsonValue& settings) {
  scene::LiqSettings s;
  // A refused read replaces s with a fresh object, so nothing it may have filled in before failing
  // survives.
  if (settings.is_object())
    if (const JsonValue* liq = core::json_object_get(settings, "liq"))
      if (!scene::read_liq_settings(s, *liq)) s = scene::LiqSettings{};
  return s;
}

bool liq_look_changed(const scene::LiqSettings& s) {
  // The tolerance absorbs float rounding: 0.55 stored as a float widens to about 0.550000012,
  // which an exact comparison with the double 0.55 would call changed.
  return !(s.palette == 0 && std::fabs(double(s.intensity) - 0.55) <= 1e-6 && s.top_levels && s.smooth && s.profile);
}

JsonValue liq_look_reset_patch() {
  // The amounts, opacity and intensity come from the default object, but the palette, colours and
  // switches are literals. Changing one of those defaults in LiqSettings means changing it here
  // too.
  const scene::LiqSettings d;
  JsonValue o = JsonValue::object();
  o.obj.emplace_back("min_usd", JsonValue::floating(d.min_usd));
  o.obj.emplace_back("max_usd", JsonValue::floating(d.max_usd));
  o.obj.emplace_back("sell_color", JsonValue::string(""));
  o.obj.emplace_back("buy_color", JsonValue::string(""));
  o.obj.emplace_back("opacity", JsonValue::floating(double(d.opacity)));
  o.obj.emplace_back("log_scale", JsonValue::boolean(true));
  o.obj.emplace_back("top_levels", JsonValue::boolean(true));
  o.obj.emplace_back("palette", JsonValue::string("aurora"));
  o.obj.emplace_back("intensity", JsonValue::floating(double(d.intensity)));
  o.obj.emplace_back("smooth", JsonValue::boolean(true));
  o.obj.emplace_back("profile", JsonValue::boolean(true));
  o.obj.emplace_back("fade_crossed", JsonValue::boolean(true));
  return sdk::json_object_from_pair1({"liq", std::move(o)});
}

JsonValue liq_patch(std::string_view key, JsonValue value) {
  return sdk::json_object_from_pair1({"liq", sdk::json_object_from_pair1({key, std::move(value)})});
}

}  // namespace qx::app

#include "scene/flow/tick_trace_write.hpp"

namespace qx::app {

scene::TickTraceSettings tick_trace_card_settings(const JsonValue& settings) {
  const scene::TickTraceSettings d;
  if (settings.is_object())
    if (const JsonValue* t = core::json_object_get(settings, "tick_trace"))
      if (auto r = scene::read_tick_trace_settings(*t, d)) return *r;
  return d;
}

bool tick_trace_changed(const scene::TickTraceSettings& s) {
  if (!s.on) return false;
  scene::TickTraceSettings d;
  // Matching the switch first keeps "on" itself from counting as a difference in the whole-object
  // comparison.
  d.on = true;
  return !(s == d);
}

JsonValue tick_trace_reset_patch() {
  const JsonValue all = scene::write_tick_trace_settings(scene::TickTraceSettings{});
  JsonValue o = JsonValue::object();
  // Filtering the written defaults, rather than naming keys, means a member added to the writer
  // joins the reset by itself.
  for (const core::JsonMember& m : all.obj)
    if (m.key != "on") o.obj.push_back(m);
  return sdk::json_object_from_pair1({"tick_trace", std::move(o)});
}

}  // namespace qx::app
