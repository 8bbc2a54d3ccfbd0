// Answers:
//   /files/company_tickers_exchange.json  {"fields":["cik","name","ticker","exchange"],
//                                          "data":[[320193,"Apple Inc.","AAPL","Nasdaq"],...]}
//   /cgi-bin/browse-edgar?action=getcurrent&...&output=atom   Atom, 100 entries a page:
//     <entry><title>8-K - Example Corp (0000000042) (Filer)</title><link href=".."/>
//       <summary type="html">&lt;b&gt;Filed:&lt;/b&gt; 2024-05-02 &lt;b&gt;AccNo:&lt;/b&gt;
//       0000000042-24-000123 ... Item 2.02: ...</summary><updated>2024-05-02T16:05:12-04:00</updated>
//       <category scheme=".." label="form type" term="8-K"/><id>urn:tag:sec.gov,2008:accession-number=..</id></entry>
//   /submissions/CIK0000000320.json      {"cik":"320","name":"..","fiscalYearEnd":"0928",
//                                          "filings":{"recent":{"accessionNumber":[..],"form":[..],
//                                          "acceptanceDateTime":[..],"items":[..],"primaryDocument":[..]}}}
#include "fund/sources/sec.hpp"

#include <cmath>
#include <limits>

#include "core/time.hpp"
#include "core/utf8.hpp"
#include "fund/dates.hpp"
#include "fund/shared.hpp"
#include "fund/sources/common.hpp"
#include "fund/sources/deriv.hpp"
#include "fund/sources/news_items.hpp"
#include "net/http.hpp"
#include "net/xml.hpp"

