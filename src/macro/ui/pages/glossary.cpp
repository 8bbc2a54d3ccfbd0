/*
 * Holds a fixed table of terms with plain definitions and filters it by a typed search. The table
 * is built once, and the search hands out pointers into it instead of copies, so both functions
 * depend on the table staying unchanged for the life of the program. A search is trimmed and
 * lowered first, then compared with the lowered term and the lowered definition of each entry.
 */
#include "macro/ui/pages/glossary.hpp"

#include <string>

#include "core/utf8.hpp"
#include "macro/core/vocabulary.hpp"
#include "macro/ui/kit/text.hpp"
#include "news/tags.hpp"

namespace qx::macro_ui {
// Returns a reference to one shared table, so callers may keep the reference, or pointers to its
// entries, without owning anything. The views in each entry point at string literals, which also
// live as long as the program.
const std::vector<GlossaryTerm>& glossary_terms() {
  // A function-local static is built on the first call, and the language makes that first build
  // happen once even with several threads. Being const, the vector cannot grow later, which is
  // what keeps the pointers from glossary_matches valid. Adjacent literals join with nothing
  // between them, so a definition broken over lines needs its space before the closing quote.
  // Terms are not unique once case is ignored: "Latest vintage" and "LATEST VINTAGE" are separate
  // entries.
  static const std::vector<GlossaryTerm> kTerms = {
      {"Beta",
       "How much a sector's price moved per unit move of a factor in the past, e.g. 'per 1 VIX point'. It is a past "
       "average, not a promise."},
      {"R2 (R squared)",
       "Share of a sector's daily ups and downs explained by the factors in the model. 0 = none, 1 = all. Low R2 means "
       "the model says little."},
      {"n", "Number of observations a number is based on. Small n means a shaky number."},
      {"t-stat",
       "Beta divided by its standard error. Above about 2 (or below -2) means the beta is probably not zero by chance; "
       "near 0 means it is indistinguishable from noise."},
      {"Vintage",
       "A version of a data series as it was published on a given date. Economic data is revised; ALFRED keeps each "
       "version, so the app can see what was known then."},
      {"Latest vintage",
       "The newest revised numbers, applied to the whole past. Convenient but revision-biased: it shows what we know "
       "now, not what was known at the time."},
      {"As-of",
       "The date the data is viewed from. 'Recorded' means what this lake held then; 'Available' means public at the "
       "time."},
      {"Regime quadrants",
       "Growth up or down times inflation up or down: Goldilocks (up, down), Reflation (up, up), Stagflation (down, "
       "up), Deflation (down, down)."},
      {"Relative strength (RS)",
       "A sector's return minus the S&P 500's over the same period. Positive = beating the market."},
      {"Momentum (RS)", "How fast relative strength is changing. Used with RS in the rotation chart."},
      {"Rotation quadrants",
       "Leading: strong and improving. Weakening: strong but fading. Lagging: weak and falling. Improving: weak but "
       "recovering."},
      {"VaR (value at risk)",
       "A loss level that should be exceeded only on a small share of days (for example 5%). It says nothing about how "
       "bad the worst days are."},
      {"ES (expected shortfall)",
       "The average loss on the days that are worse than VaR. Always at least as bad as VaR."},
      {"Sharpe ratio", "Average return divided by its volatility. Higher means more return per unit of ups and downs."},
      {"IC (information coefficient)",
       "Rank correlation between a signal and the return that followed. Near 0 = no predictive value."},
      {"Hit rate", "Share of periods in which a statement came true, e.g. a sector beat the benchmark."},
      {"OAS (credit spread)",
       "Extra yield investors demand on corporate bonds over safe government bonds. Wider = more fear about credit."},
      {"Yield curve (10y-2y)", "Long yield minus short yield. Negative (inverted) has often come before slowdowns."},
      {"Breakeven inflation",
       "Inflation the bond market prices in, from the gap between normal and inflation-protected yields."},
      {"Percentile", "Where today's level sits in the recorded history: 90th = higher than 90% of recorded days."},
      {"EXTRAPOLATED",
       "The shock is larger than anything in the fitted history, so the model just extends a straight line. No "
       "uncertainty band is valid."},
      {"TAIL SHOCK",
       "The shock is in the extreme tail of the fitted history (beyond the 99th percentile or fewer than 10 comparable "
       "days). The calm-day band is not a 95% range."},
      {"HYPOTHETICAL", "A what-if, not a measurement and not a forecast."},
      {"LATEST VINTAGE", "Based on revised history, so it is slightly flattering versus what was known at the time."},
      {"NO EDGE", "The test found no reliable advantage. A normal and honest result."},
      {"Unavailable",
       "The data or model needed is missing or too stale. The app shows this instead of inventing a number."},
      {"Chokepoint", "A narrow sea passage that much of the world's trade must use, such as Hormuz or Suez."},
      {"Structural estimate",
       "Arithmetic on recorded annual values under written assumptions; it shows exposure, not a predicted price "
       "move."},
      {"HMM",
       "Hidden Markov model: finds a few hidden 'states' of the economy from data and gives the probability of being "
       "in each."},
      {"k-means", "Groups months into clusters of similar growth and inflation. Gives labels only, no probabilities."},
      {"Newey-West",
       "A way to compute standard errors that allows for day-to-day correlation, so confidence is not overstated."},
      {"LIVE",
       "A number from the Schwab market-data feed during the current session, as returned, with its quote time. Not a "
       "daily close: it is the move so far today versus the previous close and keeps changing."},
      {"Implied volatility (IV)",
       "The yearly size of price swings the option's price implies, in percent. Higher = options cost more = the "
       "market expects bigger moves."},
      {"Skew (25-delta)",
       "Implied volatility of a put that is 25 points out of the money minus that of a call at the same distance. "
       "Positive means downside protection costs more than upside bets."},
      {"Open interest",
       "How many option contracts are currently open (not yet closed or expired) at a strike. Updated once a day."},
      {"Put/call ratio",
       "Puts traded (or open) divided by calls. Above 1 means more puts than calls; it is a sentiment gauge, not a "
       "forecast."},
      {"Expected move (1 sigma)",
       "Price times ATM implied volatility times the square root of time. A range the market treats as about two "
       "chances in three."},
      {"In the money (ITM)", "A call whose strike is below the price, or a put whose strike is above it."},
      {"Shrinkage", "Pulling a noisy beta partway toward a steadier benchmark beta, to avoid over-reading noise."},
  };
  return kTerms;
}

// Matches substrings, not whole words, and each entry appears at most once even if both its term
// and its definition match. For example "hormuz" finds Chokepoint through its definition alone,
// while "vintage" finds Vintage, Latest vintage and LATEST VINTAGE. The pointers belong to the
// table and must not be deleted.
std::vector<const GlossaryTerm*> glossary_matches(std::string_view search) {
  // Any white space at the ends goes, as in the tab's other searches: a pasted no-break space is no part of a term.
  // Lower case in the Unicode sense, so a letter outside ASCII that folds to an ASCII one still finds its term.
  const std::string q = news::news_lower(core::trim_unicode_white(search));
  // The result is a new vector on each call; only the entries it points to are shared.
  std::vector<const GlossaryTerm*> out;
  // An empty search, or one of blanks only, accepts every entry before any text is lowered.
  // Otherwise the definition is lowered only when the term did not match. Both sides must go
  // through the same news_lower, or a capital in the table could never equal the lowered search.
  for (const GlossaryTerm& t : glossary_terms())
    if (q.empty() || news::news_lower(t.term).find(q) != std::string::npos ||
        news::news_lower(t.definition).find(q) != std::string::npos)
      out.push_back(&t);
  // Empty when nothing matches, so a null pointer is never among the results.
  return out;
}

}  // namespace qx::macro_ui
