// JSON reader errors and offsets, number and string rules, writer forms, lookups,
// and the public conformance corpus.
#include <gtest/gtest.h>

#include <cmath>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "core/json.hpp"
#include "core/json_doc.hpp"

namespace qx::core {
namespace {

using Tag = JsonValue::Tag;

// A failed read is recorded without ending the test, and the caller gets a default JsonValue, so
// it can still look at tag, s or f. Its own comparison then usually fails as well, and the first
// message is the one with the reason.
JsonValue parse_ok(std::string_view text) {
  auto r = json_parse(text);
  EXPECT_TRUE(r.has_value()) << text << ": " << (r ? "" : json_error_text(r.error()));
  return r ? std::move(*r) : JsonValue{};
}

// The offset counts bytes from the start of text, not characters. The message is compared by its
// characters, so it must match the reader's wording exactly.
struct ErrorCase {
  std::string text;
  const char* message;
  uint64_t offset;
};

// Three tests share this table: the tree reader checks message and offset directly, the document
// reader is compared with the tree reader on each text, and the streaming test wraps each text as
// an array element. A case added here therefore runs through all three. The static local is built
// on the first call, and the returned reference stays valid after it.
const std::vector<ErrorCase>& error_cases() {
  static const std::vector<ErrorCase> cases = {
      {"", "unexpected end", 0},
      {" \t\r\n", "unexpected end", 4},
      {"1 2", "trailing characters", 2},
      {"[1 2]", "expected ',' or ']'", 3},
      {"[1,]", "unexpected character", 3},
      {"[1", "expected ',' or ']'", 2},
      {"[", "unexpected end", 1},
      {"{\"a\" 1}", "expected ':'", 5},
      {"{\"a\"", "expected ':'", 4},
      {"{1:2}", "expected string key", 1},
      {"{\"a\":1,}", "expected string key", 7},
      {"{\"a\":1", "expected ',' or '}'", 6},
      {"{\"a\":1 \"b\"}", "expected ',' or '}'", 7},
      {"{", "expected string key", 1},
      {"tru", "invalid literal", 0},
      {"[nul]", "invalid literal", 1},
      {"falsy", "invalid literal", 0},
      {"True", "unexpected character", 0},
      {"+1", "unexpected character", 0},
      {".5", "unexpected character", 0},
      {"-", "invalid number", 1},
      {"-a", "invalid number", 1},
      {"012", "invalid number", 3},
      {"-00", "invalid number", 3},
      {"1.", "invalid fraction", 2},
      {"1.e5", "invalid fraction", 2},
      {"1e", "invalid exponent", 2},
      {"1e+", "invalid exponent", 3},
      {"1E-x", "invalid exponent", 3},
      {"\"abc", "unterminated string", 4},
      {"\"a\tb\"", "control character in string", 2},
      {"\"\\", "bad escape", 2},
      {"\"\\x\"", "bad escape", 3},
      {"\"\\u12\"", "short \\u escape", 3},
      {"\"\\u12\"]", "bad hex digit", 3},
      {"\"\\u12", "short \\u escape", 3},
      {"\"\\u12G4\"", "bad hex digit", 3},
      {"\"\\uD83D\"", "lone surrogate", 7},
      {"\"\\uD83Dx\"", "lone surrogate", 7},
      {"\"\\uDE00\"", "lone surrogate", 7},
      {"\"\\uD83D\\u0041\"", "bad low surrogate", 13},
      {"\"\\uD83D\\n\"", "lone surrogate", 7},
      {"\"\\uD83D\\uZZZZ\"", "bad hex digit", 9},
      {"\"a\xff\"", "invalid utf-8", 3},
      {"\"\xc3\"", "invalid utf-8", 2},
      {"\"\xed\xa0\x80\"", "invalid utf-8", 4},      // an encoded surrogate
      {"\"\xc0\xaf\"", "invalid utf-8", 3},          // overlong
      {"\"\xf4\x90\x80\x80\"", "invalid utf-8", 5},  // above U+10FFFF
      {"\xef\xbb\xbf{}", "unexpected character", 0},
      {"[1]x", "trailing characters", 3},
      {"{\"a\":}", "unexpected character", 5},
  };
  return cases;
}

// The document's value as a tree, to compare with the tree reader's.
JsonValue tree_of(const JsonDoc& doc, const JsonDocNode& n) {
  // Each container recurses through its children in document order. Strings and keys are fetched
  // through doc and copied, so the finished tree stays usable after doc is parsed into again.
  switch (n.tag) {
    case Tag::Null:
      return JsonValue::null();
    case Tag::Bool:
      return JsonValue::boolean(n.b);
    case Tag::Int:
      return JsonValue::integer(n.i);
    case Tag::Float:
      return JsonValue::floating(n.f);
    case Tag::String:
      return JsonValue::string(std::string(doc.string(n)));
    case Tag::Array: {
      JsonValue v = JsonValue::array();
      json_doc_each(n, [&](const JsonDocNode& c) { v.arr.push_back(tree_of(doc, c)); });
      return v;
    }
    case Tag::Object: {
      JsonValue v = JsonValue::object();
      // Members are appended without a lookup, so duplicate keys survive in their order, as they
      // do in the tree reader. Inserting by key would merge them and make equal documents compare
      // as different.
      json_doc_each(n, [&](const JsonDocNode& c) { v.obj.emplace_back(std::string(doc.key(c)), tree_of(doc, c)); });
      return v;
    }
  }
  // Reached only if the tag is none of the enumerators handled above.
  return {};
}

// The document reader gives what the tree reader gives: the same value, or the
// same message at the same offset.
void expect_doc_as_tree(std::string_view text, JsonDoc& doc) {
  const auto tree = json_parse(text);
  const auto r = json_doc_parse(text, doc);
  // A failed ASSERT returns from this helper only; the calling test goes on to its next text. It
  // has to come first, because the branches below read error() or the value depending on it.
  ASSERT_EQ(r.has_value(), tree.has_value()) << text;
  if (!tree) {
    EXPECT_STREQ(r.error().message, tree.error().message) << text;
    EXPECT_EQ(r.error().offset, tree.error().offset) << text;
    return;
  }
  // The root's skip must cover the whole node list. In a reused document, nodes left over from an
  // earlier text would make the list longer than the root's span.
  ASSERT_EQ(doc.nodes.size(), doc.root().skip) << text;
  const JsonValue back = tree_of(doc, doc.root());
  EXPECT_TRUE(back == *tree) << text;
  // The written text adds to the equality check: it tells -0.0 from 0.0, which compare equal as
  // doubles.
  EXPECT_EQ(json_to_string(back), json_to_string(*tree)) << text;
}

TEST(JsonRead, ErrorMessagesAndOffsets) {
  const auto& cases = error_cases();
  for (const auto& c : cases) {
    auto r = json_parse(c.text);
    // ASSERT rather than EXPECT, since error() may be read only when the result holds no value.
    ASSERT_FALSE(r.has_value()) << c.text;
    EXPECT_STREQ(r.error().message, c.message) << c.text;
    EXPECT_EQ(r.error().offset, c.offset) << c.text;
  }
  EXPECT_EQ(json_error_text(JsonError{"trailing characters", 2}), "JSON error at byte 2: trailing characters");
}

// The limit is 128 open containers, arrays and objects alike. The error points at the bracket or
// brace that goes one too deep, so with 129 brackets it is the one at offset 128.
TEST(JsonRead, NestingLimit) {
  std::string ok = std::string(128, '[') + std::string(128, ']');
  EXPECT_TRUE(json_parse(ok).has_value());
  std::string deep = std::string(129, '[') + std::string(129, ']');
  auto r = json_parse(deep);
  ASSERT_FALSE(r.has_value());
  EXPECT_STREQ(r.error().message, "nesting too deep");
  EXPECT_EQ(r.error().offset, 128u);
  std::string objs;
  for (int i = 0; i < 129; ++i) objs += "{\"a\":";
  // This text is also cut off, so the depth error has to be raised on the way down, before the end
  // of the input is reached.
  r = json_parse(objs);
  ASSERT_FALSE(r.has_value());
  EXPECT_STREQ(r.error().message, "nesting too deep");
  // Each {"a": takes 5 bytes, so the 129th brace stands at 128 * 5 = 640.
  EXPECT_EQ(r.error().offset, 128u * 5);
  // Far deeper input fails the same way without exhausting the stack.
  EXPECT_FALSE(json_parse(std::string(1000000, '[')).has_value());
}

TEST(JsonRead, Numbers) {
  struct Case {
    const char* text;
    Tag tag;
    int64_t i;
    double f;
  };
  // Plain digits give an Int as long as they fit int64_t and turn into a Float one step past
  // either end. A fraction or an exponent gives a Float even for a whole value, so "1.0" and "1e2"
  // are Floats while "-0" is the Int 0. Exponents out of range are not errors: they read as
  // infinity or zero.
  const Case cases[] = {
      {"9223372036854775807", Tag::Int, INT64_MAX, 0},
      {"-9223372036854775808", Tag::Int, INT64_MIN, 0},
      {"9223372036854775808", Tag::Float, 0, 9223372036854775808.0},
      {"-9223372036854775809", Tag::Float, 0, -9223372036854775809.0},
      {"18446744073709551616", Tag::Float, 0, 18446744073709551616.0},
      {"-0", Tag::Int, 0, 0},
      {"0", Tag::Int, 0, 0},
      {"1e2", Tag::Float, 0, 100.0},
      {"1.0", Tag::Float, 0, 1.0},
      {"1E+2", Tag::Float, 0, 100.0},
      {"-1.5e-3", Tag::Float, 0, -0.0015},
      {"0.1", Tag::Float, 0, 0.1},
      {"1e400", Tag::Float, 0, HUGE_VAL},
      {"-1e400", Tag::Float, 0, -HUGE_VAL},
      {"1e-400", Tag::Float, 0, 0.0},
      {"123456789012345678901234567890e-10", Tag::Float, 0, 12345678901234567890.1234567890},
      {"4.9406564584124654e-324", Tag::Float, 0, 4.9406564584124654e-324},
      {"1e99999999999999999999", Tag::Float, 0, HUGE_VAL},
  };
  for (const auto& c : cases) {
    JsonValue v = parse_ok(c.text);
    ASSERT_EQ(v.tag, c.tag) << c.text;
    if (c.tag == Tag::Int) {
      EXPECT_EQ(v.i, c.i) << c.text;
    } else {
      // Exact comparison is intended: the expected value is the nearest double, and infinities
      // compare equal to HUGE_VAL.
      EXPECT_EQ(v.f, c.f) << c.text;
    }
  }
  // Checked by its sign bit, because -0.0 == 0.0 would let a lost sign pass.
  EXPECT_TRUE(std::signbit(parse_ok("-0.0").f));
}

// Every float reads to the very double strtod gives, bit for bit: seeded random decimals
// around the limits of the exact short-cut (2^53 digits, powers of ten up to 22) and well
// beyond them.
TEST(JsonRead, FloatsMatchStrtod) {
  // The fixed seed makes a failing text come up again on the next run. It must not be zero, since
  // these shifts and xors would then yield zero for good.
  uint64_t state = 0x9E3779B97F4A7C15ull;
  auto next = [&] {
    state ^= state << 13;
    state ^= state >> 7;
    state ^= state << 17;
    return state;
  };
  // Fixed texts for the edges random digits would rarely hit. 9007199254740993 is 2^53 + 1,
  // halfway between two doubles, so a wrong rounding step shows at once. 1e22 is the largest power
  // of ten a double holds exactly and 1e23 is the next one. The list also has the smallest normal,
  // the largest finite and the smallest subnormal double.
  std::vector<std::string> texts = {"9007199254740992.0",
                                    "9007199254740993.0",
                                    "9007199254740993e0",
                                    "1e22",
                                    "1e23",
                                    "123456789e-22",
                                    "123456789e-23",
                                    "0.30000000000000004",
                                    "2.2250738585072014e-308",
                                    "1.7976931348623157e308",
                                    "0.000001",
                                    "5e-324"};
  for (int k = 0; k < 20000; ++k) {
    std::string t = (next() & 1) ? "-" : "";
    const int int_digits = 1 + static_cast<int>(next() % 18);
    // The first digit is drawn from 1 to 9, because the reader refuses a leading zero before
    // further digits, as in "012".
    t += static_cast<char>('1' + next() % 9);
    for (int d = 1; d < int_digits; ++d) t += static_cast<char>('0' + next() % 10);
    if (next() % 4 != 0) {
      t += '.';
      const int frac_digits = 1 + static_cast<int>(next() % 20);
      for (int d = 0; d < frac_digits; ++d) t += static_cast<char>('0' + next() % 10);
    }
    // The draw of 0 to 60 is shifted to exponents from -30 to 30. Together with up to 18 whole and
    // 20 fraction digits this lands on both sides of the short-cut's limits.
    if (next() % 2 == 0) t += "e" + std::to_string(static_cast<int>(next() % 61) - 30);
    // Without a dot or an exponent the text would read as an Int and fail the tag check below, so
    // it is given a fraction.
    if (t.find_first_of(".e") == std::string::npos) t += ".5";
    texts.push_back(t);
  }
  for (const auto& t : texts) {
    JsonValue v = parse_ok(t);
    ASSERT_EQ(v.tag, Tag::Float) << t;
    const double want = std::strtod(t.c_str(), nullptr);
    // The bits are compared instead of the values, so that a wrong sign on zero counts as a
    // difference too.
    uint64_t a, b;
    std::memcpy(&a, &v.f, 8);
    std::memcpy(&b, &want, 8);
    ASSERT_EQ(a, b) << t;
  }
}

// Strings of every length up to 40 with a special byte at every place: the value or the
// error and its offset do not depend on where the byte falls among 16-byte blocks.
TEST(JsonRead, StringsAtEveryAlignment) {
  for (size_t len = 0; len <= 40; ++len) {
    const std::string plain(len, 'a');
    EXPECT_EQ(parse_ok("\"" + plain + "\"").s, plain);
    for (size_t at = 0; at < len; ++at) {
      std::string utf = plain;
      // One byte is replaced by two, so the string grows to len + 1 bytes and what follows the
      // character shifts by one.
      utf.replace(at, 1, "\xC3\xA9");
      EXPECT_EQ(parse_ok("\"" + utf + "\"").s, utf);
      std::string bad = plain;
      bad[at] = '\xC3';  // a lead byte without its continuation
      auto r = json_parse("\"" + bad + "\"");
      ASSERT_FALSE(r.has_value());
      EXPECT_STREQ(r.error().message, "invalid utf-8");
      // The offset is that of the closing quote, wherever the bad byte is: with len 3 the quotes
      // are at 0 and 4, and the error is at 4 for each value of at.
      EXPECT_EQ(r.error().offset, len + 1);
      std::string ctrl = plain;
      ctrl[at] = '\n';
      r = json_parse("\"" + ctrl + "\"");
      ASSERT_FALSE(r.has_value());
      EXPECT_STREQ(r.error().message, "control character in string");
      // Unlike the UTF-8 error, this one names the byte itself; the 1 added is for the opening
      // quote.
      EXPECT_EQ(r.error().offset, at + 1);
      std::string esc = plain;
      esc.replace(at, 1, "\\n");
      std::string want = plain;
      want[at] = '\n';
      EXPECT_EQ(parse_ok("\"" + esc + "\"").s, want);
    }
    // With the closing quote missing, the text is len + 1 bytes long and the error points at its
    // end.
    auto r = json_parse("\"" + plain);
    ASSERT_FALSE(r.has_value());
    EXPECT_STREQ(r.error().message, "unterminated string");
    EXPECT_EQ(r.error().offset, len + 1);
  }
}

TEST(JsonRead, StringsAndEscapes) {
  // The two escapes form one character: 0x10000 + (0x3D << 10) + 0x200 is U+1F600, written as four
  // UTF-8 bytes. The next line shows that the case of the hex digits makes no difference.
  EXPECT_EQ(parse_ok(R"("\ud83d\ude00")").s, "\xF0\x9F\x98\x80");
  EXPECT_EQ(parse_ok(R"("\uD83D\uDE00")").s, "\xF0\x9F\x98\x80");
  EXPECT_EQ(parse_ok(R"("\"\\\/\b\f\n\r\t")").s, "\"\\/\b\f\n\r\t");
  // The length is given because the expected text ends in a zero byte, which a plain literal would
  // lose: 2 + 3 + 1 bytes make 6.
  EXPECT_EQ(parse_ok(R"("\u00e9\u20AC\u0000")").s, std::string("\xC3\xA9\xE2\x82\xAC\0", 6));
  EXPECT_EQ(parse_ok("\"h\xC3\xA9llo \xE2\x82\xAC \xF0\x9F\x98\x80\"").s, "h\xC3\xA9llo \xE2\x82\xAC \xF0\x9F\x98\x80");
  // 0x7F may stand raw in a string; it is not among the control characters the reader refuses.
  EXPECT_EQ(parse_ok("\"\x7F\"").s, "\x7F");
}

TEST(JsonRead, ObjectsKeepDuplicatesAndOrder) {
  JsonValue v = parse_ok(R"({"a":1,"a":2,"b":null})");
  ASSERT_EQ(v.obj.size(), 3u);
  EXPECT_EQ(v.obj[0].key, "a");
  EXPECT_EQ(v.obj[1].key, "a");
  // Lookup returns the first of several equal keys.
  EXPECT_EQ(json_object_get(v, "a")->i, 1);
  // Insert follows the same rule as lookup: it overwrites the first match and leaves the later
  // duplicate at 2. A key not yet present is appended at the end.
  json_object_insert(v, "a", JsonValue::integer(3));
  EXPECT_EQ(v.obj[0].value.i, 3);
  EXPECT_EQ(v.obj[1].value.i, 2);
  json_object_insert(v, "c", JsonValue::boolean(true));
  EXPECT_EQ(v.obj.back().key, "c");
  EXPECT_EQ(json_object_get(v, "zz"), nullptr);

  JsonValue arr = parse_ok("[1]");
  json_object_insert(arr, "a", JsonValue::integer(1));  // not an object: unchanged
  EXPECT_EQ(arr, parse_ok("[1]"));
  EXPECT_EQ(json_object_get(arr, "a"), nullptr);
}

TEST(JsonRead, ParseValueMovesPosition) {
  size_t pos = 2;
  // Reading starts at pos and leaves it just past the value. The array runs from byte 2 to its
  // bracket at 13, so pos becomes 14, and the text before and after it is no error, unlike in
  // json_parse.
  auto r = json_parse_value("x [1, {\"a\":2}] y", pos, 0);
  ASSERT_TRUE(r.has_value());
  EXPECT_EQ(pos, 14u);
  EXPECT_EQ(r->arr.size(), 2u);
  pos = 0;
  // The last argument is the depth already in use. From 127 the outer bracket takes the last free
  // level, and the inner one, at offset 1, is refused.
  auto deep = json_parse_value("[[1]]", pos, 127);
  ASSERT_FALSE(deep.has_value());
  EXPECT_STREQ(deep.error().message, "nesting too deep");
  EXPECT_EQ(deep.error().offset, 1u);
}

TEST(JsonWrite, Floats) {
  struct Case {
    double f;
    const char* text;
  };
  // Numbers are written in plain notation. Whole values below 1e15 get ".0" so that they read back
  // as Floats; from 1e15 on the digits stand alone. JSON has no form for NaN or the infinities, so
  // they become null.
  const Case cases[] = {
      {3.0, "3.0"},
      {-12.0, "-12.0"},
      {5.0, "5.0"},
      {0.0, "0.0"},
      {-0.0, "-0.0"},
      {0.1, "0.1"},
      {1.5, "1.5"},
      {-2.25, "-2.25"},
      {1e20, "100000000000000000000"},
      {1e15, "1000000000000000"},
      {999999999999999.0, "999999999999999.0"},
      {1e-7, "0.0000001"},
      {0.30000000000000004, "0.30000000000000004"},
      {NAN, "null"},
      {HUGE_VAL, "null"},
      {-HUGE_VAL, "null"},
  };
  for (const auto& c : cases) EXPECT_EQ(json_to_string(JsonValue::floating(c.f)), c.text) << c.f;
  // Shortest digits, padded with zeros: never the exact binary expansion.
  EXPECT_EQ(json_to_string(JsonValue::floating(1.7976931348623157e308)), "17976931348623157" + std::string(292, '0'));
  // The shortest digits are 12345; sixteen zeros bring them to the 21 places of the value.
  EXPECT_EQ(json_to_string(JsonValue::floating(1.2345e20)), "123450000000000000000");
  EXPECT_EQ(json_to_string(JsonValue::floating(-1.5e-5)), "-0.000015");
  // The smallest subnormal in plain notation.
  std::string tiny = json_to_string(JsonValue::floating(4.9406564584124654e-324));
  EXPECT_EQ(tiny.substr(0, 4), "0.00");
  // The shortest digits of this value are a single 5, although the source spells it with seventeen
  // digits.
  EXPECT_EQ(tiny.back(), '5');
  EXPECT_EQ(parse_ok(tiny).f, 4.9406564584124654e-324);

  // 1e15 becomes an integer text; 5.0 stays a float.
  EXPECT_EQ(parse_ok(json_to_string(JsonValue::floating(1e15))).tag, Tag::Int);
  EXPECT_EQ(parse_ok(json_to_string(JsonValue::floating(5.0))).tag, Tag::Float);
  // A number too large to read becomes infinity and is then written as null, so reading and
  // writing back does not preserve it.
  EXPECT_EQ(json_to_string(parse_ok("1e400")), "null");
}

// Random 64-bit patterns taken as doubles spread over the whole exponent range, unlike random
// decimals, so very small and very large values come up often.
TEST(JsonWrite, FloatsRoundTrip) {
  uint64_t x = 0x243F6A8885A308D3ull;
  for (int n = 0; n < 20000; ++n) {
    x ^= x << 13;
    x ^= x >> 7;
    x ^= x << 17;
    double f;
    std::memcpy(&f, &x, 8);
    // NaN and infinity are written as null and have no number to read back.
    if (!std::isfinite(f)) continue;
    std::string text = json_to_string(JsonValue::floating(f));
    EXPECT_EQ(text.find_first_of("eE"), std::string::npos) << text;
    JsonValue back = parse_ok(text);
    // A whole value of 1e15 or more is written without ".0" and reads back as an Int while it fits
    // int64_t; the cast turns it into a double again for the comparison.
    double g = back.tag == Tag::Int ? static_cast<double>(back.i) : back.f;
    ASSERT_EQ(g, f) << text;
  }
}

TEST(JsonWrite, StringsEscapes) {
  EXPECT_EQ(json_to_string(json_string_value("a\tb")), "\"a\\tb\"");
  EXPECT_EQ(json_to_string(json_string_value("\x1f")), "\"\\u001f\"");
  EXPECT_EQ(json_to_string(json_string_value("\b\f")), "\"\\u0008\\u000c\"");
  EXPECT_EQ(json_to_string(json_string_value("\"\\\n\r")), "\"\\\"\\\\\\n\\r\"");
  // The explicit length keeps the zero byte; from the literal alone the string would be empty.
  EXPECT_EQ(json_to_string(json_string_value(std::string("\0", 1))), "\"\\u0000\"");
  // Slash, 0x7F and UTF-8 bytes go out unchanged.
  EXPECT_EQ(json_to_string(json_string_value("/\x7F\xC3\xA9")), "\"/\x7F\xC3\xA9\"");
}

TEST(JsonWrite, CompactAndPretty) {
  JsonValue v = parse_ok(R"( { "a" : [ 1 , 2.5 , true , null ] , "b" : { } , "c" : [ ] , "d" : { "e" : "x" } } )");
  EXPECT_EQ(json_to_string(v), R"({"a":[1,2.5,true,null],"b":{},"c":[],"d":{"e":"x"}})");
  // The pretty form indents by two spaces and puts one after each colon. Empty containers stay on
  // one line, and no newline follows the last brace.
  EXPECT_EQ(json_to_string_pretty(v),
            "{\n"
            "  \"a\": [\n"
            "    1,\n"
            "    2.5,\n"
            "    true,\n"
            "    null\n"
            "  ],\n"
            "  \"b\": {},\n"
            "  \"c\": [],\n"
            "  \"d\": {\n"
            "    \"e\": \"x\"\n"
            "  }\n"
            "}");
  EXPECT_EQ(json_to_string_pretty(JsonValue::integer(7)), "7");
  EXPECT_EQ(json_to_string_pretty(parse_ok("[]")), "[]");
}

TEST(JsonAccess, PathsAndIntegers) {
  JsonValue v = parse_ok(R"({"a":[{"b":true}],"7":{"x":1},"arr":[0,1,2,3,4,5,6,7,8,9,10,11]})");
  // This pointer is kept as the reference for the spellings below: comparing addresses proves that
  // they reach the same node, not just an equal one.
  const JsonValue* t = json_get_path(v, "a.0.b");
  ASSERT_NE(t, nullptr);
  EXPECT_TRUE(t->is_bool() && t->b);
  EXPECT_EQ(json_get_path(v, "a.-1"), nullptr);
  EXPECT_EQ(json_get_path(v, "a.x"), nullptr);
  EXPECT_EQ(json_get_path(v, "a.1"), nullptr);
  // Empty segments are skipped, so a path made only of dots, or of nothing, gives the root itself.
  EXPECT_EQ(json_get_path(v, ".."), &v);
  EXPECT_EQ(json_get_path(v, ""), &v);
  EXPECT_EQ(json_get_path(v, ".a..0.b."), t);
  // One plus sign before the digits of an index is accepted; a plus sign alone is not an index.
  EXPECT_EQ(json_get_path(v, "a.+0.b"), t);
  EXPECT_EQ(json_get_path(v, "a.+.b"), nullptr);
  EXPECT_EQ(json_get_path(v, "a.0.b.c"), nullptr);
  EXPECT_EQ(json_get_path(v, "7.x")->i, 1);  // a numeric segment is a key in an object
  // Leading zeros count towards the length limit: this index has 16 digits and is found, while the
  // same number with one more zero is refused.
  EXPECT_EQ(json_get_path(v, "arr.0000000000000011")->i, 11);
  EXPECT_EQ(json_get_path(v, "arr.00000000000000011"), nullptr);  // 17 digits
  EXPECT_EQ(json_get_path(v, "arr.99999999999999999999"), nullptr);

  struct Case {
    const char* text;
    std::optional<int64_t> want;
  };
  // Whole floats convert, but only within 9.2e18 of zero. That is a little inside the int64_t
  // range, so 9.21e18 is refused although it would fit. Strings, booleans and null are not
  // converted.
  const Case ints[] = {
      {"5", 5},
      {"2.0", 2},
      {"2.5", std::nullopt},
      {"-9.2e18", -9200000000000000000},
      {"9.2e18", 9200000000000000000},
      {"9.21e18", std::nullopt},
      {"1e400", std::nullopt},
      {"\"7\"", std::nullopt},
      {"true", std::nullopt},
      {"null", std::nullopt},
  };
  for (const auto& c : ints) EXPECT_EQ(json_as_i64(parse_ok(c.text)), c.want) << c.text;
}

TEST(JsonAccess, ObjectFromPairs) {
  // Pairs are appended as given: the second "a" stays a separate last member, and an empty {}
  // value is written as null.
  JsonValue o = json_object_from_pairs10(
      {"a", JsonValue::integer(1)}, {"b", json_string_value("x")}, {"c", {}}, {"d", JsonValue::boolean(false)},
      {"e", JsonValue::floating(1.5)}, {"f", JsonValue::array()}, {"g", JsonValue::object()},
      {"h", JsonValue::integer(-1)}, {"i", JsonValue::integer(0)}, {"a", JsonValue::integer(2)});
  EXPECT_EQ(json_to_string(o), R"({"a":1,"b":"x","c":null,"d":false,"e":1.5,"f":[],"g":{},"h":-1,"i":0,"a":2})");
}

// Each thread reads with its own scratch stacks; results do not depend on what
// other threads parse at the same time or on a failed parse before.
// Every field of two trees, not only those their tags make meaningful: a reused tree
// must hold exactly what a fresh one holds.
bool same_fields(const JsonValue& a, const JsonValue& b) {
  // The double is compared by its bytes, so -0.0 differs from 0.0 and a NaN equals one with the
  // same bits. The sizes are compared here as well, which keeps the indexing of b in the loops
  // below within range.
  if (a.tag != b.tag || a.b != b.b || a.i != b.i || std::memcmp(&a.f, &b.f, sizeof a.f) != 0 || a.s != b.s ||
      a.arr.size() != b.arr.size() || a.obj.size() != b.obj.size())
    return false;
  for (size_t k = 0; k < a.arr.size(); ++k)
    if (!same_fields(a.arr[k], b.arr[k])) return false;
  for (size_t k = 0; k < a.obj.size(); ++k)
    if (a.obj[k].key != b.obj[k].key || !same_fields(a.obj[k].value, b.obj[k].value)) return false;
  return true;
}

// One tree read again and again, each text changing the shape the one before left: nodes
// turning from containers to scalars and back, lists growing and shrinking, and a failed
// read in between; each read equals a fresh json_parse and fails where it fails.
TEST(JsonRead, IntoAReusedTreeEqualsAFreshRead) {
  // The order matters, since each text meets the tree left by the one before. Some texts come back
  // later, so that a shape is rebuilt after others have replaced it.
  const char* texts[] = {
      R"({"data":[{"service":"LEVELONE_EQUITIES","content":[{"key":"A","1":1.5,"2":[1,2,3]}]}]})",
      R"({"data":[{"service":"BOOK","content":[{"key":"B","2":[{"0":1},{"0":2}],"3":true}]},{"x":null}]})",
      R"({"data":"now a string","extra":{"a":[[],{}],"b":-0.0}})",
      R"([1,2.5,"three",true,false,null,{"k":"v"},[4]])",
      R"({"data":[{"service":"LEVELONE_EQUITIES","content":[{"key":"A","1":1.5,"2":[1,2,3]}]}]})",
      R"({"broken": [1, 2)",
      R"("just a string")",
      R"({"a":{"b":{"c":{"d":[1,{"e":"f"}]}}},"g":12345678901234567890})",
      R"({})",
      R"([])",
      R"({"data":[{"service":"BOOK","content":[{"key":"B","2":[{"0":1},{"0":2}],"3":true}]},{"x":null}]})",
  };
  // Declared outside the loop on purpose: a new tree for each text would test nothing about reuse.
  JsonValue reused;
  for (const char* t : texts) {
    auto fresh = json_parse(t);
    auto r = json_parse_into(t, reused);
    ASSERT_EQ(r.has_value(), fresh.has_value()) << t;
    if (!fresh) {
      EXPECT_EQ(r.error().offset, fresh.error().offset) << t;
      EXPECT_STREQ(r.error().message, fresh.error().message) << t;
      // The tree is not examined after a failed read, but the next text is read into it as it
      // stands.
      continue;
    }
    EXPECT_TRUE(same_fields(reused, *fresh)) << t;
    EXPECT_EQ(json_to_string(reused), json_to_string(*fresh)) << t;
  }
}

TEST(JsonDoc, ReadsAndRefusesAsTheTreeReaderDoes) {
  // Beside ordinary documents the list has keys with escapes, duplicate and empty keys, and the
  // depth limit from both sides: 128 levels are accepted, also when the innermost one is an
  // object, and 200 are refused.
  std::vector<std::string> texts = {
      R"({"symbols":[{"symbol":"BTCUSDT","status":"TRADING","filters":[{"a":"1"},{}],"n":[]}],"x":{}})",
      R"({"a":1,"a":2,"b":{"a":3},"":"","c":[[],[[]],{}]})",
      R"([1,-0,-0.0,2.5,1e3,1E-2,12345678901234567890,-9223372036854775808,9223372036854775807,1e400])",
      R"(["plain","esc\"aped","a\\b\/c","\b\f\n\r\t","\u00e9\u20ac","\ud83d\ude00","mixed \u0041 and more"])",
      "{\"k\\u0031\":\"v\",\"caf\xc3\xa9\":\"\xe2\x82\xac\"}",
      R"(  {"deep":{"a":{"b":{"c":[1,{"d":[true,false,null]}]}}}}  )",
      "\"just a string\"",
      "12",
      "null",
      "[]",
      "{}",
      std::string(200, '[') + std::string(200, ']'),
      std::string(128, '[') + std::string(128, ']'),
      std::string(127, '[') + "{\"a\":1}" + std::string(127, ']'),
  };
  for (const auto& c : error_cases()) texts.push_back(c.text);
  JsonDoc doc;  // one document reused across every text, as a caller may
  for (const std::string& t : texts) expect_doc_as_tree(t, doc);
  // The same document is used once more after the error cases, so these lookups also show that
  // failed reads leave nothing behind.
  ASSERT_TRUE(json_doc_parse(R"({"a":"x","b":[1,2],"c":3})", doc));
  const JsonDocNode* b = json_doc_get(doc, doc.root(), "b");
  ASSERT_NE(b, nullptr);
  // For a container, count is the number of its direct children.
  EXPECT_EQ(b->count, 2u);
  EXPECT_EQ(json_doc_get(doc, doc.root(), "c")->i, 3);
  EXPECT_EQ(json_doc_get(doc, doc.root(), "d"), nullptr);
  EXPECT_EQ(json_doc_get(doc, *b, "a"), nullptr);  // not an object
}

