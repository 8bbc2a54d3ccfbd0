/*
 * Per-frame state for the chart: working colours, time-axis motion, the data clock, the window of
 * bars and rows to ask for, and the lines handed to the candle scene. The motion steps change the
 * axis in place, limiting the spacing before the offset, because the offset's range depends on the
 * spacing. The rest mostly compares new input with a small remembered state and reports or stores
 * a change only when there is one, which keeps unchanged frames cheap. Time comes in as an
 * argument throughout; no clock is read here.
 */
#include "sdk/panels/chart/panel_frame.hpp"

#include <algorithm>
#include <cstring>
#include <limits>

#include "engine/views/snapshot.hpp"

namespace qx::sdk {

namespace {

// Swaps red and blue and makes the colour opaque, as the packed colours here keep red in the low
// byte: 0x1F2328 becomes 0xFF28231F.
constexpr uint32_t rgb(uint32_t hex) {
  return 0xFF000000u | ((hex & 0xFF) << 16) | (hex & 0xFF00) | ((hex >> 16) & 0xFF);
}

// The colours that must change together when a chosen background turns a dark chart light or the
// reverse.
struct DerivedSet {
  uint32_t text, text_dim, grid, axis, label_text, panel, label_fill;
};
constexpr DerivedSet kLightSet{rgb(0x1F2328), rgb(0x6E7781), rgb(0xE1E4E8), rgb(0xCDD1D6),
                               rgb(0x1F2328), rgb(0xF3F4F6), rgb(0xFFFFFF)};
constexpr DerivedSet kDarkSet{rgb(0xD8DCE2), rgb(0x7D8590), rgb(0x2A2F37), rgb(0x3A414C),
                              rgb(0xD8DCE2), rgb(0x1A1D23), rgb(0x121418)};

// Zero means not set for every field here, so a look of all zeros leaves the theme as it is.
bool look_set(const scene::CandleAppearance& a) {
  return a.up_body || a.down_body || a.up_wick || a.down_wick || a.up_border || a.down_border || a.bg || a.bg_bottom ||
         a.grid || a.crosshair || a.wick_px != 0 || a.border_px != 0 || a.grid_pct || a.body_pct;
}

// Undoes the sRGB transfer curve for one channel, 0 to 255, giving 0 to 1; luminance weights are
// only right on linear values.
double linear(uint32_t byte) {
  const double c = byte / 255.0;
  return c <= 0.04045 ? c / 12.92 : std::pow((c + 0.055) / 1.055, 2.4);
}

// Rounds toward minus infinity where the language rounds toward zero: -7 by 4 gives -2, not -1.
// Row prices below zero thus fall on the same grid as those above.
int64_t floor_div(int64_t a, int64_t b) {
  int64_t q = a / b;
  if ((a % b != 0) && ((a < 0) != (b < 0))) --q;
  return q;
}

// Compares bytes, not values. The empty case is split off because an empty span may have a null
// pointer, which memcmp must not be given.
bool same_points(std::span<const scene::SeriesPoint> a, std::span<const scene::SeriesPoint> b) {
  return a.size() == b.size() && (a.empty() || std::memcmp(a.data(), b.data(), a.size_bytes()) == 0);
}

}  // namespace

// Reads red from the low byte and ignores alpha. Black gives 0 and white 1.
double color_luminance(uint32_t c) {
  return 0.2126 * linear(c & 0xFF) + 0.7152 * linear((c >> 8) & 0xFF) + 0.0722 * linear((c >> 16) & 0xFF);
}

// Later layers win: the theme, then the up and down colours, then the look's own colours, unless
// the look follows the theme.
scene::ChartStyle chart_working_style(const scene::ChartStyle& theme, std::optional<uint32_t> up,
                                      std::optional<uint32_t> down, const scene::CandleAppearance& look) {
  scene::ChartStyle s = theme;
  if (up) s.up = s.body_up = *up;
  if (down) s.down = s.body_down = *down;
  if (look.use_theme || !look_set(look)) return s;
  bool replaced = false;
  if (look.up_body) s.up = s.body_up = look.up_body, replaced = true;
  if (look.down_body) s.down = s.body_down = look.down_body, replaced = true;
  if (look.bg) {
    s.bg = look.bg;
    replaced = true;
    const bool light = color_luminance(look.bg) > 0.4;
    // The derived colours are replaced only when the background crosses between light and dark; a
    // dark background on a dark theme keeps the theme's own text and grid.
    if (light != (s.light != 0)) {
      const DerivedSet& d = light ? kLightSet : kDarkSet;
      s.text = d.text;
      s.text_dim = s.text_faint = d.text_dim;
      s.grid = s.rule = d.grid;
      s.border = d.axis;
      s.label_text = s.label_text_dim = d.label_text;
      s.panel = d.panel;
      s.label_bg = d.label_fill;
      s.light = light ? 1 : 0;
    }
  }
  // After the background, so that a grid colour the user chose wins over the derived one.
  if (look.grid) s.grid = look.grid, replaced = true;
  // Held to 5 to 100 percent, so a setting of 2 still draws the grid at 0.05.
  if (look.grid_pct) s.grid_alpha = std::clamp<float>(look.grid_pct, 5, 100) / 100.0f;
  // Last, because the shades are worked out from the final up, down and background colours.
  if (replaced) s.shades = scene::candle_shades(s.up, s.down, s.light != 0, s.bg);
  return s;
}

// Returns true when the cache took new values, and always for a cache not yet valid. Under the
// theme the colours stay 0, but sizes and body percentage still count. A bottom colour equal to
// the background is stored as 0, so the two ways of asking for a plain background compare equal.
bool look_cache_update(LookCache& c, const scene::CandleAppearance& look) {
  LookCache n;
  n.valid = true;
  if (!look.use_theme) {
    n.colors[0] = look.up_wick, n.colors[1] = look.down_wick;
    n.colors[2] = look.up_border, n.colors[3] = look.down_border;
    n.bg_text = look.bg_bottom == look.bg ? 0 : look.bg_bottom;
  }
  n.sizes[0] = look.wick_px, n.sizes[1] = look.border_px;
  n.flag = look.body_pct;
  const bool same = c.valid && std::equal(std::begin(n.colors), std::end(n.colors), std::begin(c.colors)) &&
                    n.sizes[0] == c.sizes[0] && n.sizes[1] == c.sizes[1] && n.flag == c.flag && n.bg_text == c.bg_text;
  if (same) return false;
  c = n;
  return true;
}

// Keeps at least two bars, or the only one, within reach of the view. With 100 bars, spacing 8 and
// width 800 the offset stays within -98 to 98. False means either nothing moved or the axis had no
// usable numbers.
bool clamp_time_offset(scene::TimeAxisView& v) {
  int64_t n = 0;
  if (__builtin_sub_overflow(v.last, v.first, &n) || __builtin_add_overflow(n, 1, &n))
    n = std::numeric_limits<int64_t>::max();
  if (n < 1 || !(v.spacing > 0) || !std::isfinite(v.spacing) || !std::isfinite(v.width)) return false;
  const double m = static_cast<double>(std::min<int64_t>(n, 2));
  const double lower = m - static_cast<double>(n);
  // The upper limit is never let below the lower, which a very narrow view could cause and
  // std::clamp does not allow.
  const double upper = std::max(lower, v.width / v.spacing - m);
  const double before = v.offset;
  v.offset = std::clamp(v.offset, lower, upper);
  return v.offset != before;
}

namespace {
void clamp_spacing(scene::TimeAxisView& v) {
  // Limits in the wrong order are ignored, as std::clamp needs the lower one first.
  if (v.min_spacing <= v.max_spacing) v.spacing = std::clamp(v.spacing, v.min_spacing, v.max_spacing);
}
}  // namespace

// The position is computed from the release each time, not added up frame by frame, so the path
// does not depend on the frame rate.
void fling_step(Fling& f, scene::TimeAxisView& v, double now_ms) {
  if (!f.active) return;
  // The first step starts the clock, so time between the release and the first frame does not make
  // the view jump.
  if (std::isnan(f.origin_ms)) f.origin_ms = now_ms;
  const double t = now_ms - f.origin_ms;
  const double decay = std::pow(kFlingDecayPerMs, std::max(t, 0.0));
  // The distance covered so far: the integral of a speed that shrinks by a constant factor each
  // millisecond.
  const double d = f.velocity * (std::pow(kFlingDecayPerMs, t) - 1) / std::log(kFlingDecayPerMs);
  clamp_spacing(v);
  const double want = f.start_offset + (f.start_x - (f.release_x + d)) / v.spacing;
  v.offset = want;
  clamp_time_offset(v);
  // Ends when the speed has faded or when the clamp moved the offset, meaning the fling ran into
  // the end of the data.
  if (decay * std::fabs(f.velocity) < kFlingStopPxPerMs || std::fabs(v.offset - want) > 1e-6) f.active = false;
}

// State 2 is finished; state 1 also holds the bar under anchor_x in place.
void zoom_step(ZoomEase& z, scene::TimeAxisView& v, double now_ms) {
  if (z.state == 2) return;
  const double dt = std::isnan(z.last_ms) ? 8.0 : std::clamp(now_ms - z.last_ms, 1.0, 100.0);
  // Closes a share of the gap that depends on the time passed, so the ease looks alike at any
  // frame rate: 8 ms closes about 11 percent. The limits on dt keep a long pause from ending it in
  // one jump.
  const double a = 1 - std::exp(-dt / 70.0);
  const double old = v.spacing;
  double next = old + a * (z.target - old);
  // Kept from before the next line can set 2, so the last step is anchored too.
  const uint8_t state = z.state;
  if (std::fabs(z.target - next) <= 0.002 * std::fabs(z.target)) next = z.target, z.state = 2;
  v.spacing = next;
  clamp_spacing(v);
  if (state == 1 && old > 0 && v.spacing > 0) {
    // Measured from the newest bar: both terms share it, and biased ids
    // (about 2^40) would otherwise eat the precision of the 1e-6 rounding.
    const double r = v.offset;
    const double u = v.width - 1 - z.anchor_x;
    const double b = std::round((r - u / old) * 1e6) / 1e6;
    // Shifts the offset by the change in bars between the anchor and the right edge. With u = 400
    // and spacing going from 8 to 10, that count falls from 50 to 40, so the offset drops by 10
    // and the same bar stays under the anchor.
    v.offset = v.offset + b - std::round((r - u / v.spacing) * 1e6) / 1e6;
  }
  clamp_time_offset(v);
  z.last_ms = now_ms;
}

void ease_time_axis_to_live(LiveEasing& e, scene::TimeAxisView* v, int64_t now_ns, double target, double margin_pct) {
  if (!e.running) return;
  // INT64_MIN means not started: the first frame sets the start, and so draws the starting offset.
  if (e.start_ns == INT64_MIN) e.start_ns = now_ns;
  const double elapsed = static_cast<double>(now_ns - e.start_ns) / 1e6;
  if (v) {
    double t = target;
    // The margin is a share of the width turned into bars: 10 percent of 800 px at spacing 8 adds
    // 10 bars.
    if (v->width > 0 && v->spacing > 0) t += v->width * (margin_pct / 100) / v->spacing;
    v->offset = e.start_offset + (t - e.start_offset) * std::clamp(elapsed / 400.0, 0.0, 1.0);
    clamp_spacing(*v);
    clamp_time_offset(*v);
  }
  // Tested after the move, so the frame that reaches 400 ms still puts the view on the target
  // before the easing stops. Without an axis the time runs on all the same.
  e.running = elapsed < 400.0;
}

// Market time at now_ns: the snapshot's own time plus the wall time since it was published, scaled
// by a rate in thousandths. At rate 2000, 3 s of wall time move it by 6 s. Sums too large are held
// at the maximum, and a publish time ahead of now counts as no time passed.
int64_t view_data_time(const engine::SnapshotHeader* h, int64_t now_ns) {
  if (!h) return now_ns;
  const int64_t rate = engine::header_clock_rate(*h);
  int64_t elapsed = 0;
  if (__builtin_sub_overflow(now_ns, h->published_ns, &elapsed)) elapsed = std::numeric_limits<int64_t>::max();
  elapsed = std::max<int64_t>(elapsed, 0);
  int64_t moved = 0;
  if (__builtin_mul_overflow(elapsed, rate, &moved)) moved = std::numeric_limits<int64_t>::max();
  moved /= 1000;
  int64_t t = 0;
  if (__builtin_add_overflow(h->market_time_ns, moved, &t)) t = std::numeric_limits<int64_t>::max();
  return t;
}

// Limits how often the requested window changes. The stored window is the one last committed; a
// newer one is not kept while it waits, so the caller has to call again with the current view for
// it to be taken.
void needs_window_update(NeedsWindow& w, VisibleBars bars, std::optional<std::pair<int64_t, int64_t>> rows,
                         bool wants_bars, bool wants_rows, int64_t now_ns) {
  NeedsWindow n = w;
  n.bars_valid = !bars.empty() && bars.first >= 0 && wants_bars;
  if (n.bars_valid) n.first = bars.first, n.last = bars.last;
  n.rows_valid = rows && rows->first < rows->second && wants_rows;
  if (n.rows_valid) {
    // Rows are widened to a grid of an eighth of their span, so small scrolls ask for nothing new:
    // 103 to 183 gives step 10 and 100 to 190, and so does 104 to 184.
    const int64_t step = std::max<int64_t>(1, (rows->second - rows->first) / 8);
    n.lo = step * floor_div(rows->first, step);
    n.hi = step * (floor_div(rows->second, step) + 1);
  }
  const bool bars_same = n.bars_valid == w.bars_valid && (!n.bars_valid || (n.first == w.first && n.last == w.last));
  const bool rows_same = n.rows_valid == w.rows_valid && (!n.rows_valid || (n.lo == w.lo && n.hi == w.hi));
  // Also reached when the view returns to the committed window before the wait is over, which
  // cancels the pending change.
  if (bars_same && rows_same) {
    w.pending = false;
    return;
  }
  // A window is taken at once when nothing was asked for before; otherwise a full interval must
  // have passed since the last commit.
  if ((!w.bars_valid && !w.rows_valid) || now_ns - w.commit_ns >= kNeedsCommitNs) {
    n.commit_ns = now_ns;
    n.pending = false;
    w = n;
    return;
  }
  w.pending = true;
}

namespace {
// Which parameters tell two bar types apart depends on the kind: some go by param2 alone, kind 7
// by param and the low 32 bits of param2, the rest by param alone. A difference in the other
// parameter does not discard the count.
bool note_same(const BarCountNote& n, uint32_t instrument, const bars::BarType& t) {
  if (n.instrument != instrument || n.type.kind != t.kind) return false;
  switch (t.kind) {
    case 2:
    case 3:
    case 9:
      return n.type.param2 == t.param2;
    case 7:
      return n.type.param == t.param && static_cast<uint32_t>(n.type.param2) == static_cast<uint32_t>(t.param2);
    default:
      return n.type.param == t.param;
  }
}
}  // namespace

// A zero count does not erase a known one for the same instrument and type; another instrument or
// type starts again from zero.
void note_bar_count(BarCountNote& n, uint32_t instrument, const bars::BarType& type, uint64_t count) {
  if (!note_same(n, instrument, type)) n = {instrument, type, 0};
  if (count != 0) n.count = count;
}

uint64_t noted_bar_count(const BarCountNote& n, uint32_t instrument, const bars::BarType& type) {
  return note_same(n, instrument, type) ? n.count : 0;
}

// Lines fill the scene's slots by position: indicators, then panes, then compare lines. A line
// added or removed early therefore shifts those after it, and their slots are rewritten.
void collect_line_series(LineCollector& c, scene::CandleChartState& st, std::span<const IndicatorLines> indicators,
                         uint64_t indicator_generation, std::span<const ChartLine> pane_series,
                         uint64_t pane_generation, std::span<const ChartLine> compare_lines,
                         uint64_t compare_generation) {
  // Every source moves its generation when it rewrites its lines: an unchanged
  // chart compares no points at all (ten indicators, four panes and four
  // compare lines over a 4,096-bar window are megabytes a frame).
  if (indicator_generation == c.indicator_generation && pane_generation == c.pane_generation &&
      compare_generation == c.compare_generation)
    return;
  c.indicator_generation = indicator_generation;
  c.pane_generation = pane_generation;
  c.compare_generation = compare_generation;
  bool changed = false;
  size_t j = 0;
  const auto put = [&](const ChartLine& s) {
    if (j == st.series.size()) {
      st.series.emplace_back();
      c.slot_ids.push_back(0);
      changed = true;
    }
    scene::IndicatorSeries& slot = st.series[j];
    // The scene may already hold slots this collector has no ids for; they start at id 0.
    if (c.slot_ids.size() <= j) c.slot_ids.resize(j + 1);
    const bool same = c.slot_ids[j] == s.series_id && slot.kind == s.bar_style && slot.color == s.color &&
                      slot.pane == s.pane && same_points(slot.points, s.points);
    if (!same) {
      c.slot_ids[j] = s.series_id;
      slot.kind = s.bar_style;
      slot.color = s.color;
      slot.pane = s.pane;
      slot.palette_index = static_cast<uint32_t>(j);
      // A live series grows by a point a bar: room grows geometrically, or every
      // new bar would move the whole series to a new block.
      if (slot.points.capacity() < s.points.size())
        slot.points.reserve(std::max(s.points.size(), 2 * slot.points.capacity()));
      slot.points.assign(s.points.begin(), s.points.end());
      changed = true;
    }
    ++j;
  };
  // Indicators past the limit are left out, but pane and compare lines are still collected.
  for (size_t i = 0; i < indicators.size() && i < kMaxCollectedIndicators; ++i)
    for (const ChartLine& s : indicators[i].lines) put(s);
  for (const ChartLine& s : pane_series) put(s);
  for (const ChartLine& s : compare_lines) put(s);
  // Slots left from a longer list are dropped, or removed lines would stay on the chart.
  if (j != st.series.size()) {
    st.series.resize(j);
    c.slot_ids.resize(j);
    changed = true;
  }
  // The flag is only raised here, never lowered, so a change marked by someone else is not lost.
  if (changed) st.dirty = true;
}

std::vector<scene::PaneTitle> pane_titles_from_indicators(std::span<const IndicatorLines> indicators) {
  std::vector<scene::PaneTitle> out;
  for (const IndicatorLines& ind : indicators) {
    // The first line outside pane 0 decides the pane for the whole indicator; one drawn only in
    // pane 0 gets no title. Names that share a pane are joined with two spaces in indicator order.
    const auto it = std::find_if(ind.lines.begin(), ind.lines.end(), [](const ChartLine& s) { return s.pane != 0; });
    if (it == ind.lines.end()) continue;
    const auto title =
        std::find_if(out.begin(), out.end(), [&](const scene::PaneTitle& t) { return t.kind == it->pane; });
    if (title != out.end())
      title->text.append("  ").append(ind.name);
    else
      out.push_back({it->pane, std::string(ind.name)});
  }
  return out;
}

}  // namespace qx::sdk
