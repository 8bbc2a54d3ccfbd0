// Answers of "/resource/<dataset>.json?$select=...&$where=...": a JSON array of rows whose
// members are texts (numbers as decimal texts, dates as "2024-05-14T00:00:00.000"):
//   [{"report_date_as_yyyy_mm_dd":"2024-05-14T00:00:00.000","cftc_contract_market_code":"088691",
//     "contract_market_name":"GOLD","open_interest_all":"500000","noncomm_positions_long_all":"250000",...}]
// A service error comes as a JSON object with status 200.
#include "fund/sources/cftc.hpp"

#include <algorithm>
#include <charconv>
#include <cmath>
#include <limits>

#include "core/hash.hpp"
#include "core/time.hpp"
#include "core/utf8.hpp"
#include "fund/dates.hpp"
#include "fund/sources/common.hpp"
#include "fund/sources/news_items.hpp"

namespace qx::fund {
namespace {

// Asks three datasets for weekly trader positions and turns each usable row into an event with a
// title and a JSON body. build_requests decides whether a request is due and makes one GET per
// dataset; parse finds the dataset again from the request's address and reads the answer. Both
// readers share net_and_before and row_event, so they judge and fill a row by the same rules. The
// newest report date seen goes into latest_, and the next build_requests uses it both to wait for
// the coming release and to ask only for later rows. An answer refused as a whole leaves latest_
// and the batch as they were.
constexpr std::string_view kHost = "publicreporting.cftc.gov";
constexpr std::string_view kLink = "https://www.cftc.gov/MarketReports/CommitmentsofTraders/index.htm";
constexpr int64_t kSec = 1'000'000'000;
constexpr int64_t kMin = 60 * kSec;
constexpr int64_t kHour = 60 * kMin;
constexpr int64_t kDay = 24 * kHour;
// Far enough back that the first spacing check passes, yet near enough that now minus it stays in
// range: 1.7e18 + 4.6e18 is about 6.3e18, below the 9.22e18 limit, where the smallest int64 would
// overflow.
constexpr int64_t kFarPast = -(int64_t{1} << 62);

// Column names of one trader group. An empty spread_col marks a group without a spread column,
// whose spread is then written as 0.
struct Group {
  std::string_view label, long_col, short_col, spread_col, change_long, change_short;
};
// The first entry of groups must be the one headline names, because the event's net comes from
// groups.begin() while the title prints headline. kind goes into the event's id and series, so
// changing it gives the same report a new id.
struct Dataset {
  std::string_view id, report, headline;
  uint8_t kind;
  std::initializer_list<Group> groups;
};

const Dataset kDatasets[] = {
    {"6dca-aqww",
     "Legacy",
     "Large speculators",
     1,
     {{"Large speculators", "noncomm_positions_long_all", "noncomm_positions_short_all", "noncomm_postions_spread_all",
       "change_in_noncomm_long_all", "change_in_noncomm_short_all"},
      {"Commercials (hedgers)", "comm_positions_long_all", "comm_positions_short_all", "", "change_in_comm_long_all",
       "change_in_comm_short_all"},
      {"Small traders", "nonrept_positions_long_all", "nonrept_positions_short_all", "", "change_in_nonrept_long_all",
       "change_in_nonrept_short_all"}}},
    {"72hh-3qpy",
     "Disaggregated",
     "Managed money",
     2,
     {{"Managed money", "m_money_positions_long_all", "m_money_positions_short_all", "m_money_positions_spread",
       "change_in_m_money_long_all", "change_in_m_money_short_all"},
      {"Producers", "prod_merc_positions_long", "prod_merc_positions_short", "", "change_in_prod_merc_long",
       "change_in_prod_merc_short"},
      {"Swap dealers", "swap_positions_long_all", "swap__positions_short_all", "swap__positions_spread_all",
       "change_in_swap_long_all", "change_in_swap_short_all"},
      {"Other reportable", "other_rept_positions_long", "other_rept_positions_short", "other_rept_positions_spread",
       "change_in_other_rept_long", "change_in_other_rept_short"},
      {"Small traders", "nonrept_positions_long_all", "nonrept_positions_short_all", "", "change_in_nonrept_long_all",
       "change_in_nonrept_short_all"}}},
    {"gpe5-46if",
     "Financial futures",
     "Leveraged funds",
     3,
     {{"Leveraged funds", "lev_money_positions_long", "lev_money_positions_short", "lev_money_positions_spread",
       "change_in_lev_money_long", "change_in_lev_money_short"},
      {"Asset managers", "asset_mgr_positions_long", "asset_mgr_positions_short", "asset_mgr_positions_spread",
       "change_in_asset_mgr_long", "change_in_asset_mgr_short"},
      {"Dealers", "dealer_positions_long_all", "dealer_positions_short_all", "dealer_positions_spread_all",
       "change_in_dealer_long_all", "change_in_dealer_short_all"},
      {"Other reportable", "other_rept_positions_long", "other_rept_positions_short", "other_rept_positions_spread",
       "change_in_other_rept_long", "change_in_other_rept_short"},
      {"Small traders", "nonrept_positions_long_all", "nonrept_positions_short_all", "", "change_in_nonrept_long_all",
       "change_in_nonrept_short_all"}}},
};

// code must be exactly 6 characters, since both readers refuse other lengths before comparing.
// root and name are written to the output as they stand, so root must need no JSON escaping.
struct Market {
  std::string_view root, code, name;
};
constexpr Market kMarkets[] = {
    {"ES", "13874A", "S&P 500 (E-mini)"},
    {"NQ", "209742", "Nasdaq 100 (mini)"},
    {"YM", "124603", "Dow Jones"},
    {"RTY", "239742", "Russell 2000 (mini)"},
    {"CL", "067651", "Crude oil"},
    {"GC", "088691", "Gold"},
    {"SI", "084691", "Silver"},
    {"HG", "085692", "Copper"},
    {"NG", "023651", "Natural gas"},
    {"ZN", "043602", "10-year US Treasury note"},
    {"ZB", "020601", "US Treasury bond"},
    {"6E", "099741", "Euro"},
    {"6J", "097741", "Japanese yen"},
    {"6B", "096742", "British pound"},
    {"6A", "232741", "Australian dollar"},
    {"6C", "090741", "Canadian dollar"},
    {"DX", "098662", "US dollar index"},
    {"BTC", "133741", "Bitcoin"},
    {"MBT", "133742", "Micro Bitcoin"},
    {"ETH", "146021", "Ether"},
    {"ZC", "002602", "Corn"},
    {"ZS", "005602", "Soybeans"},
    {"ZW", "001602", "Wheat"},
    {"VX", "1170E1", "VIX"},
};

// An empty text gives 0 and nothing guards against overflow, so the caller must pass slices of a
// fixed small length, as cftc_report_date_ns does with 4 and 2 characters.
std::optional<uint32_t> digits(std::string_view s) {
  uint32_t v = 0;
  for (char c : s) {
    if (c < '0' || c > '9') return std::nullopt;
    v = v * 10 + static_cast<uint32_t>(c - '0');
  }
  return v;
}

// The columns a row of the dataset is read from, each once, in the order the request
// selects them (and the service answers them in).
std::vector<std::string_view> dataset_columns(const Dataset& d) {
  // The first five places are fixed: parse reads the date as slot 0, the code as slot 1, the open
  // interest as slot 3 and its change as slot 4. New columns belong after these, or those numbers
  // must change too.
  std::vector<std::string_view> cols = {"report_date_as_yyyy_mm_dd", "cftc_contract_market_code",
                                        "contract_market_name", "open_interest_all", "change_in_open_interest_all"};
  // Skips the empty name of an absent column and any name already listed, so a column is never
  // requested twice and each name has exactly one slot.
  const auto add = [&](std::string_view c) {
    if (c.empty()) return;
    for (std::string_view k : cols)
      if (k == c) return;
    cols.push_back(c);
  };
  for (const Group& g : d.groups) {
    add(g.long_col);
    add(g.short_col);
    add(g.spread_col);
    add(g.change_long);
    add(g.change_short);
  }
  return cols;
}

std::string column_list(const Dataset& d) {
  std::string out;
  for (std::string_view c : dataset_columns(d)) {
    if (!out.empty()) out += ',';
    out += c;
  }
  return out;
}

// A JSON number or numeric text truncated toward zero within int64; none when unreadable.
std::optional<int64_t> row_number(const core::JsonValue& row, std::string_view col) {
  // An absent column reads as none here, which callers turn into 0 with value_or(0) where a gap is
  // acceptable.
  if (col.empty()) return std::nullopt;
  const auto x = json_number_or_text(core::json_object_get(row, col));
  if (!x) return std::nullopt;
  // As a double this limit is 2^63, one above the largest int64, so the test must be >=: casting
  // 2^63 itself would be undefined. Values past either end saturate instead of being dropped.
  if (*x >= 9.223372036854775807e18) return std::numeric_limits<int64_t>::max();
  if (*x <= -9.223372036854775808e18) return std::numeric_limits<int64_t>::min();
  return static_cast<int64_t>(*x);
}

}  // namespace

// Only the first ten characters count, so "2024-05-14T00:00:00.000" and "2024-05-14" give the same
// time. The dashes are checked by position and the parts must be digits, but the month and day are
// not checked for range here.
std::optional<int64_t> cftc_report_date_ns(std::string_view text) {
  if (text.size() < 10 || text[4] != '-' || text[7] != '-') return std::nullopt;
  const auto y = digits(text.substr(0, 4)), m = digits(text.substr(5, 2)), d = digits(text.substr(8, 2));
  if (!y || !m || !d) return std::nullopt;
  return civil_to_unix_ns(static_cast<int32_t>(*y), *m, *d, 0, 0, 0);
}

// Report dates are taken to be Tuesdays, so three days later is Friday and six days later Monday.
// For 2024-05-14 that gives 2024-05-17 at 19:30 UTC, as New York is then on summer time.
int64_t cftc_release_ns(int64_t report_date_ns) {
  const int64_t d = floor_to(report_date_ns, kDay);
  int64_t day = d + 3 * kDay;
  const core::CivilDateTime later = core::datetime_from_unix_ns(d + 6 * kDay);
  // Month and day of the Mondays that replace a Friday release. The report of 2026-06-16 plus six
  // days is 2026-06-22, which is listed, so its release moves from June 19 to June 22.
  static constexpr std::pair<int, int> kMondays2026[] = {{1, 5}, {6, 22}, {7, 6}, {11, 16}, {11, 30}, {12, 28}};
  if (later.year == 2026)
    for (const auto& [m, dd] : kMondays2026)
      if (static_cast<int>(later.month) == m && static_cast<int>(later.day) == dd) day = d + 6 * kDay;
  // 15:30 in New York is 19:30 UTC in summer time and 20:30 UTC otherwise. Asking at 00:00 UTC of
  // the release day is enough, because the clocks change early on a Sunday, before a Monday begins
  // in UTC.
  const int64_t add = core::tz_is_dst(core::ZoneKind::NewYork, day) ? 19 * kHour + 30 * kMin : 20 * kHour + 30 * kMin;
  int64_t out = 0;
  if (__builtin_add_overflow(day, add, &out)) return std::numeric_limits<int64_t>::max();
  return out;
}

namespace {

// The address is the only link between an answer and its dataset, so the path searched for here
// must stay in step with the one build_requests writes.
const Dataset* dataset_of(std::string_view url) {
  for (const Dataset& d : kDatasets)
    if (url.find("/resource/" + std::string(d.id) + ".json") != std::string::npos) return &d;
  return nullptr;
}

// The headline group's net and week-earlier net; none when either leaves the 64-bit range
// or is the "none" value, which makes the row unusable.
std::optional<std::pair<int64_t, int64_t>> net_and_before(std::optional<int64_t> lg, std::optional<int64_t> sh,
                                                          int64_t change_long, int64_t change_short) {
  // The earlier net is the present net less the net change. Long 250000 and short 60000 give
  // 190000; changes of +5000 and -2000 make a net change of 7000, so the week before stood at
  // 183000. Missing changes arrive as 0 and make both nets equal, while a missing long or short
  // refuses the row.
  int64_t net = 0, change = 0, before = 0;
  if (!lg || !sh || __builtin_sub_overflow(*lg, *sh, &net) ||
      __builtin_sub_overflow(change_long, change_short, &change) || __builtin_sub_overflow(net, change, &before) ||
      net == core::kFundNone || before == core::kFundNone)
    return std::nullopt;
  return std::pair{net, before};
}

// The event of a usable row, without its texts; `day` is the report's YYYY-MM-DD.
core::FundEvent row_event(const Dataset& ds, const Market& market, std::string_view code, std::string_view day,
                          int64_t report, int64_t net, int64_t before, int64_t now_ns) {
  // The event is dated by the report day but published at the release, days later. known_ns is the
  // earlier of now and the release, so a row fetched long afterwards still counts as known from
  // its release.
  const int64_t release = cftc_release_ns(report);
  core::FundEvent e = source_event(40, 13);
  e.time_ns = report;
  e.fetched_ns = now_ns;
  e.published_ns = release;
  // "kind|code|day": a market's code has 6 characters, so the key fits the buffer.
  char key[48];
  // Gives for example "1|088691|2024-05-14". The positions are not part of the key, so fetching
  // the same report again yields the same id even when its numbers were revised. The caps of 16
  // bound the key at 4 + 1 + 16 + 1 + 16 = 38 bytes.
  char* k = std::to_chars(key, key + 4, ds.kind).ptr;
  *k++ = '|';
  k = std::copy_n(code.data(), std::min<size_t>(code.size(), 16), k);
  *k++ = '|';
  k = std::copy_n(day.data(), std::min<size_t>(day.size(), 16), k);
  e.id = core::fund_key_id(13, std::string_view(key, static_cast<size_t>(k - key)));
  e.actual = net;
  e.before = before;
  e.subject_key = core::ticker_key_u64(market.root);
  e.subject_key2 = core::ticker_key_u64(code);
  e.country = 840;
  e.currency[0] = 'U';
  e.currency[1] = 'S';
  e.currency[2] = 'D';
  e.importance = 2;
  e.time_state = 1;
  e.subject_kind = 5;
  e.unit = 8;
  int64_t since_release = 0;
  // More than 6 hours after the release the event gets the additional 0x1000 flag, as the rows of
  // a first long backfill mostly do. A release still ahead gives a negative age and is not stale.
  const bool stale = !__builtin_sub_overflow(now_ns, release, &since_release) && since_release > 6 * kHour;
  e.flags = stale ? 0x1002 : 0x0002;
  e.series = ds.kind;
  e.known_ns = std::min(now_ns, release);
  return e;
}

// A group's columns as slots of dataset_columns; -1 for a column the group lacks.
struct GroupSlots {
  int long_col, short_col, spread_col, change_long, change_short;
};

}  // namespace

CftcSource::CftcSource(std::string base, std::optional<std::string> token)
    : base_(std::move(base)), token_(std::move(token)), last_request_ns_(kFarPast) {}

std::vector<std::string_view> CftcSource::hosts() const {
  return {kHost};
}

std::vector<HostLimit> CftcSource::host_limits() const {
  return {{kHost, kHost, 1.0, 1.0}};
}

void CftcSource::reset() {
  // Clears only the spacing between requests. ran_once_ and latest_ stay, so a source waiting for
  // the next release goes on waiting.
  last_request_ns_ = kFarPast;
}

FundPlan CftcSource::build_requests(int64_t now_ns) {
  FundPlan plan;
  // The spacing if nothing below changes it, which includes the case where a first round was asked
  // but no date has been read from any answer.
  int64_t k = 6 * kHour;
  if (!ran_once_) {
    k = 300 * kSec;
  } else if (!latest_.empty()) {
    // The newest date of any dataset sets the pace for all three. Dates are stored as ten
    // zero-padded characters, so text order is date order.
    std::string greatest;
    for (const auto& [id, date] : latest_)
      if (date.size() > greatest.size() || (date.size() == greatest.size() && date > greatest)) greatest = date;
    if (const auto d = cftc_report_date_ns(greatest)) {
      // The next report is dated a week after the newest one held, and nothing is requested before
      // its release.
      const int64_t next = cftc_release_ns(*d + 7 * kDay);
      if (now_ns < next) {
        // The wait is checked in steps: three days ahead gives 12 hours, ten minutes gives ten
        // minutes, and one minute is raised to five.
        plan.next_due_ns = now_ns + std::clamp(next - now_ns, 300 * kSec, 12 * kHour);
        return plan;
      }
      // Once the release time has passed without a newer date, the spacing widens with the delay:
      // 5 minutes for the first 2 hours, hourly up to 24 hours, then every 6 hours.
      k = now_ns < next + 2 * kHour ? 300 * kSec : now_ns < next + 24 * kHour ? kHour : 6 * kHour;
    }
  }
  plan.next_due_ns = now_ns + k;
  if (now_ns - last_request_ns_ < k) return plan;
  // Set when the requests are planned, not when answers arrive, so a failed round is spaced like a
  // successful one.
  last_request_ns_ = now_ns;
  ran_once_ = true;
  std::string codes;
  for (const Market& m : kMarkets) {
    // The codes form a quoted list inside the address, so each quote is written as %27:
    // %27088691%27 stands for '088691'.
    if (!codes.empty()) codes += ',';
    codes += "%27" + std::string(m.code) + "%27";
  }
  // A dataset with no stored date starts 380 days back. That is at most 55 weekly reports, and
  // with one row per market and week 24 * 55 = 1320 rows, well under the limit of 5000 in the
  // address.
  const core::CivilDateTime back = core::datetime_from_unix_ns(now_ns - 380 * kDay);
  char since_default[16];
  std::snprintf(since_default, sizeof since_default, "%04d-%02u-%02u", static_cast<int>(back.year),
                static_cast<unsigned>(back.month), static_cast<unsigned>(back.day));
  for (const Dataset& d : kDatasets) {
    const auto it = latest_.find(std::string(d.id));
    // The comparison in the address is a strict "greater than" (%3E), so the week already held is
    // not sent again.
    const std::string since = it != latest_.end() ? it->second : std::string(since_default);
    FundRequest r =
        source_get(base_ + "/resource/" + std::string(d.id) + ".json?$select=" + column_list(d) +
                       "&$where=cftc_contract_market_code%20in(" + codes + ")%20AND%20report_date_as_yyyy_mm_dd%3E%27" +
                       since + "T00:00:00.000%27&$order=report_date_as_yyyy_mm_dd&$limit=5000",
                   45000);
    if (token_) r.headers.push_back({"X-App-Token", *token_});
    plan.requests.push_back(std::move(r));
  }
  return plan;
}

ParseResult CftcSource::parse_through_tree(const FundRequest& request, const FundResponse& response, int64_t now_ns,
                                           core::FundBatch& batch) {
  // The checks down to the array test come before any row is touched, so a refusal adds nothing to
  // the batch. Past them, a bad row only raises skipped and the rest are still read.
  const Dataset* ds = dataset_of(request.url);
  if (ds == nullptr) return std::unexpected(FetchError::data("unknown dataset"));
  auto doc = source_json_body(response.body);
  if (!doc) return std::unexpected(doc.error());
  if (!doc->is_array()) return std::unexpected(FetchError::data("not a list (Socrata error?)"));
  std::optional<std::string> latest;
  // Starting from the stored date means an answer with older rows can never move it back.
  if (const auto it = latest_.find(std::string(ds->id)); it != latest_.end()) latest = it->second;
  const Group& head = *ds->groups.begin();
  for (const core::JsonValue& row : doc->arr) {
    if (!row.is_object()) {
      ++batch.skipped;
      continue;
    }
    const std::string date = json_text_member(row, "report_date_as_yyyy_mm_dd");
    const std::string code(core::trim_unicode_white(json_text_member(row, "cftc_contract_market_code")));
    const Market* market = nullptr;
    for (const Market& m : kMarkets)
      if (code.size() == 6 && m.code == code) market = &m;
    if (market == nullptr) {
      ++batch.skipped;
      continue;
    }
    const auto report = cftc_report_date_ns(date);
    if (!report) {
      ++batch.skipped;
      continue;
    }
    const std::string day = date.substr(0, 10);
    // The date counts before the positions are checked, so a row later skipped for its numbers
    // still moves the newest date on.
    if (!latest || day > *latest) latest = day;
    const auto lg = row_number(row, head.long_col), sh = row_number(row, head.short_col);
    const auto num = [&](std::string_view col) { return row_number(row, col).value_or(0); };
    const auto nets = net_and_before(lg, sh, num(head.change_long), num(head.change_short));
    if (!nets) {
      ++batch.skipped;
      continue;
    }
    const auto [net, before] = *nets;
    const core::FundEvent e = row_event(*ds, *market, code, day, *report, net, before, now_ns);
    std::string title =
        std::string(market->name) + ": " + ascii_lower(ds->headline) + (net >= 0 ? " net long " : " net short ");
    // The sign is given in words, so only the magnitude is printed. Subtracting in unsigned
    // arithmetic avoids the signed overflow that negating the smallest int64 would cause; -190000
    // prints as 190000.
    title += net >= 0 ? std::to_string(net) : std::to_string(static_cast<uint64_t>(0) - static_cast<uint64_t>(net));
    title += "\n" + std::string(ds->report) + " report";
    std::string body = "{\"oi\":" + std::to_string(num("open_interest_all")) +
                       ",\"d_oi\":" + std::to_string(num("change_in_open_interest_all")) + ",\"code\":";
    // The code comes from the answer and is written as an escaped JSON string with its quotes. The
    // root, report and labels come from the tables above and are inserted raw, so they must hold
    // no quotes or backslashes.
    core::json_write_string(body, code);
    body +=
        ",\"root\":\"" + std::string(market->root) + "\",\"report\":\"" + std::string(ds->report) + "\",\"groups\":[";
    bool first = true;
    for (const Group& g : ds->groups) {
      if (!first) body += ',';
      first = false;
      // Each group is an array read by position: label, long, short, spread, change in long,
      // change in short, for example ["Small traders",20000,30000,0,500,-100]. Unreadable numbers
      // appear as 0.
      body += "[\"" + std::string(g.label) + "\"," + std::to_string(num(g.long_col)) + "," +
              std::to_string(num(g.short_col)) + "," + std::to_string(g.spread_col.empty() ? 0 : num(g.spread_col)) +
              "," + std::to_string(num(g.change_long)) + "," + std::to_string(num(g.change_short)) + "]";
    }
    body += "]}";
    core::fund_batch_push(batch, e, title, kLink, body);
  }
  if (latest) latest_[std::string(ds->id)] = *latest;
  return {};
}

// Produces the same events as parse_through_tree, but resolves column names to slots once per
// answer and collects each row's members in one pass. A change to the title, body or skip rules
// must be made in both.
ParseResult CftcSource::parse(const FundRequest& request, const FundResponse& response, int64_t now_ns,
                              core::FundBatch& batch) {
  // Beyond the document's reach (answers are far smaller): the tree's reading.
  if (response.body.size() >= kJsonDocMaxText) return parse_through_tree(request, response, now_ns, batch);
  const Dataset* ds = dataset_of(request.url);
  if (ds == nullptr) return std::unexpected(FetchError::data("unknown dataset"));
  core::JsonDoc doc;
  if (auto read = source_json_doc(response.body, doc); !read) return std::unexpected(read.error());
  if (doc.root().tag != core::JsonValue::Tag::Array)
    return std::unexpected(FetchError::data("not a list (Socrata error?)"));
  std::optional<std::string> latest;
  if (const auto it = latest_.find(std::string(ds->id)); it != latest_.end()) latest = it->second;

  const std::vector<std::string_view> cols = dataset_columns(*ds);
  const auto slot = [&](std::string_view col) {
    for (size_t k = 0; k < cols.size(); ++k)
      if (!col.empty() && cols[k] == col) return static_cast<int>(k);
    return -1;
  };
  std::vector<GroupSlots> groups;
  for (const Group& g : ds->groups)
    groups.push_back(
        {slot(g.long_col), slot(g.short_col), slot(g.spread_col), slot(g.change_long), slot(g.change_short)});
  // Taken only after the vector is filled, since a later push_back could move its elements and
  // leave this reference dangling.
  const GroupSlots& head = groups.front();
  const std::string headline = ascii_lower(ds->headline);

  // Each row's members by slot, the first of each name; rows come in the columns' order,
  // so each member is first tried against the slot after the previous one.
  std::vector<const core::JsonDocNode*> at(cols.size());
  const auto text = [&](size_t k) {
    const JsonScalar v = json_scalar(doc, at[k]);
    return v.is_string() ? v.s : std::string_view();
  };
  // A JSON number or numeric text truncated toward zero within int64; none when unreadable.
  const auto number = [&](int k) -> std::optional<int64_t> {
    // A column the group lacks has slot -1 and must not index at; num then makes it 0, as the
    // tree's reading does.
    if (k < 0) return std::nullopt;
    const core::JsonDocNode* n = at[static_cast<size_t>(k)];
    // The service's usual member, a short integer text, needs no trip through a double.
    if (n != nullptr && n->tag == core::JsonValue::Tag::String)
      if (const auto v = short_integer_text(doc.string(*n))) return *v;
    const auto x = json_number_or_text(json_scalar(doc, n));
    if (!x) return std::nullopt;
    if (*x >= 9.223372036854775807e18) return std::numeric_limits<int64_t>::max();
    if (*x <= -9.223372036854775808e18) return std::numeric_limits<int64_t>::min();
    return static_cast<int64_t>(*x);
  };
  const auto num = [&](int k) { return number(k).value_or(0); };
  // Kept outside the row callback so their storage is reused; each row must therefore clear them
  // before appending.
  std::string title, body;
  core::json_doc_each(doc.root(), [&](const core::JsonDocNode& row) {
    if (row.tag != core::JsonValue::Tag::Object) {
      ++batch.skipped;
      return;
    }
    // Without this a column missing from the row would keep the previous row's node and report
    // another market's number.
    std::fill(at.begin(), at.end(), nullptr);
    size_t next = 0;
    core::json_doc_each(row, [&](const core::JsonDocNode& m) {
      const std::string_view name = doc.key(m);
      // If a row omits contract_market_name, open_interest_all arrives while slot 2 is expected;
      // the search finds slot 3 and the next guess becomes 4. Unknown names are ignored without
      // moving the guess. The size test must come first, as next can equal cols.size().
      size_t k = next;
      if (k >= cols.size() || cols[k] != name)
        k = static_cast<size_t>(std::find(cols.begin(), cols.end(), name) - cols.begin());
      if (k == cols.size()) return;
      if (at[k] == nullptr) at[k] = &m;
      next = k + 1;
    });
    const std::string_view date = text(0);
    const std::string_view code = core::trim_unicode_white(text(1));
    const Market* market = nullptr;
    for (const Market& m : kMarkets)
      if (code.size() == 6 && m.code == code) market = &m;
    if (market == nullptr) {
      ++batch.skipped;
      return;
    }
    const auto report = cftc_report_date_ns(date);
    if (!report) {
      ++batch.skipped;
      return;
    }
    const std::string_view day = date.substr(0, 10);
    // The day is copied because it views the document's text, while latest outlives the row and
    // ends up in latest_.
    if (!latest || day > *latest) latest = std::string(day);
    const auto nets =
        net_and_before(number(head.long_col), number(head.short_col), num(head.change_long), num(head.change_short));
    if (!nets) {
      ++batch.skipped;
      return;
    }
    const auto [net, before] = *nets;
    const core::FundEvent e = row_event(*ds, *market, code, day, *report, net, before, now_ns);
    title.clear();
    title += market->name;
    title += ": ";
    title += headline;
    title += net >= 0 ? " net long " : " net short ";
    if (net >= 0)
      append_int(title, net);
    else
      append_uint(title, static_cast<uint64_t>(0) - static_cast<uint64_t>(net));
    title += '\n';
    title += ds->report;
    title += " report";
    body.clear();
    body += "{\"oi\":";
    append_int(body, num(3));
    body += ",\"d_oi\":";
    append_int(body, num(4));
    body += ",\"code\":";
    core::json_write_string(body, code);
    body += ",\"root\":\"";
    body += market->root;
    body += "\",\"report\":\"";
    body += ds->report;
    body += "\",\"groups\":[";
    size_t gi = 0;
    for (const Group& g : ds->groups) {
      // groups was built in the order of ds->groups, so one counter pairs a label with its slots.
      // It is raised before the comma test, hence "> 1" for every group but the first.
      const GroupSlots& gs = groups[gi++];
      if (gi > 1) body += ',';
      body += "[\"";
      body += g.label;
      body += "\",";
      append_int(body, num(gs.long_col));
      body += ',';
      append_int(body, num(gs.short_col));
      body += ',';
      append_int(body, num(gs.spread_col));
      body += ',';
      append_int(body, num(gs.change_long));
      body += ',';
      append_int(body, num(gs.change_short));
      body += ']';
    }
    body += "]}";
    core::fund_batch_push(batch, e, title, kLink, body);
  });
  // Stored only after all rows are read. An empty array leaves the old date, so the same range is
  // asked for again at the next round.
  if (latest) latest_[std::string(ds->id)] = *latest;
  return {};
}

}  // namespace qx::fund
