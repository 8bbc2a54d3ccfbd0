// The cards of list panels and instruments in a settings popover: a tape's or
// watchlist's column order, a watchlist's symbols, and an instrument's line, its
// exchanges and the defaults every chart and DOM of it follows.
#include <imgui.h>

#include <algorithm>
#include <cmath>

#include "app/accounts/feed_change.hpp"
#include "app/accounts/symbol_switch.hpp"
#include "app/chrome/ui_style.hpp"
#include "app/panels/link_change.hpp"
#include "app/settings/panel_values.hpp"
#include "app/settings/profile_cards.hpp"
#include "app/settings/row_model.hpp"
#include "app/settings/ui/card_parts.hpp"
#include "sdk/docs/keys.hpp"

namespace qx::app {

using core::JsonValue;

// ---- columns and symbols of lists

// "Columns": each column name with its arrows; a move queues the whole new order. An arrow
// that came up under a resting pointer (the rows just moved) takes the click completed over it.
void columns_card(uint64_t panel, const JsonValue& settings, std::vector<UiAction>& out) {
  inline_card("Columns", "Use the arrows to move a column", false, [&] {
    const std::vector<std::string> order = json_text_list(settings, "column_order");
    for (size_t k = 0; k < order.size(); ++k) {
      // The arrows carry the same text from row to row, so the row's index keeps their ids apart;
      // a name would not do if a column were listed twice.
      ImGui::PushID(int(k));
      // Two arrows and the gap between them.
      const float arrow = ui_item_width(32), controls = 2 * arrow + 20;
      const RowFrame f = row_frame_begin(order[k], "", controls);
      row_control_at(f, controls, ui_item_height(32));
      std::optional<size_t> target;
      // The last row has no down arrow and the first no up arrow, so k + 1 and k - 1 stay inside
      // the list, and a single column gets neither.
      if (k + 1 < order.size()) {
        if (card_item_activated(ui_button("\xe2\x86\x93", 32, 32))) target = k + 1;
        row_item_note("down:" + order[k], ImGui::GetItemRectMin().x, ImGui::GetItemRectMin().y,
                      ImGui::GetItemRectMax().x, ImGui::GetItemRectMax().y);
        if (ImGui::IsItemHovered()) ImGui::SetTooltip("Move down");
        ImGui::SameLine();
      }
      if (k > 0) {
        // The button call stands before the test of target so that the arrow is drawn on each
        // pass; the other way round it would vanish for the frame in which the down arrow was
        // taken. If both report a click, down wins.
        if (card_item_activated(ui_button("\xe2\x86\x91", 32, 32)) && !target) target = k - 1;
        row_item_note("up:" + order[k], ImGui::GetItemRectMin().x, ImGui::GetItemRectMin().y, ImGui::GetItemRectMax().x,
                      ImGui::GetItemRectMax().y);
        if (ImGui::IsItemHovered()) ImGui::SetTooltip("Move up");
      }
      row_frame_end(f);
      ImGui::PopID();
      // Acts only after the row and its id are closed. `order` stays as it was, so the rows below
      // are still drawn in the old order: with a, b, c and "down" on b, moved becomes a, c, b and
      // the patch holds all three names.
      if (target) {
        std::vector<std::string> moved = order;
        std::swap(moved[k], moved[*target]);
        JsonValue list = JsonValue::array();
        for (const std::string& n : moved) list.arr.push_back(JsonValue::string(n));
        push_patch(out, panel, sdk::json_object_from_pair1({"column_order", std::move(list)}));
      }
    }
  });
}

// "Symbols": a switch per instrument of the layout; the last one shown cannot be switched off.
void watchlist_symbols_card(uint64_t panel, const JsonValue& settings, const std::vector<std::string>& symbols,
                            std::vector<UiAction>& out) {
  inline_card("Symbols", "Double-click a symbol for its own settings", false, [&] {
    // The numbers of the instruments now shown. When the key is absent or not a list this stays
    // empty and the switches all stand off.
    std::vector<int64_t> current;
    if (const JsonValue* v = settings.is_object() ? core::json_object_get(settings, "instruments") : nullptr;
        v && v->is_array())
      current = json_whole_numbers(v->arr);
    for (size_t i = 0; i < symbols.size(); ++i) {
      // Instruments are numbered from 1 in the order of `symbols`, so symbols[0] is number 1.
      const int64_t l = int64_t(i) + 1;
      ImGui::PushID(int(i));
      const bool on = std::find(current.begin(), current.end(), l) != current.end();
      const auto v = settings_toggle_row(symbols[i], "", on);
      ImGui::PopID();
      if (!v) continue;
      std::vector<int64_t> next;
      // Drops the number wherever it occurs, then puts it last if switched on: 1, 3 with 2
      // switched on becomes 1, 3, 2. Other numbers are carried over, even those that have no row
      // here.
      for (int64_t n : current)
        if (n != l) next.push_back(n);
      if (*v) next.push_back(l);
      // Switching off the only number left queues nothing, so the settings keep it and the switch
      // is drawn on again.
      if (next.empty()) continue;
      JsonValue list = JsonValue::array();
      list.arr = json_whole_number_values(next);
      push_patch(out, panel, sdk::json_object_from_pair1({"instruments", std::move(list)}));
    }
  });
}

// ---- one instrument

namespace {

// A text link in the accent colour, underlined and with the pointing hand while the pointer
// is on it; true when clicked.
bool text_link(const char* label, const char* hover) {
  // An invisible button takes the click and the text is painted over it by hand. Painting into the
  // draw list adds no item, so the button remains the last item for the caller as well.
  const ImVec2 at = ImGui::GetCursorScreenPos();
  const ImVec2 size = ImGui::CalcTextSize(label);
  const bool clicked = card_item_activated(ui_invisible_button(label, size.x, size.y));
  const bool on = ImGui::IsItemHovered();
  // The text on the middle of its (maybe taller) item.
  const ImVec2 text(at.x, at.y + (ImGui::GetItemRectSize().y - size.y) / 2);
  row_item_note(std::string("link:") + label, text.x, text.y, text.x + size.x, text.y + size.y);
  const uint32_t color = current_theme_palette().accent;
  ImDrawList* d = ImGui::GetWindowDrawList();
  d->AddText(text, color, label);
  if (on) {
    d->AddLine(ImVec2(text.x, text.y + size.y), ImVec2(text.x + size.x, text.y + size.y), color, 1);
    ImGui::SetMouseCursor(ImGuiMouseCursor_Hand);
    ImGui::SetTooltip("%s", hover);
  }
  return clicked;
}

std::string_view asset_venue_name(core::VenueCode v) {
  return core::venue_source_name(v);
}

void asset_exchange_card(uint64_t panel, const std::optional<core::VenueCode>& venue, std::vector<UiAction>& out) {
  inline_card("Exchange", "Each exchange is its own feed", false, [&] {
    ImGui::Dummy(ImVec2(0, 4));
    // In screen coordinates, because flow compares it with the right edge of the last item; taken
    // before the first choice moves the cursor.
    const float right = ImGui::GetCursorScreenPos().x + row_width();
    bool first = true;
    for (const auto& [name, label] : feed_venue_choices()) {
      const std::optional<core::VenueCode> v = core::venue_from_name(name);
      // A name that venue_from_name does not know stands for having no exchange set, so it is the
      // selected one while `venue` is empty.
      const bool selected = v ? venue && *venue == *v : !venue;
      const bool keyless = core::venue_needs_no_keys(name);
      const std::string text = keyless ? std::string(label) : std::string(label) + " (coming soon)";
      // flow looks at the item drawn last, which for the first choice would be the gap above it,
      // so that choice starts its line without asking.
      if (!first) flow(right, text.c_str());
      first = false;
      if (keyless) {
        const ImVec2 size = ImGui::CalcTextSize(text.c_str());
        // A click on the exchange already in use queues nothing. The choice is given its text's
        // own size so that flow can put the next one beside it.
        if (card_item_activated(ui_selectable(text.c_str(), selected, 0, size.x, size.y)) && !selected)
          out.push_back(ui_run_command("venue.set." + std::string(name), panel));
        row_item_note((selected ? "venue*:" : "venue:") + text, ImGui::GetItemRectMin().x, ImGui::GetItemRectMin().y,
                      ImGui::GetItemRectMax().x, ImGui::GetItemRectMax().y);
      } else {
        ImGui::TextDisabled("%s", text.c_str());
        row_item_note(text, ImGui::GetItemRectMin().x, ImGui::GetItemRectMin().y, ImGui::GetItemRectMax().x,
                      ImGui::GetItemRectMax().y, true);
        if (ImGui::IsItemHovered() && v)
          ImGui::SetTooltip("%s: coming soon. Waiting for the exchange's permission.", venue_display_name(*v).c_str());
      }
    }
    flow(right, "Request a connection");
    if (text_link("Request a connection",
                  "A short form; nothing is sent until you press send in your own mail program"))
      out.push_back(ui_run_command("connections.request"));
  });
}

// These patches are addressed by instrument, where push_patch addresses a panel, since the
// defaults belong to the asset wherever it is shown.
UiAction asset_patch(uint32_t asset, JsonValue patch) {
  UiAction a;
  a.kind = UiActionKind::AssetSettingsPatch;
  a.instrument = asset;
  a.patch = std::move(patch);
  return a;
}

// "For this asset": what every chart and DOM of the instrument follows.
void asset_defaults_card(uint64_t panel, uint32_t asset, const JsonValue& s, std::vector<UiAction>& out) {
  const JsonValue* rows_v = s.is_object() ? core::json_object_get(s, "rows") : nullptr;
  const JsonValue* bars_v = s.is_object() ? core::json_object_get(s, "bars") : nullptr;
  const std::optional<int64_t> rows = rows_v ? json_whole(*rows_v) : std::nullopt;
  const std::optional<shell::BarType> bars =
      bars_v && bars_v->is_string() ? bar_type_from_text(bars_v->s) : std::nullopt;
  // For the colors the mere presence of the key counts as a change, while rows and bars have to
  // read as a value first.
  const bool has_up = s.is_object() && core::json_object_get(s, "up");
  const bool has_down = s.is_object() && core::json_object_get(s, "down");
  // A "rows" that does not read (a fraction, or past 9.2e18) is absent for every chart and DOM,
  // so it offers no way back either.
  const bool changed = rows || bars || has_up || has_down;
  const bool reset = inline_card("For this asset", "Applies to every chart and DOM showing it", changed, [&] {
    // Without a readable stored value the row shows 1; nothing is written until the user changes
    // it.
    if (auto r = settings_int_row("Price steps per row", "Merges this many price steps into one row", rows.value_or(1),
                                  1, 100000, "");
        r.changed)
      out.push_back(asset_patch(asset, sdk::json_object_from_pair1({"rows", JsonValue::integer(r.value)})));
    const std::string face = bars ? bar_type_menu_label(*bars) : "Not set";
    {
      const RowFrame f = row_frame_begin("Default candle length", "Charts of this asset open with it", kBarTypeColumn);
      row_control_at(f, kBarTypeColumn, ImGui::GetFrameHeight());
      ImGui::PushID("pop-asset-bars");
      // Hashes the eight bytes of the panel number, since an int id would cut a 64-bit number
      // short. Both pushes are popped below whether or not the list is open.
      ImGui::PushID(reinterpret_cast<const char*>(&panel), reinterpret_cast<const char*>(&panel + 1));
      ImGui::SetNextItemWidth(200);
      const bool open = ui_begin_combo("##drop", face.c_str(), ImGuiComboFlags_HeightLargest);
      row_item_note("asset-bars:" + face, ImGui::GetItemRectMin().x, ImGui::GetItemRectMin().y,
                    ImGui::GetItemRectMax().x, ImGui::GetItemRectMax().y);
      if (open) {
        for (const LadderStep& step : bar_type_ladder()) {
          const std::string label(step.label);
          if (card_item_activated(ImGui::Selectable(
                  label.c_str(), bars && bar_type_ladder_index(*bars) == bar_type_ladder_index(step.bars))))
            out.push_back(
                asset_patch(asset, sdk::json_object_from_pair1({"bars", JsonValue::string(bar_type_text(step.bars))})));
          row_item_note("asset-preset:" + label, ImGui::GetItemRectMin().x, ImGui::GetItemRectMin().y,
                        ImGui::GetItemRectMax().x, ImGui::GetItemRectMax().y);
        }
        ImGui::EndCombo();
      }
      ImGui::PopID();
      ImGui::PopID();
      row_frame_end(f);
    }
    const ThemePalette pal = current_theme_palette();
    struct Side {
      const char *label, *help, *key;
      uint32_t theme;
    } sides[] = {{"Up / buying color", "Candles that closed up and bought volume", "up", pal.positive},
                 {"Down / selling color", "Candles that closed down and sold volume", "down", pal.negative}};
    for (const Side& side : sides) {
      // Stays empty for a missing or unreadable color, which leaves the row only the theme's color
      // to go by.
      std::optional<uint32_t> custom;
      // Exactly "#RRGGBB" or "#RRGGBBAA", as the charts and DOMs of the asset read it.
      if (const JsonValue* v = s.is_object() ? core::json_object_get(s, side.key) : nullptr; v && v->is_string())
        if (auto c = sdk::parse_color_hex(v->s)) custom = *c;
      const ColorRowResult r = settings_color_row(side.label, side.help, custom, side.theme);
      // A chosen color is queued as hex text. Going back queues null, not the theme's present
      // color, so no fixed color gets written in its place.
      if (r.kind == ColorRowResult::Kind::Set)
        out.push_back(
            asset_patch(asset, sdk::json_object_from_pair1({side.key, JsonValue::string(hex_color_text(r.rgba))})));
      else if (r.kind == ColorRowResult::Kind::Reset)
        out.push_back(asset_patch(asset, sdk::json_object_from_pair1({side.key, JsonValue::null()})));
    }
  });
  // inline_card has already run the body, so this comes after any change queued there. One patch
  // sets the four keys to null together; a further default added to the card has to be named here
  // too.
  if (reset) {
    JsonValue all = JsonValue::object();
    for (const char* k : {"rows", "bars", "up", "down"}) all.obj.emplace_back(k, JsonValue::null());
    out.push_back(asset_patch(asset, std::move(all)));
  }
}

}  // namespace

void asset_section(uint64_t panel, uint32_t asset, const PopoverContext& ctx, std::vector<UiAction>& out) {
  // The line needs both the symbol and the exchange. Without them it is left out and the cards are
  // drawn all the same, since the exchange card accepts an empty venue.
  if (ctx.asset_symbol && ctx.asset_venue) {
    const std::string line =
        std::string(ctx.asset_symbol->view()) + " on " + std::string(asset_venue_name(*ctx.asset_venue));
    card_note(line);
    row_item_note(line, ImGui::GetItemRectMin().x, ImGui::GetItemRectMin().y, ImGui::GetItemRectMax().x,
                  ImGui::GetItemRectMax().y);
  }
  asset_exchange_card(panel, ctx.asset_venue, out);
  asset_defaults_card(panel, asset, ctx.asset_settings, out);
}

}  // namespace qx::app
