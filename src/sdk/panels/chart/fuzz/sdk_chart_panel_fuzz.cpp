// Outside chart settings (a share link, a pasted layout) applied to a chart
// panel, which then answers its data needs and paints a small chart. Whatever
// the chart accepts must write out and read back to the same bytes; nothing
// may crash or leave a NaN in the scene.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string_view>

#include "core/json.hpp"
#include "engine/views/pipeline.hpp"
#include "scene/flow/scene_dump.hpp"
#include "scene/style.hpp"
#include "sdk/panels/chart/panel_chart.hpp"

using namespace qx;

namespace {

engine::ViewSlot small_view() {
  engine::ChartSnapshot c;
  for (int64_t x = 0; x < 40; ++x) {
    bars::Bar b;
    b.index = static_cast<uint64_t>(sdk::kBarIdBias + x);
    b.open_time = 1'700'000'000'000'000'000 + x * 60'000'000'000;
    b.end_time = b.open_time + 60'000'000'000;
    b.open = 1000 + x, b.close = 1002 + x, b.high = 1010 + x, b.low = 995 + x;
    c.bars.push_back(b);
  }
  c.ids.series_first_id = static_cast<uint64_t>(sdk::kBarIdBias);
  c.ids.series_end_id = static_cast<uint64_t>(sdk::kBarIdBias + 40);
  c.series_epoch = 1;
  engine::ViewSlot s;
  s.content = std::move(c);
  s.stamp = 1;
  return s;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const auto v = core::json_parse(std::string_view(reinterpret_cast<const char*>(data), size));
  if (!v) return 0;
  auto made = sdk::chart_panel_from_settings(*v);
  if (!made) return 0;
  sdk::Panel& p = **made;
  const std::string saved = core::json_to_string(p.settings_to_json());
  auto again = sdk::chart_panel_from_settings(*core::json_parse(saved));
  if (!again || core::json_to_string((*again)->settings_to_json()) != saved) std::abort();
  std::vector<sdk::PanelDataNeed> needs;
  p.data_needs(needs);
  if (needs.empty()) std::abort();
  p.resize(300, 200);
  static const engine::ViewSlot view = small_view();
  static const scene::ChartStyle style = scene::chart_style_from_theme(scene::builtin_themes()[0], false);
  core::Instrument inst;
  inst.price_exp = 2;
  scene::PanelScene scene;
  p.paint(&view, inst, style, 1'700'000'000'000'000'000 + 41 * 60'000'000'000, scene);
  p.paint(&view, inst, style, 1'700'000'000'000'000'000 + 41 * 60'000'000'000, scene);
  if (scene::scene_has_nan(scene)) std::abort();
  (void)p.history_request();
  (void)p.range_request();
  (void)p.fund_query();
  return 0;
}
