/*
 * Turns the JSON "news" member of a layout into checked settings, and supplies the built-in feeds
 * and the words that name groups and chips. Layout loading goes from news_settings_from_layout
 * into news_settings_read, which hands the feed list to read_feeds, where each address passes
 * news_address_ok and the built-in rows are merged in by key. Reading works on a copy that
 * replaces the caller's settings only after the last check, so the first broken rule ends it with
 * a message and no partial change. The only state at file level is two constant tables.
 */
#include "news/settings.hpp"

#include <algorithm>
#include <array>
#include <cmath>

#include "core/json.hpp"
#include "news/tags.hpp"
#include "news/text.hpp"

namespace qx::news {
namespace {

using G = NewsFeedGroup;

// The key ties a row to stored layouts: read_feeds adds a built-in only when no stored feed has
// its key. Renaming a key therefore leaves the old stored feed in place and adds the renamed row
// beside it. Keys must stay unique here, and the array size must match the rows, since missing
// rows would become feeds with empty keys.
const std::array<NewsBuiltinFeed, 26> kBuiltin = {{
    {{"coindesk", "CoinDesk", "https://www.coindesk.com/arc/outboundfeeds/rss/", true, G::crypto}, true, ""},
    {{"theblock", "The Block", "https://www.theblock.co/rss.xml", true, G::crypto}, true, ""},
    {{"cointelegraph", "Cointelegraph", "https://cointelegraph.com/rss", true, G::crypto}, true, ""},
    {{"decrypt", "Decrypt", "https://decrypt.co/feed", true, G::crypto}, true, ""},
    {{"bitcoinmag", "Bitcoin Magazine", "https://bitcoinmagazine.com/feed", true, G::crypto}, true, ""},
    {{"reuters", "Reuters", "https://news.google.com/rss/search?q=site:reuters.com+business&hl=en-US&gl=US&ceid=US:en",
      false, G::stocks},
     false,
     "Reuters has had no public feed since 2020. This search of its site answers, but it is an aggregator, so the "
     "feed is off until you turn it on."},
    {{"marketwatch", "MarketWatch", "https://feeds.content.dowjones.io/public/rss/mw_topstories", true, G::stocks},
     true,
     ""},
    {{"cnbc", "CNBC", "https://www.cnbc.com/id/10001147/device/rss/rss.html", true, G::stocks}, true, ""},
    {{"yahoo", "Yahoo Finance", "https://feeds.finance.yahoo.com/rss/2.0/headline?s=%5EGSPC&region=US&lang=en-US", true,
      G::stocks},
     true,
     "S&P 500 headlines"},
    {{"seekingalpha", "Seeking Alpha", "https://seekingalpha.com/market_currents.xml", true, G::stocks}, true, ""},
    {{"benzinga", "Benzinga", "https://www.benzinga.com/feed", true, G::stocks}, true, ""},
    {{"cme", "CME Group", "https://www.cmegroup.com/rss/press-releases.xml", false, G::futures},
     false,
     "Not confirmed: the CME Group site closed the connection or timed out on every address tried."},
    {{"oilprice", "OilPrice", "https://oilprice.com/rss/main", true, G::futures}, true, ""},
    {{"kitco", "Kitco", "https://www.kitco.com/rss/news.xml", false, G::futures},
     false,
     "Not confirmed: the Kitco site answered 404 for every feed address tried."},
    {{"fed", "Federal Reserve", "https://www.federalreserve.gov/feeds/press_all.xml", true, G::macro}, true, ""},
    {{"bls", "BLS", "https://www.bls.gov/feed/bls_latest.rss", true, G::macro}, true, ""},
    {{"bea", "BEA", "https://apps.bea.gov/rss/rss.xml", true, G::macro}, true, ""},
    {{"ecb", "ECB", "https://www.ecb.europa.eu/rss/press.html", true, G::macro}, true, ""},
    {{"boj", "Bank of Japan", "https://www.boj.or.jp/en/rss/whatsnew.xml", true, G::macro}, true, ""},
    {{"treasury", "US Treasury", "https://home.treasury.gov/rss/press-releases", false, G::macro},
     false,
     "Not confirmed: the US Treasury site timed out on every address tried."},
    {{"sec8k", "SEC 8-K",
      "https://www.sec.gov/cgi-bin/browse-edgar?action=getcurrent&type=8-K&company=&dateb=&owner=include&start=0&"
      "count=40&output=atom",
      true, G::earnings},
     true,
     "SEC EDGAR current 8-K filings; the SEC requires a User-Agent with a contact address (the product placeholder "
     "is sent)"},
    {{"nasdaq", "Nasdaq", "https://www.nasdaq.com/feed/rssoutbound?category=Earnings", false, G::earnings},
     false,
     "Not confirmed: the Nasdaq site timed out on every address tried."},
    {{"binance", "Binance", "https://www.binance.com/en/support/announcement/rss", false, G::venue},
     false,
     "not confirmed: no Binance status or announcement feed address could be verified (Binance was not contacted)"},
    {{"coinbase", "Coinbase", "https://status.coinbase.com/history.atom", true, G::venue},
     true,
     "Coinbase status page incidents"},
    {{"cmeglobex", "CME Globex", "https://www.cmegroup.com/rss/globex-status.xml", false, G::venue},
     false,
     "Not confirmed: the CME Group site timed out."},
    {{"nyse", "NYSE", "https://www.nyse.com/trader-update/rss", false, G::venue},
     false,
     "Not confirmed: the NYSE site answered 404 for the addresses tried."},
}};

// The position of each word is its enum value: the first six serve both NewsFeedGroup and
// NewsChip, the last two only NewsChip. Reordering them without the enums would make stored words
// read back as other groups.
constexpr std::array<std::string_view, 8> kChips = {"crypto",   "stocks", "futures", "macro",
                                                    "earnings", "venue",  "all",     "chart"};

// Accepts whole and fractional JSON numbers alike, so 340 and 340.5 both work as a width; any
// other kind of value gives nothing.
std::optional<double> number(const core::JsonValue& v) {
  if (v.is_int()) return double(v.i);
  if (v.is_float()) return v.f;
  return std::nullopt;
}

// Counts UTF-8 characters rather than bytes, so a cut never splits a well-formed one. With max 1,
// "éa" gives two bytes: the lead byte is taken, then its continuation byte, and the count stops
// before "a".
std::string first_chars(std::string_view s, size_t max) {
  size_t i = 0;
  for (size_t n = 0; i < s.size() && n < max; ++n) {
    // One byte is taken whatever its value, so the loop advances even when the text starts with a
    // stray continuation byte.
    ++i;
    while (i < s.size() && (static_cast<unsigned char>(s[i]) & 0xC0) == 0x80) ++i;
  }
  return std::string(s.substr(0, i));
}

std::expected<std::vector<NewsFeed>, std::string> read_feeds(const core::JsonValue& arr) {
  if (!arr.is_array()) return std::unexpected(std::string("news.feeds must be a list"));
  if (arr.arr.size() > kNewsMaxFeeds) return std::unexpected(std::string("at most 100 feeds"));
  std::vector<NewsFeed> feeds;
  for (const auto& el : arr.arr) {
    const auto* key = json_object_get(el, "key");
    if (!key || !key->is_string()) return std::unexpected(std::string("a feed needs a key"));
    const auto* url = json_object_get(el, "url");
    if (!url || !url->is_string()) return std::unexpected(std::string("a feed needs a url"));
    if (!news_address_ok(url->s)) return std::unexpected("feed " + key->s + ": the address must be https");
    // Duplicates are refused because the key is a feed's identity in the merge below. The
    // comparison is exact, so keys that differ only in case count as two feeds.
    if (std::any_of(feeds.begin(), feeds.end(), [&](const NewsFeed& f) { return f.key == key->s; }))
      return std::unexpected("feed " + key->s + " is listed twice");
    const auto* group = json_object_get(el, "group");
    // A missing group, one that is not text and an unknown word all end as nothing and share one
    // message. The chip words "all" and "chart" are refused too, as they name no group.
    const auto g = group && group->is_string() ? news_feed_group_from_text(group->s) : std::nullopt;
    if (!g) return std::unexpected(std::string("a feed needs a group"));
    const auto* name = json_object_get(el, "name");
    const auto* on = json_object_get(el, "on");
    // Name and on are optional, and a value of the wrong type is treated as missing instead of
    // failing the list: the name falls back to the key and the feed is on.
    feeds.push_back({key->s, first_chars(name && name->is_string() ? name->s : key->s, 24), url->s,
                     on && on->is_bool() ? on->b : true, *g});
  }
  // A stored feed wins over the built-in with the same key, keeping its own address and on state.
  // Built-ins absent from the stored list come back at the end in table order, so an empty list
  // yields the whole table.
  for (const auto& row : kBuiltin)
    if (std::none_of(feeds.begin(), feeds.end(), [&](const NewsFeed& f) { return f.key == row.feed.key; }))
      feeds.push_back(row.feed);
  return feeds;
}

}  // namespace

std::span<const NewsBuiltinFeed> news_builtin_feed_rows() {
  return kBuiltin;
}

std::vector<NewsFeed> news_builtin_feeds() {
  std::vector<NewsFeed> out;
  for (const auto& row : kBuiltin) out.push_back(row.feed);
  return out;
}

NewsSettings news_settings_default() {
  NewsSettings s;
  s.feeds = news_builtin_feeds();
  return s;
}

std::optional<NewsFeedGroup> news_feed_group_from_text(std::string_view text) {
  // Stops at six so that the chip words after the groups never become a NewsFeedGroup.
  for (size_t i = 0; i < 6; ++i)
    if (kChips[i] == text) return NewsFeedGroup(i);
  return std::nullopt;
}

std::string_view news_feed_group_text(NewsFeedGroup group) {
  // The remainder keeps the index inside the group words even for a value cast from outside the
  // enum: 7 would give "stocks".
  return kChips[size_t(group) % 6];
}
std::string_view news_chip_text(NewsChip chip) {
  return kChips[size_t(chip) % 8];
}

bool news_address_ok(std::string_view address) {
  const std::string_view a = news_trim_white(address);
  if (a.size() > 2000) return false;
  for (size_t i = 0; i < a.size(); ++i) {
    const auto b = static_cast<unsigned char>(a[i]);
    if (b <= 0x20 || b == 0x7F) return false;
    // U+0080..U+009F are C2 80..C2 9F in UTF-8.
    if (b == 0xC2 && i + 1 < a.size() && static_cast<unsigned char>(a[i + 1]) <= 0x9F) return false;
  }
  if (a.starts_with("https://")) return a.size() > 8 + 4;
  if (!a.starts_with("http://")) return false;
  const std::string_view rest = a.substr(7);
  for (const std::string_view host : {"127.0.0.1", "localhost", "[::1]"}) {
    if (!rest.starts_with(host)) continue;
    if (rest.size() == host.size()) return true;
    // The byte after the host must end it, otherwise a longer name with the same beginning would
    // match: "localhost:8080" passes, "localhostx" does not. The size test above guarantees this
    // byte exists.
    const char next = rest[host.size()];
    if (next == ':' || next == '/' || next == '?') return true;
  }
  return false;
}

std::expected<void, std::string> news_settings_read(NewsSettings& settings, const core::JsonValue& value) {
  using R = std::expected<void, std::string>;
  if (!value.is_object()) return std::unexpected(std::string("news settings must be an object"));
  // Starting from the current settings means a member absent from the object keeps its present
  // value.
  NewsSettings s = settings;
  const auto fail = [](const char* msg) { return R(std::unexpected(std::string(msg))); };
  if (const auto* v = json_object_get(value, "open")) {
    if (!v->is_bool()) return fail("news.open must be true or false");
    s.open = v->b;
  }
  if (const auto* v = json_object_get(value, "width")) {
    const auto n = number(*v);
    if (!n) return fail("news.width must be a number");
    // Written as a negated range so that NaN, for which both comparisons are false, is refused as
    // well.
    if (!(*n >= 240 && *n <= 640)) return fail("news.width must be 240..=640");
    s.width = float(*n);
  }
  if (const auto* v = json_object_get(value, "read_mark")) {
    const auto n = core::json_as_i64(*v);
    if (!n) return fail("news.read_mark must be a number");
    s.read_mark = *n;
  }
  if (const auto* v = json_object_get(value, "chip")) {
    if (!v->is_string()) return fail("news.chip must be text");
    const auto it = std::find(kChips.begin(), kChips.end(), v->s);
    if (it == kChips.end()) return fail("news.chip is not a chip");
    s.chip = NewsChip(it - kChips.begin());
  }
  if (const auto* v = json_object_get(value, "refresh_s")) {
    const auto n = core::json_as_i64(*v);
    if (!n) return fail("news.refresh_s must be a number");
    // The range is checked on the signed value before narrowing; -1 cast first would become
    // 4294967295.
    if (*n < 60 || *n > 600) return fail("news.refresh_s must be 60..=600");
    s.refresh_s = uint32_t(*n);
  }
  if (const auto* v = json_object_get(value, "font_px")) {
    const auto n = number(*v);
    if (!n) return fail("news.font_px must be a number");
    if (!(*n >= 10 && *n <= 22)) return fail("news.font_px must be 10..=22");
    s.font_px = float(*n);
  }
  if (const auto* v = json_object_get(value, "tags")) {
    if (!v->is_string()) return fail("news.tags must be text");
    // Blank text skips the parser because it stands for the built-in tags. Other text is parsed
    // only to validate it; the result is dropped and the text itself is stored.
    if (!news_trim_white(v->s).empty())
      if (auto parsed = news_tags_parse(v->s); !parsed) return std::unexpected(parsed.error());
    s.tags = v->s;
  }
  if (const auto* v = json_object_get(value, "today")) {
    if (!v->is_bool()) return fail("news.today must be true or false");
    s.today = v->b;
  }
  if (const auto* v = json_object_get(value, "feeds")) {
    auto feeds = read_feeds(*v);
    if (!feeds) return std::unexpected(feeds.error());
    // The list from read_feeds replaces the previous feeds as a whole; nothing is merged from the
    // earlier settings.
    s.feeds = std::move(*feeds);
  }
  settings = std::move(s);
  return {};
}

// Gives no message both when the member is absent and when it reads well; only a refused value
// changes the member list.
std::optional<std::string> news_settings_from_layout(NewsSettings& settings, std::vector<core::JsonMember>& members) {
  const auto news = std::find_if(members.begin(), members.end(), [](const auto& m) { return m.key == "news"; });
  if (news == members.end()) return std::nullopt;
  const auto read = news_settings_read(settings, news->value);
  if (read) return std::nullopt;
  // Keep what the user had: a later save writes a fresh "news" beside it instead of over it.
  core::JsonValue kept = std::move(news->value);
  // The value has to be moved out before this, and the search for "news_bad" has to come after it,
  // because erasing shifts later members and invalidates iterators to them.
  members.erase(news);
  const auto old = std::find_if(members.begin(), members.end(), [](const auto& m) { return m.key == "news_bad"; });
  // An earlier "news_bad" is overwritten, so the layout keeps one refused value, the latest,
  // instead of gathering several.
  if (old != members.end())
    old->value = std::move(kept);
  else
    members.push_back({"news_bad", std::move(kept)});
  // A refused read leaves settings as the caller passed them, so the wording about defaults relies
  // on the caller passing defaults in.
  return "News settings could not be read (" + read.error() +
         "); the defaults are used and the old settings are kept in the layout as \"news_bad\".";
}

}  // namespace qx::news
