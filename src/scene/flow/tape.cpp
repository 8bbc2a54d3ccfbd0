// The tape scene: column layout, speed and status header, rows with their
// time, price, size, side and venue cells.
#include "scene/flow/tape.hpp"

#include <algorithm>
#include <bit>
#include <cmath>

#include "scene/flow/draw_util.hpp"
#include "scene/nav/quad_util.hpp"

namespace qx::scene {

using namespace flow;

namespace {

constexpr std::string_view kTitles[5] = {"Time", "Price", "Size", "Side", "Venue"};
constexpr float kWeights[5] = {100, 84, 64, 48, 84};
constexpr uint8_t kDrop[5] = {0, 0, 0, 1, 2};
constexpr uint8_t kAlign[5] = {0, 2, 2, 1, 0};  // left, right, right, centre, left
constexpr std::string_view kEllipsis = "\xE2\x80\xA6";

bool bits_eq(float a, float b) {
  return std::bit_cast<uint32_t>(a) == std::bit_cast<uint32_t>(b);
}

const core::Instrument& instrument_of(const TapePanel& p, const core::Instrument& main, uint32_t id) {
  for (const core::Instrument& i : p.extra_instruments)
    if (i.id == id) return i;
  return main;
}

// Time of day with milliseconds in the main instrument's zone: 09:30:05.250.
void push_time_ms(TextBuf& out, int64_t utc_ns, const core::SessionSpec& ss) {
  push_clock(out, utc_ns, ss, true);
  const int64_t local = sat_add(utc_ns, core::tz_offset_at_ns(ss.tz, ss.offset, utc_ns));
  int64_t ms = floor_div(local, 1'000'000) % 1000;
  if (ms < 0) ms += 1000;
  const char b[4] = {'.', static_cast<char>('0' + ms / 100), static_cast<char>('0' + ms / 10 % 10),
                     static_cast<char>('0' + ms % 10)};
  textbuf_push_str(out, std::string_view(b, 4));
}

void push_speed(TextBuf& t, uint64_t v) {
  textbuf_push_str(t, "Speed ");
  char num[48];
  textbuf_push_str(t, std::string_view(num, scene_fmt_size_normal(static_cast<int64_t>(v), 0, false, num, sizeof num)));
  textbuf_push_str(t, " trades/s");
}

float mono_w(std::string_view t, float size) {
  return static_cast<float>(char_count(t)) * (0.6021f * size + 0.01f);
}

}  // namespace

std::string_view venue_badge(uint8_t venue) {
  switch (venue) {
    case 1:
      return "SIM";
    case 2:
      return "BUS";
    case 3:
      return "CB";
    case 4:
      return "REC";
    case 5:
      return "PAP";
    case 10:
      return "KRK";
    case 11:
      return "HYP";
    case 22:
      return "BIN";
    case 32:
      return "DBN";
    case 33:
      return "IMP";
    default:
      return "?";
  }
}

void tape_scene(TapePanel& panel, const TapeView& view, const core::Instrument& inst, const ChartStyle& style,
                PanelScene& scene) {
  TapeSceneCache& C = panel.cache;
  const float W = panel.width, H = panel.height;
  const float s = scale_or_one(style.text_scale) * scale_or_one(scene.scale);
  const float row = std::max(std::round(style.row_px * s), 4.0f);
  const float rowh = row >= 4 ? row : 4.0f;  // a NaN row size
  const uint32_t n_vis = static_cast<uint32_t>(std::floor(std::max(H - 2 * rowh, 0.0f) / rowh));

  // 1. Content widths, measured over every row of the view, shown or not, so the
  // columns keep their widths as the rows move through the panel.
  uint32_t P = 6, Z = 6;
  if (view.ready) {
    for (const TapeRow& r : view.rows) {
      const core::Instrument& ri = instrument_of(panel, inst, r.instrument);
      TextBuf b;
      if (push_price(b, r.price, ri.tick_units, ri.price_exp)) P = std::max<uint32_t>(P, b.len);
      char z[96];
      Z = std::max<uint32_t>(
          Z, static_cast<uint32_t>(scene_fmt_size(number_detail_mode(), r.qty, ri.qty_exp, false, z, sizeof z)));
    }
    Z = std::min<uint32_t>((Z + 1) / 2 * 2, 12);
  }

  // 2-3. Full rebuild when the layout key changed.
  const SceneInstrumentKey ik = scene_instrument_key(inst);
  const bool same = C.valid && bits_eq(C.ui_scale, scene.scale) && C.ready == view.ready && C.price_chars == P &&
                    C.size_chars == Z && bits_eq(C.width, W) && bits_eq(C.height, H) &&
                    scene_style_eq(C.style, style) && scene_instrument_key_eq(C.instrument, ik) && !scene.quads.empty();
  if (!same) {
    C.valid = true;
    C.ui_scale = scene.scale;
    C.ready = view.ready;
    C.price_chars = P;
    C.size_chars = Z;
    C.width = W;
    C.height = H;
    C.style = style;
    C.instrument = ik;
    scene_clear(scene, W, H);
    C.pad = std::round(4 * s);
    C.row = rowh;
    C.size = std::min(style.font_px * s, rowh);
    if (!(C.size > 0)) C.size = rowh;
    scene_set_quad(scene, scene_alloc_quads(scene, 1).first, make_quad(0, 0, W, H, style.bg));
    C.drawn.clear();
    C.drawn_big.clear();
    C.drawn_count = 0;
    C.speed_set = C.status_set = false;
    if (!view.ready) {
      scene_set_text(scene, scene_alloc_text_slots(scene, 1, 32), W / 2, H / 2, style.text_dim, C.size, 1, false,
                     "Waiting for trades...");
      return;
    }
    scene_set_quad(scene, scene_alloc_quads(scene, 1).first, make_quad(0, 0, W, 2 * rowh, style.panel));
    // Columns: minimum widths, drop by priority, share the spare width by weight.
    const float cw = 0.6021f * C.size + 0.01f;
    const uint32_t content[5] = {12, P, Z, 5, 9};
    std::array<float, 5> minw{}, weight{};
    std::array<bool, 5> vis{true, true, true, true, true};
    for (uint32_t pos = 0; pos < 5; ++pos) {
      const uint8_t k = static_cast<uint8_t>(panel.column_order[pos]) % 5;
      minw[pos] = std::ceil(std::max(title_width(kTitles[k], C.size), static_cast<float>(content[k]) * cw)) + 2 * C.pad;
      weight[pos] = kWeights[k] * s * std::max(panel.column_widths[k], 0.05f);
    }
    const auto sum_min = [&] {
      float t = 0;
      for (uint32_t pos = 0; pos < 5; ++pos) t += vis[pos] ? minw[pos] : 0;
      return t;
    };
    while (sum_min() > W) {
      int best = -1;
      for (uint32_t pos = 0; pos < 5; ++pos) {
        const uint8_t k = static_cast<uint8_t>(panel.column_order[pos]) % 5;
        if (vis[pos] && kDrop[k] > 0 &&
            (best < 0 || kDrop[k] > kDrop[static_cast<uint8_t>(panel.column_order[best]) % 5]))
          best = static_cast<int>(pos);
      }
      if (best < 0) break;
      vis[best] = false;
    }
    const float T = sum_min();
    float wsum = 0;
    for (uint32_t pos = 0; pos < 5; ++pos) wsum += vis[pos] ? weight[pos] : 0;
    double a = 0;
    for (uint32_t pos = 0; pos < 5; ++pos) {
      C.shown[pos] = vis[pos];
      if (!vis[pos]) {
        C.col_x[pos] = static_cast<float>(std::round(a));
        C.col_w[pos] = 0;
        continue;
      }
      const float w = T <= W ? minw[pos] + (wsum > 0 ? weight[pos] / wsum * (W - T) : 0) : minw[pos] * W / T;
      C.col_x[pos] = static_cast<float>(std::round(a));
      C.col_w[pos] = static_cast<float>(std::round(a + w) - std::round(a));
      a += w;
    }
    C.bar_x = std::max(std::round(0.55f * W), std::ceil(8.789f * C.size * text_width_factor() + 0.19f + 3 * C.pad));
    C.visible_rows = n_vis;
    C.bar_quad = scene_alloc_quads(scene, 1).first;
    C.warn_quad = scene_alloc_quads(scene, 1).first;
    C.row_quads = scene_alloc_quads(scene, 2 * n_vis).first;
    C.speed_text = scene_alloc_text_slots(scene, 1, 32);
    C.status_text = scene_alloc_text_slots(scene, 1, 24);
    C.title_texts = scene_alloc_text_slots(scene, 5, 8);
    C.cell_texts = scene_alloc_text_slots(scene, 5 * n_vis, 20);
    for (uint32_t pos = 0; pos < 5; ++pos) {
      const uint8_t k = static_cast<uint8_t>(panel.column_order[pos]) % 5;
      if (!vis[pos] || title_width(kTitles[k], C.size) > C.col_w[pos] - 2 * C.pad + 0.5f) continue;
      const float x = kAlign[k] == 0   ? C.col_x[pos] + C.pad
                      : kAlign[k] == 1 ? C.col_x[pos] + C.col_w[pos] / 2
                                       : C.col_x[pos] + C.col_w[pos] - C.pad;
      scene_set_text(scene, C.title_texts + pos, x, 1.5f * rowh, style.text_dim, C.size, kAlign[k], false, kTitles[k]);
    }
    C.drawn.assign(n_vis, TapeRow{.aggr = 255});
    C.drawn_big.assign(n_vis, false);
  }

  // 4. Update.
  scene.size[0] = W;
  scene.size[1] = H;
  if (!view.ready) return;
  const float pad = C.pad, rw = C.row, fs = C.size;
  {
    const double rate = view.trades_per_sec > 0 ? view.trades_per_sec : 0;
    const double ref = view.ref_trades_per_sec > 0 ? view.ref_trades_per_sec : 0;
    const float f = ref > 0 ? static_cast<float>(std::min(rate / (2 * ref), 1.0)) : rate > 0 ? 1.0f : 0.0f;
    const double vr = std::min(rate + 0.5, 9e15);
    const uint64_t v = std::isfinite(vr) ? static_cast<uint64_t>(vr) : 0;
    if (!C.speed_set || C.speed != v || !bits_eq(C.fraction, f)) {
      C.speed_set = true;
      C.status_set = false;  // the speed text is written with the status words it stands beside
      C.speed = v;
      C.fraction = f;
      put_quad(scene, C.bar_quad,
               f > 0 ? make_quad(C.bar_x, rw / 4, std::max(f * std::max(W - C.bar_x - pad, 0.0f), 1.0f), rw / 2,
                                 alpha_mul(style.accent_2, 0.8))
                     : kNoQuad);
    }
  }
  if (!C.status_set || C.status != view.status) {
    C.status_set = true;
    C.status = view.status;
    int size_pos = -1;
    for (uint32_t pos = 0; pos < 5; ++pos)
      if (panel.column_order[pos] == TapeColumn::Size && C.shown[pos]) size_pos = static_cast<int>(pos);
    const float q = std::max(std::round(5 * s), 3.0f);
    put_quad(scene, C.warn_quad,
             (view.status & (kTapeGaps | kTapePartial)) && size_pos >= 0
                 ? make_quad(C.col_x[size_pos] + 2, rw + 2, q, q, style.mark)
                 : kNoQuad);
    TextBuf t;
    if (view.status & kTapeClosed) textbuf_push_str(t, "closed ");
    if (view.status & kTapeGaps) textbuf_push_str(t, "gaps ");
    if (view.status & kTapePartial) textbuf_push_str(t, "partial");
    // On a narrow panel the status words would run over the speed text: the speed text
    // gives way, since the bar still shows the speed and nothing else says "closed".
    TextBuf speed;
    push_speed(speed, C.speed);
    const float left = C.bar_x - pad - title_width(textbuf_as_str(t), fs);
    scene_set_text(scene, C.status_text, C.bar_x - pad, rw / 2, style.mark, fs, 2, false, textbuf_as_str(t));
    if (t.len > 0 && left < 2 * pad + title_width(textbuf_as_str(speed), fs))
      scene_hide_text(scene, C.speed_text);
    else
      scene_set_text(scene, C.speed_text, pad, rw / 2, style.text, fs, 0, false, textbuf_as_str(speed));
  }
  // Big trades.
  std::optional<uint64_t> T;
  if (panel.big_threshold) {
    T = static_cast<uint64_t>(sat_abs(*panel.big_threshold));
  } else if (style.size_hot_x > 0 && !view.rows.empty()) {
    uint64_t sum = 0, k = 0;
    for (size_t i = 0; i < view.rows.size() && i < 200; ++i) {
      const uint64_t q = static_cast<uint64_t>(sat_abs(view.rows[i].qty));
      sum = sat_addu(sum, q);
      k += view.rows[i].qty != 0;
    }
    T = outsized_threshold(style.size_hot_x, sum, k, false);
  }
  const uint32_t n = static_cast<uint32_t>(std::min<size_t>(C.visible_rows, view.rows.size()));
  const Rgba hot_text = readable_text_cached(style.bg, style.highlight, 0);
  for (uint32_t i = 0; i < n; ++i) {
    const TapeRow& r = view.rows[i];
    const bool big = T && static_cast<uint64_t>(sat_abs(r.qty)) >= *T;
    if (C.drawn[i] == r && C.drawn_big[i] == big) continue;
    const float top = 2 * rw + static_cast<float>(i) * rw;
    const double a = (r.flags & 8) ? 0.45 : 1.0;
    put_quad(scene, C.row_quads + 2 * i,
             (r.flags & 1) ? make_quad(0, top, W, rw, alpha_mul(style.accent_2, std::min(1.0, a * 0.25))) : kNoQuad);
    put_quad(scene, C.row_quads + 2 * i + 1,
             (r.flags & 2)
                 ? make_quad(0, top + 1, std::max(std::round(3 * s), 2.0f), rw - 2, alpha_mul(style.accent_2, a))
                 : kNoQuad);
    const Rgba c = r.aggr == 1 ? style.body_up : r.aggr == 2 ? style.body_down : style.text_dim;
    const core::Instrument& ri = instrument_of(panel, inst, r.instrument);
    for (uint32_t pos = 0; pos < 5; ++pos) {
      const uint32_t slot = C.cell_texts + 5 * i + pos;
      if (!C.shown[pos]) {
        scene_hide_text(scene, slot);
        continue;
      }
      const uint8_t k = static_cast<uint8_t>(panel.column_order[pos]) % 5;
      TextBuf t;
      Rgba col = alpha_mul(c, a);
      switch (static_cast<TapeColumn>(k)) {
        case TapeColumn::Time:
          push_time_ms(t, r.ts_exch != 0 ? r.ts_exch : r.ts_recv, inst.session);
          col = alpha_mul(style.text_faint, a);
          break;
        case TapeColumn::Price:
          push_price(t, r.price, ri.tick_units, ri.price_exp);
          break;
        case TapeColumn::Size: {
          char z[96];
          textbuf_push_str(
              t, std::string_view(z, scene_fmt_size(number_detail_mode(), r.qty, ri.qty_exp, false, z, sizeof z)));
          if (big) col = alpha_mul(hot_text, a);
          break;
        }
        case TapeColumn::Side:
          textbuf_push_str(t, r.aggr == 1 ? "Buy" : r.aggr == 2 ? "Sell" : "?");
          if (r.flags & 4) textbuf_push_str(t, "~");
          break;
        case TapeColumn::Venue: {
          const TapeFeed* feed = nullptr;
          for (const TapeFeed& fd : panel.feeds)
            if (fd.instrument == r.instrument) {
              feed = &fd;
              break;
            }
          if (feed) {
            textbuf_push_str(t, venue_badge(feed->venue));
            if (feed->label.len) {
              textbuf_push_str(t, " ");
              textbuf_push_str(t, feed->label.view().substr(0, std::min<size_t>(feed->label.len, 31)));
            }
            col = alpha_mul(feed->color, a);
          } else {
            textbuf_push_str(t, core::venue_name(static_cast<core::VenueCode>(r.venue)));
            col = alpha_mul(style.text_dim, a);
          }
          break;
        }
      }
      std::string_view text = textbuf_as_str(t);
      // A text wider than its column, or longer than its slot, shows the ellipsis: never a cut number.
      if (mono_w(text, fs) > C.col_w[pos] - 2 * pad + 0.5f || text.size() > 20) text = kEllipsis;
      const float x = kAlign[k] == 0   ? C.col_x[pos] + pad
                      : kAlign[k] == 1 ? C.col_x[pos] + C.col_w[pos] / 2
                                       : C.col_x[pos] + C.col_w[pos] - pad;
      scene_set_text(scene, slot, x, top + rw / 2, col, fs, kAlign[k], true, text);
    }
    C.drawn[i] = r;
    C.drawn_big[i] = big;
  }
  scene_hide_quads(scene, C.row_quads + 2 * n, C.row_quads + 2 * C.drawn_count);
  scene_hide_texts(scene, C.cell_texts + 5 * n, C.cell_texts + 5 * C.drawn_count);
  for (uint32_t i = n; i < C.drawn_count; ++i) {
    C.drawn[i] = TapeRow{.aggr = 255};
    C.drawn_big[i] = false;
  }
  C.drawn_count = n;
}

}  // namespace qx::scene
