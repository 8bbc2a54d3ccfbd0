/*
 * Turns a bar type into rows a user can click or drag, and turns each change back into a bar type.
 * The current type and the instrument's unit count are handed in on each call, and a change leaves
 * only as a set-bar-type action on the caller's queue, so the rows show it once the caller passes
 * the new type. Volume and delta sizes are stored as a count of the smallest steps:
 * units_per_whole gives the steps in one whole unit, amount_field divides by it for display and
 * size_from_field multiplies by it again. While that count is unknown, rows that depend on it are
 * drawn disabled.
 */
#include "app/panel_menus/bar_rows.hpp"

#include <imgui.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <limits>

#include "app/panel_menus/control_log.hpp"
#include "app/panel_menus/strip_controls.hpp"
#include "app/settings/amount_text.hpp"
#include "core/helpers.hpp"
#include "gui/faces.hpp"
#include "gui/least_width.hpp"

namespace qx::app {
namespace {

using shell::BarKind;

void heading(const char* text, bool first) {
  if (!first) ImGui::Dummy(ImVec2(0, 8));
  const gui::StrongFace bold;
  ImGui::TextDisabled("%s", text);
}

// A choice row; true when clicked.
bool choice_row(bool ticked, std::string_view label, bool enabled = true) {
  // The tick is part of the text ImGui hashes into the row's id, so the id changes with the tick;
  // the log gets the bare label, which stays the same.
  const std::string text = check_mark_label(ticked, label);
  // DontClosePopups keeps the menu open after a click, so another length can be picked without
  // reopening it.
  const ImGuiSelectableFlags flags =
      ImGuiSelectableFlags_DontClosePopups | (enabled ? 0 : ImGuiSelectableFlags_Disabled);
  const bool clicked = ImGui::Selectable(text.c_str(), ticked, flags);
  log_control(label, enabled);
  // Callers may rely on true meaning enabled: bar_length_menu dereferences its optional units on
  // the strength of it.
  return clicked && enabled;
}

constexpr const char* kUnitsUnknown = "Connect first: sizes are in this instrument's own units";

// The hover of an entry that waits for the instrument.
void waiting_hover() {
  // Looks at the last item drawn, so call it right after the row. ImGui reports a disabled item as
  // not hovered unless AllowWhenDisabled is given.
  if (ImGui::IsItemHovered(ImGuiHoveredFlags_AllowWhenDisabled)) ImGui::SetTooltip("%s", kUnitsUnknown);
}

}  // namespace

// Each set bit of the exponent multiplies in the matching square of 10. For 5 (binary 101): result
// 10, base 100, then base 10,000, then result 10 x 10,000 = 100,000.
uint64_t units_per_whole(std::optional<uint8_t> qty_exp) {
  if (!qty_exp || *qty_exp == 0) return 1;
  uint64_t result = 1, base = 10;
  for (unsigned e = *qty_exp;;) {
    if (e & 1) {
      if (result > std::numeric_limits<uint64_t>::max() / base) return 1;
      result *= base;
    }
    e >>= 1;
    // Leaves before the next squaring, which nothing would use. For 19 the last base is 10^16;
    // squaring it would overflow and give 1, although 10^19 itself fits in 64 bits.
    if (!e) break;
    if (base > std::numeric_limits<uint64_t>::max() / base) return 1;
    base *= base;
  }
  return result;
}

bool bars_match(const shell::BarType& a, const shell::BarType& b) {
  if (a.kind != b.kind) return false;
  if (a.kind == BarKind::Pnf) return a.value == b.value && a.reversal == b.reversal;
  // The reversal is ignored here, so a leftover reversal on a kind that has none does not spoil
  // the match.
  return a.value == b.value;
}

std::optional<std::string_view> sub_second_warning(std::string_view venue, const shell::BarType& bars) {
  if (bars.kind != BarKind::Nanos) return std::nullopt;
  // The bar length is in nanoseconds and the limit itself passes: 500,000 warns, 1,000,000 does
  // not.
  if ((venue == "binance" || venue == "binanceus" || venue == "schwab") && bars.value < 1'000'000) return "millisecond";
  if (venue == "coinbase" && bars.value <= 999) return "microsecond";
  return std::nullopt;
}

std::string bar_chooser_text(const shell::BarType& bars, uint64_t units, const std::string& menu_label) {
  if (bars.kind == BarKind::Tick) return core::count_text(bars.value, "trade");
  // The amount is capped before the cast to signed, since a larger unsigned value would come out
  // negative.
  if (bars.kind == BarKind::Volume)
    return format_amount(int64_t(std::min<uint64_t>(bars.value, uint64_t(std::numeric_limits<int64_t>::max()))),
                         int64_t(units)) +
           " volume";
  return menu_label;
}

// One whole unit is stored as `units` steps: with three decimals the volume preset holds 1000. The
// labels are literals, so the views in the result stay valid after the return.
std::vector<BarChoice> footprint_presets(uint64_t units) {
  return {{{BarKind::Tick, 1000, 0}, "1000 trades"},
          {{BarKind::Range, 50, 0}, "50-step range"},
          {{BarKind::Volume, units, 0}, "Volume bars (1 unit)"},
          {{BarKind::Delta, units, 0}, "Delta bars (1 unit)"}};
}

bool footprint_entry_selected(const BarChoice& entry, bool preset, const shell::BarType& current,
                              std::span<const BarChoice> table) {
  // An exact match selects table rows and presets alike, so the same bars in both lists show
  // selected twice.
  if (bars_match(entry.bars, current)) return true;
  if (!preset) return false;
  const auto in_table = [&] {
    for (const BarChoice& r : table)
      if (r.bars.kind == current.kind && r.bars.value == current.value) return true;
    return false;
  };
  // The catch-all: with 750-trade bars and no such table row, "1000 trades" shows selected; once
  // the table has a 750 row, only that row does.
  if (entry.bars.kind == BarKind::Tick && current.kind == BarKind::Tick) return !in_table();
  if (entry.bars.kind == BarKind::Range && current.kind == BarKind::Range) return !in_table();
  // Size plays no part here: a volume bar of whatever amount selects the volume preset, and delta
  // likewise.
  if (entry.bars.kind == BarKind::Volume || entry.bars.kind == BarKind::Delta) return entry.bars.kind == current.kind;
  return false;
}

uint64_t trades_from_field(int64_t field) {
  // Clamped while still signed, so -5 becomes 1 instead of a huge unsigned number.
  return uint64_t(std::clamp<int64_t>(field, 1, 1'000'000));
}

int64_t size_from_field(double field, uint64_t units) {
  // With 1000 steps per unit, 0.25 gives 250; 0.0001 gives 0.1, which rounds to 0 and is raised to
  // 1 below.
  const double v = std::round(double(units) * field);
  // NaN must go first: it fails both comparisons below and would reach the integer cast, which is
  // undefined for it.
  if (std::isnan(v)) return 0;
  // The limit is 2^63 because a double cannot hold the largest int64; a value from there up would
  // not fit the cast.
  if (v >= 9223372036854775808.0) return std::numeric_limits<int64_t>::max();
  return v < 1 ? 1 : int64_t(v);
}

std::string check_mark_label(bool ticked, std::string_view label) {
  return (ticked ? std::string("\xE2\x9C\x93  ") : std::string("     ")) + std::string(label);
}

void bar_length_menu(uint64_t panel, const shell::BarType& current, std::optional<uint64_t> units,
                     std::span<const BarChoice> table, std::vector<UiAction>& queue) {
  ImGui::SetWindowFontScale(gui::font_scale_for_points(16));
  gui::strong_label("Bar length");
  // The font scale belongs to the window and would otherwise carry on into the rows below.
  ImGui::SetWindowFontScale(1.0f);
  ImGui::Dummy(ImVec2(0, 2));
  ImGui::BeginGroup();
  gui::least_width(190);
  heading("Time", true);
  ImGui::Indent(10);
  // Whatever is neither a trade nor a range row lands under Time, in table order. Trade rows of
  // the table are left out of this menu.
  for (const BarChoice& r : table)
    if (r.bars.kind != BarKind::Tick && r.bars.kind != BarKind::Range &&
        choice_row(bars_match(r.bars, current), r.label))
      queue.push_back(ui_set_bar_type(r.bars, panel));
  ImGui::Unindent(10);
  heading("Range (price steps per bar)", false);
  ImGui::Indent(10);
  for (const BarChoice& r : table)
    if (r.bars.kind == BarKind::Range && choice_row(bars_match(r.bars, current), r.label))
      queue.push_back(ui_set_bar_type(r.bars, panel));
  ImGui::Unindent(10);
  heading("Delta (buying minus selling)", false);
  ImGui::Indent(10);
  // The tick shows for delta bars of any size, but a click sets exactly one unit. `*units` is read
  // only after choice_row returned true, which needs units to be present.
  if (choice_row(current.kind == BarKind::Delta, "Delta bars (1 unit)", units.has_value()))
    queue.push_back(ui_set_bar_type({BarKind::Delta, *units, 0}, panel));
  if (!units) waiting_hover();
  ImGui::Unindent(10);
  ImGui::EndGroup();
}

void footprint_bar_choices(uint64_t panel, const shell::BarType& current, std::optional<uint64_t> units,
                           std::span<const BarChoice> table, std::vector<UiAction>& queue) {
  const std::vector<BarChoice> presets = footprint_presets(units.value_or(1));
  for (int pass = 0; pass < 2; ++pass)
    for (const BarChoice& r : pass ? std::span<const BarChoice>(presets) : table) {
      const std::string label(r.label);
      // One unit is a size in the instrument's own units: it waits for the instrument.
      const bool enabled = units || (r.bars.kind != BarKind::Volume && r.bars.kind != BarKind::Delta);
      // Only the second pass, over the presets, may use the catch-all rule.
      const bool clicked = ImGui::Selectable(label.c_str(), footprint_entry_selected(r, pass == 1, current, table),
                                             enabled ? 0 : ImGuiSelectableFlags_Disabled);
      log_control(label, enabled);
      if (!enabled) waiting_hover();
      if (clicked && enabled) queue.push_back(ui_set_bar_type(r.bars, panel));
    }
}

namespace {

// A whole-number field from `lo` to `hi`; the clamped new value when it changed this frame.
std::optional<uint64_t> whole_field(const char* id, uint64_t value, int lo, int hi, const char* format,
                                    const char* tip) {
  // Clamped before narrowing to int. A stored 5,000,000 shows as 1,000,000 in a field with that
  // limit, and the stored value stays until the user changes the field.
  int v = int(std::clamp<uint64_t>(value, uint64_t(lo), uint64_t(hi)));
  wrap_for(110);
  ImGui::SetNextItemWidth(110);
  const bool changed = ImGui::DragInt(id, &v, 1, lo, hi, format, ImGuiSliderFlags_AlwaysClamp);
  log_control(id);
  hover_text(tip);
  ImGui::SameLine();
  if (!changed) return std::nullopt;
  return uint64_t(std::clamp(v, lo, hi));
}

// A volume or delta amount in whole units, shown with at most `decimals` decimals.
void amount_field(uint64_t panel, const shell::BarType& bars, std::optional<uint64_t> known, int decimals,
                  const char* tip, std::vector<UiAction>& queue) {
  const uint64_t units = known.value_or(1);
  const double u = double(units);
  double shown = double(bars.value) / u;
  // The fewest decimals (up to the limit) that show the amount exactly enough.
  int places = 0;
  // For 1.5, no decimals leaves an error of 0.5, one decimal gives 15 exactly, so the loop stops
  // at 1. The tolerance grows with the scaled value to absorb binary rounding.
  while (places < decimals && std::fabs(shown * std::pow(10.0, places) - std::round(shown * std::pow(10.0, places))) >
                                  1e-9 * std::max(1.0, std::fabs(shown) * std::pow(10.0, places)))
    ++places;
  char format[16];
  // The doubled percent sign survives as one, so 1 place produces the format "%.1f".
  std::snprintf(format, sizeof format, "%%.%df", places);
  // The lower limit is one stored step, 0.001 when a unit has 1000 steps.
  const double lo = 1 / u, hi = 1e9;
  wrap_for(130);
  ImGui::SetNextItemWidth(130);
  // Drags by 2% of the amount per pixel, but at least one step, so tiny amounts can still move.
  const float speed = float(std::max(shown * 0.02, lo));
  const char* id = bars.kind == BarKind::Volume ? "##volume_size" : "##delta_size";
  ImGui::BeginDisabled(!known);
  // There is no AlwaysClamp here, so a typed amount may leave the limits; size_from_field still
  // keeps the stored size at 1 or more.
  const bool changed = ImGui::DragScalar(id, ImGuiDataType_Double, &shown, speed, &lo, &hi, format);
  ImGui::EndDisabled();
  log_control(id, known.has_value());
  if (!known && ImGui::IsItemHovered(ImGuiHoveredFlags_AllowWhenDisabled))
    ImGui::SetTooltip("Connect first: sizes are in this instrument's own units");
  else
    hover_text(tip);
  ImGui::SameLine();
  if (changed && known)
    queue.push_back(ui_set_bar_type({bars.kind, uint64_t(size_from_field(shown, units)), 0}, panel));
}

void label(const char* text) {
  wrap_for(ImGui::CalcTextSize(text).x);
  ImGui::AlignTextToFramePadding();
  ImGui::TextUnformatted(text);
  ImGui::SameLine();
}

}  // namespace

void bar_size_row(uint64_t panel, const shell::BarType& bars, std::optional<uint64_t> units, bool footprint,
                  std::vector<UiAction>& queue) {
  const auto set = [&](BarKind kind, uint64_t value, uint32_t reversal = 0) {
    queue.push_back(ui_set_bar_type({kind, value, reversal}, panel));
  };
  switch (bars.kind) {
    case BarKind::Tick:
      if (auto v = whole_field("##trades_size", bars.value, 1, 1'000'000, bars.value == 1 ? "%d trade" : "%d trades",
                               footprint ? "Trades per footprint bar" : "Trades per bar (any number)"))
        set(BarKind::Tick, *v);
      return;
    case BarKind::Volume:
      return amount_field(panel, bars, units, 8,
                          "Amount traded per bar, in units of the instrument (contracts, shares or coins);"
                          "              fractions down to the lot step",
                          queue);
    case BarKind::Delta:
      return amount_field(panel, bars, units, 6,
                          "A bar closes when bought minus sold volume in it reaches this much, either way (whole "
                          "units of the instrument)",
                          queue);
    // The footprint has its own range field counted in steps; elsewhere range shares the row of
    // Renko and Kagi.
    case BarKind::Range:
      if (footprint) {
        if (auto v = whole_field("##range_size", bars.value, 1, 1'000'000, bars.value == 1 ? "%d step" : "%d steps",
                                 "Range bar size, in ticks"))
          set(BarKind::Range, *v);
        return;
      }
      [[fallthrough]];
    case BarKind::Renko:
    case BarKind::Kagi: {
      if (footprint) return;
      struct Row {
        const char *label, *tip;
      };
      const Row r = bars.kind == BarKind::Range   ? Row{"Range", "Range bar size, in ticks"}
                    : bars.kind == BarKind::Renko ? Row{"Brick", "Renko brick size, in ticks"}
                                                  : Row{"Reversal", "Kagi reversal size, in ticks"};
      label(r.label);
      if (auto v = whole_field("##step_size", bars.value, 1, 1'000'000, "%d", r.tip)) set(bars.kind, *v);
      return;
    }
    case BarKind::Pnf: {
      if (footprint) return;
      label("Box");
      // Both fields are drawn before either result is tested, so a change in one never hides the
      // other. The unchanged one is resent from the current bars: box 5 dragged to 6 with reversal
      // 3 sends 6 and 3.
      const auto box = whole_field("##box_size", bars.value, 1, 1'000'000, "%d", "Point and figure box size, in ticks");
      label("Reversal");
      const auto rev =
          whole_field("##box_reversal", bars.reversal, 1, 100, "%d", "Boxes against the column that turn it around");
      // Either field changed: one action with both.
      if (box || rev)
        set(BarKind::Pnf, box.value_or(std::clamp<uint64_t>(bars.value, 1, 1'000'000)),
            uint32_t(rev.value_or(std::clamp<uint64_t>(bars.reversal, 1, 100))));
      return;
    }
    default:  // time, second and nanosecond bars have no size row
      return;
  }
}

}  // namespace qx::app
