#include "news/document.hpp"

#include <optional>

#include "net/http.hpp"
#include "net/xml.hpp"
#include "news/detail/ascii.hpp"
#include "news/text.hpp"

namespace qx::news {
namespace {

constexpr size_t kSniffBytes = 4096;
constexpr int kMaxDepth = 64;

using detail::trim_ascii;

bool blank(std::string_view s) {
  return trim_ascii(s).empty();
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

std::string first_text(std::string_view content, std::initializer_list<std::string_view> names) {
  for (const auto name : names) {
    std::string t = news_element_text(content, name);
    if (!blank(t)) return t;
  }
  return {};
}

int64_t read_time(std::string_view content, std::initializer_list<std::string_view> names) {
  const std::string text = first_text(content, names);
  if (text.empty()) return 0;
  if (const auto t = news_date_rfc3339(text)) return *t;
  if (const auto t = news_date_rfc822(text)) return *t;
  return 0;
}

void tidy(RawNewsItem& item) {
  item.title = news_text_truncate(news_collapse_whitespace(item.title), 300);
  const std::string_view s = item.summary;
  if (s.size() >= item.title.size() && s.starts_with(item.title) && s.size() <= item.title.size() + 3)
    item.summary.clear();
  item.summary = news_text_truncate(item.summary, 600);
  if (blank(item.id)) item.id = item.link;
  item.id = std::string(trim_ascii(item.id));
}

std::string xml_error(const char* msg) {
  return std::string("xml: ") + msg;
}

}  // namespace

RawNewsItem rss_item_read(std::string_view content) {
  RawNewsItem item;
  item.title = news_text_clean(news_element_text(content, "title"));
  item.link = std::string(trim_ascii(news_element_text(content, "link")));
  item.summary = news_text_clean(first_text(content, {"description", "content:encoded", "summary"}));
  item.time = read_time(content, {"pubDate", "dc:date", "published", "updated"});
  item.id = news_element_text(content, "guid");
  return item;
}

RawNewsItem atom_entry_read(std::string_view content) {
  RawNewsItem item;
  item.title = news_text_clean(news_element_text(content, "title"));
  if (const auto href = net::atom_link_href(content)) {
    std::string raw;
    net::xml_unescape_text(*href, raw);
    item.link = net::lossy_utf8(raw);
  }
  item.summary = news_text_clean(first_text(content, {"summary", "content"}));
  item.time = read_time(content, {"updated", "published"});
  item.id = news_element_text(content, "id");
  return item;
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
      std::string_view content;
      pos = tag->after;
      if (!tag->self_closing) {
        const auto end = net::xml_skip_element(body, tag->after, story);
        if (!end) return std::unexpected(xml_error(end.error()));
        content = body.substr(tag->after, end->content_end - tag->after);
        pos = end->after;
      }
      items.push_back(atom ? atom_entry_read(content) : rss_item_read(content));
      continue;
    }
    pos = tag->after;
    if (!tag->self_closing && ++depth > kMaxDepth) return std::unexpected(xml_error("nesting too deep"));
  }
  std::vector<RawNewsItem> titled;
  titled.reserve(items.size());
  for (auto& item : items) {
    tidy(item);
    if (!item.title.empty()) titled.push_back(std::move(item));
  }
  if (titled.empty() && !atom &&
      !(body.size() >= 4 && (within_head(body, "<rss") || within_head(body, "<rdf") || within_head(body, "<RDF"))))
    return std::unexpected(std::string("not an RSS or Atom document"));
  return titled;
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
