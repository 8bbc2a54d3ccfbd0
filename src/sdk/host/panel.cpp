#include "sdk/host/panel.hpp"

#include <cmath>

#include "core/time.hpp"
#include "engine/cmd/series_read.hpp"

namespace qx::sdk {

// Out of line: the answer's rows are a complete type only here, not for every includer of the interface.
void Panel::take_study(PanelReply<std::vector<engine::SeriesBarRow>>) {}

namespace {
int64_t (*g_query_clock)() = &core::now_unix_ns;
}  // namespace

void set_fund_query_clock(int64_t (*clock)()) {
  g_query_clock = clock ? clock : &core::now_unix_ns;
}

int64_t fund_query_now() {
  return g_query_clock();
}

PanelEventKind press_kind(PressTracker& t, int64_t now_ns, float x, float y) {
  constexpr int64_t kDoubleNs = 500'000'000;
  constexpr float kDoublePx = 5.0f;
  if (t.has_last && now_ns - t.last_ns <= kDoubleNs && std::fabs(x - t.last_x) + std::fabs(y - t.last_y) <= kDoublePx) {
    // A double press ends the pair: the next press is a single one again.
    t.has_last = false;
    return PanelEventKind::RawDoublePress;
  }
  t.has_last = true;
  t.last_ns = now_ns;
  t.last_x = x;
  t.last_y = y;
  return PanelEventKind::RawPress;
}

void panel_events_push(std::vector<PanelEvent>& queue, PanelEvent e) {
  if (e.kind == PanelEventKind::RawMove && !queue.empty()) {
    PanelEvent& last = queue.back();
    if (last.kind == PanelEventKind::RawMove && last.button == e.button && last.mods == e.mods) {
      last.x = e.x;
      last.y = e.y;
      return;
    }
  }
  queue.push_back(std::move(e));
}

}  // namespace qx::sdk
