#include "app/symbols/suggestions.hpp"

#include <algorithm>
#include <optional>

#include "app/panels/link_offer.hpp"
#include "app/settings/symbol_match.hpp"
#include "app/symbols/symbol_index.hpp"
#include "shell/settings.hpp"

namespace qx::app {

std::vector<CatalogueEntry> symbol_suggestions(const std::vector<CatalogueEntry>* catalogue, std::string_view text,
                                               size_t limit) {
  if (!catalogue) return {};
  const std::string key = normalize_symbol_key(text);
  if (key.empty()) return {};
  // Ranked by the dialog's one rule: exact id, exact base, id start, base start, id holding
  // the key; then the quote's preference; then the id.
  std::vector<MatchProduct> products;
  products.reserve(catalogue->size());
  for (const CatalogueEntry& e : *catalogue) products.push_back({e.id, e.base, e.quote});
  std::vector<SymbolMatch> matches;
  size_t pos = 0;
  while (auto m = symbol_match_next(products, pos, key)) matches.push_back(*m);
  sort_symbol_matches(matches);
  std::vector<CatalogueEntry> out;
  for (size_t i = 0; i < matches.size() && i < std::min<size_t>(limit, 8); ++i)
    out.push_back({matches[i].product->id, matches[i].product->base, matches[i].product->quote});
  return out;
}

bool link_offer_due(const shell::SettingsStore& settings, const shell::DockLayout& layout) {
  for (const auto& m : settings.overrides)
    if (m.key == "link_offer_seen") return false;
  return link_offer_needed(layout);
}

}  // namespace qx::app
