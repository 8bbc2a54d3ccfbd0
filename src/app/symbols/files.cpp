// The catalogue files.
//
// symbol_index.json: one compact JSON object {"fetched_ms":N,"rows":[ROW,...]}.
//   fetched_ms  integer, milliseconds since 1970 UTC when the rows were fetched (a
//               float without fraction and of magnitude at most 9.2e18 also reads);
//               a value outside [0, now] is clamped into it when read.
//   rows        array of [venue, symbol, name, class], all four texts:
//               venue  one of "schwab", "kraken", "binance", "coinbase", "binanceus",
//                      "hyperliquid" (the first two only in rows from older files)
//               symbol the venue's symbol; kraken symbols read through kraken_pair_alias
//               name   the display name, may be empty
//               class  "eq" stock, "etf", "ix" cash index, "fut" future, "cx" crypto
//                      pair, "pp" perpetual
//   Member order does not matter when reading and other members are ignored. A row
//   array of fewer than four items is skipped, items after the fourth are ignored;
//   any other bad row makes the whole file invalid. Rows read back are not
//   preferred; the built-in rows are never written. The file is replaced whole
//   (temporary file, flush, rename), so a crash leaves the old or the new file.
//
// symbol_recents.txt: UTF-8, one pick "venue:symbol" per line, newest first, lines
//   separated by LF, no LF after the last. CR LF reads the same; each line is trimmed
//   of Unicode white space and lines without a colon are ignored. Text that is not
//   UTF-8 counts as an empty file. Written whole by the recents writer after each pick.
#include "app/symbols/files.hpp"

#include <algorithm>

#include "app/symbols/builtin.hpp"
#include "app/symbols/detail/recents_writer.hpp"
#include "app/symbols/detail/text.hpp"
#include "core/json.hpp"
#include "shell/file_write.hpp"

