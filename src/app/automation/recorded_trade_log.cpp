#include "app/automation/recorded_trade_log.hpp"

#include <array>
#include <mutex>
#include <shared_mutex>

#include "store/column_map.hpp"
#include "store/format.hpp"
#include "store/header.hpp"
#include "store/hist.hpp"

namespace qx::app {

namespace {

// The trade column files of one day, as they were when read.
struct DayTradeMaps {
  std::array<store::ColumnMap, 7> wide;   // tr.time .. tr.ev_row
  std::array<store::ColumnMap, 3> bytes;  // tr.aggr, tr.venue, tr.flags
};

// One recorded day as a day log: its trade rows are one segment from day row 0. A
// sealed day's columns are mapped; a day still being written may be cut back by its
// writer, so its trade columns (only those, not its events) are copied.
std::shared_ptr<const strat::DayLog> recorded_day_log(const store::Path& folder) {
  auto text = store::store_read_file(folder / "header.json");
  if (!text) return nullptr;
  auto header = store::store_parse_header_json(*text);
  if (!header) return nullptr;
  auto maps = std::make_shared<DayTradeMaps>();
  for (size_t k = 0; k < 7; ++k) {
    auto m = store::store_map_required_column(folder, store::kTradeColumns8[k], header->sealed);
    if (!m) return nullptr;
    maps->wide[k] = std::move(*m);
  }
  for (size_t k = 0; k < 3; ++k) {
    auto m = store::store_map_required_column(folder, store::kTradeByteColumns[k], header->sealed);
    if (!m) return nullptr;
    maps->bytes[k] = std::move(*m);
  }
  auto columns = std::make_shared<strat::TradeColumns>();
  const auto wide = [&](size_t k) { return maps->wide[k].view<int64_t>(maps->wide[k].rows()); };
  const auto byte = [&](size_t k) { return maps->bytes[k].view<uint8_t>(maps->bytes[k].rows()); };
  columns->time = wide(0), columns->ts_exch = wide(1), columns->ts_recv = wide(2);
  columns->price = wide(3), columns->qty = wide(4);
  columns->trade_id = maps->wide[5].view<uint64_t>(maps->wide[5].rows());
  columns->aggressor = byte(0), columns->venue = byte(1), columns->flags = byte(2);
  columns->keep = maps;
  auto log = std::make_shared<strat::DayLog>();
  const uint64_t rows = columns->rows();
  if (rows > 0) log->segments = {strat::MappedSegment{columns, 0, rows, 0}};
  log->mapped_rows = rows;
  return log;
}

}  // namespace

void trade_log_add_recorded_days(strat::TradeLogCatalogue& log, const std::string& root,
                                 const core::Instrument& instrument, size_t days) {
  {
    std::shared_lock lock(log.lock);
    if (log.instruments.contains(instrument.id)) return;
  }
  auto listed = store::store_list_days(root, uint8_t(instrument.venue), instrument.symbol.view());
  if (!listed || listed->empty()) return;
  auto map = std::make_shared<strat::DayMap>();
  // Only the newest days are ever replayed: older ones are not opened.
  const size_t first = listed->size() > days ? listed->size() - days : 0;
  for (size_t i = first; i < listed->size(); ++i) {
    const auto [valid, key] = store::day_number_to_days((*listed)[i].day);
    if (!valid) continue;
    if (auto day = recorded_day_log((*listed)[i].path)) map->days[key] = std::move(day);
  }
  if (map->days.empty()) return;
  std::unique_lock lock(log.lock);
  log.instruments.emplace(instrument.id, std::move(map));
}

}  // namespace qx::app
