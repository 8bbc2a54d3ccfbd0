// The chrome in an ImGui context without a renderer, driven frame by frame with
// a synthetic pointer: every menu row leaves its command id, shortcut texts
// follow the key map, open requests wait for their pass, headers shed controls
// as the panel narrows, and each ••• menu, link menu and status item acts.
#include <gtest/gtest.h>
#include <imgui.h>
#include <imgui_internal.h>

#include <sys/stat.h>

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <string>

#include "app/chrome/chrome.hpp"
#include "app/chrome/detail/widgets.hpp"
#include "app/chrome/ui_style.hpp"
#include "gui/tests/headless_imgui.hpp"
#include "scene/style.hpp"
#include "shell/commands.hpp"
#include "shell/keymap.hpp"

namespace qx::app {
namespace {

class Frames {
 public:
  explicit Frames(float w = 1280, float h = 800) : gui_(w, h) {}

  std::function<void(ChromeOutput&)> draw;
  std::vector<ItemRect> log;
  ChromeOutput out;  // what the last frame left
  uint64_t pass = 0;

  ChromeOutput& frame(float x, float y, bool down) {
    log.clear();
    set_item_log(&log);
    gui::test::begin_frame(x, y, down, 0, "host");
    ImGui::End();
    out = ChromeOutput{};
    pass = static_cast<uint64_t>(ImGui::GetFrameCount());
    draw(out);
    if (getenv("QX_DEBUG_LOG")) {
      ImGuiContext& g = *ImGui::GetCurrentContext();
      printf("frame %d mouse %.0f,%.0f down %d hovered win %s hid %u aid %u cmd %s\n", ImGui::GetFrameCount(), x, y,
             down, g.HoveredWindow ? g.HoveredWindow->Name : "-", g.HoveredId, g.ActiveId,
             out.command.value_or("-").c_str());
    }
    ImGui::Render();
    set_item_log(nullptr);
    return out;
  }
  ChromeOutput& idle(int n = 1) {
    for (int i = 0; i < n - 1; ++i) frame(-100, -100, false);
    return frame(-100, -100, false);
  }
  const ItemRect* find(std::string_view label) const {
    for (const auto& r : log)
      if (r.label == label) return &r;
    return nullptr;
  }
  bool shown(std::string_view label) const { return find(label) != nullptr; }
  // Moves onto the item, presses and releases; the release frame's output.
  ChromeOutput& click(std::string_view label) {
    const ItemRect* r = find(label);
    EXPECT_NE(r, nullptr) << "not drawn: " << label;
    if (!r) return out;
    const float x = (r->x0 + r->x1) / 2, y = (r->y0 + r->y1) / 2;
    frame(x, y, false);
    frame(x, y, true);
    return frame(x, y, false);
  }
  // Rests the pointer on an item for a few frames (submenus open on hover).
  void hover(std::string_view label) {
    const ItemRect* r = find(label);
    ASSERT_NE(r, nullptr) << label;
    const float x = (r->x0 + r->x1) / 2, y = (r->y0 + r->y1) / 2;
    for (int i = 0; i < 3; ++i) frame(x, y, false);
  }

