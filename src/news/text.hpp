#pragma once
// Headline text clean-up, length budgets, feed dates and the short age text. Pure functions;
// any thread may call them.
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace qx::news {

// The entity-decoded text of the first child element with exactly that name (prefix included,
// such as "content:encoded") inside one item's content; empty when absent. Invalid UTF-8 becomes
// U+FFFD.
std::string news_element_text(std::string_view item, std::string_view name);
// The same decoding of one child element's raw content (into out, which is emptied first).
std::string news_child_text(std::string_view content);
void news_child_text_into(std::string_view content, std::string& out);
// The same text without a copy when it needs no decoding (a view into content), else
// decoded into buf.
std::string_view news_child_text_view(std::string_view content, std::string& buf);
// One line of plain text: markup removed (script and style bodies dropped), HTML character
// references decoded once, white space folded.
std::string news_text_clean(std::string_view raw);
// The same, told whether raw is valid UTF-8 (as every child text is), which saves a pass.
std::string news_text_clean_checked(std::string_view raw, bool valid);
// Every run of Unicode white space becomes one space; none at either end.
std::string news_collapse_whitespace(std::string_view text);
// The text without Unicode white space at either end (a pasted no-break
// space is white space too).
std::string_view news_trim_white(std::string_view text);
// At most max characters, cut at a late space when there is one, with "…" appended when cut.
std::string news_text_truncate(std::string_view text, size_t max);
// The same cut made in place (nothing is copied when the text fits).
void news_text_truncate_in_place(std::string& text, size_t max);
// "YYYY-MM-DD" with an optional time ("Thh:mm", "Thh:mm:ss", fractions) and zone, in Unix seconds.
std::optional<int64_t> news_date_rfc3339(std::string_view text);
// "Mon, 02 Jan 2006 15:04:05 -0700" and looser forms, in Unix seconds.
std::optional<int64_t> news_date_rfc822(std::string_view text);
// A zone name or numeric offset as seconds east of UTC; 0 when unknown.
int64_t news_zone_offset(std::string_view zone);
// "now", "5m", "3h" or "2d": how long before now the time t lies.
std::string news_age_text(int64_t now, int64_t t);

}  // namespace qx::news
