// Drawings shared by the charts of an instrument, saved through the real file
// writer in a temporary data folder.
#include <gtest/gtest.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <sstream>

#include "app/chart/drawings_sync.hpp"
#include "sdk/host/draw_state.hpp"
#include "shell/file_write.hpp"
#include "shell/names.hpp"

namespace qx::app {
namespace {

namespace fs = std::filesystem;

class DrawingsSync : public testing::Test {
 protected:
  void SetUp() override {
    dir = fs::temp_directory_path() / ("qx_drawings_" + std::to_string(::getpid()) + "_" +
                                       testing::UnitTest::GetInstance()->current_test_info()->name());
    fs::remove_all(dir);
    fs::create_directories(dir);
    store.folder = dir.string();
  }
  void TearDown() override {
    // The drawings and styles files of the test's last frame may still be on the
    // file writer's thread: the folder goes once they are written, not under them.
    EXPECT_TRUE(shell::file_writer_drain(10'000));
    fs::remove_all(dir);
  }

  // One frame over the charts (panel ids 1, 2, ... in order).
  std::vector<std::string> frame(std::vector<std::pair<sdk::DrawState*, std::string>> charts) {
    std::vector<DrawingsChart> list;
    std::vector<uint64_t> live;
    for (size_t i = 0; i < charts.size(); ++i) {
      list.push_back({i + 1, charts[i].second, charts[i].first, false});
      live.push_back(i + 1);
    }
    auto messages = sync_drawings(store, list, live);
    painted.clear();
    for (auto& c : list) painted.push_back(c.needs_paint);
    return messages;
  }
  static uint64_t draw_line(sdk::DrawState& d, double price) {
    const uint64_t id = scene::drawings_add(d.set, scene::DrawingKind::HLine, 1'000, price, 1'000, price,
                                            scene::default_drawing_style(scene::DrawingKind::HLine));
    d.dirty = true;
    return id;
  }
  fs::path file(const std::string& key) const { return dir / (key + ".json"); }
  static std::string read(const fs::path& p) {
    std::ifstream f(p);
    std::stringstream ss;
    ss << f.rdbuf();
    return ss.str();
  }

  fs::path dir;
  DrawingsStore store;
  std::vector<bool> painted;
  const std::string key = shell::join_b64url_pair("binance", "ETHUSDT");
};

TEST_F(DrawingsSync, InstrumentKeyIsBase64UrlOfVenueAndSymbolJoined) {
  // Checked against Python: base64.urlsafe_b64encode(b"...").rstrip(b"=").
  EXPECT_EQ(key, "YmluYW5jZQ_RVRIVVNEVA");
  EXPECT_EQ(shell::join_b64url_pair("unknown", "BTC/USD"), "dW5rbm93bg_QlRDL1VTRA");
  EXPECT_EQ(shell::join_b64url_pair("synth", "A"), "c3ludGg_QQ");
  EXPECT_EQ(drawings_venue_name(22), "binance");
  EXPECT_EQ(drawings_venue_name(33), "imported");
  EXPECT_EQ(drawings_venue_name(23), "unknown");  // futures of a venue have no name of their own here
  EXPECT_EQ(drawings_venue_name(0), "unknown");
}

TEST_F(DrawingsSync, TwoChartsOfOneInstrumentSeeEachOthersEdits) {
  sdk::DrawState a, b, other;
  const std::string other_key = shell::join_b64url_pair("coinbase", "BTC-USD");
  EXPECT_TRUE(frame({{&a, key}, {&b, key}, {&other, other_key}}).empty());
  EXPECT_EQ(a.set_key, key);
  EXPECT_EQ(painted, (std::vector<bool>{true, true, true}));

  draw_line(a, 2500);
  frame({{&a, key}, {&b, key}, {&other, other_key}});
  ASSERT_EQ(b.set.items.size(), 1u);
  EXPECT_EQ(b.set.items[0].p0, 2500);
  EXPECT_TRUE(other.set.items.empty());
  EXPECT_EQ(painted, (std::vector<bool>{false, true, false}));

  // An edit on the second chart reaches the first (which the frame passed
  // before) in the next frame; then a quiet frame changes nothing.
  draw_line(b, 2600);
  frame({{&a, key}, {&b, key}, {&other, other_key}});
  EXPECT_EQ(a.set.items.size(), 1u);
  frame({{&a, key}, {&b, key}, {&other, other_key}});
  EXPECT_EQ(a.set.items.size(), 2u);
  frame({{&a, key}, {&b, key}, {&other, other_key}});
  EXPECT_EQ(painted, (std::vector<bool>{false, false, false}));

  // One file for the instrument, none for an instrument without drawings.
  ASSERT_TRUE(shell::file_writer_drain(10'000));
  EXPECT_TRUE(fs::exists(file(key)));
  EXPECT_FALSE(fs::exists(file(other_key)));
  EXPECT_NE(read(file(key)).find("\"version\": 1"), std::string::npos);

  // A chart switched to the instrument takes the set from memory.
  frame({{&a, key}, {&b, key}, {&other, key}});
  EXPECT_EQ(other.set.items.size(), 2u);
}

TEST_F(DrawingsSync, DeletedDrawingsStayDeletedAcrossARestart) {
  sdk::DrawState a;
  frame({{&a, key}});
  // A burst of edits, then everything removed in the same instant: the
  // removal is queued behind the writes of the same file, never before them.
  for (int round = 0; round < 50; ++round) {
    for (int i = 0; i < 3; ++i) {
      draw_line(a, 100 + i);
      frame({{&a, key}});
    }
    a.set.items.clear();
    a.dirty = true;
    frame({{&a, key}});
  }
  ASSERT_TRUE(shell::file_writer_drain(10'000));
  EXPECT_FALSE(fs::exists(file(key)));

  // Restart: a new store over the same folder reads nothing back.
  store = DrawingsStore{};
  store.folder = dir.string();
  sdk::DrawState again;
  EXPECT_TRUE(frame({{&again, key}}).empty());
  EXPECT_TRUE(again.set.items.empty());

  // Drawings that were kept come back after a restart.
  draw_line(again, 321);
  frame({{&again, key}});
  ASSERT_TRUE(shell::file_writer_drain(10'000));
  store = DrawingsStore{};
  store.folder = dir.string();
  sdk::DrawState third;
  frame({{&third, key}});
  ASSERT_EQ(third.set.items.size(), 1u);
  EXPECT_EQ(third.set.items[0].p0, 321);
}

TEST_F(DrawingsSync, ASelectionAloneIsNeitherSavedNorHandedOn) {
  sdk::DrawState a, b;
  frame({{&a, key}, {&b, key}});
  const uint64_t id = draw_line(a, 10);
  frame({{&a, key}, {&b, key}});
  ASSERT_TRUE(shell::file_writer_drain(10'000));
  b.selected = id;
  const auto written = fs::last_write_time(file(key));
  a.selected = id;
  a.dirty = true;  // the chart marks a selection as a change
  frame({{&a, key}, {&b, key}});
  EXPECT_FALSE(painted[1]);
  EXPECT_EQ(b.selected, id) << "the other chart was not reloaded";
  ASSERT_TRUE(shell::file_writer_drain(10'000));
  EXPECT_EQ(fs::last_write_time(file(key)), written);
}

TEST_F(DrawingsSync, NothingMovesDuringAGesture) {
  sdk::DrawState a, b;
  frame({{&a, key}, {&b, key}});
  draw_line(a, 10);
  a.gesture.tag = sdk::DrawGesture::Tag::Creating;
  frame({{&a, key}, {&b, key}});
  EXPECT_TRUE(b.set.items.empty());
  EXPECT_TRUE(a.dirty);
  // B's change waits while B is in a gesture too.
  a.gesture.tag = sdk::DrawGesture::Tag::None;
  b.gesture.tag = sdk::DrawGesture::Tag::Moving;
  frame({{&a, key}, {&b, key}});
  EXPECT_TRUE(b.set.items.empty());
  b.gesture.tag = sdk::DrawGesture::Tag::None;
  frame({{&a, key}, {&b, key}});
  EXPECT_EQ(b.set.items.size(), 1u);
}

TEST_F(DrawingsSync, StylesFileMissingDamagedAndSaved) {
  sdk::DrawState a;
  EXPECT_TRUE(frame({{&a, key}}).empty());  // missing: built-in styles, silently

  // A style saved on one chart reaches the file and the other charts.
  sdk::DrawState b;
  scene::DrawingStyle red = scene::default_drawing_style(scene::DrawingKind::Trend);
  red.color = 0xFF0000FFu;
  red.width = 3;
  a.tool_styles = {{scene::DrawingKind::Trend, red}};
  a.named_styles = {{"Red", red}};
  a.styles_dirty = true;
  frame({{&a, key}, {&b, key}});
  ASSERT_EQ(b.tool_styles.size(), 1u);
  EXPECT_EQ(b.tool_styles[0].second, red);
  ASSERT_TRUE(shell::file_writer_drain(10'000));
  const std::string text = read(dir / "_templates.json");
  scene::DrawingStyleStore back;
  EXPECT_FALSE(read_drawing_styles_text(text, back));
  ASSERT_EQ(back.per_kind.size(), 1u);
  EXPECT_EQ(back.per_kind[0].second, red);
  ASSERT_EQ(back.named.size(), 1u);
  EXPECT_EQ(back.named[0].first, "Red");

  // Damaged: one toast, built-in styles.
  std::ofstream(dir / "_templates.json") << "{\"version\": 1,";
  store = DrawingsStore{};
  store.folder = dir.string();
  sdk::DrawState c;
  auto messages = frame({{&c, key}});
  ASSERT_EQ(messages.size(), 1u);
  EXPECT_TRUE(messages[0].starts_with("Could not read your drawing styles: ")) << messages[0];
  EXPECT_TRUE(c.tool_styles.empty());
}

TEST_F(DrawingsSync, DamagedInstrumentFileGivesAnEmptySetAndAToast) {
  std::ofstream(file(key)) << "not json";
  sdk::DrawState a;
  auto messages = frame({{&a, key}});
  ASSERT_EQ(messages.size(), 1u);
  EXPECT_TRUE(messages[0].starts_with("Could not read the drawings of " + key + ": ")) << messages[0];
  EXPECT_TRUE(a.set.items.empty());
}

TEST_F(DrawingsSync, WithoutAFolderNothingIsSharedOrWritten) {
  store.folder.reset();
  sdk::DrawState a, b;
  frame({{&a, key}, {&b, key}});
  draw_line(a, 1);
  frame({{&a, key}, {&b, key}});
  EXPECT_TRUE(b.set.items.empty());
  EXPECT_TRUE(fs::is_empty(dir));
}

TEST_F(DrawingsSync, ClosedPanelsAreForgotten) {
  sdk::DrawState a, b;
  frame({{&a, key}, {&b, key}});
  EXPECT_EQ(store.panel_gens.size(), 2u);
  frame({{&a, key}});
  EXPECT_EQ(store.panel_gens.size(), 1u);
}

}  // namespace
}  // namespace qx::app
