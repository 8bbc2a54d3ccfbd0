// Who is long: the net positions of the weekly futures reports by market, the week's
// change, where they stand in their year, and open interest.
#include <algorithm>
#include <map>

#include "core/trim.hpp"
#include "core/utf8.hpp"
#include "fund_ui/kinds.hpp"

namespace qx::fund_ui {

namespace {

// Builds the positioning page from the panel's current answer without changing the panel. Events
// are grouped by market and report code, one code is chosen per market, and the last event of that
// group becomes a table row. Rows of the instrument's own markets go first, then the notices,
// columns, empty text and footer are filled in. Both report tables are indexed by the numeric
// value of report, so their entries must stay in the same order.
constexpr std::string_view kReportNames[] = {"each market's own report", "producers, swap dealers, managed money",
                                             "dealers, asset managers, leveraged funds",
                                             "commercials and large speculators"};
constexpr uint32_t kReportCodes[] = {0, 2, 3, 1};
constexpr int64_t kYearWindow = 366LL * 86'400'000'000'000;

// Only a positive value gets a prefix, so zero stays unsigned.
std::string signed_grouped(int64_t v) {
  const std::string t = sdk::grouped_int_text(v);
  return v > 0 ? "+" + t : t;
}
FundTone sign_tone(int64_t v) {
  return v > 0 ? FundTone::Positive : v < 0 ? FundTone::Negative : FundTone::Text;
}

}  // namespace

// The integer after the first "oi": of a body, up to the next "," or "}"; none when unreadable.
std::optional<int64_t> body_open_interest(std::string_view body) {
  // The match is literal: a space before the colon is not found, while white space after it is
  // trimmed below.
  const size_t at = body.find("\"oi\":");
  if (at == std::string_view::npos) return std::nullopt;
  std::string_view rest = body.substr(at + 5);
  // With no delimiter left, find_first_of gives npos and the whole remainder is read.
  rest = core::trim_ascii_white(rest.substr(0, rest.find_first_of(",}")));
  bool neg = false;
  if (!rest.empty() && (rest.front() == '+' || rest.front() == '-')) {
    neg = rest.front() == '-';
    rest.remove_prefix(1);
  }
  // A lone sign ends here, so it is not read as zero.
  if (rest.empty()) return std::nullopt;
  int64_t v = 0;
  for (char c : rest) {
    if (c < '0' || c > '9') return std::nullopt;
    // Negative digits are subtracted as they come, "-12" going 0, -1, -12, so the lowest int64 can
    // be read without first forming its positive twin. Overflow gives none.
    if (__builtin_mul_overflow(v, 10, &v) || __builtin_add_overflow(v, neg ? -(c - '0') : (c - '0'), &v))
      return std::nullopt;
  }
  return v;
}

FundPage PositioningPanel::build_page() const {
  // The instrument's own markets: its futures-market keys as (root, market code).
  std::vector<std::pair<uint64_t, uint64_t>> mine_set;
  for (const core::FundKey& k : core::instrument_fund_keys(context))
    if (k.kind == core::FundKeyKind::FuturesMarket) mine_set.emplace_back(k.a, k.b);
  using Market = std::pair<uint64_t, uint64_t>;
  // The groups point into answer.events and keep its order, so back() is the newest report only
  // while the answer lists events by ascending time.
  std::map<std::pair<Market, uint32_t>, std::vector<const core::FundEvent*>> groups;
  for (const core::FundEvent& e : answer.events)
    if (e.kind == kKindCot) groups[{{e.subject_key, e.subject_key2}, e.series}].push_back(&e);
  // The code shown per market.
  std::map<Market, uint32_t> chosen;
  const uint32_t want = kReportCodes[static_cast<uint8_t>(report)];
  for (const auto& [k, evs] : groups) {
    const auto [market, code] = k;
    if (report != CotReport::Auto) {
      // A market without the wanted code gets no entry and therefore no row.
      if (code == want) chosen[market] = code;
      continue;
    }
    // Automatic choice: code 2 wins, then 3, otherwise the first code met. The map yields a
    // market's codes in ascending order, so 1, 2, 3 ends at 2 and 1, 3 ends at 3.
    auto it = chosen.find(market);
    if (it == chosen.end())
      chosen[market] = code;
    else if ((it->second != 2 && code == 2) || (it->second != 2 && it->second != 3 && code == 3))
      it->second = code;
  }
  struct Working {
    FundRow row;
    bool mine;
    std::string name;
  };
  std::vector<Working> rows;
  int64_t newest = 0;
  for (const auto& [market, code] : chosen) {
    const auto& evs = groups.at({market, code});
    const core::FundEvent& latest = *evs.back();
    FundItem it = fund_item_from_event(latest, answer);
    const std::string line = it.first.substr(0, it.first.find('\n'));
    // A first line such as "Gold: Funds net 5" splits into the name "Gold" and the group "Funds".
    // Without ": " the whole line is the name and the group stays empty.
    const size_t colon = line.find(": ");
    std::string name = colon == std::string::npos ? line : line.substr(0, colon);
    std::string group;
    if (colon != std::string::npos) {
      const std::string after = line.substr(colon + 2);
      group = after.substr(0, after.find(" net "));
    }
    const bool mine = std::find(mine_set.begin(), mine_set.end(), market) != mine_set.end();
    FundRow row;
    const int64_t net = latest.actual;
    FundCell week{"-", FundTone::Muted};
    int64_t d = 0;
    if (latest.before != core::kFundNone && !__builtin_sub_overflow(net, latest.before, &d))
      week = {signed_grouped(d), sign_tone(d)};
    // The year is counted back from the market's latest report, not from the current time.
    std::vector<int64_t> year;
    for (const core::FundEvent* e : evs)
      if (e->time_ns > time_sub(latest.time_ns, kYearWindow) && e->actual != core::kFundNone) year.push_back(e->actual);
    std::string range = "-";
    // A range needs at least 12 values that are not all equal, which also rules out dividing by
    // zero. With low -100, high 300 and net 200 the cell reads 75%. Working in double avoids
    // integer overflow in the differences.
    if (year.size() >= 12) {
      const auto [lo, hi] = std::minmax_element(year.begin(), year.end());
      if (*lo < *hi) {
        const double pos = (static_cast<double>(net) - *lo) / (static_cast<double>(*hi) - *lo) * 100;
        char buf[32];
        std::snprintf(buf, sizeof buf, "%.0f%%", pos);
        range = buf;
      }
    }
    std::string oi = "-";
    // Widening before the addition keeps a narrower offset and length from wrapping around the
    // bounds test.
    const uint64_t body_end = uint64_t{latest.body_off} + latest.body_len;
    // The body is read as text: bytes outside the answer or not UTF-8 give none.
    const std::string_view body = body_end <= answer.bodies.size()
                                      ? std::string_view(answer.bodies).substr(latest.body_off, latest.body_len)
                                      : std::string_view();
    if (core::utf8_valid(body))
      if (auto v = body_open_interest(body)) oi = sdk::grouped_int_text(*v);
    // Cell order must match pg.columns below. A missing net is toned as 0, so the sentinel's own
    // sign never colours the "-".
    row.cells = {{name, mine ? FundTone::Accent : FundTone::Text},
                 {group, FundTone::Muted},
                 {net == core::kFundNone ? "-" : signed_grouped(net), sign_tone(net == core::kFundNone ? 0 : net)},
                 week,
                 {range, FundTone::Text},
                 {oi, FundTone::Muted}};
    row.item = std::move(it);
    newest = std::max(newest, latest.time_ns);
    rows.push_back({std::move(row), mine, std::move(name)});
  }
  // Own markets come first, then names in byte order; equal names keep the market key order of the
  // map.
  std::stable_sort(rows.begin(), rows.end(), [](const Working& a, const Working& b) {
    if (a.mine != b.mine) return a.mine;
    return a.name < b.name;
  });
  FundPage pg;
  pg.title = "Who is long";
  // newest stays 0 when there are no rows, which gives "waiting".
  pg.subtitle = newest < 1 ? "waiting" : "as of " + sdk::date_text_tz(newest, sdk::CardZone{});
  pg.notices = {{"What big traders hold in futures: net = bought minus sold contracts. The 1-year range shows how "
                 "stretched it is.",
                 FundTone::Muted,
                 {}},
                {"Report: " + std::string(kReportNames[static_cast<uint8_t>(report)]) + " (click to change)",
                 FundTone::Accent, "positioning.report_next"}};
  // The numbers are each column's weight and minimum panel width: "Who" needs 420 and "Open
  // interest" 520, so narrow panels drop them.
  pg.columns = {{"Market", 2.2f, 0, false},     {"Who", 1.8f, 420, false},          {"Net contracts", 1.3f, 0, true},
                {"Week change", 1.2f, 0, true}, {"In 1-year range", 1.3f, 0, true}, {"Open interest", 1.3f, 520, true}};
  for (Working& w : rows) pg.rows.push_back(std::move(w.row));
  pg.empty_text = source_in(answer.off_sources, 40) ? "The CFTC source is off. Turn it on in Settings > Sources."
                  : source_in(answer.failing_sources, 40)
                      ? "Could not reach the CFTC just now."
                      : "No positioning data yet. The CFTC publishes weekly, on Fridays.";
  // The latest publication time is taken over all events of the answer, including those of reports
  // not shown; the first event seeds the maximum.
  int64_t published = 0;
  bool any = false;
  for (const core::FundEvent& e : answer.events) {
    published = any ? std::max(published, e.published_ns) : e.published_ns;
    any = true;
  }
  pg.footer = {{"Source: U.S. Commodity Futures Trading Commission. Weekly; last release " +
                    (any ? sdk::event_time_text(published, now, display_zone(context)) : std::string()),
                FundTone::Muted,
                {}},
               {"", FundTone::Muted, {}}};
  return pg;
}

}  // namespace qx::fund_ui
