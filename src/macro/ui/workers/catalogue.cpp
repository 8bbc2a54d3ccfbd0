/*
 * Builds the fixed list of series to load, spelling out for each one the source and the exact key
 * its rows are looked up by. Two small helpers write the FRED and Yahoo entries from short tables,
 * while VIX is filled in by hand because its source and key follow neither pattern. The result is
 * a fresh value on each call, so a caller may move its parts out, as the lake load does.
 */
#include "macro/ui/workers/catalogue.hpp"

namespace qx::macro_ui {

macro::FactorSpec fred_series_spec(std::string label, std::string_view native_id, macro::SeriesUnit unit,
                                   macro::Frequency frequency) {
  macro::FactorSpec s;
  s.label = std::move(label);
  s.source = "fred";
  // Any frequency other than Weekly gets the daily suffix: WALCL as Weekly becomes "WALCL|lin|W",
  // DGS10 becomes "DGS10|lin|D".
  s.key = std::string(native_id) + (frequency == macro::Frequency::Weekly ? "|lin|W" : "|lin|D");
  s.quality_mask = 0;
  s.measure = macro::FactorMeasure::Level;
  s.role = 2;
  s.frequency = frequency;
  s.unit = unit;
  return s;
}

// The ticker is used twice, alone and as the start of the key: XLE gives
// "XLE|lin|D|CLOSE|split|USD".
macro::PriceSpec close_series_spec(std::string_view ticker, std::string name) {
  return {std::string(ticker), std::move(name), "yahoo", std::string(ticker) + "|lin|D|CLOSE|split|USD"};
}

MacroCatalogue macro_catalogue_build() {
  using U = macro::SeriesUnit;
  using F = macro::Frequency;
  MacroCatalogue c;
  macro::FactorSpec vix;
  vix.label = "VIX close";
  vix.source = "cboe";
  vix.key = "VIX_CLOSE|lin|D";
  vix.quality_mask = 3;  // filled from close, inconsistent OHLC
  vix.role = 2;
  vix.frequency = F::Daily;
  vix.unit = U::IndexPoints;
  // VIX must stay the first entry: the lake load takes series.front() as the VIX spec for its
  // close change line.
  c.series.push_back(std::move(vix));
  struct Row {
    const char* label;
    const char* id;
    U unit;
    F freq;
  };
  // Units differ between rows that look alike: the Fed balance sheet and Treasury cash are in
  // millions of dollars, reverse repo in billions.
  static constexpr Row kFred[] = {
      {"HY OAS", "BAMLH0A0HYM2", U::Pp, F::Daily},
      {"IG OAS", "BAMLC0A0CM", U::Pp, F::Daily},
      {"10y yield", "DGS10", U::Pp, F::Daily},
      {"2y yield", "DGS2", U::Pp, F::Daily},
      {"3m yield", "DGS3MO", U::Pp, F::Daily},
      {"10y-2y curve", "T10Y2Y", U::Pp, F::Daily},
      {"10y breakeven", "T10YIE", U::Pp, F::Daily},
      {"5y5y forward inflation", "T5YIFR", U::Pp, F::Daily},
      {"5y breakeven", "T5YIE", U::Pp, F::Daily},
      {"10y real yield", "DFII10", U::Pp, F::Daily},
      {"Financial conditions", "NFCI", U::IndexPoints, F::Weekly},
      {"Dollar index", "DTWEXBGS", U::IndexPoints, F::Daily},
      {"Brent", "DCOILBRENTEU", U::UsdPerBarrel, F::Daily},
      {"Fed balance sheet", "WALCL", U::UsdMillions, F::Weekly},
      {"Reverse repo", "RRPONTSYD", U::UsdBillions, F::Daily},
      {"Treasury cash (TGA)", "WTREGEN", U::UsdMillions, F::Weekly},
  };
  for (const Row& r : kFred) c.series.push_back(fred_series_spec(r.label, r.id, r.unit, r.freq));
  static constexpr std::pair<const char*, const char*> kSectors[] = {
      {"XLB", "Materials"},   {"XLC", "Communication"}, {"XLE", "Energy"},       {"XLF", "Financials"},
      {"XLI", "Industrials"}, {"XLK", "Technology"},    {"XLP", "Staples"},      {"XLRE", "Real estate"},
      {"XLU", "Utilities"},   {"XLV", "Health care"},   {"XLY", "Discretionary"}};
  for (const auto& [t, n] : kSectors) c.sectors.push_back(close_series_spec(t, n));
  // The benchmark is kept apart from the sector list, so a loop over the sectors does not meet it.
  c.benchmark = close_series_spec("SPY", "S&P 500");
  return c;
}

}  // namespace qx::macro_ui
