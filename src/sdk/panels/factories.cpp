/*
 * Runs a panel kind's settings reader and rewraps its result around the base Panel; the panel
 * headers are needed because that pointer conversion requires complete derived types.
 */
#include "sdk/panels/factories.hpp"

#include "sdk/panels/dom/dom_panel.hpp"
#include "sdk/panels/tape/tape_panel.hpp"
#include "sdk/panels/watchlist/watchlist_panel.hpp"

namespace qx::sdk {
namespace {

template <class Made>
PanelMade boxed(Made made) {
  // Must come first: dereferencing a refused result is undefined.
  if (!made) return std::unexpected(std::move(made.error()));
  return std::unique_ptr<Panel>(std::move(*made));
}

}  // namespace

PanelMade make_dom_panel(const core::JsonValue& config) {
  return boxed(dom_from_settings(config));
}

PanelMade make_tape_panel(const core::JsonValue& config) {
  return boxed(tape_from_settings_object(config));
}

PanelMade make_watchlist_panel(const core::JsonValue& config) {
  return boxed(watchlist_from_settings_object(config));
}

}  // namespace qx::sdk
