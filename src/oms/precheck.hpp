#pragma once
// Checks before an order is created: quantity grid, bracket shares,
// reduce-only sense, largest order, lockout, largest position, daily loss,
// price collar, a price to trade against, and the bracket's offsets.
#include <cstdint>
#include <optional>

#include "oms/state.hpp"

namespace qx::oms {

enum class BracketMode : uint8_t { None = 0, Offsets = 1, Exits = 2 };

struct PreTradeInput {
  const OrderRequest* request = nullptr;
  BracketMode mode = BracketMode::None;
  const BracketSpec* bracket = nullptr;  // mode 1
  const ExitSpec* exits = nullptr;       // mode 2
  bool locked = false;
  int64_t now = 0;
  std::optional<int64_t> reference;  // collar reference
};

// The first failing check, or none.
std::optional<OmsReject> oms_pre_trade_check(const OmsState& s, uint32_t inst, const PreTradeInput& in,
                                             const BookView& book);
std::optional<OmsReject> price_collar_check(const OmsState& s, uint32_t inst, int64_t price,
                                            std::optional<int64_t> reference);
// The trading day `now` belongs to, never before the state's current one.
int64_t oms_day_boundary(const OmsState& s, int64_t now);

}  // namespace qx::oms
