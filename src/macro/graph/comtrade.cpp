// Reader of the archived UN Comtrade previews (raw/comtrade under the lake root).
//
// partnerAreas.json: {"results": [{"PartnerCode": n, "PartnerDesc": "name", "isGroup": true|false}, ...]}
// imp_*.json:        {"data": [{"reporterCode", "partnerCode", "refYear", "cmdCode", "flowCode",
//                               "partner2Code", "primaryValue", "netWgt", ...}, ...]}
// Numbers may be written as JSON numbers or as strings; a string's raw text (escapes as
// written) is read with the standard text-to-double form. A reply without a "data" array
// is an error body (the service's rate limit, for example).
#include "macro/graph/comtrade.hpp"

#include <algorithm>
#include <charconv>
#include <cmath>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <limits>
#include <sstream>
#include <tuple>

#include "macro/core/vocabulary.hpp"
#include "net/json_scan.hpp"

namespace qx::macro {

namespace {

using net::JsonScanField;
using net::JsonScanKind;

// Only a is lowered, and only in ASCII, so b must be given in lower case.
bool ieq(std::string_view a, std::string_view b) {
  if (a.size() != b.size()) return false;
  for (size_t i = 0; i < a.size(); ++i) {
    char x = a[i];
    if (x >= 'A' && x <= 'Z') x = static_cast<char>(x - 'A' + 'a');
    if (x != b[i]) return false;
  }
  return true;
}

// Optional sign, digits with optional fraction and exponent, or inf / infinity / nan in
// any case.
std::optional<double> parse_double_text(std::string_view s) {
  // The whole text is checked against the grammar before strtod sees it, because strtod alone
  // would also accept leading blanks, hexadecimal forms and trailing text.
  if (s.empty()) return std::nullopt;
  bool neg = false;
  std::string_view b = s;
  // The sign is taken off first and applied at the end, so it works the same for numbers,
  // infinities and "-0". A second sign, as in "+-5", finds no digits and is refused.
  if (b.front() == '+' || b.front() == '-') neg = b.front() == '-', b.remove_prefix(1);
  if (ieq(b, "inf") || ieq(b, "infinity"))
    return neg ? -std::numeric_limits<double>::infinity() : std::numeric_limits<double>::infinity();
  if (ieq(b, "nan")) return std::numeric_limits<double>::quiet_NaN();
  size_t i = 0, digits = 0;
  while (i < b.size() && b[i] >= '0' && b[i] <= '9') ++i, ++digits;
  if (i < b.size() && b[i] == '.') {
    ++i;
    while (i < b.size() && b[i] >= '0' && b[i] <= '9') ++i, ++digits;
  }
  // Digits on both sides of the point are counted together: "5." and ".5" pass, "." does not.
  if (digits == 0) return std::nullopt;
  if (i < b.size() && (b[i] == 'e' || b[i] == 'E')) {
    ++i;
    if (i < b.size() && (b[i] == '+' || b[i] == '-')) ++i;
    const size_t e0 = i;
    while (i < b.size() && b[i] >= '0' && b[i] <= '9') ++i;
    // An exponent mark needs at least one digit, so "1e" and "1e+" are refused.
    if (i == e0) return std::nullopt;
  }
  if (i != b.size()) return std::nullopt;
  // strtod needs a terminated string, which a view into a larger text does not give.
  const std::string tmp(b);
  errno = 0;
  const double v = std::strtod(tmp.c_str(), nullptr);  // overflow gives inf, as the text form says
  return neg ? -v : v;
}

// Reads 842 and "842" alike. An absent field, another JSON kind, invalid UTF-8 or text that is not
// a number all give none, so callers cannot tell these cases apart.
std::optional<double> number_field(std::string_view obj, std::string_view key) {
  const JsonScanField f = net::json_scan_get(obj, key);
  if (f.kind != JsonScanKind::Number && f.kind != JsonScanKind::String) return std::nullopt;
  const std::string_view raw = f.in(obj);
  if (!utf8_is_valid(raw)) return std::nullopt;
  return parse_double_text(raw);
}

// The result is a view into the record, so it must be copied to outlive the file's text. Numbers
// are accepted too, since a code may be written without quotes.
std::optional<std::string_view> text_field(std::string_view obj, std::string_view key) {
  const JsonScanField f = net::json_scan_get(obj, key);
  if (f.kind != JsonScanKind::Number && f.kind != JsonScanKind::String) return std::nullopt;
  const std::string_view raw = f.in(obj);
  if (!utf8_is_valid(raw)) return std::nullopt;
  return raw;
}

// Converting a double outside the target range is undefined in C++, so both ends are clamped first
// and NaN becomes 0. The upper literal rounds to 2^63 as a double, so the comparison catches the
// first value that does not fit. Fractions are cut toward zero.
int64_t to_code(double v) {
  if (std::isnan(v)) return 0;
  if (v >= 9223372036854775807.0) return INT64_MAX;
  if (v <= -9223372036854775808.0) return INT64_MIN;
  return static_cast<int64_t>(v);
}

// Same clamping for 32 bits, where both bounds are exact in a double.
int32_t to_year(double v) {
  if (std::isnan(v)) return 0;
  if (v >= 2147483647.0) return INT32_MAX;
  if (v <= -2147483648.0) return INT32_MIN;
  return static_cast<int32_t>(v);
}

// ScanError { pos: N, what: "message" }, the message escaped as a debug string.
std::string scan_error_text(net::JsonScanError e) {
  const net::JsonScanMessage m = net::json_scan_error_message(e);
  std::string what;
  for (char c : m.message) {
    if (c == '\\' || c == '"') what += '\\';
    what += c;
  }
  return "ScanError { pos: " + std::to_string(m.offset) + ", what: \"" + what + "\" }";
}

// Sets error only when it returns none. An empty file counts as read and gives an empty text,
// which is left for the JSON scan to judge.
std::optional<std::string> read_whole(const std::filesystem::path& p, std::string& error) {
  std::ifstream in(p, std::ios::binary);
  if (!in) {
    error = std::strerror(errno);
    return std::nullopt;
  }
  std::stringstream ss;
  ss << in.rdbuf();
  if (in.bad()) {
    error = std::strerror(errno);
    return std::nullopt;
  }
  return ss.str();
}

// Turns one record into a row, or none when it is not an import of a known commodity with a usable
// value. Refused records leave no note; only a file without a single accepted row is mentioned by
// comtrade_load_archive.
std::optional<TradeRow> read_record(std::string_view rec) {
  auto reporter = number_field(rec, "reporterCode");
  auto partner = number_field(rec, "partnerCode");
  auto year = number_field(rec, "refYear");
  if (!reporter || !partner || !year) return std::nullopt;
  auto cmd = text_field(rec, "cmdCode");
  if (!cmd) return std::nullopt;
  auto commodity = hs_code_commodity(*cmd);
  if (!commodity) return std::nullopt;
  auto flow = text_field(rec, "flowCode");
  if (!flow || *flow != "M") return std::nullopt;
  // An absent or unreadable partner2Code is accepted, but a readable one must be 0. The negated
  // comparison refuses NaN as well.
  if (auto p2 = number_field(rec, "partner2Code"); p2 && !(*p2 == 0)) return std::nullopt;
  auto value = number_field(rec, "primaryValue");
  // An infinite value would pass "not below 0" and turn every share into NaN.
  if (!value || !std::isfinite(*value) || !(*value >= 0)) return std::nullopt;
  TradeRow r;
  r.reporter = to_code(*reporter);
  r.partner = to_code(*partner);
  r.year = to_year(*year);
  r.value_usd = *value;
  r.commodity = *commodity;
  // Weight is optional: a zero, negative or non-finite one stays unset and the row is kept for its
  // value.
  if (auto w = number_field(rec, "netWgt"); w && std::isfinite(*w) && *w > 0) r.net_weight_kg = *w;
  return r;
}

}  // namespace

// Separates a broken file, which gives an error text, from a valid file whose records were
// filtered out, which gives an empty list.
std::expected<std::vector<TradeRow>, std::string> comtrade_parse_import_file(std::string_view text) {
  auto top = net::json_scan_value(text);
  if (!top) return std::unexpected(scan_error_text(top.error()));
  if (top->kind != JsonScanKind::Object) return std::unexpected(std::string("not an object"));
  const std::string_view obj = top->in(text);
  const JsonScanField data = net::json_scan_get(obj, "data");
  if (data.kind != JsonScanKind::Array) return std::unexpected(std::string("no data array (error body or rate limit)"));
  std::vector<TradeRow> rows;
  // The field's position counts from the start of the top object, while the cursor works on the
  // full text, so the two offsets are added. Elements are then read from the full text too.
  net::JsonArrayCursor cur(text, top->start + data.start);
  for (;;) {
    auto el = cur.next();
    // One malformed element rejects the file, including the rows already read from it.
    if (!el) return std::unexpected(scan_error_text(el.error()));
    if (el->kind == JsonScanKind::Missing) break;
    if (el->kind != JsonScanKind::Object) continue;
    if (auto r = read_record(el->in(text))) rows.push_back(*r);
  }
  return rows;
}

// Fills the given archive as far as it can and reports nothing. If the array breaks off midway,
// the names read before that point stay.
void comtrade_parse_partner_areas(std::string_view text, TradeArchive& a) {
  auto top = net::json_scan_value(text);
  if (!top || top->kind != JsonScanKind::Object) return;
  const std::string_view obj = top->in(text);
  const JsonScanField results = net::json_scan_get(obj, "results");
  if (results.kind != JsonScanKind::Array) return;
  net::JsonArrayCursor cur(text, top->start + results.start);
  for (;;) {
    auto el = cur.next();
    if (!el || el->kind == JsonScanKind::Missing) return;
    if (el->kind != JsonScanKind::Object) continue;
    const std::string_view e = el->in(text);
    auto code = number_field(e, "PartnerCode");
    auto name = text_field(e, "PartnerDesc");
    if (!code || !name) continue;
    const int64_t c = to_code(*code);
    // A repeated code takes the later name, while a group mark from an earlier entry remains.
    a.partner_names[c] = std::string(*name);
    const JsonScanField g = net::json_scan_get(e, "isGroup");
    if (g.kind == JsonScanKind::Bool && g.boolean) a.group_codes.insert(c);
  }
}

TradeArchive comtrade_load_archive(std::string_view lake_root) {
  TradeArchive a;
  const std::filesystem::path dir = std::filesystem::path(lake_root) / "raw" / "comtrade";
  std::string err;
  // Without this file the archive simply has no partner names; the error text is not added to the
  // notes.
  if (auto pa = read_whole(dir / "partnerAreas.json", err)) comtrade_parse_partner_areas(*pa, a);
  std::error_code ec;
  // The error_code form keeps an absent directory from throwing, and the caller gets an empty
  // archive.
  std::filesystem::directory_iterator it(dir, ec);
  if (ec) return a;
  std::vector<std::filesystem::path> entries;
  for (; it != std::filesystem::directory_iterator(); it.increment(ec)) {
    if (ec) break;
    entries.push_back(it->path());
  }
  // Directory order is unspecified. Sorting by path fixes the order of the rows and with it which
  // duplicate archive_year_rows keeps.
  std::sort(entries.begin(), entries.end());
  std::map<int32_t, uint64_t> tally;
  for (const auto& p : entries) {
    const std::string name = p.filename().string();
    if (!utf8_is_valid(name) || !name.starts_with("imp_") || !name.ends_with(".json")) continue;
    auto bytes = read_whole(p, err);
    if (!bytes) {
      a.notes.push_back(name + ": " + err);
      continue;
    }
    auto rows = comtrade_parse_import_file(*bytes);
    if (!rows) {
      a.notes.push_back(name + ": " + rows.error());
      continue;
    }
    if (rows->empty()) {
      a.notes.push_back(name + ": no rows");
      continue;
    }
    a.files_parsed += 1;
    // Each file has one vote, cast by the year of its first row, however many rows it holds.
    tally[rows->front().year] += 1;
    a.rows.insert(a.rows.end(), rows->begin(), rows->end());
  }
  // With 2021 and 2022 at three files each, 2022 passes the >= test last and wins. With no parsed
  // file the year keeps its default.
  uint64_t best = 0;
  for (const auto& [year, n] : tally)
    if (n >= best) best = n, a.year = year;  // ascending years: a tie goes to the later year
  return a;
}

// The pointers refer to a.rows, so the archive must outlive them and its rows must not be changed
// meanwhile.
std::vector<const TradeRow*> archive_year_rows(const TradeArchive& a) {
  // The first record of each (reporter, partner, commodity): sorted keys with their
  // positions instead of a node per key, as an archive can hold a hundred thousand rows.
  struct Key {
    int64_t reporter, partner;
    uint32_t commodity, at;
    // Compares members in declaration order. The position comes last, so among equal triples the
    // earliest row sorts first and is the one marked below.
    auto operator<=>(const Key&) const = default;
  };
  std::vector<Key> keys;
  keys.reserve(a.rows.size());
  for (size_t i = 0; i < a.rows.size(); ++i)
    if (const TradeRow& r = a.rows[i]; r.year == a.year)
      keys.push_back({r.reporter, r.partner, static_cast<uint32_t>(r.commodity), static_cast<uint32_t>(i)});
  std::sort(keys.begin(), keys.end());
  // Marking by position allows the output to follow archive order instead of key order. If rows 2
  // and 5 share a triple, only row 2 is marked.
  std::vector<uint8_t> first(a.rows.size(), 0);
  for (size_t k = 0; k < keys.size(); ++k)
    if (k == 0 || keys[k].reporter != keys[k - 1].reporter || keys[k].partner != keys[k - 1].partner ||
        keys[k].commodity != keys[k - 1].commodity)
      first[keys[k].at] = 1;
  std::vector<const TradeRow*> out;
  out.reserve(keys.size());
  for (size_t i = 0; i < a.rows.size(); ++i)
    if (first[i]) out.push_back(&a.rows[i]);
  return out;
}

}  // namespace qx::macro
