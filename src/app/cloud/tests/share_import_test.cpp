/*
 * Follows a pasted share from text to saved file. A check turns a link or a file path into a
 * payload or a refusal, an import writes the payload below the data folder without replacing what
 * is there, and the import window joins the two through its state. That state carries over between
 * button presses, so the window test depends on the order of its steps.
 */
#include "app/cloud/share_import.hpp"
#include "app/cloud/share_window.hpp"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>

#include "core/json.hpp"
#include "scratch.hpp"
#include "shell/layout.hpp"
#include "shell/layout_json.hpp"

namespace qx::app {
namespace {

namespace fs = std::filesystem;

using Data = test::Scratch;

// The smallest real layout, a single chart tab, so that an imported file can also be opened again
// as a layout.
sync::SharePayload layout_share(const std::string& name) {
  shell::DockLayout l;
  shell::DockPanel c;
  c.kind = "chart";
  c.id = 1;
  l.root = shell::DockNode::tabs({c}, 0);
  return {name, shell::layout_to_json(l), sync::ShareKind::Layout};
}

// Reads bytes unchanged. A file that cannot be opened gives an empty string, so a missing file
// shows up as a failed comparison.
std::string read(const fs::path& p) {
  std::ifstream f(p, std::ios::binary);
  return {std::istreambuf_iterator<char>(f), {}};
}

TEST(ShareImport, ChecksWhatWasPasted) {
  Data d;
  const auto link = *sync::share_encode(layout_share("Morning"));
  auto ok = share_import_check("  " + link + "\n");
  // A link copied with no-break spaces around it is still a link, not a file's path.
  EXPECT_TRUE(std::holds_alternative<sync::SharePayload>(share_import_check("\xC2\xA0" + link + "\xE2\x80\xAF")));
  ASSERT_TRUE(std::holds_alternative<sync::SharePayload>(ok));
  EXPECT_EQ(std::get<sync::SharePayload>(ok).name, "Morning");
  // A path works in place of a link, even inside the double quotes that copying a path can add.
  ASSERT_TRUE(sync::share_save_file((d.path / "m.qxshare").string(), layout_share("Morning")));
  EXPECT_TRUE(
      std::holds_alternative<sync::SharePayload>(share_import_check("\"" + (d.path / "m.qxshare").string() + "\"")));
  std::ofstream(d.path / "big.qxshare") << std::string(1500017, 'a');
  // Each refusal is the exact text shown to the user. The third case is a folder, which gets the
  // same answer as the oversized file; the last adds one stray character to an otherwise good
  // link.
  const struct {
    std::string pasted;
    std::string error;
  } cases[] = {
      {"   ", "Paste a share link first."},
      {(d.path / "big.qxshare").string(), "refused: that file is too large to be a share"},
      {d.path.string(), "refused: that file is too large to be a share"},
      {link + "=", "the link is damaged (bad characters)"},
  };
  for (const auto& c : cases) {
    auto r = share_import_check(c.pasted);
    // Only the first 40 characters are printed on failure, as a link can be very long.
    ASSERT_TRUE(std::holds_alternative<std::string>(r)) << c.pasted.substr(0, 40);
    EXPECT_EQ(std::get<std::string>(r), c.error);
  }
}

TEST(ShareImport, NeverOverwrites) {
  Data d;
  auto first = share_import(d.path.string(), layout_share("Morning"));
  ASSERT_TRUE(first);
  EXPECT_EQ(first->status, "Saved as layout \"Morning\".");
  auto second = share_import(d.path.string(), layout_share("Morning"));
  ASSERT_TRUE(second);
  // Numbering starts at 2, because the plain name counts as the first.
  EXPECT_EQ(second->status, "Saved as layout \"Morning (2)\". (That name was taken, so a numbered name was used.)");
  EXPECT_EQ(second->layout_path, (d.path / "layouts/Morning (2).json").string());

  core::JsonValue script = core::JsonValue::object();
  script.obj.emplace_back("source", core::JsonValue::string("fn main() {}"));
  // The first import takes s.vantle and the next 98 take s (2) to s (99), so all 99 succeed and
  // the hundredth finds no free name.
  for (int i = 0; i < 99; ++i) ASSERT_TRUE(share_import(d.path.string(), {"s", script, sync::ShareKind::Vantle}));
  EXPECT_EQ(read(d.path / "scripts/s (99).vantle"), "fn main() {}");
  auto full = share_import(d.path.string(), {"s", script, sync::ShareKind::Vantle});
  ASSERT_FALSE(full);
  EXPECT_EQ(sync::sync_error_display(full.error()), "too many scripts with that name");

  // Drawings join the set already saved for the symbol.
  fs::create_directories(d.path / "drawings");
  std::ofstream(d.path / "drawings/BTC.json") << R"({"items":[{"id":1,"kind":"hline","price":5}],"next_id":2})";
  auto drawings = *core::json_parse(R"({"items":[{"id":1,"kind":"hline","price":7}],"next_id":2})");
  // Both sets use id 1. The saved drawing keeps it, the incoming one takes the saved next_id, 2,
  // and next_id moves on to 3.
  auto merged = share_import(d.path.string(), {"BTC", drawings, sync::ShareKind::Drawings});
  ASSERT_TRUE(merged) << sync::sync_error_display(merged.error());
  EXPECT_EQ(merged->status, "Added to the drawings you already have for that symbol. Reopen the chart to see them.");
  // Parsing and printing again makes the comparison independent of the spacing in the written
  // file.
  EXPECT_EQ(core::json_to_string(*core::json_parse(read(d.path / "drawings/BTC.json"))),
            R"({"items":[{"id":1,"kind":"hline","price":5},{"id":2,"kind":"hline","price":7}],"next_id":3})");
}

// A drawing set that is there but cannot be read is never written over: a folder in its
// place, or a link that points at itself, fails the import and stays as it was.
TEST(ShareImport, ASavedDrawingSetThatCannotBeReadIsKept) {
  auto drawings = *core::json_parse(R"({"items":[{"id":1,"kind":"hline","price":7}],"next_id":2})");
  // A fresh folder for each turn: first a directory named ETH.json, then a symbolic link whose
  // relative target is itself.
  for (const bool loop : {false, true}) {
    Data d;
    fs::create_directories(d.path / "drawings");
    const fs::path set = d.path / "drawings/ETH.json";
    if (loop)
      fs::create_symlink("ETH.json", set);
    else
      fs::create_directories(set);
    auto r = share_import(d.path.string(), {"ETH", drawings, sync::ShareKind::Drawings});
    ASSERT_FALSE(r) << loop;
    EXPECT_EQ(sync::sync_error_display(r.error()),
              "the drawings already saved for that symbol cannot be read; nothing was changed")
        << loop;
    // symlink_status looks at the link itself; following it would never reach a file.
    EXPECT_EQ(loop ? fs::is_symlink(fs::symlink_status(set)) : fs::is_directory(set), true) << loop;
  }
}

// The window's buttons: a check shows the share or its refusal, an edit drops both and
// the status, an import says so, and a written layout opens with the window staying.
TEST(ShareImport, WindowButtons) {
  Data d;
  ImportWindowState w;
  w.open = true;
  EXPECT_FALSE(import_window_press(w, {.import = true}, d.path.string()).layout);  // nothing checked: nothing
  EXPECT_FALSE(fs::exists(d.path / "layouts"));
  w.pasted = *sync::share_encode(layout_share("Morning"));
  ImportFollowUp next = import_window_press(w, {.check = true}, d.path.string());
  ASSERT_TRUE(w.checked);
  EXPECT_FALSE(w.check_error);
  EXPECT_EQ(w.checked->name, "Morning");
  EXPECT_EQ(w.status, "");
  EXPECT_FALSE(next.imported);
  // Dropping the checked share on an edit keeps an import from saving something other than the
  // text now in the box, which is why the check is pressed again below.
  import_window_edited(w);
  EXPECT_FALSE(w.checked);
  next = import_window_press(w, {.check = true}, d.path.string());
  next = import_window_press(w, {.import = true}, d.path.string());
  EXPECT_TRUE(next.imported);
  // The import uses up the checked share, so a second press cannot save it twice.
  EXPECT_FALSE(w.checked);
  EXPECT_EQ(w.status, "Saved as layout \"Morning\".");
  ASSERT_EQ(w.layout_path, (d.path / "layouts/Morning.json").string());
  EXPECT_FALSE(next.reload_drawings);
  // Typing empties the status but keeps the layout to open.
  import_window_edited(w);
  EXPECT_EQ(w.status, "");
  ASSERT_TRUE(w.layout_path);
  // Copied now, because opening the layout clears w.layout_path and the path is needed again
  // below.
  const std::string written = *w.layout_path;
  next = import_window_press(w, {.open_layout = true}, d.path.string());
  ASSERT_TRUE(next.layout);
  EXPECT_FALSE(next.imported);
  // Compared as JSON text with a direct read of the file, so the window must hand over just what
  // was saved.
  EXPECT_EQ(core::json_to_string(shell::layout_to_json(*next.layout)),
            core::json_to_string(shell::layout_to_json(*shell::layout_read_file(written))));
  ASSERT_EQ(shell::layout_all_panels(*next.layout).size(), 1u);
  EXPECT_EQ(shell::layout_all_panels(*next.layout)[0]->kind, "chart");
  EXPECT_TRUE(w.open);
  EXPECT_EQ(w.status, "Layout opened.");
  EXPECT_FALSE(w.layout_path) << "opened once";

  // The temporary stream closes at the end of this statement, so the broken text is on disk before
  // the button is pressed. The path is put back by hand because the successful open cleared it.
  std::ofstream(written) << "{";
  w.layout_path = written;
  next = import_window_press(w, {.open_layout = true}, d.path.string());
  EXPECT_FALSE(next.layout);
  EXPECT_TRUE(w.open);
  EXPECT_TRUE(w.status.starts_with("Could not open it: ")) << w.status;

  auto drawings = *core::json_parse(R"({"items":[{"id":1,"kind":"hline","price":7}],"next_id":2})");
  ASSERT_TRUE(sync::share_save_file((d.path / "d.qxshare").string(), {"ETH", drawings, sync::ShareKind::Drawings}));
  w.pasted = (d.path / "d.qxshare").string();
  // With both flags set, the check runs before the import, so a newly pasted path is checked and
  // saved in one press.
  next = import_window_press(w, {.check = true, .import = true}, d.path.string());
  // The follow-up names the symbol whose drawings changed, and a drawings import leaves no layout
  // to open.
  EXPECT_EQ(next.reload_drawings, "ETH");
  EXPECT_TRUE(next.imported);
  EXPECT_FALSE(w.layout_path);
  EXPECT_TRUE(fs::exists(d.path / "drawings/ETH.json"));

  // A refused check is the check's result, in place of the share; the status stays empty.
  w.status = "earlier";
  w.pasted = "qx://share/nope!";
  // The failed check leaves nothing for the import in the same press to save.
  next = import_window_press(w, {.check = true, .import = true}, d.path.string());
  EXPECT_FALSE(w.checked);
  EXPECT_FALSE(next.reload_drawings);
  EXPECT_FALSE(next.imported);
  EXPECT_EQ(w.check_error, "the link is damaged (bad characters)");
  EXPECT_EQ(w.status, "");
  import_window_edited(w);
  EXPECT_FALSE(w.check_error);
}

// The window is titled as the command that opens it reads, without "a".
TEST(ShareImport, WindowTitleReadsAsItsCommand) {
  EXPECT_STREQ(kImportWindowTitle, "Import from link");
}

}  // namespace
}  // namespace qx::app
