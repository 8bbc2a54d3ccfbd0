#pragma once
// The program's own JSON: a value tree, a reader that reports every failure as a
// message and a byte offset, and a compact and a pretty writer. The exact rules
// (which numbers become integers, how floats are written, what is escaped) are
// part of every file format the program writes.
#include <cstddef>
#include <cstdint>
#include <expected>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace qx::core {

struct JsonMember;

// A tagged JSON value. Only the field of the tag is meaningful. An object is a
// plain vector of members in read or insertion order; keys may repeat.
struct JsonValue {
  enum class Tag : uint8_t { Null = 0, Bool = 1, Int = 2, Float = 3, String = 4, Array = 5, Object = 6 };
  Tag tag = Tag::Null;
  bool b = false;
  int64_t i = 0;
  double f = 0.0;
  std::string s;
  std::vector<JsonValue> arr;
  std::vector<JsonMember> obj;

  // User-provided so that value-initialisation (emplace_back()) does not zero-fill
  // the whole record before the members' own initialisers run.
  JsonValue() noexcept;

  bool is_null() const { return tag == Tag::Null; }
  bool is_bool() const { return tag == Tag::Bool; }
  bool is_int() const { return tag == Tag::Int; }
  bool is_float() const { return tag == Tag::Float; }
  bool is_number() const { return tag == Tag::Int || tag == Tag::Float; }
  bool is_string() const { return tag == Tag::String; }
  bool is_array() const { return tag == Tag::Array; }
  bool is_object() const { return tag == Tag::Object; }

  static JsonValue null();
  static JsonValue boolean(bool v);
  static JsonValue integer(int64_t v);
  static JsonValue floating(double v);
  static JsonValue string(std::string v);
  // Empty containers; members and elements are added to `arr` and `obj`.
  static JsonValue array();
  static JsonValue object();
};

struct JsonMember {
  std::string key;
  JsonValue value;
  JsonMember() noexcept {}
  JsonMember(std::string k, JsonValue v) : key(std::move(k)), value(std::move(v)) {}
};

// Defined once JsonMember is complete: the constructor's clean-up path destroys `obj`.
inline JsonValue::JsonValue() noexcept {}

// Deep equality: same tags, and for objects the same members in the same order.
bool operator==(const JsonValue& a, const JsonValue& b);
inline bool operator==(const JsonMember& a, const JsonMember& b) {
  return a.key == b.key && a.value == b.value;
}

// The reader's failure: a static message and the byte offset where it was found.
struct JsonError {
  const char* message = "";
  uint64_t offset = 0;
};

// "JSON error at byte N: message".
std::string json_error_text(const JsonError& e);

// Deepest nesting of arrays and objects the reader accepts.
inline constexpr uint32_t kJsonMaxDepth = 128;

// Whitespace, one value, whitespace; anything after is "trailing characters".
std::expected<JsonValue, JsonError> json_parse(std::string_view text);

// json_parse into `out`, whose nodes, strings and lists are reused where the new text
// has them: a stream of messages of one shape reads without allocating. The result equals
// json_parse's field for field; after an error `out` holds an unspecified valid tree.
std::expected<void, JsonError> json_parse_into(std::string_view text, JsonValue& out);

// Reads one value at `pos` (whitespace before it already skipped) and moves `pos` past it.
std::expected<JsonValue, JsonError> json_parse_value(std::string_view text, size_t& pos, uint32_t depth);

// Compact text: no whitespace between tokens.
std::string json_to_string(const JsonValue& v);
// Pretty text: two-space indentation, one element or member per line, no final newline.
std::string json_to_string_pretty(const JsonValue& v);
// Appends the value's text to `out`; `depth` is the indentation level of the value.
void json_write_value(const JsonValue& v, std::string& out, bool pretty, uint32_t depth);
// Appends a quoted, escaped string.
void json_write_string(std::string& out, std::string_view text);

// First member with exactly that key; none when `v` is not an object or lacks the key.
const JsonValue* json_object_get(const JsonValue& v, std::string_view key);
JsonValue* json_object_get(JsonValue& v, std::string_view key);

// Replaces the first member with the key or appends one; does nothing when `obj` is not an object.
void json_object_insert(JsonValue& obj, std::string_view key, JsonValue value);

// Follows a dotted path ("a.0.b"): array indices are digits, object segments are keys.
const JsonValue* json_get_path(const JsonValue& v, std::string_view path);

// An Int as is; a Float that is integral with magnitude at most 9.2e18; otherwise none.
std::optional<int64_t> json_as_i64(const JsonValue& v);

// A String value holding a copy of the text.
JsonValue json_string_value(std::string_view text);

// An Object with exactly these ten members in this order (literal records).
JsonValue json_object_from_pairs10(std::pair<std::string_view, JsonValue> p0, std::pair<std::string_view, JsonValue> p1,
                                   std::pair<std::string_view, JsonValue> p2, std::pair<std::string_view, JsonValue> p3,
                                   std::pair<std::string_view, JsonValue> p4, std::pair<std::string_view, JsonValue> p5,
                                   std::pair<std::string_view, JsonValue> p6, std::pair<std::string_view, JsonValue> p7,
                                   std::pair<std::string_view, JsonValue> p8,
                                   std::pair<std::string_view, JsonValue> p9);

}  // namespace qx::core
