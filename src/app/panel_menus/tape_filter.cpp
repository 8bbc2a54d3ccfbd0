/*
 * Reads a trade list's filter settings, draws the controls that change them and converts between
 * typed text and stored integers. Sizes are stored as counts of the instrument's smallest decimal
 * step, values as plain whole numbers. Typed text lives in per-panel buffers that the caller
 * passes in, so a half-typed number survives from frame to frame; it is parsed when the field
 * loses focus and queued as a patch only if the number differs from the setting. Both parsers
 * return 0 for text they cannot read, and 0 also means no filter.
 */
#include "app/panel_menus/tape_filter.hpp"

#include <imgui.h>
#include <imgui_internal.h>

#include <cmath>
#include <limits>

#include "app/panel_menus/control_log.hpp"
#include "app/panel_menus/strip_controls.hpp"
#include "app/trading/numbers.hpp"
#include "core/utf8.hpp"
#include "gui/text_field.hpp"
#include "sdk/docs/keys.hpp"

namespace qx::app {
namespace {

using core::JsonValue;

int64_t whole_number(const JsonValue* v) {
  if (!v) return 0;
  if (v->is_int()) return v->i;
  // The bound lies just under 2^63 (about 9.223e18), so the cast cannot overflow, and NaN fails
  // the comparison and reads as 0. 5.0 gives 5, while 5.5 gives 0.
  if (v->is_float() && std::fabs(v->f) <= 9.2e18 && v->f == std::trunc(v->f)) return int64_t(v->f);
  return 0;
}

// `initial` is used only while the panel has no buffer. Later changes of the setting do not reach
// the text, which is why clearing the filters writes the buffers as well.
std::string& buffer_of(TapeFieldBuffers& list, uint64_t panel, const std::string& initial) {
  for (auto& [id, text] : list)
    if (id == panel) return text;
  list.emplace_back(panel, initial);
  return list.back().second;
}

// A 64 px field; true in the frame it loses the keyboard focus.
bool field(const char* id, std::string& text) {
  gui::string_field(id, nullptr, text, 64);
  return ImGui::IsItemDeactivated();
}

// In a strip, a label and its 64-point field start a new line together when they would
// pass the row's right edge (in a menu nothing wraps).
void wrap_labelled_field(const char* label) {
  const ImGuiStyle& st = ImGui::GetStyle();
  wrap_for(ImGui::CalcTextSize(label).x + st.ItemSpacing.x + 64);
}

}  // namespace

// A missing key or one of the wrong type does not fail the read: the side and the flag keep the
// struct's defaults, and the two numbers become 0.
TapeFilters read_tape_filters(const JsonValue& s) {
  TapeFilters f;
  if (!s.is_object()) return f;
  if (const JsonValue* a = core::json_object_get(s, "aggressor"); a && a->is_string()) f.aggressor = a->s;
  f.min_qty = whole_number(core::json_object_get(s, "min_qty"));
  f.min_notional = whole_number(core::json_object_get(s, "min_notional"));
  if (const JsonValue* l = core::json_object_get(s, "large_only"); l && l->is_bool()) f.large_only = l->b;
  return f;
}

// Gives the size in steps of 10^-qty_exp, or 0 when the text is unreadable, negative, zero or too
// large. With qty_exp 3, "1.25" collects 125 with two fraction digits, and one more power of ten
// makes it 1250.
int64_t tape_size_from_text(std::string_view typed, uint8_t qty_exp) {
  // A size is typed in the instrument's own unit with a point: a comma is no digit, and
  // a text holding one reads as 0 (the summary then shows no size filter). A number
  // pasted from a web page may carry no-break or other Unicode spaces at its ends.
  std::string_view text = core::trim_unicode_white(typed);
  // 10^19 does not fit an int64_t, so beyond 18 decimals not even one whole unit could be stored.
  if (text.empty() || qty_exp > 18) return 0;
  bool minus = false;
  if (text.front() == '+' || text.front() == '-') {
    minus = text.front() == '-';
    text.remove_prefix(1);
    if (text.empty()) return 0;
  }
  uint64_t acc = 0;
  bool point = false, any_digit = false;
  unsigned fraction = 0;
  for (char c : text) {
    if (c == '.') {
      if (point) return 0;
      point = true;
      continue;
    }
    if (c < '0' || c > '9') return 0;
    any_digit = true;
    // Digits finer than the instrument's step pass only as zeros: with qty_exp 2, "1.250" reads as
    // 125, while "1.255" reads as 0 rather than being rounded.
    if (point && fraction >= qty_exp) {
      if (c != '0') return 0;
      continue;
    }
    // Tested before the multiplication, because unsigned arithmetic would wrap silently.
    if (acc > (std::numeric_limits<uint64_t>::max() - uint64_t(c - '0')) / 10) return 0;
    acc = acc * 10 + uint64_t(c - '0');
    if (point) ++fraction;
  }
  // A lone "." or "+." gets this far without a digit.
  if (!any_digit) return 0;
  for (unsigned k = fraction; k < qty_exp; ++k) {
    if (acc > std::numeric_limits<uint64_t>::max() / 10) return 0;
    acc *= 10;
  }
  // A total of 2^63 or more turns negative in this cast, so the `v < 1` test below also refuses
  // sizes past the int64_t range.
  const int64_t v = int64_t(acc);
  if (minus || v < 1) return 0;
  return v;
}

// Unlike a size, a value has no decimals: "12.5" reads as 0 because of the point. Commas are taken
// out first, so "1,500" gives 1500.
int64_t tape_value_from_text(std::string_view text) {
  const std::string t = strip_commas(core::trim_unicode_white(text));
  size_t i = 0;
  bool minus = false;
  if (!t.empty() && (t[0] == '+' || t[0] == '-')) minus = t[0] == '-', i = 1;
  if (i >= t.size()) return 0;
  // Accumulated towards the sign's end of the range, so the most negative value reads too.
  __int128 v = 0;
  for (; i < t.size(); ++i) {
    if (t[i] < '0' || t[i] > '9') return 0;
    v = v * 10 + (t[i] - '0');
    // Checked after each digit, so v is at most 2^63 when the next one arrives, and ten times that
    // fits easily in 128 bits.
    if (v > __int128(std::numeric_limits<int64_t>::max()) + 1) return 0;
  }
  if (minus) return 0;  // a negative value is below 1
  if (v > std::numeric_limits<int64_t>::max()) return 0;
  return v < 1 ? 0 : int64_t(v);
}

std::string tape_fixed_text(int64_t v, uint8_t decimals) {
  const bool negative = v < 0;
  // Negating as unsigned gives the right magnitude even for the smallest int64_t, whose positive
  // counterpart that type cannot hold.
  const uint64_t m = negative ? uint64_t(0) - uint64_t(v) : uint64_t(v);
  uint64_t scale = 1;
  // Stops at 10^19, the largest power of ten a uint64_t holds.
  for (uint8_t k = 0; k < decimals && k < 19; ++k) scale *= 10;
  std::string out = (negative ? "-" : "") + std::to_string(m / scale);
  if (scale == 1) return out;
  std::string fraction = std::to_string(m % scale);
  // Puts back the leading zeros that to_string drops: 1050 with 3 decimals leaves "50", which is
  // padded to "050" and then trimmed to "05", giving "1.05". Unpadded it would read "1.5".
  fraction.insert(0, size_t(decimals) - std::min(fraction.size(), size_t(decimals)), '0');
  while (!fraction.empty() && fraction.back() == '0') fraction.pop_back();
  if (!fraction.empty()) out += "." + fraction;
  return out;
}

std::string tape_filter_summary(const TapeFilters& f, uint8_t qty_exp) {
  std::vector<std::string> parts;
  if (f.aggressor == "sell") parts.push_back("sells only");
  if (f.aggressor == "buy") parts.push_back("buys only");
  if (f.min_qty >= 1) parts.push_back("size \xE2\x89\xA5 " + tape_fixed_text(f.min_qty, qty_exp));
  if (f.min_notional >= 1) parts.push_back("value \xE2\x89\xA5 " + std::to_string(f.min_notional));
  if (f.large_only) parts.push_back("large only");
  std::string out;
  for (const std::string& p : parts) out += (out.empty() ? "" : ", ") + p;
  return out;
}

// The filters are read once at the top, so a click shows in the selected items and the summary
// only after its queued patch has been applied.
void tape_filter_menu(const TapeFilterIn& in, std::vector<UiAction>& queue) {
  const JsonValue empty = JsonValue::object();
  const TapeFilters f = read_tape_filters(in.settings ? *in.settings : empty);
  ImGui::AlignTextToFramePadding();
  ImGui::TextUnformatted("Show");
  static constexpr std::pair<const char*, const char*> kSides[] = {
      {"all", "All trades"}, {"buy", "Buys"}, {"sell", "Sells"}};
  for (const auto& [value, label] : kSides) {
    ImGui::SameLine();
    // The explicit width keeps the item as narrow as its text; with 0 a Selectable would take the
    // rest of the line.
    if (ImGui::Selectable(label, f.aggressor == value, 0, ImVec2(ImGui::CalcTextSize(label).x, 0)))
      queue.push_back(ui_panel_patch(sdk::json_object_from_pair1({"aggressor", JsonValue::string(value)}), in.panel));
    log_control(label);
  }
  ImGui::SameLine();
  ImGui::SeparatorEx(ImGuiSeparatorFlags_Vertical);
  // The size field waits for the instrument: its units are the instrument's own.
  ImGui::SameLine();
  wrap_labelled_field("Smallest size");
  ImGui::AlignTextToFramePadding();
  ImGui::TextUnformatted("Smallest size");
  ImGui::SameLine();
  if (in.qty_exp && in.sizes) {
    std::string& text = buffer_of(*in.sizes, in.panel, f.min_qty >= 1 ? tape_fixed_text(f.min_qty, *in.qty_exp) : "0");
    const bool left = field("##qx-tape-min-size", text);
    log_control("Smallest size");
    if (ImGui::IsItemHovered())
      ImGui::SetTooltip("Hide prints smaller than this size (in the instrument's own unit); 0 shows all");
    // Parsed on leaving the field, not at each key, so typing "150" does not filter by 1 and 15 on
    // the way. Unreadable text counts as 0 and so lifts the filter.
    if (left)
      if (const int64_t n = tape_size_from_text(text, *in.qty_exp); n != f.min_qty)
        queue.push_back(ui_panel_patch(sdk::json_object_from_pair1({"min_qty", JsonValue::integer(n)}), in.panel));
  } else {
    // A throwaway text, so that no buffer is created for the panel before the exponent needed to
    // write its first text is known.
    std::string none = "0";
    ImGui::BeginDisabled();
    field("##qx-tape-min-size", none);
    ImGui::EndDisabled();
    log_control("Smallest size", false);
    // Without the flag a disabled item does not count as hovered, and the explanation would not
    // show.
    if (ImGui::IsItemHovered(ImGuiHoveredFlags_AllowWhenDisabled))
      ImGui::SetTooltip("Connect first: sizes are in this instrument's own units");
  }
  ImGui::SameLine();
  wrap_labelled_field("Smallest value");
  ImGui::AlignTextToFramePadding();
  ImGui::TextUnformatted("Smallest value");
  ImGui::SameLine();
  if (in.values) {
    std::string& text = buffer_of(*in.values, in.panel, std::to_string(f.min_notional));
    const bool left = field("##qx-tape-min-value", text);
    log_control("Smallest value");
    if (ImGui::IsItemHovered())
      ImGui::SetTooltip("Hide prints worth less than this (price x size, in the quote currency); 0 shows all");
    if (left)
      if (const int64_t n = tape_value_from_text(text); n != f.min_notional)
        queue.push_back(ui_panel_patch(sdk::json_object_from_pair1({"min_notional", JsonValue::integer(n)}), in.panel));
  }
  ImGui::SameLine();
  wrap_for(ImGui::CalcTextSize("Large only").x);
  if (ImGui::Selectable("Large only", f.large_only, 0, ImVec2(ImGui::CalcTextSize("Large only").x, 0)))
    queue.push_back(
        ui_panel_patch(sdk::json_object_from_pair1({"large_only", JsonValue::boolean(!f.large_only)}), in.panel));
  log_control("Large only");
  if (ImGui::IsItemHovered())
    ImGui::SetTooltip(
        "Show only the prints whose size is drawn in the highlight colour (well above the average of the last trades)");
  const std::string summary = tape_filter_summary(f, in.qty_exp.value_or(8));
  // An empty summary means no filter is on, so the clear button is left out as well.
  if (summary.empty()) return;
  ImGui::SameLine();
  const std::string filtered = "Filtered: " + summary;
  wrap_for(ImGui::CalcTextSize(filtered.c_str()).x);
  ImGui::TextColored(ImGui::ColorConvertU32ToFloat4(in.accent), "%s", filtered.c_str());
  ImGui::SameLine();
  wrap_for(ImGui::CalcTextSize("Clear filters").x + 2 * ImGui::GetStyle().FramePadding.x);
  const bool clear = ImGui::SmallButton("Clear filters");
  log_control("Clear filters");
  if (!clear) return;
  for (TapeFieldBuffers* list : {in.sizes, in.values})
    if (list)
      for (auto& [id, text] : *list)
        if (id == in.panel) text = "0";
  // One patch carries all four keys, so a single queued action lifts every filter.
  JsonValue patch = JsonValue::object();
  patch.obj.emplace_back("aggressor", JsonValue::string("all"));
  patch.obj.emplace_back("min_qty", JsonValue::integer(0));
  patch.obj.emplace_back("min_notional", JsonValue::integer(0));
  patch.obj.emplace_back("large_only", JsonValue::boolean(false));
  queue.push_back(ui_panel_patch(std::move(patch), in.panel));
}

}  // namespace qx::app
