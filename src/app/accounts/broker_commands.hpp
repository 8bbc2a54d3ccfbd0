#pragma once
// The broker's command ids ("schwab." and an action) used by links and buttons of the
// broker's windows: symbol search, an overlay of a broker symbol on a panel, the option
// chain and switching a panel to one option contract. The sign-in commands belong to the
// dispatcher; the chain window is the options area's.
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "app/accounts/feed_change.hpp"

namespace qx::app {

enum class BrokerCommandKind : uint8_t { search, overlay, chain, chain_of, open_contract };

struct BrokerCommand {
  BrokerCommandKind kind = BrokerCommandKind::search;
  std::string arg;
};

// "schwab.search:<query>", "schwab.overlay:<symbol>", "schwab.chain", "schwab.chain:<symbol>",
// "schwab.open.<contract>"; none for any other id (it goes on through the dispatcher).
std::optional<BrokerCommand> broker_command_parse(std::string_view id);
// The chain's underlying for a panel's symbol: an OCC option's root, else the text before
// its first ":" with blanks trimmed.
std::string chain_underlying_of_symbol(std::string_view symbol);
// "schwab.overlay:<symbol>": the broker's symbol added to `panel` as a further feed (a
// compare line on its charts), its main feed left as it is.
FeedAddDialog broker_overlay_request(uint64_t panel, std::string_view symbol);
// The underlying given with "schwab.chain:": the text before its first ":", trimmed.
std::string chain_underlying_of_arg(std::string_view arg);

}  // namespace qx::app
