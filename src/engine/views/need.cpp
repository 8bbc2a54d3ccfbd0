// View request checks.
#include "engine/views/need.hpp"

#include "engine/cmd/view_spec.hpp"

namespace qx::engine {

uint8_t need_watch_mask(NeedKind kind) {
  switch (kind) {
    case NeedKind::Dom:
      return 0x7D;
    case NeedKind::Tape:
      return 0x51;
    case NeedKind::Watchlist:
      return 0x59;
    case NeedKind::Heat:
      return 0x90;
    default:
      return 0x52;
  }
}

std::expected<void, core::ApiError> view_need_check(const PanelDataNeed& need) {
  if (need.instruments.empty())
    return std::unexpected(core::ApiError::invalid("a subscription needs at least one instrument"));
  // The per-kind checks are the view request's own, in the order users see them.
  return view_spec_check(need);
}

}  // namespace qx::engine
