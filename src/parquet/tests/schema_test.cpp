// Message texts: parsing, refusals, and the comparison with a file's schema.
#include <gtest/gtest.h>

#include "parquet/reader.hpp"
#include "parquet/schema.hpp"

namespace qx::parquet {
namespace {

// Builds one column entry. The older converted annotation and the logical kind are set
// independently, so a test can give either one, both or neither.
SchemaElement leaf(const std::string& name, PhysicalType t, Repetition r, std::optional<int32_t> conv = {},
                   LogicalKind lk = LogicalKind::None) {
  SchemaElement e;
  e.name = name;
  e.type = t;
  e.repetition = r;
  e.converted_type = conv;
  e.logical.kind = lk;
  return e;
}

TEST(ParquetSchema, ParsesFlatMessages) {
  // The text has a line break, doubled and trailing blanks, and a field that starts right after a
  // semicolon, so parsing must not depend on how the message is spaced.
  auto m = parse_message(
      " message  m_v2 {\n REQUIRED BINARY k (UTF8);OPTIONAL DOUBLE v; REQUIRED INT32 s; "
      "REQUIRED FIXED_LEN_BYTE_ARRAY(16) u; }  ");
  ASSERT_TRUE(m) << m.error().text;
  EXPECT_EQ(m->name, "m_v2");
  ASSERT_EQ(m->fields.size(), 4u);
  EXPECT_EQ(m->fields[0].annotation, "UTF8");
  EXPECT_EQ(m->fields[1].repetition, Repetition::Optional);
  EXPECT_EQ(m->fields[3].type_length, 16);
  // Each text breaks one rule of the grammar: a missing keyword, name or body, no closing
  // semicolon, no repetition, an unknown type, a nested group, an unclosed annotation, trailing
  // text, or a field without a name.
  for (const char* bad :
       {"", "message", "message m", "message m { REQUIRED INT64 a }", "message m { INT64 a; }",
        "message m { REQUIRED NUMBER a; }", "message m { REQUIRED group g { }; }",
        "message m { REQUIRED INT64 a (UTF8; }", "message m { } extra", "message m { REQUIRED INT64 ; }"})
    EXPECT_FALSE(parse_message(bad)) << bad;
}

TEST(ParquetSchema, ComparisonCoversNamesTypesRepetitionAndAnnotations) {
  const auto m = *parse_message("message root { REQUIRED BINARY k (UTF8); OPTIONAL DOUBLE v; }");
  SchemaElement root;
  root.name = "root";
  root.num_children = 2;
  // A file's schema is a flat list with the root first and its columns after it in order, so in
  // the changes below s[0] is the root, s[1] is k and s[2] is v.
  const std::vector<SchemaElement> good = {root,
                                           leaf("k", PhysicalType::ByteArray, Repetition::Required, kConvertedUtf8),
                                           leaf("v", PhysicalType::Double, Repetition::Optional)};
  EXPECT_TRUE(schema_matches_message(good, m));
  // Applies the change to a copy, so each expectation differs from the matching schema by that
  // change alone.
  auto with = [&](auto change) {
    auto s = good;
    change(s);
    return schema_matches_message(s, m);
  };
  // The UTF8 annotation is met by the logical String kind alone, by the converted type alone as in
  // the unchanged list, or by both together.
  EXPECT_TRUE(with([](auto& s) { s[1].converted_type.reset(), s[1].logical.kind = LogicalKind::String; }));
  EXPECT_TRUE(with([](auto& s) { s[1].logical.kind = LogicalKind::String; }));
  EXPECT_FALSE(with([](auto& s) { s[0].name = "schema"; }));
  // With neither form left, k is a bare byte array and no longer meets the UTF8 of the message.
  EXPECT_FALSE(with([](auto& s) { s[1].converted_type.reset(); }));
  EXPECT_FALSE(with([](auto& s) { s[2].repetition = Repetition::Required; }));
  EXPECT_FALSE(with([](auto& s) { s[2].type = PhysicalType::Float; }));
  EXPECT_FALSE(with([](auto& s) { s[2].name = "w"; }));
  // It works the other way too: an annotation the message does not ask for is a mismatch.
  EXPECT_FALSE(with([](auto& s) { s[2].logical.kind = LogicalKind::Integer; }));
  // The root's child count is lowered along with the list, so the schema stays consistent and the
  // refusal comes from the missing column.
  EXPECT_FALSE(with([](auto& s) { s.pop_back(), s[0].num_children = 1; }));
  EXPECT_FALSE(with([](auto& s) { std::swap(s[1], s[2]); }));
}

TEST(ParquetSchema, PatternCells) {
  SchemaElement i = leaf("a", PhysicalType::Int64, Repetition::Optional);
  // The result is empty when the column fits the pattern letter and holds a message otherwise, so
  // EXPECT_FALSE means a fit. A plain INT64 without annotation fits 'i'.
  EXPECT_FALSE(pattern_mismatch(i, 'i'));
  i.logical.kind = LogicalKind::Integer;
  i.logical.bit_width = 64;
  i.logical.is_signed = true;
  i.converted_type = kConvertedInt64;
  EXPECT_FALSE(pattern_mismatch(i, 'i'));
  // The converted type still says signed 64-bit here; the unsigned logical type is enough to
  // refuse the column.
  i.logical.is_signed = false;
  EXPECT_EQ(pattern_mismatch(i, 'i'), "column a is not a 64-bit integer");
  EXPECT_TRUE(pattern_mismatch(leaf("a", PhysicalType::Int32, Repetition::Required), 'i'));
  EXPECT_FALSE(pattern_mismatch(leaf("a", PhysicalType::Double, Repetition::Required), 'f'));
  EXPECT_FALSE(pattern_mismatch(leaf("a", PhysicalType::ByteArray, Repetition::Required, kConvertedUtf8), 's'));
  EXPECT_EQ(pattern_mismatch(leaf("a", PhysicalType::ByteArray, Repetition::Required), 's'), "column a is not a text");
  EXPECT_TRUE(valid_utf8("h\xc3\xa9"));
  // A lead byte without its continuation is refused, and so are the two forms below: ED A0 80
  // would encode the surrogate U+D800, and C0 80 is an overlong form of U+0000.
  EXPECT_FALSE(valid_utf8("\xc3"));
  EXPECT_FALSE(valid_utf8("\xed\xa0\x80"));
  EXPECT_FALSE(valid_utf8("\xc0\x80"));
}

}  // namespace
}  // namespace qx::parquet
