#pragma once
// Pieces shared by the card files; never included elsewhere.
#include "sdk/panels/cards/event_card.hpp"

namespace qx::sdk::detail_cards {

// Closes a card: the source row, the fetch times, the link, the badge ("your feed",
// and "delayed" when asked) and the attribution. The link text goes in only when given.
void card_close(EventCard& c, const FundFields& f, std::string_view link, CardZone zone, bool delayed_badge);

}  // namespace qx::sdk::detail_cards
