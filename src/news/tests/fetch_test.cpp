// The fetcher against a feed server on loopback (Python's http.server): conditional
// requests, redirects, errors, and passes driven by a hand-set clock.
#include <gtest/gtest.h>

#include <fstream>

#include "core/json.hpp"
#include "net/tests/peers.hpp"
#include "news/fetch.hpp"

namespace qx::news {
namespace {

namespace nt = net::test;
using namespace std::chrono_literals;

// 2024-03-05 12:00:00 UTC.
constexpr int64_t kNow = 1709640000;

// gmtime_r gives UTC, which the fixed +0000 states, so the text does not depend on the machine's
// time zone.
std::string rfc822(int64_t t) {
  char buf[64];
  const time_t tt = static_cast<time_t>(t);
  struct tm tm {};
  gmtime_r(&tt, &tm);
  strftime(buf, sizeof buf, "%a, %d %b %Y %H:%M:%S +0000", &tm);
  return buf;
}

std::string item(const std::string& id, const std::string& title, std::optional<int64_t> t) {
  return "<item><guid>" + id + "</guid><title>" + title + "</title><link>https://news.example/" + id + "</link>" +
         (t ? "<pubDate>" + rfc822(*t) + "</pubDate>" : std::string()) + "</item>";
}

class FeedServer {
 public:
  explicit FeedServer(nt::TestCa* ca = nullptr) : port_(nt::free_port()) {
    std::vector<std::string> argv = {nt::python(), (nt::source_dir() / "src/news/tests/feed_server.py").string(),
                                     std::to_string(port_), dir_.path().string(), dir_.file("requests.jsonl")};
    if (ca) {
      auto [crt, key] = ca->issue("feeds", "IP:127.0.0.1");
      argv.push_back(crt);
      argv.push_back(key);
    }
    proc_ = std::make_unique<nt::Process>(argv, dir_.file("server.log"));
    // Waits until the port accepts connections; otherwise a first request could come before the
    // child process listens.
    EXPECT_TRUE(nt::wait_listening(port_));
  }
  // The temporary stream is destroyed at the end of the statement, so the text is flushed and the
  // file closed before a test asks for it.
  void file(const std::string& name, const std::string& text) { std::ofstream(dir_.file(name)) << text; }
  std::string url(const std::string& path, std::string_view scheme = "http") const {
    return std::string(scheme) + "://127.0.0.1:" + std::to_string(port_) + path;
  }
  // The headers of every request so far, by path.
  std::vector<std::pair<std::string, core::JsonValue>> requests() const {
    std::vector<std::pair<std::string, core::JsonValue>> out;
    const std::string text = nt::slurp(dir_.file("requests.jsonl"));
    size_t start = 0;
    while (start < text.size()) {
      const size_t end = text.find('\n', start);
      auto v = core::json_parse(std::string_view(text).substr(start, end - start));
      start = end + 1;
      if (v) out.emplace_back(core::json_object_get(*v, "path")->s, *core::json_object_get(*v, "headers"));
    }
    return out;
  }

