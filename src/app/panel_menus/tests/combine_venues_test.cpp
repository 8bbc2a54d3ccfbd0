// The tape's and the DOM's "Combine venues" rows pressed by label in ImGui without a renderer.
#include <gtest/gtest.h>

#include "app/panel_menus/combine_venues.hpp"
#include "app/panel_menus/tests/menu_frames.hpp"

namespace qx::app {
namespace {

using test::J;

// Only the array, for the tests to wrap into the settings they need. The two instruments differ
// because a repeated one would make the whole list read as empty.
const char* kFeeds = R"([{"instrument":9,"venue":"binance","symbol":"ETHUSDT"},)"
                     R"({"instrument":7,"venue":"coinbase","symbol":"ETH-USD"}])";

struct Menu {
  core::JsonValue settings;
  std::vector<UiAction> queue, seen;
  bool closed = false;
  test::MenuFrames f{2000};
  // Both callbacks hold `this`, so a Menu must stay where it was built. The settings are read at
  // each draw, which lets a test replace them between clicks; `dom` is captured by value because
  // the parameter is gone by then.
  explicit Menu(bool dom) {
    f.before = [&] { queue.clear(); };
    f.draw = [this, dom] {
      closed |= dom ? dom_combine_venues_rows(3, settings, queue) : tape_combine_venues_rows(3, settings, queue);
    };
  }
  // The one action a click queued, as text: "run:<id>:<target>" or the patch.
  std::string click(std::string_view label) {
    seen.clear();
    closed = false;
    f.click(label, [&] { seen.insert(seen.end(), queue.begin(), queue.end()); });
    EXPECT_EQ(seen.size(), 1u) << label;
    if (seen.size() != 1) return "";
    const UiAction& a = seen[0];
    // A command without a target ends in a bare colon, as in "run:feeds.panel:", so a target that
    // appears or goes missing changes the text.
    if (a.kind == UiActionKind::RunCommand) return "run:" + a.text + ":" + (a.target ? std::to_string(*a.target) : "");
    EXPECT_EQ(a.kind, UiActionKind::PanelPatch);
    EXPECT_EQ(a.panel, 3u);
    return core::json_to_string(a.patch);
  }
};

TEST(CombineVenues, TapeRows) {
  Menu m(false);
  m.settings = J("{}");
  // With no feeds there is nothing to combine, so ticking the row starts the command that adds one
  // instead of writing a patch.
  EXPECT_EQ(m.click("Combine venues in this tape"), "run:feeds.add:3");
  EXPECT_TRUE(m.closed);
  EXPECT_EQ(m.click("Add a venue to combine..."), "run:feeds.add:3");
  EXPECT_EQ(m.click("Data feeds window..."), "run:feeds.panel:");
  EXPECT_TRUE(m.closed);
  m.settings = J(std::string(R"({"overlay_feeds":)") + kFeeds + "}");
  EXPECT_EQ(m.click("Combine venues in this tape"), R"({"overlay_feeds":[]})") << "unticking clears the list";
  // The number in the label is the instrument, not the position in the list: "Remove 9" drops the
  // first entry.
  EXPECT_EQ(m.click("Remove 9"), R"({"overlay_feeds":[{"instrument":7,"venue":"coinbase","symbol":"ETH-USD"}]})");
  EXPECT_TRUE(m.closed);
  // Five feeds, or one instrument twice, read as none.
  m.settings = J(R"({"overlay_feeds":[{"instrument":9,"venue":"binance","symbol":"A"},)"
                 R"({"instrument":9,"venue":"kraken","symbol":"B"}]})");
  m.f.idle();
  EXPECT_FALSE(m.f.find("Remove 9"));
  EXPECT_EQ(m.click("Combine venues in this tape"), "run:feeds.add:3");
}

TEST(CombineVenues, DomRows) {
  Menu m(true);
  m.settings = J(R"({"combined_book":true})");
  m.f.idle();
  EXPECT_FALSE(m.f.find("Count USDT, USDC... as USD (1 to 1)")) << "no currency choice without feeds";
  EXPECT_EQ(m.click("Combine venues in this DOM"), "run:feeds.add:3") << "unticked without feeds; ticking adds one";
  m.settings = J(std::string(R"({"combined_book":false,"overlay_feeds":)") + kFeeds + "}");
  // The DOM has its own switch, so ticking and unticking patch `combined_book` alone. The tape has
  // none and must clear its feeds to stop combining.
  EXPECT_EQ(m.click("Combine venues in this DOM"), R"({"combined_book":true})");
  m.settings = J(std::string(R"({"combined_book":true,"quote_mix":"Same","overlay_feeds":)") + kFeeds + "}");
  EXPECT_EQ(m.click("Combine venues in this DOM"), R"({"combined_book":false})") << "the feeds stay";
  // The stored "Same" is capitalised, yet the choice writes the lowercase form, and the patch
  // carries no other key.
  EXPECT_EQ(m.click("Count USDT, USDC... as USD (1 to 1)"), R"({"quote_mix":"same"})");
  EXPECT_FALSE(m.closed) << "the currency choice leaves the menu open";
  EXPECT_EQ(m.click("Keep apart: show them, do not add them"), R"({"quote_mix":"separate"})");
  EXPECT_EQ(m.click("Remove 7"), R"({"overlay_feeds":[{"instrument":9,"venue":"binance","symbol":"ETHUSDT"}]})");
  EXPECT_TRUE(m.closed);
}

TEST(CombineVenues, TheMenuButtonOpensItsRows) {
  const core::JsonValue settings = J("{}");
  std::vector<UiAction> queue;
  test::MenuFrames f;
  f.draw = [&] { dom_combine_venues_menu(3, settings, false, queue); };
  f.idle();
  EXPECT_FALSE(f.find("Combine venues in this DOM"));
  // The click only opens the popup. Another idle run is needed before its rows can be found.
  f.click("Combine venues", [] {});
  f.idle();
  EXPECT_TRUE(f.find("Combine venues in this DOM"));
}

}  // namespace
}  // namespace qx::app