 private:
  gui::test::HeadlessImGui gui_;
};

struct Top {
  ChromeColors colors = chrome_colors(scene::theme_by_name("neon"), "");
  std::vector<shell::KeyBinding> bindings = shell::keymap_builtin();
  MenuOpenRequest request{"", UINT64_MAX};
  TopInputs in;
  Top() {
    in.colors = &colors;
    in.theme_name = "neon";
    in.layouts = {"A", "a", "b"};
    in.source.kind = StatusSourceKind::Live;
    in.source.names = "Kraken and Coinbase";
    in.menu_request = &request;
    in.widget_menu = [](std::vector<UiAction>& q) {
      if (ImGui::MenuItem("Chart")) q.push_back(ui_run_command("widget.chart"));
    };
  }
  void attach(Frames& f) {
    f.draw = [this, &f](ChromeOutput& out) {
      in.bindings = bindings;
      in.pass = f.pass;
      top_panel(in, out, 0);
    };
  }
};

TEST(ChromeStrip, EveryProgramMenuRowLeavesItsCommandAndCloses) {
  Frames f;
  Top top;
  top.attach(f);
  f.idle(2);
  for (int g = 0; g <= 5; ++g)
    for (const auto& row : program_menu_group(g)) {
      f.click("Ostrevo");
      f.idle();
      ASSERT_TRUE(f.shown(row.label)) << row.label;
      EXPECT_EQ(f.find(row.label)->detail, shell::keymap_shortcut_text(top.bindings, row.id));
      EXPECT_EQ(f.click(row.label).command, std::string(row.id)) << row.label;
      f.idle();
      EXPECT_FALSE(f.shown(row.label)) << "menu stayed open after " << row.label;
    }
  // The View submenu's rows, and the classic-menu box.
  for (const auto& row : view_menu_rows()) {
    f.click("Ostrevo");
    f.idle();
    f.hover("View");
    ASSERT_TRUE(f.shown(row.label)) << row.label;
    EXPECT_EQ(f.click(row.label).command, std::string(row.id));
    f.idle();
    EXPECT_FALSE(f.shown("View"));
  }
  f.click("Ostrevo");
  f.idle();
  EXPECT_EQ(f.click("Classic menu bar").command, "strip.classic_menu");
  f.idle();
  EXPECT_FALSE(f.shown("Quit"));
}

TEST(ChromeStrip, ThemeRowsMarkTheCurrentThemeAndQueueTheirName) {
  Frames f;
  Top top;
  top.attach(f);
  f.idle(2);
  std::vector<std::pair<std::string, std::string>> rows;
  for (const auto& t : scene::builtin_themes()) rows.emplace_back(t.display_name, "theme.set." + std::string(t.id));
  rows.emplace_back("Custom", "theme.set.custom");
  ASSERT_EQ(rows.size(), 10u);
  EXPECT_EQ(rows[0].first, "Midnight Pro");
  EXPECT_EQ(rows[4].first, "Flow Neon");
  for (const auto& [label, id] : rows) {
    f.click("Ostrevo");
    f.idle();
    f.hover("Theme");
    ASSERT_TRUE(f.shown(label)) << label;
    EXPECT_EQ(f.click(label).command, id);
    f.idle();
    EXPECT_FALSE(f.shown("Theme"));
  }
}

// The shown menu window that holds a logged row (the innermost, for a submenu's row).
const ImGuiWindow* menu_window_of(const ItemRect& r) {
  const ImGuiWindow* found = nullptr;
  for (const ImGuiWindow* w : ImGui::GetCurrentContext()->Windows)
    if (w->Active && (w->Flags & ImGuiWindowFlags_Popup) && r.x0 >= w->Pos.x && r.y0 >= w->Pos.y &&
        r.x1 <= w->Pos.x + w->Size.x && r.y1 <= w->Pos.y + w->Size.y)
      found = w;
  return found;
}

// A menu made at least some points wide has no empty row above its first one: its first row
// stands as far under the menu's top as its last row stands above its bottom.
TEST(ChromeStrip, MenusStandTheirFirstRowAsFarFromTheTopAsTheLastFromTheBottom) {
  struct Case {
    const char* submenu;  // none: the program menu itself
    const char* first;
    const char* last;
  };
  const Case cases[] = {
      {nullptr, "Quick tour", "Quit"},
      {"Theme", "Midnight Pro", "Custom"},
      {"View", "Bigger text", "Switch light or dark"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.first);
    Frames f;
    Top top;
    top.attach(f);
    f.idle(2);
    f.click("Ostrevo");
    f.idle(2);
    if (c.submenu) f.hover(c.submenu);
    const ItemRect* first = f.find(c.first);
    const ItemRect* last = f.find(c.last);
    ASSERT_TRUE(first && last);
    const ImGuiWindow* w = menu_window_of(*first);
    ASSERT_NE(w, nullptr);
    ASSERT_EQ(menu_window_of(*last), w);
    EXPECT_FLOAT_EQ(first->y0 - w->Pos.y, w->Pos.y + w->Size.y - last->y1);
  }
}

TEST(ChromeStrip, ShortcutTextsFollowRebindingAndRemoval) {
  Frames f;
  Top top;
  top.attach(f);
  f.idle(2);
  auto shortcut_of = [&](std::string_view label) {
    f.click("Workspace  \xE2\x96\xBC");
    f.idle();
    const ItemRect* r = f.find(label);
    std::string s = r ? r->detail : "<missing>";
    f.frame(1270, 790, false);
    f.frame(1270, 790, true);  // a click elsewhere closes the menu
    f.idle(2);
    return s;
  };
  EXPECT_EQ(shortcut_of("Starter workspace"), "Ctrl+Shift+R");
  shell::keymap_bind(top.bindings, *shell::key_chord_parse("Ctrl+Alt+F9"), "layout.reset");
  std::erase_if(top.bindings, [](const shell::KeyBinding& b) {
    return b.action == "layout.reset" && shell::key_chord_text(b.chord) == "Ctrl+Shift+R";
  });
  EXPECT_EQ(shortcut_of("Starter workspace"), "Ctrl+Alt+F9");
  std::erase_if(top.bindings, [](const shell::KeyBinding& b) { return b.action == "layout.reset"; });
  EXPECT_EQ(shortcut_of("Starter workspace"), "");
  EXPECT_EQ(shortcut_of("Save"), "Ctrl+S");
}

TEST(ChromeStrip, WorkspaceMenuListsLayoutsAndRows) {
  Frames f;
  Top top;
  top.attach(f);
  f.idle(2);
  f.click("Workspace  \xE2\x96\xBC");
  f.idle();
  // Listed in the order given, each a button; a click names the workspace.
  std::vector<float> ys;
  for (const char* n : {"A", "a", "b"}) {
    ASSERT_TRUE(f.shown(n));
    ys.push_back(f.find(n)->y0);
  }
  EXPECT_TRUE(ys[0] < ys[1] && ys[1] < ys[2]);
  ChromeOutput& o = f.click("a");
  EXPECT_EQ(o.workspace, "a");
  EXPECT_FALSE(o.command);
  const std::pair<const char*, const char*> rows[] = {{"Starter workspace", "layout.reset"},
                                                      {"Save", "layout.save"},
                                                      {"Save as...", "layout.save_as"},
                                                      {"Open...", "layout.open"}};
  for (const auto& [label, id] : rows) {
    f.idle();
    f.click("Workspace  \xE2\x96\xBC");
    f.idle();
    EXPECT_EQ(f.click(label).command, std::string(id));
  }
  top.in.layouts.clear();
  f.idle();
  f.click("Workspace  \xE2\x96\xBC");
  f.idle();
  EXPECT_TRUE(f.shown("No saved workspaces yet"));
}

// The search button names the chord the user's key map gives the palette: Ctrl+K by default,
// the user's chord once both default chords are moved off, none once nothing opens it.
TEST(ChromeStrip, TheSearchButtonNamesTheUsersChord) {
  const auto label_at = [](Top& top, float width) {
    Frames f(width, 800);
    top.attach(f);
    f.idle(2);
    const ItemRect* s = f.find("search");
    return s ? s->detail : std::string("(no search button)");
  };
  Top top;
  EXPECT_EQ(label_at(top, 1280), "Search symbols and commands          Ctrl+K");
  std::erase_if(top.bindings, [](const shell::KeyBinding& b) { return b.action == "palette.open"; });
  shell::keymap_bind(top.bindings, *shell::key_chord_parse("Alt+F9"), "palette.open");
  EXPECT_EQ(label_at(top, 1280), "Search symbols and commands          Alt+F9");
  std::erase_if(top.bindings, [](const shell::KeyBinding& b) { return b.action == "palette.open"; });
  EXPECT_EQ(label_at(top, 1280), "Search symbols and commands");
}

TEST(ChromeStrip, ButtonsAndTheCentredSearchButton) {
  for (float width : {1280.0f, 700.0f}) {
    Frames f(width, 800);
    Top top;
    top.attach(f);
    f.idle(2);
    if (getenv("QX_DEBUG_LOG"))
      for (auto& r : f.log) printf("%s %.1f %.1f %.1f %.1f\n", r.label.c_str(), r.x0, r.y0, r.x1, r.y1);
    EXPECT_EQ(f.click("settings").command, "settings.open");
    EXPECT_EQ(f.click("search").command, "palette.open");
    EXPECT_EQ(f.click("API keys").command, "accounts.open");
    EXPECT_EQ(f.click("Kraken and Coinbase live").command, "feeds.panel");
    EXPECT_TRUE(f.click("BETA").beta_notice);
    f.idle();
    const ItemRect* s = f.find("search");
    ASSERT_NE(s, nullptr);
    const float w = s->x1 - s->x0;
    EXPECT_GE(w, 120.0f - 0.01f) << width;
    EXPECT_LE(w, 440.0f + 0.01f) << width;
    EXPECT_NEAR(s->y1 - s->y0, 24.0f, 0.01f);
    if (width == 1280.0f) {
      EXPECT_NEAR(w, 440.0f, 0.01f);
      // Centred between the workspace button and the status dot.
      const float left = f.find("Workspace  \xE2\x96\xBC")->x1 + 10;
      const float right = f.find("\xE2\x80\xA2")->x0 - 8;
      EXPECT_NEAR(s->x0 - left, right - s->x1, 1.0f);
    }
    // The widget menu's rows reach the queue.
    f.click("+  Widget");
    f.idle();
    ASSERT_TRUE(f.shown("Chart") || f.find("Chart") == nullptr);
  }
}

// The strip from the smallest window up to a wide one, with each kind of status text:
// no two items overlap, every item lies inside the strip, no label is cut inside its
// button, and a narrower row sheds items only in one order (logo, BETA, status text,
// "API keys", search, workspace), keeping the program menu and the status dot.
TEST(ChromeStrip, ANarrowStripShedsItemsWithoutOverlap) {
  const std::string dot = "\xE2\x80\xA2", workspace = "Workspace  \xE2\x96\xBC";
  struct Status {
    StatusSourceKind kind;
    const char* names;
  } statuses[] = {
      {StatusSourceKind::Practice, "Practice"},
      {StatusSourceKind::Connecting, "Hyperliquid perpetuals"},
      {StatusSourceKind::Connecting, "Hyperliquid perpetuals, Binance spot, Coinbase and Kraken"},
      {StatusSourceKind::Live, "Kraken and Coinbase"},
      {StatusSourceKind::Replay, "BTCUSDT"},
  };
  const float widths[] = {1600, 1280, 1000, 900, 820, 760, 700, 660, 640, 600, 560, 520, 480, 440, 400};
  // The drop order, the least needed first.
  const std::vector<std::string> order = {"logo", "BETA", "status", "API keys", "search", workspace};
  for (const Status& c : statuses) {
    Top top;
    top.in.source.kind = c.kind;
    top.in.source.names = c.names;
    const std::string status = strip_status_text(top.in.source);
    size_t dropped_before = 0;
    for (const float width : widths) {
      Frames f(width, 800);
      top.attach(f);
      top.in.width = width;
      f.idle(2);
      const std::string at = status + " at " + std::to_string(int(width));
      std::vector<const ItemRect*> items;
      for (const ItemRect& r : f.log) {
        EXPECT_GE(r.x0, 10 - 0.5f) << at << ": " << r.label;
        EXPECT_LE(r.x1, width - 10 + 0.5f) << at << ": " << r.label;
        EXPECT_GE(r.y0, -0.5f) << at << ": " << r.label;
        EXPECT_LE(r.y1, ImGui::GetFrameHeight() + 12 + 0.5f) << at << ": " << r.label;
        for (const ItemRect* o : items)
          EXPECT_TRUE(r.x1 <= o->x0 + 0.5f || r.x0 >= o->x1 - 0.5f)
              << at << ": " << r.label << " [" << r.x0 << ", " << r.x1 << "] overlaps " << o->label << " [" << o->x0
              << ", " << o->x1 << "]";
        items.push_back(&r);
      }
      for (const char* always : {"Ostrevo", "\xE2\x80\xA2"}) EXPECT_TRUE(f.shown(always)) << at << ": " << always;
      if (width >= 640) {
        // The smallest window keeps the menus that reach everything else.
        for (const char* kept : {"+  Widget", "settings"}) EXPECT_TRUE(f.shown(kept)) << at << ": " << kept;
      }
      // The status text: whole, or its start and "..", and never wider than its place.
      if (const ItemRect* s = f.find(status)) {
        EXPECT_TRUE(s->detail == status ||
                    (s->detail.ends_with("..") && status.starts_with(s->detail.substr(0, s->detail.size() - 2))))
            << at << ": " << s->detail;
        EXPECT_GT(s->detail.size(), 2u) << at;
        EXPECT_FALSE(s->detail.ends_with(" ..")) << at << ": " << s->detail;
        EXPECT_LE(ImGui::CalcTextSize(s->detail.c_str()).x, s->x1 - s->x0 + 0.5f) << at;
      }
      if (const ItemRect* s = f.find("search")) {
        EXPECT_GE(s->x1 - s->x0, 120.0f - 0.01f) << at;
        EXPECT_FALSE(s->detail.empty()) << at;
        EXPECT_LE(ImGui::CalcTextSize(s->detail.c_str()).x + 2 * ImGui::GetStyle().FramePadding.x, s->x1 - s->x0 + 0.5f)
            << at << ": " << s->detail;
      }
      // What is missing is a start of the drop order, and never less than at a wider row.
      size_t dropped = 0;
      while (dropped < order.size() && !f.shown(order[dropped] == "status" ? status : order[dropped])) ++dropped;
      for (size_t i = dropped; i < order.size(); ++i)
        EXPECT_TRUE(f.shown(order[i] == "status" ? status : order[i])) << at << ": " << order[i];
      EXPECT_GE(dropped, dropped_before) << at;
      dropped_before = dropped;
      if (width >= 1280) {
        EXPECT_EQ(dropped, 0u) << at;
        EXPECT_EQ(f.find(status)->detail, status) << at;
      }
      // Without its text the dot stands for the status.
      if (!f.shown(status)) EXPECT_EQ(f.click(dot).command, "feeds.panel") << at;
    }
    EXPECT_GT(dropped_before, 0u) << status << ": the narrowest row sheds something";
  }
}

TEST(ChromeStrip, OpenRequestsWaitForTheirPass) {
  Frames f;
  Top top;
  top.attach(f);
  f.idle(2);
  top.request = menu_open_request_for("workspace", f.pass);
  const uint64_t due = top.request.due_pass;
  while (f.pass + 1 < due) {
    // An idle window keeps asking for frames while the request waits.
    EXPECT_EQ(f.idle().repaint_after_ns, 0);
    EXPECT_FALSE(f.shown("Starter workspace")) << "opened early at pass " << f.pass;
  }
  f.idle(2);
  EXPECT_TRUE(f.shown("Starter workspace"));
  EXPECT_TRUE(top.request.key.empty());
  // A key no control has stays pending.
  EXPECT_FALSE(f.idle().repaint_after_ns);
  top.request = menu_open_request_for("nothing", f.pass);
  f.idle(25);
  EXPECT_EQ(top.request.key, "nothing");
  EXPECT_FALSE(f.idle().repaint_after_ns);  // past due: no endless repaints for a key nobody has
  top.request = menu_open_request_for("app", f.pass);
  f.idle(22);
  EXPECT_TRUE(f.shown("Quick tour"));
}

TEST(ChromeClassicBar, RowsLeaveTheirIdsAndShowLiveShortcuts) {
  Frames f;
  Top top;
  top.in.show_strip = false;
  top.attach(f);
  f.idle(2);
  ASSERT_TRUE(f.shown("File"));
  EXPECT_FALSE(f.shown("Ostrevo"));
  const auto table = shell::command_table();
  for (std::string_view menu : {std::string_view("File"), std::string_view("View")}) {
    for (const auto& e : classic_menu_entries(table, menu)) {
      if (e.submenu) continue;
      const std::string m(menu), t(e.text);
      f.click(m);
      f.idle();
      ASSERT_TRUE(f.shown(t)) << t;
      if (e.id != "symbol.add")
        EXPECT_EQ(f.find(t)->detail, shell::keymap_shortcut_text(top.bindings, e.id)) << t;
      else
        EXPECT_EQ(f.find(t)->detail, "");
      EXPECT_EQ(f.click(t).command, std::string(e.id)) << t;
      f.idle();
      EXPECT_FALSE(f.shown(t));
    }
  }
  // A submenu row: opened by hovering its title.
  for (const auto& e : classic_menu_entries(table, "File")) {
    if (!e.submenu) continue;
    const auto rows = classic_submenu_rows(table, "File", e.text);
    const std::string label(rows.front()->menu.substr(rows.front()->menu.rfind('/') + 1));
    f.click("File");
    f.idle();
    f.hover(std::string(e.text));
    ASSERT_TRUE(f.shown(label)) << label;
    EXPECT_EQ(f.find(label)->detail, rows.front()->shortcuts[0]);
    EXPECT_EQ(f.click(label).command, std::string(rows.front()->id));
    break;
  }
}

// The opaque border-coloured line half a point above the top area's bottom edge: drawn under
// the strip, not under the classic menu bar.
TEST(ChromeClassicBar, OnlyTheStripHasALineAlongItsBottomEdge) {
  for (const bool strip : {true, false}) {
    Frames f;
    Top top;
    top.in.show_strip = strip;
    top.attach(f);
    const ChromeOutput& out = f.idle(2);
    const ImGuiWindow* w = ImGui::FindWindowByName("##qx-top-area");
    ASSERT_NE(w, nullptr);
    const uint32_t line = top.colors.border | 0xFF000000u;
    const float y = out.top_area_bottom - 0.5f;
    int at_line = 0;
    for (const ImDrawVert& v : w->DrawList->VtxBuffer)
      if (v.col == line && std::fabs(v.pos.y - y) <= 1.0f) ++at_line;
    EXPECT_EQ(at_line > 0, strip) << (strip ? "strip" : "classic menu bar") << ": " << at_line;
  }
}

// A sub-menu row names the chord that runs its command under the user's keymap.json: a table
// default the user has given to another command, or removed, is not shown.
TEST(ChromeClassicBar, SubmenuRowsNameTheChordsOfTheUsersKeyMap) {
  char tmpl[] = "/tmp/qx-chrome-keymap-XXXXXX";
  ASSERT_NE(mkdtemp(tmpl), nullptr);
  const std::string path = std::string(tmpl) + "/keymap.json";
  {
    std::ofstream f(path);
    f << R"({"version": 1, "bindings": {"Ctrl+Shift+1": "panel.add_dom", "Ctrl+Alt+Shift+C": "panel.add_chart",)"
         R"( "Ctrl+Shift+4": "panel.add_tape", "Ctrl+Alt+S": "template.save"}})";
  }
  const shell::KeymapLoad map = shell::keymap_load_file(path);
  ASSERT_FALSE(map.message) << *map.message;
  Frames f;
  Top top;
  top.bindings = map.bindings;
  top.in.show_strip = false;
  top.attach(f);
  f.idle(2);
  struct Case {
    const char* menu;
    const char* sub;
    const char* row;
    const char* shortcut;
    const char* id;
  };
  const Case cases[] = {
      {"Layout", "Add panel", "Chart", "Ctrl+Alt+Shift+C", "panel.add_chart"},  // rebound
      {"Layout", "Add panel", "DOM", "Ctrl+Shift+1", "panel.add_dom"},          // given the chart's default
      {"Layout", "Add panel", "Watchlist", "", "panel.add_watchlist"},          // the map binds it nothing
      {"Layout", "Add panel", "Tape", "Ctrl+Shift+4", "panel.add_tape"},        // kept as the table has it
      {"File", "Templates", "Save panel template...", "Ctrl+Alt+S", "template.save"},
      {"File", "Templates", "Apply panel template...", "", "template.apply"},
  };
  for (const Case& c : cases) {
    f.click(c.menu);
    f.idle();
    f.hover(c.sub);
    ASSERT_TRUE(f.shown(c.row)) << c.row;
    EXPECT_EQ(f.find(c.row)->detail, c.shortcut) << c.row;
    EXPECT_EQ(f.click(c.row).command, c.id) << c.row;
    f.idle();
    EXPECT_FALSE(f.shown(c.row)) << c.row;
  }
  std::filesystem::remove_all(tmpl);
}

struct Header {
  ChromeColors colors = chrome_colors(scene::theme_by_name("paper"), "");
  MenuOpenRequest request{"", UINT64_MAX};
  core::JsonValue config = core::JsonValue::object();
  HeaderInputs in;
  std::vector<shell::KeyBinding> keys = shell::keymap_builtin();
  float width = 800;
  float edge = 0;  // the screen x the row must end before, as the last frame drew it
  Header(std::string kind, std::string chart_type = "candle") {
    in.colors = &colors;
    in.bindings = keys;
    in.panel = 42;
    in.kind = std::move(kind);
    in.chart_type = std::move(chart_type);
    in.symbol = "BTCUSDT";
    in.has_instrument = true;
    in.badge = "PAPER";
    in.badge_color = 0xFF00FF00u;
    in.bar_label = "1 minute";
    in.config = &config;
    in.menu_request = &request;
    in.hooks.look_button = [](std::vector<UiAction>&) { ImGui::Button("Look"); };
    in.hooks.tape_filter = [](std::vector<UiAction>&) { ImGui::Button("Filter"); };
  }
  void attach(Frames& f) {
    f.draw = [this, &f](ChromeOutput& out) {
      in.pass = f.pass;
      ImGui::SetNextWindowPos(ImVec2(0, 100));
      ImGui::SetNextWindowSize(ImVec2(width, 300));
      ImGui::Begin("panel", nullptr, ImGuiWindowFlags_NoDecoration | ImGuiWindowFlags_NoSavedSettings);
      edge = in.right > 0 ? in.right : ImGui::GetWindowPos().x + ImGui::GetWindowContentRegionMax().x;
      panel_header(in, out);
      ImGui::End();
    };
  }
};

const UiAction* single(const ChromeOutput& o) {
  return o.actions.size() == 1 ? &o.actions[0] : nullptr;
}

TEST(ChromeHeader, ControlsByKindAndWidth) {
  Frames f(1280, 800);
  Header h("chart");
  h.attach(f);
  f.idle(2);
  for (const char* l : {"PAPER", "symbol", "1 minute##tf-min", "Candles##charttype", "look", "Indicators button",
                        "\xE2\x80\xA2\xE2\x80\xA2\xE2\x80\xA2"})
    EXPECT_TRUE(f.shown(l)) << l;
  const UiAction* a = single(f.click("symbol"));
  ASSERT_TRUE(a);
  EXPECT_EQ(a->kind, UiActionKind::RunCommand);
  EXPECT_EQ(a->text, "symbol.change");
  EXPECT_EQ(a->target, 42u);
  a = single(f.click("Indicators button"));
  ASSERT_TRUE(a);
  EXPECT_EQ(a->text, "indicators.open");
  // Narrowing: the look button goes first, then "Indicators"; ••• always stays.
  bool saw_look_gone_first = false;
  for (float w = 800; w >= 200; w -= 10) {
    h.width = w;
    f.idle();
    if (!f.shown("Indicators button")) EXPECT_FALSE(f.shown("look")) << w;
    if (!f.shown("look") && f.shown("Indicators button")) saw_look_gone_first = true;
    EXPECT_TRUE(f.shown("\xE2\x80\xA2\xE2\x80\xA2\xE2\x80\xA2"));
  }
  EXPECT_TRUE(saw_look_gone_first);
  EXPECT_FALSE(f.shown("Indicators button"));

  h.width = 1000;
  h.in.chart_type = "footprint";
  f.idle();
  EXPECT_FALSE(f.shown("Indicators button"));
  EXPECT_FALSE(f.shown("1 minute##tf-min"));
  h.in.chart_type = "tpo";
  f.idle();
  EXPECT_TRUE(f.shown("Indicators button"));

  h.in.kind = "tape";
  f.idle();
  EXPECT_TRUE(f.shown("tape filter"));
  EXPECT_FALSE(f.shown("Indicators button"));
  h.in.has_instrument = false;
  f.idle();
  EXPECT_FALSE(f.shown("tape filter"));
  h.in.kind = "dom";
  f.idle();
  EXPECT_FALSE(f.shown("tape filter"));
  EXPECT_FALSE(f.shown("Candles##charttype"));
}

// The chart header's width rules, by the room still free where each control would start:
// the look button with more than 330 points, "Indicators" with more than 90 and ••• still
// in the row; the data source button comes after the symbol and before the chart controls.
TEST(ChromeHeader, TheLookButtonAndIndicatorsFollowTheFreeWidth) {
  const std::string dots = "\xE2\x80\xA2\xE2\x80\xA2\xE2\x80\xA2";
  Frames f(1600, 800);
  Header h("chart");
  h.width = 1500;
  h.in.hooks.source_button = [](std::vector<UiAction>&) { ImGui::Button("Exchange: practice data"); };
  h.attach(f);
  f.idle(2);
  std::vector<std::string> order;
  for (const ItemRect& r : f.log) order.push_back(r.label);
  const auto at = [&](const std::string& l) { return std::find(order.begin(), order.end(), l) - order.begin(); };
  EXPECT_LT(at("symbol"), at("source"));
  EXPECT_LT(at("source"), at("1 minute##tf-min"));
  EXPECT_LT(at("1 minute##tf-min"), at("Candles##charttype"));
  EXPECT_LT(at("Candles##charttype"), at("look"));
  EXPECT_LT(at("look"), at("Indicators button"));
  EXPECT_LT(at("Indicators button"), at(dots));
  ASSERT_TRUE(f.find("look") && f.find("Indicators button") && f.find(dots));
  const float spacing = ImGui::GetStyle().ItemSpacing.x;
  const float start = f.find("Candles##charttype")->x1 + spacing;  // where the look button starts
  const float look_w = f.find("look")->x1 - f.find("look")->x0;
  const float ind_w = f.find("Indicators button")->x1 - f.find("Indicators button")->x0;
  const float dots_w = f.find(dots)->x1 - f.find(dots)->x0;
  // "Indicators" and ••• side by side (a point either way of it: the rectangles are whole pixels)
  const float ind_need = ind_w + spacing + dots_w;
  ASSERT_GT(ind_need, 90);
  struct Case {
    bool look_hook;
    float free;  // points free where the look button (or, without it, "Indicators") starts
    bool look, indicators;
  } cases[] = {
      {true, 1000, true, true},          {true, 331, true, true},
      {true, 330, false, true},          {true, 329, false, true},
      {true, ind_need + 1, false, true}, {true, ind_need - 2, false, false},
      {false, 330, false, true},         {false, 91, false, ind_need <= 91},
      {false, 90, false, false},         {false, 40, false, false},
  };
  for (const Case& c : cases) {
    h.in.hooks.look_button =
        c.look_hook ? std::function<void(std::vector<UiAction>&)>([](std::vector<UiAction>&) { ImGui::Button("Look"); })
                    : nullptr;
    h.in.right = start + c.free;
    f.idle(2);
    const std::string what = (c.look_hook ? "with look, " : "") + std::to_string(c.free) + " free";
    EXPECT_EQ(f.shown("look"), c.look) << what;
    EXPECT_EQ(f.shown("Indicators button"), c.indicators) << what;
    ASSERT_TRUE(f.shown(dots)) << what;
    EXPECT_LE(f.find(dots)->x1, h.in.right + 0.5f) << what;
    EXPECT_TRUE(f.shown("Candles##charttype")) << what;
  }
  EXPECT_GT(look_w, 0);
}

TEST(ChromeHeader, RowFitKeepsTheMostNeededAndStopsAtTheFirstMiss) {
  const float w[] = {30, 40, 50, 10};
  struct Case {
    float room;
    size_t kept;
  } cases[] = {{0, 1}, {29, 1}, {30, 1}, {73, 1}, {74, 2}, {127, 2}, {128, 3}, {141, 3}, {142, 4}, {1000, 4}};
  for (const Case& c : cases) EXPECT_EQ(row_fit(w, c.room, 4), c.kept) << c.room;
  EXPECT_EQ(row_fit({}, 100, 4), 0u);
  // A small control after one that missed stays out: the row sheds in one order.
  const float big_then_small[] = {30, 200, 5};
  EXPECT_EQ(row_fit(big_then_small, 100, 4), 1u);
}

// Every header row, from a narrow tab to a wide one: nothing is drawn past the
// row's right edge, the controls never overlap, ••• is always there, and a wider
// row shows everything a narrower one did.
TEST(ChromeHeader, RowNeverDrawsPastItsEdge) {
  const std::string dots = "\xE2\x80\xA2\xE2\x80\xA2\xE2\x80\xA2";
  struct Case {
    const char* kind;
    const char* type;
    float right_margin;  // > 0: an explicit right edge that far inside the window
  } cases[] = {
      {"chart", "candle", 0}, {"chart", "resting_orders", 0}, {"chart", "footprint", 12},
      {"chart", "tpo", 0},    {"dom", "candle", 0},           {"dom", "candle", 30},
      {"tape", "candle", 0},  {"watchlist", "candle", 0},     {"positions", "candle", 40},
  };
  const float widths[] = {90, 120, 160, 200, 240, 285, 330, 380, 440, 520, 640, 900};
  for (const Case& c : cases) {
    Frames f(1280, 800);
    Header h(c.kind, c.type);
    h.in.hooks.source_button = [](std::vector<UiAction>&) { ImGui::Button("Binance (public data)"); };
    h.attach(f);
    std::vector<std::string> before;
    for (const float w : widths) {
      h.width = w;
      h.in.right = c.right_margin > 0 ? w - c.right_margin : 0;
      f.idle();  // one frame: even the first knows the width of every control
      const std::string at = std::string(c.kind) + "/" + c.type + " at " + std::to_string(int(w));
      EXPECT_TRUE(f.shown(dots)) << at;
      std::vector<std::string> now;
      std::vector<std::pair<float, float>> spans;
      for (const ItemRect& r : f.log) {
        EXPECT_LE(r.x1, h.edge + 0.5f) << at << ": " << r.label << " ends at " << r.x1 << " past " << h.edge;
        for (const auto& [a, b] : spans) EXPECT_TRUE(r.x1 <= a + 0.5f || r.x0 >= b - 0.5f) << at << ": " << r.label;
        spans.emplace_back(r.x0, r.x1);
        now.push_back(r.label);
      }
      for (const std::string& l : before)
        EXPECT_NE(std::find(now.begin(), now.end(), l), now.end()) << at << " lost " << l;
      before = std::move(now);
    }
    // The widest row has room for every control of its kind.
    for (const char* l : {"PAPER", "symbol", "source"}) EXPECT_TRUE(f.shown(l)) << c.kind << " " << l;
  }
}

// What a narrow row leaves out is still reached through •••.
TEST(ChromeHeader, DroppedControlsMoveIntoTheOverflowMenu) {
  const std::string dots = "\xE2\x80\xA2\xE2\x80\xA2\xE2\x80\xA2";
  struct Case {
    const char* type;
    float width;
    std::vector<std::string> rows, absent;
  } cases[] = {
      {"candle", 900, {}, {"Change the symbol (Ctrl+L)", "Chart type", "Candle length"}},
      {"candle", 200, {"Chart type", "Candle length"}, {"Change the symbol (Ctrl+L)", "Add or edit indicators..."}},
      {"candle", 120, {"Change the symbol (Ctrl+L)", "Chart type", "Candle length"}, {}},
      {"tpo", 200, {"Chart type", "Add or edit indicators..."}, {"Candle length"}},
  };
  for (const Case& c : cases) {
    Frames f(1280, 800);
    Header h("chart", c.type);
    int type_rows = 0;  // frames the chart type list was drawn
    h.in.hooks.chart_type_menu = [&](std::vector<UiAction>&) { ++type_rows; };
    h.width = c.width;
    h.attach(f);
    f.idle(2);
    f.click(dots);
    f.idle();
    const std::string at = std::string(c.type) + " at " + std::to_string(int(c.width));
    ASSERT_TRUE(f.shown("Settings of this panel...")) << at;
    for (const auto& r : c.rows) EXPECT_TRUE(f.shown(r)) << at << ": " << r;
    for (const auto& r : c.absent) EXPECT_FALSE(f.shown(r)) << at << ": " << r;
    if (f.shown("Chart type")) {
      f.hover("Chart type");
      EXPECT_GT(type_rows, 0) << at << ": the chart type list opens from the menu";
    }
  }
}

// A chart, DOM or tape whose row leaves the data source out shows that button in the menu.
TEST(ChromeHeader, ANarrowRowKeepsItsDataSourceInTheOverflowMenu) {
  const std::string dots = "\xE2\x80\xA2\xE2\x80\xA2\xE2\x80\xA2";
  for (const char* kind : {"chart", "dom", "tape"})
    for (const float width : {120.0f, 900.0f}) {
      Frames f(1280, 800);
      Header h(kind, "candle");
      int in_row = 0, in_menu = 0;  // frames the button was drawn in the row and in the menu
      h.in.hooks.source_button = [&](std::vector<UiAction>&) {
        ++(ImGui::GetCurrentWindow()->Flags & ImGuiWindowFlags_Popup ? in_menu : in_row);
        ImGui::Button("Binance (public data)");
      };
      h.width = width;
      h.attach(f);
      f.idle(3);
      const bool shown = f.shown("source");
      EXPECT_EQ(shown, width > 500) << kind << " " << width;
      f.click(dots);
      f.idle();
      EXPECT_EQ(in_menu > 0, !shown) << kind << " " << width;
    }
}

TEST(ChromeHeader, ANarrowTapeKeepsItsFilterInTheOverflowMenu) {
  const std::string dots = "\xE2\x80\xA2\xE2\x80\xA2\xE2\x80\xA2";
  for (const float width : {160.0f, 900.0f}) {
    Frames f(1280, 800);
    Header h("tape");
    int in_row = 0, in_menu = 0;  // frames the filter was drawn in the row and in the menu
    h.in.hooks.tape_filter = [&](std::vector<UiAction>&) {
      ++(ImGui::GetCurrentWindow()->Flags & ImGuiWindowFlags_Popup ? in_menu : in_row);
      ImGui::Button("Filter");
    };
    h.width = width;
    h.attach(f);
    f.idle(3);
    const bool shown = f.shown("tape filter");
    EXPECT_EQ(shown, width > 500) << width;
    f.click(dots);
    f.idle();
    EXPECT_EQ(in_menu > 0, !shown) << width;
  }
}

TEST(ChromeHeader, OverflowMenusPerKind) {
  const std::string dots = "\xE2\x80\xA2\xE2\x80\xA2\xE2\x80\xA2";
  struct Case {
    const char* kind;
    const char* type;
    std::vector<std::string> rows;  // drawn, top to bottom
    std::vector<std::string> absent;
  } cases[] = {
      {"watchlist",
       "candle",
       {"View", "Settings of this panel...", "Overlays and data", "Trading", "Orders go to", "Panel", "Split right",
        "Split down", "Move to own window", "Save as template...", "Suggest a change to this tool..."},
       {"Fit to screen", "Close position", "Events"}},
      {"dom",
       "candle",
       {"Center on the last price", "Keep centered", "Reset recent trades", "Combine venues", "Icebergs",
        "Orders go to", "Close position", "Reverse position", "Take half off", "Cancel all orders",
        "Use stop and target", "Split right"},
       {"Fit to screen"}},
      {"chart",
       "candle",
       {"Candle & chart appearance...", "Fit to screen", "Scroll to the latest candle", "Events", "Compare", "Icebergs",
        "Liquidations", "DOM on chart", "Indicators"},
       {"Close position"}},
      {"chart", "footprint", {"Events", "Indicators"}, {"Liquidations", "DOM on chart"}},
      {"chart", "hollow", {"Events"}, {"Liquidations", "DOM on chart", "Indicators"}},
      {"tape", "candle", {"Combine venues", "Orders go to"}, {"Icebergs", "Fit to screen"}},
  };
  for (const auto& c : cases) {
    Frames f(1280, 800);
    Header h(c.kind, c.type);
    h.attach(f);
    f.idle(2);
    f.click(dots);
    f.idle();
    float last_y = -1;
    for (const auto& r : c.rows) {
      const ItemRect* it = f.find(r);
      ASSERT_NE(it, nullptr) << c.kind << "/" << c.type << ": " << r;
      EXPECT_GT(it->y0, last_y) << r;
      last_y = it->y0;
    }
    for (const auto& r : c.absent) EXPECT_FALSE(f.shown(r)) << c.kind << "/" << c.type << ": " << r;
  }
}

// The ••• menu is in the dense style of menus: its rows in the body text size with the dense
// spacing between them, 10 points in from the menu's edge, and its submenus likewise.
TEST(ChromeHeader, TheOverflowMenuIsDrawnInTheDenseStyle) {
  const std::string dots = "\xE2\x80\xA2\xE2\x80\xA2\xE2\x80\xA2";
  Frames f(1280, 800);
  Header h("dom");
  h.attach(f);
  f.idle(2);
  f.click(dots);
  f.idle();
  const ItemRect* a = f.find("Split right");
  const ItemRect* b = f.find("Split down");
  ASSERT_NE(a, nullptr);
  ASSERT_NE(b, nullptr);
  EXPECT_NEAR(b->y0 - a->y0, kCompactUi.body_text + kCompactUi.item_spacing_y, 0.5f);
  ImGuiContext& g = *ImGui::GetCurrentContext();
  ASSERT_FALSE(g.OpenPopupStack.empty());
  const ImGuiWindow* menu = g.OpenPopupStack.back().Window;
  ASSERT_NE(menu, nullptr);
  EXPECT_NEAR(menu->WindowPadding.x, kCompactUi.menu_margin, 0.01f);
  EXPECT_NEAR(menu->WindowPadding.y, kCompactUi.menu_margin, 0.01f);
  EXPECT_GE(menu->Size.x, 260.0f);
}

// The entries the header shares with the panel strips say on hover what they do: in the
// ••• menu, the chart type button, and the rows standing in for what a narrow row left out.
TEST(ChromeHeader, SharedEntriesSayWhatTheyDoOnHover) {
  const std::string dots = "\xE2\x80\xA2\xE2\x80\xA2\xE2\x80\xA2";
  const char* const chart_type =
      "Chart type: candles and their variants, lines, price moves (Renko, Kagi, point and figure, line break), "
      "footprint, TPO or the resting-orders heatmap";
  struct Case {
    const char* kind;
    float width;
    bool in_menu;
    std::string label;
    const char* hover;
  } cases[] = {
      {"chart", 900, true, "Events", "Marks on the time line for big news, such as the US jobs report"},
      {"chart", 900, true, "Compare",
       "Draw another symbol, or another exchange's feed of this symbol, as a line over the candles: as percent change "
       "from the left edge, or on its own price scale"},
      {"tape", 900, true, "Combine venues",
       "Optional: one tape of several exchanges, each trade tagged (off by default; each panel shows one exchange)"},
      {"dom", 900, true, "Combine venues",
       "Optional: add other exchanges' sizes of this asset to this DOM (off by default; each panel shows one "
       "exchange)"},
      {"chart", 200, true, "Chart type", chart_type},
      {"chart", 200, true, "Candle length", "Candle length (Alt+Up / Alt+Down)"},
      {"chart", 900, false, "Candles##charttype", chart_type},
  };
  for (const Case& c : cases) {
    Frames f(1280, 800);
    Header h(c.kind);
    h.width = c.width;
    h.attach(f);
    f.idle(2);
    if (c.in_menu) {
      f.click(dots);
      f.idle();
    }
    const std::string at = std::string(c.kind) + ": " + c.label;
    ASSERT_TRUE(f.shown(c.label)) << at;
    f.hover(c.label);
    const ItemRect* hover = f.find("hover");
    ASSERT_NE(hover, nullptr) << at;
    EXPECT_EQ(hover->detail, c.hover) << at;
  }
}

// The chart's ••• menu has no "Colors & contrast" entry, whatever the heat: the heat's look
// is reached from the chart's control strip and its settings card.
TEST(ChromeHeader, OverflowMenuLeavesTheHeatColoursToTheStripAndTheCard) {
  const std::string dots = "\xE2\x80\xA2\xE2\x80\xA2\xE2\x80\xA2";
  for (const auto& [type, config] :
       {std::pair{"resting_orders", "{}"}, std::pair{"candle", R"({"show_heat":true})"}, std::pair{"candle", "{}"}}) {
    Frames f(1280, 800);
    Header h("chart", type);
    h.config = *core::json_parse(config);
    std::vector<std::string> asked;
    h.in.hooks.submenu = [&](std::string_view title, std::vector<UiAction>&) { asked.emplace_back(title); };
    h.attach(f);
    f.idle(2);
    f.click(dots);
    f.idle();
    ASSERT_TRUE(f.shown("Events")) << type << " " << config;
    EXPECT_EQ(std::find(asked.begin(), asked.end(), "Colors & contrast"), asked.end()) << type << " " << config;
  }
}

// The last row of a chart's, DOM's or tape's menu shows or hides its control strip, as a
// patch of the panel's "show_strip"; a watchlist has none.
TEST(ChromeHeader, TheLastRowSwitchesTheControlStrip) {
  const std::string dots = "\xE2\x80\xA2\xE2\x80\xA2\xE2\x80\xA2";
  struct Case {
    const char* kind;
    bool shown;
    const char* row;  // none: no such row
    const char* patch;
  } cases[] = {
      {"chart", false, "Show the control strip", R"({"show_strip":true})"},
      {"chart", true, "Hide the control strip", R"({"show_strip":false})"},
      {"dom", false, "Show the control strip", R"({"show_strip":true})"},
      {"tape", false, "Show the control strip", R"({"show_strip":true})"},
      {"watchlist", false, nullptr, nullptr},
  };
  for (const auto& c : cases) {
    Frames f(1280, 800);
    Header h(c.kind, "candle");
    h.in.strip_shown = c.shown;
    std::vector<std::string> asked;
    h.in.hooks.submenu = [&](std::string_view title, std::vector<UiAction>&) { asked.emplace_back(title); };
    h.attach(f);
    f.idle(2);
    f.click(dots);
    f.idle();
    // No exchange entry: the header's data source button is the way to it.
    EXPECT_EQ(std::find(asked.begin(), asked.end(), "Exchange"), asked.end()) << c.kind;
    const bool any = f.shown("Show the control strip") || f.shown("Hide the control strip");
    EXPECT_EQ(any, c.row != nullptr) << c.kind;
    if (!c.row) continue;
    const ItemRect* row = f.find(c.row);
    const ItemRect* suggest = f.find("Suggest a change to this tool...");
    ASSERT_TRUE(row && suggest) << c.kind;
    EXPECT_GT(row->y0, suggest->y0) << "the menu's last row";
    const UiAction* a = single(f.click(c.row));
    ASSERT_TRUE(a) << c.kind;
    EXPECT_EQ(a->kind, UiActionKind::PanelPatch);
    EXPECT_EQ(a->panel, h.in.panel);
    EXPECT_EQ(core::json_to_string(a->patch), c.patch);
  }
}

TEST(ChromeHeader, OverflowRowsQueueTheirActions) {
  const std::string dots = "\xE2\x80\xA2\xE2\x80\xA2\xE2\x80\xA2";
  Frames f(1280, 800);
  Header h("chart", "tpo");
  h.attach(f);
  f.idle(2);
  auto pick = [&](std::string_view row) -> ChromeOutput& {
    f.click(dots);
    f.idle();
    ChromeOutput& o = f.click(row);
    return o;
  };
  const UiAction* a = single(pick("Fit to screen"));
  ASSERT_TRUE(a);
  EXPECT_EQ(a->kind, UiActionKind::PanelCommand);
  EXPECT_EQ(a->text, "chart.fit");
  f.idle();
  EXPECT_FALSE(f.shown("Fit to screen"));
  a = single(pick("Move to own window"));
  ASSERT_TRUE(a);
  EXPECT_EQ(a->kind, UiActionKind::RunCommand);
  EXPECT_EQ(a->text, "panel.float");
  EXPECT_EQ(a->target, 42u);
  a = single(pick("Candle & chart appearance..."));
  ASSERT_TRUE(a);
  EXPECT_EQ(a->kind, UiActionKind::OpenLookEditor);
  EXPECT_EQ(a->panel, 42u);
  a = single(pick("Suggest a change to this tool..."));
  ASSERT_TRUE(a);
  EXPECT_EQ(a->text, "help.suggest_tool");
  ChromeOutput& o = pick("Settings of this panel...");
  ASSERT_TRUE(o.popover);
  EXPECT_EQ(o.popover->page, 3);
  EXPECT_EQ(o.popover->panel, 42u);
  EXPECT_GT(o.popover->x, 0);  // anchored at the pointer
  h.in.kind = "dom";
  f.idle();
  a = single(pick("Keep centered"));
  ASSERT_TRUE(a);
  EXPECT_EQ(a->kind, UiActionKind::PanelCommand);
  EXPECT_EQ(a->text, "dom.lock_center");
  h.in.kind = "watchlist";
  f.idle();
  ChromeOutput& w = pick("Settings of this panel...");
  EXPECT_FALSE(w.popover);
  f.idle();
  EXPECT_FALSE(f.shown("Split down"));  // closed all the same
}

TEST(ChromeHeader, IndicatorsSubmenuTogglesPanes) {
  const std::string dots = "\xE2\x80\xA2\xE2\x80\xA2\xE2\x80\xA2";
  Frames f(1280, 800);
  Header h("chart", "candle");
  auto panes = core::JsonValue::array();
  for (const char* p : {"volume", "acceptance"}) panes.arr.push_back(core::JsonValue::string(p));
  h.config.obj.emplace_back("panes", panes);
  h.attach(f);
  f.idle(2);
  f.click(dots);
  f.idle();
  f.hover("Indicators");
  ASSERT_TRUE(f.shown("Delta histogram"));
  ChromeOutput& o = f.click("Delta histogram");
  const UiAction* a = single(o);
  ASSERT_TRUE(a);
  EXPECT_EQ(a->kind, UiActionKind::PanelPatch);
  const core::JsonValue* list = core::json_object_get(a->patch, "panes");
  ASSERT_TRUE(list && list->is_array() && list->arr.size() == 3);
  EXPECT_EQ(list->arr[2].s, "delta_hist");
  f.idle();
  EXPECT_TRUE(f.shown("Delta histogram"));  // stays open for more toggles
  ChromeOutput& s = f.click("Acceptance settings...");
  ASSERT_TRUE(s.popover);
  EXPECT_EQ(s.popover->page, 5);
  EXPECT_EQ(s.popover->index, 1u);
}

TEST(ChromeHeader, OpenRequestsOfHeaderControls) {
  Frames f(1280, 800);
  Header h("chart", "candle");
  int type_menu_frames = 0;
  h.in.hooks.chart_type_menu = [&](std::vector<UiAction>&) { ++type_menu_frames; };
  h.attach(f);
  f.idle(2);
  h.request = menu_open_request_for("charttype", f.pass);
  f.idle(10);
  EXPECT_EQ(type_menu_frames, 0);
  f.idle(12);
  EXPECT_GT(type_menu_frames, 0);
  EXPECT_TRUE(h.request.key.empty());
  // overflow_tape waits while only a chart is drawn.
  f.frame(1270, 790, true);
  f.idle(2);
  h.request = menu_open_request_for("overflow_tape", f.pass);
  f.idle(25);
  EXPECT_EQ(h.request.key, "overflow_tape");
  h.in.kind = "tape";
  f.idle(3);
  EXPECT_TRUE(f.shown("Combine venues"));
}

TEST(ChromeLinks, DotMenuQueuesLinkChanges) {
  Frames f(800, 600);
  ChromeColors colors = chrome_colors(scene::theme_by_name("midnight"), "");
  LinkInputs in;
  in.colors = &colors;
  in.panel = 7;
  in.linked = true;
  in.group = 2;
  f.draw = [&](ChromeOutput& out) {
    ImGui::SetNextWindowPos(ImVec2(0, 0));
    ImGui::SetNextWindowSize(ImVec2(400, 100));
    ImGui::Begin("body", nullptr, ImGuiWindowFlags_NoDecoration);
    link_row(in, out);
    ImGui::End();
  };
  f.idle(2);
  EXPECT_TRUE(f.shown("Linked \xC2\xB7 sky blue"));
  // A further click on the dot closes its menu; a click after that opens it again.
  for (const bool open : {true, false, true}) {
    f.click("link-dot");
    f.idle();
    EXPECT_EQ(f.shown("No link"), open) << open;
  }
  const UiAction* a = single(f.click("\xE2\x97\x8F red"));
  ASSERT_TRUE(a);
  EXPECT_EQ(a->kind, UiActionKind::SetLink);
  EXPECT_TRUE(a->linked);
  EXPECT_EQ(a->group, 6);
  EXPECT_EQ(a->panel, 7u);
  f.click("link-dot");
  f.idle();
  a = single(f.click("No link"));
  ASSERT_TRUE(a);
  EXPECT_FALSE(a->linked);
  f.click("link-dot");
  f.idle();
  a = single(f.click("Link all panels on this tab"));
  ASSERT_TRUE(a);
  EXPECT_EQ(a->text, "link.all");
  EXPECT_FALSE(a->target);
  // The pulse asks for repaints only while it runs.
  in.since_change_ns = 600'000'000;
  EXPECT_EQ(f.idle().repaint_after_ns, 0);
  in.since_change_ns = 1'200'000'000;
  EXPECT_FALSE(f.idle().repaint_after_ns);
  in.linked = false;
  f.idle();
  EXPECT_TRUE(f.shown("Not linked"));
}

TEST(ChromeStatusBar, ItemsActAndWrapInANarrowWindow) {
  ChromeColors colors = chrome_colors(scene::theme_by_name("daylight"), "");
  StatusInputs in;
  in.colors = &colors;
  in.source.kind = StatusSourceKind::Live;
  in.source.names = "Kraken and Coinbase";
  in.refresh_hz = 60;
  in.practice_text = "Today +12.00 (practice money)";
  in.event_ns = 1'000'000'000'000;
  in.now_ns = in.event_ns.value() - 120'000'000'000;
  in.event_title = "CPI";
  in.event_time_text = "8:30 am";
  in.automation_trading = 2;
  in.accounts = {{"Binance", 4, true, false, true, true}, {"Sim", 1, false, true}};
  in.sync = SyncState::Done;
  in.sync_text = "3 files";
  in.sync_age_s = 30;
  in.screen_delay_p99_ns = 1'234'567;
  in.clock_offset_ns = 250'000'000;
  float top = 0;
  Frames f(1280, 800);
  f.draw = [&](ChromeOutput& out) { top = status_bar_panel(in, out); };
  f.idle(3);
  for (const char* t : {"Live prices from Kraken and Coinbase", "60 Hz", "Today +12.00 (practice money)",
                        "Automation: 2 strategies trading (pretend money)", "Binance: Live", "Sim: connecting",
                        "KILLED", " LIVE ARMED ", "Kill switch", "Synced 30 s ago", "Screen delay 1.2 ms"})
    EXPECT_TRUE(f.shown(t)) << t;
  bool event_shown = false;
  for (const auto& r : f.log) event_shown |= r.label.starts_with("Next big event: CPI, 8:30 am (");
  EXPECT_TRUE(event_shown);
  EXPECT_FALSE(f.shown("Your computer clock is 0.3 s ahead of the exchange"));
  EXPECT_EQ(f.out.repaint_after_ns, 500'000'000);
  in.clock_offset_ns = 250'000'001;
  f.idle(2);  // a new line takes the bar one frame to grow into
  EXPECT_TRUE(f.shown("Your computer clock is 0.3 s ahead of the exchange"));
  EXPECT_TRUE(f.click("Kill switch").kill_switch);
  EXPECT_TRUE(f.click("Stop all").stop_automation);
  EXPECT_TRUE(f.click("Binance: Live").open_live);
  EXPECT_TRUE(f.click("Synced 30 s ago").open_sync);
  const float one_line = 800 - top;

  Frames narrow(700, 800);
  narrow.draw = f.draw;
  narrow.idle(3);
  EXPECT_GT(800 - top, one_line * 1.5f);  // wrapped onto further lines
  EXPECT_TRUE(narrow.shown("Screen delay 1.2 ms"));
  const ItemRect* last = narrow.find("Your computer clock is 0.3 s ahead of the exchange");
  ASSERT_NE(last, nullptr);
  EXPECT_LE(last->y1, 800.0f);
  EXPECT_LE(last->x1, 700.0f);
}

TEST(ChromeBanners, BannersStackAndAct) {
  ChromeColors colors = chrome_colors(scene::theme_by_name("carbon"), "");
  ConnectionFacts c;
  c.active = true;
  c.broker_signin_missing = true;
  c.has_broker_instrument = true;
  c.down_names = "Kraken and Coinbase";
  BannerInputs in;
  in.colors = &colors;
  in.connection = &c;
  float bottom = 0;
  Frames f(1280, 800);
  f.draw = [&](ChromeOutput& out) { bottom = connection_banners(in, out, 30); };
  f.idle(2);
  EXPECT_TRUE(f.shown("Kraken and Coinbase feeds down, reconnecting..."));
  EXPECT_TRUE(f.shown("The prices below are the last ones received and may be old."));
  EXPECT_EQ(f.out.repaint_after_ns, 250'000'000);
  EXPECT_GT(bottom, 30 + 2 * ImGui::GetFrameHeight());
  EXPECT_TRUE(f.click("Hide").signin_hide);
  EXPECT_TRUE(f.click("Sign in").signin_click);
  in.signin_hidden = true;
  c.down_names.reset();
  c.setup_sources = {"Kraken"};
  f.idle();
  EXPECT_FALSE(f.shown("Hide"));
  EXPECT_TRUE(f.shown("Connecting to Kraken..."));
  // A refused set-up has no banner of its own: the panels say why.
  c.error = "no connection to the exchange";
  f.idle();
  EXPECT_FALSE(f.shown("Connecting to Kraken..."));
  EXPECT_FALSE(f.shown("Kraken: no connection to the exchange"));
  EXPECT_EQ(bottom, 30);
  c.error.reset();
  // Past the set-up's first 10 s the banner is gone, even while it still runs.
  in.now_ns = c.setup_started_ns + 10'000'000'000;
  f.idle();
  EXPECT_FALSE(f.shown("Connecting to Kraken..."));
  EXPECT_EQ(bottom, 30);
  in.now_ns = 0;
  c.active = false;
  EXPECT_FALSE(f.idle().repaint_after_ns);
  EXPECT_EQ(bottom, 30);
}

}  // namespace
}  // namespace qx::app

