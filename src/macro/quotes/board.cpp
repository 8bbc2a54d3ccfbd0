/*
 * Files quote replies into the quote book, judges how fresh an entry is, and extracts plottable
 * series from lake rows and analysed expiries. Filing stamps each entry with the fetch time and
 * extends its price track; the freshness lookup later compares that stamp and the last trade time
 * with the current time. The lookups only read the data they are given.
 */
#include "macro/quotes/board.hpp"

#include <algorithm>

#include "macro/quotes/session.hpp"

namespace qx::macro {

std::string quote_freshness_text(const QuoteFreshness& f) {
  switch (f.kind) {
    case QuoteFreshnessKind::Live:
      return "live";
    case QuoteFreshnessKind::Quiet:
      return "quiet " + std::to_string(f.seconds) + "s";
    case QuoteFreshnessKind::Stale:
      return "STALE " + std::to_string(f.seconds) + "s";
    case QuoteFreshnessKind::Closed:
      return "closed";
    case QuoteFreshnessKind::NoData:
      break;
  }
  return "no data";
}

void quote_book_file_reply(QuoteBook& book, std::span<const std::string> batch,
                           const std::vector<feed_schwab::QuoteRow>& rows, int64_t fetched) {
  for (const feed_schwab::QuoteRow& r : rows) {
    std::string key = r.symbol;
    std::optional<std::string> contract;
    // Only a future whose symbol was not requested as such is matched to a root: /ESZ26 goes under
    // /ES when the batch holds /ES.
    if (std::find(batch.begin(), batch.end(), r.symbol) == batch.end() &&
        r.asset_kind == feed_schwab::QuoteAssetKind::Future) {
      for (const std::string& k : batch) {
        if (!r.symbol.starts_with(k)) continue;
        // A root that has its own row in the reply keeps it; the contract must not overwrite that
        // entry.
        if (std::any_of(rows.begin(), rows.end(), [&](const auto& o) { return o.symbol == k; })) continue;
        key = k;
        contract = r.symbol;
        break;
      }
    }
    QuoteEntry& e = book.entries[key];
    e.row = r;
    e.contract_symbol = contract;
    e.updated_ms = fetched;
    std::optional<double> price = r.last ? r.last : r.mark;
    if (!price && r.bid && r.ask) price = (*r.bid + *r.ask) / 2.0;
    // The row and its time stamp are already stored, so a reply without a price refreshes the
    // entry but adds no tick.
    if (!price) continue;
    if (e.ticks.empty()) {
      e.ticks.push_back({fetched, *price});
    } else if (e.ticks.back().time_ms != fetched &&
               (fetched - e.ticks.back().time_ms > 999 || !(*price == e.ticks.back().price))) {
      // a NaN on either side counts as a changed price
      e.ticks.push_back({fetched, *price});
    }
    if (e.ticks.size() > kMaxQuoteTicks) e.ticks.erase(e.ticks.begin(), e.ticks.end() - kMaxQuoteTicks);
  }
}

QuoteFreshness quotes_lookup_symbol(const QuoteBook& book, std::string_view symbol, int64_t now_ms,
                                    int64_t interval_ms) {
  const auto it = book.entries.find(std::string(symbol));
  if (it == book.entries.end()) return {};
  const QuoteEntry& e = it->second;
  const auto kind = e.row.asset_kind;
  const uint8_t session =
      kind == feed_schwab::QuoteAssetKind::Future ? us_futures_session(now_ms) : us_equity_session(now_ms);
  // Tested before the age, so an old quote in a closed market reads as closed and not as stale.
  if (session == 2) return {QuoteFreshnessKind::Closed, false, 0};
  const int64_t age = (now_ms - e.updated_ms) / 1000;
  // The limit is three polling intervals but at least 30 seconds, compared in whole seconds. At a
  // 5-second interval an age of 30.9 seconds counts as 30 and passes; 31 is stale.
  if (age * 1000 > std::max<int64_t>(3 * interval_ms, 30'000)) return {QuoteFreshnessKind::Stale, false, age};
  const int64_t t = e.row.trade_time;
  // An index, session 1 or a missing trade time never reads as quiet; otherwise quiet begins 301
  // seconds after the last trade.
  if (kind == feed_schwab::QuoteAssetKind::Index || session == 1 || t <= 0 || now_ms - t < 301'000)
    return {QuoteFreshnessKind::Live, session != 0 || t <= 0, 0};
  return {QuoteFreshnessKind::Quiet, false, (now_ms - t) / 1000};
}

std::map<int64_t, double> lake_daily_series(std::span<const LakeRowView> rows, std::string_view symbol,
                                            std::string_view field) {
  const std::string prefix = std::string(symbol) + "|";
  std::vector<std::pair<int64_t, double>> pts;
  for (const LakeRowView& r : rows) {
    if (!r.series_key.starts_with(prefix)) continue;
    bool has = false;
    // Compares whole pieces between bars, so a field that is only part of a piece does not match.
    for (size_t a = 0; a <= r.series_key.size() && !has;) {
      const size_t b = std::min(r.series_key.find('|', a), r.series_key.size());
      has = r.series_key.substr(a, b - a) == field;
      a = b + 1;
    }
    if (!has) continue;
    int64_t day = r.period_start / 86'400'000'000'000;
    // Integer division rounds toward zero, so times before 1970 need a step down: -1 ns belongs to
    // day -1, not day 0.
    if (r.period_start % 86'400'000'000'000 < 0) --day;
    pts.emplace_back(day, r.value);
  }
  // The stable sort keeps rows of one day in input order, which lets the last one win when the map
  // is filled.
  std::stable_sort(pts.begin(), pts.end(), [](const auto& x, const auto& y) { return x.first < y.first; });
  std::map<int64_t, double> out;
  for (const auto& [d, v] : pts) out[d] = v;
  return out;
}

std::vector<std::pair<int64_t, double>> chain_term_structure_points(const std::vector<ExpiryStats>& expiries) {
  std::vector<std::pair<int64_t, double>> out;
  for (const ExpiryStats& e : expiries)
    if (e.atm_iv) out.emplace_back(e.days_to_expiration, *e.atm_iv);
  return out;
}

}  // namespace qx::macro
