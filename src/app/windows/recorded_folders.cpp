/*
 * Matches the folders on disk against the names the store gives its venue codes, then asks the
 * store for each symbol's days.
 */
#include "app/windows/recorded_folders.hpp"

#include <map>

#include "store/format.hpp"

namespace qx::app {

std::vector<RecordedFolder> list_recorded_folders(const std::string& root) {
  std::map<std::string, core::VenueCode> venues;
  // The counter is an int because a uint8_t would wrap at 255 and never end; emplace keeps the
  // lowest code for a repeated name.
  for (int v = 1; v < 256; ++v) venues.emplace(store::store_venue_folder(uint8_t(v)), core::VenueCode(v));
  std::vector<RecordedFolder> out;
  for (const store::Subfolder& vf : store::store_list_subfolders(root, false)) {
    auto venue = venues.find(vf.name);
    if (venue == venues.end()) continue;
    for (const store::Subfolder& sf : store::store_list_subfolders(vf.path, false)) {
      auto days = store::store_list_days(root, uint8_t(venue->second), sf.name);
      if (!days || days->empty()) continue;
      out.push_back({venue->second, sf.name, std::move(*days)});
    }
  }
  return out;
}

}  // namespace qx::app
