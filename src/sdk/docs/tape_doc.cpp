// The tape panel's settings document, 13 members written in this order: instruments
// (the main one, then the overlay feeds' ones), overlay_feeds, primary_feed (feed or
// null), min_qty, aggressor ("all", "buy", "sell"), venues (null for every venue, else
// names or codes 0..=255 ascending), rows, large_lot, large_only, min_notional,
// column_order (5 names), column_widths (5 numbers by name), size. The reader also
// takes `instrument` (the main instrument). A tape always keeps at least one
// instrument; no overlay feed may be the main instrument. All members are checked
// before any is applied.
#include "sdk/docs/tape_doc.hpp"

#include <algorithm>

#include "core/instrument.hpp"
#include "sdk/docs/detail_read.hpp"

namespace qx::sdk {

using detail::bool_into;
using detail::int_into;

using core::json_object_get;

namespace {

// Shared by both paths of read_instruments, so a missing main instrument and the id 0 give the
// same message.
const Msg kNeedsInstrument = "a tape needs at least one instrument";

// Fills the instrument list and the overlay feeds of `n`, the working copy, while `old` is the
// tape as it stood. A non-empty overlay_feeds rebuilds the list as the main instrument plus each
// feed's own; otherwise the list comes from `instruments`, from `instrument` or from what the tape
// had.
std::expected<void, Msg> read_instruments(TapeSettings& n, const TapeSettings& old, const JsonValue& v) {
  const JsonValue* of = json_object_get(v, "overlay_feeds");
  // Null and [] both mean no overlays and fall through to the second path, which clears the feeds.
  if (of && !of->is_null() && !(of->is_array() && of->arr.empty())) {
    auto feeds = core::parse_feed_refs(*of);
    if (!feeds) return std::unexpected(feeds.error());
    std::optional<uint32_t> base;
    auto inst = json_read_int_in_range(v, "instrument", 0, 4294967295LL);
    if (!inst) return std::unexpected(inst.error());
    // The document's own main instrument comes before the tape's current one, so a
    // written document (which names its list, never `instrument`) reads back to the
    // same tape whatever the tape showed before: a rolled-back patch restores it.
    // Given `instrument`, the list is not consulted at all.
    if (*inst) {
      base = static_cast<uint32_t>(**inst);
    } else {
      auto ids = json_read_instrument_ids(v);
      if (!ids) return std::unexpected(ids.error());
      if (*ids && !(*ids)->empty())
        base = (*ids)->front();
      else if (!old.instruments.empty())
        base = old.instruments.front();
    }
    // Id 0 names no instrument; the written list could not hold it either.
    if (!base || *base == 0) return std::unexpected(kNeedsInstrument);
    for (const core::FeedRef& f : *feeds)
      if (f.instrument == *base) return std::unexpected("a feed cannot be an overlay of itself");
    // Only the first id of a written list is used here. With main instrument 5 and feeds of 7 and
    // 8 the list becomes [5, 7, 8], in the order of the feeds.
    n.instruments = {*base};
    for (const core::FeedRef& f : *feeds) n.instruments.push_back(f.instrument);
    n.overlay_feeds = std::move(*feeds);
    return {};
  }
  // Taken from `old`, because the next line may already have emptied the copy's feeds.
  const bool cleared = of && !old.overlay_feeds.empty();
  if (of) n.overlay_feeds.clear();
  auto ids = json_read_instrument_ids(v);
  if (!ids) return std::unexpected(ids.error());
  auto inst = json_read_int_in_range(v, "instrument", 0, 4294967295LL);
  // A present list wins over `instrument` and drops the overlay feeds, since nothing ties the new
  // ids to the old feeds.
  if (*ids) {
    n.instruments = std::move(**ids);
    n.overlay_feeds.clear();
  } else if (!inst) {
    return std::unexpected(inst.error());
  } else if (*inst) {
    n.instruments = {static_cast<uint32_t>(**inst)};
    for (const core::FeedRef& f : n.overlay_feeds) n.instruments.push_back(f.instrument);
  } else if (cleared && n.instruments.size() > 1) {
    // The feeds are gone, so their instruments go too: [5, 7, 8] becomes [5]. A tape that had no
    // feeds keeps its whole list.
    n.instruments.resize(1);
  }
  // Catches a new tape whose document names no instrument, an empty list, and `instrument` 0,
  // which the range above lets through.
  if (n.instruments.empty() || n.instruments.front() == 0) return std::unexpected(kNeedsInstrument);
  return {};
}

}  // namespace

// The match is exact, so "Buy" gives none. The numbers are also the indexes of kAggressor in
// tape_settings_to_json.
std::optional<uint8_t> aggressor_from_text(std::string_view text) {
  if (text == "all") return 0;
  if (text == "buy") return 1;
  if (text == "sell") return 2;
  return std::nullopt;
}

// Starts from an empty set, so [] allows no venue at all. Names and codes may be mixed in one
// array, and a repeat just sets the same bit again.
std::expected<std::bitset<256>, Msg> read_tape_venues(const JsonValue& x) {
  std::bitset<256> set;
  if (x.is_null()) return set.set();
  if (!x.is_array()) return std::unexpected("venues must be null or an array");
  for (const JsonValue& e : x.arr) {
    if (e.is_string()) {
      auto code = core::venue_from_name(e.s);
      if (!code) return std::unexpected("unknown venue " + core::json_to_string(e));
      set.set(static_cast<size_t>(*code));
      continue;
    }
    auto i = core::json_as_i64(e);
    if (!i || *i < 0 || *i > 255) return std::unexpected("bad venue " + core::json_to_string(e));
    set.set(static_cast<size_t>(*i));
  }
  return set;
}

// Turns the checked list into the fixed array the settings hold. An absent member stays none, so
// the caller can keep its current order.
std::expected<std::optional<std::array<uint8_t, kTapeColumns>>, Msg> read_tape_column_order(const JsonValue& obj) {
  auto order = read_column_order(obj, kTapeColumnNames);
  if (!order) return std::unexpected(order.error());
  if (!*order) return std::nullopt;
  std::array<uint8_t, kTapeColumns> out{};
  std::copy_n((*order)->begin(), std::min((*order)->size(), kTapeColumns), out.begin());
  return out;
}

std::expected<bool, Msg> read_tape_column_widths(const JsonValue& obj, std::array<float, kTapeColumns>& widths) {
  return read_column_widths(obj, kTapeColumnNames, widths);
}

// Everything is read into a copy that replaces `s` on the last step, so an early return leaves the
// tape untouched. The order of the reads decides which message is shown when several members are
// bad.
std::expected<void, Msg> tape_settings_from_json(TapeSettings& s, const JsonValue& v) {
  if (!v.is_object()) return std::unexpected("tape settings must be an object");
  TapeSettings n = s;
  QX_DOC_TRY(detail::feed_or_null_into(v, "primary_feed", n.primary_feed));
  // Gets both the copy and the untouched settings, since the rules for overlays depend on what the
  // tape had before.
  QX_DOC_TRY(read_instruments(n, s, v));
  QX_DOC_TRY(int_into(v, "min_qty", 0, INT64_MAX, n.min_qty));
  {
    auto a = json_read_text(v, "aggressor");
    if (!a) return std::unexpected(a.error());
    if (*a) {
      const std::optional<uint8_t> side = aggressor_from_text(**a);
      if (!side) return std::unexpected("aggressor " + quoted(**a) + ": expected \"all\", \"buy\" or \"sell\"");
      n.aggressor = *side;
    }
  }
  // Looked up directly because null has a meaning here, every venue, while an absent member keeps
  // the current set.
  if (const JsonValue* venues = json_object_get(v, "venues")) {
    auto set = read_tape_venues(*venues);
    if (!set) return std::unexpected(set.error());
    n.venues = *set;
  }
  QX_DOC_TRY(int_into(v, "rows", 1, 100000, n.rows));
  QX_DOC_TRY(int_into(v, "large_lot", 0, INT64_MAX, n.large_lot));
  QX_DOC_TRY(bool_into(v, "large_only", n.large_only));
  QX_DOC_TRY(int_into(v, "min_notional", 0, INT64_MAX, n.min_notional));
  {
    auto order = read_tape_column_order(v);
    if (!order) return std::unexpected(order.error());
    if (*order) n.column_order = **order;
    // Writes straight into the copy's array, so a bad width found part way never reaches `s`.
    auto widths = read_tape_column_widths(v, n.column_widths);
    if (!widths) return std::unexpected(widths.error());
    QX_DOC_TRY(detail::size_into(v, n.size));
  }
  s = std::move(n);
  return {};
}

// The defaults hold no instrument, so the document must name one: an empty object is refused.
std::expected<TapeSettings, Msg> tape_settings_new(const JsonValue& v) {
  TapeSettings s;
  auto r = tape_settings_from_json(s, v);
  if (!r) return std::unexpected(r.error());
  return s;
}

JsonValue tape_settings_to_json(const TapeSettings& s) {
  const auto str = [](std::string_view t) { return core::json_string_value(t); };
  JsonValue ids = JsonValue::array(), feeds = JsonValue::array(), order = JsonValue::array(),
            widths = JsonValue::object();
  for (uint32_t id : s.instruments) ids.arr.push_back(JsonValue::integer(id));
  for (const core::FeedRef& f : s.overlay_feeds) feeds.arr.push_back(core::feed_ref_to_json(f));
  // The remainder keeps the index inside the name table whatever the stored byte is; 7 would give
  // column 2, "size".
  for (uint8_t id : s.column_order) order.arr.push_back(str(kTapeColumnNames[id % kTapeColumns]));
  for (size_t i = 0; i < kTapeColumns; ++i)
    widths.obj.emplace_back(std::string(kTapeColumnNames[i]), JsonValue::floating(s.column_widths[i]));
  JsonValue venues = JsonValue::null();
  // Only the full set of 256 becomes null. Any other set is listed, and the empty one is written
  // as [], which reads back as no venue.
  if (!s.venues.all()) {
    venues = JsonValue::array();
    for (size_t code = 0; code < 256; ++code) {
      if (!s.venues.test(code)) continue;
      const std::string_view name = core::venue_name(static_cast<core::VenueCode>(code));
      // Code 0 and codes without a name are written as numbers, because the text "unknown" would
      // not tell which code was meant. The reader takes both forms.
      if (code != 0 && name != "unknown")
        venues.arr.push_back(str(name));
      else
        venues.arr.push_back(JsonValue::integer(static_cast<int64_t>(code)));
    }
  }
  static constexpr std::string_view kAggressor[] = {"all", "buy", "sell"};
  return json_object_from({
      {"instruments", std::move(ids)},
      {"overlay_feeds", std::move(feeds)},
      {"primary_feed", s.primary_feed ? core::feed_ref_to_json(*s.primary_feed) : JsonValue::null()},
      {"min_qty", JsonValue::integer(s.min_qty)},
      {"aggressor", str(kAggressor[s.aggressor % 3])},
      {"venues", std::move(venues)},
      {"rows", JsonValue::integer(s.rows)},
      {"large_lot", JsonValue::integer(s.large_lot)},
      {"large_only", JsonValue::boolean(s.large_only)},
      {"min_notional", JsonValue::integer(s.min_notional)},
      {"column_order", std::move(order)},
      {"column_widths", std::move(widths)},
      {"size", window_size_to_json(s.size)},
  });
}

}  // namespace qx::sdk
