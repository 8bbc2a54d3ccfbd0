#pragma once
// A live session knows its instruments by venue and symbol, as they were when
// it started; the engine of the data connection numbers its instruments by
// slot, and a layout change may give a number to another symbol. Every order
// and price handed to the session is mapped through the symbol, and every row
// it reports is mapped back, so an order never reaches another symbol than
// the one the user clicked.
#include <cstdint>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "core/instrument.hpp"
#include "oms/messages.hpp"

namespace qx::app {

class SessionInstrumentMap {
 public:
  explicit SessionInstrumentMap(std::vector<core::Instrument> session = {});
  // The engine's instruments now; the maps are built again only when they changed.
  void set_engine(const std::vector<core::Instrument>& engine);
  std::optional<uint32_t> to_session(uint32_t engine_id) const;
  std::optional<uint32_t> to_engine(uint32_t session_id) const;
  // Every instrument id of `m` in the session's numbering; the engine id that the
  // session does not trade when one is not (nothing of `m` is then to be sent).
  std::optional<uint32_t> map_to_session(oms::OmsMessage& m) const;
  // The symbol of an engine instrument ("?" when the engine has none of that number).
  std::string engine_symbol(uint32_t engine_id) const;
  const std::vector<core::Instrument>& session() const { return session_; }

 private:
  std::vector<core::Instrument> session_;
  std::vector<std::pair<uint32_t, std::pair<uint8_t, std::string>>> engine_;  // id, (venue, symbol)
  std::vector<std::pair<uint32_t, uint32_t>> to_session_, to_engine_;
};

// The refusal of an order for an instrument the session does not trade.
std::string not_traded_text(const std::string& account, const std::string& symbol);

}  // namespace qx::app
