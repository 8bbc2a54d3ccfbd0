#pragma once
// The options area: the broker's option chain a trader opens for an underlying: rows around the
// price with tints, heat and tags, the smile, term structure and payoff card, and the contracts
// kept as recent and favourite; for a developer, the chain's state, view and per-frame upkeep over
// the program's one broker quote worker. Owns the library qx_app_options, the state OptionsApp
// (beside the feature windows), OptionsChainState and ContractLists, and the "Options chain"
// window. Uses (from ui/ only): accounts, chrome, macro, start, windows.
//
// The options chain window on the App: its state and its step in every frame. The chain
// asks the program's one broker quote worker, held by the Macro tab state.
#include <memory>
#include <optional>
#include <string_view>

#include "app/options/chain_view.hpp"
#include "macro/quotes/board.hpp"

namespace qx::app {

class App;

struct OptionsApp {
  OptionsChainState chain;
  // Scripted runs: a chain reply read from a file stands in for the worker's board.
  std::shared_ptr<const macro::ChainBook> fixture;
};

// Every frame, open or closed: the broker upkeep, the streamed contracts, and while the
// window is open the chain request, the window and what it asked for.
void options_chain_window(App& app);
// "schwab.chain" (the focused panel's underlying) and "schwab.chain:<symbol>".
void options_chain_open(App& app, std::string_view underlying);

}  // namespace qx::app
