// The shock ladder and shock check sentences, on hand-made stress studies.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "macro/exposure/tests/testing.hpp"
#include "macro/risk/ladder.hpp"

namespace qx::macro {
namespace {

using namespace test;

// Rarity is passed in and not derived from the value, and the statistics are the same for each
// check. The sentences must follow the stored rarity: a value of 10 marked Rare reads as a tail
// shock although max_abs is 8.
ShockCheck check(FactorId f, double value, ShockRarity r) {
  ShockCheck c;
  c.factor = f;
  c.value = value;
  c.rarity = r;
  c.sigma_multiple = 4.26;
  c.days_at_least = 7;
  c.n = 500;
  c.max_abs = 8.0;
  return c;
}

// These fields are already in percent and are printed without the log conversion. The uneven
// offsets, -3.04 and +2.96, make the rounding visible: for XLE, -4.04 and 1.96 print as -4.0 and
// +2.0.
SectorStressRange range_of(const char* t, double central) {
  SectorStressRange r;
  r.ticker = t;
  r.lead.ticker = t;
  r.lead.central_pct = central;
  r.lead.cond_low_pct = central - 3.04;
  r.lead.cond_high_pct = central + 2.96;
  r.lead.plain_low_pct = central - 1.5;
  r.lead.plain_high_pct = central + 1.5;
  // Offsets in quarters create exact ties at one decimal, which round to the even digit: -1.75
  // prints as -1.8, but -3.25 prints as -3.2.
  r.range_low_pct = central - 0.75;
  r.range_high_pct = central + 0.25;
  return r;
}

StressStudy tail_study() {
  StressStudy s;
  s.id = "vix_plus_10";
  s.description = "HYPOTHETICAL: VIX +10";
  // Printed with one decimal in the header, 28.0, and with none in the band tags, 28.
  s.regime_vix = 27.96;
  s.regime_label = "stressed (20<=VIX<30)";
  s.shock_checks = {check(FactorId::VixChg, 10, ShockRarity::Rare)};
  // Two labels, yet the text counts three members, because the lead estimate is added to the list.
  s.member_labels = {"500d window, partial", "crisis (VIX>=30) betas, partial"};
  s.sector_ranges = {range_of("XLK", -2.5), range_of("XLE", -1.0)};  // printed in table order
  AnalogueSet a;
  a.factor = FactorId::VixChg;
  a.shock = 10;
  // The candidate count and the listed days are separate: the text says 12 days but shows the two
  // examples below.
  a.candidates = 12;
  // The first day has no XLK entry, so the XLK row quotes one analogue while XLE quotes two. The
  // basket line uses both days.
  a.days = {{"2008-10-06", {{"XLE", -8.04}}, 8.5, -6.0}, {"2011-08-08", {{"XLE", -3.0}, {"XLK", -5.55}}, 16.0, -6.2}};
  s.analogues = a;
  s.basket_bands = true;
  s.basket_central_pct = -1.75;
  s.basket_cond_low_pct = -4.1;
  s.basket_plain_low_pct = -3.0;
  s.basket_plain_high_pct = -0.5;
  s.range_low_pct = -2.0;
  s.range_high_pct = -1.5;
  // The breach verdict is stored with the study; it fits the low edge of -4.10 % against the cap
  // of 5 %.
  s.edge_breach = EdgeBreach::NoBreach;
  s.timing_notes = {"VIX note"};
  return s;
}

std::vector<DvixBucketRow> buckets() {
  // Seven rows are created and two are labelled. The share of 0.6667 in row 3 is what the
  // calm-band note prints as 67 %.
  std::vector<DvixBucketRow> b(7);
  b[0].label = "quiet |dVIX| < 2";
  b[3].label = "big |dVIX| >= 8";
  b[3].calm_share = 0.6667;
  return b;
}

TEST(ShockLadder, TailShockCard) {
  std::string out;
  StringSink sink(out);
  EXPECT_FALSE(shock_ladder_text(sink, "title", tail_study(), buckets()));
  // The same note has to follow the calm-day band of both sectors, so it is written once and
  // joined in twice.
  const std::string note =
      "   NOT a 95 % range here: on past days with |dVIX| >= 8 it held the realised move 67 % of the time";
  const std::string want =
      "\n== title\n"
      "  HYPOTHETICAL: VIX +10 | post-shock VIX 28.0 = stressed (20<=VIX<30) (window betas lead; crisis betas are in "
      "the model range)\n"
      "  VIX +10.0 pts (one day) - TAIL SHOCK: this is a 4.3 sd move for the 500-row window; only 7 past moves were "
      "at least that large (e.g. 2008-10-06 +8.5, 2011-08-08 +16.0). Linear estimate only.\n"
      "    model range members (3): 500d window, partial; crisis (VIX>=30) betas, partial; lead estimate\n"
      "    XLE    -1.0 %   crisis-aware band -4.0 to +2.0 % [conditional residual, window betas, post-shock VIX 28 = "
      "stressed (20<=VIX<30), 2 sd]\n"
      "                 calm-day band -2.5 to +0.5 %" +
      note +
      "\n"
      "                 model range -1.8 to -0.8 % [min / max of the central estimate over the members listed above]\n"
      "                 analogues (recorded): 2008-10-06 VIX +8.5 pts -> XLE -8.0 %; 2011-08-08 VIX +16.0 pts -> XLE "
      "-3.0 %\n"
      "    XLK    -2.5 %   crisis-aware band -5.5 to +0.5 % [conditional residual, window betas, post-shock VIX 28 = "
      "stressed (20<=VIX<30), 2 sd]\n"
      "                 calm-day band -4.0 to -1.0 %" +
      note +
      "\n"
      "                 model range -3.2 to -2.2 % [min / max of the central estimate over the members listed above]\n"
      "                 analogues (recorded): 2011-08-08 VIX +16.0 pts -> XLK -5.5 %\n"
      "    equal-weight basket: central estimate -1.75 %; band low edge -4.10 % (2 sd, conditional residual); cap 5 %: "
      "no breach at the band edge; partial effect, other factors fixed unless co-movement\n"
      "                 calm-day basket band -3.00 to -0.50 %; model range -2.00 to -1.50 %\n"
      "    timing: VIX note\n"
      "  recorded analogues (12 days with VIX >= 0.8 x the shock, same sign; closest in size): equal-weight sector "
      "basket on those days: 2008-10-06 VIX +8.5 pts -> basket -6.0 %; 2011-08-08 VIX +16.0 pts -> basket -6.2 %\n";
  EXPECT_EQ(out, want);
}

TEST(ShockLadder, OutOfRangeNoChecksAndNoLevel) {
  StressStudy s = tail_study();
  // The tail check stays in place. One out-of-range factor is enough to turn the sector rows into
  // points without bands and to drop the list of model range members; the basket line remains.
  s.shock_checks.push_back(check(FactorId::Us10yChgBp, 120, ShockRarity::BeyondRange));
  std::string out;
  StringSink sink(out);
  EXPECT_FALSE(shock_ladder_text(sink, "t", s, buckets()));
  EXPECT_EQ(out.find("model range members"), std::string::npos);
  EXPECT_NE(out.find("    XLE    -1.0 %   EXTRAPOLATED (no band)      model range -1.8 to -0.8 %\n"),
            std::string::npos);
  // The factor is the shock over the largest past move, 120 / 8 = 15.0.
  EXPECT_NE(
      out.find("  10y +120 bp over one day - OUT OF FIT RANGE: the largest 1-day move of this factor in the fit "
               "window is 8.0; the beta is extrapolated 15.0x beyond the data (4.3 sd); no band is shown (printed "
               "as a point, marked EXTRAPOLATED).\n"),
      std::string::npos);
  EXPECT_NE(out.find("    equal-weight basket: "), std::string::npos);

  // no checks, no level, a 10y tail shock alone gets the other calm-band note
  StressStudy n = tail_study();
  // A study without checks says so in one sentence and still prints its bands.
  n.shock_checks.clear();
  n.regime_vix.reset();
  n.analogues.reset();
  // The sink appends to this same string. Without clearing it, the searches below could match text
  // from the previous call.
  out.clear();
  EXPECT_FALSE(shock_ladder_text(sink, "t", n, buckets()));
  EXPECT_NE(out.find("| post-shock VIX n/a = stressed"), std::string::npos);
  EXPECT_NE(out.find("\n  Shock has no modelled factor.\n    model range members"), std::string::npos);
  // With no VIX level the tag drops the level and regime, while the header shows n/a.
  EXPECT_NE(out.find("[conditional residual, window betas, 2 sd]"), std::string::npos);
  EXPECT_EQ(out.find("recorded analogues"), std::string::npos);
  // The share of days held was measured on VIX moves, so a 10y tail shock must not quote the 67 %
  // and gets a general note instead.
  n.shock_checks = {check(FactorId::Us10yChgBp, 40, ShockRarity::Rare)};
  out.clear();
  EXPECT_FALSE(shock_ladder_text(sink, "t", n, buckets()));
  EXPECT_NE(
      out.find("%   NOT a 95 % range here: tail shock; the walk-forward measured the calm band only on VIX days\n"),
      std::string::npos);
  // The flag must change two places together, the header and the tag on each band, or the card
  // would contradict itself on which betas lead.
  n.crisis_lead = true;
  out.clear();
  EXPECT_FALSE(shock_ladder_text(sink, "t", n, buckets()));
  EXPECT_NE(out.find(" (crisis betas lead)\n"), std::string::npos);
  EXPECT_NE(out.find("[conditional residual, crisis betas, 2 sd]"), std::string::npos);
}

TEST(ShockLadder, RefusedWriteStopsAtOnce) {
  std::string full;
  StringSink all(full);
  ASSERT_FALSE(shock_ladder_text(all, "title", tail_study(), buckets()));
  // The limits stop the text before anything is written, in its opening lines, halfway, and one
  // character short of the end. Each must be reported as a refusal.
  for (size_t limit : {size_t{0}, size_t{5}, size_t{200}, full.size() / 2, full.size() - 1}) {
    std::string out;
    StringSink sink(out, limit);
    EXPECT_TRUE(shock_ladder_text(sink, "title", tail_study(), buckets())) << limit;
    EXPECT_EQ(full.substr(0, out.size()), out);  // what was written stays, nothing after the refusal
    EXPECT_LE(out.size(), limit);
  }
}

TEST(ShockCheckText, TypicalAndRareWithoutExamples) {
  // Brent moves are log points, so the simple percentage is added: exp(0.13976) - 1 = 15.0 %. A
  // null analogue set is allowed and leaves out the examples.
  EXPECT_EQ(shock_check_text(check(FactorId::BrentPct, 13.976, ShockRarity::Typical), nullptr),
            "Brent +14.0 log-% (+15.0 % simple) (one day) - inside the fit range (4.3 sd, 7 comparable past moves).");
  ShockCheck five = check(FactorId::VixChg, 10, ShockRarity::Rare);
  // A horizon above one day changes the wording from one day to 5 days; the statistics are stored
  // ones and stay as they are.
  five.horizon_days = 5;
  AnalogueSet other;
  other.factor = FactorId::BrentPct;  // another factor's days are no examples
  other.days = {{"2020-03-09", {}, -20, -7}};
  EXPECT_EQ(shock_check_text(five, &other),
            "VIX +10.0 pts (5 days) - TAIL SHOCK: this is a 4.3 sd move for the 500-row window; only 7 past moves "
            "were at least that large. Linear estimate only.");
}

TEST(ShockCheckText, OnePastMoveIsSingular) {
  ShockCheck typical = check(FactorId::VixChg, 2, ShockRarity::Typical);
  ShockCheck rare = check(FactorId::VixChg, 10, ShockRarity::Rare);
  // A count of one affects both sentences: the noun loses its plural, and the tail sentence also
  // changes were to was.
  typical.days_at_least = rare.days_at_least = 1;
  EXPECT_EQ(shock_check_text(typical, nullptr),
            "VIX +2.0 pts (one day) - inside the fit range (4.3 sd, 1 comparable past move).");
  EXPECT_EQ(shock_check_text(rare, nullptr),
            "VIX +10.0 pts (one day) - TAIL SHOCK: this is a 4.3 sd move for the 500-row window; only 1 past move "
            "was at least that large. Linear estimate only.");
}

}  // namespace
}  // namespace qx::macro
