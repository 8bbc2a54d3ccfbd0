/*
 * Builds a fixed set of events from a table of rows, then adds three option trades and one
 * call/put balance. build_requests hands out a single placeholder request, and parse ignores both
 * that request and its response: the content comes from the table, and the times come from now_ns,
 * the offset and the step. Some rows take their importance, unit, exponent and series from the BLS
 * and BEA release tables instead of their own columns. A few rules in parse go by row index, so
 * the order of the table matters.
 */
#include "fund/sources/demo.hpp"

#include "fund/dates.hpp"
#include "fund/sources/bea.hpp"
#include "fund/sources/bls.hpp"
#include "fund/sources/common.hpp"
#include "fund/sources/flow.hpp"

namespace qx::fund {
namespace {

constexpr int64_t kSec = 1'000'000'000;
constexpr int64_t kDay = 86'400 * kSec;
// Marks a figure the event does not have, as distinct from a real zero.
constexpr int64_t N = core::kFundNone;

// One event in compact form. Its time is steps times the configurable step plus whole days, so
// changing the step stretches the near events while the day part stays put.
struct Row {
  std::string_view title;
  int64_t steps;  // times step_ns
  int64_t days;
  int id_form;  // 0 release key, 1 decision key, 2 event id
  std::string_view id_text;
  uint8_t source, kind, importance;
  int64_t actual, expected, before;
  uint8_t unit;
  int8_t exp;
  // The "#" forms give the subject key as a number, and anything not listed here is packed as a
  // ticker.
  std::string_view symbol;  // "" none, "#840", "#2", "EUR" packed, else a ticker
  uint16_t country;
  std::string_view currency;
  uint8_t symbol_kind;
  uint16_t flags;
  uint32_t detail;
  // When this is set, the row's own importance, unit, exp and detail are overwritten in parse,
  // which is why such rows hold zeros there.
  std::string_view table;  // release-table name for importance, unit, exp and detail
};

// Keep the order, or change parse with it: indices 0 to 6 get past-event stamps, 7 is the headline
// with a publication time, and 16 and 17 get their own time_state. Figures are integers scaled by
// exp, so the rate decision's 4000000 with exp -6 reads 4.00.
constexpr Row kRows[] = {
    {"US inflation report\nConsumer Price Index (demo)",
     -45,
     0,
     0,
     "demo.cpi",
     1,
     1,
     0,
     400000,
     300000,
     200000,
     0,
     0,
     "#840",
     840,
     "USD",
     1,
     2,
     0,
     "bls:Consumer Price Index"},
    {"Fed interest-rate decision: 3.75-4.00%",
     -20,
     0,
     1,
     "d",
     3,
     2,
     3,
     4000000,
     N,
     4000000,
     1,
     -6,
     "#840",
     840,
     "USD",
     1,
     2,
     1,
     ""},
    {"US job openings report",
     -10,
     0,
     0,
     "demo.jolts",
     1,
     1,
     0,
     7400000000000,
     N,
     7600000000000,
     0,
     0,
     "#840",
     840,
     "USD",
     1,
     2,
     0,
     "bls:Job Openings and Labor Turnover Survey"},
    {"US jobs report\nEmployment Situation (demo)",
     7,
     0,
     0,
     "demo.payrolls",
     1,
     1,
     0,
     N,
     N,
     162000000000,
     0,
     0,
     "#840",
     840,
     "USD",
     1,
     0,
     0,
     "bls:Employment Situation"},
    {"US economic growth report\nGross Domestic Product (demo)",
     190,
     0,
     0,
     "demo.gdp",
     2,
     1,
     0,
     N,
     N,
     1500000,
     0,
     0,
     "#840",
     840,
     "USD",
     1,
     0,
     0,
     "bea:Gross Domestic Product"},
    {"US Treasury 5-year note auction",
     250,
     0,
     0,
     "demo.auction",
     4,
     4,
     2,
     N,
     N,
     N,
     1,
     -6,
     "#840",
     840,
     "USD",
     1,
     0,
     0,
     ""},
    {"European Central Bank decision", 1560, 0, 1, "e", 7, 2, 3, N, N, N, 0, 0, "EUR", 0, "EUR", 2, 0, 1, ""},
    {"Bitcoin holds above $83,000 as traders eye the Fed\nreuters.com (demo)",
     -15,
     0,
     2,
     "n1",
     30,
     10,
     2,
     N,
     N,
     N,
     0,
     0,
     "BTC",
     0,
     "",
     6,
     2,
     2,
     ""},
    {"PF_XBTUSD funding", -30, 0, 2, "f1", 60, 15, 2, 42000000, 51000000, N, 16, -12, "BTC", 0, "", 6, 0x0102,
     0x01000000,          ""},
    {"PF_XBTUSD long liquidated",
     -5,
     0,
     2,
     "l1",
     60,
     18,
     3,
     1800000000000,
     83000000000,
     N,
     10,
     -6,
     "BTC",
     0,
     "",
     6,
     0x0102,
     1,
     ""},
    {"Exchange: scheduled maintenance\nScheduled (demo)",
     40,
     0,
     2,
     "v1",
     32,
     12,
     3,
     N,
     N,
     N,
     0,
     0,
     "#2",
     0,
     "",
     7,
     0,
     5,
     ""},
    {"Bitcoin difficulty adjustment",
     100,
     0,
     2,
     "d1",
     70,
     19,
     2,
     500000,
     78000000,
     444000000,
     1,
     -6,
     "BTC",
     0,
     "",
     6,
     0,
     4,
     ""},
    {"Apple Inc. reported results", 0, -80, 2, "d-aapl-q2", 20, 6, 3, N, N, N, 0, 0, "AAPL", 840, "USD", 3, 2, 202, ""},
    {"Microsoft Corp reported results",
     0,
     -84,
     2,
     "d-msft-q2",
     20,
     6,
     3,
     N,
     N,
     N,
     0,
     0,
     "MSFT",
     840,
     "USD",
     3,
     2,
     202,
     ""},
    {"Microsoft Corp results (demo)",
     1200,
     3,
     2,
     "d-msft-q3",
     20,
     6,
     3,
     N,
     3100000,
     N,
     10,
     -6,
     "MSFT",
     840,
     "USD",
     3,
     0,
     202,
     ""},
    {"NVIDIA Corp reported results", 0, -1, 2, "d-nvda-q2", 20, 6, 3, N, N, N, 0, 0, "NVDA", 840, "USD", 3, 2, 202, ""},
    {"Tesla, Inc. results (demo)", 0, 6, 2, "d-tsla-q3", 20, 6, 3, N, N, N, 0, 0, "TSLA", 840, "USD", 3, 0, 202, ""},
    {"Amazon.com, Inc. results (demo)",
     0,
     9,
     2,
     "d-amzn-q3",
     20,
     6,
     3,
     N,
     N,
     N,
     0,
     0,
     "AMZN",
     840,
     "USD",
     3,
     0,
     202,
     ""},
};

}  // namespace

// The request goes out once per object. done_ is set when the plan is made, not when the answer is
// parsed, so later calls return a plan with no requests and just move the due time on by an hour.
FundPlan DemoSource::build_requests(int64_t now_ns) {
  FundPlan plan;
  if (!done_) {
    done_ = true;
    FundRequest r = source_get("static://demo", 20000);
    r.use_cache = 1;
    plan.requests.push_back(std::move(r));
  }
  plan.next_due_ns = now_ns + 3600 * kSec;
  return plan;
}

ParseResult DemoSource::parse(const FundRequest&, const FundResponse&, int64_t now_ns, core::FundBatch& batch) {
  // The offset shifts the events' times but not fetched_ns, which stays at the real time of the
  // fetch.
  const int64_t base = now_ns + offset_ns_;
  for (size_t i = 0; i < std::size(kRows); ++i) {
    const Row& r = kRows[i];
    core::FundEvent e = source_event(r.source, r.kind);
    // With the default step of one minute, the first row's -45 lands 45 minutes before base, and
    // the row with 1200 steps and 3 days lands 92 hours after it.
    e.time_ns = base + r.steps * step_ns_ + r.days * kDay;
    e.fetched_ns = now_ns;
    e.published_ns = i == 7 ? e.time_ns : 0;
    // The ids are made from constant text and numbers, not from the time, so parsing again yields
    // the same ids at new times.
    e.id = r.id_form == 0   ? release_key_id(ReleaseRegion::Us, r.id_text, "d")
           : r.id_form == 1 ? decision_key_id("demo", r.id_text, 1)
                            : core::fund_event_id(r.source, r.kind, r.id_text);
    e.actual = r.actual;
    e.expected = r.expected;
    e.before = r.before;
    e.importance = r.importance;
    e.unit = r.unit;
    e.exp10 = r.exp;
    e.series = r.detail;
    // The text after the four-character prefix must be a title the release table knows, since the
    // lookup's result is used directly. A new row with a table name needs a matching entry there.
    if (r.table.starts_with("bls:")) {
      const auto info = bls_release_info(r.table.substr(4));
      e.importance = info->importance;
      e.unit = info->unit;
      e.exp10 = info->exp;
      e.series = series_hash(info->slug);
    } else if (r.table.starts_with("bea:")) {
      const auto info = bea_release_info(r.table.substr(4));
      e.importance = info->importance;
      e.unit = info->unit;
      e.exp10 = info->exp;
      e.series = series_hash(info->slug);
    }
    // The numeric forms are set directly, and 0x455552 is the ASCII codes of E, U and R in one
    // number. An empty symbol leaves the key as source_event made it.
    if (r.symbol == "#840")
      e.subject_key = 840;
    else if (r.symbol == "#2")
      e.subject_key = 2;
    else if (r.symbol == "EUR")
      e.subject_key = 0x455552;
    else if (!r.symbol.empty())
      e.subject_key = core::ticker_key_u64(r.symbol);
    e.subject_kind = r.symbol_kind;
    e.country = r.country;
    // Copies at most three letters; a row without a currency leaves the field untouched.
    for (size_t k = 0; k < r.currency.size() && k < 3; ++k) e.currency[k] = r.currency[k];
    e.time_state = i == 16 ? 1 : i == 17 ? 3 : 0;
    e.flags = r.flags;
    e.known_ns = now_ns;
    // Releases, decisions and the auction take known_ns from the past-event stamp and gain flag
    // 0x1000 when it calls them past. Later rows keep the fetch time as the moment they became
    // known.
    if (i < 7) {
      const PastStamp st = past_event_stamp(e.time_ns, now_ns);
      if (st.past) e.flags |= 0x1000;
      e.known_ns = st.known_ns;
    }
    core::fund_batch_push(batch, e, r.title, kDemoLink);
  }
  // Fills a FlowPrint and lets flow_print_event write the title and body, so these trades are
  // worded by the shared flow code. Strikes are in thousandths, so 190000 is 190 dollars, and the
  // time counts in steps from base.
  const auto print = [&](std::string_view u, std::string_view expiry, int64_t strike_milli, OptionRight right,
                         int64_t steps, int64_t contracts, double premium, double price, int64_t volume, int64_t oi,
                         uint64_t exchanges, PrintSide side, FlowClass cls) {
    FlowPrint p;
    p.underlying = std::string(u);
    p.expiry = std::string(expiry);
    p.strike_milli = strike_milli;
    p.right = right;
    p.time_ns = base + steps * step_ns_;
    p.contracts = contracts;
    p.premium = premium;
    p.price = price;
    p.volume = volume;
    p.open_interest = oi;
    p.exchanges = exchanges;
    p.side = side;
    p.cls = cls;
    const FlowEvent fe = flow_print_event(p, now_ns);
    core::fund_batch_push(batch, fe.event, fe.title, {}, fe.body);
  };
  // Premium must agree with the other figures: 250 contracts of 100 shares at 3.03 make 75750. The
  // expiry dates are fixed text and do not move with the time of the fetch.
  print("AAPL", "2026-10-16", 190000, OptionRight::Call, -12, 250, 75750.0, 3.03, 1900, 5000, 3, PrintSide::Buy,
        FlowClass::Sweep);
  print("TSLA", "2026-11-20", 250000, OptionRight::Put, -9, 900, 1197000.0, 13.3, 1400, 8200, 1, PrintSide::Sell,
        FlowClass::Block);
  // The volume of 850 is above the open interest of 800, unlike in the two trades before, which
  // suits the class given here.
  print("AAPL", "2026-10-16", 200000, OptionRight::Call, -3, 850, 85000.0, 1.0, 850, 800, 1, PrintSide::Unknown,
        FlowClass::Unusual);
  // The balance is stamped at base itself, with no step applied.
  const FlowEvent bal = flow_balance_event({"TSLA", 210000.0, 1420000.0}, base, now_ns);
  core::fund_batch_push(batch, bal.event, bal.title, {}, bal.body);
  return {};
}

}  // namespace qx::fund
