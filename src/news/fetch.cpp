/*
 * Keeps a merged list of stories up to date from a background thread. news_thread_main calls
 * news_pass in a loop; each pass applies a changed configuration, fetches at most one due feed,
 * merges its new stories and records the feed's status. NewsWorker belongs to that thread and
 * needs no lock, while NewsShared is the meeting point with other threads, with separate mutexes
 * for configuration, stories and status. Stories are published as whole snapshots, and a
 * generation counter tells the worker that the configuration has changed.
 */
#include "news/fetch.hpp"

#include <algorithm>
#include <thread>

#include "net/http.hpp"
#include "net/net_error.hpp"
#include "news/document.hpp"
#include "news/text.hpp"
#include "platform/thread.hpp"

namespace qx::news {

using Clock = std::chrono::steady_clock;

std::shared_ptr<NewsShared> news_shared_new(NewsThreadConfig config) {
  auto s = std::make_shared<NewsShared>();
  // The feed count is read before config is moved from on the next line.
  s->status.resize(config.feeds.size());
  s->config = std::move(config);
  return s;
}

void news_publish_config(NewsShared& shared, NewsThreadConfig config) {
  {
    std::lock_guard lock(shared.config_mu);
    shared.config = std::move(config);
  }
  // Raised after the new configuration is in place, so a worker that sees the new number also
  // finds that configuration or a later one.
  shared.config_gen.fetch_add(1, std::memory_order_acq_rel);
}

NewsThreadConfig news_config_snapshot(NewsShared& shared) {
  std::lock_guard lock(shared.config_mu);
  // Returns a copy made under the lock, so the caller can work with it unlocked.
  return shared.config;
}

void news_publish_items(NewsShared& shared, std::vector<std::shared_ptr<const NewsItem>> items, uint64_t revision) {
  // The snapshot is built outside the lock and swapped in whole. Readers that hold the previous
  // one keep it intact through their own pointer.
  auto snap = std::make_shared<NewsSnapshot>();
  snap->items = std::move(items);
  snap->revision = revision;
  {
    std::lock_guard lock(shared.items_mu);
    shared.items = std::move(snap);
  }
  // Stored after the swap, so a reader that acquires this stamp finds this snapshot or a newer
  // one. Revision 0 is stamped as 1.
  shared.items_stamp.store(std::max<uint64_t>(revision, 1), std::memory_order_release);
}

std::shared_ptr<const NewsSnapshot> news_items_current(NewsShared& shared) {
  std::lock_guard lock(shared.items_mu);
  return shared.items;
}

namespace {

std::string_view trim(std::string_view s) {
  return news_trim_white(s);
}

// True for an address on this computer (127.0.0.1, localhost or [::1], any scheme).
bool is_loopback(std::string_view a) {
  a = trim(a);
  const size_t scheme = a.find("://");
  if (scheme == std::string_view::npos) return false;
  a.remove_prefix(scheme + 3);
  for (const std::string_view host : {"127.0.0.1", "localhost", "[::1]"}) {
    if (!a.starts_with(host)) continue;
    if (a.size() == host.size()) return true;
    // The byte after the host decides, so a longer name that merely begins with "localhost" does
    // not match.
    const char next = a[host.size()];
    if (next == ':' || next == '/' || next == '?') return true;
  }
  return false;
}

// Position of the first "/" after the host, or npos.
size_t path_start(std::string_view a) {
  const size_t scheme = a.find("://");
  const size_t host = scheme == std::string_view::npos ? 0 : scheme + 3;
  return a.find('/', host);
}

// Compares position by position, so the same tags or aliases in another order count as a change.
bool same_tags(const std::vector<NewsTag>& a, const std::vector<NewsTag>& b) {
  if (a.size() != b.size()) return false;
  for (size_t i = 0; i < a.size(); ++i) {
    if (a[i].tag != b[i].tag || a[i].roots != b[i].roots || a[i].aliases.size() != b[i].aliases.size()) return false;
    for (size_t j = 0; j < a[i].aliases.size(); ++j) {
      if (a[i].aliases[j].text != b[i].aliases[j].text || a[i].aliases[j].exact != b[i].aliases[j].exact) return false;
    }
  }
  return true;
}

// Compares the new configuration with w.config, so w.config is replaced near the end, once tags
// and feeds have been handled.
void apply_config(NewsWorker& w, NewsShared& shared) {
  NewsThreadConfig next = news_config_snapshot(shared);
  if (!same_tags(next.tags, w.config.tags)) {
    for (auto& item : w.held) {
      const uint64_t mask = news_tags_match(next.tags, item->title, item->summary);
      if (mask == item->tags) continue;
      // Published snapshots share these stories, so a changed one is copied and its pointer
      // replaced; readers keep the old object. Stories whose mask is the same are not copied.
      auto copy = std::make_shared<NewsItem>(*item);
      copy->tags = mask;
      item = std::move(copy);
    }
    ++w.revision;
  }
  if (next.feeds != w.config.feeds) {
    const auto before = w.held.size();
    std::erase_if(w.held, [&](const std::shared_ptr<const NewsItem>& item) {
      // The stored feed number is a position in the old list, so it is looked up in w.config and
      // then matched to the new list by key. Stories of a feed that was removed or switched off
      // are dropped.
      if (item->feed >= w.config.feeds.size()) return true;
      const std::string& key = w.config.feeds[item->feed].key;
      return std::none_of(next.feeds.begin(), next.feeds.end(),
                          [&](const NewsFeed& f) { return f.on && f.key == key; });
    });
    if (w.held.size() != before) {
      // Rebuilt so that seen holds just the ids of held stories; a dropped story could otherwise
      // not be added again.
      w.seen.clear();
      for (const auto& item : w.held) w.seen.insert(item->id);
      ++w.revision;
    }
  }
  {
    std::lock_guard lock(shared.status_mu);
    shared.status.resize(next.feeds.size());
  }
  w.config = std::move(next);
  news_publish_items(shared, w.held, w.revision);
}

std::chrono::seconds refresh_of(uint32_t refresh_s) {
  // Keeps the interval between one and ten minutes: 30 becomes 60 and 3600 becomes 600.
  return std::chrono::seconds(std::clamp<uint32_t>(refresh_s, 60, 600));
}

void merge(NewsWorker& w, NewsShared& shared, const NewsFeed& feed, uint16_t position, std::vector<RawNewsItem>& raw,
           int64_t now_unix) {
  // One string shared by all stories added in this call.
  auto source = std::make_shared<const std::string>(feed.name);
  bool added = false;
  for (RawNewsItem& r : raw) {
    const uint64_t id = news_item_id(feed.key, r.id);
    // Ids go into seen as stories are added, so this also drops repeats within one document.
    if (w.seen.count(id)) continue;
    // A missing date (0) or one in the future becomes the time of this fetch, so such a story
    // cannot stay above newer ones.
    const int64_t time = r.time < 1 || r.time > now_unix ? now_unix : r.time;
    if (now_unix - time > kNewsMaxAgeS) continue;
    auto item = std::make_shared<NewsItem>();
    // Tags are matched before the title and summary are moved out of r.
    item->tags = news_tags_match(w.config.tags, r.title, r.summary);
    item->title = std::move(r.title);
    item->summary = std::move(r.summary);
    item->link = std::move(r.link);
    item->source = source;
    item->id = id;
    item->time = time;
    item->seen_at = now_unix;
    item->feed = position;
    item->group = feed.group;
    w.seen.insert(id);
    w.held.push_back(std::move(item));
    added = true;
  }
  if (!added) return;
  // Newest first, with the higher id first at equal times, so the order does not depend on which
  // feed arrived first.
  std::stable_sort(w.held.begin(), w.held.end(),
                   [](const auto& a, const auto& b) { return a->time != b->time ? a->time > b->time : a->id > b->id; });
  while (w.held.size() > kNewsKeep) {
    // The oldest stories are at the back after the sort; their ids leave seen with them, which
    // keeps the two in step.
    w.seen.erase(w.held.back()->id);
    w.held.pop_back();
  }
  ++w.revision;
  news_publish_items(shared, w.held, w.revision);
}

}  // namespace

// origin is the feed's configured address, not the previous hop, so a chain of redirects is judged
// by where it began.
bool news_redirect_allowed(std::string_view origin, std::string_view target) {
  return news_address_ok(target) && (is_loopback(origin) || !is_loopback(target));
}

std::string news_redirect_target(std::string_view current, std::string_view loc) {
  if (loc.starts_with("http://") || loc.starts_with("https://")) return std::string(loc);
  const size_t path = path_start(current);
  if (loc.starts_with("/")) {
    if (path == std::string_view::npos) return std::string(current) + std::string(loc);
    return std::string(current.substr(0, path)) + std::string(loc);
  }
  if (path == std::string_view::npos) return std::string(current) + "/" + std::string(loc);
  return std::string(current.substr(0, current.rfind('/') + 1)) + std::string(loc);
}

NewsFetchResult news_fetch_feed(std::string_view url, const NewsFetchState& state, std::chrono::seconds timeout) {
  NewsFetchResult out;
  const std::string origin(trim(url));
  std::string address = origin;
  // Each turn sends one request with its own timeout. Three redirects are followed and the fourth
  // is an error, so there are at most four requests.
  for (int redirects = 0;;) {
    // A feed on another computer must not steer requests to services on this one.
    if (!news_redirect_allowed(origin, address)) {
      out.error = "address not allowed: " + address;
      return out;
    }
    std::vector<net::HttpHeader> headers = {
        {"User-Agent", "Ostrevo/0.1 (news reader; +https://ostrevo.app)"},
        {"Accept", "application/rss+xml, application/atom+xml, application/xml, text/xml, */*;q=0.5"},
    };
    // Sent on each hop, so the server that finally answers can reply 304 instead of sending the
    // document again.
    if (state.etag) headers.push_back({"If-None-Match", *state.etag});
    if (state.last_modified) headers.push_back({"If-Modified-Since", *state.last_modified});
    auto r = net::http_request("GET", address, headers, nullptr, timeout);
    if (!r) {
      out.error = net::net_error_display(r.error());
      return out;
    }
    const uint16_t s = r->status;
    if (s == 301 || s == 302 || s == 303 || s == 307 || s == 308) {
      auto loc = net::header(*r, "Location");
      if (!loc) {
        out.error = "redirect without Location";
        return out;
      }
      if (++redirects >= 4) {
        out.error = "too many redirects";
        return out;
      }
      address = news_redirect_target(address, *loc);
      continue;
    }
    if (s == 304) {
      out.kind = NewsFetchResult::Kind::not_modified;
      return out;
    }
    if (s < 200 || s > 299) {
      out.error = "HTTP " + std::to_string(s);
      return out;
    }
    // news_pass stores these just for an ok result. Keeping them for a document that could not be
    // read would let a later 304 hide its stories.
    if (auto e = net::header(*r, "ETag")) out.etag = std::string(*e);
    if (auto m = net::header(*r, "Last-Modified")) out.last_modified = std::string(*m);
    auto doc = news_document_read(r->body_text());
    if (!doc) {
      out.error = std::move(doc.error());
      return out;
    }
    out.kind = NewsFetchResult::Kind::ok;
    out.items = std::move(*doc);
    return out;
  }
}

// Returns true when a feed was fetched, even if that failed, and false when none was due, which
// tells the thread to wait.
bool news_pass(NewsWorker& w, NewsShared& shared, NewsClock& clock) {
  // Read before the configuration is copied: if another is published in between, w.gen holds the
  // older number and the next pass applies it again.
  const uint64_t gen = shared.config_gen.load(std::memory_order_acquire);
  if (gen != w.gen) {
    apply_config(w, shared);
    w.gen = gen;
  }
  const auto now = clock.mono();
  const bool now_requested = shared.fetch_now.exchange(false, std::memory_order_acq_rel);
  const NewsFeed* pick = nullptr;
  size_t position = 0;
  for (size_t i = 0; i < w.config.feeds.size(); ++i) {
    const NewsFeed& f = w.config.feeds[i];
    if (!f.on || !news_address_ok(f.url)) continue;
    auto [it, fresh] = w.fetch.try_emplace(f.key);
    // Spreads first fetches half a second apart by position: feed 3 waits 1.5 s, and feed 40
    // starts again at 0.
    if (fresh) it->second.due = now + std::chrono::milliseconds((i * 500) % 20000);
    if (now_requested) it->second.due = now;
    if (it->second.due <= now) {
      pick = &f;
      position = i;
      break;
    }
  }
  if (!pick) return false;
  // The entry exists from the loop above. It is kept by key, so validators and failure counts
  // follow a feed that changes position.
  NewsFetchState& st = w.fetch[pick->key];
  NewsFetchResult r = news_fetch_feed(pick->url, st, w.timeout);
  // Read again because the fetch may have taken long; the next delay counts from its end.
  const auto after = clock.mono();
  const int64_t now_unix = std::max<int64_t>(clock.unix_s(), 0);
  uint32_t titled = 0;
  if (r.kind == NewsFetchResult::Kind::failed) {
    st.failures += 1;
    // Waits double from 30 s: the fifth failure gives 480 s, and the sixth would give 960 and is
    // cut to 900. The limit of 16 keeps the shift in range however long a feed fails.
    const uint32_t shift = std::min<uint32_t>(st.failures - 1, 16);
    st.due = after + std::chrono::seconds(std::min<uint64_t>(30ull << shift, 900));
  } else {
    st.failures = 0;
    st.due = after + refresh_of(w.config.refresh_s);
    if (r.kind == NewsFetchResult::Kind::ok) {
      st.etag = std::move(r.etag);
      st.last_modified = std::move(r.last_modified);
      titled = static_cast<uint32_t>(r.items.size());
      merge(w, shared, *pick, static_cast<uint16_t>(position), r.items, now_unix);
    }
  }
  // Taken after the request, so readers of the status do not wait for the network.
  std::lock_guard lock(shared.status_mu);
  if (position < shared.status.size()) {
    NewsFeedStatus& s = shared.status[position];
    s.error = r.kind == NewsFetchResult::Kind::failed ? r.error : std::string();
    if (r.kind != NewsFetchResult::Kind::failed) s.last_ok = static_cast<uint64_t>(now_unix);
    // Counts the stories read from the document, not just the new ones. After a 304 or a failure
    // the earlier number stays.
    if (titled > 0) s.items = titled;
    s.failures = st.failures;
  }
  return true;
}

namespace {

// Due times use the steady clock, so setting the computer's clock does not disturb them; wall time
// is for dating stories.
struct SystemClock final : NewsClock {
  std::chrono::steady_clock::time_point mono() override { return Clock::now(); }
  int64_t unix_s() override {
    return std::chrono::duration_cast<std::chrono::seconds>(std::chrono::system_clock::now().time_since_epoch())
        .count();
  }
};

}  // namespace

// Both pointers are held by value, so the shared state and the stop flag live as long as the
// thread.
void news_thread_main(std::shared_ptr<NewsShared> shared, std::shared_ptr<std::atomic<bool>> stop) {
  platform::set_current_thread_name("qx-news");
  SystemClock clock;
  NewsWorker w;
  while (!stop->load(std::memory_order_acquire)) {
    // Goes straight on while feeds are due, with a look at stop between fetches.
    if (news_pass(w, *shared, clock)) continue;
    // Waits about a second in quarter-second steps, so a stop request during the wait is noticed
    // soon.
    for (int i = 0; i < 4; ++i) {
      if (stop->load(std::memory_order_acquire)) return;
      std::this_thread::sleep_for(std::chrono::milliseconds(250));
    }
  }
}

}  // namespace qx::news
