// libFuzzer target for drawings JSON from share links and sync: any text either
// is refused as a whole or reads into a set that writes and reads back unchanged,
// with unique non-zero ids below the counter.
#include <cstdint>
#include <cstdlib>
#include <string_view>
#include <unordered_set>

#include "core/json.hpp"
#include "scene/nav/drawing.hpp"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  using namespace qx;
  auto v = core::json_parse(std::string_view(reinterpret_cast<const char*>(data), size));
  if (!v) return 0;
  auto d = scene::read_drawings_json(*v);
  if (!d) return 0;
  std::unordered_set<uint64_t> ids;
  for (const auto& x : d->items)
    if (x.id == 0 || x.id >= d->next_id || !ids.insert(x.id).second || x.text.size() > 60) std::abort();
  auto again = scene::read_drawings_json(scene::write_drawings_json(*d));
  if (!again || again->next_id != d->next_id || again->items != d->items) std::abort();
  return 0;
}
