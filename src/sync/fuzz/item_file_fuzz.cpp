// Item files come from a folder other computers (and cloud drive clients) write into.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string_view>

#include "sync/item.hpp"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const std::string_view bytes(reinterpret_cast<const char*>(data), size);
  auto item = qx::sync::parse_item_file("layouts/a.json", bytes);
  if (item && (item->content.size() != item->header.size || item->header.version < 1 ||
               item->content.size() > qx::sync::kItemContentLimit))
    std::abort();
  (void)qx::sync::decode_item_file_name(bytes);
  (void)qx::sync::sync_item_kind(bytes);
  return 0;
}
