/*
 * Checks the JSON scanner in two ways: tables pin error codes, byte offsets and field ranges, and
 * randomized tests compare its fast paths with slower ways of reading the same data. Compact text
 * is held against spaced text, row reading against an element walk, and the end reported by a
 * lookup against a skip of the whole value. A field is a kind plus a range, so it must be read
 * back with in() on the very text that was scanned. The generators have fixed seeds, which makes a
 * failing round repeatable. A shared suite of accepted and refused documents closes the set.
 */
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <random>
#include <sstream>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "net/json_scan.hpp"
#include "net/tests/test_env.hpp"

namespace qx::net {
namespace {

struct ErrCase {
  std::string text;
  uint16_t code;
  // Counted in bytes from 0; where the input simply stops, it can equal the length of the text, as
  // for "[" with offset 1.
  uint64_t offset;
};

// nested(2) is "[[]]": the depth is the number of brackets open at the innermost point.
std::string nested(int depth) {
  return std::string(size_t(depth), '[') + std::string(size_t(depth), ']');
}

TEST(JsonScan, ErrorCodesAndOffsets) {
  // The offset names the byte that decides the error. "[1,]" gives 3, the bracket found where a
  // value was due; a bad escape is reported at its backslash, so "\x" inside quotes gives 1; a
  // misspelled literal is reported at its first letter, so "[nul]" also gives 1.
  const std::vector<ErrCase> cases = {
      {"", 0, 0},
      {"  \n\t", 0, 4},
      {"}", 13, 0},
      {"1 x", 18, 2},
      {"\"ab\\", 0, 4},
      {"\"\\u12", 3, 1},
      {"\"\\u12g4\"", 4, 1},
      {"\"\\x\"", 5, 1},
      {"\"a\tb\"", 1, 2},
      {"\"abc", 2, 4},
      {"-", 6, 1},
      {"-a", 6, 1},
      {"1.", 7, 1},
      {"1.e5", 7, 1},
      {"1e", 8, 2},
      {"1e+", 8, 3},
      {"01", 6, 1},
      {"1a", 6, 1},
      {"1e5e5", 6, 3},
      {"tru", 9, 0},
      {"[nul]", 9, 1},
      {"[1,]", 13, 3},
      {"{\"a\":1,}", 12, 7},
      {"[1}", 14, 2},
      {"{\"a\":1]", 15, 6},
      {"{\"a\" 1}", 11, 5},
      {"{1:2}", 12, 1},
      {"[1 2]", 14, 3},
      {"[", 0, 1},
      {"{\"a\":", 0, 5},
      {nested(257), 10, 256},
  };
  for (const auto& c : cases) {
    const auto r = json_scan_value(c.text);
    ASSERT_FALSE(r.has_value()) << c.text;
    EXPECT_EQ(r.error().code(), c.code) << c.text;
    EXPECT_EQ(r.error().offset(), c.offset) << c.text;
    // The document check must refuse the same texts, so that the two entry points cannot drift
    // apart.
    EXPECT_FALSE(json_scan_check_document(c.text).has_value());
  }
  // 256 levels are the most that pass; the table's last row has 257 and fails at offset 256, which
  // is the 257th bracket.
  EXPECT_TRUE(json_scan_value(nested(256)).has_value());
}

TEST(JsonScan, FieldsAndMessages) {
  const std::string t = " {\"a\": [1, {\"b\": null}], \"s\": \"x\\\"y\"} ";
  const auto r = json_scan_value(t);
  ASSERT_TRUE(r.has_value());
  EXPECT_EQ(r->kind, JsonScanKind::Object);
  // The range of a value leaves out the whitespace around it, here one blank at either end.
  EXPECT_EQ(r->in(t), t.substr(1, t.size() - 2));
  // For a string the range lies between the quotes and keeps escapes as written: the result is the
  // four characters a, backslash, n, b, not a line break.
  EXPECT_EQ(json_scan_value("\"a\\nb\"")->in("\"a\\nb\""), "a\\nb");
  EXPECT_EQ(json_scan_value("-1.5e+3 ")->in("-1.5e+3 "), "-1.5e+3");
  EXPECT_EQ(json_scan_value("true")->boolean, 1);
  EXPECT_EQ(json_scan_value("false")->kind, JsonScanKind::Bool);
  EXPECT_EQ(json_scan_value("null")->kind, JsonScanKind::Null);

  // The offset comes first and the code second, so (7, 14) is code 14 at byte 7; swapped arguments
  // would still compile.
  EXPECT_EQ(json_scan_error_message(json_scan_pack_err(7, 14)).message, "expected ',' or ']'");
  EXPECT_EQ(json_scan_error_message(json_scan_pack_err(7, 14)).offset, 7u);
  EXPECT_EQ(json_scan_error_message(json_scan_pack_err(1, 18)).message, "trailing bytes after value");
  // Code 19 is one above the highest code in these tests and still yields a message.
  EXPECT_EQ(json_scan_error_message(json_scan_pack_err(1, 19)).message, "unexpected end of input");
  EXPECT_EQ(json_scan_error_message(json_scan_pack_err(3, 3)).message, "truncated \\u escape");
  EXPECT_EQ(json_scan_err_expected_value(5).code(), 13);
  EXPECT_EQ(json_scan_err_eof(5).code(), 0);
}

TEST(JsonScan, LookupsTakeFirstValueAndStopEarly) {
  const std::string t = R"({"e":"trade","p":"1.50","q":3,"dup":1,"dup":2,"o":{"x":[1]},"arr":[1,2],"b":true})";
  const std::string_view keys[] = {"p", "q", "dup", "o", "arr", "b", "none"};
  JsonScanField f[7];
  // Results are stored by the position of the key in the list, not by its place in the text, so f
  // needs as many entries as keys.
  json_scan_get_many(t, keys, f);
  EXPECT_EQ(f[0].kind, JsonScanKind::String);
  EXPECT_EQ(f[0].in(t), "1.50");
  EXPECT_EQ(f[1].in(t), "3");
  EXPECT_EQ(f[2].in(t), "1");
  // Nested values come back as raw text with their brackets, ready to be scanned again.
  EXPECT_EQ(f[3].in(t), "{\"x\":[1]}");
  EXPECT_EQ(f[4].in(t), "[1,2]");
  EXPECT_EQ(f[5].boolean, 1);
  EXPECT_EQ(f[6].kind, JsonScanKind::Missing);

  // An array text yields Missing for every key.
  EXPECT_FALSE(json_scan_get("[{\"p\":1}]", "p").found());
  // Keys found before a later syntax error are kept.
  const std::string broken = R"({"a":1,"b":"x", "c": tru})";
  const std::string_view ab[] = {"a", "b"};
  JsonScanField g[2];
  json_scan_get_many(broken, ab, g);
  EXPECT_EQ(g[0].in(broken), "1");
  EXPECT_EQ(g[1].in(broken), "x");
  // The value "tru" is itself the syntax error, so its key has no value to report and stays
  // Missing.
  EXPECT_FALSE(json_scan_get(broken, "c").found());
  // A key written with an escape matches only the same escape.
  const std::string esc = R"({"\u0070":1,"p":2})";
  // The first key would decode to "p" as well, but keys are compared as written, so the lookup
  // passes over it and finds 2.
  EXPECT_EQ(json_scan_get(esc, "p").in(esc), "2");
  EXPECT_EQ(json_scan_get(esc, "\\u0070").in(esc), "1");
}

// Builds a random object; compact form exercises the fast path, the spaced form the general path.
std::string random_object(std::mt19937_64& rng, bool spaced, std::vector<std::string>& keys) {
  // Holds 16 entries; the index rng() % 16 below has to change with it.
  static const char* values[] = {"\"abc\"", "\"a\\\"b\"", "12", "-0", "0.5",          "-12.25",  "1e5",  "true",
                                 "false",   "null",       "[]", "{}", "\"\xc3\xa9\"", "[1,[2]]", "\"\"", "0"};
  std::string s = "{";
  const int members = int(rng() % 12);
  // Cleared here so that a caller can reuse one vector for many objects. Names are recorded in
  // member order, repeats included.
  keys.clear();
  for (int m = 0; m < members; ++m) {
    // Eight base names for up to eleven members make repeated keys likely, which tests that the
    // first value wins.
    std::string key = "k" + std::to_string(rng() % 8);
    if (rng() % 10 == 0) key += std::string(rng() % 70, 'x');  // long keys leave the window
    keys.push_back(key);
    if (m) s += spaced ? " , " : ",";
    // The spacing affects the separators and draws no random numbers, so two generators in the
    // same state yield the same members in either form.
    s += "\"" + key + "\"" + (spaced ? " : " : ":") + values[rng() % 16];
  }
  s += "}";
  return s;
}

TEST(JsonScan, FastPathAgreesWithGeneralPath) {
  std::mt19937_64 rng(3);
  std::vector<std::string> keys, keys2;
  for (int it = 0; it < 3000; ++it) {
    // Copied before the first call draws from it, so both calls see the same sequence and build
    // the same object in two spellings.
    std::mt19937_64 fork = rng;
    const std::string compact = random_object(rng, false, keys);
    const std::string spaced = random_object(fork, true, keys2);
    ASSERT_TRUE(json_scan_check_document(compact).has_value()) << compact;
    // Pad at random so members fall at every distance from the end of the text.
    const std::string padded = compact + std::string(rng() % 40, ' ');
    // The eight fixed names may be absent from the object, so Missing is compared too, and the
    // list can hold a key twice once the object's own are added. The views point into keys, which
    // must not change before the lookups are done.
    std::vector<std::string_view> want = {"k0", "k1", "k2", "k3", "k4", "k5", "k6", "k7"};
    for (const auto& k : keys) want.push_back(k);
    std::vector<JsonScanField> a(want.size()), b(want.size());
    json_scan_get_many(padded, want, a);
    json_scan_get_many(spaced, want, b);
    for (size_t k = 0; k < want.size(); ++k) {
      ASSERT_EQ(a[k].kind, b[k].kind) << compact << " key " << want[k];
      EXPECT_EQ(a[k].boolean, b[k].boolean);
      // The ranges differ between the two spellings, so the text they cover is compared, each
      // range with its own source.
      EXPECT_EQ(a[k].in(padded), b[k].in(spaced)) << compact;
    }
  }
}

// Where a lookup reports the object's end, the object is whole and ends there, as a skip of
// the whole value finds; a lookup that stopped before the closing brace (all keys found
// earlier, or a defect) reports none. Every cut of every object, compact and spaced.
TEST(JsonScan, LookupReportsTheObjectEndOnlyWhenItReachedIt) {
  struct C {
    std::string text;
    std::vector<std::string_view> keys;
    // One past the closing brace, or SIZE_MAX where no end may be reported.
    size_t end;
  };
  // In " { } " the brace is at 3, so the end is 4 and the trailing blank is left out. For
  // {"a":1,"b":2} the key "a" is satisfied early and gives no end, whereas after "b" the brace
  // comes next and the end is 13.
  const C cases[] = {
      {"{}", {"a"}, 2},
      {" { } ", {"a"}, 4},
      {R"({"a":1})", {"a"}, 7},
      {R"({"a":1 } )", {"a"}, 8},
      {R"({"a":1,"b":2})", {"a"}, SIZE_MAX},
      {R"({"a":1,"b":2})", {"b"}, 13},
      {R"({"a":1,"b":2})", {"x"}, 13},
      {R"({"a":1,"b":2)", {"x"}, SIZE_MAX},
      {R"({"a":1,"b":[1})", {"x"}, SIZE_MAX},
      {R"({"a":1,"b":{"c":[]}})", {"a", "b"}, 20},
      {"[1]", {"a"}, SIZE_MAX},
      {"", {"a"}, SIZE_MAX},
  };
  for (const C& c : cases) {
    std::vector<JsonScanField> f(c.keys.size());
    // Starts at 0, which no case expects, so a call that leaves it unwritten fails.
    size_t end = 0;
    json_scan_get_many(c.text, c.keys, f, &end);
    EXPECT_EQ(end, c.end) << c.text;
  }
  std::mt19937_64 rng(5);
  std::vector<std::string> keys;
  const std::vector<std::string_view> want = {"k0", "k3", "k7"};
  for (int it = 0; it < 400; ++it) {
    const std::string whole = random_object(rng, it % 2 == 1, keys);
    // Runs from the empty text up to and including the whole one, where cut equals the size.
    for (size_t cut = 0; cut <= whole.size(); ++cut) {
      const std::string t = whole.substr(0, cut);
      std::vector<JsonScanField> f(want.size());
      size_t end = 0;
      json_scan_get_many(t, want, f, &end);
      if (end == SIZE_MAX) continue;
      const auto skipped = json_scan_skip_value(t, 0);
      ASSERT_TRUE(skipped.has_value()) << t;
      EXPECT_EQ(end, *skipped) << t;
      // A shortened object lacks its closing brace, so an end may be reported only for the uncut
      // text.
      EXPECT_EQ(cut, whole.size()) << t;
    }
  }
}

// Compact members are read from a 64-byte window that moves on in 32-byte steps: a filler
// member of every length puts each of the members after it at every place of the window and
// across its steps, in texts long and short (under 64 and under 32 bytes too), and the compact
// text reads as the same text spaced out, which the scanner reads member by member.
TEST(JsonScan, CompactMembersAtEveryPlaceOfTheWindowReadAsSpaced) {
  // Nested values: book levels plain, with an escape, long enough to leave the window, broken.
  const std::string book = R"([["67012.50","0.00123000"],["67012.40","1.50000000"],["67012.30","0.25000000"]])";
  // The fourth entry lacks its outer closing bracket. The strings must stay alive and unchanged,
  // because the table below stores pointers into them.
  const std::string levels[] = {book,
                                R"([["1.5","a\"b"],["3","4"]])",
                                "[" + book + "," + book + "]",
                                R"([["1","2"],["3"])",
                                R"({"x":[1],"y":"\n"})",
                                "[]"};
  // Malformed entries such as 01 and tru are included on purpose: both spellings must then give up
  // at the same member and keep the same earlier fields.
  const char* values[] = {"\"abc\"",
                          "\"a\\\"b\"",
                          "12",
                          "-0",
                          "0.5",
                          "-12.25",
                          "1e5",
                          "01",
                          "true",
                          "false",
                          "null",
                          "[1]",
                          "{}",
                          "\"\"",
                          "0",
                          "1234567890123",
                          "tru",
                          levels[0].c_str(),
                          levels[1].c_str(),
                          levels[2].c_str(),
                          levels[3].c_str(),
                          levels[4].c_str(),
                          levels[5].c_str()};
  const std::string_view want[] = {"f", "k0", "k1", "k2", "k3"};
  for (size_t len = 0; len <= 100; ++len)
    for (size_t v = 0; v < std::size(values); ++v) {
      const char* a = values[v];
      // Pairs the values without a third loop. With 23 entries, 7 * v runs through every index,
      // and len shifts the pairing: v = 4 and len = 10 give 38 % 23 = 15, so 0.5 is followed by
      // 1234567890123.
      const char* b = values[(v * 7 + len) % std::size(values)];
      // The filler takes len + 6 bytes, so raising len by one moves the later members by one byte.
      // A len of 0 leaves the member out, which makes "f" Missing in both texts.
      const std::string filler = len == 0 ? "" : "\"f\":\"" + std::string(len - 1, 'x') + "\",";
      // The run of y changes the length of k2 from 11 to 50 characters, so the position of k3
      // varies separately from that of k0. The spaced text has to be built from the same parts.
      const std::string compact = "{" + filler + R"("k0":)" + a + R"(,"k1":)" + b + R"(,"k2":"long value )" +
                                  std::string(len % 40, 'y') + R"(","k3":)" + a + "}";
      const std::string spaced =
          "{ " + (len == 0 ? std::string() : "\"f\" : \"" + std::string(len - 1, 'x') + "\" , ") + R"("k0" : )" + a +
          R"( , "k1" : )" + b + R"( , "k2" : "long value )" + std::string(len % 40, 'y') + R"(" , "k3" : )" + a + " }";
      JsonScanField x[5], y[5];
      json_scan_get_many(compact, want, x);
      json_scan_get_many(spaced, want, y);
      for (size_t k = 0; k < 5; ++k) {
        ASSERT_EQ(x[k].kind, y[k].kind) << compact << " key " << want[k];
        EXPECT_EQ(x[k].boolean, y[k].boolean) << compact;
        EXPECT_EQ(x[k].in(compact), y[k].in(spaced)) << compact << " key " << want[k];
      }
    }
}

