/*
 * Both functions work from the shared worker state. When the gate blocks, it stacks its notice,
 * button and note downward from y and reports their summed height, so the caller can place what
 * follows. The button's id is the string the click handler matches, so the two must change
 * together.
 */
#include "macro/ui/quotes/gate.hpp"

#include "macro/ui/kit/blocks.hpp"
#include "macro/ui/kit/charts.hpp"
#include "macro/ui/kit/grid.hpp"
#include "macro/ui/kit/text.hpp"

namespace qx::macro_ui {

bool macro_quotes_gate(MacroPainter& p, float x, float y, float width, const MacroQuotesState& q,
                       std::string_view content, const MacroPalette& pal, float& height) {
  height = 0;
  const QuoteWorkerStatus st = macro_quotes_status(q);
  if (st.kind == QuoteWorkerStatusKind::Off) {
    height = macro_unavailable_wrapped(
        p, x, y, width, macro_format("Live market data is switched off here. {} is Unavailable.", content), pal);
    return false;
  }
  // Starting and Waiting pass too, so a page must cope with a board that holds no quotes yet.
  if (st.kind != QuoteWorkerStatusKind::Stopped) return true;
  float h = macro_unavailable_wrapped(
      p, x, y, width,
      macro_format("Schwab market data is not available: {}. {} is Unavailable; nothing is estimated in its place.",
                   st.text, content),
      pal);
  h += 6;
  h += macro_standard_button(p, x, y + h, "Retry", "quotes:retry")[1] + 6;
  h += macro_paint_wrapped(p, x, y + h, width, kQuotesLoginNote, kSmallPt, pal.weak_text);
  height = h;
  return false;
}

bool macro_quotes_gate_click(MacroQuotesState& q, std::string_view hit_id) {
  if (hit_id != "quotes:retry") return false;
  // A worker still running is kept, and the ensure call below then starts nothing.
  if (q.worker && q.worker->shared && q.worker->shared->finished.load()) macro_quotes_drop_worker(q);
  macro_quotes_ensure_worker(q);
  return true;
}

}  // namespace qx::macro_ui
