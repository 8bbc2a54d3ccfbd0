// Answers are RSS 2.0 press feeds: <item><title>, <link>, <guid>, <pubDate> (RFC 822).
//   ECB  "/rss/press.html"                 press releases, speeches ("/press/key/", "/press/sp")
//   Fed  "/feeds/press_monetary.xml"       FOMC statements and other monetary releases
//        "/feeds/speeches.xml"             speeches
#include "fund/sources/press.hpp"

#include "core/utf8.hpp"
#include "fund/dates.hpp"
#include "fund/sources/common.hpp"
#include "fund/sources/news_items.hpp"

namespace qx::fund {
namespace {

constexpr int64_t kSec = 1'000'000'000;
constexpr int64_t kMin = 60 * kSec;
constexpr int64_t kFortnight = 14 * 86'400 * kSec;
constexpr int64_t kLongAgo = -(int64_t{1} << 62);

struct PressItem {
  std::string title, link, id_text;
  int64_t t = 0;
};

// An item of the last 14 days; none when dropped (an unreadable date also counts as skipped).
std::optional<PressItem> press_item(std::string_view c, int64_t now_ns, core::FundBatch& batch) {
  PressItem it;
  // The event id is made from the guid (or the link) exactly as the feed writes it.
  // The shown title and link lose the white space around them: a padded link would
  // never pass the opener's https check, and a title starting with a line feed would
  // show an empty headline and hide a decision statement.
  it.title = feed_element_key(c, "title");
  it.link = feed_element_key(c, "link");
  const std::string guid = feed_element_text(c, "guid");
  it.id_text = guid.empty() ? feed_element_text(c, "link") : guid;
  const auto t = parse_rfc822_ns(feed_element_text(c, "pubDate"));
  if (!t) {
    ++batch.skipped;
    return std::nullopt;
  }
  if (now_ns - *t > kFortnight) return std::nullopt;
  it.t = *t;
  return it;
}

// The decision entry of a table whose day (in the zone) is the day of t.
std::optional<CalendarDate> decision_on(std::span<const CalendarDate> table, int64_t t, core::ZoneKind zone) {
  const std::string day = local_date_text(t, zone);
  for (const CalendarDate& d : table)
    if (date_text(d) == day) return d;
  return std::nullopt;
}

// 15 s from 5 minutes before a decision of today to 45 minutes after it, else 300 s.
int64_t poll_interval(std::span<const CalendarDate> table, DecisionTable kind, core::ZoneKind zone, int64_t now_ns) {
  if (const auto d = decision_on(table, now_ns, zone)) {
    const int64_t at = decision_time(*d, kind);
    if (at - 5 * kMin <= now_ns && now_ns <= at + 45 * kMin) return 15 * kSec;
  }
  return 300 * kSec;
}

core::FundEvent press_event(core::SourceId source, uint8_t kind, int64_t time_ns, int64_t now_ns, bool euro) {
  core::FundEvent e = source_event(source, kind);
  e.time_ns = time_ns;
  e.fetched_ns = now_ns;
  set_currency(e, euro ? "EUR" : "USD");
  if (euro) {
    e.subject_key = 0x455552;
    e.subject_kind = 2;
  } else {
    e.subject_key = 840;
    e.country = 840;
    e.subject_kind = 1;
  }
  const PastStamp st = past_event_stamp(time_ns, now_ns);
  e.known_ns = st.known_ns;
  e.flags = 0x0002 | (time_ns < now_ns ? 0x1000 : 0);
  return e;
}

// The decision of a meeting day: at its decision time, the release's own time as published.
void push_decision(core::FundBatch& batch, core::SourceId source, std::string_view bank, const CalendarDate& d,
                   DecisionTable table, int64_t published_ns, int64_t now_ns, std::string_view title,
                   std::string_view link) {
  core::FundEvent e = press_event(source, 2, decision_time(d, table), now_ns, source == 7);
  e.published_ns = published_ns;
  e.id = decision_key_id(bank, date_text(d), 1);
  e.importance = 3;
  e.unit = 1;
  e.exp10 = -6;
  e.series = 1;
  core::fund_batch_push(batch, e, title, link);
}

FundRequest press_get(std::string url) {
  FundRequest r = source_get(std::move(url), 20000);
  r.use_cache = 1;
  return r;
}

}  // namespace

EcbSource::EcbSource(std::string base) : base_(std::move(base)), last_fetch_ns_(kLongAgo) {}

std::vector<std::string_view> EcbSource::hosts() const {
  return {address_host(kEcbBase)};
}

void EcbSource::reset() {
  last_fetch_ns_ = kLongAgo;
}

FundPlan EcbSource::build_requests(int64_t now_ns) {
  FundPlan plan;
  const int64_t interval = poll_interval(ecb_decision_dates(), DecisionTable::Ecb, core::ZoneKind::Berlin, now_ns);
  if (now_ns - last_fetch_ns_ >= interval) {
    last_fetch_ns_ = now_ns;
    plan.requests.push_back(press_get(base_ + "/rss/press.html"));
  }
  plan.next_due_ns = now_ns + interval;
  return plan;
}

ParseResult EcbSource::parse(const FundRequest&, const FundResponse& response, int64_t now_ns, core::FundBatch& batch) {
  auto r = press_feed_items(response.body, [&](std::string_view c) {
    const auto it = press_item(c, now_ns, batch);
    if (!it) return;
    if (it->title.find("Monetary policy decisions") != std::string::npos) {
      if (const auto d = decision_on(ecb_decision_dates(), it->t, core::ZoneKind::Berlin)) {
        push_decision(batch, 7, "ecb", *d, DecisionTable::Ecb, it->t, now_ns, "European Central Bank decision",
                      it->link);
        return;
      }
    }
    const uint8_t kind =
        it->link.find("/press/key/") != std::string::npos || it->link.find("/press/sp") != std::string::npos ? 3 : 10;
    core::FundEvent e = press_event(7, kind, it->t, now_ns, true);
    e.published_ns = it->t;
    e.id = core::fund_event_id(7, kind, it->id_text);
    e.importance = 1;
    core::fund_batch_push(batch, e, std::string(core::trim_unicode_white(it->title)), it->link);
  });
  if (!r) return std::unexpected(FetchError::data(r.error()));
  return {};
}

FedSource::FedSource(std::string base)
    : base_(std::move(base)), last_monetary_ns_(kLongAgo), last_speeches_ns_(kLongAgo) {}

std::vector<std::string_view> FedSource::hosts() const {
  return {address_host(kFedBase)};
}

void FedSource::reset() {
  last_monetary_ns_ = kLongAgo;
  last_speeches_ns_ = kLongAgo;
}

FundPlan FedSource::build_requests(int64_t now_ns) {
  FundPlan plan;
  const int64_t interval = poll_interval(fomc_decision_dates(), DecisionTable::Fomc, core::ZoneKind::NewYork, now_ns);
  if (now_ns - last_monetary_ns_ >= interval) {
    last_monetary_ns_ = now_ns;
    plan.requests.push_back(press_get(base_ + "/feeds/press_monetary.xml"));
  }
  if (now_ns - last_speeches_ns_ >= 10 * kMin) {
    last_speeches_ns_ = now_ns;
    plan.requests.push_back(press_get(base_ + "/feeds/speeches.xml"));
  }
  plan.next_due_ns = now_ns + interval;
  return plan;
}

ParseResult FedSource::parse(const FundRequest& request, const FundResponse& response, int64_t now_ns,
                             core::FundBatch& batch) {
  const bool monetary = request.url.find("press_monetary") != std::string::npos;
  auto r = press_feed_items(response.body, [&](std::string_view c) {
    const auto it = press_item(c, now_ns, batch);
    if (!it) return;
    if (monetary && it->title.starts_with("Federal Reserve issues FOMC statement")) {
      if (const auto d = decision_on(fomc_decision_dates(), it->t, core::ZoneKind::NewYork)) {
        push_decision(batch, 3, "fed", *d, DecisionTable::Fomc, it->t, now_ns, "Fed interest-rate decision", it->link);
        return;
      }
    }
    const uint8_t kind = monetary ? 10 : 3;
    const bool chair =
        !monetary && it->title.find("Chair ") != std::string::npos && it->title.find("Vice Chair") == std::string::npos;
    core::FundEvent e = press_event(3, kind, it->t, now_ns, false);
    e.published_ns = it->t;
    e.id = core::fund_event_id(3, kind, it->id_text);
    e.importance = chair ? 2 : 1;
    core::fund_batch_push(batch, e, it->title, it->link);
  });
  if (!r) return std::unexpected(FetchError::data(r.error()));
  return {};
}

}  // namespace qx::fund
