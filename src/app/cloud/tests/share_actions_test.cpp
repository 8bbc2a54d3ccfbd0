#include "app/cloud/share_actions.hpp"
#include "app/cloud/share_window.hpp"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>

#include "scratch.hpp"
#include "shell/layout.hpp"
#include "shell/layout_json.hpp"
#include "shell/templates.hpp"
#include "sync/error.hpp"

namespace qx::app {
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
  // A kind with a capital beyond ASCII is stored as "^" and its small letter, and is offered too.
  ASSERT_TRUE(shell::template_save(d.path.string(), "\u00C9cran", "Plan", core::JsonValue::object()));
  ASSERT_TRUE(fs::is_directory(d.path / "templates" / "^\u00E9cran"));
  fs::create_directories(d.path / "templates" / "^\u00DFx");  // no one upper-case form: not a kind
  EXPECT_EQ(share_choice_list(d.path.string(), ShareSource::SavedLayout),
            (std::vector<std::pair<std::string, std::string>>{{"A", "A"}, {"b", "b"}}));
  EXPECT_EQ(share_choice_list(d.path.string(), ShareSource::Drawings),
            (std::vector<std::pair<std::string, std::string>>{{"BTC", "BTC"}}));
  EXPECT_EQ(share_choice_list(d.path.string(), ShareSource::Template),
            (std::vector<std::pair<std::string, std::string>>{{"Scalper  (Orders)", "Orders/Scalper"},
                                                              {"Plan  (\u00C9cran)", "\u00C9cran/Plan"}}));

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
  // A name of no-break spaces is no name either; one inside them keeps its own.
  const std::string nbsp = "\xC2\xA0", em = "\xE2\x80\x83", ideographic = "\xE3\x80\x80";
  for (const auto& [typed, shown] :
       {std::pair<std::string, std::string>{nbsp + em, "My layout"}, {nbsp + "Desk" + ideographic, "Desk"}}) {
    const auto p = build_share_payload(ShareSource::LayoutOnScreen, d.path.string(), std::nullopt, typed, one_chart());
    EXPECT_TRUE(share_action(p, false, d.path.string()).status.starts_with("Link for the layout \"" + shown + "\""))
        << shown;
  }
  EXPECT_EQ(status(ShareSource::Drawings, d, "BTC", "", true),
            "Saved " + (d.path / "shares/BTC.qxshare").string() + ".");
  EXPECT_TRUE(fs::exists(d.path / "shares/BTC.qxshare"));

  // A drawing set or a script that cannot be read is a file error with the system's own
  // words (here a folder where the file should be), not a JSON error.
  fs::create_directories(d.path / "drawings" / "ETH.json");
  fs::create_directories(d.path / "scripts" / "dir.vantle");
  const auto drawings = build_share_payload(ShareSource::Drawings, d.path.string(), "ETH", "", one_chart());
  ASSERT_FALSE(drawings);
  EXPECT_EQ(drawings.error().kind, sync::SyncErrorKind::File) << sync::sync_error_display(drawings.error());
  EXPECT_TRUE(sync::sync_error_display(drawings.error()).starts_with("file error: "))
      << sync::sync_error_display(drawings.error());
  const auto script = build_share_payload(ShareSource::Script, d.path.string(), "dir", "", one_chart());
  ASSERT_FALSE(script);
  EXPECT_EQ(script.error().kind, sync::SyncErrorKind::File);
  EXPECT_NE(sync::sync_error_display(script.error()), "file error: the script is not readable text");
  // A script that is not UTF-8 fails with the reader's own words, as a layout file does.
  {
    std::ofstream f(d.path / "scripts" / "latin.vantle", std::ios::binary);
    f << "plot(close) // caf\xE9\n";
  }
  const auto latin = build_share_payload(ShareSource::Script, d.path.string(), "latin", "", one_chart());
  ASSERT_FALSE(latin);
  EXPECT_EQ(latin.error().kind, sync::SyncErrorKind::File);
  EXPECT_EQ(sync::sync_error_display(latin.error()), "file error: stream did not contain valid UTF-8");
}

// The share window's two buttons: the copied link and the saved file carry the same
// object, which the link reader gives back; picking another source drops the old pick.
TEST(ShareActions, WindowButtons) {
  Data d;
  d.put("drawings/BTC.json", R"({"items":[{"id":1,"kind":"hline","price":5}],"next_id":2})");
  ShareWindowState w;
  w.name = "Desk";
  std::optional<std::string> link = share_window_press(w, false, d.path.string(), one_chart());
  ASSERT_TRUE(link);
  auto decoded = sync::share_decode_link(*link);
  ASSERT_TRUE(decoded) << sync::sync_error_display(decoded.error());
  EXPECT_EQ(decoded->name, "Desk");
  EXPECT_EQ(decoded->kind, sync::ShareKind::Layout);
  EXPECT_EQ(decoded->data, shell::layout_to_json(one_chart()));
  EXPECT_TRUE(w.status.starts_with("Link for the layout \"Desk\" copied (")) << w.status;

  share_window_pick(w, ShareSource::Drawings);
  EXPECT_EQ(w.status, "");
  EXPECT_FALSE(share_window_press(w, true, d.path.string(), one_chart()));  // nothing picked
  EXPECT_EQ(w.status, "Pick a symbol first.");
  w.selection = "BTC";
  share_window_pick(w, ShareSource::Drawings);  // the same source keeps the pick
  EXPECT_EQ(w.selection, "BTC");
  EXPECT_FALSE(share_window_press(w, true, d.path.string(), one_chart()));  // saved, not copied
  EXPECT_EQ(w.status, "Saved " + (d.path / "shares/BTC.qxshare").string() + ".");
  std::ifstream f(d.path / "shares/BTC.qxshare");
  const std::string file{std::istreambuf_iterator<char>(f), {}};
  auto from_file = sync::share_decode_link(file);
  ASSERT_TRUE(from_file);
  EXPECT_EQ(from_file->name, "BTC");
  EXPECT_EQ(from_file->kind, sync::ShareKind::Drawings);
  share_window_pick(w, ShareSource::Script);
  EXPECT_FALSE(w.selection);
}

}  // namespace
}  // namespace qx::app
