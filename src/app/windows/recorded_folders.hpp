#pragma once
// The walk the recordings windows share: venue folder / symbol folder / recorded days.
#include <string>
#include <vector>

#include "core/instrument.hpp"
#include "store/hist.hpp"

namespace qx::app {

struct RecordedFolder {
  core::VenueCode venue{};
  std::string symbol;                    // the instrument folder's name
  std::vector<store::RecordedDay> days;  // oldest first, at least one
};

// Every instrument folder under a known venue folder of `root` that holds a recorded
// day, in the order the folders are read; links and unreadable folders are left out.
std::vector<RecordedFolder> list_recorded_folders(const std::string& root);

}  // namespace qx::app
