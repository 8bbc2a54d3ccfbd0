#pragma once
// Latest inputs of the chart's sub-scenes (footprint bubbles and margins, the
// acceptance pane, the order-book column), handed over before each build. The
// staged copies keep their storage, and the footprint and acceptance stages
// tell an unchanged input apart so a steady frame does not rebuild them.
#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <optional>
#include <span>
#include <string_view>
#include <vector>

#include "scene/nav/acceptance.hpp"
#include "scene/nav/block_book.hpp"
#include "scene/nav/time_axis.hpp"

namespace qx::scene {

inline constexpr size_t kMaxStagedBubbles = 1024;
inline constexpr size_t kMaxStagedBookRows = 256;
inline constexpr double kFootprintSpareBars = 4;

// Footprint state as far as staging touches it. `Record` is the footprint's
// trade-bubble record: plain bytes whose sixth 64-bit word is the bubble size.
template <class Record>
struct FootprintStage {
  static_assert(sizeof(Record) >= 6 * sizeof(int64_t));
  std::vector<Record> bubbles;
  int64_t max_bubble_size = 1;
  TimeAxisView view;
  TimeAxisAuto axis_auto;
  ChartMargins margins;
  double top_margin = 0;  // fractions of the pane height
  double bottom_margin = 0;
  bool cached = false;  // cleared to force a rebuild
};

// The size word of a trade-bubble record.
template <class Record>
int64_t bubble_size(const Record& r) {
  int64_t v = 0;
  std::memcpy(&v, reinterpret_cast<const std::byte*>(&r) + 5 * sizeof(int64_t), sizeof v);
  return v;
}

// Keeps the last min(count, 1024) records; an identical window changes nothing.
template <class Record>
void trade_bubbles_set(FootprintStage<Record>& fp, const Record* records, size_t count) {
  const size_t n = std::min(count, kMaxStagedBubbles);
  const Record* window = n ? records + (count - n) : records;
  if (fp.bubbles.size() == n && (n == 0 || std::memcmp(fp.bubbles.data(), window, n * sizeof(Record)) == 0)) return;
  fp.bubbles.assign(window, window + n);
  int64_t top = 1;
  for (const Record& r : fp.bubbles) top = std::max(top, bubble_size(r));
  fp.max_bubble_size = top;
}

// Applies chart margins (percent) to the footprint's view; unchanged margins do nothing.
template <class Record>
void footprint_set_margins(FootprintStage<Record>& fp, const ChartMargins& m) {
  if (!chart_set_margins(fp.margins, fp.axis_auto, fp.view, m, kFootprintSpareBars)) return;
  fp.top_margin = static_cast<double>(m.top) / 100.0;
  fp.bottom_margin = static_cast<double>(m.bottom) / 100.0;
  fp.cached = false;
}

struct AcceptanceStage {
  AcceptanceLayer layer;
  bool has_left_limit = false;
  bool cached = false;
};

// Stores the acceptance pane's inputs, clearing `cached` only when something it draws changed.
void acceptance_set_input(AcceptanceStage& st, bool has_left_limit, std::span<const AcceptanceBar> bars,
                          const AcceptanceSettings& settings, std::string_view message, float left_limit);

struct BookRowsStage {
  std::vector<BookRow> rows;
  uint32_t grouping = 1;
  std::optional<int64_t> best_bid;
  std::optional<int64_t> best_ask;
};

// Stores the first min(count, 256) rows and a grouping of at least 1.
void chart_book_set_rows(BookRowsStage& st, const BookRow* rows, size_t count, uint32_t grouping,
                         std::optional<int64_t> best_bid, std::optional<int64_t> best_ask);

}  // namespace qx::scene
