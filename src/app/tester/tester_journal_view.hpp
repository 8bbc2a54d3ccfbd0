#pragma once
// The journal's rows in the current ImGui window: only the rows of the visible band
// are laid out, each "HH:MM:SS.mmm  text"; a click asks "scroll:<ns>", a double
// click "seek:<ns>", and either selects the row.
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "app/tester/tester_runner.hpp"
#include "core/instrument.hpp"

namespace qx::app {

void tester_journal_rows(const std::vector<TesterJournalLine>& lines, std::optional<size_t>& selected,
                         std::vector<std::string>& actions, int64_t zone_offset_s);
// The same with each row's clock in the run's zone (daylight saving as at that row).
void tester_journal_rows(const std::vector<TesterJournalLine>& lines, std::optional<size_t>& selected,
                         std::vector<std::string>& actions, const core::SessionSpec& zone);

}  // namespace qx::app
