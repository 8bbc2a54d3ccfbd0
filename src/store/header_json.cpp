// header.json of a day folder.
//
// One JSON object in compact text (no spaces, no line breaks), members in this order:
//   "magic"       "QXSTORE"
//   "version"     1
//   "schema"      1
//   "chunk_rows"  65536 (written, never read)
//   "created_ns"  wall-clock ns at which the day folder was created; also the stamp of
//                 every column header of the day
//   "instrument"  the instrument object of the day
//   "book"        "none", "l2" or "mbo"
//   "sealed"      true once the day is sealed
//   "events", "trades", "prices", "minutes", "sealed_ns"
//                 only when sealed: event rows, trade rows, px.dir entries, bars,
//                 wall-clock ns of sealing
// Readers take the first member of each key and ignore unknown members; an "integer"
// is a JSON integer or a number without fraction of magnitude at most 9.2e18. The file
// is replaced only atomically (format.cpp), and written last when a day is created or
// sealed, so a folder without it is an unfinished creation.
#include <algorithm>

#include "store/detail/core_glue.hpp"
#include "store/header.hpp"

namespace qx::store {

using detail::Json;

std::expected<DayHeader, StoreError> store_parse_header_json(std::string_view bytes) {
  auto v = detail::json_read(bytes);
  if (!v) return std::unexpected(StoreError::bad_header("header.json is not JSON"));
  const Json* magic = detail::json_is_object(*v) ? detail::json_get(*v, "magic") : nullptr;
  auto magic_s = magic ? detail::json_str(*magic) : std::nullopt;
  if (!magic_s || *magic_s != "QXSTORE") return std::unexpected(StoreError::bad_header("bad magic in header.json"));
  const Json* ver = detail::json_get(*v, "version");
  auto version = ver ? detail::json_int(*ver) : std::nullopt;
  if (!version) return std::unexpected(StoreError::bad_header("missing version"));
  if (*version != 1)
    return std::unexpected(StoreError::unsupported_version(
        *version < 0 || *version > int64_t(UINT32_MAX) ? UINT32_MAX : uint32_t(*version)));
  const Json* schema = detail::json_get(*v, "schema");
  auto schema_i = schema ? detail::json_int(*schema) : std::nullopt;
  if (!schema_i || *schema_i != 1) return std::unexpected(StoreError::bad_header("unsupported schema"));
  const Json* inst = detail::json_get(*v, "instrument");
  auto instrument = inst ? detail::instrument_read(*inst) : std::nullopt;
  if (!instrument) return std::unexpected(StoreError::bad_header("bad instrument in header.json"));
  const Json* book = detail::json_get(*v, "book");
  auto book_s = book ? detail::json_str(*book) : std::nullopt;
  DayHeader h;
  if (book_s && *book_s == "none")
    h.book = BookMode::None;
  else if (book_s && *book_s == "l2")
    h.book = BookMode::L2;
  else if (book_s && *book_s == "mbo")
    h.book = BookMode::Mbo;
  else
    return std::unexpected(StoreError::bad_header("bad book mode in header.json"));
  h.instrument = *instrument;
  const Json* sealed = detail::json_get(*v, "sealed");
  h.sealed = sealed && detail::json_is_true(*sealed);
  const Json* created = detail::json_get(*v, "created_ns");
  h.created_ns = created ? detail::json_int(*created).value_or(0) : 0;
  if (h.sealed) {
    auto count = [&](const char* key) -> uint64_t {
      const Json* m = detail::json_get(*v, key);
      int64_t x = m ? detail::json_int(*m).value_or(0) : 0;
      return x < 0 ? 0 : uint64_t(x);
    };
    SealInfo s;
    s.events = count("events");
    s.trades = count("trades");
    s.prices = count("prices");
    s.minutes = count("minutes");
    const Json* sn = detail::json_get(*v, "sealed_ns");
    s.sealed_ns = sn ? detail::json_int(*sn).value_or(0) : 0;
    h.seal = s;
  }
  return h;
}

std::string store_header_json_text(const DayHeader& h) {
  Json o = detail::json_new_object();
  detail::json_put(o, "magic", detail::json_from_str("QXSTORE"));
  detail::json_put(o, "version", detail::json_from_int(1));
  detail::json_put(o, "schema", detail::json_from_int(1));
  detail::json_put(o, "chunk_rows", detail::json_from_int(65536));
  detail::json_put(o, "created_ns", detail::json_from_int(h.created_ns));
  detail::json_put(o, "instrument", detail::instrument_write(h.instrument));
  detail::json_put(o, "book", detail::json_from_str(book_mode_name(h.book)));
  detail::json_put(o, "sealed", detail::json_from_bool(h.sealed));
  if (h.sealed && h.seal) {
    detail::json_put(o, "events", detail::json_from_int(int64_t(h.seal->events)));
    detail::json_put(o, "trades", detail::json_from_int(int64_t(h.seal->trades)));
    detail::json_put(o, "prices", detail::json_from_int(int64_t(h.seal->prices)));
    detail::json_put(o, "minutes", detail::json_from_int(int64_t(h.seal->minutes)));
    detail::json_put(o, "sealed_ns", detail::json_from_int(h.seal->sealed_ns));
  }
  return detail::json_compact(o);
}

std::expected<void, StoreError> store_write_header_json(const Path& day_folder, const DayHeader& header) {
  std::string text = store_header_json_text(header);
  return store_write_file_atomic(day_folder, "header.json",
                                 {reinterpret_cast<const uint8_t*>(text.data()), text.size()});
}

std::string store_venue_folder(uint8_t venue) {
  return detail::venue_name_of(venue);
}

}  // namespace qx::store
