#include "scene/nav/staging.hpp"

#include <algorithm>
#include <cstring>

#include "scene/flow/footprint.hpp"

namespace qx::scene {
namespace {

// Equal as far as the pane draws it: a price only matters for a found strongest
// row, a ratio only for a bar that has one.
bool same_bar(const AcceptanceBar& a, const AcceptanceBar& b) {
  if (a.strongest_found != b.strongest_found) return false;
  if (a.strongest_found && a.row_price != b.row_price) return false;
  if (a.kind != b.kind) return false;
  if (a.kind == 0 && !(a.ratio == b.ratio)) return false;
  return a.numerator == b.numerator && a.denominator == b.denominator && a.rows == b.rows && a.start == b.start &&
         a.end == b.end && a.up == b.up;
}

}  // namespace

void trade_bubbles_set(FootprintState& fp, const FootprintTrade* records, size_t count) {
  const size_t n = std::min(count, kMaxStagedBubbles);
  const FootprintTrade* window = n ? records + (count - n) : records;
  if (fp.bubbles.size() == n && (n == 0 || std::memcmp(fp.bubbles.data(), window, n * sizeof(FootprintTrade)) == 0))
    return;
  fp.bubbles.assign(window, window + n);
  // Bubbles are sized against the largest trade of the list.
  int64_t top = 1;
  for (const FootprintTrade& r : fp.bubbles) top = std::max(top, r.size);
  fp.largest_bubble = top;
}

void footprint_set_margins(FootprintState& fp, const ChartMargins& m) {
  if (!chart_set_margins(fp.margin_pct, fp.nav, fp.axis, m, kFootprintSpareSlots)) return;
  // The first pair of insets is the chart's own room; the chart's margins come on top.
  fp.margins[2] = static_cast<double>(m.top) / 100.0;
  fp.margins[3] = static_cast<double>(m.bottom) / 100.0;
  fp.data_key.valid = false;
}

void acceptance_set_input(AcceptanceStage& st, bool has_left_limit, std::span<const AcceptanceBar> bars,
                          const AcceptanceSettings& settings, std::string_view message, float left_limit) {
  AcceptanceLayer& l = st.layer;
  if (has_left_limit != st.has_left_limit || (has_left_limit && !(left_limit == l.number_left_limit))) {
    st.has_left_limit = has_left_limit;
    l.number_left_limit = left_limit;
    st.cached = false;
  }
  const bool same = l.bars.size() == bars.size() && std::equal(bars.begin(), bars.end(), l.bars.begin(), same_bar) &&
                    l.settings == settings && std::string_view(l.message) == message;
  if (same) return;
  l.bars.assign(bars.begin(), bars.end());
  l.settings = settings;
  l.message.assign(message);
  st.cached = false;
}

void chart_book_set_rows(ChartBookState& st, const BookRow* rows, size_t count, uint32_t grouping,
                         std::optional<int64_t> best_bid, std::optional<int64_t> best_ask) {
  const size_t n = std::min(count, kMaxStagedBookRows);
  st.rows.assign(rows, rows + n);
  st.grouping = std::max<uint32_t>(grouping, 1);
  st.best_bid = best_bid;
  st.best_ask = best_ask;
}

}  // namespace qx::scene
