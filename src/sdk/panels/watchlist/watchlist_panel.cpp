/*
 * Draws a table of instruments into a scene that is kept between paints, and turns clicks, drags
 * and hovers on it into selections, column moves and cards. A paint compares the inputs of the
 * layout with those of the last one: if one differs, the scene is rebuilt and its slots reserved
 * anew, otherwise only rows whose values changed are rewritten. Hit tests read the same stored
 * layout, so a pointer position refers to the frame last painted. Snapshots that arrive in several
 * parts are first merged into the listed order. Fund events are stored apart from the rows and
 * become cards on request.
 */
#include "sdk/panels/watchlist/watchlist_panel.hpp"

#include <algorithm>
#include <cmath>
#include <cstring>

#include "core/time.hpp"
#include "engine/views/pipeline.hpp"
#include "engine/views/snapshot.hpp"
#include "scene/flow/keys.hpp"
#include "scene/flow/tape.hpp"
#include "scene/format.hpp"
#include "sdk/host/fund_snapshot.hpp"

namespace qx::sdk {
namespace {

// This table and the next two are indexed by column id, not by display position; the order in the
// layout maps one to the other.
constexpr std::string_view kTitles[9] = {"Symbol", "Last", "Change", "Top buy", "Top sell",
                                         "Volume", "Net",  "High",   "Low"};
constexpr float kBaseWidth[9] = {104, 84, 70, 84, 84, 70, 70, 84, 84};
// The highest number is dropped first and 0 is never dropped: Low (8) goes before High (7), Change
// (1) goes last, and Symbol and Last stay.
constexpr uint8_t kDropPriority[9] = {0, 0, 1, 4, 5, 3, 2, 7, 8};
// Bytes reserved per text slot. The longest title, Top sell, already uses all 8 of a header slot,
// so a longer one needs a larger number here.
constexpr uint16_t kNoticeCap = 16, kHeaderCap = 8, kCellCap = 24;

// The badge of a row feed's venue: the tape's badges, except that venues the
// watchlist has no badge for show "?".
std::string_view badge_of(uint8_t venue) {
  return venue == 23 || venue == 30 ? "?" : scene::venue_badge(venue);
}

// 0 is left, 1 centre and 2 right, as the x calculations below read it. Numbers align right so
// that their decimals line up.
uint8_t align_of(uint8_t column) {
  return column == kWatchSymbol ? 0 : 2;
}

// value x tick_units with price_exp decimals into out; 0 bytes when the product overflows.
size_t price_text(int64_t ticks, const core::Instrument& inst, char* out, size_t cap) {
  int64_t v;
  if (__builtin_mul_overflow(ticks, inst.tick_units, &v)) return 0;
  size_t n = 0;
  uint64_t digits = static_cast<uint64_t>(v);
  if (v < 0) {
    out[n++] = '-';
    // Negated as unsigned, because the smallest int64 has no positive counterpart. The caller's
    // buffer must have room for the sign before the digits.
    digits = uint64_t(0) - digits;
  }
  return n + scene::scene_write_digits(digits, inst.price_exp, out + n, cap - n);
}

// Counts UTF-8 characters by leaving out continuation bytes: the ellipsis is three bytes and
// counts 1. Column widths are worked out in characters, so byte counts would make such text look
// too wide.
size_t char_count(std::string_view t) {
  size_t n = 0;
  for (unsigned char c : t) n += (c & 0xC0) != 0x80;
  return n;
}

// Advances are in ten-thousandths of the font size. A byte outside printable ASCII counts as half
// the font size, since the table is asked for printable characters alone.
float title_width(std::string_view t, float f) {
  float adv = 0;
  for (unsigned char c : t) adv += c >= 0x20 && c <= 0x7E ? static_cast<float>(scene::text_advance(c)) : 5000;
  return static_cast<float>(t.size()) * 0.01f + adv / 10000.0f * f * scene::text_width_factor();
}

// The colour part stays and the alpha drops to 60 %, rounded: 255 becomes 153.
uint32_t fade(uint32_t c) {
  const uint32_t a = c >> 24;
  const uint32_t na = std::min<uint32_t>(255, static_cast<uint32_t>(std::trunc(a * 0.6 + 0.5)));
  return (c & 0x00FFFFFFu) | (na << 24);
}

scene::Quad quad(float x, float y, float w, float h, uint32_t color) {
  return scene::Quad{{x, y, w, h}, color, 0, 0, 0};
}

bool is_row_feed(const WatchlistModel& m, uint32_t id) {
  for (const WatchlistRow& r : m.settings.rows)
    if (r.instrument == id) return true;
  return false;
}

// The pointer leads into the model's table and ends with it, so do not keep it across
// watchlist_set_instruments.
const core::Instrument* find(const WatchlistModel& m, uint32_t id) {
  for (const core::Instrument& i : m.instruments)
    if (i.id == id) return &i;
  return nullptr;
}

// Collects the row values that decide whether a row must be drawn again. A newly drawn value of
// the snapshot row has to be added here, or its changes will not show.
WatchCachedRow cached(const engine::WatchlistRow& r) {
  WatchCachedRow c;
  c.stale = false;
  const engine::OptionalPrice* p[5] = {&r.last_trade, &r.best_bid, &r.best_ask, &r.session_high, &r.session_low};
  for (size_t i = 0; i < 5; ++i) {
    c.prices[2 * i] = static_cast<int64_t>(p[i]->present);
    // An absent price is stored as 0, so a leftover number behind a cleared flag does not cause a
    // redraw.
    c.prices[2 * i + 1] = p[i]->present ? p[i]->price : 0;
  }
  c.change = r.change;
  c.volume = r.volume;
  c.net = r.delta;
  c.extra = r.requested_id;
  c.id = r.instrument_id;
  c.fresh = r.live;
  return c;
}

// Describes the last painted frame to the hit test. Before a paint with a snapshot it is marked as
// not laid out. Rows are limited to those that have both a slot and an id, so 20 rows in a panel
// with room for 11 give 11, and hidden columns get width 0.
scene::WatchlistLayout hit_layout(const WatchlistModel& m) {
  const WatchLayout& L = m.layout;
  scene::WatchlistLayout h;
  h.laid_out = L.valid && L.had_snapshot;
  h.width = L.width;
  h.header_h = L.row_h;
  h.row_h = L.row_h;
  h.rows = std::min<uint32_t>(L.rows, static_cast<uint32_t>(m.row_ids.size()));
  for (size_t pos = 0; pos < 9; ++pos) h.columns[pos] = {L.x[pos], L.shown[pos] ? L.w[pos] : 0, L.order[pos]};
  return h;
}

// Starts the scene over, which makes the slot numbers of earlier builds void. The metrics in the
// layout (row height, font, padding, character counts) must be set by the caller beforehand.
void full_build(WatchlistModel& m, const engine::WatchlistSnapshot* snap, const scene::ChartStyle& style,
                scene::PanelScene& scene) {
  WatchLayout& L = m.layout;
  const float W = L.width, H = L.height;
  scene::scene_clear(scene, W, H);
  L.drawn = 0;
  // Makes the flag comparison in watchlist_paint fail, so the markers and the notice are written
  // into their new slots in the same paint.
  L.flags_drawn = 0xFFFF;
  scene::Quad bg = quad(0, 0, W, H, style.bg);
  if (scene.clip) {
    const scene::Rect& c = *scene.clip;
    const float x0 = std::max(0.0f, c.x), y0 = std::max(0.0f, c.y);
    const float x1 = std::min(W, c.x + c.w), y1 = std::min(H, c.y + c.h);
    // The background is cut to the part of the clip rectangle inside the panel. If they do not
    // overlap, an empty quad still takes the slot.
    bg = x1 > x0 && y1 > y0 ? quad(x0, y0, x1 - x0, y1 - y0, style.bg) : quad(0, 0, 0, 0, 0);
  }
  scene::scene_set_quad(scene, scene::scene_alloc_quads(scene, 1).first, bg);
  // No columns or rows are laid out here, so the cache and the row count must go to zero as well.
  // The first snapshot to arrive differs in had_snapshot and brings a full build.
  if (snap == nullptr) {
    scene::scene_set_text(scene, scene::scene_alloc_text_slots(scene, 1, 32), W / 2, H / 2, style.text_dim, L.font, 1,
                          false, "Waiting for data...");
    L.cache.clear();
    L.rows = 0;
    return;
  }
  const float hr = L.row_h, p = L.pad, f = L.font, a = L.advance, d = L.dot;
  scene::scene_set_quad(scene, scene::scene_alloc_quads(scene, 1).first, quad(0, 0, W, hr, style.panel));
  // natural is the least width at which a column's content and title fit; preferred only decides
  // how spare width is shared out.
  std::array<float, 9> natural{}, preferred{};
  std::array<bool, 9> shown{};
  for (size_t pos = 0; pos < 9; ++pos) {
    const uint8_t c = L.order[pos];
    float content = 0;
    switch (c) {
      case kWatchSymbol:
        content = static_cast<float>(L.symbol_chars);
        break;
      case kWatchChange:
      case kWatchNet:
        // Eight characters hold a change such as +100.00%.
        content = 8;
        break;
      case kWatchVolume:
        content = 7;
        break;
      default:
        content = static_cast<float>(L.price_chars);
    }
    float cw = content * a + 2 * p;
    // The Symbol column also holds the live dot and its padding, which the room calculation of the
    // cells takes off again.
    if (c == kWatchSymbol) cw += d + p;
    natural[pos] = std::ceil(std::max(cw, title_width(kTitles[c], f) + 2 * p));
    preferred[pos] = std::max(L.weights[c], 0.05f) * kBaseWidth[c] * L.scale;
    shown[pos] = true;
  }
  const auto sum_natural = [&] {
    float t = 0;
    for (size_t pos = 0; pos < 9; ++pos) t += shown[pos] ? natural[pos] : 0;
    return t;
  };
  // Hides one column per pass, the one with the highest drop priority still shown, until the rest
  // fit. When just the priority 0 columns are left the loop ends even if they are too wide, and
  // the widths below shrink them.
  while (sum_natural() > W) {
    int best = -1;
    for (size_t pos = 0; pos < 9; ++pos) {
      const uint8_t pr = kDropPriority[L.order[pos]];
      if (shown[pos] && pr > 0 && (best < 0 || pr > kDropPriority[L.order[best]])) best = static_cast<int>(pos);
    }
    if (best < 0) break;
    shown[best] = false;
  }
  const float T = sum_natural();
  float qsum = 0;
  for (size_t pos = 0; pos < 9; ++pos) qsum += shown[pos] ? preferred[pos] : 0;
  double run = 0;
  for (size_t pos = 0; pos < 9; ++pos) {
    L.shown[pos] = shown[pos];
    // Edges are rounded, not widths, while the sum runs on unrounded. Three columns of 33.4 have
    // edges at 0, 33, 67 and 100 and so widths of 33, 34 and 33, without gaps or a growing error.
    const double start = std::round(run);
    if (!shown[pos]) {
      L.x[pos] = static_cast<float>(start);
      L.w[pos] = 0;
      continue;
    }
    // Spare width is shared by preferred width: with 100 pixels to spare, a column holding 84 of a
    // preferred total of 420 gets 20 more. If even the last columns are too wide, all shrink by
    // the same factor.
    const float w = T <= W ? natural[pos] + (qsum > 0 ? (W - T) * preferred[pos] / qsum : 0) : natural[pos] * (W / T);
    run += w;
    L.x[pos] = static_cast<float>(start);
    L.w[pos] = static_cast<float>(std::round(run) - start);
  }
  // Rows that would be cut off at the bottom are left out: a height of 300 with rows of 24 leaves
  // 276 below the header, so 11 rows.
  L.rows = static_cast<uint32_t>(std::floor(std::max(H - hr, 0.0f) / hr));
  L.notice_text = scene::scene_alloc_text_slots(scene, 1, kNoticeCap);
  L.header_texts = scene::scene_alloc_text_slots(scene, 9, kHeaderCap);
  // One block of nine slots per row, reserved for hidden columns too, so that a slot is found as
  // cell_texts + row * 9 + position. The paint, the clearing of old rows and the tests rely on
  // this formula.
  L.cell_texts = scene::scene_alloc_text_slots(scene, 9 * L.rows, kCellCap);
  L.marker_quads = scene::scene_alloc_quads(scene, 2).first;
  L.dot_quads = scene::scene_alloc_quads(scene, L.rows).first;
  for (size_t pos = 0; pos < 9; ++pos) {
    const uint8_t c = L.order[pos];
    // A title that does not fit is left out rather than cut. The half pixel makes up for the
    // rounding of the column edges.
    if (!L.shown[pos] || title_width(kTitles[c], f) > L.w[pos] - 2 * p + 0.5f) continue;
    const uint8_t al = align_of(c);
    const float x = al == 0 ? L.x[pos] + p : al == 1 ? L.x[pos] + L.w[pos] / 2 : L.x[pos] + L.w[pos] - p;
    scene::scene_set_text(scene, L.header_texts + static_cast<uint32_t>(pos), x, hr / 2, style.text_dim, f, al, false,
                          kTitles[c]);
  }
  // The new slots hold no text yet, so what the old cache says was drawn no longer counts.
  L.cache.assign(L.rows, WatchCachedRow{});
}

size_t position_of(const WatchLayout& L, uint8_t column) {
  for (size_t pos = 0; pos < 9; ++pos)
    if (L.order[pos] == column) return pos;
  return 0;
}

// The activity card of the row of one instrument; none when the table lacks it.
std::optional<EventCard> row_card(const WatchlistModel& m, uint32_t id) {
  const core::Instrument* inst = find(m, id);
  if (inst == nullptr) return std::nullopt;
  // A stamp of 0 or less, as before any fund answer with a time, is passed on as 1.
  return company_activity_card(*inst, m.fund_events, m.fund_text, CardZone{inst->session.tz, inst->session.offset},
                               std::max<int64_t>(m.fund_stamp, 1));
}

}  // namespace

// The percentage is taken from the price before the change, last minus change. Without a last
// price, or when that base is 0, the text is empty; the second test also keeps the division below
// from dividing by zero.
std::string watchlist_change_text(bool has_last, int64_t last, int64_t change) {
  if (!has_last || change == last) return {};
  // 128 bits, because both the difference and the product with 10'000 can overflow 64.
  const __int128 ref = static_cast<__int128>(last) - change;
  const __int128 mag = ref < 0 ? -ref : ref;
  const __int128 num = static_cast<__int128>(change) * 10'000;
  // basis points rounded half away from zero
  __int128 b = (num < 0 ? -num : num);
  // Adding half the divisor before dividing rounds halves up, and as the sign is already off, that
  // means away from zero. For last 99'995 and change -5, b is 50'000 and mag 100'000: 200'000 /
  // 200'000 gives 1, shown as -0.01%.
  b = (2 * b + mag) / (2 * mag);
  // The sign comes from the change, so a negative base price does not flip it, and a result
  // rounded to 0 carries none.
  const bool negative = change < 0 && b != 0;
  std::string t = b == 0 ? "" : negative ? "-" : "+";
  t += std::to_string(static_cast<long long>(b / 100));
  t += '.';
  // b counts hundredths of a percent: 1234 is written as 12.34, and the remainder needs both
  // digits so that 105 does not read as 1.5.
  const int frac = static_cast<int>(b % 100);
  t += static_cast<char>('0' + frac / 10);
  t += static_cast<char>('0' + frac % 10);
  t += '%';
  return t;
}

WatchlistModel watchlist_model_new() {
  WatchlistModel m;
  m.clock = core::anchored_now_ns;
  return m;
}

// Asks for 30 days back and 7 days ahead, widened to whole hours. Calls inside the same clock hour
// therefore give the same range. There is no query when the table knows none of the listed
// instruments.
std::optional<core::FundQuery> watchlist_fund_query(const WatchlistModel& m, int64_t now) {
  constexpr int64_t kHour = 3'600'000'000'000, kDay = 24 * kHour;
  core::FundQuery q;
  bool any = false;
  for (uint32_t id : m.settings.instruments) {
    const core::Instrument* inst = find(m, id);
    if (inst == nullptr) continue;
    any = true;
    // Instruments can share a key, so each key is added once.
    for (const core::FundKey& k : core::instrument_fund_keys(*inst))
      if (std::find(q.subjects.begin(), q.subjects.end(), k) == q.subjects.end()) q.subjects.push_back(k);
  }
  if (!any) return std::nullopt;
  // Integer division cuts toward zero, so a time before the epoch needs one hour less to round
  // down: -1 ns gives -1 hour, not 0.
  const auto floor_hour = [&](int64_t t) { return (t / kHour - (t % kHour < 0 ? 1 : 0)) * kHour; };
  q.time_from = floor_hour(now - 30 * kDay);
  const int64_t end = now + 7 * kDay;
  // An end already on the hour stays as it is; adding an hour regardless would make the range too
  // long.
  q.time_to = floor_hour(end) == end ? end : floor_hour(end) + kHour;
  return q;
}

std::optional<EventCard> watchlist_company_card_at(const WatchlistModel& m, float x, float y) {
  const scene::Hit h = watchlist_hit(m, x, y);
  if (h.target != scene::HitTarget::WatchlistRow || h.value >= m.row_ids.size()) return std::nullopt;
  return row_card(m, m.row_ids[h.value]);
}

// The selection must still be among the painted rows and its instrument in the table. A selected
// row without a table entry has no card.
std::optional<EventCard> watchlist_selected_card(const WatchlistModel& m) {
  if (!m.selected || std::find(m.row_ids.begin(), m.row_ids.end(), *m.selected) == m.row_ids.end()) return std::nullopt;
  return row_card(m, *m.selected);
}

std::expected<std::string, std::string> watchlist_apply_settings(WatchlistModel& m, const core::JsonValue& v) {
  // The settings are changed in place, so the old feeds are copied first for the comparison below.
  const std::vector<WatchlistRow> before = m.settings.rows;
  auto r = read_watchlist_settings(m.settings, v);
  if (!r) return std::unexpected(r.error());
  // A feed's badge is drawn in the Symbol cell but is not part of the cached values, so the rows
  // must be marked by hand. Column order and widths need no mark, as the paint compares them with
  // the layout.
  if (!(before == m.settings.rows))
    for (WatchCachedRow& c : m.layout.cache) c.stale = true;
  return *r;
}

engine::PanelDataNeed watchlist_data_need(const WatchlistModel& m) {
  engine::PanelDataNeed need;
  need.kind = engine::NeedKind::Watchlist;
  need.instruments = m.settings.instruments;
  return need;
}

// Symbols and price formats come from the table and are not in the row cache, so rows with
// unchanged values would keep their old text without this mark.
void watchlist_set_instruments(WatchlistModel& m, std::vector<core::Instrument> table) {
  m.instruments = std::move(table);
  for (WatchCachedRow& c : m.layout.cache) c.stale = true;
}

// The layout keeps slot numbers into the scene, so the same scene must be passed each time; a
// scene without quads is built from the start.
void watchlist_paint(WatchlistModel& m, const engine::WatchlistSnapshot* snap, const core::Instrument& inst,
                     const scene::ChartStyle& style, scene::PanelScene& scene) {
  WatchLayout& L = m.layout;
  const WatchlistSettings& s = m.settings;
  // 1. Column order and widths.
  uint32_t seen = 0;
  bool perm = true;
  for (uint8_t c : s.column_order) {
    // Accepts an order only if each of the nine columns occurs once; otherwise the last good order
    // stays. The shift is reached only for c below 9, and the mask in the next line keeps the
    // other shift within range for larger values.
    perm &= c < 9 && !(seen & (1u << c));
    seen |= 1u << (c & 31);
  }
  if (perm && s.column_order != L.order) {
    L.order = s.column_order;
    L.valid = false;
  }
  for (size_t c = 0; c < 9; ++c) {
    // Clamped before comparing, so a setting that moves from 7 to 8 stays at 6 and causes no
    // rebuild.
    const float w = std::clamp(s.column_widths[c], 0.2f, 6.0f);
    if (w != L.weights[c]) {
      L.weights[c] = w;
      L.valid = false;
    }
  }
  // 2. Scale and metrics.
  const float ps = scene.scale > 0 ? scene.scale : 1;
  const float sc = ps * (style.text_scale > 0 ? style.text_scale : 1);
  // The least of 4 pixels matters because the build divides by the row height to count rows. The
  // font is then held to the height of a row.
  const float hr = std::max(std::round(style.row_px * sc), 4.0f);
  const float f = std::min(style.font_px * sc, hr);
  // 3. Measuring.
  uint32_t wp = 0, ws = 0;
  if (snap != nullptr) {
    wp = 6;
    ws = 0;
    char buf[96];
    // Measures all rows of the snapshot, also those below the visible part. This runs in each
    // paint: when the longest price goes from 999.99 to 1000.00, the count rises from 6 to 7 and
    // the columns are laid out again.
    for (const engine::WatchlistRow& r : snap->rows) {
      const core::Instrument* ri = find(m, r.instrument_id);
      // The panel's own instrument comes before the table's entry for the same id, and a row
      // unknown to both borrows its price format.
      const core::Instrument& pi = r.instrument_id == inst.id ? inst : ri ? *ri : inst;
      for (const engine::OptionalPrice* p : {&r.last_trade, &r.best_bid, &r.best_ask, &r.session_high, &r.session_low})
        if (p->present) wp = std::max<uint32_t>(wp, static_cast<uint32_t>(price_text(p->price, pi, buf, sizeof buf)));
      uint32_t n = ri ? static_cast<uint32_t>(char_count(pi.symbol.view())) : 4;
      // Room for the space and a badge of three letters such as KRK.
      if (is_row_feed(m, r.instrument_id)) n += 4;
      ws = std::max(ws, n);
    }
    ws = std::clamp<uint32_t>(ws, 6, 16);
  }
  // 4. Full rebuild when an input of the layout changed.
  const bool same = L.valid && !scene.quads.empty() && L.pixel_scale == ps && L.had_snapshot == (snap != nullptr) &&
                    L.price_chars == wp && L.symbol_chars == ws && L.width == s.size.w && L.height == s.size.h &&
                    scene::scene_style_eq(L.style, style) && core::symbol_eq(L.inst_symbol, inst.symbol) &&
                    L.inst_id == inst.id && L.inst_tick == inst.tick_units &&
                    L.inst_venue == static_cast<uint8_t>(inst.venue) && L.inst_exp == inst.price_exp;
  if (!same) {
    // These are stored before the build because full_build reads size, metrics and counts from the
    // layout. A new input that affects the layout must be stored here and compared above, or a
    // change to it will leave the old picture.
    L.valid = true;
    L.pixel_scale = ps;
    L.had_snapshot = snap != nullptr;
    L.price_chars = wp;
    L.symbol_chars = ws;
    L.width = s.size.w;
    L.height = s.size.h;
    L.style = style;
    L.inst_symbol = inst.symbol;
    L.inst_id = inst.id;
    L.inst_tick = inst.tick_units;
    L.inst_venue = static_cast<uint8_t>(inst.venue);
    L.inst_exp = inst.price_exp;
    L.pad = std::round(4 * sc);
    L.row_h = hr;
    L.font = f;
    // The width of one character. The test that decides on the ellipsis further down uses the same
    // formula; if they differ, text the column was measured for may no longer fit.
    L.advance = f * 0.6021f + 0.01f;
    L.dot = std::max(std::round(hr * 0.3f), 2.0f);
    L.scale = sc;
    full_build(m, snap, style, scene);
  }
  // The waiting text is already drawn. Row ids and the selection are kept, so a selected row is
  // still selected when data returns, while hit tests find nothing until then.
  if (snap == nullptr) return;
  const float p = L.pad, d = L.dot;
  // 9. Header markers and the closed notice.
  const uint16_t flags = snap->header.flags;
  if (flags != L.flags_drawn) {
    L.flags_drawn = flags;
    // Either of these two bits marks both Volume and Net with a small gold square at the left of
    // the title; a marker whose column is hidden is emptied.
    const bool mark = (flags & ((1u << 1) | (1u << 5))) != 0;
    const float side = std::max(std::round(hr * 0.3f), 3.0f);
    for (uint32_t k = 0; k < 2; ++k) {
      const size_t pos = position_of(L, k == 0 ? kWatchVolume : kWatchNet);
      scene::scene_set_quad(scene, L.marker_quads + k,
                            mark && L.shown[pos] ? quad(L.x[pos] + 2, 2, side, side, style.gold) : quad(0, 0, 0, 0, 0));
    }
    const size_t sp = position_of(L, kWatchSymbol);
    if (flags & (1u << 3))
      scene::scene_set_text(scene, L.notice_text, L.x[sp] + L.w[sp] - p, hr / 2, style.gold, f, 2, false, "closed");
    else
      scene::scene_hide_text(scene, L.notice_text);
  }
  // 10. Rows.
  const uint32_t n = std::min<uint32_t>(L.rows, static_cast<uint32_t>(snap->rows.size()));
  char buf[96];
  for (uint32_t i = 0; i < n; ++i) {
    const engine::WatchlistRow& r = snap->rows[i];
    const WatchCachedRow now = cached(r);
    // Skips rows that look the same as when last drawn, which is why a quiet frame leaves the
    // scene untouched. Anything shown but not compared has to mark the row stale when it changes.
    if (!L.cache[i].stale && L.cache[i] == now) continue;
    const core::Instrument* ri = r.instrument_id == inst.id ? &inst : find(m, r.instrument_id);
    const core::Instrument& pi = ri ? *ri : inst;
    const bool fresh = r.live != 0;
    const float top = hr + static_cast<float>(i) * hr, mid = top + hr / 2;
    const size_t sp = position_of(L, kWatchSymbol);
    scene::scene_set_quad(scene, L.dot_quads + i,
                          quad(L.x[sp] + p, mid - d / 2, d, d, fresh ? style.up : style.text_faint));
    for (size_t pos = 0; pos < 9; ++pos) {
      const uint32_t slot = L.cell_texts + i * 9 + static_cast<uint32_t>(pos);
      const uint8_t c = L.order[pos];
      if (!L.shown[pos]) {
        scene::scene_hide_text(scene, slot);
        continue;
      }
      size_t len = 0;
      uint32_t color = style.text;
      const auto put_price = [&](const engine::OptionalPrice& pr) {
        // An absent price leaves the length at 0, which clears the cell instead of leaving the
        // last number standing.
        if (pr.present) len = price_text(pr.price, pi, buf, sizeof buf);
      };
      switch (c) {
        case kWatchSymbol: {
          std::string_view sym = pi.symbol.view();
          std::string t;
          if (ri == nullptr)
            t = "#" + std::to_string(r.instrument_id);
          else
            t = std::string(sym);
          // The first feed listed for the instrument gives the badge.
          for (const WatchlistRow& fr : m.settings.rows)
            if (fr.instrument == r.instrument_id) {
              t += ' ';
              t += badge_of(static_cast<uint8_t>(fr.venue));
              break;
            }
          len = std::min(t.size(), sizeof buf);
          std::memcpy(buf, t.data(), len);
          color = fresh ? style.text : style.text_faint;
          break;
        }
        case kWatchLast:
          put_price(r.last_trade);
          break;
        case kWatchHigh:
          put_price(r.session_high);
          break;
        case kWatchLow:
          put_price(r.session_low);
          break;
        case kWatchBuyers:
          put_price(r.best_bid);
          color = style.up;
          break;
        case kWatchSellers:
          put_price(r.best_ask);
          color = style.down;
          break;
        case kWatchChange: {
          const std::string t = watchlist_change_text(r.last_trade.present != 0, r.last_trade.price, r.change);
          len = t.size();
          std::memcpy(buf, t.data(), len);
          // The colour follows the raw change and not the rounded text: -5 on a last of 250'000
          // reads 0.00% but is still drawn in the down colour.
          color = r.change > 0 ? style.up : r.change < 0 ? style.down : style.text_faint;
          break;
        }
        case kWatchVolume:
          len = scene::scene_fmt_size(scene::number_detail_mode(), r.volume, pi.qty_exp, false, buf, sizeof buf);
          break;
        case kWatchNet:
          len = scene::scene_fmt_size(scene::number_detail_mode(), r.delta, pi.qty_exp, true, buf, sizeof buf);
          color = r.delta > 0 ? style.up : r.delta < 0 ? style.down : style.text_faint;
          break;
      }
      // The Symbol cell has already taken the faint colour of a row that is not live, so it is not
      // dimmed twice.
      if (!fresh && c != kWatchSymbol) color = fade(color);
      std::string_view text(buf, len);
      float room = L.w[pos] - 2 * p + 0.5f;
      if (c == kWatchSymbol) room -= d + p;
      // The whole text gives way to an ellipsis, because a price with its end cut off would read
      // as a different number.
      if (static_cast<float>(char_count(text)) * (0.01f + 0.6021f * f) > room) text = "\xE2\x80\xA6";
      const uint8_t al = align_of(c);
      float x = al == 0 ? L.x[pos] + p : al == 1 ? L.x[pos] + L.w[pos] / 2 : L.x[pos] + L.w[pos] - p;
      if (c == kWatchSymbol) x = L.x[pos] + p + d + p;
      scene::scene_set_text(scene, slot, x, mid, color, f, al, true, text);
    }
    L.cache[i] = now;
  }
  // 11. Rows drawn last time beyond this frame's.
  for (uint32_t i = n; i < L.drawn && i < L.rows; ++i) {
    scene::scene_set_quad(scene, L.dot_quads + i, quad(0, 0, 0, 0, 0));
    for (uint32_t k = 0; k < 9; ++k) scene::scene_hide_text(scene, L.cell_texts + i * 9 + k);
    L.cache[i].stale = true;
  }
  L.drawn = n;
  // 12. Row ids for clicks and hover.
  m.row_ids.clear();
  // Holds all rows of the snapshot, also those without a slot; hit_layout limits what a pointer
  // can reach.
  for (const engine::WatchlistRow& r : snap->rows) m.row_ids.push_back(r.instrument_id);
  if (m.selected && std::find(m.row_ids.begin(), m.row_ids.end(), *m.selected) == m.row_ids.end()) m.selected.reset();
}

scene::Hit watchlist_hit(const WatchlistModel& m, float x, float y) {
  return scene::watchlist_hit_test(hit_layout(m), x, y);
}

PanelResponse watchlist_input(WatchlistModel& m, const PanelEvent& e) {
  PanelResponse nothing;
  switch (e.kind) {
    case PanelEventKind::Press: {
      if (e.button != 0) return nothing;
      const scene::Hit h = watchlist_hit(m, e.x, e.y);
      // The second test guards the lookup below, because the index comes from the hit test.
      if (h.target != scene::HitTarget::WatchlistRow || h.value >= m.row_ids.size()) return nothing;
      m.selected = m.row_ids[h.value];
      PanelResponse r;
      r.tag = kResponseCommand;
      r.command = "instrument.select " + std::to_string(*m.selected);
      return r;
    }
    case PanelEventKind::Release:
    case PanelEventKind::Leave:
      // Ends the drag, so the next one starts without the column or width remembered from this
      // one.
      m.drag = {};
      return nothing;
    case PanelEventKind::Drag: {
      const auto hit = [&](float x, float y) {
        const scene::Hit h = watchlist_hit(m, x, y);
        const uint8_t kind = h.target == scene::HitTarget::WatchlistHeader       ? 1
                             : h.target == scene::HitTarget::WatchlistHeaderEdge ? 2
                                                                                 : 0;
        // The index is capped before it is narrowed to a byte; a plain cast would turn 256 into
        // column 0.
        return HeaderHit{kind, static_cast<uint8_t>(std::min<uint32_t>(h.value, 255))};
      };
      // Works directly on the widths and order in the settings. The next paint finds that they
      // differ from the layout and rebuilds.
      return table_header_drag(m.drag, e, m.settings.column_widths, m.settings.column_order, hit, m.layout.row_h / 2);
    }
    default:
      return nothing;
  }
}

// Returns null when no part holds a snapshot, and the part's own snapshot when exactly one does;
// out is filled only for two or more. The result may thus point into a part, so it must not be
// used longer than the parts live.
const engine::WatchlistSnapshot* watchlist_merge_parts(const WatchlistModel& m,
                                                       std::span<const engine::ViewSlot* const> parts,
                                                       engine::WatchlistSnapshot& out) {
  const engine::WatchlistSnapshot* only = nullptr;
  size_t holding = 0;
  for (const engine::ViewSlot* p : parts)
    if (const auto* w = p ? std::get_if<engine::WatchlistSnapshot>(&p->content) : nullptr) {
      only = w;
      ++holding;
    }
  if (holding < 2) return only;
  out.rows.clear();
  bool first = true;
  for (const engine::ViewSlot* p : parts) {
    const auto* w = p ? std::get_if<engine::WatchlistSnapshot>(&p->content) : nullptr;
    if (!w) continue;
    if (first) {
      out.header = w->header;
      first = false;
    } else {
      engine::SnapshotHeader& h = out.header;
      // Flags are joined, so a notice from one part counts for the whole list. Sequences are
      // added, so an advance in one part raises the total, and of each time the latest is kept.
      h.flags |= w->header.flags;
      h.sequence += w->header.sequence;
      h.newest_recv_ns = std::max(h.newest_recv_ns, w->header.newest_recv_ns);
      h.newest_exch_ns = std::max(h.newest_exch_ns, w->header.newest_exch_ns);
      h.published_ns = std::max(h.published_ns, w->header.published_ns);
      h.market_time_ns = std::max(h.market_time_ns, w->header.market_time_ns);
      h.newest_change_ns = std::max(h.newest_change_ns, w->header.newest_change_ns);
    }
  }
  // Each instrument's row where the watchlist lists it; an instrument listed twice shows twice.
  for (uint32_t id : m.settings.instruments)
    for (const engine::ViewSlot* p : parts) {
      const auto* w = p ? std::get_if<engine::WatchlistSnapshot>(&p->content) : nullptr;
      if (!w) continue;
      // Looked up by the id that was requested, which the row carries beside its actual instrument
      // id. The first part that has it wins, and an instrument without a row is left out, so later
      // rows move up.
      const auto it = std::find_if(w->rows.begin(), w->rows.end(),
                                   [id](const engine::WatchlistRow& r) { return r.requested_id == id; });
      if (it != w->rows.end()) {
        out.rows.push_back(*it);
        break;
      }
    }
  return &out;
}

void WatchlistPanel::take_view_parts(size_t index, std::span<const engine::ViewSlot* const> parts) {
  // The panel states a single data need, so only index 0 concerns it. The pointers are kept but
  // not owned and must stay valid until the next paint.
  if (index == 0) parts_.assign(parts.begin(), parts.end());
}

void WatchlistPanel::paint(const engine::ViewSlot* view, const core::Instrument& instrument,
                           const scene::ChartStyle& style, int64_t, scene::PanelScene& scene) {
  const engine::WatchlistSnapshot* snap = view ? std::get_if<engine::WatchlistSnapshot>(&view->content) : nullptr;
  // A view over several shards: the parts handed over for this paint, when they include this one.
  if (parts_.size() > 1 && parts_.front() == view) {
    if (!merged_) merged_ = std::make_shared<engine::WatchlistSnapshot>();
    snap = watchlist_merge_parts(m_, parts_, *merged_);
  }
  // Dropped even when unused, so that no pointer to a slot outlives this paint.
  parts_.clear();
  watchlist_paint(m_, snap, instrument, style, scene);
}

// Returns the error text, or nothing on success; the text a successful change reports is not
// passed on.
std::optional<std::string> WatchlistPanel::apply_settings_json(const core::JsonValue& settings) {
  auto r = watchlist_apply_settings(m_, settings);
  if (!r) return r.error();
  return std::nullopt;
}

PanelHit WatchlistPanel::hit_test(float x, float y) const {
  const scene::Hit h = watchlist_hit(m_, x, y);
  return {static_cast<uint32_t>(h.target), h.value, 0};
}

std::optional<core::InstrumentId> WatchlistPanel::instrument_at(float x, float y) const {
  const scene::Hit h = watchlist_hit(m_, x, y);
  if (h.target != scene::HitTarget::WatchlistRow || h.value >= m_.row_ids.size()) return std::nullopt;
  return m_.row_ids[h.value];
}

void WatchlistPanel::data_needs(std::vector<PanelDataNeed>& out) const {
  // Sizing to one replaces whatever the caller's list held.
  out.resize(1);
  out[0] = watchlist_data_need(m_);
}

PanelCursor WatchlistPanel::cursor_at(float x, float y) const {
  const scene::Hit h = watchlist_hit(m_, x, y);
  if (h.target == scene::HitTarget::WatchlistHeader) return PanelCursor::Hand;
  if (h.target == scene::HitTarget::WatchlistHeaderEdge) return PanelCursor::ResizeH;
  return PanelCursor::Arrow;
}

std::shared_ptr<const core::FundQuery> WatchlistPanel::fund_query() {
  // Without a clock the range is built around time 0.
  auto q = watchlist_fund_query(m_, m_.clock ? m_.clock() : 0);
  if (!q) return nullptr;
  return std::make_shared<const core::FundQuery>(std::move(*q));
}

std::optional<DetailCard> WatchlistPanel::detail_at(float x, float y) const {
  auto c = watchlist_company_card_at(m_, x, y);
  if (!c) return std::nullopt;
  DetailCard d;
  d.title = c->title;
  // The subtitle comes first and the rows follow as label and value, so the last line is the
  // card's last row.
  d.lines.push_back(c->subtitle);
  for (const auto& [label, value] : c->rows) d.lines.push_back(label + ": " + value);
  return d;
}

void WatchlistPanel::apply_fund_snapshot(const FundSnapshot& snapshot, const core::Instrument&,
                                         const scene::ChartStyle&, int64_t, scene::PanelScene&) {
  // A snapshot without a result leaves the earlier events in place, so the cards do not go blank
  // while an answer is pending.
  if (snapshot.result == nullptr) return;
  const core::FundQueryResult& r = *snapshot.result;
  set_fund_data(r.events, std::vector<uint8_t>(r.text.begin(), r.text.end()), r.now);
}

// Events, their text and the time are replaced together, because a card is built from all three.
// Nothing is drawn here: the next request for a card uses the new data.
void WatchlistPanel::set_fund_data(std::vector<core::FundEvent> events, std::vector<uint8_t> text, int64_t stamp_ns) {
  m_.fund_events = std::move(events);
  m_.fund_text = std::move(text);
  m_.fund_stamp = stamp_ns;
}

// The settings are read in full before the panel is made, so a bad object gives its error text and
// no half-configured panel.
std::expected<std::unique_ptr<WatchlistPanel>, std::string> watchlist_from_settings_object(const core::JsonValue& v) {
  auto settings = watchlist_from_settings(v);
  if (!settings) return std::unexpected(settings.error());
  auto p = std::make_unique<WatchlistPanel>();
  p->m_.settings = std::move(*settings);
  return p;
}

}  // namespace qx::sdk
