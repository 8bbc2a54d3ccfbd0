/*
 * Carries changed settings into the running program: a key written in the window becomes a JSON
 * patch for the open panels or a call to the part that depends on it, and the settings are then
 * saved. settings_phase collects panel copies, runs the window body and passes what it recorded to
 * settings_window_answers, which sends every changed key through settings_key_changed. The symbol
 * dialog is a second phase, alive as long as symbol_entry_request in CommandState is set. State
 * that outlives a frame, such as the open flag, half-typed texts, the product list and its worker,
 * sits in CommandState.
 */
#include "app/settings/settings_phase.hpp"

#include <imgui.h>

#include <algorithm>
#include <cmath>

#include "app/accounts/feeds_app.hpp"
#include "app/app.hpp"
#include "app/chrome/app_chrome.hpp"
#include "app/cloud/cloud_sync_frame.hpp"
#include "app/commands/app_commands.hpp"
#include "app/commands/command_state.hpp"
#include "app/frame/diag_snapshot.hpp"
#include "app/panel_menus/panel_menus.hpp"
#include "app/panels/panel_config.hpp"
#include "app/settings/panel_values.hpp"
#include "app/settings/popover_cards.hpp"
#include "app/settings/settings_bodies.hpp"
#include "app/settings/settings_window.hpp"
#include "app/start/clock.hpp"
#include "app/symbols/builtin.hpp"
#include "app/symbols/coinbase_products.hpp"
#include "app/symbols/product_list.hpp"
#include "app/symbols/suggestions.hpp"
#include "app/symbols/symbol_index.hpp"
#include "app/trading/order_risk.hpp"
#include "app/windows/feature_windows_state.hpp"
#include "core/multifeed.hpp"
#include "core/utf8.hpp"
#include "keychain/keychain.hpp"
#include "sdk/docs/keys.hpp"
#include "sdk/host/host.hpp"
#include "shell/keymap.hpp"
#include "shell/settings.hpp"
#include "shell/settings_secrets.hpp"

