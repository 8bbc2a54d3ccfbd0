/*
 * Supplies alert rules with market values and chart drawings. The bar, trade and price readers
 * describe what they want in a PanelDataNeed, get a LaneView for it, and walk its snapshots on
 * each read. Bar and trade views own their lane for as long as the caller keeps them, while the
 * price lane sits in a feed the caller passes back in, so it can be reused or reopened. Drawings
 * come straight from the chart panels instead, without a lane.
 */
#include "app/alerts/alert_feed.hpp"

#include <algorithm>
#include <utility>
#include <variant>

#include "app/app.hpp"
#include "app/chart/chart_access.hpp"
#include "app/panels/lane_view.hpp"
#include "app/start/clock.hpp"
#include "app/trading/trade_desk.hpp"
#include "engine/views/read.hpp"
#include "sdk/host/draw_state.hpp"
#include "sdk/host/host.hpp"
#include "sdk/host/subscribe.hpp"
#include "shell/layout.hpp"

namespace qx::app {
namespace {

class BarView final : public AlertBarView {
 public:
  explicit BarView(std::unique_ptr<LaneView> v) : v_(std::move(v)) {}
  std::optional<AlertBar> newest() override {
    std::optional<AlertBar> out;
    v_->each<engine::ChartSnapshot>([&](const engine::ChartSnapshot& s) {
      // A snapshot without bars leaves the result as it was; if none has a bar, the caller gets
      // nullopt.
      if (s.bars.empty()) return;
      const bars::Bar& b = s.bars.back();
      out = AlertBar{b.open_time, b.volume, b.delta};
    });
    return out;
  }

 private:
  std::unique_ptr<LaneView> v_;
};

class TradeView final : public AlertTradeView {
 public:
  TradeView(std::unique_ptr<LaneView> v, uint32_t instrument) : v_(std::move(v)), instrument_(instrument) {}
  std::optional<AlertTradeSnapshot> read() override {
    std::optional<AlertTradeSnapshot> out;
    v_->each<engine::TapeSnapshot>([&](const engine::TapeSnapshot& s) {
      for (const engine::TapeCursor& c : s.cursors) {
        // INT64_MIN marks a cursor with no usable session; skipping it keeps the cast below from
        // turning it into the epoch 9223372036854775808.
        if (c.instrument_id != instrument_ || c.session_key == INT64_MIN) continue;
        AlertTradeSnapshot snap;
        snap.epoch = static_cast<uint64_t>(c.session_key);
        // The count is the cursor's own row value, not the length of the list below, so the two
        // can differ.
        snap.count = c.row;
        snap.newest_first.reserve(s.rows.size());
        // Rows keep the snapshot's order; nothing here sorts them.
        for (const engine::TapeListRow& r : s.rows) {
          if (r.instrument_id != instrument_) continue;
          snap.newest_first.push_back({r.exch_ns, r.price, r.size, r.side, r.row});
        }
        out = std::move(snap);
      }
    });
    return out;
  }

