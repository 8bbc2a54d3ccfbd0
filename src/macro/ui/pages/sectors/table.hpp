#pragma once
// The sectors heat table: SPY and the sector funds over 1, 5, 21 and 63 sessions, their
// strength against SPY, a 63-session trail and the broker's live change, with the
// control row above it. Clicks arrive as hit ids ("sectors:...") and change only the
// view state and the selected ticker.
#include <array>
#include <cstdint>
#include <map>
#include <optional>
#include <span>
#include <string>
#include <string_view>

#include "macro/factors/book.hpp"
#include "macro/ui/kit/painter.hpp"
#include "macro/ui/kit/palette.hpp"
#include "macro/ui/pages/sectors/rows.hpp"

namespace qx::macro_ui {

// One symbol's live quote as the table reads it.
struct SectorLiveQuote {
  std::optional<double> change_pct;
  bool time_known = false;
  int64_t delay_s = 0;
  int64_t quote_ms = 0;
};
struct SectorsLive {
  std::map<std::string, SectorLiveQuote> quotes;
  std::string status;  // empty while connected
};

// Rank, Sector, Close, 1d, 5d, 21d, 63d, vs SPY, Trend 3m, LIVE now for a width W.
std::array<float, 10> sectors_column_widths(float width);

struct SectorsTableInputs {
  const LeadersLaggards* lists = nullptr;
  std::optional<int64_t> newest_close;
  const macro::FactorBook* book = nullptr;  // the snapshot: SPY in `benchmark_entry`, the funds in `entries`
  std::span<const SectorTableRow> rows;
  std::array<double, 4> scales{0.002, 0.002, 0.002, 0.002};
  double rs_scale = 0.002;
  const SectorsLive* live = nullptr;
  double live_scale = 0.5;
};

// The control row: period, find, sort and help; answers its height. The filter's field and
// its "clear" button (while the filter is not empty) are the toolkit's, placed by the
// window layer in the slots of these ids.
inline constexpr std::string_view kSectorsFindField = "sectors:find";
inline constexpr std::string_view kSectorsClearButton = "sectors:clear";
inline constexpr float kSectorsFindWidth = 140;
float sectors_controls(MacroPainter& p, float x, float y, const SectorsViewState& v, const MacroPalette& pal);
// The table with its top line and note; answers its height.
float sectors_table_draw(MacroPainter& p, float x, float y, float width, const SectorsViewState& v,
                         const std::optional<std::string>& selected, const SectorsTableInputs& in,
                         const MacroPalette& pal);
// A click on a header, a period label or a row; false when the id is not the table's.
bool sectors_table_click(SectorsViewState& v, std::optional<std::string>& selected, std::string_view hit_id);
// A header click on column `col` (0 Rank ... 9 LIVE now).
void sectors_header_click(SectorsViewState& v, size_t col);

}  // namespace qx::macro_ui
