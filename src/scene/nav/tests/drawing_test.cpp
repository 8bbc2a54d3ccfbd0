/*
 * Checks the stored side of chart drawings: reading and writing them as JSON, cleaning levels,
 * editing the list and choosing styles. The reader is lenient: a missing items list fails the
 * whole read, while a bad item is dropped alone and a bad style field falls back to its default.
 * Most JSON tests build their input from small text helpers and pass it through read, and one
 * writes a list out and reads it back. Default colours are shared state that a chart style can
 * replace, so the checks of built-in colours must run before one is applied.
 */
#include "scene/nav/drawing.hpp"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "core/json.hpp"

namespace qx::scene {
namespace {

using core::JsonValue;

// Uses EXPECT because gtest's ASSERT macros need a function returning void. A refused document
// yields an empty list.
Drawings read(std::string_view text) {
  auto v = core::json_parse(text);
  EXPECT_TRUE(v.has_value()) << text;
  auto d = read_drawings_json(*v);
  EXPECT_TRUE(d.has_value()) << text;
  return d ? *d : Drawings{};
}

// A valid trend line with two anchors; members is appended after them, so a test spells out only
// the fields it is about.
std::string item(std::string_view members) {
  return std::string(R"({"tool":"trend","a":[[1000,10.5],[2000,12]])") + (members.empty() ? "" : ",") +
         std::string(members) + "}";
}

// head goes in front of "items" unchanged, so it must bring its own trailing comma.
std::string set_of(const std::vector<std::string>& items, std::string_view head = "") {
  std::string s = "{" + std::string(head) + R"("items":[)";
  for (size_t i = 0; i < items.size(); ++i) s += (i ? "," : "") + items[i];
  return s + "]}";
}

TEST(DrawingsJson, RefusesOnlyAMissingList) {
  for (const char* text : {"null", "[]", "{}", R"({"items":{}})", R"({"items":"x"})", R"("items")"}) {
    auto v = core::json_parse(text);
    ASSERT_TRUE(v.has_value());
    auto r = read_drawings_json(*v);
    ASSERT_FALSE(r.has_value()) << text;
    EXPECT_EQ(drawing_error_text(r.error()), "drawings: missing items");
  }
  // An unknown version number is no reason to refuse the document.
  EXPECT_TRUE(read(R"({"version":99,"items":[]})").items.empty());
}

TEST(DrawingsJson, IdsReassignedOnDuplicatesAndCounterFollows) {
  // Items are handled in order and each unusable id takes the next free number. The second 5
  // becomes 6, the missing, negative and fractional ids become 7, 8 and 9, and the later real 6 is
  // by then taken and becomes 10. 2.0 is whole and unused, so it stays 2.
  Drawings d = read(set_of({item(R"("id":5)"), item(R"("id":5)"), item(""), item(R"("id":-3)"), item(R"("id":2.5)"),
                            item(R"("id":6)"), item(R"("id":2.0)")},
                           R"("next_id":3,)"));
  std::vector<uint64_t> ids;
  for (const auto& x : d.items) ids.push_back(x.id);
  EXPECT_EQ(ids, (std::vector<uint64_t>{5, 6, 7, 8, 9, 10, 2}));
  // The stored next_id of 3 is too low; the counter must pass the highest id in use, 10, or a new
  // drawing would repeat one.
  EXPECT_EQ(d.next_id, 11u);
  EXPECT_EQ(read(set_of({}, R"("next_id":40,)")).next_id, 40u);
  // Negative and fractional counters are ignored and counting starts at 1, but 12.0 is accepted as
  // a whole number.
  EXPECT_EQ(read(set_of({}, R"("next_id":-4,)")).next_id, 1u);
  EXPECT_EQ(read(set_of({}, R"("next_id":4.5,)")).next_id, 1u);
  EXPECT_EQ(read(set_of({}, R"("next_id":12.0,)")).next_id, 12u);
}

TEST(DrawingsJson, BadItemsDroppedAlone) {
  Drawings d = read(set_of({
      R"({"tool":"Trend","a":[[1,2],[3,4]]})",  // names are case-sensitive
      R"({"tool":"laser","a":[[1,2],[3,4]]})",  // unknown tool
      R"({"a":[[1,2],[3,4]]})",                 // no tool
      R"({"tool":"ray","a":[]})",               // no anchors
      R"({"tool":"ray","a":[[1.5,2]]})",        // fractional time
      R"({"tool":"ray","a":[[1,"2"]]})",        // price not a number
      R"({"tool":"ray","a":[[1]]})",            // short anchor
      R"(7)",
      R"({"tool":"ray","a":[[1e3,2],[5,"x"]],"id":1})",  // bad second anchor: copies the first
      R"({"tool":"hline","a":[[10,20],[30,40]],"id":2})",
  }));
  // Eight of the ten entries are dropped. Only the first anchor is essential: 1e3 reads as the
  // whole time 1000, and the ray's broken second anchor becomes a copy of it.
  ASSERT_EQ(d.items.size(), 2u);
  EXPECT_EQ(d.items[0].kind, DrawingKind::Ray);
  EXPECT_EQ(d.items[0].t0, 1000);
  EXPECT_EQ(d.items[0].t1, 1000);
  EXPECT_EQ(d.items[0].p1, 2.0);
  EXPECT_EQ(d.items[1].kind, DrawingKind::HLine);
  // A horizontal line has one anchor, so its valid second one, [30,40], is overwritten by the
  // first.
  EXPECT_EQ(d.items[1].t1, 10);
  EXPECT_EQ(d.items[1].p1, 20.0);
}

TEST(DrawingsJson, StyleTextLevelsExtra) {
  const std::string seventy(70, 'x');
  // 59 ASCII bytes then a three-byte character across the 60-byte limit.
  const std::string split = std::string(59, 'y') + "\xE2\x82\xAC" + "z";
  Drawings d = read(set_of({
      item(R"("style":{"color":"#ff8000","width":40,"dash":"dotted","fill":true,"labels":false})"),
      item(R"("style":{"color":"#0080FF40","width":0.1,"dash":"wavy","extend_left":1})"),
      item(R"("style":{"color":"#12345","width":"3"}, "text":")" + seventy + R"(")"),
      item(R"("style":{"color":"12345678"}, "text":")" + split + R"(", "locked":true, "extra":4.5)"),
      item(R"("levels":[0.5,0.5,0.1234567,25,"x",-1e400], "locked":"yes", "extra":"2")"),
  }));
  ASSERT_EQ(d.items.size(), 5u);
  const DrawingStyle def = default_drawing_style(DrawingKind::Trend);
  // "#ff8000" is red, green, blue, while the stored value has alpha on top and red lowest; a
  // colour without alpha becomes opaque. The width of 40 is clamped to 12, as 0.1 below is raised
  // to 0.5.
  EXPECT_EQ(d.items[0].style.color, 0xFF0080FFu);
  EXPECT_EQ(d.items[0].style.width, 12.0f);
  EXPECT_EQ(d.items[0].style.dash, 2);
  EXPECT_EQ(d.items[0].style.fill, 1);
  EXPECT_EQ(d.items[0].style.labels, 0);
  EXPECT_EQ(d.items[1].style.color, 0x40FF8000u);
  EXPECT_EQ(d.items[1].style.width, 0.5f);
  EXPECT_EQ(d.items[1].style.dash, def.dash);
  // The number 1 isn't accepted as true, so the default stays.
  EXPECT_EQ(d.items[1].style.extend_left, def.extend_left);
  // Five digits make no colour and the quoted "3" is no number, so both keep their defaults. The
  // next item's colour fails for lack of the leading #.
  EXPECT_EQ(d.items[2].style.color, def.color);
  EXPECT_EQ(d.items[2].style.width, def.width);
  EXPECT_EQ(d.items[2].text, std::string(60, 'x'));
  EXPECT_EQ(d.items[3].style.color, def.color);
  // Cutting at exactly 60 bytes would leave one byte of the three-byte character and invalid
  // UTF-8, so the whole character goes.
  EXPECT_EQ(d.items[3].text, std::string(59, 'y'));
  EXPECT_EQ(d.items[3].locked, 1);
  EXPECT_EQ(d.items[3].extra, 4.5);
  // Levels are rounded to six decimals, sorted and freed of duplicates. 25 is out of range, "x" is
  // no number and -1e400 is beyond what a double can hold.
  EXPECT_EQ(d.items[4].levels, (std::vector<double>{0.123457, 0.5}));
  EXPECT_EQ(d.items[4].locked, 0);
  EXPECT_EQ(d.items[4].extra, 0.0);

  // Colours go back out upper case with alpha.
  const JsonValue out = write_drawings_json(d);
  const JsonValue* c = core::json_get_path(out, "items.0.style.color");
  ASSERT_NE(c, nullptr);
  EXPECT_EQ(c->s, "#FF8000FF");
}

TEST(DrawingsJson, WrittenFormAndRoundTrip) {
  Drawings empty;
  empty.next_id = 4;
  EXPECT_EQ(core::json_to_string(write_drawings_json(empty)), R"({"version":1,"next_id":4,"items":[]})");

  Drawings d;
  const uint64_t a = drawings_add(d, DrawingKind::Text, 100, 1.5, 200, 9.0, default_drawing_style(DrawingKind::Text));
  const uint64_t b = drawings_add(d, DrawingKind::Fib, 100, 1.5, 200, 9.25, default_drawing_style(DrawingKind::Fib));
  d.items[1].locked = 1;
  d.items[1].extra = -2.5;
  // These differ from the kind's default levels, so they are stored and appear in the output
  // below.
  drawing_set_levels(d.items[1], std::vector<double>{0.5, 1.618});
  EXPECT_EQ(a, 1u);
  EXPECT_EQ(b, 2u);
  EXPECT_EQ(d.items[0].t1, 100);  // text keeps one anchor
  EXPECT_EQ(d.items[0].text, "Text");

  const std::string text = core::json_to_string(write_drawings_json(d));
  // Pins the exact text, key order included. Optional members appear only when they carry
  // something: the text item has no locked, levels or extra, and the fib item has no text.
  EXPECT_EQ(
      text,
      R"({"version":1,"next_id":3,"items":[)"
      R"({"id":1,"tool":"text","a":[[100,1.5],[100,1.5]],"style":{"color":"#D8DCE2FF","width":2.0,"dash":"solid",)"
      R"("extend_left":false,"extend_right":false,"fill":false,"labels":true},"text":"Text"},)"
      R"({"id":2,"tool":"fib","a":[[100,1.5],[200,9.25]],"style":{"color":"#7D8590FF","width":1.0,"dash":"solid",)"
      R"("extend_left":false,"extend_right":false,"fill":true,"labels":true},"locked":true,"levels":[0.5,1.618],)"
      R"("extra":-2.5}]})");
  Drawings back = read(text);
  EXPECT_EQ(back.next_id, d.next_id);
  // Compares whole drawings, so a field that is written but not read back, or the reverse, fails
  // here.
  EXPECT_EQ(back.items, d.items);
}

TEST(DrawingLevels, CleanedAndDefaultsStoredEmpty) {
  // The range -20 to 20 is tested before rounding: 20.0000001 is dropped, though it would round to
  // 20. Halves round away from zero, so 0.0000005 becomes 0.000001.
  EXPECT_EQ(read_drawing_levels(std::vector<double>{2, -0.0000005, 0.0000005, 1, 1, 20.0000001, -20}),
            (std::vector<double>{-20, -0.000001, 0.000001, 1, 2}));
  std::vector<double> many;
  for (int i = 0; i < 30; ++i) many.push_back(i * 0.5);
  // At most 16 levels are kept, the lowest ones here: 0 to 7.5 in steps of 0.5.
  EXPECT_EQ(read_drawing_levels(many).size(), 16u);
  EXPECT_EQ(read_drawing_levels(many).back(), 7.5);

  Drawing fib;
  fib.kind = DrawingKind::Fib;
  // The default list in reverse order. It is recognised after sorting and stored as empty, which
  // drawing_levels reads as the kind's seven defaults.
  drawing_set_levels(fib, std::vector<double>{1, 0.786, 0.618, 0.5, 0.382, 0.236, 0});
  EXPECT_TRUE(fib.levels.empty());
  EXPECT_EQ(drawing_levels(fib).size(), 7u);
  EXPECT_EQ(core::json_get_path(write_drawings_json(Drawings{{fib}, 2}), "items.0.levels"), nullptr);
  // Read from a file the same list stays as read.
  Drawings d = read(set_of({R"({"tool":"fib","a":[[1,2]],"levels":[0,0.236,0.382,0.5,0.618,0.786,1]})"}));
  EXPECT_EQ(d.items[0].levels.size(), 7u);

  Drawing ext;
  ext.kind = DrawingKind::FibExt;
  EXPECT_EQ(drawing_levels(ext)[3], 1.272);
  drawing_set_levels(ext, std::vector<double>{0, 0.618, 1, 1.272, 1.618, 2, 2.618});
  EXPECT_TRUE(ext.levels.empty());
  // These are the defaults of Fib, not of FibExt, so here they count as a custom list and must be
  // stored.
  drawing_set_levels(ext, std::vector<double>{0, 0.236, 0.382, 0.5, 0.618, 0.786, 1});
  EXPECT_EQ(ext.levels.size(), 7u);
}

TEST(DrawingList, AddRemoveFrontCopy) {
  Drawings d;
  const DrawingStyle s = default_drawing_style(DrawingKind::Trend);
  for (int i = 0; i < 4; ++i) drawings_add(d, DrawingKind::HRay, i, i, i + 9, i + 9, s);
  // HRay has one anchor, so the i + 9 given for the second is replaced by the first.
  EXPECT_EQ(d.items[2].t1, 2);
  drawings_bring_to_front(d, 2);
  // An unknown id leaves the order alone. The front is the end of the list, so 2 comes last below.
  drawings_bring_to_front(d, 99);
  std::vector<uint64_t> ids;
  for (const auto& x : d.items) ids.push_back(x.id);
  EXPECT_EQ(ids, (std::vector<uint64_t>{1, 3, 4, 2}));
  EXPECT_TRUE(drawings_remove(d, 3));
  EXPECT_FALSE(drawings_remove(d, 3));
  EXPECT_EQ(d.items.size(), 3u);

  Drawings other;
  other.next_id = 2;
  drawings_add(other, DrawingKind::Rect, 0, 0, 1, 1, s);
  // Replaces d's items with the single one from other, whose counter is then 3, and keeps d's
  // larger counter of 5.
  drawings_copy_from(d, other);
  EXPECT_EQ(d.items.size(), 1u);
  EXPECT_EQ(d.next_id, 5u);  // never goes back below ids already handed out
}

TEST(DrawingStyles, DefaultsColoursAndStore) {
  // Before any style is applied the built-in colours hold.
  EXPECT_EQ(default_drawing_style(DrawingKind::Trend).color, 0xFFE9B456u);
  const DrawingStyle hline = default_drawing_style(DrawingKind::HLine);
  EXPECT_EQ(hline.color, 0xFF49B9E9u);
  EXPECT_EQ(hline.extend_left + hline.extend_right, 2);
  const DrawingStyle vline = default_drawing_style(DrawingKind::VLine);
  EXPECT_EQ(vline.color, 0xFFFFB27Fu);
  EXPECT_EQ(vline.dash, 1);
  EXPECT_EQ(vline.width, 1.0f);

  DrawingStyleStore store;
  DrawingStyle red = hline;
  red.color = 0xFF0000FFu;
  // Names are trimmed before they are checked, so spaces alone count as empty; 41 characters is
  // one too many.
  EXPECT_FALSE(save_named_drawing_style(store, "   ", red));
  EXPECT_FALSE(save_named_drawing_style(store, std::string(41, 'n'), red));
  EXPECT_TRUE(store.named.empty());
  // Forty characters of two bytes each fit: the limit counts characters.
  EXPECT_TRUE(save_named_drawing_style(
      store,
      [] {
        std::string s;
        for (int i = 0; i < 40; ++i) s += "\xC3\xA9";
        return s;
      }(),
      red));
  store.named.clear();
  EXPECT_TRUE(save_named_drawing_style(store, " " + std::string(20, 'e') + "\xC3\xA9 ", red));
  EXPECT_EQ(store.named.back().first, std::string(20, 'e') + "\xC3\xA9");
  DrawingStyle blue = red;
  blue.color = 0xFFFF0000u;
  // The name is already present, in its trimmed form, so its style is replaced instead of a second
  // entry being added.
  EXPECT_TRUE(save_named_drawing_style(store, std::string(20, 'e') + "\xC3\xA9", blue));
  ASSERT_EQ(store.named.size(), 1u);
  EXPECT_EQ(store.named[0].second.color, 0xFFFF0000u);
  remove_named_drawing_style(store, std::string(20, 'e') + "\xC3\xA9");
  EXPECT_TRUE(store.named.empty());

  remember_drawing_style(store.per_kind, DrawingKind::Ray, red);
  // One style is remembered per kind, the latest. A kind with none, such as Fib below, gets its
  // built-in default.
  remember_drawing_style(store.per_kind, DrawingKind::Ray, blue);
  EXPECT_EQ(store.per_kind.size(), 1u);
  EXPECT_EQ(drawing_style_for_kind(store.per_kind, DrawingKind::Ray), blue);
  EXPECT_EQ(drawing_style_for_kind(store.per_kind, DrawingKind::Fib), default_drawing_style(DrawingKind::Fib));

  // An applied chart style supplies the five colours.
  ChartStyle cs{};
  // Five different values, so a kind that takes the wrong colour is caught.
  cs.accent = 0xFF010101u;
  cs.gold = 0xFF020202u;
  cs.blue = 0xFF030303u;
  cs.text_dim = 0xFF040404u;
  cs.text = 0xFF050505u;
  set_drawing_colors_from_style(cs);
  EXPECT_EQ(default_drawing_style(DrawingKind::Trend).color, 0xFF010101u);
  EXPECT_EQ(default_drawing_style(DrawingKind::HRay).color, 0xFF020202u);
  EXPECT_EQ(default_drawing_style(DrawingKind::VLine).color, 0xFF030303u);
  EXPECT_EQ(default_drawing_style(DrawingKind::FibExt).color, 0xFF040404u);
  EXPECT_EQ(default_drawing_style(DrawingKind::Text).color, 0xFF050505u);
  // The colours outlive the test, so cs's values must not stay in force for tests that run later
  // in the same process.
  set_drawing_colors_from_style(ChartStyle{});
}

}  // namespace
}  // namespace qx::scene
