// summary.json of a sealed day.
//
// One JSON object, pretty text (one member per line, two-space indent), twenty integer
// members in this order: "first_ts", "last_ts", "first_trade_time", "last_trade_time",
// "events", "trades", "in_session_trades", "price_lo", "price_hi", "open", "close",
// "volume", "delta", "prices", "book_gaps", "trade_gaps", "recorder_drops",
// "recorder_dropped_events", "checkpoints", "snapshots". Written by sealing through
// "summary.json.tmp" before header.json is marked sealed; a day whose header is not
// sealed has no valid summary, whatever file lies in its folder.
#include "store/summary.hpp"

#include <cerrno>
#include <cstddef>
#include <cstring>

#include "store/detail/core_glue.hpp"

namespace qx::store {

namespace {

struct Field {
  const char* key;
  bool is_unsigned;
  size_t offset;
};

#define QX_FIELD(name, u)                \
  Field {                                \
#name, u, offsetof(DaySummary, name) \
  }
constexpr Field kFields[20] = {
    QX_FIELD(first_ts, false),
    QX_FIELD(last_ts, false),
    QX_FIELD(first_trade_time, false),
    QX_FIELD(last_trade_time, false),
    QX_FIELD(events, true),
    QX_FIELD(trades, true),
    QX_FIELD(in_session_trades, true),
    QX_FIELD(price_lo, false),
    QX_FIELD(price_hi, false),
    QX_FIELD(open, false),
    QX_FIELD(close, false),
    QX_FIELD(volume, false),
    QX_FIELD(delta, false),
    QX_FIELD(prices, true),
    QX_FIELD(book_gaps, true),
    QX_FIELD(trade_gaps, true),
    QX_FIELD(recorder_drops, true),
    QX_FIELD(recorder_dropped_events, true),
    QX_FIELD(checkpoints, true),
    QX_FIELD(snapshots, true),
};
#undef QX_FIELD
static_assert(sizeof(DaySummary) == 20 * 8);

}  // namespace

core::JsonValue summary_to_json(const DaySummary& s) {
  detail::Json o = detail::json_new_object();
  for (const Field& f : kFields) {
    int64_t v;
    std::memcpy(&v, reinterpret_cast<const char*>(&s) + f.offset, 8);
    detail::json_put(o, f.key, detail::json_from_int(v));
  }
  return o;
}

std::string summary_json_text(const DaySummary& s) {
  return detail::json_pretty(summary_to_json(s));
}

std::expected<DaySummary, StoreError> store_parse_summary(std::string_view text) {
  auto v = detail::json_read(text);
  if (!v) return std::unexpected(StoreError::corrupt("summary.json is not JSON"));
  if (!detail::json_is_object(*v)) return std::unexpected(StoreError::corrupt("summary.json is not an object"));
  DaySummary s;
  for (const Field& f : kFields) {
    const detail::Json* m = detail::json_get(*v, f.key);
    int64_t x = m ? detail::json_int(*m).value_or(0) : 0;
    if (f.is_unsigned && x < 1) x = 0;
    std::memcpy(reinterpret_cast<char*>(&s) + f.offset, &x, 8);
  }
  return s;
}

std::expected<DaySummary, StoreError> store_read_summary(const DayReader& day) {
  if (!day.sealed) return std::unexpected(StoreError::not_sealed());
  auto text = store_read_file(day.dir / "summary.json");
  if (!text) {
    if (text.error().os_error == ENOENT) return std::unexpected(StoreError::not_sealed());
    return std::unexpected(text.error());
  }
  return store_parse_summary(*text);
}

}  // namespace qx::store
