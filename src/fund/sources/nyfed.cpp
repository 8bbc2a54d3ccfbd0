// Answer of "/api/rates/unsecured/effr/last/1.json":
//   {"refRates":[{"effectiveDate":"2026-03-19","type":"EFFR","percentRate":3.58,
//     "targetRateFrom":3.50,"targetRateTo":3.75,...}]}
// Only the first row is read.
#include "fund/sources/nyfed.hpp"

#include <cstdio>

#include "fund/sources/common.hpp"

namespace qx::fund {
namespace {

using core::ZoneKind;

constexpr std::string_view kHost = "markets.newyorkfed.org";
constexpr std::string_view kPage = "https://www.newyorkfed.org/markets/reference-rates/effr";
constexpr int64_t kMin = 60'000'000'000;
constexpr int64_t kHour = 60 * kMin;
constexpr int64_t kDay = 24 * kHour;
// Far enough back that the first interval test passes, yet small enough that now_ns minus this
// value fits in 64 bits; the lowest int64_t would overflow there.
constexpr int64_t kLongAgo = -(int64_t{1} << 62);

// Null covers both an absent member and one of another type, so callers need a single check.
const core::JsonValue* number_member(const core::JsonValue& o, std::string_view key) {
  const core::JsonValue* v = core::json_object_get(o, key);
  return v != nullptr && v->is_number() ? v : nullptr;
}

// The parser keeps whole numbers apart from fractions: a rate written as 4 sits in `i`, one
// written as 3.58 in `f`.
double as_double(const core::JsonValue& v) {
  return v.is_int() ? static_cast<double>(v.i) : v.f;
}

// Fills what both events of this source share. The caller still sets time, id, value, importance,
// flags and series. Values must be scaled by 1e6 to agree with exp10 = -6.
core::FundEvent us_event(uint8_t kind, int64_t now_ns) {
  core::FundEvent e = source_event(12, kind);
  e.fetched_ns = now_ns;
  e.subject_key = 840;
  e.country = 840;
  e.currency[0] = 'U';
  e.currency[1] = 'S';
  e.currency[2] = 'D';
  e.subject_kind = 1;
  e.unit = 1;
  e.exp10 = -6;
  return e;
}

}  // namespace

// Walks the table from its end, so the table must be in ascending order for the first hit to be
// the latest day. Dates compare as text, which is also date order for "YYYY-MM-DD". The test is
// strict: a decision day equal to `date` is passed over for the one before it.
std::optional<CalendarDate> fomc_date_before(std::string_view date) {
  const auto table = fomc_decision_dates();
  for (size_t i = table.size(); i-- > 0;)
    if (date_text(table[i]) < date) return table[i];
  return std::nullopt;
}

int64_t effr_publication_time(int64_t midnight_ns) {
  // New York midnight is 04:00 or 05:00 UTC of the same date, so the UTC day is the New
  // York day. Whole calendar days are stepped, not 24-hour spans, so a clock change over
  // the weekend keeps 09:00.
  int64_t day = floor_to(midnight_ns, kDay) / kDay;
  // The day is advanced before it is tested, so the result is at least one day later. For Friday
  // 2026-03-06 it passes Saturday and Sunday and stops at Monday 2026-03-09, where 09:00 New York
  // is 13:00 UTC, as summer time has begun.
  do {
    ++day;
  } while (core::weekday_of_day(day) >= 5);
  return core::tz_local_to_utc(ZoneKind::NewYork, 0, day * kDay + 9 * kHour);
}

NyfedSource::NyfedSource(std::string base) : base_(std::move(base)), last_fetch_ns_(kLongAgo) {}

std::vector<std::string_view> NyfedSource::hosts() const {
  return {kHost};
}

std::string_view NyfedSource::terms() const {
  return "Licence to use, copy and distribute for personal or business purposes; notice shown next to the data.";
}

// Makes the next build_requests ask at once, whatever the interval.
void NyfedSource::reset() {
  last_fetch_ns_ = kLongAgo;
}

// Polls hourly, or every 15 minutes when an FOMC decision day lies between the New York date of
// three days ago and today, both included. Calls that come before the interval has passed get a
// plan without requests.
FundPlan NyfedSource::build_requests(int64_t now_ns) {
  const std::string start = local_date_text(now_ns - 3 * kDay, ZoneKind::NewYork);
  const std::string today = local_date_text(now_ns, ZoneKind::NewYork);
  int64_t interval = kHour;
  for (const CalendarDate& d : fomc_decision_dates()) {
    const std::string t = date_text(d);
    if (start <= t && t <= today) interval = 15 * kMin;
  }
  FundPlan plan;
  if (now_ns - last_fetch_ns_ >= interval) {
    // Stamped when the request is planned, not when it is answered, so a failed fetch also waits
    // out the interval.
    last_fetch_ns_ = now_ns;
    plan.requests.push_back(source_get(base_ + "/api/rates/unsecured/effr/last/1.json", 20000));
  }
  plan.next_due_ns = now_ns + interval;
  return plan;
}

// Yields up to two events from the first row. Without a usable date and rate the whole answer is
// an error and nothing is pushed; once the rate event is in the batch, a missing target range or
// decision day just ends the parse successfully.
ParseResult NyfedSource::parse(const FundRequest&, const FundResponse& response, int64_t now_ns,
                               core::FundBatch& batch) {
  auto doc = source_json_body(response.body);
  if (!doc) return std::unexpected(doc.error());
  const core::JsonValue* rows = doc->is_object() ? core::json_object_get(*doc, "refRates") : nullptr;
  if (rows == nullptr || !rows->is_array() || rows->arr.empty())
    return std::unexpected(FetchError::data("no rate rows"));
  const core::JsonValue& row = rows->arr[0];
  const core::JsonValue* date = row.is_object() ? core::json_object_get(row, "effectiveDate") : nullptr;
  if (date == nullptr || !date->is_string()) return std::unexpected(FetchError::data("no date"));
  const core::JsonValue* rate = number_member(row, "percentRate");
  if (rate == nullptr) return std::unexpected(FetchError::data("no rate"));
  const auto midnight = parse_local_datetime(date->s, ZoneKind::NewYork);
  if (!midnight) return std::unexpected(FetchError::data("bad date"));

  const int64_t p = effr_publication_time(*midnight);
  core::FundEvent e = us_event(1, now_ns);
  e.time_ns = p;
  // Keyed by the rate's effective date rather than the fetch time, so polls that see the same row
  // build the id from the same inputs.
  e.id = release_key_id(ReleaseRegion::Us, "us.effr", date->s);
  // 3.58 becomes 3,580,000. Rounding matters because the product of doubles can fall just beside
  // the whole number.
  e.actual = round_saturating(as_double(*rate) * 1e6);
  e.importance = 2;
  e.flags = 0x0002 | (p < now_ns ? 0x1000 : 0);
  e.series = series_hash("us.effr");
  e.known_ns = past_event_stamp(p, now_ns).known_ns;
  core::fund_batch_push(batch, e, "Fed funds effective rate", kPage);

  const core::JsonValue* from = number_member(row, "targetRateFrom");
  const core::JsonValue* to = number_member(row, "targetRateTo");
  if (from == nullptr || to == nullptr) return {};
  // The row's target range is credited to the last decision day strictly before its effective
  // date.
  const auto d = fomc_date_before(date->s);
  if (!d) return {};
  const int64_t a = decision_time(*d, DecisionTable::Fomc);
  // A decision 45 days old or older is left out.
  if (a <= now_ns - 45 * kDay) return {};
  core::FundEvent x = us_event(2, now_ns);
  x.time_ns = a;
  x.id = decision_key_id("fed", date_text(*d), 1);
  // The event's value is the upper end of the range; the lower end appears only in the title. For
  // 3.50 to 3.75 the value is 3,750,000 and the title ends in "3.50-3.75%".
  x.actual = round_saturating(as_double(*to) * 1e6);
  x.importance = 3;
  x.flags = 0x0002 | (a < now_ns ? 0x1000 : 0);
  x.series = 1;
  x.known_ns = past_event_stamp(a, now_ns).known_ns;
  char title[96];
  std::snprintf(title, sizeof title, "Fed interest-rate decision: %.2f-%.2f%%", as_double(*from), as_double(*to));
  core::fund_batch_push(batch, x, title, kPage);
  return {};
}

}  // namespace qx::fund
