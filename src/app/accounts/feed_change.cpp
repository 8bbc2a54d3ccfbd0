// Combining venues and comparing symbols without the window.
#include "app/accounts/feed_change.hpp"

#include <algorithm>

#include "app/accounts/symbol_switch.hpp"
#include "app/connection/venue_checks.hpp"
#include "app/symbols/builtin.hpp"
#include "core/trim.hpp"
#include "sdk/docs/chart_sections.hpp"

namespace qx::app {

namespace {

// Changes ASCII letters only, so other bytes pass through as they are and the result does not
// depend on the locale: " btc-usd " becomes "BTC-USD".
std::string trimmed_upper(std::string_view s) {
  std::string out(core::trim_ascii_white(s));
  for (char& c : out)
    if (c >= 'a' && c <= 'z') c = char(c - 'a' + 'A');
  return out;
}

// A refusal is a FeedChange whose done stays false and whose edited list stays empty; only the
// text is filled.
FeedChange refused(std::string text) {
  FeedChange c;
  c.text = std::move(text);
  return c;
}

}  // namespace

std::vector<std::pair<std::string_view, std::string_view>> feed_venue_choices() {
  std::vector<std::pair<std::string_view, std::string_view>> out;
  // The order matters: feed_add_dialog_for proposes the first entry that qualifies. The lookup is
  // dereferenced without a test, so an id added here must be one that venue_from_name knows.
  for (const std::string_view id : {"binance", "hyperliquid", "binanceus", "coinbase", "kraken"})
    out.emplace_back(id, core::venue_source_name(*core::venue_from_name(id)));
  return out;
}

std::string instrument_for_venue_symbol(std::string_view venue, std::string_view symbol) {
  const core::SplitSymbol split = core::multifeed_split_symbol(symbol);
  const std::string_view base = split.base.view();
  // The empty test is needed on its own, because all_of is true for an empty range and a bare
  // suffix such as "-PERP" would be returned.
  if (base.empty() || !std::all_of(base.begin(), base.end(), [](char c) {
        return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9');
      }))
    return {};
  const std::string b(base);
  if (venue == "hyperliquid") return b + "-PERP";
  if (venue == "coinbase") return b + "-USD";
  if (venue == "kraken") return b + "/USD";
  // Used for both binance and binanceus, and for any venue name not matched above.
  return b + "USDT";
}

void feed_add_pick_exchange(FeedAddDialog& d, std::string_view venue, std::string_view main_symbol) {
  d.exchange = std::string(venue);
  // A symbol that differs from the last suggestion was typed by the user and is kept; only the
  // exchange changes. When no suggestion can be made both strings become empty, which still counts
  // as unedited, so the next pick suggests again.
  if (d.symbol != d.suggested) return;
  d.suggested = instrument_for_venue_symbol(venue, main_symbol);
  d.symbol = d.suggested;
}

FeedAddDialog feed_add_dialog_for(uint64_t panel, const shell::InstrumentRef& ref, bool book, bool trades,
                                  bool compare) {
  const std::string_view own = core::venue_name(ref.venue);
  std::string venue;
  for (const auto& [name, label] : feed_venue_choices())
    if (name != own && venue_available(name)) {
      venue = std::string(name);
      break;
    }
  // Second round, when no other venue is available: the panel's own venue is now accepted too. If
  // that fails as well, "binance" fills the field, and plan_panel_feed_change checks availability
  // again before anything is added.
  if (venue.empty())
    for (const auto& [name, label] : feed_venue_choices())
      if (venue_available(name)) {
        venue = std::string(name);
        break;
      }
  if (venue.empty()) venue = "binance";
  FeedAddDialog d;
  d.exchange = venue;
  d.suggested = instrument_for_venue_symbol(venue, ref.symbol.view());
  // Symbol and suggestion must start out equal, or feed_add_pick_exchange would take the symbol
  // for a user's edit.
  d.symbol = d.suggested;
  d.panel = panel;
  d.show_dom = book;
  d.show_tape = trades;
  d.show_chart = compare;
  return d;
}

// Edits config in place. Settings that are not an object are replaced by an empty one, and an
// "overlay_feeds" value that can't be parsed counts as an empty list and is overwritten.
std::expected<void, std::string> add_overlay_feed(core::JsonValue& config, const core::FeedRef& feed, uint32_t own_slot,
                                                  bool combined_book) {
  if (feed.instrument == own_slot) return std::unexpected("That is already this symbol's main feed.");
  if (!config.is_object()) config = core::JsonValue::object();
  std::vector<core::FeedRef> list;
  if (const core::JsonValue* v = core::json_object_get(config, "overlay_feeds"))
    if (auto r = core::parse_feed_refs(*v)) list = std::move(*r);
  const bool present =
      std::any_of(list.begin(), list.end(), [&](const core::FeedRef& f) { return f.instrument == feed.instrument; });
  // A feed already in the list is not an error and does not count against the limit. The call
  // still goes on, so a DOM that has the feed gets "combined_book" switched on.
  if (!present) {
    if (list.size() >= core::kMaxOverlayFeeds)
      return std::unexpected("At most " + std::to_string(core::kMaxOverlayFeeds) + " extra feeds per symbol.");
    list.push_back(feed);
  }
  core::json_object_insert(config, "overlay_feeds", core::feed_refs_to_json(list));
  if (combined_book) core::json_object_insert(config, "combined_book", core::JsonValue::boolean(true));
  return {};
}

std::expected<void, std::string> add_compare_overlay(core::JsonValue& config, const core::FeedRef& feed,
                                                     uint32_t own_slot, uint8_t mode, uint8_t side) {
  if (feed.instrument == own_slot) return std::unexpected("A chart cannot be compared with itself.");
  if (!config.is_object()) config = core::JsonValue::object();
  std::vector<sdk::CompareOverlay> list;
  if (const core::JsonValue* v = core::json_object_get(config, "compare"))
    if (auto r = sdk::read_compare_settings(*v)) list = std::move(*r);
  // Removing the old entry before counting lets a full chart change a line it already has: four
  // lines drop to three, pass the test and become four again. A fifth instrument removes nothing
  // and is refused. The replaced line moves to the end of the list.
  std::erase_if(list, [&](const sdk::CompareOverlay& o) { return o.feed.instrument == feed.instrument; });
  if (list.size() > 3)
    return std::unexpected("At most " + std::to_string(sdk::kMaxCompareOverlays) + " overlays per chart.");
  sdk::CompareOverlay o;
  o.feed = feed;
  o.mode = mode;
  o.side = side;
  list.push_back(o);
  core::json_object_insert(config, "compare", sdk::compare_settings_to_json(list));
  return {};
}

// The result includes the panel itself when its kind is one of the three. A panel without an
// instrument gives an empty list.
std::vector<std::pair<uint64_t, std::string>> panels_of_slot(const shell::DockLayout& layout, uint64_t panel) {
  std::vector<std::pair<uint64_t, std::string>> out;
  const auto own = shell::layout_panel_instrument(layout, panel);
  if (!own) return out;
  for (const shell::DockPanel* p : shell::layout_all_panels(layout))
    if ((p->kind == "chart" || p->kind == "tape" || p->kind == "dom") &&
        shell::layout_panel_instrument(layout, p->id) == own)
      out.emplace_back(p->id, p->kind);
  return out;
}

// The tests run from the request itself to the layout, and the first that fails decides the text
// the user sees.
FeedChange plan_panel_feed_change(shell::DockLayout& layout, const FeedAddDialog& r) {
  const std::string symbol = trimmed_upper(r.symbol);
  const auto venue = core::venue_from_name(r.exchange);
  if (!venue || symbol.empty() || symbol.size() > 31) return refused("That symbol name is not valid.");
  // Schwab symbols skip the venue's spelling rule; for them only the empty and 31-byte limits
  // above apply here.
  if (*venue != core::VenueCode::Schwab && !symbol_valid_for_venue(*venue, symbol))
    return refused("That symbol name is not valid.");
  if (!venue_available(core::venue_name(*venue))) return refused(venue_unavailable_text(venue_display_name(*venue)));
  const auto own = shell::layout_panel_instrument(layout, r.panel);
  // Slots count from 1, with 0 meaning no instrument: slot 1 is instruments[0]. Both ends are
  // checked before the table is indexed.
  if (!own || *own == 0 || *own > layout.instruments.size()) return refused("This panel has no symbol.");
  const shell::InstrumentRef main = layout.instruments[*own - 1];
  shell::InstrumentRef wanted;
  wanted.venue = *venue;
  wanted.symbol = *core::symbol_from_text(symbol);
  if (wanted == main) return refused("That is already this symbol's main feed.");
  // Merging books or trades needs the same base asset. A chart draws the other symbol as a line of
  // its own, so ticking only the chart skips this test.
  if ((r.show_dom || r.show_tape) && !core::symbol_eq(core::multifeed_split_symbol(main.symbol.view()).base,
                                                      core::multifeed_split_symbol(symbol).base))
    return refused(
        "DOMs and tapes only combine feeds of the same asset. Tick only the chart to compare a different symbol.");
  if (!r.show_dom && !r.show_tape && !r.show_chart) return refused("Tick at least one place to show it.");

  // Every edit is made on a copy of the layout; the layout takes it only once every
  // panel accepted, so a refusal half-way leaves nothing changed.
  shell::DockLayout next = layout;
  FeedChange change;
  // Has to be asked before the instrument is interned below; afterwards the table would always
  // contain it and the text would never say "connecting to it".
  change.new_instrument = !shell::layout_has_instrument(next.instruments, wanted);
  core::FeedRef feed;
  // Interned into the copy, so a later refusal also drops the new table entry.
  feed.instrument = shell::layout_intern_instrument(next, wanted);
  feed.venue = *venue;
  feed.symbol = wanted.symbol;
  for (const auto& [id, kind] : panels_of_slot(next, r.panel)) {
    shell::DockPanel* p = shell::layout_find_panel_mut(next, id);
    if (!p) continue;
    const uint32_t slot = shell::layout_panel_instrument(next, id).value_or(0);
    core::JsonValue config = p->settings;
    std::expected<void, std::string> ok;
    // A panel whose box is not ticked reaches the continue and stays out of change.edited. Only a
    // DOM passes true, which turns on its combined book.
    if (kind == "chart" && r.show_chart)
      ok = add_compare_overlay(config, feed, slot, r.line_scale, r.scale_side);
    else if (kind == "tape" && r.show_tape)
      ok = add_overlay_feed(config, feed, slot, false);
    else if (kind == "dom" && r.show_dom)
      ok = add_overlay_feed(config, feed, slot, true);
    else
      continue;
    if (!ok) return refused(ok.error());
    // Copied here and moved on the next line; in the other order the panel would receive a
    // moved-from value.
    p->settings = config;
    change.edited.emplace_back(id, std::move(config));
  }
  // Happens when the ticked places do not exist, for example only the chart ticked while the
  // symbol is shown in a DOM alone.
  if (change.edited.empty()) return refused("There is no panel of this symbol to add it to.");
  const std::string label = std::string(venue_display_text(*venue)) + " " + symbol;
  // The only write to the caller's layout; each return above it leaves the layout as it was.
  layout = std::move(next);
  change.done = true;
  change.text = label + (change.new_instrument ? " added: connecting to it." : " added.");
  return change;
}

}  // namespace qx::app
