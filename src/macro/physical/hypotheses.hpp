#pragma once
// The fixed catalogue of signal-to-price hypotheses, written down before any data was
// looked at.
#include <vector>

#include "macro/physical/signal_link.hpp"

namespace qx::macro {

// The 19 entries, in catalogue order (cushing_brent first, wasde_wheat last).
std::vector<LinkHypothesis> link_hypotheses();

}  // namespace qx::macro
