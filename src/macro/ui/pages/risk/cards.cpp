#include "macro/ui/pages/risk/cards.hpp"

#include <algorithm>
#include <cmath>

#include "macro/core/numbers.hpp"
#include "macro/ui/kit/blocks.hpp"
#include "macro/ui/kit/charts.hpp"
#include "macro/ui/kit/text.hpp"
#include "macro/ui/pages/pages.hpp"
#include "macro/ui/pages/sectors/rows.hpp"

namespace qx::macro_ui {

namespace {

constexpr float kLinePt = 12;

std::string pct1(double v) {
  return macro::format_fixed(v, 1, true) + "%";
}

// A report row wider than the room (a word longer than the line) broken between code
// points into rows that fit, each as long as it can be; a row that fits stays whole.
std::vector<std::string> break_within(const MacroPainter& p, std::string row, float room, float size, FontFamily font) {
  std::vector<std::string> out;
  std::string_view rest = row;
  while (p.measure(rest, size, font) > room) {
    size_t fit = 0;  // bytes of the longest prefix of whole code points that fits, one at least
    for (size_t i = 1; i <= rest.size(); ++i) {
      if (i < rest.size() && (static_cast<unsigned char>(rest[i]) & 0xC0) == 0x80) continue;
      if (fit > 0 && p.measure(rest.substr(0, i), size, font) > room) break;
      fit = i;
    }
    out.emplace_back(rest.substr(0, fit));
    rest.remove_prefix(fit);
  }
  if (out.empty()) {
    out.push_back(std::move(row));
  } else if (!rest.empty()) {
    out.emplace_back(rest);
  }
  return out;
}

// A report text shown whole in the room it has: as it is when it fits (its indentation and
// runs of spaces, which line a table's columns up, kept), else wrapped between words, and
// inside a word longer than a row; an empty text is still one (empty) row.
void wrap_rows(const MacroPainter& p, std::string_view text, float room, float size, FontFamily font,
               std::vector<FittedLine>& rows) {
  if (const float w = p.measure(text, size, font); !text.empty() && w <= room) {
    rows.push_back(FittedLine{std::string(text), w});
    return;
  }
  std::vector<std::string> wrapped = macro_wrap(p, text, size, room, font);
  if (wrapped.empty()) wrapped.emplace_back();
  for (std::string& row : wrapped)
    for (std::string& piece : break_within(p, std::move(row), room, size, font)) {
      FittedLine l;
      l.width = p.measure(piece, size, font);
      l.text = std::move(piece);
      rows.push_back(std::move(l));
    }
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
  // 4 points under the heading; the rows after it stand the page's item spacing apart.
  y += risk_card_heading(p, x, y, width, kVixTitle, kVixHelp, &copy, "risk_vix", clock, pal) + 4;
  FlowRow basket(p, x, y, width);
  if (o.basket_present) {
    basket.strong_label(pct1(o.basket_move_pct), 28, signed_colour(o.basket_move_pct, pal));
    basket.label("equal-weight basket of the 11 sectors", kBodyPt, pal.text);
  }
  if (o.band)
    basket.label(macro_format("2 sd band {} to {}", pct1(o.band_low), pct1(o.band_high)), kBodyPt, pal.weak_text);
  else
    basket.label("no valid band (EXTRAPOLATED)", kBodyPt, pal.red);
  basket.badge(shock_kind_text(o.worst_status), static_cast<MacroTone>(std::min<uint8_t>(o.worst_status, 2)), pal);
  if (o.post_shock_vix)
    basket.label("VIX would be about " + macro::format_fixed(*o.post_shock_vix, 0), kBodyPt, pal.weak_text);
  y += basket.finish() + kLineGap;

  const std::vector<const SectorMove*> order = vix_moves_sorted(o.sectors);
  FlowRow hits(p, x, y, width);
  hits.strong_label("Hardest hit", kBodyPt, pal.text);
  for (size_t i = 0; i < order.size() && i < 3; ++i)
    hits.label(risk_sector_label(order[i]->name) + " " + pct1(order[i]->move_pct), kBodyPt, pal.orange);
  hits.strong_label("Least hit", kBodyPt, pal.text);
  for (size_t i = 0; i < order.size() && i < 3; ++i) {
    const SectorMove* m = order[order.size() - 1 - i];
    hits.label(risk_sector_label(m->name) + " " + pct1(m->move_pct), kBodyPt, signed_colour(m->move_pct, pal));
  }
  y += hits.finish() + kLineGap;
  y += macro_paint_wrapped(p, x, y, width, o.band_text, kSmallPt, pal.weak_text);
  return y - y0;
}

float risk_recompute_row(MacroPainter& p, float x, float y, float width, const ModelSlot& slot,
                         const MacroPalette& pal) {
  FlowRow row(p, x, y, width);
  row.button("Recompute scenarios", !slot.rx, "risk:recompute_model", {}, pal);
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

void risk_report_controls(FlowRow& row, const RiskSlot& slot, const MacroPalette& pal) {
  // The caveat wraps within the row: the button follows its last line when it fits there.
  row.wrapped_label(kReportCaveat, kBodyPt, pal.text);
  row.button("Recompute report", !slot.rx, "risk:recompute_report", {}, pal);
  if (slot.rx) row.spinner(pal);
}

float risk_report_block(MacroPainter& p, float x, float y, float width, const RiskSlot& slot, RiskViewState& view,
                        const MacroPalette& pal) {
  const float y0 = y;
  FlowRow controls(p, x, y, width);
  risk_report_controls(controls, slot, pal);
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
  FittedReport& f = view.fitted;
  const float room = width - 16;
  if (f.generation != slot.generation || f.room != room || f.measure != reinterpret_cast<const void*>(p.measure) ||
      f.titles.size() != r.blocks.size()) {
    f = FittedReport{slot.generation, room, reinterpret_cast<const void*>(p.measure), {}, {}};
    for (const macro::CardSection& b : r.blocks) {
      // A long title wraps under its fold mark, shown whole like the lines.
      std::vector<FittedLine> rows;
      wrap_rows(p, b.title, room, kButtonPt, FontFamily::Proportional, rows);
      f.titles.push_back(std::move(rows));
    }
    f.lines.resize(r.blocks.size());
  }
  // Section headers are written at the button size; every header and every line label
  // stands the page's item spacing (kLineGap) under the item before it.
  const float th = macro_line_height(kButtonPt), lh = macro_line_height(kLinePt);
  for (size_t i = 0; i < r.blocks.size(); ++i) {
    const macro::CardSection& b = r.blocks[i];
    const auto it = view.blocks_open.find(i);
    const bool open = it != view.blocks_open.end() && it->second;
    if (i > 0) y += kLineGap;
    macro_fold_mark(p, x, y + (th - 16) / 2 + 1, open, pal);
    const std::vector<FittedLine>& title = f.titles[i];
    p.hit(macro_format("risk:block:{}", uint64_t(i)), {x, y, width, th * float(title.size())});
    // Tab reaches each block's header and Enter or Space opens it, as a click does.
    macro_link_control(p, b.title);
    for (const FittedLine& row : title) {
      p.text_measured(x + 16, y, row.text, row.width, kButtonPt, pal.text);
      y += th;
    }
    if (!open) continue;
    if (!f.lines[i]) {
      // Each line one label, wrapped at the room it has; its rows kept until the report or the width changes.
      std::vector<std::vector<FittedLine>> labels;
      labels.reserve(b.lines.size());
      for (const std::string& line : b.lines) {
        std::vector<FittedLine> rows;
        wrap_rows(p, line, room, kLinePt, FontFamily::Monospace, rows);
        labels.push_back(std::move(rows));
      }
      f.lines[i] = std::move(labels);
    }
    for (const std::vector<FittedLine>& label : *f.lines[i]) {
      y += kLineGap;
      for (const FittedLine& l : label) {
        p.text_measured(x + 16, y, l.text, l.width, kLinePt, pal.text, FontFamily::Monospace);
        y += lh;
      }
    }
  }
  return y - y0;
}

}  // namespace qx::macro_ui
