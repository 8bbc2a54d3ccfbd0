// The Comtrade archive reader over a committed fixture folder and case by case: file
// notes, field rules, partner areas, the reference year.
#include <gtest/gtest.h>

#include <cmath>
#include <filesystem>
#include <fstream>

#include "macro/graph/comtrade.hpp"

namespace qx::macro {
namespace {

std::string fixture_root() {
  return std::string(QX_MACRO_SOURCE_DIR) + "/src/macro/graph/tests/data";
}

TEST(ComtradeArchive, FixtureFolder) {
  const TradeArchive a = comtrade_load_archive(fixture_root());
  EXPECT_EQ(a.partner_names.at(842), "United States");  // the later entry wins
  EXPECT_EQ(a.partner_names.at(818), "Egypt \\u00e9");  // escapes kept as written
  EXPECT_EQ(a.group_codes, (std::set<int64_t>{97}));    // "true" as a string is no group
  EXPECT_EQ(a.files_parsed, 2u);
  EXPECT_EQ(a.year, 2023);
  const std::vector<std::string> notes = {"imp_156.json: no data array (error body or rate limit)",
                                          "imp_276.json: no rows", "imp_356.json: not an object",
                                          "imp_360.json: ScanError { pos: 26, what: \"unexpected end of input\" }"};
  EXPECT_EQ(a.notes, notes);
  ASSERT_EQ(a.rows.size(), 9u);
  const TradeRow& uae = a.rows[2];
  EXPECT_EQ(uae.partner, 784);
  EXPECT_EQ(uae.commodity, TradeCommodity::CrudeOil);  // cmdCode written as a number
  EXPECT_EQ(uae.value_usd, 35e9);                      // primaryValue written as a string
  EXPECT_FALSE(uae.net_weight_kg);                     // a zero weight keeps the row, without weight
  EXPECT_EQ(a.rows[4].commodity, TradeCommodity::Lng);
  EXPECT_EQ(a.rows[6].reporter, 842);  // "842" as a string
  EXPECT_EQ(a.rows[7].reporter, 842);  // 842.9 truncated
  EXPECT_EQ(a.rows[8].value_usd, 0);   // primaryValue 0 is accepted
}

TEST(ComtradeArchive, RecordRules) {
  const auto one = [](const std::string& fields) {
    return comtrade_parse_import_file(R"({"data":[{"reporterCode":392,"partnerCode":682,"refYear":2023,)" + fields +
                                      "}]}");
  };
  struct Case {
    std::string fields;
    bool accepted;
  } cases[] = {
      {R"("cmdCode":"2709","flowCode":"M","primaryValue":1)", true},
      {R"("cmdCode":"2709","flowCode":"M","partner2Code":0,"primaryValue":1)", true},
      {R"("cmdCode":"2709","flowCode":"M","partner2Code":251,"primaryValue":1)", false},
      {R"("cmdCode":"2709","flowCode":"M","partner2Code":"nan","primaryValue":1)", false},
      {R"("cmdCode":"2709","flowCode":"X","primaryValue":1)", false},
      {R"("cmdCode":"2711","flowCode":"M","primaryValue":1)", false},
      {R"("cmdCode":"27090","flowCode":"M","primaryValue":1)", false},
      {R"("cmdCode":"2709","flowCode":"M","primaryValue":-1)", false},
      {R"("cmdCode":"2709","flowCode":"M","primaryValue":"NaN")", false},
      {R"("cmdCode":"2709","flowCode":"M","primaryValue":"Infinity")", false},
      {R"("cmdCode":"2709","flowCode":"M")", false},
      {R"("cmdCode":"2709","flowCode":"M","primaryValue":true)", false},
  };
  for (const Case& c : cases) {
    auto r = one(c.fields);
    ASSERT_TRUE(r) << c.fields;
    EXPECT_EQ(r->size(), c.accepted ? 1u : 0u) << c.fields;
  }
  // An infinite weight is no weight: the row stays, its weight would make NaN tonnages.
  auto w = one(R"("cmdCode":"1201","flowCode":"M","primaryValue":5,"netWgt":"inf")");
  ASSERT_TRUE(w && w->size() == 1);
  EXPECT_FALSE((*w)[0].net_weight_kg);
  EXPECT_EQ((*w)[0].commodity, TradeCommodity::Soybeans);
  // A byte-order mark is not JSON.
  auto bom = comtrade_parse_import_file("\xEF\xBB\xBF{}");
  ASSERT_FALSE(bom);
  EXPECT_EQ(bom.error(), "ScanError { pos: 0, what: \"expected value\" }");
  auto esc = comtrade_parse_import_file(R"({"data":[{"a":"\u12"}]})");
  ASSERT_FALSE(esc);
  EXPECT_NE(esc.error().find("\\\\u escape"), std::string::npos) << esc.error();
}

TEST(ComtradeArchive, YearTallyAndEmptyFolder) {
  const auto dir = std::filesystem::temp_directory_path() / ("qx-comtrade-" + std::to_string(::getpid()));
  std::filesystem::create_directories(dir / "raw" / "comtrade");
  const auto file = [&](const std::string& name, int year) {
    std::ofstream(dir / "raw" / "comtrade" / name) << R"({"data":[{"reporterCode":1,"partnerCode":0,"refYear":)" << year
                                                   << R"(,"cmdCode":"1001","flowCode":"M","primaryValue":1}]})";
  };
  file("imp_1.json", 2022), file("imp_2.json", 2022), file("imp_3.json", 2023), file("imp_4.json", 2023);
  EXPECT_EQ(comtrade_load_archive(dir.string()).year, 2023);  // a tie goes to the later year
  file("imp_5.json", 2022);
  EXPECT_EQ(comtrade_load_archive(dir.string()).year, 2022);
  std::filesystem::remove_all(dir);
  const TradeArchive none = comtrade_load_archive(dir.string());
  EXPECT_EQ(none.year, 0);
  EXPECT_TRUE(none.rows.empty() && none.notes.empty());
}

}  // namespace
}  // namespace qx::macro
