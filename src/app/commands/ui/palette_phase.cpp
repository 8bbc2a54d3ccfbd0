// The palette in the window: its index and symbol rows, the "Search
// everything" window, and what a chosen entry does.
#include <imgui.h>

#include "app/accounts/accounts_app.hpp"
#include "app/app.hpp"
#include "app/commands/app_commands.hpp"
#include "app/commands/palette.hpp"
#include "app/macro/macro_tab.hpp"
#include "app/panels/panel_edits.hpp"
#include "app/symbols/catalog.hpp"
#include "app/symbols/search_thread.hpp"
#include "core/utf8.hpp"
#include "gui/text_field.hpp"
#include "shell/settings.hpp"
#include "spsc/wake.hpp"

namespace qx::app {
namespace {

using shell::PaletteKind;

// Without white space at either end, the Unicode kinds too (a pasted no-break or
// ideographic space leaves nothing to search for).
std::string trimmed(std::string_view s) {
  return std::string(core::trim_unicode_white(s));
}

// Changes with the catalogue and with every pick of a symbol (which changes the recent marks).
uint64_t recents_generation(const CommandState& s) {
  return (symbol_catalog_generation() << 20) + s.recent_picks;
}

// The recent picks as rows: at most 6, each from the catalogue when it is listed there.
std::vector<PaletteRow> recent_rows() {
  std::vector<PaletteRow> out;
  const SymbolIndexRef index = symbol_index_snapshot();
  for (const std::string& text : recent_symbols_list()) {
    if (out.size() == 6) break;
    const size_t colon = text.find(':');
    if (colon == std::string::npos) continue;
    const std::string_view venue = std::string_view(text).substr(0, colon);
    const std::string_view symbol = std::string_view(text).substr(colon + 1);
    // A recent text written in small letters ("coinbase:eth-usd" in the recents file) still
    // finds its catalogue row; a symbol the catalogue itself keeps in mixed case
    // ("kPEPE-PERP") is found as written.
    const std::string upper = ascii_upper(symbol);
    const SymbolEntry* found = nullptr;
    if (index)
      for (const SymbolEntry& e : index->entries)
        if (e.venue == venue && (e.symbol == upper || e.symbol == symbol)) {
          found = &e;
          break;
        }
    if (found) {
      SymbolSearchRow row{std::string(found->symbol), std::string(found->name), found->venue,
                          found->preferred,           found->symbol_class,      true};
      out.push_back(palette_symbol_row(row));
    } else {
      out.push_back({text, std::string(symbol), std::string(venue) + " (recent)", PaletteKind::Symbol});
    }
  }
  return out;
}

// The symbol rows for this frame's query (filter all or Symbol only).
void update_symbol_rows(App& app, CommandState& s) {
  s.palette_symbol_rows.clear();
  if (s.palette_filter != 255 && s.palette_filter != uint8_t(PaletteKind::Symbol)) return;
  const std::string query = trimmed(s.palette_query);
  const uint64_t generation = recents_generation(s);
  if (query.empty()) {
    s.palette_symbol_rows = recent_rows();
    return;
  }
  if (s.symbol_cache_query != query || s.symbol_cache_generation != generation) {
    if (!s.symbol_search) s.symbol_search = std::make_shared<SymbolSearchShared>();
    auto wake = app.data_wake;
    auto rows = symbol_search_request(s.symbol_search, ascii_upper(query), generation, [wake] {
      if (wake) wake->notify();
    });
    if (rows) {
      s.symbol_cache_rows.clear();
      for (const SymbolSearchRow& r : *rows) s.symbol_cache_rows.push_back(palette_symbol_row(r));
      s.symbol_cache_query = query;
      s.symbol_cache_generation = generation;
    }
  }
  for (const PaletteRow& r : s.symbol_cache_rows)
    if (!r.id.starts_with("schwab:")) s.palette_symbol_rows.push_back(r);
}

// The window's contents: the field, the list and the keys; the chosen entry, if any.
std::optional<std::pair<PaletteKind, std::string>> command_palette(App& app, CommandState& s) {
  if (s.palette_focus_request) {
    ImGui::SetKeyboardFocusHere();
    s.palette_focus_request = false;
  }
  ImGui::SetNextItemWidth(-1);
  input_string("##palette_query", kPaletteHint, s.palette_query);
  const std::vector<PaletteRow> rows = palette_list(*s.palette_index, s.palette_query, s.palette_filter,
                                                    s.palette_symbol_rows, app.key_bindings, s.palette_hits);
  const uint32_t downs = s.frame_downs, ups = s.frame_ups, enters = s.frame_enters;
  s.palette_selected = palette_move(s.palette_selected, rows.size(), downs, ups);
  std::optional<std::pair<PaletteKind, std::string>> chosen;
  ImGui::BeginChild("##palette_rows");
  for (size_t i = 0; i < rows.size(); ++i) {
    const PaletteRow& r = rows[i];
    const std::string text = r.label + "   " + r.detail + "##" + std::to_string(i);
    const bool selected = i == s.palette_selected;
    const bool clicked = ImGui::Selectable(text.c_str(), selected);
    if (selected && downs + ups > 0) ImGui::SetScrollHereY();
    if (!r.id.empty() && (clicked || (enters > 0 && selected))) chosen = std::pair{r.kind, r.id};
  }
  ImGui::EndChild();
  return chosen;
}

}  // namespace

bool input_string(const char* id, const char* hint, std::string& text, int flags) {
  return gui::string_field(id, hint, text, 0, flags);
}

void palette_choose(App& app, PaletteKind kind, const std::string& id) {
  CommandState& s = command_state(app);
  s.palette_open = false;
  switch (kind) {
    case PaletteKind::Setting: {
      const shell::SettingSpec* spec = shell::schema_find(id);
      s.settings_open = true;
      s.settings_search_text = spec ? std::string(spec->label) : std::string();
      s.settings_advanced = spec && spec->advanced;
      break;
    }
    case PaletteKind::Panel:
      macro_tab_give_way(app);
      add_panel_of_kind(app, id);
      break;
    case PaletteKind::Symbol: {
      std::optional<uint64_t> target = s.palette_target_panel ? s.palette_target_panel : app.focused_panel;
      s.palette_target_panel.reset();
      const size_t colon = id.find(':');
      if (colon == std::string::npos) return;
      recent_symbols_push(id);
      ++s.recent_picks;
      macro_tab_give_way(app);
      const std::string_view venue = std::string_view(id).substr(0, colon);
      const std::string_view symbol = std::string_view(id).substr(colon + 1);
      // The broker's symbols are option contracts: they join the recent contracts and
      // the switch then decides what the panel shows (a sign-in first, for instance).
      if (venue == "schwab")
        open_option_contract(app, target, symbol);
      else
        (void)switch_panel_symbol(app, target, venue, symbol);
      break;
    }
    default:
      run_command(app, id);
  }
}

void palette_phase(App& app) {
  CommandState& s = command_state(app);
  if (!s.palette_open) return;
  if (!s.palette_index) {
    std::vector<std::string> kinds;
    for (const auto& f : app.panel_factories.entries()) kinds.push_back(f.kind);
    s.palette_index = shell::palette_index_build(palette_fixed_items(kinds, app.layout));
  }
  update_symbol_rows(app, s);

  const auto size = app.toolkit.window_size();
  ImGui::SetNextWindowPos(ImVec2(float(size[0]) * 0.5f, 60), ImGuiCond_Always, ImVec2(0.5f, 0));
  ImGui::SetNextWindowSize(ImVec2(520, 360), ImGuiCond_Always);
  ImGui::SetNextWindowSizeConstraints(ImVec2(520, 360), ImVec2(520, 360));
  if (s.palette_focus_request) ImGui::SetNextWindowFocus();
  bool open = true;
  std::optional<std::pair<PaletteKind, std::string>> chosen;
  bool focused = false;
  if (ImGui::Begin("Search everything", &open,
                   ImGuiWindowFlags_NoResize | ImGuiWindowFlags_NoCollapse | ImGuiWindowFlags_NoSavedSettings)) {
    chosen = command_palette(app, s);
    focused = ImGui::IsWindowFocused(ImGuiFocusedFlags_RootAndChildWindows);
  }
  ImGui::End();
  // Escape in the palette closes it (its field keeps the keys from the keys phase).
  if (focused && ImGui::IsKeyPressed(ImGui::GetKeyIndex(ImGuiKey_Escape), false)) open = false;
  if (!open) s.palette_open = false;
  if (chosen) palette_choose(app, chosen->first, chosen->second);
}

}  // namespace qx::app
