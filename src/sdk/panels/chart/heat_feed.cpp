// The heat map frame: ingest, layout, axes, layer, texts and the hand-off to
// the heat chart scene; and the heat under bar charts.
#include "sdk/panels/chart/heat_feed.hpp"
#include "sdk/panels/chart/detail/heat_math.hpp"
#include "sdk/panels/chart/panel_text.hpp"

#include <algorithm>
#include <cmath>
#include <cstring>

#include "bars/series.hpp"
#include "core/time.hpp"
#include "core/trim.hpp"
#include "scene/nav/chart_helpers.hpp"
#include "scene/style.hpp"

namespace qx::sdk {
namespace {

using detail::floor_div;
using detail::round_sat;
using detail::sat_add;

double positive_or_one(double v) {
  return v > 0 ? v : 1.0;
}

// A price in ticks with the instrument's decimals; empty when it overflows.
std::string price_text(const core::Instrument& inst, int64_t ticks) {
  scene::TextBuf b;
  textbuf_push_fixed(b, inst.tick_units, inst.price_exp, ticks);
  return std::string(scene::textbuf_as_str(b));
}

void heat_layout(HeatFeed& f, const scene::ChartStyle& style, float scene_scale, float W, float H, float right_pct) {
  HeatLayout& L = f.layout;
  const HeatSettings& st = f.settings;
  L.s = float(positive_or_one(style.text_scale) * positive_or_one(scene_scale));
  L.m = std::max(std::round(style.font_px * L.s), 4.0f);
  L.a = std::round(76 * L.s);
  L.p = 0;
  if (st.hist != HeatHist::Off)
    L.p = std::min(std::max(std::round(float(st.hist_width) * L.s), 16.0f), std::max((W - L.a) / 3, 16.0f));
  L.w = std::max(W - L.a - L.p, 1.0f);
  L.h0 = std::max(H - 2 * L.m, 1.0f);
  L.v = 0;
  if (st.volume)
    L.v = std::round(
        std::min(std::max(float(std::clamp(st.volume_height / 100, 0.05, 0.5)) * L.h0, 4 * L.m), 0.5f * L.h0));
  L.h = L.v > 0 ? std::max(L.h0 - L.v, 1.0f) : L.h0;
  L.plot = {0, L.m, L.w, L.h};
  L.volume = L.v > 0 ? scene::Rect{0, L.m + L.h, L.w, L.v} : scene::Rect{};
  L.side = L.p > 0 ? scene::Rect{L.w, L.m, L.p, L.h} : scene::Rect{};
  L.axis_x = L.w + L.p;
  const float r = std::clamp(right_pct, 0.0f, 80.0f);
  const float M = r / 100 * L.w + 60 * L.s;
  L.x_r = L.w - 1 - M;
}

void clamp_not_following(HeatFeed& f) {
  if (f.following) return;
  const double limit = double(f.data_now) + (f.layout.x_r - 16) * f.ns_per_px;
  if (double(f.right) > limit) f.right = round_sat(limit);
}

// `timers_ns` times the zoom's glide and the fling; the data's clock follows `now_ns`.
void time_axis(HeatFeed& f, int64_t now_ns, int64_t timers_ns, const std::optional<HeatClock>& clock) {
  const double t = double(timers_ns) / 1e6;
  const double x_r = f.layout.x_r;
  // Held to the counted frames, a frame the run did not count leaves the glide where it
  // stood: its timer has not moved, and the glide's shortest step would move it anyway.
  const bool timer_stood = heat_held_to_frames() && f.zoom.last_ms && *f.zoom.last_ms == t;
  if (f.zoom.state != 2 && !timer_stood) {
    const bool anchored = f.zoom.state == 1;
    const double dt = f.zoom.last_ms ? std::clamp(t - *f.zoom.last_ms, 1.0, 100.0) : 8.0;
    const double old = f.ns_per_px;
    double nv = old + (f.zoom.target - old) * (1 - std::exp(-dt / 70));
    if (std::fabs(f.zoom.target - nv) <= 0.002 * std::fabs(f.zoom.target)) {
      nv = f.zoom.target;
      f.zoom.state = 2;
    }
    if (f.ns_per_px_lo <= f.ns_per_px_hi) nv = std::clamp(nv, f.ns_per_px_lo, f.ns_per_px_hi);
    f.ns_per_px = nv;
    if (anchored) {
      const double d = x_r - f.zoom.anchor_x;
      f.right = sat_add(f.right, round_sat(old * d) - round_sat(nv * d));
      if (f.right < f.data_now) f.following = false;
      clamp_not_following(f);
    }
    f.zoom.last_ms = t;
  }
  if (f.fling.active) {
    if (!f.fling.start_ms) f.fling.start_ms = t;
    const double e = t - *f.fling.start_ms;
    const double D = f.fling.v * (std::pow(0.997, e) - 1) / std::log(0.997) + f.fling.base_offset;
    f.right = sat_add(f.fling.r_release, -round_sat((D - f.fling.start_offset) * f.ns_per_px));
    if (D > f.fling.start_offset) f.following = false;
    clamp_not_following(f);
    if (std::fabs(f.fling.v) * std::pow(0.997, std::max(e, 0.0)) < 0.02) {
      f.fling.active = false;
      if (double(f.data_now) - double(f.right) <= 8 * f.ns_per_px) f.following = true;
    }
  }
  if (clock) f.data_now = heat_data_now(f.data_now, *clock, now_ns);
  if (!f.time_ready && f.data_now != 0) {
    f.ns_per_px = 240e9 / std::max(double(f.layout.w), 1.0);
    f.time_ready = true;
  }
  if (f.following) {
    if (f.settings.step_by_column) {
      const int64_t C = f.history ? std::max<int64_t>(f.history->geometry.column_ns, 1) : 100'000'000;
      // The live edge moves a whole column at a time and never moves back.
      f.right = std::max(f.right, floor_div(f.data_now, C) * C);
    } else {
      f.right = f.data_now;
    }
  } else {
    clamp_not_following(f);
  }
}

// The follow's step for one column's mid: the range moves until the mid lies within
// the middle 60 % (or, keeping the price, inside 8 % of the ends).
void follow_step(HeatFeed& f, double mid) {
  const double span = f.follow_hi - f.follow_lo;
  double d = 0;
  if (f.settings.follow_price) {
    const double c = mid - (f.follow_lo + f.follow_hi) / 2;
    if (std::fabs(c) > 0.3 * span) d = c - std::copysign(0.3 * span, c);
  } else if (f.settings.keep_price && f.following) {
    const double band = 0.08 * span;
    if (mid > f.follow_hi - band)
      d = mid - (f.follow_hi - band);
    else if (mid < f.follow_lo + band)
      d = mid - (f.follow_lo + band);
  }
  f.follow_lo += d;
  f.follow_hi += d;
}

void price_axis(HeatFeed& f) {
  f.mid.reset();
  if (!f.history) return;
  const auto& cols = f.history->levels[0].columns;
  auto both = [](const HeatColumn& c) { return c.bid_hi != kHeatAbsent && c.ask_lo != kHeatAbsent; };
  auto mid_of = [](const HeatColumn& c) { return (double(c.bid_hi) + double(c.ask_lo)) / 2; };
  for (auto it = cols.rbegin(); it != cols.rend(); ++it)
    if (both(*it)) {
      f.mid = mid_of(*it);
      break;
    }
  if (!f.mid) return;
  if (!f.price_ready) {
    // The first range is centred on the newest book, once the history has taken in what
    // the stream held when the map opened: a map opened during a session shows the
    // price of now, not the oldest book the stream still held.
    if (!heat_history_taken_in(*f.history)) return;
    const double half = std::max(0.0012 * *f.mid, 8.0) / 2;
    f.lo = f.follow_lo = *f.mid - half;
    f.hi = f.follow_hi = *f.mid + half;
    f.price_ready = true;
    f.followed = cols.back().index;
  }
  // The columns the follow has not taken yet, oldest first: each moves the range as
  // the data goes.
  auto it = std::upper_bound(cols.begin(), cols.end(), f.followed,
                             [](int64_t v, const HeatColumn& c) { return v < c.index; });
  for (; it != cols.end(); ++it) {
    f.followed = it->index;
    if (both(*it) && f.price_auto) follow_step(f, mid_of(*it));
  }
  if (!f.price_auto) {
    // A range the user set stays; the follow takes over from it when it is let go.
    f.follow_lo = f.lo;
    f.follow_hi = f.hi;
    return;
  }
  // The range drawn glides a fifth of the way each frame and lands on the followed
  // one once within a millionth of its span.
  const double span = f.follow_hi - f.follow_lo;
  const double d = f.follow_lo - f.lo;
  if (std::fabs(d) <= 1e-6 * span && std::fabs(f.follow_hi - f.hi) <= 1e-6 * span) {
    f.lo = f.follow_lo;
    f.hi = f.follow_hi;
  } else {
    f.lo += 0.2 * d;
    f.hi += 0.2 * (f.follow_hi - f.hi);
  }
}

double px_per_tick(const HeatFeed& f) {
  const double v = f.layout.h / std::max(f.hi - f.lo, 1e-6);
  return v > 0 ? v : 1.0;
}

struct FeedAxes {
  int64_t right;
  double ns_per_px, x_r, top, ppt;
};
std::pair<int64_t, int64_t> feed_col_time(const void* c, int32_t i) {
  const auto& a = *static_cast<const FeedAxes*>(c);
  return {sat_add(a.right, -round_sat((a.x_r - i) * a.ns_per_px)),
          sat_add(a.right, -round_sat((a.x_r - (i + 1)) * a.ns_per_px))};
}
std::pair<double, double> feed_row_price(const void* c, int32_t i) {
  const auto& a = *static_cast<const FeedAxes*>(c);
  return {a.top - i / a.ppt, a.top - (i + 1) / a.ppt};
}

void status_text(HeatFeed& f, const core::Instrument& inst) {
  f.status.clear();
  if (!f.layer_result.has_columns) {
    f.status = kHeatWaitingText;
    return;
  }
  const int64_t left = sat_add(f.right, -round_sat(f.layout.x_r * f.ns_per_px));
  if (f.layer_result.oldest_start > sat_add(left, 3'000'000'000)) {
    f.status = "Showing resting orders since ";
    f.status += heat_clock_text(f.layer_result.oldest_start, inst.session.tz, inst.session.offset, false);
    f.status += f.history && f.history->merged_older ? " (this chart opened)"
                                                     : " (this chart opened; earlier books were not recorded)";
  }
}

void hover_text(HeatFeed& f, const HeatFrameInput& in, const core::Instrument& inst) {
  f.readout.clear();
  if (!in.hover || !f.history || !f.layer_result.has_columns) return;
  const float x = (*in.hover)[0], y = (*in.hover)[1];
  const HeatLayout& L = f.layout;
  if (!(x >= L.plot.x && x < L.plot.x + L.plot.w && y >= L.plot.y && y < L.plot.y + L.plot.h)) return;
  const double ppt = px_per_tick(f);
  const int64_t T = sat_add(f.right, -round_sat((L.x_r - x) * f.ns_per_px));
  const int64_t P = int64_t(std::floor(f.hi - (y + 0.5 - L.m) / ppt + 0.5));
  const HeatHistory& h = *f.history;
  const auto [level, shift] = heat_pick_level(h.geometry.column_ns, h.geometry.ticks_per_row, f.ns_per_px, ppt, L.w);
  (void)shift;
  const int64_t n = std::max<int64_t>(h.geometry.ticks_per_row, 1) << (2 * level);
  f.readout = heat_clock_text(T, inst.session.tz, inst.session.offset, true);
  f.readout += "  ";
  f.readout += price_text(inst, P);
  HeatHoverCell cell{floor_div(T, std::max<int64_t>(h.geometry.column_ns, 1)), floor_div(P, n), h.unit, {}};
  heat_replay(h.levels[level], f.history->arrays, cell.column, cell.column, &cell, heat_hover_cell);
  if (!cell.sizes) {
    f.readout += "  no data here";
    return;
  }
  const double div = std::pow(10.0, inst.qty_exp);
  const auto& s = *cell.sizes;
  f.readout += "  row " + std::to_string(n) + "t  bid " + quantity_text(s[0] / div) + " (last " + quantity_text(s[2] / div) +
               ")  ask " + quantity_text(s[1] / div) + " (last " + quantity_text(s[3] / div) + ")";
}

uint64_t style_generation(const scene::ChartStyle& s) {
  uint64_t h = 1469598103934665603ull;
  auto mix = [&](uint32_t v) { h = (h ^ v) * 1099511628211ull; };
  mix(s.bg);
  mix(s.panel);
  for (uint32_t c : s.heat_stops) mix(c);
  mix(s.shades.up_soft);
  mix(s.shades.up);
  mix(s.shades.up_strong);
  mix(s.shades.down_soft);
  mix(s.shades.down);
  mix(s.shades.down_strong);
  mix(s.light);
  return h;
}

std::unique_ptr<scene::HeatLayer> take_layer(scene::PanelScene& scene) {
  if (scene.heat) return std::move(scene.heat);
  return std::make_unique<scene::HeatLayer>();
}

void ingest(HeatFeed& f, const HeatFrameInput& in, const core::Instrument& inst) {
  // Another instrument: its book has nothing to do with the one drawn so far, and its
  // prices are on another scale, so the history and the price axis start afresh.
  if (f.history && f.history->instrument_id != inst.id) {
    f.history.reset();
    f.price_ready = false;
    f.price_auto = true;
    f.followed = INT64_MIN;
    f.mid.reset();
    f.side.valid = false;
    f.lots.valid = false;
    // The walls followed so far stand on the other book's rows.
    f.deep = {};
    f.deep_out = {};
  }
  if (in.ring) heat_feed_attach(f, in.ring);
  const HeatViewGeometry* g = in.geometry ? &*in.geometry : nullptr;
  heat_history_ingest(f.history, f.incoming, {inst.id, inst.qty_exp, g, in.budget_pct});
  // A history rebuilt for another row size or column length numbers its rows and columns
  // afresh: the walls followed so far stand on the old numbering.
  if (f.history && !(f.history->geometry == f.deep_geometry)) {
    f.deep = {};
    f.deep_out = {};
    f.deep_geometry = f.history->geometry;
  }
}

}  // namespace

void heat_feed_attach(HeatFeed& f, std::shared_ptr<HeatRing> ring) {
  if (!ring || ring.get() == f.attached) return;
  f.attached = ring.get();
  f.incoming = std::move(ring);
}

std::string heat_base_unit_label(std::string_view sym) {
  std::string s(core::trim_ascii_white(sym));
  for (char& c : s)
    if (c >= 'a' && c <= 'z') c = char(c - 'a' + 'A');
  if (s.empty()) return "coins";
  const size_t sep = s.find_first_of("-/:_");
  if (sep != std::string::npos) return s.substr(0, sep);
  auto ends = [&](std::string_view x) {
    return s.size() >= x.size() && s.compare(s.size() - x.size(), x.size(), x) == 0;
  };
  for (std::string_view q : {"USDT", "USDC", "BUSD"})
    if (s.size() > 4 && ends(q)) return s.substr(0, s.size() - 4);
  for (std::string_view q : {"USD", "EUR", "GBP", "BTC", "ETH"})
    if (s.size() > 3 && ends(q)) return s.substr(0, s.size() - 3);
  return s;
}

int64_t heat_data_now(int64_t previous, const HeatClock& c, int64_t now_ns) {
  if (c.exch == 0) return previous;
  const __int128 elapsed = std::max<__int128>(__int128(now_ns) - c.local, 0);
  const __int128 v = __int128(c.exch) + elapsed * c.speed / 1000;
  return v > INT64_MAX ? INT64_MAX : v < INT64_MIN ? INT64_MIN : int64_t(v);
}

std::string heat_clock_text(int64_t utc_ns, core::ZoneKind zone, int16_t offset, bool millis) {
  const int64_t local = sat_add(utc_ns, core::tz_offset_at_ns(zone, offset, utc_ns));
  const int64_t day_ns = ((local % core::kNsPerDay) + core::kNsPerDay) % core::kNsPerDay;
  const int64_t secs = day_ns / core::kNsPerSecond;
  char buf[24];
  if (millis)
    std::snprintf(buf, sizeof buf, "%02d:%02d:%02d.%03d", int(secs / 3600), int(secs / 60 % 60), int(secs % 60),
                  int(day_ns % core::kNsPerSecond / 1'000'000));
  else
    std::snprintf(buf, sizeof buf, "%02d:%02d:%02d", int(secs / 3600), int(secs / 60 % 60), int(secs % 60));
  return buf;
}

void heat_style_colours(const scene::ChartStyle& style, HeatLayerParams& p) {
  p.bid[0] = style.shades.up_soft;
  p.bid[1] = style.shades.up;
  p.bid[2] = style.shades.up_strong;
  p.ask[0] = style.shades.down_soft;
  p.ask[1] = style.shades.down;
  p.ask[2] = style.shades.down_strong;
  p.background = style.bg;
  p.light = style.light != 0;
  p.theme_generation = style_generation(style);
}

void heat_feed_update(HeatFeed& f, const HeatFrameInput& in, const core::Instrument& inst,
                      const scene::ChartStyle& style, int64_t now_ns, float width, float height,
                      scene::PanelScene& scene) {
  // 1-2. Label and ingest.
  std::string label = heat_base_unit_label(inst.symbol.view());
  if (label != f.label) f.label = std::move(label);
  ingest(f, in, inst);
  // 3-5. Size, clock, layout, time axis.
  scene.size[0] = width;
  scene.size[1] = height;
  heat_layout(f, style, scene.scale, width, height, in.right_margin_pct);
  const int64_t timers_ns = heat_timer_now(now_ns);
  time_axis(f, now_ns, timers_ns, in.clock);
  // 6. Price axis.
  price_axis(f);
  const double ppt = px_per_tick(f);
  // 7. Layer.
  std::unique_ptr<scene::HeatLayer> layer = take_layer(scene);
  const HeatLayout& L = f.layout;
  HeatLayerParams p;
  heat_style_colours(style, p);
  if (!f.history) {
    const std::array<float, 4> plot{L.plot.x, L.plot.y, L.plot.w, L.plot.h};
    if (plot != layer->plot) {
      layer->plot = plot;
      ++layer->version;
    }
    f.bands.clear();
    f.layer_result = {};
  } else {
    FeedAxes ax{f.right, f.ns_per_px, L.x_r, f.hi, ppt};
    p.plot = L.plot;
    p.col_time = feed_col_time;
    p.col_ctx = &ax;
    p.row_price = feed_row_price;
    p.row_ctx = &ax;
    p.ns_per_px = f.ns_per_px;
    p.px_per_tick = ppt;
    p.data_now = f.data_now;
    p.qty_pow = std::pow(10.0, inst.qty_exp);
    p.settings = &f.settings;
    p.layer_opacity = 1;
    p.now_ns = now_ns;
    heat_build_layer(f.layer_result, *f.history, *layer, p);
  }
  scene.heat = std::move(layer);
  // 8. Overlays.
  heat_overlays_update(f, in, inst, style, timers_ns);
  // 9-11. Texts.
  f.title.assign(inst.symbol.view());
  f.title += "   Resting orders";
  status_text(f, inst);
  hover_text(f, in, inst);
  // 12. Hand-off.
  scene::HeatChartInput ci;
  if (f.price_marker) ci.last_ticks = *f.price_marker;
  ci.price_scale = {L.m, std::max(L.h, 1.0f), f.hi, ppt, 0, 0};
  ci.time_view = {f.right, f.ns_per_px, f.ns_per_px_lo, f.ns_per_px_hi, double(L.w - 1 - L.x_r), L.w, f.following};
  ci.columns = f.bbo_line;
  ci.trades = f.dots;
  ci.volume_bars = f.volume_bars;
  ci.volume_legend = f.volume_legend;
  ci.hist_rows = f.side_bars;
  ci.hist_title = f.side_label;
  ci.boxes = f.lot_rects;
  ci.title = f.title;
  ci.title_short = inst.symbol.view();
  ci.status = f.status;
  ci.readout = f.readout;
  ci.hover = in.hover;
  ci.plot = L.plot;
  ci.volume_rect = L.volume;
  ci.hist_rect = L.side;
  ci.axis_x = L.axis_x;
  ci.axis_w = L.a;
  ci.time_axis_y = L.m + L.h0;
  ci.time_axis_h = L.m;
  ci.top_h = L.m;
  ci.bubble_scale = float(f.settings.dot_scale);
  ci.bubble_opacity = float(f.settings.dot_opacity);
  ci.volume_stacked = f.settings.volume_stacked;
  ci.live = f.following;
  ci.bubble_labels = uint8_t(f.settings.dot_labels);
  // Deep extras: chips and sparks as dots, pulled walls' rings as fade strips,
  // size labels as level tags.
  f.chart.dots_changed = !std::equal(
      f.chart.dots.begin(), f.chart.dots.end(), f.deep_out.chips.begin(), f.deep_out.chips.end(),
      [](const scene::TradeDot& a, const scene::TradeDot& b) { return std::memcmp(&a, &b, sizeof a) == 0; });
  f.chart.dots.assign(f.deep_out.chips.begin(), f.deep_out.chips.end());
  // A ring's length is already in pixels (26 x the panel scale) while the chart scales a
  // strip's length itself: it is handed over at scale 1, or a pulled wall's fade would
  // grow with the square of the scale.
  f.chart.fade_strips.assign(f.deep_out.rings.begin(), f.deep_out.rings.end());
  for (scene::FadeStrip& m : f.chart.fade_strips) m.length /= f.layout.s > 0 ? f.layout.s : 1.0f;
  f.chart.level_tags.assign(f.deep_out.labels.begin(), f.deep_out.labels.end());
  // An emptied scene (another mode was shown meanwhile) holds none of the slots
  // reserved before: reserve them again.
  if (f.chart_scene_version != scene.version) {
    f.chart.body = {};
    f.chart.slots = {};
    f.chart_scene_version = scene.version;
  }
  scene::heat_chart_scene(f.chart, ci, inst, style, scene);
}

void heat_pixel_times(std::vector<std::pair<int64_t, int64_t>>& out, const HeatBarAxis& ax,
                      std::span<const bars::Bar> bars) {
  const int64_t n = std::llround(std::max(ax.width, 0.0));
  out.assign(size_t(n), {0, 0});
  const double half = std::max(ax.spacing, 0.0) / 2;
  for (const bars::Bar& b : bars) {
    const double x = ax.width - ((ax.right_index + ax.offset) - double(b.index) + 0.5) * ax.spacing - 1;
    int64_t start = std::llround(x - half), end = std::llround(x + half);
    if (!(end > 0 && start < n)) continue;
    start = std::max<int64_t>(start, 0);
    end = std::clamp<int64_t>(end, start + 1, n);
    const int64_t k = end - start;
    const __int128 D = std::max<__int128>(__int128(b.end_time) - b.open_time, 1);
    for (int64_t j = 0; j < k; ++j) {
      const __int128 a = __int128(b.open_time) + D * j / k;
      const __int128 c = __int128(b.open_time) + D * (j + 1) / k;
      out[size_t(start + j)] = {int64_t(a), int64_t(c)};
    }
  }
}

namespace {

std::pair<int64_t, int64_t> under_col_time(const void* c, int32_t i) {
  const auto& t = *static_cast<const std::vector<std::pair<int64_t, int64_t>>*>(c);
  if (i < 0 || size_t(i) >= t.size()) return {0, 0};
  const auto v = t[size_t(i)];
  return v.first < v.second ? v : std::pair<int64_t, int64_t>{0, 0};
}

struct UnderPrice {
  HeatLinearPrice p;
  float rect_y;
};
std::pair<double, double> under_row_price(const void* c, int32_t i) {
  const auto& u = *static_cast<const UnderPrice*>(c);
  const double ppt = u.p.px_per_tick > 0 ? u.p.px_per_tick : 1.0;
  const double p = u.p.top - (i + u.rect_y - u.p.origin_y) / ppt;
  return {p, p - 1 / ppt};
}

}  // namespace

void heat_underlay_update(HeatFeed& f, const HeatFrameInput& in, const core::Instrument& inst,
                          const scene::ChartStyle& style, int64_t now_ns, const scene::Rect& rect,
                          const HeatLinearPrice& price, const HeatBarAxis& axis, std::span<const bars::Bar> bars,
                          scene::PanelScene& scene) {
  std::string label = heat_base_unit_label(inst.symbol.view());
  if (label != f.label) f.label = std::move(label);
  ingest(f, in, inst);
  if (in.clock) f.data_now = heat_data_now(f.data_now, *in.clock, now_ns);
  std::unique_ptr<scene::HeatLayer> layer = take_layer(scene);
  if (f.history) {
    HeatBarAxis ax = axis;
    ax.width = rect.w;
    heat_pixel_times(f.pixel_times, ax, bars);
    __int128 sum = 0;
    int64_t count = 0;
    for (const auto& [a, b] : f.pixel_times)
      if (a < b) {
        sum += b - a;
        ++count;
      }
    const double ns_per_px = count > 0 ? double(sum / count) : 1e9;
    HeatSettings st = f.settings;
    st.mode = HeatMode::Classic;  // no deep walls under bars
    UnderPrice up{price, rect.y};
    HeatLayerParams p;
    heat_style_colours(style, p);
    p.plot = rect;
    p.col_time = under_col_time;
    p.col_ctx = &f.pixel_times;
    p.row_price = under_row_price;
    p.row_ctx = &up;
    p.ns_per_px = ns_per_px;
    p.px_per_tick = price.px_per_tick > 0 ? price.px_per_tick : 1.0;
    p.data_now = f.data_now;
    p.qty_pow = std::pow(10.0, inst.qty_exp);
    p.settings = &st;
    p.layer_opacity = f.settings.overlay_opacity;
    p.now_ns = now_ns;
    heat_build_layer(f.layer_result, *f.history, *layer, p);
  }
  scene.heat = std::move(layer);
}

}  // namespace qx::sdk