 private:
  // Order matters: dir_ is made first because the constructor builds its paths from it, and
  // members are destroyed in reverse, so proc_ goes while the directory still exists.
  nt::TempDir dir_;
  uint16_t port_;
  std::unique_ptr<nt::Process> proc_;
};

// Headers are stored as name and value pairs, and the name is compared with its case. The marker
// returned at the end tells a header that was not sent from one sent empty.
std::string header_of(const core::JsonValue& headers, std::string_view name) {
  for (const auto& h : headers.arr) {
    if (h.arr[0].s == name) return h.arr[1].s;
  }
  return "<none>";
}

// Six items for the merge to sort out: two hours old, exactly at the age limit, one second past
// it, ten minutes ahead, undated, and a repeated id. A pass keeps four of them, losing the one
// past the limit and the second "a".
const std::string kFeed = "<?xml version=\"1.0\"?><rss version=\"2.0\"><channel><title>t</title>" +
                          item("a", "Fresh story", kNow - 7200) + item("b", "Exactly three days", kNow - kNewsMaxAgeS) +
                          item("c", "Too old", kNow - kNewsMaxAgeS - 1) + item("d", "From the future", kNow + 600) +
                          item("e", "Undated", std::nullopt) + item("a", "Same id again", kNow - 60) +
                          "</channel></rss>";

TEST(NewsFetch, AnswersOfTheServer) {
  FeedServer srv;
  srv.file("feed.xml", kFeed);
  srv.file("junk.xml", "<html><body>hello</body></html>");
  struct Case {
    std::string path;
    NewsFetchResult::Kind kind;
    std::string error;
    size_t items;
  };
  using K = NewsFetchResult::Kind;
  const std::vector<Case> cases = {
      {"/f/feed.xml", K::ok, "", 6},
      {"/status/500", K::failed, "HTTP 500", 0},
      {"/status/404", K::failed, "HTTP 404", 0},
      {"/redirect/3/feed.xml", K::ok, "", 6},
      {"/redirect/4/feed.xml", K::failed, "too many redirects", 0},
      {"/nolocation", K::failed, "redirect without Location", 0},
      {"/f/junk.xml", K::failed, "not an RSS or Atom document", 0},
      {"/big", K::ok, "", 0},  // a large document is read like any other
  };
  for (const Case& c : cases) {
    auto r = news_fetch_feed(srv.url(c.path), NewsFetchState{}, 15s);
    EXPECT_EQ(r.kind, c.kind) << c.path << " " << r.error;
    EXPECT_EQ(r.error, c.error) << c.path;
    EXPECT_EQ(r.items.size(), c.items) << c.path;
  }
  // The too-many case made four requests: /redirect/4 and three relative steps.
  size_t chain = 0;
  // Counted before the fetch of the pasted address below, which asks for the same file and would
  // add one.
  for (const auto& [path, headers] : srv.requests()) chain += path.find("/feed.xml") != std::string::npos ? 1 : 0;
  EXPECT_EQ(chain, 4u + 4u + 1u);  // three redirects and the file, four redirects, the first file
  auto refused = news_fetch_feed("http://example.com/feed", NewsFetchState{}, 15s);
  EXPECT_EQ(refused.error, "address not allowed: http://example.com/feed");
  // An address pasted with a no-break space before it and an ideographic one after it.
  auto pasted = news_fetch_feed("\xC2\xA0" + srv.url("/f/feed.xml") + "\xE3\x80\x80", NewsFetchState{}, 15s);
  EXPECT_EQ(pasted.kind, K::ok) << pasted.error;
  EXPECT_EQ(pasted.items.size(), 6u);
}

TEST(NewsFetch, ConditionalRequests) {
  FeedServer srv;
  srv.file("feed.xml", kFeed);
  auto first = news_fetch_feed(srv.url("/f/feed.xml"), NewsFetchState{}, 15s);
  ASSERT_EQ(first.kind, NewsFetchResult::Kind::ok);
  EXPECT_EQ(first.etag, "\"v1-feed.xml\"");
  EXPECT_EQ(first.last_modified, "Tue, 05 Mar 2024 10:00:00 GMT");
  NewsFetchState st;
  // The validators of the first answer must be handed back by the caller; the second request then
  // carries them and is answered without a document.
  st.etag = first.etag;
  st.last_modified = first.last_modified;
  auto second = news_fetch_feed(srv.url("/f/feed.xml"), st, 15s);
  EXPECT_EQ(second.kind, NewsFetchResult::Kind::not_modified);
  auto reqs = srv.requests();
  ASSERT_EQ(reqs.size(), 2u);
  EXPECT_EQ(header_of(reqs[0].second, "If-None-Match"), "<none>");
  EXPECT_EQ(header_of(reqs[1].second, "If-None-Match"), "\"v1-feed.xml\"");
  EXPECT_EQ(header_of(reqs[1].second, "If-Modified-Since"), "Tue, 05 Mar 2024 10:00:00 GMT");
  EXPECT_TRUE(header_of(reqs[0].second, "User-Agent").starts_with("Ostrevo/0.1 (news reader; +"));
  EXPECT_EQ(header_of(reqs[0].second, "Accept"),
            "application/rss+xml, application/atom+xml, application/xml, text/xml, */*;q=0.5");
}

TEST(NewsFetch, HttpsThroughATestAuthority) {
  nt::TestCa ca;
  ca.trust();
  FeedServer srv(&ca);
  srv.file("feed.xml", kFeed);
  auto r = news_fetch_feed(srv.url("/f/feed.xml", "https"), NewsFetchState{}, 15s);
  EXPECT_EQ(r.kind, NewsFetchResult::Kind::ok) << r.error;
  EXPECT_EQ(r.items.size(), 6u);
}

TEST(NewsFetch, RedirectTargetsAndRules) {
  // A relative location replaces the part after the last slash of the path, one with a leading
  // slash replaces the whole path, and a base with no path gets the missing slash.
  const std::vector<std::tuple<std::string, std::string, std::string>> targets = {
      {"https://a.example/news/rss", "feed.xml", "https://a.example/news/feed.xml"},
      {"https://a.example/news/rss", "/x", "https://a.example/x"},
      {"https://a.example", "feed.xml", "https://a.example/feed.xml"},
      {"https://a.example", "/x", "https://a.example/x"},
      {"https://a.example/news/rss", "https://b.example/y", "https://b.example/y"},
  };
  for (const auto& [cur, loc, want] : targets) EXPECT_EQ(news_redirect_target(cur, loc), want) << cur << " " << loc;
  // As these rows have it, a public https origin may lead to public https, but not to loopback nor
  // to plain http. A loopback origin may go to loopback over http and to public https.
  const std::vector<std::tuple<std::string, std::string, bool>> rules = {
      {"https://a.example/rss", "https://b.example/rss", true},
      {"https://a.example/rss", "http://127.0.0.1/admin", false},
      {"https://a.example/rss", "https://localhost:8443/x", false},
      {"https://a.example/rss", "http://b.example/rss", false},
      {"http://127.0.0.1:8080/rss", "http://localhost:9090/rss", true},
      {"http://[::1]/rss", "https://b.example/rss", true},
  };
  for (const auto& [origin, target, ok] : rules) EXPECT_EQ(news_redirect_allowed(origin, target), ok) << target;
}

// The test moves t and leaves unix alone, so schedules advance while story ages and fetch times
// stay fixed at kNow.
struct HandClock final : NewsClock {
  std::chrono::steady_clock::time_point t = std::chrono::steady_clock::time_point(1000s);
  int64_t unix = kNow;
  std::chrono::steady_clock::time_point mono() override { return t; }
  int64_t unix_s() override { return unix; }
};

// The steps build on one another: w keeps due times, validators and seen ids from pass to pass, so
// their order cannot be changed freely.
TEST(NewsFetch, PassesMergeScheduleAndReportStatus) {
  FeedServer srv;
  srv.file("feed.xml", kFeed);
  NewsThreadConfig cfg;
  cfg.feeds = {{"one", "One", srv.url("/f/feed.xml"), true, NewsFeedGroup::macro},
               {"bad", "Bad", srv.url("/status/500"), true, NewsFeedGroup::crypto},
               {"off", "Off", srv.url("/f/feed.xml"), false, NewsFeedGroup::crypto}};
  cfg.tags = news_tags_parse_or_default("");
  cfg.refresh_s = 30;  // used as 60
  auto shared = news_shared_new(cfg);
  NewsWorker w;
  HandClock clock;

  ASSERT_TRUE(news_pass(w, *shared, clock));  // the first feed is due at once
  EXPECT_EQ(shared->items_stamp.load(), 2u);  // the new tags, then the merge
  auto snap = news_items_current(*shared);
  std::vector<std::string> titles;
  for (const auto& i : snap->items) titles.push_back(i->title);
  // Newest first; the undated and future items take the fetch time; the 72 h + 1 s item is left out.
  ASSERT_EQ(titles.size(), 4u);
  // The first two stories share the time kNow, so their order is not checked; the titles from
  // index 2 on have times of their own.
  EXPECT_EQ(titles[2], "Fresh story");
  EXPECT_EQ(titles[3], "Exactly three days");
  EXPECT_EQ(snap->items[0]->time, kNow);
  EXPECT_EQ(*snap->items[0]->source, "One");
  EXPECT_EQ(snap->items[0]->group, NewsFeedGroup::macro);
  {
    std::lock_guard lock(shared->status_mu);
    EXPECT_EQ(shared->status[0].last_ok, static_cast<uint64_t>(kNow));
    // Counts the items read from the document, not the four that were kept.
    EXPECT_EQ(shared->status[0].items, 6u);
  }

  EXPECT_FALSE(news_pass(w, *shared, clock));  // the second feed waits 0.5 s
  clock.t += 500ms;
  ASSERT_TRUE(news_pass(w, *shared, clock));
  {
    std::lock_guard lock(shared->status_mu);
    EXPECT_EQ(shared->status[1].error, "HTTP 500");
    EXPECT_EQ(shared->status[1].failures, 1u);
  }
  EXPECT_EQ(w.fetch["bad"].due, clock.t + 30s);
  // Back-off doubles to 900 s.
  for (uint32_t n = 2; n <= 7; ++n) {
    // The clock jumps to the failing feed's due time, and the good feed is moved out of the way so
    // that this pass fetches "bad".
    clock.t = w.fetch["bad"].due;
    w.fetch["one"].due = clock.t + 1h;
    ASSERT_TRUE(news_pass(w, *shared, clock));
    // The wait is 30 s shifted left by n - 1: 60 for n = 2, 480 for n = 5, and 960 for n = 6,
    // which the cap turns into 900.
    const auto want = std::chrono::seconds(std::min<uint64_t>(30ull << (n - 1), 900));
    EXPECT_EQ(w.fetch["bad"].due - clock.t, want) << n;
  }
  // A refresh of 30 s is used as 60 s; the second fetch is conditional and changes nothing.
  EXPECT_EQ(w.fetch.count("off"), 0u);
  // "bad" is due by now as well, its wait of 900 s being shorter than the hour; the new due time
  // below shows that this pass fetched "one".
  clock.t = w.fetch["one"].due;
  const uint64_t rev = news_items_current(*shared)->revision;
  ASSERT_TRUE(news_pass(w, *shared, clock));
  EXPECT_EQ(w.fetch["one"].due - clock.t, 60s);
  EXPECT_EQ(news_items_current(*shared)->revision, rev);

  // Switching the feed off removes its items and forgets their ids; its validators stay.
  cfg.feeds[0].on = false;
  news_publish_config(*shared, cfg);
  news_pass(w, *shared, clock);
  EXPECT_TRUE(news_items_current(*shared)->items.empty());
  EXPECT_TRUE(w.seen.empty());
  EXPECT_TRUE(w.fetch["one"].etag.has_value());

  // A fetch-now request makes the first accepted feed due at once.
  cfg.feeds[0].on = true;
  news_publish_config(*shared, cfg);
  shared->fetch_now = true;
  // Moves "bad" an hour ahead, so "one" is the only feed this pass can fetch.
  w.fetch["bad"].due = clock.t + 1h;
  ASSERT_TRUE(news_pass(w, *shared, clock));
  EXPECT_FALSE(shared->fetch_now.load());
}

TEST(NewsFetch, ThreadStopsWhenAsked) {
  auto shared = news_shared_new(NewsThreadConfig{});
  auto stop = std::make_shared<std::atomic<bool>>(false);
  std::thread t(news_thread_main, shared, stop);
  // A deadline, so that a thread which never publishes fails the check below instead of hanging
  // the test.
  const auto until = std::chrono::steady_clock::now() + 60s;
  while (shared->items_stamp.load() == 0 && std::chrono::steady_clock::now() < until) std::this_thread::sleep_for(2ms);
  EXPECT_EQ(shared->items_stamp.load(), 1u);
  // The flag must be set before join, which waits until the thread has returned.
  stop->store(true);
  t.join();
}

}  // namespace
}  // namespace qx::news
