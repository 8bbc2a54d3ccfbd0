// Pictures of the chrome drawn by the real OpenGL renderer under a virtual X
// server the test starts: the strip in all ten looks, the program menu with
// Theme and View open, the classic File and View menus, a wrapping status bar,
// the armed and feed-down banners, headers shedding controls in narrow panels
// and each ••• menu, at 1280 and 700 points wide. Every picture is written as
// PNG with one contact sheet (chrome_pictures/ in the working folder) for a
// person to look at; the checks here are the colours that must be where they are.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <functional>

#include "app/chrome/chrome.hpp"
#include "gui/png.hpp"
#include "gui/tests/xvfb_session.hpp"
#include "scene/style.hpp"
#include "shell/keymap.hpp"

namespace qx::app {
namespace {

// One frame's settings, passed to frame(). The theme here is only the name given to the top panel;
// the colours come from the last look() call, so a caller has to change both together.
struct Scene {
  float width = 1280;
  std::string theme = "neon";
  bool classic = false;
  bool armed = false;
  bool feed_down = false;
  bool busy_status = false;
};

// Drives the chrome one synthetic frame at a time and keeps what the tests inspect: the item
// rectangles of the latest frame, the pictures read back and their names. Menus, pointer and
// appearance carry over from one frame to the next, so each step of a test starts where the
// previous one stopped.
class ChromePictures : public gui::test::GlWindowTest {
 protected:
  void SetUp() override {
    GlWindowTest::SetUp();
    glGenFramebuffers(1, &fbo_);
    glGenTextures(1, &tex_);
    glBindTexture(GL_TEXTURE_2D, tex_);
    // The target is 1280 by 800, so no Scene may be wider than 1280. A narrower frame uses the
    // left part of the same texture, and drawing off screen keeps the pixels independent of what
    // the window shows.
    glTexImage2D(GL_TEXTURE_2D, 0, GL_RGBA8, 1280, 800, 0, GL_RGBA, GL_UNSIGNED_BYTE, nullptr);
    glBindFramebuffer(GL_FRAMEBUFFER, fbo_);
    glFramebufferTexture2D(GL_FRAMEBUFFER, GL_COLOR_ATTACHMENT0, GL_TEXTURE_2D, tex_, 0);
    ASSERT_EQ(glCheckFramebufferStatus(GL_FRAMEBUFFER), static_cast<GLenum>(GL_FRAMEBUFFER_COMPLETE));
  }
  void TearDown() override {
    glBindFramebuffer(GL_FRAMEBUFFER, 0);
    glDeleteFramebuffers(1, &fbo_);
    glDeleteTextures(1, &tex_);
    GlWindowTest::TearDown();
  }

  // Has to run between frames, never between NewFrame and Render, because it may rebuild the font
  // atlas. When the fonts change, the GPU texture is dropped and made again, or glyphs would be
  // drawn from coordinates that no longer match it.
  void look(const std::string& theme) {
    Appearance a;
    a.theme_name = theme;
    const AppearanceEffects fx = apply_appearance(a, memory_);
    colors_ = fx.colors;
    if (fx.fonts_changed) {
      ImGui_ImplOpenGL3_DestroyFontsTexture();
      ImGui_ImplOpenGL3_CreateFontsTexture();
    }
  }

