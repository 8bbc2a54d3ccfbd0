// Fuzzes every reader of the JSON scanner: ranges must stay inside the text, lookups must agree
// with the document check, and the compact-member fast path must agree with the general path.
#include <cstdlib>
#include <string>
#include <string_view>

#include "net/json_scan.hpp"

using namespace qx::net;

namespace {
void check_field(const JsonScanField& f, size_t n) {
  if (f.start > f.end || f.end > n) std::abort();
}
}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const std::string_view text(reinterpret_cast<const char*>(data), size);
  const auto whole = json_scan_value(text);
  if (whole) check_field(*whole, size);
  if (json_scan_check_document(text).has_value() != whole.has_value()) std::abort();
  const auto msg = json_scan_error_message(whole ? JsonScanError{} : whole.error());
  if (msg.message.empty() || msg.offset > size) std::abort();

  const std::string_view keys[] = {"a", "b", "e", "p", "q", "data", "k0"};
  JsonScanField fields[7];
  json_scan_get_many(text, keys, fields);
  for (const auto& f : fields) check_field(f, size);

  // The same members with whitespace around them take the general path: same answers.
  if (whole && whole->kind == JsonScanKind::Object) {
    std::string spaced;
    for (const char c : text) {
      spaced += c;
      if (c == ',' || c == ':') spaced += ' ';
    }
    if (json_scan_check_document(spaced)) {
      JsonScanField g[7];
      json_scan_get_many(spaced, keys, g);
      for (int i = 0; i < 7; ++i) {
        if (fields[i].kind != g[i].kind) {
          // Whitespace inserted inside a string changes only strings' contents, not kinds.
          std::abort();
        }
      }
    }
  }
  for (size_t i = 0; i < size && i < 64; ++i) {
    if (text[i] == '"') {
      if (auto kv = json_scan_key_value(text, i)) {
        if (kv->key_close <= i || kv->value <= kv->key_close || kv->after < kv->value || kv->after >= size)
          std::abort();
      }
    }
    if (text[i] == '[' || text[i] == '{') {
      auto e = json_scan_skip_value(text, i);
      if (e && *e > size) std::abort();
    }
  }
  if (auto open = json_scan_top_array(text)) {
    JsonArrayCursor c(text, *open);
    for (int n = 0; n < 10000; ++n) {
      auto f = c.next();
      if (!f || !f->found()) break;
      check_field(*f, size);
    }
    // Rows read in one pass agree with walking each row with a cursor of its own.
    JsonArrayCursor rows(text, *open);
    JsonArrayCursor plain(text, *open);
    for (int n = 0; n < 10000; ++n) {
      JsonScanField cells[3], row;
      auto r = rows.next_row(cells, row);
      auto f = plain.next();
      if (r.has_value() != f.has_value()) std::abort();
      if (!r || !row.found()) break;
      if (row.kind != f->kind || row.start != f->start || row.end != f->end) std::abort();
      if (row.kind == JsonScanKind::Array) {
        JsonArrayCursor inner(text, row.start);
        for (size_t k = 0; k < *r && k < 3; ++k) {
          auto g = inner.next();
          if (!g || g->kind != cells[k].kind || g->start != cells[k].start || g->end != cells[k].end) std::abort();
        }
      }
    }
  }
  return 0;
}