// The document reader finds a string's end in a bit index of the text built 64 bytes at a
// time, a chunk of 64 KiB ahead of it. Strings ending, holding a special byte or cut off on
// either side of a word's edge and of a chunk's edge read as the tree reader reads them.
TEST(JsonDoc, StringsAtEveryEdgeOfItsIndex) {
  // Valid and invalid pieces are mixed, and some change meaning with their neighbours. The lone
  // backslash followed by the b added below is a valid escape, before an 'a' it is a bad one, and
  // before the closing quote it escapes that quote and leaves the string open. No expected results
  // are listed, because the tree reader supplies them.
  const std::vector<std::string> specials = {"\\n", "\\\"", "\\u00e9", "\xC3\xA9", "\xC3", "\x01", "\\", "\\q", "\x80"};
  JsonDoc doc;
  // Padding before the array: a string of `lead` bytes puts what follows near a chunk's
  // edge; there every seventh place is tried.
  for (const size_t lead : {size_t{0}, size_t{65536 - 80}}) {
    // With the long lead the padding string takes lead + 3 bytes, so the tested string opens at
    // offset 65460 + at. Its content starts at 65461 + at, and the chunk's edge at 65536 falls
    // before, inside or after it as at and len grow.
    const std::string pad = lead ? "\"" + std::string(lead, 'p') + "\"," : "";
    for (size_t at = 0; at < 80; at += lead ? 7 : 1) {
      for (size_t len = 0; len < 70; len += lead ? 5 : 3) {
        const std::string head = "[" + pad + std::string(at, ' ') + "\"";
        const std::string plain(len, 'a');
        expect_doc_as_tree(head + plain + "\"]", doc);
        expect_doc_as_tree(head + plain, doc);  // cut off: unterminated
        // The second string shows that the search goes on correctly from where the first one
        // ended, which may be in another word or chunk.
        expect_doc_as_tree(head + plain + "\",\"" + plain + "\"]", doc);
        for (const std::string& sp : specials) {
          expect_doc_as_tree(head + plain + sp + "b\"]", doc);
          expect_doc_as_tree(head + sp + plain + "\"]", doc);
        }
      }
    }
  }
  // Strings spanning whole chunks.
  const std::string long_run(65536 * 3, 'p');
  expect_doc_as_tree("[\"" + long_run + "\",\"a\"]", doc);
  // The escape sits after three full chunks and is followed by three more, so the string's end
  // must be looked for again far from its start.
  expect_doc_as_tree("[\"" + long_run + "\\n" + long_run + "\",\"a\"]", doc);
  expect_doc_as_tree("[\"" + long_run, doc);
}

