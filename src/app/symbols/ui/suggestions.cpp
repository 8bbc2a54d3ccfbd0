#include "app/symbols/suggestions.hpp"

#include <algorithm>
#include <optional>

#include "app/panels/link_offer.hpp"
#include "app/symbols/symbol_index.hpp"
#include "shell/settings.hpp"

namespace qx::app {
namespace {

std::optional<int> match_rank(const CatalogueEntry& e, const std::string& key) {
  const std::string id = normalize_symbol_key(e.id), base = normalize_symbol_key(e.base);
  if (id == key) return 0;
  if (base == key) return 1;
  if (id.starts_with(key)) return 2;
  if (base.starts_with(key)) return 3;
  if (id.find(key) != std::string::npos) return 4;
  return std::nullopt;
}

int quote_preference(std::string_view quote) {
  static constexpr std::string_view kOrder[] = {"USD", "USDC", "USDT", "EUR", "GBP", "BTC"};
  for (size_t i = 0; i < std::size(kOrder); ++i)
    if (quote == kOrder[i]) return int(i);
  return 6;
}

}  // namespace

std::vector<CatalogueEntry> symbol_suggestions(const std::vector<CatalogueEntry>* catalogue, std::string_view text,
                                               size_t limit) {
  if (!catalogue) return {};
  const std::string key = normalize_symbol_key(text);
  if (key.empty()) return {};
  struct Ranked {
    int rank, quote;
    const CatalogueEntry* e;
  };
  std::vector<Ranked> ranked;
  for (const CatalogueEntry& e : *catalogue)
    if (auto r = match_rank(e, key)) ranked.push_back({*r, quote_preference(e.quote), &e});
  std::stable_sort(ranked.begin(), ranked.end(), [](const Ranked& a, const Ranked& b) {
    if (a.rank != b.rank) return a.rank < b.rank;
    if (a.quote != b.quote) return a.quote < b.quote;
    return a.e->id < b.e->id;
  });
  std::vector<CatalogueEntry> out;
  for (size_t i = 0; i < ranked.size() && i < std::min<size_t>(limit, 8); ++i) out.push_back(*ranked[i].e);
  return out;
}

bool link_offer_due(const shell::SettingsStore& settings, const shell::DockLayout& layout) {
  for (const auto& m : settings.overrides)
    if (m.key == "link_offer_seen") return false;
  return link_offer_needed(layout);
}

}  // namespace qx::app
