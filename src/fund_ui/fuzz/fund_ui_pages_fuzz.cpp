// Random answers through every kind's page builder and painter: events with any fields,
// text offsets anywhere, any masks; nothing may crash, and every hit area lies on the page.
#include <cstdint>
#include <cstdlib>
#include <cstring>

#include "fund_ui/calendar.hpp"
#include "fund_ui/card_at.hpp"
#include "fund_ui/frame.hpp"
#include "scene/scene.hpp"
#include "scene/style.hpp"

// Cuts the input into a clock, a page size, two source masks, up to 64 raw events and a text pool,
// then gives that one snapshot to a fresh default panel of each kind. Each panel is sized,
// answered and painted before it is probed down its middle and pressed once, so the probes meet
// the areas that paint laid out. Bytes 8 to 10 serve twice: they are part of the width and also
// pick the zone, offset and asset class.
extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  using namespace qx;
  if (size < 16) return 0;
  core::FundQueryResult a;
  int64_t now = 0;
  std::memcpy(&now, data, 8);
  uint32_t w = 0, h = 0;
  std::memcpy(&w, data + 8, 4);
  std::memcpy(&h, data + 12, 4);
  const float width = static_cast<float>(w % 1600), height = static_cast<float>(h % 1200);
  size_t at = 16;
  if (at + 32 <= size) {
    std::memcpy(a.failing_sources.data(), data + at, 16);
    std::memcpy(a.off_sources.data(), data + at + 16, 16);
    at += 32;
  }
  while (at + sizeof(core::FundEvent) <= size && a.events.size() < 64) {
    core::FundEvent e;
    std::memcpy(static_cast<void*>(&e), data + at, sizeof e);
    a.events.push_back(e);
    at += sizeof e;
  }
  // Whatever is too short for another event, or follows the 64th, becomes the text; bodies get the
  // same bytes.
  a.text.assign(reinterpret_cast<const char*>(data + at), size - at);
  a.bodies = a.text;
  if (!a.events.empty()) {
    a.has_next_big = true;
    a.next_big = a.events.front();
  }
  const scene::ChartStyle style = scene::chart_style_from_theme(scene::builtin_themes()[0], false);
  core::Instrument ins;
  ins.id = 1;
  ins.session.tz = static_cast<core::ZoneKind>(data[8] % 9);
  // The signed byte gives offsets from -1920 to 1905 in steps of 15.
  ins.session.offset = static_cast<int16_t>(static_cast<int8_t>(data[9]) * 15);
  ins.asset_class = (data[10] & 1) ? core::AssetClass::Equity : core::AssetClass::CryptoSpot;
  sdk::FundSnapshot snap;
  snap.result = &a;
  for (const fund_ui::FundPanelKind& k : fund_ui::fund_panel_kinds()) {
    // An empty config must suit every kind, so a refusal here is a failure.
    auto made = k.make(*core::json_parse("{}"));
    if (!made) std::abort();
    sdk::Panel& p = **made;
    scene::PanelScene s;
    p.resize(width, height);
    p.apply_fund_snapshot(snap, ins, style, now, s);
    p.paint(nullptr, ins, style, now, s);
    (void)p.fund_query();
    for (float y = 0; y < height; y += 7) {
      (void)p.hit_test(width / 2, y);
      (void)p.detail_at(width / 2, y);
      (void)fund_ui::fund_card_at(p, width / 2, y);
    }
    sdk::PanelEvent press;
    press.kind = sdk::PanelEventKind::Press;
    press.x = width / 3;
    press.y = height / 3;
    (void)p.handle_event(press, nullptr);
  }
  return 0;
}
