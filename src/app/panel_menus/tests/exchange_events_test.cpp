// The exchange and events submenus and the DOM's position row pressed by label in
// ImGui without a renderer: the entry's label by venue, which row is selected, the
// commands and patches a click queues (compared as JSON), and what a click leaves alone.
#include <gtest/gtest.h>
#include <imgui_internal.h>

#include <string>

#include "app/panel_menus/events_menu.hpp"
#include "app/panel_menus/exchange_menu.hpp"
#include "app/panel_menus/status_rows.hpp"
#include "app/panel_menus/tests/menu_frames.hpp"

namespace qx::app {
namespace {

using core::VenueCode;
using test::J;

// The five feed venues in their preference order, as the App hands them over.
constexpr ExchangeChoice kChoices[] = {{"binance", "Binance (public data)"},
                                       {"hyperliquid", "Hyperliquid perpetuals"},
                                       {"binanceus", "Binance.US"},
                                       {"coinbase", "Coinbase"},
                                       {"kraken", "Kraken"}};

shell::DockLayout one_chart(VenueCode venue, int64_t instrument = 1) {
  shell::DockLayout l;
  shell::InstrumentRef r;
  r.venue = venue;
  r.symbol = *core::symbol_from_text("BTCUSDT");
  l.instruments = {r};
  shell::DockPanel p;
  p.id = 7;
  p.kind = "chart";
  core::json_object_insert(p.settings, "instrument", core::JsonValue::integer(instrument));
  l.root = shell::DockNode::tabs({p}, 7);
  return l;
}

std::string queued_json(const std::vector<UiAction>& q) {
  std::string s;
  for (const UiAction& a : q) {
    s += s.empty() ? "" : " ";
    if (a.kind == UiActionKind::RunCommand)
      s += a.text + "@" + (a.target ? std::to_string(*a.target) : "none");
    else
      s += core::json_to_string(a.patch) + "@" + std::to_string(a.panel);
  }
  return s;
}

TEST(ExchangeSubmenu, TheEntryNamesTheSourceByVenueCode) {
  const struct {
    VenueCode venue;
    const char* label;
  } cases[] = {
      {VenueCode::Synth, "Exchange: practice data"},
      {VenueCode::BinanceUs, "Exchange: Binance.US"},
      {VenueCode::Coinbase, "Exchange: Coinbase"},
      {VenueCode::Replay, "Exchange: a recording"},
      {VenueCode::Paper, "Exchange: paper"},
      {VenueCode::Kraken, "Exchange: Kraken"},
      {VenueCode::Hyperliquid, "Exchange: Hyperliquid perpetuals"},
      {VenueCode::Binance, "Exchange: Binance (public data)"},
      {VenueCode::Databento, "Exchange: Databento recording"},
      {VenueCode::Imported, "Exchange: an imported file"},
      {VenueCode::Schwab, "Exchange: a feed"},
      {VenueCode::BinanceUsdm, "Exchange: a feed"},
      {VenueCode::None, "Exchange: a feed"},
  };
  for (const auto& c : cases) {
    const shell::DockLayout l = one_chart(c.venue);
    std::vector<UiAction> q;
    test::MenuFrames f;
    f.draw = [&] { exchange_submenu(7, l, kChoices, false, q); };
    f.idle();
    EXPECT_NE(f.find(c.label), nullptr) << c.label;
    EXPECT_EQ(f.log.size(), 1u);
  }
}

TEST(ExchangeSubmenu, NothingIsDrawnWithoutAnInstrumentInTheTable) {
  for (const int64_t index : {0, 2}) {
    const shell::DockLayout l = one_chart(VenueCode::Binance, index);
    std::vector<UiAction> q;
    test::MenuFrames f;
    f.draw = [&] { exchange_submenu(7, l, kChoices, false, q); };
    f.idle();
    EXPECT_TRUE(f.log.empty()) << index;
  }
  const shell::DockLayout l = one_chart(VenueCode::Binance);
  std::vector<UiAction> q;
  test::MenuFrames f;
  f.draw = [&] { exchange_submenu(8, l, kChoices, false, q); };  // a panel the layout lacks
  f.idle();
  EXPECT_TRUE(f.log.empty());
}

TEST(ExchangeSubmenu, RowsSwitchTheVenueOrRequestAConnection) {
  const struct {
    VenueCode current;
    const char* press;
    std::string queued;
    bool closes;
  } cases[] = {
      // The current venue does nothing and keeps the menu open.
      {VenueCode::Hyperliquid, "Hyperliquid perpetuals", "", false},
      {VenueCode::Replay, "Binance (public data)", "venue.set.binance@7", true},
      {VenueCode::Binance, "Binance.US", "venue.set.binanceus@7", true},
      {VenueCode::Synth, "Hyperliquid perpetuals", "venue.set.hyperliquid@7", true},
      // The form is about the exchange: no panel.
      {VenueCode::Binance, "Kraken: Request this connection", "connections.request:Kraken@none", true},
      {VenueCode::Binance, "Coinbase: Request this connection", "connections.request:Coinbase@none", true},
      // A disabled row takes no click.
      {VenueCode::Binance, "Kraken  (coming soon)", "", false},
  };
  for (const auto& c : cases) {
    std::vector<UiAction> q;
    bool closes = false;
    test::MenuFrames f;
    f.draw = [&] { closes |= exchange_menu_rows(7, c.current, kChoices, q); };
    f.click(c.press, [] {});
    EXPECT_EQ(queued_json(q), c.queued) << c.press;
    EXPECT_EQ(closes, c.closes) << c.press;
  }
}

TEST(ExchangeSubmenu, TheKeylessVenuesAreChoicesAndTheOthersComingSoon) {
  std::vector<UiAction> q;
  test::MenuFrames f;
  f.draw = [&] { (void)exchange_menu_rows(7, VenueCode::Replay, kChoices, q); };
  f.idle();
  for (const char* label : {"Binance (public data)", "Hyperliquid perpetuals", "Binance.US"}) {
    ASSERT_NE(f.find(label), nullptr) << label;
    EXPECT_TRUE(f.find(label)->enabled);
  }
  for (const char* label : {"Coinbase  (coming soon)", "Kraken  (coming soon)"}) {
    ASSERT_NE(f.find(label), nullptr) << label;
    EXPECT_FALSE(f.find(label)->enabled);
  }
  EXPECT_EQ(f.find("Coinbase"), nullptr);
}

TEST(EventsSubmenu, TheSettingsReadWithTheirDefaults) {
  const struct {
    const char* settings;
    bool show;
    std::string_view importance;
  } cases[] = {
      {R"({})", true, "big"},
      {R"({"events": 3})", true, "big"},
      {R"({"events": {"show": false}})", false, "big"},
      {R"({"events": {"show": "no", "importance": 2}})", true, "big"},
      {R"({"events": {"importance": "medium"}})", true, "medium"},
      {R"({"events": {"importance": "huge"}})", true, "huge"},
  };
  for (const auto& c : cases) {
    const core::JsonValue s = J(c.settings);
    const EventsChoice e = read_events_choice(&s);
    EXPECT_EQ(e.show, c.show) << c.settings;
    EXPECT_EQ(e.importance, c.importance) << c.settings;
  }
  EXPECT_TRUE(read_events_choice(nullptr).show);
}

TEST(EventsSubmenu, EachChangeQueuesTheOneMemberItChanges) {
  const struct {
    const char* settings;
    const char* press;
    const char* patch;
  } cases[] = {
      {R"({})", "Show big events on the chart", R"({"events":{"show":false}})"},
      {R"({"events": {"show": false, "importance": "all"}})", "Show big events on the chart",
       R"({"events":{"show":true}})"},
      {R"({"events": {"importance": "medium"}})", "All events", R"({"events":{"importance":"all"}})"},
      // The chosen one sends itself again.
      {R"({"events": {"importance": "medium"}})", "Big and medium events", R"({"events":{"importance":"medium"}})"},
      {R"({"events": {"importance": "huge"}})", "Big events only", R"({"events":{"importance":"big"}})"},
  };
  for (const auto& c : cases) {
    const core::JsonValue s = J(c.settings);
    std::vector<UiAction> q;
    test::MenuFrames f;
    f.draw = [&] { events_menu_rows(3, &s, q); };
    f.click(c.press, [] {});
    ASSERT_EQ(q.size(), 1u) << c.press;
    EXPECT_EQ(q[0].kind, UiActionKind::PanelPatch);
    EXPECT_EQ(q[0].panel, 3u);
    EXPECT_EQ(q[0].patch, J(c.patch)) << core::json_to_string(q[0].patch);
  }
}

TEST(EventsSubmenu, TheEntryIsAMenuButtonOutsideAMenu) {
  const core::JsonValue s = J("{}");
  std::vector<UiAction> q;
  test::MenuFrames f;
  f.draw = [&] { events_submenu(3, &s, false, q); };
  f.click("Events", [] {});
  // The list opened under the button: its rows are drawn the frame after the press.
  f.frame(-100, -100, false);
  EXPECT_NE(f.find("Show big events on the chart"), nullptr);
  EXPECT_NE(f.find("All events"), nullptr);
  EXPECT_TRUE(q.empty());
}

TEST(PositionRow, ThePositionThenADotAndTheDay) {
  test::MenuFrames f;
  f.draw = [&] { dom_position_row("You own 0.5 BTC at 64,000.00", "Today +12.50 USD"); };
  f.idle();
  ASSERT_EQ(f.log.size(), 2u);
  EXPECT_EQ(f.log[0].label, "position");
  EXPECT_EQ(f.log[1].label, "\xC2\xB7  Today +12.50 USD");
  EXPECT_GT(f.log[1].x0, f.log[0].x1);  // on one line
  EXPECT_EQ(f.log[1].y0, f.log[0].y0);
}

// A day text too long for a narrow ladder ends in ".." instead of being cut mid-figure,
// and the whole row shows on hover; a row with room (or no edge) shows it whole.
TEST(PositionRow, ANarrowRowEndsTheDayInDotsAndAddsNoTooltip) {
  const std::string position = "You own 0.5 BTC at 64,000.00", day = "Today +1,234.56 USD";
  float right = 0;
  test::MenuFrames f;
  f.draw = [&] { dom_position_row(position, day, right); };
  f.idle();
  ASSERT_EQ(f.log.size(), 2u);
  const float day_left = f.log[1].x0, day_right = f.log[1].x1;
  EXPECT_EQ(f.log[1].label, "\xC2\xB7  " + day) << "no edge: whole";
  struct Case {
    float right;
    bool whole;
  };
  const Case cases[] = {{day_right + 1, true}, {day_right - 4, false}, {day_left + 40, false}};
  for (const Case& c : cases) {
    right = c.right;
    f.idle();
    ASSERT_EQ(f.log.size(), 2u);
    const std::string& shown = f.log[1].label;
    if (c.whole) {
      EXPECT_EQ(shown, "\xC2\xB7  " + day) << c.right;
      continue;
    }
    EXPECT_TRUE(shown.ends_with("..")) << shown;
    EXPECT_TRUE(day.starts_with(shown.substr(4, shown.size() - 6))) << shown;
    EXPECT_LE(f.log[1].x1, c.right + 0.5f) << shown;
  }
  // The row is two labels and nothing more: hovering the cut day opens no tooltip.
  right = day_left + 40;
  f.idle();
  const float x = (f.log[1].x0 + f.log[1].x1) / 2, y = (f.log[1].y0 + f.log[1].y1) / 2;
  f.frame(x, y, false);
  f.frame(x, y, false);
  const ImGuiWindow* tip = ImGui::FindWindowByName("##Tooltip_00");
  EXPECT_FALSE(tip && tip->Active);
}

// A ladder narrower than the position sentence itself: the sentence is cut to end in ".."
// at the edge, rather than the panel clipping its price mid-figure.
TEST(PositionRow, ANarrowRowEndsThePositionInDotsToo) {
  const std::string position = "You own 0.5 BTC at 64,000.00", day = "Today +1,234.56 USD";
  float right = 0;
  test::MenuFrames f;
  f.draw = [&] { dom_position_row(position, day, right); };
  f.idle();
  ASSERT_EQ(f.log.size(), 2u);
  const float left = f.log[0].x0, whole = f.log[0].x1 - f.log[0].x0;
  right = left + whole / 2;
  f.idle();
  ASSERT_EQ(f.log.size(), 2u);
  EXPECT_LE(f.log[0].x1, right + 0.5f);
  EXPECT_GT(f.log[0].x1 - f.log[0].x0, whole / 4) << "the sentence is cut, not dropped";
  EXPECT_TRUE(f.log[1].label.starts_with("\xC2\xB7  ")) << f.log[1].label;
}

// The pause text under a narrow ladder's row ends in ".." at the edge rather than being
// cut mid-word by the panel; with room (or no edge) it shows whole.
TEST(PositionRow, ANarrowLadderEndsThePauseTextInDots) {
  const std::string pause =
      "Trading paused for 2 more minutes: today's loss limit was reached (closing orders still work)";
  float right = 0;
  test::MenuFrames f;
  f.draw = [&] { dom_pause_line(pause, right); };
  f.idle();
  ASSERT_EQ(f.log.size(), 1u);
  EXPECT_EQ(f.log[0].label, pause) << "no edge: whole";
  const float left = f.log[0].x0, end = f.log[0].x1;
  const float rights[] = {end + 1, end - 4, left + 60};
  for (const float r : rights) {
    right = r;
    f.idle();
    ASSERT_EQ(f.log.size(), 1u);
    const std::string& shown = f.log[0].label;
    if (r > end) {
      EXPECT_EQ(shown, pause);
      continue;
    }
    EXPECT_TRUE(shown.ends_with("..")) << shown;
    EXPECT_TRUE(pause.starts_with(shown.substr(0, shown.size() - 2))) << shown;
    EXPECT_LE(f.log[0].x1, r + 0.5f) << shown;
  }
}

}  // namespace
}  // namespace qx::app
