#pragma once
// Small synthetic engine views for whole-panel chart tests: one-minute bars,
// footprint bars with their cells, three profile sessions and a heat stream
// written on a real broadcast ring, each as the engine publishes it.
#include <algorithm>
#include <cstdint>
#include <cstring>
#include <memory>
#include <random>
#include <vector>

#include "engine/views/pipeline.hpp"
#include "engine/views/tpo.hpp"
#include "sdk/host/fund_snapshot.hpp"
#include "sdk/panels/chart/panel_mirror.hpp"
#include "sdk/panels/chart/tests/heat_fixture.hpp"

namespace qx::sdk::test {

// A fundamentals snapshot of one important "CPI" release at `time_ns`, key 41.
inline FundSnapshot cpi_snapshot(int64_t time_ns) {
  FundSnapshot s;
  s.text = "CPI";
  FundSnapshotEvent m;
  m.time_ns = time_ns, m.key = 41, m.kind = 1, m.importance = 3;
  m.title_at = 0, m.title_len = 3;
  s.events.push_back(m);
  return s;
}

inline constexpr int64_t kWiredMin = 60'000'000'000;
inline constexpr int64_t kWiredT0 = 1'760'000'400'000'000'000;

inline core::Instrument wired_instrument() {
  core::Instrument i;
  i.id = 7;
  std::memcpy(i.symbol.bytes, "BTCUSDT", 7);
  i.symbol.len = 7;
  i.price_exp = 2;
  return i;
}

inline bars::Bar wired_bar(int64_t x) {
  bars::Bar b;
  b.index = static_cast<uint64_t>(kBarIdBias + x);
  b.open_time = kWiredT0 + x * kWiredMin;
  b.end_time = b.open_time + kWiredMin;
  b.open = 10'000 + (x % 7) * 3;
  b.close = 10'000 + (x % 5) * 4;
  b.high = std::max(b.open, b.close) + 5;
  b.low = std::min(b.open, b.close) - 5;
  b.volume = 10 + x % 6;
  b.delta = x % 5 - 2;
  b.cum_delta = x % 11;
  b.trades = 3;
  return b;
}

// Bars [0, n) of instrument `inst`, the newest complete.
inline engine::ViewSlot wired_chart(int64_t n, uint64_t stamp, uint32_t inst = 7, int64_t price_shift = 0) {
  engine::ChartSnapshot c;
  for (int64_t x = 0; x < n; ++x) {
    bars::Bar b = wired_bar(x);
    b.open += price_shift, b.high += price_shift, b.low += price_shift, b.close += price_shift;
    c.bars.push_back(b);
  }
  c.ids.series_first_id = static_cast<uint64_t>(kBarIdBias);
  c.ids.series_end_id = static_cast<uint64_t>(kBarIdBias + n);
  c.ids.first_id = static_cast<uint64_t>(kBarIdBias);
  c.series_epoch = 1;
  c.header.view_id = 40 + inst;
  c.header.published_ns = kWiredT0 + n * kWiredMin;
  c.header.market_time_ns = kWiredT0 + n * kWiredMin;
  c.instrument_id = inst;
  c.last_trade = {1, c.bars.empty() ? 0 : c.bars.back().close};
  c.price_low = 9'990 + price_shift, c.price_high = 10'040 + price_shift;
  engine::ViewSlot slot;
  slot.content = std::move(c);
  slot.stamp = stamp;
  return slot;
}

// Footprint bars [first, n) of a series from 0 with a cell per tick from low to high.
inline engine::ViewSlot wired_footprint(int64_t n, uint64_t stamp, int64_t first = 0) {
  engine::FootprintSnapshot f;
  for (int64_t x = first; x < n; ++x) {
    bars::FootprintColumn c;
    c.bar = wired_bar(x);
    c.first_row = static_cast<uint32_t>(f.cells.size());
    for (int64_t p = c.bar.low; p <= c.bar.high; ++p) {
      bars::FootprintRow r;
      r.price = p;
      r.cell.sell_volume = 2 + (p + x) % 5;
      r.cell.buy_volume = 1 + (p * 3 + x) % 7;
      r.cell.trades = 2;
      f.cells.push_back(r);
    }
    c.row_count = static_cast<uint32_t>(f.cells.size()) - c.first_row;
    c.poc_price = (c.bar.low + c.bar.high) / 2;
    f.columns.push_back(c);
  }
  f.ids.series_first_id = static_cast<uint64_t>(kBarIdBias);
  f.ids.series_end_id = static_cast<uint64_t>(kBarIdBias + n);
  f.ids.first_id = static_cast<uint64_t>(kBarIdBias + first);
  f.series_epoch = 1;
  f.header.view_id = 61;
  f.header.published_ns = f.header.market_time_ns = kWiredT0 + n * kWiredMin;
  f.instrument_id = 7;
  engine::ViewSlot slot;
  slot.content = std::move(f);
  slot.stamp = stamp;
  return slot;
}

// A recent-trades view: one print a minute over bars [first, n).
inline engine::ViewSlot wired_prints(int64_t first, int64_t n, uint64_t stamp) {
  engine::PrintsSnapshot p;
  for (int64_t x = first; x < n; ++x) {
    const bars::Bar b = wired_bar(x);
    engine::PrintRecord r;
    r.first_ns = r.last_ns = b.open_time + kWiredMin / 2;
    r.low = r.high = b.close;
    r.vwap_x1000 = b.close * 1000;
    r.buy = 3 + x % 4, r.sell = 2 + x % 3;
    r.total = r.buy + r.sell;
    r.trades = 2;
    r.prices = 1;
    p.prints.push_back(r);
  }
  p.header.view_id = 63;
  engine::ViewSlot slot;
  slot.content = std::move(p);
  slot.stamp = stamp;
  return slot;
}

// Three sessions of letters around 100.12.
inline engine::ViewSlot wired_tpo(uint64_t stamp) {
  engine::TpoSnapshot t;
  for (int d = 0; d < 3; ++d) {
    bars::TpoView v;
    for (int64_t p = 10'000; p < 10'024; ++p) {
      bars::TpoViewRow row;
      row.price = p;
      row.first_letter = static_cast<uint32_t>(v.letters.size());
      for (uint16_t k = 0; k < 13; ++k)
        if ((k * 5 + p + d) % 7 > std::abs(static_cast<int>(p - 10'012)) / 3) v.letters.push_back(k);
      row.count = row.placed = static_cast<uint32_t>(v.letters.size()) - row.first_letter;
      v.rows.push_back(row);
    }
    v.has_poc = 1, v.poc = 10'012;
    v.has_va = 1, v.va_low = 10'006, v.va_high = 10'018;
    v.session_day = d;
    v.session_start = kWiredT0 + d * 86'400'000'000'000;
    v.periods = 13;
    t.sessions.push_back(std::move(v));
  }
  t.period_ns = 1'800'000'000'000;
  t.header.view_id = 62;
  t.header.published_ns = t.header.market_time_ns = kWiredT0 + 3 * 86'400'000'000'000;
  t.instrument_id = 7;
  engine::ViewSlot slot;
  slot.content = std::move(t);
  slot.stamp = stamp;
  return slot;
}

// A heat view over `columns` columns of 400 ms written on a real ring.
struct WiredHeat {
  HeatWriter writer{256, 1 << 18};
  engine::ViewSlot slot;
  explicit WiredHeat(int64_t columns) {
    writer.raw_best = {10'000, 10'002, 1, 2};
    writer.raw_base = 10'000;
    writer.column_ns = 400'000'000;
    std::mt19937_64 rng(9);
    for (int64_t i = 0; i < columns; ++i) writer.column(i, i % 50 == 0, rng);
    engine::HeatSnapshot h;
    h.columns[0] = columns;
    h.base_width_ns = writer.column_ns;
    h.setting = 1;
    h.header.market_time_ns = columns * writer.column_ns;
    h.header.published_ns = 0;
    h.header.replay_speed = 1000;
    h.ring = writer.shared();
    slot.content = std::move(h);
    slot.stamp = 1;
  }
};

// A book of instrument 7 with one bid level, at 10,008, whose hidden order refilled
// 4 times (50 hidden behind 120 resting), as of `market_time_ns`.
inline engine::DomSnapshot iceberg_book(int64_t market_time_ns) {
  engine::DomSnapshot d;
  d.instrument_id = 7;
  d.ticks_per_row = 1;
  d.header.market_time_ns = market_time_ns;
  engine::DomRow row;
  row.price = 10'008;
  row.bid_refills = 4;
  row.bid_hidden = 50;
  row.bid_size = 120;
  d.rows.push_back(row);
  return d;
}

// A book of instrument 7 around the wired bars' prices (10,000 .. 10,040):
// bids below 10,020, asks from it, traded sizes, and a bid refilling at 10,008.
inline engine::ViewSlot wired_book(uint64_t stamp) {
  engine::DomSnapshot d;
  d.instrument_id = 7;
  d.ticks_per_row = 1;
  d.best_bid = {1, 10'019};
  d.best_ask = {1, 10'020};
  d.header.market_time_ns = kWiredT0 + 300 * kWiredMin;
  for (int64_t p = 10'045; p >= 9'995; --p) {
    engine::DomRow r;
    r.price = p;
    (p >= 10'020 ? r.ask_size : r.bid_size) = 20 + (p * 37) % 90;
    r.traded.buy_volume = (p * 13) % 40;
    r.traded.sell_volume = (p * 7) % 35;
    if (p == 10'008) r.bid_refills = 5, r.bid_hidden = 80;
    d.rows.push_back(r);
  }
  engine::ViewSlot slot;
  slot.content = std::move(d);
  slot.stamp = stamp;
  return slot;
}

}  // namespace qx::sdk::test
