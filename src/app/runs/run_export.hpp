#pragma once
// A saved run written out as one file in `{runs}/exports/`, named after the run
// folder ("run" when its name is not UTF-8) with the kind's extension, written
// whole through a ".part" file:
//   .html  a self-contained web page (numbers, inputs, trades, journal); every
//          inserted text has " & < > escaped, nothing else
//   .csv   nine "# key: value" lines (strategy, symbol, timestamp, net_profit,
//          trades, profit_factor, max_drawdown, win_rate, run_hash), then the
//          run's trades.csv unchanged
//   .zip   every plain file of the run folder under "{folder}/", names sorted by
//          bytes, stored (method 0), version 20, flag 0x0800 (UTF-8 names), one
//          DOS date and time for all (from run.json's timestamp; 1980-01-01 00:00
//          when it has none), CRC-32 of the ZIP format; no ZIP64: a size or offset
//          of 0xFFFFFFFF or more (readers take that value for a ZIP64 marker), a
//          name of 65,536 bytes or more, or 65,535 entries or more is refused
//          with "zip: archive too large"
#include <cstdint>
#include <expected>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "app/runs/run_detail.hpp"

namespace qx::app {

enum class ExportKind : uint8_t { Html = 0, Csv = 1, Zip = 2 };

// The CRC-32 of the ZIP format (reflected 0xEDB88320, start all ones, final complement).
uint32_t crc32_zip(std::string_view bytes, uint32_t crc = 0);

// The DOS date and time of a timestamp text (its first 14 digits), or (33, 0).
std::pair<uint16_t, uint16_t> dos_date_time(std::string_view timestamp);

// One file of an archive.
struct ZipMember {
  std::string name;
  std::string bytes;
};
// Whether an entry at `offset` of `length` bytes, named in `name_bytes`, and
// `entries` in all still fit an archive without ZIP64 (the central directory is
// checked the same way: its size as length, its offset as offset).
bool zip_fits(uint64_t offset, uint64_t length, uint64_t name_bytes, uint64_t entries);
// The stored archive of the members in the given order; "zip: archive too large"
// past the limits of an archive without ZIP64.
std::expected<std::string, std::string> zip_stored(const std::vector<ZipMember>& members, uint16_t dos_date,
                                                   uint16_t dos_time);

// The web page and the CSV text of an opened run.
std::string run_to_html(const RunDetail& d);
std::string run_to_csv(const RunDetail& d, std::string_view trades_csv);

// Writes the export of the run folder and returns the file's path, or the error's text.
std::expected<std::string, std::string> export_run(const std::string& runs_folder, const std::string& run_folder,
                                                   ExportKind kind);

}  // namespace qx::app
