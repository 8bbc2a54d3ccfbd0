/*
 * Describes settings cards as lists of rows and reads, compares and resets the values those rows
 * name inside a JSON settings object. The list functions in the second half put rows together with
 * the card_row_ builders; each row carries a path of object keys and a default. card_path_value
 * follows the path, card_rows_differ tells whether a list has something to reset, and
 * card_rows_reset_patch builds the nested object that would do it. The settings object is only
 * read here, and lists are built afresh on each call. A mistake in a row table aborts the program,
 * while an unexpected value in the settings yields null or a fallback.
 */
#include "app/settings/card_rows.hpp"

#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <limits>

#include "app/settings/panel_values.hpp"
#include "shell/settings.hpp"

namespace qx::app {

using core::JsonValue;

namespace {

// Fills what all kinds of row share. Bounds, options, the setting key and the visibility condition
// keep the defaults of CardRow until the calling builder sets them.
CardRow base(std::initializer_list<std::string_view> path, std::string_view label, std::string_view help,
             CardRowKind kind, JsonValue def) {
  CardRow r;
  r.path = card_row_path(path);
  r.label = std::string(label);
  r.help = std::string(help);
  r.kind = kind;
  r.def = std::move(def);
  return r;
}

// Ends the process for a mistake in a row table, which no user input can cause. Because it never
// returns, callers may use the pointer or bounds they have just tested without another branch.
[[noreturn]] void programming_error(const std::string& text) {
  std::fprintf(stderr, "%s\n", text.c_str());
  std::abort();
}

}  // namespace

// Copies the keys into owned strings, so a row may outlive the views it was built from, such as
// the `top` argument of block_style_rows.
std::vector<std::string> card_row_path(std::initializer_list<std::string_view> keys) {
  std::vector<std::string> out;
  out.reserve(keys.size());
  for (std::string_view k : keys) out.emplace_back(k);
  return out;
}

CardRow card_row_switch(std::initializer_list<std::string_view> path, std::string_view label, std::string_view help,
                        bool def) {
  return base(path, label, help, CardRowKind::Switch, JsonValue::boolean(def));
}

CardRow card_row_whole(std::initializer_list<std::string_view> path, std::string_view label, std::string_view help,
                       int64_t min, int64_t max, int64_t def) {
  // Equal bounds pass. Only their order is tested, so a new row has to be written with its default
  // inside them.
  if (min > max) programming_error("card row " + std::string(label) + ": min above max");
  CardRow r = base(path, label, help, CardRowKind::WholeNumber, JsonValue::integer(def));
  r.imin = min, r.imax = max;
  return r;
}

CardRow card_row_percent(std::initializer_list<std::string_view> path, std::string_view label, std::string_view help,
                         double min, double max, double def) {
  // Written as a negated <= so that a NaN bound is caught too: every ordered comparison with NaN
  // is false, and min > max would let it through.
  if (!(min <= max)) programming_error("card row " + std::string(label) + ": bad bounds");
  CardRow r = base(path, label, help, CardRowKind::Percent, JsonValue::floating(def));
  r.fmin = min, r.fmax = max;
  return r;
}

// Differs from card_row_percent only in the kind. A percent row holds a fraction, as with
// "bubble_size", where 1.0 stands for 100 %; a decimal row holds the number as it is labelled, so
// a margin of 40 % is 40.
CardRow card_row_decimal(std::initializer_list<std::string_view> path, std::string_view label, std::string_view help,
                         double min, double max, double def) {
  if (!(min <= max)) programming_error("card row " + std::string(label) + ": bad bounds");
  CardRow r = base(path, label, help, CardRowKind::Decimal, JsonValue::floating(def));
  r.fmin = min, r.fmax = max;
  return r;
}

// The option entries are copied into the row, so a table local to a function serves as well as one
// at file level. The default has to be spelled like the first member of one option; it is not
// looked up here.
CardRow card_row_choice(std::initializer_list<std::string_view> path, std::string_view label, std::string_view help,
                        std::span<const CardChoice> options, std::string_view def) {
  CardRow r = base(path, label, help, CardRowKind::Choice, JsonValue::string(std::string(def)));
  r.options.assign(options.begin(), options.end());
  return r;
}

// Label and help stay empty because the registry entry describes the setting; card_row_spec finds
// that entry again from the stored key. The default also comes from the registry, so it is not
// repeated in the row lists. An unknown key aborts as soon as the list containing it is built.
CardRow card_row_setting(std::initializer_list<std::string_view> path, std::string_view key) {
  const shell::SettingSpec* spec = shell::schema_find(key);
  if (!spec) programming_error("no registry entry " + std::string(key));
  CardRow r = base(path, "", "", CardRowKind::Setting, shell::setting_default(*spec));
  r.setting = spec->key;
  return r;
}

// Works on its own copy of the row and returns it, so it can wrap any builder call. A row holds
// one condition: a second call replaces the first.
CardRow card_row_show_if(CardRow row, std::initializer_list<std::string_view> path) {
  row.show_if = card_row_path(path);
  row.show_if_value = true;
  return row;
}

// Meant for rows made by card_row_setting. An unknown key aborts, so the reference returned always
// names a real registry entry.
const shell::SettingSpec& card_row_spec(const CardRow& row) {
  const shell::SettingSpec* spec = shell::schema_find(row.setting);
  if (!spec) programming_error("no registry entry " + std::string(row.setting));
  return *spec;
}

// Returns a pointer into `settings`, so it must not be kept after that object changes or goes
// away. Null covers a missing key, an empty path and a step through something that is not an
// object: for {"tpo", "colors"} on {"tpo": 5} the first key is found, and the second round stops
// because 5 has no members.
const JsonValue* card_path_value(const JsonValue& settings, std::span<const std::string> path) {
  const JsonValue* at = &settings;
  for (const std::string& k : path) {
    if (!at->is_object()) return nullptr;
    at = core::json_object_get(*at, k);
    if (!at) return nullptr;
  }
  return path.empty() ? nullptr : at;
}

// A condition value that is missing or not a boolean hides the row. The default of the switch it
// refers to is not consulted, so the settings passed in need that value present for the row to
// show.
bool card_row_visible(const JsonValue& settings, const CardRow& row) {
  if (!row.show_if) return true;
  const JsonValue* v = card_path_value(settings, *row.show_if);
  return v && v->is_bool() && v->b == row.show_if_value;
}

// Equality for deciding whether a value still is its default. Numbers compare by value across
// integer and floating tags, so a stored 1 matches a default of 1.0; apart from that, different
// tags are never alike.
bool card_values_alike(const JsonValue& a, const JsonValue& b) {
  if (a.is_number() && b.is_number()) {
    const double x = a.is_int() ? double(a.i) : a.f, y = b.is_int() ? double(b.i) : b.f;
    // Two integers are compared exactly, because as doubles neighbours above 2^53 can become
    // equal.
    if (a.is_int() && b.is_int()) return a.i == b.i;
    // The tolerance is absolute and small. A single-precision 0.35 widened to double is about
    // 0.349999994, some 6e-9 away from the double 0.35, so those two count as different; this is
    // why the "bubble_opacity" default is written as double(0.35f).
    return std::fabs(x - y) < 1e-9;
  }
  if (a.tag != b.tag) return false;
  switch (a.tag) {
    case JsonValue::Tag::Null:
      return true;
    case JsonValue::Tag::Bool:
      return a.b == b.b;
    case JsonValue::Tag::String:
      return a.s == b.s;
    case JsonValue::Tag::Array:
      if (a.arr.size() != b.arr.size()) return false;
      // Elements use JsonValue's own ==, not this function, so the tolerance above is applied only
      // to a number that is itself the row's value.
      for (size_t i = 0; i < a.arr.size(); ++i)
        if (!(a.arr[i] == b.arr[i])) return false;
      return true;
    case JsonValue::Tag::Object:
      if (a.obj.size() != b.obj.size()) return false;
      // Members are compared position by position, so two objects with the same members in a
      // different order are not alike.
      for (size_t i = 0; i < a.obj.size(); ++i)
        if (a.obj[i].key != b.obj[i].key || !(a.obj[i].value == b.obj[i].value)) return false;
      return true;
    default:
      return false;
  }
}

namespace {

// A present value unlike a non-null default.
bool row_differs(const JsonValue& settings, const CardRow& row) {
  // A null default means there is nothing to compare with or go back to, so such a row neither
  // counts as changed nor enters a reset patch. A value absent from the settings counts as
  // unchanged as well.
  if (row.def.is_null()) return false;
  const JsonValue* v = card_path_value(settings, row.path);
  return v && !card_values_alike(*v, row.def);
}

}  // namespace

// Hidden rows do not count here, although card_rows_reset_patch includes them. With "show_prints"
// off and "bubble_size" at 2.0, the size alone makes no difference to this result, but a reset
// prompted by another row still puts it back to 1.0.
bool card_rows_differ(const JsonValue& settings, std::span<const CardRow> rows) {
  for (const CardRow& r : rows)
    if (card_row_visible(settings, r) && row_differs(settings, r)) return true;
  return false;
}

// Collects the defaults of changed rows only, and gives nullopt instead of an empty object when
// there are none, so a caller can skip the write.
std::optional<JsonValue> card_rows_reset_patch(const JsonValue& settings, std::span<const CardRow> rows) {
  JsonValue patch = JsonValue::object();
  bool any = false;
  for (const CardRow& r : rows) {
    if (!row_differs(settings, r)) continue;
    // Merging deeply keeps rows with a common parent together: patches for {"tpo", "colors"} and
    // {"tpo", "letters"} end up as two members of one "tpo" object instead of the second replacing
    // the first.
    json_deep_merge(patch, card_path_patch(r.path, r.def));
    any = true;
  }
  if (!any) return std::nullopt;
  return patch;
}

JsonValue card_path_patch(std::span<const std::string> path, JsonValue value) {
  // Wraps from the last key outwards: for {"tpo", "letters"} and true it makes {"letters": true},
  // then {"tpo": {"letters": true}}. The loop tests i before decrementing it, so the unsigned
  // index reaches 0 without wrapping round into the body, and an empty path returns the value
  // itself.
  for (size_t i = path.size(); i-- > 0;) value = sdk::json_object_from_pair1({path[i], std::move(value)});
  return value;
}

int64_t card_whole_value(const JsonValue& v, int64_t fallback) {
  if (v.is_int()) return v.i;
  // A float is taken only when it has no fraction: 3.0 gives 3, while 3.5 gives the fallback.
  // isfinite is needed because infinity equals its own trunc, and the magnitude limit lies below
  // 2^63, so the conversion to int64_t stays in range.
  if (v.is_float() && std::isfinite(v.f) && v.f == std::trunc(v.f) && std::fabs(v.f) <= 9.2e18) {
    if (v.f >= 9.2233720368547758e18) return std::numeric_limits<int64_t>::max();
    return int64_t(v.f);
  }
  return fallback;
}

// Takes either number tag, so a decimal stored as a whole number still reads correctly. A float is
// passed on unchecked, even when it is not finite, and an integer beyond 2^53 may be rounded.
double card_number_value(const JsonValue& v, double fallback) {
  if (v.is_int()) return double(v.i);
  if (v.is_float()) return v.f;
  return fallback;
}

// ---- row lists

namespace {

// In these tables the first member is the text kept in the settings and the second is what the
// user reads. Labels can be reworded freely, but changing a first member makes values already
// stored match no option.
constexpr CardChoice kNumberDetail[] = {{"short", "Short"}, {"normal", "Normal"}, {"full", "Full"}};
// The factors are strings, not numbers: a numeric 2 in the settings would have another tag than
// the default "2" and count as changed. The escape at the end of each label is the UTF-8
// multiplication sign; a hex digit placed right after it would be read as part of the escape.
constexpr CardChoice kHotFactor[] = {
    {"1.5", "1.5\xc3\x97"}, {"2", "2\xc3\x97"}, {"3", "3\xc3\x97"}, {"5", "5\xc3\x97"}};
// Shared by the traded columns of traded_column_rows and orderbook_traded_rows; tpo_all_rows
// declares a table of the same name that hides this one inside it.
constexpr CardChoice kDisplay[] = {{"number", "Numbers"}, {"bar", "Bars"}, {"both", "Bars and numbers"}};
constexpr CardChoice kSide[] = {
    {"left", "From the left"}, {"right", "From the right"}, {"toward_price", "Growing toward the price"}};
constexpr CardChoice kBarScale[] = {
    {"own", "Its own largest"}, {"shared", "Shared with the other traded column"}, {"fixed", "A fixed size"}};
constexpr CardChoice kBlockStyle[] = {{"bars", "Bars"}, {"blocks", "Blocks"}};
constexpr CardChoice kBlockMode[] = {{"lots", "Fixed lots"}, {"queue", "Queue (order sizes)"}};
constexpr CardChoice kCancelFrom[] = {{"back", "The back of the queue"}, {"proportional", "Every block equally"}};
constexpr CardChoice kWidthScale[] = {{"capped", "Linear, capped"}, {"log", "Logarithmic"}};
constexpr CardChoice kBubbleLabels[] = {{"all", "All"}, {"big", "Big trades only"}, {"off", "Off"}};
constexpr CardChoice kTpoColors[] = {{"time", "Time of day"}, {"single", "One color"}, {"value_area", "Value area"}};
constexpr CardChoice kCubeSize[] = {{"small", "Small"}, {"medium", "Medium"}, {"large", "Large"}};

}  // namespace

// "@app" is an ordinary key to card_path_value, so the settings object used with these rows must
// have a member of that name.
std::vector<CardRow> sizes_rows() {
  std::vector<CardRow> rows;
  rows.push_back(card_row_choice({"@app", "number_detail"}, "Number detail",
                                 "How many digits sizes and volumes show everywhere: Short, Normal or Full",
                                 kNumberDetail, "short"));
  rows.push_back(
      card_row_switch({"@app", "size_hot"}, "Highlight sizes above average",
                      "Draw a size in the highlight colour when it is a lot bigger than the others around it", true));
  // The factor matters only while highlighting is on, so it follows that switch. Its condition
  // path has to be spelled exactly like the path of the switch, as nothing ties the two together.
  rows.push_back(card_row_show_if(
      card_row_choice({"@app", "size_hot_x"}, "How big",
                      "A size is highlighted when it is at least this many times the average", kHotFactor, "2"),
      {"@app", "size_hot"}));
  return rows;
}

// The order is relied on: right_margin_row takes the second entry. The bounds are on a scale of 0
// to 40, not fractions, which is why these are decimal rows and not percent rows.
std::vector<CardRow> margin_rows() {
  std::vector<CardRow> rows;
  rows.push_back(card_row_decimal({"margins", "left"}, "Left %",
                                  "Empty space left of the oldest bar when there are fewer bars than fit", 0, 40, 0));
  rows.push_back(
      card_row_decimal({"margins", "right"}, "Right %", "Extra empty space right of the newest bar", 0, 40, 0));
  rows.push_back(card_row_decimal({"margins", "top"}, "Top %",
                                  "Extra room above the highest price when the price scale fits itself (Auto)", 0, 40,
                                  0));
  rows.push_back(card_row_decimal({"margins", "bottom"}, "Bottom %",
                                  "Extra room below the lowest price when the price scale fits itself (Auto)", 0, 40,
                                  0));
  return rows;
}

std::vector<CardRow> right_margin_row() {
  std::vector<CardRow> rows = margin_rows();
  // Picks the "right" margin by position, so a row added before it in margin_rows means changing
  // this index.
  return {rows[1]};
}

std::vector<CardRow> traded_column_rows() {
  std::vector<CardRow> rows;
  rows.push_back(card_row_choice({"traded_style", "sold_display"}, "Sold column",
                                 "How the sold-at-this-price column is drawn", kDisplay, "both"));
  rows.push_back(card_row_choice({"traded_style", "bought_display"}, "Bought column",
                                 "How the bought-at-this-price column is drawn", kDisplay, "both"));
  rows.push_back(card_row_choice({"traded_style", "side"}, "Bars grow", "Which side of the cell the bars start from",
                                 kSide, "toward_price"));
  rows.push_back(
      card_row_choice({"traded_style", "scale"}, "Bar scale", "What the longest bar stands for", kBarScale, "own"));
  return rows;
}

// Builds the same rows for either of two settings objects, "block_style" and "orderbook_blocks",
// with `top` as the first key of every path. A row added here therefore appears in both, with the
// same default.
std::vector<CardRow> block_style_rows(std::string_view top) {
  std::vector<CardRow> rows;
  rows.push_back(card_row_choice({top, "style"}, "Show size as",
                                 "Blocks: rounded blocks, each a lot of the level's total (not an individual order). A "
                                 "trade chips the block nearest the price away. Bars: one bar per price level",
                                 kBlockStyle, "bars"));
  rows.push_back(card_row_choice(
      {top, "mode"}, "Block widths",
      "Fixed lots: every block is the same size. Queue (order sizes): one block per chunk of the queue, as wide as its "
      "size, the front of the queue next to the price. Queue: inferred from size changes, not exchange order IDs",
      kBlockMode, "lots"));
  rows.push_back(card_row_decimal({top, "block_size"}, "Block size (0 = automatic)",
                                  "How much size one block stands for (in Queue mode: the size of a standard-width "
                                  "block), in the instrument's own units. Automatic picks about 5 blocks at the best "
                                  "prices",
                                  0, 1e9, 0));
  // The queue options stay visible in "lots" mode and say "Queue:" in their labels instead. A
  // visibility condition can only test a boolean, and "mode" is a string.
  rows.push_back(card_row_choice({top, "cancel_from"}, "Queue: cancelled size comes off",
                                 "A size decrease that no trade explains is a cancel: it is taken from the back of the "
                                 "queue, or from every block in the same proportion",
                                 kCancelFrom, "back"));
  rows.push_back(card_row_choice(
      {top, "width_scale"}, "Queue: block width follows size",
      "Linear with a cap keeps one huge order from eating the row; logarithmic squeezes big orders further",
      kWidthScale, "capped"));
  rows.push_back(card_row_switch(
      {top, "split_snapshot"}, "Queue: split the size already there",
      "The size on a level when we start watching has unknown order sizes: one dim block, or cut into lots", false));
  rows.push_back(card_row_decimal({top, "gap"}, "Gap between blocks (px)",
                                  "Space between the blocks of one price level", 0, 12, 2));
  rows.push_back(
      card_row_decimal({top, "radius"}, "Corner roundness (px)", "How round the block corners are", 0, 16, 3));
  rows.push_back(card_row_switch({top, "outlined"}, "Outlined blocks",
                                 "On: dark blocks with a coloured outline. Off: solid filled blocks", true));
  // The distance is counted in whole rows from the best price; 0 is a valid value that turns
  // fading off, so the lower bound must stay 0.
  rows.push_back(card_row_whole({top, "fade_rows"}, "Fade distance (rows)",
                                "Blocks this many rows from the best price fade into the background; 0 = no fading", 0,
                                60, 14));
  rows.push_back(card_row_switch({top, "flash"}, "Flash the chipped block",
                                 "A trade flashes the block it chips away; a cancelled size fades out dimmer", true));
  rows.push_back(
      card_row_switch({top, "show_numbers"}, "Show size numbers", "Keep the size number on top of the blocks", true));
  return rows;
}

std::vector<CardRow> on_chart_rows() {
  // Makes a row depend on the trade bubbles switch, so that the bubble options disappear together
  // while it is off.
  auto bubbles = [](CardRow r) { return card_row_show_if(std::move(r), {"show_prints"}); };
  std::vector<CardRow> rows;
  rows.push_back(card_row_switch({"style", "color_by_delta"}, "Color by buyers or sellers",
                                 "Color each candle, bar or line by whether buyers or sellers won it", false));
  // This is the switch the bubble rows depend on, so it is not wrapped itself: otherwise turning
  // it off would hide the only row here that turns it on again.
  rows.push_back(
      card_row_switch({"show_prints"}, "Trade bubbles", "Size-weighted trade bubbles over the candles", false));
  // The stored default is the single-precision 0.35 the chart keeps, widened.
  rows.push_back(
      bubbles(card_row_percent({"bubble_opacity"}, "Bubble opacity",
                               "How see-through the trade bubbles are (fill and border)", 0.05, 1.0, double(0.35f))));
  rows.push_back(bubbles(card_row_percent({"bubble_size"}, "Bigger bubbles",
                                          "Makes every trade bubble bigger (100 % = normal)", 0.5, 4.0, 1.0)));
  // Zero selects automatic filtering instead of meaning "show everything", so it has to remain
  // both the default and an allowed value.
  rows.push_back(bubbles(card_row_decimal(
      {"bubble_min"}, "Smallest trade shown",
      "Hide trades smaller than this many units of the instrument; 0 = automatic (the biggest few hundred in view)", 0,
      1e9, 0)));
  rows.push_back(
      bubbles(card_row_switch({"bubble_cluster"}, "Merge overlapping bubbles",
                              "Bubbles that would sit on each other are drawn as one, with their sizes added", true)));
  rows.push_back(bubbles(card_row_switch({"bubble_outline"}, "Outline only",
                                         "Draw the bubbles as rings so they never hide the candles", false)));
  rows.push_back(bubbles(card_row_decimal(
      {"bubble_group_ms"}, "Add trades within (ms)",
      "One bubble for all trades inside this many milliseconds; 0 = one bubble per trade", 0, 60000, 0)));
  rows.push_back(bubbles(card_row_choice({"bubble_labels"}, "Size labels", "Print the trade size inside the bubble",
                                         kBubbleLabels, "big")));
  // footprint_all_rows has a row for this same path under another label. Both should keep the same
  // default, or a value could count as changed in one list and not in the other.
  rows.push_back(card_row_switch({"show_heat"}, "Resting orders behind the candles",
                                 "The resting orders drawn as a liquidity heat map behind the candles", false));
  rows.push_back(card_row_switch({"style", "stats"}, "Bar statistics",
                                 "A table of volume, buy, sell, delta and more under every bar", false));
  rows.push_back(card_row_switch({"delta_by_price"}, "Delta by price",
                                 "Next to the bars: buyers minus sellers at each price, for the bars in view. Works "
                                 "with every bar type and every style",
                                 false));
  return rows;
}

std::vector<CardRow> tpo_cube_rows() {
  std::vector<CardRow> rows;
  rows.push_back(card_row_choice({"tpo", "colors"}, "Color scheme",
                                 "Cool at the open, warm at the close; or one color; or by value area", kTpoColors,
                                 "time"));
  rows.push_back(card_row_switch({"tpo", "letters"}, "Letters in the cubes",
                                 "The period letter inside every cube; hidden when cubes get small", true));
  rows.push_back(
      card_row_choice({"tpo", "cube_size"}, "Cube size", "Cubes always follow the row height", kCubeSize, "medium"));
  // The upper bound of 1440 minutes is one full day; the lower bound of 1 rules out a period of no
  // length.
  rows.push_back(card_row_whole({"tpo", "period_min"}, "Period length (minutes)",
                                "How long one TPO period (one letter) lasts", 1, 1440, 30));
  rows.push_back(card_row_switch({"tpo", "merge_sessions"}, "Merge sessions",
                                 "One profile for all shown days: counts add up, no letters", false));
  return rows;
}

// These marks are independent of each other and all on by default, so no row carries a visibility
// condition.
std::vector<CardRow> tpo_show_rows() {
  std::vector<CardRow> rows;
  rows.push_back(card_row_switch({"tpo", "show_poc"}, "Point of control",
                                 "An outline and a label on the price with the most TPOs", true));
  rows.push_back(card_row_switch({"tpo", "show_value_area"}, "Value area",
                                 "A soft band behind the cubes with VAH and VAL labels", true));
  rows.push_back(card_row_switch({"tpo", "show_ib"}, "Initial balance",
                                 "A bar at the left edge for the range of the opening periods", true));
  rows.push_back(card_row_switch({"tpo", "show_single_prints"}, "Single prints",
                                 "An outline around cubes where only one period traded", true));
  rows.push_back(card_row_switch({"tpo", "show_poor"}, "Poor highs and lows",
                                 "A small marker where the session high or low was not rejected", true));
  return rows;
}

// Label, help and default come from the registry, so they are changed there. This "value_area_pct"
// sits at the top level of the settings and is a different value from {"tpo", "value_area_pct"} in
// tpo_all_rows.
std::vector<CardRow> profile_row_rows() {
  std::vector<CardRow> rows;
  rows.push_back(card_row_setting({"ticks_per_row"}, "chart.ticks_per_row"));
  rows.push_back(card_row_setting({"value_area_pct"}, "chart.value_area_pct"));
  return rows;
}

// Offers the same two display choices as traded_column_rows, but under "orderbook_style", so each
// place keeps its own setting.
std::vector<CardRow> orderbook_traded_rows() {
  std::vector<CardRow> rows;
  rows.push_back(card_row_choice({"orderbook_style", "sold_display"}, "Sold column",
                                 "How the sold-at-this-price column is drawn", kDisplay, "both"));
  rows.push_back(card_row_choice({"orderbook_style", "bought_display"}, "Bought column",
                                 "How the bought-at-this-price column is drawn", kDisplay, "both"));
  return rows;
}

// Holds further "tpo" options, none of which repeats a path from tpo_cube_rows or tpo_show_rows.
std::vector<CardRow> tpo_all_rows() {
  // Being static, the table is set up once and not on every call; card_row_choice copies its
  // entries into the row.
  static constexpr CardChoice kDisplay[] = {
      {"letters", "Cubes with letters"}, {"blocks", "Count bars"}, {"split", "A column per period"}};
  return {card_row_choice({"tpo", "display"}, "Display",
                          "Cubes with letters, plain count bars, or one column per period", kDisplay, "letters"),
          card_row_whole({"tpo", "sessions"}, "Sessions shown", "How many days of profiles are drawn, one column each",
                         1, 60, 5),
          card_row_switch({"tpo", "show_open_close"}, "Open and close arrows",
                          "A small arrow at the price the session opened and the price it last traded", true),
          card_row_switch({"tpo", "developing"}, "Developing POC / value area",
                          "Step lines following the POC and value area period by period", false),
          card_row_whole({"tpo", "ib_periods"}, "Initial balance periods",
                         "How many opening periods make the initial balance", 1, 255, 2),
          card_row_whole({"tpo", "row_ticks"}, "Price steps per row", "Groups several price steps into one profile row",
                         1, 1'000'000, 1),
          card_row_whole({"tpo", "value_area_pct"}, "Value area percent", "Share of the time the value area covers", 1,
                         100, 70)};
}

// Text, shape and color of a cell are three separate choices, so each combination can be stored.
// The last row lies outside "footprint": it edits the top-level "show_heat" that on_chart_rows
// also offers.
std::vector<CardRow> footprint_all_rows() {
  static constexpr CardChoice kContent[] = {
      {"bid_ask", "Bid x ask"},           {"delta", "Delta"},      {"volume", "Volume"}, {"trades", "Trades"},
      {"volume_delta", "Volume / delta"}, {"delta_pct", "Delta %"}};
  static constexpr CardChoice kShape[] = {{"full_row", "Full row"},
                                          {"bid_ask_profile", "Bid x ask bars"},
                                          {"volume_profile", "Volume bars"},
                                          {"delta_profile", "Delta bars"}};
  static constexpr CardChoice kColor[] = {{"bars", "Quiet bars"},
                                          {"delta", "Delta"},
                                          {"volume_proportion", "Volume proportion"},
                                          {"bid_ask_proportion", "Bid x ask proportion"},
                                          {"heat_volume", "Heat: volume"},
                                          {"heat_trades", "Heat: trades"},
                                          {"heat_delta", "Heat: delta"},
                                          {"solid", "Solid"},
                                          {"none", "None"}};
  return {
      card_row_choice({"footprint", "content"}, "Cell text", "Every way of filling a cell with numbers", kContent,
                      "bid_ask"),
      card_row_choice({"footprint", "visualization"}, "Cell shape",
                      "Whether the cell is filled across, or draws bars inside", kShape, "full_row"),
      card_row_choice({"footprint", "coloring"}, "Color rule", "Every way of coloring a cell", kColor, "bars"),
      card_row_whole({"footprint", "imbalance_pct"}, "Imbalance (percent)",
                     "A cell is marked when one side is this many percent bigger than the other", 1, 1'000'000, 300),
      card_row_whole({"footprint", "stacked_min"}, "Stacked imbalances (rows)",
                     "How many imbalanced rows in a row count as a stack", 1, 255, 3),
      card_row_switch({"footprint", "developing"}, "Join the busiest prices with a line",
                      "Lines joining each bar's busiest price and value area edges", false),
      card_row_switch({"show_heat"}, "Resting orders behind the cells",
                      "The resting orders drawn as a liquidity heat map behind the footprint cells", false)};
}

// The crosshair has three states and is therefore a choice. Its "off" is a string, not a false, so
// it cannot serve as the condition of another row.
std::vector<CardRow> pointer_legend_rows() {
  static constexpr CardChoice kCrosshair[] = {
      {"normal", "Follows the pointer"}, {"magnet", "Snaps to the candle"}, {"off", "Off"}};
  return {
      card_row_choice({"nav", "crosshair"}, "Crosshair", "The cross that follows the pointer", kCrosshair, "normal"),
      card_row_switch({"nav", "legend"}, "Symbol and prices at the top left",
                      "The line with the symbol, candle length and the prices of the candle under the pointer", true),
      card_row_switch({"nav", "smooth_zoom"}, "Smooth zoom", "The wheel eases the zoom in over a few frames", true)};
}

// The paths have no prefix, so these rows expect a DOM panel's own settings object.
// {"ticks_per_row"} is also a path in profile_row_rows, but with a different registry key: a path
// has meaning only together with the object it is looked up in.
std::vector<CardRow> dom_main_rows() {
  return {card_row_setting({"rows"}, "dom.rows"), card_row_setting({"ticks_per_row"}, "dom.ticks_per_row"),
          card_row_setting({"show_orders"}, "dom.show_orders")};
}

// The path decides where a value is read and patched, while the key only selects the registry
// entry that describes it. A reset of "recent_prints" thus writes the default of
// "dom.recent_trades" under the member "recent_prints".
std::vector<CardRow> dom_details_rows() {
  // Two panel members are described by settings of other names.
  return {card_row_setting({"center_idle_s"}, "dom.recenter_idle_s"),
          card_row_setting({"recent_prints"}, "dom.recent_trades"),
          card_row_setting({"recent_reset_s"}, "dom.recent_reset_s"),
          card_row_setting({"recent_reset_mode"}, "dom.recent_reset_mode"),
          card_row_setting({"recent_prints_direction"}, "dom.recent_prints_direction"),
          card_row_setting({"recent_flash_ms"}, "dom.recent_flash_ms"),
          card_row_setting({"pull_window_ms"}, "dom.pull_window_ms")};
}

// Gathers lists for code that goes through them together; a new list function has to be added by
// hand. Paths are not unique across the result: right_margin_row repeats a row of margin_rows. The
// lists from tpo_all_rows, footprint_all_rows and pointer_legend_rows are not among them. Building
// the result looks up each registry key used in the included lists, so an unknown one aborts here.
std::vector<std::vector<CardRow>> all_card_row_lists() {
  return {sizes_rows(),
          margin_rows(),
          right_margin_row(),
          traded_column_rows(),
          block_style_rows("block_style"),
          block_style_rows("orderbook_blocks"),
          on_chart_rows(),
          tpo_cube_rows(),
          tpo_show_rows(),
          profile_row_rows(),
          orderbook_traded_rows(),
          dom_main_rows(),
          dom_details_rows()};
}

}  // namespace qx::app
