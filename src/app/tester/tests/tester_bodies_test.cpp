// The replay strip and the Saved runs detail view in ImGui without a renderer:
// a narrow replay panel takes its buttons onto the next line instead of past its
// edge, and an opened run lists its trades and journal in the monospace face with
// its inputs in a grid of its own spacing.
#include <gtest/gtest.h>
#include <imgui.h>
#include <imgui_internal.h>

#include <string_view>

#include "app/chrome/ui_style.hpp"
#include "app/scripts/scripts_panel.hpp"
#include "app/scripts/tests/logged_press.hpp"
#include "app/tester/tester_window_state.hpp"
#include "app/tests/test_face.hpp"
#include "gui/tests/headless_imgui.hpp"

namespace qx::app {
namespace {

// The window whose name holds `part` (a child's name is its parent's, a "/" and its own id).
ImGuiWindow* window_named(std::string_view part) {
  for (ImGuiWindow* w : ImGui::GetCurrentContext()->Windows)
    if (std::string_view(w->Name).find(part) != std::string_view::npos) return w;
  return nullptr;
}

// One frame with a host window of `width` × 500 points at the origin.
template <class Draw>
void host_frame(float width, Draw draw) {
  ImGui::NewFrame();
  ImGui::SetNextWindowPos(ImVec2(0, 0));
  ImGui::SetNextWindowSize(ImVec2(width, 500));
  ImGui::Begin("host", nullptr, ImGuiWindowFlags_NoDecoration | ImGuiWindowFlags_NoSavedSettings);
  draw();
  ImGui::End();
  ImGui::Render();
}

TEST(ReplayStrip, ANarrowPanelWrapsItsButtonsInsideItsEdge) {
  gui::test::HeadlessImGui gui(1280, 800);
  set_ui_mono_font(nullptr);  // a face an earlier test left behind died with its context
  std::vector<LoggedItem> log;
  scripts_set_item_log(&log);
  ReplayPanelView view;
  view.name = "BTCUSD 2024-03-04";
  view.chips = {"SYNTHETIC book", "trades only"};
  for (const float width : {1200.0f, 300.0f}) {
    std::vector<std::string> actions;
    float right = 0;
    for (int i = 0; i < 2; ++i) {  // the second frame lays out with the first one's sizes
      log.clear();
      host_frame(width, [&] {
        right = ImGui::GetWindowPos().x + ImGui::GetWindowContentRegionMax().x;
        replay_strip_body(view, actions);
      });
    }
    const LoggedItem* exit = test::logged_item(log, "Exit replay");
    const LoggedItem* restart = test::logged_item(log, "\u23EE Restart");
    ASSERT_TRUE(exit && restart) << width;
    EXPECT_LE(exit->x1, right + 0.5f) << width;
    EXPECT_LE(restart->x1, right + 0.5f) << width;
    if (width > 1000) EXPECT_EQ(exit->y0, restart->y0) << "room for both on one line";
  }
  scripts_set_item_log(nullptr);
}

TEST(RunsBrowserDetail, TradesAndJournalInTheMonospaceFaceAndTheInputsGrid) {
  gui::test::HeadlessImGui gui(1280, 800);
  // A monospace face of its own size, so that what is drawn in it shows in the line heights.
  ImFont* mono = test::add_sized_face(26);
  set_ui_mono_font(mono);
  RunsBrowserState s;
  RunListRow row;
  row.folder = "/nowhere/run";
  row.strategy = "Cross";
  row.timestamp = "2024-10-04T10:00:00.000000000Z";
  s.rows = {row};
  RunDetail d;
  d.row = row;
  d.trades.resize(3);
  d.journal = {"09:30:00.000 long 1 @ 100", "09:31:00.000 exit 1 @ 101"};
  d.inputs = {{"fast", "9", 9}};
  s.detail = d;
  std::vector<RunsBrowserEvent> events;
  host_frame(1200, [&] { runs_browser(s, "/nowhere", events); });
  // The Inputs and Journal sections start closed: open them as a click would.
  ImGuiWindow* host = window_named("host");
  ASSERT_TRUE(host);
  host->StateStorage.SetInt(host->GetIDNoKeepAlive("Inputs (1)###inputs"), 1);
  host->StateStorage.SetInt(host->GetIDNoKeepAlive("Journal (2)###journal"), 1);
  for (int i = 0; i < 2; ++i) host_frame(1200, [&] { runs_browser(s, "/nowhere", events); });
  const float line = mono->FontSize + ImGui::GetStyle().ItemSpacing.y;
  ImGuiWindow* trades = window_named("##trade_lines");
  ImGuiWindow* journal = window_named("##journal_lines");
  ASSERT_TRUE(trades && journal);
  EXPECT_FLOAT_EQ(trades->Size.y, 3 * line + 4);
  EXPECT_FLOAT_EQ(journal->Size.y, 2 * line + 4);
  const ImGuiTable* inputs = ImGui::TableFindByID(host->GetIDNoKeepAlive("##detail_inputs"));
  ASSERT_TRUE(inputs);
  EXPECT_FLOAT_EQ(inputs->CellSpacingX1 + inputs->CellSpacingX2, 16);  // between columns
  EXPECT_FLOAT_EQ(2 * inputs->CellPaddingY, 2);                        // between rows
  set_ui_mono_font(nullptr);
}

// A run's note longer than any fixed field buffer is edited whole: a character typed at
// its end joins the whole note, never a cut one.
TEST(RunsBrowserTable, ALongNoteIsEditedWhole) {
  gui::test::HeadlessImGui gui(1280, 800);
  std::vector<LoggedItem> log;
  scripts_set_item_log(&log);
  RunsBrowserState s;
  RunListRow row;
  row.folder = "/nowhere/run";
  row.strategy = "Cross";
  row.timestamp = "2024-10-04T10:00:00.000000000Z";
  row.note = std::string(600, 'n') + "END";
  s.rows = {row};
  std::vector<RunsBrowserEvent> events;
  const auto step = [&] {
    log.clear();
    host_frame(1200, [&] { runs_browser(s, "/nowhere", events); });
  };
  step();
  test::press_logged(log, "note Cross", step);
  ImGuiIO& io = ImGui::GetIO();
  // To the end of the text, then one character.
  io.KeyMap[ImGuiKey_End] = 300;
  io.KeysDown[300] = true;
  step();
  io.KeysDown[300] = false;
  io.AddInputCharacter('!');
  step();
  step();
  const auto draft = s.drafts.find(std::make_pair(row.folder, uint8_t(0)));
  ASSERT_NE(draft, s.drafts.end()) << "the typed character is kept as the note's draft";
  EXPECT_EQ(draft->second, row.note + "!");
  scripts_set_item_log(nullptr);
}

// The Card tab lays its rows out in a grid: the labels in one column, 10 points
// between the columns and 6 between the rows, every field 420 points wide.
TEST(NewRunCardTab, TheRowsStandInAGridOfTheirOwnSpacing) {
  gui::test::HeadlessImGui gui(1280, 800);
  std::vector<LoggedItem> log;
  scripts_set_item_log(&log);
  backtest::TestCardForm form;
  for (int i = 0; i < 2; ++i) {  // the second frame lays out with the first one's sizes
    log.clear();
    host_frame(700, [&] { card_tab(form); });
  }
  ImGuiWindow* host = window_named("host");
  ASSERT_TRUE(host);
  const ImGuiTable* grid = ImGui::TableFindByID(host->GetIDNoKeepAlive("##qx-card-grid"));
  ASSERT_TRUE(grid) << "the card's rows are a grid";
  EXPECT_FLOAT_EQ(grid->CellSpacingX1 + grid->CellSpacingX2, 10);  // between columns
  EXPECT_FLOAT_EQ(2 * grid->CellPaddingY, 6);                      // between rows
  const LoggedItem* title = test::logged_item(log, "Title");
  const LoggedItem* hypothesis = test::logged_item(log, "Hypothesis (your words)");
  const LoggedItem* entry = test::logged_item(log, "Entry");
  const LoggedItem* signed_box = test::logged_item(log, "I (the owner) signed this card");
  const LoggedItem* note = test::logged_item(log, "##qx-card-note");
  ASSERT_TRUE(title && hypothesis && entry && signed_box && note);
  // Every field starts past the widest label, in the same column.
  const float widest = ImGui::CalcTextSize("Hypothesis (your words)").x;
  EXPECT_GE(title->x0, host->Pos.x + ImGui::GetStyle().WindowPadding.x + widest + 10 - 0.5f);
  EXPECT_FLOAT_EQ(hypothesis->x0, title->x0);
  EXPECT_FLOAT_EQ(entry->x0, title->x0);
  EXPECT_FLOAT_EQ(signed_box->x0, title->x0);
  // The sign-off note sits under the tick in the same column, 240 points wide.
  EXPECT_FLOAT_EQ(note->x0, title->x0);
  EXPECT_FLOAT_EQ(note->x1 - note->x0, 240);
  EXPECT_GT(note->y0, signed_box->y0);
  EXPECT_FLOAT_EQ(title->x1 - title->x0, 420);
  EXPECT_FLOAT_EQ(hypothesis->y1 - hypothesis->y0, 2 * ImGui::GetFrameHeight());
  EXPECT_FLOAT_EQ(hypothesis->y0 - title->y1, 6);
  scripts_set_item_log(nullptr);
}

// The transport row of a narrow panel wraps its controls onto further lines inside its edge.
TEST(ReplayTransport, ANarrowPanelWrapsItsControlsInsideItsEdge) {
  gui::test::HeadlessImGui gui(1280, 800);
  set_ui_mono_font(nullptr);  // a face an earlier test left behind died with its context
  std::vector<LoggedItem> log;
  scripts_set_item_log(&log);
  ReplayPanelView view;  // no description: the transport alone
  view.paused = true;
  std::array<char, 40> field{};
  bool focus = false;
  for (const float width : {1200.0f, 220.0f}) {
    std::vector<std::string> actions;
    std::optional<std::string> goto_text;
    float right = 0;
    for (int i = 0; i < 2; ++i) {
      log.clear();
      host_frame(width, [&] {
        right = ImGui::GetWindowPos().x + ImGui::GetWindowContentRegionMax().x;
        replay_panel_body(view, field, focus, actions, goto_text);
      });
    }
    const LoggedItem* back = test::logged_item(log, "\u23EA 1 min");
    const LoggedItem* max = test::logged_item(log, "Max");
    for (const char* label : {"\u23EA 1 min", "\u25B6 Play", "1 min \u23E9", "Max"}) {
      const LoggedItem* item = test::logged_item(log, label);
      ASSERT_TRUE(item) << label;
      EXPECT_LE(item->x1, right + 0.5f) << label << " at " << width;
    }
    ASSERT_TRUE(back && max);
    if (width > 1000)
      EXPECT_LT(max->y0, back->y1) << "room for the whole row on one line";
    else
      EXPECT_GE(max->y0, back->y1) << "the row goes on below";
  }
  scripts_set_item_log(nullptr);
}

// The transport's clock is written in the monospace face and its position bar takes
// the whole width of the panel.
TEST(ReplayTransport, TheClockIsMonospaceAndTheBarSpansThePanel) {
  gui::test::HeadlessImGui gui(1280, 800);
  ImFont* mono = test::add_sized_face(26);
  set_ui_mono_font(mono);
  std::vector<LoggedItem> log;
  scripts_set_item_log(&log);
  ReplayPanelView view;
  view.start = 1'700'000'000'000'000'000;
  view.now = view.start + 60'000'000'000;
  view.end = view.start + 3'600'000'000'000;
  std::array<char, 40> field{};
  bool focus = false;
  std::vector<std::string> actions;
  std::optional<std::string> goto_text;
  float left = 0, right = 0;
  for (int i = 0; i < 2; ++i) {
    log.clear();
    host_frame(1200, [&] {
      left = ImGui::GetWindowPos().x + ImGui::GetWindowContentRegionMin().x;
      right = ImGui::GetWindowPos().x + ImGui::GetWindowContentRegionMax().x;
      replay_panel_body(view, field, focus, actions, goto_text);
    });
  }
  const LoggedItem* clock = test::logged_item(log, "clock");
  const LoggedItem* bar = test::logged_item(log, "position bar");
  ASSERT_TRUE(clock && bar);
  EXPECT_FLOAT_EQ(clock->y1 - clock->y0, mono->FontSize);
  EXPECT_FLOAT_EQ(bar->x0, left);
  EXPECT_FLOAT_EQ(bar->x1, right);
  EXPECT_FLOAT_EQ(bar->y1 - bar->y0, 10);
  scripts_set_item_log(nullptr);
  set_ui_mono_font(nullptr);
}

// Frames of the replay panel at 1200 points, the pointer placed and held by `at`
// before each; every frame's queued words join `actions`.
struct ReplayPanelFrames {
  ReplayPanelView view;
  std::vector<LoggedItem> log;
  std::vector<std::string> actions;
  std::array<char, 40> field{};
  bool focus = false;
  ReplayPanelFrames() { scripts_set_item_log(&log); }
  ~ReplayPanelFrames() { scripts_set_item_log(nullptr); }
  void frame(ImVec2 pointer, bool down) {
    ImGuiIO& io = ImGui::GetIO();
    io.MousePos = pointer;
    io.MouseDown[0] = down;
    log.clear();
    std::optional<std::string> goto_text;
    host_frame(1200, [&] { replay_panel_body(view, field, focus, actions, goto_text); });
  }
  const LoggedItem& item(const char* label) {
    if (!test::logged_item(log, label)) frame(ImVec2(-100, -100), false);
    const LoggedItem* r = test::logged_item(log, label);
    EXPECT_TRUE(r) << label;
    static const LoggedItem none;
    return r ? *r : none;
  }
  size_t count(std::string_view prefix) const {
    size_t n = 0;
    for (const std::string& a : actions) n += a.starts_with(prefix);
    return n;
  }
};

// The slider is drawn disabled only while the replay plays at Max; at a set speed a
// drag along it asks for that many prints a second.
TEST(ReplayTransport, TheSpeedSliderMovesUnlessTheReplayPlaysAtMax) {
  gui::test::HeadlessImGui gui(1280, 800);
  set_ui_mono_font(nullptr);
  const struct {
    std::optional<double> speed;
    bool moves;
  } cases[] = {{std::nullopt, false}, {4.0, true}, {1024.0, true}, {-10.0, true}};
  for (const auto& c : cases) {
    ReplayPanelFrames f;
    f.view.speed = c.speed;
    f.frame(ImVec2(-100, -100), false);
    const LoggedItem& slider = f.item("speed slider");
    const float y = (slider.y0 + slider.y1) / 2;
    f.frame(ImVec2(slider.x0 + 20, y), false);
    f.frame(ImVec2(slider.x0 + 20, y), true);
    for (float dx : {40.0f, 80.0f}) f.frame(ImVec2(slider.x0 + 20 + dx, y), true);
    f.frame(ImVec2(slider.x0 + 100, y), false);
    EXPECT_EQ(f.count("replay.prints:") > 0, c.moves) << c.speed.value_or(0);
    EXPECT_EQ(f.count("tester.speed:"), 0u) << "a replay's slider never speaks to a tester run";
  }
}

// The position bar seeks when a click is released on it: at its left edge to the
// start, at its right edge to the end; a press alone, or a drag along it, does not.
TEST(ReplayTransport, APositionBarClickSeeksAndADragDoesNot) {
  gui::test::HeadlessImGui gui(1280, 800);
  set_ui_mono_font(nullptr);
  constexpr int64_t kStart = 1'700'000'000'000'000'000, kEnd = kStart + 3'600'000'000'000;
  enum class Gesture { Click, PressOnly, Drag };
  const struct {
    Gesture gesture;
    bool left;  // at the bar's left edge, else its right edge
    std::optional<int64_t> seek;
  } cases[] = {{Gesture::Click, true, kStart},
               {Gesture::Click, false, kEnd},
               {Gesture::PressOnly, true, std::nullopt},
               {Gesture::Drag, true, std::nullopt}};
  for (const auto& c : cases) {
    ReplayPanelFrames f;
    f.view.start = kStart;
    f.view.now = kStart + 600'000'000'000;
    f.view.end = kEnd;
    f.frame(ImVec2(-100, -100), false);
    const LoggedItem& bar = f.item("position bar");
    const ImVec2 at(c.left ? bar.x0 : bar.x1 - 0.5f, (bar.y0 + bar.y1) / 2);
    f.frame(at, false);
    f.frame(at, true);
    if (c.gesture == Gesture::PressOnly) {
      f.frame(at, true);
    } else if (c.gesture == Gesture::Drag) {
      for (float dx : {60.0f, 120.0f, 200.0f}) f.frame(ImVec2(at.x + dx, at.y), true);
      f.frame(ImVec2(at.x + 200, at.y), false);
    } else {
      f.frame(at, false);
    }
    std::vector<std::string> seeks;
    for (const std::string& a : f.actions)
      if (a.starts_with("replay.seek:")) seeks.push_back(a);
    if (!c.seek) {
      EXPECT_TRUE(seeks.empty()) << int(c.gesture) << " " << (seeks.empty() ? "" : seeks[0]);
      continue;
    }
    ASSERT_EQ(seeks.size(), 1u) << int(c.gesture) << " " << c.left;
    const int64_t t = std::stoll(seeks[0].substr(12));
    // The toolkit reads the pointer at whole points: the right edge is a point inside.
    EXPECT_NEAR(double(t), double(*c.seek), double(kEnd - kStart) / double(bar.x1 - bar.x0)) << c.left;
  }
}

// Space or Enter on the focused position bar is its click: it goes where the pointer stands,
// and nowhere while the pointer is off the window (no position known).
TEST(ReplayTransport, TheFocusedPositionBarSeeksToThePointerOnlyWhileThePointerIsKnown) {
  gui::test::HeadlessImGui gui(1280, 800);
  set_ui_mono_font(nullptr);
  constexpr int64_t kStart = 1'700'000'000'000'000'000, kEnd = kStart + 3'600'000'000'000;
  for (const bool pointer_known : {true, false}) {
    ReplayPanelFrames f;
    f.view.start = kStart;
    f.view.now = kStart + 600'000'000'000;
    f.view.end = kEnd;
    const LoggedItem& bar = f.item("position bar");
    const ImVec2 right(bar.x1 - 0.5f, (bar.y0 + bar.y1) / 2);
    f.frame(right, false);
    const ImGuiID id = GImGui->HoveredId;
    ASSERT_NE(id, 0u);
    // The keyboard focus on the bar (as Tab leaves it), then the toolkit's activation.
    ImGuiContext& g = *GImGui;
    g.NavWindow = ImGui::FindWindowByName("host");
    g.NavId = id;
    g.NavLayer = ImGuiNavLayer_Main;
    g.NavDisableHighlight = false;
    const ImVec2 pointer = pointer_known ? right : ImVec2(-FLT_MAX, -FLT_MAX);
    for (int i = 0; i < 2; ++i) {
      ImGui::GetIO().NavInputs[ImGuiNavInput_Activate] = i == 0 ? 1.0f : 0.0f;
      f.frame(pointer, false);
    }
    EXPECT_EQ(f.count("replay.seek:"), pointer_known ? 1u : 0u) << pointer_known;
  }
}

// The runs table's area is never below 160 points and at most half of the height left;
// within those it is no taller than its rows, so a longer list leaves no band below them.
TEST(RunsBrowserTable, TheListAreaIsNeverBelow160AndFitsItsRows) {
  gui::test::HeadlessImGui gui(1280, 800);
  set_ui_mono_font(nullptr);
  enum class Fit { Floor, Rows, Scrolls };
  struct Case {
    int rows;
    Fit fit;
  };
  for (const Case c : {Case{1, Fit::Floor}, Case{3, Fit::Floor}, Case{8, Fit::Rows}, Case{60, Fit::Scrolls}}) {
    RunsBrowserState s;
    for (int i = 0; i < c.rows; ++i) {
      RunListRow row;
      row.folder = "/nowhere/run" + std::to_string(i);
      row.strategy = "Cross";
      row.timestamp = "2024-10-04T10:00:00.000000000Z";
      s.rows.push_back(row);
    }
    std::vector<RunsBrowserEvent> events;
    for (int i = 0; i < 3; ++i)  // later frames lay out with the rows measured before
      host_frame(1200, [&] { runs_browser(s, "/nowhere", events); });
    ImGuiWindow* list = window_named("##runs_list");
    ImGuiWindow* rows = nullptr;  // the table's own scrolling area inside it
    for (ImGuiWindow* w : ImGui::GetCurrentContext()->Windows)
      if (list && w->ParentWindow == list) rows = w;
    ASSERT_TRUE(list && rows) << c.rows;
    switch (c.fit) {
      case Fit::Floor:
        EXPECT_NEAR(list->Size.y, 160.0f, 0.5f) << c.rows;
        EXPECT_EQ(rows->ScrollMax.y, 0.0f) << c.rows << " rows all shown";
        break;
      case Fit::Rows:
        EXPECT_GT(list->Size.y, 160.5f) << c.rows;
        EXPECT_EQ(rows->ScrollMax.y, 0.0f) << c.rows << " rows all shown";
        // The rows fill the area: what is left below the last row is one item spacing.
        EXPECT_LE(list->Size.y - rows->ContentSize.y, ImGui::GetStyle().ItemSpacing.y + 0.5f) << c.rows;
        break;
      case Fit::Scrolls:
        EXPECT_GE(list->Size.y, 160.0f) << c.rows;
        EXPECT_GT(rows->ScrollMax.y, 0.0f) << "a long list scrolls";
        break;
    }
  }
}

}  // namespace
}  // namespace qx::app
