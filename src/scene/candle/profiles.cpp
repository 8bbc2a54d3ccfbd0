// Volume-profile columns in the candle chart's feed blocks: per price row a delta
// bar and value columns with their numbers, a flash on rows that just traded, the
// point of control, the value area, a mark on partial data and the scope header.
#include <algorithm>
#include <cmath>
#include <limits>

#include "core/time.hpp"
#include "scene/candle/candle_parts.hpp"
#include "scene/nav/chart_book.hpp"
#include "scene/nav/chart_helpers.hpp"
#include "scene/nav/quad_util.hpp"

namespace qx::scene {
namespace {

constexpr int64_t kMaxI64 = std::numeric_limits<int64_t>::max();
constexpr int64_t kDayNs = 86'400'000'000'000;

int64_t sat_add(int64_t a, int64_t b) {
  int64_t r = 0;
  if (__builtin_add_overflow(a, b, &r)) return b > 0 ? kMaxI64 : std::numeric_limits<int64_t>::min();
  return r;
}

int64_t sat_sub(int64_t a, int64_t b) {
  int64_t r = 0;
  if (__builtin_sub_overflow(a, b, &r)) return b < 0 ? kMaxI64 : std::numeric_limits<int64_t>::min();
  return r;
}

void push_u64(TextBuf& t, uint64_t v) {
  char buf[24];
  const int n = std::snprintf(buf, sizeof buf, "%llu", static_cast<unsigned long long>(v));
  textbuf_push_str(t, std::string_view(buf, static_cast<size_t>(n)));
}

// Zone offset at a UTC instant, daylight time included.
int64_t zone_offset(const core::SessionSpec& s, int64_t utc) {
  return candle_zone_offset_ns(s, utc);
}

// UTC of the session's local open on the session day holding `t`.
int64_t session_open_utc(const core::SessionSpec& s, int64_t t) {
  const int64_t d = core::session_day_index(s, t);
  // Past this many days from 1970 an open with its zone offsets no longer fits the
  // nanosecond range: it is held at the range's end, as every time here saturates.
  constexpr int64_t kLastDay = 106'000;
  if (d > kLastDay) return kMaxI64;
  if (d < -kLastDay) return std::numeric_limits<int64_t>::min();
  const int64_t end = std::min<int64_t>(s.close == 0 ? 1440 : s.close, 1440);
  const int64_t start = std::min<int64_t>(s.open, 1439);
  int64_t duration = end - start;
  if (end <= start) duration += 1440;
  const int64_t local = d * kDayNs + (end - duration) * 60'000'000'000;
  const int64_t standard = core::tz_standard_offset_ns(s.tz, s.offset);
  // The daylight offset applies when daylight time is in force at the instant it gives.
  const int64_t dst_guess = local - standard - 3'600'000'000'000;
  if (core::tz_is_dst(s.tz, dst_guess)) return dst_guess;
  return local - standard;
}

}  // namespace

void textbuf_push_hhmm(TextBuf& out, int64_t t) {
  if (sizeof out.bytes - out.len < 5) return;
  TextBuf tmp;
  candle_time_label(t, false, false, tmp);
  textbuf_push_str(out, textbuf_as_str(tmp));
}

void textbuf_push_day_time(TextBuf& out, int64_t t) {
  if (sizeof out.bytes - out.len < 12) return;
  TextBuf tmp;
  candle_time_label(t, true, false, tmp);
  textbuf_push_str(out, textbuf_as_str(tmp));
}

TextBuf profile_scope_label(const ChartProfile& p, const core::SessionSpec& session, int64_t data_start) {
  TextBuf t;
  switch (p.kind) {
    case 1: {
      textbuf_push_str(t, "Today");
      if (data_start > 0) {
        const int64_t open = session_open_utc(session, data_start);
        if (sat_sub(data_start, open) > 120'000'000'000) {
          textbuf_push_str(t, " from ");
          textbuf_push_hhmm(t, sat_add(data_start, zone_offset(session, data_start)));
        }
      }
      break;
    }
    case 2:
      textbuf_push_str(t, "On screen");
      break;
    case 3:
      textbuf_push_str(t, "From a candle");
      break;
    case 4:
      textbuf_push_str(t, "Last ");
      push_u64(t, p.sessions);
      textbuf_push_str(t, " days");
      if (p.sessions_loaded > 0 && p.sessions_loaded < p.sessions) {
        textbuf_push_str(t, " (");
        push_u64(t, p.sessions_loaded);
        textbuf_push_str(t, " loaded)");
      }
      break;
    case 5:
      textbuf_push_str(t, "Each day, last ");
      push_u64(t, p.sessions);
      break;
    case 6: {
      textbuf_push_str(t, "Last ");
      const uint32_t ms = p.window_ms;
      char buf[32];
      if (ms % 1000 != 0) {
        const int dec = ms % 100 == 0 ? 1 : ms % 10 == 0 ? 2 : 3;
        std::snprintf(buf, sizeof buf, "%.*f s", dec, ms / 1000.0);
      } else if (ms % 3'600'000 == 0) {
        std::snprintf(buf, sizeof buf, "%u h", ms / 3'600'000);
      } else if (ms % 60'000 == 0) {
        std::snprintf(buf, sizeof buf, "%u min", ms / 60'000);
      } else {
        std::snprintf(buf, sizeof buf, "%u s", ms / 1000);
      }
      textbuf_push_str(t, buf);
      break;
    }
    default:
      textbuf_push_str(t, "This candle");
      break;
  }
  return t;
}

ProfileHeaderFit profile_header_fit(std::string_view label, float room, float font, float min_size) {
  std::string_view cut = label;
  if (const size_t f = label.find(" from "); f != std::string_view::npos)
    cut = label.substr(0, f);
  else if (const size_t p = label.find(" ("); p != std::string_view::npos)
    cut = label.substr(0, p);
  ProfileHeaderFit out;
  // The whole label gets every size before its tail is dropped: a smaller "Today from 09:32" tells the
  // trader more than a larger "Today".
  for (const std::string_view candidate : {label, cut}) {
    for (float sz = font; sz >= min_size; sz -= 1) {
      if (scene_text_width(candidate, sz, false) <= room) {
        textbuf_push_str(out.text, candidate);
        out.size = sz;
        return out;
      }
    }
  }
  out.text = fit_label_to_width(cut, room, min_size);
  out.size = min_size;
  return out;
}

namespace candle_detail {
namespace {

struct Row {
  int64_t bid, ask, largest, last_time;
  uint32_t trades;
  float y0, y1;
  int64_t price;
};

int64_t sat_add2(int64_t a, int64_t b) {
  return sat_add(a, b);
}

int64_t abs64(int64_t v) {
  return v < 0 ? (v == std::numeric_limits<int64_t>::min() ? kMaxI64 : -v) : v;
}

// A hot threshold that no volume reaches.
constexpr int64_t kNeverHot = kMaxI64;

// Threshold over the non-zero values, reached only with more than two of them. The sum is
// taken whole: held at the 64-bit end, the mean of a column of huge equal volumes would
// fall below them and mark every one of them hot.
int64_t hot_threshold(const std::vector<int64_t>& values, float factor) {
  if (values.size() <= 2 || !(factor > 0)) return kNeverHot;
  __int128 sum = 0;
  for (int64_t v : values) sum += abs64(v);
  const double mean = static_cast<double>(sum) / static_cast<double>(values.size());
  const double t = std::max(1.0, std::ceil(mean * factor));
  // Past the 64-bit range no volume can reach it (and the conversion would be undefined).
  if (!(t < 0x1p63)) return kNeverHot;
  return static_cast<int64_t>(t);
}

bool hot_reached(int64_t v, int64_t threshold) {
  return threshold != kNeverHot && v >= threshold;
}

}  // namespace

void draw_profiles(CandleChartState& st, const CandleChartInput& in, const core::Instrument& inst,
                   const CandleLayout& l, const ChartStyle& style, PanelScene& scene) {
  const float s = l.scale;
  const PriceScale& ps = st.scale;
  const float plot_top = l.header_h, plot_bottom = l.header_h + l.main_h;
  const uint32_t n = l.narrow_columns;
  const uint32_t r_max = l.max_rows;
  // Value-column kinds in mask order: total, bid (sold), ask (bought), count; "largest" stays empty.
  std::array<uint8_t, 5> kinds{};
  {
    uint32_t c = 0;
    for (uint32_t bit = 1; bit <= 5; ++bit)
      if ((l.key.feed_columns >> bit) & 1) kinds[c++] = static_cast<uint8_t>(bit);
  }
  const double top_price = std::round(price_scale_value_at_y(ps, plot_top + 0.5));
  const double bottom_price = std::round(price_scale_value_at_y(ps, plot_bottom - 0.5));
  const double vis_lo = std::min(top_price, bottom_price), vis_hi = std::max(top_price, bottom_price);
  bool any_exchange = false;
  for (const CandleBar& b : in.bars) any_exchange |= (b.flags & kBarExchangeCandle) != 0;

  for (uint32_t i = 0; i < l.key.feed_count && i < kMaxFeeds; ++i) {
    const FeedBlock& blk = l.feeds[i];
    const uint32_t q_value_area = blk.q_single;
    const uint32_t q_mark = blk.q_cells + r_max * (n + 2);
    const uint32_t l_poc = blk.l_lines + 1;
    const ChartProfile* prof = i < in.profiles.size() && blk.present ? &in.profiles[i] : nullptr;
    uint32_t drawn = 0;
    if (prof) {
      const int64_t tpr = std::max<uint32_t>(prof->ticks_per_row, 1);
      // Visible rows, merged into 1 px rows where rows are thinner than a pixel.
      static thread_local std::vector<Row> rows;
      rows.clear();
      // Whether rows are thinner than a pixel follows from the scale, not from a row's span:
      // the span of a thin row is already widened to one whole pixel, and a day's thousands of
      // one-tick rows taken as whole-pixel rows would fill the column's slots from its lowest
      // prices and pile up on the plot's bottom pixels.
      double px_per_unit = ps.density;
      if (ps.log != 0)
        px_per_unit /= std::max(price_scale_value_at_y(ps, (plot_top + plot_bottom) / 2), kMinLogPrice);
      const bool thin = px_per_unit * static_cast<double>(tpr) < 1;
      // Rows are sorted by price: the first that reaches the visible range is searched for.
      const auto first_shown = std::partition_point(prof->rows.begin(), prof->rows.end(), [&](const ProfileRow& r) {
        return static_cast<double>(sat_add(r.price, tpr - 1)) < vis_lo;
      });
      for (auto it = first_shown; it != prof->rows.end(); ++it) {
        const ProfileRow& pr = *it;
        if (static_cast<double>(pr.price) > vis_hi) break;
        auto [y0, y1] = price_scale_row_span(ps, pr.price, static_cast<uint32_t>(tpr));
        if (!thin) {
          y0 = std::max(y0, plot_top);
          y1 = std::min(y1, plot_bottom);
          if (!(y1 > y0)) continue;
        } else {
          if (y0 < plot_top || y0 >= plot_bottom) continue;
          y1 = y0 + 1;
          if (!rows.empty() && rows.back().y0 == y0) {
            Row& m = rows.back();
            m.bid = sat_add2(m.bid, pr.bid);
            m.ask = sat_add2(m.ask, pr.ask);
            m.trades = static_cast<uint32_t>(std::min<uint64_t>(uint64_t{m.trades} + pr.trades, UINT32_MAX));
            m.largest = std::max(m.largest, pr.largest);
            if (pr.trades > 0 && pr.last_time > m.last_time) m.last_time = pr.last_time;
            continue;
          }
        }
        if (rows.size() >= r_max) break;
        rows.push_back({pr.bid, pr.ask, pr.largest, pr.trades > 0 ? pr.last_time : 0, pr.trades, y0, y1, pr.price});
      }
      int64_t max_delta = prof->max_delta, max_total = prof->max_total, max_trades = 0;
      static thread_local std::vector<int64_t> deltas, totals, asks, bids;
      deltas.clear();
      totals.clear();
      asks.clear();
      bids.clear();
      for (const Row& r : rows) {
        const int64_t d = sat_add2(r.ask, -r.bid), t = sat_add2(r.bid, r.ask);
        max_delta = std::max(max_delta, abs64(d));
        max_total = std::max(max_total, t);
        max_trades = std::max<int64_t>(max_trades, r.trades);
        if (d != 0) deltas.push_back(d);
        if (t != 0) totals.push_back(t);
        if (r.ask != 0) asks.push_back(r.ask);
        if (r.bid != 0) bids.push_back(r.bid);
      }
      const float hx = style.size_hot_x;
      const int64_t hot_delta = hot_threshold(deltas, hx), hot_total = hot_threshold(totals, hx),
                    hot_ask = hot_threshold(asks, hx), hot_bid = hot_threshold(bids, hx);
      const float dw = blk.net_w, W = blk.col_w;
      const float c = std::round(blk.x + dw / 2);
      const int64_t flash_ns = static_cast<int64_t>(style.flash_ms) * 1'000'000;
      // Rows are redrawn only when they or the column's scales changed.
      const std::array<int64_t, 4> maxima{max_delta, max_total, max_trades, static_cast<int64_t>(number_detail_mode())};
      std::vector<ProfileRowMemo>& memo = st.profile_memo[i];
      if (maxima != st.profile_maxima[i]) memo.clear();
      st.profile_maxima[i] = maxima;
      if (memo.size() < rows.size()) memo.resize(r_max);
      for (uint32_t ri = 0; ri < rows.size(); ++ri) {
        const Row& r = rows[ri];
        const uint32_t q0 = blk.q_cells + (n + 2) * ri, t0 = blk.t_rows + (n + 1) * ri;
        const float y0 = r.y0, y1 = r.y1, h = y1 - y0;
        const float size = std::min(l.font, h);
        const int64_t rd = sat_add2(r.ask, -r.bid), rt = sat_add2(r.bid, r.ask);
        const uint8_t hot_bits = static_cast<uint8_t>(
            (dw > 0 && hot_reached(abs64(rd), hot_delta) ? 1 : 0) | (hot_reached(rt, hot_total) ? 2 : 0) |
            (hot_reached(r.ask, hot_ask) ? 4 : 0) | (hot_reached(r.bid, hot_bid) ? 8 : 0));
        ProfileRowMemo& mm = memo[ri];
        const bool same = mm.valid && mm.bid == r.bid && mm.ask == r.ask && mm.largest == r.largest &&
                          mm.last_time == r.last_time && mm.trades == r.trades && mm.y0 == y0 && mm.y1 == y1 &&
                          mm.hot == hot_bits;
        mm = {r.bid, r.ask, r.largest, r.last_time, r.trades, y0, y1, hot_bits, true};
        // Flash of a row that just traded. Its age runs on the chart's data clock, as the main
        // pass fades it on later frames: a replay's trades are hours behind the frame time, and
        // a held replay or practice market must not fade what it holds still.
        Quad flash{};
        const __int128 since_trade = static_cast<__int128>(st.clock_now) - r.last_time;
        if (r.trades > 0 && r.last_time != 0 && flash_ns != 0 && since_trade < flash_ns) {
          const int64_t age = static_cast<int64_t>(std::max<__int128>(since_trade, 0));
          const double fade = std::clamp(1.0 - static_cast<double>(age) / static_cast<double>(flash_ns), 0.0, 1.0);
          if (fade > 0) {
            const Rgba base = alpha_scaled(style.accent, 0.35);
            flash = make_quad(blk.x, y0, std::max(dw, std::min(blk.width, 4 * s)), h, alpha_scaled(base, fade));
            const Flash f{Rect{flash.rect[0], y0, flash.rect[2], h}, r.last_time, q0, base};
            auto same =
                std::find_if(st.flashes.begin(), st.flashes.end(), [&](const Flash& x) { return x.slot == q0; });
            if (same != st.flashes.end())
              *same = f;
            else
              st.flashes.push_back(f);
          }
        }
        scene_set_quad(scene, q0, flash);
        if (same) continue;
        // Delta bar and text.
        const int64_t d = sat_add2(r.ask, -r.bid);
        const bool hot_d = dw > 0 && hot_reached(abs64(d), hot_delta);
        Rgba dcol = alpha_scaled(d > 0 ? style.up : style.down, 0.85), dtext = style.text;
        if (hot_d) std::tie(dcol, dtext) = hot_size_colors(style, std::max(((dcol >> 24) & 0xFF) / 255.0f, 0.5f));
        Quad bar{};
        if (dw > 0 && max_delta > 0 && d != 0) {
          const float L = std::max(static_cast<float>(static_cast<double>(abs64(d)) / static_cast<double>(max_delta) *
                                                      std::max(dw / 2 - 2 * s, 0.0f)),
                                   1.0f);
          bar = make_quad(d > 0 ? c : c - L, y0, L, h, dcol);
        }
        scene_set_quad(scene, q0 + 1, bar);
        char buf[48];
        const size_t dn = scene_fmt_size(number_detail_mode(), d, inst.qty_exp, true, buf, sizeof buf);
        const float dwidth = static_cast<float>(dn) * (0.6021f * size + 0.01f);
        const float room = (d != 0 ? dw / 2 : dw) - 4 * s;
        if (dw > 0 && h >= 0.75f * l.font && sat_add2(r.bid, r.ask) != 0 && dn > 0 && dwidth <= room) {
          const float tx = d > 0 ? c + 2 * s : d < 0 ? c - 2 * s : c;
          scene_set_text(scene, t0, tx, y0 + h / 2, dtext, size,
                         d > 0   ? 0
                         : d < 0 ? 2
                                 : 1,
                         true, std::string_view(buf, dn));
        } else {
          scene_hide_text(scene, t0);
        }
        // Value columns.
        for (uint32_t m = 0; m < n; ++m) {
          const float left = blk.x + dw + m * W;
          int64_t v = 0, V = 0, hot = kNeverHot;
          Rgba col = 0;
          uint8_t dec = inst.qty_exp;
          switch (kinds[m]) {
            case 1:
              v = sat_add2(r.bid, r.ask), V = max_total, col = alpha_scaled(style.text, 0.22), hot = hot_total;
              break;
            case 2:
              v = r.bid, V = max_total, col = alpha_scaled(style.down, 0.45), hot = hot_bid;
              break;
            case 3:
              v = r.ask, V = max_total, col = alpha_scaled(style.up, 0.45), hot = hot_ask;
              break;
            case 4:
              v = r.trades, V = max_trades, col = alpha_scaled(style.text, 0.16), dec = 0;
              break;
            default:
              break;
          }
          if (col == 0) {
            scene_set_quad(scene, q0 + 2 + m, Quad{});
            scene_hide_text(scene, t0 + 1 + m);
            continue;
          }
          Rgba tcol = style.label_text;
          if (hot_reached(v, hot))
            std::tie(col, tcol) = hot_size_colors(style, std::max(((col >> 24) & 0xFF) / 255.0f, 0.5f));
          Quad vb{};
          if (v >= 1 && V >= 1 && (col >> 24) != 0)
            vb = make_quad(
                left + 1, y0,
                std::max(static_cast<float>(static_cast<double>(v) / static_cast<double>(V) * (W - 2)), 1.0f), h, col);
          scene_set_quad(scene, q0 + 2 + m, vb);
          const size_t vn = scene_fmt_size(number_detail_mode(), v, dec, false, buf, sizeof buf);
          const float vw = static_cast<float>(vn) * (0.6021f * size + 0.01f);
          if (h >= 0.75f * l.font && v > 0 && vn > 0 && vw <= W - 4 * s)
            scene_set_text(scene, t0 + 1 + m, left + W - 2 * s, y0 + h / 2, tcol, size, 2, true,
                           std::string_view(buf, vn));
          else
            scene_hide_text(scene, t0 + 1 + m);
        }
      }
      drawn = static_cast<uint32_t>(rows.size());
      // Point of control.
      Line poc{};
      if (prof->poc && static_cast<double>(*prof->poc + tpr - 1) >= vis_lo &&
          static_cast<double>(*prof->poc) <= vis_hi) {
        const float y = static_cast<float>(price_scale_y(ps, static_cast<double>(*prof->poc) + (tpr - 1) / 2.0));
        poc = make_line(blk.x, y, blk.x + blk.width, y, std::max(s, 1.0f), style.accent);
      }
      scene_set_line(scene, l_poc, poc);
      // Value area.
      Quad va{};
      if (prof->value_area) {
        const auto [a, b] = *prof->value_area;
        const auto row_floor = [&](int64_t p) { return (p >= 0 ? p / tpr : -((-p + tpr - 1) / tpr)) * tpr; };
        const float top =
            std::max(price_scale_row_span(ps, row_floor(std::max(a, b)), static_cast<uint32_t>(tpr)).first, plot_top);
        const float bottom = std::min(
            price_scale_row_span(ps, row_floor(std::min(a, b)), static_cast<uint32_t>(tpr)).second, plot_bottom);
        if (bottom > top)
          va = make_quad(blk.x, top, std::max(2 * s, 1.0f), bottom - top, alpha_scaled(style.text, 0.35));
      }
      scene_set_quad(scene, q_value_area, va);
      // Partial data mark.
      const bool partial = (in.status_flags & (kStatusMissedTrades | kStatusHistoryPartial)) != 0 ||
                           ((prof->kind == 2 || prof->kind == 3) && any_exchange);
      const float k = std::max(std::round(5 * s), 3.0f);
      scene_set_quad(scene, q_mark, partial ? make_quad(blk.x + 2, 2, k, k, style.mark) : Quad{});
      // Scope header, fitted to the block.
      const TextBuf label = profile_scope_label(*prof, inst.session, in.data_start);
      const std::string_view text = textbuf_as_str(label);
      const float room = std::max(blk.width - 2 * l.pad - (partial ? 8 * s : 0), 0.0f);
      const float s_min = std::min(l.font, std::max(std::floor(0.78f * l.font), 7.0f));
      const ProfileHeaderFit fit = profile_header_fit(text, room, l.font, s_min);
      const std::string_view shown = textbuf_as_str(fit.text);
      const float chosen = fit.size;
      if (shown.empty())
        scene_hide_text(scene, blk.t_label);
      else
        scene_set_text(scene, blk.t_label, blk.x + blk.width / 2, l.row / 2, style.label_text, chosen, 1, false, shown);
    } else {
      scene_set_line(scene, l_poc, Line{});
      scene_set_quad(scene, q_value_area, Quad{});
      scene_set_quad(scene, q_mark, Quad{});
      scene_hide_text(scene, blk.t_label);
    }
    for (uint32_t ri = drawn; ri < st.profile_rows[i]; ++ri) hide_readout_block(n, blk.q_cells, blk.t_rows, ri, scene);
    st.profile_rows[i] = drawn;
    std::vector<ProfileRowMemo>& memo = st.profile_memo[i];
    for (uint32_t ri = drawn; ri < memo.size(); ++ri) memo[ri].valid = false;
  }
}

}  // namespace candle_detail
}  // namespace qx::scene
