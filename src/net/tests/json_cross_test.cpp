// The scanner against the program's JSON reader on the shared test suite: both accept the same
// documents, and every top-level lookup or array element the scanner hands out is the value the
// reader built.
#include <filesystem>
#include <random>
#include <string>

#include <gtest/gtest.h>

#include "core/json.hpp"
#include "net/json_scan.hpp"
#include "net/tests/peers.hpp"

namespace qx::net {
namespace {

using core::JsonValue;

JsonScanKind kind_of(const JsonValue& v) {
  switch (v.tag) {
    case JsonValue::Tag::Null:
      return JsonScanKind::Null;
    case JsonValue::Tag::Bool:
      return JsonScanKind::Bool;
    case JsonValue::Tag::Int:
    case JsonValue::Tag::Float:
      return JsonScanKind::Number;
    case JsonValue::Tag::String:
      return JsonScanKind::String;
    case JsonValue::Tag::Array:
      return JsonScanKind::Array;
    case JsonValue::Tag::Object:
      return JsonScanKind::Object;
  }
  return JsonScanKind::Missing;
}

// The scanner's field, read back with the reader, is the reader's value.
void expect_same(std::string_view text, const JsonScanField& f, const JsonValue& want, const std::string& where) {
  ASSERT_EQ(f.kind, kind_of(want)) << where;
  switch (f.kind) {
    case JsonScanKind::Bool:
      EXPECT_EQ(f.boolean != 0, want.b) << where;
      break;
    case JsonScanKind::Null:
    case JsonScanKind::Missing:
      break;
    case JsonScanKind::String: {
      // The range holds the string as written: decode it with the reader.
      const std::string quoted = "\"" + std::string(f.in(text)) + "\"";
      auto v = core::json_parse(quoted);
      ASSERT_TRUE(v.has_value()) << where;
      EXPECT_TRUE(*v == want) << where;
      break;
    }
    default: {
      auto v = core::json_parse(f.in(text));
      ASSERT_TRUE(v.has_value()) << where;
      EXPECT_TRUE(*v == want) << where;
    }
  }
}

TEST(JsonCross, ScannerAgreesWithTheReaderOnTheTestSuite) {
  const auto dir = test::shared_dir() / "testdata/json-test-suite/test_parsing";
  ASSERT_TRUE(std::filesystem::exists(dir));
  int compared = 0;
  for (const auto& e : std::filesystem::directory_iterator(dir)) {
    const std::string name = e.path().filename().string();
    if (!name.starts_with("y_") && !name.starts_with("n_")) continue;
    const std::string text = test::slurp(e.path());
    auto tree = core::json_parse(text);
    const bool scanned = json_scan_check_document(text).has_value();
    // The reader's nesting limit (128) is below the scanner's (256); otherwise they agree.
    if (tree.has_value()) {
      EXPECT_TRUE(scanned) << name;
    }
    if (!scanned) {
      EXPECT_FALSE(tree.has_value()) << name;
    }
    if (!tree) continue;
    if (tree->is_object()) {
      for (const auto& m : tree->obj) {
        if (m.key.find_first_of("\\\"") != std::string::npos) continue;
        // The first member with the key wins on both sides.
        const JsonValue* first = core::json_object_get(*tree, m.key);
        if (&m.value != first) continue;
        // Keys written with escapes are matched raw by the scanner: skip keys the text spells otherwise.
        if (text.find("\"" + m.key + "\"") == std::string::npos) continue;
        expect_same(text, json_scan_get(text, m.key), m.value, name + " key " + m.key);
        ++compared;
      }
    } else if (tree->is_array()) {
      auto open = json_scan_top_array(text);
      ASSERT_TRUE(open.has_value()) << name;
      JsonArrayCursor c(text, *open);
      for (const auto& item : tree->arr) {
        auto f = c.next();
        ASSERT_TRUE(f.has_value()) << name;
        expect_same(text, *f, item, name + " element");
        ++compared;
      }
      auto end = c.next();
      ASSERT_TRUE(end.has_value());
      EXPECT_FALSE(end->found()) << name;
    } else {
      auto f = json_scan_value(text);
      ASSERT_TRUE(f.has_value()) << name;
      expect_same(text, *f, *tree, name);
      ++compared;
    }
  }
  EXPECT_GT(compared, 100);
}

// Book-shaped messages (rows of strings, the scanner's fastest path) with random damage: the
// scanner accepts exactly what the reader accepts, and finds the same level arrays.
TEST(JsonCross, DamagedBookMessagesAgreeWithTheReader) {
  std::mt19937_64 rng(17);
  const char damage[] = {
      '"', '\\', ',', '[',  ']',    '{', '}',
      ':', 'x',  ' ', '\t', '\x01', '0'};  // not bytes above 0x7F: the reader checks UTF-8, the scanner does not
  int accepted = 0;
  for (int it = 0; it < 20000; ++it) {
    std::string doc = "{\"e\":\"depthUpdate\",\"b\":[";
    const int rows = int(rng() % 30);
    for (int r = 0; r < rows; ++r) {
      doc += r ? "," : "";
      doc += "[";
      const int cells = 1 + int(rng() % 3);
      for (int c = 0; c < cells; ++c) {
        doc += c ? "," : "";
        std::string cell(rng() % 14, 'a');
        for (auto& ch : cell) ch = char('0' + rng() % 10);
        if (rng() % 25 == 0) cell += "\\n";
        if (rng() % 40 == 0) cell += std::string(70, 'y');  // longer than a mask window
        doc += "\"" + cell + "\"";
      }
      doc += "]";
    }
    doc += "],\"a\":[[\"1\",\"2\"]]}";
    const int hits = int(rng() % 3);
    for (int h = 0; h < hits; ++h) doc[rng() % doc.size()] = damage[rng() % sizeof damage];
    const bool reader = core::json_parse(doc).has_value();
    const bool scanner = json_scan_check_document(doc).has_value();
    ASSERT_EQ(reader, scanner) << ::testing::PrintToString(doc);
    if (!reader) continue;
    ++accepted;
    auto tree = core::json_parse(doc);
    const std::string_view keys[] = {"b", "a"};
    JsonScanField f[2];
    json_scan_get_many(doc, keys, f);
    for (int k = 0; k < 2; ++k) {
      const core::JsonValue* want = core::json_object_get(*tree, keys[k]);
      if (!want) {
        EXPECT_FALSE(f[k].found()) << doc;
        continue;
      }
      expect_same(doc, f[k], *want, doc);
    }
  }
  EXPECT_GT(accepted, 5000);
}

}  // namespace
}  // namespace qx::net
