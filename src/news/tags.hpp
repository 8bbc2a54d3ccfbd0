#pragma once
// News tags: the tags text (TAG ; chart symbol roots ; aliases), its built-in default, the
// 64-bit tag mask of a headline and the word search over headlines.
#include <cstdint>
#include <expected>
#include <string>
#include <string_view>
#include <vector>

namespace qx::news {

struct NewsTagAlias {
  std::string text;    // lower-cased, or as written after "=" for an exact-case alias
  bool exact = false;  // compared with the headline's own case
};

// One row of the tags text; tag i of a list owns bit i of a tag mask.
struct NewsTag {
  std::string tag;                 // as written, 1 to 12 bytes
  std::vector<std::string> roots;  // chart symbol roots, upper-cased
  std::vector<NewsTagAlias> aliases;
};

constexpr size_t kMaxNewsTags = 64;

// The built-in tags text (42 tags).
std::string_view news_builtin_tags_text();
// The tag list of a tags text, or the first error ("line 3: expected TAG ; roots ; aliases").
std::expected<std::vector<NewsTag>, std::string> news_tags_parse(std::string_view text);
// The text's tags, or the built-in ones when the text is blank or does not parse.
std::vector<NewsTag> news_tags_parse_or_default(std::string_view text);
// Bit i set when an alias of tag i occurs as a word in the title or the summary.
uint64_t news_tags_match(const std::vector<NewsTag>& tags, std::string_view title, std::string_view summary);
// The texts of the tags whose bits are set, in tag order.
std::vector<std::string_view> news_tag_names(const std::vector<NewsTag>& tags, uint64_t mask);
std::vector<std::string> news_headline_tag_names(std::string_view title, std::string_view summary,
                                                 const std::vector<NewsTag>& tags);
// The tags of a chart symbol: bit i set when one of the symbol's candidate roots ("BTCUSDT" gives
// BTC, "ESH4" gives ES) is a root of tag i or equals its text ignoring ASCII case.
uint64_t news_chart_tags(const std::vector<NewsTag>& tags, std::string_view symbol);
// Full Unicode lower-casing, as the search words and the searched text are compared.
std::string news_lower(std::string_view text);
// True when every (already lower-cased) word occurs in title, summary and feed name.
bool news_search_match(std::string_view title, std::string_view summary, std::string_view feed_name,
                       const std::vector<std::string>& words);

}  // namespace qx::news
