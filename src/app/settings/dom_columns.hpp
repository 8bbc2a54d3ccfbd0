#pragma once
// The DOM's column catalogue: the twenty column keys with their header titles,
// the editor's descriptions, the labels of the dom.columns setting and the help
// of each title setting; the default order and visible set; and the patches of
// the "Columns" card (toggle, move, reset).
#include <array>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/json.hpp"

namespace qx::app {

struct DomColumnInfo {
  std::string_view key, title, description, setting_label, title_help;
};
inline constexpr size_t kDomColumnCount = 20;
// In catalogue order (buy_orders ... recent_bought).
const std::array<DomColumnInfo, kDomColumnCount>& dom_column_catalogue();
// Exact lookup; null for a key outside the catalogue.
const DomColumnInfo* dom_column_find(std::string_view key);
// The description, empty for a key outside the catalogue.
std::string_view dom_column_hint(std::string_view key);
// The default column_order (twenty keys) and the thirteen shown by default.
const std::array<std::string_view, kDomColumnCount>& dom_default_order();
const std::vector<std::string_view>& dom_default_visible();

// The string members of an array member of the settings (missing or another type: empty).
std::vector<std::string> dom_string_list(const core::JsonValue& settings, std::string_view member);
// Non-empty lists other than the defaults.
bool dom_columns_differ(const std::vector<std::string>& order, const std::vector<std::string>& columns);
// {"columns": every key of order that is shown after key `k` is switched to `on`}.
core::JsonValue dom_column_toggle_patch(const std::vector<std::string>& order, const std::vector<std::string>& columns,
                                        std::string_view k, bool on);
// {"column_order": order with i and j swapped, "columns": its shown keys in that order}.
core::JsonValue dom_column_move_patch(const std::vector<std::string>& order, const std::vector<std::string>& columns,
                                      size_t i, size_t j);
// The defaults, and every catalogue key's width back to 1.0.
core::JsonValue dom_columns_reset_patch();

// "Column title: Buy (buy_orders)" for dom.col.<id>.title of a catalogue id; none otherwise.
std::optional<std::string> dom_title_setting_label(std::string_view key);

}  // namespace qx::app
