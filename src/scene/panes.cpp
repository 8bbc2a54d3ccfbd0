/*
 * Keeps an ordered, duplicate-free list of pane weights that settings replace outright and divider
 * drags rewrite through a merge. Both paths compare old and new layouts and raise needs_rebuild
 * only on a difference. Drags and geometry queries require panes laid out and shown.
 */
#include "scene/panes.hpp"

#include <algorithm>
#include <cmath>

namespace qx::scene {

// Builds into a fresh layout, so slots past count hold defaults and pane_layout_eq can compare all
// 12. The first of duplicate ids wins; remembered panes beyond 12 drop off.
uint8_t pane_layout_merge(PaneLayout& layout, std::span<const uint8_t> ids, std::span<const float> weights) {
  PaneLayout next;
  auto has = [&](uint8_t id) {
    for (uint8_t k = 0; k < next.count; ++k)
      if (next.entries[k].id == id) return true;
    return false;
  };
  for (size_t k = 0; k < ids.size() && next.count < 12; ++k) {
    if (has(ids[k])) continue;
    next.entries[next.count++] = {ids[k], k < weights.size() ? weights[k] : 1.0f};
  }
  for (uint8_t k = 0; k < layout.count && next.count < 12; ++k) {
    if (!has(layout.entries[k].id)) next.entries[next.count++] = layout.entries[k];
  }
  layout = next;
  return layout.count;
}

bool pane_layout_eq(const PaneLayout& a, const PaneLayout& b) {
  for (size_t k = 0; k < 12; ++k) {
    // Written as a negated equality so a NaN weight counts as a change.
    if (a.entries[k].id != b.entries[k].id || !(a.entries[k].weight == b.entries[k].weight)) return false;
  }
  return true;
}

void pane_layout_set(PaneHost& host, std::span<const std::pair<int, float>> pairs) {
  PaneLayout next;
  for (const auto& [id, w] : pairs) {
    if (next.count >= 12) break;
    // Duplicates are tested after narrowing: ids 1 and 257 are the same pane.
    const uint8_t pid = static_cast<uint8_t>(id);
    bool taken = false;
    for (uint8_t k = 0; k < next.count; ++k) taken |= next.entries[k].id == pid;
    if (taken) continue;
    const float weight = std::isfinite(w) && w > 0 ? std::clamp(w, 0.05f, 50.0f) : 1.0f;
    next.entries[next.count++] = {pid, weight};
  }
  if (!pane_layout_eq(next, host.layout)) {
    host.layout = next;
    host.needs_rebuild = true;
  }
}

void pane_drag_divider(PaneHost& host, uint32_t i, std::span<const float> weights, float d) {
  const PaneGeometry& g = host.geometry;
  if (!host.laid_out || !host.shown || g.count == 0 || !std::isfinite(d) || i == 0 || i >= g.count) return;
  if (weights.size() < g.count) return;
  const float H = g.bounds[g.count] - g.bounds[0];
  if (H <= 1) return;
  float S = 0;
  for (uint8_t k = 0; k < g.count; ++k) S += weights[k];
  const float a = weights[i - 1], b = weights[i];
  const float m = 0.25f * S / float(g.count);
  float least = m, top = std::max(a + b - m, m);
  // A pair lighter than two least weights (a saved 0.05 beside a 50) cannot give both panes
  // the least: each keeps its own weight where that is smaller, so neither turns negative.
  if (a + b < 2 * m) least = std::min(m, a), top = std::max(a + b - m, a);
  // Pixels become weight through S / H: weights 1 and 1 over 400 px, dragged 50 px, give 1.25 and
  // 0.75, within 0.25..1.75.
  const float a2 = std::clamp(a + d * S / H, least, top);
  std::array<float, 4> w{};
  std::copy_n(weights.begin(), g.count, w.begin());
  w[i - 1] = a2;
  w[i] = a + b - a2;
  // The merge also moves on-screen panes to the front, so a changed order alone triggers a
  // rebuild.
  const PaneLayout before = host.layout;
  pane_layout_merge(host.layout, std::span<const uint8_t>(g.ids.data(), g.count),
                    std::span<const float>(w.data(), g.count));
  if (!pane_layout_eq(before, host.layout)) host.needs_rebuild = true;
}

// Returns a copy, unaffected by later layouts.
std::optional<PaneGeometry> pane_geometry(const PaneHost& host) {
  if (!host.laid_out || !host.shown || host.geometry.count == 0) return std::nullopt;
  return host.geometry;
}

}  // namespace qx::scene
