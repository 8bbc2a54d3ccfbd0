// The DOM ladder's settings document, 34 members written in this order: instrument,
// rows, ticks_per_row (rows x ticks at most 20000), center ("last", "mid",
// "manual:<ticks>", "band:<0..49>"), center_idle_s, columns (the visible ones in
// display order), column_order (all 20 names), column_widths (20 numbers 0.2..=6 by
// name), recent_prints, recent_reset_s (0 never, else 0.5..=600), recent_reset_mode,
// recent_prints_direction, recent_flash_ms, pull_window_ms, large_lot, show_orders,
// order_qty, bracket, use_bracket, one_click, show_icebergs, iceberg_min_fills,
// iceberg_min_qty, iceberg_stay_s, iceberg_color_buy, iceberg_color_sell ("#RRGGBBAA"
// or ""), overlay_feeds, combined_book, quote_mix, primary_feed (feed or null), size,
// block_style, traded_style, column_titles (name to text, at most 15 bytes). The reader
// also takes ticket_price. An order of 18 names from before the two recent-prints
// columns gains them around price. All members are checked before any is applied.
#include "sdk/docs/dom_doc.hpp"

#include <algorithm>
#include <cmath>

#include "core/trim.hpp"
#include "sdk/docs/detail_decimal.hpp"
#include "sdk/docs/detail_read.hpp"

