// The process-wide catalogue and recent picks. Locks are held only to copy or swap;
// never during a search, a file access or a network request, never two at once.
#include "app/symbols/catalog.hpp"

#include <algorithm>
#include <atomic>
#include <mutex>
#include <optional>
#include <shared_mutex>

#include "app/symbols/detail/poison.hpp"
#include "app/symbols/detail/recents_writer.hpp"

namespace qx::app {

namespace {

constexpr size_t kMaxRecents = 12;

struct Catalog {
  std::shared_mutex index_mu;
  detail::PoisonFlag index_poison;
  SymbolIndexRef index;
  std::mutex status_mu;
  detail::PoisonFlag status_poison;
  std::string status;
  std::atomic<uint64_t> generation{1};
};

// Lives to the end of the process: detached threads may still read it at exit.
Catalog& catalog() {
  static Catalog* c = [] {
    auto* made = new Catalog;
    made->index =
        std::make_shared<const SymbolIndex>(build_symbol_index_builtin(civil_date_from_unix_ms(unix_now_ms())));
    made->status = std::string(kCatalogStatusLoading);
    return made;
  }();
  return *c;
}

}  // namespace

namespace detail {

Recents& recents() {
  static Recents* r = new Recents;
  return *r;
}

}  // namespace detail

SymbolIndex build_symbol_index_builtin(CivilDate today) {
  // Gated like every published list: closed venues' rows are never offered, not even
  // before the first fetched list arrives.
  return build_symbol_index(assemble_catalog_rows({}, today), 0);
}

void symbol_catalog() {
  (void)catalog();
}

SymbolIndexRef symbol_index_snapshot() {
  Catalog& c = catalog();
  std::shared_lock lock(c.index_mu);
  return c.index;
}

uint64_t symbol_catalog_generation() {
  return catalog().generation.load(std::memory_order_acquire);
}

std::string symbol_catalog_status() {
  Catalog& c = catalog();
  detail::PoisonGuard<std::mutex> g(c.status_mu, c.status_poison);
  return g.poisoned() ? std::string() : c.status;
}

std::string symbol_index_status_text() {
  symbol_catalog();
  return symbol_catalog_status();
}

void set_symbol_catalog_status(std::string status) {
  Catalog& c = catalog();
  detail::PoisonGuard<std::mutex> g(c.status_mu, c.status_poison);
  if (!g.poisoned()) c.status = std::move(status);
}

void publish_symbol_index(SymbolIndex index, std::string status) {
  Catalog& c = catalog();
  auto fresh = std::make_shared<const SymbolIndex>(std::move(index));
  SymbolIndexRef old;
  {
    detail::PoisonGuard<std::shared_mutex> g(c.index_mu, c.index_poison);
    if (!g.poisoned()) {
      old = std::move(c.index);
      c.index = std::move(fresh);
    }
  }
  old.reset();  // the old index is freed outside the lock when this was its last holder
  set_symbol_catalog_status(std::move(status));
  c.generation.fetch_add(1, std::memory_order_acq_rel);
}

std::vector<std::string> recent_symbols_list() {
  detail::Recents& r = detail::recents();
  detail::PoisonGuard<std::mutex> g(r.mu, r.poison);
  return g.poisoned() ? std::vector<std::string>{} : r.items;
}

void recent_symbols_push(std::string_view venue_symbol) {
  detail::Recents& r = detail::recents();
  std::optional<std::string> file;
  std::vector<std::string> items;
  {
    detail::PoisonGuard<std::mutex> g(r.mu, r.poison);
    if (g.poisoned()) return;
    std::erase(r.items, venue_symbol);
    r.items.insert(r.items.begin(), std::string(venue_symbol));
    if (r.items.size() > kMaxRecents) r.items.resize(kMaxRecents);
    if (!r.file) return;
    file = r.file;
    items = r.items;
  }
  detail::recents_writer_submit(std::move(*file), std::move(items));
}

}  // namespace qx::app
