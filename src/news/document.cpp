#include "news/document.hpp"

#include <array>
#include <optional>

#include "net/http.hpp"
#include "net/xml.hpp"
#include "news/text.hpp"

namespace qx::news {
namespace {

constexpr size_t kSniffBytes = 4096;
constexpr int kMaxDepth = 64;

bool blank(std::string_view s) {
  return news_trim_white(s).empty();
}

bool within_head(std::string_view body, std::string_view needle) {
  return body.substr(0, kSniffBytes).find(needle) != std::string_view::npos;
}

// Atom's root element. "<feed" alone would also match "<feedburner:info/>", which FeedBurner
// puts near the top of RSS channels, and the channel would then read as an empty Atom list.
bool looks_atom(std::string_view body) {
  const std::string_view head = body.substr(0, kSniffBytes);
  for (size_t at = head.find("<feed"); at != std::string_view::npos && at + 5 <= head.size();
       at = head.find("<feed", at + 1)) {
    if (at + 5 >= body.size()) break;
    const char next = body[at + 5];
    if (next == ' ' || next == '\t' || next == '\r' || next == '\n' || next == '>' || next == '/') return true;
  }
  return false;
}

// The children of one story that the reader looks at, found in one walk over the story's
// content that stops where a search for any one of them would stop (an end tag, or markup
// it cannot read), so each child found is the one a search by its name would find.
template <size_t N>
struct StoryChildren {
  const std::array<std::string_view, N>& names;
  std::array<std::optional<net::XmlChild>, N> found{};

  explicit StoryChildren(const std::array<std::string_view, N>& wanted) : names(wanted) {}
  StoryChildren(std::string_view content, const std::array<std::string_view, N>& wanted) : names(wanted) {
    size_t pos = 0, left = N;
    while (left > 0) {
      const size_t lt = content.find('<', pos);
      if (lt == std::string_view::npos) return;
      const auto m = net::xml_skip_markup(content, lt);
      if (!m) return;
      if (*m) {
        pos = **m;
        continue;
      }
      if (lt + 1 < content.size() && content[lt + 1] == '/') return;
      const auto tag = net::xml_read_tag(content, lt);
      if (!tag) return;
      std::string_view inner;
      if (tag->self_closing) {
        pos = tag->after;
      } else {
        const auto e = net::xml_skip_element(content, tag->after, tag->name);
        if (!e) return;
        inner = content.substr(tag->after, e->content_end - tag->after);
        pos = e->after;
      }
      left -= keep(tag->name, net::XmlChild{tag->attrs, inner});
    }
  }

  // The child, when it is the first of a wanted name; returns how many it filled.
  size_t keep(std::string_view name, const net::XmlChild& child) {
    for (size_t k = 0; k < N; ++k) {
      if (!found[k] && names[k].size() == name.size() && names[k][0] == name[0] && names[k] == name) {
        found[k] = child;
        return 1;
      }
    }
    return 0;
  }

  // The children of the story whose start tag ends at `after` in the whole document, and
  // where it ends, in one walk instead of one to find its end and one over its content.
  // Each child is skipped as the story's own walk would count its nesting. False at
  // anything unusual (the caller then takes the two walks, which read the same children
  // and report any error).
  bool walk_in(std::string_view body, size_t after, std::string_view story, net::XmlElementEnd& end) {
    size_t pos = after;
    for (;;) {
      const size_t lt = body.find('<', pos);
      if (lt == std::string_view::npos) return false;
      const auto m = net::xml_skip_markup(body, lt);
      if (!m) return false;
      if (*m) {
        pos = **m;
        continue;
      }
      if (lt + 1 < body.size() && body[lt + 1] == '/') {
        // The story's end tag, checked as the story's walk checks it.
        const auto e = net::xml_skip_element(body, lt, story);
        if (!e) return false;
        end = *e;
        return true;
      }
      const auto tag = net::xml_read_tag(body, lt);
      if (!tag) return false;
      std::string_view inner;
      if (tag->self_closing) {
        pos = tag->after;
      } else {
        const auto e = net::xml_skip_element(body, tag->after, tag->name, 1);
        if (!e) return false;
        inner = body.substr(tag->after, e->content_end - tag->after);
        pos = e->after;
      }
      keep(tag->name, net::XmlChild{tag->attrs, inner});
    }
  }

