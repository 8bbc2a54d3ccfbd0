/*
 * Turns the "indicators" JSON array into a list of built indicators with their drawing styles.
 * Each element that is not hidden goes through read_entry, which has the maker build the instance
 * and read_series decode each output style. The first fault inside an element stops that element
 * alone; read_indicator_list then decides whether it is noted in `refused` or fails the whole
 * read. The only shared state is the counter for list ids.
 */
#include "sdk/docs/indicator_list.hpp"
#include "sdk/docs/detail_read.hpp"

#include <algorithm>
#include <atomic>

namespace qx::sdk {

using detail::cut_utf8;
namespace {

using core::json_object_get;

// Starts at 1, so a default IndicatorList, whose id is 0, differs from the lists made here.
std::atomic<uint64_t> g_next_list_id{1};

std::expected<SeriesStyle, Msg> read_series(const JsonValue& e) {
  SeriesStyle st;
  // An element that is not an object is no error: it yields the default style, which carries id 0.
  if (!e.is_object()) return st;
  auto id = json_read_int_in_range(e, "id", 0, 4294967295LL);
  if (!id) return std::unexpected(id.error());
  if (*id) st.id = static_cast<uint32_t>(**id);
  auto style = json_read_text(e, "style");
  if (!style) return std::unexpected(style.error());
  if (*style) {
    if (**style == "line")
      st.style = 0;
    else if (**style == "histogram")
      st.style = 1;
    else if (**style == "dots")
      st.style = 2;
    else
      return std::unexpected("style " + quoted(**style) + ": expected \"line\", \"histogram\" or \"dots\"");
  }
  auto color = json_read_text(e, "color");
  if (!color) return std::unexpected(color.error());
  if (*color) {
    auto c = parse_color_hex(**color);
    if (!c) return std::unexpected(c.error());
    st.color = *c;
  }
  auto pane = json_read_int_in_range(e, "pane", 0, 8);
  if (!pane) return std::unexpected(pane.error());
  if (*pane) st.pane = static_cast<uint8_t>(**pane);
  auto name = json_read_text(e, "name");
  if (!name) return std::unexpected(name.error());
  if (*name) st.name = cut_utf8(**name, 31);
  return st;
}

std::expected<IndicatorEntry, Msg> read_entry(const IndicatorMaker* maker, const JsonValue& e) {
  const JsonValue* name = json_object_get(e, "name");
  if (!name) return std::unexpected("indicator name missing");
  if (!name->is_string()) return std::unexpected("name must be a string");
  if (!maker || !maker->knows(name->s)) return std::unexpected("no indicator named " + quoted(name->s));
  const JsonValue* settings = json_object_get(e, "settings");
  // Without "settings" the factory gets an empty object, so it applies its own defaults or
  // refuses.
  auto made = maker->make(name->s, settings ? *settings : JsonValue::object());
  if (!made) return std::unexpected("indicator " + quoted(name->s) + ": " + made.error());
  IndicatorEntry entry{name->s, std::move(*made), {}};
  if (const JsonValue* series = json_object_get(e, "series")) {
    if (!series->is_array()) return std::unexpected("series must be an array");
    for (const JsonValue& se : series->arr) {
      auto st = read_series(se);
      if (!st) return std::unexpected(st.error());
      bool replaced = false;
      // A repeated id overwrites in place and keeps the earlier position: ids 1, 2, 1 leave two
      // styles, the first holding the third element's values.
      for (SeriesStyle& old : entry.series)
        if (old.id == st->id) old = *st, replaced = true;
      if (!replaced) entry.series.push_back(std::move(*st));
    }
  }
  return entry;
}

}  // namespace

std::expected<IndicatorList, Msg> read_indicator_list(const IndicatorMaker* maker, const JsonValue& v,
                                                      const JsonValue* held) {
  if (!v.is_array()) return std::unexpected("indicators must be an array of {name, settings, series}");
  const auto holds = [&](const JsonValue& e) {
    return !held || (held->is_array() && std::find(held->arr.begin(), held->arr.end(), e) != held->arr.end());
  };
  IndicatorList list;
  for (const JsonValue& e : v.arr) {
    // Runs before read_entry, so a hidden entry is neither built nor listed in `refused`, even if
    // its name is unknown. Only a literal true hides; the number 1 does not.
    if (const JsonValue* h = json_object_get(e, "hidden"); h && h->is_bool() && h->b) continue;
    auto entry = read_entry(maker, e);
    if (entry)
      list.entries.push_back(std::move(*entry));
    else if (holds(e))
      list.refused.push_back(std::move(entry.error()));
    else
      return std::unexpected(std::move(entry.error()));
  }
  // Drawn only once the read has succeeded. Relaxed order is enough, because the ids only need to
  // be distinct and guard no other data.
  list.id = g_next_list_id.fetch_add(1, std::memory_order_relaxed);
  return list;
}

}  // namespace qx::sdk