// The bulk array's elements handed over one at a time.
struct Collected final : JsonDocElementSink {
  std::vector<JsonValue> elements;
  // The element is copied into a tree during the call, because the finished document does not keep
  // it.
  void element(const JsonDoc& doc, const JsonDocNode& e) override { elements.push_back(tree_of(doc, e)); }
};

// A streamed read succeeds and fails where a whole read does, with the same message and
// offset; the sink gets exactly the elements of the root's first member with the key when
// that is an array, and the document holds all else, that array standing empty.
TEST(JsonDoc, StreamedElementsAreTheWholeDocumentsElements) {
  std::vector<std::string> texts = {
      R"({"symbols":[{"symbol":"BTCUSDT","f":[{"a":"1"},{}],"e":"x\ny"},{"s":"\u00e9\ud83d\ude00"},1,"s",[],null]})",
      R"({"timezone":"UTC","symbols":[{"a":"es\"c"},{"b":"pl"},{"c":"\t\u0041"}],"tail":{"symbols":[1]}})",
      R"({"symbols":[1,2],"symbols":[3,4]})",
      R"({"symbols":5,"symbols":[3,4]})",
      R"({"symbols":{"a":[1],"b":{"c":2}},"symbols":[3,4]})",
      R"({"symbol\u0073":[7,8],"x":"\u00e9"})",
      R"({"other":[1],"nested":{"symbols":[1,2]}})",
      R"([{"symbols":[1,2]}])",
      R"({"symbols":[]})",
      R"( { "symbols" : [ 1 , { "k" : "v" } , [ "w" ] ] } )",
      R"({"symbols":[{"a":1},{"b":2},{"c":)",
      R"({"symbols":[{"a":1},{"b":"\x"}]})",
      R"({"symbols":[{"a":1}]} x)",
      R"({"symbols":[1,2]],"b":1})",
      "\"symbols\"",
      "",
  };
  // Each error case becomes the second element, 14 bytes further on. Its message may change too,
  // as the empty text leaves "[1,]", so the whole read supplies the expected error rather than the
  // table.
  for (const auto& c : error_cases()) texts.push_back("{\"symbols\":[1," + c.text + "]}");
  JsonDoc whole, streamed;  // reused across texts, as a caller may
  for (const std::string& t : texts) {
    SCOPED_TRACE(t);
    const auto w = json_doc_parse(t, whole);
    // The sink is new for each text, since it only appends; the two documents are reused.
    Collected sink;
    const auto s = json_doc_parse_streaming(t, "symbols", streamed, sink);
    ASSERT_EQ(s.has_value(), w.has_value());
    if (!w) {
      EXPECT_STREQ(s.error().message, w.error().message);
      EXPECT_EQ(s.error().offset, w.error().offset);
      // On failure only the error is compared. Elements may have been handed over before the bad
      // byte was reached, and their number is not checked.
      continue;
    }
    // Nodes of elements already handed over must not remain in the list behind the root's span.
    ASSERT_EQ(streamed.nodes.size(), streamed.root().skip);
    JsonValue want = tree_of(whole, whole.root());
    std::vector<JsonValue> want_elements;
    if (want.is_object()) {
      for (JsonMember& m : want.obj) {
        if (m.key != "symbols") continue;
        // One step builds both expectations: the elements move to the list for the sink, and the
        // array they leave stays in the tree, empty.
        if (m.value.is_array()) want_elements = std::exchange(m.value.arr, {});
        // The search ends at the first member with the key, array or not. For
        // {"symbols":5,"symbols":[3,4]} the sink must therefore get nothing, and the second array
        // stays in the document.
        break;
      }
    }
    EXPECT_TRUE(sink.elements == want_elements);
    EXPECT_EQ(json_to_string(tree_of(streamed, streamed.root())), json_to_string(want));
  }
}

