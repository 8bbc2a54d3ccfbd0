/*
 * Lays out the Risk page from top to bottom and handles its clicks. On each call risk_page starts
 * the model worker if it is due, polls it and paints what the state holds by then, adding each
 * block's height to y. The report worker follows the same pattern but starts only once its section
 * is open. risk_page_click changes only the state in MacroTabState, such as the open sections, the
 * choices and the worker slots, and the next paint shows the result.
 */
#include "macro/ui/pages/risk/risk.hpp"

#include <charconv>

#include "macro/core/numbers.hpp"
#include "macro/ui/kit/blocks.hpp"
#include "macro/ui/kit/grid.hpp"
#include "macro/ui/kit/text.hpp"
#include "macro/ui/pages/pages.hpp"
#include "macro/ui/pages/risk/cards.hpp"
#include "macro/ui/pages/risk/ladders.hpp"
#include "macro/ui/pages/risk/matrix.hpp"
#include "macro/ui/shell/shell.hpp"
#include "macro/ui/shell/state.hpp"

namespace qx::macro_ui {

namespace {

constexpr float kSectionPt = 15.0f;

// The whole rest of the id has to be a number that fits: "risk:block:3" gives 3, while an empty
// rest, "3x", "-1" or an overflowing number gives none.
std::optional<size_t> index_after(std::string_view id, std::string_view prefix) {
  if (!id.starts_with(prefix)) return std::nullopt;
  const std::string_view n = id.substr(prefix.size());
  size_t i = 0;
  const auto [end, ec] = std::from_chars(n.data(), n.data() + n.size(), i);
  if (ec != std::errc{} || end != n.data() + n.size()) return std::nullopt;
  return i;
}

}  // namespace

// The heading names the VIX +10 shock whatever o holds, so the caller must pass that scenario;
// risk_page passes the first partial one.
std::string risk_vix_copy_text(const ScenarioOutcome& o) {
  std::string t = macro_format("If VIX +10 points (HYPOTHETICAL, partial effect): {}\n", o.band_text);
  for (const SectorMove& m : o.sectors)
    t += macro_format("  {} {}%\n", risk_sector_label(m.name), macro::format_fixed(m.move_pct, 2, true));
  return t + std::string(kVixSource);
}

std::string_view risk_status_copy_name(uint8_t kind) {
  return kind == 0 ? "in fit range" : kind == 1 ? "TAIL SHOCK" : "EXTRAPOLATED";
}

std::string risk_matrix_copy_text(std::span<const ScenarioOutcome> list) {
  std::string t = "Scenario matrix (percent move of the sector ETF, HYPOTHETICAL)\n";
  for (const ScenarioOutcome& o : list) {
    t += macro_format("{} [{}]: ", o.short_label, risk_status_copy_name(o.worst_status));
    // Gives "XLE Energy +1.2, XLF Financials -0.4"; the unit stands only in the heading.
    for (size_t i = 0; i < o.sectors.size(); ++i)
      t += (i ? ", " : "") + risk_sector_label(o.sectors[i].name) + " " +
           macro::format_fixed(o.sectors[i].move_pct, 1, true);
    t += "\n";
  }
  return t;
}

float risk_page(MacroPainter& p, MacroTabState& s, float width, const MacroPalette& pal) {
  const bool lake_done = macro_lake_done(s);
  const std::string root = analysis_lake_root(s);
  // This runs at each paint, so the started flag is what keeps the worker from being started
  // again. Nothing starts before the lake has been read.
  if (lake_done && !s.model.started) model_worker_start(s.model, s.spawn, s.repaint, s.model_job, root);
  model_worker_poll(s.model);
  RiskViewState& v = s.risk_view;
  const CopyClock clock{s.ui_now_s, &s.copied_at};

  // The row, then what follows it the page's item spacing under it (no gap of its own).
  float y = risk_recompute_row(p, 0, 0, width, s.model, pal) + kLineGap;
  // Without a card one row stands in for the cards: loading while the lake is read, then the error
  // if the fit failed, otherwise the fitting row. An error is not shown while a card exists.
  if (!s.model.card) {
    if (!lake_done)
      y += macro_lake_loading_row(p, 0, y, pal);
    else if (s.model.error)
      y += macro_unavailable_line(p, 0, y, *s.model.error, pal);
    else
      y += model_fitting_row(p, 0, y, pal);
    y += kCardGap;
  } else {
    const ModelCard& card = *s.model.card;
    if (!card.partial.empty()) {
      const std::string copy = risk_vix_copy_text(card.partial.front());
      // The framed card hands the callback its inner position and width, and the callback answers
      // the height it used.
      y += macro_framed_card(p, y, width, pal, [&](float x, float cy, float w) {
        return risk_vix_shock_card(p, x, cy, w, copy, card.partial.front(), clock, pal);
      });
    }
    // The gaps before the matrix and before the ladders stand whether or not the cards
    // before them are shown.
    y += kCardGap;
    const std::vector<ScenarioOutcome>& list = v.factors_move_together ? card.comove : card.partial;
    if (!list.empty()) {
      // in.sectors is only a view, so tickers must live until the card is painted. The first
      // scenario sets the rows and their order for all columns.
      std::vector<std::string> tickers;
      for (const SectorMove& m : list.front().sectors) tickers.push_back(m.name);
      MatrixInputs in;
      in.scenarios = list;
      in.sectors = tickers;
      // Taken from the list on show, so switching between fixed and co-moving factors can change
      // the colour scale.
      in.scale = matrix_scale(list);
      in.card = &card;
      in.move_together = v.factors_move_together;
      const std::string copy = risk_matrix_copy_text(list);
      y += macro_framed_card(p, y, width, pal, [&](float x, float cy, float w) {
        // cy moves past the heading, so its start is kept to answer a height rather than a
        // position.
        const float y0 = cy;
        cy += risk_card_heading(p, x, cy, w, kMatrixTitle, kMatrixHelp, &copy, "risk_matrix", clock, pal) + 4;
        return cy + risk_scenario_matrix(p, x, cy, w, in, pal) - y0;
      });
    }
    y += kCardGap;
    y += macro_framed_card(p, y, width, pal,
                           [&](float x, float cy, float w) { return stress_ladder_card(p, x, cy, w, v, card, pal); }) +
         kCardGap;
  }

  // Polled with the section closed too, so a run goes on being followed after the user folds it.
  risk_worker_poll(s.risk);
  // The full report is a collapsing section of the page itself, not a card, closed at first.
  {
    // Its heading is strong text at 15 points.
    y += macro_collapsing_header(p, 0, y, width, kReportTitle, v.report_open, "risk:report", kSectionPt,
                                 FontFamily::Strong);
    if (v.report_open) {
      // The run starts on the first open frame once the lake has been read.
      if (lake_done && !s.risk.started) risk_worker_start(s.risk, s.spawn, s.repaint, s.risk_job, root);
      y += 6;
      if (!lake_done) y += macro_lake_loading_row(p, 0, y, pal) + 6;
      y += risk_report_block(p, 0, y, width, s.risk, v, pal);
    }
  }

  // y started at 0, so it is also the page's height.
  return y;
}

bool risk_page_click(MacroTabState& s, std::string_view id) {
  if (!id.starts_with("risk:")) return false;
  RiskViewState& v = s.risk_view;
  // Both ids are compared in full, so the last character can only be 0 or 1.
  if (id == "risk:together:0" || id == "risk:together:1") {
    v.factors_move_together = id.back() == '1';
    return true;
  }
  if (id == "risk:recompute_model") {
    // A set rx means a run is still under way; the click is then answered as not handled and the
    // run goes on.
    if (s.model.rx) return false;
    // The fresh slot drops the old card and error, so the page shows the fitting row until the new
    // result arrives.
    s.model = ModelSlot{};
    model_worker_start(s.model, s.spawn, s.repaint, s.model_job, analysis_lake_root(s));
    return true;
  }
  if (id == "risk:recompute_report") {
    if (s.risk.rx) return false;
    risk_worker_start(s.risk, s.spawn, s.repaint, s.risk_job, analysis_lake_root(s));
    return true;
  }
  if (id == "risk:report") {
    v.report_open = !v.report_open;
    return true;
  }
  if (auto i = index_after(id, "risk:block:")) {
    v.blocks_open[*i] = !v.blocks_open[*i];
    return true;
  }
  if (id == "risk:ladder:basket") {
    v.ladder_choice.reset();
    return true;
  }
  if (auto i = index_after(id, "risk:ladder:pick:")) {
    // The ticker is kept rather than the index, so the choice does not depend on the order of
    // exposures in a later card. A pick without a card or past the end changes nothing but still
    // counts as handled.
    if (s.model.card && *i < s.model.card->exposures.size()) v.ladder_choice = s.model.card->exposures[*i].name;
    return true;
  }
  return false;
}

}  // namespace qx::macro_ui
