// What the ladder explains when the pointer rests on it.
#include <array>
#include <cmath>
#include <cstdio>

#include "core/helpers.hpp"
#include "scene/dom_helpers.hpp"
#include "scene/format.hpp"
#include "sdk/panels/chart/panel_text.hpp"
#include "sdk/panels/dom/dom_detail.hpp"

namespace qx::sdk {

// Tries the sources in a fixed order: the hovered queue block, then the iceberg marks for the
// price and iceberg columns, then the recent totals. The result is empty without a layout, outside
// the cells and in a column with nothing to explain.
std::optional<std::string> dom_hover_text(const DomModel& m, float x, float y) {
  if (!m.ladder.layout) return std::nullopt;
  const scene::PanelHit h = scene::dom_hit_test(m.ladder, x, y);
  if (h.kind != scene::PanelHitKind::Cell) return std::nullopt;
  // The stored block counts only while the pointer is still in its row and column and the layout
  // has queue blocks on; otherwise the code below picks the text by column.
  if (const auto& b = m.ladder.hovered_block;
      b && m.ladder.layout->key.queue_blocks && h.row == b->row && h.column == b->column) {
    const bool queue = m.settings.block_style.mode == 1;
    std::string t = block_queue_hover_text(b->card, b->price, b->true_orders, m.instrument);
    t += '\n';
    if (b->order_book)
      t += queue ? "Queue: true orders from the exchange's order-by-order feed"
                 : "Blocks (lots of N = aggregate size, not individual orders)";
    else if (!queue)
      t += "Blocks (lots of N = aggregate size, not individual orders)";
    else
      t += b->true_orders ? "Queue: true orders from the exchange's order-by-order feed"
                          : "Queue: inferred from size changes, not exchange order IDs";
    return t;
  }
  if (h.column == core::kDomPrice || h.column == core::kDomIceberg) {
    if (m.iceberg_text == nullptr) return std::nullopt;
    const int64_t row = detail::ladder_row_price(m, h.price);
    // A mark is matched by equality with the row's price, so one that carries a price from inside
    // a taller row is not found.
    for (const scene::DomIcebergMark& mk : m.icebergs)
      if (mk.price == row) return m.iceberg_text(mk.price, mk.traded, mk.refills, mk.side, m.instrument);
    return std::nullopt;
  }
  if (h.column != core::kDomRecentSold && h.column != core::kDomRecentBought) return std::nullopt;
  const bool sold = h.column == core::kDomRecentSold;
  // At least one tick per row, because the row price and the key are worked out from this height.
  const int64_t tpr = std::max<int64_t>(m.ladder.row_ticks, 1);
  // The key the ladder counts the row's trades under, also for rows at and below zero.
  const int64_t key = scene::recent_price_key(dom_row_price(h.price, tpr), tpr);
  const scene::RecentPair pair = scene::recent_totals_get(m.ladder.recent, key);
  std::array<char, 96> buf{};
  const uint8_t detail = scene::number_detail_mode();
  // Only detail modes 1 and 2 are passed on; any other mode is written as 0. The returned length,
  // not a terminating zero, says how much of the buffer goes into the text.
  const size_t n = scene::scene_fmt_size(detail == 1 || detail == 2 ? detail : 0, sold ? pair.sold : pair.bought,
                                         m.instrument.qty_exp, false, buf.data(), buf.size());
  std::string t = sold ? "Recent sold: " : "Recent bought: ";
  t.append(buf.data(), n);
  t += sold ? " sold here (sellers hit the bid)\n" : " bought here (buyers lifted the offer)\n";
  const int64_t reset = m.settings.recent_reset_ns;
  if (reset == 0) {
    t += "Never clears by itself; click the header to clear it.";
  } else {
    t += "Clears ";
    // Whole seconds are written without a decimal: 2,000,000,000 ns reads 2 s, while 1,500,000,000
    // ns leaves a remainder and reads 1.5 s.
    if (reset % 1'000'000'000 != 0) {
      // Written with one decimal, rounded: 1.99 s reads 2.0 s, not 1.9 s.
      char s[32];
      std::snprintf(s, sizeof s, "%.1f", static_cast<double>(reset) / 1e9);
      t += s;
    } else {
      t += std::to_string(reset / 1'000'000'000);
    }
    t += " s ";
    t += m.settings.recent_reset_mode == 1 ? "after the first trade in the cell."
                                           : "after the last trade at this price.";
  }
  const scene::DomRecentStream& rs = m.ladder.recent_stream;
  if (rs.inferred != 0)
    t += "\nWhere the exchange gives no side, it is worked out from the best bid and ask (" +
         core::count_text(rs.inferred, "trade") + " so far).";
  if (rs.missed != 0)
    t += "\n" + core::count_text(rs.missed, "trade") + (rs.missed == 1 ? " was" : " were") +
         " missed in a very busy moment.";
  return t;
}

}  // namespace qx::sdk
