// News: headlines for the instrument and its market or for everyone, and the publisher
// feeds a trader picks.
#include <algorithm>

#include "core/helpers.hpp"
#include "fund_ui/kinds.hpp"

namespace qx::fund_ui {

namespace {

// Builds the news page from the stored answer: an event becomes a row, its headline and publisher
// split out of the item's text, and the notices carry the commands that change scope and feeds. A
// preset's position in this table is the number kept in presets and sent in the command, so
// reordering entries changes what a stored number means. The scope flag only changes wording here;
// rows are not filtered by it.
struct NewsPreset {
  std::string_view name, terms;
};
constexpr NewsPreset kNewsPresets[] = {
    {"CoinDesk", "CoinDesk: personal, informational and non-commercial use only."},
    {"Cointelegraph", "Cointelegraph: headlines and links for your own reading."},
    {"The Block", "The Block: headlines and links for your own reading."},
};

}  // namespace

FundPage NewsPanel::build_page() const {
  FundPage pg;
  pg.title = "News";
  pg.live = true;
  pg.columns = {{"Age", 0.9f, 0, false},
                {"", 0.25f, 0, false},
                {"Headline", 5.0f, 0, false},
                {"Source", 1.5f, 420, false},
                {"About", 0.7f, 0, false}};
  for (const core::FundEvent& e : answer.events) {
    FundItem it = fund_item_from_event(e, answer);
    const std::string_view first = it.first;
    // The item's text can hold "headline\npublisher". Without a line break, find gives npos and
    // substr takes the whole text as headline; a missing or empty publisher falls back to the
    // source's name.
    const size_t nl = first.find('\n');
    std::string headline(first.substr(0, nl));
    std::string publisher;
    if (nl != std::string_view::npos && nl + 1 < first.size()) publisher = std::string(first.substr(nl + 1));
    if (publisher.empty()) publisher = sdk::fund_source_name(e.source);
    const bool keyed = e.subject_kind == 3 || e.subject_kind == 6;
    FundRow row;
    row.cells = {{short_age_text(e.time_ns, now), FundTone::Muted},
                 {e.importance > 1 ? "*" : "", FundTone::Accent},
                 {std::move(headline), FundTone::Text},
                 {std::move(publisher), FundTone::Muted},
                 {keyed ? fund_key_ticker_text(e.subject_key) : std::string(), FundTone::Accent}};
    // Moved only now because first is a view into this item's text and had to be copied out
    // before.
    row.item = std::move(it);
    pg.rows.push_back(std::move(row));
  }
  pg.subtitle = std::to_string(pg.rows.size()) + " headlines";  // the word stays plural for one
  const auto chosen = [&](uint8_t n) { return std::find(presets.begin(), presets.end(), n) != presets.end(); };
  pg.notices.push_back(
      {all ? std::string("All headlines") : "Headlines for " + std::string(context.symbol.view()) + " and the market",
       FundTone::Muted,
       {}});
  pg.notices.push_back({all ? "Show my symbol's news" : "Show all headlines", FundTone::Accent, "news.scope_toggle"});
  std::string add = "Add feed:";
  // The bound must match the length of kNewsPresets, here and in the next loop.
  for (uint8_t n = 0; n < 3; ++n)
    add += "  [" + std::string(chosen(n) ? "on: " : "") + std::string(kNewsPresets[n].name) + "]";
  pg.notices.push_back({add, FundTone::Accent, {}});
  // The command is the same whether the feed is on or off, such as "news.feed 1"; only the label
  // tells the two apart.
  for (uint8_t n = 0; n < 3; ++n)
    pg.notices.push_back({std::string(chosen(n) ? "Remove " : "Add ") + std::string(kNewsPresets[n].name) + ". " +
                              std::string(kNewsPresets[n].terms),
                          FundTone::Accent, "news.feed " + std::to_string(n)});
  pg.empty_text = source_in(answer.off_sources, 30) && presets.empty()
                      ? "News is off. Turn on a source in Settings > Sources or add a feed below."
                      : "No headlines yet.";
  pg.footer.push_back(
      {"Headlines and links only. News index: The GDELT Project (https://www.gdeltproject.org). * "
       "marks well-known publishers.",
       FundTone::Muted,
       {}});
  if (!custom_feeds.empty())
    pg.footer.push_back(
        {core::count_text(custom_feeds.size(), "own feed", "own feed(s)") + " from this panel's settings",
         FundTone::Muted,
         {}});
  return pg;
}

}  // namespace qx::fund_ui
