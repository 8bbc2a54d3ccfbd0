/*
 * Turns the volume traded at each price into one ratio per chart bar, and draws those ratios as a
 * pane of columns with numbers. acceptance_compute merges a bar's cells into price rows, pairs
 * each row with the one its compare mode asks for, and stores either the totals or the strongest
 * pair. acceptance_draw takes finished bars from the layer, scales them to the visible ones and
 * writes them to fixed scene slots. The layer remembers how many slots were used, so the next draw
 * can blank the leftovers. Drawing needs the bars sorted by start time.
 */
#include "scene/nav/acceptance.hpp"
#include "core/helpers.hpp"

#include <algorithm>
#include <array>
#include <cmath>
#include <cstdio>

#include "core/utf8.hpp"
#include "scene/format.hpp"
#include "scene/nav/nav_layer.hpp"
#include "scene/nav/quad_util.hpp"
#include "scene/nav/text.hpp"

namespace qx::scene {
namespace {

using core::JsonValue;

// Indexed by the enum's value and read back by position, so the order here, in the labels and in
// AcceptanceCompare must agree. A new mode also needs the clamp in both lookups raised.
constexpr std::array<std::string_view, 4> kCompareNames{"same_side", "diagonal", "same_level", "whole_level"};
constexpr std::array<std::string_view, 4> kCompareLabels{
    "Same side, next price (default)", "Diagonal: buying against selling next to it",
    "Same price: buying against selling", "Whole next price (buying + selling)"};
constexpr std::array<std::string_view, 2> kDetailNames{"per_bar", "strongest"};

std::unexpected<std::string> fail(std::string m) {
  return std::unexpected(std::move(m));
}

std::string color_text(const std::optional<uint32_t>& c) {
  if (!c) return {};
  char buf[8];
  // RGBA8 keeps red in the lowest byte.
  std::snprintf(buf, sizeof buf, "#%02X%02X%02X", *c & 0xFFu, (*c >> 8) & 0xFFu, (*c >> 16) & 0xFFu);
  return buf;
}

struct Row {
  int64_t key;
  int64_t sold;
  int64_t bought;
};

// Rounds toward minus infinity, where plain division rounds toward zero and would put prices on
// both sides of zero in one row. With height 5, price -7 gives -1 remainder -2, corrected to -2,
// so its row starts at -10.
int64_t floor_div(int64_t a, int64_t b) {
  int64_t q = a / b;
  if ((a % b != 0) && ((a < 0) != (b < 0))) --q;
  return q;
}

}  // namespace

std::string_view acceptance_compare_name(AcceptanceCompare c) {
  return kCompareNames[std::min<size_t>(static_cast<size_t>(c), 3)];
}
std::string_view acceptance_compare_label(AcceptanceCompare c) {
  return kCompareLabels[std::min<size_t>(static_cast<size_t>(c), 3)];
}
std::string_view acceptance_detail_name(AcceptanceDetail d) {
  return kDetailNames[std::min<size_t>(static_cast<size_t>(d), 1)];
}

std::expected<std::optional<uint32_t>, std::string> parse_acceptance_color(std::string_view text) {
  const std::string_view t = core::trim_unicode_white(text);
  if (t.empty()) return std::optional<uint32_t>{};
  bool ok = t.size() == 7 && t[0] == '#';
  uint32_t rgb = 0;
  for (size_t i = 1; ok && i < 7; ++i) {
    const int d = core::hex_digit_value(t[i]);
    ok = d >= 0;
    rgb = rgb << 4 | static_cast<uint32_t>(d < 0 ? 0 : d);
  }
  if (!ok) return fail("acceptance colour " + std::string(t) + ": expected \"#RRGGBB\"");
  // The text has red first, the result has red lowest: "#102030" becomes 0xFF302010.
  return std::optional<uint32_t>{0xFF000000u | (rgb >> 16 & 0xFFu) | (rgb & 0xFF00u) | ((rgb & 0xFFu) << 16)};
}

std::expected<AcceptanceSettings, std::string> read_acceptance_settings(const JsonValue& v,
                                                                        const AcceptanceSettings& current) {
  if (!v.is_object()) return fail("acceptance settings must be an object");
  // Changes go into a copy, so a bad key later on leaves the caller's settings as they were.
  AcceptanceSettings s = current;
  // Tells three cases apart: an error for a value of the wrong type, null for an absent key, else
  // a pointer into `v`, valid only as long as `v` is.
  const auto text = [&](std::string_view key) -> std::expected<const std::string*, std::string> {
    const JsonValue* x = core::json_object_get(v, key);
    if (x == nullptr) return nullptr;
    if (!x->is_string()) return fail("acceptance." + std::string(key) + " must be text");
    return &x->s;
  };
  auto c = text("compare");
  if (!c) return fail(c.error());
  if (*c) {
    const auto it = std::find(kCompareNames.begin(), kCompareNames.end(), **c);
    if (it == kCompareNames.end()) return fail("unknown compare " + **c);
    s.compare = static_cast<AcceptanceCompare>(it - kCompareNames.begin());
  }
  auto d = text("detail");
  if (!d) return fail(d.error());
  if (*d) {
    const auto it = std::find(kDetailNames.begin(), kDetailNames.end(), **d);
    if (it == kDetailNames.end()) return fail("unknown detail " + **d);
    s.detail = static_cast<AcceptanceDetail>(it - kDetailNames.begin());
  }
  for (const auto& [key, field] : {std::pair{"up_color", &s.up_color}, std::pair{"down_color", &s.down_color}}) {
    auto t = text(key);
    if (!t) return fail(t.error());
    if (!*t) continue;
    // A blank text is a present key, so it clears the colour, while an absent key keeps the
    // current one.
    auto col = parse_acceptance_color(**t);
    if (!col) return fail(col.error());
    *field = *col;
  }
  if (const JsonValue* x = core::json_object_get(v, "highlight")) {
    if (!x->is_bool()) return fail("acceptance.highlight must be true or false");
    s.highlight = x->b;
  }
  if (const JsonValue* x = core::json_object_get(v, "row_ticks")) {
    const auto n = core::json_as_i64(*x);
    if (!n) return fail("acceptance.row_ticks must be a whole number");
    if (*n < 0 || *n > 100'000) return fail("acceptance.row_ticks must be 0..=100000");
    s.row_ticks = static_cast<uint32_t>(*n);
  }
  return s;
}

JsonValue write_acceptance_settings(const AcceptanceSettings& s) {
  JsonValue o = JsonValue::object();
  o.obj.emplace_back("compare", core::json_string_value(acceptance_compare_name(s.compare)));
  o.obj.emplace_back("detail", core::json_string_value(acceptance_detail_name(s.detail)));
  o.obj.emplace_back("up_color", JsonValue::string(color_text(s.up_color)));
  o.obj.emplace_back("down_color", JsonValue::string(color_text(s.down_color)));
  o.obj.emplace_back("highlight", JsonValue::boolean(s.highlight));
  o.obj.emplace_back("row_ticks", JsonValue::integer(s.row_ticks));
  return o;
}

// Cells of a bar must ascend in price: merging looks only at the last row, and the partner is
// found by binary search. Example for SameSide, an up bar, height 1, with 30, 20 and 5 bought at
// 10, 11 and 12: the pairs are 30/20 and 20/5, so PerBar gives 50/25 = 2 and Strongest gives 4 at
// price 11.
void acceptance_compute(std::span<const AcceptanceInputBar> bars, std::span<const AcceptanceCell> cells,
                        int64_t row_height, AcceptanceDetail detail, AcceptanceCompare compare,
                        std::vector<AcceptanceBar>& out) {
  out.clear();
  const int64_t h = std::max<int64_t>(row_height, 1);
  std::vector<Row> rows;
  for (const AcceptanceInputBar& bar : bars) {
    // A bar whose cells lie outside the span gets no record, so `out` can be shorter than `bars`.
    // The sum is 64 bits wide because two 32-bit values could wrap.
    if (static_cast<uint64_t>(bar.first_cell) + bar.cell_count > cells.size()) continue;
    AcceptanceBar r;
    r.start = bar.start;
    r.end = bar.end;
    // A flat bar takes its direction from delta, and zero delta counts as up.
    r.up = bar.close > bar.open || (bar.close == bar.open && bar.delta >= 0);
    rows.clear();
    for (uint32_t i = 0; i < bar.cell_count; ++i) {
      const AcceptanceCell& c = cells[bar.first_cell + i];
      const int64_t key = floor_div(c.price, h) * h;
      if (!rows.empty() && rows.back().key == key) {
        rows.back().sold += c.sold;
        rows.back().bought += c.bought;
      } else {
        rows.push_back({key, c.sold, c.bought});
      }
    }
    __int128 num = 0, den = 0;
    bool have = false;
    int64_t best_v = 0, best_a = 0, best_key = 0;
    for (const Row& row : rows) {
      const Row* other = &row;
      if (compare != AcceptanceCompare::SameLevel) {
        const int64_t want = r.up ? row.key + h : row.key - h;
        const auto it =
            std::lower_bound(rows.begin(), rows.end(), want, [](const Row& x, int64_t k) { return x.key < k; });
        // The partner must sit exactly one row away. A missing price row leaves its neighbour out
        // of the comparison, as happens to the bar's top row when up or its bottom row when down.
        if (it == rows.end() || it->key != want) continue;
        other = &*it;
      }
      int64_t value = r.up ? row.bought : row.sold, against = 0;
      switch (compare) {
        case AcceptanceCompare::SameSide:
          against = r.up ? other->bought : other->sold;
          break;
        case AcceptanceCompare::Diagonal:
        case AcceptanceCompare::SameLevel:
          against = r.up ? other->sold : other->bought;
          break;
        case AcceptanceCompare::WholeLevel:
          against = other->sold + other->bought;
          break;
      }
      ++r.rows;
      num += value;
      den += against;
      bool take = !have;
      if (have) {
        if (against > 0) {
          // Compares value/against with best_v/best_a by cross-multiplying, which needs no
          // rounding: 20/5 beats 30/20 since 20*20 > 30*5. Equal ratios go to the larger value,
          // and a real ratio replaces a best without denominator.
          const __int128 lhs = static_cast<__int128>(value) * best_a, rhs = static_cast<__int128>(best_v) * against;
          take = best_a <= 0 || lhs > rhs || (lhs == rhs && value > best_v);
        } else {
          take = best_a <= 0 && value > best_v;
        }
      }
      if (take) {
        have = true;
        best_v = value;
        best_a = against;
        best_key = row.key;
      }
    }
    const auto clamp64 = [](__int128 v) { return static_cast<int64_t>(std::clamp<__int128>(v, INT64_MIN, INT64_MAX)); };
    if (r.rows == 0) {
      r.kind = 2;
    } else {
      if (detail == AcceptanceDetail::Strongest) {
        r.strongest_found = true;
        r.row_price = best_key;
        r.numerator = best_v;
        r.denominator = best_a;
      } else {
        r.numerator = clamp64(num);
        r.denominator = clamp64(den);
      }
      if (r.denominator > 0) {
        r.kind = 0;
        r.ratio = static_cast<double>(r.numerator) / static_cast<double>(r.denominator);
      } else {
        // With no denominator there is no ratio to store: a positive numerator gives kind 1,
        // otherwise kind 2.
        r.kind = r.numerator > 0 ? 1 : 2;
      }
    }
    out.push_back(r);
  }
}

std::string_view acceptance_message(bool waiting_for_footprint, size_t rows) {
  if (rows != 0) return {};
  return waiting_for_footprint ? kAcceptanceWaitingText : kAcceptanceNoTradesText;
}

void acceptance_draw(AcceptanceLayer& layer, PanelScene& scene, const AcceptanceSlots& slots, const Rect& pane,
                     AcceptanceTimeX time_x, const void* ctx, double spacing, int64_t first_visible,
                     int64_t last_visible, const ChartStyle& style, float font_px, float scale) {
  const std::optional<Rect> saved_clip = scene.clip;
  // Drawing is limited to the pane; the caller's clip is put back at the end, so an early return
  // added here must restore it too.
  scene.clip = pane;
  layer.pane = pane;
  layer.hover.clear();
  const auto& bars = layer.bars;
  const auto lo = std::lower_bound(bars.begin(), bars.end(), first_visible,
                                   [](const AcceptanceBar& b, int64_t t) { return b.start < t; });
  const auto hi = std::upper_bound(bars.begin(), bars.end(), last_visible,
                                   [](int64_t t, const AcceptanceBar& b) { return t < b.start; });
  auto from = lo;
  // A reversed time range would put `hi` before `lo`; it becomes an empty range instead.
  const auto to = hi < lo ? lo : hi;
  // Keeps the newest bars, as the slots hold no more than kAcceptanceMaxBars.
  if (to - from > static_cast<std::ptrdiff_t>(kAcceptanceMaxBars)) from = to - kAcceptanceMaxBars;

  double largest = 0, sum = 0;
  size_t n_ratio = 0;
  for (auto it = from; it != to; ++it) {
    if (it->kind != 0) continue;
    largest = n_ratio == 0 ? it->ratio : std::max(largest, it->ratio);
    sum += it->ratio;
    ++n_ratio;
  }
  // Leaves a tenth of headroom within fixed limits: a largest ratio of 3 gives 3.3, 20 gives 8
  // with taller columns cut off at the top, and the floor of 2 keeps the line for ratio 1 at or
  // below mid-height.
  const double top = n_ratio == 0 ? 2.0 : std::clamp(1.1 * largest, 2.0, 8.0);
  const double mean = n_ratio == 0 ? 0.0 : sum / static_cast<double>(n_ratio);
  const double factor = style.size_hot_x;
  // The average covers only the bars in range, so the same bar can lose or gain its highlight when
  // the view moves.
  const std::optional<double> threshold =
      layer.settings.highlight && factor > 0 ? std::optional<double>(factor * mean) : std::nullopt;

  const double sc = scale, fs = font_px;
  const double pad = std::round(4 * sc);
  const double label_h = std::round(fs + 2 * sc);
  const double label_top = pane.y + pad;
  const double label_mid = label_top + label_h / 2;
  const double baseline = static_cast<double>(pane.y) + pane.h - pad;
  const double area_h = std::max(baseline - (pane.y + pad + label_h), 2.0);

  const auto clip_put = [&](uint32_t slot, const Quad& q) { scene_set_quad(scene, slot, clip_quad_to_rect(q, pane)); };
  const double ref_y = baseline - (1.0 / top) * area_h;
  // This slot follows the column slots, so the blanking loop below does not reach it.
  clip_put(slots.quads + kAcceptanceMaxBars,
           make_quad(pane.x, static_cast<float>(ref_y), pane.w, static_cast<float>(std::max(sc, 1.0)),
                     alpha_scaled(style.grid, 0.9)));

  const Rgba up_col = layer.settings.up_color.value_or(style.shade_up);
  const Rgba down_col = layer.settings.down_color.value_or(style.shade_down);
  const bool numbers_fit = spacing >= std::max(26 * sc, 2.5 * fs);
  uint32_t quads = 0, numbers = 0;
  TextBuf tb;
  for (auto it = from; it != to; ++it) {
    const double x = time_x(ctx, it->start);
    // Bars off the pane take no slot, which keeps the used slots contiguous for the blanking
    // below.
    if (x + spacing < pane.x || x - spacing > static_cast<double>(pane.x) + pane.w) continue;
    layer.hover.push_back({static_cast<float>(x), static_cast<float>(std::max(spacing / 2, 2.0)), *it});
    const Rgba col = it->up ? up_col : down_col;
    if (it->kind == 0 && quads < kAcceptanceMaxBars) {
      const double w = std::max(std::floor(0.7 * spacing), 1.0);
      const double y = baseline - (std::min(it->ratio, top) / top) * area_h;
      clip_put(slots.quads + quads++,
               make_quad(static_cast<float>(std::round(x - w / 2)), static_cast<float>(y), static_cast<float>(w),
                         static_cast<float>(std::max(baseline - y, 1.0)), alpha_scaled(col, 0.45)));
    }
    if (numbers_fit && numbers < kAcceptanceMaxBars && !(x - 1.2 * fs < layer.number_left_limit)) {
      tb.len = 0;
      ratio_text(static_cast<uint8_t>(std::min<uint64_t>(it->kind, 2)), it->ratio, tb);
      const bool hot = threshold && it->kind == 0 && mean > 0 && it->ratio >= *threshold;
      scene_set_text(scene, slots.numbers + numbers++, static_cast<float>(x), static_cast<float>(label_mid),
                     hot ? style.highlight : col, font_px, 1, false, textbuf_as_str(tb));
    }
  }
  // The last record of the visible time range speaks for the pane, wherever the
  // mapping put it; the message is for a range that holds no record at all.
  if (!numbers_fit && from != to) {
    const AcceptanceBar& last = *(to - 1);
    tb.len = 0;
    ratio_text(static_cast<uint8_t>(std::min<uint64_t>(last.kind, 2)), last.ratio, tb);
    scene_set_text(scene, slots.numbers, static_cast<float>(static_cast<double>(pane.x) + pane.w - pad - 2 * sc),
                   static_cast<float>(label_mid), last.up ? up_col : down_col, font_px, 2, false, textbuf_as_str(tb));
    // Counts the single text just set, or the loop below could hide it again.
    numbers = 1;
  }
  if (from == to && !layer.message.empty()) {
    // `text_dim` is the style's readable text colour: the message reads on the pane.
    scene_set_text(scene, slots.message, pane.x + pane.w / 2, pane.y + pane.h / 2, style.text_dim, font_px, 1, false,
                   layer.message);
  } else {
    scene_hide_text(scene, slots.message);
  }
  // Empties what the last draw used and this one did not: with 40 columns before and 25 now, slots
  // 25 to 39.
  for (uint32_t i = quads; i < layer.prev_quads; ++i) scene_set_quad(scene, slots.quads + i, Quad{});
  for (uint32_t i = numbers; i < layer.prev_numbers; ++i) scene_hide_text(scene, slots.numbers + i);
  layer.prev_quads = quads;
  layer.prev_numbers = numbers;
  scene.clip = saved_clip;
}

}  // namespace qx::scene
