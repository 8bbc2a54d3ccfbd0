#pragma once
// The rows of a panel's settings cards, without drawing: what each row edits (a key
// path into the panel's settings object, `@app` first for an application setting),
// how it is shown, its default, and the patches a card queues. A patch is the
// smallest nested object: the new value wrapped in one single-member object per
// path key. A card's reset deep-merges the default of every differing row, shown
// or hidden, in row order.
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "core/json.hpp"

namespace qx::shell {
struct SettingSpec;
}  // namespace qx::shell

namespace qx::app {

enum class CardRowKind : uint8_t { Switch, WholeNumber, Percent, Decimal, Choice, Setting };

// One option of a choice row (static texts).
struct CardChoice {
  std::string_view value;
  std::string_view label;
};

struct CardRow {
  std::vector<std::string> path;  // 1 or 2 keys
  std::string label;
  std::string help;
  std::optional<std::vector<std::string>> show_if;  // a switch deciding whether the row shows
  bool show_if_value = true;
  CardRowKind kind = CardRowKind::Switch;
  int64_t imin = 0, imax = 0;  // WholeNumber
  double fmin = 0, fmax = 0;   // Percent (fractions), Decimal
  std::vector<CardChoice> options;
  core::JsonValue def;       // shown while the key is absent; what a reset writes back
  std::string_view setting;  // Setting rows: the schema key describing the row
};

std::vector<std::string> card_row_path(std::initializer_list<std::string_view> keys);
CardRow card_row_switch(std::initializer_list<std::string_view> path, std::string_view label, std::string_view help,
                        bool def);
CardRow card_row_whole(std::initializer_list<std::string_view> path, std::string_view label, std::string_view help,
                       int64_t min, int64_t max, int64_t def);
CardRow card_row_percent(std::initializer_list<std::string_view> path, std::string_view label, std::string_view help,
                         double min, double max, double def);
CardRow card_row_decimal(std::initializer_list<std::string_view> path, std::string_view label, std::string_view help,
                         double min, double max, double def);
CardRow card_row_choice(std::initializer_list<std::string_view> path, std::string_view label, std::string_view help,
                        std::span<const CardChoice> options, std::string_view def);
// A row described by a schema entry; its value still lives at `path` of the panel's settings.
// A key the schema lacks is a programming error: the program stops with "no registry entry <key>".
CardRow card_row_setting(std::initializer_list<std::string_view> path, std::string_view key);
// The row shown only while the switch at `path` is on (a previous condition is replaced).
CardRow card_row_show_if(CardRow row, std::initializer_list<std::string_view> path);

// The schema entry of a Setting row (never null: the constructor checked it).
const shell::SettingSpec& card_row_spec(const CardRow& row);

// The value at a key path, each step an object member of exactly that name; null when absent.
const core::JsonValue* card_path_value(const core::JsonValue& settings, std::span<const std::string> path);
// Shown: no condition, or the switch at its path is a bool equal to the wanted value.
bool card_row_visible(const core::JsonValue& settings, const CardRow& row);
// Two numbers are alike within 1e-9 (an integer equals its float); anything else compares exactly,
// members in order.
bool card_values_alike(const core::JsonValue& a, const core::JsonValue& b);
// A shown row whose present value differs from its non-null default.
bool card_rows_differ(const core::JsonValue& settings, std::span<const CardRow> rows);
// The reset patch: every row (shown or hidden) whose present value differs from its default,
// defaults deep-merged in row order; none when nothing differs.
std::optional<core::JsonValue> card_rows_reset_patch(const core::JsonValue& settings, std::span<const CardRow> rows);
// {k1: {k2: value}} for the path k1, k2.
core::JsonValue card_path_patch(std::span<const std::string> path, core::JsonValue value);

// ---- the row lists several sections share

// "Sizes": number detail, highlight and its factor (all `@app`).
std::vector<CardRow> sizes_rows();
// Left, right, top and bottom margin in percent.
std::vector<CardRow> margin_rows();
std::vector<CardRow> right_margin_row();
std::vector<CardRow> traded_column_rows();
// The block look of a DOM ("block_style") or the DOM drawn on a chart ("orderbook_blocks").
std::vector<CardRow> block_style_rows(std::string_view top);
// A chart's "On the chart" card: twelve rows, seven of them only while trade bubbles are on.
std::vector<CardRow> on_chart_rows();
// The TPO chart's "Cubes" and "Show" cards.
std::vector<CardRow> tpo_cube_rows();
std::vector<CardRow> tpo_show_rows();
// A profile column's "Rows" card.
std::vector<CardRow> profile_row_rows();
// The DOM drawn on a chart: its sold and bought columns.
std::vector<CardRow> orderbook_traded_rows();
// The TPO and footprint folds' "All profile options" and "All cell options".
std::vector<CardRow> tpo_all_rows();
std::vector<CardRow> footprint_all_rows();
// A chart's "Pointer and legend" of its More settings fold.
std::vector<CardRow> pointer_legend_rows();
// The DOM card's rows after its centring choice, and the rows of its "Details".
std::vector<CardRow> dom_main_rows();
std::vector<CardRow> dom_details_rows();
// Every list above, for the walk that checks each row's schema key and bounds.
std::vector<std::vector<CardRow>> all_card_row_lists();

// Whole-number view of a row value: an integer, a whole float within ±9.2e18 (saturating), else `fallback`.
int64_t card_whole_value(const core::JsonValue& v, int64_t fallback);
// A number (an integer converted), else `fallback`.
double card_number_value(const core::JsonValue& v, double fallback);

}  // namespace qx::app
