// The watchlist settings document, 5 members written in this order: instruments
// (ids), row_feeds (feed objects; elements that could not be read are kept and written
// back as they came), column_order (the 9 column names), column_widths (9 numbers by
// name, 0.2..=6), size ([w, h]). And the chart's "nav" object: crosshair ("normal",
// "magnet", "off"), legend, kinetic, smooth_zoom.
#include "sdk/docs/watchlist.hpp"

#include <cstring>

namespace qx::sdk {

using core::json_object_get;

// Writes straight into the caller's state, member by member, so after an error the members read
// earlier keep their new values. A caller that needs all or nothing has to pass a copy.
std::expected<void, Msg> read_nav_settings(NavState& s, const JsonValue& v) {
  if (!v.is_object()) return std::unexpected("nav settings must be an object");
  // The readers used here return two layers: an error when the member has the wrong type, and an
  // empty optional when it is absent, which leaves the current setting alone.
  auto c = json_read_text(v, "crosshair");
  if (!c) return std::unexpected(c.error());
  if (*c) {
    if (**c == "normal")
      s.crosshair = CrosshairMode::Normal;
    else if (**c == "magnet")
      s.crosshair = CrosshairMode::Magnet;
    else if (**c == "off")
      s.crosshair = CrosshairMode::Off;
    else
      return std::unexpected("nav.crosshair " + quoted(**c) + ": expected normal, magnet or off");
  }
  // Each pair holds a pointer into s, so the loop assigns the real flags. Their order matters on
  // failure: a bad kinetic is reported after legend has been applied.
  for (auto [key, field] :
       {std::pair{"legend", &s.legend}, std::pair{"kinetic", &s.kinetic}, std::pair{"smooth_zoom", &s.smooth_zoom}}) {
    auto b = json_read_bool(v, key);
    if (!b) return std::unexpected(b.error());
    if (*b) *field = **b;
  }
  return {};
}

JsonValue nav_settings_to_json(const NavState& s) {
  // Indexed by the numeric value of the enum, so the names must stay in the order of its values.
  // Anything above 2 is written as "off".
  static constexpr std::string_view kModes[] = {"normal", "magnet", "off"};
  return json_object_from_pairs4(
      {"crosshair", core::json_string_value(kModes[std::min<size_t>(static_cast<size_t>(s.crosshair), 2)])},
      {"legend", JsonValue::boolean(s.legend)}, {"kinetic", JsonValue::boolean(s.kinetic)},
      {"smooth_zoom", JsonValue::boolean(s.smooth_zoom)});
}

// Decides whether read_watchlist_settings sees its rows as changed: label text, instrument, colour
// and venue count, and nothing else is compared.
bool operator==(const WatchlistRow& a, const WatchlistRow& b) {
  return a.label.view() == b.label.view() && a.instrument == b.instrument && a.color == b.color && a.venue == b.venue;
}

// Venues without a case of their own share the default colour. For code 3, 0x56B4E9 becomes
// 0xFFE9B456: 0x56 moves to the lowest byte, 0xB4 stays in place and 0xE9 moves up to the third.
uint32_t watchlist_row_color(core::VenueCode venue) {
  uint32_t rgb;
  switch (static_cast<uint32_t>(venue)) {
    case 1:
      rgb = 0xA0A8B4;
      break;
    case 2:
      rgb = 0xF0E442;
      break;
    case 3:
      rgb = 0x56B4E9;
      break;
    case 10:
      rgb = 0xB48CF2;
      break;
    case 22:
      rgb = 0xD8CF3A;
      break;
    default:
      rgb = 0xE69F00;
  }
  // 0xRRGGBB to RGBA8 with red in the lowest byte, alpha 255.
  return ((rgb >> 16) & 0xFF) | (rgb & 0xFF00) | ((rgb & 0xFF) << 16) | 0xFF000000u;
}

// All changes go into the copy n, which replaces s only after the last check, so an error at any
// point leaves s untouched. Members that are absent keep their current values. The returned text
// is empty unless some feeds could not be read.
std::expected<std::string, Msg> read_watchlist_settings(WatchlistSettings& s, const JsonValue& v) {
  if (!v.is_object()) return std::unexpected("watchlist settings must be an object");
  WatchlistSettings n = s;
  std::string notice;
  const JsonValue* feeds = json_object_get(v, "row_feeds");
  // A row_feeds that is absent, null or not an array counts as not given: no error, and the
  // present feeds and rows stand.
  const bool feeds_given = feeds && feeds->is_array();
  if (feeds_given) {
    n.row_feeds.clear();
    std::vector<std::string> unread;
    for (const JsonValue& e : feeds->arr) {
      RowFeedEntry entry;
      auto f = core::parse_feed_ref(e);
      if (f)
        entry.feed = *f;
      else
        unread.push_back(core::json_to_string(e) + " (" + f.error() + ")");
      // The source element is kept beside the parsed feed, and an entry with no feed marks one
      // that could not be read. Both kinds go into the same list, which preserves their places for
      // the next save.
      entry.raw = e;
      n.row_feeds.push_back(std::move(entry));
    }
    if (!unread.empty()) {
      notice = unread.size() == 1
                   ? "row_feeds: kept 1 feed that could not be read: "
                   : "row_feeds: kept " + std::to_string(unread.size()) + " feeds that could not be read: ";
      for (size_t i = 0; i < unread.size(); ++i) notice += (i ? "; " : "") + unread[i];
    }
  }
  auto ids = json_read_instrument_ids(v);
  if (!ids) return std::unexpected(ids.error());
  if (*ids) n.instruments = **ids;
  auto order = read_column_order(v, kWatchlistColumnNames);
  if (!order) return std::unexpected(order.error());
  if (*order) std::copy((*order)->begin(), (*order)->end(), n.column_order.begin());
  // Starts from the widths already in n, so columns the document does not name keep theirs.
  auto widths = read_column_widths(v, kWatchlistColumnNames, n.column_widths);
  if (!widths) return std::unexpected(widths.error());
  auto size = json_read_window_size(v);
  if (!size) return std::unexpected(size.error());
  if (*size) n.size = **size;

  if (feeds_given) {
    std::vector<WatchlistRow> rows;
    // Rows exist only for feeds that were read: with three entries of which two are unread, one
    // row results.
    for (const RowFeedEntry& e : n.row_feeds) {
      if (!e.feed) continue;
      rows.push_back({core::Symbol{}, e.feed->instrument, watchlist_row_color(e.feed->venue), e.feed->venue});
    }
    // Rows are replaced and the generation raised only on a real difference, so sending the same
    // feeds twice leaves both alone. Order is part of the comparison, so swapping two different
    // feeds counts as a change.
    if (rows != n.rows) {
      n.rows = std::move(rows);
      ++n.rows_generation;
    }
  }
  s = std::move(n);
  return notice;
}

// Reads over default settings and drops the notice; a caller that wants to report unread feeds has
// to call read_watchlist_settings itself.
std::expected<WatchlistSettings, Msg> watchlist_from_settings(const JsonValue& v) {
  WatchlistSettings s;
  auto r = read_watchlist_settings(s, v);
  if (!r) return std::unexpected(r.error());
  return s;
}

JsonValue watchlist_settings_to_json(const WatchlistSettings& s) {
  JsonValue ids = JsonValue::array();
  for (uint32_t id : s.instruments) ids.arr.push_back(JsonValue::integer(id));
  JsonValue feeds = JsonValue::array();
  // A feed that was read is written in its standard form, an unread one exactly as it came, so an
  // element 7 is saved as 7 again.
  for (const RowFeedEntry& e : s.row_feeds) feeds.arr.push_back(e.feed ? core::feed_ref_to_json(*e.feed) : e.raw);
  JsonValue order = JsonValue::array();
  // The remainder keeps the index within the nine names whatever the stored id is.
  for (uint8_t id : s.column_order) order.arr.push_back(core::json_string_value(kWatchlistColumnNames[id % 9]));
  JsonValue widths = JsonValue::object();
  // Widths are stored by column id and written in that order, so rearranging column_order does not
  // move a width to another column.
  for (size_t i = 0; i < kWatchlistColumns; ++i)
    widths.obj.emplace_back(std::string(kWatchlistColumnNames[i]), JsonValue::floating(s.column_widths[i]));
  return json_object_from({{"instruments", std::move(ids)},
                           {"row_feeds", std::move(feeds)},
                           {"column_order", std::move(order)},
                           {"column_widths", std::move(widths)},
                           {"size", window_size_to_json(s.size)}});
}

}  // namespace qx::sdk
