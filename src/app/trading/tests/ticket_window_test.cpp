// The order ticket under the practice DOM, driven with ImGui input and no
// window: its fields and switches change the DOM's settings through queued
// patches, and turning one-click on asks for consent first.
#include <gtest/gtest.h>

#include <imgui.h>
#include <imgui_internal.h>
#include <algorithm>
#include <cfloat>
#include <chrono>

#include "app/app.hpp"
#include "app/chrome/ui_style.hpp"
#include "app/commands/ui_actions.hpp"
#include "app/panels/tab_body.hpp"
#include "app/start/starter_layout.hpp"
#include "app/tests/headless_app.hpp"
#include "app/trading/ticket_window.hpp"
#include "app/trading/trade_desk.hpp"
#include "core/json.hpp"
#include "core/multifeed.hpp"
#include "sdk/host/host.hpp"
#include "sdk/panels/chart/panel_chart.hpp"
#include "sdk/panels/chart/panel_parts.hpp"
#include "sdk/panels/dom/dom_panel.hpp"
#include "sdk/panels/tape/tape_panel.hpp"
#include "shell/layout.hpp"
#include "shell/layout_json.hpp"
#include "shell/settings.hpp"

namespace qx::app {
namespace {

using test::HeadlessApp;

class TicketWindow : public HeadlessApp {
 protected:
  uint64_t dom = 0;
  void start_practice() {
    StartOptions o;
    o.practice = true;
    start(o);
    frames_until_connected();
    for (auto& [id, slot] : app->panels)
      if (slot.kind == "dom") dom = id;
    ASSERT_NE(dom, 0u);
    // The practice account comes up on its own thread: its caption under the route takes a
    // line in the ticket, so the ticket is measured once the account is there.
    const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(60);
    do frame();
    while ((!ticket_ui(*app).rects.count(dom) || !paper_route_caption(*app, dom)) &&
           std::chrono::steady_clock::now() < until);
    ASSERT_TRUE(ticket_ui(*app).rects.count(dom)) << "the practice DOM draws its ticket";
    ASSERT_TRUE(paper_route_caption(*app, dom)) << "the practice account's caption";
    // The panels are laid out again around the caption's line in the frames after it came.
    for (int i = 0; i < 3; ++i) frame();
  }
  const sdk::DomModel& model() { return sdk::panel_as<sdk::DomPanel>(*app->panels.at(dom).host->panel)->model(); }
  TicketRects rects() { return ticket_ui(*app).rects.at(dom); }
};

// A DOM built from the layout starts with the order size of the setting
// ("0.01" by default), not with one lot of the instrument; a size typed into
// the ladder's layout entry wins over the setting when the panels are built again.
TEST_F(TicketWindow, ABuiltDomTakesItsOrderSizeFromItsEntryOrTheSetting) {
  start_practice();
  const int qty_exp = app->panels.at(dom).host->primary.qty_exp;  // the host is replaced below
  auto units = [&](int digits) {                                  // 10^(qty_exp - digits)
    int64_t u = 1;
    for (int i = digits; i < qty_exp; ++i) u *= 10;
    return u;
  };
  EXPECT_EQ(model().settings.order_qty, units(2)) << "0.01 at " << qty_exp << " decimals";
  shell::DockPanel* p = shell::layout_find_panel_mut(app->layout, dom);
  ASSERT_NE(p, nullptr);
  core::json_object_insert(p->settings, "order_size", core::JsonValue::string("0.5"));
  app->rebuild_all_panels(true);
  frame();
  EXPECT_EQ(model().settings.order_qty, 5 * units(1));
}

// A body with room for the compact ticket but not for its extra rows keeps the compact
// ticket (its toggle shown but unavailable) when the extra rows are asked for, instead of
// taking the ticket, and the way back, off the panel.
TEST_F(TicketWindow, ExtraRowsThatDoNotFitKeepTheCompactTicket) {
  start_practice();
  ticket_ui(*app).states.at(dom).extra_buttons = true;
  // The practice account's label under the route takes its line in the ticket with the extra rows.
  const float label = ImGui::GetTextLineHeight() + 3;
  const float w = 417, compact = ticket_height(w, 400, false, true, label),
              whole = ticket_height(w, 400, true, true, label);
  ASSERT_LT(compact, whole);
  const struct {
    float body;
    float ticket;
  } cases[] = {{whole + 121, whole}, {compact + 121, compact}, {compact + 119, 0}};
  for (const auto& c : cases)
    EXPECT_EQ(panel_ticket_height(*app, dom, w, c.body, c.body), c.ticket) << "body " << c.body;
}

// A size of eight decimals stands whole in the size field: in a field of 70 points its
// last digits would be cut off and the size every button trades could not be read; a big
// size with its eight decimals too, the field never reaching past the ticket's edge.
TEST_F(TicketWindow, TheSizeFieldShowsASizeOfEightDecimalsWhole) {
  start_practice();
  for (const char* text : {"0.00000001", "123456789.12345678"}) {
    ticket_ui(*app).states.at(dom).quantity_text = text;
    frame();
    ASSERT_EQ(ticket_ui(*app).states.at(dom).quantity_text, text);
    const std::array<float, 4> box = rects().size_box;
    const float need = ImGui::CalcTextSize(text).x + 2 * ImGui::GetStyle().FramePadding.x;
    EXPECT_GE(box[2], need) << text << ": field " << box[2] << " points wide";
    const std::array<float, 4> area = rects().area;
    EXPECT_LE(box[0] + box[2], area[0] + area[2] + 1) << text << ": inside the ticket";
  }
}

// A ticket too narrow for "Stop and target (stop 20 / target 40 ticks)" cuts the label with
// "..", and its hover then opens with the whole label on a line of its own: the distances
// still read somewhere. Where the label stands whole the hover is the one line of help.
TEST_F(TicketWindow, ACutStopAndTargetLabelIsWholeInItsHover) {
  start_practice();
  ImGuiIO& io = ImGui::GetIO();
  const auto hover_lines = [&]() {
    const std::array<float, 4> r = rects().bracket;
    io.MousePos = ImVec2(r[0] + 8, r[1] + r[3] / 2);
    // A few frames: a hover text takes its size in the frame after it first shows.
    const ImGuiWindow* tip = nullptr;
    for (int f = 0; f < 4; ++f) {
      frame();
      tip = nullptr;
      for (const ImGuiWindow* w : ImGui::GetCurrentContext()->Windows)
        if ((w->Flags & ImGuiWindowFlags_Tooltip) && w->Active) tip = w;
    }
    io.MousePos = ImVec2(-FLT_MAX, -FLT_MAX);
    frame();
    return tip ? int(tip->ContentSize.y / ImGui::GetTextLineHeightWithSpacing() + 0.5f) : 0;
  };
  const float whole = ImGui::CalcTextSize("Stop and target (stop 20 / target 40 ticks)").x;
  ASSERT_GT(rects().bracket[2], whole) << "the label stands whole";
  EXPECT_EQ(hover_lines(), 1);
  // The DOM narrowed in a narrower window, until its ticket cuts the label.
  for (const int w : {1100, 1000, 900, 800, 700, 640}) {
    tk.size = {w, 800};
    io.DisplaySize = ImVec2(float(w), 800);
    for (int i = 0; i < 3; ++i) frame();
    if (rects().area[2] < whole) break;
  }
  ASSERT_LT(rects().area[2], whole) << "a ticket too narrow for the label";
  EXPECT_LE(rects().bracket[0] + rects().bracket[2], rects().area[0] + rects().area[2] + 1) << "cut inside";
  EXPECT_EQ(hover_lines(), 2) << "the whole label, then the help";
}

TEST_F(TicketWindow, FieldsAndSwitchesPatchTheDom) {
  // The starter layout with its DOM given room for the compact ticket's extra rows (the
  // ticket shows only where the body keeps 120 points above it).
  shell::DockLayout l = build_starter_layout(starter_instruments());
  ASSERT_TRUE(l.root.is_split() && l.root.children.size() == 2 && l.root.children[1].ratios.size() == 2);
  l.root.children[1].ratios = {0.7f, 0.3f};
  ASSERT_TRUE(shell::layout_write_file(l, (dir / "layout.json").string()));
  start_practice();
  // The tab is lower than 560 points: the compact ticket, extra rows on request.
  EXPECT_FALSE(ticket_ui(*app).states.at(dom).extra_buttons);
  click(rects().more);
  EXPECT_TRUE(ticket_ui(*app).states.at(dom).extra_buttons);
  // A quick size sets the DOM's order size.
  const auto& inst = app->panels.at(dom).host->primary;
  click(rects().quick_first);
  int64_t want = 1;
  for (int i = 3; i < inst.qty_exp; ++i) want *= 10;
  EXPECT_EQ(model().settings.order_qty, want) << "0.001 at " << int(inst.qty_exp) << " decimals";
  // The size picked already, typed another way: a click puts the quick size's own text back.
  ticket_ui(*app).states.at(dom).quantity_text = "0.0010";
  click(rects().quick_first);
  EXPECT_EQ(ticket_ui(*app).states.at(dom).quantity_text, "0.001");
  EXPECT_EQ(model().settings.order_qty, want);
  // The bracket switch.
  EXPECT_FALSE(model().settings.use_bracket);
  click(rects().bracket);
  EXPECT_TRUE(model().settings.use_bracket);
  ASSERT_TRUE(model().settings.bracket);
  // One-click: without the explanation switched off, the consent window decides; the DOM stays as it is.
  app->trade->one_click_dont_show = true;  // left ticked by an earlier question
  click(rects().one_click);
  EXPECT_EQ(app->trade->one_click_request, dom);
  EXPECT_FALSE(app->trade->one_click_dont_show) << "every question starts with the box clear";
  const ImGuiWindow* asked = ImGui::FindWindowByName("Turn on one-click trading?");
  EXPECT_TRUE(asked && asked->WasActive) << "the question is shown";
  EXPECT_FALSE(model().settings.one_click);
  app->trade->one_click_request.reset();
  (void)shell::shell_settings_set_text(app->settings, "trading.one_click_hint_off", core::JsonValue::boolean(true));
  click(rects().one_click);
  EXPECT_FALSE(app->trade->one_click_request);
  EXPECT_TRUE(model().settings.one_click) << "paper route with the explanation off: at once";
  click(rects().one_click);
  EXPECT_FALSE(model().settings.one_click) << "turning it off never asks";
}

// "Buy limit" and "Sell limit" write their labels in the theme's own text colours on buying
// and on selling where those read on the buttons' fills: in the default theme a dark green
// (#00211C) on its green and a dark red (#2A0716) on its red, not plain black.
TEST_F(TicketWindow, TheLimitButtonsTakeTheThemesTextOnBuyAndOnSell) {
  // The DOM given room for the compact ticket's extra rows, where the limit buttons stand.
  shell::DockLayout l = build_starter_layout(starter_instruments());
  ASSERT_TRUE(l.root.is_split() && l.root.children.size() == 2 && l.root.children[1].ratios.size() == 2);
  l.root.children[1].ratios = {0.7f, 0.3f};
  ASSERT_TRUE(shell::layout_write_file(l, (dir / "layout.json").string()));
  start_practice();
  ASSERT_EQ(shell::settings_theme_name(app->settings), "neon");
  ticket_ui(*app).states.at(dom).extra_buttons = true;
  frame();
  frame();
  const std::array<uint32_t, 2> label = rects().limit_label;
  EXPECT_EQ(label[0], 0xFF1C2100u) << std::hex << label[0];
  EXPECT_EQ(label[1], 0xFF16072Au) << std::hex << label[1];
}

// The market button's price stands in the monospace face at 12 points, so its digits keep
// their places as the price ticks; label and price are centred in the button together.
TEST_F(TicketWindow, TheMarketButtonsPriceIsInTheMonospaceFace) {
  start_practice();
  ImFont* mono = ui_mono_font();
  ASSERT_NE(mono, ImGui::GetFont()) << "the look has a monospace face";
  const auto spec = panel_ticket_spec(*app, dom);
  ASSERT_TRUE(spec);
  const auto& inst = app->panels.at(dom).host->primary;
  const TicketRects r = rects();
  const auto b = ticket_row_buttons(0, r.compact, *spec, inst);
  ASSERT_FALSE(b[0].price_text.empty());
  // Prices differ between frames: the button is measured against the text of the same frame.
  const std::string& price = b[0].price_text;
  const float want = mono->CalcTextSizeA(12, FLT_MAX, 0, price.c_str()).x;
  const float proportional = ImGui::GetFont()->CalcTextSizeA(12, FLT_MAX, 0, price.c_str()).x;
  ASSERT_NE(want, proportional) << "the two faces tell apart on " << price;
  EXPECT_FLOAT_EQ(r.buy_market_price[2], want) << price;
  const float left = r.buy_market_price[0] - r.buy_market[0];
  const float right = r.buy_market[0] + r.buy_market[2] - (r.buy_market_price[0] + r.buy_market_price[2]);
  if (!r.compact) EXPECT_NEAR(left, right, 1.0f) << "a large button centres its price under the label";
  EXPECT_GE(r.buy_market_price[1], r.buy_market[1]);
  EXPECT_LE(r.buy_market_price[1] + r.buy_market_price[3], r.buy_market[1] + r.buy_market[3]);
}

// A chart trades from a ticket of its own while it shows its order book: the
// ticket comes and goes with the book, its size field patches the chart, and
// "Buy Mkt" asks the usual question naming the paper account.
TEST_F(TicketWindow, AChartShowingItsBookGetsATicket) {
  start_practice();
  uint64_t chart = 0;  // the candle chart (the heat map is a chart too, and shows no book beside it)
  for (auto& [id, slot] : app->panels)
    if (slot.kind == "chart" && slot.host)
      if (const auto* c = sdk::panel_as<sdk::ChartPanel>(*slot.host->panel))
        if (c->parts().nav.view_kind == sdk::ChartViewKind::Candle) chart = id;
  ASSERT_NE(chart, 0u);
  auto panel = [&]() -> sdk::ChartPanel& {
    return *sdk::panel_as<sdk::ChartPanel>(*app->panels.at(chart).host->panel);
  };
  if (panel().parts().nav.show_orderbook) {
    apply_ui_action(*app, ui_panel_command("chart.toggle_orderbook", chart));
    frame();
  }
  ASSERT_FALSE(panel().parts().nav.show_orderbook);
  EXPECT_FALSE(panel_has_ticket(*app, chart)) << "a chart without its book reports no ticket";
  EXPECT_FALSE(ticket_ui(*app).rects.count(chart));
  core::JsonValue patch = core::JsonValue::object();
  core::json_object_insert(patch, "show_orderbook", core::JsonValue::boolean(true));
  apply_ui_action(*app, ui_panel_patch(patch, chart));
  for (int i = 0; i < 3; ++i) frame();
  ASSERT_TRUE(panel_has_ticket(*app, chart));
  ASSERT_TRUE(ticket_ui(*app).rects.count(chart)) << "drawn under the chart";
  const TicketRects r = ticket_ui(*app).rects.at(chart);
  const std::array<float, 4> body = app->panels.at(chart).rect;  // x0, y0, x1, y1 of what is left above it
  EXPECT_LE(body[3], r.area[1] + 0.5f) << "the chart's picture ends where its ticket begins";
  // A quick size is the chart's order size.
  click(r.quick_first);
  const auto& inst = app->panels.at(chart).host->primary;
  int64_t want = 1;
  for (int i = 3; i < inst.qty_exp; ++i) want *= 10;
  EXPECT_EQ(panel().state().settings.order_qty, want);
  EXPECT_EQ(panel().parts().nav.order_qty, want) << "the chart's orders use it";
  // The market buy is asked about first, for the account the ticket names.
  for (auto until = std::chrono::steady_clock::now() + std::chrono::seconds(30);
       !ticket_row_buttons(0, true, panel_ticket_spec(*app, chart).value(), inst)[0].enabled &&
       std::chrono::steady_clock::now() < until;)
    frame();
  ASSERT_FALSE(app->trade->pending);
  click(ticket_ui(*app).rects.at(chart).buy_market);
  ASSERT_TRUE(app->trade->pending) << "confirmation is on by default";
  EXPECT_EQ(app->trade->pending->panel, chart);
  EXPECT_EQ(app->trade->pending->question.rfind("PAPER: Buy ", 0), 0u) << app->trade->pending->question;
}

// A chart comparing another market lists it in its legend: waiting until its
// bars arrive, then its scale and its change since the first bar.
TEST_F(TicketWindow, AChartsCompareSeriesShowInItsLegend) {
  start_practice();
  uint64_t chart = 0;
  for (auto& [id, slot] : app->panels)
    if (slot.kind == "chart" && slot.host && sdk::panel_as<sdk::ChartPanel>(*slot.host->panel)) chart = id;
  ASSERT_NE(chart, 0u);
  EXPECT_TRUE(chart_legend_rows(*sdk::panel_as<sdk::ChartPanel>(*app->panels.at(chart).host->panel)).empty());
  core::JsonValue patch = core::JsonValue::object();
  core::json_object_insert(
      patch, "compare",
      core::json_parse(R"([{"instrument":2,"venue":"binance","symbol":"ETHUSDT","mode":"percent"}])").value());
  apply_ui_action(*app, ui_panel_patch(patch, chart));
  frame();
  auto& panel = *sdk::panel_as<sdk::ChartPanel>(*app->panels.at(chart).host->panel);
  auto rows = chart_legend_rows(panel);
  ASSERT_EQ(rows.size(), 1u);
  const std::string name = core::feed_label(panel.state().settings.compare.at(0).feed);
  EXPECT_EQ(rows[0].label, name + " - waiting for data");
  EXPECT_TRUE(rows[0].dimmed);
  // The compared closes as the chart's data step keeps them: a rise of 1.5 % since the first bar.
  panel.parts().compare.series = {{{1, 2000.0}, {2, 2030.0}}};
  rows = chart_legend_rows(panel);
  EXPECT_FALSE(rows[0].dimmed);
  EXPECT_EQ(rows[0].label, name + " (% from start)  +1.50%");
  EXPECT_NE(rows[0].help.find(". Latest price 2030 USDT"), std::string::npos) << rows[0].help;
}

// A tape lists the feeds of its feed list under its header, one row each (its own main
// feed is not one of them), each bulleted in the colour of its exchange tag, with the
// tape's help sentence, wrapped at the tape's width.
TEST_F(TicketWindow, ATapeWithOverlayFeedsShowsItsLegend) {
  start_practice();
  uint64_t tape = 0;
  for (auto& [id, slot] : app->panels)
    if (slot.kind == "tape" && slot.host && sdk::panel_as<sdk::TapePanel>(*slot.host->panel)) tape = id;
  ASSERT_NE(tape, 0u);
  const auto legend_height = [&](float w = 600) {
    ImGui::NewFrame();
    ImGui::Begin("legend");
    const float h = draw_feed_legend(*app, tape, {0, 0, w, 300});
    ImGui::End();
    ImGui::EndFrame();
    return h;
  };
  EXPECT_EQ(legend_height(), 0) << "an empty feed list, no legend";
  const core::Instrument main = app->panels.at(tape).host->primary;
  // Other practice markets as the feeds: ones the engine knows.
  ASSERT_GE(app->layout.instruments.size(), 3u);
  ASSERT_NE(main.id, 2u);
  ASSERT_NE(main.id, 3u);
  const auto set_feeds = [&](std::vector<core::FeedRef> list) {
    core::JsonValue patch = core::JsonValue::object();
    core::JsonValue feeds = core::JsonValue::array();
    for (const core::FeedRef& f : list) feeds.arr.push_back(core::feed_ref_to_json(f));
    core::json_object_insert(patch, "overlay_feeds", std::move(feeds));
    apply_ui_action(*app, ui_panel_patch(patch, tape));
    frame();
  };
  const core::FeedRef coinbase{app->layout.instruments[1].symbol, 2, core::VenueCode::Coinbase};
  set_feeds({coinbase});
  const auto& model = sdk::panel_as<sdk::TapePanel>(*app->panels.at(tape).host->panel)->model();
  ASSERT_EQ(model.settings.overlay_feeds.size(), 1u) << (app->toasts.empty() ? "" : app->toasts.back().text);
  // One feed, one row: one line as tall as its bullet's size (22) with 2 points above and below it.
  EXPECT_FLOAT_EQ(legend_height(), 2 + 22 + 2) << "the legend takes its line under the header";
  auto rows = tape_legend_rows(model, main);
  ASSERT_EQ(rows.size(), 1u);
  EXPECT_EQ(rows[0].label, core::feed_label(coinbase));
  EXPECT_EQ(rows[0].help,
            "Trades of this feed carry its exchange tag and currency; prices are never converted between "
            "currencies.");
  EXPECT_FALSE(rows[0].dimmed);
  EXPECT_EQ(rows[0].color_index, 0);
  // The bullet in the colour of the feed's exchange (red in the lowest byte).
  const core::FeedRef first = model.settings.primary_feed.value_or(core::FeedRef{main.symbol, main.id, main.venue});
  ASSERT_EQ(first.venue, core::VenueCode::Binance);
  EXPECT_EQ(rows[0].color, 0xFFE9B456u) << "Coinbase's own";

  // Two feeds: a tape as wide as its widest feed puts each feed on a line of its own;
  // narrower than a label, the label goes on over the next line between its words, no
  // word cut away.
  const core::FeedRef kraken{app->layout.instruments[2].symbol, 3, core::VenueCode::Kraken};
  set_feeds({coinbase, kraken});
  ASSERT_EQ(model.settings.overlay_feeds.size(), 2u) << (app->toasts.empty() ? "" : app->toasts.back().text);
  rows = tape_legend_rows(model, main);
  ASSERT_EQ(rows.size(), 2u);
  EXPECT_EQ(rows[1].label, core::feed_label(kraken));
  EXPECT_EQ(rows[1].color_index, 1);
  ImFont* font = ImGui::GetFont();
  float widest = 0;
  for (const FeedLegendRow& r : rows)
    widest = std::max(widest, font->CalcTextSizeA(22, FLT_MAX, 0, "\xE2\x80\xA2 ").x +
                                  font->CalcTextSizeA(11, FLT_MAX, 0, r.label.c_str()).x);
  EXPECT_FLOAT_EQ(legend_height(widest + 2 * 4 + 1), 2 + 2 * 22 + 2);
  EXPECT_GT(legend_height(widest / 2 + 2 * 4), 2 + 2 * 22 + 2);
}

// The legend's hover text stands its lines one under the other, each wrapped at 420 points:
// a long help sentence never runs out as one line across the screen.
TEST_F(TicketWindow, TheLegendsHoverTextWrapsAt420Points) {
  start_practice();
  uint64_t tape = 0;
  for (auto& [id, slot] : app->panels)
    if (slot.kind == "tape" && slot.host && sdk::panel_as<sdk::TapePanel>(*slot.host->panel)) tape = id;
  ASSERT_NE(tape, 0u);
  ASSERT_GE(app->layout.instruments.size(), 2u);
  core::JsonValue patch = core::JsonValue::object();
  core::JsonValue feeds = core::JsonValue::array();
  feeds.arr.push_back(core::feed_ref_to_json({app->layout.instruments[1].symbol, 2, core::VenueCode::Coinbase}));
  core::json_object_insert(patch, "overlay_feeds", std::move(feeds));
  apply_ui_action(*app, ui_panel_patch(patch, tape));
  frame();
  const auto& model = sdk::panel_as<sdk::TapePanel>(*app->panels.at(tape).host->panel)->model();
  const auto rows = tape_legend_rows(model, app->panels.at(tape).host->primary);
  ASSERT_EQ(rows.size(), 1u);
  ASSERT_GT(ImGui::CalcTextSize(rows[0].help.c_str()).x, 420) << "a help line longer than the limit";
  ImGui::GetIO().MousePos = ImVec2(60, 72);  // on the legend's row
  ImGuiWindow* tip = nullptr;
  for (int f = 0; f < 3; ++f) {
    ImGui::NewFrame();
    ImGui::SetNextWindowPos(ImVec2(0, 0));
    ImGui::SetNextWindowSize(ImVec2(600, 300));
    ImGui::Begin("legend", nullptr, ImGuiWindowFlags_NoDecoration);
    draw_feed_legend(*app, tape, {20, 60, 560, 200});
    ImGui::End();
    tip = nullptr;
    for (ImGuiWindow* w : ImGui::GetCurrentContext()->Windows)
      if ((w->Flags & ImGuiWindowFlags_Tooltip) && w->Active) tip = w;
    ImGui::EndFrame();
  }
  ASSERT_TRUE(tip) << "the hover text shows";
  EXPECT_LE(tip->ContentSize.x, 420.5f);
  EXPECT_GT(tip->ContentSize.y, 1.5f * ImGui::GetTextLineHeight()) << "the sentence goes on over a second line";
}

// A DOM's legend: overlay feeds not added together are listed "not combined";
// added together, each feed says how it relates to the main one, the main feed
// first, and crossed books add the shaded-rows line.
TEST(DomFeedLegend, RowsFollowTheOverlayFeedsAndTheCombinedBook) {
  sdk::DomModel m = sdk::dom_model_new();
  EXPECT_TRUE(dom_legend_rows(m, 0xFF00FFFFu).empty()) << "no overlay feeds, no legend";
  core::FeedRef us{*core::symbol_from_text("BTCUSDT"), 9, core::VenueCode::BinanceUs};
  core::FeedRef perp{*core::symbol_from_text("BTC-PERP"), 6, core::VenueCode::Hyperliquid};
  m.settings.overlay_feeds = {us, perp};
  auto rows = dom_legend_rows(m, 0xFF00FFFFu);
  ASSERT_EQ(rows.size(), 2u);
  EXPECT_EQ(rows[0].label, core::feed_label(us) + " - not combined");
  EXPECT_TRUE(rows[1].dimmed);
  EXPECT_EQ(rows[1].color_index, 1);
  // Each in its venue's colour lightened by 0.28 for each place before it (red in the lowest byte).
  EXPECT_EQ(rows[0].color, 0xFF42E4F0u) << "Binance.US's own, #F0E442";
  EXPECT_EQ(rows[1].color, 0xFF47BAEDu) << "the other venues' #E69F00 lightened once";

  m.settings.combined_book = true;
  sdk::CombinedFeedEntry main;
  main.label = *core::symbol_from_text("BTCUSDT");
  main.instrument = 1;
  main.venue = static_cast<uint8_t>(core::VenueCode::Binance);
  sdk::CombinedFeedEntry merged = main;
  merged.instrument = 9;
  merged.venue = static_cast<uint8_t>(core::VenueCode::BinanceUs);
  merged.relation = sdk::FeedRelation::SameMarket;
  merged.has_basis = true;
  merged.value = 0.5f;
  sdk::CombinedFeedEntry apart = merged;
  apart.label = *core::symbol_from_text("BTC-PERP");
  apart.instrument = 6;
  apart.venue = static_cast<uint8_t>(core::VenueCode::Hyperliquid);
  apart.relation = sdk::FeedRelation::OtherQuote;
  main.book_kind = 2;
  merged.book_kind = 1;
  apart.book_kind = 0;
  m.combined.legend = {main, merged, apart};
  m.combined.colors = {1, 2, 3, 0, 0};
  m.combined.crossed = true;
  rows = dom_legend_rows(m, 0xFF00FFFFu);
  ASSERT_EQ(rows.size(), 4u);
  EXPECT_EQ(rows[0].help.rfind(core::feed_label({main.label, 1, core::VenueCode::Binance}) + ": main feed.", 0), 0u)
      << rows[0].help;
  EXPECT_NE(rows[1].help.find(": merged. Its middle price is "), std::string::npos) << rows[1].help;
  // Each help sentence ends with the kind of book its feed keeps.
  const char* books[] = {" Book: Order by order (MBO).", " Book: Price levels (aggregated).", " Book: No book."};
  for (size_t i = 0; i < 3; ++i) EXPECT_TRUE(rows[i].help.ends_with(books[i])) << rows[i].help;
  EXPECT_NE(rows[2].label.find(" - kept apart (other currency)"), std::string::npos) << rows[2].label;
  EXPECT_TRUE(rows[2].dimmed);
  EXPECT_EQ(rows[2].color, 3u);
  EXPECT_EQ(rows[3].label, "Shaded rows: a price gap between exchanges");
  EXPECT_EQ(rows[3].color, 0xFF00FFFFu);
}

}  // namespace
}  // namespace qx::app
