#pragma once
// The event card a press on a fundamentals panel pins: the card of the row or figure
// card under the point, with the band it sits in, for the host to place it beside.
#include <optional>

#include "sdk/host/panel.hpp"
#include "sdk/panels/cards/event_card.hpp"

namespace qx::fund_ui {

struct FundCardAt {
  sdk::EventCard card;
  float top = 0, bottom = 0;  // the row's (or figure card's) band, panel pixels
  bool calendar_row = false;
};

// None when the panel is no fundamentals panel, or nothing with an event lies under the
// point, or the point is on a link (a press there follows the link instead).
std::optional<FundCardAt> fund_card_at(const sdk::Panel& panel, float x, float y);

// The hit tags whose item a panel describes with its detail card: an event mark of
// a chart or a fundamentals panel, and a watchlist row.
inline constexpr uint32_t kDetailHitEvent = 21, kDetailHitWatchlistRow = 13;

// The card of what lies under the point when the panel's hit there is an event
// mark or a watchlist row and the panel has a detail card for it: its title, and
// its lines as the card's text.
std::optional<sdk::EventCard> detail_card_at(const sdk::Panel& panel, float x, float y);

}  // namespace qx::fund_ui
