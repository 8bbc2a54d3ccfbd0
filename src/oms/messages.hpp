#pragma once
// Order messages: the one entry through which orders are placed, changed and
// cancelled, with its checks, refusals and replies.
#include <cstdint>
#include <optional>
#include <variant>

#include "oms/state.hpp"

namespace qx::oms {

struct MsgNew {
  OrderRequest request;
};
struct MsgNewBracket {
  BracketSpec spec;
  OrderRequest entry;
};
struct MsgNewWithExits {
  ExitSpec exits;
  OrderRequest entry;
};
struct MsgCancel {
  uint64_t id = 0;
};
struct MsgCancelAll {
  uint8_t has_instrument = 0;
  uint32_t instrument_id = 0;
};
struct MsgReplace {
  std::optional<int64_t> qty, limit_price, stop_price;
  uint64_t id = 0;
};
struct MsgFlatten {
  uint32_t instrument_id = 0;
};
struct MsgReverse {
  uint32_t instrument_id = 0;
};
struct MsgClosePart {
  int64_t qty = 0;
  uint32_t instrument_id = 0;
};
// A protective stop-and-target pair for a live route.
struct PairRequest {
  int64_t qty = 0;
  int64_t stop_price = 0;
  int64_t stop_limit_price = 0;
  int64_t target_price = 0;
  uint64_t replace_id = 0;
  uint64_t owner = 0;
  uint32_t instrument_id = 0;
  Side side = Side::Sell;
};
struct MsgProtect {
  PairRequest pair;
};
struct MsgCancelLeg {
  uint64_t id = 0;
};

// The eleven kinds, in their fixed order (the variant index is the kind).
using OmsMessage = std::variant<MsgNew, MsgNewBracket, MsgNewWithExits, MsgCancel, MsgCancelAll, MsgReplace, MsgFlatten,
                                MsgReverse, MsgClosePart, MsgProtect, MsgCancelLeg>;

struct OmsAccepted {
  uint64_t leg_ids[4] = {};
  uint64_t order_id = 0;
  int64_t time = 0;
};
using OmsReply = std::variant<OmsAccepted, OmsReject>;

OmsReply oms_apply_message(OmsState& s, const OmsMessage& message, int64_t now_ns, const BookView& book,
                           std::optional<int64_t> last_price);
// The price an order is measured against: a market order's last or best
// price, a stop's stop price, otherwise its limit price; none unless above 0.
std::optional<int64_t> oms_reference_price(const OmsState& s, const OrderRequest& r, const BookView& book);
// Cancels every order of an instrument, oldest first.
void oms_cancel_instrument_orders(OmsState& s, uint32_t inst, int64_t now_ns);

}  // namespace qx::oms
