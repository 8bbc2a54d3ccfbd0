#pragma once
// Member readers shared by the settings documents: each reads one member into its
// working copy when present and passes the member's message on.
#include <optional>
#include <string>
#include <string_view>

#include "core/json.hpp"
#include "core/multifeed.hpp"
#include "sdk/docs/chart_sections.hpp"
#include "sdk/docs/keys.hpp"

// Returns the failure of a reader from the enclosing reader.
#define QX_DOC_TRY(expr)                         \
  do {                                           \
    auto _r = (expr);                            \
    if (!_r) return std::unexpected(_r.error()); \
  } while (0)

namespace qx::sdk::detail {

template <class T>
Done int_into(const JsonValue& o, std::string_view key, int64_t lo, int64_t hi, T& out) {
  auto r = json_read_int_in_range(o, key, lo, hi);
  if (!r) return std::unexpected(r.error());
  if (*r) out = static_cast<T>(**r);
  return {};
}

inline Done bool_into(const JsonValue& o, std::string_view key, bool& out) {
  auto r = json_read_bool(o, key);
  if (!r) return std::unexpected(r.error());
  if (*r) out = **r;
  return {};
}

inline Done size_into(const JsonValue& o, WindowSize& out) {
  auto r = json_read_window_size(o);
  if (!r) return std::unexpected(r.error());
  if (*r) out = **r;
  return {};
}

// null clears, a feed object sets.
inline Done feed_or_null_into(const JsonValue& o, std::string_view key, std::optional<core::FeedRef>& out) {
  const JsonValue* v = core::json_object_get(o, key);
  if (!v) return {};
  if (v->is_null()) {
    out.reset();
    return {};
  }
  auto f = core::parse_feed_ref(*v);
  if (!f) return std::unexpected(f.error());
  out = *f;
  return {};
}

// null removes the bracket, an object is read as one.
inline Done bracket_or_null_into(const JsonValue& o, std::optional<Bracket>& out) {
  const JsonValue* v = core::json_object_get(o, "bracket");
  if (!v) return {};
  if (v->is_null()) {
    out.reset();
    return {};
  }
  auto b = read_bracket(*v);
  if (!b) return std::unexpected(b.error());
  out = *b;
  return {};
}

// null clears; a whole number of ticks sets.
inline Done ticket_price_into(const JsonValue& o, std::optional<int64_t>& out) {
  const JsonValue* v = core::json_object_get(o, "ticket_price");
  if (!v) return {};
  if (v->is_null()) {
    out.reset();
    return {};
  }
  auto p = core::json_as_i64(*v);
  if (!p) return std::unexpected("ticket_price must be a whole number of ticks or null");
  out = *p;
  return {};
}

// At most `max` bytes, never splitting a UTF-8 character.
inline std::string cut_utf8(std::string_view s, size_t max) {
  if (s.size() <= max) return std::string(s);
  size_t n = max;
  while (n > 0 && (static_cast<unsigned char>(s[n]) & 0xC0) == 0x80) --n;
  return std::string(s.substr(0, n));
}

}  // namespace qx::sdk::detail
