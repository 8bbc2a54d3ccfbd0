// update.json from arbitrary bytes: a check is asked for only with an https address.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string_view>

#include "app/start/update_check.hpp"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  auto url = qx::app::update_manifest_url(std::string_view(reinterpret_cast<const char*>(data), size));
  if (url && !url->starts_with("https://")) std::abort();
  return 0;
}
