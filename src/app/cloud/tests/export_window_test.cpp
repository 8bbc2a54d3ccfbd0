// The export window without a screen: its labels, the recordings list of a folder
// tree, the selection's dates, what an opening keeps and reloads, and a driven body
// starting and cancelling an export.
#include "app/cloud/export_window.hpp"

#include <gtest/gtest.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <functional>
#include <thread>

#include <imgui_internal.h>

#include "app/windows/tests/imgui_test_context.hpp"

namespace qx::app {
namespace {
namespace fs = std::filesystem;

// A day folder the store lists: eight digits holding a header.json.
void day(const fs::path& root, const std::string& venue, const std::string& symbol, const std::string& d) {
  fs::create_directories(root / venue / symbol / d);
  std::ofstream(root / venue / symbol / d / "header.json") << "{}";
}

struct DrivenBody final : ExportWindowBody {
  ExportWindowAnswers next;
  int draws = 0;
  std::string root;
  void draw(ExportWindowState&, const std::string& r, ExportWindowAnswers& a) override {
    ++draws;
    root = r;
    a = std::exchange(next, {});
  }
};

class ExportWindow : public testing::Test {
 protected:
  void SetUp() override {
    dir = fs::temp_directory_path() / ("qx_export_window_" + std::to_string(::getpid()) + "_" +
                                       testing::UnitTest::GetInstance()->current_test_info()->name());
    fs::remove_all(dir);
    fs::create_directories(dir);
    env = {dir.string(), "", &body};
  }
  void TearDown() override { fs::remove_all(dir); }
  ExportFrameResult frame() {
    ExportFrameResult r;
    ui.frame([&] { r = export_window_frame(st, env); });
    return r;
  }
  bool frames_until(const std::function<bool()>& done) {
    return test::frames_until([&] { frame(); }, done);
  }
  test::ImGuiTestContext ui;
  fs::path dir;
  DrivenBody body;
  ExportWindowEnv env;
  ExportWindowState st;
};

TEST(ExportWindowTexts, VenueLabelsAndDays) {
  const std::pair<uint8_t, const char*> labels[] = {
      {1, "Practice feed"}, {2, "Binance.US"}, {3, "Coinbase"},  {22, "Binance (public data)"},
      {4, "replay"},        {5, "paper"},      {10, "kraken"},   {11, "hyperliquid"},
      {30, "schwab"},       {32, "databento"}, {33, "imported"}, {200, "unknown"},
  };
  for (const auto& [code, text] : labels) EXPECT_EQ(export_venue_label(code), text) << int(code);
  EXPECT_EQ(export_day_text(20260930), "2026-09-30");
  EXPECT_EQ(export_day_text(20240101), "2024-01-01");
  EXPECT_EQ(export_day_text(990101), "0099-01-01");
  EXPECT_EQ(export_recordings_root("/d", ""), "/d/recordings");
  EXPECT_EQ(export_recordings_root("/d", "/mnt/rec"), "/mnt/rec");
}

TEST_F(ExportWindow, ListsRecordedInstrumentsByVenueThenSymbol) {
  const fs::path root = dir / "recordings";
  day(root, "binance", "ETHUSDT", "20260930");
  day(root, "binance", "BTCUSDT", "20260928");
  day(root, "binance", "BTCUSDT", "20261002");
  day(root, "binance", "BTCUSDT", "20261001");
  day(root, "binance", "btcusdt", "20261001");  // lower case sorts after upper case
  day(root, "synth", "BTCUSD", "20241004");
  day(root, "binanceus", "ETHUSD", "20241004");
  day(root, "Binance", "XRPUSDT", "20261001");  // not a venue's folder name
  day(root, "unknown", "XRPUSDT", "20261001");
  fs::create_directories(root / "coinbase" / "BTC-USD" / "20261001");  // no header.json: no day
  fs::create_directories(root / "kraken" / "XBTUSD" / "notaday");
  std::ofstream(root / "hyperliquid") << "a file named as a venue";
  std::ofstream(root / "binance" / "README") << "a file in a venue folder";
  const auto list = list_export_recordings(root.string());
  ASSERT_EQ(list.size(), 5u);
  const std::tuple<uint8_t, const char*, uint64_t, uint32_t, uint32_t> want[] = {
      {1, "BTCUSD", 1, 20241004, 20241004},   {2, "ETHUSD", 1, 20241004, 20241004},
      {22, "BTCUSDT", 3, 20260928, 20261002}, {22, "ETHUSDT", 1, 20260930, 20260930},
      {22, "btcusdt", 1, 20261001, 20261001},
  };
  for (size_t i = 0; i < list.size(); ++i) {
    const auto& [venue, symbol, days, first, last] = want[i];
    EXPECT_EQ(list[i].venue, venue) << i;
    EXPECT_EQ(list[i].symbol, symbol) << i;
    EXPECT_EQ(list[i].days, days) << i;
    EXPECT_EQ(list[i].first_day, first) << i;
    EXPECT_EQ(list[i].last_day, last) << i;
  }
  EXPECT_TRUE(list_export_recordings((dir / "missing").string()).empty());
}

TEST_F(ExportWindow, EachOpeningReloadsTheListAndKeepsTheUsersChoices) {
  // Closed: nothing is drawn or read.
  frame();
  EXPECT_EQ(body.draws, 0);
  export_window_open(st);
  ASSERT_TRUE(frames_until([&] { return !st.list_rx.has_value() && body.draws > 0; }));
  EXPECT_TRUE(st.recordings.empty());
  EXPECT_EQ(body.root, (dir / "recordings").string());
  EXPECT_EQ(st.folder, (dir / "exports").string());

  day(dir / "recordings", "binance", "BTCUSDT", "20261001");
  day(dir / "recordings", "binance", "BTCUSDT", "20261012");
  st.dataset = 2;
  st.depth = 20;
  st.status = "earlier status";
  st.folder = "/my/exports";
  st.from = "typed";
  export_window_open(st);
  ASSERT_TRUE(frames_until([&] { return !st.list_rx.has_value() && !st.recordings.empty(); }));
  EXPECT_EQ(st.selected, 0u);
  EXPECT_EQ(st.from, "2026-10-01");
  EXPECT_EQ(st.to, "2026-10-12");
  EXPECT_EQ(st.dataset, 2u);
  EXPECT_EQ(st.depth, 20u);
  EXPECT_EQ(st.status, "earlier status");
  EXPECT_EQ(st.folder, "/my/exports");

  // A folder text the user cleared is the data folder's "exports" again at the next opening.
  st.folder.clear();
  body.next.pick = 7;  // outside the list: the dates stay
  frame();
  EXPECT_EQ(st.selected, 7u);
  EXPECT_EQ(st.from, "2026-10-01");
  export_window_open(st);
  frame();
  EXPECT_EQ(st.folder, (dir / "exports").string());

  // An empty data.folder setting is the default root; a set one is used as it stands.
  env.data_folder_setting = (dir / "elsewhere").string();
  frame();
  EXPECT_EQ(body.root, (dir / "elsewhere").string());
}

TEST_F(ExportWindow, StartRefusalsAndAnExportWithoutDataShowInTheStatusLine) {
  day(dir / "recordings", "binance", "BTCUSDT", "20261001");
  export_window_open(st);
  ASSERT_TRUE(frames_until([&] { return !st.recordings.empty(); }));
  st.to = "2026-09-30";
  body.next.start = true;
  frame();
  EXPECT_EQ(st.status, "The end date must not be before the start date.");
  EXPECT_FALSE(st.worker);
  // The day has a header but no columns: the export runs and says what failed.
  st.to = "2026-10-01";
  body.next.start = true;
  ExportFrameResult r = frame();
  EXPECT_EQ(st.status, "Exporting...");
  EXPECT_TRUE(r.repaint_soon);
  ASSERT_TRUE(frames_until([&] { return !st.worker.has_value(); }));
  EXPECT_NE(st.status, "Exporting...");
  EXPECT_FALSE(fs::exists(dir / "exports" / "binance_BTCUSDT_trades_20261001_20261001.parquet"));
}

// The real form: "Levels per side" moves by 0.25 a point of dragging, the snapshot
// interval beside it by the toolkit's own 1 a point (its speed is not the depth's).
struct IdsBody final : ExportWindowBody {
  ImGuiID depth = 0, every = 0;
  void draw(ExportWindowState& st, const std::string& root, ExportWindowAnswers& a) override {
    export_window_default_body().draw(st, root, a);
    depth = ImGui::GetID("##export_depth");
    every = ImGui::GetID("##export_every");
  }
};

TEST_F(ExportWindow, TheDepthDragsAtAQuarterAndTheIntervalAtOneAPoint) {
  day(dir / "recordings", "binance", "BTCUSDT", "20261001");
  IdsBody ids;
  env.body = &ids;
  export_window_open(st);
  ASSERT_TRUE(frames_until([&] { return !st.recordings.empty() && !st.list_rx; }));
  st.dataset = 2;
  ImGuiIO& io = ImGui::GetIO();
  const auto at = [&](float x, float y, bool down) {
    io.MousePos = ImVec2(x, y);
    io.MouseDown[0] = down;
    frame();
  };
  at(-1, -1, false);
  const ImGuiWindow* w = ImGui::FindWindowByName("Export data");
  ASSERT_TRUE(w);
  // The field under the pointer, found by hovering the window point by point.
  const auto find = [&](ImGuiID id) -> std::optional<ImVec2> {
    for (float y = w->Pos.y; y < w->Pos.y + w->Size.y; y += 4)
      for (float x = w->Pos.x; x < w->Pos.x + w->Size.x; x += 8) {
        at(x, y, false);
        if (GImGui->HoveredId == id) return ImVec2(x, y);
      }
    return std::nullopt;
  };
  // Press on the field, then 80 points to the right in steps of 4, then let go.
  const auto drag = [&](ImGuiID id) {
    const auto p = find(id);
    ASSERT_TRUE(p);
    at(p->x, p->y, true);
    for (int k = 1; k <= 20; ++k) at(p->x + 4.0f * k, p->y, true);
    at(p->x + 80, p->y, false);
  };
  ASSERT_EQ(st.depth, 10u);
  ASSERT_EQ(st.interval_s, 1u);
  drag(ids.depth);
  drag(ids.every);
  const uint64_t depth_gain = st.depth - 10, every_gain = st.interval_s - 1;
  EXPECT_EQ(depth_gain, 20u) << "80 points at 0.25";
  EXPECT_EQ(every_gain, 80u) << "the same 80 points at 1";
}

}  // namespace
}  // namespace qx::app