namespace qx::fund {
namespace {

// Plans the EDGAR downloads and turns their answers into filing events. build_requests decides
// what is due, and parse routes each answer by its address to one of three readers. The ticker
// file has to arrive first for followed companies, because cik_by_ticker_ turns a followed ticker
// into the company number that a submissions request needs. The feed reader and the submissions
// reader both end in emit_filing_events, which also uses the company names and fiscal year ends
// gathered so far. The feed is walked across several build and parse rounds, with feed_page_,
// walk_top_id_ and seen_top_id_ holding the position between them.
constexpr std::string_view kWwwHost = "www.sec.gov";
constexpr std::string_view kDataHost = "data.sec.gov";
constexpr std::string_view kSearchHost = "efts.sec.gov";
constexpr std::string_view kBucket = "sec.gov";
constexpr int64_t kSec = 1'000'000'000;
constexpr int64_t kHour = 3600 * kSec;
constexpr int64_t kDay = 24 * kHour;
// Stands for "not yet done". It is half the int64 range rather than the minimum, so that now_ns
// minus it still fits: about 1.7e18 + 4.6e18 stays below 9.2e18.
constexpr int64_t kFarPast = -(int64_t{1} << 62);

// Takes one leading plus and then digits alone; empty text, a lone plus, any other character or a
// value beyond 64 bits gives nullopt. Leading zeros are harmless: "0000000042" is 42.
std::optional<uint64_t> parse_u64(std::string_view s) {
  if (s.starts_with('+')) s.remove_prefix(1);
  if (s.empty()) return std::nullopt;
  uint64_t v = 0;
  for (char c : s) {
    if (c < '0' || c > '9' || __builtin_mul_overflow(v, uint64_t{10}, &v) ||
        __builtin_add_overflow(v, static_cast<uint64_t>(c - '0'), &v))
      return std::nullopt;
  }
  return v;
}

// The upper-casing touches ASCII letters alone, so the bytes of multi-byte UTF-8 characters pass
// unchanged.
std::string upper_trim(std::string_view s) {
  std::string out(core::trim_unicode_white(s));
  for (char& c : out)
    if (c >= 'a' && c <= 'z') c = static_cast<char>(c - 32);
  return out;
}

// Strips the amendment mark so that an amended filing shares the row of its form: " 10-k/a "
// becomes "10-K". The loop also removes a repeated mark.
std::string base_form(std::string_view form) {
  std::string f = upper_trim(form);
  while (f.ends_with("/A")) f.resize(f.size() - 2);
  return f;
}

struct FormRow {
  uint32_t code;
  std::string_view name;
  uint8_t importance;  // 0: 2 if followed, else 1
  bool kept;
};

// Expects the output of base_form, since the matches are exact and upper case. The 424B family is
// the exception and matches by prefix, so "424B5" gives 10010. An unknown form still gets a code,
// 10099, and a plain name.
FormRow form_row(std::string_view base) {
  if (base == "10-K") return {10001, "Annual report", 2, true};
  if (base == "10-Q") return {10002, "Quarterly report", 2, true};
  if (base == "8-K") return {10003, "Company news", 2, true};
  if (base == "4") return {10004, "Insider trade", 1, false};
  if (base == "3") return {10005, "Insider first report", 1, false};
  if (base == "5") return {10006, "Insider yearly report", 1, false};
  if (base == "SC 13D" || base == "SCHEDULE 13D") return {10007, "Large holder (over 5%) with plans", 0, true};
  if (base == "SC 13G" || base == "SCHEDULE 13G") return {10008, "Large holder (over 5%)", 0, true};
  if (base == "S-1") return {10009, "New share offering", 0, true};
  if (base.size() >= 4 && base.starts_with("424B")) return {10010, "Share offering terms", 1, false};
  if (base == "6-K") return {10011, "Foreign company news", 0, true};
  if (base == "20-F") return {10012, "Foreign company annual report", 2, true};
  if (base == "144") return {10013, "Planned insider sale", 1, false};
  if (base == "40-F") return {10014, "Canadian company annual report", 2, true};
  return {10099, "Filing", 1, false};
}

// A CIK member: a number truncated (negatives and NaN 0, saturating), or a text of one.
uint64_t cik_value(const core::JsonValue* v) {
  if (v == nullptr) return 0;
  // Written as !(x > 0) so that NaN also ends as 0. The upper bound is 2^64 and is tested before
  // the cast, because casting a double outside the target's range is undefined.
  const auto from_double = [](double x) -> uint64_t {
    if (!(x > 0)) return 0;
    if (x >= 1.8446744073709552e19) return std::numeric_limits<uint64_t>::max();
    return static_cast<uint64_t>(x);
  };
  if (v->is_int()) return v->i < 0 ? 0 : static_cast<uint64_t>(v->i);
  if (v->is_float()) return from_double(v->f);
  if (v->is_string()) {
    const std::string_view t = core::trim_unicode_white(v->s);
    // A text is first tried as a JSON number, then as plain digits with an optional plus. If
    // neither works the result is 0, which parse_submissions treats as no company number.
    if (const auto x = json_number_or_text(v)) return from_double(*x);
    return parse_u64(t).value_or(0);
  }
  return 0;
}

// Folds a null parent, a parent that is no object, a missing key and a value of another type into
// one null, so callers have one thing to test.
const core::JsonValue* array_member(const core::JsonValue* obj, std::string_view key) {
  const core::JsonValue* a = obj != nullptr && obj->is_object() ? core::json_object_get(*obj, key) : nullptr;
  return a != nullptr && a->is_array() ? a : nullptr;
}

// The submissions answer holds parallel columns, where index i in each column describes the same
// filing. A missing or shorter column, or a cell that is no text, gives null instead of a read
// past the end. The pointer lives as long as the parsed document.
const std::string* text_at(const core::JsonValue* arr, size_t i) {
  if (arr == nullptr || i >= arr->arr.size() || !arr->arr[i].is_string()) return nullptr;
  return &arr->arr[i].s;
}

// Reads one feed entry and either appends it to out or raises *skipped. A missing company number
// does not drop the entry here; cik stays 0 and parse_filing_feed deals with it.
void read_filing_entry(std::string_view c, FilingFeed& out, uint32_t* skipped) {
  ++out.seen;
  FilingEntry e;
  const std::string title = feed_element_text(c, "title"), summary = feed_element_text(c, "summary");
  const std::string updated = feed_element_text(c, "updated"), id = feed_element_key(c, "id");
  std::string term;
  if (const auto cat = net::xml_element_text(c, "category"))
    if (const auto t = net::xml_attr(cat->attrs, "term")) term = net::lossy_utf8(*t);
  // The title is taken apart from the right, because a company name may hold brackets of its own.
  // "8-K - Example Corp (0000000042) (Filer)" first gives up the role "Filer", then the number 42,
  // which leaves "8-K - Example Corp".
  std::string_view t = core::trim_unicode_white(title);
  if (t.ends_with(')')) {
    if (const size_t open = t.rfind(" ("); open != std::string_view::npos) {
      e.role = std::string(t.substr(open + 2, t.size() - 1 - (open + 2)));
      t = core::trim_unicode_white(t.substr(0, open));
      if (!t.empty() && t.ends_with(')')) {
        if (const size_t o2 = t.rfind(" ("); o2 != std::string_view::npos) {
          e.cik = parse_u64(t.substr(o2 + 2, t.size() - 1 - (o2 + 2))).value_or(0);
          t = core::trim_unicode_white(t.substr(0, o2));
        }
      }
    }
  }
  std::string title_form;
  // Splits at the first " - ", so a company name holding the same mark stays whole. The hyphen
  // inside "8-K" has no spaces around it and does not match.
  if (const size_t dash = t.find(" - "); dash != std::string_view::npos) {
    e.company = std::string(core::trim_unicode_white(t.substr(dash + 3)));
    title_form = std::string(core::trim_unicode_white(t.substr(0, dash)));
  } else {
    e.company = std::string(t);
  }
  // The category's term wins; the form read from the title stands in when the entry has no term.
  e.form = term.empty() ? title_form : term;
  // Walks the words after the label to the first that could be an accession number. In "</b>
  // 0000000042-24-000123" the bare tag has no hyphen and is under 18 characters, so it is passed
  // over. A tag glued to the front of the number is cut off. The limit of 18 is the number's digit
  // count without hyphens; with them it has 20 characters.
  if (const size_t acc = summary.find("AccNo:"); acc != std::string::npos) {
    const std::string_view rest = std::string_view(summary).substr(acc + 6);
    size_t i = 0;
    while (i < rest.size()) {
      if (const size_t w = white_at(rest, i)) {
        i += w;
        continue;
      }
      size_t j = i;
      while (j < rest.size() && white_at(rest, j) == 0) ++j;
      std::string_view word = rest.substr(i, j - i);
      i = j;
      if (word.find('-') == std::string_view::npos && word.size() < 18) continue;
      while (word.starts_with("</b>")) word.remove_prefix(4);
      if (word.size() >= 18) e.accession = std::string(word);
      break;
    }
  }
  // Second chance: the entry's id ends in "accession-number=" and the number, so the text after
  // the last equals sign is used.
  if (e.accession.empty()) {
    const size_t eq = id.rfind('=');
    const std::string_view tail = eq == std::string::npos ? std::string_view(id) : std::string_view(id).substr(eq + 1);
    if (tail.size() >= 18) e.accession = std::string(tail);
  }
  const auto time = parse_rfc3339_lenient(core::trim_unicode_white(updated));
  // All three are needed later: the accession number makes the event's id, the form picks its row,
  // and the time dates it.
  if (e.accession.empty() || e.form.empty() || !time) {
    ++*skipped;
    return;
  }
  e.updated_ns = *time;
  e.link = atom_entry_link(c);
  // Collects item codes shaped like "2.02", leaving out repeats and keeping their order, since
  // emit_filing_events takes the event's code from the first one. Other text after "Item " fails
  // the digit test and is ignored.
  for (size_t at = 0; (at = summary.find("Item ", at)) != std::string::npos;) {
    at += 5;
    if (at + 4 > summary.size()) break;
    const std::string_view code = std::string_view(summary).substr(at, 4);
    const auto digit = [](char ch) { return ch >= '0' && ch <= '9'; };
    if (digit(code[0]) && code[1] == '.' && digit(code[2]) && digit(code[3]) &&
        std::find(e.items.begin(), e.items.end(), code) == e.items.end())
      e.items.emplace_back(code);
  }
  out.entries.push_back(std::move(e));
}

}  // namespace

// An error means that the page could not be walked or held no entry at all. A page whose entries
// were all dropped still succeeds, with an empty list.
std::expected<FilingFeed, std::string> read_filing_feed(std::string_view body, uint32_t* skipped) {
  FilingFeed out;
  const auto seen = feed_elements(body, "entry", [&](std::string_view c) { read_filing_entry(c, out, skipped); });
  if (!seen) return std::unexpected(seen.error());
  if (!*seen) return std::unexpected(std::string("no entries in the feed"));
  return out;
}

std::string_view eight_k_item_name(std::string_view item) {
  static constexpr std::pair<std::string_view, std::string_view> kItems[] = {
      {"1.01", "Signed a major agreement"},
      {"1.02", "Ended a major agreement"},
      {"1.03", "Bankruptcy"},
      {"2.01", "Bought or sold a business"},
      {"2.02", "Results"},
      {"2.03", "New debt"},
      {"2.04", "Debt acceleration"},
      {"2.05", "Restructuring costs"},
      {"2.06", "Write-down"},
      {"3.01", "Delisting notice"},
      {"3.02", "Sold unregistered shares"},
      {"3.03", "Change in shareholder rights"},
      {"4.01", "Changed auditor"},
      {"4.02", "Past results should not be relied on"},
      {"5.01", "Change in control"},
      {"5.02", "Executive or director change"},
      {"5.03", "Rule change"},
      {"5.07", "Shareholder vote"},
      {"7.01", "Public disclosure"},
      {"8.01", "Other news"},
      {"9.01", "Exhibits"},
  };
  for (const auto& [k, v] : kItems)
    if (k == item) return v;
  // A code outside the table still gets a word, so the joined text in emit_filing_events has no
  // gap.
  return "Item";
}

// Key 0 is refused before the loop, so a slot holding 0 cannot count as a match. The relaxed loads
// read each slot on its own; the table may change between two of them.
bool is_followed_ticker(uint64_t key) {
  if (key == 0) return false;
  for (const auto& slot : fund_watch_tickers())
    if (slot.load(std::memory_order_relaxed) == key) return true;
  return false;
}

// Both clocks start in the far past, which makes the ticker file and the first feed page due on
// the first build that passes the demand gate.
SecSource::SecSource(std::string www_base, std::string data_base, bool demand_gated)
    : www_base_(std::move(www_base)),
      data_base_(std::move(data_base)),
      last_feed_poll_ns_(kFarPast),
      last_tickers_fetch_ns_(kFarPast),
      demand_gated_(demand_gated) {}

std::vector<std::string_view> SecSource::hosts() const {
  return {kWwwHost, kDataHost, kSearchHost};
}

// The three hosts name one bucket because the limit quoted in terms() is for a program as a whole,
// not for a single host.
std::vector<HostLimit> SecSource::host_limits() const {
  return {{kWwwHost, kBucket, 5.0, 5.0}, {kDataHost, kBucket, 5.0, 5.0}, {kSearchHost, kBucket, 5.0, 5.0}};
}

// Makes the feed due again from its first page and forgets requests under way. The company maps,
// the submission times and seen_top_id_ stay, so the next walk still runs back to the last filing
// known.
void SecSource::reset() {
  last_feed_poll_ns_ = kFarPast;
  pending_ciks_.clear();
  feed_page_ = 0;
}

FundPlan SecSource::build_requests(int64_t now_ns) {
  FundPlan plan;
  const uint32_t panels = fund_wanted_kinds().load(std::memory_order_relaxed);
  const std::vector<uint64_t> followed = fund_key_table_keys(fund_watch_tickers());
  // With the gate on, work goes ahead if the company panel is wanted, or if charts are wanted and
  // at least one ticker is followed. Otherwise the plan is empty and demand is looked at again
  // five seconds later.
  if (demand_gated_ && (panels & kWantCompany) == 0 && ((panels & kWantCharts) == 0 || followed.empty())) {
    plan.next_due_ns = now_ns + 5 * kSec;
    return plan;
  }
  // While no company is known the file is requested on each build that gets this far; after that,
  // once more than seven days have passed. The time is noted when the request is planned, not when
  // its answer arrives.
  if (companies_.empty() || now_ns - last_tickers_fetch_ns_ > 7 * kDay) {
    last_tickers_fetch_ns_ = now_ns;
    FundRequest r = source_get(www_base_ + "/files/company_tickers_exchange.json", 30000);
    r.use_cache = 1;
    plan.requests.push_back(std::move(r));
  }
  // Shifts the clock to New York time, four hours behind UTC in summer and five in winter, because
  // the polling pace follows the local day there.
  const int64_t local = now_ns - (core::tz_is_dst(core::ZoneKind::NewYork, now_ns) ? 4 : 5) * kHour;
  const core::CivilDateTime lt = core::datetime_from_unix_ns(local);
  const int64_t days = floor_to(local, kDay) / kDay;
  // Day 0 gives (0 + 7 + 4) % 7 = 4, Thursday, and day 3 gives 0, Sunday. Adding 7 keeps the
  // result positive for days before 1970.
  const int weekday = static_cast<int>(((days % 7) + 7 + 4) % 7);  // 0 Sunday; 1970-01-01 was a Thursday
  // Every 30 seconds on weekdays from 06:00 to 21:59 New York time, otherwise every 30 minutes.
  // Holidays count as ordinary weekdays.
  const int64_t p = weekday >= 1 && weekday <= 5 && lt.hour >= 6 && lt.hour <= 21 ? 30 * kSec : 1800 * kSec;
  const std::string feed = www_base_ + "/cgi-bin/browse-edgar?action=getcurrent&type=&count=100&output=atom";
  // A walk under way goes on whatever the polling pace: page 2 asks for start=200, and the next
  // build is due after one second. A poll of the first page waits for its interval.
  if (feed_page_ != 0) {
    plan.requests.push_back(source_get(feed + "&start=" + std::to_string(feed_page_ * 100), 20000));
    last_feed_poll_ns_ = now_ns;
  } else if (now_ns - last_feed_poll_ns_ >= p) {
    plan.requests.push_back(source_get(feed, 20000));
    last_feed_poll_ns_ = now_ns;
  }
  int submissions = 0;
  // At most three companies are asked for in one build; the rest wait for later ones. A ticker is
  // passed over if its company number is unknown, if a request for that company is pending, or if
  // the last one was planned within six hours.
  for (const uint64_t key : followed) {
    const auto it = cik_by_ticker_.find(key);
    if (it == cik_by_ticker_.end() || submissions >= 3 || pending_ciks_.contains(it->second)) continue;
    const uint64_t cik = it->second;
    const auto last = last_submissions_ns_.find(cik);
    if (now_ns - (last == last_submissions_ns_.end() ? kFarPast : last->second) <= 6 * kHour) continue;
    last_submissions_ns_[cik] = now_ns;
    // Marked inside the loop, so a second followed ticker of the same company does not ask for the
    // same file again.
    pending_ciks_.insert(cik);
    // The file name needs ten digits with leading zeros: 320 becomes CIK0000000320. The buffer has
    // room for the 20 digits of the largest 64-bit number.
    char padded[24];
    std::snprintf(padded, sizeof padded, "%010llu", static_cast<unsigned long long>(cik));
    plan.requests.push_back(source_get(data_base_ + "/submissions/CIK" + padded + ".json", 30000));
    ++submissions;
  }
  plan.next_due_ns = now_ns + (feed_page_ != 0 ? kSec : p);
  return plan;
}

// Routes by address; whatever is neither the ticker file nor a submissions file is read as a feed
// page.
ParseResult SecSource::parse(const FundRequest& request, const FundResponse& response, int64_t now_ns,
                             core::FundBatch& batch) {
  if (request.url.find("company_tickers_exchange") != std::string::npos) return parse_ticker_file(response.body);
  if (request.url.find("/submissions/CIK") != std::string::npos)
    return parse_submissions(request, response.body, now_ns, batch);
  return parse_filing_feed(request, response.body, now_ns, batch);
}

// Builds both maps in locals and moves them in at the end, so a broken or empty file leaves the
// earlier maps in use.
ParseResult SecSource::parse_ticker_file(std::string_view body) {
  auto doc = source_json_body(body);
  if (!doc) return std::unexpected(doc.error());
  const core::JsonValue* data = array_member(&*doc, "data");
  if (data == nullptr) return std::unexpected(FetchError::data("no data list"));
  std::map<uint64_t, CompanyEntry> companies;
  std::unordered_map<uint64_t, uint64_t> by_ticker;
  for (const core::JsonValue& row : data->arr) {
    // The columns are read by position: company number, name, ticker. A row that does not fit is
    // passed over without being counted.
    if (!row.is_array() || row.arr.size() < 3 || !row.arr[1].is_string() || !row.arr[2].is_string()) continue;
    const core::JsonValue& c = row.arr[0];
    uint64_t cik = 0;
    if (c.is_int())
      cik = static_cast<uint64_t>(c.i);
    else if (c.is_float() && std::isfinite(c.f) && c.f == std::trunc(c.f) && std::fabs(c.f) <= 9.2e18)
      cik = static_cast<uint64_t>(static_cast<int64_t>(c.f));
    else
      continue;
    // A company with several tickers has several rows. The first name that isn't empty stays, and
    // the tickers keep the file's order, which matters because the first one is the default
    // subject of an event.
    CompanyEntry& e = companies[cik];
    if (e.name.empty()) e.name = row.arr[1].s;
    const uint64_t key = core::ticker_key_u64(row.arr[2].s);
    if (std::find(e.ticker_keys.begin(), e.ticker_keys.end(), key) == e.ticker_keys.end()) e.ticker_keys.push_back(key);
    // emplace keeps the first company if a ticker turns up twice.
    by_ticker.emplace(key, cik);
  }
  if (companies.empty()) return std::unexpected(FetchError::data("empty ticker map"));
  companies_ = std::move(companies);
  cik_by_ticker_ = std::move(by_ticker);
  return {};
}

ParseResult SecSource::parse_submissions(const FundRequest& request, std::string_view body, int64_t now_ns,
                                         core::FundBatch& batch) {
  // Whatever the answer, the company's request is no longer pending.
  struct Done {
    // A destructor does this so that the early error returns below also free the company for a
    // later request. The number comes from the address, not the body, since the body may be
    // unreadable: "CIK0000000320.json" gives 320.
    SecSource* s;
    const std::string& url;
    ~Done() {
      std::string_view tail = std::string_view(url).substr(url.rfind("CIK") + 3);
      while (tail.ends_with(".json")) tail.remove_suffix(5);
      if (const auto cik = parse_u64(tail)) s->pending_ciks_.erase(*cik);
    }
  } done{this, request.url};
  auto doc = source_json_body(body);
  if (!doc) return std::unexpected(doc.error());
  if (!doc->is_object()) return std::unexpected(FetchError::data("not json"));
  const uint64_t cik = cik_value(core::json_object_get(*doc, "cik"));
  if (cik == 0) return std::unexpected(FetchError::data("no cik"));
  const std::string fye = json_text_member(*doc, "fiscalYearEnd");
  // The text is month and day, "0928" for 28 September, and just the month is kept. A month
  // outside 1 to 12 leaves an earlier value in place. This comes before the loop because
  // emit_filing_events needs it to name the quarter of a results filing.
  if (fye.size() == 4) {
    std::optional<uint32_t> month;
    if (fye[0] == '+' && fye[1] >= '0' && fye[1] <= '9')
      month = static_cast<uint32_t>(fye[1] - '0');
    else if (fye[0] >= '0' && fye[0] <= '9' && fye[1] >= '0' && fye[1] <= '9')
      month = static_cast<uint32_t>((fye[0] - '0') * 10 + (fye[1] - '0'));
    if (month && *month >= 1 && *month <= 12) fiscal_year_end_[cik] = *month;
  }
  const std::string name = json_text_member(*doc, "name");
  const core::JsonValue* recent = core::json_get_path(*doc, "filings.recent");
  if (recent == nullptr) return std::unexpected(FetchError::data("no recent filings"));
  const core::JsonValue* acc = array_member(recent, "accessionNumber");
  const core::JsonValue* form = array_member(recent, "form");
  const core::JsonValue* when = array_member(recent, "acceptanceDateTime");
  const core::JsonValue* items = array_member(recent, "items");
  const core::JsonValue* doc_name = array_member(recent, "primaryDocument");
  // History is limited to the last 400 days and to 400 filings. Older rows are stepped over rather
  // than ending the loop, so the reader does not depend on the order of the rows; neither they nor
  // the skipped ones use up the 400.
  const int64_t cutoff = now_ns - 400 * kDay;
  size_t used = 0;
  const size_t n = acc == nullptr ? 0 : acc->arr.size();
  for (size_t i = 0; i < n; ++i) {
    const std::string* a = text_at(acc, i);
    const std::string* f = text_at(form, i);
    const std::string* w = text_at(when, i);
    if (a == nullptr || f == nullptr || w == nullptr) {
      ++batch.skipped;
      continue;
    }
    const auto t = parse_rfc3339_lenient(*w);
    if (!t) {
      ++batch.skipped;
      continue;
    }
    if (*t < cutoff) continue;
    if (used >= 400) break;
    ++used;
    std::vector<std::string> list;
    if (const std::string* it = text_at(items, i)) {
      size_t at = 0;
      // Running to at == size lets the last piece through the same path. "2.02,9.01" gives two
      // codes, and an empty text gives one empty piece, which is dropped.
      while (at <= it->size()) {
        size_t comma = it->find(',', at);
        if (comma == std::string::npos) comma = it->size();
        // white space of any kind around each item number
        const std::string_view piece = core::trim_unicode_white(std::string_view(*it).substr(at, comma - at));
        if (!piece.empty()) list.emplace_back(piece);
        at = comma + 1;
      }
    }
    // The archive's folder name is the accession number without hyphens: 0000000042-24-000123
    // becomes 000000004224000123.
    std::string plain;
    for (char ch : *a)
      if (ch != '-') plain += ch;
    const std::string* d = text_at(doc_name, i);
    const std::string link = "https://" + std::string(kWwwHost) + "/Archives/edgar/data/" + std::to_string(cik) + "/" +
                             plain + "/" + (d != nullptr ? *d : std::string());
    // Passed as followed because build_requests asks for submissions of followed tickers alone.
    // The input holds views and pointers to this turn's locals, so it is valid just for the call.
    emit_filing_events(batch, now_ns, {cik, name, *f, *a, &list, *t, link, true, true});
  }
  return {};
}

// Emits the filings of one feed page, then decides whether the walk goes on to an older page or
// ends.
ParseResult SecSource::parse_filing_feed(const FundRequest& request, std::string_view body, int64_t now_ns,
                                         core::FundBatch& batch) {
  // The page's offset is read back from the request's address; without "&start=" it is 0, the
  // first page.
  uint32_t start = 0;
  if (const size_t s = request.url.find("&start="); s != std::string::npos) {
    const size_t from = s + 7;
    const size_t amp = request.url.find('&', from);
    const auto v = parse_u64(std::string_view(request.url).substr(from, amp == std::string::npos ? amp : amp - from));
    start = v && *v <= UINT32_MAX ? static_cast<uint32_t>(*v) : 0;
  }
  auto feed = read_filing_feed(body, &batch.skipped);
  if (!feed) return std::unexpected(FetchError::data(feed.error()));
  bool found = false;
  for (const FilingEntry& e : feed->entries) found = found || (seen_top_id_ && e.accession == *seen_top_id_);
  // The newest filing is noted on the first page but becomes seen_top_id_ only when the walk ends.
  // Until then the old mark must stay, since the later pages are searched for it.
  if (start == 0)
    walk_top_id_ = feed->entries.empty() ? std::nullopt : std::optional<std::string>(feed->entries[0].accession);
  std::set<std::string> used;
  // One filing can be listed under several parties. Entries with the role "reporting" wait for the
  // second pass, so an entry for another party, where there is one, supplies the company and the
  // event.
  for (const bool reporting_pass : {false, true}) {
    for (const FilingEntry& e : feed->entries) {
      if ((ascii_lower(e.role) == "reporting") != reporting_pass) continue;
      if (used.contains(e.accession)) continue;
      // The accession number is not marked as used here, so another entry of the same filing that
      // has a company number can still produce the event.
      if (e.cik == 0) {
        ++batch.skipped;
        continue;
      }
      used.insert(e.accession);
      bool followed = false;
      if (const auto it = companies_.find(e.cik); it != companies_.end())
        for (const uint64_t k : it->second.ticker_keys) followed = followed || is_followed_ticker(k);
      emit_filing_events(batch, now_ns,
                         {e.cik, e.company, e.form, e.accession, &e.items, e.updated_ns, e.link, false, followed});
    }
  }
  // Goes on while the old mark has not turned up: start 0 leads to page 1, start 300 to page 4,
  // and start 400 is the last, five pages in all. The very first poll has no mark to look for and
  // stops after one page.
  if (start < 400 && !found && seen_top_id_) {
    feed_page_ = start / 100 + 1;
  } else {
    // The walk reached its last page without meeting the old mark, so filings in between may be
    // missing; one skip records that gap.
    if (seen_top_id_ && !found) ++batch.skipped;
    if (walk_top_id_) seen_top_id_ = *walk_top_id_;
    feed_page_ = 0;
  }
  return {};
}

// Shared by live feed entries and history. Expects f.items to be set, as it is read without a null
// test.
void SecSource::emit_filing_events(core::FundBatch& batch, int64_t now_ns, const FilingInput& f) const {
  const std::string base = base_form(f.form);
  const FormRow row = form_row(base);
  static constexpr std::string_view kKept[] = {"8-K",  "6-K",    "S-1",    "10-K",         "10-Q",        "20-F",
                                               "40-F", "SC 13D", "SC 13G", "SCHEDULE 13D", "SCHEDULE 13G"};
  // Followed companies get events for all forms; others just for the forms in this list,
  // amendments included because base has lost its "/A".
  if (!f.followed && std::find(std::begin(kKept), std::end(kKept), base) == std::end(kKept)) return;
  std::string company(f.name);
  // The subject starts as the company number with kind 4. If the company has tickers it becomes a
  // ticker key with kind 3: the first followed ticker, or the first in the file when none is
  // followed.
  uint64_t key = f.cik;
  uint8_t kind = 4;
  if (const auto it = companies_.find(f.cik); it != companies_.end()) {
    if (!it->second.name.empty()) company = it->second.name;
    if (!it->second.ticker_keys.empty()) {
      key = it->second.ticker_keys[0];
      for (const uint64_t k : it->second.ticker_keys)
        if (is_followed_ticker(k)) {
          key = k;
          break;
        }
      kind = 3;
    }
  }
  uint32_t code = row.code;
  std::string display(row.name);
  const std::vector<std::string>& items = *f.items;
  // Tests the start of the full form, so "8-K/A" and longer forms beginning with "8-K" count as
  // well.
  const bool eight_k = upper_trim(f.form).starts_with("8-K");
  if (eight_k && !items.empty()) {
    // The first item replaces the form's code: "2.02" becomes 202. Items from the submissions file
    // are free text, so one that is no number gives 0.
    std::string digits;
    for (char ch : items[0])
      if (ch != '.') digits += ch;
    const auto v = parse_u64(digits);
    code = v && *v <= UINT32_MAX ? static_cast<uint32_t>(*v) : 0;
    std::string names;
    for (const std::string& it : items) {
      // Item 9.01 says merely that exhibits are attached, so it is left out of the text. If it is
      // the sole item, the form's own name stays.
      if (it == "9.01") continue;
      if (!names.empty()) names += "; ";
      names += eight_k_item_name(it);
    }
    if (!names.empty()) display = names;
  }
  const uint8_t importance = row.importance == 0 ? (f.followed ? 2 : 1) : row.importance;
  core::FundEvent e = source_event(20, 9);
  e.time_ns = f.time_ns;
  e.fetched_ns = now_ns;
  e.published_ns = f.time_ns;
  // The id rests on the accession number, so a filing gets the same id whether it came from the
  // feed or from history.
  e.id = core::fund_event_id(20, 9, f.accession);
  e.subject_key = key;
  e.subject_kind = kind;
  e.country = 840;
  set_currency(e, "USD");
  e.importance = importance;
  e.flags = f.from_history ? 0x1002 : 0x0002;
  e.series = code;
  // A filing from history counts as known from the moment it was filed, one from the feed from the
  // moment it was read.
  e.known_ns = f.from_history ? f.time_ns : now_ns;
  core::fund_batch_push(batch, e, std::string(f.form) + " - " + company + "\n" + display, f.link);
  if (!eight_k || std::find(items.begin(), items.end(), "2.02") == items.end()) return;
  // Results are reported after a quarter ends, so the quarter is worked out from the filing's date
  // in New York, where an evening filing may already fall on the next UTC day.
  const int64_t local = f.time_ns - (core::tz_is_dst(core::ZoneKind::NewYork, f.time_ns) ? 4 : 5) * kHour;
  const core::CivilDateTime d = core::datetime_from_unix_ns(local);
  int y = d.year, m = d.month;
  const auto fy = fiscal_year_end_.find(f.cik);
  const int fm = fy == fiscal_year_end_.end() ? 12 : static_cast<int>(fy->second);
  // Steps back at least one month, then on to a month a multiple of three away from the fiscal
  // year's last month, 12 if unknown. Filed 2024-05-02 with a September year end: April is off by
  // one, March fits, giving 2024-03. Filed in January with a December year end, it gives December
  // of the year before. The + 3 keeps the remainder from being negative.
  do {
    if (--m == 0) {
      m = 12;
      --y;
    }
  } while (((m - fm) % 3 + 3) % 3 != 0);
  char quarter[48];
  // The id is built from company and quarter instead of the accession number, so a second results
  // filing dated to the same quarter, such as an amendment, gets the same id.
  std::snprintf(quarter, sizeof quarter, "%llu|%04d-%02d", static_cast<unsigned long long>(f.cik), y, m);
  // Copied from the filing event, so subject, times, flags and currency agree between the two.
  core::FundEvent r = e;
  r.kind = 6;
  r.id = core::fund_key_id(6, quarter);
  r.importance = 3;
  r.series = 202;
  core::fund_batch_push(batch, r, company + " reported results", f.link);
}

}  // namespace qx::fund