  // One frame of the whole chrome; `keep` reads the picture back.
  void frame(const Scene& s, float mx, float my, bool down, bool keep) {
    // ImGui reads size, pointer, button and time step in NewFrame, so they are set first. The
    // fixed step of 1/60 s makes hover delays depend on the number of frames and not on the speed
    // of the machine.
    ImGuiIO& io = ImGui::GetIO();
    io.DisplaySize = ImVec2(s.width, 800);
    io.MousePos = ImVec2(mx, my);
    io.MouseDown[0] = down;
    io.DeltaTime = 1.0f / 60;
    ImGui_ImplOpenGL3_NewFrame();
    ImGui::NewFrame();
    // The log holds one frame only. Clearing it here also ends the life of every pointer find()
    // returned earlier.
    log_.clear();
    set_item_log(&log_);
    ChromeOutput out;
    std::vector<StatusAccountFacts> accounts = {{"Binance main", 4, s.armed, false, true, true},
                                                {"Practice", 4, s.armed, false, false, true}};
    // y is the running lower edge: each panel starts where the one above ended, so the armed
    // banner, the top panel and the connection banners have to be called in this order.
    float y = armed_banner_panel(colors_, accounts, 0);
    TopInputs top;
    top.colors = &colors_;
    top.bindings = bindings_;
    top.theme_name = s.theme;
    top.show_strip = !s.classic;
    top.layouts = {"Morning", "Scalping", "Week.1"};
    top.source.kind = StatusSourceKind::Live;
    top.source.names = "Kraken and Coinbase";
    // The top panel and all three headers share this one request and the same pass number; the
    // request's key tells which menu is meant.
    top.menu_request = &request_;
    top.pass = static_cast<uint64_t>(ImGui::GetFrameCount());
    top.width = s.width;
    top.widget_menu = [](std::vector<UiAction>&) { ImGui::MenuItem("Chart"); };
    y = top_panel(top, out, y);
    ConnectionFacts conn;
    conn.connected = true;
    conn.active = true;
    if (s.feed_down) conn.down_names = "Kraken";
    BannerInputs banners{&colors_, &conn, false, 0, s.width};
    y = connection_banners(banners, out, y);
    StatusInputs st;
    st.colors = &colors_;
    st.source = top.source;
    st.refresh_hz = 60;
    st.screen_delay_p99_ns = 1'234'567;
    st.width = s.width;
    st.height = 800;
    if (s.busy_status) {
      st.practice_text = "Today +1,230.00 (practice money)";
      // With now at 0 the event lies 3,600 s ahead, one hour. The other figures are as plain: a
      // clock offset of 1.5 s and a sync 42 s old.
      st.event_ns = 3'600'000'000'000;
      st.now_ns = 0;
      st.event_title = "US CPI";
      st.event_time_text = "8:30 am";
      st.automation_trading = 2;
      st.accounts = accounts;
      st.accounts[1].killed = true;
      st.sync = SyncState::Done;
      st.sync_age_s = 42;
      st.clock_offset_ns = 1'500'000'000;
    }
    // The status bar is laid out before the panels because its returned edge is their floor. A bar
    // that wraps to more lines gives a smaller floor, and the panels become shorter by that much.
    const float floor = status_bar_panel(st, out);
    // Three panels: a chart taking half the width, a DOM and a tape.
    const char* kinds[] = {"chart", "dom", "tape"};
    // At 1280 points the panels are 640, 320 and 320 wide; at 700 they are 350, 175 and 175, which
    // is what makes the headers run short of room.
    const float widths[] = {s.width / 2, s.width / 4, s.width / 4};
    float x = 0;
    for (int i = 0; i < 3; ++i) {
      ImGui::SetNextWindowPos(ImVec2(x, y));
      ImGui::SetNextWindowSize(ImVec2(widths[i], floor - y));
      ImGui::Begin(kinds[i], nullptr, ImGuiWindowFlags_NoDecoration | ImGuiWindowFlags_NoSavedSettings);
      LinkInputs link{&colors_, static_cast<uint64_t>(i + 1), i < 2, 2, std::nullopt};
      link_row(link, out);
      HeaderInputs h;
      h.colors = &colors_;
      h.panel = static_cast<uint64_t>(i + 1);
      h.kind = kinds[i];
      h.symbol = "BTCUSDT";
      h.has_instrument = true;
      h.badge = "PAPER";
      h.badge_color = colors_.status_good;
      h.bar_label = "1 minute";
      h.config = &config_;
      h.menu_request = &request_;
      h.pass = top.pass;
      h.hooks.source_button = [](std::vector<UiAction>&) { ImGui::Button("Binance"); };
      h.hooks.look_button = [](std::vector<UiAction>&) { ImGui::Button("Look"); };
      h.hooks.tape_filter = [](std::vector<UiAction>&) { ImGui::Button("All trades"); };
      if (!s.classic) panel_header(h, out);  // headers show only with the strip
      ImGui::End();
      x += widths[i];
    }
    // Detached before the frame ends, since log_ belongs to the fixture and must not be written to
    // after the test is gone.
    set_item_log(nullptr);
    ImGui::Render();
    glBindFramebuffer(GL_FRAMEBUFFER, fbo_);
    glViewport(0, 0, static_cast<int>(s.width), 800);
    glClearColor(0, 0, 0, 1);
    glClear(GL_COLOR_BUFFER_BIT);
    ImGui_ImplOpenGL3_RenderDrawData(ImGui::GetDrawData());
    if (keep) {
      const int w = static_cast<int>(s.width);
      gui::Image img{w, 800, std::vector<uint8_t>(static_cast<size_t>(w) * 800 * 4)};
      std::vector<uint8_t> rows(img.rgba.size());
      glReadPixels(0, 0, w, 800, GL_RGBA, GL_UNSIGNED_BYTE, rows.data());
      // OpenGL returns the bottom row first and a picture starts at the top, so row 0 is copied
      // from row 799. Four bytes a pixel also fit the default pack alignment, so the rows carry no
      // padding.
      for (int r = 0; r < 800; ++r)
        std::memcpy(&img.rgba[size_t(r) * w * 4], &rows[size_t(799 - r) * w * 4], size_t(w) * 4);
      shots_.push_back(std::move(img));
    }
  }
  // Runs frames with the pointer off screen, so nothing is hovered. Several are needed because
  // ImGui sizes some windows from what they held in the frame before.
  void settle(const Scene& s, int n = 3) {
    for (int i = 0; i < n; ++i) frame(s, -100, -100, false, false);
  }
  // Returns the first item with exactly this label, or null if the latest frame logged none. The
  // pointer is good only until the next frame().
  const ItemRect* find(std::string_view label) {
    for (const auto& r : log_)
      if (r.label == label) return &r;
    return nullptr;
  }
  // Opens a menu through an open request and rests the pointer on `hover` (a submenu title).
  void open(const Scene& s, std::string_view key, std::string_view hover = {}) {
    // The request is stamped with the current frame count, then 23 frames run, about 0.38 s of
    // ImGui time, before the log is searched for a submenu title.
    request_ = menu_open_request_for(key, static_cast<uint64_t>(ImGui::GetFrameCount()));
    settle(s, 23);
    if (hover.empty()) return;
    const ItemRect* r = find(hover);
    ASSERT_NE(r, nullptr) << hover;
    // The centre is copied out before the loop, because the first frame() clears the log that r
    // points into.
    const float x = (r->x0 + r->x1) / 2, y = (r->y0 + r->y1) / 2;
    for (int i = 0; i < 3; ++i) frame(s, x, y, false, false);
  }
  // Draws one more frame and keeps it. For an open submenu the caller passes the title's centre,
  // as the default would take the pointer off it.
  void shoot(const Scene& s, std::string_view name, float mx = -100, float my = -100) {
    frame(s, mx, my, false, true);
    names_.emplace_back(name);
  }
  // ImGui sees a click only when the button goes from up to down, so one frame moves to the right
  // edge with the button up and the next presses there, outside the menus. settle() then releases
  // it.
  void close_menus(const Scene& s) {
    frame(s, s.width - 5, 400, false, false);
    frame(s, s.width - 5, 400, true, false);
    settle(s, 2);
  }
  // y counts from the top, as the rows were flipped on reading. Alpha is forced to opaque, so only
  // the drawn colour matters.
  uint32_t pixel(size_t shot, int x, int y) const {
    const gui::Image& img = shots_[shot];
    uint32_t c;
    std::memcpy(&c, &img.rgba[(size_t(y) * img.width + x) * 4], 4);
    return c | 0xFF000000u;
  }

