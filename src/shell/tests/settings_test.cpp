/*
 * Checks the settings table, the store of overrides, the settings file and the handling of
 * credentials. A value passes through the check of its setting's kind, which may rewrite it to a
 * normal form, and the store then holds it only if it differs from the default. The getters read
 * the override or fall back to the default. The file tests follow that store through save, drain
 * and load, including files that are refused, and the last test moves a token from the file into a
 * credential store. Files go to directories under the test temp directory, each cleared before
 * use.
 */
#include <gtest/gtest.h>

#include "shell/tests/test_util.hpp"

#include <filesystem>
#include <fstream>
#include <set>

#include "keychain/keychain.hpp"
#include "scene/style.hpp"
#include "shell/file_write.hpp"
#include "shell/settings.hpp"
#include "shell/settings_secrets.hpp"

namespace qx::shell {
namespace {

using core::JsonValue;

using testing_util::parse;

// Sends one JSON text through the checked setter and returns "ok" or the error text, so a table of
// cases can compare plain strings. An accepted value stays in the store that was passed in.
std::string set_error(SettingsStore& s, std::string_view key, std::string_view json) {
  auto r = shell_settings_set_text(s, key, parse(json));
  return r ? "ok" : shell_error_text(r.error());
}

TEST(SettingsSchema, TableShape) {
  const auto schema = settings_schema();
  // An exact count: a new setting needs this number raised, and a new section must also join the
  // list further down.
  ASSERT_EQ(schema.size(), 129u);
  std::set<std::string_view> keys;
  std::vector<std::string_view> sections;
  for (const auto& e : schema) {
    // insert reports false for a key already seen, so a duplicate key in the table fails here
    // under its own name.
    EXPECT_TRUE(keys.insert(e.key).second) << e.key;
    // Every default passes its own check and reads back as the default.
    auto checked = setting_kind_check(e.kind, setting_default(e));
    ASSERT_TRUE(checked.has_value()) << e.key << ": " << checked.error();
    // A fresh store for each entry, so an override left by one setting can't hide or cause a
    // failure in the next.
    SettingsStore s;
    ASSERT_TRUE(shell_settings_set_text(s, e.key, setting_default(e)));
    EXPECT_TRUE(s.overrides.empty()) << e.key;
    const auto sec = setting_section(e.key);
    // Keeps each section at its first appearance, so the comparison below fixes the order of
    // sections in the table as well as their names.
    if (std::find(sections.begin(), sections.end(), sec) == sections.end()) sections.push_back(sec);
    // "Other" is the title given to unknown sections, so getting it here means a section was added
    // to the table without a title.
    EXPECT_NE(settings_section_title(sec), "Other") << e.key;
  }
  EXPECT_EQ(sections, (std::vector<std::string_view>{"appearance", "general", "keymap", "time", "events", "calendar",
                                                     "fund", "chart", "dom", "tape", "overlays", "watchlist", "trading",
                                                     "risk", "automation", "sync", "data"}));
  // The lookup returns the table's own entry, not a copy, and matches the key exactly: other case,
  // spaces around it or a bare section name find nothing.
  EXPECT_EQ(schema_find("appearance.theme"), &schema[0]);
  for (auto k : {"Appearance.theme", " appearance.theme", "appearance.theme ", "appearance"})
    EXPECT_EQ(schema_find(k), nullptr) << k;
  EXPECT_EQ(core::json_to_string(setting_default(*schema_find("chart.timeframe"))), R"({"time":60})");
  EXPECT_EQ(core::json_to_string(setting_default(*schema_find("chart.delta_scopes"))), R"(["current_bar","session"])");
  EXPECT_EQ(core::json_to_string(setting_default(*schema_find("trading.quick_sizes"))), R"("0.001 0.01 0.1 1")");
  EXPECT_EQ(core::json_to_string(setting_default(*schema_find("appearance.size_hot_color"))), R"("")");
  EXPECT_EQ(core::json_to_string(setting_default(*schema_find("time.zone.custom_offset"))), "0");
  EXPECT_EQ(core::json_to_string(setting_default(*schema_find("data.rec_max_gb"))), "0");
  // The count is checked here and the names with their order further down, so a new default column
  // changes both.
  EXPECT_EQ(setting_default(*schema_find("dom.columns")).arr.size(), 13u);
  EXPECT_EQ(schema_find("dom.col.recent_bought.title")->group, "Columns");
  // The column title settings' helps name the column as the DOM column list does; the tour
  // switch says what it switches.
  const struct {
    const char* key;
    const char* help;
  } helps[] = {
      {"dom.col.buy_orders.title", "My buy orders."},
      {"dom.col.bid_orders.title", "Orders waiting to buy (count)."},
      {"dom.col.last_trade.title", "Last trade (size and time)."},
      {"dom.col.bid_pull_stack.title", "Buyers added / pulled."},
      {"dom.col.iceberg.title", "Icebergs (Refills)."},
      {"dom.col.recent_sold.title", "Recent sold."},
  };
  // The helps above hold only the first sentence; the second is the same for all these settings
  // and is joined on here.
  for (const auto& h : helps)
    EXPECT_EQ(schema_find(h.key)->help,
              std::string(h.help) + " Replaces this column's own title with your words; empty = the default.")
        << h.key;
  EXPECT_EQ(schema_find("general.show_tour")->help, "The short guided tour for new users.");
  EXPECT_EQ(core::json_to_string(setting_default(*schema_find("dom.columns"))),
            R"(["delta","ask_traded","price","bid_size","recent_bought","recent_prints","recent_sold","ask_size",)"
            R"("bid_traded","volume","count","bid_pull_stack","ask_pull_stack"])");
  EXPECT_EQ(schema_find("fund.sources.77.enabled")->default_json, "false");
  // No key in the table starts with "heat", as the list of sections above shows, yet the name has
  // a title of its own.
  EXPECT_EQ(settings_section_title("heat"), "Resting orders");
  // Section names are matched by case too, so "Chart" gets the fallback title although "chart" is
  // a section.
  for (auto k : {"", "Chart", "nope"}) EXPECT_EQ(settings_section_title(k), "Other");
}

// The settings window shows each row's help under its label: the cloud sync
// and recording retention rows say what they do.
TEST(SettingsSchema, SyncAndRetentionRowsCarryTheirHelp) {
  // The texts are compared whole, so a change of wording in the table has to be made here as well.
  const std::pair<std::string_view, std::string_view> rows[] = {
      {"sync.enabled",
       "Off until you turn it on. When on, your saved layouts, panel templates, settings, key bindings, chart "
       "drawings, watchlists and Vantle scripts are copied to the folder or server you choose, so your other "
       "computers can pick them up. Market data and recordings, passwords, API keys, orders and account details are "
       "NEVER sent. See File, Cloud sync."},
      {"sync.backend",
       "A folder you already share with OneDrive, Dropbox or a network drive works today. A server address is for "
       "our own sync server, when you have one."},
      {"sync.folder",
       "The folder that holds your synced files, for example a folder inside OneDrive or Dropbox. Each computer "
       "picks its own path."},
      {"sync.auto_minutes", "0 means only when you press Sync now."},
      {"data.rec_keep_days",
       "Recordings of market data older than this many days are removed by the app (a few at a time, in the "
       "background). 0 keeps every day for ever. Today's and yesterday's recording are never removed. The first "
       "time something would be removed the app tells you what and asks."},
      {"data.rec_max_gb",
       "When the recordings folder is bigger than this, the oldest days are removed first until it fits (the "
       "newest two days of every symbol stay). 0 means no limit."},
  };
  for (const auto& [key, help] : rows) {
    const SettingSpec* spec = schema_find(key);
    // Stops the test on a missing key, because the next line reads through the pointer.
    ASSERT_NE(spec, nullptr) << key;
    EXPECT_EQ(spec->help, help) << key;
  }
}

// The appearance rows the program menu changes explain themselves in the settings window.
TEST(SettingsSchema, AppearanceRowsCarryTheirHelp) {
  const std::pair<std::string_view, std::string_view> rows[] = {
      {"appearance.theme", "Colors, fonts and corners: pick one of nine styles, or Custom (the older look)."},
      {"appearance.text_size", "Makes everything bigger or smaller (UI scale)."},
      {"appearance.number_detail",
       "How many digits sizes, volumes and deltas show on the charts, the DOM, the tape and the other panels: Short "
       "(2 to 3 digits, 12.3k), Normal (4 digits, 12.35k) or Full (every digit). Prices always keep their tick "
       "precision, and what goes out through the API stays exact."},
  };
  for (const auto& [key, help] : rows) {
    const SettingSpec* spec = schema_find(key);
    ASSERT_NE(spec, nullptr) << key;
    EXPECT_EQ(spec->help, help) << key;
  }
  // The label is the short name of the row and is held apart from the help text checked above.
  EXPECT_EQ(schema_find("appearance.theme")->label, "Theme");
  EXPECT_EQ(schema_find("appearance.text_size")->label, "Text size");
  EXPECT_EQ(schema_find("appearance.number_detail")->label, "Number detail");
}

TEST(SettingsStore, KindChecksAndMessages) {
  SettingsStore s;
  // One row holds a key, the JSON text to set and the full reply from set_error, so the wording of
  // each message is fixed too.
  struct Case {
    std::string_view key, value, result;
  };
  // Some refusals are about form, not range: 40.0 lies between 5 and 400, but dom.rows takes no
  // JSON number with a fraction part. An order size is text made of digits with an optional point,
  // so ".5" passes while "1.", a sign, an exponent or 25 digits do not. Text length counts
  // characters, not bytes: two é take four bytes in UTF-8 and still fit a limit of 2. A control
  // character is refused with the same message as text that is too long, even when the length
  // fits.
  const Case cases[] = {
      {"appearance.text_size", "3.5", "invalid value for appearance.text_size: expected a number from 0.5 to 3"},
      {"dom.rows", "40.0", "invalid value for dom.rows: expected a whole number from 5 to 400"},
      {"appearance.theme", R"("Neon")",
       "invalid value for appearance.theme: expected one of midnight, graphite, amber, daylight, neon, arctic, royal, "
       "paper, carbon, custom"},
      {"chart.delta_scopes", R"(["session","session"])", "invalid value for chart.delta_scopes: session listed twice"},
      {"chart.delta_scopes", R"(["week"])", "invalid value for chart.delta_scopes: unknown entry week"},
      {"chart.delta_scopes", R"("session")", "invalid value for chart.delta_scopes: expected a list"},
      {"chart.delta_scopes", R"([1])", "invalid value for chart.delta_scopes: expected a list of names"},
      {"chart.delta_scopes", "[]", "ok"},
      {"trading.order_size", R"("1.")", "invalid value for trading.order_size: expected a number like 0.25 (as text)"},
      {"trading.order_size", R"("-1")", "invalid value for trading.order_size: expected a number like 0.25 (as text)"},
      {"trading.order_size", R"("1e3")", "invalid value for trading.order_size: expected a number like 0.25 (as text)"},
      {"trading.order_size", R"(".5")", "ok"},
      {"trading.order_size", R"("1234567890123456789012345")",
       "invalid value for trading.order_size: expected a number like 0.25 (as text)"},
      {"fund.country", R"("abc")", "invalid value for fund.country: expected text of at most 2 characters"},
      {"fund.country", R"("a\t")", "invalid value for fund.country: expected text of at most 2 characters"},
      {"fund.country", R"("\u00e9\u00e9")", "ok"},
      {"fund.contact", R"("a\u0085")", "invalid value for fund.contact: expected text of at most 120 characters"},
      {"nope.key", "1", "unknown setting nope.key"},
      {"appearance.color_blind", "1", "invalid value for appearance.color_blind: expected true or false"},
      {"chart.timeframe", R"({"tick":0})",
       R"(invalid value for chart.timeframe: expected a bar type like {"time": 60})"},
      {"chart.timeframe", R"({"tick":5})", "ok"},
      {"dom.rows", "4", "invalid value for dom.rows: expected a whole number from 5 to 400"},
  };
  for (const auto& c : cases) EXPECT_EQ(set_error(s, c.key, c.value), c.result) << c.key << " " << c.value;
}

TEST(SettingsStore, OtherKinds) {
  // Tests a kind alone, without a setting from the table. An accepted value comes back with "=" in
  // front, so it can't be mistaken for an error text.
  auto check = [](SettingKindTag tag, std::string_view json, int64_t lo = 0, int64_t hi = 0) {
    SettingKind k;
    k.tag = tag;
    // The limits go into both the whole-number and the floating-point fields, so a case need not
    // know which pair its kind reads.
    k.imin = lo;
    k.imax = hi;
    k.fmin = static_cast<double>(lo);
    k.fmax = static_cast<double>(hi);
    auto r = setting_kind_check(k, parse(json));
    return r ? "=" + core::json_to_string(*r) : r.error();
  };
  using T = SettingKindTag;
  EXPECT_EQ(check(T::Color, R"("#e69f00")"), R"(="#e69f00")");
  EXPECT_EQ(check(T::Color, R"("#e69f0")"), R"(expected a color like "#E69F00")");
  // An accepted value is rewritten to the number form of its kind: a percent of 50.0 becomes 50,
  // and a pixel size of 3 becomes 3.0.
  EXPECT_EQ(check(T::Percent, "50.0", 0, 100), "=50");
  EXPECT_EQ(check(T::Percent, "101", 0, 100), "expected a whole percent from 0 to 100");
  EXPECT_EQ(check(T::Pixels, "3", 1, 10), "=3.0");
  EXPECT_EQ(check(T::Pixels, "11", 1, 10), "expected a size in pixels from 1 to 10");
  // Ticks refuse 3.0 although it is whole and in range, while milliseconds take it and store 3.
  EXPECT_EQ(check(T::Ticks, "3.0", 1, 10), "expected a whole number of ticks from 1 to 10");
  EXPECT_EQ(check(T::Millis, "3.0", 1, 10), "=3");
  EXPECT_EQ(check(T::Millis, "0", 1, 10), "expected milliseconds from 1 to 10");
  // A member given twice ends with its last value in its first place: size 12 and then 13 leaves
  // 13.0 ahead of the family.
  EXPECT_EQ(check(T::Font, R"({"size":12,"family":"Mono","size":13})"), R"(={"size":13.0,"family":"Mono"})");
  EXPECT_EQ(check(T::Font, R"({"size":5})"), "font size: expected a number from 6 to 72");
  EXPECT_EQ(check(T::Font, R"({"family":7})"), "font family: expected a short name");
  EXPECT_EQ(check(T::Font, R"({"bold":true})"), "font: unknown member bold");
  EXPECT_EQ(check(T::Font, "[]"), R"(expected {"family": "...", "size": 12})");
  EXPECT_EQ(check(T::Palette, R"(["#000000"])"), "expected 2 to 256 colors");
  EXPECT_EQ(check(T::Palette, R"(["#000000","red"])"), R"(expected colors like "#E69F00")");
  // A palette is either a name or a list of 2 to 256 colors; the form of the JSON value decides
  // which rules apply.
  EXPECT_EQ(check(T::Palette, R"("viridis")"), R"(="viridis")");
  EXPECT_EQ(check(T::Palette, R"("")"), "expected a palette name or a list of colors");
  // A column is a bare name or an object that must have "col" and may have "width" and "visible".
  // Accepted entries keep the form they were written in, so a list can mix both.
  EXPECT_EQ(check(T::ColumnSpecs, R"(["price",{"col":"delta","width":40,"visible":false}])"),
            R"(=["price",{"col":"delta","width":40,"visible":false}])");
  EXPECT_EQ(check(T::ColumnSpecs, R"([{"width":40}])"), R"(column: missing "col")");
  EXPECT_EQ(check(T::ColumnSpecs, R"([{"col":"a","width":0}])"), "column width: expected pixels > 0");
  EXPECT_EQ(check(T::ColumnSpecs, R"([{"col":"a","visible":1}])"), "column visible: expected true or false");
  EXPECT_EQ(check(T::ColumnSpecs, R"([{"col":"a","x":1}])"), "column: unknown member x");
  EXPECT_EQ(check(T::ColumnSpecs, R"(["a","a"])"), "a listed twice");
  EXPECT_EQ(check(T::ColumnSpecs, R"([""])"), "column name  is not valid");
  EXPECT_EQ(check(T::ColumnSpecs, "[3]"), "expected column names or objects");
  EXPECT_EQ(check(T::ColumnSpecs, "{}"), "expected a list of columns");
  // Null means no binding, and text of spaces alone is turned into it.
  EXPECT_EQ(check(T::Binding, "null"), "=null");
  EXPECT_EQ(check(T::Binding, R"("  ")"), "=null");
  // Bindings are stored in one spelling, so that different ways of typing the same one compare
  // equal. Mouse bindings end up in lower case and key bindings with capitals.
  EXPECT_EQ(check(T::Binding, R"("control+scroll")"), R"(="ctrl+wheel")");
  EXPECT_EQ(check(T::Binding, R"("ctrl + k")"), R"(="Ctrl+K")");
  EXPECT_EQ(check(T::Binding, R"("hyper+k")"), "hyper+k is not a key or mouse binding");
  EXPECT_EQ(check(T::SessionStart, R"("default")"), R"(="venue")");
  // 24:00 is taken as the midnight 00:00, and the members come out in a fixed order whatever order
  // they came in. One minute later, 24:01, is refused, as are an hour of one digit and an unknown
  // time zone.
  EXPECT_EQ(check(T::SessionStart, R"({"tz":"UTC","start":"24:00"})"), R"(={"start":"00:00","tz":"UTC"})");
  const std::string bad = R"(expected "venue" or {"start": "17:00", "tz": "America/Los_Angeles"})";
  EXPECT_EQ(check(T::SessionStart, R"({"start":"24:01","tz":"UTC"})"), bad);
  EXPECT_EQ(check(T::SessionStart, R"({"start":"9:30","tz":"UTC"})"), bad);
  EXPECT_EQ(check(T::SessionStart, R"({"start":"09:30","tz":"Mars/Base"})"), bad);
}

TEST(SettingsStore, OverridesAndGetters) {
  SettingsStore s;
  ASSERT_TRUE(shell_settings_set_text(s, "appearance.text_size", JsonValue::integer(1)));
  EXPECT_TRUE(s.overrides.empty());  // 1 becomes 1.0, the default
  ASSERT_TRUE(shell_settings_set_text(s, "appearance.text_size", JsonValue::floating(1.25)));
  ASSERT_TRUE(shell_settings_set_text(s, "dom.rows", JsonValue::integer(41)));
  ASSERT_TRUE(shell_settings_set_text(s, "appearance.text_size", JsonValue::floating(1.5)));
  // Setting text_size a second time replaced its entry instead of adding a third, and moved it
  // behind dom.rows, so the list runs from the oldest change to the newest.
  ASSERT_EQ(s.overrides.size(), 2u);
  EXPECT_EQ(s.overrides[1].key, "appearance.text_size");
  // 40 is the default of dom.rows, so setting it removes the override, and the getter below then
  // reads the default.
  ASSERT_TRUE(shell_settings_set_text(s, "dom.rows", JsonValue::integer(40)));
  EXPECT_EQ(s.overrides.size(), 1u);
  EXPECT_EQ(settings_get_number(s, "appearance.text_size"), 1.5);
  EXPECT_EQ(settings_get_int(s, "dom.rows"), 40);
  // The getters do not convert: a setting held as 1.5 gives no whole number instead of a rounded
  // one.
  EXPECT_EQ(settings_get_int(s, "appearance.text_size"), std::nullopt);
  EXPECT_EQ(settings_get_string(s, "appearance.theme"), "neon");
  EXPECT_TRUE(settings_get_bool(s, "general.link_new_panels"));
  // A setting that is not a boolean reads as false, so a wrong key here gives false and no error.
  EXPECT_FALSE(settings_get_bool(s, "dom.rows"));
  EXPECT_EQ(settings_get_value(s, "nope"), std::nullopt);
  ASSERT_TRUE(shell_settings_set_text(s, "appearance.colors", JsonValue::string("color_blind")));
  // The color-blind choice is read from appearance.colors and leaves the theme name as it was.
  EXPECT_TRUE(settings_color_blind(s));
  EXPECT_EQ(settings_theme_name(s), "neon");
  // Written straight into the list, because the checked setter would refuse this name. The reader
  // must cope with it and falls back to neon.
  s.overrides.emplace_back("appearance.theme", JsonValue::string("solarized"));
  EXPECT_EQ(settings_theme_name(s), "neon");
}

TEST(SettingsStore, ThemePalette) {
  // Stored "appearance.theme" (JSON text; empty: no override) -> the name the
  // application uses and the id of the palette it draws with ("" for none).
  struct Case {
    std::string_view stored;
    std::string_view name;
    std::string_view palette;
  };
  const Case cases[] = {
      {"", "neon", "neon"},
      {R"("midnight")", "midnight", "midnight"},
      {R"("graphite")", "graphite", "graphite"},
      {R"("amber")", "amber", "amber"},
      {R"("daylight")", "daylight", "daylight"},
      {R"("neon")", "neon", "neon"},
      {R"("arctic")", "arctic", "arctic"},
      {R"("royal")", "royal", "royal"},
      {R"("paper")", "paper", "paper"},
      {R"("carbon")", "carbon", "carbon"},
      {R"("custom")", "custom", ""},
      // Not a choice: read as neon.
      {R"("solarized")", "neon", "neon"},
      {R"("Midnight")", "neon", "neon"},
      {R"("carbon ")", "neon", "neon"},
      {R"("Custom")", "neon", "neon"},
      {R"("")", "neon", "neon"},
      {"3", "neon", "neon"},
      {"null", "neon", "neon"},
      {R"(["midnight"])", "neon", "neon"},
  };
  // Held for the whole test: the address check below needs the range of the scene's own records,
  // and the choices are compared with it at the end.
  const auto themes = scene::builtin_themes();
  for (const auto& c : cases) {
    SCOPED_TRACE(c.stored);
    SettingsStore s;
    if (!c.stored.empty()) {
      // Choices go through the checked setter; anything else it refuses, so it is
      // planted the way an older or hand-edited file could leave it.
      const bool choice = c.name != "neon" || c.stored == R"("neon")";
      // Compared with choice in both directions, so the test fails when a bad value is accepted as
      // well as when a good one is refused.
      EXPECT_EQ(shell_settings_set_text(s, "appearance.theme", parse(c.stored)).has_value(), choice);
      if (!choice) s.overrides.emplace_back("appearance.theme", parse(c.stored));
    }
    EXPECT_EQ(settings_theme_name(s), c.name);
    const scene::Theme* t = settings_theme(s);
    // "custom" is a valid choice without a built-in palette, so the pointer is null and callers
    // have to allow for that.
    if (c.palette.empty()) {
      EXPECT_EQ(t, nullptr);
      continue;
    }
    ASSERT_NE(t, nullptr);
    EXPECT_EQ(t->id, c.palette);
    // The palette is the scene's own record, not a copy.
    EXPECT_TRUE(t >= themes.data() && t < themes.data() + themes.size());
  }

  // The theme setting offers exactly the built-in themes, in their order and
  // under their names, and then "custom".
  const auto choices = schema_find("appearance.theme")->kind.choices;
  // Must come before the loop, which indexes choices by the themes' positions.
  ASSERT_EQ(choices.size(), themes.size() + 1);
  for (size_t i = 0; i < themes.size(); ++i) {
    EXPECT_EQ(choices[i].value, themes[i].id);
    EXPECT_EQ(choices[i].label, themes[i].display_name);
  }
  EXPECT_EQ(choices.back().value, "custom");
}

TEST(SettingsStore, MergeDocuments) {
  // Merges one document and returns the resulting store as JSON text, or the error text. look is
  // the flag passed on to the merge and makes a difference only in some of the cases below.
  auto merged = [](std::string_view doc, bool look) {
    auto r = settings_merge_json(parse(doc), look);
    if (!r) return shell_error_text(r.error());
    return core::json_to_string(settings_to_json(*r));
  };
  // A document without "look" that sets appearance.colors gets the theme "custom" whatever the
  // flag says, so the colors it chose stay in use.
  EXPECT_EQ(merged(R"({"version":1,"values":{"appearance.colors":"light"}})", false),
            R"({"version":1,"look":2,"values":{"appearance.colors":"light","appearance.theme":"custom"}})");
  EXPECT_EQ(merged(R"({"version":1,"values":{"appearance.colors":"light"}})", true),
            R"({"version":1,"look":2,"values":{"appearance.colors":"light","appearance.theme":"custom"}})");
  // With no colors set, the flag decides: true adds the theme midnight, false adds nothing. A
  // document that already carries "look": 2 is left alone even when the flag is true, and since
  // the output carries that mark, a saved file is not changed again on the next merge.
  EXPECT_EQ(merged(R"({"version":1,"values":{}})", true),
            R"({"version":1,"look":2,"values":{"appearance.theme":"midnight"}})");
  EXPECT_EQ(merged(R"({"version":1,"look":2,"values":{}})", true), R"({"version":1,"look":2,"values":{}})");
  EXPECT_EQ(merged(R"({"version":1,"values":{}})", false), R"({"version":1,"look":2,"values":{}})");
  // The envelope is checked too: a wrong version, a missing version and missing values each give a
  // message of their own.
  EXPECT_EQ(merged(R"({"version":2,"values":{}})", false), "unsupported file version 2 (expected 1)");
  EXPECT_EQ(merged(R"({"values":{}})", false), "invalid data at `version`: missing");
  EXPECT_EQ(merged(R"({"version":1})", false), "invalid data at `values`: expected an object");
  // A key that the table does not know is kept with its whole value, so a setting from another
  // version survives a load and a save. Known keys are still checked, as the next case shows.
  EXPECT_EQ(merged(R"({"version":1,"values":{"future.key":[1,{"a":2}],"dom.rows":50}})", false),
            R"({"version":1,"look":2,"values":{"future.key":[1,{"a":2}],"dom.rows":50}})");
  EXPECT_EQ(merged(R"({"version":1,"values":{"dom.rows":500}})", false),
            "invalid value for dom.rows: expected a whole number from 5 to 400");
}

// A file with one value out of its range is not used at all (the store keeps its
// defaults); the file as it was is kept beside it before a save writes over it.
TEST(SettingsStore, AFileWithABadValueIsIgnoredWholeAndKeptAside) {
  // Left-over files from a run that stopped halfway would change the results, so the directory is
  // removed before it is made.
  const auto dir = std::filesystem::path(testing::TempDir()) / "qx_settings_bad";
  std::filesystem::remove_all(dir);
  std::filesystem::create_directories(dir);
  const std::string path = (dir / "settings.json").string();
  // Only appearance.text_size is bad: 9.0 is above its limit of 3. The other values are there to
  // show that good ones are dropped along with it.
  const std::string original =
      R"({"version": 1, "look": 2, "values": {"dom.rows": 50, "appearance.text_size": 9.0, "tape.rows": 300, "future.key": true}})";
  ASSERT_TRUE(write_file_atomic(path, original));
  SettingsLoad load = settings_load_file(path);
  ASSERT_EQ(load.messages.size(), 1u);
  EXPECT_EQ(load.messages[0],
            "Settings file ignored: invalid value for appearance.text_size: expected a number from 0.5 to 3");
  EXPECT_TRUE(load.store.overrides.empty());
  EXPECT_EQ(settings_get_int(load.store, "dom.rows"), settings_get_int(SettingsStore{}, "dom.rows"));
  // Guards the check above, which would prove nothing if 50, the value in the file, were also the
  // default.
  EXPECT_NE(settings_get_int(load.store, "dom.rows"), 50);
  // The next save writes the store; the untouched original stays beside it.
  ASSERT_TRUE(shell_settings_set_text(load.store, "dom.center", JsonValue::string("mid")));
  settings_save(load.store, path);
  // Saving hands the write to a file writer, so the test waits for it to finish; reading earlier
  // could still find the old file.
  ASSERT_TRUE(file_writer_drain(10000));
  auto again = settings_load_file(path);
  EXPECT_TRUE(again.messages.empty());
  // Only overrides are written, so the file holds the one changed setting and none of the
  // defaults, and nothing from the refused file has come back.
  EXPECT_EQ(core::json_to_string(settings_to_json(again.store)),
            R"({"version":1,"look":2,"values":{"dom.center":"mid"}})");
  EXPECT_EQ(*read_whole_file(path + ".bad"), original);

  // A file that is not JSON at all is kept aside too; a missing file says nothing.
  ASSERT_TRUE(write_file_atomic(path, "{\"version\": 1,"));
  load = settings_load_file(path);
  ASSERT_EQ(load.messages.size(), 1u);
  EXPECT_TRUE(load.messages[0].starts_with("Settings file ignored: JSON error at byte ")) << load.messages[0];
  // No save has run since this file was written, so the load itself makes the copy. It also
  // replaces the earlier .bad file: only the latest refused file is kept.
  EXPECT_EQ(*read_whole_file(path + ".bad"), "{\"version\": 1,");
  // So is one whose text is not UTF-8 (a hand edit saved in another encoding): the next save
  // would write the defaults over the user's only copy.
  const std::string latin1 =
      "{\"version\": 1, \"values\": {\"general.language\": \"fran\xe7"
      "ais\"}}";
  // The literal above is split after \xe7 because a hex escape takes in all hex digits that
  // follow, and the "a" of "ais" is one. The byte E7 opens a three-byte sequence in UTF-8, so the
  // plain letter after it makes the text invalid.
  ASSERT_TRUE(write_file_atomic(path, latin1));
  load = settings_load_file(path);
  ASSERT_EQ(load.messages.size(), 1u);
  EXPECT_TRUE(load.messages[0].starts_with("Settings file ignored: JSON error at byte ")) << load.messages[0];
  EXPECT_NE(load.messages[0].find("utf-8"), std::string::npos) << load.messages[0];
  EXPECT_TRUE(load.store.overrides.empty());
  EXPECT_EQ(*read_whole_file(path + ".bad"), latin1);
  std::filesystem::remove(path);
  // A missing file is the normal state on a first start, so it gives the defaults without a
  // message.
  EXPECT_TRUE(settings_load_file(path).messages.empty());
  std::filesystem::remove_all(dir);
}

TEST(SettingsStore, CredentialsStayOutOfTheFile) {
  const auto dir = std::filesystem::path(testing::TempDir()) / "qx_settings_secret";
  std::filesystem::remove_all(dir);
  std::filesystem::create_directories(dir);
  auto backend = std::make_unique<keychain::MemoryBackend>();
  // The keychain takes ownership of the backend below; this plain pointer lets the test look at
  // the stored entries and is valid only as long as kc lives.
  keychain::MemoryBackend* mem = backend.get();
  keychain::Keychain kc(std::move(backend), keychain::make_pass_through_sealer(),
                        keychain::KeychainOptions{(dir / "lock").string(), 5000});
  // An older file carries the token in the clear: it loads, and the next save moves it.
  const std::string path = (dir / "settings.json").string();
  ASSERT_TRUE(write_file_atomic(path, R"({"version":1,"values":{"fund.cftc_token":"tok123","dom.rows":50}})"));
  SettingsLoad load = settings_load_file(path);
  // Right after the load the token is still usable from the store, although it came from the file
  // in clear text.
  EXPECT_EQ(settings_get_string(load.store, "fund.cftc_token"), "tok123");
  // The token goes into the credential store before the file is rewritten without it, so there is
  // no moment at which neither holds it.
  EXPECT_TRUE(settings_secrets_save(load.store, kc).empty());
  settings_save(load.store, path);
  ASSERT_TRUE(file_writer_drain(10000));
  EXPECT_EQ(read_whole_file(path)->find("tok123"), std::string::npos);
  EXPECT_FALSE(mem->entries().empty());
  SettingsLoad next = settings_load_file(path);
  // Loading the file alone does not bring the token back; settings_secrets_load has to run after
  // settings_load_file to fill it in.
  EXPECT_EQ(settings_get_string(next.store, "fund.cftc_token"), "");
  EXPECT_TRUE(settings_secrets_load(next.store, kc).empty());
  EXPECT_EQ(settings_get_string(next.store, "fund.cftc_token"), "tok123");
  // Filling in the token leaves the ordinary settings from the file as they were.
  EXPECT_EQ(settings_get_int(next.store, "dom.rows"), 50);
  // Clearing the token removes it from the credential store.
  ASSERT_TRUE(shell_settings_set_text(next.store, "fund.cftc_token", JsonValue::string("")));
  EXPECT_TRUE(settings_secrets_save(next.store, kc).empty());
  // An emptied token is removed, not stored as empty text; otherwise an entry would remain here.
  EXPECT_TRUE(mem->entries().empty());
  std::filesystem::remove_all(dir);
}

}  // namespace
}  // namespace qx::shell
