// Answer of "/eurostat/o/calendars/eventsJson?start=...&end=...&timeZone=Europe/Luxembourg":
//   [{"title":"Flash estimate euro area inflation","start":"2026-01-07T11:00:00","period":"December 2025",
//     "euroind":true,...},...]
// "start" is Luxembourg local time.
#include "fund/sources/eurostat.hpp"

#include <cstdio>

#include "core/utf8.hpp"
#include "fund/dates.hpp"
#include "fund/sources/common.hpp"

namespace qx::fund {
namespace {

constexpr std::string_view kHost = "ec.europa.eu";
constexpr std::string_view kPage = "https://ec.europa.eu/eurostat/news/release-calendar";
constexpr int64_t kHour = 3'600'000'000'000;
constexpr int64_t kDay = 24 * kHour;
// Far enough back that the first age check passes, yet small enough that now_ns minus it stays
// within 64 bits; the lowest int64_t would overflow there.
constexpr int64_t kLongAgo = -(int64_t{1} << 62);

std::string utc_day_text(int64_t ns) {
  const core::CivilDateTime d = core::datetime_from_unix_ns(ns);
  char buf[32];
  std::snprintf(buf, sizeof buf, "%04d-%02d-%02d", d.year, d.month, d.day);
  return buf;
}

}  // namespace

EurostatSource::EurostatSource(std::string base) : base_(std::move(base)), last_fetch_ns_(kLongAgo) {}

std::vector<std::string_view> EurostatSource::hosts() const {
  return {kHost};
}

void EurostatSource::reset() {
  // Makes the next build_requests ask again whatever the time of the last request.
  last_fetch_ns_ = kLongAgo;
}

FundPlan EurostatSource::build_requests(int64_t now_ns) {
  FundPlan plan;
  if (now_ns - last_fetch_ns_ >= 6 * kHour) {
    // The time is noted when the request is built, not when its answer arrives, so calls within
    // the next six hours give a plan without requests unless reset() comes between.
    last_fetch_ns_ = now_ns;
    // The offset's plus sign is written as %2B because a bare plus in a query can be read as a
    // space.
    plan.requests.push_back(source_get(
        base_ + "/eurostat/o/calendars/eventsJson?start=" + utc_day_text(now_ns - 3 * kDay) + "T00:00:00%2B00:00&end=" +
            utc_day_text(now_ns + 120 * kDay) + "T00:00:00%2B00:00&timeZone=Europe/Luxembourg",
        20000));
  }
  plan.next_due_ns = now_ns + 6 * kHour;
  return plan;
}

ParseResult EurostatSource::parse(const FundRequest&, const FundResponse& response, int64_t now_ns,
                                  core::FundBatch& batch) {
  if (!core::utf8_valid(response.body)) return std::unexpected(FetchError::data("not utf-8"));
  // A blank body is an error, while a valid empty list passes and yields no events.
  if (core::trim_unicode_white(response.body).empty()) return std::unexpected(FetchError::data("empty calendar"));
  auto doc = source_json_body(response.body);
  if (!doc) return std::unexpected(doc.error());
  if (!doc->is_array()) return std::unexpected(FetchError::data("not a list"));
  for (const core::JsonValue& row : doc->arr) {
    if (!row.is_object() || row.obj.empty()) continue;
    const core::JsonValue* euroind = core::json_object_get(row, "euroind");
    // Rows that are not marked as euro indicators are left out on purpose and not counted; only a
    // marked row with an unusable start or title adds to skipped.
    if (euroind == nullptr || !euroind->is_bool() || !euroind->b) continue;
    const core::JsonValue* start = core::json_object_get(row, "start");
    const core::JsonValue* title = core::json_object_get(row, "title");
    if (start == nullptr || !start->is_string() || title == nullptr || !title->is_string()) {
      ++batch.skipped;
      continue;
    }
    std::string when = start->s;
    while (!when.empty() && when.back() == 'Z') when.pop_back();
    // A time without seconds, such as "2026-01-07T11:00", has 16 characters and is completed to
    // the form with seconds.
    if (when.size() == 16) when += ":00";
    // Luxembourg and Berlin keep the same clock, summer time included, so the Berlin rules serve:
    // 11:00 is 10:00 UTC in January and 09:00 UTC in July.
    const auto t = parse_local_datetime(when, core::ZoneKind::Berlin);
    if (!t) {
      ++batch.skipped;
      continue;
    }
    const std::string low = ascii_lower(title->s);
    // Matched on the lower-cased title, so the case of the words does not matter; one hit is
    // enough for importance 3.
    const bool big = low.find("flash") != std::string::npos || low.find("gdp") != std::string::npos ||
                     low.find("unemployment") != std::string::npos || low.find("inflation") != std::string::npos;
    const std::string series = "ea." + fund_slug(title->s);
    core::FundEvent e = source_event(8, 1);
    e.time_ns = *t;
    e.fetched_ns = now_ns;
    // The key takes the local date, not the clock time: a release moved within its day keeps its
    // key, one moved to another day gets a new one.
    e.id = release_key_id(ReleaseRegion::Ea, series, std::string_view(when).substr(0, 10));
    e.subject_key = 0x455552;
    e.currency[0] = 'E';
    e.currency[1] = 'U';
    e.currency[2] = 'R';
    e.importance = big ? 3 : 2;
    e.subject_kind = 2;
    e.unit = 1;
    e.exp10 = -6;
    e.flags = *t < now_ns ? 0x1000 : 0;
    e.series = series_hash(series);
    e.known_ns = past_event_stamp(*t, now_ns).known_ns;
    std::string text = "Euro area: " + title->s;
    const core::JsonValue* period = core::json_object_get(row, "period");
    // The period is optional and shows in the text alone, as in "Euro area: Flash estimate euro
    // area inflation (December 2025)".
    if (period != nullptr && period->is_string() && !period->s.empty()) text += " (" + period->s + ")";
    core::fund_batch_push(batch, e, text, kPage);
  }
  return {};
}

}  // namespace qx::fund
