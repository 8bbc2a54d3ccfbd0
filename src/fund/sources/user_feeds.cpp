// Answers are RSS 2.0 (<rss><channel><item><title>, <link>, <guid>, <pubDate> or <dc:date>)
// or Atom (<feed><entry><title>, <link href>, <id>, <published> or <updated>).
#include "fund/sources/user_feeds.hpp"

#include "core/utf8.hpp"
#include "fund/dates.hpp"
#include "fund/sources/common.hpp"
#include "fund/sources/news_items.hpp"

namespace qx::fund {
namespace {

constexpr int64_t kSec = 1'000'000'000;
constexpr int64_t kWeek = 604'800 * kSec;
constexpr size_t kPerRun = 3;

// The publishers' own RSS feeds, as the news reader knows them.
constexpr std::string_view kPublisherFeeds[] = {
    "https://www.coindesk.com/arc/outboundfeeds/rss/",
    "https://www.theblock.co/rss.xml",
    "https://cointelegraph.com/rss",
};

void item_event(std::string_view title, std::string_view link, std::string_view guid, std::optional<int64_t> time,
                const FeedItemContext& ctx, core::FundBatch& batch) {
  if (!time || core::trim_unicode_white(title).empty()) {
    ++batch.skipped;
    return;
  }
  if (*time < ctx.now_ns - kWeek) return;
  // A guid or id is taken as the feed wrote it; one of white space only names nothing, so
  // the link names the item: otherwise every item of a feed that writes <guid> </guid> would
  // get the same id and each one would replace the one before.
  const bool no_guid = core::trim_unicode_white(guid).empty();
  const std::string key = std::string(ctx.url) + "|" + std::string(no_guid ? link : guid);
  const std::string clean = headline_clean(title);
  const CoinTag tag = coin_tag(clean);
  core::FundEvent e = source_event(31, 10);
  e.time_ns = std::min(ctx.now_ns, *time);
  e.fetched_ns = ctx.now_ns;
  e.published_ns = *time;
  e.id = core::fund_event_id(31, 10, key);
  e.subject_key = tag.symbol_key;
  e.subject_key2 = tag.second_key;
  e.subject_kind = tag.symbol_kind;
  e.importance = 1;
  e.flags = 0x0882 | (ctx.publisher ? 0 : 0x0100);
  e.series = ctx.publisher ? 4 : 3;
  e.known_ns = ctx.now_ns;
  core::fund_batch_push(batch, e, clean + "\n" + std::string(ctx.feed_name), link);
}

}  // namespace

std::expected<void, std::string> user_feed_items(std::string_view body, const FeedItemContext& ctx,
                                                 core::FundBatch& batch) {
  bool any = false;
  auto rss = feed_elements(body, "item", [&](std::string_view c) {
    any = true;
    std::optional<int64_t> t = parse_rfc822_ns(feed_element_text(c, "pubDate"));
    if (!t) t = parse_rfc3339_lenient(core::trim_unicode_white(feed_element_text(c, "dc:date")));
    // The link is kept without its surrounding white space: a feed that writes it on a line
    // of its own would otherwise store an address no browser is handed.
    item_event(feed_element_text(c, "title"), feed_element_key(c, "link"), feed_element_text(c, "guid"), t, ctx, batch);
  });
  if (!rss) return std::unexpected(rss.error());
  if (!*rss) {
    auto atom = feed_elements(body, "entry", [&](std::string_view c) {
      any = true;
      std::optional<int64_t> t = parse_rfc3339_lenient(core::trim_unicode_white(feed_element_text(c, "published")));
      if (!t) t = parse_rfc3339_lenient(core::trim_unicode_white(feed_element_text(c, "updated")));
      item_event(feed_element_text(c, "title"), atom_entry_link(c), feed_element_text(c, "id"), t, ctx, batch);
    });
    if (!atom) return std::unexpected(atom.error());
  }
  if (!any) return std::unexpected(std::string("no items in the feed"));
  return {};
}

FundPlan UserFeedsSource::build_requests(int64_t now_ns) {
  auto [copy, generation] = fund_news_feeds();
  if (generation != generation_seen_) {
    generation_seen_ = generation;
    std::erase_if(last_fetch_, [&](const auto& kv) {
      for (const NewsFeed& f : copy)
        if (f.address == kv.first) return false;
      return true;
    });
    feeds_ = std::move(copy);
  }
  FundPlan plan;
  for (const NewsFeed& f : feeds_) {
    if (plan.requests.size() >= kPerRun) break;
    const auto it = last_fetch_.find(f.address);
    if (it != last_fetch_.end() && now_ns - it->second < 300 * kSec) continue;
    FundRequest r = source_get(f.address, 20000);
    r.use_cache = 1;
    plan.requests.push_back(std::move(r));
  }
  for (const FundRequest& r : plan.requests) last_fetch_[r.url] = now_ns;
  plan.next_due_ns = now_ns + (plan.requests.size() >= kPerRun ? 2 * kSec : 20 * kSec);
  return plan;
}

// After a failed request every feed is due again at the next run.
void UserFeedsSource::reset() {
  last_fetch_.clear();
}

ParseResult UserFeedsSource::parse(const FundRequest& request, const FundResponse& response, int64_t now_ns,
                                   core::FundBatch& batch) {
  FeedItemContext ctx;
  ctx.now_ns = now_ns;
  ctx.url = request.url;
  for (const NewsFeed& f : feeds_)
    if (f.address == request.url) {
      ctx.feed_name = f.name;
      break;
    }
  for (std::string_view p : kPublisherFeeds) ctx.publisher = ctx.publisher || p == request.url;
  auto r = user_feed_items(response.body, ctx, batch);
  if (!r) return std::unexpected(FetchError::data(r.error()));
  return {};
}

}  // namespace qx::fund
