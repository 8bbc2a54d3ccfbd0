/*
 * Paints the supply graph's card and handles its clicks, with the state between passes kept in the
 * tab's GraphWorkerSlot. The head starts and polls the worker and draws the archive's part; the
 * tail refreshes the shock estimate when asked and draws it. Input setters only store a value and
 * raise the recompute flag, so several changes before a tail pass cost one estimate. Painting
 * helpers return the height they used, and the callers stack items by adding those heights and a
 * line gap.
 */
#include "macro/ui/pages/graph/page.hpp"

#include <algorithm>
#include <cmath>
#include <functional>
#include <set>

#include "macro/core/dates.hpp"
#include "macro/ui/kit/blocks.hpp"
#include "macro/ui/kit/charts.hpp"
#include "macro/ui/kit/grid.hpp"
#include "macro/ui/kit/text.hpp"
#include "macro/ui/pages/graph/tables.hpp"
#include "macro/ui/pages/graph/view.hpp"
#include "macro/ui/pages/pages.hpp"
#include "macro/ui/shell/shell.hpp"

namespace qx::macro_ui {

namespace {

// The card's lines are the page's plain labels, in its body style.
constexpr float kTextPt = kBodyPt;
// Indexed by section number as in kGraphSectionTitles: consumers (1) and sectors (3) start open,
// traffic (0) and producers (2) start folded. A new section needs an entry here and a change to
// the modulus in graph_section_open.
constexpr bool kSectionOpenAtFirst[] = {false, true, false, true};

// Text lines (split at line breaks) wrapped to the width.
float paint_lines(MacroPainter& p, float x, float y, float width, std::string_view text, float size, Rgba c) {
  float h = 0;
  size_t at = 0;
  // The test is <= so that text after the last break still counts as a line when it is empty:
  // "a\n" takes two lines and an empty text takes one. The loop ends because the last line sets at
  // to size + 1.
  while (at <= text.size()) {
    size_t nl = text.find('\n', at);
    if (nl == std::string_view::npos) nl = text.size();
    const std::string_view line = text.substr(at, nl - at);
    // A blank line is given a full line's height explicitly, which keeps paragraph breaks visible.
    h += line.empty() ? macro_line_height(size) : macro_paint_wrapped(p, x, y + h, width, line, size, c);
    at = nl + 1;
  }
  return h;
}

// A wrapped label whose whole extent shows `tip` on hover.
float tipped(MacroPainter& p, float x, float y, float width, std::string_view text, std::string tip, std::string id,
             const MacroPalette& pal) {
  const float h = macro_paint_wrapped(p, x, y, width, text, kTextPt, pal.text);
  // Measured as a single line, so a label that wraps is wider than the limit and the hover area
  // takes the full width; a short label gets only its own width.
  p.hit(std::move(id), {x, y, std::min(width, p.measure(text, kTextPt, {})), h}, std::move(tip));
  // Must directly follow p.hit, since it changes the newest hit in the list.
  p.hits.back().tooltip_width = kGraphTooltipWidth;
  return h;
}

// A section's title: the toolkit's collapsing header, the title a plain label; a click
// folds it ("graph:section:<n>"). Its body stands the page's item spacing under it.
float section_title(MacroPainter& p, float x, float y, float width, size_t n, bool open) {
  return macro_collapsing_header(p, x, y, width, kGraphSectionTitles[n], open,
                                 macro_format("graph:section:{}", uint64_t(n))) +
         kLineGap;
}

float reload_row(MacroPainter& p, float x, float y, const GraphWorkerSlot& slot, const MacroPalette& pal) {
  // An engaged rx marks a run in progress; graph_page_click refuses a reload on the same
  // condition.
  const bool running = slot.rx.has_value();
  const auto [w, h] = macro_standard_button(p, x, y, kGraphReload, "graph:reload", !running);
  if (running) macro_spinner(p, x + w + 16, y + h / 2, 7, pal);  // while a run is outstanding
  return h;
}

std::string lake_now_root(const MacroTabState& s) {
  return analysis_lake_root(s);
}

int64_t wall_now(const MacroTabState& s) {
  // Without a clock callback the worker is given 0 as the time.
  return s.wall_now_ns ? s.wall_now_ns() : 0;
}

}  // namespace

bool graph_section_open(const MacroTabState& s, size_t section) {
  // The key is "graph:<n>", not the click id "graph:section:<n>". An entry exists only after a
  // click has stored one; until then the default applies.
  const auto it = s.blocks_open.find(macro_format("graph:{}", uint64_t(section)));
  return it != s.blocks_open.end() ? it->second : kSectionOpenAtFirst[section % 4];
}

std::string graph_summary_text(const SupplyGraph& g) {
  // Sets count each code once however many edges it has: edges A to X, A to Y and B to X give 2
  // producers and 2 consumers. A code that both exports and imports is counted on both sides.
  std::set<int64_t> producers, consumers;
  for (const macro::TradeEdge& e : g.edges) {
    producers.insert(e.exporter);
    consumers.insert(e.importer);
  }
  const uint64_t chokepoints = g.nodes.chokepoints.size();
  const std::string edges = macro_format(
      "Edges: UN Comtrade public preview, annual {} imports by partner, {} files parsed ({} empty or unreadable), {} "
      "edges. Node state: IMF PortWatch ({} chokepoints), EIA, USDA WASDE, Yahoo sector ETFs; lake rows read {}. "
      "Routing through chokepoints is a written assumption, not data.",
      int64_t(g.archive.year), g.archive.files_parsed, uint64_t(g.archive.notes.size()), uint64_t(g.edges.size()),
      chokepoints, g.nodes.lake_rows_read);
  // The sector count is a constant of the written mapping, unlike the other counts, which come
  // from the graph.
  return macro_format("{} Built in {:.0f} ms. Nodes: {} producers, {} chokepoints, {} consumers, {} sectors.", edges,
                      g.build_ms, uint64_t(producers.size()), chokepoints, uint64_t(consumers.size()),
                      uint64_t(kGraphSectorNodes));
}

std::string graph_shock_line(const macro::ShockEstimate& e) {
  // The input holds shares from 0 to 1 while the text shows percent, so a closure of 0.4 prints as
  // 40%.
  return macro_format("Shock: {} {:.0f}% closed, {:.0f}% re-routed -> {:.1f}% of the exposed cargo stopped.",
                      macro::chokepoint_name(e.input.chokepoint), e.input.closure * 100, e.input.bypass * 100,
                      shock_stopped_pct(e.input.closure, e.input.bypass));
}

std::string graph_episode_line(const macro::EpisodeEtfMoves& e) {
  std::string moves;
  for (const macro::EtfMove& m : e.etf_moves) {
    if (!moves.empty()) moves += "  ";
    moves += macro_format("{} {:+.1f}%", m.symbol, m.move_pct);
  }
  return macro_format("Recorded analogue, ONE episode, not a forecast: collapse from {} ({} to {}): {}",
                      macro::format_day_iso(e.episode.start_day), macro::format_day_iso(e.before_day),
                      macro::format_day_iso(e.after_day), moves);
}

void graph_pick_chokepoint(GraphWorkerSlot& slot, macro::Chokepoint c) {
  // Picking the current chokepoint again leaves the flag alone, so an unchanged choice costs no
  // new estimate.
  if (c == slot.chokepoint) return;
  slot.chokepoint = c;
  slot.recompute = true;
}

void graph_set_closed_pct(GraphWorkerSlot& slot, float pct) {
  if (std::isnan(pct)) return;  // the toolkit's sum of a typed "*1e999" on 0: no number to keep
  // Infinity is brought to the limits here, but NaN would pass through the clamp and then differ
  // from every stored value, raising the flag each time; hence the test above.
  pct = std::clamp(pct, 0.0f, 100.0f);
  if (pct == slot.closed_pct) return;
  slot.closed_pct = pct;
  slot.recompute = true;
}

void graph_set_rerouted_pct(GraphWorkerSlot& slot, float pct) {
  if (std::isnan(pct)) return;  // the toolkit's sum of a typed "*1e999" on 0: no number to keep
  pct = std::clamp(pct, 0.0f, 100.0f);
  if (pct == slot.rerouted_pct) return;
  slot.rerouted_pct = pct;
  slot.recompute = true;
}

// Every false return comes before the first write, so a failed call leaves the inputs as they
// were.
bool graph_use_recorded_closure(GraphWorkerSlot& slot) {
  if (!slot.result) return false;
  for (const macro::ChokepointState& st : slot.result->nodes.chokepoints) {
    if (st.chokepoint != slot.chokepoint) continue;
    const std::optional<double> m = traffic_missing_share(st);
    if (!m) return false;
    // With a 7-day mean of 30 and a baseline of 120 the missing share is 0.75, stored as 75
    // because the slot holds percent.
    slot.closed_pct = float(*m * 100);
    slot.rerouted_pct = 0;
    slot.recompute = true;
    return true;
  }
  return false;
}

void graph_recompute(GraphWorkerSlot& slot) {
  // A request made before a graph exists keeps its flag and is served once there is a result.
  if (!slot.recompute || !slot.result) return;
  // Percent becomes a share here, 40 to 0.4. The braces fill ShockInput by position: closure,
  // bypass, chokepoint.
  slot.shock = macro::chokepoint_shock_estimate(
      *slot.result, macro::ShockInput{double(slot.closed_pct) / 100, double(slot.rerouted_pct) / 100, slot.chokepoint});
  slot.recompute = false;
}

float graph_card_head(MacroPainter& p, MacroTabState& s, float x, float y0, float in, const MacroPalette& pal) {
  GraphWorkerSlot& g = s.graph;
  // The automatic start waits for the lake and is skipped once started is set; later runs come
  // from the reload click.
  if (macro_lake_done(s) && !g.started)
    graph_worker_start(g, s.spawn, s.repaint, s.graph_job, lake_now_root(s), wall_now(s));
  // Polled before anything is drawn, so the reload row, the error and the result below all show
  // the same state of the slot.
  graph_worker_poll(g);
  float y = y0 + reload_row(p, x, y0, g, pal) + kLineGap;
  // An error does not end the pass: a result still in the slot is drawn under it.
  if (g.error) y += macro_paint_wrapped(p, x, y, in, *g.error, kTextPt, kGraphErrorColour) + kLineGap;
  if (!g.result) {
    p.text(x, y, g.rx ? kGraphRunning : kGraphIdle, kTextPt, pal.text);
    return y + macro_line_height(kTextPt) - y0;
  }
  const SupplyGraph& r = *g.result;
  y += macro_paint_wrapped(p, x, y, in, graph_summary_text(r), kTextPt, pal.text) + kLineGap;
  if (r.edges.empty()) y += macro_paint_wrapped(p, x, y, in, kGraphNoEdges, kTextPt, kGraphNoteColour) + kLineGap;
  for (size_t i = 0; i < std::min(kGraphExclusionsShown, r.nodes.notes.size()); ++i)
    y += macro_paint_wrapped(p, x, y, in, "excluded: " + r.nodes.notes[i], kTextPt, kGraphNoteColour) + kLineGap;
  const bool open = graph_section_open(s, 0);
  y += section_title(p, x, y, in, 0, open);
  if (open) y += graph_grid(p, x, y, in, traffic_table_rows(r), "graph:traffic", pal) + kLineGap;
  // Every item above stands the page's item spacing over the next; the inputs' row that
  // follows takes that spacing under the last one itself.
  return y - kLineGap - y0;
}

float graph_card_tail(MacroPainter& p, MacroTabState& s, float x, float y0, float in, const MacroPalette& pal) {
  GraphWorkerSlot& g = s.graph;
  // Runs before the shock is read, so changed inputs show in this same pass.
  graph_recompute(g);
  if (!g.result || !g.shock) return 0;
  const macro::ShockEstimate& e = *g.shock;
  {
    float y = y0;
    y += macro_paint_wrapped(p, x, y, in, kGraphCaveat, kTextPt, kGraphNoteColour) + kLineGap;
    y += macro_paint_wrapped(p, x, y, in, graph_shock_line(e), kTextPt, pal.text) + kLineGap;
    // The selection changed by graph_view_click goes in here, and the text that comes back
    // replaces the hint.
    const GraphViewResult view = supply_graph_view(p, x, y, in, e, g.selection, pal);
    y += view.height + kLineGap;
    if (view.text)
      y += paint_lines(p, x, y, in, *view.text, kTextPt, pal.text);
    else
      y += macro_paint_wrapped(p, x, y, in, kGraphHint, kSmallPt, pal.weak_text);
    y += kLineGap;
    y += graph_grid(p, x, y, in, graph_commodity_rows(e), "graph:commodities", pal) + kLineGap;
    for (size_t n = 1; n <= 3; ++n) {
      const bool open = graph_section_open(s, n);
      y += section_title(p, x, y, in, n, open);
      // A folded section has already added its gap inside section_title, so skipping the rest
      // keeps the spacing even.
      if (!open) continue;
      if (n == 1) y += graph_grid(p, x, y, in, graph_importer_rows(e), "graph:importers", pal);
      if (n == 2) y += graph_grid(p, x, y, in, graph_exporter_rows(e), "graph:exporters", pal);
      if (n == 3) {
        const GraphRows rows = graph_sector_rows(e);
        y += graph_grid(p, x, y, in, rows, "graph:sectors", pal);
        // One row means the header alone, so no sector is linked to this shock and a sentence says
        // so.
        if (rows.size() == 1)
          y += kLineGap + macro_paint_wrapped(p, x, y + kLineGap, in, kGraphNoSector, kTextPt, pal.text);
      }
      y += kLineGap;
    }
    if (e.us_crude_cover) {
      const macro::ShockMetric& m = *e.us_crude_cover;
      y += tipped(p, x, y, in, macro_format("{}: {:.0f} {} (hover for inputs)", m.label, m.value, m.unit),
                  macro::metric_plain_text(m), "graph:cover", pal) +
           kLineGap;
    }
    for (size_t i = 0; i < e.ending_stocks.size(); ++i) {
      const macro::ShockMetric& m = e.ending_stocks[i];
      y += tipped(p, x, y, in, macro_format("{}: {:.2f}%", m.label, m.value), macro::metric_plain_text(m),
                  macro_format("graph:share:{}", uint64_t(i)), pal) +
           kLineGap;
    }
    if (e.episodes.empty()) {
      y += macro_paint_wrapped(p, x, y, in, kGraphNoEpisode, kTextPt, pal.text) + kLineGap;
    } else {
      for (size_t i = 0; i < e.episodes.size(); ++i)
        y += tipped(p, x, y, in, graph_episode_line(e.episodes[i]), std::string(kGraphEpisodeTip),
                    macro_format("graph:episode:{}", uint64_t(i)), pal) +
             kLineGap;
    }
    // One plain label per note, each an item of the card like the lines above it; the last
    // one ends the card.
    for (const std::string& note : e.notes) y += macro_paint_wrapped(p, x, y, in, note, kTextPt, pal.text) + kLineGap;
    // Each item above adds a gap after itself; the last one is taken off, as the card ends there.
    return y - kLineGap - y0;
  }
}

float graph_page(MacroPainter& p, MacroTabState& s, float width, const MacroPalette& pal) {
  // One card: the archive's lines, then (where the window places the shock inputs) the
  // estimate.
  return macro_framed_card(p, 0, width, pal, [&](float x, float y0, float in) {
    const float head = graph_card_head(p, s, x, y0, in, pal);
    // The head must run first: it polls the worker and its height places the tail. The gap between
    // them is counted only when the tail drew something.
    const float tail = graph_card_tail(p, s, x, y0 + head + kLineGap, in, pal);
    return tail > 0 ? head + kLineGap + tail : head;
  });
}

// Returns true only when the click was used. Ids that are neither the reload nor a section go to
// the graph view with the current selection.
bool graph_page_click(MacroTabState& s, std::string_view id) {
  if (!id.starts_with("graph:")) return false;
  if (id == "graph:reload") {
    if (s.graph.rx) return false;
    graph_worker_start(s.graph, s.spawn, s.repaint, s.graph_job, lake_now_root(s), wall_now(s));
    return true;
  }
  if (id.starts_with("graph:section:")) {
    const std::string_view n = id.substr(14);
    // The prefix is 14 characters long, and exactly one digit from 0 to 3 may follow, which keeps
    // the index within the titles.
    if (n.size() != 1 || n[0] < '0' || n[0] > '3') return false;
    const size_t k = size_t(n[0] - '0');
    // The right side of an assignment is evaluated first, so graph_section_open looks before
    // operator[] inserts a false entry. In the other order, the first click on section 1, open by
    // default, would store true and not fold it.
    s.blocks_open[macro_format("graph:{}", uint64_t(k))] = !graph_section_open(s, k);
    return true;
  }
  return graph_view_click(s.graph.selection, id);
}

}  // namespace qx::macro_ui
