#include "sdk/panels/chart/panel_flow.hpp"

#include <algorithm>
#include <numeric>
#include <span>

#include "engine/views/snapshot.hpp"
#include "scene/candle/overlays.hpp"
#include "sdk/panels/chart/panel_frame.hpp"

namespace qx::sdk {

namespace {

// The detected icebergs that pass the user's filters but are not among the shown
// levels (the strongest, drawn with boxed labels) become the pane's iceberg marks,
// the latest refilled first: every detected iceberg is drawn once, and the
// newest of those left out still show with what traded there and their refill count.
void candle_iceberg_events(CandleIcebergs& ib, scene::OverlayState& flow) {
  const std::vector<core::IcebergMark>& all = ib.marks.marks;
  ib.left_out.clear();
  for (uint32_t i = 0; i < all.size(); ++i)
    if (all[i].hidden == 0 && all[i].highlighted_since == 0) ib.left_out.push_back(i);
  std::sort(ib.left_out.begin(), ib.left_out.end(), [&](uint32_t a, uint32_t b) {
    const core::IcebergMark &x = all[a], &y = all[b];
    if (x.last_change != y.last_change) return x.last_change > y.last_change;
    if (x.refills != y.refills) return x.refills > y.refills;
    if (x.measure != y.measure) return x.measure > y.measure;
    return x.price != y.price ? x.price < y.price : x.side < y.side;
  });
  const size_t n = std::min<size_t>(ib.left_out.size(), scene::kIcebergMarks);
  const auto same = [&](const scene::IcebergMark& a, uint32_t i) {
    const core::IcebergMark& m = all[i];
    return a.price == m.price && a.size == m.measure && a.refills == m.refills && a.side == m.side;
  };
  const std::span<const uint32_t> top(ib.left_out.data(), n);
  if (std::equal(flow.marks.begin(), flow.marks.end(), top.begin(), top.end(), same)) return;
  flow.marks.clear();
  for (uint32_t i : top) flow.marks.push_back({all[i].price, all[i].measure, all[i].refills, all[i].side});
}

}  // namespace

void candle_icebergs_settings(CandleIcebergs& ib, const std::shared_ptr<scene::OverlayState>& flow,
                              std::vector<IcebergMark>& hover, bool was_on, bool on, uint32_t instrument) {
  // Another instrument: what is drawn of the last one's goes with what was found,
  // also while the new one's book has not come (or never comes).
  if ((was_on && !on) || ib.instrument != instrument) {
    if (flow) {
      flow->levels.clear();
      flow->marks.clear();
      flow->sweeps.clear();
    }
    hover.clear();
    ib = {};
  }
  ib.instrument = instrument;
}

void candle_icebergs_update(CandleIcebergs& ib, std::shared_ptr<scene::OverlayState>& flow,
                            std::vector<IcebergMark>& hover, const engine::DomSnapshot* book, uint64_t stamp,
                            const core::IcebergSettings& settings, int64_t now_ns) {
  if (!settings.enabled) return;
  if (!flow) flow = std::make_shared<scene::OverlayState>();
  if (!book) return;
  // The book's market clock carried on to now at its playback rate, so marks fade
  // and age with replayed time and also while a quiet market publishes nothing new.
  const int64_t t = book->header.market_time_ns != 0 ? view_data_time(&book->header, now_ns) : now_ns;
  if (!ib.stamp || *ib.stamp != stamp) {
    ib.stamp = stamp;
    ib.updates.clear();
    // A level's size is what it hid beyond what it showed, the size the least size
    // of the settings counts and the marks rank by, as in the ladder; its second
    // quantity is what traded against its side at the price (sellers hit a bid,
    // buyers lift an offer), the size its label and hover tell, which is not 0
    // where the level traded exactly down to its shown size before each refill.
    const uint32_t scale = std::max<uint32_t>(book->ticks_per_row, 1);
    int64_t low = INT64_MAX, high = INT64_MIN;
    for (const engine::DomRow& r : book->rows) {
      low = std::min(low, r.price);
      high = std::max(high, r.price);
      if (r.bid_refills != 0 || r.ask_refills != 0)
        ib.updates.push_back({r.price, r.bid_hidden, r.traded.sell_volume, r.bid_refills, r.ask_hidden,
                              r.traded.buy_volume, r.ask_refills});
    }
    // Only the levels that changed since the book taken last: the book lists every
    // refilled level again each time.
    core::icemarks_changed_levels(ib.seen, ib.updates, low, high, scale, ib.changed);
    core::icemarks_update(ib.marks, ib.changed.data(), ib.changed.size(), scale, t);
  }
  core::icemarks_rebuild(ib.marks, settings, t, ib.shown);
  candle_iceberg_events(ib, *flow);
  const auto same = [](const scene::IcebergLevel& a, const core::IcebergDisplay& b) {
    return a.price == b.price && a.size == b.measure && a.refills == b.refills && a.opacity == b.opacity &&
           a.side == b.side;
  };
  if (std::equal(flow->levels.begin(), flow->levels.end(), ib.shown.begin(), ib.shown.end(), same)) return;
  flow->levels.clear();
  hover.clear();
  for (const core::IcebergDisplay& d : ib.shown) {
    flow->levels.push_back({d.price, d.measure, d.refills, d.opacity, d.side});
    hover.push_back({d.price, d.measure, d.refills, d.side});
  }
}

void candle_sweeps_update(const std::shared_ptr<scene::OverlayState>& flow, const engine::DomSnapshot* book, bool on) {
  if (!flow || !on || !book) return;
  static thread_local std::vector<scene::SweepMark> marks;
  marks.clear();
  for (const auto& g : book->sweeps)
    marks.push_back({g.first_time, std::midpoint(g.first_price, g.last_price), g.prices, g.side, 0});
  scene::chart_set_trade_marks(*flow, marks);
}

void candle_scene_set_iceberg_colors(const std::shared_ptr<scene::OverlayState>& flow, std::optional<uint32_t> buy,
                                     std::optional<uint32_t> sell) {
  if (!flow) return;
  flow->iceberg_buy = buy;
  flow->iceberg_sell = sell;
}

void candle_bubbles_update(std::optional<uint64_t>& seen, std::shared_ptr<scene::OverlayState>& flow,
                           const engine::PrintsSnapshot* prints, uint64_t stamp, bool on,
                           const CandleBubbleLook& look) {
  if (!on) {
    if (flow && !flow->bubbles.empty()) flow->bubbles.clear();
    seen.reset();
    return;
  }
  if (!flow) flow = std::make_shared<scene::OverlayState>();
  scene::BubbleSettings& b = flow->settings;
  b.min = look.min, b.opacity = look.opacity, b.size = look.size;
  b.cluster = look.cluster, b.outline = look.outline, b.labels = look.labels;
  if (!prints || (seen && *seen == stamp)) return;
  seen = stamp;
  constexpr size_t kKept = 2048;
  const size_t n = prints->prints.size(), from = n > kKept ? n - kKept : 0;
  flow->bubbles.clear();
  for (size_t i = from; i < n; ++i) {
    const engine::PrintRecord& r = prints->prints[i];
    flow->bubbles.push_back({r.last_ns, r.vwap_x1000, r.total, r.buy, r.sell});
  }
}

CandleFlowCounts candle_flow_counts(const scene::OverlayState* flow) {
  CandleFlowCounts c;
  if (!flow) return c;
  c.bubbles = flow->bubbles.size();
  c.levels = flow->levels.size();
  if (!flow->bubbles.empty()) c.last_price = flow->bubbles.back().price, c.last_size = flow->bubbles.back().size;
  c.bubble_size = flow->settings.size;
  return c;
}

}  // namespace qx::sdk
