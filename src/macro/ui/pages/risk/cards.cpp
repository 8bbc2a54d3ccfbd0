#include "macro/ui/pages/risk/cards.hpp"

#include <algorithm>
#include <cmath>

#include "macro/core/numbers.hpp"
#include "macro/ui/kit/blocks.hpp"
#include "macro/ui/kit/charts.hpp"
#include "macro/ui/kit/text.hpp"

namespace qx::macro_ui {

namespace {

constexpr float kLinePt = 12.5f;

std::string pct1(double v) {
  return macro::format_fixed(v, 1, true) + "%";
}

Rgba signed_colour(double v, const MacroPalette& pal) {
  return v > 0 ? pal.green : v < 0 ? pal.orange : pal.weak_text;
}

// Chevron of a folding title: down when open, right when closed.
void fold_mark(MacroPainter& p, float x, float y, bool open, const MacroPalette& pal) {
  if (open)
    p.line({{x + 1, y + 6}, {x + 5, y + 11}, {x + 9, y + 6}}, pal.weak_text, 1.5f);
  else
    p.line({{x + 3, y + 3}, {x + 8, y + 8}, {x + 3, y + 13}}, pal.weak_text, 1.5f);
}

// A report line in the room it has: cut at a code point with "..." (its hover holds it whole).
std::string fit_line(const MacroPainter& p, std::string_view line, float room, bool& cut, float size = kLinePt,
                     FontFamily font = FontFamily::Monospace) {
  cut = false;
  if (p.measure(line, size, font) <= room) return std::string(line);
  std::string out(line);
  while (!out.empty() && p.measure(out + "...", size, font) > room) {
    out.pop_back();
    while (!out.empty() && (static_cast<unsigned char>(out.back()) & 0xC0) == 0x80) out.pop_back();
    if (!out.empty() && (static_cast<unsigned char>(out.back()) & 0xC0) == 0xC0) out.pop_back();
  }
  cut = true;
  return out + "...";
}

}  // namespace

std::vector<const SectorMove*> vix_moves_sorted(std::span<const SectorMove> moves) {
  std::vector<const SectorMove*> out;
  out.reserve(moves.size());
  for (const SectorMove& m : moves) out.push_back(&m);
  std::stable_sort(out.begin(), out.end(), [](const SectorMove* a, const SectorMove* b) {
    return macro::total_order_key(a->move_pct) < macro::total_order_key(b->move_pct);
  });
  return out;
}

float risk_vix_shock_card(MacroPainter& p, float x, float y, float width, const std::string& copy,
                          const ScenarioOutcome& o, const CopyClock& clock, const MacroPalette& pal) {
  const float y0 = y;
  y += risk_card_heading(p, x, y, kVixTitle, kVixHelp, &copy, "risk_vix", clock, pal) + 4;
  FlowRow basket(p, x, y, width);
  if (o.basket_present) {
    basket.label(pct1(o.basket_move_pct), 28, signed_colour(o.basket_move_pct, pal));
    basket.label("equal-weight basket of the 11 sectors", kBodyPt, pal.text);
  }
  if (o.band)
    basket.label(macro_format("2 sd band {} to {}", pct1(o.band_low), pct1(o.band_high)), kBodyPt, pal.weak_text);
  else
    basket.label("no valid band (EXTRAPOLATED)", kBodyPt, pal.red);
  basket.badge(shock_kind_text(o.worst_status), static_cast<MacroTone>(std::min<uint8_t>(o.worst_status, 2)), pal);
  if (o.post_shock_vix)
    basket.label("VIX would be about " + macro::format_fixed(*o.post_shock_vix, 0), kBodyPt, pal.weak_text);
  y += basket.finish() + 4;

  const std::vector<const SectorMove*> order = vix_moves_sorted(o.sectors);
  FlowRow hits(p, x, y, width);
  hits.label("Hardest hit", kBodyPt, pal.text);
  for (size_t i = 0; i < order.size() && i < 3; ++i)
    hits.label(risk_sector_label(order[i]->name) + " " + pct1(order[i]->move_pct), kBodyPt, pal.orange);
  hits.label("Least hit", kBodyPt, pal.text);
  for (size_t i = 0; i < order.size() && i < 3; ++i) {
    const SectorMove* m = order[order.size() - 1 - i];
    hits.label(risk_sector_label(m->name) + " " + pct1(m->move_pct), kBodyPt, signed_colour(m->move_pct, pal));
  }
  y += hits.finish() + 4;
  y += macro_paint_wrapped(p, x, y, width, o.band_text, kSmallPt, pal.weak_text);
  return y - y0;
}

float risk_recompute_row(MacroPainter& p, float x, float y, float width, const ModelSlot& slot,
                         const MacroPalette& pal) {
  FlowRow row(p, x, y, width);
  row.button("Recompute scenarios", !slot.rx, "risk:recompute_model",
             "Fit the sector sensitivities and run the scenarios again on a background worker", pal);
  if (slot.rx) row.spinner(pal);
  if (slot.card)
    row.label(macro_format("built in {:.0f} ms, {}", slot.card->elapsed_ms, slot.card->data_text), kSmallPt,
              pal.weak_text);
  return row.finish();
}

float macro_lake_loading_row(MacroPainter& p, float x, float y, const MacroPalette& pal) {
  risk_spinner(p, x, y + 9, pal);
  p.text(x + 22, y + 9 - macro_line_height(kSmallPt) / 2, kLakeLoading, kSmallPt, pal.weak_text);
  return 18;
}

float model_fitting_row(MacroPainter& p, float x, float y, const MacroPalette& pal) {
  risk_spinner(p, x, y + 9, pal);
  p.text(x + 22, y + 9 - macro_line_height(kSmallPt) / 2, kModelFitting, kSmallPt, pal.weak_text);
  return 18;
}

float risk_report_block(MacroPainter& p, float x, float y, float width, const RiskSlot& slot, const RiskViewState& view,
                        const MacroPalette& pal) {
  const float y0 = y;
  // The caveat wraps by itself; the button and spinner follow it.
  y += macro_paint_wrapped(p, x, y, width, kReportCaveat, kBodyPt, pal.text) + 4;
  FlowRow controls(p, x, y, width);
  controls.button("Recompute report", !slot.rx, "risk:recompute_report",
                  "Run the whole risk report again on a background worker; the shown report stays until it is done",
                  pal);
  if (slot.rx) controls.spinner(pal);
  y += controls.finish() + 6;
  if (slot.part.error) y += macro_unavailable_line(p, x, y, *slot.part.error, pal) + 6;
  if (!slot.part.result) {
    p.text(x, y, slot.rx ? kRiskFitting : kRiskUnavailable, kBodyPt, pal.text);
    return y + macro_line_height(kBodyPt) - y0;
  }
  const TextCard& r = *slot.part.result;
  y += macro_paint_wrapped(
           p, x, y, width,
           macro_format("Built in {:.0f} ms. HYPOTHETICAL rows are not recorded measurements; replay rows are "
                        "attribution with realised factors (betas fitted before the window) scored against CAPM and "
                        "zero baselines; EXTRAPOLATED means no band is valid; analogue rows are recorded days. LATEST "
                        "VINTAGE blocks are revision-biased.",
                        r.build_ms),
           kBodyPt, pal.text) +
       6;
  for (size_t i = 0; i < r.blocks.size(); ++i) {
    const macro::CardSection& b = r.blocks[i];
    const auto it = view.blocks_open.find(i);
    const bool open = it != view.blocks_open.end() && it->second;
    const float th = macro_line_height(kBodyPt);
    fold_mark(p, x, y + (th - 16) / 2 + 1, open, pal);
    bool cut = false;
    const std::string title = fit_line(p, b.title, width - 16, cut, kBodyPt, FontFamily::Proportional);
    p.text(x + 16, y, title, kBodyPt, pal.text);
    p.hit(macro_format("risk:block:{}", uint64_t(i)), {x, y, width, th}, cut ? b.title : std::string());
    y += th + 3;
    if (!open) continue;
    for (const std::string& line : b.lines) {
      bool cut = false;
      const std::string shown = fit_line(p, line, width - 16, cut);
      p.text(x + 16, y, shown, kLinePt, pal.text, FontFamily::Monospace);
      if (cut)
        p.hit(macro_format("risk:line:{}", uint64_t(i)), {x + 16, y, width - 16, macro_line_height(kLinePt)}, line);
      y += macro_line_height(kLinePt);
    }
    y += 4;
  }
  return y - y0;
}

}  // namespace qx::macro_ui
