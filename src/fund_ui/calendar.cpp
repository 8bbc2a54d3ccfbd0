// What's coming, the panel: settings, input, hit areas and its own painter.
#include "fund_ui/calendar.hpp"

#include <algorithm>
#include <cmath>

#include "core/helpers.hpp"
#include "fund_ui/frame.hpp"
#include "fund_ui/painter.hpp"
#include "scene/scene.hpp"
#include "scene/style.hpp"

namespace qx::fund_ui {

namespace {

// Scales only the alpha in the top byte and leaves the other 24 bits alone. The added 0.5 rounds
// to nearest when the float is cut to an integer, and the clamp keeps a factor above 1 from
// spilling past 255. An opaque colour at 0.16 gives 255 * 0.16 + 0.5 = 41.3, so alpha 41.
uint32_t alpha_times(uint32_t rgba, float f) {
  const float a = static_cast<float>(rgba >> 24) * f + 0.5f;
  const uint32_t na = static_cast<uint32_t>(std::clamp(a, 0.0f, 255.0f));
  return (rgba & 0x00FFFFFFu) | (na << 24);
}

// These words are the stored form of the setting: settings_to_json writes them and
// apply_settings_json compares against the same three, so both must change together. Values other
// than Big and Medium fall to "all".
std::string_view importance_text(CalendarImportance i) {
  switch (i) {
    case CalendarImportance::Big:
      return "big";
    case CalendarImportance::Medium:
      return "medium";
    default:
      return "all";
  }
}

std::string_view importance_label(CalendarImportance i) {
  switch (i) {
    case CalendarImportance::Big:
      return "big events only";
    case CalendarImportance::Medium:
      return "big and medium";
    default:
      return "all events";
  }
}

}  // namespace

CalendarPanel::CalendarPanel() : context(unknown_context()) {}

sdk::PanelDataNeed CalendarPanel::data_source() const {
  sdk::PanelDataNeed need;
  need.kind = engine::NeedKind::Watchlist;
  need.instruments = {instrument};
  return need;
}

// Gives the same single need as data_source, but resizes and refills the caller's vector so its
// storage can be reused from call to call.
void CalendarPanel::data_needs(std::vector<sdk::PanelDataNeed>& out) const {
  out.resize(1);
  out[0].kind = engine::NeedKind::Watchlist;
  out[0].instruments.assign(1, instrument);
}

core::JsonValue CalendarPanel::settings_to_json() const {
  core::JsonValue o = core::JsonValue::object();
  core::json_object_insert(o, "instrument", core::JsonValue::integer(instrument));
  core::json_object_insert(o, "range", core::json_string_value(calendar_range_text(range)));
  core::json_object_insert(o, "importance", core::json_string_value(importance_text(importance)));
  return o;
}

// New values are collected in locals that start from the current settings, so an absent member
// keeps its value and an error return leaves the panel unchanged.
std::optional<std::string> CalendarPanel::apply_settings_json(const core::JsonValue& v) {
  if (!v.is_object()) return not_object_text("calendar");
  CalendarRange nr = range;
  CalendarImportance ni = importance;
  uint32_t id = instrument;
  if (const core::JsonValue* r = first_member(v, "range")) {
    bool ok = false;
    // The bound 4 covers the CalendarRange values 0 to 3. A new range needs a higher bound here, a
    // text in calendar_range_text and a day count in range_days. A value that isn't text leaves ok
    // false and gets the same error as an unknown word.
    if (r->is_string())
      for (uint8_t k = 0; k < 4; ++k)
        if (r->s == calendar_range_text(static_cast<CalendarRange>(k))) {
          nr = static_cast<CalendarRange>(k);
          ok = true;
        }
    if (!ok) return std::string("range must be today, today_tomorrow, week or two_weeks");
  }
  if (const core::JsonValue* i = first_member(v, "importance")) {
    if (!i->is_string()) return std::string("importance must be text");
    if (i->s == "big")
      ni = CalendarImportance::Big;
    else if (i->s == "medium")
      ni = CalendarImportance::Medium;
    else if (i->s == "all")
      ni = CalendarImportance::All;
    else
      return std::string("importance must be big, medium or all");
  }
  if (auto err = read_instrument(v, id)) return err;
  // Nothing can fail from here on, so the settings change together or not at all.
  range = nr;
  importance = ni;
  instrument = id;
  repaint = true;
  ++generation;
  return std::nullopt;
}

sdk::PanelResponse CalendarPanel::handle_event(const sdk::PanelEvent& e, engine::EngineApi*) {
  sdk::PanelResponse r;
  if (e.kind == sdk::PanelEventKind::Command && e.text == "calendar.today") {
    scroll = 0;
    ++generation;
    r.tag = sdk::kResponseHandled;
  } else if (e.kind == sdk::PanelEventKind::Scroll) {
    // Only the top is limited here, since the number of items that fit is known only in draw,
    // which lowers scroll to the largest useful value. A dy of -2 at the top gives 84, while a dy
    // of 1 there stays at 0.
    scroll = std::max(0.0f, scroll - 42.0f * e.dy);
    ++generation;
    r.tag = sdk::kResponseHandled;
  }
  return r;
}

// Reads the bands left by the last draw, so it answers for what is on screen. Bands include their
// top and exclude their bottom, so neighbouring rows never both match. Day headers have no band
// and give the same result as empty space. If the rows were replaced after that draw and the id is
// gone, the hit still carries the id, with time 0.
sdk::PanelHit CalendarPanel::hit_test(float, float y) const {
  for (const Band& b : row_bands)
    if (y >= b.top && y < b.bottom) {
      for (const CalendarRow& row : rows)
        if (row.event.id == b.id) return {21, b.id, static_cast<uint64_t>(row.event.time_ns)};
      return {21, b.id, 0};
    }
  return {25, 0, 0};
}

// Finds the row by event id and not by position, because a new answer can reorder the rows before
// the bands are rebuilt. An id that is no longer listed gives no card.
std::optional<sdk::DetailCard> CalendarPanel::detail_at(float, float y) const {
  for (const Band& b : row_bands)
    if (y >= b.top && y < b.bottom) {
      for (const CalendarRow& row : rows)
        if (row.event.id == b.id)
          return event_card_detail(
              sdk::econ_event_detail_text(row.event, row.title, row.second, display_zone(context), now));
      return std::nullopt;
    }
  return std::nullopt;
}

std::optional<std::string> CalendarPanel::hover_text(float x, float y) const {
  return detail_hover_text(detail_at(x, y));
}

std::shared_ptr<const core::FundQuery> CalendarPanel::fund_query() {
  // Local midnight moves with the clock, also while nothing repaints the panel.
  auto q = query_at(fund_query_now());
  if (!q) return nullptr;
  return std::make_shared<core::FundQuery>(std::move(*q));
}

void CalendarPanel::apply_fund_snapshot(const sdk::FundSnapshot& snapshot, const core::Instrument& ins,
                                        const scene::ChartStyle&, int64_t now_ns, scene::PanelScene&) {
  if (snapshot.result) {
    take_answer(*snapshot.result, ins, now_ns);
  } else {
    // Without a result, an empty answer takes the same path, so rows of an earlier answer don't
    // linger and the panel counts as answered.
    take_answer(core::FundQueryResult{}, ins, now_ns);
  }
}

// Can be called far more often than it draws: the countdown shows whole seconds, so a redraw
// happens when the second changes, when generation has moved since the last draw, or when repaint
// is set.
void CalendarPanel::paint(const engine::ViewSlot*, const core::Instrument& passed, const scene::ChartStyle& style,
                          int64_t now_ns, scene::PanelScene& scene) {
  now = now_ns;
  if (context_changed(context, passed)) {
    context = passed;
    repaint = true;
  }
  int64_t second = now_ns / 1'000'000'000;
  // Integer division rounds toward zero, so this turns it into a floor for times before 1970: -1
  // ns belongs to second -1, not 0.
  if (now_ns % 1'000'000'000 != 0 && now_ns < 0) --second;
  if (!repaint && second == last_second && generation == drawn_generation) return;
  repaint = false;
  last_second = second;
  drawn_generation = generation;
  draw(style, scene);
}

// Rebuilds the whole scene from the top: sizes, visible slice of the list, columns, header, rows,
// footer. Later quads and texts take the next slot in turn, and the slots are reserved up front
// for the visible rows.
void CalendarPanel::draw(const scene::ChartStyle& st, scene::PanelScene& scene) {
  const float W = width, H = height;
  const float z = paint_scale(st, scene);
  const float s = z * st.font_px;
  const float r = std::max(std::round(z * st.row_px * 1.25f), 6.0f);
  const float p = std::round(8 * z);
  // The header takes two row heights plus 4z and the column titles one more, so items start at y0.
  // hit_test relies on the bands built from these same positions.
  const float hh = 2 * r + 4 * z, y0 = 3 * r + 4 * z;
  const sdk::CardZone zone = display_zone(context);

  scene::scene_clear(scene, W, H);
  scene.clip.reset();
  const std::vector<CalendarItem> items = calendar_build_items(rows, now, zone);
  // Takes off the header, the column titles and the footer, four row heights plus 4z in all, and
  // counts whole rows in the rest. With H 520, r 20 and z 1 that is 436 / 20, so 21 rows. The
  // inner max keeps at least one row in a very low panel.
  const size_t n = std::max<size_t>(static_cast<size_t>(std::floor(std::max(H - 4 * r - 4 * z, r) / r)), 1);
  // Scroll range in pixels: 30 items with room for 21 give 9 row heights. The comparison comes
  // first because the sizes are unsigned and would wrap when everything fits.
  const float largest = static_cast<float>(items.size() > n ? items.size() - n : 0) * r;
  scroll = std::min(scroll, largest);
  // The list moves by whole rows: the fraction of scroll is kept in the field but not drawn.
  const size_t f = static_cast<size_t>(std::floor(scroll / r));
  const size_t k = f < items.size() ? std::min(n, items.size() - f) : 0;
  // Upper bounds for the loop below: a row uses at most four quads (highlight and three importance
  // marks) and six texts. Adding an element to a row or the header means checking these counts, as
  // qi and ti advance without a check.
  const auto [q0, q1] = scene::scene_alloc_quads(scene, static_cast<uint32_t>(4 * k + 4));
  const uint32_t t0 = scene::scene_alloc_text_slots(scene, static_cast<uint32_t>(7 * k + 14), 96);
  uint32_t qi = q0, ti = t0;
  (void)q1;
  const auto quad = [&](float x, float y, float w, float h, uint32_t c, float rad) {
    scene::scene_set_quad(scene, qi++, scene::Quad{{x, y, w, h}, c, rad, 0, 0});
  };
  const auto text = [&](std::string_view t, float x, float y, uint32_t c, float size, uint8_t align) {
    scene::scene_set_text(scene, ti++, x, y, c, size, align, false, t);
  };

  // Columns.
  const float xa = W - p;
  bool any_forecast = false;
  for (const CalendarRow& row : rows) any_forecast |= row.event.expected != core::kFundNone;
  // Columns drop out as the panel narrows. At width 420 and z 1 Expected is hidden and Before
  // moves into its place next to Actual; at 330 or less only Actual stays. Expected also stays
  // hidden while no row has a forecast, whatever the width.
  const bool show_e = W > 470 * z && any_forecast;
  const bool show_b = show_e || W > 330 * z;
  const float xe = W - p - 58 * z;
  const float xb = show_e ? W - p - 116 * z : W - p - 58 * z;
  const float L = show_b ? xb : xa;
  // The importance column starts 62z left of the nearest value column, and further left
  // when its title would touch that column's right-aligned title (a narrow panel).
  const std::string_view value_title = show_b ? "Before" : "Actual";
  const float xs = std::min(L - 62 * z, L - estimated_width(value_title, s) - estimated_width("Size", s) - 8 * z);
  const float xt = p + 80 * z;
  const float wt = std::max(xs - 6 * z - xt, 30 * z);
  const float xc = p + 56 * z;

  // Header.
  quad(0, 0, W, hh, st.panel, 0);
  text("What's coming", p, z + r / 2, st.text, s, 0);
  text(importance_label(importance), W - p, z + r / 2, st.text_dim, s, 2);
  std::string status;
  uint32_t dot = st.text_dim, status_color = st.text_dim;
  if (next_big) {
    const int64_t remaining = time_sub(next_big->time, now);
    status = "Next big event: " + next_big->title + ", " + sdk::fmt_time_of_day_tz(next_big->time, zone) + " (" +
             core::format_relative_duration(remaining) + ")";
    status_color = st.text;
    const int64_t sec = 1'000'000'000;
    // The dot turns to the accent colour two minutes before the event and to the down colour for
    // the last ten seconds. Once the time has passed, remaining is negative and the down colour
    // stays.
    dot = remaining <= 10 * sec ? st.down : remaining <= 120 * sec ? st.accent : st.up;
  } else {
    // An empty next_big has two meanings, and answered tells them apart: no answer has arrived
    // yet, or the answer named no big event.
    status = answered ? "No big event scheduled in the next days" : "Loading the calendar...";
  }
  quad(p, r + 4 * z, 8 * z, 8 * z, dot, 4 * z);
  // Cut to the panel so a narrow panel never shows half a character at its edge.
  text(cut_to_width(status, W - p - (p + 14 * z), s), p + 14 * z, 2 * z + 1.5f * r, status_color, s, 0);
  const float c = hh + r / 2;
  text("Time", p, c, st.text_dim, s, 0);
  text("Event", xt, c, st.text_dim, s, 0);
  text("Size", xs, c, st.text_dim, s, 0);
  if (show_b) text("Before", xb, c, st.text_dim, s, 2);
  if (show_e) text("Expected", xe, c, st.text_dim, s, 2);
  text("Actual", xa, c, st.text_dim, s, 2);

  // Items.
  row_bands.clear();
  const std::optional<size_t> next_row = calendar_next_row(rows, now);
  for (size_t i = 0; i < k; ++i) {
    const CalendarItem& it = items[f + i];
    const float y = y0 + static_cast<float>(i) * r, ym = y + r / 2;
    if (it.header) {
      quad(0, y, W, r, st.panel, 0);
      text(it.label, p, ym, st.accent, s, 0);
      continue;
    }
    const CalendarRow& row = rows[it.row];
    const core::FundEvent& e = row.event;
    if (next_row && *next_row == it.row) quad(0, y, W, r, alpha_times(st.accent, 0.16f), 0);
    text(calendar_time_text(e, zone), p, ym, e.time_ns > now ? st.text : st.text_dim, s, 0);
    text(calendar_country_text(e), xc, ym, st.text_dim, s, 0);
    text(cut_to_width(row.title, wt, s), xt, ym, (e.flags & 4) ? st.text_dim : st.text, s, 0);
    for (int j = 0; j < 3; ++j) {
      // Importance 2 lights the first two of three marks. A value outside 1 to 3 lights none.
      const bool lit = e.importance >= 1 && e.importance <= 3 && j < e.importance;
      quad(xs + static_cast<float>(j) * 9 * z, ym - 3 * z, 6 * z, 6 * z,
           lit ? st.accent : alpha_times(st.text_dim, 0.35f), z);
    }
    if (show_b) text(row.before, xb, ym, st.text_dim, s, 2);
    if (show_e) text(row.forecast, xe, ym, st.text_dim, s, 2);
    const uint8_t tone = calendar_actual_tone(e);
    const uint32_t tc = tone == 1 ? st.text_dim : tone == 2 ? st.up : tone == 3 ? st.down : st.text;
    // An upcoming event without a figure shows a dash; a past one without a figure stays blank.
    const std::string actual = row.actual.empty() && e.time_ns > now ? std::string("-") : row.actual;
    text(actual, xa, ym, tc, s, 2);
    row_bands.push_back({y, y + r, e.id});
  }

  // Footer.
  quad(0, H - r, W, r, st.panel, 0);
  // Measured at the same 0.85 size it is drawn at, otherwise the cut would come too early.
  text(cut_to_width(calendar_sources_footer(rows, status_text), W - 2 * p, 0.85f * s), p, H - r / 2, st.text_dim,
       0.85f * s, 0);
}

}  // namespace qx::fund_ui
