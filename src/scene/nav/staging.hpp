#pragma once
// Latest inputs of the chart's sub-scenes (footprint bubbles and margins, the
// acceptance pane, the order-book column), handed over before each build. The
// staged copies keep their storage, and the footprint and acceptance stages
// tell an unchanged input apart so a steady frame does not rebuild them.
#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>
#include <string_view>
#include <vector>

#include "scene/nav/acceptance.hpp"
#include "scene/nav/block_book.hpp"
#include "scene/nav/chart_book.hpp"
#include "scene/nav/time_axis.hpp"

namespace qx::scene {

inline constexpr size_t kMaxStagedBubbles = 1024;
inline constexpr size_t kMaxStagedBookRows = 256;

struct FootprintState;
struct FootprintTrade;

// Keeps the footprint's last min(count, 1024) trade bubbles and their largest size (at
// least 1); an identical window changes nothing.
void trade_bubbles_set(FootprintState& fp, const FootprintTrade* records, size_t count);
// Applies chart margins (percent) to the footprint's view, keeping 4 spare bar slots at the
// right edge; unchanged margins do nothing, new ones make the footprint rebuild.
void footprint_set_margins(FootprintState& fp, const ChartMargins& m);

struct AcceptanceStage {
  AcceptanceLayer layer;
  bool has_left_limit = false;
  bool cached = false;
};

// Stores the acceptance pane's inputs, clearing `cached` only when something it draws changed.
void acceptance_set_input(AcceptanceStage& st, bool has_left_limit, std::span<const AcceptanceBar> bars,
                          const AcceptanceSettings& settings, std::string_view message, float left_limit);

// Stores the first min(count, 256) rows, a grouping of at least 1 and the best prices as given.
void chart_book_set_rows(ChartBookState& st, const BookRow* rows, size_t count, uint32_t grouping,
                         std::optional<int64_t> best_bid, std::optional<int64_t> best_ask);

}  // namespace qx::scene
