#include <cstddef>
#include <cstdint>
#include <cstdlib>

#include "sync/zlib.hpp"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  auto r = qx::sync::share_inflate(std::span(data, size));
  if (r && r->size() > qx::sync::kInflateLimit) std::abort();
  // Whatever inflates must survive a round trip through our compressor.
  if (r && r->size() < 65536) {
    auto back = qx::sync::share_inflate(qx::sync::share_deflate(*r));
    if (!back || *back != *r) std::abort();
  }
  return 0;
}
