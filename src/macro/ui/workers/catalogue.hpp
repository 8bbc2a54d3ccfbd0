#pragma once
// The series the tab tracks, compiled in: 17 market and financial-conditions gauges
// (VIX from CBOE, 16 from FRED), the closes of the 11 US sector funds and SPY (Yahoo).
// The lake load builds the factor book from it.
#include <string>
#include <string_view>
#include <vector>

#include "macro/factors/book.hpp"

namespace qx::macro_ui {

struct MacroCatalogue {
  std::vector<macro::FactorSpec> series;
  std::vector<macro::PriceSpec> sectors;
  macro::PriceSpec benchmark;
};

// label, source "fred", key "{id}|lin|W" for weekly series, else "{id}|lin|D".
macro::FactorSpec fred_series_spec(std::string label, std::string_view native_id, macro::SeriesUnit unit,
                                   macro::Frequency frequency);
// The split-adjusted daily close in USD of a ticker on Yahoo.
macro::PriceSpec close_series_spec(std::string_view ticker, std::string name);
MacroCatalogue macro_catalogue_build();

}  // namespace qx::macro_ui
