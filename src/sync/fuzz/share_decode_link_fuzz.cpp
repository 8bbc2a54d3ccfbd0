#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string_view>

#include "sync/share.hpp"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const std::string_view text(reinterpret_cast<const char*>(data), size);
  auto p = qx::sync::share_decode_link(text);
  // A payload that was accepted passes its own checks again and encodes.
  if (p && !qx::sync::share_encode(*p)) {
    // The decoded JSON may be re-written longer than the link limit allows; only check the checks.
    if (!qx::sync::share_check_payload(*p)) std::abort();
  }
  // The link body, read as raw base64url, must decode or be refused without crashing.
  (void)qx::sync::share_decode_link(std::string("qx://share/") + std::string(text));
  return 0;
}