 private:
  std::unique_ptr<LaneView> v_;
  uint32_t instrument_;
};

}  // namespace

struct AlertPriceFeed {
  std::unique_ptr<LaneView> view;
  std::optional<uint64_t> generation;
  std::vector<uint32_t> instruments;
};

// AlertPriceFeed is complete only from its definition above, so the delete has to be compiled
// here.
void AlertPriceFeedDeleter::operator()(AlertPriceFeed* f) const {
  delete f;
}

std::optional<int64_t> alert_last_price(App& app, AlertPriceFeedPtr& feed, std::span<const AlertSymbolChoice> choices,
                                        uint32_t instrument) {
  // Without a live connection the lane is dropped and the trade desk's price is not consulted
  // either.
  if (!app.connection || !app.connection->live) {
    feed.reset();
    return std::nullopt;
  }
  std::vector<uint32_t> ids;
  ids.reserve(choices.size());
  for (const AlertSymbolChoice& c : choices) ids.push_back(c.instrument_id);
  if (!feed) feed.reset(new AlertPriceFeed);
  // The id lists are compared in order, so {1, 2} after {2, 1} reopens the lane. A lane that
  // failed to open is tried again on the next call.
  if (!feed->view || feed->generation != app.connection->generation || feed->instruments != ids) {
    feed->view.reset();
    feed->generation = app.connection->generation;
    feed->instruments = ids;
    engine::PanelDataNeed need;
    need.kind = engine::NeedKind::Watchlist;
    // The ids are moved only after the feed has taken its copy for the next comparison.
    need.instruments = std::move(ids);
    if (!need.instruments.empty()) feed->view = lane_view(app, std::move(need));
  }
  std::optional<int64_t> out;
  if (feed->view)
    feed->view->each<engine::WatchlistSnapshot>([&](const engine::WatchlistSnapshot& s) {
      for (const engine::WatchlistRow& r : s.rows)
        if (r.instrument_id == instrument && r.last_trade.present) out = r.last_trade.price;
    });
  // The desk's last price fills in only when the watchlist gave no trade for this instrument.
  if (!out && app.trade) {
    auto it = app.trade->last_price.find(instrument);
    if (it != app.trade->last_price.end()) out = it->second;
  }
  return out;
}

// Nullopt means no readable chart; an empty vector means a chart with nothing drawn on it.
std::optional<std::vector<AlertChartDrawing>> alert_chart_drawings(App& app, uint64_t panel) {
  const auto slot = app.panels.find(panel);
  if (slot == app.panels.end() || slot->second.kind != "chart" || !slot->second.host || !slot->second.host->panel ||
      slot->second.failure)
    return std::nullopt;
  auto access = chart_access(*slot->second.host->panel);
  if (!access || !access->draw) return std::nullopt;
  std::vector<AlertChartDrawing> out;
  for (const scene::Drawing& d : access->draw->set.items)
    out.push_back({d.id, static_cast<uint8_t>(d.kind), d.t0, d.p0, d.t1, d.p1, d.style.extend_left != 0,
                   d.style.extend_right != 0});
  return out;
}

// Two charts of one symbol give two entries with the same key.
std::vector<AlertChart> alert_charts(App& app, std::span<const AlertSymbolChoice> choices) {
  std::vector<AlertChart> out;
  for (auto& [id, slot] : app.panels) {
    const auto instrument = shell::layout_panel_instrument(app.layout, id);
    if (!instrument) continue;
    auto choice = std::find_if(choices.begin(), choices.end(),
                               [&](const AlertSymbolChoice& c) { return c.instrument_id == *instrument; });
    if (choice == choices.end()) continue;
    auto drawings = alert_chart_drawings(app, id);
    if (!drawings) continue;
    out.push_back(AlertChart{choice->key, std::move(*drawings)});
  }
  return out;
}

std::unique_ptr<AlertBarView> alert_open_bars(App& app, uint32_t instrument, uint32_t seconds) {
  engine::PanelDataNeed need;
  need.kind = engine::NeedKind::Chart;
  need.instruments = {instrument};
  need.chart.spec.kind = 0;  // time bars
  // A request for 0 seconds becomes 1; 60 stays 60.
  need.chart.spec.param = std::max<uint32_t>(seconds, 1);
  need.chart.bar_count = 1;  // the newest bar is all a rule reads
  auto v = lane_view(app, std::move(need));
  if (!v) return nullptr;
  return std::make_unique<BarView>(std::move(v));
}

std::unique_ptr<AlertTradeView> alert_open_trades(App& app, uint32_t instrument, int64_t min_size) {
  engine::PanelDataNeed need;
  need.kind = engine::NeedKind::Tape;
  need.instruments = {instrument};
  need.tape.row_limit = 300;
  // A negative minimum such as -5 becomes 0.
  need.tape.filter.min_size = std::max<int64_t>(min_size, 0);
  for (uint64_t& v : need.tape.filter.venues) v = ~uint64_t{0};
  auto v = lane_view(app, std::move(need));
  if (!v) return nullptr;
  return std::make_unique<TradeView>(std::move(v), instrument);
}

}  // namespace qx::app
