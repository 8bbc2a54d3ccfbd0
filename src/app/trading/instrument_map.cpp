/*
 * Translates instrument ids between the engine's numbering and a session's, pairing the two by
 * venue and symbol. set_engine builds two lists that mirror each other, and the lookups and
 * map_to_session read them, so until it has run every id counts as not traded. The session's own
 * list is fixed at construction.
 */
#include "app/trading/instrument_map.hpp"

#include <algorithm>
#include <variant>

namespace qx::app {

namespace {

std::optional<uint32_t> find(const std::vector<std::pair<uint32_t, uint32_t>>& m, uint32_t id) {
  for (const auto& [from, to] : m)
    if (from == id) return to;
  return std::nullopt;
}

}  // namespace

SessionInstrumentMap::SessionInstrumentMap(std::vector<core::Instrument> session) : session_(std::move(session)) {}

void SessionInstrumentMap::set_engine(const std::vector<core::Instrument>& engine) {
  bool same = engine.size() == engine_.size();
  // Compares place by place, so the same instruments in another order also cause a rebuild.
  for (size_t i = 0; same && i < engine.size(); ++i)
    same = engine_[i].first == engine[i].id && engine_[i].second.first == uint8_t(engine[i].venue) &&
           engine_[i].second.second == engine[i].symbol.view();
  if (same) return;
  engine_.clear();
  to_session_.clear();
  to_engine_.clear();
  // One session instrument per engine instrument. A practice engine names the same
  // symbol of two exchanges alike (Binance's and Binance.US's BTCUSDT), so the one of
  // the same number is taken first, then the first of that name no other took: two
  // markets never share one session instrument, its orders nor its price.
  const auto alike = [](const core::Instrument& a, const core::Instrument& b) {
    return a.venue == b.venue && a.symbol.view() == b.symbol.view();
  };
  std::vector<bool> taken(session_.size(), false);
  // An entry equal to session_.size() means that no session instrument was found.
  std::vector<size_t> pick(engine.size(), session_.size());
  for (size_t i = 0; i < engine.size(); ++i)
    for (size_t k = 0; k < session_.size(); ++k)
      if (!taken[k] && session_[k].id == engine[i].id && alike(session_[k], engine[i])) {
        taken[k] = true;
        pick[i] = k;
        break;
      }
  // The test on pick skips what the first pass matched and ends the search at the first hit. With
  // session ids 1 and 2 and engine ids 5 and 1, all of one name, the first pass gives 1 to 1 and
  // this one gives 2 to 5; a single pass by name would have crossed them.
  for (size_t i = 0; i < engine.size(); ++i)
    for (size_t k = 0; k < session_.size() && pick[i] == session_.size(); ++k)
      if (!taken[k] && alike(session_[k], engine[i])) {
        taken[k] = true;
        pick[i] = k;
      }
  for (size_t i = 0; i < engine.size(); ++i) {
    const core::Instrument& e = engine[i];
    engine_.push_back({e.id, {uint8_t(e.venue), std::string(e.symbol.view())}});
    // Stays in engine_ all the same, so engine_symbol can still name an instrument the session
    // lacks.
    if (pick[i] == session_.size()) continue;
    to_session_.emplace_back(e.id, session_[pick[i]].id);
    to_engine_.emplace_back(session_[pick[i]].id, e.id);
  }
}

std::optional<uint32_t> SessionInstrumentMap::to_session(uint32_t engine_id) const {
  return find(to_session_, engine_id);
}

std::optional<uint32_t> SessionInstrumentMap::to_engine(uint32_t session_id) const {
  return find(to_engine_, session_id);
}

// An id without a partner is left in the engine's numbering, where the same number can mean
// another symbol to the session. That is why a returned value has to stop the message.
std::optional<uint32_t> SessionInstrumentMap::map_to_session(oms::OmsMessage& m) const {
  std::optional<uint32_t> missing;
  auto map = [&](uint32_t& id) {
    if (const auto s = to_session(id)) {
      id = *s;
    } else if (!missing) {
      missing = id;
    }
  };
  std::visit(
      [&](auto& msg) {
        using T = std::decay_t<decltype(msg)>;
        if constexpr (std::is_same_v<T, oms::MsgNew>) {
          map(msg.request.instrument_id);
        } else if constexpr (std::is_same_v<T, oms::MsgNewBracket> || std::is_same_v<T, oms::MsgNewWithExits>) {
          map(msg.entry.instrument_id);
        } else if constexpr (std::is_same_v<T, oms::MsgCancelAll>) {
          // Without has_instrument the id field carries no meaning, so it must not be reported as
          // not traded.
          if (msg.has_instrument) map(msg.instrument_id);
        } else if constexpr (std::is_same_v<T, oms::MsgFlatten> || std::is_same_v<T, oms::MsgReverse> ||
                             std::is_same_v<T, oms::MsgClosePart>) {
          map(msg.instrument_id);
        } else if constexpr (std::is_same_v<T, oms::MsgProtect>) {
          map(msg.pair.instrument_id);
        }
        // Cancels and changes name an order of the session, not an instrument.
      },
      m);
  return missing;
}

std::string SessionInstrumentMap::engine_symbol(uint32_t engine_id) const {
  for (const auto& [id, key] : engine_)
    if (id == engine_id) return key.second;
  return "?";
}

std::string not_traded_text(const std::string& account, const std::string& symbol) {
  return account + ": this account does not trade " + symbol + ". Disconnect it and connect it again to trade it.";
}

}  // namespace qx::app