  GLuint fbo_ = 0, tex_ = 0;
  AppearanceMemory memory_;
  ChromeColors colors_;
  std::vector<shell::KeyBinding> bindings_ = shell::keymap_builtin();
  MenuOpenRequest request_{"", UINT64_MAX};
  core::JsonValue config_ = core::JsonValue::object();
  std::vector<ItemRect> log_;
  // shots_[i] and names_[i] belong together: frame() adds the picture and shoot() the name, so a
  // kept frame has to go through shoot().
  std::vector<gui::Image> shots_;
  std::vector<std::string> names_;
};

// Compares the three low bytes one by one and ignores alpha. With a tolerance of 3, channels 0x10
// and 0x13 match, while 0x10 and 0x14 do not.
bool near(uint32_t a, uint32_t b, int tol = 3) {
  for (int i = 0; i < 3; ++i)
    if (std::abs(int((a >> (8 * i)) & 0xFF) - int((b >> (8 * i)) & 0xFF)) > tol) return false;
  return true;
}

TEST_F(ChromePictures, TheChromeInEveryLookAndState) {
  std::vector<std::string> looks;
  for (const auto& t : scene::builtin_themes()) looks.emplace_back(t.id);
  looks.emplace_back("custom");
  for (float width : {1280.0f, 700.0f}) {
    const std::string w = std::to_string(static_cast<int>(width));
    for (const auto& theme : looks) {
      look(theme);
      Scene s{width, theme};
      settle(s);
      shoot(s, "strip_" + theme + "_" + w);
      // The strip's background and the status bar are the theme's panel colour;
      // the BETA badge is filled with the accent.
      EXPECT_TRUE(near(pixel(shots_.size() - 1, static_cast<int>(width) - 3, 3), colors_.panel)) << theme << w;
      EXPECT_TRUE(near(pixel(shots_.size() - 1, 2, 797), colors_.panel)) << theme << w;
      const ItemRect* beta = find("BETA");
      ASSERT_NE(beta, nullptr);
      EXPECT_TRUE(
          near(pixel(shots_.size() - 1, static_cast<int>(beta->x0) + 2, static_cast<int>((beta->y0 + beta->y1) / 2)),
               colors_.accent, 6))
          << theme << w;
    }
    look("midnight");
    Scene s{width, "midnight"};
    settle(s);
    open(s, "app", "Theme");
    // Both finds run before shoot() draws, so they read the log of open()'s last frame.
    shoot(s, "program_menu_theme_" + w, (find("Theme")->x0 + find("Theme")->x1) / 2,
          (find("Theme")->y0 + find("Theme")->y1) / 2);
    close_menus(s);
    open(s, "app", "View");
    shoot(s, "program_menu_view_" + w, (find("View")->x0 + find("View")->x1) / 2,
          (find("View")->y0 + find("View")->y1) / 2);
    close_menus(s);
    open(s, "workspace");
    shoot(s, "workspace_menu_" + w);
    close_menus(s);
    for (const char* kind : {"overflow_chart", "overflow_dom", "overflow_tape"}) {
      open(s, kind);
      shoot(s, std::string(kind) + "_" + w);
      close_menus(s);
    }
    Scene classic = s;
    classic.classic = true;
    settle(classic);
    for (const char* menu : {"File", "View"}) {
      const ItemRect* r = find(menu);
      ASSERT_NE(r, nullptr);
      const float x = (r->x0 + r->x1) / 2, y = (r->y0 + r->y1) / 2;
      // The classic menus are opened by a real click in three frames: hover, press, release. The
      // picture is then taken with the pointer back on the title.
      frame(classic, x, y, false, false);
      frame(classic, x, y, true, false);
      frame(classic, x, y, false, false);
      settle(classic, 1);
      shoot(classic, std::string("classic_") + menu + "_" + w, x, y);
      close_menus(classic);
    }
    Scene busy = s;
    busy.armed = true;
    busy.feed_down = true;
    busy.busy_status = true;
    look("daylight");
    busy.theme = "daylight";
    settle(busy);
    shoot(busy, "banners_status_" + w);
    // The armed banner is the topmost line: real money's fill at the top-left corner.
    const auto banner = armed_banner_of(std::vector<StatusAccountFacts>{{"x", 4, true, false, true, true}}, colors_);
    EXPECT_TRUE(near(pixel(shots_.size() - 1, 2, 2), banner->fill)) << w;
  }
  const std::string dir = "chrome_pictures";
  std::filesystem::create_directories(dir);
  ASSERT_EQ(shots_.size(), names_.size());
  for (size_t i = 0; i < shots_.size(); ++i) EXPECT_FALSE(gui::png_write(dir + "/" + names_[i] + ".png", shots_[i]));
  EXPECT_FALSE(gui::png_write(dir + "/contact_sheet.png", gui::contact_sheet(shots_, 640, 4)));

  // A few pictures against references a person looked at, within a tolerance.
  // QX_UPDATE_PICTURES=1 replaces the references (look at them before committing).
  const char* src = std::getenv("QX_SOURCE_DIR");
  ASSERT_NE(src, nullptr) << "QX_SOURCE_DIR names the source tree";
  const std::string refs = std::string(src) + "/src/app/chrome/tests/pictures/";
  const bool update = std::getenv("QX_UPDATE_PICTURES") != nullptr;
  for (const char* name : {"strip_neon_1280", "program_menu_theme_700", "banners_status_700"}) {
    // A name that was never shot gives the size of names_, which the next check stops before
    // shots_ is indexed.
    const size_t i = static_cast<size_t>(std::find(names_.begin(), names_.end(), name) - names_.begin());
    ASSERT_LT(i, shots_.size()) << name;
    if (update) {
      EXPECT_FALSE(gui::png_write(refs + name + ".png", shots_[i]));
      continue;
    }
    std::string error;
    const auto ref = gui::png_read(refs + name + ".png", error);
    ASSERT_TRUE(ref) << name << ": " << error;
    const gui::CompareResult r = gui::image_compare(*ref, shots_[i], 32);
    EXPECT_TRUE(r.same_size) << name;
    // At most one pixel in a hundred may differ: 10,240 for a 1280 by 800 picture and 5,600 for
    // one 700 wide.
    EXPECT_LE(r.differing, static_cast<uint64_t>(ref->width) * ref->height / 100) << name;
  }
}

// The banner's text is drawn at 15 points whatever the text-size setting: its panel must be
// as tall as those wrapped lines at every setting, or its last line is cut off.
TEST_F(ChromePictures, AWrappingArmedBannerKeepsEveryLineAtEveryTextSize) {
  look("neon");
  std::vector<StatusAccountFacts> accounts;
  for (const char* name : {"Binance main account", "Kraken swing trading", "Coinbase long term holdings",
                           "Hyperliquid perpetuals desk", "Bitstamp spare account"})
    accounts.push_back({name, 4, true, false, true, true});
  ImGuiIO& io = ImGui::GetIO();
  const float before = io.FontGlobalScale;
  std::vector<float> heights;
  // 1.0 comes first so that heights[0] is the unscaled height the others are held to. Each setting
  // gets a single frame with no settling, so the panel has to be the right height the first time
  // it is drawn.
  for (float zoom : {1.0f, 0.5f, 0.75f, 2.0f}) {
    io.FontGlobalScale = zoom;
    io.DisplaySize = ImVec2(700, 800);
    io.DeltaTime = 1.0f / 60;
    ImGui_ImplOpenGL3_NewFrame();
    ImGui::NewFrame();
    log_.clear();
    set_item_log(&log_);
    const float bottom = armed_banner_panel(colors_, accounts, 0);
    set_item_log(nullptr);
    ImGui::Render();
    glBindFramebuffer(GL_FRAMEBUFFER, fbo_);
    glViewport(0, 0, 700, 800);
    glClearColor(0, 0, 0, 1);
    glClear(GL_COLOR_BUFFER_BIT);
    ImGui_ImplOpenGL3_RenderDrawData(ImGui::GetDrawData());
    // The top 80 rows, written for a person to look at.
    gui::Image img{700, 80, std::vector<uint8_t>(size_t(700) * 80 * 4)};
    std::vector<uint8_t> rows(size_t(700) * 800 * 4);
    glReadPixels(0, 0, 700, 800, GL_RGBA, GL_UNSIGNED_BYTE, rows.data());
    // Picture rows 0 to 79 come from OpenGL rows 799 down to 720.
    for (int r = 0; r < 80; ++r) std::memcpy(&img.rgba[size_t(r) * 700 * 4], &rows[size_t(799 - r) * 700 * 4], 700 * 4);
    std::filesystem::create_directories("chrome_pictures");
    EXPECT_FALSE(
        gui::png_write("chrome_pictures/armed_banner_text_size_" + std::to_string(int(zoom * 100)) + ".png", img));
    // Only the banner is drawn here, without frame(), so its label is the one logged item.
    ASSERT_EQ(log_.size(), 1u);
    const ItemRect& text = log_[0];
    // The wrapped label ends 5 points above the panel's lower edge.
    EXPECT_NEAR(text.y1, bottom - 5, 1.0f) << zoom;
    heights.push_back(bottom);
  }
  io.FontGlobalScale = before;
  // Two lines of 15 points and 10 points of margin make 40. A lower panel would mean the names
  // fitted on one line and the test proved nothing about wrapping.
  EXPECT_GE(heights[0], 15 * 2 + 10) << "the names wrap to a second line at 700 points";
  for (float h : heights) EXPECT_NEAR(h, heights[0], 1.0f);
}

}  // namespace
}  // namespace qx::app

QX_XVFB_TEST_MAIN