TEST(JsonRead, ThreadsAndFailuresDoNotShareState) {
  const std::string text = R"({"a":[1,[2,{"b":[3,4]}],"x"],"c":{"d":[{"e":null}]}})";
  const std::string expect = json_to_string(parse_ok(text));
  std::vector<std::thread> threads;
  // Each thread writes only its own slot, and the vector is not resized while they run, so no lock
  // is needed. The counts are checked after the joins.
  std::vector<int> bad(4, 0);
  for (int t = 0; t < 4; ++t) {
    // t is captured by value because the loop changes it; the rest is captured by reference and
    // outlives the threads, which are joined below.
    threads.emplace_back([&, t] {
      for (int n = 0; n < 500; ++n) {
        // The text breaks off four containers deep, so any half-built state left on this thread
        // would disturb the good read that follows at once.
        if (json_parse(R"({"a":[1,[2,{"b":[3,)").has_value()) ++bad[t];
        auto r = json_parse(text);
        if (!r || json_to_string(*r) != expect) ++bad[t];
      }
    });
  }
  for (auto& th : threads) th.join();
  for (int b : bad) EXPECT_EQ(b, 0);
}

// Equal values, except that the writer gives integral floats of 1e15 and more as
// integer text, and infinities as null.
bool same_after_round_trip(const JsonValue& a, const JsonValue& b) {
  // The order of the arguments matters: a is the value that was written and b the one read back. A
  // null is accepted in place of an infinity, not the other way round.
  if (a.tag == Tag::Float && !std::isfinite(a.f)) return b.tag == Tag::Null;
  // An Int may replace a Float only from 1e15 on. If 5.0 came back as 5, the writer would have
  // dropped its ".0", and this returns false.
  if (a.tag == Tag::Float && b.tag == Tag::Int) return std::fabs(a.f) >= 1e15 && a.f == static_cast<double>(b.i);
  if (a.tag != b.tag) return false;
  // Containers are walked by hand because the allowance for floats has to hold at each depth; the
  // plain comparison at the end would refuse them.
  if (a.tag == Tag::Array) {
    if (a.arr.size() != b.arr.size()) return false;
    for (size_t k = 0; k < a.arr.size(); ++k)
      if (!same_after_round_trip(a.arr[k], b.arr[k])) return false;
    return true;
  }
  if (a.tag == Tag::Object) {
    if (a.obj.size() != b.obj.size()) return false;
    for (size_t k = 0; k < a.obj.size(); ++k)
      if (a.obj[k].key != b.obj[k].key || !same_after_round_trip(a.obj[k].value, b.obj[k].value)) return false;
    return true;
  }
  return a == b;
}

