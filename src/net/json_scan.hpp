#pragma once
// Non-allocating JSON scanner for messages from exchanges and data services: validates syntax,
// skips values and hands out the kind and raw byte range of the values a caller asks for.
#include <cstddef>
#include <cstdint>
#include <expected>
#include <optional>
#include <span>
#include <string_view>

namespace qx::net {

// One 64-bit word: low 48 bits the byte offset of the error, high 16 bits its code (0..18).
struct JsonScanError {
  uint64_t bits = 0;
  uint64_t offset() const { return bits & 0xFFFF'FFFF'FFFFull; }
  uint16_t code() const { return uint16_t(bits >> 48); }
  friend bool operator==(JsonScanError, JsonScanError) = default;
};

enum class JsonScanKind : uint8_t { String = 0, Number = 1, Bool = 2, Null = 3, Object = 4, Array = 5, Missing = 255 };

// One value read from a text: its kind, the bool for Bool, and its byte range [start, end).
// String: the bytes between the quotes, escapes as written; Number: its text; Object and Array:
// from the opening to the matching closing bracket inclusive; Bool, Null, Missing: empty range.
struct JsonScanField {
  JsonScanKind kind = JsonScanKind::Missing;
  uint8_t boolean = 0;
  size_t start = 0;
  size_t end = 0;
  std::string_view in(std::string_view text) const { return text.substr(start, end - start); }
  bool found() const { return kind != JsonScanKind::Missing; }
};

// The class of a compact member's value.
enum class JsonValueClass : uint8_t { String, Number, True, False, Null };

// A compact member recognised by the fast path: offsets into the text.
struct JsonKeyValue {
  size_t key_close;  // the key's closing quote
  size_t value;      // first byte of the value (the opening quote of a string)
  size_t after;      // the "," or "}" after the value
  JsonValueClass cls;
};

// Builds an error word from an offset and a code.
inline JsonScanError json_scan_pack_err(uint64_t offset, uint16_t code) {
  return JsonScanError{(uint64_t(code) << 48) | (offset & 0xFFFF'FFFF'FFFFull)};
}
inline JsonScanError json_scan_err_eof(uint64_t offset) {
  return json_scan_pack_err(offset, 0);
}
inline JsonScanError json_scan_err_expected_value(uint64_t offset) {
  return json_scan_pack_err(offset, 13);
}

struct JsonScanMessage {
  std::string_view message;
  uint64_t offset;
};
// The message of an error (codes above 18 read as "unexpected end of input") and its offset.
JsonScanMessage json_scan_error_message(JsonScanError e);

// Reads the one value of a text (leading and trailing whitespace allowed).
std::expected<JsonScanField, JsonScanError> json_scan_value(std::string_view text);
// Checks a whole text as json_scan_value does, without the field.
std::expected<void, JsonScanError> json_scan_check_document(std::string_view text);
// From the offset of a "{" or "[": the offset just after its matching closer.
std::expected<size_t, JsonScanError> json_scan_skip_value(std::string_view text, size_t offset);
// From the offset of a backslash inside a string: the offset after the escape.
std::expected<size_t, JsonScanError> json_scan_escape(std::string_view text, size_t offset);
// The compact-member test at the opening quote of a key; nullopt leaves the member to the general path.
std::optional<JsonKeyValue> json_scan_key_value(std::string_view text, size_t offset);

// Looks up top-level members of an object: fields[i] receives the first value of keys[i] (raw key
// bytes compared), Missing when absent; stops once all are found or at the first syntax error.
// fields must be at least as long as keys. When object_end is given it receives the offset just
// after the object's closing brace when the walk reached it (every member read and sound), else
// SIZE_MAX (stopped early or at a defect).
void json_scan_get_many(std::string_view text, std::span<const std::string_view> keys, std::span<JsonScanField> fields,
                        size_t* object_end = nullptr);
// One-key form of json_scan_get_many.
JsonScanField json_scan_get(std::string_view text, std::string_view key);

// Walks the elements of an array: construct with the text and the offset of its "[", then call
// next() until it returns a Missing field (the end) or an error. Elements are read as by
// json_scan_value, objects and arrays skipped whole.
class JsonArrayCursor {
 public:
  JsonArrayCursor(std::string_view text, size_t open_offset) : text_(text), pos_(open_offset) {}
  std::expected<JsonScanField, JsonScanError> next();
  // Like next() for an element that is itself an array (a [price, size] level): reads the
  // element in one pass, filling cells with its first elements; returns how many elements it
  // has (cells beyond cells.size() are checked, not stored) and sets row to the element. At the
  // end of the array row is Missing; an element that is not an array is returned in row with 0.
  std::expected<size_t, JsonScanError> next_row(std::span<JsonScanField> cells, JsonScanField& row);

 private:
  // Every row next_row's compact-pair path does not take: cursor steps, other rows, errors.
  [[gnu::noinline]] std::expected<size_t, JsonScanError> row_general(std::span<JsonScanField> cells,
                                                                     JsonScanField& row);
  std::string_view text_;
  size_t pos_;
  bool started_ = false;
  bool done_ = false;
};

// For callers that walk a top-level array: checks that the text begins with "[" (after
// whitespace) and returns its offset, or "expected array".
std::expected<size_t, JsonScanError> json_scan_top_array(std::string_view text);
// Checks that only whitespace follows offset ("trailing bytes after value" otherwise).
std::expected<void, JsonScanError> json_scan_expect_end(std::string_view text, size_t offset);

}  // namespace qx::net
