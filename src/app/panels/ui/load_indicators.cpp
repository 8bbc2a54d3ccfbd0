#include "app/panels/load_indicators.hpp"

#include <algorithm>

#include "app/trading/numbers.hpp"
#include "sdk/docs/bar_text.hpp"
#include "sdk/host/host.hpp"
#include "sdk/panels/chart/panel_chart.hpp"
#include "shell/layout.hpp"

namespace qx::app {
namespace {

bool same_instruments(const engine::PanelDataNeed& a, const engine::PanelDataNeed& b) {
  return a.instruments == b.instruments;
}

}  // namespace

std::string bar_type_short_label(const bars::BarType& t) {
  switch (t.kind) {
    case sdk::kBarTime:
    case sdk::kBarSecond:
      return interval_text(t.param);
    case sdk::kBarTick:
      return std::to_string(t.param) + "T";
    case sdk::kBarRange:
      return std::to_string(t.param) + " range";
    case sdk::kBarRenko:
      return std::to_string(t.param) + " Renko";
    case sdk::kBarKagi:
      return std::to_string(t.param) + " Kagi";
    case sdk::kBarNanos: {
      const uint64_t ns = uint64_t(t.param2);
      if (ns >= 1'000'000'000 && ns % 1'000'000'000 == 0) return interval_text(ns / 1'000'000'000);
      if (ns % 1'000'000 == 0) return std::to_string(ns / 1'000'000) + "ms";
      if (ns % 1'000 == 0) return std::to_string(ns / 1'000) + "\xC2\xB5s";
      return std::to_string(ns) + "ns";
    }
    default:
      return sdk::bar_type_format(t);
  }
}

std::string load_name(const engine::PanelDataNeed& pending, const engine::PanelDataNeed* shown,
                      const std::vector<shell::InstrumentRef>& table) {
  if (!shown || same_instruments(pending, *shown)) {
    switch (pending.kind) {
      case engine::NeedKind::Chart:
        return bar_type_short_label(pending.chart.spec);
      case engine::NeedKind::Footprint:
        return "footprint";
      case engine::NeedKind::Tpo:
        return "TPO";
      case engine::NeedKind::Heat:
        return "heatmap";
      default:
        return "chart";
    }
  }
  if (pending.instruments.empty()) return "chart";
  const uint32_t id = pending.instruments.front();
  if (id == 0 || id > table.size()) return "chart";
  return std::string(table[id - 1].symbol.view());
}

std::optional<size_t> pending_position(const sdk::PanelHost& h) {
  for (size_t p = 0; p < h.needs.size(); ++p) {
    const bool in_flight = (h.in_flight >> std::min<size_t>(p, 63)) & 1;
    if (in_flight || p >= h.records.size() || !h.records[p].view) return p;
  }
  return std::nullopt;
}

bool panel_holds_current_data(const sdk::PanelHost& h) {
  if (const auto* chart = dynamic_cast<const sdk::ChartPanel*>(h.panel.get()))
    return sdk::chart_data_mark(chart->state()) != 0;
  return !pending_position(h).has_value();
}

std::array<float, 3> load_card_place(std::array<float, 4> body) {
  const float w = std::clamp(body[2] - 48, 160.0f, 460.0f);
  return {body[0] + body[2] / 2 - w / 2, body[1] + std::min(0.28f * body[3], 160.0f), w};
}

std::array<float, 4> loading_box_rect(std::array<float, 4> body, float button_line, float text_w, float text_h) {
  const float x0 = body[0] + 48, y1 = button_line - 4;
  return {x0, y1 - text_h - 6, x0 + text_w + 14, y1};
}

}  // namespace qx::app
