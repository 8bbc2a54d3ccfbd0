/*
 * Turns a saved run's folder back into memory. run_detail_load reads run.json first and trades.csv
 * second, and failure of either ends the load; the journal comes after and is optional. The small
 * readers at the top turn JSON members and CSV fields into values and fall back to an empty
 * string, zero or no value instead of reporting an error. The list row is built by its own
 * function, which run_detail_load calls as well, so a run shows the same facts in the list and
 * when opened.
 */
#include "app/runs/run_detail.hpp"

#include <charconv>
#include <cmath>

#include "app/runs/text.hpp"
#include "core/utf8.hpp"

namespace qx::app {
namespace {

using core::JsonValue;

constexpr const char* kNotUtf8 = "stream did not contain valid UTF-8";

std::string text_of(const JsonValue& o, std::string_view key) {
  const JsonValue* v = core::json_object_get(o, key);
  return v && v->is_string() ? v->s : std::string();
}

// Takes a float, an integer or a string holding a decimal, so " 1.5 " in quotes counts as 1.5. A
// result that is not finite becomes no value, which keeps NaN and infinities from the JSON out of
// the rows.
std::optional<double> number_of(const JsonValue* v) {
  if (!v) return std::nullopt;
  std::optional<double> r;
  if (v->is_float()) r = v->f;
  if (v->is_int()) r = static_cast<double>(v->i);
  if (v->is_string()) r = detail::parse_decimal(core::trim_unicode_white(v->s));
  if (r && !std::isfinite(*r)) r.reset();
  return r;
}

double number_or_zero(const JsonValue* v) {
  return number_of(v).value_or(0.0);
}

// Missing, negative and non-integer members all end as 0, the same as a stored 0.
uint32_t count_of(const JsonValue* v) {
  if (!v) return 0;
  const auto n = core::json_as_i64(*v);
  if (!n || *n < 1) return 0;
  return static_cast<uint32_t>(static_cast<uint64_t>(*n));
}

// Lines split at LF, a CR before it dropped.
std::vector<std::string_view> split_lines(std::string_view text) {
  // The views point into the given text, which must outlive them. A final LF adds no empty last
  // line, since the loop stops once pos reaches the end, but blank lines inside are kept:
  // "a\r\n\nb\n" gives "a", "" and "b".
  std::vector<std::string_view> out;
  size_t pos = 0;
  while (pos < text.size()) {
    size_t e = text.find('\n', pos);
    if (e == std::string_view::npos) e = text.size();
    std::string_view line = text.substr(pos, e - pos);
    if (!line.empty() && line.back() == '\r') line.remove_suffix(1);
    out.push_back(line);
    pos = e + 1;
  }
  return out;
}

double float_field(std::string_view f) {
  return detail::parse_decimal(core::trim_unicode_white(f)).value_or(0.0);
}

// The whole field must be digits after trimming and one optional "+": "12x", "-3" and a number
// above the 64-bit range all give 0.
uint64_t unsigned_field(std::string_view f) {
  f = core::trim_unicode_white(f);
  if (!f.empty() && f[0] == '+') f.remove_prefix(1);
  if (f.empty() || f[0] < '0' || f[0] > '9') return 0;
  uint64_t v = 0;
  const auto r = std::from_chars(f.data(), f.data() + f.size(), v);
  return r.ec == std::errc() && r.ptr == f.data() + f.size() ? v : 0;
}

}  // namespace

// k must be below fields.size(), as nothing here checks it; run_trades_from_csv makes sure by
// skipping short lines first. The sign is taken off and the magnitude read unsigned, so that the
// lowest int64_t can be read too.
int64_t csv_int_field(const std::vector<std::string_view>& fields, size_t k) {
  std::string_view f = core::trim_unicode_white(fields[k]);
  bool neg = false;
  if (!f.empty() && (f[0] == '+' || f[0] == '-')) {
    neg = f[0] == '-';
    f.remove_prefix(1);
  }
  // A digit must follow the sign, so "", "-" and "+-5" give 0.
  if (f.empty() || f[0] < '0' || f[0] > '9') return 0;
  uint64_t mag = 0;
  const auto r = std::from_chars(f.data(), f.data() + f.size(), mag);
  if (r.ec != std::errc() || r.ptr != f.data() + f.size()) return 0;
  // The negative side reaches one further than the positive: "-9223372036854775808" has magnitude
  // 2^63, and 0 - mag wraps to the bit pattern of INT64_MIN. One more gives 0.
  if (neg) return mag <= (uint64_t{1} << 63) ? static_cast<int64_t>(0 - mag) : 0;
  return mag <= static_cast<uint64_t>(INT64_MAX) ? static_cast<int64_t>(mag) : 0;
}

RunListRow run_list_row_from_json(const std::string& folder, const JsonValue& v) {
  RunListRow row;
  row.folder = folder;
  // Anything but an object leaves a row that holds just its folder.
  if (!v.is_object()) return row;
  row.timestamp = text_of(v, "timestamp");
  row.strategy = text_of(v, "strategy");
  row.strategy_file = text_of(v, "strategy_file");
  row.symbol = text_of(v, "symbol");
  row.note = text_of(v, "note");
  row.run_hash = text_of(v, "run_hash");
  row.source_hash = text_of(v, "strategy_source_hash");
  const JsonValue* starred = core::json_object_get(v, "starred");
  row.starred = starred && starred->is_bool() && starred->b;
  if (const JsonValue* tags = core::json_object_get(v, "tags"); tags && tags->is_array())
    for (const JsonValue& t : tags->arr)
      if (t.is_string()) row.tags.push_back(t.s);
  if (const JsonValue* s = core::json_object_get(v, "summary"); s && s->is_object()) {
    row.net_profit = number_or_zero(core::json_object_get(*s, "net_profit"));
    row.max_drawdown = number_or_zero(core::json_object_get(*s, "max_drawdown"));
    // Stays without a value when missing or unreadable, unlike its neighbours, so an absent factor
    // can be told from a real 0.
    row.profit_factor = number_of(core::json_object_get(*s, "profit_factor"));
    row.trades = count_of(core::json_object_get(*s, "trades"));
  }
  return row;
}

std::vector<TradeRow> run_trades_from_csv(std::string_view text) {
  std::vector<TradeRow> out;
  const auto lines = split_lines(text);
  std::vector<std::string_view> f;
  // Starts at 1 to pass over the header, whatever it says. Empty text or a header alone gives no
  // trades.
  for (size_t i = 1; i < lines.size(); ++i) {
    f.clear();
    std::string_view line = lines[i];
    // Splits at each comma with no quoting rules; the last field is what remains when no comma is
    // left. "a,,b" gives three fields, the middle one empty.
    for (;;) {
      const size_t c = line.find(',');
      f.push_back(line.substr(0, c));
      if (c == std::string_view::npos) break;
      line.remove_prefix(c + 1);
    }
    // Must come before the reads below, which go up to f[11]. Extra fields are ignored, and f[1]
    // is not read.
    if (f.size() < 12) continue;
    TradeRow t;
    t.n = unsigned_field(f[0]);
    t.side = std::string(f[2]);
    t.entry_t = csv_int_field(f, 3);
    t.exit_t = csv_int_field(f, 4);
    t.size = float_field(f[5]);
    t.entry_price = float_field(f[6]);
    t.exit_price = float_field(f[7]);
    t.pnl = float_field(f[8]);
    t.fees = float_field(f[9]);
    t.mae = float_field(f[10]);
    t.mfe = float_field(f[11]);
    out.push_back(std::move(t));
  }
  return out;
}

// The row and the detail fields come from one read of run.json, so they cannot disagree. The error
// string is reported for trades.csv only; what the journal read leaves in it is dropped.
std::expected<RunDetail, RunsError> run_detail_load(const std::string& folder) {
  auto v = run_json_read(folder);
  if (!v) return std::unexpected(v.error());
  RunDetail d;
  d.row = run_list_row_from_json(folder, *v);
  std::string error;
  const auto trades = detail::read_regular_file(folder + "/trades.csv", error);
  if (!trades) return std::unexpected(RunsError{RunsErrorKind::Io, error});
  // Both files are read as text: a trades file that is not UTF-8 cannot be opened, and
  // a journal that is not is left out like a missing one.
  if (!detail::valid_utf8(*trades)) return std::unexpected(RunsError{RunsErrorKind::Io, kNotUtf8});
  d.trades = run_trades_from_csv(*trades);
  if (const auto journal = detail::read_regular_file(folder + "/journal.txt", error);
      journal && detail::valid_utf8(*journal))
    for (std::string_view line : split_lines(*journal)) d.journal.emplace_back(line);
  if (const JsonValue* inputs = core::json_object_get(*v, "inputs"); inputs && inputs->is_array()) {
    for (const JsonValue& e : inputs->arr) {
      RunInput in;
      if (e.is_object()) {
        in.name = text_of(e, "name");
        in.text = text_of(e, "text");
        in.value = number_or_zero(core::json_object_get(e, "value"));
      }
      // An element that is not an object is still added, as a default RunInput, so the later
      // inputs keep their positions.
      d.inputs.push_back(std::move(in));
    }
  }
  // A string is taken as it stands; any other JSON value is turned back into JSON text.
  if (const JsonValue* s = core::json_object_get(*v, "settings"))
    d.settings_text = s->is_string() ? s->s : core::json_to_string(*s);
  d.win_rate = number_or_zero(core::json_get_path(*v, "summary.win_rate"));
  d.instrument = text_of(*v, "instrument");
  d.range = text_of(*v, "range");
  d.data_source = text_of(*v, "data_source");
  d.mode = text_of(*v, "mode");
  d.candle_seconds = count_of(core::json_object_get(*v, "candle_secs"));
  d.deposit = number_or_zero(core::json_object_get(*v, "deposit"));
  d.latency = text_of(*v, "latency");
  d.speed = text_of(*v, "speed");
  d.set_text = text_of(*v, "set_text");
  return d;
}

}  // namespace qx::app
