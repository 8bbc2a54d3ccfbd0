// Coverage files: which trade-id ranges of an instrument's history session come from
// which stored day.
//
// Path: root / "coverage" / venue folder / symbol folder / "<id>.json", id a signed
// 64-bit number in decimal. Content: one JSON object in compact text, members in order
//   "session_first_id"  integer
//   "entries"           array of objects, members in order: "from_id" (integer),
//                       "to_id" (integer), "source" ("rec" or "rest"), "path" (string,
//                       the day folder relative to the data root, "/" separators)
// Readers take the first member of each key, ignore others, store negative ids as 0
// and sort entries by from_id (stable). An entry path that is absolute or climbs out
// of the data root ("..") is refused as "coverage: bad path": users join the path to
// the root, and the file is outside input. Replaced atomically (format.cpp).
#include <algorithm>
#include <cerrno>

#include "core/utf8.hpp"
#include "store/detail/core_glue.hpp"
#include "store/hist.hpp"

namespace qx::store {

namespace {

std::string slashes(std::string_view s) {
  std::string out(s);
  std::replace(out.begin(), out.end(), '\\', '/');
  return out;
}

// A relative path that stays inside the root: no root, no drive, no "..". The empty
// path (what a path that is not valid text is written as) is the root itself.
bool stays_inside(std::string_view text) {
  std::string s = slashes(text);
  if (s.empty()) return true;
  if (s.front() == '/') return false;
  if (s.size() >= 2 && s[1] == ':') return false;
  Path p(s);
  for (auto& c : p)
    if (c == "..") return false;
  return true;
}

}  // namespace

Path coverage_path(const Path& root, uint8_t venue, std::string_view symbol, int64_t coverage_id) {
  return root / "coverage" / store_venue_folder(venue) / store_sanitize_symbol(symbol) /
         (std::to_string(coverage_id) + ".json");
}

std::optional<Path> coverage_entry_folder(const Path& root, const CoverageEntry& entry) {
  if (!stays_inside(entry.path.string())) return std::nullopt;
  return root / entry.path;
}

std::expected<std::optional<Coverage>, StoreError> store_read_coverage(const Path& path) {
  auto text = store_read_file(path);
  if (!text) {
    if (text.error().os_error == ENOENT) return std::optional<Coverage>{};
    return std::unexpected(text.error());
  }
  auto v = detail::json_read(*text);
  if (!v) return std::unexpected(StoreError::bad_header("coverage: not JSON"));
  const detail::Json* first = detail::json_is_object(*v) ? detail::json_get(*v, "session_first_id") : nullptr;
  auto first_i = first ? detail::json_int(*first) : std::nullopt;
  if (!first_i) return std::unexpected(StoreError::bad_header("coverage: missing session_first_id"));
  const detail::Json* entries = detail::json_get(*v, "entries");
  auto items = entries ? detail::json_items(*entries) : std::nullopt;
  if (!items) return std::unexpected(StoreError::bad_header("coverage: missing entries"));
  Coverage c;
  c.session_first_id = *first_i < 0 ? 0 : uint64_t(*first_i);
  for (const detail::Json* e : *items) {
    if (!detail::json_is_object(*e) || detail::json_object_empty(*e))
      return std::unexpected(StoreError::bad_header("coverage: bad from_id"));
    const detail::Json* f = detail::json_get(*e, "from_id");
    auto from = f ? detail::json_int(*f) : std::nullopt;
    if (!from) return std::unexpected(StoreError::bad_header("coverage: bad from_id"));
    const detail::Json* t = detail::json_get(*e, "to_id");
    auto to = t ? detail::json_int(*t) : std::nullopt;
    if (!to) return std::unexpected(StoreError::bad_header("coverage: bad to_id"));
    const detail::Json* s = detail::json_get(*e, "source");
    auto src = s ? detail::json_str(*s) : std::nullopt;
    CoverageEntry ce;
    if (src && *src == "rec")
      ce.source = CoverageSource::Rec;
    else if (src && *src == "rest")
      ce.source = CoverageSource::Rest;
    else
      return std::unexpected(StoreError::bad_header("coverage: bad source"));
    const detail::Json* p = detail::json_get(*e, "path");
    auto ps = p ? detail::json_str(*p) : std::nullopt;
    if (!ps || !stays_inside(*ps)) return std::unexpected(StoreError::bad_header("coverage: bad path"));
    ce.path = Path(slashes(*ps));
    ce.from_id = *from < 0 ? 0 : uint64_t(*from);
    ce.to_id = *to < 0 ? 0 : uint64_t(*to);
    c.entries.push_back(std::move(ce));
  }
  std::stable_sort(c.entries.begin(), c.entries.end(),
                   [](const CoverageEntry& a, const CoverageEntry& b) { return a.from_id < b.from_id; });
  return std::optional<Coverage>(std::move(c));
}

std::expected<void, StoreError> store_write_coverage(const Path& path, const Coverage& coverage) {
  Path parent = path.parent_path();
  if (parent.empty() || parent == path.root_path())
    return std::unexpected(StoreError::bad_header("coverage: no parent dir"));
  std::error_code ec;
  std::filesystem::create_directories(parent, ec);
  if (ec) return std::unexpected(StoreError::io(ec.value()));
  detail::Json o = detail::json_new_object();
  detail::json_put(o, "session_first_id", detail::json_from_int(int64_t(coverage.session_first_id)));
  detail::Json arr = detail::json_new_array();
  for (auto& e : coverage.entries) {
    std::string p = slashes(e.path.string());
    if (!core::utf8_valid(p)) p.clear();
    detail::Json eo = detail::json_new_object();
    detail::json_put(eo, "from_id", detail::json_from_int(int64_t(e.from_id)));
    detail::json_put(eo, "to_id", detail::json_from_int(int64_t(e.to_id)));
    detail::json_put(eo, "source", detail::json_from_str(e.source == CoverageSource::Rec ? "rec" : "rest"));
    detail::json_put(eo, "path", detail::json_from_str(p));
    detail::json_push(arr, std::move(eo));
  }
  detail::json_put(o, "entries", std::move(arr));
  std::string name = path.filename().string();
  if (name.empty() || name == "." || name == ".." || !core::utf8_valid(name))
    return std::unexpected(StoreError::bad_header("coverage: bad file name"));
  std::string text = detail::json_compact(o);
  return store_write_file_atomic(parent, name, {reinterpret_cast<const uint8_t*>(text.data()), text.size()});
}

}  // namespace qx::store
