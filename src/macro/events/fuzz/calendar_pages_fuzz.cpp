// Any page text must read into meetings and exceptions that keep their invariants.
#include <cstdint>
#include <cstdlib>
#include <string_view>

#include "macro/events/calendar_pages.hpp"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const std::string_view page(reinterpret_cast<const char*>(data), size);
  const auto meetings = qx::macro::fomc_meetings_from_page(page);
  for (size_t i = 0; i < meetings.size(); ++i) {
    // The first day can follow the decision day: "Mar/Mar" with "20-10" puts it 10 days later, so
    // the bound leaves room.
    if (meetings[i].first_day > meetings[i].decision_day + 366) std::abort();
    // Strict order shows both the sorting and that no decision day appears twice.
    if (i && !(meetings[i - 1].decision_day < meetings[i].decision_day)) std::abort();
  }
  for (const auto& e : qx::macro::wpsr_exceptions_from_page(page))
    if (e.release_day - e.week_ending < 1 || e.release_day - e.week_ending > 14) std::abort();
  (void)qx::macro::month_from_name(page.substr(0, 8));
  return 0;
}
