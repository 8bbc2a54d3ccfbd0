// Any bytes as a release schedule: read without a crash, every summary valid UTF-8 (the
// reader decodes lossily), and the same answer read twice.
#include <cstdint>
#include <cstdlib>
#include <string_view>

#include "fund/sources/ics.hpp"
#include "net/http.hpp"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  using namespace qx::fund;
  const std::string_view in(reinterpret_cast<const char*>(data), size);
  const IcsCalendar a = ics_read_calendar(in);
  for (const IcsEvent& e : a.events)
    if (qx::net::lossy_utf8(e.summary) != e.summary) std::abort();
  const IcsCalendar b = ics_read_calendar(in);
  if (a.events.size() != b.events.size() || a.skipped != b.skipped) std::abort();
  for (size_t i = 0; i < a.events.size(); ++i)
    if (a.events[i].time_ns != b.events[i].time_ns || a.events[i].summary != b.events[i].summary) std::abort();
  (void)ics_zone_from_name(in);
  (void)ics_unescape_text(in);
  return 0;
}