TEST(JsonScan, KeyValueFastPathAtTheEndOfText) {
  const std::string t = R"({"xxxxxxxxxxxxxxxxxxxxxxx":0,"p":"1.5"})";
  // Searched with its quotes, so this is the index of the key's opening quote, which is where
  // json_scan_key_value expects to start.
  const size_t at = t.find("\"p\"");
  const auto kv = json_scan_key_value(t, at);
  ASSERT_TRUE(kv.has_value());
  // For "p":"1.5" the closing quote of the key is at +2, the colon at +3 and the value, with its
  // opening quote, at +4. The value takes 5 bytes, so after is at +9, on the brace.
  EXPECT_EQ(kv->key_close, at + 2);
  EXPECT_EQ(kv->value, at + 4);
  EXPECT_EQ(t[kv->after], '}');
  EXPECT_EQ(kv->cls, JsonValueClass::String);
  // An escape in the value leaves the member to the general path.
  EXPECT_FALSE(json_scan_key_value(R"({"p":"a\nb","xxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxx":1})", 1).has_value());
}

TEST(JsonScan, ArrayCursorWalksElements) {
  const std::string t = R"( [["1.5","2"], ["3","4"] , 7] )";
  auto open = json_scan_top_array(t);
  ASSERT_TRUE(open.has_value());
  // The cursor starts on the opening bracket itself, which is at 1 here because of the leading
  // blank; the cursors below pass 0 for texts that begin with the bracket.
  JsonArrayCursor c(t, *open);
  std::vector<std::string> got;
  for (;;) {
    auto f = c.next();
    ASSERT_TRUE(f.has_value());
    // The end of the array is a field that is not found, not an error, so both conditions have to
    // be checked in this order.
    if (!f->found()) break;
    got.emplace_back(f->in(t));
  }
  EXPECT_EQ(got, (std::vector<std::string>{R"(["1.5","2"])", R"(["3","4"])", "7"}));
  // Rows of [price, size] read in one pass.
  const std::string levels = R"([["1.5","2"],["3","4",5] , [], 7])";
  JsonArrayCursor rows(levels, 0);
  JsonScanField cells[2], row;
  auto n = rows.next_row(cells, row);
  ASSERT_TRUE(n.has_value());
  EXPECT_EQ(*n, 2u);
  EXPECT_EQ(cells[0].in(levels), "1.5");
  EXPECT_EQ(cells[1].in(levels), "2");
  EXPECT_EQ(row.in(levels), R"(["1.5","2"])");
  // The result counts the elements of the row, not the cells filled: the third element, 5, is
  // counted although cells has room for two.
  EXPECT_EQ(rows.next_row(cells, row).value(), 3u);
  EXPECT_EQ(cells[1].in(levels), "4");
  // An empty row, an element that is not an array and the end of the array all return 0. The row
  // field tells them apart: an Array here, then the text 7, then not found.
  EXPECT_EQ(rows.next_row(cells, row).value(), 0u);
  EXPECT_EQ(row.kind, JsonScanKind::Array);
  EXPECT_EQ(rows.next_row(cells, row).value(), 0u);
  EXPECT_EQ(row.in(levels), "7");
  EXPECT_EQ(rows.next_row(cells, row).value(), 0u);
  EXPECT_FALSE(row.found());
  // A text that ends right after a comma between rows (found by fuzzing).
  const std::string cut = R"([["1.5","2"],)";
  JsonArrayCursor cut_rows(cut, 0);
  EXPECT_EQ(cut_rows.next_row(cells, row).value(), 2u);
  // The row before the cut is still delivered; the error comes with the next call, at offset 13,
  // the length of the text. next() below has to behave the same way.
  EXPECT_EQ(cut_rows.next_row(cells, row).error(), json_scan_err_eof(cut.size()));
  JsonArrayCursor cut_plain(cut, 0);
  EXPECT_TRUE(cut_plain.next().has_value());
  EXPECT_EQ(cut_plain.next().error(), json_scan_err_eof(cut.size()));
  JsonArrayCursor broken(R"([["1" "2"]])", 0);
  EXPECT_EQ(broken.next_row(cells, row).error().code(), 14);
  EXPECT_EQ(json_scan_top_array("{}").error().code(), 17);
  // The scan resumes at 3, right after the array, passes the blank and meets the x.
  EXPECT_EQ(json_scan_expect_end("[1] x", 3).error().code(), 18);
  JsonArrayCursor bad("[1 2]", 0);
  EXPECT_TRUE(bad.next().has_value());
  EXPECT_EQ(bad.next().error().code(), 14);
}