  // The decoded text of the named child (empty when absent), as `news_element_text` gives
  // it (so valid UTF-8): a view into the story, or into buf.
  std::string_view text(std::string_view name, std::string& buf) const {
    for (size_t k = 0; k < N; ++k)
      if (names[k] == name && found[k]) return news_child_text_view(found[k]->content, buf);
    return {};
  }
  std::string_view first_text(std::initializer_list<std::string_view> wanted, std::string& buf) const {
    for (const auto name : wanted)
      if (const std::string_view t = text(name, buf); !blank(t)) return t;
    return {};
  }
  int64_t time(std::initializer_list<std::string_view> wanted, std::string& buf) const {
    const std::string_view t = first_text(wanted, buf);
    if (t.empty()) return 0;
    if (const auto v = news_date_rfc3339(t)) return *v;
    if (const auto v = news_date_rfc822(t)) return *v;
    return 0;
  }
};

constexpr std::array<std::string_view, 10> kRssChildren = {
    "title", "link", "description", "content:encoded", "summary", "pubDate", "dc:date", "published", "updated", "guid"};
constexpr std::array<std::string_view, 6> kAtomChildren = {"title", "summary", "content", "updated", "published", "id"};

void tidy(RawNewsItem& item) {
  // The title is already folded (`news_text_clean`), and folding twice changes nothing.
  news_text_truncate_in_place(item.title, 300);
  const std::string_view s = item.summary;
  if (s.size() >= item.title.size() && s.starts_with(item.title) && s.size() <= item.title.size() + 3)
    item.summary.clear();
  news_text_truncate_in_place(item.summary, 600);
  if (blank(item.id)) item.id = item.link;
  const std::string_view id = news_trim_white(item.id);
  if (id.size() != item.id.size()) item.id = std::string(id);
}

std::string xml_error(const char* msg) {
  return std::string("xml: ") + msg;
}

// The decoding buffer is kept between stories; one huge story does not keep its room.
void release_if_large(std::string& buf) {
  if (buf.capacity() > (1u << 20)) std::string().swap(buf);
}

using RssChildren = StoryChildren<kRssChildren.size()>;
using AtomChildren = StoryChildren<kAtomChildren.size()>;

RawNewsItem rss_item_from(const RssChildren& c) {
  thread_local std::string buf;
  RawNewsItem item;
  item.title = news_text_clean_checked(c.text("title", buf), true);
  item.link = std::string(news_trim_white(c.text("link", buf)));
  item.summary = news_text_clean_checked(c.first_text({"description", "content:encoded", "summary"}, buf), true);
  item.time = c.time({"pubDate", "dc:date", "published", "updated"}, buf);
  item.id = std::string(c.text("guid", buf));
  release_if_large(buf);
  return item;
}

RawNewsItem atom_entry_from(const AtomChildren& c, std::string_view content) {
  thread_local std::string buf;
  RawNewsItem item;
  item.title = news_text_clean_checked(c.text("title", buf), true);
  if (const auto href = net::atom_link_href(content)) {
    std::string raw;
    net::xml_unescape_text(*href, raw);
    item.link = net::lossy_utf8(raw);
  }
  item.summary = news_text_clean_checked(c.first_text({"summary", "content"}, buf), true);
  item.time = c.time({"updated", "published"}, buf);
  item.id = std::string(c.text("id", buf));
  release_if_large(buf);
  return item;
}

}  // namespace

RawNewsItem rss_item_read(std::string_view content) {
  return rss_item_from(RssChildren(content, kRssChildren));
}

RawNewsItem atom_entry_read(std::string_view content) {
  return atom_entry_from(AtomChildren(content, kAtomChildren), content);
}

std::expected<std::vector<RawNewsItem>, std::string> news_document_read(std::string_view body) {
  const bool atom = body.size() >= 5 && looks_atom(body);
  const std::string_view story = atom ? "entry" : "item";
  std::vector<RawNewsItem> items;
  size_t pos = 0;
  int depth = 0;
  for (;;) {
    const size_t lt = body.find('<', pos);
    if (lt == std::string_view::npos) break;
    const auto markup = net::xml_skip_markup(body, lt);
    if (!markup) return std::unexpected(xml_error(markup.error()));
    if (*markup) {
      pos = **markup;
      continue;
    }
    if (lt + 1 < body.size() && body[lt + 1] == '/') {
      depth = depth > 0 ? depth - 1 : 0;
      const size_t gt = body.find('>', lt);
      if (gt == std::string_view::npos) return std::unexpected(xml_error("unterminated end tag"));
      pos = gt + 1;
      continue;
    }
    const auto tag = net::xml_read_tag(body, lt);
    if (!tag) return std::unexpected(xml_error(tag.error()));
    if (tag->name == story) {
      RawNewsItem item;
      pos = tag->after;
      RssChildren rss(kRssChildren);
      AtomChildren entry(kAtomChildren);
      net::XmlElementEnd end;
      if (tag->self_closing) {
        item = atom ? atom_entry_read({}) : rss_item_read({});
      } else if (atom ? entry.walk_in(body, tag->after, story, end) : rss.walk_in(body, tag->after, story, end)) {
        const std::string_view content = body.substr(tag->after, end.content_end - tag->after);
        item = atom ? atom_entry_from(entry, content) : rss_item_from(rss);
        pos = end.after;
      } else {
        const auto e = net::xml_skip_element(body, tag->after, story);
        if (!e) return std::unexpected(xml_error(e.error()));
        const std::string_view content = body.substr(tag->after, e->content_end - tag->after);
        item = atom ? atom_entry_read(content) : rss_item_read(content);
        pos = e->after;
      }
      tidy(item);
      if (!item.title.empty()) items.push_back(std::move(item));
      continue;
    }
    pos = tag->after;
    if (!tag->self_closing && ++depth > kMaxDepth) return std::unexpected(xml_error("nesting too deep"));
  }
  if (items.empty() && !atom &&
      !(body.size() >= 4 && (within_head(body, "<rss") || within_head(body, "<rdf") || within_head(body, "<RDF"))))
    return std::unexpected(std::string("not an RSS or Atom document"));
  return items;
}

uint64_t news_item_id(std::string_view feed_key, std::string_view item_id) {
  uint64_t h = 0xcbf29ce484222325ull;
  const auto mix = [&h](unsigned char b) {
    h ^= b;
    h *= 0x100000001b3ull;
  };
  for (const char c : feed_key) mix(static_cast<unsigned char>(c));
  mix(0xFF);
  for (const char c : item_id) mix(static_cast<unsigned char>(c));
  return h;
}

}  // namespace qx::news
