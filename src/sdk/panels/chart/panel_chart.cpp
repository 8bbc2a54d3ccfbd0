#include "sdk/panels/chart/panel_chart.hpp"

#include <algorithm>
#include <bit>
#include <cassert>
#include <cmath>

#include "core/fund.hpp"
#include "core/idle_wait.hpp"
#include "core/ladder.hpp"
#include "engine/views/pipeline.hpp"
#include "engine/views/tpo.hpp"
#include "sdk/panels/chart/panel_layers.hpp"
#include "sdk/panels/chart/panel_parts.hpp"
#include "sdk/panels/chart/panel_text.hpp"

namespace qx::sdk {

namespace {

// Resets a need in place to `kind` over one instrument, keeping its lists' storage.
engine::PanelDataNeed& need_at(std::vector<PanelDataNeed>& out, size_t& n, engine::NeedKind kind, uint32_t instrument) {
  if (n == out.size()) out.emplace_back();
  engine::PanelDataNeed& d = out[n++];
  d.kind = kind;
  d.instruments.assign(1, instrument);
  d.chart.columns.clear();
  d.chart.marks.clear();
  // Keep the lists' storage across the reset.
  auto columns = std::move(d.chart.columns);
  auto marks = std::move(d.chart.marks);
  d.chart = {};
  d.chart.columns = std::move(columns);
  d.chart.marks = std::move(marks);
  d.dom = {};
  d.prints = {};
  d.footprint = {};
  d.profile = {};
  d.tpo = {};
  d.heat = {};
  return d;
}

bool wants_visible_bars(const ChartSettings& s) {
  return std::any_of(s.data.profiles.begin(), s.data.profiles.end(),
                     [](const ProfileSpec& p) { return p.kind == kProfileVisible; });
}

void fill_chart_need(engine::ChartNeed& c, const ChartSettings& s, const NeedsWindow& w) {
  // The committed window only: it moves at most every 70 ms while the view scrolls.
  if (w.bars_valid) {
    c.has_visible = 1;
    c.visible_first = static_cast<uint64_t>(w.first + kBarIdBias);
    c.visible_last = static_cast<uint64_t>(w.last + kBarIdBias);
  }
  if (w.rows_valid) c.zoom_range = std::make_pair(w.lo, w.hi);
  const ChartDataSpec& d = s.data;
  c.spec = d.bars;
  c.ticks_per_row = std::max<uint32_t>(d.ticks_per_row, 1);
  c.value_area = d.value_area_pct;
  c.price_range = d.price_band;
  c.ids = 1;
  if (d.window.is_range) {
    c.explicit_bars = 1;
    c.first_bar = static_cast<int64_t>(d.window.from);
    c.last_bar = static_cast<int64_t>(d.window.to);
  } else {
    c.bar_count = d.window.latest;
  }
  for (const ProfileSpec& p : d.profiles) {
    engine::ProfileColumnRequest r;
    r.scope = static_cast<engine::ProfileScope>(p.kind);
    if (p.kind == kProfileAnchored)
      r.start_ns = p.param;
    else if (p.kind == kProfileComposite || p.kind == kProfilePerSession)
      r.count = static_cast<uint16_t>(std::clamp<int64_t>(p.param, 1, engine::kMaxProfileSessions));
    else if (p.kind == kProfileRolling)
      r.param = static_cast<uint32_t>(std::clamp<int64_t>(p.param, 0, UINT32_MAX));
    c.columns.push_back(r);
  }
}

scene::CandleBar candle_bar(const bars::Bar& b) {
  scene::CandleBar c;
  c.index = b.index;
  c.open_ns = b.open_time;
  c.end_ns = b.end_time;
  c.open = b.open, c.high = b.high, c.low = b.low, c.close = b.close;
  c.trades = b.trades;
  c.flags = b.flags;
  c.volume = b.volume;
  c.delta = b.delta;
  c.delta_min = b.delta_low, c.delta_max = b.delta_high;
  c.cum_delta = b.cum_delta;
  c.forming = b.forming;
  return c;
}

// Blanks the navigation layer's slots of the current scene generation. What it drew is
// gone with them: the legend's box, which the trade marks and the drawings' labels step
// clear of, would otherwise stay where the candles last had it after a switch to another
// mode, and labels there would move aside for nothing.
void nav_hide(scene::NavLayerState& st, scene::PanelScene& s) {
  st.plus_button.reset();
  st.legend_box.reset();
  st.legend_item_count = st.legend_line_count = 0;
  if (!st.reserved || st.version != s.version) {
    st.reserved = false;
    return;
  }
  for (uint32_t i = 0; i < st.quads_used; ++i) scene::scene_set_quad(s, st.first_quad + i, scene::Quad{});
  for (uint32_t i = 0; i < st.lines_used; ++i) {
    scene::Line empty{};
    if (s.clip) empty = scene::scene_clip_line(empty, *s.clip);
    scene::scene_set_line(s, st.first_line + i, empty);
  }
  for (uint32_t i = 0; i < st.texts_used; ++i) scene::scene_hide_text(s, st.first_text + i);
  st.quads_used = st.lines_used = st.texts_used = 0;
}

}  // namespace

DrawingToolbarState drawing_toolbar_state(const DrawState& d) {
  static constexpr std::string_view kMagnet[] = {"off", "weak", "strong"};
  DrawingToolbarState t;
  if (d.active_tool != kNoTool)
    t.tool = std::string(scene::drawing_kind_name(static_cast<scene::DrawingKind>(d.active_tool)));
  t.magnet = std::string(kMagnet[std::min<size_t>(static_cast<size_t>(d.magnet), 2)]);
  t.drawings = static_cast<uint32_t>(d.set.items.size());
  t.hidden = d.hidden, t.locked = d.locked, t.remove_all_armed = d.remove_all_armed;
  if (d.gesture.tag == DrawGesture::Tag::None) {
    const bool at_baseline = d.set.items.size() == d.baseline.drawings.size() && d.set.next_id == d.baseline.next_id &&
                             drawings_equal(d.set.items, d.baseline.drawings, d.set.items.size());
    t.can_undo = !(d.undo.empty() && at_baseline);
    t.can_redo = !d.redo.empty();
  }
  return t;
}

void retry_failed(RetryClock& r, int64_t now_ns, std::string error) {
  const int64_t pause = std::min(kChartRetryFirstNs << std::min<uint32_t>(r.failures, 6), kChartRetryMaxNs);
  ++r.failures;
  r.next_ns = now_ns + pause;
  r.error = std::move(error);
}

ChartPanel::ChartPanel(const IndicatorMaker* indicators) : parts_(std::make_unique<ChartParts>(st_)) {
  st_.read_context.indicators = indicators;
  st_.read_context.builder_waits_for_prices = true;
  // No bars yet: an empty axis, so the first window starts from the newest bars.
  st_.candle.view.first = 1;
  st_.candle.view.last = 0;
  parts_->nav.scopes = delta_scopes_of(st_.settings.data.profiles);
}

ChartPanel::~ChartPanel() = default;

namespace {

// The footprint mode's view: the newest bars (the engine cuts them to its byte budget;
// older ones come by range reads), grouped and marked by the chart's own settings.
void fill_footprint_need(engine::FootprintNeed& f, const ChartSettings& s) {
  const FootprintSettings& fs = s.footprint;
  f.spec = s.data.bars;
  f.explicit_bars = 0;
  f.bar_count = 3'000;
  f.ids = 1;
  f.imbalance_min_qty = fs.imbalance_min_qty;
  f.imbalance_pct = fs.imbalance_pct;
  // An automatic row size is chosen by the drawing from the zoom, often finer than the
  // last fixed size: single-tick rows let it group them as it likes, where rows of the
  // old size would be drawn one tick tall with the ticks between them empty.
  f.ticks_per_row = fs.auto_row ? 1 : std::max<uint32_t>(fs.row_size, 1);
  f.mode = fs.mode;
  f.stacked_min = fs.stacked_min;
}

// The acceptance pane's footprint bars: the newest 3,000 of the chart's series in
// rows of the pane's row size, marked by the plain rules, not the footprint mode's.
void fill_acceptance_need(engine::FootprintNeed& f, const ChartSettings& s, uint32_t automatic_rows) {
  f = engine::FootprintNeed{};
  f.spec = s.data.bars;
  f.bar_count = 3'000;
  f.imbalance_pct = 300;
  f.ticks_per_row =
      acceptance_row_size(s.acceptance.row_ticks, s.footprint.auto_row, automatic_rows, s.data.ticks_per_row);
  f.ids = 1;
  f.stacked_min = 3;
}

// The chart's main need for its mode, written in place at position n.
void push_source(const ChartPanelState& st, std::vector<PanelDataNeed>& out, size_t& n) {
  const uint32_t inst = st.settings.data.instrument;
  switch (st.mode) {
    case ChartMode::Candles:
      fill_chart_need(need_at(out, n, engine::NeedKind::Chart, inst).chart, st.settings, st.needs);
      break;
    case ChartMode::Footprint:
      fill_footprint_need(need_at(out, n, engine::NeedKind::Footprint, inst).footprint, st.settings);
      break;
    case ChartMode::Profile: {
      engine::TpoNeed& t = need_at(out, n, engine::NeedKind::Tpo, inst).tpo;
      t.period_minutes = st.settings.tpo.period_min;
      t.ticks_per_row = std::max<uint32_t>(st.settings.tpo.row_ticks, 1);
      t.ib_periods = st.settings.tpo.ib_periods;
      t.sessions = st.settings.tpo.sessions;
      t.value_area = st.settings.tpo.value_area_pct;
      t.merge = st.settings.tpo.merge_sessions ? 1 : 0;
      break;
    }
    case ChartMode::Heat:
      need_at(out, n, engine::NeedKind::Heat, inst);
      break;
  }
}

}  // namespace

void ChartPanel::follow_footprint_rules() {
  engine::FootprintNeed f;
  if (st_.mode == ChartMode::Footprint)
    fill_footprint_need(f, st_.settings);
  else if (st_.mode == ChartMode::Candles)
    fill_acceptance_need(f, st_.settings, parts_->accept_auto_rows);
  else
    return;
  const ChartParts::BarRules now{f.imbalance_min_qty, f.imbalance_pct, f.ticks_per_row, f.stacked_min};
  ChartParts& p = *parts_;
  if (p.cache_rules == now) return;
  // Bars marked by another ratio or grouped by another row size would stand beside the
  // new ones when scrolling back: they are asked for again.
  p.cache_rules = now;
  accept_feed_reset(p.accept, p.detail_percent);
  p.fp_mode.has_series = false;
  ++st_.revision;
}

PanelDataNeed ChartPanel::data_source() const {
  std::vector<PanelDataNeed> one;
  size_t n = 0;
  push_source(st_, one, n);
  return std::move(one.front());
}

void ChartPanel::data_needs(std::vector<PanelDataNeed>& out) const {
  size_t n = 0;
  const ChartSettings& s = st_.settings;
  const uint32_t inst = s.data.instrument;
  const bool candles = st_.mode == ChartMode::Candles;
  const bool footprint = st_.mode == ChartMode::Footprint;
  push_source(st_, out, n);
  if (st_.mode == ChartMode::Heat) {
    // The heat view carries no trades: its dots (and the deep view's chips and labels) read
    // the trades clustered by aggressor, and the volume strip one-second buckets, after
    // them when both are asked for.
    const HeatSettings& h = s.heat;
    if (h.dots || (h.mode == HeatMode::Deep && (h.chips || h.labels)))
      need_at(out, n, engine::NeedKind::Prints, inst).prints.grouping = 1;
    if (h.volume) {
      engine::PrintsNeed& p = need_at(out, n, engine::NeedKind::Prints, inst).prints;
      p.grouping = 2;
      p.bucket_ms = 1'000;
    }
  }
  if (candles && s.show_iceberg) {
    engine::DomNeed& d = need_at(out, n, engine::NeedKind::Dom, inst).dom;
    d.rows = 400;
    // The pane's grouping step; at most 50 ticks, so 400 rows stay within one book view.
    d.ticks_per_row = std::clamp<uint32_t>(parts_->iceberg_step, 1, engine::kDomMaxTicks / 400);
    // The ladder's default columns and the iceberg column: the defaults leave icebergs
    // out, and a book asked without them would publish no refills to mark.
    d.columns = core::dom_default_column_order().visible | engine::kDomColIcebergs;
    // Each row is drawn as one iceberg: its strongest price, not the row's total.
    d.iceberg_rows = 1;
  }
  if (candles && needs_trade_cvd(s)) {
    engine::PrintsNeed& p = need_at(out, n, engine::NeedKind::Prints, inst).prints;
    const uint32_t window = s.bubble_group_ms;
    p.grouping = window > 0 ? 2 : 0;
    p.bucket_ms = window > 0 ? std::min<uint32_t>(window, 60'000) : 0;
  }
  if ((candles || footprint) && s.show_heat) need_at(out, n, engine::NeedKind::Heat, inst);
  if (footprint && s.show_prints) need_at(out, n, engine::NeedKind::Prints, inst);
  if ((candles || footprint) && s.show_orderbook) {
    engine::DomNeed& d = need_at(out, n, engine::NeedKind::Dom, inst).dom;
    // The book asks for the rows the pane shows, centred on its prices, so that
    // every row is tall enough to read and lines up with the bars beside it.
    const BookWindowRequest& b = footprint ? parts_->fp_mode.book : parts_->candle_book;
    if (b.ticks_per_row > 0 && b.rows > 0) {
      const int64_t ticks = std::min<int64_t>(b.ticks_per_row, engine::kDomMaxTicks);
      d.ticks_per_row = static_cast<uint32_t>(ticks);
      d.rows =
          static_cast<uint16_t>(std::clamp<int64_t>(std::min<int64_t>(b.rows, engine::kDomMaxTicks / ticks), 1, 400));
      d.anchor_mode = engine::AnchorMode::Fixed;
      d.fixed_price = b.centre;
    } else {
      // Before the pane is laid out: around the last price, within what one book view may hold.
      const uint32_t ticks = std::clamp<uint32_t>(s.data.ticks_per_row, 1, engine::kDomMaxTicks);
      d.ticks_per_row = ticks;
      d.rows = static_cast<uint16_t>(std::clamp<uint32_t>(engine::kDomMaxTicks / ticks, 1, 200));
    }
  }
  if (candles && chart_has_pane(s, kPaneIdAcceptance))
    fill_acceptance_need(need_at(out, n, engine::NeedKind::Footprint, inst).footprint, s, parts_->accept_auto_rows);
  if (candles && s.tick_trace.on) {
    engine::ChartNeed& c = need_at(out, n, engine::NeedKind::Chart, inst).chart;
    c.spec = {1, 1, 0};
    c.bar_count = 20'000;
    c.ids = 1;
  }
  if (candles) {
    const bars::BarType own = s.data.bars;
    const bool keep = own.kind >= 1 && own.kind <= 7;
    const uint64_t count = s.data.window.is_range ? std::min<uint64_t>(s.data.window.to - s.data.window.from + 1, 4096)
                                                  : s.data.window.latest;
    for (const CompareOverlay& o : s.compare) {
      engine::ChartNeed& c = need_at(out, n, engine::NeedKind::Chart, o.feed.instrument).chart;
      c.spec = keep ? own : bars::BarType{0, 60, 0};
      c.bar_count = static_cast<uint32_t>(std::clamp<uint64_t>(count, 50, 4096));
      c.ids = 1;
    }
  }
  out.resize(n);
}

std::optional<uint64_t> ChartPanel::heat_need_index() const {
  const ChartSettings& s = st_.settings;
  switch (st_.mode) {
    case ChartMode::Heat:
      return 0;
    case ChartMode::Footprint:
      return s.show_heat ? std::optional<uint64_t>(1) : std::nullopt;
    case ChartMode::Candles:
      if (!s.show_heat) return std::nullopt;
      return 1 + (s.show_iceberg ? 1 : 0) + (needs_trade_cvd(s) ? 1 : 0);
    default:
      return std::nullopt;
  }
}

void ChartPanel::view_answers_need(size_t position, bool answers) {
  if (position == 0) st_.main_view_current = answers;
}

void ChartPanel::attach_stream(uint64_t position, PanelStream stream) {
  const auto heat = heat_need_index();
  st_.heat_stream = heat && *heat == position ? std::move(stream) : nullptr;
}

std::shared_ptr<const DrawingToolbarState> ChartPanel::drawing_tools() const {
  return std::make_shared<DrawingToolbarState>(drawing_toolbar_state(st_.drawings));
}

std::shared_ptr<const core::FundQuery> ChartPanel::fund_query() {
  if (!st_.settings.events.show || st_.settings.data.instrument == 0) return nullptr;
  std::optional<int64_t> oldest;
  if (!st_.candle_bars.empty()) oldest = st_.candle_bars.front().open_ns;
  // The window follows the clock at the query, not the last paint's.
  const FundWindow w = fund_query_window(fund_query_now(), st_.data_ns, oldest, st_.settings.events.future);
  auto q = std::make_shared<core::FundQuery>();
  q->time_from = w.start_ns;
  q->time_to = w.end_ns;
  q->min_importance = st_.settings.events.importance;
  q->kind_mask = st_.settings.events.kinds;
  q->subjects = core::instrument_fund_keys(st_.instrument);
  q->latest_only = true;
  q->limit = 1024;
  q->as_of_ns = w.replay_minute_ns;
  return q;
}

core::JsonValue ChartPanel::settings_to_json() const {
  ChartSettings s = st_.settings;
  parts_to_settings(s);
  return chart_settings_to_json(s);
}

std::optional<std::string> ChartPanel::apply_settings_json(const core::JsonValue& v) {
  if (v.is_object()) ++st_.revision;
  st_.read_context.price_range = st_.last_price_range;  // bar-builder presets size from the prices seen
  // Members the document leaves out keep what the user changed since.
  parts_to_settings(st_.settings);
  const ChartDataSpec before = st_.settings.data;
  const bool trace_was_on = st_.settings.tick_trace.on;
  const bool events_were_on = st_.settings.events.show;
  const bool icebergs_were_on = st_.settings.show_iceberg;
  const Margins margins_before = st_.settings.margins;
  auto r = chart_settings_from_json(st_.settings, v, st_.read_context);
  if (!r) return r.error();
  candle_icebergs_settings(parts_->icebergs, st_.candle.flow, st_.iceberg_marks, icebergs_were_on,
                           st_.settings.show_iceberg, st_.settings.data.instrument);
  // Events switched off leave nothing behind to reappear, stale, when they
  // are switched on again before the next fundamentals snapshot.
  if (events_were_on && !st_.settings.events.show) events_layer_reset(st_.events, st_.candle.events);
  st_.mode = static_cast<ChartMode>(std::min<uint8_t>(st_.settings.chart_type, 3));
  if (chart_data_needs_reset(before, st_.settings.data)) {
    candle_window_reset(st_.window, st_.mirror);
    st_.window_stamp.reset();
    st_.history = HistoryState::None;
    st_.last_history.reset();
    st_.history_retry = {};
    st_.history_bars.clear();
    st_.history_empty = false;
    st_.last_range.reset();
    st_.last_accept_range.reset();
    st_.asked_range.reset();
    st_.failed_range.reset();
    st_.range_retry = {};
    // The header's count goes with the counter: a frame of time bars counts nothing,
    // which equals the cleared counter, so the frame would never rewrite it.
    st_.tick_counter = {};
    st_.candle.bar_progress = {};
    st_.candle.layout.reset();
    st_.live.running = false;
    // The footprint bars kept for the acceptance pane are another series' now.
    accept_feed_reset(parts_->accept, parts_->detail_percent);
    parts_->accept_auto_rows = 0;
    parts_->accept_rows_applied = 0;
    ++st_.input_revision;
    // A footprint that sizes its rows itself starts again as a new chart does (one tick,
    // no earlier choice to keep): the old row size says nothing about the new data.
    if (st_.settings.footprint.auto_row) {
      parts_->fp.auto_row_ticks = 0;
      parts_->fp.row_ticks = 1;
    }
  }
  // A trace switched off forgets its trades: switched on later it starts from the live
  // trades then, never from ones that stopped minutes before.
  if (trace_was_on && !st_.settings.tick_trace.on) {
    clear_tick_ring();
    st_.tick_key.reset();
  }
  scene::tick_trace_apply_settings(st_.tick, st_.settings.tick_trace);
  if (trace_was_on != st_.settings.tick_trace.on) ++st_.input_revision;  // the trace takes the bars it draws over
  // Renko bricks and point-and-figure boxes are as large as the bar type's box, so
  // separators and boxes fall on the prices the bars were built on.
  const BarType& bars = st_.settings.data.bars;
  const LineStyle& ls = st_.settings.style;
  scene::StyleOptions so;
  so.box_ticks = bars.kind == kBarRenko || bars.kind == kBarPnf ? bars.param : 0;
  so.line_break = ls.line_break;
  so.baseline_pct = ls.baseline_pct;
  so.source = ls.source;
  so.color_by_delta = ls.color_by_delta;
  so.stats = ls.stats;
  scene::candle_scene_set_style(st_.candle, st_.settings.chart_style, so);
  // The value columns of the profiles beside the candles and the order of the profiles.
  st_.candle.feed_columns = st_.settings.data.profile_columns;
  st_.candle.feed_order = st_.settings.profile_order;
  // A view whose margins change goes back to the live edge under automatic control. The
  // candles' own margins reach them first only when the user changed them, so a change the
  // tick trace's zone hides still counts, and the same margins again move nothing.
  const Margins& mg = st_.settings.margins;
  scene::ChartMargins margins{mg.left, mg.right, mg.top, mg.bottom};
  if (!(mg == margins_before)) scene::candle_scene_set_margins(st_.candle, margins);
  // The tick trace's live zone takes the right of the candle chart: the newest
  // candle ends where the zone begins instead of running under it.
  const scene::TickTraceSettings& trace = st_.settings.tick_trace;
  if (st_.mode == ChartMode::Candles && trace.on && trace.live_zone)
    margins.right = std::max(margins.right, trace.zone_pct);
  scene::candle_scene_set_margins(st_.candle, margins);
  // The pane sizes the chart was saved with, remembered also for panes not shown now.
  std::vector<std::pair<int, float>> weights;
  for (const PaneWeight& w : st_.settings.pane_layout) weights.emplace_back(w.id, w.w);
  scene::pane_layout_set(st_.candle.panes, weights);
  // How tall each lower pane is: the settings' height, kept in range whatever a caller set.
  const float ph = st_.settings.pane_height;
  st_.candle.sub_pane_px = std::isfinite(ph) ? std::clamp(ph, 30.0f, 400.0f) : 90.0f;
  settings_to_parts();
  return std::nullopt;
}

void ChartPanel::resize(float width, float height) {
  st_.width = width;
  st_.height = height;
  st_.candle.width = width;
  st_.candle.height = height;
}

PanelCacheStats ChartPanel::cache_stats() const {
  PanelCacheStats c;
  c.bar_mirror_bytes = static_cast<uint64_t>(std::max<int64_t>(st_.mirror.bytes_shared.load(), 0));
  // The footprint bars kept for scrolling back (the footprint mode's history and the
  // acceptance pane's bars share the one cache).
  c.footprint_mirror_bytes = parts_->accept.cache.bytes;
  if (const HeatHistory* h = parts_->heat.history.get()) c.heat_archive_bytes = heat_history_bytes(*h);
  if (st_.window.window.state != 2)
    c.candle_window_bars = static_cast<uint64_t>(std::max<int64_t>(st_.window.window.end - st_.window.window.start, 0));
  return c;
}

bool ChartPanel::wants_frame() const {
  const ChartParts& p = *parts_;
  // A heat layer that ran out of its frame's budget goes on building its older columns
  // in the next frames, also when no new data comes to ask for them (a quiet market, a
  // finished run): without this the map kept gaps with nothing but its price line.
  // The price range glides to where the follow set it over the next frames too.
  if (st_.mode == ChartMode::Heat)
    return p.heat.zoom.state != 2 || p.heat.fling.active || p.heat.layer_result.missing ||
           p.heat.lo != p.heat.follow_lo || p.heat.hi != p.heat.follow_hi;
  // A gesture's animation starts on the next frame.
  if (p.nav.zoom.state != kAnimIdle || p.nav.glide || p.nav.scroll_to_now.active) return true;
  // The trade lines over candles and footprint follow the account each frame while it
  // hands the chart a snapshot.
  if ((st_.mode == ChartMode::Candles || st_.mode == ChartMode::Footprint) && p.overlay.snapshot) return true;
  return st_.live.running || st_.zoom.state != 2 || st_.fling.active ||
         (st_.mode == ChartMode::Candles && (st_.needs.pending || st_.candle.repaint));
}

void ChartPanel::set_subscriptions(std::span<const PanelSubscription> subs) {
  st_.subscriptions.assign(subs.begin(), subs.end());
  ++st_.revision;
}

std::optional<core::InstrumentId> ChartPanel::instrument_at(float x, float y) const {
  const auto& box = st_.nav.legend_box;
  if (!box || st_.settings.data.instrument == 0) return std::nullopt;
  if (x >= box->x && x < box->x + box->w && y >= box->y && y < box->y + box->h) return st_.settings.data.instrument;
  return std::nullopt;
}

std::optional<HistoryRequest> ChartPanel::history_request() {
  if (st_.mode != ChartMode::Candles || st_.settings.data.instrument == 0) return std::nullopt;
  const bars::BarType t = st_.settings.data.bars;
  HistoryRequest r;
  r.bar_kind = t.kind == 0 ? 10 : t.kind;
  r.bar_a = t.param;
  r.bar_b = static_cast<uint64_t>(t.param2);
  r.instrument = st_.settings.data.instrument;
  if (st_.last_history && *st_.last_history == r) {
    // The same request again only after a failure, once its pause is over, and never
    // one the engine refused as such (a tester run's engine keeps no history).
    if (st_.history != HistoryState::Failed || st_.history_retry.refused || st_.now_ns < st_.history_retry.next_ns)
      return std::nullopt;
  } else {
    st_.history_retry = {};
  }
  st_.last_history = r;
  st_.history = HistoryState::Pending;
  st_.history_bars.clear();
  ++st_.revision;
  return r;
}

void ChartPanel::history_reply(PanelReply<std::vector<bars::Bar>> reply) {
  ++st_.revision;
  st_.history_bars.clear();
  const bool was_empty = st_.history_empty;
  if (reply) {
    st_.history_bars = std::move(*reply);
    st_.history_empty = st_.history_bars.empty();
    st_.history = HistoryState::Done;
    st_.history_retry = {};
  } else {
    // A failure is not an empty history: the chart says so and asks again.
    st_.history_empty = false;
    st_.history = HistoryState::Failed;
    retry_failed(st_.history_retry, st_.now_ns, core::api_error_text(reply.error()));
    st_.history_retry.refused = reply.error().kind == core::ApiErrorKind::Invalid;
  }
  if (was_empty != st_.history_empty) st_.drawn_key[0] = ~uint64_t{0};
}

bool ChartPanel::streams_taken_in() const {
  const HeatHistory* h = parts_->heat.history.get();
  return st_.mode != ChartMode::Heat || !h || heat_history_caught_up(*h);
}

bool ChartPanel::history_ready() const {
  return !(st_.mode == ChartMode::Candles && st_.history == HistoryState::Pending);
}

bool ChartPanel::history_due() const {
  // A new bar type or symbol resets the history; the next frame asks it again.
  return st_.mode == ChartMode::Candles && st_.history == HistoryState::None && !st_.last_history &&
         st_.settings.data.instrument != 0;
}

std::shared_ptr<RangeRequest> ChartPanel::range_request() {
  if (st_.mode == ChartMode::Heat || st_.mode == ChartMode::Profile) return nullptr;
  // New, or the same again once the pause after its failure is over.
  const auto due = [&](const std::optional<RangeRequest>& sent, const RangeRequest& r) {
    if (!sent || !(*sent == r)) return true;
    return st_.failed_range && *st_.failed_range == r && st_.now_ns >= st_.range_retry.next_ns;
  };
  std::optional<RangeRequest> want;
  bool accept = false;
  if (st_.mode == ChartMode::Candles) {
    // The stretch the candle window lacks first; the acceptance pane's footprint
    // bars whenever that one is asked already.
    const MissingRange& m = st_.window.missing;
    const std::optional<RangeRequest> bars =
        m.missing ? std::optional(RangeRequest{kRangeBars, m.series_key, m.first_id, m.end_id, m.generation})
                  : std::nullopt;
    if (bars && due(st_.last_range, *bars)) {
      want = bars;
    } else if (const std::optional<RangeRequest> a = footprint_range(); a && due(st_.last_accept_range, *a)) {
      want = a;
      accept = true;
    }
  } else if (const std::optional<RangeRequest> f = footprint_range(); f && due(st_.last_range, *f)) {
    want = f;
  }
  if (!want) return nullptr;
  // Another stretch of the same kind: the failure of the one it replaces is past.
  if (st_.failed_range && st_.failed_range->tag == want->tag && !(*st_.failed_range == *want)) {
    st_.failed_range.reset();
    st_.range_retry = {};
  }
  (accept ? st_.last_accept_range : st_.last_range) = *want;
  st_.asked_range = *want;
  return std::make_shared<RangeRequest>(*want);
}

void ChartPanel::range_reply(PanelReply<std::shared_ptr<RangeAnswer>> reply) {
  if (!reply) {
    // Asked again after a pause instead of leaving a hole in the chart for good.
    if (!(st_.failed_range && st_.asked_range && *st_.failed_range == *st_.asked_range)) st_.range_retry = {};
    st_.failed_range = st_.asked_range;
    retry_failed(st_.range_retry, st_.now_ns, core::api_error_text(reply.error()));
    return;
  }
  if (st_.failed_range && st_.asked_range && *st_.failed_range == *st_.asked_range) {
    st_.failed_range.reset();
    st_.range_retry = {};
  }
  if (*reply) {
    bar_mirror_insert(st_.mirror, (*reply)->bars);
    footprint_range_reply(**reply);
  }
  ++st_.revision;
  ++st_.input_revision;
}

std::optional<std::string> ChartPanel::status_text() const {
  const auto wait = [&](const RetryClock& r) {
    const int64_t s = std::max<int64_t>((r.next_ns - st_.now_ns + 999'999'999) / 1'000'000'000, 0);
    return std::to_string(s) + " s";
  };
  if (st_.history == HistoryState::Failed && st_.history_retry.refused)
    return "History could not be loaded (" + st_.history_retry.error + ").";
  if (st_.history == HistoryState::Failed)
    return "History could not be loaded (" + st_.history_retry.error + "); asking again in " + wait(st_.history_retry) +
           ".";
  if (st_.failed_range)
    return "Older bars could not be loaded (" + st_.range_retry.error + "); asking again in " + wait(st_.range_retry) +
           ".";
  return std::nullopt;
}

uint16_t ChartPanel::history_status_flags() const {
  uint16_t flags = 0;
  if (st_.history == HistoryState::Pending) flags |= scene::kStatusLoading;
  if (st_.history == HistoryState::Failed || st_.failed_range) flags |= scene::kStatusHistoryPartial;
  return flags;
}

void ChartPanel::paint(const engine::ViewSlot* view, const core::Instrument& instrument, const scene::ChartStyle& style,
                       int64_t now_ns, scene::PanelScene& scene) {
  const engine::ViewSlot* one[] = {view};
  paint_views(std::span<const engine::ViewSlot* const>(one, view ? 1 : 0), instrument, style, now_ns, scene);
}

void ChartPanel::paint_views(std::span<const engine::ViewSlot* const> views, const core::Instrument& instrument,
                             const scene::ChartStyle& theme, int64_t now_ns, scene::PanelScene& scene) {
  st_.now_ns = now_ns;
  // The performance mode sizes what the heat history and the acceptance pane keep.
  set_detail_percent(core::process_detail_percent().load(std::memory_order_relaxed));
  if (st_.painted && st_.mode != st_.previous_mode) {
    // The bar lists the modes share (the summaries) are built again by the new mode.
    std::fill(std::begin(st_.drawn_key), std::end(st_.drawn_key), ~uint64_t{0});
    parts_->fp_summary_key.reset();
    // Another mode lays out its own slots: every reservation starts afresh.
    scene::scene_clear(scene, scene.size[0], scene.size[1]);
    scene.clip.reset();
    scene.image.reset();
    // A heat map shown again starts still and following now: a glide or zoom left
    // running in it does not carry on from where it was.
    HeatFeed& heat = parts_->heat;
    heat.fling = {};
    heat.zoom = {};
    heat.following = true;
  }
  st_.painted = true;
  st_.previous_mode = st_.mode;
  follow_footprint_rules();

  const scene::ChartStyle style =
      chart_working_style(theme, st_.settings.colors.up, st_.settings.colors.down, st_.settings.appearance);
  if (look_cache_update(st_.look, st_.settings.appearance)) {
    st_.candle.appearance = st_.settings.appearance;
    st_.candle.layout.reset();
  }

  const double now_ms = static_cast<double>(now_ns) / 1e6;
  if (st_.mode == ChartMode::Heat) {
    st_.fling.active = false;
    st_.zoom.state = 2;
  } else if (scene::TimeAxisView* axis = mode_time_axis()) {
    // The bar modes glide and zoom alike, each on its own time axis.
    take_gesture_animations();
    fling_step(st_.fling, *axis, now_ms);
    zoom_step(st_.zoom, *axis, now_ms);
  }

  const engine::ViewSlot* main = views.empty() ? nullptr : views.front();
  st_.data_ns = view_data_time(main ? engine::slot_header(*main) : nullptr, now_ns);
  if (main) {
    // The other modes' main views tell how much they hold (candles note theirs with the window).
    uint64_t count = 0;
    if (const auto* fp = std::get_if<engine::FootprintSnapshot>(&main->content); fp && st_.mode == ChartMode::Footprint)
      count = fp->columns.size();
    else if (const auto* tpo = std::get_if<engine::TpoSnapshot>(&main->content); tpo && st_.mode == ChartMode::Profile)
      count = tpo->sessions.empty() ? 0 : 1;
    else if (const auto* heat = std::get_if<engine::HeatSnapshot>(&main->content); heat && st_.mode == ChartMode::Heat)
      count = heat->columns[0] > 0 ? 1 : 0;
    if (st_.mode != ChartMode::Candles && st_.main_view_current)
      note_bar_count(st_.bar_note, st_.settings.data.instrument, st_.settings.data.bars, count);
  }
  st_.instrument = instrument;

  // The heat layer stays with the heat map, and behind candles or a footprint that
  // show the resting orders; every other mode lets it go.
  const bool bars_heat = st_.mode == ChartMode::Candles || st_.mode == ChartMode::Footprint;
  if (scene.heat && st_.mode != ChartMode::Heat && !(bars_heat && st_.settings.show_heat)) scene.heat.reset();
  if (st_.mode != ChartMode::Candles) scene.image.reset();
  if (st_.mode == ChartMode::Candles) {
    paint_candles(views, instrument, style, now_ns, scene);
  } else {
    // The footprint and profile scenes lay out over the scene's size, the panel's.
    if (st_.mode != ChartMode::Heat) scene.size[0] = st_.width, scene.size[1] = st_.height;
    if (st_.mode == ChartMode::Footprint)
      paint_footprint(views, instrument, style, now_ns, scene);
    else if (st_.mode == ChartMode::Profile)
      paint_profile(main, instrument, style, now_ns, scene);
    else
      paint_heat(views, instrument, style, now_ns, scene);
  }
  // Over every mode's content, in this order: orders, drawings, the tick trace of the
  // candles, then the crosshair, symbol line and legend of the candle and footprint panes.
  paint_overlay_and_drawings(instrument, style, now_ns, scene);
  if (st_.mode == ChartMode::Candles)
    paint_tick_trace(views, instrument, style, now_ns, scene);
  else
    scene::tick_trace_hide(st_.tick, scene);
  if (st_.mode == ChartMode::Candles || st_.mode == ChartMode::Footprint) {
    paint_nav(instrument, style, scene);
    if (st_.mode == ChartMode::Footprint) fit_footprint_legend();
  } else
    nav_hide(st_.nav, scene);
  // A bar-builder preset that came before any price is sized from the first prices seen;
  // the host asks for the new bars after this paint.
  if (!st_.settings.waiting_builder.empty() && st_.last_price_range) {
    core::JsonValue doc = core::JsonValue::object();
    doc.obj.emplace_back("builder", core::JsonValue::string(st_.settings.waiting_builder));
    (void)apply_settings_json(doc);
  }
}

scene::TimeAxisView* ChartPanel::mode_time_axis() {
  switch (st_.mode) {
    case ChartMode::Candles:
      return &st_.candle.view;
    case ChartMode::Footprint:
      return &parts_->fp.axis;
    case ChartMode::Profile:
      return &parts_->tpo.axis;
    default:
      return nullptr;
  }
}

std::optional<ChartPanel::NavPane> ChartPanel::nav_pane() const {
  if (st_.mode == ChartMode::Candles && st_.candle.layout) {
    const scene::CandleLayout& l = *st_.candle.layout;
    return NavPane{{l.pane_x, l.header_h, l.pane_w, l.main_h},
                   l.axis_x,
                   l.axis_w,
                   l.axis_top,
                   l.row,
                   l.font,
                   l.pad,
                   l.scale,
                   st_.candle.scale,
                   st_.candle.view,
                   st_.candle.scale_mode};
  }
  const ChartParts& p = *parts_;
  if (st_.mode == ChartMode::Footprint && p.fp.has_layout && !p.fp.layout.waiting) {
    const scene::FootprintLayout& l = p.fp.layout;
    // The band the rows leave free under the title row is the legend's: the pane starts there.
    const float band = std::max(l.pane_top - l.row_px, 0.0f);
    return NavPane{{0, l.pane_top - band, l.content_w, l.pane_h + band},
                   l.axis_x,
                   l.axis_w,
                   l.time_row_top,
                   l.row_px,
                   l.font_px,
                   std::round(4 * l.scale),
                   l.scale,
                   p.fp.price_scale,
                   p.fp.axis,
                   0};
  }
  return std::nullopt;
}

void ChartPanel::fit_footprint_legend() {
  // The footprint's rows start below the legend, so that its lines never stand on the
  // cells' numbers. The band only grows while the width stays (a legend that wraps to
  // another row for one hovered bar does not make the rows jump back and forth).
  ChartParts& p = *parts_;
  if (!p.fp.has_layout || p.fp.layout.waiting) return;
  const scene::FootprintLayout& l = p.fp.layout;
  const std::optional<scene::Rect>& box = st_.nav.legend_box;
  if (!box) {
    p.fp.legend_band = 0;
    return;
  }
  const float need = std::ceil(box->y + box->h - l.row_px + 2 * l.scale);
  if (p.fp_legend_width != l.width) {
    p.fp_legend_width = l.width;
    p.fp.legend_band = need;
  } else {
    p.fp.legend_band = std::max(p.fp.legend_band, need);
  }
}

size_t ChartPanel::tick_view_index() const {
  const ChartSettings& s = st_.settings;
  return 1 + (s.show_iceberg ? 1 : 0) + (needs_trade_cvd(s) ? 1 : 0) + (s.show_heat ? 1 : 0) +
         (s.show_orderbook ? 1 : 0) + (chart_has_pane(s, kPaneIdAcceptance) ? 1 : 0);
}

void ChartPanel::clear_tick_ring() {
  scene::tick_trace_clear(st_.tick);
  st_.tick_next_id = 0;
  st_.tick_last_time = INT64_MIN;
  st_.tick.last_recv_ns = 0;
  st_.tick.pending_recv_ns = 0;
}

void ChartPanel::feed_tick_ring(const engine::ChartSnapshot& snap, int64_t now_ns) {
  if (st_.tick_key != snap.header.view_id) {
    clear_tick_ring();
    st_.tick_key = snap.header.view_id;
    st_.tick_epoch = snap.series_epoch;
  }
  const bool sequenced = snap.ids.series_end_id != 0;
  if (sequenced && (snap.series_epoch != st_.tick_epoch || snap.ids.series_end_id < st_.tick_next_id)) {
    clear_tick_ring();  // a rebuilt series or one that went back: start over, same series key
    st_.tick_epoch = snap.series_epoch;
  }
  uint32_t added = 0;
  for (const bars::Bar& b : snap.bars) {
    if (sequenced) {
      if (b.index < st_.tick_next_id) continue;
      st_.tick_next_id = b.index + 1;
    } else {
      if (b.open_time < st_.tick_last_time) continue;
      st_.tick_last_time = b.open_time;
    }
    scene::tick_trace_push(st_.tick, b.open_time, b.close, b.volume);
    ++added;
  }
  // A small batch that just arrived lights the live marker; a large one is a catch-up.
  int64_t t = snap.header.newest_change_ns > 0 ? snap.header.newest_change_ns : snap.header.newest_recv_ns;
  if (added >= 1 && added <= 256 && t > 0 && now_ns - t < 2'000'000'000)
    st_.tick.pending_recv_ns = st_.tick.last_recv_ns = t;
}

void ChartPanel::paint_tick_trace(std::span<const engine::ViewSlot* const> views, const core::Instrument& inst,
                                  const scene::ChartStyle& style, int64_t now_ns, scene::PanelScene& scene) {
  if (!st_.settings.tick_trace.on || !st_.candle.layout) {
    scene::tick_trace_hide(st_.tick, scene);
    return;
  }
  const size_t at = tick_view_index();
  const engine::ViewSlot* tv = at < views.size() ? views[at] : nullptr;
  const auto* ticks = tv ? std::get_if<engine::ChartSnapshot>(&tv->content) : nullptr;
  if (ticks && st_.tick_stamp != tv->stamp) {
    feed_tick_ring(*ticks, now_ns);
    st_.tick_stamp = tv->stamp;
  }
  const scene::CandleLayout& l = *st_.candle.layout;
  scene::TickTraceFrame f;
  const uint32_t kind = st_.settings.data.bars.kind;
  f.time_bars = kind == 0 || kind == 8 || kind == 9 ? 1 : 0;
  f.bar_ns = st_.tick.nominal_bar_ns;
  if (!st_.candle_bars.empty()) {
    const scene::CandleBar& b = st_.candle_bars.back();
    f.current = scene::TraceCurrentBar{b.open_ns, b.open, b.high, b.low, b.close};
  }
  f.time_axis = st_.candle.view;
  f.price_scale = st_.candle.scale;
  f.style = &style;
  f.instrument = &inst;
  f.plot = {l.pane_x, l.header_h, l.pane_w, l.main_h};
  f.now_ns = now_ns;
  f.chart_now_ns = st_.data_ns;
  f.scale = l.scale;
  scene::tick_trace_build(st_.tick, scene, f);
}

void ChartPanel::paint_candles(std::span<const engine::ViewSlot* const> views, const core::Instrument& inst,
                               const scene::ChartStyle& style, int64_t now_ns, scene::PanelScene& scene) {
  const engine::ViewSlot* main = views.empty() ? nullptr : views.front();
  events_frame(now_ns);
  if (chart_has_pane(st_.settings, kPaneIdCvdTrades)) {
    // How many samples per bar the every-trade delta pane takes: half a pixel each.
    const double want = std::round(st_.candle.view.spacing * 0.5);
    const int64_t n = std::clamp<int64_t>(std::isnan(want) ? 0 : static_cast<int64_t>(std::min(want, 1e18)), 1, 48);
    if (n != st_.every_trade_samples) {
      st_.every_trade_samples = n;
      ++st_.input_revision;
    }
  }
  const engine::ChartSnapshot* snap = main ? std::get_if<engine::ChartSnapshot>(&main->content) : nullptr;
  // Right after the instrument changed the host may still hand over the old
  // instrument's view: it is never drawn under the new symbol.
  const uint32_t want = st_.settings.data.instrument;
  if (snap && snap->instrument_id != 0 && want != 0 && snap->instrument_id != want) snap = nullptr;
  std::span<const bars::Bar> shown;
  bool dropped = false;
  if (snap) {
    const bool ids = snap->ids.series_end_id != 0;
    const WindowView v{snap->bars,
                       static_cast<int64_t>(snap->ids.series_first_id),
                       static_cast<int64_t>(snap->ids.series_end_id),
                       snap->series_epoch,
                       false,
                       snap->header.view_id,
                       !(st_.window_stamp && *st_.window_stamp == main->stamp)};
    const bool refused = st_.refused_stamp && *st_.refused_stamp == main->stamp;
    if (ids && (refused || (v.fresh && !window_view_consistent(v)))) {
      // Keep drawing what the last good view gave rather than filing bars at
      // the wrong places; each such view is counted once.
      if (!refused) ++st_.dropped_views;
      st_.refused_stamp = main->stamp;
      dropped = true;
      snap = nullptr;
    } else if (ids) {
      candle_window_step(st_.window, st_.mirror, v, st_.candle.view);
      st_.window_stamp = main->stamp;
      shown = st_.window.bars.empty() ? std::span<const bars::Bar>(snap->bars) : st_.window.bars;
    } else {
      shown = snap->bars;
    }
  }
  if (snap && st_.main_view_current)
    note_bar_count(st_.bar_note, st_.settings.data.instrument, st_.settings.data.bars, snap->bars.size());
  // A view without bars (another kind, or another instrument's) counts no trades;
  // a refused view keeps what the last good one showed.
  if (!dropped) {
    const TickCounter tc =
        snap ? tick_counter_for(st_.settings.data.bars, shown, inst.venue == core::VenueCode{30}) : TickCounter{};
    if (tc != st_.tick_counter) {
      st_.tick_counter = tc;
      st_.candle.bar_progress = {tc.done, tc.size, tc.estimated};
      st_.candle.layout.reset();
    }
  }

  // Rebuild the bar list the scene reads only when what it comes from moved.
  const uint64_t key[4] = {main ? main->stamp : 0, static_cast<uint64_t>(st_.window.window.end),
                           static_cast<uint64_t>(st_.window.window.start) ^ (st_.input_revision << 32),
                           st_.history_bars.size() ^ (uint64_t{st_.history_empty} << 63)};
  if (!dropped && !std::equal(std::begin(key), std::end(key), std::begin(st_.drawn_key))) {
    std::copy(std::begin(key), std::end(key), std::begin(st_.drawn_key));
    std::span<const bars::Bar> drawn = shown;
    if (!st_.history_bars.empty() && history_prefix(st_.history_bars, shown, st_.merged)) drawn = st_.merged;
    st_.drawn_from_merged = drawn.data() == st_.merged.data();
    st_.candle_bars.resize(drawn.size());
    st_.bar_summaries.resize(drawn.size());
    for (size_t i = 0; i < drawn.size(); ++i) {
      const bars::Bar& b = drawn[i];
      st_.candle_bars[i] = candle_bar(b);
      st_.bar_summaries[i] = {1,       b.delta, static_cast<int64_t>(b.index), b.open_time, b.open, b.high, b.low,
                              b.close, b.volume};
    }
    st_.candle.history_notice = st_.history_empty;
    if (snap)
      brick_mirror_take(st_.bricks, snap->instrument_id, snap->series_epoch, snap->extras,
                        drawn.empty() ? 0 : drawn.front().index);
    session_columns(snap, drawn, inst.session);
    profile_feeds_take(parts_->profile_feeds, snap);
    // The drawings' bar slots follow the bars while anything may be drawn or placed.
    DrawState& d = st_.drawings;
    if (!d.set.items.empty() || d.active_tool != kNoTool || d.demo_pending || d.bars.empty()) {
      d.bars.resize(drawn.size());
      for (size_t i = 0; i < drawn.size(); ++i)
        d.bars[i] = {static_cast<int64_t>(drawn[i].index),
                     drawn[i].open_time,
                     drawn[i].open,
                     drawn[i].high,
                     drawn[i].low,
                     drawn[i].close};
    }
    // From the bars drawn, history in front or not: the newest of them are the live view's,
    // so the last hour's pace follows the trading after the history came in.
    st_.hour_volume = hour_volume(drawn);
    if (st_.settings.tick_trace.on) {
      st_.tick_bars.resize(drawn.size());
      for (size_t i = 0; i < drawn.size(); ++i)
        st_.tick_bars[i] = {static_cast<int64_t>(drawn[i].index), drawn[i].open_time};
      scene::tick_trace_set_bars(st_.tick, st_.tick_bars);
    }
  }

  // The prices the live view reports, history in front or not: the bar-builder presets size from them.
  if (snap && !snap->bars.empty() && snap->price_low <= snap->price_high)
    st_.last_price_range = std::make_pair(snap->price_low, snap->price_high);

  scene::CandleChartInput in;
  in.status = st_.candle_bars.empty() ? 0 : scene::kCandleReady;
  in.bars = st_.candle_bars;
  in.bricks = st_.bricks.bricks;
  if (snap) {
    if (snap->last_trade.present) in.last_price = snap->last_trade.price;
    in.clock_wall_ns = snap->header.published_ns;
    in.clock_data_ns = snap->header.market_time_ns;
    in.clock_speed = engine::header_clock_rate(snap->header);
  }
  for (size_t i = 0; i < 4; ++i) in.identity[i] = static_cast<int64_t>(st_.drawn_key[i]);
  in.identity[4] = static_cast<int64_t>(st_.revision);
  in.status_flags |= history_status_flags();
  // The profiles beside the candles, and when the data they rest on starts.
  in.feeds = parts_->profile_feeds.feeds;
  in.profiles = parts_->profile_feeds.profiles;
  if (snap) in.data_start = snap->header.session_first_ns;
  if (st_.settings.data.price_band) {
    in.range_lo = st_.settings.data.price_band->first;
    in.range_hi = st_.settings.data.price_band->second;
  }
  candle_layers_before(views, inst, style, now_ns);
  const std::optional<uint64_t> heat_at = heat_need_index();
  in.heat_shown = st_.settings.show_heat && heat_at && *heat_at < views.size();
  const AcceptFeed& accept = parts_->accept;
  if (chart_has_pane(st_.settings, kPaneIdAcceptance)) {
    in.acceptance_bars = parts_->accept_bars;
    in.acceptance_cells = accept.scratch_cells;
    in.acceptance_message = scene::acceptance_message(accept.waiting, parts_->accept_bars.size());
    in.acceptance_settings = st_.settings.acceptance;
    in.acceptance_row_height = parts_->accept_rows_applied;
    // Footprint bars often come after the candles they belong to: the pane is drawn
    // again when its bars change, not only when the candles do.
    in.identity[5] = static_cast<int64_t>(accept.revision);
  }
  collect_line_series(st_.lines, st_.candle, st_.indicator_lines, st_.indicator_generation, st_.pane_series,
                      st_.pane_generation, st_.compare_lines, st_.compare_generation);
  // The ease to now moves the axis before the candles are laid on it, so the frame that ends
  // the ease draws its last position. With the tick trace's live zone shown, the newest bar
  // eases to the zone's edge.
  const scene::TickTraceSettings& trace = st_.settings.tick_trace;
  double margin = std::max<double>(st_.settings.margins.right, 0);
  if (trace.on && trace.live_zone) margin = std::max<double>(margin, trace.zone_pct);
  ease_time_axis_to_live(st_.live, &st_.candle.view, now_ns, 3.0, margin);
  // The bars under the heat follow the visible range; with history in front they are taken
  // before the scene moves the axis, otherwise after.
  const bool heat_bars = st_.settings.show_heat && snap && !dropped;
  const std::span<const bars::Bar> heat_from = st_.drawn_from_merged ? std::span<const bars::Bar>(st_.merged) : shown;
  if (heat_bars && st_.drawn_from_merged) take_heat_bars(heat_from);
  scene::candle_chart_scene(st_.candle, in, inst, style, now_ns, scene);
  if (heat_bars && !st_.drawn_from_merged) take_heat_bars(heat_from);
  candle_layers_after(views, inst, style, now_ns, scene);

  // The drawings hit and place against this frame's mapping.
  if (st_.candle.layout && st_.candle.scale_valid) {
    const scene::CandleLayout& l = *st_.candle.layout;
    scene::ChartFrame fields;
    fields.scale = st_.candle.scale;
    fields.plot = {l.pane_x, l.header_h, l.pane_w, l.main_h};
    fields.view = st_.candle.view;
    fields.row_ticks = std::max<uint32_t>(st_.settings.data.ticks_per_row, 1);
    fields.ui_scale = l.scale;
    st_.drawings.view = scene::chart_frame_new(fields, st_.drawings.bars);
    st_.drawings.has_pane = true;
  } else {
    st_.drawings.has_pane = false;
  }

  // The window of bars and rows the chart shows now.
  std::optional<std::pair<int64_t, int64_t>> rows;
  if (st_.candle.scale_valid && st_.candle.layout) {
    const scene::CandleLayout& l = *st_.candle.layout;
    const double a = scene::price_scale_value_at_y(st_.candle.scale, l.header_h);
    const double b = scene::price_scale_value_at_y(st_.candle.scale, l.header_h + l.main_h);
    if (std::isfinite(a) && std::isfinite(b))
      rows = std::make_pair(static_cast<int64_t>(std::floor(std::min(a, b))),
                            static_cast<int64_t>(std::ceil(std::max(a, b))));
  }
  needs_window_update(st_.needs, visible_bars(st_.candle.view), rows, wants_visible_bars(st_.settings),
                      !st_.settings.data.profiles.empty(), now_ns);
}

void ChartPanel::take_heat_bars(std::span<const bars::Bar> drawn) {
  const scene::TimeAxisView& v = st_.candle.view;
  VisibleBars vis = visible_bars(v);
  // An axis without bars still lays the oldest bars under the heat.
  if (vis.empty()) vis = {v.first - kBarIdBias, v.first - kBarIdBias - 1};
  copy_heat_bars(drawn, vis.first, vis.last, parts_->heat_bars);
}

void ChartPanel::session_columns(const engine::ChartSnapshot* snap, std::span<const bars::Bar> drawn,
                                 const core::SessionSpec& session) {
  st_.session_profiles.clear();
  if (!snap) return;
  size_t count = 0;
  for (const engine::ProfileColumn& c : snap->columns) count += c.request.scope == engine::ProfileScope::PerSession;
  if (count == 0) return;
  const int64_t newest = drawn.empty() ? snap->header.market_time_ns : drawn.back().open_time;
  const auto times = session_profile_times(session, newest, count);
  size_t k = 0;
  for (size_t i = 0; i < snap->columns.size(); ++i)
    if (snap->columns[i].request.scope == engine::ProfileScope::PerSession)
      st_.session_profiles.push_back({i, times[k].first, times[k].second}), ++k;
}

void ChartPanel::update_legend(const core::Instrument& inst, const scene::ChartStyle& style, const NavPane& pane) {
  // The bar under the pointer while it hovers the price pane (none over a slot
  // without a bar); the newest bar while it does not: it is elsewhere on the
  // chart (a lower pane, the time axis) or the crosshair is off.
  std::optional<int64_t> bar;
  bool hovering = false;
  if (st_.cursor) {
    const scene::NavHover h =
        scene::nav_hover_at(pane.plot, pane.axis_x, pane.axis_w, pane.time, pane.price, st_.bar_summaries,
                            st_.cursor->first, st_.cursor->second, static_cast<uint8_t>(parts_->nav.nav.crosshair));
    hovering = h.state != 2;
    if (h.state == 1) bar = h.bar_index;
  }
  if (!hovering && !st_.bar_summaries.empty()) bar = st_.bar_summaries.back().index;
  if (!bar || st_.indicator_lines.empty()) {
    if (st_.legend_count != 0 || st_.legend_key) ++st_.legend_generation;
    st_.legend_count = 0;
    st_.legend_key.reset();
    return;
  }
  const std::pair<int64_t, uint64_t> key{*bar, st_.indicator_generation};
  // Lines without a colour of their own take the look's palette when drawn: a switch of
  // look writes the legend again, so its texts keep the colours of their lines.
  std::array<uint32_t, 6> palette{};
  std::copy(std::begin(style.series_colors), std::end(style.series_colors), palette.begin());
  if (st_.legend_key == key && st_.legend_palette == palette) return;
  st_.legend_key = key;
  st_.legend_palette = palette;
  ++st_.legend_generation;
  // Rebuilt only when the bar under the pointer or an indicator changed.
  std::vector<std::vector<LegendSeries>> series(st_.indicator_lines.size());
  std::vector<LegendIndicator> inds;
  for (size_t i = 0; i < st_.indicator_lines.size(); ++i) {
    for (const ChartLine& s : st_.indicator_lines[i].lines)
      series[i].push_back({s.points, s.name, s.color, s.quantity, s.series_id});
    inds.push_back({st_.indicator_lines[i].name, series[i]});
  }
  st_.legend_count = legend_build(inds, *bar, inst, style, st_.legend);
}

void ChartPanel::paint_nav(const core::Instrument& inst, const scene::ChartStyle& style, scene::PanelScene& scene) {
  const std::optional<NavPane> pane = nav_pane();
  if (!pane) {
    nav_hide(st_.nav, scene);
    return;
  }
  const NavPane& l = *pane;
  const bars::BarType type = st_.settings.data.bars;
  if (!st_.bar_label_type || !bar_type_equal(*st_.bar_label_type, type) || st_.bar_label_type->kind != type.kind) {
    st_.bar_label = bar_type_label(type);
    st_.bar_label_type = type;
  }
  update_legend(inst, style, l);
  scene::NavInput in;
  in.price_scale = l.price;
  in.bars = st_.bar_summaries;
  in.instrument = &inst;
  in.symbol = inst.symbol.view();
  in.bar_label = st_.bar_label;
  in.indicators = std::span<const scene::LegendLine>(st_.legend).first(st_.legend_count);
  in.time_axis = l.time;
  in.cursor = st_.cursor;
  in.plot = l.plot;
  in.price_axis_x = l.axis_x;
  in.price_axis_w = l.axis_w;
  in.time_axis_y = l.time_y;
  in.time_axis_h = l.time_h;
  in.font_px = l.font;
  in.pad_px = l.pad;
  in.scale = l.scale;
  in.legend = parts_->nav.nav.legend;
  in.snap = static_cast<uint8_t>(parts_->nav.nav.crosshair);
  in.seconds = bar_time_detail(type);
  in.scale_mode = l.scale_mode;
  if (nav_unchanged(in, scene, style)) return;
  scene::nav_layer_scene(st_.nav, scene, in, style);
}
bool ChartPanel::nav_unchanged(const scene::NavInput& in, const scene::PanelScene& scene,
                               const scene::ChartStyle& style) {
  // Every input of the layer as words: the lists it reads by the keys they
  // were built from, numbers by their bits (so equal words draw equal bytes).
  std::array<uint64_t, 48> k{};
  size_t n = 0;
  const auto u = [&](uint64_t v) { k[n++] = v; };
  const auto d = [&](double v) { u(std::bit_cast<uint64_t>(v)); };
  const auto f = [&](float v) { u(std::bit_cast<uint32_t>(v)); };
  u(scene.version), u(st_.nav.reserved), u(st_.nav.version), u(scene.quads.size()), u(scene.lines.size()),
      u(scene.texts.size());
  for (const uint64_t w : st_.drawn_key) u(w);
  u(st_.legend_generation), u(in.bars.size()), u(in.indicators.size());
  d(in.price_scale.top), d(in.price_scale.height), d(in.price_scale.top_value), d(in.price_scale.density);
  u(in.price_scale.log | uint64_t{in.price_scale.inverted} << 8);
  d(in.time_axis.spacing), d(in.time_axis.offset), d(in.time_axis.min_spacing), d(in.time_axis.max_spacing);
  d(in.time_axis.width), u(static_cast<uint64_t>(in.time_axis.last)), u(static_cast<uint64_t>(in.time_axis.first));
  u(in.cursor.has_value());
  if (in.cursor) f(in.cursor->first), f(in.cursor->second);
  f(in.plot.x), f(in.plot.y), f(in.plot.w), f(in.plot.h), f(in.price_axis_x), f(in.price_axis_w);
  f(in.time_axis_y), f(in.time_axis_h), f(in.font_px), f(in.pad_px), f(in.scale);
  u(in.legend | uint64_t{in.snap} << 8 | uint64_t{in.seconds} << 16 | uint64_t{in.scale_mode} << 24 |
    static_cast<uint64_t>(scene::number_detail_mode()) << 32);
  u(static_cast<uint64_t>(in.reference));
  const core::Instrument& i = *in.instrument;
  u(static_cast<uint64_t>(i.tick_units)), u(i.price_exp | uint64_t{i.qty_exp} << 8);
  u(static_cast<uint64_t>(i.session.tz) | static_cast<uint64_t>(static_cast<uint16_t>(i.session.offset)) << 16);
  assert(n <= k.size());
  const bool same = !in.measure && k == st_.nav_key && st_.nav_style && scene::scene_style_eq(*st_.nav_style, style) &&
                    in.symbol == st_.nav_symbol.view() && in.bar_label == st_.nav_bar_label;
  if (same) return true;
  st_.nav_key = k;
  if (!st_.nav_style || !scene::scene_style_eq(*st_.nav_style, style)) st_.nav_style = style;
  st_.nav_symbol = i.symbol;
  st_.nav_bar_label.assign(in.bar_label);
  return false;
}

uint64_t chart_data_mark(const ChartPanelState& st) {
  return noted_bar_count(st.bar_note, st.settings.data.instrument, st.settings.data.bars);
}

std::expected<std::unique_ptr<Panel>, std::string> chart_panel_from_settings(const core::JsonValue& settings,
                                                                             const IndicatorMaker* indicators) {
  auto p = std::make_unique<ChartPanel>(indicators);
  if (auto err = p->apply_settings_json(settings)) return std::unexpected(std::move(*err));
  return p;
}

}  // namespace qx::sdk
