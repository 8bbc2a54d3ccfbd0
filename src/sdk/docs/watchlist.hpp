#pragma once
// A chart's navigation settings ("nav") and the watchlist panel's settings
// document: the records, their readers and writers.
#include <array>
#include <cstdint>
#include <expected>
#include <optional>
#include <string>
#include <vector>

#include "core/json.hpp"
#include "core/multifeed.hpp"
#include "sdk/docs/keys.hpp"

namespace qx::sdk {

enum class CrosshairMode : uint8_t { Normal = 0, Magnet = 1, Off = 2 };

// The navigation switches of a chart. A caller that runs a zoom animation stops it
// when smooth_zoom reads false.
struct NavState {
  CrosshairMode crosshair = CrosshairMode::Normal;
  bool legend = true;
  bool kinetic = true;
  bool smooth_zoom = true;
  bool operator==(const NavState&) const = default;
};
// Applies members one by one as read, so a failure leaves the earlier ones applied:
// callers try it on a copy first.
std::expected<void, Msg> read_nav_settings(NavState& s, const JsonValue& v);
JsonValue nav_settings_to_json(const NavState& s);

inline constexpr size_t kWatchlistColumns = 9;
inline constexpr std::string_view kWatchlistColumnNames[kWatchlistColumns] = {
    "symbol", "last", "change", "buyers", "sellers", "volume", "net", "high", "low"};

// One element of "row_feeds": a feed that was read, or the element as it was given
// when it could not be read, kept so that the next save writes it back.
struct RowFeedEntry {
  std::optional<core::FeedRef> feed;
  JsonValue raw;
};

// One watchlist row, made from a feed that was read.
struct WatchlistRow {
  core::Symbol label;  // empty when made
  uint32_t instrument = 0;
  uint32_t color = 0;  // RGBA8 by venue
  core::VenueCode venue = core::VenueCode::None;
};
bool operator==(const WatchlistRow& a, const WatchlistRow& b);

struct WatchlistSettings {
  std::vector<RowFeedEntry> row_feeds;
  std::vector<WatchlistRow> rows;
  std::vector<uint32_t> instruments;
  std::array<uint8_t, kWatchlistColumns> column_order{0, 1, 2, 3, 4, 5, 6, 7, 8};
  std::array<float, kWatchlistColumns> column_widths{1, 1, 1, 1, 1, 1, 1, 1, 1};
  WindowSize size{360, 400};
  // Raised whenever the rows are replaced: the panel empties its per-row data then.
  uint64_t rows_generation = 0;
};

// The colour of a row by the venue of its feed.
uint32_t watchlist_row_color(core::VenueCode venue);

// Checks the whole object, then applies it. On success the value is a notice for the
// user ("" when none): it names the row feeds that could not be read and are kept
// as they were given.
std::expected<std::string, Msg> read_watchlist_settings(WatchlistSettings& s, const JsonValue& v);
// A new watchlist from its settings object.
std::expected<WatchlistSettings, Msg> watchlist_from_settings(const JsonValue& v);
// "instruments", "row_feeds", "column_order", "column_widths", "size".
JsonValue watchlist_settings_to_json(const WatchlistSettings& s);

}  // namespace qx::sdk