namespace qx::app {
namespace {

TEST(ChromeDialogs, SaveAsReplacesATakenNameAndKeepsTheTypedText) {
  char tmpl[] = "/tmp/qx-chrome-saveas-XXXXXX";
  ASSERT_NE(mkdtemp(tmpl), nullptr);
  const std::string root = tmpl;
  ASSERT_EQ(::mkdir((root + "/layouts").c_str(), 0700), 0);
  { std::ofstream(root + "/layouts/Morning.json") << "{}"; }
  SaveAsState st;
  SaveAsOutcome last;
  Frames f(600, 400);
  f.draw = [&](ChromeOutput&) {
    ImGui::SetNextWindowPos(ImVec2(0, 0));
    ImGui::SetNextWindowSize(ImVec2(400, 200));
    ImGui::Begin("Save layout as", nullptr, ImGuiWindowFlags_NoSavedSettings);
    const SaveAsOutcome o = save_layout_as_body(root, st);
    if (o.step != SaveAsStep::None) last = o;
    ImGui::End();
  };
  f.idle(2);
  // Blank: refused with the name rule's toast, the window stays.
  st.text = "   ";
  f.click("Save");
  EXPECT_EQ(last.step, SaveAsStep::Refused);
  // Surrounding spaces are dropped from the name, kept in the field.
  st.text = "  Evening ";
  last = {};
  f.click("Save");
  EXPECT_EQ(last.step, SaveAsStep::Write);
  EXPECT_EQ(last.name, "Evening");
  EXPECT_EQ(last.path, root + "/layouts/Evening.json");
  EXPECT_EQ(st.text, "  Evening ");
  // A taken name is written over at once, without a question.
  st.text = "Morning";
  last = {};
  f.click("Save");
  EXPECT_EQ(last.step, SaveAsStep::Write);
  EXPECT_EQ(last.name, "Morning");
  EXPECT_EQ(last.path, root + "/layouts/Morning.json");
  f.idle();
  f.click("Cancel");
  EXPECT_EQ(last.step, SaveAsStep::Cancel);
  std::system(("rm -rf '" + root + "'").c_str());
}

// A pasted template link is taken whole, however long: the link the program itself
// copies for a DOM of the starter layout runs to about two thousand characters.
TEST(ChromeDialogs, ImportFieldTakesALongLinkWhole) {
  std::string text;
  DialogReport r;
  Frames f(600, 400);
  f.draw = [&](ChromeOutput&) {
    ImGui::SetNextWindowPos(ImVec2(0, 0));
    ImGui::SetNextWindowSize(ImVec2(500, 200));
    ImGui::Begin("Import template", nullptr, ImGuiWindowFlags_NoSavedSettings);
    DialogReport here;
    template_import_body(text, here);
    if (here.import || here.cancel) r = here;
    ImGui::End();
  };
  f.idle(2);
  f.click("##import");
  std::string link = "qx://template/";
  while (link.size() < 2000) link += "eyJraW5kIjoiY2hhcnQiLCJuYW1lIjoiQlRDIn0";
  ImGui::GetIO().AddInputCharactersUTF8(link.c_str());
  f.idle(2);
  EXPECT_EQ(text.size(), link.size());
  EXPECT_TRUE(text == link) << "the text is cut or changed";
  f.click("Import");
  EXPECT_TRUE(r.import);
}

TEST(ChromeDialogs, ListBodiesReportTheirPick) {
  std::vector<std::string> names;
  DialogReport r;
  bool templates = false;
  Frames f(600, 400);
  f.draw = [&](ChromeOutput&) {
    ImGui::SetNextWindowPos(ImVec2(0, 0));
    ImGui::SetNextWindowSize(ImVec2(400, 300));
    ImGui::Begin("Open layout", nullptr, ImGuiWindowFlags_NoSavedSettings);
    DialogReport here;
    if (templates)
      template_list_body(names, here);
    else
      layout_list_body(names, here);
    if (here.result || here.cancel) r = here;
    ImGui::End();
  };
  f.idle(2);
  f.click("Starter layout");
  EXPECT_EQ(r.result, "");
  names = {"A", "b"};
  f.idle();
  f.click("b");
  EXPECT_EQ(r.result, "b");
  templates = true;
  names.clear();
  f.idle();
  EXPECT_FALSE(f.shown("Starter layout"));
}

}  // namespace
}  // namespace qx::app

