// The chart panel's layers around its candles and its other modes: per candle
// frame the liquidation source, the indicator host, the lower panes and the
// compare overlays (their series handed to the candle scene), the acceptance
// feed and, after the candles, the profile columns; the footprint, profile and
// heat-map modes; then in every mode the trade overlay and the drawings.
#include <algorithm>
#include <cmath>
#include <cstring>
#include <limits>

#include "engine/views/pipeline.hpp"
#include "engine/views/tpo.hpp"
#include "scene/nav/staging.hpp"
#include "sdk/docs/bar_text.hpp"
#include "sdk/panels/chart/heat_views.hpp"
#include "sdk/panels/chart/ind_feed.hpp"
#include "sdk/panels/chart/ind_overlays.hpp"
#include "sdk/panels/chart/panel_chart.hpp"
#include "sdk/panels/chart/panel_layers.hpp"
#include "sdk/panels/chart/panel_parts.hpp"

namespace qx::sdk {

namespace {

// Chart-mode pane ids of the settings document.

// Heat rows per resolution the chart's heat need asks for.
constexpr uint32_t kHeatRows = 1'024;

// View-part kinds as the footprint mode tells its extra parts apart.
constexpr uint8_t kPartBook = 0, kPartFootprint = 7, kPartTrades = 10, kPartHeat = 11;

// How long one bar of the bar type lasts, in ns; 0 for bars that close on something
// other than the clock (trades, volume, price moves).
int64_t bar_type_length_ns(const bars::BarType& t) {
  constexpr int64_t kMaxSeconds = std::numeric_limits<int64_t>::max() / 1'000'000'000;
  if (t.kind == kBarTime || t.kind == kBarSecond) return std::min<int64_t>(t.param, kMaxSeconds) * 1'000'000'000;
  if (t.kind == kBarNanos) return std::max<int64_t>(t.param2, 0);
  return 0;
}

template <class T>
const T* view_as(std::span<const engine::ViewSlot* const> views, size_t at) {
  return at < views.size() && views[at] ? std::get_if<T>(&views[at]->content) : nullptr;
}

// An indicator's series as the candle scene's lines.
void lines_from_series(const core::SeriesList& list, std::vector<ChartLine>& out) {
  out.resize(list.series.size());
  for (size_t i = 0; i < list.series.size(); ++i) {
    const core::OutputSeries& s = list.series[i];
    ChartLine& l = out[i];
    l.points.resize(s.points.size());
    for (size_t k = 0; k < s.points.size(); ++k) l.points[k] = {s.points[k].time, s.points[k].value};
    l.name = s.title;
    l.series_id = s.id;
    l.color = s.color;
    l.bar_style = s.style;
    l.pane = s.pane;
  }
}

// Lower-pane and compare series as the candle scene's lines.
void lines_from(const std::vector<LineSeries>& from, std::vector<ChartLine>& out) {
  out.resize(from.size());
  for (size_t i = 0; i < from.size(); ++i) {
    const LineSeries& s = from[i];
    ChartLine& l = out[i];
    l.points.resize(s.points.size());
    for (size_t k = 0; k < s.points.size(); ++k) l.points[k] = {s.points[k].x, s.points[k].value};
    l.name = std::string(s.name.view());
    l.series_id = s.series_id != 0 ? s.series_id : s.plot_id;
    l.color = s.color;
    l.bar_style = s.bar_style;
    l.pane = s.pane;
    l.quantity = s.pane != 0;
  }
}

// What the hover texts read of an acceptance pane as it was last drawn.
void take_acceptance(const scene::AcceptanceLayer& layer, bool shown, ChartPanelState& st) {
  if (!shown || layer.pane.w <= 0 || layer.pane.h <= 0) {
    st.acceptance_rect.reset();
    st.acceptance_entries.clear();
    return;
  }
  st.acceptance_rect = layer.pane;
  st.acceptance_entries.resize(layer.hover.size());
  for (size_t i = 0; i < layer.hover.size(); ++i) {
    const scene::AcceptanceHoverItem& h = layer.hover[i];
    st.acceptance_entries[i] = {h.x,        h.half_width, h.bar.row_price, h.bar.numerator, h.bar.denominator,
                                h.bar.rows, h.bar.up};
  }
}

double pow10(uint8_t e) {
  double p = 1;
  for (uint8_t i = 0; i < e; ++i) p *= 10;
  return p;
}

}  // namespace

void ChartPanel::set_detail_percent(uint32_t percent) {
  const uint32_t p = detail_share(percent);
  if (p == parts_->detail_percent) return;
  parts_->detail_percent = p;
  // The acceptance feed keeps the bars it holds: its budget is set when it starts
  // over, so a change of mode asks for no history again.
  parts_->fp_mode.window_key.reset();
  ++st_.revision;
}

void ChartPanel::settings_to_parts() {
  ChartParts& p = *parts_;
  const ChartSettings& s = st_.settings;
  // A new indicator list replaces every slot of the host.
  const uint64_t list_id = s.indicators ? s.indicators->id : 0;
  if (list_id != p.indicator_list_id) {
    p.indicator_list_id = list_id;
    while (!p.indicators.slots.empty()) chart_detach_indicator(p.indicators, p.indicators.slots.size() - 1);
    p.indicator_names.clear();
    if (s.indicators)
      for (const IndicatorEntry& e : s.indicators->entries) {
        std::shared_ptr<Indicator> ind = entry_indicator(e);
        if (!ind) continue;
        const size_t slot = chart_attach_indicator(p.indicators, ind);
        for (const SeriesStyle& style : e.series) chart_set_plot_style(p.indicators, slot, style);
        p.indicator_names.emplace_back(ind->label());
      }
    // An entry no factory builds is drawn as nothing; the chart says why once.
    if (s.indicators)
      for (const std::string& why : s.indicators->refused) {
        if (std::find(p.indicator_refusals_told.begin(), p.indicator_refusals_told.end(), why) !=
            p.indicator_refusals_told.end())
          continue;
        p.indicator_refusals_told.push_back(why);
        if (!p.notice) p.notice = why;
      }
    // The lines named the old list's indicators: gone until the next frame feeds the new ones.
    p.indicators_seen = UINT64_MAX;
    st_.indicator_lines.clear();
    p.indicator_store.clear();
    ++st_.indicator_generation;
  }
  if (compare_set_overlays(p.compare, s.compare)) {
    p.compare_stamps.assign(s.compare.size(), 0);
    compare_instruments_refresh();
  }

  ChartNavState& n = p.nav;
  n.view_kind = static_cast<ChartViewKind>(st_.mode);
  n.nav = s.nav;
  // Smooth zoom turned off in the settings ends a zoom that is still gliding.
  if (!n.nav.smooth_zoom) {
    n.zoom.state = kAnimIdle;
    n.heat.zoom_state = kAnimIdle;
    p.heat.zoom.state = kAnimIdle;
  }
  // The price scale: a manual range follows the scale into and out of log units.
  BarPriceScale& ps = p.candle_view.scale;
  ManualPriceRange range{ps.lo, ps.hi, !ps.auto_scale};
  set_price_scale_mode(ps.mode, range, s.price_scale.mode);
  ps.lo = range.lo, ps.hi = range.hi;
  if (!range.usable) ps.auto_scale = true;
  ps.inverted = s.price_scale.inverted;
  st_.drawings.magnet = static_cast<MagnetMode>(std::min<uint8_t>(s.drawing.magnet, 2));
  st_.drawings.hidden = s.drawing.hidden;
  st_.drawings.locked = s.drawing.locked;
  n.instrument = s.data.instrument;
  n.price_band = s.data.price_band;
  n.scopes = delta_scopes_of(s.data.profiles);
  n.show_orderbook = s.show_orderbook;
  // What the chart's orders are made of: one-click, the size, the bracket and the ticket's price.
  n.one_click = s.one_click;
  n.order_qty = s.order_qty;
  n.use_bracket = s.use_bracket;
  n.bracket = s.bracket;
  n.ticket_price = s.ticket_price;
  n.right_margin_pct = s.margins.right;
  n.lower_panes = static_cast<uint32_t>(s.panes.size());
  n.pane_height = st_.candle.sub_pane_px;  // what the divider drag above the lower panes starts from

  p.heat.settings = s.heat;
  const scene::ChartMargins margins{s.margins.left, s.margins.right, s.margins.top, s.margins.bottom};
  scene::footprint_set_margins(p.fp, margins);
  scene::tpo_scene_set_margins(p.tpo, margins);
  scene::TpoSceneState& t = p.tpo;
  const TpoSettings& ts = s.tpo;
  profile_set_options(p.tpo_mode, t,
                      {ts.letters, ts.show_poc, ts.show_value_area, ts.show_ib, ts.show_single_prints, ts.show_poor,
                       ts.show_open_close, ts.colors, ts.cube_size});
  t.developing = ts.developing;
  t.display = static_cast<scene::TpoDisplay>(std::min<uint8_t>(ts.display, 2));
  // The footprint's look: the document's names are in the scene's enum order.
  const FootprintSettings& fs = s.footprint;
  scene::FootprintSettings& f = p.fp.settings;
  f.content = static_cast<scene::FpContent>(std::min<uint8_t>(fs.content, uint8_t(scene::FpContent::None)));
  f.visualization = static_cast<scene::FpVisual>(std::min<uint8_t>(fs.visualization, uint8_t(scene::FpVisual::None)));
  f.coloring = static_cast<scene::FpColoring>(std::min<uint8_t>(fs.coloring, uint8_t(scene::FpColoring::None)));
  f.imbalance = std::min<uint8_t>(fs.imbalance, 2);
  f.box_size = fs.box_fixed ? 1 : 0, f.box_scale = fs.box_bar ? 1 : 0, f.box_grow = fs.box_centre ? 1 : 0;
  f.show_summary = fs.show_summary, f.spine = fs.spine, f.dim_wicks = fs.dim_wicks, f.footer = fs.footer;
  f.developing = fs.developing, f.show_poc = fs.show_poc;
  f.row_size = fs.auto_row ? 0 : std::max<uint32_t>(fs.row_size, 1);
  p.fp.acceptance_on = chart_has_pane(s, kPaneIdAcceptance);
  p.fp.acceptance.settings = s.acceptance;
}

std::shared_ptr<HeatHistoryRequest> ChartPanel::heat_history_request() {
  HeatHistory* h = parts_->heat.history.get();
  if (!heat_need_index() || !h || h->older_asked || h->geometry.ticks_per_row <= 0 || h->levels[0].columns.empty())
    return nullptr;
  constexpr int64_t kOlderSpan = 1'800'000'000'000;  // the half hour before the oldest column
  h->older_asked = true;
  h->older_generation = h->generation;
  auto r = std::make_shared<HeatHistoryRequest>();
  r->instrument = st_.settings.data.instrument;
  r->to_ns = h->levels[0].columns.front().start_ns;
  r->from_ns = r->to_ns > INT64_MIN + kOlderSpan ? r->to_ns - kOlderSpan : INT64_MIN;
  r->params.period_ns = h->geometry.column_ns;
  r->params.row_step = static_cast<uint32_t>(std::min<int64_t>(h->geometry.ticks_per_row, UINT32_MAX));
  r->params.rows = h->geometry.rows;
  return r;
}

void ChartPanel::heat_history_reply(PanelReply<std::vector<book::HeatRecord>> reply) {
  HeatHistory* h = parts_->heat.history.get();
  // An answer for a history that was since replaced (another instrument or
  // geometry) never lands in the new one.
  if (!h || !h->older_asked || h->older_filled || h->older_generation != h->generation) return;
  if (!reply) return;
  heat_history_backfill(*h, *reply);
  h->older_filled = true;
  ++st_.revision;
}

int64_t ChartPanel::events_t0(int64_t now_ns) const {
  constexpr int64_t kApart = 120'000'000'000;
  const int64_t d = st_.data_ns;
  if (d == 0) return now_ns;
  const __int128 apart = static_cast<__int128>(d) - now_ns;
  return apart > kApart || apart < -kApart ? d : now_ns;
}

void ChartPanel::apply_fund_snapshot(const FundSnapshot& snapshot, const core::Instrument& instrument,
                                     const scene::ChartStyle&, int64_t now_ns, scene::PanelScene&) {
  const int64_t t0 = events_t0(now_ns);
  fund_markers_build(st_.events.markers, snapshot, st_.settings.events.importance, t0);
  fund_marker_records(st_.events.records, st_.events.markers, snapshot.result);
  st_.events.banner = snapshot.banner;
  st_.events.banner_ns = snapshot.banner_ns;
  // Another instrument's instrument record never replaces this chart's.
  if (instrument.id != 0 && instrument.id == st_.settings.data.instrument) st_.instrument = instrument;
  ++st_.revision;
  events_countdown_refresh(st_.events, st_.revision, t0, st_.settings.events.upcoming_line);
  events_to_layer(st_.events, st_.candle.events);
}

void ChartPanel::events_frame(int64_t now_ns) {
  const EventsSettings& e = st_.settings.events;
  scene::EventsLayerState& layer = st_.candle.events;
  layer.settings = scene::EventsSettings{e.lane_px, e.cluster_px, e.upcoming_line};
  if (!e.show) {
    layer.marks.clear();
    layer.upcoming.reset();
    layer.upcoming_label.clear();
    return;
  }
  if (events_countdown_refresh(st_.events, st_.revision, events_t0(now_ns), e.upcoming_line))
    events_to_layer(st_.events, layer);
}

void ChartPanel::set_instruments(std::span<const core::Instrument> instruments) {
  if (std::equal(instruments.begin(), instruments.end(), st_.instruments.begin(), st_.instruments.end(),
                 [](const core::Instrument& a, const core::Instrument& b) {
                   return a.id == b.id && core::instrument_scales_equal(a, b) && a.symbol.view() == b.symbol.view();
                 }))
    return;
  st_.instruments.assign(instruments.begin(), instruments.end());
  compare_instruments_refresh();
  // Series already converted with another scale are converted again.
  std::fill(parts_->compare_stamps.begin(), parts_->compare_stamps.end(), 0);
  ++st_.revision;
}

void ChartPanel::compare_instruments_refresh() {
  ChartParts& p = *parts_;
  const std::vector<CompareOverlay>& cs = st_.settings.compare;
  p.compare_instruments.assign(cs.size(), core::Instrument{});
  for (size_t k = 0; k < cs.size(); ++k) {
    core::Instrument& i = p.compare_instruments[k];
    if (st_.instruments.empty()) {
      // No list from the host: a stand-in named by the overlay's feed.
      i.id = cs[k].feed.instrument;
      i.venue = cs[k].feed.venue;
      i.symbol = cs[k].feed.symbol;
      continue;
    }
    for (const core::Instrument& known : st_.instruments)
      if (known.id == cs[k].feed.instrument) i = known;
  }
}

void ChartPanel::parts_to_settings(ChartSettings& s) const {
  const ChartParts& p = *parts_;
  s.nav = p.nav.nav;
  s.data.price_band = p.nav.price_band;         // "chart.fit" clears it
  s.data.profiles = profiles_of(p.nav.scopes);  // the next delta scope, the anchored one
  s.show_orderbook = p.nav.show_orderbook;
  s.ticket_price = p.nav.ticket_price;  // a click on the chart's book sets it
  s.price_scale.mode = p.candle_view.scale.mode;
  s.price_scale.inverted = p.candle_view.scale.inverted;
  s.drawing.magnet = static_cast<uint8_t>(st_.drawings.magnet);
  s.drawing.hidden = st_.drawings.hidden;
  s.drawing.locked = st_.drawings.locked;
  s.pane_height = p.nav.pane_height;  // the divider drag above the lower panes sets it
  // The pane sizes as the divider drags and pane moves left them.
  const scene::PaneLayout& panes = st_.candle.panes.layout;
  s.pane_layout.clear();
  for (uint8_t k = 0; k < panes.count; ++k) s.pane_layout.push_back({panes.entries[k].id, panes.entries[k].weight});
}

std::optional<RangeRequest> ChartPanel::footprint_range() const {
  const ChartParts& p = *parts_;
  if (st_.mode == ChartMode::Footprint) {
    const FootprintMissing& m = p.fp_mode.missing;
    if (!m.valid || m.end <= m.first) return std::nullopt;
    return RangeRequest{kRangeFootprint, m.view_id, m.first + kFootprintKeyBias, m.end + kFootprintKeyBias,
                        static_cast<uint32_t>(p.fp_mode.generation)};
  }
  const std::optional<AcceptRequest>& a = p.accept.request;
  if (!chart_has_pane(st_.settings, kPaneIdAcceptance) || !a || a->end <= a->first) return std::nullopt;
  return RangeRequest{kRangeFootprint, a->identity.view_id, a->first, a->end, a->generation};
}

void ChartPanel::footprint_range_reply(const RangeAnswer& answer) {
  ChartParts& p = *parts_;
  if (answer.footprint.empty()) return;
  // Into the shared cache; the next frame's window takes them from there.
  AcceptCache& c = p.accept.cache;
  for (const bars::FootprintColumn& col : answer.footprint) {
    const int64_t index = static_cast<int64_t>(col.bar.index) - kAcceptIndexBias;
    const size_t end = std::min<size_t>(size_t{col.first_row} + col.row_count, answer.footprint_rows.size());
    const size_t begin = std::min<size_t>(col.first_row, end);
    accept_cache_put(c, index, col, std::span(answer.footprint_rows).subspan(begin, end - begin));
  }
  ++c.counter;
  p.fp_mode.window_key.reset();
  p.accept.last_request = p.accept.request;
}

void ChartPanel::take_gesture_animations() {
  ChartParts& p = *parts_;
  ChartNavState& n = p.nav;
  // The gestures and commands set targets; the frame's own animations run them.
  if (n.zoom.state != kAnimIdle) {
    if (st_.zoom.state == 2) st_.zoom.last_ms = NAN;
    st_.zoom.state = n.zoom.state;
    st_.zoom.target = n.zoom.target;
    st_.zoom.anchor_x = n.zoom.anchor_x;
    n.zoom.state = kAnimIdle;
  }
  if (n.glide && !st_.fling.active) {
    st_.fling = Fling{true,
                      p.input.fling.start_offset,
                      p.input.fling.start_x,
                      p.input.fling.x,
                      p.input.fling.velocity,
                      p.input.fling.t0_ms};
    n.glide = false;
  }
  if (n.scroll_to_now.active) {
    st_.live = {true, n.scroll_to_now.start_offset, INT64_MIN};
    n.scroll_to_now.active = false;
  }
  const BarPriceScale& ps = p.candle_view.scale;
  if (st_.candle.auto_scale != ps.auto_scale || st_.candle.invert != ps.inverted) {
    st_.candle.auto_scale = ps.auto_scale;
    st_.candle.invert = ps.inverted;
    st_.candle.layout.reset();
  }
  if (!ps.auto_scale && ps.hi > ps.lo) st_.candle.price_range = {ps.lo, ps.hi};
}

void ChartPanel::book_beside(std::span<const engine::ViewSlot* const> views, size_t at, scene::ChartBookSettings& shown,
                             scene::ChartBookState& book) {
  const ChartSettings& s = st_.settings;
  // The block's look from the document: its width, columns and placement.
  scene::ChartBookSettings want;
  want.width = std::clamp(s.orderbook_width, 60.0f, 2000.0f);
  want.kinds.fill(scene::kDomKindNone);
  want.count = static_cast<uint8_t>(std::min<size_t>(s.orderbook_columns.size(), want.kinds.size()));
  for (size_t i = 0; i < want.count; ++i) want.kinds[i] = s.orderbook_columns[i];
  want.placement = s.orderbook_placement;
  want.shown = s.show_orderbook ? 1 : 0;
  want.blocks = s.orderbook_blocks.style == 1 ? 1 : 0;
  uint8_t a[16], b[16];
  scene::chart_book_settings_pack(want, a);
  scene::chart_book_settings_pack(shown, b);
  if (std::memcmp(a, b, sizeof a) != 0) shown = want;

  book.enabled = s.show_orderbook ? 1 : 0;
  if (!s.show_orderbook) {
    // A block switched off keeps no rows; switched on again it is filled from the next view.
    scene::chart_book_set_rows(book, nullptr, 0, 1, std::nullopt, std::nullopt);
    parts_->book_stamp.reset();
    return;
  }
  if (!(book.block_settings == s.orderbook_blocks)) book.block_settings = s.orderbook_blocks;
  const auto* dom = view_as<engine::DomSnapshot>(views, at);
  // A book of another instrument is never shown under this chart's symbol.
  if (!dom || (dom->instrument_id != 0 && dom->instrument_id != s.data.instrument)) return;
  const std::pair<const void*, uint64_t> seen{&book, views[at]->stamp};
  if (parts_->book_stamp == seen) return;
  parts_->book_stamp = seen;
  const size_t n = std::min<size_t>(dom->rows.size(), scene::kMaxStagedBookRows);
  std::vector<scene::BookRow>& rows = parts_->book_rows;
  rows.resize(n);
  for (size_t i = 0; i < n; ++i) {
    const engine::DomRow& r = dom->rows[i];
    rows[i] = {r.price, r.bid_size, r.ask_size, r.traded.sell_volume, r.traded.buy_volume};
  }
  // A book that does not say its row size is read in the chart's own rows.
  scene::chart_book_set_rows(book, rows.data(), n, dom->ticks_per_row != 0 ? dom->ticks_per_row : s.data.ticks_per_row,
                             dom->best_bid.present ? std::optional(dom->best_bid.price) : std::nullopt,
                             dom->best_ask.present ? std::optional(dom->best_ask.price) : std::nullopt);
  // The ticket commands price from the same book.
  parts_->nav.best_bid = book.best_bid;
  parts_->nav.best_ask = book.best_ask;
}

void ChartPanel::candle_flow(std::span<const engine::ViewSlot* const> views, int64_t now_ns) {
  const ChartSettings& s = st_.settings;
  const auto* dom = view_as<engine::DomSnapshot>(views, 1);
  // A book of another instrument is never read for this chart's marks.
  if (dom && dom->instrument_id != 0 && dom->instrument_id != s.data.instrument) dom = nullptr;
  core::IcebergSettings is;
  is.enabled = s.show_iceberg ? 1 : 0;
  is.window_ms = s.iceberg_stay_ms;
  is.min_size = s.iceberg_min_qty;
  is.min_refills = s.iceberg_min_fills;
  candle_icebergs_update(parts_->icebergs, st_.candle.flow, st_.iceberg_marks, dom, dom ? views[1]->stamp : 0, is,
                         now_ns);
  candle_sweeps_update(st_.candle.flow, dom, s.show_iceberg);
  candle_scene_set_iceberg_colors(st_.candle.flow, s.iceberg_color_buy, s.iceberg_color_sell);
  // The recent trades as bubbles, from the trades view after the iceberg book.
  const size_t at = s.show_iceberg ? 2 : 1;
  const auto* prints = s.show_prints ? view_as<engine::PrintsSnapshot>(views, at) : nullptr;
  const CandleBubbleLook look{s.bubble_min,     s.bubble_opacity, s.bubble_size,
                              s.bubble_cluster, s.bubble_outline, s.bubble_labels};
  candle_bubbles_update(parts_->bubbles_stamp, st_.candle.flow, prints, prints ? views[at]->stamp : 0, s.show_prints,
                        look);
}

void ChartPanel::candle_layers_before(std::span<const engine::ViewSlot* const> views, const core::Instrument& inst,
                                      const scene::ChartStyle& style, int64_t now_ns) {
  ChartParts& p = *parts_;
  const ChartSettings& s = st_.settings;
  book_beside(views, 1 + (s.show_iceberg ? 1 : 0) + (needs_trade_cvd(s) ? 1 : 0) + (s.show_heat ? 1 : 0),
              st_.candle.orderbook, st_.candle.book);
  candle_flow(views, now_ns);
  liq_source_update(p.liq, p.liq_view, s.liq, inst.symbol.view(), now_ns);
  st_.candle.liq.settings = p.liq_view.settings;
  // The map's data and heat field reach the candle scene when the source replaced them.
  scene::LiqLayerState& liq = st_.candle.liq;
  if (p.liq_view.changes != p.liq_seen) {
    p.liq_seen = p.liq_view.changes;
    liq.data = p.liq_view.data;
    liq.model = p.liq_view.field;
    ++liq.data_version;
  }
  // The map says what its source says of itself (loading, ready or offline), not
  // whether some snapshot happens to be installed.
  const uint8_t byte = p.liq_view.status;
  const scene::LiqStatus status = byte == kLiqStatusNoMap     ? scene::LiqStatus::Unsupported
                                  : byte <= kLiqStatusOffline ? static_cast<scene::LiqStatus>(byte)
                                                              : scene::LiqStatus::Loading;
  if (liq.status != status) liq.status = status;

  // Indicators are fed the bars the candles are drawn from, and only while the chart
  // has its own bar view: a frame without one (no bars yet, or the instrument the
  // chart just left) leaves their lines as they are.
  const auto* snap = view_as<engine::ChartSnapshot>(views, 0);
  const uint32_t want = s.data.instrument;
  if (snap && snap->instrument_id != 0 && want != 0 && snap->instrument_id != want) snap = nullptr;
  if (!p.indicators.slots.empty() && snap) {
    std::span<const bars::Bar> drawn;
    if (st_.drawn_from_merged)
      drawn = st_.merged;
    else if (!st_.window.bars.empty())
      drawn = st_.window.bars;
    else
      drawn = snap->bars;
    indicator_host_feed(p.indicators, FeedInput{drawn, static_cast<int64_t>(snap->header.view_id), true}, inst);
    if (p.indicators.generation != p.indicators_seen) {
      p.indicators_seen = p.indicators.generation;
      p.indicator_store.resize(p.indicators.series.size());
      st_.indicator_lines.clear();
      for (size_t i = 0; i < p.indicators.series.size(); ++i) {
        lines_from_series(p.indicators.series[i], p.indicator_store[i]);
        const std::string_view name = i < p.indicator_names.size() ? p.indicator_names[i] : std::string_view{};
        st_.indicator_lines.push_back({name, p.indicator_store[i]});
      }
      ++st_.indicator_generation;
    }
  }

  // The indicators' own lower panes are headed by their names, next to the built-in panes.
  if (std::vector<scene::PaneTitle> titles = pane_titles_from_indicators(st_.indicator_lines);
      titles.size() != p.indicator_titles.size() ||
      !std::equal(
          titles.begin(), titles.end(), p.indicator_titles.begin(),
          [](const scene::PaneTitle& a, const scene::PaneTitle& b) { return a.kind == b.kind && a.text == b.text; })) {
    p.indicator_titles = std::move(titles);
    ++p.indicator_titles_word;
  }

  // Lower panes: rebuilt when the view's bars move.
  LowerPanesInput li;
  li.indicator_titles = p.indicator_titles;
  li.indicator_slots = p.indicators.slots.size();
  li.indicator_word = p.indicator_titles_word;
  li.bars_view = !st_.candle_bars.empty();
  li.bars = st_.candle_bars;
  li.panes = s.panes;
  li.cum_delta_offsets = st_.candle.cvd_offsets;
  li.bar_spacing = st_.candle.view.spacing;
  // The every-trade delta pane reads the recent-trades view right after the chart's (and its iceberg book).
  p.cvd_trades.clear();
  uint64_t prints_stamp = 0;
  if (chart_has_pane(s, kPaneIdCvdTrades)) {
    const size_t at = s.show_iceberg ? 2 : 1;
    if (const auto* pr = view_as<engine::PrintsSnapshot>(views, at)) {
      prints_stamp = views[at]->stamp;
      for (const engine::PrintRecord& r : pr->prints) p.cvd_trades.push_back({r.last_ns, r.buy, r.sell});
    }
  }
  li.trades = p.cvd_trades;
  li.revision = st_.drawn_key[0] ^ (st_.drawn_key[1] << 1) ^ (st_.drawn_key[2] << 2) ^ (st_.drawn_key[3] << 3) ^
                (prints_stamp << 7);
  lower_panes_build(p.lower, li, style, st_.candle);
  // Without a revision the panes rebuild on every frame under the same key.
  if (p.lower.built != p.lower_seen || (li.revision == 0 && !p.lower.pane_series.empty())) {
    p.lower_seen = p.lower.built;
    lines_from(p.lower.pane_series, st_.pane_series);
    ++st_.pane_generation;
  }

  // Compare overlays: each one's closes from its own view, after every other need.
  if (!s.compare.empty()) {
    const size_t first = tick_view_index() + (s.tick_trace.on ? 1 : 0);
    for (size_t k = 0; k < s.compare.size() && k < p.compare.series.size(); ++k) {
      // The overlay's own scale; without one (an instrument the engine does
      // not list) it draws no line and its legend says so.
      core::Instrument* ci = p.compare_instruments.empty() ? nullptr : &p.compare_instruments[k];
      if (!ci || ci->id == 0) continue;
      if (st_.instruments.empty()) ci->price_exp = inst.price_exp;  // no list from the host: the main scale
      const auto* c = view_as<engine::ChartSnapshot>(views, first + k);
      if (!c || views[first + k]->stamp == p.compare_stamps[k]) continue;
      p.compare_stamps[k] = views[first + k]->stamp;
      const double unit = static_cast<double>(ci->tick_units) / pow10(ci->price_exp);
      std::vector<ComparePoint>& pts = p.compare.series[k];
      pts.resize(c->bars.size());
      for (size_t i = 0; i < c->bars.size(); ++i)
        pts[i] = {c->bars[i].open_time, static_cast<double>(c->bars[i].close) * unit};
      ++p.compare.input_generation;
    }
    std::vector<core::Instrument>& all = p.compare_instruments;
    const std::optional<std::span<const scene::CandleBar>> bars =
        st_.candle_bars.empty() ? std::nullopt : std::optional(std::span<const scene::CandleBar>(st_.candle_bars));
    compare_overlay_build(p.compare, all, bars, st_.candle.view, static_cast<uint64_t>(inst.tick_units), inst.price_exp,
                          st_.candle);
  }
  if (p.compare.output_generation != p.compare_seen) {
    p.compare_seen = p.compare.output_generation;
    lines_from(p.compare.lines, st_.compare_lines);
    ++st_.compare_generation;
  } else if (s.compare.empty() && !st_.compare_lines.empty()) {
    st_.compare_lines.clear();
    ++st_.compare_generation;
  }

  // The acceptance pane's footprint bars around the visible range.
  if (chart_has_pane(s, kPaneIdAcceptance)) {
    const size_t at = tick_view_index() - 1;
    // The pane's own row size when the settings give one; else, with the automatic
    // row size on, one that follows the candles' mean range; else the chart's.
    const auto* candles = view_as<engine::ChartSnapshot>(views, 0);
    const bool automatic = s.acceptance.row_ticks == 0 && s.footprint.auto_row;
    if (automatic && candles && !candles->bars.empty())
      p.accept_auto_rows = acceptance_auto_row_size(p.accept_auto_rows, candles->bars);
    const uint32_t rows =
        acceptance_row_size(s.acceptance.row_ticks, s.footprint.auto_row, p.accept_auto_rows, s.data.ticks_per_row);
    if (rows != p.accept_rows_applied) {
      // Rows of another size compare other volumes: the kept bars start over.
      accept_feed_reset(p.accept, p.detail_percent);
      p.accept_rows_applied = rows;
    }
    if (const auto* fp = view_as<engine::FootprintSnapshot>(views, at)) {
      // The feed counts bars as the engine does, with the bias.
      const VisibleBars v = visible_bars(st_.candle.view);
      int64_t first = v.first + kBarIdBias, last = v.last + kBarIdBias;
      if (v.empty()) first = last = static_cast<int64_t>(fp->ids.series_end_id) - 1;
      accept_feed_update(p.accept, *fp, first, last, rows, s.acceptance);
    }
    // Each footprint bar stands on the slot of the candle that opened at its time (the feed
    // keeps a bar's open time as its start): the two series need not be numbered alike, and a
    // bar whose candle is not drawn is not shown.
    const std::vector<scene::CandleBar>& under = st_.candle_bars;
    p.accept_bars.resize(p.accept.scratch_bars.size());
    size_t kept = 0;
    for (const scene::AcceptanceInputBar& b : p.accept.scratch_bars) {
      const auto at = std::lower_bound(under.begin(), under.end(), b.start,
                                       [](const scene::CandleBar& c, int64_t t) { return c.open_ns < t; });
      if (at == under.end() || at->open_ns != b.start) continue;
      p.accept_bars[kept] = b;
      p.accept_bars[kept].start = p.accept_bars[kept].end = static_cast<int64_t>(at->index);
      ++kept;
    }
    p.accept_bars.resize(kept);
  }
}

void ChartPanel::candle_layers_after(std::span<const engine::ViewSlot* const> views, const core::Instrument& inst,
                                     const scene::ChartStyle& style, int64_t now_ns, scene::PanelScene& scene) {
  ChartParts& p = *parts_;
  const engine::ViewSlot* main = views.empty() ? nullptr : views.front();
  const auto* snap = main ? std::get_if<engine::ChartSnapshot>(&main->content) : nullptr;
  // The columns are copied again only when the view or the drawn bars moved.
  const std::array<uint64_t, 3> key{main ? main->stamp : 0, st_.drawn_key[0] ^ st_.drawn_key[1] ^ st_.drawn_key[2],
                                    st_.candle_bars.size()};
  const bool fresh = key != p.profiles_key;
  p.profiles_key = key;
  if (fresh) p.profiles.clear();
  if (fresh && snap && !st_.candle_bars.empty()) {
    const int64_t start = st_.candle_bars.front().open_ns, end = st_.candle_bars.back().end_ns;
    // Only the per-session profiles lie over the bars of their sessions; the others stand in
    // the columns beside the candles.
    for (size_t i = 0; i < snap->columns.size() && p.profiles.size() < kProfileSlots; ++i) {
      const engine::ProfileColumn& c = snap->columns[i];
      if (c.request.scope != engine::ProfileScope::PerSession) continue;
      ProfileColumn& o = p.profiles.emplace_back();
      o.column = static_cast<uint32_t>(i);
      o.kind = c.poc.present ? 1 : 0;
      o.poc = c.poc.price;
      o.va_low = c.va_low, o.va_high = c.va_high;
      o.rows.resize(c.rows.size());
      for (size_t r = 0; r < c.rows.size(); ++r)
        o.rows[r] = {c.rows[r].cell.sell_volume, c.rows[r].cell.buy_volume, c.rows[r].price};
      o.row_size = std::max<uint32_t>(c.ticks_per_row, 1);
      o.start_ns = start, o.end_ns = end;
      for (const ChartPanelState::SessionProfile& sp : st_.session_profiles)
        if (sp.column == i) o.start_ns = sp.open_ns, o.end_ns = sp.close_ns;
    }
  }
  if (fresh) {
    p.bar_slots.resize(st_.candle_bars.size());
    for (size_t i = 0; i < st_.candle_bars.size(); ++i)
      p.bar_slots[i] = {static_cast<int64_t>(st_.candle_bars[i].index), st_.candle_bars[i].open_ns};
  }
  std::optional<scene::Rect> pane;
  if (st_.candle.layout && st_.candle.scale_valid) {
    const scene::CandleLayout& l = *st_.candle.layout;
    pane = scene::Rect{l.pane_x, l.header_h, l.pane_w, l.main_h};
  }
  take_acceptance(st_.candle.acceptance, chart_has_pane(st_.settings, kPaneIdAcceptance), st_);
  // The session profile's settings: width, point of control and value area.
  const auto& look = st_.settings.session_profile;
  const ProfileColumnsSettings set{look.width_pct, look.poc, look.value_area};
  profile_columns_layer(p.profile_columns, p.profiles, set, p.bar_slots, pane ? &*pane : nullptr, st_.candle.scale,
                        st_.candle.view, style, scene);
  // The book beside the candles asks for the prices of the candle pane.
  if (st_.settings.show_orderbook && pane) {
    const double top = scene::price_scale_value_at_y(st_.candle.scale, pane->y);
    const double bottom = scene::price_scale_value_at_y(st_.candle.scale, pane->y + pane->h - 1);
    book_window_request(p.candle_book, pane->h, std::fabs(top - bottom), bottom, top, st_.candle.invert);
  }
  // The iceberg book groups its prices so that about 350 rows cover the candle pane.
  if (st_.settings.show_iceberg && pane) {
    const double top = scene::price_scale_value_at_y(st_.candle.scale, pane->y);
    const double bottom = scene::price_scale_value_at_y(st_.candle.scale, pane->y + pane->h - 1);
    p.iceberg_step = iceberg_group_step(p.iceberg_step, std::fabs(top - bottom));
  }

  // The resting-orders heat under the candles, from the heat view after the chart's first needs.
  if (!st_.settings.show_heat) return;
  const std::optional<uint64_t> at = heat_need_index();
  if (!pane || !at || *at >= views.size()) {
    scene.heat.reset();
    return;
  }
  heat_frame_from_views(p.heat_in, views.subspan(*at, 1), kHeatRows, p.heat_t1, p.heat_t2);
  p.heat_in.budget_pct = p.detail_percent;
  p.heat_in.right_margin_pct = st_.settings.margins.right;
  const scene::TimeAxisView& v = st_.candle.view;
  const HeatBarAxis axis{v.spacing, static_cast<double>(v.last), v.offset, pane->w};
  const HeatLinearPrice price{st_.candle.scale.top, st_.candle.scale.top_value, st_.candle.scale.density};
  heat_underlay_update(p.heat, p.heat_in, inst, style, now_ns, *pane, price, axis, p.heat_bars, scene);
}

void ChartPanel::paint_footprint(std::span<const engine::ViewSlot* const> views, const core::Instrument& inst,
                                 const scene::ChartStyle& style, int64_t now_ns, scene::PanelScene& scene) {
  ChartParts& p = *parts_;
  const ChartSettings& s = st_.settings;
  // A "scroll to now" eases the footprint's axis to its newest bars first.
  ease_time_axis_to_live(st_.live, &p.fp.axis, now_ns, 4.0, s.margins.right);
  const auto* snap = view_as<engine::FootprintSnapshot>(views, 0);
  const uint32_t want = s.data.instrument;
  if (snap && snap->instrument_id != 0 && want != 0 && snap->instrument_id != want) snap = nullptr;
  if (snap && p.fp_stamp != views[0]->stamp) {
    // The engine's bars as the footprint scene reads them, indexes without the bias.
    p.fp_stamp = views[0]->stamp;
    p.fp_columns.clear();
    p.fp_cells.clear();
    for (const bars::FootprintColumn& c : snap->columns)
      footprint_bar_to_scene(c, snap->cells, p.fp_columns, p.fp_cells);
    p.fp_naked.clear();
    for (const bars::NakedPocView& n : snap->naked_pocs)
      p.fp_naked.push_back({static_cast<int64_t>(n.bar) - kFootprintKeyBias, n.price});
  }
  scene::FootprintView view;
  if (snap) {
    view.range_first = static_cast<int64_t>(snap->ids.series_first_id) - kFootprintKeyBias;
    view.range_end = static_cast<int64_t>(snap->ids.series_end_id) - kFootprintKeyBias;
    if (snap->ids.series_end_id == 0) view.range_first = view.range_end = 0;
    view.header = views[0]->stamp;
    view.columns = p.fp_columns;
    view.cells = p.fp_cells;
    view.naked_pocs = p.fp_naked;
  }
  uint8_t kinds[4] = {kPartFootprint, 255, 255, 255};
  size_t at = 1;
  int heat_at = -1;
  if (s.show_heat) {
    heat_at = static_cast<int>(at);
    kinds[at++] = view_as<engine::HeatSnapshot>(views, heat_at) ? kPartHeat : 255;
  }
  p.fp_trades.clear();
  if (s.show_prints) {
    // The recent trades as the footprint's bubbles.
    if (const auto* pr = view_as<engine::PrintsSnapshot>(views, at)) {
      kinds[at] = kPartTrades;
      for (const engine::PrintRecord& r : pr->prints)
        p.fp_trades.push_back({r.last_ns, r.vwap_x1000, r.total, r.buy, r.sell});
    }
    ++at;
  }
  if (s.show_orderbook) kinds[at] = view_as<engine::DomSnapshot>(views, at) ? kPartBook : 255, ++at;
  if (heat_at >= 0 && static_cast<size_t>(heat_at) < views.size())
    heat_frame_from_views(p.heat_in, views.subspan(static_cast<size_t>(heat_at), 1), kHeatRows, p.heat_t1, p.heat_t2);
  p.heat_in.budget_pct = p.detail_percent;
  p.heat_in.right_margin_pct = s.margins.right;

  // A price range the user dragged holds until the scale is reset.
  const BarPriceScale& ps = p.footprint_view.scale;
  p.fp.auto_fit = ps.auto_scale;
  if (!ps.auto_scale && ps.hi > ps.lo) p.fp.price_lo = ps.lo, p.fp.price_hi = ps.hi;

  uint32_t chart_rows = std::max<uint32_t>(s.data.ticks_per_row, 1);
  FootprintModeInput in;
  in.main = snap ? &view : nullptr;
  in.series_key = snap ? snap->series_epoch : 0;
  in.view_id = snap ? snap->header.view_id : 0;
  in.part_kinds = std::span<const uint8_t>(kinds, at);
  in.trades = p.fp_trades;
  in.bubble_opacity = s.bubble_opacity;
  in.bubble_size = s.bubble_size;
  in.heat_on = s.show_heat, in.trades_on = s.show_prints, in.dom_on = s.show_orderbook;
  in.acceptance = p.fp.acceptance_on;
  in.acceptance_settings = s.acceptance;
  in.chart_rows = &chart_rows;
  in.follow_rows = s.footprint.auto_row;
  in.heat = &p.heat;
  in.heat_in = &p.heat_in;
  in.now_ns = now_ns;
  // The order book beside the footprint: its view follows the heat and the trades.
  book_beside(views, 1 + (s.show_heat ? 1 : 0) + (s.show_prints ? 1 : 0), p.fp.book_settings, p.fp.book);
  footprint_mode_scene(p.fp_mode, p.fp, p.fp_cache, in, inst, style, scene);
  if (in.follow_rows && chart_rows != s.data.ticks_per_row) {
    // A footprint that sizes its rows itself takes the chart's row size along: the
    // candles, the book and the saved settings group prices as the footprint does.
    st_.settings.data.ticks_per_row = chart_rows;
    ++st_.revision;
  }
  take_acceptance(p.fp.acceptance, p.fp.acceptance_on, st_);

  // The footprint bars drawn: the window of history bars, or the view's own bars
  // without one (a view without bars has no window either).
  const std::span<const scene::FootprintColumn> drawn =
      p.fp_columns.empty() || p.fp_mode.window.columns.empty()
          ? std::span<const scene::FootprintColumn>(p.fp_columns)
          : std::span<const scene::FootprintColumn>(p.fp_mode.window.columns);
  // Their summaries feed the crosshair, legend and hover texts.
  if (snap) {
    const std::pair<uint64_t, std::optional<FootprintModeState::WindowKey>> key{views[0]->stamp, p.fp_mode.window_key};
    if (p.fp_summary_key != key) {
      p.fp_summary_key = key;
      st_.bar_summaries.resize(drawn.size());
      for (size_t i = 0; i < drawn.size(); ++i) {
        const scene::FootprintColumn& c = drawn[i];
        st_.bar_summaries[i] = {c.bar_delta != scene::kNoDelta ? 1u : 0u,
                                c.bar_delta,
                                c.bar_index,
                                c.start_ns,
                                c.open,
                                c.high,
                                c.low,
                                c.close,
                                c.bar_volume};
      }
      st_.legend_key.reset();  // the legend reads the bar under the pointer again
      ++st_.legend_generation;
    }
  }

  // The events lane over the footprint's time axis, placed on the bars drawn, history
  // bars included; without a footprint view this frame the last bars stay.
  if (p.fp.has_layout) {
    const scene::FootprintLayout& l = p.fp.layout;
    if (snap) {
      p.event_bars.resize(drawn.size());
      for (size_t i = 0; i < drawn.size(); ++i) {
        const scene::FootprintColumn& c = drawn[i];
        p.event_bars[i] = {c.bar_index, c.start_ns, c.open, c.high, c.low, c.close};
      }
      p.event_bar_ns = drawn.empty() ? 0 : drawn.back().end_ns - drawn.back().start_ns;
    }
    ModeEventsFrame f;
    f.lane = scene::EventLane{0, l.axis_x, l.pane_top + l.pane_h, l.pane_top, l.scale, l.font_px};
    f.data_ns = st_.data_ns;
    f.bars = p.event_bars;
    f.bar_ns = p.event_bar_ns;
    f.axis = &p.fp.axis;
    events_frame(now_ns);
    mode_events_build(p.mode_events, st_.events, s.events, f, style, scene);
  }
}

void ChartPanel::paint_profile(const engine::ViewSlot* main, const core::Instrument& inst,
                               const scene::ChartStyle& style, int64_t now_ns, scene::PanelScene& scene) {
  ChartParts& p = *parts_;
  const auto* snap = main ? std::get_if<engine::TpoSnapshot>(&main->content) : nullptr;
  const uint32_t want = st_.settings.data.instrument;
  if (snap && snap->instrument_id != 0 && want != 0 && snap->instrument_id != want) snap = nullptr;
  if (snap && p.tpo_stamp != main->stamp) {
    p.tpo_stamp = main->stamp;
    const size_t n = snap->sessions.size();
    p.tpo_records.assign(n, {});
    p.tpo_rows.resize(n);
    p.tpo_singles.resize(n);
    for (size_t i = 0; i < n; ++i) {
      const bars::TpoView& v = snap->sessions[i];
      scene::TpoProfileRecord& r = p.tpo_records[i];
      if (v.has_ib) r.ib = scene::TpoRange{v.ib_low, v.ib_high};
      if (v.has_poc) r.poc = v.poc;
      if (v.has_va) r.value_area = scene::TpoRange{v.va_low, v.va_high};
      if (v.has_open) r.open = v.open;
      if (v.has_last) r.close = v.last;
      p.tpo_rows[i].resize(v.rows.size());
      for (size_t k = 0; k < v.rows.size(); ++k)
        p.tpo_rows[i][k] = {v.rows[k].price, v.rows[k].count, v.rows[k].first_letter, v.rows[k].placed};
      p.tpo_singles[i].resize(v.single_prints.size());
      for (size_t k = 0; k < v.single_prints.size(); ++k)
        p.tpo_singles[i][k] = {v.single_prints[k].first, v.single_prints[k].second};
      r.rows = p.tpo_rows[i];
      r.period_letters = v.letters;
      r.single_prints = p.tpo_singles[i];
      r.seq = v.session_day;
      r.start_ns = v.session_start;
      r.periods = v.periods;
      r.poor_high = v.poor_high != 0, r.poor_low = v.poor_low != 0;
    }
  }
  const BarPriceScale& ps = p.profile_view.scale;
  p.tpo.auto_scale = ps.auto_scale;
  if (!ps.auto_scale && ps.hi > ps.lo) p.tpo.price_lo = ps.lo, p.tpo.price_hi = ps.hi;
  // A "scroll to now" eases the profile's axis to its newest column first.
  ease_time_axis_to_live(st_.live, &p.tpo.axis, now_ns, 0.15, st_.settings.margins.right);
  scene::TpoView view;
  if (snap) {
    view.profiles = p.tpo_records;
    if (snap->period_ns > 0) view.period_ns = snap->period_ns;
    view.row_ticks = std::max<uint32_t>(st_.settings.tpo.row_ticks, 1);
  }
  tpo_mode_scene(p.tpo_mode, p.tpo, snap ? &view : nullptr, main ? main->stamp : 0, inst, style, scene);
}

void ChartPanel::paint_heat(std::span<const engine::ViewSlot* const> views, const core::Instrument& inst,
                            const scene::ChartStyle& style, int64_t now_ns, scene::PanelScene& scene) {
  ChartParts& p = *parts_;
  heat_frame_from_views(p.heat_in, views, kHeatRows, p.heat_t1, p.heat_t2);
  p.heat_in.budget_pct = p.detail_percent;
  p.heat_in.right_margin_pct = st_.settings.margins.right;
  if (st_.cursor)
    p.heat_in.hover = std::array<float, 2>{st_.cursor->first, st_.cursor->second};
  else
    p.heat_in.hover.reset();
  heat_feed_update(p.heat, p.heat_in, inst, style, now_ns, st_.width, st_.height, scene);
  // The heat map has no bar axis to ease, but an ease to now that a bar mode started
  // still runs out its 400 ms here, so going back later does not jump to the live edge.
  ease_time_axis_to_live(st_.live, nullptr, now_ns, 0, 0);

  // What the heat view's own navigation reads of this frame.
  HeatViewNav& h = p.heat_nav;
  const HeatFeed& f = p.heat;
  h.plot = f.layout.plot;
  h.axis_x = f.layout.axis_x;
  h.volume_top = f.layout.volume.y;
  h.volume_bottom = f.layout.volume.y + f.layout.volume.h;
  h.ns_per_px = f.ns_per_px;
  h.min_ns_per_px = f.ns_per_px_lo, h.max_ns_per_px = f.ns_per_px_hi;
  h.right_edge_ns = f.right;
  h.data_now_ns = f.data_now;
  h.follow_live = f.following;
  // The feed ends a fling that has come to rest and a zoom that has reached its target.
  p.nav.heat.glide = f.fling.active;
  p.nav.heat.zoom_state = f.zoom.state;
  h.right_margin = st_.settings.margins.right;
  if (f.layout.plot.w > 0) {
    // The events lane along the bottom of the heat map, on its proportional time axis.
    // It stays inside the heat plot: marks laid past it would stand on the side profile's
    // bars or the volume strip's.
    const scene::Rect& r = f.layout.plot;
    const EventsLane l = heat_events_lane(float(st_.width), float(st_.height), style.text_scale, scene.scale,
                                          style.row_px, style.font_px, f.layout.v > 0);
    ModeEventsFrame e;
    e.lane = scene::EventLane{r.x, std::min(l.width, r.x + r.w), std::min(l.bottom, r.y + r.h), r.y, l.scale, l.text};
    e.data_ns = st_.data_ns;
    e.proportional = true;
    // The reference time stands at the live margin's x, as for the heat columns.
    e.right_x = r.x + f.layout.x_r;
    e.right_ns = f.right;
    e.ns_per_px = f.ns_per_px;
    events_frame(now_ns);
    mode_events_build(p.mode_events, st_.events, st_.settings.events, e, style, scene);
  }
  if (f.hi > f.lo) {
    const double px = std::max<double>(f.layout.plot.h, 1);
    h.price = scene::PriceScale{f.layout.plot.y, px, f.hi, px / (f.hi - f.lo), 0, 0};
    p.input.heat_range = {f.lo, f.hi, f.price_auto};
  }
}

void ChartPanel::paint_overlay_and_drawings(const core::Instrument& inst, const scene::ChartStyle& style,
                                            int64_t now_ns, scene::PanelScene& scene) {
  ChartParts& p = *parts_;
  // The trade overlay: over the candle and footprint panes; hidden in the other modes.
  TradeSceneFrame tf;
  DrawingsFrame df;
  df.mode = static_cast<uint8_t>(st_.mode);
  df.pane_kind = 2;
  df.instrument = inst.id != 0 ? &inst : nullptr;
  std::span<const scene::BarAnchor> mode_bars;
  if (st_.mode == ChartMode::Candles && st_.candle.layout && st_.candle.scale_valid) {
    const scene::CandleLayout& l = *st_.candle.layout;
    tf.pane = OverlayPane{st_.candle.scale, {l.pane_x, l.header_h, l.pane_w, l.main_h}, l.scale};
    df.pane_kind = 0;
    df.frame.plot = tf.pane->rect;
    df.frame.scale = st_.candle.scale;
    df.frame.view = st_.candle.view;
    df.frame.row_ticks = std::max<uint32_t>(st_.settings.data.ticks_per_row, 1);
    df.ui_scale = l.scale;
    // Too few bars in a row to measure a bar's length: the bar type's own length maps time.
    df.default_bar_duration = bar_type_length_ns(st_.settings.data.bars);
  } else if (st_.mode == ChartMode::Footprint && p.fp.has_layout) {
    const scene::FootprintLayout& l = p.fp.layout;
    tf.pane = OverlayPane{p.fp.price_scale, {0, l.pane_top, l.content_w, l.pane_h}, l.scale};
    df.pane_kind = 0;
    df.frame.plot = tf.pane->rect;
    df.frame.scale = p.fp.price_scale;
    df.frame.view = p.fp.axis;
    df.frame.row_ticks = std::max<uint32_t>(p.fp.row_ticks, 1);
    df.ui_scale = l.scale;
    df.default_bar_duration = bar_type_length_ns(st_.settings.data.bars);
    p.mode_bars.resize(p.fp_columns.size());
    for (size_t i = 0; i < p.fp_columns.size(); ++i) {
      const scene::FootprintColumn& c = p.fp_columns[i];
      p.mode_bars[i] = {c.bar_index, c.start_ns, c.open, c.high, c.low, c.close};
    }
    mode_bars = p.mode_bars;
    df.mode_bars = &mode_bars;
  } else if (const scene::TpoLayout* tl = scene::tpo_data_layout(p.tpo); st_.mode == ChartMode::Profile && tl) {
    // The profiles stand in for bars: one slot per column, placed at its session's start.
    const scene::TpoLayout& l = *tl;
    df.pane_kind = 0;
    df.frame.plot = {0, l.plot_top, l.plot_w, l.plot_h};
    df.frame.scale = p.tpo.price_scale;
    df.frame.view = p.tpo.axis;
    df.frame.row_ticks = std::max<uint32_t>(st_.settings.tpo.row_ticks, 1);
    df.ui_scale = l.key.ui_scale;
    df.default_bar_duration = p.tpo_mode.session_ns;
    p.mode_bars.resize(p.tpo_mode.summaries.size());
    for (size_t i = 0; i < p.tpo_mode.summaries.size(); ++i) {
      const ProfileSummary& m = p.tpo_mode.summaries[i];
      p.mode_bars[i] = {m.identity, m.start_ns, m.anchor, m.high, m.low, m.poc};
    }
    mode_bars = p.mode_bars;
    df.mode_bars = &mode_bars;
  }
  if (st_.mode == ChartMode::Heat && p.heat.time_ready && p.heat.layout.plot.w > 0) {
    // The heat map's time runs in proportion: the right edge of the plot is its right time.
    const HeatFeed& f = p.heat;
    df.pane_kind = 1;
    df.frame.time_mode = 1;
    df.frame.ref_x = f.layout.x_r;
    df.frame.ref_time = f.right;
    df.frame.time_per_px = f.ns_per_px;
    df.frame.scale = p.heat_nav.price;
    df.frame.plot = f.layout.plot;
    df.frame.row_ticks = 1;
    df.default_bar_duration = 60'000'000'000;
    df.heat_scale = f.layout.s;
    df.ui_scale = f.layout.s;
    const std::span<const scene::Rect> placed(f.chart.placed);
    df.mode_texts = placed.first(std::min<size_t>(f.chart.own_texts, placed.size()));
  }
  if (inst.id != 0) tf.instrument = inst;
  tf.now_ns = st_.data_ns != 0 ? st_.data_ns : now_ns;
  // The legend is laid after the overlay: its box of the last frame, which the next
  // frame corrects while the overlay is shown (it asks for every frame).
  tf.keep_clear = {st_.nav.legend_box, p.chip_area, p.tool_handle};
  df.keep_clear = tf.keep_clear;
  trade_overlay_draw(p.overlay, p.overlay_draw, tf, style, scene);
  if (drawings_layer_build(p.drawings, st_.drawings, df, style, scene)) st_.drawn_key[0] = ~uint64_t{0};
  p.nav.last_bar_time = st_.candle_bars.empty() ? 0 : st_.candle_bars.back().open_ns;
  p.nav.candle_bars = &st_.candle_bars;
  // A press with Alt on a candle anchors the delta scope at the candle's open.
  p.nav.bar_anchors.resize(st_.candle_bars.size());
  for (size_t i = 0; i < st_.candle_bars.size(); ++i)
    p.nav.bar_anchors[i] = {static_cast<int64_t>(st_.candle_bars[i].index), st_.candle_bars[i].open_ns};

  // What the gestures start from: each view's laid-out plot size and, while it
  // scales itself, the price range it shows.
  if (st_.candle.layout) {
    p.candle_view.plot = {st_.candle.layout->axis_x, st_.candle.layout->main_h};
    p.nav.view_scale = st_.candle.layout->scale;
    // The divider above the lower panes moves the panes as drawn: indicator panes count, and
    // the height starts from and stops at what the panel has room for.
    const scene::CandleLayout& l = *st_.candle.layout;
    const float sc = std::max(l.scale, 0.1f);
    if (l.key.sub_pane_count > 0) p.nav.lower_panes = l.key.sub_pane_count;
    p.nav.pane_height_drawn = l.key.sub_pane_count > 0 ? l.sub_unit / sc : 0;
    p.nav.pane_height_room = l.key.sub_pane_count > 0 ? l.sub_cap / sc : 0;
  }
  if (p.candle_view.scale.auto_scale)
    p.candle_view.scale.lo = st_.candle.price_range.first, p.candle_view.scale.hi = st_.candle.price_range.second;
  if (p.fp.has_layout) p.footprint_view.plot = {p.fp.layout.axis_x, p.fp.layout.pane_h};
  if (p.footprint_view.scale.auto_scale)
    p.footprint_view.scale.lo = p.fp.price_lo, p.footprint_view.scale.hi = p.fp.price_hi;
  if (scene::tpo_data_layout(p.tpo)) p.profile_view.plot = {st_.width, st_.height};
  if (p.profile_view.scale.auto_scale)
    p.profile_view.scale.lo = p.tpo.price_lo, p.profile_view.scale.hi = p.tpo.price_hi;
}

}  // namespace qx::sdk
