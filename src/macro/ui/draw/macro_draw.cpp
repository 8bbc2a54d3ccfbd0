#include "macro/ui/draw/macro_draw.hpp"

#include <imgui.h>
#include <imgui_internal.h>

#include <algorithm>
#include <cmath>
#include <functional>
#include <map>
#include <span>
#include <tuple>

#include "gui/faces.hpp"
#include "gui/persisted_texts.hpp"
#include "gui/polyline.hpp"
#include "gui/text_field.hpp"
#include "gui/toolkit.hpp"
#include "macro/ui/draw/options_draw.hpp"
#include "macro/ui/kit/blocks.hpp"
#include "macro/ui/kit/charts.hpp"
#include "macro/ui/pages/calendar/calendar.hpp"
#include "macro/ui/pages/graph/page.hpp"
#include "macro/ui/pages/pages.hpp"
#include "macro/ui/pages/quotes/quotes_page.hpp"
#include "macro/ui/pages/sectors/sectors.hpp"
#include "macro/ui/shell/shell.hpp"
#include "macro/ui/shell/views.hpp"

namespace qx::macro_ui {
namespace {

constexpr const char* kPageKey = "macro.page";
constexpr const char* kRankMethodKey = "macro.rank_method";
constexpr std::string_view kRegimeMethodPrefix = "regime:method:";

// The page area's own text sizes and spacing (the shell's strips keep the app's): body
// text and fields, buttons (check boxes, radio buttons, combo faces and section headers
// among them).
constexpr float kPageBodyPt = 14.5f, kPageButtonPt = 14.0f;
constexpr float kPageSpacingX = kItemGapX, kPageSpacingY = kLineGap;
// The navigation panel's margins inside its 184 points, and the page area's on every side.
constexpr float kRailPadX = 8, kRailPadY = 2;
constexpr float kPageMargin = 8;

// The app font's size before any window scale.
float app_font_pt() {
  return ImGui::GetFont()->FontSize * ImGui::GetIO().FontGlobalScale;
}
void page_text_pt(float pt) {
  ImGui::SetWindowFontScale(pt / app_font_pt());
}
// Button-styled items at the button size, the page going on at the body size after them.
bool page_button(const char* label, ImVec2 size = ImVec2(0, 0)) {
  page_text_pt(kPageButtonPt);
  const bool clicked = ImGui::Button(label, size);
  page_text_pt(kPageBodyPt);
  return clicked;
}
// While the combo is open its list is the current window: `page_end_combo` closes it and
// puts the page back at the body size.
bool page_begin_combo(const char* id, const char* face) {
  page_text_pt(kPageButtonPt);
  const bool open = ImGui::BeginCombo(id, face);
  page_text_pt(open ? kPageButtonPt : kPageBodyPt);
  return open;
}
void page_end_combo() {
  ImGui::EndCombo();
  page_text_pt(kPageBodyPt);
}
bool page_radio(const char* label, bool active) {
  page_text_pt(kPageButtonPt);
  const bool clicked = ImGui::RadioButton(label, active);
  page_text_pt(kPageBodyPt);
  return clicked;
}
bool page_checkbox(const char* label, bool* v) {
  page_text_pt(kPageButtonPt);
  const bool changed = ImGui::Checkbox(label, v);
  page_text_pt(kPageBodyPt);
  return changed;
}
bool page_section(const char* label) {
  page_text_pt(kPageButtonPt);
  const bool open = ImGui::CollapsingHeader(label, ImGuiTreeNodeFlags_DefaultOpen);
  page_text_pt(kPageBodyPt);
  return open;
}

}  // namespace

ImFont* macro_face(FontFamily f) {
  // The App's first face is the proportional UI face; the pages draw in it, strong text in
  // its bold face, and monospace text (figures, columns laid out with spaces) in the
  // interface's monospace face, each at the size its text asks for.
  if (f == FontFamily::Strong && gui::bold_font()) return gui::bold_font();
  if (f == FontFamily::Monospace && gui::mono_font()) return gui::mono_font();
  ImFontAtlas* atlas = ImGui::GetIO().Fonts;
  return atlas->Fonts.Size > 0 ? atlas->Fonts[0] : ImGui::GetFont();
}

float macro_text_width(std::string_view t, float size, FontFamily f) {
  ImFont* font = macro_face(f);
  return font->CalcTextSizeA(size, FLT_MAX, 0.0f, t.data(), t.data() + t.size()).x;
}

namespace {

// Replays the painted shapes at `origin` and answers the hit area under the mouse.
const HitArea* replay(const MacroPainter& p, ImVec2 origin, bool hoverable) {
  ImDrawList* dl = ImGui::GetWindowDrawList();
  for (const PaintOp& o : p.ops) {
    const ImVec2 a(origin.x + o.rect[0], origin.y + o.rect[1]);
    const ImVec2 b(a.x + o.rect[2], a.y + o.rect[3]);
    if (o.clip)
      dl->PushClipRect(ImVec2(origin.x + (*o.clip)[0], origin.y + (*o.clip)[1]),
                       ImVec2(origin.x + (*o.clip)[0] + (*o.clip)[2], origin.y + (*o.clip)[1] + (*o.clip)[3]), true);
    switch (o.kind) {
      case PaintKind::Fill:
        dl->AddRectFilled(a, b, o.colour, o.radius);
        break;
      case PaintKind::Stroke:
        dl->AddRect(a, b, o.colour, o.radius, 0, o.size);
        break;
      case PaintKind::Circle:
        dl->AddCircle(a, o.rect[2], o.colour, 0, o.rect[3]);
        break;
      case PaintKind::Line: {
        std::vector<ImVec2> pts;
        pts.reserve(o.points.size());
        for (const auto& q : o.points) pts.emplace_back(origin.x + q[0], origin.y + q[1]);
        gui::draw_polyline(dl, pts, o.colour, ImDrawFlags_None, o.size);
        break;
      }
      case PaintKind::Polygon: {
        std::vector<ImVec2> pts;
        pts.reserve(o.points.size());
        for (const auto& q : o.points) pts.emplace_back(origin.x + q[0], origin.y + q[1]);
        gui::fill_convex(dl, pts, o.colour);
        break;
      }
      case PaintKind::Bezier: {
        if (o.points.size() != 4 || !(o.size > 0)) break;  // no width: an invisible stroke
        const auto at = [&](size_t i) { return ImVec2(origin.x + o.points[i][0], origin.y + o.points[i][1]); };
        dl->AddBezierCubic(at(0), at(1), at(2), at(3), o.colour, o.size);
        break;
      }
      case PaintKind::Text: {
        const int first = dl->VtxBuffer.Size;
        dl->AddText(macro_face(o.font), o.size, a, o.colour, o.text.data(), o.text.data() + o.text.size());
        if (o.upward)  // a quarter turn left about the anchor: the line reads upwards
          for (int i = first; i < dl->VtxBuffer.Size; ++i) {
            ImVec2& v = dl->VtxBuffer[i].pos;
            v = ImVec2(a.x + (v.y - a.y), a.y - (v.x - a.x));
          }
        break;
      }
    }
    if (o.clip) dl->PopClipRect();
  }
  if (!hoverable) return nullptr;
  const ImVec2 m = ImGui::GetIO().MousePos;
  const HitArea* hit = macro_hit_at(p, m.x - origin.x, m.y - origin.y);
  if (hit && hit->hand) ImGui::SetMouseCursor(ImGuiMouseCursor_Hand);
  return hit;
}

// A tooltip whose text wraps at `width` points and that is at least `min_width` wide; with
// `heading` its first line (a name, a date) is strong text.
void wrapped_tooltip(std::string_view text, float width = HitArea{}.tooltip_width, float min_width = 0,
                     bool heading = false, std::span<const Rgba> colours = {}) {
  if (min_width > 0) {
    const float pad = 2 * ImGui::GetStyle().WindowPadding.x;
    ImGui::SetNextWindowSizeConstraints(ImVec2(min_width + pad, 0), ImVec2(FLT_MAX, FLT_MAX));
  }
  ImGui::BeginTooltip();
  ImGui::PushTextWrapPos(ImGui::GetCursorPosX() + (width > 0 ? width : HitArea{}.tooltip_width));
  std::string_view rest = text;
  if (heading) {
    const size_t end = rest.find('\n');
    const std::string_view line = rest.substr(0, end);
    ImGui::PushFont(macro_face(FontFamily::Strong));
    ImGui::TextUnformatted(line.data(), line.data() + line.size());
    ImGui::PopFont();
    rest = end == std::string_view::npos ? std::string_view() : rest.substr(end + 1);
  }
  if (colours.empty()) {
    if (!rest.empty()) ImGui::TextUnformatted(rest.data(), rest.data() + rest.size());
  } else {
    // One label per line, each in its own colour; lines beyond the colours keep the text's.
    for (size_t i = 0; !rest.empty(); ++i) {
      const size_t end = rest.find('\n');
      const std::string_view line = rest.substr(0, end);
      if (i < colours.size()) ImGui::PushStyleColor(ImGuiCol_Text, colours[i]);
      ImGui::TextUnformatted(line.data(), line.data() + line.size());
      if (i < colours.size()) ImGui::PopStyleColor();
      rest = end == std::string_view::npos ? std::string_view() : rest.substr(end + 1);
    }
  }
  ImGui::PopTextWrapPos();
  ImGui::EndTooltip();
}

// One wheel step moves a scroll area by this many points.
constexpr float kWheelStep = 48;

// An upright scroll area of the page: a child window over the view and its bar strip
// holds nothing but the content's height, so the toolkit gives it the wheel (the page
// behind keeps its own scroll) and draws its bar; the offset it reports is the one the
// page paints with. An offset the page changed itself (a new chain) is handed back.
// The Options page's tables are the areas there are.
void upright_scroll_area(MacroTabState& s, const ScrollBarArea& b, ImVec2 origin, gui::Toolkit& tk) {
  float& kept = s.options.scroll_y[b.id];
  const ImVec2 keep = ImGui::GetCursorScreenPos();
  ImGui::SetCursorScreenPos(ImVec2(origin.x + b.view[0], origin.y + b.view[1]));
  ImGui::PushStyleVar(ImGuiStyleVar_WindowPadding, ImVec2(0, 0));
  ImGui::PushStyleVar(ImGuiStyleVar_ScrollbarSize, b.rect[2]);
  const ImVec2 size(b.rect[0] + b.rect[2] - b.view[0], b.view[3]);
  if (ImGui::BeginChild(b.id.c_str(), size, false, ImGuiWindowFlags_NoBackground)) {
    ImGui::Dummy(ImVec2(1, b.content));
    const float at = ImGui::GetScrollY();
    const auto seen = s.toolkit_scroll_y.find(b.id);
    if (seen != s.toolkit_scroll_y.end() && seen->second != at) {
      if (kept != at) tk.request_repaint();  // the wheel or the bar moved it: paint there
      kept = at;
    } else if (std::fabs(kept - at) >= 0.5f) {
      ImGui::SetScrollY(kept);  // taken up by the toolkit in the next frame
      tk.request_repaint();
    }
    s.toolkit_scroll_y.insert_or_assign(b.id, at);
  }
  ImGui::EndChild();
  ImGui::PopStyleVar(2);
  ImGui::SetCursorScreenPos(keep);
}

void tooltip(const HitArea* h) {
  if (!h || h->tooltip.empty()) return;
  wrapped_tooltip(h->tooltip, h->tooltip_width, h->tooltip_min_width, h->tooltip_heading, h->tooltip_colours);
}

// The row's controls are told apart by the caption on the toolkit's id stack, so drawing
// the row builds no text.
void series_picker_row(const char* caption, std::string& key, const LabState& lab) {
  ImGui::AlignTextToFramePadding();
  ImGui::TextUnformatted(caption);
  ImGui::SameLine();
  ImGui::PushID(caption);
  gui::string_field("##lab_key", nullptr, key, 380);
  ImGui::SameLine();
  ImGui::SetNextItemWidth(70);
  if (page_begin_combo("##lab_pick", "pick")) {
    static const LabCatalog kNone;
    const LabCatalog& cat = lab.catalogue ? *lab.catalogue : kNone;
    const CatalogPicks picks = catalog_pick_matches(cat, lab.catalog_filter);
    for (size_t i : picks.rows) {
      const CatalogRow& r = cat.rows[i];
      const std::string label = r.source + ":" + r.key + "  [" + r.unit + " " + r.frequency + "]";
      if (ImGui::Button(label.c_str())) {
        key = r.source + ":" + r.key;
        ImGui::CloseCurrentPopup();
      }
    }
    if (picks.more) ImGui::TextUnformatted("more: narrow the filter");
    page_end_combo();
  }
  ImGui::PopID();
}

void transform_combo(const char* id, uint8_t& choice) {
  ImGui::SetNextItemWidth(110);
  const std::string face(kExplorerTransforms[choice % 3]);
  if (page_begin_combo(id, face.c_str())) {
    for (uint8_t i = 0; i < 3; ++i)
      if (ImGui::Selectable(std::string(kExplorerTransforms[i]).c_str(), choice == i)) choice = i;
    page_end_combo();
  }
}

// The explorer's rows, each one line: the catalogue filter, the two series, then windows,
// transforms and lags, then the availability option, its days and the run button, with a
// spinner at the end while a search runs.
void lab_explorer_rows(MacroTabState& s, const std::function<void()>& spinner) {
  LabState& lab = s.lab;
  ImGui::AlignTextToFramePadding();
  ImGui::TextUnformatted("filter");
  ImGui::SameLine();
  gui::string_field("##lab_catalog_filter", nullptr, lab.catalog_filter, 160);
  ImGui::SameLine();
  const std::string count = std::to_string(lab.catalogue ? lab.catalogue->rows.size() : 0) + " series in the catalog";
  ImGui::TextUnformatted(count.c_str());
  series_picker_row("signal  x", lab.signal_key, lab);
  series_picker_row("response y", lab.response_key, lab);
  if (page_radio("weekly windows", lab.weekly_windows)) lab.weekly_windows = true;
  ImGui::SameLine();
  if (page_radio("30-day windows", !lab.weekly_windows)) lab.weekly_windows = false;
  ImGui::SameLine();
  ImGui::TextUnformatted("x as");
  ImGui::SameLine();
  transform_combo("##lab_x_as", lab.x_transform);
  ImGui::SameLine();
  ImGui::TextUnformatted("y as");
  ImGui::SameLine();
  transform_combo("##lab_y_as", lab.y_transform);
  ImGui::SameLine();
  ImGui::TextUnformatted("lags +-");
  ImGui::SameLine();
  ImGui::SetNextItemWidth(60);
  int lag = int(lab.max_lag);
  if (ImGui::DragInt("##lab_lags", &lag, 0.2f, 1, 26)) lab.max_lag = std::clamp(lag, 1, 26);
  page_checkbox(kAssumeLabel.data(), &lab.assume_delay);
  ImGui::SameLine();
  ImGui::SetNextItemWidth(60);
  if (!lab.assume_delay) ImGui::BeginDisabled();
  int days = int(lab.assume_days);
  if (ImGui::DragInt("##lab_assume_days", &days, 0.2f, 0, 60)) lab.assume_days = std::clamp(days, 0, 60);
  if (!lab.assume_delay) ImGui::EndDisabled();
  ImGui::SameLine();
  const bool running = lab.explore.rx.has_value();
  if (running) ImGui::BeginDisabled();
  const bool run = page_button("Run explorer");
  if (running) ImGui::EndDisabled();
  if (run) lab_explore_start(lab, analysis_lake_root(s), s.spawn, s.repaint, s.lab_explore_job);
  if (lab.explore.rx) spinner();
}

// The replay's row: the date field, the month slider (a committed change replays the 15th
// of that month at once) and the button, greyed while a replay runs, then its spinner.
void lab_replay_row(MacroTabState& s, const std::function<void()>& spinner) {
  ImGui::AlignTextToFramePadding();
  ImGui::TextUnformatted("as of");
  ImGui::SameLine();
  gui::string_field("##macro_replay_date", nullptr, s.lab.replay_date, 90);
  ImGui::SameLine();
  ImGui::SetNextItemWidth(220);
  int month = int(s.lab.replay_month);
  // A number typed with Ctrl+click is held to the range too.
  const bool moved =
      ImGui::SliderInt("##macro_replay_month", &month, 0, int(kReplayMonths), "%d", ImGuiSliderFlags_AlwaysClamp);
  if (moved) {
    s.lab.replay_month = month;
    s.lab.replay_date = lab_month_date(month);
  }
  const bool committed = (moved && !ImGui::IsItemActive()) || ImGui::IsItemDeactivatedAfterEdit();
  ImGui::SameLine();
  const bool running = s.lab.replay.rx.has_value();
  if (running) ImGui::BeginDisabled();
  const bool clicked = page_button("Replay");
  if (running) ImGui::EndDisabled();
  if (clicked || committed) lab_replay_request(s.lab, analysis_lake_root(s), s.spawn, s.repaint, s.lab_replay_job);
  if (s.lab.replay.rx) spinner();
}

// The Graph page's shock inputs: the chokepoint, the closed and re-routed shares and the
// recorded-closure button; every change asks the page for a new estimate.
void graph_controls_row(GraphWorkerSlot& g, float right_margin) {
  // One row that wraps: an item that does not fit what is left of the line starts the next.
  const ImGuiStyle& st = ImGui::GetStyle();
  bool first = true;
  const float right = ImGui::GetWindowPos().x + ImGui::GetWindowContentRegionMax().x - right_margin;
  auto place = [&](float w) {
    if (!first && ImGui::GetItemRectMax().x + st.ItemSpacing.x + w <= right) ImGui::SameLine();
    first = false;
  };
  const auto text_w = [](std::string_view t) { return ImGui::CalcTextSize(t.data(), t.data() + t.size()).x; };
  place(text_w("Shock:"));
  ImGui::AlignTextToFramePadding();
  ImGui::TextUnformatted("Shock:");
  place(170);
  ImGui::SetNextItemWidth(170);
  const std::string face(macro::chokepoint_name(g.chokepoint));
  if (page_begin_combo("##graph_chokepoint", face.c_str())) {
    for (size_t i = 0; i < macro::kChokepointCount; ++i) {
      const auto c = static_cast<macro::Chokepoint>(i);
      if (ImGui::Selectable(std::string(macro::chokepoint_name(c)).c_str(), c == g.chokepoint))
        graph_pick_chokepoint(g, c);
    }
    page_end_combo();
  }
  constexpr std::string_view kClosed = "% of traffic closed", kRerouted = "% of cargo re-routed (your input)";
  place(160 + st.ItemInnerSpacing.x + text_w(kClosed));
  ImGui::SetNextItemWidth(160);
  float closed = g.closed_pct;
  if (ImGui::SliderFloat("% of traffic closed##graph_closed", &closed, 0, 100, "%.0f")) graph_set_closed_pct(g, closed);
  place(160 + st.ItemInnerSpacing.x + text_w(kRerouted));
  ImGui::SetNextItemWidth(160);
  float rerouted = g.rerouted_pct;
  if (ImGui::SliderFloat("% of cargo re-routed (your input)##graph_rerouted", &rerouted, 0, 100, "%.0f"))
    graph_set_rerouted_pct(g, rerouted);
  if (ImGui::IsItemHovered()) wrapped_tooltip(kGraphReroutedTip);
  place(text_w(kGraphClosureButton) + 2 * st.FramePadding.x);
  if (page_button(kGraphClosureButton.data())) graph_use_recorded_closure(g);
  if (ImGui::IsItemHovered()) wrapped_tooltip(kGraphClosureTip);
  // The row ends with its last item: the estimate under it keeps the page's item spacing.
}

}  // namespace

int64_t macro_tab_header(MacroTabState& s, const MacroPalette& pal) {
  int64_t repaint_ns = 0;
  ImGui::PushFont(macro_face(FontFamily::Proportional));
  const ImGuiStyle& st = ImGui::GetStyle();
  const float width = ImGui::GetContentRegionAvail().x;
  const float frame_h = ImGui::GetFrameHeight();
  const bool reading = s.lake_rx.has_value();
  const auto text_size = [](std::string_view t, float pt) {
    ImGui::SetWindowFontScale(pt / ImGui::GetFontSize());
    const ImVec2 size = ImGui::CalcTextSize(t.data(), t.data() + t.size());
    ImGui::SetWindowFontScale(1.0f);
    return StripItem{size.x, size.y};
  };
  const float body_pt = ImGui::GetFontSize();
  const auto button = [&](std::string_view t) {
    return StripItem{ImGui::CalcTextSize(t.data(), t.data() + t.size()).x + 2 * st.FramePadding.x, frame_h, true};
  };
  // Left to right: title, subtitle | "Lake", its field, [spinner, "reading"], the buttons.
  enum : size_t { kTitle, kSubtitle, kLake, kField, kSpinner, kReading, kReload, kBack, kItems };
  std::array<StripItem, kItems> items{};
  items[kTitle] = text_size(kHeaderTitle, 22.0f);
  items[kSubtitle] = text_size(kHeaderSubtitle, body_pt);
  items[kLake] = text_size("Lake", body_pt);
  items[kLake].right = true;
  items[kField] = {150, frame_h, true};
  items[kSpinner] = {frame_h, frame_h, true};
  items[kReading] = text_size("reading", kSmallPt);
  items[kReading].right = true;
  items[kReload] = button("Reload lake");
  items[kBack] = button("Back to charts");
  // Without a read the spinner and "reading" take no place at all.
  std::array<StripItem, kItems> placed{};
  std::array<size_t, kItems> slot{};
  size_t n = 0;
  for (size_t i = 0; i < kItems; ++i)
    if (reading || (i != kSpinner && i != kReading)) slot[i] = n, placed[n++] = items[i];
  std::array<std::array<float, 4>, kItems> rects{};
  const float height = header_strip_layout(width, st.ItemSpacing.x, std::span(placed.data(), n), rects);
  const ImVec2 origin = ImGui::GetCursorScreenPos();
  const auto at = [&](size_t i) {
    const std::array<float, 4>& r = rects[slot[i]];
    ImGui::SetCursorScreenPos(ImVec2(origin.x + r[0], origin.y + r[1]));
  };

  at(kTitle);
  ImGui::SetWindowFontScale(22.0f / ImGui::GetFontSize());
  ImGui::TextUnformatted(kHeaderTitle.data(), kHeaderTitle.data() + kHeaderTitle.size());
  ImGui::SetWindowFontScale(1.0f);
  at(kSubtitle);
  ImGui::PushStyleColor(ImGuiCol_Text, pal.weak_text);
  ImGui::TextUnformatted(kHeaderSubtitle.data(), kHeaderSubtitle.data() + kHeaderSubtitle.size());
  ImGui::PopStyleColor();
  at(kLake);
  ImGui::PushStyleColor(ImGuiCol_Text, pal.steel);
  ImGui::TextUnformatted("Lake");
  ImGui::PopStyleColor();
  at(kField);
  gui::string_field("##macro_lake", nullptr, s.lake_root, items[kField].width);
  if (ImGui::IsItemHovered()) ImGui::SetTooltip("Lake folder");
  if (reading) {
    // A turning ring beside "reading" while the lake is read, so a long read shows it is alive.
    at(kSpinner);
    MacroPainter spin;
    spin.now_s = s.ui_now_s;
    macro_spinner(spin, frame_h / 2, frame_h / 2, frame_h / 2 - 4, pal);
    replay(spin, ImGui::GetCursorScreenPos(), false);
    ImGui::Dummy(ImVec2(frame_h, frame_h));
    repaint_ns = spin.repaint_after_ns;
    at(kReading);
    ImGui::PushStyleColor(ImGuiCol_Text, pal.weak_text);
    ImGui::SetWindowFontScale(kSmallPt / ImGui::GetFontSize());  // the small label's size
    ImGui::TextUnformatted("reading");
    ImGui::SetWindowFontScale(1.0f);
    ImGui::PopStyleColor();
  }
  at(kReload);
  if (reading) ImGui::BeginDisabled();
  if (ImGui::Button("Reload lake")) macro_lake_load_start(s);
  if (reading) ImGui::EndDisabled();
  if (ImGui::IsItemHovered(ImGuiHoveredFlags_AllowWhenDisabled)) wrapped_tooltip(kReloadHover);
  at(kBack);
  if (ImGui::Button("Back to charts")) s.open = false;
  // The strip as one item, so what follows starts under it.
  ImGui::SetCursorScreenPos(origin);
  ImGui::Dummy(ImVec2(width, height));
  ImGui::PopFont();
  return repaint_ns;
}

void macro_lake_error_notice(const MacroTabState& s, const MacroPalette& pal) {
  if (!s.lake_error) return;
  MacroPainter line;
  line.measure = macro_text_width;
  const float h = macro_unavailable_line(line, 0, 0, *s.lake_error, pal);
  replay(line, ImGui::GetCursorScreenPos(), false);
  ImGui::Dummy(ImVec2(10, h));
  // The note is a secondary line: the small label's size and colour.
  ImGui::PushStyleColor(ImGuiCol_Text, pal.weak_text);
  ImGui::SetWindowFontScale(kSmallPt / ImGui::GetFontSize());
  ImGui::TextUnformatted(kStaleNote.data(), kStaleNote.data() + kStaleNote.size());
  ImGui::SetWindowFontScale(1.0f);
  ImGui::PopStyleColor();
}

namespace {

// The toolkit's control standing in one hit area that asks for one; true when it was pressed.
bool page_control(MacroTabState& s, const HitArea& a, std::array<float, 2> at) {
  if (a.button.empty() || a.rect[2] <= 0 || a.rect[3] <= 0) return false;
  const ImVec2 keep = ImGui::GetCursorScreenPos();
  ImGui::SetCursorScreenPos(ImVec2(at[0] + a.rect[0], at[1] + a.rect[1]));
  if (a.disabled) ImGui::BeginDisabled();
  const std::string label = a.button + "##" + a.id;
  bool pressed = false;
  bool picked = false;  // a combo box's entry, which reaches the page by its own id
  if (a.control == HitControl::CheckBox) {
    bool on = a.on;
    pressed = page_checkbox(label.c_str(), &on);
  } else if (a.control == HitControl::CollapsingHeader) {
    // The page keeps the open state; the header shows it and reports a flip. Its frame
    // ends at the area's right end, not the page's.
    ImGuiWindow* w = ImGui::GetCurrentWindow();
    const float right = w->WorkRect.Max.x;
    w->WorkRect.Max.x = std::min(right, at[0] + a.rect[0] + a.rect[2]);
    ImGui::SetNextItemOpen(a.on, ImGuiCond_Always);
    if (a.text_pt > 0) page_text_pt(a.text_pt);
    const bool strong = a.text_font == FontFamily::Strong;
    if (strong) ImGui::PushFont(macro_face(FontFamily::Strong));
    if (a.text_colour) ImGui::PushStyleColor(ImGuiCol_Text, a.text_colour);
    pressed = ImGui::CollapsingHeader(label.c_str()) != a.on;
    if (a.text_colour) ImGui::PopStyleColor();
    if (strong) ImGui::PopFont();
    page_text_pt(kPageBodyPt);
    w->WorkRect.Max.x = right;
  } else if (a.control == HitControl::ComboBox) {
    // The face and its popup at the button size; a pick reaches the page as "<id>:<i>".
    page_text_pt(kPageButtonPt);
    ImGui::SetNextItemWidth(a.rect[2]);
    // Its text is on the face; no label beside it.
    if (ImGui::BeginCombo(("##" + a.id).c_str(), a.button.c_str())) {
      page_text_pt(kPageButtonPt);
      for (size_t i = 0; i < a.items.size(); ++i) {
        const std::string item = a.items[i] + "##" + std::to_string(i);
        if (ImGui::Selectable(item.c_str(), i == a.chosen) && !a.disabled) {
          macro_view_click(s, a.id + ":" + std::to_string(i));
          picked = true;
        }
      }
      ImGui::EndCombo();
    }
    page_text_pt(kPageBodyPt);
  } else if (a.control == HitControl::Link) {
    // The page paints the link; this control only gives it the keyboard's focus and
    // press (and a web link its middle click), drawing nothing but the focus frame.
    const ImGuiButtonFlags keys =
        ImGuiButtonFlags_MouseButtonLeft | (a.on ? ImGuiButtonFlags_MouseButtonMiddle : ImGuiButtonFlags_None);
    // A link inside one of the page's upright scroll areas lies under the area's child
    // window, which holds nothing the pointer uses over the view: the pointer there is
    // over the link all the same.
    ImGuiContext& g = *GImGui;
    ImGuiWindow* const under = g.HoveredWindow;
    ImGuiWindow* const here = ImGui::GetCurrentWindow();
    if (a.keys_only)
      g.HoveredWindow = nullptr;  // out of its area's view: the pointer never meets it
    else if (under && under != here && ImGui::IsWindowChildOf(under, here, false))
      g.HoveredWindow = here;
    const ImVec2 content_end = here->DC.CursorMaxPos;
    pressed = ImGui::InvisibleButton(label.c_str(), ImVec2(a.rect[2], a.rect[3]), keys);
    g.HoveredWindow = under;
    if (a.keys_only) {
      // It leaves the page's extent as it was and draws no frame where nothing is painted;
      // holding the focus, it scrolls its row into the area's view, where the next frame
      // paints the row and frames its link.
      here->DC.CursorMaxPos = content_end;
      // Only on the frame the focus arrives: a wheel that scrolls the focused row away
      // afterwards is not undone.
      if (ImGui::GetItemID() == g.NavId && g.NavJustMovedToId == g.NavId && !a.reveal.empty())
        s.options.scroll_y[a.reveal] = a.reveal_offset;
    } else {
      // The toolkit's focus frame round the link while the keyboard holds it there.
      ImGui::RenderNavHighlight(ImRect(ImGui::GetItemRectMin(), ImGui::GetItemRectMax()), ImGui::GetItemID());
    }
  } else if (a.control == HitControl::Selectable) {
    // Its highlight exactly the area (the toolkit widens it by the item spacing), the
    // label centred as on a button.
    ImGui::PushStyleVar(ImGuiStyleVar_ItemSpacing, ImVec2(0, 0));
    ImGui::PushStyleVar(ImGuiStyleVar_SelectableTextAlign, ImVec2(0.5f, 0.5f));
    page_text_pt(kPageButtonPt);
    pressed = ImGui::Selectable(label.c_str(), a.on, 0, ImVec2(a.rect[2], a.rect[3]));
    page_text_pt(kPageBodyPt);
    ImGui::PopStyleVar(2);
  } else {
    // A selected button keeps the pressed colour, as the App's toggle buttons do.
    if (a.on) ImGui::PushStyleColor(ImGuiCol_Button, ImGui::GetStyleColorVec4(ImGuiCol_ButtonActive));
    pressed = page_button(label.c_str(), ImVec2(a.rect[2], a.rect[3]));
    if (a.on) ImGui::PopStyleColor();
  }
  if (a.disabled) ImGui::EndDisabled();
  if (pressed && !a.disabled) {
    if (!a.copy.empty()) ImGui::SetClipboardText(a.copy.c_str());
    macro_view_click(s, a.id);
  }
  ImGui::SetCursorScreenPos(keep);
  return (pressed || picked) && !a.disabled;
}

}  // namespace

void macro_page_controls(MacroTabState& s, const MacroPainter& page, std::array<float, 2> at) {
  for (const HitArea& a : page.hits) page_control(s, a, at);
}

bool macro_panel_shell(MacroTabState& s, std::array<float, 4> rect, const ThemeColours& theme, gui::Toolkit& tk,
                       std::span<const KeyPress> presses) {
  const PageStore store{[] { return gui::persisted_text_get(kPageKey); },
                        [](const std::string& v) { gui::persisted_text_set(kPageKey, v); }};
  if (!macro_shell_begin(s, macro_shell_keys(presses), store)) return false;
  const MacroPalette pal = macro_palette(theme);
  s.ui_now_s = ImGui::GetTime();
  int64_t kit_repaint_ns = 0;
  // The Regime page's labelling is kept with the window state, read once per state.
  if (!s.rank_method_restored) {
    s.rank_method_restored = true;
    if (std::optional<std::string> m = gui::persisted_text_get(kRankMethodKey);
        m && m->size() == 1 && (*m)[0] >= '0' && (*m)[0] <= '2')
      s.rank_method = uint8_t((*m)[0] - '0');
  }
  const uint8_t rank_method_before = s.rank_method;

  ImGui::SetNextWindowPos(ImVec2(rect[0], rect[1]));
  ImGui::SetNextWindowSize(ImVec2(rect[2], rect[3]));
  ImGui::PushStyleColor(ImGuiCol_WindowBg, theme.panel);
  ImGui::PushStyleVar(ImGuiStyleVar_WindowPadding, ImVec2(8, 4));
  ImGui::Begin("##qx-macro", nullptr,
               ImGuiWindowFlags_NoDecoration | ImGuiWindowFlags_NoMove | ImGuiWindowFlags_NoSavedSettings |
                   ImGuiWindowFlags_NoBringToFrontOnFocus);
  ImGui::PopStyleVar();
  kit_repaint_ns = macro_tab_header(s, pal);
  macro_lake_error_notice(s, pal);
  // The gap comes on top of the item spacing under the strip, once.
  ImGui::SetCursorPosY(ImGui::GetCursorPosY() + kHeaderGap);

  // Rail.
  const float body_h = std::max(1.0f, ImGui::GetContentRegionAvail().y);
  // The navigation panel is kRailWidth in all, its rows inside 8-pt margins (2 at the top).
  static_assert(kRailRowWidth == kRailWidth - 2 * kRailPadX);
  const float rail_rows = kRailRowWidth;
  ImGui::PushStyleVar(ImGuiStyleVar_WindowPadding, ImVec2(kRailPadX, kRailPadY));
  // Fixed, but never wider than the region.
  const float rail_w = std::min(kRailWidth, ImGui::GetContentRegionAvail().x);
  ImGui::BeginChild("##macro_rail", ImVec2(rail_w, body_h), false,
                    ImGuiWindowFlags_NoScrollbar | ImGuiWindowFlags_AlwaysUseWindowPadding);
  ImGui::PopStyleVar();
  {
    // The rail without a hover mark is the probe for the row under the pointer; it is
    // painted again only when a row is hovered, so a frame lays the rail out once.
    MacroPainter rail;
    rail.measure = macro_text_width;
    const ImVec2 origin = ImGui::GetCursorScreenPos();
    section_rail(rail, rail_rows, s.page, std::nullopt, s.draw_times_ms, pal);
    const ImVec2 m = ImGui::GetIO().MousePos;
    // A row held pressed is the toolkit's active item: it keeps its hover fill and tooltip.
    const bool over = ImGui::IsWindowHovered(ImGuiHoveredFlags_AllowWhenBlockedByActiveItem);
    std::optional<MacroPage> hovered;
    if (over)
      if (const HitArea* h = macro_hit_at(rail, m.x - origin.x, m.y - origin.y); h && h->id.starts_with("page:"))
        hovered = macro_page_from_id(std::string_view(h->id).substr(5));
    if (hovered) {
      rail = MacroPainter{};
      rail.measure = macro_text_width;
      section_rail(rail, rail_rows, s.page, hovered, s.draw_times_ms, pal);
    }
    tooltip(replay(rail, origin, over));
    // Each row's control takes its click, and Tab's focus with Enter or Space.
    macro_page_controls(s, rail, {origin.x, origin.y});
    ImGui::Dummy(ImVec2(rail_rows, 4 + 14 * kRailRowHeight + 60));
  }
  ImGui::EndChild();
  {
    // The separator on the panel's inner edge.
    const ImVec2 lo = ImGui::GetItemRectMin(), hi = ImGui::GetItemRectMax();
    ImGui::GetWindowDrawList()->AddLine(ImVec2(hi.x - 0.5f, lo.y), ImVec2(hi.x - 0.5f, hi.y),
                                        ImGui::GetColorU32(ImGuiCol_Separator));
  }
  ImGui::SameLine(0, 0);

  // Page area: 8 pt inside on every side, each page keeping its own scroll position.
  const std::string scroll_id = "macro_scroll" + std::string(macro_page_id(s.page));
  ImGui::PushStyleVar(ImGuiStyleVar_WindowPadding, ImVec2(kPageMargin, kPageMargin));
  ImGui::BeginChild(scroll_id.c_str(), ImVec2(0, body_h), false, ImGuiWindowFlags_AlwaysUseWindowPadding);
  ImGui::PopStyleVar();
  if (std::optional<float> hold = macro_scroll_hold_take(s)) ImGui::SetScrollY(*hold);
  page_text_pt(kPageBodyPt);
  ImGui::PushStyleVar(ImGuiStyleVar_ItemSpacing, ImVec2(kPageSpacingX, kPageSpacingY));
  {
    const float width = std::max(200.0f, ImGui::GetContentRegionAvail().x);
    // The intro card first, then the page's own fields, then the painted body.
    ImVec2 painted_at;
    auto painted = [&](const std::function<float(MacroPainter&)>& paint, float gap) {
      const ImVec2 origin = ImGui::GetCursorScreenPos();
      painted_at = origin;
      // The page's scroll areas are child windows of it: the pointer over them counts.
      const bool hovered = ImGui::IsWindowHovered(ImGuiHoveredFlags_ChildWindows);
      const auto paint_page = [&](MacroPainter& page) {
        page = MacroPainter{};
        page.measure = macro_text_width;
        page.now_s = s.ui_now_s;
        page.button_pt = kPageButtonPt;
        page.button_pad_x = ImGui::GetStyle().FramePadding.x;
        page.button_height = kPageButtonPt + 2 * ImGui::GetStyle().FramePadding.y;
        page.check_gap = ImGui::GetStyle().ItemInnerSpacing.x;
        if (hovered) {
          const ImVec2 m = ImGui::GetIO().MousePos;
          page.pointer = std::array<float, 2>{m.x - origin.x, m.y - origin.y};
        }
        return paint(page);
      };
      MacroPainter page;
      float h = paint_page(page);
      // A click on a painted area is taken before the page's controls and the replay: when it
      // sorts the sectors table or selects a sector, the page is painted again, so the frame of
      // the click shows the order, the selection and the card (with its controls) it leaves.
      bool clicked = false;
      if (hovered && ImGui::IsMouseClicked(ImGuiMouseButton_Left)) {
        const ImVec2 m = ImGui::GetIO().MousePos;
        if (const HitArea* at = macro_hit_at(page, m.x - origin.x, m.y - origin.y); at && at->button.empty()) {
          const HitArea a = *at;
          const auto picked = [&s] { return std::tie(s.sectors.sort, s.sectors.descending, s.selected_sector); };
          const auto before = std::make_tuple(s.sectors.sort, s.sectors.descending, s.selected_sector);
          const MacroPage shown = s.page;
          if (!a.copy.empty()) ImGui::SetClipboardText(a.copy.c_str());
          macro_view_click(s, a.id);
          clicked = true;
          // A click that opens another page (an overview tile) leaves this painting as it is.
          if (s.page == shown && picked() != before) h = paint_page(page);
        }
      }
      // What a page's field governs is drawn with the value as this frame's input leaves it:
      // the fields, and the page's own controls with them in the page's order, take their
      // keys and clicks first, drawn above the page all the same, and an edit (a typed
      // character, a moved slider, a "clear", the quotes' "only problems" switch, the sectors'
      // period labels, the sector card's range labels, the regime method buttons, the ladders' "Show" choice) paints
      // the page again. Each field stands above what it governs, so its place, and the place of every control before
      // it, is the same in either painting.
      const auto is_field = [](const HitArea& a) {
        return a.id == kQuotesFilterField || a.id == kGlossaryFindField || a.id == kGlossaryClearButton ||
               a.id == kSeriesFilterField || a.id == kWallLimitField || a.id == kTrailWeeksField ||
               a.id == kSectorsFindField || a.id == kSectorsClearButton;
      };
      const auto governed = [&s] {
        return std::make_tuple(s.quotes_view.filter, s.quotes_view.only_problems, s.glossary_search, s.series_filter,
                               s.wall_limit, s.sectors.rotation_tail_weeks, s.sectors.filter, s.sectors.period,
                               s.sectors.chart_sessions, s.rank_method, s.risk_view.ladder_choice);
      };
      // The toolkit's field in the slot `a` the page left for it; true when it changed its value.
      const auto field = [&](const HitArea& a) {
        const ImVec2 keep = ImGui::GetCursorScreenPos();
        ImGui::SetCursorScreenPos(ImVec2(
            origin.x + a.rect[0], origin.y + a.rect[1] + std::max(0.0f, (a.rect[3] - ImGui::GetFrameHeight()) / 2)));
        ImGui::SetNextItemWidth(a.rect[2]);
        bool changed = false;
        if (a.id == kQuotesFilterField) {
          changed = gui::string_field("##macro_quotes_filter", "symbol", s.quotes_view.filter);
        } else if (a.id == kGlossaryFindField) {
          changed = gui::string_field("##macro_glossary", "beta, vintage, VaR ...", s.glossary_search);
        } else if (a.id == kSeriesFilterField) {
          changed = gui::string_field("##macro_series_filter", kSeriesFilterHint.data(), s.series_filter);
        } else if (a.id == kSectorsFindField) {
          changed = gui::string_field("##macro_sectors_find", "ticker or name", s.sectors.filter);
        } else if (a.id == kGlossaryClearButton) {
          if ((changed = page_button("clear##macro_glossary", ImVec2(a.rect[2], 0)))) s.glossary_search.clear();
        } else if (a.id == kSectorsClearButton) {
          if ((changed = page_button("clear##macro_sectors", ImVec2(a.rect[2], 0)))) s.sectors.filter.clear();
        } else if (a.id == kWallLimitField) {
          int drawn = int(std::min<uint64_t>(s.wall_limit, s.wall.size()));
          if ((changed = ImGui::SliderInt("##macro_wall_limit", &drawn, 0, int(s.wall.size()), "%d",
                                          ImGuiSliderFlags_AlwaysClamp)))
            s.wall_limit = uint64_t(drawn);
        } else {
          int weeks = int(s.sectors.rotation_tail_weeks);
          if ((changed = ImGui::DragInt("##macro_trail_weeks", &weeks, 0.1f, kTrailWeeksMin, kTrailWeeksMax, "%d weeks",
                                        ImGuiSliderFlags_AlwaysClamp)))
            s.sectors.rotation_tail_weeks = rotation_trail_weeks_clamped(weeks);
        }
        ImGui::SetCursorScreenPos(keep);
        return changed;
      };
      ImDrawList* dl = ImGui::GetWindowDrawList();
      ImDrawListSplitter over;
      // The regime method buttons and the stress ladders' "Show" row have no field beside
      // them, but what stands under them (the rank table, the ladders) follows their pick all
      // the same.
      const bool fields = std::any_of(page.hits.begin(), page.hits.end(), [&](const HitArea& a) {
        return is_field(a) || a.id.starts_with(kRegimeMethodPrefix) || a.id == "risk:ladder:basket" ||
               a.id == "risk:ladder:pick";
      });
      if (fields) {
        over.Split(dl, 2);
        over.SetCurrentChannel(dl, 1);
        for (size_t i = 0; i < page.hits.size();) {
          const HitArea a = page.hits[i];
          const auto before = governed();
          const bool touched = is_field(a) ? field(a) : page_control(s, a, {origin.x, origin.y});
          if (!touched || governed() == before) {
            ++i;
            continue;
          }
          h = paint_page(page);
          // On from the same area in the new painting; one the edit took away (a "clear")
          // leaves its successor at its index.
          const auto same =
              std::find_if(page.hits.begin(), page.hits.end(), [&](const HitArea& b) { return b.id == a.id; });
          if (same != page.hits.end()) i = size_t(same - page.hits.begin()) + 1;
        }
        over.SetCurrentChannel(dl, 0);
      }
      if (const HitArea* hit = replay(page, origin, hovered)) {
        tooltip(hit);
        // A standard button takes its own clicks below.
        if (!clicked && hit->button.empty() && ImGui::IsMouseClicked(ImGuiMouseButton_Left)) {
          if (!hit->copy.empty()) ImGui::SetClipboardText(hit->copy.c_str());
          macro_view_click(s, hit->id);
        }
      }
      if (!fields) macro_page_controls(s, page, {origin.x, origin.y});
      // The boards' sideways scroll bars on the strips the page left for them; a board that
      // fits its card keeps no offset. The sideways wheel (or Shift and the wheel) over a
      // board moves it too.
      for (const ScrollBarArea& b : page.scroll_bars) {
        if (b.vertical) {
          upright_scroll_area(s, b, origin, tk);
          continue;
        }
        std::map<std::string, float>& kept = s.quotes_view.scroll_x;
        if (!(b.content > b.rect[2])) {
          if (const auto it = kept.find(b.id); it != kept.end()) kept.erase(it);
          continue;
        }
        const ImRect bb(ImVec2(origin.x + b.rect[0], origin.y + b.rect[1]),
                        ImVec2(origin.x + b.rect[0] + b.rect[2], origin.y + b.rect[1] + b.rect[3]));
        float& offset = kept[b.id];
        const ImGuiIO& io = ImGui::GetIO();
        const float wheel = io.MouseWheelH != 0 ? io.MouseWheelH : io.KeyShift ? io.MouseWheel : 0.0f;
        const ImRect view(ImVec2(origin.x + b.view[0], origin.y + b.view[1]),
                          ImVec2(origin.x + b.view[0] + b.view[2], origin.y + b.view[1] + b.view[3]));
        if (wheel != 0 && hovered && (view.Contains(io.MousePos) || bb.Contains(io.MousePos))) {
          offset = std::clamp(offset - wheel * kWheelStep, 0.0f, std::max(0.0f, b.content - b.rect[2]));
          tk.request_repaint();
        }
        ImS64 v = ImS64(std::lround(offset));
        if (ImGui::ScrollbarEx(bb, ImGui::GetID(b.id.c_str()), ImGuiAxis_X, &v, ImS64(std::lround(b.rect[2])),
                               ImS64(std::lround(b.content)), ImDrawFlags_RoundCornersAll))
          tk.request_repaint();
        offset = float(v);
      }
      if (fields) over.Merge(dl);
      if (page.repaint_after_ns > 0 && (kit_repaint_ns == 0 || page.repaint_after_ns < kit_repaint_ns))
        kit_repaint_ns = page.repaint_after_ns;
      ImGui::Dummy(ImVec2(width, h + gap));
    };
    painted([&](MacroPainter& q) { return macro_tab_intro(q, s, width, pal); }, -ImGui::GetStyle().ItemSpacing.y);
    if (s.page == MacroPage::Graph) {
      // One card holds the archive's lines, the shock inputs and the estimate, which is
      // computed after the inputs in the same frame. The frame goes on the channel behind
      // them once their height is known.
      ImDrawList* dl = ImGui::GetWindowDrawList();
      ImDrawListSplitter split;
      split.Split(dl, 2);
      split.SetCurrentChannel(dl, 1);
      const float spacing = ImGui::GetStyle().ItemSpacing.y, inner = width - 2 * kCardMargin;
      const ImVec2 top = ImGui::GetCursorScreenPos();
      float part = 0;
      painted(
          [&](MacroPainter& q) {
            return part = kCardMargin + graph_card_head(q, s, kCardMargin, kCardMargin, inner, pal);
          },
          kLineGap - spacing);
      float bottom = top.y + part;
      if (s.graph.result) {
        ImGui::Indent(kCardMargin);
        graph_controls_row(s.graph, kCardMargin);
        ImGui::Unindent(kCardMargin);
        bottom = ImGui::GetItemRectMax().y;
        // The estimate starts a line gap under the inputs' row.
        ImGui::SetCursorScreenPos(ImVec2(top.x, bottom + kLineGap));
        painted([&](MacroPainter& q) { return part = graph_card_tail(q, s, kCardMargin, 0, inner, pal); }, -spacing);
        if (part > 0) bottom = painted_at.y + part;
      }
      bottom += kCardMargin;
      split.SetCurrentChannel(dl, 0);
      MacroPainter frame;
      macro_card_frame(frame, {0, 0, width, bottom - top.y}, pal);
      replay(frame, top, false);
      split.Merge(dl);
      ImGui::SetCursorScreenPos(ImVec2(top.x, bottom));
      ImGui::Dummy(ImVec2(width, 24));
    } else if (s.page == MacroPage::Lab) {
      // The note, then two collapsing sections, open at first: each section's rows, then
      // the painted report under them.
      lab_page_polls(s);
      painted([&](MacroPainter& q) { return lab_note(q, width, pal); }, kCardGap);
      const auto spinner = [&] {
        ImGui::SameLine();
        MacroPainter q;
        q.measure = macro_text_width;
        q.now_s = s.ui_now_s;
        const float side = ImGui::GetFrameHeight();
        const ImVec2 at = ImGui::GetCursorScreenPos();
        macro_spinner(q, side / 2, side / 2, 7, pal);
        replay(q, at, false);
        if (q.repaint_after_ns > 0 && (kit_repaint_ns == 0 || q.repaint_after_ns < kit_repaint_ns))
          kit_repaint_ns = q.repaint_after_ns;
        ImGui::Dummy(ImVec2(side, side));
      };
      if (page_section("Factor explorer")) {
        lab_explorer_rows(s, spinner);
        painted([&](MacroPainter& q) { return lab_explore_report(q, s, 0, width, pal); }, kCardGap);
      }
      if (page_section("Point-in-time replay")) {
        lab_replay_row(s, spinner);
        painted([&](MacroPainter& q) { return lab_replay_body(q, s, 0, width, pal); }, 24);
      } else {
        // Folded, the section's header is the page's last item: the page still closes 24
        // under it (the item spacing already stands below the header).
        ImGui::Dummy(ImVec2(width, 24 - ImGui::GetStyle().ItemSpacing.y));
      }
    } else if (s.page == MacroPage::CalendarNews) {
      // The calendar and the news heading, the filter field, then the headlines.
      painted([&](MacroPainter& q) { return calendar_page_top(q, s, width, pal); }, 0);
      if (s.news.list) {
        ImGui::AlignTextToFramePadding();
        ImGui::TextUnformatted("Filter tag:");
        ImGui::SameLine();
        gui::string_field("##macro_news_filter", nullptr, s.news_filter, 160);
        ImGui::SameLine();
        const std::string count = news_count_text(s.news);
        ImGui::TextUnformatted(count.c_str());
      }
      painted([&](MacroPainter& q) { return calendar_page_news(q, s, width, pal); }, 24);
    } else {
      painted([&](MacroPainter& q) { return macro_page_body(q, s, width, pal); }, 24);
      if (s.page == MacroPage::Options) options_page_widgets(s, {painted_at.x, painted_at.y});
    }
  }
  ImGui::PopStyleVar();
  ImGui::EndChild();
  ImGui::End();
  ImGui::PopStyleColor();

  if (s.rank_method != rank_method_before)
    gui::persisted_text_set(kRankMethodKey, std::string(1, char('0' + s.rank_method)));
  int64_t wait = macro_shell_end(s);
  if (kit_repaint_ns > 0 && wait > 0) wait = std::min(wait, kit_repaint_ns);
  if (wait == 0)
    tk.request_repaint();
  else
    tk.request_repaint_after(wait);
  return true;
}

}  // namespace qx::macro_ui