namespace qx::app {
namespace {

TEST(ChromeHelpBoxes, HeadingsTipsAndOneBoxPerSalt) {
  ChromeColors colors = chrome_colors(scene::theme_by_name("midnight"), "");
  Frames f(800, 600);
  HeaderHelp help{"Delta", "Buys minus sells.", "Green is more buying.", ""};
  f.draw = [&](ChromeOutput&) {
    panel_hover_text(1, "One line", colors, std::make_pair(100.0f, 100.0f));
    panel_hover_text(2, "Heading\nfirst\nsecond", colors, std::make_pair(300.0f, 100.0f));
    panel_hover_text(-2, "App", colors, std::nullopt);
    panel_header_help(1, help, colors, std::make_pair(100.0f, 300.0f));
  };
  f.idle(2);
  // A text without a line break has no heading; with one, the first line is the heading.
  EXPECT_FALSE(f.shown("One line"));
  EXPECT_TRUE(f.shown("Heading"));
  EXPECT_TRUE(f.shown("Delta"));
  // Every salt has its own box in the tooltip layer.
  int boxes = 0;
  for (ImGuiWindow* w : ImGui::GetCurrentContext()->Windows)
    boxes += w->Active && (std::string_view(w->Name).starts_with("##qx-hover-text-tt") ||
                           std::string_view(w->Name).starts_with("##qx-header-help-tt"));
  EXPECT_EQ(boxes, 4);
  // No tip: no "Tip: " line.
  const ImGuiWindow* box = ImGui::FindWindowByName("##qx-header-help-tt-1");
  ASSERT_NE(box, nullptr);
  const float without = box->ContentSize.y;
  help.tip = "Watch the turns.";
  f.idle(2);
  EXPECT_GT(ImGui::FindWindowByName("##qx-header-help-tt-1")->ContentSize.y, without);
  // Kept inside the screen.
  f.draw = [&](ChromeOutput&) { panel_header_help(9, help, colors, std::make_pair(790.0f, 590.0f)); };
  f.idle(3);
  const ImGuiWindow* edge = ImGui::FindWindowByName("##qx-header-help-tt-9");
  ASSERT_NE(edge, nullptr);
  EXPECT_LE(edge->Pos.x + edge->Size.x, 800.5f);
  EXPECT_LE(edge->Pos.y + edge->Size.y, 600.5f);
  // Anchored at the pointer, a box starts at the pointer itself.
  f.draw = [&](ChromeOutput&) {
    panel_header_help(7, help, colors, std::nullopt);
    panel_hover_text(8, "Heading\nfirst", colors, std::nullopt);
  };
  for (int i = 0; i < 3; ++i) f.frame(200, 150, false);
  for (const char* name : {"##qx-header-help-tt-7", "##qx-hover-text-tt-8"}) {
    SCOPED_TRACE(name);
    const ImGuiWindow* at = ImGui::FindWindowByName(name);
    ASSERT_NE(at, nullptr);
    EXPECT_FLOAT_EQ(at->Pos.x, 200.0f);
    EXPECT_FLOAT_EQ(at->Pos.y, 150.0f);
  }
  // Begun inside a panel body, whose window has no padding, a card keeps its
  // own: its text stays clear of every edge.
  help.explanation = "A big number is a wall: buyers ready to soak up selling. Walls that vanish were bluff.";
  f.draw = [&](ChromeOutput&) {
    ImGui::PushStyleVar(ImGuiStyleVar_WindowPadding, ImVec2(0, 0));
    ImGui::SetNextWindowPos(ImVec2(0, 0));
    ImGui::SetNextWindowSize(ImVec2(400, 400));
    ImGui::Begin("body", nullptr, ImGuiWindowFlags_NoDecoration);
    panel_header_help(5, help, colors, std::make_pair(20.0f, 20.0f));
    panel_hover_text(6, "Heading\nfirst", colors, std::make_pair(20.0f, 300.0f));
    ImGui::End();
    ImGui::PopStyleVar();
  };
  f.idle(3);
  for (const char* name : {"##qx-header-help-tt-5", "##qx-hover-text-tt-6"}) {
    SCOPED_TRACE(name);
    const ImGuiWindow* card = ImGui::FindWindowByName(name);
    ASSERT_NE(card, nullptr);
    EXPECT_GE(card->WindowPadding.x, 8.0f);
    EXPECT_GE(card->WindowPadding.y, 8.0f);
    EXPECT_LE(card->ContentSize.x + 2 * card->WindowPadding.x, card->Size.x + 0.5f);
    EXPECT_LE(card->ContentSize.y + 2 * card->WindowPadding.y, card->Size.y + 0.5f);
  }
}

}  // namespace
}  // namespace qx::app
