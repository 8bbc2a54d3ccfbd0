// sync_state.json can be left damaged by a crash or an edit by hand.
#include <cstddef>
#include <cstdint>
#include <string_view>

#include "sync/run.hpp"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  (void)qx::sync::sync_state_from_text(std::string_view(reinterpret_cast<const char*>(data), size));
  return 0;
}
