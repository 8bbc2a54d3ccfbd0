#include "app/accounts/broker_commands.hpp"

#include "core/trim.hpp"
#include "feed_schwab/occ.hpp"

namespace qx::app {
std::optional<BrokerCommand> broker_command_parse(std::string_view id) {
  struct Prefix {
    std::string_view text;
    BrokerCommandKind kind;
  };
  constexpr Prefix kPrefixes[] = {{"schwab.search:", BrokerCommandKind::search},
                                  {"schwab.overlay:", BrokerCommandKind::overlay},
                                  {"schwab.chain:", BrokerCommandKind::chain_of},
                                  {"schwab.open.", BrokerCommandKind::open_contract}};
  if (id == "schwab.chain") return BrokerCommand{BrokerCommandKind::chain, {}};
  for (const Prefix& p : kPrefixes)
    if (id.starts_with(p.text)) return BrokerCommand{p.kind, std::string(id.substr(p.text.size()))};
  return std::nullopt;
}

std::string chain_underlying_of_symbol(std::string_view symbol) {
  if (auto occ = feed_schwab::parse_occ_option_symbol(symbol)) return occ->root;
  return chain_underlying_of_arg(symbol);
}

FeedAddDialog broker_overlay_request(uint64_t panel, std::string_view symbol) {
  FeedAddDialog d;
  d.exchange = "schwab";
  d.symbol = std::string(symbol);
  d.suggested = std::string(symbol);
  d.panel = panel;
  d.show_chart = true;
  return d;
}

std::string chain_underlying_of_arg(std::string_view arg) {
  return std::string(core::trim_space_tab(arg.substr(0, arg.find(':'))));
}

}  // namespace qx::app
