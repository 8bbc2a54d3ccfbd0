// A live session's instruments against the engine's numbering: each engine
// instrument reaches one session instrument and each session row comes back to
// one engine instrument, also when two markets carry the same venue and symbol
// (a practice engine gives every exchange's BTCUSDT the same name).
#include <gtest/gtest.h>

#include "app/trading/instrument_map.hpp"

namespace qx::app {
namespace {

core::Instrument named(uint32_t id, std::string_view symbol) {
  core::Instrument i;
  i.id = id;
  i.venue = core::VenueCode::Synth;
  i.symbol = *core::symbol_from_text(symbol);
  return i;
}

TEST(SessionInstrumentMap, EachMarketKeepsItsOwnSessionInstrument) {
  struct Case {
    const char* name;
    std::vector<core::Instrument> engine;
    std::vector<std::pair<uint32_t, uint32_t>> engine_to_session;
  };
  const std::vector<core::Instrument> session = {named(1, "BTCUSDT"), named(2, "ETHUSDT"), named(9, "BTCUSDT")};
  const Case cases[] = {
      {"same numbers", {named(1, "BTCUSDT"), named(2, "ETHUSDT"), named(9, "BTCUSDT")}, {{1, 1}, {2, 2}, {9, 9}}},
      // The layout's table changed: the same symbols in their order, under new numbers.
      {"renumbered", {named(4, "ETHUSDT"), named(5, "BTCUSDT"), named(6, "BTCUSDT")}, {{4, 2}, {5, 1}, {6, 9}}},
      // A number still held by its own market wins over the order of the list.
      {"one kept", {named(3, "BTCUSDT"), named(9, "BTCUSDT")}, {{3, 1}, {9, 9}}},
      // A third BTCUSDT has no session instrument left: its orders are not the others'.
      {"one more", {named(1, "BTCUSDT"), named(7, "BTCUSDT"), named(9, "BTCUSDT")}, {{1, 1}, {7, 0}, {9, 9}}},
  };
  for (const Case& c : cases) {
    SessionInstrumentMap m(session);
    m.set_engine(c.engine);
    for (const auto& [engine_id, session_id] : c.engine_to_session) {
      EXPECT_EQ(m.to_session(engine_id).value_or(0), session_id) << c.name << " " << engine_id;
      if (session_id != 0) EXPECT_EQ(m.to_engine(session_id).value_or(0), engine_id) << c.name << " " << engine_id;
    }
  }
}

}  // namespace
}  // namespace qx::app
