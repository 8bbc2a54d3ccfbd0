// Point-in-time selection: the three modes, the row check in order, spoiling by the
// first invalid row, conflicts, and empty periods.
#include <gtest/gtest.h>

#include <cmath>
#include <limits>

#include "macro/lake/select.hpp"
#include "macro/lake/tests/lake_fixture.hpp"

namespace qx::macro {
namespace {

using test::origin;
using test::row;

const double kNaN = std::numeric_limits<double>::quiet_NaN();

// Positions are indices into the vector that was given to the selection, so `rows` must be that
// same vector. The order of the selection is kept.
std::vector<double> values(const std::vector<MacroObservation>& rows, const AsOfSelection& s) {
  std::vector<double> out;
  for (size_t p : s.positions) out.push_back(rows[p].value);
  return out;
}

// The instants in a row are start, end, published, ingested, vintage. The row with both a blank
// key and a URL with credentials fixes the order of two steps: the URL is reported.
TEST(MacroSelect, RowCheckGivesTheFirstFailingStep) {
  const auto o = origin("fred");
  struct Case {
    const char* what;
    MacroObservation r;
    std::optional<ObservationIssue> want;
  };
  // No issue (nullopt) means a valid row, and a row without a value can be one: NaN passes with
  // status 2 but is NonFinite with status 0.
  const Case cases[] = {
      {"valid", row("K", 0, 10, 10, 10, 10, 1, o), std::nullopt},
      {"blank source", row("K", 0, 10, 10, 10, 10, 1, origin(" ")), ObservationIssue::MissingProvenance},
      {"blank checksum", row("K", 0, 10, 10, 10, 10, 1, origin("f", "https://a/", "\t")),
       ObservationIssue::MissingProvenance},
      {"credentials before key", row(" ", 0, 10, 10, 10, 10, 1, origin("f", "https://u:p@a/")),
       ObservationIssue::CredentialInUrl},
      {"blank key", row(" ", 0, 10, 10, 10, 10, 1, o), ObservationIssue::MissingProvenance},
      {"NaN with status 0", row("K", 0, 10, 10, 10, 10, kNaN, o), ObservationIssue::NonFinite},
      {"inf with status 0", row("K", 0, 10, 10, 10, 10, INFINITY, o), ObservationIssue::NonFinite},
      {"value with status 1", row("K", 0, 10, 10, 10, 10, 1, o, 0, 1), ObservationIssue::InvalidStatus},
      {"NaN with status 2", row("K", 0, 10, 10, 10, 10, kNaN, o, 0, 2), std::nullopt},
      {"latest vintage without bit 16", row("K", 0, 10, 10, 10, 10, 1, o, 3), ObservationIssue::InvalidStatus},
      {"latest vintage with bit 16", row("K", 0, 10, 10, 10, 10, 1, o, 3, 0, 16), std::nullopt},
      {"end before start", row("K", 10, 9, 10, 10, 10, 1, o), ObservationIssue::InvalidTime},
      {"ingested before published", row("K", 0, 10, 12, 11, 10, 1, o), ObservationIssue::InvalidTime},
      {"ingested before vintage", row("K", 0, 10, 10, 11, 12, 1, o), ObservationIssue::InvalidTime},
      {"first retrieved, published not ingested", row("K", 0, 10, 10, 11, 10, 1, o, 1), ObservationIssue::InvalidTime},
      {"published before end", row("K", 0, 10, 9, 10, 9, 1, o), ObservationIssue::PublishedBeforePeriodEnd},
  };
  for (const Case& c : cases) EXPECT_EQ(observation_check(c.r), c.want) << c.what;
}

// The cutoff is held against a different instant in each mode: mode 0 waits for ingestion, mode 1
// goes by the vintage, mode 2 by publication.
TEST(MacroSelect, ModesChooseVintagesAsKnownAtTheCutoff) {
  const auto o = origin("alfred");
  // one period, vintages 10 and 20, published at 5 and 12; the second ingested at 30
  const std::vector<MacroObservation> rows = {row("K", 0, 5, 5, 10, 10, 1.0, o), row("K", 0, 5, 12, 30, 20, 2.0, o)};
  // At 35 both rows are known and vintage 20 beats vintage 10. At 15 the second row is neither
  // ingested (30) nor of a vintage reached (20), so modes 0 and 1 give the first.
  EXPECT_EQ(values(rows, macro_select_as_of(rows, 35, 0)), (std::vector<double>{2.0}));
  EXPECT_EQ(values(rows, macro_select_as_of(rows, 15, 0)), (std::vector<double>{1.0}));
  EXPECT_EQ(values(rows, macro_select_as_of(rows, 15, 1)), (std::vector<double>{1.0}));
  // Published at 12, the second row counts at 15 here, although its vintage and its ingestion come
  // later.
  EXPECT_EQ(values(rows, macro_select_as_of(rows, 15, 2)), (std::vector<double>{2.0}));
  // At 25 the vintage 20 is reached but the ingestion at 30 is not, which is where modes 1 and 0
  // part.
  EXPECT_EQ(values(rows, macro_select_as_of(rows, 25, 1)), (std::vector<double>{2.0}));
  EXPECT_EQ(values(rows, macro_select_as_of(rows, 25, 0)), (std::vector<double>{1.0}));
  // A mode outside 0 to 2 selects as mode 0 does.
  EXPECT_EQ(values(rows, macro_select_as_of(rows, 15, 7)), values(rows, macro_select_as_of(rows, 15, 0)));
  // latest-vintage evidence never counts as available
  const std::vector<MacroObservation> lv = {row("L", 0, 5, 5, 10, 10, 3.0, o, 3, 0, 16)};
  // Bit 16 makes this row valid, so its absence in mode 1 is a matter of selection and not a
  // spoiled series. Modes 0 and 2 take it.
  EXPECT_EQ(macro_select_as_of(lv, 10, 0).positions.size(), 1u);
  EXPECT_EQ(macro_select_as_of(lv, 10, 2).positions.size(), 1u);
  EXPECT_EQ(macro_select_as_of(lv, 10, 1).positions.size(), 0u);
  // everything exactly at the cutoff counts in every mode
  for (uint8_t m : {0, 1, 2}) EXPECT_EQ(macro_select_as_of(rows, 10, m).positions.size(), 1u);
}

// Validity is judged over the whole input before the cutoff matters, so a series can lose good
// early rows to a bad later one.
TEST(MacroSelect, FirstInvalidRowSpoilsItsSeriesEvenAfterTheCutoff) {
  const auto o = origin("fred");
  const std::vector<MacroObservation> rows = {
      row("A", 0, 5, 5, 5, 5, 1.0, o),
      row("B", 0, 5, 5, 5, 5, 1.0, o),
      row("A", 100, 105, 105, 105, 105, kNaN, o),  // after the cutoff, NonFinite
      row("A", 10, 5, 5, 5, 5, 1.0, o),            // also invalid, not named
      row("C", 0, 5, 5, 6, 5, 1.0, o, 1),          // InvalidTime
  };
  const AsOfSelection s = macro_select_as_of(rows, 50, 0);
  // Only B is left. A's first row is valid and before the cutoff, yet it goes with its series.
  EXPECT_EQ(s.positions, (std::vector<size_t>{1}));
  EXPECT_EQ(s.problems, (std::vector<SeriesProblem>{{"fred", "A", "NonFinite"}, {"fred", "C", "InvalidTime"}}));
  // The checked form gives no partial result: one spoiled series fails the call, though B alone
  // could be selected. The error is A's, not the InvalidTime of C.
  EXPECT_EQ(macro_select_as_of_checked(rows, 50, 0).error(), ObservationIssue::NonFinite);
}

TEST(MacroSelect, ConflictsAndEmptyPeriods) {
  const auto o = origin("fred");
  // The rows agree in period, publication and vintage but not in value. The later ingestion (6
  // against 5) does not settle it: the whole series is dropped.
  const std::vector<MacroObservation> conflict = {row("K", 0, 5, 5, 5, 5, 1.0, o), row("K", 0, 5, 5, 6, 5, 2.0, o)};
  EXPECT_TRUE(macro_select_as_of(conflict, 50, 0).positions.empty());
  EXPECT_EQ(macro_select_as_of(conflict, 50, 0).problems,
            (std::vector<SeriesProblem>{{"fred", "K", "ConflictingRevision"}}));
  EXPECT_EQ(macro_select_as_of_checked(conflict, 50, 0).error(), ObservationIssue::ConflictingRevision);
  // With equal values the same pair is no conflict, and the later ingestion wins wherever it
  // stands in the input, here first.
  const std::vector<MacroObservation> same = {row("K", 0, 5, 5, 6, 5, 1.0, o), row("K", 0, 5, 5, 5, 5, 1.0, o)};
  const AsOfSelection s = macro_select_as_of(same, 50, 0);
  ASSERT_EQ(s.positions, (std::vector<size_t>{0}));  // the later-ingested row
  // The values are equal here, but quality 1 against 0 is enough for a conflict.
  const std::vector<MacroObservation> quality = {row("K", 0, 5, 5, 5, 5, 1.0, o, 0, 0, 1),
                                                 row("K", 0, 5, 5, 6, 5, 1.0, o)};
  EXPECT_EQ(macro_select_as_of(quality, 50, 0).problems.size(), 1u);
  // a period whose newest row has no value drops out; older periods stay
  const std::vector<MacroObservation> empty = {row("K", 0, 5, 5, 5, 5, 1.0, o), row("K", 10, 15, 15, 15, 15, 2.0, o),
                                               row("K", 10, 15, 15, 16, 16, kNaN, o, 0, 1)};
  // Period 10 does not fall back to the 2.0 of vintage 15: the newer vintage 16 says there is no
  // value, so only period 0 remains.
  EXPECT_EQ(values(empty, macro_select_as_of(empty, 50, 0)), (std::vector<double>{1.0}));
  // evidence ranks 3 < 1 < 2 < 0: among rows equal in every instant the archived record wins
  const std::vector<MacroObservation> ranks = {row("E", 0, 5, 5, 5, 5, 7.0, o, 0), row("E", 0, 5, 5, 5, 5, 7.0, o, 2)};
  // A difference in evidence alone is no conflict either; one of the two rows is chosen.
  EXPECT_EQ(macro_select_as_of(ranks, 50, 0).positions, (std::vector<size_t>{0}));
  EXPECT_TRUE(macro_select_as_of({}, 50, 0).positions.empty());
}

// The variable names run against the source names: `a` holds "b_src" and `b` holds "a_src", so the
// row made with `b` comes first.
TEST(MacroSelect, OutputIsOrderedBySourceKeyAndPeriod) {
  const auto a = origin("b_src"), b = origin("a_src");
  const std::vector<MacroObservation> rows = {row("Z", 20, 25, 25, 25, 25, 1, a), row("Y", 0, 5, 5, 5, 5, 2, a),
                                              row("Z", 0, 5, 5, 5, 5, 3, a), row("Z", 0, 5, 5, 5, 5, 4, b)};
  // Source goes before key and key before period: a_src Z, then b_src Y, Z at 0 and Z at 20. Rows
  // 2 and 3 share key and instants but differ in value; being of two sources, they are two series
  // and no conflict.
  EXPECT_EQ(macro_select_as_of(rows, 50, 0).positions, (std::vector<size_t>{3, 1, 2, 0}));
  // The checked form returns the observations themselves in the order of the positions, so its
  // first element is rows[3].
  auto checked = macro_select_as_of_checked(rows, 50, 0);
  ASSERT_TRUE(checked);
  EXPECT_EQ(checked->size(), 4u);
  EXPECT_EQ((*checked)[0].series_key, rows[3].series_key);  // shares the key text
}

}  // namespace
}  // namespace qx::macro
