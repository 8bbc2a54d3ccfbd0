#include "fund/sources/demo.hpp"

#include <cstdio>

#include "core/time.hpp"
#include "fund/dates.hpp"
#include "fund/sources/bea.hpp"
#include "fund/sources/bls.hpp"
#include "fund/sources/cftc.hpp"
#include "fund/sources/common.hpp"
#include "fund/sources/flow.hpp"

namespace qx::fund {
namespace {

constexpr int64_t kSec = 1'000'000'000;
constexpr int64_t kDay = 86'400 * kSec;
constexpr int64_t N = core::kFundNone;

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
  std::string_view symbol;  // "" none, "#840", "#2", "EUR" packed, else a ticker
  uint16_t country;
  std::string_view currency;
  uint8_t symbol_kind;
  uint16_t flags;
  uint32_t detail;
  std::string_view table;  // release-table name for importance, unit, exp and detail
};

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

// Weekly futures positions as the CFTC publishes them: 14 reports for five markets (two
// report families), fed through the CFTC source's own reading so the rows, titles and
// bodies are the real ones. Report dates are Tuesdays, the newest one the last whose
// release (Friday, or Monday after a holiday week) has passed by base.
std::string demo_cot_rows(int64_t base, bool financial) {
  struct Market {
    std::string_view code;
    bool financial;
    int64_t level, swing, oi;
    int phase;  // where the newest week sits in its year's range
  };
  static constexpr Market kMarkets[] = {{"133741", true, -1200, 900, 31000, 4},
                                        {"146021", true, 2400, 700, 12000, 9},
                                        {"13874A", true, -61000, 38000, 2150000, 1},
                                        {"088691", false, 198000, 41000, 520000, 10},
                                        {"067651", false, 92000, 30000, 1710000, 6}};
  int64_t day = base / kDay;
  if (base % kDay < 0) --day;
  while (((day + 3) % 7 + 7) % 7 != 1) --day;  // 1970-01-01 was a Thursday; 1 is Tuesday
  while (cftc_release_ns(day * kDay) > base) day -= 7;
  std::string out = "[";
  for (int w = 13; w >= 0; --w) {
    const core::CivilDateTime d = core::datetime_from_unix_ns((day - 7 * w) * kDay);
    char date[40];
    std::snprintf(date, sizeof date, "%04d-%02d-%02dT00:00:00.000", static_cast<int>(d.year), d.month, d.day);
    for (const Market& m : kMarkets) {
      if (m.financial != financial) continue;
      // A slow wave in the net position, its change against the week before.
      const auto net_at = [&](int week) { return m.level + m.swing * ((week * 3 + m.phase) % 11 - 5) / 5; };
      const int64_t net = net_at(w), change = net - net_at(w + 1);
      const int64_t lg = m.oi / 4 + (net > 0 ? net : 0), sh = m.oi / 4 + (net < 0 ? -net : 0);
      const int64_t cl = change > 0 ? change : 0, cs = change < 0 ? -change : 0;
      const std::string head = financial ? "lev_money" : "m_money";
      char row[1200];
      std::snprintf(row, sizeof row,
                    "%s{\"report_date_as_yyyy_mm_dd\":\"%s\",\"cftc_contract_market_code\":\"%s\","
                    "\"open_interest_all\":\"%lld\",\"change_in_open_interest_all\":\"%lld\","
                    "\"%s_positions_long%s\":\"%lld\",\"%s_positions_short%s\":\"%lld\","
                    "\"change_in_%s_long%s\":\"%lld\",\"change_in_%s_short%s\":\"%lld\","
                    "\"nonrept_positions_long_all\":\"%lld\",\"nonrept_positions_short_all\":\"%lld\"}",
                    out.size() > 1 ? "," : "", date, std::string(m.code).c_str(),
                    static_cast<long long>(m.oi + 1000 * (13 - w)), 1000LL, head.c_str(), financial ? "" : "_all",
                    static_cast<long long>(lg), head.c_str(), financial ? "" : "_all", static_cast<long long>(sh),
                    head.c_str(), financial ? "" : "_all", static_cast<long long>(cl), head.c_str(),
                    financial ? "" : "_all", static_cast<long long>(cs), static_cast<long long>(m.oi / 10),
                    static_cast<long long>(m.oi / 12));
      out += row;
    }
  }
  return out + "]";
}

// A company filing as the SEC source writes it: form and company, then what it is.
core::FundEvent demo_filing(int64_t t, int64_t now, std::string_view ticker, std::string_view accession, uint32_t code,
                            uint8_t importance) {
  core::FundEvent e = source_event(20, 9);
  e.time_ns = t;
  e.fetched_ns = now;
  e.published_ns = t;
  e.id = core::fund_event_id(20, 9, accession);
  e.subject_key = core::ticker_key_u64(ticker);
  e.subject_kind = 3;
  e.country = 840;
  e.currency[0] = 'U';
  e.currency[1] = 'S';
  e.currency[2] = 'D';
  e.importance = importance;
  e.flags = 0x0002;
  e.series = code;
  e.known_ns = now;
  return e;
}

// A network reading as the mempool, DefiLlama and Alternative.me sources write them.
core::FundEvent demo_reading(uint8_t source, uint8_t kind, uint32_t series, int64_t t, int64_t now,
                             std::string_view id_text, std::string_view key) {
  core::FundEvent e = source_event(source, kind);
  e.time_ns = t;
  e.fetched_ns = now;
  e.known_ns = now;
  e.id = core::fund_event_id(source, kind, id_text);
  e.subject_key = core::ticker_key_u64(key);
  e.subject_kind = 6;
  e.importance = 1;
  e.flags = 0x0002;
  e.series = series;
  return e;
}

}  // namespace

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
  const int64_t base = now_ns + offset_ns_;
  for (size_t i = 0; i < std::size(kRows); ++i) {
    const Row& r = kRows[i];
    core::FundEvent e = source_event(r.source, r.kind);
    e.time_ns = base + r.steps * step_ns_ + r.days * kDay;
    e.fetched_ns = now_ns;
    e.published_ns = i == 7 ? e.time_ns : 0;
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
    for (size_t k = 0; k < r.currency.size() && k < 3; ++k) e.currency[k] = r.currency[k];
    e.time_state = i == 16 ? 1 : i == 17 ? 3 : 0;
    e.flags = r.flags;
    e.known_ns = now_ns;
    if (i < 7) {
      const PastStamp st = past_event_stamp(e.time_ns, now_ns);
      if (st.past) e.flags |= 0x1000;
      e.known_ns = st.known_ns;
    }
    core::fund_batch_push(batch, e, r.title, kDemoLink);
  }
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
  print("AAPL", "2026-10-16", 190000, OptionRight::Call, -12, 250, 75750.0, 3.03, 1900, 5000, 3, PrintSide::Buy,
        FlowClass::Sweep);
  print("TSLA", "2026-11-20", 250000, OptionRight::Put, -9, 900, 1197000.0, 13.3, 1400, 8200, 1, PrintSide::Sell,
        FlowClass::Block);
  print("AAPL", "2026-10-16", 200000, OptionRight::Call, -3, 850, 85000.0, 1.0, 850, 800, 1, PrintSide::Unknown,
        FlowClass::Unusual);
  const FlowEvent bal = flow_balance_event({"TSLA", 210000.0, 1420000.0}, base, now_ns);
  core::fund_batch_push(batch, bal.event, bal.title, {}, bal.body);
  // Events 23 on: what the positioning, filings and network panels show.
  CftcSource cftc;
  for (const auto& [dataset, financial] : {std::pair{"gpe5-46if", true}, std::pair{"72hh-3qpy", false}}) {
    FundRequest cot = source_get("https://publicreporting.cftc.gov/resource/" + std::string(dataset) + ".json", 20000);
    FundResponse answer;
    answer.status = 200;
    answer.body = demo_cot_rows(base, financial);
    answer.received_ns = now_ns;
    if (auto r = cftc.parse(cot, answer, now_ns, batch); !r) return r;
  }
  const struct {
    int64_t minutes_ago;
    std::string_view ticker, accession, title;
    uint32_t code;
    uint8_t importance;
  } kFilings[] = {
      {35, "NVDA", "demo-0001", "8-K - NVIDIA Corp\nResults", 202, 2},
      {190, "AAPL", "demo-0002", "4 - Apple Inc.\nInsider trade", 10004, 1},
      {1500, "MSFT", "demo-0003", "10-Q - Microsoft Corp\nQuarterly report", 10002, 2},
      {4400, "TSLA", "demo-0004", "SCHEDULE 13G - Tesla, Inc.\nLarge holder (over 5%)", 10008, 1},
      {9000, "AMZN", "demo-0005", "8-K - Amazon.com, Inc.\nSigned a major agreement", 101, 2},
  };
  for (const auto& f : kFilings)
    core::fund_batch_push(
        batch, demo_filing(base - f.minutes_ago * 60 * kSec, now_ns, f.ticker, f.accession, f.code, f.importance),
        f.title, kDemoLink);
  core::FundEvent fee = demo_reading(70, 19, 1, base - 2 * step_ns_, now_ns, "demo.fees", "BTC");
  fee.actual = 12;
  fee.expected = 9;
  fee.before = 6;
  fee.revised_before = 3;
  fee.unit = 12;
  core::fund_batch_push(batch, fee, "Bitcoin network fees", kDemoLink);
  core::FundEvent hash = demo_reading(70, 19, 5, base - 30 * step_ns_, now_ns, "demo.hashrate", "BTC");
  hash.actual = 812'400'000'000'000;  // x 10^6 H/s: 812.4 EH/s
  hash.exp10 = 6;
  hash.unit = 13;
  core::fund_batch_push(batch, hash, "Bitcoin hashrate", kDemoLink);
  core::FundEvent height = demo_reading(70, 19, 6, base - 4 * step_ns_, now_ns, "demo.height", "BTC");
  height.actual = 929'871;
  height.unit = 14;
  core::fund_batch_push(batch, height, "Bitcoin block height", kDemoLink);
  core::FundEvent stable = demo_reading(71, 19, 7, base - base % kDay, now_ns, "demo.stable", "USD");
  stable.actual = 30'412'000'000'000;  // cents
  stable.before = 30'360'000'000'000;
  stable.revised_before = 30'100'000'000'000;
  stable.exp10 = -2;
  stable.unit = 10;
  core::fund_batch_push(batch, stable, "Dollar stablecoins in circulation", kDemoLink,
                        "{\"top\":[[\"Tether\",18500000000000]]}");
  core::FundEvent mood = demo_reading(72, 20, 1, base - base % kDay, now_ns, "demo.mood", "BTC");
  mood.actual = 61;
  mood.before = 52;
  mood.time_state = 1;
  mood.unit = 5;
  core::fund_batch_push(batch, mood, "Greed", kDemoLink);
  return {};
}

}  // namespace qx::fund
