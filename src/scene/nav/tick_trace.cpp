/*
 * Keeps recent trades in a ring and draws them into a scene as dots behind their bars and as a
 * live zone at the right of the plot, with a forming candle, price label, timer and delay pills.
 * Trades enter through tick_trace_push and bars through tick_trace_set_bars; tick_trace_build then
 * rewrites one block of quads, lines and texts in place. Each shape has a fixed slot, so whatever
 * a frame does not draw it has to hide. Delay samples and the pending receive time live outside
 * the state, shared by the process behind a mutex and an atomic.
 */
#include "scene/nav/tick_trace.hpp"

#include <algorithm>
#include <atomic>
#include <cmath>
#include <cstdio>
#include <limits>
#include <mutex>

#include "scene/nav/quad_util.hpp"
#include "scene/nav/text.hpp"

namespace qx::scene {
namespace {

// Slot offsets inside the block.
constexpr uint32_t kZoneQuads = 20000;
// Three slots, one for each glow ring, so the head dot follows at 24003.
constexpr uint32_t kGlowQuad = 24000;
constexpr uint32_t kHeadQuad = 24003;
constexpr uint32_t kLabelQuad = 24004;
constexpr uint32_t kHighMarkQuad = 24005;
constexpr uint32_t kLowMarkQuad = 24006;
constexpr uint32_t kWickQuad = 24007;
constexpr uint32_t kBodyQuad = 24008;
constexpr uint32_t kTimerPillQuad = 24009;
constexpr uint32_t kTimerDotQuad = 24010;
constexpr uint32_t kDelayPillQuad = 24011;
constexpr uint32_t kNotePillQuad = 24012;
constexpr uint32_t kBorderQuad = 24013;
// Lines below 4000 are the zone's segments. The two guides follow with kGuideDashes lines each, so
// a larger dash count would run the high guide into the low one.
constexpr uint32_t kHighGuideLines = 4000;
constexpr uint32_t kLowGuideLines = 4064;
constexpr uint32_t kGuideDashes = 64;
constexpr uint8_t kSchwab = 30;
constexpr std::string_view kSchwabNote = "Schwab level-1 last updates (conflated, not every trade)";

// 0 means that no receive time is waiting.
std::atomic<int64_t> g_pending_recv{0};

// Ring of the latest 128 delays. count stops at 128 while write_index wraps, so the first count
// entries are the filled ones both before and after the wrap. mu guards all the other fields.
struct LatencyStats {
  std::mutex mu;
  std::array<int64_t, 128> samples{};
  uint64_t count = 0;
  uint64_t write_index = 0;
};
// A local static is made on first use, and the language makes that first use safe from several
// threads.
LatencyStats& latency_stats() {
  static LatencyStats s;
  return s;
}

// Compare-then-write into the block, trimmed to the plot.
struct Writer {
  // Offsets count from the block's bases in st, so the block must be allocated before a Writer is
  // used. Quads and lines are cut to the scene's clip here; texts are handed on without a cut.
  // Hiding stores a default-made shape, which needs no clip.
  PanelScene& s;
  const TickTraceState& st;
  void quad(uint32_t off, const Quad& q) const {
    scene_set_quad(s, st.quad_base + off, s.clip ? clip_quad_to_rect(q, *s.clip) : q);
  }
  void hide_quad(uint32_t off) const { scene_set_quad(s, st.quad_base + off, Quad{}); }
  void line(uint32_t off, float x0, float y0, float x1, float y1, float w, Rgba c) const {
    const Line l = make_line(x0, y0, x1, y1, w, c);
    scene_set_line(s, st.line_base + off, s.clip ? scene_clip_line(l, *s.clip) : l);
  }
  void hide_line(uint32_t off) const { scene_set_line(s, st.line_base + off, Line{}); }
  void text(uint32_t off, float x, float y, Rgba c, float size, bool mono, std::string_view t) const {
    scene_set_text(s, st.text_base + off, x, y, c, size, 1, mono, t);
  }
  void hide_text(uint32_t off) const { scene_hide_text(s, st.text_base + off); }
};

float price_y(const PriceScale& ps, int64_t price) {
  return static_cast<float>(price_scale_y(ps, static_cast<double>(price)));
}

// A high or low together with the x of the tick that made it, where its guide line starts.
struct Extreme {
  int64_t price;
  float x;
};

// Draws a dashed line from the extreme's tick to xe with a ring around the tick, or hides both
// when the guide is off or there is no extreme. The text slot is hidden in either case.
void extreme_guide(const Writer& w, bool guide, uint32_t first_line, uint32_t quad, uint32_t text, const PriceScale& ps,
                   float u, float zl, float xe, std::optional<Extreme> ext, Rgba color) {
  uint32_t drawn = 0;
  if (guide && ext) {
    const float y = price_y(ps, ext->price);
    const float x0 = std::max(ext->x, zl);
    // Dashes are 6 long with a gap of 4.5, times u. The last one is cut at xe, and the count stops
    // at 64 so that the line stays inside its own slots.
    for (float x = x0; x < xe && drawn < kGuideDashes; x += 10.5f * u)
      w.line(first_line + drawn++, x, y, std::min(x + 6 * u, xe), y, std::max(u, 1.0f), alpha_scaled(color, 0.75));
    w.quad(quad, make_quad(x0 - 5.5f * u, y - 5.5f * u, 11 * u, 11 * u, alpha_scaled(color, 0.12), 5.5f * u, 1.5f * u,
                           alpha_scaled(color, 0.95)));
  } else {
    w.hide_quad(quad);
  }
  // A shorter guide than in the frame before would otherwise leave old dashes standing.
  for (uint32_t i = drawn; i < kGuideDashes; ++i) w.hide_line(first_line + i);
  w.hide_text(text);
}

// Stacks up to three rows at the top, centred on the zone or, without one, on the plot. cy moves
// down only past the timer or delay row that is shown, so the later rows close up when one is off.
void info_pills(TickTraceState& st, const Writer& w, const TickTraceFrame& f, float u, bool zone, float zl) {
  const ChartStyle& cs = *f.style;
  const Rect& P = f.plot;
  const float cx = zone ? (zl + P.x + P.w) / 2 : P.x + P.w / 2;
  float cy = P.y + 18 * u;

  const TickTraceSettings& set = st.settings;
  if (set.timer != TimerMode::Off && f.time_bars == 1 && f.bar_ns >= 1 && f.current) {
    int64_t e = f.chart_now_ns - f.current->start;
    // A chart clock at or before the bar's start shows as zero and not as a negative time.
    if (e < 1) e = 0;
    // Past the end the time wraps, so 75.5 s in a 60 s bar gives 15.5 s. Exactly 60 s does not
    // wrap: elapsed shows the full bar and remaining shows zero.
    if (e > f.bar_ns) e %= f.bar_ns;
    int64_t v = e;
    if (set.timer == TimerMode::Remaining) v = std::max<int64_t>(f.bar_ns - e, 0);
    st.label.len = 0;
    tick_trace_timer_text(v, st.label);
    const float left = cx - 46 * u;
    w.quad(kTimerPillQuad, make_quad(left, cy - 13 * u, 92 * u, 26 * u, alpha_scaled(cs.panel, 0.95), 13 * u, u,
                                     alpha_scaled(cs.rule, 0.9)));
    w.quad(kTimerDotQuad, make_circle(left + 12 * u + 3.5f * u, cy, 7 * u, cs.mark));
    w.text(1, cx + 8 * u, cy, cs.text, 14 * u, true, textbuf_as_str(st.label));
    cy += 24 * u;
  } else {
    w.hide_quad(kTimerPillQuad);
    w.hide_quad(kTimerDotQuad);
    w.hide_text(1);
  }

  if (set.latency) {
    // Sorting works on this local copy, so the shared ring keeps its write order and the mutex is
    // not held meanwhile.
    std::array<int64_t, 128> samples;
    const size_t n = trade_latency_samples(samples);
    st.label.len = 0;
    Rgba color = cs.text_dim;
    textbuf_push_str(st.label, "trade -> screen ");
    if (n > 0) {
      std::sort(samples.begin(), samples.begin() + static_cast<ptrdiff_t>(n));
      // Nearest rank as an index. With 128 samples the median is ceil(64) - 1 = 63 and the 99th
      // percentile ceil(126.72) - 1 = 126. n must be above 0, or the subtraction would wrap.
      const auto rank = [n](double q) { return std::min(static_cast<size_t>(std::ceil(q * n)), n) - 1; };
      const int64_t median = samples[rank(0.5)], p99 = samples[rank(0.99)];
      textbuf_push_fmt(st.label, "%.1f", static_cast<double>(median) / 1e6);
      textbuf_push_str(st.label, " ms (p99 ");
      textbuf_push_fmt(st.label, "%.1f", static_cast<double>(p99) / 1e6);
      textbuf_push_str(st.label, ")");
      if (median > 16'000'000) color = cs.gold;
    } else if (st.last_recv_ns < 1) {
      textbuf_push_str(st.label, "...");
    } else {
      // Without samples the time since the last receipt stands in, held at 0 when the frame clock
      // is behind it.
      textbuf_push_fmt(st.label, "%.1f", static_cast<double>(std::max<int64_t>(f.now_ns - st.last_recv_ns, 0)) / 1e6);
      textbuf_push_str(st.label, " ms");
    }
    // The width is estimated from the byte count, which equals the character count because this
    // label is plain ASCII.
    const float pw = 16 * u + 6.3f * u * static_cast<float>(st.label.len);
    w.quad(kDelayPillQuad, make_quad(cx - pw / 2, cy - 9 * u, pw, 18 * u, alpha_scaled(cs.panel, 0.85), 9 * u));
    w.text(2, cx, cy, color, 11 * u, true, textbuf_as_str(st.label));
    cy += 20 * u;
  } else {
    w.hide_quad(kDelayPillQuad);
    w.hide_text(2);
  }

  if (f.instrument != nullptr && static_cast<uint8_t>(f.instrument->venue) == kSchwab) {
    w.quad(kNotePillQuad, make_quad(cx - 176 * u, cy - 9 * u, 352 * u, 18 * u, alpha_scaled(cs.panel, 0.85), 9 * u, u,
                                    alpha_scaled(cs.gold, 0.7)));
    w.text(3, cx, cy, cs.gold, 11 * u, false, kSchwabNote);
  } else {
    w.hide_quad(kNotePillQuad);
    w.hide_text(3);
  }
}

}  // namespace

// Empties the ring and restarts the numbering. in_bar_used must keep its value: the next build
// needs it to find and hide the dots drawn from the former trades.
void tick_trace_clear(TickTraceState& st) {
  st.len = 0;
  st.head = 0;
  st.next_seq = 0;
}

// Appends until the ring is full, then overwrites the oldest entry and moves head to the next
// oldest. Sequence numbers go on counting across the wrap, which ties each tick to the same
// drawing slot for as long as it is kept.
void tick_trace_push(TickTraceState& st, int64_t time, int64_t price, int64_t qty) {
  const TraceTick t{time, price, qty, st.next_seq++};
  if (st.len < st.capacity) {
    st.ring[st.len++] = t;
    return;
  }
  st.ring[st.head] = t;
  st.head = (st.head + 1) % st.capacity;
}

// i counts from the oldest tick at 0 to the newest at len - 1; a larger i gives a stale or unused
// entry. Until the ring is full head is 0, so i is then the plain index.
const TraceTick& tick_trace_at(const TickTraceState& st, uint32_t i) {
  return st.ring[(st.head + i) % st.capacity];
}

// Stores the bars and derives the length to assume for a bar without a direct successor. The
// smallest positive step between neighbours is taken, so a pause between two bars does not stretch
// it. Bars are expected in order of start time, since the build walks through them forwards.
void tick_trace_set_bars(TickTraceState& st, std::span<const TraceBar> bars) {
  st.bars.assign(bars.begin(), bars.end());
  int64_t best = 0;
  // 17 bars give 16 steps: with 20 bars from is 3, and the pairs compared are 3-4 up to 18-19.
  const size_t from = bars.size() > 17 ? bars.size() - 17 : 0;
  for (size_t i = from + 1; i < bars.size(); ++i) {
    // A jump in the index spans several bars, so its distance is not one bar's length.
    if (bars[i].index != bars[i - 1].index + 1) continue;
    int64_t gap = 0;
    if (__builtin_sub_overflow(bars[i].start, bars[i - 1].start, &gap) || gap <= 0) continue;
    if (best == 0 || gap < best) best = gap;
  }
  // One minute when no pair of bars gives a usable step, for example with one bar or none.
  st.nominal_bar_ns = best > 0 ? best : 60'000'000'000;
}

// Writes hours only from one hour on, so 75.5 s gives "01:15.5" and 3723.4 s gives "1:02:03.4".
// Tenths are cut, not rounded, so a digit does not change before its time is reached.
void tick_trace_timer_text(int64_t v, TextBuf& out) {
  const int64_t hours = v / 3'600'000'000'000, minutes = v / 60'000'000'000 % 60;
  const int64_t seconds = v / 1'000'000'000 % 60, tenths = v / 100'000'000 % 10;
  char tmp[48];
  const int n = hours >= 1 ? std::snprintf(tmp, sizeof tmp, "%lld:%02lld:%02lld.%lld", static_cast<long long>(hours),
                                           static_cast<long long>(minutes), static_cast<long long>(seconds),
                                           static_cast<long long>(tenths))
                           : std::snprintf(tmp, sizeof tmp, "%02lld:%02lld.%lld", static_cast<long long>(minutes),
                                           static_cast<long long>(seconds), static_cast<long long>(tenths));
  // An int64 of nanoseconds holds at most 2562047 hours, so the text fits in tmp and n is its true
  // length.
  if (n > 0) textbuf_push_str(out, std::string_view(tmp, static_cast<size_t>(n)));
}

int64_t latency_pending_recv_ns() {
  return g_pending_recv.load();
}
// A second call before the value is taken replaces the first; times are not queued.
void latency_note_pending_recv_ns(int64_t recv_ns) {
  g_pending_recv.store(recv_ns);
}
// Reads and zeroes in one atomic step, so two callers cannot both get the same receive time.
int64_t latency_take_pending_recv_ns() {
  return g_pending_recv.exchange(0);
}

void trade_latency_push(int64_t delay_ns) {
  LatencyStats& l = latency_stats();
  std::lock_guard lock(l.mu);
  l.samples[l.write_index] = delay_ns;
  l.write_index = (l.write_index + 1) % l.samples.size();
  l.count = std::min<uint64_t>(l.count + 1, l.samples.size());
}

// Copies the filled entries and returns their number; the rest of out is left as it was. After a
// wrap the entries are no longer in order of arrival.
size_t trade_latency_samples(std::array<int64_t, 128>& out) {
  LatencyStats& l = latency_stats();
  std::lock_guard lock(l.mu);
  std::copy_n(l.samples.begin(), l.count, out.begin());
  return l.count;
}

// Old delays stay in the array but cannot be read, because count is 0.
void trade_latency_reset() {
  LatencyStats& l = latency_stats();
  std::lock_guard lock(l.mu);
  l.count = l.write_index = 0;
}

// Blanks the whole block but keeps it allocated, so a later build can use the same slots again.
void tick_trace_hide(TickTraceState& st, PanelScene& s) {
  if (!st.block_valid || st.version != s.version) {
    // The bases were taken under another scene version and no longer name this trace's slots, so
    // they are dropped without writing through them.
    st.block_valid = false;
    st.drew = false;
    return;
  }
  // An already hidden trace costs nothing on further frames.
  if (!st.drew) return;
  const std::optional<Rect> clip = s.clip;
  s.clip.reset();
  for (uint32_t i = 0; i < kTraceQuads; ++i) scene_set_quad(s, st.quad_base + i, Quad{});
  for (uint32_t i = 0; i < kTraceLines; ++i) scene_set_line(s, st.line_base + i, Line{});
  for (uint32_t i = 0; i < kTraceTexts; ++i) scene_hide_text(s, st.text_base + i);
  s.clip = clip;
  st.drew = false;
  // With each dot slot blank there is nothing left for the next build to clear.
  st.in_bar_used = 0;
}

// Draws one frame: the dots behind bars, then the zone with its segments, guides and candle, then
// the pills. It expects ticks and bars in order of time. The scene's clip is replaced by the plot
// during the work and put back before the return.
void tick_trace_build(TickTraceState& st, PanelScene& s, const TickTraceFrame& f) {
  const Rect& P = f.plot;
  const TickTraceSettings& set = st.settings;
  // The capacity has to match because the in-bar slot is the sequence number modulo
  // kTraceCapacity; with another ring size, ticks and slots would no longer pair one to one.
  if (P.h < 8 || P.w < 8 || !set.on || st.capacity != kTraceCapacity || f.style == nullptr) {
    tick_trace_hide(st, s);
    return;
  }
  // The block is allocated once per scene version and then reused, which keeps later frames free
  // of new slots. in_bar_used restarts because a fresh block holds no dots.
  if (!st.block_valid || st.version != s.version) {
    st.quad_base = scene_alloc_quads(s, kTraceQuads).first;
    st.line_base = scene_alloc_lines(s, kTraceLines).first;
    st.text_base = scene_alloc_text_slots(s, kTraceTexts, kTraceTextCap);
    st.version = s.version;
    st.block_valid = true;
    st.in_bar_used = 0;
  }
  const std::optional<Rect> saved_clip = s.clip;
  s.clip = P;
  st.drew = true;
  st.frame_now_ns = f.now_ns;
  const Writer w{s, st};
  const ChartStyle& cs = *f.style;
  const PriceScale& ps = f.price_scale;
  const TimeAxisView& ax = f.time_axis;
  // A floor for the scale, so that sizes derived from u cannot fall to zero.
  const float u = std::max(f.scale, 0.25f);
  const float right = P.x + P.w, bottom = P.y + P.h;
  const Rgba dot = set.color_dots.value_or(cs.blue);
  // Without a colour of its own the line follows the dots, which in turn fall back to the style.
  const Rgba line_color = set.color_line.value_or(dot);
  const Rgba head = set.color_head.value_or(cs.text);

  // Dots behind finished bars, one quad per ring entry.
  const bool in_bars = set.in_bars && !st.bars.empty();
  // Smaller than the zone's dots and held between 1.2 and 4: dot_size 7 gives 4.9 and so 4,
  // dot_size 1 gives 0.7 and so 1.2.
  const float d = u * std::min(4.0f, std::max(1.2f, 0.7f * set.dot_size));
  // clamp lets NaN through, so it is turned into 0 first.
  const double opacity = std::isnan(set.in_bars_opacity) ? 0.0 : std::clamp<double>(set.in_bars_opacity, 0, 1);
  const Rgba in_bar_color = alpha_scaled(dot, opacity);
  // Until the ring is full its ticks hold the slots below its length (a new trade
  // source restarts the numbering), so the dots a former source left above them
  // are hidden once; the ring's own ticks rewrite theirs below.
  const uint32_t reach = st.len < kTraceCapacity ? st.len : kTraceCapacity;
  for (uint32_t i = reach; i < st.in_bar_used; ++i) w.hide_quad(i);
  st.in_bar_used = reach;
  // Moves forwards only, so ticks and bars are walked once together instead of searching the bars
  // for each tick.
  size_t cursor = 0;
  for (uint32_t i = 0; i < st.len; ++i) {
    const TraceTick& t = tick_trace_at(st, i);
    const uint32_t slot = static_cast<uint32_t>(t.seq % kTraceCapacity);
    if (!in_bars || t.time < st.bars.front().start) {
      w.hide_quad(slot);
      continue;
    }
    while (cursor + 1 < st.bars.size() && st.bars[cursor + 1].start <= t.time) ++cursor;
    const TraceBar& b = st.bars[cursor];
    // The true length is used only when the next bar has the next index and a later start. For the
    // last bar or before a gap the nominal length applies, with at least 1 to keep the division
    // valid.
    int64_t len = std::max<int64_t>(st.nominal_bar_ns, 1);
    if (cursor + 1 < st.bars.size() && st.bars[cursor + 1].index == b.index + 1 && st.bars[cursor + 1].start > b.start)
      len = st.bars[cursor + 1].start - b.start;
    // The limit of 0.999 keeps a late tick inside its own bar instead of on the border of the
    // next.
    const double frac =
        std::clamp((static_cast<double>(t.time) - static_cast<double>(b.start)) / static_cast<double>(len), 0.0, 0.999);
    // A bar is centred on its index: half way into bar 90 gives 90 - 0.5 + 0.5 = 90.
    const double p = static_cast<double>(b.index) - 0.5 + frac;
    // Measured from the plot's left edge, like every other bar-axis position.
    const double x = P.x + ax.width - ((static_cast<double>(ax.last) + ax.offset) - p + 0.5) * ax.spacing - 1.0;
    const double y = price_scale_y(ps, static_cast<double>(t.price));
    // The margin d keeps a dot that is only partly outside; the Writer then cuts it at the plot's
    // edge.
    if (x >= P.x - d && x <= right + d && y >= P.y - d && y <= bottom + d)
      w.quad(slot, make_circle(static_cast<float>(x), static_cast<float>(y), d, in_bar_color));
    else
      w.hide_quad(slot);
  }

  // Zone geometry.
  const float Z = P.w * set.zone_pct / 100.0f;
  const float zl = right - Z;
  // Width kept for the candle: 0.3 of the zone between 48 and 110, but no more than half the zone.
  // A zone of 340 gives 102 at scale 1, and one of 80 gives 40, where the half wins over the 48.
  const float h = std::min(std::clamp(0.3f * Z, 48 * u, std::max(48 * u, 110 * u)), Z / 2);
  // In a very narrow zone the head stays 30 units right of the zone's left edge.
  const float xh = std::max(right - h - 14 * u, zl + 30 * u);
  const float xc = right - h / 2 - 4 * u;

  // Start of the bar the newest trade belongs to. Trades can run ahead of the chart's running bar,
  // so whole bar lengths are added: start 600 s, length 60 s and newest 750 s give 600 + 60 * 2 =
  // 720 s.
  std::optional<int64_t> live_start;
  if (st.len > 0 && f.current) {
    live_start = f.current->start;
    const int64_t newest = tick_trace_at(st, st.len - 1).time;
    if (f.time_bars == 1 && f.bar_ns >= 1 && newest - f.current->start >= f.bar_ns)
      live_start = f.current->start + f.bar_ns * ((newest - f.current->start) / f.bar_ns);
  }

  const bool zone = set.live_zone && st.len > 0;
  if (!zone) {
    // This range takes in the timer, delay and note pills as well, which info_pills writes again
    // further down.
    for (uint32_t i = kGlowQuad; i <= kBorderQuad; ++i) w.hide_quad(i);
    for (uint32_t i = kHighGuideLines; i < kTraceLines; ++i) w.hide_line(i);
    for (uint32_t i = 0; i < kTraceTexts; ++i) w.hide_text(i);
    for (uint32_t i = 0; i < kTraceZoneTicks; ++i) {
      w.hide_quad(kZoneQuads + i);
      w.hide_line(i);
    }
  } else {
    const uint32_t n = std::min({st.len, set.trace_ticks, kTraceZoneTicks});
    // Every zone slot but the newest n ticks' is hidden: the ticks that fell out of
    // the traced window, and after a new trade source restarted the numbering the
    // dots and segments the former source left in slots its ticks do not reach.
    const uint64_t newest_slot = (st.next_seq + kTraceZoneTicks - 1) % kTraceZoneTicks;
    // j is the distance back from the newest tick, so the loop visits exactly the slots outside
    // the newest n. With next_seq 5 and n 5 it starts one slot before 0, at the last one, and goes
    // down to slot 5.
    for (uint32_t j = n; j < kTraceZoneTicks; ++j) {
      const auto slot = static_cast<uint32_t>((newest_slot + kTraceZoneTicks - j) % kTraceZoneTicks);
      w.hide_quad(kZoneQuads + slot);
      w.hide_line(slot);
    }
    std::optional<int64_t> z_open, z_last;
    std::optional<Extreme> z_high, z_low;
    if (set.trace_ticks > 0) {
      // Spacing depends on the configured count, not on the ticks present, so a few ticks gather
      // at the head instead of spreading over the zone. At least 2 is used to avoid dividing by
      // zero.
      const float g = (xh - (zl + 10 * u)) / static_cast<float>(std::max<uint32_t>(set.trace_ticks, 2) - 1);
      const float dz = u * set.dot_size;
      float px = 0, py = 0;
      for (uint32_t j = 0; j < n; ++j) {
        const TraceTick& t = tick_trace_at(st, st.len - n + j);
        const uint32_t k = n - 1 - j;
        const float x = xh - static_cast<float>(k) * g, y = price_y(ps, t.price);
        const bool live = live_start && t.time >= *live_start;
        const double factor = live ? 1.0 : 0.45;
        const auto slot = static_cast<uint32_t>(t.seq % kTraceZoneTicks);
        w.quad(kZoneQuads + slot, make_circle(x, y, dz, alpha_scaled(dot, factor)));
        // The oldest traced tick has no predecessor in the zone, and its slot may still hold a
        // segment from an earlier frame.
        if (j == 0)
          w.hide_line(slot);
        else
          w.line(slot, px, py, x, y, u * set.line_width, alpha_scaled(line_color, std::min(1.0, 0.8 * factor)));
        px = x;
        py = y;
        if (live) {
          if (!z_open) z_open = t.price;
          // The strict comparison leaves the mark at the first tick that reached the price when
          // later ones only equal it.
          if (!z_high || t.price > z_high->price) z_high = Extreme{t.price, x};
          if (!z_low || t.price < z_low->price) z_low = Extreme{t.price, x};
          z_last = t.price;
        }
      }
    }

    // Forming bar: the chart's running bar widened by the zone, or the zone alone
    // when the live bar began after the chart's running bar.
    std::optional<std::array<int64_t, 4>> forming;  // open, high, low, last
    if (live_start) {
      if (f.current && f.current->start == *live_start) {
        std::array<int64_t, 4> v{f.current->open, f.current->high, f.current->low, f.current->close};
        // z_high, z_low and z_last are set by the same live tick, so testing one is enough to read
        // all three.
        if (z_high) {
          v[1] = std::max(v[1], z_high->price);
          v[2] = std::min(v[2], z_low->price);
          v[3] = *z_last;
        }
        forming = v;
      } else if (z_high) {
        forming = std::array<int64_t, 4>{*z_open, z_high->price, z_low->price, *z_last};
      }
    }
    std::optional<Extreme> hi_mark, lo_mark;
    if (forming) {
      // The mark sits on the zone's tick if that tick reached the bar's high; a high made before
      // the traced ticks is marked near the left edge instead.
      hi_mark = Extreme{(*forming)[1], z_high && z_high->price >= (*forming)[1] ? z_high->x : zl + 10 * u};
      lo_mark = Extreme{(*forming)[2], z_low && z_low->price <= (*forming)[2] ? z_low->x : zl + 10 * u};
    }

    w.quad(kBorderQuad, make_quad(zl - 1, P.y, 1, P.h, alpha_scaled(cs.grid, 0.5)));
    const TraceTick& newest = tick_trace_at(st, st.len - 1);
    const float yn = price_y(ps, newest.price);
    // Head size, 1.8 times the dot size but at least 5; the glow rings below are multiples of it.
    const float U = u * std::max(1.8f * set.dot_size, 5.0f);
    const float G = std::isnan(set.glow) ? 0.0f : std::clamp(set.glow, 0.0f, 1.0f);
    // Size factor and opacity of each ring, largest and faintest first. Glow 0.5 halves the
    // opacities to 0.05, 0.10 and 0.19.
    const float rings[3][2] = {{5.0f, 0.10f}, {3.4f, 0.20f}, {2.2f, 0.38f}};
    for (uint32_t i = 0; i < 3; ++i) {
      if (G > 0)
        w.quad(kGlowQuad + i,
               make_circle(xh, yn, rings[i][0] * U, alpha_scaled(head, std::clamp(rings[i][1] * G, 0.0f, 1.0f))));
      else
        w.hide_quad(kGlowQuad + i);
    }
    w.quad(kHeadQuad, make_circle(xh, yn, U, head));

    st.label.len = 0;
    if (f.instrument != nullptr) {
      int64_t units = 0;
      // If the price in units does not fit an int64, the label stays empty instead of showing a
      // wrong number.
      if (!__builtin_mul_overflow(newest.price, f.instrument->tick_units, &units)) {
        char tmp[48];
        // Negating as unsigned also works for the smallest int64, whose positive value a signed
        // type cannot hold.
        const uint64_t mag = units < 0 ? 0 - static_cast<uint64_t>(units) : static_cast<uint64_t>(units);
        const size_t k = scene_write_digits(mag, std::min<uint8_t>(f.instrument->price_exp, 19), tmp, sizeof tmp);
        if (k > 0) {
          if (units < 0) textbuf_push_str(st.label, "-");
          textbuf_push_str(st.label, std::string_view(tmp, k));
        }
      }
    }
    const float wl = 14 * u + 7.4f * u * static_cast<float>(st.label.len);
    // A plot narrower than the label pins it at the left.
    const float bx = std::max(std::min(xh - wl / 2, right - wl - 2 * u), P.x + 2 * u);
    // The label floats 39 units above the head but stays at least 30 below the plot's top, so near
    // the top it may lie level with the head.
    const float by = std::max(yn - 39 * u, P.y + 30 * u);
    w.quad(kLabelQuad, make_quad(bx, by, wl, 19 * u, alpha_scaled(cs.panel, 0.92), 4 * u, u, alpha_scaled(head, 0.85)));
    w.text(0, bx + wl / 2, by + 9.5f * u, cs.text, 12 * u, true, textbuf_as_str(st.label));

    // Guides stop at the left side of the candle: 0.31 is half of the body's width factor 0.62.
    const float xe = xc - 0.31f * h;
    extreme_guide(w, set.guide, kHighGuideLines, kHighMarkQuad, 4, ps, u, zl, xe, hi_mark,
                  set.color_guide.value_or(cs.shade_up));
    extreme_guide(w, set.guide, kLowGuideLines, kLowMarkQuad, 5, ps, u, zl, xe, lo_mark,
                  set.color_guide.value_or(cs.shade_down));

    if (forming) {
      const auto [o, hi, lo, last] = *forming;
      // A bar whose last price equals its open counts as up.
      const Rgba c = last >= o ? cs.shade_up : cs.shade_down;
      const float yh = price_y(ps, hi), ylo = price_y(ps, lo), yo = price_y(ps, o), yl = price_y(ps, last);
      const float ww = std::max(2 * u, 1.5f);
      // The minimum height keeps a bar with a single price visible; the body has one of its own
      // for the same reason.
      w.quad(kWickQuad, make_quad(xc - ww / 2, std::min(yh, ylo), ww, std::max(std::fabs(ylo - yh), 1.0f), c));
      const float wb = std::min(0.62f * h, 44 * u);
      w.quad(kBodyQuad, make_quad(xc - wb / 2, std::min(yo, yl), wb, std::max(std::fabs(yo - yl), 1.5f * u), c));
    } else {
      w.hide_quad(kWickQuad);
      w.hide_quad(kBodyQuad);
    }
  }

  // Has to come after the zone branch, which blanks the pill slots and texts when the zone is off.
  info_pills(st, w, f, u, zone, zl);
  s.clip = saved_clip;
  // Handed on only once the frame is written, then zeroed so the next frame does not report the
  // same receipt again. A frame that ends in the early return above leaves it waiting.
  if (st.pending_recv_ns > 0) {
    latency_note_pending_recv_ns(st.pending_recv_ns);
    st.pending_recv_ns = 0;
  }
}

}  // namespace qx::scene
