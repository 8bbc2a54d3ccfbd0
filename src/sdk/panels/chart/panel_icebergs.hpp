#pragma once
// Icebergs over the candles: the levels where a hidden order keeps refilling,
// remembered across frames from the iceberg book view and faded on the book's
// own clock, handed to the candle scene's order-flow layer and to the hover.
#include <cstdint>
#include <memory>
#include <optional>
#include <vector>

#include "core/icemarks.hpp"
#include "sdk/panels/chart/panel_text.hpp"

namespace qx::engine {
struct DomSnapshot;
}
namespace qx::scene {
struct OverlayState;
}

namespace qx::sdk {

struct CandleIcebergs {
  core::IcebergMarks marks;
  std::optional<uint64_t> stamp;  // the book view the marks took last
  std::vector<core::IcebergUpdate> updates;
  std::vector<core::IcebergDisplay> shown;
};

// Once per frame in candle mode. Off (`settings.enabled` 0): the levels and
// hover marks are emptied. Otherwise a new book view (`stamp`) is merged into
// the marks, the shown levels are picked at the book's time (`now_ns` without
// a book clock) and written to `flow` (made on first use) and `hover` only
// when they changed.
void candle_icebergs_update(CandleIcebergs& ib, std::shared_ptr<scene::OverlayState>& flow,
                            std::vector<IcebergMark>& hover, const engine::DomSnapshot* book, uint64_t stamp,
                            const core::IcebergSettings& settings, int64_t now_ns);

}  // namespace qx::sdk