// Opened in binary mode so that line ends and control bytes reach the scanner as stored. A file
// that cannot be opened yields an empty string.
std::string read_file(const std::filesystem::path& p) {
  std::ifstream f(p, std::ios::binary);
  std::stringstream ss;
  ss << f.rdbuf();
  return ss.str();
}

// Seeded random books of [price, size] rows (strings of every length around the 32-byte window,
// escapes, control bytes, whitespace, numbers, short and cut texts): next_row gives the same
// counts, cells, rows and errors as walking each row element by element with next().
TEST(JsonScan, RowReaderAgreesWithElementWalk) {
  std::mt19937_64 rng(7);
  // Yields one random element. Eight of the twelve draws give a string of 0 to 29 digits, so
  // closing quotes fall on many positions; the other four are the awkward forms.
  auto piece = [&]() -> std::string {
    switch (rng() % 12) {
      case 0:
        return "1.5";
      case 1:
        return "\"a\\\"b\"";
      case 2:
        // A raw tab is not allowed inside a string, so this piece makes the text fail, and both
        // readers must report the same error.
        return std::string("\"x\ty\"");
      case 3:
        return " \"7\" ";
      default: {
        std::string t = "\"";
        const size_t len = rng() % 30;
        for (size_t k = 0; k < len; ++k) t += char('0' + rng() % 10);
        return t + "\"";
      }
    }
  };
  for (int round = 0; round < 3000; ++round) {
    std::string text = "[";
    const int rows = 1 + int(rng() % 4);
    for (int r = 0; r < rows; ++r) {
      if (r) text += rng() % 8 ? "," : " ,";
      text += "[";
      const int cols = int(rng() % 4);
      for (int c = 0; c < cols; ++c) text += (c ? "," : "") + piece();
      text += "]";
    }
    text += "]";
    // About one text in five is cut at a random place, possibly down to nothing.
    if (rng() % 5 == 0) text.resize(rng() % text.size());
    // Ranges from 0 to 3, so rows can hold more elements than there are cells to fill; it must not
    // exceed the array of 3 below.
    const size_t ncells = rng() % 4;
    // The two cursors move in step, one element per round, so a disagreement shows up at the first
    // element concerned.
    JsonArrayCursor fast(text, 0), slow(text, 0);
    for (;;) {
      JsonScanField cells[3], row;
      auto n = fast.next_row(std::span<JsonScanField>(cells, ncells), row);
      auto e = slow.next();
      ASSERT_EQ(n.has_value(), e.has_value()) << text;
      if (!n) {
        // Errors are compared whole. The round ends here, since neither cursor is read again after
        // an error.
        ASSERT_EQ(n.error(), e.error()) << text;
        break;
      }
      ASSERT_EQ(row.kind, e->kind) << text;
      ASSERT_EQ(row.in(text), e->in(text)) << text;
      if (!row.found()) break;
      if (row.kind != JsonScanKind::Array) continue;
      // row.start is the index of the row's opening bracket, so the row can be walked as an array
      // within the full text and its ranges stay comparable.
      JsonArrayCursor inner(text, row.start);
      size_t count = 0;
      for (;;) {
        auto c = inner.next();
        // Must succeed, because slow.next() has already accepted the row as a complete value.
        ASSERT_TRUE(c.has_value()) << text;
        if (!c->found()) break;
        if (count < ncells) {
          EXPECT_EQ(cells[count].kind, c->kind) << text;
          EXPECT_EQ(cells[count].in(text), c->in(text)) << text;
        }
        ++count;
      }
      // Covers the elements beyond ncells too, which were counted but not stored.
      ASSERT_EQ(*n, count) << text;
    }
  }
}

TEST(JsonScan, TestSuiteAcceptsEveryYAndRefusesEveryN) {
  const std::filesystem::path dir = test::shared_dir() / "testdata/json-test-suite/test_parsing";
  ASSERT_TRUE(std::filesystem::exists(dir)) << dir;
  int yes = 0, no = 0;
  for (const auto& e : std::filesystem::directory_iterator(dir)) {
    const std::string name = e.path().filename().string();
    const std::string text = read_file(e.path());
    if (name.starts_with("y_")) {
      const auto r = json_scan_check_document(text);
      // The message after << is evaluated only when the check fails, which is when r holds an
      // error to read.
      EXPECT_TRUE(r.has_value()) << name << ": " << json_scan_error_message(r.error()).message;
      ++yes;
    } else if (name.starts_with("n_")) {
      EXPECT_FALSE(json_scan_check_document(text).has_value()) << name;
      ++no;
    }
  }
  // These lower bounds keep the test from passing on an empty or incomplete directory. Names with
  // other prefixes are read but not judged.
  EXPECT_GT(yes, 90);
  EXPECT_GT(no, 180);
}

}  // namespace
}  // namespace qx::net
