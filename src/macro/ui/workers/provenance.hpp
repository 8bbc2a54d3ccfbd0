#pragma once
// Where each recorded number came from: one provenance card per series of the lake,
// built with the snapshot and shown as the hover text of its row.
#include <cstdint>
#include <string>

#include "macro/lake/load.hpp"

namespace qx::macro_ui {

// "YYYY-MM-DDTHH:MM:SS.nnnnnnnnnZ" of ns since 1970, earlier days for negative times.
std::string timestamp_text(int64_t ns);
// The card: source, file, batch, unit and dictionary, period, publication, vintage,
// retrieval, quality, sample size and the replay cutoff.
std::string series_card_text(const macro::SeriesSummary& s, int64_t as_of_ns);

}  // namespace qx::macro_ui
