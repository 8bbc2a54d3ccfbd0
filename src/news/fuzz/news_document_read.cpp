// Any body must give titled stories or an error text, never a crash or a story without title.
#include <cstdint>
#include <cstdlib>
#include <string_view>

#include "news/document.hpp"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const auto items = qx::news::news_document_read(std::string_view(reinterpret_cast<const char*>(data), size));
  if (items)
    for (const auto& item : *items)
      if (item.title.empty()) std::abort();
  return 0;
}
