// Any tags text must parse or fail with a message; a parsed list must match any headline.
#include <cstdint>
#include <cstdlib>
#include <string_view>

#include "news/tags.hpp"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const std::string_view text(reinterpret_cast<const char*>(data), size);
  const auto tags = qx::news::news_tags_parse(text);
  if (!tags) {
    if (tags.error().empty()) std::abort();
    return 0;
  }
  if (tags->size() > qx::news::kMaxNewsTags) std::abort();
  const uint64_t mask = qx::news::news_tags_match(*tags, text, text.substr(size / 2));
  if (qx::news::news_tag_names(*tags, mask).size() > tags->size()) std::abort();
  return 0;
}
