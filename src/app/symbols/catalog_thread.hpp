#pragma once
// The catalogue thread: loads the recent picks and the saved venue lists at start,
// then refreshes the venue lists once a day and publishes each new index.
#include <cstdint>
#include <functional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "app/symbols/symbol_index.hpp"
#include "app/symbols/venue_lists.hpp"

namespace qx::app {

inline constexpr std::string_view kCatalogPhraseSaved = "from the saved list";
inline constexpr std::string_view kCatalogPhraseRefreshed = "refreshed today";
inline constexpr std::string_view kCatalogStatusOffline =
    "offline: only the built-in symbols are searchable (retrying)";

// A list is refreshed once it is this old; checks sleep an hour, or ten minutes while stale.
inline constexpr int64_t kCatalogMaxAgeMs = 86'400'000;
inline constexpr uint32_t kCatalogSleepFreshSecs = 3600;
inline constexpr uint32_t kCatalogSleepStaleSecs = 600;

// "N symbols (phrase): Schwab n, Coinbase n, Binance.US n, Binance n, Kraken n, Hyperliquid n".
std::string catalog_status_text(std::span<const SymbolEntry> entries, std::string_view phrase);

// The catalogue thread's work with its clock and the venues' addresses handed in.
class SymbolCatalogWorker {
 public:
  using Clock = std::function<int64_t()>;  // milliseconds since 1970 UTC, 0 before 1970
  SymbolCatalogWorker(std::string folder, VenueListBases bases, Clock now_ms);

  // Loads the recent picks and the saved list, publishing the latter at once.
  void load();
  // One pass of the loop: refreshes when the list is a day old; returns the seconds to sleep.
  uint32_t step();
  // Fetches the three lists, merges, publishes and saves; false when no venue gave a row.
  bool refresh();

  int64_t fetched_ms() const { return fetched_ms_; }
  const std::vector<SymbolRow>& saved_rows() const { return saved_rows_; }

 private:
  uint32_t sleep_secs() const;

  std::string folder_;
  VenueListBases bases_;
  Clock now_ms_;
  std::vector<SymbolRow> saved_rows_;
  int64_t fetched_ms_ = 0;
};

// Where the thread asks for the venues' lists: the venues themselves, or the bases a
// test run set (any thread; taken when the thread starts).
VenueListBases catalog_venue_list_bases();
void set_catalog_venue_list_bases_for_tests(VenueListBases bases);
// All three lists at one address ("127.0.0.1:port", plain HTTP).
VenueListBases venue_list_bases_at(std::string_view host_port);

// The thread body: load, then step and sleep for ever.
[[noreturn]] void symbol_catalog_worker(const std::string& folder);

// Starts the thread "qx-symbol-index" once per process (later calls do nothing); the
// catalogue exists on return. A thread that cannot start leaves the built-in list.
void start_symbol_catalog(const std::string& folder);

}  // namespace qx::app
