#include "strat/recorded_days.hpp"

#include <algorithm>
#include <array>
#include <mutex>
#include <shared_mutex>

#include "store/column_map.hpp"
#include "store/format.hpp"
#include "store/header.hpp"
#include "store/hist.hpp"

namespace qx::strat {

namespace {

// The trade column files of one day, as they were when read.
struct DayTradeMaps {
  std::array<store::ColumnMap, 7> wide;   // tr.time .. tr.ev_row
  std::array<store::ColumnMap, 3> bytes;  // tr.aggr, tr.venue, tr.flags
};

// One recorded day as a day log: its trade rows (those of event rows below `below`)
// are one segment from day row 0. A sealed day's columns are mapped; a day still being
// written may be cut back by its writer, so its trade columns (only those, not its
// events) are copied.
std::shared_ptr<DayLog> recorded_day_log(const store::Path& folder, uint64_t below) {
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
  auto columns = std::make_shared<TradeColumns>();
  const auto wide = [&](size_t k) { return maps->wide[k].view<int64_t>(maps->wide[k].rows()); };
  const auto byte = [&](size_t k) { return maps->bytes[k].view<uint8_t>(maps->bytes[k].rows()); };
  columns->time = wide(0), columns->ts_exch = wide(1), columns->ts_recv = wide(2);
  columns->price = wide(3), columns->qty = wide(4);
  columns->trade_id = maps->wide[5].view<uint64_t>(maps->wide[5].rows());
  columns->aggressor = byte(0), columns->venue = byte(1), columns->flags = byte(2);
  columns->keep = maps;
  auto log = std::make_shared<DayLog>();
  uint64_t rows = columns->rows();
  if (below != UINT64_MAX) {
    // Trades follow their events, so those before the cut are the first ones.
    const auto ev_row = maps->wide[6].view<uint64_t>(std::min<uint64_t>(rows, maps->wide[6].rows()));
    rows = uint64_t(std::lower_bound(ev_row.begin(), ev_row.end(), below) - ev_row.begin());
  }
  if (rows == 0) return nullptr;
  log->segments = {MappedSegment{columns, 0, rows, 0}};
  log->mapped_rows = rows;
  return log;
}

}  // namespace

void trade_log_add_recorded_days(TradeLogCatalogue& log, const std::string& root, uint8_t venue,
                                 std::string_view symbol, uint32_t key, size_t days, std::optional<RecordedCut> cut) {
  {
    std::shared_lock lock(log.lock);
    if (log.instruments.contains(key)) return;
  }
  auto listed = store::store_list_days(root, venue, symbol);
  if (!listed) return;
  if (cut) std::erase_if(*listed, [&](const store::RecordedDay& d) { return d.day > cut->day; });
  if (listed->empty()) return;
  auto map = std::make_shared<DayMap>();
  // Only the newest days are ever replayed: older ones are not opened.
  const size_t first = listed->size() > days ? listed->size() - days : 0;
  for (size_t i = first; i < listed->size(); ++i) {
    const store::RecordedDay& d = (*listed)[i];
    const auto [valid, day_key] = store::day_number_to_days(d.day);
    if (!valid) continue;
    const uint64_t below = cut && d.day == cut->day ? cut->event_row : UINT64_MAX;
    if (auto day = recorded_day_log(d.path, below)) map->days[day_key] = std::move(day);
  }
  if (map->days.empty()) return;
  std::unique_lock lock(log.lock);
  log.instruments.emplace(key, std::move(map));
}

}  // namespace qx::strat
