/*
 * Turns one saved run folder into the bytes of a web page, a CSV text or a ZIP archive and hands
 * them to write_export_file. Control starts in export_run, which loads what the chosen kind needs,
 * passes it to run_to_html, run_to_csv or zip_stored, and writes only once the whole content
 * exists in memory. The builders do no file access: they append to strings and return them.
 * Failures travel up as error text in std::expected, so a failed read or an oversized archive ends
 * the export before the write. The only shared state is the constant CRC tables.
 */
#include "app/runs/run_export.hpp"

#include <algorithm>
#include <array>
#include <filesystem>

#include "app/runs/export_helpers.hpp"
#include "app/runs/text.hpp"

namespace qx::app {
namespace fs = std::filesystem;

namespace {

// The 256-entry table of the reflected polynomial, and seven more derived from it
// that let the loop take eight bytes a step (the same CRC, fewer dependent steps).
constexpr std::array<std::array<uint32_t, 256>, 8> make_crc_tables() {
  std::array<std::array<uint32_t, 256>, 8> t{};
  for (uint32_t i = 0; i < 256; ++i) {
    uint32_t c = i;
    // One step per bit of the byte, lowest bit first, as the reflected form needs.
    for (int k = 0; k < 8; ++k) c = (c & 1) ? 0xEDB88320u ^ (c >> 1) : c >> 1;
    t[0][i] = c;
  }
  // t[k][i] is the CRC state of byte i followed by k zero bytes, each table extending the one
  // before by one zero byte. t[0] must be complete first, because the lookup can hit any of its
  // entries.
  for (uint32_t i = 0; i < 256; ++i)
    for (size_t k = 1; k < 8; ++k) t[k][i] = (t[k - 1][i] >> 8) ^ t[0][t[k - 1][i] & 0xFF];
  return t;
}
constexpr auto kCrcTables = make_crc_tables();

// Low byte first, whatever the host's byte order: 0x0800 becomes 00 08. Bits above the sixteenth
// are dropped silently, so callers must have checked the range.
void put16(std::string& out, uint32_t v) {
  out.push_back(char(v & 0xFF));
  out.push_back(char((v >> 8) & 0xFF));
}
void put32(std::string& out, uint32_t v) {
  put16(out, v & 0xFFFF);
  put16(out, v >> 16);
}

const std::string kTooLarge = "zip: archive too large";

void append_escaped(std::string& out, std::string_view text) {
  out += html_escape(text);
}

// Takes raw text for both cells. Text escaped beforehand would be escaped twice, "&" ending up as
// "&amp;amp;".
void table_row(std::string& out, std::string_view label, std::string_view value) {
  out += "<tr><th class=\"l\">";
  append_escaped(out, label);
  out += "</th><td>";
  append_escaped(out, value);
  out += "</td></tr>";
}

// The export's name: the run folder's last component, or "run".
std::string export_stem(const std::string& run_folder) {
  std::string name = fs::path(run_folder).lexically_normal().filename().string();
  // A path with a trailing slash has an empty last component: "runs/a/" gives "" here, and its
  // parent "runs/a" then gives "a".
  if (name.empty()) name = fs::path(run_folder).lexically_normal().parent_path().filename().string();
  // The stem becomes part of a file path and of the archive's member names, so "." and ".." must
  // not get through.
  if (name.empty() || name == "." || name == ".." || !detail::valid_utf8(name)) return "run";
  return name;
}

std::expected<std::string, std::string> read_bytes(const std::string& path) {
  std::string error;
  auto bytes = detail::read_regular_file(path, error);
  if (!bytes) return std::unexpected(path + ": " + error);
  return std::move(*bytes);
}

}  // namespace

uint32_t crc32_zip(std::string_view bytes, uint32_t crc) {
  // The complement here and the one on return cancel out between calls, so a long input can be fed
  // in pieces: crc32_zip(b, crc32_zip(a)) equals the CRC of a followed by b.
  uint32_t c = ~crc;
  const auto* p = reinterpret_cast<const unsigned char*>(bytes.data());
  size_t n = bytes.size();
  const auto& t = kCrcTables;
  for (; n >= 8; p += 8, n -= 8) {
    // The running state mixes into the first four bytes only. Building the words by shifts keeps
    // the result independent of the host's byte order and of the data's alignment.
    const uint32_t lo = c ^ (uint32_t(p[0]) | uint32_t(p[1]) << 8 | uint32_t(p[2]) << 16 | uint32_t(p[3]) << 24);
    const uint32_t hi = uint32_t(p[4]) | uint32_t(p[5]) << 8 | uint32_t(p[6]) << 16 | uint32_t(p[7]) << 24;
    // Each byte uses the table for the number of bytes that follow it in the block: p[0] has seven
    // after it and takes t[7], p[7] has none and takes t[0].
    c = t[7][lo & 0xFF] ^ t[6][(lo >> 8) & 0xFF] ^ t[5][(lo >> 16) & 0xFF] ^ t[4][lo >> 24] ^ t[3][hi & 0xFF] ^
        t[2][(hi >> 8) & 0xFF] ^ t[1][(hi >> 16) & 0xFF] ^ t[0][hi >> 24];
  }
  // The last zero to seven bytes, one at a time.
  for (; n > 0; ++p, --n) c = t[0][(c ^ *p) & 0xFF] ^ (c >> 8);
  return ~c;
}

std::pair<uint16_t, uint16_t> dos_date_time(std::string_view timestamp) {
  int d[14];
  size_t n = 0;
  // Separators are skipped and digits past the fourteenth ignored, so "2024-03-05T14:07:09" and
  // "20240305-140709" read the same.
  for (char c : timestamp)
    if (c >= '0' && c <= '9' && n < 14) d[n++] = c - '0';
  // 33 is month 1 * 32 + day 1 with a year offset of 0.
  if (n < 14) return {33, 0};
  const int year = d[0] * 1000 + d[1] * 100 + d[2] * 10 + d[3];
  const int month = d[4] * 10 + d[5], day = d[6] * 10 + d[7];
  const int hour = d[8] * 10 + d[9], minute = d[10] * 10 + d[11], second = d[12] * 10 + d[13];
  // The year is stored as an offset from 1980 in seven bits, hence the upper end 1980 + 127 =
  // 2107.
  if (year < 1980 || year > 2107 || month < 1 || month > 12 || day < 1 || day > 31 || hour > 23 || minute > 59 ||
      second > 59)
    return {33, 0};
  // 2024-03-05 14:07:09 gives 44 * 512 + 3 * 32 + 5 = 22629 and 14 * 2048 + 7 * 32 + 4 = 28900.
  // Seconds are kept in steps of two, so 9 is stored as 4.
  return {uint16_t((year - 1980) * 512 + month * 32 + day), uint16_t(hour * 2048 + minute * 32 + second / 2)};
}

bool zip_fits(uint64_t offset, uint64_t length, uint64_t name_bytes, uint64_t entries) {
  // 0xFFFFFFFF and 0xFFFF mark ZIP64 fields to readers: the values below them are ours.
  return offset < 0xFFFFFFFFull && length < 0xFFFFFFFFull && name_bytes < 65536 && entries < 65535;
}

std::expected<std::string, std::string> zip_stored(const std::vector<ZipMember>& members, uint16_t dos_date,
                                                   uint16_t dos_time) {
  // 22 bytes for the end record, then per member a 30-byte local header, a 46-byte directory
  // record, the name in both places and the data. One member with a 3-byte name and 10 bytes of
  // data makes 22 + 76 + 6 + 10 = 114.
  uint64_t total = 22;
  for (const ZipMember& m : members) total += 30 + 46 + 2 * m.name.size() + m.bytes.size();
  std::string out, central;
  // Only a capacity hint, capped at 8 GiB; the size limits are enforced in the loop below.
  out.reserve(std::min<uint64_t>(total, uint64_t(1) << 33));
  uint64_t entries = 0;
  for (const ZipMember& m : members) {
    // Taken before the local header is appended, since the directory record must point at that
    // header's first byte.
    const uint64_t offset = out.size();
    // Must come before the narrowing casts below, which then lose nothing. The entry about to be
    // added is counted in.
    if (!zip_fits(offset, m.bytes.size(), m.name.size(), entries + 1)) return std::unexpected(kTooLarge);
    const uint32_t crc = crc32_zip(m.bytes);
    const auto size = uint32_t(m.bytes.size());
    put32(out, 0x04034B50);
    put16(out, 20);
    put16(out, 0x0800);
    put16(out, 0);
    put16(out, dos_time);
    put16(out, dos_date);
    put32(out, crc);
    // Stored data is not compressed, so the compressed and the uncompressed size are the same
    // number.
    put32(out, size);
    put32(out, size);
    put16(out, uint32_t(m.name.size()));
    put16(out, 0);
    out += m.name;
    out += m.bytes;
    // The directory record repeats the local header's values and must agree with them. It collects
    // in its own string because the directory has to follow the data of the last member.
    put32(central, 0x02014B50);
    put16(central, 20);
    put16(central, 20);
    put16(central, 0x0800);
    put16(central, 0);
    put16(central, dos_time);
    put16(central, dos_date);
    put32(central, crc);
    put32(central, size);
    put32(central, size);
    put16(central, uint32_t(m.name.size()));
    put16(central, 0);
    // After the zero extra-field length come the comment length, disk number, internal and
    // external attributes, all zero.
    put16(central, 0);
    put16(central, 0);
    put16(central, 0);
    put32(central, 0);
    put32(central, uint32_t(offset));
    central += m.name;
    ++entries;
  }
  const uint64_t dir_offset = out.size();
  // The directory has no name, hence the 0. An empty member list passes and yields just the
  // 22-byte end record.
  if (!zip_fits(dir_offset, central.size(), 0, entries)) return std::unexpected(kTooLarge);
  out += central;
  put32(out, 0x06054B50);
  put16(out, 0);
  put16(out, 0);
  // The count on this disk and the count in total, equal because the archive is a single piece.
  put16(out, uint32_t(entries));
  put16(out, uint32_t(entries));
  put32(out, uint32_t(central.size()));
  put32(out, uint32_t(dir_offset));
  put16(out, 0);
  return out;
}

std::string run_to_html(const RunDetail& d) {
  const RunListRow& r = d.row;
  std::string out;
  out.reserve(4096 + d.trades.size() * 200 + d.journal.size() * 80);
  out += "<!doctype html><html><head><meta charset=\"utf-8\"><title>";
  append_escaped(out, r.strategy);
  out += " - ";
  append_escaped(out, r.symbol);
  out +=
      "</title><style>body{font:14px system-ui,sans-serif;margin:24px;color:#222;max-width:1000px}table{border-"
      "collapse:collapse;margin:8px 0 20px}td,th{border:1px solid #ccc;padding:3px 10px;text-align:right}th{"
      "background:#f3f3f3}th.l{text-align:left}h1{font-size:20px}h2{font-size:15px;margin-top:22px}pre{background:#"
      "f7f7f7;padding:8px;overflow:auto}.neg{color:#b00020}.pos{color:#0a7a3a}</style></head><body><h1>";
  append_escaped(out, r.strategy);
  out += " on ";
  append_escaped(out, d.instrument);
  out += "</h1><p>";
  append_escaped(out, d.range);
  out += " | ";
  append_escaped(out, r.timestamp);
  out += " | ";
  append_escaped(out, d.mode);
  out += "</p>";
  if (!r.note.empty()) {
    out += "<p><i>";
    append_escaped(out, r.note);
    out += "</i></p>";
  }
  out += "<h2>Numbers</h2><table>";
  table_row(out, "Net profit", detail::two_decimals(r.net_profit));
  table_row(out, "Trades", std::to_string(r.trades));
  table_row(out, "Profit factor", number_or_na(r.profit_factor));
  table_row(out, "Max drawdown", detail::two_decimals(r.max_drawdown));
  table_row(out, "Win rate", detail::two_decimals(d.win_rate));
  table_row(out, "Deposit", detail::two_decimals(d.deposit));
  table_row(out, "Latency", d.latency);
  table_row(out, "Candle seconds", std::to_string(d.candle_seconds));
  table_row(out, "Data", d.data_source);
  table_row(out, "Run fingerprint", r.run_hash);
  table_row(out, "Strategy hash", r.source_hash);
  out += "</table><h2>Inputs</h2><table>";
  for (const RunInput& in : d.inputs) table_row(out, in.name, in.text);
  out +=
      "</table><h2>Trades</h2><table><tr><th>#</th><th>side</th><th>entry t</th><th>exit t</th><th>size</th><th>"
      "entry</th><th>exit</th><th>P&amp;L</th><th>fees</th></tr>";
  for (const TradeRow& t : d.trades) {
    out += "<tr><td>";
    out += std::to_string(t.n);
    out += "</td><td>";
    append_escaped(out, t.side);
    out += "</td><td>";
    out += std::to_string(t.entry_t);
    out += "</td><td>";
    out += std::to_string(t.exit_t);
    out += "</td><td>";
    detail::append_number_text(out, t.size);
    out += "</td><td>";
    detail::append_number_text(out, t.entry_price);
    out += "</td><td>";
    detail::append_number_text(out, t.exit_price);
    // A result of exactly zero takes the "pos" class.
    out += t.pnl < 0 ? "</td><td class=\"neg\">" : "</td><td class=\"pos\">";
    out += detail::two_decimals(t.pnl);
    out += "</td><td>";
    out += detail::two_decimals(t.fees);
    out += "</td></tr>";
  }
  out += "</table><h2>Journal</h2><pre>";
  for (size_t i = 0; i < d.journal.size(); ++i) {
    if (i) out += '\n';
    append_escaped(out, d.journal[i]);
  }
  out += "</pre></body></html>";
  return out;
}

std::string run_to_csv(const RunDetail& d, std::string_view trades_csv) {
  const RunListRow& r = d.row;
  std::string out;
  out.reserve(512 + trades_csv.size());
  // The order of this array is the order of the lines in the output.
  const std::pair<const char*, std::string> lines[] = {
      {"strategy", r.strategy},
      {"symbol", r.symbol},
      {"timestamp", r.timestamp},
      {"net_profit", detail::two_decimals(r.net_profit)},
      {"trades", std::to_string(r.trades)},
      {"profit_factor", number_or_na(r.profit_factor)},
      {"max_drawdown", detail::two_decimals(r.max_drawdown)},
      {"win_rate", detail::two_decimals(d.win_rate)},
      {"run_hash", r.run_hash},
  };
  for (const auto& [key, value] : lines) {
    out += "# ";
    out += key;
    out += ": ";
    // A line break inside a value would start a line without the "# " mark, so values go through
    // one_line_text first.
    out += one_line_text(value);
    out += '\n';
  }
  out += trades_csv;
  return out;
}

std::expected<std::string, std::string> export_run(const std::string& runs_folder, const std::string& run_folder,
                                                   ExportKind kind) {
  const std::string stem = export_stem(run_folder);
  // Indexed by the ExportKind value, so the order here must match the enum's: Html 0, Csv 1, Zip
  // 2.
  static const char* const kExt[] = {"html", "csv", "zip"};
  const std::string target = (fs::path(runs_folder) / "exports" / (stem + "." + kExt[uint8_t(kind) % 3])).string();
  std::string bytes;
  if (kind == ExportKind::Zip) {
    // Read for its timestamp alone, yet a run.json that is missing or not accepted ends the
    // export.
    auto json = run_json_read(run_folder);
    if (!json) return std::unexpected(runs_error_text(json.error()));
    const core::JsonValue* ts = core::json_object_get(*json, "timestamp");
    // A missing or non-string timestamp becomes an empty view, which dos_date_time answers with
    // its fallback date.
    const auto [date, time] = dos_date_time(ts && ts->is_string() ? std::string_view(ts->s) : std::string_view());
    std::vector<std::string> names;
    FolderFileNames list(run_folder);
    while (auto n = list.next()) names.push_back(std::move(*n));
    // A folder that cannot be listed whole ends the export: an archive of part of
    // the run, or of none of it, would pass for the run.
    if (list.error()) return std::unexpected(*list.error());
    // Makes the member order independent of the order in which the folder is listed.
    std::sort(names.begin(), names.end());
    std::vector<ZipMember> members;
    members.reserve(names.size());
    for (const std::string& n : names) {
      // All the files are held in memory at once, and zip_stored then copies them into the
      // archive, so a large run needs about twice its size.
      auto b = read_bytes((fs::path(run_folder) / n).string());
      if (!b) return std::unexpected(b.error());
      members.push_back({stem + "/" + n, std::move(*b)});
    }
    auto zip = zip_stored(members, date, time);
    if (!zip) return std::unexpected(zip.error());
    bytes = std::move(*zip);
  } else {
    auto d = run_detail_load(run_folder);
    if (!d) return std::unexpected(runs_error_text(d.error()));
    if (kind == ExportKind::Html) {
      bytes = run_to_html(*d);
    } else {
      auto trades = read_bytes((fs::path(run_folder) / "trades.csv").string());
      if (!trades) return std::unexpected(trades.error());
      // Checked here because run_to_csv appends the text as it is.
      if (!detail::valid_utf8(*trades)) return std::unexpected(std::string("trades.csv is not UTF-8 text"));
      bytes = run_to_csv(*d, *trades);
    }
  }
  if (auto w = write_export_file(target, bytes); !w) return std::unexpected(w.error());
  return target;
}

}  // namespace qx::app
