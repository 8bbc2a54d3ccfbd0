// The settings schema and the settings store.
//
// settings.json: {"version": 1, "look": 2, "values": {"<dotted key>": <value>, ...}}
// written in the indented JSON form; "values" holds only overrides (values that
// differ from the default), in the order of the last change of each key, and
// keys this version does not know, unchanged. "look" is 2 since themes were
// introduced; older files lack it or carry a smaller number. Settings that hold
// a credential are never written here: they go to the credential store, and a
// token found in an older file moves there on the next save.
//
// A file whose values partly fail their checks (typically after an upgrade
// narrowed a range) is not thrown away: the good values are kept, the bad keys
// read as their defaults, and the file as it was is copied beside it as
// "settings.json.bad" before the next save can replace it.
#include "shell/settings.hpp"

#include <algorithm>
#include <charconv>
#include <cmath>
#include <filesystem>

#include "core/time.hpp"
#include "shell/bar_type.hpp"
#include "shell/file_write.hpp"
#include "shell/keymap.hpp"
#include "shell/layout_json.hpp"

namespace qx::shell {

using core::JsonValue;

namespace {

// Each kind is built here, so the fields it does not use hold zero or an empty list. The choices
// are only a span, so the arrays behind them must live as long as the schema does; the constexpr
// arrays below qualify because they stand at namespace scope.
constexpr SettingKind make_kind(SettingKindTag tag, int64_t ilo, int64_t ihi, double flo, double fhi,
                                std::span<const SettingChoice> choices, uint32_t max_chars) {
  SettingKind k;
  k.tag = tag;
  k.imin = ilo;
  k.imax = ihi;
  k.fmin = flo;
  k.fmax = fhi;
  k.choices = choices;
  k.max_chars = max_chars;
  return k;
}
constexpr SettingKind kBoolKind = make_kind(SettingKindTag::Bool, 0, 0, 0, 0, {}, 0);
// Carries no bounds: is_quantity alone limits the value, to at most 24 characters. A quantity
// stays text in the store, so "0.1" keeps its exact decimal form and is not rounded through a
// double here.
constexpr SettingKind kQuantityKind = make_kind(SettingKindTag::Quantity, 0, 0, 0, 0, {}, 0);
// What counts as valid is left wholly to bar_type_from_json, so there are no limits to state.
constexpr SettingKind kBarTypeKind = make_kind(SettingKindTag::BarType, 0, 0, 0, 0, {}, 0);
// Both ends belong to the range. Only imin and imax are filled, the pair that the whole-number
// branch of check_number reads; the float bounds stay zero and are not looked at for this kind.
constexpr SettingKind int_kind(int64_t lo, int64_t hi) {
  return make_kind(SettingKindTag::Int, lo, hi, 0, 0, {}, 0);
}
// The defaults of rows with this kind are written with a decimal point, as in "12.0". A checked
// value is stored as a float, and json_value_eq would not match it with a default parsed as the
// integer 12, so going back to the default would leave an override behind.
constexpr SettingKind float_kind(double lo, double hi) {
  return make_kind(SettingKindTag::Float, 0, 0, lo, hi, {}, 0);
}
constexpr SettingKind choice_kind(std::span<const SettingChoice> c) {
  return make_kind(SettingKindTag::Choice, 0, 0, 0, 0, c, 0);
}
// Takes the same sort of table as choice_kind, but the tag sends the value to check_multi, which
// wants a list of the table's values without repeats. An empty list passes.
constexpr SettingKind multi_kind(std::span<const SettingChoice> c) {
  return make_kind(SettingKindTag::MultiChoice, 0, 0, 0, 0, c, 0);
}
// The limit counts Unicode scalar values, not bytes: a title of 15 Greek letters takes 30 bytes
// and still fits text_kind(15). There is no lower limit, so the empty text that many rows have as
// their default is valid.
constexpr SettingKind text_kind(uint32_t max_chars) {
  return make_kind(SettingKindTag::Text, 0, 0, 0, 0, {}, max_chars);
}

// The schema: scope, kind, key, label, help, default (JSON), group, condition, advanced, class.
// clang-format off
constexpr SettingChoice kAppearanceTheme[] = {{"midnight", "Midnight Pro"}, {"graphite", "Graphite Calm"}, {"amber", "Terminal Amber"}, {"daylight", "Daylight"}, {"neon", "Flow Neon"}, {"arctic", "Arctic"}, {"royal", "Royal"}, {"paper", "Paper Ink"}, {"carbon", "Carbon"}, {"custom", "Custom (my earlier look)"}};
// In the choice tables the first text is the stored value, matched exactly and with case by
// setting_kind_check. Changing one makes a saved override that holds the old text fail its check.
// The second text plays no part in the check.
constexpr SettingChoice kAppearanceNumberDetail[] = {{"short", "Short"}, {"normal", "Normal"}, {"full", "Full"}};
// These values look like numbers but are text: the row is a Choice, so the JSON string "1.5"
// passes and the JSON number 1.5 is refused. A reader has to use settings_get_string, since
// settings_get_number gives none for text.
constexpr SettingChoice kAppearanceSizeHotX[] = {{"1.5", "1.5×"}, {"2", "2×"}, {"3", "3×"}, {"5", "5×"}};
// The value "color_blind" turns on settings_color_blind just as the separate
// appearance.color_blind switch does. The key that uses this table also matters to merge, which
// picks the custom theme when a document has the colours but no theme.
constexpr SettingChoice kAppearanceColors[] = {{"dark", "Dark"}, {"light", "Light"}, {"color_blind", "Color-blind friendly (blue / orange)"}};
constexpr SettingChoice kAppearanceFrameRate[] = {{"vsync", "Match the monitor"}, {"144", "144 frames per second"}, {"60", "60 frames per second"}};
constexpr SettingChoice kAppearanceDrawingToolbarSize[] = {{"small", "Small"}, {"medium", "Medium"}, {"large", "Large"}};
constexpr SettingChoice kKeymapPreset[] = {{"standard", "Standard"}, {"custom", "Custom"}};
// The condition of the time.zone.custom_offset row names the value "custom", so renaming it here
// means changing that condition as well.
constexpr SettingChoice kTimeZone[] = {{"local", "This computer's time zone"}, {"utc", "UTC"}, {"exchange", "The exchange's own time zone"}, {"custom", "A time zone I set below"}};
// "off" stands in the same list as the minute counts, so code that turns the text into a number
// has to deal with it first.
constexpr SettingChoice kEventsRemindMinutes[] = {{"off", "Off"}, {"1", "1 minute before"}, {"5", "5 minutes before"}, {"15", "15 minutes before"}};
constexpr SettingChoice kEventsImportance[] = {{"big", "Big events only"}, {"medium", "Big and medium events"}, {"all", "All events"}};
constexpr SettingChoice kEventsFuture[] = {{"none", "None"}, {"24h", "Next 24 hours"}, {"all", "Everything scheduled"}};
constexpr SettingChoice kCalendarRange[] = {{"today", "Today"}, {"today_tomorrow", "Today and tomorrow"}, {"week", "This week"}, {"two_weeks", "Next 2 weeks"}};
// The default of chart.delta_scopes names two of these values. No step tests a default against its
// own table, so a value renamed here has to be renamed in the default too.
constexpr SettingChoice kChartDeltaScopes[] = {{"current_bar", "This candle"}, {"session", "Today (whole session)"}, {"visible_range", "Candles on screen"}, {"composite_5", "Last 5 sessions"}, {"composite_20", "Last 20 sessions"}, {"per_session_5", "Each of the last 5 sessions"}};
// A trade at the bid is a seller taking a waiting buy order, which is why "bid" stands for sold
// and "ask" for bought. The bid_traded and ask_traded columns of the DOM follow the same rule.
constexpr SettingChoice kChartDeltaColumns[] = {{"total", "Total traded"}, {"bid", "Sold"}, {"ask", "Bought"}, {"count", "Number of trades"}, {"max_trade", "Largest trade"}};
constexpr SettingChoice kDomCenter[] = {{"recenter", "When the price nears the edge"}, {"last", "Always on the last price"}, {"mid", "Always on the middle price"}, {"manual", "Never (I scroll myself)"}};
// Each value here also has a title row in kSchema, such as dom.col.price.title for "price". Those
// rows are written out one by one, so a new column needs an entry here, a row there and a higher
// row count in the static_assert below the schema. The order of this table has no effect on the
// check; the order of the columns comes from the stored list.
constexpr SettingChoice kDomColumns[] = {{"buy_orders", "My buy orders"}, {"bid_orders", "Orders waiting to buy (count)"}, {"bid_size", "Waiting to buy (size)"}, {"bid_traded", "Sold at this price"}, {"price", "Price"}, {"ask_traded", "Bought at this price"}, {"ask_size", "Waiting to sell (size)"}, {"ask_orders", "Orders waiting to sell (count)"}, {"sell_orders", "My sell orders"}, {"delta", "Bought minus sold"}, {"volume", "Total traded"}, {"last_trade", "Last trade (size and time)"}, {"count", "Number of trades"}, {"max_trade", "Largest trade"}, {"bid_pull_stack", "Buyers added / pulled"}, {"ask_pull_stack", "Sellers added / pulled"}, {"iceberg", "Icebergs (Refills)"}, {"recent_prints", "Recent trades ribbon"}, {"recent_sold", "Recent sold (clears on a timer)"}, {"recent_bought", "Recent bought (clears on a timer)"}};
constexpr SettingChoice kDomRecentResetMode[] = {{"idle", "After N seconds without a trade at that price"}, {"first", "N seconds after the first trade in the cell"}};
constexpr SettingChoice kDomRecentPrintsDirection[] = {{"newest_right", "Newest at the right, older prints move left"}, {"newest_left", "Newest at the left, older prints move right"}};
constexpr SettingChoice kTapeSide[] = {{"all", "Buys and sells"}, {"buy", "Only buys"}, {"sell", "Only sells"}};
constexpr SettingChoice kSyncBackend[] = {{"folder", "A shared folder (OneDrive, Dropbox, network drive)"}, {"server", "A sync server"}};
constexpr SettingChoice kGeneralStartLayout[] = {{"last", "The last layout I used"}, {"starter", "The starter layout"}};
constexpr SettingChoice kDataCoinbaseDepth[] = {{"auto", "Level 3 when a key is saved"}, {"level2", "Level 2 only"}};
constexpr SettingChoice kGeneralPerformanceMode[] = {{"balanced", "Balanced (recommended)"}, {"max", "Max smooth (uses the most power)"}, {"light", "Light (lowest power, for laptops)"}};
// "vsync" also occurs in the frame rate table, for another key. The two do not meet, because a
// value is checked only against the table of its own row.
constexpr SettingChoice kGeneralPresentMode[] = {{"vsync", "Match my screen (recommended)"}, {"immediate", "Lowest delay (can tear, uses much more graphics power)"}};
// "max" is not a number, so a reader has to handle it apart from the speeds.
constexpr SettingChoice kDataReplaySpeed[] = {{"1", "Real time"}, {"2", "2x"}, {"5", "5x"}, {"10", "10x"}, {"60", "60x"}, {"max", "As fast as possible"}};
// A default is JSON text, so a text default carries its own quotes inside the C++ string. Without
// them the word would not parse and setting_default would answer null. No step checks a default
// against the kind of its row, so the two must be kept in step by hand. Keys must be unique, since
// schema_find stops at the first match and a second row with the same key would not be reached.
constexpr SettingSpec kSchema[] = {
    {"", choice_kind(kAppearanceTheme), "appearance.theme", "Theme", "Colors, fonts and corners: pick one of nine styles, or Custom (the older look).", "\"neon\"", "", "", false, 0},
    {"", kBoolKind, "appearance.color_blind", "Blue and orange for buying and selling", "", "false", "", "", false, 0},
    {"", choice_kind(kAppearanceNumberDetail), "appearance.number_detail", "Number detail", "How many digits sizes, volumes and deltas show on the charts, the DOM, the tape and the other panels: Short (2 to 3 digits, 12.3k), Normal (4 digits, 12.35k) or Full (every digit). Prices always keep their tick precision, and what goes out through the API stays exact.", "\"short\"", "", "", false, 0},
    {"", kBoolKind, "general.link_new_panels", "New panels link automatically", "", "true", "", "", false, 0},
    {"", kBoolKind, "appearance.size_hot", "Highlight sizes above average", "", "true", "", "", false, 0},
    {"", choice_kind(kAppearanceSizeHotX), "appearance.size_hot_x", "How big is above average", "", "\"2\"", "", "", false, 0},
    {"", text_kind(9), "appearance.size_hot_color", "Highlight colour", "Colour of a size above average as #RRGGBB. Empty = the theme's own (each theme has one that reads on its background and is none of its buying or selling colours). A colour that would be hard to read on the theme is ignored.", "\"\"", "", "", true, 0},
    {"", kBoolKind, "appearance.classic_menu", "Classic menu bar", "", "false", "", "", false, 0},
    {"", choice_kind(kAppearanceColors), "appearance.colors", "Colors of the Custom theme", "Only used while \"Theme\" is \"Custom (my earlier look)\".", "\"dark\"", "", "appearance.theme == custom", false, 0},
    {"", float_kind(0.5, 3.0), "appearance.text_size", "Text size", "Makes everything bigger or smaller (UI scale).", "1.0", "", "", false, 0},
    {"", float_kind(8.0, 32.0), "appearance.font_px", "Font size in pixels", "", "12.0", "", "", true, 0},
    {"", float_kind(12.0, 48.0), "appearance.row_px", "Row height in pixels", "", "18.0", "", "", true, 0},
    {"", int_kind(0, 10000), "appearance.flash_ms", "How long new trades glow", "", "1000", "", "", true, 0},
    {"", choice_kind(kAppearanceFrameRate), "appearance.frame_rate", "Screen refresh", "", "\"vsync\"", "", "", true, 2},
    {"", choice_kind(kAppearanceDrawingToolbarSize), "appearance.drawing_toolbar_size", "Drawing toolbar size", "", "\"large\"", "", "", false, 0},
    {"", kBoolKind, "appearance.rail_collapsed", "Hide the tool tabs on the right", "Folds the tool tabs (sectors, tester, alerts, scripts, accounts and the others) at the right edge away; the NEWS tab stays. The small arrow at the bottom of the strip does the same.", "false", "", "", false, 0},
    {"", choice_kind(kKeymapPreset), "keymap.preset", "Mouse and key preset", "\"Custom\" keeps whatever you have bound. Picking \"Standard\" replaces every binding with its defaults right away, no restart needed.", "\"standard\"", "", "", true, 0},
    {"", choice_kind(kTimeZone), "time.zone", "Time zone", "The time zone of chart times and session starts.", "\"local\"", "", "", false, 0},
    {"", kBoolKind, "events.show", "Show economic news on the chart", "", "true", "", "", false, 0},
    {"", choice_kind(kEventsRemindMinutes), "events.remind_minutes", "Remind me before big events", "", "\"5\"", "", "", false, 0},
    {"", choice_kind(kEventsImportance), "events.importance", "Which events on the chart", "", "\"big\"", "", "", true, 0},
    {"", choice_kind(kEventsFuture), "events.future", "Upcoming events shown", "", "\"24h\"", "", "", true, 0},
    {"", kBoolKind, "events.upcoming_line", "Line and countdown for the next big event", "", "true", "", "", true, 0},
    {"", float_kind(2.0, 80.0), "events.cluster_px", "Group marks closer than (pixels)", "", "12.0", "", "", true, 0},
    {"", float_kind(8.0, 40.0), "events.lane_px", "Event row height (pixels)", "", "14.0", "", "", true, 0},
    {"", choice_kind(kCalendarRange), "calendar.range", "Calendar shows", "", "\"today_tomorrow\"", "", "", false, 0},
    {"", text_kind(120), "fund.contact", "Contact address sent to data sources", "", "\"\"", "", "", true, 0},
    {"", kBoolKind, "fund.sources.1.enabled", "US Bureau of Labor Statistics (jobs, inflation)", "Fetch data from this source.", "true", "", "", true, 0},
    {"", kBoolKind, "fund.sources.2.enabled", "US Bureau of Economic Analysis (growth, spending)", "Fetch data from this source.", "true", "", "", true, 0},
    {"", kBoolKind, "fund.sources.3.enabled", "Federal Reserve", "Fetch data from this source.", "true", "", "", true, 0},
    {"", kBoolKind, "fund.sources.12.enabled", "New York Fed (reference rates)", "Fetch data from this source.", "true", "", "", true, 0},
    {"", kBoolKind, "fund.sources.4.enabled", "US Treasury (auctions)", "Fetch data from this source.", "true", "", "", true, 0},
    {"", kBoolKind, "fund.sources.7.enabled", "European Central Bank", "Fetch data from this source.", "true", "", "", true, 0},
    {"", kBoolKind, "fund.sources.8.enabled", "Eurostat (European statistics)", "Fetch data from this source.", "true", "", "", true, 0},
    {"", kBoolKind, "fund.sources.9.enabled", "UK Office for National Statistics", "Fetch data from this source.", "true", "", "", true, 0},
    {"", kBoolKind, "fund.sources.20.enabled", "SEC EDGAR (company filings)", "Fetch data from this source.", "true", "", "", true, 0},
    {"", kBoolKind, "fund.sources.30.enabled", "GDELT (world news)", "Fetch data from this source.", "true", "", "", true, 0},
    {"", kBoolKind, "fund.sources.32.enabled", "Exchange status pages (outages)", "Fetch data from this source.", "true", "", "", true, 0},
    {"", kBoolKind, "fund.sources.40.enabled", "CFTC positioning (weekly)", "Fetch data from this source.", "true", "", "", true, 0},
    {"", kBoolKind, "fund.sources.71.enabled", "DefiLlama (stablecoins and chains)", "Fetch data from this source.", "true", "", "", true, 0},
    {"", kBoolKind, "fund.sources.72.enabled", "Alternative.me (fear and greed)", "Fetch data from this source.", "true", "", "", true, 0},
    {"", kBoolKind, "fund.sources.60.enabled", "Kraken Futures (funding and open interest)", "Fetch data from this source.", "false", "", "", true, 0},
    {"", kBoolKind, "fund.sources.62.enabled", "Hyperliquid (funding and open interest)", "Fetch data from this source.", "false", "", "", true, 0},
    {"", kBoolKind, "fund.sources.63.enabled", "dYdX (funding and open interest)", "Fetch data from this source.", "false", "", "", true, 0},
    {"", kBoolKind, "fund.sources.70.enabled", "mempool.space (network fees)", "Fetch data from this source.", "false", "", "", true, 0},
    {"", kBoolKind, "fund.sources.77.enabled", "Your own options feed (options flow)", "Fetch data from this source.", "false", "", "", true, 0},
    {"", text_kind(300), "fund.options_feed_url", "Address of your options feed", "", "\"\"", "", "", true, 0},
    {"", text_kind(60), "fund.options_feed_name", "Name of your options feed (optional)", "", "\"\"", "", "", true, 0},
    {"", text_kind(80), "fund.cftc_token", "Data token for weekly positioning (optional)", "", "\"\"", "", "", true, 0},
    {"", text_kind(2), "fund.country", "Your country (two letters)", "", "\"\"", "", "", true, 0},
    {"", int_kind(-720, 840), "time.zone.custom_offset", "Custom time zone: minutes from UTC", "East of UTC is positive (e.g. Tokyo is 540, New York is -300 in winter). Only used while \"Time zone\" above is set to \"A time zone I set below\".", "0", "", "time.zone == custom", true, 0},
    {"chart", kBarTypeKind, "chart.timeframe", "Candle length", "", "{\"time\": 60}", "", "", false, 1},
    {"chart", kBoolKind, "chart.show_delta", "Show buying and selling at each price", "", "true", "", "", false, 1},
    {"chart", int_kind(20, 5000), "chart.candles_shown", "Candles on screen", "", "200", "", "", true, 1},
    {"chart", multi_kind(kChartDeltaScopes), "chart.delta_scopes", "Buying and selling: time ranges", "", "[\"current_bar\", \"session\"]", "", "", true, 1},
    {"chart", multi_kind(kChartDeltaColumns), "chart.delta_columns", "Buying and selling: extra columns", "", "[\"total\"]", "", "", true, 1},
    {"chart", int_kind(1, 100000), "chart.ticks_per_row", "Price steps per chart row", "", "1", "", "", true, 1},
    {"chart", int_kind(1, 100), "chart.value_area_pct", "Value area percent", "", "70", "", "", true, 1},
    {"dom", choice_kind(kDomCenter), "dom.center", "Keep the DOM centered", "When the DOM scrolls back to the current price (center lock, recenter).", "\"recenter\"", "", "", false, 1},
    {"dom", int_kind(5, 400), "dom.rows", "Price rows", "Number of price rows in the DOM (DOM ladder).", "40", "", "", true, 1},
    {"dom", int_kind(1, 100000), "dom.ticks_per_row", "Price steps per DOM row", "Groups several price steps into one DOM row (tick grouping).", "1", "", "", true, 1},
    {"dom", int_kind(0, 49), "dom.recenter_band_pct", "Recenter margin", "", "20", "", "", true, 1},
    {"dom", int_kind(1, 3600), "dom.recenter_idle_s", "Follow the price again after", "Seconds without scrolling before the DOM goes back to following the price by itself (auto-centering).", "7", "", "", false, 1},
    {"dom", multi_kind(kDomColumns), "dom.columns", "DOM columns", "Which columns the DOM shows, in order (bid, ask, traded volume, delta, pulling and stacking, icebergs).", "[\"delta\", \"ask_traded\", \"price\", \"bid_size\", \"recent_bought\", \"recent_prints\", \"recent_sold\", \"ask_size\", \"bid_traded\", \"volume\", \"count\", \"bid_pull_stack\", \"ask_pull_stack\"]", "", "", true, 1},
    {"dom", text_kind(15), "dom.col.buy_orders.title", "Column title: buy_orders", "My buy orders. Replaces this column's own title with your words; empty = the default.", "\"\"", "Columns", "", true, 0},
    {"dom", text_kind(15), "dom.col.bid_orders.title", "Column title: bid_orders", "Orders waiting to buy (count). Replaces this column's own title with your words; empty = the default.", "\"\"", "Columns", "", true, 0},
    {"dom", text_kind(15), "dom.col.bid_size.title", "Column title: bid_size", "Waiting to buy (size). Replaces this column's own title with your words; empty = the default.", "\"\"", "Columns", "", true, 0},
    {"dom", text_kind(15), "dom.col.bid_traded.title", "Column title: bid_traded", "Sold at this price. Replaces this column's own title with your words; empty = the default.", "\"\"", "Columns", "", true, 0},
    {"dom", text_kind(15), "dom.col.price.title", "Column title: price", "Price. Replaces this column's own title with your words; empty = the default.", "\"\"", "Columns", "", true, 0},
    {"dom", text_kind(15), "dom.col.ask_traded.title", "Column title: ask_traded", "Bought at this price. Replaces this column's own title with your words; empty = the default.", "\"\"", "Columns", "", true, 0},
    {"dom", text_kind(15), "dom.col.ask_size.title", "Column title: ask_size", "Waiting to sell (size). Replaces this column's own title with your words; empty = the default.", "\"\"", "Columns", "", true, 0},
    {"dom", text_kind(15), "dom.col.ask_orders.title", "Column title: ask_orders", "Orders waiting to sell (count). Replaces this column's own title with your words; empty = the default.", "\"\"", "Columns", "", true, 0},
    {"dom", text_kind(15), "dom.col.sell_orders.title", "Column title: sell_orders", "My sell orders. Replaces this column's own title with your words; empty = the default.", "\"\"", "Columns", "", true, 0},
    {"dom", text_kind(15), "dom.col.delta.title", "Column title: delta", "Bought minus sold. Replaces this column's own title with your words; empty = the default.", "\"\"", "Columns", "", true, 0},
    {"dom", text_kind(15), "dom.col.volume.title", "Column title: volume", "Total traded. Replaces this column's own title with your words; empty = the default.", "\"\"", "Columns", "", true, 0},
    {"dom", text_kind(15), "dom.col.last_trade.title", "Column title: last_trade", "Last trade (size and time). Replaces this column's own title with your words; empty = the default.", "\"\"", "Columns", "", true, 0},
    {"dom", text_kind(15), "dom.col.count.title", "Column title: count", "Number of trades. Replaces this column's own title with your words; empty = the default.", "\"\"", "Columns", "", true, 0},
    {"dom", text_kind(15), "dom.col.max_trade.title", "Column title: max_trade", "Largest trade. Replaces this column's own title with your words; empty = the default.", "\"\"", "Columns", "", true, 0},
    {"dom", text_kind(15), "dom.col.bid_pull_stack.title", "Column title: bid_pull_stack", "Buyers added / pulled. Replaces this column's own title with your words; empty = the default.", "\"\"", "Columns", "", true, 0},
    {"dom", text_kind(15), "dom.col.ask_pull_stack.title", "Column title: ask_pull_stack", "Sellers added / pulled. Replaces this column's own title with your words; empty = the default.", "\"\"", "Columns", "", true, 0},
    {"dom", text_kind(15), "dom.col.iceberg.title", "Column title: iceberg", "Icebergs (Refills). Replaces this column's own title with your words; empty = the default.", "\"\"", "Columns", "", true, 0},
    {"dom", text_kind(15), "dom.col.recent_prints.title", "Column title: recent_prints", "Recent trades ribbon. Replaces this column's own title with your words; empty = the default.", "\"\"", "Columns", "", true, 0},
    {"dom", text_kind(15), "dom.col.recent_sold.title", "Column title: recent_sold", "Recent sold. Replaces this column's own title with your words; empty = the default.", "\"\"", "Columns", "", true, 0},
    {"dom", text_kind(15), "dom.col.recent_bought.title", "Column title: recent_bought", "Recent bought. Replaces this column's own title with your words; empty = the default.", "\"\"", "Columns", "", true, 0},
    {"dom", float_kind(0.0, 600.0), "dom.recent_reset_s", "Clear recent trades after (seconds)", "The Recent sold and Recent bought columns go back to zero after this many seconds (0.5 to 600; 0 = never by themselves).", "5.0", "", "", false, 0},
    {"dom", choice_kind(kDomRecentResetMode), "dom.recent_reset_mode", "Recent trades clear", "", "\"idle\"", "", "", false, 0},
    {"dom", choice_kind(kDomRecentPrintsDirection), "dom.recent_prints_direction", "Recent prints direction", "", "\"newest_right\"", "", "", false, 0},
    {"dom", int_kind(0, 5000), "dom.recent_flash_ms", "Newest recent trade stays bright (ms)", "How long the newest trade in the Recent sold and Recent bought columns is drawn brighter.", "400", "", "", true, 0},
    {"dom", int_kind(0, 200), "dom.recent_trades", "Recent trades shown", "How many recent trades the ribbon next to the prices shows.", "20", "", "", true, 1},
    {"dom", int_kind(0, 600000), "dom.pull_window_ms", "Added / pulled window", "Milliseconds over which added and pulled size is counted (pulling and stacking; 0 = off).", "10000", "", "", true, 1},
    {"dom", kQuantityKind, "dom.large_trade", "Big trade size in the DOM", "Trades at least this big are highlighted (large lot threshold; 0 = off).", "\"0\"", "", "", true, 1},
    {"dom", kBoolKind, "dom.show_orders", "Show my orders and position", "Working orders and the open position on the DOM.", "true", "", "", true, 1},
    {"tape", int_kind(10, 5000), "tape.rows", "Trades kept", "", "200", "", "", true, 1},
    {"tape", kQuantityKind, "tape.min_size", "Smallest trade shown", "", "\"0\"", "", "", true, 1},
    {"tape", choice_kind(kTapeSide), "tape.side", "Which trades", "", "\"all\"", "", "", true, 1},
    {"tape", kQuantityKind, "tape.large_trade", "Big trade size in the tape", "", "\"0\"", "", "", true, 1},
    {"", kBoolKind, "overlays.liquidations", "Liquidations on every chart", "", "false", "", "", false, 0},
    {"watchlist", kBoolKind, "watchlist.show_change", "Show change since the day started", "", "true", "", "", false, 0},
    {"", kQuantityKind, "trading.order_size", "Order size", "", "\"0.01\"", "", "", false, 0},
    {"", kBoolKind, "trading.confirm", "Confirm each order before sending", "", "true", "", "", false, 0},
    {"", kBoolKind, "trading.confirm_live", "Confirm each order to a real account", "", "true", "", "", false, 0},
    {"", kBoolKind, "trading.one_click_hint_off", "Skip the one-click explanation", "", "false", "", "", true, 0},
    {"", text_kind(64), "trading.quick_sizes", "Quick order sizes", "The size buttons of the order panel under every DOM, separated by spaces (for example 0.001 0.01 0.1 1).", "\"0.001 0.01 0.1 1\"", "", "", true, 0},
    {"", kBoolKind, "trading.use_bracket", "Add a stop and a target to every order", "", "false", "", "", true, 0},
    {"", int_kind(0, 1000000), "trading.stop_ticks", "Stop distance", "", "20", "", "", true, 0},
    {"", int_kind(0, 1000000), "trading.target_ticks", "Target distance", "", "40", "", "", true, 0},
    {"", kQuantityKind, "risk.max_position", "Largest position allowed", "", "\"0.1\"", "", "", false, 1},
    {"", kQuantityKind, "risk.max_daily_loss", "Stop trading after losing this much in a day", "", "\"100\"", "", "", false, 1},
    {"", kQuantityKind, "risk.max_order_size", "Largest single order", "", "\"0.05\"", "", "", true, 1},
    {"", int_kind(0, 1440), "risk.lockout_minutes", "Pause after hitting the daily loss", "", "60", "", "", true, 1},
    {"", kBoolKind, "automation.paper_enabled", "Automated paper trading", "Lets a script you wrote place pretend orders for you. Off: strategies only draw their signals and Start paper trading is refused.", "true", "", "", false, 0},
    {"", kBoolKind, "sync.enabled", "Cloud sync", "Off until you turn it on. When on, your saved layouts, panel templates, settings, key bindings, chart drawings, watchlists and Vantle scripts are copied to the folder or server you choose, so your other computers can pick them up. Market data and recordings, passwords, API keys, orders and account details are NEVER sent. See File, Cloud sync.", "false", "", "", false, 0},
    {"", choice_kind(kSyncBackend), "sync.backend", "Sync through", "A folder you already share with OneDrive, Dropbox or a network drive works today. A server address is for our own sync server, when you have one.", "\"folder\"", "", "", false, 0},
    {"", text_kind(260), "sync.folder", "Sync folder", "The folder that holds your synced files, for example a folder inside OneDrive or Dropbox. Each computer picks its own path.", "\"\"", "", "", false, 0},
    {"", text_kind(200), "sync.server_url", "Sync server address", "Empty by default. Only used when \"Sync through\" is a server. Must start with https:// (plain http:// only works to this computer).", "\"\"", "", "", true, 0},
    {"", int_kind(0, 1440), "sync.auto_minutes", "Sync automatically every (minutes)", "0 means only when you press Sync now.", "5", "", "", true, 0},
    {"", kBoolKind, "general.autosave_layout", "Remember my layout", "", "true", "", "", false, 0},
    {"", kBoolKind, "general.keep_start_priority", "Keep the priority I was started with", "", "false", "", "", true, 0},
    {"", choice_kind(kGeneralStartLayout), "general.start_layout", "Layout at start", "", "\"last\"", "", "", true, 0},
    {"", choice_kind(kDataCoinbaseDepth), "data.coinbase_depth", "Coinbase depth", "", "\"auto\"", "", "", true, 0},
    {"", kBoolKind, "general.show_tour", "Show the quick tour at start", "The short guided tour for new users.", "true", "", "", false, 0},
    {"", choice_kind(kGeneralPerformanceMode), "general.performance_mode", "Performance", "", "\"balanced\"", "", "", false, 0},
    {"", choice_kind(kGeneralPresentMode), "general.present_mode", "How the screen is refreshed", "Vsync waits for the screen; lowest delay can tear. Takes effect after a restart; the --present flag overrides it.", "\"vsync\"", "", "", true, 0},
    {"", kBoolKind, "data.record", "Record market data", "", "false", "", "", true, 2},
    {"", kBoolKind, "data.keep_trades", "Keep trades of the symbols I watch", "", "true", "", "", false, 2},
    {"", text_kind(260), "data.folder", "Data folder", "Where recordings are stored (empty = the default folder).", "\"\"", "", "", true, 2},
    {"", int_kind(0, 3650), "data.rec_keep_days", "Keep recordings for (days)", "Recordings of market data older than this many days are removed by the app (a few at a time, in the background). 0 keeps every day for ever. Today's and yesterday's recording are never removed. The first time something would be removed the app tells you what and asks.", "14", "", "", true, 0},
    {"", int_kind(0, 100000), "data.rec_max_gb", "Largest recordings folder (GB)", "When the recordings folder is bigger than this, the oldest days are removed first until it fits (the newest two days of every symbol stay). 0 means no limit.", "0", "", "", true, 0},
    {"", choice_kind(kDataReplaySpeed), "data.replay_speed", "Replay speed", "", "\"1\"", "", "", true, 0},
};
// clang-format on
static_assert(std::size(kSchema) == 129);

// Used for the bounds in error messages. to_chars without a precision gives the shortest text that
// reads back as the same number, so 0.5 stays "0.5" and 3.0 becomes "3", whatever the locale. It
// writes no ending zero, so the length has to come from r.ptr.
std::string num_text(double v) {
  char buf[64];
  auto r = std::to_chars(buf, buf + sizeof buf, v);
  return std::string(buf, r.ptr);
}

// Decodes one UTF-8 scalar value (the JSON reader only hands out valid UTF-8).
uint32_t next_cp(std::string_view s, size_t& i) {
  // The cast matters where char is signed: a lead byte such as 0xC3 would otherwise be negative
  // and fall into the one-byte branch below.
  const auto c = static_cast<unsigned char>(s[i]);
  uint32_t cp;
  size_t n;
  // The lead byte gives both the length and its own share of the bits. For the sign ×, bytes C3
  // 97, the second branch keeps 3 and sets n to 2; the loop then adds six bits from 97, giving 3 *
  // 64 + 0x17 = 0xD7.
  if (c < 0x80) {
    cp = c;
    n = 1;
  } else if (c < 0xE0) {
    cp = c & 0x1F;
    n = 2;
  } else if (c < 0xF0) {
    cp = c & 0x0F;
    n = 3;
  } else {
    cp = c & 0x07;
    n = 4;
  }
  // The size test keeps the read inside the text if a sequence is cut short at the end. i can then
  // step past the end, which is why callers loop on i < s.size() and not on equality.
  for (size_t k = 1; k < n && i + k < s.size(); ++k) cp = (cp << 6) | (static_cast<unsigned char>(s[i + k]) & 0x3F);
  i += n;
  return cp;
}

// Covers the characters below the space, delete, and the block 0x80 to 0x9F. Tab and line feed are
// among them, so texts checked with this stay on one line.
bool is_control(uint32_t cp) {
  return cp <= 0x1F || (cp >= 0x7F && cp <= 0x9F);
}

// At most `max` scalar values and no control character.
bool plain_text(std::string_view s, size_t max) {
  // The count is raised before it is compared, so a text of exactly max characters passes and one
  // more fails. The scan stops at the first excess character, so an overlong text is not read to
  // its end. The empty text passes.
  size_t count = 0;
  for (size_t i = 0; i < s.size();) {
    if (is_control(next_cp(s, i))) return false;
    if (++count > max) return false;
  }
  return true;
}

// Accepts digits with an optional point and at least one digit after it; a sign, exponent, comma
// or space fails. In "0.25" the point is at 1, frac becomes 2 and i ends at 4, so it passes. In
// "5." i ends equal to frac, so it fails. Digits before the point may be missing: ".5" passes.
bool is_quantity(std::string_view s) {
  if (s.empty() || s.size() > 24) return false;
  size_t i = 0;
  while (i < s.size() && s[i] >= '0' && s[i] <= '9') ++i;
  // Has to come before the test for the point: with a text such as "100" i now equals the size,
  // and reading s[i] would go past the end.
  if (i == s.size()) return true;
  if (s[i] != '.') return false;
  const size_t frac = ++i;
  while (i < s.size() && s[i] >= '0' && s[i] <= '9') ++i;
  return i == s.size() && i > frac;
}

using Check = std::expected<JsonValue, std::string>;

// The numeric kinds: how a value is accepted and stored, and the message's head.
Check check_number(const SettingKind& k, const JsonValue& v) {
  enum class Mode { Integer, Whole, Number };
  struct Rule {
    SettingKindTag tag;
    Mode mode;
    std::string_view head;
  };
  // Ties each numeric tag to the way a value is accepted and to the start of its message. A new
  // numeric kind needs a row here and a case in setting_kind_check.
  static constexpr Rule kRules[] = {
      {SettingKindTag::Int, Mode::Integer, "expected a whole number from "},
      {SettingKindTag::Ticks, Mode::Integer, "expected a whole number of ticks from "},
      {SettingKindTag::Percent, Mode::Whole, "expected a whole percent from "},
      {SettingKindTag::Millis, Mode::Whole, "expected milliseconds from "},
      {SettingKindTag::Float, Mode::Number, "expected a number from "},
      {SettingKindTag::Pixels, Mode::Number, "expected a size in pixels from "},
  };
  // A tag without a row would be treated as Int. That does not arise from setting_kind_check,
  // which sends only the six tags listed above.
  const Rule* rule = &kRules[0];
  for (const auto& r : kRules)
    if (r.tag == k.tag) rule = &r;
  const Mode mode = rule->mode;
  const std::string_view head = rule->head;
  if (mode == Mode::Number) {
    // Integers are widened first, so the JSON value 12 for appearance.font_px is stored as 12.0
    // and equals the default. For a value that is no number v.f is read as well, but the is_number
    // test in the next step refuses it.
    const double f = v.is_int() ? static_cast<double>(v.i) : v.f;
    if (v.is_number() && std::isfinite(f) && f >= k.fmin && f <= k.fmax) return JsonValue::floating(f);
    return std::unexpected(std::string(head) + num_text(k.fmin) + " to " + num_text(k.fmax));
  }
  // Integer kinds take only JSON integers; the whole kinds also take whole floats.
  const auto n =
      mode == Mode::Integer ? (v.is_int() ? std::optional<int64_t>(v.i) : std::nullopt) : core::json_as_i64(v);
  // Both ends are included. For dom.rows, with the range 5 to 400, the value 400 is stored, while
  // 401 gives "expected a whole number from 5 to 400". A value of the wrong type leaves n empty
  // and gets the same message.
  if (n && *n >= k.imin && *n <= k.imax) return JsonValue::integer(*n);
  return std::unexpected(std::string(head) + std::to_string(k.imin) + " to " + std::to_string(k.imax));
}

Check check_multi(const SettingKind& k, const JsonValue& v) {
  if (!v.is_array()) return std::unexpected(std::string("expected a list"));
  // The views point into the strings of v, which outlives them. The list cannot outgrow the choice
  // table, because each entry must be known and none may repeat, so the plain search through the
  // earlier entries stays short.
  std::vector<std::string_view> seen;
  for (const auto& e : v.arr) {
    if (!e.is_string()) return std::unexpected(std::string("expected a list of names"));
    bool known = false;
    for (const auto& c : k.choices) known = known || c.value == e.s;
    if (!known) return std::unexpected("unknown entry " + e.s);
    for (auto s : seen)
      if (s == e.s) return std::unexpected(e.s + " listed twice");
    seen.push_back(e.s);
  }
  // The list comes back as given, order included. The same names in another order therefore differ
  // from the default and are kept as an override, which is what lets dom.columns hold an
  // arrangement and not just a selection.
  return v;
}

// Builds a new object instead of returning v, because the size has to become a float. Both members
// are optional, so an empty object passes, while a member with another name is an error and not
// silently dropped.
Check check_font(const JsonValue& v) {
  if (!v.is_object()) return std::unexpected(std::string(R"(expected {"family": "...", "size": 12})"));
  JsonValue out = JsonValue::object();
  for (const auto& m : v.obj) {
    if (m.key == "size") {
      const double f = m.value.is_int() ? static_cast<double>(m.value.i) : m.value.f;
      if (!m.value.is_number() || !std::isfinite(f) || f < 6 || f > 72)
        return std::unexpected(std::string("font size: expected a number from 6 to 72"));
      core::json_object_insert(out, "size", JsonValue::floating(f));
    } else if (m.key == "family") {
      if (!m.value.is_string() || !plain_text(m.value.s, 64))
        return std::unexpected(std::string("font family: expected a short name"));
      core::json_object_insert(out, "family", m.value);
    } else {
      return std::unexpected("font: unknown member " + m.key);
    }
  }
  return out;
}

// Takes either a list of colours or a palette name. The list must have 2 to 256 entries that
// color_from_hex accepts. A name is checked only for its form, 1 to 32 characters without
// controls; whether such a palette exists is not looked up here.
Check check_palette(const JsonValue& v) {
  if (v.is_array()) {
    if (v.arr.size() < 2 || v.arr.size() > 256) return std::unexpected(std::string("expected 2 to 256 colors"));
    for (const auto& e : v.arr)
      if (!color_from_hex(e)) return std::unexpected(std::string(R"(expected colors like "#E69F00")"));
    return v;
  }
  if (v.is_string() && !v.s.empty() && plain_text(v.s, 32)) return v;
  return std::unexpected(std::string("expected a palette name or a list of colors"));
}

// Unlike check_multi this has no table of known names, so a name of 1 to 32 characters without
// controls passes. An entry is a bare name or an object: "price" and {"col": "price", "width": 80}
// name the same column, so a list with both is refused as listing it twice.
Check check_columns(const JsonValue& v) {
  if (!v.is_array()) return std::unexpected(std::string("expected a list of columns"));
  std::vector<std::string> seen;
  for (const auto& e : v.arr) {
    std::optional<std::string> name;
    if (e.is_string()) {
      name = e.s;
    } else if (e.is_object()) {
      for (const auto& m : e.obj) {
        // "col" and "name" mean the same thing, and if an object has both, the later one decides.
        // If the value is not text, the member matches none of the branches and ends in the
        // unknown member error.
        if ((m.key == "col" || m.key == "name") && m.value.is_string()) {
          name = m.value.s;
        } else if (m.key == "width") {
          const double f = m.value.is_int() ? static_cast<double>(m.value.i) : m.value.f;
          // A width must be above 0 and may be at most 10000; 0 itself is refused.
          if (!m.value.is_number() || !std::isfinite(f) || !(f > 0) || f > 10000)
            return std::unexpected(std::string("column width: expected pixels > 0"));
        } else if (m.key == "visible") {
          if (!m.value.is_bool()) return std::unexpected(std::string("column visible: expected true or false"));
        } else {
          return std::unexpected("column: unknown member " + m.key);
        }
      }
      // An object such as {"width": 80} passes the member checks but names no column, so it has to
      // be refused before name is read below.
      if (!name) return std::unexpected(std::string(R"(column: missing "col")"));
    } else {
      return std::unexpected(std::string("expected column names or objects"));
    }
    if (name->empty() || !plain_text(*name, 32)) return std::unexpected("column name " + *name + " is not valid");
    for (const auto& s : seen)
      if (s == *name) return std::unexpected(*name + " listed twice");
    seen.push_back(*name);
  }
  return v;
}

// True for the empty text as well, so check_binding treats "" in the same way as null.
bool only_white(std::string_view s) {
  for (char c : s)
    if (c != ' ' && c != '\t' && c != '\n' && c != '\r' && c != '\v' && c != '\f') return false;
  return true;
}

// Null and blank text both mean that nothing is bound, and both come back as null, so that state
// has one stored form. Other text is parsed and then written out again by binding_trigger_text;
// the store gets that form and not the text as typed.
Check check_binding(const JsonValue& v) {
  if (v.is_null() || (v.is_string() && only_white(v.s))) return JsonValue::null();
  // Needed only for the message. A value that is not text is shown as its JSON, so the error can
  // quote a number or a list too.
  const std::string given = v.is_string() ? v.s : core::json_to_string(v);
  if (v.is_string())
    if (auto t = binding_trigger_parse(v.s)) return JsonValue::string(binding_trigger_text(*t));
  return std::unexpected(given + " is not a key or mouse binding");
}

// Both "venue" and "default" come back as "venue". The other form is an object, which is rebuilt
// with just start and tz in that order: further members are left out, and equal settings compare
// equal even if their members came in another order, since json_value_eq goes by position.
Check check_session_start(const JsonValue& v) {
  const std::string msg = R"(expected "venue" or {"start": "17:00", "tz": "America/Los_Angeles"})";
  if (v.is_string() && (v.s == "venue" || v.s == "default")) return JsonValue::string("venue");
  if (!v.is_object()) return std::unexpected(msg);
  const JsonValue* start = core::json_object_get(v, "start");
  const JsonValue* tz = core::json_object_get(v, "tz");
  // The length is tested first because the colon at index 2 and the digits around it are read by
  // position. "9:30" has four characters and is refused; "09:30" passes.
  if (!start || !start->is_string() || start->s.size() != 5 || start->s[2] != ':') return std::unexpected(msg);
  const std::string& s = start->s;
  for (size_t i : {0, 1, 3, 4})
    if (s[i] < '0' || s[i] > '9') return std::unexpected(msg);
  int hh = (s[0] - '0') * 10 + (s[1] - '0');
  const int mm = (s[3] - '0') * 10 + (s[4] - '0');
  // 24:00 is let through as another way to write midnight and becomes 00:00 below. 24:01, 25:00
  // and 12:60 fail.
  if (hh > 24 || mm > 59 || (hh == 24 && mm != 0)) return std::unexpected(msg);
  if (!tz || !tz->is_string()) return std::unexpected(msg);
  // The name is resolved and later written back from the kind and offset of the zone, so the
  // stored text is the one tz_name gives, which need not be the one typed.
  const auto zone = core::tz_from_name(tz->s);
  if (!zone) return std::unexpected(msg);
  if (hh == 24) hh = 0;
  // By now hh is at most 23 and mm at most 59, so each quotient and remainder is a single digit.
  // The sixth byte ends the string, which JsonValue::string receives as a plain character array.
  char buf[6] = {static_cast<char>('0' + hh / 10), static_cast<char>('0' + hh % 10), ':',
                 static_cast<char>('0' + mm / 10), static_cast<char>('0' + mm % 10), 0};
  JsonValue out = JsonValue::object();
  out.obj.emplace_back("start", JsonValue::string(buf));
  out.obj.emplace_back("tz", JsonValue::string(core::tz_name(zone->kind, zone->offset)));
  return out;
}

// Equality of values for "is this the default": an integer never equals a float,
// NaN never equals anything, 0.0 equals -0.0, object members compare in order.
bool json_value_eq(const JsonValue& a, const JsonValue& b) {
  // Comparing numbers by type first works because check_number gives each numeric kind one stored
  // type: floats for the Number mode, integers for the other two. The default text of a row has to
  // parse to that same type.
  if (a.tag != b.tag) return false;
  switch (a.tag) {
    case JsonValue::Tag::Float:
      return a.f == b.f;
    case JsonValue::Tag::Array:
      // Arrays compare by position, so a list with the same entries in another order is a
      // different value.
      if (a.arr.size() != b.arr.size()) return false;
      for (size_t i = 0; i < a.arr.size(); ++i)
        if (!json_value_eq(a.arr[i], b.arr[i])) return false;
      return true;
    case JsonValue::Tag::Object:
      if (a.obj.size() != b.obj.size()) return false;
      for (size_t i = 0; i < a.obj.size(); ++i)
        if (a.obj[i].key != b.obj[i].key || !json_value_eq(a.obj[i].value, b.obj[i].value)) return false;
      return true;
    default:
      return a == b;
  }
}

// Removes each entry with this key, and does nothing when there is none. Code that appends an
// override calls this first, which keeps a key from occurring twice in the store.
void remove_key(SettingsStore& s, std::string_view key) {
  std::erase_if(s.overrides, [&](const core::JsonMember& m) { return m.key == key; });
}

// Stores a checked value: the default removes the override, anything else is appended.
void store_checked(SettingsStore& s, const SettingSpec& spec, JsonValue value) {
  // Removing comes first in both cases. trading.stop_ticks has the default 20: with 35 stored,
  // setting 20 leaves no entry at all, while setting 25 drops the old entry and puts the new one
  // at the end of the list.
  remove_key(s, spec.key);
  if (json_value_eq(value, setting_default(spec))) return;
  s.overrides.emplace_back(std::string(spec.key), std::move(value));
}

// Serves both public merge functions, and dropped chooses between them. When it is null, the first
// bad value ends the merge with its error. When it points to a list, the error is added there and
// the merge goes on. Faults in the frame, such as a missing version, a version other than 1 or
// values that are not an object, fail in both modes.
ShellResult<SettingsStore> merge(const JsonValue& doc, bool apply_look_default, std::vector<ShellError>* dropped) {
  const JsonValue* ver = core::json_object_get(doc, "version");
  const auto vn = ver ? core::json_as_i64(*ver) : std::nullopt;
  if (!doc.is_object() || !vn) return std::unexpected(ShellError::format("version", "missing"));
  if (*vn != 1) return std::unexpected(ShellError::version_of(*vn));
  const JsonValue* values = core::json_object_get(doc, "values");
  if (!values || !values->is_object()) return std::unexpected(ShellError::format("values", "expected an object"));
  SettingsStore s;
  // The values go in document order through the same setter that single changes use, so known keys
  // are checked, defaults leave no entry, and the order of the overrides survives writing and
  // reading. When good values repeat a key, the last one stands.
  for (const auto& m : values->obj) {
    if (schema_find(m.key)) {
      if (auto r = shell_settings_set_text(s, m.key, m.value); !r) {
        if (!dropped) return std::unexpected(r.error());
        // The bad value is left out, but an earlier good value of the same key must not survive it.
        remove_key(s, m.key);
        dropped->push_back(r.error());
      }
    } else {
      // A key the schema does not know is carried along unchecked, so that settings_to_json can
      // write it out again. The earlier entry is removed first, so the last of several counts.
      remove_key(s, m.key);
      s.overrides.push_back(m);
    }
  }
  // Asked of the document, because the store cannot answer it. A document that says "neon" chooses
  // the default, which store_checked does not keep, so in the store that choice looks the same as
  // no theme at all.
  const bool has_theme = core::json_object_get(*values, "appearance.theme") != nullptr;
  // The colours row applies under the condition that the theme is custom. With colours but no
  // theme in the document, the theme would otherwise read as the default "neon". The result can be
  // ignored, since "custom" is in the theme table and passes its check.
  if (core::json_object_get(*values, "appearance.colors") && !has_theme)
    (void)shell_settings_set_text(s, "appearance.theme", JsonValue::string("custom"));
  // With the flag set, a document that has no look, or one below 2, and names neither theme nor
  // colours ends with the override "midnight". With look 2 the same document gets no override, and
  // its theme reads as "neon".
  if (apply_look_default) {
    const JsonValue* look = core::json_object_get(doc, "look");
    const auto ln = look ? core::json_as_i64(*look) : std::nullopt;
    // Looks at the store again because the step for colours may just have put "custom" there.
    // Without this test that choice would be replaced by "midnight".
    const bool in_store = std::any_of(s.overrides.begin(), s.overrides.end(),
                                      [](const core::JsonMember& m) { return m.key == "appearance.theme"; });
    if ((!ln || *ln < 2) && !has_theme && !in_store)
      (void)shell_settings_set_text(s, "appearance.theme", JsonValue::string("midnight"));
  }
  return s;
}

}  // namespace

// The view covers a constant table, so it stays valid for the whole run and callers need no copy.
// Rows come in the order they are written above.
std::span<const SettingSpec> settings_schema() {
  return kSchema;
}

// Null means the schema has no such key, which merge uses to tell settings it must check from
// entries it only carries along. A pointer that is returned goes into the constant table and does
// not expire.
const SettingSpec* schema_find(std::string_view key) {
  for (const auto& e : kSchema)
    if (e.key.size() == key.size() && e.key == key) return &e;
  return nullptr;
}

// Parses the text of the row on each call, so the caller owns the result and may move from it or
// change it. Text that does not parse gives null, not an error.
JsonValue setting_default(const SettingSpec& spec) {
  auto v = core::json_parse(spec.default_json);
  return v ? std::move(*v) : JsonValue::null();
}

// "dom.col.price.title" gives "dom", since the first dot decides. A key without a dot comes back
// whole. The result is a view into key, so it must not be used after the caller's text is gone.
std::string_view setting_section(std::string_view key) {
  return key.substr(0, key.find('.'));
}

// Expects the part that setting_section returns, not a full key. A section without an entry is
// titled "Other", so a new first part in the schema needs a line here to get a title of its own.
std::string_view settings_section_title(std::string_view section) {
  static constexpr std::pair<std::string_view, std::string_view> kTitles[] = {
      {"appearance", "Appearance"},
      {"automation", "Automation"},
      {"calendar", "What's coming"},
      {"chart", "Chart"},
      {"data", "Data and replay"},
      {"dom", "DOM"},
      {"events", "Events on the chart"},
      {"fund", "Sources"},
      {"general", "General"},
      {"heat", "Resting orders"},
      {"instrument", "Instrument"},
      {"keymap", "Keyboard and mouse"},
      {"overlays", "Chart overlays"},
      {"risk", "Safety limits"},
      {"sync", "Cloud sync"},
      {"tape", "Tape"},
      {"time", "Time zone"},
      {"trading", "Trading"},
      {"watchlist", "Watchlist"},
  };
  for (const auto& [k, t] : kTitles)
    if (k == section) return t;
  return "Other";
}

// The result is the value to store and can differ from v: a number for a Float kind becomes a
// float, and bindings and session starts are rewritten in one form. Callers must go on with the
// result, not with what they passed. The error text does not name the setting;
// shell_settings_set_text adds the key.
std::expected<JsonValue, std::string> setting_kind_check(const SettingKind& k, const JsonValue& v) {
  switch (k.tag) {
    case SettingKindTag::Int:
    case SettingKindTag::Ticks:
    case SettingKindTag::Percent:
    case SettingKindTag::Millis:
    case SettingKindTag::Float:
    case SettingKindTag::Pixels:
      return check_number(k, v);
    case SettingKindTag::Bool:
      if (v.is_bool()) return v;
      return std::unexpected(std::string("expected true or false"));
    case SettingKindTag::Choice: {
      if (v.is_string())
        for (const auto& c : k.choices)
          if (c.value == v.s) return v;
      // Built only when nothing matched, and reached also by a value that is not text. The values
      // appear in table order: for tape.side the message is "expected one of all, buy, sell".
      std::string all;
      for (const auto& c : k.choices) {
        if (!all.empty()) all += ", ";
        all += c.value;
      }
      return std::unexpected("expected one of " + all);
    }
    case SettingKindTag::MultiChoice:
      return check_multi(k, v);
    case SettingKindTag::Text:
      if (v.is_string() && plain_text(v.s, k.max_chars)) return v;
      return std::unexpected("expected text of at most " + std::to_string(k.max_chars) + " characters");
    case SettingKindTag::Quantity:
      if (v.is_string() && is_quantity(v.s)) return v;
      return std::unexpected(std::string("expected a number like 0.25 (as text)"));
    case SettingKindTag::Color:
      // The colour is only tested. Its text is stored as given, so "#e69f00" and "#E69F00" both
      // pass but count as different values when compared with a default.
      if (color_from_hex(v)) return v;
      return std::unexpected(std::string(R"(expected a color like "#E69F00")"));
    case SettingKindTag::BarType:
      // The parsed bar type is used only as a test and then thrown away. The store keeps the JSON,
      // so a reader has to parse it again.
      if (bar_type_from_json(v)) return v;
      return std::unexpected(std::string(R"(expected a bar type like {"time": 60})"));
    case SettingKindTag::Font:
      return check_font(v);
    case SettingKindTag::Palette:
      return check_palette(v);
    case SettingKindTag::ColumnSpecs:
      return check_columns(v);
    case SettingKindTag::Binding:
      return check_binding(v);
    case SettingKindTag::SessionStart:
      return check_session_start(v);
  }
  // Reached only by a tag that has no case above. The switch has no default label, which lets
  // compilers warn when a kind is added to the enumeration but not here.
  return std::unexpected(std::string("unknown setting kind"));
}

// An override wins over the default, and one whose key the schema does not know is found as well.
// An empty result therefore means that the key is neither stored nor known. The value is a copy:
// changing it does not change the store.
std::optional<JsonValue> settings_get_value(const SettingsStore& s, std::string_view key) {
  for (const auto& m : s.overrides)
    if (m.key.size() == key.size() && m.key == key) return m.value;
  if (const SettingSpec* spec = schema_find(key)) return setting_default(*spec);
  return std::nullopt;
}

// Empty both for an unknown key and for a value that is not text, such as chart.candles_shown. The
// string can be moved out because v is already a copy of its own.
std::optional<std::string> settings_get_string(const SettingsStore& s, std::string_view key) {
  auto v = settings_get_value(s, key);
  if (!v || !v->is_string()) return std::nullopt;
  return std::move(v->s);
}

// False also stands for an unknown key and for a value that is not a boolean, so a misspelled key
// looks like a setting that is off. Defaults still apply: trading.confirm reads true while it has
// no override.
bool settings_get_bool(const SettingsStore& s, std::string_view key) {
  auto v = settings_get_value(s, key);
  return v && v->is_bool() && v->b;
}

// Serves whole and float settings alike. Doubles hold whole numbers exactly up to 2 to the power
// of 53, far beyond the integer ranges in the schema. Quantities give none because they are text;
// risk.max_position has to be read with settings_get_string.
std::optional<double> settings_get_number(const SettingsStore& s, std::string_view key) {
  auto v = settings_get_value(s, key);
  if (!v) return std::nullopt;
  if (v->is_int()) return static_cast<double>(v->i);
  if (v->is_float()) return v->f;
  return std::nullopt;
}

// Uses the conversion that check_number applies to the whole kinds. Choice values that look like
// numbers, such as the frame rate "60", are text in the store, so they have to be read with
// settings_get_string.
std::optional<int64_t> settings_get_int(const SettingsStore& s, std::string_view key) {
  auto v = settings_get_value(s, key);
  if (!v) return std::nullopt;
  return core::json_as_i64(*v);
}

// Either setting is enough, whichever theme is chosen. An empty optional never equals the text, so
// a missing value simply counts as no.
bool settings_color_blind(const SettingsStore& s) {
  return settings_get_bool(s, "appearance.color_blind") || settings_get_string(s, "appearance.colors") == "color_blind";
}

bool theme_name_known(std::string_view name) {
  return scene::theme_by_name(name) != nullptr;
}

// The name is tested again because the theme table of the schema and the themes of the scene are
// kept apart. A name that only the schema knows falls back to "neon", the same as the schema
// default, so it is not mistaken for "custom" by its null theme.
std::string settings_theme_name(const SettingsStore& s) {
  auto t = settings_get_string(s, "appearance.theme");
  if (t && (*t == "custom" || theme_name_known(*t))) return *t;
  return "neon";
}

const scene::Theme* settings_theme(const SettingsStore& s) {
  // The name is already "custom" or one theme_by_name knows, so only "custom" gives null.
  return scene::theme_by_name(settings_theme_name(s));
}

// Changes one known setting: find its row, check the value, store the checked form. The store is
// touched only after both tests have passed, so on an error it is as it was. The value is JSON of
// the type the kind wants, which for a quantity means the string "0.25" and not a number.
ShellResult<void> shell_settings_set_text(SettingsStore& s, std::string_view key, JsonValue value) {
  const SettingSpec* spec = schema_find(key);
  if (!spec) return std::unexpected(ShellError::of_text(ShellErrorKind::UnknownSetting, std::string(key)));
  auto checked = setting_kind_check(spec->kind, value);
  if (!checked) return std::unexpected(ShellError::invalid_value(std::string(key), std::move(checked.error())));
  store_checked(s, *spec, std::move(*checked));
  return {};
}

// The strict form: one value that fails its check makes the whole call fail with that error, and
// the caller gets no partly filled store.
ShellResult<SettingsStore> settings_merge_json(const JsonValue& doc, bool apply_look_default) {
  return merge(doc, apply_look_default, nullptr);
}

// Passing the address of dropped is what switches merge to keeping the good values. Errors are
// added to the list and nothing is cleared, so a list that is used again still has its older
// entries. The caller must look at the result too, since a document without a usable version or
// values gives an error and no store.
ShellResult<SettingsStore> settings_merge_json_keeping_valid(const JsonValue& doc, bool apply_look_default,
                                                             std::vector<ShellError>& dropped) {
  return merge(doc, apply_look_default, &dropped);
}

// A key named here can be set and read in the store like others, but settings_to_json leaves it
// out, so reading the written text back does not restore it. A new setting that holds a credential
// has to be added here, or its value would be written in plain text.
bool setting_is_secret(std::string_view key) {
  return key == "fund.cftc_token";
}

// Writes the frame that merge expects: 1 is the one version it accepts, and look 2 keeps its
// midnight step from acting on the result. That matters for someone on the default theme, who has
// no override: without look, a merge with the flag set would turn "neon" into "midnight".
JsonValue settings_to_json(const SettingsStore& s) {
  JsonValue doc = JsonValue::object();
  doc.obj.emplace_back("version", JsonValue::integer(1));
  doc.obj.emplace_back("look", JsonValue::integer(2));
  JsonValue values = JsonValue::object();
  for (const auto& m : s.overrides)
    if (!setting_is_secret(m.key)) values.obj.push_back(m);
  doc.obj.emplace_back("values", std::move(values));
  return doc;
}

std::string settings_to_json_text(const SettingsStore& s) {
  return core::json_to_string_pretty(settings_to_json(s));
}

// On a failure the store in the result stays as it was built, without overrides from the file, and
// a message says why. A file that does not exist is the normal first start and gives no message.
SettingsLoad settings_load_file(const std::string& path) {
  SettingsLoad out;
  auto bytes = read_whole_file(path);
  if (!bytes) {
    // With the error code the existence test reports trouble through ec and does not throw.
    std::error_code ec;
    if (!std::filesystem::exists(path, ec)) return out;  // first start: no file yet
    out.messages.push_back("Settings file ignored: " + shell_error_text(bytes.error()));
    return out;
  }
  // The notice is the store's own; the copy beside the file is made quietly.
  auto keep_copy = [&] { (void)write_file_atomic(path + ".bad", *bytes); };
  // Works on the bytes already read, the same ones keep_copy writes, so the copy matches what was
  // judged even if the file changes in between.
  auto doc = parse_json_text(*bytes);
  if (!doc) {
    keep_copy();
    out.messages.push_back("Settings file ignored: " + shell_error_text(doc.error()));
    return out;
  }
  // A file is used whole or not at all; one that is not used is kept aside first, since
  // the next save writes the defaults over it.
  auto store = settings_merge_json(*doc, false);
  if (!store) {
    keep_copy();
    out.messages.push_back("Settings file ignored: " + shell_error_text(store.error()));
    return out;
  }
  // Reached only when reading, parsing and merging have all succeeded, so a store taken from the
  // file comes without messages.
  out.store = std::move(*store);
  return out;
}

// The text is made before it goes into the queue, so later changes to the store do not reach this
// write; they need another call. The write itself is left to the queue, so a caller should not
// count on the new content being on disk when this returns.
void settings_save(const SettingsStore& s, const std::string& path) {
  file_writer_enqueue(path, settings_to_json_text(s));
}

}  // namespace qx::shell
