/*
 * Lays out the regime page top to bottom and builds its texts and the label that marks the current
 * regime. Control enters at regime_page, which paints a loading row or a failure message, or hands
 * the loaded run to ready; each painter there returns its height, and ready adds it to one running
 * y. The chosen rank method lives in the tab state: regime_page_click writes it, and the next
 * paint uses it to choose the rank groups, the current label and the caption together. Those three
 * helpers treat an unknown method number as the sign rule, so they stay in agreement.
 */
#include "macro/ui/pages/regime/regime.hpp"
#include "core/helpers.hpp"

#include <algorithm>

#include "macro/ui/kit/blocks.hpp"
#include "macro/ui/kit/grid.hpp"
#include "macro/ui/kit/text.hpp"
#include "macro/ui/pages/regime/cards.hpp"
#include "macro/ui/pages/regime/tables.hpp"
#include "macro/ui/pages/risk/cards.hpp"
#include "macro/ui/shell/state.hpp"
#include "macro/ui/workers/provenance.hpp"

namespace qx::macro_ui {
namespace {

constexpr Rgba kGrey = rgba(160, 160, 160);
constexpr std::string_view kSecondViewsNote =
    "Both second views are unsupervised and fitted on the full recorded sample: past states describe history, they "
    "are not a signal that could have been traded. The factor vector is growth change, inflation change, growth rate "
    "and inflation rate.";
constexpr std::string_view kCaption =
    "Cell = rank and mean excess return per month over {}, in the month AFTER a month carrying that label {}. Total "
    "return from the adjusted close, which is rewritten at every dividend (latest-vintage basis, price history only). "
    "Sectors with fewer than {} labelled months are shown but not ranked; XLRE and XLC start in 2015 and 2018. Hover "
    "a cell for months, t-statistic and hit rate. This describes the past; it is not a forecast.";

// Joins the component labels with commas, so labels A and B give "A, B". A failed nowcast and a
// successful one with an empty component list get different wording.
std::string side_text(const std::expected<macro::Nowcast, std::string>& n) {
  if (!n) return "no usable components";
  std::string out;
  for (const macro::NowcastComponent& c : n->components) out += (out.empty() ? "" : ", ") + c.label;
  return out.empty() ? std::string("no component") : out;
}

// A folding section: its title row, and its body while open, the page's item spacing
// under the title as under any item; the caller spaces what follows.
template <class Body>
float fold(MacroPainter& p, float y, float width, const MacroTabState& s, std::string_view title, std::string_view key,
           Body body, const MacroPalette& pal) {
  // Open state is looked up by key, not by title, so a title that changes with the data keeps its
  // fold state. The false passed here and to the header is the default for a key with no stored
  // entry, and both calls need the same value.
  const bool open = macro_fold_open(s.blocks_open, key, false);
  float h = macro_fold_header(p, 0, y, width, title, key, false, open, pal);
  // The body is indented 16 points and loses the same 16 from its width, which keeps its right
  // edge at the page's. It must return its own height, and a closed section never runs it.
  if (open) h += kLineGap + body(16.0f, y + h + kLineGap, width - 16);
  return h;
}

// Returns a reference into the run, valid only while the run lives.
const std::vector<macro::RegimeSectorRanks>& groups_of(const macro::RegimeRun& run, uint8_t method) {
  if (method == uint8_t(RegimeRankMethod::Hmm)) return run.ranks_by_state;
  if (method == uint8_t(RegimeRankMethod::Kmeans)) return run.ranks_by_cluster;
  return run.ranks_by_quadrant;
}

// Returns the full page height. The final section adds no gap after itself, while earlier items
// include the gap to the next one.
float ready(MacroPainter& p, MacroTabState& s, const macro::RegimeRun& run, float width, const MacroPalette& pal) {
  float y = 0;
  y += macro_small_text(p, 0, y, width,
                        macro_format("Inputs: {}. Cutoff {}. Computed in {:.0f} ms on the load worker.",
                                     regime_inputs_text(run), timestamp_text(run.cutoff), run.elapsed_ms),
                        pal) +
       kLineGap;
  // The cards take the sign-rule label whatever rank method is selected; the selection affects
  // only the rank table and its caption.
  const std::optional<std::string> quadrant = regime_current_label(run, uint8_t(RegimeRankMethod::Rule));
  const std::string line = regime_line_text(run);
  // The clock holds a pointer to the tab's copied-at times, so it must not outlive the tab state.
  const CopyClock clock{s.ui_now_s, &s.copied_at};
  // Above the threshold the cards sit side by side and the taller one sets the next y. At width
  // 1000 the left card gets 540 points and the right one starts at 548 with 452.
  if (width > kRegimeWide) {
    const float sw = regime_scatter_width(width);
    const float left = regime_quadrant_card(p, 0, y, sw, line, run, quadrant, pal, clock);
    const float right = regime_method_cards(p, sw + 8, y, width - sw - 8, run, quadrant, pal);
    y += std::max(left, right) + kCardGap;
  } else {
    y += regime_quadrant_card(p, 0, y, width, line, run, quadrant, pal, clock) + 6;
    y += regime_method_cards(p, 0, y, width, run, quadrant, pal) + kCardGap;
  }
  y += fold(
           p, y, width, s, "Growth and inflation inputs (the numbers behind the regime)", "regime_inputs",
           [&](float x, float by, float w) { return regime_inputs_section(p, x, by, w, run, pal); }, pal) +
       kLineGap;
  // Without an HMM summary the section is left out altogether, title included.
  if (const auto* h = std::get_if<macro::HmmSummary>(&run.hmm))
    y += fold(
             p, y, width, s, "HMM state profiles", "regime_hmm",
             [&](float x, float by, float w) { return hmm_state_profiles_list(p, x, by, w, *h, pal); }, pal) +
         kLineGap;
  y += macro_paint_wrapped(p, 0, y, width, kSecondViewsNote, kBodyPt, kGrey) + kLineGap;
  y += fold(
      p, y, width, s, macro_format("Last {} as a table", core::count_text(run.recent_months.size(), "month")),
      "regime_months", [&](float x, float by, float w) { return regime_history_table(p, x, by, w, run, pal); }, pal);
  y += 4;
  p.text(0, y, kRegimeRankHeading, 15.5f, pal.text, FontFamily::Strong);
  y += macro_line_height(15.5f) + kLineGap;  // the method row is the next item
  y += regime_rank_method_selector(p, 0, y, s.rank_method, pal) + kLineGap;
  const std::vector<macro::RegimeSectorRanks>& groups = groups_of(run, s.rank_method);
  // The method selector above and the caption below are painted even with no groups, so the reader
  // can still switch to another labelling.
  if (!groups.empty()) {
    const std::vector<GridRow> rows = regime_sector_rank_rows(groups, regime_current_label(run, s.rank_method),
                                                              macro::regime_sectors_short_names(), pal);
    y += macro_grid(p, 0, y, "regime_ranks", rows, pal) + kLineGap;
  } else {
    y += macro_unavailable_line(p, 0, y, kRegimeNoRanks, pal) + kLineGap;
  }
  y += macro_small_text(p, 0, y, width, regime_rank_caption(s.rank_method), pal) + kLineGap;
  // The stored month is an exclusive end, so it is moved back before naming: midnight on 1
  // February reads as January.
  if (run.first_month)
    y += macro_small_text(p, 0, y, width,
                          macro_format("History: {} from {}.", core::count_text(run.rows_used, "monthly factor vector"),
                                       regime_month_text(regime_before(*run.first_month))),
                          pal) +
         kLineGap;
  y += fold(
      p, y, width, s, "Input series in the lake", "regime_series",
      [&](float x, float by, float w) { return input_series_list(p, x, by, w, run, pal); }, pal);
  return y;
}

}  // namespace

std::string regime_inputs_text(const macro::RegimeRun& run) {
  return macro_format("growth from {}; inflation from {}", side_text(run.current.growth),
                      side_text(run.current.inflation));
}

std::string regime_line_text(const macro::RegimeRun& run) {
  if (const auto* why = std::get_if<std::string>(&run.factors)) return macro_format("Regime unavailable: {}", *why);
  const macro::FactorPair& f = std::get<macro::FactorPair>(run.factors);
  return macro_format(
      "Regime now: {}. Growth change {:+.3f} pp, inflation change {:+.3f} pp (sign rule on rate changes, no "
      "probability). Inputs: {}. Descriptive, not a forecast.",
      macro::regime_quadrant_text(f.quadrant), f.growth.value, f.inflation.value, regime_inputs_text(run));
}

// The text must equal a rank group's label exactly, because the rank table finds the current
// column by string comparison. States and clusters are stored from 0 and shown from 1, so index 1
// reads "State 2". Empty means no column is marked.
std::optional<std::string> regime_current_label(const macro::RegimeRun& run, uint8_t method) {
  if (method == uint8_t(RegimeRankMethod::Hmm)) {
    const auto* h = std::get_if<macro::HmmSummary>(&run.hmm);
    // The empty check must come before regime_latest_state, whose result is meaningful only for at
    // least one probability.
    if (!h || h->probabilities_now.empty()) return std::nullopt;
    return macro_format("State {}", uint64_t(regime_latest_state(h->probabilities_now) + 1));
  }
  if (method == uint8_t(RegimeRankMethod::Kmeans)) {
    const auto* k = std::get_if<macro::KMeansSummary>(&run.kmeans);
    if (!k) return std::nullopt;
    return macro_format("Cluster {}", k->nearest + 1);
  }
  if (const auto* f = std::get_if<macro::FactorPair>(&run.factors)) return macro::regime_quadrant_text(f->quadrant);
  return std::nullopt;
}

std::string regime_rank_caption(uint8_t method) {
  const bool fitted = method == uint8_t(RegimeRankMethod::Hmm) || method == uint8_t(RegimeRankMethod::Kmeans);
  return macro_format(kCaption, "SPY",
                      fitted ? "(labels from models fitted on the full recorded sample, not point-in-time)"
                             : "(labels use only information public at the month end)",
                      kRegimeThinMonths);
}

// The comparison is strict and matches the one in ready: at exactly 880 the card takes the full
// width and the cards stack. Changing one test without the other would break the layout.
float regime_scatter_width(float width) {
  return width > kRegimeWide ? width * 0.54f : width;
}

// A missing snapshot means still loading, a string means the run failed and gives the reason, and
// a null run paints nothing and has height 0.
float regime_page(MacroPainter& p, MacroTabState& s, float width, const MacroPalette& pal) {
  if (!s.snapshot) return macro_lake_loading_row(p, 0, 0, pal);
  if (const auto* why = std::get_if<std::string>(&s.snapshot->regime)) {
    float y = macro_unavailable_wrapped(p, 0, 0, width, *why, pal) + kLineGap;
    y += macro_paint_wrapped(p, 0, y, width, kRegimeFailedNote, kBodyPt, pal.text);
    return y;
  }
  const auto& run = std::get<std::shared_ptr<const macro::RegimeRun>>(s.snapshot->regime);
  if (!run) return 0;
  return ready(p, s, *run, width, pal);
}

// The prefix is 14 characters, so a length of 15 admits exactly one digit: "regime:method:2"
// selects k-means. Any other id returns false and leaves the state untouched.
bool regime_page_click(MacroTabState& s, std::string_view id) {
  if (!id.starts_with("regime:method:") || id.size() != 15) return false;
  const char c = id.back();
  if (c < '0' || c > '2') return false;
  s.rank_method = uint8_t(c - '0');
  return true;
}

}  // namespace qx::macro_ui
