/*
 * Renders a stress study as a text card without recomputing its numbers. The shock checks are read
 * first, since they decide the wording for every sector: one shock beyond the fit range withdraws
 * the bands, while a tail shock keeps them but may add a warning to the calm-day band. The body is
 * gathered in a vector in reading order (shocks, model members, sectors, basket, timing) and then
 * written out, with the analogue summary last. Only the heading and the regime line reach the sink
 * before that.
 */
#include "macro/risk/ladder.hpp"

#include <algorithm>
#include <cmath>
#include <vector>

#include "core/helpers.hpp"
#include "macro/core/numbers.hpp"

namespace qx::macro {

namespace {

std::string sgn(double v, int dp) {
  return format_fixed(v, dp, true);
}

// Horizons of 0 and 1 both read as one day.
std::string horizon_text(uint64_t h) {
  return h < 2 ? std::string("one day") : std::to_string(h) + " days";
}

// The factor's short name: its move text up to the first blank (VIX, 10y, USD, ...).
std::string factor_short_name(FactorId f, double shock) {
  std::string t = factor_shock_text(f, shock);
  const size_t blank = t.find(' ');
  return blank == std::string::npos ? t : t.substr(0, blank);
}

std::string join(const std::vector<std::string>& parts, std::string_view sep) {
  std::string out;
  for (size_t i = 0; i < parts.size(); ++i) {
    if (i) out += sep;
    out += parts[i];
  }
  return out;
}

}  // namespace

std::string shock_check_text(const ShockCheck& c, const AnalogueSet* analogues) {
  const std::string horizon = horizon_text(c.horizon_days);
  const std::string factor = factor_shock_text(c.factor, c.value);
  // Each rarity has its own sentence, and the empty string after the switch is reached only by a
  // value outside the three cases.
  switch (c.rarity) {
    case ShockRarity::Typical:
      return factor + " (" + horizon + ") - inside the fit range (" + format_fixed(c.sigma_multiple, 1) + " sd, " +
             core::count_text(c.days_at_least, "comparable past move") + ").";
    case ShockRarity::Rare: {
      std::string examples;
      // The factor has to match because a study can hold several shocks but one analogue set;
      // without the test a rate shock could quote VIX changes as its examples.
      if (analogues && analogues->factor == c.factor && !analogues->days.empty()) {
        std::vector<std::string> list;
        for (const auto& d : analogues->days) list.push_back(d.date + " " + sgn(d.factor_change, 1));
        examples = " (e.g. " + join(list, ", ") + ")";
      }
      return factor + " (" + horizon + ") - TAIL SHOCK: this is a " + format_fixed(c.sigma_multiple, 1) +
             " sd move for the " + std::to_string(c.n) + "-row window; only " +
             core::count_text(c.days_at_least, "past move was", "past moves were") + " at least that large" + examples +
             ". Linear estimate only.";
    }
    // The ratio compares the shock's size with the largest move in the fit: a shock of -45 against
    // a maximum of 30 prints 1.5x.
    case ShockRarity::BeyondRange:
      return factor + " over " + horizon + " - OUT OF FIT RANGE: the largest " + std::to_string(c.horizon_days) +
             "-day move of this factor in the fit window is " + format_fixed(c.max_abs, 1) +
             "; the beta is extrapolated " + format_fixed(std::fabs(c.value) / c.max_abs, 1) + "x beyond the data (" +
             format_fixed(c.sigma_multiple, 1) + " sd); no band is shown (printed as a point, marked EXTRAPOLATED).";
  }
  return {};
}

bool shock_ladder_text(TextSink& sink, std::string_view title, const StressStudy& s,
                       std::span<const DvixBucketRow> buckets) {
  if (sink.refuse("\n== " + std::string(title) + "\n")) return true;
  const std::string level = s.regime_vix ? format_fixed(*s.regime_vix, 1) : std::string("n/a");
  const char* lead_note =
      s.crisis_lead ? " (crisis betas lead)" : " (window betas lead; crisis betas are in the model range)";
  if (sink.refuse("  " + s.description + " | post-shock VIX " + level + " = " + s.regime_label + lead_note + "\n"))
    return true;

  std::vector<std::string> lines;
  // Points into the study and stays null when it has no analogues, which each later use tests for.
  const AnalogueSet* analogues = s.analogues ? &*s.analogues : nullptr;
  if (s.shock_checks.empty()) lines.emplace_back("Shock has no modelled factor.");
  for (const auto& c : s.shock_checks) lines.push_back(shock_check_text(c, analogues));
  // One factor out of range is enough to drop the bands of every sector, even if the other shocks
  // are typical. The tail flag is then forced off, so the two wordings cannot appear together.
  const bool out_of_range = std::any_of(s.shock_checks.begin(), s.shock_checks.end(),
                                        [](const ShockCheck& c) { return c.rarity == ShockRarity::BeyondRange; });
  const bool tail = !out_of_range && std::any_of(s.shock_checks.begin(), s.shock_checks.end(),
                                                 [](const ShockCheck& c) { return c.rarity == ShockRarity::Rare; });
  // Three outcomes: without a VIX shock the note says the calm band was measured only on VIX days;
  // with one it quotes the measured share; with one but no matching bucket it stays empty and
  // nothing is added.
  std::optional<std::string> calm_note;
  const bool vix_checked = std::any_of(s.shock_checks.begin(), s.shock_checks.end(),
                                       [](const ShockCheck& c) { return c.factor == FactorId::VixChg; });
  if (!vix_checked) {
    calm_note = "NOT a 95 % range here: tail shock; the walk-forward measured the calm band only on VIX days";
  } else {
    // The bucket is found by the start of its label, so rewording that label where the buckets are
    // built would silently remove the note. A calm_share of 0.62 prints as 62 %.
    for (const auto& b : buckets)
      if (b.label.starts_with("big |dVIX|")) {
        calm_note = "NOT a 95 % range here: on past days with |dVIX| >= 8 it held the realised move " +
                    format_fixed(b.calm_share * 100, 0) + " % of the time";
        break;
      }
  }
  // Names the betas behind the crisis-aware band. When the window betas lead, the post-shock VIX
  // and its regime are added if known.
  std::string member = s.crisis_lead ? "crisis betas" : "window betas";
  if (!s.crisis_lead && s.regime_vix)
    member += ", post-shock VIX " + format_fixed(*s.regime_vix, 0) + " = " + s.regime_label;
  if (!out_of_range) {
    // Copied so the lead estimate can be appended; the printed count includes it, so four member
    // labels read as 5.
    std::vector<std::string> labels = s.member_labels;
    labels.emplace_back("lead estimate");
    lines.push_back("  model range members (" + std::to_string(labels.size()) + "): " + join(labels, "; "));
  }
  // Walking the sector table rather than the study's own list fixes the print order, and a sector
  // the study lacks is passed over.
  for (const auto& sector : SECTORS) {
    const auto it = std::find_if(s.sector_ranges.begin(), s.sector_ranges.end(),
                                 [&](const SectorStressRange& r) { return r.ticker == sector.ticker; });
    if (it == s.sector_ranges.end()) continue;
    const std::string head = "  " + pad_right(it->ticker, 5) + pad_left(sgn(it->lead.central_pct, 1), 6);
    const std::string range = sgn(it->range_low_pct, 1) + " to " + sgn(it->range_high_pct, 1) + " %";
    // Leaving the loop body here also skips this sector's analogue line; only the central move and
    // the model range are shown.
    if (out_of_range) {
      lines.push_back(head + " %   EXTRAPOLATED (no band)      model range " + range);
      continue;
    }
    lines.push_back(head + " %   crisis-aware band " + sgn(it->lead.cond_low_pct, 1) + " to " +
                    sgn(it->lead.cond_high_pct, 1) + " % [conditional residual, " + member + ", 2 sd]");
    lines.push_back("               calm-day band " + sgn(it->lead.plain_low_pct, 1) + " to " +
                    sgn(it->lead.plain_high_pct, 1) + " %" + (tail && calm_note ? "   " + *calm_note : ""));
    lines.push_back("               model range " + range +
                    " [min / max of the central estimate over the members listed above]");
    // Gathers what this sector did on each analogue day. The break allows one entry per day, and a
    // sector with no recorded move gets no line.
    if (analogues) {
      std::vector<std::string> texts;
      for (const auto& d : analogues->days)
        for (const auto& [t, move] : d.sector_moves)
          if (t == it->ticker) {
            texts.push_back(d.date + " " + factor_shock_text(analogues->factor, d.factor_change) + " -> " + t + " " +
                            sgn(move, 1) + " %");
            break;
          }
      if (!texts.empty()) lines.push_back("               analogues (recorded): " + join(texts, "; "));
    }
  }
  lines.push_back("  equal-weight basket: " + stress_band_edge_text(s));
  if (s.basket_bands)
    lines.push_back("               calm-day basket band " + sgn(s.basket_plain_low_pct, 2) + " to " +
                    sgn(s.basket_plain_high_pct, 2) + " %; model range " + sgn(s.range_low_pct, 2) + " to " +
                    sgn(s.range_high_pct, 2) + " %");
  for (const auto& n : s.timing_notes) lines.push_back("  timing: " + n);
  // The two blanks added here come on top of the indentation the lines already carry.
  for (const auto& l : lines)
    if (sink.refuse("  " + l + "\n")) return true;
  // Unlike the sector lines, this summary also appears when the shock is out of range. The count
  // is of all candidate days, while the list holds the days kept in the set.
  if (analogues && !analogues->days.empty()) {
    std::vector<std::string> list;
    for (const auto& d : analogues->days)
      list.push_back(d.date + " " + factor_shock_text(analogues->factor, d.factor_change) + " -> basket " +
                     sgn(d.mean_move, 1) + " %");
    if (sink.refuse("  recorded analogues (" + core::count_text(analogues->candidates, "day") + " with " +
                    factor_short_name(analogues->factor, analogues->shock) +
                    " >= 0.8 x the shock, same sign; closest in size): equal-weight sector basket on those days: " +
                    join(list, "; ") + "\n"))
      return true;
  }
  return false;
}

}  // namespace qx::macro
