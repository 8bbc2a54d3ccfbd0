// The appearance settings turned into what the window draws with: the chrome's
// colours, the panels' look, and the ImGui context's colours, rounding, zoom and
// fonts. Nothing here writes settings.
#include <imgui.h>

#include <algorithm>
#include <cmath>
#include <ctime>
#include <span>
#include <string>
#include <vector>

#include "app/chrome/chrome.hpp"
#include "app/chrome/ui_style.hpp"
#include "core/time.hpp"
#include "gui/faces.hpp"
#include "render/fonts.hpp"
#include "scene/format.hpp"
#include "scene/nav/drawing.hpp"
#include "scene/nav/text.hpp"
#include "scene/scene.hpp"
#include "scene/style.hpp"
#include "shell/settings.hpp"

namespace qx::app {
namespace {

Rgba rgb(uint32_t v) {
  return scene::rgba_from_rgb(v);
}

Rgba mix(Rgba a, Rgba b, float f) {
  Rgba out = 0xFF000000u;
  for (int i = 0; i < 3; ++i) {
    const float x =
        ((a >> (8 * i)) & 0xFF) + ((static_cast<float>((b >> (8 * i)) & 0xFF)) - ((a >> (8 * i)) & 0xFF)) * f;
    out |= static_cast<Rgba>(std::clamp(std::lround(x), 0L, 255L)) << (8 * i);
  }
  return out;
}

std::optional<double> number(const shell::SettingsStore& s, std::string_view key) {
  return shell::settings_get_number(s, key);
}

void set(ImGuiStyle& st, ImGuiCol idx, Rgba c) {
  st.Colors[idx] = ImGui::ColorConvertU32ToFloat4(c);
}

// The glyphs the interface bakes: Latin-1 and those the chrome draws beyond it: • ▼ ● ⚙ ⚠ ✓ ≥
// (and … for long labels), the news handle's ‹ and ›, the settings rows' ↑ ↓ and − (U+2212),
// the ↳ of a linked order's leg, the – and ∞ the acceptance pane's explanation names, and the
// option chain's Greek column heads Γ Δ Θ, its 1σ and its ▶ price row, the ▲ ▬ of the Macro
// tab's moves and its stress ladders' ○ and ◌ markers. Each comes from the first face of the
// family that has it, as in the panels.
const ImWchar kGlyphRanges[] = {0x0020, 0x00FF, 0x0393, 0x0394, 0x0398, 0x0398, 0x03C3, 0x03C3, 0x2013, 0x2013,
                                0x2022, 0x2022, 0x2026, 0x2026, 0x2039, 0x203A, 0x2191, 0x2191, 0x2193, 0x2193,
                                0x21B3, 0x21B3, 0x2212, 0x2212, 0x221E, 0x221E, 0x2265, 0x2265, 0x25AC, 0x25AC,
                                0x25B2, 0x25B2, 0x25B6, 0x25B6, 0x25BC, 0x25BC, 0x25CB, 0x25CC, 0x25CF, 0x25CF,
                                0x2699, 0x2699, 0x26A0, 0x26A0, 0x2713, 0x2713, 0};

// The definitions the interface was built from: the atlas reads the faces' bytes in place
// whenever it builds, so they live until the next install.
render::FontDefinitions& installed_definitions() {
  static render::FontDefinitions d;
  return d;
}

const std::vector<uint8_t>* face_bytes(const render::FontDefinitions& d, std::string_view key) {
  for (const auto& [name, data] : d.fonts)
    if (name == key) return data && !data->empty() ? data.get() : nullptr;
  return nullptr;
}

// One family as one toolkit font: its faces in the family's order, each later face serving only
// the characters the earlier ones lack (a merged face never replaces a glyph already in the font).
// `first`, when given, goes before the family's faces (the bold face of strong text).
ImFont* add_family(const render::FontDefinitions& d, const std::vector<std::string>& faces, float size,
                   const render::SkinFont* first) {
  std::vector<std::span<const uint8_t>> order;
  if (first) order.push_back(first->data);
  for (const std::string& key : faces)
    if (const std::vector<uint8_t>* data = face_bytes(d, key)) order.emplace_back(*data);
  ImFont* font = nullptr;
  for (const std::span<const uint8_t> bytes : order) {
    if (bytes.empty()) continue;
    ImFontConfig cfg;
    cfg.FontDataOwnedByAtlas = false;
    cfg.MergeMode = font != nullptr;
    ImFont* added = ImGui::GetIO().Fonts->AddFontFromMemoryTTF(
        const_cast<uint8_t*>(bytes.data()), static_cast<int>(bytes.size()), size, &cfg, kGlyphRanges);
    if (!font) font = added;
  }
  return font;
}

// The toolkit's fonts from the same definitions the panels' glyph atlas gets: the interface
// face at 15 points, script text and column lists in the monospaced family at 13, and strong
// text in the interface family's own bold face (DejaVu Sans Bold without a chosen face).
bool install_fonts(std::string_view face, std::string_view mono_face) {
  ImGuiIO& io = ImGui::GetIO();
  io.Fonts->Clear();
  render::FontDefinitions& d = installed_definitions();
  d = render::skin_font_definitions(face, mono_face);
  if (!add_family(d, d.proportional, 15.0f, nullptr)) io.Fonts->AddFontDefault();
  set_ui_mono_font(add_family(d, d.monospace, 13.0f, nullptr));
  const bool chosen = !d.proportional.empty() && d.proportional.front() == "qx-skin-" + std::string(face);
  ImFont* bold = nullptr;
  if (const render::SkinFont* f = render::skin_bold_font(chosen ? face : std::string_view("DejaVu Sans")))
    bold = add_family(d, d.proportional, 15.0f, f);
  gui::set_bold_font(bold);
  return io.Fonts->Build();
}

}  // namespace

Appearance appearance_from_settings(const shell::SettingsStore& s) {
  Appearance a;
  a.theme_name = shell::settings_theme_name(s);
  a.custom_colors = shell::settings_get_string(s, "appearance.colors").value_or("dark");
  a.color_blind = shell::settings_color_blind(s);
  a.zoom = static_cast<float>(std::clamp(number(s, "appearance.text_size").value_or(1.0), 0.5, 3.0));
  if (const auto v = number(s, "appearance.font_px")) a.font_px = static_cast<float>(*v);
  if (const auto v = number(s, "appearance.row_px")) a.row_px = static_cast<float>(*v);
  if (const auto v = shell::settings_get_int(s, "appearance.flash_ms"))
    a.flash_ms = static_cast<uint32_t>(std::clamp<int64_t>(*v, 0, UINT32_MAX));
  const auto detail = shell::settings_get_string(s, "appearance.number_detail");
  a.number_detail = detail == "normal" ? 1 : detail == "full" ? 2 : 0;
  if (!shell::settings_get_bool(s, "appearance.size_hot")) {
    a.hot_multiple = 0;
  } else {
    const auto x = shell::settings_get_string(s, "appearance.size_hot_x");
    char* end = nullptr;
    const double m = x ? std::strtod(x->c_str(), &end) : 0;
    a.hot_multiple = x && end && *end == 0 && m > 1 && m <= 100 ? static_cast<float>(m) : 2.0f;
  }
  // Only "#RRGGBB" (opaque), and it must read on the panels it is drawn on: a theme's
  // panel colour, not the window behind them.
  if (const auto text = shell::settings_get_string(s, "appearance.size_hot_color"); text && text->size() == 7)
    if (const auto hot = scene::parse_color_text(*text); hot && contrast_ratio(*hot, panel_look(a).bg) >= 4.5)
      a.hot_color = *hot;
  a.time_zone = shell::settings_get_string(s, "time.zone").value_or("local");
  a.custom_offset_min = shell::settings_get_int(s, "time.zone.custom_offset").value_or(0);
  return a;
}

std::optional<PanelTimeZone> time_zone_offset_minutes(std::string_view zone, int64_t custom_offset_min,
                                                      int64_t now_unix_s) {
  constexpr auto kFixed = static_cast<uint16_t>(core::ZoneKind::FixedOffset);
  if (zone == "utc") return PanelTimeZone{static_cast<uint16_t>(core::ZoneKind::Utc), 0};
  if (zone == "custom")
    return PanelTimeZone{kFixed, static_cast<int16_t>(std::clamp<int64_t>(custom_offset_min, INT16_MIN, INT16_MAX))};
  if (zone != "local") return std::nullopt;
  const time_t t = static_cast<time_t>(now_unix_s);
  tm local{};
  if (!localtime_r(&t, &local)) return PanelTimeZone{kFixed, 0};
  return PanelTimeZone{kFixed, static_cast<int16_t>(local.tm_gmtoff / 60)};
}

scene::ChartStyle panel_look(const Appearance& a) {
  const scene::Theme* t = scene::theme_by_name(a.theme_name);
  const bool light = !t && a.custom_colors == "light";
  scene::ChartStyle st =
      scene::chart_style_from_theme(t ? *t : *scene::theme_by_name(light ? "daylight" : "midnight"), a.color_blind);
  if (!t) {
    // The Custom look's base colours over the nearest built-in style.
    const bool cb = a.custom_colors == "color_blind";
    st.bg = st.panel = rgb(light ? 0xFFFFFF : cb ? 0x111111 : 0x121418);
    st.text = rgb(light ? 0x1F2328 : cb ? 0xE8E8E8 : 0xD8DCE2);
    st.text_dim = rgb(light ? 0x6E7781 : cb ? 0x8A8A8A : 0x7D8590);
    const bool blind = cb || a.color_blind;
    st.up = st.body_up = st.up_alt = rgb(blind ? 0x0072B2 : light ? 0x089981 : 0x26A69A);
    st.down = st.body_down = rgb(blind ? 0xD55E00 : light ? 0xF23645 : 0xEF5350);
    st.highlight = rgb(blind ? (light ? 0x8A2B66 : 0xF0E442) : light ? 0x8A2B9E : 0xC792FF);
    // Everything else drawn in the up and down colours takes the Custom pair too, not the
    // base style's greens and reds beside the Custom candles: the candle shades (and the
    // legend's prices and the measure box drawn in them), the soft pair (0: the body
    // colours) and the tester's marks.
    st.shade_up = st.up;
    st.shade_down = st.down;
    st.soft_up = st.soft_down = 0;
    for (const int i : {0, 4, 5}) st.tester_colors[i] = st.up;
    for (const int i : {1, 3, 6}) st.tester_colors[i] = st.down;
    st.shades = scene::candle_shades(st.up, st.down, light, st.bg);
  }
  st.text_scale = 1.0f;
  st.font_px = a.font_px;
  st.row_px = a.row_px;
  st.flash_ms = a.flash_ms;
  st.number_detail = a.number_detail;
  st.size_hot_x = a.hot_multiple;
  if (a.hot_color) st.highlight = *a.hot_color;
  return st;
}

AppearanceEffects apply_appearance(const Appearance& a, AppearanceMemory& memory,
                                   const std::function<void(const scene::ChartStyle&, const Appearance&)>& to_panels) {
  AppearanceEffects fx;
  const scene::Theme* t = scene::theme_by_name(a.theme_name);
  fx.colors = chrome_colors(t, a.custom_colors, a.color_blind);
  const ChromeColors& c = fx.colors;

  ImGuiStyle& st = ImGui::GetStyle();
  if (c.light)
    ImGui::StyleColorsLight(&st);
  else
    ImGui::StyleColorsDark(&st);
  // The fill text sits on: the panel mixed toward the text colour as far as the
  // text still reads at 4.5 (at most 12 %).
  float f = 0.02f;
  for (float cand : {0.12f, 0.11f, 0.10f, 0.09f, 0.08f, 0.07f, 0.06f, 0.05f, 0.04f, 0.03f})
    if (contrast_ratio(c.text, mix(c.panel, c.text, cand)) >= 4.5) {
      f = cand;
      break;
    }
  const Rgba fill = mix(c.panel, c.text, f);
  const Rgba hover = mix(fill, c.accent, 0.22f), active = mix(fill, c.accent, 0.35f);
  set(st, ImGuiCol_Text, c.text);
  set(st, ImGuiCol_TextDisabled, c.muted_text);
  set(st, ImGuiCol_WindowBg, c.bg);
  set(st, ImGuiCol_ChildBg, c.bg);
  set(st, ImGuiCol_PopupBg, c.panel);
  set(st, ImGuiCol_MenuBarBg, c.panel);
  set(st, ImGuiCol_Border, c.border);
  set(st, ImGuiCol_Separator, c.border);
  set(st, ImGuiCol_FrameBg, fill);
  set(st, ImGuiCol_FrameBgHovered, hover);
  set(st, ImGuiCol_FrameBgActive, active);
  set(st, ImGuiCol_Button, fill);
  set(st, ImGuiCol_ButtonHovered, hover);
  set(st, ImGuiCol_ButtonActive, active);
  set(st, ImGuiCol_Header, mix(c.panel, c.accent, 0.35f));
  set(st, ImGuiCol_HeaderHovered, hover);
  set(st, ImGuiCol_HeaderActive, active);
  set(st, ImGuiCol_CheckMark, c.accent);
  set(st, ImGuiCol_SliderGrab, c.accent);
  set(st, ImGuiCol_TitleBg, c.panel);
  set(st, ImGuiCol_TitleBgActive, c.panel);
  set(st, ImGuiCol_ScrollbarBg, c.bg);
  set(st, ImGuiCol_Tab, fill);
  set(st, ImGuiCol_TabHovered, hover);
  set(st, ImGuiCol_TabActive, active);
  st.FrameRounding = st.PopupRounding = st.GrabRounding = c.corner_radius;
  st.WindowRounding = t ? t->window_radius : 4.0f;

  // Theme change and heat: the first call only records the name.
  const bool heat = t && t->heat_by_default;
  if (memory.applied_theme_name) {
    const scene::Theme* old = scene::theme_by_name(*memory.applied_theme_name);
    if ((old && old->heat_by_default) != heat) fx.heat_patch = heat;
  }
  memory.applied_theme_name = a.theme_name;

  const std::string fonts = std::string(t ? t->ui_font : "custom") + "|" + std::string(t ? t->mono_font : "");
  if (fonts != memory.installed_fonts || !ImGui::GetIO().Fonts->IsBuilt()) {
    // The atlas cannot change inside a frame: the fonts wait for the next call between frames.
    if (ImGui::GetIO().Fonts->Locked) {
      fx.fonts_pending = true;
    } else {
      fx.fonts_changed =
          install_fonts(t ? std::string_view(t->ui_font) : "custom", t ? std::string_view(t->mono_font) : "");
      memory.installed_fonts = fonts;
    }
  }

  ImGuiIO& io = ImGui::GetIO();
  if (std::fabs(io.FontGlobalScale - a.zoom) > 0.001f) {
    io.FontGlobalScale = a.zoom;
    fx.zoom_changed = true;
  }
  const scene::ChartStyle look = panel_look(a);
  // New drawings and the drawing geometry take their colours from the look.
  scene::set_drawing_colors_from_style(look);
  // Size formatters read the detail at each call, so every panel's next rebuild shows it.
  scene::set_number_detail_mode(look.number_detail);
  // Chart text is drawn at the look's sizes, which the text size does not scale (the look
  // keeps 1.0 as its text scale), so the width estimates take that scale too: the text size
  // itself would widen every estimate past the text drawn, cutting chart-book names to ".."
  // and hiding labels that fit.
  scene::set_text_width_factor(look.text_scale);
  if (to_panels) to_panels(look, a);
  return fx;
}

}  // namespace qx::app
