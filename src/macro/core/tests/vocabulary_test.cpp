// Series keys and definitions, the code lists, quality texts and the URL helpers.
#include <gtest/gtest.h>

#include "core/utf8.hpp"
#include "macro/core/vocabulary.hpp"

namespace qx::macro {
namespace {

// Puts source, id and the four dims first and fixes unit, frequency, transform and revision, so
// that a test names only the texts it varies. With these fixed values a key has the form id|lin|D
// and then the dims.
std::expected<SeriesDefinition, ObservationIssue> def(std::string_view source, std::string_view id,
                                                      std::string_view d1 = "", std::string_view d2 = "",
                                                      std::string_view d3 = "", std::string_view d4 = "",
                                                      std::string_view name = "n", std::string_view conv = "c") {
  return series_definition_new(source, id, name, SeriesUnit::Percent, Frequency::Daily, SeriesTransform::Lin,
                               RevisionPolicy::Never, conv, d1, d2, d3, d4);
}

TEST(MacroVocabulary, DefinitionsBuildKeysAndRefuseBadTexts) {
  EXPECT_EQ(def("cboe", "VIX_CLOSE")->key, "VIX_CLOSE|lin|D");
  EXPECT_EQ(series_definition_new("s", "N", "", SeriesUnit::Pp, Frequency::Monthly, SeriesTransform::Chg,
                                  RevisionPolicy::Vintaged, "", "X", "Y", "", "")
                ->key,
            "N|chg|M|X|Y");
  EXPECT_EQ(def("s", "N", "", "B")->key, "N|lin|D|B");
  // Empty dims leave no gap in the key: "C" is the fourth dim but follows "A" directly.
  EXPECT_EQ(def("s", "N", "A", "", "", "C")->key, "N|lin|D|A|C");
  // Blankness is judged on trimmed text, but the id itself is stored and used in the key with its
  // spaces.
  EXPECT_EQ(def("s", " N ")->key, " N |lin|D");
  EXPECT_EQ(def("s", "N")->aggregation, SeriesAggregation::None);
  // The first two cases are a blank id, made of space, tab and no-break space, and an empty
  // source; the other four put the separator into the id, dim1 or dim4.
  for (auto bad :
       {def("s", " \t\u00a0"), def("", "N"), def("s", "a|b"), def("s", "N", "x|y"), def("s", "N", "", "", "", "|")})
    EXPECT_EQ(bad.error(), ObservationIssue::InvalidDefinition);
  // The name and the period convention are not part of the key, so they may hold the separator.
  EXPECT_TRUE(def("s", "N", "", "", "", "", "na|me", "conv|ention"));
}

TEST(MacroVocabulary, WordsAndCodesMatchExactly) {
  EXPECT_EQ(unit_from_word("million_mt"), SeriesUnit::MillionMt);
  EXPECT_EQ(unit_from_word("Percent"), std::nullopt);
  EXPECT_EQ(frequency_from_letter("d"), std::nullopt);
  EXPECT_EQ(frequency_from_letter("X"), Frequency::Irregular);
  EXPECT_EQ(transform_from_word("pc1"), SeriesTransform::Pc1);
  EXPECT_EQ(aggregation_from_word("eop"), SeriesAggregation::Eop);
  EXPECT_EQ(revision_from_word("in_place"), RevisionPolicy::InPlace);
  EXPECT_STREQ(unit_label(SeriesUnit::LogPercent), "log-percent");
  EXPECT_STREQ(unit_label(SeriesUnit::MillionMt), "million metric tons");
  // The round trip over all codes also shows that no two units share a word, since the lookup
  // returns the first match.
  for (int u = 0; u < kSeriesUnitCount; ++u) EXPECT_EQ(unit_from_word(unit_word(SeriesUnit(u))), SeriesUnit(u));
  EXPECT_STREQ(frequency_name(Frequency::Quarterly), "Quarterly");
  EXPECT_STREQ(observation_issue_name(ObservationIssue::PublishedBeforePeriodEnd), "PublishedBeforePeriodEnd");
}

TEST(MacroVocabulary, QualityTextsInBitOrder) {
  EXPECT_TRUE(bar_quality_texts(0).empty());
  // 17 is 16 + 1, the lowest and the highest bit that have a text.
  EXPECT_EQ(bar_quality_texts(17), (std::vector<std::string>{"filled from close (no real range)", "latest vintage"}));
  // Bits 32 and 64 have no text and are passed over without an error.
  EXPECT_EQ(bar_quality_texts(32 | 64 | 2), (std::vector<std::string>{"inconsistent OHLC"}));
}

TEST(MacroVocabulary, UrlsLoseCredentialsAndSecretParameters) {
  struct Case {
    const char* url;
    const char* redacted;
    bool credentials;
  };
  // The cases fix where a match counts: user information only before the first slash after the
  // scheme, up to the last "@"; parameter names in any letter case and also without "="; never the
  // value or the fragment. "signal" and "design" contain "sig" but stay, because that word must
  // match whole.
  const Case cases[] = {
      {"https://u:p@h.example/p/a?a=1&token=x&&b=2#frag", "https://h.example/p/a?a=1&b=2#frag", true},
      {"https://h.example/x?api_key=abc", "https://h.example/x", true},
      {"https://h.example/p@q/r", "https://h.example/p@q/r", false},
      {"https://a@b@h.example/", "https://h.example/", true},
      {"https://h.example/?Sig=1", "https://h.example/", true},
      {"https://h.example/?AUTH", "https://h.example/", true},
      {"https://h.example/?q=token", "https://h.example/?q=token", false},
      {"https://h.example/#key=1", "https://h.example/#key=1", false},
      {"https://h.example/?signal=1&design=2", "https://h.example/?signal=1&design=2", false},
      {"https://h.example/?X-Amz-Signature=1&access_token=2&Authorization=3&password=4", "https://h.example/", true},
      {"no scheme?a=1&secret=2", "no scheme?a=1", true},
      {"https://h.example/?", "https://h.example/", false},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(url_redact(c.url), c.redacted) << c.url;
    EXPECT_EQ(url_has_credentials(c.url), c.credentials) << c.url;
    // Redaction and detection have to agree: what url_redact returns must no longer be reported by
    // url_has_credentials.
    EXPECT_FALSE(url_has_credentials(url_redact(c.url))) << c.url;
  }
  // The fragment is split off first, so the second "?" stays inside it and does not start a query.
  const UrlParts p = url_split("a?b#c?d");
  EXPECT_EQ(p.base, "a");
  EXPECT_EQ(p.query, "b");
  EXPECT_EQ(p.fragment, "#c?d");
  EXPECT_EQ(url_split("a").query, std::nullopt);
  // A bare "?" gives a query that is present but empty, unlike the missing query of "a" above.
  EXPECT_EQ(url_split("a?").query, "");
}

TEST(MacroVocabulary, TrimRemovesUnicodeWhiteSpace) {
  // Only the ends are trimmed; the space between "a" and "b" remains.
  EXPECT_EQ(core::trim_unicode_white("\u3000 \t a b\u00a0\u2029"), "a b");
  EXPECT_EQ(core::trim_unicode_white("\u200b"), "\u200b");  // zero-width space is not white space
  EXPECT_TRUE(is_blank("\u0085\u1680"));
  // A byte that is not valid UTF-8 counts as text, so trimming stops at it and keeps it.
  EXPECT_EQ(core::trim_unicode_white("\xff "), "\xff");
}

}  // namespace
}  // namespace qx::macro