// The shared folder: QX_SHARED_DIR, else the folder beside the repository.
std::filesystem::path shared_dir() {
  // Only a missing variable is passed over; one set to an empty text still decides the path. The
  // last fallback depends on the working directory.
  if (const char* shared = std::getenv("QX_SHARED_DIR")) return shared;
  if (const char* source = std::getenv("QX_SOURCE_DIR")) return std::filesystem::path(source) / ".." / "shared";
  return "../shared";
}

TEST(JsonConformance, TestSuiteCorpus) {
  std::filesystem::path dir = shared_dir() / "testdata" / "json-test-suite" / "test_parsing";
  // A missing corpus fails the test instead of skipping it, so a wrong path does not pass
  // unnoticed.
  ASSERT_TRUE(std::filesystem::is_directory(dir)) << "JSON conformance corpus not found at " << dir;
  int y = 0, n = 0, i = 0;
  // The directory's order is not specified, so which tree a file finds here can differ between
  // systems; the result must not depend on it.
  JsonValue reused;
  for (const auto& entry : std::filesystem::directory_iterator(dir)) {
    const std::string name = entry.path().filename().string();
    // Binary mode keeps line endings and stray bytes as they are, so the offsets match the file.
    std::ifstream in(entry.path(), std::ios::binary);
    std::stringstream ss;
    ss << in.rdbuf();
    const std::string text = ss.str();
    auto r = json_parse(text);
    {
      // The same file read into the tree the files before it left.
      auto into = json_parse_into(text, reused);
      EXPECT_EQ(into.has_value(), r.has_value()) << name;
      if (r && into) {
        EXPECT_TRUE(same_fields(reused, *r)) << name;
      }
    }
    {
      // The helper's failures do not name the file, so the trace adds it for this block.
      SCOPED_TRACE(name);
      JsonDoc doc;
      expect_doc_as_tree(text, doc);
    }
    // The prefix gives the verdict: y_ files must be read and n_ files refused. For i_ files
    // either outcome is allowed, so they are only counted, but one that is read must still survive
    // the round trip below.
    if (name.starts_with("y_")) {
      ++y;
      EXPECT_TRUE(r.has_value()) << name << ": " << (r ? "" : json_error_text(r.error()));
    } else if (name.starts_with("n_")) {
      ++n;
      EXPECT_FALSE(r.has_value()) << name << " was accepted";
      if (!r) {
        EXPECT_LE(r.error().offset, text.size()) << name;
        EXPECT_GT(std::strlen(r.error().message), 0u) << name;
      }
    } else if (name.starts_with("i_")) {
      ++i;
    }
    if (r) {
      // Both writers must give text that reads back to the same value, apart from the differences
      // same_after_round_trip allows.
      for (bool pretty : {false, true}) {
        std::string written = pretty ? json_to_string_pretty(*r) : json_to_string(*r);
        auto again = json_parse(written);
        ASSERT_TRUE(again.has_value()) << name << " wrote " << written;
        EXPECT_TRUE(same_after_round_trip(*r, *again)) << name << " wrote " << written;
        // A second round changes nothing more.
        EXPECT_EQ(json_to_string(*again), json_to_string(*json_parse(json_to_string(*again)))) << name;
      }
    }
  }
  // These lower bounds catch an empty or partly copied corpus, with which the loop above would
  // pass without checking much.
  EXPECT_GT(y, 90);
  EXPECT_GT(n, 150);
  EXPECT_GT(i, 20);
}

}  // namespace
}  // namespace qx::core