namespace qx::sdk {

using detail::bool_into;
using detail::cut_utf8;
using detail::int_into;

using core::json_object_get;
using core::kDomColumnCount;

namespace {

// A two-word choice: "<key> must be a string" or `<key> "<text>": expected "<a>" or "<b>"`.
// `from_text` maps the two words (else they are `a` and `b` in that order).
std::expected<void, Msg> choice_into(const JsonValue& o, std::string_view key, std::string_view a, std::string_view b,
                                     uint8_t& out, std::optional<uint8_t> (*from_text)(std::string_view) = nullptr) {
  // The outer result carries a read failure, the inner optional says whether there is a text at
  // all. With none, `out` keeps the value already in the working copy.
  auto t = json_read_text(o, key);
  if (!t) return std::unexpected(t.error());
  if (!*t) return {};
  // `from_text` takes precedence, and then `a` and `b` serve the message alone. A caller passing a
  // mapping must therefore keep both words in step with it, or the message names words that are
  // refused.
  const std::optional<uint8_t> code = from_text  ? from_text(**t)
                                      : **t == a ? std::optional<uint8_t>(0)
                                      : **t == b ? std::optional<uint8_t>(1)
                                                 : std::nullopt;
  if (code)
    out = *code;
  else
    return std::unexpected(std::string(key) + " " + quoted(**t) + ": expected \"" + std::string(a) + "\" or \"" +
                           std::string(b) + "\"");
  return {};
}

// Three outcomes share one optional: no text leaves `out` as it was, a blank text resets it to no
// colour, and anything else must parse as a colour or its message is passed on.
std::expected<void, Msg> color_into(const JsonValue& o, std::string_view key, std::optional<uint32_t>& out) {
  auto t = json_read_text(o, key);
  if (!t) return std::unexpected(t.error());
  if (!*t) return {};
  // Trimming comes before the empty test, so a text of spaces alone clears the colour instead of
  // failing in the parser.
  const std::string_view trimmed = core::trim_ascii_white(**t);
  if (trimmed.empty()) {
    out.reset();
    return {};
  }
  auto c = parse_color_hex(trimmed);
  if (!c) return std::unexpected(c.error());
  out = *c;
  return {};
}

// A missing id gives kDomColumnCount, one past the last index, which callers must test before
// using the result as a place.
size_t position_of(const std::array<uint8_t, kDomColumnCount>& order, uint8_t id) {
  return static_cast<size_t>(std::find(order.begin(), order.end(), id) - order.begin());
}

}  // namespace

std::expected<core::DomColumnLayout, Msg> read_dom_column_settings(const JsonValue& v,
                                                                   const core::DomColumnLayout& current) {
  // Work starts from the current layout, so a document with neither key returns it unchanged, and
  // one with a single key keeps whatever that key does not touch.
  core::DomColumnLayout n = current;
  // The pointer is kept because the handling of "columns" further down depends on whether an
  // explicit order was given.
  const JsonValue* order_v = json_object_get(v, "column_order");
  if (order_v) {
    auto list = parse_dom_column_list(*order_v, "column_order");
    if (!list) return std::unexpected(list.error());
    const auto has = [&](uint8_t id) { return std::find(list->begin(), list->end(), id) != list->end(); };
    // Both conditions are needed. The list has no duplicates, so 18 names without these two can be
    // completed to a full set; 18 names that lack some other column are not padded and fail the
    // size check below.
    if (list->size() == kDomColumnCount - 2 && !has(core::kDomRecentSold) && !has(core::kDomRecentBought)) {
      // Documents from before the two recent-prints columns existed.
      auto price = std::find(list->begin(), list->end(), core::kDomPrice);
      // With no price column to anchor them, the two are appended at the end.
      if (price == list->end()) {
        list->push_back(core::kDomRecentSold);
        list->push_back(core::kDomRecentBought);
      } else {
        // insert can reallocate the vector, so the iterator is taken anew from its result. It then
        // points at the sold column with price at +1, so inserting at +2 puts bought right after
        // price: A, price, B becomes A, sold, price, bought, B.
        price = list->insert(price, core::kDomRecentSold);
        list->insert(price + 2, core::kDomRecentBought);
      }
    }
    // Names are already known and distinct at this point, so the count alone proves that the list
    // is a full permutation, and the copy below fills the whole array.
    if (list->size() != kDomColumnCount)
      return std::unexpected("column_order must list all " + std::to_string(kDomColumnCount) + " columns");
    std::copy(list->begin(), list->end(), n.order.begin());
  }
  // The list replaces the visible set instead of adding to it; an empty array hides all columns.
  if (const JsonValue* cols = json_object_get(v, "columns")) {
    auto list = parse_dom_column_list(*cols, "columns");
    if (!list) return std::unexpected(list.error());
    n.visible = 0;
    // Visibility is a bit mask indexed by column id, not by position: ids 0 and 3 give 1 + 8 = 9.
    for (uint8_t id : *list) n.visible |= 1u << id;
    // Without "column_order", the list also sets the order, each name being moved to its own index
    // from the front on. With "column_order" present, that order wins and the list merely sets
    // bits.
    if (!order_v)
      for (size_t i = 0; i < list->size(); ++i) core::move_column_in_order(n.order, (*list)[i], i);
  }
  return n;
}

// Exact, case-sensitive words. dom_settings_to_json spells the same two, so a change here must be
// made there as well.
std::optional<uint8_t> quote_mix_from_text(std::string_view text) {
  if (text == "separate") return 0;
  if (text == "same") return 1;
  return std::nullopt;
}

std::optional<uint8_t> prints_direction_from_text(std::string_view text) {
  if (text == "newest_right") return 0;
  if (text == "newest_left") return 1;
  return std::nullopt;
}

std::expected<DomCenter, Msg> parse_dom_center(std::string_view text) {
  const size_t colon = text.find(':');
  // A text with a colon is never compared with the plain words, so "last:" is refused. All
  // failures below fall through to the one message at the end.
  if (colon == std::string_view::npos) {
    if (text == "last") return DomCenter{DomCenter::Last, 0};
    if (text == "mid") return DomCenter{DomCenter::Mid, 0};
  } else {
    const std::string_view name = text.substr(0, colon), num = text.substr(colon + 1);
    if (name == "manual") {
      // The number is signed, so "manual:-5" gives -5, while "manual:" and "manual:5x" are refused
      // because parse_decimal wants at least one digit and nothing after the digits.
      if (auto t = detail::parse_decimal<int64_t>(num)) return DomCenter{DomCenter::Manual, *t};
    } else if (name == "band") {
      // Parsing as unsigned refuses "band:-1" outright, which leaves just the upper limit to test:
      // 49 passes, 50 does not.
      auto b = detail::parse_decimal<uint32_t>(num);
      if (b && *b < 50) return DomCenter{DomCenter::Band, *b};
    }
  }
  return std::unexpected("center " + quoted(text) +
                         ": expected \"last\", \"mid\", \"manual:<ticks>\", \"band:<0..49>\"");
}

std::string dom_center_text(const DomCenter& c) {
  // Last has no case of its own and is written by the default branch, as is a kind outside the
  // enum.
  switch (c.kind) {
    case DomCenter::Mid:
      return "mid";
    case DomCenter::Manual:
      return "manual:" + std::to_string(c.value);
    case DomCenter::Band:
      return "band:" + std::to_string(c.value);
    default:
      return "last";
  }
}

std::expected<std::vector<uint8_t>, Msg> parse_dom_column_list(const JsonValue& v, std::string_view key) {
  if (!v.is_array()) return std::unexpected(std::string(key) + " must be an array of column names");
  std::vector<uint8_t> ids;
  for (const JsonValue& e : v.arr) {
    // An entry that is not a string is treated as an unknown name, so both get the same message
    // with the entry quoted as JSON.
    const uint8_t id = e.is_string() ? core::dom_column_from_name(e.s) : core::kDomColumnNone;
    if (id == core::kDomColumnNone) return std::unexpected("unknown DOM column " + core::json_to_string(e));
    // A linear search is enough for so short a list. Uniqueness matters to
    // read_dom_column_settings, which relies on it when it judges a list by its size.
    if (std::find(ids.begin(), ids.end(), id) != ids.end())
      return std::unexpected("DOM column " + core::json_to_string(e) + " listed twice");
    ids.push_back(id);
  }
  return ids;
}

std::expected<void, Msg> dom_settings_from_json(DomSettings& s, const JsonValue& v) {
  if (!v.is_object()) return std::unexpected("DOM settings must be an object");
  // All reading goes into this copy, so any early return leaves `s` as it was. Members absent from
  // the document keep their present values.
  DomSettings n = s;
  QX_DOC_TRY(int_into(v, "instrument", 0, 4294967295LL, n.instrument));
  QX_DOC_TRY(int_into(v, "rows", 1, 2000, n.rows));
  QX_DOC_TRY(int_into(v, "ticks_per_row", 1, 1000000, n.ticks_per_row));
  // The product is tested on the merged values, so a document with "rows" alone is measured
  // against the stored ticks: with 100 ticks per row, 200 rows pass and 201 fail. The 64-bit
  // operand keeps the product from wrapping.
  if (uint64_t{n.rows} * std::max<uint32_t>(n.ticks_per_row, 1) > 20000)
    return std::unexpected("rows x ticks_per_row must be at most 20000 ticks");
  {
    auto c = json_read_text(v, "center");
    if (!c) return std::unexpected(c.error());
    if (*c) {
      auto center = parse_dom_center(**c);
      if (!center) return std::unexpected(center.error());
      n.center = *center;
    }
    auto idle = json_read_int_in_range(v, "center_idle_s", 1, 3600);
    if (!idle) return std::unexpected(idle.error());
    // Seconds in the document, milliseconds in the settings; the upper limit of 3600 gives
    // 3600000, well within 32 bits.
    if (*idle) n.center_idle_ms = static_cast<uint32_t>(**idle * 1000);
  }
  {
    auto columns = read_dom_column_settings(v, n.columns);
    if (!columns) return std::unexpected(columns.error());
    n.columns = *columns;
  }
  {
    // Names are laid out by column id, not by display order, because `widths` is indexed by id.
    // Moving a column therefore leaves its width with it.
    std::array<std::string_view, kDomColumnCount> col_names;
    for (size_t i = 0; i < kDomColumnCount; ++i) col_names[i] = core::dom_column_name(static_cast<uint8_t>(i));
    auto w = read_column_widths(v, col_names, n.widths);
    if (!w) return std::unexpected(w.error());
  }
  QX_DOC_TRY(int_into(v, "recent_prints", 0, 1000, n.recent_prints));
  QX_DOC_TRY(int_into(v, "pull_window_ms", 0, 3600000, n.pull_window_ms));
  QX_DOC_TRY(int_into(v, "large_lot", 0, INT64_MAX, n.large_lot));
  QX_DOC_TRY(bool_into(v, "show_orders", n.show_orders));
  QX_DOC_TRY(int_into(v, "order_qty", 0, INT64_MAX, n.order_qty));
  QX_DOC_TRY(detail::bracket_or_null_into(v, n.bracket));
  QX_DOC_TRY(bool_into(v, "use_bracket", n.use_bracket));
  QX_DOC_TRY(bool_into(v, "one_click", n.one_click));
  QX_DOC_TRY(detail::ticket_price_into(v, n.ticket_price));
  QX_DOC_TRY(detail::size_into(v, n.size));
  QX_DOC_TRY(bool_into(v, "show_icebergs", n.show_icebergs));
  QX_DOC_TRY(int_into(v, "iceberg_min_fills", 1, 1000, n.iceberg_min_fills));
  QX_DOC_TRY(int_into(v, "iceberg_min_qty", 0, INT64_MAX, n.iceberg_min_qty));
  {
    auto stay = json_read_int_in_range(v, "iceberg_stay_s", 1, 86400);
    if (!stay) return std::unexpected(stay.error());
    if (*stay) n.iceberg_stay_ms = static_cast<uint32_t>(**stay * 1000);
  }
  QX_DOC_TRY(color_into(v, "iceberg_color_buy", n.iceberg_color_buy));
  QX_DOC_TRY(color_into(v, "iceberg_color_sell", n.iceberg_color_sell));
  // A present list replaces the old one as a whole, null empties it, and an absent key keeps it.
  if (const JsonValue* f = json_object_get(v, "overlay_feeds")) {
    if (f->is_null()) {
      n.overlay_feeds.clear();
    } else {
      auto feeds = core::parse_feed_refs(*f);
      if (!feeds) return std::unexpected(feeds.error());
      n.overlay_feeds = std::move(*feeds);
    }
  }
  // This runs outside the block above and after "instrument" is read, so it also catches a
  // document that changes just the instrument to one already among the kept overlays.
  for (const core::FeedRef& f : n.overlay_feeds)
    if (f.instrument == n.instrument) return std::unexpected("a feed cannot be an overlay of itself");
  QX_DOC_TRY(detail::feed_or_null_into(v, "primary_feed", n.primary_feed));
  QX_DOC_TRY(bool_into(v, "combined_book", n.combined_book));
  QX_DOC_TRY(choice_into(v, "quote_mix", "separate", "same", n.quote_mix, quote_mix_from_text));
  if (const JsonValue* t = json_object_get(v, "traded_style"))
    QX_DOC_TRY(read_traded_style(n.traded_style, *t, "traded_style"));
  if (const JsonValue* b = json_object_get(v, "block_style")) {
    auto bs = scene::read_block_settings(n.block_style, *b);
    if (!bs) return std::unexpected(bs.error());
    n.block_style = *bs;
  }
  if (const JsonValue* t = json_object_get(v, "column_titles")) {
    if (!t->is_object()) return std::unexpected("column_titles must be an object");
    // Titles are merged one by one: columns not named here keep theirs, while null or a blank text
    // clears the named one.
    for (const core::JsonMember& m : t->obj) {
      const uint8_t id = core::dom_column_from_name(m.key);
      if (id == core::kDomColumnNone) return std::unexpected("column_titles: unknown column " + quoted(m.key));
      if (m.value.is_null()) {
        n.titles[id].clear();
      } else if (m.value.is_string()) {
        // Trimming first keeps leading blanks from using up the 15 bytes. A three-byte character
        // starting at byte index 14 is dropped whole, leaving 14 bytes.
        n.titles[id] = cut_utf8(core::trim_ascii_white(m.value.s), 15);
      } else {
        return std::unexpected("column_titles." + m.key + ": must be a string or null");
      }
    }
  }
  if (const JsonValue* r = json_object_get(v, "recent_reset_s")) {
    // Zero is kept as zero, meaning never. A positive number below 0.5 is raised by the clamp, so
    // 0.2 is stored as 500000000 ns. The finite test stands apart because NaN would pass both
    // range comparisons.
    auto d = json_number(*r);
    if (!d || !std::isfinite(*d) || *d < 0 || *d > 600)
      return std::unexpected("recent_reset_s must be 0 (never) or a number of seconds from 0.5 to 600");
    // Whole nanoseconds, to the nearest, so that a written value reads back the same.
    n.recent_reset_ns = *d == 0 ? 0 : std::llround(std::clamp(*d, 0.5, 600.0) * 1e9);
  }
  QX_DOC_TRY(choice_into(v, "recent_reset_mode", "idle", "first", n.recent_reset_mode));
  {
    auto f = json_read_int_in_range(v, "recent_flash_ms", 0, 5000);
    if (!f) return std::unexpected(f.error());
    // The limit of 5000 ms becomes 5000000000 ns, which does not fit 32 bits, hence the 64-bit
    // field.
    if (*f) n.recent_flash_ns = **f * 1000000;
  }
  QX_DOC_TRY(choice_into(v, "recent_prints_direction", "newest_right", "newest_left", n.recent_prints_direction,
                         prints_direction_from_text));

  // A ladder that starts showing icebergs shows their column too.
  if (n.show_icebergs && !s.show_icebergs) n.columns.visible |= 1u << core::kDomIceberg;
  // The commit comes last, after every check. The iceberg test just above needs the old `s` beside
  // the new copy, so it has to stay before this move.
  s = std::move(n);
  return {};
}

JsonValue dom_settings_to_json(const DomSettings& s) {
  const auto str = [](std::string_view t) { return core::json_string_value(t); };
  const auto i = [](int64_t x) { return JsonValue::integer(x); };
  const auto b = [](bool x) { return JsonValue::boolean(x); };
  JsonValue visible = JsonValue::array(), order = JsonValue::array(), widths = JsonValue::object(),
            titles = JsonValue::object(), feeds = JsonValue::array();
  // Walking the order array gives both lists in display order. On reading back, "column_order"
  // restores the places and "columns" the bits.
  for (uint8_t id : s.columns.order) {
    order.arr.push_back(str(core::dom_column_name(id)));
    if (s.columns.visible & (1u << id)) visible.arr.push_back(str(core::dom_column_name(id)));
  }
  // Widths are written for every column, hidden ones included, so a column shown again has its old
  // width. Titles appear only where one is set.
  for (size_t id = 0; id < kDomColumnCount; ++id) {
    const std::string name(core::dom_column_name(static_cast<uint8_t>(id)));
    widths.obj.emplace_back(name, JsonValue::floating(s.widths[id]));
    if (!s.titles[id].empty()) titles.obj.emplace_back(name, str(s.titles[id]));
  }
  for (const core::FeedRef& f : s.overlay_feeds) feeds.arr.push_back(core::feed_ref_to_json(f));
  // Units are turned back into those of the reader, with integer division for the whole seconds
  // and milliseconds. A ticks_per_row of 0 is written as 1, the lowest value the reader accepts.
  return json_object_from({
      {"instrument", i(s.instrument)},
      {"rows", i(s.rows)},
      {"ticks_per_row", i(std::max<uint32_t>(s.ticks_per_row, 1))},
      {"center", str(dom_center_text(s.center))},
      {"center_idle_s", i(s.center_idle_ms / 1000)},
      {"columns", std::move(visible)},
      {"column_order", std::move(order)},
      {"column_widths", std::move(widths)},
      {"recent_prints", i(s.recent_prints)},
      {"recent_reset_s", JsonValue::floating(static_cast<double>(s.recent_reset_ns) / 1e9)},
      {"recent_reset_mode", str(s.recent_reset_mode ? "first" : "idle")},
      {"recent_prints_direction", str(s.recent_prints_direction ? "newest_left" : "newest_right")},
      {"recent_flash_ms", i(s.recent_flash_ns / 1000000)},
      {"pull_window_ms", i(s.pull_window_ms)},
      {"large_lot", i(s.large_lot)},
      {"show_orders", b(s.show_orders)},
      {"order_qty", i(s.order_qty)},
      {"bracket", optional_bracket_to_json(s.bracket)},
      {"use_bracket", b(s.use_bracket)},
      {"one_click", b(s.one_click)},
      {"show_icebergs", b(s.show_icebergs)},
      {"iceberg_min_fills", i(s.iceberg_min_fills)},
      {"iceberg_min_qty", i(s.iceberg_min_qty)},
      {"iceberg_stay_s", i(s.iceberg_stay_ms / 1000)},
      {"iceberg_color_buy", color_or_empty(s.iceberg_color_buy)},
      {"iceberg_color_sell", color_or_empty(s.iceberg_color_sell)},
      {"overlay_feeds", std::move(feeds)},
      {"combined_book", b(s.combined_book)},
      {"quote_mix", str(s.quote_mix ? "same" : "separate")},
      {"primary_feed", s.primary_feed ? core::feed_ref_to_json(*s.primary_feed) : JsonValue::null()},
      {"size", window_size_to_json(s.size)},
      {"block_style", scene::write_block_settings(s.block_style)},
      {"traded_style", traded_style_to_json(s.traded_style)},
      {"column_titles", std::move(titles)},
  });
}

float dom_column_resize(float start_width, float start_x, float x) {
  // The width is computed from where the drag began, not from the last step, so returning the
  // pointer to `start_x` restores it exactly. From width 1, +80 px gives 2, -80 px gives 0.5, and
  // +240 px gives 8, which is cut to 6.
  const float w = start_width * std::exp2((x - start_x) / 80.0f);
  return std::min(std::max(w, 0.2f), 6.0f);
}

void dom_column_move(std::array<uint8_t, kDomColumnCount>& order, uint8_t dragged, uint8_t under_pointer) {
  if (dragged == under_pointer) return;
  const size_t target = position_of(order, under_pointer);
  // position_of reports a missing column as kDomColumnCount, so this keeps an id outside the order
  // from reaching the move.
  if (target >= kDomColumnCount || position_of(order, dragged) >= kDomColumnCount) return;
  core::move_column_in_order(order, dragged, target);
}

std::vector<PopupRect> dom_popup_layout(const std::vector<std::string>& entries, PopupRect anchor, PopupRect panel,
                                        float s) {
  std::vector<PopupRect> rows;
  if (entries.empty()) return rows;
  size_t longest = 0;
  // Length is counted in bytes, so text with multi-byte characters gets a wider popup than its
  // character count suggests.
  for (const std::string& e : entries) longest = std::max(longest, e.size());
  // Ten bytes at scale 1 give 7.2 x 10 + 24 = 96. The width is an estimate per byte; no font is
  // measured.
  const float w = (7.2f * static_cast<float>(longest) + 24.0f) * s;
  const float lo = panel.x + 4;
  // If the popup is wider than the panel, the right limit would fall left of the left one. Raising
  // it to `lo` pins the popup to the left margin, and it then runs over on the right.
  const float hi = std::max(panel.x + panel.w - w - 4, lo);
  const float x = std::min(std::max(lo, anchor.x), hi);
  const float h = 24.0f * s;
  const float n = static_cast<float>(entries.size());
  // The list opens at the anchor's lower edge and slides up when it would pass the panel's bottom
  // margin. With a panel from 0 to 200, five rows of 24 and an anchor ending at 150, it starts at
  // 200 - 120 - 4 = 76. The outer max wins for a list taller than the panel, so its first row
  // stays visible.
  const float y0 = std::max(std::min(anchor.y + anchor.h, panel.y + panel.h - n * h - 4), panel.y + 4);
  // Rows step by the full `h` but are 2 * s shorter, which leaves a gap between neighbours that
  // belongs to no row.
  for (size_t i = 0; i < entries.size(); ++i) rows.push_back({x, y0 + static_cast<float>(i) * h, w, h - 2 * s});
  return rows;
}

}  // namespace qx::sdk
