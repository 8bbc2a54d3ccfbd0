// Feature parameters come from script manifests: any JSON text must read to a
// value or a message, never crash.
#include <cstddef>
#include <cstdint>
#include <string_view>

#include "core/json.hpp"
#include "features/params.hpp"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size == 0) return 0;
  const uint32_t decimals = data[0] % 24;
  auto v = qx::core::json_parse(std::string_view(reinterpret_cast<const char*>(data + 1), size - 1));
  if (!v) return 0;
  using namespace qx::features;
  auto show = [](const auto& r) {
    if (!r) (void)feature_error_text(r.error());
  };
  show(feature_levels(*v));
  show(feature_side(*v));
  show(feature_min_size(*v, decimals));
  show(feature_int(*v, "max_distance", 100));
  show(feature_window_ms(*v, 10000));
  show(parse_duration_ms(*v));
  return 0;
}
