// Small helpers of the command dispatcher.
#include "app/commands/command_helpers.hpp"
#include "core/trim.hpp"

#include <charconv>

namespace qx::app {

namespace {

template <class F>
void split(std::string_view text, std::string_view separators, F&& f) {
  size_t start = 0;
  // Runs one step past the last character so the final item is passed on too. "a,,b" gives "a", ""
  // and "b", and an empty text gives one empty item.
  for (size_t i = 0; i <= text.size(); ++i)
    if (i == text.size() || separators.find(text[i]) != std::string_view::npos) {
      f(core::trim_ascii_white(text.substr(start, i - start)));
      start = i + 1;
    }
}

}  // namespace

std::vector<float> parse_number_list(std::string_view text) {
  std::vector<float> out;
  split(text, ",", [&](std::string_view item) {
    float v = 0;
    const auto [end, ec] = std::from_chars(item.data(), item.data() + item.size(), v);
    // The number must fill the whole item: "1, 2x, 3" gives 1 and 3, because parsing "2x" stops
    // before the x.
    if (!item.empty() && ec == std::errc() && end == item.data() + item.size()) out.push_back(v);
  });
  return out;
}

ModifierFlags parse_modifier_list(std::string_view text) {
  ModifierFlags f;
  split(text, ",+;", [&](std::string_view item) {
    std::string low(item);
    for (char& c : low)
      if (c >= 'A' && c <= 'Z') c = char(c - 'A' + 'a');
    // Each flag keeps an earlier match, so order and repeats do not matter: "Shift+ctrl" sets
    // shift and ctrl. Unknown items are ignored.
    f.alt = f.alt || low == "alt";
    f.ctrl = f.ctrl || low == "ctrl";
    f.shift = f.shift || low == "shift";
  });
  return f;
}

std::string symbol_to_string(const core::Symbol& s) {
  return std::string(s.view());
}

std::vector<uint64_t> chart_panel_ids(const std::vector<PanelKindRef>& panels) {
  std::vector<uint64_t> out;
  for (const auto& p : panels)
    if (p.kind == "chart") out.push_back(p.id);
  return out;
}

}  // namespace qx::app
