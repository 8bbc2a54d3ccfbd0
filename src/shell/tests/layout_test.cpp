/*
 * Pins down the layout model and its stored JSON form: error texts, ratio normalising, tree
 * clean-up, validation, reading rules and file handling. Most JSON tests parse a text, turn it
 * into a DockLayout and either write it back for comparison or check the exact refusal.
 * Normalising repairs a layout in place, while validating only reports the first problem, so many
 * tests set up one and check with the other. A seeded generator at the end builds random valid
 * layouts and sends them through writer and reader.
 */
#include <gtest/gtest.h>

#include "shell/tests/test_util.hpp"

#include <cmath>
#include <filesystem>
#include <random>

#include "shell/file_write.hpp"
#include "shell/layout.hpp"
#include "shell/layout_json.hpp"

namespace qx::shell {
namespace {

using core::JsonValue;

using testing_util::parse;

using testing_util::panel;

// Gives a printable result for both outcomes, so it can be streamed into a message without
// checking first whether there is an error.
std::string err_text(const ShellResult<DockLayout>& r) {
  return r ? std::string("ok") : shell_error_text(r.error());
}

// Uses EXPECT because gtest's ASSERT macros return without a value and need a void function. A
// refused text is recorded as a failure and an empty layout is returned, so the calling test
// carries on with that.
DockLayout read(std::string_view t) {
  auto r = layout_from_json(parse(t));
  EXPECT_TRUE(r.has_value()) << err_text(r) << "\n" << t;
  return r ? *r : DockLayout{};
}

TEST(ShellErrors, DisplayTexts) {
  EXPECT_EQ(shell_error_text(ShellError::too_deep()), "splits cannot be nested more than 32 deep");
  // Version 0 and negative versions are shown as they were read; the expected version is 1.
  EXPECT_EQ(shell_error_text(ShellError::version_of(0)), "unsupported file version 0 (expected 1)");
  EXPECT_EQ(shell_error_text(ShellError::version_of(-3)), "unsupported file version -3 (expected 1)");
  EXPECT_EQ(shell_error_text(ShellError::format("values", "expected an object")),
            "invalid data at `values`: expected an object");
  EXPECT_EQ(shell_error_text(ShellError::invalid_value("dom.rows", "expected a whole number from 5 to 400")),
            "invalid value for dom.rows: expected a whole number from 5 to 400");
  EXPECT_EQ(shell_error_text(ShellError::panel_not_found(7)), "no panel with id 7");
  EXPECT_EQ(shell_error_text(ShellError::duplicate_id(3)), "panel id 3 is already used");
  EXPECT_EQ(shell_error_text(ShellError::invalid_id()), "panel ids must be in 1..=i64::MAX");
  EXPECT_EQ(shell_error_text(ShellError::last_panel()), "the main window must keep at least one panel");
  EXPECT_EQ(shell_error_text(ShellError::same_panel()), "cannot dock a panel onto itself");
  EXPECT_EQ(shell_error_text(ShellError::json("bad", 4)), "JSON error at byte 4: bad");
  // The kind supplies the words before the colon and the caller's text supplies the rest.
  EXPECT_EQ(shell_error_text(ShellError::of_text(ShellErrorKind::InvalidLink, "bad base64url")),
            "invalid template link: bad base64url");
  // The debug form names the variant and quotes its strings, unlike the display text. Variants
  // that carry just an id print it in parentheses.
  EXPECT_EQ(shell_error_debug(ShellError::format("a", "b")), "Format { path: \"a\", msg: \"b\" }");
  EXPECT_EQ(shell_error_debug(ShellError::panel_not_found(2)), "PanelNotFound(2)");
}

TEST(LayoutModel, RatioNormalisation) {
  // Covers shares that cannot be used as they stand. A zero or NaN entry ends in equal shares, so
  // {0, 2} does not become {0, 1}. {2, 2} is scaled down to sum to 1, and a lone entry becomes 1.
  struct Case {
    std::vector<float> in, out;
  };
  const float nan = std::numeric_limits<float>::quiet_NaN();
  const Case cases[] = {
      {{0.0f, 2.0f}, {0.5f, 0.5f}},
      {{nan, nan}, {0.5f, 0.5f}},
      {{2.0f, 2.0f}, {0.5f, 0.5f}},
      {{5.0f}, {1.0f}},
  };
  for (const auto& c : cases) {
    // Normalising works in place, so each case runs on a copy.
    auto r = c.in;
    normalize_ratios(r);
    ASSERT_EQ(r.size(), c.out.size());
    for (size_t i = 0; i < r.size(); ++i) EXPECT_FLOAT_EQ(r[i], c.out[i]);
  }
  // Comparing vectors is exact, so ratios that are already normal must come back bit for bit. If
  // each pass rescaled them, rounding could drift and a second normalising would no longer give
  // the same layout.
  std::vector<float> thirds{1.0f / 3, 1.0f / 3, 1.0f / 3};
  auto kept = thirds;
  normalize_ratios(kept);
  EXPECT_EQ(kept, thirds);
}

TEST(LayoutModel, NormaliseCollapsesAndDissolves) {
  DockLayout l;
  // [A, split(H)[B, C] 0.25/0.75] in H with 0.5/0.5 -> three children 0.5, 0.125, 0.375.
  std::vector<DockNode> inner;
  inner.push_back(DockNode::leaf(panel(2)));
  inner.push_back(DockNode::leaf(panel(3)));
  std::vector<DockNode> outer;
  outer.push_back(DockNode::leaf(panel(1)));
  outer.push_back(DockNode::split(SplitDirection::Horizontal, std::move(inner), {0.25f, 0.75f}));
  outer.push_back(DockNode::tabs({}, 0));  // empty tab set: dropped with its ratio
  // Dropping the empty set leaves 0.25 and 0.25, which scale up to 0.5 each. The inner split has
  // its parent's direction, so its children move up with 0.5 * 0.25 = 0.125 and 0.5 * 0.75 =
  // 0.375.
  l.root = DockNode::split(SplitDirection::Horizontal, std::move(outer), {0.25f, 0.25f, 0.5f});
  layout_normalize(l);
  ASSERT_TRUE(l.root.is_split());
  ASSERT_EQ(l.root.children.size(), 3u);
  EXPECT_FLOAT_EQ(l.root.ratios[0], 0.5f);
  EXPECT_FLOAT_EQ(l.root.ratios[1], 0.125f);
  EXPECT_FLOAT_EQ(l.root.ratios[2], 0.375f);
  EXPECT_TRUE(layout_validate(l).has_value());

  DockLayout t;
  // Index 7 is past the end of three tabs, so normalising pulls it back to the last one, 2.
  t.root = DockNode::tabs({panel(1), panel(2), panel(3)}, 7);
  layout_normalize(t);
  EXPECT_EQ(t.root.active, 2u);
  // Validating does not repair: the first index past the end is reported as an error.
  t.root.active = 3;
  EXPECT_EQ(shell_error_text(layout_validate(t).error()), "invalid data at `root`: active tab out of range");

  DockLayout one;
  one.root = DockNode::tabs({panel(4)}, 0);
  FloatingWindow w;
  w.root = DockNode::tabs({}, 0);
  // A floating window whose tree holds no panel is removed as a whole.
  one.floating.push_back(w);
  one.root.panels[0].link = 9;
  one.root.panels.push_back(panel(5));
  one.root.panels[1].link = 0;
  layout_normalize(one);
  EXPECT_TRUE(one.floating.empty());
  // The panels name groups 9 and 0, and neither has an entry. Normalising adds both and fills in
  // their colours, because validation requires a linked group to be listed.
  ASSERT_EQ(one.links.size(), 2u);
  EXPECT_EQ(color_to_hex(one.links[0].color), "#E69F00");
  EXPECT_EQ(color_to_hex(one.links[1].color), "#999999");
}

TEST(LayoutModel, ValidationFailures) {
  // Each block starts from this valid layout and breaks one rule at a time, so the reported error
  // belongs to that rule.
  auto base = [] {
    DockLayout l;
    l.root = DockNode::leaf(panel(1));
    return l;
  };
  {
    auto l = base();
    l.root.panels[0].id = 0;
    EXPECT_EQ(layout_validate(l).error().kind, ShellErrorKind::InvalidId);
    // Both ends of the id range are covered: 0 is below it and 2^63 is one above it.
    l.root.panels[0].id = 1ull << 63;
    EXPECT_EQ(layout_validate(l).error().kind, ShellErrorKind::InvalidId);
  }
  {
    auto l = base();
    FloatingWindow w;
    w.root = DockNode::leaf(panel(1));
    w.rect = {0, 0, 10, 10};
    l.floating.push_back(w);
    EXPECT_EQ(layout_validate(l).error(), ShellError::duplicate_id(1));
    // The duplicate id has to be fixed first, otherwise it would still be reported in place of the
    // window size.
    l.floating[0].root.panels[0].id = 2;
    l.floating[0].rect[3] = 0;
    EXPECT_EQ(shell_error_text(layout_validate(l).error()),
              "invalid data at `floating.0`: window size must be positive");
  }
  {
    auto l = base();
    LinkGroup g;
    g.id = 1;
    // The instrument table is empty, so even the first valid id, 1, refers to nothing.
    g.instrument = 1;
    l.links.push_back(g);
    EXPECT_EQ(shell_error_text(layout_validate(l).error()),
              "invalid data at `links.0.instrument`: not an id of `instruments`");
    // Clearing the instrument lets the check reach the duplicate. The path names the second group,
    // links.1, as the offender.
    l.links[0].instrument.reset();
    l.links.push_back(g);
    l.links[1].instrument.reset();
    EXPECT_EQ(shell_error_text(layout_validate(l).error()), "invalid data at `links.1`: duplicate link group 1");
  }
  {
    // Settings whose innermost container sits at level 48 pass; one more level fails.
    auto nest = [](int levels) {
      // The innermost object counts as level 1 and the loop wraps it levels - 1 times, so nest(48)
      // holds exactly 48 containers.
      JsonValue v = JsonValue::object();
      for (int i = 1; i < levels; ++i) {
        JsonValue o = JsonValue::object();
        o.obj.emplace_back("a", std::move(v));
        v = std::move(o);
      }
      return v;
    };
    auto l = base();
    l.root.panels[0].settings = nest(48);
    EXPECT_TRUE(layout_validate(l).has_value());
    l.root.panels[0].settings = nest(49);
    EXPECT_EQ(shell_error_text(layout_validate(l).error()),
              "invalid data at `root.settings`: nested more than 48 levels deep");
  }
  {
    // 32 nested splits of alternating direction pass, 33 fail.
    auto deep = [](int n) {
      DockLayout l;
      uint64_t id = 1;
      DockNode node = DockNode::leaf(panel(id++));
      // Each pass adds one split around the tree and one new panel, so n splits hold n + 1 panels
      // with distinct ids. The direction changes at each level, which keeps the depth as the rule
      // under test.
      for (int i = 0; i < n; ++i) {
        std::vector<DockNode> ch;
        ch.push_back(std::move(node));
        ch.push_back(DockNode::leaf(panel(id++)));
        node =
            DockNode::split(i % 2 ? SplitDirection::Vertical : SplitDirection::Horizontal, std::move(ch), {0.5f, 0.5f});
      }
      l.root = std::move(node);
      return l;
    };
    EXPECT_TRUE(layout_validate(deep(32)).has_value());
    EXPECT_EQ(shell_error_text(layout_validate(deep(33)).error()),
              "invalid data at `root`: splits are nested more than 32 deep");
  }
  {
    auto l = base();
    // Validating does not create the missing group the way normalising does. The path names the
    // panel by its id, not by its place in the tree.
    l.root.panels[0].link = 4;
    EXPECT_EQ(shell_error_text(layout_validate(l).error()), "invalid data at `panel 1`: link group not in `links`");
  }
}

TEST(LayoutModel, Titles) {
  auto titled = [](std::string kind, JsonValue title) {
    // Stores a title in the settings and returns the title that would be shown for that kind.
    DockPanel p = panel(1, std::move(kind));
    p.settings.obj.emplace_back("title", std::move(title));
    return panel_display_title(p);
  };
  // These exact stored titles are not shown; the kind's own title appears in their place. One
  // extra trailing space is enough for the text to count as the user's title and be kept.
  EXPECT_EQ(titled("tape", JsonValue::string("Trades")), "Tape");
  EXPECT_EQ(titled("tape", JsonValue::string("Trades ")), "Trades ");
  EXPECT_EQ(titled("dom", JsonValue::string("Order book")), "DOM");
  // A title that is not a string is ignored and the kind's own title is used.
  EXPECT_EQ(titled("calendar", JsonValue::integer(3)), "What's coming");
  // A kind without a known title is shown by its raw name.
  EXPECT_EQ(panel_display_title(panel(1, "mystery")), "mystery");
}

// ---- JSON form

constexpr std::string_view kFull = R"({
  "version": 1,
  "instruments": [{"venue": "binance", "symbol": "BTCUSDT"}, {"venue": "kraken", "symbol": "BTCUSDT"}],
  "root": {"type": "split", "dir": "horizontal", "ratios": [0.25, 0.75], "zz": 1, "children": [
     {"type": "panel", "id": 1, "kind": "chart", "link": 1, "settings": {"one_click": true, "bars": {"time": 60}}, "x_panel": [1, 2]},
     {"type": "tabs", "active": 1, "panels": [
        {"id": 2, "kind": "dom", "settings": {"one_click": true}},
        {"id": 3, "kind": "tape", "link": null, "settings": {"one_click": true}, "note": "kept"}]}]},
  "floating": [{"rect": [10, 20, 300, 200], "root": {"type": "panel", "id": 4, "kind": "watchlist"}, "w_extra": {"a": null}}],
  "links": [{"id": 1, "color": "#e69f0050", "instrument": 2, "bars": {"pnf": [3, 2]}, "price": 12, "g_extra": true}],
  "top_extra": "kept",
  "another": [1]
})";

