// The settings area's arithmetic without drawing: row geometry and choice layouts,
// steps, hex colours, short help, whole-number lists, the DOM column patches, the
// window's sections, search, counts and iceberg words over the real schema, the
// iceberg sizes per instrument, the panel body's texts and the product ranking.
#include <gtest/gtest.h>

#include <algorithm>
#include <random>

#include "app/settings/dom_columns.hpp"
#include "app/settings/panel_values.hpp"
#include "app/settings/row_model.hpp"
#include "app/settings/settings_sections.hpp"
#include "app/settings/symbol_match.hpp"
#include "core/json.hpp"
#include "shell/settings.hpp"

namespace qx::app {
namespace {

using core::JsonValue;

// Dereferences the parser's result with no check, so the text must be valid JSON. The tests pass
// it literals, and a new case must do the same.
JsonValue parse(std::string_view t) {
  return *core::json_parse(t);
}

// The rules are tried in order. Up to 0.62 of the width the pills stay in the row; up to 1.6 of it
// they go below, but with at most five options; the rest becomes a drop-down. At width 600 the
// bounds are 372 and 960, both inclusive, so 380 fails the first and the option count then
// decides.
TEST(RowModel, ChoiceLayoutOverWidthsAndCounts) {
  struct Case {
    // The first value is what is measured against the two fractions of the second; both are in the
    // same unit.
    float p, w;
    size_t n;
    ChoiceLayout want;
  } cases[] = {
      {300, 600, 3, ChoiceLayout::PillsInRow},  // 300 <= 372
      {372, 600, 3, ChoiceLayout::PillsInRow},  // exactly 0.62 W
      {380, 600, 3, ChoiceLayout::PillsBelow},  // above 0.62, not above 1.6
      {380, 600, 6, ChoiceLayout::DropDown},    // more than five options
      {300, 600, 6, ChoiceLayout::PillsInRow},  // the row is tried first, whatever the count
      {961, 600, 2, ChoiceLayout::DropDown},    // wider than 1.6 W
      {960, 600, 5, ChoiceLayout::PillsBelow},  // exactly 1.6 W, five options
  };
  for (const Case& c : cases) EXPECT_EQ(choice_layout(c.p, c.w, c.n), c.want) << c.p << " " << c.w << " " << c.n;
}

TEST(RowModel, GeometryStepsAndMixes) {
  // The label gets what the control's column leaves: 66 less than the row for a toggle, 90 less
  // for a slider.
  EXPECT_EQ(row_label_wrap(600, kToggleColumn), 534);
  EXPECT_EQ(row_label_wrap(200, kSliderColumn), 110);
  EXPECT_EQ(row_height(17, 15, true), 45);
  EXPECT_EQ(row_height(17, 0, false), 36);
  // The step changes where the span of the range reaches one million: 999,999 still steps by 1.
  EXPECT_EQ(int_row_step(0, 999'999), 1);
  EXPECT_EQ(int_row_step(0, 1'000'000), 10);
  // The span of the full range does not fit in a signed 64-bit integer, so a plain max minus min
  // would overflow. The result must still be the coarse step.
  EXPECT_EQ(int_row_step(INT64_MIN, INT64_MAX), 10);
  // Halves away from zero: 0 + (255 − 0) × 0.5 = 127.5 gives 128.
  EXPECT_EQ(color_mix(0xFF000000u, 0xFFFFFFFFu, 0.5), 0xFF808080u);
  // Mixing a colour with itself must give it back unchanged at a fraction that is neither 0 nor 1,
  // so rounding may not drift by one.
  EXPECT_EQ(color_mix(0xFF102030u, 0xFF102030u, 0.7), 0xFF102030u);
}

TEST(RowModel, HexColours) {
  // Blanks around the text are ignored, and red ends up in the lowest byte: E6, 9F, 00 is stored
  // as 00 9F E6 below an alpha of FF.
  EXPECT_EQ(parse_hex_color(" #e69f00 "), 0xFF009FE6u);  // red 230, green 159, blue 0
  // Eight digits carry the alpha last; FF equals the opaque value that six digits get by default.
  EXPECT_EQ(parse_hex_color("#E69F00FF"), parse_hex_color("#E69F00"));
  // Refused are five digits, a missing hash, a digit outside hex and the empty text. The last case
  // is seven bytes long like a valid colour, but two of them are one accented letter, so checking
  // the length alone would let it through. Its literal is split because the hex escape would
  // otherwise swallow the digits that follow.
  for (std::string_view bad : {"#E69F0", "E69F00", "#E69G00", "",
                               "#\xC3\xA9"
                               "9F00"})
    EXPECT_FALSE(parse_hex_color(bad)) << bad;
  // The text is written in capitals, and an opaque alpha is left out, so it parses back to the
  // same colour.
  EXPECT_EQ(hex_color_text(0xFF009FE6u), "#E69F00");
}

TEST(RowModel, FirstSentence) {
  // The closing full stop is not part of the result.
  EXPECT_EQ(help_first_sentence("One. Two."), "One");
  // A stop ends the sentence only when a blank follows. Here none does, so the whole text counts
  // as one sentence and all three trailing stops are removed.
  EXPECT_EQ(help_first_sentence("No full stop and blank..."), "No full stop and blank");
  EXPECT_EQ(help_first_sentence(std::string(119, 'a') + "."), std::string(119, 'a'));  // 120 with the stop
  EXPECT_EQ(help_first_sentence(std::string(120, 'a') + ". More"), "");                // 121 scalars
  std::string wide;
  // The limit counts Unicode scalars and not bytes: a byte count would see 240 here and refuse a
  // text that fits.
  for (int i = 0; i < 120; ++i) wide += "\xC3\xA9";  // 120 scalars, 240 bytes
  EXPECT_EQ(help_first_sentence(wide), wide);
  // One scalar more makes 121, and the result is empty and not a shortened sentence.
  EXPECT_EQ(help_first_sentence(wide + "x"), "");
}

TEST(RowModel, WholeNumberLists) {
  // 2.0 is taken as 2, while 2.5, the text and 1e19 are dropped, the last because it lies above
  // the 64-bit maximum of about 9.2e18. The others keep their order.
  const JsonValue v = parse(R"([3, 2.0, 2.5, "x", 1e19, -4])");
  EXPECT_EQ(json_whole_numbers(v.arr), (std::vector<int64_t>{3, 2, -4}));
  const auto back = json_whole_number_values({3, 2});
  ASSERT_EQ(back.size(), 2u);
  // The values go back as JSON integers, not as floating numbers.
  EXPECT_TRUE(back[0].is_int());
  EXPECT_EQ(back[1].i, 2);
}

std::vector<std::string> keys(const JsonValue& patch, std::string_view member) {
  return dom_string_list(patch, member);
}

TEST(DomColumns, CatalogueDefaultsAndPatches) {
  EXPECT_EQ(dom_default_visible().size(), 13u);
  const std::vector<std::string> order(dom_default_order().begin(), dom_default_order().end());
  const std::vector<std::string> shown(dom_default_visible().begin(), dom_default_visible().end());
  // The default order and the default visible columns, written out in full, count as unchanged.
  EXPECT_FALSE(dom_columns_differ(order, shown));
  // An empty list stands for the default, so nothing stored and the defaults spelled out compare
  // alike.
  EXPECT_FALSE(dom_columns_differ({}, {}));
  EXPECT_FALSE(dom_columns_differ(order, {}));
  // The shown list is compared even when the order is empty: a single column is not the default
  // thirteen.
  EXPECT_TRUE(dom_columns_differ({}, {"price"}));
  // Switching buy_orders on: the thirteen, then buy_orders (it comes after them all).
  auto on = keys(dom_column_toggle_patch(order, shown, "buy_orders", true), "columns");
  std::vector<std::string> want = shown;
  want.push_back("buy_orders");
  EXPECT_EQ(on, want);
  // "↑" on price (position 2) swaps it with ask_traded; columns follow the order.
  const JsonValue moved = dom_column_move_patch(order, shown, 2, 1);
  // The arguments are the position from and the position to. The patch holds both lists, since the
  // visible columns are rebuilt in the new order and would otherwise disagree with it.
  EXPECT_EQ(keys(moved, "column_order")[1], "price");
  EXPECT_EQ(keys(moved, "column_order")[2], "ask_traded");
  EXPECT_EQ(keys(moved, "columns")[1], "price");
  // A shown key the order lacks is dropped at the next toggle.
  EXPECT_EQ(keys(dom_column_toggle_patch({"price"}, {"price", "ghost"}, "price", true), "columns"),
            std::vector<std::string>{"price"});
  const JsonValue reset = dom_columns_reset_patch();
  const JsonValue* widths = core::json_object_get(reset, "column_widths");
  ASSERT_TRUE(widths && widths->is_object());
  // The reset covers the widths of all 20 columns, including those that are hidden by default, and
  // gives each the factor 1.0.
  EXPECT_EQ(widths->obj.size(), 20u);
  for (const auto& m : widths->obj) EXPECT_EQ(m.value, JsonValue::floating(1.0));
  EXPECT_EQ(dom_title_setting_label("dom.col.delta.title"), "Column title: Net (delta)");
  // An unknown column yields no label at all, so a caller can tell it from a real title; the hint
  // of an unknown column is just empty.
  EXPECT_EQ(dom_title_setting_label("dom.col.nope.title"), std::nullopt);
  EXPECT_EQ(dom_column_hint("nope"), "");
}

TEST(Sections, IndexAndOpenAt) {
  struct Case {
    std::string_view key;
    uint32_t section;
  } cases[] = {{"appearance.flash_ms", 5},
               {"appearance.frame_rate", 5},
               {"general.performance_mode", 5},
               {"general.present_mode", 5},
               {"appearance.theme", 0},
               {"time.zone", 0},
               {"keymap.preset", 0},
               {"events.show", 1},
               {"chart.timeframe", 1},
               {"dom.rows", 2},
               {"tape.rows", 2},
               {"watchlist.show_change", 2},
               {"risk.max_position", 3},
               {"fund.country", 4},
               {"data.record", 4},
               {"general.show_tour", 6},
               {"sync.enabled", 6},
               {"nodot", 6},
               {"appearance", 0}};
  // A few whole keys are placed before the prefix is looked at: appearance.flash_ms goes to
  // section 5 while appearance.theme goes to 0. Unknown prefixes fall into 6, and a bare known
  // prefix without a dot still finds its section.
  for (const Case& c : cases) EXPECT_EQ(setting_section_index(c.key), c.section) << c.key;
  // Here the input is the name of an area and not a setting key. The name iceberg has no group in
  // the schema views tested below, yet it must open section 2; an unknown name opens the last
  // section.
  for (auto [at, s] : std::initializer_list<std::pair<std::string_view, uint32_t>>{
           {"iceberg", 2}, {"tape", 2}, {"dom", 2}, {"watchlist", 2}, {"events", 1}, {"nowhere", 6}, {"risk", 3}})
    EXPECT_EQ(settings_open_section(at), s) << at;
}

// Rows of a section's cards without a search: {card prefix, rows}.
std::vector<std::pair<std::string, size_t>> section_cards(const SettingsView& v, uint32_t section) {
  // One group can feed two sections, as general does with 5 and 6, so its entries are counted per
  // section. Groups with no entry in the section are left out, and the order of the groups is
  // kept.
  std::vector<std::pair<std::string, size_t>> out;
  for (const SettingGroup& g : v.groups) {
    size_t n = 0;
    // Adds 1 for a matching entry and 0 for the others.
    for (const shell::SettingSpec* s : g.entries) n += setting_section_index(s->key) == section;
    if (n) out.emplace_back(std::string(g.prefix), n);
  }
  return out;
}

using Cards = std::vector<std::pair<std::string, size_t>>;

TEST(Sections, CardsWithoutAndWithAdvanced) {
  // The arguments are the search text, the switch for advanced entries and the name of the current
  // theme.
  const SettingsView plain = settings_view("", false, "neon");
  EXPECT_EQ(section_cards(plain, 0), (Cards{{"appearance", 9}, {"time", 1}}));
  EXPECT_EQ(section_cards(plain, 1), (Cards{{"events", 2}, {"calendar", 1}, {"chart", 2}, {"overlays", 1}}));
  EXPECT_EQ(section_cards(plain, 2), (Cards{{"dom", 5}, {"watchlist", 1}}));
  EXPECT_EQ(section_cards(plain, 3), (Cards{{"trading", 3}, {"risk", 2}, {"automation", 1}}));
  EXPECT_EQ(section_cards(plain, 4), (Cards{{"data", 1}}));
  EXPECT_EQ(section_cards(plain, 5), (Cards{{"general", 1}}));
  EXPECT_EQ(section_cards(plain, 6), (Cards{{"general", 3}, {"sync", 3}}));
  // The Custom theme adds one row, appearance.colors, to the nine. Index 0 relies on appearance
  // being the first card of this section.
  EXPECT_EQ(section_cards(settings_view("", false, "custom"), 0)[0].second, 10u);
  const SettingsView adv = settings_view("", true, "neon");
  auto dom = section_cards(adv, 2);
  // Stops the test before the two indexed reads below if cards are missing.
  ASSERT_GE(dom.size(), 2u);
  // The 34 rows are the 14 settings of the DOM named in the label table below plus the 20 column
  // titles.
  EXPECT_EQ(dom[0], (std::pair<std::string, size_t>{"dom", 34}));
  EXPECT_EQ(dom[1].first, "tape");
  // The 24 are the five fund settings in the label table below plus the 19 data sources, which
  // that table leaves out.
  EXPECT_EQ(section_cards(adv, 4), (Cards{{"fund", 24}, {"data", 6}}));
  // These four rows are the four keys that the section table above sends to 5.
  EXPECT_EQ(section_cards(adv, 5), (Cards{{"appearance", 2}, {"general", 2}}));
  // The group order follows the schema's first shown entry of each prefix.
  std::vector<std::string> prefixes;
  for (const SettingGroup& g : adv.groups) prefixes.emplace_back(g.prefix);
  EXPECT_EQ(prefixes, (std::vector<std::string>{"appearance", "general", "keymap", "time", "events", "calendar", "fund",
                                                "chart", "dom", "tape", "overlays", "watchlist", "trading", "risk",
                                                "automation", "sync", "data"}));
  // This entry stays out of the view even with advanced entries switched on.
  for (const SettingGroup& g : adv.groups)
    for (const shell::SettingSpec* s : g.entries) EXPECT_NE(s->key, "data.coinbase_depth");
}

// Flattens the view to its keys in display order, across all sections, so a search can be checked
// without knowing where an entry is drawn.
std::vector<std::string> hits(const SettingsView& v) {
  std::vector<std::string> out;
  for (const SettingGroup& g : v.groups)
    for (const shell::SettingSpec* s : g.entries) out.emplace_back(s->key);
  return out;
}

TEST(Sections, Search) {
  // "Color": label, then help, then the key; appearance.colors even without the Custom theme.
  const SettingsView color = settings_view("  Color ", false, "neon");
  // The query is trimmed and put in lower case before it is matched.
  EXPECT_EQ(color.query, "color");
  const auto found = hits(color);
  // Only these must be among the hits; others are allowed. The label and the key of
  // appearance.theme do not contain the word, so its help must match. The label of
  // appearance.size_hot_color says "colour", which does not contain "color" either.
  for (std::string_view k :
       {"appearance.theme", "appearance.color_blind", "appearance.size_hot_color", "appearance.colors"})
    EXPECT_NE(std::find(found.begin(), found.end(), k), found.end()) << k;
  // The number of hits follows the name after two blanks, but only during a search and only when
  // it is not zero, as the next two checks show.
  EXPECT_EQ(settings_section_caption(0, true, color.counts[0]), "Appearance  " + std::to_string(color.counts[0]));
  EXPECT_EQ(settings_section_caption(3, true, 0), "Trading");
  EXPECT_EQ(settings_section_caption(3, false, 5), "Trading");
  // Advanced entries are searched whatever the switch says; coinbase depth never.
  EXPECT_FALSE(hits(settings_view("cftc", false, "neon")).empty());
  EXPECT_TRUE(hits(settings_view("coinbase_depth", true, "neon")).empty());
  EXPECT_TRUE(hits(settings_view("zzzqqq", false, "neon")).empty());
  // The counts add up to the hits.
  const SettingsView rows = settings_view("rows", false, "neon");
  // Each hit has to be counted in exactly one section. An entry missed or counted twice would make
  // the sum differ from the flat list.
  uint32_t total = 0;
  for (uint32_t c : rows.counts) total += c;
  EXPECT_EQ(total, hits(rows).size());
}

// The labels the window shows, as the list of its cards names them (the data sources and
// the column titles have their own tests); a key is never renamed with its label.
TEST(Sections, LabelsOfTheCards) {
  const std::pair<std::string_view, std::string_view> labels[] = {
      {"appearance.theme", "Theme"},
      {"appearance.color_blind", "Blue and orange for buying and selling"},
      {"appearance.number_detail", "Number detail"},
      {"general.link_new_panels", "New panels link automatically"},
      {"appearance.size_hot", "Highlight sizes above average"},
      {"appearance.size_hot_x", "How big is above average"},
      {"appearance.size_hot_color", "Highlight colour"},
      {"appearance.classic_menu", "Classic menu bar"},
      {"appearance.colors", "Colors of the Custom theme"},
      {"appearance.text_size", "Text size"},
      {"appearance.font_px", "Font size in pixels"},
      {"appearance.row_px", "Row height in pixels"},
      {"appearance.flash_ms", "How long new trades glow"},
      {"appearance.frame_rate", "Screen refresh"},
      {"appearance.drawing_toolbar_size", "Drawing toolbar size"},
      {"appearance.rail_collapsed", "Hide the tool tabs on the right"},
      {"keymap.preset", "Mouse and key preset"},
      {"time.zone", "Time zone"},
      {"events.show", "Show economic news on the chart"},
      {"events.remind_minutes", "Remind me before big events"},
      {"events.importance", "Which events on the chart"},
      {"events.future", "Upcoming events shown"},
      {"events.upcoming_line", "Line and countdown for the next big event"},
      {"events.cluster_px", "Group marks closer than (pixels)"},
      {"events.lane_px", "Event row height (pixels)"},
      {"calendar.range", "Calendar shows"},
      {"fund.contact", "Contact address sent to data sources"},
      {"fund.options_feed_url", "Address of your options feed"},
      {"fund.options_feed_name", "Name of your options feed (optional)"},
      {"fund.cftc_token", "Data token for weekly positioning (optional)"},
      {"fund.country", "Your country (two letters)"},
      {"time.zone.custom_offset", "Custom time zone: minutes from UTC"},
      {"chart.timeframe", "Candle length"},
      {"chart.show_delta", "Show buying and selling at each price"},
      {"chart.candles_shown", "Candles on screen"},
      {"chart.delta_scopes", "Buying and selling: time ranges"},
      {"chart.delta_columns", "Buying and selling: extra columns"},
      {"chart.ticks_per_row", "Price steps per chart row"},
      {"chart.value_area_pct", "Value area percent"},
      {"dom.center", "Keep the DOM centered"},
      {"dom.rows", "Price rows"},
      {"dom.ticks_per_row", "Price steps per DOM row"},
      {"dom.recenter_band_pct", "Recenter margin"},
      {"dom.recenter_idle_s", "Follow the price again after"},
      {"dom.columns", "DOM columns"},
      {"dom.recent_reset_s", "Clear recent trades after (seconds)"},
      {"dom.recent_reset_mode", "Recent trades clear"},
      {"dom.recent_prints_direction", "Recent prints direction"},
      {"dom.recent_flash_ms", "Newest recent trade stays bright (ms)"},
      {"dom.recent_trades", "Recent trades shown"},
      {"dom.pull_window_ms", "Added / pulled window"},
      {"dom.large_trade", "Big trade size in the DOM"},
      {"dom.show_orders", "Show my orders and position"},
      {"tape.rows", "Trades kept"},
      {"tape.min_size", "Smallest trade shown"},
      {"tape.side", "Which trades"},
      {"tape.large_trade", "Big trade size in the tape"},
      {"overlays.liquidations", "Liquidations on every chart"},
      {"watchlist.show_change", "Show change since the day started"},
      {"trading.order_size", "Order size"},
      {"trading.confirm", "Confirm each order before sending"},
      {"trading.confirm_live", "Confirm each order to a real account"},
      {"trading.one_click_hint_off", "Skip the one-click explanation"},
      {"trading.quick_sizes", "Quick order sizes"},
      {"trading.use_bracket", "Add a stop and a target to every order"},
      {"trading.stop_ticks", "Stop distance"},
      {"trading.target_ticks", "Target distance"},
      {"risk.max_position", "Largest position allowed"},
      {"risk.max_daily_loss", "Stop trading after losing this much in a day"},
      {"risk.max_order_size", "Largest single order"},
      {"risk.lockout_minutes", "Pause after hitting the daily loss"},
      {"automation.paper_enabled", "Automated paper trading"},
      {"sync.enabled", "Cloud sync"},
      {"sync.backend", "Sync through"},
      {"sync.folder", "Sync folder"},
      {"sync.server_url", "Sync server address"},
      {"sync.auto_minutes", "Sync automatically every (minutes)"},
      {"general.autosave_layout", "Remember my layout"},
      {"general.keep_start_priority", "Keep the priority I was started with"},
      {"general.start_layout", "Layout at start"},
      {"general.show_tour", "Show the quick tour at start"},
      {"general.performance_mode", "Performance"},
      {"general.present_mode", "How the screen is refreshed"},
      {"data.record", "Record market data"},
      {"data.keep_trades", "Keep trades of the symbols I watch"},
      {"data.folder", "Data folder"},
      {"data.rec_keep_days", "Keep recordings for (days)"},
      {"data.rec_max_gb", "Largest recordings folder (GB)"},
      {"data.replay_speed", "Replay speed"},
  };
  // The lookup goes by key, so changing a key fails at the assertion, which also keeps the label
  // from being read through a null pointer.
  for (const auto& [key, label] : labels) {
    const shell::SettingSpec* e = shell::schema_find(key);
    ASSERT_TRUE(e) << key;
    EXPECT_EQ(e->label, label) << key;
  }
  // Ties the table to the size of the schema: the 19 data sources, the 20 column titles and one
  // more entry are left out. A new setting makes this fail until it gets a row above.
  EXPECT_EQ(std::size(labels), shell::settings_schema().size() - 19 - 20 - 1);
}

// The DOM popover shows the first sentence of each setting's help under its row.
TEST(SettingsModel, TheDomPopoverRowsShowTheirSettingsHelp) {
  // The text for dom.recent_reset_s has 119 characters, so with its full stop it is exactly at the
  // limit of 120; one character more and the row would lose its help. The point in 0.5 does not
  // end the sentence, as no blank follows it.
  const std::pair<const char*, const char*> helps[] = {
      {"dom.center", "When the DOM scrolls back to the current price (center lock, recenter)"},
      {"dom.rows", "Number of price rows in the DOM (DOM ladder)"},
      {"dom.ticks_per_row", "Groups several price steps into one DOM row (tick grouping)"},
      {"dom.show_orders", "Working orders and the open position on the DOM"},
      {"dom.recenter_idle_s",
       "Seconds without scrolling before the DOM goes back to following the price by itself (auto-centering)"},
      {"dom.recent_trades", "How many recent trades the ribbon next to the prices shows"},
      {"dom.recent_reset_s",
       "The Recent sold and Recent bought columns go back to zero after this many seconds (0.5 to 600; 0 = never by "
       "themselves)"},
      {"dom.recent_flash_ms",
       "How long the newest trade in the Recent sold and Recent bought columns is drawn brighter"},
      {"dom.pull_window_ms",
       "Milliseconds over which added and pulled size is counted (pulling and stacking; 0 = off)"},
      {"dom.recent_reset_mode", ""},
      {"dom.recent_prints_direction", ""},
  };
  for (const auto& [key, help] : helps) {
    const shell::SettingSpec* e = shell::schema_find(key);
    ASSERT_TRUE(e) << key;
    EXPECT_EQ(help_first_sentence(e->help), help) << key;
  }
}

TEST(Sections, IcebergWordsAndTitles) {
  struct Case {
    std::string_view q;
    bool shown;
  } cases[] = {{"", true},           {"i", false},      {"ice", true},           {"refill", true},
               {"big orders", true}, {"orders", false}, {"iceberg cards", true}, {"order", true}};
  // An empty search shows the card, and a single letter does not, although "iceberg" contains it.
  // "order" and "big orders" find it while "orders" alone does not, so the match is more than a
  // test for a shared word.
  for (const Case& c : cases) EXPECT_EQ(settings_query_shows_iceberg(c.q), c.shown) << c.q;
  // The title depends on prefix and section together, since appearance and general each have cards
  // in two sections and would otherwise show the same heading twice.
  EXPECT_EQ(settings_card_title("appearance", 5, false), "Smoothness");
  EXPECT_EQ(settings_card_title("general", 5, false), "Performance");
  EXPECT_EQ(settings_card_title("general", 6, false), "Start-up and account");
  EXPECT_EQ(settings_card_title("risk", 3, false), "Safety limits");
}

TEST(Sections, DiffersWithinATolerance) {
  shell::SettingsStore store;
  const shell::SettingSpec* size = shell::schema_find("appearance.text_size");
  ASSERT_TRUE(size);
  // With no override stored, the value is the schema's default and cannot differ.
  EXPECT_FALSE(setting_differs(store, *size));
  // An override that is present but only 1e-12 away still counts as unchanged, so the comparison
  // is by value and not by whether something is stored.
  store.overrides.emplace_back("appearance.text_size", JsonValue::floating(1.0 + 1e-12));
  EXPECT_FALSE(setting_differs(store, *size));
  // The integer 1 equals the floating default; the JSON kind of the number does not matter.
  store.overrides.back().value = JsonValue::integer(1);
  EXPECT_FALSE(setting_differs(store, *size));
  store.overrides.back().value = JsonValue::floating(1.25);
  EXPECT_TRUE(setting_differs(store, *size));
}

TEST(PanelValues, IcebergReadingAndSizes) {
  // An empty object gives the defaults. The panel's type is passed because the name of the on/off
  // switch depends on it.
  const IcebergSettings d = read_iceberg_settings("chart", parse("{}"));
  EXPECT_FALSE(iceberg_differs(d, parse("{}")));
  const JsonValue odd =
      parse(R"({"iceberg_stay_s":0,"iceberg_min_fills":5000,"iceberg_min_qty":-3,"show_icebergs":true})");
  const IcebergSettings c = read_iceberg_settings("chart", odd);
  // The stored value is in seconds and the field in milliseconds: 0 s is raised to the minimum of
  // 1 s, which gives 1000. In the same way 5000 fills are cut to 1000 and a size of -3 is raised
  // to 0.
  EXPECT_EQ(c.stay_ms, 1000);
  EXPECT_EQ(c.min_fills, 1000);
  EXPECT_EQ(c.min_qty, 0);
  EXPECT_FALSE(c.show);  // a chart's switch is "show_iceberg"
  // The same JSON switches it on for a DOM, whose switch has the plural name.
  EXPECT_TRUE(read_iceberg_settings("dom", odd).show);
  EXPECT_TRUE(iceberg_differs(c, odd));
  // A readable colour counts as a change. Without the hash, as in the next check, it is not a
  // colour and is treated as not set.
  EXPECT_TRUE(iceberg_differs(d, parse(R"({"iceberg_color_buy":"#E69F00"})")));
  EXPECT_FALSE(iceberg_differs(d, parse(R"({"iceberg_color_buy":"E69F00"})")));
  // The size is scaled by ten to the given number of decimals: 0.5 with 8 decimals is 50,000,000
  // units, with 3 it is 500.
  EXPECT_EQ(iceberg_min_qty_units(0.5, 8), 50'000'000);
  EXPECT_EQ(iceberg_min_qty_units(0.5, 3), 500);
  EXPECT_EQ(iceberg_min_qty_units(-1, 3), 0);
  // A product too large for 64 bits is held at the maximum, since converting such a floating value
  // directly is undefined in C++.
  EXPECT_EQ(iceberg_min_qty_units(1e300, 3), INT64_MAX);
  // The on/off switch is not in the patch, so a reset leaves the cards shown or hidden as they
  // were. The stay is written in seconds, unlike the field that is read.
  EXPECT_EQ(
      core::json_to_string(iceberg_reset_patch()),
      R"({"iceberg_min_fills":2,"iceberg_min_qty":0,"iceberg_stay_s":120,"iceberg_color_buy":"","iceberg_color_sell":""})");
  JsonValue t = parse(R"({"a":{"b":1,"c":2},"d":3})");
  // Objects are merged member by member, so "c" survives the change to "b". New members go to the
  // end, which matters because the text is compared as a whole.
  json_deep_merge(t, parse(R"({"a":{"b":5},"e":[1]})"));
  EXPECT_EQ(core::json_to_string(t), R"({"a":{"b":5,"c":2},"d":3,"e":[1]})");
}

TEST(PanelValues, DomCentre) {
  struct Case {
    std::string_view settings;
    std::string_view current, edge;
  } cases[] = {{R"({"center":"last"})", "last", "band:25"},   {R"({"center":"band:35"})", "band:35", "band:35"},
               {R"({"center":"manual"})", "", "band:25"},     {R"({"center":"manual:12"})", "", "band:25"},
               {R"({"center":"mid"})", "band:25", "band:25"}, {R"({})", "band:25", "band:25"}};
  for (const Case& c : cases) {
    // The second argument is the margin to use when the settings hold none. A stored band of 35
    // wins over it, "last" takes 25 for the edge choice, and both manual forms leave the current
    // choice empty. An unknown word such as "mid" acts like a missing setting.
    const DomCenterChoice ch = dom_center_choice(parse(c.settings), 25);
    EXPECT_EQ(ch.current, c.current) << c.settings;
    EXPECT_EQ(ch.edge, c.edge) << c.settings;
  }
  // The margin the edge choice takes from another centring is the user's, the setting's
  // default while the user has none; a value that is not whole gives 20.
  shell::SettingsStore store;
  EXPECT_EQ(dom_edge_band(store), 20);
  store.overrides.emplace_back("dom.recenter_band_pct", JsonValue::integer(35));
  EXPECT_EQ(dom_edge_band(store), 35);
  // 30.0 is whole although it is stored as a floating number, so it is accepted.
  store.overrides.back().value = JsonValue::floating(30.0);
  EXPECT_EQ(dom_edge_band(store), 30);
  store.overrides.back().value = JsonValue::floating(30.5);
  EXPECT_EQ(dom_edge_band(store), 20);
}

TEST(SymbolMatch, VenuesAndMessage) {
  // The filter refuses coinbase alone, and the three venues left keep a fixed order.
  const auto venues = symbol_entry_venues([](std::string_view id) { return id != "coinbase"; });
  ASSERT_EQ(venues.size(), 3u);
  EXPECT_EQ(venues[0].second, "Binance (public data)");
  EXPECT_EQ(venues[1].second, "Hyperliquid");
  EXPECT_EQ(venues[2].second, "Binance.US");
  // The name is trimmed first and then cut to 24 characters, here a to x. Cutting first would
  // spend part of that length on the leading blanks.
  EXPECT_EQ(no_coinbase_match_message("   abcdefghijklmnopqrstuvwxyz0123   "),
            "No Coinbase product matches \"abcdefghijklmnopqrstuvwx\". Try the coin name, like BTC or SOL.");
  // Pasted spaces of any kind at the ends are trimmed before the cut.
  EXPECT_EQ(no_coinbase_match_message("\u00a0\u3000qqz\u00a0"),
            "No Coinbase product matches \"qqz\". Try the coin name, like BTC or SOL.");
}

// The ranking against a plain sort written here: every product's kind from the rule,
// then (kind, quote priority, id) ordered with std::stable_sort.
TEST(SymbolMatch, RankingAgainstAPlainSort) {
  // The bases are chosen to overlap: BTCX begins with BTC and XBTC contains it, which exercises
  // the prefix and the substring kinds.
  const char* bases[] = {"BTC", "ETH", "SOL", "BTCX", "XBTC", "DOGE"};
  // JPY and the lower-case usd are not in the priority list, so both rank after the listed quotes.
  const char* quotes[] = {"USD", "USDC", "USDT", "EUR", "GBP", "BTC", "JPY", "usd"};
  // A fixed seed makes each run use the same products. The raw numbers are reduced with a
  // remainder because the standard fixes this generator's output but not that of its
  // distributions.
  std::mt19937 rng(7);
  for (int round = 0; round < 50; ++round) {
    std::vector<MatchProduct> products;
    // Between 5 and 34 products, drawn from 48 pairs, so duplicates do occur.
    const int n = 5 + int(rng() % 30);
    for (int i = 0; i < n; ++i) {
      const std::string b = bases[rng() % 6], q = quotes[rng() % 8];
      products.push_back({b + "-" + q, b, q});
    }
    // The rounds take turns between a coin, a full pair and an empty key. Every text begins with
    // the empty key, so in those rounds each product gets kind 2 and only quote and id decide.
    const std::string key = round % 3 == 0 ? "BTC" : round % 3 == 1 ? "BTCUSD" : "";
    std::vector<SymbolMatch> got;
    // The position is carried from call to call, so each call goes on after the previous match
    // until there is none left. The matches point to products, which must therefore outlive them.
    size_t pos = 0;
    while (auto m = symbol_match_next(products, pos, key)) got.push_back(*m);
    sort_symbol_matches(got);
    struct Row {
      int kind, prio;
      std::string id;
    };
    std::vector<Row> want;
    // Keeps letters and digits in capitals, so "BTC-usd" becomes BTCUSD and equals the key in
    // spite of dash and case. The cast is needed because these character functions are undefined
    // for negative char values.
    auto norm = [](const std::string& s) {
      std::string o;
      for (char c : s)
        if (std::isalnum(uint8_t(c))) o += char(std::toupper(uint8_t(c)));
      return o;
    };
    for (const MatchProduct& p : products) {
      const std::string id = norm(p.id), base = norm(p.base);
      // The first rule that holds wins. For the key BTC, BTC-USD has an equal base and is 1,
      // BTCX-USD begins with it and is 2, and ETH-BTC only contains it and is 4. For BTCUSD,
      // BTC-USD is 0 and BTC-USDC is 2.
      int kind = id == key                           ? 0
                 : base == key                       ? 1
                 : id.rfind(key, 0) == 0             ? 2
                 : base.rfind(key, 0) == 0           ? 3
                 : id.find(key) != std::string::npos ? 4
                                                     : -1;
      // A product that does not contain the key is no match and must be missing from the other
      // list too.
      if (kind < 0) continue;
      const std::string_view qs[] = {"USD", "USDC", "USDT", "EUR", "GBP", "BTC"};
      // The quote is compared as written, not normalized, so usd keeps 6 even where its id is an
      // exact match.
      int prio = 6;
      for (int i = 0; i < 6; ++i)
        if (p.quote == qs[i]) prio = i;
      want.push_back({kind, prio, p.id});
    }
    // The last tie is broken by the id as written, with its dash. Rows that are still equal are
    // duplicates with the same id, so their order cannot be seen in the checks below.
    std::stable_sort(want.begin(), want.end(), [](const Row& a, const Row& b) {
      return std::tie(a.kind, a.prio, a.id) < std::tie(b.kind, b.prio, b.id);
    });
    // Stops here when the lengths differ, since the loop indexes both lists.
    ASSERT_EQ(got.size(), want.size());
    for (size_t i = 0; i < got.size(); ++i) {
      EXPECT_EQ(got[i].kind, want[i].kind);
      EXPECT_EQ(got[i].product->id, want[i].id);
    }
  }
}

}  // namespace
}  // namespace qx::app
