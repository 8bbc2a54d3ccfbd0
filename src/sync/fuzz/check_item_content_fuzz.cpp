// Item content is checked before it leaves this computer and when it arrives from another.
#include <cstddef>
#include <cstdint>
#include <string_view>

#include "sync/item.hpp"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const std::string_view bytes(reinterpret_cast<const char*>(data), size);
  (void)qx::sync::check_item_content("watchlists/a.json", qx::sync::SyncItemKind::Watchlist, bytes);
  (void)qx::sync::check_item_content("scripts/a.vantle", qx::sync::SyncItemKind::Script, bytes);
  return 0;
}