TEST(LayoutJson, ReadWriteRoundTrip) {
  DockLayout l = read(kFull);
  EXPECT_EQ(l.instruments.size(), 2u);
  ASSERT_EQ(l.links.size(), 1u);
  // Red sits in the lowest byte and alpha in the highest: E6, 9F, 00, 50 in the text becomes
  // 0x50009FE6. Reading accepts lower-case digits and writing gives upper case.
  EXPECT_EQ(l.links[0].color, 0x50009FE6u);
  EXPECT_EQ(color_to_hex(l.links[0].color), "#E69F0050");
  EXPECT_EQ(l.links[0].bars, (BarType{BarKind::Pnf, 3, 2}));
  // one_click is switched off in chart and DOM panels only.
  EXPECT_FALSE(json_object_get(layout_find_panel(l, 1)->settings, "one_click")->b);
  EXPECT_FALSE(json_object_get(layout_find_panel(l, 2)->settings, "one_click")->b);
  // The tape panel keeps its flag, so the switch depends on the panel's kind and not on the key
  // alone.
  EXPECT_TRUE(json_object_get(layout_find_panel(l, 3)->settings, "one_click")->b);
  const JsonValue doc = layout_to_json(l);
  // Member order and kept members.
  std::vector<std::string> keys;
  for (const auto& m : doc.obj) keys.push_back(m.key);
  // Known members come in a fixed order, and unknown ones follow in the order they were read.
  EXPECT_EQ(keys,
            (std::vector<std::string>{"version", "instruments", "root", "floating", "links", "top_extra", "another"}));
  const std::string text = core::json_to_string(doc);
  // The panel's own unknown member comes after its settings, and one_click is already written as
  // false.
  EXPECT_NE(
      text.find(
          R"({"type":"panel","id":1,"kind":"chart","link":1,"settings":{"one_click":false,"bars":{"time":60}},"x_panel":[1,2]})"),
      std::string::npos)
      << text;
  EXPECT_NE(text.find(R"({"id":3,"kind":"tape","link":null,"settings":{"one_click":true},"note":"kept"})"),
            std::string::npos);
  EXPECT_NE(
      text.find(
          R"("links":[{"id":1,"color":"#E69F0050","instrument":2,"bars":{"pnf":[3,2]},"price":12,"g_extra":true}])"),
      std::string::npos);
  // Members absent from the input are written with their defaults: monitor 0, a null link and
  // empty settings.
  EXPECT_NE(
      text.find(
          R"({"monitor":0,"rect":[10,20,300,200],"root":{"type":"panel","id":4,"kind":"watchlist","link":null,"settings":{}},"w_extra":{"a":null}})"),
      std::string::npos);
  EXPECT_EQ(text.find("zz"), std::string::npos);  // unknown members of splits are dropped
  // The comparison is with the layout that was read, not with the source text, because reading has
  // already dropped a member, changed one_click and filled in defaults.
  DockLayout again = read(layout_to_json_text(l));
  EXPECT_EQ(again, l);
  EXPECT_EQ(layout_to_json_text(again), layout_to_json_text(l));
}

// Every bar type the text form takes survives the layout's writer and reader in a link
// group: the longest nanosecond span the text takes is written as a positive length, and a
// longer one is refused by the text form before any layout holds it.
TEST(LayoutJson, ALinkGroupsBarsFromTheTextFormReadBackTheSame) {
  // These are the extremes of each range: 2^32 - 1 for time and both pnf numbers, 2^63 - 1 for
  // volume, delta and nanos.
  for (const char* text : {"time:4294967295", "volume:9223372036854775807", "delta:9223372036854775807",
                           "nanos:9223372036854775807", "nanos:1", "pnf:4294967295:4294967295"}) {
    const auto bars = bar_type_from_text(text);
    ASSERT_TRUE(bars) << text;
    DockLayout l = read(R"({"version": 1, "root": {"type": "panel", "id": 1, "kind": "chart", "settings": {}}})");
    LinkGroup g;
    g.id = 1;
    g.color = link_group_color(1);
    g.bars = *bars;
    l.links.push_back(g);
    const DockLayout again = read(layout_to_json_text(l));
    ASSERT_EQ(again.links.size(), 1u) << text;
    EXPECT_EQ(again.links[0].bars, bars) << text;
    // Checks the pair of converters directly, without a layout around them.
    EXPECT_EQ(bar_type_from_json(bar_type_to_json(*bars)), bars) << text;
  }
  // The first is 2^63, just one past the longest accepted span, and the second is 2^64 - 1, the
  // largest unsigned 64-bit value.
  for (const char* text : {"nanos:9223372036854775808", "nanos:18446744073709551615"})
    EXPECT_FALSE(bar_type_from_text(text)) << text;
}

// A number too large for a double, in a kept member or a panel's settings, is written
// back as null: it is read as null too, so what was read is what is written.
TEST(LayoutJson, AnOutOfRangeNumberIsKeptAsTheNullItIsWritten) {
  // A double ends near 1.8e308, so 9e900 cannot be held. It is placed in settings, inside an
  // array, in a link group and at the top level, so each of these paths is covered.
  const DockLayout l =
      read(R"({"version":1,"root":{"type":"panel","id":1,"kind":"chart","settings":{"a":9e900},"b":[-9e900]},)"
           R"("links":[{"id":1,"color":"#E69F00","c":9e900}],"d":9e900})");
  const std::string text = core::json_to_string(layout_to_json(l));
  EXPECT_NE(text.find(R"("settings":{"a":null},"b":[null])"), std::string::npos) << text;
  EXPECT_NE(text.find(R"("c":null)"), std::string::npos) << text;
  EXPECT_NE(text.find(R"("d":null)"), std::string::npos) << text;
  // This equality needs the null to be stored already at reading. An infinity held in memory would
  // be written as null and come back as a different value.
  EXPECT_EQ(read(layout_to_json_text(l)), l);
}

TEST(LayoutJson, ReadingRules) {
  const std::string panel1 = R"({"type":"panel","id":1,"kind":"chart"})";
  // Wraps a root and optional further members into a version 1 document; the extra text has to
  // begin with its own comma.
  auto doc = [&](std::string root, std::string more = "") { return R"({"version":1,"root":)" + root + more + "}"; };
  // The version may be written as 1.0. Panel ids are stricter: 3.0 is refused as an id in
  // RefusalTexts.
  EXPECT_TRUE(layout_from_json(parse(R"({"version":1.0,"root":)" + panel1 + "}")).has_value());
  // A split without ratios, with [2, 2], with one child; a tab set of one panel.
  auto l = read(
      doc(R"({"type":"split","dir":"vertical","children":[)" + panel1 + R"(,{"type":"panel","id":2,"kind":"dom"}]})"));
  EXPECT_EQ(l.root.ratios, (std::vector<float>{0.5f, 0.5f}));
  l = read(doc(R"({"type":"split","dir":"vertical","ratios":[2,2],"children":[)" + panel1 +
               R"(,{"type":"panel","id":2,"kind":"dom"}]})"));
  EXPECT_EQ(l.root.ratios, (std::vector<float>{0.5f, 0.5f}));
  // A split with one child is replaced by that child, just as a tab set of one panel becomes a
  // leaf below.
  l = read(doc(R"({"type":"split","dir":"vertical","children":[)" + panel1 + "]}"));
  EXPECT_TRUE(l.root.is_leaf());
  l = read(doc(R"({"type":"tabs","panels":[{"id":1,"kind":"chart"}]})"));
  EXPECT_TRUE(l.root.is_leaf());
  // Reading clamps an active index past the end to the last tab, so 9 becomes 2 here. A negative
  // index is refused instead.
  l = read(doc(R"({"type":"tabs","active":9,"panels":[{"id":1,"kind":"a"},{"id":2,"kind":"b"},{"id":3,"kind":"c"}]})"));
  EXPECT_EQ(l.root.active, 2u);
  // A group stored without a colour gets the default colour for its id.
  l = read(doc(panel1, R"(,"links":[{"id":3}])"));
  EXPECT_EQ(color_to_hex(l.links[0].color), "#009E73");
  // An instrument is identified by venue and symbol together, so the same symbol on two venues is
  // no duplicate.
  l = read(doc(panel1, R"(,"instruments":[{"venue":"binance","symbol":"BTC"},{"venue":"kraken","symbol":"BTC"}])"));
  EXPECT_EQ(l.instruments.size(), 2u);
  l = read(doc(panel1, R"(,"instruments":[{"venue":"binance","symbol":"0123456789012345678901234567890"}])"));
  // 31 bytes is the longest symbol accepted; the refusal table holds the 32-byte case.
  EXPECT_EQ(l.instruments[0].symbol.len, 31);
  l = read(doc(R"({"type":"panel","id":1,"kind":"chart","link":null})"));
  EXPECT_FALSE(l.root.panels[0].link);
}

TEST(LayoutJson, RefusalTexts) {
  const std::string p1 = R"({"type":"panel","id":1,"kind":"chart"})";
  const std::string p2 = R"({"type":"panel","id":2,"kind":"chart"})";
  // Builds n nested splits from the inside out, with ids running from `first` to first + n.
  // Starting at 100 with 33 splits uses 100 to 133, clear of panels 1 and 2 in the same document.
  auto deep_split = [](int n, uint64_t first) {
    std::string s = R"({"type":"panel","id":)" + std::to_string(first) + R"(,"kind":"x"})";
    for (int i = 0; i < n; ++i)
      s = R"({"type":"split","dir":")" + std::string(i % 2 ? "vertical" : "horizontal") + R"(","children":[)" + s +
          R"(,{"type":"panel","id":)" + std::to_string(first + 1 + i) + R"(,"kind":"x"}]})";
    return s;
  };
  struct Case {
    std::string doc;
    std::string text;
  };
  const std::string v1 = R"({"version":1,)";
  // Each document is well-formed JSON that breaks a layout rule. The path in the message leads to
  // the offending member, with array positions counted from 0. Whole-number fields state their
  // accepted range, so changing a field's width changes these texts too.
  const Case cases[] = {
      {"[]", "invalid data at ``: expected an object"},
      {"{}", "invalid data at `version`: missing"},
      {R"({"version":"1","root":)" + p1 + "}", "invalid data at `version`: not an integer"},
      {R"({"version":2,"root":)" + p1 + "}", "unsupported file version 2 (expected 1)"},
      {R"({"version":1})", "invalid data at `root`: missing"},
      {v1 + R"("root":{"type":"tabs","panels":[]}})", "invalid data at `root`: the main window has no panel"},
      {v1 + R"("root":{"kind":"chart"}})", "invalid data at `root.type`: missing"},
      {v1 + R"("root":{"type":"grid"}})", "invalid data at `root.type`: expected split, tabs or panel"},
      {v1 + R"("root":{"type":"split","dir":"Vertical","children":[]}})",
       "invalid data at `root.dir`: expected horizontal or vertical"},
      {v1 + R"("root":{"type":"split","dir":"vertical"}})", "invalid data at `root.children`: missing"},
      {v1 + R"("root":{"type":"split","dir":"vertical","children":{}}})",
       "invalid data at `root.children`: expected an array"},
      {v1 + R"("root":{"type":"tabs"}})", "invalid data at `root.panels`: missing"},
      {v1 + R"("root":{"type":"tabs","active":-1,"panels":[]}})",
       "invalid data at `root.active`: expected an integer in 0..=9223372036854775807"},
      {v1 + R"("root":{"type":"tabs","panels":[3]}})", "invalid data at `root.panels.0`: expected an object"},
      {v1 + R"("root":{"type":"panel","id":3.0,"kind":"chart"}})",
       "invalid data at `root.id`: expected a positive integer"},
      {v1 + R"("root":{"type":"panel","id":0,"kind":"chart"}})",
       "invalid data at `root.id`: expected a positive integer"},
      {v1 + R"("root":{"type":"panel","kind":"chart"}})", "invalid data at `root.id`: missing"},
      {v1 + R"("root":{"type":"panel","id":1}})", "invalid data at `root.kind`: missing"},
      {v1 + R"("root":{"type":"panel","id":1,"kind":""}})", "invalid data at `root.kind`: expected a name"},
      {v1 + R"("root":{"type":"panel","id":1,"kind":"c","link":256}})",
       "invalid data at `root.link`: expected an integer in 0..=255"},
      {v1 + R"("root":)" + p1 + R"(,"links":{}})", "invalid data at `links`: expected an array"},
      {v1 + R"("root":)" + p1 + R"(,"links":[{}]})", "invalid data at `links.0.id`: missing"},
      {v1 + R"("root":)" + p1 + R"(,"links":[{"id":300}]})",
       "invalid data at `links.0.id`: expected an integer in 0..=255"},
      {v1 + R"("root":)" + p1 + R"(,"links":[{"id":1,"price":12.0}]})",
       "invalid data at `links.0.price`: expected an integer (ticks)"},
      {v1 + R"("root":)" + p1 + R"(,"links":[{"id":1,"color":"#abc"}]})",
       "invalid data at `links.0.color`: expected \"#RRGGBB\""},
      {v1 + R"("root":)" + p1 + R"(,"links":[{"id":1,"bars":{"time":60,"tick":5}}]})",
       "invalid data at `links.0.bars`: not a bar spec"},
      {v1 + R"("root":)" + p1 + R"(,"links":[{"id":1,"bars":{"time":0}}]})",
       "invalid data at `links.0.bars`: not a bar spec"},
      {v1 + R"("root":)" + p1 + R"(,"links":[{"id":1,"instrument":0}]})",
       "invalid data at `links.0.instrument`: expected an integer in 1..=4294967295"},
      {v1 + R"("root":)" + p1 +
           R"(,"instruments":[{"venue":"binance","symbol":"A"}],"links":[{"id":1,"instrument":2}]})",
       "invalid data at `links.0.instrument`: not an id of `instruments`"},
      {v1 + R"("root":)" + p1 + R"(,"instruments":[{"venue":"nyse","symbol":"A"}]})",
       "invalid data at `instruments.0.venue`: unknown venue"},
      {v1 + R"("root":)" + p1 + R"(,"instruments":[{"symbol":"A"}]})",
       "invalid data at `instruments.0.venue`: missing"},
      {v1 + R"("root":)" + p1 + R"(,"instruments":[{"venue":"binance","symbol":""}]})",
       "invalid data at `instruments.0.symbol`: empty or longer than 31 bytes"},
      {v1 + R"("root":)" + p1 + R"(,"instruments":[{"venue":"binance","symbol":"01234567890123456789012345678901"}]})",
       "invalid data at `instruments.0.symbol`: empty or longer than 31 bytes"},
      {v1 + R"("root":)" + p1 +
           R"(,"instruments":[{"venue":"binance","symbol":"A"},{"venue":"binance","symbol":"A"}]})",
       "invalid data at `instruments.1`: binance:A listed twice"},
      {v1 + R"("root":)" + p1 + R"(,"floating":[{"rect":[0,0,800],"root":)" + p2 + "}]}",
       "invalid data at `floating.0.rect`: expected [x, y, w, h]"},
      {v1 + R"("root":)" + p1 + R"(,"floating":[{"rect":[0,0,0,600],"root":)" + p2 + "}]}",
       "invalid data at `floating.0`: window size must be positive"},
      {v1 + R"("root":)" + p1 + R"(,"floating":[{"rect":[0,0,1,1.5],"root":)" + p2 + "}]}",
       "invalid data at `floating.0.rect.3`: expected an integer in -2147483648..=2147483647"},
      {v1 + R"("root":)" + p1 + R"(,"floating":[{"root":)" + p2 + "}]}", "invalid data at `floating.0.rect`: missing"},
      {v1 + R"("root":)" + p1 + R"(,"floating":[{"rect":[0,0,1,1]}]})", "invalid data at `floating.0.root`: missing"},
      {v1 + R"("root":)" + p1 + R"(,"floating":[{"rect":[0,0,1,1],"monitor":-1,"root":)" + p2 + "}]}",
       "invalid data at `floating.0.monitor`: expected an integer in 0..=4294967295"},
      {v1 + R"("root":)" + p1 + R"(,"floating":[{"rect":[0,0,1,1],"root":)" + p1 + "}]}", "panel id 1 is already used"},
      // Window positions are reported as stored: the empty first window counts.
      {v1 + R"("root":)" + p1 +
           R"(,"floating":[{"rect":[0,0,1,1],"root":{"type":"tabs","panels":[]}},{"rect":[0,0,1,1],"root":)" + p2 +
           R"(},{"rect":[0,0,1,1],"root":)" + deep_split(33, 100) + "}]}",
       "invalid data at `floating.2.root`: splits are nested more than 32 deep"},
  };
  for (const auto& c : cases) {
    auto r = layout_from_json(parse(c.doc));
    // Has to stop the test on an unexpected success, because the next check reads the error, which
    // exists only after a refusal.
    ASSERT_FALSE(r.has_value()) << c.doc;
    EXPECT_EQ(shell_error_text(r.error()), c.text) << c.doc;
  }
}

TEST(LayoutJson, Files) {
  const auto dir = std::filesystem::path(testing::TempDir()) / "qx_layout_files";
  // Files left by an earlier run would make the missing-file check below fail.
  std::filesystem::remove_all(dir);
  const std::string path = (dir / "layouts" / "Morning.json").string();
  EXPECT_EQ(layout_read_file(path).error().kind, ShellErrorKind::Io);
  DockLayout l = read(kFull);
  // Nothing in the test creates the directories, so the writer has to make the missing parents
  // itself.
  ASSERT_TRUE(layout_write_file(l, path));
  auto back = layout_read_file(path);
  ASSERT_TRUE(back) << shell_error_text(back.error());
  EXPECT_EQ(*back, l);
  // A layout that fails its checks is not written; the file keeps its content.
  const std::string before = *read_whole_file(path);
  DockLayout bad = l;
  // A width of 0 breaks validation, which has to happen before the file is touched for the old
  // content to survive.
  bad.floating[0].rect[2] = 0;
  EXPECT_EQ(shell_error_text(layout_write_file(bad, path).error()),
            "invalid data at `floating.0`: window size must be positive");
  EXPECT_EQ(*read_whole_file(path), before);
  // Joining an empty name leaves a path that ends in a separator and so has no file name.
  EXPECT_EQ(layout_write_file(l, (dir / "").string()).error().kind, ShellErrorKind::InvalidName);
  // Trailing white space is fine; a second value is not.
  ASSERT_TRUE(write_file_atomic(path, before + " \n\t\r\n"));
  EXPECT_TRUE(layout_read_file(path));
  ASSERT_TRUE(write_file_atomic(path, before + "\n{}"));
  // The reported position is a byte offset counted from 0. The added newline sits at
  // before.size(), so the second value starts one byte later.
  EXPECT_EQ(layout_read_file(path).error(), ShellError::json("trailing characters", before.size() + 1));
  // The byte 0xFF cannot occur in UTF-8. The text is refused as a read failure, not as a JSON
  // error.
  ASSERT_TRUE(write_file_atomic(path, "{\"version\": 1, \xff}"));
  EXPECT_EQ(layout_read_file(path).error().kind, ShellErrorKind::Io);  // not UTF-8
  std::filesystem::remove_all(dir);
}

// ---- random round trips

struct Gen {
  // The sole source of randomness, so the seed printed by a failing test is enough to rebuild the
  // same layout in the same build.
  std::mt19937_64 rng;
  // Counts up over the main window and the floating ones alike, which keeps ids unique in the
  // whole layout.
  uint64_t next_id = 1;
  explicit Gen(uint64_t seed) : rng(seed) {}
  // Returns 0 to n - 1; n must not be 0.
  uint32_t pick(uint32_t n) { return static_cast<uint32_t>(rng() % n); }

  JsonValue value(int depth) {
    // Cases 5 and 6 are the containers. Beyond depth 3 only scalars are drawn, so the recursion
    // ends far below the 48 levels validation allows.
    switch (pick(depth > 3 ? 5 : 7)) {
      case 0:
        return JsonValue::null();
      case 1:
        return JsonValue::boolean(pick(2));
      case 2:
        // Shifting by 0 to 59 bits spreads the integers over very different magnitudes, from full
        // 64-bit values down to small ones.
        return JsonValue::integer(static_cast<int64_t>(rng()) >> pick(60));
      case 3:
        // Steps of 1/64 are exact in binary, so the value itself carries no rounding.
        return JsonValue::floating(static_cast<double>(pick(100000)) / 64.0 + 0.5);
      case 4:
        // Half the strings end in a quote, a backslash and a two-byte UTF-8 character, which
        // exercises escaping on the way out and back.
        return JsonValue::string("s" + std::to_string(pick(1000)) + (pick(2) ? "\"\\\xc3\xa9" : ""));
      case 5: {
        auto a = JsonValue::array();
        for (uint32_t i = pick(4); i > 0; --i) a.arr.push_back(value(depth + 1));
        return a;
      }
      default: {
        auto o = JsonValue::object();
        // With five possible names a key can occur twice in one object. The round trip has to keep
        // both entries and their order.
        for (uint32_t i = pick(4); i > 0; --i) o.obj.emplace_back("k" + std::to_string(pick(5)), value(depth + 1));
        return o;
      }
    }
  }
  Extras extras(std::initializer_list<std::string_view> reserved) {
    Extras e;
    for (uint32_t i = pick(3); i > 0; --i) {
      // The prefix x keeps these keys apart from the members the reader knows, so they are kept as
      // extras.
      std::string key = "x" + std::to_string(pick(4));
      e.emplace_back(key, value(1));
    }
    (void)reserved;
    return e;
  }
  DockPanel make_panel() {
    DockPanel p;
    p.id = next_id++;
    p.kind = std::vector<std::string>{"chart", "dom", "tape", "watchlist", "news"}[pick(5)];
    // Four panels in five get an arbitrary JSON value, so settings need not be an object here.
    p.settings = pick(5) ? value(0) : JsonValue::object();
    if (p.settings.is_object())
      for (auto& m : p.settings.obj)
        if (m.key == "one_click") m.key = "k9";
    p.extras = extras({});
    // A link of 0 to 3 may name a group that has no entry yet; the normalising at the end of
    // layout() adds it.
    if (pick(3) == 0) p.link = static_cast<uint8_t>(pick(4));
    return p;
  }
  DockNode node(int depth, std::optional<SplitDirection> parent) {
    // Beyond depth 4 only tab sets and leaves are drawn, so the tree ends well below the limit of
    // 32 nested splits.
    const uint32_t k = depth > 4 ? 1 + pick(2) : pick(3);
    if (k == 0) {
      SplitDirection d = pick(2) ? SplitDirection::Vertical : SplitDirection::Horizontal;
      // A child split with its parent's direction would be merged into the parent, so the other
      // direction is taken.
      if (parent && *parent == d)
        d = d == SplitDirection::Vertical ? SplitDirection::Horizontal : SplitDirection::Vertical;
      std::vector<DockNode> ch;
      std::vector<float> r;
      const uint32_t n = 2 + pick(3);
      for (uint32_t i = 0; i < n; ++i) {
        ch.push_back(node(depth + 1, d));
        // Raw weights from 1 to 7 are positive and are then scaled together to sum to 1.
        r.push_back(1.0f + static_cast<float>(pick(7)));
      }
      normalize_ratios(r);
      return DockNode::split(d, std::move(ch), std::move(r));
    }
    if (k == 1) {
      std::vector<DockPanel> ps;
      // Two to four tabs. A set of one panel would be read back as a leaf and no longer compare
      // equal.
      const uint32_t n = 2 + pick(3);
      for (uint32_t i = 0; i < n; ++i) ps.push_back(make_panel());
      return DockNode::tabs(std::move(ps), pick(n));
    }
    return DockNode::leaf(make_panel());
  }
  DockLayout layout() {
    DockLayout l;
    l.root = node(0, std::nullopt);
    for (uint32_t i = pick(3); i > 0; --i) {
      FloatingWindow w;
      w.root = node(1, std::nullopt);
      // x runs from -1000 to 999, so positions left of the origin occur, while both sizes are at
      // least 1 as validation demands.
      w.rect = {static_cast<int32_t>(pick(2000)) - 1000, -5, 1 + static_cast<int32_t>(pick(900)),
                1 + static_cast<int32_t>(pick(900))};
      w.monitor = pick(3);
      w.extras = extras({});
      l.floating.push_back(std::move(w));
    }
    const char* syms[] = {"BTCUSDT", "ETHUSDT", "BTC/USD"};
    // The bound is drawn anew on each pass. Since it is at most 3, no more than three rounds run.
    for (uint32_t i = 0; i < pick(4); ++i) {
      InstrumentRef r;
      r.venue = pick(2) ? core::VenueCode::Binance : core::VenueCode::Kraken;
      r.symbol = *core::symbol_from_text(syms[pick(3)]);
      // The reader refuses an instrument listed twice, so a repeated draw is skipped.
      if (!layout_has_instrument(l.instruments, r)) l.instruments.push_back(r);
    }
    for (uint32_t g = 0; g < 4; ++g) {
      if (pick(2)) continue;
      LinkGroup& lg = layout_link_group_entry(l, static_cast<uint8_t>(g));
      if (pick(2)) lg.color = static_cast<uint32_t>(rng());
      // Instrument ids are 1-based, so the draw runs from 1 to the table's size and is skipped
      // when the table is empty.
      if (pick(2) && !l.instruments.empty()) lg.instrument = 1 + pick(static_cast<uint32_t>(l.instruments.size()));
      if (pick(2)) lg.bars = BarType{BarKind::Pnf, 1 + pick(9), 1 + pick(3)};
      if (pick(2)) lg.price = static_cast<int64_t>(rng()) >> 3;
      lg.extras = extras({});
    }
    l.extras = extras({});
    // Must come last, when all panels and groups are in place, because it adds the groups that
    // panels link to but the loop above left out. Without it the layout could fail validation.
    layout_normalize(l);
    return l;
  }
};

TEST(LayoutJson, RandomLayoutsRoundTrip) {
  for (uint64_t seed = 1; seed <= 300; ++seed) {
    Gen g(seed);
    DockLayout l = g.layout();
    // Checked before the round trip, so a bad layout from the generator is not mistaken for a
    // fault in the writer or reader.
    ASSERT_TRUE(layout_validate(l).has_value()) << seed << " " << shell_error_text(layout_validate(l).error());
    const std::string text = layout_to_json_text(l);
    auto back = layout_from_json(parse(text));
    ASSERT_TRUE(back.has_value()) << seed << " " << shell_error_text(back.error()) << "\n" << text;
    ASSERT_EQ(*back, l) << seed << "\n" << text;
    // Equal layouts must also give the same text, byte for byte, so saving an unchanged layout
    // again does not alter it.
    EXPECT_EQ(layout_to_json_text(*back), text);
    DockLayout twice = *back;
    layout_normalize(twice);
    EXPECT_EQ(twice, *back) << "normalising is idempotent, seed " << seed;
  }
}

}  // namespace
}  // namespace qx::shell
