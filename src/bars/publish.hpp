#pragma once
// Publishing profiles into view slots: only the rows changed since the
// version a slot holds are rewritten; the summary is kept row by row and
// rebuilt when the cheap update cannot be trusted.
#include <cstdint>
#include <vector>

#include "bars/cells.hpp"
#include "bars/profile.hpp"
#include "bars/series.hpp"

namespace qx::bars {

// Read-only cells: dense from `base` upward plus sparse cells outside them.
struct RowsView {
  const FootprintCell* dense = nullptr;
  uint64_t dense_count = 0;
  const SparseCell* sparse = nullptr;
  uint64_t sparse_count = 0;
  int64_t base = 0;
};

// What one publish shows: a volume profile, or the cells of one bar with a stamp.
struct ProfileSource {
  const VolumeProfile* profile = nullptr;  // set for a volume profile
  BarCells bar;                            // used when profile is null
  uint64_t stamp = 0;                      // bar cells: changes whenever the cells belong to another bar
};

struct ProfileSpec {
  uint64_t range_mode = 0;  // 1: only rows between from and to
  int64_t from = 0;
  int64_t to = 0;
  uint16_t kind = 0;
  uint16_t param16 = 0;
  uint32_t param32 = 0;
  int64_t param64 = 0;
  uint32_t row_size = 1;
  uint16_t echo = 0;
  uint8_t value_area_pct = 70;
};

struct ProfileRow {
  FootprintCell cell;
  int64_t price = 0;
};
static_assert(sizeof(ProfileRow) == 56);

struct ProfilePart {
  uint64_t poc_present = 0;
  int64_t poc_price = 0;
  uint64_t va_present = 0;
  int64_t va_low = 0;
  int64_t va_high = 0;
  uint64_t engine_words[3] = {};
  std::vector<ProfileRow> rows;
  uint16_t kind = 0;
  uint16_t param16 = 0;
  uint32_t param32 = 0;
  int64_t param64 = 0;
  int64_t range_low = 0;
  int64_t range_high = -1;
  FootprintCell totals;
  int64_t max_delta = 0;
  int64_t max_total = 0;
  uint32_t row_size = 1;
  uint16_t echo = 0;
};

struct HistoryEntry {
  uint64_t version = 0;
  int64_t low = 0;
  int64_t high = 0;
  uint8_t full = 0;
};

struct ProfilePublisher {
  uint64_t valid = 0;
  uint8_t source_form = 0;  // 1 bar cells, 0 volume profile
  uint64_t source_stamp = 0;
  uint64_t poc_known = 0;
  int64_t poc_row = 0;
  uint64_t va_known = 0;
  int64_t va_low_row = 0, va_high_row = 0;
  uint64_t range_known = 0;
  int64_t low_row = 0, high_row = 0;
  uint16_t kind = 0, param16 = 0;
  uint32_t param32 = 0;
  int64_t param64 = 0;
  uint32_t row_size = 1;
  uint8_t value_area_pct = 0;
  uint64_t range_mode = 2;  // 2: no spec stored yet
  int64_t from = 0, to = 0;
  HistoryEntry history[256] = {};
  std::vector<int64_t> row_prices, row_totals;
  std::vector<FootprintCell> mirror;
  uint64_t history_next = 0, history_len = 0, last_version = 0;
  int64_t changed_low = kI64Max, changed_high = kI64Min;
  int64_t poc_total = 0, max_delta = 0, max_total = 0;
  int64_t next_rebuild = kI64Min;
  int64_t rebuild_period = 100'000'000;
  int64_t mirror_base = 0;
  int64_t m_sell = 0, m_buy = 0;
  uint64_t m_trades = 0;
  int64_t m_largest = 0, m_last_time = 0, m_last_row = kI64Min, m_last_size = 0;
  uint8_t m_last_side = 0;
  uint64_t full_publishes = 0, patch_publishes = 0, summary_rebuilds = 0;
  uint8_t spec_changed = 1;
  uint8_t mirror_valid = 0;
};

struct ProfileTrails {
  struct Poc {
    int64_t time, price;
  };
  struct Va {
    int64_t time, low, high;
  };
  std::vector<Poc> poc_trail;
  std::vector<Va> va_trail;
};

ProfilePublisher profile_publisher_new();
void publisher_mark_changed(ProfilePublisher& p, int64_t key);
// Writes every field of `part` but the engine's words, patching from `held_version` when it can.
void publish_profile(ProfilePublisher& p, const ProfileSource& src, const ProfileSpec& spec, int64_t now_ns,
                     uint64_t held_version, uint64_t new_version, ProfilePart& part);
// The merged cell of display row r of size g.
FootprintCell profile_row_cell(const RowsView& v, int64_t r, uint32_t g);
void profile_summary_rebuild(ProfilePublisher& p, const RowsView& v, int64_t low_row, int64_t high_row, uint32_t g,
                             uint8_t pct, bool bar_cells);
void trails_record(ProfileTrails& t, int64_t now_ns, const ProfilePart& part);
void trails_copy(const ProfileTrails& t, ProfileTrails& dst);

}  // namespace qx::bars