namespace qx::app {

namespace {

constexpr std::string_view kFileVenues[] = {kVenueSchwab,   kVenueKraken,    kVenueBinance,
                                            kVenueCoinbase, kVenueBinanceUs, kVenueHyperliquid};

constexpr std::pair<SymbolClass, std::string_view> kClassCodes[] = {
    {SymbolClass::Stock, "eq"},   {SymbolClass::Etf, "etf"},       {SymbolClass::CashIndex, "ix"},
    {SymbolClass::Future, "fut"}, {SymbolClass::CryptoPair, "cx"}, {SymbolClass::Perpetual, "pp"},
};

std::string folder_file(const std::string& folder, std::string_view name) {
  std::string path = folder;
  if (!path.empty() && path.back() != '/') path.push_back('/');
  path.append(name);
  return path;
}

}  // namespace

std::string_view symbol_class_code(SymbolClass c) {
  for (const auto& [cls, code] : kClassCodes)
    if (cls == c) return code;
  return "eq";
}

std::optional<SymbolClass> symbol_class_from_code(std::string_view code) {
  for (const auto& [cls, c] : kClassCodes)
    if (c == code) return cls;
  return std::nullopt;
}

std::string kraken_pair_alias(std::string_view symbol) {
  std::string out;
  out.reserve(symbol.size() + 4);
  size_t start = 0;
  for (;;) {
    const size_t slash = symbol.find('/', start);
    const std::string_view part =
        symbol.substr(start, slash == std::string_view::npos ? std::string_view::npos : slash - start);
    out.append(part == "XBT" ? "BTC" : part == "XDG" ? "DOGE" : part);
    if (slash == std::string_view::npos) break;
    out.push_back('/');
    start = slash + 1;
  }
  return out;
}

std::optional<SymbolIndexFile> load_symbol_index_file(std::string_view text, int64_t now_ms) {
  auto value = core::json_parse(text);
  if (!value || !value->is_object()) return std::nullopt;
  const core::JsonValue* fetched = core::json_object_get(*value, "fetched_ms");
  const core::JsonValue* rows = core::json_object_get(*value, "rows");
  if (!fetched || !rows || !rows->is_array()) return std::nullopt;
  const std::optional<int64_t> ms = core::json_as_i64(*fetched);
  if (!ms) return std::nullopt;
  SymbolIndexFile file;
  file.fetched_ms = std::clamp<int64_t>(*ms, 0, std::max<int64_t>(now_ms, 0));
  file.rows.reserve(rows->arr.size());
  for (const core::JsonValue& row : rows->arr) {
    if (!row.is_array()) return std::nullopt;
    if (row.arr.size() < 4) continue;
    const core::JsonValue &venue = row.arr[0], &symbol = row.arr[1], &name = row.arr[2], &code = row.arr[3];
    if (!venue.is_string() || !symbol.is_string() || !name.is_string() || !code.is_string()) return std::nullopt;
    const auto v = std::find(std::begin(kFileVenues), std::end(kFileVenues), venue.s);
    if (v == std::end(kFileVenues)) return std::nullopt;
    const std::optional<SymbolClass> cls = symbol_class_from_code(code.s);
    if (!cls) return std::nullopt;
    file.rows.push_back({*v == kVenueKraken ? kraken_pair_alias(symbol.s) : symbol.s, name.s, *v, 0, *cls});
  }
  return file;
}

std::string symbol_index_file_text(const std::vector<SymbolRow>& rows, int64_t fetched_ms) {
  core::JsonValue list = core::JsonValue::array();
  list.arr.reserve(rows.size());
  for (const SymbolRow& r : rows) {
    core::JsonValue row = core::JsonValue::array();
    row.arr.push_back(core::json_string_value(r.venue));
    row.arr.push_back(core::json_string_value(r.symbol));
    row.arr.push_back(core::json_string_value(r.name));
    row.arr.push_back(core::json_string_value(symbol_class_code(r.symbol_class)));
    list.arr.push_back(std::move(row));
  }
  core::JsonValue root = core::JsonValue::object();
  root.obj.emplace_back("fetched_ms", core::JsonValue::integer(fetched_ms));
  root.obj.emplace_back("rows", std::move(list));
  return core::json_to_string(root);
}

void save_symbol_index_file(const std::string& folder, const std::vector<SymbolRow>& rows, int64_t fetched_ms) {
  // Through one fixed temporary name: what an interrupted save left there is replaced by
  // the next save instead of staying beside the list.
  (void)shell::write_file_through(folder_file(folder, kSymbolIndexFileName), folder_file(folder, kSymbolIndexTempName),
                                  symbol_index_file_text(rows, fetched_ms));
}

std::vector<std::string> parse_recent_symbols_text(std::string_view text) {
  std::vector<std::string> out;
  if (!detail::utf8_well_formed(text)) return out;
  for (size_t pos = 0; pos < text.size();) {
    const size_t nl = text.find('\n', pos);
    std::string_view line = text.substr(pos, nl == std::string_view::npos ? std::string_view::npos : nl - pos);
    pos = nl == std::string_view::npos ? text.size() : nl + 1;
    if (nl != std::string_view::npos && line.ends_with('\r')) line.remove_suffix(1);
    line = core::trim_unicode_white(line);
    if (line.find(':') != std::string_view::npos) out.emplace_back(line);
  }
  return out;
}

std::optional<SymbolIndexFile> read_saved_symbol_index(const std::string& folder, int64_t now_ms) {
  auto text = shell::read_whole_file(folder_file(folder, kSymbolIndexFileName));
  if (!text) return std::nullopt;
  return load_symbol_index_file(*text, now_ms);
}

void load_recent_symbols(const std::string& folder) {
  const std::string path = folder_file(folder, kSymbolRecentsFileName);
  auto text = shell::read_whole_file(path);
  std::vector<std::string> lines = text ? parse_recent_symbols_text(*text) : std::vector<std::string>{};
  detail::Recents& r = detail::recents();
  detail::PoisonGuard<std::mutex> g(r.mu, r.poison);
  if (g.poisoned()) return;
  for (std::string& line : lines)
    if (std::find(r.items.begin(), r.items.end(), line) == r.items.end()) r.items.push_back(std::move(line));
  r.file = path;
}

}  // namespace qx::app
