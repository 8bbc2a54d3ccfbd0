#pragma once
// Helpers of the dialogs: the product suggestions under the "Add a symbol"
// field, and whether the one-time link offer is due.
#include <cstddef>
#include <string>
#include <string_view>
#include <vector>

namespace qx::shell {
struct DockLayout;
struct SettingsStore;
}  // namespace qx::shell

namespace qx::app {

// One product of a venue's catalogue.
struct CatalogueEntry {
  std::string id;  // "BTC-USD"
  std::string base;
  std::string quote;
  friend bool operator==(const CatalogueEntry&, const CatalogueEntry&) = default;
};

// The catalogue entries matching `text`, best first, at most min(limit, 8):
// exact id, exact base, id prefix, base prefix, id containing the text; then
// USD, USDC, USDT, EUR, GBP, BTC quotes before others; then by id.
std::vector<CatalogueEntry> symbol_suggestions(const std::vector<CatalogueEntry>* catalogue, std::string_view text,
                                               size_t limit);

// The link offer is due: not answered (neither in the settings nor in the
// layout) and the layout holds an unlinked chart with a DOM or a tape.
bool link_offer_due(const shell::SettingsStore& settings, const shell::DockLayout& layout);

}  // namespace qx::app
