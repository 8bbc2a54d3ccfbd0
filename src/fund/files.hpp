#pragma once
// The fundamentals store's files, all little-endian, under the store folder:
//
//   <slug>/<YYYYMMDD>/header.json   {"magic":"QXFUND","version":1,"source":N,"created_ns":T,"sealed":false}
//                                   sealed: ...,"sealed":true,"sealed_ns":T}
//   <slug>/<YYYYMMDD>/ev.bin        column header (128, id 100, stamp: opening batch time), 128-byte events
//   <slug>/<YYYYMMDD>/text.bin      column header (1, id 101), titles each followed by its link
//   <slug>/<YYYYMMDD>/body.bin      column header (1, id 103), bodies
//   <slug>/<YYYYMMDD>/ids.bin       sealed only: column header (16, id 102, stamp: seal time), rows
//                                   u64 id, u32 row of the kept version, u16 revision, u16 0, by id
//   <slug>/<YYYYMMDD>/summary.json  sealed only: {"rows":..,"ids":..,"dropped":..,"first_time_ns":..,
//                                   "last_time_ns":..,"bytes":..,"kinds":{"economic":..}}
//   <slug>/schedule.bin             column header (128, id 104, stamp: write time), u32 n, u32 t,
//                                   n events (text_off into the text block, no body), t text bytes
//   alerts/<YYYYMMDD>.bin           column header (128, id 104, stamp 0), 128-byte alerts
//
// The column header is 64 bytes: "QXCOL001", u32 element size, u32 column id, u64 stamp,
// 40 zero bytes. An event's text_off and body_off count from the end of the header.
// A column file shorter than its header (its writer stopped while creating it) reads as empty.
// Whole files are written to name + ".tmp", synced and renamed over the old one.
#include <array>
#include <bit>
#include <cstdint>
#include <cstring>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/fund.hpp"

namespace qx::fund {

inline constexpr size_t kColumnHeaderSize = 64;
inline constexpr uint32_t kColEvents = 100;
inline constexpr uint32_t kColText = 101;
inline constexpr uint32_t kColIds = 102;
inline constexpr uint32_t kColBody = 103;
inline constexpr uint32_t kColSchedule = 104;

// YYYYMMDD of the UTC day of ns, the year capped at 9999.
uint32_t fund_day_number(int64_t ns);
// A day folder name: an unsigned 32-bit decimal, one leading "+" allowed.
std::optional<uint32_t> parse_day_name(std::string_view name);
// The source id whose slug is the name (ids 0..126 tried in turn), 0 for none.
uint8_t source_id_of_folder(std::string_view name);
// Folder names that are not source folders.
bool is_reserved_folder(std::string_view name);

std::string column_header(uint32_t element_size, uint32_t column_id, uint64_t stamp);
bool has_column_magic(std::string_view bytes);

// An open column file for reading and appending and its length.
struct ColumnFile {
  int fd = -1;
  uint64_t length = 0;
};
std::optional<ColumnFile> fund_open_column(const std::filesystem::path& dir, const char* name, uint64_t stamp,
                                           uint32_t element_size, uint32_t column_id);

// A loaded day segment: valid records with their row numbers, dropped count, file lengths,
// and the data (after the header) of text.bin and body.bin.
struct SegmentRow {
  core::FundEvent event;
  uint32_t row = 0;
};
struct LoadedSegment {
  std::vector<SegmentRow> rows;
  uint32_t dropped = 0;
  uint64_t ev_length = 0;
  uint64_t text_length = 0;
  uint64_t body_length = 0;
  std::string text;
  std::string body;
};
std::optional<LoadedSegment> fund_segment_load(const std::filesystem::path& dir);
// A segment's three files as views of their bytes: the whole records of ev.bin and the
// data of text.bin and body.bin (empty when unwritten, or for body.bin also missing or
// without the magic). None when ev.bin or text.bin has a full header without the magic.
struct SegmentView {
  std::string_view records;  // rows x 128 bytes
  std::string_view text;
  std::string_view body;
  size_t rows = 0;
};
std::optional<SegmentView> fund_segment_view(std::string_view ev, std::string_view text,
                                             std::optional<std::string_view> body);
// Record number row of a segment's records, copied without first clearing the copy.
inline core::FundEvent fund_segment_record(const SegmentView& s, size_t row) {
  std::array<unsigned char, sizeof(core::FundEvent)> raw;
  std::memcpy(raw.data(), s.records.data() + row * sizeof raw, sizeof raw);
  return std::bit_cast<core::FundEvent>(raw);
}
// Whether a record's title, link and body lie inside the segment's data.
bool fund_segment_row_fits(const core::FundEvent& e, const SegmentView& s);
// The same from the three files' bytes (body none when missing).
std::optional<LoadedSegment> fund_segment_parse(std::string_view ev, std::string_view text,
                                                std::optional<std::string_view> body);
bool fund_segment_is_sealed(const std::filesystem::path& dir);

// Writes name + ".tmp", syncs it, renames it over name and syncs the folder.
bool fund_write_replace(const std::filesystem::path& dir, const std::string& name, std::string_view bytes);

std::string fund_header_json(uint8_t source, int64_t created_ns);
std::string fund_sealed_header_json(uint8_t source, int64_t created_ns, int64_t sealed_ns);
// The created_ns of a header text, if it has a readable one.
std::optional<int64_t> header_created_ns(std::string_view header);
// The name of a kind code in summary.json ("unknown" outside 1..23).
std::string_view fund_kind_name(uint8_t kind);

// What a seal writes for a loaded segment.
struct SealFiles {
  std::string ids_bin;
  std::string summary_json;
};
SealFiles fund_seal_files(const LoadedSegment& seg, int64_t now_ns);

// Writes all bytes, retrying short writes; false on a failed or stuck write.
bool write_all(int fd, const char* p, size_t n);

// Reads a whole file; none when it cannot be read.
std::optional<std::string> read_whole(const std::filesystem::path& p);

// The alerts of one alert log, none when shorter than the header.
std::vector<core::FundAlert> read_alert_log(const std::filesystem::path& p);
std::vector<core::FundAlert> parse_alert_log(std::string_view bytes);
// Appends one alert to the log of its UTC day under the alerts folder.
void append_alert_log(const std::filesystem::path& alerts_dir, const core::FundAlert& a);

// schedule.bin of a group of events with their title-and-link texts.
std::string fund_schedule_bytes(const std::vector<core::FundEvent>& events, const std::vector<std::string_view>& texts,
                                int64_t now_ns);
// The records of a schedule file, each with its texts when they lie inside the text block.
struct ScheduleRecord {
  core::FundEvent event;
  std::string_view text;  // title then link, inside the file bytes
  bool texts_inside = false;
};
std::optional<std::vector<ScheduleRecord>> parse_schedule(std::string_view bytes);

}  // namespace qx::fund
