// Time text readers on arbitrary input: RFC 3339, zone names, "HH:MM", and sessions
// built from the input's bytes.
#include <cstdint>
#include <cstring>
#include <string>
#include <string_view>

#include "core/time.hpp"

using namespace qx::core;

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const std::string_view text(reinterpret_cast<const char*>(data), size);

  if (const auto ns = parse_rfc3339_ns(text)) {
    // Our own text of the instant reads back to it.
    const std::string formatted = format_timestamp_ns_utc(*ns);
    const auto again = parse_rfc3339_ns(formatted);
    if (!again || *again != *ns) __builtin_trap();
  }
  if (const auto z = tz_from_name(text)) {
    const auto back = tz_from_name(tz_name(z->kind, z->offset));
    if (!back || *back != *z) __builtin_trap();
  }
  if (const auto m = parse_hhmm(text)) {
    if (*m > 1440 || format_hhmm(*m) != text) __builtin_trap();
  }

  if (size >= 18) {
    SessionSpec s;
    uint16_t tz;
    int64_t t;
    std::memcpy(&tz, data, 2);
    s.tz = static_cast<ZoneKind>(tz % 10);
    std::memcpy(&s.offset, data + 2, 2);
    std::memcpy(&s.open, data + 4, 2);
    std::memcpy(&s.close, data + 6, 2);
    s.open %= 1441;
    s.close %= 1441;
    s.days = data[8];
    std::memcpy(&t, data + 9, 8);
    // Keep the instant inside the years a session can sensibly be asked about.
    t %= int64_t{4} * 1000 * 1000 * 1000 * 1000 * 1000 * 1000;
    if (s.tz == ZoneKind::FixedOffset) s.offset %= 1440;
    const int64_t day = session_day_index(s, t);
    const SessionBounds b = session_bounds_for_day(s, day);
    if (b.end <= t) __builtin_trap();
    (void)tz_local_to_utc(s.tz, s.offset, t);
    (void)session_prev_trading_day(s.days, day);
    (void)datetime_from_unix_ns(t);
  }
  return 0;
}
