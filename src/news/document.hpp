#pragma once
// Reading the stories of an RSS 2.0, RSS 1.0 (RDF) or Atom document.
#include <cstdint>
#include <expected>
#include <string>
#include <string_view>
#include <vector>

namespace qx::news {

// One story as read from a feed, before the fetcher dates, tags and merges it.
struct RawNewsItem {
  std::string id;       // guid or Atom id; the link when blank; trimmed
  std::string title;    // cleaned, at most 300 characters plus "…"; never empty in a result
  std::string summary;  // cleaned, at most 600 characters plus "…"; empty when it repeats the title
  std::string link;     // the story's address
  int64_t time = 0;     // Unix seconds; 0 when no date could be read
};

// The titled stories of a whole document in document order, or the error text ("xml: ..." or
// "not an RSS or Atom document").
std::expected<std::vector<RawNewsItem>, std::string> news_document_read(std::string_view body);
// The content of one RSS item, before tidying.
RawNewsItem rss_item_read(std::string_view content);
// The content of one Atom entry, before tidying.
RawNewsItem atom_entry_read(std::string_view content);
// The headline id: FNV-1a 64 over the feed key, one 0xFF byte, then the story's id text.
uint64_t news_item_id(std::string_view feed_key, std::string_view item_id);

}  // namespace qx::news
