/*
 * Runs the plain demo first and then appends futures reports, company filings and network readings
 * to the same batch. The futures reports are written as JSON text and passed through
 * CftcSource::parse, while filings and readings are built directly as events by two small helpers.
 * Everything is placed relative to the same base, now_ns plus the offset, which matches the demo's
 * own because both get the same step and offset. An error from the demo or from the CFTC step ends
 * parse early, with what was already pushed left in the batch.
 */
#include "fund/sources/demo_panels.hpp"

#include <cstdio>

#include "core/time.hpp"
#include "fund/dates.hpp"
#include "fund/sources/cftc.hpp"
#include "fund/sources/common.hpp"

namespace qx::fund {
namespace {

constexpr int64_t kOneSecond = 1'000'000'000;
constexpr int64_t kOneDay = 86'400 * kOneSecond;

// Weekly futures positions as the CFTC publishes them: 14 reports for five markets (two
// report families), fed through the CFTC source's own reading so the rows, titles and
// bodies are the real ones. Report dates are Tuesdays, the newest one the last whose
// release (Friday, or Monday after a holiday week) has passed by base.
std::string demo_cot_rows(int64_t base, bool financial) {
  // level is the middle of a market's net position and swing the furthest it strays from it; oi is
  // the open interest of the oldest week.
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
  // Division truncates toward zero, so a base before 1970 with a part-day left over needs one day
  // less to land on the day that contains it.
  int64_t day = base / kOneDay;
  if (base % kOneDay < 0) --day;
  while (((day + 3) % 7 + 7) % 7 != 1) --day;  // 1970-01-01 was a Thursday; 1 is Tuesday
  while (cftc_release_ns(day * kOneDay) > base) day -= 7;
  std::string out = "[";
  // Runs from the oldest week to the newest, w being the number of weeks before the newest report.
  for (int w = 13; w >= 0; --w) {
    const core::CivilDateTime d = core::datetime_from_unix_ns((day - 7 * w) * kOneDay);
    char date[40];
    std::snprintf(date, sizeof date, "%04d-%02d-%02dT00:00:00.000", static_cast<int>(d.year), d.month, d.day);
    for (const Market& m : kMarkets) {
      // Each call writes one report family: three of the markets for the financial one, two for
      // the other.
      if (m.financial != financial) continue;
      // A slow wave in the net position, its change against the week before.
      const auto net_at = [&](int week) { return m.level + m.swing * ((week * 3 + m.phase) % 11 - 5) / 5; };
      // For code 088691 the newest week gives (0 + 10) % 11 - 5 = 5, so 198000 + 41000 = 239000.
      // The week before gives -3 and 173400, a change of 65600. The oldest row looks one week
      // further back, so it has a change too.
      const int64_t net = net_at(w), change = net - net_at(w + 1);
      // Both sides start from a quarter of the open interest and the net goes on one of them, so
      // long minus short is exactly the net: 369000 - 130000 = 239000 in the case above.
      const int64_t lg = m.oi / 4 + (net > 0 ? net : 0), sh = m.oi / 4 + (net < 0 ? -net : 0);
      // The change is split the same way, with a rise shown as added longs and a fall as added
      // shorts, so neither column is negative.
      const int64_t cl = change > 0 ? change : 0, cs = change < 0 ? -change : 0;
      // The two families name their columns differently: lev_money columns have no ending, while
      // m_money ones end in _all. Prefix and ending must switch together.
      const std::string head = financial ? "lev_money" : "m_money";
      char row[1200];
      // out begins with the opening bracket, so a size above 1 means a row is already there and a
      // comma is due. Open interest grows by 1000 a week, from oi at w = 13 to oi + 13000 at w =
      // 0, which is why its change is the constant 1000. Numbers are written as quoted text.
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
  // The filing is dated and published at t but known from now, so an old filing does not claim to
  // have been known in the past. The id rests on the accession text alone and must differ between
  // filings.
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
  // Sets the parts the readings share; the caller adds the figures, unit and exponent before
  // pushing. id_text must be unique within a source and kind, because three readings here share
  // both.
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

ParseResult DemoPanelsSource::parse(const FundRequest& request, const FundResponse& response, int64_t now_ns,
                                    core::FundBatch& batch) {
  if (auto r = demo_.parse(request, response, now_ns, batch); !r) return r;
  const int64_t base = now_ns + offset_ns_;
  const int64_t step_ns = step_ns_;
  CftcSource cftc;
  // The flag picks both the markets and the column names, so it has to stay paired with its
  // dataset. The request is not sent from here: it goes to the CFTC parser together with an answer
  // made on the spot.
  for (const auto& [dataset, financial] : {std::pair{"gpe5-46if", true}, std::pair{"72hh-3qpy", false}}) {
    FundRequest cot = source_get("https://publicreporting.cftc.gov/resource/" + std::string(dataset) + ".json", 20000);
    FundResponse answer;
    answer.status = 200;
    answer.body = demo_cot_rows(base, financial);
    answer.received_ns = now_ns;
    if (auto r = cftc.parse(cot, answer, now_ns, batch); !r) return r;
  }
  // Ages are in real minutes, not steps, so changing the step does not move the filings: 1500 is
  // 25 hours before base. Each accession feeds an event id.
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
        batch, demo_filing(base - f.minutes_ago * 60 * kOneSecond, now_ns, f.ticker, f.accession, f.code, f.importance),
        f.title, kDemoLink);
  // Unlike the filings, the Bitcoin network readings move with the step; this one lies two steps
  // before base.
  core::FundEvent fee = demo_reading(70, 19, 1, base - 2 * step_ns, now_ns, "demo.fees", "BTC");
  fee.actual = 12;
  fee.expected = 9;
  fee.before = 6;
  fee.revised_before = 3;
  fee.unit = 12;
  core::fund_batch_push(batch, fee, "Bitcoin network fees", kDemoLink);
  core::FundEvent hash = demo_reading(70, 19, 5, base - 30 * step_ns, now_ns, "demo.hashrate", "BTC");
  hash.actual = 812'400'000'000'000;  // x 10^6 H/s: 812.4 EH/s
  hash.exp10 = 6;
  hash.unit = 13;
  core::fund_batch_push(batch, hash, "Bitcoin hashrate", kDemoLink);
  core::FundEvent height = demo_reading(70, 19, 6, base - 4 * step_ns, now_ns, "demo.height", "BTC");
  height.actual = 929'871;
  height.unit = 14;
  core::fund_batch_push(batch, height, "Bitcoin block height", kDemoLink);
  // Uses the source number, series, unit and exponent that DefillamaSource uses, and likewise the
  // start of the UTC day. The total of 30'412'000'000'000 cents is 304.12 billion dollars.
  core::FundEvent stable = demo_reading(71, 19, 7, base - base % kOneDay, now_ns, "demo.stable", "USD");
  stable.actual = 30'412'000'000'000;  // cents
  stable.before = 30'360'000'000'000;
  stable.revised_before = 30'100'000'000'000;
  stable.exp10 = -2;
  stable.unit = 10;
  core::fund_batch_push(batch, stable, "Dollar stablecoins in circulation", kDemoLink,
                        "{\"top\":[[\"Tether\",18500000000000]]}");
  // A daily reading too, so it is stamped at the start of the day rather than some steps before
  // base.
  core::FundEvent mood = demo_reading(72, 20, 1, base - base % kOneDay, now_ns, "demo.mood", "BTC");
  mood.actual = 61;
  mood.before = 52;
  mood.time_state = 1;
  mood.unit = 5;
  core::fund_batch_push(batch, mood, "Greed", kDemoLink);
  return {};
}

}  // namespace qx::fund
