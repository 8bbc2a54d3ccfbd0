#include "app/cloud/share_actions.hpp"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>

#include "scratch.hpp"
#include "shell/layout.hpp"
#include "shell/templates.hpp"

namespace qx::app::cloud {
namespace {

namespace fs = std::filesystem;

using Data = test::Scratch;

shell::DockLayout one_chart() {
  shell::DockLayout l;
  shell::DockPanel c;
  c.kind = "chart";
  c.id = 1;
  l.root = shell::DockNode::tabs({c}, 0);
  return l;
}

std::string status(ShareSource s, const Data& d, std::optional<std::string> sel, const std::string& name = "",
                   bool save = false) {
  return share_action(build_share_payload(s, d.path.string(), sel, name, one_chart()), save, d.path.string()).status;
}

TEST(ShareActions, ChoicesAndRefusals) {
  Data d;
  d.put("layouts/b.json", "{}");
  d.put("layouts/A.json", "{}");
  d.put("drawings/_templates.json", "{}");
  d.put("drawings/BTC.json", R"({"items":[],"next_id":1})");
  d.put("scripts/big.vantle", std::string(262145, 'x'));
  d.put("scripts/ok.vantle", std::string(262144, 'x'));
  ASSERT_TRUE(shell::template_save(d.path.string(), "Orders", "Scalper", core::JsonValue::object()));
  fs::create_directories(d.path / "templates" / "Bad");
  EXPECT_EQ(share_choice_list(d.path.string(), ShareSource::SavedLayout),
            (std::vector<std::pair<std::string, std::string>>{{"A", "A"}, {"b", "b"}}));
  EXPECT_EQ(share_choice_list(d.path.string(), ShareSource::Drawings),
            (std::vector<std::pair<std::string, std::string>>{{"BTC", "BTC"}}));
  EXPECT_EQ(share_choice_list(d.path.string(), ShareSource::Template),
            (std::vector<std::pair<std::string, std::string>>{{"Scalper  (Orders)", "Orders/Scalper"}}));

  EXPECT_EQ(status(ShareSource::SavedLayout, d, std::nullopt), "Pick a layout first.");
  EXPECT_EQ(status(ShareSource::Template, d, "Orders"), "Pick a template first.");
  EXPECT_EQ(status(ShareSource::Script, d, "big"), "refused: the script is too large to share");
  EXPECT_TRUE(status(ShareSource::Script, d, "ok").starts_with("Link for the "));
  EXPECT_TRUE(status(ShareSource::SavedLayout, d, "A").starts_with("cannot read that layout ("));
  const auto copied =
      share_action(build_share_payload(ShareSource::LayoutOnScreen, d.path.string(), std::nullopt, "   ", one_chart()),
                   false, d.path.string());
  EXPECT_TRUE(copied.status.starts_with("Link for the layout \"My layout\" copied (")) << copied.status;
  ASSERT_TRUE(copied.clipboard);
  EXPECT_TRUE(copied.clipboard->starts_with("qx://share/"));
  EXPECT_EQ(status(ShareSource::Drawings, d, "BTC", "", true),
            "Saved " + (d.path / "shares/BTC.qxshare").string() + ".");
  EXPECT_TRUE(fs::exists(d.path / "shares/BTC.qxshare"));
}

}  // namespace
}  // namespace qx::app::cloud
