/*
 * Passes each instrument's venue code through idle_feed_venue_label and keeps the first occurrence
 * of each text; connecting_source_names then filters that finished list by a shared atomic flag.
 */
#include "app/connection/feed_sources.hpp"

#include <algorithm>

#include "app/connection/idle_feed.hpp"
#include "app/connection/source_worker.hpp"

namespace qx::app {

std::vector<std::string_view> describe_feed_sources(const std::vector<shell::InstrumentRef>& instruments) {
  // The list holds views, not copies, so the label text behind them has to outlive it.
  std::vector<std::string_view> names;
  for (const shell::InstrumentRef& r : instruments) {
    const std::string_view name = idle_feed_venue_label(uint8_t(r.venue));
    if (std::find(names.begin(), names.end(), name) == names.end()) names.push_back(name);
  }
  return names;
}

std::vector<std::string_view> connecting_source_names(const std::vector<shell::InstrumentRef>& instruments) {
  const bool signin_missing = schwab_signin_needed.load(std::memory_order_relaxed);
  std::vector<std::string_view> names = describe_feed_sources(instruments);
  if (signin_missing) std::erase(names, std::string_view("Schwab"));
  return names;
}

}  // namespace qx::app
