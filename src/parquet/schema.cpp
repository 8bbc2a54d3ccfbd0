// Message text grammar (blanks between tokens are free):
//   message := "message" NAME "{" field* "}"
//   field   := REPETITION TYPE NAME [ "(" ANNOTATION ")" ] ";"
//   REPETITION: REQUIRED | OPTIONAL | REPEATED
//   TYPE: BOOLEAN | INT32 | INT64 | INT96 | FLOAT | DOUBLE | BINARY | BYTE_ARRAY |
//         FIXED_LEN_BYTE_ARRAY "(" digits ")"
//   NAME, ANNOTATION: letters, digits and "_" (annotations may carry "(...)" arguments,
//   kept verbatim).
#include "parquet/schema.hpp"

#include <algorithm>
#include <cctype>

namespace qx::parquet {

namespace {

// A cursor over the message text that parse_message drives. It does not copy the text, so the
// views word() returns last only as long as the caller's text.
struct Lexer {
  std::string_view s;
  size_t i = 0;
  void blanks() {
    while (i < s.size() && (s[i] == ' ' || s[i] == '\t' || s[i] == '\n' || s[i] == '\r')) ++i;
  }
  // Consumes `c` if it is the next token and tells whether it did. On a mismatch only the blanks
  // are skipped, so the caller can try another token at the same place.
  bool punct(char c) {
    blanks();
    if (i < s.size() && s[i] == c) {
      ++i;
      return true;
    }
    return false;
  }
  // Takes the longest run of letters, digits, "_" and "-". An empty result means that punctuation
  // or the end of the text comes next, which is how parse_message notices a missing token.
  std::string_view word() {
    blanks();
    const size_t from = i;
    while (i < s.size() && (std::isalnum(static_cast<unsigned char>(s[i])) || s[i] == '_' || s[i] == '-')) ++i;
    return s.substr(from, i - from);
  }
};

ParquetError bad(std::string text) {
  return ParquetError{ParquetErrc::Schema, std::move(text)};
}

// Matches the exact upper-case spelling; BINARY and BYTE_ARRAY give the same type. Any other word
// gives nullopt, which parse_message turns into an error.
std::optional<PhysicalType> type_of(std::string_view w) {
  if (w == "BOOLEAN") return PhysicalType::Boolean;
  if (w == "INT32") return PhysicalType::Int32;
  if (w == "INT64") return PhysicalType::Int64;
  if (w == "INT96") return PhysicalType::Int96;
  if (w == "FLOAT") return PhysicalType::Float;
  if (w == "DOUBLE") return PhysicalType::Double;
  if (w == "BINARY" || w == "BYTE_ARRAY") return PhysicalType::ByteArray;
  if (w == "FIXED_LEN_BYTE_ARRAY") return PhysicalType::FixedLenByteArray;
  return std::nullopt;
}

bool is_string_annotation(std::string_view a) {
  return a == "UTF8" || a == "STRING";
}

}  // namespace

// Recursion-free descent over the grammar above, one field per turn of the loop. The first token
// that does not fit ends the parse with a Schema error, and no partial message is returned.
std::expected<MessageSchema, ParquetError> parse_message(std::string_view text) {
  Lexer lx{text};
  MessageSchema m;
  if (lx.word() != "message") return std::unexpected(bad("a message text starts with \"message\""));
  m.name = std::string(lx.word());
  if (m.name.empty()) return std::unexpected(bad("the message has no name"));
  if (!lx.punct('{')) return std::unexpected(bad("expected \"{\" after the message name"));
  for (;;) {
    // At the end of the text this fails and the next word is empty, so an unclosed message ends in
    // the repetition error instead of looping on.
    if (lx.punct('}')) break;
    MessageField f;
    const std::string_view rep = lx.word();
    if (rep == "REQUIRED")
      f.repetition = Repetition::Required;
    else if (rep == "OPTIONAL")
      f.repetition = Repetition::Optional;
    else if (rep == "REPEATED")
      f.repetition = Repetition::Repeated;
    else
      return std::unexpected(bad("expected a repetition or \"}\""));
    const std::string_view tw = lx.word();
    // Tested before type_of, which would otherwise report a group as an unknown type.
    if (tw == "group") return std::unexpected(bad("nested groups are not supported"));
    const auto t = type_of(tw);
    if (!t) return std::unexpected(bad("unknown type \"" + std::string(tw) + "\""));
    f.type = *t;
    if (f.type == PhysicalType::FixedLenByteArray) {
      if (!lx.punct('(')) return std::unexpected(bad("a fixed length needs its length"));
      const std::string_view n = lx.word();
      // Nine digits at most keep the value within 999999999, so std::stoi cannot go out of range;
      // the digit test also rejects the letters, "_" and "-" that word() lets through.
      if (n.empty() || n.size() > 9 || !std::all_of(n.begin(), n.end(), [](char c) { return c >= '0' && c <= '9'; }))
        return std::unexpected(bad("bad fixed length"));
      f.type_length = std::stoi(std::string(n));
      if (!lx.punct(')')) return std::unexpected(bad("expected \")\""));
    }
    f.name = std::string(lx.word());
    if (f.name.empty()) return std::unexpected(bad("a field has no name"));
    if (lx.punct('(')) {
      lx.blanks();
      // `lx.i` indexes `text` directly, as the lexer views the same characters. For
      // "DECIMAL(9,2))" the depth goes 1, 2, 1, 0, and the loop stops one past the last ")".
      const size_t from = lx.i;
      int depth = 1;
      while (lx.i < text.size() && depth > 0) {
        if (text[lx.i] == '(') ++depth;
        if (text[lx.i] == ')') --depth;
        ++lx.i;
      }
      if (depth != 0) return std::unexpected(bad("unclosed annotation"));
      // The extra 1 leaves out the closing ")". Empty parentheses give an empty annotation, the
      // same as having none.
      std::string_view a = text.substr(from, lx.i - 1 - from);
      while (!a.empty() && a.back() == ' ') a.remove_suffix(1);
      f.annotation = std::string(a);
    }
    if (!lx.punct(';')) return std::unexpected(bad("expected \";\" after field " + f.name));
    m.fields.push_back(std::move(f));
  }
  lx.blanks();
  if (lx.i != text.size()) return std::unexpected(bad("text after the message"));
  return m;
}

std::vector<ColumnDescription> message_columns(const MessageSchema& m) {
  std::vector<ColumnDescription> out;
  out.reserve(m.fields.size());
  for (const MessageField& f : m.fields) {
    ColumnDescription d;
    d.name = f.name;
    d.type = f.type;
    d.repetition = f.repetition;
    // Sets both the converted and the logical form, either of which schema_matches_message
    // accepts; with other annotations neither is set.
    if (is_string_annotation(f.annotation)) {
      d.converted_type = kConvertedUtf8;
      d.logical.kind = LogicalKind::String;
    }
    out.push_back(std::move(d));
  }
  return out;
}

// Compares in order: element 0 is the root, so field i is matched with element i + 1. The size is
// checked first, which keeps that index in range.
bool schema_matches_message(const std::vector<SchemaElement>& file_schema, const MessageSchema& m) {
  if (file_schema.empty() || file_schema[0].name != m.name) return false;
  if (file_schema.size() != m.fields.size() + 1) return false;
  if (file_schema[0].num_children != int32_t(m.fields.size())) return false;
  for (size_t i = 0; i < m.fields.size(); ++i) {
    const SchemaElement& e = file_schema[i + 1];
    const MessageField& f = m.fields[i];
    if (e.name != f.name || !e.type || *e.type != f.type || e.num_children != 0) return false;
    // An element without a repetition counts as REQUIRED.
    if (e.repetition.value_or(Repetition::Required) != f.repetition) return false;
    if (f.type == PhysicalType::FixedLenByteArray && e.type_length != f.type_length) return false;
    const bool converted_utf8 = e.converted_type == kConvertedUtf8;
    const bool logical_string = e.logical.kind == LogicalKind::String;
    if (f.annotation.empty()) {
      if (e.converted_type || e.logical.kind != LogicalKind::None) return false;
    } else if (is_string_annotation(f.annotation)) {
      // One string form is enough, but the other must then be absent or agree: converted UTF8 with
      // no logical type matches, while converted UTF8 beside a different logical type does not.
      // UTF8 and STRING in the message are interchangeable here.
      if (!(converted_utf8 || logical_string)) return false;
      if (e.converted_type && !converted_utf8) return false;
      if (e.logical.kind != LogicalKind::None && !logical_string) return false;
    } else {
      return false;  // no message of ours carries other annotations
    }
  }
  return true;
}

}  // namespace qx::parquet
