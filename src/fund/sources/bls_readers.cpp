// The labour-statistics agency's answers besides its calendar:
//   "/feed/bls_latest.rss"  RSS whose items' escaped HTML descriptions hold the figures:
//     &lt;span class="data"&gt;+216,000(p) in Dec 2023&lt;/span&gt; ...
//     &lt;a href="https://data.bls.gov/timeseries/CES0000000001?series_id=CES0000000001"&gt;
//   "/publicAPI/v1/timeseries/data/<series>"  {"status":"REQUEST_SUCCEEDED","Results":{"series":
//     [{"seriesID":"LNS14000000","data":[{"year":"2023","period":"M12","value":"3.7",...},...]}]}}
#include <cmath>
#include <limits>

#include "core/utf8.hpp"
#include "fund/dates.hpp"
#include "fund/sources/bls.hpp"
#include "fund/sources/common.hpp"
#include "fund/sources/news_items.hpp"
#include "net/http.hpp"
#include "net/xml.hpp"

namespace qx::fund {
namespace {

// Turns the feed's and the data API's answers into value events. Both readers look the series up
// in the table, take the latest schedule entry of its release and accept a figure only if its
// period is the one that release reports on; bls_push_value_event() then builds the event. The
// feed states the figure itself but no previous one, while the API gives levels from which the
// current and previous figures are worked out. An accepted API answer is noted in done_, which
// ends the API tries for that release and series.
constexpr int64_t kSec = 1'000'000'000;
constexpr int64_t kHour = 3600 * kSec;

// The whole text must be digits after an optional sign; empty text, a lone sign, inner blanks or
// an overflow give none. Callers that want no sign must check for it themselves.
std::optional<int64_t> parse_int(std::string_view s) {
  bool neg = false;
  if (!s.empty() && (s[0] == '+' || s[0] == '-')) {
    neg = s[0] == '-';
    s.remove_prefix(1);
  }
  if (s.empty()) return std::nullopt;
  int64_t v = 0;
  for (char c : s) {
    if (c < '0' || c > '9' || __builtin_mul_overflow(v, int64_t{10}, &v) || __builtin_add_overflow(v, c - '0', &v))
      return std::nullopt;
  }
  return neg ? -v : v;
}

// The digits, "." and "-" of a figure as an integer times 10^-exp; none for other shapes.
std::optional<int64_t> figure_value(std::string_view text, int8_t exp) {
  // Drops signs of grouping and marks: "+216,000(p)" becomes "216000", which at exponent -6 gives
  // 216000000000.
  std::string t;
  for (char c : text)
    if ((c >= '0' && c <= '9') || c == '.' || c == '-') t += c;
  bool neg = false;
  std::string_view s = t;
  // The minus need not open the text: "$-0.05" has become "-0.05" here, -5 at exponent -2. A minus
  // further in, or a second point, fails in push.
  if (s.starts_with('-')) {
    neg = true;
    s.remove_prefix(1);
  }
  const size_t dot = s.find('.');
  const std::string_view whole = s.substr(0, dot), frac = dot == std::string_view::npos ? "" : s.substr(dot + 1);
  if (whole.empty() && frac.empty()) return std::nullopt;
  // The exponent must be zero or negative; a positive one would wrap to a huge count.
  const size_t keep = static_cast<size_t>(-exp);
  int64_t v = 0;
  const auto push = [&](char c) {
    return c >= '0' && c <= '9' && !__builtin_mul_overflow(v, int64_t{10}, &v) &&
           !__builtin_add_overflow(v, int64_t(c - '0'), &v);
  };
  for (char c : whole)
    if (!push(c)) return std::nullopt;
  // Missing decimals count as zeros, so "3.7" at exponent -6 becomes 3700000.
  for (size_t i = 0; i < keep; ++i)
    if (!push(i < frac.size() ? frac[i] : '0')) return std::nullopt;
  // Extra decimals are refused rather than rounded, unless they are zeros: at exponent -2 "0.120"
  // gives 12 and "0.125" gives none.
  for (size_t i = keep; i < frac.size(); ++i)
    if (frac[i] != '0') return std::nullopt;
  if (neg) v = -v;
  const std::string_view lead = core::trim_unicode_white(text);
  if (lead.starts_with('-') && v > 0) v = -v;
  return v;
}

// period holds a month or a quarter, as quarterly tells. A quarter's range is not checked on
// reading; one outside 1-4 simply never equals the expected period.
struct Period {
  int32_t year = 0;
  uint32_t period = 0;
  bool quarterly = false;
};

// "3rd Qtr of 2023" loses the letters after the 3 and gives {2023, 3, true}; "Dec 2023" gives
// {2023, 12, false}.
std::optional<Period> read_period(std::string_view p) {
  Period out;
  if (const size_t q = p.find(" Qtr of "); q != std::string_view::npos) {
    std::string_view n = p.substr(0, q);
    while (!n.empty() && ((n.back() >= 'a' && n.back() <= 'z') || (n.back() >= 'A' && n.back() <= 'Z')))
      n.remove_suffix(1);
    const auto quarter = parse_int(n);
    const auto year = parse_int(core::trim_unicode_white(p.substr(q + 8)));
    if (!quarter || *quarter < 0 || n.starts_with('-') || n.starts_with('+') || !year || *year < INT32_MIN ||
        *year > INT32_MAX)
      return std::nullopt;
    out.year = static_cast<int32_t>(*year);
    out.period = static_cast<uint32_t>(*quarter);
    out.quarterly = true;
    return out;
  }
  const size_t blank = p.find(' ');
  const std::string_view word = p.substr(0, blank);
  if (word.size() < 3 || blank == std::string_view::npos) return std::nullopt;
  static constexpr std::string_view kMonths[] = {"jan", "feb", "mar", "apr", "may", "jun",
                                                 "jul", "aug", "sep", "oct", "nov", "dec"};
  // Three letters decide the month, so "Sep", "Sept" and "September" all give 9.
  const std::string m = ascii_lower(word.substr(0, 3));
  for (uint32_t i = 0; i < 12; ++i)
    if (kMonths[i] == m) out.period = i + 1;
  const auto year = parse_int(core::trim_unicode_white(p.substr(blank + 1)));
  if (out.period == 0 || !year || *year < INT32_MIN || *year > INT32_MAX) return std::nullopt;
  out.year = static_cast<int32_t>(*year);
  return out;
}

// Converting an out-of-range double to an integer is undefined, so the ends are clamped first. A
// zero level in a division in read_api() can bring infinity or NaN here. The low end stops one
// above the minimum, so the result can be negated.
int64_t nearest_sat(double x) {
  if (std::isnan(x)) return 0;
  const double r = std::round(x);
  if (r >= 9.223372036854775807e18) return std::numeric_limits<int64_t>::max();
  if (r <= -9.223372036854775808e18) return std::numeric_limits<int64_t>::min() + 1;
  return static_cast<int64_t>(r);
}

}  // namespace

ParseResult BlsSource::read_feed(std::string_view body, int64_t now_ns, core::FundBatch& batch) {
  auto r = press_feed_items(body, [&](std::string_view item) {
    std::string desc;
    if (const auto d = net::xml_element_text(item, "description")) {
      std::string raw;
      // The HTML is escaped inside the XML, so it must be decoded before the searches for the
      // span's markup can match.
      feed_decode_text(d->content, raw);
      desc = net::lossy_utf8(raw);
    }
    // 0 stands for a missing or unreadable date; read_api() passes 0 as well.
    int64_t published = 0;
    if (const auto p = net::xml_element_text(item, "pubDate")) {
      std::string raw;
      feed_decode_text(p->content, raw);
      published = parse_rfc822_ns(raw).value_or(0);
    }
    constexpr std::string_view kOpen = "class=\"data\">";
    size_t at = 0;
    while (true) {
      const size_t open = desc.find(kOpen, at);
      if (open == std::string::npos) break;
      const size_t start = open + kOpen.size();
      const size_t close = desc.find("</span>", start);
      if (close == std::string::npos) break;
      // Moved on before any continue below, so every pass makes progress.
      at = close;
      const std::string_view span = std::string_view(desc).substr(start, close - start);
      // The next figure is searched from the span text's start: one inside the span text
      // leaves no stretch, so the figure has no series.
      size_t stretch_end = desc.find(kOpen, start);
      if (stretch_end == std::string::npos) stretch_end = desc.size();
      const std::string_view stretch =
          std::string_view(desc).substr(close, stretch_end < close ? 0 : stretch_end - close);
      const size_t sid = stretch.find("series_id=");
      if (sid == std::string_view::npos) continue;
      size_t e = sid + 10;
      while (e < stretch.size() && std::isalnum(static_cast<unsigned char>(stretch[e]))) ++e;
      const BlsSeries* series = bls_series(stretch.substr(sid + 10, e - sid - 10));
      // Figures without a known series are passed over silently; skipped counts only those of a
      // known series that cannot be read or have no schedule entry.
      if (series == nullptr) continue;
      const size_t in = span.find(" in ");
      if (in == std::string_view::npos) {
        ++batch.skipped;
        continue;
      }
      // "+216,000(p) in Dec 2023" splits into "+216,000(p)" and "Dec 2023".
      const std::string_view value_text = span.substr(0, in);
      const auto period = read_period(core::trim_unicode_white(span.substr(in + 4)));
      if (!period) {
        ++batch.skipped;
        continue;
      }
      const bool preliminary = value_text.find("(p)") != std::string_view::npos;
      const auto value = figure_value(value_text, series->exp);
      if (!value) {
        ++batch.skipped;
        continue;
      }
      const BlsScheduleEntry* entry = bls_latest_entry(schedule_, series->release, now_ns);
      if (entry == nullptr) {
        ++batch.skipped;
        continue;
      }
      const bool quarterly = bls_series_quarterly(*series);
      // Around a release the feed may still show the month before. For a release on 2024-01-05 the
      // expected period is December 2023, so a "Nov 2023" figure is not filed under the new
      // release. Figures are also dropped once the release is over 72 h old.
      const auto want = bls_expected_period(entry->time_ns, quarterly);
      if (period->quarterly != quarterly || period->year != want.first || period->period != want.second ||
          now_ns - entry->time_ns > 72 * kHour)
        continue;
      bls_push_value_event(*series, *entry, *value, core::kFundNone, preliminary, now_ns, published, batch);
    }
  });
  if (!r) return std::unexpected(FetchError::data(r.error()));
  return {};
}

ParseResult BlsSource::read_api(const std::string& url, std::string_view body, int64_t now_ns, core::FundBatch& batch) {
  // The answer's own series id is not consulted; the last part of the request's address decides
  // how the values are read.
  const BlsSeries* series = bls_series(std::string_view(url).substr(url.rfind('/') + 1));
  if (series == nullptr) return std::unexpected(FetchError::data("unknown series"));
  auto doc = source_json_body(body);
  if (!doc) return std::unexpected(doc.error());
  const core::JsonValue* status = doc->is_object() ? core::json_object_get(*doc, "status") : nullptr;
  if (status == nullptr || !status->is_string() || status->s != "REQUEST_SUCCEEDED")
    return std::unexpected(FetchError::data("api did not succeed"));
  const core::JsonValue* list = core::json_get_path(*doc, "Results.series");
  const core::JsonValue* data = list != nullptr && list->is_array() && !list->arr.empty() && list->arr[0].is_object()
                                    ? core::json_object_get(list->arr[0], "data")
                                    : nullptr;
  if (data == nullptr || !data->is_array()) return std::unexpected(FetchError::data("no data"));
  struct Point {
    int32_t year;
    uint32_t month;
    double value;
  };
  // Keeps the answer's order, which the code below takes as newest first.
  std::vector<Point> points;
  for (const core::JsonValue& el : data->arr) {
    if (!el.is_object()) continue;
    const core::JsonValue* y = core::json_object_get(el, "year");
    const core::JsonValue* p = core::json_object_get(el, "period");
    const core::JsonValue* v = core::json_object_get(el, "value");
    if (y == nullptr || !y->is_string() || p == nullptr || !p->is_string() || v == nullptr || !v->is_string()) continue;
    const auto year = parse_int(y->s);
    if (!year || *year < INT32_MIN || *year > INT32_MAX) continue;
    // "M12" gives month 12, while quarterly periods are left out. The sign is refused here because
    // parse_int() would accept "M+1".
    if (p->s.size() < 2 || p->s[0] != 'M' || p->s[1] == '+' || p->s[1] == '-') continue;
    const auto month = parse_int(std::string_view(p->s).substr(1));
    if (!month || *month > UINT32_MAX) continue;
    std::string plain;
    for (char c : v->s)
      if (c != ',') plain += c;
    // The figure is read as the answer writes it: white space around it makes it no number.
    if (core::trim_unicode_white(plain).size() != plain.size()) continue;
    core::JsonValue text = core::json_string_value(plain);
    const auto x = json_number_or_text(&text);
    if (!x) continue;
    points.push_back({static_cast<int32_t>(*year), static_cast<uint32_t>(*month), *x});
  }
  // Two month-on-month changes, the current and the previous, need three levels.
  if (points.size() < 3) return std::unexpected(FetchError::data("too few points"));
  const BlsScheduleEntry* entry = bls_latest_entry(schedule_, series->release, now_ns);
  if (entry == nullptr) return {};
  const auto want = bls_expected_period(entry->time_ns, false);
  // The new month is not out yet. This counts as success without an event, and done_ stays unset
  // so that a later try asks again.
  if (points[0].year != want.first || points[0].month != want.second) return {};
  const double p0 = points[0].value, p1 = points[1].value, p2 = points[2].value;
  int64_t actual = 0, previous = 0;
  if (series->series_id == "LNS14000000") {
    // The rate is published as such: 3.7 becomes 3700000.
    actual = nearest_sat(p0 * 1e6);
    previous = nearest_sat(p1 * 1e6);
  } else if (series->series_id == "CUSR0000SA0") {
    // Percent change between index levels, rounded to one decimal before scaling: 301 after 300
    // gives 3.33, rounded to 3, then 0.3 percent, stored as 300000.
    actual = nearest_sat(static_cast<double>(nearest_sat((p0 / p1 - 1) * 1000)) / 10 * 1e6);
    previous = nearest_sat(static_cast<double>(nearest_sat((p1 / p2 - 1) * 1000)) / 10 * 1e6);
  } else if (series->series_id == "CES0000000001") {
    // Levels are in thousands of jobs: 157232 after 157016 gives 216, stored as 216000000000, the
    // same as the feed's "+216,000".
    actual = nearest_sat((p0 - p1) * 1000 * 1e6);
    previous = nearest_sat((p1 - p2) * 1000 * 1e6);
  } else {
    return {};
  }
  // The key must match the one build_requests() looks up, release time and series id, or the
  // remaining tries would still be sent.
  done_.insert({entry->time_ns, std::string(series->series_id)});
  bls_push_value_event(*series, *entry, actual, previous, true, now_ns, 0, batch);
  return {};
}

}  // namespace qx::fund