namespace qx::app {
namespace {

using core::JsonValue;

std::optional<int64_t> whole(const JsonValue& v) {
  if (v.is_int()) return v.i;
  if (v.is_float() && std::isfinite(v.f) && v.f == std::floor(v.f) && std::fabs(v.f) < 9.2e18) return int64_t(v.f);
  return std::nullopt;
}

// Reads the element list without looking at the value's type, so callers check is_array first.
JsonValue scopes_of(const JsonValue& arr) {
  JsonValue out = JsonValue::array();
  out.arr = migrate_delta_scopes(arr.arr);
  return out;
}

// Two settings share one panel member, so a change to either rebuilds the whole "center" value:
// with a band of 10 it reads "band:10", while under "mid" or "last" a new band sends the same word
// again. "manual" gives no patch, and propagate then leaves the panels as they are.
std::optional<JsonValue> center_patch(App& app) {
  const std::string center = shell::settings_get_string(app.settings, "dom.center").value_or("recenter");
  const int64_t band = dom_edge_band(app.settings);
  if (center == "manual") return std::nullopt;
  if (center == "mid" || center == "last") return sdk::json_object_from_pair1({"center", JsonValue::string(center)});
  return sdk::json_object_from_pair1({"center", JsonValue::string("band:" + std::to_string(band))});
}

// Sends one changed setting to every open panel of its kind. The part of the key before the first
// dot must equal the panel kind: "dom.rows" reaches the panels of kind "dom".
void propagate(App& app, std::string_view key) {
  const auto patch = settings_panel_patch(app, key);
  if (!patch) return;
  const std::string_view kind = key.substr(0, key.find('.'));
  std::vector<uint64_t> ids;
  for (const shell::DockPanel* p : shell::layout_all_panels(app.layout))
    if (p->kind == kind) ids.push_back(p->id);
  // A panel without a host is passed over here, and a repaint is asked for when the host's sync
  // returns true.
  for (uint64_t id : ids)
    if (auto it = app.panels.find(id); it != app.panels.end() && it->second.host)
      if (sdk::panel_host_sync(*it->second.host, *patch)) it->second.needs_paint = true;
  // This key is also written straight into the layout's panel settings, so panels that have no
  // host yet get it too.
  if (key == "dom.ticks_per_row")
    for (uint64_t id : ids)
      if (shell::DockPanel* p = shell::layout_find_panel_mut(app.layout, id)) {
        // Members can be inserted into an object alone, so settings of another type are replaced
        // by an empty one first.
        if (!p->settings.is_object()) p->settings = JsonValue::object();
        core::json_object_insert(p->settings, "ticks_per_row",
                                 core::json_object_get(*patch, "ticks_per_row")
                                     ? *core::json_object_get(*patch, "ticks_per_row")
                                     : JsonValue::null());
        // Cleared together with the new value, so that the stored settings do not keep auto_rows
        // on beside a chosen row size.
        core::json_object_insert(p->settings, "auto_rows", JsonValue::boolean(false));
      }
  // Comes after both loops, when the hosts and the stored settings already hold the patch.
  sync_panels_into_layout(app.panels, app.layout);
  app.note_layout_changed();
}

}  // namespace

// The instrument a panel shows, as the data connection defines it; none before it is known.
std::optional<core::Instrument> panel_instrument(App& app, uint64_t panel) {
  // Looks the layout's number up by instrument id, not by position in the list. The result is a
  // copy, so it stays valid when the connection goes away.
  const auto index = shell::layout_panel_instrument(app.layout, panel);
  if (!index || !app.connection || !app.connection->live) return std::nullopt;
  for (const core::Instrument& i : app.connection->live->engine_instruments)
    if (i.id == *index) return i;
  return std::nullopt;
}

// The chart's traded amount over its last hour, as the frame left it for the chart's own widgets.
BarPace panel_bar_pace(App& app, uint64_t panel) {
  // Found under the id built from "bar_context" and the panel number, so writer and reader must
  // use the same pair. With no entry the caller gets a default BarPace.
  if (const BarContext* bc = app.toolkit.ui_memory().get<BarContext>(ui_child_id("bar_context", panel)))
    return {bc->recent_present == 1, bc->recent_sum, bc->recent_span_ns, bc->size_scale, bc->scale_known == 1};
  return {};
}

namespace {

// Sets every chart through its own UI action with the nested patch {"liq": {"on": true}}, instead
// of going through propagate, since the key's section "overlays" is not a panel kind.
void each_chart_liquidations(App& app) {
  const auto v = shell::settings_get_value(app.settings, "overlays.liquidations");
  // A missing value or one that is not a boolean counts as off.
  const bool on = v && v->is_bool() && v->b;
  for (const shell::DockPanel* p : shell::layout_all_panels(app.layout))
    if (p->kind == "chart")
      apply_ui_action(app, ui_panel_patch(sdk::json_object_from_pair1(
                                              {"liq", sdk::json_object_from_pair1({"on", JsonValue::boolean(on)})}),
                                          p->id));
}

// White space of every kind goes, a pasted no-break space too, so a refusal quotes the
// symbol as it will be read.
std::string trim_upper(std::string_view t) {
  return ascii_upper(core::trim_unicode_white(t));
}

// The dialog's form when CommandState has no symbol_entry_form set. It wraps the request and the
// matches in an AddSymbolState, runs the shared body and turns what the body left there into
// answers.
SymbolEntryAnswers symbol_entry_builtin_form(SymbolEntryRequest& req, const std::optional<std::string>& status,
                                             const std::vector<std::string>& matches) {
  bool add = false;
  AddSymbolState st{req.venue, req.typed, add};
  st.message = status;
  for (const std::string& m : matches) {
    const auto split = core::multifeed_split_symbol(m);
    st.suggestions.push_back({m, std::string(split.base.view()), std::string(split.quote.view())});
  }
  symbol_entry_body(st);
  SymbolEntryAnswers a;
  a.submit = add;
  a.picked = std::move(st.picked);
  a.close = st.cancel;
  return a;
}

// The product list: one load a run, started when the dialog first needs it and not
// again after a failure until the dialog is closed; polled without waiting.
void poll_product_list(App& app, CommandState& s) {
  // A list, a running worker or an error each block a new start, which is what keeps this from
  // loading again on every frame.
  if (!s.product_list && !s.product_list_worker && !s.product_list_error) {
    // A loader set beforehand is kept; the Coinbase source is the fallback.
    if (!s.product_loader) s.product_loader = coinbase_product_list_source(std::string(kCoinbaseRest));
    s.product_list_worker = product_list_start(s.product_loader);
    // Without an error noted here the next frame would try to start the worker again.
    if (!s.product_list_worker) s.product_list_error = kProductListNotStarted;
  }
  if (!s.product_list_worker) return;
  std::optional<ProductListResult> got;
  switch (s.product_list_worker->try_recv(got)) {
    case import::RecvStatus::Empty:
      // Nothing has arrived yet, so a later frame is requested to poll again even without input.
      app.toolkit.request_repaint_after(100'000'000);
      return;
    case import::RecvStatus::Ready:
      if (*got)
        s.product_list = std::move(**got);
      else
        s.product_list_error = std::move(got->error());
      break;
    case import::RecvStatus::Closed:
      s.product_list_error = kProductListStopped;
      break;
  }
  // By now either the list or the error is set, so dropping the worker does not lead to a second
  // load.
  s.product_list_worker.reset();
  app.toolkit.request_repaint();
}

void symbol_entry(App& app, CommandState& s) {
  if (!s.symbol_entry_request) return;
  // The request is taken out for the frame and put back on the last line. Every return in between
  // therefore closes the dialog.
  SymbolEntryRequest req = std::move(*s.symbol_entry_request);
  s.symbol_entry_request.reset();
  const bool coinbase = req.venue == "coinbase";
  std::vector<std::string> matches;
  std::optional<std::string> status;
  if (coinbase) {
    poll_product_list(app, s);
    if (s.product_list) matches = product_matches(*s.product_list, req.typed, 8);
    // A load error goes before the loading text, and the "no match" text needs a loaded list and
    // some typed text, so an empty field shows no complaint.
    if (s.product_list_error)
      status = "The Coinbase product list could not be loaded (" + *s.product_list_error +
               "). Symbols already in your layout still work; close and reopen this to try again.";
    else if (!s.product_list)
      status = "Loading the Coinbase product list...";
    else if (!normalize_symbol_key(req.typed).empty() && product_matches(*s.product_list, req.typed, 1).empty())
      status = no_product_match_text(req.typed);
  }
  SymbolEntryAnswers a;
  // The height every new window of the program takes (420 points, as the quick tour); the
  // width fits the exchange row, which 340 points would cut at its last name.
  ImGui::SetNextWindowSize(ImVec2(0, 420), ImGuiCond_FirstUseEver);
  // Begin returns false while the window is collapsed; the answers then stay at their defaults and
  // nothing is submitted. End has to be called in either case.
  if (ImGui::Begin("Add a symbol", nullptr, ImGuiWindowFlags_NoSavedSettings))
    a = s.symbol_entry_form ? s.symbol_entry_form(req, status, matches)
                            : symbol_entry_builtin_form(req, status, matches);
  ImGui::End();
  bool close = a.close;
  if (a.picked || a.submit) {
    // A clicked suggestion wins over the typed text.
    std::optional<std::string> symbol = a.picked;
    // Submitting typed text for Coinbase takes the first match. Without a match a toast says so
    // and the dialog stays open.
    if (!symbol && coinbase && s.product_list) {
      auto first = product_matches(*s.product_list, req.typed, 1);
      if (first.empty())
        push_toast(app.toasts, no_product_match_text(req.typed), clock_now_ns());
      else
        symbol = first.front();
    } else if (!symbol) {
      // Other venues, and Coinbase while its list is not loaded, take the text as typed apart from
      // outer white space and case: " btc-usd " becomes "BTC-USD".
      symbol = trim_upper(req.typed);
    }
    // An empty result means the switch was made. Otherwise the dialog stays open with the typed
    // text.
    if (symbol && !switch_panel_symbol(app, std::nullopt, req.venue, *symbol)) {
      s.palette_index.reset();  // the palette lists the layout's instruments anew
      close = true;
    }
  }
  if (close) {
    // Opening the dialog again tries a failed load again.
    if (!s.product_list) s.product_list_error.reset();
    return;
  }
  // Put back with this frame's edits, so the next frame shows the dialog again.
  s.symbol_entry_request = std::move(req);
}

}  // namespace

// Turns a setting into the patch a panel understands, or nothing when the key has no value, is not
// in the schema, has no panel member or holds a value of the wrong type for its branch.
std::optional<JsonValue> settings_panel_patch(App& app, std::string_view key) {
  const auto value = shell::settings_get_value(app.settings, key);
  if (!value || !shell::schema_find(key)) return std::nullopt;
  const JsonValue& v = *value;
  struct Plain {
    std::string_view key, member;
  };
  // Keys whose value goes over unchanged under another member name: "tape.side" becomes
  // "aggressor".
  constexpr Plain plain[] = {
      {"dom.rows", "rows"},
      {"dom.columns", "columns"},
      {"dom.show_orders", "show_orders"},
      {"dom.ticks_per_row", "ticks_per_row"},
      {"dom.recent_trades", "recent_prints"},
      {"dom.pull_window_ms", "pull_window_ms"},
      {"dom.recent_reset_s", "recent_reset_s"},
      {"dom.recent_flash_ms", "recent_flash_ms"},
      {"dom.recenter_idle_s", "center_idle_s"},
      {"dom.recent_reset_mode", "recent_reset_mode"},
      {"dom.recent_prints_direction", "recent_prints_direction"},
      {"tape.rows", "rows"},
      {"tape.side", "aggressor"},
      {"chart.ticks_per_row", "ticks_per_row"},
      {"chart.value_area_pct", "value_area_pct"},
  };
  for (const Plain& p : plain)
    if (key == p.key) return sdk::json_object_from_pair1({p.member, v});
  // "dom.col." has 8 characters and ".title" 6, so "dom.col.bid.title" (17) gives substr(8, 3),
  // "bid". The length test matters for "dom.col.title": its 13 characters pass both other tests by
  // sharing a dot, and 13 - 14 would wrap around.
  if (key.size() >= 14 && key.starts_with("dom.col.") && key.ends_with(".title"))
    return sdk::json_object_from_pair1(
        {"column_titles", sdk::json_object_from_pair1({key.substr(8, key.size() - 14), v})});
  if (key == "dom.center" || key == "dom.recenter_band_pct") return center_patch(app);
  if (key == "chart.show_delta") {
    if (!v.is_bool()) return std::nullopt;
    // Switching off is sent as an empty profile list.
    if (!v.b) return sdk::json_object_from_pair1({"profiles", JsonValue::array()});
    JsonValue s = JsonValue::array();
    if (auto scopes = shell::settings_get_value(app.settings, "chart.delta_scopes"); scopes && scopes->is_array())
      s = scopes_of(*scopes);
    // Without this fallback, switching on with no stored scopes would send the same empty list as
    // switching off.
    if (s.arr.empty()) {
      s.arr.push_back(JsonValue::string("current_bar"));
      s.arr.push_back(JsonValue::string("session"));
    }
    return sdk::json_object_from_pair1({"profiles", std::move(s)});
  }
  if (key == "chart.delta_scopes")
    return v.is_array() ? std::optional(sdk::json_object_from_pair1({"profiles", scopes_of(v)})) : std::nullopt;
  // A value of 200 is sent as "latest:200"; one with a fraction gives no patch.
  if (key == "chart.candles_shown") {
    if (auto n = whole(v))
      return sdk::json_object_from_pair1({"window", JsonValue::string("latest:" + std::to_string(*n))});
    return std::nullopt;
  }
  if (key == "chart.delta_columns") {
    if (!v.is_array()) return std::nullopt;
    // "delta" is put in front of the chosen columns, so two chosen columns are sent as three and
    // an empty choice still sends one.
    JsonValue cols = JsonValue::array();
    cols.arr.push_back(JsonValue::string("delta"));
    cols.arr.insert(cols.arr.end(), v.arr.begin(), v.arr.end());
    return sdk::json_object_from_pair1({"profile_columns", std::move(cols)});
  }
  return std::nullopt;
}

// Picks the follow-up work by the key's section, or by the whole key for sync and liquidations.
// The new value must already be in the store, because the callees read it from there.
void settings_key_changed(App& app, std::string_view key) {
  const std::string_view section = key.substr(0, key.find('.'));
  if (section == "appearance" || section == "time") {
    chrome_apply_appearance(app);
  } else if (section == "risk") {
    safety_limits_changed(app);
  } else if (section == "keymap") {
    (void)shell::keymap_apply_preset(key, app.settings, app.key_bindings);
  } else if (key == "sync.enabled" || key == "sync.backend" || key == "sync.folder" || key == "sync.server_url") {
    // A sync that failed on the old place or switch starts again at once, not after its back-off.
    cloud_sync_settings_changed(*app.feature_windows->cloud_sync);
  } else if (key == "overlays.liquidations") {
    each_chart_liquidations(app);
  } else if (section == "dom" || section == "tape" || section == "chart") {
    propagate(app, key);
  }
  // Runs for every key, also for those no branch above handles.
  app.save_settings_json();
}

void settings_phase(App& app) {
  CommandState& s = command_state(app);
  if (!s.settings_open) return;
  // A moved-from optional still counts as set, so the reset below is what limits the request to
  // one frame.
  std::optional<std::string> request = std::move(s.settings_section_request);
  s.settings_section_request.reset();
  const float h = float(app.toolkit.window_size()[1]);
  // The first height is the program window's less 120, held within 420 and 760: 700 gives 580,
  // 1000 gives 760.
  ImGui::SetNextWindowSize(ImVec2(720, std::clamp(h - 120, 420.0f, 760.0f)), ImGuiCond_FirstUseEver);
  ImGui::SetNextWindowSizeConstraints(ImVec2(560, 0), ImVec2(FLT_MAX, FLT_MAX));
  bool open = true;
  SettingsWindowState st{app.settings, s.settings_advanced, s.settings_search_text, s.settings_section,
                         s.settings_edit_texts};
  st.open_at = std::move(request);
  if (app.feature_windows) st.recordings_note = app.feature_windows->retention_last_status;
  for (const shell::DockPanel* p : shell::layout_all_panels(app.layout)) {
    if (p->kind != "chart" && p->kind != "dom") continue;
    // Starts from the layout's settings; a panel with a live host replaces them with its current
    // values below.
    PanelCopy copy{p->id, p->settings, panel_instrument(app, p->id)};
    if (auto it = app.panels.find(p->id); it != app.panels.end() && it->second.host && it->second.host->panel)
      copy.settings = it->second.host->panel->settings_to_json();
    (p->kind == "chart" ? st.chart_panels : st.dom_panels).push_back(std::move(copy));
  }
  // Returns the error text, or nothing on success. The value goes into the store first, because
  // the keychain save reads it from there; of several failures the first is reported.
  st.write_secret = [&app](std::string_view key, std::string_view value) -> std::optional<std::string> {
    if (auto r = shell::shell_settings_set_text(app.settings, key, JsonValue::string(std::string(value))); !r)
      return shell::shell_error_text(r.error());
    const auto failed = shell::settings_secrets_save(app.settings, keychain::default_keychain());
    if (!failed.empty()) return failed.front();
    return std::nullopt;
  };
  // ImGui takes the window's identity from "###settings", so position and size stay when the title
  // changes with the advanced switch.
  const std::string title = std::string(s.settings_advanced ? "Advanced settings" : "Settings") + "###settings";
  if (ImGui::Begin(title.c_str(), &open, ImGuiWindowFlags_NoSavedSettings)) settings_window(st);
  ImGui::End();
  // Closing drops half-typed field texts, so the window opens again with the stored values.
  if (!open) {
    s.settings_open = false;
    s.settings_edit_texts.clear();
  }
  // Also runs on the frame that closes the window, so changes made in that frame are still
  // applied.
  settings_window_answers(app, st);
}

void settings_window_answers(App& app, SettingsWindowState& st) {
  if (st.picked_theme) run_command(app, "theme.set." + *st.picked_theme);
  // The button opens the window (the command would close one already open) and has
  // its figures rebuilt at once, also when it was open already.
  if (st.open_diagnostics && app.feature_windows) {
    app.feature_windows->diagnostics_open = true;
    diag_window_opened(app);
  }
  // Setting changes go out before the iceberg card's patches, which are moved out of the state
  // here.
  for (const std::string& key : st.changed_keys) settings_key_changed(app, key);
  for (auto& [id, patch] : st.panel_patches) apply_ui_action(app, ui_panel_patch(std::move(patch), id));
}

void symbol_entry_phase(App& app) {
  symbol_entry(app, command_state(app));
}

// Ids come back in the order symbol_suggestions gives them, at most limit of them; the dialog
// relies on the first when typed text is submitted.
std::vector<std::string> product_matches(const std::vector<std::string>& products, std::string_view text,
                                         size_t limit) {
  // The product list holds ids only; each one's coin and quote come from the id itself.
  std::vector<CatalogueEntry> catalogue;
  catalogue.reserve(products.size());
  for (const std::string& p : products) {
    const auto split = core::multifeed_split_symbol(p);
    catalogue.push_back({p, std::string(split.base.view()), std::string(split.quote.view())});
  }
  std::vector<std::string> out;
  for (CatalogueEntry& e : symbol_suggestions(&catalogue, text, limit)) out.push_back(std::move(e.id));
  return out;
}

std::string no_product_match_text(std::string_view typed) {
  return no_coinbase_match_message(typed);
}

}  // namespace qx::app
