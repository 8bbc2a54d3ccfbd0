// The theme palette and the contrast helpers, against the published colour
// table and worked contrast cases.
#include <gtest/gtest.h>
#include <imgui.h>

#include <cstring>
#include <new>

#include "app/chrome/ui_style.hpp"
#include "app/panels/load_indicators.hpp"
#include "app/panels/tab_body.hpp"
#include "scene/style.hpp"
#include "shell/layout.hpp"

namespace qx::app {
namespace {

// 0xRRGGBB as RGBA8 with red lowest and alpha 255.
constexpr uint32_t rgb(uint32_t v) {
  return ((v >> 16) & 0xFF) | (v & 0xFF00) | ((v & 0xFF) << 16) | 0xFF000000u;
}

TEST(ThemePalette, FieldsFollowTheColourTable) {
  // The midnight and daylight columns of the palette table, fields 0 to 25.
  const uint32_t midnight[26] = {0xd9dee7, 0x7d879a, 0x10141c, 0x0d1118, 0x161b25, 0x1d2331, 0x4c8dff,
                                 0x0b0e14, 0x26c6a0, 0x06231b, 0xf0616d, 0x2a0a0d, 0x26c6a0, 0xe9b949,
                                 0xf0616d, 0x7fb2ff, 0xa82d38, 0xffffff, 0x7a5208, 0xffffff, 0x2f4a7a,
                                 0xffffff, 0x1e2536, 0xe8e8e8, 0x4c8dff, 0x2c3548};
  const uint32_t daylight[26] = {0x1c1e22, 0x5d626a, 0xffffff, 0xf6f5f2, 0xf2f0eb, 0xdcd8cf, 0x2f5bea,
                                 0xffffff, 0x0d7e5f, 0xffffff, 0xc83c34, 0xffffff, 0x0d7e5f, 0x8a5a00,
                                 0xc83c34, 0x1d4fb8, 0xb3261e, 0xffffff, 0x8a5a00, 0xffffff, 0x1d4fb8,
                                 0xffffff, 0xe9e6de, 0x1c1e22, 0x2f5bea, 0xb4afa3};
  for (auto [name, want, light] : {std::tuple{"midnight", midnight, 0}, std::tuple{"daylight", daylight, 1}}) {
    const ThemePalette p = palette_from_theme(*scene::theme_by_name(name));
    uint32_t got[26];
    std::memcpy(got, &p, sizeof got);
    for (int i = 0; i < 26; ++i) EXPECT_EQ(got[i], rgb(want[i])) << name << " field " << i;
    EXPECT_EQ(p.light, light) << name;
  }
  store_theme_palette(palette_from_theme(*scene::theme_by_name("daylight")));
  EXPECT_EQ(current_theme_palette().text, rgb(0x1c1e22)) << "the stored palette is what every reader gets";
}

TEST(Contrast, ReadableColourAndDarkening) {
  const uint32_t white = 0xFFFFFFFFu, black = 0xFF000000u;
  // A wanted colour that reads is kept as it is, alpha included.
  EXPECT_EQ(readable_color(black, 0x80000000u, white), 0x80000000u);
  // Only the fallback reads: the i = 0 blend (its channels, alpha 255).
  EXPECT_EQ(readable_color(0x20595959u, 0xFFFFFFFFu, white), 0xFF595959u);
  // Nothing reads: the fallback itself.
  EXPECT_EQ(readable_color(0x40F0F0F0u, 0xFFFFFFFFu, white), 0x40F0F0F0u);
  EXPECT_EQ(darken_for_contrast(0x00FFFFFFu, 0xFFA0A0A0u, white), 0xFFFFFFFFu) << "sum 480: not darkened";
  EXPECT_EQ(darken_for_contrast(white, 0xFFA0A0A1u, white), 0xFF727272u) << "(114, 114, 114)";
  EXPECT_EQ(darken_for_contrast(0xFF0000FFu, 0xFFA0A0A1u, white), 0xFF0000E5u) << "(229, 0, 0)";
  EXPECT_EQ(darken_for_contrast(white, 0xFFA0A0A1u, black), 0xFF191919u) << "(25, 25, 25), untested last step";
}

TEST(Contrast, CompactStyleIsIdempotent) {
  // Built over zeroed bytes: the comparison below covers the padding too,
  // which must not hold whatever an earlier test left on the stack.
  alignas(ImGuiStyle) unsigned char bytes[2][sizeof(ImGuiStyle)] = {};
  ImGuiStyle& once = *new (bytes[0]) ImGuiStyle();
  ImGuiStyle& twice = *new (bytes[1]) ImGuiStyle();
  apply_compact_ui_style(once);
  apply_compact_ui_style(twice);
  apply_compact_ui_style(twice);
  EXPECT_EQ(std::memcmp(&once, &twice, sizeof once), 0);
  EXPECT_EQ(once.ItemSpacing.x, 10);
  EXPECT_EQ(once.FramePadding.y, 6);
}

TEST(TabBody, NoTradeYetNoteOnlyForAnInstrumentWithNoTrade) {
  const std::map<uint32_t, uint64_t> seen = {{1, 0}, {2, 3}};
  const std::string want = "No BTCUSDT trade yet since the app started. The candles start with the first trade.";
  struct Case {
    bool show;
    uint32_t instrument;
    bool shown;
  };
  const Case cases[] = {{true, 1, true}, {false, 1, false}, {true, 2, false}, {true, 9, false}};
  for (const Case& c : cases) {
    const auto note = no_trade_note(c.show, seen, c.instrument, "BTCUSDT");
    EXPECT_EQ(note.has_value(), c.shown) << c.instrument << " " << c.show;
    if (note) EXPECT_EQ(*note, want);
  }
}

TEST(LoadIndicators, NamesAndPlaces) {
  const std::pair<bars::BarType, const char*> labels[] = {
      {{0, 300, 0}, "5m"},
      {{0, 3600, 0}, "1h"},
      {{0, 172800, 0}, "2d"},
      {{0, 90, 0}, "90s"},
      {{1, 100, 0}, "100T"},
      {{4, 4, 0}, "4 range"},
      {{5, 3, 0}, "3 Renko"},
      {{6, 2, 0}, "2 Kagi"},
      {{9, 0, 250'000'000}, "250ms"},
      {{9, 0, 10'000}, "10\xC2\xB5s"},
      {{9, 0, 7}, "7ns"},
      {{9, 0, 2'000'000'000}, "2s"},
  };
  for (const auto& [t, want] : labels) EXPECT_EQ(bar_type_short_label(t), want);
  std::vector<shell::InstrumentRef> table = {{*core::symbol_from_text("BTCUSDT"), core::VenueCode::Binance},
                                             {*core::symbol_from_text("ETHUSDT"), core::VenueCode::Binance}};
  engine::PanelDataNeed shown, pending;
  shown.kind = pending.kind = engine::NeedKind::Footprint;
  shown.instruments = pending.instruments = {1};
  EXPECT_EQ(load_name(pending, &shown, table), "footprint");
  pending.kind = engine::NeedKind::Dom;
  pending.instruments = {2};
  EXPECT_EQ(load_name(pending, &shown, table), "ETHUSDT") << "another instrument: its symbol";
  pending.instruments = {9};
  EXPECT_EQ(load_name(pending, &shown, table), "chart");
  // The card is 160 to 460 points wide, at most 160 points below the top.
  EXPECT_EQ(load_card_place({0, 0, 100, 400})[2], 160.0f);
  EXPECT_EQ(load_card_place({0, 0, 1000, 400})[2], 460.0f);
  EXPECT_FLOAT_EQ(load_card_place({0, 0, 1000, 400})[1], 112.0f);
  EXPECT_FLOAT_EQ(load_card_place({0, 0, 1000, 1000})[1], 160.0f);
  EXPECT_EQ(notice_wrap_width(150), 120.0f);
}

TEST(TabBody, TicketGeometry) {
  EXPECT_EQ(ticket_height(299, 800, false, false), 178.0f) << "narrow: compact";
  EXPECT_EQ(ticket_height(300, 560, false, false), 272.0f) << "full";
  EXPECT_EQ(ticket_height(300, 559, false, false), 178.0f);
  EXPECT_EQ(ticket_height(250, 800, true, true), 242.0f) << "152 + 64 + 26";
  EXPECT_EQ(ticket_height(400, 800, false, true), 298.0f);
  // The paper account's label row makes room for itself only where the compact ticket's
  // extra rows would push the one-click switch out.
  EXPECT_EQ(ticket_height(250, 800, true, true, 18), 260.0f);
  EXPECT_EQ(ticket_height(250, 800, false, true, 18), 204.0f);
  EXPECT_EQ(ticket_height(400, 800, false, true, 18), 298.0f);
  EXPECT_FALSE(ticket_fits(400, 120 + 272, 272));
  EXPECT_TRUE(ticket_fits(400, 121 + 272, 272));
  EXPECT_FALSE(ticket_fits(200, 1000, 272));
}

}  // namespace
}  // namespace qx::app
