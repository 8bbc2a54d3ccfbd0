/*
 * Holds the rules that turn one option chain and the user's choices into what the page shows,
 * without any painting. The request functions compare the view with the quote worker's generation,
 * so that a paint can call them repeatedly without repeating a request. The expiry functions pick
 * and clamp an index that the payoff strikes are then keyed by. The rest are pure reductions of
 * contracts and expiry figures into rows, bars, points and a shading scale.
 */
#include "macro/ui/pages/options/options_view.hpp"

#include <algorithm>
#include <cmath>

#include "core/utf8.hpp"
#include "macro/core/vocabulary.hpp"
#include "macro/ui/kit/heat.hpp"
#include "macro/ui/quotes/quotes.hpp"

namespace qx::macro_ui {

namespace {

// Both the worker and its shared state must exist before a request makes sense.
bool worker_runs(const MacroQuotesState& q) {
  return q.worker && q.worker->shared;
}

// The symbol and the generation are recorded together because `options_request_step` compares
// both; leaving one out would push again on each paint.
void push(OptionsView& v, MacroQuotesState& q) {
  macro_quotes_request_chain(q, v.symbol);
  v.last_requested = v.symbol;
  v.starts_at_request = q.generation;
}

}  // namespace

bool options_request_step(OptionsView& v, MacroQuotesState& q) {
  // Nothing is recorded here, so the request is still due on the first paint after a worker
  // starts.
  if (!worker_runs(q)) return false;
  // A restart changes the generation, and the same symbol is then asked for again.
  if (v.last_requested && *v.last_requested == v.symbol && v.starts_at_request == q.generation) return false;
  push(v, q);
  return true;
}

bool options_load_chain(OptionsView& v, MacroQuotesState& q) {
  // `t` is a view into `v.entry`, so the text is copied before it is changed; the entry keeps what
  // the user typed.
  const std::string_view t = core::trim_unicode_white(v.entry);
  if (t.empty()) return false;
  std::string symbol(t);
  for (char& c : symbol)
    if (c >= 'a' && c <= 'z') c = char(c - 'a' + 'A');
  v.symbol = std::move(symbol);
  v.expiry = 0;
  // Lets the next settle step choose the default expiry for the new chain, which replaces the 0
  // set above.
  v.expiry_chosen = false;
  // Asked for even when the symbol did not change, so a second click fetches afresh. The
  // frame's request step then asks for a new symbol once more, which the worker's list
  // takes as one.
  if (worker_runs(q)) macro_quotes_request_chain(q, v.symbol);
  return true;
}

// `expiry_chosen` is left as it is: a view that has settled before stays on index 0, and only one
// not settled yet gets the default.
void options_pick_core(OptionsView& v, std::string_view symbol) {
  v.symbol = std::string(symbol);
  v.expiry = 0;
}

// Goes by list order: days of 1, 4, 8 and 15 give index 2. If all are shorter than 7 days, or the
// list is empty, the result is 0.
size_t options_default_expiry(std::span<const macro::ExpiryStats> expiries) {
  for (size_t i = 0; i < expiries.size(); ++i)
    if (expiries[i].days_to_expiration >= 7) return i;
  return 0;
}

void options_settle_expiry(OptionsView& v, std::span<const macro::ExpiryStats> expiries) {
  if (!v.expiry_chosen) {
    v.expiry_chosen = true;
    v.expiry = options_default_expiry(expiries);
  }
  // The guard is needed because `size() - 1` wraps round to a huge number on an empty list. Index
  // 9 of a list of 6 becomes 5.
  if (!expiries.empty()) v.expiry = std::min(v.expiry, expiries.size() - 1);
}

float options_chart_width(float available) {
  if (available < kChartsRowWidth) return std::min(available - 4, 640.0f);
  // The 34 covers the two gaps of 6 that `options_chart_row` leaves between cards, with 22 to
  // spare.
  return std::min((available - 34) / 3, 560.0f);
}

void options_payoff_strikes(OptionsView& v, std::string_view chain_symbol, double spot) {
  // Another underlying or another expiry sets them afresh; a newer snapshot of the same
  // chain and expiry keeps what the user set (a refresh would otherwise undo an edit).
  if (v.payoff_key && v.payoff_key->first == chain_symbol && v.payoff_key->second == v.expiry) return;
  // A spot of 587.3 gives step 5 and strikes 585 and 605; a spot of 48.6 gives step 1 and strikes
  // 48 and 52.
  const double step = spot > 200 ? 5 : 1;
  v.lower = step * std::floor(spot / step);
  v.upper = v.lower + 4 * step;
  v.payoff_key = std::pair{std::string(chain_symbol), v.expiry};
}

ChainWindow options_chain_window(std::span<const macro::OptionContract> contracts, std::string_view expiry, double spot,
                                 uint64_t each_side) {
  ChainWindow w;
  std::vector<double> strikes;
  for (const macro::OptionContract& c : contracts) {
    if (c.expiry != expiry) continue;
    strikes.push_back(c.strike);
    // Taken over the whole expiry and not just the window, so the scale holds when the user shows
    // more or fewer strikes.
    w.max_open_interest = std::max(w.max_open_interest, c.open_interest);
  }
  std::sort(strikes.begin(), strikes.end());
  strikes.erase(std::unique(strikes.begin(), strikes.end()), strikes.end());
  // An expiry with no contracts gives no rows, no nearest strike and a maximum of 1.
  if (strikes.empty()) return w;
  // Strikes 95, 100, 105 and 110 with spot 101 give `c` = 2 (105). One strike each side then
  // yields the rows 100, 105 and 110, while the nearest strike is 100: the centre and the nearest
  // strike can differ.
  size_t c = 0;
  while (c < strikes.size() && strikes[c] < spot) ++c;
  if (c == strikes.size()) c = strikes.size() - 1;
  // The strict comparison over ascending strikes keeps the lower one on a tie: spot 102.5 between
  // 100 and 105 gives 100.
  for (double k : strikes)
    if (!w.nearest || std::fabs(k - spot) < std::fabs(*w.nearest - spot)) w.nearest = k;
  const size_t n = size_t(each_side);
  // Compared before subtracting, since an unsigned `c - n` would wrap near the low end.
  const size_t from = c > n ? c - n : 0, to = std::min(strikes.size(), c + n + 1);
  w.rows.reserve(to - from);
  for (size_t i = from; i < to; ++i) w.rows.push_back({strikes[i], nullptr, nullptr});
  // One pass files each contract under its row (the first call and put of a strike).
  for (const macro::OptionContract& ct : contracts) {
    if (ct.expiry != expiry) continue;
    // The search relies on the rows being in ascending order. Exact equality works because each
    // row's strike was copied from a contract.
    const auto it = std::lower_bound(w.rows.begin(), w.rows.end(), ct.strike,
                                     [](const ChainRow& r, double k) { return r.strike < k; });
    if (it == w.rows.end() || it->strike != ct.strike) continue;
    const macro::OptionContract*& slot = ct.call ? it->call : it->put;
    // The rows point into `contracts`, so that storage must outlive the window.
    if (!slot) slot = &ct;
  }
  return w;
}

std::vector<StrikeBar> options_strike_side_data(std::span<const macro::OptionContract> contracts,
                                                std::string_view expiry, double spot, bool calls) {
  std::vector<StrikeBar> out;
  for (const macro::OptionContract& c : contracts)
    if (c.expiry == expiry && c.call == calls && std::fabs(c.strike / spot - 1) < 0.12)
      out.push_back({c.strike, c.open_interest, c.total_volume});
  return out;
}

std::vector<std::pair<double, double>> options_smile_points(const macro::ExpiryStats& e) {
  std::vector<std::pair<double, double>> out;
  out.reserve(e.smile.size());
  for (const macro::SmilePoint& s : e.smile) out.emplace_back(s.strike, s.implied_volatility);
  return out;
}

std::vector<std::pair<double, double>> options_term_points(const std::vector<macro::ExpiryStats>& expiries) {
  std::vector<std::pair<double, double>> out;
  for (const auto& [days, iv] : macro::chain_term_structure_points(expiries)) out.emplace_back(double(days), iv);
  return out;
}

double options_expiry_scale(std::span<const macro::ExpiryStats> expiries) {
  // Starting at 1 keeps the tint's division away from zero when no expiry has an IV. IVs of 18 and
  // 24 give a scale of 24.
  double s = 1.0;
  for (const macro::ExpiryStats& e : expiries)
    if (e.atm_iv && *e.atm_iv > s) s = *e.atm_iv;
  return s;
}

Rgba options_expiry_tint(double atm_iv, double scale, const MacroPalette& pal) {
  // With a scale of 24, an IV of 18 is shaded at 0.75 of the full heat.
  return macro_heat_colour(atm_iv / scale, 1.0, pal);
}

}  // namespace qx::macro_ui
