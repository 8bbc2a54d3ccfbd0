#pragma once
// The one-time link offer: when the layout holds a chart together with a DOM
// or a tape and none of them is linked, the window "Switch symbols together?"
// offers to link them so they switch symbols together. The answer is kept in
// the layout ("link_offer_seen"), so the question does not come back.
#include <cstdint>

namespace qx::shell {
struct DockLayout;
}

namespace qx::app {

class App;

// At least two chart, DOM or tape panels, one of them a chart, none linked, and the offer not yet answered.
bool link_offer_needed(const shell::DockLayout& layout);

// The state byte: 2 not decided yet, 1 the offer is due, 0 no offer now.
inline constexpr uint8_t kLinkOfferUndecided = 2;

// Applies an answer (true: "Link"; false: "Not now").
void answer_link_offer(App& app, bool link);
// Decides and draws the offer (dialogs pass).
void link_offer_pass(App& app);

}  // namespace qx::app
