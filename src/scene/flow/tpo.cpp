// The TPO chart: layout, time axis, price range, columns of cubes or bars with
// their key levels, developing lines, tags, grid and time labels.
#include "scene/flow/tpo.hpp"

#include <algorithm>
#include <bit>
#include <cmath>
#include <cstring>

#include "core/time.hpp"
#include "scene/flow/draw_util.hpp"
#include "scene/keep_clear.hpp"
#include "scene/nav/chart_helpers.hpp"
#include "scene/nav/quad_util.hpp"

namespace qx::scene {

using namespace flow;

namespace {

// Caps st.letter_work for one column. The fill loop tests size() <= kLetterWork before it pushes,
// so the buffer stops at 24576 entries; letters past that are dropped while tpo_count still counts
// them.
constexpr uint32_t kLetterWork = 24575;

// One row as drawn: the profile rows that fall into the same block of G ticks, folded together.
// letters_at and letters_len point into st.letter_work, which the next column clears, so a
// DisplayRow means nothing once its column is done.
struct DisplayRow {
  int64_t low = 0, high = 0;
  float y = 0;
  uint32_t tpo_count = 0, merged = 0, letters_at = 0, letters_len = 0;
  bool in_va = false, has_poc = false, single = false;
};

// Pixel extent of a display row that was really drawn. Entries are added in rising price, so
// front() is the lowest drawn row and back() the highest; the key-level code relies on that.
struct Outline {
  int64_t low = 0, high = 0;
  float y = 0, right = 0, top = 0, bottom = 0;
};

// Local time of an instant in the session's zone.
int64_t local_ns(const core::SessionSpec& ss, int64_t t) {
  // The addition saturates, so an instant near the end of the 64-bit range stays pinned there
  // instead of overflowing.
  return sat_add(t, core::tz_offset_at_ns(ss.tz, ss.offset, t));
}

// Names a session by the local date at its middle, not at its start, so an overnight session gets
// the day that holds the bulk of it. Example: open 1020 and close 960 give (960 - 1020 + 1440) %
// 1440 = 1380 minutes; Sunday 17:00 plus 690 minutes is Monday 04:30, so the text starts with
// "Mon".
void push_date(TextBuf& out, const core::SessionSpec& ss, int64_t start_ns) {
  const int64_t len_min = ((static_cast<int64_t>(ss.close) - ss.open + 1440) % 1440);
  // Minutes times 30e9 is half the length in nanoseconds. Equal open and close leave a remainder
  // of 0, which stands for a full day of 1440 minutes.
  const int64_t half = (len_min == 0 ? 1440 : len_min) * 30'000'000'000;
  const int64_t day = floor_div(local_ns(ss, sat_add(start_ns, half)), 86'400'000'000'000);
  static constexpr std::string_view kDays[7] = {"Mon", "Tue", "Wed", "Thu", "Fri", "Sat", "Sun"};
  static constexpr std::string_view kMonths[12] = {"Jan", "Feb", "Mar", "Apr", "May", "Jun",
                                                   "Jul", "Aug", "Sep", "Oct", "Nov", "Dec"};
  // Civil date of a day number (days since 1970-01-01).
  int64_t z = day + 719468;
  // Years are counted from 1 March in blocks of 400 years (146097 days), which puts the leap day
  // at the end of a year. Day 0 gives era 4, doe 135080, yoe 369, doy 306, mp 10, and so d = 1 and
  // m = 1: 1 January.
  const int64_t era = floor_div(z, 146097);
  const int64_t doe = z - era * 146097;
  const int64_t yoe = (doe - doe / 1460 + doe / 36524 - doe / 146096) / 365;
  const int64_t doy = doe - (365 * yoe + yoe / 4 - yoe / 100);
  const int64_t mp = (5 * doy + 2) / 153;
  const int64_t d = doy - (153 * mp + 2) / 5 + 1;
  const int64_t m = mp < 10 ? mp + 3 : mp - 9;
  int64_t wd = (day + 3) % 7;  // 1970-01-01 was a Thursday
  // The remainder keeps the sign of the dividend, so days before 1970 can come out negative: day
  // -4 gives -1, which becomes 6, "Sun".
  if (wd < 0) wd += 7;
  textbuf_push_str(out, kDays[wd]);
  const char dd[4] = {' ', static_cast<char>('0' + d / 10), static_cast<char>('0' + d % 10), ' '};
  textbuf_push_str(out, std::string_view(dd, 4));
  textbuf_push_str(out, kMonths[m - 1]);
}

// The row span of the profile row holding a price.
std::pair<float, float> row_edges(const PriceScale& ps, int64_t p, int64_t r) {
  // Flooring also works below zero: with r = 4, price -3 belongs to the row that starts at -4. The
  // first value is used as the upper pixel edge and the second as the lower one.
  return price_scale_row_span(ps, sat_mul(floor_div(p, r), r), static_cast<uint32_t>(r));
}

// Draws two strokes that meet at the tip (tx, ty) and fill line slots slot and slot + 1. With dir
// 1 the arms trail to the left, so the tip points right; -1 mirrors it.
void chevron(PanelScene& scene, float s, uint32_t slot, float tx, float ty, float dir, Rgba c) {
  const float w = std::max(1.3f * s, 1.0f);
  put_line(scene, slot, make_line(tx, ty, tx - 5 * s * dir, ty - 3.5f * s, w, c));
  put_line(scene, slot + 1, make_line(tx, ty, tx - 5 * s * dir, ty + 3.5f * s, w, c));
}

// Bundles what the column functions share during one tpo_scene call. It holds references alone, so
// it must not outlive that call; rows and outline are scratch that column_scene clears before
// filling.
struct ColumnCtx {
  TpoSceneState& st;
  const TpoLayout& L;
  const TpoView& view;
  const core::Instrument& inst;
  const ChartStyle& S;
  PanelScene& scene;
  std::vector<DisplayRow>& rows;
  std::vector<Outline>& outline;
};

// Hides the slots a column owns by itself. Cubes, letters and outline lines come from pools shared
// by the columns of a frame, so tpo_scene hides their leftovers separately.
void clear_column(PanelScene& scene, const TpoColumnSlots& c) {
  put_quad(scene, c.band, kNoQuad);
  scene_hide_quads(scene, c.quads, c.quads + 4);
  scene_hide_lines(scene, c.chevrons, c.chevrons + 4);
  scene_hide_text(scene, c.header);
  scene_hide_texts(scene, c.labels, c.labels + 6);
  scene_hide_lines(scene, c.dev_lines, c.dev_lines + c.dev_count);
}

// One profile column: header, display rows as cubes or bars, outline and key levels.
void column_scene(ColumnCtx& cx, const TpoProfileRecord& prof, float x, float W, const TpoColumnSlots& sl,
                  std::string_view header) {
  TpoSceneState& st = cx.st;
  const TpoLayout& L = cx.L;
  const ChartStyle& S = cx.S;
  PanelScene& scene = cx.scene;
  const float s = L.scale;
  const PriceScale& ps = st.price_scale;
  // Must come before the rows: each hit row stores drawn_start.size() - 1 as the index of its
  // column.
  st.drawn_start.push_back(prof.start_ns);
  if (header.empty())
    scene_hide_text(scene, sl.header);
  else
    scene_set_text(scene, sl.header, x + W / 2 - s, L.margin / 2, S.text_dim, L.font_px, 1, false, header);

  const bool blocks = st.display == TpoDisplay::Blocks, split = st.display == TpoDisplay::Split;
  const float f = st.cube_size == 0 ? 0.62f : st.cube_size == 1 ? 0.8f : 0.94f;
  // N is the smallest cube height wanted, in unscaled pixels, and f the share of a row the cube
  // fills. k is how many profile rows must merge to reach it. With r = 1, 2 px per tick, s = 1, f
  // = 0.8 and letters on, 11 / 0.8 / 2 = 6.875, so k = 7: rows are 14 px high and cubes 11 px.
  const float N = blocks ? 4.0f : (st.letters ? 11.0f : 5.0f);
  const int64_t r = std::max<uint32_t>(cx.view.row_ticks, 1);
  const double p = st.px_per_tick;
  int64_t k = 1;
  if (r * p > 0)
    k = static_cast<int64_t>(std::clamp(std::ceil(N * s / f / (static_cast<double>(r) * p)), 1.0, 100000.0));
  const int64_t G = std::clamp<int64_t>(r * k, 1, 4294967295);

  // Display rows of the visible price range.
  const auto to_tick = [](double v) {
    v = std::round(v);
    // Converting a NaN or an out-of-range double to an integer is undefined, so NaN becomes 0 and
    // large values stop at the 64-bit limits.
    return v != v ? int64_t{0} : v >= 9.2e18 ? INT64_MAX : v <= -9.2e18 ? INT64_MIN : static_cast<int64_t>(v);
  };
  const int64_t lo_vis = to_tick(price_scale_value_at_y(ps, L.plot_bottom - 0.5));
  const int64_t hi_vis = to_tick(price_scale_value_at_y(ps, L.plot_top + 0.5));
  auto& rows = cx.rows;
  rows.clear();
  st.letter_work.clear();
  // Binary search for the first row whose last tick reaches the visible range. It needs prof.rows
  // sorted by rising price, as does the early stop of the loop further down.
  const auto begin = std::partition_point(prof.rows.begin(), prof.rows.end(),
                                          [&](const TpoRow& row) { return sat_add(row.price, r - 1) < lo_vis; });
  const int64_t va_lo = prof.value_area ? std::min((*prof.value_area)[0], (*prof.value_area)[1]) : 0;
  const int64_t va_hi = prof.value_area ? std::max((*prof.value_area)[0], (*prof.value_area)[1]) : 0;
  // Cursor into the single-print ranges. It moves forward only, which works because rows are
  // visited in rising price, and it needs the ranges in rising order too.
  size_t sp = 0;
  DisplayRow cur;
  bool open = false;
  // Closes the open display row. Its letters must be the tail of letter_work, since the sort and
  // the erase run to the end of the buffer. Letters are made unique only when several profile rows
  // were merged: 0 1 2 and 1 2 3 become 0 1 2 3, so a period counts once per display row.
  const auto push = [&] {
    if (!open) return;
    auto first = st.letter_work.begin() + cur.letters_at;
    if (cur.merged > 1 && cur.letters_len > 1) {
      std::sort(first, st.letter_work.end());
      st.letter_work.erase(std::unique(first, st.letter_work.end()), st.letter_work.end());
    }
    cur.letters_len = static_cast<uint32_t>(st.letter_work.size()) - cur.letters_at;
    // A row with neither counts nor letters is left out here, because cubes_of would otherwise
    // give it a width of one cube.
    if (cur.tpo_count == 0 && cur.letters_len == 0) {
      st.letter_work.resize(cur.letters_at);
    } else {
      cur.y = static_cast<float>(price_scale_y(ps, static_cast<double>(cur.low) + (static_cast<double>(G) - 1) / 2));
      rows.push_back(cur);
    }
  };
  for (auto it = begin; it != prof.rows.end() && it->price <= hi_vis; ++it) {
    // Blocks are anchored at multiples of G rather than at the first visible row, so scrolling the
    // price range does not regroup the rows.
    const int64_t low = sat_mul(floor_div(it->price, G), G);
    if (!open || low != cur.low) {
      push();
      // single starts true because it is and-ed over the merged rows: one row outside the single
      // prints clears it. in_va and has_poc start false because they are or-ed.
      cur = DisplayRow{low, sat_add(low, G - 1), 0, 0, 0, static_cast<uint32_t>(st.letter_work.size()), 0, false, false,
                       true};
      open = true;
    }
    // The sum stops at the 32-bit maximum instead of wrapping round to a small count.
    cur.tpo_count = cur.tpo_count > 0xFFFFFFFFu - it->tpo_count ? 0xFFFFFFFFu : cur.tpo_count + it->tpo_count;
    ++cur.merged;
    // Without a value area each row counts as inside it, so the value-area colouring dims nothing.
    cur.in_va |= !prof.value_area || (it->price >= va_lo && it->price <= va_hi);
    cur.has_poc |= prof.poc && it->price <= *prof.poc && *prof.poc < sat_add(it->price, r);
    // Skips the ranges that end below this row. The two ends of a range may come in either order,
    // hence the max here and the min in the next test.
    while (sp < prof.single_prints.size() && std::max(prof.single_prints[sp][0], prof.single_prints[sp][1]) < it->price)
      ++sp;
    const bool in_single =
        sp < prof.single_prints.size() && std::min(prof.single_prints[sp][0], prof.single_prints[sp][1]) <= it->price;
    cur.single &= in_single;
    // Blocks display collects no letters, so its widths come from tpo_count. The letter slice is
    // cut to the end of period_letters, so a bad length cannot read past it.
    if (!blocks && it->letters_at < prof.period_letters.size()) {
      const size_t n = std::min<size_t>(it->letters_len, prof.period_letters.size() - it->letters_at);
      for (size_t j = 0; j < n && st.letter_work.size() <= kLetterWork; ++j)
        st.letter_work.push_back(prof.period_letters[it->letters_at + j]);
    }
    cur.letters_len = static_cast<uint32_t>(st.letter_work.size()) - cur.letters_at;
  }
  push();

  // Geometry.
  const float h = static_cast<float>(p * static_cast<double>(G));
  // Cube height in whole pixels, at most 30 scaled pixels and at least 1. The gap g takes the rest
  // of the row, up to 0.3 of the cube, but is kept at 1 px or more so neighbouring cubes stay
  // apart.
  const float c = std::max(std::floor(std::min(f * h, 30 * s)), 1.0f);
  const float g = std::max(std::min((1 - f) * h, 0.3f * c), 1.0f);
  const bool want_left = (st.show_ib && prof.ib) || (st.show_open_close && (prof.open || prof.close));
  // Lw reserves a left gutter for the initial balance bar and the open chevron, Rw a right one for
  // the level labels. Narrow columns get 0, and the code below takes 0 as the sign to leave those
  // marks out.
  const float Lw = !split && W >= 70 * s && want_left ? 14 * s : 0;
  const bool labels = !split && (st.show_poc || st.show_value_area || st.show_poor);
  const float Rw = labels && W >= 90 * s ? 24 * s : 0;
  const float xa = x + Lw, xb = x + W - 2 * s - Rw;
  const float A = std::max(xb - xa, 1.0f);
  const auto cubes_of = [](const DisplayRow& d) {
    return d.letters_len ? d.letters_len : std::max<uint32_t>(d.tpo_count, 1);
  };
  // M is the widest row in cubes, and it is at least 1, so it can be divided by. total is the
  // number of pool slots cube mode would need: one per letter, or one wide quad for a row that has
  // counts alone.
  uint32_t M = 1;
  uint64_t total = 0;
  for (const DisplayRow& d : rows) {
    M = std::max(M, cubes_of(d));
    total += d.letters_len ? d.letters_len : 1;
  }
  // The square pitch also gives the width the column asks for: a column whose cubes are
  // squeezed asks for the room to draw them square.
  const float square = c + g;
  float pitch = square, cube_w = c;
  // Squeezes the cubes when the widest row does not fit. With c = 11, g = 2.8, M = 20 and A = 200,
  // the square pitch of 13.8 would need 276 px, so the pitch becomes 10 and the cube max(10 - 2.8,
  // 6) = 7.2 px wide.
  if (pitch * static_cast<float>(M) > A) {
    pitch = A / static_cast<float>(M);
    cube_w = std::max(A / static_cast<float>(M) - g, 0.6f * A / static_cast<float>(M));
  }
  // Threshold for a heavy row: size_hot_x times the mean width, asked for from three rows up. Rows
  // of 2, 4 and 12 cubes with a factor of 1.5 have a mean of 6, so T = 9 and only the row of 12 is
  // heavy.
  std::optional<uint64_t> T;
  if (S.size_hot_x > 0 && rows.size() >= 3) {
    uint64_t sum = 0;
    for (const DisplayRow& d : rows) sum += cubes_of(d);
    T = std::max<uint64_t>(1, static_cast<uint64_t>(std::ceil(S.size_hot_x * static_cast<double>(sum) / rows.size())));
  }
  // Cubes need a legible size and enough pool slots for the whole column; otherwise the column
  // falls back to bars, which take one slot per row. The pool is shared, so the columns drawn
  // first, the older ones, get their cubes first.
  const bool cube_mode = !blocks && cube_w >= 2.5f * s && c >= 2.5f * s && st.cubes_used + total <= kTpoCells;
  const bool draw_letters = cube_mode && st.letters && std::min(cube_w, c) >= 7.5f * s;
  // Built from the square pitch and not from the squeezed one, so the wish does not shrink along
  // with the column. The count is capped at 120 cubes, so one huge row cannot ask for an endless
  // width.
  const float pref = blocks
                         ? 140 * s
                         : std::max(5 * s + ((st.show_ib || st.show_open_close) && !split ? 14 * s : 0) +
                                        square * static_cast<float>(std::min<uint32_t>(M, 120)) + (labels ? 24 * s : 0),
                                    split ? 0.0f : 110 * s);
  st.preferred_w = std::max(st.preferred_w, pref);

  // Colours.
  const uint32_t n_session = [&] {
    const core::SessionSpec& ss = cx.inst.session;
    const int64_t len_min = ((static_cast<int64_t>(ss.close) - ss.open + 1440) % 1440);
    const double len = static_cast<double>(len_min == 0 ? 1440 : len_min) * 60e9;
    const double per = cx.view.period_ns > 0 ? std::ceil(len / static_cast<double>(cx.view.period_ns)) : 1;
    return static_cast<uint32_t>(std::clamp(per, 1.0, 100000.0));
  }();
  // The floor of 2 keeps D at 1 or more, so letter_color never divides by zero. A profile with
  // more periods than the session length suggests widens the scale.
  const double D = std::max<uint32_t>(std::max<uint32_t>(n_session, prof.periods), 2) - 1;
  const Rgba off_va = blend(S.bg, S.text_dim, 0.55);
  const auto letter_color = [&](double letter, bool in_va) {
    if (st.colors == 1) return S.accent;
    if (st.colors == 2) return in_va ? S.accent : off_va;
    return gradient5(S.heat_stops, static_cast<float>(letter / D));
  };
  const Rgba heavy_fill = hot_size_colors(S, 0.9f).first;

  // Value-area band behind the rows.
  bool band = false;
  float band_top = 0, band_bottom = 0;
  if (st.show_value_area && prof.value_area) {
    // Both edges are cut to the plot. A value area wholly out of view then has its top at or below
    // its bottom, and the band is dropped.
    band_top = std::max(row_edges(ps, va_hi, r).first, L.plot_top);
    band_bottom = std::min(row_edges(ps, va_lo, r).second, L.plot_bottom);
    band = band_top < band_bottom;
  }
  put_quad(scene, sl.band,
           band ? make_quad(x, band_top, W - 2 * s, band_bottom - band_top, alpha_mul(S.accent, S.light ? 0.08 : 0.14),
                            3 * s)
                : kNoQuad);

  // Rows.
  auto& outline = cx.outline;
  outline.clear();
  std::optional<Quad> poc_box;
  float poc_y = 0;
  const Rgba dim_outline = alpha_mul(S.text, 0.35);
  for (const DisplayRow& d : rows) {
    const uint32_t cubes = cubes_of(d);
    const bool heavy = T && cubes >= *T;
    float top, bottom, right;
    if (cube_mode) {
      top = std::round(d.y - c / 2);
      bottom = top + c;
      // A cube that would cross the plot edge is skipped whole, while bars are cut to fit. Skipped
      // rows do not reach outline or hit_rows, so the marks and the hover data know drawn rows
      // only.
      if (top < L.plot_top || bottom > L.plot_bottom) continue;
      const float radius = std::min(5 * s, std::max(1.0f, 0.22f * std::min(cube_w, c)));
      if (d.letters_len) {
        for (uint32_t j = 0; j < d.letters_len; ++j) {
          const uint16_t letter = st.letter_work[d.letters_at + j];
          const bool border = d.single && st.show_single_prints;
          const Rgba col = letter_color(letter, d.in_va);
          // The same slot number addresses a cube quad and its letter text. Taking a slot
          // therefore obliges the code to set or hide the text as well, or a letter from an
          // earlier frame would stay on the new cube.
          const uint32_t slot = st.cubes_used++;
          const float cx0 = std::round(xa + static_cast<float>(j) * pitch), cw = std::max(std::round(cube_w), 1.0f);
          put_quad(scene, L.cube_quads + slot,
                   make_quad(cx0, top, cw, c, col, radius, border ? std::max(1.5f * s, 1.0f) : 0, border ? S.text : 0));
          char lt[2];
          const size_t ln = tpo_letter(letter, lt);
          // Letters take 74 percent of the smaller cube side, up to 1.25 times the chart font.
          // Two-character letters are also limited by the cube's width.
          float size = std::min(0.74f * std::min(cube_w, c), 1.25f * L.font_px);
          if (ln == 2) size = std::min(size, (cube_w - 1) / 1.25f);
          if (draw_letters && size >= 5 * s)
            // Centred on the cube as drawn: a squeezed cube's width is rounded to whole pixels.
            scene_set_text(scene, L.letter_texts + slot, cx0 + cw / 2, top + c / 2, black_or_white_on(col), size, 1,
                           true, std::string_view(lt, ln));
          else
            scene_hide_text(scene, L.letter_texts + slot);
        }
        right = xa + static_cast<float>(d.letters_len - 1) * pitch + cube_w;
      } else {
        // A row without letters becomes one solid quad as long as its cubes would have been: 5
        // cubes at pitch 10 and width 7.2 give 47.2 px.
        right = xa + static_cast<float>(cubes - 1) * pitch + cube_w;
        const uint32_t slot = st.cubes_used++;
        put_quad(scene, L.cube_quads + slot,
                 make_quad(std::round(xa), top, std::max(std::round(right - xa), 1.0f), c,
                           heavy ? heavy_fill : alpha_mul(S.accent, 0.75), radius));
        scene_hide_text(scene, L.letter_texts + slot);
      }
    } else {
      // Bars leave 1 px between rows when a row is at least 4 scaled pixels high; thinner rows
      // touch, since the gap would eat up much of the bar.
      top = std::max(std::round(d.y - h / 2), L.plot_top);
      bottom = std::min(std::round(d.y + h / 2) - (h >= 4 * s ? 1.0f : 0.0f), L.plot_bottom);
      if (top >= bottom || st.cubes_used >= kTpoCells) continue;
      const float len = std::max(static_cast<float>(cubes) / static_cast<float>(M) * A, 2 * s);
      Rgba col;
      if (heavy) {
        col = heavy_fill;
      } else if (d.letters_len) {
        // A bar can show only one colour, so it takes that of the whole-number mean of its
        // letters.
        uint64_t sum = 0;
        for (uint32_t j = 0; j < d.letters_len; ++j) sum += st.letter_work[d.letters_at + j];
        col = letter_color(static_cast<double>(sum / d.letters_len), d.in_va);
      } else {
        col = alpha_mul(S.accent, 0.75);
      }
      const uint32_t slot = st.cubes_used++;
      put_quad(
          scene, L.cube_quads + slot,
          make_quad(std::round(xa), top, std::round(len), bottom - top, col, std::min(0.2f * (bottom - top), 3 * s)));
      scene_hide_text(scene, L.letter_texts + slot);
      right = xa + len;
    }
    // Outline down the profile's right side.
    if (st.outline_used + 2 <= kTpoProfileLines) {
      const float lw = heavy ? 2 * std::max(s, 1.0f) : std::max(s, 1.0f);
      const Rgba oc = heavy ? S.highlight : dim_outline;
      put_line(scene, L.outline_lines + st.outline_used++,
               make_line(right + g / 2, top - g / 2, right + g / 2, bottom + g / 2, lw, oc));
      // outline.back() is still the row below, so this must run before the push. The connector is
      // drawn only when the space between the two is under half a row; a missing price row leaves
      // the outline open there.
      if (!outline.empty() && (outline.back().top - g / 2) - (bottom + g / 2) < h / 2)
        put_line(scene, L.outline_lines + st.outline_used++,
                 make_line(outline.back().right + g / 2, bottom + g / 2, right + g / 2, bottom + g / 2, lw, oc));
    }
    outline.push_back({d.low, d.high, d.y, right, top, bottom});
    st.hit_rows.push_back({d.low, d.high, d.y, d.tpo_count, d.merged, static_cast<uint32_t>(st.hover_letters.size()),
                           d.letters_len, d.in_va, d.has_poc, d.single, xa, pitch, cube_w, right, top, bottom,
                           static_cast<uint32_t>(st.drawn_start.size() - 1), d.letters_len == 0});
    // Copies the letters out, since letter_work is cleared by the next column. The hit row above
    // took hover_letters.size() as its offset, so it has to be pushed before this insert.
    st.hover_letters.insert(st.hover_letters.end(), st.letter_work.begin() + d.letters_at,
                            st.letter_work.begin() + d.letters_at + d.letters_len);
    if (d.has_poc) {
      poc_box = make_quad(xa - 2 * s, top - 1, right - xa + 4 * s, bottom - top + 2, alpha_mul(S.accent_2, 0.03), 3 * s,
                          std::max(1.5f * s, 1.5f), S.accent_2);
      poc_y = d.y;
    }
  }

  // Each column overwrites this list, so after the frame it describes the last column drawn, the
  // newest visible one.
  st.outline_rows.clear();
  for (const Outline& o : outline) st.outline_rows.push_back({o.low, o.high, o.y, o.right});

  // Key levels.
  const float a = std::max(0.8f * L.font_px, 6.0f);
  const float lx = x + W - 3 * s;
  bool poc_label = false;
  put_quad(scene, sl.quads, st.show_poc && poc_box ? *poc_box : kNoQuad);
  if (st.show_poc && poc_box && Rw > 0) {
    scene_set_text(scene, sl.labels, lx, poc_y, S.accent_2, a, 2, true, "POC");
    poc_label = true;
  } else {
    scene_hide_text(scene, sl.labels);
  }
  if (band && Rw > 0) {
    float yh = band_top + 0.7f * a, yl = band_bottom - 0.7f * a;
    const float dmin = 1.15f * a;
    // Labels closer than dmin are moved apart, with POC staying put: VAH goes above it and VAL
    // below. With a = 10, dmin is 11.5, so a POC at 100 and a VAH at 95 put the VAH at 88.5. The
    // marks for poor highs and lows then push the labels back inward.
    if (poc_label) {
      if (std::fabs(yh - poc_y) < dmin) yh = poc_y - dmin;
      if (std::fabs(yl - poc_y) < dmin) yl = poc_y + dmin;
    }
    if (st.show_poor && !outline.empty()) {
      if (prof.poor_high) {
        const float yph = outline.back().top - 2.5f * s;
        if (std::fabs(yh - yph) < dmin) yh = yph + dmin;
      }
      if (prof.poor_low) {
        const float ypl = outline.front().bottom + 2.5f * s;
        if (std::fabs(yl - ypl) < dmin) yl = ypl - dmin;
      }
    }
    // band_top was cut to the plot, so an edge out of view sits exactly at plot_top and fails the
    // first test: no VAH label appears for an edge that cannot be seen. VAL mirrors this at the
    // bottom.
    if (band_top > L.plot_top + a && yh > L.plot_top + a / 2)
      scene_set_text(scene, sl.labels + 1, lx, yh, S.text, a, 2, true, "VAH");
    else
      scene_hide_text(scene, sl.labels + 1);
    if (band_bottom < L.plot_bottom - a && yl < L.plot_bottom - a / 2)
      scene_set_text(scene, sl.labels + 2, lx, yl, S.text, a, 2, true, "VAL");
    else
      scene_hide_text(scene, sl.labels + 2);
  } else {
    scene_hide_text(scene, sl.labels + 1);
    scene_hide_text(scene, sl.labels + 2);
  }
  // Initial balance.
  {
    Quad bar = kNoQuad;
    bool lab = false;
    float top = 0;
    if (Lw > 0 && st.show_ib && prof.ib) {
      top = std::max(row_edges(ps, std::max((*prof.ib)[0], (*prof.ib)[1]), r).first, L.plot_top);
      const float bottom = std::min(row_edges(ps, std::min((*prof.ib)[0], (*prof.ib)[1]), r).second, L.plot_bottom);
      if (bottom > top) {
        bar = make_quad(x + s, top, 3 * s, bottom - top, S.gold, 1.5f * s);
        lab = L.plot_top < top - 1.2f * a;
      }
    }
    put_quad(scene, sl.quads + 1, bar);
    if (lab)
      scene_set_text(scene, sl.labels + 3, x + s, top - 0.7f * a, S.gold, a, 0, true, "IB");
    else
      scene_hide_text(scene, sl.labels + 3);
  }
  // Poor high and low.
  for (int side = 0; side < 2; ++side) {
    const bool poor = side == 0 ? prof.poor_high : prof.poor_low;
    Quad mark = kNoQuad;
    float ym = 0;
    if (st.show_poor && poor && !prof.rows.empty() && !outline.empty()) {
      const Outline& o = side == 0 ? outline.back() : outline.front();
      const int64_t edge = side == 0 ? prof.rows.back().price : prof.rows.front().price;
      // The end row of the outline is only the highest or lowest row drawn. The mark needs the
      // profile's real extreme to lie in it, so scrolling the extreme out of view hides the mark.
      if (edge >= o.low && edge <= o.high) {
        ym = side == 0 ? o.top - 4 * s : o.bottom + s;
        if (side == 0 ? L.plot_top < ym : ym + 3 * s < L.plot_bottom)
          mark = make_quad(xa, ym, std::max(std::min(o.right - xa, 4 * pitch), 8 * s), 3 * s, S.gold, 1.5f * s);
      }
    }
    put_quad(scene, sl.quads + 2 + side, mark);
    if (mark.rect[2] > 0 && Rw > 0)
      scene_set_text(scene, sl.labels + 4 + side, lx, ym + 1.5f * s, S.gold, a, 2, true, side == 0 ? "PH" : "PL");
    else
      scene_hide_text(scene, sl.labels + 4 + side);
  }
  // Open and close chevrons.
  const auto find = [&](const std::optional<int64_t>& p) -> const Outline* {
    if (!p) return nullptr;
    for (const Outline& o : outline)
      if (o.low <= *p && *p <= o.high) return &o;
    return nullptr;
  };
  const Outline* oo = find(prof.open);
  if (oo && Lw > 0 && st.show_open_close)
    chevron(scene, s, sl.chevrons, xa - 1.5f * s, oo->y, 1, S.blue);
  else
    put_line(scene, sl.chevrons, kNoLine), put_line(scene, sl.chevrons + 1, kNoLine);
  const Outline* oc = find(prof.close);
  if (oc && Rw > 0 && st.show_open_close)
    chevron(scene, s, sl.chevrons + 2, oc->right + 2.5f * s, oc->y, -1, S.gold);
  else
    put_line(scene, sl.chevrons + 2, kNoLine), put_line(scene, sl.chevrons + 3, kNoLine);
}

// The developing POC and value-area step lines of a column.
void developing_lines(ColumnCtx& cx, const TpoProfileRecord& prof, const TpoProfileRecord* next, bool same_session,
                      float x, float w, const TpoColumnSlots& sl) {
  const TpoLayout& L = cx.L;
  const float s = L.scale;
  const PriceScale& ps = cx.st.price_scale;
  const int64_t r = std::max<uint32_t>(cx.view.row_ticks, 1);
  const auto clampy = [&](double y) { return std::clamp(static_cast<float>(y), L.plot_top, L.plot_bottom); };
  const Rgba cols[3] = {cx.S.accent_2, alpha_mul(cx.S.text, 0.6), alpha_mul(cx.S.text, 0.6)};
  const float widths[3] = {std::max(2 * s, 1.0f), std::max(s, 1.0f), std::max(s, 1.0f)};
  const float inner = std::max(w - 2 * s, 4.0f) - 2 * s;
  if (cx.st.display == TpoDisplay::Split) {
    const auto ys = [&](const TpoDevelopingPoint& p, int kind) {
      if (kind == 0) return clampy(price_scale_y(ps, static_cast<double>(p.poc) + (static_cast<double>(r) - 1) / 2));
      if (kind == 1) return clampy(row_edges(ps, std::max(p.va_a, p.va_b), r).first);
      return clampy(row_edges(ps, std::min(p.va_a, p.va_b), r).second);
    };
    for (int kind = 0; kind < 3; ++kind) {
      Line l = kNoLine;
      // No line is drawn across a session boundary or out of the last visible column, where next
      // is null.
      if (next && same_session && !prof.developing_points.empty() && !next->developing_points.empty())
        l = make_line(x + inner / 2, ys(prof.developing_points.front(), kind), x + w + inner / 2,
                      ys(next->developing_points.front(), kind), widths[kind], cols[kind]);
      put_line(cx.scene, sl.dev_lines + kind, l);
    }
    return;
  }
  // 48 points at up to two lines each fit the 96 slots. A longer series keeps its newest points,
  // and the first of them is drawn from the column's left edge.
  const auto pts = prof.developing_points.size() > 48 ? prof.developing_points.last(48) : prof.developing_points;
  // The key-level labels ("POC", "VAH", "VAL") stand at the column's right end:
  // the step lines end before the widest of them instead of running through it.
  float span = inner;
  if ((cx.st.show_poc || cx.st.show_value_area) && std::max(w - 2 * s, 4.0f) >= 90 * s) {
    const float a = std::max(0.8f * L.font_px, 6.0f);
    const float label_left = std::max(w - 2 * s, 4.0f) - 3 * s - scene_text_width("VAH", a, true) - 2 * s;
    span = std::clamp(label_left, 0.0f, inner);
  }
  for (int kind = 0; kind < 3; ++kind) {
    const uint32_t base = sl.dev_lines + 96 * kind;
    uint32_t n = 0;
    float px = 0, py = 0;
    for (size_t i = 0; i < pts.size() && n + 2 <= 96; ++i) {
      const TpoDevelopingPoint& p = pts[i];
      float y;
      if (kind == 0) {
        y = clampy(price_scale_y(ps, static_cast<double>(p.poc) + (static_cast<double>(r) - 1) / 2));
      } else {
        const int64_t edge = kind == 1 ? std::max(p.va_a, p.va_b) : std::min(p.va_a, p.va_b);
        const int64_t first = sat_mul(floor_div(edge, r), r);
        if (cx.st.px_per_tick * static_cast<double>(r) < 1) {
          // A row thinner than a pixel has no edge of its own: the line takes the row's
          // pixel, the low one the pixel under it.
          const double mid = static_cast<double>(first) + (static_cast<double>(r) - 1) / 2;
          y = clampy(std::floor(price_scale_y(ps, mid)) + (kind == 2 ? 1 : 0));
        } else {
          // In double: the top row's last tick lies past the 64-bit range for a value area at its edge.
          const double at = kind == 1 ? static_cast<double>(first) + static_cast<double>(r - 1) + 0.5
                                      : static_cast<double>(first) - 0.5;
          // The edge lies half a tick beyond the row: with r = 4 and first = 100 the high line
          // sits at 103.5 and the low one at 99.5. Rounding puts it on a whole pixel.
          y = clampy(std::floor(price_scale_y(ps, at) + 0.5));
        }
      }
      // A step ends where its period ends: with 13 periods, period 0 reaches 1/13 of the span and
      // period 12 all of it. The min holds later periods at the right end.
      const float xi = x + std::min(static_cast<float>(p.period + 1) / std::max<float>(prof.periods, 1), 1.0f) * span;
      if (i == 0) {
        put_line(cx.scene, base + n++, make_line(x, y, xi, y, widths[kind], cols[kind]));
      } else {
        // A riser is drawn only for a move of more than half a pixel, so flat stretches take one
        // slot per point.
        if (std::fabs(y - py) > 0.5f)
          put_line(cx.scene, base + n++, make_line(px, py, px, y, widths[kind], cols[kind]));
        put_line(cx.scene, base + n++, make_line(px, y, xi, y, widths[kind], cols[kind]));
      }
      px = xi;
      py = y;
    }
    scene_hide_lines(cx.scene, base + n, base + 96);
  }
}

}  // namespace

void tpo_scene_set_margins(TpoSceneState& st, const ChartMargins& m) {
  if (!chart_set_margins(st.margin_pct, st.nav, st.axis, m, kTpoSpareSlots)) return;
  // The first pair of insets is the chart's own room; the chart's margins come on top.
  st.margins[2] = static_cast<double>(m.top) / 100.0;
  st.margins[3] = static_cast<double>(m.bottom) / 100.0;
  // A layout with profile data is laid out anew; a waiting one does not depend on margins.
  if (tpo_data_layout(st)) st.cached.reset();
}

// Periods 0 to 25 give A to Z and 26 to 51 give a to z; from 52 on the same letters return with an
// apostrophe, so 52 and 104 both read A'. The return value is the length: there is no terminator,
// and out[1] is left untouched for a single character.
size_t tpo_letter(uint32_t period, char (&out)[2]) {
  const uint32_t i = period % 52;
  out[0] = static_cast<char>(i < 26 ? 'A' + i : 'a' + (i - 26));
  if (period >= 52) {
    out[1] = '\'';
    return 2;
  }
  return 1;
}

// Builds one frame. The order matters: the layout gives the slots, the axis the visible columns,
// those the price scale, and the columns need all three; level tags come before price labels,
// which yield to them. cols must rise in seq without gaps, because indices are computed as seq
// minus the first seq. sessions runs parallel to cols and holds indices into view.profiles.
void tpo_scene(TpoSceneState& st, const TpoView& view, std::span<const TpoProfileRecord> cols,
               std::span<const uint32_t> sessions, const core::Instrument& inst, const ChartStyle& style,
               PanelScene& scene) {
  // Layout: one slot group per column (split columns are periods, not sessions), at most 128.
  TpoLayoutKey key;
  key.instrument = scene_instrument_key(inst);
  key.width = scene.size[0];
  key.height = scene.size[1];
  key.style = style;
  key.ui_scale = scene.scale;
  key.columns = static_cast<uint32_t>(std::min<size_t>(cols.size(), kTpoMaxColumns));
  key.profile_lines = st.developing ? 1 : 0;
  key.profile_mode = static_cast<uint8_t>(st.display);
  st.width = key.width;
  st.height = key.height;
  st.profile_lines = key.profile_lines;
  st.profile_mode = key.profile_mode;
  const TpoLayout* old = tpo_data_layout(st);
  // The layout is reused only if everything in the key matches and the scene still has its quads.
  // Sizes are compared bit by bit, so even a NaN equals itself and does not force a rebuild on
  // each frame.
  const bool same = old && !scene.quads.empty() && scene_instrument_key_eq(old->key.instrument, key.instrument) &&
                    scene_style_eq(old->key.style, style) && old->key.columns == key.columns &&
                    old->key.profile_lines == key.profile_lines && old->key.profile_mode == key.profile_mode &&
                    std::bit_cast<uint32_t>(old->key.width) == std::bit_cast<uint32_t>(key.width) &&
                    std::bit_cast<uint32_t>(old->key.height) == std::bit_cast<uint32_t>(key.height) &&
                    std::bit_cast<uint32_t>(old->key.ui_scale) == std::bit_cast<uint32_t>(key.ui_scale);
  if (!same) st.cached = tpo_layout_build(st, key, scene);
  const TpoLayout& L = *st.cached;
  const float s = L.scale;
  st.period_ns = view.period_ns;

  // 1. Time axis.
  TimeAxisView& ax = st.axis;
  ax.width = L.plot_w;
  ax.min_spacing = 8 * s;
  ax.max_spacing = std::max(8.0f * s, std::min(st.max_column_pt * s, 0.95f * L.plot_w));
  ax.first = cols.empty() ? 0 : cols.front().seq;
  // With no columns, last = -1 and first = 0 make the column count last - first + 1 come out as 0.
  ax.last = cols.empty() ? -1 : cols.back().seq;
  time_axis_update_view(st.nav, ax, st.margin_pct.left, st.margin_pct.right, 140.0, kTpoSpareSlots, 0.0);
  // std::clamp requires its bounds in order, hence the test. The negated comparison after it also
  // catches NaN, so the divisions by spacing below have a positive divisor.
  if (ax.min_spacing <= ax.max_spacing) ax.spacing = std::clamp(ax.spacing, ax.min_spacing, ax.max_spacing);
  if (!(ax.spacing > 0)) ax.spacing = 8 * s;
  if (!cols.empty()) {
    // Keeps at least two columns, or the single one there is, within reach at either end. With 10
    // columns, a plot 1000 px wide and a spacing of 100, offset is held between -8 and 10 - 2 = 8.
    const double n = static_cast<double>(ax.last - ax.first + 1), k = std::min(n, 2.0);
    const double lo = static_cast<double>(ax.first - ax.last) - 1 + k;
    ax.offset = std::clamp(ax.offset, lo, std::max(lo, L.plot_w / ax.spacing - k));
  }
  st.nav.recorded_spacing = ax.spacing;
  st.nav.recorded_offset = ax.offset;
  st.nav.recorded = st.nav.enabled;

  // 2. Visible columns.
  const float w = std::max(static_cast<float>(ax.spacing), 1.0f);
  size_t v0 = 0, v1 = 0;
  if (!cols.empty()) {
    // Rounds to six decimals before the ceil, so that noise such as 7.0000000002 stays 7 instead
    // of letting in column 8.
    const auto ceil6 = [](double v) { return std::ceil(std::round(v * 1e6) / 1e6); };
    const double last = static_cast<double>(ax.last), first = static_cast<double>(ax.first);
    const double vl = std::clamp(ceil6(last + ax.offset), first, last);
    const double vf = std::clamp(ceil6(last + ax.offset - (L.plot_w - 1) / ax.spacing), first, last);
    v0 = static_cast<size_t>(vf - first);
    v1 = std::min(static_cast<size_t>(vl - first) + 1, cols.size());
    v0 = std::min(v0, v1);
  }
  // More visible columns than slot groups: keep the newest (the live edge) and drop from the left.
  if (v1 - v0 > L.key.columns) v0 = v1 - L.key.columns;
  const double seq0 = v0 < cols.size() ? static_cast<double>(cols[v0].seq) : 0;
  const float x0 =
      static_cast<float>(L.plot_w - 1 - ax.spacing * (static_cast<double>(ax.last) + ax.offset - seq0 + 0.5)) -
      0.5f * w;
  st.column_w = w;
  st.column_x0 = x0;
  st.visible_seq.clear();
  st.drawn_start.clear();
  st.hit_rows.clear();
  st.hover_letters.clear();
  // The frame's pool counters restart here, while cubes_last and outline_last still hold the
  // previous frame's use, which step 5 needs.
  st.cubes_used = st.outline_used = 0;
  st.preferred_w = 0;

  // 3. Price range.
  const int64_t r = std::max<uint32_t>(view.row_ticks, 1);
  {
    double lo = 0, hi = 0;
    bool any = false;
    for (size_t i = v0; i < v1; ++i)
      if (!cols[i].rows.empty()) {
        const double a = static_cast<double>(cols[i].rows.front().price);
        const double b = static_cast<double>(cols[i].rows.back().price) + static_cast<double>(r - 1);
        lo = any ? std::min(lo, a) : a;
        hi = any ? std::max(hi, b) : b;
        any = true;
      }
    if (st.auto_scale) {
      // A flat range is widened to 0.1 percent of its top price or 4 ticks, whichever is more,
      // around its middle. This also covers a view with no rows, where lo and hi are both 0 and
      // become -2 and 2.
      const double min_span = std::max(0.001 * std::fabs(hi), 4.0);
      if (hi - lo < min_span) {
        const double mid = (hi + lo) / 2;
        lo = mid - min_span / 2;
        hi = mid + min_span / 2;
      }
      double t = st.margins[0] + st.margins[2], b = st.margins[1] + st.margins[3];
      // Together the insets take at most 90 percent of the height, so kk stays positive. With t =
      // b = 0.1, H = 500 and prices 100 to 140, kk = 0.8 * 500 / 40 = 10 px per tick and the range
      // becomes 95 to 145.
      if (t + b > 0.9) {
        const double k = 0.9 / (t + b);
        t *= k;
        b *= k;
      }
      const double H = L.plot_h, kk = (1 - t - b) * H / (hi - lo);
      st.price_lo = lo - b * H / kk;
      st.price_hi = hi + t * H / kk;
    }
    double ppt = L.plot_h / (st.price_hi - st.price_lo);
    // An empty, inverted or NaN range, possible when auto_scale is off and the bounds come from
    // elsewhere, falls back to one pixel per tick.
    if (!(ppt > 0) || !std::isfinite(ppt)) ppt = 1;
    st.px_per_tick = ppt;
    st.price_scale = PriceScale{L.plot_top, std::max<double>(L.plot_h, 1), st.price_hi, ppt, 0, 0};
  }

  // 4. Columns.
  // Display and outline rows keep their capacity from frame to frame.
  static thread_local std::vector<DisplayRow> t_rows;
  static thread_local std::vector<Outline> t_outline;
  ColumnCtx cx{st, L, view, inst, style, scene, t_rows, t_outline};
  const bool split = st.display == TpoDisplay::Split;
  uint32_t drawn = 0;
  const TpoProfileRecord* last_drawn = nullptr;
  for (size_t i = v0; i < v1 && drawn < L.key.columns; ++i, ++drawn) {
    const TpoProfileRecord& prof = cols[i];
    st.visible_seq.push_back(prof.seq);
    TextBuf header;
    if (split) {
      const uint32_t si = i < sessions.size() ? sessions[i] : UINT32_MAX;
      // The date stands over the first column of a session, and also over the first visible
      // column, so a view that starts in mid-session is still dated.
      const bool starts = i == v0 || (i > 0 && i - 1 < sessions.size() && sessions[i - 1] != si);
      if (starts && si < view.profiles.size()) push_date(header, inst.session, view.profiles[si].start_ns);
    } else {
      bool counts = false, letters = false;
      for (const TpoRow& row : prof.rows) {
        counts |= row.tpo_count > 0;
        letters |= row.letters_len > 0;
      }
      if (counts && !letters)
        textbuf_push_str(header, "All sessions");
      else
        push_date(header, inst.session, prof.start_ns);
    }
    const float x = x0 + static_cast<float>(drawn) * w;
    const TpoColumnSlots& sl = st.columns[drawn];
    column_scene(cx, prof, x, std::max(w - 2 * s, 4.0f), sl, textbuf_as_str(header));
    if (st.developing) {
      // Limited to visible columns, so no connecting line leads to a column that is not drawn.
      const TpoProfileRecord* next = i + 1 < v1 ? &cols[i + 1] : nullptr;
      const bool same_session = i + 1 < sessions.size() && sessions[i] == sessions[i + 1];
      developing_lines(cx, prof, next, same_session, x, w, sl);
    }
    last_drawn = &prof;
  }
  // 5. Leftovers.
  for (uint32_t i = drawn; i < L.key.columns; ++i) clear_column(scene, st.columns[i]);
  scene_hide_quads(scene, L.cube_quads + st.cubes_used, L.cube_quads + st.cubes_last);
  scene_hide_texts(scene, L.letter_texts + st.cubes_used, L.letter_texts + st.cubes_last);
  scene_hide_lines(scene, L.outline_lines + st.outline_used, L.outline_lines + st.outline_last);
  st.cubes_last = st.cubes_used;
  st.outline_last = st.outline_used;

  // 6. Tags, grid, labels.
  const float th = L.font_px + 4 * s;
  std::array<float, 3> tag_y{};
  uint32_t tags = 0;
  // The order is the priority: POC, then value-area high, then low. A tag nearer than its own
  // height to one already placed is dropped. Slots go by t and not by the number shown, so a
  // dropped tag hides its own slot.
  std::array<std::pair<std::optional<int64_t>, Rgba>, 3> want_tags{};
  if (last_drawn) {
    if (st.show_poc) want_tags[0] = {last_drawn->poc, style.accent_2};
    if (st.show_value_area && last_drawn->value_area) {
      const auto& va = *last_drawn->value_area;
      want_tags[1] = {std::max(va[0], va[1]), style.accent};
      want_tags[2] = {std::min(va[0], va[1]), style.accent};
    }
  }
  for (uint32_t t = 0; t < 3; ++t) {
    const auto& [price, color] = want_tags[t];
    bool shown = false;
    if (price) {
      const float y = static_cast<float>(
          price_scale_y(st.price_scale, static_cast<double>(*price) + (static_cast<double>(r) - 1) / 2));
      bool clear = L.plot_top + th / 2 <= y && y <= L.plot_bottom - th / 2;
      for (uint32_t j = 0; j < tags && clear; ++j) clear = std::fabs(tag_y[j] - y) >= th;
      if (clear) {
        put_quad(scene, L.tag_quads + t,
                 make_quad(L.plot_right + 1, y - th / 2, L.axis_w - 2, th, color, s * style.radius));
        TextBuf tx;
        push_price(tx, *price, inst.tick_units, inst.price_exp);
        scene_set_text(scene, L.tag_texts + t, L.plot_right + 4 * s, y, black_or_white_on(color), L.font_px, 0, true,
                       textbuf_as_str(tx));
        tag_y[tags++] = y;
        shown = true;
      }
    }
    if (!shown) {
      put_quad(scene, L.tag_quads + t, kNoQuad);
      scene_hide_text(scene, L.tag_texts + t);
    }
  }
  const PriceScale& ps = st.price_scale;
  const int64_t step = static_cast<int64_t>(step_125(std::max(40 * s / st.px_per_tick, 1.0)));
  const auto tick_at = [&](double y) {
    const double v = std::floor(price_scale_value_at_y(ps, y) + 0.5);
    return v != v ? int64_t{0} : v >= 9.2e18 ? INT64_MAX : v <= -9.2e18 ? INT64_MIN : static_cast<int64_t>(v);
  };
  const int64_t bottom = tick_at(L.plot_bottom - 0.5), top = tick_at(L.plot_top + 0.5);
  int64_t p = floor_div(bottom, step);
  // Rounds up to the first multiple of step inside the plot: with step 20 and bottom 103,
  // floor_div gives 5, 100 is too low, and so the start is 120.
  p = sat_mul(p, step) < bottom ? sat_mul(p + 1, step) : sat_mul(p, step);
  uint32_t labels = 0;
  for (; labels < 32 && p <= top; ++labels) {
    const float y = static_cast<float>(price_scale_y(ps, static_cast<double>(p)));
    // A label under a level tag would show two prices on top of each other: the tag wins;
    // so does the host's button over the axis, which would cut the label in half.
    bool under_tag = false;
    for (uint32_t j = 0; j < tags; ++j) under_tag |= std::fabs(tag_y[j] - y) < th;
    TextBuf tx;
    if (!under_tag) push_price(tx, p, inst.tick_units, inst.price_exp);
    const float lx = L.plot_right + 4 * s;
    if (under_tag || text_under_cover(scene, lx, y, L.font_px, 0, true, textbuf_as_str(tx)))
      scene_hide_text(scene, L.price_texts + labels);
    else
      scene_set_text(scene, L.price_texts + labels, lx, y, style.text_dim, L.font_px, 0, true, textbuf_as_str(tx));
    const float gy = std::round(y) + 0.5f;
    put_line(scene, L.grid_lines + labels, make_line(0, gy, L.plot_right, gy, 1.0f, alpha_mul(style.grid, 0.7)));
    // Stops before p + step would overflow. The break skips the loop's own increment, so the line
    // just drawn is counted here.
    if (p > INT64_MAX - step) {
      ++labels;
      break;
    }
    p += step;
  }
  for (uint32_t j = labels; j < st.price_labels; ++j) {
    scene_hide_text(scene, L.price_texts + j);
    put_line(scene, L.grid_lines + j, kNoLine);
  }
  st.price_labels = labels;
  // Keeps time labels at least 90 scaled pixels apart: columns 40 px wide at scale 1 give
  // ceil(2.25) = 3, so every third column is labelled.
  const uint32_t every = static_cast<uint32_t>(std::max(1.0f, std::ceil(90 * s / w)));
  uint32_t tl = 0;
  for (uint32_t j = 0; j < drawn && tl < 32; j += every) {
    TextBuf tx;
    push_clock(tx, cols[v0 + j].start_ns, inst.session, false);
    scene_set_text(scene, L.time_texts + tl++, x0 + (static_cast<float>(j) + 0.5f) * w, L.plot_bottom + L.margin / 2,
                   style.text_dim, L.font_px, 1, false, textbuf_as_str(tx));
  }
  scene_hide_texts(scene, L.time_texts + tl, L.time_texts + st.time_labels);
  st.time_labels = tl;
}

}  // namespace qx::scene
