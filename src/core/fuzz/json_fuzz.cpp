// libFuzzer target for the JSON reader: any input either fails with an error
// inside the text or gives a value that the writer turns into text that reads
// back to the same value; a read into the tree the inputs before it left agrees
// with a fresh read, and the document reader gives the same value or the same
// failure; a streamed read of the document gives the same failure, or the same document
// with its bulk array's elements handed over one by one.
#include <cmath>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "core/json.hpp"
#include "core/json_doc.hpp"

namespace {

using qx::core::JsonValue;
using Tag = JsonValue::Tag;

// Equal after a write and a read: integral floats of 1e15 and more come back as
// integers and infinities as null.
bool same(const JsonValue& a, const JsonValue& b) {
  if (a.tag == Tag::Float && !std::isfinite(a.f)) return b.tag == Tag::Null;
  if (a.tag == Tag::Float && b.tag == Tag::Int) return std::fabs(a.f) >= 1e15 && a.f == static_cast<double>(b.i);
  if (a.tag != b.tag) return false;
  switch (a.tag) {
    case Tag::Array:
      if (a.arr.size() != b.arr.size()) return false;
      for (size_t k = 0; k < a.arr.size(); ++k)
        if (!same(a.arr[k], b.arr[k])) return false;
      return true;
    case Tag::Object:
      if (a.obj.size() != b.obj.size()) return false;
      for (size_t k = 0; k < a.obj.size(); ++k)
        if (a.obj[k].key != b.obj[k].key || !same(a.obj[k].value, b.obj[k].value)) return false;
      return true;
    default:
      return a == b;
  }
}

// The document's node as a tree.
JsonValue tree_of(const qx::core::JsonDoc& doc, const qx::core::JsonDocNode& n) {
  JsonValue v;
  v.tag = n.tag;
  switch (n.tag) {
    case Tag::Bool:
      v.b = n.b;
      break;
    case Tag::Int:
      v.i = n.i;
      break;
    case Tag::Float:
      v.f = n.f;
      break;
    case Tag::String:
      v.s = doc.string(n);
      break;
    case Tag::Array:
      qx::core::json_doc_each(n, [&](const qx::core::JsonDocNode& c) { v.arr.push_back(tree_of(doc, c)); });
      break;
    case Tag::Object:
      qx::core::json_doc_each(
          n, [&](const qx::core::JsonDocNode& c) { v.obj.emplace_back(std::string(doc.key(c)), tree_of(doc, c)); });
      break;
    case Tag::Null:
      break;
  }
  return v;
}

// Elements of a streamed read, as trees.
struct Collected final : qx::core::JsonDocElementSink {
  std::vector<JsonValue> elements;
  void element(const qx::core::JsonDoc& doc, const qx::core::JsonDocNode& e) override {
    elements.push_back(tree_of(doc, e));
  }
};

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  std::string_view text(reinterpret_cast<const char*>(data), size);
  auto r = qx::core::json_parse(text);
  static JsonValue reused;
  const auto into = qx::core::json_parse_into(text, reused);
  if (into.has_value() != r.has_value()) std::abort();
  if (r && !(reused == *r)) std::abort();
  static qx::core::JsonDoc doc;
  const auto read = qx::core::json_doc_parse(text, doc);
  if (read.has_value() != r.has_value()) std::abort();
  if (!r && (read.error().offset != r.error().offset || std::strcmp(read.error().message, r.error().message) != 0))
    std::abort();
  if (r && (doc.root().skip != doc.nodes.size() || !(tree_of(doc, doc.root()) == *r))) std::abort();
  {
    // Streamed by the root's first key, so that every object input streams something.
    const std::string key = r && r->is_object() && !r->obj.empty() ? r->obj[0].key : "a";
    static qx::core::JsonDoc streamed;
    Collected sink;
    const auto s = qx::core::json_doc_parse_streaming(text, key, streamed, sink);
    if (s.has_value() != r.has_value()) std::abort();
    if (!r && (s.error().offset != r.error().offset || std::strcmp(s.error().message, r.error().message) != 0))
      std::abort();
    if (r) {
      JsonValue want = *r;
      std::vector<JsonValue> elements;
      if (want.is_object() && !want.obj.empty() && want.obj[0].value.is_array())
        elements = std::exchange(want.obj[0].value.arr, {});
      if (streamed.root().skip != streamed.nodes.size() || !(tree_of(streamed, streamed.root()) == want) ||
          !(sink.elements == elements))
        std::abort();
    }
  }
  if (!r) {
    if (r.error().offset > size || r.error().message == nullptr) std::abort();
    return 0;
  }
  for (bool pretty : {false, true}) {
    std::string out = pretty ? qx::core::json_to_string_pretty(*r) : qx::core::json_to_string(*r);
    auto again = qx::core::json_parse(out);
    if (!again || !same(*r, *again)) std::abort();
  }
  // Paths taken from the input itself must never fault.
  (void)qx::core::json_get_path(*r, text.substr(0, 64));
  (void)qx::core::json_as_i64(*r);
  return 0;
}
