// The release calendar, "/schedule/news_release/bls.ics", is an iCalendar file (see the
// iCalendar reader); the feed and data API answers are described in bls_readers.cpp.
#include "fund/sources/bls.hpp"

#include "core/utf8.hpp"
#include "fund/dates.hpp"
#include "fund/sources/common.hpp"
#include "fund/sources/ics.hpp"
#include "fund/sources/news_items.hpp"

namespace qx::fund {
namespace {

// Plans what to fetch, passes each answer to its reader and turns the calendar into events.
// build_requests() hands out calendar, feed and data API requests, and parse() picks the reader
// from the request's address. calendar_step() also fills schedule_, which the rest leans on: it
// sets the feed's pace, times the API tries and ties a figure to its release, so figures read
// before any calendar yield no event. The tables and lookups here serve the feed and API readers
// too.
constexpr int64_t kSec = 1'000'000'000;
constexpr int64_t kHour = 3600 * kSec;
// Half the int64 range back: the first check is due at once, and now_ns - kLongAgo, about 1.7e18 +
// 4.6e18, stays below the limit of 9.2e18.
constexpr int64_t kLongAgo = -(int64_t{1} << 62);
constexpr std::string_view kSchedulePage = "https://www.bls.gov/schedule/news_release/";
constexpr std::string_view kNewsPage = "https://www.bls.gov/bls/newsrels.htm";

struct ReleaseRow {
  std::string_view name;
  BlsReleaseInfo info;
};
// Names must equal the calendar's summaries exactly, apart from outer white space. A release
// missing here still becomes an event but does not enter schedule_.
constexpr ReleaseRow kReleases[] = {
    {"Employment Situation", {"us.payrolls", "US jobs report", 3, 4, -6}},
    {"Consumer Price Index", {"us.cpi", "US inflation report", 3, 1, -6}},
    {"Producer Price Index", {"us.ppi", "US wholesale prices report", 3, 1, -6}},
    {"Employment Cost Index", {"us.eci", "US labor costs report", 2, 1, -6}},
    {"Productivity and Costs", {"us.productivity", "US productivity report", 2, 1, -6}},
    {"U.S. Import and Export Price Indexes", {"us.import_prices", "US import prices report", 2, 1, -6}},
    {"Job Openings and Labor Turnover Survey", {"us.jolts", "US job openings report", 2, 4, -6}},
    {"Real Earnings", {"us.real_earnings", "US real earnings report", 1, 1, -6}},
};

// The second field must equal a kReleases name, since schedule entries are found by it. Rows with
// the release's own slug get the calendar entry's id; us.unemployment and us.earnings build ids
// from slugs of their own.
constexpr BlsSeries kSeries[] = {
    {"CES0000000001", "Employment Situation", "us.payrolls", "US jobs report", 3, 4, -6},
    {"LNS14000000", "Employment Situation", "us.unemployment", "US unemployment rate", 2, 1, -6},
    {"CES0500000003", "Employment Situation", "us.earnings", "US hourly pay change", 2, 10, -2},
    {"CUSR0000SA0", "Consumer Price Index", "us.cpi", "US inflation report", 3, 1, -6},
    {"WPSFD4", "Producer Price Index", "us.ppi", "US wholesale prices report", 3, 1, -6},
    {"CIS1010000000000Q", "Employment Cost Index", "us.eci", "US labor costs report", 2, 1, -6},
    {"PRS85006092", "Productivity and Costs", "us.productivity", "US productivity report", 2, 1, -6},
    {"EIUIR", "U.S. Import and Export Price Indexes", "us.import_prices", "US import prices report", 2, 1, -6},
};

core::FundEvent us_event(int64_t time_ns, int64_t now_ns) {
  core::FundEvent e = source_event(1, 1);
  e.time_ns = time_ns;
  e.fetched_ns = now_ns;
  e.subject_key = 840;
  e.subject_kind = 1;
  e.country = 840;
  set_currency(e, "USD");
  e.exp10 = -6;
  return e;
}

}  // namespace

// The views in the result point at literals in kReleases, so schedule_ can keep them after the
// name passed in is gone.
std::optional<BlsReleaseInfo> bls_release_info(std::string_view name) {
  name = core::trim_unicode_white(name);
  for (const ReleaseRow& r : kReleases)
    if (r.name == name) return r.info;
  return std::nullopt;
}

const BlsSeries* bls_series(std::string_view series_id) {
  for (const BlsSeries& s : kSeries)
    if (s.series_id == series_id) return &s;
  return nullptr;
}

bool bls_series_quarterly(const BlsSeries& s) {
  return s.slug == "us.productivity" || s.slug == "us.eci";
}

// On equal times the later element wins, through >=. The result points into the vector, so it must
// not be kept past the next calendar_step(), which replaces schedule_.
const BlsScheduleEntry* bls_latest_entry(const std::vector<BlsScheduleEntry>& schedule, std::string_view release,
                                         int64_t now_ns) {
  const BlsScheduleEntry* best = nullptr;
  for (const BlsScheduleEntry& e : schedule)
    if (e.release_name == release && e.time_ns <= now_ns + 60 * kSec && (best == nullptr || e.time_ns >= best->time_ns))
      best = &e;
  return best;
}

// Takes the New York date's year from characters 0-3 and month from 5-6. A release on 2024-01-05
// gives {2023, 12} monthly and {2023, 4} quarterly; one in April 2024 gives (4 - 1) / 3 = quarter
// 1 of 2024.
std::pair<int32_t, uint32_t> bls_expected_period(int64_t release_ns, bool quarterly) {
  const std::string d = local_date_text(release_ns, core::ZoneKind::NewYork);
  const int32_t y = std::stoi(d.substr(0, 4));
  const uint32_t m = static_cast<uint32_t>(std::stoi(d.substr(5, 2)));
  if (quarterly) return m >= 4 ? std::pair{y, (m - 1) / 3} : std::pair{y - 1, 4u};
  return m == 1 ? std::pair{y - 1, 12u} : std::pair{y, m - 1};
}

void bls_push_value_event(const BlsSeries& s, const BlsScheduleEntry& entry, int64_t value, int64_t previous,
                          bool preliminary, int64_t now_ns, int64_t published_ns, core::FundBatch& batch) {
  core::FundEvent e = us_event(entry.time_ns, now_ns);
  e.published_ns = published_ns;
  e.id = release_key_id(ReleaseRegion::Us, s.slug, entry.date_text);
  e.actual = value;
  e.before = previous;
  e.importance = s.importance;
  e.unit = s.unit;
  e.exp10 = s.exp;
  const PastStamp st = past_event_stamp(entry.time_ns, now_ns);
  e.flags = 0x0002 | (st.past ? 0x1000 : 0);
  e.series = series_hash(s.slug);
  e.known_ns = st.known_ns;
  std::string title(s.title);
  // Both belong to the Employment Situation beside the payroll figure, and their titles name the
  // figure itself. Other series carry the release name on a second line.
  if (s.slug == "us.earnings" || s.slug == "us.unemployment") {
    if (preliminary) title += " (preliminary)";
  } else {
    title += "\n" + entry.release_name;
  }
  core::fund_batch_push(batch, e, title, kNewsPage);
}

// calendar_url_ is built from the member because the parameter has been moved from; this relies on
// web_base_ being declared before it.
BlsSource::BlsSource(std::string web_base, std::string api_base)
    : web_base_(std::move(web_base)),
      api_base_(std::move(api_base)),
      calendar_url_(web_base_ + "/schedule/news_release/bls.ics"),
      last_calendar_ns_(kLongAgo),
      last_feed_ns_(kLongAgo) {}

std::vector<std::string_view> BlsSource::hosts() const {
  return {address_host(kBlsWebBase), address_host(kBlsApiBase)};
}

// Makes calendar and feed due at the next call. schedule_, attempts_ and done_ stay, so API tries
// already made are not repeated.
void BlsSource::reset() {
  last_calendar_ns_ = kLongAgo;
  last_feed_ns_ = kLongAgo;
}

FundPlan BlsSource::build_requests(int64_t now_ns) {
  FundPlan plan;
  if (now_ns - last_calendar_ns_ >= 6 * kHour) {
    // Stamped when planned, not when answered, so a failed fetch also waits out the 6 h.
    last_calendar_ns_ = now_ns;
    FundRequest r = source_get(calendar_url_, 20000);
    r.use_cache = 1;
    plan.requests.push_back(std::move(r));
  }
  // A release at 08:30 of importance 2 or more brings the 15 s pace from 08:25 to 08:45.
  int64_t interval = 600 * kSec;
  for (const BlsScheduleEntry& e : schedule_)
    if (e.info.importance >= 2 && now_ns >= e.time_ns - 300 * kSec && now_ns <= e.time_ns + 900 * kSec)
      interval = 15 * kSec;
  if (now_ns - last_feed_ns_ >= interval) {
    last_feed_ns_ = now_ns;
    plan.requests.push_back(source_get(web_base_ + "/feed/bls_latest.rss", 20000));
  }
  int64_t next = now_ns + interval;
  for (const BlsScheduleEntry& e : schedule_) {
    std::vector<std::string_view> ids;
    // read_api() works out values for just these three series, so a new id here needs a branch
    // there.
    if (e.release_name == "Employment Situation") ids = {"CES0000000001", "LNS14000000"};
    if (e.release_name == "Consumer Price Index") ids = {"CUSR0000SA0"};
    for (std::string_view id : ids) {
      const std::pair<int64_t, std::string> key{e.time_ns, std::string(id)};
      if (done_.contains(key)) continue;
      uint8_t& bits = attempts_[key];
      static constexpr std::pair<uint8_t, int64_t> kTries[] = {{1, 30}, {2, 90}, {4, 180}};
      // Each try has a 60 s window. At release + 35 s the first is sent and next is capped at
      // release + 90 s. At release + 95 s with nothing sent, the first is given up and the second
      // goes out.
      for (const auto& [bit, after_s] : kTries) {
        const int64_t a = e.time_ns + after_s * kSec;
        if ((bits & bit) != 0) continue;
        if (now_ns >= a && now_ns < a + 60 * kSec) {
          // Set on planning, so a call 15 s later in the same window does not ask again; a failed
          // answer is left to the next try.
          bits |= bit;
          plan.requests.push_back(source_get(api_base_ + "/publicAPI/v1/timeseries/data/" + std::string(id), 20000));
          continue;
        }
        if (now_ns >= a + 60 * kSec) continue;
        next = std::min(next, a);
        break;
      }
    }
  }
  plan.next_due_ns = std::max(now_ns + kSec, next);
  return plan;
}

ParseResult BlsSource::parse(const FundRequest& request, const FundResponse& response, int64_t now_ns,
                             core::FundBatch& batch) {
  if (request.url.ends_with(".ics")) {
    // Refuses an error page before it can replace schedule_.
    if (response.body.size() < 15 || !response.body.starts_with("BEGIN:VCALENDAR"))
      return std::unexpected(FetchError::data("not a calendar"));
    calendar_step(response.body, now_ns, batch);
    return {};
  }
  if (request.url.find("/publicAPI/") != std::string::npos) return read_api(request.url, response.body, now_ns, batch);
  return read_feed(response.body, now_ns, batch);
}

// Fills schedule_ from a supplied calendar; the events go to a scratch batch and are dropped.
// last_calendar_ns_ is untouched, so the calendar is still fetched when due.
void BlsSource::offer_file(std::string_view name, std::string_view bytes, int64_t now_ns) {
  if (!name.ends_with(".ics")) return;
  core::FundBatch scratch;
  calendar_step(bytes, now_ns, scratch);
}

void BlsSource::calendar_step(std::string_view body, int64_t now_ns, core::FundBatch& batch) {
  const IcsCalendar cal = ics_read_calendar(body);
  batch.skipped += cal.skipped;
  std::vector<BlsScheduleEntry> schedule;
  for (const IcsEvent& ev : cal.events) {
    const auto info = bls_release_info(ev.summary);
    const std::string date = local_date_text(ev.time_ns, core::ZoneKind::NewYork);
    const std::string slug = info ? std::string(info->slug) : "us.bls." + fund_slug(ev.summary);
    core::FundEvent e = us_event(ev.time_ns, now_ns);
    // Slug and New York date are the same inputs bls_push_value_event() uses, which is what gives
    // a value its calendar entry's id.
    e.id = release_key_id(ReleaseRegion::Us, slug, date);
    e.importance = info ? info->importance : 1;
    e.unit = info ? info->unit : 0;
    const PastStamp st = past_event_stamp(ev.time_ns, now_ns);
    e.flags = (st.past ? 0x1000 : 0) | (ev.doubtful ? 0x0800 : 0);
    e.series = series_hash(slug);
    e.known_ns = st.known_ns;
    std::string title = ev.summary;
    if (info)
      title = info->title == ev.summary ? std::string(info->title) : std::string(info->title) + "\n" + ev.summary;
    core::fund_batch_push(batch, e, title, kSchedulePage);
    if (info) schedule.push_back({ev.summary, date, *info, ev.time_ns});
  }
  // Swapped in whole, so releases gone from the new calendar leave the schedule.
  schedule_ = std::move(schedule);
}

}  // namespace qx::fund
