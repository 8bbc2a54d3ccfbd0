// Answers:
//   "/API/signup/release_dates.json"  {"Gross Domestic Product":{"release_dates":["2025-07-30T08:30:00-04:00",..]},..}
//   "/rss/rss.xml"  RSS whose items name their release and carry the headline figure:
//     <item name="GDP"><title>GDP (Advance Estimate), 2nd Quarter 2025</title><link>..</link>
//       <pubDate>Wed, 30 Jul 2025 12:30:00 GMT</pubDate><data><main><current><percentChange>3.0</percentChange>
//       </current><previous><percentChange>-0.5</percentChange></previous></main></data></item>
#include "fund/sources/bea.hpp"

#include <algorithm>

#include "core/utf8.hpp"
#include "fund/dates.hpp"
#include "fund/sources/common.hpp"
#include "fund/sources/news_items.hpp"
#include "net/http.hpp"
#include "net/xml.hpp"

namespace qx::fund {
namespace {

// Builds events for US economic releases from two answers: a schedule of release times and a feed
// with the headline figures. Parsing the schedule stores its times in release_times_, which
// build_requests uses to poll the feed faster around a release. parse chooses its branch by the
// ending of the request's address. Both branches use bea_release_info for the series and us_event
// for the id, so a known release and its figure meet under one id when they fall on the same New
// York date.
constexpr int64_t kSec = 1'000'000'000;
constexpr int64_t kHour = 3600 * kSec;
constexpr int64_t kDay = 24 * kHour;
// Far enough back to make the first request due, yet near enough that now minus it still fits:
// about 1.7e18 plus 4.6e18 stays below 9.2e18. The smallest int64 would overflow there.
constexpr int64_t kLongAgo = -(int64_t{1} << 62);
constexpr std::string_view kSchedulePage = "https://www.bea.gov/news/schedule";

struct Row {
  std::string_view name;
  BeaReleaseInfo info;
};
// The two transactions names share a slug, so either wording feeds the same series. The last
// number is the power of ten of the stored value: at -6, 3.0 is kept as 3000000.
constexpr Row kRows[] = {
    {"Gross Domestic Product", {"us.gdp", "US economic growth report", 3, 1, -6}},
    {"Personal Income and Outlays", {"us.pce", "US spending and inflation report", 3, 1, -6}},
    {"Corporate Profits", {"us.profits", "US company profits report", 1, 10, -2}},
    {"U.S. International Transactions", {"us.current_account", "US current account report", 1, 10, -2}},
    {"U.S. International Transactions and Investment Position",
     {"us.current_account", "US current account report", 1, 10, -2}},
    {"U.S. International Trade in Goods and Services", {"us.trade", "US trade balance report", 2, 10, -2}},
};

// Digits with at most `decimals` fraction digits (more only as "0"), times 10^decimals.
std::optional<int64_t> scaled_digits(std::string_view s, int decimals) {
  const size_t dot = s.find('.');
  if (dot != std::string_view::npos && s.find('.', dot + 1) != std::string_view::npos) return std::nullopt;
  const std::string_view whole = s.substr(0, dot), frac = dot == std::string_view::npos ? "" : s.substr(dot + 1);
  int64_t v = 0;
  const auto push = [&](char c) {
    return !__builtin_mul_overflow(v, int64_t{10}, &v) && !__builtin_add_overflow(v, int64_t(c - '0'), &v);
  };
  for (char c : whole)
    if (!push(c)) return std::nullopt;
  for (int i = 0; i < decimals; ++i)
    if (!push(static_cast<size_t>(i) < frac.size() ? frac[i] : '0')) return std::nullopt;
  // Digits beyond the precision must be zero, since dropping others would change the value: with 1
  // decimal "3.20" gives 32 and "3.25" gives nothing.
  for (size_t i = static_cast<size_t>(decimals); i < frac.size(); ++i)
    if (frac[i] != '0') return std::nullopt;
  return v;
}

core::FundEvent us_event(int64_t t, int64_t now_ns, std::string_view key) {
  core::FundEvent e = source_event(2, 1);
  e.time_ns = t;
  e.fetched_ns = now_ns;
  // The id uses the New York date, not the exact time: a release moved by an hour within the day
  // keeps its id, one moved to another day gets a new one.
  e.id = release_key_id(ReleaseRegion::Us, key, local_date_text(t, core::ZoneKind::NewYork));
  e.subject_key = 840;
  e.subject_kind = 1;
  e.country = 840;
  set_currency(e, "USD");
  e.series = series_hash(key);
  e.known_ns = past_event_stamp(t, now_ns).known_ns;
  return e;
}

FundRequest bea_get(std::string url) {
  FundRequest r = source_get(std::move(url), 20000);
  r.use_cache = 1;
  return r;
}

}  // namespace

std::optional<BeaReleaseInfo> bea_release_info(std::string_view name) {
  name = core::trim_unicode_white(name);
  for (const Row& r : kRows)
    if (r.name == name) return r.info;
  return std::nullopt;
}

// Returns the figure in units of 10^exp, or in cents when it has a dollar sign, whatever exp says.
// With exp -6, "-0.5" gives -500000. There is no result for a text without digits, with two
// decimal points, with more precision than can be kept, or on overflow.
std::optional<int64_t> parse_release_figure(std::string_view text, int exp) {
  std::string_view t = core::trim_unicode_white(text);
  if (t.empty()) return std::nullopt;
  // A hyphen, an en dash and the minus sign U+2212 all count as a minus.
  bool negative = t.starts_with('-') || t.starts_with("\xE2\x80\x93") || t.starts_with("\xE2\x88\x92");
  const bool money = t.find('$') != std::string_view::npos;
  // A deficit written "$-78.3 billion" is negative too.
  if (money) {
    const std::string_view after = core::trim_unicode_white(t.substr(t.find('$') + 1));
    negative =
        negative || after.starts_with('-') || after.starts_with("\xE2\x80\x93") || after.starts_with("\xE2\x88\x92");
  }
  std::string digits;
  bool any = false;
  for (char c : t) {
    if (c >= '0' && c <= '9') any = true;
    // Everything else is dropped, so "1,234.5" becomes "1234.5".
    if ((c >= '0' && c <= '9') || c == '.') digits += c;
  }
  if (!any) return std::nullopt;
  int64_t v = 0;
  if (money) {
    const std::string low = ascii_lower(t);
    // Without a scale word the amount is plain dollars. "$-78.3 billion" gives 7830 cents times
    // 10^9, and with the sign -7830000000000.
    int64_t scale = 1;
    if (low.find("trillion") != std::string::npos || low.ends_with(" t"))
      scale = 1'000'000'000'000;
    else if (low.find("billion") != std::string::npos || low.ends_with(" b"))
      scale = 1'000'000'000;
    else if (low.find("million") != std::string::npos || low.ends_with(" m"))
      scale = 1'000'000;
    const auto cents = scaled_digits(digits, 2);
    if (!cents || __builtin_mul_overflow(*cents, scale, &v)) return std::nullopt;
  } else {
    // The negated exponent is used as a count of decimals, so it must not be positive; 10^18 is
    // the largest power of ten an int64 holds.
    if (exp < -18 || exp > 0) return std::nullopt;
    const auto x = scaled_digits(digits, -exp);
    if (!x) return std::nullopt;
    v = *x;
  }
  // v is built from digits alone and is not negative, so negating it cannot overflow.
  return negative ? -v : v;
}

BeaSource::BeaSource(std::string base) : base_(std::move(base)), last_schedule_ns_(kLongAgo), last_feed_ns_(kLongAgo) {}

std::vector<std::string_view> BeaSource::hosts() const {
  return {address_host(kBeaBase)};
}

// Makes both requests due at the next build_requests; the known release times stay.
void BeaSource::reset() {
  last_schedule_ns_ = kLongAgo;
  last_feed_ns_ = kLongAgo;
}

FundPlan BeaSource::build_requests(int64_t now_ns) {
  FundPlan plan;
  if (now_ns - last_schedule_ns_ >= 6 * kHour) {
    // The time is noted when the request is built, so a failed fetch also waits out the interval
    // unless reset is called.
    last_schedule_ns_ = now_ns;
    plan.requests.push_back(bea_get(base_ + "/API/signup/release_dates.json"));
  }
  int64_t interval = 600 * kSec;
  // From 5 minutes before a release to 15 minutes after it the feed is polled every 15 s: for
  // 12:30 that is 12:25 to 12:45, both ends included.
  for (const int64_t t : release_times_)
    if (t - 300 * kSec <= now_ns && now_ns <= t + 900 * kSec) interval = 15 * kSec;
  if (now_ns - last_feed_ns_ >= interval) {
    last_feed_ns_ = now_ns;
    plan.requests.push_back(bea_get(base_ + "/rss/rss.xml"));
  }
  plan.next_due_ns = now_ns + interval;
  return plan;
}

ParseResult BeaSource::parse(const FundRequest& request, const FundResponse& response, int64_t now_ns,
                             core::FundBatch& batch) {
  std::string_view body = response.body;
  if (body.starts_with("\xEF\xBB\xBF")) body.remove_prefix(3);
  if (request.url.size() >= 5 && request.url.ends_with(".json")) {
    auto doc = source_json_body(body);
    if (!doc) return std::unexpected(doc.error());
    if (!doc->is_object()) return std::unexpected(FetchError::data("not an object"));
    std::vector<int64_t> times;
    for (const core::JsonMember& m : doc->obj) {
      const auto info = bea_release_info(m.key);
      // A release outside the table still gets its events, under a slug made from its name and
      // with importance 1.
      const std::string key = info ? std::string(info->slug) : "us.bea." + fund_slug(m.key);
      const core::JsonValue* dates = m.value.is_object() ? core::json_object_get(m.value, "release_dates") : nullptr;
      if (dates == nullptr || !dates->is_array()) {
        ++batch.skipped;
        continue;
      }
      for (const core::JsonValue& d : dates->arr) {
        const auto t = d.is_string() ? parse_rfc3339_lenient(d.s) : std::nullopt;
        if (!t) {
          ++batch.skipped;
          continue;
        }
        // Dates more than 90 days back are left out without counting as skipped.
        if (*t < now_ns - 90 * kDay) continue;
        core::FundEvent e = us_event(*t, now_ns, key);
        e.importance = info ? info->importance : 1;
        e.unit = info ? info->unit : 0;
        e.exp10 = info ? info->exp : -6;
        e.flags = *t < now_ns ? 0x1000 : 0;
        std::string title = m.key;
        if (info && info->title != m.key) title = std::string(info->title) + "\n" + m.key;
        core::fund_batch_push(batch, e, title, kSchedulePage);
        // Reaching two hours back keeps the fast polling window open when the schedule is read
        // again just after a release.
        if (*t > now_ns - 2 * kHour) times.push_back(*t);
      }
    }
    std::sort(times.begin(), times.end());
    times.erase(std::unique(times.begin(), times.end()), times.end());
    // Replaced as a whole, and only once the document has been read: a bad answer leaves the
    // earlier times in use, and a withdrawn date disappears.
    release_times_ = std::move(times);
    return {};
  }
  auto walk = feed_elements_attrs(body, "item", [&](std::string_view content, std::string_view attrs) {
    std::string name;
    if (const auto a = net::xml_attr(attrs, "name")) name = net::lossy_utf8(*a);
    if (name == "GDP") name = "Gross Domestic Product";
    const auto info = bea_release_info(name);
    // Feed items of releases outside the table are passed over without raising the skipped count.
    if (!info) return;
    const auto t = parse_rfc822_ns(feed_element_text(content, "pubDate"));
    if (!t) {
      ++batch.skipped;
      return;
    }
    const auto data = net::xml_element_text(content, "data");
    const auto main = data ? net::xml_element_text(data->content, "main") : std::nullopt;
    if (!main) return;
    const auto figure = [&](std::string_view which) {
      const auto part = net::xml_element_text(main->content, which);
      return part ? feed_element_text(part->content, "percentChange") : std::string();
    };
    const std::string current = figure("current"), previous = figure("previous");
    uint8_t unit = info->unit;
    int8_t exp = info->exp;
    // A dollar amount is parsed to cents, so unit and exponent must change with it; under an
    // exponent of -6 the stored number would be read 10,000 times too small.
    if (current.find('$') != std::string::npos) {
      unit = 10;
      exp = -2;
    }
    // An empty or unreadable current figure means no event, while a missing previous one only
    // leaves that field at none.
    const auto actual = parse_release_figure(current, exp);
    if (!actual) return;
    core::FundEvent e = us_event(*t, now_ns, info->slug);
    e.published_ns = *t;
    e.actual = *actual;
    e.before = parse_release_figure(previous, exp).value_or(core::kFundNone);
    e.importance = info->importance;
    e.unit = unit;
    e.exp10 = exp;
    e.flags = 0x0002 | (*t < now_ns ? 0x1000 : 0);
    // The title as the feed writes it; the link trimmed, since a padded one never opens.
    const std::string item_title = feed_element_text(content, "title");
    const std::string title = item_title.empty() || item_title == info->title
                                  ? std::string(info->title)
                                  : std::string(info->title) + "\n" + item_title;
    core::fund_batch_push(batch, e, title, feed_element_key(content, "link"));
  });
  if (!walk) return std::unexpected(FetchError::data(walk.error()));
  if (!*walk) return std::unexpected(FetchError::data("no items in the feed"));
  return {};
}

}  // namespace qx::fund
