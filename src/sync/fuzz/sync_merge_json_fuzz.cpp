// Both sides of a merge come from files another computer wrote.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string_view>

#include "sync/merge.hpp"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const std::string_view all(reinterpret_cast<const char*>(data), size);
  const size_t cut = all.find('\x01');
  const std::string_view base = all.substr(0, cut), other = cut == all.npos ? "" : all.substr(cut + 1);
  using qx::sync::SyncItemKind;
  for (auto [id, kind] :
       {std::pair{"watchlists/a.json", SyncItemKind::Watchlist}, std::pair{"drawings/a.json", SyncItemKind::Drawings},
        std::pair{"drawings/_templates.json", SyncItemKind::Drawings}}) {
    auto m = qx::sync::sync_merge_json(id, kind, base, other);
    // A merge with nothing new from the other side is stable.
    if (m && !qx::sync::sync_merge_json(id, kind, *m, other)) std::abort();
  }
  return 0;
}
