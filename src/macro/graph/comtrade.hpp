#pragma once
// The archived UN Comtrade import records: raw/comtrade/partnerAreas.json and the
// imp_*.json preview replies an outside fetch tool saves there.
#include <cstdint>
#include <expected>
#include <map>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <vector>

#include "macro/graph/types.hpp"

namespace qx::macro {

// One accepted record: a reporter's annual imports of one commodity from one partner
// (partner 0 is World: the reporter's total).
struct TradeRow {
  std::optional<double> net_weight_kg;  // finite and above 0 only
  int64_t reporter = 0;
  int64_t partner = 0;
  double value_usd = 0;  // finite, never negative
  int32_t year = 0;
  TradeCommodity commodity = TradeCommodity::CrudeOil;
};

struct TradeArchive {
  std::vector<TradeRow> rows;  // file order, then "data" order
  std::vector<std::string> notes;
  std::map<int64_t, std::string> partner_names;
  std::set<int64_t> group_codes;
  uint64_t files_parsed = 0;
  int32_t year = 0;  // the refYear of the most files; 0 when none gave rows
};

// Reads raw/comtrade under the lake root. Never fails: problems are notes.
TradeArchive comtrade_load_archive(std::string_view lake_root);
// One import file: its rows (possibly none) or the problem text.
std::expected<std::vector<TradeRow>, std::string> comtrade_parse_import_file(std::string_view bytes);
// Partner names and group codes of a partnerAreas.json text.
void comtrade_parse_partner_areas(std::string_view bytes, TradeArchive& archive);

// The rows that describe the archive's reference year, each (reporter, partner,
// commodity) once (its first record): routing and World totals read only these, so a
// second year or a re-fetched file cannot count a flow twice.
std::vector<const TradeRow*> archive_year_rows(const TradeArchive& archive);

}  // namespace qx::macro
