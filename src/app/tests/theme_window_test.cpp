// A theme switched while the program runs reaches every window: each scenario starts
// on Flow Neon, opens one surface and switches through the command palette to
// Daylight, Midnight Pro, Paper Ink and Custom (dark to light to dark and back), and
// after each switch measures its texts against their backgrounds in the picture. A
// text must be drawn in the new theme's own colour (the colours below are the themes'
// tables) on the background the picture shows, and that pair must reach the WCAG
// contrast asked of it: 4.5 for body text, 3 for icons. Each measured spot is
// compared with its committed crop and joins the contact sheet.
#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <cctype>
#include <chrono>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "app/tests/window_run.hpp"
#include "gui/png.hpp"
#include "gui/tests/xvfb_session.hpp"

namespace {

namespace fs = std::filesystem;
namespace wt = qx::app::test;

// The looks in the order they are switched to, with what the palette is typed to pick each.
struct Look {
  const char* name;
  const char* query;
};
constexpr Look kLooks[] = {{"neon", ""},
                           {"daylight", "theme: daylight"},
                           {"midnight", "theme: midnight"},
                           {"paper", "theme: paper"},
                           {"custom", "theme: custom"}};

// The colour a text is drawn in, per look (0xRRGGBB, in kLooks' order).
enum class Ink { Text, Muted, Pending, OnBuy };
constexpr uint32_t kInks[4][5] = {
    {0xE9EDF6, 0x1C1E22, 0xD9DEE7, 0x141414, 0xD8DCE2},  // the theme's text
    {0x747E96, 0x5D626A, 0x7D879A, 0x5C5A55, 0x7D8590},  // its muted text
    {0xF0C14B, 0x8A5A00, 0xE9B949, 0x7A5200, 0xE9B949},  // its waiting-status amber
    {0x00211C, 0xFFFFFF, 0x06231B, 0xFFFFFF, 0x000000},  // the label on its buy button
};

// One spot of a surface: a line of text (or an icon) and what it must reach.
struct Spot {
  const char* name;
  Ink ink;
  double least;       // 4.5 body text, 3 icons
  int x, y, w, h;     // in the window's pixels
  int custom_y = -1;  // the Custom look's face sets some lines lower
  int custom_x = -1;
};

struct Surface {
  const char* name;
  const char* commands;  // QX_TEST_COMMANDS: what opens the surface
  const char* size;
  const char* each_shot;  // a script step before each picture (empty: none)
  bool strategy;          // a strategy file in the Strategies folder
  std::vector<Spot> spots;
};

// WCAG relative luminance and contrast of two 0xRRGGBB colours.
double luminance(uint32_t c) {
  double sum = 0;
  const double weight[3] = {0.2126, 0.7152, 0.0722};
  for (int i = 0; i < 3; ++i) {
    const double v = double((c >> (16 - 8 * i)) & 0xFF) / 255.0;
    sum += weight[i] * (v <= 0.03928 ? v / 12.92 : std::pow((v + 0.055) / 1.055, 2.4));
  }
  return sum;
}
double contrast(uint32_t a, uint32_t b) {
  const double la = luminance(a), lb = luminance(b);
  return (std::max(la, lb) + 0.05) / (std::min(la, lb) + 0.05);
}
uint32_t pixel(const qx::gui::Image& img, int x, int y) {
  const uint8_t* p = &img.rgba[(size_t(y) * img.width + x) * 4];
  return uint32_t(p[0]) << 16 | uint32_t(p[1]) << 8 | p[2];
}

// What a spot shows: its background (the commonest colour), the glyphs' strongest
// colour (the one, seen at least three times, furthest from the background in
// contrast; thin antialiased stems rarely reach their full colour, so this is a lower
// bound), and how far along the line from the background to `ink` that colour lies
// (1: the ink itself) with its distance off that line.
struct Reading {
  uint32_t background = 0, strongest = 0;
  double along = 0, off = 0;
};
Reading read_spot(const qx::gui::Image& img, int x0, int y0, int w, int h, uint32_t ink) {
  std::map<uint32_t, int> count;
  for (int y = y0; y < y0 + h; ++y)
    for (int x = x0; x < x0 + w; ++x) ++count[pixel(img, x, y)];
  Reading r;
  int most = 0;
  for (const auto& [c, n] : count)
    if (n > most) most = n, r.background = c;
  r.strongest = r.background;
  for (const auto& [c, n] : count)
    if (n >= 3 && contrast(c, r.background) > contrast(r.strongest, r.background)) r.strongest = c;
  double dot = 0, len = 0, off = 0;
  double d[3], t[3];
  for (int i = 0; i < 3; ++i) {
    const int sh = 16 - 8 * i;
    d[i] = double((r.strongest >> sh) & 0xFF) - double((r.background >> sh) & 0xFF);
    t[i] = double((ink >> sh) & 0xFF) - double((r.background >> sh) & 0xFF);
    dot += d[i] * t[i];
    len += t[i] * t[i];
  }
  r.along = len > 0 ? dot / len : 0;
  for (int i = 0; i < 3; ++i) off += std::pow(d[i] - r.along * t[i], 2);
  r.off = std::sqrt(off);
  return r;
}

qx::gui::Image crop(const qx::gui::Image& img, int x0, int y0, int w, int h) {
  qx::gui::Image out;
  out.width = w;
  out.height = h;
  out.rgba.resize(size_t(w) * h * 4);
  for (int y = 0; y < h; ++y)
    std::copy_n(&img.rgba[(size_t(y0 + y) * img.width + x0) * 4], size_t(w) * 4, &out.rgba[size_t(y) * w * 4]);
  return out;
}

// The script: a picture of the start look, then for each other look the palette opened
// (Ctrl+K), its query typed, its first row taken (Enter) and a picture once drawn.
std::string switch_script(const Surface& s) {
  std::string out = "0 wait ready\n10 wait ready\n";
  int f = 10;
  const auto step = [&](int gap, const std::string& what) {
    f += gap;
    out += std::to_string(f) + " " + what + "\n";
  };
  for (const Look& l : kLooks) {
    if (*l.query) {
      step(2, "key Ctrl+K");
      step(2, "wait ready");
      step(2, "key Right");
      step(2, std::string("text ") + l.query);
      step(4, "wait ready");
      step(2, "key Enter");
      step(4, "wait ready");
    }
    if (*s.each_shot) step(2, s.each_shot);
    step(6, "wait ready");
    step(4, std::string("shot ") + l.name);
  }
  step(2, "close");
  return out;
}

const std::vector<Surface>& surfaces() {
  static const std::vector<Surface> all = {
      // The DOM's order ticket and the chart's drawing tools, shown under the pointer.
      {"ticket_and_tools",
       "",
       "1280x1150",
       "move 20 228",
       false,
       {{"ticket_stop_and_target", Ink::Text, 4.5, 606, 650, 200, 18},
        {"ticket_flat", Ink::Text, 4.5, 584, 622, 110, 18},
        {"ticket_buy", Ink::OnBuy, 4.5, 640, 465, 100, 20},
        {"drawing_tool", Ink::Text, 3.0, 14, 259, 28, 28}}},
      {"settings",
       "2 settings.open",
       "1280x800",
       "",
       false,
       {{"settings_section", Ink::Text, 4.5, 74, 238, 80, 22},
        {"settings_card_heading", Ink::Text, 4.5, 238, 195, 90, 22},
        {"settings_swatch_caption", Ink::Text, 4.5, 238, 371, 110, 20}}},
      {"accounts",
       "2 accounts.open",
       "1280x800",
       "",
       false,
       {{"accounts_note", Ink::Pending, 4.5, 366, 280, 200, 16, 295}}},
      {"feeds", "2 feeds.panel", "1280x800", "", false, {{"feeds_note", Ink::Pending, 4.5, 66, 114, 200, 16}}},
      {"tester",
       "2 tester.open;4 tester.dialog:card",
       "1280x800",
       "",
       false,
       {{"tester_empty_folder", Ink::Muted, 4.5, 6, 593, 200, 16},
        {"tester_new_run_note", Ink::Pending, 4.5, 268, 539, 200, 16, 538, 274}}},
      {"run_dialog",
       "2 tester.open;4 tester.select:cross.vantle;40 tester.properties",
       "1280x800",
       "",
       true,
       {{"run_dialog_inputs", Ink::Muted, 4.5, 266, 152, 150, 16}}},
      {"scripts", "2 scripts.panel", "1280x800", "", false, {{"scripts_problems", Ink::Muted, 4.5, 18, 685, 80, 16}}},
  };
  return all;
}

class ThemeSwitch : public testing::TestWithParam<size_t> {
 protected:
  static void SetUpTestSuite() { xvfb_.start("1600x1200x24"); }
  static void TearDownTestSuite() { xvfb_.stop(); }
  static qx::gui::test::XvfbSession xvfb_;
};
qx::gui::test::XvfbSession ThemeSwitch::xvfb_;

TEST_P(ThemeSwitch, TextReadsOnEveryThemeSwitchedTo) {
  const Surface& s = surfaces()[GetParam()];
  const fs::path dir = wt::fresh_scenario_folder(std::string("theme_") + s.name);
  fs::create_directories(dir / "data");
  std::ofstream(dir / "script.txt") << switch_script(s);
  std::ofstream(dir / "data" / "settings.json")
      << R"({"version": 1, "look": 2, "values": {"appearance.theme": "neon"}})";
  if (s.strategy) {
    fs::create_directories(dir / "data" / "strategies");
    std::ofstream(dir / "data" / "strategies" / "cross.vantle")
        << "strategy \"Cross\" with size = 0.01\nfast = ema(close, 9)\nslow = ema(close, 21)\n"
           "if crosses_above(fast, slow) and position.is_flat\n    buy()\n";
  }
  wt::scenario_folder(dir);
  const int rc = wt::run_program(
      {{QX_LAUNCHER, "--fund-off", "--data-dir", (dir / "data").string(), "--practice", "--size", s.size},
       wt::scenario_env(dir, {"QX_TEST_CLOCK=1767571200000000000", "QX_TEST_PRACTICE_STEPS=2000",
                              std::string("QX_TEST_COMMANDS=") + s.commands}),
       true,
       dir / "stderr.txt"},
      std::chrono::seconds(300));
  ASSERT_EQ(rc, 0) << wt::read_text(dir / "stderr.txt");
  for (size_t li = 0; li < std::size(kLooks); ++li) {
    const Look& look = kLooks[li];
    std::string error;
    const auto shot = qx::gui::png_read((dir / "shots" / (std::string(look.name) + ".png")).string(), error);
    ASSERT_TRUE(shot) << error;
    for (const Spot& sp : s.spots) {
      const bool custom = std::string_view(look.name) == "custom";
      const int x = custom && sp.custom_x >= 0 ? sp.custom_x : sp.x;
      const int y = custom && sp.custom_y >= 0 ? sp.custom_y : sp.y;
      const uint32_t ink = kInks[int(sp.ink)][li];
      const Reading r = read_spot(*shot, x, y, sp.w, sp.h, ink);
      const double drawn = contrast(r.strongest, r.background), wanted = contrast(ink, r.background);
      // The figures, for the record: the glyphs as drawn, and the theme's colour on what they sit on.
      std::printf("%s %s: background #%06X, glyphs #%06X (%.2f), ink #%06X (%.2f)\n", sp.name, look.name, r.background,
                  r.strongest, drawn, ink, wanted);
      const std::string where = std::string(sp.name) + " on " + look.name;
      EXPECT_GE(r.along, 0.6) << where << ": the text is not drawn in the theme's colour";
      EXPECT_LE(r.off, 28.0) << where << ": the text is not drawn in the theme's colour";
      EXPECT_GE(wanted, sp.least) << where;
      const std::string name = std::string("theme_") + sp.name + "_" + look.name + ".png";
      ASSERT_FALSE(qx::gui::png_write((dir / "shots" / name).string(), crop(*shot, x, y, sp.w, sp.h)));
      wt::expect_like_reference(dir / "shots" / name, fs::path(QX_SOURCE_TESTS) / "data" / "theme" / name);
    }
  }
}

INSTANTIATE_TEST_SUITE_P(Windows, ThemeSwitch, testing::Range(size_t(0), surfaces().size()),
                         [](const testing::TestParamInfo<size_t>& i) {
                           // "ticket_and_tools" is named TicketAndTools.
                           std::string n;
                           bool upper = true;
                           for (const char c : std::string_view(surfaces()[i.param].name)) {
                             if (c == '_') {
                               upper = true;
                               continue;
                             }
                             n += upper ? char(std::toupper(static_cast<unsigned char>(c))) : c;
                             upper = false;
                           }
                           return n;
                         });

}  // namespace
