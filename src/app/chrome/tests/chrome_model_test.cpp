// The chrome's rules without drawing: shortcut texts after rebinding, saved
// layout names and listing (checked against `LC_ALL=C sort`), the classic
// bar's menu tree, banner and status texts at their bounds, colours.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cfloat>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <fstream>
#include <optional>
#include <string>

#include <imgui.h>

#include "app/chrome/chrome.hpp"
#include "app/chrome/detail/widgets.hpp"
#include "app/chrome/macro_rows.hpp"
#include "core/num.hpp"
#include "gui/faces.hpp"
#include "gui/tests/headless_imgui.hpp"
#include "render/fonts.hpp"
#include "scene/format.hpp"
#include "scene/nav/drawing.hpp"
#include "scene/scene.hpp"
#include "scene/style.hpp"
#include "shell/commands.hpp"
#include "shell/keymap.hpp"
#include "shell/settings.hpp"

namespace qx::app {
namespace {

shell::KeyChord chord(std::string_view text) {
  return *shell::key_chord_parse(text);
}

TEST(ChromeShortcuts, FollowTheKeyMapAndShowNothingOnceEveryBindingIsGone) {
  auto map = shell::keymap_builtin();
  EXPECT_EQ(shell::keymap_shortcut_text(map, "layout.save"), "Ctrl+S");
  EXPECT_EQ(shell::keymap_shortcut_text(map, "layout.reset"), "Ctrl+Shift+R");
  EXPECT_EQ(shell::keymap_shortcut_text(map, "palette.open"), "Ctrl+K");  // two chords: the first binding only
  EXPECT_EQ(shell::keymap_shortcut_text(map, "settings.open"), "Ctrl+Comma");
  EXPECT_EQ(shell::keymap_shortcut_text(map, "no.such.command"), "");

  // Rebound: the new chord shows; the old one (now another command's) no longer does.
  shell::keymap_bind(map, chord("Ctrl+S"), "layout.open");
  shell::keymap_bind(map, chord("Ctrl+Alt+Shift+F5"), "layout.save");
  EXPECT_EQ(shell::keymap_shortcut_text(map, "layout.save"), "Ctrl+Alt+Shift+F5");
  EXPECT_EQ(shell::keymap_shortcut_text(map, "layout.open"), "Ctrl+O");  // its first chord in key-map order

  // Every binding removed: no chord at all, since the table's default would not run it.
  std::erase_if(map, [](const shell::KeyBinding& b) { return b.action == "layout.save"; });
  EXPECT_EQ(shell::keymap_shortcut_text(map, "layout.save"), "");
}

TEST(ChromeLayouts, NameRuleGivesPathsOnlyForValidNames) {
  struct Case {
    std::string name;
    bool ok;
  } cases[] = {
      {"My layout", true},
      {"week.1", true},
      {" lead", false},
      {"trail ", false},
      {"a/b", false},
      {"CON", false},
      {"com1.x", false},
      {"con1", true},
      {"LPT9", false},
      {"", false},
      {std::string(100, 'x'), true},
      {std::string(101, 'x'), false},
      {"a.", false},
      {".hidden", false},
      {"tab\there", false},
      {"caf\xC3\xA9", true},
      {"bad\xC3", false},
      {"q?", false},
      {"x\xC2\x85y", false},
  };
  for (const auto& c : cases) {
    const auto p = saved_layout_path("/d", c.name);
    EXPECT_EQ(p.has_value(), c.ok) << c.name;
    if (p) EXPECT_EQ(*p, "/d/layouts/" + c.name + ".json");
  }
}

std::string run(const std::string& cmd) {
  std::string out;
  FILE* f = popen(cmd.c_str(), "r");
  if (!f) return out;
  char buf[256];
  while (size_t n = fread(buf, 1, sizeof buf, f)) out.append(buf, n);
  pclose(f);
  return out;
}

TEST(ChromeLayouts, ListingIsByteOrderAsSortInTheCLocaleSays) {
  char tmpl[] = "/tmp/qx-chrome-layouts-XXXXXX";
  ASSERT_NE(mkdtemp(tmpl), nullptr);
  const std::string root = tmpl;
  EXPECT_TRUE(list_saved_layouts(root).empty());  // no layouts folder yet
  const std::string dir = root + "/layouts";
  ASSERT_EQ(mkdir(dir.c_str(), 0700), 0);
  for (const char* f : {"b.json", "A.json", "a.json", "x.JSON", "x.json.bak", ".json", "week.1.json", "Zeta.json",
                        "alpha.json", "_x.json", "a..json", "~tilde.json", "caf\xC3\xA9.json", "10.json", "9.json"})
    std::ofstream(dir + "/" + f) << "{}";
  ASSERT_EQ(mkdir((dir + "/folder.json").c_str(), 0700), 0);  // entry types are not looked at
  std::string got;
  for (const auto& n : list_saved_layouts(root)) got += n + "\n";
  // The reference: the shell lists the folder and sort orders it in the C locale.
  const std::string want =
      run("cd '" + dir + "' && for f in *.json; do printf '%s\\n' \"${f%.json}\"; done | LC_ALL=C sort");
  EXPECT_EQ(got, want);
  EXPECT_EQ(got.substr(0, got.find("Zeta")), "10\n9\nA\n");
  run("rm -rf '" + root + "'");
}

TEST(ChromeClassicBar, MenusFollowTheCommandTable) {
  const auto table = shell::command_table();
  const auto names = classic_menu_names(table);
  ASSERT_FALSE(names.empty());
  EXPECT_EQ(names.front(), "File");
  for (std::string_view menu : names) {
    const auto entries = classic_menu_entries(table, menu);
    // Direct rows first, then submenus, then the bar's own closing row.
    bool seen_sub = false;
    for (size_t i = 0; i < entries.size(); ++i) {
      const auto& e = entries[i];
      if (e.separator_before) {
        EXPECT_EQ(i + 1, entries.size()) << menu;
        continue;
      }
      if (e.submenu) seen_sub = true;
      EXPECT_FALSE(!e.submenu && seen_sub) << menu << ": " << e.text << " after a submenu";
      EXPECT_NE(e.id, "app.quit");
    }
    if (menu == "File") {
      ASSERT_FALSE(entries.empty());
      EXPECT_EQ(entries.back().text, "Quit");
      EXPECT_EQ(entries.back().id, "app.quit");
    }
    if (menu == "View") {
      EXPECT_EQ(entries.back().text, "Add a symbol...");
      EXPECT_EQ(entries.back().id, "symbol.add");
    }
    // Each submenu once; its rows are exactly the table's rows naming it, in order.
    for (const auto& e : entries) {
      if (!e.submenu) continue;
      size_t count = 0;
      for (const auto& x : entries) count += x.submenu && x.text == e.text;
      EXPECT_EQ(count, 1u);
      EXPECT_FALSE(classic_submenu_rows(table, menu, e.text).empty());
    }
  }
}

TEST(ChromeClassicBar, SubmenusGatherRowsThatAreNotAdjacent) {
  static constexpr shell::CommandSpec t[] = {
      {"v.a", "", {"Ctrl+A"}, 1, "View/Chart/Fit", ""},      {"v.b", "", {"Ctrl+B"}, 1, "View/DOM/Center", ""},
      {"v.c", "", {"F2", "F3"}, 2, "View/Chart/Scroll", ""}, {"v.d", "", {"F4"}, 1, "View/Zoom", ""},
      {"f.q", "", {"Ctrl+Q"}, 1, "File/Quit", ""},           {"n.x", "", {"F5"}, 1, "Lonely", ""},
  };
  auto names = classic_menu_names(t);
  ASSERT_EQ(names.size(), 3u);
  EXPECT_EQ(names[2], "Lonely");
  EXPECT_TRUE(classic_menu_entries(t, "Lonely").empty());
  // A table without app.quit gives a File menu without Quit.
  const auto file = classic_menu_entries(t, "File");
  ASSERT_EQ(file.size(), 1u);
  EXPECT_EQ(file[0].id, "f.q");
  const auto view = classic_menu_entries(t, "View");
  ASSERT_EQ(view.size(), 4u);
  EXPECT_EQ(view[0].text, "Zoom");
  EXPECT_EQ(view[1].text, "Chart");
  EXPECT_EQ(view[2].text, "DOM");
  const auto chart = classic_submenu_rows(t, "View", "Chart");
  ASSERT_EQ(chart.size(), 2u);
  EXPECT_EQ(chart[1]->id, "v.c");
}

TEST(ChromeClassicBar, StripOrBarByStartOptionThenSetting) {
  EXPECT_TRUE(strip_shown("", false));
  EXPECT_FALSE(strip_shown("", true));
  EXPECT_FALSE(strip_shown("classic", false));
  EXPECT_TRUE(strip_shown("minimal", true));
  EXPECT_FALSE(strip_shown("other", true));
  // Only the JSON boolean true counts: the text "true" or a number leave the strip.
  const auto flag = [](core::JsonValue v) {
    shell::SettingsStore s;
    s.overrides.emplace_back("appearance.classic_menu", std::move(v));
    return shell::settings_get_bool(s, "appearance.classic_menu");
  };
  EXPECT_TRUE(strip_shown("", flag(core::JsonValue::string("true"))));
  EXPECT_TRUE(strip_shown("", flag(core::JsonValue::integer(1))));
  EXPECT_FALSE(strip_shown("", flag(core::JsonValue::boolean(true))));
  EXPECT_EQ(classic_menu_toast(false), "The classic menu bar is back. Switch it off in Settings > Appearance.");
  EXPECT_EQ(classic_menu_toast(true), "The small top strip is back.");
}

TEST(ChromeAppearance, ZoomStepsStayInRangeAtOneDecimal) {
  struct Case {
    std::optional<double> cur;
    int dir;
    double want;
  } cases[] = {{std::nullopt, 1, 1.1}, {std::nullopt, -1, 0.9}, {1.0, 1, 1.1},  {2.95, 1, 3.0}, {3.0, 1, 3.0},
               {0.5, -1, 0.5},         {0.55, -1, 0.5},         {1.05, 1, 1.2}, {5.0, -1, 3.0}, {1.23, -1, 1.1}};
  for (const auto& c : cases) EXPECT_DOUBLE_EQ(zoom_step(c.cur, c.dir), c.want) << c.cur.value_or(-1);
}

TEST(ChromeBanners, ArmedTextNamesRealAccountsFirst) {
  const ChromeColors colors = chrome_colors(scene::theme_by_name("midnight"), "");
  std::vector<StatusAccountFacts> a = {{"A", 4, true, false, true, true},
                                       {"C", 4, true, false, false, true},
                                       {"B", 4, true, false, true, true},
                                       {"D", 4, false, false, true, true}};
  auto b = armed_banner_of(a, colors);
  ASSERT_TRUE(b);
  EXPECT_EQ(b->text, "LIVE TRADING ARMED: real money at A, B");
  EXPECT_GE(contrast_ratio(b->text_color, b->fill), 4.5);
  a = {{"S1", 4, true}, {"S2", 4, true}, {"S3", 4, true}};
  b = armed_banner_of(a, colors);
  ASSERT_TRUE(b);
  EXPECT_EQ(b->text, "SIMULATED TRADING ARMED: simulated money at S1, S2, S3. No real money.");
  a[0].armed = a[1].armed = a[2].armed = false;
  EXPECT_FALSE(armed_banner_of(a, colors));
}

TEST(ChromeBanners, FeedWordsAndConnectingRules) {
  EXPECT_EQ(feed_down_text("Kraken"), "Kraken feed down, reconnecting...");
  EXPECT_EQ(feed_down_text("Kraken and Coinbase"), "Kraken and Coinbase feeds down, reconnecting...");
  EXPECT_EQ(feed_down_text("A, B and C"), "A, B and C feeds down, reconnecting...");

  ConnectionFacts c;
  c.active = true;
  c.setup_sources = {"Binance (public data)", "Schwab"};
  c.setup_started_ns = 1'000;
  c.attempt_started_ns = 1'000;
  c.attempt_stage = 4;
  c.attempt_reason = "setting up the connection";
  EXPECT_EQ(connecting_names(c, 1'000 + 3'000'000'000), "Binance (public data) and Schwab");
  EXPECT_FALSE(connecting_names(c, 1'000 + 3'000'000'001));  // the attempt's note takes over
  c.broker_signin_missing = true;
  EXPECT_EQ(connecting_names(c, 2'000), "Binance (public data)");
  c.down_names = "Kraken";
  EXPECT_FALSE(connecting_names(c, 2'000));  // a feed down wins
  c.down_names.reset();
  c.error = "x";
  EXPECT_FALSE(connecting_names(c, 2'000));
  c.error.reset();
  c.connected = true;
  c.feed_names = {"Kraken", "Coinbase"};
  c.feed_state = 0;
  EXPECT_FALSE(connecting_names(c, 2'000));
  c.feed_state = 2;
  EXPECT_EQ(connecting_names(c, 2'000), "Kraken and Coinbase");
}

TEST(ChromeStatus, SourceTextsAndColours) {
  const ChromeColors col = chrome_colors(scene::theme_by_name("neon"), "");
  struct Case {
    ConnectionFacts c;
    std::string strip;
    Rgba color;
  };
  ConnectionFacts live;
  live.connected = true;
  live.feed_names = {"Kraken", "Coinbase"};
  ConnectionFacts degraded = live;
  degraded.feed_state = 5;
  ConnectionFacts getting = live;
  getting.feed_state = 1;
  ConnectionFacts practice;
  practice.connected = true, practice.source_kind = 1, practice.source_name = "practice data";
  ConnectionFacts speed;
  speed.connected = true, speed.source_kind = 2;
  ConnectionFacts replay;
  replay.connected = true, replay.source_kind = 3, replay.source_name = "a recording";
  ConnectionFacts setup;
  setup.setup_sources = {"Kraken"};
  const Case cases[] = {{live, "Kraken and Coinbase live", col.status_good},
                        {degraded, "Kraken and Coinbase trouble", col.status_caution},
                        {getting, "Kraken and Coinbase connecting", col.status_caution},
                        {practice, "practice prices", col.status_alert},
                        {speed, "test prices", col.status_caution},
                        {replay, "replay", col.status_caution},
                        {setup, "Kraken connecting", col.status_caution}};
  for (const auto& c : cases) {
    const SourceStatus s = source_status_of_connection(c.c);
    EXPECT_EQ(strip_status_text(s), c.strip);
    EXPECT_EQ(source_status_color(s, col), c.color) << c.strip;
  }
  EXPECT_EQ(status_feed_state_text(5), "connection lost, reconnecting");
  EXPECT_EQ(status_feed_state_text(9), "");
}

// The data source's words in the status bar, one per variant; a set-up that names no
// source yet still says it is connecting to them.
TEST(ChromeStatus, TheSourceItemsWords) {
  struct Case {
    StatusSourceKind kind;
    std::string names;
    uint8_t feed_state;
    std::string label;
  };
  using K = StatusSourceKind;
  const Case cases[] = {
      {K::Connecting, "Kraken and Coinbase", 0, "Connecting to Kraken and Coinbase..."},
      {K::Connecting, "", 0, "Connecting to ..."},
      {K::Live, "Kraken", 0, "Live prices from Kraken"},
      {K::Degraded, "Kraken", 5, "Kraken: connection lost, reconnecting"},
      {K::Practice, "practice data", 0, "Practice prices, not real (practice data)"},
      {K::SpeedTest, "", 0, "Test prices from this computer (speed test)"},
      {K::Replay, "a recording", 0, "Replay of recorded data, not live prices (a recording)"},
  };
  for (const Case& c : cases) {
    SourceStatus s;
    s.kind = c.kind, s.names = c.names, s.feed_state = c.feed_state;
    EXPECT_EQ(status_source_label(s), c.label);
  }
  // A connection set up for no instrument yet names nobody.
  EXPECT_EQ(status_source_label(source_status_of_connection(ConnectionFacts{})), "Connecting to ...");
}

// The connecting banner: a set-up for its first 10 s, whatever stage it waits in; a
// connected live feed while it gets the prices; never with an error or a feed down.
TEST(ChromeStatus, TheConnectingBannerShowsForTheSetUpsFirstTenSeconds) {
  constexpr int64_t kS = 1'000'000'000;
  constexpr int64_t t0 = 50 * kS;
  ConnectionFacts setup;
  setup.active = true;
  setup.setup_sources = {"Kraken", "Schwab", "Coinbase"};
  setup.setup_started_ns = t0;
  setup.attempt_started_ns = t0;
  setup.attempt_stage = 2;
  setup.attempt_reason = "getting the symbols' details from the exchange";
  ConnectionFacts signin = setup;
  signin.broker_signin_missing = true;
  ConnectionFacts refused = setup;
  refused.error = "no connection to the exchange";
  ConnectionFacts down = setup;
  down.down_names = "Kraken";
  ConnectionFacts idle = setup;
  idle.active = false;
  ConnectionFacts getting;
  getting.active = getting.connected = true;
  getting.feed_names = {"Kraken", "Coinbase"};
  getting.feed_state = 1;
  getting.setup_started_ns = t0;
  ConnectionFacts syncing = getting;
  syncing.feed_state = 2;
  ConnectionFacts live = getting;
  live.feed_state = 3;
  ConnectionFacts practice = getting;
  practice.source_kind = 1;
  ConnectionFacts none = setup;
  none.setup_sources = {"Schwab"};
  none.broker_signin_missing = true;
  const struct {
    const char* what;
    const ConnectionFacts& facts;
    int64_t at;
    std::optional<std::string> names;
  } cases[] = {
      {"set-up begins", setup, t0, "Kraken, Schwab and Coinbase"},
      {"waiting in its stage past 9 s", setup, t0 + 9 * kS + 1, "Kraken, Schwab and Coinbase"},
      {"a moment before 10 s", setup, t0 + 10 * kS - 1, "Kraken, Schwab and Coinbase"},
      {"10 s", setup, t0 + 10 * kS, std::nullopt},
      {"11 s, still setting up", setup, t0 + 11 * kS, std::nullopt},
      {"the broker not signed in", signin, t0 + kS, "Kraken and Coinbase"},
      {"only the broker, not signed in", none, t0 + kS, std::nullopt},
      {"refused", refused, t0 + kS, std::nullopt},
      {"a feed down", down, t0 + kS, std::nullopt},
      {"not active", idle, t0 + kS, std::nullopt},
      {"connected, getting the prices", getting, t0 + 60 * kS, "Kraken and Coinbase"},
      {"connected, syncing", syncing, t0 + 60 * kS, "Kraken and Coinbase"},
      {"connected, live", live, t0 + 60 * kS, std::nullopt},
      {"practice", practice, t0 + 60 * kS, std::nullopt},
  };
  for (const auto& c : cases) EXPECT_EQ(connecting_banner_names(c.facts, c.at), c.names) << c.what;
}

// What the panels, the top strip, the status bar and the banner say while a connection has
// no prices: the sources while it is made, then the refusal and the retry, or that the
// exchange is slow to answer, and a stalled feed's note.
TEST(ChromeStatus, TextsOfAConnectionWithoutPrices) {
  constexpr int64_t kS = 1'000'000'000;
  constexpr int64_t t0 = 50 * kS;
  ConnectionFacts connecting;
  connecting.active = true;
  connecting.setup_sources = {"Binance (public data)", "Hyperliquid perpetuals", "Binance.US"};
  connecting.setup_started_ns = t0;
  connecting.trying = true;
  connecting.attempt_started_ns = t0;
  connecting.attempt_stage = 2;
  connecting.attempt_reason = "getting the symbols' details from the exchange";
  ConnectionFacts refused = connecting;
  refused.error = "no connection to the exchange";
  refused.trying = false;
  refused.retry_at_ns = t0 + 12 * kS + 300'000'000;
  ConnectionFacts retrying = refused;
  retrying.trying = true;
  retrying.retry_at_ns.reset();
  ConnectionFacts due = refused;
  due.retry_at_ns = t0;  // the next step starts it
  ConnectionFacts no_symbols;
  no_symbols.active = true;
  no_symbols.error = "the layout has no symbols the exchanges accept";
  ConnectionFacts broker = refused;
  broker.setup_sources = {"Schwab", "Coinbase"};
  broker.broker_signin_missing = true;
  ConnectionFacts practice_start;  // practice mode before its engine: nothing to connect
  practice_start.setup_sources = {"Kraken"};
  ConnectionFacts live;
  live.active = live.connected = true;
  live.feed_names = {"Kraken", "Coinbase"};
  live.feed_state = 3;
  live.feed_state_since_ns = t0;
  ConnectionFacts stale = live;
  stale.feed_state = 4;
  ConnectionFacts lost = live;
  lost.feed_state = 5;
  ConnectionFacts syncing = live;
  syncing.feed_state = 2;

  struct Case {
    const char* what;
    ConnectionFacts facts;
    int64_t at;
    std::string panel;
    std::string strip;
    std::optional<FeedStatusNote> note;
  };
  const std::string three = "Binance (public data), Hyperliquid perpetuals and Binance.US";
  const Case cases[] = {
      {"connecting", connecting, t0 + 9 * kS, "Connecting to " + three + "...", three + " connecting", std::nullopt},
      {"in one stage for more than 9 s", connecting, t0 + 9 * kS + 1,
       three + ": getting the symbols' details from the exchange", three + " connecting",
       FeedStatusNote{three, "getting the symbols' details from the exchange", false}},
      {"refused", refused, t0, three + ": no connection to the exchange\nTrying again in 13 s.", three + " connecting",
       FeedStatusNote{three, "no connection to the exchange", true}},
      {"a second before the retry", refused, t0 + 12 * kS,
       three + ": no connection to the exchange\nTrying again in 1 s.", three + " connecting",
       FeedStatusNote{three, "no connection to the exchange", true}},
      {"retry due", due, t0 + 1, three + ": no connection to the exchange\nTrying again now...", three + " connecting",
       FeedStatusNote{three, "no connection to the exchange", true}},
      {"retrying", retrying, t0 + 20 * kS, three + ": no connection to the exchange\nTrying again now...",
       three + " connecting", FeedStatusNote{three, "no connection to the exchange", true}},
      {"nothing to connect", no_symbols, t0, "the layout has no symbols the exchanges accept", " connecting",
       FeedStatusNote{"", "the layout has no symbols the exchanges accept", true}},
      {"broker waits for a sign-in", broker, t0, "Coinbase: no connection to the exchange\nTrying again in 13 s.",
       "Coinbase connecting", FeedStatusNote{"Coinbase", "no connection to the exchange", true}},
      {"practice start", practice_start, t0 + 60 * kS, "Connecting...", "Kraken connecting", std::nullopt},
      {"stale for 9 s", stale, t0 + 9 * kS, "Connecting...", "Kraken and Coinbase trouble", std::nullopt},
      {"stale for 10 s", stale, t0 + 10 * kS, "Kraken and Coinbase: Stale", "Kraken and Coinbase trouble",
       std::nullopt},
      {"reconnecting", lost, t0 + 11 * kS, "Kraken and Coinbase: Reconnecting", "Kraken and Coinbase trouble",
       std::nullopt},
      {"syncing for 10 s", syncing, t0 + 10 * kS, "Connecting to Kraken and Coinbase...",
       "Kraken and Coinbase connecting", std::nullopt},
      {"live", live, t0 + 60 * kS, "Connecting...", "Kraken and Coinbase live", std::nullopt},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    EXPECT_EQ(waiting_panel_text(c.facts, c.at), c.panel);
    const SourceStatus s = source_status_of_connection(c.facts, c.at);
    EXPECT_EQ(strip_status_text(s), c.strip);
    // The status bar says "Connecting to {}..." for every set-up, refused or slow: the
    // panels say why.
    if (!c.facts.connected) EXPECT_EQ(status_source_label(s), "Connecting to " + s.names + "...");
    const auto note = connection_problem_note(c.facts, c.at);
    ASSERT_EQ(note.has_value(), c.note.has_value());
    if (note) {
      EXPECT_EQ(note->sources, c.note->sources);
      EXPECT_EQ(note->detail, c.note->detail);
      EXPECT_EQ(note->flag, c.note->flag);
      EXPECT_FALSE(connecting_names(c.facts, c.at)) << "the note replaces the connecting banner";
    }
  }
  EXPECT_EQ(exchange_slow_text(), "the exchange is slow to answer");
  // A request limit before the connection runs is a wait, not a refusal: the attempt's rule applies.
  ConnectionFacts limited = connecting;
  limited.error = "the exchange's request limit is used up for a moment";
  EXPECT_FALSE(connection_problem_note(limited, t0 + 9 * kS));
  const auto slow = connection_problem_note(limited, t0 + 9 * kS + 1);
  ASSERT_TRUE(slow);
  EXPECT_EQ(slow->detail, "getting the symbols' details from the exchange");
  EXPECT_FALSE(slow->flag);
  EXPECT_TRUE(is_request_limit_error(std::string("the exchange's request limit is used up for a moment")));
  EXPECT_FALSE(is_request_limit_error(std::string("the exchange's request limit is used up for a moment.")));
  EXPECT_FALSE(is_request_limit_error(std::nullopt));
  EXPECT_EQ(feed_state_name(4), "Stale");
  EXPECT_EQ(feed_state_name(7), "Error");
}

// A running connection is told about once it has run for 10 s: by its error text, or, with a
// last-data time, by market data silent for more than 10 s; its feeds' states alone say nothing.
TEST(ChromeStatus, ARunningConnectionIsToldByItsErrorOrItsSilentData) {
  constexpr int64_t kS = 1'000'000'000;
  constexpr int64_t t0 = 100 * kS;
  const std::string refusal = "no connection to the exchange";
  struct Case {
    const char* what;
    std::optional<std::string> error;
    std::optional<int64_t> last_data;
    uint8_t feed_state;
    int64_t at;
    std::optional<std::string> detail;               // none: no note
    std::optional<std::string> down = std::nullopt;  // feeds down
  };
  const Case cases[] = {
      {"an error 9.999 s after it came up", refusal, t0, 3, t0 + 10 * kS - 1, std::nullopt},
      {"an error 10 s after it came up", refusal, t0, 3, t0 + 10 * kS, refusal},
      {"an error without a last-data time", refusal, std::nullopt, 3, t0 + 60 * kS, refusal},
      {"data 10 s old", std::nullopt, t0 + kS, 3, t0 + 11 * kS, std::nullopt},
      {"data 10.5 s old", std::nullopt, t0 + kS, 3, t0 + 11 * kS + kS / 2, "the exchange is slow to answer"},
      {"silent data within the first 10 s", std::nullopt, t0 - 20 * kS, 3, t0 + 9 * kS, std::nullopt},
      {"no data yet and no error", std::nullopt, std::nullopt, 3, t0 + 60 * kS, std::nullopt},
      {"stale feeds with fresh data", std::nullopt, t0 + 55 * kS, 4, t0 + 60 * kS, std::nullopt},
      {"reconnecting feeds with fresh data", std::nullopt, t0 + 55 * kS, 5, t0 + 60 * kS, std::nullopt},
      {"syncing feeds without data", std::nullopt, std::nullopt, 2, t0 + 60 * kS, std::nullopt},
      {"silent data while syncing", std::nullopt, t0, 2, t0 + 30 * kS, "the exchange is slow to answer"},
      {"an error while a feed is down", refusal, t0, 5, t0 + 30 * kS, refusal, "Kraken"},
      {"silent data while a feed is down", std::nullopt, t0, 5, t0 + 30 * kS, "the exchange is slow to answer",
       "Kraken"},
      {"fresh data while a feed is down", std::nullopt, t0 + 25 * kS, 5, t0 + 30 * kS, std::nullopt, "Kraken"},
  };
  for (const Case& k : cases) {
    SCOPED_TRACE(k.what);
    ConnectionFacts c;
    c.active = c.connected = true;
    c.running_since_ns = t0;
    c.feed_state_since_ns = t0;
    c.feed_names = {"Kraken", "Coinbase"};
    c.setup_sources = {"Binance (public data)", "Coinbase"};
    c.feed_state = k.feed_state;
    c.error = k.error;
    c.last_data_ns = k.last_data;
    c.down_names = k.down;
    const auto note = connection_problem_note(c, k.at);
    ASSERT_EQ(note.has_value(), k.detail.has_value());
    if (!note) continue;
    EXPECT_EQ(note->sources, "Binance (public data) and Coinbase") << "the wanted feeds' sources";
    EXPECT_EQ(note->detail, *k.detail);
    EXPECT_TRUE(note->flag);
    EXPECT_FALSE(connecting_names(c, k.at)) << "the note replaces the connecting banner";
  }
  // The broker waiting for a sign-in has a banner of its own; no sources give an empty text.
  ConnectionFacts broker;
  broker.active = broker.connected = true;
  broker.running_since_ns = t0;
  broker.setup_sources = {"Schwab", "Coinbase"};
  broker.broker_signin_missing = true;
  broker.error = refusal;
  const auto signed_out = connection_problem_note(broker, t0 + 10 * kS);
  ASSERT_TRUE(signed_out);
  EXPECT_EQ(signed_out->sources, "Coinbase");
  broker.setup_sources.clear();
  const auto none = connection_problem_note(broker, t0 + 10 * kS);
  ASSERT_TRUE(none);
  EXPECT_EQ(none->sources, "");
}

// A connect is told about once it stays in its stage longer than the stage allows: 3 s,
// or 9 s while it asks the exchanges about the symbols (120 s with a long list of them);
// never before it began nor once its engine is built.
TEST(ChromeStatus, AConnectWaitingInItsStageIsToldAfterItsPatience) {
  constexpr int64_t kS = 1'000'000'000;
  constexpr int64_t t0 = 7 * kS;
  struct Case {
    uint8_t stage;
    bool long_wait;
    int64_t waited;
    bool told;
  };
  const Case cases[] = {
      {4, false, 3 * kS, false},     {4, false, 3 * kS + 1, true},  {4, true, 3 * kS + 1, true},
      {1, false, 9 * kS, false},     {1, false, 9 * kS + 1, true},  {2, false, 9 * kS, false},
      {2, false, 9 * kS + 1, true},  {1, true, 9 * kS + 1, false},  {1, true, 120 * kS, false},
      {1, true, 120 * kS + 1, true}, {2, true, 120 * kS + 1, true}, {0, false, 1000 * kS, false},
      {3, false, 1000 * kS, false},  {5, false, 3 * kS + 1, true},
  };
  for (const Case& k : cases) {
    SCOPED_TRACE(testing::Message() << "stage " << int(k.stage) << " long " << k.long_wait << " waited " << k.waited);
    ConnectionFacts c;
    c.active = true;
    c.trying = true;
    c.setup_sources = {"Schwab", "Coinbase"};
    c.broker_signin_missing = true;
    c.setup_started_ns = t0;
    c.attempt_started_ns = t0;
    c.attempt_stage = k.stage;
    c.attempt_long_wait = k.long_wait;
    c.attempt_reason = "stage words";
    const auto note = connection_problem_note(c, t0 + k.waited);
    ASSERT_EQ(note.has_value(), k.told);
    if (!note) continue;
    EXPECT_EQ(note->sources, "Schwab and Coinbase") << "the attempt's own sources";
    EXPECT_EQ(note->detail, "stage words");
    EXPECT_FALSE(note->flag);
    EXPECT_EQ(waiting_panel_text(c, t0 + k.waited), "Schwab and Coinbase: stage words");
  }
  ConnectionFacts unstarted;
  unstarted.active = true;
  unstarted.setup_sources = {"Kraken"};
  unstarted.attempt_stage = 4;
  EXPECT_FALSE(connection_problem_note(unstarted, 1000 * kS)) << "no start time: nothing to measure";
}

TEST(ChromeStatus, NumbersAtTheirBounds) {
  EXPECT_FALSE(clock_warning_text(250'000'000));
  EXPECT_FALSE(clock_warning_text(-250'000'000));
  EXPECT_EQ(clock_warning_text(250'000'001), "Your computer clock is 0.3 s ahead of the exchange");
  // The hover says where automatic time is switched on here, as the Windows text does there.
  EXPECT_EQ(kClockWarningHover,
            "Times on the screen use the exchange's clock, so the charts are right. Turn on automatic time in Linux "
            "settings (Date & Time) to fix the computer clock.");
  EXPECT_EQ(clock_warning_text(-1'500'000'000), "Your computer clock is 1.5 s behind the exchange");
  EXPECT_TRUE(clock_warning_text(INT64_MIN));
  EXPECT_FALSE(clock_warning_text(std::nullopt));

  const int64_t four[] = {1, 2, 3, 4};
  EXPECT_FALSE(clock_offset_median(four));
  const int64_t five[] = {900'000'000, -5, 300'000'000, 7, 400'000'000};
  EXPECT_EQ(clock_offset_median(five), 300'000'000);
  const int64_t six[] = {6, 1, 5, 2, 4, 3};
  EXPECT_EQ(clock_offset_median(six), 3);  // index ceil(n/2) - 1

  std::vector<int64_t> d;
  EXPECT_FALSE(nearest_rank_p99(d));
  d = {7};
  EXPECT_EQ(nearest_rank_p99(d), 7);
  for (int64_t i = 1; i <= 200; ++i) d.push_back(i);
  d.erase(d.begin());
  EXPECT_EQ(nearest_rank_p99(d), 198);
  d.resize(100);
  EXPECT_EQ(nearest_rank_p99(d), 99);
  d.resize(101);
  d[100] = 1000;
  EXPECT_EQ(nearest_rank_p99(d), 100);  // ceil(99.99) = 100th

  EXPECT_EQ(screen_delay_text(1'234'567), "Screen delay 1.2 ms");
  EXPECT_EQ(screen_delay_text(std::nullopt), "Screen delay -");
  EXPECT_EQ(event_urgency(120'000'000'001), Urgency::Good);
  EXPECT_EQ(event_urgency(120'000'000'000), Urgency::Caution);
  EXPECT_EQ(event_urgency(10'000'000'001), Urgency::Caution);
  EXPECT_EQ(event_urgency(10'000'000'000), Urgency::Alert);
  EXPECT_EQ(event_urgency(-1), Urgency::Alert);
  EXPECT_EQ(refresh_text(59.94), "60 Hz");
  EXPECT_EQ(practice_today_text(1'234'567'000, -4'567'000, false), "Today +1,230.00 (practice money)");
  EXPECT_EQ(practice_today_text(-5'000, 0, true), "Practice account today -0.01");
  EXPECT_EQ(practice_today_text(INT64_MAX, 1, false), "Today +9,223,372,036,854.78 (practice money)");
  // The status bar writes money as every other window does: the half cent rounds
  // away from zero, a sum that rounds to nothing reads +0.00.
  const std::pair<int64_t, const char*> sums[] = {
      {0, "+0.00"},
      {4'999, "+0.00"},
      {-4'999, "+0.00"},
      {5'000, "+0.01"},
      {-5'000, "-0.01"},
      {-14'999, "-0.01"},
      {1'234'565'000, "+1,234.57"},
      {-999'995'000, "-1,000.00"},
      {INT64_MIN, "-9,223,372,036,854.78"},
  };
  for (const auto& [sum, text] : sums) {
    EXPECT_EQ(core::format_signed_money(sum), text);
    EXPECT_EQ(practice_today_text(sum, 0, false), std::string("Today ") + text + " (practice money)");
    EXPECT_EQ(practice_today_text(sum, 0, true), std::string("Practice account today ") + text);
  }
  // The age of the last sync, as the status bar and the cloud sync window show it.
  const std::pair<int64_t, const char*> ages[] = {
      {-5, "just now"},  {0, "just now"},   {9, "just now"},      {10, "10 s ago"},
      {59, "59 s ago"},  {60, "1 min ago"}, {119, "1 min ago"},   {3599, "59 min ago"},
      {3600, "1 h ago"}, {7200, "2 h ago"}, {86'400, "24 h ago"},
  };
  for (const auto& [s, want] : ages) EXPECT_EQ(sync_age_text(s), want) << s;
}

TEST(ChromePanels, PagesPanesAndLinkColours) {
  struct Page {
    const char* kind;
    const char* type;
    std::optional<uint8_t> page;
  } pages[] = {{"chart", "candle", 1}, {"chart", "footprint", 2},
               {"chart", "tpo", 3},    {"chart", "resting_orders", 4},
               {"chart", "renko", 1},  {"dom", "", 7},
               {"tape", "", 8},        {"watchlist", "", std::nullopt}};
  for (const auto& p : pages) EXPECT_EQ(settings_page_of(p.kind, p.type), p.page) << p.kind << p.type;

  // The chart type button shows a label, never the settings' key.
  struct Label {
    const char *type, *style, *label;
  } labels[] = {{"resting_orders", "", "Resting orders (heatmap)"},
                {"footprint", "renko", "Footprint"},
                {"tpo", "", "TPO (market profile)"},
                {"candle", "heikin_ashi", "Heikin-Ashi"},
                {"candle", "point_figure", "Point and figure"},
                {"candle", "", "Candles"},
                {"candle", "nonsense", "Candles"},
                {"lines", "line", "Candles"}};
  for (const auto& l : labels) EXPECT_EQ(chart_type_label(l.type, l.style), l.label) << l.type << " " << l.style;

  using V = std::vector<std::string>;
  EXPECT_EQ(toggle_pane(V{}, "volume"), V{"volume"});
  EXPECT_EQ(toggle_pane(V{"volume", "delta_hist"}, "volume"), V{"delta_hist"});
  EXPECT_EQ(toggle_pane(V{"a", "b", "c", "d"}, "e"), (V{"a", "b", "c", "d"}));  // full: unchanged
  EXPECT_EQ(toggle_pane(V{"a", "x", "b", "x"}, "x"), (V{"a", "b"}));            // both copies removed

  EXPECT_EQ(link_color(1).name, "orange");
  EXPECT_EQ(link_color(1).color, scene::rgba_from_rgb(0xE69F00));
  EXPECT_EQ(link_color(8).name, "grey");
  EXPECT_EQ(link_color(9).name, "orange");
  EXPECT_EQ(link_color(0).name, "grey");
  EXPECT_EQ(link_color(6).name, "red");
}

TEST(ChromeColours, ReadableOnEveryTheme) {
  for (const auto& t : scene::builtin_themes()) {
    const ChromeColors c = chrome_colors(&t, "");
    EXPECT_GE(contrast_ratio(c.on_accent, c.accent), 4.5) << t.id;
    ASSERT_TRUE(c.highlight_fill);
    if (t.light) {
      // On a light theme the status colours are darkened until they read on the panel.
      for (Rgba s : {c.status_good, c.status_caution, c.status_alert})
        EXPECT_GE(contrast_ratio(s, c.panel), 4.4) << t.id;
    } else {
      EXPECT_EQ(c.status_good, c.positive | 0xFF000000u) << t.id;
    }
  }
  EXPECT_EQ(*chrome_colors(scene::theme_by_name("paper"), "").highlight_fill, scene::rgba_from_rgb(0x141414));
  EXPECT_EQ(*chrome_colors(scene::theme_by_name("paper"), "").highlight_text, scene::rgba_from_rgb(0xFFFDF7));
  EXPECT_FALSE(chrome_colors(nullptr, "dark").highlight_fill);
  EXPECT_EQ(chrome_colors(nullptr, "light").bg, scene::rgba_from_rgb(0xFFFFFF));
  EXPECT_EQ(readable_text_color(scene::rgba_from_rgb(0x000000), std::nullopt), 0xFFFFFFFFu);
  EXPECT_EQ(readable_text_color(scene::rgba_from_rgb(0xFFFFFF), scene::rgba_from_rgb(0xFFFF00)), 0xFF000000u);
  EXPECT_EQ(join_with_and(std::vector<std::string>{}), "");
  EXPECT_FALSE(skipped_symbols_text(std::vector<std::string>{}));
  EXPECT_EQ(skipped_symbols_text(std::vector<std::string>{"a b", "x/y", "??"}),
            "Skipped 3 symbol name(s) the exchange does not accept (a b, x/y, ??). Your layout file is unchanged.");
  EXPECT_EQ(skipped_symbols_text(std::vector<std::string>{"a b"}),
            "Skipped 1 symbol name the exchange does not accept (a b). Your layout file is unchanged.");
  EXPECT_EQ(join_with_and(std::vector<std::string>{"A", "B", "C"}), "A, B and C");
}

// With colour-blind colours on, "good" is blue on every look (the lighter blue where the dark
// one would not stand out); off, it stays the look's own buying colour.
TEST(ChromeColours, GoodIsBlueWhileColourBlindColoursAreOn) {
  const auto blue = [](Rgba c) {
    const uint32_t r = c & 0xFF, g = (c >> 8) & 0xFF, b = (c >> 16) & 0xFF;
    return b > r + 60 && b > g + 20;
  };
  for (const auto& t : scene::builtin_themes()) {
    const ChromeColors on = chrome_colors(&t, "", true), off = chrome_colors(&t, "");
    EXPECT_TRUE(blue(on.status_good)) << t.id;
    EXPECT_EQ(on.status_caution, off.status_caution) << t.id;
    EXPECT_EQ(on.status_alert, off.status_alert) << t.id;
    if (t.light) EXPECT_GE(contrast_ratio(on.status_good, on.panel), 4.4) << t.id;
  }
  for (const char* custom : {"dark", "light"}) {
    EXPECT_TRUE(blue(chrome_colors(nullptr, custom, true).status_good)) << custom;
    EXPECT_FALSE(blue(chrome_colors(nullptr, custom).status_good)) << custom;
  }
  EXPECT_TRUE(blue(chrome_colors(nullptr, "color_blind").status_good)) << "the Custom colour-blind colours";
}

// The macro rows follow the published list by its revision alone, only while
// the tab follows it, and are built from at most 400 items.
TEST(MacroRows, RebuiltOncePerPublishedRevision) {
  SharedItems<int> shared;
  ItemsMirror<int, std::string> mirror;
  size_t builds = 0;
  const auto build = [&](const std::vector<int>& items, size_t most) {
    ++builds;
    std::vector<std::string> rows;
    for (size_t i = 0; i < items.size() && i < most; ++i) rows.push_back(std::to_string(items[i]));
    return rows;
  };
  const auto publish = [&](uint64_t revision, size_t count) {
    auto list = std::make_shared<PublishedItems<int>>();
    list->revision = revision;
    for (size_t i = 0; i < count; ++i) list->items.push_back(int(i));
    shared.publish(std::move(list));
  };
  struct Case {
    bool following;
    uint64_t revision;  // 0: nothing published
    size_t count;
    bool rebuilt;
    size_t rows;  // after the frame
  };
  const Case cases[] = {
      {true, 0, 0, false, 0},      // no list yet: nothing to build
      {false, 3, 5, false, 0},     // not following: the new list waits
      {true, 3, 5, true, 5},       // followed: built once
      {true, 3, 9, false, 5},      // the same revision with more items: no rebuild
      {true, 4, 1000, true, 400},  // at most 400 rows
      {true, 4, 1000, false, 400},
  };
  for (size_t k = 0; k < std::size(cases); ++k) {
    const Case& c = cases[k];
    SCOPED_TRACE(k);
    if (c.revision) publish(c.revision, c.count);
    const size_t before = builds;
    EXPECT_EQ(items_mirror_follow(c.following, shared, mirror, build), c.rebuilt);
    EXPECT_EQ(builds - before, c.rebuilt ? 1u : 0u);
    EXPECT_EQ(mirror.rows.size(), c.rows);
  }
  EXPECT_EQ(mirror.revision, 4u);
  EXPECT_EQ(mirror.count, 1000u);
  // The mirror keeps the list it built from even after the worker moved on.
  const auto kept = mirror.list;
  publish(5, 2);
  EXPECT_EQ(kept->items.size(), 1000u);
}

}  // namespace
}  // namespace qx::app

namespace qx::app {
namespace {

shell::SettingsStore store(std::initializer_list<std::pair<const char*, core::JsonValue>> kv) {
  shell::SettingsStore s;
  for (const auto& [k, v] : kv) s.overrides.emplace_back(k, v);
  return s;
}
using J = core::JsonValue;

TEST(ChromeAppearance, SettingsBecomeTheLook) {
  Appearance a = appearance_from_settings(store({{"appearance.text_size", J::integer(5)}}));
  EXPECT_FLOAT_EQ(a.zoom, 3.0f);
  EXPECT_EQ(a.theme_name, "neon");
  a = appearance_from_settings(
      store({{"appearance.text_size", J::floating(0.2)}, {"appearance.theme", J::string("nope")}}));
  EXPECT_FLOAT_EQ(a.zoom, 0.5f);
  EXPECT_EQ(a.theme_name, "neon");
  a = appearance_from_settings(
      store({{"appearance.size_hot", J::boolean(true)}, {"appearance.size_hot_x", J::string("1")}}));
  EXPECT_FLOAT_EQ(a.hot_multiple, 2.0f);
  a = appearance_from_settings(
      store({{"appearance.size_hot", J::boolean(true)}, {"appearance.size_hot_x", J::string("3")}}));
  EXPECT_FLOAT_EQ(a.hot_multiple, 3.0f);
  a = appearance_from_settings(
      store({{"appearance.size_hot", J::boolean(false)}, {"appearance.size_hot_x", J::string("3")}}));
  EXPECT_FLOAT_EQ(a.hot_multiple, 0.0f);
  EXPECT_EQ(appearance_from_settings(store({{"appearance.flash_ms", J::floating(250.0)}})).flash_ms, 250u);
  EXPECT_EQ(appearance_from_settings(store({{"appearance.flash_ms", J::floating(250.5)}})).flash_ms, 1000u);
  EXPECT_EQ(appearance_from_settings(store({{"appearance.flash_ms", J::integer(-4)}})).flash_ms, 0u);
  // A highlight colour too faint for the background is ignored.
  const auto custom = [](const char* hot) {
    return appearance_from_settings(
        store({{"appearance.theme", J::string("custom")}, {"appearance.size_hot_color", J::string(hot)}}));
  };
  EXPECT_FALSE(custom("#202020").hot_color);
  EXPECT_EQ(custom("#FFD000").hot_color, scene::rgba_from_rgb(0xFFD000));
  // The test is against the panels' colour: on Daylight's white panels #767676 reads
  // (4.54 : 1) although the grey window around them (#ECEAE5) is too light for it.
  // Only "#" and six hex digits are a colour.
  struct Hot {
    const char* text;
    std::optional<uint32_t> rgb;
  };
  const Hot hots[] = {{"#767676", 0x767676},     {"#777777", std::nullopt}, {"#0x1234", std::nullopt},
                      {"# 12345", std::nullopt}, {"#-12345", std::nullopt}, {"#+12345", std::nullopt},
                      {"#1a2B3c", 0x1A2B3C},     {"1A2B3C", std::nullopt}};
  for (const Hot& h : hots) {
    const auto got = appearance_from_settings(store({{"appearance.theme", J::string("daylight")},
                                                     {"appearance.size_hot_color", J::string(h.text)}}))
                         .hot_color;
    EXPECT_EQ(got, h.rgb ? std::optional(scene::rgba_from_rgb(*h.rgb)) : std::nullopt) << h.text;
  }
  a = appearance_from_settings(store({{"time.zone.custom_offset", J::floating(60.0)}}));
  EXPECT_EQ(a.custom_offset_min, 60);
  a = appearance_from_settings(store({{"time.zone.custom_offset", J::floating(60.5)}}));
  EXPECT_EQ(a.custom_offset_min, 0);

  // Custom: the light base only for "light"; colour-blind pairs on request.
  a = appearance_from_settings(
      store({{"appearance.theme", J::string("custom")}, {"appearance.colors", J::string("light")}}));
  EXPECT_EQ(panel_look(a).bg, scene::rgba_from_rgb(0xFFFFFF));
  a = appearance_from_settings(
      store({{"appearance.theme", J::string("custom")}, {"appearance.colors", J::string("x")}}));
  EXPECT_EQ(panel_look(a).bg, scene::rgba_from_rgb(0x121418));
  a.color_blind = true;
  EXPECT_EQ(panel_look(a).up, scene::rgba_from_rgb(0x0072B2));
  EXPECT_EQ(panel_look(a).highlight, scene::rgba_from_rgb(0xF0E442));

  // Every colour of the up and down pair follows the Custom candles: shades, the soft pair,
  // the tester's marks; none is left at the base style's green or red.
  for (const char* colors : {"dark", "light", "color_blind"}) {
    Appearance c = appearance_from_settings(
        store({{"appearance.theme", J::string("custom")}, {"appearance.colors", J::string(colors)}}));
    const scene::ChartStyle st = panel_look(c);
    const scene::ChartStyle base = scene::chart_style_from_theme(
        *scene::theme_by_name(std::string_view(colors) == "light" ? "daylight" : "midnight"), false);
    ASSERT_NE(st.up, base.up) << colors;
    EXPECT_EQ(st.shade_up, st.up) << colors;
    EXPECT_EQ(st.shade_down, st.down) << colors;
    EXPECT_TRUE(st.soft_up == 0 || st.soft_up == st.up) << colors;
    EXPECT_TRUE(st.soft_down == 0 || st.soft_down == st.down) << colors;
    for (int i : {0, 4, 5}) EXPECT_EQ(st.tester_colors[i], st.up) << colors << " tester colour " << i;
    for (int i : {1, 3, 6}) EXPECT_EQ(st.tester_colors[i], st.down) << colors << " tester colour " << i;
    for (Rgba shade : {st.shades.up_soft, st.shades.up, st.shades.up_strong, st.shades.down_soft, st.shades.down,
                       st.shades.down_strong})
      for (Rgba old : {base.shades.up_soft, base.shades.up, base.shades.up_strong, base.shades.down_soft,
                       base.shades.down, base.shades.down_strong, base.up, base.down})
        EXPECT_NE(shade, old) << colors;
  }
}

TEST(ChromeAppearance, ApplySetsTheToolkitAndReportsHeatAndZoomChanges) {
  gui::test::HeadlessImGui gui(800, 600);
  AppearanceMemory mem;
  Appearance a;
  a.theme_name = "custom";
  auto fx = apply_appearance(a, mem);
  EXPECT_FALSE(fx.heat_patch);  // the first call only records the theme
  EXPECT_TRUE(fx.fonts_changed);
  EXPECT_FALSE(fx.zoom_changed);
  // The chrome's symbols are in the atlas.
  for (ImWchar cp : {0x2022, 0x25BC, 0x25CF, 0x2699, 0x00B7, 0x2039, 0x203A})
    EXPECT_NE(ImGui::GetIO().Fonts->Fonts[0]->FindGlyphNoFallback(cp), nullptr) << cp;
  for (const auto& t : scene::builtin_themes()) {
    const bool before =
        scene::theme_by_name(*mem.applied_theme_name) && scene::theme_by_name(*mem.applied_theme_name)->heat_by_default;
    a.theme_name = std::string(t.id);
    fx = apply_appearance(a, mem);
    EXPECT_EQ(fx.heat_patch.has_value(), before != t.heat_by_default) << t.id;
    if (fx.heat_patch) EXPECT_EQ(*fx.heat_patch, t.heat_by_default);
    EXPECT_EQ(ImGui::ColorConvertFloat4ToU32(ImGui::GetStyle().Colors[ImGuiCol_Text]), fx.colors.text) << t.id;
    EXPECT_GE(contrast_ratio(fx.colors.text, ImGui::ColorConvertFloat4ToU32(ImGui::GetStyle().Colors[ImGuiCol_Button])),
              4.5)
        << t.id;
  }
  a.zoom = 1.5f;
  a.font_px = 14;
  float seen_font = 0;
  EXPECT_TRUE(apply_appearance(a, mem, [&](const scene::ChartStyle& look, const Appearance&) {
                seen_font = look.font_px;
              }).zoom_changed);
  EXPECT_FLOAT_EQ(seen_font, 14.0f);  // the panels get the look
  fx = apply_appearance(a, mem);
  EXPECT_FALSE(fx.zoom_changed);  // the same zoom twice: no repaint
  EXPECT_FALSE(fx.fonts_changed);
  EXPECT_FLOAT_EQ(ImGui::GetIO().FontGlobalScale, 1.5f);
}

// The chart scenes' width estimates follow the text they draw: chart text keeps the look's
// sizes whatever the text size, so applying any text size leaves the estimate at the drawn
// width (a factor left over from before is replaced).
TEST(ChromeAppearance, TextSizeLeavesChartWidthEstimatesAtTheDrawnText) {
  gui::test::HeadlessImGui gui(800, 600);
  AppearanceMemory mem;
  for (const double size : {1.5, 2.0, 0.5, 3.0}) {
    scene::set_text_width_factor(1.7f);
    apply_appearance(appearance_from_settings(store({{"appearance.text_size", J::floating(size)}})), mem);
    EXPECT_FLOAT_EQ(scene::text_width_factor(), 1.0f) << size;
    // A label that fits the band at the drawn width stays.
    scene::PanelScene s;
    scene::scene_clear(s, 200, 40);
    const uint32_t slot = scene::scene_alloc_text_slots(s, 1, 32);
    s.clip = scene::Rect{0, 0, 60, 40};
    scene::scene_set_text(s, slot, 0, 20, 0xFFFFFFFFu, 12, 0, false, "Binance");
    EXPECT_EQ(s.texts[slot].text_len, 7u) << size;
  }
}

// A new drawing takes its colour from the look applied, not from the built-in
// colours that stand in before any look: Daylight's accent (#2F5BEA) and text
// (#1C1E22) as drawing colours 1 and 5, straight alpha RGBA with red lowest.
TEST(ChromeAppearance, NewDrawingsTakeTheLooksColours) {
  gui::test::HeadlessImGui gui(800, 600);
  AppearanceMemory mem;
  Appearance a;
  a.theme_name = "daylight";
  apply_appearance(a, mem);
  EXPECT_EQ(scene::default_drawing_style(scene::DrawingKind::Trend).color, 0xFFEA5B2Fu);
  EXPECT_EQ(scene::default_drawing_style(scene::DrawingKind::Text).color, 0xFF221E1Cu);
  // The same two lead and close the swatches' first five.
  const auto palette = scene::drawing_palette();
  EXPECT_EQ(palette[0], 0xFFEA5B2Fu);
  EXPECT_EQ(palette[4], 0xFF221E1Cu);
  scene::set_drawing_colors_from_style(scene::ChartStyle{});
  EXPECT_EQ(scene::drawing_palette()[0], 0u);
}

// The number detail the user picks reaches every size label of the panels: the
// formatters read the process-wide mode, so applying the look must set it.
TEST(ChromeAppearance, NumberDetailReachesTheSizeLabels) {
  gui::test::HeadlessImGui gui(800, 600);
  AppearanceMemory mem;
  const scene::NumberDetail was = scene::number_detail_mode();
  const struct {
    const char* setting;
    const char* label;
  } cases[] = {{"normal", "12.35k"}, {"full", "12345"}, {"short", "12.3k"}, {"nope", "12.3k"}};
  for (const auto& c : cases) {
    apply_appearance(appearance_from_settings(store({{"appearance.number_detail", J::string(c.setting)}})), mem);
    scene::TextBuf buf;
    scene::textbuf_push_size(buf, 12345, 0, false);
    EXPECT_EQ(scene::textbuf_as_str(buf), c.label) << c.setting;
  }
  scene::set_number_detail_mode(was);
}

// Every look (the Custom one too) builds a bold face of its interface family at the interface
// size, with the chrome's symbols, and strong text and strong buttons are drawn and laid out in it.
TEST(ChromeAppearance, EveryLookHasABoldFaceForStrongText) {
  gui::test::HeadlessImGui gui(800, 600);
  AppearanceMemory mem;
  std::vector<std::string> looks = {"custom"};
  for (const auto& t : scene::builtin_themes()) looks.emplace_back(t.id);
  for (const std::string& look : looks) {
    Appearance a;
    a.theme_name = look;
    apply_appearance(a, mem);
    ImFont* regular = ImGui::GetIO().Fonts->Fonts[0];
    ImFont* bold = gui::bold_font();
    ASSERT_NE(bold, nullptr) << look;
    ASSERT_NE(bold, regular) << look;
    EXPECT_FLOAT_EQ(bold->FontSize, regular->FontSize) << look;
    for (ImWchar cp : {0x2022, 0x25BC, 0x00E9}) EXPECT_NE(bold->FindGlyphNoFallback(cp), nullptr) << look << " " << cp;
    // The look's own bold face, built in.
    const scene::Theme* theme = scene::theme_by_name(look);
    const render::SkinFont* built_in = render::skin_bold_font(theme ? theme->ui_font : "DejaVu Sans");
    ASSERT_NE(built_in, nullptr) << look;
    ASSERT_EQ(size_t(bold->ConfigData->FontDataSize), built_in->data.size()) << look;
    EXPECT_EQ(std::memcmp(bold->ConfigData->FontData, built_in->data.data(), built_in->data.size()), 0) << look;
    const char* text = "Kill switch";
    const float plain_w = regular->CalcTextSizeA(regular->FontSize, FLT_MAX, 0, text).x;
    const float bold_w = bold->CalcTextSizeA(bold->FontSize, FLT_MAX, 0, text).x;
    EXPECT_GT(bold_w, plain_w) << look;

    gui::test::begin_frame(-1, -1, false, 0, "host");
    detail::strong_text(text, 0xFFFFFFFFu);
    const float drawn = ImGui::GetItemRectSize().x;
    detail::strong_button(text);
    const float button = ImGui::GetItemRectSize().x;
    ImGui::End();
    ImGui::Render();
    // The toolkit rounds text sizes up to whole points.
    EXPECT_FLOAT_EQ(drawn, std::ceil(bold_w)) << look;
    EXPECT_FLOAT_EQ(button, std::ceil(bold_w) + 2 * ImGui::GetStyle().FramePadding.x) << look;
  }
}

TEST(ChromeAppearance, TimeZoneSettingsGiveThePanelsClock) {
  // POSIX zone rules, so the test needs no zone database: New York's, with daylight saving.
  const char* old = std::getenv("TZ");
  const std::string saved = old ? old : "";
  setenv("TZ", "EST5EDT,M3.2.0,M11.1.0", 1);
  tzset();
  constexpr uint16_t kUtc = 0, kFixed = 1;
  constexpr int64_t kJanuary = 1'767'268'800;  // 2026-01-01 12:00 UTC
  constexpr int64_t kJuly = 1'782'907'200;     // 2026-07-01 12:00 UTC
  struct Case {
    const char* zone;
    int64_t custom;
    int64_t now;
    std::optional<PanelTimeZone> want;
  };
  const Case cases[] = {
      {"utc", 540, kJanuary, PanelTimeZone{kUtc, 0}},
      {"custom", 540, kJanuary, PanelTimeZone{kFixed, 540}},
      {"custom", -300, kJuly, PanelTimeZone{kFixed, -300}},
      {"custom", 100000, kJuly, PanelTimeZone{kFixed, INT16_MAX}},
      {"custom", -100000, kJuly, PanelTimeZone{kFixed, INT16_MIN}},
      {"local", 540, kJanuary, PanelTimeZone{kFixed, -300}},
      {"local", 540, kJuly, PanelTimeZone{kFixed, -240}},
      {"Local", 0, kJuly, std::nullopt},
      {"", 0, kJuly, std::nullopt},
  };
  for (const Case& c : cases)
    EXPECT_EQ(time_zone_offset_minutes(c.zone, c.custom, c.now), c.want) << c.zone << " " << c.now;
  if (old)
    setenv("TZ", saved.c_str(), 1);
  else
    unsetenv("TZ");
  tzset();
}

TEST(ChromeHelpCards, EachTargetFindsItsCardOrNone) {
  using K = HelpTargetKind;
  struct Case {
    HelpTarget target;
    std::optional<uint32_t> id;
    const char* title;
  };
  const Case cases[] = {
      {{K::DomColumn, 0}, 0, "Buy"},
      {{K::DomColumn, 4}, 4, "Price"},
      {{K::DomColumn, 19}, 19, "R.Bght"},
      {{K::DomColumn, 20}, std::nullopt, ""},
      {{K::TapeColumn, 0}, 100, "Time"},
      {{K::TapeColumn, 4}, 104, "Venue"},
      {{K::TapeColumn, 5}, std::nullopt, ""},
      {{K::WatchlistColumn, 8}, 208, "Low"},
      {{K::WatchlistColumn, 9}, std::nullopt, ""},
      {{K::ProfileColumn, 0}, 300, "Net"},
      {{K::ProfileColumn, 2}, 303, "Total"},
      {{K::ProfileColumn, 4}, 305, "Sold"},
      {{K::ProfileColumn, 8}, 309, "Bought"},
      {{K::ProfileColumn, 16}, 317, "Trades"},
      {{K::ProfileColumn, 32}, 333, "Largest"},
      {{K::ProfileColumn, 1}, std::nullopt, ""},
      {{K::ProfileColumn, 6}, std::nullopt, ""},
      {{K::ProfileColumn, 64}, std::nullopt, ""},
      {{K::ChartPane, 0}, 400, "Chart pane"},
      {{K::PaneDivider, 0}, 401, "Pane divider"},
      {{K::ByPriceColumn, 0}, 402, "Volume / delta by price column"},
  };
  for (const Case& c : cases) {
    const auto card = hover_help_card(c.target);
    ASSERT_EQ(card.has_value(), c.id.has_value()) << int(c.target.kind) << " " << c.target.column;
    if (!card) continue;
    EXPECT_EQ(card->id, *c.id);
    EXPECT_EQ(card->text.title, c.title);
    EXPECT_FALSE(card->text.explanation.empty());
    EXPECT_FALSE(card->text.how_to_read.empty());
  }
  // The two "Orders" cards differ only in buy and sell; tape Price and Venue have no third line.
  const auto buy = hover_help_card({K::DomColumn, 1})->text, sell = hover_help_card({K::DomColumn, 7})->text;
  EXPECT_EQ(buy.title, sell.title);
  std::string b = buy.explanation;
  b.replace(b.find("buy"), 3, "sell");
  EXPECT_EQ(b, sell.explanation);
  EXPECT_EQ(buy.how_to_read, sell.how_to_read);
  EXPECT_TRUE(hover_help_card({K::TapeColumn, 1})->text.tip.empty());
  EXPECT_TRUE(hover_help_card({K::TapeColumn, 4})->text.tip.empty());
  // Every DOM card has all three lines.
  for (uint32_t c = 0; c < 20; ++c) EXPECT_FALSE(hover_help_card({K::DomColumn, c})->text.tip.empty()) << c;
}

// A hover text's lines: the final line feed starts no empty line, a carriage return
// before a line feed goes, an empty line in between stays.
TEST(HoverText, Lines) {
  using V = std::vector<std::string>;
  EXPECT_EQ(hover_text_lines("One line"), V{"One line"});
  EXPECT_EQ(hover_text_lines("Title\nfirst\n"), (V{"Title", "first"}));
  EXPECT_EQ(hover_text_lines("Title\r\nfirst\r\nsecond"), (V{"Title", "first", "second"}));
  EXPECT_EQ(hover_text_lines("Title\n\nafter"), (V{"Title", "", "after"}));
  EXPECT_EQ(hover_text_lines("Title\n"), V{"Title"});
  EXPECT_EQ(hover_text_lines(""), V{""});
  EXPECT_EQ(hover_text_lines("a\rb"), V{"a\rb"}) << "a carriage return elsewhere stays";
}

}  // namespace
}  // namespace qx::app
