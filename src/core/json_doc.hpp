#pragma once
// A read-only JSON document for large answers that are read once: the same
// reader as json_parse (the same values, and the same failures with the same
// messages and offsets), but its nodes sit in one array in document order and
// its strings are views of the text, copied only where an escape changes them.
// The text (under 4 GiB) must outlive the document.
#include <cstdint>
#include <expected>
#include <string>
#include <string_view>
#include <vector>

#include "core/json.hpp"

namespace qx::core {

// One value. A container's elements (or members, each with its key) follow it
// directly; the next sibling of any node is `skip` nodes further on.
struct JsonDocNode {
  static constexpr uint8_t kStrCopied = 1, kKeyCopied = 2;  // the bytes are in `copies`, not in the text
  JsonValue::Tag tag = JsonValue::Tag::Null;
  bool b = false;
  uint8_t copied = 0;
  uint32_t skip = 1;  // nodes of this value, itself included
  union {
    int64_t i = 0;
    double f;
    uint32_t count;  // elements or members of a container
    struct {
      uint32_t off, len;
    } str;
  };
  uint32_t key_off = 0, key_len = 0;
};

struct JsonDoc {
  std::string_view text;
  std::vector<JsonDocNode> nodes;  // nodes[0] is the document's value
  std::string copies;              // strings whose escapes were resolved
  std::vector<uint64_t> index;     // the reader's bit index of the text, kept for the next read

  const JsonDocNode& root() const { return nodes[0]; }
  std::string_view string(const JsonDocNode& n) const {
    return ((n.copied & JsonDocNode::kStrCopied) ? std::string_view(copies) : text).substr(n.str.off, n.str.len);
  }
  // The key of a member of an object.
  std::string_view key(const JsonDocNode& n) const {
    return ((n.copied & JsonDocNode::kKeyCopied) ? std::string_view(copies) : text).substr(n.key_off, n.key_len);
  }
};

// Calls f with each element (or member) of a container, in order.
template <class F>
void json_doc_each(const JsonDocNode& container, F&& f) {
  const JsonDocNode* c = &container + 1;
  for (uint32_t k = 0; k < container.count; ++k, c += c->skip) f(*c);
}

// Reads a whole text as json_parse does into `doc`, whose storage is reused. After
// an error `doc` holds an unspecified document.
std::expected<void, JsonError> json_doc_parse(std::string_view text, JsonDoc& doc);

// Receives the elements of one array of a document as they are read.
class JsonDocElementSink {
 public:
  virtual ~JsonDocElementSink() = default;
  // `e` and everything under it are valid only during the call.
  virtual void element(const JsonDoc& doc, const JsonDocNode& e) = 0;
};

// json_doc_parse for an answer whose bulk is one array: the value of the root object's
// first member called `key`. Each element of that array goes to `sink` as soon as it is
// read and is then dropped, so the document holds one at a time, and the array stands
// empty in `doc` afterwards. The whole text is still read, and it fails exactly as
// json_doc_parse does: elements before the failure have already been handed over, and
// the caller discards what it made of them.
std::expected<void, JsonError> json_doc_parse_streaming(std::string_view text, std::string_view key, JsonDoc& doc,
                                                        JsonDocElementSink& sink);

// The first member with exactly that key; none when `obj` is not an object or lacks it.
const JsonDocNode* json_doc_get(const JsonDoc& doc, const JsonDocNode& obj, std::string_view key);

}  // namespace qx::core
