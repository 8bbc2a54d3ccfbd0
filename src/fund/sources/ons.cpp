// Answer of "/v1/search/releases?limit=100&release-type=type-upcoming&sort=release_date_asc":
//   {"releases":[{"uri":"/releases/consumerpriceinflationukdecember2025",
//     "description":{"title":"Consumer price inflation, UK: December 2025",
//       "release_date":"2026-01-21T07:00:00.000Z","cancelled":false,"finalised":true,"postponed":false}},...]}
#include "fund/sources/ons.hpp"

#include "fund/dates.hpp"
#include "fund/sources/common.hpp"

namespace qx::fund {
namespace {

constexpr std::string_view kHost = "api.beta.ons.gov.uk";
constexpr std::string_view kSite = "https://www.ons.gov.uk";
constexpr int64_t kHour = 3'600'000'000'000;
// Lets the first build_requests ask at once without overflowing the subtraction from now_ns.
constexpr int64_t kLongAgo = -(int64_t{1} << 62);

// Absent, null and non-boolean members all read as false.
bool flag_true(const core::JsonValue& o, std::string_view key) {
  const core::JsonValue* v = core::json_object_get(o, key);
  return v != nullptr && v->is_bool() && v->b;
}

}  // namespace

// Tests run from the highest grade down, so a title that names both consumer and producer price
// inflation gets 3. Some phrases must open the title while others may stand anywhere in it;
// "Consumer price inflation, UK: December 2025" gives 3.
uint8_t ons_importance(std::string_view title) {
  const std::string low = ascii_lower(title);
  const std::string_view t = low;
  if (t.find("consumer price inflation") != std::string_view::npos || t.starts_with("gdp monthly estimate") ||
      t.starts_with("gdp first quarterly estimate") || t.starts_with("labour market overview"))
    return 3;
  if (t.find("retail sales") != std::string_view::npos || t.find("public sector finances") != std::string_view::npos ||
      t.find("producer price inflation") != std::string_view::npos)
    return 2;
  return 1;
}

OnsSource::OnsSource(std::string base) : base_(std::move(base)), last_fetch_ns_(kLongAgo) {}

std::vector<std::string_view> OnsSource::hosts() const {
  return {kHost};
}

void OnsSource::reset() {
  last_fetch_ns_ = kLongAgo;
}

FundPlan OnsSource::build_requests(int64_t now_ns) {
  FundPlan plan;
  if (now_ns - last_fetch_ns_ >= 6 * kHour) {
    // Set as the request is planned, so a failed answer is not asked for again until six hours
    // have passed or reset() is called.
    last_fetch_ns_ = now_ns;
    plan.requests.push_back(
        source_get(base_ + "/v1/search/releases?limit=100&release-type=type-upcoming&sort=release_date_asc", 20000));
  }
  plan.next_due_ns = now_ns + 6 * kHour;
  return plan;
}

// A missing or non-list "releases" fails the whole answer, while an empty list succeeds with no
// events. Inside the list, one unusable entry is counted in batch.skipped and the rest are still
// read.
ParseResult OnsSource::parse(const FundRequest&, const FundResponse& response, int64_t now_ns, core::FundBatch& batch) {
  auto doc = source_json_body(response.body);
  if (!doc) return std::unexpected(doc.error());
  const core::JsonValue* releases = doc->is_object() ? core::json_object_get(*doc, "releases") : nullptr;
  if (releases == nullptr || !releases->is_array()) return std::unexpected(FetchError::data("no releases"));
  for (const core::JsonValue& r : releases->arr) {
    const core::JsonValue* d = r.is_object() && !r.obj.empty() ? core::json_object_get(r, "description") : nullptr;
    const core::JsonValue* date =
        d != nullptr && d->is_object() && !d->obj.empty() ? core::json_object_get(*d, "release_date") : nullptr;
    // The title is looked up only once a date was found, which proves that `d` is a non-empty
    // object; the later uses of *d rely on this check.
    const core::JsonValue* title = date != nullptr ? core::json_object_get(*d, "title") : nullptr;
    if (date == nullptr || !date->is_string() || title == nullptr || !title->is_string()) {
      ++batch.skipped;
      continue;
    }
    const auto t = parse_rfc3339_lenient(date->s);
    if (!t) {
      ++batch.skipped;
      continue;
    }
    // Releases more than a day past are dropped without being counted as skipped, since nothing is
    // wrong with them.
    if (*t < now_ns - 24 * kHour) continue;
    const core::JsonValue* uri_v = core::json_object_get(r, "uri");
    const std::string uri = uri_v != nullptr && uri_v->is_string() ? uri_v->s : std::string();
    // Takes the last path segment, here "consumerpriceinflationukdecember2025". Without a slash,
    // rfind gives npos and adding 1 wraps to 0, so the whole uri is used, even an empty one.
    const std::string series = "uk." + fund_slug(std::string_view(uri).substr(uri.rfind('/') + 1));
    core::FundEvent e = source_event(9, 1);
    e.time_ns = *t;
    e.fetched_ns = now_ns;
    // The id uses the London calendar date, so a changed hour on the same day keeps its inputs. In
    // summer 23:30 UTC already belongs to the next London day.
    e.id = release_key_id(ReleaseRegion::Uk, series, local_date_text(*t, core::ZoneKind::London));
    e.subject_key = 826;
    e.country = 826;
    e.currency[0] = 'G';
    e.currency[1] = 'B';
    e.currency[2] = 'P';
    e.importance = ons_importance(title->s);
    e.subject_kind = 1;
    e.unit = 1;
    e.exp10 = -6;
    // "finalised" works the other way round from the two flags before it: its absence sets 0x0020,
    // while an absent "cancelled" or "postponed" sets nothing. A future, finalised release with
    // neither of those gets 0.
    e.flags = (*t < now_ns ? 0x1000 : 0) | (flag_true(*d, "cancelled") ? 0x0004 : 0) |
              (flag_true(*d, "postponed") ? 0x0008 : 0) | (flag_true(*d, "finalised") ? 0 : 0x0020);
    e.series = series_hash(series);
    e.known_ns = past_event_stamp(*t, now_ns).known_ns;
    // With no uri the link is the site's front page.
    core::fund_batch_push(batch, e, "UK: " + title->s, std::string(kSite) + uri);
  }
  return {};
}

}  // namespace qx::fund
