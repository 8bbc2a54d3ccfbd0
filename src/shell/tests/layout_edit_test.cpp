/*
 * Drives the layout's editing functions on small dock trees built by hand and checks the resulting
 * shape, ratios, active tab and returned errors. An edit changes the DockLayout in place, so
 * refusals are tested by comparing the layout's JSON text from before and after the call. Later
 * tests cover id allocation, the instrument table, link groups and how a panel's bars are looked
 * up. The last test replays seeded random edits, normalising and validating after each step
 * against a plain set of expected ids.
 */
#include <gtest/gtest.h>

#include "shell/tests/test_util.hpp"

#include <cmath>
#include <random>
#include <set>

#include "shell/layout.hpp"
#include "shell/layout_json.hpp"

namespace qx::shell {
namespace {

using core::JsonValue;

using testing_util::panel;

// The smallest valid layout: one leaf in the main window, with no floating windows or link groups.
// Its panel cannot be closed, because the main window has to keep one.
DockLayout single(uint64_t id = 1) {
  DockLayout l;
  l.root = DockNode::leaf(panel(id));
  return l;
}

// Turns the whole layout into one string so that two states compare with a single check. Whatever
// the JSON writer leaves out is not compared.
std::string text(const DockLayout& l) {
  return core::json_to_string(layout_to_json(l));
}

TEST(LayoutEdit, DockingRatiosAndShapes) {
  DockLayout l = single();
  ASSERT_TRUE(layout_add_panel(l, 1, SplitDirection::Horizontal, true, 0.5f, panel(2)));
  // Docking 0.3 after the first child, in the split's own direction: 0.35, 0.15, 0.5.
  ASSERT_TRUE(layout_add_panel(l, 1, SplitDirection::Horizontal, true, 0.3f, panel(3)));
  // The new panel takes its share from the target's slot alone: 0.5 * 0.3 = 0.15 goes to panel 3,
  // 0.5 * 0.7 = 0.35 stays with panel 1, and panel 2 keeps 0.5. No nested split appears, since the
  // directions match.
  ASSERT_EQ(l.root.children.size(), 3u);
  EXPECT_NEAR(l.root.ratios[0], 0.35f, 1e-6);
  EXPECT_NEAR(l.root.ratios[1], 0.15f, 1e-6);
  EXPECT_NEAR(l.root.ratios[2], 0.5f, 1e-6);
  EXPECT_EQ(l.root.children[1].panels[0].id, 3u);
  // Vertical beside a panel in a horizontal split replaces its slot.
  ASSERT_TRUE(layout_add_panel(l, 2, SplitDirection::Vertical, false, 0.01f, panel(4)));
  ASSERT_TRUE(l.root.children[2].is_split());
  // With the flag false the new panel goes before the target, so it is child 0. Its ratio of 0.01
  // is raised to the lower bound 0.05.
  EXPECT_EQ(l.root.children[2].children[0].panels[0].id, 4u);
  EXPECT_FLOAT_EQ(l.root.children[2].ratios[0], 0.05f);
  // NaN ratio becomes 0.5; 0.99 becomes 0.95.
  DockLayout m = single();
  ASSERT_TRUE(layout_add_panel(m, 1, SplitDirection::Vertical, true, NAN, panel(2)));
  // The ratio passed in is the new panel's share, and docking after the target makes that index 1.
  EXPECT_FLOAT_EQ(m.root.ratios[1], 0.5f);
  DockLayout n = single();
  ASSERT_TRUE(layout_add_panel(n, 1, SplitDirection::Vertical, true, 0.99f, panel(2)));
  EXPECT_FLOAT_EQ(n.root.ratios[1], 0.95f);
  // Beside one tab of a tab set: the whole set is split.
  DockLayout t;
  t.root = DockNode::tabs({panel(1), panel(2)}, 0);
  // Panel 2 is one tab of the root set. The set stays together as the first child and panel 3
  // becomes the second.
  ASSERT_TRUE(layout_add_panel(t, 2, SplitDirection::Horizontal, true, 0.5f, panel(3)));
  ASSERT_TRUE(t.root.is_split());
  EXPECT_TRUE(t.root.children[0].is_tabs());
  EXPECT_TRUE(layout_validate(l).has_value());
}

TEST(LayoutEdit, RefusalsLeaveLayoutUnchanged) {
  DockLayout l = single();
  FloatingWindow w;
  w.root = DockNode::leaf(panel(5));
  l.floating.push_back(w);
  // Taken once and compared after all the refused calls below, so a change made by one of them
  // shows up at that final check.
  const std::string before = text(l);
  EXPECT_EQ(layout_add_panel(l, 1, SplitDirection::Horizontal, true, 0.5f, panel(0)).error(), ShellError::invalid_id());
  // 2^63 is one above the largest signed 64-bit value, which is the upper end of the id range.
  EXPECT_EQ(layout_add_panel(l, 1, SplitDirection::Horizontal, true, 0.5f, panel(1ull << 63)).error(),
            ShellError::invalid_id());
  // Id 5 sits in the floating window, not in the main one: ids are unique over the whole layout.
  EXPECT_EQ(layout_add_panel(l, 1, SplitDirection::Horizontal, true, 0.5f, panel(5)).error(),
            ShellError::duplicate_id(5));
  EXPECT_EQ(layout_add_panel(l, 9, SplitDirection::Horizontal, true, 0.5f, panel(6)).error(),
            ShellError::panel_not_found(9));
  EXPECT_EQ(shell_error_text(layout_add_panel(l, 1, SplitDirection::Horizontal, true, 0.5f, panel(6, "")).error()),
            "invalid data at `kind`: panel kind is empty");
  // Panel 5 in the floating window does not count here; the main window itself must keep a panel.
  EXPECT_EQ(layout_close_panel(l, 1).error(), ShellError::last_panel());
  EXPECT_EQ(layout_move_panel_beside(l, 1, 1).error(), ShellError::same_panel());
  EXPECT_EQ(layout_move_panel_beside(l, 1, 8).error(), ShellError::panel_not_found(8));
  EXPECT_EQ(layout_move_panel_beside(l, 8, 1).error(), ShellError::panel_not_found(8));
  // Swapping reports failure as plain text, so it is compared with a string and not with a
  // ShellError.
  EXPECT_EQ(layout_swap_panels(l, 1, 1).error(), "pick two different panels");
  EXPECT_EQ(layout_swap_panels(l, 1, 8).error(), "unknown panel");
  EXPECT_EQ(text(l), before);
  // Closing the only panel of a floating window removes the window.
  ASSERT_TRUE(layout_close_panel(l, 5));
  EXPECT_TRUE(l.floating.empty());
}

// A target `depth` splits deep at the innermost end of an alternating chain whose innermost split is `inner`.
DockLayout chain(uint32_t depth, SplitDirection inner, uint64_t& target) {
  // The filler panels count up from 100, so 100 is the target's direct sibling. The last part of
  // DepthLimit relies on that id.
  uint64_t id = 100;
  DockNode node = DockNode::leaf(panel(1));
  target = 1;
  SplitDirection d = inner;
  // Each pass wraps the tree in one more split, working outwards. With depth 2 and a Vertical
  // inner split, the first pass joins panels 1 and 100 vertically, and the second joins that split
  // and 101 horizontally.
  for (uint32_t i = 0; i < depth; ++i) {
    std::vector<DockNode> ch;
    ch.push_back(std::move(node));
    ch.push_back(DockNode::leaf(panel(id++)));
    node = DockNode::split(d, std::move(ch), {0.5f, 0.5f});
    // The direction has to flip at each level, because a split inside one of the same direction
    // gets merged into its parent and the chain would lose depth.
    d = d == SplitDirection::Horizontal ? SplitDirection::Vertical : SplitDirection::Horizontal;
  }
  DockLayout l;
  l.root = std::move(node);
  return l;
}

TEST(LayoutEdit, DepthLimit) {
  uint64_t t = 0;
  DockLayout l = chain(32, SplitDirection::Vertical, t);
  // Vertical inside a Vertical split only adds a third child, so the depth stays at 32 and the
  // edit is allowed.
  EXPECT_TRUE(layout_add_panel(l, t, SplitDirection::Vertical, true, 0.5f, panel(2)));
  l = chain(32, SplitDirection::Vertical, t);
  // The crossing direction needs a new split around the target, which would be level 33.
  EXPECT_EQ(layout_add_panel(l, t, SplitDirection::Horizontal, true, 0.5f, panel(2)).error(), ShellError::too_deep());
  l = chain(31, SplitDirection::Vertical, t);
  // One level less leaves room: 31 existing splits plus the new one make exactly 32.
  EXPECT_TRUE(layout_add_panel(l, t, SplitDirection::Horizontal, true, 0.5f, panel(2)));
  // A move beside a target 32 deep inside a Vertical split fails and leaves the layout as it was...
  l = chain(32, SplitDirection::Vertical, t);
  FloatingWindow w;
  w.root = DockNode::leaf(panel(50));
  l.floating.push_back(w);
  const std::string before = text(l);
  // Panel 50 comes from a floating window, so taking it out does not shorten the chain in the main
  // window.
  EXPECT_EQ(layout_move_panel_beside(l, 50, t).error(), ShellError::too_deep());
  EXPECT_EQ(text(l), before);
  // ...unless taking the moving panel out lowers the target's depth: its sibling at the innermost level.
  l = chain(32, SplitDirection::Vertical, t);
  // Removing 100 leaves panel 1 alone in the innermost split, which collapses to 31 levels.
  // Docking 100 again then brings the depth back to 32, so the limit has to be judged after the
  // removal.
  EXPECT_TRUE(layout_move_panel_beside(l, 100, t));
  EXPECT_TRUE(layout_validate(l).has_value());
}

TEST(LayoutEdit, CloseFloatSwapActivate) {
  DockLayout l;
  l.root = DockNode::tabs({panel(1), panel(2), panel(3)}, 2);
  // The active tab is also the last one. Index 2 no longer exists after the close, so the active
  // index drops to 1.
  ASSERT_TRUE(layout_close_panel(l, 3));
  EXPECT_EQ(l.root.active, 1u);
  l.root = DockNode::tabs({panel(1), panel(2), panel(3)}, 0);
  // Closing the active first tab keeps index 0, which now means panel 2.
  ASSERT_TRUE(layout_close_panel(l, 1));
  EXPECT_EQ(l.root.active, 0u);
  EXPECT_EQ(l.root.panels[0].id, 2u);
  // Floating: width 0 and height -5 store 1 and 1; floating again only moves the window.
  ASSERT_TRUE(layout_float_panel(l, 3, 1, 10, 20, 0, -5));
  ASSERT_EQ(l.floating.size(), 1u);
  EXPECT_EQ(l.floating[0].rect, (std::array<int32_t, 4>{10, 20, 1, 1}));
  // Panel 3 is already alone in its window, so that window takes the new monitor and position and
  // no second one is made.
  ASSERT_TRUE(layout_float_panel(l, 3, 2, 5, 5, 300, 200));
  ASSERT_EQ(l.floating.size(), 1u);
  EXPECT_EQ(l.floating[0].monitor, 2u);
  // Panel 3 has left, so panel 2 is the last one in the main window and may not float away.
  EXPECT_EQ(layout_float_panel(l, 2, 0, 0, 0, 10, 10).error(), ShellError::last_panel());
  // Swap the active tab of a set with a floating window's only panel.
  l.root = DockNode::tabs({panel(1), panel(2, "dom")}, 1);
  // The two panels trade places and carry their kind with them, while the tab set keeps its active
  // index. Panel 3 is therefore the active tab afterwards.
  ASSERT_TRUE(layout_swap_panels(l, 2, 3));
  EXPECT_EQ(l.root.panels[1].id, 3u);
  EXPECT_EQ(l.root.active, 1u);
  EXPECT_EQ(l.floating[0].root.panels[0].kind, "dom");
  ASSERT_TRUE(layout_activate_tab(l, 1));
  EXPECT_EQ(l.root.active, 0u);
  EXPECT_EQ(layout_activate_tab(l, 77).error(), ShellError::panel_not_found(77));
  EXPECT_EQ(layout_locate_panel(l, 2).kind, PanelLocationKind::Floating);
  EXPECT_EQ(layout_locate_panel(l, 3).kind, PanelLocationKind::Main);
  EXPECT_EQ(layout_locate_panel(l, 4).kind, PanelLocationKind::Absent);
  // Adding a tab after the target makes it active.
  ASSERT_TRUE(layout_add_tab(l, 1, panel(9)));
  EXPECT_EQ(l.root.panels[1].id, 9u);
  EXPECT_EQ(l.root.active, 1u);
  // The main window comes first in tree order, followed by the floating windows.
  EXPECT_EQ(layout_all_panel_ids(l), (std::vector<uint64_t>{1, 9, 3, 2}));
}

TEST(LayoutEdit, IdsInstrumentsAndLinks) {
  DockLayout l;
  EXPECT_EQ(layout_next_panel_id(l), 1u);
  l.root = DockNode::tabs({panel(1), panel(2), panel(9223372036854775807ull)}, 0);
  // One id is already the largest allowed, so taking the highest id plus one would leave the valid
  // range. The free id 3 is returned instead.
  EXPECT_EQ(layout_next_panel_id(l), 3u);
  InstrumentRef a{*core::symbol_from_text("BTCUSDT"), core::VenueCode::Binance};
  InstrumentRef b{*core::symbol_from_text("BTCUSDT"), core::VenueCode::Kraken};
  // The returned id is the 1-based position in the instrument table. Asking for the same venue and
  // symbol again returns the existing entry, while the same symbol on another venue is a separate
  // one.
  EXPECT_EQ(layout_intern_instrument(l, a), 1u);
  EXPECT_EQ(layout_intern_instrument(l, b), 2u);
  EXPECT_EQ(layout_intern_instrument(l, a), 1u);
  // Instrument from settings: 3.0 reads as 3; 3.5, 0, -1 and 2^32 read as none.
  auto with_instrument = [&](JsonValue v) {
    // Each call replaces the first panel's whole settings object, and the last value stays in
    // place for the checks that follow.
    l.root.panels[0].settings = JsonValue::object();
    l.root.panels[0].settings.obj.emplace_back("instrument", std::move(v));
    return layout_panel_instrument(l, 1);
  };
  // The table holds two entries, yet 3 is returned: reading the setting does not check it against
  // the table.
  EXPECT_EQ(with_instrument(JsonValue::floating(3.0)), 3u);
  EXPECT_EQ(with_instrument(JsonValue::floating(3.5)), std::nullopt);
  EXPECT_EQ(with_instrument(JsonValue::integer(0)), std::nullopt);
  EXPECT_EQ(with_instrument(JsonValue::integer(-1)), std::nullopt);
  EXPECT_EQ(with_instrument(JsonValue::integer(4294967296)), std::nullopt);
  // Leaves instrument 1 in the settings so that the group's instrument 2 can be told apart from it
  // further down.
  with_instrument(JsonValue::integer(1));
  l.root.panels[0].link = 2;
  l.root.panels[1].link = 2;
  // A change past the table creates no group.
  LinkGroupChange c;
  c.kind = LinkGroupChange::Kind::SetInstrument;
  c.instrument = 3;
  EXPECT_TRUE(layout_link_group_apply(l, 2, c).empty());
  EXPECT_TRUE(l.links.empty());
  c.instrument = 2;
  // The result lists the panels affected by the change. Applying the same change again returns an
  // empty list, because nothing differs any more.
  EXPECT_EQ(layout_link_group_apply(l, 2, c), (std::vector<uint64_t>{1, 2}));
  EXPECT_TRUE(layout_link_group_apply(l, 2, c).empty());
  EXPECT_EQ(layout_panel_instrument(l, 1), 2u);  // the group wins over the settings
  c.kind = LinkGroupChange::Kind::SetBars;
  c.bars = BarType{BarKind::Tick, 100, 0};
  EXPECT_EQ(layout_link_group_apply(l, 2, c).size(), 2u);
  EXPECT_EQ(layout_panel_bars(l, 2), c.bars);
  c.kind = LinkGroupChange::Kind::SetPrice;
  // No price is set in the change and the group has none either, so this changes nothing. The
  // first real price, 5, then affects both linked panels.
  EXPECT_TRUE(layout_link_group_apply(l, 2, c).empty());
  c.price = 5;
  EXPECT_EQ(layout_link_group_apply(l, 2, c).size(), 2u);
}

// A panel's bars read in both stored forms: the object one and the text one a chart's own
// settings keep ("time:900", as a layout or template file may write it), with the text
// form's rules; a link group's bars still come first, and the entry stays as it was.
TEST(LayoutEdit, APanelsBarsReadInTheObjectAndTheTextForm) {
  // An empty expected value means the stored entry does not count as bars. One leading plus and
  // leading zeros are accepted, but spaces, a second sign, zero and extra parts are not. Time
  // stops at 2^32 - 1, volume and nanos at 2^63 - 1, and pnf needs two numbers.
  const struct {
    const char* stored;
    std::optional<BarType> bars;
  } cases[] = {
      {R"({"time": 900})", BarType{BarKind::Time, 900, 0}},
      {R"("time:900")", BarType{BarKind::Time, 900, 0}},
      {R"("second:15")", BarType{BarKind::Second, 15, 0}},
      {R"("tick:+100")", BarType{BarKind::Tick, 100, 0}},
      {R"("volume:9223372036854775807")", BarType{BarKind::Volume, 9223372036854775807ull, 0}},
      {R"("nanos:9223372036854775807")", BarType{BarKind::Nanos, 9223372036854775807ull, 0}},
      {R"("nanos:9223372036854775808")", std::nullopt},
      {R"("nanos:18446744073709551615")", std::nullopt},
      {R"("pnf:4:3")", BarType{BarKind::Pnf, 4, 3}},
      {R"("range:020")", BarType{BarKind::Range, 20, 0}},
      {R"("time:4294967296")", std::nullopt},
      {R"("volume:9223372036854775808")", std::nullopt},
      {R"("time:0")", std::nullopt},
      {R"("time:-5")", std::nullopt},
      {R"("time:++5")", std::nullopt},
      {R"("time: 5")", std::nullopt},
      {R"("time:60:1")", std::nullopt},
      {R"("pnf:4")", std::nullopt},
      {R"("pnf:4:0")", std::nullopt},
      {R"("minutes:5")", std::nullopt},
      {R"("time:")", std::nullopt},
      {R"("")", std::nullopt},
      {R"(60)", std::nullopt},
  };
  for (const auto& c : cases) {
    DockLayout l = single();
    l.root.panels[0].settings = JsonValue::object();
    l.root.panels[0].settings.obj.emplace_back("bars", *core::json_parse(c.stored));
    // The lookup must not rewrite a text entry into the object form, neither in memory nor through
    // a write and read.
    const JsonValue before = l.root.panels[0].settings;
    EXPECT_EQ(layout_panel_bars(l, 1), c.bars) << c.stored;
    EXPECT_EQ(l.root.panels[0].settings, before) << c.stored;
    // Written and read back as it was stored.
    auto back = layout_from_json(layout_to_json(l));
    ASSERT_TRUE(back) << c.stored;
    EXPECT_EQ(back->root.panels[0].settings, before) << c.stored;
  }
  // The link group's bars over the stored text.
  DockLayout l = single();
  l.root.panels[0].settings = *core::json_parse(R"({"bars": "time:900"})");
  l.root.panels[0].link = 1;
  LinkGroupChange g;
  g.kind = LinkGroupChange::Kind::SetBars;
  g.bars = BarType{BarKind::Tick, 100, 0};
  // Only one panel is linked to group 1, so exactly one id comes back.
  ASSERT_EQ(layout_link_group_apply(l, 1, g).size(), 1u);
  EXPECT_EQ(layout_panel_bars(l, 1), g.bars);
}

// Random edit sequences keep every invariant and the set of ids; a refused edit changes nothing.
TEST(LayoutEdit, RandomEditsKeepInvariants) {
  for (uint64_t seed = 1; seed <= 60; ++seed) {
    std::mt19937_64 rng(seed);
    DockLayout l = single();
    // A plain model of which panels should exist. Only adding and closing change it; moving,
    // floating and swapping must leave the set alone.
    std::set<uint64_t> ids{1};
    for (int step = 0; step < 80; ++step) {
      const std::vector<uint64_t> all = layout_all_panel_ids(l);
      // The main window's last panel cannot be closed, so the list is not empty and the modulo is
      // well defined. Both picks can be the same panel, which moving and swapping refuse.
      const uint64_t a = all[rng() % all.size()];
      const uint64_t b = all[rng() % all.size()];
      const std::string before = text(l);
      bool ok = true;
      switch (rng() % 6) {
        case 0: {
          const uint64_t id = layout_next_panel_id(l);
          ok = layout_add_panel(l, a, rng() % 2 ? SplitDirection::Vertical : SplitDirection::Horizontal, rng() % 2,
                                static_cast<float>(rng() % 100) / 100.0f, panel(id))
                   .has_value();
          if (ok) ids.insert(id);
          break;
        }
        case 1: {
          const uint64_t id = layout_next_panel_id(l);
          ok = layout_add_tab(l, a, panel(id)).has_value();
          if (ok) ids.insert(id);
          break;
        }
        case 2:
          // This can be refused when the pick is the main window's last panel; the id then stays
          // in the model.
          ok = layout_close_panel(l, a).has_value();
          if (ok) ids.erase(a);
          break;
        case 3:
          ok = layout_move_panel_beside(l, a, b).has_value();
          break;
        case 4:
          ok = layout_float_panel(l, a, 0, 0, 0, 100, 100).has_value();
          break;
        default:
          ok = layout_swap_panels(l, a, b).has_value();
          break;
      }
      // Runs after refused edits too, which is why the comparison below normalises the earlier
      // state before comparing.
      layout_normalize(l);
      ASSERT_TRUE(layout_validate(l).has_value())
          << seed << ":" << step << " " << shell_error_text(layout_validate(l).error());
      const auto after = layout_all_panel_ids(l);
      // Building a set would hide a repeated id, but the validation just above already refuses
      // duplicates.
      ASSERT_EQ(std::set<uint64_t>(after.begin(), after.end()), ids) << seed << ":" << step;
      if (!ok) {
        DockLayout norm_before = *layout_from_json(*core::json_parse(before));
        layout_normalize(norm_before);
        EXPECT_EQ(text(l), text(norm_before)) << seed << ":" << step;
      }
    }
  }
}

}  // namespace
}  // namespace qx::shell
