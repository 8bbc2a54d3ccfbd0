#pragma once
// Date readers and the calendar helpers the fundamentals sources share: civil dates,
// RFC 3339 and RFC 822 stamps, local date-times in a zone, release and decision ids,
// series hashes, the built-in policy-decision dates and the press-feed item walker.
#include <cstdint>
#include <expected>
#include <functional>
#include <optional>
#include <span>
#include <string>
#include <string_view>

#include "core/time.hpp"

namespace qx::fund {

// Proleptic Gregorian date and clock time to ns since 1970; none for an impossible date
// or a result outside int64. Hour, minute and second are not range-checked.
std::optional<int64_t> civil_to_unix_ns(int32_t year, uint32_t month, uint32_t day, uint32_t hour, uint32_t minute,
                                        uint32_t second);
// RFC 3339, also with a time of hours and minutes only.
std::optional<int64_t> parse_rfc3339_lenient(std::string_view text);
// RFC 822 dates ("Tue, 14 May 2024 13:30:00 GMT") with the US and central European zone names.
std::optional<int64_t> parse_rfc822_ns(std::string_view bytes);
// "+5" 5, "-5" -5, "42" 42; two bytes exactly.
std::optional<int32_t> parse_two_char_number(std::string_view two);
// An absent piece 0; else an unsigned number up to 60.
std::optional<uint32_t> parse_optional_seconds(std::optional<std::string_view> text);

enum class ReleaseRegion : uint8_t { Us = 0, Ea = 1, Uk = 2 };
std::string_view release_region_tag(ReleaseRegion r);

struct CalendarDate {
  int32_t year = 0;
  int32_t month = 0;
  int32_t day = 0;
};

// Policy-decision days: 14:00 New York (FOMC), 14:15 Frankfurt (ECB).
std::span<const CalendarDate> fomc_decision_dates();
std::span<const CalendarDate> ecb_decision_dates();

// Lower-case letters and digits, other runs as one "_", no "_" at either end.
std::string fund_slug(std::string_view name);
// fund_key_id of kind 1 over "region|series key|date".
uint64_t release_key_id(ReleaseRegion region, std::string_view series_key, std::string_view date);
// fund_key_id of kind 2 over "bank|date|n".
uint64_t decision_key_id(std::string_view bank, std::string_view date, uint32_t n);
// 32-bit FNV-1a.
uint32_t series_hash(std::string_view text);
// "YYYY-MM-DD" of a date.
std::string date_text(const CalendarDate& d);
// "YYYY-MM-DD" of the local day of an instant in a zone.
std::string local_date_text(int64_t instant_ns, core::ZoneKind zone);
// "YYYY-MM-DD" or "YYYY-MM-DDTHH:MM[:SS]" read as local time in the zone, to UTC ns.
std::optional<int64_t> parse_local_datetime(std::string_view text, core::ZoneKind zone);

enum class DecisionTable : uint8_t { Fomc, Ecb };
// UTC instant of a decision of the table on that day.
int64_t decision_time(const CalendarDate& d, DecisionTable table);
// New York and Frankfurt local clock times of a day to UTC, by the decision-time rule.
int64_t new_york_local_to_utc(int64_t local_as_utc_ns);
int64_t frankfurt_local_to_utc(int64_t local_as_utc_ns);

struct PastStamp {
  int64_t known_ns = 0;
  bool past = false;  // flag 0x1000 due
};
PastStamp past_event_stamp(int64_t event_ns, int64_t now_ns);

// Walks the elements of a name in a feed (a leading byte-order mark skipped, other markup
// passed over, at most 64 levels deep), handing each one's inner text to the handler;
// whether there was any.
std::expected<bool, std::string> feed_elements(std::string_view body, std::string_view name,
                                               const std::function<void(std::string_view)>& handler);
// The same walk, handing over each element's start-tag attribute text too.
std::expected<bool, std::string> feed_elements_attrs(
    std::string_view body, std::string_view name,
    const std::function<void(std::string_view, std::string_view)>& handler);
// Walks the item elements of an RSS press feed, handing each item's inner text to the
// handler; "no items in the feed" when there was none.
std::expected<void, std::string> press_feed_items(std::string_view body,
                                                  const std::function<void(std::string_view)>& handler);

}  // namespace qx::fund
