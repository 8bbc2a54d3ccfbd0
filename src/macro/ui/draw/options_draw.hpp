#pragma once
// The Options page's toolkit fields (the underlying combo box, the symbol entry, the
// strikes-each-side field and the payoff's strategy and strikes), placed over the
// painted page where its last paint left room for them.
#include <array>

namespace qx::macro_ui {

struct MacroTabState;

// `origin` is the screen position of the painted page's top-left corner.
void options_page_widgets(MacroTabState& s, std::array<float, 2> origin);

}  // namespace qx::macro_ui
