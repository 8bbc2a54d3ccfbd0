#pragma once
// The order ticket under a DOM and the marks drawn over trading panels' bodies:
// the App keeps one `TicketUi` with what they remember between frames.
#include <array>
#include <cstdint>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "app/trading/legend.hpp"
#include "app/trading/ticket_model.hpp"
#include "sdk/panels/dom/dom_captions.hpp"

namespace qx::core {
struct Instrument;
}
namespace qx::sdk {
struct DomModel;
struct TapeModel;
class ChartPanel;
}  // namespace qx::sdk

namespace qx::app {

class App;

// Where a ticket drew its main widgets last frame (x, y, w, h in window points),
// so tests and scripted input can find them.
struct TicketRects {
  std::array<float, 4> buy_market{}, more{}, bracket{}, quick_first{}, one_click{};
  std::array<float, 4> size_box{};          // the size field
  std::array<float, 4> buy_market_price{};  // where the market button's price text stands
  std::array<float, 4> area{};              // the whole ticket
  std::array<uint32_t, 2> limit_label{};    // the label colours of "Buy limit" and "Sell limit"
  bool compact = false;
};

// What the ticket and the body marks keep between frames.
struct TicketUi {
  std::map<uint64_t, TicketState> states;  // by panel id, made the first time a ticket is drawn
  std::map<uint64_t, TicketRects> rects;   // by panel id
  HoverTradesCache hover;                  // the trades card of a ladder row
  CardRest rest;                           // where the pointer rests for the trades card
  uint64_t rest_frame = 0;                 // the App frame that last looked at the resting pointer
  // Safety limits: the engine generation they were last applied to and the settings then.
  uint64_t limits_generation = UINT64_MAX;
  std::string limits_settings;
};

// The App's ticket memory, made on first use.
TicketUi& ticket_ui(App& app);

// False while a ladder row's trades card is due: the pointer rested on a row in the last
// frame and its rest has not yet run out, or the trades it asked the engine for have not
// come back. A script's "wait ready" then waits for the card instead of the wall clock.
bool trades_card_settled(const App& app);

// What panel `id` reports to its order ticket: a DOM with an instrument always, a chart
// while it shows its order book beside the candles or the footprint; none otherwise.
std::optional<TicketSpec> panel_ticket_spec(App& app, uint64_t id);
// Whether panel `id` draws an order ticket under its body.
bool panel_has_ticket(App& app, uint64_t id);

// A panel's position in an instrument on the account its orders go to: a live
// session's own record when the panel is routed to one, else the paper account's;
// none when flat. A session that gives only its size leaves the position unpriced.
struct RoutedPosition {
  __int128 cost = 0;  // price in ticks x size
  int64_t size = 0;   // size units, positive long
  int64_t pnl = 0;    // open profit or loss, millionths
  bool priced = true;
};
std::optional<RoutedPosition> route_position(App& app, uint64_t panel, uint32_t instrument);
// The ticket height a panel body of `w` x `h` points gives up, 0 when no ticket fits.
float panel_ticket_height(App& app, uint64_t id, float w, float h, float tab_height);
// The legend rows of a DOM with overlay feeds: one per merged feed (and the
// crossed-books row) while its book adds them together, else one "not combined"
// row per overlay feed; none without overlay feeds.
std::vector<FeedLegendRow> dom_legend_rows(const sdk::DomModel& m, uint32_t crossed_color);
// The legend rows of a tape with overlay feeds: its main feed (`inst` unless the
// tape names one), then each overlay feed, bulleted in the colour the tape writes
// that feed's exchange tag in; none without overlay feeds.
std::vector<FeedLegendRow> tape_legend_rows(const sdk::TapeModel& m, const core::Instrument& inst);
// A chart's compare series as legend rows (name, scale, change since the first bar).
std::vector<FeedLegendRow> chart_legend_rows(const sdk::ChartPanel& chart);
// The legend of a DOM or tape with overlay feeds or a chart with compare series: one bullet and label per feed, its
// help sentences in the tooltip. Drawn at the top of `body` (x, y, w, h); the
// height it took (0 without a legend).
float draw_feed_legend(App& app, uint64_t id, std::array<float, 4> body);
// The caption of a ladder's account: on the paper account what the user holds in the symbol,
// today's result with the safety limits and why trading is paused; on a live account the
// same from its session, with "limits not set" and "NOT ARMED: orders are refused" as they
// apply. None for other panels and while a live session cannot tell.
std::optional<sdk::AccountCaption> panel_account_caption(App& app, uint64_t id);
// The paper account's caption for a panel whose orders do not go to a live account, as the
// label under the ticket's route; none without a paper account.
std::optional<sdk::AccountCaption> paper_route_caption(App& app, uint64_t id);
// The trades card of the DOM ladder row or chart price row under (x, y) (panel pixels)
// once the pointer rested there 350 ms; false when no card shows this frame. A hover
// text at the point that already tells the row's queue or blocks keeps the card away.
bool draw_trades_card(App& app, uint64_t id, float x, float y, std::string_view hover_text = {});
// The card's lines as a tooltip at the pointer, or under the panel's hover text box
// (x, y, w, h) when that shows too: the heading strong, the last line weak.
void trades_card_tooltip(const std::vector<std::string>& lines, std::optional<std::array<float, 4>> hover_box);
// Draws the order ticket of panel `id` into `rect` (x, y, w, h, window points) and queues its actions.
void draw_order_ticket(App& app, uint64_t id, std::array<float, 4> rect, float tab_height);
// Draws the account chip, the one-click badge, the position label and the quick
// button over a DOM's body rectangle (x, y, w, h); a chart gets the same but the
// position label.
void draw_body_marks(App& app, uint64_t id, std::array<float, 4> body);
// Where a DOM body of (x, y, w, h) shows its "Center" button and a chart its
// "Now" button; zero size for other panels and bodies too small for it.
std::array<float, 4> quick_button_rect(App& app, uint64_t id, std::array<float, 4> body);
// The line the bottom of that button stands on in a body (x, y, w, h), in window points:
// 4 points above the end of the panel's own area when it reports one, else 6 points
// above the inset kept clear for the time scale.
float quick_button_line(App& app, uint64_t id, std::array<float, 4> body);

}  // namespace qx::app
