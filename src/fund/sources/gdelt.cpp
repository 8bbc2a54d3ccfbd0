// Answers of "/api/v2/doc/doc?query=...&mode=ArtList&format=json...":
//   {"articles":[{"url":"https://...","title":"...","seendate":"20250117T153000Z","domain":"reuters.com",...}]}
// Asked too often the service answers a plain-text refusal instead.
#include "fund/sources/gdelt.hpp"

#include "core/utf8.hpp"
#include "fund/dates.hpp"
#include "fund/shared.hpp"
#include "fund/sources/common.hpp"
#include "fund/sources/news_items.hpp"

namespace qx::fund {
namespace {

// Alternates between a crypto and a macro headline search, and turns each article of the answer
// into one news event. build_requests picks the query from toggle_ and flips it, so successive
// asks take turns, while count_ sets the pace. parse keeps no state: it refuses a whole answer
// that is not UTF-8, not JSON or has no article list, but merely counts a single bad article as
// skipped and goes on.
constexpr std::string_view kHost = "api.gdeltproject.org";
constexpr int64_t kSec = 1'000'000'000;

// A match with this list raises an article's importance from 1 to 2; the names are bare domains
// because parse accepts their subdomains as well.
constexpr std::string_view kPublishers[] = {
    "reuters.com",  "bloomberg.com", "apnews.com",        "ft.com",          "wsj.com",     "cnbc.com",
    "coindesk.com", "theblock.co",   "cointelegraph.com", "marketwatch.com", "barrons.com", "federalreserve.gov"};

// Reads n decimal digits starting at position at, and gives nothing if one of them is not a digit.
// The caller must make sure that at + n stays within the text, as seen_date does with its length
// test.
std::optional<uint32_t> two(std::string_view s, size_t at, size_t n) {
  uint32_t v = 0;
  for (size_t i = at; i < at + n; ++i) {
    if (s[i] < '0' || s[i] > '9') return std::nullopt;
    v = v * 10 + static_cast<uint32_t>(s[i] - '0');
  }
  return v;
}

// The fixed length of 16 and the letters at positions 8 and 15 pin down the layout:
// "20250117T153000Z" splits into 2025, 01, 17, 15, 30 and 00.
std::optional<int64_t> seen_date(std::string_view s) {
  if (s.size() != 16 || s[8] != 'T' || s[15] != 'Z') return std::nullopt;
  const auto y = two(s, 0, 4), mo = two(s, 4, 2), d = two(s, 6, 2), h = two(s, 9, 2), mi = two(s, 11, 2),
             se = two(s, 13, 2);
  if (!y || !mo || !d || !h || !mi || !se) return std::nullopt;
  return civil_to_unix_ns(static_cast<int32_t>(*y), *mo, *d, *h, *mi, *se);
}

}  // namespace

std::string_view gdelt_query(int toggle) {
  return toggle == 0 ? "(bitcoin OR ethereum OR crypto OR solana OR stablecoin OR \"crypto exchange\") "
                       "sourcelang:english"
                     : "(\"federal reserve\" OR inflation OR \"interest rates\" OR \"jobs report\" OR tariffs OR "
                       "\"stock market\") sourcelang:english";
}

std::string gdelt_encode(std::string_view text) {
  return percent_encode_except(text, "-.:_");
}

GdeltSource::GdeltSource(std::string base, bool panel_gate) : base_(std::move(base)), panel_gate_(panel_gate) {}

std::vector<std::string_view> GdeltSource::hosts() const {
  return {kHost};
}

std::vector<HostLimit> GdeltSource::host_limits() const {
  return {{kHost, kHost, 1.0 / 60.0, 1.0}};
}

FundPlan GdeltSource::build_requests(int64_t now_ns) {
  FundPlan plan;
  // With neither panel kind wanted, nothing is asked and the gate is looked at again in 5 seconds.
  // toggle_ and count_ stay untouched, so the quick first asks are still to come when a panel
  // opens.
  if (panel_gate_ && (fund_wanted_kinds().load(std::memory_order_relaxed) & (kWantNews | kWantCharts)) == 0) {
    plan.next_due_ns = now_ns + 5 * kSec;
    return plan;
  }
  const std::string_view q = gdelt_query(toggle_);
  // The flip happens when the request is planned, not when it is answered. reset() flips once
  // more, so after a single ask the same query is used again.
  toggle_ ^= 1;
  plan.requests.push_back(source_get(base_ + "/api/v2/doc/doc?query=" + gdelt_encode(q) +
                                         "&mode=ArtList&format=json&timespan=1d&maxrecords=75&sort=DateDesc",
                                     20000));
  ++count_;
  // count_ has already been raised, so the first and second asks wait 70 seconds and the third
  // waits 480: asks fall at about 0, 70, 140 and 620 seconds.
  plan.next_due_ns = now_ns + (count_ < 3 ? 70 * kSec : interval_ns_);
  return plan;
}

ParseResult GdeltSource::parse(const FundRequest&, const FundResponse& response, int64_t now_ns,
                               core::FundBatch& batch) {
  if (!core::utf8_valid(response.body)) return std::unexpected(FetchError::data("not utf-8"));
  auto doc = source_json_body(core::trim_unicode_white(response.body));
  // A plain-text refusal from the service ends here as an error, not as an empty list of news.
  if (!doc) return std::unexpected(FetchError::data("not json (rate limit?)"));
  const core::JsonValue* articles = doc->is_object() ? core::json_object_get(*doc, "articles") : nullptr;
  if (articles == nullptr || !articles->is_array()) return std::unexpected(FetchError::data("no articles"));
  for (const core::JsonValue& a : articles->arr) {
    if (!a.is_object()) {
      ++batch.skipped;
      continue;
    }
    const std::string url = json_text_member(a, "url"), title = json_text_member(a, "title");
    const std::string domain = json_text_member(a, "domain");
    const auto time = seen_date(json_text_member(a, "seendate"));
    // A title of blanks only (any white space, such as an ideographic space) says nothing.
    if (!time || url.empty() || core::trim_unicode_white(title).empty()) {
      ++batch.skipped;
      continue;
    }
    const std::string clean = headline_clean(title);
    const CoinTag tag = coin_tag(clean);
    uint8_t importance = 1;
    // A subdomain counts only after a dot: "uk.ft.com" matches "ft.com" because position 9 - 6 - 1
    // = 2 holds the dot, while "loft.com" has an "o" at position 1 and does not. The size test
    // comes first so that the subtraction cannot wrap.
    for (std::string_view p : kPublishers)
      if (domain == p ||
          (domain.size() > p.size() && domain.ends_with(p) && domain[domain.size() - p.size() - 1] == '.'))
        importance = 2;
    core::FundEvent e = source_event(30, 10);
    e.time_ns = *time;
    e.fetched_ns = now_ns;
    e.published_ns = *time;
    // The id is made from the url, without title or time, so a reworded headline at the same link
    // does not change it.
    e.id = core::fund_event_id(30, 10, url);
    e.subject_key = tag.symbol_key;
    e.subject_kind = tag.symbol_kind;
    e.importance = importance;
    e.flags = 0x0802;
    e.series = 2;
    e.known_ns = now_ns;
    core::fund_batch_push(batch, e, clean + "\n" + domain, url);
  }
  return {};
}

}  // namespace qx::fund
