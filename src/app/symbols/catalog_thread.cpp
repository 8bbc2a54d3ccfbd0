// The catalogue thread. It holds a catalogue lock only to swap the index or the status
// line, never during a request, a file access or a sleep.
#include "app/symbols/catalog_thread.hpp"

#include <chrono>
#include <mutex>
#include <optional>
#include <string_view>
#include <thread>
#include <unordered_set>

#include "app/symbols/builtin.hpp"
#include "app/symbols/catalog.hpp"
#include "app/symbols/files.hpp"
#include "core/helpers.hpp"
#include "platform/thread.hpp"

namespace qx::app {

namespace {

// Keeps the venue rows on one background thread and turns them into published indexes. The thread
// calls load once, which seeds saved_rows_ and fetched_ms_ from disk, then loops over step, which
// compares the clock with fetched_ms_ and runs refresh when the list is too old. Saved and fetched
// rows take the same route: assemble, build, count for the status line, publish. The worker's
// fields have no lock because the loop's thread owns the worker; the test bases can be set from
// another thread, so g_bases_lock guards them.
std::mutex g_bases_lock;
std::optional<VenueListBases> g_test_bases;

std::string venue_symbol_text(const SymbolRow& r) {
  std::string s;
  s.reserve(r.venue.size() + 1 + r.symbol.size());
  s.append(r.venue).append(":").append(r.symbol);
  return s;
}

}  // namespace

// An entry of a venue outside these six counts in the total but in no venue figure, so the figures
// can add up to less than the total.
std::string catalog_status_text(std::span<const SymbolEntry> entries, std::string_view phrase) {
  size_t schwab = 0, coinbase = 0, binanceus = 0, binance = 0, kraken = 0, hyperliquid = 0;
  for (const SymbolEntry& e : entries) {
    if (e.venue == kVenueSchwab)
      ++schwab;
    else if (e.venue == kVenueCoinbase)
      ++coinbase;
    else if (e.venue == kVenueBinanceUs)
      ++binanceus;
    else if (e.venue == kVenueBinance)
      ++binance;
    else if (e.venue == kVenueKraken)
      ++kraken;
    else if (e.venue == kVenueHyperliquid)
      ++hyperliquid;
  }
  std::string s = core::count_text(entries.size(), "symbol");
  s.append(" (").append(phrase).append("): Schwab ").append(std::to_string(schwab));
  s.append(", Coinbase ").append(std::to_string(coinbase)).append(", Binance.US ").append(std::to_string(binanceus));
  s.append(", Binance ").append(std::to_string(binance)).append(", Kraken ").append(std::to_string(kraken));
  s.append(", Hyperliquid ").append(std::to_string(hyperliquid));
  return s;
}

SymbolCatalogWorker::SymbolCatalogWorker(std::string folder, VenueListBases bases, Clock now_ms)
    : folder_(std::move(folder)), bases_(std::move(bases)), now_ms_(std::move(now_ms)) {}

void SymbolCatalogWorker::load() {
  load_recent_symbols(folder_);
  const int64_t now = now_ms_();
  auto file = read_saved_symbol_index(folder_, now);
  // Without a saved list fetched_ms_ stays 0, so under a present-day clock the first step fetches
  // at once.
  if (!file) return;
  saved_rows_ = std::move(file->rows);
  fetched_ms_ = file->fetched_ms;
  SymbolIndex index =
      build_symbol_index(assemble_catalog_rows(saved_rows_, civil_date_from_unix_ms(now)), uint64_t(fetched_ms_));
  // The counts are read before the index is moved into the publish call.
  std::string status = catalog_status_text(index.entries, kCatalogPhraseSaved);
  publish_symbol_index(std::move(index), std::move(status));
}

// A failed refresh leaves fetched_ms_ alone, so the short sleep repeats until one succeeds. A list
// aged 23.5 hours still gets the hour's sleep and is refreshed at about 24.5 hours.
uint32_t SymbolCatalogWorker::sleep_secs() const {
  return now_ms_() - fetched_ms_ < kCatalogMaxAgeMs ? kCatalogSleepFreshSecs : kCatalogSleepStaleSecs;
}

uint32_t SymbolCatalogWorker::step() {
  // fetched_ms_ lies in [0, now] when read and is only ever set to now, so the age
  // cannot overflow; a clock that went back only delays the next refresh.
  if (now_ms_() - fetched_ms_ >= kCatalogMaxAgeMs) (void)refresh();
  return sleep_secs();
}

bool SymbolCatalogWorker::refresh() {
  VenueListsResult got = fetch_venue_lists(bases_);
  if (got.fresh_rows.empty()) {
    // With saved rows at hand the published index and its status stay as they are.
    if (saved_rows_.empty()) {
      symbol_catalog();
      set_symbol_catalog_status(std::string(kCatalogStatusOffline));
    }
    return false;
  }
  // When no venue failed, the fresh rows replace the old ones outright, which is how delisted
  // symbols disappear.
  if (got.failed_labels.empty()) {
    saved_rows_ = std::move(got.fresh_rows);
  } else {
    std::unordered_set<std::string> fetched;
    fetched.reserve(got.fresh_rows.size());
    for (const SymbolRow& r : got.fresh_rows) fetched.insert(venue_symbol_text(r));
    std::vector<SymbolRow> merged;
    merged.reserve(saved_rows_.size() + got.fresh_rows.size());
    // Fresh rows win over saved ones with the same key. Saved A:1, A:2, B:1 with A answering only
    // A:1 and B failing gives A:2, B:1, A:1: B keeps its row, and A:2 stays until a refresh
    // without failures.
    for (SymbolRow& r : saved_rows_)
      if (!fetched.contains(venue_symbol_text(r))) merged.push_back(std::move(r));
    merged.insert(merged.end(), std::make_move_iterator(got.fresh_rows.begin()),
                  std::make_move_iterator(got.fresh_rows.end()));
    saved_rows_ = std::move(merged);
  }
  // A partial success is stamped too, so a failed venue waits a day for its next request.
  fetched_ms_ = now_ms_();
  SymbolIndex index = build_symbol_index(assemble_catalog_rows(saved_rows_, civil_date_from_unix_ms(fetched_ms_)),
                                         uint64_t(fetched_ms_));
  std::string status = catalog_status_text(index.entries, kCatalogPhraseRefreshed);
  if (!got.failed_labels.empty()) {
    status += "; could not refresh: ";
    for (size_t i = 0; i < got.failed_labels.size(); ++i) {
      if (i) status += ", ";
      status += got.failed_labels[i];
    }
  }
  publish_symbol_index(std::move(index), std::move(status));
  // Only the venue rows are stored; load assembles them again for its own date.
  save_symbol_index_file(folder_, saved_rows_, fetched_ms_);
  return true;
}

VenueListBases catalog_venue_list_bases() {
  std::lock_guard g(g_bases_lock);
  return g_test_bases ? *g_test_bases : VenueListBases{};
}

void set_catalog_venue_list_bases_for_tests(VenueListBases bases) {
  std::lock_guard g(g_bases_lock);
  g_test_bases = std::move(bases);
}

VenueListBases venue_list_bases_at(std::string_view host_port) {
  const std::string base = "http://" + std::string(host_port);
  VenueListBases b;
  b.hyperliquid = b.binance = b.binanceus = base;
  return b;
}

void symbol_catalog_worker(const std::string& folder) {
  SymbolCatalogWorker worker(folder, catalog_venue_list_bases(), unix_now_ms);
  worker.load();
  for (;;) std::this_thread::sleep_for(std::chrono::seconds(worker.step()));
}

void start_symbol_catalog(const std::string& folder) {
  static std::once_flag once;
  std::call_once(once, [&] {
    symbol_catalog();
    try {
      // The folder is captured by copy because the detached thread outlives the caller's
      // reference.
      std::thread([folder] {
        platform::set_current_thread_name("qx-symbol-index");
        symbol_catalog_worker(folder);
      }).detach();
    } catch (...) {
      // No thread: the program runs on with the built-in list, as when offline.
    }
  });
}

}  // namespace qx::app
