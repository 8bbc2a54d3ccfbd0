// The fundamentals panels' shared frame: the paint cycle, input, hit areas and settings.
#include "fund_ui/frame.hpp"

#include <cmath>

#include "core/time.hpp"
#include "core/utf8.hpp"
#include "fund_ui/painter.hpp"
#include "scene/scene.hpp"
#include "scene/style.hpp"

namespace qx::fund_ui {

FundItem fund_item_from_event(const core::FundEvent& e, const core::FundQueryResult& answer) {
  FundItem it;
  it.event = e;
  // Widened before adding, so the sum is not formed in a narrower type. A range outside the text
  // leaves both strings empty but keeps the event.
  const uint64_t end = uint64_t{e.text_off} + e.title_len + e.link_len;
  if (end > answer.text.size()) return it;
  const std::string_view a(answer.text.data() + e.text_off, e.title_len);
  const std::string_view b(answer.text.data() + e.text_off + e.title_len, e.link_len);
  // Title and link are checked separately: bad UTF-8 in one leaves only that one empty.
  if (core::utf8_valid(a)) it.first = a;
  if (core::utf8_valid(b)) it.second = b;
  return it;
}

// An instrument whose zone holds the marker kUnknownZone. While it is the context, paint builds no
// page and fund_query returns null.
core::Instrument unknown_context() {
  core::Instrument i;
  i.session.tz = static_cast<core::ZoneKind>(kUnknownZone);
  return i;
}

bool context_known(const core::Instrument& i) {
  return static_cast<uint16_t>(i.session.tz) != kUnknownZone;
}

// Compares id and zone, and the offset only when the zone is a fixed one. An unknown stored
// context counts as changed whatever is passed, so the first paint adopts its instrument.
bool context_changed(const core::Instrument& stored, const core::Instrument& passed) {
  if (!context_known(stored)) return true;
  if (stored.id != passed.id || stored.session.tz != passed.session.tz) return true;
  return passed.session.tz == core::ZoneKind::FixedOffset && stored.session.offset != passed.session.offset;
}

sdk::CardZone display_zone(const core::Instrument& i) {
  if (!context_known(i)) return {};
  return {i.session.tz, i.session.offset};
}

sdk::DetailCard event_card_detail(const sdk::EventCard& c) {
  sdk::DetailCard d;
  d.title = c.title;
  if (!c.subtitle.empty()) d.lines.push_back(c.subtitle);
  for (const auto& [k, v] : c.rows) d.lines.push_back(k + ": " + v);
  if (c.attribution) d.lines.push_back(*c.attribution);
  return d;
}

// The 8 bytes of a ticker key, first character in the top byte, invalid UTF-8 replaced
// by U+FFFD, trimmed of white space at both ends.
std::string fund_key_ticker_text(uint64_t key) {
  char raw[8];
  for (int i = 0; i < 8; ++i) raw[i] = static_cast<char>((key >> (8 * (7 - i))) & 0xFF);
  // Unicode white space goes at both ends (a no-break space too); a NUL byte is text.
  return std::string(core::trim_unicode_white(core::utf8_lossy(std::string_view(raw, 8))));
}

std::optional<std::string> detail_hover_text(const std::optional<sdk::DetailCard>& d) {
  if (!d) return std::nullopt;
  std::string t = d->title;
  for (const std::string& l : d->lines) t += (t.empty() ? "" : "\n") + l;
  return t;
}

std::optional<std::string> FundPanel::hover_text(float x, float y) const {
  return detail_hover_text(detail_at(x, y));
}

std::string short_age_text(int64_t t, int64_t now) {
  // Saturating difference: instants near the ends of the range never wrap.
  int64_t d = 0;
  if (__builtin_sub_overflow(t, now, &d)) d = t < now ? INT64_MIN : INT64_MAX;
  // Negated as unsigned, because INT64_MIN has no positive counterpart in int64_t.
  const uint64_t a = d < 0 ? 0 - static_cast<uint64_t>(d) : static_cast<uint64_t>(d);
  const uint64_t s = a / 1'000'000'000;
  std::string n;
  if (a < 45'000'000'000ULL) return "now";
  // Adding half a unit rounds to the nearest: 100 s gives (100 + 30) / 60 = 2 m. Hours run on to
  // 36 before days take over.
  if (a < 3'600'000'000'000ULL)
    n = std::to_string((s + 30) / 60) + " m";
  else if (a < 36 * 3'600'000'000'000ULL)
    n = std::to_string((s + 1800) / 3600) + " h";
  else
    n = std::to_string((s + 43200) / 86400) + " d";
  return d < 0 ? n + " ago" : "in " + n;
}

int64_t floor_hour(int64_t t) {
  constexpr int64_t h = 3'600'000'000'000;
  // Flooring this close to the end could step below the smallest int64_t, so that minimum is
  // returned, which need not be a whole hour.
  if (t < INT64_MIN + h) return INT64_MIN;
  int64_t q = t / h;
  // Division truncates toward zero, so a negative time with a remainder needs one more step down:
  // -1 gives q = 0, then -1, the hour before zero.
  if (t % h != 0 && t < 0) --q;
  return q * h;
}

// With duplicate keys the first one wins; null means the key is absent. The pointer goes into obj
// and must not outlive it.
const core::JsonValue* first_member(const core::JsonValue& obj, std::string_view key) {
  for (const auto& m : obj.obj)
    if (m.key == key) return &m.value;
  return nullptr;
}

std::optional<uint32_t> json_instrument_id(const core::JsonValue& v) {
  if (!v.is_number()) return std::nullopt;
  const auto i = core::json_as_i64(v);
  // Limits ids to 0 through 4294967295, so the cast below loses nothing.
  if (!i || *i < 0 || *i > 4294967295LL) return std::nullopt;
  return static_cast<uint32_t>(*i);
}

std::optional<std::string> read_instrument(const core::JsonValue& obj, uint32_t& out) {
  const core::JsonValue* v = first_member(obj, "instrument");
  // A missing key is no error and leaves out as it was, so partial settings keep the current
  // value. A returned string is an error message.
  if (!v) return std::nullopt;
  const auto id = json_instrument_id(*v);
  if (!id) return std::string("instrument must be an id");
  out = *id;
  return std::nullopt;
}

std::optional<std::string> read_who(const core::JsonValue& obj, Who& out) {
  const core::JsonValue* v = first_member(obj, "who");
  if (!v) return std::nullopt;
  if (v->is_string()) {
    // Values 0 to 2 go through who_text and are compared with the input, so each spelling lives in
    // one place.
    for (uint8_t w = 0; w < 3; ++w)
      if (v->s == who_text(static_cast<Who>(w))) {
        out = static_cast<Who>(w);
        return std::nullopt;
      }
  }
  return std::string("who must be auto, symbol or everyone");
}

std::string_view who_text(Who w) {
  switch (w) {
    case Who::Symbol:
      return "symbol";
    case Who::Everyone:
      return "everyone";
    default:
      return "auto";
  }
}

// No keys for Everyone, nor for Auto unless the instrument is an equity; Symbol takes the
// instrument's keys whatever its class.
std::vector<core::FundKey> who_keys(Who w, const core::Instrument& context) {
  if (w == Who::Everyone) return {};
  if (w == Who::Auto && context.asset_class != core::AssetClass::Equity) return {};
  return core::instrument_fund_keys(context);
}

std::string not_object_text(std::string_view kind) {
  return std::string(kind) + " settings must be an object";
}

sdk::PanelDataNeed FundPanel::data_source() const {
  sdk::PanelDataNeed need;
  need.kind = engine::NeedKind::Watchlist;
  need.instruments = {instrument};
  return need;
}

// Writes the same kind and instrument as data_source into the caller's vector, dropping any
// further entries.
void FundPanel::data_needs(std::vector<sdk::PanelDataNeed>& out) const {
  out.resize(1);
  out[0].kind = engine::NeedKind::Watchlist;
  out[0].instruments.assign(1, instrument);
}

// Order matters: the context is taken over first, then now is stored because build_page reads it,
// then a flagged page is rebuilt, and only then is painting decided. A call within the same second
// with nothing to repaint returns early and leaves the scene as it was.
void FundPanel::paint(const engine::ViewSlot*, const core::Instrument& passed, const scene::ChartStyle& style,
                      int64_t now_ns, scene::PanelScene& scene) {
  if (context_changed(context, passed)) {
    context = passed;
    rebuild = true;
  }
  now = now_ns;
  int64_t second = now_ns / 1'000'000'000;
  // Floors the second for negative times, as the division truncates toward zero.
  if (now_ns % 1'000'000'000 != 0 && now_ns < 0) --second;
  // A live page shows values that depend on the clock, so a new second forces a rebuild.
  if (page.live && second != last_second) rebuild = true;
  // With an unknown context the rebuild flag stays set, so the page is built once a known one
  // arrives.
  if (rebuild && context_known(context)) {
    page = build_page();
    repaint = true;
    rebuild = false;
  }
  // Until the first answer, an untitled page repaints on each call to draw the loading text.
  if (!answered && page.title.empty()) {
    repaint = true;
  } else if (second == last_second && !repaint) {
    return;
  }
  repaint = false;
  last_second = second;
  if (!page.title.empty()) {
    paint_fund_page(*this, style, scene);
    return;
  }
  scene::scene_clear(scene, width, height);
  const uint32_t slot = scene::scene_alloc_text_slots(scene, 1, 200);
  scene::scene_set_text(scene, slot, 8, 14, style.text_dim, style.font_px, 0, false, "Loading...");
  // The hit areas describe painted content, so they are emptied here; otherwise a press could
  // still find rows that are no longer drawn.
  row_bands.clear();
  card_rects.clear();
  links.clear();
}

sdk::PanelResponse FundPanel::handle_event(const sdk::PanelEvent& e, engine::EngineApi*) {
  sdk::PanelResponse r;
  switch (e.kind) {
    case sdk::PanelEventKind::Scroll:
      // A positive dy moves toward the top by 42 per unit and stops at 0: from 100, dy 1 gives 58.
      scroll = std::max(0.0f, scroll - 42.0f * e.dy);
      repaint = true;
      r.tag = sdk::kResponseHandled;
      return r;
    case sdk::PanelEventKind::Press: {
      if (e.button != 0) return r;
      // The first link under the point decides. An action the panel runs itself needs only a
      // rebuild; any other goes back to the host as a command.
      for (const FundLink& l : links) {
        if (e.x >= l.x && e.x < l.x + l.w && e.y >= l.y && e.y < l.y + l.h) {
          if (run_command(l.action)) {
            rebuild = true;
            r.tag = sdk::kResponseHandled;
          } else {
            r.tag = sdk::kResponseCommand;
            r.command = l.action;
          }
          return r;
        }
      }
      return r;
    }
    case sdk::PanelEventKind::Command:
      if (run_command(e.text)) {
        rebuild = true;
        r.tag = sdk::kResponseHandled;
      }
      return r;
    default:
      return r;
  }
}

core::JsonValue FundPanel::settings_to_json() const {
  core::JsonValue obj = core::JsonValue::object();
  write_settings(obj);
  core::json_object_insert(obj, "instrument", core::JsonValue::integer(instrument));
  return obj;
}

std::optional<std::string> FundPanel::apply_settings_json(const core::JsonValue& settings) {
  if (!settings.is_object()) return not_object_text(kind_);
  // Read into a local, so an error from either reader leaves instrument unchanged.
  uint32_t id = instrument;
  if (auto err = read_instrument(settings, id)) return err;
  if (auto err = read_settings(settings)) return err;
  instrument = id;
  rebuild = true;
  return std::nullopt;
}

void FundPanel::resize(float w, float h) {
  width = w;
  height = h;
  repaint = true;
}

// Rows are tested by y alone and before the cards. on_row tells a row without an item from a point
// off the rows, since both can give null. The pointer goes into page and must not be kept across a
// rebuild.
const FundItem* FundPanel::item_at(float x, float y, bool& on_row) const {
  on_row = false;
  for (const RowBand& b : row_bands) {
    if (y >= b.top && y < b.bottom) {
      on_row = true;
      if (b.row < page.rows.size() && page.rows[b.row].item) return &*page.rows[b.row].item;
      return nullptr;
    }
  }
  for (const CardRect& c : card_rects) {
    if (x >= c.x && x < c.x + c.w && y >= c.y && y < c.y + c.h) {
      if (c.card < page.cards.size() && page.cards[c.card].item) return &*page.cards[c.card].item;
      return nullptr;
    }
  }
  return nullptr;
}

sdk::PanelHit FundPanel::hit_test(float x, float y) const {
  bool on_row = false;
  const FundItem* it = item_at(x, y, on_row);
  if (it) return {21, it->event.id, static_cast<uint64_t>(it->event.time_ns)};
  // A row without an item keeps the row tag with a zero id and time, so it still differs from
  // empty space.
  if (on_row) return {21, 0, 0};
  return {25, 0, 0};
}

std::optional<sdk::DetailCard> FundPanel::detail_at(float x, float y) const {
  for (const RowBand& b : row_bands)
    if (y >= b.top && y < b.bottom) {
      if (b.row >= page.rows.size()) return std::nullopt;
      const FundRow& row = page.rows[b.row];
      // A ready detail takes precedence over text made from the item.
      if (row.detail) return row.detail;
      if (!row.item) return std::nullopt;
      const sdk::EventCard c =
          sdk::econ_event_detail_text(row.item->event, row.item->first, row.item->second, display_zone(context), now);
      return event_card_detail(c);
    }
  // Points on a row have returned above, so what item_at can still find is a figure card.
  bool on_row = false;
  const FundItem* it = item_at(x, y, on_row);
  if (!it) return std::nullopt;
  return event_card_detail(sdk::econ_event_detail_text(it->event, it->first, it->second, display_zone(context), now));
}

// The window follows the clock, not the last paint: a panel nobody repaints (no live
// page, a quiet market) still moves its window on at the hour.
std::shared_ptr<const core::FundQuery> FundPanel::fund_query() {
  if (!context_known(context)) return nullptr;
  return std::make_shared<core::FundQuery>(build_query(fund_query_now()));
}

void FundPanel::apply_fund_snapshot(const sdk::FundSnapshot& snapshot, const core::Instrument& passed,
                                    const scene::ChartStyle&, int64_t now_ns, scene::PanelScene&) {
  context = passed;
  now = now_ns;
  // Without a result the earlier answer stays, yet the panel counts as answered and is rebuilt for
  // the passed instrument.
  if (snapshot.result) answer = *snapshot.result;
  answered = true;
  rebuild = true;
}

}  // namespace qx::fund_ui
