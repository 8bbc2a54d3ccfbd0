// "check." command texts from arbitrary bytes (they arrive from links and
// scripts): parsing never fails badly, a drag always has between 1 and
// 2^32-1 steps, and feeding the queued input ends with every queue empty and
// never puts a press and its release (of a button or a key) in one frame.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>
#include <vector>

#include "app/commands/inspection.hpp"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  using namespace qx::app;
  const std::string text = "check." + std::string(reinterpret_cast<const char*>(data), size);
  InspectionDriver d;
  (void)run_input_check_command(d, text, 0);
  if (d.drag.steps == 0 && (d.drag.x0 != 0 || d.drag.x1 != 0)) std::abort();
  d.bench.reset();
  d.pointer_override = false;
  d.drag.steps = d.drag.steps > 50 ? 50 : d.drag.steps;
  for (int frame = 0; frame < 200; ++frame) {
    std::vector<qx::gui::InputEvent> ev;
    feed_inspection_input(d, std::array<float, 4>{0, 0, 800, 600}, ev);
    int downs = 0, ups = 0;
    std::vector<int> keys;
    for (const auto& e : ev) {
      if (e.kind == qx::gui::InputKind::Button) (e.down ? downs : ups)++;
      if (e.kind == qx::gui::InputKind::Key) {
        for (int k : keys)
          if (k == e.code) std::abort();
        keys.push_back(e.code);
      }
    }
    if (downs && ups) std::abort();
  }
  if (!d.clicks.empty() || !d.abs_clicks.empty() || d.drag.steps || d.release_next || !d.raw_events.empty())
    std::abort();
  return 0;
}
