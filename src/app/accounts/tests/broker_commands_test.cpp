// The broker's command ids and the option chain's underlying.
#include <gtest/gtest.h>

#include "app/accounts/broker_commands.hpp"

namespace qx::app {
namespace {

TEST(BrokerCommands, IdsTakenAndTheirArguments) {
  using K = BrokerCommandKind;
  const struct {
    const char* id;
    std::optional<K> kind;
    const char* arg;
  } cases[] = {
      {"schwab.search:", K::search, ""},
      {"schwab.search:AAPL", K::search, "AAPL"},
      {"schwab.overlay:SPY", K::overlay, "SPY"},
      {"schwab.overlay", std::nullopt, ""},  // without the colon: left to the rest of the chain
      {"schwab.chain", K::chain, ""},
      {"schwab.chain: QQQ", K::chain_of, " QQQ"},
      {"schwab.chains", std::nullopt, ""},
      {"schwab.open.SPY   260116C00600000", K::open_contract, "SPY   260116C00600000"},
      {"schwab.signin", std::nullopt, ""},
      {"replay.open", std::nullopt, ""},
  };
  for (const auto& c : cases) {
    const auto got = broker_command_parse(c.id);
    ASSERT_EQ(got.has_value(), c.kind.has_value()) << c.id;
    if (!got) continue;
    EXPECT_EQ(got->kind, *c.kind) << c.id;
    EXPECT_EQ(got->arg, c.arg) << c.id;
  }
}

TEST(BrokerCommands, ChainUnderlying) {
  EXPECT_EQ(chain_underlying_of_symbol("SPY   260116C00600000"), "SPY");  // an option contract: its root
  EXPECT_EQ(chain_underlying_of_symbol("AAPL260116P00150000"), "AAPL");
  EXPECT_EQ(chain_underlying_of_symbol(" /ES:XCME "), "/ES");  // a futures text: before the colon
  EXPECT_EQ(chain_underlying_of_symbol("MSFT"), "MSFT");
  EXPECT_EQ(chain_underlying_of_arg(" QQQ"), "QQQ");
  EXPECT_EQ(chain_underlying_of_arg("SPY   260116C00600000"), "SPY   260116C00600000") << "not read as an option";
}

}  // namespace
}  // namespace qx::app
