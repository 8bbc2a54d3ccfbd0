// header.json and summary.json readers on arbitrary bytes: no crash, and an accepted
// header writes back to text that reads the same.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string_view>

#include "store/header.hpp"
#include "store/summary.hpp"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  std::string_view text(reinterpret_cast<const char*>(data), size);
  if (auto h = qx::store::store_parse_header_json(text)) {
    std::string again = qx::store::store_header_json_text(*h);
    auto back = qx::store::store_parse_header_json(again);
    if (!back || qx::store::store_header_json_text(*back) != again) std::abort();
  }
  (void)qx::store::store_parse_summary(text);
  return 0;
}
