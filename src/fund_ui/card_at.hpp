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

}  // namespace qx::fund_ui
