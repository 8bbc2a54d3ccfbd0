// The starter layout, the instrument repairs and the default links.
#include <gtest/gtest.h>

#include "app/start/starter_layout.hpp"
#include "shell/layout_json.hpp"

namespace qx::app {
namespace {

using core::JsonValue;
using shell::DockLayout;
using shell::DockPanel;

// Pins the layout a first start gets: the instruments, the one link group, the split tree and the
// panels' settings.
TEST(StarterLayout, ShapeAndDefaults) {
  DockLayout l = build_starter_layout(starter_instruments());
  ASSERT_TRUE(shell::layout_validate(l));
  // Fatal, since the entries are indexed below. Positions count from 0 but instrument numbers
  // count from 1, so number 1 is instruments[0].
  ASSERT_EQ(l.instruments.size(), 10u);
  EXPECT_EQ(l.instruments[0].venue, core::VenueCode::Binance);
  EXPECT_EQ(l.instruments[5].symbol.view(), "BTC-PERP");
  EXPECT_EQ(l.instruments[9].venue, core::VenueCode::BinanceUs);
  ASSERT_EQ(l.links.size(), 1u);
  EXPECT_EQ(shell::color_to_hex(l.links[0].color), "#E69F00");
  // The group's instrument is number 1, the first in the list.
  EXPECT_EQ(l.links[0].instrument, 1u);
  // root: chart | (DOM | tape) / watchlist
  ASSERT_TRUE(l.root.is_split());
  EXPECT_EQ(l.root.dir, shell::SplitDirection::Horizontal);
  EXPECT_FLOAT_EQ(l.root.ratios[0], 0.46f);
  EXPECT_FLOAT_EQ(l.root.ratios[1], 0.54f);
  // The right-hand side of the root: DOM and tape side by side above the watchlist.
  const auto& a = l.root.children[1];
  ASSERT_TRUE(a.is_split());
  EXPECT_EQ(a.dir, shell::SplitDirection::Vertical);
  EXPECT_FLOAT_EQ(a.ratios[0], 0.62f);
  const auto& b = a.children[0];
  ASSERT_TRUE(b.is_split());
  EXPECT_EQ(b.dir, shell::SplitDirection::Horizontal);
  EXPECT_FLOAT_EQ(b.ratios[1], 0.38f);
  // Ids come in tree order, not in numeric order: chart 1, DOM 2, tape 4, then watchlist 3 below
  // them.
  EXPECT_EQ(shell::layout_all_panel_ids(l), (std::vector<uint64_t>{1, 2, 4, 3}));
  // One past the highest id in use, which is the tape's 4.
  EXPECT_EQ(shell::layout_next_panel_id(l), 5u);
  for (const DockPanel* p : shell::layout_all_panels(l)) EXPECT_EQ(p->link, uint8_t(1)) << p->kind;
  const DockPanel* watch = shell::layout_find_panel(l, 3);
  EXPECT_EQ(*core::json_object_get(watch->settings, "instruments"), instrument_id_list(1, 10));
  const DockPanel* dom = shell::layout_find_panel(l, 2);
  EXPECT_EQ(dom->settings.obj.size(), 24u);
  // Checks the position and not just the presence: settings keep their order, and that order shows
  // in the JSON text.
  EXPECT_EQ(dom->settings.obj[3].key, "rows");
  // Compared exactly, not within a tolerance, so a change in the last digits of a default width
  // fails here.
  EXPECT_EQ(core::json_object_get(dom->settings, "column_widths")->obj[2].value.f, 0.7778164148330688);
  const DockPanel* chart = shell::layout_find_panel(l, 1);
  EXPECT_EQ(core::json_to_string(*core::json_object_get(chart->settings, "profiles")), R"(["session"])");
  EXPECT_EQ(core::json_to_string(*core::json_object_get(chart->settings, "bars")), R"({"time":60})");
  const DockPanel* tape = shell::layout_find_panel(l, 4);
  // The whole settings text is compared, so an added key or a different order fails too.
  EXPECT_EQ(core::json_to_string(tape->settings), R"({"title":"Tape","instrument":1})");
  // One instrument: the watchlist lists [1].
  DockLayout one = build_starter_layout({{"binance", "BTCUSDT"}});
  EXPECT_EQ(*core::json_object_get(shell::layout_find_panel(one, 3)->settings, "instruments"),
            instrument_id_list(1, 1));
}

// The defaults fill gaps only. The count of 21 includes the "rows" entry put in beforehand, whose
// 30 must survive.
TEST(StarterLayout, DomDefaultsKeepWhatIsThere) {
  DockPanel p;
  p.kind = "dom";
  core::json_object_insert(p.settings, "rows", JsonValue::integer(30));
  starter_dom_defaults(p);
  EXPECT_EQ(p.settings.obj.size(), 21u);
  EXPECT_EQ(core::json_object_get(p.settings, "rows")->i, 30);
}

// Builds a panel from JSON text. The parse result is dereferenced unchecked, so config has to be
// valid JSON; without a link the panel belongs to no group.
DockPanel panel(std::string kind, uint64_t id, std::string config, std::optional<uint8_t> link = std::nullopt) {
  DockPanel p;
  p.kind = std::move(kind);
  p.id = id;
  p.settings = *core::json_parse(config);
  p.link = link;
  return p;
}

// Puts all panels in one tab group and names the instruments S0, S1 and so on, so instrument
// number 1 is S0. A count of 0 gives a layout without instruments.
DockLayout layout_with(std::vector<DockPanel> panels, size_t instruments) {
  DockLayout l;
  l.root = shell::DockNode::tabs(std::move(panels), 0);
  for (size_t i = 0; i < instruments; ++i) {
    shell::InstrumentRef r;
    r.venue = core::VenueCode::Binance;
    r.symbol = *core::symbol_from_text("S" + std::to_string(i));
    l.instruments.push_back(r);
  }
  return l;
}

// Only a whole number outside 1 to the instrument count is repaired: 7 of 5 becomes 1, and 2.0 is
// treated as 2. The values 1.5 and "7" are left alone, and with no instruments there is nothing to
// point at, so 9 stays. Other keys are kept.
TEST(LayoutRepairs, Table) {
  struct Case {
    std::string config;
    size_t instruments;
    std::string after;
    // One sentence per repaired panel, empty when nothing was changed.
    std::vector<std::string> sentences;
  } cases[] = {
      {R"({"instrument":7,"x":1})",
       5,
       R"({"instrument":1,"x":1})",
       {"A chart panel pointed at a symbol that no longer exists (number 7); it now shows symbol 1."}},
      {R"({"instrument":0})",
       5,
       R"({"instrument":1})",
       {"A chart panel pointed at a symbol that no longer exists (number 0); it now shows symbol 1."}},
      {R"({"instrument":2.0})",
       1,
       R"({"instrument":1})",
       {"A chart panel pointed at a symbol that no longer exists (number 2); it now shows symbol 1."}},
      {R"({"instrument":1.5})", 1, R"({"instrument":1.5})", {}},
      {R"({"instrument":"7"})", 1, R"({"instrument":"7"})", {}},
      {R"({"instrument":9})", 0, R"({"instrument":9})", {}},
      {R"({"instrument":3})", 5, R"({"instrument":3})", {}},
  };
  for (const auto& c : cases) {
    DockLayout l = layout_with({panel("chart", 1, c.config)}, c.instruments);
    // The call both repairs the layout and returns the sentences, so it has to come before the
    // settings are compared.
    EXPECT_EQ(layout_instrument_repairs(l), c.sentences) << c.config;
    EXPECT_EQ(core::json_to_string(shell::layout_find_panel(l, 1)->settings), c.after) << c.config;
  }
  // A linked panel takes its group's valid instrument.
  DockLayout l = layout_with({panel("dom", 1, R"({"instrument":9})", 1)}, 5);
  // The entry is changed in place. Number 4 exists among the 5 instruments, so it is preferred to
  // the usual fallback of 1.
  shell::layout_link_group_entry(l, 1).instrument = 4;
  EXPECT_EQ(layout_instrument_repairs(l).at(0),
            "A dom panel pointed at a symbol that no longer exists (number 9); it now shows symbol 4.");
}

// Covers which panels are joined, which instrument the group takes, and the mark left in the
// layout's extras.
TEST(DefaultLinks, Table) {
  // Unlinked chart and DOM: both join group 1, which takes the chart's instrument.
  DockLayout l = layout_with({panel("chart", 1, R"({"instrument":2})"), panel("dom", 2, "{}")}, 3);
  apply_default_links(l);
  EXPECT_EQ(shell::layout_find_panel(l, 1)->link, uint8_t(1));
  EXPECT_EQ(shell::layout_find_panel(l, 2)->link, uint8_t(1));
  ASSERT_EQ(l.links.size(), 1u);
  // Taken from the chart's settings; the DOM names no instrument.
  EXPECT_EQ(l.links[0].instrument, 2u);
  ASSERT_EQ(l.extras.size(), 1u);
  EXPECT_EQ(l.extras[0].key, "links_default");
  // A copy of the first result: a second call must change nothing, not even add the mark again.
  const DockLayout once = l;
  apply_default_links(l);
  EXPECT_EQ(l, once);
  // One unlinked chart alone: nothing linked, the mark still added.
  DockLayout single = layout_with({panel("chart", 1, "{}")}, 1);
  apply_default_links(single);
  EXPECT_FALSE(shell::layout_find_panel(single, 1)->link);
  EXPECT_EQ(single.extras.size(), 1u);
  // One unlinked DOM beside a linked watchlist: the DOM joins.
  DockLayout mixed = layout_with({panel("dom", 1, "{}"), panel("watchlist", 2, "{}", 1)}, 1);
  apply_default_links(mixed);
  EXPECT_EQ(shell::layout_find_panel(mixed, 1)->link, uint8_t(1));
}

}  // namespace
}  // namespace qx::app
