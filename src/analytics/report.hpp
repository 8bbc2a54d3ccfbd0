#pragma once
// The plain-text report of everything the usage-data store holds, exactly as stored:
// whether counting is on, the server address, the install label, the batch the
// counters would make now, crashes noted for the next batch, and every file in
// pending/ and sent/ (JSON shown pretty; anything else as it is).
#include <string>

#include "analytics/store.hpp"

namespace qx::analytics {

std::string usage_report_text(UsageStore& s);

}  // namespace qx::analytics
