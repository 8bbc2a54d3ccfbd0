// Answers of "/TA_WS/securities/upcoming?format=json" and
// "/TA_WS/securities/auctioned?format=json&days=2": arrays of securities, every member a text:
//   [{"cusip":"91282CJZ5","securityType":"Note","securityTerm":"10-Year",
//     "auctionDate":"2026-01-13T00:00:00","closingTimeCompetitive":"01:00 PM","highYield":"4.250000",
//     "highInvestmentRate":"",...},...]
#include "fund/sources/treasury.hpp"

#include <algorithm>

#include "core/utf8.hpp"
#include "fund/dates.hpp"
#include "fund/sources/common.hpp"
#include "fund/sources/news_items.hpp"

namespace qx::fund {
namespace {

constexpr std::string_view kHost = "www.treasurydirect.gov";
constexpr std::string_view kPage = "https://www.treasurydirect.gov/auctions/upcoming/";
constexpr int64_t kMin = 60'000'000'000;
constexpr int64_t kHour = 60 * kMin;
// Half the range of int64_t rather than its minimum, so that now_ns - kLongAgo does not overflow
// for present-day times: about 1.8e18 + 4.6e18 stays below 9.2e18.
constexpr int64_t kLongAgo = -(int64_t{1} << 62);

}  // namespace

uint32_t treasury_closing_minutes(std::string_view text) {
  constexpr uint32_t kDefault = 13 * 60;
  text = core::trim_unicode_white(text);
  const size_t space = text.find(' ');
  if (space == std::string_view::npos) return kDefault;
  const std::string_view clock = text.substr(0, space);
  // What follows the first space must be exactly am or pm, so "01:00 PM ET" or a second space
  // leads to the default.
  const std::string suffix = ascii_lower(text.substr(space + 1));
  const size_t colon = clock.find(':');
  if (colon == std::string_view::npos) return kDefault;
  const auto h = small_decimal(clock.substr(0, colon), 4), m = small_decimal(clock.substr(colon + 1), 4);
  if (!h || !m || *h < 1 || *h > 12 || *m > 59 || (suffix != "am" && suffix != "pm")) return kDefault;
  // 12 becomes 0 before the afternoon is added: 12:00 AM gives 0 and 12:00 PM gives 720.
  uint32_t hour = *h % 12;
  if (suffix == "pm") hour += 12;
  return hour * 60 + *m;
}

std::optional<int64_t> parse_decimal_scaled(std::string_view s, int digits) {
  bool negative = false;
  if (!s.empty() && (s[0] == '+' || s[0] == '-')) {
    negative = s[0] == '-';
    s.remove_prefix(1);
  }
  const size_t dot = s.find('.');
  const std::string_view whole = s.substr(0, dot);
  const std::string_view frac = dot == std::string_view::npos ? std::string_view{} : s.substr(dot + 1);
  if (whole.empty() && frac.empty()) return std::nullopt;
  int64_t v = 0;  // accumulated negatively so the smallest value fits
  // Adds one digit; false for a character that is no digit or when v would overflow, which also
  // catches a second dot.
  const auto push = [&](char c) {
    return c >= '0' && c <= '9' && !__builtin_mul_overflow(v, int64_t{10}, &v) &&
           !__builtin_sub_overflow(v, int64_t(c - '0'), &v);
  };
  for (char c : whole)
    if (!push(c)) return std::nullopt;
  // Missing places are filled with zeros: "4.25" with 6 digits becomes 425 and then 4250000.
  for (int i = 0; i < digits; ++i)
    if (!push(static_cast<size_t>(i) < frac.size() ? frac[i] : '0')) return std::nullopt;
  for (size_t i = static_cast<size_t>(digits); i < frac.size(); ++i)
    if (frac[i] != '0') return std::nullopt;
  if (negative) return v;
  // The positive counterpart of the smallest value does not exist in int64_t, so negating it would
  // overflow.
  if (v == INT64_MIN) return std::nullopt;
  return -v;
}

TreasurySource::TreasurySource(std::string base)
    : base_(std::move(base)), last_upcoming_ns_(kLongAgo), last_auctioned_ns_(kLongAgo) {}

std::vector<std::string_view> TreasurySource::hosts() const {
  return {kHost};
}

// Makes both lists due at the next call; the closings stay until another upcoming list is parsed.
void TreasurySource::reset() {
  last_upcoming_ns_ = kLongAgo;
  last_auctioned_ns_ = kLongAgo;
}

FundPlan TreasurySource::build_requests(int64_t now_ns) {
  FundPlan plan;
  if (now_ns - last_upcoming_ns_ >= 6 * kHour) {
    // Noted when the request is planned, not when its answer arrives: without a reset() a failed
    // fetch is not repeated for six hours.
    last_upcoming_ns_ = now_ns;
    FundRequest r = source_get(base_ + "/TA_WS/securities/upcoming?format=json", 20000);
    r.use_cache = 1;
    plan.requests.push_back(std::move(r));
  }
  int64_t interval = kHour;
  // Both ends count: a closing at 16:30 gives the short interval from 16:30 to 19:30.
  for (const int64_t c : auction_times_)
    if (c <= now_ns && now_ns <= c + 3 * kHour) interval = 15 * kMin;
  if (now_ns - last_auctioned_ns_ >= interval) {
    last_auctioned_ns_ = now_ns;
    plan.requests.push_back(source_get(base_ + "/TA_WS/securities/auctioned?format=json&days=2", 20000));
  }
  plan.next_due_ns = now_ns + interval;
  return plan;
}

ParseResult TreasurySource::parse(const FundRequest& request, const FundResponse& response, int64_t now_ns,
                                  core::FundBatch& batch) {
  auto doc = source_json_body(response.body);
  if (!doc) return std::unexpected(doc.error());
  if (!doc->is_array()) return std::unexpected(FetchError::data("not a list"));
  const bool upcoming = request.url.find("/upcoming") != std::string::npos;
  std::vector<int64_t> closings;
  for (const core::JsonValue& s : doc->arr) {
    const std::string cusip = json_text_member(s, "cusip");
    const std::string term = json_text_member(s, "securityTerm");
    const std::string type = json_text_member(s, "securityType");
    const std::string date = json_text_member(s, "auctionDate");
    // Ten characters are needed for the day and for the writes to local[4] and local[7]. An entry
    // without a type is not skipped for that.
    if (cusip.empty() || term.empty() || date.size() < 10) {
      ++batch.skipped;
      continue;
    }
    const std::string day = date.substr(0, 10);
    const uint32_t minutes = treasury_closing_minutes(json_text_member(s, "closingTimeCompetitive"));
    char local[32];
    std::snprintf(local, sizeof local, "%sT%02u:%02u:00", day.c_str(), minutes / 60, minutes % 60);
    // The separators of the day are not checked: read it with dashes in place.
    local[4] = '-';
    local[7] = '-';
    const auto t = parse_local_datetime(local, core::ZoneKind::NewYork);
    if (!t) {
      ++batch.skipped;
      continue;
    }
    const std::string lt = ascii_lower(type), lterm = ascii_lower(term);
    // Bills are sorted out first, whatever their term. The 9-year 10 and 29-year prefixes put
    // reopened ten- and thirty-year issues with new ones: "9-Year 10-Month" ranks 3, "7-Year" 2.
    const uint8_t importance = lt == "bill" ? 1
                               : lterm.starts_with("10-year") || lterm.starts_with("9-year 10") ||
                                       lterm.starts_with("30-year") || lterm.starts_with("29-year")
                                   ? 3
                                   : 2;
    core::FundEvent e = source_event(4, 4);
    e.time_ns = *t;
    e.fetched_ns = now_ns;
    // Built from the cusip and day alone, so the result gets the id of the upcoming auction and
    // the store merges the two.
    e.id = core::fund_key_id(4, cusip + "|" + day);
    e.subject_key = 840;
    e.country = 840;
    e.currency[0] = 'U';
    e.currency[1] = 'S';
    e.currency[2] = 'D';
    e.importance = importance;
    e.subject_kind = 1;
    e.unit = 1;
    // Matches the 6 digits given to parse_decimal_scaled: 4250000 stands for 4.25.
    e.exp10 = -6;
    e.series = series_hash(term + " " + type);
    e.known_ns = past_event_stamp(*t, now_ns).known_ns;
    if (upcoming) {
      closings.push_back(*t);
    } else {
      std::string value = json_text_member(s, "highYield");
      // The investment rate is read only when highYield is empty; a highYield that cannot be
      // parsed does not fall back to it.
      if (value.empty()) value = json_text_member(s, "highInvestmentRate");
      if (!value.empty()) {
        if (const auto v = parse_decimal_scaled(value, 6))
          e.actual = *v;
        else
          ++batch.skipped;
      }
    }
    e.flags = (e.actual != core::kFundNone ? 0x0002 : 0) | (*t < now_ns ? 0x1000 : 0);
    core::fund_batch_push(batch, e, "US Treasury " + lterm + " " + lt + " auction", kPage);
  }
  if (upcoming) {
    // Closings 24 hours old or more are dropped, and the rest replace the earlier ones as a whole;
    // results answers leave them alone.
    std::erase_if(closings, [&](int64_t c) { return c <= now_ns - 24 * kHour; });
    auction_times_ = std::move(closings);
  }
  return {};
}

}  // namespace qx::fund
