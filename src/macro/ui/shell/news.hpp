#pragma once
// The tab's tagged headlines: the news reader's newest-first list turned, at most once
// per published list and only while the tab is shown, into rows naming the countries,
// sectors and commodities each headline mentions. Headlines matching nothing are left
// out; at most 400 headlines are looked at per list.
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "news/fetch.hpp"
#include "news/tags.hpp"

namespace qx::macro_ui {

inline constexpr size_t kNewsTagAllowance = 400;

struct MacroNewsRow {
  std::string source;
  std::string title;
  std::string link;
  std::vector<std::string> countries;
  std::vector<std::string> sectors;
  std::vector<std::string> commodities;
  int64_t time = 0;  // the headline's publication time, Unix seconds
};

// Countries, sectors, commodities, in that order.
struct NewsKeywordTables {
  std::vector<news::NewsTag> countries, sectors, commodities;
};
// The built-in tables' texts in the news tags format, and the tables parsed from them
// (a text that does not parse gives the news reader's built-in table).
std::string_view news_countries_text();
std::string_view news_sectors_text();
std::string_view news_commodities_text();
NewsKeywordTables news_keyword_tables_builtin();

// The rows with the list they came from.
struct MacroNewsRows {
  std::vector<MacroNewsRow> rows;
  uint64_t generation = 0;
  size_t items = 0;
  std::shared_ptr<const news::NewsSnapshot> list;
};

// One step over a list: the next headline that matches a keyword, or none once the
// allowance or the list is spent.
struct NewsTagCursor {
  const std::vector<std::shared_ptr<const news::NewsItem>>* items = nullptr;
  size_t at = 0;
  size_t allowance = kNewsTagAllowance;
  const NewsKeywordTables* tables = nullptr;
};
std::optional<MacroNewsRow> news_tag_rows_next(NewsTagCursor& c);

// The hand-off of one frame: rebuilds `rows` from `current` when its revision differs
// from the one they were built from. True when rebuilt.
bool macro_news_follow(MacroNewsRows& rows, std::shared_ptr<const news::NewsSnapshot> current,
                       const NewsKeywordTables& tables);

}  // namespace qx::macro_ui
